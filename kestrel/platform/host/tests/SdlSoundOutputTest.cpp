// The SDL sound output on SDL's dummy driver (a device that pulls like real hardware but
// plays nothing), and on a driver that does not exist.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "gc/EnterFrame.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/platform/host/SdlAudioOutputDeviceManager.h"
#include "kestrel/platform/host/SdlSoundOutput.h"

namespace {

class Player : public SoundPlayerLink {
public:
    SoundDecompressor* CreateSoundDecoder(int32_t codec) override { return CreateBuiltinSoundDecompressor(codec, nullptr); }
    bool IsSoundPaused() override { return false; }
    const SoundXform* GlobalSoundTransform() override { return &xf; }
    void AdjustSoundCount(bool) override {}
    void QueueCompletedChannel(CSoundChannel* c) override { c->Release(); }
    void RequestFrameNow() override {}
    SoundXform xf;
};

struct Tone {
    std::vector<int16_t> samples = std::vector<int16_t>(44100, 500);
    SoundDescriptor d;
    Tone()
    {
        d.flags = 0xE;  // 44.1 kHz 16-bit mono
        d.data = reinterpret_cast<const uint8_t*>(samples.data());
        d.dataLength = int32_t(samples.size() * 2);
        d.sampleCount = int32_t(samples.size());
        d.complete = true;
    }
};

bool Start(SdlSoundOutput& out, Player& player, Tone& tone)
{
    auto* c = new CSoundChannel(&player);
    c->descriptor = &tone.d;
    c->AddRef();
    const bool ok = out.AddChannel(c, 10);
    c->Release();
    return ok;
}

// Decoders take their memory from FixedMalloc, which needs the page heap.
class SdlSoundOutputTest : public CoreHeapFixture {};

// The SDL manager, counting its readings of the driver's list.
class CountingDevices : public SdlAudioOutputDeviceManager {
public:
    using SdlAudioOutputDeviceManager::SdlAudioOutputDeviceManager;
    int32_t reads = 0;

protected:
    bool ReadDevices(std::vector<OutputDeviceEntry>* devices, int32_t* defaultIndex) override
    {
        ++reads;
        return SdlAudioOutputDeviceManager::ReadDevices(devices, defaultIndex);
    }
};

void PostDeviceNotice(uint32_t type, bool capture)
{
    SDL_Event e{};
    e.type = type;
    e.adevice.iscapture = capture ? 1 : 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

}  // namespace

TEST_F(SdlSoundOutputTest, DummyDriverOpensPlaysAndClosesCleanly)
{
    Player player;
    Tone tone;
    SdlSoundOutput out("dummy");
    out.Init();
    ASSERT_TRUE(Start(out, player, tone)) << out.LastError();
    EXPECT_TRUE(out.IsDeviceOpen());
    EXPECT_EQ(out.LastError(), "");
    // A request of three blocks: past the silent primer the mix of the tone comes out.
    std::vector<uint8_t> request(3 * 4096);
    out.Render(request.data(), int32_t(request.size()));
    const int16_t* s = reinterpret_cast<const int16_t*>(request.data());
    EXPECT_TRUE(std::count(s, s + request.size() / 2, int16_t(500)) >= 4096);
    EXPECT_FALSE(out.IsOutputSilent());
    out.Shutdown();
    EXPECT_FALSE(out.IsDeviceOpen());
    EXPECT_EQ(out.channels, nullptr);
}

// The mix on the audio thread runs inside an entry frame of the heap, and both locks it holds
// are recorded with the frame: an out-of-memory abort there releases them.
TEST_F(SdlSoundOutputTest, TheMixRunsEnteredWithItsLocksRecordedForAnAbort)
{
    struct Watching : Player {
        const SoundXform* GlobalSoundTransform() override
        {
            if (out) {
                ++mixes;
                entered = entered && corvex::EnterFrame::current() != nullptr;
                mixerHolds = out->Lock().getHoldCount();
            }
            return Player::GlobalSoundTransform();
        }
        SdlSoundOutput* out = nullptr;
        int32_t mixes = 0;
        bool entered = true;
        uint32_t mixerHolds = 0;
    } player;
    Tone tone;
    SdlSoundOutput out("dummy");
    out.Init();
    ASSERT_TRUE(Start(out, player, tone)) << out.LastError();
    // The dummy driver's own thread mixes too, under the same mixer lock.
    {
        CriticalSectionLock hold(out.Lock());
        player.out = &out;
    }
    std::vector<uint8_t> request(3 * 4096);
    out.Render(request.data(), int32_t(request.size()));
    {
        CriticalSectionLock hold(out.Lock());
        player.out = nullptr;
    }
    EXPECT_GT(player.mixes, 0);
    EXPECT_TRUE(player.entered);
    EXPECT_EQ(player.mixerHolds, 1u);
    EXPECT_EQ(corvex::EnterFrame::current(), nullptr);
    EXPECT_EQ(out.Lock().getHoldCount(), 0u);
    out.Shutdown();
}

TEST_F(SdlSoundOutputTest, ClosedDeviceRendersSilence)
{
    SdlSoundOutput out("dummy");
    out.Init();
    std::vector<uint8_t> request(1000, 0xAB);
    out.Render(request.data(), int32_t(request.size()));
    EXPECT_TRUE(std::all_of(request.begin(), request.end(), [](uint8_t b) { return b == 0; }));
    out.Shutdown();
}

TEST_F(SdlSoundOutputTest, MissingDeviceGivesAClearErrorAndRefusesSounds)
{
    Player player;
    Tone tone;
    SdlSoundOutput out("no-such-driver");
    out.Init();
    EXPECT_FALSE(Start(out, player, tone));
    EXPECT_FALSE(out.IsDeviceOpen());
    EXPECT_EQ(out.LastError().rfind("no sound output: ", 0), 0u) << out.LastError();
    EXPECT_EQ(out.channels, nullptr);
    out.Shutdown();
}

// Without a sound device every try fails alike, and the sound libraries print lines of their own
// each time: a failed output is not tried again for every new sound.
TEST_F(SdlSoundOutputTest, AFailedOutputIsNotTriedAgainForEachSound) {
    Player player;
    Tone tone;
    SdlSoundOutput out("no-such-driver");
    out.Init();
    EXPECT_FALSE(Start(out, player, tone));
    const std::string first = out.LastError();
    ASSERT_EQ(first.rfind("no sound output: ", 0), 0u) << first;
    // A try would leave the library's newer error in its place.
    SDL_SetError("not tried again");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Start(out, player, tone));
    EXPECT_EQ(out.LastError(), first);
    EXPECT_STREQ(SDL_GetError(), "not tried again");
    EXPECT_FALSE(out.IsDeviceOpen());
    out.Shutdown();
}

TEST_F(SdlSoundOutputTest, DevicesAreListedAndTheOutputOpensOnTheTrackedSelection)
{
    Player player;
    Tone tone;
    SdlSoundOutput out("dummy");
    out.Init();
    // The dummy driver has its default device only.
    std::vector<std::string> names;
    int32_t defaultIndex = -1;
    ASSERT_TRUE(out.ListDevices(&names, &defaultIndex));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(defaultIndex, 0);
    {
        SdlAudioOutputDeviceManager devices(out);
        EXPECT_EQ(devices.GetDeviceCount(), 1);
        EXPECT_EQ(devices.DeviceToOpen(), "");  // untracked: the system default
        devices.SetEnabled(true, AudioOutputDeviceManager::kTracking, nullptr);
        EXPECT_EQ(devices.DeviceToOpen(), names[0]);
        ASSERT_TRUE(Start(out, player, tone)) << out.LastError();
        EXPECT_TRUE(out.IsDeviceOpen());
        out.CloseOutputDevice(true);
    }
    EXPECT_FALSE(out.chooseDevice);
    // A chosen device that does not open gives way to the default.
    out.chooseDevice = [] { return std::string("no such device"); };
    out.OpenOutput();
    EXPECT_TRUE(out.IsDeviceOpen()) << out.LastError();
    out.Shutdown();
    // A driver that does not start lists nothing.
    SdlSoundOutput missing("no-such-driver");
    missing.Init();
    EXPECT_FALSE(missing.ListDevices(&names, &defaultIndex));
    EXPECT_TRUE(names.empty());
    missing.Shutdown();
}

TEST_F(SdlSoundOutputTest, SdlNoticesOfOutputDevicesHaveTheListReadAgain)
{
    struct sigaction interruptBefore {};
    sigaction(SIGINT, nullptr, &interruptBefore);
    SdlSoundOutput out("dummy");
    out.Init();
    {
        CountingDevices devices(out);
        devices.SetEnabled(true, AudioOutputDeviceManager::kTracking, nullptr);
        devices.WatchDevices(0);  // the first look reads
        EXPECT_EQ(devices.reads, 2);
        struct Case {
            const char* name;
            uint32_t type;  // 0: none
            bool capture;
            int32_t reads;
        } cases[] = {
            {"no notice", 0, false, 0},
            {"an output came", SDL_AUDIODEVICEADDED, false, 1},
            {"an output went", SDL_AUDIODEVICEREMOVED, false, 1},
            {"a microphone came", SDL_AUDIODEVICEADDED, true, 0},
        };
        int64_t now = 0;
        for (const Case& c : cases) {
            if (c.type)
                PostDeviceNotice(c.type, c.capture);
            const int32_t before = devices.reads;
            devices.WatchDevices(now += 10);
            EXPECT_EQ(devices.reads - before, c.reads) << c.name;
        }
        // Two notices before one look: one reading.
        PostDeviceNotice(SDL_AUDIODEVICEADDED, false);
        PostDeviceNotice(SDL_AUDIODEVICEREMOVED, false);
        const int32_t before = devices.reads;
        devices.WatchDevices(now += 10);
        devices.WatchDevices(now += 10);
        EXPECT_EQ(devices.reads - before, 1);
        EXPECT_EQ(devices.PendingChanges(), 0);  // the dummy driver's list stayed as it was
        // SDL's queue runs, but an interrupt still ends the process as before.
        struct sigaction interrupt {};
        sigaction(SIGINT, nullptr, &interrupt);
        EXPECT_EQ(interrupt.sa_handler, interruptBefore.sa_handler);
    }
    // Without a manager SDL posts none, so none pile up.
    EXPECT_EQ(SDL_EventState(SDL_AUDIODEVICEADDED, SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(SDL_EventState(SDL_AUDIODEVICEREMOVED, SDL_QUERY), SDL_DISABLE);
    out.Shutdown();
}
