/*
 * Carves pages into equal items and keeps two lists: all blocks, and those with a free item, from
 * whose head allocation takes. A block leaves the free list when it fills, returns at the first
 * free, and goes back to the page heap when its last item is freed. The owner's lock, if there is
 * one, is dropped around single-page calls to the heap, so the lists must be consistent before
 * each such call.
 */
#include "gc/FixedAlloc.h"

#include "base/DebugAssert.h"

#include "gc/GCHeap.h"

#include <cstdlib>
#include <cstring>

namespace corvex {

FixedAlloc::FixedAlloc(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, BiasedLock* ownerLock) {
    init(itemSize, heap, heapPartition, isLocked, ownerLock);
}

void FixedAlloc::init(uint32_t itemSize, GCHeap* heap, int heapPartition, bool isLocked, BiasedLock* ownerLock) {
    heap_ = heap;
    heapPartition_ = heapPartition;
    itemSize_ = itemSize;
    // For 176-byte items, 4032 / 176 gives 22 items ending at offset 3936; the remaining 160 bytes
    // of the page stay unused.
    itemsPerBlock_ = uint32_t((GCHeap::kPageSize - FixedBlock::kHeaderSize) / itemSize);
    itemsEnd_ = uint32_t(FixedBlock::kHeaderSize + itemsPerBlock_ * itemSize);
    firstBlock_ = lastBlock_ = firstFree_ = nullptr;
    numBlocks_ = 0;
    isLocked_ = isLocked;
    ownerLock_ = isLocked ? ownerLock : nullptr;
}

void FixedAlloc::corruptLinks() { std::abort(); }

void FixedAlloc::createChunk(bool mayFail) {
    if (ownerLock_) ownerLock_->unlock();
    void* page = heap_->allocBlock(heapPartition_, 1, GCHeap::kExpand | (mayFail ? GCHeap::kCanFail : 0));
    // Other threads may have changed the lists while the lock was open, so lastBlock_ and
    // firstFree_ are read only after it is held again.
    if (ownerLock_) ownerLock_->lock();
    if (!page) return;
    ++numBlocks_;
    FixedBlock* b = static_cast<FixedBlock*>(page);
    b->firstFreeItem = nullptr;
    b->nextItem = b->items();
    b->numAllocated = 0;
    b->itemSize = uint16_t(itemSize_);
    b->alloc = this;
    b->next = nullptr;
    b->prev = lastBlock_;
    if (lastBlock_)
        lastBlock_->next = b;
    else
        firstBlock_ = b;
    lastBlock_ = b;
    b->prevFree = nullptr;
    b->nextFree = firstFree_;
    if (firstFree_) firstFree_->prevFree = b;
    firstFree_ = b;
}

FixedBlock* FixedAlloc::newBlock(int flags) {
    createChunk((flags & kCanFail) != 0);
    // Can be non-null even if no page was had: another thread may have freed an item into a full
    // block while the lock was released.
    return firstFree_;
}

void FixedAlloc::blockFilled(FixedBlock* b) {
    // A full block is the head of the free-block list.
    KESTREL_DEBUG_ASSERT(firstFree_ == b);
    checkLinks(b);
    firstFree_ = b->nextFree;
    if (firstFree_) firstFree_->prevFree = nullptr;
    b->nextFree = b->prevFree = nullptr;
}

void FixedAlloc::blockLeavesFullOrEmpty(FixedBlock* b, void* item) {
    KESTREL_DEBUG_ASSERT(b->numAllocated > 0);
    if (b->numAllocated == 1) {
        // The last item: the whole page goes back, and the page heap clears every byte
        // written in it, this item's included.
        b->numAllocated = 0;
        freeChunk(b);
        return;
    }
    // Cleared before the link is stored, because the link occupies the item's first word and would
    // be wiped otherwise.
    clearItem(item, itemSize_);
    *static_cast<void**>(item) = b->firstFreeItem;
    b->firstFreeItem = item;
    // A full block has a free item again.
    b->prevFree = nullptr;
    b->nextFree = firstFree_;
    if (firstFree_) firstFree_->prevFree = b;
    firstFree_ = b;
    --b->numAllocated;
}

void FixedAlloc::free(void* item) {
    // The block header sits at the page start, so masking the address finds it: an item at 0x51a8
    // belongs to the block at 0x5000.
    FixedBlock* b = FixedBlock::of(item);
    b->alloc->freeItemLocked(b, item);
}

void FixedAlloc::freeChunk(FixedBlock* b) {
    checkLinks(b);
    --numBlocks_;
    if (b->prev)
        b->prev->next = b->next;
    else
        firstBlock_ = b->next;
    if (b->next)
        b->next->prev = b->prev;
    else
        lastBlock_ = b->prev;
    if (b->prevFree)
        b->prevFree->nextFree = b->nextFree;
    else if (firstFree_ == b)
        firstFree_ = b->nextFree;
    if (b->nextFree) b->nextFree->prevFree = b->prevFree;
    // Only the header and the items handed out so far were ever written.
    size_t written = b->nextItem ? size_t(b->nextItem - reinterpret_cast<char*>(b)) : itemsEnd_;
    if (ownerLock_) ownerLock_->unlock();
    heap_->freePartlyWrittenBlock(heapPartition_, b, written, true);
    if (ownerLock_) ownerLock_->lock();
}

void FixedAlloc::destroy() {
    FixedBlock* b = firstBlock_;
    while (b) {
        // Read before the page is given back, since the link lives in that page.
        FixedBlock* next = b->next;
        heap_->freeBlock(heapPartition_, b, true);
        b = next;
    }
    firstBlock_ = lastBlock_ = firstFree_ = nullptr;
    numBlocks_ = 0;
}

uint64_t FixedAlloc::getAllocatedItems() const {
    uint64_t n = 0;
    for (FixedBlock* b = firstBlock_; b; b = b->next) n += b->numAllocated;
    return n;
}

}  // namespace corvex
