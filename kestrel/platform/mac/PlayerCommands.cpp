/*
 * Builds the player's commands as data and turns menu models into toolkit menus. A menu bar
 * command carries closures for its check mark, its enabled state and its action, so its state is
 * worked out when asked for, not when the list is made. Context menus take a second path: a
 * snapshot of the player fills a build record, that yields a list of model items, and the list
 * becomes menu items whose choice enters the player again. Both paths share the key table, so a
 * context menu item shows the key the menu bar uses. The closures and handlers hold raw pointers
 * to the player, its controls and the view.
 */
#include "kestrel/platform/mac/PlayerCommands.h"

#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/MovieControls.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/ContextMenuModel.h"
#include "kestrel/player/PlayerUIStrings.h"
#include "kestrel/text/field/EditText.h"

namespace {

// Interface texts of the commands.
constexpr int32_t kTextZoomIn = 4000;
constexpr int32_t kTextZoomOut = 4001;
constexpr int32_t kText100Percent = 4002;
constexpr int32_t kTextShowAll = 4003;
constexpr int32_t kTextFullScreen = 4004;
constexpr int32_t kTextLow = 4006;
constexpr int32_t kTextMedium = 4007;
constexpr int32_t kTextHigh = 4008;
constexpr int32_t kTextPlay = 4009;
constexpr int32_t kTextLoop = 4010;
constexpr int32_t kTextRewind = 4011;
constexpr int32_t kTextForward = 4012;
constexpr int32_t kTextBack = 4013;

class CommandHandler : public MenuItemHandler {
public:
    CommandHandler(PlatformPlayerBase* player, std::function<void()> run) : player_(player), run_(std::move(run)) {}
    bool Select(bool) override
    {
        if (run_ && MacCorePlayer::IsPlayerAlive(player_)) player_->WindowEntry(run_);
        return true;
    }

private:
    PlatformPlayerBase* player_;
    std::function<void()> run_;
};

// The menu bar's title of Play: what choosing it does.
std::string PlayPauseTitle(bool playing)
{
    return playing ? StandaloneMenuTitle("CONTROL_PAUSE_MENUITEM", "Pause")
                   : StandaloneMenuTitle("CONTROL_PLAY_MENUITEM", "Play");
}

// The language row is looked up on each call, so a label follows the language tag current at that
// moment. A missing text becomes an empty string, because a std::string can't be built from null.
std::string UIText(int32_t textId)
{
    const char* text = PlayerUIText(textId, PlayerUILanguageRow(macsysinfo::GetLanguageTag().c_str()));
    return text ? text : "";
}

// The commands on the movie's timeline and camera, when a window lends them.
void AddMovieCommands(std::vector<PlayerCommand>& commands, PlatformPlayerBase* player, MovieControls* c)
{
    // Two gates of different strictness: ready asks for the movie itself, usable for a timeline
    // that can be played or stepped. Both are captured by copy in the closures below, which
    // outlive this call.
    auto ready = [player, c] { return !player->halted && c->Ready(); };
    auto usable = [player, c] { return !player->halted && c->TimelineUsable(); };
    // The caller's list is 100 Percent, Show All, Full Screen, Play. The zoom pair goes in front
    // of it, so Play ends up at index 5 and is still the last entry, which the steps below count
    // on.
    commands.insert(commands.begin(),
                    {{PlayerCommand::kView, kTextZoomIn, nullptr, ready, [c] { c->Zoom(MovieControls::kZoomInFactor); }},
                     {PlayerCommand::kView, kTextZoomOut, nullptr, [ready, c] { return ready() && c->Zoomed(); },
                      [c] { c->Zoom(MovieControls::kZoomOutFactor); }}});
    const int32_t qualities[][2] = {{kTextLow, DisplayListScreen::kQualityLow},
                                    {kTextMedium, DisplayListScreen::kQualityMedium},
                                    {kTextHigh, DisplayListScreen::kQualityHigh}};
    // Before the Control group.
    auto at = commands.end() - 1;
    // An insert may move the vector's storage, so the position is taken anew from each insert's
    // result. The step past the new entry keeps the order of the table: Low lands at 5, Medium at
    // 6, High at 7, and Play is pushed on to 8.
    for (const auto& q : qualities) {
        const int32_t quality = q[1];
        at = commands.insert(at, PlayerCommand{PlayerCommand::kQuality, q[0], [c, quality] { return c->Quality() == quality; },
                                               nullptr, [c, quality] { c->SetQuality(quality); }}) + 1;
    }
    // With a timeline, Play drives the movie instead of the player's paused flag, while its group
    // and text stay. The reference points into the vector, so it must be done with before the
    // first push_back below, which may move the entries.
    PlayerCommand& play = commands.back();
    play.checked = [c] { return c->Playing(); };
    play.enabled = usable;
    play.run = [c] { c->PlayPause(); };
    // Frames count from 0 here: on frame 0 both Rewind and Back are disabled, on frame 1 both can
    // be enabled. Rewind asks only for a ready movie, whereas Back needs a usable timeline too.
    commands.push_back({PlayerCommand::kControl, kTextRewind, nullptr,
                        [ready, c] { return ready() && c->CurrentFrame() > 0; }, [c] { c->Rewind(); }});
    commands.push_back({PlayerCommand::kControl, kTextForward, nullptr, usable, [c] { c->StepForward(); }});
    commands.push_back({PlayerCommand::kControl, kTextBack, nullptr,
                        [usable, c] { return usable() && c->CurrentFrame() > 0; }, [c] { c->StepBack(); }});
    commands.push_back({PlayerCommand::kControl, kTextLoop, [c] { return c->Looping(); }, usable, [c] { c->ToggleLoop(); }});
}

} // namespace

// Without a player the list is empty. With one but no controls it holds four commands, 100
// Percent, Show All, Full Screen and Play; with controls it grows to thirteen. The controls
// pointer is read once and kept in the closures, so a list must be built again when the player
// gets other controls.
std::vector<PlayerCommand> PlayerViewCommands(PlatformPlayerBase* player, coreplayer::View* view)
{
    std::vector<PlayerCommand> commands;
    if (!player) return commands;
    MovieControls* controls = player->controls;
    // A window's movie must have its header read and no load error, as for zooming.
    auto ready = [player, controls] {
        // Tested each time the command is asked, so a movie that halts disables the commands of a
        // list already built. Without controls a root movie that hasn't halted is enough.
        return player->rootMovie != nullptr && !player->halted && (!controls || controls->Ready());
    };
    // Makes either of the two scale commands; the mode settles the text, the check mark and the
    // menu command alike, so the three can't drift apart.
    auto scale = [player, controls, ready](int32_t mode) {
        return PlayerCommand{PlayerCommand::kView,
                             mode == PlatformPlayerBase::kScaleNoScale ? kText100Percent : kTextShowAll,
                             [player, controls, mode] {
                                 // Show All stands for every fitted mode, the movie's own too.
                                 const bool unscaled = player->scaleMode == PlatformPlayerBase::kScaleNoScale;
                                 // At most one of the two is checked. In scale mode 3 (no scale)
                                 // unscaled is true, so 100 Percent compares true with true and is
                                 // checked, and Show All is not. In a mode of 1 it is the other
                                 // way round. A zoomed camera unchecks both, as neither describes
                                 // the view then.
                                 return unscaled == (mode == PlatformPlayerBase::kScaleNoScale) &&
                                        !(controls && controls->Zoomed());
                             },
                             ready,
                             [player, mode] {
                                 // The change goes through DoMenuCommand rather than writing
                                 // scaleMode here, so the menu bar and the debugger share one way
                                 // in.
                                 player->DoMenuCommand(mode == PlatformPlayerBase::kScaleNoScale
                                                           ? CorePlayer::kMenuActualSize
                                                           : CorePlayer::kMenuShowAll);
                             }};
    };
    commands.push_back(scale(PlatformPlayerBase::kScaleNoScale));
    commands.push_back(scale(PlatformPlayerBase::kScaleShowAll));
    commands.push_back({PlayerCommand::kView, kTextFullScreen,
                        [view] { return view && view->Client() && view->Client()->IsFullScreen(); }, ready,
                        [player, view] {
                            if (!player->onFullScreen) return;
                            // Asks for a toggle, so the same command enters and leaves full
                            // screen. The view is tested after the call, not before it: the
                            // keyboard is allowed only when the window is full screen once the
                            // callback has returned.
                            player->onFullScreen(true, false);
                            // The user chose full screen here, not the movie: the keyboard
                            // stays theirs, as in the window.
                            if (view && view->Client() && view->Client()->IsFullScreen())
                                player->AllowFullScreenKeyboard();
                        }});
    // Without a movie's timeline the player as a whole pauses.
    commands.push_back({PlayerCommand::kControl, kTextPlay, [player] { return !player->paused; }, ready,
                        [player] { player->paused = !player->paused; }});
    // Must come after Play was added, since the movie commands are placed relative to the last
    // entry and then rewire that entry.
    if (controls) AddMovieCommands(commands, player, controls);
    return commands;
}

// Commands only the menu bar has; empty without a player or without controls. Their textId is 0,
// which tells PlayerCommandLabel and PlayerCommandKeys to use the label and shortcut stored in the
// command instead of the tables.
std::vector<PlayerCommand> MenuBarCommands(PlatformPlayerBase* player)
{
    MovieControls* c = player ? player->controls : nullptr;
    if (!c) return {};
    auto ready = [player, c] { return !player->halted && c->Ready(); };
    PlayerCommand redraw{PlayerCommand::kView, 0, [c] { return c->ShowsRedrawRegions(); }, ready,
                         [c] { c->ToggleRedrawRegions(); },
                         StandaloneMenuTitle("SHOW_REDRAW_REGIONS", "Show Redraw Regions"), "<Control>e"};
    // The debugger the player embeds: a session the user began, or one a movie's tag began.
    auto connected = [player] { return player->debugger && player->debugger->IsConnected(); };
    PlayerCommand debugger{PlayerCommand::kControl, 0, connected,
                           [player, ready] {
                               // The debugger pointer is tested on each call, here and in the
                               // check and the action, because the command may be asked while the
                               // player has none.
                               return ready() && player->debugger && player->debugger->IsDebugEnabled();
                           },
                           [player, connected] {
                               if (!player->debugger) return;
                               // One entry serves both ways, and the same test that draws its
                               // check mark decides whether choosing it ends the session or begins
                               // one.
                               if (connected())
                                   player->debugger->Disconnect();
                               else
                                   player->debugger->Connect(true);
                           },
                           StandaloneMenuTitle("DEBUGGER", "Debugger")};
    return {redraw, debugger};
}

std::string PlayerCommandLabel(const PlayerCommand& command)
{
    return command.textId ? UIText(command.textId) : command.label;
}

// The first key matters beyond the menu bar: ShortcutOf takes it as the one written beside a
// context menu item. Reordering a list changes what that menu shows; Zoom In shows <Control>equal
// because it stands first. An empty list means the command has no key.
std::vector<std::string> PlayerCommandKeys(const PlayerCommand& command) {
    if (!command.textId) {
        if (command.shortcut.empty()) return {};
        return {command.shortcut};
    }
    switch (command.textId) {
        case kTextZoomIn:
            return {"<Control>equal", "<Control>plus", "<Control>KP_Add"};
        case kTextZoomOut:
            return {"<Control>minus", "<Control>KP_Subtract"};
        case kTextFullScreen:
            return {"<Control>f", "F11"};
        case kTextPlay:
            return {"<Control>Return", "<Control>KP_Enter"};
        case kTextRewind:
            return {"<Control>r"};
        case kTextForward:
            return {"<Control>period"};
        case kTextBack:
            return {"<Control>comma"};
        default:
            return {};
    }
}

std::string StandaloneMenuTitle(const char* key, const char* english)
{
    return macsysinfo::LocalizedString("StandalonePlayerLocalizable", key, english);
}

// A null function tells the caller that the title is fixed. Only Play has a changing one, and then
// only if it can say whether it is checked. The check is copied into the closure, so the title
// keeps working after the command is gone.
std::function<std::string()> MenuBarTitle(const PlayerCommand& command)
{
    if (command.textId != kTextPlay || !command.checked) return nullptr;
    // Its check mark says whether the movie plays.
    return [playing = command.checked] { return PlayPauseTitle(playing()); };
}

namespace {

// A built-in or custom item of the context menu, chosen: its action runs inside the player.
class ModelItemHandler : public MenuItemHandler {
public:
    // Holds its own copy of the item, because the list it was built from is a local of ShownMenu
    // and is gone by the time the user chooses.
    ModelItemHandler(PlatformPlayerBase* player, ContextMenuItem item) : player_(player), item_(std::move(item)) {}
    bool Select(bool fromUser) override
    {
        // The menu can outlast the player, so the raw pointer is checked for life before it is
        // used. False means the choice was not handled: no action, a dead player, or an action
        // that answered false.
        if (!item_.action || !MacCorePlayer::IsPlayerAlive(player_)) return false;
        bool handled = false;
        // The call captures locals by reference, so it has to be finished when WindowEntry
        // returns; handled stays false if it did not run.
        player_->WindowEntry([&] { handled = executeItem(item_, fromUser); });
        return handled;
    }

private:
    PlatformPlayerBase* player_;
    ContextMenuItem item_;
};

// An item of the movie's (a custom item, a clipboard command): what it runs goes to the movie.
class MovieItemAction : public ContextMenuAction {
public:
    explicit MovieItemAction(std::function<void()> run) : run_(std::move(run)) {}
    bool execute(bool) override
    {
        // An empty function still counts as handled, so execute answers true either way.
        if (run_) run_();
        return true;
    }

private:
    std::function<void()> run_;
};

// Whether the root movie is there to act on: without it the context menu only says so.
bool MovieLoaded(const PlatformPlayerBase* player) { return player && player->rootMovie != nullptr && !player->halted; }

// The player as the menu's state sees it.
ContextMenuBuild MenuBuildFor(PlatformPlayerBase* player, coreplayer::View* view)
{
    // A snapshot: later changes of the player don't reach a menu already built. The player is used
    // without a null test here, as ShownMenu returns before calling its fill function when there
    // is none.
    ContextMenuBuild b;
    b.player = player;
    b.languageRow = PlayerUILanguageRow(macsysinfo::GetLanguageTag().c_str());
    b.stripAccelerators = true;
    b.platformProvidesBuiltIns = player->ContextMenuQuery();
    // The two settings fields aren't opposites. With a settings panel but no root script movie,
    // canShowSettings is false and platformHidesSettings is false as well.
    b.canShowSettings = player->CanShowSettingsPanel() && player->RootScriptMovie() != nullptr;
    b.platformHidesSettings = !player->CanShowSettingsPanel();
    (void)view;
    MovieControls* c = player->controls;
    // Without controls the menu sees a movie of one frame, standing on frame 0 at high quality,
    // not zoomed and not looping; only playing still has a real source, the player's paused flag.
    ContextMenuInputs in;
    in.loaded = in.running = MovieLoaded(player);
    in.scaleMode = player->scaleMode;
    in.zoomed = c && c->Zoomed();
    in.quality = c ? c->Quality() : DisplayListScreen::kQualityHigh;
    in.redrawRegionsShown = c && c->ShowsRedrawRegions();
    in.frameCount = c ? c->FrameCount() : 1;
    in.currentFrame = c ? c->CurrentFrame() : 0;
    in.playing = c ? c->Playing() : !player->paused;
    in.looping = c && c->Looping();
    // While the player waits on the user in a dialog of its own, the timeline and the edit
    // commands wait too.
    in.modalPromptPending = player->ModallySuspended();
    in.noForward = c && c->EndReached();
    in.debuggerAvailable = player->debugger && player->debugger->IsDebugEnabled();
    in.hasNoPrintLabel = c && !c->Printable();
    // Compute replaces the whole state, so single items such as Play below, or the edit commands
    // in BuildTextFieldContextMenu, must be set after it.
    b.state = ContextMenuState::Compute(in);
    b.fullScreenArea = c && c->FullScreenArea();
    // Without a window's timeline the player as a whole plays or pauses.
    if (!c) b.state.SetEnabled(ContextMenuState::kPlay, in.loaded && !in.modalPromptPending);
    // A movie can be loaded while its controls aren't ready yet, so the two are passed on
    // separately; without controls they are the same value.
    const bool listReady = c ? c->Ready() : in.loaded;
    b.movieState = ContextMenuMovieState(in.loaded, listReady, in.frameCount);
    // A movie that asked for the reduced menu ("showmenu") keeps none of the built-in groups.
    if (!player->showFullMenu) b.switches = {false, false, false, false, false, false, false};
    return b;
}

// The built-in groups a movie's own menu keeps.
BuiltInItemSwitches SwitchesOf(uint32_t builtIns)
{
    // Each switch is one bit of the mask turned into a bool, so a mask of 0 turns off all the
    // groups named here.
    BuiltInItemSwitches on;
    on.zoom = builtIns & avm1::kMenuBuiltInZoom;
    on.quality = builtIns & avm1::kMenuBuiltInQuality;
    on.play = builtIns & avm1::kMenuBuiltInPlay;
    on.loop = builtIns & avm1::kMenuBuiltInLoop;
    on.rewind = builtIns & avm1::kMenuBuiltInRewind;
    on.forwardAndBack = builtIns & avm1::kMenuBuiltInForwardBack;
    on.print = builtIns & avm1::kMenuBuiltInPrint;
    return on;
}

// The menu bar's key of a built-in command, written beside its item; "" for none.
std::string ShortcutOf(int32_t command)
{
    // Maps the context menu's command number to a text id and asks PlayerCommandKeys, so the keys
    // are written down in one place. Rewind gives <Control>r; a command outside the switch gives
    // an empty string and its item shows no key.
    PlayerCommand c;
    switch (command) {
        case kMenuCommandZoomIn: c.textId = kTextZoomIn; break;
        case kMenuCommandZoomOut: c.textId = kTextZoomOut; break;
        case kMenuCommandPlay: c.textId = kTextPlay; break;
        case kMenuCommandRewind: c.textId = kTextRewind; break;
        case kMenuCommandForward: c.textId = kTextForward; break;
        case kMenuCommandBack: c.textId = kTextBack; break;
        default: return {};
    }
    const std::vector<std::string> keys = PlayerCommandKeys(c);
    return keys.empty() ? std::string() : keys.front();
}

// Appends to what the menu already holds, in the order of the list. It calls itself for submenus,
// so nesting may go to any depth the model has.
void AppendItems(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player,
                 const std::vector<ContextMenuItem>& items)
{
    for (const ContextMenuItem& item : items) {
        if (item.kind == ContextMenuItem::kSeparator) {
            menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
            continue;
        }
        // A range test, so the quality commands must keep consecutive numbers from High to 8x8
        // with no other command between them. These become radio items, the on and off commands
        // check items, and the rest plain ones.
        const bool quality = item.command >= kMenuCommandQualityHigh && item.command <= kMenuCommandQuality8x8;
        const bool toggle = item.command == kMenuCommandShowAll || item.command == kMenuCommand100Percent ||
                            item.command == kMenuCommandPlay || item.command == kMenuCommandLoop ||
                            item.command == kMenuCommandShowRedrawRegions;
        const auto kind = quality ? MacPlatformMenuItem::kRadio : toggle ? MacPlatformMenuItem::kCheck : MacPlatformMenuItem::kPlain;
        // An item without an action gets no handler at all. Otherwise the handler receives a copy
        // of the whole item, since the list lives only until the menu is built.
        auto shown = MacPlatformMenuItem::Create(
            player, item.action ? std::make_shared<ModelItemHandler>(player, item) : nullptr, false, kind);
        shown->SetLabel(item.title);
        if (const std::string keys = ShortcutOf(item.command); !keys.empty()) shown->SetShortcut(keys);
        shown->SetChecked(item.checked);
        shown->SetEnabled(item.enabled);
        if (item.kind == ContextMenuItem::kSubmenu) {
            // The submenu is filled completely before it is attached to its item.
            auto sub = MacPlatformMenu::Create(player);
            AppendItems(sub, player, item.submenu);
            shown->SetSubmenu(sub);
        }
        menu->InsertItem(shown, menu->GetItemCount());
    }
}

} // namespace

// The menuBuiltIn bit a command falls under, or 0 for one that belongs to no group, such as Full
// Screen or the debugger. Quality is told by its group because its three text ids aren't in the
// switch.
uint32_t PlayerCommandBuiltIn(const PlayerCommand& command)
{
    if (command.group == PlayerCommand::kQuality) return avm1::kMenuBuiltInQuality;
    switch (command.textId) {
    case kTextZoomIn:
    case kTextZoomOut:
    case kText100Percent:
    case kTextShowAll:
        return avm1::kMenuBuiltInZoom;
    case kTextPlay:
        return avm1::kMenuBuiltInPlay;
    case kTextLoop:
        return avm1::kMenuBuiltInLoop;
    case kTextRewind:
        return avm1::kMenuBuiltInRewind;
    case kTextForward:
    case kTextBack:
        return avm1::kMenuBuiltInForwardBack;
    default:
        return 0;
    }
}

namespace {

// A movie's own items, each choosing its index.
void AppendCustomItems(std::vector<ContextMenuItem>& items, const avm1::ContextMenuModel& model,
                       const std::function<void(size_t index)>& choose)
{
    for (size_t i = 0; i < model.items.size(); ++i) {
        const avm1::ContextMenuEntry& entry = model.items[i];
        // The first entry gets no separator even if it asks for one, so the menu doesn't open with
        // a bare line.
        if (entry.separatorBefore && i > 0) {
            ContextMenuItem separator;
            separator.kind = ContextMenuItem::kSeparator;
            items.push_back(std::move(separator));
        }
        ContextMenuItem item;
        item.title = entry.caption;
        item.enabled = entry.enabled;
        // The index is the entry's place in the model, not in the menu. With three entries and a
        // separator before the last, that last item stands at menu position 3 but chooses 2. The
        // callback is copied, so it outlives this call.
        item.action = std::make_shared<MovieItemAction>([choose, i] {
            if (choose) choose(i);
        });
        items.push_back(std::move(item));
    }
}

// The toolkit's menu of the items `fill` puts together; empty without a player.
std::shared_ptr<MacPlatformMenu> ShownMenu(PlatformPlayerBase* player,
                                           const std::function<void(std::vector<ContextMenuItem>&)>& fill)
{
    // The fill function runs before this returns, which is why the builders below may capture
    // their arguments by reference. The item list is only a step between the model and the
    // toolkit's items and is dropped at the end.
    auto menu = MacPlatformMenu::Create(player);
    if (!player) return menu;
    std::vector<ContextMenuItem> items;
    fill(items);
    AppendItems(menu, player, items);
    return menu;
}

} // namespace

std::shared_ptr<MacPlatformMenu> BuildPlayerContextMenu(PlatformPlayerBase* player, coreplayer::View* view)
{
    return ShownMenu(player, [&](std::vector<ContextMenuItem>& items) {
        AppendStandardMenu(items, MenuBuildFor(player, view));
    });
}

std::shared_ptr<MacPlatformMenu> BuildScriptContextMenu(PlatformPlayerBase* player, coreplayer::View* view,
                                                        const avm1::ContextMenuModel& model,
                                                        std::function<void(size_t index)> choose)
{
    return ShownMenu(player, [&](std::vector<ContextMenuItem>& items) {
        // The movie's own items come first and the standard ones follow them.
        AppendCustomItems(items, model, choose);
        ContextMenuBuild b = MenuBuildFor(player, view);
        // MenuBuildFor has already switched the groups off when the movie asked for the reduced
        // menu, so the model's groups are taken only with the full menu; otherwise they would
        // bring the groups back.
        if (player->showFullMenu) b.switches = SwitchesOf(model.builtIns);
        // Counts the model's entries, without the separators put between them.
        b.customItems = model.items.size();
        AppendStandardMenu(items, b);
    });
}

std::shared_ptr<MacPlatformMenu> BuildLinkContextMenu(PlatformPlayerBase* player, coreplayer::View* view)
{
    return ShownMenu(player, [&](std::vector<ContextMenuItem>& items) { AppendLinkMenu(items, MenuBuildFor(player, view)); });
}

std::shared_ptr<MacPlatformMenu> BuildTextFieldContextMenu(PlatformPlayerBase* player, coreplayer::View* view,
                                                           const avm1::ContextMenuModel& model,
                                                           std::function<void(size_t index)> choose,
                                                           std::function<void(int32_t command)> clipboard)
{
    return ShownMenu(player, [&](std::vector<ContextMenuItem>& items) {
        AppendCustomItems(items, model, choose);
        ContextMenuBuild b = MenuBuildFor(player, view);
        b.customItems = model.items.size();
        // What the movie's clipboard items enable, else what the focused field allows; nothing
        // while the player waits on the user in a dialog.
        const int32_t allows = view ? view->EditMenuState() : 0;
        // The order is a contract among three lists: these bits, the model's clipboardAllows and
        // the state numbers counted up from kCut. At i = 2 the loop reads the paste bit or
        // clipboardAllows[2] and sets kCut + 2.
        const int32_t bits[] = {EditText::kMenuCut, EditText::kMenuCopy, EditText::kMenuPaste, EditText::kMenuClear,
                                EditText::kMenuSelectAll};
        const bool free = !player->ModallySuspended();
        for (int32_t i = 0; i < 5; ++i) {
            // A model with clipboard items decides alone; the field's own state isn't mixed in.
            // Without a view the field allows nothing.
            const bool on = model.hasClipboardItems ? model.clipboardAllows[i] : (allows & bits[i]) != 0;
            b.state.SetEnabled(ContextMenuState::kCut + i, on && free);
        }
        // Marks where the standard items begin, so the loop below leaves the movie's own items and
        // their actions alone.
        const size_t first = items.size();
        AppendTextFieldMenu(items, b);
        if (!clipboard) return;
        // The object the menu came up over hears the command instead of a field.
        for (size_t i = first; i < items.size(); ++i) {
            // The callback gets a number counted from Cut, which is 0, rather than the menu
            // command itself. Items outside the range from Cut to Select All keep the action they
            // have.
            const int32_t command = items[i].command;
            if (command < kMenuCommandCut || command > kMenuCommandSelectAll) continue;
            items[i].action = std::make_shared<MovieItemAction>([clipboard, command] { clipboard(command - kMenuCommandCut); });
        }
    });
}

// Picks one menu by a fixed priority: a script link off any text, an editable field, an object
// with clipboard commands, a scripted menu, and last the standard menu. A click on an editable
// field therefore gets the field's menu even if the model carries a link.
std::shared_ptr<MacPlatformMenu> BuildContextMenuForClick(PlatformPlayerBase* player, coreplayer::View* view,
                                                          const ContextMenuClick& click)
{
    const avm1::ContextMenuModel& model = click.model;
    // Off a field, an ActionScript 3 menu with a link is the link's menu.
    if (click.text == coreplayer::View::kContextNoText && model.link) {
        // Starts from an empty link so that no position or target of an earlier click remains. The
        // link, the flag and the opener are stored now because the user chooses from the menu
        // later.
        player->contextLink = PlatformPlayerBase::ContextLink();
        player->contextLink.url = model.linkUrl;
        player->contextLinkOfScript = true;
        player->onOpenScriptLink = click.openScriptLink;
        return BuildLinkContextMenu(player, view);
    }
    if (click.text == coreplayer::View::kContextEditableText)
        return BuildTextFieldContextMenu(player, view, model, click.choose);
    // One with clipboardMenu on offers the clipboard commands to the object under the pointer.
    if (click.text == coreplayer::View::kContextNoText && model.clipboardMenu)
        return BuildTextFieldContextMenu(player, view, model, click.choose, click.clipboard);
    if (model.scripted) return BuildScriptContextMenu(player, view, model, click.choose);
    return BuildPlayerContextMenu(player, view);
}
