// Run-time drawing commands: the list's buffer, pen and bounds, and the render data built from
// it compared with cairo drawing the same calls.
#include <gtest/gtest.h>

#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/render/tests/RasterScene.h"

using namespace kshape;

namespace {

// The list's render data for `scene` through `m` (and a grid), painted over white; the data
// stays in `data` for inspection.
void PaintList(RasterScene& scene, const DrawCommandList& list, const SMATRIX& m, const Scale9Mapper* grid,
               EdgePool& pool, RenderData& data)
{
    scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    RenderDataBuilder builder(&pool);
    RenderRequest r;
    r.drawing = &list;
    r.rasterContext = &scene.rc;
    r.matrix = m;
    r.scale9 = grid;
    ASSERT_EQ(builder.Build(data, r), BuildResult::kBuilt);
    ASSERT_TRUE(scene.rc.AddShape(data.edges, data.fills, nullptr, nullptr));
    scene.rc.PaintBits();
}

TEST(DrawCommands, BufferGrowthAndClear)
{
    DrawCommandList list(10);
    int changes = 0;
    list.onChange = [&] { ++changes; };
    list.MoveTo(0, 0);
    EXPECT_EQ(list.CapacityWords(), 280);
    while (list.count < 94) // 94 move-tos of 3 words pass 280
        list.MoveTo(list.count, 0);
    EXPECT_EQ(list.CapacityWords(), 420);
    EXPECT_EQ(changes, 94);
    list.Clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.CapacityWords(), 420); // the buffer is kept
    list.LineTo(20, 0);
    int seen = 0;
    list.ForEach([&](const uint32_t* c) {
        EXPECT_EQ(c[0] & 0xFF, uint32_t(DrawCommandList::kLineTo));
        EXPECT_EQ(c[0] >> 8 & 0xFF, 3u);
        EXPECT_EQ(DrawCommandList::Byte(c, 3), 1);
        ++seen;
    });
    EXPECT_EQ(seen, 1);
}

TEST(DrawCommands, PenAndBoundsByVersion)
{
    struct Case {
        int32_t version;
        SRECT edge, stroke;
    };
    const Case cases[] = {
        {7, SRECT::Make(-40, 140, -40, 40), SRECT::Make(-40, 140, -40, 40)},
        {8, SRECT::Make(0, 100, 0, 0), SRECT::Make(-20, 120, -20, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        DrawCommandList list(c.version);
        list.LineStyle(2, 0, false, 0, 100, 0); // 40 twips
        list.MoveTo(0, 0);
        list.LineTo(100, 0);
        EXPECT_EQ(list.edgeBounds, c.edge);
        EXPECT_EQ(list.strokeBounds, c.stroke);
        EXPECT_FALSE(list.boundsStale);
    }
    // A hidden move leaves the pen: the next line starts from the old position.
    DrawCommandList list(10);
    list.MoveTo(100, 100);
    list.MoveTo(500, 500, true);
    list.LineTo(200, 100);
    EXPECT_EQ(list.edgeBounds, SRECT::Make(100, 200, 100, 100));
    // A curve's bounds take in its extreme, not its control point.
    list.CurveTo(300, 300, 400, 100);
    EXPECT_EQ(list.edgeBounds, SRECT::Make(100, 400, 100, 200));
    // A miter join makes the bounds untrustworthy until the list is cleared.
    list.LineStyle(1, 0, false, 0x20, 100, 0x80);
    EXPECT_TRUE(list.boundsStale);
    EXPECT_EQ(list.maxMiterLimit, 256);
    list.LineTo(0, 0);
    EXPECT_TRUE(list.boundsStale);
    list.Clear();
    EXPECT_FALSE(list.boundsStale);
    EXPECT_TRUE(list.edgeBounds.IsEmpty());
}

TEST(DrawCommands, CopyReplaysCommands)
{
    DrawCommandList list(10);
    const int32_t ratios[2] = {0, 255};
    const double alphas[2] = {100, 50};
    const uint32_t colours[2] = {0xFF0000, 0x0000FF};
    list.LineStyle(3, 0x00FF00, false, 0x1, 40, 0);
    EXPECT_FALSE(list.GradientFill(true, 2, (const int32_t[]){0, 256}, alphas, colours, SMATRIX{}, false, 0, false));
    ASSERT_TRUE(list.GradientFill(true, 2, ratios, alphas, colours, SMATRIX{}, false, 0x800, false));
    list.MoveTo(10, 10);
    list.CubicCurveTo(100, -50, 200, 250, 300, 100);
    list.EndFill();
    auto copy = list.Copy(10);
    std::vector<std::vector<uint32_t>> a, b;
    auto collect = [](const DrawCommandList& l, std::vector<std::vector<uint32_t>>& out) {
        l.ForEach([&](const uint32_t* c) {
            std::vector<uint32_t> words(c, c + (c[0] >> 8 & 0xFF));
            if ((c[0] & 0xFF) == DrawCommandList::kGradientFill) {
                const DrawCommandList::Gradient* g = l.GradientOf(c);
                words[2] = 0; // the owned record's slot differs; its content must not
                words.push_back(g->record.count);
                words.insert(words.end(), g->record.colours, g->record.colours + g->record.count);
            }
            out.push_back(words);
        });
    };
    collect(list, a);
    collect(*copy, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy->strokeBounds, list.strokeBounds);
    EXPECT_EQ(copy->edgeBounds, list.edgeBounds);
    EXPECT_EQ(copy->lineWidth, 60);
}

TEST(DrawCommands, CubicBoundsTakeInExtremes)
{
    struct Case {
        float p[4][2];
        float want[4];
    };
    const Case cases[] = {
        // Symmetric arch, its derivative linear along y: the top at t = 1/2 is 0.75 of the
        // control height, and counts although the quadratic coefficient is 0.
        {{{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {0, 100, 0, 75}},
        // Evenly spaced controls on a line: a constant derivative, only the end points.
        {{{0, 0}, {100, 0}, {200, 0}, {300, 0}}, {0, 300, 0, 0}},
        // A loop beyond both ends along x.
        {{{0, 0}, {400, 100}, {-300, 100}, {100, 0}}, {-28.33495f, 128.33495f, 0, 75}},
    };
    for (const Case& c : cases) {
        float out[4];
        CubicBounds(c.p, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.want[i], 0.01f) << i;
    }
}

// A filled, outlined rectangle and a filled cubic blob drawn at run time paint like cairo.
TEST(DrawCommands, RenderedLikeCairo)
{
    const int32_t W = 96, H = 64;
    DrawCommandList list(10);
    list.LineStyle(2, 0x000000, false, 0, 100, 0);
    list.SolidFill(0xFF0000, false, 100);
    list.MoveTo(200, 200);
    list.LineTo(800, 200);
    list.LineTo(800, 1000);
    list.LineTo(200, 1000);
    list.LineTo(200, 200);
    list.EndFill();
    list.LineStyle(0, 0, true, 0, 100, 0);
    list.SolidFill(0x0000FF, false, 50);
    list.MoveTo(1100, 600);
    list.CubicCurveTo(1100, 100, 1800, 100, 1800, 600);
    list.CubicCurveTo(1800, 1200, 1100, 1000, 1100, 600);
    list.EndFill();

    CairoScene ref(W, H);
    ref.Clear(255, 255, 255);
    cairo_t* cr = ref.cr;
    cairo_rectangle(cr, 10, 10, 30, 40);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_move_to(cr, 55, 30);
    cairo_curve_to(cr, 55, 5, 90, 5, 90, 30);
    cairo_curve_to(cr, 90, 60, 55, 50, 55, 30);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 127 / 255.0);
    cairo_fill(cr);

    for (int32_t f : {4, 16}) {
        SCOPED_TRACE(f);
        RasterScene scene(W, H, f);
        SMATRIX m{};
        m.kind = 1;
        m.fa = m.fd = float(f) / 20.0f;
        EdgePool pool;
        RenderData data;
        PaintList(scene, list, m, nullptr, pool, data);
        EXPECT_EQ(scene.Pixel(25, 30), 0xFFFF0000u);
        ReferenceDiff d = CompareWithReference(ref, scene);
        EXPECT_LE(d.interior, 2);
        // Cubics are drawn as quadratic pieces within a fraction of a pixel of the curve.
        EXPECT_LE(d.edge, 2 * 255 / f + 255 / 15 + 24);
    }
}

} // namespace

namespace {

// Exact bounds of what a list draws: stroke outlines and cubic extremes, in the matrix's space.
TEST(DrawCommands, ExactBounds)
{
    const SMATRIX identity{0x10000, 0, 0, 0x10000, 0, 0, 0};
    DrawCommandList stroked(10);
    stroked.LineStyle(2, 0, false, 0, 100, 0); // 40 twips, round caps
    stroked.MoveTo(0, 0);
    stroked.LineTo(1000, 0);
    SRECT b = DrawingBounds(stroked, identity, 1);
    EXPECT_EQ(b, SRECT::Make(-20, 1020, -20, 20));

    DrawCommandList arch(10);
    arch.SolidFill(0xFF0000, false, 100);
    arch.MoveTo(0, 0);
    arch.CubicCurveTo(0, 1000, 1000, 1000, 1000, 0);
    arch.EndFill();
    b = DrawingBounds(arch, identity, 1);
    EXPECT_EQ(b.xmin, 0);
    EXPECT_EQ(b.xmax, 1000);
    EXPECT_EQ(b.ymin, 0);
    EXPECT_NEAR(b.ymax, 750, 3); // quadratic pieces within the tolerance of the cubic's top
    // Through a matrix: the same arch at half size, moved.
    b = DrawingBounds(arch, SMATRIX{0x8000, 0, 0, 0x8000, 100, 0, 0}, 1);
    EXPECT_EQ(b.xmin, 100);
    EXPECT_EQ(b.xmax, 600);
    EXPECT_NEAR(b.ymax, 375, 3);
    // Nothing drawn: empty.
    EXPECT_TRUE(DrawingBounds(DrawCommandList(10), identity, 1).IsEmpty());
}

} // namespace

namespace {

// Drawn content under a scale-9 grid: the corner square keeps its size while the outer
// rectangle stretches to the node's size.
TEST(DrawCommands, Scale9Grid)
{
    DrawCommandList list(10);
    list.SolidFill(0xFF0000, false, 100);
    list.MoveTo(0, 0);
    for (SPOINT p : {SPOINT{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}})
        list.LineTo(p.x, p.y);
    list.SolidFill(0x0000FF, false, 100);
    list.MoveTo(50, 50);
    for (SPOINT p : {SPOINT{150, 50}, {150, 150}, {50, 150}, {50, 50}})
        list.LineTo(p.x, p.y);
    list.EndFill();

    SMATRIX node{0x20000, 0, 0, 0x20000, 0, 0, 0};
    SMATRIX toPixels{};
    toPixels.kind = 1;
    toPixels.fa = toPixels.fd = 1.0f / 20;
    Scale9Mapper grid;
    grid.Reset(toPixels, true);
    ASSERT_TRUE(grid.ComputeCells(SRECT::Make(200, 800, 200, 800), node, SRECT::Make(0, 1000, 0, 1000)));

    RasterScene scene(110, 110, 1);
    EdgePool pool;
    RenderData data;
    PaintList(scene, list, ConcatMatrices(node, toPixels), &grid, pool, data);
    std::vector<std::pair<int32_t, int32_t>> sides; // x of vertical edges, fill number
    for (REdge* e = data.edges; e; e = e->next)
        if (e->x0 == e->x1 && e->isLine)
            sides.push_back({e->x0, e->fillA->sequence & 0xFFFF}); // the style number
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    const std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}, {2, 1}, {8, 1}, {100, 0}};
    EXPECT_EQ(sides, want);
    EXPECT_EQ(scene.Pixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(scene.Pixel(50, 50), 0xFFFF0000u);
    EXPECT_EQ(scene.Pixel(99, 99), 0xFFFF0000u);
    EXPECT_EQ(scene.Pixel(101, 50), 0xFFFFFFFFu);
}

} // namespace
