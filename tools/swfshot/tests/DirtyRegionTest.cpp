// Dirty regions: after a frame in which a few objects move, appear or go, only the changed
// areas are repainted (at most four rectangles) and the canvas equals a full repaint.
#include <gtest/gtest.h>

#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

// A grid of 48 small squares, triangles and bitmap-filled squares at depths 1..48 on a
// 400 x 300 stage.
Scene Grid()
{
    Scene s;
    s.width = 400;
    s.height = 300;
    s.background = 0x102030;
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
