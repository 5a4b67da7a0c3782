/*
 * Builds and tears down one collected heap and links its allocators to the page tables and the
 * underlying GCHeap. The constructor fills the tables that turn a size and flag bits into a small
 * allocator. Blocks come through allocBlock, which records their pages in the page map and page
 * info, so that findBeginning can later get from an address to its item. The policy counts pages
 * and dependent bytes and decides when work is due. Teardown runs in a strict order: a last sweep
 * while everything still works, then the allocators, then the page tables they rely on, then the
 * roots and callbacks are detached.
 */
#include "gc/GC.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gc/DeferredFreeScope.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/RCObject.h"
#include "base/VMPlatform.h"

namespace corvex {

// Must stay ascending and in multiples of 8, because the constructor builds sizeClassIndex in one
// forward walk over it. The state-array pools are indexed by class number too.
const uint16_t GC::kSizeClassSizes[GC::kSizeClasses] = {
    8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112,  120,  128,  144,  160,  168,  176,
    184, 192, 200, 216, 224, 240, 256, 280, 296, 328, 352, 392, 432, 488, 560, 656, 784, 984, 1312, 1968};

const int GC::kHeapPartitionOf[GC::kPartitions] = {0, 2, 3, 8};

namespace {
constexpr int kBitsPartition = 6;
// Family order of the coalescing round robin.
constexpr GC::Family kCoalesceOrder[GC::kFamilies] = {GC::kPointer, GC::kPointerFinalized, GC::kRefCounted,
                                                      GC::kPointerFree, GC::kPointerFreeFinalized};
}  // namespace

// ---- collected objects with a vtable

void* GCFinalizedObject::operator new(size_t size, GC* gc, uint32_t flags) {
    return gc->alloc(size, flags | GCAllocFlags::Finalized);
}
void GCFinalizedObject::operator delete(void* p) {
    // No collector is passed here, so it is found from the object's own address.
    if (p) GC::getGC(p)->free(p);
}
// The language calls this form when a constructor throws after the matching operator new, so the
// half-built object's memory goes back to the collector that gave it.
void GCFinalizedObject::operator delete(void* p, GC* gc, uint32_t) {
    if (p) gc->free(p);
}

// A new object enters the zero-count table at once. Its collector is found from its address, so a
// counted object must live in collected memory, not on the stack or inside another allocation.
RCObject::RCObject() : composite(1) {
    GC* gc = gcOwnerOf(this);
    gc->zct.enter(this, 1);
}

RCObject::~RCObject() {
    // The table slot number sits in composite from bit 8 up, so the entry has to be removed before
    // composite is zeroed.
    if (composite & kInZCT) gcOwnerOf(this)->zct.remove((composite & kIndexMask) >> 8);
    composite = 0;
}

// ---- construction and teardown

GC::GC(GCHeap* h, const GCConfig& config) : heap(h) {
    corvex::MemoryObserver::observerOfCollector.store([](GC* gc) { return gc->memoryObserver; });
    // A deferred-free sweep is a span of the collector's session only on the collector's
    // own thread: another thread's sweep is not the collector's work.
    DeferredFreeScope::telemetryOfCollector.store(
        [](GC* gc) { return GC::getCurrentGC() == gc ? gc->telemetry : nullptr; });
    greedy = config.mode == GCConfig::kGreedy;
    disabled = config.mode == GCConfig::kDisabled;
    incremental = config.mode == GCConfig::kIncremental;
    // A disabled collector does no deferred reference counting either, whatever the configuration
    // asks.
    drcEnabled = config.drcEnabled && !disabled;
    fixedSlices = config.fixedSlices;
    policy.init(this, &heap->settings(), uint32_t(config.initialSize), incremental, greedy);
    creationTicks = corvex::getPerformanceCounter();
    weakRefs.init();
    pageMap.init();
    pageInfo.init();
    zct.init(this, drcEnabled);
    // Entry i serves sizes 8i+1 to 8i+8 and holds the first class that fits the largest of them. A
    // request for 130 bytes looks up (130 - 1) >> 3 = 16; that entry needs 17 * 8 = 136 bytes, so
    // it names class 16, which has 144-byte items. The last entry, 245, needs exactly 1968.
    for (int i = 0, c = 0; i < 246; i++) {
        while (kSizeClassSizes[c] < (i + 1) * 8) c++;
        sizeClassIndex[i] = uint8_t(c);
    }
    memset(bitsFree, 0, sizeof(bitsFree));
    for (int sc = 0; sc < kSizeClasses; sc++) {
        for (int p = 0; p < kPartitions; p++) {
            int hp = kHeapPartitionOf[p];
            uint32_t size = kSizeClassSizes[sc];
            smallAllocators[kPointer][sc][p].init(this, size, sc, p, hp, true, false, false, 0);
            smallAllocators[kPointerFinalized][sc][p].init(this, size, sc, p, hp, true, true, false, 0);
            smallAllocators[kRefCounted][sc][p].init(this, size, sc, p, hp, true, true, true, 0);
            smallAllocators[kPointerFree][sc][p].init(this, size, sc, p, hp, false, false, false, 0);
            smallAllocators[kPointerFreeFinalized][sc][p].init(this, size, sc, p, hp, false, true, false, 0);
        }
    }
    // These two stand outside the family table, so alloc never picks them; forEachSmallAllocator
    // and the destructor have to name them separately.
    extra8.init(this, 8, 0, 2, kHeapPartitionOf[2], false, false, false, 1);
    extra16.init(this, 16, 1, 2, kHeapPartitionOf[2], false, false, false, 2);
    for (int p = 0; p < kPartitions; p++) largeAllocators[p].init(this, kHeapPartitionOf[p]);
    // Indexed by flags & 0x0E: contains pointers 0x02, finalized 0x04, counted 0x08.
    familyTable[0x0 >> 1] = smallAllocators[kPointerFree];
    familyTable[0x2 >> 1] = smallAllocators[kPointer];
    familyTable[0x4 >> 1] = smallAllocators[kPointerFreeFinalized];
    familyTable[0x6 >> 1] = smallAllocators[kPointerFinalized];
    // Bit 0x08 decides alone: counted objects share one family whether or not the pointer and
    // finalized bits are set.
    for (int i = 4; i < 8; i++) familyTable[i] = smallAllocators[kRefCounted];
    markStack.init(heap, 0);
    barrierStack.init(heap, 0);
    pushSideStackSegment(kSideStackSegmentBytes);

    // The collector must be entered before it allocates, and the size and family tables above must
    // already be filled.
    GCEnterScope scope(this);
    emptyWeakRefObject = static_cast<GCWeakReference*>(alloc(sizeof(GCWeakReference), 0, 0));
    // Both work stacks take the address of this real, collected object as their filler word, so it
    // has to be allocated first.
    markStack.filler = barrierStack.filler = reinterpret_cast<uintptr_t>(emptyWeakRefObject);
    // Registration comes last, so the heap learns of the collector only once its allocators and
    // tables are ready.
    heap->addGC(this);
    heap->addStatusCallback(this);
}

GC::~GC() {
    // Side stack first: its segments are roots of this collector.
    while (sideStack) {
        SideStackSegment* s = sideStack;
        sideStack = s->older;
        freeRootedMemory(s->start);
        FixedMalloc::freeInPartition(s, FixedMalloc::kDefault);
    }
    // A scope may still be open when the collector goes. It is left here on the scope's behalf,
    // restoring the previous collector, and then loses its pointer to this one.
    if (enterScope) {
        GCEnterScope* scope = enterScope;
        leave(this, false, scope->previous);
        scope->gc = nullptr;
    }
    heap->removeStatusCallback(this);
    heap->removeGC(this);
    destroying = true;
    {
        // Entered afresh for the final sweep, since any open scope was closed above. The braces
        // end the scope before the allocators are destroyed.
        GCEnterScope scope(this);
        prepareToDestroy();
    }
    for (int f = 0; f < kFamilies; f++)
        for (int sc = 0; sc < kSizeClasses; sc++)
            for (int p = 0; p < kPartitions; p++) smallAllocators[f][sc][p].destroy();
    extra8.destroy();
    extra16.destroy();
    for (auto& l : largeAllocators) l.destroy();
    while (bitsPages) {
        // The link to the next page lies in the page's own first word, so it is read before the
        // page is released.
        void* next = *static_cast<void**>(bitsPages);
        heap->freeBlock(kBitsPartition, bitsPages, false);
        policy.addPages(-1);
        bitsPages = next;
    }
    // freeBlock clears entries in both tables, so they have to outlive the allocators.
    pageMap.destroy(heap);
    pageInfo.destroy(heap);
    lockRoots();
    // Root and callback objects are not owned here and may outlive the collector; a null gc tells
    // them it has gone.
    for (GCRoot* r = roots; r; r = r->next) r->gc = nullptr;
    roots = nullptr;
    memoryRoots = nullptr;
    unlockRoots();
    for (GCCallback* c = callbacks; c; c = c->next) c->gc = nullptr;
    callbacks = nullptr;
    zct.destroy();
    markStack.destroy();
    barrierStack.destroy();
    weakRefs.destroy();
    setMemoryObserver(nullptr);  // out of the process-wide count
}

void GC::prepareToDestroy() {
    clearRootProtectors();
    markStack.clear();
    barrierStack.clear();
    // Nothing is marked between this and the sweep, so every remaining object counts as dead and
    // the finalizable ones get their destructors run, even those still referenced.
    clearMarks();
    marking = true;
    sweep();
}

// ---- allocation helpers

void* GC::allocExtra(size_t size, size_t extra, uint32_t flags, int partition) {
    size_t total = size + extra;
    // The first test catches a sum that wrapped around, the second one that reaches 4 GB. Either
    // ends in an abort instead of a block smaller than the caller believes.
    if (total < size || total >= (uint64_t(1) << 32)) GCHeap::abortObjectTooLarge();
    return alloc(total, flags, partition);
}

void GC::free(const void* object) {
    if (!object) return;
    void* p = const_cast<void*>(object);
    if (gcIsLargeObject(p)) gcLargeBlockOf(p)->alloc->free(p);
    else gcBlockOf(p)->alloc->free(p);
}

void GC::clearFreedItem(void* item, uint8_t& state) {
    uint32_t size = gcSizeOf(item);
    // Finalized and exactly traced objects carry a vtable pointer in their first 8 bytes, which is
    // kept. For a 24-byte item that clears bytes 8 to 23, otherwise bytes 1 to 23. The finalize
    // bit is read here, so it may only be dropped afterwards.
    if (state & (kGCFinalizeBit | kGCExactBit)) memset(static_cast<char*>(item) + 8, 0, size - 8);
    else memset(static_cast<char*>(item) + 1, 0, size - 1);
    state &= uint8_t(~kGCFinalizeBit);
    state |= kGCFreedInCollectionBit;
    if (state & kGCWeakRefBit) clearWeakRef(item, true);
}

// Accepts interior addresses and returns null for block headers and for pages outside this
// collector. It does not test whether the item is in use: a free slot's start is returned just the
// same.
void* GC::findBeginning(const void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    switch (pageMap.typeOf(a)) {
        case GCPageMap::kSmall: {
            GCBlock* b = gcBlockOf(address);
            if (a < uintptr_t(b->firstItem)) return nullptr;
            // With 48-byte items, an address 100 bytes past firstItem gives index 2, and so the
            // item starting at offset 96.
            uint32_t i = gcItemIndex(b, a - uintptr_t(b->firstItem));
            return b->firstItem + uintptr_t(i) * b->itemSize;
        }
        case GCPageMap::kLargeFirst:
            if ((a & (kGCPageSize - 1)) < kGCLargeHeaderSize) return nullptr;
            return reinterpret_cast<char*>(a & ~uintptr_t(kGCPageSize - 1)) + kGCLargeHeaderSize;
        case GCPageMap::kLargeRest: {
            // Only the first page has the header, so this steps back one page at a time; the cost
            // grows with the distance into the object.
            uintptr_t page = a & ~uintptr_t(kGCPageSize - 1);
            while (pageMap.typeOf(page) == GCPageMap::kLargeRest) page -= kGCPageSize;
            return reinterpret_cast<char*>(page) + kGCLargeHeaderSize;
        }
        default:
            return nullptr;
    }
}

void* GC::allocBlock(size_t pages, int heapPartition, GCPageMap::PageType type, bool zero, bool mayFail) {
    int flags = GCHeap::kExpand | (zero ? GCHeap::kZero : 0) | (mayFail ? GCHeap::kCanFail : 0);
    void* p = heap->allocBlock(heapPartition, pages, flags, 1);
    if (!p) return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // The block's tables must fit too: a request that may fail must not end the process when the
    // block lands in address space the collector has no tables for yet.
    if (mayFail && !heap->hasRoomFor(pageInfo.tablePagesToEnter(a, pages) + pageMap.tablePagesToSet(a, pages))) {
        // Goes straight back to the heap, not through freeBlock: no page has been entered in the
        // tables or counted by the policy yet.
        heap->freeBlock(heapPartition, p);
        return nullptr;
    }
    if (type == GCPageMap::kSmall) {
        // A small block is exactly one page, whatever the page argument says.
        pageMap.setPages(heap, a, 1, GCPageMap::kSmall);
        pageInfo.enter(heap, a).flags = GCPageMap::kSmall;   // the allocator adds the block's geometry
    } else {
        pageMap.setPages(heap, a, 1, GCPageMap::kLargeFirst);
        if (pages > 1) pageMap.setPages(heap, a + kGCPageSize, pages - 1, GCPageMap::kLargeRest);
        pageInfo.enter(heap, a).flags = GCPageMap::kLargeFirst;
        for (size_t i = 1; i < pages; i++) pageInfo.enter(heap, a + i * kGCPageSize).flags = GCPageMap::kLargeRest;
    }
    policy.addPages(int64_t(pages));
    return p;
}

void GC::freeBlock(void* block, size_t pages, int heapPartition) {
    // The table entries go first, so that no page is still described as this collector's once the
    // heap can hand it out again.
    pageMap.clearPages(reinterpret_cast<uintptr_t>(block), pages);
    pageInfo.clear(reinterpret_cast<uintptr_t>(block), pages);
    heap->freeBlock(heapPartition, block, true);
    policy.addPages(-int64_t(pages));
}

// Takes a pooled array of the same class and partition first, then carves from the current page,
// then gets a new page. Only fresh pages are zeroed; a pooled array comes back with old contents
// and a link in its first word. Returns null when no page can be had.
uint8_t* GC::allocBits(uint32_t size, int sizeClass, int partition) {
    // Rounding to 8 keeps arrays aligned and leaves room for the pool's link pointer.
    size = (size + 7) & ~7u;
    if (uint8_t* b = bitsFree[sizeClass][partition]) {
        bitsFree[sizeClass][partition] = *reinterpret_cast<uint8_t**>(b);
        return b;
    }
    if (size_t(bitsEnd - bitsCursor) < size) {
        size_t rest = size_t(bitsEnd - bitsCursor);
        if (rest >= 8) {
            // Give the rest to the first class whose pooled arrays fit in it.
            for (int sc = 0; sc < kSizeClasses && rest; sc++)
                for (int p = 0; p < kPartitions; p++) {
                    GCSmallAllocator& a = smallAllocators[kPointerFree][sc][p];
                    if (!a.bitsInBlock && ((a.bitsLength + 7) & ~7u) <= rest) {
                        *reinterpret_cast<uint8_t**>(bitsCursor) = bitsFree[sc][p];
                        bitsFree[sc][p] = bitsCursor;
                        // Zero ends the outer loop as well, so the remainder joins one pool only.
                        rest = 0;
                        break;
                    }
                }
        }
        // The rest is no longer the page's to carve, pooled or not: should no page come
        // below, the next request must not pool it a second time.
        bitsCursor = bitsEnd;
        void* page = heap->allocBlock(kBitsPartition, 1, GCHeap::kExpand | GCHeap::kZero | GCHeap::kCanFail, 1);
        if (!page) return nullptr;
        policy.addPages(1);
        *static_cast<void**>(page) = bitsPages;
        bitsPages = page;
        // The first 8 bytes are taken by the link that the destructor follows.
        bitsCursor = static_cast<uint8_t*>(page) + 8;
        bitsEnd = static_cast<uint8_t*>(page) + kGCPageSize;
    }
    uint8_t* b = bitsCursor;
    bitsCursor += size;
    return b;
}

// The array must go back under the class and partition it was allocated for, since allocBits
// reuses pooled arrays without checking their size.
void GC::freeBits(uint8_t* bits, int sizeClass, int partition) {
    *reinterpret_cast<uint8_t**>(bits) = bitsFree[sizeClass][partition];
    bitsFree[sizeClass][partition] = bits;
}

void GC::chargeFreeListAllowance(int64_t bytes) {
    // One full round at most: coalescing credits back only what allocators
    // hold beyond one block's worth. The cursor walks the families within each size class.
    constexpr int kCoalesceSteps = kFamilies * kSizeClasses;
    // Stops as soon as enough has been credited back. Cursor 7, for example, means family 7 % 5 =
    // 2 in the order above, counted objects, and size class 7 / 5 = 1, the 16-byte items. The
    // cursor persists, so the next call carries on from there.
    for (int round = 0; bytes >= freeListAllowance && round < kCoalesceSteps; round++) {
        int c = coalesceCursor;
        for (int p = 0; p < kPartitions; p++)
            smallAllocators[kCoalesceOrder[c % kFamilies]][c / kFamilies][p].coalesceFreeList();
        coalesceCursor = (c + 1) % kCoalesceSteps;
    }
    // Charged even if a full round did not free enough, so the allowance can go negative.
    freeListAllowance -= bytes;
}

void GC::coalesceAll() {
    forEachSmallAllocator([](GCSmallAllocator& a) { a.coalesceFreeList(); });
}

// ---- accounting

void GC::signalDependentAlloc(size_t bytes, int kind) {
    // Other kinds are not tracked separately but still count towards the total and the budget.
    if (kind == 0 || kind == 1) dependent[kind] += bytes;
    policy.dependentTotal += bytes;
    const bool exhausted = policy.spend(bytes);
    // Collection work scans the thread that runs it as a root: a caller outside the collector
    // only books the bytes, and the next allocation inside does the work they call for.
    if (exhausted && getCurrentGC() == this) collectionWork();
}

// Must mirror the earlier booking in bytes and kind: the counters are unsigned, and releasing more
// than was booked would wrap them.
void GC::signalDependentFree(size_t bytes, int kind) {
    if (kind == 0 || kind == 1) dependent[kind] -= bytes;
    policy.dependentTotal -= bytes;
    policy.credit(bytes);
}

void GC::getUsage(uint64_t& ask, uint64_t& allocated) {
    // The small allocators report only into allocated, so ask stays 0.
    ask = 0;
    allocated = 0;
    forEachSmallAllocator([&](GCSmallAllocator& a) { a.usage(allocated); });
    for (auto& l : largeAllocators) allocated += l.totalBytes;
}

uint64_t GC::getAllocatedBytes() {
    uint64_t ask, allocated;
    getUsage(ask, allocated);
    return allocated;
}

uint64_t GC::getBytesInUse() {
    uint64_t total = 0;
    // Sums the running counters that allocation keeps, where getUsage asks each small allocator
    // through usage.
    forEachSmallAllocator([&](GCSmallAllocator& a) { total += a.allocatedBytes; });
    for (auto& l : largeAllocators) total += l.totalBytes;
    return total;
}

double GC::secondsSinceCreation() const {
    return double(corvex::getPerformanceCounter() - creationTicks) / double(corvex::getPerformanceFrequency());
}

void GC::log(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 4095 characters plus the terminator.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    corvex::writeLogMessage(buffer);
}

}  // namespace corvex
