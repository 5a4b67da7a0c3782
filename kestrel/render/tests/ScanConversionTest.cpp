#include <gtest/gtest.h>

#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

const uint32_t kWhite = 0xFFFFFFFF;
const uint32_t kRed = 0xFFFF0000;

// A 1-pixel-aligned opaque rectangle at every anti-aliasing factor paints
// exactly its pixels, with the background elsewhere.
TEST(ScanConversion, AlignedRectangleIsExactAtEveryFactor) {
    for (int32_t f : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(f);
        RasterScene s(8, 6, f);
        ASSERT_TRUE(s.valid);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        s.AddRect(2, 1, 5, 4, s.Solid(255, 0, 0));
        s.rc.PaintBits();
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                bool in = x >= 2 && x < 5 && y >= 1 && y < 4;
                EXPECT_EQ(in ? kRed : kWhite, s.Pixel(x, y)) << x << "," << y;
            }
    }
}

struct CoverageCase {
    const char* name;
    int32_t f;
    double x0, y0, x1, y1;  // a white rectangle over nothing, in pixels
    int32_t px, py;
    uint32_t expected;
};

// Hand-computed coverage of pixel (px, py): the lanes are the white
// colour times covered sub-samples over f x f.
TEST(ScanConversion, PartialCoverageAveragesSubSamples) {
    const CoverageCase cases[] = {
        // 3 of 4 sub-scanlines: (3 x 255) >> 2 = 191 in every lane.
        {"three_rows_of_four", 4, 0, 0.25, 4, 4, 1, 0, 0xBFBFBFBF},
        // Half the width on every sub-scanline: 2 of 4 columns.
        {"half_width", 4, 0, 0, 1.5, 4, 1, 1, 0x7F7F7F7F},
        // A quarter pixel in both directions at f = 16: (4 x 4 x 255) >> 8.
        {"quarter_by_quarter", 16, 0.75, 0.75, 3, 3, 0, 0, 0x0F0F0F0F},
        {"half_at_two", 2, 0.5, 0, 3, 3, 0, 1, 0x7F7F7F7F},
        {"full_pixel_f8", 8, 0, 0, 3, 3, 1, 1, 0xFFFFFFFF},
        {"outside_is_transparent", 4, 1, 1, 3, 3, 0, 0, 0x00000000},
    };
    for (const CoverageCase& c : cases) {
        SCOPED_TRACE(c.name);
        RasterScene s(4, 4, c.f);
        s.Fill(0);
        s.rc.SetBackground(0, true, nullptr, 0);
        s.AddRect(c.x0, c.y0, c.x1, c.y1, s.Solid(255, 255, 255));
        s.rc.PaintBits();
        EXPECT_EQ(c.expected, s.Pixel(c.px, c.py));
    }
}

// Translucent solids over an opaque solid fold into one colour:
// c = F + ((c x (256 - F.alpha)) >> 8), F premultiplied.
TEST(ScanConversion, TranslucentSolidsFoldOverOpaque) {
    for (int32_t f : {1, 4}) {
        RasterScene s(4, 2, f);
        s.rc.SetBackground(0x0000FF, false, nullptr, 0);  // blue
        s.AddRect(0, 0, 4, 2, s.Solid(255, 0, 0, 128));   // red at alpha 128
        s.rc.PaintBits();
        // red 255 premultiplied by 128: (255 x 129) >> 8 = 128; blue 255 x 128 >> 8 = 127.
        EXPECT_EQ(0xFF80007Fu, s.Pixel(1, 1)) << f;
    }
}

// The later of two shapes lies above; an even-odd shape with a hole shows
// what is below through it.
TEST(ScanConversion, DepthAndEvenOddHole) {
    RasterScene s(10, 10, 1);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    s.AddRect(0, 0, 10, 10, s.Solid(0, 0, 255));
    RFillStyle* red = s.Solid(255, 0, 0);
    red->Prepare(&s.rc);
    REdge* outer = s.MakeEdges({{1, 1}, {9, 1}, {9, 9}, {1, 9}}, red, REdge::kRuleEvenOdd);
    REdge* inner = s.MakeEdges({{3, 3}, {7, 3}, {7, 7}, {3, 7}}, red, REdge::kRuleEvenOdd);
    REdge* e = outer;
    while (e->next) e = e->next;
    e->next = inner;
    s.rc.AddShape(outer, red, nullptr, nullptr);
    s.rc.PaintBits();
    EXPECT_EQ(0xFF0000FFu, s.Pixel(0, 0));
    EXPECT_EQ(kRed, s.Pixel(2, 2));
    EXPECT_EQ(0xFF0000FFu, s.Pixel(5, 5));
}

// Non-zero winding: two overlapping squares of one fill, same direction,
// paint the overlap once; opposite directions cancel it.
TEST(ScanConversion, NonZeroWindingKeepsOrCancelsOverlap) {
    for (bool reverse : {false, true}) {
        RasterScene s(10, 10, 4);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        RFillStyle* red = s.Solid(255, 0, 0);
        red->Prepare(&s.rc);
        REdge* a = s.MakeEdges({{0, 0}, {6, 0}, {6, 6}, {0, 6}}, red, REdge::kRuleNonZero);
        std::vector<PointF> b = {{3, 3}, {9, 3}, {9, 9}, {3, 9}};
        if (reverse) std::reverse(b.begin(), b.end());
        REdge* eb = s.MakeEdges(b, red, REdge::kRuleNonZero);
        REdge* e = a;
        while (e->next) e = e->next;
        e->next = eb;
        s.rc.AddShape(a, red, nullptr, nullptr);
        s.rc.PaintBits();
        EXPECT_EQ(reverse ? kWhite : kRed, s.Pixel(4, 4)) << reverse;
        EXPECT_EQ(kRed, s.Pixel(1, 1));
        EXPECT_EQ(kRed, s.Pixel(8, 8));
    }
}

// A shape of only fully transparent solids is refused and uses no shape id.
TEST(ScanConversion, InvisibleShapeIsRefusedWithoutShapeId) {
    RasterScene s(4, 4, 4);
    RFillStyle* clear = s.Solid(10, 20, 30, 0);
    EXPECT_FALSE(s.AddPolygon({{0, 0}, {2, 0}, {2, 2}}, clear));
    RFillStyle* red = s.Solid(255, 0, 0);
    red->sequence = 7;
    EXPECT_TRUE(s.AddPolygon({{0, 0}, {2, 0}, {2, 2}}, red));
    EXPECT_EQ(7, red->sequence);  // shape id 0 in the high half
    EXPECT_EQ(0x10000u, s.rc.shapeCounter);
}

// A clip chain: a fill shows only where the clip shape's fill is inside.
TEST(ScanConversion, ClipChainRestrictsFill) {
    for (int32_t f : {1, 4}) {
        RasterScene s(10, 4, f);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        auto clipFill = std::make_unique<RFillStyle>();
        clipFill->SetType(kFillNone);
        RFillStyle* clip = s.Adopt(std::move(clipFill));
        s.AddPolygon({{0, 0}, {5, 0}, {5, 4}, {0, 4}}, clip, REdge::kRuleNonZero, nullptr, kClipChainEnd);
        RFillStyle* red = s.Solid(255, 0, 0);
        s.AddPolygon({{2, 0}, {10, 0}, {10, 4}, {2, 4}}, red, REdge::kRuleNonZero, nullptr, clip);
        s.rc.PaintBits();
        EXPECT_EQ(kWhite, s.Pixel(1, 1)) << f;
        EXPECT_EQ(kRed, s.Pixel(3, 1)) << f;
        EXPECT_EQ(kWhite, s.Pixel(7, 1)) << f;
    }
}

// A clip gates a fill on both sides of its outline, under either winding rule: the span
// before the clip's left edge is outside it.
TEST(ScanConversion, ClipChainGatesBothSidesOfASlantedClip) {
    for (uint8_t rule : {REdge::kRuleNonZero, REdge::kRuleEvenOdd}) {
        RasterScene s(40, 30, 4);
        s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        auto clipFill = std::make_unique<RFillStyle>();
        clipFill->SetType(kFillNone);
        RFillStyle* clip = s.Adopt(std::move(clipFill));
        s.AddPolygon({{0, 0}, {20, 4}, {10, 22}}, clip, rule, nullptr, kClipChainEnd);
        RFillStyle* red = s.Solid(255, 0, 0);
        s.AddPolygon({{2, 1}, {30, 1}, {30, 25}, {2, 25}}, red, REdge::kRuleNonZero, nullptr, clip);
        s.rc.PaintBits();
        // Row 12: the clip spans x 5.5 to 15.6.
        EXPECT_EQ(kWhite, s.Pixel(4, 12)) << int(rule);
        EXPECT_EQ(kRed, s.Pixel(10, 12)) << int(rule);
        EXPECT_EQ(kWhite, s.Pixel(17, 12)) << int(rule);
        // Row 2: the clip spans x 0.9 to 15.
        EXPECT_EQ(kRed, s.Pixel(6, 2)) << int(rule);
        EXPECT_EQ(kWhite, s.Pixel(16, 2)) << int(rule);
    }
}

// Two active edges at the same x keep their order through the sort, and
// a zero-width sliver paints nothing.
TEST(ScanConversion, CoincidentEdgesPaintNothingBetween) {
    RasterScene s(6, 3, 1);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    s.AddPolygon({{3, 0}, {3, 0}, {3, 3}, {3, 3}}, s.Solid(255, 0, 0));
    s.rc.PaintBits();
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(kWhite, s.Pixel(x, 1));
}

// Hit testing follows the edge rules; a point on y0 is tested against the
// edge and a point on y1 is not.
// From version 13 on, edges step in single precision: a line's crossing is the single-precision
// slope times the rows from its start, a curve's the sum of single-precision forward
// differences. The crossings below were worked through in single precision; in double
// precision the line lands one sub-pixel to the left, the curve three to the right.
TEST(ScanConversion, Version13EdgesStepInSinglePrecision) {
    const struct {
        const char* what;
        bool curve;
        int32_t x0, y0, cx, cy, x1, y1;
        int32_t row, x;
    } cases[] = {
        {"line", false, 195, 4328, 0, 0, 2054, 5186, 5165, 2009},
        {"curve", true, 5917, 3398, 5887, 3407, 5683, 3442, 3424, 5783},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RasterScene s(400, 330, 16);
        RFillStyle* fill = s.Solid(255, 0, 0);
        fill->Prepare(&s.rc);
        REdge e;
        if (c.curve)
            e.SetCurve(c.x0, c.y0, c.cx, c.cy, c.x1, c.y1);
        else
            e.SetLine(c.x0, c.y0, c.x1, c.y1);
        e.rule = REdge::kRuleEvenOdd;
        e.fillA = fill;
        ASSERT_TRUE(s.rc.AddShape(&e, fill, nullptr, nullptr));
        s.rc.floatStepping = 1;
        // The edge's bucket is its first row; set up directly at a later row, as a band does.
        s.rc.row = c.y0;
        s.rc.AddRowEdges(c.row);
        ASSERT_NE(nullptr, s.rc.activeEdges);
        EXPECT_EQ(c.x, s.rc.activeEdges->x);
        s.rc.activeEdges = nullptr;
    }
}

// Without anti-aliasing a curve set up at a later row is moved back along the chord from its
// start to the point its steps reached; the product of the two distances is rounded to 16.16
// before the division. Worked through in those steps, this curve crosses row 254 at 70 (71
// from the unrounded product).
TEST(ScanConversion, WholePixelCurvesRoundTheChordProductFirst) {
    RasterScene s(260, 260, 1);
    RFillStyle* fill = s.Solid(255, 0, 0);
    fill->Prepare(&s.rc);
    REdge e;
    e.SetCurve(232, 235, 9, 248, 91, 256);
    e.rule = REdge::kRuleEvenOdd;
    e.fillA = fill;
    ASSERT_TRUE(s.rc.AddShape(&e, fill, nullptr, nullptr));
    s.rc.row = 235;
    s.rc.AddRowEdges(254);
    ASSERT_NE(nullptr, s.rc.activeEdges);
    EXPECT_EQ(70, s.rc.activeEdges->x);
    s.rc.activeEdges = nullptr;
}

TEST(ScanConversion, HitTestEdges) {
    RasterScene s(10, 10, 1);
    RFillStyle* red = s.Solid(255, 0, 0);
    REdge* e = s.MakeEdges({{2, 2}, {8, 2}, {8, 8}, {2, 8}}, red, REdge::kRuleEvenOdd);
    struct {
        int32_t x, y;
        bool in;
    } cases[] = {{5, 5, true}, {5, 2, true}, {5, 8, false}, {1, 5, true /* crosses both: even */}, {9, 5, false}};
    cases[3].in = false;
    for (auto& c : cases) EXPECT_EQ(c.in, RasterContext::HitTestEdges(e, red, SPOINT{c.x, c.y})) << c.x << "," << c.y;
    EXPECT_EQ(0, red->winding);
    // Crossings are counted the way curves count them: a piece whose box is at most 4 units
    // across counts as its chord, so a point 1.33 units right of the short slanted edge
    // (10, 0)-(12, 3), inside its box, still crosses it, and with the right edge that makes
    // two crossings: outside.
    REdge* thin = s.MakeEdges({{10, 0}, {12, 3}, {20, 3}, {20, 0}}, red, REdge::kRuleEvenOdd);
    EXPECT_FALSE(RasterContext::HitTestEdges(thin, red, SPOINT{12, 1}));
    EXPECT_TRUE(RasterContext::HitTestEdges(thin, red, SPOINT{15, 1}));
}

}  // namespace

namespace {

// Linear light at f = 16: half a pixel of opaque white over nothing
// averages to alpha 127 and colour 127 (white is its own linear value).
TEST(LinearLight, HalfWhitePixel) {
    RasterScene s(4, 1, 16);
    s.Fill(0);
    s.rc.linearLight = 1;
    s.AddRect(0, 0, 1.5, 1, s.Solid(255, 255, 255));
    s.rc.PaintBits();
    EXPECT_EQ(0x7F7F7F7Fu, s.Pixel(1, 0));
}

// An edge between two fills of the same colour shows that colour, in
// linear light as without it: every sub-scanline colour is averaged as a
// linear value, so converting the average back does not brighten it.
TEST(LinearLight, EdgeBetweenEqualColoursKeepsTheColour) {
    for (int32_t f : {8, 16}) {
        for (uint8_t linear : {0, 1}) {
            RasterScene s(4, 2, f);
            s.rc.linearLight = linear;
            s.rc.SetBackground(0x808080, false, nullptr, 0);
            s.AddRect(0, 0, 1.5, 2, s.Solid(128, 128, 128));
            s.rc.PaintBits();
            EXPECT_LE(ChannelDiff(0xFF808080u, s.Pixel(1, 0)), 1) << f << " " << int(linear);
        }
    }
}

}  // namespace

namespace {

// Rows crossed only by pixel-aligned vertical edges are painted whole at
// factors 2 and 4, with the same pixels as full sub-scanline coverage.
TEST(ScanConversion, WholeRowShortcutPaintsTheSamePixels) {
    auto paint = [](int32_t f, int32_t* fastRows) {
        RasterScene s(16, 12, f);
        s.rc.SetBackground(0x102030, false, nullptr, 0);
        s.AddRect(2, 1, 9, 7, s.Solid(200, 10, 10));
        s.AddRect(5, 3, 14, 11, s.Solid(10, 200, 10, 100));
        s.AddRect(0, 8, 4, 12, s.Solid(0, 0, 0, 0) /* invisible */);
        s.AddRect(1, 9, 3, 10, s.Solid(40, 40, 240, 255));
        s.rc.PaintBits();
        if (fastRows) *fastRows = s.rc.fastRowsPainted;
        return s.Pixels();
    };
    std::vector<uint32_t> reference = paint(8, nullptr);  // no shortcut above 4
    for (int32_t f : {2, 4}) {
        int32_t fast = 0;
        EXPECT_EQ(reference, paint(f, &fast)) << f;
        EXPECT_GT(fast, 0) << f;
    }
}

}  // namespace

// The pixel matrix: sub-pixels to pixels, in the float form for content of version 8 and
// later and in 16.16 before; a factor of 1 leaves the matrix as it is.
TEST(PixelMatrix, ScalesSubpixelsDownByTheFactor) {
    struct Case {
        int32_t factor, version;
        bool floatForm;
        double scale;
    } cases[] = {
        {1, 10, false, 1.0}, {4, 10, true, 0.25}, {16, 8, true, 1.0 / 16}, {4, 7, false, 0.25}, {3, 6, false, 21845.0 / 65536},
    };
    for (const Case& c : cases) {
        RasterContext rc(nullptr);
        rc.subpixelFactor = c.factor;
        rc.movieVersion = c.version;
        SMATRIX in;
        in.SetScale(2 * SMATRIX::kOne, 3 * SMATRIX::kOne);
        in.tx = 400;
        in.ty = -80;
        SMATRIX out = rc.GetPixelMatrix(in);
        EXPECT_EQ(out.IsFloat(), c.floatForm) << c.factor << " " << c.version;
        EXPECT_NEAR(out.GetA(), 2 * c.scale, 1e-4) << c.factor;
        EXPECT_NEAR(out.GetD(), 3 * c.scale, 1e-4) << c.factor;
        EXPECT_NEAR(out.tx, 400 * c.scale, 1.0) << c.factor;
        EXPECT_NEAR(out.ty, -80 * c.scale, 1.0) << c.factor;
        SMATRIX same = in;
        rc.MakePixelMatrix(same);
        EXPECT_EQ(same.GetA(), out.GetA());
        EXPECT_EQ(same.tx, out.tx);
    }
}

namespace {

// A compositor that records what software painting hands it.
struct RecordingCompositor : CanvasCompositor {
    int users = 0;
    std::vector<SRECT> rects;
    void AddUser() override { ++users; }
    void RemoveUser() override { --users; }
    void CompositeRect(const SRECT& r, void*) override { rects.push_back(r); }
};

struct CompositedCanvas : CGBitmapCanvas {
    using CGBitmapCanvas::CGBitmapCanvas;
    RecordingCompositor* compositor = nullptr;
    CanvasCompositor* GetCompositor() override { return compositor; }
};

}  // namespace

// A target whose pixels a compositor blends gets layers over a transparent backdrop, and each
// finished area is handed over; ordinary canvases see none of it.
TEST(AcceleratedCompositor, FinishedAreasAreHandedOver) {
    RasterGlobals globals;
    globals.useBackgroundWorkers = false;
    RecordingCompositor compositor;
    CompositedCanvas canvas(nullptr, 40, 30, 1, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    canvas.compositor = &compositor;
    RasterScene s(40, 30, 4, &globals);
    CanvasFillRect(&canvas, SRECT::Make(0, 40, 0, 30), 0xFF00FF00);
    ASSERT_TRUE(canvas.LockBits(nullptr));
    s.rc.SetTarget(&canvas, nullptr, 4);
    s.rc.ResetEdges();
    auto pixel = [&](int32_t x, int32_t y) {
        return *reinterpret_cast<uint32_t*>(canvas.GetBits() + y * canvas.GetRowBytes() + x * 4);
    };

    // A translucent shape painted as a layer lies over nothing, not over white.
    s.AddRect(2, 2, 6, 6, s.Solid(255, 0, 0, 128));
    s.rc.PaintBits();
    EXPECT_EQ(pixel(3, 3), 0x80800000u);
    EXPECT_EQ(pixel(10, 10), 0xFF00FF00u);
    s.rc.ResetEdges();

    s.rc.BeginSoftwareBlend();
    EXPECT_EQ(compositor.users, 1);
    s.rc.BeginPaint();  // the first paint of the pass clears the target
    EXPECT_EQ(pixel(30, 20), 0u);
    s.AddRect(10, 12, 20, 18, s.Solid(0, 0, 255));
    s.rc.EndPaint();
    ASSERT_EQ(compositor.rects.size(), 1u);
    EXPECT_EQ(compositor.rects[0], SRECT::Make(10, 20, 12, 18));
    EXPECT_EQ(pixel(15, 15), 0xFF0000FFu);
    EXPECT_EQ(s.rc.hasEdges, 0);
    s.rc.EndSoftwareBlend();
    EXPECT_EQ(compositor.users, 0);
    ASSERT_EQ(compositor.rects.size(), 2u);
    EXPECT_EQ(compositor.rects[1], SRECT::Make(0, 40, 0, 30));
    EXPECT_EQ(s.rc.compositor, nullptr);

    // Without a compositor the three calls leave the edges and pixels alone.
    canvas.compositor = nullptr;
    s.AddRect(0, 0, 4, 4, s.Solid(0, 0, 0));
    s.rc.BeginSoftwareBlend();
    s.rc.EndPaint();
    s.rc.EndSoftwareBlend();
    EXPECT_EQ(s.rc.hasEdges, 1);
    EXPECT_EQ(pixel(1, 1), 0u);
    canvas.UnlockBits(false);
}
