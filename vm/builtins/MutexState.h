// The lock behind a worker mutex, shared by the mutex objects of every worker that
// holds it: recursive, first come first served, and interruptible while waiting. It
// lives outside the collected heaps and is freed with its last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/WaitQueue.h"

namespace corvex {

class MutexState : public FixedHeapRefCounted {
public:
    // A new state with a count of 0; the creator takes the first reference.
    static MutexState* create();
    void destroy() override;

    // Whether the underlying mutex could be made; a state without one must not be
    // used for locking.
    bool valid() const { return m_valid; }

    // Blocks until the calling thread holds the lock. Waiting threads take the lock in
    // the order they arrived, even when it is free. The owner only counts one more
    // level. False when interrupt was raised while waiting: the thread then holds
    // nothing more and has left the queue; its caller runs the interrupt handling.
    bool lock(WaitInterrupt* interrupt);
    // Takes the lock (or one more level) only when nobody waits and it is free or held
    // by this thread.
    bool tryLock();
    // Releases one level; false (and nothing changes) when the calling thread is not
    // the owner. The last level wakes the waiters; the oldest then goes ahead.
    bool unlock();

    bool isOwnedByCurrentThread() const {
        return m_recursionCount.load() > 0 && pthread_equal(m_owner.load(), pthread_self());
    }
    int64_t recursionCount() const { return m_recursionCount.load(); }

    // A condition wait gives the lock up completely: the owner's levels (answered) are
    // dropped and the waiters woken. The owner must call it.
    int64_t releaseForWait();
    // Takes the lock back with the levels it had; false when interrupted meanwhile (the
    // thread then holds nothing).
    bool reacquireAfterWait(WaitInterrupt* interrupt, int64_t levels);
    // Gives up every lock the calling thread holds, all levels: its worker has ended.
    static void releaseHeldByCurrentThread();
    int32_t waiterCountForTesting() { return m_waiters.countForTesting(); }

private:
    MutexState();
    ~MutexState() override;
    void acquired();
    void releaseLock();

    pthread_mutex_t m_mutex;
    // Written only by the thread that holds m_mutex; the owner test reads them unlocked.
    std::atomic<int64_t> m_recursionCount{0};
    std::atomic<pthread_t> m_owner{pthread_t()};
    bool m_valid = false;
    WaitQueue m_waiters;
};

}  // namespace corvex
