/*
 * Checks the converters between UTF-8, UTF-16 and UCS-4 in two ways: against expected results read
 * from a fixture file, and against edge cases written out by hand. The helpers decode and encode
 * call a converter twice, first without a buffer to learn the length and then with exactly that
 * capacity, and keep a sentinel behind the last unit. Lone surrogates, overlong forms, sequences
 * cut short and values past U+10FFFF have pinned results, in strict and lenient mode where the two
 * differ.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vm/core/UnicodeUtils.h"
#include "FixtureUnits.h"

using namespace corvex;

namespace {

std::string transcodingFixturePath()
{
    return std::string(KESTREL_TESTS_DIR) + "/fixtures/transcoding.txt";
}

std::string bytesFromHex(const std::string& hex)
{
    // A lone "-" stands for the empty string, because the columns of a row are split at whitespace
    // and an empty one would vanish.
    std::string out;
    if (hex == "-")
        return out;
    // Two digits make one byte, so "C3A9" gives C3 and A9. An odd digit at the end is dropped,
    // since i + 2 would pass the size.
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
        out += char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::vector<uint16_t> decode(const std::string& bytes, bool strict, bool* failed)
{
    // A null buffer with capacity 0 only asks for the length; a negative answer means that the
    // input was refused.
    const int32_t n = utf8ToUtf16(bytes.data(), int32_t(bytes.size()), nullptr, 0, strict);
    *failed = n < 0;
    if (n < 0)
        return {};
    std::vector<uint16_t> out(size_t(n) + 1, 0xBEEF);
    EXPECT_EQ(utf8ToUtf16(bytes.data(), int32_t(bytes.size()), out.data(), n, strict), n);
    EXPECT_EQ(out[size_t(n)], 0xBEEF);  // nothing written past the capacity
    out.resize(size_t(n));
    return out;
}

std::string encode(const std::vector<uint16_t>& units)
{
    const int32_t n = utf16ToUtf8(units.data(), int32_t(units.size()), nullptr, 0);
    // One byte more than the converter may use, filled with a value that must survive the second
    // call.
    std::string out(size_t(n) + 1, '\x7e');
    EXPECT_EQ(utf16ToUtf8(units.data(), int32_t(units.size()), out.data(), n), n);
    EXPECT_EQ(out[size_t(n)], '\x7e');
    out.resize(size_t(n));
    return out;
}

}  // namespace

TEST(UnicodeUtils, AgreesWithPythonCodecs)
{
    std::ifstream in(transcodingFixturePath());
    ASSERT_TRUE(in.good()) << transcodingFixturePath();
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag, a, b, c;
        // A U8 row holds bytes, the lenient units and the strict units, with "!" where strict
        // decoding must fail. Other rows hold units and the bytes they encode to.
        ls >> tag >> a >> b;
        rows++;
        if (tag == "U8") {
            ls >> c;
            const std::string bytes = bytesFromHex(a);
            bool failed;
            EXPECT_EQ(decode(bytes, false, &failed), unitsFromHex(b)) << line;
            EXPECT_FALSE(failed);
            const std::vector<uint16_t> strict = decode(bytes, true, &failed);
            if (c == "!")
                EXPECT_TRUE(failed) << line;
            else
                EXPECT_EQ(strict, unitsFromHex(c)) << line;
        } else {
            EXPECT_EQ(encode(unitsFromHex(a)), bytesFromHex(b)) << line;
        }
    }
    // Without a lower bound a cut or empty fixture would pass, as the loop would compare little or
    // nothing.
    EXPECT_GT(rows, 1500);
}

TEST(UnicodeUtils, EdgeCases)
{
    EXPECT_EQ(encode({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    // A surrogate without its partner encodes as U+FFFD, and the unit after it is still encoded by
    // itself.
    EXPECT_EQ(encode({0xD83D}), "\xEF\xBF\xBD");
    EXPECT_EQ(encode({0xDE00}), "\xEF\xBF\xBD");
    EXPECT_EQ(encode({0xD83D, 0x41}), "\xEF\xBF\xBD" "A");

    bool failed;
    EXPECT_TRUE(decode("\xC0\x80", true, &failed).empty());
    EXPECT_TRUE(failed);
    // Lenient decoding turns each byte of a malformed sequence into a unit of the same value.
    EXPECT_EQ(decode("\xC0\x80", false, &failed), std::vector<uint16_t>({0x00C0, 0x0080}));
    // A surrogate in three bytes passes even strict decoding: 0xD << 12 | 0x20 << 6 gives 0xD800.
    EXPECT_EQ(decode("\xED\xA0\x80", true, &failed), std::vector<uint16_t>({0xD800}));
    EXPECT_EQ(decode("\xED\xA0\x80", false, &failed), std::vector<uint16_t>({0xD800}));
    decode("\xF8\x88\x80\x80", true, &failed);
    EXPECT_TRUE(failed);
    // Past U+10FFFF nothing may turn into another character.
    EXPECT_EQ(decode("\xF4\x90\x80\x80", false, &failed), std::vector<uint16_t>({0xF4, 0x90, 0x80, 0x80}));
    EXPECT_EQ(decode("\xF8\x90\x80\x80", false, &failed), std::vector<uint16_t>({0xF8, 0x90, 0x80, 0x80}));
    decode("\xF4\x90\x80\x80", true, &failed);
    EXPECT_TRUE(failed);
}

TEST(UnicodeUtils, CapacityIsNeverExceeded)
{
    char small[3];
    const uint16_t euro[] = {0x41, 0x20AC};
    EXPECT_EQ(utf16ToUtf8(euro, 2, small, 3), -1);  // 'A' fits, the 3-byte euro does not
    char enough[4];
    EXPECT_EQ(utf16ToUtf8(euro, 2, enough, 4), 4);

    uint16_t one[1];
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80", 4, one, 1, false), -1);  // a pair needs two units
    uint16_t two[2];
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80", 4, two, 2, false), 2);
    EXPECT_EQ(two[0], 0xD83D);
    EXPECT_EQ(two[1], 0xDE00);
    // A sequence cut by the length is not read beyond it.
    EXPECT_EQ(utf8ToUtf16("\xE2\x82\xAC", 2, two, 2, false), 2);
    EXPECT_EQ(two[0], 0xE2);
    EXPECT_EQ(two[1], 0x82);
}

TEST(UnicodeUtils, SingleCodePoints)
{
    uint32_t cp = 0;
    // The last argument decides whether a four-byte sequence is accepted; a return of 0 means
    // nothing was decoded.
    EXPECT_EQ(utf8ToUcs4("\xF0\x9F\x98\x80", 4, &cp, false), 0);
    EXPECT_EQ(utf8ToUcs4("\xF0\x9F\x98\x80", 4, &cp, true), 4);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(utf8ToUcs4("\xC3\xA9", 2, &cp, false), 2);
    EXPECT_EQ(cp, 0xE9u);
    EXPECT_EQ(utf8ToUcs4("\xC3\xA9", 1, &cp, false), 0);    // cut short
    EXPECT_EQ(utf8ToUcs4("\xC0\x80", 2, &cp, false), 0);    // overlong
    EXPECT_EQ(utf8ToUcs4("\xE0\x80\x80", 3, &cp, false), 0);
    EXPECT_EQ(utf8ToUcs4("\x80", 1, &cp, true), 0);         // continuation as lead
    EXPECT_EQ(utf8ToUcs4("\xED\xA0\x80", 3, &cp, false), 3);  // surrogates are not rejected
    EXPECT_EQ(cp, 0xD800u);
    EXPECT_EQ(utf8ToUcs4("\xFD\xBF\xBF\xBF\xBF\xBF", 6, &cp, true), 6);
    EXPECT_EQ(cp, 0x7FFFFFFFu);
    // The lead gives no bits here and the second byte gives 8 << 18, which is 0x200000.
    EXPECT_EQ(utf8ToUcs4("\xF8\x88\x80\x80\x80", 5, &cp, true), 5);
    EXPECT_EQ(cp, 0x200000u);

    char buf[6];
    // Six bytes carry 31 bits, so a value with bit 31 set has no encoding.
    EXPECT_EQ(ucs4ToUtf8(0x80000000u, buf), 0);
    EXPECT_EQ(ucs4ToUtf8(0x7FFFFFFFu, buf), 6);
    EXPECT_EQ(std::string(buf, 6), "\xFD\xBF\xBF\xBF\xBF\xBF");
    // Every length round-trips through the decoder.
    for (uint32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu,
                       0x4000000u, 0x7FFFFFFFu}) {
        const int32_t n = ucs4ToUtf8(c, buf);
        // Differs from the listed values, so an output left unwritten fails the comparison.
        uint32_t back = 0xFFFFFFFF;
        EXPECT_EQ(utf8ToUcs4(buf, n, &back, true), n) << std::hex << c;
        EXPECT_EQ(back, c);
    }
}
