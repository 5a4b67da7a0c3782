#include "kestrel/platform/mac/SettingsPanelDialog.h"

#include <gtk/gtk.h>

#include <string>

#include "kestrel/platform/mac/ModalDialogs.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

// The storage limits the user can choose, in kilobytes (-2 no limit).
constexpr struct {
    int32_t kilobytes;
    const char* label;
} kLimits[] = {{0, "None"}, {10, "10 KB"}, {100, "100 KB"}, {1000, "1 MB"}, {10000, "10 MB"}, {-2, "Unlimited"}};

constexpr int32_t kLocalStoragePanel = 1;

GtkWidget* Text(const std::string& text)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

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
    gtk_dialog_set_default_response(GTK_DIALOG(d), kModalFirstChoice);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), notebook, TRUE, TRUE, 0);

    GtkWidget* privacy = Page(notebook, "Privacy");
    gtk_box_pack_start(GTK_BOX(privacy), Text("May " + state.domain + " use your camera and microphone?"), FALSE,
                       FALSE, 0);
    GtkWidget* allow = gtk_radio_button_new_with_label(nullptr, "Allow");
    GtkWidget* deny = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(allow), "Deny");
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
    int32_t chosen = -1;
    for (size_t i = 0; i < std::size(kLimits); ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(limit), kLimits[i].label);
        if (kLimits[i].kilobytes == state.kilobytes) chosen = int32_t(i);
    }
    // A limit of its own (set elsewhere) is kept unless another is chosen.
    if (chosen < 0) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(limit), (std::to_string(state.kilobytes) + " KB").c_str());
        chosen = int32_t(std::size(kLimits));
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(limit), chosen);
    gtk_box_pack_start(GTK_BOX(storage), limit, FALSE, FALSE, 0);

    gtk_widget_show_all(d);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), state.panel == kLocalStoragePanel ? 1 : 0);
    const bool apply = RunTrackedDialog(d) == kModalFirstChoice;
    if (apply) {
        state.allow = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(allow));
        state.remember = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember));
        const int32_t at = gtk_combo_box_get_active(GTK_COMBO_BOX(limit));
        if (at >= 0 && size_t(at) < std::size(kLimits)) state.kilobytes = kLimits[at].kilobytes;
    }
    gtk_widget_destroy(d);
    return apply;
}
