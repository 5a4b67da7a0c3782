// Our VP6 decoder against an independent one (ffmpeg's vp6f and vp6a decoders, run as a
// program on the FLV files the test writes): every frame of every recipe at 50 dB or better.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Vp6TestSupport.h"

namespace vp6test {
namespace {

class Vp6ReferenceDecoderTest : public ::testing::TestWithParam<Recipe> {};

TEST_P(Vp6ReferenceDecoderTest, EveryFrameMatchesTheIndependentDecoder) {
    const Recipe& recipe = GetParam();
    const Stream stream = MakeStream(recipe);
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string flv = dir.File(recipe.name + ".flv");
    WriteFile(flv, WriteFlv(stream));
    std::string error;
    const std::vector<DecodedFrame> reference = DecodeWithReference(flv, stream.width, stream.height, stream.alpha, &error);
    ASSERT_TRUE(error.empty()) << error;
    std::vector<int> statuses;
    const std::vector<DecodedFrame> ours = DecodeWithOurs(stream, &statuses);
    ASSERT_EQ(reference.size(), ours.size());
    int identical = 0;
    double lowest = INFINITY;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(statuses[i], 0) << "frame " << i;
        const double y = Psnr(ours[i].y, reference[i].y);
        const double u = Psnr(ours[i].u, reference[i].u);
        const double v = Psnr(ours[i].v, reference[i].v);
        identical += std::isinf(y) && std::isinf(u) && std::isinf(v);
        lowest = std::fmin(lowest, std::fmin(y, std::fmin(u, v)));
        EXPECT_GE(y, 50.0) << "luma of frame " << i;
        EXPECT_GE(u, 50.0) << "U of frame " << i;
        EXPECT_GE(v, 50.0) << "V of frame " << i;
        if (stream.alpha) {
            EXPECT_GE(Psnr(ours[i].a, reference[i].a), 50.0) << "alpha of frame " << i;
        }
    }
    // Which frames are bit-exact, for the record of the run.
    RecordProperty("identical_frames", std::to_string(identical) + " of " + std::to_string(ours.size()));
    RecordProperty("lowest_psnr_db", std::isinf(lowest) ? std::string("exact") : std::to_string(lowest));
}

INSTANTIATE_TEST_SUITE_P(Recipes, Vp6ReferenceDecoderTest, ::testing::ValuesIn(Recipes()),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return info.param.name; });

}  // namespace
}  // namespace vp6test
