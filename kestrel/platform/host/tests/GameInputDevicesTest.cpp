// Game controllers as the player sees them: the controls a pad's elements make and their
// order and ids, the values converted from raw element values, devices that come and go, and
// the samples cached for scripts; and a virtual pad of the kernel's through SDL, where the
// test may make one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/host/GameInputDevices.h"
#include "kestrel/platform/host/tests/support/FedGameInput.h"

namespace {

using namespace gameinputtest;

struct Pads {
    Pads()
    {
        auto source = std::make_unique<FedGameInput>();
        feed = source.get();
        manager = std::make_unique<HostGameInputManager>(std::move(source));
    }
    // A pad arrives and the frame announces it, enabled.
    HostGameInputDevice* Announced(uint64_t handle)
    {
        feed->Arrive(GamePad(handle));
        manager->Collect();
        std::vector<HostGameInputDevice*> arrived = manager->TakeArrivals();
        EXPECT_EQ(arrived.size(), 1u);
        if (arrived.empty())
            return nullptr;
        arrived[0]->SetEnabled(true);
        return arrived[0];
    }
    FedGameInput* feed;
    std::unique_ptr<HostGameInputManager> manager;
};

TEST(GameInputDevices, APadsControlsAreAxesThenHatDirectionsThenButtons)
{
    Pads p;
    HostGameInputDevice* pad = p.Announced(1);
    ASSERT_TRUE(pad);
    struct Row {
        const char* id;
        int32_t kind;
        int32_t usage;
        double min;
    } rows[] = {{"AXIS_0", 1, 0x30, -1},  {"AXIS_1", 2, 0x31, -1},  {"BUTTON_2", 11, 0x90, 0},
                {"BUTTON_3", 12, 0x91, 0}, {"BUTTON_4", 13, 0x93, 0}, {"BUTTON_5", 14, 0x92, 0},
                {"BUTTON_6", 15, 1, 0},    {"BUTTON_7", 15, 2, 0}};
    ASSERT_EQ(pad->controls.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const HostGameInputControl& c = *pad->controls[i];
        EXPECT_EQ(c.idText, rows[i].id) << i;
        EXPECT_EQ(c.kind, rows[i].kind) << i;
        EXPECT_EQ(c.usage, rows[i].usage) << i;
        EXPECT_EQ(c.index, int32_t(i));
        EXPECT_EQ(c.minValue, rows[i].min) << i;
        EXPECT_EQ(c.maxValue, 1) << i;
    }
    EXPECT_EQ(pad->name, "Test Pad");
    EXPECT_EQ(pad->id.rfind("1133_49686_", 0), 0u) << pad->id;
    // The serial keeps two pads of one make apart.
    HostGameInputDevice* second = p.Announced(2);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, pad->id);
    GameInputDeviceInfo unnamed = GamePad(3, "");
    EXPECT_EQ(HostGameInputDevice(unnamed).name, "HID Device");
}

TEST(GameInputDevices, RawValuesConvertByKind)
{
    Pads p;
    HostGameInputDevice* pad = p.Announced(1);
    ASSERT_TRUE(pad);
    auto values = [&](size_t element, int32_t raw) {
        p.feed->Value(1, element, raw);
        p.manager->Collect();
        pad->Publish();
        std::vector<double> v;
        for (auto& c : pad->controls) v.push_back(c->value);
        return v;
    };
    EXPECT_EQ(values(kPadX, 0)[0], -1);
    EXPECT_EQ(values(kPadX, 255)[0], 1);
    EXPECT_NEAR(values(kPadX, 128)[0], 0, 0.01);
    // Past the logical range: clamped.
    EXPECT_EQ(values(kPadX, 300)[0], 1);
    EXPECT_EQ(values(kPadY, -32768)[1], -1);
    struct Hat {
        int32_t raw;
        double up, down, left, right;
    } hats[] = {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 1}, {2, 0, 0, 0, 1}, {3, 0, 1, 0, 1}, {4, 0, 1, 0, 0},
                {5, 0, 1, 1, 0}, {6, 0, 0, 1, 0}, {7, 1, 0, 1, 0}, {8, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}};
    for (const Hat& h : hats) {
        const std::vector<double> v = values(kPadHat, h.raw);
        EXPECT_EQ(v[2], h.up) << h.raw;
        EXPECT_EQ(v[3], h.down) << h.raw;
        EXPECT_EQ(v[4], h.left) << h.raw;
        EXPECT_EQ(v[5], h.right) << h.raw;
    }
    EXPECT_EQ(values(kPadButton1, 7)[6], 1);
    EXPECT_EQ(values(kPadButton1, 0)[6], 0);
    // The game-controls page's 0x39 has a usage number in the bipolar range.
    HostGameInputControl odd;
    odd.kind = HostGameInputControl::KindOf(game_input_usage::kGameControlsPage, 0x39);
    odd.usagePage = game_input_usage::kGameControlsPage;
    odd.usage = 0x39;
    odd.logicalMax = 10;
    EXPECT_EQ(odd.kind, 10);
    EXPECT_EQ(odd.Convert(0), -1);
    // An empty range puts the value at the bottom of the range.
    odd.logicalMax = 0;
    EXPECT_EQ(odd.Convert(5), -1);
}

TEST(GameInputDevices, ValuesArePublishedOnceAFrameAndOnlyWhileEnabled)
{
    Pads p;
    HostGameInputDevice* pad = p.Announced(1);
    ASSERT_TRUE(pad);
    p.feed->Value(1, kPadButton1, 1);
    p.feed->Value(1, kPadButton1, 0);
    p.feed->Value(1, kPadButton1, 1);
    p.manager->Collect();
    EXPECT_EQ(pad->controls[6]->value, 0) << "published only by the frame";
    std::vector<HostGameInputControl*> changed = pad->Publish();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]->idText, "BUTTON_6");
    EXPECT_EQ(changed[0]->value, 1);
    EXPECT_TRUE(pad->Publish().empty());
    pad->SetEnabled(false);
    p.feed->Value(1, kPadButton1, 0);
    p.manager->Collect();
    pad->SetEnabled(true);
    EXPECT_TRUE(pad->Publish().empty()) << "a disabled device hears nothing";
}

TEST(GameInputDevices, DevicesArriveAndGoThroughTheFrame)
{
    Pads p;
    HostGameInputDevice* pad = p.Announced(1);
    ASSERT_TRUE(pad);
    // Unplugged mid-read: values after the removal are dropped, the device is disabled and
    // leaves the list at the next frame.
    p.feed->Value(1, kPadX, 255);
    p.feed->Remove(1);
    p.feed->Value(1, kPadX, 0);
    p.manager->Collect();
    EXPECT_FALSE(pad->enabled);
    EXPECT_FALSE(pad->attached);
    pad->SetEnabled(true);
    EXPECT_FALSE(pad->enabled) << "a device that went cannot be enabled";
    std::vector<std::unique_ptr<HostGameInputDevice>> gone = p.manager->TakeRemovals();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(), pad);
    EXPECT_TRUE(p.manager->devices.empty());
    // A second removal, or one of a device never seen, is nothing.
    p.feed->Remove(1);
    p.feed->Remove(9);
    p.manager->Collect();
    EXPECT_TRUE(p.manager->TakeRemovals().empty());
    // A device that comes and goes between two frames is never announced.
    p.feed->Arrive(GamePad(4));
    p.feed->Remove(4);
    p.manager->Collect();
    EXPECT_TRUE(p.manager->TakeArrivals().empty());
    EXPECT_TRUE(p.manager->TakeRemovals().empty());
}

TEST(GameInputDevices, CachedSamplesKeepTheMostRecentRowsOldestFirst)
{
    Pads p;
    HostGameInputDevice* pad = p.Announced(1);
    ASSERT_TRUE(pad);
    EXPECT_FALSE(pad->StartCaching(3, {"AXIS_0", "BUTTON_99"}));
    EXPECT_FALSE(pad->Caching());
    ASSERT_TRUE(pad->StartCaching(3, {"BUTTON_6", "AXIS_0"}));
    std::vector<double> out;
    EXPECT_EQ(pad->TakeSamples(&out), 0u);
    // Five frames, each with the button and the axis at new values.
    for (int f = 0; f < 5; ++f) {
        p.feed->Value(1, kPadButton1, f % 2);
        p.feed->Value(1, kPadX, f == 4 ? 255 : 0);
        p.manager->Collect();
        pad->Publish();
    }
    ASSERT_EQ(pad->TakeSamples(&out), 3u);
    EXPECT_EQ(out, (std::vector<double>{0, -1, 1, -1, 0, 1}));
    EXPECT_EQ(pad->TakeSamples(&out), 0u) << "a take empties the buffer";
    // With an interval the frame records nothing; the timer does.
    pad->sampleInterval = 20;
    pad->Publish();
    EXPECT_EQ(pad->TakeSamples(&out), 0u);
    pad->RecordSample();
    EXPECT_EQ(pad->TakeSamples(&out), 1u);
    pad->StopCaching();
    pad->RecordSample();
    EXPECT_EQ(pad->TakeSamples(&out), 0u);
    EXPECT_EQ(pad->controls[6]->sampleColumn, -1);
}

TEST(GameInputDevices, TheDesktopSourceStartsWithoutDevicesOrTellsNone)
{
    // No pad is plugged into the machines that run this; SDL may still fail to start its
    // joysticks (no udev), which leaves the feature unsupported rather than broken.
    std::unique_ptr<GameInputSource> sdl = OpenSdlGameInput();
    if (!sdl)
        GTEST_SKIP() << "SDL's joystick subsystem did not start here";
    HostGameInputManager manager(std::move(sdl));
    EXPECT_TRUE(manager.Supported());
    manager.Collect();
    for (HostGameInputDevice* d : manager.TakeArrivals()) {
        EXPECT_FALSE(d->id.empty());
        EXPECT_FALSE(d->name.empty());
    }
}

} // namespace

namespace {

// A game pad the kernel makes from what the test writes to /dev/uinput; absent where the
// test may not open it.
class VirtualPad {
public:
    VirtualPad()
    {
        fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        bool ok = ::ioctl(fd_, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd_, UI_SET_EVBIT, EV_ABS) == 0 &&
                  ::ioctl(fd_, UI_SET_KEYBIT, BTN_SOUTH) == 0 && ::ioctl(fd_, UI_SET_KEYBIT, BTN_EAST) == 0 &&
                  ::ioctl(fd_, UI_SET_ABSBIT, ABS_X) == 0 && ::ioctl(fd_, UI_SET_ABSBIT, ABS_Y) == 0;
        uinput_user_dev dev{};
        std::snprintf(dev.name, sizeof dev.name, "Kestrel Virtual Pad %d", int(::getpid()));
        name_ = dev.name;
        dev.id.bustype = BUS_USB;
        dev.id.vendor = 0x1209;
        dev.id.product = 0x0001;
        for (int axis : {ABS_X, ABS_Y}) {
            dev.absmin[axis] = 0;
            dev.absmax[axis] = 255;
        }
        ok = ok && ::write(fd_, &dev, sizeof dev) == ssize_t(sizeof dev) && ::ioctl(fd_, UI_DEV_CREATE) == 0;
        if (!ok) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~VirtualPad() { Unplug(); }
    bool Made() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }
    void Press(int key, int value)
    {
        Emit(EV_KEY, key, value);
        Emit(EV_SYN, SYN_REPORT, 0);
    }
    void Unplug()
    {
        if (fd_ < 0)
            return;
        ::ioctl(fd_, UI_DEV_DESTROY);
        ::close(fd_);
        fd_ = -1;
    }

private:
    void Emit(int type, int code, int value)
    {
        input_event e{};
        e.type = uint16_t(type);
        e.code = uint16_t(code);
        e.value = value;
        (void)!::write(fd_, &e, sizeof e);
    }
    int fd_ = -1;
    std::string name_;
};

// Collects until `done`; a bound only against a hang, far above what the kernel and SDL need.
bool CollectUntil(HostGameInputManager& manager, const std::function<bool()>& done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        manager.Collect();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(GameInputDevices, AVirtualPadComesIsPressedAndGoesThroughSdl)
{
    VirtualPad pad;
    if (!pad.Made())
        GTEST_SKIP() << "/dev/uinput cannot be opened here: no virtual pad";
    std::unique_ptr<GameInputSource> sdl = OpenSdlGameInput();
    if (!sdl)
        GTEST_SKIP() << "SDL's joystick subsystem did not start here";
    HostGameInputManager manager(std::move(sdl));
    HostGameInputDevice* found = nullptr;
    ASSERT_TRUE(CollectUntil(manager, [&] {
        for (HostGameInputDevice* d : manager.TakeArrivals())
            if (d->name.find(pad.Name()) != std::string::npos)
                found = d;
        return found != nullptr;
    })) << "SDL never listed " << pad.Name();
    EXPECT_EQ(found->id.rfind("4617_1_", 0), 0u) << found->id;
    found->SetEnabled(true);
    // The first button, as SDL numbers them.
    auto button = std::find_if(found->controls.begin(), found->controls.end(),
                               [](const auto& c) { return c->kind == 15; });
    ASSERT_NE(button, found->controls.end());
    pad.Press(BTN_SOUTH, 1);
    EXPECT_TRUE(CollectUntil(manager, [&] {
        found->Publish();
        return (*button)->value == 1;
    }));
    // Unplugged mid-read: the device goes at the next frame, disabled.
    pad.Unplug();
    std::vector<std::unique_ptr<HostGameInputDevice>> gone;
    EXPECT_TRUE(CollectUntil(manager, [&] {
        gone = manager.TakeRemovals();
        return !gone.empty();
    }));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_FALSE(gone[0]->enabled);
}

} // namespace
