/*
 * Drives the profiler's counters and graphs with a clock the tests advance by hand, so elapsed
 * times are exact and can be compared as numbers. Sections are timed between EnterCounter and
 * LeaveCounter, and a BeginTickWork and EndTickWork pair brings the ranking and the tick-driven
 * graphs up to date. The tests then read the state behind TheProfiler() directly, which is why the
 * fixture resets ids and counters before each one. Times are in nanoseconds: 6 ms reads as
 * 6000000.
 */
#include "ProfilerTestSupport.h"

#include "gc/GCHeap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using profilertest::AdvanceMs;
using profilertest::AdvanceUs;
using profilertest::ProfilerTest;

class ProfilerCounters : public ProfilerTest {
protected:
    void SetUp() override {
        ProfilerTest::SetUp();
        ProfilerState& p = TheProfiler();
        p.frequency = CoreProfiler::Frequency();
        // Derived from frequency, so it has to follow that assignment: 1000000000 ticks a second
        // give 1000000 a millisecond.
        p.ticksPerMs.store(p.frequency / 1000);
        p.frameCounterId.store(0);
        p.usageCounterId.store(0);
        CoreProfiler::ResetCounters();
    }
    static std::vector<uint16_t> Ranked() {
        std::vector<uint16_t> ids;
        // Id 0 ends the list, so it can't stand for a ranked counter.
        for (uint16_t id = TheProfiler().rankHead; id != 0; id = TheProfiler().counters[id].next) ids.push_back(id);
        return ids;
    }
    // A section of `ms` milliseconds.
    static void Run(int32_t id, uint64_t ms) {
        CoreProfiler::EnterCounter(id, "section");
        AdvanceMs(ms);
        CoreProfiler::LeaveCounter(id);
    }
    static std::string Report(ProfilerGraph& graph) {
        char out[4096];
        // Formatting uses up the samples: a second call with no new ones gives an empty string.
        const size_t n = FormatGraph(TheProfiler(), graph, out, sizeof out);
        return std::string(out, n);
    }
};

TEST_F(ProfilerCounters, NestedSectionsCountEveryLeaveButTimeOnlyTheOutermost) {
    const int32_t id = CoreProfiler::NewCounterId();
    CoreProfiler::EnterCounter(id, "void Outer()");
    AdvanceMs(1);
    CoreProfiler::EnterCounter(id, "void Outer()");
    CoreProfiler::EnterCounter(id, "void Outer()");
    AdvanceMs(2);
    CoreProfiler::LeaveCounter(id);
    CoreProfiler::LeaveCounter(id);
    AdvanceMs(3);
    CoreProfiler::LeaveCounter(id);
    const ProfilerCounter& c = TheProfiler().counters[id];
    EXPECT_EQ(c.count.load(), 3);
    EXPECT_EQ(c.maxDepth.load(), 3);
    // 1 + 2 + 3 ms from the first enter to the last leave. Adding the two inner sections of 2 ms
    // each would give 10 ms.
    EXPECT_EQ(c.total.load(), 6000000);
    EXPECT_EQ(c.last.load(), 6000000);
    EXPECT_EQ(c.depth.load(), 0);
    EXPECT_STREQ(c.name.load(), "void Outer()");
}

TEST_F(ProfilerCounters, IdsOutsideTheTableAreIgnored) {
    // -1 lies below the table and kCounterCount is the first id above it. There is no result to
    // compare; the test passes if the calls return.
    for (int32_t id : {-1, CoreProfiler::kCounterCount, 5000}) {
        CoreProfiler::EnterCounter(id, "stray");
        CoreProfiler::LeaveCounter(id);
    }
    SUCCEED();
}

TEST_F(ProfilerCounters, RankingOrdersByShareAndKeepsTiesInOrder) {
    const int32_t a = CoreProfiler::NewCounterId();
    const int32_t b = CoreProfiler::NewCounterId();
    const int32_t c = CoreProfiler::NewCounterId();
    const int32_t small = CoreProfiler::NewCounterId();
    AdvanceMs(100);
    CoreProfiler::BeginTickWork();
    CoreProfiler::EndTickWork();
    Run(a, 5);
    Run(b, 5);
    // Eleven calls but only 1 ms: time earns a rank, not the number of calls.
    for (int i = 0; i < 10; ++i) Run(small, 0);
    Run(small, 1);  // exactly 1 ms in all: never ranked
    CoreProfiler::BeginTickWork();
    CoreProfiler::EndTickWork();
    EXPECT_EQ(Ranked(), (std::vector<uint16_t>{uint16_t(a), uint16_t(b)}));
    Run(c, 5);
    Run(b, 1);
    CoreProfiler::BeginTickWork();
    CoreProfiler::EndTickWork();
    // Totals are now b 6 ms, a 5 ms and c 5 ms. b moves to the front, and a stays ahead of c,
    // which ties with it but joined later.
    EXPECT_EQ(Ranked(), (std::vector<uint16_t>{uint16_t(b), uint16_t(a), uint16_t(c)}));
    EXPECT_EQ(TheProfiler().counters[small].rel.load(), 0);

    CoreProfiler::ResetCounters();
    EXPECT_TRUE(Ranked().empty());
    EXPECT_EQ(TheProfiler().counters[a].count.load(), 0);
}

TEST_F(ProfilerCounters, AGraphReportsOnlyItsLatest31Samples) {
    ProfilerGraph& g = TheProfiler().graphs[kGraphValue];
    g.enabled.store(true);
    g.pid = 7;
    for (int i = 0; i <= 40; ++i) g.Feed(i, CoreProfiler::Now() + uint64_t(i) * 1000);
    const std::string report = Report(g);
    EXPECT_EQ(report.rfind("<graph id=\"7\"><value_proc t=\"", 0), 0u);
    // Of the values 0 to 40 the last 31 are 10 to 40, so 9 is the newest one that must be gone.
    EXPECT_EQ(report.find(">9.00<"), std::string::npos);
    EXPECT_NE(report.find(">10.00</value_proc>"), std::string::npos);
    EXPECT_NE(report.find(">40.00</value_proc></graph>\n"), std::string::npos);
    EXPECT_EQ(Report(g), "");
}

TEST_F(ProfilerCounters, TheTickAsFrameCounterGivesTheTickRate) {
    ProfilerState& p = TheProfiler();
    CoreProfiler::ResetLogTimeBase();  // takes the clock's rate as the graphs' scale
    p.frameCounterId.store(CoreProfiler::kTickCounterId);
    p.graphs[kGraphFps].enabled.store(true);
    for (int i = 0; i < 4; ++i) {
        CoreProfiler::BeginTickWork();
        AdvanceUs(500);
        CoreProfiler::EndTickWork();
        AdvanceUs(49500);
    }
    const ProfilerGraph& g = p.graphs[kGraphFps];
    // Four ticks 500 + 49500 us apart give three intervals of 50 ms, each worth 1000 / 50 = 20 a
    // second.
    EXPECT_EQ(g.tail.load() - g.head.load(), 3);
    EXPECT_DOUBLE_EQ(g.sampleValue[g.tail.load()].load(), 20.0);
    double average = 0, minimum = 0, maximum = 0;
    EXPECT_TRUE(FrameRateStatistics(p, &average, &minimum, &maximum));
    EXPECT_DOUBLE_EQ(maximum, 20.0);
}

TEST_F(ProfilerCounters, TheUsageGraphGivesTheShareOfEachFrame) {
    ProfilerState& p = TheProfiler();
    CoreProfiler::ResetLogTimeBase();
    const int32_t id = CoreProfiler::NewCounterId();
    p.usageCounterId.store(id);
    p.graphs[kGraphUsage].enabled.store(true);
    for (int i = 0; i < 3; ++i) {
        Run(id, 4);
        AdvanceMs(12);
    }
    const ProfilerGraph& g = p.graphs[kGraphUsage];
    // 4 ms in the section out of a 16 ms cycle is 0.25.
    EXPECT_NEAR(g.sampleValue[g.tail.load()].load(), 0.25, 1e-9);
}

TEST_F(ProfilerCounters, TheProcessGraphsSampleOnlyWhenEnabled) {
    ProfilerState& p = TheProfiler();
    CoreProfiler::SampleProcess();
    EXPECT_EQ(p.graphs[kGraphMem].tail.load(), 0);
    p.graphs[kGraphMem].enabled.store(true);
    p.graphs[kGraphCpu].enabled.store(true);
    for (int i = 0; i < 3; ++i) {
        AdvanceMs(10);
        CoreProfiler::SampleProcess();
    }
    const ProfilerGraph& mem = p.graphs[kGraphMem];
    const ProfilerGraph& cpu = p.graphs[kGraphCpu];
    // Three samples leave tail at 2, since the first only sets the starting point.
    EXPECT_EQ(mem.tail.load(), 2);
    EXPECT_GT(mem.sampleValue[2].load(), 1024.0 * 1024.0);  // bytes of virtual memory
    EXPECT_EQ(cpu.tail.load(), 2);
    EXPECT_GE(cpu.sampleValue[2].load(), 0.0);
}

TEST_F(ProfilerCounters, TheHeapGraphShowsThePagesInUseInKilobytes) {
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    ASSERT_NE(heap, nullptr);
    // A block given back leaves its pages held by the heap but no longer in use.
    void* kept = heap->allocBlock(0, 2);
    void* returned = heap->allocBlock(0, 16);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(returned, nullptr);
    heap->freeBlock(0, returned);
    // The two page counts must differ here, or the check below could not tell which of them the
    // graph shows.
    ASSERT_GT(heap->getTotalHeapSize(), heap->getInUsePages());
    ProfilerState& p = TheProfiler();
    ProfilerGraph& g = p.graphs[kGraphHeap];
    g.enabled.store(true);
    for (int i = 0; i < 2; ++i) {  // the first value only primes the graph
        AdvanceMs(10);
        CoreProfiler::BeginTickWork();
        CoreProfiler::EndTickWork();
    }
    ASSERT_EQ(g.tail.load(), 1);
    // Pages count as 4 KB, so 18 pages in use would read 72.
    EXPECT_DOUBLE_EQ(g.sampleValue[1].load(), static_cast<double>(heap->getInUsePages()) * 4.0);
    heap->freeBlock(0, kept);
}

// The suspension begins inside the first tick and ends inside the second, so the excluded spans
// overlap. Of 42 ms in all, the ticks take 5 + 2 and the suspension 24, but 3 + 1 ms belong to
// both: 42 - 27 leaves 15 ms. Subtracting both in full would leave 11.
TEST_F(ProfilerCounters, TicksAndSuspensionsAreLeftOutOfTheProfileOnce) {
    ProfilerState& p = TheProfiler();
    const int32_t id = CoreProfiler::NewCounterId();
    CoreProfiler::EnterCounter(id, "open across ticks");
    AdvanceMs(10);
    CoreProfiler::BeginTickWork();  // profiled: 10 ms
    AdvanceMs(2);
    CoreProfiler::SuspendProfiling();
    AdvanceMs(3);
    CoreProfiler::EndTickWork();
    AdvanceMs(20);  // still suspended
    CoreProfiler::BeginTickWork();
    AdvanceMs(1);
    CoreProfiler::ResumeProfiling();
    AdvanceMs(1);
    CoreProfiler::EndTickWork();
    AdvanceMs(5);
    CoreProfiler::LeaveCounter(id);
    CoreProfiler::BeginTickWork();
    CoreProfiler::EndTickWork();
    EXPECT_EQ(p.profiledTime.load(), 15000000);
    // The section was open throughout, so its total must equal the profiled time.
    EXPECT_EQ(p.counters[id].total.load(), 15000000);
}

}  // namespace
