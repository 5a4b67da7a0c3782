// The mixer over a capture sink: channels of real PCM sounds mixed into buffers whose
// samples the cases read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundLog.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/net/security/SecurityContextTable.h"

namespace {

constexpr int32_t kFrames = 1024;  // per output buffer

class TestPlayer : public SoundPlayerLink {
public:
    SoundDecompressor* CreateSoundDecoder(int32_t codec) override { return CreateBuiltinSoundDecompressor(codec, nullptr); }
    bool IsSoundPaused() override { return paused; }
    const SoundXform* GlobalSoundTransform() override { return &global; }
    void AdjustSoundCount(bool increment) override { sounds += increment ? 1 : -1; }
    void QueueCompletedChannel(CSoundChannel* c) override
    {
        ++completions;
        c->Release();
    }
    void RequestFrameNow() override { ++frameRequests; }
    std::string DiagnosticFolder() override { return folder; }

    std::string folder;
    bool paused = false;
    SoundXform global;
    int32_t sounds = 0, completions = 0, frameRequests = 0;
};

// A sound of 16-bit samples at a rate index (3 = 44.1 kHz), mono or stereo.
struct PcmSound {
    std::vector<int16_t> samples;
    SoundDescriptor d;
    PcmSound(std::vector<int16_t> s, int rate, bool stereo) : samples(std::move(s))
    {
        d.flags = uint32_t(rate << 2) | SoundDescriptor::kSixteenBit | (stereo ? SoundDescriptor::kStereo : 0);
        d.data = reinterpret_cast<const uint8_t*>(samples.data());
        d.dataLength = int32_t(samples.size() * 2);
        d.sampleCount = int32_t(samples.size() / (stereo ? 2 : 1));
        d.complete = true;
    }
};

struct Rig {
    TestPlayer player;
    CaptureSoundOutput out;
    std::vector<int16_t> mixed;
    Rig() { out.Init(); }
    ~Rig() { out.Shutdown(); }
    CSoundChannel* Channel(SoundDescriptor* d)
    {
        auto* c = new CSoundChannel(&player);
        c->descriptor = d;
        return c;
    }
    // Adds with the start-time reference dropped, as the starters do.
    bool Add(CSoundChannel* c, int32_t priority = 10)
    {
        c->AddRef();
        bool ok = out.AddChannel(c, priority);
        c->Release();
        return ok;
    }
    void Pull(int buffers)
    {
        for (int i = 0; i < buffers; ++i)
            ASSERT_TRUE(out.Pull(mixed));
    }
    int16_t Left(size_t frame) const { return mixed[2 * frame]; }
    int16_t Right(size_t frame) const { return mixed[2 * frame + 1]; }
    // Frames (from the first) that carry sound on the left.
    size_t SoundingFrames() const
    {
        size_t last = 0;
        for (size_t i = 0; i < mixed.size() / 2; ++i)
            if (mixed[2 * i] != 0)
                last = i + 1;
        return last;
    }
};

std::vector<int16_t> Constant(size_t n, int16_t v) { return std::vector<int16_t>(n, v); }

}  // namespace

TEST(SoundMixer, EightBitMonoElevenKilohertzBecomesStereoAtFullRate)
{
    Rig rig;
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    SoundDescriptor d;
    d.flags = 1 << 2;  // 11025 Hz, 8-bit, mono
    d.data = bytes.data();
    d.dataLength = 256;
    d.sampleCount = 256;
    ASSERT_TRUE(rig.Add(rig.Channel(&d)));
    rig.Pull(1);
    ASSERT_EQ(rig.mixed.size(), size_t(2 * kFrames));  // the silent primer is not pulled
    // The first frame is the first sample (no previous frame); every fourth frame is a
    // sample of the source, 8-bit to 16-bit as (b << 8) ^ 0x8000.
    for (int k : {0, 1, 100, 255}) {
        const int16_t expected = int16_t((k << 8) ^ 0x8000);
        EXPECT_EQ(rig.Left(size_t(4 * k + 3)), expected) << k;
        EXPECT_EQ(rig.Right(size_t(4 * k + 3)), expected) << k;
    }
    EXPECT_EQ(rig.Left(0), int16_t(0x8000));
}

// A 16-bit stereo sound at 11025 Hz: two doubling passes, the frames between samples the
// averages of their neighbours halved toward zero (each side on its own), the first frame of a
// buffer averaged with the last sample of the one before.
TEST(SoundMixer, LowRatesDoubleByAveragingNeighboursAcrossBuffers)
{
    Rig rig;
    // 256 frames a buffer; odd sums on both sides, negative on the right.
    std::vector<int16_t> samples;
    for (int32_t k = 0; k < 512; ++k) {
        samples.push_back(int16_t(k % 2 ? 1001 : 0));
        samples.push_back(int16_t(k % 2 ? -3 : 0));
    }
    PcmSound s(samples, 1, true);
    ASSERT_TRUE(rig.Add(rig.Channel(&s.d)));
    rig.Pull(2);
    ASSERT_EQ(rig.mixed.size(), size_t(4 * kFrames));
    // One pass of the conversion, from a sound's frames and the frame before them.
    auto doubled = [](const std::vector<int32_t>& in, int32_t before) {
        std::vector<int32_t> out;
        for (int32_t v : in) {
            out.push_back((before + v) / 2);
            out.push_back(v);
            before = v;
        }
        return out;
    };
    for (int32_t side = 0; side < 2; ++side) {
        for (int32_t buffer = 0; buffer < 2; ++buffer) {
            std::vector<int32_t> native;
            for (int32_t k = 0; k < 256; ++k)
                native.push_back(samples[size_t(2 * (256 * buffer + k) + side)]);
            // The first buffer has no frame before it: its first frame stands in.
            const int32_t before = buffer == 0 ? native[0] : samples[size_t(2 * 255 + side)];
            const std::vector<int32_t> expected = doubled(doubled(native, before), before);
            for (int32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(rig.mixed[size_t(2 * (kFrames * buffer + i) + side)], expected[size_t(i)])
                    << "side " << side << ", buffer " << buffer << ", frame " << i;
        }
    }
}

TEST(SoundMixer, LoopsAndPlayRange)
{
    struct Case {
        int32_t loops, inPoint, outPoint;
        size_t sounding;  // frames until the last non-zero one
    } cases[] = {
        {0, 0, CSoundChannel::kEndOfSound, 300},
        {3, 0, CSoundChannel::kEndOfSound, 900},
        {2, 100, CSoundChannel::kEndOfSound, 400},
        {1, 50, 250, 200},
        {3, 100, 200, 300},
    };
    for (const Case& c : cases) {
        Rig rig;
        PcmSound s(Constant(300, 1000), 3, false);
        CSoundChannel* ch = rig.Channel(&s.d);
        ch->loops = c.loops;
        ch->inPoint = c.inPoint;
        ch->outPoint = c.outPoint;
        ch->characterOfMovie = true;
        ch->wantsCompletionEvent = true;
        ASSERT_TRUE(rig.Add(ch));
        rig.Pull(2);
        rig.out.ServiceFrame(&rig.player);
        EXPECT_EQ(rig.SoundingFrames(), c.sounding) << c.loops << " " << c.inPoint;
        for (size_t i = 0; i < c.sounding; ++i)
            ASSERT_EQ(rig.Left(i), 1000) << i;
        // Ended: out of the list, its completion queued once, the frame requested.
        EXPECT_EQ(rig.out.channels, nullptr);
        EXPECT_EQ(rig.player.completions, 1);
        EXPECT_GE(rig.player.frameRequests, 1);
    }
}

// A script's sound whose data ends before the length its header gave ends there: its loops
// follow on without silence between them, and a sound with nothing to decode ends at once.
TEST(SoundMixer, AScriptSoundEndsWhereItsDataEnds)
{
    struct Case {
        const char* name;
        size_t frames;    // of data
        int32_t claimed;  // the length the sound says it has
        int32_t loops;
        size_t sounding;
    } cases[] = {
        {"played once", 300, 600, 1, 300},
        {"looped without a gap", 300, 600, 2, 600},
        {"looped three times", 200, 500, 3, 600},
        {"no data, many loops", 0, 600, 1000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        PcmSound s(Constant(c.frames, 1000), 3, false);
        s.d.sampleCount = c.claimed;
        CSoundChannel* ch = rig.Channel(&s.d);
        ch->scriptSound = true;
        ch->loops = c.loops;
        ch->characterOfMovie = true;
        ch->wantsCompletionEvent = true;
        ASSERT_TRUE(rig.Add(ch));
        rig.Pull(2);
        rig.out.ServiceFrame(&rig.player);
        EXPECT_EQ(rig.SoundingFrames(), c.sounding);
        for (size_t i = 0; i < c.sounding; ++i)
            ASSERT_EQ(rig.Left(i), 1000) << i;
        EXPECT_EQ(rig.out.channels, nullptr);
        EXPECT_EQ(rig.player.completions, 1);
    }
}

// A dynamic sound's decoder: each call hands out at most `perCall` frames of a constant
// level while the source runs, and ends the stream once `finished` is set.
class ListenerSamples final : public SoundDecompressor {
public:
    ListenerSamples() : SoundDecompressor(nullptr) {}
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t*) override
    {
        if (!dst)
            return frames;
        const int32_t got = finished ? 0 : std::min(frames, perCall);
        std::fill_n(reinterpret_cast<int16_t*>(dst), 2 * got, int16_t(700));
        status = finished ? kStatusEndOfStream : got < frames ? kStatusNeedsData : 0;
        return got;
    }
    int32_t GetStatus() override { return status; }
    int32_t perCall = 100;
    bool finished = false;
    int32_t status = 0;
};

TEST(SoundMixer, ADynamicSoundWaitsForItsListenersUntilTheSourceEnds)
{
    Rig rig;
    SoundDescriptor d;
    d.flags = uint32_t(SoundDecompressor::kCodecScriptPcm) | (3 << 2) | SoundDescriptor::kSixteenBit
        | SoundDescriptor::kStereo;
    d.sampleCount = 0x7FFFFFF;
    d.complete = true;
    CSoundChannel* ch = rig.Channel(&d);
    auto* samples = new ListenerSamples;
    ch->decoder = samples;
    ch->scriptSound = true;
    ch->characterOfMovie = true;
    ch->wantsCompletionEvent = true;
    ASSERT_TRUE(rig.Add(ch));
    // Listeners behind: what they wrote plays, then silence, and the channel stays.
    rig.Pull(1);
    rig.out.ServiceFrame(&rig.player);
    EXPECT_EQ(rig.SoundingFrames(), 100u);
    EXPECT_EQ(rig.Left(0), 700);
    ASSERT_NE(rig.out.channels, nullptr);
    EXPECT_EQ(rig.player.completions, 0);
    rig.Pull(1);
    rig.out.ServiceFrame(&rig.player);
    EXPECT_EQ(rig.Left(0), 700);
    ASSERT_NE(rig.out.channels, nullptr);
    EXPECT_EQ(rig.player.completions, 0);
    // The source has ended: the channel completes.
    samples->finished = true;
    rig.Pull(2);
    rig.out.ServiceFrame(&rig.player);
    EXPECT_EQ(rig.out.channels, nullptr);
    EXPECT_EQ(rig.player.completions, 1);
}

namespace {

// Plays the sound with an envelope of two points; null when the mixer refuses it.
CSoundChannel* PlayEnveloped(Rig& rig, PcmSound& s, SoundEnvelopePoint first, SoundEnvelopePoint second)
{
    CSoundChannel* ch = rig.Channel(&s.d);
    for (const SoundEnvelopePoint& p : {first, second})
        ch->AddEnvelopePoint(p.position, p.leftLevel, p.rightLevel);
    return rig.Add(ch) ? ch : nullptr;
}

}  // namespace

TEST(SoundMixer, EnvelopeSetsChannelBalance)
{
    Rig rig;
    PcmSound s(Constant(4096, 16000), 3, false);
    // Left silent throughout, right ramping from half to full over the first buffer.
    ASSERT_TRUE(PlayEnveloped(rig, s, {0, 0, 16384}, {1024, 0, 32768}));
    rig.Pull(2);
    EXPECT_EQ(rig.Left(0), 0);
    EXPECT_EQ(rig.Left(1500), 0);
    EXPECT_EQ(rig.Right(0), 8000);
    EXPECT_NEAR(rig.Right(512), 12000, 10);
    EXPECT_EQ(rig.Right(1500), 16000);  // past the last point: its level holds
}

TEST(SoundMixer, EnvelopeHoldsItsLastLevelWhenPlayedForHours)
{
    Rig rig;
    PcmSound s(Constant(4096, 16000), 3, false);
    CSoundChannel* ch = PlayEnveloped(rig, s, {0, 32768, 32768}, {1024, 0, 16384});
    ASSERT_TRUE(ch);
    // As after some 13.5 hours of play: the next buffer passes 2^31 samples.
    ch->envelopePosition = INT32_MAX - 100;
    rig.Pull(2);
    EXPECT_EQ(ch->envelopePosition, INT32_MAX);
    EXPECT_EQ(rig.Left(0), 0);
    EXPECT_EQ(rig.Right(0), 8000);
    EXPECT_EQ(rig.Left(2047), 0);
    EXPECT_EQ(rig.Right(2047), 8000);
}

TEST(SoundMixer, EnvelopeKeepsEightPoints)
{
    CSoundChannel ch(nullptr);
    for (int i = 0; i < 10; ++i)
        ch.AddEnvelopePoint(i * 100, 1, 1);
    EXPECT_EQ(ch.envelope.count, 8);
    EXPECT_EQ(ch.envelope.points[7].position, 700);
}

TEST(SoundMixer, TransformVolumeAndPan)
{
    struct Case {
        SoundXform own;
        SoundXform global;
        int16_t left, right;
    } cases[] = {
        {{200, 100, 0, 0, 100}, {}, 32767, 20000},       // doubled: the left saturates
        {{50, 100, 0, 0, 100}, {}, 10000, 5000},          // half volume
        {{100, 0, 0, 100, 100}, {}, 0, 30000},            // all of the left goes right
        {{100, 100, 100, 0, 0}, {}, 30000, 0},            // both into the left
        {{100, 100, 0, 0, 100}, {50, 100, 0, 0, 100}, 10000, 5000},  // the player's acts first
    };
    for (const Case& c : cases) {
        Rig rig;
        std::vector<int16_t> frames;
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(20000);
            frames.push_back(10000);
        }
        PcmSound s(frames, 3, true);
        rig.player.global = c.global;
        CSoundChannel* ch = rig.Channel(&s.d);
        ch->SetTransform(c.own);
        ASSERT_TRUE(rig.Add(ch));
        rig.Pull(1);
        EXPECT_EQ(rig.Left(10), c.left) << c.own.volume << " " << c.own.leftToRight;
        EXPECT_EQ(rig.Right(10), c.right) << c.own.volume << " " << c.own.leftToRight;
    }
}

TEST(SoundMixer, TransformConcatAndSaturation)
{
    SoundXform inner{50, 100, 0, 0, 100}, outer{200, 0, 100, 100, 0}, out;
    SoundXform::Concat(&out, &inner, &outer);
    EXPECT_EQ(out.volume, 100);
    EXPECT_EQ(out.leftToLeft, 0);
    EXPECT_EQ(out.rightToLeft, 100);
    int16_t mono[2] = {-30000, 30000};
    SoundXform loud{300, 100, 0, 0, 100};
    ApplySoundTransform(mono, 2, 2 /* 16-bit mono */, &loud, 0);
    EXPECT_EQ(mono[0], -32768);
    EXPECT_EQ(mono[1], 32767);
}

TEST(SoundMixer, SumsSaturate)
{
    struct Case {
        int count;
        int16_t value, expected;
    } cases[] = {{2, 32767, 32767}, {3, -20000, -32768}, {3, 1000, 3000}, {1, -5, -5}};
    for (const Case& c : cases) {
        Rig rig;
        std::vector<std::unique_ptr<PcmSound>> sounds;
        for (int i = 0; i < c.count; ++i) {
            sounds.push_back(std::make_unique<PcmSound>(Constant(2048, c.value), 3, false));
            ASSERT_TRUE(rig.Add(rig.Channel(&sounds.back()->d)));
        }
        rig.Pull(1);
        EXPECT_EQ(rig.Left(7), c.expected) << c.count;
        EXPECT_EQ(rig.Right(7), c.expected) << c.count;
    }
}

TEST(SoundMixer, StopSyncAndNoMultiple)
{
    Rig rig;
    PcmSound s(Constant(44100, 100), 3, false);
    ASSERT_TRUE(rig.Add(rig.Channel(&s.d)));
    EXPECT_TRUE(rig.out.IsSoundPlaying(&s.d));

    CSoundChannel* again = rig.Channel(&s.d);
    again->syncFlags = CSoundChannel::kSyncNoMultiple;
    EXPECT_FALSE(rig.Add(again));  // the sound already plays
    rig.Pull(1);
    EXPECT_EQ(rig.Left(0), 100);  // one instance only

    CSoundChannel* stop = rig.Channel(&s.d);
    stop->syncFlags = CSoundChannel::kSyncStop;
    EXPECT_FALSE(rig.Add(stop));
    EXPECT_FALSE(rig.out.IsSoundPlaying(&s.d));
    rig.mixed.clear();
    rig.Pull(1);
    EXPECT_EQ(rig.SoundingFrames(), 0u);
}

TEST(SoundMixer, ChannelLimits)
{
    Rig rig;
    PcmSound s(Constant(44100, 1), 3, false);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(rig.Add(rig.Channel(&s.d), 6));
    EXPECT_FALSE(rig.Add(rig.Channel(&s.d), 6));  // a ninth low-priority sound
    // A refused low-priority stop-sync sound still stops its playing instances.
    CSoundChannel* stop = rig.Channel(&s.d);
    stop->syncFlags = CSoundChannel::kSyncStop;
    EXPECT_FALSE(rig.Add(stop, 6));
    EXPECT_FALSE(rig.out.IsSoundPlaying(&s.d));
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(rig.Add(rig.Channel(&s.d), 10)) << i;
    EXPECT_FALSE(rig.Add(rig.Channel(&s.d), 10));  // the 33rd
}

TEST(SoundMixer, NoDeviceRefusesTheChannel)
{
    Rig rig;
    rig.out.refuseOpen = true;
    PcmSound s(Constant(100, 1), 3, false);
    EXPECT_FALSE(rig.Add(rig.Channel(&s.d)));
    EXPECT_FALSE(rig.out.IsDeviceOpen());
    EXPECT_EQ(rig.out.channels, nullptr);
    rig.out.refuseOpen = false;  // the next sound tries again
    EXPECT_TRUE(rig.Add(rig.Channel(&s.d)));
}

// Stopping a timeline's sounds by name matches each sound's own export name, ignoring ASCII
// case; a sound whose character has no export name answers to no name.
TEST(SoundMixer, StopTargetSoundsMatchesExportNamesIgnoringCase)
{
    struct Case {
        const char* name;
        bool loopStops, noNameStops, otherTimelineStops;
    } cases[] = {
        {"Loop", true, false, false},
        {"lOOP", true, false, false},
        {"Loops", false, false, false},
        {"", false, false, false},
        {nullptr, true, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(no name)");
        Rig rig;
        PcmSound s(Constant(44100, 1), 3, false);
        int timeline = 0, otherTimeline = 0;
        const std::string loop = "loop", none;
        CSoundChannel* named = rig.Channel(&s.d);
        named->ownerTimeline = &timeline;
        named->soundExportName = &loop;
        CSoundChannel* unnamed = rig.Channel(&s.d);
        unnamed->ownerTimeline = &timeline;
        unnamed->soundExportName = &none;
        CSoundChannel* other = rig.Channel(&s.d);
        other->ownerTimeline = &otherTimeline;
        other->soundExportName = &loop;
        for (CSoundChannel* c : {named, unnamed, other})
            c->AddRef();
        ASSERT_TRUE(rig.Add(named) && rig.Add(unnamed) && rig.Add(other));
        rig.out.StopTargetSounds(&timeline, k.name);
        EXPECT_EQ(named->mixer == nullptr, k.loopStops);
        EXPECT_EQ(unnamed->mixer == nullptr, k.noNameStops);
        EXPECT_EQ(other->mixer == nullptr, k.otherTimelineStops);
        rig.out.StopAllChannels();
        for (CSoundChannel* c : {named, unnamed, other})
            c->Release();
    }
}

namespace {
// A script channel's far end: what the mixer told it.
struct StartWatcher : SoundCompletionTarget {
    void SoundCompleted() override {}
    void SoundStarted(int32_t startSamples) override { starts.push_back(startSamples); }
    std::vector<int32_t> starts;
};
}  // namespace

// A script channel learns where in its sound it starts (the in point as the sound's own rate
// holds it); other channels and refused ones tell nobody.
TEST(SoundMixer, AStartedScriptChannelIsToldWhereItStarts)
{
    struct Case {
        int rate;
        bool script;
        int32_t inPoint;
        std::vector<int32_t> told;
    } cases[] = {
        {3, true, 1000, {1000}},
        {1, true, 1003, {1000}},  // 11025 Hz: four 44.1 kHz samples a frame
        {3, true, 0, {0}},
        {3, false, 1000, {}},
        {3, true, 50000, {}},  // past the end: refused
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.inPoint);
        Rig rig;
        PcmSound s(Constant(k.rate == 3 ? 44100 : 11025, 1), k.rate, false);
        auto watcher = std::make_shared<StartWatcher>();
        CSoundChannel* ch = rig.Channel(&s.d);
        ch->scriptSound = k.script;
        ch->completionTarget = watcher;
        ch->inPoint = k.inPoint;
        EXPECT_EQ(rig.Add(ch), !k.told.empty() || !k.script);
        EXPECT_EQ(watcher->starts, k.told);
        rig.out.StopAllChannels();
    }
}

// The device closes under a playing channel and opens again: the player of the first channel
// hears of it both ways, and a reopen that fails leaves the count where the close left it.
TEST(SoundMixer, ReopeningTellsTheFirstChannelsPlayer)
{
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        Rig rig;
        PcmSound s(Constant(44100, 1), 3, false);
        ASSERT_TRUE(rig.Add(rig.Channel(&s.d)));
        EXPECT_EQ(rig.player.sounds, 1);
        rig.out.CloseOutputDevice(false);
        EXPECT_EQ(rig.player.sounds, 0);
        rig.out.refuseOpen = refuse;
        rig.out.ResumeForPlayer(&rig.player);
        EXPECT_EQ(rig.out.IsDeviceOpen(), !refuse);
        EXPECT_EQ(rig.player.sounds, refuse ? 0 : 1);
        // A failed reopen refuses the next sound and stops what was listed.
        EXPECT_EQ(rig.Add(rig.Channel(&s.d)), !refuse);
        EXPECT_EQ(rig.player.sounds, refuse ? 0 : 2);
        rig.out.refuseOpen = false;
        rig.out.StopAllChannels();
        EXPECT_EQ(rig.player.sounds, 0);
    }
}

TEST(SoundMixer, MissingDecoderAndEmptyRangeAreRefused)
{
    Rig rig;
    std::vector<uint8_t> bytes(64, 0);
    SoundDescriptor unknown;  // no decoder for this codec
    unknown.flags = 0xC0 | 0xF;
    unknown.data = bytes.data();
    unknown.dataLength = 64;
    unknown.sampleCount = 100;
    EXPECT_FALSE(rig.Add(rig.Channel(&unknown)));
    PcmSound s(Constant(100, 1), 3, false);
    CSoundChannel* ch = rig.Channel(&s.d);
    ch->inPoint = 500;  // past the end
    EXPECT_FALSE(rig.Add(ch));
    EXPECT_EQ(rig.out.channels, nullptr);
}

TEST(SoundMixer, IdleOutputClosesAfterTenSeconds)
{
    Rig rig;
    PcmSound s(Constant(10, 1), 3, false);
    ASSERT_TRUE(rig.Add(rig.Channel(&s.d)));
    rig.Pull(2);  // the sound ends; mixing goes on in silence
    rig.out.ServiceFrame(&rig.player);
    for (int i = 0; i < 429; ++i) {
        rig.Pull(1);
        rig.out.ServiceFrame(&rig.player);
        ASSERT_TRUE(rig.out.IsDeviceOpen()) << i;
    }
    rig.Pull(1);
    rig.out.ServiceFrame(&rig.player);
    EXPECT_FALSE(rig.out.IsDeviceOpen());
}

TEST(SoundMixer, PausedPlayerIsSilentAndResumes)
{
    Rig rig;
    PcmSound s(Constant(44100, 700), 3, false);
    ASSERT_TRUE(rig.Add(rig.Channel(&s.d)));
    rig.player.paused = true;
    rig.Pull(1);
    EXPECT_EQ(rig.SoundingFrames(), 0u);
    rig.out.CloseForPlayer(&rig.player);
    EXPECT_FALSE(rig.out.IsDeviceOpen());
    rig.player.paused = false;
    rig.out.ResumeForPlayer(&rig.player);
    ASSERT_TRUE(rig.out.IsDeviceOpen());
    rig.Pull(1);
    EXPECT_EQ(rig.Left(kFrames), 700);  // the paused sound goes on from where it was
}

// A pausing player closes the device only when every channel is its own; a resuming one opens
// it only when it has a channel, the first of which ramps in.
TEST(SoundMixer, PauseAndResumeGoByWhoseChannelsPlay)
{
    Rig rig;
    TestPlayer other;
    PcmSound s(Constant(44100, 700), 3, false);
    CSoundChannel* mine = rig.Channel(&s.d);
    mine->AddRef();
    ASSERT_TRUE(rig.Add(mine));
    auto* theirs = new CSoundChannel(&other);
    theirs->descriptor = &s.d;
    ASSERT_TRUE(rig.Add(theirs));
    rig.out.CloseForPlayer(&rig.player);
    EXPECT_TRUE(rig.out.IsDeviceOpen());  // the other player's sound plays on
    rig.out.StopPlayerSounds(&other);
    rig.out.CloseForPlayer(&rig.player);
    EXPECT_FALSE(rig.out.IsDeviceOpen());
    rig.out.ResumeForPlayer(&other);
    EXPECT_FALSE(rig.out.IsDeviceOpen());  // nothing of its own to play
    mine->fadeIn = false;
    rig.out.ResumeForPlayer(&rig.player);
    EXPECT_TRUE(rig.out.IsDeviceOpen());
    EXPECT_TRUE(mine->fadeIn);
    rig.out.StopAllChannels();
    mine->Release();
}

namespace {

// A stream that hands out `blocks` blocks of `frames` frames of value 1000 + block number.
struct TestStream {
    std::vector<int16_t> block;
    SoundDescriptor d;
    int delivered = 0, blocks = 0;
    static bool Fetch(CSoundChannel* c)
    {
        auto* s = static_cast<TestStream*>(c->streamSource);
        if (s->delivered >= s->blocks)
            return false;
        std::fill(s->block.begin(), s->block.end(), int16_t(1000 + s->delivered));
        ++s->delivered;
        s->d.data = reinterpret_cast<const uint8_t*>(s->block.data());
        s->d.dataLength = int32_t(s->block.size() * 2);
        c->blockFrames = s->d.samplesPerBlock;
        c->decoder->Setup(&s->d, false, 0);
        return true;
    }
    // `count` blocks of `frames` frames of 44.1 kHz 16-bit mono, and a channel of the rig that
    // plays them (with its start ramp when `fadeIn`).
    CSoundChannel* Channel(Rig& rig, int count, int32_t frames, bool fadeIn)
    {
        block.resize(size_t(frames));
        blocks = count;
        d.flags = 0xE;
        d.samplesPerBlock = frames;
        d.sampleCount = frames;
        CSoundChannel* ch = rig.Channel(&d);
        ch->streamCallback = &TestStream::Fetch;
        ch->streamSource = this;
        ch->fadeIn = fadeIn;
        return ch;
    }
};

}  // namespace

TEST(SoundMixer, StreamBlocksFollowOneAnother)
{
    Rig rig;
    TestStream s;
    ASSERT_TRUE(rig.Add(s.Channel(rig, 3, 512, false)));
    rig.Pull(2);
    EXPECT_EQ(rig.Left(0), 1000);
    EXPECT_EQ(rig.Left(511), 1000);
    EXPECT_EQ(rig.Left(512), 1001);
    EXPECT_EQ(rig.Left(1024), 1002);
    // The source ran dry: silence, and the channel is idle but kept.
    EXPECT_EQ(rig.Left(1536), 0);
    EXPECT_EQ(rig.Left(2047), 0);
}

TEST(SoundMixer, StreamStartRampsIn)
{
    Rig rig;
    TestStream s;
    ASSERT_TRUE(rig.Add(s.Channel(rig, 1, 1024, true)));
    rig.Pull(1);
    EXPECT_EQ(rig.Left(0), 0);
    EXPECT_LT(rig.Left(512), 1000);
    EXPECT_GT(rig.Left(1023), rig.Left(512));
}

TEST(SoundChannel, StreamFrameAndPlayedBuffers)
{
    TestPlayer player;
    CaptureSoundOutput out;
    out.Init();
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0x4;  // 11 kHz
    d.samplesPerBlock = 100;
    ch.descriptor = &d;
    ch.mixer = &out;
    ch.framesInBuffer[0] = 4000;
    ch.BufferPlayed(0, 500);
    EXPECT_EQ(ch.framesPlayed, 4000);
    EXPECT_EQ(ch.lastPlayedTime, 500);
    ch.BufferPlayed(0, 900);  // nothing from this channel: the time stays
    EXPECT_EQ(ch.lastPlayedTime, 500);
    // Long past the last buffer, only 63 ms count: (4000 >> 2) + (63 * 44 >> 2) + 50.
    double fraction = 0;
    EXPECT_EQ(ch.GetStreamFrame(10000, &fraction), (1000 + 693 + 50) / 100);
    ch.mixer = nullptr;
}

TEST(SoundChannel, StreamFrameKeepsCountingPastThirteenHours)
{
    TestPlayer player;
    CaptureSoundOutput out;
    out.Init();
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0xC;  // 44.1 kHz
    d.samplesPerBlock = 1000;
    ch.descriptor = &d;
    ch.mixer = &out;
    // Just short of 2^31 samples played; one more buffer carries the count past it.
    ch.framesPlayed = INT32_MAX - 100;
    ch.framesInBuffer[1] = 1024;
    ch.BufferPlayed(1, INT32_MAX - 1);
    EXPECT_EQ(ch.framesPlayed, int64_t(INT32_MAX) + 924);
    // The millisecond clock wrapped since: 3 ms later.
    EXPECT_EQ(ch.GetStreamFrame(INT32_MIN + 1, nullptr), (int64_t(INT32_MAX) + 924 + 3 * 44 + 500) / 1000);
    ch.mixer = nullptr;
}

namespace {

// An adjuster that doubles every frame (more than the buffer can hold), counting its calls.
struct DoublingAdjuster : CatchUpReducer {
    int32_t calls = 0;
    int32_t Reduce(int16_t* samples, uint32_t count, uint32_t, uint32_t capacityBytes, const uint32_t*) override
    {
        ++calls;
        const uint32_t fit = std::min(2 * count, capacityBytes / 2);
        std::vector<int16_t> in(samples, samples + count);
        for (uint32_t i = 0; i < fit; ++i)
            samples[i] = in[i / 2];
        return int32_t(2 * count);
    }
    int32_t Drain(int16_t*, int32_t) override { return 0; }
};

struct FixedCatchUp : NetStreamAudioSource {
    uint32_t factor = 0;
    uint32_t CatchUpFactor() const override { return factor; }
};

}  // namespace

TEST(SoundChannel, RateAdjustPassesFramesWithoutAnAdjuster)
{
    TestPlayer player;
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0xE;  // 44.1 kHz 16-bit mono
    ch.descriptor = &d;
    int16_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf), 16, 8, 4), 8);
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf), 16, 0, 4), 0);
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf), 16, -3, 4), 0);
    EXPECT_EQ(ch.overflowRead, ch.overflow);
    EXPECT_EQ(ch.overflowFrames, 0);
}

TEST(SoundChannel, RateAdjustDropsOneFrameInTheFactor)
{
    TestPlayer player;
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0xF;  // 44.1 kHz 16-bit stereo
    ch.descriptor = &d;
    ch.EnableRateAdjust();
    CatchUpReducer* first = ch.rateAdjuster;
    ch.EnableRateAdjust();
    EXPECT_EQ(ch.rateAdjuster, first);
    std::vector<int16_t> buf(2 * 64);
    for (size_t i = 0; i < 64; ++i)
        buf[2 * i] = buf[2 * i + 1] = int16_t(i);
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf.data()), 64 * 4, 64, 16), 60);
    // Frames 0, 16, 32 and 48 went; the others moved up in order, both channels together.
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[1], 1);
    EXPECT_EQ(buf[2 * 14], 15);
    EXPECT_EQ(buf[2 * 15], 17);
    // A factor of 0 plays the frames as they are.
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf.data()), 64 * 4, 64, 0), 64);
    EXPECT_EQ(ch.overflowFrames, 0);
}

// A stereo channel drops frames to catch up; a mono one is sped up with its pitch kept, and
// still hears the blocks of factor 0 and 1, so that what it holds comes out.
TEST(SoundChannel, RateAdjustDropsStereoFramesAndSpeedsMonoUp)
{
    TestPlayer player;
    for (const uint32_t flags : {0xFu, 0xEu}) {
        CSoundChannel ch(&player);
        SoundDescriptor d;
        d.flags = flags;
        ch.descriptor = &d;
        ch.EnableRateAdjust();
        const bool stereo = flags & SoundDescriptor::kStereo;
        EXPECT_EQ(dynamic_cast<DecimatingReducer*>(ch.rateAdjuster) != nullptr, stereo) << flags;
        EXPECT_EQ(dynamic_cast<ResamplingReducer*>(ch.rateAdjuster) != nullptr, !stereo) << flags;
    }
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0x32 | 3 << 2;  // 44.1 kHz 16-bit mono: frames of 1480, 1578 at a factor of 16
    ch.descriptor = &d;
    ch.EnableRateAdjust();
    std::vector<int16_t> buf(4096);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = int16_t(8000 * std::sin(double(i) * 2 * M_PI * 440 / 44100));
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf.data()), 4096 * 2, 1600, 16), 1480);
    EXPECT_EQ(ch.rateAdjuster->Drain(nullptr, 4096), 1600 - 1578);
    // Factor 1: speed 1, 22 held and 1458 new make a frame; what the buffer cannot take waits.
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf.data()), 1460 * 2, 1458, 1), 1460);
    EXPECT_EQ(ch.overflowFrames, 20);
    EXPECT_EQ(ch.rateAdjuster->Drain(nullptr, 4096), 0);
}

TEST(SoundChannel, RateAdjustKeepsWhatDoesNotFitForTheNextBuffer)
{
    TestPlayer player;
    CSoundChannel ch(&player);
    SoundDescriptor d;
    d.flags = 0xE;  // 16-bit mono: two bytes a frame
    ch.descriptor = &d;
    auto* adjuster = new DoublingAdjuster;
    ch.rateAdjuster = adjuster;
    int16_t buf[6] = {10, 20, 30, 0, 0, 0};
    // Six frames made of three, room for four: four in the buffer, two wait.
    EXPECT_EQ(ch.AdjustRate(reinterpret_cast<uint8_t*>(buf), 8, 3, 16), 4);
    EXPECT_EQ(adjuster->calls, 2);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[1], 10);
    EXPECT_EQ(buf[2], 20);
    EXPECT_EQ(buf[3], 20);
    EXPECT_EQ(buf[4], 0);  // nothing written past the room
    ASSERT_EQ(ch.overflowFrames, 2);
    const auto* waiting = reinterpret_cast<const int16_t*>(ch.overflowRead);
    EXPECT_EQ(waiting[0], 30);
    EXPECT_EQ(waiting[1], 30);
}

TEST(SoundMixer, StreamCatchUpDropsFramesAndPlaysTheOverflowFirst)
{
    Rig rig;
    TestStream s;
    FixedCatchUp catchUp;
    catchUp.factor = 16;
    CSoundChannel* ch = s.Channel(rig, 4, 1024, false);
    ch->netStreamAudio = &catchUp;
    // Frames dropped, as a stereo channel's adjuster does.
    ch->rateAdjuster = new DecimatingReducer;
    ASSERT_TRUE(rig.Add(ch));
    rig.Pull(1);
    // The first block lost 64 of its 1024 frames, so the second starts 64 frames early.
    EXPECT_EQ(rig.Left(959), 1000);
    EXPECT_EQ(rig.Left(960), 1001);
    EXPECT_EQ(rig.Left(1023), 1001);
}

TEST(SoundMixer, StreamOverflowFramesLeadTheNextBuffer)
{
    Rig rig;
    TestStream s;
    CSoundChannel* ch = s.Channel(rig, 1, 1024, false);
    // 100 frames left over from before: they play ahead of the stream's own.
    auto* waiting = reinterpret_cast<int16_t*>(ch->overflow);
    std::fill(waiting, waiting + 100, int16_t(-7));
    ch->overflowFrames = 100;
    ASSERT_TRUE(rig.Add(ch));
    rig.Pull(1);
    EXPECT_EQ(rig.Left(0), -7);
    EXPECT_EQ(rig.Left(99), -7);
    EXPECT_EQ(rig.Left(100), 1000);
    EXPECT_EQ(rig.Left(1023), 1000);
    EXPECT_EQ(ch->overflowFrames, 0);
}

TEST(SoundEnvelope, PointsInsideOneNativeFrameStillAdvance)
{
    // At 11 kHz four 44.1 kHz positions make one frame: points 0 and 2 share frame 0, and
    // the ramp between them covers no whole frame.
    std::vector<uint8_t> samples(64, 200);  // 8-bit mono
    SoundEnvelope env;
    env.count = 3;
    env.points[0] = {0, 32768, 32768};
    env.points[1] = {2, 0, 0};
    env.points[2] = {40, 0, 0};
    ApplySoundEnvelope(1 << 2, samples.data(), 64 * 4, 0, &env);
    EXPECT_EQ(samples[63], 128);  // past the last point: silence
}

TEST(SoundXformTest, LargeVolumesSaturateInsteadOfWrapping)
{
    // 10000 % of a loud frame overflows 32-bit products; the result still saturates by sign.
    int16_t frame[2] = {30000, -30000};
    SoundXform xf{10000, 100, 0, 0, 100};
    ApplySoundTransform(frame, 1, 0xF, &xf, 0);
    EXPECT_EQ(frame[0], 32767);
    EXPECT_EQ(frame[1], -32768);
}

// With the audio data log on, the file in the player's diagnostic folder holds every mixed
// buffer byte for byte from the first mix on; off, no file is made.
TEST(SoundMixer, AudioDataLogHoldsEveryMixedBuffer)
{
    for (const bool logging : {true, false}) {
        SCOPED_TRACE(logging);
        kestrel::testing::ScratchFolder folder;
        ASSERT_TRUE(folder.made());
        std::vector<int16_t> tone(3 * 2 * kFrames + 100);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = int16_t(8000 * std::sin(double(i / 2) * 2 * M_PI * 440 / 44100) * (i % 2 ? -1 : 1));
        PcmSound sound(tone, 3, true);
        {
            Rig rig;
            rig.player.folder = folder.path();
            CSoundMixer::SetAudioDataLogging(logging);
            ASSERT_TRUE(rig.Add(rig.Channel(&sound.d)));
            rig.Pull(4);
            CSoundMixer::SetAudioDataLogging(false);
            const std::string path = folder / CSoundMixer::kAudioDataFileName;
            ASSERT_EQ(std::filesystem::exists(path), logging);
            if (!logging)
                continue;
            std::ifstream in(path, std::ios::binary);
            const std::vector<char> logged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            ASSERT_EQ(logged.size(), rig.mixed.size() * sizeof(int16_t));
            EXPECT_EQ(std::memcmp(logged.data(), rig.mixed.data(), logged.size()), 0);
            // The tone's own samples, then the silence after its end.
            EXPECT_EQ(rig.Left(100), tone[200]);
            EXPECT_EQ(rig.Right(3 * kFrames + 60), 0);
        }
    }
}

namespace {
// The lines of the "AudioPlayback" category, kept up to a level.
int32_t gKeptLevel = 0;
std::vector<std::string> gLogged;
const SoundLogWriter kTestSoundLog{[](int32_t level) { return level <= gKeptLevel; },
                                   [](int32_t, const char* text) { gLogged.push_back(text); }, nullptr};
} // namespace

// The log hears of a transform applied to a mixed buffer (level 4) and of the device closing
// (level 1); a level the log does not keep is not written.
TEST(SoundMixer, TransformsAndTheClosingDeviceAreLogged)
{
    InstallSoundLog(&kTestSoundLog);
    for (const int32_t kept : {4, 1}) {
        SCOPED_TRACE(kept);
        gKeptLevel = kept;
        gLogged.clear();
        Rig rig;
        PcmSound s(Constant(4 * kFrames, 1000), 3, false);
        CSoundChannel* ch = rig.Channel(&s.d);
        ch->SetTransform({50, 100, 0, 0, 100});
        ASSERT_TRUE(rig.Add(ch));
        rig.Pull(1);
        rig.out.CloseOutputDevice(true);
        std::vector<std::string> expected;
        if (kept >= 4)
            expected.push_back("Applying sound transform for buffer index 0");
        expected.push_back("Closing the device.");
        EXPECT_EQ(gLogged, expected);
    }
    InstallSoundLog(nullptr);
}

// The waveform scripts read is the first 512 frames of the last mix, and only kept once a
// script channel was added; from then on it stays kept, also after that channel ended.
TEST(SoundMixer, ScriptChannelTurnsTheWaveformCaptureOnForGood)
{
    Rig rig;
    std::vector<int16_t> halves = Constant(2 * kFrames, 1000);
    std::fill(halves.begin() + 512, halves.begin() + kFrames, int16_t(2000));
    PcmSound timeline(halves, 3, false);
    ASSERT_TRUE(rig.Add(rig.Channel(&timeline.d)));
    rig.Pull(1);
    EXPECT_FALSE(rig.out.captureSpectrum);
    EXPECT_EQ(rig.out.snapshot[0], 0);
    rig.out.StopAllChannels();

    PcmSound script(halves, 3, false);
    CSoundChannel* ch = rig.Channel(&script.d);
    ch->scriptSound = true;
    SecurityContextTable table;
    std::shared_ptr<SecurityContext> sandbox = table.GetSystemContext();
    ch->spectrumContext = sandbox;
    ASSERT_TRUE(rig.Add(ch));
    EXPECT_TRUE(rig.out.captureSpectrum);
    rig.Pull(1);
    const int16_t* left = rig.out.snapshot;
    const int16_t* right = rig.out.snapshot + CSoundMixer::kSnapshotFrames;
    EXPECT_EQ(left[0], 1000);
    EXPECT_EQ(left[511], 1000);
    EXPECT_EQ(right[511], 1000);
    EXPECT_EQ(rig.out.waveContexts[0].lock(), sandbox);
    EXPECT_TRUE(rig.out.waveContexts[1].expired());

    rig.out.StopAllChannels();
    rig.Pull(1);
    EXPECT_TRUE(rig.out.captureSpectrum);
    EXPECT_EQ(left[0], 0);  // a mix of nothing clears the waveform and who was heard
    EXPECT_TRUE(rig.out.waveContexts[0].expired());
}

// The waveform is of buffers the mixer holds: when they go at shutdown it goes with them.
TEST(SoundMixer, ShutdownClearsTheWaveform)
{
    Rig rig;
    PcmSound script(Constant(2 * kFrames, 1000), 3, false);
    CSoundChannel* ch = rig.Channel(&script.d);
    ch->scriptSound = true;
    ASSERT_TRUE(rig.Add(ch));
    rig.Pull(1);
    ASSERT_EQ(rig.out.snapshot[0], 1000);
    rig.out.Shutdown();
    EXPECT_EQ(rig.out.snapshot[0], 0);
    EXPECT_EQ(rig.out.snapshot[CSoundMixer::kSnapshotFrames + 511], 0);
}

// Memory that several descriptors read stops all their channels before it is freed; the
// channels of other memory play on.
TEST(SoundMixer, StopSoundsOfBufferStopsEveryDescriptorOverIt)
{
    Rig rig;
    PcmSound first(Constant(44100, 100), 3, false), second(Constant(44100, 20), 3, false),
        other(Constant(44100, 3), 3, false);
    int owner = 0, elsewhere = 0;
    first.d.dataBuffer = second.d.dataBuffer = &owner;
    other.d.dataBuffer = &elsewhere;
    ASSERT_TRUE(rig.Add(rig.Channel(&first.d)));
    ASSERT_TRUE(rig.Add(rig.Channel(&second.d)));
    ASSERT_TRUE(rig.Add(rig.Channel(&other.d)));
    rig.out.StopSoundsOfBuffer(&owner);
    EXPECT_FALSE(rig.out.IsSoundPlaying(&first.d));
    EXPECT_FALSE(rig.out.IsSoundPlaying(&second.d));
    EXPECT_TRUE(rig.out.IsSoundPlaying(&other.d));
    rig.out.StopSoundsOfBuffer(nullptr);  // no buffer: nothing
    EXPECT_TRUE(rig.out.IsSoundPlaying(&other.d));
    rig.Pull(1);
    EXPECT_EQ(rig.Left(10), 3);
}

TEST(SoundDescriptor, SupportedFormats)
{
    for (uint32_t codec = 0; codec <= 0x1F0; codec += 0x10) {
        const bool expected = codec <= 0xB0 && codec != 0x90;
        EXPECT_EQ(IsSupportedSoundFormat(codec | 0xF), expected) << std::hex << codec;
    }
    EXPECT_FALSE(IsSupportedSoundFormat(SoundDecompressor::kCodecScriptPcm));
}

namespace {

// A timeline of a movie as the mixer sees it: the movie it belongs to and that movie's root.
struct FakeTimeline : CSoundChannel::TimelineLink {
    const void* movie = nullptr;
    TimelineLink* root = nullptr;  // null: it is the root
    void EffectiveTransform(SoundXform* out) override { *out = SoundXform(); }
    bool StreamFinished() override { return false; }
    const void* Movie() const override { return movie; }
    TimelineLink* MovieRootTimeline() override { return root ? root : this; }
};

struct MadeBy : SoundCompletionTarget {
    const void* movie = nullptr;
    void SoundCompleted() override {}
    const void* Movie() const override { return movie; }
};

}  // namespace

// A movie that goes takes along every channel its code made, every channel of its timelines
// and every channel of the sandbox it is the root of; another movie's channels play on.
TEST(SoundMixer, StopMovieSoundsFindsTheMoviesChannelsEveryWay)
{
    Rig rig;
    PcmSound s(Constant(44100, 1), 3, false);
    int movie = 0, other = 0;
    SecurityContextTable table;
    UrlResolution where;
    where.Set("file:///movies/a.swf");
    std::shared_ptr<SecurityContext> sandbox = table.CreateContext(where, 10, true, SecurityContextTable::kLoadNormal, &movie);
    ASSERT_NE(sandbox, nullptr);
    auto madeBy = std::make_shared<MadeBy>();
    madeBy->movie = &movie;
    FakeTimeline timeline, otherTimeline;
    timeline.movie = &movie;
    otherTimeline.movie = &other;

    CSoundChannel* byCode = rig.Channel(&s.d);
    byCode->completionTarget = madeBy;
    CSoundChannel* byTimeline = rig.Channel(&s.d);
    byTimeline->transformTimeline = &timeline;
    CSoundChannel* bySandbox = rig.Channel(&s.d);
    bySandbox->securityContext = sandbox;
    CSoundChannel* ofOther = rig.Channel(&s.d);
    ofOther->transformTimeline = &otherTimeline;
    const std::vector<CSoundChannel*> all = {byCode, byTimeline, bySandbox, ofOther};
    for (CSoundChannel* c : all) {
        c->AddRef();
        ASSERT_TRUE(rig.Add(c));
    }
    rig.out.StopMovieSounds(&movie);
    EXPECT_EQ(byCode->mixer, nullptr);
    EXPECT_EQ(byTimeline->mixer, nullptr);
    EXPECT_EQ(bySandbox->mixer, nullptr);
    EXPECT_NE(ofOther->mixer, nullptr);
    rig.out.StopAllChannels();
    for (CSoundChannel* c : all)
        c->Release();
}

// The channels of a timeline that goes take the transforms of its movie's root timeline; those
// of the root itself are left with none. Their streams end with the timeline either way.
TEST(SoundMixer, RetargetTimelineMovesChannelsToTheRoot)
{
    Rig rig;
    PcmSound s(Constant(44100, 1), 3, false);
    FakeTimeline root, sprite;
    sprite.root = &root;
    CSoundChannel* ofSprite = rig.Channel(&s.d);
    ofSprite->transformTimeline = &sprite;
    ofSprite->streamTimeline = &sprite;
    CSoundChannel* ofRoot = rig.Channel(&s.d);
    ofRoot->transformTimeline = &root;
    for (CSoundChannel* c : {ofSprite, ofRoot}) {
        c->AddRef();
        ASSERT_TRUE(rig.Add(c));
    }
    rig.out.RetargetTimeline(&sprite);
    EXPECT_EQ(ofSprite->transformTimeline, &root);
    EXPECT_EQ(ofSprite->streamTimeline, nullptr);
    EXPECT_EQ(ofRoot->transformTimeline, &root);
    rig.out.RetargetTimeline(&root);
    EXPECT_EQ(ofSprite->transformTimeline, nullptr);
    EXPECT_EQ(ofRoot->transformTimeline, nullptr);
    rig.out.StopAllChannels();
    for (CSoundChannel* c : {ofSprite, ofRoot})
        c->Release();
}

namespace {

// A timeline whose transforms (its own and its parents') come to a fixed one.
struct TransformingTimeline : FakeTimeline {
    SoundXform xf;
    void EffectiveTransform(SoundXform* out) override { *out = xf; }
};

}  // namespace

// A player is audible while a channel of it plays at a level that is heard after every
// transform: a level of at least one percent of one percent, on at least one of the ways
// from an input side to an output side.
TEST(SoundMixer, IsPlayerAudibleFollowsTheEffectiveTransform)
{
    const SoundXform identity, silent{0, 100, 0, 0, 100}, faint{1, 100, 0, 0, 100}, mute{100, 0, 0, 0, 0},
        crossed{100, 0, 1, 0, 0}, half{50, 100, 0, 0, 100};
    struct Case {
        const char* name;
        SoundXform global;
        const SoundXform* own;       // null: none
        const SoundXform* timeline;  // null: none
        bool audible;
    } cases[] = {
        {"no transform at all", identity, nullptr, nullptr, true},
        {"no transform of its own, the player's silent", silent, nullptr, nullptr, true},
        {"silent own", identity, &silent, nullptr, false},
        {"faint own", identity, &faint, nullptr, true},
        {"faint own, the player at half", half, &faint, nullptr, false},
        {"own that sends no side anywhere", identity, &mute, nullptr, false},
        {"own that crosses one percent over", identity, &crossed, nullptr, true},
        {"silent timeline", identity, nullptr, &silent, false},
        {"timeline at half", identity, nullptr, &half, true},
        {"the player silent over a timeline", silent, nullptr, &identity, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        TestPlayer other;
        PcmSound s(Constant(44100, 100), 3, false);
        EXPECT_FALSE(rig.out.IsPlayerAudible(&rig.player));  // closed
        rig.player.global = c.global;
        TransformingTimeline timeline;
        CSoundChannel* ch = rig.Channel(&s.d);
        if (c.own)
            ch->SetTransform(*c.own);
        if (c.timeline) {
            timeline.xf = *c.timeline;
            ch->transformTimeline = &timeline;
        }
        ASSERT_TRUE(rig.Add(ch));
        EXPECT_EQ(rig.out.IsPlayerAudible(&rig.player), c.audible);
        EXPECT_FALSE(rig.out.IsPlayerAudible(&other));  // none of its channels
        rig.out.StopAllChannels();
    }
}
