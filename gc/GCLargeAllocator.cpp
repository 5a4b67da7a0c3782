/*
 * Gives each large object whole pages of its own, with a header in front that links it into the
 * allocator's list. alloc charges the policy, takes the pages and puts the block at the head. free
 * gives the pages back at once unless the marker may still need them, while sweep runs destructors
 * and hands dead blocks to the collector's deadLarge list. init must run before alloc, which needs
 * gc and the partition.
 */
#include "gc/GCLargeAllocator.h"

#include <cstring>

#include "gc/GC.h"
#include "gc/GCHeap.h"

namespace corvex {

void GCLargeAllocator::init(GC* owner, int heapPart) {
    gc = owner;
    heapPartition = heapPart;
    objects = nullptr;
    sweeping = false;
    sweptThisCycle = false;
    totalBytes = 0;
}

// Gives back the pages without running destructors or reporting releases.
void GCLargeAllocator::destroy() {
    while (objects) {
        GCLargeBlock* b = objects;
        objects = b->next;
        gc->freeBlock(b, (b->usableSize + kGCLargeHeaderSize) / kGCPageSize, heapPartition);
    }
    totalBytes = 0;
}

void* GCLargeAllocator::alloc(size_t size, uint32_t flags) {
    if (size > ~size_t(0) - 4144 || size + 4144 >= (uint64_t(1) << 32)) GCHeap::abortObjectTooLarge();
    // The object gets the rounding slack: with 4096-byte pages and a 48-byte header, 5000 bytes
    // take 2 pages and usable is 8144. Freeing recovers the page count from usableSize, so it must
    // not change.
    size_t pages = (size + kGCLargeHeaderSize + kGCPageSize - 1) / kGCPageSize;
    uint32_t usable = uint32_t(pages * kGCPageSize - kGCLargeHeaderSize);
    if (gc->policy.spend(usable)) gc->collectionWork();
    void* page = gc->allocBlock(pages, heapPartition, GCPageMap::kLargeFirst,
                                flags & (GCAllocFlags::Zero | GCAllocFlags::ContainsPointers),
                                flags & GCAllocFlags::MayFail);
    if (!page) return nullptr;
    GCLargeBlock* b = static_cast<GCLargeBlock*>(page);
    b->tag = 0;
    b->shift = 12;
    b->containsPointers = (flags & GCAllocFlags::ContainsPointers) != 0;
    b->rcObject = (flags & GCAllocFlags::RefCounted) != 0;
    b->usableSize = usable;
    b->gc = gc;
    b->alloc = this;
    b->bits = &b->state;
    // The flags are copied unshifted, so their values must equal the state bits.
    b->state = uint8_t(flags & (kGCFinalizeBit | kGCExactBit));
    // Made while the sweep runs, before this allocator's pass: marked, so that the pass keeps
    // it. After the pass it stays unmarked; a mark left on it would outlast the sweep and make
    // the next marking take it for scanned.
    if (gc->sweeping && !sweeping && !sweptThisCycle) b->state |= kGCStateMarked;
    b->protector = 0;
    b->next = objects;
    objects = b;
    totalBytes += usable;
    gc->reportAllocation(reinterpret_cast<char*>(page) + kGCLargeHeaderSize, usable);
    return reinterpret_cast<char*>(page) + kGCLargeHeaderSize;
}

void GCLargeAllocator::unlink(GCLargeBlock* b) {
    for (GCLargeBlock** p = &objects; *p; p = &(*p)->next) {
        if (*p == b) {
            *p = b->next;
            b->next = nullptr;
            return;
        }
    }
}

void GCLargeAllocator::free(void* object) {
    GCLargeBlock* b = gcLargeBlockOf(object);
    uint8_t st = b->state & kGCStateMask;
    // While marking, a queued object, or one whose low protector bit scanObject set, still has
    // entries on the mark stack. Returning its pages now would leave those entries pointing at
    // released memory, so the block stays listed.
    if (gc->marking && (gc->sweeping || st == kGCStateQueued || (b->protector & 1))) {
        gc->clearFreedItem(object, b->state);
        return;
    }
    gc->policy.credit(b->usableSize);
    gc->reportRelease(object, b->usableSize);
    if (b->state & kGCWeakRefBit) gc->clearWeakRef(object, true);
    b->state |= kGCFreedInCollectionBit;
    unlink(b);
    totalBytes -= b->usableSize;
    gc->freeBlock(b, (b->usableSize + kGCLargeHeaderSize) / kGCPageSize, heapPartition);
}

void GCLargeAllocator::sweep() {
    sweeping = true;
    // The list is walked detached: objects that destructors allocate meanwhile go on the
    // (now empty) list unmarked and live, out of this walk's way.
    GCLargeBlock* rest = objects;
    objects = nullptr;
    GCLargeBlock* kept = nullptr;
    GCLargeBlock** keptTail = &kept;
    while (GCLargeBlock* b = rest) {
        rest = b->next;
        uint8_t st = b->state & kGCStateMask;
        if (st == kGCStateMarked || st == kGCStateQueued) {
            b->state &= uint8_t(~kGCStateMask);
            *keptTail = b;
            keptTail = &b->next;
            continue;
        }
        b->next = nullptr;
        void* object = reinterpret_cast<char*>(b) + kGCLargeHeaderSize;
        bool fin = b->state & kGCFinalizeBit;
        // Cleared before the call so that the destructor cannot be run a second time. An object
        // whose first word is null is skipped.
        b->state &= uint8_t(~kGCFinalizeBit);
        if (fin && *static_cast<void**>(object)) static_cast<GCFinalizedObject*>(object)->~GCFinalizedObject();
        gc->reportRelease(object, b->usableSize);
        totalBytes -= b->usableSize;
        b->next = gc->deadLarge;
        gc->deadLarge = b;
    }
    *keptTail = objects;
    // Survivors keep their order, followed by what destructors allocated. With no survivors,
    // keptTail still points at kept, which then takes the new list whole.
    objects = kept;
    sweeping = false;
    sweptThisCycle = true;
}

void GCLargeAllocator::clearMarks() {
    for (GCLargeBlock* b = objects; b; b = b->next) b->state &= uint8_t(~kGCStateMask);
}

}  // namespace corvex
