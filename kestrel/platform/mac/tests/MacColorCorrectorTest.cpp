// The display colour corrector's conversion of the canvas's pixels (blue first, premultiplied):
// through the display's transform into the destination, the source left as it was.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/platform/host/tests/support/ColorProfiles.h"
#include "kestrel/platform/mac/MacColorCorrector.h"

namespace {

TEST(MacColorCorrector, ConvertsIntoTheDestinationAndLeavesASeparateSourceAlone) {
    MacColorCorrector c(DisplayColorTransform::FromSRGBTo(colortest::LinearDisplayProfile()));
    // 0xE03020 and mid grey, opaque, as the canvas holds them: blue, green, red, alpha.
    const std::vector<uint8_t> source = {0x20, 0x30, 0xE0, 0xFF, 0x80, 0x80, 0x80, 0xFF};
    std::vector<uint8_t> in = source, out(8, 0);
    c.Convert(in.data(), 8, out.data(), 8, 2, 1);
    EXPECT_EQ(in, source);
    const uint32_t red = colortest::InLinearLight(0xE03020), grey = colortest::InLinearLight(0x808080);
    const std::vector<uint8_t> want = {uint8_t(red), uint8_t(red >> 8), uint8_t(red >> 16), 0xFF,
                                       uint8_t(grey), uint8_t(grey >> 8), uint8_t(grey >> 16), 0xFF};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1) << i;

    // In place the same.
    c.Convert(in.data(), 8, in.data(), 8, 2, 1);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(in[i], want[i], 1) << i;

    // Without a transform nothing changes.
    MacColorCorrector none;
    std::vector<uint8_t> kept = source;
    none.Convert(kept.data(), 8, kept.data(), 8, 2, 1);
    EXPECT_EQ(kept, source);
}

// Through a display whose profile is sRGB itself a pure red pixel comes out as it went in.
TEST(MacColorCorrector, AnSRGBDisplayKeepsAPureRedPixel) {
    MacColorCorrector srgb(DisplayColorTransform::FromSRGBTo(colortest::SavedProfile(cmsCreate_sRGBProfile())));
    const std::vector<uint8_t> red = {0x00, 0x00, 0xFF, 0xFF};
    std::vector<uint8_t> out(4, 0x55);
    srgb.Convert(red.data(), 4, out.data(), 4, 1, 1);
    for (size_t i = 0; i < red.size(); ++i) EXPECT_NEAR(out[i], red[i], 1) << i;
}

}  // namespace
