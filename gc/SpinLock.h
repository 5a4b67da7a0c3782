// A cheap lock word for short critical sections (page heap, size classes, entry registration).
#pragma once

#include <atomic>
#include <sched.h>

class SpinLock {
public:
    void lock() {
        for (;;) {
            if (!word_.exchange(true, std::memory_order_acquire)) return;
            int spins = 0;
            while (word_.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    __builtin_ia32_pause();
                } else {
                    sched_yield();
                    spins = 0;
                }
            }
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

class SpinLockHolder {
public:
    explicit SpinLockHolder(SpinLock& l) : lock_(l) { lock_.lock(); }
    ~SpinLockHolder() { lock_.unlock(); }
    SpinLockHolder(const SpinLockHolder&) = delete;
    SpinLockHolder& operator=(const SpinLockHolder&) = delete;

private:
    SpinLock& lock_;
};
