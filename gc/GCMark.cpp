#include <algorithm>
#include <ctime>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/OSPages.h"
#include "vm/builtins/VMPlatform.h"

// Conservative scans read whole words of stacks and objects, including bytes
// the address sanitizer considers out of bounds (stack redzones).
#define GC_NO_SANITIZE __attribute__((no_sanitize("address")))

namespace {
// Processor time of the calling thread: unlike the wall clock it leaves out
// time the thread spent preempted.
uint64_t threadCpuNanos() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

constexpr size_t kScanPiece = kGCMaxSmallSize;   // no single step scans more than this
// Continuation tags: low bits 2, kind = (tag - 6) / 4.
enum : uintptr_t { kTagExact = 6, kTagStack = 10, kTagLargeRest = 14, kTagRootRest = 18, kTagRootEnd = 22, kTagLargeEnd = 26 };
}

void GC::pushOrOverflow(uintptr_t word) {
    if (!markStack.push(word)) overflow = true;
}

void GC::markItem(const void* object) {
    if (!object) return;
    uint8_t& s = gcStateOf(object);
    if (s & kGCStateMask) return;
    GCBlock* b = gcBlockOf(object);
    if (b->containsPointers) {
        s |= kGCStateQueued;
        if (!markStack.push(reinterpret_cast<uintptr_t>(object))) {
            s &= uint8_t(~kGCStateQueued);
            overflow = true;
        }
    } else {
        s |= kGCStateMarked;
        policy.pfObjects++;
        policy.pfBytes += b->itemSize;
    }
}

void GC::markAtom(uintptr_t atom) {
    switch (atom & 7) {
        case 1: case 2: case 3: case 4: case 7:
            if ((atom & ~uintptr_t(7)) >= 8) markItem(reinterpret_cast<void*>(atom & ~uintptr_t(7)));
            break;
        default:
            break;
    }
}

void GC::queueOrMark(void* object, uint8_t& s, bool pointers, bool scanNow) {
    if (!pointers) {
        s |= kGCStateMarked;
        policy.pfObjects++;
        policy.pfBytes += gcSizeOf(object);
    } else if (scanNow && conservativeBudget > 0) {
        conservativeBudget--;
        scanObject(object);
        conservativeBudget++;
    } else {
        s |= kGCStateQueued;
        __builtin_prefetch(object);   // it is scanned soon: the stack is last in, first out
        if (!markStack.push(reinterpret_cast<uintptr_t>(object))) {
            s &= uint8_t(~kGCStateQueued);
            overflow = true;
        }
    }
}

inline void GC::markConservativeWord(uintptr_t word, bool interior) {
    if (word - pageMap.low >= pageMap.high - pageMap.low) return;
    GCPageMap::PageType type = pageMap.typeInRange(word);
    if (type == GCPageMap::kNone) return;
    if (type != GCPageMap::kSmall) {
        markConservativeLarge(word, interior);
        return;
    }
    GCBlock* b = gcBlockOf(reinterpret_cast<void*>(word));
    uintptr_t first = reinterpret_cast<uintptr_t>(b->firstItem);
    if (word < first) return;
    uintptr_t item = first + uintptr_t(gcItemIndex(b, word - first)) * b->itemSize;
    if (!interior) {
        uintptr_t w8 = word & ~uintptr_t(7);
        if (w8 != item && w8 != item + 8) return;
    }
    uint8_t& s = b->bits[(item & (kGCPageSize - 1)) >> b->shift];
    if (s & kGCStateMask) return;
    if (b->containsPointers && !(s & kGCExactBit) && conservativeBudget > 0) {
        // The common case, scanned at once without the generic path.
        s |= kGCStateMarked;
        policy.conservativeScans++;
        policy.conservativeBytes += b->itemSize;
        conservativeBudget--;
        scanRange(reinterpret_cast<const uintptr_t*>(item), b->itemSize, false);
        conservativeBudget++;
        return;
    }
    queueOrMark(reinterpret_cast<void*>(item), s, b->containsPointers, true);
}

void GC::markConservativeLarge(uintptr_t word, bool interior) {
    uintptr_t page = word & ~uintptr_t(kGCPageSize - 1);
    void* object;
    if (pageMap.typeOf(word) == GCPageMap::kLargeFirst) {
        uintptr_t off = word & (kGCPageSize - 1);
        if (interior ? off < kGCLargeHeaderSize : (off & ~uintptr_t(7)) != kGCLargeHeaderSize) return;
        object = reinterpret_cast<void*>(page + kGCLargeHeaderSize);
    } else {
        if (!interior) return;
        object = findBeginning(reinterpret_cast<void*>(word));
    }
    GCLargeBlock* lb = gcLargeBlockOf(object);
    if (lb->state & kGCStateMask) return;
    queueOrMark(object, lb->state, lb->containsPointers, false);
}

GC_NO_SANITIZE void GC::scanRange(const uintptr_t* start, size_t bytes, bool interior) {
    const uintptr_t* end = start + bytes / sizeof(uintptr_t);
    // Ask for the headers of the candidates first: the later ones arrive while
    // the first are marked (and their subgraphs scanned).
    uintptr_t low = pageMap.low, span = pageMap.high - pageMap.low;
    for (const uintptr_t* p = start; p < end; p++)
        if (*p - low < span) {
            __builtin_prefetch(reinterpret_cast<void*>(*p & ~uintptr_t(kGCPageSize - 1)));
            __builtin_prefetch(reinterpret_cast<void*>(*p));
        }
    for (const uintptr_t* p = start; p < end; p++) markConservativeWord(*p, interior);
}

void GC::scanObject(void* object) {
    uint8_t& s = gcStateOf(object);
    uint32_t size = gcSizeOf(object);
    bool large = gcIsLargeObject(object);
    uintptr_t obj = reinterpret_cast<uintptr_t>(object);
    if ((s & kGCExactBit) && *static_cast<void**>(object)) {
        s = uint8_t((s & ~kGCStateMask) | kGCStateMarked);
        GCFinalizedObject* traced = static_cast<GCFinalizedObject*>(object);
        if (traced->gcTrace(this, 0)) {
            if (large) {
                gcLargeBlockOf(object)->protector |= 1;
                const uintptr_t end[2] = {obj | 1, kTagLargeEnd};
                const uintptr_t next[3] = {1 * 4 + 1, obj | 3, kTagExact};
                if (!markStack.pushEntry(end, 2) || !markStack.pushEntry(next, 3)) overflow = true;
            } else {
                for (size_t cursor = 1; traced->gcTrace(this, cursor); cursor++) {}
            }
        }
        policy.exactObjects++;
        policy.exactBytes += size;
        return;
    }
    size_t scan = size;
    if (size > kScanPiece) {
        gcLargeBlockOf(object)->protector |= 1;
        const uintptr_t end[2] = {obj | 1, kTagLargeEnd};
        const uintptr_t rest[4] = {obj | 1, (size - kScanPiece) | 3, (obj + kScanPiece) | 3, kTagLargeRest};
        if (!markStack.pushEntry(end, 2) || !markStack.pushEntry(rest, 4)) overflow = true;
        scan = kScanPiece;
    }
    s = uint8_t((s & ~kGCStateMask) | kGCStateMarked);
    policy.conservativeScans++;
    policy.conservativeBytes += uint32_t(scan);
    scanRange(static_cast<const uintptr_t*>(object), scan, false);
}

// Processes the continuation entry on top of the mark stack.
void GC::processEntry() {
    uintptr_t tag = markStack.pop();
    switch (tag) {
        case kTagExact: {
            uintptr_t obj = markStack.pop() & ~uintptr_t(3);
            size_t cursor = markStack.pop() >> 2;
            const uintptr_t next[3] = {(cursor + 1) * 4 + 1, obj | 3, kTagExact};
            uintptr_t* pushed = markStack.pushEntry(next, 3);
            if (!pushed) overflow = true;
            bool more = reinterpret_cast<GCFinalizedObject*>(obj)->gcTrace(this, cursor);
            if (!more && pushed) markStack.fill(pushed, 3);
            break;
        }
        case kTagStack:
        case kTagLargeRest:
        case kTagRootRest: {
            uintptr_t start = markStack.pop() & ~uintptr_t(3);
            size_t size = markStack.pop() & ~uintptr_t(3);
            uintptr_t base = markStack.pop();
            size_t piece = std::min(size, kScanPiece);
            if (size > piece) {
                const uintptr_t rest[4] = {base, (size - piece) | 3, (start + piece) | 3, tag};
                if (!markStack.pushEntry(rest, 4)) overflow = true;
            }
            if (tag == kTagLargeRest) policy.conservativeBytes += uint32_t(piece);
            scanRange(reinterpret_cast<const uintptr_t*>(start), piece, tag == kTagStack);
            break;
        }
        case kTagRootEnd: {
            GCRoot* root = reinterpret_cast<GCRoot*>(markStack.pop() & ~uintptr_t(1));
            if (rootsHeldByMarker) {
                root->protector = nullptr;
            } else {
                lockRoots();
                root->protector = nullptr;
                unlockRoots();
            }
            break;
        }
        case kTagLargeEnd: {
            void* obj = reinterpret_cast<void*>(markStack.pop() & ~uintptr_t(1));
            gcLargeBlockOf(obj)->protector &= uint8_t(~1);
            break;
        }
        default:
            break;
    }
}

// Processes the top entry of the mark stack (which must not be empty).
void GC::processTop() {
    uintptr_t w = markStack.peek();
    if ((w & 3) == 2) {
        processEntry();
    } else {
        markStack.pop();
        scanObject(reinterpret_cast<void*>(w));
    }
}

void GC::drainMarkStack() {
    markDrainDepth++;
    while (!markStack.isEmpty()) processTop();
    markDrainDepth--;
}

// ---- roots

void GC::cancelRootProtector(GCRoot* root) {
    uintptr_t* p = root->protector;
    if (!p) return;
    uintptr_t rootWord = reinterpret_cast<uintptr_t>(root) | 1;
    markStack.fill(p, 2);
    markStack.forEachAbove(p + 2, [&](uintptr_t* w) {
        if (*w == kTagRootRest && w[-3] == rootWord) markStack.fill(w - 3, 4);
    });
    root->protector = nullptr;
}

void GC::clearRootProtectors() {
    lockRoots();
    for (GCRoot* r = roots; r; r = r->next) r->protector = nullptr;
    unlockRoots();
}

void GC::scanRootRange(GCRoot* root, const uintptr_t* start, size_t size) {
    if (size > kScanPiece) {
        cancelRootProtector(root);
        uintptr_t rootWord = reinterpret_cast<uintptr_t>(root) | 1;
        const uintptr_t end[2] = {rootWord, kTagRootEnd};
        uintptr_t* at = markStack.pushEntry(end, 2);
        if (at) {
            root->protector = at;
            uintptr_t s = reinterpret_cast<uintptr_t>(start);
            const uintptr_t rest[4] = {rootWord, (size - kScanPiece) | 3, (s + kScanPiece) | 3, kTagRootRest};
            if (!markStack.pushEntry(rest, 4)) overflow = true;
        } else {
            overflow = true;
        }
        size = kScanPiece;
    }
    policy.conservativeScans++;
    policy.conservativeBytes += uint32_t(size);
    scanRange(start, size, false);
}

void GC::markRoots(bool drainAfterEach, bool finishOnly) {
    if (!finishOnly) markItem(emptyWeakRefObject);
    lockRoots();
    rootsHeldByMarker = true;
    markDrainDepth++;
    for (GCRoot* r = roots; r; r = r->next) {
        if (r->sizeWord & GCRoot::kExact) {
            r->gcTrace(this, 0);
        } else if (r->start && bool(r->sizeWord & GCRoot::kFinishOnly) == finishOnly) {
            size_t size = (r->sizeWord & GCRoot::kFinishOnly) ? r->size() : (r->sizeWord & ~GCRoot::kFlagMask);
            scanRootRange(r, static_cast<const uintptr_t*>(r->start), size);
        }
        if (drainAfterEach) drainMarkStack();
    }
    markDrainDepth--;
    rootsHeldByMarker = false;
    unlockRoots();
}

void GC::rescanMarked() {
    overflowRescans++;
    markRoots(true, false);
    markDrainDepth++;
    auto rescan = [this](void* item) {
        scanObject(item);
        drainMarkStack();
    };
    for (Family fam : {kPointer, kPointerFinalized, kRefCounted})
        for (int sc = 0; sc < kSizeClasses; sc++)
            for (int p = 0; p < kPartitions; p++) smallAllocators[fam][sc][p].forEachMarked(rescan);
    for (auto& l : largeAllocators)
        l.forEach([&](GCLargeBlock* b) {
            if ((b->state & kGCStateMask) == kGCStateMarked && b->containsPointers)
                rescan(reinterpret_cast<char*>(b) + kGCLargeHeaderSize);
        });
    markDrainDepth--;
}

void GC::moveBarrierStack(bool oneSegment) {
    size_t n = oneSegment ? GCWorkStack::kEntries : ~size_t(0);
    while (n-- > 0 && !barrierStack.isEmpty()) {
        uintptr_t w = barrierStack.pop();
        if (!markStack.push(w)) {
            if ((w & 3) == 0) gcStateOf(reinterpret_cast<void*>(w)) &= uint8_t(~kGCStateQueued);
            overflow = true;
        }
    }
}

GC_NO_SANITIZE void* GC::scanStackCallback(void* stackPosition, void* arg, void*) {
    GC* gc = static_cast<GC*>(arg);
    uintptr_t s = reinterpret_cast<uintptr_t>(stackPosition) & ~uintptr_t(7);
    uintptr_t top = reinterpret_cast<uintptr_t>(getThreadStackBase());
    if (!gc->lowestStack || s < gc->lowestStack) gc->lowestStack = s;
    const uintptr_t entry[4] = {s | 1, (top - s) | 3, s | 3, kTagStack};
    if (!gc->markStack.pushEntry(entry, 4)) gc->overflow = true;
    gc->drainMarkStack();
    return nullptr;
}

void GC::markQueueAndStack(bool scanStack) {
    markRoots(false, true);
    if (scanStack) corvex::callWithRegistersSaved(scanStackCallback, this);
    else drainMarkStack();
}

// ---- phases

void GC::startIncrementalMark() {
    policy.signal(GCPolicy::kStartCycle);
    incrementsAtStart = policy.incrementCount();
    stackCleaned = false;
    marking = true;
    finishLazySweep();
    if (incremental) {
        TelemetrySpan span(telemetry, ".gc.Mark");
        markRoots(false, false);
    }
    policy.signal(GCPolicy::kRootsPushed);
    if (incremental) incrementalMarkSlice();
}

void GC::incrementalMarkSlice() {
    uint32_t sliceMs = fixedSlices ? 1 : policy.sliceMillis();
    if (markStack.isEmpty() && barrierStack.olderSegments() > 8) moveBarrierStack(true);
    if (markStack.isEmpty()) {
        policy.signal(GCPolicy::kStartIncrement);
        policy.signal(GCPolicy::kEndIncrement);
        return;
    }
    TelemetrySpan span(telemetry, ".gc.Mark");
    GCPseudoFrame phase(attachedCore, "[mark]");
    markDrainDepth++;
    policy.signal(GCPolicy::kStartIncrement);
    uint64_t cpuStart = threadCpuNanos();
    uint64_t start = corvex::getPerformanceCounter();
    uint64_t objects0 = policy.objectsMarked(), bytes0 = policy.bytesMarked();
    uint64_t limit = uint64_t(sliceMs) * corvex::getPerformanceFrequency() / 1000;
    // Aim a tenth short of the budget, and stop while twice the slowest batch
    // seen so far still fits: a batch that stalls (a page fault, a cold run of
    // cache misses) then ends inside the budget instead of past it.
    uint64_t target = limit - limit / 10;
    uint64_t now = start, slowest = 0;
    do {
        if (markStack.isEmpty()) {
            if (barrierStack.olderSegments() > 8) moveBarrierStack(true);
            if (markStack.isEmpty()) break;
        }
        // At most 100 entries, and fewer when immediate scanning of conservative
        // hits makes the entries large: the clock is read after about as many
        // objects as 100 plain entries would scan.
        uint64_t objectsBefore = policy.objectsMarked();
        for (int i = 0; i < 100 && !markStack.isEmpty() && policy.objectsMarked() - objectsBefore < 400; i++)
            processTop();
        takePendingSample();
        uint64_t t = corvex::getPerformanceCounter();
        slowest = std::max(slowest, t - now);
        now = t;
    } while (now - start + 2 * slowest < target);
    if (now - start > limit) sliceOverruns++;
    uint64_t cpu = threadCpuNanos() - cpuStart;
    if (cpu > uint64_t(sliceMs) * 1000000u) sliceCpuOverruns++;
    longestSliceCpuNanos = std::max(longestSliceCpuNanos, cpu);
    policy.signal(GCPolicy::kEndIncrement);
    markDrainDepth--;
    if (heap->settings().gcStats) {
        double ms = double(now - start) * 1000.0 / double(corvex::getPerformanceFrequency());
        uint64_t kb = (policy.bytesMarked() - bytes0) / 1024;
        log("[mem] mark(%d) %d objects (%d kb %d mb/s) in %.2f millis (%.4f s)\n",
            int(policy.incrementCount() - incrementsAtStart), int(policy.objectsMarked() - objects0), int(kb),
            int(ms > 0 ? double(kb) / ms : 0), ms, secondsSinceCreation());
    }
}

void GC::finishIncrementalMark(bool scanStack, bool mayShrink) {
    if (zct.isReaping()) return;
    finalMark(scanStack);
    policy.signal(GCPolicy::kEndFinalMark);
    policy.signal(GCPolicy::kStartSweep);
    sweep();
    policy.signal(mayShrink ? GCPolicy::kEndSweepShrink : GCPolicy::kEndSweep);
}

// Everything still reachable is marked: the rest of the queues, the roots
// again, the finish-only roots and the stack, with rescans after an overflow.
void GC::finalMark(bool scanStack) {
    TelemetrySpan span(telemetry, ".gc.Mark");
    drainMarkStack();
    while (overflow) {
        overflow = false;
        rescanMarked();
        moveBarrierStack(false);
        drainMarkStack();
    }
    markFinishedTicks = corvex::getPerformanceCounter();
    policy.signal(GCPolicy::kStartFinalMark);
    moveBarrierStack(false);
    markRoots(false, false);
    for (;;) {
        markQueueAndStack(scanStack);
        if (!overflow) break;
        overflow = false;
        rescanMarked();
        moveBarrierStack(false);
    }
    clearRootProtectors();
    markStack.clear();
    barrierStack.clear();
    zct.releaseSparePages();
}
