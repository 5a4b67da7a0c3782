// What the code writer knows of the frame's cells: a reload of a cell gives the value
// last stored into or loaded from it and emits no load; a store of part of a cell, a
// helper given the cell's address, a join whose edges leave different values in the cell,
// a loop head and a handler's entry each make the next read load the cell again. The
// compiled programs give the interpreter's results.
#include "vm/jit/codegen/FrameValueTracker.h"

#include <gtest/gtest.h>

#include <string>

#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/FrameState.h"
#include "vm/jit/tests/CompilingWorldTest.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

constexpr AccessSet kCellAccess = 1;
constexpr AccessSet kTagAccess = 2;
const CallDescriptor kCellWriter{0x1000, callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "cellWriter"};
const CallDescriptor kPureCall{0x2000, callSignature(kCallQuad, {kCallQuad}, true), kAccessAll, "pureCall"};

// Four cells: locals 0 and 1, a scope entry at 2, the operand stack from 3.
struct TrackedFrame {
    static constexpr int32_t kCells = 4;
    TrackedFrame() {
        tracker = kit.arena.make<FrameValueTracker>(kit.w, &kit.arena, 64);
        vars = kit.w->emitAlloc(8 * kCells);
        tags = kit.w->emitAlloc(kCells);
        tracker->startFrame(vars, tags, kCells, 2, 3);
        frame = FrameState::create(nullptr, kCells, 2, 3);
    }
    ~TrackedFrame() { FrameState::destroy(frame); }
    LirIns* param(int i) { return tracker->emitParam(i, 0); }
    LirIns* stq(int32_t cell, LirIns* v) { return tracker->emitStore(LIR_stq, v, vars, 8 * cell, kCellAccess); }
    LirIns* ldq(int32_t cell) { return tracker->emitLoad(LIR_ldq, vars, 8 * cell, kCellAccess, LoadQualifier::Normal); }
    LirIns* ldi(int32_t cell) { return tracker->emitLoad(LIR_ldi, vars, 8 * cell, kCellAccess, LoadQualifier::Normal); }
    LirIns* call(const CallDescriptor& d, LirIns* arg) {
        auto** a = static_cast<LirIns**>(kit.arena.allocate(sizeof(LirIns*)));
        a[0] = arg;
        return tracker->emitCall(&d, a);
    }
    LirIns* cellAddress(int32_t cell) {
        return tracker->emit2(LIR_addq, vars, tracker->emitImmQuad(uint64_t(8 * cell), false));
    }
    // A label placed after the edges merged into state.
    void place(FrameValueTracker::LabelState& state, bool edgesKnown = true) {
        tracker->emit0(LIR_label);
        tracker->startLabel(state, frame, edgesKnown);
    }

    testing::LirKit kit{0, false};
    FrameValueTracker* tracker = nullptr;
    LirIns* vars = nullptr;
    LirIns* tags = nullptr;
    FrameState* frame = nullptr;
};

// The verifier's frames live in the VM's fixed memory.
class FrameValueTrackerTest : public VMTest {};

TEST_F(FrameValueTrackerTest, AReloadIsTheValueLastStoredOrLoaded) {
    TrackedFrame f;
    LirIns* v = f.param(0);
    f.stq(1, v);
    EXPECT_EQ(f.ldq(1), v);
    LirIns* loaded = f.ldq(0);
    EXPECT_TRUE(loaded->isop(LIR_ldq));
    EXPECT_EQ(f.ldq(0), loaded);
    // Read in another form than the stored value's, the cell is loaded.
    EXPECT_TRUE(f.ldi(1)->isop(LIR_ldi));
    // A byte stored into the middle of the cell: its value is gone.
    f.tracker->emitStore(LIR_sti2c, f.tracker->emitImmInt(1, false), f.vars, 8 + 3, kCellAccess);
    EXPECT_TRUE(f.ldq(1)->isop(LIR_ldq));
}

TEST_F(FrameValueTrackerTest, TagsAreRememberedAsTheByteConstantsStored) {
    TrackedFrame f;
    LirIns* kind = f.tracker->emitImmInt(4, false);
    f.tracker->emitStore(LIR_sti2c, kind, f.tags, 1, kTagAccess);
    EXPECT_EQ(f.tracker->emitLoad(LIR_lduc2ui, f.tags, 1, kTagAccess, LoadQualifier::Normal), kind);
    // A constant the byte cannot hold reads back as something else: the tag is loaded.
    f.tracker->emitStore(LIR_sti2c, f.tracker->emitImmInt(300, false), f.tags, 1, kTagAccess);
    EXPECT_TRUE(f.tracker->emitLoad(LIR_lduc2ui, f.tags, 1, kTagAccess, LoadQualifier::Normal)->isop(LIR_lduc2ui));
}

TEST_F(FrameValueTrackerTest, ATagIsStoredOnlyWhenItChangesAlongStraightCode) {
    TrackedFrame f;
    LirIns* other = f.kit.w->emitAlloc(8);
    // Whether the store of kind into tag i reaches the buffer.
    auto tag = [&](int32_t i, int32_t kind) {
        return f.tracker->emitStore(LIR_sti2c, f.tracker->emitImmInt(kind, false), f.tags, i, kTagAccess) != nullptr;
    };
    EXPECT_TRUE(tag(0, 4));
    EXPECT_FALSE(tag(0, 4));
    EXPECT_TRUE(tag(1, 4));
    EXPECT_TRUE(tag(0, 7));
    EXPECT_TRUE(tag(0, 4));
    // A label can be reached with other tags: each is written again.
    f.tracker->emit0(LIR_label);
    EXPECT_TRUE(tag(0, 4));
    EXPECT_TRUE(tag(1, 4));
    EXPECT_FALSE(tag(1, 4));
    // A store of a value not known at compile time, or of another width, leaves the tag unknown.
    LirIns* v = f.tracker->emitImmInt(4, false);
    LirIns* sum = f.tracker->emit2(LIR_addi, v, v);
    EXPECT_NE(f.tracker->emitStore(LIR_sti2c, sum, f.tags, 1, kTagAccess), nullptr);
    EXPECT_TRUE(tag(1, 4));
    EXPECT_NE(f.tracker->emitStore(LIR_sti2s, v, f.tags, 1, kTagAccess), nullptr);
    EXPECT_TRUE(tag(1, 4));
    // Stores elsewhere, and past the tags, are no tags.
    EXPECT_NE(f.tracker->emitStore(LIR_sti2c, v, other, 0, kTagAccess), nullptr);
    EXPECT_NE(f.tracker->emitStore(LIR_sti2c, v, other, 0, kTagAccess), nullptr);
    EXPECT_NE(f.tracker->emitStore(LIR_sti2c, v, f.tags, TrackedFrame::kCells, kTagAccess), nullptr);
    EXPECT_NE(f.tracker->emitStore(LIR_sti2c, v, f.tags, TrackedFrame::kCells, kTagAccess), nullptr);
    EXPECT_FALSE(tag(0, 4));
}

TEST_F(FrameValueTrackerTest, ATagIsStoredAgainWhereAnotherPathOrAHelperMayHaveChangedIt) {
    TrackedFrame f;
    auto tag = [&](int32_t i, int32_t kind) {
        return f.tracker->emitStore(LIR_sti2c, f.tracker->emitImmInt(kind, false), f.tags, i, kTagAccess) != nullptr;
    };
    // A join whose edges agree on a tag keeps it; one where they differ does not.
    FrameValueTracker::LabelState join;
    EXPECT_TRUE(tag(0, 4));
    EXPECT_TRUE(tag(1, 4));
    f.tracker->mergeIntoLabel(join);
    EXPECT_TRUE(tag(1, 7));
    f.tracker->mergeIntoLabel(join);
    f.place(join);
    EXPECT_FALSE(tag(0, 4));
    EXPECT_TRUE(tag(1, 7));
    // A helper given the tags; with a debugger, any call that is not pure.
    f.call(kCellWriter, f.tags);
    EXPECT_TRUE(tag(0, 4));
    f.tracker->setDebuggerMode(true);
    f.call(kPureCall, f.vars);
    EXPECT_FALSE(tag(0, 4));
    f.call(kCellWriter, f.param(0));
    EXPECT_TRUE(tag(0, 4));
}

TEST_F(FrameValueTrackerTest, AHelperGivenACellsAddressForgetsThatCell) {
    TrackedFrame f;
    LirIns* a = f.param(0);
    LirIns* b = f.param(1);
    f.stq(0, a);
    f.stq(1, b);
    f.tracker->addNotNull(b);
    f.stq(1, b);
    ASSERT_TRUE(f.tracker->cellNotNull(1));
    f.call(kCellWriter, f.cellAddress(1));
    EXPECT_EQ(f.ldq(0), a);
    EXPECT_FALSE(f.tracker->cellNotNull(1));
    EXPECT_TRUE(f.ldq(1)->isop(LIR_ldq));
    // The whole area: every cell.
    f.call(kCellWriter, f.vars);
    EXPECT_TRUE(f.ldq(0)->isop(LIR_ldq));
}

TEST_F(FrameValueTrackerTest, WithADebuggerEveryCallThatIsNotPureForgetsTheValues) {
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger);
        TrackedFrame f;
        f.tracker->setDebuggerMode(debugger);
        LirIns* v = f.param(0);
        f.stq(0, v);
        f.call(kPureCall, v);
        EXPECT_EQ(f.ldq(0), v);
        f.call(kCellWriter, v);
        EXPECT_EQ(f.ldq(0) == v, !debugger);
    }
}

TEST_F(FrameValueTrackerTest, AJoinKeepsTheValuesEveryEdgeLeaves) {
    TrackedFrame f;
    LirIns* same = f.param(0);
    LirIns* a = f.param(1);
    LirIns* b = f.param(2);
    FrameValueTracker::LabelState join;
    f.stq(0, same);
    f.stq(1, a);
    f.tracker->mergeIntoLabel(join);
    f.stq(1, b);
    f.tracker->mergeIntoLabel(join);
    f.place(join);
    EXPECT_EQ(f.tracker->cellValue(0), same);
    EXPECT_EQ(f.ldq(0), same);
    EXPECT_EQ(f.tracker->cellValue(1), nullptr);
    LirIns* reloaded = f.ldq(1);
    EXPECT_TRUE(reloaded->isop(LIR_ldq));
    // A label reached by falling through alone keeps everything.
    FrameValueTracker::LabelState fallThrough;
    f.tracker->mergeIntoLabel(fallThrough);
    f.place(fallThrough);
    EXPECT_EQ(f.ldq(0), same);
    EXPECT_EQ(f.ldq(1), reloaded);
}

TEST_F(FrameValueTrackerTest, ALoopHeadAHandlerAndAnEntryFromOutsideStartWithNoValues) {
    enum class Start { LoopHead, Handler, FromOutside };
    for (const Start s : {Start::LoopHead, Start::Handler, Start::FromOutside}) {
        SCOPED_TRACE(int(s));
        TrackedFrame f;
        LirIns* v = f.param(0);
        f.stq(0, v);
        f.frame->targetOfBackwardsBranch = s == Start::LoopHead;
        f.frame->targetOfExceptionBranch = s == Start::Handler;
        FrameValueTracker::LabelState head;
        f.tracker->mergeIntoLabel(head);
        f.place(head, s != Start::FromOutside);
        EXPECT_EQ(f.tracker->cellValue(0), nullptr);
    }
}

TEST_F(FrameValueTrackerTest, AValueNotNullOnEveryEdgeStaysKnownAfterTheJoin) {
    TrackedFrame f;
    f.frame->scopeDepth = 0;
    LirIns* checked = f.param(0);
    LirIns* unchecked = f.param(1);
    f.tracker->addNotNull(checked);
    FrameValueTracker::LabelState join;
    f.stq(0, checked);
    f.stq(1, unchecked);
    f.tracker->mergeIntoLabel(join);
    f.tracker->addNotNull(unchecked);
    f.tracker->mergeIntoLabel(join);
    f.place(join);
    EXPECT_TRUE(f.tracker->cellNotNull(0));
    EXPECT_TRUE(f.tracker->isNotNull(f.ldq(0)));
    // Checked on one edge only: checked again.
    EXPECT_FALSE(f.tracker->cellNotNull(1));
    EXPECT_FALSE(f.tracker->isNotNull(f.ldq(1)));
}

// The cell of a rest array the entry leaves out holds 0 until a read makes the array, while
// the verifier's frame calls it a non-null Array: after a join neither its value (the 0,
// which other cells may share) nor a load of it counts as not null.
TEST_F(FrameValueTrackerTest, TheCellOfARestArrayLeftOutIsNeverTakenAsNotNull) {
    TrackedFrame f;
    f.tracker->setRestCell(1);
    f.frame->scopeDepth = 0;
    f.frame->value(1).notNull = true;
    LirIns* zero = f.tracker->emitImmQuad(0, false);
    f.stq(1, zero);
    FrameValueTracker::LabelState join;
    f.tracker->mergeIntoLabel(join);
    f.place(join);
    EXPECT_EQ(f.tracker->cellValue(1), zero);
    EXPECT_FALSE(f.tracker->isNotNull(zero));
    // At a loop head the cell is loaded again; the load is no more known than the 0.
    f.frame->targetOfBackwardsBranch = true;
    FrameValueTracker::LabelState head;
    f.tracker->mergeIntoLabel(head);
    f.place(head);
    EXPECT_FALSE(f.tracker->isNotNull(f.ldq(1)));
    // Any other cell the frame calls not null keeps what it holds known.
    f.frame->value(0).notNull = true;
    FrameValueTracker::LabelState next;
    f.tracker->mergeIntoLabel(next);
    f.place(next);
    EXPECT_TRUE(f.tracker->isNotNull(f.ldq(0)));
}

// Local 3 is stored ahead of a branch; the read after the join loads it only where an
// edge into the join stored another value.
const char* const kCellMethods = R"(
method @keptOnBothEdges (a:int, x:Boolean) : int {
    getlocal1
    pushbyte 3
    add_i
    setlocal3
    getlocal2
    iffalse join
    pushbyte 1
    pop
join:
    getlocal3
    getlocal3
    add_i
    returnvalue
}
method @storedAgainOnOneEdge (a:int, x:Boolean) : int {
    getlocal1
    pushbyte 3
    add_i
    setlocal3
    getlocal2
    iffalse join
    pushbyte 7
    setlocal3
join:
    getlocal3
    getlocal3
    add_i
    returnvalue
}
)";

class CellValuesTest : public testing::ListingWorldTest {};

TEST_F(CellValuesTest, AReadAfterAJoinLoadsTheCellOnlyWhereTheEdgesDisagree) {
    struct Case {
        const char* method;
        int index;
        const char* flag;
        const char* expected;
        size_t loads;
    };
    const Case cases[] = {
        {"keptOnBothEdges", 0, "pushtrue", "16", 0},
        {"keptOnBothEdges", 0, "pushfalse", "16", 0},
        {"storedAgainOnOneEdge", 1, "pushtrue", "14", 1},
        {"storedAgainOnOneEdge", 1, "pushfalse", "16", 1},
    };
    for (const Case& c : cases) {
        const std::string body = std::string("newfunction @") + c.method + "\npushnull\npushbyte 5\n" + c.flag +
                                 "\ncall 2";
        SCOPED_TRACE(std::string(c.method) + " " + c.flag);
        const std::string reference = outcome(kCellMethods, body.c_str(), false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(outcome(kCellMethods, body.c_str(), true), reference);
        const std::string lir = lirOf(c.index);
        ASSERT_NE(lir, "") << "not compiled:\n" << listing.text();
        // Local 3 is the cell 24 bytes into the frame's cells, the area after the record.
        EXPECT_EQ(testing::occurrences(lir, "ldi.v allocp2[24]"), c.loads) << lir;
    }
}

}  // namespace
}  // namespace corvex
