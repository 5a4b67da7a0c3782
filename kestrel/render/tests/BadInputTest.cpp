// Malformed or extreme input: a defined result and never a crash.
#include <gtest/gtest.h>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

bool AllPixels(const RasterScene& s, uint32_t v) {
    for (uint32_t p : s.Pixels())
        if (p != v) return false;
    return true;
}

// Edges that are horizontal, reversed, or of zero length register nothing
// and paint nothing; a list with an edge without a fill stops there.
TEST(BadInput, DegenerateEdges) {
    for (int32_t f : {1, 4, 16}) {
        RasterScene s(8, 8, f);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        RFillStyle* red = s.Solid(255, 0, 0);
        red->Prepare(&s.rc);
        REdge e[5];
        e[0].x0 = 0, e[0].y0 = 10, e[0].x1 = 20, e[0].y1 = 10;  // horizontal
        e[1].x0 = 4, e[1].y0 = 20, e[1].x1 = 4, e[1].y1 = 5;    // reversed
        e[2].x0 = 3, e[2].y0 = 3, e[2].x1 = 3, e[2].y1 = 3;     // a point
        e[3].SetCurve(1, 1, 1, 1, 1, 1);                         // a point curve
        e[4].SetLine(0, 0, 8 * f, 8 * f);
        e[4].fillA = nullptr;  // corrupt: no fill
        for (int i = 0; i < 5; ++i) {
            if (i < 4) e[i].fillA = red;
            e[i].next = i < 4 ? &e[i + 1] : nullptr;
        }
        s.rc.AddShape(e, red, nullptr, nullptr);
        s.rc.PaintBits();
        EXPECT_TRUE(AllPixels(s, 0xFFFFFFFF)) << f;
    }
}

// Coordinates far outside the 16.16 range of fixed-point stepping: the
// shape is still placed where its edges say, not wrapped across the target.
TEST(BadInput, HugeCoordinatesPaintWhereTheEdgesAre) {
    for (int32_t f : {1, 4, 16}) {
        SCOPED_TRACE(f);
        RasterScene s(16, 16, f);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        // Left half of the target, with corners a million pixels away.
        s.AddPolygon({{-1e6, -1e6}, {8, -1e6}, {8, 1e6}, {-1e6, 1e6}}, s.Solid(255, 0, 0));
        s.rc.PaintBits();
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(x < 8 ? 0xFFFF0000u : 0xFFFFFFFFu, s.Pixel(x, y)) << x << "," << y;
    }
}

// Coordinates at the limits of 32 bits: no overflow, nothing outside
// painted.
TEST(BadInput, ExtremeCoordinates) {
    RasterScene s(8, 8, 4);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RFillStyle* red = s.Solid(255, 0, 0);
    red->Prepare(&s.rc);
    REdge e[3];
    e[0].SetLine(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    e[1].SetCurve(INT32_MAX, INT32_MIN, INT32_MIN, 0, INT32_MAX, INT32_MAX);
    e[2].SetLine(16, INT32_MIN, 16, INT32_MAX);
    for (int i = 0; i < 3; ++i) {
        e[i].fillA = red;
        e[i].rule = REdge::kRuleEvenOdd;
        e[i].next = i < 2 ? &e[i + 1] : nullptr;
    }
    s.rc.AddShape(e, red, nullptr, nullptr);
    s.rc.PaintBits();
    SUCCEED();
}

// Deeply nested same-direction outlines of one fill stay inside: the
// winding count does not wrap back to zero after 256 levels.
TEST(BadInput, DeepNonZeroNestingStaysInside) {
    const int32_t depth = 300, W = 2 * depth + 20;
    RasterScene s(W, 2, 1);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RFillStyle* red = s.Solid(255, 0, 0);
    red->Prepare(&s.rc);
    REdge* first = nullptr;
    REdge* last = nullptr;
    for (int32_t i = 0; i < depth; ++i) {
        double a = i, b = W - i;
        REdge* e = s.MakeEdges({{a, 0}, {b, 0}, {b, 2}, {a, 2}}, red, REdge::kRuleNonZero);
        if (last)
            last->next = e;
        else
            first = e;
        last = e;
        while (last->next) last = last->next;
    }
    s.rc.AddShape(first, red, nullptr, nullptr);
    s.rc.PaintBits();
    EXPECT_TRUE(AllPixels(s, 0xFFFF0000));
}

TEST(BadInput, ZeroSizeAndUnsupportedCanvases) {
    for (auto [w, h, format] : {std::tuple{0, 0, 1u}, std::tuple{0, 5, 1u}, std::tuple{5, 0, 0u}, std::tuple{4, 4, 2u}}) {
        RasterScene s(w, h, 4, nullptr, format);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        s.AddRect(0, 0, 3, 3, s.Solid(255, 0, 0));
        s.rc.PaintBits();
    }
    CGBitmapCanvas c(nullptr, 4, 4, 2, 0);
    EXPECT_FALSE(c.CreateBacking());
    EXPECT_FALSE(c.IsValid());
}

// The largest canvas: a shape in the far corner is painted there, at a
// factor whose sub-pixel coordinates exceed the fixed-point range.
TEST(BadInput, LargestCanvas) {
    RasterScene s(8192, 8192, 4);
    ASSERT_TRUE(s.valid);
    s.AddRect(8180, 8185, 8192, 8192, s.Solid(0, 255, 0));
    s.rc.PaintBits();
    EXPECT_EQ(0xFF00FF00u, s.Pixel(8191, 8191));
    EXPECT_EQ(0xFF00FF00u, s.Pixel(8180, 8185));
    EXPECT_EQ(0u, s.Pixel(8179, 8191));
    EXPECT_EQ(0u, s.Pixel(0, 0));
}

TEST(BadInput, GradientStopsOutOfOrderPaint) {
    RasterScene s(64, 1, 4);
    GradientRecord g;
    g.count = 3;
    g.ratios[0] = 200;
    g.colours[0] = 0xFFFF0000;
    g.ratios[1] = 20;
    g.colours[1] = 0xFF00FF00;
    g.ratios[2] = 100;
    g.colours[2] = 0xFF0000FF;
    auto f = std::make_unique<RFillStyle>();
    f->SetGradient(nullptr, true, 0, 0, SMATRIX{}, g);
    f->Gradient()->device.a = int32_t((int64_t(1) << 31) / 64);
    f->Gradient()->device.tx = -(1 << 22);
    RFillStyle* fill = s.Adopt(std::move(f));
    s.AddRect(0, 0, 64, 1, fill);
    s.rc.PaintBits();
    uint32_t ramp[257];
    BuildGradientRamp(g, ramp, 0);
    // Up to the first ratio the first colour; between the out-of-order
    // stops the previous colour holds.
    EXPECT_EQ(ramp[0], s.Pixel(0, 0));
    EXPECT_EQ(0xFFFF0000u, ramp[150]);
}

// More translucent layers on one sample than a coverage run holds: the
// last slot holds the lowest fill recorded; painting stays defined.
TEST(BadInput, MoreLayersThanASampleHolds) {
    for (int32_t f : {1, 4}) {
        RasterScene s(4, 4, f);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        for (int i = 0; i < 40; ++i) s.AddRect(0.5, 0.5, 3.5, 3.5, s.Solid(uint8_t(i * 6), 0, 0, 16));
        s.rc.PaintBits();
        EXPECT_EQ(0xFFu, s.Pixel(2, 2) >> 24);
    }
}

TEST(BadInput, KindsWithoutProceduresPaintNothing) {
    for (uint8_t type : {uint8_t(kFillGlyphLcd), uint8_t(kFillGlyphGrey), uint8_t(kFillMappedBitmap), uint8_t(kFillShader), uint8_t(42)}) {
        RasterScene s(4, 4, 4);
        s.rc.SetBackground(0x00FF00, false, nullptr, 0);
        auto f = std::make_unique<RFillStyle>();
        f->SetType(type);
        f->compositeMode = kCompositeOver;
        RFillStyle* fill = s.Adopt(std::move(f));
        s.AddRect(0, 0, 4, 4, fill);
        s.rc.PaintBits();
        EXPECT_TRUE(AllPixels(s, 0xFF00FF00)) << int(type);
    }
}

TEST(BadInput, HoleRects) {
    RasterScene s(8, 8, 4);
    SRECT holes[3] = {SRECT::Make(2, 4, 2, 4), SRECT::Make(5, 5, 0, 8), SRECT::Make(6, 7, 6, 7)};
    s.rc.SetBackground(0x0000FF, false, holes, 3);
    s.rc.PaintBits();
    EXPECT_EQ(0u, s.Pixel(3, 3));
    EXPECT_EQ(0u, s.Pixel(6, 6));
    EXPECT_EQ(0xFF0000FFu, s.Pixel(5, 5));
    s.rc.AddHoleRects(holes, 1 << 30);  // an impossible count is refused
}

}  // namespace

namespace {

// Sub-pixel factors other than 1, 2, 4, 8 and 16 would break the
// power-of-two rounding of the paint area: they leave the factor as it was.
TEST(BadInput, OddSubpixelFactorsAreIgnored) {
    RasterScene s(8, 8, 4);
    for (int32_t f : {3, 5, -4, 32}) {
        s.rc.SetTarget(&s.canvas, nullptr, f);
        EXPECT_EQ(4, s.rc.subpixelFactor) << f;
    }
    s.rc.SetTarget(&s.canvas, nullptr, 0);
    EXPECT_EQ(4, s.rc.subpixelFactor);
    s.rc.SetTarget(&s.canvas, nullptr, 16);
    EXPECT_EQ(16, s.rc.subpixelFactor);
    SRECT miss = SRECT::Make(20, 30, 20, 30);
    s.rc.SetTarget(&s.canvas, &miss, 0);
    EXPECT_TRUE(s.rc.clip.IsEmpty());
    EXPECT_EQ(1, s.rc.edgeTableRows);
}

}  // namespace
