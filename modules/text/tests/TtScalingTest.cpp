// Font units to 26.6: the scaling method chosen for a size, control values, phantom points and
// the hinted advance; the fit of sub-pixel hinted coordinates back to the unhinted ones; and the
// zone operations that place composite components and the finished outline.
#include <gtest/gtest.h>

#include <array>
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

// A glyph zone of its own: points and contours in vectors.
struct OwnZone {
    std::array<std::vector<int32_t>, 6> coordinates;
    std::vector<uint8_t> onCurve, touched, contourFlags;
    std::vector<int16_t> starts, ends;
    TtZone z{};
    OwnZone(uint32_t points, uint32_t contours) {
        for (auto& c : coordinates) c.assign(points, 7);
        onCurve.assign(points, 1);
        touched.assign(points, 1);
        contourFlags.assign(contours, 0);
        starts.assign(contours, 5);
        ends.assign(contours, 5);
        z = TtZone{coordinates[0].data(), coordinates[1].data(), coordinates[2].data(), coordinates[3].data(),
                   coordinates[4].data(), coordinates[5].data(), onCurve.data(), starts.data(), ends.data(),
                   touched.data(), contourFlags.data(), 0, uint16_t(points)};
    }
};

// 1000 units at 16 pixels (a MulDiv scale), the alternative scale at half of that.
TtGlobalState SixteenPixels() {
    TtGlobalState g{};
    TtMatrix m;
    m.m[0][0] = m.m[1][1] = 16 << 16;
    int32_t rounded = 0;
    TtSetSizeScale(&g, false, m, 1000, 72 << 16, 1, 1, &rounded);
    m.m[0][0] = m.m[1][1] = 8 << 16;
    TtSetComponentScale(&g, 1000, m);
    return g;
}

TEST(TtZoneOperations, ComponentOffsets) {
    const TtGlobalState g = SixteenPixels();
    TtMatrix unit, half, wide;
    half.m[0][0] = half.m[1][1] = 0x8000;
    wide.m[0][0] = 0x20000;
    wide.m[1][0] = -0x30000;  // y's axis scale is the larger of |m10| and |m11|
    struct Case {
        const char* name;
        int32_t dx, dy;
        bool round, sizeScale, scaled;
        TtMatrix matrix;
        int32_t x, y;
    } cases[] = {
        // 10 units at 16 pixels are 10.24/64: truncated to 10, rounding symmetric below 0.
        {"size scale", 10, -10, false, true, false, unit, 10, -10},
        {"rounded to the grid", 40, 20, true, true, false, unit, 64, 0},
        {"scaled offset, unit matrix", 100, 100, false, true, true, unit, 102, 102},
        {"scaled offset, half", 100, 100, false, true, true, half, 51, 51},
        {"scaled offset, per axis", 100, 100, false, true, true, wide, 204, 306},
        {"matrix ignored unless scaled", 100, 100, false, true, false, half, 102, 102},
        {"scaled then rounded", 100, 100, true, true, true, half, 64, 64},
    };
    for (const Case& c : cases) {
        int32_t x = 0, y = 0;
        TtComponentOffset(&g, c.dx, c.dy, c.round, c.sizeScale, c.scaled, c.matrix, &x, &y);
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
    }
    // The alternative scale (8 pixels) and back: font units x 64, within the 26.6 step.
    int32_t x = 0, y = 0;
    TtComponentOffset(&g, 100, -50, false, false, false, unit, &x, &y);
    EXPECT_NEAR(x, 6400, 64);
    EXPECT_NEAR(y, -3200, 64);
    TtComponentOffset(&g, 100, -50, true, false, false, unit, &x, &y);
    EXPECT_NEAR(x, 64 * 1000 / 8, 64);  // 51.2/64 pixels rounds to one pixel: 125 units
    EXPECT_EQ(y, 0);
}

TEST(TtZoneOperations, PointsMovedMatchedAndTransformed) {
    OwnZone a(12, 1), b(12, 1);
    for (int32_t i = 0; i < 12; ++i) {
        a.z.x[i] = 100 * i;
        a.z.y[i] = -i;
        b.z.x[i] = i;
        b.z.y[i] = 3 * i;
    }
    int32_t dx = 0, dy = 0;
    TtPointOffset(&a.z, 2, &b.z, 1, &dx, &dy);
    EXPECT_EQ(dx, 199);
    EXPECT_EQ(dy, -5);
    // Points 0..n move; the phantom points behind them stay.
    TtOffsetOutline(&b.z, 2, dx, dy);
    EXPECT_EQ(b.z.x[1], 200);
    EXPECT_EQ(b.z.y[1], -2);
    EXPECT_EQ(b.z.x[3], 3);
    // A quarter turn: (x, y) to (-y, x) on points 0..n.
    TtMatrix turn;
    turn.m[0][0] = turn.m[1][1] = 0;
    turn.m[1][0] = -0x10000;
    turn.m[0][1] = 0x10000;
    TtTransformPointsUnscaled(&a.z, 1, turn);
    EXPECT_EQ(a.z.x[1], 1);
    EXPECT_EQ(a.z.y[1], 100);
    EXPECT_EQ(a.z.x[2], 200);
    // The origin pair copied from one zone's phantom points to another's.
    int32_t origin[2], advance[2];
    TtGetOriginPhantoms(&b.z, 2, origin, advance);
    EXPECT_EQ(origin[0], 3);
    EXPECT_EQ(advance[1], 12);
    TtSetOriginPhantoms(&a.z, 5, origin, advance);
    EXPECT_EQ(a.z.x[6], 3);
    EXPECT_EQ(a.z.y[7], 12);
}

TEST(TtZoneOperations, ComponentZonesAndAppending) {
    TtMaxp maxp{};
    maxp.maxCompositePoints = 20;
    maxp.maxCompositeContours = 3;
    OwnZone parent(40, 4);
    // A zone without contours continues whole.
    TtZone sub{};
    TtComponentZone(&sub, &parent.z, 0);
    EXPECT_EQ(sub.x, parent.z.x);
    EXPECT_EQ(sub.pointCount, 40);
    // With contours: behind point n and the last contour, counting what is left.
    parent.z.contourCount = 1;
    parent.z.contourEnd[0] = 9;
    TtComponentZone(&sub, &parent.z, 9);
    EXPECT_EQ(sub.x, parent.z.x + 10);
    EXPECT_EQ(sub.ooy, parent.z.ooy + 10);
    EXPECT_EQ(sub.touched, parent.z.touched + 10);
    EXPECT_EQ(sub.contourEnd, parent.z.contourEnd + 1);
    EXPECT_EQ(sub.contourCount, 0);
    EXPECT_EQ(sub.pointCount, 30);
    TtComponentZone(&sub, &parent.z, 39);  // every point used
    EXPECT_EQ(sub.pointCount, 0);
    TtComponentZone(&sub, &parent.z, 9);
    // Two contours of the component renumbered behind the parent's ten points.
    sub.contourCount = 2;
    sub.contourStart[0] = 0;
    sub.contourEnd[0] = 3;
    sub.contourStart[1] = 4;
    sub.contourEnd[1] = 6;
    EXPECT_EQ(TtAppendComponent(&sub, &parent.z, maxp), 0);
    EXPECT_EQ(parent.z.contourCount, 3);
    EXPECT_EQ(parent.z.contourStart[1], 10);
    EXPECT_EQ(parent.z.contourEnd[2], 16);
    // An end beyond maxCompositePoints, then a contour total beyond maxCompositeContours.
    TtComponentZone(&sub, &parent.z, 16);
    sub.contourCount = 1;
    sub.contourStart[0] = 0;
    sub.contourEnd[0] = 4;
    EXPECT_EQ(TtAppendComponent(&sub, &parent.z, maxp), 5121);
    sub.contourEnd[0] = 3;
    EXPECT_EQ(TtAppendComponent(&sub, &parent.z, maxp), 5123);
    EXPECT_EQ(parent.z.contourCount, 3);
}

TEST(TtZoneOperations, TwilightSetUp) {
    OwnZone t(6, 1);
    TtClearZone(&t.z, 6, 1);
    TtInitZone(&t.z, 6, 1);
    for (const auto& c : t.coordinates) EXPECT_EQ(c, std::vector<int32_t>(6, 0));
    EXPECT_EQ(t.onCurve, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(t.z.contourStart[0], 0);
    EXPECT_EQ(t.z.contourEnd[0], 5);
    EXPECT_EQ(t.z.pointCount, 6);
    OwnZone glyph(12, 1);
    TtClearTouched(&glyph.z, 2);  // three points and eight phantoms
    EXPECT_EQ(glyph.touched[10], 0);
    EXPECT_EQ(glyph.touched[11], 1);
    // A zone of phantoms alone (a composite of empty components) has n = -1: its eight go.
    OwnZone phantoms(9, 1);
    TtClearTouched(&phantoms.z, uint32_t(-1));
    EXPECT_EQ(phantoms.touched[7], 0);
    EXPECT_EQ(phantoms.touched[8], 1);
}

// The output matrix less the size's own scales: a matrix of the size alone moves nothing, a
// shear slants x by the share of y it adds per pixel of y's scale, and a divisor divides both.
TEST(TtZoneOperations, TransformingTheScaledOutline) {
    const TtGlobalState g = SixteenPixels();
    constexpr int32_t kOne = 0x10000;
    TtMatrix size, sheared, turned;
    size.m[0][0] = size.m[1][1] = 16 * kOne;
    sheared = size;
    sheared.m[1][0] = 4 * kOne;  // x' = x + y / 4
    turned.m[0][0] = turned.m[1][1] = 0;
    turned.m[0][1] = 16 * kOne;  // y' = x
    turned.m[1][0] = -16 * kOne;  // x' = -y
    struct Case {
        const char* name;
        TtMatrix matrix;
        int32_t divisor;
        int32_t x, y;  // of the point (8, 4) pixels
    } cases[] = {
        {"the size's scales alone", size, 1, 8 * kOne, 4 * kOne},
        {"sheared", sheared, 1, 9 * kOne, 4 * kOne},
        {"a quarter turn", turned, 1, -4 * kOne, 8 * kOne},
        {"sheared, halved", sheared, 2, 9 * kOne / 2, 2 * kOne},
    };
    for (const Case& c : cases) {
        OwnZone z(11, 1);
        for (int32_t i = 0; i < 11; ++i) {
            z.z.x[i] = 8 * kOne;
            z.z.y[i] = 4 * kOne;
        }
        TtTransformPoints(&g, &z.z, 2, c.matrix, c.divisor);
        EXPECT_EQ(z.z.x[0], c.x) << c.name;
        EXPECT_EQ(z.z.y[0], c.y) << c.name;
        EXPECT_EQ(z.z.x[10], c.x) << c.name;  // the phantom points with the outline
        EXPECT_EQ(z.z.y[10], c.y) << c.name;
    }
}

TEST(TtZoneOperations, PlacingAtTheOrigin) {
    constexpr int32_t kOne = 0x10000;
    // The origin phantom at (0.25, 0.75) pixels; the origin at (10, 20) pixels.
    struct Case {
        const char* name;
        bool keepP, keepQ, first, second;
        int32_t dx, dy;
    } cases[] = {
        {"no rounding", false, false, false, false, 10 * kOne - kOne / 4, 20 * kOne - 3 * kOne / 4},
        {"first rounds both", false, false, true, false, 10 * kOne, 19 * kOne},
        {"first keeps x with P", true, false, true, false, 10 * kOne - kOne / 4, 19 * kOne},
        {"first keeps y with Q", false, true, true, false, 10 * kOne, 20 * kOne - 3 * kOne / 4},
        {"second keeps y with P", true, false, false, true, 10 * kOne, 20 * kOne - 3 * kOne / 4},
        {"second keeps x with Q", false, true, false, true, 10 * kOne - kOne / 4, 19 * kOne},
        {"either switch rounds", true, false, true, true, 10 * kOne, 19 * kOne},
    };
    for (const Case& c : cases) {
        OwnZone z(11, 1);
        for (int32_t i = 0; i < 11; ++i) z.z.x[i] = z.z.y[i] = i * kOne;
        z.z.x[3] = kOne / 4;
        z.z.y[3] = 3 * kOne / 4;
        const TtPlacement p{10 * kOne, 20 * kOne, c.keepP, c.keepQ};
        TtPlaceAtOrigin(&z.z, 2, p, c.first, c.second);
        EXPECT_EQ(z.z.x[0], c.dx) << c.name;
        EXPECT_EQ(z.z.y[0], c.dy) << c.name;
        EXPECT_EQ(z.z.x[10], 10 * kOne + c.dx) << c.name;  // the last phantom point moves too
    }
}

}  // namespace ttscalingtest
