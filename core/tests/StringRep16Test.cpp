#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "core/StringRep16.h"
#include "core/testing/ScopedVariable.h"
#include "core/tests/CoreHeapFixture.h"
#include "gc/GC.h"
#include "gc/GCBlock.h"
#include "gc/GCSmallAllocator.h"

namespace {

// Each test's strings live on a collector of its own.
class StringRep16Test : public CoreHeapFixture {
protected:
    void SetUp() override
    {
        CoreHeapFixture::SetUp();
        gc = new corvex::GC(corvex::GCHeap::instance(), corvex::GCConfig());
    }
    void TearDown() override
    {
        delete gc;
        CoreHeapFixture::TearDown();
    }
    StringRep16* U(const char* text, int version = 6) { return StringRep16::FromCString(gc, text, version); }
    corvex::GC* gc = nullptr;
};

bool ShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST_F(StringRep16Test, ConcatenationChainsFlattenOnceInOrder)
{
    StringRep16* ab = U("ab"), *cd = U("cd"), *ef = U("ef");
    StringRep16* abcd = StringRep16::Concat(ab, cd);
    StringRep16* all = StringRep16::Concat(abcd, ef);
    EXPECT_FALSE(all->IsFlat());
    EXPECT_EQ(all->Length(), 6);
    const uint16_t* chars = all->GetChars();
    EXPECT_EQ(all->ToUTF8(), "abcdef");
    EXPECT_TRUE(all->IsFlat());
    EXPECT_EQ(all->GetChars(), chars); // no second copy
    // The shared node stays valid after its successor was flattened.
    EXPECT_EQ(abcd->ToUTF8(), "abcd");
}

// Units are plain data: they live with the other pointer-free text buffers, apart from
// the string objects, whose partition holds what is traced.
TEST_F(StringRep16Test, CharacterBuffersLiveInThePartitionOfTextBuffers)
{
    StringRep16* flat = U("abc");
    StringRep16* joined = StringRep16::Concat(U("left part"), U("right"));
    for (StringRep16* s : {flat, joined}) {
        const corvex::GCSmallAllocator* units = corvex::gcBlockOf(s->GetChars())->alloc;
        EXPECT_EQ(units->gcPartition, 2);
        EXPECT_EQ(units->heapPartition, corvex::GC::kHeapPartitionOf[2]);
        EXPECT_EQ(corvex::gcBlockOf(s)->alloc->gcPartition, 0);
    }
}

TEST_F(StringRep16Test, ConcatenationWithAnEmptySideGivesTheOtherObject)
{
    StringRep16* a = U("a"), *empty = U("");
    StringRep16* r1 = StringRep16::Concat(a, empty);
    StringRep16* r2 = StringRep16::Concat(empty, a);
    EXPECT_EQ(r1, a);
    EXPECT_EQ(r2, a);
}

TEST_F(StringRep16Test, LongChainsAreTracedAndCollectedWithoutRecursion)
{
    StringRep16* s = U("x");
    StringRep16* piece = U("y");
    for (int i = 0; i < 200000; ++i)
        s = StringRep16::Concat(s, piece);
    // The chain lives while the stack refers to its head; marking it must not overflow the
    // native stack.
    gc->collect();
    EXPECT_EQ(s->Length(), 200001);
    EXPECT_EQ(s->ToUTF8().substr(0, 3), "xyy");
    const uint64_t held = gc->getBytesInUse();
    s = piece = nullptr;
    for (int i = 0; i < 3; ++i)
        gc->collect();
    EXPECT_LT(gc->getBytesInUse(), held);
}

TEST_F(StringRep16Test, CreationStopsAtTheCountOrTheZeroUnit)
{
    const uint16_t units[] = {'a', 'b', 0, 'c', 0};
    struct Case {
        int32_t count;
        int32_t length;
    } cases[] = {{1, 1}, {2, 2}, {5, 2}, {0, 0}, {-1, 2}, {INT32_MIN, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(StringRep16::Create(gc, units, c.count, false)->Length(), c.length) << c.count;
        EXPECT_EQ(StringRep16::FromUTF16N(gc, units, c.count, 6)->Length(), c.length) << c.count;
    }
    EXPECT_EQ(StringRep16::FromUTF16(gc, units, 5)->Length(), 2);
    EXPECT_TRUE(StringRep16::FromUTF16(gc, units, 5)->Legacy());
    EXPECT_EQ(StringRep16::Create(gc, nullptr, 3, false)->Length(), 0);
}

TEST_F(StringRep16Test, CharCodeAtByEncoding)
{
    struct Case {
        int version;
        int32_t index;
        double expect; // NaN written as -1
    } cases[] = {{6, 0, 'a'}, {6, 2, 'c'}, {6, 5, -1}, {5, 5, 0}, {6, -1, -1}, {5, -1, -1}};
    for (const Case& c : cases) {
        StringRep16* s = U("abc", c.version);
        double v = s->CharCodeAt(c.index);
        if (c.expect < 0)
            EXPECT_TRUE(std::isnan(v)) << c.version << " " << c.index;
        else
            EXPECT_EQ(v, c.expect) << c.version << " " << c.index;
    }
}

TEST_F(StringRep16Test, CompareRules)
{
    StringRep16* empty = U(""), *a = U("a"), *b = U("b"), *a2 = U("a");
    EXPECT_EQ(StringRep16::Compare(empty, a), 1);
    EXPECT_EQ(StringRep16::Compare(a, empty), -1);
    EXPECT_EQ(StringRep16::Compare(a, a2), 0);
    EXPECT_LT(StringRep16::Compare(a, b), 0);
    uint16_t e9[] = {0xE9, 0};
    StringRep16* legacy = StringRep16::Create(gc, e9, 1, true);
    StringRep16* unicode = StringRep16::Create(gc, e9, 1, false);
    EXPECT_NE(StringRep16::Compare(legacy, unicode), 0);
    StringRep16* legacyA = U("a", 5);
    EXPECT_EQ(StringRep16::Compare(legacyA, a), 0); // ASCII matches across encodings
}

TEST_F(StringRep16Test, CompareUnitsFollowsTheRulesOfCompare)
{
    const uint16_t abc[] = {'a', 'b', 'c', 0}, ab[] = {'a', 'b', 0}, none[] = {0}, e9[] = {0xE9, 0};
    struct Case {
        StringRep16* s;
        const uint16_t* units;
        bool legacy;
        int sign; // of the answer
    } cases[] = {
        {U("abc"), abc, false, 0},
        {U("abc", 5), abc, false, 0}, // ASCII matches across encodings
        {U("abc"), ab, false, 1},
        {U("ab"), abc, false, -1},
        {U(""), none, false, 0},
        {U(""), ab, false, 1},
        {U("ab"), none, false, -1},
        {U("ab"), nullptr, false, -1},
        {U(""), nullptr, false, -1},
        {U("\xC3\xA9"), e9, false, 0},
        {U("\xC3\xA9"), e9, true, 1}, // the same unit in the other encoding differs
        {StringRep16::Concat(U("a"), U("bc")), abc, false, 0},
    };
    for (const Case& c : cases) {
        const int32_t r = StringRep16::CompareUnits(c.s, c.units, c.legacy);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.s->ToUTF8() << " legacy " << c.legacy;
    }
}

TEST_F(StringRep16Test, MatchesCStringPrefixWhileBothLast)
{
    struct Case {
        const char* text;
        const char* name;
        bool expect;
    } cases[] = {
        {"_level0", "_level", true}, {"_level", "_level0", true}, {"_lev", "_root", false},
        {"", "anything", true},      {"abc", "", true},           {"\xC3\xA9", "\xE9", false}, // bytes are signed
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(c.text)->MatchesCStringPrefix(c.name), c.expect) << c.text << " / " << c.name;
    EXPECT_TRUE(StringRep16::Concat(U("_le"), U("vel3"))->MatchesCStringPrefix("_level"));
}

TEST_F(StringRep16Test, IndexOfUnitFindsTheLastUnitToo)
{
    EXPECT_EQ(U("a:")->IndexOfUnit(':', 0), 1);
    EXPECT_EQ(U("a:b")->IndexOfUnit(':', 0), 1);
    EXPECT_EQ(U("a:b")->IndexOfUnit(':', 2), -1);
    EXPECT_EQ(U("ab")->IndexOfUnit(':', 0), -1);
}

TEST_F(StringRep16Test, SubstringBounds)
{
    StringRep16* s = U("hello");
    struct Case {
        int32_t start, end;
        const char* expect;
    } cases[] = {{2, 2, ""}, {7, -1, ""}, {1, 3, "el"}, {0, -1, "hello"}, {3, 99, "lo"}, {-4, 2, "he"}};
    for (const Case& c : cases) {
        StringRep16* r = StringRep16::Substring(s, c.start, c.end);
        EXPECT_EQ(r->ToUTF8(), c.expect) << c.start << "," << c.end;
    }
}

TEST_F(StringRep16Test, EncodingsRoundTrip)
{
    // Version 5 keeps bytes; a double-byte lead with its trail becomes one unit.
    const char sjis[] = "\x82\xA0";
    StringRep16* s = StringRep16::FromCString(gc, sjis, 5, ShiftJisLead);
    ASSERT_EQ(s->Length(), 1);
    EXPECT_EQ(s->GetChars()[0], 0x82A0);
    EXPECT_TRUE(s->Legacy());
    EXPECT_EQ(s->ToCString(), std::string(sjis));
    // Version 6 reads UTF-8.
    StringRep16* u = U("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(u->Length(), 3);
    EXPECT_EQ(u->GetChars()[0], 0xE9);
    EXPECT_EQ(u->ToUTF8(), "\xC3\xA9t\xC3\xA9");
    // A cut UTF-8 sequence at the end is dropped, never read past.
    StringRep16* cut = U("ab\xC3");
    EXPECT_EQ(cut->ToUTF8().substr(0, 2), "ab");
    // A trailing lead byte is dropped.
    EXPECT_EQ(ByteStringToUnits(reinterpret_cast<const uint8_t*>("a\x82"), 2, ShiftJisLead).size(), 1u);
}

// Older movies' text is in the system's code page: where it has double-byte characters each
// is one unit, whoever makes the string; elsewhere every byte is one.
TEST_F(StringRep16Test, OlderMoviesTextJoinsTheSystemsDoubleByteCharacters)
{
    const char sjis[] = "a\x93\xFA";
    struct Case {
        const char* locale;
        std::u16string units;
    } cases[] = {{"ja_JP.UTF-8", u"a\u93FA"}, {"C", u"a\u0093\u00FA"}};
    for (const Case& c : cases) {
        kestrel::testing::ScopedVariable locale("LC_ALL", c.locale);
        StringRep16* s = U(sjis, 5);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s->GetChars()), size_t(s->Length())), c.units)
            << c.locale;
        EXPECT_EQ(s->ToCString(), std::string(sjis)) << c.locale;
        // From version 6 the bytes are UTF-8 whatever the code page.
        EXPECT_EQ(U("\xC3\xA9", 6)->Length(), 1) << c.locale;
    }
}

TEST_F(StringRep16Test, CaseCopiesMapEveryUnitPastAZeroUnit)
{
    // The whole length is the text: a zero unit inside it does not end the mapping.
    const uint16_t units[] = {0xE9, 0, 0xE9};
    StringRep16* upper = StringRep16::CreateExact(gc, units, 3, false)->ToUpperCopy();
    ASSERT_EQ(upper->Length(), 3);
    EXPECT_EQ(upper->GetChars()[0], 0xC9);
    EXPECT_EQ(upper->GetChars()[1], 0);
    EXPECT_EQ(upper->GetChars()[2], 0xC9);
}

TEST_F(StringRep16Test, CaseCopiesAndRegions)
{
    EXPECT_EQ(U("AbC\xC3\x89")->ToLowerCopy()->ToUTF8(), "abc\xC3\xA9");
    EXPECT_EQ(U("abc\xC3\xA9")->ToUpperCopy()->ToUTF8(), "ABC\xC3\x89");
    StringRep16* s = U("hello"), *ell = U("ell"), *empty = U("");
    EXPECT_TRUE(s->RegionEquals(1, 4, ell));
    EXPECT_FALSE(s->RegionEquals(1, 3, ell));
    EXPECT_TRUE(s->RegionEquals(5, -1, empty));
    EXPECT_TRUE(s->RegionEquals(2, 2, empty));
    EXPECT_FALSE(s->RegionEquals(2, 2, ell));
    EXPECT_FALSE(s->RegionEquals(3, 1, empty)); // ends before it starts
}

} // namespace
