// The transform from sRGB to a display's profile: what a profile of known curves makes of known
// colours, and profiles that cannot serve.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <vector>

#include "kestrel/platform/host/DisplayColorTransform.h"
#include "kestrel/platform/host/tests/support/ColorProfiles.h"

namespace {

using colortest::LinearDisplayProfile;
using colortest::SavedProfile;

// Equal channels go in and the linear value comes out: 128 becomes about 55. The tolerance leaves
// room for rounding to 8 bits, and alpha must not change.
TEST(DisplayColorTransform, ALinearDisplayGetsTheColoursInLinearLight) {
    auto t = DisplayColorTransform::FromSRGBTo(LinearDisplayProfile());
    ASSERT_NE(t, nullptr);
    for (int v : {0, 64, 128, 200, 255}) {
        SCOPED_TRACE(v);
        uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), 255};
        t->ConvertRGBA(px, 4, 1, 1);
        const double want = colortest::SrgbToLinear(v / 255.0) * 255.0;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want, 1.5);
        EXPECT_EQ(px[3], 255);
    }
}

// Pixels are premultiplied: a translucent one is corrected by its colour and keeps its alpha, so
// its channels never exceed it; an empty one stays empty.
TEST(DisplayColorTransform, TranslucentPixelsAreCorrectedByTheirColour) {
    auto t = DisplayColorTransform::FromSRGBTo(LinearDisplayProfile());
    ASSERT_NE(t, nullptr);
    struct Case {
        int colour, alpha;
    };
    for (const Case& k : {Case{128, 128}, Case{200, 64}, Case{255, 200}, Case{0, 0}, Case{64, 255}}) {
        SCOPED_TRACE(testing::Message() << k.colour << " at " << k.alpha);
        // Colour 200 at alpha 64 is stored as (200 * 64 + 127) / 255 = 50. Undone, converted and
        // multiplied again it gives about 37; converting the stored 50 as if it were the colour
        // would give about 8. The tolerance is wider here because this first rounding is magnified
        // when alpha is divided out.
        const uint8_t v = uint8_t((k.colour * k.alpha + 127) / 255);
        uint8_t px[4] = {v, v, v, uint8_t(k.alpha)};
        t->ConvertRGBA(px, 4, 1, 1);
        const double want = colortest::SrgbToLinear(k.colour / 255.0) * k.alpha;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want, 2.0);
        EXPECT_EQ(px[3], k.alpha);
    }
}

TEST(DisplayColorTransform, AnSrgbDisplayKeepsTheColours) {
    auto t = DisplayColorTransform::FromSRGBTo(SavedProfile(cmsCreate_sRGBProfile()));
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> px = {200, 30, 90, 255, 10, 250, 128, 255};
    const std::vector<uint8_t> before = px;
    // The arguments are the bytes in a row, the width and the height: two pixels in one row of 8
    // bytes.
    t->ConvertRGBA(px.data(), 8, 2, 1);
    for (size_t i = 0; i < px.size(); ++i) EXPECT_NEAR(px[i], before[i], 1) << i;
}

TEST(DisplayColorTransform, ProfilesThatCannotServeGiveNone) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const std::vector<uint8_t> grey = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    // The profile has already been saved to bytes, so the curve is no longer needed.
    cmsFreeToneCurve(gamma);
    const std::vector<uint8_t> whole = LinearDisplayProfile();
    // An ICC header is 128 bytes long, so 60 bytes end inside it. The grey profile is well formed
    // but has a single channel.
    const std::vector<uint8_t> truncated(whole.begin(), whole.begin() + 60);
    const std::vector<std::vector<uint8_t>> cases = {{}, {1, 2, 3, 4}, truncated, grey};
    for (const auto& icc : cases) EXPECT_EQ(DisplayColorTransform::FromSRGBTo(icc), nullptr) << icc.size();
}

}  // namespace
