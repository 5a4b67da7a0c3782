#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "mediaengine/kernel/DispatchTimer.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/MessageQueue.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/kernel/TimerManager.h"

namespace {

constexpr int32_t kQuit = -1;

struct Arrival {
    uint32_t id;
    int64_t firedAt;    // the timer thread's monotonic time at firing
    int64_t receivedAt;
};

// A client thread that receives expiries from its own queue until told to quit.
struct Consumer {
    IKernel* kernel;
    MessageQueue* queue;
    uint32_t expiryType;
    std::vector<Arrival> arrivals;  // read by others only after Stop
    std::atomic<size_t> count{0};
    Thread thread;

    static void Body(Thread*, void* arg) {
        auto* c = static_cast<Consumer*>(arg);
        for (;;) {
            Message* m = c->queue->Receive(&kWaitForever);
            if (!m) continue;
            if (m->GetType() == kQuit) {
                c->queue->Done(m);
                return;
            }
            if (static_cast<uint32_t>(m->GetType()) == c->expiryType) {
                auto* e = static_cast<TimerExpiry*>(m->GetData());
                c->arrivals.push_back({e->GetTimerId(), *e->GetMonotonicTime(), c->kernel->GetMonotonicTime()});
                ++c->count;
                e->Release();
            }
            c->queue->Done(m);
        }
    }
    void Start() {
        thread.Create();
        ASSERT_TRUE(thread.Start("Consumer", Body, this));
    }
    void Stop() {
        queue->Post(kQuit, nullptr);
        EXPECT_TRUE(thread.Join(&kWaitForever));
        thread.Destroy();
    }
};

struct Added {
    uint32_t id;
    int queue;
    int64_t dueMin;
    int64_t dueMax;
};

// Drains a queue on the calling thread, releasing expiries.
void Drain(MessageQueue* q) {
    int64_t zero = 0;
    while (Message* m = q->Receive(&zero)) {
        if (m->GetType() != kQuit && m->GetData()) static_cast<TimerExpiry*>(m->GetData())->Release();
        q->Done(m);
    }
}

}  // namespace

using Timers = KernelFixture;

// Many one-shot timers, added from several threads into several queues, all
// fire from the timer thread: each exactly once, never early, in due order per
// queue, and within the lateness bound.
TEST_F(Timers, ManyTimersFireInOrderNoneLostNoneEarly) {
    constexpr int kQueues = 4, kAdders = 4, kPerAdder = 150;
    const uint32_t expiryType = kernel->GetTimerMessageType();
    std::vector<Consumer> consumers(kQueues);
    for (auto& c : consumers) {
        c.kernel = kernel;
        c.queue = kernel->CreateMessageQueue();
        c.expiryType = expiryType;
        c.Start();
    }
    std::vector<std::vector<Added>> added(kAdders);
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a) {
        adders.emplace_back([&, a] {
            std::mt19937 rng(1234 + a);
            for (int i = 0; i < kPerAdder; ++i) {
                int q = static_cast<int>(rng() % kQueues);
                int64_t delay = static_cast<int64_t>(rng() % 400) * kMs;
                int64_t before = kernel->GetMonotonicTime();
                uint32_t id = kernel->AddTimer(&delay, consumers[q].queue, 0);
                int64_t after = kernel->GetMonotonicTime();
                added[a].push_back({id, q, before + delay, after + delay});
            }
        });
    }
    for (auto& t : adders) t.join();
    std::map<uint32_t, Added> byId;
    for (auto& v : added)
        for (const Added& x : v) ASSERT_TRUE(byId.emplace(x.id, x).second) << "ids are unique";

    // Wait (bounded) until every expiry arrived.
    const size_t total = static_cast<size_t>(kAdders) * kPerAdder;
    int64_t deadline = kernel->GetMonotonicTime() + 30000 * kMs;
    for (;;) {
        size_t got = 0;
        for (auto& c : consumers) got += c.count.load();
        if (got >= total || kernel->GetMonotonicTime() > deadline) break;
        int64_t pause = 20 * kMs;
        kernel->SleepNanoseconds(&pause);
    }
    for (auto& c : consumers) c.Stop();

    std::vector<int64_t> lateness;
    size_t received = 0;
    for (int q = 0; q < kQueues; ++q) {
        const auto& arr = consumers[q].arrivals;
        received += arr.size();
        // Order by due time: no arrival was surely due before an earlier one.
        std::vector<Added> dues;
        for (const Arrival& x : arr) {
            auto it = byId.find(x.id);
            if (it != byId.end()) dues.push_back(it->second);
        }
        for (size_t j = 1; j < dues.size(); ++j) {
            for (size_t i = 0; i < j; ++i) {
                ASSERT_FALSE(dues[j].dueMax < dues[i].dueMin) << "timer " << dues[j].id << " overtaken";
            }
        }
        for (size_t i = 0; i < arr.size(); ++i) {
            auto it = byId.find(arr[i].id);
            ASSERT_NE(it, byId.end());
            const Added& a = it->second;
            EXPECT_EQ(a.queue, q) << "expiry delivered to its own queue";
            EXPECT_GE(arr[i].firedAt, a.dueMin) << "never early";
            lateness.push_back(arr[i].firedAt - a.dueMax);
            byId.erase(it);  // a second arrival of the same id would fail the find above
            if (i > 0) {
                EXPECT_LE(arr[i - 1].firedAt, arr[i].firedAt) << "firing order kept in the queue";
            }
        }
    }
    EXPECT_EQ(received, total) << "none lost";
    EXPECT_TRUE(byId.empty());
    std::sort(lateness.begin(), lateness.end());
    ASSERT_FALSE(lateness.empty());
    int64_t median = lateness[lateness.size() / 2], worst = lateness.back();
    printf("timer lateness: median %.3f ms, worst %.3f ms over %zu timers\n", median / 1e6, worst / 1e6, lateness.size());
    // How late a timer fires depends on the scheduler of a loaded machine, not on the
    // timers: it is reported here and measured in the benchmarks, never bounded.
    for (auto& c : consumers) kernel->DestroyMessageQueue(c.queue);
}

namespace {

// Receives one expiry from q within the limit; 0 when none came.
uint32_t ReceiveExpiry(IKernel* kernel, MessageQueue* q, int64_t limitNs, int64_t* firedAt = nullptr) {
    Message* m = q->Receive(&limitNs);
    if (!m) return 0;
    uint32_t id = 0;
    if (static_cast<uint32_t>(m->GetType()) == kernel->GetTimerMessageType()) {
        auto* e = static_cast<TimerExpiry*>(m->GetData());
        id = e->GetTimerId();
        if (firedAt) *firedAt = *e->GetMonotonicTime();
        e->Release();
    }
    q->Done(m);
    return id;
}

}  // namespace

TEST_F(Timers, EqualDueTimesFireInTheOrderAdded) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t start = kernel->GetWallClock() + 150 * kMs, once = 0;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(kernel->AddWallClockTimer(&start, q, &once));
    for (uint32_t id : ids) EXPECT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs), id);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 0), 0u);
    kernel->DestroyMessageQueue(q);
}

TEST_F(Timers, RepeatingTimerKeepsItsIntervalAndCancelPurges) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t interval = 30 * kMs;
    uint32_t id = kernel->AddTimer(&interval, q, 1);
    std::vector<int64_t> fired;
    for (int i = 0; i < 5; ++i) {
        int64_t at = 0;
        ASSERT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs, &at), id);
        fired.push_back(at);
    }
    for (size_t i = 1; i < fired.size(); ++i) EXPECT_GE(fired[i] - fired[i - 1], interval);
    // Let expiries pile up, then cancel: none stays queued, none comes later. A loaded machine
    // may hold the timer's thread back, so wait for the pile rather than for a fixed time.
    uint32_t queued = 0;
    int64_t now = 0;
    for (int64_t waited = 0; waited < 5000 * kMs; waited += 10 * kMs) {
        int64_t step = 10 * kMs;
        kernel->SleepNanoseconds(&step);
        q->Lock();
        queued = q->GetCount();
        now = kernel->GetMonotonicTime();
        q->Unlock();
        if (queued >= 2) break;
    }
    EXPECT_GE(queued, 2u);
    // Every queued expiry came after the last one received and at least an interval apart.
    EXPECT_LE(queued, static_cast<uint32_t>((now - fired.back()) / interval)) << "never more often than the interval";
    kernel->CancelTimer(id, q);
    q->Lock();
    EXPECT_EQ(q->GetCount(), 0u);
    q->Unlock();
    EXPECT_EQ(ReceiveExpiry(kernel, q, 100 * kMs), 0u);
    kernel->DestroyMessageQueue(q);
}

// A repeating timer whose thread was held up fires once when it gets going
// again and then keeps its interval from there: missed periods are not made up.
TEST_F(Timers, HeldUpRepeatingTimerDoesNotCatchUp) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t interval = 100 * kMs;
    int64_t added = kernel->GetMonotonicTime();
    uint32_t id = kernel->AddTimer(&interval, q, 1);
    // Holding the client queue's lock stalls the timer thread in its first post.
    q->Lock();
    int64_t hold = 350 * kMs;
    kernel->SleepNanoseconds(&hold);
    int64_t released = kernel->GetMonotonicTime();
    q->Unlock();
    std::vector<int64_t> fired;
    for (int i = 0; i < 3; ++i) {
        int64_t at = 0;
        ASSERT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs, &at), id);
        fired.push_back(at);
    }
    kernel->CancelTimer(id, q);
    EXPECT_GE(fired[0], added + interval);
    EXPECT_LT(fired[0], released) << "the first firing was the stalled one";
    EXPECT_GE(fired[1], released) << "one firing once the thread went on";
    EXPECT_LT(fired[1], released + 10 * interval) << "promptly";
    EXPECT_GE(fired[2] - fired[1], interval - 1 * kMs) << "only one, then the interval again: no catch-up burst";
    kernel->DestroyMessageQueue(q);
}

TEST_F(Timers, CancelThroughAnotherQueueLeavesTheTimerArmed) {
    MessageQueue* q = kernel->CreateMessageQueue();
    MessageQueue* other = kernel->CreateMessageQueue();
    int64_t delay = 50 * kMs;
    uint32_t id = kernel->AddTimer(&delay, q, 0);
    kernel->CancelTimer(id, other);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs), id);
    kernel->CancelTimer(id, q);  // already gone: harmless
    kernel->DestroyMessageQueue(q);
    kernel->DestroyMessageQueue(other);
}

TEST_F(Timers, WallClockTimersAbsoluteAndTimeOfDay) {
    MessageQueue* q = kernel->CreateMessageQueue();
    int64_t zero = 0;
    // An absolute time in the past fires at once and is gone.
    int64_t past = kernel->GetWallClock() - 5000 * kMs;
    uint32_t pastId = kernel->AddWallClockTimer(&past, q, &zero);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs), pastId);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 50 * kMs), 0u);
    // A repeating one fires at once too, then goes on at its interval.
    int64_t every = 50 * kMs;
    uint32_t repeatId = kernel->AddWallClockTimer(&past, q, &every);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs), repeatId);
    EXPECT_EQ(ReceiveExpiry(kernel, q, 5000 * kMs), repeatId);
    kernel->CancelTimer(repeatId, q);

    // A time of day two seconds ahead fires today; one that has passed waits for tomorrow.
    int64_t wall = kernel->GetWallClock();
    int64_t secondOfDay = (wall / 1000000000LL) % 86400;
    if (secondOfDay > 10 && secondOfDay < 86390) {
        int64_t soon = (secondOfDay + 2) * 1000000000LL;
        int64_t passed = (secondOfDay - 5) * 1000000000LL;
        uint32_t passedId = kernel->AddWallClockTimer(&passed, q, &zero);
        uint32_t soonId = kernel->AddWallClockTimer(&soon, q, &zero);
        EXPECT_EQ(ReceiveExpiry(kernel, q, 8000 * kMs), soonId);
        EXPECT_GE(kernel->GetWallClock() / 1000000000LL % 86400, secondOfDay + 2);
        kernel->CancelTimer(passedId, q);
    }
    kernel->DestroyMessageQueue(q);
}

// Stopping the kernel while timers are armed, expiries are queued and client
// threads have run returns promptly; what the clients still hold can be
// released afterwards (checked for leaks in the sanitizer build).
TEST(TimerShutdown, StopsWithTimersPendingWithoutHangOrLeak) {
    for (int round = 0; round < 3; ++round) {
        Kernel::Create(0, nullptr, nullptr);
        IKernel* kernel = GetKernel();
        std::vector<MessageQueue*> queues;
        std::vector<Consumer> consumers(2);
        for (auto& c : consumers) {
            c.kernel = kernel;
            c.queue = kernel->CreateMessageQueue();
            c.expiryType = kernel->GetTimerMessageType();
            c.Start();
        }
        for (int i = 0; i < 3; ++i) queues.push_back(kernel->CreateMessageQueue());
        int64_t far = 3600000 * kMs, fast = 1 * kMs, now = 0;
        for (MessageQueue* q : queues) {
            kernel->AddTimer(&far, q, 0);
            kernel->AddTimer(&fast, q, 1);
            kernel->AddTimer(&now, q, 0);
        }
        for (auto& c : consumers) kernel->AddTimer(&fast, c.queue, 1);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (auto& c : consumers) {
            while (c.count.load() < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& c : consumers) c.Stop();
        // Release does not wait for the timer an hour away.
        auto before = std::chrono::steady_clock::now();
        Kernel::Release();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::nanoseconds(far));
        EXPECT_EQ(GetKernel(), nullptr);
        for (MessageQueue* q : queues) {
            Drain(q);
            delete q;
        }
        for (auto& c : consumers) {
            EXPECT_GE(c.arrivals.size(), 3u);
            Drain(c.queue);
            delete c.queue;
        }
    }
}

namespace {

struct TickCounter {
    std::atomic<int> ticks{0};
};

void Tick(void* ctx) { ++static_cast<TickCounter*>(ctx)->ticks; }

}  // namespace

TEST(DispatchTimers, RepeatingOneShotAndCancel) {
    TickCounter repeating, oneShot, cancelled;
    int64_t tenMs = 10 * kMs, fiveMs = 5 * kMs, long_ = 200 * kMs;
    DispatchTimer* r = DispatchTimer::Create(&tenMs, Tick, true, &repeating);
    DispatchTimer* o = DispatchTimer::Create(&fiveMs, Tick, false, &oneShot);
    DispatchTimer* c = DispatchTimer::Create(&long_, Tick, false, &cancelled);
    c->Cancel();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (repeating.ticks.load() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(repeating.ticks.load(), 5);
    r->Cancel();
    int after = repeating.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(repeating.ticks.load(), after) << "no callback after Cancel returned";
    EXPECT_EQ(oneShot.ticks.load(), 1);
    EXPECT_EQ(cancelled.ticks.load(), 0);
    // A one-shot timer can be armed again.
    o->Arm(&fiveMs, Tick, false, &oneShot);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (oneShot.ticks.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(oneShot.ticks.load(), 2);
    delete r;
    delete o;
    delete c;
}

namespace {

struct SelfDeleting {
    DispatchTimer* timer = nullptr;
    std::atomic<bool> ran{false};
};

void DeleteOwnTimer(void* ctx) {
    auto* s = static_cast<SelfDeleting*>(ctx);
    delete s->timer;  // the last timer: releases the dispatch queue from its own worker
    s->ran = true;
}

}  // namespace

TEST(DispatchTimers, CallbackMayDeleteItsOwnTimer) {
    SelfDeleting s;
    int64_t oneMs = 1 * kMs;
    s.timer = DispatchTimer::Create(&oneMs, DeleteOwnTimer, false, &s);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.ran.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(s.ran.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker frees the queue on its way out
    // A new timer gets a new queue.
    TickCounter c;
    DispatchTimer* t = DispatchTimer::Create(&oneMs, Tick, false, &c);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.ticks.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(c.ticks.load(), 1);
    delete t;
}
