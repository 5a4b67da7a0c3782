#pragma once
// The commands a player window offers in its menus (the menu bar's View and Control menus and
// the context menu): their labels, states and actions on the player.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/natives/ContextMenuNatives.h"

typedef struct _GtkWidget GtkWidget;
class PlatformPlayerBase;
class MacPlatformMenu;
namespace coreplayer {
class View;
}

struct PlayerCommand {
    enum Group { kView, kQuality, kControl };
    Group group = kView;
    int32_t textId = 0;                    // the player's interface text of its label
    std::function<bool()> checked;         // null for a plain command
    std::function<bool()> enabled;
    std::function<void()> run;
    std::string label{};                   // without a text id: the label itself
    std::string shortcut{};                // without a text id: its key, "" for none
};

// The commands for the player shown in a view. The menu bar offers them all; the context menu
// none when the movie asked for the reduced menu.
std::vector<PlayerCommand> PlayerViewCommands(PlatformPlayerBase* player, coreplayer::View* view);
// The menu bar's own commands, after the player's: Show Redraw Regions (the areas each frame
// repaints, outlined) and Debugger (a debugging session begins or ends, for a movie that allows
// one). None without the movie's timeline.
std::vector<PlayerCommand> MenuBarCommands(PlatformPlayerBase* player);
// A command's label in the interface language.
std::string PlayerCommandLabel(const PlayerCommand& command);
// The keys that choose a command, as the toolkit writes them ("<Control>equal"): the one shown
// first, then others that do the same (the keypad's, F11); empty for none.
std::vector<std::string> PlayerCommandKeys(const PlayerCommand& command);
// A title of the standalone player's menu bar, from its table "StandalonePlayerLocalizable";
// the English one when the table lacks it.
std::string StandaloneMenuTitle(const char* key, const char* english);
// In the menu bar some commands' titles follow their state instead of a check mark (Play reads
// Pause while the movie plays): the title as it stands when asked; null for the others.
std::function<std::string()> MenuBarTitle(const PlayerCommand& command);
// The context menu of the player, items checked and enabled as the player stands now.
std::shared_ptr<MacPlatformMenu> BuildPlayerContextMenu(PlatformPlayerBase* player, coreplayer::View* view);
// The context menu of a movie that gives its own: its custom items first (choosing one calls
// `choose` with its index), then the player's commands of the built-in groups it keeps.
std::shared_ptr<MacPlatformMenu> BuildScriptContextMenu(PlatformPlayerBase* player, coreplayer::View* view,
                                                        const avm1::ContextMenuModel& model,
                                                        std::function<void(size_t index)> choose);
// The context menu of a link in a text field: Open, Copy link location, the settings and About.
std::shared_ptr<MacPlatformMenu> BuildLinkContextMenu(PlatformPlayerBase* player, coreplayer::View* view);
// The context menu over a field that can be typed into: the movie's own items (when it gives
// a menu), then the edit commands that the focused field allows (those the menu's clipboard
// items enable, when it has them), the settings and About. With `clipboard` the edit commands
// go to it (0 cut to 4 select all) rather than to the focused field.
std::shared_ptr<MacPlatformMenu> BuildTextFieldContextMenu(PlatformPlayerBase* player, coreplayer::View* view,
                                                           const avm1::ContextMenuModel& model,
                                                           std::function<void(size_t index)> choose,
                                                           std::function<void(int32_t command)> clipboard = nullptr);
// What a right click off a field's link found, for the form of the context menu.
struct ContextMenuClick {
    int32_t text = 0;  // coreplayer::View::ContextText at the point
    avm1::ContextMenuModel model;  // the movie's menu there (scripted false when none)
    std::function<void(size_t index)> choose;         // a custom item
    std::function<void(int32_t command)> clipboard;   // a clipboard command, to the object
    std::function<void()> openScriptLink;             // the menu's link
};
// The menu of the click: an ActionScript 3 menu's link's, a field's (or, with clipboardMenu
// on, the clipboard commands for the object), the movie's own, or the player's.
std::shared_ptr<MacPlatformMenu> BuildContextMenuForClick(PlatformPlayerBase* player, coreplayer::View* view,
                                                          const ContextMenuClick& click);
// The built-in group of a command (a ContextMenuBuiltIn bit), 0 for one every menu keeps.
uint32_t PlayerCommandBuiltIn(const PlayerCommand& command);
