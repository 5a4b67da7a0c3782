// The pointer over a movie's buttons, as the window hands it to the view: the buttons' states,
// their actions and the cursor.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "gc/Telemetry.h"
#include "gc/tests/SpanLog.h"
#include "kestrel/avm1/interp/ClipHost.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/player/SettingsPanelRequest.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayer.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/tests/ButtonMovie.h"
#include "kestrel/platform/mac/tests/MovieView.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

using kestrel::testing::ScratchFolder;
using shelltest::ButtonMovie;
using shelltest::kButtonDepth;

class ViewButtons : public MovieViewTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        OpenMovie(ButtonMovie(), "buttons.swf");
    }
    // The movie's own node is the first below the list's root.
    SObject* Button() const
    {
        SObject* movie = playback_->List()->Root()->firstChild;
        return movie ? movie->ChildAtDepth(kButtonDepth) : nullptr;
    }
    uint8_t ButtonState() const { return Button() ? Button()->buttonState : 0; }
};

TEST_F(ViewButtons, ButtonsFollowThePointerAndRunTheirActions)
{
    ASSERT_NE(Button(), nullptr);
    ASSERT_TRUE(playback_->Playing());
    struct Step {
        const char* what;
        int kind;  // 0 move, 1 down, 2 up
        int32_t x, y;
        uint8_t state;
        bool playing;
        int cursor;  // the view's cursor type
    } steps[] = {
        {"away from the button", 0, 150, 150, SObject::kButtonIdle, true, 1},
        {"over it", 0, 50, 50, SObject::kButtonOverUp, true, 2},
        {"pressed", 1, 50, 50, SObject::kButtonOverDown, true, 2},
        // The pressed button keeps the pointer, and the hand, until the release.
        {"dragged out", 0, 150, 50, SObject::kButtonOutDown, true, 2},
        {"dragged back", 0, 60, 40, SObject::kButtonOverDown, true, 2},
        {"released on it: its action stops the movie", 2, 60, 40, SObject::kButtonOverUp, false, 2},
        {"away again", 0, 199, 199, SObject::kButtonIdle, false, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.kind == 0)
            view_->HandleMouseMove(s.x, s.y, false, false);
        else if (s.kind == 1)
            view_->HandleMouseDown(s.x, s.y, 0);
        else
            view_->HandleMouseUp(s.x, s.y, 0);
        EXPECT_EQ(ButtonState(), s.state);
        EXPECT_EQ(playback_->Playing(), s.playing);
        EXPECT_EQ(view_->cursorType, s.cursor);
        ASSERT_FALSE(shapes_.empty());
        // The window shows the pointing hand over the button, the arrow elsewhere.
        EXPECT_EQ(shapes_.back(), s.cursor == 2 ? PlatformPlayerBase::kCursorHand : PlatformPlayerBase::kCursorArrow);
    }
}

// The next frame moves the button from under a pointer that stands still: with that frame the
// button is left as though the pointer had moved off it, and the arrow comes back.
TEST_F(MovieViewTest, AFrameThatMovesAButtonFromUnderThePointerLeavesIt)
{
    OpenMovie(ButtonMovie(true), "moving.swf");
    SObject* movie = playback_->List()->Root()->firstChild;
    SObject* button = movie ? movie->ChildAtDepth(kButtonDepth) : nullptr;
    ASSERT_NE(button, nullptr);
    player_->SetView(view_.get());
    player_->AddTimeline(playback_->Timeline());
    player_->OnMovieStart();
    view_->HandleMouseMove(50, 50, false, false);
    ASSERT_EQ(button->buttonState, SObject::kButtonOverUp);
    player_->DoPlay(false);
    EXPECT_EQ(playback_->FramesPlayed(), 2);
    EXPECT_EQ(button, movie->ChildAtDepth(kButtonDepth)) << "moved, not placed again";
    EXPECT_EQ(button->buttonState, SObject::kButtonIdle);
    EXPECT_EQ(view_->cursorType, 1);
    player_->RemoveTimeline(playback_->Timeline());
    player_->SetView(nullptr);
}

// An active telemetry session times each input handler as a span of its own name; the button
// pass inside a press is a span within it.
TEST_F(ViewButtons, EachInputHandlerIsASpanOfAnActiveTelemetrySession)
{
    struct Spans : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { names.push_back(name); }
        void WriteValue(const char*, const char*) override {}
        std::vector<std::string> names;
    } session;
    session.enabled = 1;
    player_->telemetry = &session;
    view_->HandleMouseMove(50, 50, false, false);
    view_->HandleMouseDown(50, 50, 0);
    view_->HandleMouseUp(50, 50, 0);
    view_->HandleMouseWheel(1, 50, 50);
    view_->HandleRightMouseDown(50, 50, 0);
    KestrelKey key{};
    bool suppress = false;
    view_->HandleKeyDown(&key, &suppress);
    view_->HandleKeyUp(&key);
    player_->telemetry = nullptr;
    EXPECT_EQ(session.names,
              (std::vector<std::string>{".buttonpoint", ".player.mouse.move", ".buttonpoint", ".player.mouse.down",
                                        ".buttonpoint", ".player.mouse.up", ".player.mouse.wheel",
                                        ".player.mouse.downright", ".player.key.down", ".player.key.up"}));
    EXPECT_EQ(session.nestingDepth, 0);
}

// The key spans tell which key they timed (its script key code); input the view drops (a paused
// player's keys, a suppressed press, an up with no key down) is timed not at all.
TEST_F(ViewButtons, KeySpansCarryTheKeyCodeAndDroppedKeysHaveNone)
{
    corvex::SpanLog session;
    session.enabled = 1;
    player_->telemetry = &session;
    KestrelKey a;
    KestrelKeyFromValues(&a, 'a', 0, 0, 10);
    KestrelKey left;
    left.charCode = kKeyLeft;
    left.special = true;  // no key code of its own: the one derived from the key
    bool suppress = false;
    view_->HandleKeyUp(&a);  // no key down: dropped
    view_->HandleKeyDown(&a, &suppress);
    view_->keyPressSuppressed = true;
    view_->HandleKeyPress(&a, false, nullptr);  // suppressed
    view_->HandleKeyPress(&left, false, nullptr);
    view_->HandleKeyUp(&a);
    player_->paused = true;
    view_->HandleKeyDown(&a, &suppress);
    view_->HandleKeyPress(&a, false, nullptr);
    player_->paused = false;
    player_->telemetry = nullptr;
    EXPECT_EQ(session.spans, (std::vector<std::string>{".player.key.down 65", ".player.key.press 37", ".player.key.up"}));
    EXPECT_EQ(session.nestingDepth, 0);
}

TEST_F(ViewButtons, APointerThatLeavesTheWindowLeavesTheButton)
{
    view_->HandleMouseMove(50, 50, false, false);
    view_->HandleMouseDown(50, 50, 0);
    ASSERT_EQ(ButtonState(), SObject::kButtonOverDown);
    view_->HandleMouseExit(true);
    EXPECT_EQ(ButtonState(), SObject::kButtonOutDown);
    EXPECT_EQ(view_->mouse.buttonState, -1);
    // Released outside: the button goes back to rest and its release action does not run.
    view_->HandleMouseExit(false);
    view_->HandleMouseUp(199, 199, 0);
    EXPECT_EQ(ButtonState(), SObject::kButtonIdle);
    EXPECT_TRUE(playback_->Playing());
}

TEST_F(ViewButtons, APausedPlayerLeavesItsButtonsAlone)
{
    player_->paused = true;
    EXPECT_FALSE(view_->HandleMouseMove(50, 50, false, false));
    EXPECT_FALSE(view_->TrackButtons(50, 50, false));
    EXPECT_EQ(ButtonState(), SObject::kButtonIdle);
}

// A halted movie runs nothing more: the pointer leaving the window leaves its buttons as they
// were, and their actions do not run.
TEST_F(ViewButtons, AHaltedPlayerLeavesItsButtonsAloneWhenThePointerLeaves)
{
    view_->HandleMouseMove(50, 50, false, false);
    ASSERT_EQ(ButtonState(), SObject::kButtonOverUp);
    player_->halted = true;
    view_->HandleMouseExit(true);
    EXPECT_EQ(ButtonState(), SObject::kButtonOverUp);
    player_->halted = false;
}

TEST_F(ViewButtons, ClipsHearTheMouseAsItMovesAndPresses)
{
    DisplayList* list = playback_->List();
    ScriptThread* button = Button() ? Button()->ownThread : nullptr;
    ASSERT_NE(button, nullptr) << "a button of a version 8 movie has a timeline of its own";
    // The button's clip has handlers for the mouse events only.
    const uint32_t handled = kClipMouseDown | kClipMouseUp | kClipMouseMove;
    list->clipEventHandlers = [button](ScriptThread* t) { return t == button ? handled : 0u; };
    std::vector<int> events;  // the clip events queued for the button's timeline when actions ran
    view_->runActions = [&] {
        for (ActionNode* n = list->frameActions.head; n; n = n->next)
            if (n->target == button) events.push_back(n->eventIndex);
        while (list->frameActions.head) list->frameActions.PopAndDestroy();
    };
    auto index = [](uint32_t flag) { return __builtin_ctz(flag); };
    EXPECT_TRUE(view_->HandleMouseMove(150, 150, false, false));
    view_->HandleMouseDown(150, 150, 0);
    view_->HandleMouseUp(150, 150, 0);
    EXPECT_EQ(events, (std::vector<int>{index(kClipMouseMove), index(kClipMouseDown), index(kClipMouseUp)}));
    // An event no clip handles runs nothing.
    events.clear();
    EXPECT_FALSE(view_->SendClipEvent(kClipKeyUp));
    EXPECT_TRUE(events.empty());
}

// While the settings panel is up, the pointer and keys are the panel's: clips of an ordinary
// movie hear none of them, clips of a privileged domain's movie still do, and the frame's own
// events reach every clip.
TEST_F(ViewButtons, WhileTheSettingsPanelIsUpOnlyPrivilegedClipsHearTheInput)
{
    using R = SettingsPanelRequest;
    DisplayList* list = playback_->List();
    ScriptThread* button = Button() ? Button()->ownThread : nullptr;
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->movie, nullptr);
    // The movie plays from a file without the player's sandboxes: it is given a site's.
    UrlResolution site;
    site.Set("http://www.example.org/buttons.swf");
    button->movie->securityContext =
        player_->contextTable.CreateContext(site, 8, false, SecurityContextTable::kLoadNormal, button->movie);
    ASSERT_TRUE(button->movie->securityContext && button->movie->securityContext->exactDomain);
    SecurityDomain& domain = *button->movie->securityContext->exactDomain;
    ASSERT_FALSE(domain.privileged);
    list->clipEventHandlers = [button](ScriptThread* t) { return t == button ? ~0u : 0u; };
    // Keys go to the clip with the focus.
    list->keyboardFocus = button->rootObject;
    view_->runActions = [list] {
        while (list->frameActions.head) list->frameActions.PopAndDestroy();
    };
    SettingsDialogManager* dialogs = player_->SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    auto panel = std::make_unique<R>(nullptr, R::kSettingsPanel, nullptr);
    R* request = panel.get();
    ASSERT_TRUE(dialogs->QueueDialog(std::move(panel)));
    ASSERT_TRUE(player_->IsSettingsPanelOpen());
    const uint32_t input[] = {kClipMouseMove, kClipMouseDown, kClipMouseUp, kClipKeyDown, kClipKeyUp};
    for (uint32_t event : input) {
        SCOPED_TRACE(event);
        EXPECT_FALSE(view_->SendClipEvent(event)) << "an ordinary movie's clip";
        domain.privileged = true;
        EXPECT_TRUE(view_->SendClipEvent(event)) << "a privileged domain's clip";
        domain.privileged = false;
    }
    EXPECT_TRUE(view_->SendClipEvent(kClipData)) << "not an input event";
    request->state = R::kClosing;
    dialogs->Service();
    ASSERT_FALSE(player_->IsSettingsPanelOpen());
    for (uint32_t event : input) EXPECT_TRUE(view_->SendClipEvent(event)) << "the panel gone: " << event;
    list->keyboardFocus = nullptr;
    button->movie->securityContext = nullptr;
}

// A window whose content area is the top-left 100 by 100 pixels of the stage.
class SmallWindowClient : public coreplayer::ViewClient {
public:
    void GetClientRect(SRECT* out) override { *out = SRECT::Make(0, 100, 0, 100); }
};

TEST_F(ViewButtons, ClipsHearOfMovesOutsideTheViewOnlyWhileAButtonIsHeld)
{
    DisplayList* list = playback_->List();
    ScriptThread* button = Button() ? Button()->ownThread : nullptr;
    ASSERT_NE(button, nullptr);
    list->clipEventHandlers = [button](ScriptThread* t) { return t == button ? uint32_t(kClipMouseMove) : 0u; };
    int moves = 0;
    view_->runActions = [&] {
        for (ActionNode* n = list->frameActions.head; n; n = n->next)
            if (n->target == button && n->eventIndex == int(__builtin_ctz(kClipMouseMove))) ++moves;
        while (list->frameActions.head) list->frameActions.PopAndDestroy();
    };
    view_->SetViewClient(std::make_unique<SmallWindowClient>());
    struct Case {
        const char* name;
        int32_t x, y;
        bool held;
        int heard;
    } cases[] = {
        {"inside", 50, 50, false, 1},
        {"outside", 150, 150, false, 0},
        {"on the far edge", 100, 40, false, 0},
        {"outside with the button held", 150, 160, true, 1},
        {"inside with the button held", 60, 60, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.held) view_->HandleMouseDown(10, 10, 0);
        moves = 0;
        view_->HandleMouseMove(c.x, c.y, false, false);
        EXPECT_EQ(moves, c.heard);
        if (c.held) view_->HandleMouseUp(c.x, c.y, 0);
    }
}

TEST_F(ViewButtons, AButtonTakesThePressOfItsKey)
{
    auto press = [&](int32_t charCode, bool special) {
        KestrelKey key;
        key.charCode = charCode;
        key.special = special;
        return view_->HandleKeyPress(&key, false, nullptr);
    };
    // Other keys pass it by, wherever the pointer is.
    EXPECT_FALSE(press('a', false));
    EXPECT_FALSE(press(shelltest::kButtonKey + 1, true));
    EXPECT_TRUE(playback_->Playing());
    EXPECT_TRUE(press(shelltest::kButtonKey, true));
    EXPECT_FALSE(playback_->Playing());
}

TEST_F(ViewButtons, AStageShownLargerFindsItsButtonsWhereTheyShow)
{
    // The 200 pixel stage fitted into a 400 pixel view: the button shows over its top-left
    // 200 pixels.
    DisplayListScreen screen(playback_->List(), playback_->StageRect(), playback_->Version());
    CGBitmapCanvas canvas(nullptr, 400, 400, kCanvasOpaque32, 0);
    ASSERT_TRUE(canvas.CreateBacking());
    screen.SetTargetCanvas(&canvas);
    screen.UpdateScreen();
    coreplayer::View view(player_.get(), &screen);
    view.displayList = playback_->List();
    view.HandleMouseMove(150, 150, false, false);
    EXPECT_EQ(ButtonState(), SObject::kButtonOverUp);
    view.HandleMouseMove(250, 250, false, false);
    EXPECT_EQ(ButtonState(), SObject::kButtonIdle);
    screen.SetTargetCanvas(nullptr);
}

TEST_F(ViewButtons, KeysReachTheKeyboardStateOfTheScripts)
{
    struct Seen {
        bool down;
        int32_t code, ascii;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    view_->keyToActions = [&](bool down, int32_t code, int32_t ascii, int32_t version) {
        EXPECT_EQ(version, playback_->Version());
        seen.push_back({down, code, ascii});
        playback_->Scripts().DeliverKey(down, code, ascii, version);
    };
    struct Case {
        const char* name;
        int32_t ch, macKey;
        int32_t version;
        Seen down, up;
    } cases[] = {
        {"a", 'a', 0, 10, {true, 65, 'a'}, {false, 65, 'a'}},
        {"a for a movie before key codes", 'a', 0, 6, {true, 65, 'a'}, {false, 65, 'a'}},
        {"left arrow", 0, 123, 10, {true, 37, 0}, {false, 37, 0}},
        {"escape", 27, 53, 10, {true, 27, 27}, {false, 27, 27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        KestrelKey key;
        KestrelKeyFromValues(&key, c.ch, c.macKey, 0, c.version);
        bool suppress = false;
        view_->HandleKeyDown(&key, &suppress);
        view_->HandleKeyUp(&key);
        EXPECT_EQ(seen, (std::vector<Seen>{c.down, c.up}));
    }
}

TEST_F(ViewButtons, ThePointerReachesTheMouseObjectOfTheScripts)
{
    struct Seen {
        avm1::MouseEvent event;
        double x, y;
        int32_t delta;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    view_->mouseToActions = [&](avm1::MouseEvent event, double x, double y, int32_t delta, int32_t version) {
        EXPECT_EQ(version, playback_->Version());
        seen.push_back({event, x, y, delta});
        playback_->Scripts().DeliverMouse(event, x, y, delta, version);
    };
    // Without a screen the view's pixels are the stage's; the scripts get twips.
    view_->HandleMouseMove(30, 40, false, false);
    view_->HandleMouseDown(30, 40, 0);
    view_->HandleMouseUp(31, 40, 0);
    view_->HandleMouseWheel(-2, 31, 40);
    using avm1::MouseEvent;
    EXPECT_EQ(seen, (std::vector<Seen>{{MouseEvent::kMove, 600, 800, 0},
                                       {MouseEvent::kDown, 600, 800, 0},
                                       {MouseEvent::kUp, 620, 800, 0},
                                       {MouseEvent::kWheel, 620, 800, -2}}));
}

TEST_F(ViewButtons, AScriptThatHidesThePointerHidesTheCursor)
{
    // The window's shape 0 is no cursor.
    constexpr int kNoCursor = 0;
    view_->HandleMouseMove(30, 40, false, false);
    view_->SetScriptHidesMouse(true);
    ASSERT_FALSE(shapes_.empty());
    EXPECT_EQ(shapes_.back(), kNoCursor);
    // It stays hidden as the pointer moves, until the script shows it.
    view_->HandleMouseMove(50, 50, false, false);
    EXPECT_EQ(shapes_.back(), kNoCursor);
    view_->SetScriptHidesMouse(false);
    EXPECT_NE(shapes_.back(), kNoCursor);
}

// A settings dialog that is asked for needs the pointer: while a request lives, a script's
// hiding is set aside; once it is gone the pointer hides again.
TEST_F(ViewButtons, APendingSettingsRequestKeepsThePointerShown)
{
    constexpr int kNoCursor = 0;
    view_->HandleMouseMove(30, 40, false, false);
    view_->SetScriptHidesMouse(true);
    ASSERT_EQ(shapes_.back(), kNoCursor);
    {
        SettingsPanelRequest request(player_.get(), SettingsPanelRequest::kSettingsPanel, nullptr);
        view_->HandleMouseMove(40, 40, false, false);
        EXPECT_NE(shapes_.back(), kNoCursor);
    }
    view_->HandleMouseMove(50, 40, false, false);
    EXPECT_EQ(shapes_.back(), kNoCursor);
}

// The user needs the pointer to choose from the context menu: a script's hiding asked for while
// it is up waits until it closes; a pointer hidden before it opened stays hidden.
TEST_F(ViewButtons, AHidingAskedForWhileTheContextMenuIsUpWaitsForItToClose)
{
    constexpr int kNoCursor = 0;
    view_->HandleMouseMove(30, 40, false, false);
    ASSERT_NE(shapes_.back(), kNoCursor);
    view_->ContextMenuShown(true);
    EXPECT_TRUE(view_->ContextMenuOpen());
    view_->SetScriptHidesMouse(true);
    EXPECT_NE(shapes_.back(), kNoCursor);
    view_->HandleMouseMove(40, 40, false, false);
    EXPECT_NE(shapes_.back(), kNoCursor) << "still up";
    view_->ContextMenuShown(false);
    EXPECT_EQ(shapes_.back(), kNoCursor) << "hidden once the menu is gone";

    // Hidden before the menu: it stays so while the menu is up; shown meanwhile, a new hide waits.
    view_->ContextMenuShown(true);
    view_->HandleMouseMove(45, 40, false, false);
    EXPECT_EQ(shapes_.back(), kNoCursor);
    view_->SetScriptHidesMouse(false);
    EXPECT_NE(shapes_.back(), kNoCursor);
    view_->SetScriptHidesMouse(true);
    EXPECT_NE(shapes_.back(), kNoCursor);

    // Closed while a settings request lives: the hiding waits for that too.
    {
        SettingsPanelRequest request(player_.get(), SettingsPanelRequest::kSettingsPanel, nullptr);
        view_->ContextMenuShown(false);
        EXPECT_NE(shapes_.back(), kNoCursor);
    }
    view_->HandleMouseMove(50, 40, false, false);
    EXPECT_EQ(shapes_.back(), kNoCursor);
}

// The pointer an ActionScript 3 script chose: a named shape holds over the stage, a
// registered cursor is the window's own image, and hiding hides it.
TEST_F(ViewButtons, TheScriptsPointerChoosesTheCursor)
{
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    view_->HandleMouseMove(30, 40, false, false);
    const struct {
        int32_t kind;
        int expected;
    } cases[] = {
        {ScriptPointer::kIBeam, PlatformPlayerBase::kCursorIBeam},
        {ScriptPointer::kButton, PlatformPlayerBase::kCursorHand},
        // The hand that drags, not the one that presses.
        {ScriptPointer::kHand, PlatformPlayerBase::kCursorOpenHand},
        {ScriptPointer::kArrow, PlatformPlayerBase::kCursorArrow},
        {ScriptPointer::kCustom, PlatformPlayerBase::kCursorCustom},
    };
    auto dot = std::make_shared<ScriptCursor>();
    dot->name = "dot";
    dot->frames.push_back({1, 1, {0xFFFF0000}});
    pointer.custom = dot;
    for (const auto& c : cases) {
        pointer.kind = c.kind;
        pointer.Changed();
        ASSERT_FALSE(shapes_.empty());
        EXPECT_EQ(shapes_.back(), c.expected) << c.kind;
    }
    pointer.hidden = true;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), 0);
    pointer.hidden = false;
    pointer.kind = ScriptPointer::kAuto;
    pointer.Changed();
    EXPECT_NE(shapes_.back(), 0);
    pointer.changed = nullptr;
}

// A client in or out of full screen as the test sets it, writing down each pointer lock it is
// asked for.
struct LockClient : coreplayer::ViewClient {
    bool IsFullScreen() override { return fullScreen; }
    bool IsFullScreenInteractive() override { return interactive; }
    void SetPointerLock(bool locked) override { locks.push_back(locked); }
    bool interactive = false;
    std::vector<bool> locks;
};

// The window's side of the pointer lock a script asks for: held only in full screen, hidden
// while held, positions read as (0, 0), and let go when the script lets go.
TEST_F(ViewButtons, TheScriptsPointerLockHoldsOnlyInFullScreen)
{
    auto owned = std::make_unique<LockClient>();
    LockClient* client = owned.get();
    view_->SetViewClient(std::move(owned));
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    pointer.locked = true;
    pointer.Changed();
    EXPECT_FALSE(view_->IsMouseLocked());
    EXPECT_TRUE(client->locks.empty());
    EXPECT_FALSE(pointer.locked) << "a request that cannot hold reads as no lock";
    client->fullScreen = true;
    pointer.locked = true;
    pointer.Changed();
    EXPECT_TRUE(view_->IsMouseLocked());
    EXPECT_EQ(client->locks, std::vector<bool>{true});
    ASSERT_FALSE(shapes_.empty());
    EXPECT_EQ(shapes_.back(), 0);
    view_->HandleMouseMove(30, 40, false, false);
    EXPECT_EQ(view_->mouse.x, 0);
    EXPECT_EQ(view_->mouse.y, 0);
    pointer.locked = false;
    pointer.Changed();
    EXPECT_FALSE(view_->IsMouseLocked());
    EXPECT_EQ(client->locks, (std::vector<bool>{true, false}));
    EXPECT_NE(shapes_.back(), 0);
    pointer.changed = nullptr;
}

// A held pointer reports steps, not places: a steady drag repeats the same step, and each is a
// move of its own.
TEST_F(ViewButtons, EachStepOfAHeldPointerIsAMove)
{
    struct LockClient : coreplayer::ViewClient {
        bool IsFullScreen() override { return true; }
    };
    view_->SetViewClient(std::make_unique<LockClient>());
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    pointer.locked = true;
    pointer.Changed();
    ASSERT_TRUE(view_->IsMouseLocked());
    int32_t moves = 0;
    view_->mouseToActions = [&](avm1::MouseEvent event, double, double, int32_t, int32_t) {
        if (event == avm1::MouseEvent::kMove) ++moves;
    };
    view_->HandleMouseMove(5, 0, false, true);
    view_->HandleMouseMove(5, 0, false, true);
    view_->HandleMouseMove(5, 0, false, true);
    EXPECT_EQ(moves, 3);
    // An unmoved pointer in the window is still heard once.
    pointer.locked = false;
    pointer.Changed();
    ASSERT_FALSE(view_->IsMouseLocked());
    moves = 0;
    view_->HandleMouseMove(30, 40, false, false);
    view_->HandleMouseMove(30, 40, false, false);
    EXPECT_EQ(moves, 1);
    pointer.changed = nullptr;
}

// A dialog coming up takes a held pointer from the movie: the window lets it go, the cursor
// shows again, the player and the scripts hear of it, and no lock holds while the dialog is up.
TEST_F(ViewButtons, ADialogLetsGoOfTheHeldPointer) {
    auto owned = std::make_unique<LockClient>();
    LockClient* client = owned.get();
    client->fullScreen = true;
    view_->SetViewClient(std::move(owned));
    player_->SetView(view_.get());
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    pointer.locked = true;
    pointer.Changed();
    ASSERT_TRUE(view_->IsMouseLocked());
    EXPECT_TRUE(player_->mouseLockHeld);
    player_->SuspendTimer();
    EXPECT_FALSE(view_->mouseLocked) << "let go as the dialog comes up";
    EXPECT_EQ(client->locks, (std::vector<bool>{true, false}));
    EXPECT_FALSE(pointer.locked);
    EXPECT_FALSE(player_->mouseLockHeld);
    ASSERT_FALSE(shapes_.empty());
    EXPECT_NE(shapes_.back(), 0) << "the cursor shows again";
    pointer.locked = true;
    pointer.Changed();
    EXPECT_FALSE(view_->IsMouseLocked()) << "no lock while the dialog is up";
    player_->ResumeTimer();
    pointer.locked = true;
    pointer.Changed();
    EXPECT_TRUE(view_->IsMouseLocked());
    EXPECT_EQ(client->locks, (std::vector<bool>{true, false, true}));
    pointer.changed = nullptr;
    player_->SetView(nullptr);
}

// A settings dialog that asks the user something takes a held pointer from the movie: outside
// interactive full screen always, inside it until the user has given the movie the keyboard.
TEST_F(ViewButtons, ASettingsDialogsQuestionLetsGoOfTheHeldPointer) {
    using R = SettingsPanelRequest;
    auto owned = std::make_unique<LockClient>();
    LockClient* client = owned.get();
    client->fullScreen = true;
    view_->SetViewClient(std::move(owned));
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    auto lock = [&] {
        pointer.locked = true;
        pointer.Changed();
        return view_->IsMouseLocked();
    };
    ASSERT_TRUE(lock());
    SettingsDialogManager* dialogs = player_->SettingsDialogs();
    ASSERT_NE(dialogs, nullptr);
    auto panel = std::make_unique<R>(nullptr, R::kSettingsPanel, nullptr);
    R* request = panel.get();
    ASSERT_TRUE(dialogs->QueueDialog(std::move(panel)));
    EXPECT_FALSE(view_->IsMouseLocked()) << "let go as the dialog comes up";
    EXPECT_EQ(client->locks, (std::vector<bool>{true, false}));
    ASSERT_FALSE(shapes_.empty());
    EXPECT_NE(shapes_.back(), 0) << "the cursor shows again";
    EXPECT_FALSE(lock()) << "no lock while the dialog asks";
    struct Row {
        const char* what;
        bool interactive, keyboardGiven, held;
    } rows[] = {
        {"full screen without the keyboard", false, true, false},
        {"interactive, the keyboard not yet given", true, false, false},
        {"interactive, the keyboard given", true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        client->interactive = r.interactive;
        if (r.keyboardGiven)
            player_->AllowFullScreenKeyboard();
        else
            player_->FullScreenEnded();
        EXPECT_EQ(lock(), r.held);
    }
    player_->FullScreenEnded();
    EXPECT_FALSE(view_->IsMouseLocked()) << "the keyboard taken back: the dialog asks again";
    request->state = R::kClosing;
    dialogs->Service();
    client->interactive = false;
    EXPECT_TRUE(lock()) << "the dialog gone";
    pointer.changed = nullptr;
}

// An ActionScript 1 or 2 button that declines the hand shows the arrow; the movie is asked
// once while the pointer stays with the button.
TEST_F(ViewButtons, AButtonThatDeclinesTheHandIsAskedOnce) {
    DisplayList* list = playback_->List();
    auto scripts = list->scriptBooleanProperty;
    int asked = 0;
    list->scriptBooleanProperty = [&](const SObject* node, const char* name) -> int32_t {
        if (std::string(name) != "useHandCursor") return scripts ? scripts(node, name) : -1;
        ++asked;
        return 0;
    };
    view_->HandleMouseMove(50, 50, false, false);
    EXPECT_EQ(view_->cursorType, PlatformPlayerBase::kCursorArrow);
    view_->HandleMouseMove(55, 52, false, false);
    EXPECT_EQ(view_->cursorType, PlatformPlayerBase::kCursorArrow);
    EXPECT_EQ(asked, 1);
    list->scriptBooleanProperty = scripts;
}

// The button of the later script language under the pointer shows the hand, unless the
// scripts chose a shape of their own.
TEST_F(ViewButtons, AScriptButtonUnderThePointerShowsTheHand) {
    ScriptPointer& pointer = playback_->List()->scriptPointer;
    pointer.changed = [this] { view_->ScriptPointerChanged(); };
    view_->HandleMouseMove(150, 150, false, false);
    ASSERT_EQ(view_->cursorType, PlatformPlayerBase::kCursorArrow);
    pointer.overHandButton = true;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), PlatformPlayerBase::kCursorHand);
    pointer.kind = ScriptPointer::kIBeam;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), PlatformPlayerBase::kCursorIBeam);
    pointer.kind = ScriptPointer::kAuto;
    pointer.overHandButton = false;
    pointer.Changed();
    EXPECT_EQ(shapes_.back(), PlatformPlayerBase::kCursorArrow);
    pointer.changed = nullptr;
}

} // namespace
