// Dead stores into the frame cells: what is removed, and every kind of reader that keeps
// a store: a later load, a helper given a cell's address, a path through a branch or
// round a loop, and the code that runs again after a throw.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/JitLog.h"
#include "vm/jit/codegen/DeadFrameStores.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using jit::CellRange;
using jit::DeadStoreResult;
using jit::FrameStores;
using testing::LirKit;

constexpr AccessSet kVars = 1;

const CallDescriptor kReader{0x1000, callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "reader"};
const CallDescriptor kPure{0x2000, callSignature(kCallQuad, {kCallQuad}, true), kAccessAll, "pureOne"};
// (scopes, depth): reads depth cells from scopes, as the scope lookups do.
const CallDescriptor kScopes{0x3000, callSignature(kCallQuad, {kCallInt32, kCallQuad}, false), kAccessAll,
                             "scopes"};

struct Frame {
    explicit Frame(int32_t cells) : cellCount(cells) { vars = kit.w->emitAlloc(8 * cells); }
    LirWriter* w() { return kit.w; }
    LirIns* imm(int32_t v) { return w()->emitImmInt(v, false); }
    LirIns* immq(uint64_t v) { return w()->emitImmQuad(v, false); }
    LirIns* stq(int32_t cell, LirIns* v) { return w()->emitStore(LIR_stq, v, vars, 8 * cell, kVars); }
    LirIns* sti(int32_t cell, LirIns* v) { return w()->emitStore(LIR_sti, v, vars, 8 * cell, kVars); }
    LirIns* ldq(int32_t cell) { return w()->emitLoad(LIR_ldq, vars, 8 * cell, kVars, LoadQualifier::Normal); }
    LirIns* ldi(int32_t cell) { return w()->emitLoad(LIR_ldi, vars, 8 * cell, kVars, LoadQualifier::Normal); }
    LirIns* address(int32_t cell) { return w()->emit2(LIR_addq, vars, immq(uint64_t(8 * cell))); }
    LirIns* call(const CallDescriptor& d, std::initializer_list<LirIns*> args) {
        auto** a = static_cast<LirIns**>(kit.arena.allocate(sizeof(LirIns*) * args.size()));
        size_t i = args.size();
        for (LirIns* x : args) a[--i] = x;
        return w()->emitCall(&d, a);
    }
    LirIns* param() { return w()->emitParam(0, 0); }
    DeadStoreResult run(LirIns* last, LirIns* catchEntry = nullptr, int32_t siteCell = -1,
                        jit::CallCellRange rule = nullptr) {
        FrameStores f;
        f.last = last;
        f.cellsBase = vars;
        f.cellCount = cellCount;
        f.catchEntry = catchEntry;
        f.siteCell = siteCell;
        f.rangeOf = rule;
        f.log = &log;
        f.printer = kit.printer;
        return jit::eliminateDeadFrameStores(f);
    }
    static bool removed(const LirIns* store) { return store->isop(LIR_skip); }

    LirKit kit{0, false};
    int32_t cellCount;
    LirIns* vars;
    StringJitLog log;
};

TEST(DeadFrameStoresTest, AStoreNoLoadReadsIsRemovedAndAReadOneKept) {
    Frame f(4);
    LirIns* x = f.param();
    LirIns* unread = f.stq(0, x);
    LirIns* read = f.stq(1, x);
    LirIns* overwritten = f.stq(2, x);
    LirIns* again = f.stq(2, f.immq(7));
    LirIns* sum = f.w()->emit2(LIR_addq, f.ldq(1), f.ldq(2));
    LirIns* last = f.w()->emit1(LIR_retq, sum);
    const DeadStoreResult r = f.run(last);
    EXPECT_TRUE(Frame::removed(unread));
    EXPECT_FALSE(Frame::removed(read));
    EXPECT_TRUE(Frame::removed(overwritten));
    EXPECT_FALSE(Frame::removed(again));
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.iterations, 0);  // no edge goes back: one walk decides
    // With no analysis made, there are no walks of it to tell of.
    EXPECT_EQ(f.log.text().find("LA iterations"), std::string::npos) << f.log.text();
    // Listed as removed, and gone from what the back end reads.
    EXPECT_NE(f.log.text().find("- stq"), std::string::npos) << f.log.text();
    EXPECT_EQ(f.kit.listing(last).find("skip"), std::string::npos);
}

TEST(DeadFrameStoresTest, A32BitStoreDefinesOnlyTheLowHalfOfItsCell) {
    Frame f(2);
    LirIns* x = f.param();
    LirIns* whole = f.stq(0, x);
    LirIns* low = f.sti(0, f.imm(1));
    LirIns* lowUnread = f.sti(1, f.imm(2));
    LirIns* lowAgain = f.sti(1, f.imm(3));
    LirIns* sum = f.w()->emit2(LIR_addq, f.ldq(0), f.w()->emit1(LIR_i2q, f.ldi(1)));
    f.run(f.w()->emit1(LIR_retq, sum));
    // The 8-byte read takes its upper half from the first store.
    EXPECT_FALSE(Frame::removed(whole));
    EXPECT_FALSE(Frame::removed(low));
    EXPECT_TRUE(Frame::removed(lowUnread));
    EXPECT_FALSE(Frame::removed(lowAgain));
}

TEST(DeadFrameStoresTest, AHelperGivenACellAddressReadsFromThereToTheEnd) {
    Frame f(5);
    LirIns* x = f.param();
    LirIns* below = f.stq(0, x);
    LirIns* at = f.stq(2, x);
    LirIns* above = f.stq(4, x);
    LirIns* r = f.call(kReader, {f.address(2)});
    LirIns* after = f.stq(3, x);  // written after the call, read by nothing
    f.run(f.w()->emit1(LIR_retq, r));
    EXPECT_TRUE(Frame::removed(below));
    EXPECT_FALSE(Frame::removed(at));
    EXPECT_FALSE(Frame::removed(above));
    EXPECT_TRUE(Frame::removed(after));
}

// The range rule for scope lookups: the depth argument bounds the cells read.
bool scopeRange(const LirIns* call, const LirIns* base, CellRange* range) {
    if (call->callInfo() != &kScopes) return false;
    const LirIns* at = call->callArg(0);
    const LirIns* depth = call->callArg(1);
    if (!at->isop(LIR_addq) || at->oprnd1() != base || !depth->isop(LIR_immi)) return false;
    range->first = int32_t(at->oprnd2()->immQ() / 8);
    range->end = range->first + depth->immI();
    return true;
}

TEST(DeadFrameStoresTest, ARangeRuleNarrowsWhatAHelperReads) {
    Frame f(6);
    LirIns* x = f.param();
    LirIns* scope0 = f.stq(1, x);
    LirIns* scope1 = f.stq(2, x);
    LirIns* stack = f.stq(4, x);
    LirIns* r = f.call(kScopes, {f.address(1), f.imm(2)});
    f.run(f.w()->emit1(LIR_retq, r), nullptr, -1, &scopeRange);
    EXPECT_FALSE(Frame::removed(scope0));
    EXPECT_FALSE(Frame::removed(scope1));
    EXPECT_TRUE(Frame::removed(stack));
}

TEST(DeadFrameStoresTest, StoresReadOnOnePathOfABranchStay) {
    // if (x != 0) return cell0; return 5   -- cell1 is read on no path.
    Frame f(2);
    LirIns* x = f.param();
    LirIns* readOnOnePath = f.stq(0, x);
    LirIns* readNowhere = f.stq(1, x);
    LirIns* branch = f.w()->emitBranch(LIR_jt, f.w()->emit2(LIR_eqq, x, f.immq(0)), nullptr);
    f.w()->emit1(LIR_retq, f.ldq(0));
    LirIns* other = f.w()->emit0(LIR_label);
    branch->setBranchTarget(other);
    LirIns* deadOnThisPath = f.stq(0, x);
    f.run(f.w()->emit1(LIR_retq, f.immq(5)));
    EXPECT_FALSE(Frame::removed(readOnOnePath));
    EXPECT_TRUE(Frame::removed(readNowhere));
    EXPECT_TRUE(Frame::removed(deadOnThisPath));
}

TEST(DeadFrameStoresTest, SwitchTargetsAndOverflowBranchesAreEdges) {
    // switch (i) { case 0: return cell0; case 1: return cell1 }, with an add that leaves
    // for a label reading cell2 when it overflows.
    Frame f(3);
    LirIns* i = f.w()->emit1(LIR_q2i, f.param());
    LirIns* s0 = f.stq(0, f.immq(10));
    LirIns* s1 = f.stq(1, f.immq(11));
    LirIns* s2 = f.stq(2, f.immq(12));
    LirIns* ovf = f.w()->emitOverflowBranch(LIR_addjovi, i, f.imm(1), nullptr);
    LirIns* table = f.w()->emitJumpTable(i, 2);
    LirIns* case0 = f.w()->emit0(LIR_label);
    f.w()->emit1(LIR_retq, f.ldq(0));
    LirIns* case1 = f.w()->emit0(LIR_label);
    f.w()->emit1(LIR_retq, f.ldq(1));
    LirIns* overflowed = f.w()->emit0(LIR_label);
    table->jumpTargets()[0] = case0;
    table->jumpTargets()[1] = case1;
    ovf->setBranchTarget(overflowed);
    f.run(f.w()->emit1(LIR_retq, f.ldq(2)));
    EXPECT_FALSE(Frame::removed(s0));
    EXPECT_FALSE(Frame::removed(s1));
    EXPECT_FALSE(Frame::removed(s2));
}

TEST(DeadFrameStoresTest, AStoreReadOnlyAfterTheLoopGoesBackStays) {
    // cell0 = n; top: t = cell0; cell0 = t - 1; cell1 = t; if (t > 0) goto top; return cell0
    Frame f(2);
    LirIns* n = f.w()->emit1(LIR_q2i, f.param());
    LirIns* before = f.sti(0, n);
    LirIns* top = f.w()->emit0(LIR_label);
    LirIns* t = f.ldi(0);
    LirIns* inLoop = f.sti(0, f.w()->emit2(LIR_subi, t, f.imm(1)));
    LirIns* neverRead = f.sti(1, t);
    f.w()->emitBranch(LIR_jt, f.w()->emit2(LIR_gti, t, f.imm(0)), top);
    const DeadStoreResult r = f.run(f.w()->emit1(LIR_reti, f.ldi(0)));
    EXPECT_FALSE(Frame::removed(before));
    EXPECT_FALSE(Frame::removed(inLoop));
    EXPECT_TRUE(Frame::removed(neverRead));
    EXPECT_GE(r.iterations, 2);
    EXPECT_NE(f.log.text().find("killing dead stores after"), std::string::npos);
}

TEST(DeadFrameStoresTest, CodeEnteredAgainAfterAThrowKeepsWhatItsHandlersRead) {
    // entry: label (the catch entry) reads cell0 on its way to a handler; the body stores
    // cell0 and cell1, calls a helper that may throw, then returns.
    for (bool pure : {false, true}) {
        Frame f(3);
        LirIns* x = f.param();
        LirIns* fresh = f.w()->emitBranch(LIR_jt, f.w()->emit2(LIR_eqq, x, f.immq(0)), nullptr);
        LirIns* entry = f.w()->emit0(LIR_label);
        LirIns* handler = f.w()->emitBranch(LIR_j, nullptr, nullptr);
        LirIns* body = f.w()->emit0(LIR_label);
        fresh->setBranchTarget(body);
        LirIns* readByHandler = f.stq(0, x);
        LirIns* readByNobody = f.stq(1, x);
        LirIns* site = f.sti(2, f.imm(12));
        LirIns* r = f.call(pure ? kPure : kReader, {x});
        f.w()->emit1(LIR_retq, r);
        LirIns* handlerLabel = f.w()->emit0(LIR_label);
        handler->setBranchTarget(handlerLabel);
        const DeadStoreResult result = f.run(f.w()->emit1(LIR_retq, f.ldq(0)), entry, 2);
        // A pure call cannot throw: nothing reaches the handler from the body.
        EXPECT_EQ(Frame::removed(readByHandler), pure) << pure;
        EXPECT_TRUE(Frame::removed(readByNobody)) << pure;
        EXPECT_EQ(Frame::removed(site), pure) << pure;
        EXPECT_GE(result.iterations, 1);
    }
}

TEST(DeadFrameStoresTest, ACallThatMayThrowOutOfTheFrameReadsNothing) {
    Frame f(1);
    LirIns* x = f.param();
    LirIns* s = f.stq(0, x);
    LirIns* r = f.call(kReader, {x});
    f.run(f.w()->emit1(LIR_retq, r));
    EXPECT_TRUE(Frame::removed(s));
}

TEST(DeadFrameStoresTest, ABaseUsedAnyOtherWayKeepsEveryStore) {
    const auto escapes = {0, 1, 2};
    for (int how : escapes) {
        Frame f(2);
        LirIns* x = f.param();
        LirIns* s = f.stq(1, x);
        LirIns* out = f.w()->emitAlloc(8);
        if (how == 0) f.w()->emitStore(LIR_stq, f.vars, out, 0, 4);  // the base stored away
        if (how == 1) f.w()->emitStore(LIR_stq, f.address(1), out, 0, 4);
        if (how == 2) f.w()->emit2(LIR_addq, f.vars, x);  // offset not known
        LirIns* r = f.call(kReader, {out});
        const DeadStoreResult result = f.run(f.w()->emit1(LIR_retq, r));
        EXPECT_TRUE(result.escaped) << how;
        EXPECT_FALSE(Frame::removed(s)) << how;
    }
}

// Once the dead stores are gone, an area nothing reads, writes or passes any more takes no
// room: the liveq that kept it to the end goes too (the last instruction stays whatever it
// keeps). An area still used keeps its liveq: the cells when a store into them stayed.
TEST(DeadFrameStoresTest, AreasLeftUnusedLoseTheirKeepAlive) {
    for (const bool cellRead : {false, true}) {
        SCOPED_TRACE(cellRead);
        Frame f(2);
        LirIns* x = f.param();
        LirIns* s = f.stq(0, x);
        LirIns* used = f.w()->emitAlloc(16);
        f.w()->emitStore(LIR_stq, x, used, 0, 4);
        LirIns* v = f.w()->emitLoad(LIR_ldq, used, 0, 4, LoadQualifier::Normal);
        if (cellRead) v = f.w()->emit2(LIR_addq, v, f.ldq(0));
        LirIns* unused = f.w()->emitAlloc(8);
        LirIns* lastArea = f.w()->emitAlloc(8);
        f.w()->emit1(LIR_retq, v);
        LirIns* keepCells = f.w()->emit1(LIR_liveq, f.vars);
        LirIns* keepUsed = f.w()->emit1(LIR_liveq, used);
        LirIns* keepUnused = f.w()->emit1(LIR_liveq, unused);
        LirIns* last = f.w()->emit1(LIR_liveq, lastArea);
        f.run(last);
        EXPECT_EQ(Frame::removed(s), !cellRead);
        EXPECT_EQ(jit::dropUnusedAreas(last), cellRead ? 1 : 2);
        EXPECT_EQ(Frame::removed(keepCells), !cellRead);
        EXPECT_FALSE(Frame::removed(keepUsed));
        EXPECT_TRUE(Frame::removed(keepUnused));
        EXPECT_FALSE(Frame::removed(last));
    }
}

}  // namespace
}  // namespace corvex
