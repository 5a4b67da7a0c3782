// The script-visible form of a method environment: calling the object runs the method,
// constructing it makes a plain object whose delegate is the function's prototype and
// runs the method on it. Method closures are function objects too.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"

namespace corvex {

class FunctionObject : public ClassClosure {
public:
    static constexpr uint32_t kAllocFlags = ClassClosure::kAllocFlags;
    // How the object is called as a function: argv[0] the receiver, argv[1..argc] the
    // arguments.
    typedef Atom (*CallEntry)(FunctionObject* fn, int32_t argc, Atom* argv);

    // A function object of vtable (whose ivtable is the vtable of objects made by new)
    // running env, with delegate as its own prototype chain.
    static FunctionObject* create(VTable* vtable, ScriptObject* delegate, MethodEnv* env);
    FunctionObject(VTable* vtable, MethodEnv* env);
    ~FunctionObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The receiver a call with thisArg runs on: null and undefined become the global
    // object of the function's scope; a receiver the method's declared receiver type
    // does not take is converted to it (TypeError 1034).
    virtual Atom getCoercedReceiver(Atom thisArg);
    MethodEnv* getCallMethodEnv() const override { return m_callEnv; }

    Atom call(int32_t argc, Atom* argv) override { return m_callEntry(this, argc, argv); }
    Atom construct(int32_t argc, Atom* argv) override;
    // "[object Function-<method id>]".
    String* toStringTag() const override;
    CodeContext* getFunctionCodeContext() const override;

    // ---- natives of the script class
    // The declared parameter count; optional ones count, the receiver and rest do not.
    int32_t get_length();
    // Runs the function on thisArg (as getCoercedReceiver takes it) with the argc
    // arguments of argv.
    Atom call(Atom thisArg, Atom* argv, int32_t argc);
    // The same with the elements of argArray as arguments, none for null or undefined;
    // TypeError 1116 when argArray is anything but an Array.
    Atom apply(Atom thisArg, Atom argArray);

    // The entry of every plain function object.
    static Atom functionCallEntry(FunctionObject* fn, int32_t argc, Atom* argv);

    // For callers that enter the method themselves: whether calls take the plain entry
    // (a method closure's do not), its environment, and the receiver a call with
    // thisArg has before its declared type's check (null and undefined become the
    // global object of the function's scope).
    bool takesPlainEntry() const { return m_callEntry == &functionCallEntry; }
    // Where compiled code finds the call entry and the environment.
    static size_t callEntryOffset();
    static size_t callEnvOffset();
    // target as a plain function (of this class itself, calls taking the plain entry),
    // or null: only such calls may be entered by their callers.
    [[gnu::always_inline]] static FunctionObject* plain(const Traits* functionTraits, ScriptObject* target) {
        if (target->traits() != functionTraits) return nullptr;
        // The records' addresses first, which decide every plain function without a call:
        // the library's comparison of type records is not always inlined.
        const std::type_info& type = typeid(*target);
        if (&type != &typeid(FunctionObject) && type != typeid(FunctionObject)) return nullptr;
        FunctionObject* fn = static_cast<FunctionObject*>(target);
        return fn->takesPlainEntry() ? fn : nullptr;
    }
    MethodEnv* callEnv() const { return m_callEnv; }
    // Inline also into the interpreter's large dispatch function, whose calls it serves.
    [[gnu::always_inline]] Atom receiverOrGlobal(Atom thisArg) const {
        if (!isNullOrUndefined(thisArg)) return thisArg;
        ScopeChain* scope = m_callEnv->scope();
        return scope->getSize() > 0 ? scope->getScope(0) : nullObjectAtom;
    }

protected:
    // Steps of the call entry and getCoercedReceiver that a closure does not take.
    Atom coerceReceiver(Atom thisArg) const;

    CallEntry m_callEntry;
    MethodEnv* m_callEnv = nullptr;  // collected
};

}  // namespace corvex
