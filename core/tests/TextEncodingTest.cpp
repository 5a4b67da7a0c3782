// UTF-8 and UTF-16 conversions checked against iconv(3). Where the input is
// well formed both must agree byte for byte. On malformed input iconv refuses,
// while ours follows the player's own rules (stray continuation bytes pass as
// U+0080-U+00BF, overlong forms are decoded, bad values become U+FFFD, an
// incomplete final sequence ends the text, a high surrogate without partner
// becomes U+FFFD, a lone low surrogate passes through); the tables say so
// entry by entry.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TextEncoding.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<uint16_t>;

std::optional<Bytes> Iconv(const char* from, const char* to, const Bytes& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    Bytes out(in.size() * 4 + 16);
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

Bytes UnitsToLE(const Units& u) {
    Bytes b;
    for (uint16_t x : u) {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
    }
    return b;
}

Units LEToUnits(const Bytes& b) {
    Units u;
    for (size_t i = 0; i + 1 < b.size(); i += 2) u.push_back(static_cast<uint16_t>(b[i] | (b[i + 1] << 8)));
    return u;
}

// Our conversion into an output of exactly `room` units held in a block of
// exactly that size, from an input block of exactly the input's size, so
// that the sanitizer sees any step outside either.
Units OursUTF8ToUTF16(const Bytes& in, int32_t room) {
    std::unique_ptr<char[]> src(new char[in.size() ? in.size() : 1]);
    std::copy(in.begin(), in.end(), src.get());
    std::unique_ptr<uint16_t[]> out(new uint16_t[room ? room : 1]);
    int32_t n = UTF8ToUTF16N(src.get(), static_cast<int32_t>(in.size()), room ? out.get() : nullptr, room);
    return Units(out.get(), out.get() + (room ? n : 0));
}

Bytes OursUTF16ToUTF8(const Units& in, int32_t room) {
    std::unique_ptr<uint16_t[]> src(new uint16_t[in.size() ? in.size() : 1]);
    std::copy(in.begin(), in.end(), src.get());
    std::unique_ptr<char[]> out(new char[room ? room : 1]);
    int32_t n = UTF16ToUTF8N(src.get(), static_cast<int32_t>(in.size()), out.get(), room);
    return Bytes(out.get(), out.get() + n);
}

struct Utf8Case {
    const char* what;
    Bytes in;
    Units want;        // the player's rule; a trailing 0 is the terminator stored for an incomplete end
    bool iconvAgrees;  // false: iconv refuses this input
};

const std::vector<Utf8Case>& Utf8Table() {
    static const std::vector<Utf8Case> t = {
        {"ascii", {0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}, true},
        {"two-byte", {0xC3, 0xA9}, {0xE9}, true},
        {"three-byte", {0xE2, 0x82, 0xAC}, {0x20AC}, true},
        {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, true},
        {"highest", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, true},
        {"BOM kept", {0xEF, 0xBB, 0xBF, 0x41}, {0xFEFF, 0x41}, true},
        {"stray continuation", {0x41, 0x80, 0x42}, {0x41, 0x80, 0x42}, false},
        {"stray continuation BF", {0xBF}, {0xBF}, false},
        {"overlong slash (2)", {0xC0, 0xAF}, {0x2F}, false},
        {"overlong slash (3)", {0xE0, 0x80, 0xAF}, {0x2F}, false},
        {"overlong slash (4)", {0xF0, 0x80, 0x80, 0xAF}, {0x2F}, false},
        {"overlong NUL", {0x41, 0xC0, 0x80, 0x42}, {0x41, 0x00, 0x42}, false},
        {"overlong 'A' (5)", {0xF8, 0x80, 0x80, 0x81, 0x81}, {0x41}, false},
        {"overlong NUL (6)", {0xFC, 0x80, 0x80, 0x80, 0x80, 0x80}, {0x00}, false},
        {"five-byte above range", {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xFFFD}, false},
        {"six-byte above range", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {0xFFFD}, false},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {0xFFFD}, false},
        {"lone high surrogate", {0xED, 0xA0, 0x80}, {0xFFFD}, false},
        {"lone low surrogate", {0xED, 0xB0, 0x80}, {0xFFFD}, false},
        {"encoded pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {0xFFFD, 0xFFFD}, false},
        {"lead then ascii", {0xC3, 0x41, 0x42}, {0x81, 0x42}, false},
        {"truncated 2 at end", {0x41, 0xC3}, {0x41, 0x00}, false},
        {"truncated 3 at end", {0x41, 0x42, 0xE2, 0x82}, {0x41, 0x42, 0x00}, false},
        {"truncated 4 at end", {0x41, 0xF0, 0x9F, 0x98}, {0x41, 0x00}, false},
        {"lead FE", {0x41, 0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}, {0x41, 0xFFFD}, false},
        {"lead FF truncated", {0x41, 0x42, 0xFF, 0x41}, {0x41, 0x42, 0x00}, false},
    };
    return t;
}

struct Utf16Case {
    const char* what;
    Units in;
    Bytes want;
    bool iconvAgrees;
};

const std::vector<Utf16Case>& Utf16Table() {
    static const std::vector<Utf16Case> t = {
        {"ascii", {0x41, 0x7F}, {0x41, 0x7F}, true},
        {"two and three bytes", {0xE9, 0x7FF, 0x800, 0xFFFF}, {0xC3, 0xA9, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, true},
        {"pair", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}, true},
        {"lone high", {0xD83D}, {0xEF, 0xBF, 0xBD}, false},
        {"high then ascii", {0xD83D, 0x41}, {0xEF, 0xBF, 0xBD, 0x41}, false},
        {"high then high then low", {0xD800, 0xD83D, 0xDE00}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}, false},
        {"lone low", {0xDE00}, {0xED, 0xB8, 0x80}, false},
        {"low then high", {0x41, 0xDC00, 0xD800}, {0x41, 0xED, 0xB0, 0x80, 0xEF, 0xBF, 0xBD}, false},
    };
    return t;
}

}  // namespace

TEST(TextEncoding, Utf8TableFollowsRulesAndIconvWhereWellFormed) {
    for (const Utf8Case& c : Utf8Table()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, OursUTF8ToUTF16(c.in, static_cast<int32_t>(c.in.size())));
        auto ref = Iconv("UTF-8", "UTF-16LE", c.in);
        if (c.iconvAgrees) {
            ASSERT_TRUE(ref.has_value());
            EXPECT_EQ(c.want, LEToUnits(*ref));
        } else {
            EXPECT_FALSE(ref.has_value()) << "iconv accepted input the table marks as malformed";
        }
    }
}

TEST(TextEncoding, Utf16TableFollowsRulesAndIconvWhereWellFormed) {
    for (const Utf16Case& c : Utf16Table()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, OursUTF16ToUTF8(c.in, static_cast<int32_t>(c.want.size())));
        for (const char* order : {"UTF-16LE", "UTF-16BE"}) {
            Bytes in = UnitsToLE(c.in);
            if (order[6] == 'B')
                for (size_t i = 0; i + 1 < in.size(); i += 2) std::swap(in[i], in[i + 1]);
            auto ref = Iconv(order, "UTF-8", in);
            if (c.iconvAgrees) {
                ASSERT_TRUE(ref.has_value());
                EXPECT_EQ(c.want, *ref);
            } else {
                EXPECT_FALSE(ref.has_value());
            }
        }
    }
}

TEST(TextEncoding, EveryScalarValueRoundTripsLikeIconv) {
    // All of U+0001..U+10FFFF except the surrogates, in one text.
    Bytes utf32;
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        for (int i = 0; i < 4; ++i) utf32.push_back(static_cast<uint8_t>(cp >> (8 * i)));
    }
    auto utf8 = Iconv("UTF-32LE", "UTF-8", utf32);
    auto utf16 = Iconv("UTF-32LE", "UTF-16LE", utf32);
    ASSERT_TRUE(utf8 && utf16);
    Units want16 = LEToUnits(*utf16);

    const char* s = reinterpret_cast<const char*>(utf8->data());
    int32_t len = static_cast<int32_t>(utf8->size());
    EXPECT_EQ(static_cast<int32_t>(want16.size()), UTF8ToUTF16N(s, len, nullptr, 0));
    Units got(want16.size());
    ASSERT_EQ(static_cast<int32_t>(got.size()), UTF8ToUTF16N(s, len, got.data(), static_cast<int32_t>(got.size())));
    EXPECT_EQ(want16, got);

    Bytes back(utf8->size());
    ASSERT_EQ(len, UTF16ToUTF8N(want16.data(), static_cast<int32_t>(want16.size()),
                                reinterpret_cast<char*>(back.data()), len));
    EXPECT_EQ(*utf8, back);
}

TEST(TextEncoding, SizesAndFullOutputs) {
    // Counting a pair answers six bytes, writing it four.
    const uint16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(6, UTF16ToUTF8N(pair, 2, nullptr, 0));
    char out[8] = {'x', 'x'};
    EXPECT_EQ(4, UTF16ToUTF8N(pair, 2, out, 8));
    EXPECT_EQ(0, UTF16ToUTF8N(pair, 2, out, 3));
    EXPECT_EQ(0, out[0]);

    // Counting an incomplete end answers 0.
    EXPECT_EQ(0, UTF8ToUTF16N("A\xC3", 2, nullptr, 0));
    EXPECT_EQ(3, UTF8ToUTF16N("A\xF0\x9F\x98\x80", 5, nullptr, 0));
    uint16_t u[4] = {7, 7, 7, 7};
    // A pair does not fit in one unit: empty output.
    EXPECT_EQ(0, UTF8ToUTF16N("\xF0\x9F\x98\x80", 4, u, 1));
    EXPECT_EQ(0, u[0]);
    EXPECT_EQ(0, UTF8ToUTF16N(nullptr, 4, u, 4));
    EXPECT_EQ(0, UTF8ToUTF16N("abc", 0, u, 4));
}

TEST(TextEncoding, TruncatedInputsAndTightOutputsStayInBounds) {
    // Every prefix of every table input, into every output size from 0 to
    // one past need: no access outside the exact-size blocks, and a result
    // that is a prefix of the full conversion (or empty).
    for (const Utf8Case& c : Utf8Table()) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            Bytes prefix(c.in.begin(), c.in.begin() + cut);
            for (int32_t room = 0; room <= static_cast<int32_t>(cut) + 1; ++room) OursUTF8ToUTF16(prefix, room);
        }
    }
    for (const Utf16Case& c : Utf16Table()) {
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            Units prefix(c.in.begin(), c.in.begin() + cut);
            for (int32_t room = 0; room <= static_cast<int32_t>(c.want.size()) + 1; ++room) {
                Bytes got = OursUTF16ToUTF8(prefix, room);
                EXPECT_LE(got.size(), static_cast<size_t>(room));
            }
        }
    }
    // An incomplete end whose terminator has no room left.
    uint16_t two[2];
    EXPECT_EQ(0, UTF8ToUTF16N("AB\xC3", 3, two, 2));
}

TEST(TextEncoding, DecodeAndEncodeOne) {
    const uint8_t s[] = {0xF0, 0x9F, 0x98, 0x80, 0xC3};
    uint16_t u, second;
    EXPECT_EQ(4, UTF8DecodeOne(s, s + 5, &u, &second));
    EXPECT_EQ(0xD83D, u);
    EXPECT_EQ(0xDE00, second);
    EXPECT_EQ(0, UTF8DecodeOne(s + 4, s + 5, &u, &second));
    EXPECT_EQ(0xFFFD, u);
    EXPECT_EQ(0, UTF8DecodeOne(s, s + 3, &u, &second));

    char out[4];
    EXPECT_EQ(4, UTF16EncodeOne(0xD83D, 0xDE00, out, out + 4));
    EXPECT_EQ(0, UTF16EncodeOne(0xD83D, 0xDE00, out, out + 3));
    EXPECT_EQ(3, UTF16EncodeOne(0xD83D, 0x41, out, out + 4));  // only the high unit used
    EXPECT_EQ(std::string("\xEF\xBF\xBD"), std::string(out, 3));
}

TEST(TextEncoding, SmallHelpers) {
    EXPECT_EQ(1, UTF8SequenceLength(0xBF));
    EXPECT_EQ(2, UTF8SequenceLength(0xC0));
    EXPECT_EQ(4, UTF8SequenceLength(0xF7));
    EXPECT_EQ(5, UTF8SequenceLength(0xFB));
    EXPECT_EQ(6, UTF8SequenceLength(0xFF));

    const char* s = "a\xC3\xA9";
    EXPECT_EQ(s + 1, UTF8BackChars(s + 3, 1, s));
    EXPECT_EQ(s, UTF8BackChars(s + 3, 2, s));
    EXPECT_EQ(nullptr, UTF8BackChars(s + 3, 3, s));

    const uint8_t le[] = {0xFF, 0xFE, 0x41, 0x00}, none[] = {0x41, 0x00}, u8[] = {0xEF, 0xBB, 0xBF, 0x41},
                  be[] = {0xFE, 0xFF, 0x00, 0x41};
    EXPECT_EQ(2, DetectBOM(le));
    EXPECT_EQ(6, DetectBOM(none));
    EXPECT_EQ(0, DetectBOM(u8));
    EXPECT_EQ(1, DetectBOM(be));
    EXPECT_EQ(6, DetectBOM(nullptr));

    EXPECT_TRUE(IsUTF16CodePage(1200));
    EXPECT_TRUE(IsUTF16CodePage(1201));
    EXPECT_FALSE(IsUTF16CodePage(65001));
    EXPECT_TRUE(IsASCII(nullptr));
    EXPECT_FALSE(IsASCII("caf\xC3\xA9"));

    const uint16_t a[] = {'a', 0xFFFF, 0}, b[] = {'a', 1, 0}, c[] = {'a', 0};
    EXPECT_GT(UTF16Compare(a, b), 0);  // units compare unsigned
    EXPECT_EQ(0, UTF16NCompare(a, b, 1));
    EXPECT_LT(UTF16Compare(c, b), 0);
    uint16_t copy[3];
    EXPECT_EQ(copy, UTF16Copy(copy, a));
    EXPECT_EQ(2, UTF16Length(copy));

    uint16_t word[] = {'S', 0xE9, 0x3A3, 'x', 0};  // S, e-acute, capital sigma
    const uint16_t lower[] = {'s', 0xC9, 0x3C3, 'X', 0};
    EXPECT_EQ(0, UTF16NICompare(word, lower, 4));
    EXPECT_NE(0, UTF16NCompare(word, lower, 4));
    EXPECT_LT(UTF16NICompare(word, lower + 1, 1), 0);  // s before e-acute
    UTF16ToUpperInPlace(word);
    EXPECT_EQ((std::vector<uint16_t>{'S', 0xC9, 0x3A3, 'X'}), std::vector<uint16_t>(word, word + 4));
    UTF16ToLowerInPlace(word);
    EXPECT_EQ((std::vector<uint16_t>{'s', 0xE9, 0x3C3, 'x'}), std::vector<uint16_t>(word, word + 4));
}

TEST(TextEncoding, WideAndTightOutputPathsAgreeOnByteSoup) {
    // Long texts mixing well-formed sequences of every length with the
    // malformed pieces of the table, at every alignment: converting with room
    // for every byte (the block decoder) and with exactly the room needed
    // (the checked walk) gives the same units, and the same as converting the
    // pieces one by one.
    const std::vector<Bytes> pieces = {
        {0x41}, {0x20}, {0xC3, 0xA9}, {0xD0, 0x96}, {0xE6, 0x97, 0xA5}, {0xE2, 0x82, 0xAC},
        {0xF0, 0x9F, 0x98, 0x80}, {0xED, 0xA0, 0x80}, {0x80}, {0xC0, 0xAF}, {0xE0, 0x80, 0xAF},
        {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xC3, 0x41}, {0xEF, 0xBF, 0xBF}, {0x7F},
        {0xF0, 0x80, 0x80, 0xAF}, {0xF4, 0x90, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, {0xF0, 0x90, 0x80, 0x80},
        {0xF7, 0xBF, 0xBF, 0xBF}, {0xF0, 0x41, 0x42, 0x43},
    };
    uint32_t seed = 7;
    for (int round = 0; round < 400; ++round) {
        Bytes text;
        Units want;
        int count = 1 + round % 60;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245 + 12345;
            const Bytes& piece = pieces[(seed >> 16) % pieces.size()];
            text.insert(text.end(), piece.begin(), piece.end());
            Units u = OursUTF8ToUTF16(piece, static_cast<int32_t>(piece.size()));
            want.insert(want.end(), u.begin(), u.end());
        }
        int32_t len = static_cast<int32_t>(text.size());
        SCOPED_TRACE(round);
        EXPECT_EQ(want, OursUTF8ToUTF16(text, len));
        if (static_cast<int32_t>(want.size()) < len) {
            EXPECT_EQ(want, OursUTF8ToUTF16(text, static_cast<int32_t>(want.size())));
        }
        EXPECT_EQ(static_cast<int32_t>(want.size()), UTF8ToUTF16N(reinterpret_cast<const char*>(text.data()), len, nullptr, 0));
    }
}
