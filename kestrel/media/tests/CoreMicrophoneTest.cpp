// The microphone core: its settings and their rules, the format word and samples per buffer,
// the device list across a rebuild, and the capture loop (gain, silence, time stamps, sample
// data) over a capture device the test feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrel/media/microphone/AudioCaptureDevice.h"
#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/media/netstream/PublishQueue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

CoreMicrophone MakeMicrophone() { return CoreMicrophone(0, "Mic", 50, false); }

// Buffers the test queues, handed out one per Read; Read waits while none is queued.
struct MicFeed {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::vector<int16_t>> buffers;
    int opened = 0;
    uint32_t openBytes = 0;
    void Push(std::vector<int16_t> b)
    {
        {
            std::lock_guard<std::mutex> hold(m);
            buffers.push_back(std::move(b));
        }
        cv.notify_all();
    }
};

class MicFedDevice final : public AudioCaptureDevice {
public:
    MicFedDevice(CoreMicrophone* owner, MicFeed* feed) : AudioCaptureDevice(owner), feed_(feed) {}
    bool Read(int16_t* buffer, bool* gotData, bool*) override
    {
        std::unique_lock<std::mutex> hold(feed_->m);
        feed_->cv.wait_for(hold, std::chrono::milliseconds(5), [&] { return !feed_->buffers.empty(); });
        *gotData = false;
        if (Owner()->StopRequested())
            return false;
        if (feed_->buffers.empty())
            return true;
        std::vector<int16_t> b = std::move(feed_->buffers.front());
        feed_->buffers.pop_front();
        std::copy(b.begin(), b.end(), buffer);
        *gotData = true;
        return true;
    }
    bool Open(uint32_t bytes) override
    {
        ++feed_->opened;
        feed_->openBytes = bytes;
        return true;
    }
    void Close() override {}

private:
    MicFeed* feed_;
};

// What the capture thread hands on.
struct SoundTaker final : MicrophoneConsumer {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<int16_t>> buffers;  // an empty one ends a talk spurt
    std::vector<uint32_t> stamps;
    std::atomic<int> changes{0};
    void OnMicrophoneBuffer(const int16_t* s, int32_t n, uint32_t t) override
    {
        {
            std::lock_guard<std::mutex> hold(m);
            buffers.emplace_back(s, s + n);
            stamps.push_back(t);
        }
        cv.notify_all();
    }
    void OnMicrophoneActivityChange() override { ++changes; }
    void OnMicrophonePacket(RtmpMessage* message) override
    {
        {
            std::lock_guard<std::mutex> hold(m);
            packets.emplace_back(message);
        }
        cv.notify_all();
    }
    bool WaitForPackets(size_t n)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return packets.size() >= n; });
    }
    std::vector<std::unique_ptr<RtmpMessage>> packets;
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return buffers.size() >= n; });
    }
};

// A microphone that hears sound all the time, over a device the test feeds, on a clock the
// test moves, with one consumer that records what it is handed.
struct ClockedMicrophone {
    explicit ClockedMicrophone(uint32_t start) : now(start)
    {
        core.SetClock([this] { return now.load(); });
        core.SetSilenceLevel(2000, 0);
    }
    MicFeed feed;
    std::atomic<uint32_t> now;
    CoreMicrophone core{0, "Mic", 50, false, [this](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); }};
    SoundTaker taker;
};

}  // namespace

TEST(CoreMicrophone, StartsAsEightKilohertzNellymoser)
{
    CoreMicrophone mic = MakeMicrophone();
    EXPECT_EQ(mic.RateKHz(), 8);
    EXPECT_EQ(mic.Codec(), "nellymoser");
    EXPECT_EQ(mic.PendingFormat(), 0x52);
    EXPECT_EQ(mic.LastGoodFormat(), 0x66);
    EXPECT_EQ(mic.Format().flags, 0x52u);
    EXPECT_EQ(mic.Format().sampleCount, 256);
    EXPECT_EQ(mic.SilenceLevel(), 10);
    EXPECT_EQ(mic.SilenceTimeout(), 2000);
    EXPECT_EQ(mic.FramesPerPacket(), 2);
    EXPECT_EQ(mic.EncodeQuality(), 6);
    EXPECT_EQ(mic.NoiseSuppressionLevel(), -30);
    EXPECT_TRUE(mic.EnableVAD());
    EXPECT_EQ(mic.GetActivityLevel(), -1);
    EXPECT_FLOAT_EQ(mic.GainMultiplier(), 1.0f);
    for (int16_t v : std::vector<int16_t>(mic.NoiseTable(), mic.NoiseTable() + CoreMicrophone::kNoiseValues))
        EXPECT_LE(std::abs(v), 2);
}

TEST(CoreMicrophone, RatesAndCodecsMakeTheFormatWord)
{
    struct Case {
        const char* codec;
        int32_t kHz;
        int32_t wantRate, wantWord;
    };
    for (const Case& k : {Case{"nellymoser", 0, 5, 0x62}, Case{"nellymoser", -7, 5, 0x62},
                          Case{"nellymoser", 12, 16, 0x42}, Case{"nellymoser", 23, 44, 0x6E},
                          Case{"nellymoser", 11, 11, 0x66}, Case{"nellymoser", 22, 22, 0x6A},
                          Case{"speex", 22, 16, 0xBA}, Case{"speex", 5, 16, 0xB2}, Case{"pcmu", 44, 8, 0x82},
                          Case{"PCMA", 16, 8, 0x72}}) {
        CoreMicrophone mic = MakeMicrophone();
        EXPECT_FALSE(mic.SetCodec(k.codec));
        mic.SetRate(k.kHz);
        EXPECT_EQ(mic.RateKHz(), k.wantRate) << k.codec << " " << k.kHz;
        EXPECT_EQ(mic.PendingFormat(), k.wantWord) << k.codec << " " << k.kHz;
    }
    CoreMicrophone mic = MakeMicrophone();
    EXPECT_TRUE(mic.SetCodec("opus"));
    EXPECT_EQ(mic.Codec(), "nellymoser");
    EXPECT_FALSE(mic.SetCodec("SPEEX"));
    EXPECT_EQ(mic.Codec(), "speex");
    mic.SetRate(22);
    mic.SetFramesPerPacket(3);
    EXPECT_EQ(mic.PendingFormat(), 0xB2);
    EXPECT_EQ(mic.FramesPerPacket(), 3);
    // The current codec again leaves the pending word alone.
    mic.SetRate(22);
    EXPECT_EQ(mic.PendingFormat(), 0xBA);
    EXPECT_FALSE(mic.SetCodec("speex"));
    EXPECT_EQ(mic.PendingFormat(), 0xBA);
}

TEST(CoreMicrophone, ParametersFollowTheirCodec)
{
    CoreMicrophone mic = MakeMicrophone();
    mic.SetFramesPerPacket(20);  // nellymoser: ignored
    EXPECT_EQ(mic.FramesPerPacket(), 2);
    mic.SetEncodeQuality(9);
    EXPECT_EQ(mic.EncodeQuality(), 6);
    mic.SetCodec("pcmu");
    mic.SetFramesPerPacket(20);
    EXPECT_EQ(mic.FramesPerPacket(), 8);
    mic.SetCodec("speex");
    mic.SetNoiseSuppressionLevel(12);
    EXPECT_EQ(mic.NoiseSuppressionLevel(), 0);
    mic.SetNoiseSuppressionLevel(-12);
    EXPECT_EQ(mic.NoiseSuppressionLevel(), -12);
    mic.SetEncodeQuality(99);
    EXPECT_EQ(mic.EncodeQuality(), 10);
    mic.SetEnableVAD(false);
    EXPECT_FALSE(mic.EnableVAD());
    mic.SetGain(0.0005);
    EXPECT_EQ(mic.Gain(), 0);
    EXPECT_EQ(mic.GainMultiplier(), 0);
    mic.SetGain(250);
    EXPECT_EQ(mic.Gain(), 100);
    EXPECT_FLOAT_EQ(mic.GainMultiplier(), 10.0f);
    mic.SetSilenceLevel(-1, 150);
    EXPECT_EQ(mic.SilenceLevel(), 100);
    EXPECT_EQ(mic.SilenceTimeout(), 2000);
    mic.SetSilenceLevel(-5, -3);
    EXPECT_EQ(mic.SilenceLevel(), 0);
    EXPECT_EQ(mic.SilenceTimeout(), 0);
    // The setting reaches a microphone until a script chose for itself.
    mic.SetUseEchoSuppression(true, false);
    EXPECT_TRUE(mic.UseEchoSuppression());
    mic.SetUseEchoSuppression(false, true);
    mic.SetUseEchoSuppression(true, false);
    EXPECT_FALSE(mic.UseEchoSuppression());
}

TEST(CoreMicrophone, SamplesPerBufferByFormatWord)
{
    struct Case {
        int32_t word, fpp, count, rateHz;
    };
    CoreMicrophone mic = MakeMicrophone();
    for (const Case& k : {Case{0x52, 2, 256, 8000}, Case{0x42, 2, 768, 16000}, Case{0x62, 2, 256, 5512},
                          Case{0x66, 2, 512, 11025}, Case{0x6A, 2, 1024, 22050}, Case{0x6E, 2, 2048, 44100},
                          Case{0x82, 2, 160, 8000}, Case{0x72, 3, 240, 8000}, Case{0x0E, 2, 1024, 44100},
                          Case{0x32, 2, 128, 5512}, Case{0x12, 2, 256, 5512}, Case{0x22, 2, 0, 5512}}) {
        if (k.fpp != mic.FramesPerPacket()) {
            mic.SetCodec("pcma");
            mic.SetFramesPerPacket(k.fpp);
        }
        mic.ApplyFormat(k.word);
        EXPECT_EQ(mic.Format().sampleCount, k.count) << std::hex << k.word;
        EXPECT_EQ(mic.CaptureSampleRate(), k.rateHz) << std::hex << k.word;
    }
}

TEST(CoreMicrophone, ARebuildKeepsTheMicrophonesOfDevicesStillThere)
{
    struct Names final : MicrophoneEnumerator {
        std::vector<std::string> names;
        int32_t Count() override { return int32_t(names.size()); }
        std::string Name(int32_t i) override { return i < Count() ? names[size_t(i)] : std::string(); }
        std::unique_ptr<AudioCaptureDevice> Open(CoreMicrophone&) override { return nullptr; }
    } e;
    e.names = {"A", "B"};
    MicrophoneDeviceList list(&e);
    CoreMicrophone* a = list.GetOrCreate(0, 50, false);
    CoreMicrophone* b = list.GetOrCreate(1, 50, false);
    EXPECT_EQ(list.GetOrCreate(1, 50, false), b);
    b->SetCodec("speex");
    b->SetGain(80);
    e.names = {"B"};
    auto gone = list.Rebuild(50, false);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(), a);
    EXPECT_EQ(list.Find(0), b);
    EXPECT_EQ(b->Codec(), "speex");
    EXPECT_EQ(b->Gain(), 80);
    list.Adopt(std::move(gone[0]));
    EXPECT_EQ(list.Find(-1), a);
    EXPECT_TRUE(list.Rebuilt());
    // Two devices of one name: the microphone stays with the higher index, the lower gets a
    // fresh one, and the list still runs from index 0 upwards.
    e.names = {"B", "B"};
    const auto left = list.Rebuild(50, false);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].get(), a) << "a microphone whose device went never matches";
    EXPECT_EQ(list.Find(1), b);
    ASSERT_NE(list.Find(0), nullptr);
    EXPECT_NE(list.Find(0), b);
    EXPECT_EQ(list.Find(0)->Codec(), "nellymoser");
    const auto order = list.Microphones();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->Index(), 0);
    EXPECT_EQ(order[1], b);
}

// The user's new gain and echo suppression reach every microphone made, but a script's own
// choice of echo suppression stays.
TEST(CoreMicrophone, TheUsersSettingsReachEveryMicrophone)
{
    MicrophoneDeviceList list(nullptr);
    CoreMicrophone* a = list.GetOrCreate(0, 50, false);
    CoreMicrophone* b = list.GetOrCreate(1, 50, false);
    b->SetUseEchoSuppression(false, true);
    list.ReapplySettings(100, true);
    EXPECT_EQ(a->Gain(), 100);
    EXPECT_FLOAT_EQ(a->GainMultiplier(), 10.0f);
    EXPECT_TRUE(a->UseEchoSuppression());
    EXPECT_EQ(b->Gain(), 100);
    EXPECT_FALSE(b->UseEchoSuppression());
    list.ReapplySettings(0, false);
    EXPECT_EQ(a->GainMultiplier(), 0.0f) << "no gain silences";
    EXPECT_FALSE(a->UseEchoSuppression());
}

TEST(CoreMicrophone, CaptureAppliesGainAndSpacesStampsByTheSamples)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 100, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    std::atomic<uint32_t> now{1000};
    mic.SetClock([&] { return now.load(); });
    mic.SetSilenceLevel(2000, 0);
    SoundTaker l;
    // Three buffers that arrive at once: 256 samples at 8000 Hz are 32 ms apart.
    for (int i = 0; i < 3; ++i)
        feed.Push(std::vector<int16_t>(256, int16_t(i == 0 ? 4000 : -4000)));
    mic.AddConsumer(&l);
    ASSERT_TRUE(l.WaitFor(3));
    EXPECT_EQ(feed.openBytes, 512u);
    EXPECT_EQ(l.buffers[0][0], 32767);   // 4000 x 10 clips
    EXPECT_EQ(l.buffers[1][0], -32768);
    EXPECT_EQ(l.stamps, (std::vector<uint32_t>{1000, 1032, 1064}));
    EXPECT_EQ(mic.GetActivityLevel(), 100);
    mic.RemoveConsumer(&l);
    EXPECT_FALSE(mic.Capturing());
    EXPECT_EQ(mic.GetActivityLevel(), -1);
}

// A device whose own clock runs fast (100 ppm is common; 1 % and 0.1 % here) hands each buffer
// over a little sooner than its samples last. Over a long talk spurt the stamps keep the
// buffers' spacing while they can, but never lead the clock by more than the limit; a device
// that runs slow is stamped by the clock.
TEST(CoreMicrophone, ADeviceThatRunsFastLeadsTheClockByTheLimitAtMost)
{
    struct Case {
        const char* name;
        double speed;  // samples captured per sample of the clock
        uint32_t buffers;
    };
    const Case cases[] = {{"1 % fast", 1.01, 2500}, {"0.1 % fast", 1.001, 4000}, {"1 % slow", 0.99, 500}};
    const uint32_t limit = CoreMicrophone::kStampLeadLimitMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedMicrophone mic(0);
        SoundTaker& l = mic.taker;
        mic.core.AddConsumer(&l);
        std::vector<uint32_t> clock;
        for (uint32_t i = 0; i < c.buffers; ++i) {
            // 256 samples at 8000 Hz: 32 ms of the device's own clock each.
            clock.push_back(10000 + uint32_t(32.0 * i / c.speed));
            mic.now = clock.back();
            mic.feed.Push(std::vector<int16_t>(256, 1000));
            ASSERT_TRUE(l.WaitFor(i + 1));
        }
        mic.core.RemoveConsumer(&l);
        uint32_t maxLead = 0;
        for (size_t i = 0; i < clock.size(); ++i) {
            ASSERT_GE(l.stamps[i], clock[i]) << "buffer " << i;
            ASSERT_LE(l.stamps[i] - clock[i], limit) << "buffer " << i;
            if (i > 0)
                ASSERT_GT(l.stamps[i], l.stamps[i - 1]) << "buffer " << i;
            maxLead = std::max(maxLead, l.stamps[i] - clock[i]);
            // Until the lead reaches the limit, the samples space the stamps.
            if (c.speed > 1 && 32 * i - (clock[i] - clock[0]) < limit)
                ASSERT_EQ(l.stamps[i], clock[0] + 32 * i) << "buffer " << i;
        }
        if (c.speed > 1)
            EXPECT_GE(maxLead, limit - 1) << "the lead grew to the limit";
        else
            EXPECT_EQ(l.stamps, clock);
    }
}

// Buffers held up (the capture thread stalled) arrive at once: their stamps are spaced by the
// samples up to the limit ahead of the clock, and stay there until the clock moves on.
TEST(CoreMicrophone, ABurstLongerThanTheLimitStopsAtIt)
{
    ClockedMicrophone mic(1000);
    SoundTaker& l = mic.taker;
    for (int i = 0; i < 6; ++i)
        mic.feed.Push(std::vector<int16_t>(256, 1000));
    mic.core.AddConsumer(&l);
    ASSERT_TRUE(l.WaitFor(6));
    mic.now = 1150;
    mic.feed.Push(std::vector<int16_t>(256, 1000));
    ASSERT_TRUE(l.WaitFor(7));
    mic.core.RemoveConsumer(&l);
    static_assert(CoreMicrophone::kStampLeadLimitMs == 100, "the stamps below");
    EXPECT_EQ(l.stamps, (std::vector<uint32_t>{1000, 1032, 1064, 1096, 1100, 1100, 1150}));
}

// A stream publishing a microphone whose clock runs 1 % fast, with pictures of the clock, for
// over three minutes, over a link of 1 Mbit/s that keeps up (a key frame a second of 20 KB keeps
// what follows waiting for 160 ms). The publish queue (half a second) measures its backlog
// across sound and pictures, so a sound that ran ahead of the pictures would cost all pictures,
// and then the sound itself. Every sound and every picture goes out, the sound within the limit
// of the clock.
TEST(CoreMicrophone, AFastDeviceCostsAPublishingStreamNeitherSoundNorPictures)
{
    ClockedMicrophone mic(0);
    PublishQueue queue([&] { return mic.now.load(); });
    queue.SetBufferTime(100);
    queue.SetStreamId(1);
    SoundTaker& l = mic.taker;
    mic.core.AddConsumer(&l);
    std::vector<uint32_t> audioSent, audioOut, videoSent, videoOut;
    uint32_t buffers = 0, nextVideo = 0, maxLead = 0;
    int64_t credit = 0;  // bytes the link may send now
    const auto write = [&](int64_t bytesPerMs) {
        credit += bytesPerMs;
        while (credit > 0) {
            // The writer serves the sound first, as the weights of the kinds say.
            bool sound = true;
            RtmpMessage* out = queue.GetChunkQueue(0)->Pull();
            if (!out) {
                sound = false;
                out = queue.GetChunkQueue(1)->Pull();
            }
            if (!out) {
                credit = std::min<int64_t>(credit, bytesPerMs);
                return;
            }
            (sound ? audioOut : videoOut).push_back(out->Timestamp());
            credit -= int64_t(out->DataSize());
            delete out;
        }
    };
    for (uint32_t t = 1; t < 200000; ++t) {
        mic.now = t;
        // The device's 32 ms buffers, 1 % short on the clock.
        if (t >= 1 + uint32_t(32.0 * buffers / 1.01)) {
            mic.feed.Push(std::vector<int16_t>(256, 1000));
            ASSERT_TRUE(l.WaitForPackets(++buffers));
            std::lock_guard<std::mutex> hold(l.m);
            RtmpMessage* sound = l.packets.back().release();
            audioSent.push_back(sound->Timestamp());
            maxLead = std::max(maxLead, sound->Timestamp() - t);
            queue.Enqueue(sound);
        }
        if (t == nextVideo + 1) {
            const bool key = videoSent.size() % 30 == 0;
            const uint32_t bytes = key ? 20000 : 2000;
            RtmpMessage* picture = RtmpMessage::Create(bytes);
            picture->SetType(kRtmpVideo);
            picture->SetDataSize(bytes);
            picture->Payload()[0] = key ? 0x12 : 0x22;
            picture->SetTimestamp(t);
            videoSent.push_back(t);
            queue.Enqueue(picture);
            nextVideo += 33;
        }
        write(125);
    }
    mic.core.RemoveConsumer(&l);
    write(int64_t(1) << 40);
    EXPECT_LE(maxLead, CoreMicrophone::kStampLeadLimitMs);
    EXPECT_EQ(audioOut.size(), audioSent.size());
    EXPECT_TRUE(audioOut == audioSent) << "sound lost";
    EXPECT_EQ(videoOut.size(), videoSent.size());
    EXPECT_TRUE(videoOut == videoSent) << "pictures lost";
}

TEST(CoreMicrophone, SilenceEndsTheTalkSpurtOnceAfterTheTimeout)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    std::atomic<uint32_t> now{5000};
    mic.SetClock([&] { return now.load(); });
    mic.SetSilenceLevel(100, 10);  // 10 % of 16384
    SoundTaker l;
    mic.AddConsumer(&l);
    feed.Push(std::vector<int16_t>(256, 3000));  // sound
    ASSERT_TRUE(l.WaitFor(1));
    EXPECT_EQ(l.changes.load(), 1);
    // Quiet buffers: the first starts the wait, one past the time-out ends the spurt.
    now = 6000;
    feed.Push(std::vector<int16_t>(256, 10));
    ASSERT_TRUE(l.WaitFor(2));  // still sound until the time-out
    now = 6100;
    feed.Push(std::vector<int16_t>(256, 10));
    ASSERT_TRUE(l.WaitFor(3));
    EXPECT_TRUE(l.buffers[2].empty());
    now = 6300;
    feed.Push(std::vector<int16_t>(256, 10));
    feed.Push(std::vector<int16_t>(256, 3000));
    ASSERT_TRUE(l.WaitFor(4));
    EXPECT_FALSE(l.buffers[3].empty());  // nothing between the end and the next sound
    EXPECT_EQ(l.changes.load(), 3);
    mic.RemoveConsumer(&l);
}

// The empty message that ends the users' talk spurt when they are disposed carries the time
// of the last buffer captured, silent ones included: never a time before the message that
// started the silence.
TEST(CoreMicrophone, DisposalEndsTheTalkSpurtAtTheLastBuffersTime)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    std::atomic<uint32_t> now{1000};
    mic.SetClock([&] { return now.load(); });
    mic.SetSilenceLevel(100, 10);
    mic.SetSampleDataWanted(true);  // counts every buffer, silent or not
    SoundTaker l;
    mic.AddConsumer(&l);
    const auto capture = [&](uint32_t at, int16_t value) {
        const int32_t before = mic.TotalSamples();
        now = at;
        feed.Push(std::vector<int16_t>(256, value));
        for (int i = 0; i < 4000 && mic.TotalSamples() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    capture(1000, 3000);  // sound
    capture(2000, 10);    // quiet: the wait starts
    capture(2200, 10);    // past the time-out: the empty message
    capture(5000, 10);    // silent
    mic.DisposeUsers();
    ASSERT_TRUE(l.WaitForPackets(4));
    EXPECT_EQ(l.packets[2]->DataSize(), 0u);
    EXPECT_EQ(l.packets[2]->Timestamp(), 2200u);
    EXPECT_EQ(l.packets[3]->DataSize(), 0u);
    EXPECT_EQ(l.packets[3]->Timestamp(), 5000u);
    mic.RemoveConsumer(&l);
    mic.SetSampleDataWanted(false);
}

TEST(CoreMicrophone, SampleDataIsKeptForItsListenerAlone)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    mic.SetSilenceLevel(2000, 0);
    mic.SetSampleDataWanted(true);  // keeps the thread running without a consumer
    EXPECT_TRUE(mic.Capturing());
    feed.Push(std::vector<int16_t>(256, 7));
    std::vector<uint8_t> got;
    for (int i = 0; i < 4000 && got.empty(); ++i) {
        got = mic.TakeSampleData();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got[0], 7);
    mic.SetSampleDataWanted(false);
    EXPECT_FALSE(mic.Capturing());
}

// The room for kept samples doubles from four buffers' worth; once it has grown past the
// limit it grows no more, and buffers that do not fit are dropped. With buffers of 512 bytes the
// room stops at 2097152 bytes: 4096 buffers.
TEST(CoreMicrophone, KeptSamplesStopWhereTheirRoomStopsGrowing)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    mic.SetSilenceLevel(2000, 0);
    mic.SetSampleDataWanted(true);
    const auto waitForSamples = [&](int32_t total) {
        for (int i = 0; i < 12000 && mic.TotalSamples() < total; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return mic.TotalSamples() == total;
    };
    constexpr int32_t kBuffers = 4200;
    for (int i = 0; i < kBuffers; ++i)
        feed.Push(std::vector<int16_t>(256, 7));
    ASSERT_TRUE(waitForSamples(kBuffers * 256));  // dropped buffers count too
    EXPECT_EQ(mic.TakeSampleData().size(), 4096u * 512u);
    // Emptied, it keeps buffers again.
    feed.Push(std::vector<int16_t>(256, 7));
    ASSERT_TRUE(waitForSamples((kBuffers + 1) * 256));
    EXPECT_EQ(mic.TakeSampleData().size(), 512u);
    mic.SetSampleDataWanted(false);
}

// A device of the duplex kit's kind (level 100 at a mean of 4096) that keeps a reader of its
// level scale on another thread waiting until the capture has let the device go, and then a
// while longer.
struct ScaleWatch {
    std::atomic<bool> reading{false};
    std::atomic<bool> gone{false};
};

class KitLevelDevice final : public AudioCaptureDevice {
public:
    KitLevelDevice(CoreMicrophone* owner, MicFeed* feed, ScaleWatch* watch)
        : AudioCaptureDevice(owner), fed_(owner, feed), watch_(watch)
    {
    }
    ~KitLevelDevice() override { watch_->gone = true; }
    bool Read(int16_t* buffer, bool* gotData, bool* aux) override { return fed_.Read(buffer, gotData, aux); }
    bool Open(uint32_t bytes) override
    {
        captureThread_ = std::this_thread::get_id();
        return fed_.Open(bytes);
    }
    void Close() override {}
    int32_t GetLevelScale() const override
    {
        if (std::this_thread::get_id() != captureThread_.load()) {
            watch_->reading = true;
            for (int i = 0; i < 400 && !watch_->gone; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return scale_;
    }

private:
    MicFedDevice fed_;
    ScaleWatch* watch_;
    std::atomic<std::thread::id> captureThread_{};
    int32_t scale_ = 4096;
};

// The activity level is measured against the scale of the device it was captured on, and read
// on the player's thread while the capture thread may let that device go at any buffer.
TEST(CoreMicrophone, TheActivityLevelOutlivesTheDeviceItWasMeasuredOn)
{
    MicFeed feed;
    ScaleWatch watch;
    CoreMicrophone mic(0, "Mic", 50, false,
                       [&](CoreMicrophone& m) { return std::make_unique<KitLevelDevice>(&m, &feed, &watch); });
    mic.SetSilenceLevel(2000, 0);
    SoundTaker l;
    mic.AddConsumer(&l);
    feed.Push(std::vector<int16_t>(256, 2048));
    ASSERT_TRUE(l.WaitFor(1));
    std::atomic<int32_t> level{-2};
    std::thread reader([&] { level = mic.GetActivityLevel(); });
    for (int i = 0; i < 400 && !watch.reading && level == -2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A new format needs a new device: the capture thread lets this one go.
    mic.SetRate(11);
    feed.Push(std::vector<int16_t>(256, 2048));
    reader.join();
    EXPECT_EQ(level.load(), 50);  // 2048 of the kit's 4096
    feed.Push(std::vector<int16_t>(512, 8192));  // 11 kHz Nellymoser
    ASSERT_TRUE(l.WaitFor(2));
    EXPECT_EQ(mic.GetActivityLevel(), 100);  // capped
    mic.RemoveConsumer(&l);
}

TEST(CoreMicrophone, ADeviceThatCannotOpenEndsTheThread)
{
    CoreMicrophone mic(0, "Mic", 50, false, [](CoreMicrophone&) { return nullptr; });
    SoundTaker l;
    mic.AddConsumer(&l);
    for (int i = 0; i < 4000 && mic.Capturing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(mic.Capturing());
    EXPECT_EQ(mic.GetActivityLevel(), -1);
    mic.RemoveConsumer(&l);
}

// A device that is unplugged while it is read ends the capture: the device is closed, the
// level reads -1, and the next consumer starts capture again on a device opened afresh.
TEST(CoreMicrophone, ADeviceUnpluggedMidReadEndsTheCaptureUntilTheNextConsumer)
{
    struct UnpluggableDevice final : AudioCaptureDevice {
        UnpluggableDevice(CoreMicrophone* owner, MicFeed* feed, std::atomic<bool>* unplugged, std::atomic<int>* closed)
            : AudioCaptureDevice(owner), fed(owner, feed), unplugged(unplugged), closed(closed)
        {
        }
        bool Read(int16_t* buffer, bool* gotData, bool* aux) override
        {
            *gotData = false;
            return !*unplugged && fed.Read(buffer, gotData, aux);
        }
        bool Open(uint32_t bytes) override { return fed.Open(bytes); }
        void Close() override { ++*closed; }
        MicFedDevice fed;
        std::atomic<bool>* unplugged;
        std::atomic<int>* closed;
    };
    MicFeed feed;
    std::atomic<bool> unplugged{false};
    std::atomic<int> closed{0};
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) {
        return std::make_unique<UnpluggableDevice>(&m, &feed, &unplugged, &closed);
    });
    mic.SetSilenceLevel(2000, 0);
    SoundTaker a;
    mic.AddConsumer(&a);
    feed.Push(std::vector<int16_t>(256, 1638));
    ASSERT_TRUE(a.WaitFor(1));
    EXPECT_EQ(mic.GetActivityLevel(), 9);  // 1638 of 16384, truncated
    unplugged = true;
    for (int i = 0; i < 4000 && mic.Capturing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(mic.Capturing());
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(mic.GetActivityLevel(), -1);
    // Plugged in again, a new consumer captures from a new device.
    unplugged = false;
    SoundTaker b;
    mic.AddConsumer(&b);
    EXPECT_TRUE(mic.Capturing());
    feed.Push(std::vector<int16_t>(256, 1638));
    ASSERT_TRUE(b.WaitFor(1));
    EXPECT_EQ(feed.opened, 2);
    mic.RemoveConsumer(&a);
    mic.RemoveConsumer(&b);
    EXPECT_FALSE(mic.Capturing());
}

// A device that cannot capture at the format asked for is opened once more at the last format
// that opened (11 kHz Nellymoser from the start), and the rate follows what was opened.
TEST(CoreMicrophone, AFormatTheDeviceRefusesFallsBackToTheLastGoodOne)
{
    struct PickyDevice final : AudioCaptureDevice {
        PickyDevice(CoreMicrophone* owner, MicFeed* feed) : AudioCaptureDevice(owner), fed(owner, feed) {}
        bool Read(int16_t* buffer, bool* gotData, bool* aux) override { return fed.Read(buffer, gotData, aux); }
        // Buffers of 44 kHz Nellymoser (2048 samples) are too much for it.
        bool Open(uint32_t bytes) override { return bytes < 4096 && fed.Open(bytes); }
        void Close() override {}
        MicFedDevice fed;
    };
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<PickyDevice>(&m, &feed); });
    mic.SetSilenceLevel(2000, 0);
    mic.SetRate(44);
    EXPECT_EQ(mic.PendingFormat(), 0x6E);
    SoundTaker l;
    mic.AddConsumer(&l);
    feed.Push(std::vector<int16_t>(512, 1000));
    ASSERT_TRUE(l.WaitFor(1));
    EXPECT_EQ(l.buffers[0].size(), 512u);
    EXPECT_EQ(feed.openBytes, 1024u);
    EXPECT_EQ(int32_t(mic.Format().flags), 0x66);
    EXPECT_EQ(mic.RateKHz(), 11);
    EXPECT_EQ(mic.PendingFormat(), -1);
    EXPECT_EQ(mic.LastGoodFormat(), 0x66);
    mic.RemoveConsumer(&l);
}

TEST(CoreMicrophone, EachConsumerGetsItsOwnMessage)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, false, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    mic.SetSilenceLevel(2000, 0);
    SoundTaker a, b;
    mic.AddConsumer(&a);
    mic.AddConsumer(&b);
    feed.Push(std::vector<int16_t>(256, 1000));
    ASSERT_TRUE(a.WaitForPackets(1));
    ASSERT_TRUE(b.WaitForPackets(1));
    mic.RemoveConsumer(&a);
    mic.RemoveConsumer(&b);
    ASSERT_EQ(a.packets.size(), 1u);
    ASSERT_EQ(b.packets.size(), 1u);
    EXPECT_NE(a.packets[0].get(), b.packets[0].get());
    for (SoundTaker* t : {&a, &b}) {
        EXPECT_EQ(t->packets[0]->DataSize(), 65u);  // 8 kHz Nellymoser: the format byte and one frame
        EXPECT_EQ(t->packets[0]->Payload()[0], 0x52);
    }
}

// With echo suppression on, a plain device's samples are halved while the machine's own sound
// is heard; the activity level is still the level before halving.
TEST(CoreMicrophone, EchoSuppressionHalvesTheInputWhileTheMachinesSoundIsHeard)
{
    MicFeed feed;
    CoreMicrophone mic(0, "Mic", 50, true, [&](CoreMicrophone& m) { return std::make_unique<MicFedDevice>(&m, &feed); });
    std::atomic<bool> audible{false};
    mic.SetOutputAudible([&] { return audible.load(); });
    mic.SetSilenceLevel(2000, 0);
    SoundTaker l;
    mic.AddConsumer(&l);
    struct Step {
        bool audible;
        bool suppression;
        int16_t expected;
    } steps[] = {{false, true, 1000}, {true, true, 500}, {true, false, 1000}, {false, false, 1000}};
    size_t n = 0;
    int32_t level = -2;
    for (const Step& s : steps) {
        audible = s.audible;
        mic.SetUseEchoSuppression(s.suppression, true);
        feed.Push(std::vector<int16_t>(256, 1000));
        ASSERT_TRUE(l.WaitFor(++n));
        std::lock_guard<std::mutex> hold(l.m);
        EXPECT_EQ(l.buffers.back()[0], s.expected) << "audible " << s.audible << " suppression " << s.suppression;
        if (level == -2)
            level = mic.GetActivityLevel();
        EXPECT_EQ(mic.GetActivityLevel(), level);
    }
    mic.RemoveConsumer(&l);
}

// Consumers say how much they want the sound: the capture runs while their counts sum above 0,
// and only a consumer whose count is above 0 (or that keeps sending) is handed packets.
TEST(CoreMicrophone, OnlyConsumersThatCountTakePartInTheCapture)
{
    struct Counted final : MicrophoneConsumer {
        std::atomic<int32_t> count{0};
        std::atomic<bool> keep{false};
        std::atomic<int> packets{0};
        void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
        void OnMicrophoneActivityChange() override {}
        void OnMicrophonePacket(RtmpMessage* m) override
        {
            delete m;
            ++packets;
        }
        int32_t ConsumerCount() override { return count; }
        bool KeepSending() override { return keep; }
    };
    ClockedMicrophone mic(1000);
    Counted idle, kept, taking;
    mic.core.AddConsumer(&idle);
    mic.core.AddConsumer(&kept);
    EXPECT_FALSE(mic.core.Capturing());
    kept.keep = true;
    taking.count = 2;
    mic.core.AddConsumer(&taking);
    EXPECT_TRUE(mic.core.Capturing());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taking.packets < 3 && std::chrono::steady_clock::now() < deadline) {
        mic.feed.Push(std::vector<int16_t>(256, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(taking.packets.load(), 3);
    EXPECT_EQ(idle.packets.load(), 0);
    EXPECT_GE(kept.packets.load(), 1);
    taking.count = 0;
    mic.core.UpdateCaptureThread(false);
    EXPECT_FALSE(mic.core.Capturing()) << "keeping on sending alone captures nothing";
    mic.core.RemoveConsumer(&taking);
    mic.core.RemoveConsumer(&kept);
    mic.core.RemoveConsumer(&idle);
}
