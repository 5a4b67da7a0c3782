/*
 * Exercises the allocator for fixed size classes, from rounding and page use to lookup by interior
 * address, array limits, threads and leak reports. Requests up to 2016 bytes share a page with
 * items of the same class, while larger ones take whole pages. Usage returning to zero and pages
 * going back to the heap are the usual signs that nothing was lost.
 */
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "gc/tests/HeapFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace corvex;

namespace {

using FixedMallocTest = HeapFixture;

// The item counts fit 4032 bytes of items in each 4096-byte page: 504 * 8, 252 * 16, 21 * 192 and
// 2 * 2016 all equal 4032. For 176 bytes, 22 items take 3872 and a 23rd would need 4048. A request
// for 0 bytes is served as 8.
TEST_F(FixedMallocTest, SizeClassesAndItemsPerBlock) {
    struct {
        size_t request;
        uint32_t classSize;
        uint32_t perBlock;
    } cases[] = {{0, 8, 504},      {1, 8, 504},     {8, 8, 504},     {9, 16, 252},   {169, 176, 22},
                 {176, 176, 22},   {177, 192, 21},  {2015, 2016, 2}, {2016, 2016, 2}};
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(0);
    for (auto& c : cases) {
        int index = FixedMalloc::sizeClassIndex(c.request);
        EXPECT_EQ(FixedMalloc::sizeClassSize(index), c.classSize) << c.request;
        void* p = fm->alloc(c.request);
        EXPECT_EQ(fm->blockSize(p), c.classSize);
        EXPECT_EQ(FixedBlock::of(p)->alloc->getItemsPerBlock(), c.perBlock);
        // Small items are never page-aligned, whereas large blocks are, so alignment alone tells
        // the two apart.
        EXPECT_NE(reinterpret_cast<uintptr_t>(p) & 4095, 0u);
        fm->free(p);
    }
    // Over 2016 bytes: whole pages, page-aligned.
    void* page = fm->alloc(2017);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) & 4095, 0u);
    EXPECT_EQ(fm->largeSize(page), 4096u);
    void* two = fm->alloc(4097);
    EXPECT_EQ(fm->largeSize(two), 8192u);
    // One page for 2017 bytes and two for 4097; usage counts the rounded sizes.
    EXPECT_EQ(fm->getUsage(), 3u * 4096);
    fm->free(page);
    fm->free(two);
    EXPECT_EQ(fm->getUsage(), 0u);
}

TEST_F(FixedMallocTest, LastFreeReturnsThePageAndItemsAreCleared) {
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(1);
    uint64_t pagesBefore = heap->getInUsePages();
    std::vector<char*> items;
    // 22 items of 176 bytes fill a page exactly, so the next allocation has to open a second one.
    for (int i = 0; i < 22; ++i) items.push_back(static_cast<char*>(fm->alloc(176)));  // one full block
    EXPECT_EQ(heap->getInUsePages(), pagesBefore + 1);
    char* extra = static_cast<char*>(fm->alloc(176));
    EXPECT_EQ(heap->getInUsePages(), pagesBefore + 2);
    EXPECT_NE(FixedBlock::of(extra), FixedBlock::of(items[0]));
    std::memset(items[3], 0xAB, 176);
    fm->free(items[3]);
    for (int i = sizeof(void*); i < 176; ++i) ASSERT_EQ(items[3][i], 0);  // cleared apart from the link
    char* reused = static_cast<char*>(fm->alloc(176, FixedMalloc::kZero));
    // The second page has room as well, but the slot just freed in the first page is used.
    EXPECT_EQ(reused, items[3]);
    for (int i = 0; i < 176; ++i) ASSERT_EQ(reused[i], 0);
    // This is the only item in the second page, so freeing it gives that page back at once.
    fm->free(extra);
    EXPECT_EQ(heap->getInUsePages(), pagesBefore + 1);
    for (char* p : items) fm->free(p);
    EXPECT_EQ(heap->getInUsePages(), pagesBefore);
    EXPECT_EQ(fm->getUsage(), 0u);
    // The returned pages read as zero, headers and free-item links included.
    for (char* block : {reinterpret_cast<char*>(FixedBlock::of(items[0])), reinterpret_cast<char*>(FixedBlock::of(extra))})
        for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST_F(FixedMallocTest, FindBeginningFromInteriorAddresses) {
    FixedMalloc* fm = FixedMalloc::getFixedMalloc(0);
    std::vector<char*> items;
    for (int i = 0; i < 10; ++i) items.push_back(static_cast<char*>(fm->alloc(48)));
    void* start = nullptr;
    size_t size = 0;
    // Byte 20 of a 48-byte item must resolve to the start of the eighth item, not to the start of
    // its page.
    ASSERT_TRUE(fm->findBeginning(items[7] + 20, start, size));
    EXPECT_EQ(start, items[7]);
    EXPECT_EQ(size, 48u);
    char* large = static_cast<char*>(fm->alloc(3 * 4096));
    // Offset 8197 lies in the third page, so the lookup has to get back to the first page of the
    // block.
    ASSERT_TRUE(fm->findBeginning(large + 2 * 4096 + 5, start, size));
    EXPECT_EQ(start, large);
    EXPECT_EQ(size, 3u * 4096);
    // The hint answers first.
    fm->setLastAllocated(items[2], 48);
    ASSERT_TRUE(fm->findBeginning(items[2] + 47, start, size));
    EXPECT_EQ(start, items[2]);
    // The hint is withdrawn while the item is still live, so it cannot answer for freed memory.
    fm->clearLastAllocated(items[2]);
    char* huge = static_cast<char*>(fm->alloc(2 * 1024 * 1024));  // a region of its own
    ASSERT_TRUE(fm->findBeginning(huge + 1234567, start, size));
    EXPECT_EQ(start, huge);
    EXPECT_EQ(size, 2u * 1024 * 1024);
    fm->free(huge);
    fm->free(large);
    EXPECT_FALSE(fm->findBeginning(large + 100, start, size));  // a free page block
    int onStack = 0;
    // An address outside the heap must be turned down, not treated as a page of it.
    EXPECT_FALSE(fm->findBeginning(&onStack, start, size));
    for (char* p : items) fm->free(p);
}

TEST_F(FixedMallocTest, AllocArrayCountHeaderAndLimits) {
    uint64_t* a = static_cast<uint64_t*>(FixedMalloc::allocArray(3, 8, 0, false, 0));
    // With the fourth argument false, the element count is stored in the 8 bytes before the array.
    // The block therefore starts at a - 1, and that is the address to free.
    EXPECT_EQ(a[-1], 3u);
    FixedMalloc::freeInPartition(a - 1, 0);
    void* plain = FixedMalloc::allocArray(3, 8, 0, true, 0);
    // Without the count, 3 * 8 bytes need exactly 24.
    EXPECT_EQ(FixedMalloc::getFixedMalloc(0)->blockSize(plain), 24u);
    FixedMalloc::freeInPartition(plain, 0);
    // The count is 536,870,911, so the elements take 0xFFFFFFF8 bytes and the 8-byte header brings
    // the total to 2^32, just past 32 bits. Without a header, the next line needs one element more
    // to reach the same total. With kCanFail both give null instead of aborting.
    EXPECT_EQ(FixedMalloc::allocArray(0xFFFFFFF7 / 8 + 1, 8, FixedMalloc::kCanFail, false, 0), nullptr);
    EXPECT_EQ(FixedMalloc::allocArray(0xFFFFFFFF / 8 + 1, 8, FixedMalloc::kCanFail, true, 0), nullptr);
}

TEST_F(FixedMallocTest, TooLargeArrayAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            FixedMalloc::allocArray(0x20000000, 8, 0, true, 0);
        },
        "too-large object");
}

TEST_F(FixedMallocTest, ManyThreadsAtOnce) {
    const int kThreads = 4;
    const int kRounds = 20000;
    std::atomic<int> corrupt{0};
    auto work = [&](int seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> live;
        // Seeds 1 to 4 give partitions 1, 0, 1, 0.
        int partition = seed % 2;  // two threads share each partition's size classes
        for (int i = 0; i < kRounds; ++i) {
            // Two draws in three allocate until 64 items are live; at that point an item has to be
            // freed first. An empty list forces an allocation, which also keeps the modulo below
            // from dividing by zero.
            if (live.size() < 64 && (rng() % 3 != 0 || live.empty())) {
                size_t n = rng() % 2200;  // mostly small, some whole pages
                auto* p = static_cast<unsigned char*>(FixedMalloc::allocInPartition(n, 0, partition));
                // Each thread fills its items with its own seed, so an item handed to two threads
                // shows up as a foreign byte when it is checked before being freed.
                std::memset(p, seed & 0xFF, n);
                live.push_back({p, n});
            } else {
                size_t k = rng() % live.size();
                auto [p, n] = live[k];
                for (size_t j = 0; j < n; ++j)
                    if (p[j] != (seed & 0xFF)) {
                        ++corrupt;
                        break;
                    }
                FixedMalloc::freeInPartition(p, partition);
                // The last entry takes the freed one's place, so removal needs no shifting; the
                // order of live items does not matter.
                live[k] = live.back();
                live.pop_back();
            }
        }
        for (auto& [p, n] : live) FixedMalloc::freeInPartition(p, partition);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t + 1);
    for (auto& t : threads) t.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(FixedMalloc::getFixedMalloc(0)->getUsage(), 0u);
    EXPECT_EQ(FixedMalloc::getFixedMalloc(1)->getUsage(), 0u);
}

TEST_F(FixedMallocTest, LeakedBytesReportedAtDestruction) {
    void* p = FixedMalloc::allocDefault(100);
    (void)p;
    heap->settings().verbose = true;
    // A request for 100 bytes occupies an item of 104, and the leak is reported in item sizes.
    EXPECT_EQ(GCHeap::destroyInstance(), 104u);
    EXPECT_NE(capturedLog().find("Leaked 104 bytes in FixedMalloc slice 0\n"), std::string::npos);
}

// Creates and destroys its own heap instead of using the fixture, as the pool is built directly on
// that heap.
TEST(PrivatePool, ServesOneItemSizeWithoutLocking) {
    GCHeap::createInstance(testSettings());
    GCHeap* heap = GCHeap::instance();
    FixedAlloc pool(64, heap, 1, false);
    std::vector<void*> items;
    for (int i = 0; i < 200; ++i) items.push_back(pool.alloc(FixedAlloc::kZero));
    // 200 items fill three pages with 189 and leave 11 for a fourth.
    EXPECT_EQ(pool.getNumBlocks(), 4u);  // 63 items of 64 bytes per page
    for (void* p : items) std::memset(p, 0xC3, 64);
    // The free function is static and takes no pool, so the owner has to be found from the item's
    // address.
    for (void* p : items) FixedAlloc::free(p);
    EXPECT_EQ(pool.getNumBlocks(), 0u);
    // Every page went back cleared, the last item freed in each included.
    for (void* p : items) {
        const char* page = reinterpret_cast<const char*>(FixedBlock::of(p));
        for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(page[i], 0) << i;
    }
    // The pool goes before the heap that supplied its pages.
    pool.destroy();
    GCHeap::destroyInstance();
}

}  // namespace
