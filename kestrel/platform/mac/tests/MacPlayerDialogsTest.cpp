// The player's questions to the user on an X server of the test's own, answered as a user
// would: the slow-script question, the security warning, script errors and the debugger host.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/avm1/PrintPages.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/platform/mac/CameraPrivacy.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/platform/mac/PrintDialog.h"
#include "kestrel/platform/mac/SettingsPanelDialog.h"
#include "kestrel/player/MicrophoneInstanceManager.h"
#include "kestrel/platform/mac/SystemPrintDialog.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/platform/mac/tests/DialogDriver.h"
#include "kestrel/platform/mac/tests/DisplayedPlayer.h"

namespace {

using namespace shelltest;

// Gives the player a settings store in memory. Choices made in one dialog can be read back by the
// next within a case, and a new fixture object starts the following case with an empty one.
class PlayerDialogs : public DisplayedPlayerTest {
protected:
    void SetUp() override
    {
        DisplayedPlayerTest::SetUp();
        // A failed assertion in the base SetUp returns from that function alone and this one
        // carries on, so there may be no player to give the store to.
        if (player) player->settingsStore = &settings;
    }
    MemorySettingsStore settings;
};

TEST_F(PlayerDialogs, TheSlowScriptQuestionAndTheSecurityWarning)
{
    // Only No lets the script go on.
    WhenShown([] { Click("No"); });
    // The answer is set up before the question is asked, because the call returns only when its
    // dialog has ended. The cases below all follow this order.
    EXPECT_FALSE(player->AskAbortScript());
    WhenShown([] { Click("Yes"); });
    EXPECT_TRUE(player->AskAbortScript());
    WhenShown([] { Click("Settings..."); });
    // The result names the button: 2 for Settings... and 1 for OK.
    EXPECT_EQ(player->ShowSecurityDialog("/home/u/a.swf", "http://example.org/", false), 2);
    WhenShown([] { Click("OK"); });
    EXPECT_EQ(player->ShowSecurityDialog("/home/u/a.swf", "http://example.org/", false), 1);
}

// Every label's text below `w`.
std::string LabelTexts(GtkWidget* w)
{
    // A label is a leaf here, so its text is returned at once. Anything else is searched through
    // its children, depth first, and the texts are joined without a separator; searches should
    // therefore look for text within one label.
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    std::string all;
    if (!GTK_IS_CONTAINER(w)) return all;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) all += LabelTexts(GTK_WIDGET(c->data));
    // Frees the list alone; the widgets still belong to their container.
    g_list_free(children);
    return all;
}

TEST_F(PlayerDialogs, TheCrossDomainQuestionNamesBothSitesAndKeepsTheAnswerWhenAsked)
{
    ASSERT_TRUE(player->CanAskCrossDomainRead());
    // Starts as true so that the false expected later proves that the dialog wrote it.
    bool remember = true;
    std::string text;
    WhenShown([&] {
        // The text has to be read before the click, since the dialog goes away with the answer.
        // Capturing locals by reference works because the lambda runs while AskCrossDomainRead has
        // not yet returned.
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
        // The tick is separate from the answer: with Deny the question returns false while
        // remember becomes true.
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
    // The size must appear as plain digits; a thousands separator would break this search.
    EXPECT_NE(text.find("1000"), std::string::npos);
    WhenShown([] { Click("Deny"); });
    EXPECT_FALSE(RunStorageDialog("www.a.example", 1000));
}

TEST_F(PlayerDialogs, TheSettingsPanelShowsTheSitesSettingsAndTakesTheUsersChoices)
{
    // The state carries the present settings into the dialog and the user's choices out again. It
    // is written back on OK alone.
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
        // The fourth size in the list stands for 1000 KB, well away from the 100 the state came in
        // with, so the check below cannot pass on an unchanged value.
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
        // Picks a different size before cancelling, so an unchanged 1000 shows that the choice was
        // really dropped.
        gtk_combo_box_set_active(GTK_COMBO_BOX(Find(ShownDialog(), GTK_TYPE_COMBO_BOX, nullptr)), 0);
        Click("Cancel");
    });
    EXPECT_FALSE(RunSettingsPanelDialog(state));
    EXPECT_EQ(state.kilobytes, 1000);
}

// The microphone, camera and display tabs: the devices listed (a remembered one that is gone
// stays, so OK keeps it), the user's choices taken; the help opens for the tab shown.
TEST_F(PlayerDialogs, TheSettingsPanelsDeviceTabsTakeTheUsersChoicesAndItsHelpNamesTheTab)
{
    SettingsPanelState state;
    // Panel numbers are not tab indexes: panel 5 opens the tab at index 4, while panel 1 in the
    // case above opened index 1.
    state.panel = 5;
    state.domain = "www.a.example";
    state.microphones = {"Mic A", "Mic B"};
    // Not among the names listed, as with a device that was remembered and later unplugged.
    state.microphone = "Gone mic";
    state.cameras = {"Cam"};
    state.gain = 30;
    state.audioOutputNames = {"Speakers", "Headphones"};
    // Runs parallel to the names, so entry i of one list belongs to entry i of the other.
    state.audioOutputIds = {"out-1", "out-2"};
    std::vector<int32_t> helped;
    // Help calls this while the dialog stays open, so one run can collect several panel numbers.
    state.openHelp = [&](int32_t panel) { helped.push_back(panel); };
    int page = -1, microphoneEntries = 0;
    std::string remembered, outputText;
    WhenShown([&] {
        GtkWidget* d = ShownDialog();
        GtkNotebook* tabs = GTK_NOTEBOOK(Find(d, GTK_TYPE_NOTEBOOK, nullptr));
        page = gtk_notebook_get_current_page(tabs);
        // Pressed once on the tab the dialog opened with and once after switching to index 2,
        // which must give 5 and then 2.
        Click("Help");
        gtk_notebook_set_current_page(tabs, 2);
        Click("Help");
        // Searches start from the tab's own page from here on, because several tabs hold a combo
        // box and a search of the whole dialog could return one of another tab.
        GtkWidget* microphone = gtk_notebook_get_nth_page(tabs, 2);
        GtkComboBox* microphones = GTK_COMBO_BOX(Find(microphone, GTK_TYPE_COMBO_BOX, nullptr));
        microphoneEntries = gtk_tree_model_iter_n_children(gtk_combo_box_get_model(microphones), nullptr);
        // Read before another device is chosen below, as this is the entry the dialog preselected.
        remembered = gtk_combo_box_get_active_id(microphones);
        gtk_combo_box_set_active_id(microphones, "Mic A");
        gtk_range_set_value(GTK_RANGE(Find(microphone, GTK_TYPE_SCALE, nullptr)), 75);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(microphone, GTK_TYPE_CHECK_BUTTON, "Reduce Echo")), TRUE);
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(Find(gtk_notebook_get_nth_page(tabs, 3), GTK_TYPE_COMBO_BOX, nullptr)),
                                    "Cam");
        gtk_toggle_button_set_active(
            GTK_TOGGLE_BUTTON(Find(gtk_notebook_get_nth_page(tabs, 4), GTK_TYPE_CHECK_BUTTON, "Enable hardware acceleration")),
            FALSE);
        // The audio output tab names the devices and answers with the UID of the one chosen.
        GtkComboBox* outputs = GTK_COMBO_BOX(Find(gtk_notebook_get_nth_page(tabs, 5), GTK_TYPE_COMBO_BOX, nullptr));
        // Tab labels are internal children of a notebook and gtk_container_get_children leaves
        // them out, so LabelTexts has to be given the label itself.
        outputText = LabelTexts(gtk_notebook_get_tab_label(tabs, gtk_notebook_get_nth_page(tabs, 5)));
        // One entry stands before the devices, so index 2 is the second device, "Headphones", and
        // the answer is its identifier "out-2".
        gtk_combo_box_set_active(outputs, 2);
        Click("OK");
    });
    ASSERT_TRUE(RunSettingsPanelDialog(state));
    EXPECT_EQ(page, 4) << "opens on the display tab";
    EXPECT_EQ(outputText, "Audio Output");
    EXPECT_EQ(state.audioOutput, "out-2");
    EXPECT_EQ(helped, (std::vector<int32_t>{5, 2}));
    EXPECT_EQ(microphoneEntries, 4) << "the system's default, two devices and the one remembered";
    EXPECT_EQ(remembered, "Gone mic");
    EXPECT_EQ(state.microphone, "Mic A");
    EXPECT_EQ(state.gain, 75);
    EXPECT_TRUE(state.echoSuppression);
    EXPECT_EQ(state.camera, "Cam");
    EXPECT_FALSE(state.hardwareAcceleration);
}

// The peer-assisted networking tab: the site's answer and whether it is kept, and the refusal
// for every site, as the settings hold them; the user's choices are taken.
TEST_F(PlayerDialogs, ThePeerAssistedNetworkingTabTakesTheUsersAnswer)
{
    SettingsPanelState state;
    state.domain = "www.a.example";
    state.peerToPeerAllow = true;
    std::string tabText, pageText;
    // Both start as the opposite of what is expected below, so the checks cannot pass unless the
    // lambda has read the buttons.
    bool shownAllow = false, shownRemember = true;
    WhenShown([&] {
        GtkWidget* d = ShownDialog();
        GtkNotebook* tabs = GTK_NOTEBOOK(Find(d, GTK_TYPE_NOTEBOOK, nullptr));
        // Tab positions depend on the state. With audio outputs listed, as in the case above,
        // index 5 is the Audio Output tab; none are set here and index 5 is the networking tab.
        GtkWidget* page = gtk_notebook_get_nth_page(tabs, 5);
        tabText = LabelTexts(gtk_notebook_get_tab_label(tabs, page));
        pageText = LabelTexts(page);
        shownAllow = gtk_toggle_button_get_active(
            GTK_TOGGLE_BUTTON(Find(page, GTK_TYPE_RADIO_BUTTON, "Allow peer-assisted networking")));
        shownRemember =
            gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Find(page, GTK_TYPE_CHECK_BUTTON, "Remember this answer")));
        // Radio buttons of one group exclude each other, so activating Deny also releases the
        // Allow that was shown.
        gtk_toggle_button_set_active(
            GTK_TOGGLE_BUTTON(Find(page, GTK_TYPE_RADIO_BUTTON, "Deny peer-assisted networking")), TRUE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Find(page, GTK_TYPE_CHECK_BUTTON, "Remember this answer")), TRUE);
        gtk_toggle_button_set_active(
            GTK_TOGGLE_BUTTON(Find(page, GTK_TYPE_CHECK_BUTTON, "Never allow peer-assisted networking for any site")),
            TRUE);
        Click("OK");
    });
    ASSERT_TRUE(RunSettingsPanelDialog(state));
    EXPECT_EQ(tabText, "Peer-Assisted Networking");
    EXPECT_NE(pageText.find("www.a.example"), std::string::npos) << pageText;
    EXPECT_TRUE(shownAllow);
    EXPECT_FALSE(shownRemember);
    EXPECT_FALSE(state.peerToPeerAllow);
    EXPECT_TRUE(state.peerToPeerRemember);
    EXPECT_TRUE(state.peerToPeerNever);
    // The privacy tab's own answer is not touched by these.
    EXPECT_FALSE(state.allow);
}

// The desktop's microphones and cameras read the user's settings: the gain, echo suppression
// and default microphone, and the default camera they remember; the settings panel hears
// their names and tells the microphones of a new gain.
TEST_F(PlayerDialogs, TheDevicesFollowTheUsersSettings)
{
    kestrel::testing::ScratchFolder folder;
    // The folder is set before the settings manager is asked for, so that the settings written
    // below stay in the scratch folder.
    globals->settingsFolder = folder.path();
    SettingsDialogManager* m = player->SettingsDialogs();
    ASSERT_NE(m, nullptr);
    // The services get a function that finds the player when called, not a fixed pointer to it.
    const PlayerOf of = [this]() -> CorePlayer* { return player.get(); };
    const avm1::MicrophoneServices microphones = DesktopMicrophoneServices(of);
    const avm1::CameraServices cameras = DesktopCameraServices(of);
    // The values that hold before anything has been stored: a gain of 50 and no echo suppression.
    EXPECT_EQ(microphones.Gain(), 50);
    EXPECT_FALSE(microphones.Echo());
    m->Store().SetGlobalSetting("gain", AMFValue::Number(80));
    m->Store().SetGlobalSetting("echosuppression", AMFValue::Boolean(true));
    m->Store().SetGlobalSetting("defaultmicrophone", AMFValue::String("Mic B"));
    // The services were made before the settings changed, so reading 80 here shows that the gain
    // is looked up at the time of the call and not kept from the start.
    EXPECT_EQ(microphones.Gain(), 80);
    EXPECT_TRUE(microphones.Echo());
    EXPECT_EQ(microphones.defaultName(), "Mic B");
    // Checked in both directions: the name saved through the camera services appears in the store,
    // and loading it goes back through the services.
    cameras.saveDefault("Cam 2");
    EXPECT_EQ(m->Store().GetGlobalString("defaultcamera"), "Cam 2");
    EXPECT_EQ(cameras.loadDefault(), "Cam 2");
    // The hooks are tested for presence before any of them is called.
    ASSERT_TRUE(m->devices.microphoneNames && m->devices.cameraNames && m->devices.microphoneSettingsChanged);
    EXPECT_EQ(int32_t(m->devices.microphoneNames().size()), microphones.enumerator->Count());
    // What follows needs a real microphone, so a machine without one skips it and the case still
    // passes.
    if (microphones.enumerator->Count() > 0) {
        // The player's own microphones take the new settings.
        ASSERT_NE(player->microphones, nullptr);
        player->microphones->SetServices(microphones);
        std::shared_ptr<MicrophoneInstance> used = player->microphones->Get(0, nullptr, nullptr);
        ASSERT_NE(used, nullptr);
        // Storing the gain is one step and announcing it is another. After the hook is called, the
        // microphone instance already in use must carry the new 20.
        m->Store().SetGlobalSetting("gain", AMFValue::Number(20));
        m->devices.microphoneSettingsChanged();
        EXPECT_EQ(used->Microphone()->Gain(), 20);
        player->microphones->Clear();
    }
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
    // Continue closes one report and leaves the flag set, so the next error is still shown.
    // Dismiss All clears it.
    EXPECT_TRUE(player->showScriptExceptionDialogs);
    WhenShown([&] {
        ++shown;
        Click("Dismiss All");
    });
    player->ShowScriptExceptionDialog("TypeError: Error #1009");
    EXPECT_FALSE(player->showScriptExceptionDialogs);
    // No dialog comes up any more: the pending answer finds none.
    player->ShowScriptExceptionDialog("again");
    // The count stays at two although three errors were reported: the third call returned without
    // putting up a dialog.
    EXPECT_EQ(shown, 2);
    CloseModalDialogs();
}

TEST_F(PlayerDialogs, TheDebuggerHostAndTheShowAtLaunchChoice)
{
    WhenShown([] { Click("Continue"); });
    EXPECT_EQ(player->AskDebuggerHost(), "localhost");
    WhenShown([] {
        // The address field counts only with this choice active; the first question, answered
        // without it, gave "localhost".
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
        // Flips whatever is shown instead of setting a fixed value, so the check compares the
        // settings before and after and does not depend on the default.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(show), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(show)));
        gtk_window_close(GTK_WINDOW(ShownDialog()));
    });
    // Loaded after the answer is prepared but before the question is asked, so it still holds the
    // old choice.
    DebuggerSettings before;
    player->LoadDebuggerSettings(before);
    // Closing the window gives no host at all, which differs from the "localhost" that Continue
    // returns.
    EXPECT_EQ(player->AskDebuggerHost(), std::nullopt);
    DebuggerSettings after;
    player->LoadDebuggerSettings(after);
    EXPECT_NE(after.dontShow, before.dontShow);
    // The remote choice and its address come from the second question, which ended with Continue.
    // Closing the third must leave them as they were.
    EXPECT_FALSE(after.localhost);
    EXPECT_EQ(after.machine, "192.0.2.7");
}

TEST_F(PlayerDialogs, AFailedDebuggerConnectionIsReported)
{
    std::string text;
    WhenShown([&] {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(ShownDialog()));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        // A bar after each label keeps the parts apart, so the comparison below checks the title,
        // the message and their order in one string.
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
    // The question shows the path with its escapes decoded: "%20" in the URL appears as a space.
    EXPECT_NE(text.find("/home/u/a b.swf"), std::string::npos) << text;
    EXPECT_NE(text.find("http://example.org/"), std::string::npos) << text;
    WhenShown([] { Click("Cancel"); });
    EXPECT_FALSE(player->AskLocalNavigation("file:///home/u/a.swf", "http://example.org/"));
    // Closed: nothing opens.
    WhenShown([] { gtk_window_close(GTK_WINDOW(ShownDialog())); });
    // Closing the window must give the same answer as Cancel.
    EXPECT_FALSE(player->AskLocalNavigation("file:///home/u/a.swf", "http://example.org/"));
}

// The choices of the print dialog's own row (paper, orientation), in order.
std::vector<GtkComboBox*> PrintChoices()
{
    std::vector<GtkComboBox*> combos;
    // Without a row of its own the dialog gives null here and the result is an empty list, which
    // the caller catches by checking for two choices.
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
    // Paper sizes are in units of 360 an inch, or 5 to a point. A4 is 595 by 842 points, which
    // gives 2975 by 4210. Letter is 612 by 792 points; turned to landscape, 792 by 5 gives a width
    // of 3960 and 612 by 5 a height of 3060.
    struct Case {
        const char* name;
        bool postScriptFilter;
        int paper;
        int orientation;
        std::string path;
        avm1::PrintSettings::Format format;
        int32_t paperWidth, paperHeight;
    } cases[] = {
        {"pages", false, 0, 0, dir / "pages.pdf", avm1::PrintSettings::kPdf, 2975, 4210},
        {"pages", true, 1, 1, dir / "pages.ps", avm1::PrintSettings::kPostScript, 3960, 3060},
        // The name's own extension decides.
        {"sheet.PS", false, 0, 0, dir / "sheet.PS", avm1::PrintSettings::kPostScript, 2975, 4210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WhenShown([&] {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(ShownDialog());
            gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
            gtk_file_chooser_set_current_name(chooser, c.name);
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            ASSERT_EQ(g_slist_length(filters), 2u);
            // The first filter stands for PDF and the second for PostScript. The filter supplies
            // the extension when the name has none, so "pages" becomes "pages.pdf" or "pages.ps".
            gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(g_slist_nth_data(filters, c.postScriptFilter ? 1 : 0)));
            g_slist_free(filters);
            std::vector<GtkComboBox*> choices = PrintChoices();
            ASSERT_EQ(choices.size(), 2u);
            gtk_combo_box_set_active(choices[0], c.paper);
            gtk_combo_box_set_active(choices[1], c.orientation);
            // The chooser loads a folder asynchronously, so it cannot be accepted right after the
            // folder is set above.
            AcceptOnceInFolder(dir.path());
        });
        avm1::PrintSettings s;
        ASSERT_TRUE(RunPrintDialog(player.get(), &s));
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.paperWidth, c.paperWidth);
        EXPECT_EQ(s.paperHeight, c.paperHeight);
        // Half-inch margins, in device units of 360 an inch.
        EXPECT_EQ(s.pageWidth, c.paperWidth - 360);
        EXPECT_EQ(s.portrait, c.orientation == 0);
        // The player's modal run is over.
        EXPECT_FALSE(player->modalRunActive);
    }
    // The name offered at first is the movie's.
    std::string offered;
    WhenShown([&] {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(ShownDialog()));
        offered = name ? name : "";
        // The chooser returns a newly allocated string, so it is copied into offered and then
        // freed.
        g_free(name);
        Click("_Cancel");
    });
    avm1::PrintSettings s;
    EXPECT_FALSE(RunPrintDialog(player.get(), &s));
    // Worked out from the root movie's URL as the dialog should do it. With no movie the URL is
    // empty and the name is "Untitled.pdf".
    EXPECT_EQ(offered, PrintDocumentName(player->rootMovie ? player->rootMovie->Url() : ""));
}

// The toolkit's question whether to replace a document that exists, answered Replace.
void ReplaceWhenAsked()
{
    g_timeout_add(
        20,
        [](gpointer) -> gboolean {
            GtkWidget* question = nullptr;
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) question = GTK_WIDGET(l->data);
            // Frees the list alone, not the windows in it. The one found is still used below.
            g_list_free(all);
            if (!question) return G_SOURCE_CONTINUE;
            // Answering also ends the timer, so one call of this function answers one question.
            gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The system's print dialog on screen: the toolkit's file printer chosen (its document at
// `uri`) with the page setup given, then Print once the dialog has that printer selected.
void PrintToFileWhenShown(const std::string& uri, GtkPageSetup* setup)
{
    WhenShown([uri, setup] {
        GtkPrintUnixDialog* dialog = GTK_PRINT_UNIX_DIALOG(ShownDialog());
        GtkPrintSettings* s = gtk_print_settings_new();
        gtk_print_settings_set_printer(s, "Print to File");
        gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
        gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_unix_dialog_set_settings(dialog, s);
        // Releases the reference made here once the dialog has been given the settings.
        g_object_unref(s);
        gtk_print_unix_dialog_set_page_setup(dialog, setup);
        // The printers come in as the print system lists them.
        g_timeout_add(
            20,
            [](gpointer d) -> gboolean {
                GtkPrinter* p = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(d));
                // Printing waits until this printer is the selected one; a response sent earlier
                // could find no printer chosen. Until then the timer keeps running.
                if (!p || std::string(gtk_printer_get_name(p)) != "Print to File") return G_SOURCE_CONTINUE;
                gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
                return G_SOURCE_REMOVE;
            },
            dialog);
    });
}

// Reports false for any failure of stat, a folder missing on the way included. Symbolic links are
// followed.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// One page filled red over its printable area.
bool PrintRedPage(const avm1::PrintSettings& settings)
{
    // The document belongs to this function and is destroyed on return. When a step fails, it is
    // therefore destroyed without being finished.
    std::unique_ptr<avm1::PrintPageRenderer> document = avm1::OpenPrintDocument(settings);
    if (!document) return false;
    uint32_t flags = 0;
    avm1::PrintRect area;
    // Fills in the printable area, which the rectangle below covers exactly, so the edge of the
    // red marks where the margin begins.
    cairo_t* cr = document->BeginPage(&flags, &area);
    if (!cr) return false;
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_fill(cr);
    // Finish runs only if the page ended well; the result is true when both succeed.
    return document->EndPage() && document->Finish();
}

// The user prints through the system's dialog: the document the pages make reaches the printer
// chosen (the toolkit's file printer here) on the paper chosen, and the spool file goes once
// the printer has taken it. Cancelled, nothing prints; a job that stops removes its spool file.
TEST_F(PlayerDialogs, TheSystemPrintDialogSendsThePagesToThePrinterChosen)
{
    kestrel::testing::ScratchFolder dir;
    const std::string printed = dir / "printed.pdf";
    // Used for two runs of the dialog in this case, so it is released at the very end.
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
    // Puts default margins in place, so the margins of our own have to be set after this call or
    // they would be overwritten.
    gtk_page_setup_set_paper_size_and_default_margins(setup, letter);
    gtk_paper_size_free(letter);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
    // A printer's margins need not be even: a quarter inch on three sides, an inch and a
    // quarter on the fourth.
    gtk_page_setup_set_top_margin(setup, 18, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(setup, 90, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(setup, 18, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(setup, 18, GTK_UNIT_POINTS);
    PrintToFileWhenShown("file://" + printed, setup);
    avm1::PrintSettings s;
    ASSERT_TRUE(RunSystemPrintDialog(player.get(), &s));
    EXPECT_FALSE(player->modalRunActive);
    EXPECT_EQ(s.format, avm1::PrintSettings::kPdf);
    EXPECT_FALSE(s.portrait);
    // The long side of a letter sheet is 11 inches, 3960 units at 360 an inch, and the short side
    // 8.5 inches, 3060 units. Landscape makes the long side the width.
    EXPECT_EQ(s.paperWidth, 3960);
    EXPECT_EQ(s.paperHeight, 3060);
    EXPECT_LT(s.pageWidth, s.paperWidth);
    EXPECT_GT(s.pageWidth, 0);
    // The margins as the dialog gave them, in pixels at 18 dots an inch (20 device units).
    const int32_t left = s.pageX / 20, top = s.pageY / 20;
    // The far margins are not stored; they are what remains of the paper after the page's offset
    // and size. Division by 20 drops the fraction, so a quarter inch of 90 units counts as 4
    // pixels.
    const int32_t right = (s.paperWidth - s.pageX - s.pageWidth) / 20;
    const int32_t bottom = (s.paperHeight - s.pageY - s.pageHeight) / 20;
    // Guards the edge checks further down: with even margins, a page wrongly centred on the sheet
    // would pass them as well.
    EXPECT_TRUE(left != right || top != bottom)
        << "even margins: " << left << " " << right << " " << top << " " << bottom;
    // Copied because the settings are reset below while the path is still needed to check that the
    // file has gone.
    const std::string spool = s.path;
    EXPECT_NE(spool.find("KestrelTmp."), std::string::npos) << spool;
    // The spool file is there as soon as the dialog has been accepted, before a page is drawn.
    EXPECT_TRUE(Exists(spool));
    ASSERT_TRUE(PrintRedPage(s));
    // The settings are let go before the wait, as the spool file is expected to be gone after it.
    // The stopped job further down does the same just before its check.
    s = avm1::PrintSettings();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Turns the main loop instead of sleeping, because the print job moves forward through its
    // callbacks. Both conditions have to be met, no job under way and the document in place, and
    // the deadline turns a stuck job into a failure instead of a hang.
    while ((PrintJobsUnderWay() > 0 || !Exists(printed)) && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(Exists(printed));
    EXPECT_FALSE(Exists(spool));
    // The printed document: one landscape letter page, red where the page was drawn.
    std::string info;
    FILE* p = popen(("pdfinfo " + printed + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    // Blanks are dropped because pdfinfo pads its columns, so the searches below do not depend on
    // the spacing.
    while (fgets(line, sizeof line, p))
        for (const char* c = line; *c; ++c)
            if (*c != ' ') info += *c;
    pclose(p);
    EXPECT_NE(info.find("Pages:1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Pagesize:792x612pts"), std::string::npos) << info;
    // At 18 dots an inch the page of 792 by 612 points becomes 198 by 153 pixels. With -singlefile
    // the output is named page.ppm, without a page number.
    ASSERT_EQ(std::system(("pdftoppm -r 18 -singlefile -f 1 " + printed + " " + (dir / "page")).c_str()), 0);
    std::ifstream ppm(dir / "page.ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, depth = 0;
    ppm >> magic >> w >> h >> depth;
    // Takes the single whitespace byte that ends the header. The pixels start right after it and
    // are read unformatted, so leaving it would shift every colour by one byte.
    ppm.get();
    ASSERT_EQ(magic, "P6");
    EXPECT_EQ(w, 198);
    EXPECT_EQ(h, 153);
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    ppm.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    // Pixels lie row by row at three bytes each; the centre is row 76, column 99.
    const unsigned char* centre = rgb.data() + (size_t(h / 2) * size_t(w) + size_t(w / 2)) * 3;
    EXPECT_GT(centre[0], 240);
    EXPECT_LT(centre[1], 20);
    EXPECT_LT(centre[2], 20);
    const unsigned char* corner = rgb.data();
    // Green tells paper from ink here: white paper has it high, while the red fill has none.
    EXPECT_GT(corner[1], 240) << "the margin is paper";
    // The page area lies between the margins the printer gave, not centred on the sheet: red
    // two pixels inside each edge, paper two outside.
    auto red = [&](int x, int y) {
        const unsigned char* px = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        // The thresholds leave room for slight colour changes in rendering.
        return px[0] > 240 && px[1] < 20;
    };
    // Right and bottom are counted from the far side. With a right margin of 4 pixels, column 194
    // is the first of the margin and 193 the last of the page, so 191 is two pixels inside and 195
    // two outside.
    const struct {
        const char* edge;
        int inX, inY, outX, outY;
    } edges[] = {
        {"left", left + 2, h / 2, left - 2, h / 2},
        {"right", w - right - 3, h / 2, w - right + 1, h / 2},
        {"top", w / 2, top + 2, w / 2, top - 2},
        {"bottom", w / 2, h - bottom - 3, w / 2, h - bottom + 1},
    };
    for (const auto& e : edges) {
        EXPECT_TRUE(red(e.inX, e.inY)) << "inside the " << e.edge << " margin";
        // Beside a margin narrower than two pixels the outer point would lie off the sheet, and
        // there is no pixel to read.
        if (e.outX >= 0 && e.outX < w && e.outY >= 0 && e.outY < h)
            EXPECT_FALSE(red(e.outX, e.outY)) << "in the " << e.edge << " margin";
    }

    // Cancelled: no job.
    WhenShown([] { gtk_dialog_response(GTK_DIALOG(ShownDialog()), GTK_RESPONSE_CANCEL); });
    avm1::PrintSettings cancelled;
    EXPECT_FALSE(RunSystemPrintDialog(player.get(), &cancelled));
    // A cancelled dialog leaves no delivery behind in the settings.
    EXPECT_FALSE(cancelled.deliver);

    // A job that stops before its end: its spool file goes, nothing reaches the printer. The
    // dialog offers the document printed last, whose replacement the toolkit asks about.
    std::ifstream before(printed, std::ios::binary);
    // The bytes of the first document are kept so that the end of the case can show it was not
    // replaced, although the user agreed to replace it.
    const std::string printedBytes((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    PrintToFileWhenShown("file://" + printed, setup);
    // Set up before the dialog runs, like the print answer itself, since both are needed while the
    // call below has not yet returned.
    ReplaceWhenAsked();
    avm1::PrintSettings stopped;
    ASSERT_TRUE(RunSystemPrintDialog(player.get(), &stopped));
    const std::string stoppedSpool = stopped.path;
    {
        // Opened and never finished. The block destroys the document before the settings are
        // reset, so this is a job broken off in the middle.
        std::unique_ptr<avm1::PrintPageRenderer> document = avm1::OpenPrintDocument(stopped);
        ASSERT_NE(document, nullptr);
    }
    stopped = avm1::PrintSettings();
    EXPECT_FALSE(Exists(stoppedSpool));
    // Checked without turning the main loop: a broken-off job must not have been started at all.
    EXPECT_EQ(PrintJobsUnderWay(), 0);
    std::ifstream after(printed, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), printedBytes);
    g_object_unref(setup);
}

// A printer that fails while it takes the document (the file printer's destination folder is
// gone): the failure is reported, the spool file goes and no job stays under way.
TEST_F(PlayerDialogs, APrinterThatFailsIsReportedAndLeavesNoSpoolFile)
{
    kestrel::testing::ScratchFolder dir;
    // The folder "gone" is never created, so the file printer cannot write its document there.
    const std::string printed = dir / "gone/printed.pdf";
    GtkPageSetup* setup = gtk_page_setup_new();
    PrintToFileWhenShown("file://" + printed, setup);
    avm1::PrintSettings s;
    // The dialog itself succeeds, as the bad destination shows up only when the document is
    // delivered.
    ASSERT_TRUE(RunSystemPrintDialog(player.get(), &s));
    const std::string spool = s.path;
    ASSERT_TRUE(Exists(spool));
    // Starts before the page is drawn and stays on through the wait, because the report may come
    // at any point of the delivery.
    testing::internal::CaptureStderr();
    // Kept in a variable and checked after the capture has ended; an assertion that returned here
    // would leave stderr captured.
    const bool drawn = PrintRedPage(s);
    s = avm1::PrintSettings();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PrintJobsUnderWay() > 0 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(drawn);
    EXPECT_EQ(PrintJobsUnderWay(), 0);
    EXPECT_FALSE(Exists(spool));
    EXPECT_FALSE(Exists(printed));
    EXPECT_NE(said.find("kestrel-player: printing \""), std::string::npos) << said;
    EXPECT_NE(said.find("failed"), std::string::npos) << said;
    g_object_unref(setup);
}

// A plain test without the fixture, as the function works on the URL alone and needs neither a
// player nor a display.
TEST(PrintDocumentNames, TheMoviesNameWithThePrintedDocumentsExtension) {
    // The name is the last part of the path, decoded, without the query and with its extension
    // exchanged: "clip.swf?x=1" gives "clip.pdf". A name without an extension gains one, and an
    // empty URL gives "Untitled.pdf".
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
    // The shutdown comes from inside the question's own run, so it has to end the open dialog
    // before AskAbortScript can return.
    WhenShown([this] { player->Shutdown(); });
    // Ended by the shutdown: the script is aborted as after Yes.
    EXPECT_TRUE(player->AskAbortScript());
    // The player is destroyed only now, after AskAbortScript has returned, as that call was still
    // running on it when the shutdown came.
    player.reset();
}

}  // namespace
