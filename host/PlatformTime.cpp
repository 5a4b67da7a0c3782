#include "host/PlatformTime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <sched.h>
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

CpuIdentity PlatformReadCpuIdentity() {
    CpuIdentity cpu;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return cpu;
    cpu.highestLeaf = a;
    // "GenuineIntel" comes in EBX, EDX, ECX.
    cpu.intel = b == 0x756E6547 && d == 0x49656E69 && c == 0x6C65746E;
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        cpu.hyperThreading = (d >> 28) & 1;
        cpu.logicalCount = (b >> 16) & 0xFF;
    }
    if (cpu.highestLeaf >= 4) {
        __cpuid_count(4, 0, a, b, c, d);
        cpu.coresMinusOne = a >> 26;
    }
#endif
    return cpu;
}

int32_t PlatformCoreCountFor(int32_t logical, const CpuIdentity& cpu) {
    int32_t threadsPerCore = 1;
    if (logical >= 5 && cpu.intel && cpu.hyperThreading && cpu.logicalCount != 0 && cpu.highestLeaf >= 4) {
        threadsPerCore = static_cast<int32_t>(cpu.logicalCount / (cpu.coresMinusOne + 1));
        if (threadsPerCore == 0) threadsPerCore = 1;
    }
    int32_t count = logical / threadsPerCore;
    return count < 1 ? 1 : count;
}

int32_t PlatformGetCoreCount() {
    static const int32_t count = [] {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        int32_t logical = n < 1 ? 1 : static_cast<int32_t>(n);
        return logical >= 5 ? PlatformCoreCountFor(logical, PlatformReadCpuIdentity()) : logical;
    }();
    return count;
}

void PlatformSleepMs(int32_t ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void PlatformYield() { sched_yield(); }
