// System information: the language of a locale, the OS version text, time zones, CPU time and
// random bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "host/PlatformSystem.h"
#include "host/PlatformTime.h"

using kestrel::testing::ScratchFolder;

namespace {

TEST(PlatformSystem, LanguageCodesOfLocales)
{
    // Each row traces one locale through both steps. "zh_HK" names no script, so the canonical
    // form adds Hant, and that script gives "zh-TW". A region changes the code only in some rows:
    // "en_GB" keeps "en_gb", while "en_US" falls to plain "en". A language without a mapping, such
    // as "sw", gives "xu".
    struct Case {
        const char* posix;
        const char* canonical;
        const char* code;
    } cases[] = {
        {"en_GB.UTF-8", "en-GB", "en_gb"},    {"en_US.UTF-8", "en-US", "en"},   {"zh_TW.UTF-8", "zh-Hant-TW", "zh-TW"},
        {"zh_HK", "zh-Hant-HK", "zh-TW"},     {"zh_CN.GB18030", "zh-Hans-CN", "zh-CN"}, {"zh", "zh-Hans", "zh-CN"},
        {"pt_PT@euro", "pt-PT", "pt_pt"},     {"pt_BR", "pt-BR", "pt"},         {"nn_NO", "nn-NO", "nb"},
        {"nb_NO", "nb-NO", "nb"},             {"sw_KE", "sw-KE", "xu"},         {"C", "en", "en"},
        {"POSIX", "en", "en"},                {"", "", "xu"},                   {"d", "d", "xu"},
        {"de_AT.ISO-8859-1", "de-AT", "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posix);
        char canonical[32];
        PlatformCanonicalLocale(c.posix, canonical, sizeof canonical);
        EXPECT_STREQ(canonical, c.canonical);
        // The input is the buffer just filled, not the expected column, so this checks the two
        // calls as a chain.
        EXPECT_STREQ(PlatformLanguageCodeForLocale(canonical), c.code);
    }
    EXPECT_STREQ(PlatformLanguageCodeForLocale(nullptr), "xu");
    // Every code the mapping gives, beside "xu", is a supported one; comparison is exact.
    for (const Case& c : cases)
        EXPECT_TRUE(std::strcmp(c.code, "xu") == 0 || PlatformIsSupportedLanguage(c.code)) << c.code;
    EXPECT_FALSE(PlatformIsSupportedLanguage("EN"));
    // "xu" is the answer for an unknown language and not itself supported, which is why the loop
    // above exempts it.
    EXPECT_FALSE(PlatformIsSupportedLanguage("xu"));
    EXPECT_FALSE(PlatformIsSupportedLanguage(nullptr));
    // The result depends on the machine running the test, so only membership in the allowed set is
    // checked.
    const char* ui = PlatformGetUILanguage();
    EXPECT_TRUE(PlatformIsSupportedLanguage(ui) || std::strcmp(ui, "xu") == 0) << ui;
}

TEST(PlatformSystem, OSVersionNumbers)
{
    struct Case {
        const char* release;
        int32_t major, minor, patch;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.133.1-microsoft", 5, 15, 133}, {"4.19", 4, 19, 0},
        {"7", 7, 0, 0},              {"", 10, 0, 0},                         {"garbage", 10, 0, 0},
        {"99999.1.2", 0xFFFF, 1, 2},
    };
    for (const Case& c : cases) {
        // No row expects -1, so an output the parser leaves unwritten fails the comparison.
        int32_t major = -1, minor = -1, patch = -1;
        PlatformParseOSVersion(c.release, &major, &minor, &patch);
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(patch, c.patch) << c.release;
    }
    int32_t major = 0, minor = 0, patch = 0;
    PlatformGetOSVersion(&major, &minor, &patch);
    // Each part takes 16 bits, major lowest: 6.1.0 packs to 6 + 1 * 65536 = 65542. The parts are
    // widened to 64 bits before shifting, since patch moves up by 32.
    EXPECT_EQ(PlatformGetOSVersionPacked(),
              uint64_t(uint16_t(major)) | uint64_t(uint16_t(minor)) << 16 | uint64_t(uint16_t(patch)) << 32);
}

TEST(PlatformSystem, TimeZoneOffsetsSeparateDaylightSaving)
{
    // The two offsets add up to local time minus UTC. New York in July has -18000000 and 3600000,
    // together -14400000 ms, four hours behind. In the 1969 row, -5767200.5 s must round down to
    // -5767201; cutting towards zero would give -5767200, when standard time had already begun.
    struct Case {
        const char* zone;
        double unixMs;
        double standard, daylight;
    } cases[] = {
        {"UTC", 1.7e12, 0, 0},
        {"Europe/Berlin", 1719835200000.0 /* July 2024 */, 3600000, 3600000},
        {"Europe/Berlin", 1704110400000.0 /* January 2024 */, 3600000, 0},
        {"America/New_York", 1719835200000.0, -5 * 3600000.0, 3600000},
        {"Asia/Kolkata", 1719835200000.0, 5.5 * 3600000.0, 0},
        // Half a second before summer time ended in 1969: a moment before 1970 lies in the
        // second below it.
        {"America/New_York", -5767200500.0, -5 * 3600000.0, 3600000},
        // No calendar holds these: no offsets (and no undefined conversion).
        {"Europe/Berlin", std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {"Europe/Berlin", 1e300, 0, 0},
        {"Europe/Berlin", -std::numeric_limits<double>::infinity(), 0, 0},
    };
    const char* saved = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned.
    const std::string before = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unixMs));
        setenv("TZ", c.zone, 1);
        // The C library rereads TZ here; without this call a conversion could still use the
        // previous row's zone.
        tzset();
        EXPECT_EQ(PlatformGetStandardTimeOffsetMs(c.unixMs), c.standard);
        EXPECT_EQ(PlatformGetDaylightSavingMs(c.unixMs), c.daylight);
    }
    // An unset TZ and an empty one are different states, so a variable that was absent is removed
    // again, not set to empty text.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PlatformSystem, ClocksAndCpuTime)
{
    EXPECT_GE(PlatformGetTicks60(), 0);
    // The bound also catches a wrong unit: the same moment in seconds would be a thousand times
    // smaller.
    EXPECT_GT(PlatformGetUnixTimeMs(), 1.6e12);
    // The volatile variable keeps the compiler from removing the loop, which exists to use up CPU
    // time before the reading below.
    volatile double sink = 0;
    for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
    EXPECT_GT(PlatformGetProcessCpuSeconds(), 0.0);
    EXPECT_GT(PlatformGetDoubleClickMs(), 0);
}

TEST(PlatformSystem, DoubleClickIntervalFromTheDesktopSettings)
{
    ScratchFolder scratch;
    // The key counts only inside [Settings]; spaces around it and a trailing carriage return are
    // ignored. A negative value, or one beyond 32 bits such as 99999999999, gives the default.
    const struct {
        const char* text;
        int32_t ms;
    } cases[] = {
        {"[Settings]\ngtk-double-click-time=250\n", 250},
        {"# ours\n[Settings]\ngtk-theme-name = Adwaita\r\ngtk-double-click-time = 700 \r\n", 700},
        {"[Settings]\ngtk-theme-name=Adwaita\n", kDefaultDoubleClickMs},        // no key
        {"[Other]\ngtk-double-click-time=250\n", kDefaultDoubleClickMs},        // another group
        {"[Settings]\ngtk-double-click-time=fast\n", kDefaultDoubleClickMs},    // not a number
        {"[Settings]\ngtk-double-click-time=-5\n", kDefaultDoubleClickMs},
        {"[Settings]\ngtk-double-click-time=99999999999\n", kDefaultDoubleClickMs},
    };
    for (const auto& c : cases) {
        const std::string path = scratch / "settings.ini";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read.
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(PlatformReadDoubleClickMs(path.c_str()), c.ms) << c.text;
    }
    EXPECT_EQ(PlatformReadDoubleClickMs((scratch / "missing.ini").c_str()), kDefaultDoubleClickMs);
}

TEST(PlatformSystem, CoresOfALargeHyperThreadedProcessor)
{
    // Eight cores share 16 logical processors, two threads each, so a machine count of 16 becomes
    // 16 / 2 = 8.
    CpuIdentity intelHt;
    intelHt.intel = true;
    intelHt.highestLeaf = 11;
    intelHt.hyperThreading = true;
    intelHt.logicalCount = 16;
    intelHt.coresMinusOne = 7;
    EXPECT_EQ(PlatformCoreCountFor(4, intelHt), 4);  // small machines are not asked
    EXPECT_EQ(PlatformCoreCountFor(16, intelHt), 8);
    // This copy and the ones below change one field each, so every expectation tests a single
    // condition.
    CpuIdentity other = intelHt;
    other.intel = false;
    EXPECT_EQ(PlatformCoreCountFor(16, other), 16);
    CpuIdentity oldLeaves = intelHt;
    oldLeaves.highestLeaf = 2;
    EXPECT_EQ(PlatformCoreCountFor(16, oldLeaves), 16);
    CpuIdentity moreCoresThanThreads = intelHt;
    moreCoresThanThreads.coresMinusOne = 31;  // 16 / 32 threads per core counts as one
    EXPECT_EQ(PlatformCoreCountFor(8, moreCoresThanThreads), 8);
    EXPECT_GE(PlatformGetCoreCount(), 1);
}

TEST(PlatformSystem, RandomBytesComeWholeOrNotAtAll)
{
    ScratchFolder dir;
    const std::string shortDevice = dir / "short";
    std::ofstream(shortDevice) << "abc";
    // The short file holds three bytes: asking for 8 fails, asking for exactly 3 succeeds.
    struct Case {
        const char* name;
        std::string device;
        int32_t length;
        bool ok;
    } cases[] = {
        {"system device", "", 64, true},
        {"device with fewer bytes", shortDevice, 8, false},
        {"device with enough bytes", shortDevice, 3, true},
        {"missing device", dir / "none", 1, false},
        {"nothing asked", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformSetRandomDevice(c.device.empty() ? nullptr : c.device.c_str());
        // 64 is the largest length in the table; a longer case needs a larger buffer.
        uint8_t buffer[64] = {};
        EXPECT_EQ(PlatformReadRandom(buffer, c.length), c.ok);
    }
    // The device setting outlives the loop, so it is reset whatever the last case named, and the
    // null-buffer check below does not depend on row order.
    PlatformSetRandomDevice(nullptr);
    EXPECT_FALSE(PlatformReadRandom(nullptr, 4));
}

} // namespace
