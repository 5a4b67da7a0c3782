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
#include "vm/jit/lir/LirPrinter.h"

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

namespace {

// What a missing link of the chain to the finddef table reads instead: words of 0, so that
// the table's address is 0 and every finddef takes the helper.
alignas(8) const uint64_t kNoLinks[8] = {};

bool readsNoLinks(size_t offset) { return offset + 8 <= sizeof kNoLinks; }

}  // namespace

void LirCodegen::loadFinddefTable() {
    if (!readsNoLinks(ScopeChain::abcEnvOffset()) || !readsNoLinks(AbcEnv::finddefTableOffset())) return;
    // env -> scope chain -> pool environment -> table: links that do not change while the
    // method runs, read once here for every finddef of the body. A link that is missing
    // reads on from the words of 0 rather than through a branch of its own.
    LirIns* const none = immq(reinterpret_cast<uint64_t>(kNoLinks));
    auto link = [&](LirIns* from, size_t offset) {
        return m_w->emitLoad(LIR_ldq, from, int32_t(offset), kOther, LoadQualifier::Const);
    };
    auto present = [&](LirIns* p) { return emitChoose(m_w, op2(LIR_eqq, p, immq(0)), none, p, m_useCmov); };
    LirIns* scope = link(m_env, MethodEnv::scopeOffset());
    LirIns* abc = link(present(scope), ScopeChain::abcEnvOffset());
    m_finddefTable = link(present(abc), AbcEnv::finddefTableOffset());
    if (m_printer) {
        m_printer->addName(scope, "env_scope");
        m_printer->addName(abc, "env_abcenv");
        m_printer->addName(m_finddefTable, "env_finddef_table");
    }
}

void LirCodegen::findDefinition(int32_t dest, uint32_t index) {
    const CallDescriptor& lookup = jit::environmentHelpers().findDef;
    // The table has an entry for each of the pool's names, within a 32-bit displacement.
    const uint32_t names = m_pool->multinameCount > 0 ? uint32_t(m_pool->multinameCount) : 0;
    if (!m_finddefTable || index >= names || FinddefTable::entryOffset(index) > size_t(INT32_MAX)) {
        store(dest, call(lookup, {m_env, imm(int32_t(index))}));
        return;
    }
    // A missing table or an empty entry takes the helper, which makes the defining script
    // ready and enters its global object.
    LirIns* noTable = m_w->emitBranch(LIR_jt, op2(LIR_eqq, m_finddefTable, immq(0)), nullptr);
    LirIns* found = m_w->emitLoad(LIR_ldq, m_finddefTable, int32_t(FinddefTable::entryOffset(index)), kOther,
                                  LoadQualifier::Normal);
    LirIns* empty = m_w->emitBranch(LIR_jt, op2(LIR_eqq, found, immq(0)), nullptr);
    store(dest, op2(LIR_orq, found, immq(kObjectType)));
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* slow = m_w->emit0(LIR_label);
    for (LirIns* b : {noTable, empty})
        if (b) b->setBranchTarget(slow);
    store(dest, call(cold(lookup), {m_env, imm(int32_t(index))}));
    if (done) done->setBranchTarget(m_w->emit0(LIR_label));
    // The value depends on the path taken; the cell holds it.
    forget(dest);
}

}  // namespace corvex
