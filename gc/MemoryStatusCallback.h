// Told of memory pressure by the page heap. Statuses: 1 normal, 2 soft limit exceeded,
// 3 out of memory; the pair (0, 0) is a request to free memory.
#pragma once

#include <cstdint>

namespace corvex {

enum MemoryStatus : int32_t {
    kMemoryFreeRequest = 0,
    kMemoryNormal = 1,
    kMemorySoftLimit = 2,
    kMemoryAbort = 3,
};

class MemoryStatusCallback {
public:
    virtual ~MemoryStatusCallback() {}
    virtual void memoryStatusChange(int32_t oldStatus, int32_t newStatus) = 0;
};

}  // namespace corvex
