/*
 * Opens the GTK display at most once and keeps a stack of running GLib main loops, so that a quit
 * request ends the innermost one.
 */
#include "kestrel/platform/host/HostDisplay.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<GMainLoop*>& Loops()
{
    static std::vector<GMainLoop*> loops;
    return loops;
}

} // namespace

bool OpenHostDisplay(std::string* error)
{
    // Both outcomes are final: after a failure, later calls repeat the stored reason without
    // trying again.
    static int state = 0; // 0 not tried, 1 open, 2 failed
    static std::string reason;
    if (state == 0) {
        const char* x = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!x || !*x) && (!wayland || !*wayland)) {
            reason = "no display to open a window on (DISPLAY is not set)";
            state = 2;
        } else if (!gtk_init_check(nullptr, nullptr)) {
            reason = std::string("cannot open the display ") + (x && *x ? x : wayland);
            state = 2;
        } else {
            state = 1;
        }
    }
    if (state == 2 && error) *error = reason;
    return state == 1;
}

void RunHostMainLoop()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Loops().push_back(loop);
    g_main_loop_run(loop);
    Loops().pop_back();
    g_main_loop_unref(loop);
}

void QuitHostMainLoop()
{
    // Only the innermost loop stops; outer loops go on once it returns. With no loop running this
    // does nothing.
    if (!Loops().empty()) g_main_loop_quit(Loops().back());
}
