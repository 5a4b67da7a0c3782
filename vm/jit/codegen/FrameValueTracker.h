// A stage at the head of the code writer's chain that remembers what the frame's cells
// hold while the method is written front to back: the value last stored into (or loaded
// from) each cell and each cell's kind tag, so that a reload gives that value and emits
// nothing and a tag store of the kind the tag holds is left out, and which values are
// not null, so that the writer can leave out the null checks of values checked before (or
// made not null: the receiver, new objects). A store
// or a helper given a cell's address changes what is known of the cell; a load of a cell
// known not null makes the loaded value known not null.
// Facts hold along straight-line code; at a label they are those of every edge into it,
// and at a loop head or a handler's entry only what the verifier's frame says.
#pragma once

#include <cstdint>

#include "vm/jit/Arena.h"
#include "vm/jit/codegen/PrologueWriter.h"
#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

class FrameState;

class FrameValueTracker : public LirForwardingWriter {
public:
    // What the edges into a label written so far agree on (nothing before the first).
    struct LabelState {
        LirIns** values = nullptr;
        LirIns** tags = nullptr;
        BitSet* notNull = nullptr;
    };

    // bucketHint: the method's bytecode length (the set's bucket count, up to a limit).
    FrameValueTracker(LirWriter* out, Arena* arena, int32_t bucketHint);

    // The frame: n cells at vars (8 bytes each) and their kind tags at tags (a byte each,
    // null while the frame has none), scope entries from scopeBase, the operand stack from
    // stackBase.
    void startFrame(LirIns* vars, LirIns* tags, int32_t n, int32_t scopeBase, int32_t stackBase);

    // The cell of a rest or arguments array that the entry leaves out: it holds 0 until a
    // read makes the array, whatever the verifier's frame says of it, so neither its value
    // nor a load of it is ever taken as not null.
    void setRestCell(int32_t i) { m_restCell = i; }

    bool isNotNull(LirIns* v) const;
    void addNotNull(LirIns* v);
    // Whether cell i holds a value known not to be null.
    bool cellNotNull(int32_t i) const { return i >= 0 && i < m_n && m_notNull.get(size_t(i)); }
    // The value cell i holds here, if known.
    LirIns* cellValue(int32_t i) const { return i >= 0 && i < m_n ? m_values[i] : nullptr; }
    // Nothing is known of the cell's value any more (it differs between the paths that
    // joined here).
    void forgetCell(int32_t i);
    // The path being written starts from the cell holding v, whatever the other path stored.
    void restoreCell(int32_t i, LirIns* v);
    // The cells are read again, their facts kept.
    void forgetValues();
    // With a debugger attached every call that is not pure may change any cell.
    void setDebuggerMode(bool on) { m_debugger = on; }
    // Whether the code at this point can be reached by falling through.
    bool hasState() const { return m_hasState; }
    // How many labels have passed: a value made since the count was taken is on every path here.
    uint32_t labelCount() const { return m_labelCount; }

    // One edge into a label: what is known at this point joins the label's state.
    void mergeIntoLabel(LabelState& label);
    // At the label itself, after its instruction (the writer places it, so that the stages
    // above this one see it): what holds on every edge, unless edgesKnown is false or the
    // label is a loop head or a handler's entry, where only the verifier's frame holds.
    void startLabel(const LabelState& label, const FrameState* frame, bool edgesKnown);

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
    void clearNotNullSet();
    // The cells [first, last] that an access of bytes at displacement d of the cell area
    // covers, or false when it covers none.
    bool cellsAt(int32_t d, int32_t bytes, int32_t* first, int32_t* last) const;
    void forgetTag(int32_t d);
    // What a helper given address a may write.
    void forgetAddress(LirIns* a);

    Arena* m_arena;
    Node** m_buckets;
    size_t m_bucketCount;
    size_t m_entries = 0;
    // Per cell: the instruction last stored into or loaded from it, and from its tag.
    LirIns** m_values = nullptr;
    LirIns** m_tags = nullptr;
    BitSet m_notNull;
    LirIns* m_vars = nullptr;
    LirIns* m_tagArea = nullptr;
    int32_t m_n = 0;
    int32_t m_scopeBase = 0;
    int32_t m_stackBase = 0;
    int32_t m_restCell = -1;
    bool m_hasState = true;
    bool m_debugger = false;
    uint32_t m_labelCount = 0;
};

}  // namespace corvex
