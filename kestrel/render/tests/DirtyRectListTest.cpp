/*
 * Checks how areas to redraw are collected, merged, capped and clipped, from the bare rectangle
 * list up to the display list and its render target. The list tests append rectangles by hand and
 * compare the survivors in order, so they pin the slot a merged rectangle lands in as well as its
 * size. Tests without a canvas set the target active themselves, because an inactive target drops
 * additions. Others attach canvases and cameras to see the bounds follow, and one covers walks
 * over registered display lists and coordinate scaling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/displaylist/DirtyRectList.h"
#include "kestrel/render/displaylist/DisplayListManager.h"
#include "kestrel/render/displaylist/RenderTarget.h"

namespace {

// Takes both x edges, then both y edges, not two corners: R(0, 10, 0, 30) is 10 wide and 30 high.
SRECT R(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    return SRECT::Make(x0, x1, y0, y1);
}

DirtyRectList ListOf(std::initializer_list<SRECT> rects)
{
    DirtyRectList l;
    for (const SRECT& r : rects)
        l.Append(r);
    return l;
}

// A pair costs the area of the rectangle around both, less their own two areas. Unforced, a merge
// needs a negative cost: the overlapping pair gives 150 - 200 = -50 and merges, the touching pair
// gives 200 - 200 = 0 and stays. Forced, the lowest cost wins: of the three, columns 0 to 10 and
// 12 to 22 cost 220 - 200 = 20.
TEST(DirtyRectList, MergeCheapestPair)
{
    struct Case {
        const char* what;
        std::vector<SRECT> in;
        bool force;
        bool merged;
        // Order matters: the merged rectangle takes the slot of the pair's earlier member, so in
        // the case of three the one at 500 stays second.
        std::vector<SRECT> out;
    } cases[] = {
        {"one rectangle", {R(0, 10, 0, 10)}, true, false, {R(0, 10, 0, 10)}},
        {"touching, not forced", {R(0, 10, 0, 10), R(10, 20, 0, 10)}, false, false, {R(0, 10, 0, 10), R(10, 20, 0, 10)}},
        {"touching, forced", {R(0, 10, 0, 10), R(10, 20, 0, 10)}, true, true, {R(0, 20, 0, 10)}},
        {"overlapping saves area", {R(0, 10, 0, 10), R(5, 15, 0, 10)}, false, true, {R(0, 15, 0, 10)}},
        {"far apart, forced", {R(0, 10, 0, 10), R(100, 110, 100, 110)}, true, true, {R(0, 110, 0, 110)}},
        {"the cheapest of three",
         {R(0, 10, 0, 10), R(500, 510, 0, 10), R(12, 22, 0, 10)},
         true,
         true,
         {R(0, 22, 0, 10), R(500, 510, 0, 10)}},
        {"ties keep the first pair",
         {R(0, 10, 0, 10), R(20, 30, 0, 10), R(40, 50, 0, 10)},
         true,
         true,
         {R(0, 30, 0, 10), R(40, 50, 0, 10)}},
        {"an empty rectangle takes the other whole", {SRECT(), R(3, 4, 5, 6)}, true, true, {R(3, 4, 5, 6)}},
    };
    for (auto& c : cases) {
        DirtyRectList l;
        for (const SRECT& r : c.in)
            l.Append(r);
        EXPECT_EQ(l.MergeCheapestPair(c.force), c.merged) << c.what;
        ASSERT_EQ(l.count, int32_t(c.out.size())) << c.what;
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(l.rects[i], c.out[i]) << c.what << " #" << i;
            // Areas are stored beside the rectangles, so a merge has to update both or they drift
            // apart.
            EXPECT_EQ(l.areas[i], l.rects[i].Area()) << c.what;
        }
    }
}

TEST(DirtyRectList, CoalesceSplitsOverlaps)
{
    // Crossing bars: merging wastes 300, both splits waste 200.
    DirtyRectList cross = ListOf({R(0, 30, 10, 20), R(10, 20, 0, 30)});
    // The two results no longer overlap: a 10 x 10 stub of the upright bar and a 30 x 20 block
    // over the rest. They hold 700 of the 900 in the surrounding square, under seven eighths
    // (787.5), so they are not joined.
    EXPECT_EQ(cross.Coalesce(), 2);
    EXPECT_EQ(cross.rects[0], R(10, 20, 0, 10));
    EXPECT_EQ(cross.rects[1], R(0, 30, 10, 30));

    // Overlapping enough to merge.
    DirtyRectList near = ListOf({R(0, 10, 0, 10), R(2, 12, 0, 10), R(100, 110, 0, 10)});
    EXPECT_EQ(near.Coalesce(), 2);
    EXPECT_EQ(near.rects[0], R(0, 12, 0, 10));
    EXPECT_EQ(near.rects[1], R(100, 110, 0, 10));
}

// Pieces that cover at least seven eighths of the rectangle around them become that rectangle;
// below that they stay apart.
TEST(DirtyRectList, CoalesceJoinsPiecesThatNearlyFillTheirBounds)
{
    // In a box of 100 x 100 the limit is 8750. The bands cover 3000 + 3200 + 3400 = 9600 and join,
    // 5000 + 3750 meets the limit exactly and joins, 5000 + 3700 falls short. Each huge half
    // covers 5 x 10^17, which a 32-bit area could not hold.
    struct Case {
        const char* what;
        std::vector<SRECT> in;
        std::vector<SRECT> out;
    } cases[] = {
        {"three bands with thin gaps", {R(0, 100, 0, 30), R(0, 100, 32, 64), R(0, 100, 66, 100)}, {R(0, 100, 0, 100)}},
        {"all of the box but an eighth", {R(0, 100, 0, 50), R(0, 75, 50, 100)}, {R(0, 100, 0, 100)}},
        {"just under seven eighths", {R(0, 100, 0, 50), R(0, 74, 50, 100)}, {R(0, 100, 0, 50), R(0, 74, 50, 100)}},
        {"far apart", {R(0, 10, 0, 10), R(100, 110, 100, 110)}, {R(0, 10, 0, 10), R(100, 110, 100, 110)}},
        {"huge pieces do not wrap",
         {R(-500000000, 500000000, -500000000, 0), R(-500000000, 500000000, 0, 500000000)},
         {R(-500000000, 500000000, -500000000, 500000000)}},
    };
    for (const Case& c : cases) {
        DirtyRectList l;
        for (const SRECT& r : c.in) l.Append(r);
        l.Coalesce();
        ASSERT_EQ(l.count, int32_t(c.out.size())) << c.what;
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(l.rects[i], c.out[i]) << c.what << " #" << i;
    }
}

struct Target {
    RenderTarget target{nullptr, nullptr};
    Target()
    {
        target.active = true;
        target.bounds = R(0, 400, 0, 400);
    }
};

TEST(DirtyRectList, RenderTargetAdditions)
{
    // Sub-pixel factor 4: growth by 8 on every side.
    {
        Target t;
        // The last argument asks for the growth: 100 to 101 becomes 92 to 109. The cases below
        // pass false to keep their coordinates exact.
        t.target.AddDirtyRect(R(100, 101, 100, 101), true);
        ASSERT_EQ(t.target.dirty.count, 1);
        EXPECT_EQ(t.target.dirty.rects[0], R(92, 109, 92, 109));
        EXPECT_EQ(t.target.unionRect, R(92, 109, 92, 109));
    }
    {
        // Outside the bounds: dropped; touching the edge: clipped to zero width and kept.
        Target t;
        t.target.AddDirtyRect(R(500, 600, 0, 10), false);
        EXPECT_EQ(t.target.dirty.count, 0);
        t.target.AddDirtyRect(R(400, 450, 0, 10), false);
        ASSERT_EQ(t.target.dirty.count, 1);
        EXPECT_EQ(t.target.dirty.rects[0], R(400, 400, 0, 10));
    }
    {
        // The fourth rectangle forces the list back to three.
        Target t;
        for (int i = 0; i < 4; ++i)
            t.target.AddDirtyRect(R(i * 100, i * 100 + 10, 0, 10), false);
        // The union still encloses all four additions, although two of them now share one
        // rectangle.
        EXPECT_EQ(t.target.dirty.count, 3);
        EXPECT_EQ(t.target.unionRect, R(0, 310, 0, 10));
        for (int i = 0; i < 10; ++i)
            t.target.AddDirtyRect(R(i * 37, i * 37 + 5, i * 30, i * 30 + 5), false);
        EXPECT_LE(t.target.dirty.count, 3);
    }
    {
        // Inactive or ignoring: nothing.
        Target t;
        // Each flag is tried alone, so either one by itself has to stop an addition.
        t.target.active = false;
        t.target.AddDirtyRect(R(0, 10, 0, 10), false);
        EXPECT_EQ(t.target.dirty.count, 0);
        t.target.active = true;
        t.target.ignoreAdditions = true;
        t.target.AddDirtyRect(R(0, 10, 0, 10), false);
        EXPECT_EQ(t.target.dirty.count, 0);
    }
}

TEST(DirtyRectList, DisplayListInvalidateAllAndView)
{
    DisplayList list;
    list.GetRenderTarget()->active = true;
    list.InvalidateAll();
    list.InvalidateAll();
    ASSERT_EQ(list.GetRenderTarget()->dirty.count, 1);
    EXPECT_EQ(list.GetRenderTarget()->dirty.rects[0], list.GetRenderTarget()->bounds);

    // The view list has its own clip and its own cap, four rectangles instead of three. Clipping x
    // 200 to 300 against 0 to 100 leaves a left edge of 200 beyond a right edge of 100, and that
    // rectangle is dropped.
    list.viewClip = R(0, 100, 0, 100);
    list.AddViewDirtyRect(R(50, 150, 50, 150));
    list.AddViewDirtyRect(R(200, 300, 0, 10)); // inverted once clipped
    ASSERT_EQ(list.viewDirty.count, 1);
    EXPECT_EQ(list.viewDirty.rects[0], R(50, 100, 50, 100));
    for (int i = 0; i < 6; ++i)
        list.AddViewDirtyRect(R(i * 10, i * 10 + 2, 0, 2));
    EXPECT_LE(list.viewDirty.count, 4);
    list.ClearViewDirtyList();
    EXPECT_EQ(list.viewDirty.count, 0);
}

TEST(DirtyRectList, BackgroundColourPriorities)
{
    DisplayList list;
    list.GetRenderTarget()->active = true;
    list.SetBackgroundColor(int32_t(0xFF112233), 3);
    list.GetRenderTarget()->dirty.Clear();
    list.SetBackgroundColor(int32_t(0xFF445566), 2); // lower priority: ignored
    EXPECT_EQ(uint32_t(list.backgroundColor), 0xFF112233u);
    list.SetBackgroundColor(int32_t(0xFF112233), -1); // same colour: nothing dirty
    EXPECT_EQ(list.GetRenderTarget()->dirty.count, 0);
    // A priority of -1 gets past the stored 3 where 2 did not, and leaves the 3 in place for later
    // calls to be measured against.
    list.SetBackgroundColor(int32_t(0xFF445566), -1);
    EXPECT_EQ(uint32_t(list.backgroundColor), 0xFF445566u);
    EXPECT_EQ(list.backgroundPriority, 3);
    EXPECT_EQ(list.GetRenderTarget()->dirty.count, 1);
    list.ResetBackgroundColor(); // priority above 1 keeps it
    EXPECT_EQ(uint32_t(list.backgroundColor), 0xFF445566u);
    EXPECT_EQ(list.GetSubpixelFactor(), 4);
}

} // namespace


namespace {

TEST(DisplayListManager, WalksEndWhenAListIsAdded)
{
    DisplayListManager m;
    DisplayList a, b, c;
    m.Add(&a);
    m.Add(&b);
    {
        DisplayListIterator walk(m, true);
        EXPECT_EQ(walk.Next(), &b);
        // The addition ends the walk although a is still to come; it takes a Reset to start over
        // from the newest list, c.
        m.Add(&c);
        EXPECT_EQ(walk.Next(), nullptr);
        walk.Reset();
        EXPECT_EQ(walk.Next(), &c);
        m.Remove(&b); // the walk stands on b: it moves past it
        EXPECT_EQ(walk.Next(), &a);
        EXPECT_EQ(walk.Next(), nullptr);
    }
    DisplayListIterator loose(m, false); // never registered: nothing to undo
    EXPECT_EQ(loose.Next(), &c);
    FloatTriple t;
    // The third component acts as the scale: 5 goes out as 10, and on the way back 5 gives 2.5,
    // rounded to 3.
    t.v[2] = 2.0f;
    EXPECT_EQ(t.ToBacking(5), 10);
    // Halves round away from zero, either side of it.
    EXPECT_EQ(t.FromBacking(5), 3);
    EXPECT_EQ(t.FromBacking(1), 1);
    EXPECT_EQ(t.FromBacking(-1), -1);
    EXPECT_EQ(t.FromBacking(7), 4);
    // Each edge is scaled and rounded on its own: 2.5, 10.5, -1.5 and 4 become 3, 11, -2 and 4.
    EXPECT_EQ(t.RectFromBacking(SRECT::Make(5, 21, -3, 8)), SRECT::Make(3, 11, -2, 4));
    SRECT empty;
    EXPECT_TRUE(t.RectFromBacking(empty).IsEmpty());
    EXPECT_EQ(t.At(3), 0.0f);
    FloatTriple u;
    u.v[0] = std::nanf("");
    EXPECT_TRUE(t.DiffersXY(u));
    EXPECT_FALSE(t.DiffersXY(t));
}

} // namespace


namespace {

TEST(DirtyRectList, SetCanvasMakesTheWholeCanvasDirty)
{
    DisplayList list;
    RenderTarget* t = list.GetRenderTarget();
    // Before a canvas: inactive, default bounds of 2000 pixels in sub-pixels.
    EXPECT_FALSE(t->active);
    EXPECT_EQ(t->bounds, R(0, 8000, 0, 8000));
    CaptureCanvas canvas(nullptr, 64, 32, false);
    list.SetCanvas(&canvas);
    EXPECT_TRUE(t->active);
    EXPECT_TRUE(t->canvasBorrowed);
    EXPECT_EQ(t->pixelFormat, int32_t(canvas.Format()));
    EXPECT_EQ(t->bounds, R(0, 256, 0, 128));
    ASSERT_EQ(t->dirty.count, 1);
    EXPECT_EQ(t->dirty.rects[0], t->bounds);
    // The canvas is declared after the list and so is destroyed before it; detaching it first
    // leaves the list no pointer to a dead canvas.
    list.SetCanvas(nullptr);
    EXPECT_EQ(t->pixelFormat, 2);
    EXPECT_EQ(t->bounds, R(0, 8000, 0, 8000));
}

// A canvas without a size takes the default area, and keeps it when a new camera changes the
// sub-pixel factor (the bounds once became an empty area of the canvas's size there).
TEST(DirtyRectList, ACanvasWithoutASizeKeepsTheDefaultBoundsAcrossCameras)
{
    DisplayList list;
    StageRenderer r(&list);
    RenderTarget* t = list.GetRenderTarget();
    CaptureCanvas sizeless(nullptr, 0, 0, false);
    list.SetCanvas(&sizeless);
    EXPECT_EQ(t->bounds, R(0, 8000, 0, 8000));
    // The third argument selects the sub-pixel factor. Here 1 gives 2, so the default 2000 pixels
    // become 4000; further down 3 gives 8, and 64 x 32 becomes 512 x 256.
    ASSERT_TRUE(r.SetStageCamera(SRECT::Make(0, 2000, 0, 2000), R(0, 100, 0, 100), 1, StageRenderer::kShowAll));
    EXPECT_EQ(t->bounds, R(0, 4000, 0, 4000));
    CaptureCanvas sized(nullptr, 64, 32, false);
    list.SetCanvas(&sized);
    ASSERT_TRUE(r.SetStageCamera(SRECT::Make(0, 2000, 0, 2000), R(0, 100, 0, 100), 3, StageRenderer::kShowAll));
    EXPECT_EQ(t->bounds, R(0, 512, 0, 256));
    list.SetCanvas(nullptr);
}

} // namespace
