// Shape records read by the shape parser feed the rasterizer directly: the painted pixels
// match cairo drawing the same paths.
#include <gtest/gtest.h>

#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShapeWriter.h"

using namespace kshape;
using shapetest::ShapeWriter;

namespace {

// Twips to the sub-pixels of factor f.
SMATRIX TwipsTo(int32_t f)
{
    SMATRIX m{};
    m.kind = 1;
    m.fa = m.fd = float(f) / 20.0f;
    return m;
}

// One shape in twips: a red square (fill on the right side of its edges, walked clockwise)
// holding a blue triangle (red on its left, blue on its right: the two-sided model), and a
// translucent green blob of four quadratic curves beside it.
std::vector<uint8_t> Scene()
{
    ShapeWriter s;
    s.rgba = true;
    s.Fills({0xFFFF0000, 0xFF0000FF, 0x8000C000}).Lines({}).StyleBits(2, 0);
    s.Change(0, 1, -1, true, 100, 100).Line(800, 0).Line(0, 800).Line(-800, 0).Line(0, -800);
    s.Change(1, 2, -1, true, 300, 300).Line(400, 100).Line(-300, 300).Line(-100, -400);
    // A blob centred on (1300, 500), radius 250: quadratic arcs through the axis points.
    s.Change(0, 3, -1, true, 1550, 500);
    s.Curve(0, 250, -250, 0).Curve(-250, 0, 0, -250).Curve(0, -250, 250, 0).Curve(250, 0, 0, 250);
    s.End();
    return s.w.bytes;
}

void ReferenceScene(CairoScene& ref)
{
    auto px = [](double twips) { return twips / 20.0; };
    cairo_t* cr = ref.cr;
    ref.Clear(255, 255, 255);
    ref.Polygon({{px(100), px(100)}, {px(900), px(100)}, {px(900), px(900)}, {px(100), px(900)}}, 255, 0, 0, 255);
    ref.Polygon({{px(300), px(300)}, {px(700), px(400)}, {px(400), px(700)}}, 0, 0, 255, 255);
    // The quadratics as cubics (controls two thirds of the way to the quadratic control).
    struct Quad {
        double x0, y0, cx, cy, x1, y1;
    };
    const Quad q[] = {{1550, 500, 1550, 750, 1300, 750},
                      {1300, 750, 1050, 750, 1050, 500},
                      {1050, 500, 1050, 250, 1300, 250},
                      {1300, 250, 1550, 250, 1550, 500}};
    cairo_new_path(cr);
    cairo_move_to(cr, px(q[0].x0), px(q[0].y0));
    for (const Quad& c : q) {
        cairo_curve_to(cr, px(c.x0 + 2.0 / 3 * (c.cx - c.x0)), px(c.y0 + 2.0 / 3 * (c.cy - c.y0)),
                       px(c.x1 + 2.0 / 3 * (c.cx - c.x1)), px(c.y1 + 2.0 / 3 * (c.cy - c.y1)), px(c.x1), px(c.y1));
    }
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0xC0 / 255.0, 0, 0x80 / 255.0);
    cairo_fill(cr);
}

TEST(ShapeRaster, ParsedShapeMatchesCairo)
{
    const int32_t W = 96, H = 56;
    std::vector<uint8_t> bytes = Scene();
    CairoScene ref(W, H);
    ReferenceScene(ref);
    const int32_t refError = 255 / 15;
    for (int32_t f : {1, 4, 16}) {
        SCOPED_TRACE(testing::Message() << "f=" << f);
        RasterScene scene(W, H, f);
        ASSERT_TRUE(scene.valid);
        scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        ShapeParser p;
        EdgePool pool;
        REdge* edges = nullptr;
        p.Init(nullptr, bytes.data(), 0, int32_t(bytes.size()), TwipsTo(f));
        p.rgba = 1;
        p.rasterContext = &scene.rc;
        p.version = 13;
        p.edgePool = &pool;
        p.edgeList = &edges;
        p.BuildEdges(true, false);
        ASSERT_FALSE(p.Error());
        for (RFillStyle* fill = p.ownFills; fill; fill = fill->next)
            EXPECT_TRUE(fill->IsPrepared());
        ASSERT_TRUE(scene.rc.AddShape(edges, p.ownFills, nullptr, nullptr));
        scene.rc.PaintBits();
        EXPECT_EQ(scene.Pixel(8, 40), 0xFFFF0000u);  // the square
        EXPECT_EQ(scene.Pixel(23, 23), 0xFF0000FFu); // the hole it leaves for the triangle
        EXPECT_LE(ChannelDiff(scene.Pixel(65, 25), ref.Pixel(65, 25)), 2);
        ReferenceDiff d = CompareWithReference(ref, scene);
        EXPECT_LE(d.interior, 2);
        EXPECT_LE(d.edge, 2 * 255 / std::max(f, 2) + refError + 4);
        pool.FreeList(edges);
    }
}

// A shape's line style is stroked into the same edge list: a closed rectangle outline three
// pixels wide with round joins, on pixel centres (where crisp lines stay).
TEST(ShapeRaster, LineStylesAreStroked)
{
    const int32_t W = 64, H = 48;
    ShapeWriter s;
    s.rgba = true;
    s.Fills({}).Lines({{60, 0xFF000000}}).StyleBits(0, 1);
    s.Change(-1, -1, 1, true, 210, 210).Line(800, 0).Line(0, 500).Line(-800, 0).Line(0, -500).End();
    CairoScene ref(W, H);
    ref.Clear(255, 255, 255);
    cairo_rectangle(ref.cr, 10.5, 10.5, 40, 25);
    cairo_set_line_width(ref.cr, 3);
    cairo_set_line_join(ref.cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(ref.cr, 0, 0, 0);
    cairo_stroke(ref.cr);
    for (int32_t f : {4, 16}) {
        SCOPED_TRACE(testing::Message() << "f=" << f);
        RasterScene scene(W, H, f);
        scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
        ShapeParser p;
        EdgePool pool;
        REdge* edges = nullptr;
        p.Init(nullptr, s.w.bytes.data(), 0, int32_t(s.w.bytes.size()), TwipsTo(f));
        p.rgba = 1;
        p.rasterContext = &scene.rc;
        p.version = 13;
        p.edgePool = &pool;
        p.edgeList = &edges;
        p.BuildEdges(true, false);
        ASSERT_FALSE(p.Error());
        ASSERT_NE(edges, nullptr);
        ASSERT_TRUE(scene.rc.AddShape(edges, p.ownFills, nullptr, nullptr));
        scene.rc.PaintBits();
        EXPECT_EQ(scene.Pixel(30, 10), 0xFF000000u);
        EXPECT_EQ(scene.Pixel(30, 20), 0xFFFFFFFFu);
        ReferenceDiff d = CompareWithReference(ref, scene);
        EXPECT_LE(d.interior, 2);
        EXPECT_LE(d.edge, 2 * 255 / f + 255 / 15 + 8);
        pool.FreeList(edges);
    }
}

} // namespace
