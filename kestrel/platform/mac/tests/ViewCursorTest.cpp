// The cursor the view chooses over a movie's text fields (the I-beam over text that selects,
// the hand over a link) and what a window shows for each cursor on a real X server.
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/MovieView.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using kestrel::testing::ScratchFolder;

// A 200 x 150 movie of read-only fields: over (10, 10)-(160, 40) pixels one that cannot be
// selected, whose text is a link; over (10, 60)-(160, 90) one whose text can be selected; over
// (10, 100)-(160, 130) one that cannot be selected, without a link.
std::vector<uint8_t> CursorFieldsMovie() {
    swftest::SwfBuilder swf(8, {0, 4000, 0, 3000});
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(swftest::SmallLettersFont()));
    // A field of 150 x 30 pixels at 10 pixels from the left, `top` twips down; the characters
    // from 2 on, at depths from 1 on.
    uint16_t id = 2;
    auto field = [&swf, &id](uint16_t flags, const char* text, int32_t top) {
        swftest::PlaceLettersField(swf, id++, uint16_t(0x0008 | flags), text, 200, top);  // read-only
    };
    constexpr uint16_t kHtml = 0x0200, kNoSelect = 0x1000;
    field(kHtml | kNoSelect, "<a href=\"http://example.org/\">quit</a>", 200);
    field(0, "abc", 1200);
    field(kNoSelect, "abc", 2000);
    swf.ShowFrame().End();
    return swf.Build();
}

class ViewCursor : public MovieViewTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        OpenMovie(CursorFieldsMovie(), "fields.swf");
    }
};

TEST_F(ViewCursor, TextThatSelectsShowsTheIBeamAndALinkTheHand) {
    using P = PlatformPlayerBase;
    const struct {
        const char* what;
        int32_t x, y;
        int cursor;
    } steps[] = {
        {"over nothing", 180, 140, P::kCursorArrow},
        {"over the link", 20, 25, P::kCursorHand},
        {"over text that does not select", 20, 115, P::kCursorArrow},
        {"over text that selects", 50, 75, P::kCursorIBeam},
        {"back over the link", 22, 24, P::kCursorHand},
    };
    for (const auto& s : steps) {
        view_->HandleMouseMove(s.x, s.y, false, false);
        EXPECT_EQ(view_->cursorType, s.cursor) << s.what;
        ASSERT_FALSE(shapes_.empty());
        EXPECT_EQ(shapes_.back(), s.cursor) << s.what;
    }
    // A shape the scripts chose holds over text too.
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    pointer.kind = ScriptPointer::kArrow;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), P::kCursorArrow);
    pointer.kind = ScriptPointer::kAuto;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), P::kCursorHand);
    pointer.changed = nullptr;
    // A pointer that left the window is over no text; it comes back with the arrow.
    view_->HandleMouseExit(true);
    view_->HandleMouseExit(false);
    EXPECT_EQ(view_->cursorType, P::kCursorArrow);
}

// A client whose window shows the movie full screen, with or without the keyboard's use.
class FullScreenViewClient : public coreplayer::ViewClient {
public:
    explicit FullScreenViewClient(bool interactive) : interactive_(interactive) {}
    bool IsFullScreen() override { return true; }
    bool IsFullScreenInteractive() override { return interactive_; }

private:
    bool interactive_;
};

TEST_F(ViewCursor, TextThatSelectsShowsTheArrowInFullScreenWithoutTheKeyboard)
{
    using P = PlatformPlayerBase;
    for (const bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "with the keyboard" : "without the keyboard");
        view_->SetViewClient(std::make_unique<FullScreenViewClient>(interactive));
        view_->HandleMouseMove(180, 140, false, false);
        view_->HandleMouseMove(50, 75, false, false);
        EXPECT_EQ(view_->cursorType, interactive ? P::kCursorIBeam : P::kCursorArrow);
        // A link keeps its hand either way.
        view_->HandleMouseMove(20, 25, false, false);
        EXPECT_EQ(view_->cursorType, P::kCursorHand);
    }
    view_->SetViewClient(nullptr);
}

class CursorWindowClient : public PlayerWindowClient {
public:
    void DrawContent(cairo_t*, int32_t, int32_t) override {}
    void CloseRequested() override {}
};

// Each cursor type shows its shape of the desktop's theme over the content view of a real
// window; the arrow is the window's own, and an image of the movie's is a cursor of its own.
TEST(WindowCursor, TheContentViewShowsTheCursorOfEachType) {
    if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::PrivateDisplay display;
    ASSERT_TRUE(display.Ready());
    CursorWindowClient client;
    PlayerWindow window(&client);
    window.SetContentSize(120, 80);
    window.Show();
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return gtk_widget_get_realized(window.ContentView()) != 0; }));
    GdkWindow* view = gtk_widget_get_window(window.ContentView());
    GdkDisplay* gdk = gdk_window_get_display(view);
    using P = PlatformPlayerBase;
    const struct {
        int32_t type;
        const char* name;
    } cases[] = {
        {P::kCursorHand, "pointer"}, {P::kCursorOpenHand, "grab"}, {P::kCursorIBeam, "text"},
        {P::kCursorHidden, "none"},  {P::kCursorDefault, "none"},  {P::kCursorArrow, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = P::CursorThemeName(c.type);
        EXPECT_STREQ(name, c.name) << c.type;
        EXPECT_TRUE(window.SetContentCursor(name)) << c.type;
        GdkCursor* shown = gdk_window_get_cursor(view);
        if (!c.name) {
            EXPECT_EQ(shown, nullptr) << c.type;
            continue;
        }
        // The display keeps one cursor per name.
        GdkCursor* expected = gdk_cursor_new_from_name(gdk, c.name);
        ASSERT_NE(expected, nullptr) << c.name;
        EXPECT_EQ(shown, expected) << c.name;
        g_object_unref(expected);
    }
    const std::vector<uint32_t> dot(4 * 4, 0xFF00FF00);
    EXPECT_TRUE(window.SetContentCursorImage(4, 4, dot.data(), 1, 2));
    GdkCursor* image = gdk_window_get_cursor(view);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(image), GDK_CURSOR_IS_PIXMAP);
    // An image that cannot be made leaves the window's own arrow.
    EXPECT_FALSE(window.SetContentCursorImage(0, 0, nullptr, 0, 0));
    EXPECT_EQ(gdk_window_get_cursor(view), nullptr);
}

}  // namespace
