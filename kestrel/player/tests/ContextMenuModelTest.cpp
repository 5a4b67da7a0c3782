// The player's context menu through its model: the state of the built-in items, the link,
// text-field and standard forms, and the built-in items' actions.
#include <string>
#include <vector>

#include "kestrel/player/ContextMenuModel.h"
#include "kestrel/player/tests/PlayerTestSupport.h"

namespace {

// The menu as text: "-" for a separator, "(off)" after a disabled item, "*" after a checked
// one, a submenu's items in brackets after its title.
std::string Shown(const std::vector<ContextMenuItem>& menu) {
    std::string out;
    for (const ContextMenuItem& item : menu) {
        if (!out.empty()) out += " | ";
        if (item.kind == ContextMenuItem::kSeparator) {
            out += "-";
            continue;
        }
        out += item.title;
        if (item.kind == ContextMenuItem::kSubmenu) out += " [" + Shown(item.submenu) + "]";
        if (item.checked) out += " *";
        if (!item.enabled) out += " (off)";
    }
    return out;
}

ContextMenuInputs MovieInputs(int32_t frames) {
    ContextMenuInputs in;
    in.loaded = in.running = true;
    in.frameCount = frames;
    in.playing = in.looping = true;
    return in;
}

ContextMenuBuild Build(const ContextMenuInputs& in, int32_t movieState) {
    ContextMenuBuild b;
    b.state = ContextMenuState::Compute(in);
    b.movieState = movieState;
    b.canShowSettings = true;
    return b;
}

std::string Standard(const ContextMenuBuild& b) {
    std::vector<ContextMenuItem> menu;
    AppendStandardMenu(menu, b);
    return Shown(menu);
}

const char kAbout[] = "About Orvane Kestrel Player 32.0.0.371 (64-bit)...";

}  // namespace

TEST(ContextMenuModel, TheStateFollowsThePlayer) {
    ContextMenuInputs in = MovieInputs(5);
    in.currentFrame = 0;
    in.quality = 1;
    in.zoomed = true;
    in.editAllows[1] = true;
    ContextMenuState s = ContextMenuState::Compute(in);
    EXPECT_TRUE(s.Enabled(ContextMenuState::kZoomOut));
    EXPECT_FALSE(s.Checked(ContextMenuState::kShowAll));  // zoomed
    EXPECT_TRUE(s.Checked(ContextMenuState::kQualityMedium));
    EXPECT_FALSE(s.Checked(ContextMenuState::kQualityHigh));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kRewind));  // on the first frame
    EXPECT_TRUE(s.Enabled(ContextMenuState::kPlay));
    EXPECT_EQ(s.flags[ContextMenuState::kPlay], 3);  // enabled and checked
    EXPECT_FALSE(s.Enabled(ContextMenuState::kUndo));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kCut));
    EXPECT_TRUE(s.Enabled(ContextMenuState::kCut + 1));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kDebugger));
    EXPECT_TRUE(s.Enabled(ContextMenuState::kPrint));
    // A modal prompt keeps the timeline and the text commands off; "!#p" turns off Print.
    in.modalPromptPending = true;
    in.hasNoPrintLabel = true;
    in.currentFrame = 2;
    s = ContextMenuState::Compute(in);
    EXPECT_FALSE(s.Enabled(ContextMenuState::kPlay));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kRewind));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kCut + 1));
    EXPECT_TRUE(s.Enabled(ContextMenuState::kLoop));
    EXPECT_FALSE(s.Enabled(ContextMenuState::kPrint));
    // Nothing loaded: only the quality levels.
    s = ContextMenuState::Compute(ContextMenuInputs());
    for (int32_t e = 0; e < ContextMenuState::kEntries; ++e) {
        const bool quality = e >= ContextMenuState::kQuality16x16 && e <= ContextMenuState::kQualityMedium;
        EXPECT_EQ(s.Enabled(e), quality) << e;
    }
}

TEST(ContextMenuModel, TheStandardMenuByTheMoviesState) {
    const std::string zoom = "Zoom In | Zoom Out (off) | 100% | Show All * | -";
    const std::string quality = "Quality [Low | Medium | High * | 8x8 | 16x16]";
    const std::string end = "Show Redraw Regions | Debugger (off) | - | Settings... | Global Settings... | ";
    struct Case {
        const char* what;
        int32_t frames, state;
        std::string shown;
    } cases[] = {
        {"not loaded", 0, 0, std::string("Movie not loaded... (off) | Show Redraw Regions (off) | Debugger (off) | - | ") + kAbout},
        {"loaded, list not ready", 3, 1, "Show Redraw Regions | Debugger (off) | - | Settings... | Global Settings... | " +
                                             std::string(kAbout)},
        {"one frame", 1, 2, zoom + " | " + quality + " | - | Print... | - | " + end + kAbout},
        {"three frames", 3, 3,
         zoom + " | " + quality + " | - | Play * | Loop * | - | Rewind (off) | Forward | Back (off) | - | Print... | - | " +
             end + kAbout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContextMenuInputs in = c.state ? MovieInputs(c.frames) : ContextMenuInputs();
        EXPECT_EQ(Standard(Build(in, c.state)), c.shown);
    }
}

TEST(ContextMenuModel, TheContentsSwitchesLeaveGroupsOut) {
    ContextMenuBuild b = Build(MovieInputs(3), 3);
    b.switches.zoom = false;
    const std::string withoutZoom = Standard(b);
    EXPECT_EQ(withoutZoom.find("Zoom In"), std::string::npos);
    EXPECT_EQ(withoutZoom.rfind("Quality [", 0), 0u);  // nor the separator after them
    // Full screen with its area set drops the zoom items too.
    b.switches = BuiltInItemSwitches();
    b.fullScreenArea = true;
    EXPECT_EQ(Standard(b), withoutZoom);
    // Every switch off: only what every menu has.
    b.switches = {false, false, false, false, false, false, false};
    EXPECT_EQ(Standard(b), "Show Redraw Regions | Debugger (off) | - | Settings... | Global Settings... | " +
                               std::string(kAbout));
    // The content's own items above get a separator.
    b.customItems = 2;
    EXPECT_EQ(Standard(b).rfind("- | Show Redraw Regions", 0), 0u);
    // A platform that hides the settings items.
    b.platformHidesSettings = true;
    EXPECT_EQ(Standard(b).find("Settings"), std::string::npos);
}

TEST(ContextMenuModel, TheLinkAndTextFieldForms) {
    ContextMenuInputs in = MovieInputs(1);
    in.editAllows[1] = in.editAllows[4] = true;
    ContextMenuBuild b = Build(in, 2);
    b.canShowSettings = false;
    std::vector<ContextMenuItem> link;
    AppendLinkMenu(link, b);
    EXPECT_EQ(Shown(link),
              "Open | - | Copy link location | - | Settings... (off) | Global Settings... | " + std::string(kAbout));
    std::vector<ContextMenuItem> field;
    b.customItems = 1;
    AppendTextFieldMenu(field, b);
    EXPECT_EQ(Shown(field), "- | Cut (off) | Copy | Paste (off) | Delete (off) | - | Select All | - | Settings... (off) | "
                            "Global Settings... | " +
                                std::string(kAbout));
}

class ContextMenuActions : public PlayerTest {};

// A built-in item runs the player's command, with the user-gesture flag set while it runs when
// the user chose it.
class CommandRecorder : public TestPlayer {
public:
    using TestPlayer::TestPlayer;
    void DoMenuCommand(int32_t command) override { ran.push_back({command, menuUserGesture}); }
    std::vector<std::pair<int32_t, bool>> ran;
};

TEST_F(ContextMenuActions, BuiltInItemsRunThePlayersCommands) {
    CommandRecorder player(globals.get(), gc.get());
    ContextMenuBuild b = Build(MovieInputs(3), 3);
    b.player = &player;
    std::vector<ContextMenuItem> menu;
    AppendStandardMenu(menu, b);
    const ContextMenuItem* global = nullptr;
    for (const ContextMenuItem& item : menu)
        if (item.command == kMenuCommandGlobalSettings) global = &item;
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(executeItem(*global, true));
    EXPECT_TRUE(executeItem(menu.front(), false));
    EXPECT_FALSE(executeItem(menu[4], true));  // a separator
    EXPECT_EQ(player.ran, (std::vector<std::pair<int32_t, bool>>{{kMenuCommandGlobalSettings, true},
                                                                 {kMenuCommandZoomIn, false}}));
    EXPECT_FALSE(player.menuUserGesture);
}
