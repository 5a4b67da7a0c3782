#include "host/PlatformTime.h"

#include <time.h>
#include <unistd.h>

namespace {

int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Taken at static initialisation; a call made earlier than that starts it.
int64_t StartMs() {
    static const int64_t start = MonotonicMs();
    return start;
}
const int64_t kTouchStart = StartMs();

}  // namespace

int32_t PlatformGetMilliseconds() { return static_cast<int32_t>((MonotonicMs() - StartMs()) & 0x7FFFFFFF); }

int32_t PlatformGetCoreCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int32_t>(n);
}

void PlatformSleepMs(int32_t ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
