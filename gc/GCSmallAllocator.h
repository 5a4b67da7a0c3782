#pragma once
#include <cstddef>
#include <cstdint>

#include "gc/GCBlock.h"

namespace corvex {

class GC;

// Allocator of one size class, family and partition: 4 KB blocks of equal
// items, free items kept zeroed and chained through their first word.
class GCSmallAllocator {
public:
    static constexpr size_t kItemSpace = kGCPageSize - sizeof(GCBlock);   // 4008

    void init(GC* gc, uint32_t itemSize, int sizeClass, int gcPartition, int heapPartition,
              bool containsPointers, bool finalized, bool refCounted, uint8_t tag);
    void destroy();

    inline void* alloc(uint32_t flags);
    void free(void* item);

    void coalesceFreeList();
    void startSweep();
    void finishLazySweep();
    void clearMarks();
    // Calls f(item) for every item whose state is exactly marked.
    template <class F> void forEachMarked(F f) {
        for (GCBlock* b = firstBlock; b; b = b->next)
            for (uint32_t i = 0; i < itemsPerBlock; i++) {
                char* item = b->firstItem + i * itemSize;
                if ((b->bits[(reinterpret_cast<uintptr_t>(item) & (kGCPageSize - 1)) >> shift] & kGCStateMask) ==
                    kGCStateMarked)
                    f(item);
            }
    }
    void usage(uint64_t& allocated) const;

    uint32_t itemIndex(uintptr_t offsetFromFirst) const {
        return uint32_t((uint64_t(offsetFromFirst) * multiplier) >> divShift);
    }

    GCBlock* firstBlock = nullptr;
    GCBlock* lastBlock = nullptr;
    GCBlock* freeBlocks = nullptr;        // blocks with free items
    GCBlock* lazySweepBlocks = nullptr;   // blocks waiting for lazy sweep
    void* freeList = nullptr;
    int32_t allowance = 0;
    int32_t unusedAllowance = 0;
    uint32_t itemSize = 0;
    uint32_t itemsPerBlock = 0;
    uint64_t allocatedBytes = 0;
    uint32_t shift = 0;
    uint32_t bitsLength = 0;
    int32_t sizeClass = 0;
    int32_t gcPartition = 0;
    int32_t heapPartition = 0;
    bool bitsInBlock = false;
    uint8_t tag = 0;
    uint16_t multiplier = 0;
    uint16_t divShift = 0;
    bool containsPointers = false;
    bool refCounted = false;
    bool finalized = false;
    bool sweptThisCycle = false;
    // Wholly free blocks taken into use since the last sweep: at a sweep, up to as many
    // wholly free blocks (kept or emptied by it) stay with this allocator for the next cycle
    // (see recycleBlock).
    uint32_t wholeBlocksTaken = 0;
    uint32_t blocksPerCycle = 0;
    uint32_t recycleAllowance = 0;
    GC* gc = nullptr;

private:
    friend class GC;
    __attribute__((noinline)) void* allocChecked(uint32_t flags);
    void* allocSlow(uint32_t flags);
    GCBlock* createChunk(uint32_t flags);
    void formatBlock(GCBlock* b, uint8_t* bits, bool clearItems);
    // An empty block laid out again in place: the next cycle would otherwise take a page
    // from the heap, which clears it on the way back, only to chain every item again.
    void recycleBlock(GCBlock* b);
    bool keepsEmptyBlock() const;
    bool mayKeepEmptyBlocks() const;
    void takeBlockFreeList(GCBlock* b);
    bool sweepBlock(GCBlock* b);   // true when the block was released
    void finalizePass();
    void sortPass();
    void afterPass(GCBlock* b, bool anyMarked);
    void wholeBlockLive(GCBlock* b);
    void releaseBlock(GCBlock* b);
    void unlinkAll(GCBlock* b);
    void pushFree(GCBlock* b);
    void unlinkFree(GCBlock* b);
    void pushLazy(GCBlock* b);
    void unlinkLazy(GCBlock* b);
    void freeInFlaggedBlock(void* item, GCBlock* b);
    void chargeOneBlock();
    // Zeroes a free item but its first word, which the caller links it by.
    void clearAfterLink(void* item) const {
        uint64_t* w = static_cast<uint64_t*>(item);
        for (uint32_t i = 1, n = itemSize / 8; i < n; i++) w[i] = 0;
    }
};

}  // namespace corvex
