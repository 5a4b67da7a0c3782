// Capture through the platform camera: the modes a device registers, pictures from the test
// pattern into the core's frame buffers, device lists across a rescan, and a camera whose
// pictures stop. V4L2 itself is tried where the machine has a device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kestrel/platform/host/CameraDeviceList.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a condition the capture thread makes true, giving up after a generous while.
template <typename F>
bool WaitFor(F done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

CameraDeviceList::Enumerator Patterns(std::vector<std::string>* ids, int64_t maxPictures = 0)
{
    return [ids, maxPictures] {
        CameraSourceList list;
        for (const std::string& id : *ids)
            list.push_back(MakeTestPatternCamera("Pattern " + id, id, maxPictures));
        return list;
    };
}

// A device whose one picture, delivered as capture starts, tells each pixel's place: blue the
// column, green the row (top row 0).
class PlacesSource final : public CameraCaptureSource {
public:
    std::string Name() const override { return "Places"; }
    std::string UniqueId() const override { return "places"; }
    bool Start(int32_t width, int32_t height, int32_t, PictureSink sink) override
    {
        std::vector<uint8_t> picture(size_t(width) * size_t(height) * 4);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = &picture[(size_t(y) * size_t(width) + size_t(x)) * 4];
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = 7;
                p[3] = 255;
            }
        sink(picture.data(), width, height, width * 4);
        return true;
    }
    void Stop() override {}
};

}  // namespace

TEST(CameraCapture, ACropOfTheModeIsTakenFromTheMiddleOfThePicture)
{
    HostPlatformCamera camera("0", std::make_shared<PlacesSource>());
    CoreCamera* core = camera.Core();
    // The device offers 16 x 12 for the request; its middle 8 columns have the asked ratio.
    core->SetMode(16, 23, 15, true);
    // The one picture comes at once: a clock a period past its start lets the gate take it
    // however early in the process the test runs.
    core->SetClock([] { return uint64_t(1000); });
    ASSERT_EQ(core->CaptureFormat()->width, 16);
    ASSERT_EQ(core->CaptureFormat()->height, 12);
    ASSERT_EQ(core->Width(), 8);
    ASSERT_EQ(core->Height(), 12);
    core->ChangeUse(1);
    CoreCamera::BufferLock lock;
    ASSERT_TRUE(core->TryLockBuffer(lock, false, core->CurrentBuffer()));
    const uint8_t* frame = core->Buffer(lock.index);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(core->LastFrameTime(), 0u);
    // Bottom row first; 4 columns skipped on each side.
    for (int32_t i = 0; i < 12; ++i)
        for (int32_t x = 0; x < 8; ++x) {
            const uint8_t* p = frame + (size_t(i) * 8 + size_t(x)) * 3;
            EXPECT_EQ(p[0], x + 4) << i << "," << x;
            EXPECT_EQ(p[1], 11 - i) << i << "," << x;
            EXPECT_EQ(p[2], 7);
        }
    core->UnlockBuffer(lock);
    core->ChangeUse(-1);
}

TEST(CameraCapture, DevicesRegisterModesInWholeBlocks)
{
    struct Case {
        int32_t w, h;
        double fps;
        int32_t wantW, wantH, wantFps;
    };
    for (const Case& k : {Case{330, 250, 10, 320, 240, 15}, Case{10, 5, 60, 16, 12, 60},
                          Case{1920, 1920, 30, 1920, 1920, 30}, Case{100, 11, 20, 96, 12, 20}}) {
        HostPlatformCamera camera("0", MakeTestPatternCamera("P", "p"));
        camera.Core()->SetMode(k.w, k.h, k.fps, true);
        const CaptureMode& m = camera.Core()->Modes().front();
        EXPECT_EQ(m.width, k.wantW) << k.w;
        EXPECT_EQ(m.height, k.wantH) << k.h;
        EXPECT_EQ(m.fps, k.wantFps) << k.fps;
    }
    // Past the core's own bounds the device's cap still holds.
    HostPlatformCamera camera("0", MakeTestPatternCamera("P", "p"));
    CaptureMode big;
    big.width = big.height = 5000;
    big.fps = 2000;
    camera.RegisterMode(big);
    EXPECT_EQ(camera.Core()->Modes().front().width, 4096);
    EXPECT_EQ(camera.Core()->Modes().front().height, 4096);
    EXPECT_EQ(camera.Core()->Modes().front().fps, 1000);
}

TEST(CameraCapture, TestPatternFillsTheFrameBuffersBottomRowFirst)
{
    std::vector<std::string> ids{"a"};
    CameraDeviceList devices(Patterns(&ids));
    CoreCamera* core = devices.FindCamera("0");
    ASSERT_NE(core, nullptr);
    core->SetMode(160, 120, 30, true);
    core->ChangeUse(1);
    ASSERT_TRUE(WaitFor([&] { return core->LastFrameTime() != 0; }));
    CoreCamera::BufferLock lock;
    ASSERT_TRUE(WaitFor([&] { return core->TryLockBuffer(lock, false, core->CurrentBuffer()); }));
    const uint8_t* frame = core->Buffer(lock.index);
    ASSERT_NE(frame, nullptr);
    // Bars left to right on the bottom row (first in memory): white, then red as the sixth.
    EXPECT_EQ(frame[0], 255);
    EXPECT_EQ(frame[1], 255);
    EXPECT_EQ(frame[2], 255);
    const uint8_t* red = frame + size_t(160 * 5 / 8 + 2) * 3;
    EXPECT_EQ(red[0], 0);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 255);
    std::vector<uint32_t> argb(1);
    HostPlatformCamera* camera = devices.Cameras().front();
    ASSERT_TRUE(camera->CopyToArgb(frame, CameraRect{159, 160, 119, 120}, argb.data()));
    EXPECT_EQ(argb[0], 0xFF000000u);  // the black bar at the bottom right
    core->UnlockBuffer(lock);
    core->ChangeUse(-1);
    EXPECT_FALSE(core->Capturing());
    EXPECT_GT(core->Settings().framesCaptured.load(), 0);
}

TEST(CameraCapture, CamerasAreKnownByTheirIndexStrings)
{
    std::vector<std::string> ids{"a", "b"};
    CameraDeviceList devices(Patterns(&ids));
    EXPECT_NE(devices.FindCamera("0"), nullptr);
    EXPECT_NE(devices.FindCamera("1"), nullptr);
    EXPECT_EQ(devices.Cameras().size(), 2u);
    for (const char* index : {"01", "-1", "2", "x"})
        EXPECT_EQ(devices.FindCamera(index), nullptr) << index;
    EXPECT_TRUE(devices.OutOfRange());
}

TEST(CameraCapture, ARescanKeepsTheCamerasOfDevicesStillThere)
{
    std::vector<std::string> ids{"a", "b"};
    CameraDeviceList devices(Patterns(&ids));
    CoreCamera* b = devices.FindCamera("1");
    ASSERT_NE(b, nullptr);
    CoreCamera* a = devices.FindCamera("0");
    a->ChangeUse(1);  // unplugged while capturing
    ids = {"b"};
    devices.Rescan();
    ASSERT_EQ(devices.Cameras().size(), 1u);
    EXPECT_EQ(devices.Cameras().front()->Core(), b);
    EXPECT_EQ(devices.FindCamera("1"), b);
    EXPECT_EQ(devices.FindCamera("0"), nullptr);
    // The gone device's core stays valid for whoever still holds it, and nameless.
    EXPECT_EQ(a->Index(), "0");
    a->ChangeUse(-1);
    EXPECT_FALSE(a->Capturing());
    ids = {};
    devices.Rescan();
    EXPECT_TRUE(devices.Cameras().empty());
    EXPECT_EQ(b->Index(), "1");
}

// A lookup that finds no device leaves nothing enumerated: the next one asks the system again,
// so a camera plugged in since is found without a rescan. Once devices were found, only a
// rescan looks again.
TEST(CameraCapture, ALookupWithoutDevicesAsksTheSystemAgain)
{
    std::vector<std::string> ids;
    CameraDeviceList devices(Patterns(&ids));
    EXPECT_EQ(devices.FindCamera("0"), nullptr);
    EXPECT_TRUE(devices.ListedCameras().empty());
    ids = {"a"};
    CoreCamera* a = devices.FindCamera("0");
    ASSERT_NE(a, nullptr);
    ids = {"a", "b"};
    EXPECT_EQ(devices.FindCamera("1"), nullptr);
    devices.Rescan();
    EXPECT_EQ(devices.FindCamera("0"), a);
    EXPECT_NE(devices.FindCamera("1"), nullptr);
}

TEST(CameraCapture, ACameraWhosePicturesStopNeitherHangsNorCrashes)
{
    std::vector<std::string> ids{"quiet"};
    CameraDeviceList devices(Patterns(&ids, 2));
    CoreCamera* core = devices.FindCamera("0");
    ASSERT_NE(core, nullptr);
    core->SetMode(64, 48, 60, true);
    // Its two pictures may come in the process clock's first period, which the gate refuses.
    core->SetClock([] { return uint64_t(1000); });
    core->ChangeUse(1);
    ASSERT_TRUE(WaitFor([&] { return core->Settings().framesCaptured.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(core->Settings().framesCaptured.load(), 2);
    core->ChangeUse(-1);
    EXPECT_FALSE(core->Capturing());
    EXPECT_EQ(core->LastFrameTime(), 0u);
}

TEST(CameraCapture, TheSystemListOffersTheTestPatternOnlyWhenAskedAndNoDeviceExists)
{
    const bool haveDevice = !EnumerateV4l2Cameras().empty();
    unsetenv("KESTREL_TEST_PATTERN_CAMERA");
    if (!haveDevice)
        EXPECT_TRUE(CameraDeviceList::EnumerateSystem().empty());
    setenv("KESTREL_TEST_PATTERN_CAMERA", "1", 1);
    CameraSourceList list = CameraDeviceList::EnumerateSystem();
    unsetenv("KESTREL_TEST_PATTERN_CAMERA");
    ASSERT_FALSE(list.empty());
    if (!haveDevice)
        EXPECT_EQ(list.front()->Name(), "Test Pattern");
}

TEST(CameraCapture, AV4l2DeviceDeliversPictures)
{
    CameraSourceList list = EnumerateV4l2Cameras();
    if (list.empty())
        GTEST_SKIP() << "no V4L2 capture device on this machine";
    CameraDeviceList devices([&] { return std::move(list); });
    CoreCamera* core = devices.FindCamera("0");
    ASSERT_NE(core, nullptr);
    core->SetMode(320, 240, 15, true);
    core->ChangeUse(1);
    EXPECT_TRUE(WaitFor([&] { return core->LastFrameTime() != 0; }));
    core->ChangeUse(-1);
}
