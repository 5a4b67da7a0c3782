/*
 * Holds one flag under a mutex: Signal sets it and wakes a waiter, and Wait sleeps until it is
 * set, then clears it.
 */
#include "host/TThreadWait.h"

#include <chrono>

TThreadWait::TThreadWait(TSafeThread* owner) : owner_(owner) {}

TThreadWait::~TThreadWait() = default;

void TThreadWait::Signal() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        signaled_ = true;
    }
    cond_.notify_one();
}

bool TThreadWait::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate is checked before sleeping, so a Signal that came first is not lost.
    if (timeoutMs == kForever) {
        cond_.wait(hold, [this] { return signaled_; });
    } else if (!cond_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return signaled_; })) {
        return true;
    }
    signaled_ = false;
    return false;
}

void TThreadWait::Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    signaled_ = false;
}
