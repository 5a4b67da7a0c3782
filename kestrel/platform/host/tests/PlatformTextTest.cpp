#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <string>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "host/LatinTables.h"
#include "kestrel/platform/host/PlatformText.h"

namespace {

class PlatformTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvex::GCHeapSettings s;
        s.initialSize = 32;
        corvex::GCHeap::createInstance(s);
    }
    void TearDown() override {
        unsetenv("LC_ALL");
        EXPECT_EQ(0u, corvex::GCHeap::destroyInstance());
    }
};

std::string Take(char* s) {
    std::string r = s ? s : "<null>";
    corvex::FixedMalloc::freeInPartition(s, corvex::FixedMalloc::kData);
    return r;
}

}  // namespace

TEST_F(PlatformTextTest, SystemCodePageFollowsTheLocale) {
    struct Case {
        const char* locale;
        const char* windows;
        const char* mac;
    } cases[] = {
        {"ja_JP.UTF-8", "CP932", "CP932"}, {"zh_CN.UTF-8", "CP936", "CP936"}, {"zh_TW", "CP950", "CP950"},
        {"ko_KR", "CP949", "CP949"},       {"en_US.UTF-8", "CP1252", "MACINTOSH"}, {"C", "CP1252", "MACINTOSH"},
    };
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_STREQ(c.windows, PlatformSystemCodePageName(true)) << c.locale;
        EXPECT_STREQ(c.mac, PlatformSystemCodePageName(false)) << c.locale;
    }
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ("\x93\xFA\x96{", Take(PlatformConvertToSystemEncoding("\xE6\x97\xA5\xE6\x9C\xAC", false)));
    EXPECT_EQ("\xE6\x97\xA5", Take(PlatformEncodingToUTF8("\x93\xFA", 6, false)));
}

TEST_F(PlatformTextTest, LossyToCodePageAndFailures) {
    setenv("LC_ALL", "C", 1);
    // Characters the code page lacks become '?', one per character.
    EXPECT_EQ("a?b\xE9", Take(PlatformConvertToSystemEncoding("a\xE6\x97\xA5" "b\xC3\xA9", true)));
    EXPECT_EQ("", Take(PlatformConvertToSystemEncoding(nullptr, true)));
    EXPECT_EQ("", Take(PlatformEncodingToUTF8(nullptr, 3, true)));
    EXPECT_EQ("", Take(PlatformEncodingToUTF8("abc", 9, true)));
    // Malformed UTF-8 is not normalised: a copy comes back.
    EXPECT_EQ("a\xFF", Take(PlatformNormalizeUTF8("a\xFF")));
    // UTF-16 with a big-endian mark.
    const char be[] = {'\xFE', '\xFF', 0, 'h', 0, 'i', 0, 0};
    EXPECT_EQ("hi", Take(PlatformEncodingToUTF8(be, 5, false)));
}

namespace {

std::u16string TakeUnits(uint16_t* s) {
    std::u16string r;
    for (const uint16_t* p = s; *p; ++p) r.push_back(char16_t(*p));
    corvex::FixedMalloc::freeInPartition(s, corvex::FixedMalloc::kData);
    return r;
}

}  // namespace

TEST_F(PlatformTextTest, LatinBytesReadBackAsTheyWereWritten) {
    EXPECT_EQ("\xE2\x82\xAC", Take(PlatformEncodingToUTF8("\x80", kCodePageLatin, true)));
    // Bytes the code page leaves unassigned are the C1 controls of the same value.
    EXPECT_EQ("\xC2\x81" "a" "\xC2\x9D", Take(PlatformEncodingToUTF8("\x81" "a" "\x9D", kCodePageLatin, true)));
    EXPECT_EQ("\xC3\xA9\xC3\xBF\xC5\xB8", Take(PlatformEncodingToUTF8("\xE9\xFF\x9F", kCodePageLatin, true)));
    // Each flag reads what the same flag writes, so text survives the way out and back.
    const char* text = "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xE2\x80\x94";
    for (bool windowsLatin : {false, true}) {
        char* bytes = PlatformUTF8ToEncoding(text, kCodePageLatin, windowsLatin);
        EXPECT_EQ(text, Take(PlatformEncodingToUTF8(bytes, kCodePageLatin, windowsLatin))) << windowsLatin;
        corvex::FixedMalloc::freeInPartition(bytes, corvex::FixedMalloc::kData);
    }
    setenv("LC_ALL", "C", 1);  // the system code page is in the Latin family: kind 3
    EXPECT_EQ("\xE2\x80\x94", Take(PlatformEncodingToUTF8("\x97", kCodePageSystem, true)));
}

TEST_F(PlatformTextTest, UTF8ToWindowsLatinByTheTable) {
    const struct {
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {"\xE2\x82\xAC", "\x80"},            // euro sign
        {"\xC3\xA9", "\xE9"},                // Latin-1 range from its two-byte form
        {"\xC2\x81", "\x81"},                // a C1 control
        {"\xE2\x84\xA2" "x", "\x99" "x"},    // trade mark sign
        {"\xE6\x97\xA5" "b", "?b"},          // not in the code page
        {"\xF0\x9F\x98\x80" "!", "?!"},      // four-byte sequence, one '?'
        {"\xE2\x82", "?"},                   // cut short by the end of the text
        {"a\xC3", "a?"},
        {"\x7F\x80", "\x7F\x80"},            // stray bytes pass
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, Take(PlatformUTF8ToEncoding(c.utf8, kCodePageLatin, true))) << c.utf8;
    // A lead byte of a three-byte table entry as the text's last byte, in a buffer that ends
    // right after it: nothing past the terminator is read.
    const std::pair<const char*, const char*> cutShort[] = {{"\xE2", "?"}, {"a\xE2\x80", "a?"}, {"\xC5", "?"}};
    for (const auto& [cut, bytes] : cutShort) {
        const size_t n = std::strlen(cut) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), cut, n);
        EXPECT_EQ(bytes, Take(PlatformUTF8ToEncoding(exact.get(), kCodePageLatin, true))) << cut;
    }
    // Without the flag Latin is Mac Roman.
    EXPECT_EQ("\x8E", Take(PlatformUTF8ToEncoding("\xC3\xA9", kCodePageLatin, false)));
    EXPECT_EQ("\x83\x65", Take(PlatformUTF8ToEncoding("\xE3\x83\x86", kCodePageShiftJIS, false)));
    EXPECT_EQ("", Take(PlatformUTF8ToEncoding("abc", 9, true)));
    EXPECT_EQ(u"h\u00E9", TakeUnits(reinterpret_cast<uint16_t*>(PlatformUTF8ToEncoding("h\xC3\xA9", kCodePageUTF16, false))));
}

TEST_F(PlatformTextTest, CodePagesToUTF16) {
    int32_t length = -1;
    EXPECT_EQ(u"\u20AC\u00E9", TakeUnits(PlatformCodePageToUTF16("\x80\xE9", &length, kCodePageLatin, true)));
    EXPECT_EQ(2, length);
    EXPECT_EQ(u"\u00C4", TakeUnits(PlatformCodePageToUTF16("\x80", &length, kCodePageLatin, false)));
    EXPECT_EQ(u"\u30C6", TakeUnits(PlatformCodePageToUTF16("\x83\x65", &length, kCodePageShiftJIS, false)));
    // A lone Shift-JIS lead byte does not convert: empty, length 0.
    EXPECT_EQ(u"", TakeUnits(PlatformCodePageToUTF16("\x83", &length, kCodePageShiftJIS, false)));
    EXPECT_EQ(0, length);
    EXPECT_EQ(u"", TakeUnits(PlatformCodePageToUTF16("abc", &length, 2, false)));

    // UTF-16 text reads the same here as on its way to UTF-8: by its byte-order mark, which is
    // no character of the text, else in host order.
    const char big[] = {'\xFE', '\xFF', 0, 'h', '\x4E', '\x2D', 0, 0};
    EXPECT_EQ(u"h\u4E2D", TakeUnits(PlatformCodePageToUTF16(big, &length, kCodePageUTF16, false)));
    EXPECT_EQ(2, length);
    const char little[] = {'\xFF', '\xFE', 'h', 0, 0, 0};
    EXPECT_EQ(u"h", TakeUnits(PlatformCodePageToUTF16(little, &length, kCodePageUTF16, false)));
    EXPECT_EQ(1, length);
    const uint16_t host[] = {'h', 0xD800, 0};
    EXPECT_EQ(u"h\xD800", TakeUnits(PlatformCodePageToUTF16(reinterpret_cast<const char*>(host), &length, kCodePageUTF16, false)));
    EXPECT_EQ(2, length);
}

TEST_F(PlatformTextTest, WindowsCodePagesBothWays) {
    const uint16_t hi[] = {'h', 0x00E9, 0x4E2D, 0};
    EXPECT_EQ("h\xE9?", Take(PlatformUTF16ToWindowsCodePage(hi, 1252)));
    EXPECT_EQ("h\x8E?", Take(PlatformUTF16ToWindowsCodePage(hi, 7777)));  // no such code page: Mac Roman
    EXPECT_EQ("\xD6\xD0", Take(PlatformUTF16ToWindowsCodePage(hi + 2, 936)));
    // 1201 swaps each unit's bytes; 1200 keeps them.
    char* big = PlatformUTF16ToWindowsCodePage(hi, 1201);
    EXPECT_EQ(u"\u6800\uE900\u2D4E", TakeUnits(reinterpret_cast<uint16_t*>(big)));
    char* same = PlatformUTF16ToWindowsCodePage(hi, 1200);
    EXPECT_EQ(u"h\u00E9\u4E2D", TakeUnits(reinterpret_cast<uint16_t*>(same)));

    EXPECT_EQ(u"\u0416", TakeUnits(PlatformWindowsCodePageToUTF16("\xC6", 1251)));
    EXPECT_EQ(u"\u00C4", TakeUnits(PlatformWindowsCodePageToUTF16("\x80", 7777)));
    EXPECT_EQ(u"\u4E2D", TakeUnits(PlatformWindowsCodePageToUTF16("\xE4\xB8\xAD", 65001)));
    // Bytes that are no text of the code page are read as UTF-8.
    EXPECT_EQ(u"\u00E9", TakeUnits(PlatformWindowsCodePageToUTF16("\xC3\xA9", 20127)));
    EXPECT_EQ(u"", TakeUnits(PlatformWindowsCodePageToUTF16("\xFF", 20127)));
}

TEST_F(PlatformTextTest, UnpairedSurrogatesCostOneCharacterNotTheText) {
    // A high surrogate without its low half, a low one alone, and one last in the text.
    const uint16_t lone[] = {'a', 0xD800, 'b', 0xDC00, 'c', 0xDBFF, 0};
    EXPECT_EQ("a?b?c?", Take(PlatformUTF16ToWindowsCodePage(lone, 1252)));
    EXPECT_EQ("a?b?c?", Take(PlatformUTF16ToWindowsCodePage(lone, 7777)));

    // UTF-16 read as text: host order, or by its byte-order mark.
    std::string host(reinterpret_cast<const char*>(lone), sizeof lone);
    EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD", Take(PlatformEncodingToUTF8(host.data(), kCodePageUTF16, false)));
    const char big[] = {'\xFE', '\xFF', 0, 'x', '\xD8', 0, 0, 'y', 0, 0};
    EXPECT_EQ("x\xEF\xBF\xBDy", Take(PlatformEncodingToUTF8(big, kCodePageUTF16, false)));
    const char little[] = {'\xFF', '\xFE', 'x', 0, 0, '\xDC', 0, 0};
    EXPECT_EQ("x\xEF\xBF\xBD", Take(PlatformEncodingToUTF8(little, kCodePageUTF16, false)));
    const char markOnly[] = {'\xFF', '\xFE', 0, 0};
    EXPECT_EQ("", Take(PlatformEncodingToUTF8(markOnly, kCodePageUTF16, false)));
}

TEST_F(PlatformTextTest, MacRomanAndWindowsLatinAreOnePermutation) {
    char text[129];
    for (int i = 0; i < 128; ++i) text[i] = char(0x80 + i);
    text[128] = 0;
    ConvertWindowsLatinToMacRoman(text);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(MacRomanToWindowsLatin(uint8_t(text[i])), 0x80 + i) << i;
    EXPECT_EQ(MacRomanToWindowsLatin(0xDB), 0xA4);  // the currency sign, not the euro
    EXPECT_EQ(MacRomanToWindowsLatin(0xD0), 0xAD);
    EXPECT_EQ(MacRomanToWindowsLatin('A'), 'A');
    char plain[] = "plain";
    ConvertWindowsLatinToMacRoman(plain);
    EXPECT_STREQ(plain, "plain");
}

TEST(TruncateMiddle, KeepsBothEndsAroundAnEllipsis) {
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    EXPECT_EQ("abcdefghijkl...23456789ABCD", TruncateMiddle(forty, 27));
    EXPECT_EQ(forty, TruncateMiddle(forty, 40));
    EXPECT_EQ("...", TruncateMiddle(forty, 3));
    // Characters, not bytes: the cut never splits one.
    EXPECT_EQ("\xC3\xA9" "..." "\xC3\xA9", TruncateMiddle("\xC3\xA9" "abcd" "\xC3\xA9", 5));
}
