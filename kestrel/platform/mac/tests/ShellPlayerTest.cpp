// The player layers of the desktop shell without a window: the frame service served from the
// main loop, the live-player registry, the cursor decisions, and the view's display context.
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "gc/Telemetry.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/avm1/PlayerPrintJob.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/PrintJobView.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/StageBackgroundScreen.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/MainLoop.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/swf/tests/RecordingHost.h"

namespace {

using coreplayer::View;
using coreplayer::ViewClient;
using coreplayer::ViewScreen;

// A display context over a memory canvas that records what is presented.
class RecordingContext : public MacDisplayContext {
public:
    RecordingContext(DisplaySize size) : MacDisplayContext(nullptr) { SetDisplaySize(size); }
    Canvas* GetCanvas() override { return canvas.get(); }
    void SetDisplaySize(DisplaySize size) override
    {
        canvas = std::make_unique<CGBitmapCanvas>(nullptr, size.width, size.height, kCanvasPremultiplied32,
                                                  Canvas::kFlagMayFail);
        canvas->CreateBacking();
        ++resizes;
    }
    bool BltFullFrameToScreen() override { return false; }
    bool Present(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        presented.push_back(SRECT::Make(x, x + w, y, y + h));
        return true;
    }
    Canvas* CreateCanvas(int32_t, int32_t, uint32_t, uint32_t) override { return nullptr; }
    std::unique_ptr<CGBitmapCanvas> canvas;
    std::vector<SRECT> presented;
    int resizes = 0;
};

class RecordingClient : public ViewClient {
public:
    void GetDisplayRect(SRECT* out) override { *out = SRECT::Make(0, width, 0, height); }
    bool IsFullScreen() override { return fullScreen; }
    void PresentSoftware() override { ++softwarePresents; }
    DisplayContext* CreateDisplayContext(int32_t kind, int32_t mode, DisplaySize* size, DisplaySize*) override
    {
        kinds.push_back(kind);
        modes.push_back(mode);
        if (kind != coreplayer::kSoftwareContext) return nullptr;
        last = new RecordingContext(*size);
        return last;
    }
    int32_t width = 100, height = 80;
    std::vector<int32_t> kinds, modes;
    int softwarePresents = 0;
    RecordingContext* last = nullptr;
};

// A view of a player over a recording client, showing a stage of one colour.
struct RecordedView {
    explicit RecordedView(CorePlayer* player) : screen(&colour), view(player, &screen)
    {
        auto owned = std::make_unique<RecordingClient>();
        client = owned.get();
        view.SetViewClient(std::move(owned));
    }
    uint32_t colour = 0x336699;
    StageBackgroundScreen screen;
    View view;
    RecordingClient* client = nullptr;
};

class ShellPlayer : public PlayerTest {
protected:
    std::unique_ptr<PlatformPlayer> NewPlayer()
    {
        return std::make_unique<PlatformPlayer>(globals.get(), gc.get(), nullptr);
    }
};

TEST_F(ShellPlayer, FramesAreServedOnTheMainLoopAndPresentedThroughTheView)
{
    auto player = NewPlayer();
    TestMovie movie(60);
    RecordingTimeline timeline(player.get());
    RecordedView shown(player.get());
    View& view = shown.view;
    RecordingClient* c = shown.client;
    player->SetView(&view);
    player->SetRootMovie(&movie);
    player->AddTimeline(&timeline);
    const auto mainThread = std::this_thread::get_id();
    bool onMain = true;
    player->afterService = [&] { onMain = onMain && std::this_thread::get_id() == mainThread; };

    player->OnMovieStart();
    while (timeline.frame < 3) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(onMain);
    EXPECT_GE(player->FramesServed(), 3);
    // The first frame made a software context of the window's size and presented it whole.
    ASSERT_NE(c->last, nullptr);
    EXPECT_EQ(c->kinds, std::vector<int32_t>{coreplayer::kSoftwareContext});
    ASSERT_FALSE(c->last->presented.empty());
    EXPECT_EQ(c->last->presented[0], SRECT::Make(0, 100, 0, 80));
    size_t presents = c->last->presented.size();
    EXPECT_EQ(presents, 1u) << "an unchanged stage is presented once";
    // A new background colour is presented again.
    shown.colour = 0x000000;
    int before = timeline.frame;
    while (timeline.frame < before + 2) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(c->last->presented.size(), presents + 1);

    player->Shutdown();
    int frames = timeline.frame;
    player->RunLoopSourcePerform(); // a call still pending after shutdown does nothing
    ServeMainLoop();
    EXPECT_EQ(timeline.frame, frames);
    player->SetView(nullptr);
}

// An active telemetry session is told of the display context: its making and resizing as
// spans, and the mode it was made for.
TEST_F(ShellPlayer, TheDisplayContextIsToldToAnActiveTelemetrySession)
{
    struct Lines : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { lines.push_back(name); }
        void WriteValue(const char* name, const char* text) override { lines.push_back(std::string(name) + "=" + text); }
        std::vector<std::string> lines;
    } session;
    session.enabled = 1;
    auto player = NewPlayer();
    player->telemetry = &session;
    RecordedView shown(player.get());
    View& view = shown.view;
    RecordingClient* c = shown.client;
    view.EnsureDisplayContext(false);
    ASSERT_NE(c->last, nullptr);
    c->width = 120;
    view.EnsureDisplayContext(false);
    EXPECT_EQ(session.lines, (std::vector<std::string>{".rend.display.mode=" + view.CreatedMode(), ".rend.display.create",
                                                       ".rend.display.resize"}));
    EXPECT_FALSE(view.CreatedMode().empty());
    player->telemetry = nullptr;
    player->Shutdown();
}

// Pages that go nowhere; what the view allowed while they went out.
class ViewWatchingPages : public avm1::PrintPageRenderer {
public:
    ViewWatchingPages(View* view, bool* enabled, bool* madeContext) : view_(view), enabled_(enabled), made_(madeContext) {}
    cairo_t* BeginPage(uint32_t*, avm1::PrintRect*) override { return nullptr; }
    bool EndPage() override { return true; }
    bool Finish() override
    {
        *enabled_ = view_->displayEnabled;
        *made_ = view_->EnsureDisplayContext(false);
        return true;
    }
    View* view_;
    bool *enabled_, *made_;
};

// The window's view and the print job: no display context is made while the pages go out, the
// old one goes after a job that printed and the stage is laid out again, and with the job gone
// the view has a context of the window's size; a view that left hears nothing.
TEST_F(ShellPlayer, APrintJobHoldsTheViewWhileItsPagesGoOut)
{
    auto player = NewPlayer();
    RecordedView shown(player.get());
    View& view = shown.view;
    RecordingClient* c = shown.client;
    ASSERT_TRUE(view.EnsureDisplayContext(false));
    RecordingContext* first = c->last;
    RecordingHost movieHost;
    ScriptThread timeline(&movieHost);

    avm1::PlayerPrintJob home;
    View* shownView = &view;
    int layouts = 0;
    coreplayer::ConnectPrintJobToView(home, [&] { return shownView; }, [&] { ++layouts; });
    int owner = 0;
    ASSERT_TRUE(home.Create(&owner, false));
    bool enabled = true, madeContext = true;
    home.Job()->platformJob = std::make_unique<ViewWatchingPages>(&view, &enabled, &madeContext);
    home.Job()->printInfo = std::make_unique<avm1::PlatformPrintInfo>();
    home.Job()->printInfo->timeline = avm1::ClipRef(&timeline);
    home.Job()->jobState = avm1::PrintJobRecord::kStarted;
    c->width = 140;  // the window changed while the job ran
    home.EndPrintJob(false);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(madeContext);
    EXPECT_TRUE(view.displayEnabled);
    EXPECT_EQ(layouts, 1);
    ASSERT_NE(view.GetDisplayContext(), nullptr);
    EXPECT_NE(c->last, first) << "the context is made anew";
    EXPECT_EQ(view.GetDisplayContext()->GetCanvas()->Width(), 140);

    // Unconnected, or with the view gone, a job's end leaves the view alone.
    for (bool disconnect : {true, false}) {
        if (disconnect) coreplayer::DisconnectPrintJobFromView(home);
        else {
            coreplayer::ConnectPrintJobToView(home, [&] { return shownView; }, [&] { ++layouts; });
            shownView = nullptr;
        }
        RecordingContext* current = c->last;
        ASSERT_TRUE(home.Create(&owner, false));
        home.Job()->platformJob = std::make_unique<ViewWatchingPages>(&view, &enabled, &madeContext);
        home.Job()->printInfo = std::make_unique<avm1::PlatformPrintInfo>();
        home.Job()->printInfo->timeline = avm1::ClipRef(&timeline);
        home.Job()->jobState = avm1::PrintJobRecord::kStarted;
        home.EndPrintJob(false);
        EXPECT_EQ(view.GetDisplayContext(), current);
        EXPECT_EQ(layouts, 1);
    }
    player->Shutdown();
}

TEST_F(ShellPlayer, TheRegistryKnowsLivePlayersOnly)
{
    int never = 0;
    EXPECT_FALSE(MacCorePlayer::IsPlayerAlive(reinterpret_cast<CorePlayer*>(&never)));
    auto player = NewPlayer();
    const CorePlayer* address = player.get();
    EXPECT_TRUE(MacCorePlayer::IsPlayerAlive(address));
    player->Shutdown();
    EXPECT_FALSE(MacCorePlayer::IsPlayerAlive(address));
    auto second = NewPlayer();
    EXPECT_TRUE(MacCorePlayer::IsPlayerAlive(second.get()));
    const CorePlayer* secondAddress = second.get();
    second.reset();
    EXPECT_FALSE(MacCorePlayer::IsPlayerAlive(secondAddress));
}

TEST_F(ShellPlayer, CursorDecisions)
{
    using P = PlatformPlayerBase;
    struct Case {
        bool outside, hidden;
        int32_t requested, shown;
    } cases[] = {
        {false, false, P::kCursorHand, P::kCursorHand},  {true, false, P::kCursorHand, P::kCursorArrow},
        {false, true, P::kCursorHand, P::kCursorHidden}, {true, true, P::kCursorIBeam, P::kCursorArrow},
        {false, false, P::kCursorDefault, -1},           {false, false, P::kCursorCustom, P::kCursorCustom},
    };
    auto player = NewPlayer();
    for (const Case& c : cases) {
        player->mouseOutsideWindow = c.outside;
        EXPECT_EQ(player->EffectiveCursor(c.requested, c.hidden), c.shown)
            << c.requested << (c.outside ? " outside" : " inside") << (c.hidden ? " hidden" : "");
    }

    std::vector<int> applied;
    player->cursorShape = [&](int t) { applied.push_back(t); };
    player->mouseOutsideWindow = false;
    player->SetCursor(P::kCursorHand); // the first request always applies
    player->SetCursor(P::kCursorHand); // the same again changes nothing
    EXPECT_EQ(applied, std::vector<int>{P::kCursorHand});
    player->mouseOutsideWindow = true;
    player->SetCursor(P::kCursorHand); // outside: the arrow
    player->mouseOutsideWindow = false;
    player->SetCursor(P::kCursorHand); // back inside: the hand again
    EXPECT_EQ(applied, (std::vector<int>{P::kCursorHand, P::kCursorArrow, P::kCursorHand}));
    player->SetCursor(P::kCursorDefault); // restores the arrow every time
    player->SetCursor(P::kCursorDefault);
    EXPECT_EQ(applied.size(), 5u);
    EXPECT_EQ(player->RecordedCursor(), P::kCursorDefault);
    player->SetCursor(P::kCursorHidden);
    EXPECT_TRUE(player->cursorHidden);
    player->SetCursor(P::kCursorIBeam);
    EXPECT_FALSE(player->cursorHidden);
    player->cursorShape = nullptr; // `applied` goes before the player
}

TEST_F(ShellPlayer, ViewMakesAContextOfTheWindowSize)
{
    auto player = NewPlayer();
    struct Case {
        const char* name;
        int32_t width, height;
        bool fullScreen, acceleration;
        int32_t mode;
        std::vector<int32_t> kinds;
        const char* wmode;
    } cases[] = {
        {"collapsed window", 0, 80, false, true, 0, {}, ""},
        {"window", 100, 80, false, true, 0, {0}, "auto"},
        {"direct in a window", 100, 80, false, true, 3, {1, 0}, "direct"},
        {"gpu is reported as direct", 100, 80, false, true, 2, {1, 0}, "direct"},
        {"full screen", 100, 80, true, true, 0, {1, 0}, "fullscreen"},
        {"full screen without acceleration", 100, 80, true, false, 0, {0}, "fullscreen"},
        {"unknown mode", 100, 80, false, true, 9, {0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View view(player.get(), nullptr);
        auto client = std::make_unique<RecordingClient>();
        RecordingClient* rc = client.get();
        rc->width = c.width;
        rc->height = c.height;
        rc->fullScreen = c.fullScreen;
        view.SetViewClient(std::move(client));
        view.accelerationAllowed = c.acceleration;
        view.SetRenderMode(c.mode);
        EXPECT_EQ(view.EnsureDisplayContext(false), !c.kinds.empty());
        EXPECT_EQ(rc->kinds, c.kinds);
        EXPECT_EQ(view.CreatedMode(), c.wmode);
        // Without a context the frame goes to the client's software present.
        if (c.kinds.empty()) {
            EXPECT_TRUE(view.PresentRect(nullptr, false));
            EXPECT_EQ(rc->softwarePresents, 1);
        }
    }
}

// A new presentation mode of the player reaches its window's view, whose context of the old
// mode goes: the next one is made for the new mode, and the same mode again changes nothing.
TEST_F(ShellPlayer, TheViewFollowsThePlayersRenderModeWithANewContext)
{
    auto player = NewPlayer();
    RecordedView shown(player.get());
    View& view = shown.view;
    player->SetView(&view);
    ASSERT_TRUE(view.EnsureDisplayContext(false));
    EXPECT_EQ(shown.client->kinds, std::vector<int32_t>{coreplayer::kSoftwareContext});
    player->OnRenderRequest(3);
    EXPECT_EQ(player->GetRenderMode(), 3);
    EXPECT_EQ(view.GetRenderMode(), 3);
    EXPECT_EQ(view.GetDisplayContext(), nullptr);
    ASSERT_TRUE(view.EnsureDisplayContext(false));
    EXPECT_EQ(shown.client->kinds, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(shown.client->modes.back(), 3);
    EXPECT_EQ(view.CreatedMode(), "direct");
    DisplayContext* kept = view.GetDisplayContext();
    player->SetRenderMode(3);
    EXPECT_EQ(view.GetDisplayContext(), kept);
    // A view made afterwards starts in the player's mode.
    View later(player.get(), nullptr);
    EXPECT_EQ(later.GetRenderMode(), 3);
    player->SetView(nullptr);
}

// The configuration's ForceGPUBlend presents a view of the automatic mode directly; other
// modes keep theirs.
TEST_F(ShellPlayer, ForceGpuBlendPresentsTheAutomaticModeDirectly)
{
    auto player = NewPlayer();
    globals->ApplySetting("ForceGPUBlend", "1");
    ASSERT_TRUE(globals->forceGpuBlend);
    for (const int32_t mode : {0, 1}) {
        RecordedView shown(player.get());
        shown.view.SetRenderMode(mode);
        ASSERT_TRUE(shown.view.EnsureDisplayContext(false));
        EXPECT_EQ(shown.client->kinds, mode == 0 ? (std::vector<int32_t>{1, 0}) : std::vector<int32_t>{0}) << mode;
        EXPECT_EQ(shown.client->modes.back(), mode == 0 ? 3 : 1);
        EXPECT_EQ(shown.view.CreatedMode(), mode == 0 ? "direct" : "cpu");
    }
    globals->forceGpuBlend = false;
}

// The user's display setting ("safefullscreen") and the administrator's
// DisableHardwareAcceleration leave full screen to the software presenter.
TEST_F(ShellPlayer, TheUsersDisplaySettingAndTheAdministratorTurnHardwarePresentingOff)
{
    kestrel::testing::ScratchFolder folder;
    globals->settingsFolder = folder.path();
    auto player = NewPlayer();
    SettingsDialogManager* settings = player->SettingsDialogs();
    ASSERT_NE(settings, nullptr);
    auto kindsTried = [&] {
        View view(player.get(), nullptr);
        auto client = std::make_unique<RecordingClient>();
        RecordingClient* rc = client.get();
        rc->width = 100;
        rc->height = 80;
        rc->fullScreen = true;
        view.SetViewClient(std::move(client));
        view.EnsureDisplayContext(false);
        return rc->kinds;
    };
    EXPECT_EQ(kindsTried(), (std::vector<int32_t>{1, 0}));
    settings->Store().SetGlobalSetting("safefullscreen", AMFValue::Boolean(true));
    EXPECT_EQ(kindsTried(), std::vector<int32_t>{0});
    settings->Store().SetGlobalSetting("safefullscreen", AMFValue::Boolean(false));
    globals->hardwareAccelerationDisabled = true;
    EXPECT_EQ(kindsTried(), std::vector<int32_t>{0});
    globals->hardwareAccelerationDisabled = false;
}

TEST_F(ShellPlayer, PresentedRectanglesAreClippedToTheCanvas)
{
    auto player = NewPlayer();
    struct Case {
        SRECT rect;
        bool presented;
        SRECT shown;
    } cases[] = {
        {SRECT::Make(10, 20, 5, 15), true, SRECT::Make(10, 20, 5, 15)},
        {SRECT::Make(-10, 50, -5, 200), true, SRECT::Make(0, 50, 0, 80)},
        {SRECT::Make(150, 160, 0, 10), false, {}},
        {SRECT::Make(0, 10, 90, 100), false, {}},
        {ViewClient::EmptyRect(), false, {}},
    };
    for (const Case& c : cases) {
        View view(player.get(), nullptr);
        auto client = std::make_unique<RecordingClient>();
        RecordingClient* rc = client.get();
        view.SetViewClient(std::move(client));
        EXPECT_EQ(view.PresentRect(&c.rect, false), c.presented);
        ASSERT_NE(rc->last, nullptr);
        if (c.presented) {
            ASSERT_EQ(rc->last->presented.size(), 1u);
            EXPECT_EQ(rc->last->presented[0], c.shown);
        } else {
            EXPECT_TRUE(rc->last->presented.empty());
        }
    }
    // A resized window resizes the context's canvas and presents it whole.
    uint32_t colour = 0xFF00FF;
    StageBackgroundScreen screen(&colour);
    View view(player.get(), &screen);
    auto client = std::make_unique<RecordingClient>();
    RecordingClient* rc = client.get();
    view.SetViewClient(std::move(client));
    view.UpdateScreen();
    rc->width = 40;
    rc->height = 30;
    view.EnsureDisplayContext(true); // what the window's resize notification does
    view.UpdateScreen();
    ASSERT_EQ(rc->last->presented.size(), 2u);
    EXPECT_EQ(rc->last->presented[1], SRECT::Make(0, 40, 0, 30));
    EXPECT_EQ(rc->kinds.size(), 1u) << "resized, not made again";
    Canvas* canvas = rc->last->GetCanvas();
    ASSERT_TRUE(canvas->LockBits(nullptr));
    EXPECT_EQ(reinterpret_cast<uint32_t*>(canvas->GetBits())[0], 0xFFFF00FFu);
    canvas->UnlockBits(true);
}

// The window's display canvas counts as display bitmap memory of its player while it exists,
// at its size; the process's own cache, and so other players, do not see it.
TEST_F(ShellPlayer, TheDisplayCanvasIsBitmapMemoryWhileItExists)
{
    auto player = NewPlayer();
    const BitmapCache& cache = *player->PlayerBitmapCache();
    const uint32_t before = cache.Bytes(kCacheKindDisplay);
    const uint32_t processBefore = render::SharedBitmapCache().Bytes(kCacheKindDisplay);
    {
        View view(player.get(), nullptr);
        auto client = std::make_unique<RecordingClient>();
        RecordingClient* rc = client.get();
        view.SetViewClient(std::move(client));
        ASSERT_TRUE(view.EnsureDisplayContext(false));
        // Rows as the canvas aligns them.
        EXPECT_EQ(before + 448u * 80, cache.Bytes(kCacheKindDisplay));
        rc->width = 40;
        rc->height = 30;
        view.EnsureDisplayContext(false);
        EXPECT_EQ(before + uint32_t(rc->last->GetCanvas()->GetByteSize()), cache.Bytes(kCacheKindDisplay));
        EXPECT_EQ(192 * 30, rc->last->GetCanvas()->GetByteSize());
        EXPECT_EQ(processBefore, render::SharedBitmapCache().Bytes(kCacheKindDisplay));
    }
    EXPECT_EQ(before, cache.Bytes(kCacheKindDisplay));
}

TEST_F(ShellPlayer, ModeNames)
{
    const char* names[] = {"auto", "cpu", "gpu", "direct", "windowless", "transparent", "", ""};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(View::ModeName(i), names[i]) << i;
    EXPECT_STREQ(View::ModeName(-1), "");
}

} // namespace

namespace {

TEST_F(ShellPlayer, KeyBookkeepingOfTheView)
{
    auto player = NewPlayer();
    struct Case {
        int32_t version;
        bool upCounts;  // an up with no key down is delivered
    } cases[] = {{7, true}, {8, false}, {10, false}};
    for (const Case& c : cases) {
        TestMovie movie(30);
        movie.version = c.version;
        player->SetRootMovie(&movie);
        View view(player.get(), nullptr);
        std::vector<std::string> seen;
        view.inputObserver = [&](const char* what, const View&) { seen.push_back(what); };
        KestrelKey key;
        KestrelKeyFromValues(&key, 'q', 12, 0, c.version);
        key.keyLocation = kKeyLocationNumpad;
        view.HandleKeyUp(&key);
        EXPECT_EQ(seen.size(), c.upCounts ? 1u : 0u) << c.version;
        seen.clear();
        bool suppress = true;
        view.HandleKeyDown(&key, &suppress);
        EXPECT_FALSE(suppress);
        EXPECT_EQ(view.keysDown, 1);
        KestrelKey up = key;
        up.keyLocation = 0;
        view.HandleKeyUp(&up);
        EXPECT_EQ(view.keysDown, 0);
        EXPECT_FALSE(view.currentKey.down);
        EXPECT_EQ(view.currentKey.keyLocation, kKeyLocationNumpad) << "the up takes the down's location";
        // A consumed key-down drops the press that follows, unless it is forced.
        view.keyPressSuppressed = true;
        EXPECT_FALSE(view.HandleKeyPress(&key, false, nullptr));
        view.keyPressSuppressed = true;
        view.HandleKeyPress(&key, true, nullptr);
        EXPECT_EQ(seen, (std::vector<std::string>{"key down", "key up", "key press"}));
        player->SetRootMovie(nullptr);
    }
    // A paused player takes no input.
    player->paused = true;
    View view(player.get(), nullptr);
    KestrelKey key;
    bool suppress = false;
    view.HandleKeyDown(&key, &suppress);
    EXPECT_TRUE(suppress);
    EXPECT_FALSE(view.currentKey.translated);
    player->paused = false;
}

namespace {

// A player that may be kept from the keyboard.
class KeyGatedPlayer : public PlatformPlayer {
public:
    using PlatformPlayer::PlatformPlayer;
    bool CanReceiveKeys() const override { return allowKeys; }
    bool allowKeys = true;
};

} // namespace

// Each modifier that changes is heard as its own special key, in the order Command, Shift,
// Caps Lock, as a user's input: down when held, up when let go, Caps Lock down and up at every
// turn of the lock. The same state again says nothing, and a change the movie may not hear is
// not taken as heard, so the next one it may hear tells it all.
TEST_F(ShellPlayer, ModifierChangesReachTheMovieAsSpecialKeys)
{
    using Lines = std::vector<std::string>;
    constexpr uint16_t kCommand = PlatformPlayerBase::kModifierFlagCommand;
    constexpr uint16_t kShift = PlatformPlayerBase::kModifierFlagShift;
    constexpr uint16_t kCaps = PlatformPlayerBase::kModifierFlagCapsLock;
    struct Step {
        uint16_t flags;
        bool allowed;
        bool answer;
        Lines lines;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"command", {{kCommand, true, true, {"key down 102"}}, {0, true, true, {"key up 102"}}}},
        {"shift", {{kShift, true, true, {"key down 101"}}, {0, true, true, {"key up 101"}}}},
        {"caps lock on and off",
         {{kCaps, true, true, {"key down 23", "key up 23"}}, {0, true, true, {"key down 23", "key up 23"}}}},
        {"two at once",
         {{kCommand | kShift, true, true, {"key down 102", "key down 101"}},
          {0, true, true, {"key up 102", "key up 101"}}}},
        {"the same again", {{kShift, true, true, {"key down 101"}}, {kShift, true, false, {}}}},
        {"refused, then allowed",
         {{kShift, false, false, {}}, {kShift, true, true, {"key down 101"}}, {0, false, false, {}},
          {kShift | kCommand, true, true, {"key down 102"}}}},
        {"caps lock after shift, down first",
         {{kShift | kCaps, true, true, {"key down 101", "key down 23", "key up 23"}}}},
    };
    TestMovie movie(30);
    movie.version = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = std::make_unique<KeyGatedPlayer>(globals.get(), gc.get(), nullptr);
        player->SetRootMovie(&movie);
        View view(player.get(), nullptr);
        player->SetView(&view);
        Lines seen;
        uint16_t current = 0;
        view.inputObserver = [&](const char* what, const View& v) {
            const KestrelKey& k = v.currentKey;
            EXPECT_TRUE(k.special && k.numpad && k.keyLocation == 0) << k.charCode;
            EXPECT_EQ(k.keyCode, k.charCode == kKeyShift ? 16 : k.charCode == kKeyControl ? 17 : 20);
            EXPECT_EQ(k.shift, (current & kShift) != 0);
            EXPECT_EQ(player->userInputDepth, 1) << what;
            seen.push_back(std::string(what) + " " + std::to_string(k.charCode));
        };
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.flags);
            seen.clear();
            player->allowKeys = step.allowed;
            current = step.flags;
            const uint16_t before = player->modifierFlags;
            EXPECT_EQ(player->ModifierFlagsChanged(step.flags), step.answer);
            EXPECT_EQ(player->modifierFlags, step.answer ? step.flags : before);
            EXPECT_EQ(seen, step.lines);
            EXPECT_EQ(player->userInputDepth, 0);
        }
        player->SetView(nullptr);
        player->SetRootMovie(nullptr);
        player->Shutdown();
    }
}

// A movie kept from the keyboard is told no key is held.
TEST_F(ShellPlayer, KeysHeldAreHiddenFromAMovieKeptFromTheKeyboard)
{
    KeyGatedPlayer player(globals.get(), gc.get(), nullptr);
    player.SetMacKeyDown(56, true);
    EXPECT_TRUE(player.IsKeyDown(16));
    player.allowKeys = false;
    EXPECT_FALSE(player.IsKeyDown(16));
    player.Shutdown();
}

// The view's mouse filters see presses, moves and releases first, in order; one that takes an
// event keeps it from the movie and from the filters after it.
TEST_F(ShellPlayer, MouseFiltersTakeEventsBeforeTheMovie)
{
    auto player = NewPlayer();
    TestMovie movie(30);
    player->SetRootMovie(&movie);
    View view(player.get(), nullptr);
    struct Filter : coreplayer::MouseFilter {
        Filter(std::string name, bool takes, std::vector<std::string>* seen) : name(name), takes(takes), seen(seen) {}
        bool Saw(const char* what, int32_t x, int32_t y)
        {
            seen->push_back(name + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
            return takes;
        }
        bool MouseDown(View&, int32_t x, int32_t y) override { return Saw("down", x, y); }
        bool MouseMove(View&, int32_t x, int32_t y) override { return Saw("move", x, y); }
        bool MouseUp(View&, int32_t x, int32_t y) override { return Saw("up", x, y); }
        std::string name;
        bool takes;
        std::vector<std::string>* seen;
    };
    std::vector<std::string> seen;
    Filter first("a", false, &seen), taker("b", true, &seen), last("c", false, &seen);
    view.mouseFilters = {&first, &taker, &last};
    EXPECT_FALSE(view.HandleMouseDown(10, 20, 0));
    EXPECT_FALSE(view.HandleMouseMove(11, 21, true, false));
    EXPECT_FALSE(view.HandleMouseUp(12, 22, 0));
    EXPECT_EQ(seen, (std::vector<std::string>{"a down 10,20", "b down 10,20", "a move 11,21", "b move 11,21",
                                              "a up 12,22", "b up 12,22"}));
    EXPECT_FALSE(view.mouse.leftDown);
    EXPECT_EQ(view.mouse.x, 0);
    // Filters that take nothing leave the movie its events.
    view.mouseFilters = {&first};
    seen.clear();
    view.HandleMouseDown(10, 20, 0);
    EXPECT_TRUE(view.mouse.leftDown);
    EXPECT_EQ(view.mouse.x, 10);
    EXPECT_EQ(seen, (std::vector<std::string>{"a down 10,20"}));
    player->SetRootMovie(nullptr);
}

TEST_F(ShellPlayer, MouseStateOfTheView)
{
    auto player = NewPlayer();
    TestMovie movie(30);
    player->SetRootMovie(&movie);
    View view(player.get(), nullptr);
    EXPECT_FALSE(view.HandleMouseUp(5, 5, 0)) << "an up without a down";
    EXPECT_EQ(view.mouse.buttonState, -1);
    view.HandleMouseExit(false);
    EXPECT_EQ(view.mouse.buttonState, 0);
    view.HandleMouseDown(10, 20, 0);
    EXPECT_TRUE(view.mouse.leftDown);
    EXPECT_EQ(view.mouse.buttonState, 1);
    EXPECT_EQ(view.mouse.x, 10);
    view.HandleMouseUp(12, 22, 0);
    EXPECT_FALSE(view.mouse.leftDown);
    EXPECT_EQ(view.mouse.buttonState, 0);
    EXPECT_EQ(view.mouse.y, 22);
    // The right and middle buttons reach scripts from version 15 only.
    view.HandleRightMouseDown(1, 1, 0);
    EXPECT_TRUE(view.mouse.rightDown);
    EXPECT_FALSE(view.mouse.scriptRightDown);
    movie.version = 15;
    view.HandleRightMouseDown(1, 1, 0);
    EXPECT_TRUE(view.mouse.scriptRightDown);
    view.HandleRightMouseUp(1, 1, 0);
    EXPECT_FALSE(view.mouse.rightDown);
    // A locked mouse (which holds in full screen only) reports no position.
    struct FullScreenClient : coreplayer::ViewClient {
        bool IsFullScreen() override { return true; }
    };
    view.SetViewClient(std::make_unique<FullScreenClient>());
    view.mouseLocked = true;
    view.HandleMouseMove(50, 60, true, false);
    EXPECT_EQ(view.mouse.x, 0);
    EXPECT_EQ(view.mouse.y, 0);
    view.HandleMouseExit(true);
    EXPECT_EQ(view.mouse.buttonState, -1);
    player->SetRootMovie(nullptr);
}

} // namespace

namespace {

TEST_F(ShellPlayer, FSCommandsChangeThePlayer)
{
    auto player = NewPlayer();
    int quits = 0;
    std::vector<std::pair<bool, bool>> fullScreen;
    player->onQuit = [&] { ++quits; };
    player->onFullScreen = [&](bool toggle, bool on) { fullScreen.push_back({toggle, on}); };
    EXPECT_TRUE(player->HandlePlatformFSCommand("FSCommand:trapAllKeys", "true"));
    EXPECT_TRUE(player->trapAllKeys);
    // The scale mode is set with the stage's alignment cleared: a stage kept to the top left
    // is centred again.
    for (const char* argument : {"0", "yes"}) {
        player->scaleMode = PlatformPlayerBase::kScaleNoScale;
        player->stageAlign = StageRenderer::kAlignLeft | StageRenderer::kAlignTop;
        EXPECT_TRUE(player->HandlePlatformFSCommand("FSCommand:allowscale", argument));
        EXPECT_EQ(player->StageLayout(), uint32_t(argument[0] == '0' ? 3 : 0)) << argument;
    }
    EXPECT_TRUE(player->HandlePlatformFSCommand("FSCommand:showmenu", "false"));
    EXPECT_FALSE(player->showFullMenu);
    EXPECT_TRUE(player->HandlePlatformFSCommand("FSCommand:fullscreen", "toggle"));
    EXPECT_EQ(fullScreen, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(player->HandlePlatformFSCommand("FSCommand:exec", "no_such_program"));
    EXPECT_FALSE(player->HandlePlatformFSCommand("getURL", "x"));
    player->HandleFSCommand("FSCommand:quit", "");
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(player->quitRequested);
    player->onQuit = nullptr;
    player->onFullScreen = nullptr;
}

} // namespace

namespace {

// While a settings dialog waits at the front of the player's queue or shows, the stages of both
// script languages hear that it is up, and so take no full screen from it.
TEST_F(ShellPlayer, TheSettingsDialogIsUpFromItsRequestUntilItCloses)
{
    auto player = NewPlayer();
    EXPECT_FALSE(player->IsSettingsPanelOpen()) << "no dialogs made";
    SettingsDialogManager* dialogs = player->SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    ScriptedDisplayList scripts{[](const std::string&) {}};
    scripts.SetSettingsDialogQuery([&] { return player->IsSettingsPanelOpen(); });
    EXPECT_FALSE(scripts.StageWindow().SettingsDialogVisible());
    ScriptPlayer* root = player->RootScriptMovie();
    auto request = std::make_unique<SettingsPanelRequest>(nullptr, SettingsPanelRequest::kSettingsPanel,
                                                          root ? root->securityContext : nullptr);
    SettingsPanelRequest* shown = request.get();
    ASSERT_TRUE(dialogs->QueueDialog(std::move(request)));
    EXPECT_TRUE(player->IsSettingsPanelOpen());
    EXPECT_TRUE(scripts.StageWindow().SettingsDialogVisible());
    shown->state = SettingsPanelRequest::kClosing;
    EXPECT_FALSE(scripts.StageWindow().SettingsDialogVisible());
    dialogs->Service();
    EXPECT_FALSE(player->IsSettingsPanelOpen());
}

// The desktop player's movies start in gesture input (which holds while the touch device
// offers gestures).
TEST_F(ShellPlayer, MoviesStartInGestureInput)
{
    ScriptedDisplayList scripts{[](const std::string&) {}};
    EXPECT_EQ(scripts.List().InitialInputMode(), PlayerAvmCore::kGestures);
}

TEST_F(ShellPlayer, KeyStateAnswersForScriptKeyCodes)
{
    auto player = NewPlayer();
    struct Step {
        int32_t macKey;
        bool down;
        std::vector<int32_t> held, free;
    } steps[] = {
        {59, true, {17}, {16, 65}},         // left control
        {55, true, {17}, {16}},             // command: the same code
        {59, false, {17}, {}},              // command still holds it
        {55, false, {}, {17}},
        {0, true, {65}, {17, 0, -1}},       // 'A'
        {56, true, {16, 65}, {}},           // shift
        {0, false, {16}, {65}},
        {200, true, {16}, {}},              // past the table: ignored
    };
    for (const Step& s : steps) {
        player->SetMacKeyDown(s.macKey, s.down);
        for (int32_t code : s.held) EXPECT_TRUE(player->IsKeyDown(code)) << s.macKey << " " << code;
        for (int32_t code : s.free) EXPECT_FALSE(player->IsKeyDown(code)) << s.macKey << " " << code;
    }
    // The Command key is the left one only.
    EXPECT_FALSE(player->IsCommandKeyDown());
    player->SetMacKeyDown(54, true);
    EXPECT_FALSE(player->IsCommandKeyDown());
    player->SetMacKeyDown(55, true);
    EXPECT_TRUE(player->IsCommandKeyDown());
    // Keys held as the window loses the keyboard are let go where it cannot see: none reads as
    // held afterwards, until pressed again in the window.
    player->SetWindowActive(true);
    EXPECT_TRUE(player->IsKeyDown(16));
    player->SetWindowActive(false);
    EXPECT_FALSE(player->windowActive);
    for (int32_t code : {16, 17}) EXPECT_FALSE(player->IsKeyDown(code)) << code;
    EXPECT_FALSE(player->IsCommandKeyDown());
    player->SetWindowActive(true);
    player->SetMacKeyDown(0, true);
    EXPECT_TRUE(player->IsKeyDown(65));
}

} // namespace
