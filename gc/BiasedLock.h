// The lock of a size class. Allocation and free take it on every call, and a locked
// instruction there costs as much as the rest of the call, so the first thread to take
// the lock gets it with plain stores from then on. Another thread that wants it raises a
// flag and forces a memory barrier on every thread of the process before it looks whether
// that owner is inside; a lock taken that way more than a few times stops favouring
// anyone and behaves as a plain spin lock. Where the process-wide barrier is missing, the
// lock is a plain spin lock from the start.
#pragma once

#include "gc/SpinLock.h"

#include <atomic>
#include <cstdint>

namespace corvex {

class BiasedLock {
public:
    // Revocations a lock pays for before it drops its owner for good.
    static const uint32_t kMaxRevocations = 8;

    void lock() {
        uintptr_t self = threadToken();
        if (__builtin_expect(owner_.load(std::memory_order_relaxed) == self, 1)) {
            ownerInside_.store(true, std::memory_order_relaxed);
            // The revoking thread's process-wide barrier pairs with this compiler-only one.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (__builtin_expect(!revoked_.load(std::memory_order_acquire), 1)) {
                held_ = kFast;
                return;
            }
            ownerInside_.store(false, std::memory_order_release);
        }
        lockSlow(self);
    }

    void unlock() {
        if (__builtin_expect(held_ == kFast, 1)) {
            ownerInside_.store(false, std::memory_order_release);
            return;
        }
        unlockSlow();
    }

    // Back to the released state, keeping its owner; for reset at teardown or after an abort.
    void reset();

    // Whether the process-wide barrier works here (decided once).
    static bool biasAvailable();

private:
    enum Held : uint8_t { kFast, kOwnerSlow, kPlain, kClaimed, kRevoked };

    static uintptr_t threadToken() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    void lockSlow(uintptr_t self);
    void unlockSlow();

    // Written only by the owner; the others read it.
    std::atomic<bool> ownerInside_{false};
    // Set while a thread other than the owner holds the lock, and for good once the lock
    // has no owner.
    std::atomic<bool> revoked_{true};
    std::atomic<uintptr_t> owner_{0};
    // How the holder took the lock; read and written by the holder only.
    Held held_ = kPlain;
    bool claimable_ = true;
    uint32_t revocations_ = 0;
    SpinLock inner_;  // serialises every thread but the owner on its fast path
};

}  // namespace corvex
