// A microphone captured through SDL2's file-backed driver: sox writes a tone, SDL's disk
// driver reads it as the capture device, and the capture thread hands it on.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "host/PlatformTime.h"
#include "kestrel/platform/host/SdlMicrophone.h"
#include "kestrel/platform/host/tests/support/CaseHeap.h"
#include "kestrel/platform/host/tests/support/DiskAudio.h"

namespace {

struct Taken final : MicrophoneConsumer {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int16_t> samples;
    std::vector<uint32_t> stamps;
    // The microphone's clock as each buffer was handed on (after it was stamped, and before
    // the next one was).
    std::vector<uint32_t> clock;
    void OnMicrophoneBuffer(const int16_t* s, int32_t n, uint32_t t) override
    {
        {
            std::lock_guard<std::mutex> hold(m);
            samples.insert(samples.end(), s, s + n);
            stamps.push_back(t);
            clock.push_back(uint32_t(PlatformGetMilliseconds()));
        }
        cv.notify_all();
    }
    void OnMicrophoneActivityChange() override {}
};

// A two-second 500 Hz tone of 8000 Hz 16-bit samples written by sox; empty when it cannot be.
std::string WriteTone(const kestrel::testing::ScratchFolder& dir)
{
    const std::string tone = dir / "tone.raw";
    const std::string make = "sox -n -r 8000 -c 1 -b 16 -e signed-integer -L " + tone +
                             " synth 2 sine 500 vol 0.5 2>/dev/null";
    return std::system(make.c_str()) == 0 ? tone : std::string();
}

// Whether the microphone handed on `count` samples while `taken` listened.
::testing::AssertionResult Capture(CoreMicrophone* mic, Taken& taken, size_t count)
{
    mic->AddConsumer(&taken);
    bool enough = false;
    {
        std::unique_lock<std::mutex> hold(taken.m);
        enough = taken.cv.wait_for(hold, std::chrono::seconds(20), [&] { return taken.samples.size() >= count; });
    }
    mic->RemoveConsumer(&taken);
    if (enough)
        return ::testing::AssertionSuccess();
    std::lock_guard<std::mutex> hold(taken.m);
    return ::testing::AssertionFailure() << "only " << taken.samples.size() << " samples";
}

std::vector<int16_t> FileSamples(const std::string& path, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> written(count);
    in.read(reinterpret_cast<char*>(written.data()), std::streamsize(written.size() * 2));
    return written;
}


}  // namespace

// The file driver reading the tone, and the microphones over it.
class SdlMicrophone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.made());
        tone = WriteTone(dir);
        if (tone.empty())
            GTEST_SKIP() << "sox could not write the tone";
        audio.emplace(tone);
        ASSERT_GE(enumerator.Count(), 1) << SDL_GetError();
    }
    hosttest::CaseHeap heap;
    kestrel::testing::ScratchFolder dir;
    std::string tone;
    std::optional<hosttest::DiskAudio> audio;
    SdlMicrophoneEnumerator enumerator{"disk"};
    MicrophoneDeviceList list{&enumerator};
};

TEST_F(SdlMicrophone, CapturesATonePlayedIntoTheFileDriver)
{
    CoreMicrophone* mic = list.GetOrCreate(0, 50, false);
    EXPECT_FALSE(mic->DeviceName().empty());
    mic->SetSilenceLevel(2000, 0);
    Taken taken;
    ASSERT_TRUE(Capture(mic, taken, 4096));
    EXPECT_FALSE(mic->Capturing());
    // The tone as sox wrote it: the file's first samples, at gain 50 (factor 1).
    const std::vector<int16_t> written = FileSamples(tone, 4096);
    int32_t peak = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(taken.samples[i], written[i]) << i;
        peak = std::max(peak, std::abs(int32_t(taken.samples[i])));
        if (taken.samples[i] != written[i])
            break;
    }
    EXPECT_GT(peak, 16000);
    // Buffers faster than real time are stamped 32 ms apart (256 samples at 8000 Hz), later
    // ones at the clock: never closer, but for those that would lead the clock by more than
    // the limit, which stay at the limit; the file reads fast enough for some to be 32 ms
    // apart however loaded the machine.
    ASSERT_GE(taken.stamps.size(), 3u);
    const uint32_t limit = CoreMicrophone::kStampLeadLimitMs;
    size_t exact = 0;
    for (size_t i = 1; i < taken.stamps.size(); ++i) {
        const uint32_t gap = taken.stamps[i] - taken.stamps[i - 1];
        EXPECT_LT(gap, 0x80000000u) << "back in time at " << i;
        EXPECT_LE(taken.stamps[i], taken.clock[i] + limit) << i;
        EXPECT_TRUE(gap >= 32u || taken.stamps[i] >= taken.clock[i - 1] + limit) << i << ": " << gap << " ms";
        exact += gap == 32u;
    }
    EXPECT_GT(exact, 0u);
}

TEST_F(SdlMicrophone, AMicrophonePastTheDeviceListCapturesFromTheDefaultDevice)
{
    const int32_t count = enumerator.Count();
    // The file driver's only capture device is also the default one, and the driver cannot
    // name a default.
    EXPECT_EQ(enumerator.DefaultIndex(), 0);
    CoreMicrophone* mic = list.GetOrCreate(count + 2, 50, false);
    EXPECT_TRUE(mic->DeviceName().empty());
    Taken taken;
    ASSERT_TRUE(Capture(mic, taken, 1024));
    const std::vector<int16_t> written = FileSamples(tone, 1024);
    std::lock_guard<std::mutex> hold(taken.m);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), taken.samples.begin()));
}

// The device list is looked at again only after SDL told of a capture device that came or
// went: its events as posted, whether or not the queue is read.
TEST_F(SdlMicrophone, ACaptureDeviceEventMarksTheDevicesChangedOnce)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    auto post = [](Uint32 type, Uint8 capture) {
        SDL_Event event{};
        event.type = type;
        event.adevice.iscapture = capture;
        SDL_PushEvent(&event);
    };
    // The first look is one.
    EXPECT_TRUE(enumerator.TakeDevicesChanged());
    struct Step {
        const char* name;
        Uint32 type;  // 0: nothing posted
        Uint8 capture;
        bool changed;
    } const steps[] = {
        {"nothing told", 0, 0, false},
        {"a capture device added", SDL_AUDIODEVICEADDED, 1, true},
        {"told once", 0, 0, false},
        {"a capture device removed", SDL_AUDIODEVICEREMOVED, 1, true},
        {"an output device added", SDL_AUDIODEVICEADDED, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.type)
            post(step.type, step.capture);
        EXPECT_EQ(enumerator.TakeDevicesChanged(), step.changed);
    }
    SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// Where no audio driver starts there is no input device: none is counted or named, the default
// is the first, and a microphone gets no capture device to read.
TEST(SdlMicrophoneWithoutDevices, NoneIsListedAndNoneOpens)
{
    hosttest::CaseHeap heap;
    if (SDL_GetCurrentAudioDriver())
        SDL_AudioQuit();
    SdlMicrophoneEnumerator enumerator{"no-such-driver"};
    EXPECT_EQ(enumerator.Count(), 0);
    EXPECT_EQ(enumerator.Name(0), "");
    EXPECT_EQ(enumerator.Name(-1), "");
    EXPECT_EQ(enumerator.DefaultIndex(), 0);
    MicrophoneDeviceList list{&enumerator};
    CoreMicrophone* mic = list.GetOrCreate(0, 50, false);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(enumerator.Open(*mic), nullptr);
    EXPECT_FALSE(mic->Capturing());
}
