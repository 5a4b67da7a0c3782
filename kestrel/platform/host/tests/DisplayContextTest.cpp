/*
 * Checks how a picture is fitted to the full screen with bars, when a canvas has to be renewed,
 * which video format codes are listed, and how a list of GPU resources is created, measured and
 * released. The test context answers the base class's questions about the view from plain fields,
 * which a case sets before it asks for the rectangles. The resources join their list on
 * construction and count the calls they get, so a case can tell how far a walk over the list came.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/platform/host/DisplayContext.h"

namespace {

class TestDisplayContext : public MacDisplayContext {
public:
    // The canvas is a member and so exists only after the base class is built; its backing is made
    // in the body for that reason. Its 640 by 480 is the size the windowed and NeedsNewCanvas
    // checks compare with.
    TestDisplayContext() : MacDisplayContext(nullptr), canvas(nullptr, 640, 480, 1, 0) { canvas.CreateBacking(); }
    Canvas* GetCanvas() override { return &canvas; }
    void SetDisplaySize(DisplaySize) override {}
    bool BltFullFrameToScreen() override { return false; }
    Canvas* CreateCanvas(int32_t w, int32_t h, uint32_t f, uint32_t fl) override {
        return new CGBitmapCanvas(nullptr, w, h, f, fl);
    }
    bool fullScreen = false;
    DisplaySize screen{1920, 1080};
    SRECT source;
    CGBitmapCanvas canvas;

protected:
    bool ViewIsFullScreen() const override { return fullScreen; }
    DisplaySize PlayerScreenSize() const override { return screen; }
    SRECT FullScreenSourceRect() const override { return source; }
};

struct PresentationCase {
    const char* name;
    SRECT source;
    SRECT dest;
    int32_t bars;
    SRECT bar0, bar1;
};

TEST(DisplayContext, FullScreenLetterboxing) {
    // SRECT::Make takes left, right, top, bottom. The 800 by 600 source scales by 1080 / 600 = 1.8
    // to 1440 wide, which leaves 480, or 240 on each side. The 1920 by 1000 source fits at its own
    // size and leaves 40 above and below.
    const PresentationCase cases[] = {
        {"pillarbox", SRECT::Make(0, 800, 0, 600), SRECT::Make(240, 1680, 0, 1080), 2, SRECT::Make(0, 240, 0, 1080),
         SRECT::Make(1680, 1920, 0, 1080)},
        {"letterbox", SRECT::Make(0, 1920, 0, 1000), SRECT::Make(0, 1920, 40, 1040), 2, SRECT::Make(0, 1920, 0, 40),
         SRECT::Make(0, 1920, 1040, 1080)},
        {"same_aspect", SRECT::Make(0, 960, 0, 540), SRECT::Make(0, 1920, 0, 1080), 0, SRECT{}, SRECT{}},
    };
    for (const PresentationCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestDisplayContext dc;
        dc.fullScreen = true;
        dc.source = c.source;
        SRECT src, dst, bars[2];
        DisplaySize size;
        EXPECT_EQ(c.bars, dc.GetPresentationRects(&src, &dst, bars, &size));
        EXPECT_EQ(c.dest, dst);
        if (c.bars > 0) {
            EXPECT_EQ(c.bar0, bars[0]);
        }
        if (c.bars > 1) {
            EXPECT_EQ(c.bar1, bars[1]);
        }
        EXPECT_EQ(1920, size.width);
    }
}

TEST(DisplayContext, WindowedAndEmptySource) {
    TestDisplayContext dc;
    SRECT src, dst;
    // In a window the picture fills the canvas, and the bars and the size may be null. In full
    // screen an empty source takes the whole screen without bars.
    EXPECT_EQ(0, dc.GetPresentationRects(&src, &dst, nullptr, nullptr));
    EXPECT_EQ(SRECT::Make(0, 640, 0, 480), dst);
    dc.fullScreen = true;
    SRECT bars[2];
    EXPECT_EQ(0, dc.GetPresentationRects(&src, &dst, bars, nullptr));
    EXPECT_EQ(SRECT::Make(0, 1920, 0, 1080), dst);
    dc.source = SRECT::Make(5, 5, 0, 10);  // zero width: no division by zero
    EXPECT_EQ(0, dc.GetPresentationRects(&src, &dst, bars, nullptr));
}

TEST(DisplayContext, CanvasAndFormats) {
    TestDisplayContext dc;
    EXPECT_FALSE(dc.NeedsNewCanvas({640, 480}));
    EXPECT_TRUE(dc.NeedsNewCanvas({640, 481}));
    // The size still matches; the changed flags alone call for a new canvas.
    dc.SetCanvasFlags(true, true);
    EXPECT_TRUE(dc.NeedsNewCanvas({640, 480}));
    int32_t code = -1;
    // Up to index 7 the codes come in pairs, n and n + 16; index 8 breaks the pattern with 6, and
    // 9 is past the end.
    const int32_t expected[9] = {0, 16, 1, 17, 2, 18, 3, 19, 6};
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(dc.GetVideoFormatCode(i, &code));
        EXPECT_EQ(expected[i], code);
    }
    EXPECT_FALSE(dc.GetVideoFormatCode(9, &code));
    SRECT r = SRECT::Make(10, 20, 30, 40);
    std::unique_ptr<Canvas> sub(dc.CreateSubCanvas(&r));
    ASSERT_TRUE(sub);
    EXPECT_EQ(10, sub->Width());
    SRECT d = SRECT::Make(1, 2, 3, 4);
    dc.SetRasterTarget(nullptr, 64, &d);
    EXPECT_TRUE(dc.hasRasterDirty);
    dc.SetRasterTarget(nullptr, 64, nullptr);
    EXPECT_FALSE(dc.hasRasterDirty);
}

class CountingResource : public GpuResource {
public:
    CountingResource(GpuResourceList* l, bool ok, int64_t bytes) : GpuResource(l), ok_(ok), bytes_(bytes) {}
    void ReleaseGpuObjects() override { ++released; }
    bool CreateGpuObjects() override {
        ++created;
        return ok_;
    }
    int64_t GetGpuBytes() const override { return bytes_; }
    int released = 0, created = 0;

private:
    bool ok_;
    int64_t bytes_;
};

TEST(GpuResourceList, CreateStopsAtFirstFailure) {
    GpuResourceList list;
    // Creation starts at the head: c succeeds, b fails and a is not reached. The byte total still
    // counts all three, 10 + 20 + 30, and ReleaseAll also reaches a, so a release must bear
    // objects that were not created.
    CountingResource a(&list, true, 10), b(&list, false, 20), c(&list, true, 30);
    // Inserted at the head: c, b, a.
    EXPECT_EQ(&c, list.first);
    EXPECT_FALSE(list.CreateAll());
    EXPECT_EQ(1, c.created);
    EXPECT_EQ(1, b.created);
    EXPECT_EQ(0, a.created);
    EXPECT_EQ(60, list.TotalGpuBytes());
    list.ReleaseAll();
    EXPECT_EQ(1, a.released);
    {
        // A resource joins at the head and leaves the list when it is destroyed, so c is first
        // again. The list must outlive its resources.
        CountingResource d(&list, true, 5);
    }
    EXPECT_EQ(&c, list.first);
    EXPECT_TRUE(GpuResourceList().CreateAll());
}

}  // namespace
