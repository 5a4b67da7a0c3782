// The player window's view client and its software display context, driven directly on an X
// server of the test's own: where the stage is on the screen and what the screen shows there, the
// pointer and screen points in the view's pixels, the input method's composition, the full-screen
// switch and how the context presents and resizes across it.
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/KestrelString.h"
#include "core/testing/ScopedVariable.h"
#include "kestrel/media/video/VDAVideoCodec.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/MacWindowController.h"
#include "kestrel/platform/mac/PlayerCommands.h"
#include "kestrel/platform/mac/QZContentView.h"
#include "kestrel/platform/mac/QZWindow.h"
#include "kestrel/platform/mac/SoftwareDisplayContext.h"
#include "kestrel/platform/mac/StageBackgroundScreen.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/text/field/EditText.h"

namespace {

using coreplayer::StageCaptureRequest;
using coreplayer::View;
using coreplayer::ViewClient;

uint32_t PixelAt(Canvas* c, int32_t x, int32_t y)
{
    EXPECT_TRUE(c->LockBits(nullptr));
    const uint32_t p = *reinterpret_cast<const uint32_t*>(c->GetBits() + int64_t(y) * c->GetRowBytes() + x * 4);
    c->UnlockBits(true);
    return p;
}

bool SameRect(const SRECT& a, const SRECT& b)
{
    return a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax;
}

std::string Text(const SRECT& r)
{
    return "{" + std::to_string(r.xmin) + "," + std::to_string(r.xmax) + "," + std::to_string(r.ymin) + "," +
           std::to_string(r.ymax) + "}";
}

// A composition's end as the script's text client hears of it.
class ComposedText : public coreplayer::TextInputClient {
public:
    bool InsertText(const std::u16string&) override { return true; }
    void SetMarkedText(const std::u16string& text, int32_t, int32_t) override { marked = text; }
    void ConfirmComposition(const std::u16string& text, bool commit) override
    {
        calls.push_back("confirm " + UTF8FromUTF16(text) + (commit ? " commit" : " drop"));
    }
    bool FirstRect(int32_t, int32_t, SRECT*) override { return false; }
    bool MarkedRange(int32_t* start, int32_t* end) override
    {
        *start = 0;
        *end = int32_t(marked.size());
        return !marked.empty();
    }
    bool SelectedRange(int32_t*, int32_t*, bool*) override { return false; }
    void SetSelectedRange(int32_t, int32_t) override {}
    bool Substring(int32_t, int32_t, std::u16string*) override { return false; }
    int32_t MovieVersion() const override { return 10; }

    std::u16string marked;
    std::vector<std::string> calls;
};

// One player in a window of its own whose stage shows the movie's background colour, presented
// by the software context.
class ViewClients : public WindowedViewTest {
protected:
    static constexpr uint32_t kStageColour = 0x336699;

    void SetUp() override
    {
        WindowedViewTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        MakeSoftwareWindow(&screen);
        client = static_cast<MacViewClientWindowed*>(view->Client());
        host = controller->Window()->Host();
    }

    template <typename Done>
    static bool Settle(Done&& done)
    {
        for (int i = 0; i < 4000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
        return done();
    }
    // Shows the window away from the screen's corner, at its content size.
    void ShowAt(int32_t x, int32_t y)
    {
        controller->SetVisible(true);
        ASSERT_TRUE(Settle([&] { return host->CanDraw(); }));
        const SRECT place = SRECT::Make(x, x + 550, y, y + 400);
        controller->SetWindowRect(&place);
        ASSERT_TRUE(Settle([&] {
            int32_t ox = 0, oy = 0;
            return host->ContentOrigin(&ox, &oy) && ox >= x && oy >= y;
        }));
    }
    SPOINT Origin() const { return client->ContentOrigin(); }
    static int32_t Pack(int32_t x, int32_t y) { return int32_t((uint32_t(uint16_t(x)) << 16) | uint16_t(y)); }

    uint32_t colour = kStageColour;
    StageBackgroundScreen screen{&colour};
    MacViewClientWindowed* client = nullptr;
    PlayerWindow* host = nullptr;
};

} // namespace

TEST_F(ViewClients, TheDefaultClientAnswersAsAViewWithoutAWindow)
{
    ViewClient none;
    none.view = view.get();
    movie.version = 5;
    EXPECT_FALSE(none.EndComposition(true));
    EXPECT_FALSE(none.SetNativeComposition(true));
    EXPECT_TRUE(none.IsNativeComposition());
    EXPECT_FALSE(none.CompositionAbandonedNative());
    none.UpdateNativeCompositionForMovie();
    none.ClearNativeComposition();
    StageCaptureRequest request;
    EXPECT_FALSE(none.CaptureStage(&request));
    EXPECT_EQ(request.pixels, nullptr);
    SRECT surface = SRECT::Make(1, 2, 3, 4);
    SPOINT origin{5, 6};
    none.GetSurfaceRect(&surface, &origin);
    EXPECT_TRUE(SameRect(surface, ViewClient::EmptyRect())) << Text(surface);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    SPOINT mapped{7, 8};
    none.MapScreenPoint(Pack(100, 100), &mapped);
    EXPECT_EQ(mapped.x, 7);
    EXPECT_STREQ(none.GetIMEConversionMode(), "UNKNOWN");
}

TEST_F(ViewClients, WhereTheStageIsOnTheScreen)
{
    ShowAt(120, 90);
    SRECT r, placed;
    ASSERT_TRUE(Settle([&] {
        controller->GetWindowRect(&placed);
        return placed.xmin >= 120 && placed.ymin >= 90;
    }));
    client->GetDisplayRect(&r);
    EXPECT_TRUE(SameRect(r, placed)) << Text(r);
    EXPECT_EQ(r.xmax - r.xmin, 550);
    EXPECT_EQ(r.ymax - r.ymin, 400);
    client->GetClientRect(&r);
    EXPECT_TRUE(SameRect(r, SRECT::Make(0, 550, 0, 400))) << Text(r);
    SPOINT origin{9, 9};
    client->GetSurfaceRect(&r, &origin);
    EXPECT_TRUE(SameRect(r, SRECT::Make(0, 550, 0, 400))) << Text(r);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    // A full screen scaled from the view rectangle is drawn at that rectangle's size.
    client->viewRect = SRECT::Make(10, 410, 20, 320);
    client->fullScreen = true;
    client->GetClientRect(&r);
    EXPECT_TRUE(SameRect(r, SRECT::Make(0, 400, 0, 300))) << Text(r);
    client->GetDisplayRect(&r);
    EXPECT_TRUE(SameRect(r, SRECT::Make(0, 400, 0, 300))) << Text(r);
    client->fullScreen = false;
    client->GetClientRect(&r);
    EXPECT_TRUE(SameRect(r, SRECT::Make(0, 550, 0, 400))) << Text(r);
    // Without a window: empty.
    controller->Close();
    client->GetDisplayRect(&r);
    EXPECT_TRUE(SameRect(r, ViewClient::EmptyRect())) << Text(r);
    client->GetSurfaceRect(&r, nullptr);
    EXPECT_TRUE(SameRect(r, ViewClient::EmptyRect())) << Text(r);
}

TEST_F(ViewClients, ACaptureOfTheStageReadsWhatTheScreenShowsThere)
{
    ShowAt(100, 80);
    // The first frame: the movie's background colour fills the stage.
    client->RefreshDisplay();
    ASSERT_NE(view->GetDisplayContext(), nullptr);
    ASSERT_NE(dynamic_cast<SoftwareDisplayContext*>(view->GetDisplayContext()), nullptr);
    StageCaptureRequest request;
    ASSERT_TRUE(view->CaptureStage(&request));
    const SPOINT o = Origin();
    EXPECT_TRUE(SameRect(request.screenRect, SRECT::Make(o.x, o.x + 550, o.y, o.y + 400))) << Text(request.screenRect);
    ASSERT_NE(request.pixels, nullptr);
    EXPECT_EQ(request.pixels->Width(), 550);
    EXPECT_EQ(request.pixels->Height(), 400);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{549, 399}, std::pair{275, 200}})
        EXPECT_EQ(PixelAt(request.pixels.get(), x, y), 0xFF000000u | kStageColour) << x << "," << y;

    // The next frame in another colour is what the next capture reads.
    colour = 0xCC2211;
    view->UpdateScreen();
    StageCaptureRequest again;
    ASSERT_TRUE(client->CaptureStage(&again));
    ASSERT_NE(again.pixels, nullptr);
    EXPECT_EQ(PixelAt(again.pixels.get(), 10, 10), 0xFFCC2211u);

    // Where alone, without the pixels.
    StageCaptureRequest where;
    where.wantPixels = false;
    ASSERT_TRUE(client->CaptureStage(&where));
    EXPECT_TRUE(SameRect(where.screenRect, request.screenRect));
    EXPECT_EQ(where.pixels, nullptr);

    controller->Close();
    StageCaptureRequest gone;
    EXPECT_FALSE(client->CaptureStage(&gone));
}

TEST_F(ViewClients, ThePointerIsTakenInTheViewsPixelsInsideIt)
{
    ShowAt(150, 100);
    const SPOINT o = Origin();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    ASSERT_NE(pointer, nullptr);
    struct Case {
        int32_t screenX, screenY;  // relative to the content view's corner
        int32_t x, y;
    } cases[] = {
        {30, 40, 30, 40},
        {549, 0, 549, 0},
        {-20, 10, 0, 10},      // left of the window
        {600, 399, 550, 399},  // right of it
        {5, -30, 5, 0},        // above it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenX) + "," + std::to_string(c.screenY));
        gdk_device_warp(pointer, gdk_screen_get_default(), o.x + c.screenX, o.y + c.screenY);
        ASSERT_TRUE(Settle([&] {
            int32_t px = 0, py = 0;
            return host->PointerPosition(&px, &py) && px == o.x + c.screenX && py == o.y + c.screenY;
        }));
        view->mouse.x = view->mouse.y = -1;
        client->SyncMousePosition();
        EXPECT_EQ(view->mouse.x, c.x);
        EXPECT_EQ(view->mouse.y, c.y);
    }
}

TEST_F(ViewClients, ScreenPointsLoseTheWindowsOffsetAndTheLetterbox)
{
    ShowAt(60, 40);
    struct Case {
        const char* name;
        int32_t contentWidth, contentHeight;
        SRECT viewRect;
        bool fullScreen;
        int32_t x, y;  // relative to the content view's corner
        int32_t mappedX, mappedY;
    } cases[] = {
        {"windowed", 550, 400, ViewClient::EmptyRect(), false, 10, 20, 10, 20},
        {"full screen without a view rectangle", 550, 400, ViewClient::EmptyRect(), true, 10, 20, 10, 20},
        {"view rectangle while windowed", 550, 400, SRECT::Make(0, 400, 0, 300), false, 10, 20, 10, 20},
        // A 4:3 stage on a 16:10 screen: bars of 53 pixels at the sides.
        {"4:3 left edge", 640, 400, SRECT::Make(0, 400, 0, 300), true, 53, 0, 0, 0},
        {"4:3 right edge", 640, 400, SRECT::Make(0, 400, 0, 300), true, 586, 400, 400, 300},
        {"4:3 middle", 640, 400, SRECT::Make(0, 400, 0, 300), true, 320, 200, 200, 150},
        // A 16:10 stage on a 4:3 screen: bars of 40 pixels above and below.
        {"16:10 top", 640, 480, SRECT::Make(0, 640, 0, 400), true, 0, 40, 0, 0},
        {"16:10 bottom", 640, 480, SRECT::Make(0, 640, 0, 400), true, 639, 440, 639, 400},
        // Scaled by two with no bars.
        {"same aspect", 640, 480, SRECT::Make(0, 320, 0, 240), true, 100, 60, 50, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->ResizeContent(c.contentWidth, c.contentHeight);
        ASSERT_TRUE(Settle([&] {
            int32_t w = 0, h = 0;
            host->GetContentSize(&w, &h);
            return w == c.contentWidth && h == c.contentHeight;
        }));
        const SPOINT o = Origin();
        client->viewRect = c.viewRect;
        client->fullScreen = c.fullScreen;
        SPOINT out;
        client->MapScreenPoint(Pack(o.x + c.x, o.y + c.y), &out);
        client->fullScreen = false;
        EXPECT_EQ(out.x, c.mappedX);
        EXPECT_EQ(out.y, c.mappedY);
    }
}

TEST_F(ViewClients, NativeCompositionIsForMoviesOfVersionFiveOrLower)
{
    EXPECT_FALSE(client->IsNativeComposition());
    struct Case {
        int32_t version;
        bool native;
    } cases[] = {{4, true}, {5, true}, {6, false}, {15, false}};
    for (const Case& c : cases) {
        movie.version = c.version;
        client->UpdateNativeCompositionForMovie();
        EXPECT_EQ(client->IsNativeComposition(), c.native) << c.version;
        client->ClearNativeComposition();
        EXPECT_FALSE(client->IsNativeComposition());
        // The window's activation brings it up to date.
        controller->Window()->windowDidBecomeKey();
        EXPECT_EQ(client->IsNativeComposition(), c.native) << c.version;
    }
    EXPECT_TRUE(client->SetNativeComposition(false));
}

TEST_F(ViewClients, AnAbandonedCompositionEndsThroughTheWindowUnlessNative)
{
    ComposedText script;
    view->textInputClient = &script;
    struct Case {
        const char* name;
        bool native, inClientCall, commit;
        std::vector<std::string> calls;
    } cases[] = {
        // The window ends it, and the script's client, taking text, hears the view finish as well.
        {"dropped", false, false, false, {"confirm ab drop", "confirm  drop"}},
        {"committed", false, false, true, {"confirm ab commit", "confirm  commit"}},
        {"native", true, false, true, {}},
        {"during the script client's call", false, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->SetMarkedText(u"ab", 0, 2);
        script.calls.clear();
        client->SetNativeComposition(c.native);
        view->inImeClientCall = c.inClientCall;
        view->CompositionAbandoned(c.commit);
        view->inImeClientCall = false;
        EXPECT_EQ(script.calls, c.calls);
        view->markedText.reset();
    }
    client->SetNativeComposition(false);
    // Without its window the client ends nothing: the view finishes it.
    view->SetMarkedText(u"cd", 0, 2);
    script.calls.clear();
    controller->Close();
    EXPECT_FALSE(client->EndComposition(true));
    view->CompositionAbandoned(true);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"confirm cd commit"}));
    view->textInputClient = nullptr;
}

TEST_F(ViewClients, AKeyDownAnswersWhetherTheMovieTookIt)
{
    auto key = [](uint32_t keysym, uint32_t character, uint32_t modifiers, bool repeat) {
        HostKeyEvent k = Key(keysym, character, modifiers);
        k.repeat = repeat;
        return k;
    };
    struct Case {
        const char* name;
        HostKeyEvent event;
        bool answer, heard;
    } cases[] = {
        {"a letter nothing takes", key(GDK_KEY_a, 'a', 0, false), false, true},
        {"a modifier", key(GDK_KEY_Shift_L, 0, 0, false), true, true},
        {"a held key with control", key(GDK_KEY_a, 'a', kModifierControl, true), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool heard = !c.heard;
        EXPECT_EQ(client->HandleKeyDownEvent(c.event, &heard), c.answer);
        EXPECT_EQ(heard, c.heard);
    }
    // The window keeps the key all the same: its menus had their shortcuts first.
    QZ_QZContentView* content = controller->Window()->getQZContentView();
    EXPECT_TRUE(content->keyDown(key(GDK_KEY_b, 'b', kModifierCommand, false)));
}

TEST_F(ViewClients, TheFullScreenSwitchAnswersWhetherTheFrameCanShow)
{
    // While the view presents nothing the window switches, but no frame can show; the context
    // keeps the switch's mark until it is resized. The scripts hear of every switch.
    std::vector<bool> told;
    view->fullScreenToScripts = [&](bool on, bool interactive) {
        EXPECT_FALSE(interactive);
        told.push_back(on);
    };
    ShowAt(50, 50);
    client->RefreshDisplay();
    ASSERT_NE(view->GetDisplayContext(), nullptr);
    view->displayEnabled = false;
    EXPECT_FALSE(client->SetFullScreen(true, true));
    EXPECT_TRUE(client->IsFullScreen());
    EXPECT_TRUE(client->IsFullScreenInteractive());
    EXPECT_TRUE(view->GetDisplayContext()->forceNewCanvas);
    EXPECT_FALSE(client->SetFullScreen(false, false));
    EXPECT_FALSE(client->IsFullScreen());
    view->displayEnabled = true;

    auto* windowed = dynamic_cast<SoftwareDisplayContext*>(view->GetDisplayContext());
    ASSERT_NE(windowed, nullptr);
    EXPECT_FALSE(windowed->CreatedFullScreen());
    EXPECT_TRUE(client->SetFullScreen(true, false));
    // The windowed context followed into full screen, and the switch's flags were cleared.
    EXPECT_EQ(view->GetDisplayContext(), windowed);
    EXPECT_TRUE(windowed->WasFullScreen());
    EXPECT_FALSE(windowed->forceNewCanvas);
    EXPECT_TRUE(client->SetFullScreen(false, false));
    EXPECT_EQ(view->GetDisplayContext(), windowed);
    EXPECT_FALSE(windowed->WasFullScreen());

    controller->Close();
    EXPECT_FALSE(client->SetFullScreen(true, false));
    EXPECT_FALSE(client->IsFullScreen());
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ViewClients, AContextMadeInFullScreenGivesWayBackInTheWindow)
{
    ShowAt(50, 50);
    client->fullScreen = true;
    ASSERT_TRUE(view->EnsureDisplayContext(true));
    auto* made = dynamic_cast<SoftwareDisplayContext*>(view->GetDisplayContext());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->CreatedFullScreen());
    auto needsNewAtItsSize = [](SoftwareDisplayContext* c) {
        return c->NeedsNewCanvas(DisplaySize{c->GetCanvas()->Width(), c->GetCanvas()->Height()});
    };
    // Still in full screen its size check is the canvas's.
    EXPECT_FALSE(needsNewAtItsSize(made));
    client->fullScreen = false;
    made->SetCanvasFlags(true, false);
    ASSERT_TRUE(view->EnsureDisplayContext(true));
    auto* again = dynamic_cast<SoftwareDisplayContext*>(view->GetDisplayContext());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->CreatedFullScreen());

    // A windowed context asks for a new canvas once the window is full screen.
    EXPECT_FALSE(needsNewAtItsSize(again));
    client->fullScreen = true;
    EXPECT_TRUE(needsNewAtItsSize(again));
    client->fullScreen = false;
}

TEST_F(ViewClients, ARefreshInAScaledFullScreenPaintsTheWindowAtOnce)
{
    ShowAt(50, 50);
    client->RefreshDisplay();
    client->viewRect = SRECT::Make(0, 275, 0, 200);
    client->fullScreen = true;
    struct Case {
        bool scaled;
        uint32_t colour, shown;
    } cases[] = {{true, 0x11AA22, 0x11AA22}, {true, 0x2233CC, 0x2233CC}, {false, 0xDD4455, 0x2233CC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        client->fullScreen = c.scaled;
        colour = c.colour;
        // The toolkit gets no turn: only the refresh itself paints.
        client->RefreshDisplay();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(host->ContentView()), 5, 5, 1, 1);
        ASSERT_NE(shot, nullptr);
        const guchar* p = gdk_pixbuf_get_pixels(shot);
        EXPECT_EQ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2], c.shown);
        g_object_unref(shot);
    }
    client->fullScreen = false;
}

TEST_F(ViewClients, CaptureCanvasesAndVideoDecodersOfTheWindow)
{
    std::unique_ptr<Canvas> canvas(client->CreateCaptureCanvas(kCanvasPremultiplied32, 64, 32, Canvas::kFlagSubCanvas));
    ASSERT_NE(canvas, nullptr);
    EXPECT_TRUE(canvas->IsValid());
    EXPECT_EQ(canvas->Width(), 64);
    EXPECT_EQ(canvas->Height(), 32);
    // Pixels past what a canvas may hold, or none at all: no canvas.
    EXPECT_EQ(client->CreateCaptureCanvas(kCanvasPremultiplied32, 0x10000, 0x10000, 0), nullptr);
    EXPECT_EQ(client->CreateCaptureCanvas(kCanvasPremultiplied32, 0, 32, 0), nullptr);
    EXPECT_EQ(ViewClient().CreateCaptureCanvas(kCanvasPremultiplied32, 64, 32, 0), nullptr);

    // Only H.264 has a platform decoder, and only while the view may use the hardware.
    view->accelerationAllowed = true;
    KestrelVideo::VideoCodec* probe = KestrelVideo::CreateVDAVideoCodec(true);
    const bool hardware = probe != nullptr;
    if (probe) probe->Release();
    KestrelVideo::VideoCodec* h264 = client->CreateVideoDecoder(KestrelVideo::kCodecH264);
    EXPECT_EQ(h264 != nullptr, hardware);
    if (h264) h264->Release();
    EXPECT_EQ(client->CreateVideoDecoder(KestrelVideo::kCodecVP6), nullptr);
    view->accelerationAllowed = false;
    EXPECT_EQ(client->CreateVideoDecoder(KestrelVideo::kCodecH264), nullptr);
}

TEST_F(ViewClients, TheSoftwareContextPresentsOnlyWhatTheWindowCanPaint)
{
    SoftwareDisplayContext hidden(view.get(), host, DisplaySize{550, 400});
    ASSERT_NE(hidden.GetCanvas(), nullptr);
    EXPECT_FALSE(hidden.Present(0, 0, 10, 10));

    ShowAt(50, 50);
    SoftwareDisplayContext shown(view.get(), host, DisplaySize{550, 400});
    EXPECT_TRUE(shown.Present(0, 0, 10, 10));
    // A full screen scaled from the view rectangle is painted whole when the frame finishes.
    client->viewRect = SRECT::Make(0, 275, 0, 200);
    client->fullScreen = true;
    EXPECT_FALSE(shown.Present(0, 0, 10, 10));
    shown.FinishPresent();
    client->fullScreen = false;
    EXPECT_TRUE(shown.Present(0, 0, 10, 10));

    // Its description names it and the OpenGL the desktop offers.
    KestrelString described, base;
    EXPECT_TRUE(shown.GetRendererDescription(&described));
    const std::string text = described.c_str() ? described.c_str() : "";
    EXPECT_EQ(text.rfind("Cocoa,", 0), 0u) << text;
    shown.MacDisplayContext::GetRendererDescription(&base);
    EXPECT_EQ(text, std::string("Cocoa,") + (base.c_str() ? base.c_str() : ""));
}

namespace {

// A view client whose view writes down every key it delivers, with the user-input count then.
class ViewClientKeys : public ViewClients {
protected:
    using Lines = std::vector<std::string>;
    void SetUp() override
    {
        ViewClients::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        view->inputObserver = [this](const char* what, const View& v) {
            seen.push_back(std::string(what) + " " + std::to_string(v.currentKey.charCode) + " " +
                           std::to_string(player->userInputDepth));
        };
        content = controller->Window()->getQZContentView();
    }
    void TearDown() override
    {
        if (view) {
            view->inputObserver = nullptr;
            view->displayList = nullptr;
            view->textInputClient = nullptr;
        }
        if (player) player->onFullScreen = nullptr;
        ViewClients::TearDown();
    }
    KestrelKey Record(const HostKeyEvent& event, bool down = true)
    {
        KestrelKey key;
        uint32_t modifiers = 0;
        EXPECT_TRUE(KestrelKeyOfEvent(event, down, movie.version, &key, &modifiers));
        return key;
    }
    static HostKeyEvent Up(HostKeyEvent event)
    {
        event.down = false;
        return event;
    }

    QZ_QZContentView* content = nullptr;
    Lines seen;
};

} // namespace

TEST_F(ViewClientKeys, FullScreenKeepsTheKeyboardFromTheMovieUntilTheUserAllowsIt)
{
    EXPECT_TRUE(player->UsesFullScreenKeyboardPermission());
    EXPECT_TRUE(player->FullScreenKeyboardRestricted());
    player->AllowFullScreenKeyboard();
    EXPECT_FALSE(player->FullScreenKeyboardRestricted());
    // Entering full screen leaves the permission; leaving it takes it back for the next time.
    ShowAt(50, 50);
    client->SetFullScreen(true, false);
    ASSERT_TRUE(client->IsFullScreen());
    EXPECT_FALSE(player->FullScreenKeyboardRestricted());
    client->SetFullScreen(false, false);
    EXPECT_TRUE(player->FullScreenKeyboardRestricted());
    EXPECT_TRUE(player->UsesFullScreenKeyboardPermission());
}

// Full screen the user picks from the player's own menu leaves the keyboard to them; a movie's
// own request keeps it restricted.
TEST_F(ViewClientKeys, FullScreenFromThePlayersMenuKeepsTheKeyboard)
{
    ShowAt(50, 50);
    player->onFullScreen = [this](bool toggle, bool on) {
        client->SetFullScreen(toggle ? !client->fullScreen : on, false);
    };
    player->onFullScreen(false, true);
    ASSERT_TRUE(client->IsFullScreen());
    EXPECT_TRUE(player->FullScreenKeyboardRestricted());
    player->onFullScreen(false, false);
    ASSERT_FALSE(client->IsFullScreen());
    bool ran = false;
    for (const PlayerCommand& c : PlayerViewCommands(player.get(), view.get()))
        if (PlayerCommandLabel(c) == "Full Screen") {
            c.run();
            ran = true;
        }
    ASSERT_TRUE(ran);
    ASSERT_TRUE(client->IsFullScreen());
    EXPECT_FALSE(player->FullScreenKeyboardRestricted());
    for (const PlayerCommand& c : PlayerViewCommands(player.get(), view.get()))
        if (PlayerCommandLabel(c) == "Full Screen") c.run();
    EXPECT_FALSE(client->IsFullScreen());
    EXPECT_TRUE(player->FullScreenKeyboardRestricted());
}

TEST_F(ViewClientKeys, NavigationKeysAreTabSpaceAndTheArrowsUnlessTheMovieHasTheKeyboard)
{
    struct Key1 {
        const char* name;
        HostKeyEvent event;
        bool navigation;
    } keys[] = {
        {"tab", Key(GDK_KEY_Tab, '\t'), true},         {"space", Key(GDK_KEY_space, ' '), true},
        {"up", Key(GDK_KEY_Up, 0), true},              {"down", Key(GDK_KEY_Down, 0), true},
        {"left", Key(GDK_KEY_Left, 0), true},          {"right", Key(GDK_KEY_Right, 0), true},
        {"a letter", Key(GDK_KEY_a, 'a'), false},      {"return", Key(GDK_KEY_Return, '\r'), false},
        {"escape", Key(GDK_KEY_Escape, 0x1B), false},  {"page down", Key(GDK_KEY_Page_Down, 0), false},
        {"home", Key(GDK_KEY_Home, 0), false},
    };
    // Kept from the keyboard, whatever would take typed text.
    for (const Key1& k : keys) EXPECT_EQ(client->IsNavigationKey(Record(k.event)), k.navigation) << k.name;

    DisplayList list;
    SObject field, scriptObject;
    ASSERT_TRUE(field.AttachScriptTextField());
    view->displayList = &list;
    enum Focus { kNone, kField, kObject };
    struct Case {
        const char* name;
        bool restricted, ime;
        Focus focus;
        bool scriptMovie;
        bool navigation;  // for Tab
    } cases[] = {
        {"restricted, with everything that takes text", true, true, kField, true, true},
        {"allowed, the input method on", false, true, kNone, false, false},
        {"allowed, a focused text field", false, false, kField, false, false},
        {"allowed, a script object holding the keys", false, false, kObject, true, false},
        {"allowed, an old movie's focused clip is no script object", false, false, kObject, false, true},
        {"allowed, nothing takes text", false, false, kNone, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restricted) player->FullScreenEnded();
        else player->AllowFullScreenKeyboard();
        client->imeEnabled = c.ime;
        list.keyboardFocus = c.focus == kField ? &field : c.focus == kObject ? &scriptObject : nullptr;
        movie.as3 = c.scriptMovie;
        EXPECT_EQ(client->IsNavigationKey(Record(Key(GDK_KEY_Tab, '\t'))), c.navigation);
        EXPECT_FALSE(client->IsNavigationKey(Record(Key(GDK_KEY_a, 'a'))));
    }
    list.keyboardFocus = nullptr;
    movie.as3 = false;
    client->imeEnabled = true;
    player->FullScreenEnded();
}

TEST_F(ViewClientKeys, InFullScreenOnlyNavigationKeysReachARestrictedMovie)
{
    std::vector<std::pair<bool, bool>> switches;
    player->onFullScreen = [&](bool toggle, bool on) { switches.push_back({toggle, on}); };
    struct Case {
        const char* name;
        bool fullScreen, restricted;
        HostKeyEvent event;
        bool taken;
        Lines lines;
    } cases[] = {
        {"tab, restricted", true, true, Key(GDK_KEY_Tab, '\t'), true, {"key down 18 1", "key press 18 1"}},
        {"its release", true, true, Up(Key(GDK_KEY_Tab, '\t')), true, {"key up 18 1"}},
        {"an arrow", true, true, Key(GDK_KEY_Left, 0), true, {"key down 1 1", "key press 1 1"}},
        {"space", true, true, Key(GDK_KEY_space, ' '), true, {"key down 32 1", "key press 32 1"}},
        // Any other key is swallowed: the movie cannot read what the user types on its full screen.
        {"a letter, restricted", true, true, Key(GDK_KEY_a, 'a'), true, {}},
        {"return, restricted", true, true, Key(GDK_KEY_Return, '\r'), true, {}},
        // Allowed, the keys go the usual way (the input method is on).
        {"a letter, allowed", true, false, Key(GDK_KEY_a, 'a'), true, {"key down 97 1", "key press 97 1"}},
        {"in a window", false, true, Key(GDK_KEY_a, 'a'), true, {"key down 97 1", "key press 97 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        client->fullScreen = c.fullScreen;
        if (c.restricted) player->FullScreenEnded();
        else player->AllowFullScreenKeyboard();
        const bool taken = c.event.down ? content->keyDown(c.event) : content->keyUp(c.event);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(player->userInputDepth, 0);
    }
    EXPECT_TRUE(switches.empty());
    player->FullScreenEnded();
    // Nor does an old movie, which hears releases without the key going down, hear that one.
    movie.version = 5;
    seen.clear();
    client->fullScreen = true;
    EXPECT_TRUE(content->keyUp(Up(Key(GDK_KEY_a, 'a'))));
    EXPECT_TRUE(seen.empty());
    client->fullScreen = false;
    EXPECT_TRUE(content->keyUp(Up(Key(GDK_KEY_a, 'a'))));
    EXPECT_EQ(seen, (Lines{"key up 97 1"}));
    movie.version = 15;

    // Escape leaves full screen, also where the movie traps every key; so does Control with Caps
    // Lock. Not while the input method composes: the key is the composition's.
    seen.clear();
    client->fullScreen = true;
    player->trapAllKeys = true;
    EXPECT_TRUE(content->keyDown(Key(GDK_KEY_Escape, 0x1B)));
    KestrelKey capsLock;
    KestrelKeyFromValues(&capsLock, kKeyCapsLock, 57, kModifierControl, movie.version);
    capsLock.special = true;
    capsLock.charCode = kKeyCapsLock;
    EXPECT_TRUE(client->HandleNavigationKeyDown(capsLock));
    capsLock.control = false;
    EXPECT_TRUE(client->HandleNavigationKeyDown(capsLock));
    EXPECT_EQ(switches, (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
    ComposedText composing;
    view->textInputClient = &composing;
    view->SetMarkedText(u"ab", 0, 2);
    EXPECT_TRUE(client->HandleNavigationKeyDown(Record(Key(GDK_KEY_Escape, 0x1B))));
    EXPECT_EQ(switches.size(), 2u);
    view->textInputClient = nullptr;
    player->trapAllKeys = false;
    client->fullScreen = false;
    EXPECT_TRUE(seen.empty());
}

TEST_F(ViewClientKeys, OldMoviesGetTypedCharactersAsTheSystemCodePagesBytes)
{
    auto typed = [](uint32_t keysym, uint32_t character, uint32_t modifiers = 0, bool repeat = false) {
        HostKeyEvent k = Key(keysym, character, modifiers);
        k.baseKeysym = GDK_KEY_e;  // the key that types it on the user's layout
        k.repeat = repeat;
        return k;
    };
    struct Case {
        const char* name;
        const char* locale;
        int32_t version;
        HostKeyEvent event;
        Lines lines;
    } cases[] = {
        // Typed in half-width alphanumeric mode, the Mac Roman byte (142) reaches the movie as
        // its Windows Latin one.
        {"e acute through Mac Roman", "en_US", 5, typed(GDK_KEY_eacute, 0xE9), {"key down 233 1", "key press 233 1"}},
        {"the same for a later movie", "en_US", 6, typed(GDK_KEY_eacute, 0xE9), {"key down 233 1", "key press 233 1"}},
        {"ASCII as it is", "en_US", 5, typed(GDK_KEY_e, 'e'), {"key down 101 1", "key press 101 1"}},
        {"a double-byte code page gives two keys", "ja_JP", 5, typed(GDK_KEY_kana_A, 0x3042),
         {"key down 130 1", "key press 130 1", "key down 160 1", "key press 160 1"}},
        // Nothing converts: the character goes as one key.
        {"a character the code page lacks", "en_US", 5, typed(GDK_KEY_kana_A, 0x3042),
         {"key down 12354 1", "key press 12354 1"}},
        {"a held key with control", "en_US", 5, typed(GDK_KEY_eacute, 0xE9, kModifierControl, true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestrel::testing::ScopedVariable locale("LC_ALL", c.locale);
        movie.version = c.version;
        seen.clear();
        bool heard = false;
        client->HandleKeyDownEvent(c.event, &heard);
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(player->userInputDepth, 0);
    }
    // A character typed through the window without an input method goes the same way.
    kestrel::testing::ScopedVariable locale("LC_ALL", "en_US");
    movie.version = 5;
    seen.clear();
    EXPECT_TRUE(content->keyDown(typed(GDK_KEY_eacute, 0xE9)));
    EXPECT_EQ(seen, (Lines{"key down 233 1", "key press 233 1"}));
    movie.version = 15;
}

// A modifier key pressed or released alone reaches the movie once, as its own key: going down
// on the press and up on the release (Caps Lock too, whichever way it turns the lock), never
// as a key press, and the player's keyboard state follows it.
TEST_F(ViewClientKeys, AModifierKeyAloneGoesDownAndUpOnceAsItsOwnKey)
{
    QZ_QZWindow* window = controller->Window();
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* name;
        uint32_t keysym;
        uint32_t heldBefore;  // the state the toolkit reports with the press
        int32_t keyCode;      // the script key code the player then holds
        Lines lines;
    } cases[] = {
        {"shift", GDK_KEY_Shift_L, 0, 16, {"key down 101 1", "key up 101 1"}},
        {"command", GDK_KEY_Super_L, 0, 17, {"key down 102 1", "key up 102 1"}},
        {"caps lock turned on", GDK_KEY_Caps_Lock, 0, 20, {"key down 23 1", "key up 23 1"}},
        {"caps lock turned off", GDK_KEY_Caps_Lock, kModifierCapsLock, 20, {"key down 23 1", "key up 23 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        HostKeyEvent press = Key(c.keysym, 0, c.heldBefore);
        window->KeyChanged(press);
        EXPECT_TRUE(player->IsKeyDown(c.keyCode));
        HostKeyEvent release = press;
        release.down = false;
        window->KeyChanged(release);
        EXPECT_FALSE(player->IsKeyDown(c.keyCode));
        EXPECT_EQ(seen, c.lines);
        EXPECT_EQ(player->userInputDepth, 0);
    }
}

// The view hears a modifier key only when it changes the modifiers held: the second key of a
// pair (both Shift keys) and a held key's repeats change nothing, so the movie sees Shift go
// down once and up only when neither key holds it. A release the window missed (it lost the
// keyboard) does not swallow the next press.
TEST_F(ViewClientKeys, AModifierReachesTheViewOnlyWhenTheHeldModifiersChange)
{
    QZ_QZWindow* window = controller->Window();
    ASSERT_NE(window, nullptr);
    auto send = [&](uint32_t keysym, bool down, uint32_t before, bool repeat = false) {
        HostKeyEvent e = Key(keysym, 0, before);
        e.down = down;
        e.repeat = repeat;
        window->KeyChanged(e);
    };
    const Lines once = {"key down 101 1", "key up 101 1"};
    send(GDK_KEY_Shift_L, true, 0);
    send(GDK_KEY_Shift_L, true, kModifierShift, true);
    send(GDK_KEY_Shift_R, true, kModifierShift);
    send(GDK_KEY_Shift_L, false, kModifierShift);
    EXPECT_TRUE(player->IsKeyDown(16));
    send(GDK_KEY_Shift_R, false, kModifierShift);
    EXPECT_EQ(seen, once);
    EXPECT_FALSE(player->IsKeyDown(16));

    // Control held while another modifier comes and goes: that one alone is heard.
    seen.clear();
    send(GDK_KEY_Control_L, true, 0);
    send(GDK_KEY_Shift_L, true, kModifierControl);
    send(GDK_KEY_Shift_L, false, kModifierControl | kModifierShift);
    send(GDK_KEY_Control_L, false, kModifierControl);
    EXPECT_EQ(seen, (Lines{"key down 102 1", "key down 101 1", "key up 101 1", "key up 102 1"}));

    // Shift's release went to another window: the next press goes down again.
    seen.clear();
    send(GDK_KEY_Shift_L, true, 0);
    send(GDK_KEY_Shift_L, true, 0);
    send(GDK_KEY_Shift_L, false, kModifierShift);
    EXPECT_EQ(seen, (Lines{"key down 101 1", "key down 101 1", "key up 101 1"}));
}

// Option holds no modifier of the movie's: the option keys, alone or while Shift is held, make
// no key of their own and leave the player's keyboard state as it was.
TEST_F(ViewClientKeys, TheOptionKeysChangeNothingTheMovieHears)
{
    QZ_QZWindow* window = controller->Window();
    ASSERT_NE(window, nullptr);
    for (uint32_t option : {uint32_t(GDK_KEY_Alt_L), uint32_t(GDK_KEY_Alt_R), uint32_t(GDK_KEY_ISO_Level3_Shift)}) {
        SCOPED_TRACE(option);
        seen.clear();
        const HostKeyEvent press = Key(option, 0, 0);
        window->KeyChanged(press);
        HostKeyEvent release = Up(press);
        release.modifiers = kModifierOption;
        window->KeyChanged(release);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(player->modifierFlags, 0);

        HostKeyEvent shift = Key(GDK_KEY_Shift_L, 0, 0);
        window->KeyChanged(shift);
        HostKeyEvent withShift = Key(option, 0, kModifierShift);
        window->KeyChanged(withShift);
        withShift = Up(withShift);
        withShift.modifiers = kModifierShift | kModifierOption;
        window->KeyChanged(withShift);
        shift = Up(shift);
        shift.modifiers = kModifierShift;
        window->KeyChanged(shift);
        EXPECT_EQ(seen, (Lines{"key down 101 1", "key up 101 1"}));
        EXPECT_EQ(player->modifierFlags, 0);
    }
}

// The client hands the modifier state to the player, which tells the movie what changed: the
// lock's turn is heard as soon as Caps Lock goes down, as its key going down and up, and its
// release says nothing more.
TEST_F(ViewClientKeys, TheClientHandsTheModifierStateToThePlayer)
{
    QZ_QZWindow* window = controller->Window();
    ASSERT_NE(window, nullptr);
    HostKeyEvent press = Key(GDK_KEY_Caps_Lock, 0, 0);
    window->KeyChanged(press);
    const Lines turned = {"key down 23 1", "key up 23 1"};
    EXPECT_EQ(seen, turned);
    EXPECT_EQ(player->modifierFlags, PlatformPlayerBase::kModifierFlagCapsLock);
    window->KeyChanged(Up(press));
    EXPECT_EQ(seen, turned);

    seen.clear();
    const uint16_t shifted = PlatformPlayerBase::kModifierFlagCapsLock | PlatformPlayerBase::kModifierFlagShift;
    EXPECT_TRUE(client->ModifierStateChanged(shifted));
    EXPECT_TRUE(client->ModifierStateChanged(shifted));
    EXPECT_EQ(seen, (Lines{"key down 101 1"}));
    EXPECT_EQ(PlayerModifierFlags(kModifierControl | kModifierShift),
              PlatformPlayerBase::kModifierFlagCommand | PlatformPlayerBase::kModifierFlagShift);
}
