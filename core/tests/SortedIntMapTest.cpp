/*
 * Tests a map that keeps integer keys in ascending order beside pointer values, and the
 * translation of key events into key codes. The map tests follow growth, replacement and searches
 * by index. The key tests run one event through Init and GetKeyCode, where the result depends on
 * the special and keypad flags and is remembered in keyCode.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/KeyEvent.h"
#include "core/SortedIntMap.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class SortedIntMapTest : public CoreHeapFixture {};

// Makes a recognisable pointer out of a number; it is only compared, never dereferenced.
void* V(intptr_t n) { return reinterpret_cast<void*>(n); }

TEST_F(SortedIntMapTest, InsertReplacesAndGrows) {
    SortedIntMap map;
    map.Init(0);
    EXPECT_EQ(0, map.Capacity());
    EXPECT_EQ(nullptr, map.Insert(5, V(50)));
    EXPECT_EQ(4, map.Capacity());
    EXPECT_EQ(nullptr, map.Insert(3, V(30)));
    EXPECT_EQ(nullptr, map.Insert(9, V(90)));
    // Insert returns the value it replaced, or null for a new key, so this call yields 30's
    // pointer and leaves the count at 3.
    EXPECT_EQ(V(30), map.Insert(3, V(31)));
    ASSERT_EQ(3, map.Count());
    const int32_t keys[] = {3, 5, 9};
    const intptr_t values[] = {31, 50, 90};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(keys[i], map.KeyAt(i));
        EXPECT_EQ(V(values[i]), map.ValueAt(i));
    }
    map.Insert(7, V(70));
    EXPECT_EQ(4, map.Capacity());
    map.Insert(1, V(10));  // the fifth key
    EXPECT_EQ(8, map.Capacity());
    const int32_t after[] = {1, 3, 5, 7, 9};
    for (int i = 0; i < 5; i++) EXPECT_EQ(after[i], map.KeyAt(i));
    // Inserting 1 at the front moved key 7 from index 2 to 3, and its value has to move with it.
    EXPECT_EQ(V(70), map.ValueAt(3));
}

TEST_F(SortedIntMapTest, LookupsAndRanges) {
    SortedIntMap map;
    map.InitLarge();
    EXPECT_EQ(1024, map.Capacity());
    for (int32_t k : {3, 5, 9}) map.Insert(k, V(k));
    struct Case {
        int32_t key, floor, lower;
        bool contains;
    };
    // The floor is the last index whose key is not above the one sought, or -1; the lower bound is
    // the first whose key is not below it, or the count. Among 3, 5 and 9, key 4 gives 0 and 1,
    // and key 10 gives 2 and 3.
    const Case cases[] = {{4, 0, 1, false}, {2, -1, 0, false}, {10, 2, 3, false}, {5, 1, 1, true}, {9, 2, 2, true}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.floor, map.FloorIndex(k.key)) << k.key;
        EXPECT_EQ(k.lower, map.LowerBound(k.key)) << k.key;
        EXPECT_EQ(k.contains, map.Contains(k.key)) << k.key;
    }
    // Index 1000 lies within the capacity of 1024 but past the three entries, so the bound has to
    // be the count.
    for (int32_t i : {-1, 3, 1000}) {
        EXPECT_EQ(nullptr, map.ValueAt(i));
        EXPECT_EQ(-1, map.KeyAt(i));
    }
    map.Clear();
    EXPECT_EQ(0, map.Count());
    EXPECT_EQ(1024, map.Capacity());
    EXPECT_FALSE(map.Contains(5));
    map.Destroy();
    EXPECT_EQ(0, map.Capacity());
}

TEST(KeyEventTest, KeyCodesByKind) {
    struct Case {
        int32_t code;
        bool special, keypad;
        int32_t keyCode;
    };
    // The same code means different keys by kind: 'a' is 65 as a plain key but 0 on the keypad,
    // where '5' gives 101.
    const Case cases[] = {
        {'a', false, false, 65}, {'Z', false, false, 90}, {';', false, false, 186}, {'~', false, false, 192},
        {'"', false, false, 222}, {19, false, false, 19},  {200, false, false, 200}, {'5', false, true, 101},
        {'/', false, true, 111},  {'a', false, true, 0},   {24, true, false, 144},   {41, true, false, 112},
        {55, true, false, 126},   {59, true, false, 0x1000000}, {90, true, false, 0x100001F},
        {104, true, false, 18},   {1, true, false, 37},
    };
    for (const Case& k : cases) {
        KeyEvent e;
        e.Init(k.code, k.special, false, false, false, false, k.keypad, false, false, false);
        EXPECT_EQ(k.keyCode, e.GetKeyCode()) << k.code << (k.special ? " special" : "") << (k.keypad ? " keypad" : "");
        EXPECT_EQ(k.keyCode, e.keyCode) << "cached";
    }
}

TEST(KeyEventTest, UnknownSpecialKeyIsNotCached) {
    KeyEvent e;
    e.Init(200, true, false, false, false, false, false, false, false, false);
    EXPECT_EQ(-1, e.GetKeyCode());
    e.code = 24;  // the shell reuses the event: the code is looked up afresh
    EXPECT_EQ(144, e.GetKeyCode());
    e.code = 1;  // a known one stays cached
    // Special code 1 alone would give 37, so 144 shows that the cached value answers. Only Init
    // clears it, as the next lines check.
    EXPECT_EQ(144, e.GetKeyCode());
    e.Init(1, true, false, false, false, false, false, false, false, false);
    EXPECT_EQ(37, e.GetKeyCode());
}

}  // namespace
