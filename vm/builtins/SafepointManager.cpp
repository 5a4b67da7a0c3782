/*
 * Lets one registered thread run a task while the other threads on its manager's list are stopped
 * or blocked. A thread counts as out of the way while its record's status is kSafe, which
 * insideSafeRegion sets around a blocking step. The monitor ties the two sides together: a
 * requester holds it while the task runs, and a thread leaving a safe region must take it first.
 * It also guards the list of records, while nested registrations on one thread are chained through
 * previous.
 */
#include "vm/builtins/SafepointManager.h"

#include <sched.h>
#include <unistd.h>

#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {

ThreadSlot gRecordSlot;

struct SafeRegion {
    SafepointRecord* record;
    void (*step)(void*);
    void* arg;
};

void* insideSafeRegion(void* stackPosition, void* arg, void*) {
    auto* region = static_cast<SafeRegion*>(arg);
    SafepointRecord* r = region->record;
    // Keeps the earlier status, so that a region entered inside another one ends as safe and the
    // outer one still covers the thread.
    int32_t before = r->status.load();
    // The stack position goes out before the status, so whoever reads kSafe also finds a stackTop
    // that belongs to this stop.
    r->stackTop.store(stackPosition);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    r->status.store(SafepointRecord::kSafe);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    region->step(region->arg);
    // A requester holds this mutex for its whole task: nobody leaves the region while
    // a task runs.
    Monitor& m = r->manager->monitor();
    m.lockPlain();
    r->status.store(before);
    m.notifyAll();
    m.unlock();
    return nullptr;
}

void* spilledOnly(void*, void* arg, void*) {
    auto* region = static_cast<SafeRegion*>(arg);
    region->step(region->arg);
    return nullptr;
}

struct CondWaitStep {
    pthread_cond_t* condition;
    pthread_mutex_t* mutex;
    int32_t milliseconds;
    bool timedOut;
};

void lockStep(void* arg) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(arg)); }

void waitStep(void* arg) {
    auto* w = static_cast<CondWaitStep*>(arg);
    platformCondWait(w->condition, w->mutex);
}

void timedWaitStep(void* arg) {
    auto* w = static_cast<CondWaitStep*>(arg);
    w->timedOut = platformCondTimedWait(w->condition, w->mutex, w->milliseconds);
}

void emptyStep(void*) {}

SafepointRecord* registeredRecord() {
    SafepointRecord* r = SafepointRecord::current();
    return r && r->manager ? r : nullptr;
}

}  // namespace

SafepointRecord* SafepointRecord::current() {
    return static_cast<SafepointRecord*>(gRecordSlot.get());
}

void SafepointRecord::setCurrent(SafepointRecord* record) { gRecordSlot.set(record); }

void runBlockingStep(void (*step)(void*), void* arg) {
    SafeRegion region{registeredRecord(), step, arg};
    callWithRegistersSaved(region.record ? insideSafeRegion : spilledOnly, &region);
}

void gcSafeLock(pthread_mutex_t* mutex) {
    if (pthread_mutex_trylock(mutex) == 0) return;
    SafepointRecord* r = registeredRecord();
    // A thread that is already safe, such as a requester inside its task, takes the mutex plainly
    // and leaves its status and stackTop as they are.
    if (r && r->status.load() == SafepointRecord::kUnsafe) {
        SafeRegion region{r, lockStep, mutex};
        callWithRegistersSaved(insideSafeRegion, &region);
    } else {
        pthread_mutex_lock(mutex);
    }
}

void gcSafeWait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    CondWaitStep w{condition, mutex, -1, false};
    if (registeredRecord()) runBlockingStep(waitStep, &w);
    else platformCondWait(condition, mutex);
}

bool gcSafeTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int32_t milliseconds) {
    CondWaitStep w{condition, mutex, milliseconds, false};
    if (registeredRecord()) runBlockingStep(timedWaitStep, &w);
    else w.timedOut = platformCondTimedWait(condition, mutex, milliseconds);
    return w.timedOut;
}

SafepointManager::SafepointManager() {
    // sysconf answers -1 on failure; that counts as one processor, with which the spin in
    // requestSafepointTask yields after each failed test.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    m_cpuCount = n > 0 ? int32_t(n) : 1;
}

SafepointManager::~SafepointManager() = default;

void SafepointManager::registerRecord(SafepointRecord* r) {
    if (SafepointRecord* outer = SafepointRecord::current()) {
        // The outer registration is idle while the inner one runs.
        outer->stackTop.store(r);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        outer->status.store(SafepointRecord::kSafe);
        r->previous = outer;
    }
    // Linking under the monitor keeps a new thread off the list while a task runs.
    m_monitor.lockPlain();
    r->listPrev = nullptr;
    r->listNext = m_records;
    if (m_records) m_records->listPrev = r;
    m_records = r;
    r->manager = this;
    m_monitor.notifyAll();
    m_monitor.unlock();
    SafepointRecord::setCurrent(r);
}

void SafepointManager::unregisterRecord(SafepointRecord* r) {
    m_monitor.lock();
    if (r->listPrev) r->listPrev->listNext = r->listNext;
    else m_records = r->listNext;
    if (r->listNext) r->listNext->listPrev = r->listPrev;
    r->listPrev = r->listNext = nullptr;
    r->manager = nullptr;
    m_monitor.notifyAll();
    m_monitor.unlock();
    SafepointRecord* p = r->previous;
    r->previous = nullptr;
    SafepointRecord::setCurrent(p);
    if (p && p->manager) {
        // Waits while a task of that manager runs.
        Monitor& m = p->manager->monitor();
        m.lockPlain();
        p->status.store(SafepointRecord::kUnsafe);
        m.notifyAll();
        m.unlock();
    }
}

void SafepointManager::requestSafepointTask(SafepointTask& task) {
    SafepointRecord* m = SafepointRecord::current();
    m_monitor.lock();
    for (;;) {
        // The requester marks itself safe, or the spin below would wait for its own record
        // forever.
        m->status.store(SafepointRecord::kSafe);
        m_requester.store(pthread_self());
        bool busy = false;
        for (SafepointRecord* r = m_records; r; r = r->listNext) {
            if (r->isolateId == m->isolateId || r->status.load() == SafepointRecord::kSafe || !r->interruptWord)
                continue;
            int32_t expected = 0;
            // With the word at 0 the exchange stores 3; with 3 there already, expected comes back
            // as 3 and the request stands. Another value, say 1, is left alone and sets busy.
            if (r->interruptWord->compare_exchange_strong(expected, 3) || expected == 3) continue;
            // That thread has another request to handle first.
            busy = true;
            break;
        }
        if (!busy) break;
        m->status.store(SafepointRecord::kUnsafe);
        // Withdrawn for the pause, so that stopAtSafepoint does not hold threads for a task that
        // is not about to start.
        m_requester.store(pthread_t());
        // The thread need not come back through this manager once it has handled its
        // request, so the retry is also made after a short while.
        m_monitor.wait(1);
    }
    for (SafepointRecord* r = m_records; r; r = r->listNext) {
        int32_t tests = 0;
        while (r->status.load() != SafepointRecord::kSafe) {
            // With several processors 127 failed tests spin and the 128th yields; with one, each
            // yields at once, since the awaited thread needs that processor to get anywhere.
            if (m_cpuCount <= 1 || ++tests == 128) {
                sched_yield();
                tests = 0;
            }
        }
    }
    if (m->interruptWord) m->interruptWord->store(0);
    task.run();
    m->status.store(SafepointRecord::kUnsafe);
    // Cleared before the monitor goes, so a thread that reaches its interrupt check after the task
    // finds no requester and runs on.
    m_requester.store(pthread_t());
    m_monitor.unlock();
}

void SafepointManager::stopAtSafepoint() {
    SafepointRecord* r = registeredRecord();
    if (!r || !r->manager->hasRequester()) return;
    // The empty step makes leaving the region the actual wait: insideSafeRegion blocks on the
    // monitor until the requester gives it up.
    SafeRegion region{r, emptyStep, nullptr};
    callWithRegistersSaved(insideSafeRegion, &region);
}

int32_t SafepointManager::registeredCountForTesting() {
    m_monitor.lockPlain();
    int32_t n = 0;
    for (SafepointRecord* r = m_records; r; r = r->listNext) n++;
    m_monitor.unlock();
    return n;
}

}  // namespace corvex
