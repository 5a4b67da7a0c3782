#pragma once
// Test support: finds the dialog on screen and answers it as a user would, from a timer of the
// main loop that the dialog's own modal loop runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace shelltest {

// The dialog on screen now, or null.
inline GtkWidget* ShownDialog()
{
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// A descendant of `w` of the given type whose label is `label` (any label when null).
inline GtkWidget* Find(GtkWidget* w, GType type, const char* label)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) {
        const char* l = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        if (!label || (l && std::string(l) == label)) return w;
    }
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GtkWidget* hit = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c && !hit; c = c->next) hit = Find(GTK_WIDGET(c->data), type, label);
    g_list_free(children);
    return hit;
}

inline std::string Title()
{
    const char* t = gtk_window_get_title(GTK_WINDOW(ShownDialog()));
    return t ? t : "<untitled>";
}

inline void Click(const char* label)
{
    GtkWidget* b = Find(ShownDialog(), GTK_TYPE_BUTTON, label);
    ASSERT_NE(b, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(b));
}

// Runs `act` once the next dialog is on screen.
inline void WhenShown(std::function<void()> act)
{
    auto* pending = new std::function<void()>(std::move(act));
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            if (!ShownDialog()) return G_SOURCE_CONTINUE;
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        pending);
}

// Accepts the file chooser on screen once it shows `folder` (a chooser goes to the folder it
// is given after a while). `folder` must outlive the chooser.
inline void AcceptOnceInFolder(const std::string& folder)
{
    g_timeout_add(
        20,
        [](gpointer wanted) -> gboolean {
            GtkWidget* d = ShownDialog();
            gchar* now = d ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d)) : nullptr;
            const bool there = now && std::string(now) == *static_cast<const std::string*>(wanted);
            g_free(now);
            if (!there) return G_SOURCE_CONTINUE;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
        },
        const_cast<std::string*>(&folder));
}

}  // namespace shelltest
