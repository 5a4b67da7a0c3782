/*
 * Keeps at most one About panel: gPanel is set when ShowAboutPanel builds the dialog and cleared
 * when the widget is destroyed, so a later call raises the open panel or builds a new one.
 * UseProgramIcon adds the folder where the theme can find the icon that the panel also uses as its
 * logo.
 */
#include "kestrel/platform/mac/AboutPanel.h"

#include <gtk/gtk.h>

#include "kestrel/platform/mac/ModalDialogs.h"

namespace {

constexpr char kProgramName[] = "Kestrel Player";

GtkWidget* gPanel = nullptr;

} // namespace

std::string AboutPanelTitle() { return std::string("About ") + kProgramName; }

void ShowAboutPanel()
{
    if (!gPanel) {
        gPanel = gtk_about_dialog_new();
        GtkAboutDialog* about = GTK_ABOUT_DIALOG(gPanel);
        gtk_about_dialog_set_program_name(about, kProgramName);
        gtk_about_dialog_set_version(about, PlayerVersionNumber());
        gtk_about_dialog_set_comments(about, "A standalone player of SWF movies.");
        // The program's own icon (the windowed player puts its folder on the theme's path).
        gtk_about_dialog_set_logo_icon_name(about, kProgramIconName);
        gtk_window_set_title(GTK_WINDOW(gPanel), AboutPanelTitle().c_str());
        // Closed, it is made afresh the next time.
        g_signal_connect(gPanel, "response", G_CALLBACK(+[](GtkDialog* d, int, void*) { gtk_widget_destroy(GTK_WIDGET(d)); }), nullptr);
        // Without this reset the next call would present a destroyed widget.
        g_signal_connect(gPanel, "destroy", G_CALLBACK(+[](GtkWidget*, void*) { gPanel = nullptr; }), nullptr);
    }
    gtk_window_present(GTK_WINDOW(gPanel));
}

void UseProgramIcon(const std::string& programFolder) {
    // A program in /opt/k/bin gives /opt/k/bin/../share/icons.
    const std::string icons = programFolder + "/../share/icons";
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
    gtk_window_set_default_icon_name(kProgramIconName);
}
