#include <gtest/gtest.h>

#include "gc/ScriptValueVisitedSet.h"

using namespace corvex;

TEST(ScriptValueVisitedSetTest, PutFindRemoveAndResize) {
    ScriptValueVisitedSet t;
    ASSERT_TRUE(t.init());
    EXPECT_EQ(t.getCapacity(), 16u);
    // Keys spaced like object addresses; enough of them to grow twice.
    for (uintptr_t i = 1; i <= 40; i++) ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, i * 0x1000 + 0x30, i));
    EXPECT_EQ(t.liveEntries(), 40u);
    EXPECT_EQ(t.getCapacity(), 64u);
    for (uintptr_t i = 1; i <= 40; i++) {
        ScriptValueVisitedSet::Slot* s = t.find(i * 0x1000 + 0x30);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value, i);
    }
    EXPECT_EQ(t.find(0x999000), nullptr);
    ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, 5 * 0x1000 + 0x30, 555));   // update in place
    EXPECT_EQ(t.find(5 * 0x1000 + 0x30)->value, 555u);
    EXPECT_EQ(t.liveEntries(), 40u);
    // Removing leaves deleted slots that keep later keys reachable.
    for (uintptr_t i = 1; i <= 36; i++) t.remove(t.find(i * 0x1000 + 0x30));
    for (uintptr_t i = 37; i <= 40; i++) EXPECT_NE(t.find(i * 0x1000 + 0x30), nullptr);
    EXPECT_EQ(t.liveEntries(), 4u);
    t.shrinkIfSparse();   // 4 live entries x 5 below 64: half the capacity
    EXPECT_EQ(t.getCapacity(), 32u);
    for (uintptr_t i = 37; i <= 40; i++) EXPECT_EQ(t.find(i * 0x1000 + 0x30)->value, i);
    t.destroy();
}

TEST(ScriptValueVisitedSetTest, HashMixesHighAndLowAddressBits) {
    EXPECT_EQ(ScriptValueVisitedSet::hash(0x1000), uint32_t(0x200 ^ (0x1000ull << 29)));
    EXPECT_NE(ScriptValueVisitedSet::hash(0x1000) & 15, ScriptValueVisitedSet::hash(0x1008) & 15);
}

TEST(ScriptValueVisitedSetTest, ChosenCapacityAndAnEmptiedTableAllocateAgainOnPut) {
    ScriptValueVisitedSet t;
    ASSERT_TRUE(t.init(1024));
    EXPECT_EQ(t.getCapacity(), 1024u);
    ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, 0x4030, 1));
    t.destroy();
    EXPECT_EQ(t.getCapacity(), 0u);
    EXPECT_EQ(t.find(0x4030), nullptr);
    ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, 0x5030, 2));
    EXPECT_EQ(t.getCapacity(), ScriptValueVisitedSet::kInitialCapacity);
    EXPECT_EQ(t.find(0x5030)->value, 2u);
    t.destroy();
}

// The table is rebuilt before an insertion once its entries (deleted slots included) fill three
// quarters of it, not one entry earlier: twelve keys fit the sixteen slots of a new table, the
// thirteenth doubles it.
TEST(ScriptValueVisitedSetTest, GrowsWhenThreeQuartersOfTheSlotsAreTaken) {
    ScriptValueVisitedSet t;
    ASSERT_TRUE(t.init());
    for (uintptr_t i = 1; i <= 12; i++) ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, i * 0x1000 + 0x30, i));
    EXPECT_EQ(t.getCapacity(), 16u) << "12 x 4 entries reach 16 x 3 only now";
    ASSERT_TRUE(ScriptValueVisitedSet::Put(&t, 13 * 0x1000 + 0x30, 13));
    EXPECT_EQ(t.getCapacity(), 32u);
    for (uintptr_t i = 1; i <= 13; i++) EXPECT_EQ(t.find(i * 0x1000 + 0x30)->value, i);
    t.destroy();
}
