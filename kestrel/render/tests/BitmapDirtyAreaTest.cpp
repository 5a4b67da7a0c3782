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

} // namespace
