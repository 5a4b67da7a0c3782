// Binds one method to the scope chain it was created in. Every call of script code goes
// through an environment, and the environment carries out what the bytecode cannot do
// inline: entry and exit hooks, argument errors, rest and arguments arrays, activation
// and catch scopes, function closures, classes and object literals.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"
#include "vm/exec/MethodInfo.h"

namespace corvex {

class AbcEnv;
class AvmCore;
class ArrayObject;
class CallStackEntry;
class ClassClosure;
class FunctionObject;
class MethodEnv;
class ScopeChain;
class MethodSignature;
class ScriptObject;
class String;
class Toplevel;
class Traits;
class VTable;
class WeakKeyAtomTable;

// The atom calling convention of a method: argv[0] the receiver, argv[1..argc] the
// arguments.
typedef Atom (*AtomInvoker)(MethodEnv* env, int32_t argc, Atom* argv);

class FunctionEnv;
class ScriptEnv;

class MethodEnv : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // Checks that the method's declarer is the traits of scope's vtable (VerifyError 1107).
    static MethodEnv* create(GC* gc, MethodInfo* method, ScopeChain* scope);
    ~MethodEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- entry and exit hooks
    // Links entry as a script frame of this environment (values, kinds and offsetCell
    // as CallStackEntry::initMethodFrame takes them), then the rest of the entry hook.
    void debugEnter(CallStackEntry* entry, void* frameValues, const uint8_t* localKinds, intptr_t* offsetCell);
    // The entry hook for a caller that made its call-stack entry itself: the profiler's
    // sample and the invocation count.
    void debugEnterInner();
    // Unlinks entry (the caller's entry becomes the head again).
    void debugExit(CallStackEntry* entry);
    // How often the method was entered while a debugger was attached.
    uint64_t invocationCount() const;

    // The method's signature, resolving it against the toplevel first when needed.
    MethodSignature* resolvedSignature();
    // The method's name as errors print it.
    String* printedMethodName() const;

    // ---- errors
    // ArgumentError 1063: the method's name, the required count, argc.
    [[noreturn]] void argcError(int32_t argc);
    // TypeError 1010 for undefined, else 1009.
    [[noreturn]] void nullcheckfail(Atom value);

    // ---- scope objects
    // The vtable of the method's activation object, made on first request; null for a
    // method without the need-activation flag. VerifyError 1107 when the method has no
    // activation traits or they declare methods.
    VTable* getActivationVTable();
    // The closures made of this method, by receiver, made on first request.
    WeakKeyAtomTable* getMethodClosureTable();
    ScriptObject* newActivation();
    // The scope object of a catch block of type traits.
    ScriptObject* newcatch(Traits* traits);
    // Defines the class of classTraits: its vtables, scope chains and class object; runs
    // its class initializer. scopeValues are the scope values from outer's depth on.
    ClassClosure* newclass(Traits* classTraits, ClassClosure* base, ScopeChain* outer, Atom* scopeValues);
    // The function object of a function expression: function runs in a new scope chain
    // over this environment's, which holds scopeValues (the current scope values from
    // this chain's depth on).
    FunctionObject* newfunction(MethodInfo* function, Atom* scopeValues);
    // An object literal of the count name/value pairs that end at top (top is the last
    // value); the last pair is stored first.
    ScriptObject* op_newobject(Atom* top, int32_t count);

    // Calls the method in the atom convention through its invoker.
    Atom coerceEnter(int32_t argc, Atom* argv) {
        return reinterpret_cast<AtomInvoker>(m_method->invoker)(this, argc, argv);
    }

    MethodInfo* method() const { return m_method; }
    ScopeChain* scope() const { return m_scope; }
    VTable* vtable() const;
    Toplevel* toplevel() const;
    AvmCore* core() const;
    AbcEnv* abcEnv() const;

protected:
    MethodEnv(MethodInfo* method, ScopeChain* scope);
    // The declarer check of every form's creation.
    void checkDeclarer();

    MethodInfo* const m_method;
    ScopeChain* const m_scope;
    // 0 nothing yet; tag 0 the activation vtable; tag 1 the method-closure table; tag 2 a
    // two-word pair {activation vtable, method-closure table}.
    uintptr_t m_activationOrClosureTable = 0;

private:
    enum : uintptr_t { kTagVTable = 0, kTagClosureTable = 1, kTagPair = 2, kTagMask = 3 };
    VTable* activationVTableField() const;
    WeakKeyAtomTable* closureTableField() const;
    void storeScopeObjects(VTable* vtable, WeakKeyAtomTable* table);
};

// The environment of a function closure; owner is the function object.
class FunctionEnv : public MethodEnv {
public:
    static FunctionEnv* create(GC* gc, MethodInfo* method, ScopeChain* scope);
    ~FunctionEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    ScriptObject* owner() const { return m_owner; }
    void setOwner(ScriptObject* owner);

private:
    FunctionEnv(MethodInfo* method, ScopeChain* scope) : MethodEnv(method, scope) {}
    ScriptObject* m_owner = nullptr;  // counted
};

// The environment of a script's initializer; owner is the script's global object, null
// until the script has been initialized.
class ScriptEnv : public MethodEnv {
public:
    static ScriptEnv* create(GC* gc, MethodInfo* method, ScopeChain* scope);
    ~ScriptEnv() override;
    bool gcTrace(GC* gc, size_t cursor) override;
    ScriptObject* global() const { return m_global; }
    void setGlobal(ScriptObject* global);

private:
    ScriptEnv(MethodInfo* method, ScopeChain* scope) : MethodEnv(method, scope) {}
    ScriptObject* m_global = nullptr;  // counted
};

}  // namespace corvex
