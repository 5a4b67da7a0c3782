// The sampler's open-addressing tables: growth, shrinking, deleted entries,
// colliding keys and stack-trace keys compared by content.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/debugger/telemetry/OpenHashTable.h"

namespace {

using Identity = OpenHashIdentityTable;

// Keys that look like aligned addresses.
uintptr_t Key(uint32_t i) { return 0x10000 + uintptr_t(i) * 8; }

class OpenHashTableTest : public CoreHeapFixture {};

TEST_F(OpenHashTableTest, ANewTableTakesItsFirstSizeOnFirstUse) {
    Identity t(16);
    EXPECT_EQ(0u, t.Capacity());
    EXPECT_EQ(nullptr, t.Find(Key(1)));
    t.Put(Key(1), 7);
    EXPECT_EQ(16u, t.Capacity());
    ASSERT_NE(nullptr, t.Find(Key(1)));
    EXPECT_EQ(7u, t.Find(Key(1))->value);
    t.Put(Key(1), 9);  // an update, not a second entry
    EXPECT_EQ(1u, t.Used());
    EXPECT_EQ(9u, t.Find(Key(1))->value);
}

TEST_F(OpenHashTableTest, CapacityFollowsTheLiveEntries) {
    struct Case {
        uint32_t first;     // capacity given
        uint32_t live;      // entries put
        uint32_t removed;   // of those, removed again before the rehash
        uint32_t expected;  // capacity after one more rehash
    };
    const Case cases[] = {
        {16, 12, 0, 32},  // more than half live: doubles
        {64, 10, 0, 32},  // less than a fifth live from 17 up: halves
        {16, 3, 0, 16},   // small tables never halve
        {16, 8, 2, 16},   // same size, deleted marks dropped
    };
    for (const Case& c : cases) {
        Identity t(c.first);
        for (uint32_t i = 0; i < c.live; i++) t.Put(Key(i), i);
        // Removing may shrink on its own; the case's capacities are set so it does not.
        for (uint32_t i = 0; i < c.removed; i++) EXPECT_TRUE(t.Remove(Key(i)));
        ASSERT_EQ(c.first, t.Capacity()) << c.first << "/" << c.live;
        EXPECT_EQ(c.removed, t.Deleted());
        EXPECT_TRUE(t.Rehash(true));
        EXPECT_EQ(c.expected, t.Capacity()) << c.first << "/" << c.live;
        EXPECT_EQ(c.live - c.removed, t.Used());
        EXPECT_EQ(0u, t.Deleted());
        for (uint32_t i = c.removed; i < c.live; i++) {
            ASSERT_NE(nullptr, t.Find(Key(i)));
            EXPECT_EQ(i, t.Find(Key(i))->value);
        }
    }
}

TEST_F(OpenHashTableTest, APutThatWouldFillThreeQuartersGrowsFirst) {
    Identity t(16);
    for (uint32_t i = 0; i < 12; i++) t.Put(Key(i), i);
    EXPECT_EQ(16u, t.Capacity());
    t.Put(Key(12), 12);
    EXPECT_EQ(32u, t.Capacity());
    EXPECT_EQ(13u, t.Used());
}

TEST_F(OpenHashTableTest, ADeletedEntryOnTheProbePathIsReused) {
    // Keys 16 entries of 8 bytes apart share their start slot in a 16-slot table.
    Identity t(16);
    const uintptr_t a = 0x1000, b = a + 16 * 8 * 8, c = b + 16 * 8 * 8;
    ASSERT_EQ(OpenHashIdentityKeys::Hash(a) & 15, OpenHashIdentityKeys::Hash(b) & 15);
    t.Put(a, 1);
    t.Put(b, 2);
    t.Put(c, 3);
    // Enough others that the removal below does not shrink the table.
    for (uint32_t i = 1; i <= 6; i++) t.Put(Key(i), i);
    const Identity::Entry* slotOfA = t.Find(a);
    EXPECT_TRUE(t.Remove(a));
    EXPECT_EQ(nullptr, t.Find(a));
    EXPECT_EQ(2u, t.Find(b)->value);  // still found past the deleted mark
    EXPECT_EQ(3u, t.Find(c)->value);
    t.Put(a, 4);
    EXPECT_EQ(slotOfA, t.Find(a));
    EXPECT_EQ(0u, t.Deleted());
    EXPECT_EQ(9u, t.Used());
}

TEST_F(OpenHashTableTest, ManyCollidingKeysStayFindable) {
    Identity t(16);
    std::map<uintptr_t, uint64_t> model;
    // Every key starts on the same slot until the table grows.
    for (uint32_t i = 0; i < 300; i++) {
        const uintptr_t k = 0x1000 + uintptr_t(i) * 16 * 8 * 8;
        t.Put(k, i);
        model[k] = i;
        if (i % 3 == 0) {
            t.Remove(k);
            model.erase(k);
        }
    }
    EXPECT_EQ(model.size(), t.Live());
    EXPECT_EQ(0u, t.Capacity() & (t.Capacity() - 1));
    EXPECT_LT(4 * t.Used(), 3 * t.Capacity());
    for (const auto& [k, v] : model) {
        ASSERT_NE(nullptr, t.Find(k));
        EXPECT_EQ(v, t.Find(k)->value);
    }
    // Removing nearly everything shrinks it again.
    for (const auto& [k, v] : model) t.Remove(k);
    EXPECT_EQ(0u, t.Live());
    EXPECT_LE(t.Capacity(), 32u);
    t.Clear();
    EXPECT_EQ(0u, t.Capacity());
    t.Put(Key(3), 3);
    EXPECT_EQ(16u, t.Capacity());
}

TEST_F(OpenHashTableTest, StackKeysCompareByContent) {
    std::vector<int32_t> s1 = {3, 10, 20, 30};
    std::vector<int32_t> s1copy = s1;
    std::vector<int32_t> reordered = {3, 30, 20, 10};
    std::vector<int32_t> shorter = {2, 10, 20};
    std::vector<int32_t> empty = {0};
    auto key = [](std::vector<int32_t>& s) { return reinterpret_cast<uintptr_t>(s.data()); };
    // The sum of the frames, shifted by 6, then mixed with the count.
    const uint32_t s = 60u << 6;
    EXPECT_EQ(((3u ^ s) >> 3) | (3u << 29), OpenHashStackKeys::Hash(key(s1)));
    EXPECT_EQ(0u, OpenHashStackKeys::Hash(key(empty)));
    EXPECT_EQ(OpenHashStackKeys::Hash(key(s1)), OpenHashStackKeys::Hash(key(reordered)));
    OpenHashStackTable t(1024);
    t.Put(key(s1), 1);
    t.Put(key(reordered), 2);
    t.Put(key(shorter), 3);
    t.Put(key(empty), 4);
    EXPECT_EQ(4u, t.Used());
    ASSERT_NE(nullptr, t.Find(key(s1copy)));
    EXPECT_EQ(1u, t.Find(key(s1copy))->value);
    EXPECT_EQ(2u, t.Find(key(reordered))->value);
    EXPECT_EQ(3u, t.Find(key(shorter))->value);
    EXPECT_EQ(4u, t.Find(key(empty))->value);
    EXPECT_EQ(1024u, t.Capacity());
}

}  // namespace
