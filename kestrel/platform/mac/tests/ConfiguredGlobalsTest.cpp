#include "kestrel/platform/mac/ConfiguredGlobals.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/ScratchFolder.h"

namespace {

TEST(ConfiguredGlobals, TheDeveloperFileSetsTheLogCategoriesLevels) {
    int32_t saved[CoreProfiler::kLogCategoryCount];
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        saved[i] = CoreProfiler::LogCategoryLevel(i);
    kestrel::testing::ScratchFolder dir;
    std::ofstream(dir / "qw.cfg", std::ios::binary) << "EnableKestrelProfilerFeature = OPENGL, level=2\n"
                                                       "EnableKestrelProfilerFeature = StageVideo\n"
                                                       "EnableKestrelProfilerFeature = OPENGL, level=1\n"
                                                       "ErrorReportingEnable = 1\n";
    ConfigurationValues values;
    ASSERT_TRUE(values.ReadFile(ConfigFileKind::kDeveloper, dir / "qw.cfg"));
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    // The later line of a category wins; the other settings still reach the record.
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("OPENGL")), 1);
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("StageVideo")), 4);
    EXPECT_TRUE(globals.errorReportingEnable);
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        CoreProfiler::SetLogCategoryLevel(i, saved[i]);
}

}  // namespace
