// Scroll rectangles: only the rectangle {0, width} x {0, height} of a sprite shows, with the
// sprite's content moved by minus the rectangle's (x, y). The reference is the same sprite
// with its content placed at minus (x, y) and a clip layer of the rectangle over it, drawn by
// the same walk. Tolerance: inside shapes channels agree within 2; on an outline within 32
// (a surface keeps premultiplied pixels composited once more, see CachedSurfaceTest), and
// within 64 when the sprite is turned: the clip layer's corners come from its shape record and
// the scroll rectangle's from the rectangle itself, each rounded to sub-pixels on its own, so
// a turned edge may lie a quarter pixel apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/FrameCompare.h"
#include "tools/swfshot/tests/SceneFixture.h"

using namespace scene;

namespace {

// A 3 x 3 board of squares, 400 twips each, in nine colours; shape 9 is the clip rectangle,
// shape 10 a script mask over the middle square's top-left corner (board 300 to 600).
constexpr int32_t kCell = 400;
constexpr int kClipShape = 9;
constexpr int kMaskShape = 10;
constexpr int32_t kMaskAt = 300, kMaskSize = 300;
constexpr uint16_t kMaskedDepth = 6, kMaskDepth = 50;

struct ScrollRect {
    int32_t x, y, width, height; // twips
};

std::vector<Shape> Board(const ScrollRect& r)
{
    const uint32_t colours[9] = {0xFFCC2020, 0xFF20A040, 0xFF2040CC, 0xFFE0C000, 0xFF9020B0,
                                 0xFF10B0B0, 0xFF804000, 0xFF303030, 0xFFFF80C0};
    std::vector<Shape> shapes;
    for (uint32_t c : colours) {
        Shape s;
        s.fills = {Solid(c)};
        s.polygons = {Rect(0, 0, kCell, kCell)};
        shapes.push_back(s);
    }
    Shape clip;
    clip.fills = {Solid(0xFF000000)};
    clip.polygons = {Rect(0, 0, r.width, r.height)};
    shapes.push_back(clip);
    Shape mask;
    mask.fills = {Solid(0xFF000000)};
    mask.polygons = {Rect(0, 0, kMaskSize, kMaskSize)};
    shapes.push_back(mask);
    return shapes;
}

// The sprite at depth 1 holding the board. As the reference, the board is moved by minus
// (x, y) and clipped by the rectangle. Masked, the sprite also holds the mask, linked by
// LoadBoard.
Scene BoardScene(const Mat& m, bool cached, const ScrollRect& r, bool reference, bool masked = false)
{
    Scene s;
    s.width = 160;
    s.height = 120;
    s.shapes = Board(r);
    Node sprite;
    sprite.depth = 1;
    sprite.matrix = m;
    sprite.cacheAsBitmap = cached;
    const int32_t dx = reference ? -r.x : 0, dy = reference ? -r.y : 0;
    if (reference) {
        Node clip;
        clip.shape = kClipShape;
        clip.depth = 1;
        clip.clipDepth = 100;
        sprite.children.push_back(clip);
    }
    for (int i = 0; i < 9; ++i) {
        Node square;
        square.shape = i;
        square.depth = uint16_t(i + 2);
        square.matrix = Mat::Translate(dx + (i % 3) * kCell, dy + (i / 3) * kCell);
        sprite.children.push_back(square);
    }
    if (masked) {
        Node mask;
        mask.shape = kMaskShape;
        mask.depth = kMaskDepth;
        mask.matrix = Mat::Translate(dx + kMaskAt, dy + kMaskAt);
        sprite.children.push_back(mask);
    }
    s.nodes = {sprite};
    return s;
}

void SetScroll(swfshot::FramePlayer& p, const ScrollRect& r)
{
    p.List().SetScrollRect(Sprite(p), true, r.x, r.y, r.width, r.height);
}

// A movie of the board scene; masked, the middle square is masked by the sprite's mask node.
bool LoadBoard(swfshot::FramePlayer& p, const Mat& m, bool cached, const ScrollRect& r, bool reference, bool masked,
               std::string* error)
{
    if (!p.Load(Movie(BoardScene(m, cached, r, reference, masked)), 1.0, error))
        return false;
    if (!masked)
        return true;
    SObject* square = Sprite(p)->ChildAtDepth(kMaskedDepth);
    SObject* mask = Sprite(p)->ChildAtDepth(kMaskDepth);
    if (!square || !mask) {
        *error = "the masked square or its mask is missing";
        return false;
    }
    LinkMask(square, mask);
    return true;
}

struct Placement {
    const char* name;
    Mat matrix;
    bool cached;
    int outline = kOutlineTolerance;
    // A mask under the scrolled sprite: it moves with the content.
    bool masked = false;
};

const Placement kPlacements[] = {
    {"drawn directly", Mat::Translate(400, 300), false},
    {"through a surface", Mat::Translate(400, 300), true},
    {"turned, directly", Mat::ScaleRotate(1, 1, 20, 1200, 200), false, 64},
    {"turned, through a surface", Mat::ScaleRotate(1, 1, 20, 1200, 200), true, 64},
    {"scaled, directly", Mat::ScaleRotate(1.5, 1.25, 0, 300, 250), false},
    {"scaled, through a surface", Mat::ScaleRotate(1.5, 1.25, 0, 300, 250), true},
    {"masked, directly", Mat::Translate(400, 300), false, kOutlineTolerance, true},
    {"masked, through a surface", Mat::Translate(400, 300), true, kOutlineTolerance, true},
    {"masked and turned, directly", Mat::ScaleRotate(1, 1, 20, 1200, 200), false, 64, true},
    {"masked and scaled, through a surface", Mat::ScaleRotate(1.5, 1.25, 0, 300, 250), true, kOutlineTolerance,
     true},
};

TEST(ScrollRect, ShowsItsAreaOfTheContentAtTheOrigin)
{
    const ScrollRect rects[] = {{200, 300, 700, 500}, {0, 0, 1200, 1200}, {-100, 60, 500, 900}};
    for (const Placement& c : kPlacements) {
        // The whole board does not depend on the rectangle: one drawing serves every rectangle.
        swfshot::FramePlayer plain;
        std::string error;
        ASSERT_TRUE(LoadBoard(plain, c.matrix, false, rects[0], false, c.masked, &error)) << error;
        plain.Render();
        for (const ScrollRect& r : rects) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(r.x) + "," + std::to_string(r.y));
            swfshot::FramePlayer scrolled, reference;
            ASSERT_TRUE(LoadBoard(scrolled, c.matrix, c.cached, r, false, c.masked, &error)) << error;
            ASSERT_TRUE(LoadBoard(reference, c.matrix, false, r, true, c.masked, &error)) << error;
            scrolled.Render();
            SetScroll(scrolled, r);
            scrolled.Render();
            reference.Render();
            EXPECT_EQ(FrameDifference(scrolled, reference, kInteriorTolerance, c.outline), "");
            // Taken away again: the whole board.
            scrolled.List().SetScrollRect(Sprite(scrolled), false, 0, 0, 0, 0);
            scrolled.Render();
            EXPECT_EQ(FrameDifference(scrolled, plain, kInteriorTolerance, kOutlineTolerance), "");
        }
    }
}

// The rectangle moved frame after frame: the canvas, repainted only where the dirty regions
// say (and a surface's pixels moved), equals a fresh drawing of the same state.
TEST(ScrollRect, MovingTheRectangleRepaintsWhatChanged)
{
    const ScrollRect path[] = {{200, 300, 700, 500}, {220, 300, 700, 500}, {220, 260, 700, 500},
                               {400, 100, 700, 500}, {390, 110, 700, 500}, {395, 110, 700, 500},
                               {0, 0, 700, 500},     {0, 0, 900, 400}};
    for (const Placement& c : kPlacements) {
        SCOPED_TRACE(c.name);
        swfshot::FramePlayer moving;
        std::string error;
        ASSERT_TRUE(LoadBoard(moving, c.matrix, c.cached, path[0], false, c.masked, &error)) << error;
        moving.Render();
        for (const ScrollRect& r : path) {
            SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
            SetScroll(moving, r);
            moving.Render();
            swfshot::FramePlayer fresh;
            ASSERT_TRUE(LoadBoard(fresh, c.matrix, c.cached, r, false, c.masked, &error)) << error;
            SetScroll(fresh, r);
            fresh.Render();
            EXPECT_EQ(FrameDifference(moving, fresh, 0, 0), "");
        }
    }
}

// A cached surface scrolled by whole pixels moves its pixels and draws only the strip they
// uncover; a scroll by part of a pixel draws it all again.
TEST(ScrollRect, SurfacesScrollTheirPixels)
{
    struct Step {
        const char* name;
        int32_t dx, dy; // twips
        bool blit;
        int32_t stripWidth, stripHeight; // pixels drawn, -1 for the whole surface
    };
    const Step steps[] = {
        {"10 pixels right", 200, 0, true, 10, -1},
        {"10 pixels up", 0, -200, true, -1, 10},
        {"half a pixel", 10, 0, false, -1, -1},
        {"farther than the surface", 2000, 0, false, -1, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ScrollRect start{200, 300, 700, 500};
        const ScrollRect moved{start.x + step.dx, start.y + step.dy, start.width, start.height};
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(p.Load(Movie(BoardScene(Mat::Translate(400, 300), true, start, false)), 1.0, &error)) << error;
        SetScroll(p, start);
        p.Render();
        RenderTarget* own = Sprite(p)->Aux().ownRenderTarget;
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(own->active);
        const int32_t redraws = own->redraws, blits = own->blits;
        SetScroll(p, moved);
        p.Render();
        EXPECT_EQ(own->blits - blits, step.blit ? 1 : 0);
        EXPECT_EQ(own->redraws - redraws, 1);
        // The strip, with the clip's edge pixels and the spare pixel around the surface.
        const int64_t w = step.stripWidth < 0 ? own->surfaceWidth : step.stripWidth + 4;
        const int64_t h = step.stripHeight < 0 ? own->surfaceHeight : step.stripHeight + 4;
        EXPECT_LE(own->lastDrawnArea, w * h);
        if (!step.blit) {
            EXPECT_EQ(own->lastDrawnArea, int64_t(own->surfaceWidth) * own->surfaceHeight);
        }
    }
}

// Twips of the stage to the canvas's sub-pixels at scale 1 (4 sub-pixels per pixel).

// The board square hit at the point (0 to 8), -1 for none.
int HitSquare(swfshot::FramePlayer& p, SPOINT pt)
{
    render::RenderState s;
    s.matrix = p.List().camera;
    SObject* found = nullptr;
    SObject::HitTestPoint(p.List().Root()->firstChild, &found, &s, pt, false, false);
    return found && found->parent == Sprite(p) ? found->depth - 2 : -1;
}

// Only what shows is hit, at the place it shows; a turned rectangle hits by its own outline,
// not by its bounding box.
TEST(ScrollRect, HitTestsFollowTheRectangle)
{
    struct Case {
        const char* name;
        Mat matrix;
        SPOINT point; // stage twips
        int square;
        bool masked = false;
    };
    // Scroll (200, 300), 700 x 500: stage x = sprite x + 400 - 200 shows board x.
    const Case cases[] = {
        {"inside, first row's middle square", Mat::Translate(400, 300), {400 + 500 - 200, 300 + 350 - 300}, 1},
        {"inside, second row's first square", Mat::Translate(400, 300), {400 + 250 - 200, 300 + 500 - 300}, 3},
        {"content left of the rectangle", Mat::Translate(400, 300), {400 + 100 - 200, 300 + 500 - 300}, -1},
        {"right of the rectangle", Mat::Translate(400, 300), {400 + 750, 300 + 100}, -1},
        {"below the rectangle", Mat::Translate(400, 300), {400 + 100, 300 + 560}, -1},
        // Turned 45 degrees about its origin at (1600, 200): the local point (690, 10) lies
        // inside; (10, 490) too; (-10, 250) is outside the rectangle yet inside its box.
        {"turned, near a corner", Mat::ScaleRotate(1, 1, 45, 1600, 200), {1600 + 481, 200 + 495}, 2},
        {"turned, inside the box only", Mat::ScaleRotate(1, 1, 45, 1600, 200), {1600 - 184, 200 + 170}, -1},
        // The middle square (board 400 to 800) shows only under the mask (board 300 to 600),
        // which scrolls with it.
        {"masked, under the mask", Mat::Translate(400, 300), {400 + 450 - 200, 300 + 450 - 300}, 4, true},
        {"masked, beside the mask", Mat::Translate(400, 300), {400 + 750 - 200, 300 + 750 - 300}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swfshot::FramePlayer p;
        std::string error;
        ASSERT_TRUE(LoadBoard(p, c.matrix, false, {200, 300, 700, 500}, false, c.masked, &error)) << error;
        SetScroll(p, {200, 300, 700, 500});
        p.Render();
        EXPECT_EQ(HitSquare(p, At(c.point.x, c.point.y)), c.square);
    }
}

} // namespace
