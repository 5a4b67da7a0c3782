#include "kestrel/platform/mac/PlayerCommands.h"

#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/MacSystemInfo.h"
#include "kestrel/platform/mac/MovieControls.h"
#include "kestrel/platform/mac/PlatformMenu.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/PlayerUIStrings.h"

namespace {

// Interface texts of the commands.
constexpr int32_t kTextZoomIn = 4000;
constexpr int32_t kTextZoomOut = 4001;
constexpr int32_t kText100Percent = 4002;
constexpr int32_t kTextShowAll = 4003;
constexpr int32_t kTextFullScreen = 4004;
constexpr int32_t kTextQuality = 4005;
constexpr int32_t kTextLow = 4006;
constexpr int32_t kTextMedium = 4007;
constexpr int32_t kTextHigh = 4008;
constexpr int32_t kTextPlay = 4009;
constexpr int32_t kTextLoop = 4010;
constexpr int32_t kTextRewind = 4011;
constexpr int32_t kTextForward = 4012;
constexpr int32_t kTextBack = 4013;
constexpr int32_t kTextMovieNotLoaded = 4014;
constexpr int32_t kTextShowRedrawRegions = 4016;
constexpr int32_t kTextDebugger = 4017;
constexpr int32_t kTextSettings = 4019;
constexpr int32_t kTextAbout = 4021;
// What the About item's label names the player as.
constexpr char kAboutVersionText[] = "32.0.0.371 (64-bit)";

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

std::string UIText(int32_t textId)
{
    const char* text = PlayerUIText(textId, PlayerUILanguageRow(macsysinfo::GetLanguageTag().c_str()));
    return text ? text : "";
}

// The commands on the movie's timeline and camera, when a window lends them.
void AddMovieCommands(std::vector<PlayerCommand>& commands, PlatformPlayerBase* player, MovieControls* c)
{
    auto ready = [player, c] { return !player->halted && c->Ready(); };
    auto usable = [player, c] { return !player->halted && c->TimelineUsable(); };
    commands.insert(commands.begin(),
                    {{PlayerCommand::kView, kTextZoomIn, nullptr, ready, [c] { c->Zoom(MovieControls::kZoomInFactor); }},
                     {PlayerCommand::kView, kTextZoomOut, nullptr, [ready, c] { return ready() && c->Zoomed(); },
                      [c] { c->Zoom(MovieControls::kZoomOutFactor); }}});
    const int32_t qualities[][2] = {{kTextLow, DisplayListScreen::kQualityLow},
                                    {kTextMedium, DisplayListScreen::kQualityMedium},
                                    {kTextHigh, DisplayListScreen::kQualityHigh}};
    // Before the Control group.
    auto at = commands.end() - 1;
    for (const auto& q : qualities) {
        const int32_t quality = q[1];
        at = commands.insert(at, PlayerCommand{PlayerCommand::kQuality, q[0], [c, quality] { return c->Quality() == quality; },
                                               nullptr, [c, quality] { c->SetQuality(quality); }}) + 1;
    }
    PlayerCommand& play = commands.back();
    play.checked = [c] { return c->Playing(); };
    play.enabled = usable;
    play.run = [c] { c->PlayPause(); };
    commands.push_back({PlayerCommand::kControl, kTextRewind, nullptr,
                        [ready, c] { return ready() && c->CurrentFrame() > 0; }, [c] { c->Rewind(); }});
    commands.push_back({PlayerCommand::kControl, kTextForward, nullptr, usable, [c] { c->StepForward(); }});
    commands.push_back({PlayerCommand::kControl, kTextBack, nullptr,
                        [usable, c] { return usable() && c->CurrentFrame() > 0; }, [c] { c->StepBack(); }});
    commands.push_back({PlayerCommand::kControl, kTextLoop, [c] { return c->Looping(); }, usable, [c] { c->ToggleLoop(); }});
}

} // namespace

std::vector<PlayerCommand> PlayerViewCommands(PlatformPlayerBase* player, coreplayer::View* view)
{
    std::vector<PlayerCommand> commands;
    if (!player) return commands;
    MovieControls* controls = player->controls;
    auto ready = [player] { return player->rootMovie != nullptr && !player->halted; };
    auto scale = [player, controls, ready](int32_t mode) {
        return PlayerCommand{PlayerCommand::kView,
                             mode == PlatformPlayerBase::kScaleNoScale ? kText100Percent : kTextShowAll,
                             [player, controls, mode] {
                                 return player->scaleMode == mode && !(controls && controls->Zoomed());
                             },
                             ready,
                             [player, controls, mode] {
                                 if (!controls)
                                     player->scaleMode = mode;
                                 else if (mode == PlatformPlayerBase::kScaleNoScale)
                                     controls->ShowActualSize();
                                 else
                                     controls->ShowAll();
                             }};
    };
    commands.push_back(scale(PlatformPlayerBase::kScaleNoScale));
    commands.push_back(scale(PlatformPlayerBase::kScaleShowAll));
    commands.push_back({PlayerCommand::kView, kTextFullScreen,
                        [view] { return view && view->Client() && view->Client()->IsFullScreen(); }, ready,
                        [player] {
                            if (player->onFullScreen) player->onFullScreen(true, false);
                        }});
    // Without a movie's timeline the player as a whole pauses.
    commands.push_back({PlayerCommand::kControl, kTextPlay, [player] { return !player->paused; }, ready,
                        [player] { player->paused = !player->paused; }});
    if (controls) AddMovieCommands(commands, player, controls);
    return commands;
}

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
                               return ready() && player->debugger && player->debugger->HasDebugPassword();
                           },
                           [player, connected] {
                               if (!player->debugger) return;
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

std::function<std::string()> MenuBarTitle(const PlayerCommand& command)
{
    if (command.textId != kTextPlay || !command.checked) return nullptr;
    // Its check mark says whether the movie plays.
    return [playing = command.checked] { return PlayPauseTitle(playing()); };
}

namespace {

// The player's commands whose groups `builtIns` keeps, appended to `menu`.
void AppendPlayerCommands(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player,
                          coreplayer::View* view, uint32_t builtIns)
{
    // A movie that asked for the reduced menu ("showmenu") keeps none of them.
    if (!player || !player->showFullMenu) return;
    std::shared_ptr<MacPlatformMenu> quality;  // the quality choices go in a submenu of their own
    std::vector<PlayerCommand> commands;
    for (PlayerCommand& c : PlayerViewCommands(player, view)) {
        const uint32_t group = PlayerCommandBuiltIn(c);
        if (!group || (builtIns & group)) commands.push_back(std::move(c));
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        const PlayerCommand& c = commands[i];
        // A choice of quality is one of a group; a toggle has a check box; a command has neither.
        const auto kind = c.group == PlayerCommand::kQuality ? MacPlatformMenuItem::kRadio
                          : c.checked                        ? MacPlatformMenuItem::kCheck
                                                             : MacPlatformMenuItem::kPlain;
        auto item = MacPlatformMenuItem::Create(player, std::make_shared<CommandHandler>(player, c.run), false, kind);
        item->SetLabel(PlayerCommandLabel(c));
        item->SetChecked(c.checked && c.checked());
        const std::vector<std::string> keys = PlayerCommandKeys(c);
        if (!keys.empty()) item->SetShortcut(keys.front());
        item->SetEnabled(!c.enabled || c.enabled());
        std::shared_ptr<MacPlatformMenu> into = menu;
        if (c.group == PlayerCommand::kQuality) {
            if (!quality) {
                menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
                auto holder = MacPlatformMenuItem::Create(player, nullptr, false);
                holder->SetLabel(UIText(kTextQuality));
                quality = MacPlatformMenu::Create(player);
                holder->SetSubmenu(quality);
                menu->InsertItem(holder, menu->GetItemCount());
            }
            into = quality;
        } else if ((i > 0 && commands[i - 1].group != c.group) || (i == 0 && menu->GetItemCount() > 0)) {
            // A separator between the groups.
            menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
        }
        into->InsertItem(item, into->GetItemCount());
    }
}

// Whether the root movie is there to act on: without it the context menu only says so.
bool MovieLoaded(const PlatformPlayerBase* player) { return player && player->rootMovie != nullptr && !player->halted; }

void AppendSeparator(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player)
{
    menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
}

void AppendCommand(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player, const std::string& label,
                   std::function<void()> run, bool enabled, bool checked = false)
{
    auto item = MacPlatformMenuItem::Create(player, run ? std::make_shared<CommandHandler>(player, std::move(run)) : nullptr,
                                            false);
    item->SetLabel(label);
    item->SetChecked(checked);
    item->SetEnabled(enabled);
    menu->InsertItem(item, menu->GetItemCount());
}

// The site's settings panel, where one can be shown.
void AppendSettings(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player)
{
    if (!player || !player->CanShowSettingsPanel()) return;
    AppendCommand(menu, player, UIText(kTextSettings), [player] { player->ShowSettings(-1); },
                  player->RootScriptMovie() != nullptr);
}

// What every context menu ends with: Show Redraw Regions and Debugger, the site's settings once
// a movie is there to have a site, and About.
void AppendMenuEnd(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player)
{
    if (!player) return;
    const bool loaded = MovieLoaded(player);
    if (loaded && menu->GetItemCount() > 0) AppendSeparator(menu, player);
    if (loaded && player->controls) {
        const std::vector<PlayerCommand> own = MenuBarCommands(player);
        const int32_t labels[] = {kTextShowRedrawRegions, kTextDebugger};
        for (size_t i = 0; i < own.size() && i < 2; ++i)
            AppendCommand(menu, player, UIText(labels[i]), own[i].run, !own[i].enabled || own[i].enabled(),
                          own[i].checked && own[i].checked());
    } else {
        // Without the movie's timeline neither has anything to act on.
        AppendCommand(menu, player, UIText(kTextShowRedrawRegions), nullptr, false);
        AppendCommand(menu, player, UIText(kTextDebugger), nullptr, false);
    }
    AppendSeparator(menu, player);
    if (loaded) AppendSettings(menu, player);
    std::string about = UIText(kTextAbout);
    if (const size_t at = about.find("%s"); at != std::string::npos) about.replace(at, 2, kAboutVersionText);
    AppendCommand(menu, player, about, [player] { player->ShowAboutPanel(); }, true);
}

// Before the root movie is there: the menu says so, and nothing acts on the movie.
void AppendMovieNotLoaded(const std::shared_ptr<MacPlatformMenu>& menu, PlatformPlayerBase* player)
{
    AppendCommand(menu, player, UIText(kTextMovieNotLoaded), nullptr, false);
}

} // namespace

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

std::shared_ptr<MacPlatformMenu> BuildPlayerContextMenu(PlatformPlayerBase* player, coreplayer::View* view)
{
    auto menu = MacPlatformMenu::Create(player);
    if (MovieLoaded(player))
        AppendPlayerCommands(menu, player, view, avm1::kMenuBuiltInAll);
    else
        AppendMovieNotLoaded(menu, player);
    AppendMenuEnd(menu, player);
    return menu;
}

std::shared_ptr<MacPlatformMenu> BuildScriptContextMenu(PlatformPlayerBase* player, coreplayer::View* view,
                                                        const avm1::ContextMenuModel& model,
                                                        std::function<void(size_t index)> choose)
{
    auto menu = MacPlatformMenu::Create(player);
    for (size_t i = 0; i < model.items.size(); ++i) {
        const avm1::ContextMenuEntry& entry = model.items[i];
        if (entry.separatorBefore && i > 0)
            menu->InsertItem(MacPlatformMenuItem::Create(player, nullptr, true), menu->GetItemCount());
        auto item = MacPlatformMenuItem::Create(player, std::make_shared<CommandHandler>(player, [choose, i] { choose(i); }),
                                                false);
        item->SetLabel(entry.caption);
        item->SetEnabled(entry.enabled);
        menu->InsertItem(item, menu->GetItemCount());
    }
    if (MovieLoaded(player)) {
        AppendPlayerCommands(menu, player, view, model.builtIns);
    } else {
        if (menu->GetItemCount() > 0) AppendSeparator(menu, player);
        AppendMovieNotLoaded(menu, player);
    }
    AppendMenuEnd(menu, player);
    return menu;
}
