// The shared lock of worker mutexes, with real threads. Every ordering the tests rely
// on is made by waiting for a visible state (the number of queued waiters, a flag
// set by a thread), never by sleeping.
#include "vm/builtins/MutexState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "vm/builtins/SharedConditionState.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/MutexObject.h"
#include "vm/builtins/tests/Eventually.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/core/tests/TestErrorClasses.h"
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

class ConditionStateTest : public MutexStateTest {
protected:
    void SetUp() override {
        MutexStateTest::SetUp();
        condition = SharedConditionState::create(state);
        condition->incRef();
    }
    void TearDown() override {
        if (condition) condition->decRef();
        condition = nullptr;
        MutexStateTest::TearDown();
    }
    // Holding the mutex: notify and unlock.
    void notifyUnderLock(bool all) {
        WaitInterrupt mine;
        ASSERT_TRUE(state->lock(&mine));
        if (all) condition->notifyAll();
        else condition->notify();
        EXPECT_TRUE(state->unlock());
    }
    SharedConditionState* condition = nullptr;
};

// A single notification wakes the oldest waiter; all of them get their levels back.
TEST_F(ConditionStateTest, NotifyWakesTheOldestAndNotifyAllTheRest) {
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    std::atomic<int> timedOut{0};
    for (int i = 0; i < 3; i++) {
        threads.emplace_back([&, i] {
            WaitInterrupt interrupt;
            ASSERT_TRUE(state->lock(&interrupt));
            ASSERT_TRUE(state->lock(&interrupt));  // two levels, both given back
            WaitOutcome o = condition->wait(&interrupt, -1);
            EXPECT_FALSE(o.interrupted);
            if (o.timedOut) timedOut++;
            EXPECT_EQ(state->recursionCount(), 2);
            {
                std::lock_guard<std::mutex> g(orderLock);
                order.push_back(i);
            }
            EXPECT_TRUE(state->unlock());
            EXPECT_TRUE(state->unlock());
        });
        ASSERT_TRUE(eventually([&] { return condition->waiterCountForTesting() == i + 1; }));
    }
    // Waiting released the mutex.
    EXPECT_TRUE(state->tryLock());
    EXPECT_TRUE(state->unlock());
    notifyUnderLock(false);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> g(orderLock);
        return order.size() == 1;
    }));
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(condition->waiterCountForTesting(), 2);
    notifyUnderLock(true);
    for (std::thread& t : threads) t.join();
    std::sort(order.begin() + 1, order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(timedOut, 0);
}

TEST_F(ConditionStateTest, TimedWaitsReportTheTimeOutAndKeepTheLevels) {
    WaitInterrupt mine;
    ASSERT_TRUE(state->lock(&mine));
    ASSERT_TRUE(state->lock(&mine));
    for (int32_t ms : {0, 15}) {
        SCOPED_TRACE(ms);
        WaitOutcome o = condition->wait(&mine, ms);
        EXPECT_TRUE(o.timedOut);
        EXPECT_FALSE(o.interrupted);
        EXPECT_TRUE(state->isOwnedByCurrentThread());
        EXPECT_EQ(state->recursionCount(), 2);
    }
    // A notification inside the time limit wins.
    std::thread notifier([&] {
        ASSERT_TRUE(eventually([&] { return condition->waiterCountForTesting() == 1; }));
        notifyUnderLock(false);
    });
    WaitOutcome o = condition->wait(&mine, 60000);
    notifier.join();
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(state->recursionCount(), 2);
    EXPECT_TRUE(state->unlock());
    EXPECT_TRUE(state->unlock());
}

// Stopping one waiter does not spend a notification on it, and the stopped waiter
// leaves without the mutex. A script time-out request stops a wait the same way.
TEST_F(ConditionStateTest, InterruptedWaiterLeavesAndTheNotificationGoesToTheNext) {
    WaitInterrupt victimInterrupt;
    std::atomic<int> victimResult{-1}, otherResult{-1};
    std::thread victim([&] {
        ASSERT_TRUE(state->lock(&victimInterrupt));
        WaitOutcome o = condition->wait(&victimInterrupt, -1);
        victimResult = o.interrupted ? 1 : 0;
        EXPECT_FALSE(state->isOwnedByCurrentThread());
    });
    ASSERT_TRUE(eventually([&] { return condition->waiterCountForTesting() == 1; }));
    std::thread other([&] {
        WaitInterrupt interrupt;
        ASSERT_TRUE(state->lock(&interrupt));
        WaitOutcome o = condition->wait(&interrupt, -1);
        otherResult = o.interrupted || o.timedOut ? 1 : 0;
        EXPECT_TRUE(state->unlock());
    });
    ASSERT_TRUE(eventually([&] { return condition->waiterCountForTesting() == 2; }));
    WaitInterrupt mine;
    ASSERT_TRUE(state->lock(&mine));
    victimInterrupt.interrupt();
    condition->notify();
    EXPECT_TRUE(state->unlock());
    victim.join();
    other.join();
    EXPECT_EQ(victimResult, 1);
    EXPECT_EQ(otherResult, 0);

    std::atomic<int32_t> word{0};
    WaitInterrupt watched;
    watched.watchTimeoutRequest(&word);
    std::atomic<bool> stopped{false};
    std::thread sleeper([&] {
        ASSERT_TRUE(state->lock(&watched));
        stopped = condition->wait(&watched, -1).interrupted;
    });
    ASSERT_TRUE(eventually([&] { return condition->waiterCountForTesting() == 1; }));
    word = WaitInterrupt::kScriptTimeoutRequest;
    // The request is seen at the next wake-up.
    ASSERT_TRUE(state->lock(&mine));
    condition->notifyAll();
    EXPECT_TRUE(state->unlock());
    sleeper.join();
    EXPECT_TRUE(stopped);
}

TEST_F(ConditionStateTest, LastReferenceOnAnotherThreadReleasesTheMutexState) {
    EXPECT_EQ(state->refCount(), 2);  // the test's and the condition's
    SharedConditionState* handed = condition;
    condition = nullptr;
    std::thread last([handed] { handed->decRef(); });
    last.join();
    EXPECT_EQ(state->refCount(), 1);
}

// ---- the script objects' native halves

class MutexObjectTest : public MutexStateTest {
protected:
    void SetUp() override {
        MutexStateTest::SetUp();
        holder.reset(new TestToplevelHolder(core));
        Toplevel* t = holder->toplevel;
        mutexVTable = newNativeTestVTable(core, t, sizeof(MutexObject), "Mutex");
        conditionVTable = newNativeTestVTable(core, t, sizeof(ConditionObject), "Condition");
    }
    void TearDown() override {
        holder.reset();
        MutexStateTest::TearDown();
    }
    MutexObject* newMutex() {
        auto* m = new (gc.get(), MutexObject::kAllocFlags) MutexObject(mutexVTable, nullptr);
        m->construct();
        return m;
    }
    std::unique_ptr<TestToplevelHolder> holder;
    VTable* mutexVTable = nullptr;
    VTable* conditionVTable = nullptr;
};

TEST_F(MutexObjectTest, ErrorsOfLockingAndWaitingWithoutTheMutex) {
    MutexObject* m = newMutex();
    auto* c = new (gc.get(), ConditionObject::kAllocFlags) ConditionObject(conditionVTable, nullptr);
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t classNumber;
        int32_t id;
    } const cases[] = {
        {"unlock unowned", [&] { m->unlock(); }, Toplevel::kIllegalOperationErrorClass, 1514},
        {"null mutex", [&] { c->construct(nullptr); }, Toplevel::kArgumentErrorClass, 2007},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CaughtError e = catchScriptError(core, [&] { k.call(); });
        EXPECT_EQ(e.classNumber, k.classNumber);
        EXPECT_EQ(e.id, k.id);
    }
    c->construct(m);
    EXPECT_EQ(c->mutex(), m);
    EXPECT_EQ(c->state()->mutexState(), m->state());
    const Case unowned[] = {
        {"wait", [&] { c->wait(-1); }, Toplevel::kIllegalOperationErrorClass, 1518},
        {"notify", [&] { c->notify(); }, Toplevel::kIllegalOperationErrorClass, 1516},
        {"notifyAll", [&] { c->notifyAll(); }, Toplevel::kIllegalOperationErrorClass, 1517},
        {"timeout -1.5", [&] { c->wait(-1.5); }, Toplevel::kArgumentErrorClass, 1515},
        {"timeout NaN", [&] { c->wait(std::numeric_limits<double>::quiet_NaN()); }, Toplevel::kArgumentErrorClass, 1515},
    };
    for (const Case& k : unowned) {
        SCOPED_TRACE(k.what);
        CaughtError e = catchScriptError(core, [&] { k.call(); });
        EXPECT_EQ(e.classNumber, k.classNumber);
        EXPECT_EQ(e.id, k.id);
    }
    // Owned: a zero wait gives the mutex up and back and reports the time-out.
    m->lock();
    EXPECT_TRUE(m->tryLock());
    EXPECT_TRUE(c->wait(0));
    EXPECT_TRUE(c->wait(0.2));
    EXPECT_EQ(m->state()->recursionCount(), 2);
    c->notify();
    c->notifyAll();
    m->unlock();
    m->unlock();
    CaughtError e = catchScriptError(core, [&] { m->unlock(); });
    EXPECT_EQ(e.id, 1514);
}

// The lock belongs to the thread: an object for the mutex that is finalized while its
// core runs (a script dropped it after locking) leaves the mutex held, to be unlocked
// through another object for the same state.
TEST_F(MutexObjectTest, AnObjectFinalizedWhileItsCoreRunsLeavesTheLockWithTheThread) {
    MutexObject* first = newMutex();
    MutexState* shared = first->state();
    shared->incRef();
    first->lock();
    first->lock();
    delete first;  // as a collection or reap of the dropped object does
    EXPECT_TRUE(shared->isOwnedByCurrentThread());
    EXPECT_EQ(shared->recursionCount(), 2);
    EXPECT_TRUE(shared->unlock());
    EXPECT_TRUE(shared->unlock());
    EXPECT_FALSE(shared->isOwnedByCurrentThread());
    shared->decRef();
}

template <class T>
ScriptObject* createNative(ClassClosure* cls) {
    return new (GC::getGC(cls), T::kAllocFlags) T(cls->ivtable(), cls->prototypePtr());
}

// Hands a mutex and a condition to a second worker's toplevel (two toplevels on one
// core stand for the two sides) and back.
TEST_F(MutexObjectTest, SharedObjectsArriveAsOneObjectPerWorkerAndState) {
    TestToplevelHolder receiving(core);
    Toplevel* r = receiving.toplevel;
    auto addClass = [&](int32_t number, uint16_t size, const char* name, CreateInstanceProc creator) {
        VTable* ivtable = newNativeTestVTable(core, r, size, name);
        VTable* cvtable = newNativeTestVTable(core, r, sizeof(ClassClosure), name);
        GC::writeBarrier(gc.get(), cvtable, &cvtable->ivtable, ivtable);
        cvtable->traits->setItraits(ivtable->traits);
        r->builtinClasses()->setClass(number, new (gc.get(), ClassClosure::kAllocFlags) ClassClosure(cvtable, creator));
    };
    addClass(MutexObject::kClassNumber, sizeof(MutexObject), "Mutex", createNative<MutexObject>);
    addClass(ConditionObject::kClassNumber, sizeof(ConditionObject), "Condition", createNative<ConditionObject>);

    MutexObject* m = newMutex();
    auto* c = new (gc.get(), ConditionObject::kAllocFlags) ConditionObject(conditionVTable, nullptr);
    c->construct(m);
    CrossIsolateValue* sentCondition = sharedObjectToCrossIsolateValue(c->toAtom());
    CrossIsolateValue* sentMutex = sharedObjectToCrossIsolateValue(m->toAtom());
    ASSERT_NE(sentCondition, nullptr);
    ASSERT_NE(sentMutex, nullptr);
    EXPECT_EQ(m->state()->refCount(), 3);  // the object's, the condition's, the value's
    EXPECT_EQ(sharedObjectToCrossIsolateValue(oneIntAtom), nullptr);

    // On the sending side the same value gives back the objects themselves.
    EXPECT_EQ(sentMutex->toAtom(holder->toplevel), m->toAtom());
    EXPECT_EQ(sentCondition->toAtom(holder->toplevel), c->toAtom());

    // The receiving side gets one object per state, however often it is sent, and the
    // received condition's mutex is the received mutex.
    Atom conditionThere = sentCondition->toAtom(r);
    EXPECT_EQ(sentCondition->toAtom(r), conditionThere);
    auto* cThere = static_cast<ConditionObject*>(atomPtr(conditionThere));
    EXPECT_NE(cThere, c);
    EXPECT_EQ(cThere->state(), c->state());
    MutexObject* mThere = cThere->mutex();
    ASSERT_NE(mThere, nullptr);
    EXPECT_EQ(cThere->mutex(), mThere);
    EXPECT_EQ(sentMutex->toAtom(r), mThere->toAtom());
    EXPECT_EQ(mThere->state(), m->state());
    // Locking on one side is locking on the other.
    mThere->lock();
    EXPECT_EQ(m->state()->recursionCount(), 1);
    CaughtError e = catchScriptError(core, [&] { c->notify(); });
    EXPECT_FALSE(e.thrown);
    mThere->unlock();
    EXPECT_EQ(m->state()->recursionCount(), 0);
    delete sentMutex;
    delete sentCondition;
    EXPECT_EQ(m->state()->refCount(), 3);  // a mutex object per side and the one condition state
}

}  // namespace
}  // namespace corvex
