#include "kestrel/platform/mac/ConfiguredGlobals.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"

namespace {

class ConfiguredGlobals : public CoreHeapFixture {};

TEST_F(ConfiguredGlobals, TheAdministratorFileSetsTheLogCategoriesLevels) {
    int32_t saved[CoreProfiler::kLogCategoryCount];
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        saved[i] = CoreProfiler::LogCategoryLevel(i);
    kestrel::testing::ScratchFolder dir;
    std::ofstream(dir / "qws.cfg", std::ios::binary) << "EnableKestrelProfilerFeature = OPENGL, level=2\n"
                                                        "EnableKestrelProfilerFeature = StageVideo\n"
                                                        "EnableKestrelProfilerFeature = OPENGL, level=1\n"
                                                        "TimerJitterMicroseconds = 250\n";
    ConfigurationValues values;
    ASSERT_TRUE(values.ReadFile(ConfigFileKind::kAdministrator, dir / "qws.cfg"));
    PlatformGlobals globals;
    ApplyConfigurationValues(values, globals);
    // The later line of a category wins; the other settings still reach the record.
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("OPENGL")), 1);
    EXPECT_EQ(CoreProfiler::LogCategoryLevel(CoreProfiler::RegisterLogCategory("StageVideo")), 4);
    EXPECT_EQ(globals.timerJitterMicroseconds, 250);
    for (uint32_t i = 0; i < uint32_t(CoreProfiler::kLogCategoryCount); ++i)
        CoreProfiler::SetLogCategoryLevel(i, saved[i]);
}

}  // namespace
