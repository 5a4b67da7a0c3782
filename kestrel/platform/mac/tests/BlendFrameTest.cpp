// The developer's DisplayGPUBlend: every area a repaint drew gets a frame one pixel wide inside
// it, blue, as the processor blended the pass; without the setting the area shows only what the
// movie drew (a white stage here).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/platform/mac/tests/AppliedConfigFile.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

// One movie a case, as the fixture's player plays one: the parameter is the setting.
class BlendFrame : public streamtest::ScriptNetStream, public ::testing::WithParamInterface<bool> {};

TEST_P(BlendFrame, ARepaintedAreaIsFramedInBlueOnlyWhileTheSettingIsOn)
{
    ApplyConfigFile(ConfigFileKind::kDeveloper, std::string("DisplayGPUBlend = ") + (GetParam() ? "1" : "0") + "\n",
                    globals_);
    const std::string start = "        findpropstrict trace\n        pushstring \"made\"\n        callpropvoid trace, 1\n";
    PlayUntilTraced(MovieOf(kestrel_api_test::DocumentSource(start)), "made");
    ASSERT_TRUE(Traced("made")) << Joined();
    ASSERT_GT(width_, 4);
    ASSERT_GT(height_, 4);
    // The whole stage was one area: its edge rows and columns are the frame, inside is white.
    const std::array<int, 3> white{255, 255, 255}, blue{0, 0, 255};
    const std::array<int, 3> edge = GetParam() ? blue : white;
    for (auto [x, y] : {std::pair{0, 0}, {width_ / 2, 0}, {width_ - 1, height_ / 2}, {width_ / 2, height_ - 1},
                        {0, height_ - 1}, {width_ - 1, height_ - 1}})
        EXPECT_EQ(Rgb(x, y), edge) << x << "," << y;
    for (auto [x, y] : {std::pair{1, 1}, {width_ / 2, height_ / 2}, {width_ - 2, height_ - 2}})
        EXPECT_EQ(Rgb(x, y), white) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Setting, BlendFrame, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "On" : "Off";
});

}  // namespace
