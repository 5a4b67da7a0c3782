#include "vm/jit/codegen/MopRangeFilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "vm/core/DomainEnv.h"
#include "vm/core/ListImpl.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScopeChain.h"
#include "vm/exec/AbcEnv.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {

namespace {

bool mopFitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Constants beyond this stay out of the code as written (constant blinding).
bool mopBlindConstant(int64_t v) { return v < -4096 || v > 4095; }

// What a method whose chain has no domain environment reads instead: a domain with no
// memory whose guard record never agrees, so that every access fails its integrity check
// and takes the shared path, which raises the interpreter's error for a missing domain.
const void* mopDomainWithoutMemory() {
    struct Block {
        alignas(DomainEnv) uint8_t env[sizeof(DomainEnv)];
        DomainMemoryGuard guard;
    };
    static const Block* const block = [] {
        ensureRandomPool();
        static Block b{};
        b.guard.baseAndSize = ~gDomainGuardB;  // base 0 and size 0 would give gDomainGuardB
        const uint64_t guardWord = reinterpret_cast<uint64_t>(&b.guard) ^ gDomainGuardA;
        std::memcpy(b.env + DomainEnv::guardWordOffset(), &guardWord, sizeof guardWord);
        return &b;
    }();
    return block->env;
}

}  // namespace

void MopRangeFilter::loadAtEntry(LirIns* domain) {
    // The chain's links are fixed for the call; a missing one leaves the domain without memory.
    LirIns* cell = out->emitAlloc(8);
    out->emitStore(LIR_stq, out->emitImmQuad(reinterpret_cast<uint64_t>(mopDomainWithoutMemory()), false), cell, 0,
                   jit::kOther);
    LirIns* missing = out->emitBranch(LIR_jt, out->emit2(LIR_eqq, domain, out->emitImmQuad(0, false)), nullptr);
    out->emitStore(LIR_stq, domain, cell, 0, jit::kOther);
    LirIns* joined = out->emit0(LIR_label);
    if (missing) missing->setBranchTarget(joined);
    m_domain = out->emitLoad(LIR_ldq, cell, 0, jit::kOther, LoadQualifier::Normal);
    m_guardA = guardWord(&gDomainGuardA, LoadQualifier::Const);
    m_guardB = guardWord(&gDomainGuardB, LoadQualifier::Const);
}

void MopRangeFilter::loadMemoryAtEntry() {
    m_entryCells = out->emitAlloc(16);
    storeEntryCells();
}

void MopRangeFilter::storeEntryCells() {
    // The integrity check as a block makes it, but as a mask instead of a branch: no access
    // has been made yet, and perhaps none will be.
    std::vector<LirIns*> unused;  // the domain is read already: no link is walked
    LirIns* intact = loadMemoryIntact(&unused);
    LirIns* mask = out->emit1(LIR_negi, intact);
    out->emitStore(LIR_stq, m_base, m_entryCells, 0, jit::kOther);
    out->emitStore(LIR_sti, out->emit2(LIR_andi, m_size, mask), m_entryCells, 8, jit::kOther);
    out->emitStore(LIR_sti, mask, m_entryCells, 12, jit::kOther);
    m_base = m_size = nullptr;
}

LirIns* MopRangeFilter::walkToDomain(LoadQualifier q, std::vector<LirIns*>* missing) {
    auto link = [&](LirIns* from, size_t offset) {
        LirIns* p = out->emitLoad(LIR_ldq, from, int32_t(offset), jit::kOther, q);
        missing->push_back(out->emitBranch(LIR_jt, out->emit2(LIR_eqq, p, out->emitImmQuad(0, false)), nullptr));
        return p;
    };
    LirIns* scope = link(m_env, MethodEnv::scopeOffset());
    LirIns* abc = link(scope, ScopeChain::abcEnvOffset());
    return link(abc, AbcEnv::domainEnvOffset());
}

LirIns* MopRangeFilter::guardWord(const uint64_t* at, LoadQualifier q) {
    return out->emitLoad(LIR_ldq, out->emitImmQuad(reinterpret_cast<uint64_t>(at), false), 0, jit::kOther, q);
}

void MopRangeFilter::keepEntryValuesLive() {
    for (LirIns* v : {m_domain, m_guardA, m_guardB, m_entryCells})
        if (v) out->emit1(LIR_liveq, v);
}

void MopRangeFilter::forget() {
    m_base = m_size = m_sizeMask = nullptr;
    m_checkedIndex = m_checkedMask = nullptr;
    m_low = m_high = 0;
}

LirIns* MopRangeFilter::emit0(LirOpcode op) {
    if (op == LIR_label) forget();
    return out->emit0(op);
}

LirIns* MopRangeFilter::emitCall(const CallDescriptor* ci, LirIns** args) {
    if (ci == m_safepoint) {
        // Stopped there, the thread may let another run a task that resizes a memory the
        // two share: what the entry read is read again (the path is a rare one).
        forget();
        LirIns* r = out->emitCall(ci, args);
        if (m_entryCells) storeEntryCells();
        return r;
    }
    if (!ci->isPure() && std::find(m_noScript.begin(), m_noScript.end(), ci) == m_noScript.end()) {
        if (m_entryCells && m_inBody && !m_bodyDone) m_entryBroken = true;
        forget();
    }
    return out->emitCall(ci, args);
}

void MopRangeFilter::loadMemory(std::vector<LirIns*>* failures) {
    LirIns* intact = loadMemoryIntact(failures);
    failures->push_back(out->emitBranch(LIR_jf, intact, nullptr));
}

LirIns* MopRangeFilter::loadMemoryIntact(std::vector<LirIns*>* failures) {
    // Without the entry's domain, the helper's own path to it: every link may be missing.
    LirIns* domain = m_domain ? m_domain : walkToDomain(LoadQualifier::Normal, failures);
    // The memory's fields change whenever script runs or the thread waits at a safepoint:
    // they are volatile, so that no stage below ever takes one read of them for another.
    m_base =
        out->emitLoad(LIR_ldq, domain, int32_t(DomainEnv::memoryBaseOffset()), jit::kOther, LoadQualifier::Volatile);
    m_size =
        out->emitLoad(LIR_ldi, domain, int32_t(DomainEnv::memorySizeOffset()), jit::kOther, LoadQualifier::Volatile);
    // The guard record's word of both: base and size as the record has them, scrambled.
    LirIns* scrambled =
        out->emitLoad(LIR_ldq, domain, int32_t(DomainEnv::guardWordOffset()), jit::kOther, LoadQualifier::Volatile);
    LirIns* guard =
        out->emit2(LIR_xorq, scrambled, m_guardA ? m_guardA : guardWord(&gDomainGuardA, LoadQualifier::Normal));
    LirIns* both = out->emitLoad(LIR_ldq, guard, int32_t(offsetof(DomainMemoryGuard, baseAndSize)), jit::kOther,
                                 LoadQualifier::Volatile);
    LirIns* expected = out->emit2(
        LIR_xorq, out->emit2(LIR_xorq, m_base, m_guardB ? m_guardB : guardWord(&gDomainGuardB, LoadQualifier::Normal)),
        out->emit1(LIR_ui2uq, m_size));
    return out->emit2(LIR_eqq, expected, both);
}

LirIns* MopRangeFilter::rangeLimit(int32_t width) {
    if (width == 1) return m_size;
    LirIns* limit = out->emit2(LIR_subi, m_size, out->emitImmInt(width - 1, false));
    if (!m_sizeMask) return limit;
    // A size the entry's failed check left at 0 must not wrap into a large limit.
    return out->emit2(LIR_andi, limit, m_sizeMask);
}

LirIns* MopRangeFilter::address(LirIns* index, int32_t width, std::vector<LirIns*>* failures) {
    // The constant parts of the index, so that accesses at fixed distances from one index
    // share a check.
    int64_t offset = 0;
    for (;;) {
        LirIns* rest = nullptr;
        int64_t k = 0;
        if (index->isop(LIR_addi) && index->oprnd2()->isop(LIR_immi)) {
            rest = index->oprnd1();
            k = index->oprnd2()->immI();
        } else if (index->isop(LIR_addi) && index->oprnd1()->isop(LIR_immi)) {
            rest = index->oprnd2();
            k = index->oprnd1()->immI();
        } else if (index->isop(LIR_subi) && index->oprnd2()->isop(LIR_immi)) {
            rest = index->oprnd1();
            k = -int64_t(index->oprnd2()->immI());
        }
        if (!rest || !mopFitsInt32(offset + k) || !mopFitsInt32(offset + k + width)) break;
        offset += k;
        index = rest;
    }
    if (!m_base) {
        if (m_entryCells) {
            m_base = out->emitLoad(LIR_ldq, m_entryCells, 0, jit::kOther, LoadQualifier::Normal);
            m_size = out->emitLoad(LIR_ldi, m_entryCells, 8, jit::kOther, LoadQualifier::Normal);
            m_sizeMask = out->emitLoad(LIR_ldi, m_entryCells, 12, jit::kOther, LoadQualifier::Normal);
        } else {
            loadMemory(failures);
        }
    }
    // The script's address wraps at 32 bits as the sum written here does.
    LirIns* at =
        offset == 0 ? index : out->emit2(LIR_addi, index, out->emitImmInt(int32_t(offset), mopBlindConstant(offset)));
    LirIns* mask = nullptr;
    if (m_checkedIndex == index && offset >= m_low && offset + width <= m_high) {
        // Inside a range proved for this block: no wrap is possible there, and the access
        // is in memory.
        mask = m_checkedMask;
        m_shared++;
    } else {
        // In range when at <= size - width, that is at < size - width + 1 (the size is at
        // least 1 024, so neither wraps). A check of its own at each access that is not
        // covered keeps the interpreter's order: earlier accesses of the block happen
        // before a later one fails.
        LirIns* bound = rangeLimit(width);
        failures->push_back(out->emitBranch(LIR_jf, out->emit2(LIR_ltui, at, bound), nullptr));
        // All ones in range: a mispredicted branch reads at offset 0 instead.
        mask = out->emit2(LIR_specmask, bound, at);
        // Two proved ranges of one index within a short window prove the memory between
        // them too (it is one interval, and nothing wraps so close to its start).
        const int64_t low = std::min(m_low, offset), high = std::max(m_high, offset + width);
        if (m_checkedIndex == index && high - low <= kWindow) {
            m_low = low;
            m_high = high;
        } else {
            m_checkedIndex = index;
            m_low = offset;
            m_high = offset + width;
        }
        m_checkedMask = mask;
        m_checks++;
    }
    return out->emit2(LIR_addq, m_base, out->emit1(LIR_ui2uq, out->emit2(LIR_andi, at, mask)));
}

}  // namespace corvex
