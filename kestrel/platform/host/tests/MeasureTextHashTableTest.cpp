#include "kestrel/platform/host/MeasureTextHashTable.h"

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

namespace {

TEST(MeasureTextHashTable, KeysHashTextFontSizeAndStyle) {
    const uint16_t text[] = {'H', 0x00E9};  // the low byte of U+00E9 counts as negative
    const uint16_t a[] = {'A'};
    struct Case {
        const uint16_t* text;
        int32_t length;
        uint64_t font;
        int32_t size;
        int32_t style;
        uint32_t key;
    } const cases[] = {
        {text, 2, 0x0102030405060708ull, 0x1234, 1, 0xab6d64b6u},
        {a, 1, 0, 12, 0, 0x47b8b47eu},
        {nullptr, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeasureTextHashTable::HashKey(c.text, c.length, c.font, c.size, c.style), c.key) << c.length;
    const uint32_t base = MeasureTextHashTable::HashKey(a, 1, 7, 12, 0);
    EXPECT_NE(MeasureTextHashTable::HashKey(a, 1, 8, 12, 0), base);
    EXPECT_NE(MeasureTextHashTable::HashKey(a, 1, 7, 13, 0), base);
    EXPECT_NE(MeasureTextHashTable::HashKey(a, 1, 7, 12, 1), base);
    EXPECT_NE(MeasureTextHashTable::HashKey(text, 1, 7, 12, 0), base);
}

TEST(MeasureTextHashTable, AFullCacheGivesUpItsLeastRecentlyUsedEntry) {
    MeasureTextHashTable cache(3);
    EXPECT_EQ(cache.Lookup(1), nullptr);
    cache.Insert(1, 10, 11);
    cache.Insert(2, 20, 21);
    cache.Insert(3, 30, 31);
    EXPECT_EQ(cache.Oldest()->key, 1u);
    ASSERT_NE(cache.Lookup(1), nullptr);  // now the most recent
    EXPECT_EQ(cache.Newest()->key, 1u);
    EXPECT_EQ(cache.Oldest()->key, 2u);
    cache.Insert(4, 40, 41);
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_EQ(cache.Lookup(2), nullptr);
    for (uint32_t key : {1u, 3u, 4u}) {
        const MeasureTextHashTable::Node* n = cache.Lookup(key);
        ASSERT_NE(n, nullptr) << key;
        EXPECT_EQ(n->width, float(key * 10));
        EXPECT_EQ(n->height, float(key * 10 + 1));
    }
    // The recency list runs newest to oldest and back again.
    std::vector<uint64_t> order;
    for (const MeasureTextHashTable::Node* n = cache.Newest(); n; n = n->next) order.push_back(n->key);
    EXPECT_EQ(order, (std::vector<uint64_t>{4, 3, 1}));
    EXPECT_EQ(cache.Oldest()->previous->key, 3u);

    cache.Destroy();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(cache.Lookup(4), nullptr);
    EXPECT_EQ(cache.Newest(), nullptr);
    MeasureTextHashTable none(0);
    none.Insert(1, 1, 1);
    EXPECT_EQ(none.Lookup(1), nullptr);
}

// A key measured again keeps one entry: a second node for it would, once the first one is
// given up, take the newer measurement's mapping with it.
TEST(MeasureTextHashTable, AKeyMeasuredAgainKeepsOneEntry) {
    MeasureTextHashTable cache(2);
    cache.Insert(7, 1, 1);
    cache.Insert(7, 2, 2);
    EXPECT_EQ(cache.Count(), 1);
    cache.Insert(8, 3, 3);
    const MeasureTextHashTable::Node* n = cache.Lookup(7);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->width, 2.0f);
    EXPECT_NE(cache.Lookup(8), nullptr);
}

// Texts whose keys collide (a 32-bit hash: among a full cache's 131071 entries a collision
// is likely) keep their own sizes: the other text's lookup misses instead of answering the
// first one's width.
TEST(MeasureTextHashTable, TextsOfOneKeyNeverShareASize) {
    // Two short texts of one key, found by trying.
    std::unordered_map<uint32_t, uint32_t> seen;
    uint16_t first[2] = {0, 0}, second[2] = {0, 0};
    bool found = false;
    for (uint32_t n = 0; n < 0xFFFFFFFFu && !found; ++n) {
        const uint16_t text[2] = {uint16_t(n), uint16_t(n >> 16)};
        const uint32_t key = MeasureTextHashTable::HashKey(text, 2, 7, 12, 0);
        const auto [at, added] = seen.emplace(key, n);
        if (added) continue;
        first[0] = uint16_t(at->second), first[1] = uint16_t(at->second >> 16);
        second[0] = text[0], second[1] = text[1];
        found = true;
    }
    ASSERT_TRUE(found);
    const uint32_t key = MeasureTextHashTable::HashKey(first, 2, 7, 12, 0);
    ASSERT_EQ(MeasureTextHashTable::HashKey(second, 2, 7, 12, 0), key);
    const std::u16string a = MeasureTextHashTable::Identity(first, 2, 7, 12, 0);
    const std::u16string b = MeasureTextHashTable::Identity(second, 2, 7, 12, 0);
    ASSERT_NE(a, b);
    EXPECT_NE(MeasureTextHashTable::Identity(first, 2, 7, 13, 0), a);
    EXPECT_NE(MeasureTextHashTable::Identity(first, 2, 8, 12, 0), a);

    MeasureTextHashTable cache(4);
    cache.Insert(key, 10, 1, a);
    EXPECT_EQ(cache.Lookup(key, b), nullptr);
    ASSERT_NE(cache.Lookup(key, a), nullptr);
    cache.Insert(key, 20, 2, b);
    EXPECT_EQ(cache.Count(), 1);
    EXPECT_EQ(cache.Lookup(key, a), nullptr);
    const MeasureTextHashTable::Node* n = cache.Lookup(key, b);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->width, 20.0f);
}

}  // namespace
