// The View and Control commands on a real movie: the zoom rectangle's arithmetic, zooming and
// the scale commands seen through the stage's mapping, the render quality seen in the canvas,
// and play, rewind, step and loop on the root timeline, each chosen from the context menu.
#include <gtk/gtk.h>

#include <algorithm>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/MovieControls.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlayerCommands.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

using kestrel::testing::ScratchFolder;

TEST(StageZoom, ZoomRectangles)
{
    const SRECT frame = SRECT::Make(0, 11000, 0, 8000);  // 550 x 400 pixels
    struct Case {
        const char* what;
        int32_t width, height, centreX, centreY;
        bool zoomed;
        SRECT zoom;
    } cases[] = {
        {"half of the frame, centred", 5500, 4000, 5500, 4000, true, SRECT::Make(2750, 8250, 2000, 6000)},
        {"past twenty times: the client's pixels as twips", 100, 100, 5500, 4000, true,
         SRECT::Make(5225, 5775, 3800, 4200)},
        {"off the left edge: moved right", 5500, 4000, 1000, 4000, true, SRECT::Make(0, 5500, 2000, 6000)},
        {"off the bottom right: moved back", 5500, 4000, 10900, 7900, true, SRECT::Make(5500, 11000, 4000, 8000)},
        {"the whole frame is no zoom", 11000, 8000, 5500, 4000, false, {}},
        {"larger than the frame is no zoom", 40000, 40000, 5500, 4000, false, {}},
        {"far away, huge request", 2000000000, 2000000000, 2000000000, -2000000000, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SRECT zoom;
        EXPECT_EQ(DisplayListScreen::ZoomRectFor(frame, c.width, c.height, c.centreX, c.centreY, 550, 400, &zoom),
                  c.zoomed);
        if (c.zoomed) {
            EXPECT_EQ(zoom, c.zoom);
        }
    }
    SRECT zoom;
    EXPECT_FALSE(DisplayListScreen::ZoomRectFor(SRECT{}, 100, 100, 0, 0, 550, 400, &zoom));
    EXPECT_FALSE(DisplayListScreen::ZoomRectFor(SRECT::Make(0, 0, 0, 8000), 100, 100, 0, 0, 550, 400, &zoom));
}

// A movie of four frames on a 550 x 400 stage whose document draws a red disc.
std::vector<uint8_t> DiscMovie()
{
    kestrel_api_test::MovieSpec spec;
    spec.frames = 4;
    spec.source = kestrel_api_test::DocumentSource(
        "        getlocal0\n        getproperty graphics\n        pushint 16711680\n        callpropvoid beginFill, 1\n"
        "        getlocal0\n        getproperty graphics\n        pushshort 275\n        pushshort 200\n"
        "        pushshort 120\n        callpropvoid drawCircle, 3\n");
    return kestrel_api_test::BuildMovie(spec);
}

class MovieCommands : public DisplayedPlayerTest {
protected:
    void SetUp() override
    {
        DisplayedPlayerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir_.made());
        playback_ = std::make_unique<MoviePlayback>();
        ASSERT_EQ(playback_->Load(Written("disc.swf", DiscMovie()), 64 * 1024, -1), "");
        screen_ = std::make_unique<DisplayListScreen>(playback_->List(), playback_->StageRect(), playback_->Version());
        canvas_ = std::make_unique<CGBitmapCanvas>(nullptr, 550, 400, kCanvasOpaque32, 0);
        ASSERT_TRUE(canvas_->CreateBacking());
        screen_->SetTargetCanvas(canvas_.get());
        player->SetRootMovie(playback_->Movie());
        view_ = std::make_unique<coreplayer::View>(player.get(), nullptr);
        controls_ = std::make_unique<MovieControls>(*player, *playback_, *screen_, [this] { screen_->UpdateScreen(); });
        player->controls = controls_.get();
        screen_->UpdateScreen();
    }
    void TearDown() override
    {
        if (player) {
            player->controls = nullptr;
            player->SetRootMovie(&movie);
        }
        menu_.reset();  // before the display goes
        controls_.reset();
        view_.reset();
        if (screen_) screen_->SetTargetCanvas(nullptr);
        screen_.reset();
        canvas_.reset();
        playback_.reset();
        DisplayedPlayerTest::TearDown();
    }

    // The movie's file in the case's folder.
    std::string Written(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The context menu's item of that label (the quality choices are in a submenu).
    std::shared_ptr<MacPlatformMenuItem> Item(const std::string& label)
    {
        menu_ = BuildPlayerContextMenu(player.get(), view_.get());
        std::vector<std::shared_ptr<MacPlatformMenu>> menus{menu_};
        while (!menus.empty()) {
            auto m = menus.back();
            menus.pop_back();
            for (int32_t i = 0; i < m->GetItemCount(); ++i) {
                auto item = m->GetItemAt(i);
                if (!item->IsSeparator() && item->GetLabel() == label) return item;
                if (auto sub = item->GetSubmenu()) menus.push_back(sub);
            }
        }
        ADD_FAILURE() << "no item " << label;
        return nullptr;
    }
    bool Choose(const std::string& label)
    {
        auto item = Item(label);
        return item && item->PerformAction();
    }
    bool Enabled(const std::string& label)
    {
        auto item = Item(label);
        return item && item->IsEnabled();
    }
    bool Checked(const std::string& label)
    {
        auto item = Item(label);
        return item && item->IsChecked();
    }
    // The stage point (pixels) shown at a point of the window.
    std::pair<double, double> StageAt(double x, double y)
    {
        double sx = 0, sy = 0;
        EXPECT_TRUE(screen_->WindowToStage(x, y, &sx, &sy));
        return {sx, sy};
    }
    // The distinct colours of the canvas.
    size_t Colours()
    {
        std::set<uint32_t> seen;
        if (!canvas_->LockBits(nullptr)) {
            ADD_FAILURE() << "the canvas's pixels cannot be read";
            return 0;
        }
        const uint8_t* bits = canvas_->GetBits();
        for (int32_t y = 0; y < canvas_->Height(); ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(bits + y * canvas_->GetRowBytes());
            for (int32_t x = 0; x < canvas_->Width(); ++x) seen.insert(row[x] & 0xFFFFFF);
        }
        canvas_->UnlockBits(true);
        return seen.size();
    }

    ScratchFolder dir_;
    std::unique_ptr<MoviePlayback> playback_;
    std::unique_ptr<DisplayListScreen> screen_;
    std::unique_ptr<CGBitmapCanvas> canvas_;
    std::unique_ptr<coreplayer::View> view_;
    std::unique_ptr<MovieControls> controls_;
    std::shared_ptr<MacPlatformMenu> menu_;
};

TEST_F(MovieCommands, MenuCommandsByNumberActAsTheMenuDoes)
{
    player->DoMenuCommand(CorePlayer::kMenuForward);
    EXPECT_EQ(playback_->CurrentFrame(), 1);
    EXPECT_FALSE(playback_->Playing());
    player->DoMenuCommand(CorePlayer::kMenuBack);
    EXPECT_EQ(playback_->CurrentFrame(), 0);
    player->DoMenuCommand(CorePlayer::kMenuTogglePlay);
    EXPECT_TRUE(playback_->Playing());
    player->DoMenuCommand(CorePlayer::kMenuToggleLoop);
    EXPECT_FALSE(controls_->Looping());
    player->DoMenuCommand(CorePlayer::kMenuZoomIn);
    EXPECT_TRUE(controls_->Zoomed());
    player->DoMenuCommand(CorePlayer::kMenuShowAll);
    EXPECT_FALSE(controls_->Zoomed());
    // The window prints.
    int prints = 0;
    player->onPrint = [&] { ++prints; };
    player->DoMenuCommand(CorePlayer::kMenuPrint);
    EXPECT_EQ(prints, 1);
    player->onPrint = nullptr;
    EXPECT_EQ(playback_->CurrentFrame(), 0);
    // Qualities by number, each ending the automatic choice.
    const struct {
        int32_t command, quality;
    } qualities[] = {{CorePlayer::kMenuQualityLow, 0},    {CorePlayer::kMenuQualityMedium, 1},
                     {CorePlayer::kMenuQuality8x8, 3},    {CorePlayer::kMenuQuality16x16, 4},
                     {CorePlayer::kMenuQualityHigh, 2}};
    for (const auto& q : qualities) {
        player->autoQuality = true;
        player->DoMenuCommand(q.command);
        EXPECT_EQ(controls_->Quality(), q.quality) << q.command;
        EXPECT_FALSE(player->autoQuality) << q.command;
    }
    const bool redraw = controls_->ShowsRedrawRegions();
    player->DoMenuCommand(CorePlayer::kMenuRedrawRegions);
    EXPECT_NE(controls_->ShowsRedrawRegions(), redraw);
    player->DoMenuCommand(CorePlayer::kMenuRedrawRegions);
    EXPECT_EQ(controls_->ShowsRedrawRegions(), redraw);

    // What the debugger's menu state reads back.
    player->DoMenuCommand(CorePlayer::kMenuForward);
    player->DoMenuCommand(CorePlayer::kMenuZoomIn);
    const CorePlayer::MenuView view = player->GetMenuView();
    EXPECT_TRUE(view.ready);
    EXPECT_TRUE(view.zoomed);
    EXPECT_FALSE(view.actualSize);
    EXPECT_EQ(view.frameCount, 4);
    EXPECT_EQ(view.currentFrame, 1);
    EXPECT_FALSE(view.playing);
    EXPECT_FALSE(view.looping);
}

// The context menu's items show what they are: a command has no box, a setting that is on or off
// its check box, a choice among qualities the mark of one of a group; and the key that chooses
// a command from the menu bar is written beside it (full screen is the menu bar's alone).
TEST_F(MovieCommands, TheContextMenuShowsTogglesChoicesAndShortcutsForWhatTheyAre) {
    enum Kind { kCommand, kToggle, kChoice };
    struct Case {
        const char* label;
        Kind kind;
        guint key;  // 0: no shortcut shown
        GdkModifierType mods;
    } cases[] = {
        {"Zoom In", kCommand, GDK_KEY_equal, GDK_CONTROL_MASK},
        {"Zoom Out", kCommand, GDK_KEY_minus, GDK_CONTROL_MASK},
        {"Show All", kToggle, 0, GdkModifierType(0)},
        {"Low", kChoice, 0, GdkModifierType(0)},
        {"High", kChoice, 0, GdkModifierType(0)},
        {"Play", kToggle, GDK_KEY_Return, GDK_CONTROL_MASK},
        {"Rewind", kCommand, GDK_KEY_r, GDK_CONTROL_MASK},
        {"Forward", kCommand, GDK_KEY_period, GDK_CONTROL_MASK},
        {"Back", kCommand, GDK_KEY_comma, GDK_CONTROL_MASK},
        {"Loop", kToggle, 0, GdkModifierType(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto item = Item(c.label);
        ASSERT_TRUE(item);
        GtkWidget* w = item->Widget();
        EXPECT_EQ(GTK_IS_CHECK_MENU_ITEM(w) != 0, c.kind != kCommand);
        if (GTK_IS_CHECK_MENU_ITEM(w)) {
            EXPECT_EQ(gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(w)) != 0, c.kind == kChoice);
        }
        guint key = 0;
        GdkModifierType mods = GdkModifierType(0);
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), &key, &mods);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(mods, c.mods);
    }
    // Choosing a quality marks it alone.
    ASSERT_TRUE(Choose("Low"));
    EXPECT_TRUE(Checked("Low"));
    EXPECT_FALSE(Checked("High"));
}

// A movie with a frame labelled "!#p" may not be printed: its Print item is there, disabled. In
// full screen with a part of the stage filling the screen, the zoom items are left out.
TEST_F(MovieCommands, PrintFollowsTheNoPrintLabelAndAFullScreenAreaTakesTheZoomItems) {
    auto labels = [&] {
        menu_ = BuildPlayerContextMenu(player.get(), view_.get());
        std::vector<std::string> out;
        for (int32_t i = 0; i < menu_->GetItemCount(); ++i) {
            auto item = menu_->GetItemAt(i);
            if (!item->IsSeparator()) out.push_back(item->GetLabel() + (item->IsEnabled() ? "" : " (off)"));
        }
        return out;
    };
    auto has = [](const std::vector<std::string>& all, const std::string& label) {
        return std::find(all.begin(), all.end(), label) != all.end();
    };
    std::vector<std::string> shown = labels();
    EXPECT_TRUE(has(shown, "Print..."));
    EXPECT_TRUE(has(shown, "Zoom In"));
    ASSERT_TRUE(screen_->SetFullScreenSource(SRECT::Make(0, 275, 0, 200)));
    shown = labels();
    for (const char* zoom : {"Zoom In", "Zoom Out", "Zoom Out (off)", "100%", "Show All"})
        EXPECT_FALSE(has(shown, zoom)) << zoom;
    EXPECT_TRUE(has(shown, "Print..."));
    ASSERT_TRUE(screen_->SetFullScreenSource(SRECT{}));
    EXPECT_TRUE(has(labels(), "Zoom In"));

    kestrel_api_test::MovieSpec spec;
    spec.frames = 2;
    spec.labels = {"", "!#p"};
    spec.source = kestrel_api_test::DocumentSource("");
    MoviePlayback playback;
    ASSERT_EQ(playback.Load(Written("noprint.swf", kestrel_api_test::BuildMovie(spec)), 64 * 1024, -1), "");
    DisplayListScreen screen(playback.List(), playback.StageRect(), playback.Version());
    MovieControls controls(*player, playback, screen, nullptr);
    player->controls = &controls;
    shown = labels();
    player->controls = controls_.get();
    menu_.reset();
    EXPECT_TRUE(has(shown, "Print... (off)"));
    EXPECT_FALSE(has(shown, "Print..."));
}

// The Control commands count the frames the timeline's tags hold, whatever the movie's header
// says: a header that counts none leaves them usable, and one that counts too many no frame
// to step onto past the last.
TEST_F(MovieCommands, TheControlCommandsFollowTheFramesTheTimelineHolds) {
    struct Case {
        const char* name;
        int header;
    } cases[] = {{"none in the header", 0}, {"too many in the header", 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestrel_api_test::MovieSpec spec;
        spec.frames = 3;
        spec.source = kestrel_api_test::DocumentSource("");
        std::vector<uint8_t> bytes = kestrel_api_test::BuildMovie(spec);
        // The header's frame count: the two bytes after the frame rate, behind the rectangle.
        const size_t rectBits = 5 + 4 * (bytes[8] >> 3);
        const size_t at = 8 + (rectBits + 7) / 8 + 2;
        bytes[at] = uint8_t(c.header);
        bytes[at + 1] = 0;
        MoviePlayback playback;
        ASSERT_EQ(playback.Load(Written("frames.swf", bytes), 64 * 1024, -1), "");
        DisplayListScreen screen(playback.List(), playback.StageRect(), playback.Version());
        MovieControls controls(*player, playback, screen, nullptr);
        EXPECT_EQ(controls.FrameCount(), 3);
        EXPECT_TRUE(controls.TimelineUsable());
        for (int32_t want : {1, 2, 2}) {
            controls.StepForward();
            EXPECT_EQ(controls.CurrentFrame(), want);
        }
        controls.Rewind();
        EXPECT_EQ(controls.CurrentFrame(), 0);
    }
}

// Forward is off once the root timeline has read its end, and the timeline commands while a
// dialog of the player waits on the user.
TEST_F(MovieCommands, ForwardStopsAtTheTimelinesEndAndTheTimelineWaitsOnADialog)
{
    ScriptThread* root = playback_->Scripts().Actions().Root();
    ASSERT_NE(root, nullptr);
    Choose("Forward");
    ASSERT_EQ(playback_->CurrentFrame(), 1);
    struct Row {
        const char* what;
        bool endReached, dialog;
        bool play, rewind, forward, back, loop;
    } rows[] = {
        {"on the second frame", false, false, true, true, true, true, true},
        {"the end read", true, false, true, true, false, true, true},
        {"a dialog up", false, true, false, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        root->flags = uint16_t(row.endReached ? root->flags | ScriptThread::kEndReached
                                              : root->flags & ~ScriptThread::kEndReached);
        if (row.dialog) player->SuspendTimer();
        EXPECT_EQ(Enabled("Play"), row.play);
        EXPECT_EQ(Enabled("Rewind"), row.rewind);
        EXPECT_EQ(Enabled("Forward"), row.forward);
        EXPECT_EQ(Enabled("Back"), row.back);
        EXPECT_EQ(Enabled("Loop"), row.loop);
        if (row.dialog) player->ResumeTimer();
    }
}

TEST_F(MovieCommands, TimelineCommandsMoveTheRootTimeline)
{
    ASSERT_TRUE(playback_->Playing());
    ASSERT_EQ(playback_->CurrentFrame(), 0);
    struct Case {
        const char* command;
        int32_t frame;
        bool playing, looping;
    } cases[] = {
        {"Forward", 1, false, true}, {"Forward", 2, false, true}, {"Back", 1, false, true},
        {"Rewind", 0, false, true},  {"Back", 0, false, true},    {"Play", 0, true, true},
        {"Forward", 1, false, true}, {"Forward", 2, false, true}, {"Forward", 3, false, true},
        {"Forward", 3, false, true},  // the last frame stays
        {"Loop", 3, false, false},   {"Play", 0, true, false},  // playing on from the end starts over
        {"Play", 0, false, false},   {"Loop", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const bool atStart = playback_->CurrentFrame() == 0;
        // At the first frame there is nothing to go back to.
        EXPECT_EQ(Enabled("Back"), !atStart);
        EXPECT_EQ(Enabled("Rewind"), !atStart);
        EXPECT_TRUE(Enabled("Forward"));
        if (!Enabled(c.command)) continue;
        EXPECT_TRUE(Choose(c.command));
        EXPECT_EQ(playback_->CurrentFrame(), c.frame);
        EXPECT_EQ(playback_->Playing(), c.playing);
        EXPECT_EQ(Checked("Play"), c.playing);
        EXPECT_EQ(playback_->Looping(), c.looping);
        EXPECT_EQ(Checked("Loop"), c.looping);
    }
}

TEST_F(MovieCommands, ZoomAndScaleCommandsChangeWhatTheWindowShows)
{
    auto near = [&](std::pair<double, double> at, double x, double y) {
        EXPECT_NEAR(at.first, x, 1.0);
        EXPECT_NEAR(at.second, y, 1.0);
    };
    near(StageAt(0, 0), 0, 0);
    EXPECT_FALSE(Enabled("Zoom Out"));
    EXPECT_TRUE(Checked("Show All"));

    // Zoom in: the middle half of the stage fills the window.
    ASSERT_TRUE(Choose("Zoom In"));
    EXPECT_TRUE(screen_->Zoomed());
    near(StageAt(0, 0), 137.5, 100);
    near(StageAt(550, 400), 412.5, 300);
    EXPECT_TRUE(Enabled("Zoom Out"));
    EXPECT_FALSE(Checked("Show All"));
    EXPECT_FALSE(Checked("100%"));

    // Out again: the whole stage, and nothing left to zoom out of.
    ASSERT_TRUE(Choose("Zoom Out"));
    EXPECT_FALSE(screen_->Zoomed());
    near(StageAt(0, 0), 0, 0);
    near(StageAt(550, 400), 550, 400);
    EXPECT_FALSE(Enabled("Zoom Out"));

    // Zooming on stops at twenty times.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Choose("Zoom In"));
    auto a = StageAt(0, 0), b = StageAt(550, 400);
    EXPECT_NEAR(b.first - a.first, 550 / 20.0, 0.5);
    near(StageAt(275, 200), 275, 200);

    // 100% clears the zoom and shows the stage unscaled; zooming from there fits it again.
    ASSERT_TRUE(Choose("100%"));
    EXPECT_FALSE(screen_->Zoomed());
    EXPECT_EQ(player->scaleMode, PlatformPlayerBase::kScaleNoScale);
    EXPECT_TRUE(Checked("100%"));
    ASSERT_TRUE(Choose("Zoom In"));
    EXPECT_EQ(player->scaleMode, PlatformPlayerBase::kScaleShowAll);
    near(StageAt(0, 0), 137.5, 100);
    ASSERT_TRUE(Choose("Show All"));
    EXPECT_FALSE(screen_->Zoomed());
    EXPECT_TRUE(Checked("Show All"));
    near(StageAt(550, 400), 550, 400);
}

// The part of the stage a script asked full screen to show fills the canvas whole, centred,
// whatever the zoom; the pointer maps through it; a rectangle without room shows the stage.
TEST_F(MovieCommands, ZoomInFromTheContextMenuCentresOnWhereItWasOpened)
{
    auto near = [&](std::pair<double, double> at, double x, double y) {
        EXPECT_NEAR(at.first, x, 1.0);
        EXPECT_NEAR(at.second, y, 1.0);
    };
    // The stage is shown unscaled at 550x400: view pixels are stage pixels.
    player->SetContextMenuPoint(200, 150);
    player->DoMenuCommand(CorePlayer::kMenuZoomIn);
    near(StageAt(0, 0), 62.5, 50);
    near(StageAt(550, 400), 337.5, 250);
    // The point is used once: the next zoom halves what is visible around its middle.
    EXPECT_FALSE(player->contextMenuPoint.IsSet());
    player->DoMenuCommand(CorePlayer::kMenuZoomIn);
    near(StageAt(0, 0), 131.25, 100);
    near(StageAt(550, 400), 268.75, 200);
}

TEST_F(MovieCommands, ShowAllKeepsAScaleModeTheMovieChose)
{
    constexpr int32_t kExactFit = 2;
    player->scaleMode = kExactFit;
    ASSERT_TRUE(Choose("Zoom In"));
    EXPECT_FALSE(Checked("Show All"));
    ASSERT_TRUE(Choose("Show All"));
    EXPECT_FALSE(screen_->Zoomed());
    EXPECT_EQ(player->scaleMode, kExactFit);
    EXPECT_TRUE(Checked("Show All"));
    // An unscaled stage is fitted again.
    ASSERT_TRUE(Choose("100%"));
    ASSERT_TRUE(Choose("Show All"));
    EXPECT_EQ(player->scaleMode, PlatformPlayerBase::kScaleShowAll);
}

TEST_F(MovieCommands, APausedPlayerKeepsItsStageAsLaidOut)
{
    player->DoMenuCommand(CorePlayer::kMenuZoomIn);
    ASSERT_TRUE(screen_->Zoomed());
    player->paused = true;
    player->DoMenuCommand(CorePlayer::kMenuShowAll);
    EXPECT_TRUE(screen_->Zoomed());
    player->DoMenuCommand(CorePlayer::kMenuActualSize);
    EXPECT_TRUE(screen_->Zoomed());
    EXPECT_EQ(player->scaleMode, PlatformPlayerBase::kScaleShowAll);
    player->paused = false;
    player->DoMenuCommand(CorePlayer::kMenuActualSize);
    EXPECT_FALSE(screen_->Zoomed());
    EXPECT_EQ(player->scaleMode, PlatformPlayerBase::kScaleNoScale);
}

TEST_F(MovieCommands, AFullScreenSourceFillsTheCanvas)
{
    auto near = [&](std::pair<double, double> at, double x, double y) {
        EXPECT_NEAR(at.first, x, 1.0);
        EXPECT_NEAR(at.second, y, 1.0);
    };
    ASSERT_TRUE(Choose("Zoom In"));
    // The stage's top-left quarter: twice as large, the disc's quarter reaching the far corner.
    EXPECT_TRUE(screen_->SetFullScreenSource(SRECT::Make(0, 275, 0, 200)));
    EXPECT_FALSE(screen_->SetFullScreenSource(SRECT::Make(0, 275, 0, 200)));
    near(StageAt(0, 0), 0, 0);
    near(StageAt(550, 400), 275, 200);
    // A wide strip: as wide as the canvas, centred between bars.
    EXPECT_TRUE(screen_->SetFullScreenSource(SRECT::Make(100, 375, 150, 200)));
    near(StageAt(0, 200), 100, 175);
    near(StageAt(550, 200), 375, 175);
    // Inside out or empty: what was shown before (the zoom).
    EXPECT_TRUE(screen_->SetFullScreenSource(SRECT::Make(10, 5, 0, 100)));
    near(StageAt(0, 0), 137.5, 100);
    EXPECT_FALSE(screen_->SetFullScreenSource(SRECT{}));
}

TEST_F(MovieCommands, QualityDecidesTheEdgeSmoothing)
{
    EXPECT_TRUE(Checked("High"));
    struct Case {
        const char* command;
        bool smoothed;  // the disc's edge has colours between red and the background
    } cases[] = {{"Low", false}, {"Medium", true}, {"High", true}, {"Low", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(Choose(c.command));
        for (const char* other : {"Low", "Medium", "High"}) EXPECT_EQ(Checked(other), std::string(other) == c.command);
        const size_t colours = Colours();
        if (c.smoothed) {
            EXPECT_GT(colours, 2u);
        } else {
            EXPECT_EQ(colours, 2u);
        }
    }
}

TEST_F(MovieCommands, AChosenQualityEndsTheAutomaticOneAndTheScreenFollowsThePlayers)
{
    player->autoQuality = true;
    ASSERT_TRUE(Choose("Medium"));
    EXPECT_FALSE(player->autoQuality);
    EXPECT_EQ(player->quality, DisplayListScreen::kQualityMedium);
    // A quality the player set by itself is what the items show and what the screen draws with.
    player->quality = DisplayListScreen::kQualityLow;
    EXPECT_TRUE(Checked("Low"));
    EXPECT_TRUE(controls_->FollowQuality());
    EXPECT_EQ(screen_->Quality(), DisplayListScreen::kQualityLow);
    EXPECT_FALSE(controls_->FollowQuality());
}

// A quality a movie names ("BEST", "16X16") reaches the screen with its finer grid and flag.
TEST_F(MovieCommands, AQualityTheMovieNamesIsWhatTheScreenDrawsWith)
{
    ASSERT_TRUE(player->SetQualityByName("best"));
    EXPECT_TRUE(controls_->FollowQuality());
    EXPECT_EQ(screen_->Quality(), DisplayListScreen::kQualityHigh);
    EXPECT_TRUE(screen_->QualityBest());
    EXPECT_TRUE(playback_->List()->highQualityMinify);
    ASSERT_TRUE(player->SetQualityByName("16x16"));
    EXPECT_TRUE(controls_->FollowQuality());
    EXPECT_EQ(screen_->Quality(), DisplayListScreen::kQuality16x16);
    // The user's choice drops the movie's flags.
    ASSERT_TRUE(Choose("High"));
    EXPECT_FALSE(player->qualityBest);
    EXPECT_EQ(screen_->Quality(), DisplayListScreen::kQualityHigh);
    EXPECT_FALSE(screen_->QualityBest());
}

} // namespace

namespace {

TEST_F(MovieCommands, PlayInTheMenuBarIsTitledWithWhatChoosingItDoes)
{
    // The standalone player's menu titles, from a table of the test's own beside the interface
    // table.
    ScratchFolder strings;
    std::filesystem::create_directories(strings / "PlayerUILocalizable");
    std::filesystem::create_directories(strings / "StandalonePlayerLocalizable");
    std::ofstream(strings / "StandalonePlayerLocalizable/en.ini")
        << "[StandalonePlayerLocalizable]\nCONTROL_PLAY_MENUITEM=Start\nCONTROL_PAUSE_MENUITEM=Hold\n";
    macsysinfo::SetUIStringsFolder(strings / "PlayerUILocalizable");
    std::function<std::string()> title, loopTitle;
    for (const PlayerCommand& c : PlayerViewCommands(player.get(), view_.get())) {
        if (PlayerCommandLabel(c) == "Play") title = MenuBarTitle(c);
        if (PlayerCommandLabel(c) == "Loop") loopTitle = MenuBarTitle(c);
    }
    ASSERT_TRUE(title);
    EXPECT_FALSE(loopTitle) << "other commands keep their label and check mark";
    ASSERT_TRUE(playback_->Playing());
    EXPECT_EQ(title(), "Hold");
    ASSERT_TRUE(Choose("Play"));
    ASSERT_FALSE(playback_->Playing());
    EXPECT_EQ(title(), "Start");
    // Without the table the English titles stand.
    macsysinfo::SetUIStringsFolder("");
    EXPECT_EQ(title(), "Play");
    ASSERT_TRUE(Choose("Play"));
    EXPECT_EQ(title(), "Pause");
}

// The view commands of the menu bar, and Print of the File menu, are offered for a movie whose
// header was read without a load error, as zooming is: a stream that failed later leaves them off.
TEST_F(MovieCommands, TheMenuBarsCommandsWaitForAMovieThatLoadedWell)
{
    const std::vector<std::string> view{"Zoom In", "100%", "Show All", "Full Screen"};
    auto enabled = [&] {
        std::vector<std::string> on;
        for (const PlayerCommand& c : PlayerViewCommands(player.get(), view_.get()))
            for (const std::string& label : view)
                if (PlayerCommandLabel(c) == label && c.enabled && c.enabled()) on.push_back(label);
        return on;
    };
    EXPECT_EQ(enabled(), view);
    EXPECT_TRUE(controls_->Printable());
    ScriptPlayer* root = playback_->RootScript();
    ASSERT_NE(root, nullptr);
    root->error = ScriptPlayer::kErrorDecompress;
    EXPECT_EQ(enabled(), std::vector<std::string>{});
    EXPECT_FALSE(controls_->Printable());
    root->error = 0;
    root->headerParsed = false;
    EXPECT_EQ(enabled(), std::vector<std::string>{});
    EXPECT_FALSE(controls_->Printable());
    root->headerParsed = true;
    EXPECT_EQ(enabled(), view);
    EXPECT_TRUE(controls_->Printable());
}

// The menu bar's own commands: Show Redraw Regions, and Debugger, which a movie that allows
// debugging offers: choosing it begins a session (even after a failed attempt), and once one
// runs it is checked and ends it.
TEST_F(MovieCommands, TheDebuggerCommandFollowsTheMoviesPasswordAndTheSession)
{
    struct Debugger : PlayerDebuggerLink {
        bool IsConnected() override { return connected; }
        void Trace(const char*) override {}
        void MessageEvent(int32_t, int32_t, const char* const*) override {}
        void Event(int32_t) override {}
        bool Connect(bool force) override
        {
            forced.push_back(force);
            connected = true;
            return true;
        }
        void Disconnect() override
        {
            ++disconnects;
            connected = false;
        }
        bool IsDebugEnabled() override { return password; }
        bool connected = false, password = false;
        std::vector<bool> forced;
        int disconnects = 0;
    } debugger;
    PlayerDebuggerLink* embedded = player->debugger;
    player->debugger = &debugger;
    auto find = [this](const std::string& label) {
        for (PlayerCommand& c : MenuBarCommands(player.get()))
            if (PlayerCommandLabel(c) == label) return c;
        ADD_FAILURE() << "no command " << label;
        return PlayerCommand{};
    };
    EXPECT_EQ(PlayerCommandKeys(find("Show Redraw Regions")), std::vector<std::string>{"<Control>e"});
    PlayerCommand c = find("Debugger");
    ASSERT_TRUE(c.enabled && c.checked && c.run);
    EXPECT_TRUE(PlayerCommandKeys(c).empty());
    // A movie without a debug password offers no debugging.
    EXPECT_FALSE(c.enabled());
    debugger.password = true;
    EXPECT_TRUE(c.enabled());
    EXPECT_FALSE(c.checked());
    c.run();
    EXPECT_EQ(debugger.forced, std::vector<bool>{true});
    EXPECT_TRUE(c.checked());
    c.run();
    EXPECT_EQ(debugger.disconnects, 1);
    EXPECT_EQ(debugger.forced.size(), 1u);
    EXPECT_FALSE(c.checked());
    // A halted movie offers nothing.
    player->halted = true;
    EXPECT_FALSE(c.enabled());
    player->halted = false;
    player->debugger = embedded;
    // Without the movie's timeline the menu bar adds nothing.
    player->controls = nullptr;
    EXPECT_TRUE(MenuBarCommands(player.get()).empty());
    player->controls = controls_.get();
}

TEST_F(MovieCommands, RedrawRegionsAreOutlinedUntilTheyArePaintedAgain)
{
    auto pixel = [&](int32_t x, int32_t y) {
        uint32_t value = 0;
        if (canvas_->LockBits(nullptr)) {
            value = reinterpret_cast<const uint32_t*>(canvas_->GetBits() + y * canvas_->GetRowBytes())[x] & 0xFFFFFF;
            canvas_->UnlockBits(true);
        }
        return value;
    };
    const uint32_t outline = DisplayListScreen::kRedrawRegionColour & 0xFFFFFF;
    const uint32_t stage = pixel(0, 0);
    ASSERT_NE(stage, outline);
    auto repaintAll = [&] {
        screen_->InvalidateAll();
        screen_->UpdateScreen();
    };
    EXPECT_FALSE(controls_->ShowsRedrawRegions());
    controls_->ToggleRedrawRegions();
    EXPECT_TRUE(controls_->ShowsRedrawRegions());
    repaintAll();
    // The whole canvas was repainted: its edge is outlined, inside it the stage shows.
    EXPECT_EQ(pixel(0, 0), outline);
    EXPECT_EQ(pixel(549, 200), outline);
    EXPECT_EQ(pixel(275, 399), outline);
    EXPECT_EQ(pixel(1, 1), stage);
    // The outlined areas are among those the view presents.
    SRECT rects[coreplayer::ViewScreen::kMaxDirtyRects];
    ASSERT_GE(screen_->CollectDirtyRects(rects), 1);
    screen_->ClearDirtyRects();
    // Turned off, the outlines are painted over at once and presented.
    controls_->ToggleRedrawRegions();
    EXPECT_FALSE(controls_->ShowsRedrawRegions());
    EXPECT_EQ(pixel(0, 0), stage);
    EXPECT_EQ(pixel(549, 200), stage);
    EXPECT_GE(screen_->CollectDirtyRects(rects), 1);
    screen_->ClearDirtyRects();
    repaintAll();
    EXPECT_EQ(pixel(0, 0), stage);
    // A movie's showRedrawRegions picks the colour of the outlines drawn from then on.
    screen_->SetRedrawRegionColour(0xFF00FF00);
    screen_->SetShowRedrawRegions(true);
    repaintAll();
    EXPECT_EQ(pixel(0, 0), 0x00FF00u);
    EXPECT_EQ(pixel(1, 1), stage);
}

// The zoom and scale commands move the stage under a pointer that stays where it was: the
// cursor follows at once, without waiting for the pointer to move.
TEST_F(MovieCommands, TheCursorFollowsAZoomOrScaleCommand)
{
    coreplayer::View view(player.get(), screen_.get());
    player->SetView(&view);
    player->mouseOutsideWindow = false;
    // Zoomed in the stage can be dragged (the open hand); 100% and Show All end that, and so
    // does zooming out all the way (the arrow again).
    const std::pair<int32_t, bool> steps[] = {
        {CorePlayer::kMenuZoomIn, true},  {CorePlayer::kMenuActualSize, false}, {CorePlayer::kMenuZoomIn, true},
        {CorePlayer::kMenuShowAll, false}, {CorePlayer::kMenuZoomIn, true},     {CorePlayer::kMenuZoomOut, false},
    };
    for (const auto& [command, hand] : steps) {
        player->DoMenuCommand(command);
        EXPECT_EQ(player->RecordedCursor() == PlatformPlayerBase::kCursorOpenHand, hand) << "after command " << command;
    }
    player->SetView(nullptr);
}

TEST_F(MovieCommands, AZoomedInStageIsDraggedAboutWithinItsEdges)
{
    coreplayer::View view(player.get(), screen_.get());
    // Not zoomed: a drag moves nothing.
    EXPECT_FALSE(screen_->CanPan());
    view.HandleMouseDown(100, 100, 0);
    view.HandleMouseMove(150, 100, false, false);
    view.HandleMouseUp(150, 100, 0);
    EXPECT_FALSE(screen_->Zoomed());
    controls_->Zoom(MovieControls::kZoomInFactor);
    ASSERT_TRUE(screen_->CanPan());
    EXPECT_EQ(view.UpdateCursor(), PlatformPlayerBase::kCursorOpenHand);
    const SRECT start = screen_->ZoomRect();
    // The stage point pressed stays under the pointer as it is dragged.
    const std::pair<double, double> held = StageAt(200, 200);
    view.HandleMouseDown(200, 200, 0);
    EXPECT_TRUE(view.HandleMouseMove(230, 185, false, false));
    const std::pair<double, double> under = StageAt(230, 185);
    EXPECT_NEAR(under.first, held.first, 1.0);
    EXPECT_NEAR(under.second, held.second, 1.0);
    EXPECT_LT(screen_->ZoomRect().xmin, start.xmin);
    EXPECT_GT(screen_->ZoomRect().ymin, start.ymin);
    EXPECT_EQ(screen_->ZoomRect().xmax - screen_->ZoomRect().xmin, start.xmax - start.xmin);
    // Far beyond the stage's edges: what shows stops at them.
    view.HandleMouseMove(5000, -5000, false, false);
    EXPECT_EQ(screen_->ZoomRect().xmin, 0);
    EXPECT_EQ(screen_->ZoomRect().ymax, playback_->StageRect().ymax);
    const SRECT atEdge = screen_->ZoomRect();
    // Dragged back, the stage moves at once.
    view.HandleMouseMove(4990, -4990, false, false);
    EXPECT_GT(screen_->ZoomRect().xmin, atEdge.xmin);
    const SRECT last = screen_->ZoomRect();
    // Released: moving no longer drags.
    view.HandleMouseUp(4990, -4990, 0);
    view.HandleMouseMove(100, 100, false, false);
    EXPECT_EQ(screen_->ZoomRect(), last);
}

} // namespace
