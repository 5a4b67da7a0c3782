// Game controllers through SDL2's joysticks. SDL finds devices as they come and go when its
// joysticks are updated, so each poll updates them, opens the new ones, closes those that went
// and reports the elements whose values changed. SDL's own joystick events stay off: nothing
// reads them and the event queue is shared.
#include <SDL.h>

#include <algorithm>
#include <map>
#include <vector>

#include "kestrel/platform/host/GameInputSource.h"

namespace {

namespace usage = game_input_usage;

// SDL's hat bits as the eight HID positions (0 up, on clockwise); 8 is the centre.
int32_t HatPosition(Uint8 hat)
{
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 1;
    case SDL_HAT_RIGHT:
        return 2;
    case SDL_HAT_RIGHTDOWN:
        return 3;
    case SDL_HAT_DOWN:
        return 4;
    case SDL_HAT_LEFTDOWN:
        return 5;
    case SDL_HAT_LEFT:
        return 6;
    case SDL_HAT_LEFTUP:
        return 7;
    default:
        return 8;
    }
}

class SdlGameInput : public GameInputSource {
public:
    SdlGameInput()
    {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        started_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        if (started_)
            SDL_JoystickEventState(SDL_IGNORE);
    }
    ~SdlGameInput() override
    {
        for (auto& [id, pad] : open_)
            SDL_JoystickClose(pad.joystick);
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    bool Started() const { return started_; }
    bool Supported() const override { return started_; }

    void Poll(Listener& listener) override
    {
        if (!started_)
            return;
        SDL_JoystickUpdate();
        for (auto it = open_.begin(); it != open_.end();) {
            if (SDL_JoystickGetAttached(it->second.joystick)) {
                ++it;
                continue;
            }
            SDL_JoystickClose(it->second.joystick);
            listener.DeviceRemoved(Handle(it->first));
            it = open_.erase(it);
        }
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0 || open_.count(id))
                continue;
            if (SDL_Joystick* joystick = SDL_JoystickOpen(i))
                Arrive(listener, id, joystick);
        }
        for (auto& [id, pad] : open_) {
            const std::vector<int32_t> now = Values(pad);
            for (size_t e = 0; e < now.size(); ++e)
                if (now[e] != pad.last[e])
                    listener.ElementValue(Handle(id), e, now[e]);
            pad.last = now;
        }
    }

private:
    struct Pad {
        SDL_Joystick* joystick = nullptr;
        int axes = 0;
        int hats = 0;
        int buttons = 0;
        std::vector<int32_t> last;
    };

    // Instance ids start at 0 and are not reused while SDL runs.
    static uint64_t Handle(SDL_JoystickID id) { return uint64_t(id) + 1; }

    void Arrive(Listener& listener, SDL_JoystickID id, SDL_Joystick* joystick)
    {
        Pad pad;
        pad.joystick = joystick;
        pad.axes = std::max(0, SDL_JoystickNumAxes(joystick));
        pad.hats = std::max(0, SDL_JoystickNumHats(joystick));
        pad.buttons = std::max(0, SDL_JoystickNumButtons(joystick));
        GameInputDeviceInfo info;
        info.handle = Handle(id);
        if (const char* name = SDL_JoystickName(joystick))
            info.name = name;
        info.vendorId = SDL_JoystickGetVendor(joystick);
        info.productId = SDL_JoystickGetProduct(joystick);
        for (int a = 0; a < pad.axes; ++a) {
            // Six absolute axes, then the three vector ones; further axes have no usage kept.
            const int32_t use = a < 6 ? usage::kX + a : a < 9 ? usage::kVx + (a - 6) : 0;
            info.elements.push_back({usage::kGenericDesktopPage, use, -32768, 32767});
        }
        for (int h = 0; h < pad.hats; ++h)
            info.elements.push_back({usage::kGenericDesktopPage, usage::kHatSwitch, 0, 7});
        for (int b = 0; b < pad.buttons; ++b)
            info.elements.push_back({usage::kButtonPage, b + 1, 0, 1});
        pad.last = Values(pad);
        listener.DeviceArrived(info);
        open_.emplace(id, std::move(pad));
    }

    static std::vector<int32_t> Values(const Pad& pad)
    {
        std::vector<int32_t> v;
        v.reserve(size_t(pad.axes + pad.hats + pad.buttons));
        for (int a = 0; a < pad.axes; ++a)
            v.push_back(SDL_JoystickGetAxis(pad.joystick, a));
        for (int h = 0; h < pad.hats; ++h)
            v.push_back(HatPosition(SDL_JoystickGetHat(pad.joystick, h)));
        for (int b = 0; b < pad.buttons; ++b)
            v.push_back(SDL_JoystickGetButton(pad.joystick, b));
        return v;
    }

    bool started_ = false;
    std::map<SDL_JoystickID, Pad> open_;
};

} // namespace

std::unique_ptr<GameInputSource> OpenSdlGameInput()
{
    auto source = std::make_unique<SdlGameInput>();
    if (!source->Started())
        return nullptr;
    return source;
}
