#include "vm/jit/codegen/FrameValueTracker.h"

#include <cstring>

#include "vm/exec/FrameState.h"

namespace corvex {

FrameValueTracker::FrameValueTracker(LirWriter* out, Arena* arena, int32_t bucketHint)
    : LirWriter(out), m_arena(arena), m_notNull(arena, 64) {
    m_bucketCount = size_t(bucketHint < 1 ? 1 : bucketHint > kMaxBuckets ? kMaxBuckets : bucketHint);
    m_buckets = static_cast<Node**>(arena->allocate(sizeof(Node*) * m_bucketCount));
    std::memset(m_buckets, 0, sizeof(Node*) * m_bucketCount);
}

void FrameValueTracker::startFrame(LirIns* vars, int32_t n, int32_t scopeBase, int32_t stackBase) {
    m_vars = vars;
    m_n = n;
    m_scopeBase = scopeBase;
    m_stackBase = stackBase;
}

size_t FrameValueTracker::bucketOf(const LirIns* v) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(v);
    return size_t((a >> 3 | a << (8 * sizeof a - 3)) % m_bucketCount);
}

bool FrameValueTracker::isNotNull(LirIns* v) const {
    if (!v || !m_entries) return false;
    for (Node* n = m_buckets[bucketOf(v)]; n; n = n->next)
        if (n->ins == v) return true;
    return false;
}

void FrameValueTracker::addNotNull(LirIns* v) {
    if (!v || isNotNull(v)) return;
    Node*& head = m_buckets[bucketOf(v)];
    head = m_arena->make<Node>(Node{v, head});
    m_entries++;
}

void FrameValueTracker::clearValues() {
    if (m_entries) std::memset(m_buckets, 0, sizeof(Node*) * m_bucketCount);
    m_entries = 0;
}

void FrameValueTracker::mergeIntoLabel(BitSet*& saved, LirIns* const* values) {
    // The cells whose values were checked after they were stored hold them still.
    for (int32_t i = 0; i < m_n; i++)
        if (values[i] && isNotNull(values[i])) m_notNull.set(size_t(i));
    if (!saved) {
        saved = m_arena->make<BitSet>(m_arena, size_t(m_n ? m_n : 1));
        for (int32_t i = 0; i < m_n; i++)
            if (m_notNull.get(size_t(i))) saved->set(size_t(i));
        return;
    }
    for (int32_t i = 0; i < m_n; i++)
        if (!m_notNull.get(size_t(i))) saved->reset(size_t(i));
}

void FrameValueTracker::startLabel(const BitSet* saved, const FrameState* frame) {
    clearValues();
    const int32_t scopeTop = frame->scopeBase + frame->scopeDepth;
    const int32_t stackTop = frame->stackBase + frame->stackDepth;
    // A loop head is reached by edges not written yet, a handler from anywhere in its range:
    // there the verifier's facts alone hold.
    const bool edgesKnown = saved && !frame->targetOfBackwardsBranch && !frame->targetOfExceptionBranch;
    for (int32_t i = 0; i < m_n; i++) {
        const bool live = (i < scopeTop && i < frame->stackBase) || (i >= frame->stackBase && i < stackTop);
        const FrameValue& v = frame->value(i);
        const bool verified = live && v.notNull && !isNonNullableType(v.traits);
        if (verified || (live && edgesKnown && saved->get(size_t(i)))) m_notNull.set(size_t(i));
        else m_notNull.reset(size_t(i));
    }
    m_hasState = true;
}

int32_t FrameValueTracker::cellAt(LirIns* base, int32_t d) const {
    if (!m_vars || base != m_vars || d < 0 || (d & 7)) return -1;
    const int32_t i = d >> 3;
    return i < m_n ? i : -1;
}

LirIns* FrameValueTracker::emit0(LirOpcode op) {
    if (op == LIR_unreachable) m_hasState = false;
    else if (op == LIR_label) m_hasState = true;
    return out->emit0(op);
}

LirIns* FrameValueTracker::emit1(LirOpcode op, LirIns* a) {
    if (isRetOpcode(op)) m_hasState = false;
    return out->emit1(op, a);
}

LirIns* FrameValueTracker::emitBranch(LirOpcode op, LirIns* cond, LirIns* target) {
    if (op == LIR_j) m_hasState = false;
    return out->emitBranch(op, cond, target);
}

LirIns* FrameValueTracker::emitJumpTable(LirIns* index, uint32_t count) {
    m_hasState = false;
    return out->emitJumpTable(index, count);
}

LirIns* FrameValueTracker::emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) {
    LirIns* v = out->emitLoad(op, base, disp, set, q);
    const int32_t i = cellAt(base, disp);
    if (i >= 0 && op == LIR_ldq && m_notNull.get(size_t(i))) addNotNull(v);
    return v;
}

LirIns* FrameValueTracker::emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    const int32_t i = cellAt(base, disp);
    if (i >= 0) {
        if (op == LIR_stq && isNotNull(value)) m_notNull.set(size_t(i));
        else m_notNull.reset(size_t(i));
    }
    return out->emitStore(op, value, base, disp, set);
}

LirIns* FrameValueTracker::emitCall(const CallDescriptor* ci, LirIns** args) {
    // A helper given the address of a cell (or of the whole area) may write it.
    if (m_vars) {
        for (int k = 0; k < ci->argArrayLength(); k++) {
            LirIns* a = args[k];
            if (a == m_vars) {
                for (int32_t i = 0; i < m_n; i++) m_notNull.reset(size_t(i));
            } else if (a->isop(LIR_addq) && a->oprnd1() == m_vars && a->oprnd2()->isop(LIR_immq)) {
                const int64_t d = int64_t(a->oprnd2()->immQ());
                if (d >= 0 && d < int64_t(8) * m_n) m_notNull.reset(size_t(d >> 3));
            }
        }
    }
    return out->emitCall(ci, args);
}

}  // namespace corvex
