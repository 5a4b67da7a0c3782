/*
 * Drives HashTable and its string-keyed variant with small tables whose bucket counts are known,
 * reading size, count and buckets directly beside the results of the calls. CountingTable records
 * the values handed to FreeItem, which makes replacement and removal visible. The string tests
 * vary the flags for key case and key ownership.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HashTable.h"
#include "core/KestrelString.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class HashTableTest : public CoreHeapFixture {};

// Counts what leaves the table.
class CountingTable : public HashTable {
public:
    explicit CountingTable(int32_t n) : HashTable(n) {}
    // Clear has to run here: once the base destructor starts, virtual calls no longer reach this
    // FreeItem, and freed is already destroyed.
    ~CountingTable() override { Clear(); }
    void FreeItem(uintptr_t, uintptr_t value) override { freed.push_back(value); }
    std::vector<uintptr_t> freed;
};

}  // namespace

TEST_F(HashTableTest, GrowsWhenHalfFullAndKeepsEveryEntry) {
    HashTable t(15);
    // Six entries leave the 15 buckets alone. The seventh reaches 15 / 2 rounded down and doubles
    // the table to 30; with fifteen entries, half of 30, it stands at 60.
    for (uintptr_t k = 1; k <= 6; ++k) ASSERT_TRUE(t.Insert(k * 8, k));
    EXPECT_EQ(15, t.size);
    t.Insert(7 * 8, 7);
    EXPECT_EQ(30, t.size);
    for (uintptr_t k = 8; k <= 15; ++k) t.Insert(k * 8, k);
    EXPECT_EQ(60, t.size);
    for (uintptr_t k = 16; k <= 500; ++k) t.Insert(k * 8, k);
    EXPECT_EQ(500, t.count);
    for (uintptr_t k = 1; k <= 500; ++k) {
        uintptr_t v = 0;
        ASSERT_TRUE(t.Lookup(k * 8, &v));
        EXPECT_EQ(k, v);
    }
    EXPECT_FALSE(t.Remove(4));
    EXPECT_EQ(500, t.count);
    EXPECT_TRUE(t.Remove(8));
    uintptr_t v;
    EXPECT_FALSE(t.Lookup(8, &v));

    // The same array address after Clear and a new insert shows that emptying the table keeps its
    // buckets.
    HashTable::Bucket** before = t.buckets;
    t.Clear();
    EXPECT_EQ(0, t.count);
    EXPECT_TRUE(t.Insert(1, 2));
    EXPECT_EQ(before, t.buckets);
}

TEST_F(HashTableTest, ZeroSizeTableHoldsNothing) {
    HashTable t(0);
    EXPECT_FALSE(t.Insert(1, 1));
    uintptr_t v;
    EXPECT_FALSE(t.Lookup(1, &v));
    EXPECT_FALSE(t.Remove(1));
    EXPECT_EQ(0, t.size);
}

TEST_F(HashTableTest, ReplaceFreesTheOldItemAndWalksStop) {
    CountingTable t(15);
    t.Insert(1, 100);
    t.Insert(1, 101);
    EXPECT_EQ(1, t.count);
    EXPECT_EQ(std::vector<uintptr_t>{100}, t.freed);
    t.Insert(2, 200);
    t.Insert(3, 300);
    int visits = 0;
    // Returning false stops the walk, so one of the three entries is visited.
    t.ForEachEntry([](uintptr_t, uintptr_t, void* c) { return ++*static_cast<int*>(c), false; }, &visits);
    EXPECT_EQ(1, visits);
    uintptr_t sum = 0;
    t.ForEachValue([](uintptr_t v, void* c) { *static_cast<uintptr_t*>(c) += v; }, &sum);
    EXPECT_EQ(601u, sum);
    t.Remove(2);
    EXPECT_EQ(200u, t.freed.back());
}

TEST_F(HashTableTest, StringKeys) {
    StringHashTable folded(15, 0);
    folded.Insert("Content-Type", 1);
    folded.Insert("content-type", 2);
    EXPECT_EQ(1, folded.count);
    uintptr_t v = 0;
    EXPECT_TRUE(folded.Lookup("CONTENT-TYPE", &v));
    EXPECT_EQ(2u, v);

    StringHashTable exact(15, StringHashTable::kCaseSensitive);
    exact.Insert("Content-Type", 1);
    exact.Insert("content-type", 2);
    EXPECT_EQ(2, exact.count);
    // The hash ignores case even for the exact table, so both spellings share a bucket and only
    // the key comparison tells them apart.
    EXPECT_EQ(StringHash("Content-Type"), StringHash("content-type"));
    EXPECT_FALSE(exact.Lookup("CONTENT-TYPE", &v));

    // Owned keys: replacing frees the first key and keeps the second; the
    // table frees the rest when it goes (the fixture counts leaks).
    StringHashTable owning(15, StringHashTable::kOwnsKeys);
    char* first = StrDup("key");
    char* second = StrDup("KEY");
    owning.Insert(first, 1);
    owning.Insert(second, 2);
    EXPECT_EQ(1, owning.count);
    EXPECT_EQ(second, reinterpret_cast<char*>(owning.buckets[StringHash("key") % 15]->key));
    owning.Insert(StrDup("other"), 3);
    EXPECT_TRUE(owning.Remove("OTHER"));
}
