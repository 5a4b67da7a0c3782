// Morph shapes: styles and edges interpolated between the start and end shapes at a ratio,
// checked against the interpolation computed independently here.
#include <gtest/gtest.h>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"

using namespace kshape;
using shapetest::ShapeWriter;
using swftest::SwfBuilder;
using swftest::Writer;

namespace {

void Rgba(Writer& w, uint32_t argb)
{
    w.U8(uint8_t(argb >> 16)).U8(uint8_t(argb >> 8)).U8(uint8_t(argb)).U8(uint8_t(argb >> 24));
}

// Morph data: the offset, the style arrays, the start edges and the end edges.
std::vector<uint8_t> Morph(const Writer& styles, const ShapeWriter& start, const ShapeWriter& end)
{
    Writer w;
    w.U32(uint32_t(styles.bytes.size() + start.w.bytes.size())).Raw(styles.bytes).Raw(start.w.bytes).Raw(end.w.bytes);
    return w.bytes;
}

// One solid fill from `c0` to `c1` and, with `line`, one black line from w0 to w1 twips.
Writer SolidStyles(uint32_t c0, uint32_t c1, bool line = false, uint16_t w0 = 0, uint16_t w1 = 0)
{
    Writer w;
    w.U8(1).U8(0);
    Rgba(w, c0);
    Rgba(w, c1);
    if (!line) {
        w.U8(0);
        return w;
    }
    w.U8(1).U16(w0).U16(w1);
    Rgba(w, 0xFF000000);
    Rgba(w, 0xFF000000);
    return w;
}

// A square of side `size` at (x, y), right side filled with fill 1 (and line 1 when `line`).
ShapeWriter Square(int32_t x, int32_t y, int32_t size, bool line = false, int fill0 = 0, int fill1 = 1)
{
    ShapeWriter s;
    s.StyleBits(1, line ? 1 : 0);
    s.Change(fill0, fill1, line ? 1 : -1, true, x, y).Line(size, 0).Line(0, size).Line(-size, 0).Line(0, -size).End();
    return s;
}

// End shapes carry edges only.
ShapeWriter EndSquare(int32_t x, int32_t y, int32_t size)
{
    ShapeWriter s;
    s.StyleBits(0, 0);
    s.Move(x, y).Line(size, 0).Line(0, size).Line(-size, 0).Line(0, -size).End();
    return s;
}

struct BuiltMorph {
    ShapeParser parser;
    EdgePool pool;
    REdge* list = nullptr;
    std::vector<REdge> edges; // oldest first
    ~BuiltMorph() { pool.FreeList(list); }
};

std::unique_ptr<BuiltMorph> BuildMorph(const std::vector<uint8_t>& bytes, int32_t ratio, uint8_t lineKind = 0,
                                  int32_t version = 13)
{
    auto b = std::make_unique<BuiltMorph>();
    ShapeParser& p = b->parser;
    p.Init(nullptr, bytes.data(), 0, int32_t(bytes.size()), SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
    p.rgba = 1;
    p.lineStyleKind = lineKind;
    p.ratio = ratio;
    p.version = version;
    p.edgePool = &b->pool;
    p.edgeList = &b->list;
    p.unsplitEdges = true;
    p.BuildMorphEdges(false);
    for (REdge* e = b->list; e; e = e->next)
        b->edges.push_back(*e);
    std::reverse(b->edges.begin(), b->edges.end());
    return b;
}

int32_t Lerp(int32_t s, int32_t e, int32_t r)
{
    return int32_t(s + ((int64_t(e - s) * r + 0x8000) >> 16));
}

TEST(MorphShape, EdgesInterpolateAtEachRatio)
{
    // A 400-twip square at (0, 0) grows into an 800-twip one at (100, 50).
    auto bytes = Morph(SolidStyles(0xFFFF0000, 0xFF0000FF), Square(0, 0, 400), EndSquare(100, 50, 800));
    for (int32_t ratio : {0, 16384, 32768, 65535}) {
        SCOPED_TRACE(ratio);
        auto b = BuildMorph(bytes, ratio);
        ASSERT_FALSE(b->parser.Error());
        ASSERT_EQ(b->edges.size(), 4u); // kept whole, horizontal sides included
        int32_t x0 = Lerp(0, 100, ratio), y0 = Lerp(0, 50, ratio);
        int32_t x1 = Lerp(400, 900, ratio), y1 = Lerp(400, 850, ratio);
        const int32_t want[4][4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
        for (size_t i = 0; i < 4; ++i) {
            const REdge& e = b->edges[i];
            EXPECT_EQ(e.x0, want[i][0]) << i;
            EXPECT_EQ(e.y0, want[i][1]) << i;
            EXPECT_EQ(e.x1, want[i][2]) << i;
            EXPECT_EQ(e.y1, want[i][3]) << i;
            EXPECT_TRUE(e.isLine);
            EXPECT_EQ(e.fillA, b->parser.fills[1]);
        }
        // The fill: each channel from red to blue.
        const RunPixel& c = b->parser.fills[1]->colour;
        EXPECT_EQ(c.r, Lerp(255, 0, ratio));
        EXPECT_EQ(c.b, Lerp(0, 255, ratio));
    }
}

TEST(MorphShape, CurvesPairWithLines)
{
    ShapeWriter start, end;
    start.StyleBits(1, 0);
    start.Change(0, 1, -1, true, 0, 0).Curve(200, -200, 200, 200).Line(-400, 0).End();
    end.StyleBits(0, 0);
    end.Move(0, 0).Line(400, 0).Line(-400, 0).End();
    auto bytes = Morph(SolidStyles(0xFFFF0000, 0xFFFF0000), start, end);
    auto b = BuildMorph(bytes, 32768);
    ASSERT_FALSE(b->parser.Error());
    ASSERT_EQ(b->edges.size(), 2u);
    const REdge& curve = b->edges[0];
    EXPECT_FALSE(curve.isLine); // straight only when both ends are
    // The control point halfway between (200, -200) and the line's midpoint (200, 0).
    EXPECT_EQ(curve.cx, 200);
    EXPECT_EQ(curve.cy, -100);
    EXPECT_TRUE(b->edges[1].isLine);
}

TEST(MorphShape, StyleInterpolation)
{
    // Line 20 -> 60 twips, a focal gradient -0.5 -> 0.5, and a fill of an unknown type byte.
    Writer w;
    w.U8(2);
    w.U8(0x13).MatrixRec({}).MatrixRec({}).Align().U8(2);
    w.U8(0);
    Rgba(w, 0xFF000000);
    w.U8(0);
    Rgba(w, 0x80000000);
    w.U8(255);
    Rgba(w, 0xFFFFFFFF);
    w.U8(255);
    Rgba(w, 0xFFFFFFFF);
    w.U16(uint16_t(int16_t(-128))).U16(128);
    w.U8(0x05);
    Rgba(w, 0xFF00FF00);
    Rgba(w, 0xFF00FF00);
    w.U8(1).U16(20).U16(60);
    Rgba(w, 0xFF000000);
    Rgba(w, 0xFF000000);
    ShapeWriter start = Square(0, 0, 400, true), end = EndSquare(0, 0, 400);
    auto b = BuildMorph(Morph(w, start, end), 32768);
    ShapeParser& p = b->parser;
    ASSERT_FALSE(p.Error());
    EXPECT_EQ(p.lines[1].width, 40);
    GradientFillData* g = p.fills[1]->Gradient();
    ASSERT_EQ(p.fills[1]->type, kFillGradient);
    EXPECT_EQ(g->focalRatio, 0);
    EXPECT_EQ(g->record.colours[0] >> 24, uint32_t(Lerp(255, 128, 32768)));
    EXPECT_TRUE(IsTransparent(p.fills[1])); // one end is translucent
    EXPECT_EQ(p.fills[2]->type, kFillSolid);
    EXPECT_EQ(p.fills[2]->colour, (RunPixel{0, 255, 0, 255}));
}

TEST(MorphShape, ZeroWidthLinesAndBadOffsets)
{
    // A morph line of width 0 at this ratio is not drawn: only the fill's two vertical sides.
    auto thin = BuildMorph(Morph(SolidStyles(0xFFFF0000, 0xFFFF0000, true, 0, 0), Square(0, 0, 400, true),
                                 EndSquare(0, 0, 400)),
                           0);
    EXPECT_FALSE(thin->parser.Error());
    EXPECT_EQ(thin->edges.size(), 4u);
    auto drawn = BuildMorph(Morph(SolidStyles(0xFFFF0000, 0xFFFF0000, true, 20, 20), Square(0, 0, 400, true),
                                  EndSquare(0, 0, 400)),
                            0);
    EXPECT_GT(drawn->edges.size(), 4u);

    struct Case {
        const char* name;
        uint32_t offset;
    };
    for (const Case& c : {Case{"past the data", 5000}, Case{"top bit", 0x80000004u}}) {
        auto bytes = Morph(SolidStyles(0xFFFF0000, 0xFF0000FF), Square(0, 0, 400), EndSquare(0, 0, 400));
        bytes[0] = uint8_t(c.offset);
        bytes[1] = uint8_t(c.offset >> 8);
        bytes[2] = uint8_t(c.offset >> 16);
        bytes[3] = uint8_t(c.offset >> 24);
        auto b = BuildMorph(bytes, 0);
        EXPECT_TRUE(b->parser.Error()) << c.name;
        EXPECT_TRUE(b->edges.empty()) << c.name;
    }
    // An end shape with fewer edges stops the build after the pairs it has.
    ShapeWriter shortEnd;
    shortEnd.StyleBits(0, 0);
    shortEnd.Move(0, 0).Line(400, 0).End();
    auto cut = BuildMorph(Morph(SolidStyles(0xFFFF0000, 0xFF0000FF), Square(0, 0, 400), shortEnd), 0);
    EXPECT_EQ(cut->edges.size(), 1u);
}

// A movie of `version` defining the morph as character 1, whose start and end bounds are
// the square from `lo` to `hi` on both axes; with `bitmap`, an empty bitmap 9 before it.
std::vector<uint8_t> MorphMovie(int32_t version, const std::vector<uint8_t>& morph, int32_t lo, int32_t hi,
                                bool bitmap = false)
{
    SwfBuilder sb(version);
    if (bitmap)
        sb.Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes);
    Writer body;
    body.U16(1).RectRec({lo, hi, lo, hi}).RectRec({lo, hi, lo, hi}).Raw(morph);
    sb.Tag(stagDefineMorphShape, body.bytes);
    return sb.ShowFrame().End().Build();
}

// A build of character 1 of a loaded movie for a raster context.
struct CharacterBuild {
    CharacterBuild(ScriptPlayer* movie, RasterContext* rc) : builder(&pool)
    {
        r.character = movie->FindCharacter(1);
        r.rasterContext = rc;
    }
    BuildResult Build() { return builder.Build(data, r); }
    EdgePool pool;
    RenderDataBuilder builder;
    RenderData data;
    RenderRequest r;
};

// A morph filled on the right side only (fill 0 empty) paints its whole area: the fill moves
// to the left side, where the rasterizer takes single fills.
TEST(MorphShape, RightSideFillPaints)
{
    auto bytes = Morph(SolidStyles(0xFFFF0000, 0xFFFF0000), Square(100, 100, 400), EndSquare(100, 100, 800));
    auto l = Load(MorphMovie(10, bytes, 100, 900), 0);
    ASSERT_NE(l->movie->FindCharacter(1), nullptr);
    RasterScene scene(48, 48, 4);
    scene.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    CharacterBuild b(l->movie.get(), &scene.rc);
    b.r.matrix = SMATRIX{0x10000 / 5, 0, 0, 0x10000 / 5, 0, 0, 0};
    b.r.ratio = 32768; // a 600-twip square: pixels 5 .. 35
    ASSERT_EQ(b.Build(), BuildResult::kBuilt);
    for (REdge* e = b.data.edges; e; e = e->next)
        EXPECT_NE(e->fillA, nullptr);
    ASSERT_TRUE(scene.rc.AddShape(b.data.edges, b.data.fills, nullptr, nullptr));
    scene.rc.PaintBits();
    for (int32_t x : {6, 20, 34})
        for (int32_t y : {6, 20, 34})
            EXPECT_EQ(scene.Pixel(x, y), 0xFFFF0000u) << x << "," << y;
    EXPECT_EQ(scene.Pixel(36, 20), 0xFFFFFFFFu);
}

// Once its player is halted a morph builds nothing more, without an error of its own.
TEST(MorphShape, AHaltedPlayerBuildsNoMorph)
{
    auto bytes = Morph(SolidStyles(0xFFFF0000, 0xFF0000FF), Square(0, 0, 400), EndSquare(0, 0, 800));
    auto l = Load(MorphMovie(10, bytes, 0, 800), 0);
    ASSERT_NE(l->movie->FindCharacter(1), nullptr);
    for (bool halted : {false, true}) {
        SCOPED_TRACE(halted);
        l->host.SetHalted(halted);
        CharacterBuild b(l->movie.get(), nullptr);
        b.r.ratio = 32768;
        EXPECT_EQ(b.Build(), BuildResult::kBuilt);
        EXPECT_EQ(b.data.edges == nullptr, halted);
    }
}

} // namespace

namespace {

// Every bitmap fill shows the same 2 x 2 pixels.
struct TwoByTwoPixels : BitmapSource {
    TwoByTwoPixels() { ok = bm.Init(kPixel32, 2, 2); }
    PixelBuffer* PixelsOf(CharacterDef*) override { return &bm; }
    PixelBuffer bm;
    bool ok = false;
};

// A 400-twip square filled with bitmap 9, whose placement moves 1000 twips right from the
// start shape to the end shape.
std::vector<uint8_t> MovingBitmapMorph()
{
    swftest::Matrix m0, m1;
    m1.tx = 1000;
    Writer styles;
    styles.U8(1).U8(0x41).U16(9).MatrixRec(m0).MatrixRec(m1).Align().U8(0);
    return Morph(styles, Square(0, 0, 400), EndSquare(0, 0, 400));
}

// A morph bitmap fill moves with the ratio in version 8 content and keeps its start placement
// in older content.
TEST(MorphShape, BitmapPlacementByVersion)
{
    SwfBuilder sb(10);
    sb.Tag(stagDefineBitsJPEG2, Writer().U16(9).U32(0).U32(0).bytes).ShowFrame().End();
    auto l = Load(sb.Build(), 0);
    TwoByTwoPixels pixels;
    ASSERT_TRUE(pixels.ok);
    auto bytes = MovingBitmapMorph();
    for (auto [version, wantTx] : {std::pair{7, 0}, {8, 500}}) {
        SCOPED_TRACE(version);
        ShapeParser p;
        EdgePool pool;
        REdge* list = nullptr;
        p.Init(l->movie.get(), bytes.data(), 0, int32_t(bytes.size()), SMATRIX{0x10000, 0, 0, 0x10000, 0, 0, 0});
        p.rgba = 1;
        p.ratio = 32768;
        p.version = version;
        p.bitmaps = &pixels;
        p.edgePool = &pool;
        p.edgeList = &list;
        p.BuildMorphEdges(false);
        ASSERT_FALSE(p.Error());
        ASSERT_EQ(p.fills[1]->type, kFillBitmap);
        EXPECT_EQ(p.fills[1]->Bitmap()->matrix.tx, wantTx);
        pool.FreeList(list);
    }
}

// Whether a morph's gradient and bitmap matrices move with the ratio is the player's content
// version (its root movie's) to decide, not the version of the movie that defined the morph.
TEST(MorphShape, FillMatricesFollowThePlayersContentVersion)
{
    TwoByTwoPixels pixels;
    ASSERT_TRUE(pixels.ok);
    struct Case {
        int32_t movieVersion, rootVersion, wantTx;
    } cases[] = {{7, 7, 0}, {7, 10, 500}, {10, 7, 0}, {10, 10, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "movie " << c.movieVersion << ", root " << c.rootVersion);
        auto l = Load(MorphMovie(c.movieVersion, MovingBitmapMorph(), 0, 400, true), 0);
        ASSERT_NE(l->movie->FindCharacter(1), nullptr);
        RasterScene scene(24, 24, 4);
        scene.rc.movieVersion = c.rootVersion;
        CharacterBuild b(l->movie.get(), &scene.rc);
        b.r.bitmaps = &pixels;
        b.r.ratio = 32768;
        ASSERT_EQ(b.Build(), BuildResult::kBuilt);
        const RFillStyle* bitmap = nullptr;
        for (const RFillStyle* f = b.data.fills; f; f = f->next)
            if (f->type == kFillBitmap)
                bitmap = f;
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Bitmap()->matrix.tx, c.wantTx);
    }
}

} // namespace
