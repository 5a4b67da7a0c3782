#pragma once
// A game input source the test feeds: what it queues is reported at the next poll, in order.
// The test keeps a pointer to the feed while the manager owns the source.
#include <functional>
#include <memory>
#include <vector>

#include "kestrel/platform/host/GameInputSource.h"

namespace gameinputtest {

class FedGameInput : public GameInputSource {
public:
    bool Supported() const override { return true; }
    void Poll(Listener& listener) override
    {
        std::vector<std::function<void(Listener&)>> due = std::move(queued_);
        queued_.clear();
        for (auto& report : due)
            report(listener);
    }
    void Arrive(const GameInputDeviceInfo& device)
    {
        queued_.push_back([device](Listener& l) { l.DeviceArrived(device); });
    }
    void Remove(uint64_t handle)
    {
        queued_.push_back([handle](Listener& l) { l.DeviceRemoved(handle); });
    }
    void Value(uint64_t handle, size_t element, int32_t value)
    {
        queued_.push_back([=](Listener& l) { l.ElementValue(handle, element, value); });
    }

private:
    std::vector<std::function<void(Listener&)>> queued_;
};

// A game pad as the desktop's source describes one: an 8-bit X axis (0 to 255), a signed Y
// axis, a button, a hat switch (0 to 7, 8 its centre), a second button and an element of a
// usage no control takes.
inline GameInputDeviceInfo GamePad(uint64_t handle, const char* name = "Test Pad")
{
    namespace u = game_input_usage;
    GameInputDeviceInfo d;
    d.handle = handle;
    d.name = name;
    d.vendorId = 1133;
    d.productId = 49686;
    d.elements = {{u::kGenericDesktopPage, u::kX, 0, 255},
                  {u::kGenericDesktopPage, u::kX + 1, -32768, 32767},
                  {u::kButtonPage, 1, 0, 1},
                  {u::kGenericDesktopPage, u::kHatSwitch, 0, 7},
                  {u::kButtonPage, 2, 0, 1},
                  {0xFF00, 1, 0, 1}};
    return d;
}

// The elements of GamePad.
enum GamePadElement : size_t { kPadX, kPadY, kPadButton1, kPadHat, kPadButton2 };

} // namespace gameinputtest
