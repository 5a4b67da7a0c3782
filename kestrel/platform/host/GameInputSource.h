#pragma once
// Where game controllers come from: a source tells of devices that arrive and go and of the
// raw values of their elements, described as the USB HID class describes them (usage page,
// usage, logical range), so that one set of rules turns them into controls whatever the
// system's own interface is. The desktop's source is SDL2's joystick interface; tests feed
// devices of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One element of a device: an axis, a button or a hat switch.
struct GameInputElement {
    int32_t usagePage = 0;
    int32_t usage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
};

// A device as it arrives. `handle` names it in later reports; a source never reuses one.
struct GameInputDeviceInfo {
    uint64_t handle = 0;
    // Empty when the device tells none.
    std::string name;
    int32_t vendorId = 0;
    int32_t productId = 0;
    std::vector<GameInputElement> elements;
};

class GameInputSource {
public:
    // What a source reports, in the order it happened.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void DeviceArrived(const GameInputDeviceInfo& device) = 0;
        virtual void DeviceRemoved(uint64_t handle) = 0;
        // A new raw value of the device's element (its index in the arrival's list).
        virtual void ElementValue(uint64_t handle, size_t element, int32_t value) = 0;
    };

    virtual ~GameInputSource() = default;
    // False when the system's interface could not be opened: no device will ever arrive.
    virtual bool Supported() const = 0;
    // Tells `listener` what happened since the last call; runs on the player's thread.
    virtual void Poll(Listener& listener) = 0;
};

// The desktop's source over SDL2's joysticks: axes, hats and buttons as the generic desktop,
// hat switch and button usages. Null when SDL's joystick subsystem does not start.
std::unique_ptr<GameInputSource> OpenSdlGameInput();

// HID usages the rules know.
namespace game_input_usage {
constexpr int32_t kGenericDesktopPage = 1;
constexpr int32_t kGameControlsPage = 5;
constexpr int32_t kButtonPage = 9;
constexpr int32_t kX = 0x30;
constexpr int32_t kRz = 0x35;
constexpr int32_t kHatSwitch = 0x39;
constexpr int32_t kVx = 0x40;
constexpr int32_t kVz = 0x42;
constexpr int32_t kDpadUp = 0x90;
constexpr int32_t kDpadDown = 0x91;
constexpr int32_t kDpadRight = 0x92;
constexpr int32_t kDpadLeft = 0x93;
} // namespace game_input_usage
