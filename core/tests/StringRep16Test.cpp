#include <gtest/gtest.h>

#include <cmath>

#include "core/StringRep16.h"

namespace {

StringRef U(const char* text, int version = 6) { return StringRef::Adopt(StringRep16::FromCString(text, version)); }

bool ShiftJisLead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST(StringRep16Test, ConcatenationChainsFlattenOnceInOrder)
{
    StringRef ab = U("ab"), cd = U("cd"), ef = U("ef");
    StringRef abcd = StringRef::Adopt(StringRep16::Concat(ab.get(), cd.get()));
    StringRef all = StringRef::Adopt(StringRep16::Concat(abcd.get(), ef.get()));
    EXPECT_FALSE(all->IsFlat());
    EXPECT_EQ(all->Length(), 6);
    const uint16_t* chars = all->GetChars();
    EXPECT_EQ(all->ToUTF8(), "abcdef");
    EXPECT_TRUE(all->IsFlat());
    EXPECT_EQ(all->GetChars(), chars); // no second copy
    // The shared node stays valid after its successor was flattened.
    EXPECT_EQ(abcd->ToUTF8(), "abcd");
}

TEST(StringRep16Test, ConcatenationWithAnEmptySideGivesTheOtherObject)
{
    StringRef a = U("a"), empty = U("");
    StringRef r1 = StringRef::Adopt(StringRep16::Concat(a.get(), empty.get()));
    StringRef r2 = StringRef::Adopt(StringRep16::Concat(empty.get(), a.get()));
    EXPECT_EQ(r1.get(), a.get());
    EXPECT_EQ(r2.get(), a.get());
}

TEST(StringRep16Test, LongChainsAreReleasedWithoutRecursion)
{
    StringRef s = U("x");
    StringRef piece = U("y");
    for (int i = 0; i < 200000; ++i)
        s = StringRef::Adopt(StringRep16::Concat(s.get(), piece.get()));
    EXPECT_EQ(s->Length(), 200001);
    s = StringRef(); // must not overflow the native stack
}

TEST(StringRep16Test, CharCodeAtByEncoding)
{
    struct Case {
        int version;
        int32_t index;
        double expect; // NaN written as -1
    } cases[] = {{6, 0, 'a'}, {6, 2, 'c'}, {6, 5, -1}, {5, 5, 0}, {6, -1, -1}, {5, -1, -1}};
    for (const Case& c : cases) {
        StringRef s = U("abc", c.version);
        double v = s->CharCodeAt(c.index);
        if (c.expect < 0)
            EXPECT_TRUE(std::isnan(v)) << c.version << " " << c.index;
        else
            EXPECT_EQ(v, c.expect) << c.version << " " << c.index;
    }
}

TEST(StringRep16Test, CompareRules)
{
    StringRef empty = U(""), a = U("a"), b = U("b"), a2 = U("a");
    EXPECT_EQ(StringRep16::Compare(empty.get(), a.get()), 1);
    EXPECT_EQ(StringRep16::Compare(a.get(), empty.get()), -1);
    EXPECT_EQ(StringRep16::Compare(a.get(), a2.get()), 0);
    EXPECT_LT(StringRep16::Compare(a.get(), b.get()), 0);
    uint16_t e9[] = {0xE9, 0};
    StringRef legacy = StringRef::Adopt(StringRep16::Create(e9, 1, true));
    StringRef unicode = StringRef::Adopt(StringRep16::Create(e9, 1, false));
    EXPECT_NE(StringRep16::Compare(legacy.get(), unicode.get()), 0);
    StringRef legacyA = U("a", 5);
    EXPECT_EQ(StringRep16::Compare(legacyA.get(), a.get()), 0); // ASCII matches across encodings
}

TEST(StringRep16Test, IndexOfUnitFindsTheLastUnitToo)
{
    EXPECT_EQ(U("a:")->IndexOfUnit(':', 0), 1);
    EXPECT_EQ(U("a:b")->IndexOfUnit(':', 0), 1);
    EXPECT_EQ(U("a:b")->IndexOfUnit(':', 2), -1);
    EXPECT_EQ(U("ab")->IndexOfUnit(':', 0), -1);
}

TEST(StringRep16Test, SubstringBounds)
{
    StringRef s = U("hello");
    struct Case {
        int32_t start, end;
        const char* expect;
    } cases[] = {{2, 2, ""}, {7, -1, ""}, {1, 3, "el"}, {0, -1, "hello"}, {3, 99, "lo"}, {-4, 2, "he"}};
    for (const Case& c : cases) {
        StringRef r = StringRef::Adopt(StringRep16::Substring(s.get(), c.start, c.end));
        EXPECT_EQ(r->ToUTF8(), c.expect) << c.start << "," << c.end;
    }
}

TEST(StringRep16Test, EncodingsRoundTrip)
{
    // Version 5 keeps bytes; a double-byte lead with its trail becomes one unit.
    const char sjis[] = "\x82\xA0";
    StringRef s = StringRef::Adopt(StringRep16::FromCString(sjis, 5, ShiftJisLead));
    ASSERT_EQ(s->Length(), 1);
    EXPECT_EQ(s->GetChars()[0], 0x82A0);
    EXPECT_TRUE(s->Legacy());
    EXPECT_EQ(s->ToCString(), std::string(sjis));
    // Version 6 reads UTF-8.
    StringRef u = U("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(u->Length(), 3);
    EXPECT_EQ(u->GetChars()[0], 0xE9);
    EXPECT_EQ(u->ToUTF8(), "\xC3\xA9t\xC3\xA9");
    // A cut UTF-8 sequence at the end is dropped, never read past.
    StringRef cut = U("ab\xC3");
    EXPECT_EQ(cut->ToUTF8().substr(0, 2), "ab");
    // A trailing lead byte is dropped.
    EXPECT_EQ(ByteStringToUnits(reinterpret_cast<const uint8_t*>("a\x82"), 2, ShiftJisLead).size(), 1u);
}

TEST(StringRep16Test, CaseCopiesAndRegions)
{
    EXPECT_EQ(StringRef::Adopt(U("AbC\xC3\x89")->ToLowerCopy())->ToUTF8(), "abc\xC3\xA9");
    EXPECT_EQ(StringRef::Adopt(U("abc\xC3\xA9")->ToUpperCopy())->ToUTF8(), "ABC\xC3\x89");
    StringRef s = U("hello"), ell = U("ell"), empty = U("");
    EXPECT_TRUE(s->RegionEquals(1, 4, ell.get()));
    EXPECT_FALSE(s->RegionEquals(1, 3, ell.get()));
    EXPECT_TRUE(s->RegionEquals(5, -1, empty.get()));
}

} // namespace
