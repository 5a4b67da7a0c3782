#pragma once
// ContextMenu and ContextMenuItem: the menu a movie gives the player's context menu through
// the `menu` member of a clip, button or text field (or of the root). The window asks for the
// menu a right click brings up, shows its custom items above the player's own commands (only
// the built-in groups the menu keeps), and tells which custom item was chosen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScriptThread;

namespace avm1 {

class Interpreter;

// The player's own commands by group, as builtInItems names them.
enum ContextMenuBuiltIn : uint32_t {
    kMenuBuiltInPrint = 1u << 0,
    kMenuBuiltInForwardBack = 1u << 1,
    kMenuBuiltInRewind = 1u << 2,
    kMenuBuiltInLoop = 1u << 3,
    kMenuBuiltInPlay = 1u << 4,
    kMenuBuiltInQuality = 1u << 5,
    kMenuBuiltInZoom = 1u << 6,
    kMenuBuiltInSave = 1u << 7,
    kMenuBuiltInAll = 0xFF,
};

struct ContextMenuEntry {
    std::string caption;
    bool enabled = true;
    bool separatorBefore = false;
};

struct ContextMenuModel {
    // A script menu applies to the click.
    bool scripted = false;
    // The visible custom items, in order.
    std::vector<ContextMenuEntry> items;
    uint32_t builtIns = kMenuBuiltInAll;
    // ActionScript 3: the menu has a link (a URLRequest of this URL) and shows as a link's.
    bool link = false;
    std::string linkUrl;
    // ActionScript 3: the menu's clipboardMenu is on, and whether clipboardItems enables cut,
    // copy, paste, clear and select all (when the menu has clipboard items).
    bool clipboardMenu = false;
    bool hasClipboardItems = false;
    bool clipboardAllows[5] = {};
};

// The events of the clipboard commands, in the order of ContextMenuModel::clipboardAllows.
inline constexpr const char* kClipboardEventTypes[5] = {"cut", "copy", "paste", "clear", "selectAll"};

// The menu a right click on `clicked` (a clip, button or field; none for the stage) brings up:
// the `menu` of the clicked object or of the nearest object above it that has one, else the
// `menu` of `fallback` when one is given. The menu's onSelect runs first, with the object the
// menu belongs to and the menu, as a handler of a movie of `version`. Of its custom items at
// most fifteen count, each with a caption of its own that reads as none of the player's items in
// the user's language (`languageRow`) or in English, and a function to call; the player's root
// movie (`rootVersion`, 0 without one) decides whether a caption may begin one of those items.
// The interpreter keeps the menu's items until the next call.
ContextMenuModel PrepareContextMenu(Interpreter& in, ScriptThread* clicked, int32_t version, int32_t languageRow = 0,
                                    ScriptThread* fallback = nullptr, int32_t rootVersion = 0);
// The user chose custom item `index` of the last prepared menu: the onSelect it had when the
// menu was prepared runs with the object the menu belongs to and the item. False when there is
// no such item, when the menu showed it disabled, or when the clip the menu belongs to is gone.
bool ChooseContextMenuItem(Interpreter& in, size_t index, int32_t version);

namespace natives {
void InstallContextMenu(Interpreter& in);
}  // namespace natives

}  // namespace avm1
