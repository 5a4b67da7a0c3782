// What the page heap is configured with at creation; the live copy inside the heap is
// what later option strings change.
#pragma once

#include <cstdint>

namespace corvex {

struct GCHeapSettings {
    GCHeapSettings();  // defaults, then "QWGC_HEAP_LIMIT" and "QWGC_HEAP_SOFT_LIMIT"

    static const int kLoadCount = 7;

    uint64_t initialSize;     // pages each partition gets at creation
    uint64_t heapLimit;       // hard limit, pages (all ones: none)
    uint64_t heapSoftLimit;   // soft limit, pages (0: none)
    int32_t outOfMemoryExitCode;  // non-zero: the out-of-memory abort ends the process with it
    bool useVirtualMemory;
    bool releaseRegions;
    bool verbose;
    bool returnMemory;
    bool gcStats;
    bool eagerSweep;
    double load[kLoadCount];
    double loadCutoff[kLoadCount];
    double loadCeiling;
    double gcWork;

    // True when arg is one of the memory options; badValue is then set when its value is
    // unusable (and the settings are left unchanged). nextArg supplies the value of an
    // option given without an inline one; it may be null.
    bool parseOption(const char* arg, bool& badValue, const char* nextArg);
};

}  // namespace corvex
