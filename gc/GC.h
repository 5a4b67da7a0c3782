#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "gc/GCAllocFlags.h"
#include "gc/GCAttachedCore.h"
#include "gc/GCBlock.h"
#include "gc/EnterFrame.h"
#include "gc/GCConfig.h"
#include "gc/GCLargeAllocator.h"
#include "gc/GCPageInfo.h"
#include "gc/GCPageMap.h"
#include "gc/GCPolicy.h"
#include "gc/GCSmallAllocator.h"
#include "gc/GCWorkStack.h"
#include "gc/MemoryStatusCallback.h"
#include "gc/ZeroCountTable.h"
#include "gc/GCRoot.h"
#include "gc/ScriptValueVisitedSet.h"
#include "gc/Telemetry.h"
#include "gc/MemoryObserver.h"

namespace corvex {

class GCHeap;
class GCRoot;
class GCMemoryRoot;
class GCCallback;
class GCWeakReference;
class GCEnterScope;
class RCObject;

// Base of collected objects that carry a vtable: finalized objects have their
// destructor run when the sweep finds them dead; exactly traced ones mark their
// fields through gcTrace.
class GCFinalizedObject {
public:
    virtual ~GCFinalizedObject() {}
    // Marks the fields of step 'cursor'; true asks to be called again with cursor + 1.
    virtual bool gcTrace(GC* gc, size_t cursor) {
        (void)gc;
        (void)cursor;
        return false;
    }
    static void* operator new(size_t size, GC* gc, uint32_t flags);
    static void operator delete(void* p);
    static void operator delete(void* p, GC* gc, uint32_t flags);
};

// One garbage-collected heap: one per player and one per worker.
class GC : public MemoryStatusCallback {
public:
    static constexpr int kSizeClasses = 40;
    static constexpr int kPartitions = 4;
    static constexpr int kFamilies = 5;
    enum Family { kPointerFree = 0, kPointer = 1, kPointerFreeFinalized = 2, kPointerFinalized = 3, kRefCounted = 4 };
    static const uint16_t kSizeClassSizes[kSizeClasses];
    static const int kHeapPartitionOf[kPartitions];

    GC(GCHeap* heap, const GCConfig& config);
    ~GC() override;
    void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override;

    // ---- allocation
    inline void* alloc(size_t size, uint32_t flags, int partition = 0);
    // The allocator that alloc takes for a small size (1 to kGCMaxSmallSize), so that a caller
    // making many cells of one shape can keep it; allocSmall is then alloc without the lookup.
    GCSmallAllocator* smallAllocatorFor(size_t size, uint32_t flags, int partition) {
        return &familyTable[(flags & 0x0E) >> 1][sizeClassIndex[(size - 1) >> 3]][partition];
    }
    inline void* allocSmall(GCSmallAllocator* allocator, uint32_t flags);
    void* allocExtra(size_t size, size_t extra, uint32_t flags, int partition = 0);
    void free(const void* object);
    void* findBeginning(const void* address);
    void signalDependentAlloc(size_t bytes, int kind);
    void signalDependentFree(size_t bytes, int kind);
    void getUsage(uint64_t& ask, uint64_t& allocated);
    uint64_t getAllocatedBytes();
    uint64_t getBytesInUse();
    GCHeap* getHeap() const { return heap; }
    static GC* getGC(const void* object) { return gcOwnerOf(object); }
    static bool isMarked(const void* object) { return (gcStateOf(object) & kGCStateMask) == kGCStateMarked; }
    bool isPointerToGCPage(const void* p) { return pageMap.typeOf(reinterpret_cast<uintptr_t>(p)) != GCPageMap::kNone; }

    // ---- marking
    void markItem(const void* object);
    void markAtom(uintptr_t atom);
    // A word that may or may not point into the heap, marked as a conservative scan marks it.
    void markConservatively(uintptr_t word) { scanRange(&word, sizeof word, false); }
    bool pushMarkStack(uintptr_t word) { return markStack.push(word); }
    // A mark stack that could not grow since marking last caught up.
    bool markStackOverflowed() const { return overflow; }
    void collect(bool scanStack = true, bool mayShrink = true);
    void collectionWork();
    void collectIfImminent(double imminence);
    bool isMarking() const { return marking; }
    bool isSweeping() const { return sweeping; }
    // Completed and running sweeps so far: what was alive at one count may have gone by the next.
    uint32_t sweeps() const { return sweepCount; }
    // The collector is going away and finalizes everything left, live or not.
    bool isDestroying() const { return destroying; }
    bool isPresweeping() const { return presweepRunning; }
    bool isCollectionDisabled() const { return disabled; }
    bool isIncremental() const { return incremental; }
    void startIncrementalMark();
    void incrementalMarkSlice();
    // How long the next mark increment may run: one millisecond in fixed-slice mode,
    // else what the policy gives.
    uint32_t sliceBudgetMillis() const;
    void finishIncrementalMark(bool scanStack, bool mayShrink);
    void finishLazySweep();
    void clearMarks();
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- write barriers
    static inline void writeBarrier(GC* gc, const void* container, void* slot, const void* value);
    static void writeBarrierRC(void* slot, const void* value);
    static void writeBarrierStatic(void* slot, const void* value);
    static void clearRCField(void* slot);
    static void barrierForAddress(GC* gc, const void* address);
    static void moveSlots(GC* gc, void* object, size_t dstOffset, size_t srcOffset, size_t count, bool zero);
    static void reverseSlots(GC* gc, void* object, size_t offset, size_t count);
    void barrierHit(const void* container);
    const void* containerOf(const void* slot);
    inline void barrierOnContainer(const void* container);

    // ---- weak references and callbacks
    GCWeakReference* getWeakReference(const void* object);
    void clearWeakRef(const void* object, bool allowShrink);
    GCWeakReference* emptyWeakRef() const { return emptyWeakRefObject; }

    // ---- entering
    static bool enter(GC* gc, GCEnterScope* scope, bool runPending, bool tryOnly);
    static void leave(GC* gc, bool runPending, GC* previous);
    static void abortUnwind(GC* gc);
    static GC* getCurrentGC();
    typedef void (*StackRootFunction)(void* data);
    void callWithStackRoot(StackRootFunction fn, void* data);
    // Runs fn(data) with the calling thread wholly outside `gc`, so that another thread may
    // enter it meanwhile: every nesting level the thread holds is given up and taken back
    // afterwards, and its stack (registers included) stays a root for collections run
    // elsewhere until then. Also for a thread that holds nothing: its stack is seen alike.
    static void leaveDuring(GC* gc, StackRootFunction fn, void* data);
    void* allocRootedMemory(size_t size);
    void freeRootedMemory(void* memory);
    struct AllocaMark {
        GC* gc;
        char* top;
    };
    static void* allocaPush(GC* gc, size_t size, AllocaMark& mark);
    static void allocaPopTo(GC* gc, char* top);
    // The side stack's top, and the way back to a top taken earlier: within the current
    // segment only the top moves; otherwise the newer segments are popped.
    char* allocaTop() const { return sideStackTop; }
    // Where that top is kept, for compiled code that saves and compares it itself.
    char* const* allocaTopCell() const { return &sideStackTop; }
    static void allocaRestore(GC* gc, char* top) {
        const SideStackSegment* s = gc->sideStack;
        if (s && top >= s->start && top <= s->limit) gc->sideStackTop = top;
        else allocaPopTo(gc, top);
    }
    void requestCollection() { policy.collectionRequested = true; }
    // The VM core running on this collector (null: none); see GCAttachedCore.
    void setAttachedCore(GCAttachedCore* core) {
        if (core != attachedCore) samplingCore = nullptr;
        attachedCore = core;
        refreshAllocHooks();
        stackBaseSavedFor = nullptr;
    }
    GCAttachedCore* getAttachedCore() const { return attachedCore; }
    // The attached core while its profiler samples (null otherwise): it is asked
    // for a pending sample at every allocation and between steps of the work.
    void setSamplingCore(GCAttachedCore* core) {
        samplingCore = core == attachedCore ? core : nullptr;
        refreshAllocHooks();
    }
    GCAttachedCore* getSamplingCore() const { return samplingCore; }
    void takePendingSample() {
        if (__builtin_expect(samplingCore != nullptr, 0)) samplingCore->takePendingSample();
    }
    // The one observer told of allocations and releases, and the telemetry
    // session that hears of the collector's phases; both optional.
    void setMemoryObserver(corvex::MemoryObserver* observer) {
        if (!memoryObserver != !observer) corvex::MemoryObserver::attachedCount.fetch_add(observer ? 1 : -1, std::memory_order_relaxed);
        memoryObserver = observer;
        refreshAllocHooks();
    }
    corvex::MemoryObserver* getMemoryObserver() const { return memoryObserver; }
    void setTelemetry(Telemetry* session) { telemetry = session; }
    Telemetry* getTelemetry() const { return telemetry; }
    // Bytes booked outside the collector under dependent-memory kind 0 or 1.
    uint64_t getDependentBytes(int kind) const { return kind == 0 || kind == 1 ? dependent[kind] : 0; }
    void reportAllocation(const void* item, size_t size) {
        if (memoryObserver) memoryObserver->onAllocation(item, size);
    }
    void reportRelease(const void* item, size_t size) {
        if (memoryObserver) memoryObserver->onDeallocation(item, size);
    }

    // Mark increments that ran past their slice time.
    uint32_t getSliceOverruns() const { return sliceOverruns; }
    // Mark increments whose processor time ran past their slice time.
    uint32_t getSliceCpuOverruns() const { return sliceCpuOverruns; }
    // The most processor time one mark increment took.
    uint64_t getLongestSliceCpuNanos() const { return longestSliceCpuNanos; }
    // Rescans of marked objects after a work stack could not grow.
    uint32_t getOverflowRescans() const { return overflowRescans; }

    // What the collector's client keeps with it, found from any of its objects through
    // their collector (the script world an object belongs to).
    enum ContextVariable { kContextAvm1 = 0, kContextVariables = 4 };
    void* getContextVariable(int slot) const { return contextVariables[slot]; }
    void setContextVariable(int slot, void* value) { contextVariables[slot] = value; }

    ZeroCountTable zct;
    GCPolicy policy;

private:
    friend class GCSmallAllocator;
    friend class GCLargeAllocator;
    friend class GCRoot;
    friend class GCMemoryRoot;
    friend class GCCallback;
    friend class GCWeakReference;
    friend class ZeroCountTable;
    friend class GCPolicy;
    friend class GCEnterScope;
    friend struct GCTestAccess;

    struct BitsPool;

    // page plumbing
    void* allocBlock(size_t pages, int heapPartition, GCPageMap::PageType type, bool zero, bool mayFail);
    void freeBlock(void* block, size_t pages, int heapPartition);
    uint8_t* allocBits(uint32_t size, int sizeClass, int partition);
    void freeBits(uint8_t* bits, int sizeClass, int partition);
    void chargeFreeListAllowance(int64_t bytes);
    void creditFreeListAllowance(int64_t bytes) { freeListAllowance += bytes; }
    void clearFreedItem(void* item, uint8_t& state);
    template <class F> void forEachSmallAllocator(F f);
    void coalesceAll();

    // marking
    void drainMarkStack();
    void processEntry();
    void processNext();
    // An object taken from the mark stack; small ones with their state byte
    // and size (a null state: large).
    struct Queued {
        uintptr_t object;
        uint8_t* state;
        uint32_t size;
    };
    void scanQueued(const Queued& q);
    void scanOldestQueued();
    void settlePipeline();
    bool markWorkLeft() const { return !markStack.isEmpty() || scanCount || candidateCount; }
    void scanObject(void* object);
    void scanObject(void* object, uint8_t& state, uint32_t size);
    void scanRange(const uintptr_t* start, size_t bytes, bool interior);
    struct Candidate {
        uint8_t* state;
        uintptr_t item;
        const GCPageInfo* info;
    };
    inline void markConservativeWord(uintptr_t word, bool interior);
    inline void processCandidate(const Candidate& c);
    void flushCandidates();
    void markConservativeLarge(uintptr_t word, bool interior);
    void queueOrMark(void* object, uint8_t& state, uint32_t size, bool pointers, bool scanNow);
    void markRoots(bool drainAfterEach, bool finishOnly);
    void scanRootRange(GCRoot* root, const uintptr_t* start, size_t size);
    void rescanMarked();
    void markQueueAndStack(bool scanStack);
    void finalMark(bool scanStack);
    void moveBarrierStack(bool oneSegment);
    void cancelRootProtector(GCRoot* root);
    void clearRootProtectors();
    void pushOrOverflow(uintptr_t word);
    static void* scanStackCallback(void* stackPosition, void* arg, void* buffer);

    // sweeping
    void sweep();
    void finalizeObjects();
    void releaseEmptyBlocks(size_t& pages);
    void releaseDeadLarge(size_t& pages);
    void prepareToDestroy();

    // callbacks, roots
    template <class F> void forEachCallback(F f);
    void lockRoots() {
        while (rootsLock.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlockRoots() { rootsLock.store(false, std::memory_order_release); }

    // side stack
    struct SideStackSegment {
        char* start;
        char* limit;
        char* savedTop;
        SideStackSegment* older;
    };
    void pushSideStackSegment(size_t bytes);
    // Bytes of the first side-stack segment, and the least of any later one.
    static constexpr size_t kSideStackSegmentBytes = 1000;
    void fitCoreStackToThread();
    // The work of the outermost enter and leave: a requested collection or a reap, then,
    // once after a stack scan, the platform's cleaning of the dead stack below it.
    void runOutermostWork();
    // Lowers the nesting by one; the last level gives the core back its stack
    // base and releases the lock.
    void dropNestingLevel();

    double secondsSinceCreation() const;

    GCHeap* heap;
    void* contextVariables[kContextVariables] = {};
    corvex::MemoryObserver* memoryObserver = nullptr;
    GCAttachedCore* samplingCore = nullptr;
    // Whether a sampler or an observer hears of allocations: the one test of the small fast path.
    bool allocHooks = false;
    void refreshAllocHooks() { allocHooks = samplingCore != nullptr || memoryObserver != nullptr; }
    Telemetry* telemetry = nullptr;
    // modes
    bool greedy;
    bool disabled;
    bool incremental;
    bool drcEnabled;
    bool fixedSlices;
    // shared state
    bool destroying = false;
    bool marking = false;
    bool sweeping = false;
    // Set during an asked-for collection (collect), not one the allocation budget runs.
    bool givingBackEmptyBlocks = false;
    bool inCollectionWork = false;
    bool presweepRunning = false;
    bool overflow = false;
    int32_t markDrainDepth = 0;
    // Depth of immediate tracing of exactly traced objects that conservative
    // scans hit. Other hits are queued through the marking pipeline, whose
    // prefetched entries overlap their cache misses where recursion would wait
    // on one after another.
    int32_t conservativeBudget = 8;
    uint64_t dependent[2] = {0, 0};

    uint8_t sizeClassIndex[246];
    GCSmallAllocator smallAllocators[kFamilies][kSizeClasses][kPartitions];
    GCSmallAllocator (*familyTable[8])[kPartitions];
    GCSmallAllocator extra8;
    GCSmallAllocator extra16;
    GCLargeAllocator largeAllocators[kPartitions];
    GCPageMap pageMap;
    GCPageInfoTable pageInfo;   // what conservative marking reads of each page

    uint8_t sweepEpoch = 1;
    GCBlock* emptyBlocks = nullptr;
    GCLargeBlock* deadLarge = nullptr;
    int64_t freeListAllowance = 0x780000;
    int coalesceCursor = 0;

    // bits pools
    uint8_t* bitsFree[kSizeClasses][kPartitions];
    uint8_t* bitsCursor = nullptr;
    uint8_t* bitsEnd = nullptr;
    void* bitsPages = nullptr;   // chain of pages (first word links) for teardown

    GCWorkStack markStack;
    GCWorkStack barrierStack;
    // Marking pipeline (GCMark.cpp): words found by conservative scans, with
    // their items' state bytes requested, and queued objects on their way to
    // being scanned, with their memory requested. Both are empty between
    // drains and increments.
    static constexpr unsigned kCandidateRing = 16;
    static constexpr unsigned kScanRing = 16;
    Candidate candidates[kCandidateRing];
    unsigned candidateHead = 0;
    unsigned candidateCount = 0;
    Queued scanRing[kScanRing];
    unsigned scanHead = 0;
    unsigned scanCount = 0;

    std::atomic<bool> rootsLock{false};
    bool rootsHeldByMarker = false;   // markRoots holds the roots lock while it drains
    GCRoot* roots = nullptr;
    GCMemoryRoot* memoryRoots = nullptr;
    GCCallback* callbacks = nullptr;

    ScriptValueVisitedSet weakRefs;
    GCWeakReference* emptyWeakRefObject = nullptr;

    // entering
    std::atomic<bool> gcLock{false};
    std::atomic<std::thread::id> owner{};
    int32_t nesting = 0;
    GCEnterScope* enterScope = nullptr;
    uintptr_t lowestStack = 0;
    bool stackCleaned = false;
    GCAttachedCore* attachedCore = nullptr;
    // The core whose stack base the outermost enter saved (null: nothing saved),
    // so that a core attached or replaced meanwhile is never given a stale base.
    GCAttachedCore* stackBaseSavedFor = nullptr;
    uintptr_t savedStackBase = 0;

    SideStackSegment* sideStack = nullptr;
    char* sideStackTop = nullptr;

    uint64_t creationTicks = 0;
    uint64_t markFinishedTicks = 0;
    uint32_t sweepCount = 0;
    uint32_t sliceOverruns = 0;
    uint32_t sliceCpuOverruns = 0;
    uint64_t longestSliceCpuNanos = 0;
    uint32_t overflowRescans = 0;
    uint64_t lastCyclePeakPages = 0;
    uint32_t incrementsAtStart = 0;
};

// Enters a collector for the life of the object; with mode 1 only when no
// other thread holds it.
class GCEnterScope : public AbortUnwindObject {
public:
    explicit GCEnterScope(GC* gc, int mode = 0);
    ~GCEnterScope() override;
    void unwind() override;

private:
    friend class GC;
    GC* gc = nullptr;
    GC* previous = nullptr;
};

// ---- inline fast paths

// The common case: an item on the free list, budget left, nobody to tell. Everything
// else (a sample, the observer, collection work, a refill) goes through allocChecked,
// in the same order as ever.
inline void* GCSmallAllocator::alloc(uint32_t flags) {
    GC* const g = gc;
    void* const item = freeList;
    // In 64 bits: a counter spent down to its lower bound must not wrap here.
    const int64_t budget = int64_t(g->policy.counter) - int64_t(itemSize);
    if (__builtin_expect(!item || budget < 0 || g->allocHooks, 0)) return allocChecked(flags);
    g->policy.counter = int32_t(budget);
    allocatedBytes += itemSize;
    freeList = *static_cast<void**>(item);
    *static_cast<void**>(item) = nullptr;
    // This allocator's blocks all have its shift.
    gcBlockOf(item)->bits[(reinterpret_cast<uintptr_t>(item) & (kGCPageSize - 1)) >> shift] =
        uint8_t(flags & (kGCFinalizeBit | kGCExactBit));
    unusedAllowance++;
    return item;
}

inline void* GC::allocSmall(GCSmallAllocator* allocator, uint32_t flags) { return allocator->alloc(flags); }

inline void* GC::alloc(size_t size, uint32_t flags, int partition) {
    if (size - 1 < kGCMaxSmallSize) return allocSmall(smallAllocatorFor(size, flags, partition), flags);
    takePendingSample();
    if (size == 0) return alloc(1, flags, partition);
    return largeAllocators[partition].alloc(size, flags);
}

inline void GC::barrierOnContainer(const void* container) {
    uint8_t& s = gcStateOf(container);
    if (s & kGCStateMarked) {
        s ^= 3;
        barrierHit(container);
    }
}

inline void GC::writeBarrier(GC* gc, const void* container, void* slot, const void* value) {
    if (gc->marking) gc->barrierOnContainer(container);
    *static_cast<const void**>(slot) = value;
}

template <class F> void GC::forEachSmallAllocator(F f) {
    // The order of the sweep passes.
    static constexpr Family kOrder[kFamilies] = {kRefCounted, kPointer, kPointerFinalized, kPointerFree,
                                                 kPointerFreeFinalized};
    for (int sc = 0; sc < kSizeClasses; sc++)
        for (int p = 0; p < kPartitions; p++)
            for (Family fam : kOrder) f(smallAllocators[fam][sc][p]);
    f(extra8);
    f(extra16);
}

template <class F> void GC::forEachCallback(F f) {
    for (GCCallback* c = callbacks; c;) {
        GCCallback* next = c->next;   // a hook may unregister its own callback
        f(c);
        c = next;
    }
}

void privateWriteBarrierRC(GC* gc, const void* container, void* slot, const void* value);

}  // namespace corvex
