/*
 * Checks Arena and BitSet against a live heap supplied by HeapFixture. The arena tests compare the
 * compiler partition's byte usage before and after, or look at chunk counts and sizes, to show
 * when chunks are taken, shared and given back. The BitSet tests watch the word count to tell
 * growth from plain reads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "gc/FixedMalloc.h"
#include "gc/tests/HeapFixture.h"
#include "vm/jit/Arena.h"

namespace corvex {
namespace {

class ArenaTest : public HeapFixture {
protected:
    static uint64_t compilerBytes() { return FixedMalloc::getFixedMalloc(FixedMalloc::kCompiler)->getUsage(); }
    // Summed over the other partitions, so a chunk drawn from the wrong one would show up.
    static uint64_t otherBytes() {
        uint64_t bytes = 0;
        for (int i = 0; i < FixedMalloc::kNumPartitions; ++i)
            if (i != FixedMalloc::kCompiler) bytes += FixedMalloc::getFixedMalloc(i)->getUsage();
        return bytes;
    }
};
using BitSetTest = HeapFixture;

// A minimum chunk is the partition's largest small item; a larger one takes whole pages.
const uint64_t kMinChunkItem = Arena::kMinChunkBytes + Arena::kChunkHeaderBytes;

TEST_F(ArenaTest, ChunksComeFromTheCompilerPartitionAndGoBackThere) {
    const uint64_t before = compilerBytes();
    const uint64_t others = otherBytes();
    {
        Arena arena;
        arena.allocate(10);
        EXPECT_EQ(compilerBytes(), before + kMinChunkItem);
        // 5000 bytes plus the chunk's overhead exceed one page, so usage rises by two whole pages.
        arena.allocate(5000);
        EXPECT_EQ(compilerBytes(), before + kMinChunkItem + 2 * GCHeap::kPageSize);
        EXPECT_EQ(otherBytes(), others);
        arena.reset();
        EXPECT_EQ(compilerBytes(), before);
        arena.allocate(10);
        EXPECT_EQ(compilerBytes(), before + kMinChunkItem);
    }
    EXPECT_EQ(compilerBytes(), before);
}

TEST_F(ArenaTest, AChunkGivenBackIsTheNextOneTaken) {
    Arena arena;
    void* first = arena.allocate(100);
    const uint64_t pages = heap->getTotalHeapSize();
    arena.reset();
    // The same address and an unchanged heap size show that the chunk was reused rather than new
    // memory taken.
    EXPECT_EQ(arena.allocate(100), first);
    EXPECT_EQ(heap->getTotalHeapSize(), pages);
}

TEST_F(ArenaTest, ArenasOnSeveralThreadsShareThePartition) {
    const uint64_t before = compilerBytes();
    auto work = [](unsigned char mark, bool* intact) {
        for (int round = 0; round < 50; ++round) {
            Arena arena;
            std::vector<unsigned char*> blocks;
            // A mix of sizes that share a chunk and sizes that need their own. The smallest is 24,
            // so byte 23 checked below exists in every block.
            for (size_t size : {24, 1500, 3000, 40, 9000}) {
                auto* p = static_cast<unsigned char*>(arena.allocate(size));
                std::memset(p, mark, size);
                blocks.push_back(p);
            }
            // Each thread fills with its own mark, so memory handed to both at once would show the
            // other's value.
            for (unsigned char* p : blocks) *intact = *intact && p[0] == mark && p[23] == mark;
        }
    };
    bool intact[2] = {true, true};
    // Each thread writes only its own flag, and the flags are read after both joins.
    std::thread a(work, 0x5A, &intact[0]), b(work, 0xA5, &intact[1]);
    a.join();
    b.join();
    EXPECT_TRUE(intact[0] && intact[1]);
    EXPECT_EQ(compilerBytes(), before);
}

TEST_F(ArenaTest, AnArenaOutlivingItsHeapLeavesItsChunksToTheHeapsLeakCount) {
    Arena arena;
    arena.allocate(10);
    // destroyInstance returns the bytes still in use, here exactly the arena's single minimum
    // chunk.
    EXPECT_EQ(GCHeap::destroyInstance(), kMinChunkItem);
    // The arena's destructor now runs with the chunk's memory gone.
}

TEST_F(ArenaTest, AnArenaWithoutAHeapStopsWithAReason) {
    GCHeap::destroyInstance();
    Arena empty;  // an arena that takes no chunk needs no heap
    // The threadsafe style runs the death test in a freshly started process. The log handler
    // inside writes to stderr because that is where EXPECT_DEATH looks for the message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            corvex::setLogHandler([](const char* text) { fputs(text, stderr); });
            Arena arena;
            arena.allocate(8);
        },
        "compile-time arena used without a heap");
}

TEST_F(ArenaTest, LargeRequestGetsAChunkOfItsOwnSize) {
    Arena arena;
    void* p = arena.allocate(5000);
    EXPECT_EQ(arena.chunkCount(), 1u);
    // Room for the request, up to 7 bytes of alignment padding, and the 16 bytes that a minimum
    // chunk carries as well.
    EXPECT_EQ(arena.newestChunkBytes(), 5000u + 7 + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // A small request next does not fit in the tail and takes a fresh minimum chunk.
    arena.allocate(100);
    EXPECT_EQ(arena.chunkCount(), 2u);
    EXPECT_EQ(arena.newestChunkBytes(), Arena::kMinChunkBytes + 16);
}

TEST_F(ArenaTest, SmallRequestsShareAChunkAndStayAligned) {
    Arena arena;
    auto* a = static_cast<char*>(arena.allocate(3));
    auto* b = static_cast<char*>(arena.allocate(5));
    EXPECT_EQ(arena.chunkCount(), 1u);
    // The 3-byte block is followed by padding up to the next multiple of 8.
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
}

TEST_F(ArenaTest, ResetReturnsEveryChunkAndTheNextAllocationTakesANewOne) {
    Arena arena;
    arena.allocate(10);
    arena.allocate(3000);
    EXPECT_EQ(arena.chunkCount(), 2u);
    arena.reset();
    EXPECT_EQ(arena.chunkCount(), 0u);
    arena.allocate(10);
    EXPECT_EQ(arena.chunkCount(), 1u);
}

TEST_F(BitSetTest, GrowsByDoublingWhenABitBeyondItIsSet) {
    struct Case {
        size_t bits;
        size_t setBit;
        size_t wordsAfter;
    };
    // Words hold 64 bits. Bit 300 lies in word 4, so two words double to four and then to eight;
    // bit 63 still fits in one word. A set made for 0 bits has one word after bit 5 is set.
    const Case cases[] = {{1, 0, 1}, {1, 64, 2}, {128, 300, 8}, {64, 63, 1}, {0, 5, 1}};
    for (const Case& c : cases) {
        Arena arena;
        BitSet set(&arena, c.bits);
        set.set(c.setBit);
        EXPECT_EQ(set.wordCount(), c.wordsAfter) << c.bits << " bits, set " << c.setBit;
        EXPECT_TRUE(set.get(c.setBit));
        EXPECT_FALSE(set.get(c.setBit + 1));
    }
}

TEST_F(BitSetTest, ReadingOrClearingBeyondTheSetChangesNothing) {
    Arena arena;
    BitSet set(&arena, 64);
    EXPECT_FALSE(set.get(1000));
    // Clearing a bit that is not stored has nothing to do, so the set must not grow for it.
    set.reset(1000);
    EXPECT_EQ(set.wordCount(), 1u);
}

TEST_F(BitSetTest, UnionReportsWhetherAnyBitWasAdded) {
    Arena arena;
    BitSet a(&arena, 64), b(&arena, 256);
    a.set(3);
    // A union with itself adds nothing and must report false.
    EXPECT_FALSE(a.unionWith(a));
    b.set(200);
    b.set(3);
    EXPECT_TRUE(a.unionWith(b));
    EXPECT_TRUE(a.get(200));
    // Bit 200 lies in word 3, so the one-word set has to grow to four words to take it.
    EXPECT_EQ(a.wordCount(), 4u);
    EXPECT_FALSE(a.unionWith(b));
    a.clear();
    EXPECT_FALSE(a.get(3));
}

}  // namespace
}  // namespace corvex
