#include "vm/jit/codegen/FrameValueTracker.h"

#include <algorithm>
#include <cstring>

#include "vm/exec/FrameState.h"

namespace corvex {
namespace {

constexpr int32_t kCellBytes = 8;

// Bytes a store of op writes.
int32_t storeBytes(LirOpcode op) {
    switch (op) {
        case LIR_sti2c: return 1;
        case LIR_sti2s: return 2;
        case LIR_sti:
        case LIR_std2f:
        case LIR_stf: return 4;
        case LIR_stf4: return 16;
        default: return 8;
    }
}

// A store whose value a load of the same form reads back unchanged.
bool keepsValue(LirOpcode op) { return op == LIR_sti || op == LIR_stq || op == LIR_std || op == LIR_stf; }
bool readsValue(LirOpcode op) { return op == LIR_ldi || op == LIR_ldq || op == LIR_ldd || op == LIR_ldf; }

// A byte store of a constant that a zero-extending byte load gives back as it was.
bool keepsTag(LirOpcode op, const LirIns* v) {
    return op == LIR_sti2c && v->isop(LIR_immi) && v->immI() >= 0 && v->immI() <= 0xFF;
}

}  // namespace

FrameValueTracker::FrameValueTracker(LirWriter* out, Arena* arena, int32_t bucketHint)
    : LirForwardingWriter(out), m_arena(arena), m_notNull(arena, 64) {
    m_bucketCount = size_t(bucketHint < 1 ? 1 : bucketHint > kMaxBuckets ? kMaxBuckets : bucketHint);
    m_buckets = static_cast<Node**>(arena->allocate(sizeof(Node*) * m_bucketCount));
    std::memset(m_buckets, 0, sizeof(Node*) * m_bucketCount);
}

void FrameValueTracker::startFrame(LirIns* vars, LirIns* tags, int32_t n, int32_t scopeBase, int32_t stackBase) {
    m_vars = vars;
    m_tagArea = tags;
    m_n = n;
    m_scopeBase = scopeBase;
    m_stackBase = stackBase;
    m_values = m_arena->allocateArray<LirIns*>(size_t(n));
    // Without a tag area there are no tags to remember.
    if (tags) m_tags = m_arena->allocateArray<LirIns*>(size_t(n));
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

void FrameValueTracker::clearNotNullSet() {
    if (m_entries) std::memset(m_buckets, 0, sizeof(Node*) * m_bucketCount);
    m_entries = 0;
}

void FrameValueTracker::forgetCell(int32_t i) {
    if (i < 0 || i >= m_n) return;
    m_values[i] = nullptr;
    m_notNull.reset(size_t(i));
}

void FrameValueTracker::restoreCell(int32_t i, LirIns* v) {
    if (i < 0 || i >= m_n) return;
    m_values[i] = v;
    if (isNotNull(v)) m_notNull.set(size_t(i));
    else m_notNull.reset(size_t(i));
}

void FrameValueTracker::forgetValues() {
    std::fill(m_values, m_values + m_n, nullptr);
    if (m_tags) std::fill(m_tags, m_tags + m_n, nullptr);
}

void FrameValueTracker::mergeIntoLabel(LabelState& label) {
    const size_t n = size_t(m_n);
    // 1. The values every edge so far leaves in a cell (the first edge's, all of them).
    if (!label.values) {
        label.values = static_cast<LirIns**>(m_arena->allocate(sizeof(LirIns*) * n));
        std::copy(m_values, m_values + n, label.values);
        if (m_tags) {
            label.tags = static_cast<LirIns**>(m_arena->allocate(sizeof(LirIns*) * n));
            std::copy(m_tags, m_tags + n, label.tags);
        }
    } else {
        for (size_t i = 0; i < n; i++)
            if (label.values[i] != m_values[i]) label.values[i] = nullptr;
        if (m_tags)
            for (size_t i = 0; i < n; i++)
                if (label.tags[i] != m_tags[i]) label.tags[i] = nullptr;
    }
    // 2. The cells whose values were checked after they were stored hold them still.
    for (size_t i = 0; i < n; i++)
        if (m_values[i] && isNotNull(m_values[i])) m_notNull.set(i);
    // 3. The cells not null on every edge.
    if (!label.notNull) {
        label.notNull = m_arena->make<BitSet>(m_arena, n ? n : 1);
        for (size_t i = 0; i < n; i++)
            if (m_notNull.get(i)) label.notNull->set(i);
        return;
    }
    for (size_t i = 0; i < n; i++)
        if (!m_notNull.get(i)) label.notNull->reset(i);
}

void FrameValueTracker::startLabel(const LabelState& label, const FrameState* frame, bool edgesKnown) {
    clearNotNullSet();
    // A loop head is reached by edges not written yet, a handler from anywhere in its range:
    // there the verifier's facts alone hold.
    const bool fromEdges = edgesKnown && !frame->targetOfBackwardsBranch && !frame->targetOfExceptionBranch;
    if (fromEdges && label.values) {
        std::copy(label.values, label.values + m_n, m_values);
        if (m_tags) std::copy(label.tags, label.tags + m_n, m_tags);
    } else {
        forgetValues();
    }
    const BitSet* saved = fromEdges ? label.notNull : nullptr;
    const int32_t scopeTop = frame->scopeBase + frame->scopeDepth;
    const int32_t stackTop = frame->stackBase + frame->stackDepth;
    for (int32_t i = 0; i < m_n; i++) {
        const bool live = (i < scopeTop && i < frame->stackBase) || (i >= frame->stackBase && i < stackTop);
        const FrameValue& v = frame->value(i);
        const bool verified = live && v.notNull && !isNonNullableType(v.traits);
        if (verified || (live && saved && saved->get(size_t(i)))) {
            m_notNull.set(size_t(i));
            if (i != m_restCell) addNotNull(m_values[i]);
        } else {
            m_notNull.reset(size_t(i));
        }
    }
    m_hasState = true;
}

bool FrameValueTracker::cellsAt(int32_t d, int32_t bytes, int32_t* first, int32_t* last) const {
    if (d < 0 || d >= kCellBytes * m_n) return false;
    *first = d / kCellBytes;
    *last = std::min(m_n - 1, (d + bytes - 1) / kCellBytes);
    return true;
}

void FrameValueTracker::forgetTag(int32_t d) {
    if (d >= 0 && d < m_n) m_tags[d] = nullptr;
}

void FrameValueTracker::forgetAddress(LirIns* a) {
    if (a == m_vars) {
        for (int32_t i = 0; i < m_n; i++) forgetCell(i);
        // The tags may share the cells' block.
        if (m_tagArea && m_tagArea->isop(LIR_addq) && m_tagArea->oprnd1() == m_vars)
            std::fill(m_tags, m_tags + m_n, nullptr);
        return;
    }
    if (m_tagArea && a == m_tagArea) {
        std::fill(m_tags, m_tags + m_n, nullptr);
        return;
    }
    if (!a->isop(LIR_addq) || !a->oprnd2()->isop(LIR_immq)) return;
    const int64_t d = int64_t(a->oprnd2()->immQ());
    if (d < 0 || d >= int64_t(kCellBytes) * m_n) return;
    if (a->oprnd1() == m_vars) forgetCell(int32_t(d / kCellBytes));
    else if (m_tagArea && a->oprnd1() == m_tagArea) forgetTag(int32_t(d));
}

LirIns* FrameValueTracker::emit0(LirOpcode op) {
    if (op == LIR_unreachable) m_hasState = false;
    else if (op == LIR_label) {
        m_hasState = true;
        m_labelCount++;
        // Other edges may come in with other tags; startLabel gives back those every edge
        // merged agrees on.
        if (m_tags) std::fill(m_tags, m_tags + m_n, nullptr);
    }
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
    if (m_vars && base == m_vars && disp >= 0 && disp % kCellBytes == 0 && disp < kCellBytes * m_n &&
        readsValue(op)) {
        const int32_t i = disp / kCellBytes;
        // Only a value of the form the load reads: a cell read in another form is read.
        if (LirIns* v = m_values[i]; v && v->type() == lirResultType(op)) return v;
        LirIns* v = out->emitLoad(op, base, disp, set, q);
        m_values[i] = v;
        if (op == LIR_ldq && m_notNull.get(size_t(i)) && i != m_restCell) addNotNull(v);
        return v;
    }
    if (m_tagArea && base == m_tagArea && disp >= 0 && disp < m_n && op == LIR_lduc2ui) {
        if (LirIns* t = m_tags[disp]) return t;
        return m_tags[disp] = out->emitLoad(op, base, disp, set, q);
    }
    return out->emitLoad(op, base, disp, set, q);
}

LirIns* FrameValueTracker::emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    int32_t first = 0, last = 0;
    if (m_vars && base == m_vars && cellsAt(disp, storeBytes(op), &first, &last)) {
        if (first == last && disp % kCellBytes == 0 && keepsValue(op)) {
            m_values[first] = value;
            if (op == LIR_stq && isNotNull(value)) m_notNull.set(size_t(first));
            else m_notNull.reset(size_t(first));
        } else {
            // Part of a cell, or more than one: what they held is gone.
            for (int32_t i = first; i <= last; i++) forgetCell(i);
        }
    } else if (m_tagArea && base == m_tagArea && disp >= 0 && disp < m_n) {
        if (keepsTag(op, value)) {
            // The tag holds that kind on every path here already.
            if (LirIns* held = m_tags[disp]; held && held->isop(LIR_immi) && held->immI() == value->immI())
                return nullptr;
            m_tags[disp] = value;
        } else {
            for (int32_t d = disp; d < disp + storeBytes(op); d++) forgetTag(d);
        }
    }
    return out->emitStore(op, value, base, disp, set);
}

LirIns* FrameValueTracker::emitCall(const CallDescriptor* ci, LirIns** args) {
    // Whatever the debugger does at the call may change the frame.
    if (m_debugger && !ci->isPure()) forgetValues();
    // A helper given the address of a cell (or of a whole area) may write it.
    if (m_vars)
        for (int k = 0; k < ci->argArrayLength(); k++) forgetAddress(args[k]);
    return out->emitCall(ci, args);
}

}  // namespace corvex
