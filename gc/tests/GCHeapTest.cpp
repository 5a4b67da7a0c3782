#include "gc/GCHeap.h"
#include "gc/FixedMalloc.h"
#include "gc/OSPages.h"
#include "gc/tests/GCHeapTestAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace corvex;

namespace {

GCHeapSettings smallSettings(uint64_t initial = 32) {
    GCHeapSettings s;
    s.initialSize = initial;
    s.heapLimit = ~uint64_t(0);
    s.heapSoftLimit = 0;
    return s;
}

class HeapTest : public ::testing::Test {
protected:
    void create(const GCHeapSettings& s) {
        GCHeap::createInstance(s);
        heap = GCHeap::instance();
    }
    void SetUp() override { create(smallSettings()); }
    void TearDown() override {
        if (GCHeap::instance()) GCHeap::destroyInstance();
    }
    // Sum over the partitions of their table blocks' sizes, and of free pages on the lists.
    uint64_t freePagesOnLists(int pi) {
        const HeapPartition& p = heap->partition(pi);
        uint64_t n = 0;
        for (const HeapBlock& head : p.freeLists)
            for (HeapBlock* b = head.next; b != &head; b = b->next) n += b->size;
        return n;
    }
    uint64_t committedFreePages(int pi) {
        const HeapPartition& p = heap->partition(pi);
        uint64_t n = 0;
        for (const HeapBlock& head : p.freeLists)
            for (HeapBlock* b = head.next; b != &head; b = b->next)
                if (b->committed) n += b->size;
        return n;
    }
    // Every page of every table is exactly one of: handed out, or free on a list (committed
    // or decommitted); and the heap-wide counters agree with the partitions.
    void expectBalanced() {
        uint64_t allocated = 0, decommitted = 0, entries = 0, large = 0;
        for (int i = 0; i < GCHeap::kNumPartitions; ++i) {
            const HeapPartition& p = heap->partition(i);
            uint64_t tablePages = 0;
            for (uint64_t e = 0; e < p.blocksLen;) {
                if (p.blocks[e].size) {
                    tablePages += p.blocks[e].size;
                    e += p.blocks[e].size;
                } else {
                    ++e;
                }
            }
            uint64_t onLists = freePagesOnLists(i);
            uint64_t uncommitted = onLists - committedFreePages(i);
            EXPECT_EQ(tablePages, p.allocatedPages - p.largeRegionPages + onLists) << "partition " << i;
            EXPECT_EQ(p.decommittedPages, uncommitted) << "partition " << i;
            allocated += p.allocatedPages;
            decommitted += uncommitted;
            entries += p.blocksLen;
            large += p.largeRegionPages;
        }
        EXPECT_EQ(heap->getInUsePages(), allocated);
        EXPECT_EQ(heap->getDecommittedPages(), decommitted);
        EXPECT_EQ(heap->getBlockEntriesTotal(), entries);
        EXPECT_EQ(heap->getLargeRegionPages(), large);
    }

    GCHeap* heap = nullptr;
};

TEST_F(HeapTest, FreeListIndexBins) {
    struct {
        uint64_t pages;
        int list;
    } cases[] = {{1, 0}, {15, 14}, {16, 15}, {17, 15}, {23, 15}, {24, 16}, {127, 28}, {128, 29}, {5000, 29}};
    for (auto& c : cases) EXPECT_EQ(GCHeap::freeListIndex(c.pages), c.list) << c.pages;
}

TEST_F(HeapTest, FirstGrowthPutsTableAndRecordPageAtStart) {
    // 32 pages: one page of table (33 entries), one page of region records, 30 free.
    const HeapPartition& p = heap->partition(0);
    ASSERT_NE(p.regions, nullptr);
    EXPECT_EQ(p.regions->next, nullptr);
    EXPECT_EQ(uint64_t(p.regions->reserveTop - p.regions->baseAddr), 4096u * 4096u);  // 16 MB reserved
    EXPECT_EQ(uint64_t(p.regions->commitTop - p.regions->baseAddr), 32u * 4096u);
    EXPECT_EQ(p.blocksLen, 33u);
    EXPECT_EQ(reinterpret_cast<char*>(p.blocks), p.regions->baseAddr);
    EXPECT_EQ(p.allocatedPages, 2u);
    EXPECT_EQ(p.regionRecordPages, 1u);
    EXPECT_EQ(freePagesOnLists(0), 30u);
    // Partition 7 has no virtual memory: exactly the pages, all committed.
    const HeapPartition& code = heap->partition(7);
    EXPECT_FALSE(code.useVirtualMemory);
    EXPECT_EQ(code.regions->reserveTop, code.regions->commitTop);
    EXPECT_EQ(heap->getTotalHeapSize(), 12u * 33u);
}

TEST_F(HeapTest, AllocFreeAccountingAndCoalescing) {
    uint64_t before = heap->getInUsePages();
    char* a = static_cast<char*>(heap->allocBlock(0, 3));
    char* b = static_cast<char*>(heap->allocBlock(0, 5));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(b, a + 3 * 4096);  // first fit from the same free block
    std::memset(a, 0x5A, 8 * 4096);
    EXPECT_EQ(heap->getInUsePages(), before + 8);
    EXPECT_EQ(heap->sizeOfBlock(0, a), 3u);
    EXPECT_EQ(heap->sizeOfBlock(0, b), 5u);
    EXPECT_EQ(heap->sizeOfBlock(0, a + 4096), 0u);
    EXPECT_EQ(heap->interiorAddrToBlock(0, b + 4 * 4096 + 17)->baseAddr, b);
    heap->freeBlock(0, a);
    EXPECT_EQ(freePagesOnLists(0), 30u - 5u);
    heap->freeBlock(0, b);
    EXPECT_EQ(heap->getInUsePages(), before);
    // The three neighbours merged back into one 30-page block.
    HeapBlock* whole = heap->addrToBlock(0, a);
    EXPECT_EQ(whole->size, 30u);
    EXPECT_TRUE(whole->inFreeList());
    EXPECT_TRUE(whole->dirty);
    // Freed pages read as zero again.
    for (size_t i = 0; i < 8 * 4096; i += 512) EXPECT_EQ(a[i], 0);
    expectBalanced();
}

TEST_F(HeapTest, ZeroFlagClearsDirtyPages) {
    char* a = static_cast<char*>(heap->allocBlock(1, 2));
    std::memset(a, 1, 2 * 4096);
    heap->freeBlock(1, a);
    char* b = static_cast<char*>(heap->allocBlock(1, 2, GCHeap::kExpand | GCHeap::kZero));
    for (size_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(b[i], 0);
    heap->freeBlock(1, b);
}

TEST_F(HeapTest, PartlyWrittenFreeLeavesTheWholeBlockClear) {
    char* a = static_cast<char*>(heap->allocBlock(1, 2));
    HeapBlock* entry = heap->addrToBlock(1, a);
    ASSERT_TRUE(entry->cleared);  // fresh pages from the system
    std::memset(a, 0x5A, 100);
    heap->freePartlyWrittenBlock(1, a, 100);
    for (size_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(a[i], 0) << i;
    EXPECT_TRUE(heap->addrToBlock(1, a)->cleared);

    // A block handed out with stale bytes is cleared whole, whatever its owner wrote.
    char* b = static_cast<char*>(heap->allocBlock(1, 2));
    ASSERT_EQ(b, a);
    heap->addrToBlock(1, b)->cleared = false;
    std::memset(b, 0x5A, 2 * 4096);
    heap->freePartlyWrittenBlock(1, b, 100);
    for (size_t i = 0; i < 2 * 4096; ++i) ASSERT_EQ(b[i], 0) << i;
    expectBalanced();
}

TEST_F(HeapTest, StaleBytesSpreadToMergedAndSplitBlocks) {
    char* a = static_cast<char*>(heap->allocBlock(1, 1));
    char* b = static_cast<char*>(heap->allocBlock(1, 1));
    ASSERT_EQ(b, a + 4096);
    // a goes back as a block that still holds stale bytes (as an old table does).
    heap->freeBlock(1, a);
    heap->addrToBlock(1, a)->cleared = false;
    heap->freeBlock(1, b);  // merges with a and the free rest after it
    HeapBlock* merged = heap->addrToBlock(1, a);
    EXPECT_GT(merged->size, 2u);
    EXPECT_FALSE(merged->cleared);
    // Both halves of a split keep the merged block's state.
    char* c = static_cast<char*>(heap->allocBlock(1, 1));
    ASSERT_EQ(c, a);
    EXPECT_FALSE(heap->addrToBlock(1, c)->cleared);
    EXPECT_FALSE(heap->addrToBlock(1, c + 4096)->cleared);
    heap->freeBlock(1, c);
    expectBalanced();
}

TEST_F(HeapTest, AlignedRequestLeavesSkipInFront) {
    // Find a free block whose base is one page past a 4-page boundary.
    char* first = static_cast<char*>(heap->allocBlock(0, 1));
    uintptr_t mis = (reinterpret_cast<uintptr_t>(first) / 4096) % 4;
    // Allocate singles until the next free page is 1 page past an aligned address.
    std::vector<char*> held{first};
    while (((reinterpret_cast<uintptr_t>(held.back()) / 4096 + 1) % 4) != 1) held.push_back(static_cast<char*>(heap->allocBlock(0, 1)));
    (void)mis;
    char* gapStart = held.back() + 4096;
    char* p = static_cast<char*>(heap->allocBlock(0, 4, GCHeap::kExpand, 4));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (4 * 4096), 0u);
    EXPECT_EQ(p, gapStart + 3 * 4096);
    HeapBlock* skip = heap->addrToBlock(0, gapStart);
    EXPECT_EQ(skip->size, 3u);
    EXPECT_TRUE(skip->inFreeList());
    heap->freeBlock(0, p);
    for (char* h : held) heap->freeBlock(0, h);
    expectBalanced();
}

TEST_F(HeapTest, GrowthInsideReservationMergesWithLastFreeBlock) {
    const HeapPartition& p = heap->partition(0);
    HeapRegion* region = p.regions;
    char* base = region->baseAddr;
    char* small = static_cast<char*>(heap->allocBlock(0, 10));
    EXPECT_EQ(small, base + 2 * 4096);
    // 25 pages do not fit in the 20 free ones: 32 more pages are committed inside the
    // reservation, the sentinel goes, and the new pages join the free block before them.
    char* big = static_cast<char*>(heap->allocBlock(0, 25));
    EXPECT_EQ(big, base + 12 * 4096);
    EXPECT_EQ(p.regions, region);
    EXPECT_EQ(region->next, nullptr);
    EXPECT_EQ(region->commitTop, base + 64 * 4096);
    EXPECT_EQ(p.blocksLen, 65u);
    EXPECT_EQ(reinterpret_cast<char*>(p.blocks), base);
    heap->freeBlock(0, big);
    heap->freeBlock(0, small);
    expectBalanced();
}

TEST_F(HeapTest, GrowthMovesAFullTableIntoTheNewPages) {
    const HeapPartition& p = heap->partition(0);
    char* base = p.regions->baseAddr;
    char* keep = static_cast<char*>(heap->allocBlock(0, 5));
    // 40 pages need 64 new entries: the one-page table moves to the start of the new pages
    // and its old page is freed; the free lists still point at the right entries.
    char* big = static_cast<char*>(heap->allocBlock(0, 40));
    EXPECT_EQ(reinterpret_cast<char*>(p.blocks), base + 32 * 4096);
    EXPECT_EQ(big, base + 34 * 4096);
    EXPECT_EQ(heap->addrToBlock(0, base)->size, 1u);
    EXPECT_TRUE(heap->addrToBlock(0, base)->inFreeList());
    expectBalanced();
    char* again = static_cast<char*>(heap->allocBlock(0, 25));  // from the 25 pages after keep
    EXPECT_EQ(again, base + 7 * 4096);
    heap->freeBlock(0, again);
    heap->freeBlock(0, big);
    heap->freeBlock(0, keep);
    expectBalanced();
}

TEST_F(HeapTest, LargeBlockGetsRegionOfItsOwn) {
    uint64_t entries = heap->getBlockEntriesTotal();
    char* big = static_cast<char*>(heap->allocBlock(0, 300, GCHeap::kExpand | GCHeap::kZero));
    ASSERT_NE(big, nullptr);
    big[0] = 1;
    big[300 * 4096 - 1] = 2;
    EXPECT_EQ(heap->getLargeRegionPages(), 300u);
    EXPECT_EQ(heap->sizeOfBlock(0, big), 300u);
    EXPECT_EQ(heap->addrToBlock(0, big), nullptr);
    EXPECT_NE(heap->addrToRegion(0, big), nullptr);
    heap->freeBlock(0, big);
    EXPECT_EQ(heap->getLargeRegionPages(), 0u);
    EXPECT_EQ(heap->addrToRegion(0, big), nullptr);
    EXPECT_EQ(heap->getBlockEntriesTotal(), entries);
    // An aligned large block.
    char* aligned = static_cast<char*>(heap->allocBlock(2, 256, GCHeap::kExpand, 16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % (16 * 4096), 0u);
    heap->freeBlock(2, aligned);
    expectBalanced();
}

TEST_F(HeapTest, DecommitGivesBackAndRecommitsZeroPages) {
    TearDown();
    GCHeapSettings s = smallSettings(32);
    create(s);
    // Grow partition 0 a lot, then free: more than a quarter of the heap is free.
    char* p = static_cast<char*>(heap->allocBlock(0, 200));
    std::memset(p, 0x77, 200 * 4096);
    heap->freeBlock(0, p);
    uint64_t size = heap->getTotalHeapSize();
    uint64_t free = size - heap->getInUsePages();
    int64_t target = int64_t((free * 100 - size * 25) / 100);
    heap->decommit();
    EXPECT_GE(int64_t(heap->getDecommittedPages()), target);
    EXPECT_EQ(heap->getTotalHeapSize(), size - heap->getDecommittedPages());
    expectBalanced();
    // A request for more than the committed free pages commits a decommitted span again,
    // and the pages read as zero.
    char* again = static_cast<char*>(heap->allocBlock(0, 150));
    ASSERT_NE(again, nullptr);
    for (size_t i = 0; i < 150 * 4096; i += 4096) ASSERT_EQ(again[i], 0) << i;
    heap->freeBlock(0, again);
    expectBalanced();
}

TEST_F(HeapTest, DecommitTargetsFollowTheRules) {
    // Heap sizes in the decommit rule: nothing given back with 20 % free.
    TearDown();
    create(smallSettings(512));
    uint64_t size = heap->getTotalHeapSize();
    // Use up pages until only about 20 % are free.
    std::vector<std::pair<int, void*>> held;
    for (int pi = 0; pi < GCHeap::kNumPartitions; ++pi) {
        uint64_t freeP = 0;
        const HeapPartition& p = heap->partition(pi);
        for (const HeapBlock& head : p.freeLists)
            for (HeapBlock* b = head.next; b != &head; b = b->next) freeP += b->size;
        uint64_t take = freeP - freeP / 5;
        held.push_back({pi, heap->allocBlock(pi, take)});
    }
    uint64_t free = heap->getTotalHeapSize() - heap->getInUsePages();
    EXPECT_LE(free * 100, heap->getTotalHeapSize() * 25);
    heap->decommit();
    EXPECT_EQ(heap->getDecommittedPages(), 0u);
    for (auto& h : held) heap->freeBlock(h.first, h.second);
    // Now almost everything is free, but the heap never goes below its initial size.
    heap->decommit();
    EXPECT_GE(heap->getTotalHeapSize(), 512u);
    EXPECT_LE(heap->getTotalHeapSize(), size);
    expectBalanced();
}

// Random requests of every kind against three partitions, with decommit passes between:
// blocks never overlap, keep their contents, and the books balance throughout.
TEST_F(HeapTest, RandomRequestsKeepBlocksApartAndBooksBalanced) {
    struct Held {
        int partition;
        uint64_t* p;
        uint64_t pages;
    };
    std::mt19937 rng(7);
    std::vector<Held> held;
    const int partitions[] = {0, 3, 7};
    for (int op = 0; op < 1500; ++op) {
        if (held.size() < 60 && (rng() % 2 || held.empty())) {
            int pi = partitions[rng() % 3];
            uint64_t pages = rng() % 20 == 0 ? 200 + rng() % 100 : 1 + rng() % 40;
            uint64_t alignment = uint64_t(1) << (rng() % 4);
            auto* p = static_cast<uint64_t*>(heap->allocBlock(pi, pages, GCHeap::kExpand | GCHeap::kZero, alignment));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment * 4096), 0u);
            ASSERT_EQ(p[0], 0u);
            ASSERT_EQ(p[pages * 512 - 1], 0u);
            ASSERT_EQ(heap->sizeOfBlock(pi, p), pages);
            p[0] = uint64_t(op);
            p[pages * 512 - 1] = ~uint64_t(op);
            held.push_back({pi, p, pages});
        } else {
            size_t k = rng() % held.size();
            Held h = held[k];
            ASSERT_EQ(h.p[0] ^ h.p[h.pages * 512 - 1], ~uint64_t(0)) << "block overwritten";
            heap->freeBlock(h.partition, h.p);
            held[k] = held.back();
            held.pop_back();
        }
        if (op % 97 == 0) heap->decommit();
        if (op % 500 == 0) expectBalanced();
    }
    for (Held& h : held) heap->freeBlock(h.partition, h.p);
    expectBalanced();
}

TEST(DecommitTarget, RulesOfThePass) {
    GCHeapSettings s;
    s.initialSize = 512;
    s.heapLimit = ~uint64_t(0);
    s.heapSoftLimit = 0;
    EXPECT_EQ(GCHeap::decommitTarget(6144, 6144 - 5944, s), 4408);
    EXPECT_EQ(GCHeap::decommitTarget(600, 400, s), 50);
    EXPECT_EQ(GCHeap::decommitTarget(560, 260, s), 48);   // 160, cut to stay at the initial size
    EXPECT_EQ(GCHeap::decommitTarget(1000, 800, s), -1);  // 20 % free, no limit passed
    EXPECT_EQ(GCHeap::decommitTarget(1000, 990, s), -1);
    s.heapLimit = 900;
    EXPECT_EQ(GCHeap::decommitTarget(1000, 800, s), 101);  // over the hard limit
    s.heapLimit = ~uint64_t(0);
    s.heapSoftLimit = 950;
    EXPECT_EQ(GCHeap::decommitTarget(1000, 800, s), 51);  // over the soft limit
    EXPECT_EQ(GCHeap::decommitTarget(1000, 980, s), -1);  // in use above the soft limit
    EXPECT_EQ(GCHeap::decommitTarget(1000, 990, s), -1);
}

TEST_F(HeapTest, HardLimitGrowthFailsWithCode7BeforeReserving) {
    heap->settings().heapLimit = heap->getTotalHeapSize() + 10;
    int err = -1;
    heap->lockHeap();
    bool ok = heap->expand(0, 64, &err);
    heap->unlockHeap();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, GCHeap::kGrowHardLimit);
    EXPECT_EQ(heap->partition(0).regions->next, nullptr);
    // An absurd request fails cleanly.
    EXPECT_EQ(heap->allocBlock(0, uint64_t(1) << 40, GCHeap::kExpand | GCHeap::kCanFail), nullptr);
    // A may-fail request over the limit returns null and leaves nothing allocated.
    uint64_t inUse = heap->getInUsePages();
    EXPECT_EQ(heap->allocBlock(0, 64, GCHeap::kExpand | GCHeap::kCanFail), nullptr);
    EXPECT_EQ(heap->getInUsePages(), inUse);
}

TEST_F(HeapTest, NonVirtualPartitionReleasesWholeFreeRegions) {
    // Partition 7 grows by separate mappings; a wholly free one is given back.
    const HeapPartition& code = heap->partition(7);
    char* first = static_cast<char*>(heap->allocBlock(7, 30));
    // The table still has room for 32 more entries: the new mapping is one free block.
    char* p = static_cast<char*>(heap->allocBlock(7, 32));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap->addrToRegion(7, p)->baseAddr, p);
    int regions = 0;
    for (HeapRegion* r = code.regions; r; r = r->next) ++regions;
    EXPECT_EQ(regions, 2);
    heap->freeBlock(7, p);
    // The virtual-memory partitions give back their share first.
    for (int i = 0; i < GCHeap::kNumPartitions && heap->addrToRegion(7, p); ++i) heap->decommit();
    regions = 0;
    for (HeapRegion* r = code.regions; r; r = r->next) ++regions;
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(heap->addrToRegion(7, p), nullptr);
    heap->freeBlock(7, first);
    expectBalanced();
}

TEST_F(HeapTest, HeapDumpListsRegions) {
    static std::string captured;
    captured.clear();
    corvex::setLogHandler([](const char* text) { captured += text; });
    uint64_t reserved = heap->dumpHeap();
    corvex::setLogHandler(nullptr);
    EXPECT_NE(captured.find("PARTITION 11\n"), std::string::npos);
    EXPECT_NE(captured.find("[0 == free, 1 == committed, - = uncommitted]*\n"), std::string::npos);
    // Partition 0: table and record page allocated, 30 free, the rest of 16 MB reserved.
    std::string line = std::string(2, '1') + std::string(30, '0') + std::string(4096 - 32, '-');
    EXPECT_NE(captured.find(line + "\n"), std::string::npos);
    EXPECT_EQ(reserved, 11u * 16 * 1024 * 1024 + 32u * 4096);
}

TEST_F(HeapTest, VerboseHeapLogsGrowthAndRegions) {
    static std::string captured;
    captured.clear();
    corvex::setLogHandler([](const char* text) { captured += text; });
    heap->settings().verbose = true;
    void* grown = heap->allocBlock(1, 40);
    void* large = heap->allocBlock(1, 300);
    heap->freeBlock(1, large);
    heap->freeBlock(1, grown);
    heap->settings().verbose = false;
    corvex::setLogHandler(nullptr);
    EXPECT_NE(captured.find("heap expanded by 64 pages\n"), std::string::npos);
    EXPECT_NE(captured.find("unreserved region 0x"), std::string::npos);
    EXPECT_NE(captured.find(" bytes reserved\n"), std::string::npos);
}

TEST(OSPages, ReserveAtTakenAddressFails) {
    void* a = OSPages::reserve(nullptr, 16 * 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(OSPages::reserve(a, 4096), nullptr);
    ASSERT_TRUE(OSPages::commit(a, 4096));
    static_cast<char*>(a)[10] = 42;
    ASSERT_TRUE(OSPages::decommit(a, 4096));
    ASSERT_TRUE(OSPages::commit(a, 4096));
    EXPECT_EQ(static_cast<char*>(a)[10], 0);
    EXPECT_TRUE(OSPages::release(a, 16 * 4096));
    EXPECT_NE(getThreadStackBase(), nullptr);
    int local = 0;
    EXPECT_GT(getThreadStackBase(), static_cast<void*>(&local));
    EXPECT_GT(getPrivateResidentPageCount(), 0u);
}

}  // namespace

namespace {

// A block whose decommit fails leaves the heap: the region is cut around it, the pages
// stay mapped and are never handed out again, and the books still balance.
TEST_F(HeapTest, FailedDecommitDropsTheBlock) {
    const HeapPartition& p = heap->partition(0);
    char* base = p.regions->baseAddr;
    // Pages 2-31 free; hold 2-4 and 12-31, so that 5-11 is a free block in the middle.
    char* front = static_cast<char*>(heap->allocBlock(0, 3));
    char* middle = static_cast<char*>(heap->allocBlock(0, 7));
    char* back = static_cast<char*>(heap->allocBlock(0, 20));
    ASSERT_EQ(front, base + 2 * 4096);
    ASSERT_EQ(middle, base + 5 * 4096);
    ASSERT_EQ(back, base + 12 * 4096);
    heap->freeBlock(0, middle);
    static char* failAt;
    failAt = middle;
    OSPages::failDecommit = [](void* address, size_t) { return address == failAt; };
    // Make the other partitions' free pages go first, then this one.
    for (int i = 0; i < GCHeap::kNumPartitions; ++i) heap->decommit();
    OSPages::failDecommit = nullptr;
    // The middle block is gone from the table: the region was cut in two around it.
    EXPECT_EQ(heap->addrToRegion(0, middle), nullptr);
    HeapRegion* before = heap->addrToRegion(0, front);
    HeapRegion* after = heap->addrToRegion(0, back);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(before, after);
    EXPECT_EQ(before->commitTop, middle);
    EXPECT_EQ(after->baseAddr, middle + 7 * 4096);
    EXPECT_EQ(heap->addrToBlock(0, back)->baseAddr, back);
    EXPECT_EQ(heap->sizeOfBlock(0, back), 20u);
    // Blocks on both sides still work and coalesce no further than the cut.
    heap->freeBlock(0, front);
    heap->freeBlock(0, back);
    expectBalanced();
    void* again = heap->allocBlock(0, 7);
    EXPECT_NE(again, static_cast<void*>(middle));
    heap->freeBlock(0, again);
    expectBalanced();
}

// Freeing what the heap never handed out, or freeing a block twice, would corrupt its
// free lists for every later user: the process ends instead, saying why.
TEST_F(HeapTest, ForeignOrDoubleBlockFreeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto logToStderr = [] { corvex::setLogHandler([](const char* text) { fputs(text, stderr); }); };
    static uint64_t outside[1024];
    EXPECT_DEATH((logToStderr(), heap->freeBlock(0, outside)), "free of an address outside the heap");
    EXPECT_DEATH(
        {
            logToStderr();
            void* b = heap->allocBlock(0, 2);
            heap->freeBlock(0, b);
            heap->freeBlock(0, b);
        },
        "free of a block that is not allocated");
    EXPECT_DEATH(
        {
            logToStderr();
            char* b = static_cast<char*>(heap->allocBlock(0, 4));
            heap->freeBlock(0, b + GCHeap::kPageSize);  // inside a block, not its start
        },
        "free of a block that is not allocated");
}

#ifndef NDEBUG
// Unlinking a block that is on no list would corrupt the free lists: debug builds stop there.
TEST_F(HeapTest, UnlinkingABlockOnNoListBreaksAnInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeapBlock loose{};
    EXPECT_DEATH(GCHeapTestAccess::removeFromList(&loose), "invariant broken: b->prev && b->next");
}
#endif

}  // namespace

namespace {

// A process-wide holder of heap memory: it frees its block when its hook runs.
struct HookedHolder {
    void* block = nullptr;
    std::vector<int>* order = nullptr;
    int id = 0;
    static void Give(void* data) {
        auto* h = static_cast<HookedHolder*>(data);
        FixedMalloc::getFixedMalloc(FixedMalloc::kData)->free(h->block);
        h->block = nullptr;
        h->order->push_back(h->id);
    }
};

TEST(HeapDestroyHooks, HoldersGiveTheirMemoryBackNewestFirstBeforeTheHeapGoes) {
    if (GCHeap::instance()) GCHeap::destroyInstance();
    GCHeap::createInstance(smallSettings());
    std::vector<int> order;
    HookedHolder a{FixedMalloc::getFixedMalloc(FixedMalloc::kData)->alloc(100), &order, 1};
    HookedHolder b{FixedMalloc::getFixedMalloc(FixedMalloc::kData)->alloc(100), &order, 2};
    HookedHolder removed{nullptr, &order, 3};
    ASSERT_TRUE(GCHeap::addDestroyHook(&HookedHolder::Give, &a));
    ASSERT_TRUE(GCHeap::addDestroyHook(&HookedHolder::Give, &removed));
    ASSERT_TRUE(GCHeap::addDestroyHook(&HookedHolder::Give, &b));
    GCHeap::removeDestroyHook(&HookedHolder::Give, &removed);
    EXPECT_EQ(GCHeap::destroyInstance(), 0u);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // Hooks run once: the next heap's end calls nothing.
    GCHeap::createInstance(smallSettings());
    EXPECT_EQ(GCHeap::destroyInstance(), 0u);
    EXPECT_EQ(order.size(), 2u);
    // Room is bounded.
    std::vector<HookedHolder> many(GCHeap::kMaxDestroyHooks + 1);
    int added = 0;
    for (HookedHolder& h : many) added += GCHeap::addDestroyHook(&HookedHolder::Give, &h);
    EXPECT_EQ(added, GCHeap::kMaxDestroyHooks);
    for (HookedHolder& h : many) GCHeap::removeDestroyHook(&HookedHolder::Give, &h);
}

}  // namespace
