// The enhanced microphone's processing: played sound that comes back into the microphone is
// cancelled, at the capture rate and from a 44.1 kHz stereo output alike, and the process's
// mode decides whether a microphone captures through the kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/EnhancedAudioManager.h"
#include "kestrel/media/microphone/KitCaptureDeviceChoice.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"

namespace {

constexpr int32_t kRate = 8000;
constexpr int32_t kFrame = 256;

double Energy(const std::vector<int16_t>& v, size_t from, size_t to)
{
    double e = 0;
    for (size_t i = from; i < to; ++i)
        e += double(v[i]) * double(v[i]);
    return e;
}

// Noise as an output would play it: `frames` frames at `channels` channels.
std::vector<int16_t> Noise(std::mt19937& random, int32_t frames, int32_t channels)
{
    std::normal_distribution<double> d(0, 4000);
    std::vector<int16_t> v(size_t(frames) * size_t(channels));
    for (size_t i = 0; i < v.size(); i += size_t(channels)) {
        const auto s = int16_t(std::clamp(d(random), -32768.0, 32767.0));
        for (int32_t c = 0; c < channels; ++c)
            v[i + size_t(c)] = s;
    }
    return v;
}

} // namespace

// The microphone hears the played noise at half its level, a few samples late: after three
// seconds the kit leaves less than a thousandth of that echo's energy (the noise suppression
// alone, without the played sound to compare with, leaves about a thirtieth).
TEST(DuplexAudioKit, PlayedSoundHeardAgainIsCancelled)
{
    DuplexAudioKit kit;
    std::mt19937 random(7);
    std::vector<int16_t> heard, cleaned;
    std::vector<int16_t> previous(kFrame, 0);
    constexpr int32_t kDelay = 40;
    for (int32_t n = 0; n < 4 * kRate / kFrame; ++n) {
        const std::vector<int16_t> played = Noise(random, kFrame, 1);
        kit.Render(played.data(), kFrame, kRate, 1);
        std::vector<int16_t> buffer(kFrame);
        for (int32_t i = 0; i < kFrame; ++i) {
            const int32_t at = i - kDelay;
            buffer[size_t(i)] = int16_t((at >= 0 ? played[size_t(at)] : previous[size_t(kFrame + at)]) / 2);
        }
        previous = played;
        heard.insert(heard.end(), buffer.begin(), buffer.end());
        kit.Process(buffer.data(), kFrame, kRate);
        cleaned.insert(cleaned.end(), buffer.begin(), buffer.end());
    }
    const size_t from = heard.size() - size_t(kRate);
    EXPECT_LT(Energy(cleaned, from, heard.size()), Energy(heard, from, heard.size()) / 1000);
}

// The player's mix at 44.1 kHz in stereo is brought to the capture rate before it is compared.
TEST(DuplexAudioKit, AnOutputOfAnotherRateIsResampled)
{
    DuplexAudioKit kit;
    std::vector<int16_t> buffer(kFrame, 0);
    kit.Process(buffer.data(), kFrame, kRate);  // the capture rate is known from here on
    std::mt19937 random(3);
    const std::vector<int16_t> played = Noise(random, 4410, 2);
    kit.Render(played.data(), 4410, 44100, 2);
    // A tenth of a second at 8 kHz, give or take the resampler's delay.
    EXPECT_NEAR(double(kit.Queued()), 800, 16);
    // What no capture took is dropped past a second.
    for (int i = 0; i < 20; ++i)
        kit.Render(played.data(), 4410, 44100, 2);
    EXPECT_EQ(kit.Queued(), size_t(kRate * DuplexAudioKit::kMaxQueuedMs / 1000));
}

// Given the microphone's silence level, the kit cuts what is left of the echo: a buffer that
// played sound reached and that stays below the level comes out silent. Louder capture, capture
// while nothing plays, and any capture without a level pass.
TEST(DuplexAudioKit, EchoLeftBelowTheSilenceLevelComesOutSilent)
{
    struct Case {
        double toneAmplitude;  // what the microphone hears besides the echo
        bool playing;
        uint16_t level;
        bool silent;
    } cases[] = {
        {300, true, 6553, true},      // a mean of about 190 under 10 % of the scale (410)
        {2000, true, 6553, false},    // a mean of about 1270
        {300, false, 6553, false},    // nothing played
        {300, true, 0, false},        // no level
        {300, true, 65535, true},     // the whole scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toneAmplitude);
        SCOPED_TRACE(c.level);
        DuplexAudioKit kit;
        kit.SetSilenceLevel(c.level);
        EXPECT_EQ(kit.SilenceLevel(), c.level);
        std::mt19937 random(11);
        std::vector<int16_t> buffer(kFrame);
        for (int32_t n = 0; n < 20; ++n) {
            if (c.playing) {
                const std::vector<int16_t> played = Noise(random, kFrame, 1);
                kit.Render(played.data(), kFrame, kRate, 1);
            }
            for (int32_t i = 0; i < kFrame; ++i)
                buffer[size_t(i)] =
                    int16_t(c.toneAmplitude * std::sin(2 * M_PI * 440 * double(n * kFrame + i) / kRate));
            kit.Process(buffer.data(), kFrame, kRate);
        }
        const bool silent = std::all_of(buffer.begin(), buffer.end(), [](int16_t v) { return v == 0; });
        EXPECT_EQ(silent, c.silent);
    }
}


// The microphone hears a steady hiss, and from 4 s on a tone over it, with nothing played.
// With noise suppression on (the kit starts so) the hiss alone is brought down to less than a
// tenth of its energy once the suppressor learnt it (it takes some 3 s); turned off, it passes nearly as heard; the tone passes either way. The
// switch holds for a kit that already captures.
TEST(DuplexAudioKit, NoiseSuppressionOffLetsTheHissThrough)
{
    const std::vector<int16_t> hiss = streamaudiotest::SoxSound(kRate, "whitenoise vol 0.05", 5);
    const std::vector<int16_t> tone = streamaudiotest::SoxSound(kRate, "sine 440 vol 0.3", 5);
    ASSERT_EQ(hiss.size(), size_t(5 * kRate)) << "sox made no noise";
    ASSERT_EQ(tone.size(), hiss.size()) << "sox made no tone";
    std::vector<int16_t> heard(hiss.size());
    for (size_t i = 0; i < heard.size(); ++i)
        heard[i] = int16_t(hiss[i] + (i >= size_t(kRate) * 4 ? tone[i] : 0));
    const struct {
        const char* name;
        bool switchedOff;  // before the first capture
        bool offOnceRunning;  // after half a second of capture
        bool suppressed;
    } cases[] = {
        {"as it starts", false, false, true},
        {"off", true, false, false},
        {"off while capturing", false, true, false},
        {"off, then on again", true, false, true},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        DuplexAudioKit kit;
        EXPECT_TRUE(kit.NoiseSuppression());
        if (c.switchedOff)
            kit.SetNoiseSuppression(false);
        if (n == 3)
            kit.SetNoiseSuppression(true);
        std::vector<int16_t> cleaned;
        for (size_t at = 0; at + kFrame <= heard.size(); at += kFrame) {
            if (c.offOnceRunning && at >= size_t(kRate) / 2 && kit.NoiseSuppression())
                kit.SetNoiseSuppression(false);
            std::vector<int16_t> buffer(heard.begin() + ptrdiff_t(at), heard.begin() + ptrdiff_t(at + kFrame));
            kit.Process(buffer.data(), kFrame, kRate);
            cleaned.insert(cleaned.end(), buffer.begin(), buffer.end());
        }
        // The hiss alone, once the suppressor learnt it; the tone over it, at the end.
        const size_t hissFrom = size_t(kRate) * 3, hissTo = size_t(kRate) * 4;
        const size_t toneFrom = size_t(kRate) * 9 / 2, toneTo = cleaned.size();
        const double hissIn = Energy(heard, hissFrom, hissTo), hissOut = Energy(cleaned, hissFrom, hissTo);
        if (c.suppressed)
            EXPECT_LT(hissOut, hissIn / 10);
        else
            EXPECT_GT(hissOut, hissIn / 2);
        EXPECT_GT(Energy(cleaned, toneFrom, toneTo), Energy(tone, toneFrom, toneTo) / 2);
    }
}

namespace {

class SilentDevice final : public AudioCaptureDevice {
public:
    using AudioCaptureDevice::AudioCaptureDevice;
    bool Read(int16_t*, bool* gotData, bool*) override
    {
        *gotData = false;
        return true;
    }
    bool Open(uint32_t) override { return true; }
    void Close() override {}
};

} // namespace

TEST(EnhancedAudioManager, TheModeDecidesTheDeviceMicrophonesOpen)
{
    EnhancedAudioManager manager;
    CoreMicrophone mic(0, "Mic", 50, false);
    EXPECT_FALSE(manager.AcquireCaptureDevice(mic, std::make_unique<SilentDevice>(&mic))->IsEnhanced());
    EXPECT_EQ(manager.ActiveKit(), nullptr);
    EXPECT_TRUE(manager.SetEnhancedMode(true));
    EXPECT_FALSE(manager.SetEnhancedMode(true));
    std::unique_ptr<AudioCaptureDevice> enhanced = manager.AcquireCaptureDevice(mic, std::make_unique<SilentDevice>(&mic));
    ASSERT_TRUE(enhanced->IsEnhanced());
    EXPECT_EQ(enhanced->GetLevelScale(), 4096);
    EXPECT_NE(manager.ActiveKit(), nullptr);
    // Without a system device there is none to enhance.
    EXPECT_EQ(manager.AcquireCaptureDevice(mic, nullptr), nullptr);
    EXPECT_TRUE(manager.SetEnhancedMode(false));
    EXPECT_EQ(manager.ActiveKit(), nullptr);
    // A device made in enhanced mode keeps working after the switch back.
    bool got = true, aux = false;
    int16_t sample = 0;
    EXPECT_TRUE(enhanced->Read(&sample, &got, &aux));
    EXPECT_FALSE(manager.AcquireCaptureDevice(mic, std::make_unique<SilentDevice>(&mic))->IsEnhanced());
}

namespace {

// A device that hears a quiet hiss, a buffer each buffer's time, until its owner stops.
class PacedDevice final : public AudioCaptureDevice {
public:
    using AudioCaptureDevice::AudioCaptureDevice;
    bool Read(int16_t* buffer, bool* gotData, bool*) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int32_t i = 0; i < Owner()->Format().sampleCount; ++i)
            buffer[i] = int16_t((i * 7919) % 64 - 32);
        *gotData = true;
        return !Owner()->StopRequested();
    }
    bool Open(uint32_t) override { return true; }
    void Close() override {}
};

struct Listener final : MicrophoneConsumer {
    void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
    void OnMicrophoneActivityChange() override {}
};

bool Eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A microphone of an enhanced-mode manager whose devices are paced ones, through the kit's
// input unless the plain-device override is set.
struct EnhancedMicrophone {
    EnhancedAudioManager manager;
    DuplexAudioKit* kit = nullptr;
    CoreMicrophone::DeviceFactory factory = [this](CoreMicrophone& owner) {
        return manager.AcquireCaptureDevice(owner, std::make_unique<PacedDevice>(&owner));
    };
    CoreMicrophone mic{0, "Mic", 50, false, factory};
    Listener listener;
    EnhancedMicrophone()
    {
        if (manager.SetEnhancedMode(true))
            kit = manager.ActiveKit();
    }
    // The capture runs through the kit.
    bool Open()
    {
        mic.AddConsumer(&listener);
        return Eventually([&] { return manager.KitInputOwner() == &mic; });
    }
};

} // namespace

// The kit's echo canceller hears one microphone: a second microphone opening in enhanced mode
// takes the kit's input, and the first one's capture stops and counts the take-over. With the
// plain-device override a microphone opens the system's own device even in enhanced mode.
TEST(EnhancedAudioManager, OneMicrophoneOfTheProcessCapturesThroughTheKit)
{
    EnhancedAudioManager manager;
    ASSERT_TRUE(manager.SetEnhancedMode(true));
    auto factory = [&](CoreMicrophone& owner) { return manager.AcquireCaptureDevice(owner, std::make_unique<PacedDevice>(&owner)); };
    CoreMicrophone first(0, "First", 50, false, factory);
    CoreMicrophone second(1, "Second", 50, false, factory);
    Listener a, b;
    first.AddConsumer(&a);
    ASSERT_TRUE(Eventually([&] { return manager.KitInputOwner() == &first; }));
    second.AddConsumer(&b);
    ASSERT_TRUE(Eventually([&] { return manager.KitInputOwner() == &second && !first.Capturing(); }));
    EXPECT_EQ(first.Disposals(), 1u);
    EXPECT_EQ(second.Disposals(), 0u);
    EXPECT_TRUE(second.Capturing());
    second.RemoveConsumer(&b);
    // The device closed with the capture: nobody holds the kit's input.
    EXPECT_EQ(manager.KitInputOwner(), nullptr);

    manager.SetPlainOverride(true);
    std::unique_ptr<AudioCaptureDevice> plain = manager.AcquireCaptureDevice(first, std::make_unique<PacedDevice>(&first));
    EXPECT_FALSE(plain->IsEnhanced());
    EXPECT_EQ(manager.KitInputOwner(), nullptr);
    manager.SetPlainOverride(false);
    EXPECT_TRUE(manager.AcquireCaptureDevice(first, std::make_unique<PacedDevice>(&first))->IsEnhanced());
    first.RemoveConsumer(&a);
}

// A microphone's silence level reaches the kit while its capture runs through it, as a 16-bit
// share of the scale; a microphone that captures nothing, or through the system's own device,
// leaves the kit's level as it was.
TEST(EnhancedAudioManager, ASilenceLevelReachesTheKitOfAnOpenEnhancedDevice)
{
    EnhancedMicrophone m;
    EnhancedAudioManager& manager = m.manager;
    DuplexAudioKit* kit = m.kit;
    ASSERT_NE(kit, nullptr);
    CoreMicrophone& mic = m.mic;
    Listener& listener = m.listener;
    mic.SetSilenceLevel(-1, 50);
    EXPECT_EQ(kit->SilenceLevel(), 0) << "no capture yet";
    EXPECT_EQ(mic.SilenceLevel(), 50);
    ASSERT_TRUE(m.Open());
    const struct {
        double level;
        uint16_t passed;
    } levels[] = {{50, 32767}, {100, 65535}, {33.3, 21823}, {250, 65535}, {-4, 0}, {0.01, 6}};
    for (const auto& l : levels) {
        mic.SetSilenceLevel(2000, l.level);
        EXPECT_EQ(kit->SilenceLevel(), l.passed) << l.level;
    }
    mic.SetSilenceLevel(2000, 10);
    mic.RemoveConsumer(&listener);
    mic.SetSilenceLevel(2000, 90);
    EXPECT_EQ(kit->SilenceLevel(), 6553) << "the capture ended";

    manager.SetPlainOverride(true);
    CoreMicrophone plain(1, "Plain", 50, false, m.factory);
    plain.AddConsumer(&listener);
    ASSERT_TRUE(Eventually([&] { return plain.Capturing(); }));
    plain.SetSilenceLevel(2000, 90);
    EXPECT_EQ(kit->SilenceLevel(), 6553) << "a plain device has no kit";
    plain.RemoveConsumer(&listener);
    manager.SetPlainOverride(false);
}

// A microphone's noise suppression reaches the kit while its capture runs through it: on for a
// level below 0 dB, off at 0 (or a level above, which counts as 0), whatever the codec.
TEST(EnhancedAudioManager, ANoiseSuppressionLevelReachesTheKitOfAnOpenEnhancedDevice)
{
    EnhancedMicrophone m;
    ASSERT_NE(m.kit, nullptr);
    m.mic.SetNoiseSuppressionLevel(0);
    EXPECT_TRUE(m.kit->NoiseSuppression()) << "no capture yet";
    ASSERT_TRUE(m.Open());
    const struct {
        const char* codec;
        int32_t db;
        bool on;
    } levels[] = {{"nellymoser", 0, false}, {"nellymoser", -30, true}, {"speex", 0, false},
                  {"speex", -1, true},      {"speex", 12, false},       {"speex", -60, true}};
    for (const auto& l : levels) {
        m.mic.SetCodec(l.codec);
        m.mic.SetNoiseSuppressionLevel(l.db);
        EXPECT_EQ(m.kit->NoiseSuppression(), l.on) << l.codec << " " << l.db;
    }
    m.mic.SetNoiseSuppressionLevel(0);
    m.mic.RemoveConsumer(&m.listener);
    m.mic.SetNoiseSuppressionLevel(-30);
    EXPECT_FALSE(m.kit->NoiseSuppression()) << "the capture ended";
}

// The outputs closing stop the kit: it forgets what it learnt and passes capture through, until
// the next question whether it is active starts it again.
TEST(EnhancedAudioManager, AStoppedKitPassesCaptureThroughUntilItStartsAgain)
{
    EnhancedAudioManager manager;
    EXPECT_FALSE(manager.IsKitRunning());
    ASSERT_TRUE(manager.SetEnhancedMode(true));
    DuplexAudioKit* kit = manager.ActiveKit();
    ASSERT_NE(kit, nullptr);
    EXPECT_TRUE(manager.IsKitRunning());
    std::mt19937 random(7);
    // Played sound heard back is cancelled while the kit runs...
    const std::vector<int16_t> played = Noise(random, kFrame * 40, 1);
    auto echoed = [&] {
        std::vector<int16_t> heard;
        for (int32_t f = 0; f < 40; ++f) {
            std::vector<int16_t> frame(played.begin() + f * kFrame, played.begin() + (f + 1) * kFrame);
            kit->Render(frame.data(), kFrame, kRate, 1);
            kit->Process(frame.data(), kFrame, kRate);
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
        return heard;
    };
    const std::vector<int16_t> cancelled = echoed();
    EXPECT_LT(Energy(cancelled, kFrame * 30, kFrame * 40), Energy(played, kFrame * 30, kFrame * 40) / 4);
    // ...and passes through untouched once stopped.
    manager.StopKit();
    EXPECT_FALSE(manager.IsKitRunning());
    EXPECT_EQ(echoed(), played);
    EXPECT_TRUE(manager.IsKitActive());
    EXPECT_TRUE(manager.IsKitRunning());
    EXPECT_EQ(manager.ActiveKit(), kit);
}

// The kit's input is the system device of the microphone's name: equal ignoring case first
// (even when an earlier name contains it), then a name that contains it, then one equal
// ignoring case over the shorter length; among the first 32 names, each cut to 255 bytes.
TEST(KitCaptureDeviceChoice, TheMicrophonesNameChoosesTheDevice)
{
    std::vector<std::string> many(32, "Line In");
    many.push_back("Desk Mic");
    const std::string longName = std::string(300, 'x') + "Desk Mic";
    const struct {
        std::vector<std::string> names;
        const char* microphone;
        std::string chosen;
    } cases[] = {
        {{"USB Headset Microphone", "usb headset"}, "USB Headset", "usb headset"},
        {{"Front Mic", "USB Headset Microphone", "USB Headset 2"}, "USB Headset", "USB Headset Microphone"},
        {{"Line In", "usb headset microphone (2)"}, "USB HEADSET", "usb headset microphone (2)"},
        {{"Line In", "Front Mic"}, "USB Headset", ""},
        {many, "Desk Mic", ""},
        {{longName}, "Desk Mic", ""},
        {{}, "Desk Mic", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseKitCaptureDevice(c.names, c.microphone), c.chosen) << c.microphone;
}

namespace {

// The system's devices by name, recording what each microphone opened; the list may change
// order under the microphones.
class NamedDevices final : public MicrophoneEnumerator {
public:
    int32_t Count() override
    {
        std::lock_guard<std::mutex> hold(lock);
        return int32_t(names.size());
    }
    std::string Name(int32_t index) override
    {
        std::lock_guard<std::mutex> hold(lock);
        return index >= 0 && size_t(index) < names.size() ? names[size_t(index)] : std::string();
    }
    std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone& owner) override
    {
        std::lock_guard<std::mutex> hold(lock);
        opened.push_back("#" + std::to_string(owner.Index()));
        return std::make_unique<PacedDevice>(&owner);
    }
    std::unique_ptr<AudioCaptureDevice> OpenNamed(CoreMicrophone& owner, const std::string& name) override
    {
        std::lock_guard<std::mutex> hold(lock);
        opened.push_back(name);
        return std::make_unique<PacedDevice>(&owner);
    }
    size_t Opened()
    {
        std::lock_guard<std::mutex> hold(lock);
        return opened.size();
    }
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<std::string> opened;
};

} // namespace

// In enhanced mode a microphone opens the device of its name, wherever the list has it now;
// in plain mode (and with the plain-device override) the device of its index.
TEST(EnhancedAudioManager, TheKitsInputIsTheDeviceOfTheMicrophonesName)
{
    NamedDevices devices;
    devices.names = {"Built-in Audio", "Desk MIC"};
    MicrophoneDeviceList list(&devices);
    CoreMicrophone* mic = list.GetOrCreate(1, 50, false);
    ASSERT_EQ(mic->DeviceName(), "Desk MIC");
    {
        std::lock_guard<std::mutex> hold(devices.lock);
        devices.names = {"desk mic", "Built-in Audio"};
    }
    Listener listener;
    const auto openOnce = [&] {
        const size_t before = devices.Opened();
        mic->AddConsumer(&listener);
        EXPECT_TRUE(Eventually([&] { return devices.Opened() > before; }));
        mic->RemoveConsumer(&listener);
    };
    openOnce();
    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(true));
    openOnce();
    list.Enhanced().SetPlainOverride(true);
    openOnce();
    list.Enhanced().SetPlainOverride(false);
    EXPECT_EQ(devices.opened, (std::vector<std::string>{"#1", "desk mic", "#1"}));
}

// The mode changing under a capture that is still taken: the capture thread opens a device of
// the new kind (the system's own by index again after the kit's by name); with nobody left to
// take the sound the thread ends instead.
TEST(EnhancedAudioManager, ACaptureFollowsTheModeWhileItsSoundIsTaken)
{
    NamedDevices devices;
    devices.names = {"Built-in Audio", "Desk Mic"};
    MicrophoneDeviceList list(&devices);
    CoreMicrophone* mic = list.GetOrCreate(1, 50, false);
    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(true));
    Listener listener;
    mic->AddConsumer(&listener);
    ASSERT_TRUE(Eventually([&] { return devices.Opened() == 1; }));
    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(false));
    ASSERT_TRUE(Eventually([&] { return devices.Opened() == 2; }));
    EXPECT_TRUE(mic->Capturing());
    EXPECT_EQ(devices.opened, (std::vector<std::string>{"Desk Mic", "#1"}));
    // Back to enhanced while the plain-device override holds: the system's device serves.
    list.Enhanced().SetPlainOverride(true);
    ASSERT_TRUE(list.Enhanced().SetEnhancedMode(true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(devices.Opened(), 2u);
    list.Enhanced().SetPlainOverride(false);
    ASSERT_TRUE(Eventually([&] { return devices.Opened() == 3; }));
    mic->RemoveConsumer(&listener);
    EXPECT_FALSE(mic->Capturing());
    EXPECT_EQ(devices.opened.back(), "Desk Mic");
}
