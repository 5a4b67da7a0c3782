// Worker threads, shared counts and safepoints, with real threads. Orderings come from
// waiting for visible states; the only sleeps are inside safepoint tasks, to give a
// thread that wrongly kept running the time to show it.
#include "vm/builtins/SafepointManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/Monitor.h"
#include "vm/builtins/NativeThread.h"
#include "vm/builtins/tests/Eventually.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

using std::chrono::milliseconds;

// Runs a callable as a ThreadBody. NativeThread gets the body by pointer, so a test declares it
// before the thread and sees that thread ended before the body leaves scope.
class FunctionBody : public ThreadBody {
public:
    template <class F>
    explicit FunctionBody(F f) : m_f(f) {}
    void run() override { m_f(); }

private:
    std::function<void()> m_f;
};

// The callable is copied into the task, so a lambda has to capture by reference for its counters
// to be seen in the test after the request.
template <class F>
class FunctionTask : public SafepointTask {
public:
    explicit FunctionTask(F f) : m_f(f) {}
    void run() override { m_f(); }

private:
    F m_f;
};
// Deduces F from the argument, since a lambda's type has no name that could be written in
// FunctionTask<F>.
template <class F>
FunctionTask<F> task(F f) {
    return FunctionTask<F>(f);
}

// ---- threads

class NativeThreadTest : public VMTest {};

TEST_F(NativeThreadTest, StartsOnceAndNamesThreadsInCreationOrder) {
    std::atomic<int> runs{0};
    std::atomic<NativeThread*> seenAsCurrent{nullptr};
    NativeThread* t = nullptr;
    FunctionBody body([&] {
        seenAsCurrent = NativeThread::current();
        runs++;
    });
    auto* first = new NativeThread(&body);
    // The number is read from a first thread, so the check does not depend on how many threads the
    // process made before. If that one is "Thread-7", n is 7 and the next name must be "Thread-8".
    int n = std::atoi(first->name() + std::strlen("Thread-"));
    delete first;  // never started: returns at once
    t = new NativeThread(&body);
    EXPECT_EQ(std::string(t->name()), "Thread-" + std::to_string(n + 1));
    EXPECT_EQ(t->state(), NativeThread::kNotStarted);
    ASSERT_TRUE(t->start());
    // A second start is refused whether the body is still running or already over; the count of
    // one run below confirms that it had no effect.
    EXPECT_FALSE(t->start());
    t->join();
    EXPECT_EQ(t->state(), NativeThread::kFinished);
    t->join();  // after the end: at once
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenAsCurrent.load(), t);
    // The current thread is kept per thread: the body saw t, while the test's own thread, which no
    // NativeThread started, reads null.
    EXPECT_EQ(NativeThread::current(), nullptr);
    delete t;
}

TEST_F(NativeThreadTest, EveryJoinerReturnsWhenTheBodyEnds) {
    Monitor gate;
    bool open = false;
    FunctionBody body([&] {
        // The flag is tested with the gate locked. If the test opens the gate before the body gets
        // here, open is already true and the wait is skipped, so no wake-up is missed.
        gate.lock();
        while (!open) gate.wait();
        gate.unlock();
    });
    NativeThread t(&body);
    ASSERT_TRUE(t.start());
    std::atomic<int> joined{0};
    std::vector<std::thread> joiners;
    for (int i = 0; i < 3; i++) joiners.emplace_back([&] {
        t.join();
        joined++;
    });
    // Holds however far the joiners have come, because the body cannot end before the gate opens
    // and t.join() cannot return before that.
    EXPECT_EQ(joined, 0);
    gate.lock();
    open = true;
    gate.notifyAll();
    gate.unlock();
    for (std::thread& j : joiners) j.join();
    EXPECT_EQ(joined, 3);
}

TEST_F(NativeThreadTest, MonitorTimedWaitReportsTheTimeOut) {
    Monitor m;
    m.lock();
    // A wait of 0 is a time-out that has already expired, not a wait without limit. Nobody
    // notifies m, so both waits must end by time and return true.
    EXPECT_TRUE(m.wait(0));
    EXPECT_TRUE(m.wait(5));
    m.unlock();
}

struct CountedProbe : public FixedHeapRefCounted {
    explicit CountedProbe(std::atomic<int>* d) : destroyed(d) {}
    // The counter is raised before deleteFixed, because the member that points to it goes away
    // with the object.
    void destroy() override {
        (*destroyed)++;
        deleteFixed(this);
    }
    std::atomic<int>* destroyed;
};

TEST_F(NativeThreadTest, LastReferenceOnAnyThreadDestroysOnce) {
    for (int round = 0; round < 20; round++) {
        std::atomic<int> destroyed{0};
        auto* probe = newFixed<CountedProbe>(&destroyed);
        // Holds the first count. Together with one reference from each of the four threads this
        // makes the five waited for below.
        FixedHeapRef<CountedProbe> mine(probe);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < 4; i++) {
            threads.emplace_back([probe, &go] {
                FixedHeapRef<CountedProbe> ref(probe);
                while (!go) std::this_thread::yield();
                // Raises and drops the count 100 times against the other threads. ref keeps it
                // above zero meanwhile, so the final drop comes when a thread's ref goes out of
                // scope.
                for (int k = 0; k < 100; k++) {
                    FixedHeapRef<CountedProbe> again(probe);
                }
            });
        }
        // The threads hold a bare pointer until their ref exists. Dropping mine earlier could
        // destroy the probe before a slow thread had taken its count.
        ASSERT_TRUE(eventually([&] { return probe->refCount() == 5; }));
        mine.set(nullptr);  // the threads' references keep it
        EXPECT_EQ(destroyed, 0);
        go = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(destroyed, 1);
    }
}

// ---- safepoints

// A thread that runs "script code": it counts steps and polls its interrupt word like
// a core does, stopping at safepoints.
class PollingThread {
public:
    // The record is filled in before the thread starts and registers it. Waiting for registered
    // means that a request made right after construction already counts this thread.
    PollingThread(SafepointManager& m, int32_t isolateId) : m_manager(m) {
        record.interruptWord = &word;
        record.isolateId = isolateId;
        m_thread = std::thread([this] { body(); });
        EXPECT_TRUE(eventually([&] { return registered.load(); }));
    }
    // The join lets body() unregister the record before the record and the word it points to are
    // destroyed.
    ~PollingThread() {
        stop = true;
        m_thread.join();
    }
    SafepointRecord record;
    std::atomic<int32_t> word{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> registered{false};
    std::atomic<int64_t> steps{0};
    std::atomic<int32_t> stops{0};
    // A request this thread handles itself (a time-out, say) after this many steps.
    std::atomic<int64_t> clearOtherRequestAfter{-1};

private:
    void body() {
        m_manager.registerRecord(&record);
        registered = true;
        while (!stop) {
            steps++;
            // Read once per turn, so both branches judge the same value even if a requester
            // changes the word in between.
            int32_t w = word.load();
            if (w == 3) {
                // Cleared before stopping. Clearing after the return could wipe out a new request
                // made in the meantime.
                word.store(0);
                // Counted before the thread parks, so the requester finds the stop recorded once
                // its task has run.
                stops++;
                SafepointManager::stopAtSafepoint();
            } else if (w != 0 && clearOtherRequestAfter >= 0 && steps > clearOtherRequestAfter) {
                word.store(0);
            }
            std::this_thread::yield();
        }
        m_manager.unregisterRecord(&record);
    }
    SafepointManager& m_manager;
    std::thread m_thread;
};

// Registers the test's own thread as isolate 1, which makes it a possible requester. Other threads
// take other isolate ids when they are meant to be interrupted.
class SafepointTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        mine.interruptWord = &myWord;
        mine.isolateId = 1;
        manager.registerRecord(&mine);
    }
    void TearDown() override {
        // Unregistering sets manager to null, so a test may already have removed the record
        // itself.
        if (mine.manager) manager.unregisterRecord(&mine);
        VMTest::TearDown();
    }
    SafepointManager manager;
    SafepointRecord mine;
    std::atomic<int32_t> myWord{0};
};

TEST_F(SafepointTest, TaskRunsWhileBothOtherThreadsAreParked) {
    PollingThread a(manager, 2);
    PollingThread b(manager, 3);
    ASSERT_EQ(manager.registeredCountForTesting(), 3);
    int ran = 0;
    auto t = task([&] {
        ran++;
        EXPECT_TRUE(manager.isRequester(pthread_self()));
        EXPECT_EQ(a.record.status.load(), SafepointRecord::kSafe);
        EXPECT_EQ(b.record.status.load(), SafepointRecord::kSafe);
        EXPECT_NE(a.record.stackTop.load(), nullptr);
        // A thread that was still running would add steps during the sleep, since its loop counts
        // on each turn.
        int64_t stepsA = a.steps, stepsB = b.steps;
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(a.steps.load(), stepsA);
        EXPECT_EQ(b.steps.load(), stepsB);
    });
    manager.requestSafepointTask(t);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(manager.hasRequester());
    EXPECT_EQ(mine.status.load(), SafepointRecord::kUnsafe);
    EXPECT_GE(a.stops.load(), 1);
    EXPECT_GE(b.stops.load(), 1);
    // Both go on afterwards, unsafe again.
    for (PollingThread* p : {&a, &b}) {
        // The count may be read while the thread is still parked. Two further steps mean that it
        // has come back round its loop, out of the safepoint.
        int64_t after = p->steps;
        ASSERT_TRUE(eventually([&] { return p->steps > after + 1; }));
        EXPECT_EQ(p->record.status.load(), SafepointRecord::kUnsafe);
    }
}

TEST_F(SafepointTest, ATaskWithNobodyElseRunsAtOnceAndClearsTheOwnRequest) {
    // Left in place, this request would later stop the requester for a safepoint that is already
    // over.
    myWord = 3;
    int ran = 0;
    auto t = task([&] { ran++; });
    manager.requestSafepointTask(t);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(myWord.load(), 0);
}

// A thread blocked GC-safely does not delay the task, and cannot leave its blocking
// call before the task has finished. A collection runs inside the task meanwhile.
TEST_F(SafepointTest, BlockedThreadDoesNotDelayTheTaskAndWaitsForItsEnd) {
    Monitor held;
    // Taken before the thread starts, so its own lock() is sure to block.
    held.lock();
    std::atomic<bool> acquired{false};
    SafepointRecord* blockedRecord = nullptr;
    std::atomic<int32_t> word{0};
    std::thread blocked([&] {
        SafepointRecord r;
        r.interruptWord = &word;
        r.isolateId = 2;
        manager.registerRecord(&r);
        blockedRecord = &r;
        held.lock();  // contended: blocks GC-safely
        acquired = true;
        held.unlock();
        manager.unregisterRecord(&r);
    });
    ASSERT_TRUE(eventually([&] {
        return blockedRecord && blockedRecord->status.load() == SafepointRecord::kSafe;
    }));
    int ran = 0;
    auto t = task([&] {
        ran++;
        held.unlock();  // the blocked thread now gets the mutex, but must stay put
        gc->collect();
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_FALSE(acquired);
    });
    manager.requestSafepointTask(t);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(word.load(), 0);  // safe threads are not interrupted
    blocked.join();
    EXPECT_TRUE(acquired);
}

TEST_F(SafepointTest, OwnIsolateIsNotInterruptedAndBusyThreadsAreWaitedFor) {
    // Another thread of the requester's own isolate, blocked: never interrupted.
    Monitor m;
    std::atomic<int32_t> sameWord{0};
    std::atomic<bool> sameBlocked{false};
    bool release = false;
    std::thread same([&] {
        SafepointRecord r;
        r.interruptWord = &sameWord;
        r.isolateId = mine.isolateId;
        manager.registerRecord(&r);
        m.lock();
        // Set with m held but ahead of the wait: it tells that the thread is registered and about
        // to block, not that it is waiting yet.
        sameBlocked = true;
        while (!release) m.wait();
        m.unlock();
        manager.unregisterRecord(&r);
    });
    ASSERT_TRUE(eventually([&] { return sameBlocked.load(); }));
    // A thread with a time-out request of its own: the requester waits until it has
    // handled it, then interrupts it.
    PollingThread busy(manager, 5);
    busy.word = 1;
    // Set after the word, which stays at 1 until then. With steps at 50, the word is cleared once
    // the count passes 250.
    busy.clearOtherRequestAfter = busy.steps + 200;
    int ran = 0;
    auto t = task([&] {
        ran++;
        EXPECT_EQ(busy.record.status.load(), SafepointRecord::kSafe);
    });
    manager.requestSafepointTask(t);
    EXPECT_EQ(ran, 1);
    // Counted just in the branch for 3, so the safepoint request did arrive after the 1 had been
    // handled.
    EXPECT_GE(busy.stops.load(), 1);
    EXPECT_EQ(sameWord.load(), 0);
    m.lock();
    release = true;
    m.notifyAll();
    m.unlock();
    same.join();
}

TEST_F(SafepointTest, NestedRegistrationMarksTheOuterRecordSafe) {
    EXPECT_EQ(SafepointRecord::current(), &mine);
    SafepointRecord inner;
    inner.interruptWord = &myWord;
    inner.isolateId = 1;
    manager.registerRecord(&inner);
    EXPECT_EQ(SafepointRecord::current(), &inner);
    EXPECT_EQ(inner.previous, &mine);
    EXPECT_EQ(mine.status.load(), SafepointRecord::kSafe);
    // inner is a local, so its address lies on this thread's stack and marks where the outer
    // record's part of it ends.
    EXPECT_EQ(mine.stackTop.load(), static_cast<void*>(&inner));
    // Records leave in the reverse order of registering; this makes the outer one current and
    // unsafe again.
    manager.unregisterRecord(&inner);
    EXPECT_EQ(SafepointRecord::current(), &mine);
    EXPECT_EQ(mine.status.load(), SafepointRecord::kUnsafe);
    EXPECT_EQ(inner.manager, nullptr);
}

}  // namespace
}  // namespace corvex
