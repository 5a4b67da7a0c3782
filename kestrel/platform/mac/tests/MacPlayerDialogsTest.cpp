// The player's questions to the user on an X server of the test's own, answered as a user
// would: the slow-script question, the security warning, script errors and the debugger host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/PrintDialog.h"
#include "kestrel/platform/mac/SettingsPanelDialog.h"
#include "kestrel/player/SettingsDialogManager.h"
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

// Every label's text below `w`.
std::string LabelTexts(GtkWidget* w)
{
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    std::string all;
    if (!GTK_IS_CONTAINER(w)) return all;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) all += LabelTexts(GTK_WIDGET(c->data));
    g_list_free(children);
    return all;
}

TEST_F(PlayerDialogs, TheCrossDomainQuestionNamesBothSitesAndKeepsTheAnswerWhenAsked)
{
    ASSERT_TRUE(player->CanAskCrossDomainRead());
    bool remember = true;
    std::string text;
    WhenShown([&] {
        text = LabelTexts(ShownDialog());
        Click("Allow");
    });
    EXPECT_TRUE(player->AskCrossDomainRead("www.a.example", "data.a.example", &remember));
    EXPECT_FALSE(remember);
    EXPECT_NE(text.find("www.a.example"), std::string::npos);
    EXPECT_NE(text.find("data.a.example"), std::string::npos);
    WhenShown([] {
        GtkWidget* keep = Find(ShownDialog(), GTK_TYPE_TOGGLE_BUTTON, "Remember this answer for every movie");
        ASSERT_NE(keep, nullptr);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(keep), TRUE);
        Click("Deny");
    });
    EXPECT_FALSE(player->AskCrossDomainRead("www.a.example", "data.a.example", &remember));
    EXPECT_TRUE(remember);
}

TEST_F(PlayerDialogs, TheStorageQuestionNamesTheSiteAndTheSpace)
{
    std::string text;
    WhenShown([&] {
        text = LabelTexts(ShownDialog());
        Click("Allow");
    });
    EXPECT_TRUE(RunStorageDialog("www.a.example", 1000));
    EXPECT_NE(text.find("www.a.example"), std::string::npos);
    EXPECT_NE(text.find("1000"), std::string::npos);
    WhenShown([] { Click("Deny"); });
    EXPECT_FALSE(RunStorageDialog("www.a.example", 1000));
}

TEST_F(PlayerDialogs, TheSettingsPanelShowsTheSitesSettingsAndTakesTheUsersChoices)
{
    SettingsPanelState state;
    state.panel = 1;
    state.domain = "www.a.example";
    state.kilobytes = 100;
    state.usedKilobytes = 3;
    int page = -1;
    std::string text;
    WhenShown([&] {
        GtkWidget* d = ShownDialog();
        page = gtk_notebook_get_current_page(GTK_NOTEBOOK(Find(d, GTK_TYPE_NOTEBOOK, nullptr)));
        text = LabelTexts(d);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(d, GTK_TYPE_RADIO_BUTTON, "Allow")), TRUE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(d, GTK_TYPE_CHECK_BUTTON, "Remember")), TRUE);
        gtk_combo_box_set_active(GTK_COMBO_BOX(Find(d, GTK_TYPE_COMBO_BOX, nullptr)), 3);
        Click("OK");
    });
    ASSERT_TRUE(RunSettingsPanelDialog(state));
    EXPECT_EQ(page, 1) << "opens on the local storage it was asked for";
    EXPECT_NE(text.find("www.a.example"), std::string::npos);
    EXPECT_NE(text.find("3 KB"), std::string::npos);
    EXPECT_TRUE(state.allow);
    EXPECT_TRUE(state.remember);
    EXPECT_EQ(state.kilobytes, 1000);
    // Cancelled: nothing is taken.
    WhenShown([] {
        gtk_combo_box_set_active(GTK_COMBO_BOX(Find(ShownDialog(), GTK_TYPE_COMBO_BOX, nullptr)), 0);
        Click("Cancel");
    });
    EXPECT_FALSE(RunSettingsPanelDialog(state));
    EXPECT_EQ(state.kilobytes, 1000);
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

TEST_F(PlayerDialogs, ALocalMoviesPageOpensOnlyWithOpen)
{
    std::string text;
    WhenShown([&] {
        GtkWidget* label = Find(ShownDialog(), GTK_TYPE_LABEL, nullptr);
        if (label) text = gtk_label_get_text(GTK_LABEL(label));
        Click("Open");
    });
    EXPECT_TRUE(player->AskLocalNavigation("file:///home/u/a%20b.swf", "http://example.org/"));
    EXPECT_NE(text.find("/home/u/a b.swf"), std::string::npos) << text;
    EXPECT_NE(text.find("http://example.org/"), std::string::npos) << text;
    WhenShown([] { Click("Cancel"); });
    EXPECT_FALSE(player->AskLocalNavigation("file:///home/u/a.swf", "http://example.org/"));
    // Closed: nothing opens.
    WhenShown([] { gtk_window_close(GTK_WINDOW(ShownDialog())); });
    EXPECT_FALSE(player->AskLocalNavigation("file:///home/u/a.swf", "http://example.org/"));
}

// The choices of the print dialog's own row (paper, orientation), in order.
std::vector<GtkComboBox*> PrintChoices()
{
    std::vector<GtkComboBox*> combos;
    GtkWidget* row = gtk_file_chooser_get_extra_widget(GTK_FILE_CHOOSER(ShownDialog()));
    GList* children = row ? gtk_container_get_children(GTK_CONTAINER(row)) : nullptr;
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_COMBO_BOX(c->data)) combos.push_back(GTK_COMBO_BOX(c->data));
    g_list_free(children);
    return combos;
}

TEST_F(PlayerDialogs, ThePrintDialogNamesTheDocumentAndItsPaper)
{
    kestrel::testing::ScratchFolder dir;
    struct Case {
        const char* name;
        bool postScriptFilter;
        int paper;
        int orientation;
        std::string path;
        avm1::PrintSettings::Format format;
        int32_t paperWidth, paperHeight;
    } cases[] = {
        {"pages", false, 0, 0, dir / "pages.pdf", avm1::PrintSettings::kPdf, 595, 842},
        {"pages", true, 1, 1, dir / "pages.ps", avm1::PrintSettings::kPostScript, 792, 612},
        // The name's own extension decides.
        {"sheet.PS", false, 0, 0, dir / "sheet.PS", avm1::PrintSettings::kPostScript, 595, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WhenShown([&] {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
            gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
            gtk_file_chooser_set_current_name(chooser, c.name);
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            ASSERT_EQ(g_slist_length(filters), 2u);
            gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(g_slist_nth_data(filters, c.postScriptFilter ? 1 : 0)));
            g_slist_free(filters);
            std::vector<GtkComboBox*> choices = PrintChoices();
            ASSERT_EQ(choices.size(), 2u);
            gtk_combo_box_set_active(choices[0], c.paper);
            gtk_combo_box_set_active(choices[1], c.orientation);
            AcceptOnceInFolder(dir.path());
        });
        avm1::PrintSettings s;
        ASSERT_TRUE(RunPrintDialog(player.get(), &s));
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.paperWidth, c.paperWidth);
        EXPECT_EQ(s.paperHeight, c.paperHeight);
        EXPECT_EQ(s.pageWidth, c.paperWidth - 72);
        EXPECT_EQ(s.portrait, c.orientation == 0);
        // The player's modal run is over.
        EXPECT_FALSE(player->modalRunActive);
    }
    // The name offered at first is the movie's.
    std::string offered;
    WhenShown([&] {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(ShownDialog()));
        offered = name ? name : "";
        g_free(name);
        Click("_Cancel");
    });
    avm1::PrintSettings s;
    EXPECT_FALSE(RunPrintDialog(player.get(), &s));
    EXPECT_EQ(offered, PrintDocumentName(player->rootMovie ? player->rootMovie->Url() : ""));
}

TEST(PrintDocumentNames, TheMoviesNameWithThePrintedDocumentsExtension) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"file:///movies/my%20show.swf", "my show.pdf"},
        {"http://example.com/a/clip.swf?x=1", "clip.pdf"},
        {"file:///movies/noextension", "noextension.pdf"},
        {"", "Untitled.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(PrintDocumentName(c.url), c.name) << c.url;
}

TEST_F(PlayerDialogs, ShuttingDownEndsAnOpenQuestion)
{
    WhenShown([this] { player->Shutdown(); });
    // Ended by the shutdown: the script is aborted as after Yes.
    EXPECT_TRUE(player->AskAbortScript());
    player.reset();
}

}  // namespace
