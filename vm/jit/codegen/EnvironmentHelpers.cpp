/*
 * Mostly thin forwards to the core, the environment or an object, reached by compiled code through
 * one descriptor table. The two rest-array routines depend on a shared convention: a null atom
 * means the array does not exist yet, so answers come from the call's own arguments, and once
 * restArgument has stored an array, that array is the source.
 */
#include "vm/jit/codegen/EnvironmentHelpers.h"

#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {

void setDefaultXmlNamespace(AvmCore* core, MethodFrame* frame, String* uri) noexcept { core->setDxns(frame, uri); }

void setDefaultXmlNamespaceLate(AvmCore* core, MethodFrame* frame, Atom uri) noexcept { core->setDxnsLate(frame, uri); }

Atom findDefinition(MethodEnv* env, int32_t index) noexcept { return finddef_cache(env, uint32_t(index))->toAtom(); }

uint32_t restArrayLength(Atom rest, uint32_t count) noexcept {
    return isNull(rest) ? count : static_cast<ArrayObject*>(atomPtr(rest))->getLengthProperty();
}

Atom restArgument(MethodEnv* env, const Multiname* name, Atom index, Atom* rest, int32_t argc,
                  const uintptr_t* ap) noexcept {
    // Only the first access that the arguments cannot answer builds the array. It is stored
    // through rest, so later calls skip this block and see the same object, including any changes
    // made to it.
    if (isNull(*rest)) {
        // The verifier leaves out only arrays of atoms: a rest array, or the arguments of a
        // method whose parameters are all untyped.
        Atom value;
        // On success the element comes straight from the arguments and *rest stays null. On
        // failure value is not used.
        if (env->leftOutArrayElement(index, argc, reinterpret_cast<const Atom*>(ap), &value)) return value;
        uintptr_t* args = const_cast<uintptr_t*>(ap);
        *rest = (env->method()->flags & MethodInfo::NEED_REST) ? newRest(env, args, argc) : newArguments(env, args, argc);
    }
    // The original index is looked up again on the array, so one that names no argument gets the
    // ordinary property lookup.
    return getIndexed(env, *rest, name, index);
}

void storeReferenceSlot(ScriptObject* obj, int32_t offset, int32_t kind, Traits* type, Atom value) noexcept {
    obj->coerceAndSetSlotAt(uint32_t(offset), kind, type, value);
}

const EnvironmentHelperTable& environmentHelpers() {
    using namespace call_codes;
    // Each code list mirrors its routine's parameters in order, so a signature change must be
    // repeated here.
    static const EnvironmentHelperTable table{
        .setDxns = routineCall(&setDefaultXmlNamespace, V, {Q, Q, Q}, false, "setDxns"),
        .setDxnsLate = routineCall(&setDefaultXmlNamespaceLate, V, {Q, Q, Q}, false, "setDxnsLate"),
        .findDef = routineCall(&findDefinition, Q, {Q, I}, false, "finddef_cache"),
        .restLength = routineCall(&restArrayLength, U, {Q, U}, false, "restargcHelper"),
        .restArgument = routineCall(&restArgument, Q, {Q, Q, Q, Q, I, Q}, false, "restargHelper"),
        .storeReferenceSlot = routineCall(&storeReferenceSlot, V, {Q, I, I, Q, Q}, false, "storeReferenceSlot"),
    };
    return table;
}

}  // namespace corvex::jit
