// What compiled code reads of its script's environment without a call: the links of the
// chain from the method environment, the global object whose slots getglobalslot and
// setglobalslot name, and the definitions finddef found before, kept in the pool
// environment's table.
#include <cstdint>

#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/FrameState.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/codegen/EnvironmentHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/LirVerboseWriter.h"
#include "vm/jit/lir/LirPrinter.h"

namespace corvex {

using jit::kOther;

LirIns* LirCodegen::globalObject(Traits** type) {
    // As the verifier types it: every environment of the method has a scope chain of the
    // declaring chain's shape, whose entries are objects.
    const ScopeTypeChain* outer = m_method->declaringScope();
    if (outer && outer->size > 0) {
        *type = outer->entryTraits(0);
        return m_w->emitLoad(LIR_ldq, loadEnvScope(), int32_t(ScopeChain::scopesOffset()), kOther, LoadQualifier::Const);
    }
    const int32_t first = m_state->scopeBase;
    *type = kindAt(first) == Kind::Other && !mayBeNull(first) ? m_state->value(first).traits : nullptr;
    return load(first);
}

namespace {

// What a missing link of the chain reads instead: words of 0, so that the links past it
// are 0 too (the finddef table's address then is, and every finddef takes the helper).
alignas(8) const uint64_t kNoLinks[16] = {};

bool readsNoLinks(size_t offset) { return offset + 8 <= sizeof kNoLinks; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t vtableToplevelOffset() { return offsetof(VTable, toplevel); }
#pragma GCC diagnostic pop

}  // namespace

LirIns* LirCodegen::loadEnvLink(LirIns** cached, LirIns* from, size_t offset, const char* name) {
    // None of the links changes while the method runs: read at the entry, a link serves
    // every instruction of the body, whichever needs it first. After the entry's loop
    // entry or try setup, what the entry reads would not be there on every path.
    LirWriter* w = m_entryTakesLinks ? static_cast<LirWriter*>(m_prologue) : m_w;
    LirIns* base = from;
    if (from != m_env && readsNoLinks(offset)) {
        // A missing link reads on from the words of 0 rather than through a branch of its own.
        base = emitChoose(w, w->emit2(LIR_eqq, from, w->emitImmQuad(0, false)),
                          w->emitImmQuad(reinterpret_cast<uint64_t>(kNoLinks), false), from, m_useCmov);
    }
    LirIns* link = w->emitLoad(LIR_ldq, base, int32_t(offset), kOther, LoadQualifier::Const);
    if (m_printer) m_printer->addName(link, name);
    if (w == m_prologue && m_prologueVerbose) m_prologueVerbose->flush();
    if (m_entryTakesLinks) *cached = link;
    return link;
}

LirIns* LirCodegen::loadEnvScope() {
    if (m_envLinks.scope) return m_envLinks.scope;
    return loadEnvLink(&m_envLinks.scope, m_env, MethodEnv::scopeOffset(), "env_scope");
}

LirIns* LirCodegen::loadEnvVTable() {
    if (m_envLinks.vtable) return m_envLinks.vtable;
    return loadEnvLink(&m_envLinks.vtable, loadEnvScope(), ScopeChain::vtableOffset(), "env_vtable");
}

LirIns* LirCodegen::loadEnvAbcEnv() {
    if (m_envLinks.abcEnv) return m_envLinks.abcEnv;
    return loadEnvLink(&m_envLinks.abcEnv, loadEnvScope(), ScopeChain::abcEnvOffset(), "env_abcenv");
}

LirIns* LirCodegen::loadEnvDomainEnv() {
    if (m_envLinks.domainEnv) return m_envLinks.domainEnv;
    return loadEnvLink(&m_envLinks.domainEnv, loadEnvAbcEnv(), AbcEnv::domainEnvOffset(), "env_domainenv");
}

LirIns* LirCodegen::loadEnvToplevel() {
    if (m_envLinks.toplevel) return m_envLinks.toplevel;
    return loadEnvLink(&m_envLinks.toplevel, loadEnvVTable(), vtableToplevelOffset(), "env_toplevel");
}

LirIns* LirCodegen::loadFinddefTable() {
    if (m_envLinks.finddefTable) return m_envLinks.finddefTable;
    return loadEnvLink(&m_envLinks.finddefTable, loadEnvAbcEnv(), AbcEnv::finddefTableOffset(), "env_finddef_table");
}

void LirCodegen::findDefinition(int32_t dest, uint32_t index) {
    const CallDescriptor& lookup = jit::environmentHelpers().findDef;
    // The table has an entry for each of the pool's names, within a 32-bit displacement.
    const uint32_t names = m_pool->multinameCount > 0 ? uint32_t(m_pool->multinameCount) : 0;
    LirIns* table = m_envLinks.finddefTable;
    if (!table || index >= names || FinddefTable::entryOffset(index) > size_t(INT32_MAX)) {
        store(dest, call(lookup, {m_env, imm(int32_t(index))}));
        return;
    }
    // A missing table or an empty entry takes the helper, which makes the defining script
    // ready and enters its global object.
    LirIns* noTable = m_w->emitBranch(LIR_jt, op2(LIR_eqq, table, immq(0)), nullptr);
    LirIns* found = m_w->emitLoad(LIR_ldq, table, int32_t(FinddefTable::entryOffset(index)), kOther,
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
