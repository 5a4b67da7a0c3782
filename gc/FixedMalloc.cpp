/*
 * Serves requests from a table of size classes, each a FixedAlloc with its own lock, and larger
 * ones as whole pages from the page heap. The two kinds are told apart by address alone: an item
 * follows its block's header and is never page-aligned, while a large block always is. Each
 * partition is one object in static storage, built by init() and found through sTable until
 * destroy().
 */
#include "gc/FixedMalloc.h"

#include "gc/DeferredFreeScope.h"
#include "gc/GCHeap.h"
#include "gc/MemoryObserver.h"

#include <cstring>
#include <new>

namespace corvex {

// Ascending multiples of 8; the larger ones are close to an even share of the 4032 bytes a page
// has for items, such as 2016 for two, 1344 for three and 800 for five. The list in SizeClassTable
// has to stay identical, as its indices select entries here.
const uint32_t FixedMalloc::kSizeClasses[kNumSizeClasses] = {
    8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120, 128, 136, 144, 152, 160, 168,
    176, 192, 208, 224, 232, 248, 264, 288, 304, 336, 360, 400, 448, 504, 576, 672, 800, 1008, 1344, 2016};

namespace {

struct SizeClassTable {
    uint8_t index[253];
    constexpr SizeClassTable() : index() {
        const uint32_t sizes[] = {8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112,
                                  120, 128, 136, 144, 152, 160, 168, 176, 192, 208, 224, 232, 248, 264,
                                  288, 304, 336, 360, 400, 448, 504, 576, 672, 800, 1008, 1344, 2016};
        int c = 0;
        // Entry i gives the smallest class that holds i * 8 bytes. c never needs to go back
        // because the sizes only rise: i = 23 asks for 184 bytes and gets the 192 class. The last
        // entry, 252, is exactly 2016, so the search stays inside the list.
        for (int i = 0; i < 253; ++i) {
            uint32_t bytes = i == 0 ? 8 : uint32_t(i) * 8;
            while (sizes[c] < bytes) ++c;
            index[i] = uint8_t(c);
        }
    }
};
constexpr SizeClassTable kTable;

// Heap partition of each FixedMalloc partition.
const int kHeapPartitionOf[FixedMalloc::kNumPartitions] = {1, 4, 3, 1, 9, 10, 11};

// Raw storage, so no constructor runs at program start; init() constructs in place and destroy()
// calls the destructor explicitly.
alignas(64) unsigned char gStorage[FixedMalloc::kNumPartitions][sizeof(FixedMalloc)];

}  // namespace

const uint8_t FixedMalloc::kSizeClassIndex[253] = {
#define R(i) kTable.index[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
    R8(0),   R8(8),   R8(16),  R8(24),  R8(32),  R8(40),  R8(48),  R8(56),  R8(64),  R8(72),  R8(80),
    R8(88),  R8(96),  R8(104), R8(112), R8(120), R8(128), R8(136), R8(144), R8(152), R8(160), R8(168),
    R8(176), R8(184), R8(192), R8(200), R8(208), R8(216), R8(224), R8(232), R8(240), R(248), R(249),
    R(250),  R(251),  R(252)
#undef R8
#undef R
};

FixedMalloc* FixedMalloc::sTable[kNumPartitions] = {};

FixedMalloc* FixedMalloc::init(int partition, GCHeap* heap) {
    FixedMalloc* fm = new (gStorage[partition]) FixedMalloc();
    fm->heap_ = heap;
    fm->partition_ = partition;
    fm->heapPartition_ = kHeapPartitionOf[partition];
    for (int i = 0; i < kNumSizeClasses; ++i)
        fm->classes_[i].alloc.init(kSizeClasses[i], heap, fm->heapPartition_, true, &fm->classes_[i].lock);
    // Published last, after every size class has been set up.
    sTable[partition] = fm;
    return fm;
}

void FixedMalloc::destroy(int partition) {
    FixedMalloc* fm = sTable[partition];
    if (!fm) return;
    for (SizeClass& c : fm->classes_) {
        // Takes no class lock and returns pages with items still in them, so nothing may be using
        // the partition any more.
        c.alloc.destroy();
        c.lock.reset();
    }
    fm->hintLock_.reset();
    fm->largeLock_.reset();
    sTable[partition] = nullptr;
    fm->~FixedMalloc();
}

void FixedMalloc::allocFailed() { GCHeap::abortInconsistentState("Failed to abort"); }

void* FixedMalloc::largeAlloc(size_t size, int flags) {
    // Leaves room for the rounding below and keeps sizes within 32 bits. This limit aborts even
    // with kCanFail.
    if (uint64_t(size) + GCHeap::kPageSize > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    // Rounds up to whole pages: 5000 bytes take 2 pages, and 8192 bytes are what the observer and
    // blockSize() see.
    uint64_t pages = (size + GCHeap::kPageSize - 1) / GCHeap::kPageSize;
    int heapFlags = GCHeap::kExpand | ((flags & kZero) ? GCHeap::kZero : 0) | ((flags & kCanFail) ? GCHeap::kCanFail : 0);
    void* p = heap_->allocBlock(heapPartition_, pages, heapFlags, 1);
    if (!p) return nullptr;
    corvex::MemoryObserver::recordAllocation(p, pages * GCHeap::kPageSize);
    largeLock_.lock();
    largePages_ += pages;
    largeLock_.unlock();
    return p;
}

void FixedMalloc::largeFree(void* p) {
    uint64_t pages = heap_->sizeOfBlock(heapPartition_, p);
    largeLock_.lock();
    largePages_ -= pages;
    largeLock_.unlock();
    // Reported while the block is still ours; once freed, another thread could get the same
    // address and record its allocation first.
    corvex::MemoryObserver::recordDeallocation(p, pages * GCHeap::kPageSize);
    heap_->freeBlock(heapPartition_, p, true);
}

size_t FixedMalloc::largeSize(const void* p) { return heap_->sizeOfBlock(heapPartition_, p) * GCHeap::kPageSize; }

size_t FixedMalloc::blockSize(const void* p) {
    if (!p) return 0;
    if ((reinterpret_cast<uintptr_t>(p) & 4095) == 0) return largeSize(p);
    // This is the size of the class, not the size asked for: an item from the 192 class answers
    // 192 even if 184 bytes were requested.
    return FixedBlock::of(p)->itemSize;
}

// Maps an address inside a block to the block's start and size, trying the last-allocated hint,
// then every small block, then the page heap. Each lock is released before the next is taken. The
// walk over the small blocks is linear, so a miss costs time in proportion to their number. start
// and size are left untouched when the answer is false.
bool FixedMalloc::findBeginning(const void* address, void*& start, size_t& size) {
    const char* a = static_cast<const char*>(address);
    {
        SpinLockHolder hold(hintLock_);
        const char* h = static_cast<const char*>(hintAddress_);
        if (h && a >= h && a < h + hintSize_) {
            start = hintAddress_;
            size = size_t(hintSize_);
            return true;
        }
    }
    for (SizeClass& c : classes_) {
        SpinLockHolder hold(c.lock);
        uint32_t itemSize = c.alloc.getItemSize();
        uint32_t perBlock = c.alloc.getItemsPerBlock();
        for (FixedBlock* b = c.alloc.getFirstBlock(); b; b = b->next) {
            char* first = b->items();
            if (a >= first && a < first + itemSize * perBlock) {
                // Steps to the item that contains the address: with 48-byte items from 0x5040,
                // 0x5075 lies in the one at 0x5070. The slot is reported whether or not it is
                // allocated at the moment.
                char* item = first;
                while (item + itemSize <= a) item += itemSize;
                start = item;
                size = itemSize;
                return true;
            }
        }
    }
    heap_->lockHeap();
    HeapBlock* hb = heap_->interiorAddrToBlock(heapPartition_, address);
    bool found = hb && !hb->inFreeList();
    if (found) {
        start = hb->baseAddr;
        size = size_t(hb->size * GCHeap::kPageSize);
    } else if (HeapRegion* r = heap_->addrToRegion(heapPartition_, address)) {
        // A block of a megabyte or more has a region of its own and no table entry; ours
        // are not aligned, so it starts at the region's base.
        if (r->blockId == GCHeap::kLargeRegion && a < r->commitTop) {
            start = r->baseAddr;
            size = size_t(r->commitTop - r->baseAddr);
            found = true;
        }
    }
    heap_->unlockHeap();
    return found;
}

// Counts whole class sizes and whole pages, not requested bytes. The locks are taken one after
// another, so with other threads allocating the sum is not a snapshot of one moment.
uint64_t FixedMalloc::getUsage() {
    uint64_t bytes = 0;
    for (SizeClass& c : classes_) {
        SpinLockHolder hold(c.lock);
        bytes += c.alloc.getAllocatedItems() * c.alloc.getItemSize();
    }
    SpinLockHolder hold(largeLock_);
    return bytes + largePages_ * GCHeap::kPageSize;
}

void FixedMalloc::setLastAllocated(void* address, size_t size) {
    SpinLockHolder hold(hintLock_);
    hintAddress_ = address;
    hintSize_ = size;
}

void FixedMalloc::clearLastAllocated(void* address) {
    SpinLockHolder hold(hintLock_);
    // A later allocation may have replaced the hint; it is dropped only if it still names this
    // address.
    if (hintAddress_ == address) {
        hintAddress_ = nullptr;
        hintSize_ = 0;
    }
}

void* FixedMalloc::allocArray(size_t count, size_t elementSize, int flags, bool noCountHeader, int partition) {
    if ((flags & kCanFail) && elementSize != 0) {
        // The smaller limit leaves room for the 8-byte count. Dividing avoids overflow: for
        // 16-byte elements the quotient is 0x0FFFFFFF, so a count of 0x10000000 answers null here,
        // whereas without kCanFail it aborts below.
        uint64_t limit = noCountHeader ? 0xFFFFFFFFull : 0xFFFFFFF7ull;
        if (uint64_t(count) > limit / elementSize) return nullptr;
    }
    if (uint64_t(count) > 0xFFFFFFFEull) GCHeap::abortObjectTooLarge();
    // Two 64-bit factors can overflow 64 bits, so the product is formed in 128 bits before it is
    // compared.
    unsigned __int128 product = (unsigned __int128)count * elementSize;
    if (uint64_t(elementSize) > 0xFFFFFFFFull || product > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    uint64_t bytes = uint64_t(product);
    if (noCountHeader) return allocInPartition(bytes, flags, partition);
    if (bytes + 8 > 0xFFFFFFFFull) GCHeap::abortObjectTooLarge();
    uint64_t* block = static_cast<uint64_t*>(allocInPartition(bytes + 8, flags, partition));
    if (!block) return nullptr;
    // The count sits just below the address returned: ten 12-byte elements take 128 bytes, with
    // the array at offset 8. Whoever frees such an array must step back those 8 bytes to reach the
    // block.
    block[0] = count;
    return block + 1;
}

}  // namespace corvex
