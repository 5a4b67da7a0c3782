// A cheap lock word for short critical sections (page heap, size classes, entry registration).
#pragma once

#include <atomic>
#include <sched.h>

namespace corvex {

// One step of a wait for another thread: pause a little, and yield the processor now and
// then so that a holder that was preempted gets to run.
inline void spinWait(int& spins) {
    if (++spins < 64) {
        __builtin_ia32_pause();
    } else {
        sched_yield();
        spins = 0;
    }
}

// One locked instruction to take, a plain release store to drop.
class SpinLock {
public:
    void lock() {
        while (word_.exchange(true, std::memory_order_acquire)) {
            int spins = 0;
            while (word_.load(std::memory_order_relaxed)) spinWait(spins);
        }
    }
    bool tryLock() { return !word_.load(std::memory_order_relaxed) && !word_.exchange(true, std::memory_order_acquire); }
    void unlock() { word_.store(false, std::memory_order_release); }
    bool isLocked() const { return word_.load(std::memory_order_relaxed); }
    // Back to the released state; for reset at teardown or after an abort.
    void reset() { word_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> word_{false};
};

// Holds any lock with lock() and unlock() for a scope.
template <typename Lock = SpinLock>
class SpinLockHolder {
public:
    explicit SpinLockHolder(Lock& l) : lock_(l) { lock_.lock(); }
    ~SpinLockHolder() { lock_.unlock(); }
    SpinLockHolder(const SpinLockHolder&) = delete;
    SpinLockHolder& operator=(const SpinLockHolder&) = delete;

private:
    Lock& lock_;
};

}  // namespace corvex
