#include "vm/jit/codegen/EnvironmentHelpers.h"

#include "vm/builtins/ArrayObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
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

uint32_t restArrayLength(Atom rest) noexcept { return static_cast<ArrayObject*>(atomPtr(rest))->getLengthProperty(); }

void storeReferenceSlot(ScriptObject* obj, int32_t offset, int32_t kind, Traits* type, Atom value) noexcept {
    obj->coerceAndSetSlotAt(uint32_t(offset), kind, type, value);
}

const EnvironmentHelperTable& environmentHelpers() {
    using namespace call_codes;
    static const EnvironmentHelperTable table{
        .setDxns = routineCall(&setDefaultXmlNamespace, V, {Q, Q, Q}, false, "setDxns"),
        .setDxnsLate = routineCall(&setDefaultXmlNamespaceLate, V, {Q, Q, Q}, false, "setDxnsLate"),
        .findDef = routineCall(&findDefinition, Q, {Q, I}, false, "finddef"),
        .restLength = routineCall(&restArrayLength, U, {Q}, false, "restLength"),
        .storeReferenceSlot = routineCall(&storeReferenceSlot, V, {Q, I, I, Q, Q}, false, "storeReferenceSlot"),
    };
    return table;
}

}  // namespace corvex::jit
