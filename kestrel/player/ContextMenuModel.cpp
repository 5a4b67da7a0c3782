/*
 * Builds the right-click menu as a list of items, with the quality levels nested in a submenu.
 * Compute first turns a snapshot of the player into flags per entry; the caller puts that state
 * into a ContextMenuBuild, and one of the three Append functions reads it while pushing items onto
 * the caller's vector. A command item takes its label from a table of text ids and, when a player
 * is given, an action that later forwards the command to DoMenuCommand. Enabled and checked marks
 * are copied into the item, so a later change of the state does not reach a menu already built.
 */
#include "kestrel/player/ContextMenuModel.h"

#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerUIStrings.h"

namespace {

// The interface text of each command's label; 0 for the two quality levels that keep their
// own untranslated names.
constexpr int32_t kCommandTextIds[] = {4028, 4031, 4023, 4024, 4025, 4026, 4027, 4000, 4001, 4002,
                                       4003, 4008, 4007, 4006, 0,    0,    4009, 4010, 4011, 4012,
                                       4013, 4014, 4015, 4016, 4017, 4019, 4020, 4021};
constexpr int32_t kQualityTitleText = 4005;
// What the About item's label names the player as.
constexpr char kAboutVersionText[] = "32.0.0.371 (64-bit)";
constexpr int32_t kScaleNoScale = 3;

// Drops every '&', so a doubled "&&" disappears entirely instead of leaving one.
std::string StripAccelerators(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '&') out += c;
    return out;
}

std::string UIText(int32_t id, int32_t row, bool strip) {
    const char* text = PlayerUIText(id, row);
    // A null text becomes an empty label, because constructing a std::string from null is
    // undefined.
    std::string label = text ? text : "";
    return strip ? StripAccelerators(std::move(label)) : label;
}

ContextMenuItem Separator() {
    ContextMenuItem item;
    item.kind = ContextMenuItem::kSeparator;
    item.enabled = false;
    return item;
}

// A built-in item with its state entry (-1: always enabled, never checked).
ContextMenuItem Command(const ContextMenuBuild& b, int32_t command, int32_t entry, bool enabled = true) {
    ContextMenuItem item;
    item.command = command;
    item.title = ContextMenuLabel(command, b.languageRow, b.stripAccelerators);
    // With an entry of 0 or more the state alone decides and the `enabled` argument is ignored.
    // The argument counts only for entry -1, as for the settings item.
    item.enabled = entry >= 0 ? b.state.Enabled(entry) : enabled;
    item.checked = entry >= 0 && b.state.Checked(entry);
    // Without a player the item keeps its label and marks but has no action, so executeItem
    // returns false for it. The action holds a plain pointer: the player must still exist when the
    // item is run.
    if (b.player) item.action = std::make_shared<BuiltinMenuAction>(b.player, command);
    return item;
}

// The settings items, unless the platform hides them.
void AppendSettingsItems(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& b) {
    if (b.platformHidesSettings) return;
    // Greyed, not left out, when the settings cannot be shown; the global settings item below
    // stays enabled either way.
    menu.push_back(Command(b, kMenuCommandSettings, -1, b.canShowSettings));
    menu.push_back(Command(b, kMenuCommandGlobalSettings, -1));
}

}  // namespace

std::string ContextMenuLabel(int32_t command, int32_t languageRow, bool stripAccelerators) {
    if (command == kMenuCommandQuality16x16) return "16x16";
    if (command == kMenuCommandQuality8x8) return "8x8";
    if (command < 0 || command > kMenuCommandAbout) return "";
    // The command number is the table index, so the command enum and the table must change
    // together: command 16 (play) picks text 4009. The zero slots, 14 and 15, were answered above
    // and are not looked up.
    std::string label = UIText(kCommandTextIds[command], languageRow, stripAccelerators);
    // Replaces the first "%s" only, and leaves a text without one as it is.
    if (command == kMenuCommandAbout)
        if (const size_t at = label.find("%s"); at != std::string::npos) label.replace(at, 2, kAboutVersionText);
    return label;
}

std::string ContextMenuQualityTitle(int32_t languageRow, bool stripAccelerators) {
    return UIText(kQualityTitleText, languageRow, stripAccelerators);
}

// Changes bit 0 alone, so the check mark survives: flags of 3 become 2 when disabled and 3 again
// when enabled.
void ContextMenuState::SetEnabled(int32_t entry, bool on) {
    if (entry < 0 || entry >= kEntries) return;
    flags[entry] = uint8_t(on ? flags[entry] | 1 : flags[entry] & ~1);
}

ContextMenuState ContextMenuState::Compute(const ContextMenuInputs& in) {
    ContextMenuState s;
    auto set = [&s](int32_t entry, bool enabled, bool checked) {
        // The check mark is stored twice, in bit 1 here and in the `checked` array. Checked()
        // reads the array, so both have to be written together.
        s.flags[entry] = uint8_t((enabled ? 1 : 0) | (checked ? 2 : 0));
        s.checked[entry] = checked ? 1 : 0;
    };
    const bool loaded = in.loaded;
    // A pending prompt greys play, rewind, forward, back and the edit commands; the other entries
    // do not look at it.
    const bool free = !in.modalPromptPending;
    set(kShowAll, loaded && in.running, loaded && in.scaleMode != kScaleNoScale && !in.zoomed);
    set(kZoomIn, loaded, false);
    set(kZoomOut, loaded && in.zoomed, false);
    set(k100Percent, loaded, in.scaleMode == kScaleNoScale);
    set(kQuality16x16, true, in.quality == 4);
    set(kQuality8x8, true, in.quality == 3);
    set(kQualityHigh, true, in.quality == 2);
    set(kQualityLow, true, in.quality == 0);
    set(kQualityMedium, true, in.quality == 1);
    set(kShowRedrawRegions, loaded, in.redrawRegionsShown);
    set(kPlay, loaded && in.frameCount > 1 && free, in.playing);
    set(kRewind, loaded && in.currentFrame > 0 && free, false);
    set(kForward, loaded && free && !in.noForward, false);
    set(kBack, loaded && in.currentFrame > 0 && free, false);
    set(kLoop, loaded && in.frameCount > 1, in.looping);
    set(kUndo, false, false);
    // Relies on the entries from kCut on having the order of editAllows: i = 4 gives entry 20,
    // which is kSelectAll.
    for (int32_t i = 0; i < 5; ++i) set(kCut + i, in.editAllows[i] && free, false);
    set(kDebugger, loaded && in.debuggerAvailable, false);
    set(kPrint, loaded && !in.hasNoPrintLabel, false);
    return s;
}

bool BuiltinMenuAction::execute(bool userInitiated) {
    if (!player_) return false;
    // The old value is put back instead of false, so a command run inside another user gesture
    // leaves that gesture marked. When `userInitiated` is false the flag is not cleared either;
    // the command sees what was already set.
    const bool before = player_->menuUserGesture;
    if (userInitiated) player_->menuUserGesture = true;
    player_->DoMenuCommand(command_);
    player_->menuUserGesture = before;
    // Tells that the command was handed to the player, not that it had an effect.
    return true;
}

bool executeItem(const ContextMenuItem& item, bool userInitiated) {
    return item.action ? item.action->execute(userInitiated) : false;
}

// The frame count matters only once both flags are true: 1 frame gives 2, 24 frames give 3, and a
// count of 0 also gives 2.
int32_t ContextMenuMovieState(bool loadedAndRunning, bool listReady, int32_t frameCount) {
    if (!loadedAndRunning) return 0;
    if (!listReady) return 1;
    return frameCount > 1 ? 3 : 2;
}

void AppendLinkMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& b) {
    menu.push_back(Command(b, kMenuCommandOpenLink, -1));
    menu.push_back(Separator());
    menu.push_back(Command(b, kMenuCommandCopyLink, -1));
    // Stands even when the platform hides the settings; it then parts the copy item from About.
    menu.push_back(Separator());
    AppendSettingsItems(menu, b);
    menu.push_back(Command(b, kMenuCommandAbout, -1));
}

void AppendTextFieldMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& b) {
    if (b.customItems > 0) menu.push_back(Separator());
    // Commands 2 to 5 and entries 16 to 19 run in step, so one index serves both. Reordering
    // either enum would pair a label with another item's state.
    for (int32_t i = 0; i < 4; ++i) menu.push_back(Command(b, kMenuCommandCut + i, ContextMenuState::kCut + i));
    menu.push_back(Separator());
    menu.push_back(Command(b, kMenuCommandSelectAll, ContextMenuState::kSelectAll));
    menu.push_back(Separator());
    AppendSettingsItems(menu, b);
    menu.push_back(Command(b, kMenuCommandAbout, -1));
}

void AppendStandardMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& b) {
    // 1. The content's switches, unless the platform shows its own built-in part.
    BuiltInItemSwitches on = b.platformProvidesBuiltIns ? BuiltInItemSwitches() : b.switches;
    // Applied after the switches are chosen, so full screen removes zoom also where the platform's
    // built-ins turned everything on. `on` is a copy; the caller's switches stay as they were.
    if (b.fullScreenArea) on.zoom = false;
    const int32_t state = b.movieState;
    // 3. The content's own items come first.
    if (b.customItems > 0) menu.push_back(Separator());
    // These record which groups have been added, so that a later group puts a separator before
    // itself only when something stands above it.
    bool zoomShown = false, qualityShown = false, shown = false;
    // 4. Zoom.
    if (on.zoom && state >= 2) {
        menu.push_back(Command(b, kMenuCommandZoomIn, ContextMenuState::kZoomIn));
        menu.push_back(Command(b, kMenuCommandZoomOut, ContextMenuState::kZoomOut));
        menu.push_back(Command(b, kMenuCommand100Percent, ContextMenuState::k100Percent));
        menu.push_back(Command(b, kMenuCommandShowAll, ContextMenuState::kShowAll));
        // The quality submenu is sure to follow, since its other condition, a state of at least 2,
        // already holds here.
        if (on.quality) menu.push_back(Separator());
        zoomShown = shown = true;
    }
    // 5. Quality, as a submenu.
    if (state >= 2 && on.quality) {
        ContextMenuItem quality;
        quality.kind = ContextMenuItem::kSubmenu;
        quality.title = ContextMenuQualityTitle(b.languageRow, b.stripAccelerators);
        // Spelled out as pairs because the two enums order the levels differently: low is command
        // 13 and entry 7, medium is 12 and 8, so no fixed offset links them.
        const int32_t levels[][2] = {{kMenuCommandQualityLow, ContextMenuState::kQualityLow},
                                     {kMenuCommandQualityMedium, ContextMenuState::kQualityMedium},
                                     {kMenuCommandQualityHigh, ContextMenuState::kQualityHigh},
                                     {kMenuCommandQuality8x8, ContextMenuState::kQuality8x8},
                                     {kMenuCommandQuality16x16, ContextMenuState::kQuality16x16}};
        for (const auto& level : levels) quality.submenu.push_back(Command(b, level[0], level[1]));
        menu.push_back(std::move(quality));
        qualityShown = shown = true;
    }
    // 6. The timeline, for a movie of more than one frame.
    if (state == 3) {
        if ((on.play || on.loop) && (zoomShown || qualityShown)) menu.push_back(Separator());
        if (on.play) menu.push_back(Command(b, kMenuCommandPlay, ContextMenuState::kPlay));
        if (on.loop) menu.push_back(Command(b, kMenuCommandLoop, ContextMenuState::kLoop));
        shown = shown || on.play || on.loop;
        // `shown` already includes play and loop. With zoom and rewind on but play and loop off,
        // the separator above is skipped and this one parts zoom from rewind.
        if ((on.rewind || on.forwardAndBack) && shown) menu.push_back(Separator());
        if (on.rewind) menu.push_back(Command(b, kMenuCommandRewind, ContextMenuState::kRewind));
        if (on.forwardAndBack) {
            menu.push_back(Command(b, kMenuCommandForward, ContextMenuState::kForward));
            menu.push_back(Command(b, kMenuCommandBack, ContextMenuState::kBack));
        }
        shown = shown || on.rewind || on.forwardAndBack;
    }
    // 7. Nothing to act on yet.
    if (state == 0) menu.push_back(Command(b, kMenuCommandMovieNotLoaded, -1, false));
    // 8. Print.
    if (state >= 2 && on.print) {
        if (shown) menu.push_back(Separator());
        menu.push_back(Command(b, kMenuCommandPrint, ContextMenuState::kPrint));
    }
    // 9. What every menu has.
    if (state >= 2 && on.Any()) menu.push_back(Separator());
    // This item and the debugger's appear in every movie state; while nothing is loaded, Compute
    // has them disabled.
    menu.push_back(Command(b, kMenuCommandShowRedrawRegions, ContextMenuState::kShowRedrawRegions));
    menu.push_back(Command(b, kMenuCommandDebugger, ContextMenuState::kDebugger));
    menu.push_back(Separator());
    // 10. The settings, once there is a movie to have them for.
    if (state != 0) AppendSettingsItems(menu, b);
    // 11. About.
    menu.push_back(Command(b, kMenuCommandAbout, -1));
}
