#pragma once
#include <cstdint>

// Milliseconds since process start, wrapped below 2^31.
int32_t PlatformGetMilliseconds();
// The processor count used to size worker pools (at least 1).
int32_t PlatformGetCoreCount();
void PlatformSleepMs(int32_t ms);
