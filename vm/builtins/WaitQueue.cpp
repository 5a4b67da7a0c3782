/*
 * Blocks threads in first-in-first-out order, with one condition variable per record and one mutex
 * guarding the list and the records' flags. A thread calls enter, which returns holding the
 * queue's lock, then a wait, then leave, which releases that lock. Wakers set a flag in a record
 * under the lock and signal its condition, and the woken thread tests the flags again before it
 * returns.
 */
#include "vm/builtins/WaitQueue.h"

#include <chrono>

#include "vm/builtins/SafepointManager.h"
#include "vm/builtins/VMPlatform.h"

namespace corvex {

// Must be built on the thread that will wait, because pthread_self is taken here.
WaitRecord::WaitRecord() : thread(pthread_self()) { pthread_cond_init(&wake, nullptr); }
WaitRecord::~WaitRecord() { pthread_cond_destroy(&wake); }

WaitInterrupt::WaitInterrupt() { pthread_mutex_init(&m_lock, nullptr); }
WaitInterrupt::~WaitInterrupt() { pthread_mutex_destroy(&m_lock); }

void WaitInterrupt::interrupt() {
    // Set before the wake, so that the woken thread finds the request when it looks again.
    m_interrupted.store(true);
    wake();
}

void WaitInterrupt::wake() {
    // Holding this lock keeps m_record usable up to the signal: leave needs the same lock to
    // detach, and the record must outlive leave.
    gcSafeLock(&m_lock);
    if (m_queue) {
        // The waiter tests the request under the queue's lock, so it either sees it or
        // is already blocked and gets this signal.
        m_queue->lock();
        pthread_cond_signal(&m_record->wake);
        m_queue->unlock();
    }
    pthread_mutex_unlock(&m_lock);
}

WaitQueue::WaitQueue() { pthread_mutex_init(&m_lock, nullptr); }
WaitQueue::~WaitQueue() { pthread_mutex_destroy(&m_lock); }

void WaitQueue::lock() { gcSafeLock(&m_lock); }

void WaitQueue::enter(WaitRecord* record, WaitInterrupt* interrupt) {
    record->interrupt = interrupt;
    // Released again before the queue's lock is taken. A request made in between isn't lost, since
    // the waits test it before they block.
    gcSafeLock(&interrupt->m_lock);
    interrupt->m_queue = this;
    interrupt->m_record = record;
    pthread_mutex_unlock(&interrupt->m_lock);
    lock();
    if (m_tail) {
        m_tail->next = record;
    } else {
        m_head = record;
    }
    m_tail = record;
}

void WaitQueue::leave(WaitRecord* record, WaitInterrupt* interrupt) {
    // Read before remove, which moves m_head.
    bool wasHead = m_head == record;
    remove(record);
    if (wasHead) {
        // The next one may now go ahead.
        for (WaitRecord* r = m_head; r; r = r->next) {
            r->recheck = true;
            pthread_cond_signal(&r->wake);
        }
    }
    // Released before the interrupt's lock is taken. wake nests the two the other way round, so
    // holding both here could deadlock.
    unlock();
    gcSafeLock(&interrupt->m_lock);
    interrupt->m_queue = nullptr;
    interrupt->m_record = nullptr;
    pthread_mutex_unlock(&interrupt->m_lock);
}

void WaitQueue::remove(WaitRecord* record) {
    WaitRecord* previous = nullptr;
    for (WaitRecord* r = m_head; r; previous = r, r = r->next) {
        if (r != record) continue;
        (previous ? previous->next : m_head) = r->next;
        // Removing the only record leaves head and tail both null; removing B from A, B moves the
        // tail back to A.
        if (m_tail == r) m_tail = previous;
        r->next = nullptr;
        return;
    }
}

namespace {

struct BlockingWait {
    WaitRecord* record;
    WaitInterrupt* interrupt;
    pthread_mutex_t* lock;
    int32_t milliseconds;  // -1: no time limit
    bool onNotify;         // a notification ends the wait
    bool lookAgain;        // a recheck ends the wait
    bool timedOut;
};

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void blockingWait(void* arg) {
    auto* w = static_cast<BlockingWait*>(arg);
    WaitRecord* r = w->record;
    // Tested before each block, so a flag set earlier ends the wait at once and a spurious wake-up
    // just blocks again.
    auto ended = [&] { return (w->onNotify && r->notified) || (w->lookAgain && r->recheck) || w->interrupt->stopsWaiting(); };
    if (w->milliseconds < 0) {
        while (!ended()) platformCondWait(&r->wake, w->lock);
        return;
    }
    // The deadline is fixed once: with a limit of 50 ms, a wake-up after 20 ms that ends nothing
    // leaves 30 ms to wait.
    int64_t deadline = nowMillis() + w->milliseconds;
    bool waited = false;
    while (!ended()) {
        int64_t remaining = deadline - nowMillis();
        if (remaining <= 0 && waited) {
            w->timedOut = true;
            return;
        }
        platformCondTimedWait(&r->wake, w->lock, int32_t(remaining > 0 ? remaining : 0));
        waited = true;
    }
}

}  // namespace

bool WaitQueue::wait(WaitRecord* record, WaitInterrupt* interrupt) {
    BlockingWait w{record, interrupt, &m_lock, -1, true, true, false};
    runBlockingStep(blockingWait, &w);
    // Either flag ends this wait and both are consumed, so the caller can't tell which one came
    // and must test its own condition again.
    record->notified = false;
    record->recheck = false;
    return interrupt->stopsWaiting();
}

bool WaitQueue::waitForTurn(WaitRecord* record, WaitInterrupt* interrupt) {
    BlockingWait w{record, interrupt, &m_lock, -1, false, true, false};
    runBlockingStep(blockingWait, &w);
    // notified stays as it is, so a notification that came meanwhile is still there for the next
    // wait.
    record->recheck = false;
    return interrupt->stopsWaiting();
}

WaitOutcome WaitQueue::waitForNotification(WaitRecord* record, WaitInterrupt* interrupt, int32_t milliseconds) {
    WaitOutcome outcome;
    if (interrupt->stopsWaiting()) {
        outcome.interrupted = true;
        return outcome;
    }
    BlockingWait w{record, interrupt, &m_lock, milliseconds < 0 ? -1 : milliseconds, true, false, false};
    runBlockingStep(blockingWait, &w);
    record->recheck = false;
    if (record->notified) {
        record->notified = false;
        if (interrupt->stopsWaiting()) {
            // A thread being stopped does not swallow the notification.
            notifyOne();
            outcome.interrupted = true;
        }
    } else if (interrupt->stopsWaiting()) {
        outcome.interrupted = true;
    } else {
        outcome.timedOut = w.timedOut;
    }
    return outcome;
}

bool WaitQueue::notifyOne() {
    for (WaitRecord* r = m_head; r; r = r->next) {
        // Records already marked are passed over, so two calls in a row with A and B waiting mark
        // A, then B, even if A hasn't run yet.
        if (r->notified || (r->interrupt && r->interrupt->stopsWaiting())) continue;
        r->notified = true;
        pthread_cond_signal(&r->wake);
        return true;
    }
    return false;
}

void WaitQueue::notifyAll() {
    for (WaitRecord* r = m_head; r; r = r->next) {
        r->notified = true;
        pthread_cond_signal(&r->wake);
    }
}

int32_t WaitQueue::countForTesting() {
    // Takes the lock itself, so the caller must not hold it.
    lock();
    int32_t n = 0;
    for (WaitRecord* r = m_head; r; r = r->next) n++;
    unlock();
    return n;
}

}  // namespace corvex
