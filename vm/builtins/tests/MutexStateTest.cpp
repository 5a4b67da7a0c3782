// The shared lock of worker mutexes, with real threads. Every ordering the tests rely
// on is made by waiting for a visible state (the number of queued waiters, a flag
// set by a thread), never by sleeping.
#include "vm/builtins/MutexState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vm/builtins/MutexObject.h"
#include "vm/builtins/tests/Eventually.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class MutexStateTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        state = MutexState::create();
        state->incRef();
        ASSERT_TRUE(state->valid());
    }
    // VMTest's set-up runs this too, before there is a state.
    void TearDown() override {
        if (state) state->decRef();
        state = nullptr;
        VMTest::TearDown();
    }
    MutexState* state = nullptr;
};

TEST_F(MutexStateTest, OwnerRecursesAndOthersWaitForTheLastUnlock) {
    WaitInterrupt mine;
    for (int i = 1; i <= 3; i++) {
        ASSERT_TRUE(state->lock(&mine));
        EXPECT_EQ(state->recursionCount(), i);
    }
    EXPECT_TRUE(state->isOwnedByCurrentThread());
    EXPECT_TRUE(state->tryLock());  // one more level
    EXPECT_EQ(state->recursionCount(), 4);
    EXPECT_TRUE(state->unlock());

    std::atomic<bool> acquired{false};
    std::atomic<bool> triedWhileHeld{true};
    std::thread other([&] {
        WaitInterrupt interrupt;
        triedWhileHeld = state->tryLock();
        acquired = state->lock(&interrupt);
        EXPECT_TRUE(state->isOwnedByCurrentThread());
        EXPECT_EQ(state->recursionCount(), 1);
        EXPECT_TRUE(state->unlock());
    });
    ASSERT_TRUE(eventually([&] { return state->waiterCountForTesting() == 1; }));
    EXPECT_FALSE(triedWhileHeld);
    // A waiter is queued, so even the owner's tryLock gives way.
    EXPECT_FALSE(state->tryLock());
    EXPECT_TRUE(state->unlock());
    EXPECT_TRUE(state->unlock());
    EXPECT_EQ(state->recursionCount(), 1);
    EXPECT_FALSE(acquired);
    EXPECT_EQ(state->waiterCountForTesting(), 1);
    EXPECT_TRUE(state->unlock());
    EXPECT_FALSE(state->isOwnedByCurrentThread());
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(state->recursionCount(), 0);
    EXPECT_EQ(state->waiterCountForTesting(), 0);
}

TEST_F(MutexStateTest, WaitersAcquireInArrivalOrder) {
    WaitInterrupt mine;
    ASSERT_TRUE(state->lock(&mine));
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    const int kThreads = 4;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            WaitInterrupt interrupt;
            ASSERT_TRUE(state->lock(&interrupt));
            {
                std::lock_guard<std::mutex> g(orderLock);
                order.push_back(i);
            }
            EXPECT_TRUE(state->unlock());
        });
        // The next thread starts only once this one is queued.
        ASSERT_TRUE(eventually([&] { return state->waiterCountForTesting() == i + 1; }));
    }
    EXPECT_TRUE(state->unlock());
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(MutexStateTest, InterruptedWaiterLeavesWithoutTheLockOrItsRecord) {
    WaitInterrupt mine;
    ASSERT_TRUE(state->lock(&mine));
    WaitInterrupt victimInterrupt;
    std::atomic<int> result{-1};
    std::thread victim([&] { result = state->lock(&victimInterrupt) ? 1 : 0; });
    // A second waiter queued behind the victim must still get the lock afterwards.
    std::atomic<bool> laterAcquired{false};
    ASSERT_TRUE(eventually([&] { return state->waiterCountForTesting() == 1; }));
    std::thread later([&] {
        WaitInterrupt interrupt;
        laterAcquired = state->lock(&interrupt);
        EXPECT_TRUE(state->unlock());
    });
    ASSERT_TRUE(eventually([&] { return state->waiterCountForTesting() == 2; }));

    victimInterrupt.interrupt();
    victim.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(state->isOwnedByCurrentThread());
    EXPECT_EQ(state->recursionCount(), 1);
    ASSERT_TRUE(eventually([&] { return state->waiterCountForTesting() == 1; }));

    EXPECT_TRUE(state->unlock());
    later.join();
    EXPECT_TRUE(laterAcquired);

    // A request made before the wait is not lost: the lock attempt returns at once.
    ASSERT_TRUE(state->lock(&mine));
    std::thread late([&] { result = state->lock(&victimInterrupt) ? 1 : 0; });
    late.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(state->waiterCountForTesting(), 0);
    EXPECT_TRUE(state->unlock());
}

TEST_F(MutexStateTest, UnlockByANonOwnerIsRefused) {
    EXPECT_FALSE(state->unlock());  // nobody holds it
    WaitInterrupt mine;
    ASSERT_TRUE(state->lock(&mine));
    ASSERT_TRUE(state->lock(&mine));
    std::atomic<bool> refused{false};
    std::thread other([&] { refused = !state->unlock(); });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(state->recursionCount(), 2);
    EXPECT_TRUE(state->isOwnedByCurrentThread());
    EXPECT_TRUE(state->unlock());
    EXPECT_TRUE(state->unlock());
    EXPECT_FALSE(state->unlock());
}

TEST_F(MutexStateTest, SharedReferencesKeepTheStateUntilTheLast) {
    MutexState* shared = MutexState::create();
    EXPECT_EQ(shared->incRef(), 1);
    std::thread holder([shared] {
        shared->incRef();
        WaitInterrupt interrupt;
        EXPECT_TRUE(shared->lock(&interrupt));
        EXPECT_TRUE(shared->unlock());
        shared->decRef();
    });
    holder.join();
    EXPECT_EQ(shared->refCount(), 1);
    EXPECT_EQ(shared->decRef(), 0);  // freed here; ASan reports any later use
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

TEST_F(MutexStateTest, MutexObjectsShareOneCountedState) {
    VTable* vt = newNativeTestVTable(gc.get(), sizeof(MutexObject), "Mutex");
    auto* first = new (gc.get(), MutexObject::kAllocFlags) MutexObject(vt, nullptr);
    auto* second = new (gc.get(), MutexObject::kAllocFlags) MutexObject(vt, nullptr);
    EXPECT_EQ(first->state(), nullptr);
    first->setState(state);
    second->setState(state);
    EXPECT_EQ(state->refCount(), 3);
    second->setState(state);  // the same state again changes nothing
    EXPECT_EQ(state->refCount(), 3);
    first->setState(nullptr);
    EXPECT_EQ(state->refCount(), 2);
    second->setState(nullptr);
    EXPECT_EQ(state->refCount(), 1);
}

}  // namespace
}  // namespace corvex
