// One size class of fixed-size items packed into 4 KB pages from the page heap.
#pragma once

#include "gc/BiasedLock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvex {

class GCHeap;
class FixedAlloc;

// One page: a 64-byte header, then items back to back.
struct FixedBlock {
    static const size_t kHeaderSize = 64;

    void* firstFreeItem;  // freed items; the link is an item's first word
    char* nextItem;       // next never-used item; null once all were handed out once
    FixedBlock* next;
    FixedBlock* prev;
    uint16_t numAllocated;
    uint16_t itemSize;
    FixedBlock* nextFree;
    FixedBlock* prevFree;
    FixedAlloc* alloc;

    static FixedBlock* of(const void* item) {
        return reinterpret_cast<FixedBlock*>(reinterpret_cast<uintptr_t>(item) & ~uintptr_t(4095));
    }
    char* items() { return reinterpret_cast<char*>(this) + kHeaderSize; }
};
static_assert(sizeof(FixedBlock) <= FixedBlock::kHeaderSize, "block header must fit in 64 bytes");

class FixedAlloc {
public:
    enum { kZero = 1, kCanFail = 2 };

    FixedAlloc() = default;
    // ownerLock is held by the owner around operations when isLocked; it is released around
    // page-heap calls. A private pool passes isLocked false and serialises by itself.
    FixedAlloc(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, BiasedLock* ownerLock = nullptr);
    ~FixedAlloc() = default;
    FixedAlloc(const FixedAlloc&) = delete;
    FixedAlloc& operator=(const FixedAlloc&) = delete;

    void init(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, BiasedLock* ownerLock);

    // Null only with kCanFail (or when no page could be had at all).
    void* alloc(int flags = 0);
    // Frees an item of a private pool (no lock); the pool is found through the item's block.
    static void free(void* item);
    // All blocks go back to the page heap.
    void destroy();

    uint32_t getItemSize() const { return itemSize_; }
    uint32_t getItemsPerBlock() const { return itemsPerBlock_; }
    uint64_t getNumBlocks() const { return numBlocks_; }
    uint64_t getAllocatedItems() const;  // walks the blocks
    FixedBlock* getFirstBlock() const { return firstBlock_; }

    // The small-item free of the owning size class; the owner's lock must be held.
    void freeItemLocked(FixedBlock* b, void* item);

private:
    friend class FixedMalloc;

    void createChunk(bool mayFail);
    void freeChunk(FixedBlock* b);
    // The rare turns of the inline paths.
    FixedBlock* newBlock(int flags);
    void blockFilled(FixedBlock* b);
    void blockLeavesFullOrEmpty(FixedBlock* b, void* item);
    // A neighbour in the free-block list that does not point back means the list was
    // overwritten: the process ends at once.
    static void checkLinks(FixedBlock* b) {
        if ((b->prevFree && b->prevFree->nextFree != b) || (b->nextFree && b->nextFree->prevFree != b)) corruptLinks();
    }
    [[noreturn]] static void corruptLinks();

    GCHeap* heap_ = nullptr;
    int32_t heapPartition_ = 0;
    uint32_t itemsPerBlock_ = 0;
    uint32_t itemSize_ = 0;
    uint32_t itemsEnd_ = 0;  // offset in a block past its last item
    FixedBlock* firstBlock_ = nullptr;
    FixedBlock* lastBlock_ = nullptr;
    FixedBlock* firstFree_ = nullptr;
    uint64_t numBlocks_ = 0;
    bool isLocked_ = false;
    BiasedLock* ownerLock_ = nullptr;
};

// Clears a freed or zeroed item. A mix of sizes mispredicts every branch on the size (as
// in a call to memset); the string store has none and starts fast on current x86 cores.
inline void clearItem(void* item, size_t n) {
#if defined(__x86_64__)
    void* p = item;
    asm volatile("rep stosb" : "+D"(p), "+c"(n) : "a"(0) : "memory");
#else
    std::memset(item, 0, n);
#endif
}

// The constant-time paths, inline for the size classes' callers; whatever touches the
// page heap or a full or empty block is out of line.
inline void* FixedAlloc::alloc(int flags) {
    FixedBlock* b = firstFree_;
    if (__builtin_expect(!b, 0)) {
        b = newBlock(flags);
        if (!b) return nullptr;
    }
    void* item = b->firstFreeItem;
    if (item) {
        b->firstFreeItem = *static_cast<void**>(item);
    } else {
        item = b->nextItem;
        char* following = b->nextItem + itemSize_;
        b->nextItem = following < reinterpret_cast<char*>(b) + itemsEnd_ ? following : nullptr;
    }
    if (__builtin_expect(++b->numAllocated == itemsPerBlock_, 0)) blockFilled(b);
    if (flags & kZero) clearItem(item, itemSize_);
    return item;
}

inline void FixedAlloc::freeItemLocked(FixedBlock* b, void* item) {
    uint16_t n = b->numAllocated;
    if (__builtin_expect(n == itemsPerBlock_ || n == 1, 0)) {
        blockLeavesFullOrEmpty(b, item);
        return;
    }
    clearItem(item, itemSize_);
    *static_cast<void**>(item) = b->firstFreeItem;
    b->firstFreeItem = item;
    b->numAllocated = uint16_t(n - 1);
}

}  // namespace corvex
