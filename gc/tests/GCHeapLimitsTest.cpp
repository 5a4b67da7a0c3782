#include "gc/CallbackList.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"
#include "gc/tests/GCHeapTestAccess.h"
#include "gc/tests/HeapFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <thread>
#include <utility>
#include <vector>

using namespace corvex;

namespace {

using Event = std::pair<int, int>;

// Records what it hears; on a free-memory request it gives back the block it holds.
class Recorder : public MemoryStatusCallback {
public:
    Recorder(std::vector<std::pair<Recorder*, Event>>* log, GCHeap* heap) : log_(log), heap_(heap) {}
    void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override {
        log_->push_back({this, {oldStatus, newStatus}});
        if (oldStatus == 0 && held_) {
            heap_->freeBlock(0, held_);
            held_ = nullptr;
        }
        if (removeSelf_) heap_->removeStatusCallback(this);
    }
    void hold(uint64_t pages) { held_ = heap_->allocBlock(0, pages); }
    bool removeSelf_ = false;

private:
    std::vector<std::pair<Recorder*, Event>>* log_;
    GCHeap* heap_;
    void* held_ = nullptr;
};

class LimitsTest : public HeapFixture {
protected:
    // Free-memory requests give nothing back by themselves unless a test says so.
    void SetUp() override {
        HeapFixture::SetUp();
        heap->settings().returnMemory = false;
    }
    std::vector<Event> events() const {
        std::vector<Event> e;
        for (auto& x : log) e.push_back(x.second);
        return e;
    }
    std::vector<std::pair<Recorder*, Event>> log;
};

TEST_F(LimitsTest, SoftLimitSendsFreeRequestThenStatusTwoThenBackToNormal) {
    Recorder a(&log, heap), b(&log, heap);
    heap->addStatusCallback(&a);
    heap->addStatusCallback(&b);
    heap->settings().heapSoftLimit = heap->getTotalHeapSize() + 50;
    void* p = heap->allocBlock(0, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap->getStatus(), kMemorySoftLimit);
    std::vector<Event> e = events();
    ASSERT_GE(e.size(), 4u);
    // Free-memory requests to both callbacks come first, then the status change to each.
    EXPECT_EQ(e[0], Event(0, 0));
    EXPECT_EQ(e[e.size() - 2], Event(1, 2));
    EXPECT_EQ(e[e.size() - 1], Event(1, 2));
    for (size_t i = 0; i + 2 < e.size(); ++i) EXPECT_EQ(e[i], Event(0, 0));
    // While over the soft limit every may-fail page request fails and leaves nothing allocated.
    uint64_t inUse = heap->getInUsePages();
    EXPECT_EQ(heap->allocBlock(0, 1, GCHeap::kExpand | GCHeap::kCanFail), nullptr);
    EXPECT_EQ(heap->getInUsePages(), inUse);
    // Giving the memory back returns to normal.
    log.clear();
    heap->freeBlock(0, p);
    heap->settings().returnMemory = true;
    heap->decommit();
    EXPECT_EQ(heap->getStatus(), kMemoryNormal);
    EXPECT_EQ(events(), (std::vector<Event>{{2, 1}, {2, 1}}));
    heap->removeStatusCallback(&a);
    heap->removeStatusCallback(&b);
}

TEST_F(LimitsTest, ExternalMemoryCountsAgainstTheLimits) {
    Recorder a(&log, heap);
    heap->addStatusCallback(&a);
    heap->settings().heapSoftLimit = heap->getTotalHeapSize() + 10;
    heap->addExternalMemory(20 * 4096);
    EXPECT_EQ(heap->getStatus(), kMemorySoftLimit);
    heap->removeExternalMemory(20 * 4096);
    EXPECT_EQ(heap->getStatus(), kMemoryNormal);
    EXPECT_EQ(events(), (std::vector<Event>{{0, 0}, {1, 2}, {2, 1}}));
    heap->removeStatusCallback(&a);
}

TEST_F(LimitsTest, SuccessiveFreeRequestsStartWithTheNextCallback) {
    Recorder a(&log, heap), b(&log, heap), c(&log, heap);
    for (Recorder* r : {&a, &b, &c}) {
        heap->addStatusCallback(r);
        r->hold(300);  // a region of its own: freeing it shrinks the heap at once
    }
    GCHeapTestAccess::freeMemoryRequest(heap, 100);
    GCHeapTestAccess::freeMemoryRequest(heap, 100);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, &a);
    EXPECT_EQ(log[1].first, &b);
    for (Recorder* r : {&a, &b, &c}) heap->removeStatusCallback(r);
}

// The request's sweep compacts the list once it ends: the next request must still start
// with the callback after the last one called, whichever entries left meanwhile.
TEST_F(LimitsTest, TheNextFreeRequestStartsAfterTheLastCallbackCalledWhenEntriesLeft) {
    struct Case {
        const char* name;
        int remover;  // which callback removes itself when called (its call stops the first request)
    };
    for (Case c : {Case{"first", 0}, Case{"second", 1}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        Recorder r0(&log, heap), r1(&log, heap), r2(&log, heap), r3(&log, heap);
        Recorder* all[] = {&r0, &r1, &r2, &r3};
        for (Recorder* r : all) heap->addStatusCallback(r);
        // Only the remover gives memory back, so the first request stops right after it.
        all[c.remover]->hold(300);
        all[c.remover]->removeSelf_ = true;
        GCHeapTestAccess::freeMemoryRequest(heap, 100);
        ASSERT_EQ(log.back().first, all[c.remover]);
        log.clear();
        for (Recorder* r : all) r->hold(300);
        GCHeapTestAccess::freeMemoryRequest(heap, 100);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].first, all[c.remover + 1]);
        for (Recorder* r : all) heap->removeStatusCallback(r);
    }
}

TEST_F(LimitsTest, CallbackRemovingItselfIsNotCalledAgain) {
    Recorder a(&log, heap), b(&log, heap), c(&log, heap);
    b.removeSelf_ = true;
    for (Recorder* r : {&a, &b, &c}) heap->addStatusCallback(r);
    GCHeapTestAccess::freeMemoryRequest(heap, 1000);
    GCHeapTestAccess::freeMemoryRequest(heap, 1000);
    std::vector<Recorder*> order;
    for (auto& x : log) order.push_back(x.first);
    EXPECT_EQ(order, (std::vector<Recorder*>{&a, &b, &c, &a, &c}));
    heap->removeStatusCallback(&a);
    heap->removeStatusCallback(&c);
}

// Held inside its call until let go; says when the call has returned.
class LatchedCallback : public MemoryStatusCallback {
public:
    void memoryStatusChange(int32_t, int32_t) override {
        entered.store(true);
        while (!letGo.load()) std::this_thread::yield();
        returned.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> returned{false};
};

TEST_F(LimitsTest, RemovingACallbackWaitsForItsCallOnAnotherThread) {
    LatchedCallback latched;
    heap->addStatusCallback(&latched);
    std::thread caller([&] { GCHeapTestAccess::freeMemoryRequest(heap, 1000); });
    while (!latched.entered.load()) std::this_thread::yield();
    std::atomic<bool> removed{false};
    bool returnedBeforeRemoval = false;
    std::thread remover([&] {
        heap->removeStatusCallback(&latched);
        returnedBeforeRemoval = latched.returned.load();
        removed.store(true);
    });
    // Give a removal that does not wait the time to come back while the call is still held.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!removed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    latched.letGo.store(true);
    remover.join();
    caller.join();
    EXPECT_TRUE(returnedBeforeRemoval);
}

// Inside its call it allocates, removes another callback and then itself.
class RemovingCallback : public MemoryStatusCallback {
public:
    RemovingCallback(GCHeap* heap, MemoryStatusCallback* other) : heap_(heap), other_(other) {}
    void memoryStatusChange(int32_t, int32_t) override {
        calls.fetch_add(1);
        void* p = heap_->allocBlock(0, 2);
        heap_->freeBlock(0, p);
        heap_->removeStatusCallback(other_);
        heap_->removeStatusCallback(this);
    }
    std::atomic<int> calls{0};

private:
    GCHeap* heap_;
    MemoryStatusCallback* other_;
};

TEST_F(LimitsTest, ACallbackThatAllocatesAndRemovesCallbacksDoesNotDeadlock) {
    Recorder other(&log, heap);
    RemovingCallback remover(heap, &other);
    heap->addStatusCallback(&remover);
    heap->addStatusCallback(&other);
    // On the calling thread and on another one, while this thread removes it as well.
    GCHeapTestAccess::freeMemoryRequest(heap, 1000);
    EXPECT_EQ(remover.calls.load(), 1);
    EXPECT_TRUE(log.empty());
    heap->addStatusCallback(&remover);
    heap->addStatusCallback(&other);
    std::thread caller([&] { GCHeapTestAccess::freeMemoryRequest(heap, 1000); });
    while (remover.calls.load() < 2) std::this_thread::yield();
    heap->removeStatusCallback(&remover);
    heap->removeStatusCallback(&other);
    caller.join();
    EXPECT_EQ(remover.calls.load(), 2);
}

// Asked to free memory, it asks for more pages than can exist, which aborts out of its call.
class AbortingCallback : public MemoryStatusCallback {
public:
    explicit AbortingCallback(GCHeap* heap) : heap_(heap) {}
    void memoryStatusChange(int32_t, int32_t newStatus) override {
        if (newStatus == kMemoryFreeRequest) heap_->allocBlock(0, uint64_t(1) << 33);
    }

private:
    GCHeap* heap_;
};

TEST_F(LimitsTest, AnAbortOutOfACallbackLeavesNoCallRunning) {
    AbortingCallback aborting(heap);
    heap->addStatusCallback(&aborting);
    heap->addOwner();  // the heap outlives the abort
    bool aborted = false;
    {
        GCHeap::enterLockAcquire();
        EnterFrame frame;
        GCHeap::enterLockRelease();
        if (setjmp(frame.jmpbuf) == 0)
            GCHeapTestAccess::freeMemoryRequest(heap, 1000);
        else
            aborted = true;
    }
    ASSERT_TRUE(aborted);
    EXPECT_FALSE(GCHeapTestAccess::statusCallsRunning(heap));
    std::thread remover([&] { heap->removeStatusCallback(&aborting); });
    remover.join();
    heap->removeOwner();
}

TEST(CallbackList, HolesFilledAndCompactedAfterSweep) {
    CallbackList list;
    int x[6];
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(list.add(&x[i]));
    std::vector<void*> seen;
    list.sweep([&](void* e) {
        seen.push_back(e);
        if (e == &x[1]) list.remove(&x[3]);   // removed ahead of the sweep: not visited
        if (e == &x[2]) list.add(&x[5]);      // added during the sweep
        return true;
    });
    // The new entry took the hole just ahead of the sweep, so it is visited too.
    EXPECT_EQ(seen, (std::vector<void*>{&x[0], &x[1], &x[2], &x[5], &x[4]}));
    EXPECT_EQ(list.count(), 5u);
    seen.clear();
    list.sweep([&](void* e) {
        seen.push_back(e);
        return true;
    });
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_FALSE(list.contains(&x[3]));
}

// A sweep that starts past slot 0 still reaches the entries before its start when an
// entry leaves during it: a status change must reach every callback.
TEST(CallbackList, ASweepFromTheMiddleVisitsEveryEntryWhenOneLeavesMeanwhile) {
    struct Case {
        const char* name;
        int leaver;  // the entry that removes itself when visited
    };
    for (Case c : {Case{"the first visited", 2}, Case{"the last slot in use", 4}, Case{"one before the start", 0}}) {
        SCOPED_TRACE(c.name);
        CallbackList list;
        int x[5];
        for (int& e : x) ASSERT_TRUE(list.add(&e));  // capacity 8: empty slots past the last entry
        list.setCursorFrom(2);
        std::vector<void*> seen;
        list.sweep([&](void* e) {
            seen.push_back(e);
            if (e == &x[c.leaver]) list.remove(e);
            return true;
        });
        EXPECT_EQ(seen, (std::vector<void*>{&x[2], &x[3], &x[4], &x[0], &x[1]}));
        EXPECT_EQ(list.count(), 4u);
    }
}

// The out-of-memory abort with an exit code ends the process with it.
TEST(OutOfMemoryDeathTest, HardLimitExitsWith128) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            GCHeapSettings s = testSettings();
            s.outOfMemoryExitCode = 128;
            GCHeap::createInstance(s);
            GCHeap* heap = GCHeap::instance();
            heap->settings().heapLimit = heap->getTotalHeapSize() + 40;
            heap->allocBlock(0, 100);
        },
        ::testing::ExitedWithCode(128), "error: out of memory");
}

TEST_F(LimitsTest, AbortJumpsBackNotifiesAndHeapDestroysItself) {
    Recorder a(&log, heap);
    heap->addStatusCallback(&a);
    heap->settings().heapLimit = heap->getTotalHeapSize() + 40;
    bool aborted = false;
    {
        GCHeap::enterLockAcquire();
        ASSERT_FALSE(GCHeap::mustNotEnterInstance());
        EnterFrame frame;
        GCHeap::enterLockRelease();
        if (setjmp(frame.jmpbuf) == 0) {
            heap->allocBlock(0, 100);
            FAIL() << "the allocation returned";
        } else {
            aborted = true;
            EXPECT_EQ(heap->getStatus(), kMemoryAbort);
            EXPECT_TRUE(GCHeap::mustNotEnterInstance() == false);  // this thread's frame is still current
        }
    }
    EXPECT_TRUE(aborted);
    // Free-memory requests before the abort, the status 3 notice when the frame left.
    std::vector<Event> e = events();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e.front(), Event(0, 0));
    EXPECT_EQ(e.back(), Event(3, 3));
    // The last frame left and nobody owns the heap: it is gone.
    EXPECT_EQ(GCHeap::instance(), nullptr);
    EXPECT_TRUE(GCHeap::mustNotEnterInstance());
    EXPECT_NE(capturedLog().find("error: out of memory\n"), std::string::npos);
}

}  // namespace
