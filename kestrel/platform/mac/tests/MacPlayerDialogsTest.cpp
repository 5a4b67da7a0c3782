// The player's questions to the user on an X server of the test's own, answered as a user
// would: the slow-script question, the security warning, script errors and the debugger host.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"

namespace {

using namespace shelltest;

class PlayerDialogs : public DisplayedPlayerTest {
protected:
    void SetUp() override
    {
        DisplayedPlayerTest::SetUp();
        if (player) player->settingsStore = &settings;
    }
    MemorySettingsStore settings;
};

TEST_F(PlayerDialogs, TheSlowScriptQuestionAndTheSecurityWarning)
{
    // Only No lets the script go on.
    WhenShown([] { Click("No"); });
    EXPECT_FALSE(player->AskAbortScript());
    WhenShown([] { Click("Yes"); });
    EXPECT_TRUE(player->AskAbortScript());
    WhenShown([] { Click("Settings..."); });
    EXPECT_EQ(player->ShowSecurityDialog("/home/u/a.swf", "http://example.org/", false), 2);
    WhenShown([] { Click("OK"); });
    EXPECT_EQ(player->ShowSecurityDialog("/home/u/a.swf", "http://example.org/", false), 1);
}

TEST_F(PlayerDialogs, DismissAllEndsTheScriptErrorReports)
{
    int shown = 0;
    WhenShown([&] {
        ++shown;
        Click("Continue");
    });
    player->ShowScriptExceptionDialog("TypeError: Error #1009");
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(player->showScriptExceptionDialogs);
    WhenShown([&] {
        ++shown;
        Click("Dismiss All");
    });
    player->ShowScriptExceptionDialog("TypeError: Error #1009");
    EXPECT_FALSE(player->showScriptExceptionDialogs);
    // No dialog comes up any more: the pending answer finds none.
    player->ShowScriptExceptionDialog("again");
    EXPECT_EQ(shown, 2);
    CloseModalDialogs();
}

TEST_F(PlayerDialogs, TheDebuggerHostAndTheShowAtLaunchChoice)
{
    WhenShown([] { Click("Continue"); });
    EXPECT_EQ(player->AskDebuggerHost(), "localhost");
    WhenShown([] {
        GtkWidget* remote = Find(ShownDialog(), GTK_TYPE_TOGGLE_BUTTON, "At IP Address:");
        ASSERT_NE(remote, nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remote), TRUE);
        gtk_entry_set_text(GTK_ENTRY(Find(ShownDialog(), GTK_TYPE_ENTRY, nullptr)), "192.0.2.7");
        Click("Continue");
    });
    EXPECT_EQ(player->AskDebuggerHost(), "192.0.2.7");
    // Closed: no connection; the show-at-launch choice made is kept.
    WhenShown([] {
        GtkWidget* show = Find(ShownDialog(), GTK_TYPE_TOGGLE_BUTTON, "Show this dialog at launch");
        ASSERT_NE(show, nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(show), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(show)));
        gtk_window_close(GTK_WINDOW(ShownDialog()));
    });
    DebuggerSettings before;
    player->LoadDebuggerSettings(before);
    EXPECT_EQ(player->AskDebuggerHost(), std::nullopt);
    DebuggerSettings after;
    player->LoadDebuggerSettings(after);
    EXPECT_NE(after.dontShow, before.dontShow);
    EXPECT_FALSE(after.localhost);
    EXPECT_EQ(after.machine, "192.0.2.7");
}

TEST_F(PlayerDialogs, AFailedDebuggerConnectionIsReported)
{
    std::string text;
    WhenShown([&] {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(ShownDialog()));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* l = labels; l; l = l->next) text += std::string(gtk_label_get_text(GTK_LABEL(l->data))) + "|";
        g_list_free(labels);
        Click("OK");
    });
    player->ShowDebuggerConnectFailed();
    EXPECT_EQ(text,
              "Orvane Kestrel Player|A connection to the Debugger or Profiler could not be established by Orvane "
              "Kestrel Player.|");
}

TEST_F(PlayerDialogs, ShuttingDownEndsAnOpenQuestion)
{
    WhenShown([this] { player->Shutdown(); });
    // Ended by the shutdown: the script is aborted as after Yes.
    EXPECT_TRUE(player->AskAbortScript());
    player.reset();
}

}  // namespace
