/*
 * Keeps counted objects with no remaining references until a reap can tell which of them the stack
 * or a memory root still points at. Entries live in pages of 512 pointers found through a
 * directory: index 1000 is slot 488 of segment 1. Entering pushes at a cursor, removal blanks the
 * slot, and a reap pops from the top until count is zero. Pin marks must be complete before the
 * first object is deleted. Pinned objects are set aside and entered again at the end.
 */
#include "gc/ZeroCountTable.h"

#include <cstdlib>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/OSPages.h"
#include "gc/RCObject.h"
#include "base/VMPlatform.h"

namespace corvex {

// Stack words may point at freed counted items; reading their count is harmless, so the
// address and dynamic-type checks stay off here.
#define ZCT_NO_SANITIZE __attribute__((no_sanitize("address", "vptr")))

void ZeroCountTable::init(GC* owner, bool on) {
    gc = owner;
    enabled = on;
    for (auto& d : directory) d = nullptr;
    pool = nullptr;
    directory[0] = static_cast<RCObject**>(gc->heap->allocBlock(kPartition, 1, GCHeap::kExpand, 1));
    usedSegments = 1;
    count = 0;
    top = directory[0];
    limit = enabled ? top + kSegmentEntries : top;
    // With no credit at the start, filling the first segment leads to a reap before the table may
    // grow.
    segmentsAllowed = 0;
    reaping = sweepMode = false;
    pinned = nullptr;
    pinnedCount = pinnedCapacity = 0;
}

void ZeroCountTable::destroy() {
    for (auto& d : directory) {
        if (d) gc->heap->freeBlock(kPartition, d, false);
        d = nullptr;
    }
    releaseSparePages();
    if (pinned) FixedMalloc::freeInPartition(pinned, FixedMalloc::kLists);
    pinned = nullptr;
    top = limit = nullptr;
    count = 0;
}

void* ZeroCountTable::takePage() {
    // A recycled page still holds its old link in slot 0. That does not matter, since reap reads
    // only slots below count, which were written on entry.
    if (pool) {
        void* p = pool;
        pool = *static_cast<void**>(p);
        return p;
    }
    return gc->heap->allocBlock(kPartition, 1, GCHeap::kExpand | GCHeap::kCanFail, 1);
}

void ZeroCountTable::givePage(void* page) {
    *static_cast<void**>(page) = pool;
    pool = page;
}

void ZeroCountTable::releaseSparePages() {
    while (pool) {
        void* p = pool;
        pool = *static_cast<void**>(p);
        gc->heap->freeBlock(kPartition, p, false);
    }
}

bool ZeroCountTable::addSegment() {
    // At count 512 this gives segment 1, slot 0. The caller has already ruled out a full table,
    // where k would be 2048, past the directory.
    uint32_t k = count >> 9;
    if (!directory[k]) {
        void* page = takePage();
        if (!page) return false;
        directory[k] = static_cast<RCObject**>(page);
        // Growth during a reap is not checked against this credit, so it may go below zero.
        segmentsAllowed--;
    }
    RCObject** seg = directory[k];
    RCObject** t = seg + (count & 511);
    if (sweepMode) {
        sweepTop = t;
        sweepLimit = seg + kSegmentEntries;
    } else {
        top = t;
        limit = seg + kSegmentEntries;
    }
    return true;
}

void ZeroCountTable::add(RCObject* object, uint32_t w) {
    for (;;) {
        if (!enabled) return;
        // An unmarked object is about to be reclaimed by the sweep itself, so an entry for it
        // would be left dangling.
        if (gc->isSweeping() && !GC::isMarked(object)) return;
        if (sweepMode) {
            if (sweepTop < sweepLimit) {
                uint32_t index = count++;
                *sweepTop++ = object;
                setEntered(object, w, index);
                return;
            }
        } else if (top < limit) {
            uint32_t index = count++;
            *top++ = object;
            setEntered(object, w, index);
            return;
        }
        // Each reap earns one more segment. If all 512 entries turn out pinned, the table is still
        // full afterwards and addSegment spends the credit on a second page. While the collector
        // sweeps, reap returns at once, but the credit still rises and the table grows instead. A
        // running reap skips this step, so entries made by destructors simply extend the table.
        if (!reaping && (segmentsAllowed <= 0 || count + kSegmentEntries > kMaxEntries)) {
            reap(true);
            segmentsAllowed++;
            if (sweepMode ? sweepTop < sweepLimit : top < limit) continue;
        }
        // At 1,048,576 entries the object is left out of the table rather than written past the
        // directory.
        if (count + kSegmentEntries > kMaxEntries) return;
        if (!addSegment()) return;
    }
}

void ZeroCountTable::enterSweepMode() {
    sweepMode = true;
    sweepTop = top;
    sweepLimit = limit;
    // The ordinary cursor now looks full, so a test of top against limit fails while the real
    // position moves on in sweepTop.
    limit = top;
}

void ZeroCountTable::leaveSweepMode() {
    // The early return lets resetAfterAbort call this whether or not a sweep was under way;
    // otherwise stale sweep cursors would replace the good ones.
    if (!sweepMode) return;
    top = sweepTop;
    limit = sweepLimit;
    sweepMode = false;
}

void ZeroCountTable::resetAfterAbort() {
    leaveSweepMode();
    pinnedCount = 0;
    // Left set, this flag would make every later reap return at once.
    reaping = false;
}

ZCT_NO_SANITIZE void ZeroCountTable::pinRange(const uintptr_t* start, const uintptr_t* end) {
    for (const uintptr_t* p = start; p < end; p++) {
        // Dropping the low three bits lets a tagged word count as a pointer: 0x1003 is looked up
        // as 0x1000. Interior pointers work too, through findBeginning.
        uintptr_t w = *p & ~uintptr_t(7);
        if (!gc->isPointerToGCPage(reinterpret_cast<void*>(w))) continue;
        void* object = gc->findBeginning(reinterpret_cast<void*>(w));
        if (!object || !gcBlockOf(object)->rcObjects) continue;
        RCObject* rc = static_cast<RCObject*>(object);
        if (rc->composite) rc->composite |= RCObject::kPinned;
    }
}

ZCT_NO_SANITIZE void* ZeroCountTable::pinStackCallback(void* stackPosition, void* arg, void*) {
    ZeroCountTable* t = static_cast<ZeroCountTable*>(arg);
    const uintptr_t* s = reinterpret_cast<const uintptr_t*>(reinterpret_cast<uintptr_t>(stackPosition) & ~uintptr_t(7));
    // The scan runs upwards from the current position to the stack base, which is the high end.
    t->pinRange(s, static_cast<const uintptr_t*>(getThreadStackBase()));
    return nullptr;
}

void ZeroCountTable::reap(bool scanStack) {
    // Destructors run below can reach this method again through add; the reaping test stops a
    // nested pass over the same entries.
    if (gc->isSweeping() || reaping || count == 0) return;
    reaping = true;
    TelemetrySpan span(gc->telemetry, ".gc.Reap");
    gc->policy.signal(GCPolicy::kStartReap);
    GCPseudoFrame phase(gc->attachedCore, "[reap]");
    uint64_t start = corvex::getPerformanceCounter();
    uint64_t pagesBefore = gc->policy.getPageCount();

    // Saving the registers first matters because a pointer held only there would be missed. With
    // scanStack false, the caller must hold no stack reference to an entered object that it still
    // needs.
    if (scanStack) corvex::callWithRegistersSaved(pinStackCallback, this);
    gc->lockRoots();
    for (GCMemoryRoot* r = gc->memoryRoots; r; r = r->nextMem) {
        const uintptr_t* b = static_cast<const uintptr_t*>(r->memStart);
        pinRange(b, b + r->memSize / sizeof(uintptr_t));
    }
    gc->unlockRoots();
    gc->forEachCallback([](GCCallback* c) { c->prereap(); });

    pinnedCount = 0;
    uint32_t deleted = 0;
    uint64_t deletedBytes = 0;
    // Destructors may enter further objects, which land at the lowered cursor and are popped in
    // turn, so chains of releases are finished without recursion.
    while (count > 0) {
        uint32_t index = --count;
        RCObject** seg = directory[index >> 9];
        RCObject* object = seg[index & 511];
        seg[index & 511] = nullptr;
        // Keep the cursor where releases by destructors will enter new objects.
        uint32_t k = index >> 9;
        // Popping index 511 moves the cursor into segment 0, so the page of segment 1 is empty and
        // goes to the spare pool for reuse.
        if (k + 1 < kDirectorySize && directory[k + 1]) {
            givePage(directory[k + 1]);
            directory[k + 1] = nullptr;
        }
        top = seg + (index & 511);
        limit = seg + kSegmentEntries;
        gc->takePendingSample();
        if (!object) continue;
        uint32_t w = object->composite;
        // The slot is gone, so the flag and index must go before the destructor runs; a stale
        // index could blank a slot that now belongs to another object.
        object->composite = w & ~(RCObject::kInZCT | RCObject::kIndexMask);
        if (w & RCObject::kPinned) {
            if (pinnedCount == pinnedCapacity) {
                uint32_t cap = pinnedCapacity ? pinnedCapacity * 2 : 256;
                // From the heap, within its limits; may fail like any growth during a reap.
                RCObject** grown = static_cast<RCObject**>(
                    FixedMalloc::allocInPartition(cap * sizeof(RCObject*), FixedMalloc::kCanFail, FixedMalloc::kLists));
                if (!grown) {
                    object->composite &= ~RCObject::kPinned;   // dropped: left to tracing
                    continue;
                }
                if (pinned) {
                    std::memcpy(grown, pinned, pinnedCount * sizeof(RCObject*));
                    FixedMalloc::freeInPartition(pinned, FixedMalloc::kLists);
                }
                pinned = grown;
                pinnedCapacity = cap;
            }
            pinned[pinnedCount++] = object;
            continue;
        }
        gc->forEachCallback([object](GCCallback* c) { c->prereap(object); });
        deleted++;
        deletedBytes += gcSizeOf(object);
        static_cast<GCFinalizedObject*>(object)->~GCFinalizedObject();
        gc->free(object);
    }
    // The pinned objects become the table again, unless a destructor gave
    // them a reference meanwhile.
    top = directory[0];
    limit = enabled ? top + kSegmentEntries : top;
    for (uint32_t i = 0; i < pinnedCount; i++) {
        RCObject* object = pinned[i];
        uint32_t w = object->composite & ~RCObject::kPinned;
        object->composite = w;
        // A count field of 1 stands for no references here. The kInZCT test avoids a double entry,
        // for instance when a destructor took and dropped a reference and so entered the object
        // already.
        if ((w & RCObject::kCountMask) == 1 && !(w & (RCObject::kSticky | RCObject::kInZCT))) {
            reaping = false;   // entries made now are not pinned by this reap
            enter(object, w);
            reaping = true;
        }
    }
    pinnedCount = 0;
    gc->forEachCallback([](GCCallback* c) { c->postreap(); });
    totalReaped += deleted;
    if (deleted && gc->heap->settings().gcStats) {
        uint64_t now = corvex::getPerformanceCounter();
        uint64_t pagesAfter = gc->policy.getPageCount();
        // Destructors can allocate, so the page count may have risen; 100 before and 103 after
        // gives 0 instead of a huge unsigned difference.
        uint64_t freed = pagesBefore > pagesAfter ? pagesBefore - pagesAfter : 0;
        gc->log("[mem] DRC reaped %u objects (%u kb) freeing %u pages (%u kb) in %.2f millis (%.4f s)\n", deleted,
                unsigned(deletedBytes / 1024), unsigned(freed), unsigned(freed * 4),
                double(now - start) * 1000.0 / double(corvex::getPerformanceFrequency()), gc->secondsSinceCreation());
    }
    reaping = false;
    gc->policy.signal(GCPolicy::kEndReap);
}

}  // namespace corvex
