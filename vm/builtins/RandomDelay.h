// Busy waits of a random length, which blur how long observable operations take
// (clock reads, calls into script).
#pragma once

#include <cstdint>

namespace corvex {

// Timing jitter: blurs when observable operations happen by busy-waiting a random part
// of a fixed delay. The draws come from one process-wide Lehmer generator (multiplier
// 48271, modulus 2^31 - 1), seeded from the clock on first use.
static constexpr uint32_t kLehmerModulus = 2147483647u;
static constexpr uint32_t kLehmerMultiplier = 48271u;
// Advances state (non-zero, below the modulus) until it falls below the largest
// multiple of bound the generator can reach, so that state mod bound is uniform;
// answers that residue. bound is 1 to the modulus.
uint32_t lehmerDrawBelow(uint64_t& state, uint32_t bound);
// The generator's state; 0 until the first draw seeds it.
uint64_t jitterGeneratorState();
// Converts micros to clock ticks and splits them at a uniformly random point:
// first + second = ticks, first below ticks. A delay of 0 ticks gives 0 and 0 and does
// not touch the generator. Delays past the generator's range are cut to 2^31 - 1 ticks.
void splitRandomDelay(uint32_t micros, int* first, int* second);
// Busy-waits (no sleep, no yield) until the clock has advanced by at least ticks;
// answers the clock value that ended the wait.
uint64_t spinWaitTicks(uint32_t ticks);

// Before a script call from an event or an interval: only the part of the delay before
// the call is waited, at a random point of micros. 0 waits nothing.
inline void waitBeforeJitteredCall(uint32_t micros) {
    if (micros == 0) return;
    int before = 0, after = 0;
    splitRandomDelay(micros, &before, &after);
    spinWaitTicks(uint32_t(before));
}

// Reads a clock that scripts see at a random point inside a busy wait of micros, so the
// call always takes the whole delay while the moment of the reading varies. 0 reads at once.
template <class Read>
auto readClockJittered(uint32_t micros, Read read) -> decltype(read()) {
    if (micros == 0) return read();
    int before = 0, after = 0;
    splitRandomDelay(micros, &before, &after);
    spinWaitTicks(uint32_t(before));
    auto value = read();
    spinWaitTicks(uint32_t(after));
    return value;
}

}  // namespace corvex
