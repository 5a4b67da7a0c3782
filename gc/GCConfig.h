#pragma once
#include <cstdint>

namespace corvex {

// Filled by the player before it creates a collector.
struct GCConfig {
    enum Mode : int32_t { kDisabled = 1, kGreedy = 2, kIncremental = 3, kNonIncremental = 4 };

    int32_t initialSize = 256;   // pages of the first budget, lower bound of later ones
    bool drcEnabled = true;      // deferred reference counting; off in mode 1
    bool fixedSlices = false;    // every mark increment lasts one millisecond
    int32_t mode = kIncremental;
    // Read by the player, not by the collector.
    int32_t reserved = 0;
    bool reservedFlagA = true;
    bool reservedFlagB = false;
};

}  // namespace corvex
