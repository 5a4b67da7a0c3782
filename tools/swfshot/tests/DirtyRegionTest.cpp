// Dirty regions: after a frame in which a few objects move, appear or go, only the changed
// areas are repainted (at most four rectangles) and the canvas equals a full repaint, for
// plain shapes, clips, masks, nested groups, cached and filtered surfaces and scroll areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

// An empty 400 x 300 stage of one colour.
Scene Stage(uint32_t background)
{
    Scene s;
    s.width = 400;
    s.height = 300;
    s.background = background;
    return s;
}

// A grid of 48 small squares, triangles and bitmap-filled squares at depths 1..48 on a
// 400 x 300 stage.
Scene Grid()
{
    Scene s = Stage(0x102030);
    Shape sq;
    sq.fills = {Solid(0xFFE0C040)};
    sq.polygons = {Rect(0, 0, 300, 300)};
    Shape tri;
    tri.fills = {Solid(0xA040C0E0)};
    tri.polygons = {Polygon{{{0, 0}, {360, 60}, {80, 340}}, 1}};
    Bitmap texels;
    texels.width = texels.height = 4;
    for (int32_t k = 0; k < 16; ++k)
        texels.argb.push_back(0xFF000000u | uint32_t(k * 16) << 16 | uint32_t(255 - k * 16));
    s.bitmaps = {texels};
    Shape tiled;
    Fill f;
    f.kind = Fill::kBitmap;
    f.matrix = Mat::ScaleRotate(40, 40, 0, 0, 0);
    tiled.fills = {f};
    tiled.polygons = {Rect(0, 0, 300, 300)};
    s.shapes = {sq, tri, tiled};
    for (int i = 0; i < 48; ++i) {
        Node n;
        n.shape = i % 5 == 0 ? 2 : i % 3 == 0 ? 1 : 0;
        n.depth = uint16_t(i + 1);
        n.matrix = Mat::Translate(200 + (i % 8) * 950, 200 + (i / 8) * 950);
        s.nodes.push_back(n);
    }
    return s;
}

struct Change {
    enum Kind { kMove, kRemove, kPlace } kind;
    uint16_t depth;
    Mat matrix;
};

std::vector<uint8_t> GridMovie(const std::vector<std::vector<Change>>& frames)
{
    Scene s = Grid();
    MovieWriter w(s);
    SwfBuilder b = w.Build();
    b.ShowFrame();
    for (const auto& frame : frames) {
        for (const Change& c : frame) {
            if (c.kind == Change::kRemove)
                b.RemoveObject2(c.depth);
            else
                b.Tag(26, PlaceTag(c.depth, c.kind == Change::kPlace ? 1 : -1, &c.matrix, nullptr, 0,
                                   c.kind == Change::kMove));
        }
        b.ShowFrame();
    }
    b.End();
    return b.Build();
}

TEST(DirtyRegion, FewChangesRepaintFewAreasAndMatchAFullRepaint)
{
    std::vector<std::vector<Change>> frames = {
        {{Change::kMove, 3, Mat::Translate(2200, 300)}, {Change::kMove, 21, Mat::ScaleRotate(1, 1, 30, 4000, 2500)}},
        {{Change::kRemove, 9, {}}, {Change::kMove, 40, Mat::Translate(7000, 5000)}},
        {{Change::kPlace, 60, Mat::Translate(3000, 3000)}, {Change::kMove, 3, Mat::Translate(2300, 300)},
         {Change::kMove, 47, Mat::ScaleRotate(1.5, 1.5, 0, 6400, 4000)}},
        {}, // nothing changes
    };
    std::vector<uint8_t> movie = GridMovie(frames);
    swfshot::FramePlayer dirty, full;
    std::string error;
    ASSERT_TRUE(dirty.Load(movie, 1.0, &error)) << error;
    ASSERT_TRUE(full.Load(movie, 1.0, &error)) << error;
    dirty.Render();
    const int64_t canvasArea = int64_t(dirty.Width()) * dirty.Height();
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 2));
        ASSERT_TRUE(dirty.NextFrame());
        ASSERT_TRUE(full.NextFrame());
        dirty.Render();
        full.RenderAll();
        const std::vector<SRECT>& regions = dirty.Renderer().lastRegions;
        EXPECT_LE(regions.size(), 4u);
        int64_t painted = 0;
        for (const SRECT& r : regions)
            painted += int64_t(r.xmax - r.xmin) * (r.ymax - r.ymin);
        if (frames[f].empty())
            EXPECT_EQ(painted, 0);
        else
            EXPECT_GT(painted, 0);
        EXPECT_LT(painted, canvasArea / 2);
        EXPECT_TRUE(dirty.Pixels() == full.Pixels());
    }
}

// A node that was never drawn adds only its new area; a moved one its old and new areas.
TEST(DirtyRegion, MovedNodeDirtiesItsOldAndNewPlaces)
{
    std::vector<uint8_t> movie = GridMovie({{{Change::kMove, 1, Mat::Translate(7200, 5200)}}});
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(movie, 1.0, &error)) << error;
    p.Render();
    ASSERT_TRUE(p.NextFrame());
    p.Render();
    const std::vector<SRECT>& regions = p.Renderer().lastRegions;
    ASSERT_FALSE(regions.empty());
    auto covers = [&](int32_t x, int32_t y) {
        for (const SRECT& r : regions)
            if (x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax)
                return true;
        return false;
    };
    // Old place around (10..25, 10..25) pixels, new around (360..375, 260..275).
    EXPECT_TRUE(covers(17, 17));
    EXPECT_TRUE(covers(367, 267));
    EXPECT_FALSE(covers(200, 150));
}

} // namespace

namespace {

// A sprite stretched to twice its width by a scale-9 grid, over two squares of its own, and a
// small square above it at depth 2, moved about to repaint small areas.
Scene StretchedGridScene() {
    Scene s;
    s.version = 12;  // children placed away move the grid's content bounds
    s.width = 420;
    s.height = 60;
    s.background = 0x102030;
    s.shapes = {Square(0xFFCC2020, 700), Square(0xFF2040CC, 700), Square(0xFF20C040, 100)};
    Node sprite;
    sprite.depth = 1;
    sprite.matrix = Mat::ScaleRotate(2, 1, 0, 0, 200);
    sprite.children = {Placed(0, 1), Placed(1, 2, Mat::Translate(1500, 0))};
    sprite.grid[0] = sprite.grid[2] = 100;
    sprite.grid[1] = sprite.grid[3] = 600;
    s.nodes = {sprite, Placed(2, 2, Mat::Translate(0, 1000))};
    return s;
}

}  // namespace

// Moving one child of a grid sprite moves the grid's content bounds and so stretches every
// other child anew: the first child, unchanged itself, is redrawn where the grid now puts it,
// also in a later frame where only a small area next to it is repainted, and the canvas
// equals a full repaint.
TEST(DirtyRegion, AChildThatMovesItsSpritesGridRedrawsItsSiblings) {
    std::vector<uint8_t> movie = Movie(StretchedGridScene(), 8);
    swfshot::FramePlayer dirty, full;
    std::string error;
    ASSERT_TRUE(dirty.Load(movie, 1.0, &error)) << error;
    ASSERT_TRUE(full.Load(movie, 1.0, &error)) << error;
    dirty.Render();
    auto step = [&](uint16_t top, uint16_t child, int32_t x, int32_t y) {
        SCOPED_TRACE(top == 1 ? "the second square moved" : "the small square moved");
        for (swfshot::FramePlayer* p : {&dirty, &full}) {
            ASSERT_TRUE(p->NextFrame());
            SObject* n = TopChild(*p, top);
            if (n && child) n = n->ChildAtDepth(child);
            ASSERT_NE(n, nullptr);
            n->matrix.tx = x;
            n->matrix.ty = y;
            n->Modify(SObject::kChanged);
        }
        dirty.Render();
        full.RenderAll();
        EXPECT_EQ(FrameDifference(dirty, full, 0, 0), "");
    };
    for (int32_t x : {5000, 1000, 3000}) {
        SCOPED_TRACE("second square at " + std::to_string(x));
        step(1, 2, x, 0);
        // The first square, stretched, reaches 1400 twips past where the second one starts;
        // the small square, moved next to its new right edge, repaints only around itself.
        const int32_t edge = x + 1400;
        EXPECT_EQ(dirty.Pixel(edge / 20 - 2, 15) & 0xFFFFFFu, 0xCC2020u);
        step(2, 0, edge - 200, 400);
        EXPECT_EQ(dirty.Pixel(edge / 20 - 2, 15) & 0xFFFFFFu, 0xCC2020u);
        EXPECT_EQ(dirty.Pixel((edge - 150) / 20, 22) & 0xFFFFFFu, 0x20C040u);
    }
}

namespace {

// A scene, what is done to it once loaded, and what moves in each frame: the same is done to
// a player repainted through its dirty regions and to one repainted whole.
struct RepaintCase {
    const char* name;
    Scene scene;
    std::function<void(swfshot::FramePlayer&)> setUp;
    std::function<void(swfshot::FramePlayer&, int)> frame;
};

void MoveTo(SObject* n, int32_t x, int32_t y) {
    ASSERT_NE(n, nullptr);
    n->matrix.tx = x;
    n->matrix.ty = y;
    n->Modify(SObject::kChanged);
}

// 300 small squares and triangles over a 400 x 300 stage at depths 1..300: whole-pixel,
// fractional and turned placements, opaque and translucent.
Scene ManyShapes() {
    Scene s = Stage(0x203040);
    Shape tri;
    tri.fills = {Solid(0xA040C0E0)};
    tri.polygons = {Polygon{{{0, 0}, {260, 40}, {60, 240}}, 1}};
    s.shapes = {Square(0xFFE0C040, 200), Square(0x80C02060, 240), tri};
    for (int i = 0; i < 300; ++i) {
        const int32_t x = (i * 37 % 380) * 20 + (i % 4 == 1 ? 7 : 0), y = (i * 53 % 280) * 20 + (i % 4 == 1 ? 13 : 0);
        s.nodes.push_back(Placed(i % 3, uint16_t(i + 1),
                                 i % 4 == 3 ? Mat::ScaleRotate(1, 1, i % 90, x, y) : Mat::Translate(x, y)));
    }
    return s;
}

// A sprite at depth 1 holding `children` of the scene's shapes, above the many shapes.
Scene WithSprite(Node sprite) {
    Scene s = ManyShapes();
    for (Node& n : s.nodes) ++n.depth;
    sprite.depth = 1;
    s.nodes.push_back(sprite);
    std::rotate(s.nodes.rbegin(), s.nodes.rbegin() + 1, s.nodes.rend());
    return s;
}

Node SpriteOf(std::vector<Node> children, Mat m = {}) {
    Node sprite;
    sprite.children = std::move(children);
    sprite.matrix = m;
    return sprite;
}

std::vector<RepaintCase> RepaintCases() {
    std::vector<RepaintCase> cases;
    cases.push_back({"local moves", ManyShapes(), nullptr, [](swfshot::FramePlayer& p, int f) {
                         for (uint16_t d = 1; d <= 6; ++d)
                             MoveTo(TopChild(p, d), (f * 7 + d * 13) % 90 * 20, (f * 5 + d * 11) % 70 * 20);
                     }});
    cases.push_back({"scattered moves", ManyShapes(), nullptr, [](swfshot::FramePlayer& p, int f) {
                         for (int k = 0; k < 8; ++k)
                             MoveTo(TopChild(p, uint16_t(1 + (f * 71 + k * 37) % 300)), (f * 131 + k * 97) % 390 * 20,
                                    (f * 89 + k * 61) % 290 * 20 + 5);
                     }});
    // Moves of a pixel or less: old and new areas overlap, and regions overlap each other.
    cases.push_back({"overlapping regions", ManyShapes(), nullptr, [](swfshot::FramePlayer& p, int f) {
                         for (uint16_t d : {10, 11, 40, 41, 42}) {
                             SObject* n = TopChild(p, d);
                             MoveTo(n, n->matrix.tx + (f % 2 ? 13 : -20), n->matrix.ty + 20);
                         }
                     }});
    cases.push_back({"hidden and shown", ManyShapes(), nullptr, [](swfshot::FramePlayer& p, int f) {
                         for (uint16_t d : {5, 77, 150}) {
                             SObject* n = TopChild(p, uint16_t(d + f % 2));
                             n->flags ^= SObject::kVisible;
                             n->Modify();
                         }
                     }});
    {
        // A clip layer at depth 1 that clips the next 40 shapes, moved with one of them.
        Scene s = WithSprite(SpriteOf({Placed(0, 1)}));
        s.nodes[0] = Placed(2, 1, Mat::ScaleRotate(4, 4, 0, 1000, 800));
        s.nodes[0].clipDepth = 41;
        cases.push_back({"clip layer", s, nullptr, [](swfshot::FramePlayer& p, int f) {
                             MoveTo(TopChild(p, 1), 1000 + f * 130, 800 + f * 70);
                             MoveTo(TopChild(p, 20), f * 400, f * 300);
                             MoveTo(TopChild(p, 60), 2000 + f * 200, 1000);
                         }});
    }
    {
        // A sprite of shapes masked by a sibling square; the mask moves.
        Scene s = WithSprite(SpriteOf({Placed(0, 1), Placed(1, 2, Mat::Translate(150, 90)), Placed(2, 3, Mat::Translate(300, 0))},
                                      Mat::ScaleRotate(3, 3, 0, 2000, 1500)));
        s.nodes.push_back(Placed(0, 400, Mat::ScaleRotate(2, 2, 10, 2300, 1700)));
        cases.push_back({"mask",
                         s,
                         [](swfshot::FramePlayer& p) { LinkMask(TopChild(p, 1), TopChild(p, 400)); },
                         [](swfshot::FramePlayer& p, int f) {
                             MoveTo(TopChild(p, 400), 2300 + f * 90, 1700 + f * 50);
                             MoveTo(TopChild(p, 200), 2100 + f * 60, 1500);
                         }});
    }
    {
        // Nested sprites and a multiply group: children move inside them, and the sprites move.
        Node inner = SpriteOf({Placed(0, 1), Placed(2, 2, Mat::Translate(200, 100))}, Mat::Translate(400, 300));
        inner.depth = 3;
        Node outer = SpriteOf({Placed(1, 1), Placed(0, 2, Mat::Translate(900, 0)), inner}, Mat::Translate(3000, 2000));
        outer.blendMode = 3;
        cases.push_back({"nested sprites", WithSprite(outer), nullptr, [](swfshot::FramePlayer& p, int f) {
                             SObject* sprite = TopChild(p, 1);
                             MoveTo(sprite->ChildAtDepth(2), 900 + f * 100, f * 40);
                             MoveTo(sprite->ChildAtDepth(3)->ChildAtDepth(1), f * 60, f * 80);
                             if (f % 2) MoveTo(sprite, 3000 + f * 140, 2000);
                             MoveTo(TopChild(p, 150), f * 300, 3000);
                         }});
    }
    {
        Node sprite = SpriteOf({Placed(0, 1), Placed(1, 2, Mat::Translate(300, 200)), Placed(2, 3, Mat::Translate(0, 300))},
                               Mat::Translate(2000, 2000));
        sprite.cacheAsBitmap = true;
        cases.push_back({"cached surface", WithSprite(sprite), nullptr, [](swfshot::FramePlayer& p, int f) {
                             SObject* s = TopChild(p, 1);
                             MoveTo(s->ChildAtDepth(2), 300 + f * 40, 200 + f * 20);
                             if (f % 2) MoveTo(s, 2000 + f * 100, 2000 + f * 40);
                             MoveTo(TopChild(p, 120), 2100 + f * 50, 2100);
                         }});
    }
    {
        Node sprite = SpriteOf({Placed(0, 1), Placed(2, 2, Mat::Translate(300, 200))}, Mat::Translate(3000, 2500));
        cases.push_back({"filter",
                         WithSprite(sprite),
                         [](swfshot::FramePlayer& p) {
                             FilterList blur;
                             auto* b = new NativeBlurFilter();
                             b->blurX = b->blurY = 8;
                             b->quality = 2;
                             blur.Append(b);
                             p.List().SetFilters(TopChild(p, 1), blur);
                         },
                         [](swfshot::FramePlayer& p, int f) {
                             SObject* s = TopChild(p, 1);
                             MoveTo(s->ChildAtDepth(2), 300 + f * 60, 200);
                             if (f % 2) MoveTo(s, 3000 + f * 120, 2500);
                             MoveTo(TopChild(p, 90), 3100 + f * 40, 2600);
                         }});
    }
    {
        Node sprite = SpriteOf({Placed(0, 1), Placed(1, 2, Mat::Translate(400, 300)), Placed(2, 3, Mat::Translate(900, 600))},
                               Mat::Translate(1000, 1000));
        cases.push_back({"scroll rectangle",
                         WithSprite(sprite),
                         [](swfshot::FramePlayer& p) { p.List().SetScrollRect(TopChild(p, 1), true, 100, 100, 1000, 800); },
                         [](swfshot::FramePlayer& p, int f) {
                             p.List().SetScrollRect(TopChild(p, 1), true, 100 + f * 40, 100, 1000, 800);
                             MoveTo(TopChild(p, 1)->ChildAtDepth(2), 400 + f * 30, 300);
                             MoveTo(TopChild(p, 70), f * 500, 2000);
                         }});
    }
    return cases;
}

}  // namespace

// Whatever the scene holds, repainting only the dirty regions gives the canvas a full repaint
// gives, pixel for pixel, frame after frame; and the regions leave most of the stage alone.
TEST(DirtyRegion, RegionRepaintsMatchFullRepaints) {
    for (RepaintCase& c : RepaintCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> movie = Movie(c.scene);
        swfshot::FramePlayer dirty, full;
        std::string error;
        ASSERT_TRUE(dirty.Load(movie, 1.0, &error)) << error;
        ASSERT_TRUE(full.Load(movie, 1.0, &error)) << error;
        if (c.setUp) {
            c.setUp(dirty);
            c.setUp(full);
        }
        dirty.Render();
        full.RenderAll();
        const int64_t canvasArea = int64_t(dirty.Width()) * dirty.Height();
        for (int f = 1; f <= 4; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            c.frame(dirty, f);
            c.frame(full, f);
            dirty.Render();
            full.RenderAll();
            int64_t painted = 0;
            for (const SRECT& r : dirty.Renderer().lastRegions) painted += int64_t(r.xmax - r.xmin) * (r.ymax - r.ymin);
            EXPECT_GT(painted, 0);
            EXPECT_LT(painted, canvasArea);
            const std::vector<uint32_t> a = dirty.Pixels(), b = full.Pixels();
            ASSERT_EQ(a.size(), b.size());
            size_t first = 0;
            while (first < a.size() && a[first] == b[first]) ++first;
            EXPECT_EQ(first, a.size()) << "first differing pixel (" << first % size_t(dirty.Width()) << ", "
                                       << first / size_t(dirty.Width()) << "): " << std::hex << a[first] << " against "
                                       << b[first];
        }
    }
}
