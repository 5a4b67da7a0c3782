// Test support: a program of its own that offers a URI for dragging, as a desktop's file manager
// does, so that a window test can drag a file from another program onto the player's window.
// Usage: kestrel-drag-source URI. Its window, titled "Drag source", sits at the screen's top left.
#include <gtk/gtk.h>

#include <string>

namespace {

std::string gUri;

void OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>(gUri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(&argc, &argv)) return 2;
    gUri = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(OnDragDataGet), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
