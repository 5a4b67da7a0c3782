#include <gtest/gtest.h>

#include <cstdint>

#include "vm/jit/Arena.h"

namespace corvex {
namespace {

TEST(ArenaTest, LargeRequestGetsAChunkOfItsOwnSize) {
    Arena arena;
    void* p = arena.allocate(5000);
    EXPECT_EQ(arena.chunkCount(), 1u);
    EXPECT_EQ(arena.newestChunkBytes(), 5000u + 7 + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    // A small request next does not fit in the tail and takes a fresh minimum chunk.
    arena.allocate(100);
    EXPECT_EQ(arena.chunkCount(), 2u);
    EXPECT_EQ(arena.newestChunkBytes(), Arena::kMinChunkBytes + 16);
}

TEST(ArenaTest, SmallRequestsShareAChunkAndStayAligned) {
    Arena arena;
    auto* a = static_cast<char*>(arena.allocate(3));
    auto* b = static_cast<char*>(arena.allocate(5));
    EXPECT_EQ(arena.chunkCount(), 1u);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
}

TEST(ArenaTest, ResetReturnsEveryChunkAndTheNextAllocationTakesANewOne) {
    Arena arena;
    arena.allocate(10);
    arena.allocate(3000);
    EXPECT_EQ(arena.chunkCount(), 2u);
    arena.reset();
    EXPECT_EQ(arena.chunkCount(), 0u);
    arena.allocate(10);
    EXPECT_EQ(arena.chunkCount(), 1u);
}

TEST(BitSetTest, GrowsByDoublingWhenABitBeyondItIsSet) {
    struct Case {
        size_t bits;
        size_t setBit;
        size_t wordsAfter;
    };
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

TEST(BitSetTest, ReadingOrClearingBeyondTheSetChangesNothing) {
    Arena arena;
    BitSet set(&arena, 64);
    EXPECT_FALSE(set.get(1000));
    set.reset(1000);
    EXPECT_EQ(set.wordCount(), 1u);
}

TEST(BitSetTest, UnionReportsWhetherAnyBitWasAdded) {
    Arena arena;
    BitSet a(&arena, 64), b(&arena, 256);
    a.set(3);
    EXPECT_FALSE(a.unionWith(a));
    b.set(200);
    b.set(3);
    EXPECT_TRUE(a.unionWith(b));
    EXPECT_TRUE(a.get(200));
    EXPECT_EQ(a.wordCount(), 4u);
    EXPECT_FALSE(a.unionWith(b));
    a.clear();
    EXPECT_FALSE(a.get(3));
}

}  // namespace
}  // namespace corvex
