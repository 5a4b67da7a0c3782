// Binds one method to the scope chain it was created in. Every call of script code goes
// through an environment, and the environment carries out what the bytecode cannot do
// inline: entry and exit hooks, argument errors, rest and arguments arrays, activation
// and catch scopes, function closures, classes and object literals.
#pragma once

#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/VTable.h"
#include "vm/exec/MethodInfo.h"

namespace corvex {

class AbcEnv;
class AvmCore;
class ArrayObject;
class CallStackEntry;
class ClassClosure;
class FunctionObject;
class MethodEnv;
class Multiname;
class Namespace;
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

// Where a scope search found its answer, when that follows from types alone: the
// binding of a type on the local scope stack or the outer chain, or the script that
// defines the name. kUnknown for answers that depend on values: with scopes, the
// dynamic properties of the global object, names not found.
struct ScopeFindOrigin {
    enum Kind : int32_t { kUnknown, kLocal, kOuter, kScript };
    Kind kind = kUnknown;
    // The local scope-stack entry or outer scope that answered.
    int32_t index = 0;
    ScriptEnv* script = nullptr;
    // The lowest local scope-stack entry whose value's type the answer depends on; the
    // entries from it to the top were all looked at by type.
    int32_t firstTypeLookedAt = 0;
};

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

    // ---- rest and arguments arrays
    // The arguments after the declared ones (argv[0] is the receiver).
    ArrayObject* createRest(Atom* argv, int32_t argc);
    // argv[1..argc] with a non-enumerable "callee": the function object of a function
    // environment. Methods of classes get none until method closures exist.
    ArrayObject* createArguments(Atom* argv, int32_t argc);
    // A rest or arguments array that the verifier left out (MethodInfo::LAZY_REST), read
    // from the arguments of the call (argv[0] is the receiver) until a read needs it: how
    // many values it holds, and the one at index when index names one of them (an
    // integral index below the count; false for every other index).
    uint32_t leftOutArrayLength(int32_t argc) const;
    bool leftOutArrayElement(Atom index, int32_t argc, const Atom* argv, Atom* value) const;
    // The scope chain's values, innermost first; null for an empty chain.
    ArrayObject* getScopeValues();

    // ---- late-bound property operations (MethodEnvProperties.cpp)
    // An index as the name of a property: objects take non-negative integral indexes
    // by their index operations; every other case uses the index's text as a public
    // name, and primitives reach their class prototype. ReferenceError 1069 for a
    // missing property of a primitive, 1056 for a write to one.
    Atom getpropertylate_i(Atom obj, int32_t index);
    Atom getpropertylate_u(Atom obj, uint32_t index);
    Atom getpropertylate_d(Atom obj, double index);
    void setpropertylate_i(Atom obj, int32_t index, Atom value);
    void setpropertylate_u(Atom obj, uint32_t index, Atom value);
    void setpropertylate_d(Atom obj, double index, Atom value);
    bool haspropertylate_i(Atom obj, int32_t index);
    bool haspropertylate_u(Atom obj, uint32_t index);
    // name's run-time name is index: numbers go to the index forms, a QName is the
    // whole name, anything else is interned as the name.
    Atom getpropertyHelper(Atom obj, const Multiname* name, VTable* vtable, Atom index);
    void setpropertyHelper(Atom obj, const Multiname* name, Atom value, VTable* vtable, Atom index);
    // Like set, but a constant slot may be written by the initializer of the type that
    // declares it (ReferenceError 1074 from anywhere else).
    void initproperty(Atom obj, const Multiname* name, Atom value, VTable* vtable);
    void initpropertyHelper(Atom obj, const Multiname* name, Atom value, VTable* vtable, Atom index);
    // Boolean atoms. A primitive is ReferenceError 1120; a fixed property is not deleted.
    Atom delproperty(Atom obj, const Multiname* name);
    Atom delpropertyHelper(Atom obj, const Multiname* name, Atom index);
    // name with index as its name, for a later delete (TypeError 1119 for an XMLList).
    void initMultinameLateForDelete(Multiname& name, Atom index);
    // name (a copy of a multiname with run-time parts) completed from the parts that have
    // run-time values: a QName as the name brings its own namespace, any other name is
    // interned, and a namespace part must be a namespace.
    void initMultinameLate(Multiname& name, Atom ns, Atom index);
    // The base class's property of the running method's type. argv[0] is the receiver.
    Atom callsuper(const Multiname* name, int32_t argc, Atom* argv);
    Atom getsuper(Atom obj, const Multiname* name);
    void setsuper(Atom obj, const Multiname* name, Atom value);

    // ---- enumeration: indexes start at 0 and 0 ends the walk
    int32_t hasnext(Atom obj, int32_t index);
    Atom nextname(Atom obj, int32_t index);
    Atom nextvalue(Atom obj, int32_t index);
    // The two-register step: moves on to the next index, up the prototype chain when
    // an object has no more; at the end *objRef is null and *indexRef 0.
    bool hasnextproto(Atom* objRef, int32_t* indexRef);

    // A namespace operand, interned; TypeError 1080 for anything else.
    Namespace* internRtns(Atom ns);
    // TypeError 1016 for what is not an object.
    Atom getdescendants(Atom obj, const Multiname* name);
    // TypeError 1123 for what is not XML or an XMLList.
    void checkfilter(Atom obj);

    // ---- name lookup (MethodEnvNames.cpp)
    // The innermost scope that has name: the count local scopes from scopes (with
    // scopes from withBase up, when given), then outer, then the global object and
    // the domain. Not found: the global object, or ReferenceError 1065 when strict.
    // With origin, also where the answer came from (see ScopeFindOrigin).
    Atom findproperty(ScopeChain* outer, Atom* scopes, int32_t count, const Multiname* name, bool strict,
                      Atom* withBase, ScopeFindOrigin* origin = nullptr);
    // value when it or its prototype chain has name; else null.
    Atom findWithProperty(Atom value, const Multiname* name);
    // The global object of the script that defines name (run on first use; that script
    // goes to *definer when given), or global when it or its prototypes have name; null
    // otherwise.
    Atom findglobalproperty(Atom global, const Multiname* name, ScriptEnv** definer = nullptr);
    // The global object of the script that defines name (ReferenceError 1065 without
    // one, 1008 when several do).
    ScriptObject* finddef(const Multiname* name);

    // Calls the method in the atom convention through its invoker.
    Atom coerceEnter(int32_t argc, Atom* argv) {
        return reinterpret_cast<AtomInvoker>(m_method->invoker)(this, argc, argv);
    }

    MethodInfo* method() const { return m_method; }
    // Where compiled code finds the method, and the entry it calls with the words in
    // registers (ExecMgr::DirectEntry).
    static size_t methodOffset();
    static size_t directEntryOffset();
    // The method's direct entry, once it is final (ExecMgr::environmentDirectEntry).
    void keepDirectEntry(void* entry) { m_directEntry = entry; }
    static size_t scopeOffset();
    ScopeChain* scope() const { return m_scope; }
    VTable* vtable() const { return m_scope ? m_scope->vtable() : nullptr; }
    Toplevel* toplevel() const {
        VTable* vt = vtable();
        return vt ? vt->toplevel : nullptr;
    }
    AvmCore* core() const;
    AbcEnv* abcEnv() const { return m_scope ? m_scope->abcEnv() : nullptr; }

protected:
    MethodEnv(MethodInfo* method, ScopeChain* scope);
    // The declarer check of every form's creation.
    void checkDeclarer();

    MethodInfo* const m_method;
    ScopeChain* const m_scope;
    // Read beside the method by bound calls: one load less than through it.
    void* m_directEntry;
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
    // For compiled code, which reads the field itself.
    static size_t globalOffset();
    // The global object made and recorded, the initializer not run.
    ScriptObject* initGlobal();
    // The global object, running the initializer first when the script has none yet;
    // an initializer that throws leaves the script uninitialized and is run again on
    // the next request.
    ScriptObject* ensureInitialized();

private:
    ScriptEnv(MethodInfo* method, ScopeChain* scope) : MethodEnv(method, scope) {}
    ScriptObject* m_global = nullptr;  // counted
};

}  // namespace corvex
