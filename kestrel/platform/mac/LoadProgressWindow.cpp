/*
 * Builds a GTK dialog with a name line, a progress bar and an amount line, and turns any response
 * of the dialog into one callback. The constructor wires the response signal to the object, Update
 * refreshes bar and text together, and the destructor cuts the signal before the widgets go.
 */
#include "kestrel/platform/mac/LoadProgressWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

namespace {

std::string Amount(int64_t bytes) {
    char text[32];
    // KB are cut to whole numbers, MB keep one decimal: 2047 gives "1 KB", 1572864 gives "1.5 MB".
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(bytes / 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string LoadProgressWindow::ProgressText(int64_t received, int64_t total) {
    if (total < 0) return Amount(received);
    return Amount(received) + " of " + Amount(total);
}

LoadProgressWindow::LoadProgressWindow(const std::string& name, std::function<void()> cancel)
    : cancel_(std::move(cancel)) {
    dialog_ = gtk_dialog_new_with_buttons(kTitle, nullptr, GtkDialogFlags(0), "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
    // This reference keeps the dialog pointer valid until the destructor, even when the toolkit
    // destroys the window after its close box.
    g_object_ref_sink(dialog_);
    gtk_window_set_default_size(GTK_WINDOW(dialog_), 360, -1);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    // Labels need valid UTF-8, which the name may not be.
    gchar* valid = g_utf8_make_valid(name.c_str(), gssize(name.size()));
    gchar* line = g_strdup_printf("Loading %s\u2026", valid);
    GtkWidget* label = gtk_label_new(line);
    g_free(line);
    g_free(valid);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    bar_ = gtk_progress_bar_new();
    detail_ = gtk_label_new(ProgressText(0, -1).c_str());
    gtk_label_set_xalign(GTK_LABEL(detail_), 0);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), bar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(area), detail_, FALSE, FALSE, 0);
    g_signal_connect(dialog_, "response", G_CALLBACK(&LoadProgressWindow::OnResponse), this);
    gtk_widget_show_all(dialog_);
}

LoadProgressWindow::~LoadProgressWindow() {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
}

void LoadProgressWindow::Update(int64_t received, int64_t total) {
    // A total of 0 also pulses, which avoids dividing by it; received bytes beyond the total stop
    // at a full bar.
    if (total > 0)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), double(std::min(received, total)) / double(total));
    else
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
    gtk_label_set_text(GTK_LABEL(detail_), ProgressText(received, total).c_str());
}

void LoadProgressWindow::OnResponse(GtkWidget*, int, void* self) {
    // The close box answers too (GTK_RESPONSE_DELETE_EVENT): both stop the load.
    auto* w = static_cast<LoadProgressWindow*>(self);
    if (w->cancel_) {
        // A copy is called because the callback may destroy this window, and cancel_ with it,
        // while still running.
        auto cancel = w->cancel_;
        cancel();
    }
}
