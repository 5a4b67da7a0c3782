// First-in-first-out queues of threads that block on a shared worker object, and the
// stop request that wakes such a thread early. Every lock and wait here blocks
// GC-safely: a blocked thread never holds up a safepoint task.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace corvex {

class WaitQueue;
class WaitInterrupt;

// One blocked thread's place in a queue; lives on that thread's stack.
struct WaitRecord {
    WaitRecord();
    ~WaitRecord();
    WaitRecord(const WaitRecord&) = delete;
    WaitRecord& operator=(const WaitRecord&) = delete;

    pthread_t thread;
    pthread_cond_t wake;
    // A notification meant for this thread; consumed by the wait that returns.
    bool notified = false;
    // Woken only to look again (the queue's head changed).
    bool recheck = false;
    WaitInterrupt* interrupt = nullptr;
    WaitRecord* next = nullptr;
};

// A thread's stop request (its worker is terminating or its script was interrupted).
// It stays set until cleared, so that a request made before the thread blocks is not
// lost. Lock order: this lock, then the queue's.
class WaitInterrupt {
public:
    WaitInterrupt();
    ~WaitInterrupt();
    WaitInterrupt(const WaitInterrupt&) = delete;
    WaitInterrupt& operator=(const WaitInterrupt&) = delete;

    // Sets the request and wakes the wait the thread is blocked in, if any.
    void interrupt();
    // Wakes the wait the thread is blocked in, if any, to look at its requests again (the
    // script time-out request among them) without making one.
    void wake();
    bool isInterrupted() const { return m_interrupted.load(); }
    void clear() { m_interrupted.store(false); }
    // Waits also end when word holds the script time-out request, so that a script that
    // runs too long is stopped even while it blocks. word must outlive the watch; null
    // ends it.
    void watchTimeoutRequest(const std::atomic<int32_t>* word) { m_timeoutWord.store(word); }
    static constexpr int32_t kScriptTimeoutRequest = 1;
    // Whether a wait must end now.
    bool stopsWaiting() const {
        const std::atomic<int32_t>* w = m_timeoutWord.load();
        return m_interrupted.load() || (w && w->load() == kScriptTimeoutRequest);
    }

private:
    friend class WaitQueue;
    pthread_mutex_t m_lock;
    WaitQueue* m_queue = nullptr;
    WaitRecord* m_record = nullptr;
    std::atomic<bool> m_interrupted{false};
    std::atomic<const std::atomic<int32_t>*> m_timeoutWord{nullptr};
};

struct WaitOutcome {
    bool interrupted = false;
    bool timedOut = false;
};

class WaitQueue {
public:
    WaitQueue();
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Makes record, on its thread, reachable by interrupt; then takes the queue's lock
    // and appends record at the tail.
    void enter(WaitRecord* record, WaitInterrupt* interrupt);
    // Removes record (waking the others when it was the oldest, since the next one may
    // now go ahead), releases the queue's lock and detaches interrupt again.
    void leave(WaitRecord* record, WaitInterrupt* interrupt);

    // The rest need the queue's lock.
    bool isHead(const WaitRecord* record) const { return m_head == record; }
    bool isEmpty() const { return !m_head; }
    // Blocks without a time limit until notified, woken to look again, or interrupted;
    // true when interrupted. The caller's registers are spilled first so that a
    // collection during the wait still finds the objects they hold.
    bool wait(WaitRecord* record, WaitInterrupt* interrupt);
    // Blocks until notified (consuming the notification), interrupted, or, unless
    // milliseconds is -1, the time has elapsed. A notification that arrives together
    // with the time-out counts as a notification. 0 makes one zero-length wait.
    WaitOutcome waitForNotification(WaitRecord* record, WaitInterrupt* interrupt, int32_t milliseconds);
    // Blocks until woken to look again (the head changed) or interrupted; true when
    // interrupted. Notifications do not end it.
    bool waitForTurn(WaitRecord* record, WaitInterrupt* interrupt);
    void notifyAll();
    // Notifies the oldest record that has no notification yet and whose thread is not
    // being stopped; false when there is none.
    bool notifyOne();

    // Takes the queue's lock for a short look or a notification.
    void lock();
    void unlock() { pthread_mutex_unlock(&m_lock); }
    int32_t countForTesting();

private:
    void remove(WaitRecord* record);

    pthread_mutex_t m_lock;
    WaitRecord* m_head = nullptr;
    WaitRecord* m_tail = nullptr;
};

}  // namespace corvex
