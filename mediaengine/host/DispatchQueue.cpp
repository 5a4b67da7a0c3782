/*
 * Runs timer handlers one at a time on a single worker thread that the whole process shares.
 * Callers change a source's state under the queue's mutex; the worker picks the earliest due
 * source, drops the mutex to run its handler, then takes it again to settle what changed
 * meanwhile. The first acquire starts the worker, and the last release stops it and frees the
 * queue along with the sources still on it. Where both mutexes are needed, gGlobalMutex is taken
 * first.
 */
#include "mediaengine/host/DispatchQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// Guarded by the queue's mutex, since the worker and the callers both use it. runner means
// something only while running is true.
struct DispatchTimerSource::State {
    DispatchQueue* queue = nullptr;
    void* context = nullptr;
    Handler handler = nullptr;
    Clock::time_point due{};
    int64_t interval = 0;
    bool armed = false;
    bool resumed = false;
    bool cancelled = false;
    bool running = false;
    bool released = false;
    std::thread::id runner{};
};

struct DispatchQueue::State {
    std::mutex mutex;
    std::condition_variable wake;    // worker: schedule changed or stop
    std::condition_variable idle;    // cancellers: a handler returned
    std::vector<DispatchTimerSource*> sources;
    int refs = 0;
    bool stop = false;
    bool freeOnExit = false;  // released from its own worker: the worker frees it
    DispatchQueue* owner = nullptr;
    std::thread worker;
};

namespace {

std::mutex gGlobalMutex;
DispatchQueue* gGlobal = nullptr;

bool Scheduled(DispatchTimerSource::State* s) { return s->armed && s->resumed && !s->cancelled; }

// Frees a source nobody refers to any more. Called with the queue mutex held.
void MaybeFree(DispatchQueue::State* q, DispatchTimerSource* src) {
    auto* s = src->state;
    // A released source that is still scheduled stays on the list and keeps firing until it is
    // cancelled or its single shot has run.
    if (!s->released || s->running || (s->armed && s->resumed && !s->cancelled)) return;
    q->sources.erase(std::remove(q->sources.begin(), q->sources.end(), src), q->sources.end());
    delete s;
    delete src;
}

}  // namespace

void DispatchWorkerLoop(DispatchQueue::State* q) {
    std::unique_lock<std::mutex> lock(q->mutex);
    while (!q->stop) {
        DispatchTimerSource* next = nullptr;
        for (DispatchTimerSource* src : q->sources) {
            if (Scheduled(src->state) && (!next || src->state->due < next->state->due)) next = src;
        }
        if (!next) {
            q->wake.wait(lock);
            continue;
        }
        Clock::time_point due = next->state->due;  // the source may go away while we wait
        if (Clock::now() < due) {
            // Waking leads to a fresh scan, since an earlier timer may have been set or this
            // source cancelled during the wait.
            q->wake.wait_until(lock, due);
            continue;
        }
        auto* s = next->state;
        if (s->interval > 0) {
            Clock::time_point now = Clock::now();
            s->due += std::chrono::nanoseconds(s->interval);
            // Missed firings are dropped, not made up in a burst: with a 10 ms interval and a due
            // time of 100, running at 103 gives 110, but running at 125 gives 135.
            if (s->due <= now) s->due = now + std::chrono::nanoseconds(s->interval);
        } else {
            // Cleared before the handler runs, so a handler that calls SetTimer keeps its new
            // arming.
            s->armed = false;
        }
        // While the mutex is free, this flag keeps MaybeFree from deleting the source and tells
        // Cancel to wait.
        s->running = true;
        s->runner = std::this_thread::get_id();
        DispatchTimerSource::Handler handler = s->handler;
        lock.unlock();
        if (handler) handler(next);
        lock.lock();
        s->running = false;
        s->runner = std::thread::id();
        q->idle.notify_all();
        MaybeFree(q, next);
    }
    if (q->freeOnExit) {
        lock.unlock();
        // Destroying a std::thread that is still joinable ends the program, so the worker detaches
        // itself before deleting the queue that holds it.
        q->worker.detach();
        delete q->owner;
    }
}

DispatchQueue::DispatchQueue() : state(new State) {}

DispatchQueue::~DispatchQueue() {
    for (DispatchTimerSource* src : state->sources) {
        delete src->state;
        delete src;
    }
    delete state;
}

DispatchQueue* DispatchQueue::AcquireGlobal() {
    std::lock_guard<std::mutex> g(gGlobalMutex);
    if (!gGlobal) {
        gGlobal = new DispatchQueue;
        State* q = gGlobal->state;
        q->owner = gGlobal;
        q->worker = std::thread(DispatchWorkerLoop, q);
    }
    std::lock_guard<std::mutex> l(gGlobal->state->mutex);
    ++gGlobal->state->refs;
    return gGlobal;
}

void DispatchQueue::Release() {
    // Held from the count's drop until gGlobal is cleared, so AcquireGlobal cannot hand out a
    // queue that is stopping.
    std::unique_lock<std::mutex> g(gGlobalMutex);
    {
        std::lock_guard<std::mutex> l(state->mutex);
        if (--state->refs > 0) return;
        state->stop = true;
        // Released from one of its own handlers: the worker cannot join
        // itself, so it frees the queue when its loop ends.
        if (state->worker.get_id() == std::this_thread::get_id()) state->freeOnExit = true;
        state->wake.notify_all();
    }
    if (gGlobal == this) gGlobal = nullptr;
    // Let go before the join, or a handler calling AcquireGlobal would block while this thread
    // waits for it.
    g.unlock();
    if (state->freeOnExit) return;
    state->worker.join();
    delete this;
}

DispatchTimerSource* DispatchTimerSource::Create(DispatchQueue* queue) {
    auto* src = new DispatchTimerSource;
    src->state = new State;
    src->state->queue = queue;
    std::lock_guard<std::mutex> l(queue->state->mutex);
    queue->state->sources.push_back(src);
    return src;
}

void DispatchTimerSource::SetContext(void* context) {
    std::lock_guard<std::mutex> l(state->queue->state->mutex);
    state->context = context;
}

void* DispatchTimerSource::GetContext() {
    std::lock_guard<std::mutex> l(state->queue->state->mutex);
    return state->context;
}

void DispatchTimerSource::SetEventHandler(Handler handler) {
    std::lock_guard<std::mutex> l(state->queue->state->mutex);
    state->handler = handler;
}

void DispatchTimerSource::SetTimer(int64_t delayNs, int64_t intervalNs, int64_t) {
    auto* q = state->queue->state;
    std::lock_guard<std::mutex> l(q->mutex);
    state->due = Clock::now() + std::chrono::nanoseconds(delayNs < 0 ? 0 : delayNs);
    state->interval = intervalNs;
    state->armed = true;
    q->wake.notify_all();
}

// The due time counts from SetTimer, not from here, so a source resumed after that time fires at
// once.
void DispatchTimerSource::Resume() {
    auto* q = state->queue->state;
    std::lock_guard<std::mutex> l(q->mutex);
    state->resumed = true;
    q->wake.notify_all();
}

// The flag stops further firings, then the wait lets a running handler finish. A handler
// cancelling its own source skips the wait, which could never end. A caller must not hold a lock
// that the handler needs.
void DispatchTimerSource::Cancel() {
    auto* q = state->queue->state;
    std::unique_lock<std::mutex> l(q->mutex);
    state->cancelled = true;
    q->wake.notify_all();
    while (state->running && state->runner != std::this_thread::get_id()) q->idle.wait(l);
}

bool DispatchTimerSource::IsCancelled() {
    std::lock_guard<std::mutex> l(state->queue->state->mutex);
    return state->cancelled;
}

void DispatchTimerSource::Release() {
    // Kept in a local because MaybeFree may delete this object while the queue's mutex is still
    // held.
    auto* q = state->queue->state;
    std::lock_guard<std::mutex> l(q->mutex);
    state->released = true;
    MaybeFree(q, this);
}
