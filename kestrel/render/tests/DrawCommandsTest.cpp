// Run-time drawing commands: the list's buffer, pen and bounds, and the render data built from
// it compared with cairo drawing the same calls.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShaderPrograms.h"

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

// The list painted into `scene` at one pixel per 20 twips.
struct Painted {
    Painted(RasterScene& scene, const DrawCommandList& list)
    {
        SMATRIX m{};
        m.kind = 1;
        m.fa = m.fd = float(scene.rc.subpixelFactor) / 20.0f;
        PaintList(scene, list, m, nullptr, pool, data);
    }
    EdgePool pool;
    RenderData data;
};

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
    ref.OutlinedRect(10, 10, 30, 40, 255, 0, 0, 2);
    cairo_move_to(cr, 55, 30);
    cairo_curve_to(cr, 55, 5, 90, 5, 90, 30);
    cairo_curve_to(cr, 90, 60, 55, 50, 55, 30);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 127 / 255.0);
    cairo_fill(cr);

    for (int32_t f : {4, 16}) {
        SCOPED_TRACE(f);
        RasterScene scene(W, H, f);
        Painted painted(scene, list);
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

// Bounds measured again under the same matrix follow every change of the list.
TEST(DrawCommands, BoundsMeasuredAgainFollowTheDrawing)
{
    const SMATRIX identity{0x10000, 0, 0, 0x10000, 0, 0, 0};
    const SMATRIX half{0x8000, 0, 0, 0x8000, 0, 0, 0};
    DrawCommandList list(10);
    auto square = [&list](int32_t x) {
        list.MoveTo(x, 0);
        list.LineTo(x + 100, 0);
        list.LineTo(x + 100, 100);
        list.LineTo(x, 100);
        list.LineTo(x, 0);
    };
    list.SolidFill(0xFF0000, false, 100);
    square(0);
    EXPECT_EQ(DrawingBounds(list, identity, 1), SRECT::Make(0, 100, 0, 100));
    EXPECT_EQ(DrawingBounds(list, identity, 1), SRECT::Make(0, 100, 0, 100));
    EXPECT_EQ(DrawingBounds(list, half, 1), SRECT::Make(0, 50, 0, 50));
    square(200);
    EXPECT_EQ(DrawingBounds(list, half, 1), SRECT::Make(0, 150, 0, 50));
    EXPECT_EQ(DrawingBounds(list, identity, 1), SRECT::Make(0, 300, 0, 100));
    list.Clear();
    EXPECT_TRUE(DrawingBounds(list, identity, 1).IsEmpty());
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

namespace {

// Codes and the flag fields of every command in the list.
std::vector<std::pair<int, int>> CodesOf(const DrawCommandList& list)
{
    std::vector<std::pair<int, int>> out;
    list.ForEach([&](const uint32_t* c) {
        int code = int(c[0] & 0xFF);
        int flag = code == DrawCommandList::kMoveTo ? DrawCommandList::Byte(c, 2)
                   : code == DrawCommandList::kPath ? DrawCommandList::Int(c, 24)
                                                    : 0;
        out.push_back({code, flag});
    });
    return out;
}

// A heap bitmap of w x h texels whose red channel tells the column and green the row, shared
// through its handle as a bitmap-data object would.
PixelBufferHandle* GridBitmap(int32_t w, int32_t h)
{
    auto* bm = new PixelBuffer;
    bm->Init(kPixel32, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p = 0xFF000000u | uint32_t(10 + 60 * x) << 16 | uint32_t(10 + 60 * y) << 8;
            std::memcpy(bm->GetBits() + y * bm->RowBytes() + x * 4, &p, 4);
        }
    return PixelBufferHandle::Share(bm);
}
int32_t ColOf(uint32_t p) { return int32_t(((p >> 16) & 0xFF) - 10) / 60; }
int32_t RowOf(uint32_t p) { return int32_t(((p >> 8) & 0xFF) - 10) / 60; }


using C = DrawCommandList;

// Whole paths and meshes in the list: separating moves, continuation, bounds and copies.
TEST(DrawCommands, PathAndTriangleCommands)
{
    DrawCommandList list(10);
    const int32_t square[] = {kPathMoveTo, kPathLineTo, kPathLineTo, kPathLineTo};
    const double pts[] = {0, 0, 10, 0, 10, 5, 0, 5};
    list.DrawPath(square, 0, pts, 8, C::kEvenOdd); // no commands: nothing
    list.DrawPath(square, 4, pts, 1, C::kEvenOdd); // one coordinate: nothing
    EXPECT_EQ(list.count, 0);
    list.DrawPath(square, 4, pts, 8, C::kEvenOdd);
    list.DrawPath(square, 4, pts, 8, C::kEvenOdd);
    list.DrawPath(square, 4, pts, 8, C::kNonZero);
    const std::vector<std::pair<int, int>> paths = {
        {C::kMoveTo, 1}, {C::kPath, 0}, {C::kPath, 1}, {C::kMoveTo, 1}, {C::kPath, 0}};
    EXPECT_EQ(CodesOf(list), paths);
    EXPECT_EQ(list.edgeBounds, SRECT::Make(0, 200, 0, 100));
    // The extra move that closes each path leaves the pen at the origin.
    EXPECT_EQ(list.penX, 0);
    EXPECT_EQ(list.penY, 0);

    const double verts[] = {0, 0, 20, 0, 0, 30, -5, 40};
    const int32_t idx[] = {0, 1, 2, 1, 3, 2};
    list.DrawTriangles(verts, 8, idx, 6, nullptr, 0, C::kCullNone);
    EXPECT_EQ(CodesOf(list).back(), (std::pair<int, int>{C::kTriangles, 0}));
    EXPECT_EQ(list.edgeBounds, SRECT::Make(-100, 400, 0, 800));
    EXPECT_EQ(list.Paths()->commands.count, 3 * 5 + 6);

    // A copy replays the commands over its own copy of the arrays.
    auto copy = list.Copy(10);
    EXPECT_EQ(CodesOf(*copy), CodesOf(list));
    EXPECT_EQ(copy->edgeBounds, list.edgeBounds);
    ASSERT_NE(copy->Paths(), nullptr);
    EXPECT_NE(copy->Paths(), list.Paths());
    list.Clear();
    EXPECT_EQ(list.Paths()->values.count, 0);
    EXPECT_EQ(copy->Paths()->values.count, 3 * 10 + 8);
}

// A bitmap fill holds one reference to its bitmap until the list is cleared or destroyed.
TEST(DrawCommands, BitmapFillReferences)
{
    PixelBufferHandle* h = GridBitmap(2, 2);
    SMATRIX m{0x140000, 0, 0, 0x140000, 0, 0, 0};
    {
        DrawCommandList list(10);
        list.BitmapFill(h, m, true, false, false);
        EXPECT_EQ(h->refCount, 2);
        auto copy = list.Copy(10);
        EXPECT_EQ(h->refCount, 3);
        list.Clear();
        EXPECT_EQ(h->refCount, 2);
    }
    EXPECT_EQ(h->refCount, 1);
    // A bitmap that is gone appends nothing.
    PixelBufferHandle* gone = GridBitmap(2, 2);
    PixelBuffer* target = gone->target;
    gone->refCount++;
    delete target; // detaches the handle
    DrawCommandList list(10);
    list.BitmapFill(gone, m, true, false, false);
    EXPECT_EQ(list.count, 0);
    gone->Release(true);
    h->Release(false);
}

// Paths paint by their own winding rule; triangles paint one closed path each, culled by the
// turn of their device corners.
TEST(DrawCommands, PathsAndTrianglesRendered)
{
    // Two overlapping squares drawn the same way round: the overlap is filled only under
    // the non-zero rule.
    const int32_t cmds[] = {kPathMoveTo, kPathLineTo, kPathLineTo, kPathLineTo, kPathLineTo,
                            kPathMoveTo, kPathLineTo, kPathLineTo, kPathLineTo, kPathLineTo};
    const double pts[] = {2, 2, 12, 2, 12, 12, 2, 12, 2, 2, 6, 6, 16, 6, 16, 16, 6, 16, 6, 6};
    struct WindingCase {
        int32_t winding;
        uint32_t overlap;
    };
    for (const WindingCase& w : {WindingCase{C::kEvenOdd, 0xFFFFFFFFu}, WindingCase{C::kNonZero, 0xFFFF0000u}}) {
        SCOPED_TRACE(w.winding);
        DrawCommandList list(10);
        list.SolidFill(0xFF0000, false, 100);
        list.DrawPath(cmds, 10, pts, 20, w.winding);
        list.EndFill();
        RasterScene scene(20, 20, 4);
        Painted painted(scene, list);
        EXPECT_EQ(scene.Pixel(4, 4), 0xFFFF0000u);
        EXPECT_EQ(scene.Pixel(14, 14), 0xFFFF0000u);
        EXPECT_EQ(scene.Pixel(9, 9), w.overlap);
        EXPECT_EQ(scene.Pixel(18, 3), 0xFFFFFFFFu);
    }

    // Triangle (0,0) (10,0) (0,10) turns clockwise on screen; (10,10) (0,10) (10,0) too; the
    // mesh given with the second reversed has one of each.
    const double verts[] = {0, 0, 10, 0, 0, 10, 10, 10};
    const int32_t idx[] = {0, 1, 2, 3, 1, 2};
    struct CullCase {
        int32_t culling;
        bool upperLeft, lowerRight;
    };
    for (const CullCase& k : {CullCase{C::kCullNone, true, true}, CullCase{C::kCullPositive, false, true},
                              CullCase{C::kCullNegative, true, false}}) {
        SCOPED_TRACE(k.culling);
        DrawCommandList list(10);
        list.SolidFill(0x0000FF, false, 100);
        list.DrawTriangles(verts, 8, idx, 6, nullptr, 0, k.culling);
        list.EndFill();
        RasterScene scene(12, 12, 4);
        Painted painted(scene, list);
        EXPECT_EQ(scene.Pixel(2, 2) == 0xFF0000FFu, k.upperLeft);
        EXPECT_EQ(scene.Pixel(8, 8) == 0xFF0000FFu, k.lowerRight);
    }

    // Indices past the vertices draw nothing and harm nothing.
    DrawCommandList bad(10);
    bad.SolidFill(0x0000FF, false, 100);
    const int32_t wild[] = {0, 1, 99, -1, 0, 1};
    bad.DrawTriangles(verts, 8, wild, 6, nullptr, 0, C::kCullNone);
    RasterScene scene(12, 12, 4);
    SMATRIX m{};
    m.kind = 1;
    m.fa = m.fd = 4.0f / 20.0f;
    EdgePool pool;
    RenderData data;
    RenderDataBuilder builder(&pool);
    RenderRequest r;
    r.drawing = &bad;
    r.rasterContext = &scene.rc;
    r.matrix = m;
    EXPECT_EQ(builder.Build(data, r), BuildResult::kBuilt);
    EXPECT_EQ(data.edges, nullptr);
}

// How a stored path or mesh walk ends or skips: a command short of coordinates moves to the
// origin, cubics wait for version 13, an index past the vertices ends the mesh, and culling
// drops a triangle without area whichever winding it culls.
TEST(DrawCommands, StoredPathsAndMeshesEndAndSkipByTheirRules)
{
    // A cubic given one point of its three: the walk moves to the origin and stops, so the
    // lines drawn next start there (the top edge runs from (0, 0), not from (2, 2)).
    {
        DrawCommandList list(13);
        list.SolidFill(0xFF0000, false, 100);
        const int32_t cmds[] = {kPathMoveTo, kPathCubicCurveTo};
        const double pts[] = {2, 2, 10, 10};
        list.DrawPath(cmds, 2, pts, 4, C::kEvenOdd);
        list.LineTo(18 * 20, 2 * 20);
        list.LineTo(18 * 20, 18 * 20);
        list.EndFill();
        RasterScene scene(20, 20, 4);
        Painted painted(scene, list);
        EXPECT_EQ(0xFFFF0000u, scene.Pixel(5, 1));
        EXPECT_EQ(0xFFFF0000u, scene.Pixel(16, 6));
    }
    // Before version 13 a cubic is skipped and the next line goes on from the old pen.
    for (int32_t version : {12, 13}) {
        SCOPED_TRACE(version);
        DrawCommandList list(version);
        list.SolidFill(0xFF0000, false, 100);
        const int32_t cmds[] = {kPathMoveTo, kPathLineTo, kPathCubicCurveTo, kPathLineTo};
        const double pts[] = {2, 2, 18, 2, 18, 18, 10, 18, 2, 18, 2, 10};
        list.DrawPath(cmds, 4, pts, 12, C::kEvenOdd);
        list.EndFill();
        RasterScene scene(20, 20, 4);
        Painted painted(scene, list);
        EXPECT_EQ(scene.Pixel(4, 16) == 0xFFFF0000u, version >= 13);
        EXPECT_EQ(0xFFFF0000u, scene.Pixel(4, 3));
    }
    // The second triangle names a vertex that does not exist: the third is never drawn.
    {
        const double verts[] = {0, 0, 10, 0, 0, 10, 10, 10};
        const int32_t idx[] = {0, 1, 2, 0, 9, 2, 3, 1, 2};
        DrawCommandList list(10);
        list.SolidFill(0x0000FF, false, 100);
        list.DrawTriangles(verts, 8, idx, 9, nullptr, 0, C::kCullNone);
        list.EndFill();
        RasterScene scene(12, 12, 4);
        Painted painted(scene, list);
        EXPECT_EQ(0xFF0000FFu, scene.Pixel(2, 2));
        EXPECT_EQ(0xFFFFFFFFu, scene.Pixel(8, 8));
    }
    // Three corners on one line: only the stroke would show, and culling drops it.
    for (int32_t culling : {C::kCullNone, C::kCullPositive, C::kCullNegative}) {
        SCOPED_TRACE(culling);
        const double verts[] = {2, 6, 10, 6, 18, 6};
        DrawCommandList list(10);
        list.LineStyle(2, 0x000000, false, 0, 100, 0);
        list.DrawTriangles(verts, 6, nullptr, 0, nullptr, 0, culling);
        RasterScene scene(20, 12, 4);
        Painted painted(scene, list);
        EXPECT_EQ(scene.Pixel(10, 6) != 0xFFFFFFFFu, culling == C::kCullNone);
    }
}

// A bitmap fill samples through its matrix; textured triangles map the bitmap onto their
// corners.
TEST(DrawCommands, BitmapFillsAndTexturedTriangles)
{
    PixelBufferHandle* h = GridBitmap(4, 4);
    {
        // Two pixels per texel, placed at (4, 4).
        SMATRIX fm{2 * 20 * 0x10000, 0, 0, 2 * 20 * 0x10000, 80, 80, 0};
        DrawCommandList list(10);
        list.BitmapFill(h, fm, false, false, false);
        list.MoveTo(80, 80);
        for (SPOINT p : {SPOINT{240, 80}, {240, 240}, {80, 240}, {80, 80}})
            list.LineTo(p.x, p.y);
        list.EndFill();
        for (int32_t f : {1, 4}) {
            SCOPED_TRACE(f);
            RasterScene scene(16, 16, f);
            Painted painted(scene, list);
            for (int32_t y = 4; y < 12; ++y)
                for (int32_t x = 4; x < 12; ++x) {
                    uint32_t px = scene.Pixel(x, y);
                    EXPECT_EQ(ColOf(px), (x - 4) / 2) << x << "," << y;
                    EXPECT_EQ(RowOf(px), (y - 4) / 2) << x << "," << y;
                }
            EXPECT_EQ(scene.Pixel(2, 2), 0xFFFFFFFFu);
        }
    }
    {
        // The whole bitmap over an 8-pixel square as two textured triangles.
        const double verts[] = {0, 0, 8, 0, 0, 8, 8, 8};
        const int32_t idx[] = {0, 1, 2, 1, 3, 2};
        const double uv[] = {0, 0, 1, 0, 0, 1, 1, 1};
        DrawCommandList list(10);
        list.BitmapFill(h, SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0}, false, false, false);
        list.DrawTriangles(verts, 8, idx, 6, uv, 8, C::kCullNone);
        list.EndFill();
        RasterScene scene(10, 10, 4);
        Painted painted(scene, list);
        EXPECT_EQ(ColOf(scene.Pixel(0, 0)), 0);
        EXPECT_EQ(RowOf(scene.Pixel(0, 0)), 0);
        EXPECT_EQ(ColOf(scene.Pixel(7, 7)), 3);
        EXPECT_EQ(RowOf(scene.Pixel(7, 7)), 3);
        EXPECT_EQ(ColOf(scene.Pixel(7, 0)), 3);
        EXPECT_EQ(RowOf(scene.Pixel(0, 7)), 3);
        EXPECT_EQ(scene.Pixel(9, 9), 0xFFFFFFFFu);
    }
    {
        // A textured triangle without area has no mapping and fills nothing, but its
        // sides are still stroked.
        const double verts[] = {2, 6, 10, 6, 18, 6};
        const double uvt[] = {0, 0, 1, 1, 0, 1, 0, 1, 1};
        DrawCommandList list(10);
        list.LineStyle(2, 0x000000, false, 0, 100, 0);
        list.BitmapFill(h, SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0}, false, false, false);
        list.DrawTriangles(verts, 6, nullptr, 0, uvt, 9, C::kCullNone);
        list.EndFill();
        RasterScene scene(20, 12, 4);
        Painted painted(scene, list);
        EXPECT_NE(scene.Pixel(10, 6), 0xFFFFFFFFu);
        EXPECT_EQ(scene.Pixel(10, 2), 0xFFFFFFFFu);
    }
    h->Release(false);
}

// CoordinateColours as a shared shader source.
std::shared_ptr<const DrawCommandList::ShaderSource> CoordinateShader()
{
    auto src = std::make_shared<DrawCommandList::ShaderSource>();
    src->program = CoordinateColours();
    return src;
}

void Square(DrawCommandList& list, int32_t from, int32_t to)
{
    list.MoveTo(from, from);
    for (SPOINT p : {SPOINT{to, from}, {to, to}, {from, to}, {from, from}})
        list.LineTo(p.x, p.y);
}

TEST(DrawCommands, ShaderFillsPaintInShaderSpace)
{
    // Shader space in pixels, its origin at (4, 4): the colours count pixels from there.
    SMATRIX sm{20 * 0x10000, 0, 0, 20 * 0x10000, 80, 80, 0};
    DrawCommandList list(10);
    list.ShaderFill(CoordinateShader(), sm, false);
    Square(list, 80, 240);
    list.EndFill();
    for (int32_t f : {1, 4}) {
        SCOPED_TRACE(f);
        RasterScene scene(16, 16, f);
        Painted painted(scene, list);
        ASSERT_NE(painted.data.fills, nullptr);
        EXPECT_EQ(painted.data.fills->type, kFillShader);
        for (int32_t y = 4; y < 12; ++y)
            for (int32_t x = 4; x < 12; ++x)
                EXPECT_EQ(scene.Pixel(x, y), 0xFF000000u | uint32_t(x - 4) << 16 | uint32_t(y - 4) << 8)
                    << x << "," << y;
        EXPECT_EQ(scene.Pixel(2, 2), 0xFFFFFFFFu);
        EXPECT_EQ(scene.Pixel(13, 13), 0xFFFFFFFFu);
    }
}

TEST(DrawCommands, ShaderFillReferencesAndJobs)
{
    auto shader = CoordinateShader();
    SMATRIX sm{20 * 0x10000, 0, 0, 20 * 0x10000, 0, 0, 0};
    DrawCommandList list(10);
    list.ShaderFill(nullptr, sm, false); // no shader: nothing appended
    EXPECT_EQ(list.count, 0);
    list.ShaderFill(shader, sm, true);
    ASSERT_EQ(list.count, 1);
    const uint32_t* command = nullptr;
    list.ForEach([&](const uint32_t* c) { command = c; });
    EXPECT_EQ(command[0] & 0xFF, uint32_t(DrawCommandList::kShaderFill));
    EXPECT_EQ(DrawCommandList::Byte(command, 5), 1); // the line-fill flag
    EXPECT_EQ(shader.use_count(), 2);
    ShaderInterpreter* job = list.ShaderJobOf(command);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(list.ShaderJobOf(command), job); // made once, then kept
    EXPECT_NE(ShaderInterpreter::GetInstance(job, 15), nullptr); // band instances for painting in bands

    // A copy shares the shader but makes its own job.
    std::unique_ptr<DrawCommandList> copy = list.Copy(10);
    EXPECT_EQ(shader.use_count(), 3);
    const uint32_t* copied = nullptr;
    copy->ForEach([&](const uint32_t* c) { copied = c; });
    ASSERT_NE(copy->ShaderOf(copied), nullptr);
    EXPECT_EQ(copy->ShaderOf(copied)->shader, shader);
    EXPECT_EQ(copy->ShaderOf(copied)->job, nullptr);
    EXPECT_EQ(DrawCommandList::Byte(copied, 5), 1);

    list.Clear();
    EXPECT_EQ(shader.use_count(), 2);
    copy.reset();
    EXPECT_EQ(shader.use_count(), 1);
}

TEST(DrawCommands, RefusedShaderPaintsNothing)
{
    // A program without its header is refused by the interpreter.
    auto src = std::make_shared<DrawCommandList::ShaderSource>();
    src->program = CoordinateColours();
    src->program.erase(src->program.begin());
    DrawCommandList list(10);
    list.ShaderFill(src, SMATRIX{20 * 0x10000, 0, 0, 20 * 0x10000, 0, 0, 0}, false);
    Square(list, 0, 160);
    list.EndFill();
    const uint32_t* command = nullptr;
    list.ForEach([&](const uint32_t* c) {
        if (!command)
            command = c;
    });
    EXPECT_EQ(list.ShaderJobOf(command), nullptr);
    RasterScene scene(10, 10, 4);
    Painted painted(scene, list);
    EXPECT_EQ(scene.Pixel(4, 4), 0xFFFFFFFFu);
}

TEST(DrawCommands, ShaderLineFillPaintsTheStroke)
{
    // A 4-pixel line along y = 5 painted by the shader: red counts pixels from the left edge.
    DrawCommandList list(10);
    list.LineStyle(4, 0x000000, false, 0, 100, 0);
    list.ShaderFill(CoordinateShader(), SMATRIX{20 * 0x10000, 0, 0, 20 * 0x10000, 0, 0, 0}, true);
    list.MoveTo(40, 100);
    list.LineTo(300, 100);
    RasterScene scene(20, 10, 4);
    Painted painted(scene, list);
    for (int32_t x = 4; x < 14; ++x)
        EXPECT_EQ(scene.Pixel(x, 4), 0xFF000000u | uint32_t(x) << 16 | 4u << 8) << x;
    EXPECT_EQ(scene.Pixel(8, 0), 0xFFFFFFFFu);
}

} // namespace

namespace {

// Gradient matrices that lose an axis: a quarter-turned linear gradient still inverts and is
// drawn as given; only a matrix that cannot be inverted takes the stand-in height.
TEST(DrawCommands, GradientMatricesWithAZeroTerm)
{
    const float s = 1280.0f / 32768.0f; // the gradient square over 64 pixels
    struct Case {
        const char* name;
        bool linear;
        float a, b, c, d;
        bool alongY; // the colour runs from top to bottom (else from left to right)
    };
    const Case cases[] = {
        {"linear turned a quarter", true, 0, s, -s, 0, true},
        {"linear without height", true, s, 0, 0, 0, false},
    };
    const int32_t ratios[2] = {0, 255};
    const double alphas[2] = {100, 100};
    const uint32_t colours[2] = {0xFF0000, 0x0000FF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMATRIX g{};
        g.kind = 1;
        g.fa = c.a, g.fb = c.b, g.fc = c.c, g.fd = c.d;
        g.tx = g.ty = c.linear ? 640 : 0;
        DrawCommandList list(10);
        ASSERT_TRUE(list.GradientFill(c.linear, 2, ratios, alphas, colours, g, false, 0, false));
        list.FillRectFromOrigin(1280, 1280);
        RasterScene scene(64, 64, 4);
        Painted painted(scene, list);
        auto red = [](uint32_t p) { return int32_t(p >> 16 & 0xFF); };
        auto blue = [](uint32_t p) { return int32_t(p & 0xFF); };
        // Along the gradient: red at its start, blue at its end.
        const uint32_t start = scene.Pixel(4, 4);
        const uint32_t end = c.alongY ? scene.Pixel(4, 59) : scene.Pixel(59, 4);
        EXPECT_GT(red(start), 200) << std::hex << start;
        EXPECT_GT(blue(end), 200) << std::hex << end;
        // Across it the colour stays.
        const uint32_t across = c.alongY ? scene.Pixel(59, 4) : scene.Pixel(4, 59);
        EXPECT_NEAR(red(across), red(start), 4) << std::hex << across;
        EXPECT_NEAR(blue(across), blue(start), 4) << std::hex << across;
    }
}

} // namespace
