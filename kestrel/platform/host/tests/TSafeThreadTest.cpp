#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "gc/DeferredFreeScope.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "kestrel/platform/host/PlatformTime.h"
#include "kestrel/platform/host/TSafeThread.h"
#include "kestrel/platform/host/TThreadWait.h"

TEST(TThreadWait, AutoResetAndTimeout) {
    TThreadWait wait(nullptr);
    EXPECT_TRUE(wait.Wait(10));  // nothing signalled: times out
    wait.Signal();
    wait.Signal();  // signals do not count up
    EXPECT_FALSE(wait.Wait(0));
    EXPECT_TRUE(wait.Wait(0));
    wait.Signal();
    wait.Reset();
    EXPECT_TRUE(wait.Wait(0));

    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wait.Signal();
    });
    EXPECT_FALSE(wait.Wait(TThreadWait::kForever));
    t.join();
}

namespace {
struct Loop {
    TSafeThread* thread;
    std::atomic<int> turns{0};
};
void RunUntilStopped(void* arg) {
    Loop* l = static_cast<Loop*>(arg);
    while (!l->thread->IsStopRequested()) {
        l->turns++;
        PlatformSleepMs(1);
    }
}
void RunForever(void* arg) {
    auto* release = static_cast<std::atomic<bool>*>(arg);
    while (!release->load()) PlatformSleepMs(1);
}
}  // namespace

TEST(TSafeThread, StartsStopsAndGivesUpWaiting) {
    Loop loop;
    TSafeThread thread(98);
    loop.thread = &thread;
    ASSERT_TRUE(thread.Start(RunUntilStopped, &loop, 0, "TestThread"));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Start(RunUntilStopped, &loop, 0, "Again"));
    while (loop.turns < 3) PlatformSleepMs(1);
    EXPECT_TRUE(thread.StopAndWait(2000));
    EXPECT_FALSE(thread.IsRunning());
    // The ended body took the request with it: the object is idle and can start again.
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_STREQ(thread.Name(), "TestThread");

    // A thread that ignores the request: the wait gives up, and the object
    // can go away while the thread still runs.
    static std::atomic<bool> release{false};
    auto* stubborn = new TSafeThread(1);
    ASSERT_TRUE(stubborn->Start(RunForever, &release, 0, "Stubborn"));
    int32_t t0 = PlatformGetMilliseconds();
    EXPECT_FALSE(stubborn->StopAndWait(100));
    EXPECT_GE(PlatformGetMilliseconds() - t0, 100);
    release = false;
    std::thread([&] {
        PlatformSleepMs(50);
        release = true;
    }).detach();
    delete stubborn;  // waits up to 2000 ms; the thread ends after about 50
}

TEST(PlatformTime, CountsAndClock) {
    EXPECT_GE(PlatformGetCoreCount(), 1);
    int32_t a = PlatformGetMilliseconds();
    PlatformSleepMs(15);
    EXPECT_GE(PlatformGetMilliseconds() - a, 15);
}

TEST(TSafeThread, StopAndWaitOnAnIdleObjectAsksNothing) {
    TSafeThread thread(0x62);
    EXPECT_TRUE(thread.StopAndWait(0));
    EXPECT_FALSE(thread.IsStopRequested());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_STREQ(thread.Name(), "");
}

TEST(TSafeThread, NamesAreKeptWholeAndNullIsUnnamed) {
    std::atomic<bool> release{true};
    TSafeThread thread(0x79);
    std::string longName(127, 'n');
    ASSERT_TRUE(thread.Start(RunForever, &release, 0, longName.c_str()));
    ASSERT_TRUE(thread.StopAndWait(0x7FFFFFFF));
    EXPECT_EQ(thread.Name(), longName);
    ASSERT_TRUE(thread.Start(RunForever, &release, 0, nullptr));
    ASSERT_TRUE(thread.StopAndWait(0x7FFFFFFF));
    EXPECT_STREQ(thread.Name(), "");
}

TEST(TSafeThread, AStoppingThreadIsNotStartedTwice) {
    // Starting while the old body still runs would leave two bodies on one owner; the start
    // is refused and the object keeps telling that its thread runs.
    std::atomic<bool> release{false};
    TSafeThread thread(0x70);
    ASSERT_TRUE(thread.Start(RunForever, &release, 0, "Old"));
    // A limit of 0 still waits one poll period before it gives up.
    const int32_t t0 = PlatformGetMilliseconds();
    EXPECT_FALSE(thread.StopAndWait(0));
    EXPECT_GE(PlatformGetMilliseconds() - t0, 20);
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_FALSE(thread.Start(RunForever, &release, 0, "New"));
    EXPECT_TRUE(thread.IsRunning());
    release = true;
    EXPECT_TRUE(thread.StopAndWait(0x7FFFFFFF));
    EXPECT_FALSE(thread.IsStopRequested());
}

namespace {
void ReadForever(void* arg) {
    char byte;
    // Nobody writes: only a cancellation ends this read.
    (void)!read(*static_cast<int*>(arg), &byte, 1);
}
}  // namespace

TEST(TSafeThread, CancelEndsABodyBlockedInARead) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    TSafeThread thread(0x6A);
    ASSERT_TRUE(thread.Start(ReadForever, &ends[0], 0, "NetConnection"));
    thread.Cancel();
    EXPECT_TRUE(thread.StopAndWait(0x7FFFFFFF));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsStopRequested());
    thread.Cancel();  // nothing runs: nothing happens
    close(ends[0]);
    close(ends[1]);
}

// The body runs in a deferred-free scope: blocks it frees through the fixed allocator stay
// until it returns.
TEST(TSafeThread, WhatTheBodyFreesGoesWhenItReturns) {
    ASSERT_EQ(corvex::GCHeap::instance(), nullptr);
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    struct Seen {
        std::atomic<bool> done{false};
        uint32_t queued = 0;
        size_t usage = 0;
    } seen;
    TSafeThread thread(97);
    ASSERT_TRUE(thread.Start(
        [](void* arg) {
            auto* s = static_cast<Seen*>(arg);
            corvex::FixedMalloc* fm = corvex::FixedMalloc::getFixedMalloc(0);
            fm->free(fm->alloc(40));
            corvex::DeferredFreeList* list = corvex::DeferredFreeScope::currentList();
            s->queued = list ? list->count : 0;
            s->usage = fm->getUsage();
            s->done = true;
        },
        &seen, 0, "Frees"));
    while (!seen.done) PlatformSleepMs(1);
    ASSERT_TRUE(thread.StopAndWait(60000));
    EXPECT_EQ(seen.queued, 1u);
    EXPECT_GT(seen.usage, 0u);
    EXPECT_EQ(corvex::FixedMalloc::getFixedMalloc(0)->getUsage(), 0u);
    EXPECT_EQ(corvex::GCHeap::destroyInstance(), 0u);
}
