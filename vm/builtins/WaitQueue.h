// First-in-first-out queues of threads that block on a shared worker object, and the
// stop request that wakes such a thread early.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace corvex {

class WaitQueue;

// One blocked thread's place in a queue; lives on that thread's stack.
struct WaitRecord {
    WaitRecord();
    ~WaitRecord();
    WaitRecord(const WaitRecord&) = delete;
    WaitRecord& operator=(const WaitRecord&) = delete;

    pthread_t thread;
    pthread_cond_t wake;
    bool notified = false;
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
    bool isInterrupted() const { return m_interrupted.load(); }
    void clear() { m_interrupted.store(false); }

private:
    friend class WaitQueue;
    pthread_mutex_t m_lock;
    WaitQueue* m_queue = nullptr;
    WaitRecord* m_record = nullptr;
    std::atomic<bool> m_interrupted{false};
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
    // Blocks without a time limit until notified or interrupted; true when interrupted.
    // The caller's registers are spilled first so that a collection during the wait
    // still finds the objects they hold.
    bool wait(WaitRecord* record, WaitInterrupt* interrupt);
    void notifyAll();

    // Takes the queue's lock for a short look or a notification.
    void lock() { pthread_mutex_lock(&m_lock); }
    void unlock() { pthread_mutex_unlock(&m_lock); }
    int32_t countForTesting();

private:
    static void* blockingWait(void* stackPosition, void* arg, void* buffer);
    void remove(WaitRecord* record);

    pthread_mutex_t m_lock;
    WaitRecord* m_head = nullptr;
    WaitRecord* m_tail = nullptr;
};

}  // namespace corvex
