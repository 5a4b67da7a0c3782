#include "vm/builtins/RandomDelay.h"

#include <atomic>

#include "vm/builtins/VMPlatform.h"

namespace corvex {

uint32_t lehmerDrawBelow(uint64_t& state, uint32_t bound) {
    const uint64_t limit = kLehmerModulus - kLehmerModulus % bound;
    do {
        state = state * kLehmerMultiplier % kLehmerModulus;
    } while (state >= limit);
    return uint32_t(state % bound);
}

// Shared without a lock: racing callers may draw the same value, which only costs
// randomness; relaxed atomics keep the races defined.
static std::atomic<uint64_t> gJitterState{0};

uint64_t jitterGeneratorState() { return gJitterState.load(std::memory_order_relaxed); }

void splitRandomDelay(uint32_t micros, int* first, int* second) {
    unsigned __int128 wide = static_cast<unsigned __int128>(micros) * getPerformanceFrequency() / 1000000u;
    uint32_t ticks = wide > kLehmerModulus ? kLehmerModulus : uint32_t(wide);
    if (ticks == 0) {
        *first = *second = 0;
        return;
    }
    uint64_t state = gJitterState.load(std::memory_order_relaxed);
    // A multiple of the modulus would pin the generator at 0.
    while (state == 0) state = getPerformanceCounter() % kLehmerModulus;
    uint32_t split = lehmerDrawBelow(state, ticks);
    gJitterState.store(state, std::memory_order_relaxed);
    *first = int(split);
    *second = int(ticks - split);
}

uint64_t spinWaitTicks(uint32_t ticks) {
    const uint64_t end = getPerformanceCounter() + ticks;
    uint64_t now;
    while ((now = getPerformanceCounter()) < end) {
    }
    return now;
}

}  // namespace corvex
