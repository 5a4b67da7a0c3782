/*
 * Builds a tabbed GTK dialog from a SettingsPanelState, runs it, and copies the widgets' values
 * back into that state when the user accepts. RunSettingsPanelDialog drives it all: small helpers
 * make the pages, labels and device lists, and the widgets it keeps pointers to are read again
 * after the run. Until OK this code only reads the state, so closing the dialog any other way
 * changes none of the settings. Page order carries meaning, because a page's index is turned into
 * a panel number and back through kTabPanels.
 */
#include "kestrel/platform/mac/SettingsPanelDialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

// The storage limits the user can choose, in kilobytes (-2 no limit).
constexpr struct {
    // An entry's position in this table is also its row in the limit list, so the row picked
    // indexes straight back into it.
    int32_t kilobytes;
    const char* label;
} kLimits[] = {{0, "None"}, {10, "10 KB"}, {100, "100 KB"}, {1000, "1 MB"}, {10000, "10 MB"}, {-2, "Unlimited"}};

// The tabs in order, by the panel numbers the scripts use (4 is the online page, no tab).
constexpr int32_t kTabPanels[] = {0, 1, 2, 3, 5};

// Finds the notebook page of a panel number by its position in kTabPanels: panel 5 gives page 4,
// Display. Panel 4, or a number not in the table, falls back to page 0.
int TabOf(int32_t panel)
{
    for (size_t i = 0; i < std::size(kTabPanels); ++i)
        if (kTabPanels[i] == panel) return int(i);
    return 0;
}

// A choice among devices, each known by its id (its name when there are no ids): the first
// entry leaves the choice to the system (an empty id); a remembered device that is not here
// now stays listed so that OK keeps it.
GtkWidget* DeviceChoice(const std::vector<std::string>& names, const std::string& chosen, const char* none,
                        const std::vector<std::string>& ids = {})
{
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), "", none);
    // The ids serve as keys only when there is one for each name; otherwise the names themselves
    // are the keys, so the two lists always run in step.
    std::vector<std::string> shown = names, keys = ids.size() == names.size() ? ids : names;
    if (!chosen.empty() && std::find(keys.begin(), keys.end(), chosen) == keys.end()) {
        // A device that is absent now has only its key to show, so the same text is both label and
        // key.
        shown.push_back(chosen);
        keys.push_back(chosen);
    }
    int active = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), keys[i].c_str(), shown[i].c_str());
        // The system's entry holds row 0, which shifts each device by one. With names A and B and
        // no ids, choosing B gives row 2; a missing C is added and gives row 3. With no match, row
        // 0 stays active.
        if (keys[i] == chosen) active = int(i) + 1;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
    return combo;
}

// Reads back the key DeviceChoice stored with the active row, not its label. The system's entry
// gives an empty string, and so does a list with no active row, for which GTK returns null.
std::string ChosenDevice(GtkWidget* combo)
{
    const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
    return id ? id : "";
}

// The help button: the help of the tab shown.
struct HelpTarget {
    // Both pointers are borrowed: the target lives on the stack of RunSettingsPanelDialog, which
    // destroys the dialog, and the button with it, before returning.
    SettingsPanelState* state;
    GtkWidget* notebook;
};

// Turns the current page back into a panel number, so page 4 opens the help of panel 5. GTK gives
// -1 when there is no page, and pages past the table, such as Peer-Assisted Networking, have no
// panel number; in both cases the click does nothing.
void HelpClicked(GtkButton*, gpointer data)
{
    auto* target = static_cast<HelpTarget*>(data);
    const int tab = gtk_notebook_get_current_page(GTK_NOTEBOOK(target->notebook));
    if (target->state->openHelp && tab >= 0 && size_t(tab) < std::size(kTabPanels))
        target->state->openHelp(kTabPanels[tab]);
}

GtkWidget* Text(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

// Appends an empty page and returns its box for the caller to fill. The notebook owns the box, and
// the order of these calls fixes the page indexes: the first five must match kTabPanels.
GtkWidget* Page(GtkWidget* notebook, const char* title)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box, gtk_label_new(title));
    return box;
}

}  // namespace

bool RunSettingsPanelDialog(SettingsPanelState& state)
{
    GtkWidget* d = gtk_dialog_new_with_buttons("Settings", nullptr, GTK_DIALOG_MODAL, "Cancel", kModalSecondChoice,
                                               "OK", kModalFirstChoice, nullptr);
    // Makes OK the answer when the user presses Enter in the dialog.
    gtk_dialog_set_default_response(GTK_DIALOG(d), kModalFirstChoice);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), notebook, TRUE, TRUE, 0);

    GtkWidget* privacy = Page(notebook, "Privacy");
    gtk_box_pack_start(GTK_BOX(privacy), Text("May " + state.domain + " use your camera and microphone?"), FALSE,
                       FALSE, 0);
    GtkWidget* allow = gtk_radio_button_new_with_label(nullptr, "Allow");
    GtkWidget* deny = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(allow), "Deny");
    // The two buttons form one group, so activating one clears the other, and reading `allow`
    // alone is enough later.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.allow ? allow : deny), TRUE);
    GtkWidget* remember = gtk_check_button_new_with_label("Remember");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), state.remember);
    for (GtkWidget* w : {allow, deny, remember}) gtk_box_pack_start(GTK_BOX(privacy), w, FALSE, FALSE, 0);

    GtkWidget* storage = Page(notebook, "Local Storage");
    gtk_box_pack_start(GTK_BOX(storage),
                       Text("Information " + state.domain + " may store on your computer (now " +
                            std::to_string(state.usedKilobytes) + " KB):"),
                       FALSE, FALSE, 0);
    GtkWidget* limit = gtk_combo_box_text_new();
    // Stays -1 while no table entry equals the current limit.
    int32_t chosen = -1;
    for (size_t i = 0; i < std::size(kLimits); ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(limit), kLimits[i].label);
        if (kLimits[i].kilobytes == state.kilobytes) chosen = int32_t(i);
    }
    // A limit of its own (set elsewhere) is kept unless another is chosen.
    if (chosen < 0) {
        // A limit of 500, for example, becomes an extra row 6 labelled "500 KB", just past the six
        // table rows.
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(limit), (std::to_string(state.kilobytes) + " KB").c_str());
        chosen = int32_t(std::size(kLimits));
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(limit), chosen);
    gtk_box_pack_start(GTK_BOX(storage), limit, FALSE, FALSE, 0);

    GtkWidget* microphone = Page(notebook, "Microphone");
    gtk_box_pack_start(GTK_BOX(microphone), Text("Microphone:"), FALSE, FALSE, 0);
    GtkWidget* microphones = DeviceChoice(state.microphones, state.microphone, "System default");
    gtk_box_pack_start(GTK_BOX(microphone), microphones, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(microphone), Text("Record volume:"), FALSE, FALSE, 0);
    GtkWidget* gain = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
    // GTK clamps the value to the scale's 0 to 100, so a gain of 120 shows as 100 and is stored as
    // 100 on OK.
    gtk_range_set_value(GTK_RANGE(gain), state.gain);
    gtk_box_pack_start(GTK_BOX(microphone), gain, FALSE, FALSE, 0);
    GtkWidget* echo = gtk_check_button_new_with_label("Reduce Echo");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(echo), state.echoSuppression);
    gtk_box_pack_start(GTK_BOX(microphone), echo, FALSE, FALSE, 0);

    GtkWidget* camera = Page(notebook, "Camera");
    gtk_box_pack_start(GTK_BOX(camera), Text("Camera:"), FALSE, FALSE, 0);
    GtkWidget* cameras = DeviceChoice(state.cameras, state.camera, "First available");
    gtk_box_pack_start(GTK_BOX(camera), cameras, FALSE, FALSE, 0);

    GtkWidget* display = Page(notebook, "Display");
    GtkWidget* acceleration = gtk_check_button_new_with_label("Enable hardware acceleration");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(acceleration), state.hardwareAcceleration);
    gtk_box_pack_start(GTK_BOX(display), acceleration, FALSE, FALSE, 0);

    // Where the sound plays, when the machine lists its output devices.
    GtkWidget* outputs = nullptr;
    // This page comes after the five that kTabPanels covers, so its presence or absence does not
    // shift their indexes. Without it `outputs` stays null.
    if (!state.audioOutputNames.empty()) {
        GtkWidget* output = Page(notebook, "Audio Output");
        gtk_box_pack_start(GTK_BOX(output), Text("Play sound through:"), FALSE, FALSE, 0);
        outputs = DeviceChoice(state.audioOutputNames, state.audioOutput, "System default", state.audioOutputIds);
        gtk_box_pack_start(GTK_BOX(output), outputs, FALSE, FALSE, 0);
    }

    GtkWidget* peers = Page(notebook, "Peer-Assisted Networking");
    gtk_box_pack_start(GTK_BOX(peers),
                       Text("May " + state.domain +
                            " use your upload bandwidth to share data with other users (peer-assisted networking)?"),
                       FALSE, FALSE, 0);
    GtkWidget* peersAllow = gtk_radio_button_new_with_label(nullptr, "Allow peer-assisted networking");
    GtkWidget* peersDeny =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(peersAllow), "Deny peer-assisted networking");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state.peerToPeerAllow ? peersAllow : peersDeny), TRUE);
    GtkWidget* peersRemember = gtk_check_button_new_with_label("Remember this answer");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(peersRemember), state.peerToPeerRemember);
    GtkWidget* peersNever = gtk_check_button_new_with_label("Never allow peer-assisted networking for any site");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(peersNever), state.peerToPeerNever);
    for (GtkWidget* w : {peersAllow, peersDeny, peersRemember, peersNever})
        gtk_box_pack_start(GTK_BOX(peers), w, FALSE, FALSE, 0);

    // Must outlive the dialog run, as the click handler gets its address.
    HelpTarget help{&state, notebook};
    if (state.openHelp) {
        GtkWidget* button = gtk_button_new_with_label("Help");
        g_signal_connect(button, "clicked", G_CALLBACK(HelpClicked), &help);
        gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), button, FALSE, FALSE, 0);
    }

    gtk_widget_show_all(d);
    // GTK does not switch to a page whose child is hidden, so this has to follow
    // gtk_widget_show_all.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), TabOf(state.panel));
    // Any response but OK, including closing the window, counts as a cancel.
    const bool apply = RunTrackedDialog(d) == kModalFirstChoice;
    if (apply) {
        state.allow = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(allow));
        state.remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember));
        const int32_t at = gtk_combo_box_get_active(GTK_COMBO_BOX(limit));
        // The extra row lies outside the table, so leaving it selected keeps the state's own
        // limit: row 6 fails the test and 500 stays 500.
        if (at >= 0 && size_t(at) < std::size(kLimits)) state.kilobytes = kLimits[at].kilobytes;
        state.microphone = ChosenDevice(microphones);
        // The scale works in doubles; rounding avoids losing a step to truncation.
        state.gain = int32_t(std::lround(gtk_range_get_value(GTK_RANGE(gain))));
        state.echoSuppression = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(echo));
        state.camera = ChosenDevice(cameras);
        state.hardwareAcceleration = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(acceleration));
        // With no output page the remembered device is left untouched rather than emptied.
        if (outputs) state.audioOutput = ChosenDevice(outputs);
        state.peerToPeerAllow = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(peersAllow));
        state.peerToPeerRemember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(peersRemember));
        state.peerToPeerNever = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(peersNever));
    }
    // Comes after the reads above, because it destroys the child widgets too.
    gtk_widget_destroy(d);
    return apply;
}
