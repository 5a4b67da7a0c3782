#include "gc/BiasedLock.h"

#include <cstdlib>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvex {

namespace {

long membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0, 0); }

// Makes every store that another thread of the process made before its last compiler
// barrier visible to the caller, and the caller's earlier stores visible to them.
void processWideBarrier() {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // A forked child may have lost the registration.
    if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    if (membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
    // No way left to exclude the owner; going on would break mutual exclusion.
    std::abort();
}

}  // namespace

bool BiasedLock::biasAvailable() {
    static const bool available = [] {
        long cmds = membarrier(MEMBARRIER_CMD_QUERY);
        return cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
               membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return available;
}

void BiasedLock::lockSlow(uintptr_t self) {
    inner_.lock();
    uintptr_t owner = owner_.load(std::memory_order_relaxed);
    if (owner == self) {
        // Our own fast path is not running, and every other thread waits on inner_.
        held_ = kOwnerSlow;
        return;
    }
    if (owner == 0) {
        // revoked_ has been set since construction (or for good), so nobody is on the fast path.
        if (claimable_) {
            claimable_ = false;
            if (biasAvailable()) {
                owner_.store(self, std::memory_order_relaxed);
                held_ = kClaimed;
                return;
            }
        }
        held_ = kPlain;
        return;
    }
    revoked_.store(true, std::memory_order_relaxed);
    processWideBarrier();
    // From here on the owner sees the flag; wait for it to leave if it got in before.
    int spins = 0;
    while (ownerInside_.load(std::memory_order_acquire)) spinWait(spins);
    if (++revocations_ >= kMaxRevocations) {
        // Shared for real: stop favouring the owner; revoked_ stays set.
        owner_.store(0, std::memory_order_relaxed);
        held_ = kPlain;
        return;
    }
    held_ = kRevoked;
}

void BiasedLock::unlockSlow() {
    if (held_ == kClaimed || held_ == kRevoked) revoked_.store(false, std::memory_order_release);
    inner_.unlock();
}

void BiasedLock::reset() {
    ownerInside_.store(false, std::memory_order_release);
    revoked_.store(owner_.load(std::memory_order_relaxed) == 0, std::memory_order_release);
    held_ = kPlain;
    inner_.reset();
}

}  // namespace corvex
