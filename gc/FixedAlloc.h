// One size class of fixed-size items packed into 4 KB pages from the page heap.
#pragma once

#include "gc/SpinLock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    FixedAlloc(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, SpinLock* ownerLock = nullptr);
    ~FixedAlloc() = default;
    FixedAlloc(const FixedAlloc&) = delete;
    FixedAlloc& operator=(const FixedAlloc&) = delete;

    void init(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, SpinLock* ownerLock);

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
    FixedBlock* firstBlock_ = nullptr;
    FixedBlock* lastBlock_ = nullptr;
    FixedBlock* firstFree_ = nullptr;
    uint64_t numBlocks_ = 0;
    bool isLocked_ = false;
    SpinLock* ownerLock_ = nullptr;
};

// The constant-time paths, inline for the size classes' callers.
inline void* FixedAlloc::alloc(int flags) {
    FixedBlock* b = firstFree_;
    if (__builtin_expect(!b, 0)) {
        createChunk((flags & kCanFail) != 0);
        b = firstFree_;
        if (!b) return nullptr;
    }
    ++b->numAllocated;
    void* item = b->firstFreeItem;
    if (item) {
        b->firstFreeItem = *static_cast<void**>(item);
    } else {
        item = b->nextItem;
        char* following = b->nextItem + itemSize_;
        b->nextItem = following < b->items() + itemsPerBlock_ * itemSize_ ? following : nullptr;
    }
    if (b->numAllocated == itemsPerBlock_) {
        checkLinks(b);
        firstFree_ = b->nextFree;
        if (firstFree_) firstFree_->prevFree = nullptr;
        b->nextFree = b->prevFree = nullptr;
    }
    if (flags & kZero) std::memset(item, 0, itemSize_);
    return item;
}

inline void FixedAlloc::freeItemLocked(FixedBlock* b, void* item) {
    std::memset(item, 0, itemSize_);
    *static_cast<void**>(item) = b->firstFreeItem;
    b->firstFreeItem = item;
    if (b->numAllocated == itemsPerBlock_) {
        b->prevFree = nullptr;
        b->nextFree = firstFree_;
        if (firstFree_) firstFree_->prevFree = b;
        firstFree_ = b;
    }
    if (--b->numAllocated == 0) freeChunk(b);
}
