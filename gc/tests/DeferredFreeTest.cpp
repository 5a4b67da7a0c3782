#include "gc/DeferredFreeScope.h"
#include "gc/EnterFrame.h"
#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/tests/HeapFixture.h"
#include "gc/Telemetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

using namespace corvex;

namespace {

class DeferredFreeTest : public HeapFixture {
protected:
    FixedMalloc* fm() { return FixedMalloc::getFixedMalloc(0); }
    DeferredFreeList* list() { return DeferredFreeScope::currentList(); }
};

// A thread's scope may end after the heap went (a worker still finishing): it lets go of its
// list rather than keep it for the next heap.
// (In a process of its own: the heap goes, and the case's process may hold one of its cases.)
TEST(DeferredFreeScopeDeathTest, AScopeThatOutlivesTheHeapLetsGoOfItsList) {
    EXPECT_EXIT(
        {
            if (!GCHeap::instance()) GCHeap::createInstance(GCHeapSettings());
            DeferredFreeScope::enter(nullptr);
            const bool made = DeferredFreeScope::currentList() != nullptr;
            GCHeap::destroyInstance();
            DeferredFreeScope::leave();
            _exit(!made ? 2 : DeferredFreeScope::currentList() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DeferredFreeTest, NoScopeFreesAtOnce) {
    void* p = fm()->alloc(40);
    fm()->free(p);
    EXPECT_EQ(fm()->getUsage(), 0u);
}

TEST_F(DeferredFreeTest, QueuedUntilOutermostScopeEndsAndDoubleFreeReleasedOnce) {
    {
        DeferredFreeScope outer;
        void* a = fm()->alloc(40);
        void* big = fm()->alloc(5000);
        {
            DeferredFreeScope inner;
            fm()->free(a);
            fm()->free(a);  // queued twice
            fm()->free(big);
        }
        // The inner scope ending released nothing.
        EXPECT_EQ(fm()->getUsage(), 40u + 2 * 4096);
        ASSERT_NE(list(), nullptr);
        EXPECT_EQ(list()->count, 3u);
        EXPECT_EQ(list()->entries[2].size, 2u * 4096);
    }
    EXPECT_EQ(list(), nullptr);
    EXPECT_EQ(fm()->getUsage(), 0u);
    // The item went back once: two allocations get two different items.
    void* x = fm()->alloc(40);
    void* y = fm()->alloc(40);
    EXPECT_NE(x, y);
    fm()->free(x);
    fm()->free(y);
}

// Frees count small items inside the current scope; keeps no pointer to them on the stack.
__attribute__((noinline)) void freeMany(FixedMalloc* fm, int count, size_t size) {
    std::vector<void*>* items = new std::vector<void*>();
    for (int i = 0; i < count; ++i) items->push_back(fm->alloc(size));
    for (void* p : *items) fm->free(p);
    delete items;
}

TEST_F(DeferredFreeTest, SweepKeepsBlocksTheStackStillPointsInto) {
    DeferredFreeScope scope;
    char* held = static_cast<char*>(fm()->alloc(64));
    std::memset(held, 0x3C, 64);
    char* volatile onStack = held + 10;  // an interior pointer in a live local
    fm()->free(held);
    freeMany(fm(), 1023, 8);
    EXPECT_EQ(list()->count, 1024u);
    freeMany(fm(), 1, 8);  // the queue is full: a sweep runs before this one is queued
    EXPECT_LT(list()->count, 100u);
    EXPECT_EQ(onStack[0], 0x3C);  // not released, so not cleared
    EXPECT_EQ(held[63], 0x3C);
    bool stillQueued = false;
    for (uint32_t i = 0; i < list()->count; ++i) stillQueued |= list()->entries[i].address == held;
    EXPECT_TRUE(stillQueued);
    EXPECT_EQ(list()->totalBytes, 8u);
}

TEST_F(DeferredFreeTest, QueuedBytesTriggerASweep) {
    DeferredFreeScope scope;
    freeMany(fm(), 49, 2016);
    EXPECT_EQ(list()->count, 49u);
    EXPECT_EQ(list()->totalBytes, 49u * 2016);
    freeMany(fm(), 1, 2016);  // 98784 queued: still below the threshold
    EXPECT_EQ(list()->count, 50u);
    freeMany(fm(), 1, 2016);  // 100800 queued: swept first
    EXPECT_LT(list()->count, 10u);
}

class FakeTelemetry : public Telemetry {
public:
    uint64_t sessionTime() override { return 5; }
    void WriteSpan(const char* name, uint64_t start, uint64_t, uint64_t) override {
        spans.push_back(name);
        EXPECT_EQ(start, 5u);
        EXPECT_EQ(nestingDepth, 0);  // lowered before the span is written
    }
    void WriteValue(const char*, const char*) override {}
    std::vector<std::string> spans;
};

// The spans that 1025 frees in a scope leave on a collector's session, with the thread
// working in that collector or only naming it in its frame.
std::vector<std::string> SweepSpans(FixedMalloc* fm, bool inCollector) {
    FakeTelemetry telemetry;
    telemetry.enabled = 1;
    {
        GC gc(GCHeap::instance(), GCConfig());
        gc.setTelemetry(&telemetry);
        EnterFrame frame;
        frame.setActiveGC(&gc);
        std::optional<GCEnterScope> enter;
        if (inCollector) enter.emplace(&gc);
        DeferredFreeScope scope;
        freeMany(fm, 1025, 8);
        gc.setTelemetry(nullptr);  // the collector's own teardown is not looked at here
    }
    return telemetry.spans;
}

// The session is the collector's own: nothing but the collector has to be told of it. A
// frame that names a collector the thread is not working in records nothing there.
TEST_F(DeferredFreeTest, SweepIsRecordedOnTheCollectorsTelemetry) {
    EXPECT_EQ(SweepSpans(fm(), true), (std::vector<std::string>{".memprotect.Sweep"}));
    EXPECT_EQ(fm()->getUsage(), 0u);
    EXPECT_TRUE(SweepSpans(fm(), false).empty());
    EXPECT_EQ(fm()->getUsage(), 0u);
}

TEST_F(DeferredFreeTest, SuspendReleasesAtOnce) {
    DeferredFreeScope scope;
    DeferredFreeList* saved = DeferredFreeScope::suspend();
    void* p = fm()->alloc(40);
    fm()->free(p);
    EXPECT_EQ(fm()->getUsage(), 0u);
    DeferredFreeScope::resume(saved);
    EXPECT_EQ(list(), saved);
}

}  // namespace
