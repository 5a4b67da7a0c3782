// The allocator for everything that is not collected. Seven partitions; each serves
// requests up to 2016 bytes from 41 size classes and larger ones as whole pages. Freed
// memory is cleared; a free inside a deferred-free scope is queued instead.
#pragma once

#include "gc/BiasedLock.h"
#include "gc/DeferredFreeScope.h"
#include "gc/FixedAlloc.h"
#include "gc/SpinLock.h"
#include "gc/MemoryObserver.h"

#include <cstddef>
#include <cstdint>

namespace corvex {

class GCHeap;
struct DeferredFreeList;

class FixedMalloc {
public:
    enum { kZero = 1, kCanFail = 2 };
    static const int kNumSizeClasses = 41;
    static const size_t kLargestSmallSize = 2016;
    static const int kNumPartitions = 7;

    // Partitions: 0 general objects, 1 string and array data, 2 plain-data list storage,
    // 3 root objects, 4 a compiler container, 5 byte-array storage, 6 domain guard records.
    enum { kDefault = 0, kData = 1, kLists = 2, kRoots = 3, kCompiler = 4, kByteArrays = 5, kDomainGuards = 6 };

    static FixedMalloc* init(int partition, GCHeap* heap);
    static void destroy(int partition);
    static FixedMalloc* getFixedMalloc(int partition) { return sTable[partition]; }

    void* alloc(size_t size, int flags = 0);
    void free(void* p);
    void* largeAlloc(size_t size, int flags);
    void largeFree(void* p);
    size_t largeSize(const void* p);
    bool findBeginning(const void* address, void*& start, size_t& size);
    uint64_t getUsage();
    void setLastAllocated(void* address, size_t size);
    void clearLastAllocated(void* address);
    int heapPartition() const { return heapPartition_; }

    // Releases at once, without the deferral test (the deferred free's own release path).
    void freeNow(void* p);
    // Size of the block at p: the item size of a small item, whole pages of a large one.
    size_t blockSize(const void* p);

    static void* allocArray(size_t count, size_t elementSize, int flags, bool noCountHeader, int partition);

    static void* allocDefault(size_t size) { return sTable[kDefault]->alloc(size, 0); }
    static void* allocDefaultPlain(size_t size) { return sTable[kDefault]->alloc(size, 0); }
    static void* allocDefaultFlags(size_t size, int flags) { return sTable[kDefault]->alloc(size, flags); }
    static void freeDefaultPlain(void* p) { freeInPartition(p, kDefault); }
    static void* allocData(size_t size, int flags) { return sTable[kData]->alloc(size, flags); }
    static void* allocDataMayFail(size_t size, bool mayFail) { return sTable[kData]->alloc(size, mayFail ? kCanFail : 0); }
    static void freeData(void* p) { freeInPartition(p, kData); }
    static void freeDataAlt(void* p) { freeInPartition(p, kData); }
    static void* allocInPartition(size_t size, int flags, int partition) { return sTable[partition]->alloc(size, flags); }
    static void freeInPartition(void* p, int partition) {
        // Nothing to do once the heap is being torn down.
        if (FixedMalloc* fm = sTable[partition]) fm->free(p);
    }

    // Deferred free (queued frees inside a deferred-free scope).
    static void deferFree(DeferredFreeList* list, void* p, int partition);
    static void flushDeferred(DeferredFreeList* list);

    static int sizeClassIndex(size_t size) { return kSizeClassIndex[(size + 7) / 8]; }
    static uint32_t sizeClassSize(int index) { return kSizeClasses[index]; }

private:
    struct alignas(64) SizeClass {
        BiasedLock lock;
        FixedAlloc alloc;
    };

    FixedMalloc() = default;
    void smallFree(void* p);
    [[noreturn]] static void allocFailed();
    static bool observed() { return corvex::MemoryObserver::anyAttached(); }

    static const uint32_t kSizeClasses[kNumSizeClasses];
    static const uint8_t kSizeClassIndex[253];
    static FixedMalloc* sTable[kNumPartitions];

    GCHeap* heap_ = nullptr;
    int32_t heapPartition_ = 0;
    int32_t partition_ = 0;
    SizeClass classes_[kNumSizeClasses];
    SpinLock hintLock_;
    void* hintAddress_ = nullptr;
    uint64_t hintSize_ = 0;
    SpinLock largeLock_;
    uint64_t largePages_ = 0;
};

// The small-item paths, inline so that a call site does the lookup, the lock and the pop
// itself; the observer and deferred-free tests are one load each.
inline void* FixedMalloc::alloc(size_t size, int flags) {
    if (__builtin_expect(size > kLargestSmallSize, 0)) return largeAlloc(size, flags);
    SizeClass& c = classes_[kSizeClassIndex[(size + 7) / 8]];
    c.lock.lock();
    void* item = c.alloc.alloc(flags);
    c.lock.unlock();
    if (__builtin_expect(!item, 0)) {
        if (flags & kCanFail) return nullptr;
        allocFailed();
    }
    if (__builtin_expect(observed(), 0)) corvex::MemoryObserver::recordAllocation(item, c.alloc.getItemSize());
    return item;
}

inline void FixedMalloc::free(void* p) {
    if (!p) return;
    if (DeferredFreeList* list = DeferredFreeScope::currentList()) {
        deferFree(list, p, partition_);
        return;
    }
    freeNow(p);
}

inline void FixedMalloc::freeNow(void* p) {
    if (__builtin_expect((reinterpret_cast<uintptr_t>(p) & 4095) == 0, 0))
        largeFree(p);
    else
        smallFree(p);
}

inline void FixedMalloc::smallFree(void* p) {
    FixedBlock* b = FixedBlock::of(p);
    FixedAlloc* a = b->alloc;
    if (__builtin_expect(observed(), 0)) corvex::MemoryObserver::recordDeallocation(p, b->itemSize);
    BiasedLock* lock = a->ownerLock_;
    lock->lock();
    a->freeItemLocked(b, p);
    lock->unlock();
}

}  // namespace corvex
