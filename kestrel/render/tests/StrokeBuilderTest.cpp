// Strokes turned into filled outlines: caps, joins, miter limits, hairlines and pixel snapping,
// checked against cairo stroking the same paths and against small cases worked out by hand.
#include <gtest/gtest.h>

#include "kestrel/render/shape/StrokeBuilder.h"
#include "kestrel/render/tests/RasterScene.h"

using namespace kshape;

namespace {

struct Path {
    std::vector<PointF> points; // pixels
    bool closed = false;
};

// Strokes sub-pixel curves into `scene` with a black fill on white.
void PaintStroke(RasterScene& scene, const std::vector<SCurve>& curves, int32_t width, uint16_t flags,
                 uint16_t miter)
{
    scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RFillStyle* fill = scene.Solid(0, 0, 0);
    fill->Prepare(&scene.rc);
    EdgePool pool;
    REdge* list = nullptr;
    StrokeBuilder sb;
    sb.Init(13, &pool, &list, scene.rc.subpixelFactor, flags, miter);
    sb.SetLineStyle(width, fill);
    for (const SCurve& c : curves)
        sb.AddCurve(c);
    sb.EndPath();
    fill->next = nullptr;
    ASSERT_TRUE(scene.rc.AddShape(list, fill, nullptr, nullptr));
    scene.rc.PaintBits();
    pool.FreeList(list);
}

// The path in pixels, stroked as straight segments.
void StrokeOurs(RasterScene& scene, const Path& path, double widthPx, uint16_t flags, uint16_t miter)
{
    const int32_t f = scene.rc.subpixelFactor;
    auto at = [f](const PointF& p) { return SPOINT{int32_t(std::lround(p.x * f)), int32_t(std::lround(p.y * f))}; };
    std::vector<PointF> pts = path.points;
    if (path.closed)
        pts.push_back(pts.front());
    std::vector<SCurve> curves;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        curves.push_back(SCurve::SetLine(at(pts[i]), at(pts[i + 1])));
    PaintStroke(scene, curves, int32_t(std::lround(widthPx * f)), flags, miter);
}

void StrokeCairo(CairoScene& ref, const Path& path, double width, cairo_line_cap_t cap, cairo_line_join_t join,
                 double miter)
{
    ref.Clear(255, 255, 255);
    cairo_t* cr = ref.cr;
    cairo_new_path(cr);
    for (size_t i = 0; i < path.points.size(); ++i) {
        if (i == 0)
            cairo_move_to(cr, path.points[i].x, path.points[i].y);
        else
            cairo_line_to(cr, path.points[i].x, path.points[i].y);
    }
    if (path.closed)
        cairo_close_path(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cap);
    cairo_set_line_join(cr, join);
    cairo_set_miter_limit(cr, miter);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_stroke(cr);
}

TEST(StrokeBuilder, CapsAndJoinsMatchCairo)
{
    const Path zigzag{{{10, 40}, {30, 12.5}, {50, 40}, {70, 12.5}}, false};
    const Path square{{{15, 15}, {45, 15}, {45, 45}, {15, 45}}, true};
    struct Case {
        const char* name;
        const Path* path;
        uint16_t flags;
        cairo_line_cap_t cap;
        cairo_line_join_t join;
    };
    const uint16_t butt = ShapeLineStyle::kStartCapNone | ShapeLineStyle::kEndCapNone;
    const uint16_t squareCaps = ShapeLineStyle::kStartCapSquare | ShapeLineStyle::kEndCapSquare;
    const Case cases[] = {
        {"round caps and joins", &zigzag, 0, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND},
        {"butt caps, bevel joins", &zigzag, uint16_t(butt | ShapeLineStyle::kJoinBevel), CAIRO_LINE_CAP_BUTT,
         CAIRO_LINE_JOIN_BEVEL},
        {"square caps, miter joins", &zigzag, uint16_t(squareCaps | ShapeLineStyle::kJoinMiter), CAIRO_LINE_CAP_SQUARE,
         CAIRO_LINE_JOIN_MITER},
        {"closed, round", &square, 0, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND},
        {"closed, miter", &square, ShapeLineStyle::kJoinMiter, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_MITER},
        {"closed, bevel", &square, ShapeLineStyle::kJoinBevel, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_BEVEL},
    };
    const int32_t W = 84, H = 56;
    for (int32_t f : {4, 16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " f=" << f);
            RasterScene ours(W, H, f);
            ASSERT_TRUE(ours.valid);
            StrokeOurs(ours, *c.path, 6.5, c.flags, 4 * 256);
            CairoScene ref(W, H);
            StrokeCairo(ref, *c.path, 6.5, c.cap, c.join, 4.0);
            ReferenceDiff d = CompareWithReference(ref, ours);
            EXPECT_LE(d.interior, 2);
            // Coverage sampled on f sub-scanlines, cairo's own sampling, and the fraction of a
            // sub-pixel by which quadratic arcs and rounded offset points stray from the outline.
            EXPECT_LE(d.edge, 2 * 255 / f + 255 / 15 + 8);
        }
    }
}

// A gentle and a sharp quadratic, stroked: the offset curves follow cairo's exact outline.
TEST(StrokeBuilder, CurvesMatchCairo)
{
    struct Case {
        const char* name;
        PointF a, c, b;
    };
    const Case cases[] = {{"gentle", {8, 40}, {40, 4}, {72, 40}}, {"sharp", {10, 44}, {70, 30}, {12, 14}}};
    const int32_t W = 84, H = 56, f = 16;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RasterScene ours(W, H, f);
        auto at = [](const PointF& p) { return SPOINT{int32_t(p.x * f), int32_t(p.y * f)}; };
        PaintStroke(ours, {SCurve::Set(at(k.a), at(k.c), at(k.b))}, 5 * f, 0, 0x300);

        CairoScene ref(W, H);
        ref.Clear(255, 255, 255);
        cairo_t* cr = ref.cr;
        cairo_move_to(cr, k.a.x, k.a.y);
        cairo_curve_to(cr, k.a.x + 2.0 / 3 * (k.c.x - k.a.x), k.a.y + 2.0 / 3 * (k.c.y - k.a.y),
                       k.b.x + 2.0 / 3 * (k.c.x - k.b.x), k.b.y + 2.0 / 3 * (k.c.y - k.b.y), k.b.x, k.b.y);
        cairo_set_line_width(cr, 5);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_stroke(cr);
        ReferenceDiff d = CompareWithReference(ref, ours);
        EXPECT_LE(d.interior, 2);
        // The offset of a quadratic is not a quadratic: the offset curves stray from the exact
        // outline by about a tenth of a pixel on the sharp one.
        EXPECT_LE(d.edge, 2 * 255 / f + 255 / 15 + 24);
    }
}

// The outline pieces handed to the edge builder, one edge each.
std::vector<REdge> Pieces(int32_t f, int32_t width, uint16_t flags, uint16_t miter, const std::vector<SCurve>& path)
{
    EdgePool pool;
    REdge* list = nullptr;
    StrokeBuilder sb;
    sb.Init(13, &pool, &list, f, flags, miter);
    sb.edges.unsplit = true;
    RFillStyle fill;
    sb.SetLineStyle(width, &fill);
    for (const SCurve& c : path)
        sb.AddCurve(c);
    sb.EndPath();
    std::vector<REdge> out;
    for (REdge* e = list; e; e = e->next)
        out.push_back(*e);
    pool.FreeList(list);
    return out;
}

struct Range {
    int32_t xmin = INT32_MAX, xmax = INT32_MIN, ymin = INT32_MAX, ymax = INT32_MIN;
};
Range Extent(const std::vector<REdge>& edges)
{
    Range r;
    for (const REdge& e : edges)
        for (SPOINT p : {SPOINT{e.x0, e.y0}, SPOINT{e.x1, e.y1}}) {
            r.xmin = std::min(r.xmin, p.x);
            r.xmax = std::max(r.xmax, p.x);
            r.ymin = std::min(r.ymin, p.y);
            r.ymax = std::max(r.ymax, p.y);
        }
    return r;
}

TEST(StrokeBuilder, SnappingAndWidths)
{
    const uint16_t hint = ShapeLineStyle::kPixelHinting;
    const uint16_t butt = ShapeLineStyle::kStartCapNone | ShapeLineStyle::kEndCapNone;
    struct Case {
        const char* name;
        int32_t f, width;
        uint16_t flags;
        SCurve segment;
        Range want; // extent of the outline
    };
    const Case cases[] = {
        // A one-pixel hinted line at y = 13 moves to the pixel centre, 14 (so do its ends).
        {"hinted hairline", 4, 4, uint16_t(hint | butt), SCurve::SetLine({0, 13}, {40, 13}), {2, 42, 12, 16}},
        // Unhinted, a vertical line 20 tall and 4 wide at x = 9 moves to 10; 12 tall stays.
        {"crisp vertical", 4, 4, butt, SCurve::SetLine({9, 0}, {9, 20}), {8, 12, 0, 20}},
        {"short vertical", 4, 4, butt, SCurve::SetLine({9, 0}, {9, 12}), {7, 11, 0, 12}},
        // Two sub-pixels are raised to one pixel, which then lies crisply on the pixel row.
        {"raised width", 4, 2, butt, SCurve::SetLine({0, 1}, {40, 1}), {0, 40, 0, 4}},
        // Hinted widths round down to whole pixels: 10 becomes 8 (two pixels, on an edge).
        {"hinted width", 4, 10, uint16_t(hint | butt), SCurve::SetLine({0, 13}, {40, 13}), {0, 40, 8, 16}},
        // Seven pixels at a factor of 8 centre on a pixel like every odd count.
        {"seven pixels at 8", 8, 56, uint16_t(hint | butt), SCurve::SetLine({0, 3}, {80, 3}), {4, 84, -24, 32}},
        {"three pixels at 16", 16, 48, uint16_t(hint | butt), SCurve::SetLine({0, 3}, {160, 3}), {8, 168, -16, 32}},
        {"two pixels at 8", 8, 16, uint16_t(hint | butt), SCurve::SetLine({0, 3}, {80, 3}), {0, 80, -8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edges = Pieces(c.f, c.width, c.flags, 0x300, {c.segment});
        ASSERT_FALSE(edges.empty());
        Range r = Extent(edges);
        EXPECT_EQ(r.xmin, c.want.xmin);
        EXPECT_EQ(r.xmax, c.want.xmax);
        EXPECT_EQ(r.ymin, c.want.ymin);
        EXPECT_EQ(r.ymax, c.want.ymax);
    }
    // A segment whose three points coincide adds nothing.
    EXPECT_TRUE(Pieces(4, 8, 0, 0x300, {SCurve::Set({5, 5}, {5, 5}, {5, 5})}).empty());
}

TEST(StrokeBuilder, ArcPiecesAndMiterLimits)
{
    const uint16_t startNone = ShapeLineStyle::kStartCapNone;
    // Left and right sides, a round end cap of four quadratic pieces (a half turn), a flat start.
    auto capped = Pieces(1, 16, startNone, 0x300, {SCurve::SetLine({0, 0}, {40, 0})});
    EXPECT_EQ(capped.size(), 2u + 4u + 1u);
    int curves = 0;
    for (const REdge& e : capped)
        curves += e.isLine ? 0 : 1;
    EXPECT_EQ(curves, 4);
    // A turn of well under a degree joins with a straight line, not an arc.
    const uint16_t flat = ShapeLineStyle::kStartCapNone | ShapeLineStyle::kEndCapNone;
    auto slight = Pieces(1, 16, flat, 0x300,
                         {SCurve::SetLine({0, 0}, {4000, 0}), SCurve::SetLine({4000, 0}, {8000, 20})});
    EXPECT_EQ(slight.size(), 4u + 2u + 2u);
    for (const REdge& e : slight)
        EXPECT_TRUE(e.isLine);

    // A closed square with miter joins: a limit of 3 keeps the corners sharp, 1 cuts them.
    RasterScene sharp(64, 64, 4), cut(64, 64, 4);
    const Path square{{{16, 16}, {48, 16}, {48, 48}, {16, 48}}, true};
    StrokeOurs(sharp, square, 8, ShapeLineStyle::kJoinMiter, 3 * 256);
    StrokeOurs(cut, square, 8, ShapeLineStyle::kJoinMiter, 1 * 256);
    for (auto [x, y] : {std::pair{12, 12}, {51, 12}, {51, 51}, {12, 51}}) {
        EXPECT_EQ(sharp.Pixel(x, y), 0xFF000000u) << x << "," << y;
        EXPECT_EQ(cut.Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
    // Both cover the sides alike.
    EXPECT_EQ(sharp.Pixel(30, 13), 0xFF000000u);
    EXPECT_EQ(cut.Pixel(30, 13), 0xFF000000u);
}

TEST(StrokeBuilder, HairlinesAreTwoShiftedCopies)
{
    // One sub-pixel wide at factor 1: the path and a copy one unit below it, closed by butt ends.
    auto one = Pieces(1, 1, 0, 0x300, {SCurve::SetLine({0, 0}, {10, 0})});
    Range r = Extent(one);
    EXPECT_EQ(r.ymin, 0);
    EXPECT_EQ(r.ymax, 1);
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 10);
    // Three units: the left copy moves a unit, the right one two the other way (up and down
    // along x, then right and left going down).
    auto three = Pieces(1, 3, 0, 0x300, {SCurve::SetLine({0, 0}, {10, 0}), SCurve::SetLine({10, 0}, {10, 30})});
    r = Extent(three);
    EXPECT_EQ(r.ymin, -1);
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.xmax, 11);
    EXPECT_EQ(r.ymax, 30);
    // Painted: the one-pixel line covers exactly its row.
    RasterScene s(16, 4, 1);
    StrokeOurs(s, Path{{{2, 1}, {12, 1}}, false}, 1, 0, 0x300);
    for (int32_t x = 2; x < 12; ++x) {
        EXPECT_EQ(s.Pixel(x, 1), 0xFF000000u) << x;
        EXPECT_EQ(s.Pixel(x, 0), 0xFFFFFFFFu) << x;
        EXPECT_EQ(s.Pixel(x, 2), 0xFFFFFFFFu) << x;
    }
}

} // namespace
