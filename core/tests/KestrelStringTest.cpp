/*
 * Pins down the growable byte string and the free C string functions around it. Many checks read
 * buffer, length and capacity directly, because the exact growth steps and the difference between
 * a null buffer and the shared empty one are part of what is tested. Two helpers turn formatting
 * and URL escaping into std::string results, so that those cases fit on one line each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/KestrelString.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class KestrelStringTest : public CoreHeapFixture {};

// The result is built from c_str, which therefore has to be non-null even when nothing was
// appended, as with "%q".
std::string Formatted(const char* format, ...) {
    KestrelString s;
    va_list args;
    va_start(args, format);
    s.AppendFormatV(format, args);
    va_end(args);
    return s.c_str();
}

// EscapeForURL hands over a block that the caller releases with StrFree, so the text is copied out
// first.
std::string Escaped(const char* text, bool escapeAscii) {
    KestrelString s(text);
    char* e = s.EscapeForURL(escapeAscii);
    std::string r = e ? e : "<null>";
    StrFree(e);
    return r;
}

}  // namespace

TEST_F(KestrelStringTest, SetAndTheSharedEmptyBuffer) {
    KestrelString s;
    // The count is an upper limit: copying stops at the zero byte, which leaves 2 of the 5 bytes.
    s.Set("ab\0cd", 5);
    EXPECT_EQ(2, s.length);
    EXPECT_STREQ("ab", s.buffer);

    KestrelString e;
    e.Set("x", 0);
    EXPECT_EQ(KestrelString::SharedEmpty(), e.buffer);
    EXPECT_EQ(1, e.capacity);
    e.Set(nullptr, -1);
    EXPECT_EQ(KestrelString::SharedEmpty(), e.buffer);
    // The empty buffer is common to many strings, so the first append must move to a private
    // block: 1 character plus a step of 256 gives 257. The shared byte has to stay 0.
    e.AppendChar('a');
    EXPECT_NE(KestrelString::SharedEmpty(), e.buffer);
    EXPECT_EQ(257, e.capacity);
    EXPECT_EQ(0, KestrelString::SharedEmpty()[0]);

    // A large block is reused and never shrinks.
    s.Set("0123456789", -1);
    int32_t cap = s.capacity;
    s.Set("abc", -1);
    EXPECT_EQ(cap, s.capacity);
    EXPECT_STREQ("abc", s.buffer);
}

TEST_F(KestrelStringTest, GrowthRule) {
    struct Case {
        int32_t length, capacity;
        bool oneChar;  // AppendChar, else a one-byte AppendCStringN
        int32_t wantCapacity;
    } cases[] = {
        {1022, 1023, true, 1279}, {2046, 2048, true, 2048}, {2047, 2048, true, 3072},
        {2046, 2048, false, 3072}, {2047, 2048, false, 3073}, {0, 0, true, 257},
    };
    // AppendChar grows to the new length plus a step: 1022 + 1 + 256 = 1279 and 2047 + 1 + 1024 =
    // 3072. AppendCStringN also counts the terminator, 2047 + 1 + 1 + 1024 = 3073, and grows even
    // when the text would just fit: 2046 characters in 2048 bytes stay put for the first call but
    // go to 3072 for the second.
    for (const Case& c : cases) {
        KestrelString s = KestrelString::KestrelStringReserve(c.capacity);
        // Text and length are set by hand, without a terminator, to reach the exact fill level
        // without triggering growth. The append has to write at length and terminate the text
        // itself.
        for (int32_t i = 0; i < c.length; ++i) s.buffer[i] = 'x';
        s.length = c.length;
        if (c.oneChar)
            s.AppendChar('y');
        else
            s.AppendCStringN("y", 1);
        EXPECT_EQ(c.wantCapacity, s.capacity) << c.length << "/" << c.capacity;
        EXPECT_EQ(c.length + 1, s.length);
        EXPECT_EQ('y', s.buffer[c.length]);
        EXPECT_EQ(0, s.buffer[c.length + 1]);
    }
    // Appending the string's own text to itself across a growth.
    KestrelString self("abcdef");
    // Each round doubles the text, 6 * 2^8 = 1536 bytes in the end. The source lies in the block
    // being replaced, so growth must not lose it before the copy.
    for (int i = 0; i < 8; ++i) self.AppendCString(self.buffer);
    EXPECT_EQ(6 * 256, self.length);
    EXPECT_EQ(0, std::strncmp(self.buffer + 6 * 255, "abcdef", 6));
}

TEST_F(KestrelStringTest, NumbersAndFormatting) {
    KestrelString s;
    // Base 16 shows the 64-bit two's complement pattern, while base 10 keeps the sign. Base 37 is
    // out of range and appends nothing.
    s.AppendInt(-255, 16);
    EXPECT_STREQ("ffffffffffffff01", s.c_str());
    s.Clear();
    s.AppendInt(-255, 10);
    s.AppendInt(7, 37);
    s.AppendInt(INT64_MIN, 10);
    EXPECT_STREQ("-255-9223372036854775808", s.c_str());

    EXPECT_EQ("ffffffffffffffff", Formatted("%x", -1));
    EXPECT_EQ("0x0", Formatted("%p", nullptr));
    EXPECT_EQ("0xdeadbeef", Formatted("%p", reinterpret_cast<void*>(0xDEADBEEF)));
    EXPECT_EQ("", Formatted("%q"));
    EXPECT_EQ("50", Formatted("50%"));
    // %2 pads to two digits with zeros but leaves -5 as it is; %b prints t for nonzero values, not
    // just for 1.
    EXPECT_EQ("05:30", Formatted("%2:%2", 5, 30));
    EXPECT_EQ("-5 00", Formatted("%2 %2", -5, 0));
    EXPECT_EQ("t f", Formatted("%b %b", 2, 0));
    EXPECT_EQ("Mon Jan 5 09:07:03 GMT+0100 2026",
              Formatted("%3 %3 %d %2:%2:%2 GMT%c%2%2 %d", "Monday", "January", 5, 9, 7, 3, '+', 1, 0, 2026));
    // %c keeps the low byte, so 0x141 prints as 0x41, the letter A.
    EXPECT_EQ("x% A", Formatted("%s%% %c", "x", 0x141));
    EXPECT_EQ("M-", Formatted("%3-", "M"));  // a short name stops at its end
    EXPECT_EQ("", Formatted("%s", nullptr));
    // %f is the player's own number text, 15 significant digits and the exponent form
    // from 1e15 up and below 0.00001, not the script language's shortest digits.
    EXPECT_EQ("1.5 NaN -Infinity 42 1e+21 1e-6", Formatted("%f %f %f %f %f %f", 1.5, NAN, -INFINITY, 42.0, 1e21, 1e-6));
    EXPECT_EQ("0.3 1e+15 0.00001 4294967296", Formatted("%f %f %f %f", 0.1 + 0.2, 1e15, 1e-5, 4294967296.0));

    // Format replaces the text already in s, whereas AppendFormatV adds to it.
    s.Format("%d", 12);
    EXPECT_STREQ("12", s.c_str());
}

TEST_F(KestrelStringTest, Escaping) {
    KestrelString s;
    s.AppendURLEncoded("a b-c", 5, true, false);
    EXPECT_STREQ("a+b%2Dc", s.c_str());
    s.Clear();
    s.AppendURLEncoded("a b-c", 5, false, false);
    EXPECT_STREQ("a%20b%2Dc", s.c_str());
    s.Clear();
    s.AppendEscapedHighBytes("a\xE9 b", 5);
    EXPECT_STREQ("a%E9 b", s.c_str());
    s.Clear();
    // Version 6 text goes to the system code page first (Windows Latin 1
    // here, the locale being neither Japanese, Chinese nor Korean).
    setenv("LC_ALL", "C", 1);
    s.AppendURLEncoded("caf\xC3\xA9", 6, true, true);
    EXPECT_STREQ("caf%E9", s.c_str());

    // With escapeAscii set, the underscore is escaped while hyphen and dot stay; without it, ASCII
    // passes through and bytes of multibyte characters are still escaped.
    EXPECT_EQ("a-b.c%5Fd", Escaped("a-b.c_d", true));
    EXPECT_EQ("%C3%A9", Escaped("\xC3\xA9", true));
    EXPECT_EQ("%C3%A9", Escaped("\xC3\xA9", false));
    EXPECT_EQ("a_b", Escaped("a_b", false));
    EXPECT_EQ("%F0%9F", Escaped("\xF0\x9F", true));  // cut short by the end
    // Empty input gives null, not an empty text, so callers have to check the result.
    EXPECT_EQ("<null>", Escaped("", true));
}

TEST_F(KestrelStringTest, ValueSemantics) {
    KestrelString a("hello");
    KestrelString b(a);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_NE(a.buffer, b.buffer);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wself-assign-overloaded"
#endif
    // Assigning a string to itself must not free the buffer it is about to read.
    b = b;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    EXPECT_STREQ("hello", b.c_str());
    KestrelString nul;
    b = nul;
    EXPECT_EQ(nullptr, b.buffer);
    EXPECT_TRUE(b.Equals(nul));
    KestrelString empty("");
    EXPECT_FALSE(empty.Equals(nul));  // shared empty buffer is not null
    EXPECT_TRUE(a.EqualsCString("hello"));
    EXPECT_FALSE(nul.EqualsCString("x"));

    // A range is refused with a null buffer once start plus count reaches the length: 1 + 3 = 4
    // passes for five characters, 3 + 2 and 0 + 5 do not. A count of -1 takes the rest.
    KestrelString sub = KestrelString::KestrelStringSubstring(a, 1, 3);
    EXPECT_STREQ("ell", sub.c_str());
    EXPECT_STREQ("llo", KestrelString::KestrelStringSubstring(a, 2, -1).c_str());
    EXPECT_EQ(nullptr, KestrelString::KestrelStringSubstring(a, 3, 2).buffer);
    EXPECT_EQ(nullptr, KestrelString::KestrelStringSubstring(a, 0, 5).buffer);
    EXPECT_EQ(nullptr, KestrelString::KestrelStringSubstring(a, -1, 2).buffer);

    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_STREQ("00ab7f", KestrelString::KestrelStringFromHexBytes(bytes, 3).c_str());

    KestrelString c("\xE9Mixed");
    // Characters are read as signed bytes: 0xE9 is 233, and 233 - 256 = -23. Index 6 is one past
    // the last character and gives NaN.
    EXPECT_EQ(-23.0, c.CharCodeAt(0));
    EXPECT_TRUE(std::isnan(c.CharCodeAt(6)));
    EXPECT_TRUE(std::isnan(c.CharCodeAt(-1)));
    c.ToLowerASCII();
    EXPECT_STREQ("\xE9mixed", c.c_str());
    c.Truncate(3);
    EXPECT_STREQ("\xE9mi", c.c_str());
    // The argument becomes 4294967295, far past the length of 3, so nothing is cut. Compared as a
    // signed value it would look shorter than the text.
    c.Truncate(static_cast<uint32_t>(-1));
    EXPECT_EQ(3, c.length);
}

TEST_F(KestrelStringTest, CStringFunctions) {
    EXPECT_TRUE(StrIEqual("ABC", "abc"));
    EXPECT_FALSE(StrIEqual(nullptr, ""));
    EXPECT_LT(StrICompare("a", "B"), 0);
    EXPECT_EQ(0, StrNICompare("abcX", "ABCy", 3));
    EXPECT_EQ(0, StrNICompare("a", "b", 0));
    EXPECT_FALSE(StrEqualCase("A", "a", true));
    EXPECT_TRUE(StrEqualCase("A", "a", false));

    const char* header = "Content-Type: x";
    // A match returns the position just behind the prefix, here 13 characters on, so the caller
    // can go on reading the value.
    EXPECT_EQ(header + 13, StrIPrefix(header, "content-type:"));
    EXPECT_EQ(nullptr, StrIPrefix("ab", "abc"));
    EXPECT_EQ(nullptr, StrPrefix("Ab", "ab"));
    EXPECT_EQ(header, StrPrefix(header, ""));
    const char* spaced = "  \t\nContent-Type: x";
    EXPECT_EQ(spaced + 17, StrIPrefixSkipSpace(spaced, "CONTENT-TYPE:"));
    const uint16_t u[] = {'H', 'T', 'T', 'P', '/', 0};
    EXPECT_EQ(u + 4, UTF16IPrefixCString(u, "http"));
    EXPECT_EQ(nullptr, UTF16PrefixCString(u, "http"));

    char slashes[] = "///x";
    // Three slashes lose two and a single one loses one.
    EXPECT_STREQ("/x", SkipLeadingSlashes(slashes));
    char one[] = "/x";
    EXPECT_STREQ("x", SkipLeadingSlashes(one));

    EXPECT_EQ(-12, StrToInt("-12ab"));
    EXPECT_EQ(-12, StrToIntN("-123", 3));
    EXPECT_EQ(0, StrToInt(nullptr));
    EXPECT_EQ(-2147483648, StrToInt("2147483648"));  // wraps
    const uint16_t n16[] = {'4', '2', 'x', 0};
    EXPECT_EQ(42, UTF16ToInt(n16));

    char text[] = "caf\xE9 / caf\xE9";
    EXPECT_EQ(nullptr, StrChr(text, 0xE9));  // bytes compare as signed
    EXPECT_EQ(text + 3, StrChr(text, static_cast<signed char>(0xE9)));
    EXPECT_EQ(text + 10, StrRChr(text, static_cast<signed char>(0xE9)));
    EXPECT_EQ(4, StrIndexOf(text, ' '));
    EXPECT_EQ(-1, StrIndexOf(text, 'z'));
    char empty[] = "";
    EXPECT_EQ(nullptr, StrRChr(empty, 'a'));

    char hay[] = "Hello World";
    EXPECT_EQ(hay + 6, StrStr(hay, "World"));
    EXPECT_EQ(hay, StrStr(hay, ""));
    EXPECT_EQ(nullptr, StrStr(hay, "world"));
    EXPECT_EQ(hay + 6, StrIStr(hay, "wORLD"));
    EXPECT_EQ(6, StrFind(hay, "World"));
    EXPECT_EQ(0, StrFind(hay, nullptr));
    EXPECT_EQ(-1, StrFind(hay, "xyz"));

    EXPECT_EQ('F', HexDigitChar(0x1F));
    EXPECT_EQ(11, HexDigitValue('b'));
    EXPECT_EQ(-1, HexDigitValue('g'));
    uint8_t out = 0;
    // The result is the number of hex digits read before the first bad one, so a bad first
    // character gives 0 even if the second is valid.
    EXPECT_EQ(0, ParseHexPair('g', '1', &out));
    EXPECT_EQ(1, ParseHexPair('a', 'z', &out));
    EXPECT_EQ(2, ParseHexPair('a', 'F', &out));
    EXPECT_EQ(0xAF, out);

    char* d = StrDup("abc");
    // StrNDup copies exactly three bytes, across the zero byte, and adds a terminator; a copy that
    // stopped at the zero would lose the b.
    char* n = StrNDup("a\0b", 3);
    char* cat = StrConcatDup("ab", "cd");
    char* e = StrAllocEmpty(10);
    EXPECT_STREQ("abc", d);
    EXPECT_EQ(0, std::memcmp("a\0b\0", n, 4));
    EXPECT_STREQ("abcd", cat);
    EXPECT_STREQ("", e);
    EXPECT_EQ(nullptr, StrConcatDup("a", nullptr));
    EXPECT_EQ(nullptr, StrDup(nullptr));
    for (char* p : {d, n, cat, e}) StrFree(p);
}
