// The collection policy's arithmetic, driven event by event on a clock the test
// moves, so that collector shares and marking rates are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "gc/tests/GCTestSupport.h"

using namespace corvex;

namespace {

constexpr uint64_t kTicksPerSecond = 1000000;
constexpr double kMB = 1048576.0;
uint64_t gTicks = 0;
uint64_t FakeClock() { return gTicks; }

struct Garbage : GCFinalizedObject {
    void* field = nullptr;
};

__attribute__((noinline)) GCWeakReference* makeGarbage(GC* gc) {
    return gc->getWeakReference(new (gc, GCAllocFlags::ContainsPointers) Garbage);
}

class GCPolicyTest : public GCTest {
protected:
    void SetUp() override {
        GCTest::SetUp();
        start(GCConfig());
    }
    void TearDown() override {
        if (gc) gc->policy.useClock(nullptr, 0);
        GCTest::TearDown();
    }
    void start(const GCConfig& config) {
        makeGC(config);
        gTicks = 1000;
        gc->policy.useClock(FakeClock, kTicksPerSecond);
    }
    // One cycle as the collector signals it: collectorTicks inside its phases,
    // mutatorTicks between them.
    void cycle(uint64_t collectorTicks, uint64_t mutatorTicks, GCPolicy::Event end) {
        GCPolicy& p = gc->policy;
        p.signal(GCPolicy::kStartCycle);
        gTicks += collectorTicks;
        p.signal(GCPolicy::kRootsPushed);
        gTicks += mutatorTicks;
        p.signal(GCPolicy::kStartSweep);
        p.signal(end);
    }
    double liveBytes(double dependentBytes) { return double(gc->getAllocatedBytes()) + dependentBytes; }
    // The step the policy hands out of a post-collection budget.
    static int32_t incrementalStep(double budget) { return std::max<int32_t>(1, int32_t(0.6 * budget)); }
};

TEST_F(GCPolicyTest, FirstBudgetByMode) {
    struct Case {
        const char* what;
        int32_t mode;
        int32_t initialPages;
        int32_t step;     // handed out
        double remaining;  // of the first budget
    };
    const Case cases[] = {
        // A fresh incremental collector lets 0.6 MB be allocated before marking starts.
        {"incremental", GCConfig::kIncremental, 256, 629145, 1048576.0 - 629145},
        {"incremental, one page", GCConfig::kIncremental, 1, 2457, 4096.0 - 2457},
        {"whole collections", GCConfig::kNonIncremental, 256, 1048576, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GCConfig config;
        config.mode = k.mode;
        config.initialSize = k.initialPages;
        start(config);
        EXPECT_EQ(k.step, gc->policy.stepHandedOut);
        EXPECT_DOUBLE_EQ(k.initialPages * 4096.0, gc->policy.budgetTotal());
        EXPECT_DOUBLE_EQ(k.remaining, gc->policy.remainingBudget());
    }
    start(mode(GCConfig::kGreedy));
    EXPECT_EQ(GCPolicy::kGreedyCounter, gc->policy.counter);
}

TEST_F(GCPolicyTest, BudgetAfterACollectionFollowsLiveSizeAndCollectorShare) {
    struct Case {
        const char* what;
        double dependentMB;
        uint64_t collectorTicks, mutatorTicks;
        double load;  // expected after the collection
    };
    const Case cases[] = {
        // Little collector time: halfway from 2.5 to the target of the live size.
        {"12 MB, quiet collector", 12, 1, 999, (2.0 + 2.5) / 2},
        {"400 MB, quiet collector", 400, 1, 999, (1.125 + 2.5) / 2},
        // Over a quarter of the cycle in the collector raises the load, capped at target x 1.15.
        {"12 MB, busy collector", 12, 1000, 0, 2.0 * 1.15},
        {"1 MB, half the cycle in the collector", 1, 500, 500, 2.5 * 1.15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        start(GCConfig());
        gc->policy.dependentTotal = uint64_t(k.dependentMB * kMB);
        const double H = liveBytes(k.dependentMB * kMB);
        cycle(k.collectorTicks, k.mutatorTicks, GCPolicy::kEndSweepShrink);
        EXPECT_DOUBLE_EQ(k.load, gc->policy.loadFactor());
        const double T = (k.load - 1) * H;
        EXPECT_DOUBLE_EQ(T, gc->policy.budgetTotal());
        const double budget = std::max(T, 256 * 4096.0 - H);
        EXPECT_EQ(incrementalStep(budget), gc->policy.stepHandedOut);
        EXPECT_EQ(gc->policy.stepHandedOut, gc->policy.counter);
        EXPECT_DOUBLE_EQ(budget - gc->policy.stepHandedOut, gc->policy.remainingBudget());
    }
}

TEST_F(GCPolicyTest, LoadKeepsMovingTowardsTheTarget) {
    gc->policy.dependentTotal = uint64_t(12 * kMB);
    cycle(1, 999, GCPolicy::kEndSweepShrink);
    EXPECT_DOUBLE_EQ(2.25, gc->policy.loadFactor());
    cycle(1, 999, GCPolicy::kEndSweepShrink);
    EXPECT_DOUBLE_EQ(2.125, gc->policy.loadFactor());
    gc->policy.dependentTotal = uint64_t(30 * kMB);  // now the 1.75 band
    cycle(1, 999, GCPolicy::kEndSweepShrink);
    EXPECT_DOUBLE_EQ((1.75 + 2.125) / 2, gc->policy.loadFactor());
}

TEST_F(GCPolicyTest, EarlyCollectionDoesNotShrinkTheLiveEstimate) {
    gc->policy.dependentTotal = uint64_t(12 * kMB);
    const double big = liveBytes(12 * kMB);
    cycle(1, 999, GCPolicy::kEndSweepShrink);
    gc->policy.dependentTotal = uint64_t(1 * kMB);
    cycle(1, 999, GCPolicy::kEndSweep);  // asked for early: H stays
    double L = gc->policy.loadFactor();
    EXPECT_DOUBLE_EQ((2.0 + 2.25) / 2, L);
    EXPECT_DOUBLE_EQ((L - 1) * big, gc->policy.budgetTotal());
    cycle(1, 999, GCPolicy::kEndSweepShrink);  // a full one may shrink it
    L = gc->policy.loadFactor();
    EXPECT_DOUBLE_EQ((L - 1) * liveBytes(1 * kMB), gc->policy.budgetTotal());
}

TEST_F(GCPolicyTest, MarkingBudgetComesFromTheMarkingRate) {
    GCPolicy& p = gc->policy;
    // A first cycle marks 200 MB in one second of marking...
    p.signal(GCPolicy::kStartCycle);
    gTicks += kTicksPerSecond;
    p.signal(GCPolicy::kRootsPushed);
    EXPECT_DOUBLE_EQ(10485760.0, p.markingRate()) << "never below 10 MB/s";
    p.exactBytes = 200 * 1048576;
    p.signal(GCPolicy::kStartSweep);
    p.signal(GCPolicy::kEndSweepShrink);
    // ...so after half a second more of marking the rate is 200 MB / 1.5 s.
    p.signal(GCPolicy::kStartCycle);
    gTicks += kTicksPerSecond / 2;
    p.signal(GCPolicy::kRootsPushed);
    const double R = 200 * kMB / 1.5;
    EXPECT_DOUBLE_EQ(R, p.markingRate());

    // An increment: the overdraft comes off the budget, then a step sized for 5 ms
    // of marking at that rate.
    const double L = p.loadFactor();
    p.counter = -1000;
    const double before = p.remainingBudget();
    p.signal(GCPolicy::kStartIncrement);
    p.signal(GCPolicy::kEndIncrement);  // no time passes: the rate stays
    const int32_t step = int32_t(0.005 * R / (L / ((L - 1) * (1 - 0.6))));
    EXPECT_EQ(step, p.stepHandedOut);
    EXPECT_EQ(step, p.counter);
    EXPECT_DOUBLE_EQ(before - 1000 - step, p.remainingBudget());
}

TEST_F(GCPolicyTest, FirstIncrementStepAtTheFloorRate) {
    GCPolicy& p = gc->policy;
    p.signal(GCPolicy::kStartCycle);
    gTicks += 10;
    p.signal(GCPolicy::kRootsPushed);
    p.signal(GCPolicy::kStartIncrement);
    p.signal(GCPolicy::kEndIncrement);
    // 0.005 x 10 MB/s / (2.5 / (1.5 x 0.4))
    EXPECT_EQ(12582, p.stepHandedOut);
}

TEST_F(GCPolicyTest, SliceTimeScalesWithTheOverdraftUnlessSlicesAreFixed) {
    struct Case {
        int32_t step, counter;
        uint32_t millis;
    };
    const Case cases[] = {
        {1000, 1000, 0}, {1000, 500, 2}, {1000, 0, 5}, {1000, -1000, 10}, {0, -5, 0},
        // Memory freed during the step credits the counter beyond it: no overdraft.
        {1000, 4600, 0},
    };
    GCConfig fixed;
    fixed.fixedSlices = true;
    for (bool fixedSlices : {false, true}) {
        start(fixedSlices ? fixed : GCConfig());
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixedSlices << ", step " << k.step << ", counter " << k.counter);
            gc->policy.stepHandedOut = k.step;
            gc->policy.counter = k.counter;
            EXPECT_EQ(k.millis, gc->policy.sliceMillis());
            EXPECT_EQ(fixedSlices ? 1u : k.millis, gc->sliceBudgetMillis());
        }
    }
}

// Greedy collection spends no budget: the next allocation collects what just died,
// where the default policy lets it wait.
TEST_F(GCPolicyTest, GreedyModeCollectsOnEveryAllocation) {
    for (int m : {int(GCConfig::kGreedy), int(GCConfig::kIncremental)}) {
        SCOPED_TRACE(m);
        makeGC(mode(m));
        GCEnterScope enter(gc.get());
        GCWeakReference* dead = nullptr;
        isolated([&] { dead = makeGarbage(gc.get()); });
        ASSERT_TRUE(alive(dead));
        isolated([&] { gc->alloc(16, 0); });
        EXPECT_EQ(m == GCConfig::kGreedy, !alive(dead));
    }
}

}  // namespace

namespace {

// Dependent memory of 2 GB and more (large byte arrays) moves the budget by its whole size:
// it exhausts the budget, and giving it back never spends any, however full the counter is.
TEST_F(GCPolicyTest, ByteCountsBeyondTheCounterStopAtItsBounds) {
    constexpr size_t kHuge = size_t(7) << 30;
    makeGC(mode(GCConfig::kNonIncremental));
    GCEnterScope enter(gc.get());
    GCPolicy& p = gc->policy;
    const uint32_t sweeps = gc->sweeps();
    gc->signalDependentAlloc(kHuge, 0);
    EXPECT_EQ(sweeps + 1, gc->sweeps()) << "the allocation exhausted the budget";
    // Seven live gigabytes give a budget past what the counter holds.
    EXPECT_EQ(INT32_MAX, p.counter);
    gc->signalDependentFree(1, 0);
    EXPECT_EQ(INT32_MAX, p.counter);
    gc->signalDependentFree(kHuge - 1, 0);
    EXPECT_EQ(INT32_MAX, p.counter);

    struct Case {
        int32_t counter;
        uint64_t spent;
        int32_t after;
    };
    const Case cases[] = {
        {100, 40, 60},
        {GCPolicy::kGreedyCounter, kHuge, INT32_MIN},
        {INT32_MIN + 10, 4096, INT32_MIN},
        {1000, ~uint64_t(0), INT32_MIN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.counter);
        p.counter = k.counter;
        EXPECT_TRUE(p.spend(k.spent) == (k.after < 0));
        EXPECT_EQ(k.after, p.counter);
    }
    p.counter = 0;  // no collection work when the scope leaves
}

}  // namespace
