/*
 * Runs a method environment on behalf of script, by plain call, by new, or through call and apply.
 * Each path first settles the receiver, then enters the environment, which takes it in argv[0], or
 * goes through the execution manager, which takes it apart from the arguments. Plain calls go
 * through the entry stored in the object, while call and apply use the virtual getCoercedReceiver,
 * so a subclass can change either one. The environment may be null in a weak closure, and the
 * methods that allow for this fetch it through getCallMethodEnv and test it.
 */
#include "vm/builtins/FunctionObject.h"

#include <cstddef>

#include <new>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

FunctionObject* FunctionObject::create(VTable* vtable, ScriptObject* delegate, MethodEnv* env) {
    FunctionObject* fn = ::new (allocClassObject(vtable, sizeof(FunctionObject))) FunctionObject(vtable, env);
    fn->setDelegate(delegate);
    return fn;
}

// Objects made by new are plain objects whose delegate is the function's prototype.
FunctionObject::FunctionObject(VTable* vtable, MethodEnv* env)
    : ClassClosure(vtable, createScriptObjectProc), m_callEntry(functionCallEntry) {
    // The environment is a collected object, so it is stored through the write barrier to keep the
    // collector informed of the new reference.
    GC::writeBarrier(gc(), this, &m_callEnv, env);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The class has virtual methods and so is not standard-layout, where offsetof is only
// conditionally supported; that is why the warning is silenced here.
size_t FunctionObject::callEntryOffset() { return offsetof(FunctionObject, m_callEntry); }
size_t FunctionObject::callEnvOffset() { return offsetof(FunctionObject, m_callEnv); }
#pragma GCC diagnostic pop

FunctionObject::~FunctionObject() {
    m_callEnv = nullptr;
    m_callEntry = nullptr;
}

// Tracing may take several steps. The environment is marked on the first one, and the base class
// alone decides whether more follow.
bool FunctionObject::gcTrace(GC* gc, size_t cursor) {
    bool more = ClassClosure::gcTrace(gc, cursor);
    if (cursor == 0) gc->markItem(m_callEnv);
    return more;
}

// Needs a live environment, since both the scope and the signature are read from it. A null type
// for parameter 0 means that no conversion is made.
Atom FunctionObject::coerceReceiver(Atom thisArg) const {
    thisArg = receiverOrGlobal(thisArg);
    // A resolved signature is read in place, without the environment's call.
    MethodInfo* method = m_callEnv->method();
    MethodSignature* sig =
        (method->flags & MethodInfo::RESOLVED) ? method->getMethodSignature() : m_callEnv->resolvedSignature();
    Traits* receiverType = sig->paramTraits(0);
    // An object receiver of an Object-typed function, the common case, is taken as it is.
    if (receiverType && !(isObjectAtom(thisArg) && receiverType->builtinType == BUILTIN_object) &&
        !acceptsUnchanged(thisArg, receiverType))
        thisArg = coerceAtom(toplevel(), thisArg, receiverType);
    return thisArg;
}

Atom FunctionObject::getCoercedReceiver(Atom thisArg) { return coerceReceiver(thisArg); }

Atom FunctionObject::functionCallEntry(FunctionObject* fn, int32_t argc, Atom* argv) {
    // The receiver is replaced in the caller's own array, so the caller must not count on argv[0]
    // afterwards.
    argv[0] = fn->coerceReceiver(argv[0]);
    return fn->m_callEnv->coerceEnter(argc, argv);
}

// Overwrites argv[0] with the new object and enters the environment directly, without the receiver
// conversion of the call entry. A method that returns an object replaces the new one; if it
// returns 5 or null, the new object is the result.
Atom FunctionObject::construct(int32_t argc, Atom* argv) {
    ScriptObject* obj = createInstanceProc()(this);
    const Atom made = obj->toAtom();
    argv[0] = made;
    const Atom result = getCallMethodEnv()->coerceEnter(argc, argv);
    return isObjectAtom(result) ? result : made;
}

// A weak closure whose environment was collected has no method left to name.
String* FunctionObject::toStringTag() const {
    AvmCore* c = core();
    MethodEnv* env = getCallMethodEnv();
    if (!env) return c->newConstantStringLatin1("[object Function]");
    String* s = String::concat(c, c->newConstantStringLatin1("[object Function-"),
                               c->intToString(env->method()->methodId()));
    return String::concat(c, s, c->newConstantStringLatin1("]"));
}

CodeContext* FunctionObject::getFunctionCodeContext() const {
    MethodEnv* env = getCallMethodEnv();
    return env ? env->scope()->abcEnv()->codeContext() : nullptr;
}

// A weak closure whose environment was collected runs nothing.
Atom FunctionObject::call(Atom thisArg, Atom* argv, int32_t argc) {
    // Unlike in the call entry, argv holds the arguments alone here, and its first element is the
    // first argument.
    const Atom receiver = getCoercedReceiver(thisArg);
    MethodEnv* env = getCallMethodEnv();
    return env ? core()->execMgr()->call(env, receiver, argc, argv) : undefinedAtom;
}

Atom FunctionObject::apply(Atom thisArg, Atom argArray) {
    const Atom receiver = getCoercedReceiver(thisArg);
    MethodEnv* env = getCallMethodEnv();
    if (!env) return undefinedAtom;
    // With no argument array the environment is entered with argc 0, and argv carries just the
    // receiver.
    if (isNullOrUndefined(argArray)) {
        Atom argv[1] = {receiver};
        return env->coerceEnter(0, argv);
    }
    Traits* arrayType = core()->builtinTraits(BUILTIN_array);
    // The type test comes before the cast, so a primitive or an object of another class leaves
    // args null and reaches the TypeError.
    ArrayObject* args = arrayType && istype(argArray, arrayType)
                            ? static_cast<ScriptObject*>(atomPtr(argArray))->asArrayObject()
                            : nullptr;
    if (!args) toplevel()->throwTypeError(ErrorId::kApplyNeedsArray);
    return core()->execMgr()->apply(env, receiver, args);
}

int32_t FunctionObject::get_length() {
    MethodEnv* env = getCallMethodEnv();
    return env ? env->resolvedSignature()->paramCount : 0;
}

}  // namespace corvex
