#include <algorithm>
#include <ctime>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/OSPages.h"
#include "base/VMPlatform.h"

namespace corvex {

// Conservative scans read whole words of stacks and objects, including bytes
// the address sanitizer considers out of bounds (stack redzones).
#define GC_NO_SANITIZE __attribute__((no_sanitize("address")))

namespace {

// Older barrier-stack segments beyond which an idle mark stack takes them over, so
// that the barrier stack does not grow without bound during long cycles.
constexpr uint32_t kBarrierSegmentsBeforeMove = 8;
// A mark slice reads the clock after at most this many entries, or once this many
// objects were marked (conservative hits scanned at once make entries large).
constexpr int kEntriesPerBatch = 100;
constexpr uint64_t kObjectsPerBatch = 400;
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
    uintptr_t a = reinterpret_cast<uintptr_t>(object);
    // Small objects through their page entry, without touching the block header.
    const GCPageInfo* info = pageInfo.find(a);
    bool small = info && info->bits;
    uint8_t& s = small ? info->bits[(a & (kGCPageSize - 1)) >> info->bitsShift()] : gcStateOf(object);
    if (s & kGCStateMask) return;
    if (small ? bool(info->flags & GCPageInfo::kPointers) : bool(gcBlockOf(object)->containsPointers)) {
        s |= kGCStateQueued;
        if (!markStack.push(a)) {
            s &= uint8_t(~kGCStateQueued);
            overflow = true;
        }
    } else {
        s |= kGCStateMarked;
        policy.pfObjects++;
        policy.pfBytes += small ? info->itemSize : gcSizeOf(object);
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

void GC::queueOrMark(void* object, uint8_t& s, uint32_t size, bool pointers, bool scanNow) {
    if (!pointers) {
        s |= kGCStateMarked;
        policy.pfObjects++;
        policy.pfBytes += size;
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

// Conservative marking is pipelined so that its cache misses overlap instead
// of following one another. A word that designates a small item enters the
// candidate ring with its state byte requested; by the time the ring makes it
// the oldest, the byte has arrived, and an unmarked item with pointers is
// queued with its memory requested. Queued items pass through the scan ring on
// their way from the mark stack to being scanned, so that their words have
// arrived too. Neither ring outlives a drain or a mark increment.

GC_NO_SANITIZE inline __attribute__((always_inline)) void GC::processCandidate(const Candidate& c) {
    uint8_t& s = *c.state;
    if (s & (kGCStateMask | kGCExactBit)) {
        if (s & kGCStateMask) return;
    } else if (c.info->flags & GCPageInfo::kPointers) {
        // The common case: queue it, its memory requested.
        s |= kGCStateQueued;
        __builtin_prefetch(reinterpret_cast<void*>(c.item));
        if (!markStack.push(c.item)) {
            s &= uint8_t(~kGCStateQueued);
            overflow = true;
        }
        return;
    }
    bool pointers = c.info->flags & GCPageInfo::kPointers;
    // Exactly traced objects are traced at once (as far as the budget goes).
    queueOrMark(reinterpret_cast<void*>(c.item), s, c.info->itemSize, pointers, s & kGCExactBit);
}

GC_NO_SANITIZE void GC::flushCandidates() {
    while (candidateCount) {
        Candidate c = candidates[candidateHead];
        candidateHead = (candidateHead + 1) & (kCandidateRing - 1);
        candidateCount--;
        processCandidate(c);
    }
}

// Enters one word of a scanned range into the pipeline. Like the candidate
// handling it is inlined into the scan loop, which the address sanitizer must
// leave alone: so must they, or its marks for their locals would outlive them.
GC_NO_SANITIZE inline __attribute__((always_inline)) void GC::markConservativeWord(uintptr_t word, bool interior) {
    const GCPageInfo* info = pageInfo.find(word);
    if (!info || !info->type()) return;
    if (!info->bits) {   // a large object's page: rare enough to go straight on
        markConservativeLarge(word, interior);
        return;
    }
    uintptr_t off = word & (kGCPageSize - 1);
    if (off < info->firstItem) return;
    uintptr_t index = (uint64_t(off - info->firstItem) * info->multiplier) >> info->divShift;
    uintptr_t itemOff = info->firstItem + index * info->itemSize;
    if (!interior) {
        uintptr_t w8 = off & ~uintptr_t(7);
        if (w8 != itemOff && w8 != itemOff + 8) return;
    }
    uint8_t* state = info->bits + (itemOff >> info->bitsShift());
    __builtin_prefetch(state);
    if (candidateCount == kCandidateRing) {
        Candidate oldest = candidates[candidateHead];
        candidates[candidateHead] = {state, (word & ~uintptr_t(kGCPageSize - 1)) + itemOff, info};
        candidateHead = (candidateHead + 1) & (kCandidateRing - 1);
        processCandidate(oldest);
    } else {
        candidates[(candidateHead + candidateCount) & (kCandidateRing - 1)] = {
            state, (word & ~uintptr_t(kGCPageSize - 1)) + itemOff, info};
        candidateCount++;
    }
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
    queueOrMark(object, lb->state, lb->usableSize, lb->containsPointers, false);
}

GC_NO_SANITIZE void GC::scanRange(const uintptr_t* start, size_t bytes, bool interior) {
    const uintptr_t* end = start + bytes / sizeof(uintptr_t);
    uintptr_t low = pageMap.low, span = pageMap.high - pageMap.low;
    for (const uintptr_t* p = start; p < end; p++)
        if (*p - low < span) markConservativeWord(*p, interior);
}

void GC::scanObject(void* object) { scanObject(object, gcStateOf(object), gcSizeOf(object)); }

void GC::scanObject(void* object, uint8_t& s, uint32_t size) {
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

// Scans one object taken from the mark stack. Small objects, the common
// case, come with their state byte and size from their page entry, and
// conservative ones are scanned here.
void GC::scanQueued(const Queued& q) {
    if (!q.state) {
        scanObject(reinterpret_cast<void*>(q.object));
        return;
    }
    uint8_t& s = *q.state;
    if (s & kGCExactBit) {
        scanObject(reinterpret_cast<void*>(q.object), s, q.size);
        return;
    }
    s = uint8_t((s & ~kGCStateMask) | kGCStateMarked);
    policy.conservativeScans++;
    policy.conservativeBytes += q.size;
    scanRange(reinterpret_cast<const uintptr_t*>(q.object), q.size, false);
}

void GC::scanOldestQueued() {
    Queued q = scanRing[scanHead];
    scanHead = (scanHead + 1) & (kScanRing - 1);
    scanCount--;
    scanQueued(q);
}

// One step of marking: scans one queued object, processes a continuation
// entry, or (with the mark stack and the scan ring empty) settles the
// candidates. Call only while markWorkLeft().
void GC::processNext() {
    while (scanCount < kScanRing && !markStack.isEmpty()) {
        uintptr_t w = markStack.peek();
        if ((w & 3) == 2) break;   // a continuation: processed in place below
        markStack.pop();
        __builtin_prefetch(reinterpret_cast<void*>(w));
        Queued& q = scanRing[(scanHead + scanCount++) & (kScanRing - 1)];
        q.object = w;
        q.state = nullptr;
        const GCPageInfo* info = pageInfo.find(w);
        if (info && info->bits) {
            q.state = info->bits + ((w & (kGCPageSize - 1)) >> info->bitsShift());
            q.size = info->itemSize;
            __builtin_prefetch(q.state);
        }
    }
    if (scanCount) {
        scanOldestQueued();
    } else if (!markStack.isEmpty()) {
        processEntry();
    } else {
        flushCandidates();
    }
}

// Finishes what the rings hold; what that queues stays on the mark stack.
void GC::settlePipeline() {
    while (scanCount || candidateCount) {
        if (scanCount) scanOldestQueued();
        else flushCandidates();
    }
}

void GC::drainMarkStack() {
    markDrainDepth++;
    while (markWorkLeft()) processNext();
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
    flushCandidates();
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

uint32_t GC::sliceBudgetMillis() const { return fixedSlices ? 1 : policy.sliceMillis(); }

void GC::incrementalMarkSlice() {
    uint32_t sliceMs = sliceBudgetMillis();
    if (markStack.isEmpty() && barrierStack.olderSegments() > kBarrierSegmentsBeforeMove) moveBarrierStack(true);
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
        if (!markWorkLeft()) {
            if (barrierStack.olderSegments() > kBarrierSegmentsBeforeMove) moveBarrierStack(true);
            if (markStack.isEmpty()) break;
        }
        // At most 100 entries, and fewer when immediate scanning of conservative
        // hits makes the entries large: the clock is read after about as many
        // objects as 100 plain entries would scan.
        uint64_t objectsBefore = policy.objectsMarked();
        for (int i = 0; i < kEntriesPerBatch && markWorkLeft() && policy.objectsMarked() - objectsBefore < kObjectsPerBatch; i++)
            processNext();
        takePendingSample();
        uint64_t t = corvex::getPerformanceCounter();
        slowest = std::max(slowest, t - now);
        now = t;
    } while (now - start + 2 * slowest < target);
    settlePipeline();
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

}  // namespace corvex
