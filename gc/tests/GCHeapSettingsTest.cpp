#include "gc/GCHeapSettings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <string>

#include "base/VMPlatform.h"

using namespace corvex;

namespace {

struct OptionCase {
    const char* arg;
    const char* next;
    bool isOption;
    bool bad;
};

TEST(GCHeapSettings, DefaultsAndEnvironment) {
    unsetenv("QWGC_HEAP_LIMIT");
    unsetenv("QWGC_HEAP_SOFT_LIMIT");
    GCHeapSettings d;
    EXPECT_EQ(d.initialSize, 512u);
    EXPECT_EQ(d.heapLimit, ~uint64_t(0));
    EXPECT_EQ(d.heapSoftLimit, 0u);
    EXPECT_TRUE(d.useVirtualMemory);
    EXPECT_FALSE(d.releaseRegions);
    EXPECT_TRUE(d.returnMemory);
    EXPECT_EQ(d.load[0], 2.5);
    EXPECT_EQ(d.loadCutoff[6], DBL_MAX);
    setenv("QWGC_HEAP_LIMIT", "25600", 1);
    setenv("QWGC_HEAP_SOFT_LIMIT", "1000", 1);
    GCHeapSettings e;
    EXPECT_EQ(e.heapLimit, 25600u);
    EXPECT_EQ(e.heapSoftLimit, 1000u);
    setenv("QWGC_HEAP_LIMIT", "0", 1);  // a number, however small, is a limit
    GCHeapSettings z;
    EXPECT_EQ(z.heapLimit, 0u);
    unsetenv("QWGC_HEAP_LIMIT");
    unsetenv("QWGC_HEAP_SOFT_LIMIT");
}

// Text that is no number would read as 0: a hard limit of no pages, which ends the process
// at its first page. It is ignored, with a word in the log, and the default stays.
TEST(GCHeapSettings, EnvironmentTextThatIsNoNumberIsIgnored) {
    static std::string logged;
    logged.clear();
    corvex::setLogHandler([](const char* text) { logged += text; });
    setenv("QWGC_HEAP_LIMIT", "lots", 1);
    setenv("QWGC_HEAP_SOFT_LIMIT", " ", 1);
    GCHeapSettings s;
    corvex::setLogHandler(nullptr);
    unsetenv("QWGC_HEAP_LIMIT");
    unsetenv("QWGC_HEAP_SOFT_LIMIT");
    EXPECT_EQ(s.heapLimit, ~uint64_t(0));
    EXPECT_EQ(s.heapSoftLimit, 0u);
    EXPECT_NE(logged.find("QWGC_HEAP_LIMIT is not a number of pages"), std::string::npos) << logged;
    EXPECT_NE(logged.find("QWGC_HEAP_SOFT_LIMIT is not a number of pages"), std::string::npos) << logged;
}

TEST(GCHeapSettings, OptionRecognitionAndBadValues) {
    const OptionCase cases[] = {
        {"-memstats", nullptr, true, false},
        {"-memstatsX", nullptr, false, false},
        {"-memstats-verbose", nullptr, true, false},
        {"-memlimit", nullptr, true, true},
        {"-memlimit", "25600", true, false},
        {"-memlimit=25600", nullptr, true, false},
        // A value without a number, or the next option taken for the value, is no limit.
        {"-memlimit=lots", nullptr, true, true},
        {"-memlimit", "-memstats", true, true},
        {"-memlimit", "", true, true},
        {"-eagersweep", nullptr, true, false},
        {"-load", "0.5,20", true, true},
        {"-load", "3,20,2", true, false},
        {"-load", "3,20,", true, true},
        {"-load", "2,1,2,1,2,1,2,1,2,1,2,1,2,1", true, false},
        {"-load", "2,1,2,1,2,1,2,1,2,1,2,1,2,1,2", true, true},
        {"-loadCeiling", "1", true, false},
        {"-loadCeiling", "1.5x", true, true},
        {"-loadCeiling", "0.9", true, true},
        {"-gcwork", "1", true, false},
        {"-gcwork", "0", true, true},
        {"-gcwork", "1.5", true, true},
        {"-gcwork= = 0.5", nullptr, true, false},
        // Not-a-number reads as a complete double but is no usable value.
        {"-loadCeiling", "nan", true, true},
        {"-gcwork", "nan", true, true},
        {"-load", "nan", true, true},
        {"-load", "3,nan", true, true},
        {"-verbose", nullptr, false, false},
    };
    for (const OptionCase& c : cases) {
        GCHeapSettings s;
        bool bad = false;
        EXPECT_EQ(s.parseOption(c.arg, bad, c.next), c.isOption) << c.arg << " " << (c.next ? c.next : "");
        EXPECT_EQ(bad, c.bad) << c.arg << " " << (c.next ? c.next : "");
    }
}

TEST(GCHeapSettings, OptionEffects) {
    GCHeapSettings s;
    bool bad = false;
    ASSERT_TRUE(s.parseOption("-memlimit", bad, "25600"));
    EXPECT_EQ(s.heapLimit, 25600u);
    ASSERT_TRUE(s.parseOption("-memstats-verbose", bad, nullptr));
    EXPECT_TRUE(s.gcStats && s.verbose);
    ASSERT_TRUE(s.parseOption("-load", bad, "3,20,2"));
    EXPECT_EQ(s.load[0], 3);
    EXPECT_EQ(s.loadCutoff[0], 20);
    EXPECT_EQ(s.load[1], 2);
    EXPECT_EQ(s.loadCutoff[1], DBL_MAX);
    EXPECT_EQ(s.load[2], 1.75);  // entries after the list keep their values
    EXPECT_EQ(s.loadCutoff[2], 50);
    ASSERT_TRUE(s.parseOption("-gcwork=0.5", bad, nullptr));
    EXPECT_EQ(s.gcWork, 0.5);
    // A bad value leaves the settings unchanged.
    ASSERT_TRUE(s.parseOption("-gcwork", bad, "2"));
    EXPECT_TRUE(bad);
    EXPECT_EQ(s.gcWork, 0.5);
    EXPECT_FALSE(bad = false);
    ASSERT_TRUE(s.parseOption("-memlimit=lots", bad, nullptr));
    EXPECT_TRUE(bad);
    EXPECT_EQ(s.heapLimit, 25600u);
}

}  // namespace
