// The justification accumulator: natural widths, stretch and shrink by priority, the widest and
// narrowest reachable widths, the unlimited class, and each glyph's width under a solution.
#include <gtest/gtest.h>

#include "modules/text/layout/JustificationAccumulator.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

using JA = JustificationAccumulator;

constexpr JustificationRule kWordSpace = {0, 1536, 2048, 3072, 0, 0};     // 0.75 to 1.5, unlimited 0
constexpr JustificationRule kLetter1 = {1, 2048, 2048, 2560, 1, -1};      // may grow by 1/4 at priority 1
constexpr JustificationRule kRigid = {1, 2048, 2048, 2048, 1, -1};
constexpr JustificationRule kStretch0 = {0, 1024, 2048, 4096, 0, -1};     // halves or doubles at priority 0

struct Acc {
    TestAllocator allocator;
    EngineStatus status = 0;
    JA* a;
    Acc() { a = JA::Create(allocator.get(), &status); }
    ~Acc() {
        JA::Destroy(a);
        EXPECT_EQ(allocator.live, 0);
    }
};

TEST(JustificationAccumulator, ATargetAtTheNaturalWidthLeavesEveryGlyphAtItsOptimum) {
    Acc x;
    JA::AddGlyph(x.a, kWordSpace, 1000);
    JA::AddFixed(x.a, 5000);
    JA::AddGlyph(x.a, kRigid, 700);
    EXPECT_EQ(JA::GetTotal(x.a), 6700);
    JustificationSolution sol;
    EXPECT_EQ(JA::Solve(x.a, 6700, &sol, false), 6700);
    EXPECT_EQ(sol.t, 0);
    EXPECT_EQ(JA::GlyphWidth(sol, &kWordSpace, 1000, false), 1000);
    EXPECT_EQ(JA::GlyphWidth(sol, &kRigid, 700, false), 700);
    EXPECT_EQ(JA::GlyphWidth(sol, nullptr, 700, false), 0);
}

TEST(JustificationAccumulator, ARigidGlyphChangesOnlyTheNaturalTotal) {
    Acc x;
    JA::AddGlyph(x.a, kRigid, 900);
    EXPECT_EQ(JA::GetTotal(x.a), 900);
    EXPECT_EQ(x.a->stretch, nullptr);
    EXPECT_EQ(x.a->shrink, nullptr);
    EXPECT_EQ(JA::GetUnlimitedPriority(x.a), kNoPriority);
    EXPECT_EQ(JA::Solve(x.a, 2000, nullptr, false), 900);  // nothing stretches
    EXPECT_EQ(JA::Solve(x.a, 100, nullptr, false), 900);   // nor shrinks
}

TEST(JustificationAccumulator, LowerPrioritiesStretchFirst) {
    Acc x;
    JA::AddGlyph(x.a, kStretch0, 1000);  // up to +1000 at priority 0
    JA::AddGlyph(x.a, kLetter1, 4000);   // up to +1000 at priority 1
    ASSERT_EQ(JA::GetTotal(x.a), 5000);
    struct Case {
        int32_t target, t, first, second;
    } cases[] = {
        {5500, 1024, 1500, 4000},  // half of priority 0 used, priority 1 untouched
        {6000, 2048, 2000, 4000},  // all of priority 0
        {6500, 3072, 2000, 4500},  // then half of priority 1
        {7000, 4096, 2000, 5000},  // everything
    };
    for (const Case& c : cases) {
        JustificationSolution sol;
        EXPECT_EQ(JA::Solve(x.a, c.target, &sol, false), c.target) << c.target;
        EXPECT_EQ(sol.t, c.t) << c.target;
        EXPECT_EQ(JA::GlyphWidth(sol, &kStretch0, 1000, false), c.first) << c.target;
        EXPECT_EQ(JA::GlyphWidth(sol, &kLetter1, 4000, false), c.second) << c.target;
        EXPECT_EQ(JA::GlyphWidth(sol, &kLetter1, 4000, true), 4000) << "natural widths ignore the solution";
    }
    // Past all stretch without an unlimited class: the widest reachable width.
    EXPECT_EQ(JA::Solve(x.a, 9000, nullptr, false), 7000);
    EXPECT_TRUE(JA::Fits(x.a, 9000));
}

TEST(JustificationAccumulator, TheUnlimitedClassTakesWhatTheStretchCannot) {
    Acc x;
    JA::AddGlyph(x.a, kWordSpace, 600);
    JA::AddGlyph(x.a, kRigid, 3000);
    JA::AddGlyph(x.a, kWordSpace, 400);
    EXPECT_EQ(JA::GetUnlimitedPriority(x.a), 0);
    EXPECT_EQ(x.a->unlimitedWidth, 1000);
    JustificationSolution sol;
    // The spaces reach 1.5 x 1000 = +500; 1500 more goes to the class by width.
    EXPECT_EQ(JA::Solve(x.a, 6000, &sol, false), 6000);
    EXPECT_EQ(sol.unlimitedPriority, 0);
    EXPECT_EQ(sol.extraAmount, 1500);
    EXPECT_EQ(sol.extraWeight, 3072);  // 1.5 of the class width, in 2048ths
    EXPECT_EQ(JA::GlyphWidth(sol, &kWordSpace, 600, false), 900 + 900);
    EXPECT_EQ(JA::GlyphWidth(sol, &kWordSpace, 400, false), 600 + 600);
    EXPECT_EQ(JA::GlyphWidth(sol, &kRigid, 3000, false), 3000);
    int32_t priority = 0, amount = 0;
    JA::Measure(x.a, 6000, &priority, &amount);
    EXPECT_EQ(priority, 1);
    EXPECT_EQ(amount, 3072);
}

TEST(JustificationAccumulator, ALowerUnlimitedPriorityStartsTheClassAgain) {
    Acc x;
    JA::AddGlyph(x.a, JustificationRule{2, 2048, 2048, 2048, 2, 3}, 500);
    JA::AddGlyph(x.a, JustificationRule{2, 2048, 2048, 2048, 2, 5}, 700);  // higher: not in the class
    EXPECT_EQ(JA::GetUnlimitedPriority(x.a), 3);
    EXPECT_EQ(x.a->unlimitedWidth, 500);
    JA::AddGlyph(x.a, JustificationRule{2, 2048, 2048, 2048, 2, 1}, 80);
    EXPECT_EQ(JA::GetUnlimitedPriority(x.a), 1);
    EXPECT_EQ(x.a->unlimitedWidth, 80);
    JustificationSolution sol;
    EXPECT_EQ(JA::Solve(x.a, 1360, &sol, false), 1360);
    const JustificationRule inClass{2, 2048, 2048, 2048, 2, 1}, outside{2, 2048, 2048, 2048, 2, 3};
    EXPECT_EQ(JA::GlyphWidth(sol, &inClass, 80, false), 160);
    EXPECT_EQ(JA::GlyphWidth(sol, &outside, 500, false), 500);
}

TEST(JustificationAccumulator, AnUnlimitedClassOfNoWidthStretchesNothing) {
    Acc x;
    JA::AddGlyph(x.a, kWordSpace, 0);  // a space of no width still names the class
    JA::AddFixed(x.a, 1000);
    EXPECT_EQ(JA::GetUnlimitedPriority(x.a), 0);
    JustificationSolution sol;
    EXPECT_EQ(JA::Solve(x.a, 3000, &sol, false), 1000);  // the widest reachable, not a division by zero
    EXPECT_EQ(sol.unlimitedPriority, kNoPriority);
    EXPECT_EQ(JA::GlyphWidth(sol, &kWordSpace, 0, false), 0);
}

TEST(JustificationAccumulator, ShrinkingStopsAtTheNarrowestReachableWidth) {
    Acc x;
    JA::AddGlyph(x.a, kWordSpace, 1000);   // down to 750
    JA::AddGlyph(x.a, kStretch0, 2000);    // down to 1000
    ASSERT_EQ(JA::GetTotal(x.a), 3000);
    JustificationSolution sol;
    EXPECT_EQ(JA::Solve(x.a, 2375, &sol, false), 2375);  // half of the 1250 the priority-0 level gives
    EXPECT_EQ(sol.t, -1024);
    EXPECT_EQ(JA::GlyphWidth(sol, &kWordSpace, 1000, false), 875);
    EXPECT_EQ(JA::GlyphWidth(sol, &kStretch0, 2000, false), 1500);
    EXPECT_TRUE(JA::Fits(x.a, 2375));
    EXPECT_EQ(JA::Solve(x.a, 1000, &sol, false), 1750);
    EXPECT_FALSE(JA::Fits(x.a, 1000));
    int32_t priority = 0, amount = 0;
    JA::Measure(x.a, 2375, &priority, &amount);
    EXPECT_EQ(priority, 0);
    EXPECT_EQ(amount, 1024);
    JA::Measure(x.a, 1000, &priority, &amount);
    EXPECT_EQ(priority, kNoPriority);
    EXPECT_EQ(amount, kNoPriority);  // too wide: the largest amount
    JA::Measure(x.a, 1000000, &priority, &amount);
    EXPECT_EQ(priority, 1);  // reached through the word spaces' unlimited class
}

TEST(JustificationAccumulator, OddLevelsCanBePassedOver) {
    Acc x;
    JA::AddGlyph(x.a, kLetter1, 4000);  // stretch at priority 1 only: the axis holds a gap at 0
    JA::AddGlyph(x.a, JustificationRule{2, 2048, 2048, 3072, 2, -1}, 1000);
    ASSERT_NE(x.a->stretch, nullptr);
    EXPECT_EQ(x.a->stretch->amount, 0);  // the gap up to priority 1
    JustificationSolution sol;
    EXPECT_EQ(JA::Solve(x.a, 5500, &sol, false), 5500);
    EXPECT_EQ(sol.t, 2048 + 2048 * 500 / 1000);
    EXPECT_EQ(JA::Solve(x.a, 5500, &sol, true), 5500);  // level 1 skipped: only priority 2 stretches
    EXPECT_EQ(sol.t, 4096 + 2048);
    EXPECT_EQ(JA::Solve(x.a, 7000, &sol, true), 5500);
}

TEST(JustificationAccumulator, GlyphsOfAPassedOverLevelKeepTheirOptimum) {
    // The glyph widths add up to the width the solve reached, stretching or shrinking: a level
    // that gave nothing leaves its glyphs as they were instead of at their limit.
    const JustificationRule odd = {1, 1024, 2048, 3072, 1, -1}, even = {2, 1024, 2048, 3072, 2, -1};
    for (int32_t target : {3800, 2400}) {  // from 3000: the even level alone gives 1000 either way
        SCOPED_TRACE(target);
        Acc x;
        JA::AddGlyph(x.a, odd, 1000);
        JA::AddGlyph(x.a, even, 2000);
        JustificationSolution sol;
        const int32_t reached = JA::Solve(x.a, target, &sol, true);
        EXPECT_EQ(reached, target);
        EXPECT_EQ(JA::GlyphWidth(sol, &odd, 1000, false), 1000);
        EXPECT_EQ(JA::GlyphWidth(sol, &odd, 1000, false) + JA::GlyphWidth(sol, &even, 2000, false), reached);
        // Without passing over, both levels give in turn.
        EXPECT_EQ(JA::Solve(x.a, target, &sol, false), target);
        EXPECT_NEAR(JA::GlyphWidth(sol, &odd, 1000, false) + JA::GlyphWidth(sol, &even, 2000, false), target, 1);
    }
}

TEST(JustificationAccumulator, OverlappingInsertionsSplitAndShareTheirAmounts) {
    Acc x;
    JA::AddGlyph(x.a, JustificationRule{0, 2048, 2048, 2048, 3, -1}, 0);  // no stretch: nothing inserted
    JA::AddGlyph(x.a, JustificationRule{0, 2048, 2048, 4096, 2, -1}, 300);
    JA::AddGlyph(x.a, JustificationRule{0, 2048, 2048, 4096, 0, -1}, 100);
    JA::AddGlyph(x.a, JustificationRule{0, 2048, 2048, 4096, 2, -1}, 200);
    int32_t lengths[3], amounts[3], n = 0;
    for (const JustificationSegment* s = x.a->stretch; s != nullptr && n < 3; s = s->next, ++n) {
        lengths[n] = s->length;
        amounts[n] = s->amount;
    }
    ASSERT_EQ(n, 3);
    EXPECT_EQ(lengths[0], 2048);
    EXPECT_EQ(amounts[0], 100);
    EXPECT_EQ(lengths[1], 2048);
    EXPECT_EQ(amounts[1], 0);
    EXPECT_EQ(lengths[2], 2048);
    EXPECT_EQ(amounts[2], 500);
    // A clone and an assignment over a longer list solve alike.
    JA* copy = JA::Clone(x.a);
    Acc other;
    for (int k = 0; k < 6; ++k) JA::AddGlyph(other.a, JustificationRule{0, 0, 2048, 4096, k, -1}, 50);
    JA::Assign(other.a, x.a);
    for (int32_t target : {500, 650, 900, 1200}) {
        JustificationSolution a, b, c;
        EXPECT_EQ(JA::Solve(x.a, target, &a, false), JA::Solve(copy, target, &b, false));
        EXPECT_EQ(JA::Solve(x.a, target, &a, false), JA::Solve(other.a, target, &c, false));
        EXPECT_EQ(a.t, b.t);
        EXPECT_EQ(a.t, c.t);
    }
    JA::Destroy(copy);
}

TEST(JustificationAccumulator, RunningOutOfMemoryIsReportedAndKeepsWhatWasBuilt) {
    for (int allowed = 0; allowed < 4; ++allowed) {
        TestAllocator allocator;
        allocator.failAfter = allowed;
        EngineStatus status = 0;
        JA* a = JA::Create(allocator.get(), &status);
        if (a == nullptr) {
            EXPECT_EQ(status, MakeStatus(1, kModuleJustificationAccumulator, kKindNoMemory));
            continue;
        }
        JA::AddGlyph(a, kStretch0, 1000);
        JA::AddGlyph(a, kLetter1, 1000);
        JA::AddGlyph(a, JustificationRule{0, 2048, 2048, 4096, 3, -1}, 1000);
        EXPECT_EQ(status & 0xFFFF, kModuleJustificationAccumulator << 8 | kKindNoMemory) << allowed;
        EXPECT_EQ(JA::GetTotal(a), 3000);
        EXPECT_LE(JA::Solve(a, 9000, nullptr, false), 9000);
        JA::Destroy(a);
        EXPECT_EQ(allocator.live, 0);
    }
}

}  // namespace
