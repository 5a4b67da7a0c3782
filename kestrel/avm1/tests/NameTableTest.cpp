// The table of interned names: one name per text, its lower-case twin, the separate names of
// older movies' non-ASCII texts, the table's growth and sweep, the cache of
// integer names and the double-byte texts of older movies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/testing/ScopedVariable.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/NameTable.h"
#include "kestrel/avm1/object/ScriptHeap.h"

namespace {

using avm1::NameTable;

class NameTableTest : public ::testing::Test {
protected:
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};
    NameTable table{in.Heap()};

    StringRep16* Intern(const std::u16string& text, bool legacy = false)
    {
        return table.InternUnits(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), legacy);
    }
    // `count` distinct lower-case names (no twins of their own to make), held so that a
    // collection meanwhile keeps them in the table.
    void Fill(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            const std::string text = "n" + std::to_string(i);
            held_.push_back(Intern(std::u16string(text.begin(), text.end())));
        }
    }

private:
    std::vector<StringRep16*, avm1::heap::RootedAllocator<StringRep16*>> held_;
};

TEST_F(NameTableTest, OneNamePerTextAndOneTwinPerSpelling)
{
    StringRep16* foo = Intern(u"Foo");
    EXPECT_EQ(Intern(u"Foo"), foo);
    StringRep16* lower = Intern(u"foo");
    EXPECT_NE(lower, foo);
    EXPECT_EQ(foo->FoldedTwin(), lower);
    EXPECT_EQ(lower->FoldedTwin(), lower);
    EXPECT_EQ(Intern(u""), table.Empty());
}

TEST_F(NameTableTest, OlderMoviesTextsBeyondAsciiAreNamesOfTheirOwn)
{
    EXPECT_NE(Intern(u"caf\u00e9", true), Intern(u"caf\u00e9", false));
    EXPECT_EQ(Intern(u"cafe", true), Intern(u"cafe", false));
}

TEST_F(NameTableTest, TextsBeyondAsciiShareTheTwinOfTheirLowerCase)
{
    kestrel::testing::ScopedVariable locale("LC_ALL", "C");
    struct Case {
        const char16_t* text;
        const char16_t* lower;
        bool legacy;
    };
    const Case cases[] = {
        {u"\u00c9t\u00e9", u"\u00e9t\u00e9", false},
        {u"\u00c9T\u00c9", u"\u00e9t\u00e9", false},
        {u"Ab\u00c9", u"ab\u00e9", false},
        {u"\u0391\u0392", u"\u03b1\u03b2", false},
        {u"\u00e9t\u00e9", u"\u00e9t\u00e9", false},
        // A single-byte code page's capitals are folded as Unicode's.
        {u"\u00c9", u"\u00e9", true},
    };
    for (const Case& c : cases) {
        StringRep16* lower = Intern(c.lower, c.legacy);
        EXPECT_EQ(Intern(c.text, c.legacy)->FoldedTwin(), lower) << int(c.text[0]);
        EXPECT_EQ(lower->FoldedTwin(), lower) << int(c.text[0]);
    }
}

TEST_F(NameTableTest, OlderMoviesDoubleByteUnitsAreNoCapitals)
{
    // A byte of half-width kana has the value of a Latin capital: only ASCII is folded.
    kestrel::testing::ScopedVariable locale("LC_ALL", "ja_JP.UTF-8");
    StringRep16* kana = Intern(u"\u00c9", true);
    EXPECT_EQ(kana->FoldedTwin(), kana);
    EXPECT_EQ(Intern(u"A\u00c9", true)->FoldedTwin(), Intern(u"a\u00c9", true));
}

TEST_F(NameTableTest, TheTableDoublesOnceFourFifthsAreTaken)
{
    ASSERT_EQ(table.Capacity(), 1024u);
    // 818 names: 818 x 5 + 5 stays within 4096.
    Fill(818);
    Intern(u"n0");
    EXPECT_EQ(table.Capacity(), 1024u);
    // The 819th makes the next lookup rebuild the table at twice the size.
    Intern(u"n818");
    EXPECT_EQ(table.Capacity(), 1024u);
    Intern(u"n0");
    EXPECT_EQ(table.Capacity(), 2048u);
    EXPECT_EQ(table.Live(), 819u);
}

TEST_F(NameTableTest, NamesThatDifferInADigitKeepOneEntryEachThroughTheRebuilds)
{
    // Index names of a long array and numbered names, as scripts make them: every text is
    // found again as the name it first made, across the table's doublings.
    std::vector<std::u16string> texts;
    for (int32_t i = 10000; i < 30000; ++i) {
        const std::string t = std::to_string(i);
        texts.emplace_back(t.begin(), t.end());
    }
    for (int32_t i = 0; i < 100; ++i) {
        const std::string t = "item" + std::to_string(i);
        texts.emplace_back(t.begin(), t.end());
    }
    std::vector<StringRep16*, avm1::heap::RootedAllocator<StringRep16*>> names;
    for (const std::u16string& t : texts)
        names.push_back(Intern(t));
    EXPECT_GE(table.Capacity(), 32768u);
    EXPECT_EQ(table.Live(), uint32_t(texts.size())) << "one entry a text";
    size_t lost = 0;
    for (size_t i = 0; i < texts.size(); ++i)
        lost += Intern(texts[i]) != names[i];
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(table.IntName(29999, false), names[19999]);
    EXPECT_EQ(names[0]->IntegerValue(), 10000);
}

TEST_F(NameTableTest, IntegerNamesReadAsTheSameTextsInternedFromTheirUnits)
{
    // What an integer name knows of itself is what the general case reads out of the text.
    NameTable other{in.Heap()};
    for (const int32_t i : {0, 7, -5, 99, 100, 123456, 999999, 1000000, 2147483647, -2147483647 - 1}) {
        StringRep16* n = table.IntName(i, false);
        const std::string text = std::to_string(i);
        const std::u16string units(text.begin(), text.end());
        StringRep16* read = other.InternUnits(reinterpret_cast<const uint16_t*>(units.data()), int32_t(units.size()), false);
        EXPECT_EQ(n->ToUTF8(), text);
        EXPECT_EQ(n->HasIntegerValue(), read->HasIntegerValue()) << i;
        EXPECT_EQ(n->IntegerValue(), read->IntegerValue()) << i;
        EXPECT_EQ(n->HasPathUnits(), read->HasPathUnits()) << i;
        EXPECT_EQ(n->FoldedTwin(), n) << i;
        EXPECT_EQ(read->FoldedTwin(), read) << i;
        EXPECT_EQ(Intern(units), n) << "found again by its text: " << i;
    }
}

TEST_F(NameTableTest, TheSweepDropsNamesNothingMarked)
{
    StringRep16* before = Intern(u"kept");
    StringRep16* seven = table.IntName(7, false);
    Fill(10);
    // Outside a collection nothing is marked: every name leaves, its slot deleted, and the
    // cache forgets its integers.
    table.Sweep();
    EXPECT_EQ(table.Live(), 0u);
    EXPECT_EQ(table.Deleted(), 12u);
    EXPECT_NE(Intern(u"kept"), before) << "a new name of the same text";
    EXPECT_NE(table.IntName(7, false), seven);
    EXPECT_EQ(table.Live(), 2u);
}

TEST_F(NameTableTest, SmallIntegerNamesAreCachedAndTheCacheGrowsByAQuarter)
{
    ASSERT_EQ(table.IntegerCacheSize(), 100u);
    StringRep16* n99 = table.IntName(99, false);
    EXPECT_EQ(table.IntName(99, false), n99);
    EXPECT_EQ(table.IntegerCacheSize(), 100u);
    table.IntName(100, false);
    EXPECT_EQ(table.IntegerCacheSize(), 125u);
    // Beyond a quarter more, and below zero, names are made without caching.
    for (int32_t i : {200, -1, 1000000}) {
        StringRep16* n = table.IntName(i, false);
        const std::string text = std::to_string(i);
        EXPECT_EQ(n, Intern(std::u16string(text.begin(), text.end()))) << i;
        EXPECT_EQ(table.IntegerCacheSize(), 125u) << i;
    }
}

TEST_F(NameTableTest, AnIntegerNameIsTheNameItsTextWasInternedAsBefore)
{
    // Texts of integers interned by other ways first, each before the cache reaches its
    // integer or within it: the integer's name is that name, and texts that merely read as
    // the integer stay names of their own.
    struct Case {
        const char16_t* text;
        int32_t integer;
        bool same;
    };
    const Case cases[] = {
        {u"42", 42, true},         {u"99", 99, true},          {u"0", 0, true},
        {u"150", 150, true},       {u"400", 400, true},        {u"123456", 123456, true},
        {u"042", 42, false},       {u"+7", 7, false},          {u" 8", 8, false},
        {u"-0", 0, false},         {u"4294967303", 7, false},  {u"160a", 160, false},
    };
    std::vector<StringRep16*, avm1::heap::RootedAllocator<StringRep16*>> interned;
    for (const Case& c : cases)
        interned.push_back(Intern(c.text, c.integer % 2 == 1));
    // The cache grows by a quarter at a time, up to and past the integers above 100.
    for (int32_t i = 0; i <= 500; ++i)
        table.IntName(i, false);
    for (size_t k = 0; k < std::size(cases); ++k) {
        StringRep16* n = table.IntName(cases[k].integer, false);
        EXPECT_EQ(n == interned[k], cases[k].same) << k;
        const std::string text = std::to_string(cases[k].integer);
        EXPECT_EQ(n, Intern(std::u16string(text.begin(), text.end()))) << k;
    }
    // After a sweep forgets a name, its integer gets a new one, found again by its text.
    table.Sweep();
    StringRep16* again = table.IntName(42, false);
    EXPECT_EQ(again, Intern(u"42"));
    EXPECT_EQ(table.Live(), 1u);
}

TEST_F(NameTableTest, OlderMoviesJoinTheLeadBytesOfADoubleByteCodePage)
{
    // The lead bytes of the Japanese code page.
    auto japaneseLead = [](uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
    const char joined[] = {'\x82', '\xA0', 0};
    EXPECT_EQ(table.MakeName(joined, 5, japaneseLead), Intern(u"\u82A0", true));
    const char trailing[] = {'a', '\x82', 0};
    EXPECT_EQ(table.MakeName(trailing, 5, japaneseLead), Intern(u"a", true)) << "a lead byte at the end is dropped";
    // A single-byte code page: each byte is a unit.
    EXPECT_EQ(table.MakeName(joined, 5, [](uint8_t) { return false; }), Intern(u"\u0082\u00A0", true));
    // From version 6 the text is UTF-8.
    EXPECT_EQ(table.MakeName("caf\xc3\xa9", 6, japaneseLead), Intern(u"caf\u00e9", false));
}

TEST_F(NameTableTest, OlderMoviesNamesFollowTheSystemsCodePage)
{
    // Names the interpreter makes from a movie's bytes ask the system which bytes lead.
    const char joined[] = {'\x82', '\xA0', 0};
    {
        kestrel::testing::ScopedVariable locale("LC_ALL", "ja_JP.UTF-8");
        EXPECT_EQ(table.MakeName(joined, 5), Intern(u"\u82A0", true));
    }
    kestrel::testing::ScopedVariable locale("LC_ALL", "C");
    EXPECT_EQ(table.MakeName(joined, 5), Intern(u"\u0082\u00A0", true));
}

}  // namespace
