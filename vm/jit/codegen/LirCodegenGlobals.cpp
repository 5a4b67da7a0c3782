// What compiled code reads of its script's environment without a call: the global object
// whose slots getglobalslot and setglobalslot name, and the definitions finddef found
// before, kept in the pool environment's table.
#include <cstdint>

#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/EnvironmentHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {

using jit::kOther;

LirIns* LirCodegen::globalObject(Traits** type) {
    // As the verifier types it: every environment of the method has a scope chain of the
    // declaring chain's shape, whose entries are objects.
    const ScopeTypeChain* outer = m_method->declaringScope();
    if (outer && outer->size > 0) {
        *type = outer->entryTraits(0);
        LirIns* scope = m_w->emitLoad(LIR_ldq, m_env, int32_t(MethodEnv::scopeOffset()), kOther, LoadQualifier::Const);
        return m_w->emitLoad(LIR_ldq, scope, int32_t(ScopeChain::scopesOffset()), kOther, LoadQualifier::Const);
    }
    const int32_t first = m_state->scopeBase;
    *type = kindAt(first) == Kind::Other && !mayBeNull(first) ? m_state->value(first).traits : nullptr;
    return load(first);
}

void LirCodegen::findDefinition(int32_t dest, uint32_t index) {
    const CallDescriptor& lookup = jit::environmentHelpers().findDef;
    // The table has an entry for each of the pool's names, within a 32-bit displacement.
    const uint32_t names = m_pool->multinameCount > 0 ? uint32_t(m_pool->multinameCount) : 0;
    if (index >= names || FinddefTable::entryOffset(index) > size_t(INT32_MAX)) {
        store(dest, call(lookup, {m_env, imm(int32_t(index))}));
        return;
    }
    // env -> scope chain -> pool environment -> table: links that do not change while the
    // method runs. A missing link or an empty entry takes the helper, which makes the
    // defining script ready and enters its global object.
    LirIns* missing[4] = {};
    auto link = [&](int n, LirIns* from, size_t offset, LoadQualifier q) {
        LirIns* p = m_w->emitLoad(LIR_ldq, from, int32_t(offset), kOther, q);
        missing[n] = m_w->emitBranch(LIR_jt, op2(LIR_eqq, p, immq(0)), nullptr);
        return p;
    };
    LirIns* scope = link(0, m_env, MethodEnv::scopeOffset(), LoadQualifier::Const);
    LirIns* abc = link(1, scope, ScopeChain::abcEnvOffset(), LoadQualifier::Const);
    LirIns* table = link(2, abc, AbcEnv::finddefTableOffset(), LoadQualifier::Const);
    LirIns* found = link(3, table, FinddefTable::entryOffset(index), LoadQualifier::Normal);
    store(dest, op2(LIR_orq, found, immq(kObjectType)));
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slow = m_w->emit0(LIR_label);
    for (LirIns* b : missing)
        if (b) b->setBranchTarget(slow);
    store(dest, call(cold(lookup), {m_env, imm(int32_t(index))}));
    if (done) done->setBranchTarget(m_w->emit0(LIR_label));
    // The value depends on the path taken; the cell holds it.
    forget(dest);
}

}  // namespace corvex
