// Busy waits of a random length, which blur how long a clock read takes.
#pragma once

#include <cstdint>

namespace corvex {

// Converts micros to performance-counter ticks and splits them at a uniformly random
// point into *first + *second. Each thread keeps its own generator, seeded from the clock.
void splitRandomDelay(uint32_t micros, int* first, int* second);
// Spins until the performance counter has advanced by ticks; returns the ticks waited.
uint64_t spinWaitTicks(uint32_t ticks);

}  // namespace corvex
