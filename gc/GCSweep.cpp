#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "base/VMPlatform.h"

namespace corvex {


void GC::sweep() {
    bool stats = heap->settings().gcStats;
    if (stats) log("[mem] sweep-start\n");
    TelemetrySpan span(telemetry, ".gc.Sweep");
    coalesceAll();
    sweeping = true;
    zct.enterSweepMode();
    // Samples taken between the steps below are charged to the sweep.
    GCPseudoFrame phase(attachedCore, "[sweep]");
    sweepCount++;

    presweepRunning = true;
    forEachCallback([](GCCallback* c) { c->presweep(); });
    presweepRunning = false;
    takePendingSample();
    // Hooks and weak-reference reads may have queued objects; mark them now.
    do {
        if (overflow) {
            overflow = false;
            rescanMarked();
        }
        drainMarkStack();
    } while (overflow);

    takePendingSample();
    finalizeObjects();

    size_t pages = 0;
    takePendingSample();
    releaseEmptyBlocks(pages);
    releaseDeadLarge(pages);
    if (heap->settings().eagerSweep) finishLazySweep();
    // Giving pages back after every sweep makes a program that allocates at a
    // steady rate fault the same pages in again each cycle; give them back
    // when the collector's demand fell or the heap is under pressure.
    uint64_t peak = policy.cyclePeakPages();
    if (heap->getStatus() != kMemoryNormal || peak * 4 < lastCyclePeakPages * 3) heap->decommit();
    lastCyclePeakPages = peak;
    takePendingSample();

    marking = false;
    sweeping = false;
    // Not before: a large object made in the steps above is as new as one made after.
    for (auto& l : largeAllocators) l.sweptThisCycle = false;
    zct.leaveSweepMode();
    forEachCallback([](GCCallback* c) { c->postsweep(); });
    takePendingSample();
    if (stats) {
        double ms = double(corvex::getPerformanceCounter() - markFinishedTicks) * 1000.0 /
                    double(corvex::getPerformanceFrequency());
        log("[mem] sweep(%d) reclaimed %d whole pages (%d kb) in %.2f millis (%.4f s)\n", int(sweepCount),
            int(pages), int(pages * 4), ms, secondsSinceCreation());
    }
}

void GC::finalizeObjects() {
    weakRefs.forEach([this](ScriptValueVisitedSet::Slot* slot) {
        GCWeakReference* wr = reinterpret_cast<GCWeakReference*>(slot->value);
        void* object = wr->object;
        if (!object || isMarked(object)) {
            uint8_t& s = gcStateOf(wr);
            s = uint8_t((s & ~kGCStateMask) | kGCStateMarked);
        } else {
            weakRefs.remove(slot);
            wr->object = nullptr;
            gcStateOf(object) &= uint8_t(~kGCWeakRefBit);
        }
    });
    weakRefs.shrinkIfSparse();
    forEachSmallAllocator([](GCSmallAllocator& a) { a.startSweep(); });
    for (auto& l : largeAllocators) l.sweep();
    sweepEpoch ^= 1;
    forEachSmallAllocator([](GCSmallAllocator& a) { a.sweptThisCycle = false; });
}

void GC::releaseEmptyBlocks(size_t& pages) {
    while (GCBlock* b = emptyBlocks) {
        emptyBlocks = b->next;
        GCSmallAllocator* a = b->alloc;
        if (memoryObserver) {
            for (uint32_t i = 0; i < a->itemsPerBlock; i++) {
                char* item = b->firstItem + i * a->itemSize;
                if ((gcStateOf(item) & kGCStateMask) != kGCStateFree) reportRelease(item, a->itemSize);
            }
        }
        a->allocatedBytes -= uint64_t(a->itemsPerBlock - uint32_t(b->freeCount)) * a->itemSize;
        // A program allocating at a steady rate empties and needs again about as many blocks
        // each cycle; an asked-for collection, or one under pressure, gives them all back.
        if (a->keepsEmptyBlock()) {
            a->recycleBlock(b);
            continue;
        }
        a->releaseBlock(b);
        pages++;
    }
}

void GC::releaseDeadLarge(size_t& pages) {
    while (GCLargeBlock* b = deadLarge) {
        deadLarge = b->next;
        size_t n = (b->usableSize + kGCLargeHeaderSize) / kGCPageSize;
        freeBlock(b, n, b->alloc->heapPartition);
        pages += n;
    }
}

void GC::finishLazySweep() {
    TelemetrySpan span(telemetry, ".gc.Sweep");
    coalesceAll();
    forEachSmallAllocator([](GCSmallAllocator& a) { a.finishLazySweep(); });
}

void GC::clearMarks() {
    coalesceAll();
    forEachSmallAllocator([](GCSmallAllocator& a) { a.clearMarks(); });
    for (auto& l : largeAllocators) l.clearMarks();
    overflow = false;
}

}  // namespace corvex
