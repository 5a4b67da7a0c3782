// The stream audio player: sound that arrives as messages (PCM from sox, speech from the
// microphone's own encoders) is held until the estimated jitter is queued, played in order,
// shortened when too much waits and dropped past three seconds; speech goes through the
// jitter buffer and is pulled by the output; and the enhanced mode rebuilds every output.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kestrel/media/microphone/DuplexAudioKit.h"
#include "kestrel/media/microphone/DuplexStreamAudioOutput.h"
#include "kestrel/media/microphone/EnhancedAudioManager.h"
#include "kestrel/media/microphone/MicrophoneEncoder.h"
#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/AudioTranscoder.h"
#include "kestrel/media/sound/JitterEstimator.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/media/tests/StreamAudioTestSupport.h"

namespace {

using namespace streamaudiotest;

// A case needs sox's tone.
#define SKIP_WITHOUT_SOX(tone) \
    if ((tone).empty())        \
    GTEST_SKIP() << "sox could not write the tone"

// PCM, little-endian, 16-bit, mono, at 22050 and 44100 Hz.
constexpr uint8_t kPcm22k = 0x3A;
constexpr uint8_t kPcm44k = 0x3E;

struct Rig {
    Rig()
    {
        registry.SetSystemOutputs([this](StreamAudioPlayer* p) {
            auto o = std::make_unique<ManualOutput>(p);
            made.push_back(o.get());
            return std::unique_ptr<StreamAudioOutput>(std::move(o));
        });
    }
    std::unique_ptr<StreamAudioPlayer> Player()
    {
        auto p = std::make_unique<StreamAudioPlayer>(&registry, nullptr);
        p->SetClock([this] { return now; });
        return p;
    }
    ManualOutput* OutputOf(StreamAudioPlayer& p) { return dynamic_cast<ManualOutput*>(p.Output()); }
    StreamAudioRegistry registry;
    std::vector<ManualOutput*> made;
    int64_t now = 100000;
};

// Messages of `per` samples of the tone, stamped by their place in it.
void PushPcm(StreamAudioPlayer& p, const std::vector<int16_t>& tone, size_t from, size_t count, int32_t per,
             int32_t rate, uint8_t format)
{
    for (size_t at = from; at < from + count && at + size_t(per) <= tone.size(); at += size_t(per))
        p.PushMessage(AudioMessage(format, tone.data() + at, uint32_t(per) * 2, uint32_t(at * 1000 / size_t(rate))));
}

// 16 kHz speech of a steady tone, encoded as it is: a steady tone is no speech to the
// encoder's voice detection, which would send it as noise.
MicrophoneCodecParams ToneSpeechParams()
{
    MicrophoneCodecParams params;
    params.rateKHz = 16;
    params.noiseSuppressionLevel = 0;
    params.enableVAD = 0;
    return params;
}

} // namespace

TEST(StreamAudioPlayer, PcmIsHeldUntilTheEstimateIsQueuedThenPlaysAsItCame)
{
    const std::vector<int16_t> tone = SoxTone(22050, 440, 1.0);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(p->EstimateMs(), JitterEstimator::kMinimumMs);
    // 1024 samples are 46 ms: two messages are below the estimate and stay unheard.
    PushPcm(*p, tone, 0, 2048, 1024, 22050, kPcm22k);
    EXPECT_TRUE(p->Buffering());
    EXPECT_TRUE(out->IsMuted());
    EXPECT_EQ(out->openRate, 22050);
    out->Play(4096);
    EXPECT_EQ(out->played, std::vector<uint8_t>(4096, 0)) << "a muted output plays silence and keeps its queue";
    EXPECT_EQ(p->QueuedMs(), 92);
    // The third reaches it.
    PushPcm(*p, tone, 2048, 1024, 1024, 22050, kPcm22k);
    EXPECT_FALSE(p->Buffering());
    EXPECT_FALSE(out->IsMuted());
    // From here each message arrives as the one before it is heard: nothing is shortened.
    out->played.clear();
    for (size_t at = 3072; at + 1024 <= tone.size(); at += 1024) {
        PushPcm(*p, tone, at, 1024, 1024, 22050, kPcm22k);
        out->Play(2048);
        EXPECT_EQ(p->CatchUpLevel(), 0);
    }
    // Played out in requests that do not line up with the blocks.
    while (p->QueuedMs() > 0)
        out->Play(1000);
    std::vector<int16_t> heard = out->PlayedSamples();
    const size_t whole = tone.size() / 1024 * 1024;
    ASSERT_GE(heard.size(), whole);
    EXPECT_TRUE(std::equal(tone.begin(), tone.begin() + ptrdiff_t(whole), heard.begin()));
    // Run dry, the push-mode player buffers again, and its clock tells the last block's end.
    EXPECT_TRUE(p->Buffering());
    EXPECT_EQ(p->CurrentTimeMs(), int32_t((whole - 1024) * 1000 / 22050 + 46));
}

TEST(StreamAudioPlayer, TooMuchQueuedIsShortenedAndPastThreeSecondsDropped)
{
    const std::vector<int16_t> tone = SoxTone(44100, 300, 12.0);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    // 441 samples are 10 ms. Past 1.2 times the estimate (144 ms) and up to 300 ms above it
    // blocks are shortened by one frame in 128; 600 to 1200 ms above it, one in 32.
    struct Case {
        int32_t queuedAtLeast;
        int32_t level;
    } cases[] = {{220, 128}, {500, 64}, {820, 32}, {1400, 16}};
    size_t at = 0;
    for (const Case& c : cases) {
        while (p->QueuedMs() < c.queuedAtLeast) {
            PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
            at += 441;
        }
        PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
        at += 441;
        EXPECT_EQ(p->CatchUpLevel(), c.level) << "queued " << c.queuedAtLeast;
    }
    // A burst: the queue stops at 3 s, and the audio that comes while the queue plays out is
    // dropped down to about the estimate.
    while (p->QueuedMs() < JitterEstimator::kMaximumMs) {
        PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
        at += 441;
    }
    const int32_t full = p->QueuedMs();
    PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
    at += 441;
    EXPECT_EQ(p->QueuedMs(), full) << "past three seconds a message is dropped";
    EXPECT_LT(full, JitterEstimator::kMaximumMs + 20);
    // The rest arrives as it plays.
    size_t pushed = 0;
    for (int tick = 0; tick < 320 && at + 441 <= tone.size(); ++tick, at += 441, pushed += 441) {
        PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
        out->Play(882);
    }
    ASSERT_EQ(pushed, 320u * 441);
    EXPECT_LT(p->QueuedMs(), 300);
    EXPECT_GE(p->QueuedMs(), JitterEstimator::kMinimumMs - 20);
}

// Mono sound catches up through the rate converter, which holds what does not complete one of
// its frames: that sound counts in the queue, and the end of a talk spurt lets it out. Stereo
// sound drops frames and holds nothing.
TEST(StreamAudioPlayer, CatchingUpMonoHoldsAConverterFrameThatTheSpurtsEndLetsOut)
{
    Rig rig;
    const std::vector<int16_t> tone = SoxTone(44100, 300, 2.0);
    SKIP_WITHOUT_SOX(tone);
    size_t at = 0;
    int32_t mostHeld = 0;
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    // Up to about 100 ms past where catching up starts, and on until something is held.
    while (at + 441 <= tone.size() && (p->QueuedMs() < 250 || p->CatchUpHeldMs() == 0)) {
        PushPcm(*p, tone, at, 441, 441, 44100, kPcm44k);
        at += 441;
        mostHeld = std::max(mostHeld, p->CatchUpHeldMs());
    }
    ASSERT_GT(p->CatchUpLevel(), 0);
    ASSERT_GT(p->CatchUpHeldMs(), 0) << "the converter completes frames of about 33 ms";
    EXPECT_LT(mostHeld, 70);
    const int32_t queued = p->QueuedMs();
    p->PushMessage(RtmpMessage::Create(0));
    EXPECT_EQ(p->CatchUpHeldMs(), 0);
    EXPECT_NEAR(p->QueuedMs(), queued, 1) << "the held sound is queued, not lost";
    out->played.clear();
    while (p->QueuedMs() > 0)
        out->Play(882);
    const int32_t heardMs = int32_t(out->PlayedSamples().size() * 1000 / 44100);
    EXPECT_GE(heardMs, queued - 1);

    // Stereo: one frame in so many goes, and nothing waits.
    const uint8_t kStereo44k = kPcm44k | 1;
    std::vector<int16_t> stereo(2 * 441);
    for (size_t i = 0; i < 441; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = tone[i];
    auto q = rig.Player();
    for (uint32_t n = 0; n < 40; ++n) {
        q->PushMessage(AudioMessage(kStereo44k, stereo.data(), uint32_t(stereo.size() * 2), n * 10));
        EXPECT_EQ(q->CatchUpHeldMs(), 0);
    }
    EXPECT_GT(q->CatchUpLevel(), 0);
}

TEST(StreamAudioPlayer, AFiveByteHeaderMessageChangesNothing)
{
    const std::vector<int16_t> tone = SoxTone(22050, 440, 0.5);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    auto p = rig.Player();
    PushPcm(*p, tone, 0, 4096, 1024, 22050, kPcm22k);
    const int32_t queued = p->QueuedMs();
    const uint8_t header[4] = {0x00, 0x12, 0x10, 0x00};
    p->PushMessage(AudioMessage(0x0F, header, 4, 500));
    EXPECT_EQ(p->FormatFlags(), kPcm22k);
    EXPECT_EQ(p->QueuedMs(), queued);
    EXPECT_EQ(rig.OutputOf(*p)->closes, 0);
}

TEST(AudioTranscoder, TheStretchKeepsItsEndsAndInterpolates)
{
    std::vector<int16_t> s(8, 0);
    const int16_t ramp[4] = {0, 100, 200, 300};
    std::copy(ramp, ramp + 4, s.begin());
    UpsampleLinearInPlace(s.data(), 4, 8);
    // Index i takes position i * 4 / 8 of the input; the first two and the last stay.
    EXPECT_EQ(s, (std::vector<int16_t>{0, 100, 100, 150, 200, 250, 300, 300}));
}

TEST(StreamAudioPlayer, ConvertedSpeechPlaysAsPcmOfTheOutputsRate)
{
    // Nellymoser at 8 kHz from the microphone's own encoder.
    const std::vector<int16_t> tone = SoxTone(8000, 500, 1.0);
    SKIP_WITHOUT_SOX(tone);
    MicrophoneEncoder encoder;
    MicrophoneCodecParams params;
    std::vector<int16_t> noise(MicrophoneEncoder::kNoiseValues, 0);
    std::vector<int16_t> frame(tone.begin(), tone.begin() + 256);
    RtmpMessage* m = encoder.Encode(frame.data(), 256, 0x52, params, noise.data(), 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->DataSize(), 65u);
    AudioTranscoder transcoder;
    transcoder.Init(nullptr);
    RtmpMessage* pcm = transcoder.Convert(m);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->DataSize(), 705u);
    EXPECT_EQ(pcm->Payload()[0], 0x06);
    delete pcm;

    // Through a player that converts: the output opens at 11025 Hz and hears the tone.
    Rig rig;
    rig.registry.SetConvertSpeech(true);
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    for (size_t at = 0; at + 256 <= tone.size(); at += 256) {
        std::vector<int16_t> f(tone.begin() + ptrdiff_t(at), tone.begin() + ptrdiff_t(at + 256));
        p->PushMessage(encoder.Encode(f.data(), 256, 0x52, params, noise.data(), uint32_t(at / 8)));
    }
    EXPECT_EQ(p->FormatFlags(), 0x06u);
    EXPECT_EQ(out->openRate, 11025);
    while (p->QueuedMs() > 0)
        out->Play(2048);
    const std::vector<int16_t> heard = out->PlayedSamples();
    ASSERT_GT(heard.size(), 8000u);
    EXPECT_NEAR(ToneFrequency(heard.data() + 2000, 6000, 11025), 500, 25);
}

TEST(StreamAudioPlayer, SpeechAfterNellymoserResetsTheOutputAndIsPulled)
{
    const std::vector<int16_t> tone8 = SoxTone(8000, 500, 0.5);
    const std::vector<int16_t> tone16 = SoxTone(16000, 700, 1.0);
    SKIP_WITHOUT_SOX(tone8);
    SKIP_WITHOUT_SOX(tone16);
    MicrophoneEncoder encoder;
    const MicrophoneCodecParams params = ToneSpeechParams();
    std::vector<int16_t> noise(MicrophoneEncoder::kNoiseValues, 0);
    Rig rig;
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    uint32_t t = 0;
    for (size_t at = 0; at + 256 <= tone8.size(); at += 256, t += 32) {
        std::vector<int16_t> f(tone8.begin() + ptrdiff_t(at), tone8.begin() + ptrdiff_t(at + 256));
        p->PushMessage(encoder.Encode(f.data(), 256, 0x52, params, noise.data(), t));
    }
    EXPECT_FALSE(p->IsPullMode());
    EXPECT_EQ(out->closes, 0);
    // Speex at 16 kHz, two frames of 320 samples a message, each put as the output pulls the
    // two frames before it (20 ms each).
    out->played.clear();
    bool first = true;
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + 640 <= tone16.size(); at += 640, t += 40) {
        std::vector<int16_t> f(tone16.begin() + ptrdiff_t(at), tone16.begin() + ptrdiff_t(at + 640));
        RtmpMessage* m = encoder.Encode(f.data(), 640, 0xB2, params, noise.data(), t);
        ASSERT_NE(m, nullptr);
        packets.emplace_back(m->Payload() + 1, m->Payload() + m->DataSize());
        p->PushMessage(m);
        if (first) {
            EXPECT_TRUE(p->IsPullMode());
            EXPECT_GE(out->closes, 1);
            EXPECT_EQ(out->openRate, 16000);
            EXPECT_FALSE(out->IsMuted());
            first = false;
        }
        rig.now += 40;
        out->Play(1280);
    }
    std::vector<int16_t> heard = out->PlayedSamples();
    ASSERT_EQ(heard.size(), packets.size() * 640);
    // A few frames of silence while the jitter buffer waits for its first packet; it then
    // settles its delay (a frame concealed, one inserted: the decoder takes a while to find
    // the tone again after them, as libspeex's own decoder does given the same frames), and
    // from there every 20 ms the output asks for has sound, the tone's.
    size_t lead = 0;
    while (lead < heard.size() && heard[lead] == 0)
        ++lead;
    ASSERT_LE(lead, 5u * 320) << "at most a few frames of waiting";
    for (size_t k = lead / 320 + 1; k < heard.size() / 320; ++k)
        EXPECT_GT(Rms(heard.data() + k * 320, 320), 2000) << "frame " << k;
    const size_t half = heard.size() / 2;
    EXPECT_NEAR(ToneFrequency(heard.data() + half, heard.size() - half, 16000), 700, 150);
}

// Speech that stalls for three frames and then comes in a burst: the jitter buffer takes its
// delay back with an insertion (a frame made up at a time before the frames already heard),
// and the frames that fill the rest of it are stamped after it, not at its own time.
TEST(StreamAudioPlayer, FramesFillingAnInsertionFollowIt)
{
    const std::vector<int16_t> tone = SoxTone(16000, 700, 2.0);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    auto p = rig.Player();
    MicrophoneEncoder encoder;
    const MicrophoneCodecParams params = ToneSpeechParams();
    std::vector<int16_t> noise(MicrophoneEncoder::kNoiseValues, 0);
    std::unique_ptr<AudioDeviceBuffer, void (*)(AudioDeviceBuffer*)> block(AudioDeviceBuffer::Create(8192),
                                                                          [](AudioDeviceBuffer* b) { b->Release(); });
    uint32_t t = 0;
    size_t at = 0;
    // Two 20 ms frames a message.
    auto push = [&] {
        std::vector<int16_t> f(tone.begin() + ptrdiff_t(at), tone.begin() + ptrdiff_t(at + 640));
        p->PushMessage(encoder.Encode(f.data(), 640, 0xB2, params, noise.data(), t));
        at += 640;
        t += 40;
    };
    std::vector<int32_t> times;
    auto pull = [&] {
        if (p->PullBuffer(block.get()) > 0)
            times.push_back(block->timestamp);
    };
    for (int i = 0; i < 10; ++i) {
        push();
        pull();
        pull();
    }
    for (int i = 0; i < 3; ++i)
        pull();
    while (at + 3 * 640 <= tone.size()) {
        push();
        push();
        push();
        pull();
        pull();
    }
    // The insertion is the first frame stamped before the one heard before it.
    size_t insertion = 1;
    while (insertion < times.size() && times[insertion] >= times[insertion - 1])
        ++insertion;
    ASSERT_LT(insertion + 1, times.size()) << "the burst made an insertion that more frames fill";
    EXPECT_EQ(times[insertion + 1], times[insertion] + 20);
}

TEST(StreamAudioPlayer, AnOutputThatCannotOpenDropsAndConvertsSpeechFromThenOn)
{
    const std::vector<int16_t> tone = SoxTone(8000, 500, 0.2);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    auto p = rig.Player();
    ManualOutput* out = rig.OutputOf(*p);
    out->refuse = true;
    MicrophoneEncoder encoder;
    MicrophoneCodecParams params;
    std::vector<int16_t> noise(MicrophoneEncoder::kNoiseValues, 0);
    std::vector<int16_t> f(tone.begin(), tone.begin() + 256);
    p->PushMessage(encoder.Encode(f.data(), 256, 0x52, params, noise.data(), 0));
    EXPECT_TRUE(p->Silent());
    EXPECT_EQ(p->QueuedMs(), 0);
    out->refuse = false;
    p->PushMessage(encoder.Encode(f.data(), 256, 0x52, params, noise.data(), 32));
    EXPECT_EQ(p->FormatFlags(), 0x06u) << "speech is PCM once the output failed";
    EXPECT_GT(p->QueuedMs(), 0);
}

TEST(StreamAudioRegistry, PlayersAreListedAndSilentUntilTheyPlay)
{
    const std::vector<int16_t> tone = SoxTone(22050, 440, 0.2);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    EXPECT_TRUE(rig.registry.AllSilent());
    auto a = rig.Player();
    auto b = rig.Player();
    EXPECT_EQ(rig.registry.Count(), 2);
    EXPECT_TRUE(rig.registry.AllSilent());
    // The first message of a format resets the player, which leaves it silent until the next.
    PushPcm(*a, tone, 0, 1024, 1024, 22050, kPcm22k);
    EXPECT_TRUE(rig.registry.AllSilent());
    PushPcm(*a, tone, 1024, 1024, 1024, 22050, kPcm22k);
    EXPECT_FALSE(rig.registry.AllSilent());
    // The end of a talk spurt plays out what is queued and counts as silence.
    a->PushMessage(RtmpMessage::Create(0));
    EXPECT_TRUE(rig.registry.AllSilent());
    EXPECT_FALSE(a->Buffering());
    // Another output device: every output stops and opens again; the outputs closed.
    rig.registry.ReopenAll();
    EXPECT_EQ(rig.OutputOf(*a)->closes, 1);
    EXPECT_EQ(rig.OutputOf(*a)->opens, 2);
    EXPECT_TRUE(rig.OutputOf(*a)->open);
    rig.registry.StopAll();
    EXPECT_EQ(rig.OutputOf(*a)->closes, 2);
    EXPECT_FALSE(rig.OutputOf(*b)->open);
    b.reset();
    EXPECT_EQ(rig.registry.Count(), 1);
}

TEST(EnhancedAudioManager, EachSwitchRebuildsEveryStreamOutputAndTheKitHearsThem)
{
    const std::vector<int16_t> tone = SoxTone(22050, 440, 0.5);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    EnhancedAudioManager manager;
    manager.SetStreamAudio(&rig.registry);
    rig.registry.SetEnhancedAudio(&manager);
    auto a = rig.Player();
    auto b = rig.Player();
    PushPcm(*a, tone, 0, 4096, 1024, 22050, kPcm22k);
    ASSERT_GT(a->QueuedMs(), 0);
    StreamAudioOutput* before = a->Output();
    ASSERT_TRUE(manager.SetEnhancedMode(true));
    auto* duplexA = dynamic_cast<DuplexStreamAudioOutput*>(a->Output());
    ASSERT_NE(duplexA, nullptr);
    EXPECT_NE(dynamic_cast<DuplexStreamAudioOutput*>(b->Output()), nullptr);
    EXPECT_NE(a->Output(), before);
    EXPECT_EQ(a->QueuedMs(), 0) << "the switch resets every player";
    // A new player in enhanced mode gets the kit's output too.
    auto c = rig.Player();
    EXPECT_NE(dynamic_cast<DuplexStreamAudioOutput*>(c->Output()), nullptr);
    // What the duplex output plays reaches the kit as the echo to expect.
    DuplexAudioKit* kit = manager.ActiveKit();
    ASSERT_NE(kit, nullptr);
    std::vector<int16_t> capture(256, 0);
    kit->Process(capture.data(), 256, 8000);
    PushPcm(*a, tone, 0, tone.size(), 1024, 22050, kPcm22k);
    auto* inner = dynamic_cast<ManualOutput*>(duplexA->System());
    ASSERT_NE(inner, nullptr);
    inner->Play(4410);
    EXPECT_NEAR(double(kit->Queued()), 4410 / 2 * 8000.0 / 22050, 40);
    // Back to plain: system outputs again.
    ASSERT_TRUE(manager.SetEnhancedMode(false));
    EXPECT_EQ(dynamic_cast<DuplexStreamAudioOutput*>(a->Output()), nullptr);
    EXPECT_NE(dynamic_cast<ManualOutput*>(c->Output()), nullptr);
    EXPECT_EQ(manager.ActiveKit(), nullptr);
}

// Damaged messages of every format byte, pushed and pulled (and converted to PCM), never crash
// the player or leave it unable to play the good stream that follows.
class DamagedStreamAudio : public ::testing::TestWithParam<bool> {};

TEST_P(DamagedStreamAudio, MessagesOfEveryFormatAreSurvived)
{
    const std::vector<int16_t> tone = SoxTone(22050, 440, 0.5);
    SKIP_WITHOUT_SOX(tone);
    Rig rig;
    rig.registry.SetConvertSpeech(GetParam());
    auto p = rig.Player();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    uint32_t t = 0;
    for (int format = 0; format < 256; ++format) {
        for (uint32_t size : {0u, 1u, 4u, 5u, 63u, 64u, 65u, 300u, 1500u}) {
            std::vector<uint8_t> bytes(size);
            for (uint8_t& b : bytes)
                b = uint8_t(next());
            p->PushMessage(AudioMessage(uint8_t(format), bytes.data(), size, t += 20));
            if (ManualOutput* out = rig.OutputOf(*p))
                out->Play(640);
        }
        // A message that names a transform but has no room for one.
        RtmpMessage* m = AudioMessage(uint8_t(format), tone.data(), 100, t += 20);
        m->SetStreamId(StreamAudioPlayer::kTrailerStreamId);
        p->PushMessage(m);
    }
    // The good stream afterwards plays whole.
    ManualOutput* out = rig.OutputOf(*p);
    ASSERT_NE(out, nullptr);
    out->played.clear();
    for (size_t at = 0; at + 1024 <= tone.size(); at += 1024) {
        PushPcm(*p, tone, at, 1024, 1024, 22050, kPcm22k);
        out->Play(2048);
    }
    while (p->QueuedMs() > 0)
        out->Play(2048);
    const std::vector<int16_t> heard = out->PlayedSamples();
    const size_t whole = tone.size() / 1024 * 1024;
    std::vector<int16_t> sent(tone.begin(), tone.begin() + ptrdiff_t(whole)), got;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(got), [](int16_t v) { return v != 0; });
    sent.erase(std::remove(sent.begin(), sent.end(), int16_t(0)), sent.end());
    EXPECT_EQ(got, sent);
}

INSTANTIATE_TEST_SUITE_P(PlayedAndConverted, DamagedStreamAudio, ::testing::Bool());

// A closed duplex output is not muted, and neither is the output it plays through: a player in
// pull mode unmutes only an output that says it is muted, so a muted system output behind an
// unmuted duplex one would play silence for good.
TEST(EnhancedAudioManager, ClosingTheDuplexOutputUnmutesWhatItPlaysThrough)
{
    Rig rig;
    EnhancedAudioManager manager;
    manager.SetStreamAudio(&rig.registry);
    rig.registry.SetEnhancedAudio(&manager);
    ASSERT_TRUE(manager.SetEnhancedMode(true));
    auto p = rig.Player();
    auto* duplex = dynamic_cast<DuplexStreamAudioOutput*>(p->Output());
    ASSERT_NE(duplex, nullptr);
    auto* inner = dynamic_cast<ManualOutput*>(duplex->System());
    ASSERT_NE(inner, nullptr);
    duplex->Mute();
    EXPECT_TRUE(duplex->IsMuted());
    EXPECT_TRUE(inner->IsMuted());
    duplex->Close();
    EXPECT_FALSE(duplex->IsMuted());
    EXPECT_FALSE(inner->IsMuted()) << "the duplex output answers for what it plays through";
    ASSERT_TRUE(manager.SetEnhancedMode(false));
}
