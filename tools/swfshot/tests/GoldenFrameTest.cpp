// Golden frames: movies written by our SWF writer, played and drawn by the render walk,
// compared with cairo drawing the same paths with the same matrices and colour transforms.
// Tolerance: within 1.5 pixels of an outline the anti-aliasing of the two differs (up to 96
// levels per channel); everywhere else channels agree within 4, and within 12 for gradients:
// our gradients are 256-step ramps read at the pixel's corner, cairo's exact at its centre, and
// the steepest ramp here moves about 12 levels per pixel. Bitmap fills are drawn by cairo from
// the same texels (a surface pattern, repeating or padded, nearest or bilinear): nearest-texel
// fills at whole-pixel scales agree within 4; smoothed ones within 16, the two filters placing
// their samples a fraction of a pixel apart on ramps of 16 levels per texel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/swfshot/SwfShot.h"
#include "kestrel/render/tests/ShapeWriter.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

constexpr int kGoldenInteriorTolerance = 4;
constexpr int kGradientTolerance = 12;
constexpr int kSmoothedTolerance = 16;
constexpr int kEdgeTolerance = 96;

// The first pixel out of tolerance, or "" when the frame matches.
std::string CompareWithCairo(swfshot::FramePlayer& p, const CairoPicture& ref, int interior = kGoldenInteriorTolerance)
{
    if (p.Width() != ref.Width() || p.Height() != ref.Height())
        return "size " + std::to_string(p.Width()) + "x" + std::to_string(p.Height());
    for (int y = 0; y < ref.Height(); ++y) {
        for (int x = 0; x < ref.Width(); ++x) {
            int d = ChannelDiff(p.Pixel(x, y), ref.Pixel(x, y));
            int limit = ref.NearEdge(x, y) ? kEdgeTolerance : interior;
            if (d > limit) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%d, %d): ours %08x, cairo %08x", x, y, p.Pixel(x, y),
                              ref.Pixel(x, y));
                return text;
            }
        }
    }
    return "";
}

// The scene's masks linked on the placed nodes.
void ApplyMasks(swfshot::FramePlayer& p, const Scene& s)
{
    SObject* top = p.List().Root()->firstChild;
    for (const Node& n : s.nodes) {
        if (!n.maskDepth)
            continue;
        SObject* masked = top->ChildAtDepth(n.depth);
        SObject* mask = top->ChildAtDepth(n.maskDepth);
        ASSERT_TRUE(masked && mask);
        LinkMask(masked, mask);
    }
}

struct GoldenCase {
    const char* name;
    Scene scene;
    double scale = 1.0;
    int tolerance = kGoldenInteriorTolerance;
};

std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    {
        // Opaque and translucent shapes overlapping, one a triangle, one with a hole.
        Scene s;
        s.background = 0x336699;
        Shape tri;
        tri.fills = {Solid(0xFFFFCC00)};
        tri.polygons = {Polygon{{{0, 0}, {1600, 200}, {400, 1800}}, 1}};
        Shape ring;
        ring.fills = {Solid(0x8000FF00)};
        ring.polygons = {Polygon{{{0, 0}, {1200, 0}, {1200, 1200}, {0, 1200}, {0, 0}, {300, 300}, {300, 900},
                                  {900, 900}, {900, 300}, {300, 300}},
                                 1}};
        s.shapes = {Square(0xFFCC2222, 1000), tri, ring};
        s.nodes = {Placed(0, 1, Mat::Translate(200, 200)), Placed(1, 2, Mat::Translate(1500, 300)),
                   Placed(2, 3, Mat::Translate(700, 900))};
        cases.push_back({"shapes", s});
    }
    {
        // Linear and radial gradients, one of them rotated, through a scaled placement.
        Scene s;
        Shape lin;
        Fill g;
        g.kind = Fill::kLinear;
        g.stops = {{0, 0xFFFF0000}, {128, 0xFF00FF00}, {255, 0xFF0000FF}};
        g.matrix = Mat::ScaleRotate(1600.0 / 32768, 1600.0 / 32768, 30, 800, 600);
        lin.fills = {g};
        lin.polygons = {Rect(0, 0, 1600, 1200)};
        Shape rad;
        Fill r;
        r.kind = Fill::kRadial;
        r.stops = {{0, 0xFFFFFFFF}, {255, 0xFF000000}};
        r.matrix = Mat::ScaleRotate(1000.0 / 32768, 600.0 / 32768, 0, 600, 600);
        rad.fills = {r};
        rad.polygons = {Rect(0, 0, 1200, 1200)};
        s.shapes = {lin, rad};
        s.nodes = {Placed(0, 1, Mat::Translate(100, 100)), Placed(1, 2, Mat::ScaleRotate(1.25, 1.0, 0, 2000, 1000))};
        cases.push_back({"gradients", s, 1.0, kGradientTolerance});
    }
    {
        // Nested sprites: each level moves, rotates, scales and tints what it holds.
        Scene s;
        s.background = 0xEEEEEE;
        s.shapes = {Square(0xFF2040C0, 600), Square(0xC0E08020, 400)};
        Cxform redder;
        redder.mult[1] = 128;
        redder.add[0] = 60;
        Cxform half;
        half.mult[3] = 128;
        Node inner;
        inner.depth = 2;
        inner.matrix = Mat::ScaleRotate(0.8, 0.8, -20, 700, 100);
        inner.cxform = half;
        inner.children = {Placed(0, 1), Placed(1, 2, Mat::Translate(200, 200))};
        Node outer;
        outer.depth = 1;
        outer.matrix = Mat::ScaleRotate(1.5, 1.2, 15, 600, 300);
        outer.cxform = redder;
        outer.children = {Placed(1, 1), inner};
        s.nodes = {outer, Placed(0, 2, Mat::Translate(2800, 1900))};
        cases.push_back({"nested sprites", s});
    }
    {
        // A clip layer at depth 1 clips depths 2 and 3; depth 4 shows whole.
        Scene s;
        Shape clip;
        clip.fills = {Solid(0xFF000000)};
        clip.polygons = {Polygon{{{0, 0}, {2000, 400}, {1000, 2200}}, 1}};
        s.shapes = {clip, Square(0xFFFF0000, 1400), Square(0xFF00AA00, 1400), Square(0xFF0000FF, 600)};
        Node c = Placed(0, 1, Mat::Translate(400, 200));
        c.clipDepth = 3;
        s.nodes = {c, Placed(1, 2, Mat::Translate(300, 300)), Placed(2, 3, Mat::Translate(1200, 1000)),
                   Placed(3, 4, Mat::Translate(200, 2000))};
        cases.push_back({"clip layer", s});
    }
    {
        // A sprite as a clip layer: its children's shapes, each with its own matrix, make one
        // clip; a mask (set by script) clips the node it masks and is not drawn itself.
        Scene s;
        Shape tri;
        tri.fills = {Solid(0xFF000000)};
        tri.polygons = {Polygon{{{0, 0}, {900, 100}, {300, 900}}, 1}};
        s.shapes = {tri, Square(0xFF20A040, 1800), Square(0xFFC02080, 1200)};
        Node clip;
        clip.depth = 1;
        clip.clipDepth = 2;
        clip.matrix = Mat::Translate(100, 100);
        clip.children = {Placed(0, 1), Placed(0, 2, Mat::ScaleRotate(1, 1, 90, 1900, 200))};
        Node mask = Placed(0, 4, Mat::ScaleRotate(2, 2, 0, 2000, 600));
        Node masked = Placed(2, 3, Mat::Translate(2200, 700));
        masked.maskDepth = 4;
        s.nodes = {clip, Placed(1, 2, Mat::Translate(0, 0)), masked, mask};
        cases.push_back({"sprite clip layer and mask", s});
    }
    {
        // Bitmap fills without smoothing: a tiled bitmap at two pixels a texel, and a clipped
        // one at a pixel a texel whose edge texels go on past the bitmap.
        Scene s;
        s.background = 0x808080;
        Bitmap tiles;
        tiles.width = 8;
        tiles.height = 6;
        for (int32_t y = 0; y < tiles.height; ++y)
            for (int32_t x = 0; x < tiles.width; ++x)
                tiles.argb.push_back(0xFF000000u | uint32_t(x * 32) << 16 | uint32_t(y * 40) << 8 |
                                     ((x + y) % 2 ? 0xF0u : 0x30u));
        Bitmap alpha = tiles;
        for (uint32_t& p : alpha.argb)
            p = (p & 0xFFFFFF) | (p & 0x10 ? 0xFF000000u : 0x60000000u);
        s.bitmaps = {tiles, alpha};
        Fill tiled;
        tiled.kind = Fill::kBitmap;
        tiled.matrix = Mat::ScaleRotate(40, 40, 0, 0, 0);
        Fill clipped = tiled;
        clipped.repeat = false;
        clipped.matrix = Mat::ScaleRotate(20, 20, 0, 200, 100);
        Fill translucent = tiled;
        translucent.bitmap = 1;
        translucent.matrix = Mat::ScaleRotate(60, 20, 0, 0, 0);
        Shape a, b, c;
        a.fills = {tiled};
        a.polygons = {Rect(0, 0, 1400, 1000)};
        b.fills = {clipped};
        b.polygons = {Rect(0, 0, 900, 700)};
        c.fills = {translucent};
        c.polygons = {Rect(0, 0, 1200, 600)};
        s.shapes = {a, b, c};
        s.nodes = {Placed(0, 1, Mat::Translate(200, 200)), Placed(1, 2, Mat::Translate(1800, 300)),
                   Placed(2, 3, Mat::Translate(1000, 1800))};
        cases.push_back({"bitmap fills", s});
    }
    {
        // Smoothed bitmap fills: a ramp tiled under a rotation and scale, and a PNG bitmap
        // (inside a JPEG-family tag) clipped and magnified.
        Scene s;
        Bitmap ramp;
        ramp.width = ramp.height = 16;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ramp.argb.push_back(0xFF000080u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8);
        Bitmap png = ramp;
        png.png = true;
        for (uint32_t& p : png.argb)
            p ^= 0x00FFFF00;
        s.bitmaps = {ramp, png};
        Fill turned;
        turned.kind = Fill::kBitmap;
        turned.smooth = true;
        turned.matrix = Mat::ScaleRotate(70, 70, 25, 300, 0);
        Fill magnified = turned;
        magnified.bitmap = 1;
        magnified.repeat = false;
        magnified.matrix = Mat::ScaleRotate(60, 50, 0, 100, 100);
        Shape a, b;
        a.fills = {turned};
        a.polygons = {Rect(0, 0, 1800, 2400)};
        b.fills = {magnified};
        b.polygons = {Rect(0, 0, 1400, 1200)};
        s.shapes = {a, b};
        s.nodes = {Placed(0, 1, Mat::Translate(100, 300)), Placed(1, 2, Mat::Translate(2100, 500))};
        cases.push_back({"smoothed bitmap fills", s, 1.0, kSmoothedTolerance});
    }
    {
        // Blend modes: each mode cairo has, once as a shape over two colours and once as a
        // sprite whose two overlapping children are composited together first.
        Scene s;
        s.width = 360;
        s.height = 120;
        s.background = 0x3060A0;
        Shape under;
        under.fills = {Solid(0xFFE0C020), Solid(0xFF20A040)};
        under.polygons = {Rect(0, 0, 7200, 1000, 1), Rect(0, 1000, 7200, 2400, 2)};
        s.shapes = {under, Square(0xFFC04080, 600), Square(0xB040C0E0, 600)};
        s.nodes = {Placed(0, 1)};
        const uint8_t modes[] = {2, 3, 4, 5, 6, 7, 8, 13, 14};
        uint16_t depth = 2;
        int32_t x = 100;
        for (uint8_t mode : modes) {
            Node shape = Placed(1, depth++, Mat::Translate(x, 700));
            shape.blendMode = mode;
            Node group;
            group.depth = depth++;
            group.blendMode = mode;
            group.matrix = Mat::Translate(x, 1500);
            group.children = {Placed(1, 1), Placed(2, 2, Mat::Translate(200, 250))};
            s.nodes.push_back(shape);
            s.nodes.push_back(group);
            x += 780;
        }
        // A translucent layer: its overlapping children are drawn opaque and the group faded
        // once, so the overlap shows no darker than the rest.
        Node faded;
        faded.depth = depth++;
        faded.blendMode = 2;
        faded.cxform.mult[3] = 128;
        faded.matrix = Mat::Translate(100, 100);
        faded.children = {Placed(1, 1), Placed(1, 2, Mat::Translate(300, 200))};
        s.nodes.push_back(faded);
        cases.push_back({"blend modes", s});
    }
    {
        // The same shapes at twice the stage size.
        Scene s;
        s.width = 80;
        s.height = 60;
        s.shapes = {Square(0xFF884422, 500)};
        s.nodes = {Placed(0, 1, Mat::ScaleRotate(1, 1, 10, 300, 200))};
        cases.push_back({"scale 2", s, 2.0});
    }
    return cases;
}

TEST(GoldenFrame, MatchesCairoDrawingTheSamePaths)
{
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(c.scene), c.scale, &error)) << error;
        ApplyMasks(p, c.scene);
        p.Render();
        CairoPicture ref(c.scene, c.scale);
        EXPECT_EQ(CompareWithCairo(p, ref, c.tolerance), "");
    }
}

} // namespace

namespace {

// A sprite with a scale-9 grid, its content nine coloured cells of a 1000-twip square cut at
// 200 and 800, drawn at several scales. The expected picture is worked out here from what the
// grid promises: corner cells keep their 200 twips, edge cells stretch along one axis, the
// centre takes the rest; a sprite too small for two corners shrinks them by its size over the
// corners' (plus one twip). Cairo draws those nine rectangles.
TEST(GoldenFrame, ScaleNineSpritesStretchTheirCentre)
{
    const uint32_t colours[9] = {0xFFCC0000, 0xFF00AA00, 0xFF0000CC, 0xFFCCCC00, 0xFF00CCCC,
                                 0xFFCC00CC, 0xFF884400, 0xFF448800, 0xFF004488};
    const int32_t cut[4] = {0, 200, 800, 1000};
    Shape cells;
    for (int i = 0; i < 9; ++i) {
        cells.fills.push_back(Solid(colours[i]));
        cells.polygons.push_back(Rect(cut[i % 3], cut[i / 3], cut[i % 3 + 1], cut[i / 3 + 1], i + 1));
    }
    // Edges of the three columns (or rows) of a 1000-twip side shown `size` twips long from `at`.
    auto split = [](int32_t at, double size) {
        double corner = size > 400 ? 200 : 200 * size / 401;
        return std::vector<double>{double(at), at + corner, at + size - corner, at + size};
    };
    struct Case {
        const char* name;
        double sx, sy;
        bool cached;
    };
    const Case cases[] = {{"stretched", 2.0, 1.5, false},
                          {"wide and flat", 3.0, 0.6, false},
                          {"too small for the corners", 0.3, 0.25, false},
                          {"stretched, cached as a bitmap", 2.0, 1.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.shapes = {cells};
        Node sprite;
        sprite.depth = 1;
        sprite.matrix = Mat::ScaleRotate(c.sx, c.sy, 0, 300, 300);
        sprite.children = {Placed(0, 1)};
        sprite.grid[0] = sprite.grid[2] = 200;
        sprite.grid[1] = sprite.grid[3] = 800;
        sprite.cacheAsBitmap = c.cached;
        s.nodes = {sprite};

        Scene expected;
        std::vector<double> xs = split(300, 1000 * c.sx), ys = split(300, 1000 * c.sy);
        for (int i = 0; i < 9; ++i) {
            Shape cell;
            cell.fills = {Solid(colours[i])};
            cell.polygons = {Rect(int32_t(std::lround(xs[size_t(i % 3)])), int32_t(std::lround(ys[size_t(i / 3)])),
                                  int32_t(std::lround(xs[size_t(i % 3 + 1)])),
                                  int32_t(std::lround(ys[size_t(i / 3 + 1)])))};
            expected.shapes.push_back(cell);
            expected.nodes.push_back(Placed(i, uint16_t(i + 1)));
        }
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(s), 1.0, &error)) << error;
        p.Render();
        CairoPicture ref(expected);
        EXPECT_EQ(CompareWithCairo(p, ref), "");
    }
}

// A red square morphing from 400 to 800 twips a side at (100, 100), placed at ratio 0 and then
// moved to the middle and the end of the morph: drawn at each size, the dirty areas following.
TEST(GoldenFrame, MorphShapesDrawAtTheirRatio)
{
    auto square = [](bool withStyles, int32_t size) {
        shapetest::ShapeWriter s;
        if (withStyles)
            s.StyleBits(1, 0).Change(0, 1, -1, true, 100, 100);
        else
            s.StyleBits(0, 0).Move(100, 100);
        s.Line(size, 0).Line(0, size).Line(-size, 0).Line(0, -size).End();
        return s;
    };
    Writer styles;
    styles.U8(1).U8(0).U8(0xFF).U8(0).U8(0).U8(0xFF).U8(0xFF).U8(0).U8(0).U8(0xFF).U8(0);
    shapetest::ShapeWriter start = square(true, 400), end = square(false, 800);
    Writer body;
    body.U16(1).RectRec({100, 500, 100, 500}).RectRec({100, 900, 100, 900});
    body.U32(uint32_t(styles.bytes.size() + start.w.bytes.size())).Raw(styles.bytes).Raw(start.w.bytes).Raw(end.w.bytes);
    SwfBuilder b(10, {0, 1200, 0, 1200});
    b.Tag(46, body.bytes, true).PlaceObject2(1, 1, nullptr, nullptr, false, 0).ShowFrame();
    b.PlaceObject2(1, -1, nullptr, nullptr, true, 32768).ShowFrame();
    b.PlaceObject2(1, -1, nullptr, nullptr, true, 65535).ShowFrame().End();

    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(b.Build(), 1.0, &error)) << error;
    // Side in pixels at each frame: 20, 30, 40 (from pixel 5).
    const int32_t sides[] = {20, 30, 40};
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            ASSERT_TRUE(p.NextFrame());
        }
        p.Render();
        int32_t last = 5 + sides[f] - 1;
        EXPECT_EQ(p.Pixel(6, 6), 0xFFFF0000u) << "frame " << f + 1;
        EXPECT_EQ(p.Pixel(last - 1, last - 1), 0xFFFF0000u) << "frame " << f + 1;
        EXPECT_EQ(p.Pixel(last + 2, last + 2), 0xFFFFFFFFu) << "frame " << f + 1;
        EXPECT_EQ(p.Pixel(5 + sides[2] - 2, 6), f == 2 ? 0xFFFF0000u : 0xFFFFFFFFu) << "frame " << f + 1;
    }
}

} // namespace

namespace {

// Damaged bitmap characters under a bitmap fill: the fill draws the fallback red (or the movie
// is refused or stops, with its error), and nothing else goes wrong.
TEST(GoldenFrame, DamagedBitmapsDrawTheFallbackColour)
{
    struct Case {
        const char* name;
        uint16_t code;
        std::vector<uint8_t> body; // after the character id
    };
    std::vector<uint8_t> hugeAndEmpty = Writer().U8(5).U16(0xFFFF).U16(0xFFFF).U8(0x78).U8(0x9C).bytes;
    std::vector<uint8_t> notZlib = Writer().U8(5).U16(4).U16(4).U32(0xDEADBEEF).U32(0x01020304).bytes;
    std::vector<uint8_t> zeroSize = Writer().U8(5).U16(0).U16(4).U8(0x78).U8(0x9C).bytes;
    std::vector<uint8_t> truncatedPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'};
    std::vector<uint8_t> notJpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x12, 0x34};
    const Case cases[] = {
        {"lossless, 65535 x 65535 with no data", 36, hugeAndEmpty},
        {"lossless, not zlib", 36, notZlib},
        {"lossless, zero width", 20, zeroSize},
        {"truncated PNG", 21, truncatedPng},
        {"damaged JPEG", 21, notJpeg},
        {"only the format byte", 36, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        Fill f;
        f.kind = Fill::kBitmap;
        f.matrix = Mat::ScaleRotate(20, 20, 0, 0, 0);
        Shape sh;
        sh.fills = {f};
        sh.polygons = {Rect(0, 0, 1000, 1000)};
        s.shapes = {sh};
        s.nodes = {Placed(0, 1, Mat::Translate(200, 200))};
        MovieWriter w(s);
        Writer body;
        body.U16(kFirstBitmapId).Raw(c.body);
        w.Builder().Tag(c.code, body.bytes, true);
        SwfBuilder b = w.Build();
        b.ShowFrame().End();
        swfshot::FramePlayer p;
        std::string error;
        if (!p.Load(b.Build(), 1.0, &error)) {
            EXPECT_NE(error, "");
            continue;
        }
        p.Render();
        if (!p.List().IsHalted()) {
            EXPECT_EQ(p.Pixel(30, 30), 0xFFFF0000u);
        }
        EXPECT_EQ(p.Pixel(2, 2), 0xFFFFFFFFu);
    }
}

} // namespace
