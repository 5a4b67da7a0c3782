#include "vm/jit/codegen/EnvironmentHelpers.h"

#include <cmath>

#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {

void setDefaultXmlNamespace(AvmCore* core, MethodFrame* frame, String* uri) noexcept { core->setDxns(frame, uri); }

void setDefaultXmlNamespaceLate(AvmCore* core, MethodFrame* frame, Atom uri) noexcept { core->setDxnsLate(frame, uri); }

Atom findDefinition(MethodEnv* env, int32_t index) noexcept {
    const uint32_t i = uint32_t(index);
    AbcEnv* abcEnv = env->abcEnv();
    FinddefTable* table = abcEnv ? abcEnv->finddefTable() : nullptr;
    ScriptObject* found = table ? table->get(i) : nullptr;
    if (!found) {
        found = env->finddef(env->method()->pool()->getPrecomputedMultiname(i));
        if (table && i < table->count()) table->set(i, found);
    }
    return found->toAtom();
}

uint32_t restArrayLength(Atom rest, uint32_t count) noexcept {
    return isNull(rest) ? count : static_cast<ArrayObject*>(atomPtr(rest))->getLengthProperty();
}

namespace {

// An index that names an element of an array: an integer, or an integral Number, in 0 .. 2^32 - 1.
bool elementIndex(Atom index, uint32_t* out) {
    double d;
    if (atomIsIntptr(index)) d = double(atomGetIntptr(index));
    else if (atomIsDouble(index)) d = atomGetDouble(index);
    else return false;
    if (!(d >= 0 && d <= 4294967295.0) || d != std::trunc(d)) return false;
    *out = uint32_t(d);
    return true;
}

}  // namespace

Atom restArgument(MethodEnv* env, const Multiname* name, Atom index, Atom* rest, int32_t argc,
                  const uintptr_t* ap) noexcept {
    if (isNull(*rest)) {
        // The verifier leaves out only arrays of atoms: a rest array, or the arguments of a
        // method whose parameters are all untyped.
        const bool restArray = (env->method()->flags & MethodInfo::NEED_REST) != 0;
        const int32_t skipped = restArray ? env->method()->getMethodSignature()->paramCount : 0;
        const uint32_t count = argc > skipped ? uint32_t(argc - skipped) : 0;
        uint32_t i;
        if (elementIndex(index, &i) && i < count) return Atom(ap[1 + skipped + int32_t(i)]);
        uintptr_t* args = const_cast<uintptr_t*>(ap);
        *rest = restArray ? newRest(env, args, argc) : newArguments(env, args, argc);
    }
    return getIndexed(env, *rest, name, index);
}

void storeReferenceSlot(ScriptObject* obj, int32_t offset, int32_t kind, Traits* type, Atom value) noexcept {
    obj->coerceAndSetSlotAt(uint32_t(offset), kind, type, value);
}

const EnvironmentHelperTable& environmentHelpers() {
    using namespace call_codes;
    static const EnvironmentHelperTable table{
        .setDxns = routineCall(&setDefaultXmlNamespace, V, {Q, Q, Q}, false, "setDxns"),
        .setDxnsLate = routineCall(&setDefaultXmlNamespaceLate, V, {Q, Q, Q}, false, "setDxnsLate"),
        .findDef = routineCall(&findDefinition, Q, {Q, I}, false, "finddef"),
        .restLength = routineCall(&restArrayLength, U, {Q, U}, false, "restargcHelper"),
        .restArgument = routineCall(&restArgument, Q, {Q, Q, Q, Q, I, Q}, false, "restargHelper"),
        .storeReferenceSlot = routineCall(&storeReferenceSlot, V, {Q, I, I, Q, Q}, false, "storeReferenceSlot"),
    };
    return table;
}

}  // namespace corvex::jit
