/*
 * Checks the profiler's log categories: a name is looked up to get its index in a fixed table, the
 * index selects a level, and the level decides which messages pass. A configuration string does
 * the lookup and the setting in one step. The levels belong to CoreProfiler and outlive a test, so
 * the fixture saves them before each test and restores them afterwards; without that, one test's
 * settings would leak into the next.
 */
#include "kestrel/platform/host/CoreProfiler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts every level back as the case found it.
class LogCategories : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
            saved_[i] = CoreProfiler::LogCategoryLevel(i);
    }
    void TearDown() override {
        for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
            CoreProfiler::SetLogCategoryLevel(i, saved_[i]);
    }
    int32_t saved_[CoreProfiler::kLogCategoryCount] = {};
};

TEST_F(LogCategories, NamesAreFoundExactlyInTheirTableOrder) {
    const char* names[] = {"Profiler",   "ASOutput", "H264",    "H264Info", "Sorenson", "VP6",
                           "StageVideo", "NSVid",    "NSAud",   "NSAS2",    "SCHED",    "NPP",
                           "DC",         "CAMERA",   "H264CAM", "VDA",      "OPENGL",   "AudioPlayback"};
    // The position in the list is the expected index, so a name inserted or moved in the table
    // fails here.
    for (uint16_t i = 0; i < 18; ++i) {
        EXPECT_EQ(CoreProfiler::RegisterLogCategory(names[i]), i) << names[i];
        EXPECT_STREQ(CoreProfiler::LogCategoryName(i), names[i]);
    }
    // Case and trailing spaces count, and null or empty text is simply unknown. The cast gives the
    // list a single element type, which a bare nullptr would prevent.
    for (const char* other : {"opengl", "TextureVideo", "OPENGL ", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(CoreProfiler::RegisterLogCategory(other), CoreProfiler::kUnknownCategory) << (other ? other : "null");
    EXPECT_EQ(CoreProfiler::LogCategoryName(18), nullptr);
}

TEST_F(LogCategories, LevelsDecideWhichMessagesPass) {
    const uint16_t gl = CoreProfiler::RegisterLogCategory("OPENGL");
    CoreProfiler::SetLogCategoryLevel(gl, CoreProfiler::kLevelOff);
    EXPECT_FALSE(CoreProfiler::LogCategoryPasses(gl, 1));
    // The level is an upper bound: at 2, messages of level 1 and 2 pass and 4 does not.
    CoreProfiler::SetLogCategoryLevel(gl, 2);
    EXPECT_TRUE(CoreProfiler::LogCategoryPasses(gl, 1));
    EXPECT_TRUE(CoreProfiler::LogCategoryPasses(gl, 2));
    EXPECT_FALSE(CoreProfiler::LogCategoryPasses(gl, 4));
    // Indices past the table are ignored and read as off.
    CoreProfiler::SetLogCategoryLevel(18, 4);
    CoreProfiler::SetLogCategoryLevel(CoreProfiler::kUnknownCategory, 4);
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(18), CoreProfiler::kLevelOff);
    // Off refuses even a message of level 0.
    EXPECT_FALSE(CoreProfiler::LogCategoryPasses(CoreProfiler::kUnknownCategory, 0));
}

TEST_F(LogCategories, TheConfigurationNamesACategoryAndItsLevel) {
    // With all categories off, a level seen below can only come from the configuration text.
    for (uint32_t i = 0; i < 18; ++i) CoreProfiler::SetLogCategoryLevel(i, CoreProfiler::kLevelOff);
    struct Case {
        const char* value;
        const char* category;
        // Without a "level=" part the level is 4, also when other text such as "verbose" follows
        // the name. Spaces after the comma are skipped, and negative levels are taken as written.
        int32_t level;
    } const cases[] = {
        {"VP6", "VP6", 4},
        {"H264, level=2", "H264", 2},
        {"NSVid,level=1", "NSVid", 1},
        {"NSAud,   level=3", "NSAud", 3},
        {"CAMERA, verbose", "CAMERA", 4},
        {"DC,level=-1", "DC", -1},
    };
    for (const Case& c : cases) {
        CoreProfiler::ApplyProfilerFeature(c.value);
        EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory(c.category)), c.level) << c.value;
    }
    // A name not in the table changes nothing.
    int32_t before[18];
    for (uint32_t i = 0; i < 18; ++i) before[i] = CoreProfiler::LogCategoryLevel(i);
    for (const char* value : {"vp6", "TextureVideo, level=2", " VP6", ""}) CoreProfiler::ApplyProfilerFeature(value);
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(CoreProfiler::LogCategoryLevel(i), before[i]) << i;
}

}  // namespace
