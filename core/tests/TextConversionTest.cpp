// The allocating conversions, the byte-order dispatch and the character-set
// table. UTF-16 text of either byte order is checked against iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CharsetTable.h"
#include "core/HashTable.h"
#include "core/KestrelString.h"
#include "core/TextEncoding.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class TextConversionTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        // Overwrites whatever locale the machine has, because the conversions from the system code
        // page depend on it.
        setenv("LC_ALL", "C", 1);  // system code page: the Latin family
    }
};

// Takes ownership of a converted string: copies it, then frees the original. Null becomes
// "<null>", so a test can tell a null result from an empty string.
std::string Take(char* s) {
    std::string r = s ? s : "<null>";
    StrFree(s);
    return r;
}

std::vector<uint16_t> TakeUnits(uint16_t* u) {
    std::vector<uint16_t> r;
    // This marker keeps a null result apart from an empty text, which gives an empty vector.
    if (!u) return {0xDEAD};
    for (int i = 0; u[i]; ++i) r.push_back(u[i]);
    StrFree(u);
    return r;
}

std::string IconvToUTF8(const char* from, const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", from);
    // Two bytes of UTF-16 become at most three of UTF-8, so twice the input is room enough.
    std::string out(bytes.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t oLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<refused>";
    // oLeft counts the bytes left unused, so this cuts the buffer to what iconv wrote.
    out.resize(out.size() - oLeft);
    return out;
}

}  // namespace

TEST_F(TextConversionTest, Utf8ToUtf16Allocating) {
    // A stray continuation byte is not an error: 0x80 passes through as the unit 0x80.
    EXPECT_EQ((std::vector<uint16_t>{0x41, 0x80, 0x42}), TakeUnits(UTF8ToUTF16("\x41\x80\x42")));
    EXPECT_EQ((std::vector<uint16_t>{0xE9}), TakeUnits(UTF8ToUTF16("\xC3\xA9")));
    EXPECT_EQ((std::vector<uint16_t>{0xD83D, 0xDE00}), TakeUnits(UTF8ToUTF16("\xF0\x9F\x98\x80")));
    // These three bytes encode a surrogate, which UTF-8 does not allow, and give one replacement
    // character.
    EXPECT_EQ((std::vector<uint16_t>{0xFFFD}), TakeUnits(UTF8ToUTF16("\xED\xA0\x80")));
    // A sequence cut off by the end of the text is dropped, and what came before it is kept.
    EXPECT_EQ((std::vector<uint16_t>{0x41}), TakeUnits(UTF8ToUTF16("\x41\xC3")));
    // Null input still gives an allocated, empty text.
    EXPECT_EQ(std::vector<uint16_t>{}, TakeUnits(UTF8ToUTF16(nullptr)));
    EXPECT_EQ(nullptr, UTF8ToUTF16("\xC3"));  // nothing converted from non-empty text
    // A long prefix of ASCII and stray continuation bytes, then a sequence.
    std::string mixed = std::string(40, 'a') + "\x85" + std::string(20, 'b') + "\xC3\xA9" + std::string(17, 'c');
    // The 80 bytes of input give 79 units, since only the pair C3 A9 shrinks to one.
    std::vector<uint16_t> want(40, 'a');
    want.push_back(0x85);
    want.insert(want.end(), 20, 'b');
    want.push_back(0xE9);
    want.insert(want.end(), 17, 'c');
    EXPECT_EQ(want, TakeUnits(UTF8ToUTF16(mixed.c_str())));
    // Long text with many multi-byte characters gets an exactly sized block.
    std::string cjk;
    for (int i = 0; i < 200; ++i) cjk += "\xE6\x97\xA5";
    EXPECT_EQ(200u, TakeUnits(UTF8ToUTF16(cjk.c_str())).size());
}

TEST_F(TextConversionTest, Utf16ToUtf8BothByteOrdersAgainstIconv) {
    // The units sit on the borders of the UTF-8 lengths: 0x7FF is the last of two bytes, 0x800 the
    // first of three, and the surrogate pair takes four.
    const std::vector<std::vector<uint16_t>> texts = {
        {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7FF, 0x800, 0xFFFF},
        {0x4E2D, 0x6587},
    };
    for (const auto& units : texts) {
        std::string le, be;
        for (uint16_t u : units) {
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
            be += static_cast<char>(u >> 8);
            be += static_cast<char>(u & 0xFF);
        }
        std::string want = IconvToUTF8("UTF-16LE", le);
        ASSERT_EQ(want, IconvToUTF8("UTF-16BE", be));
        // c_str() adds a single zero byte, but UTF-16 text ends with a zero unit, so two more are
        // appended.
        std::string leZ = le + std::string(2, '\0'), beZ = be + std::string(2, '\0');
        EXPECT_EQ(want, Take(ConvertTextToUTF8(leZ.c_str(), kEncodingUTF16LE, false)));
        EXPECT_EQ(want, Take(ConvertTextToUTF8(beZ.c_str(), kEncodingUTF16BE, false)));
        // Unaligned input.
        std::string shifted = "x" + leZ;
        // Starting one byte in puts the units at an odd distance from the buffer's start, so the
        // converter cannot count on aligned 16-bit reads.
        EXPECT_EQ(want, Take(ConvertTextToUTF8(shifted.c_str() + 1, kEncodingUTF16LE, false)));
        std::vector<uint16_t> z(units);
        z.push_back(0);
        EXPECT_EQ(want, Take(UTF16ToUTF8(z.data(), false)));
    }
    // The player's own rules where iconv refuses.
    const uint16_t loneHigh[] = {0xD83D, 0}, loneLow[] = {0xDE00, 0}, swappedHigh[] = {0x3DD8, 0};
    EXPECT_EQ("\xEF\xBF\xBD", Take(UTF16ToUTF8(loneHigh, false)));
    // A lone low surrogate is written out as three bytes like any other unit, whereas a lone high
    // one is replaced by U+FFFD.
    EXPECT_EQ("\xED\xB8\x80", Take(UTF16ToUTF8(loneLow, false)));
    // 0x3DD8 becomes 0xD83D once its bytes are swapped, so the swap has to come before the
    // surrogate check.
    EXPECT_EQ("\xEF\xBF\xBD", Take(UTF16ToUTF8(swappedHigh, true)));
    EXPECT_EQ("", Take(UTF16ToUTF8(nullptr, false)));

    // The first byte is already zero, so the end must be sought by whole units; a search by bytes
    // would find an empty text.
    const char kind1[] = {0x00, 0x41, 0x00, 0x00};
    EXPECT_EQ("A", Take(ConvertTextToUTF8(kind1, kEncodingUTF16BE, false)));
}

TEST_F(TextConversionTest, DispatchByKind) {
    // An unknown kind gives an empty string, not null.
    EXPECT_EQ("", Take(ConvertTextToUTF8("abc", 7, false)));
    EXPECT_EQ("", Take(ConvertTextToUTF8(nullptr, 0, false)));
    EXPECT_EQ("abc", Take(ConvertTextToUTF8("abc", kEncodingUTF8, false)));
    EXPECT_EQ("", Take(ConvertTextToUTF8("", kEncodingSystem, false)));
    // The last argument picks the Latin table: the same letter is byte E9 in the Windows one and
    // 8E in the Mac one.
    EXPECT_EQ("caf\xC3\xA9", Take(ConvertTextToUTF8("caf\xE9", kEncodingLatin, true)));    // Windows Latin 1
    EXPECT_EQ("caf\xC3\xA9", Take(ConvertTextToUTF8("caf\x8E", kEncodingLatin, false)));   // Mac Roman
    EXPECT_EQ("\xE2\x82\xAC", Take(ConvertTextToUTF8("\x80", kEncodingSystem, true)));      // the euro sign
    EXPECT_EQ("\xE6\x97\xA5", Take(ConvertTextToUTF8("\x93\xFA", kEncodingShiftJIS, false)));
    EXPECT_EQ("", Take(ConvertTextToUTF8("\x82", kEncodingShiftJIS, false)));  // cut short: refused
    const char u16[] = {'h', 0, 'i', 0, 0, 0};
    EXPECT_EQ("hi", Take(ConvertTextToUTF8(u16, kEncodingPlatformUTF16, false)));

    // The escape holds the character's code, E9, and not its two UTF-8 bytes.
    EXPECT_EQ("caf%E9", Take(EscapeHighBytesDup("caf\xC3\xA9", 6)));
    EXPECT_EQ("plain", Take(EscapeHighBytesDup("plain", 6)));
    EXPECT_EQ("<null>", Take(EscapeHighBytesDup(nullptr, 6)));
    EXPECT_EQ("caf\xC3\xA9", Take(SystemCodePageToUTF8Dup("caf\xE9", 6, true)));
    // For version 5 the bytes are copied unconverted, while version 6 turns the same E9 into
    // UTF-8.
    EXPECT_EQ("caf\xE9", Take(SystemCodePageToUTF8Dup("caf\xE9", 5, true)));
    // Null gives an empty string here, unlike EscapeHighBytesDup, which hands null back.
    EXPECT_EQ("", Take(SystemCodePageToUTF8Dup(nullptr, 6, true)));
    // Normalisation form C composes.
    EXPECT_EQ("\xC3\xA9", Take(NormalizeUTF8NFC("e\xCC\x81")));
    EXPECT_EQ("<null>", Take(NormalizeUTF8NFC(nullptr)));

    const uint16_t src[] = {0x4100, 0x4200, 0};
    // Code page 1201 swaps each unit, so 0x4100 becomes 0x41, while 1200 makes a plain copy.
    EXPECT_EQ((std::vector<uint16_t>{0x41, 0x42}), TakeUnits(UTF16DupSwap(src, 1201)));
    EXPECT_EQ((std::vector<uint16_t>{0x4100, 0x4200}), TakeUnits(UTF16DupSwap(src, 1200)));
    const uint16_t empty[] = {0};
    EXPECT_EQ(std::vector<uint16_t>{}, TakeUnits(UTF16DupSwap(empty, 1201)));
}

TEST_F(TextConversionTest, CharsetTable) {
    StringHashTable* table = nullptr;
    // A lookup before the table exists answers -1, just as for an unknown name.
    EXPECT_EQ(-1, LookupCharset(&table, "utf-8"));
    CreateCharsetTable(&table);
    ASSERT_NE(nullptr, table);
    // The count is exact, so adding or removing a name means changing this number too.
    EXPECT_EQ(458, table->count);
    EXPECT_EQ(960, table->size);
    // Names match whatever their case.
    for (const char* name : {"UTF-8", "utf-8", "Utf-8"}) EXPECT_EQ(65001, LookupCharset(&table, name));
    EXPECT_EQ(932, LookupCharset(&table, "shift-jis"));
    EXPECT_EQ(20127, LookupCharset(&table, "US-ASCII"));
    EXPECT_EQ(1201, LookupCharset(&table, "unicodeFFFE"));
    EXPECT_EQ(10081, LookupCharset(&table, "x-mac-turkish"));
    EXPECT_EQ(-1, LookupCharset(&table, "x-unknown"));
    // Deletion goes through the caller's pointer and sets it to null.
    DeleteCharsetTable(&table);
    EXPECT_EQ(nullptr, table);
}
