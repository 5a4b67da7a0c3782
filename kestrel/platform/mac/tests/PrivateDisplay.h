#pragma once
// Test support: an X server of the test's own with the toolkit drawn on it, for tests whose
// translation units cannot see the X headers (the collector's GC type clashes with Xlib's).
#include <functional>
#include <memory>
#include <string>

namespace shelltest {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    // False when no server could be started (or none is installed).
    bool Ready() const;
    static bool Installed();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the toolkit's pending work until `ready` holds (or a generous while has passed).
bool PumpToolkitUntil(const std::function<bool()>& ready);

}  // namespace shelltest
