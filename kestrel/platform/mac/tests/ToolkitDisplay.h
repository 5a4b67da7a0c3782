#pragma once
// Test support: the toolkit drawn on the test's own X server, for tests that run dialogs or use
// the clipboard inside the test process.
#include <gtk/gtk.h>

#include <string>

#include "core/testing/ScopedVariable.h"

namespace shelltest {

// Makes the X server `name` the toolkit's default display while it exists; the connection is
// closed before the server goes and the display's variables are put back, so that a later case
// in the same process starts clean.
class ToolkitDisplay {
public:
    explicit ToolkitDisplay(const std::string& name)
        : display_variable_("DISPLAY", name), backend_("GDK_BACKEND", "x11"), wayland_("WAYLAND_DISPLAY", nullptr)
    {
        // A toolkit started before in this process keeps its state; only the display changes.
        gtk_init_check(nullptr, nullptr);
        GdkDisplay* current = gdk_display_get_default();
        if (current && name == gdk_display_get_name(current)) {
            display_ = current;
            return;
        }
        display_ = gdk_display_open(name.c_str());
        if (display_) gdk_display_manager_set_default_display(gdk_display_manager_get(), display_);
    }
    ~ToolkitDisplay()
    {
        if (!display_) return;
        // Work the toolkit queued on the display (a widget whose tooltip changed queues a
        // pointer query in an idle, holding the display) runs while the server is still
        // there: left over, it would query the closed display in a later case.
        for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
        gdk_display_close(display_);
    }
    ToolkitDisplay(const ToolkitDisplay&) = delete;
    ToolkitDisplay& operator=(const ToolkitDisplay&) = delete;
    bool Ready() const { return display_ != nullptr; }

private:
    kestrel::testing::ScopedVariable display_variable_, backend_, wayland_;
    GdkDisplay* display_ = nullptr;
};

}  // namespace shelltest
