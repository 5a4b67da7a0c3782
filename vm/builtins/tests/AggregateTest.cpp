// Isolates and their aggregate: ids, the state table, starting, terminating, shutdown,
// and the core's stop at a safepoint, with real threads.
#include "vm/builtins/Aggregate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gc/EnterFrame.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/tests/Eventually.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

class TestIsolate : public Isolate {
public:
    TestIsolate(int32_t id, int32_t parentId, Aggregate* a) : Isolate(id, parentId, a) {}
    ScriptObject* workerObject(Toplevel*) override { return nullptr; }
    void doRun() override {
        threadName = NativeThread::current() ? NativeThread::current()->name() : "";
        stateInRun = aggregate()->getState(this);
        if (body) body(this);
    }
    void stopRequested() override { stopRequests++; }
    void stateChanged(int32_t s) override { states.push_back(s); }

    std::function<void(TestIsolate*)> body;
    std::string threadName;
    std::atomic<int32_t> stateInRun{-1};
    std::atomic<int32_t> stopRequests{0};
    std::vector<int32_t> states;
};

class TestFactory : public Aggregate::IsolateFactory {
public:
    Isolate* newIsolate(int32_t id, int32_t parentId, Aggregate* a) override {
        return newFixed<TestIsolate>(id, parentId, a);
    }
};

class AggregateTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        aggregate.set(newFixed<Aggregate>(&factory));
        primordial = make(nullptr);
    }
    // VMTest's set-up runs this too, before there is an aggregate.
    void TearDown() override {
        // Every worker ends before the core and the aggregate go.
        if (aggregate) {
            aggregate->requestShutdown();
            for (auto& ref : held) aggregate->isolateExit(ref.get());
            aggregate->waitAllDone();
        }
        VMTest::TearDown();  // the core drops its isolate
        held.clear();
        aggregate.set(nullptr);
    }
    TestIsolate* make(Isolate* creator) {
        auto* i = static_cast<TestIsolate*>(aggregate->newIsolate(creator));
        if (i) held.emplace_back(i);
        return i;
    }
    int32_t state(Isolate* i) { return aggregate->getState(i); }

    TestFactory factory;
    FixedHeapRef<Aggregate> aggregate;
    std::vector<FixedHeapRef<TestIsolate>> held;
    TestIsolate* primordial = nullptr;
};

TEST_F(AggregateTest, IdsCountUpAndWrapPastTheLastOne) {
    EXPECT_EQ(primordial->id(), 1);
    EXPECT_TRUE(aggregate->isPrimordial(primordial));
    TestIsolate* w = make(primordial);
    EXPECT_EQ(w->id(), 2);
    EXPECT_EQ(w->parentId(), 1);
    EXPECT_EQ(make(w)->id(), 3);
    EXPECT_EQ(state(w), Isolate::kNew);
    EXPECT_EQ(aggregate->activeCount(), 3);
    EXPECT_EQ(aggregate->getIsolate(2), w);
    EXPECT_EQ(aggregate->getIsolate(9), nullptr);

    aggregate->setNextIdForTesting(Aggregate::kLastId - 1);
    EXPECT_EQ(make(primordial)->id(), Aggregate::kLastId - 1);
    // 1 to 3 are taken: the first free value follows, never 2147483647.
    EXPECT_EQ(make(primordial)->id(), 4);
    EXPECT_EQ(make(primordial)->id(), 5);
}

// Every state entered from "new", alone and repeated: what it marks and how the active
// count moves. An ending state entered twice leaves the count once.
TEST_F(AggregateTest, StateTransitionTable) {
    struct Case {
        std::vector<int32_t> path;
        int32_t activeDrop;
        bool interrupted;
        bool failed;
        int32_t stopRequests;
    } const cases[] = {
        {{Isolate::kCanStart}, 0, false, false, 0},
        {{Isolate::kRunning}, 0, false, false, 0},
        {{Isolate::kFinishing}, 0, true, false, 1},
        {{Isolate::kFinishing, Isolate::kFinishing}, 0, true, false, 1},
        {{Isolate::kTerminated}, 1, true, false, 0},
        {{Isolate::kFailed}, 1, false, true, 0},
        {{Isolate::kException}, 1, true, false, 1},
        {{Isolate::kAborted}, 0, false, false, 0},
        // Not meant to happen; the active count must stay right anyway.
        {{Isolate::kTerminated, Isolate::kTerminated}, 1, true, false, 0},
        {{Isolate::kFailed, Isolate::kException}, 1, true, true, 1},
        {{Isolate::kFinishing, Isolate::kTerminated, Isolate::kException}, 1, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        TestIsolate* i = make(primordial);
        int32_t before = aggregate->activeCount();
        for (int32_t s : c.path) aggregate->stateTransition(i, s);
        EXPECT_EQ(state(i), c.path.back());
        EXPECT_EQ(i->states, c.path);
        EXPECT_EQ(before - aggregate->activeCount(), c.activeDrop);
        EXPECT_EQ(i->isInterrupted(), c.interrupted);
        EXPECT_EQ(i->failed(), c.failed);
        EXPECT_EQ(i->stopRequests.load(), c.stopRequests);
        EXPECT_EQ(i->hasEnded(), c.path.back() > Isolate::kFinishing);
    }
}

TEST_F(AggregateTest, StartedWorkerRunsOnItsOwnThreadUntilItExits) {
    aggregate->stateTransition(primordial, Isolate::kRunning);
    TestIsolate* w = make(primordial);
    std::atomic<bool> go{false};
    w->body = [&](TestIsolate* self) {
        while (!go) std::this_thread::yield();
        Aggregate::toplevelCreated(core);  // not this worker's core: no effect
        aggregate->attachCore(core, self);
        Aggregate::toplevelCreated(core);
        while (!self->isInterrupted()) std::this_thread::yield();
        aggregate->isolateExit(self);
    };
    ASSERT_TRUE(aggregate->startIsolate(w));
    ASSERT_TRUE(eventually([&] { return w->stateInRun == Isolate::kStarting; }));
    EXPECT_EQ(w->threadName.rfind("Thread-", 0), 0u);
    go = true;
    ASSERT_TRUE(eventually([&] { return state(w) == Isolate::kRunning; }));
    EXPECT_EQ(aggregate->runningIds(), (std::vector<int32_t>{1, w->id()}));
    // Attached to a core: termination raises the core's request.
    EXPECT_EQ(core->isolate(), w);
    EXPECT_EQ(core->isolateId(), w->id());
    TestIsolate* child = make(w);
    EXPECT_TRUE(aggregate->terminateIsolate(w->id(), nullptr));
    EXPECT_EQ(core->interruptReason(), 2);
    EXPECT_EQ(child->parentId(), 0);
    EXPECT_EQ(aggregate->getIsolate(w->id()), nullptr);
    ASSERT_TRUE(eventually([&] { return state(w) == Isolate::kTerminated; }));
    EXPECT_EQ(w->core(), nullptr);
    // Once ended it cannot be terminated again.
    EXPECT_FALSE(aggregate->terminateIsolate(w->id(), nullptr));
    // The core keeps its reference until it goes.
    EXPECT_EQ(core->isolate(), w);
    core->clearInterrupt();
}

TEST_F(AggregateTest, WorkerNotStartedCannotBeTerminated) {
    TestIsolate* w = make(primordial);
    EXPECT_FALSE(aggregate->terminateIsolate(w->id(), nullptr));
    EXPECT_EQ(state(w), Isolate::kNew);
    EXPECT_EQ(aggregate->getIsolate(w->id()), w);
    EXPECT_FALSE(aggregate->terminateIsolate(77, nullptr));
}

TEST_F(AggregateTest, WorkerTerminatingItselfGetsAnUncatchableError) {
    TestToplevelHolder holder(core);
    TestIsolate* w = make(primordial);
    aggregate->attachCore(core, w);
    aggregate->stateTransition(w, Isolate::kStarting);
    aggregate->stateTransition(w, Isolate::kRunning);
    int32_t flags = 0;
    CaughtError e = catchScriptError(core, [&] { aggregate->terminateIsolate(w->id(), holder.toplevel); });
    if (core->exceptionInFlight) flags = core->exceptionInFlight->flags;
    EXPECT_TRUE(e.thrown);
    EXPECT_EQ(e.classNumber, Toplevel::kErrorClass);
    EXPECT_EQ(e.id, 1513);
    EXPECT_EQ(flags & (Exception::kUncatchable | Exception::kSuppressTelemetry),
              Exception::kUncatchable | Exception::kSuppressTelemetry);
    EXPECT_EQ(state(w), Isolate::kFinishing);
    aggregate->detachCore(w);
    EXPECT_EQ(core->isolate(), nullptr);
    EXPECT_EQ(w->core(), nullptr);
}

TEST_F(AggregateTest, ShutdownEndsWaitingWorkersAndStopsRunningOnes) {
    aggregate->attachCoreUnlocked(core, primordial);
    aggregate->stateTransition(primordial, Isolate::kRunning);
    TestIsolate* notStarted = make(primordial);
    TestIsolate* running = make(primordial);
    std::atomic<bool> sawStop{false};
    running->body = [&](TestIsolate* self) {
        aggregate->stateTransition(self, Isolate::kRunning);
        while (!self->isInterrupted()) std::this_thread::yield();
        sawStop = true;
        aggregate->isolateExit(self);
    };
    ASSERT_TRUE(aggregate->startIsolate(running));
    ASSERT_TRUE(eventually([&] { return state(running) == Isolate::kRunning; }));
    running->setSharedProperty(reinterpret_cast<const uint8_t*>("k"), 1, CrossIsolateValue::fromPrimitive(oneIntAtom));

    aggregate->requestShutdown();
    EXPECT_EQ(state(notStarted), Isolate::kTerminated);
    EXPECT_EQ(state(primordial), Isolate::kFinishing);
    EXPECT_EQ(core->interruptReason(), 2);
    EXPECT_EQ(aggregate->newIsolate(primordial), nullptr);
    EXPECT_EQ(running->sharedPropertyCount(), 0);

    std::atomic<bool> allDone{false};
    std::thread waiter([&] {
        aggregate->waitAllDone();
        allDone = true;
    });
    ASSERT_TRUE(eventually([&] { return sawStop.load(); }));
    EXPECT_FALSE(allDone);  // the primordial isolate has not exited yet
    aggregate->isolateExit(primordial);
    waiter.join();
    EXPECT_TRUE(allDone);
    EXPECT_EQ(aggregate->activeCount(), 0);
    EXPECT_EQ(state(running), Isolate::kTerminated);
    core->clearInterrupt();
    aggregate->detachCore(primordial);
}

class CountedAggregate : public Aggregate {
public:
    CountedAggregate(IsolateFactory* f, std::atomic<bool>* gone) : Aggregate(f), m_gone(gone) {}
    void destroy() override {
        std::atomic<bool>* gone = m_gone;
        Aggregate::destroy();
        *gone = true;
    }

private:
    std::atomic<bool>* m_gone;
};

// When everyone else has let go, a worker's thread drops the last references to its
// isolate and the aggregate; it must not wait for itself.
TEST_F(AggregateTest, LastReferencesMayGoOnTheWorkersOwnThread) {
    std::atomic<bool> gone{false};
    std::atomic<bool> go{false};
    FixedHeapRef<Aggregate> own(newFixed<CountedAggregate>(&factory, &gone));
    auto* w = static_cast<TestIsolate*>(own->newIsolate(nullptr));
    w->body = [&](TestIsolate* self) {
        while (!go) std::this_thread::yield();
        self->aggregate()->isolateExit(self);
    };
    int32_t id = w->id();
    ASSERT_TRUE(own->startIsolate(w));
    ASSERT_TRUE(eventually([&] { return own->getState(w) == Isolate::kStarting; }));
    EXPECT_TRUE(own->terminateIsolate(id, nullptr));  // out of the table
    own.set(nullptr);
    go = true;
    ASSERT_TRUE(eventually([&] { return gone.load(); }));
}

// An out-of-memory abort that jumps past registered scopes takes their records off the
// manager's list and out of the thread's slot, so that no task waits on a frame that is gone.
TEST_F(AggregateTest, AnAbortUnwindingPastScopesUnregistersThem) {
    aggregate->attachCoreUnlocked(core, primordial);
    EnterFrameSuspension outerFrame;
    {
        EnterFrame frame;
        ASSERT_EQ(EnterFrame::current(), &frame);
        SafepointScope outer(core);
        SafepointScope inner(core);
        ASSERT_TRUE(inner.isRegistered());
        frame.unwindAbortObjects();
        EXPECT_FALSE(outer.isRegistered());
        EXPECT_FALSE(inner.isRegistered());
        EXPECT_EQ(SafepointRecord::current(), nullptr);
        EXPECT_EQ(frame.abortUnwindList, nullptr);
    }
}

// The core's interrupt check stops at a safepoint that another worker's thread asks for,
// and the request raised meanwhile is delivered afterwards.
TEST_F(AggregateTest, CoreStopsAtAWorkersSafepoint) {
    aggregate->attachCoreUnlocked(core, primordial);
    aggregate->stateTransition(primordial, Isolate::kRunning);
    Toplevel* const toplevel = reinterpret_cast<Toplevel*>(uintptr_t(0x1000));  // only handed back
    SafepointScope scope(core);
    ASSERT_TRUE(scope.isRegistered());
    SafepointRecord* mine = SafepointRecord::current();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->isolateId, primordial->id());

    std::atomic<bool> taskRan{false};
    std::atomic<int32_t> statusInTask{-1};
    std::thread requester([&] {
        SafepointRecord r;
        r.isolateId = 99;
        aggregate->safepoints().registerRecord(&r);
        struct Task : SafepointTask {
            void run() override {
                *status = mine->status.load();
                // The stopped thread handles this once it goes on.
                core->raiseInterrupt(1);
                *ran = true;
            }
            SafepointRecord* mine;
            AvmCore* core;
            std::atomic<int32_t>* status;
            std::atomic<bool>* ran;
        } task;
        task.mine = mine;
        task.core = core;
        task.status = &statusInTask;
        task.ran = &taskRan;
        aggregate->runSafepointTask(task);
        aggregate->safepoints().unregisterRecord(&r);
    });
    while (core->interrupts.empty()) {
        if (core->interruptReason() != 0) core->handleInterruptInScript(toplevel, true);
        std::this_thread::yield();
    }
    requester.join();
    EXPECT_TRUE(taskRan);
    EXPECT_EQ(statusInTask.load(), SafepointRecord::kSafe);
    EXPECT_EQ(core->interrupts, std::vector<int32_t>{1});
    EXPECT_EQ(mine->status.load(), SafepointRecord::kUnsafe);
    scope.leave();
    EXPECT_EQ(SafepointRecord::current(), nullptr);
    aggregate->detachCore(primordial);
}

}  // namespace
}  // namespace corvex
