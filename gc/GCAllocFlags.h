#pragma once
#include <cstdint>

namespace corvex {

// Flag word of every collected allocation. Bits 0x04 and 0x10 are copied
// into the object's state byte.
struct GCAllocFlags {
    enum : uint32_t {
        Zero = 0x01,
        ContainsPointers = 0x02,
        Finalized = 0x04,
        RefCounted = 0x08,
        ExactlyTraced = 0x10,
        MayFail = 0x20,
    };
};

}  // namespace corvex
