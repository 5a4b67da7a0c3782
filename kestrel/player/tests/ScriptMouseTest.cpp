// Mouse.hide and Mouse.show on the display list of a player: the player keeps the pointer
// shown while its settings dialog is up or it prohibits full screen, and a hide meanwhile
// only waits.
#include <memory>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/render/DisplayList.h"

namespace {

// Hides and shows the pointer through a DisplayList attached to a player and reads back the list's
// scriptPointer state. Each case gives the player a reason to keep the pointer, or none, so a hide
// either takes effect or stays pending, and the following show must clear both flags. The last
// test detaches the player first, and the hide then takes effect.
class ScriptMouseTest : public PlayerTest {};

TEST_F(ScriptMouseTest, AHideWaitsWhileThePlayerKeepsThePointerAndAShowClearsIt) {
    struct Case {
        const char* what;
        bool prohibited;
        bool dialog;
        bool hides;
    } cases[] = {
        {"nothing keeps it", false, false, true},
        {"full screen prohibited", true, false, false},
        {"a settings dialog queued", false, true, false},
    };
    kestrel::testing::ScratchFolder settings;
    globals->settingsFolder = settings.path();
    for (const Case& c : cases) {
        DisplayList list;
        TestPlayer* p = MakePlayer();
        p->SetDisplayHost(&list);
        p->SetFullScreenProhibited(c.prohibited);
        if (c.dialog) {
            UrlResolution u;
            u.Set("http://a.example/m.swf");
            ASSERT_TRUE(p->SettingsDialogs()->QueueDialog(std::make_unique<SettingsPanelRequest>(
                p, SettingsPanelRequest::kMessage, p->contextTable.FindOrCreateContext(u, 10))));
        }
        int changes = 0;
        list.scriptPointer.changed = [&] { ++changes; };

        EXPECT_TRUE(list.ShowMouse(false)) << c.what << ": it was visible";
        EXPECT_EQ(list.scriptPointer.hidden, c.hides) << c.what;
        EXPECT_EQ(list.scriptPointer.hidePending, !c.hides) << c.what;
        // Counted before the show below, so only the hide's own notification matters: one when it
        // takes effect, none when it is left pending.
        EXPECT_EQ(changes, c.hides ? 1 : 0) << c.what;

        // ShowMouse answers with the visibility before the call: false after a hide that took
        // effect, true after a pending one, since the pointer never left the screen.
        EXPECT_EQ(list.ShowMouse(true), !c.hides) << c.what;
        EXPECT_FALSE(list.scriptPointer.hidden) << c.what;
        EXPECT_FALSE(list.scriptPointer.hidePending) << c.what;
        // The list is local to this round, so the player has to let go of it before it is
        // destroyed.
        p->SetDisplayHost(nullptr);
    }
}

// A list its player let go answers for itself again.
TEST_F(ScriptMouseTest, AListWithoutItsPlayerHidesThePointer) {
    DisplayList list;
    TestPlayer* p = MakePlayer();
    p->SetDisplayHost(&list);
    p->SetFullScreenProhibited(true);
    p->SetDisplayHost(nullptr);
    list.ShowMouse(false);
    EXPECT_TRUE(list.scriptPointer.hidden);
    EXPECT_FALSE(list.scriptPointer.hidePending);
}

}  // namespace
