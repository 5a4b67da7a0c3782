/*
 * Hands out and takes back blocks of whole pages for a single heap object that lives in static
 * storage. allocBlock searches the partition's free lists, then asks registered callbacks for
 * memory if a limit is near, and then either reserves a dedicated region for a large request or
 * grows the partition and searches again. freeBlock clears the pages and merges the block with its
 * free neighbours through the block table, or returns a dedicated region to the system. The heap
 * lock guards tables, lists and counters, so the internal helpers expect it to be held. Destroy
 * hooks run before the heap is torn down.
 */
#include "gc/GCHeap.h"

#include "base/DebugAssert.h"

#include "gc/EnterFrame.h"
#include "gc/FixedMalloc.h"
#include "gc/OSPages.h"

#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

namespace corvex {

GCHeap* GCHeap::sInstance = nullptr;
bool GCHeap::sLostToAbort = false;

namespace {

// Placement new builds the heap here, so creating it needs no allocator, and destroyInstance must
// call the destructor by hand.
alignas(GCHeap) unsigned char gHeapStorage[sizeof(GCHeap)];

struct EnterSpinLock {
    SpinLock lock;
    bool initialized = false;
};
EnterSpinLock gEnterLock;

uint64_t threadId() { return uint64_t(pthread_self()); }

}  // namespace

// ---- instance ----

void GCHeap::enterLockInit() {
    // Repeated calls are harmless: until enterLockReset clears the flag, a lock that may be held
    // is not reset again.
    if (gEnterLock.initialized) return;
    gEnterLock.lock.reset();
    gEnterLock.initialized = true;
}

void GCHeap::enterLockReset() {
    gEnterLock.lock.reset();
    gEnterLock.initialized = false;
}

void GCHeap::enterLockAcquire() { gEnterLock.lock.lock(); }
void GCHeap::enterLockRelease() { gEnterLock.lock.unlock(); }

void GCHeap::createInstance(const GCHeapSettings& settings) {
    if (sInstance) return;
    GCHeap* heap = new (gHeapStorage) GCHeap();
    heap->init(settings);
    // Set only after init has finished, so instance() answers null until then; code called from
    // init has to be given the heap pointer.
    sInstance = heap;
    sLostToAbort = false;
}

namespace {

struct DestroyHook {
    void (*hook)(void* data);
    void* data;
};
std::mutex gHookLock;
// Entries 0 to gHookCount - 1 are in use, oldest first. They do not belong to the heap object, so
// a hook can be added before an instance exists.
DestroyHook gHooks[GCHeap::kMaxDestroyHooks];
int gHookCount = 0;

}  // namespace

// Pairs are not checked for duplicates: the same hook and data added twice take two slots and are
// called twice.
bool GCHeap::addDestroyHook(void (*hook)(void* data), void* data) {
    std::lock_guard<std::mutex> hold(gHookLock);
    if (gHookCount == kMaxDestroyHooks) return false;
    gHooks[gHookCount++] = DestroyHook{hook, data};
    return true;
}

void GCHeap::removeDestroyHook(void (*hook)(void* data), void* data) {
    std::lock_guard<std::mutex> hold(gHookLock);
    for (int i = 0; i < gHookCount; ++i) {
        if (gHooks[i].hook == hook && gHooks[i].data == data) {
            // Closing the gap by shifting keeps the registration order, which destroyInstance
            // relies on to call the newest first. Only one matching pair is removed per call.
            for (int k = i + 1; k < gHookCount; ++k) gHooks[k - 1] = gHooks[k];
            --gHookCount;
            return;
        }
    }
}

uint64_t GCHeap::destroyInstance() {
    // The hooks free into the heap, so they run while it stands (and may remove themselves).
    for (;;) {
        DestroyHook next{};
        {
            std::lock_guard<std::mutex> hold(gHookLock);
            if (gHookCount == 0) break;
            // The entry is taken off under the lock but called without it, because std::mutex is
            // not recursive and a hook may call removeDestroyHook. Reading the count afresh each
            // round also picks up hooks added meanwhile.
            next = gHooks[--gHookCount];
        }
        // With no heap, the remaining hooks are forgotten without being called.
        if (sInstance) next.hook(next.data);
    }
    // Taken only after the hooks are done, so a hook is free to take the enter lock itself.
    enterLockAcquire();
    uint64_t leaked = 0;
    if (GCHeap* heap = sInstance) {
        leaked = heap->destroyAndCountLeaks();
        heap->~GCHeap();
    }
    enterLockRelease();
    return leaked;
}

void GCHeap::lockHeap() {
    lock_.lock();
    // Stored after acquiring and cleared before releasing. A thread can read its own id here only
    // if it stored it, so relaxed order is enough for heapLockHeldByMe.
    lockOwner_.store(threadId(), std::memory_order_relaxed);
}

void GCHeap::unlockHeap() {
    lockOwner_.store(0, std::memory_order_relaxed);
    lock_.unlock();
}

bool GCHeap::heapLockHeldByMe() const { return lockOwner_.load(std::memory_order_relaxed) == threadId(); }

void GCHeap::init(const GCHeapSettings& settings) {
    settings_ = settings;
    for (int i = 0; i < kNumPartitions; ++i) {
        HeapPartition& p = partitions_[i];
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        p.heap = this;
        p.index = i;
        for (HeapBlock& head : p.freeLists) {
            // An empty list is a head linked to itself, so linking and unlinking need no null
            // checks.
            head.prev = head.next = &head;
            head.committed = head.dirty = true;
        }
        // The code partition never has this flag, yet its regions are released like reserved ones;
        // releaseRegionMemory therefore tests the index as well.
        p.useVirtualMemory = i != kPartitionCode && settings_.useVirtualMemory;
    }
    if (!corvex::platformTlsCreate(&enterFrameKey_))
        abortInconsistentState("no thread-local keys");
    status_ = kMemoryNormal;
    callbacksAllowed_ = true;
    enterCount_ = 0;
    ownerCount_ = 0;
    maxHeapBytes_ = 0;
    decommitStart_ = 0;
    for (int i = 0; i < kNumPartitions; ++i) {
        lockHeap();
        int err = 0;
        // The initial size is requested once for each partition: a value of 10 asks for 120 pages
        // over the twelve. Zero skips the growth, and failure ends the process.
        if (settings_.initialSize && !expand(i, settings_.initialSize, &err)) {
            log("error: failed to create initial heap: %u %u\n", unsigned(err), 0u);
            abortOutOfMemory();
        }
        raiseMaxHeap();
        unlockHeap();
    }
    for (int i = 0; i < kNumFixedMallocs; ++i) fixedMallocs_[i] = FixedMalloc::init(i, this);
}

uint64_t GCHeap::destroyAndCountLeaks() {
    // The slices' usage is read before they are destroyed, and they go before checkForLeaks
    // examines the partitions. The regions come last because all of these may still touch heap
    // pages.
    gcs_.clear();
    callbacks_.clear();
    uint64_t leaked = 0;
    for (int i = 0; i < kNumFixedMallocs; ++i) {
        FixedMalloc* fm = fixedMallocs_[i];
        if (!fm) continue;
        uint64_t used = fm->getUsage();
        leaked += used;
        if (settings_.verbose && used) log("Leaked %d bytes in FixedMalloc slice %d\n", int(used), i);
        FixedMalloc::destroy(i);
        fixedMallocs_[i] = nullptr;
    }
    for (HeapPartition& p : partitions_) checkForLeaks(p);
    for (HeapPartition& p : partitions_) {
        // Region records live in the partition's own pages: copy them out before any of
        // the memory goes away.
        uint64_t n = 0;
        for (HeapRegion* r = p.regions; r; r = r->next) ++n;
        if (!n) continue;
        HeapRegion* copy = static_cast<HeapRegion*>(corvex::platformAlloc(n * sizeof(HeapRegion)));
        if (!copy) continue;  // the address space stays reserved; nothing else is harmed
        uint64_t k = 0;
        for (HeapRegion* r = p.regions; r; r = r->next) copy[k++] = *r;
        for (uint64_t j = 0; j < n; ++j) releaseRegionMemory(p, &copy[j]);
        corvex::platformFree(copy);
        p.regions = nullptr;
    }
    sInstance = nullptr;
    // Acquiring first waits for a current holder to let go before the lock is reset.
    lock_.lock();
    lock_.reset();
    // Has to precede the destruction of the key, through which the frame is found.
    if (EnterFrame* f = getEnterFrame()) f->heap = nullptr;
    corvex::platformTlsDestroy(enterFrameKey_);
    return leaked;
}

// The way memory is returned must match how it was obtained: a reservation is released over its
// full range, while a plain aligned allocation is freed by its base address.
void GCHeap::releaseRegionMemory(HeapPartition& p, HeapRegion* r) {
    if (r->blockId == kLargeRegion || p.useVirtualMemory || p.index == kPartitionCode)
        OSPages::release(r->baseAddr, size_t(r->reserveTop - r->baseAddr));
    else
        OSPages::pageAlignedFree(r->baseAddr);
}

void GCHeap::raiseMaxHeap() {
    uint64_t bytes = getTotalHeapSize() * kPageSize;
    if (bytes > maxHeapBytes_) maxHeapBytes_ = bytes;
}

// ---- lookups ----

HeapRegion* GCHeap::addrToRegion(int partition, const void* address) const {
    const char* a = static_cast<const char*>(address);
    // The whole reserved range counts, so an address in pages not yet committed still finds its
    // region; addrToBlock then turns it away at commitTop.
    for (HeapRegion* r = partitions_[partition].regions; r; r = r->next)
        if (a >= r->baseAddr && a < r->reserveTop) return r;
    return nullptr;
}

HeapBlock* GCHeap::addrToBlock(int partition, const void* address) const {
    HeapRegion* r = addrToRegion(partition, address);
    const char* a = static_cast<const char*>(address);
    if (!r || r->blockId == kLargeRegion || a >= r->commitTop) return nullptr;
    // With blockId 100, an address 0x5010 bytes past baseAddr gives entry 105. That entry has size
    // 0 when the page lies inside a block rather than at its start.
    return &partitions_[partition].blocks[r->blockId + uint64_t(a - r->baseAddr) / kPageSize];
}

HeapBlock* GCHeap::interiorAddrToBlock(int partition, const void* address) const {
    HeapBlock* b = addrToBlock(partition, address);
    if (!b) return nullptr;
    HeapBlock* first = partitions_[partition].blocks;
    // Entries within a block have size 0, so stepping back reaches the entry that describes it.
    // The cost grows with the distance from the block's start.
    while (b->size == 0) {
        if (b == first) return nullptr;
        --b;
    }
    return b;
}

// Answers pages, and 0 for an unknown address or one inside a table block. In a dedicated region
// the count runs from the address to commitTop, so page 10 of 300 gives 290.
uint64_t GCHeap::sizeOfBlock(int partition, const void* address) {
    lockHeap();
    uint64_t size = 0;
    if (HeapRegion* r = addrToRegion(partition, address)) {
        const char* a = static_cast<const char*>(address);
        if (r->blockId == kLargeRegion) {
            size = uint64_t(r->commitTop - a) / kPageSize;
        } else if (HeapBlock* b = addrToBlock(partition, address)) {
            if (b->baseAddr == a) size = b->size;
        }
    }
    unlockHeap();
    return size;
}

HeapRegion* GCHeap::newestTableRegion(const HeapPartition& p) const {
    for (HeapRegion* r = p.regions; r; r = r->next)
        if (r->blockId != kLargeRegion) return r;
    return nullptr;
}

// ---- free lists ----

void GCHeap::removeFromList(HeapBlock* b) {
    // Only a block on a free list is unlinked; its neighbours point back at it.
    KESTREL_DEBUG_ASSERT(b->prev && b->next && b->prev->next == b && b->next->prev == b);
    b->prev->next = b->next;
    b->next->prev = b->prev;
    // inFreeList tests prev, so clearing it is what marks the block as off the lists for merging
    // and for the check on free.
    b->prev = b->next = nullptr;
}

// With a list head as before, the block becomes the last of the circular list.
void GCHeap::linkBefore(HeapBlock* b, HeapBlock* before) {
    b->next = before;
    b->prev = before->prev;
    before->prev->next = b;
    before->prev = b;
}

void GCHeap::insertFree(HeapPartition& p, HeapBlock* b) {
    int index = freeListIndex(b->size);
    HeapBlock* head = &p.freeLists[index];
    HeapBlock* before = head;
    // Lists 0 to 14 each hold one size, 1 to 15 pages, so order is irrelevant there. From 15 on a
    // list covers a range, such as 16 to 23 pages, and is kept in ascending size so that a search
    // meets the smallest fit first.
    if (index >= 15) {
        for (HeapBlock* x = head->next; x != head; x = x->next)
            if (x->size >= b->size) {
                before = x;
                break;
            }
    }
    linkBefore(b, before);
    p.maybeNonEmpty |= 1u << index;
}

// Splitting 10 pages at 4 leaves b with 4 and a rest of 6 whose sizePrevious is 4, and the entry
// after the rest records 6. b must be off the free lists and firstPages below its size; the caller
// decides where both parts go.
HeapBlock* GCHeap::split(HeapBlock* b, uint64_t firstPages) {
    HeapBlock* rest = b + firstPages;
    rest->baseAddr = b->baseAddr + firstPages * kPageSize;
    rest->size = b->size - firstPages;
    rest->sizePrevious = firstPages;
    rest->committed = b->committed;
    rest->dirty = b->dirty;
    rest->cleared = b->cleared;
    rest->prev = rest->next = nullptr;
    b->size = firstPages;
    (rest + rest->size)->sizePrevious = rest->size;
    return rest;
}

// Free blocks of 4, 3 and 5 pages in a row become one of 12. Each neighbour leaves its list first,
// since the merged size may belong to another one. The result is dirty if any part was, but
// cleared only if all were.
HeapBlock* GCHeap::mergeFreeNeighbours(HeapBlock* b, bool& dirty) {
    bool committed = b->committed;
    // Zero marks the first block of a run, which has nothing before it to merge with.
    if (b->sizePrevious) {
        HeapBlock* before = b - b->sizePrevious;
        if (before->inFreeList() && before->committed == committed) {
            removeFromList(before);
            dirty = dirty || before->dirty;
            before->cleared = before->cleared && b->cleared;
            before->size += b->size;
            // The absorbed entry becomes an interior one with size 0, which interiorAddrToBlock
            // steps over and which no longer matches a block start.
            std::memset(static_cast<void*>(b), 0, sizeof *b);
            b = before;
        }
    }
    // At the end of a run this is the sentinel entry, so reading it stays within the table.
    HeapBlock* after = b + b->size;
    if (after->inFreeList() && after->committed == committed) {
        removeFromList(after);
        dirty = dirty || after->dirty;
        b->cleared = b->cleared && after->cleared;
        b->size += after->size;
        std::memset(static_cast<void*>(after), 0, sizeof *after);
    }
    (b + b->size)->sizePrevious = b->size;
    return b;
}

// The block must already be off the lists. Decommitted blocks are not merged, but the following
// entry still needs the right sizePrevious for later backward steps.
void GCHeap::addToFreeList(HeapPartition& p, HeapBlock* b, bool dirty) {
    dirty = dirty || b->dirty;
    if (b->committed)
        b = mergeFreeNeighbours(b, dirty);
    else
        (b + b->size)->sizePrevious = b->size;
    b->dirty = dirty;
    insertFree(p, b);
}

namespace {

// Pages to skip from a page-aligned base to the next multiple of the alignment, itself in pages.
// Base 0x5000 with alignment 4 is 0x1000 past a multiple of 0x4000, so the answer is 3, leading to
// 0x8000.
uint64_t alignSkip(const char* base, uint64_t alignment) {
    if (alignment <= 1) return 0;
    uint64_t bytes = alignment * GCHeap::kPageSize;
    uint64_t mis = uint64_t(reinterpret_cast<uintptr_t>(base)) % bytes;
    return mis ? (bytes - mis) / GCHeap::kPageSize : 0;
}

}  // namespace

// Needs a block off the lists with at least skip + n pages. From 10 pages with skip 3 and n 4, the
// first 3 and last 3 return to the lists and the middle 4 are the result. The chosen part is on no
// list, so merging the leftovers cannot absorb it.
HeapBlock* GCHeap::splitChosen(HeapPartition& p, HeapBlock* b, uint64_t n, uint64_t skip, bool& zeroWanted) {
    if (skip) {
        HeapBlock* rest = split(b, skip);
        addToFreeList(p, b, b->dirty);
        b = rest;
    }
    if (b->size > n) {
        HeapBlock* tail = split(b, n);
        addToFreeList(p, tail, tail->dirty);
    }
    // Pages never dirtied or known to read zero need no clearing. The flag is only ever turned off
    // here, so a caller that did not ask for zeroes is unaffected.
    if (!b->dirty || b->cleared) zeroWanted = false;
    return b;
}

HeapBlock* GCHeap::allocFromFreeLists(HeapPartition& p, uint64_t n, uint64_t alignment, bool& zeroWanted) {
    HeapBlock* fallback = nullptr;
    // Drops lists whose blocks are all too small: for 20 pages the index is 15, so bits 0 to 14
    // are masked out. List 15 can still hold blocks of 16 pages, hence the size test below.
    uint32_t lists = p.maybeNonEmpty & ~((1u << freeListIndex(n)) - 1);
    while (lists) {
        int i = __builtin_ctz(lists);
        lists &= lists - 1;
        HeapBlock* head = &p.freeLists[i];
        if (head->next == head) {
            // The bit was only a hint; clearing it spares later searches this list until
            // insertFree sets it again.
            p.maybeNonEmpty &= ~(1u << i);
            continue;
        }
        for (HeapBlock* b = head->next; b != head; b = b->next) {
            uint64_t skip = alignSkip(b->baseAddr, alignment);
            if (b->committed) {
                if (b->size >= n + skip) {
                    removeFromList(b);
                    return splitChosen(p, b, n, skip, zeroWanted);
                }
            } else if (p.useVirtualMemory && !fallback) {
                // Extend backwards over free neighbours, then forwards until the span holds
                // enough pages; it must not run into a used block or a sentinel first.
                HeapBlock* start = b;
                while (start->sizePrevious) {
                    HeapBlock* before = start - start->sizePrevious;
                    if (!before->inFreeList()) break;
                    start = before;
                }
                // The skip is computed anew because start may have moved back. The span may mix
                // committed and decommitted free blocks, which merging keeps apart.
                uint64_t want = n + alignSkip(start->baseAddr, alignment);
                uint64_t have = 0;
                HeapBlock* cur = start;
                while (have < want && cur->size && cur->inFreeList()) {
                    have += cur->size;
                    cur += cur->size;
                }
                if (have >= want) fallback = start;
            }
        }
    }
    // A committed block in any later list wins over the remembered span, so pages are committed
    // only when no ready block fits.
    if (!fallback) return nullptr;
    HeapBlock* b = commitSpan(p, fallback, n, alignment);
    return splitChosen(p, b, n, alignSkip(b->baseAddr, alignment), zeroWanted);
}

// ---- allocation and freeing ----

bool GCHeap::overLimitsFor(uint64_t n) const {
    // Counted in pages, including external memory. A soft limit of 0 means there is none.
    uint64_t total = getTotalSizeWithExternal() + n;
    return total > settings_.heapLimit || (settings_.heapSoftLimit && total > settings_.heapSoftLimit);
}

bool GCHeap::overHardLimitFor(uint64_t n) const { return getTotalSizeWithExternal() + n > settings_.heapLimit; }

void* GCHeap::tryAllocBlock(HeapPartition& p, uint64_t n, int flags, uint64_t alignment, bool& zeroWanted) {
    if (HeapBlock* b = allocFromFreeLists(p, n, alignment, zeroWanted)) return b->baseAddr;
    if (!(flags & kExpand)) return nullptr;
    if (overLimitsFor(n)) {
        // The lock is released around callbacks, so the totals may have changed and the hard limit
        // is tested afresh. Exceeding only the soft limit does not stop the growth.
        sendFreeMemoryRequest(n);
        if (overHardLimitFor(n)) return nullptr;
        // The request may have freed pages of this partition.
        if (HeapBlock* b = allocFromFreeLists(p, n, alignment, zeroWanted)) return b->baseAddr;
    }
    // Requests of 256 pages (1 MB) or more get their own region, which a free returns to the
    // system whole instead of leaving it on the lists.
    if (n >= kLargeBlockPages && p.useVirtualMemory) return allocLargeRegion(p, n, alignment);
    // Room for the alignment skip too, so that the search after growing succeeds.
    if (!expand(p.index, n + (alignment > 1 ? alignment - 1 : 0), nullptr)) return nullptr;
    raiseMaxHeap();
    HeapBlock* b = allocFromFreeLists(p, n, alignment, zeroWanted);
    return b ? b->baseAddr : nullptr;
}

void* GCHeap::allocBlock(int partition, uint64_t n, int flags, uint64_t alignment) {
    bool zeroWanted = (flags & kZero) != 0;
    if (alignment == 0) alignment = 1;
    if (n == 0) n = 1;
    // Past 2^32 pages the page arithmetic would overflow; no system could meet it anyway.
    if (n > (uint64_t(1) << 32) || alignment > (uint64_t(1) << 32)) {
        if (flags & kCanFail) return nullptr;
        lockHeap();
        abortOutOfMemory();
    }
    HeapPartition& p = partitions_[partition];
    lockHeap();
    // The flag belongs to the heap, not to this call, so every path that returns has to put it
    // back before unlocking.
    bool savedCallbacks = callbacksAllowed_;
    if (flags & kNoOOMCallbacks) callbacksAllowed_ = false;
    void* result = tryAllocBlock(p, n, flags, alignment, zeroWanted);
    if (!result) {
        // One more attempt after asking for memory; if that fails too, only kCanFail callers get
        // null, and for others the process ends.
        sendFreeMemoryRequest(n);
        result = tryAllocBlock(p, n, flags, alignment, zeroWanted);
    }
    if (!result) {
        if (!(flags & kCanFail)) abortOutOfMemory();
        callbacksAllowed_ = savedCallbacks;
        unlockHeap();
        return nullptr;
    }
    p.allocatedPages += n;
    inUseTotal_ += n;
    if (callbacksAllowed_) checkLimits();
    callbacksAllowed_ = savedCallbacks;
    // The status and the totals are read under the lock: other threads change them.
    bool fits = true;
    // A caller that can cope with failure does not get memory that leaves the heap over a limit:
    // the block is counted as allocated and then given back through freeBlock, which reverses the
    // counts.
    if (flags & kCanFail) {
        uint64_t total = getTotalSizeWithExternal();
        fits = status_ != kMemorySoftLimit && (settings_.heapSoftLimit == 0 || total <= settings_.heapSoftLimit) &&
               total <= settings_.heapLimit;
    }
    unlockHeap();
    // Done outside the lock: the block is off the free lists and belongs to this call alone, so
    // other threads need not wait for the clearing.
    if (zeroWanted) std::memset(result, 0, n * kPageSize);
    if (flags & kCanFail) {
        if (!fits) {
            freeBlock(partition, result, !(flags & kNoOOMCallbacks));
            return nullptr;
        }
    }
    return result;
}

// Reuses records of freed regions first, then carves new ones from the current record page. Null
// means that neither source has one.
HeapRegion* GCHeap::newRegionRecord(HeapPartition& p) {
    if (HeapRegion* r = p.freeRegionRecords) {
        p.freeRegionRecords = r->next;
        return r;
    }
    if (!p.nextRegionSlot) return nullptr;
    HeapRegion* r = reinterpret_cast<HeapRegion*>(p.nextRegionSlot);
    char* next = p.nextRegionSlot + sizeof(HeapRegion);
    uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(next)) % kPageSize;
    // A record must not cross the page end. With 40-byte records, 102 fit: the next offset is
    // 4080, and 4080 + 40 exceeds 4096, so the slot becomes null.
    p.nextRegionSlot = (offset == 0 || offset + sizeof(HeapRegion) > kPageSize) ? nullptr : next;
    return r;
}

// Replaces nextRegionSlot, so it is called only when that is null. The page is counted as in use,
// and separately as a record page.
bool GCHeap::takeRecordPage(HeapPartition& p) {
    bool zero = false;
    HeapBlock* b = allocFromFreeLists(p, 1, 1, zero);
    if (!b) return false;
    p.nextRegionSlot = b->baseAddr;
    p.allocatedPages += 1;
    inUseTotal_ += 1;
    p.regionRecordPages += 1;
    return true;
}

bool GCHeap::ensureRegionSlot(HeapPartition& p) {
    if (p.nextRegionSlot || p.freeRegionRecords || takeRecordPage(p)) return true;
    // Growth alone is not enough; the answer is true only if a slot or a recycled record exists
    // afterwards.
    return expand(p.index, 1, nullptr) && (p.nextRegionSlot || p.freeRegionRecords);
}

void* GCHeap::allocLargeRegion(HeapPartition& p, uint64_t n, uint64_t alignment) {
    // Secured before any address space is taken, so newRegionRecord below cannot come back empty
    // with a reservation to undo.
    if (!ensureRegionSlot(p)) return nullptr;
    uint64_t reserved = n;
    char* res = static_cast<char*>(OSPages::reserve(nullptr, n * kPageSize));
    if (!res) return nullptr;
    char* start = res;
    if (alignSkip(res, alignment)) {
        OSPages::release(res, n * kPageSize);
        // The extra pages guarantee an aligned start: 300 pages at alignment 16 reserve 315, of
        // which at most 15 are skipped. Only the n pages from start are committed.
        reserved = n + alignment - 1;
        res = static_cast<char*>(OSPages::reserve(nullptr, reserved * kPageSize));
        if (!res) return nullptr;
        start = res + alignSkip(res, alignment) * kPageSize;
    }
    if (!OSPages::commit(start, n * kPageSize)) {
        OSPages::release(res, reserved * kPageSize);
        return nullptr;
    }
    HeapRegion* r = newRegionRecord(p);
    // Records the reservation's own start, which may lie below the address handed out, because
    // release needs the full range.
    r->baseAddr = res;
    r->reserveTop = res + reserved * kPageSize;
    r->commitTop = start + n * kPageSize;
    r->blockId = kLargeRegion;
    r->next = p.regions;
    p.regions = r;
    p.largeRegionPages += n;
    largeRegionPagesTotal_ += n;
    raiseMaxHeap();
    return start;
}

void GCHeap::freeBlock(int partition, void* ptr, bool allowCallbacks) {
    freePartlyWrittenBlock(partition, ptr, SIZE_MAX, allowCallbacks);
}

void GCHeap::freePartlyWrittenBlock(int partition, void* ptr, size_t writtenBytes, bool allowCallbacks) {
    HeapPartition& p = partitions_[partition];
    char* a = static_cast<char*>(ptr);
    lockHeap();
    bool savedCallbacks = callbacksAllowed_;
    // A caller can forbid callbacks but cannot allow them where an outer call has forbidden them.
    callbacksAllowed_ = callbacksAllowed_ && allowCallbacks;
    HeapRegion* r = addrToRegion(partition, ptr);
    if (!r) {
        unlockHeap();
        abortInconsistentState("free of an address outside the heap");
    }
    if (r->blockId != kLargeRegion) {
        HeapBlock* b = addrToBlock(partition, ptr);
        // Rejects interior addresses and repeated frees. A block already free is on a list, or was
        // merged into a neighbour and its zeroed entry no longer matches the address.
        if (!b || b->baseAddr != a || b->inFreeList()) {
            unlockHeap();
            abortInconsistentState("free of a block that is not allocated");
        }
        uint64_t size = b->size;
        // For a clear block of 8 pages with 5000 bytes written, only those 5000 of 32768 bytes are
        // zeroed. SIZE_MAX from freeBlock always clears the whole block.
        uint64_t bytes = size * kPageSize;
        // The rest of a block that was clear when handed out still is.
        std::memset(a, 0, b->cleared && writtenBytes < bytes ? writtenBytes : bytes);
        b->cleared = true;
        p.allocatedPages -= size;
        inUseTotal_ -= size;
        addToFreeList(p, b, true);
    } else {
        // The pages go back to the system at once, so clearing them first is moot.
        uint64_t size = uint64_t(r->commitTop - a) / kPageSize;
        p.allocatedPages -= size;
        inUseTotal_ -= size;
        p.largeRegionPages -= size;
        largeRegionPagesTotal_ -= size;
        OSPages::release(r->baseAddr, size_t(r->reserveTop - r->baseAddr));
        // Walking the links themselves makes the first region no special case. The record lies in
        // a separate record page, so it is still readable after the release.
        HeapRegion** link = &p.regions;
        while (*link != r) link = &(*link)->next;
        *link = r->next;
        if (settings_.verbose) {
            log("unreserved region 0x%p - 0x%p (commitTop: %p)\n", static_cast<void*>(r->baseAddr),
                static_cast<void*>(r->reserveTop), static_cast<void*>(r->commitTop));
            dumpPartition(partition);
        }
        // Only now may next be overwritten, as unlinking needed it; newRegionRecord will hand this
        // record out again first.
        r->next = p.freeRegionRecords;
        p.freeRegionRecords = r;
    }
    callbacksAllowed_ = savedCallbacks;
    unlockHeap();
}

}  // namespace corvex
