// The entries that lead into the interpreter from both calling conventions, with the
// argument-count check and the coercion of arguments to their declared types.
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OperationHelpers.h"

namespace corvex {
namespace {

MethodSignature* resolvedSignature(MethodEnv* env) {
    MethodInfo* m = env->method();
    if (!(m->flags & MethodInfo::RESOLVED)) m->resolveSignature(env->toplevel());
    return m->getMethodSignature();
}

void checkCount(MethodEnv* env, const MethodSignature* sig, int32_t argc) {
    const uint32_t n = uint32_t(argc);
    const uint32_t required = uint32_t(sig->paramCount - sig->optionalCount);
    if (required <= n && (n <= uint32_t(sig->paramCount) || sig->allowsExtraArgs)) return;
    env->argcError(argc);
}

// The interpreter's result in the native representation of the return type.
uintptr_t unboxResult(const MethodSignature* sig, Atom a) {
    Traits* t = sig->returnType;
    switch (t ? t->builtinType : uint8_t(BUILTIN_any)) {
        case BUILTIN_any:
        case BUILTIN_object:
        case BUILTIN_void:
            return a;
        case BUILTIN_boolean:
            return a >> 3;
        case BUILTIN_int:
        case BUILTIN_uint:
            return atomIsIntptr(a) ? uintptr_t(uint32_t(uint64_t(atomGetIntptr(a))))
                                   : uintptr_t(uint32_t(AvmCore::integer_d(atomGetDouble(a))));
        default:
            return a & ~kAtomTagMask;
    }
}

}  // namespace

void checkArgumentCount(MethodEnv* env, int32_t argc) { checkCount(env, resolvedSignature(env), argc); }

Atom coerceArgument(AvmCore* core, Atom a, Traits* t, Toplevel* toplevel) {
    if (!t) return a;
    switch (t->builtinType) {
        case BUILTIN_any:
            return a;
        case BUILTIN_boolean:
            return atomKind(a) == kBooleanType ? a : AvmCore::booleanAtom(a);
        case BUILTIN_int:
            return atomIsIntptr(a) ? a : core->intToAtom(AvmCore::integer(a));
        case BUILTIN_number:
            return atomIsNumber(a) ? a : core->numberAtom(a);
        case BUILTIN_object:
            return a == undefinedAtom ? nullObjectAtom : a;
        case BUILTIN_uint:
            return atomIsIntptr(a) && atomGetIntptr(a) >= 0 ? a : core->uintToAtom(AvmCore::toUInt32(a));
        default:
            return acceptsUnchanged(a, t) ? a : coerceAtom(toplevel, a, t);
    }
}

Atom invokeInterp(MethodEnv* env, int32_t argc, Atom* argv) {
    checkCount(env, resolvedSignature(env), argc);
    return interpretMethod(env, argc, argv);
}

Atom invokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    MethodSignature* sig = resolvedSignature(env);
    checkCount(env, sig, argc);
    AvmCore* core = env->core();
    Toplevel* toplevel = env->toplevel();
    const int32_t n = argc < sig->paramCount ? argc : sig->paramCount;
    for (int32_t i = 1; i <= n; i++) argv[i] = coerceArgument(core, argv[i], sig->paramTraits(i), toplevel);
    return interpretMethod(env, argc, argv);
}

uintptr_t interpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    MethodSignature* sig = resolvedSignature(env);
    Atom* argv = reinterpret_cast<Atom*>(ap);
    sig->boxArgs(env->core(), argc, ap, argv);
    return unboxResult(sig, interpretMethod(env, argc, argv));
}

double interpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    MethodSignature* sig = resolvedSignature(env);
    Atom* argv = reinterpret_cast<Atom*>(ap);
    sig->boxArgs(env->core(), argc, ap, argv);
    return AvmCore::number_d(interpretMethod(env, argc, argv));
}

bool installInterpreter(MethodInfo* method) {
    if (method->isInitializer()) {
        TraitsBindings* b = method->declaringTraits()->getTraitsBindings();
        if (!b || b->slotCount > 0) return false;
    }
    MethodSignature* sig = method->getMethodSignature();
    bool typed = false;
    for (int32_t i = 1; i <= sig->paramCount; i++) typed |= sig->paramTraits(i) != nullptr;
    method->invoker = reinterpret_cast<void*>(typed ? &invokeInterpCoerce : &invokeInterp);
    const bool number = sig->returnType && sig->returnType->builtinType == BUILTIN_number;
    method->impl = number ? reinterpret_cast<void*>(&interpFPR) : reinterpret_cast<void*>(&interpGPR);
    method->flags |= MethodInfo::INTERP_IMPL;
    return true;
}

}  // namespace corvex
