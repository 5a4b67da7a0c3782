#include "kestrel/platform/mac/tests/PrivateDisplay.h"

#include <gtk/gtk.h>

#include <chrono>

#include "kestrel/platform/mac/tests/DesktopSession.h"
#include "kestrel/platform/mac/tests/ToolkitDisplay.h"

namespace shelltest {

struct PrivateDisplay::Parts {
    XServer server;
    std::unique_ptr<ToolkitDisplay> toolkit;
};

PrivateDisplay::PrivateDisplay() : parts_(std::make_unique<Parts>())
{
    if (parts_->server.Ready()) parts_->toolkit = std::make_unique<ToolkitDisplay>(parts_->server.Name());
}

PrivateDisplay::~PrivateDisplay()
{
    // The toolkit lets go of the server before it stops.
    parts_->toolkit.reset();
}

bool PrivateDisplay::Ready() const { return parts_->toolkit && parts_->toolkit->Ready(); }

bool PrivateDisplay::Installed() { return ProgramExists("Xvfb"); }

bool PumpToolkitUntil(const std::function<bool()>& ready) {
    // A bound only against a hang: a chooser loading its folder on a loaded machine under the
    // sanitizer can take many seconds, and counting turns of the loop counted its slowness too.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < giveUp) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (ready()) return true;
        g_usleep(10 * 1000);
    }
    return ready();
}

}  // namespace shelltest
