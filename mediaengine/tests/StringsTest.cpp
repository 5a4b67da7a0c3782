/*
 * Checks the engine's UTF-8, UTF-16 and Latin-1 strings and their builders. Conversions are
 * measured against the C library's iconv as an independent reference, while searching, comparing,
 * hashing, capacities and the null and empty kinds are held to literal values. Small helpers copy
 * engine strings into standard containers by their stored length, so a zero inside the text would
 * not hide a difference. Indexes are in bytes for UTF-8 and Latin-1 and in 16-bit units for
 * UTF-16, even where matching goes by character. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mediaengine/kernel/CharacterClasses.h"
#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/UTF16String.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

// Converts with the C library's iconv; returns what it produced and whether it
// reached the end without an error.
struct IconvResult {
    std::string out;
    bool complete;
};

IconvResult Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a result.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // The largest growth in the conversions used here is one byte becoming two, so four times the
    // input plus 16 cannot run out. An error from iconv therefore means bad input, not a full
    // buffer.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Unfinished input at the end also makes iconv return -1, so a truncated sequence counts as
    // incomplete just like an invalid one.
    bool complete = r != static_cast<size_t>(-1) && srcLeft == 0;
    iconv_close(cd);
    // iconv lowers dstLeft by what it wrote, so the difference is the produced length, also after
    // a conversion that stopped early.
    out.resize(out.size() - dstLeft);
    return {out, complete};
}

std::string Utf16Bytes(const UTF16String& s) {
    std::string b;
    for (uint64_t i = 0; i < s.length; ++i) {
        // Low byte first whatever the host's byte order, to match iconv's UTF-16LE: 0x20AC becomes
        // AC 20.
        b.push_back(static_cast<char>(s.data[i] & 0xFF));
        b.push_back(static_cast<char>(s.data[i] >> 8));
    }
    return b;
}

// In C++20 a u8 literal has type const char8_t*, which does not convert to the const char* that
// the string constructors take.
const char* U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

std::string Str(const UTF8String& s) { return std::string(s.data, s.length); }

}  // namespace

// UTF-8 decoding against iconv: valid text converts identically; at the first
// invalid or unfinished sequence our decoder drops everything from there on,
// and iconv stops at the same place.
TEST(EngineStrings, Utf8DecodingMatchesIconv) {
    // Some literals are split after a hex escape because the escape takes in all hex digits that
    // follow: "\xFFb" would be read as one oversized escape.
    const std::vector<std::string> cases = {
        "", "plain ascii", "caf\xC3\xA9", "\xE2\x82\xAC 20", "\xF0\x9F\x98\x80 smile", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
        "a\xFF" "b",                 // invalid byte swallows the rest
        "ab\xC0\xAF",                // overlong
        "x\xED\xA0\x80y",            // encoded surrogate
        "\xE2\x82",                  // truncated at the end
        "ok\xE2\x82" "b",            // truncated in the middle
        "\xF4\x90\x80\x80",          // above U+10FFFF
        "\x80lead",                  // stray continuation byte
        "mix \xC3\xA9\xF5\x80",      // invalid lead after valid text
    };
    for (const std::string& in : cases) {
        SCOPED_TRACE(in);
        UTF16String ours;
        ours.InitFromUTF8(in.size(), in.data());
        IconvResult ref = Iconv("UTF-16LE", "UTF-8", in);
        // For an invalid case both sides hold the prefix: "ab\xC0\xAF" gives 61 00 62 00 from
        // either decoder.
        EXPECT_EQ(Utf16Bytes(ours), ref.out);
        UTF8String u(in.size(), in.data());
        // Re-encoding keeps exactly the decodable prefix.
        UTF8String re;
        re.InitFromRange(u, 0, u.length);
        // The expected text is iconv's own UTF-16 prefix turned back into UTF-8, so the engine's
        // output is not used to judge itself.
        EXPECT_EQ(Str(re), Iconv("UTF-8", "UTF-16LE", ref.out).out);
        // The text comes back whole exactly when iconv accepted all of it; "a\xFF" "b" comes back
        // as "a" and must count as incomplete.
        EXPECT_EQ(ref.complete, Str(re) == in);
    }
}

// UTF-16 to UTF-8 against iconv for valid text, and the engine's own rules for
// malformed surrogates where iconv refuses.
TEST(EngineStrings, Utf16DecodingMatchesIconvAndDocumentedRules) {
    struct Case {
        std::vector<uint16_t> units;
        std::string expected;  // empty: take iconv's output
        bool valid;
    };
    // In the last case 0x41 is combined as if it were a low surrogate: 0x10000 + (0 << 10) + 0x41
    // = 0x10041, which is F0 90 81 81 in UTF-8. A valid pair works the same way: 0xD83D, 0xDE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    const std::vector<Case> cases = {
        {{0x41, 0xE9, 0x20AC}, "", true},
        {{0xD83D, 0xDE00, 0x21}, "", true},
        {{0xDBFF, 0xDFFF}, "", true},
        {{0x41, 0xD800}, "A", false},                         // high surrogate in the last unit decodes as 0
        {{0xDC00, 0x42}, "\xED\xB0\x80" "B", false},          // a lone low surrogate is kept as its value
        {{0xD800, 0x41}, "\xF0\x90\x81\x81", false},          // high + any unit forms a pair
    };
    for (const Case& c : cases) {
        std::string le;
        for (uint16_t u : c.units) {
            le.push_back(static_cast<char>(u & 0xFF));
            le.push_back(static_cast<char>(u >> 8));
        }
        UTF8String ours;
        ours.InitFromUTF16(c.units.size(), c.units.data());
        IconvResult ref = Iconv("UTF-8", "UTF-16LE", le);
        EXPECT_EQ(ref.complete, c.valid);
        // The valid flag picks the branch, because an empty expected text is a marker here and not
        // a result.
        if (c.valid) {
            EXPECT_EQ(Str(ours), ref.out);
        } else {
            EXPECT_EQ(Str(ours), c.expected);
            // Up to the malformed unit both agree.
            EXPECT_EQ(Str(ours).substr(0, ref.out.size()), ref.out);
        }
    }
}

TEST(EngineStrings, Latin1ConversionsMatchIconv) {
    std::string all;
    // The loop starts at 1 because a zero byte would end the C string that both conversions read.
    // The 255 bytes become 127 + 128 * 2 = 383 bytes of UTF-8, or 255 units of UTF-16.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    UTF8String u;
    u.InitFromLatin1(all.c_str());
    EXPECT_EQ(Str(u), Iconv("UTF-8", "ISO-8859-1", all).out);
    UTF16String w(all.c_str());
    EXPECT_EQ(Utf16Bytes(w), Iconv("UTF-16LE", "ISO-8859-1", all).out);

    // And back: characters above U+00FF are dropped.
    UTF8String text(U8(u8"A\u20ACb\u00E9"));
    Latin1StringBuilder b;
    b.AppendFromUTF8(text);
    Latin1String l;
    l.InitFromBuilder(b);
    EXPECT_EQ(std::string(l.data, l.length), "Ab\xE9");
}

// Null and empty both have length 0, so the length cannot tell them apart. The kind hangs on which
// shared text data points to, and a copy has to preserve it.
TEST(EngineStrings, NullAndEmptyKeepTheirKind) {
    UTF8String fromNull(static_cast<const char*>(nullptr));
    UTF8String fromEmpty("");
    EXPECT_TRUE(fromNull.IsNull());
    EXPECT_FALSE(fromEmpty.IsNull());
    EXPECT_EQ(fromNull.length, 0u);
    EXPECT_EQ(fromEmpty.length, 0u);
    UTF8String c1(fromNull), c2(fromEmpty);
    EXPECT_TRUE(c1.IsNull());
    EXPECT_FALSE(c2.IsNull());
    // The UTF-8 null text has a different address from those of the other two types, so the
    // pointer tells the kind only within its own type.
    EXPECT_NE(UTF8String::NullText(), reinterpret_cast<char*>(UTF16String::NullText()));
    EXPECT_NE(UTF8String::NullText(), Latin1String::NullText());
    UTF16String w(static_cast<const char*>(nullptr));
    EXPECT_TRUE(w.IsNull());

    // Counted text of length 0 is null only when it is the null text itself:
    // any other pointer, a null one included, gives the empty text.
    UTF8String counted(0, nullptr);
    EXPECT_FALSE(counted.IsNull());
    EXPECT_EQ(counted.data, UTF8String::EmptyText());
    UTF8String nullCopy(0, UTF8String::NullText());
    EXPECT_TRUE(nullCopy.IsNull());
    Latin1String bytes;
    bytes.InitFromBytes(0, nullptr);
    EXPECT_FALSE(bytes.IsNull());
    UTF16String units;
    units.InitFromUnits(0, nullptr);
    EXPECT_FALSE(units.IsNull());
    units.InitFromUnits(0, UTF16String::NullText());
    EXPECT_TRUE(units.IsNull());
}

TEST(EngineStrings, Utf8EdgeCases) {
    UTF8String latin;
    latin.InitFromLatin1("c\xE9");
    EXPECT_EQ(Str(latin), "c\xC3\xA9");
    // These bytes would be one character in UTF-8, but InitFromLatin1 takes them as U+00C3 and
    // U+00A9 and encodes both in two bytes, which makes 4.
    latin.InitFromLatin1("\xC3\xA9");
    EXPECT_EQ(latin.length, 4u);

    UTF8StringBuilder b;
    // A value above U+10FFFF and the value 0 are skipped without an error, so a builder cannot be
    // given a zero character this way.
    b.AppendCodePoint(0x110000);
    b.AppendCodePoint(0);
    EXPECT_EQ(b.length, 0u);
    // A surrogate value is encoded in three bytes like its neighbours, in line with the lone low
    // surrogate that the UTF-16 conversion keeps.
    b.AppendCodePoint(0xD800);
    EXPECT_EQ(std::string(b.data, b.length), "\xED\xA0\x80");

    UTF8StringBuilder growing;
    // 63 bytes fill the inline buffer exactly; the next one moves the text to the heap. The UTF-16
    // builder further down also grows from 63 to 95, though it needs 65 units and not 64.
    for (int i = 0; i < 63; ++i) growing.AppendCodePoint('x');
    EXPECT_TRUE(growing.IsInline());
    growing.AppendBytes(1, "y");
    EXPECT_FALSE(growing.IsInline());
    EXPECT_EQ(growing.capacity, 95u);
    UTF8String taken;
    // Taking the text empties the builder and puts it back on its inline buffer, ready for reuse.
    taken.InitFromBuilder(growing);
    EXPECT_EQ(taken.length, 64u);
    EXPECT_TRUE(growing.IsInline());
    EXPECT_EQ(growing.length, 0u);

    // The "a" counts as one and the invalid byte, which swallows the "b", as one more.
    EXPECT_EQ(UTF8String(3, "a\xFF" "b").CodePointCount(), 2u);
    UTF8String abc("abc");
    // An empty needle is found at its start index, but a search that starts at the end finds
    // nothing, not even the empty text.
    EXPECT_EQ(abc.Find(UTF8String(""), 3), kNotFound);
    EXPECT_EQ(abc.Find(UTF8String(""), 1), 1u);
    EXPECT_EQ(UTF8String("").CompareCString(""), 0);
    EXPECT_EQ(UTF8String("").CompareCString("a"), -1);
    EXPECT_EQ(UTF8String("a").CompareCString(""), 1);
    EXPECT_EQ(UTF8String("\xC3\xA9").CompareCString("\xE9"), 0);  // the byte stands for U+00E9
    // An empty suffix does not count as a match, unlike the usual convention, so callers must not
    // rely on it being true.
    EXPECT_FALSE(abc.EndsWith(""));
    EXPECT_TRUE(abc.EndsWith("bc"));
    EXPECT_FALSE(abc.EndsWith("abcd"));

    // Hash tables of peers rely on the exact values: every tail length, a whole block and more.
    const struct {
        const char* text;
        uint32_t hash;
    } hashes[] = {{"", 0x597483B1u},    {"a", 0x1B94BFD9u},     {"ab", 0xF06475E0u},
                  {"abc", 0xCA67391Au}, {"abcd", 0xECBB9F5Au},  {"abcde", 0xDB233448u},
                  {"\xC3\xA9t\xC3\xA9", 0x07B36B9Du}, {"http://example.com/live/stream.m3u8", 0xCBBDD250u}};
    for (const auto& c : hashes) {
        EXPECT_EQ(UTF8String(c.text).Hash(), c.hash) << c.text;
        // The hash runs over bytes, not characters: C3 A9 is one character in UTF-8 and two in
        // Latin-1, yet both types must give the same value.
        EXPECT_EQ(Latin1String(c.text).Hash(), c.hash) << c.text;
    }
    EXPECT_NE(UTF8String("abcd").Hash(), UTF8String("abce").Hash());
}

TEST(EngineStrings, Utf8SearchesWorkOnCharacters) {
    // The text is 16 bytes long: the two-byte U+00E9 sits at 1 and 14, "w" at 7, U+00F6 at 8 and
    // the last "l" at 11. Results are these byte offsets.
    UTF8String s(U8(u8"h\u00E9llo w\u00F6rld \u00E9"));
    EXPECT_EQ(s.FindCodePoint(0xE9, 0), 1u);
    EXPECT_EQ(s.FindCodePoint(0xE9, 3), 14u);
    EXPECT_EQ(s.FindCodePoint(0xE9, 2), kNotFound);  // starting inside a character swallows the rest
    EXPECT_EQ(s.RFindCodePoint(0xE9, s.length), 14u);
    // A backward search does not look past its start, so the match at 14 is out of reach from 13.
    EXPECT_EQ(s.RFindCodePoint(0xE9, 13), 1u);
    EXPECT_EQ(s.RFindCodePoint(0, s.length), s.length);  // the end counts as 0
    EXPECT_EQ(s.Find(UTF8String(U8(u8"w\u00F6r")), 0), 7u);
    EXPECT_EQ(s.FindCString("llo", 0), 3u);
    // CompareCString reads such a byte as the character of the same value, but the search does
    // not. A text can thus compare equal to a C string that cannot be found in it.
    EXPECT_EQ(s.FindCString("h\xE9", 0), kNotFound);  // bytes >= 0x80 match nothing
    EXPECT_EQ(s.RFindCString("l", s.length), 11u);
    EXPECT_TRUE(s.MatchesAt("llo", 3));
    EXPECT_FALSE(s.MatchesAt("llo", 4));
    EXPECT_TRUE(s.MatchesStringAt(UTF8String(U8(u8"\u00E9")), 14));
    EXPECT_FALSE(s.MatchesStringAt(UTF8String(U8(u8"\u00E9x")), 14));
    EXPECT_EQ(UTF8String::NextIndex(s.data, 1, s.length), 3u);
    uint64_t next = 0;
    EXPECT_EQ(UTF8String::DecodeAt(s.data, 1, s.length, &next), 0xE9u);
    EXPECT_EQ(next, 3u);
    // Trim strips the Unicode blanks U+3000, U+00A0 and U+2028 as well as the ASCII ones, and
    // leaves the blank between the words alone.
    EXPECT_EQ(Str(UTF8String::Trim(UTF8String(U8(u8"\u3000 \t x y \u00A0\u2028")))), "x y");
    EXPECT_EQ(media::HexDigitValue('f'), 15);
    EXPECT_EQ(media::HexDigitValue('G'), -1);
    UTF8StringBuilder nb;
    nb.AppendInt(-5);
    nb.AppendUInt(7);
    // This value does not fit in 32 bits, so a narrowing on the way would change the digits.
    nb.AppendInt64(-9000000000LL);
    nb.AppendDouble(0.5);
    EXPECT_EQ(std::string(nb.data, nb.length), "-57-90000000000.5");

    // Builders from other texts, and resizing.
    UTF8StringBuilder mixed;
    // The pieces add 1 + 2 bytes here, then 2 for U+00FC and 4 for the surrogate pair, 9 in all.
    // The later Resize to 12 changes the length itself, and the added bytes checked read as 0.
    mixed.InitAppendChar(UTF8String("x"), 0xE9);
    mixed.AppendLatin1(Latin1String("\xFC"));
    const uint16_t pair[] = {0xD83D, 0xDE00};
    UTF16String smile;
    smile.InitFromUnits(2, pair);
    mixed.AppendUTF16(smile);
    EXPECT_EQ(std::string(mixed.data, mixed.length), "x\xC3\xA9\xC3\xBC\xF0\x9F\x98\x80");
    char* raw = mixed.Resize(12);
    EXPECT_EQ(mixed.length, 12u);
    EXPECT_EQ(raw[10], 0);
    EXPECT_EQ(raw[11], 0);
    UTF8StringBuilder concat;
    concat.InitConcat(UTF8String("ab"), UTF8String("cd"));
    concat.Trim();
    EXPECT_EQ(std::string(concat.data, concat.length), "abcd");
    UTF16String range;
    range.InitFromRange(smile, 0, 2);
    EXPECT_EQ(range.length, 2u);
    range.InitFromRange(smile, 1, 1);
    EXPECT_EQ(range.length, 0u);
    EXPECT_FALSE(range.IsNull());
    UTF8String sub;
    // The count is cut to what is left: from index 1 of 5 bytes at most 4 remain. A start past the
    // end gives the empty text, not the null one.
    sub.InitSubstring(5, "hello", 1, 100);
    EXPECT_EQ(Str(sub), "ello");
    sub.InitSubstring(5, "hello", 9, 1);
    EXPECT_TRUE(sub.length == 0 && !sub.IsNull());
}

TEST(EngineStrings, BuildersInitialisedAgainHoldOnlyTheNewText) {
    // A builder reused for a new text, from its inline buffer and from a heap buffer.
    for (uint64_t before : {3u, 200u}) {
        UTF8StringBuilder b;
        b.AppendBytes(before, std::string(before, 'z').c_str());
        b.InitFromString(UTF8String("ab"));
        EXPECT_EQ(std::string(b.data, b.length), "ab") << before;
        EXPECT_TRUE(b.IsInline()) << before;
        EXPECT_EQ(b.capacity, 63u);
        // Leaves extra text behind, so the InitConcatCString that follows would show "abzz" in
        // front of "cd" if it appended.
        b.AppendCString("zz");
        b.InitConcatCString(UTF8String("c"), "d");
        EXPECT_EQ(std::string(b.data, b.length), "cd");
        b.InitFromCString("e");
        EXPECT_EQ(std::string(b.data, b.length), "e");
        b.InitAppendChar(UTF8String("f"), 0xE9);
        EXPECT_EQ(std::string(b.data, b.length), "f\xC3\xA9");
        b.InitConcat(UTF8String("g"), UTF8String("h"));
        EXPECT_EQ(std::string(b.data, b.length), "gh");
        // A large initial capacity still replaces, on a heap buffer of that size.
        const std::string big(100, 'q');
        b.InitFromString(UTF8String(big.c_str()));
        EXPECT_EQ(std::string(b.data, b.length), big);
        // One and a half times the 100 bytes of the source; the short "ab" above stays at the
        // inline capacity instead.
        EXPECT_EQ(b.capacity, 150u);
    }
}

TEST(EngineStrings, NullCStringsReadAsEmpty) {
    const UTF8String s("abc");
    // Null behaves as "", which matches at any index inside the text, is found at the start index
    // in both directions and sorts before "abc". EndsWith stays false, as it does for "".
    EXPECT_TRUE(s.MatchesAt(nullptr, 1));
    EXPECT_EQ(s.FindCString(nullptr, 2), 2u);
    EXPECT_EQ(s.RFindCString(nullptr, 2), 2u);
    EXPECT_EQ(s.CompareCString(nullptr), 1);
    EXPECT_FALSE(s.EndsWith(nullptr));
    // The Latin-1 strings' searches read it as empty too.
    const Latin1String l("abc");
    EXPECT_EQ(l.FindCString(nullptr, 2), l.FindCString("", 2));
    EXPECT_EQ(l.RFindCString(nullptr, 2), l.RFindCString("", 2));
    EXPECT_EQ(l.MatchesAtCString(nullptr, 1), l.MatchesAtCString("", 1));
}

TEST(EngineStrings, Utf16AndLatin1Rules) {
    // An appended code point needs room for the new length only, a surrogate
    // pair included: 61 units and a pair still fit the inline buffer.
    UTF16StringBuilder fill;
    // 61 + 2 = 63 units reach the capacity exactly. The terminator checked at index 63 lies beyond
    // it, so the storage has one more unit than capacity reports. The next pair needs 65 and
    // leaves the inline buffer.
    for (int i = 0; i < 61; ++i) fill.AppendCodePoint('x');
    fill.AppendCodePoint(0x1F600);
    EXPECT_TRUE(fill.IsInline());
    EXPECT_EQ(fill.capacity, 63u);
    ASSERT_EQ(fill.length, 63u);
    EXPECT_EQ(fill.data[61], 0xD83D);
    EXPECT_EQ(fill.data[62], 0xDE00);
    EXPECT_EQ(fill.data[63], 0);
    fill.AppendCodePoint(0x1F600);
    EXPECT_FALSE(fill.IsInline());
    EXPECT_EQ(fill.capacity, 95u);

    UTF16String e("\xE9");
    ASSERT_EQ(e.length, 1u);
    EXPECT_EQ(e.data[0], 0xE9);
    UTF16StringBuilder b;
    b.AppendCodePoint(0x1F600);
    b.AppendCodePoint(0);
    b.AppendCodePoint(0x110000);
    ASSERT_EQ(b.length, 2u);
    EXPECT_EQ(b.data[0], 0xD83D);
    EXPECT_EQ(b.data[1], 0xDE00);
    b.AppendCString("ab");
    UTF16String s;
    s.InitFromBuilder(b);
    EXPECT_EQ(s.FindCodePoint('b', 0), 3u);
    // The result is the difference of the first differing characters, with the pair decoded to
    // 0x1F600. UTF16String::Compare works on single units and would see 0xD83D instead.
    EXPECT_EQ(s.CompareCString("x"), 0x1F600 - 'x');
    EXPECT_EQ(UTF16String::NextIndex(s.data, 0, s.length), 2u);
    EXPECT_EQ(UTF16String::PreviousIndex(s.data, 2), 0u);
    const uint16_t padded[] = {0x3000, 'h', 'i', 0x00A0};
    UTF16String p;
    p.InitFromUnits(4, padded);
    UTF16String t = UTF16String::Trim(p);
    EXPECT_EQ(t.CompareCString("hi"), 0);
    const uint16_t zeroed[] = {'a', 'b', 0, 'c'};
    // The scan stops at a zero or at the limit, whichever comes first. The limit of 10 is larger
    // than the array, so the zero at index 2 has to end the scan in time.
    EXPECT_EQ(UTF16String::BoundedLength(zeroed, 10), 2u);
    EXPECT_EQ(UTF16String::BoundedLength(zeroed, 1), 1u);

    EXPECT_EQ(Latin1String::CompareIgnoreCase(Latin1String("\xE9T"), Latin1String("\xC9t")), 0);
    // 0xFF and 0xDF differ by 0x20 just as a case pair does, but they are unrelated letters.
    // Folding by that bit alone would wrongly make them equal.
    EXPECT_NE(Latin1String::CompareIgnoreCase(Latin1String("\xFF"), Latin1String("\xDF")), 0);
    EXPECT_NE(Latin1String::CompareIgnoreCase(Latin1String("\xFF"), Latin1String("\xBF")), 0);
    Latin1String lower = Latin1String("AbZ\xC9").ToLower();
    // ToLower changes ASCII letters but leaves 0xC9, although CompareIgnoreCase folds it. Two
    // texts can therefore compare equal while their lowered forms differ.
    EXPECT_EQ(std::string(lower.data, lower.length), "abz\xC9");
    Latin1String trimmed = Latin1String(" \t\xA0x \r\n").Trim();
    // The no-break space 0xA0 stays here, whereas the UTF-8 and UTF-16 Trim remove U+00A0.
    EXPECT_EQ(std::string(trimmed.data, trimmed.length), "\xA0x");
    // The text has 13 bytes, with "c=d" at 5, "c=e" at 10 and the semicolons at 3 and 8.
    Latin1String hay("a=b; c=d; c=e");
    EXPECT_EQ(hay.Find(Latin1String("c=e"), 0), 10u);
    EXPECT_EQ(hay.Find(Latin1String("c="), 6), 10u);
    EXPECT_TRUE(hay.MatchesAtCString("c=d", 5));
    EXPECT_EQ(hay.FindCString("c=", 0), 5u);
    EXPECT_EQ(hay.RFindCString("c=", hay.length), 10u);
    EXPECT_EQ(hay.RFindByte(';', 7), 3u);
    EXPECT_TRUE(hay.EndsWithCString("=e"));
    EXPECT_FALSE(hay.EndsWithCString(""));
    EXPECT_EQ(Latin1String("ab").CompareCString("abc"), -1);
    EXPECT_EQ(Latin1String("abc").CompareCString("ab"), 1);
    EXPECT_EQ(ToLowerCodePoint(0xC9), 0xE9u);
    EXPECT_EQ(ToLowerCodePoint(0xDF), 0xDFu);
}

namespace {

UTF16String Units(std::vector<uint16_t> units) {
    UTF16String s;
    // An empty vector may hand over a null pointer with length 0, which gives the empty text and
    // not the null one.
    s.InitFromUnits(units.size(), units.data());
    return s;
}

std::vector<uint16_t> UnitsOf(const UTF16String& s) { return std::vector<uint16_t>(s.data, s.data + s.length); }

std::string Bytes(const Latin1String& s) { return std::string(s.data, s.length); }

}  // namespace

TEST(EngineStrings, Utf16ComparesSearchesAndCutsByCharacter) {
    // Compare is unit-wise on unsigned units, then by length.
    struct CompareCase {
        std::vector<uint16_t> a, b;
        int sign;
    } compares[] = {
        {{0xFFFF}, {0x0001}, 1},
        {{'a'}, {'a', 'b'}, -1},
        {{'a', 'b'}, {'a'}, 1},
        {{'b'}, {'a', 'z'}, 1},
        {{'x', 'y'}, {'x', 'y'}, 0},
        {{}, {}, 0},
    };
    for (const CompareCase& c : compares) {
        int r = UTF16String::Compare(Units(c.a), Units(c.b));
        // Reduces the result to -1, 0 or 1, because Compare may return the plain difference of two
        // units.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a.size() << " " << c.b.size();
    }
    // Read as signed 16-bit values 0xFFFF would be -1 and sort first; unsigned, the difference is
    // 0xFFFF - 1 = 0xFFFE.
    EXPECT_EQ(UTF16String::Compare(Units({0xFFFF}), Units({0x0001})), 0xFFFE);

    // Against a C string every byte is the character of the same value.
    EXPECT_EQ(Units({}).CompareCString(""), 0);
    EXPECT_EQ(Units({}).CompareCString("a"), -1);
    EXPECT_EQ(Units({'a'}).CompareCString(""), 1);
    EXPECT_EQ(Units({0xE9}).CompareCString("\xE9"), 0);
    EXPECT_EQ(Units({'a', 'c'}).CompareCString("ab"), 1);

    // Unit indexes: "a" at 0, the pair for U+1F600 at 1 and 2, "b" at 3, length 4.
    const UTF16String s = Units({'a', 0xD83D, 0xDE00, 'b'});
    EXPECT_TRUE(s.MatchesAt(Units({0xD83D, 0xDE00}), 1));
    EXPECT_FALSE(s.MatchesAt(Units({0xD83D, 0xDE00}), 2)) << "a low surrogate alone is not the pair";
    EXPECT_TRUE(s.MatchesAt(Units({0xD83D, 0xDE00, 'b'}), 1));
    EXPECT_FALSE(s.MatchesAt(Units({'b', 'c'}), 3)) << "other runs past the end";
    // An empty text matches up to and including the end, index 4, but not beyond it.
    EXPECT_TRUE(s.MatchesAt(Units({}), 4));
    EXPECT_FALSE(s.MatchesAt(Units({}), 5));

    EXPECT_EQ(s.FindCodePoint(0x1F600, 0), 1u);
    // Starting at 2 lands on the low surrogate, which decodes as 0xDE00 by itself, so the pair is
    // not seen.
    EXPECT_EQ(s.FindCodePoint(0x1F600, 2), kNotFound);
    EXPECT_EQ(s.FindCodePoint('b', 1), 3u);
    EXPECT_EQ(s.FindCodePoint('b', 4), kNotFound);
    EXPECT_EQ(s.FindCodePoint('b', 40), kNotFound) << "a start past the end is clamped";
    EXPECT_EQ(UTF16String::PreviousIndex(s.data, 0), 0u);
    EXPECT_EQ(UTF16String::PreviousIndex(s.data, 3), 1u);
    EXPECT_EQ(UTF16String::CodePointAt(Units({0xD800}).data, 0, 1), 0u) << "a high surrogate in the last unit";

    // Ranges are decoded and appended again; a pair cut in two loses its high half.
    struct RangeCase {
        // An end past the text is cut to its length, and an end before the start gives the empty
        // text. In 0..2 the high surrogate is the last unit, decodes as 0 and adds nothing, while
        // in 2..4 the low one is kept as its value.
        uint64_t start, end;
        std::vector<uint16_t> expected;
    } ranges[] = {
        {1, 3, {0xD83D, 0xDE00}},
        {2, 4, {0xDE00, 'b'}},
        {0, 2, {'a'}},
        {0, 40, {'a', 0xD83D, 0xDE00, 'b'}},
        {3, 3, {}},
        {4, 1, {}},
    };
    for (const RangeCase& c : ranges) {
        UTF16String r;
        r.InitFromRange(s, c.start, c.end);
        EXPECT_EQ(UnitsOf(r), c.expected) << c.start << ".." << c.end;
        EXPECT_FALSE(r.IsNull());
    }
    UTF16String sub;
    // InitSubstring takes a start and a count where InitFromRange takes a start and an end, so 1,
    // 100 means up to 100 units from index 1.
    sub.InitSubstring(s.length, s.data, 1, 100);
    EXPECT_EQ(UnitsOf(sub), (std::vector<uint16_t>{0xD83D, 0xDE00, 'b'}));
    sub.InitSubstring(s.length, s.data, 9, 1);
    EXPECT_TRUE(sub.length == 0 && !sub.IsNull());
    sub.InitSubstring(s.length, s.data, 1, 0);
    EXPECT_TRUE(sub.length == 0 && !sub.IsNull());

    // UTF-8 in: an invalid byte swallows the rest of the text.
    struct Utf8Case {
        std::string bytes;
        std::vector<uint16_t> expected;
    } utf8[] = {
        {"a\xFF" "b", {'a'}},
        {"\xF0\x9F\x98\x80!", {0xD83D, 0xDE00, '!'}},
        {"\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"ab\xE2\x82", {'a', 'b'}},
    };
    for (const Utf8Case& c : utf8) {
        UTF16String w;
        w.InitFromUTF8(c.bytes.size(), c.bytes.data());
        EXPECT_EQ(UnitsOf(w), c.expected) << c.bytes;
    }

    UTF16String blank = UTF16String::Trim(Units({0x3000, ' ', 0x2028}));
    EXPECT_EQ(blank.length, 0u);

    UTF16StringBuilder b;
    // The byte 0xE9 becomes the unit 0x00E9. With "-42" and the euro sign, which is three bytes in
    // UTF-8 but one unit here, the text ends at 3 + 3 + 1 = 7 units.
    b.InitConcatCString(UTF16String("ab"), "\xE9");
    EXPECT_TRUE(b.IsInline());
    b.AppendInt(-42);
    b.AppendUTF8(UTF8String(U8(u8"\u20AC")));
    UTF16String built;
    built.InitFromBuilder(b);
    EXPECT_EQ(UnitsOf(built), (std::vector<uint16_t>{'a', 'b', 0xE9, '-', '4', '2', 0x20AC}));
    const std::string forty(40, 'w');
    UTF16StringBuilder joined;
    joined.InitConcat(UTF16String(forty.c_str()), UTF16String(forty.c_str()));
    EXPECT_EQ(joined.capacity, 88u) << "total length plus 8";
    EXPECT_EQ(joined.length, 80u);
}

TEST(EngineStrings, Latin1SearchesCopiesAndBuilders) {
    const Latin1String hay("a=b; c=d; c=e");
    EXPECT_EQ(hay.Find(Latin1String(""), 1), 1u);
    EXPECT_EQ(hay.Find(Latin1String(""), hay.length), kNotFound) << "a forward search from the end finds nothing";
    EXPECT_EQ(hay.FindCString("c=", 40), kNotFound);
    EXPECT_EQ(hay.FindCString("c=e;", 0), kNotFound);
    EXPECT_EQ(hay.RFindByte(';', 100), 8u) << "a start past the end is clamped";
    EXPECT_EQ(hay.RFindByte('a', 0), 0u);
    EXPECT_EQ(hay.RFindByte('z', 100), kNotFound);
    // The start is the last index where a match may begin: 9 rules out the match at 10 and leaves
    // the one at 5.
    EXPECT_EQ(hay.RFindCString("c=", 9), 5u);
    EXPECT_EQ(hay.RFindCString("c=", 4), kNotFound);
    EXPECT_EQ(hay.RFindCString("c=e", 100), 10u);
    EXPECT_EQ(Latin1String("ab").RFindCString("abc", 5), kNotFound);
    EXPECT_FALSE(hay.MatchesAtCString("e", 40));
    // One byte is left at index 12, so a two-byte pattern cannot fit.
    EXPECT_FALSE(hay.MatchesAtCString("e=", 12));
    EXPECT_FALSE(Latin1String("e").EndsWithCString("=e"));
    // As a signed char 0xE9 would be negative and sort before "e", which is 0x65.
    EXPECT_GT(Latin1String("\xE9").CompareCString("e"), 0) << "bytes compare unsigned";
    EXPECT_EQ(Latin1String("").CompareCString(""), 0);

    EXPECT_EQ(Latin1String::CompareIgnoreCase(Latin1String("ab"), Latin1String("AB")), 0);
    EXPECT_EQ(Latin1String::CompareIgnoreCase(Latin1String("a"), Latin1String("AB")), -1);
    EXPECT_EQ(Latin1String::CompareIgnoreCase(Latin1String("abc"), Latin1String("AB")), 1);
    EXPECT_LT(Latin1String::CompareIgnoreCase(Latin1String("a"), Latin1String("B")), 0);

    for (const char* text : {"", "a", "abcd", "abcde", "Set-Cookie"}) {
        EXPECT_EQ(Latin1String(text).Hash(), UTF8String(text).Hash()) << text;
    }

    Latin1String withZeros;
    // The length is passed because the text holds a zero byte. ToLower and Trim both drop that
    // byte: 5 bytes become the 4 of " ab " and the 2 of "Ab".
    withZeros.InitFromBytes(5, " A\0b ");
    EXPECT_EQ(Bytes(withZeros.ToLower()), " ab ");
    EXPECT_EQ(Bytes(withZeros.Trim()), "Ab");
    EXPECT_EQ(Bytes(Latin1String(" \x80x ").Trim()), "\x80x");
    Latin1String sub;
    sub.InitSubstring(hay.length, hay.data, 5, 3);
    EXPECT_EQ(Bytes(sub), "c=d");
    sub.InitSubstring(hay.length, hay.data, 50, 3);
    EXPECT_TRUE(sub.length == 0 && !sub.IsNull());

    // Initial capacities: one and a half times one string, total plus 8 for the others.
    const std::string s40(40, 'q'), s60(60, 'r'), s100(100, 's');
    Latin1StringBuilder fromString, concat, fromC, concatC;
    fromString.InitFromString(Latin1String(s100.c_str()));
    // 100 * 3 / 2 = 150, while the C string below gets 60 + 8 = 68 and both concatenations 40 + 40
    // + 8 = 88.
    EXPECT_EQ(fromString.capacity, 150u);
    concat.InitConcat(Latin1String(s40.c_str()), Latin1String(s40.c_str()));
    EXPECT_EQ(concat.capacity, 88u);
    fromC.InitFromCString(s60.c_str());
    EXPECT_EQ(fromC.capacity, 68u);
    concatC.InitConcatCString(Latin1String(s40.c_str()), s40.c_str());
    EXPECT_EQ(concatC.capacity, 88u);
    EXPECT_EQ(concatC.length, 80u);

    Latin1StringBuilder chars;
    // 0 and the values above 0xFF are dropped, and the null C string adds nothing, so 0x41, 0xFF
    // and the "z" remain.
    for (uint32_t v : {0u, 0x41u, 0xFFu, 0x100u, 0x20ACu}) chars.AppendChar(v);
    chars.AppendCString(nullptr);
    chars.AppendCString("z");
    Latin1String done;
    done.InitFromBuilder(chars);
    EXPECT_EQ(Bytes(done), "A\xFFz");
}
