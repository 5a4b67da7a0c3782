/*
 * Queues frees on a per-thread list and hands the blocks back to their FixedMalloc later. The
 * outermost enter() creates the list and nested ones only count; the matching last leave()
 * releases every block without looking at the stack. When deferFree() finds the queue full or
 * heavy, it sweeps instead: entries are sorted, the stack is scanned for addresses inside them,
 * and blocks that were not hit are freed. Both routes drop duplicate addresses first.
 */
#include "gc/DeferredFreeScope.h"

#include "gc/EnterFrame.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "gc/OSPages.h"
#include "gc/Telemetry.h"
#include "gc/MemoryObserver.h"

#include <algorithm>
#include <cstring>

namespace corvex {

void DeferredFreeScope::enter(void* stackTop) {
    GCHeap* heap = GCHeap::instance();
    if (!heap) return;
    DeferredFreeList* list = currentList();
    if (!list) {
        list = static_cast<DeferredFreeList*>(corvex::platformAlloc(sizeof(DeferredFreeList)));
        DeferredFreeEntry* entries =
            static_cast<DeferredFreeEntry*>(corvex::platformAlloc(kInitialCapacity * sizeof(DeferredFreeEntry)));
        // Both results are checked together so that whichever allocation succeeded is given back
        // first; abortOutOfMemory() does not return here.
        if (!list || !entries) {
            corvex::platformFree(list);
            corvex::platformFree(entries);
            heap->abortOutOfMemory();
        }
        list->stackTop = stackTop ? stackTop : getThreadStackBase();
        list->nesting = 0;
        list->count = 0;
        list->totalBytes = 0;
        list->capacity = kInitialCapacity;
        list->entries = entries;
        tList = list;
    }
    ++list->nesting;
}

void DeferredFreeScope::leave() {
    DeferredFreeList* list = currentList();
    if (!list) return;
    if (--list->nesting > 0) return;
    // Detached before the flush, so currentList() already answers null while the blocks are being
    // released.
    tList = nullptr;
    // A heap that went while the scope was open took its blocks along: only the list is ours.
    if (GCHeap::instance())
        flushAll(list);
    else
        corvex::platformFree(list->entries);
    corvex::platformFree(list);
}

DeferredFreeList* DeferredFreeScope::suspend() {
    GCHeap* heap = GCHeap::instance();
    if (!heap) return nullptr;
    DeferredFreeList* list = currentList();
    tList = nullptr;
    return list;
}

void DeferredFreeScope::resume(DeferredFreeList* list) {
    if (GCHeap::instance()) tList = list;
}

namespace {

// A FixedMalloc holds pointers and is aligned for them, so bit 0 of its address is always clear
// and can carry the sweep's mark.
FixedMalloc* ownerOf(const DeferredFreeEntry& e) { return reinterpret_cast<FixedMalloc*>(e.owner & ~uintptr_t(1)); }

// Sorts by address and drops repeated addresses, so that a block queued twice is released once.
void sortAndUnique(DeferredFreeList* list) {
    DeferredFreeEntry* e = list->entries;
    std::sort(e, e + list->count, [](const DeferredFreeEntry& a, const DeferredFreeEntry& b) {
        return reinterpret_cast<uintptr_t>(a.address) < reinterpret_cast<uintptr_t>(b.address);
    });
    uint32_t n = 0;
    // After sorting, equal addresses are neighbours, so comparing with the last kept entry is
    // enough: 0x1000, 0x1000, 0x2000 becomes 0x1000, 0x2000 and n is 2.
    for (uint32_t i = 0; i < list->count; ++i)
        if (n == 0 || e[n - 1].address != e[i].address) e[n++] = e[i];
    list->count = n;
}

struct ScanArgs {
    DeferredFreeList* list;
};

// Reads raw stack words, redzones of instrumented frames included.
__attribute__((no_sanitize_address)) void* scanStack(void* stackPosition, void* arg, void*) {
    DeferredFreeList* list = static_cast<ScanArgs*>(arg)->list;
    DeferredFreeEntry* e = list->entries;
    uint32_t n = list->count;
    // Rounded up to a multiple of 8, so only aligned words are read; the loop bound keeps the last
    // read wholly below stackTop.
    uintptr_t lo = (reinterpret_cast<uintptr_t>(stackPosition) + 7) & ~uintptr_t(7);
    uintptr_t hi = reinterpret_cast<uintptr_t>(list->stackTop);
    for (uintptr_t w = lo; w + sizeof(uintptr_t) <= hi; w += sizeof(uintptr_t)) {
        uintptr_t v = *reinterpret_cast<const uintptr_t*>(w);
        // The last entry whose address is at or below v.
        uint32_t l = 0, r = n;
        // Relies on the order left by sortAndUnique(). The search ends with l as the number of
        // entries at or below v, so the candidate is l - 1, and l == 0 means v lies below every
        // block.
        while (l < r) {
            uint32_t m = (l + r) / 2;
            if (reinterpret_cast<uintptr_t>(e[m].address) <= v)
                l = m + 1;
            else
                r = m;
        }
        if (l == 0) continue;
        DeferredFreeEntry& hit = e[l - 1];
        // A pointer into the middle of a block counts too. For a block at 0x1000 of 0x40 bytes,
        // 0x1020 marks it, while 0x1040 is just past its end and does not.
        if (v < reinterpret_cast<uintptr_t>(hit.address) + hit.size) hit.owner |= 1;
    }
    return nullptr;
}

void sweep(DeferredFreeList* list) {
    sortAndUnique(list);
    ScanArgs args{list};
    corvex::callWithRegistersSaved(scanStack, &args);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        DeferredFreeEntry e = list->entries[i];
        if (e.owner & 1) {
            // The mark is taken off before the entry is kept; left on, it would hold the block
            // through the next sweep whether or not the stack still refers to it.
            e.owner &= ~uintptr_t(1);
            list->entries[kept++] = e;
        } else {
            ownerOf(e)->freeNow(e.address);
        }
    }
    list->count = kept;
    // The byte total restarts even if blocks were kept, so it measures what was queued since the
    // last sweep and kept blocks do not trigger another one at once.
    list->totalBytes = 0;
}

Telemetry* sweepRecorder() {
    DeferredFreeScope::TelemetryOfCollector lookup =
        DeferredFreeScope::telemetryOfCollector.load(std::memory_order_acquire);
    if (!lookup) return nullptr;
    EnterFrame* frame = EnterFrame::current();
    if (!frame || !frame->gc) return nullptr;
    return lookup(frame->gc);
}

}  // namespace

void FixedMalloc::flushDeferred(DeferredFreeList* list) { sweep(list); }

void DeferredFreeScope::flushAll(DeferredFreeList* list) {
    sortAndUnique(list);
    for (uint32_t i = 0; i < list->count; ++i) ownerOf(list->entries[i])->freeNow(list->entries[i].address);
    list->count = 0;
    list->totalBytes = 0;
    corvex::platformFree(list->entries);
    list->entries = nullptr;
    list->capacity = 0;
}

void FixedMalloc::deferFree(DeferredFreeList* list, void* p, int partition) {
    // Checked before p is queued, so this sweep cannot release p itself. The byte limit may be
    // overshot by one block: at 99000 bytes a block of 4096 is still queued, giving 103096, and
    // the next free sweeps.
    if (list->count >= list->capacity || list->totalBytes >= DeferredFreeScope::kSweepBytes) {
        TelemetrySpan span(sweepRecorder(), ".memprotect.Sweep");
        flushDeferred(list);
    }
    FixedMalloc* fm = sTable[partition];
    uint64_t size = fm->blockSize(p);
    // Still full means the sweep kept every entry, so the array doubles, for example from 1024 to
    // 2048.
    if (list->count >= list->capacity) {
        uint64_t capacity = uint64_t(list->capacity) * 2;
        DeferredFreeEntry* bigger =
            static_cast<DeferredFreeEntry*>(corvex::platformAlloc(capacity * sizeof(DeferredFreeEntry)));
        if (!bigger) fm->heap_->abortOutOfMemory();
        std::memcpy(bigger, list->entries, list->count * sizeof(DeferredFreeEntry));
        corvex::platformFree(list->entries);
        list->entries = bigger;
        list->capacity = uint32_t(capacity);
    }
    list->entries[list->count++] = DeferredFreeEntry{p, size, reinterpret_cast<uintptr_t>(fm)};
    list->totalBytes += uint32_t(size);
}

}  // namespace corvex
