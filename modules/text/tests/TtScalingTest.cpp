// Font units to 26.6: the scaling method chosen for a size, control values, phantom points and
// the hinted advance; and the fit of sub-pixel hinted coordinates back to the unhinted ones.
#include <gtest/gtest.h>

#include <vector>

#include "modules/text/truetype/TtHinting.h"
#include "modules/text/truetype/TtScaling.h"

using namespace fontengine;

namespace ttscalingtest {

TEST(TtScaling, MethodsBySize) {
    // 2048 units at 16 pixels: numerator 128 over 256, a shift by 8.
    TtScaler s = TtBuildScaler(16 << 16, 2048);
    EXPECT_EQ(s.method, TtScaler::kShift);
    EXPECT_EQ(s.numerator, 128);
    EXPECT_EQ(s.denominator, 256);
    EXPECT_EQ(s.shift, 8);
    EXPECT_EQ(TtScaleValue(s, 1000), 500);
    // 1000 units at 12 pixels: no power of two below; negative values mirror positive ones.
    s = TtBuildScaler(12 << 16, 1000);
    EXPECT_EQ(s.method, TtScaler::kMulDiv);
    for (int32_t v : {1, 7, 13, 500, 999, 12345}) EXPECT_EQ(TtScaleValue(s, -v), -TtScaleValue(s, v)) << v;
    EXPECT_EQ(TtScaleValue(s, 1000), 12 * 64);
}

TEST(TtScaling, SquareAndStretchedSizes) {
    TtGlobalState g{};
    TtMatrix m;
    m.m[0][0] = 20 << 16;
    m.m[1][1] = 20 << 16;
    int32_t rounded = 0;
    TtSetSizeScale(&g, false, m, 1000, 72 << 16, 1, 1, &rounded);
    EXPECT_TRUE(g.squareScale);
    EXPECT_EQ(g.cvtRatioX, 0x10000);
    EXPECT_EQ(g.cvtRatioY, 0x10000);
    EXPECT_EQ(g.ppem, 20);
    EXPECT_EQ(g.pointSize, 72);
    // Twice as wide: the control values follow x, y reads them at half.
    m.m[0][0] = 40 << 16;
    TtSetSizeScale(&g, false, m, 1000, 72 << 16, 1, 1, &rounded);
    EXPECT_FALSE(g.squareScale);
    EXPECT_EQ(g.ppem, 40);
    EXPECT_EQ(g.cvtRatioX, 0x10000);
    EXPECT_EQ(g.cvtRatioY, 0x8000);
    EXPECT_EQ(g.transformFlags, 2);
    EXPECT_EQ(rounded, 20);
}

TEST(TtScaling, FitBackToUnhinted) {
    // Hinted as unhinted: nothing changes; shifted by half a pixel: the shift is undone.
    const std::vector<int32_t> original = {0, 100, 250, 400, 640};
    std::vector<int32_t> hinted = original;
    TtFitToUnhinted(uint32_t(hinted.size()), hinted.data(), original.data());
    EXPECT_EQ(hinted, original);
    for (int32_t& v : hinted) v += 32;
    TtFitToUnhinted(uint32_t(hinted.size()), hinted.data(), original.data());
    EXPECT_EQ(hinted, original);
    TtFitToUnhinted(0, nullptr, nullptr);
}

}  // namespace ttscalingtest
