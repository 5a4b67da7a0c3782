#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

class GC;
class GCSmallAllocator;
class GCLargeAllocator;

// Mark states (bits 0-1 of an object's state byte) and its flag bits.
enum : uint8_t {
    kGCStateUnmarked = 0,
    kGCStateMarked = 1,
    kGCStateQueued = 2,
    kGCStateFree = 3,
    kGCStateMask = 3,
    kGCFinalizeBit = 0x04,
    kGCWeakRefBit = 0x08,
    kGCExactBit = 0x10,
    kGCFreedInCollectionBit = 0x20,
};

constexpr size_t kGCPageSize = 4096;
constexpr size_t kGCLargeHeaderSize = 48;
constexpr size_t kGCMaxSmallSize = 1968;

// Header at the start of every small-object page. Its leading fields and the
// bits pointer sit where a large object's header has them, so an object's
// state, size and collector are read the same way for both kinds.
// Header at the start of every small-object page. Its leading fields and the
// bits pointer sit where a large object's header has them, so an object's
// state, size and collector are read the same way for both kinds. Everything
// marking reads lies in the first cache line.
struct GCBlock {
    uint8_t tag;
    uint8_t shift;
    uint8_t containsPointers;
    uint8_t rcObjects;
    uint32_t itemSize;
    GC* gc;
    GCSmallAllocator* alloc;
    char* firstItem;
    uint8_t* bits;
    // Copies of the allocator's item-index multiplier and shift.
    uint16_t multiplier;
    uint8_t divShift;
    uint8_t flags;   // kWaitingForSweep, kHasWeakRefs
    int16_t freeCount;
    uint8_t epoch;
    void* freeList;
    GCBlock* next;
    GCBlock* prev;
    GCBlock* prevFree;
    GCBlock* nextFree;

    enum : uint8_t { kWaitingForSweep = 0x01, kHasWeakRefs = 0x02 };
};
static_assert(sizeof(GCBlock) == 88, "block header takes 88 bytes");

inline uint32_t gcItemIndex(const GCBlock* b, uintptr_t offsetFromFirst) {
    return uint32_t((uint64_t(offsetFromFirst) * b->multiplier) >> b->divShift);
}

struct GCLargeBlock {
    uint8_t tag;
    uint8_t shift;   // 12: every offset of the page maps to the header's own state byte
    uint8_t containsPointers;
    uint8_t rcObject;
    uint32_t usableSize;
    GC* gc;
    GCLargeAllocator* alloc;
    GCLargeBlock* next;
    uint8_t* bits;
    uint8_t state;
    uint8_t protector;   // bit 0: pieces of this object are pending on the mark stack
};
static_assert(sizeof(GCLargeBlock) <= kGCLargeHeaderSize, "large header fits in 48 bytes");

inline GCBlock* gcBlockOf(const void* p) {
    return reinterpret_cast<GCBlock*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kGCPageSize - 1));
}
inline bool gcIsLargeObject(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & (kGCPageSize - 1)) == kGCLargeHeaderSize;
}
inline GCLargeBlock* gcLargeBlockOf(const void* p) {
    return reinterpret_cast<GCLargeBlock*>(gcBlockOf(p));
}
// State byte of an object start (small or large).
inline uint8_t& gcStateOf(const void* p) {
    GCBlock* b = gcBlockOf(p);
    return b->bits[(reinterpret_cast<uintptr_t>(p) & (kGCPageSize - 1)) >> b->shift];
}
inline GC* gcOwnerOf(const void* p) { return gcBlockOf(p)->gc; }
inline uint32_t gcSizeOf(const void* p) { return gcBlockOf(p)->itemSize; }

}  // namespace corvex
