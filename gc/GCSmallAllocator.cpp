#include "gc/GCSmallAllocator.h"

#include <cstdlib>
#include <cstring>

#include "gc/GC.h"
#include "gc/GCHeap.h"

namespace corvex {

void GCSmallAllocator::init(GC* owner, uint32_t size, int sc, int part, int heapPart, bool pointers, bool fin,
                            bool rc, uint8_t blockTag) {
    gc = owner;
    itemSize = (size + 7) & ~7u;
    itemsPerBlock = uint32_t(kItemSpace / itemSize);
    shift = 31 - __builtin_clz(itemSize);
    bitsLength = uint32_t(kGCPageSize >> shift);
    sizeClass = sc;
    gcPartition = part;
    heapPartition = heapPart;
    containsPointers = pointers;
    finalized = fin;
    refCounted = rc;
    tag = blockTag;
    bitsInBlock = pointers && kItemSpace - itemsPerBlock * itemSize >= bitsLength;
    // Largest S with floor(2^S / size) + 1 below 8192; (offset * M) >> S is then
    // the exact item index of every offset inside a block.
    uint32_t s = 0;
    while ((((uint64_t(1) << (s + 1)) / itemSize) + 1) < 8192) s++;
    divShift = uint16_t(s);
    multiplier = uint16_t((uint64_t(1) << s) / itemSize + 1);
    firstBlock = lastBlock = freeBlocks = lazySweepBlocks = nullptr;
    freeList = nullptr;
    allocatedBytes = 0;
    sweptThisCycle = false;
    allowance = unusedAllowance = int32_t(itemsPerBlock);
    gc->chargeFreeListAllowance(int64_t(itemsPerBlock) * itemSize);
}

void GCSmallAllocator::destroy() {
    while (firstBlock) {
        GCBlock* b = firstBlock;
        unlinkAll(b);
        releaseBlock(b);
    }
    freeBlocks = lazySweepBlocks = nullptr;
    freeList = nullptr;
}

// ---- lists: all blocks (next/prev), free items or lazy sweep (nextFree/prevFree)

void GCSmallAllocator::unlinkAll(GCBlock* b) {
    if ((b->prev && b->prev->next != b) || (b->next && b->next->prev != b)) abort();
    if (b->prev) b->prev->next = b->next; else firstBlock = b->next;
    if (b->next) b->next->prev = b->prev; else lastBlock = b->prev;
    b->next = b->prev = nullptr;
}

void GCSmallAllocator::pushFree(GCBlock* b) {
    b->prevFree = nullptr;
    b->nextFree = freeBlocks;
    if (freeBlocks) freeBlocks->prevFree = b;
    freeBlocks = b;
}

void GCSmallAllocator::unlinkFree(GCBlock* b) {
    bool listed = b->prevFree || b->nextFree || freeBlocks == b;
    if (!listed) return;
    if ((b->prevFree && b->prevFree->nextFree != b) || (b->nextFree && b->nextFree->prevFree != b)) abort();
    if (b->prevFree) b->prevFree->nextFree = b->nextFree; else freeBlocks = b->nextFree;
    if (b->nextFree) b->nextFree->prevFree = b->prevFree;
    b->nextFree = b->prevFree = nullptr;
}

void GCSmallAllocator::pushLazy(GCBlock* b) {
    b->flags |= GCBlock::kWaitingForSweep;
    b->prevFree = nullptr;
    b->nextFree = lazySweepBlocks;
    if (lazySweepBlocks) lazySweepBlocks->prevFree = b;
    lazySweepBlocks = b;
}

void GCSmallAllocator::unlinkLazy(GCBlock* b) {
    if ((b->prevFree && b->prevFree->nextFree != b) || (b->nextFree && b->nextFree->prevFree != b)) abort();
    if (b->prevFree) b->prevFree->nextFree = b->nextFree; else lazySweepBlocks = b->nextFree;
    if (b->nextFree) b->nextFree->prevFree = b->prevFree;
    b->nextFree = b->prevFree = nullptr;
    b->flags &= uint8_t(~GCBlock::kWaitingForSweep);
}

void GCSmallAllocator::releaseBlock(GCBlock* b) {
    if (!bitsInBlock) gc->freeBits(b->bits, sizeClass, gcPartition);
    gc->freeBlock(b, 1, heapPartition);
}

// ---- allocation

GCBlock* GCSmallAllocator::createChunk(uint32_t flags) {
    uint8_t* bits = bitsInBlock ? nullptr : gc->allocBits(bitsLength, sizeClass, gcPartition);
    if (!bitsInBlock && !bits) {
        // No page for the bits array: only an allocation that may fail hears of it; any other
        // would be handed a null item.
        if (!(flags & GCAllocFlags::MayFail)) gc->heap->abortOutOfMemory();
        return nullptr;
    }
    void* page = gc->allocBlock(1, heapPartition, GCPageMap::kSmall, true, flags & GCAllocFlags::MayFail);
    if (!page) {
        if (bits) gc->freeBits(bits, sizeClass, gcPartition);
        return nullptr;
    }
    GCBlock* b = static_cast<GCBlock*>(page);
    formatBlock(b, bits ? bits : reinterpret_cast<uint8_t*>(b) + sizeof(GCBlock), false);
    return b;
}

// Lays out a block of this allocator with every item free and chained: a fresh page
// (zero already) or an empty one of ours taken back by a sweep, whose dead items are
// cleared here.
void GCSmallAllocator::formatBlock(GCBlock* b, uint8_t* bits, bool clearItems) {
    b->tag = tag;
    b->shift = uint8_t(shift);
    b->containsPointers = containsPointers;
    b->rcObjects = refCounted;
    b->itemSize = itemSize;
    b->gc = gc;
    b->alloc = this;
    b->bits = bits;
    b->flags = 0;
    b->multiplier = multiplier;
    b->divShift = uint8_t(divShift);
    b->epoch = (gc->sweeping && sweptThisCycle) ? gc->sweepEpoch : uint8_t(gc->sweepEpoch ^ 1);
    b->firstItem = reinterpret_cast<char*>(b) + kGCPageSize - itemsPerBlock * itemSize;
    b->next = nullptr;
    b->prev = lastBlock;
    if (lastBlock) lastBlock->next = b; else firstBlock = b;
    lastBlock = b;
    pushFree(b);
    b->freeCount = int16_t(itemsPerBlock);
    // The chain from locals: a store through an item could alias the header's fields.
    char* item = b->firstItem;
    b->freeList = item;
    const uint32_t size = itemSize, n = itemsPerBlock;
    if (clearItems && size > 8) {
        for (uint32_t i = 1; i < n; i++, item += size) {
            *reinterpret_cast<void**>(item) = item + size;
            clearAfterLink(item);
        }
        clearAfterLink(item);
    } else {
        for (uint32_t i = 1; i < n; i++, item += size) *reinterpret_cast<void**>(item) = item + size;
    }
    *reinterpret_cast<void**>(item) = nullptr;
    memset(b->bits, kGCStateFree, bitsLength);
    GCPageInfo* info = gc->pageInfo.find(reinterpret_cast<uintptr_t>(b));
    info->bits = b->bits;
    info->firstItem = uint16_t(kGCPageSize - itemsPerBlock * itemSize);
    info->itemSize = uint16_t(itemSize);
    info->multiplier = multiplier;
    info->divShift = uint8_t(divShift);
    info->flags = uint8_t(GCPageMap::kSmall | (containsPointers ? GCPageInfo::kPointers : 0) | (shift << 4));
}

bool GCSmallAllocator::mayKeepEmptyBlocks() const {
    return !gc->givingBackEmptyBlocks && gc->heap->getStatus() == kMemoryNormal;
}

bool GCSmallAllocator::keepsEmptyBlock() const { return recycleAllowance > 0 && mayKeepEmptyBlocks(); }

void GCSmallAllocator::recycleBlock(GCBlock* b) {
    recycleAllowance--;
    formatBlock(b, b->bits, true);
}

void GCSmallAllocator::chargeOneBlock() {
    gc->chargeFreeListAllowance(int64_t(itemsPerBlock) * itemSize);
    allowance += int32_t(itemsPerBlock);
    unusedAllowance += int32_t(itemsPerBlock);
}

void GCSmallAllocator::takeBlockFreeList(GCBlock* b) {
    // Off the free-items list first: charging may coalesce this allocator,
    // which would otherwise release the (wholly free) block under us.
    unlinkFree(b);
    int16_t n = b->freeCount;
    if (uint32_t(n) == itemsPerBlock) wholeBlocksTaken++;
    void* items = b->freeList;
    b->freeCount = 0;
    b->freeList = nullptr;
    if (unusedAllowance < n) chargeOneBlock();
    freeList = items;
    unusedAllowance -= n;
}

void* GCSmallAllocator::allocChecked(uint32_t flags) {
    gc->takePendingSample();
    if (gc->policy.spend(itemSize)) gc->collectionWork();
    allocatedBytes += itemSize;
    void* item = freeList;
    if (!item) return allocSlow(flags);
    freeList = *static_cast<void**>(item);
    *static_cast<void**>(item) = nullptr;
    gcStateOf(item) = uint8_t(flags & (kGCFinalizeBit | kGCExactBit));
    gc->reportAllocation(item, itemSize);
    unusedAllowance++;
    return item;
}

void* GCSmallAllocator::allocSlow(uint32_t flags) {
    while (!freeBlocks) {
        if (!lazySweepBlocks || gc->sweeping) {
            if (!createChunk(flags)) {
                allocatedBytes -= itemSize;
                return nullptr;
            }
            break;
        }
        sweepBlock(lazySweepBlocks);
    }
    GCBlock* b = freeBlocks;
    takeBlockFreeList(b);
    void* item = freeList;
    freeList = *static_cast<void**>(item);
    *static_cast<void**>(item) = nullptr;
    uint8_t state = uint8_t(flags & (kGCFinalizeBit | kGCExactBit));
    if (gc->sweeping && b->epoch != gc->sweepEpoch) state |= kGCStateMarked;
    gcStateOf(item) = state;
    gc->reportAllocation(item, itemSize);
    unusedAllowance++;
    if (gc->sweeping || gc->greedy) coalesceFreeList();
    return item;
}

void GCSmallAllocator::coalesceFreeList() {
    for (void* item = freeList; item;) {
        void* next = *static_cast<void**>(item);
        GCBlock* b = gcBlockOf(item);
        *static_cast<void**>(item) = b->freeList;
        b->freeList = item;
        if (b->freeCount++ == 0 && !(b->flags & GCBlock::kWaitingForSweep)) pushFree(b);
        item = next;
    }
    freeList = nullptr;
    if (allowance > int32_t(itemsPerBlock)) {
        gc->creditFreeListAllowance(int64_t(allowance - int32_t(itemsPerBlock)) * itemSize);
        allowance = int32_t(itemsPerBlock);
    }
    unusedAllowance = allowance;
    // Wholly free blocks go back to the heap beyond what one cycle takes; not while the
    // sweep's passes walk the block lists (a destructor allocating coalesces), since a
    // pass holds on to the blocks still ahead of it.
    if (gc->sweeping) return;
    const uint32_t keep = mayKeepEmptyBlocks() ? blocksPerCycle : 0;
    uint32_t kept = 0;
    for (GCBlock* b = freeBlocks; b;) {
        GCBlock* next = b->nextFree;
        if (uint32_t(b->freeCount) == itemsPerBlock && !(b->flags & GCBlock::kWaitingForSweep) && kept++ >= keep) {
            unlinkFree(b);
            unlinkAll(b);
            releaseBlock(b);
        }
        b = next;
    }
}

// ---- explicit free

void GCSmallAllocator::free(void* item) {
    uint8_t& state = gcStateOf(item);
    if ((state & kGCStateMask) == kGCStateFree) return;
    if (gc->marking && (gc->sweeping || (state & kGCStateMask) == kGCStateQueued)) {
        gc->clearFreedItem(item, state);
        return;
    }
    gc->reportRelease(item, itemSize);
    allocatedBytes -= itemSize;
    bool hadWeakRef = state & kGCWeakRefBit;
    state |= kGCStateFree | kGCFreedInCollectionBit;
    GCBlock* b = gcBlockOf(item);
    if (b->flags) {
        if (hadWeakRef) gc->clearWeakRef(item, true);
        memset(item, 0, itemSize);
        if (b->flags & GCBlock::kWaitingForSweep) {
            *static_cast<void**>(item) = b->freeList;
            b->freeList = item;
            b->freeCount++;
            sweepBlock(b);
            return;
        }
    } else {
        memset(item, 0, itemSize);
        gc->policy.credit(itemSize);
    }
    *static_cast<void**>(item) = freeList;
    freeList = item;
    if (--unusedAllowance <= 0) chargeOneBlock();
}

// ---- sweeping

namespace {
constexpr uint64_t kLowBits = 0x0303030303030303ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

// Whether any state byte of a block is 0 (an allocated item left unmarked),
// eight bytes at a time. Bytes that start no item hold 3, as free items do.
bool anyUnmarked(const uint8_t* bits, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        memcpy(&x, bits + i, 8);
        x &= kLowBits;
        if (((x | (x >> 1)) & kOnes) != kOnes) return true;
    }
    for (; i < length; i++)
        if ((bits[i] & kGCStateMask) == kGCStateUnmarked) return true;
    return false;
}

// Whether any state byte of a block is marked or queued (1 or 2: its two low bits
// differ), eight bytes at a time.
bool anyMarked(const uint8_t* bits, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        memcpy(&x, bits + i, 8);
        if (((x ^ (x >> 1)) & kOnes) != 0) return true;
    }
    for (; i < length; i++) {
        const uint8_t st = bits[i] & kGCStateMask;
        if (st == kGCStateMarked || st == kGCStateQueued) return true;
    }
    return false;
}

// Clears the mark and queued states of a block's state bytes; free states (3)
// stay as they are.
void clearMarkStates(uint8_t* bits, uint32_t length) {
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x;
        memcpy(&x, bits + i, 8);
        uint64_t st = x & kLowBits;
        uint64_t free = st & (st >> 1) & kOnes;   // bit 0 of each byte whose state is 3
        x &= ~kLowBits | (free * 3);
        memcpy(bits + i, &x, 8);
    }
    for (; i < length; i++)
        if ((bits[i] & kGCStateMask) != kGCStateFree) bits[i] &= uint8_t(~kGCStateMask);
}
}  // namespace

bool GCSmallAllocator::sweepBlock(GCBlock* b) {
    unlinkLazy(b);
    if (!anyUnmarked(b->bits, bitsLength)) {
        // Nothing dead on the block (the common case in a live heap): only the
        // marks go, in bulk.
        clearMarkStates(b->bits, bitsLength);
        if (b->freeCount > 0) pushFree(b);
        return false;
    }
    uint32_t freed = 0;
    uint8_t* bits = b->bits;
    for (uint32_t i = 0; i < itemsPerBlock; i++) {
        char* item = b->firstItem + i * itemSize;
        uint8_t& s = bits[(reinterpret_cast<uintptr_t>(item) & (kGCPageSize - 1)) >> shift];
        switch (s & kGCStateMask) {
            case kGCStateMarked:
            case kGCStateQueued:
                s &= uint8_t(~kGCStateMask);
                break;
            case kGCStateUnmarked:
                gc->reportRelease(item, itemSize);
                s = kGCStateFree;
                clearAfterLink(item);
                *reinterpret_cast<void**>(item) = b->freeList;
                b->freeList = item;
                b->freeCount++;
                freed++;
                break;
            default:
                break;
        }
    }
    allocatedBytes -= uint64_t(freed) * itemSize;
    if (uint32_t(b->freeCount) == itemsPerBlock) {
        if (keepsEmptyBlock()) {
            // Its items are chained and cleared already.
            recycleAllowance--;
            pushFree(b);
            return false;
        }
        unlinkAll(b);
        releaseBlock(b);
        return true;
    }
    if (b->freeCount > 0) pushFree(b);
    return false;
}

void GCSmallAllocator::finishLazySweep() {
    while (lazySweepBlocks) sweepBlock(lazySweepBlocks);
}

void GCSmallAllocator::startSweep() {
    sweptThisCycle = true;
    blocksPerCycle = wholeBlocksTaken;
    wholeBlocksTaken = 0;
    // The wholly free blocks the coalescing before this sweep kept count against the cycle's.
    uint32_t whole = 0;
    for (GCBlock* b = freeBlocks; b; b = b->nextFree)
        whole += uint32_t(b->freeCount) == itemsPerBlock && !(b->flags & GCBlock::kWaitingForSweep);
    recycleAllowance = blocksPerCycle > whole ? blocksPerCycle - whole : 0;
    if (finalized) finalizePass(); else sortPass();
}

// Blocks that destructors take while a pass runs join the tail, their new items live and
// their epoch already this sweep's: a pass ends with the block that was last when it began.
void GCSmallAllocator::finalizePass() {
    GCBlock* const last = lastBlock;
    for (GCBlock* b = firstBlock; b;) {
        GCBlock* next = b == last ? nullptr : b->next;
        uint8_t* bits = b->bits;
        if (!anyUnmarked(bits, bitsLength)) {
            // Nothing to finalize (the common case in a live heap): decided on the state
            // bytes in bulk, as the walk below would.
            if (anyMarked(bits, bitsLength)) wholeBlockLive(b); else afterPass(b, false);
            b = next;
            continue;
        }
        uint32_t marked = 0;
        for (uint32_t i = 0; i < itemsPerBlock; i++) {
            char* item = b->firstItem + i * itemSize;
            uint8_t& s = bits[(reinterpret_cast<uintptr_t>(item) & (kGCPageSize - 1)) >> shift];
            uint8_t st = s & kGCStateMask;
            if (st == kGCStateFree) continue;
            if (st != kGCStateUnmarked) {
                marked++;
                continue;
            }
            bool fin = s & kGCFinalizeBit;
            s &= uint8_t(~kGCFinalizeBit);
            if (fin && *reinterpret_cast<void**>(item)) reinterpret_cast<GCFinalizedObject*>(item)->~GCFinalizedObject();
            gc->reportRelease(item, itemSize);
        }
        if (marked && marked == itemsPerBlock - uint32_t(b->freeCount)) {
            wholeBlockLive(b);
        } else {
            afterPass(b, marked != 0);
        }
        b = next;
    }
}

// Wholly live: the marks are cleared now instead of waiting for the lazy sweep.
void GCSmallAllocator::wholeBlockLive(GCBlock* b) {
    clearMarkStates(b->bits, bitsLength);
    for (void* f = b->freeList; f; f = *static_cast<void**>(f)) gcStateOf(f) |= kGCStateFree;
    b->epoch = gc->sweepEpoch;
}

// A block with live items waits for the lazy sweep; one without goes to the
// collector's empty-block list.
void GCSmallAllocator::afterPass(GCBlock* b, bool anyMarked) {
    if (anyMarked) {
        if (!(b->flags & GCBlock::kWaitingForSweep)) {
            unlinkFree(b);
            pushLazy(b);
        }
    } else {
        if (b->flags & GCBlock::kWaitingForSweep) unlinkLazy(b); else unlinkFree(b);
        unlinkAll(b);
        b->next = gc->emptyBlocks;
        gc->emptyBlocks = b;
    }
    b->epoch = gc->sweepEpoch;
}

void GCSmallAllocator::sortPass() {
    GCBlock* const last = lastBlock;
    for (GCBlock* b = firstBlock; b;) {
        GCBlock* next = b == last ? nullptr : b->next;
        afterPass(b, anyMarked(b->bits, bitsLength));
        b = next;
    }
}

void GCSmallAllocator::clearMarks() {
    for (GCBlock* b = firstBlock; b;) {
        GCBlock* next = b->next;
        if ((b->flags & GCBlock::kWaitingForSweep) && sweepBlock(b)) {
            b = next;
            continue;
        }
        uint8_t* bits = b->bits;
        clearMarkStates(bits, bitsLength);
        for (void* f = b->freeList; f; f = *static_cast<void**>(f)) gcStateOf(f) |= kGCStateFree;
        b = next;
    }
}

void GCSmallAllocator::usage(uint64_t& allocated) const {
    uint64_t items = 0;
    for (GCBlock* b = firstBlock; b; b = b->next) items += itemsPerBlock - uint32_t(b->freeCount);
    int64_t n = int64_t(items) + unusedAllowance - allowance;
    allocated += uint64_t(n > 0 ? n : 0) * itemSize;
}

}  // namespace corvex
