// A stage at the head of the code writer's chain that knows which values are not null, so
// that the writer can leave out the null checks of values checked before (or made not
// null: the receiver, new objects). Facts are of LIR values, and of the frame's cells by
// the value last stored into them: a store, or a helper given a cell's address, changes a
// cell's fact; a load of a cell known not null makes the loaded value known not null.
// Facts hold along straight-line code; at a label they are those of every edge into it.
#pragma once

#include <cstdint>

#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class FrameState;

class FrameValueTracker : public LirWriter {
public:
    // bucketHint: the method's bytecode length (the set's bucket count, up to a limit).
    FrameValueTracker(LirWriter* out, Arena* arena, int32_t bucketHint);

    // The frame: n cells at vars (8 bytes each), scope entries from scopeBase, the operand
    // stack from stackBase.
    void startFrame(LirIns* vars, int32_t n, int32_t scopeBase, int32_t stackBase);

    bool isNotNull(LirIns* v) const;
    void addNotNull(LirIns* v);
    // Whether cell i holds a value known not to be null.
    bool cellNotNull(int32_t i) const { return i >= 0 && i < m_n && m_notNull.get(size_t(i)); }
    // The cell's value is no longer known (it differs between the paths that joined).
    void forgetCell(int32_t i) { m_notNull.reset(size_t(i)); }
    // Whether the code at this point can be reached by falling through.
    bool hasState() const { return m_hasState; }

    // One edge into a label: the facts of this point join the label's (saved, made on
    // the first edge). values[i]: the value cell i holds here, if known.
    void mergeIntoLabel(BitSet*& saved, LirIns* const* values);
    // At the label itself, after its instruction: what holds on every edge (saved), or,
    // at a loop head or a handler's entry, only what the verifier's frame says.
    void startLabel(const BitSet* saved, const FrameState* frame);

    LirIns* emit0(LirOpcode op) override;
    LirIns* emit1(LirOpcode op, LirIns* a) override;
    LirIns* emitBranch(LirOpcode op, LirIns* cond, LirIns* target) override;
    LirIns* emitJumpTable(LirIns* index, uint32_t count) override;
    LirIns* emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) override;
    LirIns* emitStore(LirOpcode op, LirIns* value, LirIns* base, int32_t disp, AccessSet set) override;
    LirIns* emitCall(const CallDescriptor* ci, LirIns** args) override;

    static constexpr int32_t kMaxBuckets = 16700;

private:
    struct Node {
        LirIns* ins;
        Node* next;
    };
    size_t bucketOf(const LirIns* v) const;
    void clearValues();
    // Cell i for an access at displacement d of the cell area, or -1.
    int32_t cellAt(LirIns* base, int32_t d) const;

    Arena* m_arena;
    Node** m_buckets;
    size_t m_bucketCount;
    size_t m_entries = 0;
    BitSet m_notNull;
    LirIns* m_vars = nullptr;
    int32_t m_n = 0;
    int32_t m_scopeBase = 0;
    int32_t m_stackBase = 0;
    bool m_hasState = true;
};

}  // namespace corvex
