// What the desktop display context reads back from the screen, on an X server of the test's own
// whose root window the test paints.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/KestrelString.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/TestHeap.h"
#include "kestrel/platform/mac/tests/ToolkitDisplay.h"

namespace {

class CaptureContext : public MacDisplayContext {
public:
    CaptureContext() : MacDisplayContext(nullptr) {}
    Canvas* GetCanvas() override { return nullptr; }
    void SetDisplaySize(DisplaySize) override {}
    bool BltFullFrameToScreen() override { return false; }
    Canvas* CreateCanvas(int32_t, int32_t, uint32_t, uint32_t) override { return nullptr; }
};

uint32_t PixelAt(Canvas* c, int32_t x, int32_t y)
{
    EXPECT_TRUE(c->LockBits(nullptr));
    uint32_t p = *reinterpret_cast<const uint32_t*>(c->GetBits() + int64_t(y) * c->GetRowBytes() + x * 4);
    c->UnlockBits(true);
    return p;
}

}  // namespace

TEST(ScreenCapture, ReadsWhatTheScreenShowsUnderTheRectangle)
{
    if (!shelltest::ProgramExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::XServer x;
    ASSERT_TRUE(x.Ready());
    // A grey screen with a red square at (100, 50)-(120, 70) and a blue one at its bottom right corner.
    Display* d = x.Dpy();
    Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, 0x808080);
    XClearWindow(d, root);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0xFF0000);
    XFillRectangle(d, root, gc, 100, 50, 20, 20);
    XSetForeground(d, gc, 0x0000FF);
    XFillRectangle(d, root, gc, 780, 580, 20, 20);
    XFreeGC(d, gc);
    XSync(d, False);
    shelltest::ToolkitDisplay toolkit(x.Name());
    ASSERT_TRUE(toolkit.Ready());

    CaptureContext context;
    SRECT inside = {90, 130, 40, 80};
    std::unique_ptr<Canvas> shot(context.CaptureScreen(&inside));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->Width(), 40);
    EXPECT_EQ(shot->Height(), 40);
    EXPECT_GT(shot->GetRowBytes(), 0);  // top-down rows
    EXPECT_EQ(PixelAt(shot.get(), 0, 0), 0xFF808080u);
    EXPECT_EQ(PixelAt(shot.get(), 10, 10), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(shot.get(), 29, 29), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(shot.get(), 30, 30), 0xFF808080u);

    // A rectangle over the screen's corner: what lies off the screen stays as the canvas began.
    SRECT corner = {790, 810, 590, 610};
    shot.reset(context.CaptureScreen(&corner));
    ASSERT_TRUE(shot);
    EXPECT_EQ(PixelAt(shot.get(), 0, 0), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(shot.get(), 9, 9), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(shot.get(), 10, 9), 0u);
    EXPECT_EQ(PixelAt(shot.get(), 9, 10), 0u);

    // Wholly off the screen, or empty: a canvas of the asked size with nothing written.
    SRECT away = {-50, -10, 10, 20};
    shot.reset(context.CaptureScreen(&away));
    ASSERT_TRUE(shot);
    EXPECT_EQ(PixelAt(shot.get(), 0, 0), 0u);
    SRECT empty = {10, 10, 10, 10};
    shot.reset(context.CaptureScreen(&empty));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->Width(), 0);
    EXPECT_EQ(context.CaptureScreen(nullptr), nullptr);

    // Each capture reads the screen as it is then, as a window's frames change it.
    gc = XCreateGC(d, root, 0, nullptr);
    for (uint32_t colour : {0x00FF00u, 0x0000FFu, 0xFF0000u}) {
        XSetForeground(d, gc, colour);
        XFillRectangle(d, root, gc, 100, 50, 20, 20);
        XSync(d, False);
        shot.reset(context.CaptureScreen(&inside));
        ASSERT_TRUE(shot);
        EXPECT_EQ(PixelAt(shot.get(), 15, 15), 0xFF000000u | colour);
    }
    XFreeGC(d, gc);
}

TEST(ScreenCapture, RendererDescriptionNamesRendererAndVersion)
{
    StartTestHeap();
    std::string s;
    bool described;
    {
        CaptureContext context;
        KestrelString text;
        text.AppendCString("gl:");
        described = context.GetRendererDescription(&text);
        s = text.c_str();
    }
    EXPECT_EQ(StopTestHeap(), 0u);
    if (!described) GTEST_SKIP() << "no OpenGL here";
    ASSERT_EQ(s.rfind("gl:", 0), 0u);  // appended, not replaced
    size_t comma = s.find(',');
    ASSERT_NE(comma, std::string::npos);
    EXPECT_GT(comma, 3u);
    EXPECT_GT(s.size(), comma + 1);
}
