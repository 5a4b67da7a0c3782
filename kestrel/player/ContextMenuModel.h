#pragma once
// The player's context menu as the platform shows it, independent of the toolkit: the state of
// every built-in item worked out from the player, the three forms of the menu (a link's, a text
// field's and the movie's standard one), and the items with the actions that choosing them runs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CorePlayer;

// The commands of the built-in items (what CorePlayer::DoMenuCommand carries out).
enum ContextMenuCommand : int32_t {
    kMenuCommandOpenLink = 0,
    kMenuCommandCopyLink = 1,
    kMenuCommandCut = 2,
    kMenuCommandCopy = 3,
    kMenuCommandPaste = 4,
    kMenuCommandDelete = 5,
    kMenuCommandSelectAll = 6,
    kMenuCommandZoomIn = 7,
    kMenuCommandZoomOut = 8,
    kMenuCommand100Percent = 9,
    kMenuCommandShowAll = 10,
    kMenuCommandQualityHigh = 11,
    kMenuCommandQualityMedium = 12,
    kMenuCommandQualityLow = 13,
    kMenuCommandQuality16x16 = 14,
    kMenuCommandQuality8x8 = 15,
    kMenuCommandPlay = 16,
    kMenuCommandLoop = 17,
    kMenuCommandRewind = 18,
    kMenuCommandForward = 19,
    kMenuCommandBack = 20,
    kMenuCommandMovieNotLoaded = 21,
    kMenuCommandPrint = 22,
    kMenuCommandShowRedrawRegions = 23,
    kMenuCommandDebugger = 24,
    kMenuCommandSettings = 25,
    kMenuCommandGlobalSettings = 26,
    kMenuCommandAbout = 27,
};

// The label of a command's item in the language of `languageRow`; with `stripAccelerators`
// without its "&" marks. The About label names the player's version.
std::string ContextMenuLabel(int32_t command, int32_t languageRow, bool stripAccelerators);
// The title of the quality submenu.
std::string ContextMenuQualityTitle(int32_t languageRow, bool stripAccelerators);

// What the menu state is worked out from.
struct ContextMenuInputs {
    bool loaded = false;    // the root movie's header was read and it is ready
    bool running = false;   // and it runs
    int32_t scaleMode = 0;  // the stage's; 3 shows it unscaled
    bool zoomed = false;
    int32_t quality = 2;  // 0 low, 1 medium, 2 high, 3 8x8, 4 16x16
    bool redrawRegionsShown = false;
    int32_t frameCount = 0;
    int32_t currentFrame = 0;  // from 0
    bool playing = false;
    bool looping = false;
    bool modalPromptPending = false;
    bool noForward = false;  // the root timeline carries its no-forward flag
    // What the focused text field allows: cut, copy, paste, delete, select all.
    bool editAllows[5] = {};
    bool debuggerAvailable = false;
    bool hasNoPrintLabel = false;  // a frame of the root movie is labelled "!#p"
};

// Per built-in item: enabled (bit 0 of the flags) and checked.
class ContextMenuState {
public:
    enum Entry : int32_t {
        kShowAll = 0,
        kZoomIn = 1,
        kZoomOut = 2,
        k100Percent = 3,
        kQuality16x16 = 4,
        kQuality8x8 = 5,
        kQualityHigh = 6,
        kQualityLow = 7,
        kQualityMedium = 8,
        kShowRedrawRegions = 9,
        kPlay = 10,
        kRewind = 11,
        kForward = 12,
        kBack = 13,
        kLoop = 14,
        kUndo = 15,
        kCut = 16,  // to kSelectAll: cut, copy, paste, delete, select all
        kSelectAll = 20,
        kDebugger = 21,
        kPrint = 22,
        kEntries = 23,
    };
    static ContextMenuState Compute(const ContextMenuInputs& in);
    bool Enabled(int32_t entry) const { return entry >= 0 && entry < kEntries && (flags[entry] & 1); }
    bool Checked(int32_t entry) const { return entry >= 0 && entry < kEntries && checked[entry]; }
    void SetEnabled(int32_t entry, bool on);

    uint8_t flags[kEntries] = {};
    uint8_t checked[kEntries] = {};
};

// What choosing an item does.
class ContextMenuAction {
public:
    virtual ~ContextMenuAction() = default;
    // True when it was handled; `userInitiated` when the user chose it.
    virtual bool execute(bool userInitiated) = 0;
};

// A built-in item: the player's menu command, with the player's user-gesture flag set while it
// runs when the user chose it.
class BuiltinMenuAction : public ContextMenuAction {
public:
    BuiltinMenuAction(CorePlayer* player, int32_t command) : player_(player), command_(command) {}
    bool execute(bool userInitiated) override;
    int32_t Command() const { return command_; }

private:
    CorePlayer* player_;
    int32_t command_;
};

struct ContextMenuItem {
    enum Kind : int32_t { kItem = 0, kSeparator = 1, kSubmenu = 2 };
    int32_t kind = kItem;
    std::shared_ptr<ContextMenuAction> action;  // none for separators, submenus and inert items
    std::string title;
    bool enabled = true;
    bool checked = false;
    int32_t command = -1;  // the built-in command, -1 for others
    std::vector<ContextMenuItem> submenu;
};

// Runs the item's action; false without one.
bool executeItem(const ContextMenuItem& item, bool userInitiated);

// The content's switches of the built-in items, all on unless it cleared them.
struct BuiltInItemSwitches {
    bool zoom = true, quality = true, play = true, loop = true, rewind = true, forwardAndBack = true, print = true;
    bool Any() const { return zoom || quality || play || loop || rewind || forwardAndBack || print; }
};

// How the menu is built for one right-click.
struct ContextMenuBuild {
    CorePlayer* player = nullptr;
    ContextMenuState state;
    BuiltInItemSwitches switches;
    int32_t languageRow = 0;
    bool stripAccelerators = true;
    // The platform shows its own built-in part and hides the settings items.
    bool platformProvidesBuiltIns = false;
    bool platformHidesSettings = false;
    bool canShowSettings = false;
    // Full screen with the player's full-screen area set: no zoom items.
    bool fullScreenArea = false;
    // 0 not loaded or not running; 1 loaded, the list not ready; 2 ready with one frame; 3 more.
    int32_t movieState = 0;
    // The content's own items already in the menu.
    size_t customItems = 0;
};

// The movie state of the standard menu.
int32_t ContextMenuMovieState(bool loadedAndRunning, bool listReady, int32_t frameCount);

// The three forms, appended to `menu`.
void AppendLinkMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& build);
void AppendTextFieldMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& build);
void AppendStandardMenu(std::vector<ContextMenuItem>& menu, const ContextMenuBuild& build);
