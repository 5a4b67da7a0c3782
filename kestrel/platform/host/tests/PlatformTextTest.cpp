#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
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
