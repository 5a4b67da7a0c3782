// The entries that lead into the interpreter from both calling conventions, with the
// argument-count check and the coercion of arguments to their declared types.
#include <cmath>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/DeclaredSlots.h"

namespace corvex {

// Only the count is tested; the arguments are neither read nor coerced, so this can run before any
// conversion.
void checkArgumentCount(MethodEnv* env, int32_t argc) {
    if (!env->resolvedSignature()->acceptsArgumentCount(argc)) env->argcError(argc);
}

// The words are boxed in place: argv is the same storage as ap, so after boxArgs the caller's
// unboxed words are gone. One signature serves the boxing, the run and the unboxing, and the local
// holds it throughout. The argument count is not checked on this path.
uintptr_t interpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    MethodSignature* sig = env->resolvedSignature();
    Atom* argv = reinterpret_cast<Atom*>(ap);
    sig->boxArgs(env->core(), argc, ap, argv);
    return ExecMgr::unboxAtom(interpretMethod(env, sig, argc, argv), sig->returnType);
}

// Differs from interpGPR only in how the result leaves: as a double rather than a word, so it fits
// methods whose declared return type is Number.
double interpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    MethodSignature* sig = env->resolvedSignature();
    Atom* argv = reinterpret_cast<Atom*>(ap);
    sig->boxArgs(env->core(), argc, ap, argv);
    return AvmCore::number_d(interpretMethod(env, sig, argc, argv));
}

namespace {

// Whether a slot of the type must hold value from the start rather than the all-zero
// word: the any type starts undefined, Number NaN unless given +0.0.
bool differsFromZero(Traits* type, Atom value) {
    // A null type stands for the any type.
    switch (type ? type->builtinType : int32_t(BUILTIN_any)) {
        case BUILTIN_any:
            return value != 0;
        case BUILTIN_boolean:
            return AvmCore::boolean(value);
        case BUILTIN_int:
        case BUILTIN_uint:
            return AvmCore::integer(value) != 0;
        case BUILTIN_number: {
            const double n = AvmCore::number(value);
            // -0.0 equals 0 but carries the sign bit, and NaN fails the comparison, so +0.0 is the
            // one Number that all-zero words already represent.
            return !(n == 0 && !std::signbit(n));
        }
        default:
            // For the remaining types null and undefined both count as the zero word; another
            // value has to be stored.
            return !isNullOrUndefined(value);
    }
}

}  // namespace

void initDeclaredSlots(MethodEnv* env, Atom receiver) {
    Traits* t = env->method()->declaringTraits();
    // A method without declaring traits, or a receiver that is not an object atom, has no slots to
    // fill, and the call does nothing.
    if (!t || isNullOrUndefined(receiver) || atomKind(receiver) != kObjectType) return;
    ScriptObject* obj = static_cast<ScriptObject*>(atomPtr(receiver));
    forEachDeclaredSlot(t, env->toplevel(), [&](uint32_t index, Traits*, Atom value) {
        obj->coerceAndSetSlot(index, value);
        return true;
    });
}

bool needsSlotInitializer(Traits* t, Toplevel* toplevel) {
    bool needed = false;
    forEachDeclaredSlot(t, toplevel, [&](uint32_t, Traits* type, Atom value) {
        // Each step overwrites the last answer, so the walk has to end at the first true one;
        // returning false ends it. With no declared slots the answer stays false.
        needed = differsFromZero(type, value);
        return !needed;
    });
    return needed;
}

// The arguments after the receiver are ignored and their count is not checked.
Atom machineInitializerInvoke(MethodEnv* env, int32_t, Atom* argv) {
    initDeclaredSlots(env, argv[0]);
    return undefinedAtom;
}

Atom initInvokeInterp(MethodEnv* env, int32_t argc, Atom* argv) {
    // The defaults go in before the body runs: the body may read the slots, and defaults stored
    // later would overwrite what it assigned.
    initDeclaredSlots(env, argv[0]);
    return invokeInterp(env, argc, argv);
}

Atom initInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    initDeclaredSlots(env, argv[0]);
    return invokeInterpCoerce(env, argc, argv);
}

uintptr_t initInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    // The native convention passes the receiver as a bare pointer, while initDeclaredSlots expects
    // an atom, so the tag is added to a copy. ap[0] itself must stay unboxed, because interpGPR
    // boxes it afterwards.
    initDeclaredSlots(env, ap[0] | kObjectType);
    return interpGPR(env, argc, ap);
}

double initInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    initDeclaredSlots(env, ap[0] | kObjectType);
    return interpFPR(env, argc, ap);
}

// The call that brings the countdown to zero runs in the code it brought.
Atom hotInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    // The invoker is read only after countHotCall returns, as the count may have replaced it. The
    // arguments go on untouched, so the new entry does its own coercion.
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<AtomInvoker>(env->method()->invoker)(env, argc, argv);
    return invokeInterpCoerce(env, argc, argv);
}

Atom hotInitInvokeInterpCoerce(MethodEnv* env, int32_t argc, Atom* argv) {
    // On this path the slot defaults are not stored here; they are left to the entry being called.
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<AtomInvoker>(env->method()->invoker)(env, argc, argv);
    return initInvokeInterpCoerce(env, argc, argv);
}

uintptr_t hotInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    // The count comes before any boxing: the entry in impl takes native words, and interpGPR would
    // already have turned ap into atoms.
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<NativeEntry>(env->method()->impl)(env, argc, ap);
    return interpGPR(env, argc, ap);
}

double hotInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    // The cast has to name the entry type that returns a double, since a Number method's result
    // does not come back as a word.
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<NativeEntryFPR>(env->method()->impl)(env, argc, ap);
    return interpFPR(env, argc, ap);
}

uintptr_t hotInitInterpGPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<NativeEntry>(env->method()->impl)(env, argc, ap);
    return initInterpGPR(env, argc, ap);
}

double hotInitInterpFPR(MethodEnv* env, int32_t argc, uintptr_t* ap) {
    if (env->core()->execMgr()->countHotCall(env))
        return reinterpret_cast<NativeEntryFPR>(env->method()->impl)(env, argc, ap);
    return initInterpFPR(env, argc, ap);
}

// The flags index the table as 0 or 1. Counting entries have no plain form, so typed makes no
// difference there: (true, false, false) and (true, false, true) both give hotInvokeInterpCoerce.
AtomInvoker interpreterInvoker(bool osr, bool init, bool typed) {
    static const AtomInvoker table[2][2][2] = {
        {{&invokeInterp, &invokeInterpCoerce}, {&initInvokeInterp, &initInvokeInterpCoerce}},
        {{&hotInvokeInterpCoerce, &hotInvokeInterpCoerce}, {&hotInitInvokeInterpCoerce, &hotInitInvokeInterpCoerce}},
    };
    return table[osr][init][typed];
}

// The last index is the return kind here, not whether parameters are typed. The pointer loses its
// type, so an entry fetched with number set must be called as one returning double.
void* interpreterEntry(bool osr, bool init, bool number) {
    static void* const table[2][2][2] = {
        {{reinterpret_cast<void*>(&interpGPR), reinterpret_cast<void*>(&interpFPR)},
         {reinterpret_cast<void*>(&initInterpGPR), reinterpret_cast<void*>(&initInterpFPR)}},
        {{reinterpret_cast<void*>(&hotInterpGPR), reinterpret_cast<void*>(&hotInterpFPR)},
         {reinterpret_cast<void*>(&hotInitInterpGPR), reinterpret_cast<void*>(&hotInitInterpFPR)}},
    };
    return table[osr][init][number];
}

bool installInterpreter(MethodInfo* method) {
    if (method->isInitializer()) {
        TraitsBindings* b = method->declaringTraits()->getTraitsBindings();
        // A refusal comes before anything is written, so the method keeps the entries it had.
        if (!b || b->slotCount > 0) return false;
    }
    MethodSignature* sig = method->getMethodSignature();
    bool typed = false;
    // Index 0 is the receiver; its type does not make the method typed.
    for (int32_t i = 1; i <= sig->paramCount; i++) typed |= sig->paramTraits(i) != nullptr;
    method->invoker = reinterpret_cast<void*>(typed ? &invokeInterpCoerce : &invokeInterp);
    const bool number = sig->returnType && sig->returnType->builtinType == BUILTIN_number;
    ExecMgr::setEntries(method, number ? reinterpret_cast<void*>(&interpFPR) : reinterpret_cast<void*>(&interpGPR),
                        number);
    method->flags |= MethodInfo::INTERP_IMPL;
    return true;
}

}  // namespace corvex
