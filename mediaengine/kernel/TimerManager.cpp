#include "mediaengine/kernel/TimerManager.h"

#include <initializer_list>

#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/MessageQueue.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/kernel/Thread.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int64_t kSecondsPerDay = 86400;

struct CancelCommand {
    uint32_t id;
    MessageQueue* target;
};

// Timers go after every timer due at the same time (first in, first out).
void InsertSorted(Array<TimerRecord*>& list, TimerRecord* t) {
    uint32_t i = 0;
    while (i < list.count && list.data[i]->due <= t->due) ++i;
    if (!list.InsertAt(i, t)) delete t;
}

}  // namespace

// Recycled expiry records (at most ten kept), shared by the timer thread that
// takes them and the clients that give them back.
class TimerExpiryPool {
public:
    TimerExpiryPool() { lock.Init(); }

    TimerExpiry* Take() {
        MutexLocker l(&lock);
        TimerExpiry* e;
        if (free.count) {
            e = free.data[free.count - 1];
            free.RemoveAt(free.count - 1);
        } else {
            e = new TimerExpiry;
            e->owner = this;
        }
        ++refs;
        return e;
    }

    void Return(TimerExpiry* e) {
        lock.Lock();
        if (closed || free.count >= TimerManager::kPoolLimit || !free.Append(e)) delete e;
        bool last = --refs == 0;
        lock.Unlock();
        if (last) Destroy();
    }

    // The manager is going away: pooled records are freed now, outstanding
    // ones when their clients release them.
    void Close() {
        lock.Lock();
        closed = true;
        for (uint32_t i = 0; i < free.count; ++i) delete free.data[i];
        free.Clear();
        bool last = --refs == 0;
        lock.Unlock();
        if (last) Destroy();
    }

private:
    void Destroy() {
        lock.Destroy();
        delete this;
    }

    Mutex lock;
    Array<TimerExpiry*> free;
    int32_t refs = 1;
    bool closed = false;
};

void TimerExpiry::Release() { owner->Return(this); }

TimerManager::~TimerManager() {
    for (uint32_t i = 0; i < monotonicTimers.count; ++i) delete monotonicTimers.data[i];
    for (uint32_t i = 0; i < wallClockTimers.count; ++i) delete wallClockTimers.data[i];
    if (expiryPool) expiryPool->Close();
}

void TimerManager::Start(IKernel* k) {
    kernel = k;
    expiryPool = new TimerExpiryPool;
    thread = new Thread;
    thread->Create();
    queue = kernel->CreateMessageQueue();
    expiryType = kernel->NextSequenceNumber();
    thread->SetPriority(1);
    thread->Start("TimerManager", ThreadBody, this);
}

void TimerManager::ThreadBody(Thread*, void* self) { static_cast<TimerManager*>(self)->Run(); }

uint32_t TimerManager::AddTimer(const int64_t* delay, MessageQueue* target, int32_t repeat) {
    auto* t = new TimerRecord{kernel->GetMonotonicTime() + *delay, *delay, target, kernel->NextSequenceNumber(),
                              repeat != 0};
    uint32_t id = t->id;
    if (!queue->SendAndWait(kAddMonotonic, t)) {
        delete t;
        return 0;
    }
    return id;
}

uint32_t TimerManager::AddWallClockTimer(const int64_t* start, MessageQueue* target, const int64_t* interval) {
    auto* t = new TimerRecord{*start, *interval, target, kernel->NextSequenceNumber(), *interval != 0};
    uint32_t id = t->id;
    if (!queue->SendAndWait(kAddWallClock, t)) {
        delete t;
        return 0;
    }
    return id;
}

void TimerManager::CancelTimer(uint32_t id, MessageQueue* target) {
    CancelCommand cmd{id, target};
    queue->SendAndWait(kCancel, &cmd);
    if (!target) return;
    target->Lock();
    for (uint32_t i = target->GetCount(); i-- > 0;) {
        Message* m = target->GetAt(i);
        if (static_cast<uint32_t>(m->GetType()) != expiryType) continue;
        auto* e = static_cast<TimerExpiry*>(m->GetData());
        if (!e || e->GetTimerId() != id) continue;
        e->Release();
        target->RemoveAt(i);
        target->Done(m);
    }
    target->Unlock();
}

void TimerManager::Stop() {
    if (queue) {
        queue->Post(kStop, nullptr);
        thread->Join(&kWaitForever);
        kernel->DestroyMessageQueue(queue);
        queue = nullptr;
    }
    if (thread) {
        thread->Destroy();
        delete thread;
        thread = nullptr;
    }
}

void TimerManager::Run() {
    int64_t wait = kWaitForever;
    for (;;) {
        if (Message* m = queue->Receive(&wait)) {
            bool stop = false;
            switch (m->GetType()) {
                case kAddMonotonic:
                    InsertSorted(monotonicTimers, static_cast<TimerRecord*>(m->GetData()));
                    break;
                case kAddWallClock:
                    HandleNewWallClockTimer(static_cast<TimerRecord*>(m->GetData()), kernel->GetMonotonicTime(),
                                            kernel->GetWallClock());
                    break;
                case kCancel: {
                    auto* c = static_cast<CancelCommand*>(m->GetData());
                    HandleCancel(c->id, c->target);
                    break;
                }
                case kStop:
                    stop = true;
                    break;
                default:
                    break;
            }
            queue->Done(m);
            if (stop) return;
        }
        int64_t monoNow = kernel->GetMonotonicTime();
        int64_t wallNow = kernel->GetWallClock();
        FireDue(monotonicTimers, monoNow, monoNow, wallNow);
        FireDue(wallClockTimers, wallNow, monoNow, wallNow);
        monoNow = kernel->GetMonotonicTime();
        wallNow = kernel->GetWallClock();
        wait = kWaitForever;
        if (monotonicTimers.count) {
            int64_t d = monotonicTimers.data[0]->due - monoNow;
            wait = d > 0 ? d : 1;
        }
        if (wallClockTimers.count) {
            int64_t d = wallClockTimers.data[0]->due - wallNow;
            if (d <= 0) d = 1;
            if (d < wait) wait = d;
        }
    }
}

void TimerManager::HandleNewWallClockTimer(TimerRecord* t, int64_t monoNow, int64_t wallNow) {
    if (wallNow < t->due) {
        InsertSorted(wallClockTimers, t);
        return;
    }
    int64_t s = t->due / kNsPerSecond;
    if (s >= kSecondsPerDay) {
        PostExpiry(t, monoNow, wallNow);
        if (!t->repeat) {
            delete t;
            return;
        }
        // A repeating timer whose absolute start has passed goes on from now,
        // as after any other firing.
        t->due = wallNow + t->interval;
        InsertSorted(wallClockTimers, t);
        return;
    }
    int64_t nowSeconds = wallNow / kNsPerSecond;
    t->due = (nowSeconds - nowSeconds % kSecondsPerDay + s) * kNsPerSecond;
    if (t->due < wallNow) t->due += kSecondsPerDay * kNsPerSecond;
    InsertSorted(wallClockTimers, t);
}

void TimerManager::HandleCancel(uint32_t id, MessageQueue* target) {
    for (Array<TimerRecord*>* list : {&monotonicTimers, &wallClockTimers}) {
        for (uint32_t i = list->count; i-- > 0;) {
            TimerRecord* t = list->data[i];
            if (t->id != id) continue;
            if (t->target == target) {
                list->RemoveAt(i);
                delete t;
            }
            return;
        }
    }
}

void TimerManager::PostExpiry(TimerRecord* t, int64_t monoNow, int64_t wallNow) {
    TimerExpiry* e = expiryPool->Take();
    e->monotonicTime = monoNow;
    e->wallTime = wallNow;
    e->timerId = t->id;
    // A full target queue loses this expiry; the record goes back to the pool.
    if (!t->target || !t->target->Post(static_cast<int32_t>(expiryType), e)) e->Release();
}

void TimerManager::FireDue(Array<TimerRecord*>& list, int64_t now, int64_t monoNow, int64_t wallNow) {
    // Re-armed timers are put back only after the pass, so a timer fires at
    // most once per pass even when its interval is 0.
    Array<TimerRecord*> rearmed;
    while (list.count && list.data[0]->due <= now) {
        TimerRecord* t = list.data[0];
        list.RemoveAt(0);
        PostExpiry(t, monoNow, wallNow);
        if (t->repeat) {
            t->due = now + t->interval;
            if (!rearmed.Append(t)) delete t;
        } else {
            delete t;
        }
    }
    for (uint32_t i = 0; i < rearmed.count; ++i) InsertSorted(list, rearmed.data[i]);
}
