#include "vm/builtins/RandomDelay.h"

#include <climits>

#include "vm/builtins/VMPlatform.h"

namespace corvex {

namespace {

constexpr uint32_t kModulus = 0x7FFFFFFF;  // 2^31 - 1

// Park-Miller minimal standard generator with multiplier 48271: 1 to 2^31 - 2.
uint32_t nextParkMiller() {
    thread_local uint32_t state = 0;
    if (state == 0) {
        state = uint32_t(getPerformanceCounter() % kModulus);
        if (state == 0) state = 1;
    }
    state = uint32_t(uint64_t(state) * 48271u % kModulus);
    return state;
}

}  // namespace

void splitRandomDelay(uint32_t micros, int* first, int* second) {
    uint64_t ticks = uint64_t(micros) * getPerformanceFrequency() / 1000000u;
    if (ticks > uint64_t(INT_MAX)) ticks = INT_MAX;
    // The generator never yields 0 or 2^31 - 1; shifting by one spans [0, ticks].
    uint64_t cut = ticks * (nextParkMiller() - 1) / (kModulus - 2);
    *first = int(cut);
    *second = int(ticks - cut);
}

uint64_t spinWaitTicks(uint32_t ticks) {
    uint64_t start = getPerformanceCounter();
    uint64_t waited = 0;
    while (waited < ticks) waited = getPerformanceCounter() - start;
    return waited;
}

}  // namespace corvex
