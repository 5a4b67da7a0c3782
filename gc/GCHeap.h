// The one process-wide page heap: every consumer of memory other than the C library draws
// whole 4 KB pages from it, in blocks of consecutive pages from twelve partitions.
#pragma once

#include "gc/CallbackList.h"
#include "gc/GCHeapSettings.h"
#include "gc/MemoryStatusCallback.h"
#include "gc/SpinLock.h"
#include "base/VMPlatform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvex {

class GC;
class GCHeap;
class FixedMalloc;
class EnterFrame;

// One table entry per page of a partition's regions, plus a sentinel after each run of
// regions. Only the first entry of a block carries baseAddr and size.
struct HeapBlock {
    char* baseAddr;
    uint64_t size;
    uint64_t sizePrevious;
    HeapBlock* prev;
    HeapBlock* next;
    bool committed;
    bool dirty;
    // Every byte reads zero: known for free blocks, and for an allocated block it says
    // whether the block was clear when handed out. Lets a free clear only what its owner
    // wrote. Unlike dirty, it is not set again by a free that cleared the block.
    bool cleared;

    bool inFreeList() const { return prev != nullptr; }
};

struct HeapRegion {
    HeapRegion* next;
    char* baseAddr;
    char* reserveTop;
    char* commitTop;
    uint64_t blockId;  // table index of baseAddr's entry; kLargeRegion for a dedicated region
};

struct HeapPartition {
    static const int kFreeLists = 30;

    GCHeap* heap;
    int32_t index;
    HeapRegion* freeRegionRecords;
    char* nextRegionSlot;
    HeapRegion* regions;
    HeapBlock* blocks;
    uint64_t blocksLen;
    uint64_t decommittedPages;
    uint64_t regionRecordPages;
    HeapBlock freeLists[kFreeLists];
    uint64_t largeRegionPages;
    uint64_t allocatedPages;
    bool useVirtualMemory;
    // Bit i set when list i may hold blocks: set on insertion, cleared by searches that
    // find the list empty. Lets the search skip empty lists.
    uint32_t maybeNonEmpty;
};

class GCHeap {
public:
    static const size_t kPageSize = 4096;
    static const int kNumPartitions = 12;
    static const int kNumFixedMallocs = 7;
    static const uint64_t kLargeRegion = 0xFFFFFFFF;
    static const uint64_t kLargeBlockPages = 256;
    static const uint64_t kRegionReservePages = 4096;  // 16 MB

    // Roles of the heap partitions.
    enum {
        kPartitionGC0 = 0,
        kPartitionFixed0 = 1,
        kPartitionGC1 = 2,
        kPartitionGC2 = 3,
        kPartitionFixedData = 4,
        kPartitionMarkStack = 5,
        kPartitionPageMap = 6,
        kPartitionCode = 7,
        kPartitionGC3 = 8,
    };

    // allocBlock flags.
    enum {
        kExpand = 1,
        kZero = 2,
        kProfile = 4,  // accepted, no effect
        kCanFail = 8,
        kNoOOMCallbacks = 16,
    };

    // Growth error codes.
    enum {
        kGrowOK = 0,
        kGrowNoAddressSpace = 1,
        kGrowSystemAllocFailed = 2,
        kGrowCommitInRegionFailed = 3,
        kGrowCommitTailFailed = 4,
        kGrowCommitContiguousFailed = 5,
        kGrowCommitNewRegionFailed = 6,
        kGrowHardLimit = 7,
    };

    // Instance. The caller of createInstance holds the enter lock (it does nothing when a
    // heap already exists); destroyInstance takes the lock itself.
    static void createInstance(const GCHeapSettings& settings);
    static uint64_t destroyInstance();  // bytes still allocated in FixedMalloc (leaked)
    static GCHeap* instance() { return sInstance; }
    // The heap destroyed itself after an out-of-memory abort and none was made since: work
    // that would enter it must not run.
    static bool lostToAbort() { return sLostToAbort; }
    // Holders of heap memory outside any collector (process-wide services) give it back
    // before the heap goes: destroyInstance calls each hook once, newest first, and forgets
    // it. At most kMaxDestroyHooks at a time; false when there is no room.
    static constexpr int kMaxDestroyHooks = 8;
    static bool addDestroyHook(void (*hook)(void* data), void* data);
    static void removeDestroyHook(void (*hook)(void* data), void* data);

    // The enter spin lock: entry registration, heap creation and destruction.
    static void enterLockInit();
    static void enterLockReset();
    static void enterLockAcquire();
    static void enterLockRelease();

    // Pages.
    void* allocBlock(int partition, uint64_t pages, int flags = kExpand, uint64_t alignment = 1);
    void freeBlock(int partition, void* p, bool allowCallbacks = true);
    // freeBlock for a block whose owner wrote only its first writtenBytes bytes since it was
    // handed out: when the block was clear then, only those bytes need clearing.
    void freePartlyWrittenBlock(int partition, void* p, size_t writtenBytes, bool allowCallbacks = true);
    HeapBlock* addrToBlock(int partition, const void* address) const;
    // Whether `pages` more would still fit under the hard limit.
    bool hasRoomFor(uint64_t pages) const { return !overHardLimitFor(pages); }
    HeapRegion* addrToRegion(int partition, const void* address) const;
    HeapBlock* interiorAddrToBlock(int partition, const void* address) const;
    uint64_t sizeOfBlock(int partition, const void* address);

    // Growth, decommit and diagnosis.
    bool expand(int partition, uint64_t pages, int* error = nullptr);
    void decommit();
    // Pages a decommit pass aims to give back from a heap of size pages with inUse handed
    // out; -1 when the pass has nothing to do at all.
    static int64_t decommitTarget(uint64_t size, uint64_t inUse, const GCHeapSettings& settings);
    // Writes a picture of every partition's regions to the heap's log; answers the bytes
    // reserved.
    uint64_t dumpHeap();

    // Code memory: writable pages from partition 7, switched between writable and
    // executable. Every failed check ends the process.
    void* allocCodeMemory(size_t bytes);
    void setCodeProtection(void* address, size_t bytes, bool executable);
    void freeCodeMemory(void* address, size_t bytes);
    [[noreturn]] static void crashOnProtectionFault(const char* reason);

    // Limits and status.
    GCHeapSettings& settings() { return settings_; }
    int32_t getStatus() const { return status_; }
    void addStatusCallback(MemoryStatusCallback* callback);
    // Returns only when no call of the callback runs on another thread, so that the caller
    // may free it afterwards. A call running on this thread (the callback removing itself
    // or another one) is not waited for.
    void removeStatusCallback(MemoryStatusCallback* callback);
    void addGC(GC* gc);
    void removeGC(GC* gc);
    void addExternalMemory(uint64_t bytes);
    void removeExternalMemory(uint64_t bytes);
    void addExternalPages(uint64_t pages, bool isCode);
    void signalStartCollection(GC* gc);
    void signalEndCollection(GC* gc);
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void* systemAlloc(size_t bytes, bool mayFail);
    static void systemFree(void* p);

    // Counters (pages unless said).
    uint64_t getTotalHeapSize() const { return blockEntriesTotal_ + largeRegionPagesTotal_ - decommittedTotal_; }
    uint64_t getTotalSizeWithExternal() const { return getTotalHeapSize() + externalBytes_ / kPageSize; }
    uint64_t getInUsePages() const { return inUseTotal_; }
    uint64_t getFreePages() const { return getTotalHeapSize() - inUseTotal_; }
    uint64_t getDecommittedPages() const { return decommittedTotal_; }
    uint64_t getLargeRegionPages() const { return largeRegionPagesTotal_; }
    uint64_t getBlockEntriesTotal() const { return blockEntriesTotal_; }
    uint64_t getExternalBytes() const { return externalBytes_; }
    uint64_t getMaxHeapBytes() const { return maxHeapBytes_; }
    uint64_t getCodePages() const { return codePages_; }
    uint32_t getCollectorCount() const { return gcs_.count(); }
    const HeapPartition& partition(int index) const { return partitions_[index]; }
    FixedMalloc* fixedMalloc(int index) { return fixedMallocs_[index]; }

    // Entry frames and the out-of-memory abort.
    bool mustNotEnter();
    static bool mustNotEnterInstance();
    void leaveFrame();
    EnterFrame* getEnterFrame() const { return static_cast<EnterFrame*>(corvex::platformTlsGet(enterFrameKey_)); }
    void setEnterFrame(EnterFrame* frame) { corvex::platformTlsSet(enterFrameKey_, frame); }
    void addOwner() { ++ownerCount_; }
    void removeOwner() { --ownerCount_; }
    uint32_t getEnterCount() const { return uint32_t(enterCount_); }
    void incEnterCount() { ++enterCount_; }
    [[noreturn]] void abortOutOfMemory();
    [[noreturn]] static void abortObjectTooLarge();
    [[noreturn]] static void abortInconsistentState(const char* reason);

    // Free-list index of a block of n pages.
    static int freeListIndex(uint64_t n) {
        if (n <= 16) return int(n) - 1;
        if (n >= 128) return 29;
        return int(n / 8) + 13;
    }

    // The heap spin lock, with its holder remembered so that an abort releases it only
    // when the aborting thread holds it.
    void lockHeap();
    void unlockHeap();
    bool heapLockHeldByMe() const;

private:
    friend class GCHeapTestAccess;

    GCHeap() = default;
    void init(const GCHeapSettings& settings);
    uint64_t destroyAndCountLeaks();
    void* tryAllocBlock(HeapPartition& p, uint64_t n, int flags, uint64_t alignment, bool& zeroWanted);

    // Allocation internals (heap lock held).
    HeapBlock* allocFromFreeLists(HeapPartition& p, uint64_t n, uint64_t alignment, bool& zeroWanted);
    HeapBlock* splitChosen(HeapPartition& p, HeapBlock* b, uint64_t n, uint64_t skip, bool& zeroWanted);
    HeapBlock* split(HeapBlock* b, uint64_t firstPages);
    void addToFreeList(HeapPartition& p, HeapBlock* b, bool dirty);
    void insertFree(HeapPartition& p, HeapBlock* b);
    static void removeFromList(HeapBlock* b);
    static void linkBefore(HeapBlock* b, HeapBlock* before);
    // Merges b with free neighbours in the same committed state; answers the merged block.
    HeapBlock* mergeFreeNeighbours(HeapBlock* b, bool& dirty);
    void* allocLargeRegion(HeapPartition& p, uint64_t n, uint64_t alignment);
    bool ensureRegionSlot(HeapPartition& p);
    bool takeRecordPage(HeapPartition& p);  // one page of the free lists, no growth
    HeapRegion* newRegionRecord(HeapPartition& p);
    HeapBlock* commitSpan(HeapPartition& p, HeapBlock* b, uint64_t n, uint64_t alignment);
    bool overLimitsFor(uint64_t n) const;
    bool overHardLimitFor(uint64_t n) const;
    HeapRegion* newestTableRegion(const HeapPartition& p) const;
    uint64_t blockIndex(const HeapPartition& p, const HeapBlock* b) const { return uint64_t(b - p.blocks); }
    void rebaseFreeLists(HeapPartition& p, HeapBlock* lo, HeapBlock* hi, ptrdiff_t delta);
    bool removeBlock(HeapPartition& p, HeapBlock* b, bool release);
    void dropBlock(HeapPartition& p, HeapBlock* b);
    void removeRegion(HeapPartition& p, HeapRegion* r, bool release);
    void releaseRegionMemory(HeapPartition& p, HeapRegion* r);
    void checkForLeaks(HeapPartition& p);
    void raiseMaxHeap();
    uint64_t dumpHeapLocked();
    uint64_t dumpPartition(int partition);  // heap lock held

    // Limits and status (heap lock held; released around every callback).
    void checkLimits();
    void sendFreeMemoryRequest(uint64_t pages);
    void statusNotify(int32_t newStatus);
    void returnToNormalCheck();
    // One call of a status callback, with the lock released around it and the call listed
    // as running while it does.
    struct StatusCall;
    void callStatusCallback(MemoryStatusCallback* callback, int32_t oldStatus, int32_t newStatus);
    void unlistStatusCall(StatusCall* call);
    bool statusCallRunningElsewhere(MemoryStatusCallback* callback) const;
    bool overSoftLimit() const;
    bool overHardLimit() const;

    static GCHeap* sInstance;
    static bool sLostToAbort;

    HeapPartition partitions_[kNumPartitions];
    uint64_t blockEntriesTotal_ = 0;
    uint64_t decommittedTotal_ = 0;
    uint64_t largeRegionPagesTotal_ = 0;
    uint64_t inUseTotal_ = 0;
    FixedMalloc* fixedMallocs_[kNumFixedMallocs] = {};
    uint64_t externalBytes_ = 0;
    uint64_t codePages_ = 0;
    SpinLock lock_;
    GCHeapSettings settings_;
    CallbackList gcs_;
    CallbackList callbacks_;
    StatusCall* statusCalls_ = nullptr;          // heap lock held
    std::atomic<uint32_t> statusCallsEnded_{0};  // bumped, and waiters woken, as each call ends
    corvex::TlsKey enterFrameKey_{};
    int32_t status_ = kMemoryNormal;
    std::atomic<int32_t> enterCount_{0};
    std::atomic<uint64_t> lockOwner_{0};
    int32_t ownerCount_ = 0;
    bool callbacksAllowed_ = true;
    bool inStatusNotify_ = false;
    uint64_t maxHeapBytes_ = 0;
    bool abortNotified_ = false;
    int32_t decommitStart_ = 0;
};

}  // namespace corvex
