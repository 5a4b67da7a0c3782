#pragma once
#include <cstdint>

// Milliseconds since process start, wrapped below 2^31.
int32_t PlatformGetMilliseconds();
// The processor count used to size worker pools (at least 1): logical processors, counted
// per core on a large hyper-threaded machine of the one maker whose processors report it.
int32_t PlatformGetCoreCount();

// What the processor reports of itself, for the core count.
struct CpuIdentity {
    bool intel = false;           // the vendor string of leaf 0
    uint32_t highestLeaf = 0;     // leaf 0 EAX
    bool hyperThreading = false;  // leaf 1 EDX bit 28
    uint32_t logicalCount = 0;    // leaf 1 EBX bits 16-23
    uint32_t coresMinusOne = 0;   // leaf 4 EAX bits 26-31
};
CpuIdentity PlatformReadCpuIdentity();
// The core count of `logical` processors on such a processor; CPUID is only looked at for 5 or more.
int32_t PlatformCoreCountFor(int32_t logical, const CpuIdentity& cpu);
void PlatformSleepMs(int32_t ms);
// Gives up the processor to another ready thread.
void PlatformYield();
