// The RTMFP library's object model and containers (range sets and rarity maps among them),
// buffers, VLUs, have sets on the wire and socket addresses.
#include <gtest/gtest.h>

#include "RtmfpTestPlatform.h"

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRangeSet.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

namespace {

// Counts living instances through its constructor and destructor, which shows leaks and early
// frees. The count is static, so tests that check it set it to 0 first.
struct Counted : RtmfpRefObject {
    static inline int live = 0;
    int value;
    explicit Counted(int v = 0) : value(v) { ++live; }
    ~Counted() override { --live; }
};

TEST(RtmfpRefObjectTest, RetainAndReleaseDestroyOnce)
{
    Counted::live = 0;
    auto* o = new Counted;
    // A new object starts with one reference, its creator's. Retain makes it two, Release one, and
    // the object lives on until ReleaseRef gives up the last. ReleaseRef returns null, so a caller
    // can clear its pointer in the same statement.
    EXPECT_EQ(1, o->RefCount());
    RtmfpRefObject::Retain(o);
    RtmfpRefObject::Release(o);
    EXPECT_EQ(1, Counted::live);
    EXPECT_EQ(nullptr, RtmfpRefObject::ReleaseRef(o));
    EXPECT_EQ(0, Counted::live);
    RtmfpRefObject::Release(nullptr);
}

TEST(RtmfpHandleListTest, HandlesAreReusedOldestFreedFirst)
{
    RtmfpHandleList list;
    int a = 1;
    // Handles start at 2. Handle 0 marks the end of a walk and 1 names no item, so a capacity of 4
    // has room for just two items and the third push has to grow the list.
    EXPECT_EQ(2, list.PushBack(&a));
    EXPECT_EQ(3, list.PushBack(&a));
    EXPECT_EQ(4, list.Capacity());
    EXPECT_EQ(4, list.PushBack(&a)); // the third insertion grows to 16
    EXPECT_EQ(16, list.Capacity());
    // The freed handle joins the end of the free ones, behind 5 to 15. It comes back only after
    // those are used up, which puts off the moment when a stale handle names some other item.
    ASSERT_TRUE(list.Remove(2));
    EXPECT_EQ(5, list.PushBack(&a));
    EXPECT_EQ(6, list.PushBack(&a));
    for (int expected = 7; expected <= 15; ++expected) EXPECT_EQ(expected, list.PushBack(&a));
    EXPECT_EQ(2, list.PushBack(&a)); // only now
    EXPECT_EQ(nullptr, list.Get(1));
    EXPECT_FALSE(list.Remove(0));
    EXPECT_FALSE(list.Remove(1));
    EXPECT_FALSE(list.Remove(99));
    // The position to insert at, handle 99, does not exist, so nothing goes in and -1 comes back.
    EXPECT_EQ(-1, list.Insert(&a, 99, true));
    RtmfpHandleList empty;
    EXPECT_EQ(0, empty.Next(0));
    // Later growths take half as much again plus two: 26, 41, 63 entries.
    RtmfpHandleList grown;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 60; ++i) {
        grown.PushBack(&a);
        if (capacities.empty() || capacities.back() != grown.Capacity()) capacities.push_back(grown.Capacity());
    }
    // The half is rounded down: 16 + 8 + 2 = 26, 26 + 13 + 2 = 41, 41 + 20 + 2 = 63. The step from
    // 4 to 16 does not follow this rule.
    EXPECT_EQ((std::vector<int32_t>{4, 16, 26, 41, 63}), capacities);
    EXPECT_EQ(62, grown.PushBack(&a)); // handles 2 to 61 are taken
}

TEST(RtmfpHandleListTest, OrderMovesAndRotation)
{
    RtmfpHandleList list;
    int v[4] = {0, 1, 2, 3};
    int h[4];
    for (int i = 0; i < 4; ++i) h[i] = list.PushBack(&v[i]);
    auto order = [&] {
        std::string s;
        // Handles run in list order only through Next, not by their numbers, and the walk ends at
        // handle 0.
        for (int x = list.FirstHandle(); x > 0; x = list.Next(x)) s += char('0' + *static_cast<int*>(list.Get(x)));
        return s;
    };
    EXPECT_EQ("0123", order());
    // Makes the item after h[1] the front and keeps the cyclic order, so 0123 becomes 2301.
    ASSERT_TRUE(list.RotateAfter(h[1]));
    EXPECT_EQ("2301", order());
    ASSERT_TRUE(list.MoveToFront(h[3]));
    EXPECT_EQ("3201", order());
    ASSERT_TRUE(list.MoveToBack(h[2]));
    EXPECT_EQ("3012", order());
    // The moves relink entries without renumbering them, so the first item still answers to the
    // handle it got when pushed.
    EXPECT_EQ(h[0], list.Find(&v[0]));
    // The same pointer may be stored more than once; this adds a second entry for item 3 beside
    // the one already there.
    list.InsertBefore(&v[3], h[0]);
    EXPECT_EQ("33012", order());
}

TEST(RtmfpReleasePoolTest, ReleasesWhatWasAdded)
{
    Counted::live = 0;
    {
        RtmfpReleasePool pool;
        // The pool takes over the reference that `new` gave, so the test must not release these
        // objects itself. They live until the pool goes out of scope, and adding null is allowed.
        pool.Add(new Counted);
        pool.Add(new Counted);
        pool.Add<Counted>(nullptr);
        EXPECT_EQ(2, Counted::live);
    }
    EXPECT_EQ(0, Counted::live);
}

TEST(RtmfpSortedListTest, SetHoldsAnObjectOnceAndMapReplaces)
{
    Counted::live = 0;
    {
        RtmfpSet set;
        auto* o = new Counted;
        ASSERT_TRUE(set.Insert(o));
        // Inserting an object that is already there succeeds but adds neither an entry nor a
        // reference: the count of 2 below is the test's reference plus the set's one.
        ASSERT_TRUE(set.Insert(o));
        EXPECT_EQ(1, set.Count());
        EXPECT_EQ(2, o->RefCount());
        // Adding a set to itself must end and change nothing, though it reads and inserts into the
        // same list.
        EXPECT_TRUE(set.AddAll(&set));
        EXPECT_FALSE(set.AddAll(nullptr));
        EXPECT_EQ(1, set.Count());
        o->Release();

        // With these comparators keys match by their bytes and not by address, so the separate
        // `probe` object below finds the value stored under `key`.
        RtmfpMap map(RtmfpBufferLess, RtmfpBufferEqual);
        auto* key = new RtmfpBuffer("k", 1);
        auto* first = new Counted(1);
        auto* second = new Counted(2);
        // Put takes the value first and the key second.
        ASSERT_TRUE(map.Put(first, key));
        ASSERT_TRUE(map.Put(second, key));
        EXPECT_EQ(1, map.Count());
        EXPECT_EQ(1, first->RefCount()); // the old value was released
        RtmfpBuffer probe("k", 1);
        EXPECT_EQ(second, map.Get(&probe));
        first->Release();
        second->Release();
        key->Release();
    }
    EXPECT_EQ(0, Counted::live);
}

TEST(RtmfpSortedListTest, CollidingHashesStaySeparateInInsertionOrder)
{
    // Two five-byte keys whose hashes are equal (found by a search over random keys).
    const std::string a("\xe9\xe2\xc1\xdd\x0a", 5), b("\x31\x60\x9c\xab\xfb", 5);
    // Guards the premise: without equal hashes the checks below would not reach the tie between
    // different keys.
    ASSERT_EQ(RtmfpBuffer::Hash(a.data(), 5), RtmfpBuffer::Hash(b.data(), 5));
    RtmfpMap map(RtmfpBufferLess, RtmfpBufferEqual);
    auto* ka = new RtmfpBuffer(a.data(), 5);
    auto* kb = new RtmfpBuffer(b.data(), 5);
    auto* va = new Counted(1);
    auto* vb = new Counted(2);
    ASSERT_TRUE(map.Put(va, ka));
    ASSERT_TRUE(map.Put(vb, kb));
    EXPECT_EQ(2, map.Count());
    EXPECT_EQ(va, map.Get(ka));
    EXPECT_EQ(vb, map.Get(kb));
    std::vector<int> order;
    // The callback gets key, value and the context pointer; returning true keeps the walk going.
    map.ForEachEntry([](RtmfpRefObject*, RtmfpRefObject* v, void* c) {
        static_cast<std::vector<int>*>(c)->push_back(static_cast<Counted*>(v)->value);
        return true;
    }, &order);
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    RtmfpBuffer copyOfA(a.data(), 5);
    EXPECT_FALSE(map.RemoveElement(&copyOfA)); // equal, not identical
    EXPECT_TRUE(map.RemoveKey(&copyOfA));
    // Removing one key must leave the other key with the same hash in place.
    EXPECT_EQ(vb, map.Get(kb));
    // Drops the test's own references. The map still holds its references to kb and vb, so these
    // two live until the map is destroyed.
    for (auto* o : std::initializer_list<RtmfpRefObject*>{ka, kb, va, vb}) o->Release();
}

// Orders Counted objects by their tens only, so 3 and 7 tie; only the same object is equal.
struct TensComparator : RtmfpComparator {
    bool Less(const void* a, const void* b) const override
    {
        // Integer division makes the tie: 3 / 10 and 7 / 10 are both 0, so neither is less than
        // the other, while 12 gives 1 and 25 gives 2.
        return static_cast<const Counted*>(a)->value / 10 < static_cast<const Counted*>(b)->value / 10;
    }
    bool Equal(const void* a, const void* b) const override { return RtmfpIdentityEqual(a, b); }
};

// Writes a blank after each value, the last included, so the expected strings end in one.
std::string Values(const RtmfpSortedList& list)
{
    std::string out;
    list.ForEach([](void* e, void* c) {
        *static_cast<std::string*>(c) += std::to_string(static_cast<Counted*>(e)->value) + " ";
        return true;
    }, &out);
    return out;
}

TEST(RtmfpSortedListTest, TiesKeepInsertionOrderAndEqualElementsGoBeforeTheirTwin)
{
    Counted::live = 0;
    {
        auto* comparator = new TensComparator;
        RtmfpSortedList list(comparator, true);
        comparator->Release(); // the list holds its own reference
        Counted a(3), b(7), c(5), later(25), earlier(12);
        for (Counted* o : {&a, &b, &c, &later, &earlier}) o->Retain(); // on the stack: never freed by a release
        // Inserted as 25, 3, 7, 12, 5. The tens sort first, and within the tie of 3, 7 and 5 the
        // order of insertion stays.
        for (Counted* o : {&later, &a, &b, &earlier, &c}) ASSERT_TRUE(list.Insert(o));
        EXPECT_EQ("3 7 5 12 25 ", Values(list));
        // Without replace-on-equal the same object goes in again, right before its first copy and
        // after the ties passed on the way.
        ASSERT_TRUE(list.Insert(&b));
        EXPECT_EQ("3 7 7 5 12 25 ", Values(list));
        // The walk meets the first copy of 3 at the very front, so the new one goes ahead of it
        // and no tie is passed.
        ASSERT_TRUE(list.Insert(&a));
        EXPECT_EQ("3 3 7 7 5 12 25 ", Values(list));
        EXPECT_EQ(7, list.Count());
        EXPECT_EQ(&a, list.First());
        EXPECT_EQ(&c, list.Find(&c));
        // Removal walks the ties to the element it matches.
        ASSERT_TRUE(list.RemoveElement(&c));
        // Takes out one copy of 7 and leaves the other, so the list still holds one reference to
        // b.
        ASSERT_TRUE(list.RemoveKey(&b));
        EXPECT_EQ("3 3 7 12 25 ", Values(list));
        EXPECT_FALSE(list.RemoveElement(&c));
        EXPECT_EQ(3, b.RefCount()); // its own, the test's and the copy still stored
        // The objects are declared after the list and so are destroyed before it. The list must be
        // empty by then, or its destructor would release objects that no longer exist.
        list.Clear();
        // What remains is the first reference of each object and the one from the Retain above.
        for (Counted* o : {&a, &b, &c, &later, &earlier}) EXPECT_EQ(2, o->RefCount());
        // Read while the list still lives: the one reference left is the list's own.
        EXPECT_EQ(1, comparator->RefCount());
    }
    EXPECT_EQ(0, Counted::live);
}

TEST(RtmfpSortedListTest, EmptyingTheListLowersItsTopLevelToZero)
{
    RtmfpUInt64Map map;
    auto* v = new Counted;
    for (uint64_t k = 0; k < 2000; ++k) ASSERT_TRUE(map.Put(v, k));
    // 2000 draws of a level with probability 1/3 each step reach above level 0.
    EXPECT_GT(map.TopLevel(), 0);
    // Reaching level 20 takes twenty draws of 1/3 in a row, about one in 3.5 billion, so even 2000
    // tries practically never get there.
    EXPECT_LT(map.TopLevel(), 20);
    // Removes the lower half upwards and the upper half downwards, so both the first and the last
    // element are taken out again and again. The second loop stops at 999, so its unsigned counter
    // does not wrap.
    for (uint64_t k = 0; k < 1000; ++k) ASSERT_TRUE(map.Remove(k));
    for (uint64_t k = 1999; k >= 1000; --k) ASSERT_TRUE(map.Remove(k));
    EXPECT_EQ(0, map.Count());
    EXPECT_EQ(0, map.TopLevel());
    // An empty map has nothing to remove and says so. It stays usable, as the next Put shows.
    EXPECT_FALSE(map.RemoveFirst());
    ASSERT_TRUE(map.Put(v, 9));
    EXPECT_EQ(v, map.Get(9));
    EXPECT_TRUE(map.RemoveFirst());
    EXPECT_EQ(0, map.TopLevel());
    v->Release();
}

TEST(RtmfpSortedListTest, ManyElementsStaySortedAndSafeVisitSurvivesRemoval)
{
    Counted::live = 0;
    {
        RtmfpUInt64Map map;
        for (uint64_t k = 0; k < 500; ++k) {
            auto* v = new Counted(static_cast<int>(k));
            // 7919 shares no factor with 1000, so the 500 keys are all different, and they arrive
            // out of order: 0, 919, 838 and so on.
            ASSERT_TRUE(map.Put(v, (k * 7919) % 1000));
            // From here the map holds the only reference, so the live count of 0 at the end shows
            // that the map released its values.
            v->Release();
        }
        EXPECT_EQ(500, map.Count());
        struct Walk {
            uint64_t last;
            bool sorted, first;
            int visited;
            RtmfpUInt64Map* map;
        } walk{0, true, true, 0, &map};
        map.SafeForEachEntry([](uint64_t key, RtmfpRefObject*, void* c) {
            auto* w = static_cast<Walk*>(c);
            // The first key is let off the comparison because it is 0, the same as the starting
            // value of `last`, and would count as out of order.
            if (!w->first && key <= w->last) w->sorted = false;
            w->first = false;
            w->last = key;
            ++w->visited;
            // Remove this one and the next few: the snapshot still visits them.
            for (uint64_t k = key; k < key + 3; ++k) w->map->Remove(k);
            return true;
        }, &walk);
        EXPECT_TRUE(walk.sorted);
        // All 500 entries are visited although the callback removes some of them before their
        // turn; the map itself is empty afterwards.
        EXPECT_EQ(500, walk.visited);
        EXPECT_EQ(0, map.Count());
        auto* v = new Counted;
        EXPECT_TRUE(map.Put(v, 5)); // works again after emptying
        v->Release();
        EXPECT_EQ(1, map.Count());
    }
    EXPECT_EQ(0, Counted::live);
}

TEST(RtmfpRandomTest, MinimalStandardSequence)
{
    RtmfpRandom r;
    r.SetSeed(1);
    // Each number is the one before times 16807, modulo 2^31 - 1. From seed 1 that gives 16807 and
    // then its square, 282475249; the third product is the first to pass the modulus.
    EXPECT_EQ(16807u, r.Next());
    EXPECT_EQ(282475249u, r.Next());
    EXPECT_EQ(1622650073u, r.Next());
    // Seeding again restarts the sequence, so the 10000 steps are counted from the seed and not
    // from the three draws above.
    r.SetSeed(1);
    uint32_t x = 0;
    for (int i = 0; i < 10000; ++i) x = r.Next();
    EXPECT_EQ(1043618065u, x); // the published check value after 10000 steps
}

TEST(RtmfpBufferTest, HexHashAndCompare)
{
    RtmfpBuffer b;
    EXPECT_TRUE(b.AppendHex("0aFf"));
    EXPECT_TRUE(b.Equals("\x0a\xff", 2));
    // A wrong digit or an odd number of digits fails without appending anything, not even the "12"
    // that could be read from "123": the length stays 2.
    EXPECT_FALSE(b.AppendHex("1g"));
    EXPECT_FALSE(b.AppendHex("123"));
    EXPECT_EQ(2u, b.Length());
    EXPECT_TRUE(b.AppendHex(nullptr));
    RtmfpBuffer text;
    text.AppendAsHex(b.Data(), b.Length());
    EXPECT_TRUE(text.Equals("0aff", 4));
    EXPECT_EQ(0xFFFFFFFFu, RtmfpBuffer::Hash("\xff", 1));
    RtmfpBuffer shorter("\x0a", 1);
    // The longer buffer is the greater one when the shorter is its beginning. Compared with null
    // the answer is -1.
    EXPECT_EQ(1, b.Compare(&shorter));
    EXPECT_EQ(-1, shorter.Compare(&b));
    EXPECT_EQ(-1, b.Compare(nullptr));
    RtmfpBuffer fixed;
    // With a fixed capacity of 4, asking for length 5 fails where it would need growth. The second
    // InitIfEmpty fails because the buffer has been set up already.
    ASSERT_TRUE(fixed.InitIfEmpty(nullptr, 4, RtmfpBuffer::kFixedCapacity));
    EXPECT_FALSE(fixed.SetLength(5));
    EXPECT_FALSE(fixed.InitIfEmpty(nullptr, 1));
}

TEST(RtmfpVluTest, EncodingsAndCutInput)
{
    struct Case {
        uint64_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {300, {0x82, 0x2c}},
        {~uint64_t(0), {0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Case& c : cases) {
        // Seven bits go in each byte, highest first, and a set top bit says that more follow: 300
        // = 2 * 128 + 44 gives 0x82, 0x2c. Ten bytes are enough for 64 bits, the first of them
        // carrying a single bit.
        uint8_t out[10];
        int n = RtmfpWriteVlu(c.value, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
        uint64_t back;
        EXPECT_EQ(n, RtmfpReadVlu(c.bytes.data(), &back, c.bytes.data() + c.bytes.size()));
        EXPECT_EQ(c.value, back);
        // With the last byte out of reach the number has no end, and the reader returns 0 as the
        // count of bytes read.
        if (n > 1) EXPECT_EQ(0, RtmfpReadVlu(c.bytes.data(), &back, c.bytes.data() + n - 1)); // cut
    }
    // Past 64 bits: all ones, and every byte counts.
    std::vector<uint8_t> big(12, 0xff);
    // The clear top bit ends the number at the twelfth byte; the bytes before it all announce
    // another.
    big.back() = 0x01;
    uint64_t v;
    EXPECT_EQ(12, RtmfpReadVlu(big.data(), &v, big.data() + big.size()));
    EXPECT_EQ(~uint64_t(0), v);
    // A length VLU may not claim more than follows it.
    uint8_t option[] = {0x05, 1, 2, 3};
    uint32_t length;
    EXPECT_EQ(0, RtmfpReadOptionLength(option, &length, option + sizeof(option)));
    RtmfpBuffer opt;
    ASSERT_TRUE(RtmfpAppendOption(0x0f, "ab", 2, opt));
    // The length 3 counts the type byte and the two bytes of data. The literal is split because
    // "\x0f" followed directly by "ab" would be read as one longer hex escape.
    EXPECT_TRUE(opt.Equals("\x03\x0f" "ab", 4));
}

TEST(RtmfpRangeSetTest, MergesTouchingRanges)
{
    RtmfpRangeSet s;
    s.Add(5);
    s.Add(7);
    EXPECT_EQ(2, s.RangeCount());
    // Index 6 closes the gap between 5 and 7, leaving the single range 5..7. Later 0..3 stays
    // apart from it until 4 is added, which makes 0..7.
    s.Add(6);
    EXPECT_EQ(1, s.RangeCount());
    s.Add(9, 8); // nothing
    s.Add(0, 3);
    EXPECT_EQ(2, s.RangeCount());
    s.Add(4, 4);
    EXPECT_EQ(1, s.RangeCount());
    EXPECT_TRUE(s.Contains(0));
    EXPECT_TRUE(s.Contains(7));
    EXPECT_FALSE(s.Contains(8));
    // Cuts 0..7 into 0..2 and 4..7.
    s.Remove(3);
    EXPECT_EQ(2, s.RangeCount());
    EXPECT_FALSE(s.Contains(3));
}

using rtmfptest::Ranges;
using rtmfptest::RangesOf;

// Builds the set through Add, so the given ranges may come in any order; touching ones would be
// merged.
RtmfpRangeSet SetOf(const Ranges& ranges)
{
    RtmfpRangeSet s;
    for (auto& r : ranges) s.Add(r.first, r.second);
    return s;
}

// The highest index there is. Adding 1 to it wraps to 0, so the cases using it check that
// neighbours are not worked out by a plain `hi + 1`.
constexpr uint64_t kTop = UINT64_MAX;

// One operation on a set: what it held, the operation, what it holds after.
struct RangeSetCase {
    const char* name;
    Ranges before;
    char op; // '+' Add, '-' Remove, '&' Intersect, '\\' Subtract, 'u' AddAll (operands as a set)
    Ranges operand;
    Ranges after;
};

TEST(RtmfpRangeSetTest, OperationsKeepSortedDisjointUntouchingRanges)
{
    // Ranges include both ends. So 5..9 touches 10..20, but not 11..12, because 10 is missing; and
    // taking 12..14 out of 10..20 leaves 10..11 and 15..20.
    const RangeSetCase cases[] = {
        {"a range bridging two merges all three", {{5, 9}, {21, 30}}, '+', {{10, 20}}, {{5, 30}}},
        {"touching on either side merges", {{5, 9}}, '+', {{10, 10}, {4, 4}}, {{4, 10}}},
        {"a gap of one keeps them apart", {{5, 9}}, '+', {{11, 12}}, {{5, 9}, {11, 12}}},
        {"an empty range adds nothing", {{5, 9}}, '+', {}, {{5, 9}}},
        {"0 and the top do not touch across the wrap", {{kTop, kTop}}, '+', {{0, 0}}, {{0, 0}, {kTop, kTop}}},
        {"next to the top merges", {{kTop, kTop}}, '+', {{kTop - 1, kTop - 1}}, {{kTop - 1, kTop}}},
        {"next to 0 merges", {{1, 5}}, '+', {{0, 0}}, {{0, 5}}},
        {"an enclosing range is split", {{10, 20}}, '-', {{12, 14}}, {{10, 11}, {15, 20}}},
        {"ranges crossing an end are cut, inner ones dropped", {{1, 5}, {7, 8}, {10, 15}}, '-', {{4, 11}},
         {{1, 3}, {12, 15}}},
        {"the ends of the whole line are cut", {{0, kTop}}, '-', {{0, 0}, {kTop, kTop}}, {{1, kTop - 1}}},
        {"removing what is not there changes nothing", {{1, 2}}, '-', {{5, 9}}, {{1, 2}}},
        {"intersecting keeps what both hold", {{0, 10}, {20, 30}}, '&', {{5, 25}, {kTop, kTop}}, {{5, 10}, {20, 25}}},
        {"intersecting with nothing empties", {{0, 10}}, '&', {}, {}},
        {"intersecting at the top", {{kTop - 3, kTop}}, '&', {{kTop, kTop}}, {{kTop, kTop}}},
        {"subtracting", {{0, 10}}, '\\', {{0, 1}, {5, 5}, {9, 20}}, {{2, 4}, {6, 8}}},
        {"adding all merges", {{0, 1}}, 'u', {{2, 3}, {9, 9}}, {{0, 3}, {9, 9}}},
    };
    for (const RangeSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        RtmfpRangeSet s = SetOf(c.before);
        const RtmfpRangeSet other = SetOf(c.operand);
        switch (c.op) {
        case '+':
            // A range whose low end lies above its high end is empty and must leave the set as it
            // was.
            if (c.operand.empty()) s.Add(9, 8);
            for (auto& r : c.operand) s.Add(r.first, r.second);
            break;
        case '-':
            // Put before each removal case, so that an empty range is shown to remove nothing
            // whatever the set holds.
            s.Remove(9, 8);
            for (auto& r : c.operand) s.Remove(r.first, r.second);
            break;
        case '&': s.Intersect(other); break;
        case '\\': s.Subtract(other); break;
        default: s.AddAll(other); break;
        }
        // Compares the stored ranges themselves and not just membership, so touching ranges left
        // unmerged or out of order would fail.
        EXPECT_EQ(c.after, RangesOf(s));
    }
}

TEST(RtmfpRangeSetTest, CountsFirstLastAndWalks)
{
    RtmfpRangeSet s = SetOf({{5, 9}, {20, 20}});
    EXPECT_EQ(6u, s.Count());
    EXPECT_EQ(5u, s.First());
    EXPECT_EQ(20u, s.Last());
    EXPECT_TRUE(s.Contains(20));
    EXPECT_FALSE(s.Contains(10));
    std::vector<uint64_t> seen;
    // Returning false stops the walk after the index just visited: 7 is still recorded, 8 is not
    // reached.
    s.ForEachIndex([&](uint64_t i) {
        seen.push_back(i);
        return i < 7;
    });
    EXPECT_EQ((std::vector<uint64_t>{5, 6, 7}), seen);
    RtmfpRangeSet all = SetOf({{0, kTop}});
    // The full line has 2^64 indices, one more than the result can hold, so Count stops at the
    // largest value instead of wrapping to 0.
    EXPECT_EQ(kTop, all.Count());
    RtmfpRangeSet empty;
    EXPECT_TRUE(empty.IsEmpty());
    // An empty set answers 0 for First and Last, just as a set holding only index 0 would; IsEmpty
    // tells them apart.
    EXPECT_EQ(0u, empty.First());
    EXPECT_EQ(0u, empty.Last());
    EXPECT_EQ(0u, empty.Count());
    // A walk at the top ends without wrapping to 0.
    RtmfpRangeSet top = SetOf({{kTop - 1, kTop}});
    seen.clear();
    // The callback never stops the walk, so it has to end by itself at the last index, where a
    // test of `i <= hi` would hold for ever.
    top.ForEachIndex([&](uint64_t i) {
        seen.push_back(i);
        return true;
    });
    EXPECT_EQ((std::vector<uint64_t>{kTop - 1, kTop}), seen);
}

TEST(RtmfpRangeTest, ExtendsAndTouchesWithoutWrapping)
{
    RtmfpRange r(10, 20);
    // An upside-down range is ignored and 10..20 stays; extending by 5..12 then moves only the low
    // end.
    r.Extend(30, 25);
    EXPECT_EQ(10u, r.lo);
    EXPECT_EQ(20u, r.hi);
    r.Extend(5, 12);
    EXPECT_EQ(5u, r.lo);
    // For 5..20 the neighbours are 21 and 4, so 21..30 and 0..4 touch it, while 22..30 and 0..3
    // each leave one index between.
    EXPECT_TRUE(r.Touches(21, 30));
    EXPECT_TRUE(r.Touches(0, 4));
    EXPECT_FALSE(r.Touches(22, 30));
    EXPECT_FALSE(r.Touches(0, 3));
    RtmfpRange top(kTop, kTop), bottom(0, 0);
    // The top and 0 are not neighbours, although top + 1 wraps to 0.
    EXPECT_FALSE(top.Touches(0, 0));
    EXPECT_FALSE(bottom.Touches(kTop, kTop));
    EXPECT_TRUE(top.Touches(kTop - 1, kTop - 1));
}

TEST(RtmfpRarityMapTest, CountsOverlapsAndSegmentsCandidates)
{
    RtmfpRarityMap map;
    // Three calls cover 1..4 and one covers 5..10, giving counts of 3 and 1. Adding 3..21 then
    // raises 3..4 to 4, 5..10 to 2 and 20..21 to 2, while 1..2 stays at 3 and 22 at 1.
    map.AddCounted(1, 10);
    map.AddCounted(1, 4);
    map.AddCounted(1, 4);
    map.AddCounted(20, 22);
    map.AddCounted(3, 21); // splits on both sides and fills the gap 11..19 with 1
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> got;
    for (auto& s : map.Ranges()) got.emplace_back(s.low, s.high, s.count);
    const std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> want = {
        {1, 2, 3}, {3, 4, 4}, {5, 10, 2}, {11, 19, 1}, {20, 21, 2}, {22, 22, 1}};
    EXPECT_EQ(want, got);
    std::vector<RtmfpRarityMap::Segment> segments;
    // Cuts the candidates where the count changes. Candidates that no range covers still come out,
    // with a count of 0: here index 0 and 23..25.
    map.Segments(SetOf({{0, 3}, {21, 25}}), segments);
    got.clear();
    for (auto& s : segments) got.emplace_back(s.low, s.high, s.count);
    const std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> cut = {
        {0, 0, 0}, {1, 2, 3}, {3, 3, 4}, {21, 21, 2}, {22, 22, 1}, {23, 25, 0}};
    EXPECT_EQ(cut, got);
    map.AddCounted(kTop - 1, kTop);
    map.AddCounted(kTop, kTop);
    // Only the top index was added twice, so it has to become a range of its own, split from the
    // one below without wrapping.
    EXPECT_EQ(2u, map.Ranges().back().count);
    EXPECT_EQ(kTop, map.Ranges().back().high);
    map.Clear();
    segments.clear();
    map.Segments(SetOf({{4, 4}}), segments);
    ASSERT_EQ(1u, segments.size());
    EXPECT_EQ(0u, segments[0].count);
}

TEST(RtmfpReplicationWireTest, HaveSetsAndChangesAreWrittenAsRangesAndGaps)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> wire;
    };
    RtmfpBuffer full, single, range, withdrawn, empty;
    // AppendHaveSet writes no leading byte, so the caller puts kHave in front, and an empty set
    // leaves the buffer empty. AppendHaveChange writes its leading byte itself.
    ASSERT_TRUE(full.Append(&RtmfpNeighbor::kHave, 1));
    ASSERT_TRUE(RtmfpNeighbor::AppendHaveSet(SetOf({{5, 9}, {20, 20}}), full));
    ASSERT_TRUE(RtmfpNeighbor::AppendHaveSet(RtmfpRangeSet(), empty));
    ASSERT_TRUE(RtmfpNeighbor::AppendHaveChange(7, 7, true, single));
    ASSERT_TRUE(RtmfpNeighbor::AppendHaveChange(7, 10, true, range));
    ASSERT_TRUE(RtmfpNeighbor::AppendHaveChange(300, 301, false, withdrawn));
    auto bytes = [](const RtmfpBuffer& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Length()); };
    // A range is written as its start and then high minus low: 5..9 gives 5, 4. The next start is
    // written as the number of missing indices less one, as ranges in a set are at least one
    // apart: 10..19 are missing, so 9, then 0 for the lone 20. A single changed index omits the
    // second number.
    const Case cases[] = {
        {"5..9 and 20", bytes(full), {0x10, 5, 4, 9, 0}},
        {"the empty set", bytes(empty), {}},
        {"the single index 7", bytes(single), {0x10, 7}},
        {"7..10", bytes(range), {0x10, 7, 3}},
        {"300..301 withdrawn", bytes(withdrawn), {0x11, 0x82, 0x2c, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wire, c.bytes);
    }
}

RtmfpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    RtmfpAddress x;
    uint8_t bytes[4] = {a, b, c, d};
    x.SetAddress(bytes, 4, port);
    return x;
}

// Takes at most eight groups, as many as the 16 bytes hold; fewer leave the rest zero.
RtmfpAddress V6(std::initializer_list<uint16_t> groups, uint16_t port)
{
    RtmfpAddress x;
    uint8_t bytes[16] = {};
    int i = 0;
    for (uint16_t g : groups) {
        // High byte first, the order in which addresses travel on the network.
        bytes[2 * i] = g >> 8;
        bytes[2 * i + 1] = g & 255;
        ++i;
    }
    x.SetAddress(bytes, 16, port);
    return x;
}

TEST(RtmfpAddressTest, WireFormText)
{
    RtmfpAddress a = V4(192, 0, 2, 1, 1935);
    a.origin = 2;
    // One byte for the origin, up to 16 for the address and two for the port. An IPv4 address
    // takes 1 + 4 + 2 = 7, and port 1935 is written as 0x07, 0x8f.
    uint8_t out[19];
    ASSERT_EQ(7, a.Encode(out));
    EXPECT_EQ(0, std::memcmp(out, "\x02\xc0\x00\x02\x01\x07\x8f", 7));
    RtmfpAddress back;
    ASSERT_EQ(7, back.Decode(out, out + 7));
    EXPECT_TRUE(back.Equals(&a));
    EXPECT_EQ(2, back.origin);
    // The top bit of the first byte marks an IPv6 address, which needs 19 bytes; with only seven
    // there, Decode returns 0.
    uint8_t v6flag[7] = {0x80, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, back.Decode(v6flag, v6flag + 7));

    struct Case {
        RtmfpAddress address;
        bool addressOnly;
        // The longest run of zero groups is shortened to "::", the first one when two are equally
        // long, as in 2001:db8::1:0:0:1. A lone zero group is written out.
        const char* text;
    } cases[] = {
        {V6({0, 0, 0, 0, 0, 0, 0, 1}, 80), false, "[::1]:80"},
        {V6({0, 0, 0, 0, 0, 0, 0, 1}, 80), true, "::1"},
        {V6({0, 0, 0, 0, 0, 0xffff, 0x0a01, 0x0203}, 1), true, "::ffff:10.1.2.3"},
        {V6({0, 0, 0, 0, 0, 0, 0x0a01, 0x0203}, 1), true, "::10.1.2.3"},
        {V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, 1), true, "2001:db8::1:0:0:1"},
        {V6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 0}, 1), true, "2001:db8:0:1::"},
        {V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, 1), true, "2001:db8:0:1:1:1:1:1"},
        {V4(10, 1, 2, 3, 5), false, "10.1.2.3:5"},
    };
    for (const Case& c : cases) {
        char text[RtmfpAddress::kMaxTextLength];
        int n = c.address.ToText(text, c.addressOnly);
        EXPECT_STREQ(c.text, text);
        // The returned length does not count the closing zero byte.
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n);
    }
}

TEST(RtmfpAddressTest, FamilyConversionAndEquality)
{
    RtmfpAddress a = V4(10, 1, 2, 3, 5);
    // An IPv4 address becomes its mapped form, ::ffff: before the four bytes, and the way back
    // restores the address it came from. The port is kept.
    ASSERT_TRUE(a.ConvertFamily(RtmfpAddress::kFamilyIPv6, true));
    char text[RtmfpAddress::kMaxTextLength];
    a.ToText(text, false);
    EXPECT_STREQ("[::ffff:10.1.2.3]:5", text);
    ASSERT_TRUE(a.ConvertFamily(RtmfpAddress::kFamilyIPv4, true));
    EXPECT_TRUE(a.Equals(&static_cast<const RtmfpAddress&>(V4(10, 1, 2, 3, 5))));
    RtmfpAddress b = V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 7);
    RtmfpAddress before = b;
    // This address is not a mapped IPv4 one, so it cannot be converted, and the failed attempt
    // must leave it as it was.
    EXPECT_FALSE(b.ConvertFamily(RtmfpAddress::kFamilyIPv4, true));
    EXPECT_TRUE(b.Equals(&before));
    RtmfpAddress c = before;
    c.origin = 3;
    // The origin takes no part in equality, so the hash must leave it out too, or equal addresses
    // could have different hashes.
    EXPECT_TRUE(c.Equals(&before));
    EXPECT_EQ(c.Hash(), before.Hash());
    RtmfpAddress none;
    // An address that was never set equals nothing, not even itself.
    EXPECT_FALSE(none.Equals(&none));
    EXPECT_EQ(0u, none.Hash());
}

TEST(RtmfpTimerTest, PeriodicTimerSkipsMissedPeriods)
{
    struct Clock : RtmfpTimerList {
        uint64_t now = 1000;
        uint64_t Now() override { return now; }
    };
    auto* clock = new Clock;
    int fired = 0;
    // The first argument is a delay and the second the period. Scheduled at 1000, the timer is due
    // at 2000. By 4500 the times 2000, 3000 and 4000 have all passed, yet it fires once and moves
    // on to 5000.
    RtmfpTimer* t = clock->Schedule(1000, 1000, [](RtmfpTimer*, uint64_t, void* c) { ++*static_cast<int*>(c); }, &fired,
                                    false);
    clock->now = 1000 + 3500;
    clock->Run();
    EXPECT_EQ(1, fired);
    EXPECT_EQ(5000u, t->Due()); // the first whole period after now
    // Wrap-safe order: a due time past 2^32 still comes after one just before it.
    EXPECT_TRUE(RtmfpTimeBefore(0xFFFFFFF0u, 0x100000010ull));
    t->Cancel();
    t->Release();
    clock->Release();
}

TEST(RtmfpTimerTest, TheListOrdersByWrappingDueTimesTiesByAddressAndTellsEveryChange)
{
    struct Clock : RtmfpTimerList {
        uint64_t now = 0;
        int changes = 0;
        uint64_t Now() override { return now; }
        void TimersChanged() override { ++changes; }
    };
    auto* clock = new Clock;
    auto none = [](RtmfpTimer*, uint64_t, void*) {};
    // 0x10 is 0x20 ms after 0xFFFFFFF0 on the 32-bit clock, though below it as a number.
    RtmfpTimer* afterWrap = clock->Schedule(0x10, 0, none, nullptr, false);
    // Moves the clock close to the 32-bit limit: 0xFFFFFF00 + 0xF0 makes the next two timers due
    // at 0xFFFFFFF0.
    clock->now = 0xFFFFFF00u;
    RtmfpTimer* beforeWrap = clock->Schedule(0xF0, 0, none, nullptr, false);
    RtmfpTimer* tie = clock->Schedule(0xF0, 0, none, nullptr, false);
    EXPECT_EQ(3, clock->changes);
    // Timers due at the same time are ordered by address, which differs from run to run, so the
    // expected first one is worked out here.
    RtmfpTimer* firstOfTie = beforeWrap < tie ? beforeWrap : tie;
    EXPECT_EQ(firstOfTie, clock->First());
    // Adding null changes nothing and is not reported as a change.
    clock->Add(nullptr);
    EXPECT_EQ(3, clock->Count());
    EXPECT_EQ(3, clock->changes);
    clock->RemoveFirst();
    EXPECT_EQ(4, clock->changes);
    EXPECT_EQ(firstOfTie == tie ? beforeWrap : tie, clock->First());
    clock->RemoveFirst();
    EXPECT_EQ(afterWrap, clock->First());
    // Two of these have left the list already; cancelling them is still allowed. The release gives
    // up the reference that Schedule handed to the test.
    for (RtmfpTimer* t : {afterWrap, beforeWrap, tie}) {
        t->Cancel();
        t->Release();
    }
    EXPECT_EQ(0, clock->Count());
    clock->Release();
}

TEST(RtmfpTimerTest, WhatATimerDoesToItselfWhileFiringDecidesItsNextDueTime)
{
    struct Clock : RtmfpTimerList {
        uint64_t now = 10000;
        uint64_t Now() override { return now; }
    };
    struct Hooks {
        RtmfpTimer* other = nullptr;
        std::vector<std::string> fired;
    };
    auto* clock = new Clock;
    Hooks hooks;
    auto moves = [](RtmfpTimer* t, uint64_t now, void* h) {
        static_cast<Hooks*>(h)->fired.push_back("moves");
        // A due time set inside the callback replaces the step of one period: the timer next fires
        // at 10300 + 5000 = 15300, not a period after its old time.
        t->SetDue(now + 5000);
    };
    auto cancels = [](RtmfpTimer* t, uint64_t, void* h) {
        static_cast<Hooks*>(h)->fired.push_back("cancels");
        // Cancelling inside the callback keeps the timer from being put back, although it has a
        // period.
        t->Cancel();
    };
    auto wakes = [](RtmfpTimer*, uint64_t now, void* h) {
        auto* hooks = static_cast<Hooks*>(h);
        hooks->fired.push_back("wakes");
        hooks->other->SetDue(now); // due now: fires in this same pass
    };
    auto woken = [](RtmfpTimer*, uint64_t, void* h) { static_cast<Hooks*>(h)->fired.push_back("woken"); };
    RtmfpTimer* a = clock->Schedule(100, 1000, moves, &hooks, false);
    RtmfpTimer* b = clock->Schedule(200, 1000, cancels, &hooks, false);
    RtmfpTimer* c = clock->Schedule(300, 0, wakes, &hooks, false);
    // `wakes` reads this pointer when it fires, so it must be set before Run. By itself this timer
    // would be due at 70000.
    hooks.other = clock->Schedule(60000, 0, woken, &hooks, false);
    clock->now += 300;
    // Three timers are due by 10300, and the fourth is moved to that moment while the pass is
    // running, so one Run fires all four.
    EXPECT_EQ(4, clock->Run());
    EXPECT_EQ((std::vector<std::string>{"moves", "cancels", "wakes", "woken"}), hooks.fired);
    EXPECT_EQ(clock->now + 5000, a->Due()); // where it moved itself, not a period on
    EXPECT_TRUE(b->Cancelled());
    EXPECT_EQ(1, clock->Count()); // only the one that moved itself is left
    // A cancelled timer stays out of the list whatever due time it is given.
    b->SetDue(clock->now);
    EXPECT_EQ(1, clock->Count());
    EXPECT_EQ(0, clock->Run());
    for (RtmfpTimer* t : {a, b, c, hooks.other}) {
        t->Cancel();
        t->Release();
    }
    clock->Release();
}

} // namespace

#include "kestrel/net/rtmfp/RtmfpBitArray.h"

namespace {

TEST(RtmfpBitArrayTest, ResizeClearsTheBitsItDrops)
{
    RtmfpBitArray bits(16);
    for (uint64_t i = 0; i < 16; ++i) ASSERT_TRUE(bits.Set(true, i));
    ASSERT_TRUE(bits.Resize(13));
    EXPECT_EQ(2u, bits.ByteLength());
    // Bit 0 is the lowest bit of a byte. Thirteen bits need two bytes, and the second keeps bits 8
    // to 12, the low five: 0x1F.
    EXPECT_EQ(0x1F, bits.Bytes()[1]);
    EXPECT_FALSE(bits.Set(true, 13));
    EXPECT_EQ(0, bits.Get(13));
    ASSERT_TRUE(bits.Resize(16));
    // Growing again must bring in zeros. Had the shrink left the old bits in the byte, bit 15
    // would read as set here.
    EXPECT_EQ(0, bits.Get(15));
    EXPECT_EQ(1, bits.Get(12));
    uint8_t bytes[] = {0x81};
    // Built from bytes, the array has eight bits for each byte given.
    RtmfpBitArray from(bytes, 1);
    EXPECT_EQ(8u, from.BitCount());
    EXPECT_EQ(1, from.Get(0));
    EXPECT_EQ(1, from.Get(7));
    EXPECT_FALSE(from.Assign(nullptr, 3));
}

TEST(RtmfpSizedListTest, TotalFollowsAddsAndRemoves)
{
    // The list stores pointers to the caller's strings and asks this function for the size of an
    // item, so the strings must outlive their entries and should keep their length while stored.
    RtmfpSizedList list([](const void* item) { return static_cast<uint32_t>(static_cast<const std::string*>(item)->size()); });
    std::string a = "abc", b = "hello";
    int32_t ha = list.PushBack(&a);
    list.PushFront(&b);
    EXPECT_EQ(8u, list.Total());
    ASSERT_TRUE(list.Remove(ha));
    EXPECT_EQ(5u, list.Total());
    // The handle is no longer in use, so the second removal fails and must not take the 3 off the
    // total again.
    EXPECT_FALSE(list.Remove(ha));
    list.Clear();
    EXPECT_EQ(0u, list.Total());
}

} // namespace
