/*
 * Checks the link between critical sections and the collector's enter frames. A guard taken inside
 * a frame puts its section on that frame's abortUnwindList and counts the holds, so that an
 * out-of-memory abort, which jumps back to the frame, can release them. The tests follow that
 * bookkeeping through nesting, aborts, condition waits and deletion. The last test uses sections
 * and conditions with neither heap nor frame.
 */
#include "core/PlatformCriticalSection.h"
#include "core/PlatformCondition.h"
#include "gc/EnterFrame.h"
#include "gc/GCHeap.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <thread>

namespace {

class CriticalSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvex::GCHeapSettings s;
        s.initialSize = 32;
        s.outOfMemoryExitCode = 0;
        corvex::GCHeap::createInstance(s);
    }
    void TearDown() override {
        // An out-of-memory abort may have destroyed the heap already, once its last frame left, so
        // the instance is checked first.
        if (corvex::GCHeap::instance()) corvex::GCHeap::destroyInstance();
    }
    // A section can be locked again by the thread that holds it, so only a second thread can tell
    // whether it is free. If it is still held, join() does not return, and the failure shows as a
    // hang instead of a false result.
    static bool otherThreadCanLock(PlatformCriticalSection& cs) {
        bool locked = false;
        std::thread t([&] {
            CriticalSectionLock guard(cs);
            locked = true;
        });
        t.join();
        return locked;
    }
};

TEST_F(CriticalSectionTest, NestedHoldsLinkOnceAndCountHolds) {
    PlatformCriticalSection cs;
    ASSERT_TRUE(cs.isValid());
    corvex::EnterFrame frame;
    {
        CriticalSectionLock outer(cs);
        EXPECT_EQ(cs.frame, &frame);
        EXPECT_EQ(frame.abortUnwindList, &cs);
        {
            CriticalSectionLock inner(cs);
            EXPECT_EQ(cs.getHoldCount(), 2u);
            EXPECT_EQ(cs.next, nullptr);  // linked once
        }
        EXPECT_EQ(cs.getHoldCount(), 1u);
        EXPECT_EQ(cs.frame, &frame);
    }
    EXPECT_EQ(cs.getHoldCount(), 0u);
    EXPECT_EQ(cs.frame, nullptr);
    EXPECT_EQ(frame.abortUnwindList, nullptr);
}

TEST_F(CriticalSectionTest, NoFrameMeansNoBookkeeping) {
    PlatformCriticalSection cs;
    {
        // The lock itself works without a frame, but there is no list to link into, so the count
        // stays at 0 even while the section is held.
        CriticalSectionLock guard(cs);
        EXPECT_EQ(cs.getHoldCount(), 0u);
        EXPECT_EQ(cs.frame, nullptr);
    }
    EXPECT_TRUE(otherThreadCanLock(cs));
}

TEST_F(CriticalSectionTest, OutOfMemoryAbortReleasesHeldSections) {
    PlatformCriticalSection cs, other;
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    heap->settings().returnMemory = false;
    // The heap may grow by 40 at most, so the request for 100 below cannot be met by growing.
    heap->settings().heapLimit = heap->getTotalHeapSize() + 40;
    // A local changed between setjmp and the jump back has a defined value afterwards only if it
    // is volatile.
    volatile bool resumed = false;
    {
        corvex::GCHeap::enterLockAcquire();
        corvex::EnterFrame frame;
        corvex::GCHeap::enterLockRelease();
        // The first return is 0 and runs the allocation; the abort comes back here with another
        // value. The jump does not run the guards' destructors, so the releases checked below must
        // come from the frame's list.
        if (setjmp(frame.jmpbuf) == 0) {
            CriticalSectionLock a(cs);
            // A second hold of cs gives one link with a count of two, and other adds a second
            // link. The abort has to undo the full count and walk the whole list.
            CriticalSectionLock b(cs);
            CriticalSectionLock c(other);
            heap->allocBlock(0, 100);  // over the hard limit
            ADD_FAILURE() << "the allocation returned";
        } else {
            resumed = true;
            // Unwound: both holds of cs and the hold of other were released.
            EXPECT_EQ(cs.getHoldCount(), 0u);
            EXPECT_EQ(other.getHoldCount(), 0u);
            EXPECT_EQ(frame.abortUnwindList, nullptr);
            EXPECT_TRUE(otherThreadCanLock(cs));
            EXPECT_TRUE(otherThreadCanLock(other));
        }
    }
    EXPECT_TRUE(resumed);
    EXPECT_EQ(corvex::GCHeap::instance(), nullptr);  // destroyed when the last frame left
}

TEST_F(CriticalSectionTest, OutOfMemoryWithExitCodeEndsTheProcessWith128) {
    // In this style the child process starts the test binary afresh instead of continuing from a
    // plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            corvex::GCHeap* heap = corvex::GCHeap::instance();
            heap->settings().outOfMemoryExitCode = 128;
            heap->settings().returnMemory = false;
            heap->settings().heapLimit = heap->getTotalHeapSize() + 40;
            PlatformCriticalSection cs;
            corvex::EnterFrame frame;
            CriticalSectionLock guard(cs);
            heap->allocBlock(0, 100);
        },
        ::testing::ExitedWithCode(128), "error: out of memory");
}

// A thread waiting on a condition lets go of its hold while it sleeps: the thread that takes
// the section meanwhile holds it in its own frame (an abort there releases it), and the waiter
// holds it in its frame again once woken.
TEST_F(CriticalSectionTest, AConditionWaitLeavesTheHoldToWhoeverTakesTheSection) {
    PlatformCriticalSection cs;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    bool waiting = false, ready = false;
    std::thread waiter([&] {
        corvex::EnterFrame frame;
        CriticalSectionLock hold(cs);
        waiting = true;
        while (!ready) PlatformConditionWait(&condition, &cs, kConditionWaitForever);
        EXPECT_EQ(cs.getHoldCount(), 1u);
        EXPECT_EQ(cs.frame, &frame);
    });
    corvex::EnterFrame frame;
    // The flag waiting is set and read only under the section. Finding it set here means the
    // waiter has let go inside its wait. Otherwise this thread releases the section, yields and
    // tries again.
    for (bool told = false; !told;) {
        {
            CriticalSectionLock hold(cs);
            // Taken while the waiter is past its first wait: the waiter sleeps in it.
            if (waiting) {
                EXPECT_EQ(cs.getHoldCount(), 1u);
                EXPECT_EQ(cs.frame, &frame);
                // ready changes while the section is held, so the waiter cannot miss it between
                // testing the flag and going to sleep.
                ready = told = true;
                PlatformConditionBroadcast(&condition);
            }
        }
        if (!told) std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(cs.getHoldCount(), 0u);
    EXPECT_EQ(frame.abortUnwindList, nullptr);
    pthread_cond_destroy(&condition);
}

TEST_F(CriticalSectionTest, DestroyedWhileHeldLeavesNoLinkBehind) {
    corvex::EnterFrame frame;
    {
        auto* cs = new PlatformCriticalSection;
        cs->lock();
        // The hold is registered by hand, without a guard, so the section can be deleted while the
        // frame lives on. A link left in the frame would then point to freed memory.
        cs->registerHold();
        EXPECT_EQ(frame.abortUnwindList, cs);
        cs->unlock();
        delete cs;
    }
    EXPECT_EQ(frame.abortUnwindList, nullptr);
}

}  // namespace

TEST(PlatformCondition, BroadcastWakesEveryWaiterAndALimitRunsOut) {
    PlatformCriticalSection cs;
    pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
    bool ready = false;
    int woken = 0;
    // The loop works in either order: a thread that locks after ready was set skips the wait, and
    // one already asleep is woken by the broadcast. The section also guards the increment of
    // woken.
    auto waiter = [&] {
        cs.lock();
        while (!ready) EXPECT_TRUE(PlatformConditionWait(&condition, &cs, kConditionWaitForever));
        ++woken;
        cs.unlock();
    };
    std::thread a(waiter), b(waiter);
    cs.lock();
    ready = true;
    PlatformConditionBroadcast(&condition);
    cs.unlock();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);

    // Nobody signals: a limited wait answers that it timed out, holding the section again.
    cs.lock();
    // Zero is a limit that has already run out, not a wait without end. The unlock after both
    // waits relies on each timeout taking the section again.
    EXPECT_FALSE(PlatformConditionWait(&condition, &cs, 0));
    EXPECT_FALSE(PlatformConditionWait(&condition, &cs, 20));
    cs.unlock();
    pthread_cond_destroy(&condition);
}
