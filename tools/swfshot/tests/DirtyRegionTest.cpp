// Dirty regions: after a frame in which a few objects move, appear or go, only the changed
// areas are repainted (at most four rectangles) and the canvas equals a full repaint.
#include <gtest/gtest.h>

#include "tools/swfshot/SwfShot.h"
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
