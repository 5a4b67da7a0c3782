// Changed pixels of shown bitmap data: a node whose drawing fills with the bitmap repaints only
// where the changed pixels show, and the screen equals a full repaint. What cannot be placed
// (a repeated fill, a change of the node itself as well) repaints the whole node.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"

using namespace bmptest;

namespace {

int64_t PaintedArea(const StageRenderer& r)
{
    int64_t a = 0;
    for (const SRECT& p : r.lastRegions)
        a += int64_t(p.xmax - p.xmin) * (p.ymax - p.ymin);
    return a;
}

TEST(BitmapDirtyArea, OnlyWhereChangedPixelsShowIsRepainted)
{
    struct Case {
        const char* name;
        bool repeat;
        bool scaled;
        bool moved;
        int64_t most; // painted pixels at most
    };
    const Case cases[] = {
        // 4 x 4 pixels, one more each way for smoothing and two for anti-aliasing: 14 x 14.
        {"a plain fill", false, false, false, 14 * 14},
        // Twice the size: 12 x 12 pixels, grown by two each way.
        {"a fill scaled by two", false, true, false, 16 * 16},
        {"a repeated fill", true, false, false, 44 * 34},
        {"the node moved as well", false, false, true, 2 * 44 * 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        // The bitmap outlives the nodes and their fills.
        BitmapDataCore core(&h.host, 40, 30, false, 0xFF336699);
        Stage s(100, 80);
        ASSERT_TRUE(s.ready);
        SObject* node = s.list.CreateDetachedNode(nullptr);
        s.list.InsertIntoParent(node, s.list.Root(), 0);
        node->matrix.SetTranslate(10 * 20, 10 * 20, true);
        kshape::DrawCommandList* drawing = node->EnsureDrawCommandList();
        SMATRIX pixels;
        pixels.SetScaleFloat(c.scaled ? 40 : 20, c.scaled ? 40 : 20);
        // Shared as a bitmap-data object shares its pixels; the drawing holds a reference too.
        PixelBufferHandle* handle = PixelBufferHandle::Share(&core);
        drawing->BitmapFill(handle, pixels, c.repeat, true, false);
        const int32_t w = c.scaled ? 80 * 20 : 40 * 20, h2 = c.scaled ? 60 * 20 : 30 * 20;
        drawing->MoveTo(0, 0);
        drawing->LineTo(w, 0);
        drawing->LineTo(w, h2);
        drawing->LineTo(0, h2);
        drawing->LineTo(0, 0);
        drawing->EndFill();
        core.AddUser(node);
        s.renderer.UpdateScreen();

        for (int32_t y = 8; y < 12; ++y)
            for (int32_t x = 10; x < 14; ++x)
                core.SetPixel32(x, y, 0xFFE0C020);
        core.InvalidateRect(SRECT::Make(10, 14, 8, 12));
        if (c.moved) {
            node->matrix.tx += 20;
            node->Modify(SObject::kChanged);
        }
        s.renderer.UpdateScreen();
        const int64_t painted = PaintedArea(s.renderer);
        EXPECT_GT(painted, 0);
        EXPECT_LE(painted, c.most);
        const std::vector<uint32_t> partly = Pixels(&s.screen);
        s.renderer.InvalidateAll();
        s.renderer.UpdateScreen();
        EXPECT_EQ(partly, Pixels(&s.screen));
        drawing->Clear();
        core.RemoveUser(node);
        handle->Release(true);
    }
}

bool Covers(const std::vector<SRECT>& regions, int32_t x, int32_t y)
{
    for (const SRECT& r : regions)
        if (x >= r.xmin && x < r.xmax && y >= r.ymin && y < r.ymax)
            return true;
    return false;
}

// A changed node repaints where it was drawn last and where it is now; a node that was never
// drawn, only the latter; a hidden one, only the former. Its ancestors, which only carry the
// mark of a changed descendant, keep the bounds they were measured with.
TEST(DirtyRegion, OldAndNewAreasOfAChangedNode)
{
    struct Case {
        const char* name;
        bool drawnFirst;
        bool hide;
        bool oldArea, newArea;
    };
    const Case cases[] = {
        {"moved after it was drawn", true, false, true, true},
        {"moved before it was ever drawn", false, false, false, true},
        {"hidden and moved after it was drawn", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(100, 80);
        ASSERT_TRUE(s.ready);
        s.renderer.UpdateScreen();
        SObject* group = s.list.CreateDetachedNode(nullptr);
        s.list.InsertIntoParent(group, s.list.Root(), 0);
        SObject* square = Square(s.list, group, 0xFF0000, 10);
        square->matrix.SetTranslate(10 * 20, 10 * 20, true);
        square->Modify(SObject::kChanged);
        if (c.drawnFirst)
            s.renderer.UpdateScreen();
        const SRECT groupBounds = group->bounds;
        square->matrix.SetTranslate(60 * 20, 10 * 20, true);
        if (c.hide)
            square->flags = (square->flags & ~uint32_t(SObject::kVisible)) | SObject::kVisibilityChanged;
        square->Modify(SObject::kChanged);
        const std::vector<SRECT> regions = s.renderer.DirtyRegions();
        EXPECT_EQ(Covers(regions, 15, 15), c.oldArea);
        EXPECT_EQ(Covers(regions, 65, 15), c.newArea);
        EXPECT_FALSE(Covers(regions, 40, 60)) << "nothing else";
        if (c.drawnFirst) {
            EXPECT_TRUE(group->bounds == groupBounds) << "the group is visited, not measured again";
        }
        EXPECT_EQ(group->flags & SObject::kChildChanged, 0u);
        EXPECT_EQ(square->flags & SObject::kChangeBits, 0u);
    }
}


} // namespace
