// Shape records read by the shape parser feed the rasterizer directly: the painted pixels
// match cairo drawing the same paths.
#include <gtest/gtest.h>

#include <cstring>

#include <cairo-pdf.h>

#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/render/tests/PlayMovie.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShaderPrograms.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"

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

// Parses `bytes` (one DefineShape3 record set) for `scene` and paints it over white.
void PaintShape(RasterScene& scene, const std::vector<uint8_t>& bytes, ScriptPlayer* movie = nullptr,
                BitmapSource* bitmaps = nullptr)
{
    const int32_t f = scene.rc.subpixelFactor;
    scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    ShapeParser p;
    EdgePool pool;
    REdge* edges = nullptr;
    p.Init(movie, bytes.data(), 0, int32_t(bytes.size()), TwipsTo(f));
    p.rgba = 1;
    p.bitmaps = bitmaps;
    p.rasterContext = &scene.rc;
    p.version = 13;
    p.edgePool = &pool;
    p.edgeList = &edges;
    p.BuildEdges(true, false);
    ASSERT_FALSE(p.Error());
    ASSERT_NE(edges, nullptr);
    for (RFillStyle* fill = p.ownFills; fill; fill = fill->next)
        EXPECT_TRUE(fill->IsPrepared());
    ASSERT_TRUE(scene.rc.AddShape(edges, p.ownFills, nullptr, nullptr));
    scene.rc.PaintBits();
    pool.FreeList(edges);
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
        PaintShape(scene, bytes);
        EXPECT_EQ(scene.Pixel(8, 40), 0xFFFF0000u);  // the square
        EXPECT_EQ(scene.Pixel(23, 23), 0xFF0000FFu); // the hole it leaves for the triangle
        EXPECT_LE(ChannelDiff(scene.Pixel(65, 25), ref.Pixel(65, 25)), 2);
        ReferenceDiff d = CompareWithReference(ref, scene);
        EXPECT_LE(d.interior, 2);
        EXPECT_LE(d.edge, 2 * 255 / std::max(f, 2) + refError + 4);
    }
}

// A bar (-200..2800 by -200..400 twips) with a red-to-blue linear gradient whose square maps
// onto x = 8 .. 120 pixels (160 .. 2400 twips).
std::vector<uint8_t> GradientBar()
{
    swftest::Matrix g;
    g.hasScale = true;
    g.scaleX = g.scaleY = int32_t(2240LL * 65536 / 32768);
    g.tx = 1280;
    ShapeWriter s;
    s.rgba = true;
    s.Count(1);
    s.w.U8(0x10).MatrixRec(g).Align().U8(2).U8(0).U8(255).U8(0).U8(0).U8(255).U8(255).U8(0).U8(0).U8(255).U8(255);
    s.Lines({}).StyleBits(1, 0);
    s.Change(0, 1, -1, true, -200, -200).Line(3000, 0).Line(0, 600).Line(-3000, 0).Line(0, -600).End();
    return s.w.bytes;
}

// Cairo's linear gradient between the same two points.
void GradientBarReference(CairoScene& ref)
{
    cairo_pattern_t* lin = cairo_pattern_create_linear(8, 0, 120, 0);
    cairo_pattern_add_color_stop_rgb(lin, 0, 1, 0, 0);
    cairo_pattern_add_color_stop_rgb(lin, 1, 0, 0, 1);
    cairo_set_source(ref.cr, lin);
    cairo_paint(ref.cr);
    cairo_pattern_destroy(lin);
}

// A linear gradient fill spans the area its matrix maps the gradient square onto: the same
// ramp as cairo's linear gradient between the same two points.
TEST(ShapeRaster, GradientFillFollowsItsMatrix)
{
    const int32_t W = 128, H = 8;
    CairoScene ref(W, H);
    GradientBarReference(ref);
    for (int32_t f : {1, 4}) {
        SCOPED_TRACE(f);
        RasterScene scene(W, H, f);
        PaintShape(scene, GradientBar());
        int32_t worst = 0;
        for (int32_t x = 0; x < W; ++x)
            worst = std::max(worst, ChannelDiff(scene.Pixel(x, 4), ref.Pixel(x, 4)));
        // The ramp has 256 steps over the gradient and cairo interpolates continuously.
        EXPECT_LE(worst, 4);
    }
}

// A bitmap fill scaled to two pixels per texel shows each texel on its 2x2 block.
TEST(ShapeRaster, BitmapFillFollowsItsMatrix)
{
    struct Pixels : BitmapSource {
        PixelBuffer bm;
        PixelBuffer* PixelsOf(CharacterDef*) override { return &bm; }
    } pixels;
    ASSERT_TRUE(pixels.bm.Init(kPixel32, 4, 4));
    auto texel = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 60) << 8 | 7u; };
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint32_t v = texel(x, y);
            std::memcpy(pixels.bm.GetBits() + y * pixels.bm.RowBytes() + x * 4, &v, 4);
        }
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = m.scaleY = 40 << 16; // 40 twips (two pixels) per texel
    ShapeWriter s;
    s.rgba = true;
    s.Count(1);
    s.w.U8(0x43).U16(9).MatrixRec(m).Align();
    s.Lines({}).StyleBits(1, 0);
    s.Change(0, 1, -1, true, 0, 0).Line(160, 0).Line(0, 160).Line(-160, 0).Line(0, -160).End();
    // The fill names bitmap character 9 of a movie; the bitmap layer hands out its pixels.
    swftest::SwfBuilder b(10);
    b.Tag(stagDefineBitsJPEG2, swftest::Writer().U16(9).U32(0).U32(0).bytes).ShowFrame().End();
    auto movie = Load(b.Build(), 0);
    for (int32_t f : {1, 4}) {
        SCOPED_TRACE(f);
        RasterScene scene(12, 12, f);
        PaintShape(scene, s.w.bytes, movie->movie.get(), &pixels);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                EXPECT_EQ(scene.Pixel(x, y), texel(x / 2, y / 2)) << x << "," << y;
        EXPECT_EQ(scene.Pixel(9, 4), 0xFFFFFFFFu);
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
        PaintShape(scene, s.w.bytes);
        EXPECT_EQ(scene.Pixel(30, 10), 0xFF000000u);
        EXPECT_EQ(scene.Pixel(30, 20), 0xFFFFFFFFu);
        ReferenceDiff d = CompareWithReference(ref, scene);
        EXPECT_LE(d.interior, 2);
        EXPECT_LE(d.edge, 2 * 255 / f + 255 / 15 + 8);
    }
}

} // namespace

namespace {

// A movie whose first frame shows the scene shape at depth 2, under a clip layer at depth 1
// (a square over its left half) when asked.
std::vector<uint8_t> SceneMovie(bool clipped)
{
    swftest::SwfBuilder b(10);
    swftest::Writer shape;
    shape.U16(1).RectRec({0, 2000, 0, 1000}).Raw(Scene());
    b.Tag(stagDefineShape3, shape.bytes);
    if (clipped) {
        ShapeWriter square;
        square.Fills({0x000000}).Lines({}).StyleBits(1, 0);
        square.Change(0, 1, -1, true, 0, 0).Line(500, 0).Line(0, 1000).Line(-500, 0).Line(0, -1000).End();
        b.Tag(stagDefineShape, swftest::Writer().U16(2).RectRec({0, 500, 0, 1000}).Raw(square.w.bytes).bytes);
        // PlaceObject2: character and clip depth.
        b.Tag(stagPlaceObject2, swftest::Writer().U8(0x42).U16(1).U16(2).U16(2).bytes);
    }
    b.PlaceObject2(2, 1).ShowFrame().End();
    return b.Build();
}

// The page state: twips to the sub-pixels of factor 4.
render::RenderState PageState()
{
    render::RenderState page;
    page.matrix = TwipsTo(4);
    return page;
}

// The movie's first frame printed on a white page of w x h pixels.
std::unique_ptr<CairoScene> PrintedPage(const std::vector<uint8_t>& movie, int32_t w, int32_t h)
{
    auto p = playtest::Play(movie, 1);
    auto page = std::make_unique<CairoScene>(w, h);
    page->Clear(255, 255, 255);
    PrintOutput out(page->cr, nullptr);
    EXPECT_TRUE(out.Print(p->Root(), PageState()));
    return page;
}

// A printed page matches cairo drawing the same scene, translucent fills included.
TEST(PrintOutput, PageMatchesTheScene)
{
    const int32_t W = 96, H = 48;
    CairoScene ref(W, H);
    ReferenceScene(ref);
    auto page = PrintedPage(SceneMovie(false), W, H);
    ReferenceDiff d = CompareWithReference(ref, W, H, [&page](int32_t x, int32_t y) { return page->Pixel(x, y); });
    EXPECT_LE(d.interior, 2);
    EXPECT_LE(d.edge, 64);
    // The translucent blob stays translucent over the white page.
    EXPECT_EQ(page->Pixel(65, 25), ref.Pixel(65, 25));
}

// A gradient prints rasterized through its path, with the same ramp as on screen.
TEST(PrintOutput, GradientsPrintRasterized)
{
    const int32_t W = 128, H = 8;
    swftest::SwfBuilder b(10);
    b.Tag(stagDefineShape3, swftest::Writer().U16(1).RectRec({-200, 2800, -200, 400}).Raw(GradientBar()).bytes);
    b.PlaceObject2(1, 1).ShowFrame().End();
    CairoScene ref(W, H);
    GradientBarReference(ref);
    auto page = PrintedPage(b.Build(), W, H);
    int32_t worst = 0;
    for (int32_t x = 0; x < W; ++x)
        worst = std::max(worst, ChannelDiff(page->Pixel(x, 4), ref.Pixel(x, 4)));
    EXPECT_LE(worst, 4);
}

// A gradient shape far larger than the page prints the part the page shows: the fill is
// rasterized over the page's area, not over the whole shape (which needs gigabytes).
TEST(PrintOutput, FillsLargerThanThePagePrint)
{
    swftest::SwfBuilder b(13); // far edges are kept where they are
    b.Tag(stagDefineShape3, swftest::Writer().U16(1).RectRec({-200, 2800, -200, 400}).Raw(GradientBar()).bytes);
    swftest::Matrix big;
    big.hasScale = true;
    big.scaleX = big.scaleY = 400 << 16;
    b.PlaceObject2(1, 1, &big).ShowFrame().End();
    auto page = PrintedPage(b.Build(), 32, 8);
    // Left of where the scaled ramp starts the gradient pads with its first colour.
    EXPECT_EQ(page->Pixel(16, 4), 0xFFFF0000u);
}

// A shape filled with a bitmap of the movie prints that bitmap, not the colour that stands for a
// missing one.
TEST(PrintOutput, BitmapFillsPrintTheirBitmap)
{
    const fixtures::Bytes texels = {0xFF, 0x20, 0xC0, 0x40, 0xFF, 0x20, 0xC0, 0x40,
                                    0xFF, 0x20, 0xC0, 0x40, 0xFF, 0x20, 0xC0, 0x40};
    swftest::Matrix m;
    m.hasScale = true;
    m.scaleX = m.scaleY = 200 << 16; // ten pixels a texel
    ShapeWriter s;
    s.rgba = true;
    s.Count(1);
    s.w.U8(0x43).U16(9).MatrixRec(m).Align();
    s.Lines({}).StyleBits(1, 0);
    s.Change(0, 1, -1, true, 0, 0).Line(400, 0).Line(0, 400).Line(-400, 0).Line(0, -400).End();
    swftest::SwfBuilder b(10);
    b.Tag(stagDefineBitsLossless, swftest::Writer().U16(9).Raw(fixtures::LosslessBody(5, 2, 2, texels)).bytes);
    b.Tag(stagDefineShape3, swftest::Writer().U16(1).RectRec({0, 400, 0, 400}).Raw(s.w.bytes).bytes);
    b.PlaceObject2(1, 1).ShowFrame().End();
    auto page = PrintedPage(b.Build(), 32, 32);
    EXPECT_LE(ChannelDiff(page->Pixel(5, 5), 0xFF20C040u), 2) << std::hex << page->Pixel(5, 5);
    EXPECT_LE(ChannelDiff(page->Pixel(14, 14), 0xFF20C040u), 2) << std::hex << page->Pixel(14, 14);
    EXPECT_EQ(page->Pixel(25, 25), 0xFFFFFFFFu);
}

// A drawing filled by a shader prints the shader's pixels through its path, as on screen.
TEST(PrintOutput, ShaderFillsPrintRasterized)
{
    swftest::SwfBuilder b(10);
    b.ShowFrame().End();
    auto p = playtest::Play(b.Build(), 1);
    auto shader = std::make_shared<kshape::DrawCommandList::ShaderSource>();
    shader->program = CoordinateColours();
    // Shader space in pixels from the square's corner at (4, 4).
    kshape::DrawCommandList* list = p->Root()->EnsureDrawCommandList();
    ASSERT_NE(list, nullptr);
    list->ShaderFill(shader, SMATRIX{20 * 0x10000, 0, 0, 20 * 0x10000, 80, 80, 0}, false);
    list->MoveTo(80, 80);
    for (SPOINT q : {SPOINT{240, 80}, {240, 240}, {80, 240}, {80, 80}})
        list->LineTo(q.x, q.y);
    list->EndFill();
    CairoScene page(16, 16);
    page.Clear(255, 255, 255);
    PrintOutput out(page.cr, nullptr);
    EXPECT_TRUE(out.Print(p->Root(), PageState()));
    for (int32_t y = 5; y < 11; ++y)
        for (int32_t x = 5; x < 11; ++x)
            EXPECT_LE(ChannelDiff(page.Pixel(x, y), 0xFF000000u | uint32_t(x - 4) << 16 | uint32_t(y - 4) << 8), 2)
                << x << "," << y << " " << std::hex << page.Pixel(x, y);
    EXPECT_EQ(page.Pixel(2, 2), 0xFFFFFFFFu);
}

// Bitmap fills of colour-table bitmaps print their texels over what lies below, at any
// sub-pixel factor of the page: a table of one clear and one opaque entry as its colour through
// a 1-bit mask (through the node's colour transform too), any other table of clear and opaque
// entries as the bitmap through a mask; the clear texels leave the page as it was.
TEST(PrintOutput, TableBitmapFillsPrintTheirTexels)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> table; // straight ARGB
        bool redToBlue;              // a colour transform that moves red into blue
        uint32_t texel1, texel2;     // what texels 1 and 2 print (texel 0 is clear)
    };
    const Case cases[] = {
        {"clear and orange", {0x00000000, 0xFFE06010}, false, 0xFFE06010, 0xFFE06010},
        {"clear, orange and green", {0x00000000, 0xFFE06010, 0xFF20C040}, false, 0xFFE06010, 0xFF20C040},
        {"clear and orange, through a colour transform", {0x00000000, 0xFFE06010}, true, 0xFF0060E0, 0xFF0060E0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::Bytes packed;
        for (uint32_t e : c.table)
            packed.insert(packed.end(), {uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e), uint8_t(e >> 24)});
        const uint8_t last = uint8_t(c.table.size() - 1);
        // Rows of four bytes: 0 1 / last 0.
        packed.insert(packed.end(), {0, 1, 0, 0, last, 0, 0, 0});
        swftest::Matrix m;
        m.hasScale = true;
        m.scaleX = m.scaleY = 200 << 16; // ten pixels a texel
        ShapeWriter sh;
        sh.rgba = true;
        sh.Count(1);
        sh.w.U8(0x43).U16(9).MatrixRec(m).Align();
        sh.Lines({}).StyleBits(1, 0);
        sh.Change(0, 1, -1, true, 0, 0).Line(400, 0).Line(0, 400).Line(-400, 0).Line(0, -400).End();
        swftest::SwfBuilder b(10);
        b.Tag(stagDefineBitsLossless2,
              swftest::Writer().U16(9).Raw(fixtures::LosslessBody(3, 2, 2, packed, int(c.table.size()))).bytes);
        b.Tag(stagDefineShape3, swftest::Writer().U16(1).RectRec({0, 400, 0, 400}).Raw(sh.w.bytes).bytes);
        if (c.redToBlue) {
            // PlaceObject2 with a colour transform that clears red and sets blue.
            const int16_t mult[4] = {0, 256, 0, 256}, add[4] = {0, 0, 0xE0, 0};
            b.Tag(stagPlaceObject2, swftest::Writer().U8(0x0A).U16(1).U16(1).CxformRec(mult, add, true).bytes);
        } else {
            b.PlaceObject2(1, 1);
        }
        b.ShowFrame().End();
        auto p = playtest::Play(b.Build(), 1);
        // At the screen's sub-pixels and at a 360-dpi page's, which the rasterizer cannot take.
        for (int32_t factor : {4, 20}) {
            SCOPED_TRACE(factor);
            auto page = std::make_unique<CairoScene>(32, 32);
            page->Clear(0x40, 0x40, 0xFF);
            PrintOutput out(page->cr, nullptr, factor);
            render::RenderState state;
            state.matrix = TwipsTo(factor);
            EXPECT_TRUE(out.Print(p->Root(), state));
            EXPECT_EQ(page->Pixel(5, 5), 0xFF4040FFu) << std::hex << page->Pixel(5, 5);
            EXPECT_LE(ChannelDiff(page->Pixel(15, 5), c.texel1), 2) << std::hex << page->Pixel(15, 5);
            EXPECT_LE(ChannelDiff(page->Pixel(5, 15), c.texel2), 2) << std::hex << page->Pixel(5, 15);
            EXPECT_EQ(page->Pixel(15, 15), 0xFF4040FFu) << std::hex << page->Pixel(15, 15);
            EXPECT_EQ(page->Pixel(25, 25), 0xFF4040FFu);
        }
    }
}

// A clip layer clips the layers it covers on paper too.
TEST(PrintOutput, ClipLayersClip)
{
    auto page = PrintedPage(SceneMovie(true), 96, 48);
    EXPECT_EQ(page->Pixel(10, 25), 0xFFFF0000u); // red, inside the clip
    EXPECT_EQ(page->Pixel(40, 10), 0xFFFFFFFFu); // red square, outside the clip
    EXPECT_EQ(page->Pixel(65, 25), 0xFFFFFFFFu); // the blob, outside the clip
}

// A node's scroll rectangle clips it on paper as on screen, its content moved by the scroll
// offset, and its opaque background is filled below its content (inside the scroll rectangle).
TEST(PrintOutput, ScrollRectanglesAndOpaqueBackgroundsPrint)
{
    constexpr uint32_t kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;
    struct Probe {
        int32_t x, y;
        uint32_t colour; // 0: the blob's translucent green over white
    };
    const struct Case {
        const char* name;
        bool scroll, background;
        std::vector<Probe> probes;
    } cases[] = {
        {"neither", false, false, {{30, 5, kRed}, {48, 42, kWhite}, {65, 25, 0}}},
        // The visible 20 by 20 pixels show the scene from (10, 10) on.
        {"scroll rectangle", true, false, {{3, 3, kRed}, {30, 5, kWhite}, {50, 15, kWhite}, {48, 42, kWhite}}},
        {"opaque background", false, true, {{30, 5, kRed}, {48, 42, kGreen}, {6, 44, kRed}}},
        {"both", true, true, {{3, 3, kRed}, {30, 5, kWhite}, {19, 19, kRed}, {48, 42, kWhite}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = playtest::Play(SceneMovie(false), 1);
        SObject* node = p->Root()->firstChild;
        ASSERT_NE(node, nullptr);
        if (c.scroll)
            p->list.SetScrollRect(node, true, 200, 200, 400, 400);
        if (c.background)
            p->list.SetOpaqueBackground(node, true, 0x00FF00);
        auto page = std::make_unique<CairoScene>(96, 48);
        page->Clear(255, 255, 255);
        PrintOutput out(page->cr, nullptr);
        ASSERT_TRUE(out.Print(p->Root(), PageState()));
        for (const Probe& probe : c.probes) {
            const uint32_t got = page->Pixel(probe.x, probe.y);
            if (probe.colour == 0) {
                EXPECT_NE(got, kWhite) << probe.x << ", " << probe.y;
                EXPECT_NE(got, kGreen) << probe.x << ", " << probe.y;
            } else {
                EXPECT_EQ(got, probe.colour) << std::hex << got << " at " << std::dec << probe.x << ", " << probe.y;
            }
        }
    }
}

// Printing to a PDF page writes a document.
TEST(PrintOutput, PdfPage)
{
    kestrel::testing::ScratchFolder dir;
    std::string file = dir.path() + "/page.pdf";
    auto p = playtest::Play(SceneMovie(true), 1);
    cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 96, 48);
    cairo_t* cr = cairo_create(pdf);
    PrintOutput out(cr, nullptr);
    EXPECT_TRUE(out.Print(p->Root(), PageState()));
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    EXPECT_EQ(cairo_surface_status(pdf), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(pdf);
    std::ifstream in(file, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
}

} // namespace
