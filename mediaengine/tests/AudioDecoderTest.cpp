// The engine's audio decoder over a stand-in AAC decoder that makes known ramps: every stream
// comes out as 44100 Hz stereo (unfiltered and 31 frames late at 44100 Hz, resampled at other
// rates, mono doubled), what comes before the configuration or between formats is dropped, and
// an invalid access unit is reported once with two frames of silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mediaengine/decode/AacCodecKit.h"
#include "mediaengine/decode/AudioDecoder.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/tests/EngineFileTest.h"

namespace {

constexpr int32_t kFramesPerUnit = 1024;

// Each access unit decodes to kFramesPerUnit frames, the second channel the first's negation:
// a ramp at 44100 Hz (passed unfiltered), a 441 Hz tone at other rates (resampled).
struct RampAacKit final : AacCodecKit {
    static inline int32_t rate = 44100;
    static inline int32_t channels = 2;
    // The next access unit fails as an invalid one.
    static inline bool failNext = false;
    static double Tone(double frame) { return 10000 * std::sin(2 * M_PI * 441 * frame / rate); }
    int32_t next = 0;
    bool Configure(const uint8_t*, int32_t, int32_t* configured) override {
        *configured = channels;
        return true;
    }
    int32_t DecodeFrame(const uint8_t*, int32_t, float* out, int32_t capacity, AacKitFrame* frame) override {
        if (capacity < kFramesPerUnit * channels) return -1;
        if (failNext) {
            failNext = false;
            return -5;
        }
        for (int32_t i = 0; i < kFramesPerUnit; ++i, ++next) {
            const float v = rate == 44100 ? float(next % 2000 - 1000) * 8 : float(Tone(next));
            out[i * channels] = v;
            if (channels == 2) out[i * channels + 1] = -v;
        }
        *frame = AacKitFrame{rate, channels, kFramesPerUnit};
        return 0;
    }
};

struct AacReportListener final : DecoderListener {
    void DecoderKindChanged(int32_t, int32_t) override {}
    void EndOfStream(int32_t) override {}
    void FormatChanged(const void*) override {}
    void Report(int32_t kind, int32_t code, media::TimeStamp time, bool recordOnly) override {
        reports.push_back({kind, code, int32_t(time), recordOnly ? 1 : 0});
    }
    std::vector<std::array<int32_t, 4>> reports;
};

class AudioDecoderTest : public EngineFileTest {
protected:
    void SetUp() override {
        EngineFileTest::SetUp();
        InstallAacCodecKit([]() -> AacCodecKit* { return new RampAacKit; });
        made = engine->CreateComponent(kAudioDecoder);
        decoder = dynamic_cast<AudioDecoder*>(made);
        ASSERT_NE(decoder, nullptr);
        EngineStreamFormat f;
        f.audioCodec = kCodecAAC;
        f.decodeMode = 2;
        f.listener = &listener;
        f.audio = {uint32_t(RampAacKit::rate), uint8_t(RampAacKit::channels), 2};
        StreamOutputInfo out;
        ASSERT_TRUE(decoder->Configure(f, out));
        EXPECT_EQ(out.audioSampleRate, 44100u);
        EXPECT_EQ(out.audioChannels, 2);
    }
    void TearDown() override {
        if (made) engine->DestroyComponent(made);
        InstallAacCodecKit(nullptr);
        EngineFileTest::TearDown();
    }
    MediaSample* Sample(int32_t type) {
        static const uint8_t bytes[4] = {0x12, 0x10, 0x56, 0xE5};
        return CreateMediaSample(engine->GetBufferPool(), kMediaAudio, type, 0, bytes, sizeof bytes);
    }
    // Submits the sample and reads all its output as 16-bit samples.
    std::vector<int16_t> Decode(MediaSample* sample) {
        EXPECT_TRUE(decoder->Submit(sample, true));
        std::vector<int16_t> got;
        uint8_t buffer[4096];
        for (int reads = 0; reads < 1000; ++reads) {
            AudioReadRequest r{buffer, sizeof buffer, 0, 0};
            if (!decoder->GetAudio(r)) break;
            const size_t at = got.size();
            got.resize(at + r.written / 2);
            std::memcpy(got.data() + at, buffer, r.written);
        }
        return got;
    }
    AacReportListener listener;
    EngineComponent* made = nullptr;
    AudioDecoder* decoder = nullptr;
};

struct AacRate {
    int32_t rate, channels;
};

class AudioDecoderAacRates : public AudioDecoderTest, public testing::WithParamInterface<AacRate> {
protected:
    void SetUp() override {
        RampAacKit::rate = GetParam().rate;
        RampAacKit::channels = GetParam().channels;
        AudioDecoderTest::SetUp();
    }
};

TEST_P(AudioDecoderAacRates, EveryStreamComesOutAt44100HzStereo) {
    const AacRate p = GetParam();
    EXPECT_TRUE(Decode(Sample(kSampleAACConfig)).empty());
    std::vector<int16_t> got;
    const int32_t units = 8;
    for (int32_t u = 0; u < units; ++u) {
        const std::vector<int16_t> part = Decode(Sample(kSampleAudioFrame));
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size() % 2, 0u);
    const int64_t frames = int64_t(got.size() / 2);
    const int64_t input = int64_t(units) * kFramesPerUnit;
    // The second channel is the first's negation in stereo, a copy of it in mono.
    for (int64_t i = 0; i < frames; ++i)
        ASSERT_EQ(got[size_t(2 * i + 1)], p.channels == 2 ? -got[size_t(2 * i)] : got[size_t(2 * i)]) << i;
    if (p.rate == 44100) {
        // Unfiltered, 31 frames behind the input.
        ASSERT_EQ(frames, input);
        for (int64_t i = 0; i < frames; ++i) {
            const int32_t expected = i < 31 ? 0 : int32_t((i - 31) % 2000 - 1000) * 8;
            ASSERT_EQ(got[size_t(2 * i)], expected) << i;
        }
    } else {
        EXPECT_NEAR(double(frames), double(input) * 44100 / p.rate, 2);
        // Resampled, output frame k is the tone at input frame k * rate / 44100 less the
        // filter's delay: the tone at that delay fits every frame after the filter fills.
        auto worstError = [&](double delay) {
            double worst = 0;
            for (int64_t k = 64; k < frames; ++k)
                worst = std::max(worst, std::abs(got[size_t(2 * k)] - RampAacKit::Tone(double(k) * p.rate / 44100 - delay)));
            return worst;
        };
        double best = 1e9;
        for (double delay = 0; delay < 40; delay += 1.0 / 16) best = std::min(best, worstError(delay));
        EXPECT_LT(best, 100) << "of an amplitude of 10000";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioDecoderAacRates,
                         testing::Values(AacRate{44100, 2}, AacRate{44100, 1}, AacRate{48000, 2}, AacRate{32000, 2},
                                         AacRate{22050, 1}),
                         [](const testing::TestParamInfo<AacRate>& i) {
                             return std::to_string(i.param.rate) + (i.param.channels == 2 ? "Stereo" : "Mono");
                         });

TEST_F(AudioDecoderTest, WhatComesBeforeTheConfigurationOrMarksAFormatIsDroppedAndAHeldSampleRefusesMore) {
    // Before the configuration: taken, no sound.
    EXPECT_TRUE(Decode(Sample(kSampleAudioFrame)).empty());
    EXPECT_TRUE(Decode(Sample(kSampleAudioFormatChange)).empty());
    EXPECT_TRUE(Decode(Sample(kSampleAACConfig)).empty());
    // A format marker between data is taken and gives nothing.
    EXPECT_TRUE(Decode(Sample(kSampleAudioFormatChange)).empty());
    // A sample while one is held is refused, and can be offered again.
    MediaSample* first = Sample(kSampleAudioFrame);
    MediaSample* second = Sample(kSampleAudioFrame);
    ASSERT_TRUE(decoder->Submit(first, true));
    EXPECT_FALSE(decoder->Submit(second, true));
    uint8_t buffer[8192];
    AudioReadRequest r{buffer, sizeof buffer, 0, 0};
    EXPECT_TRUE(decoder->GetAudio(r));
    EXPECT_EQ(r.written, uint32_t(kFramesPerUnit) * 4);
    r = AudioReadRequest{buffer, sizeof buffer, 0, 0};
    EXPECT_FALSE(decoder->GetAudio(r));
    EXPECT_EQ(Decode(second).size(), size_t(kFramesPerUnit) * 2);
    // The same configuration again changes nothing: the ramp goes on where it was.
    EXPECT_TRUE(Decode(Sample(kSampleAACConfig)).empty());
    EXPECT_EQ(Decode(Sample(kSampleAudioFrame)).size(), size_t(kFramesPerUnit) * 2);
}

TEST_F(AudioDecoderTest, AnInvalidAccessUnitIsReportedWithTwoFramesOfSilence) {
    EXPECT_TRUE(Decode(Sample(kSampleAACConfig)).empty());
    RampAacKit::failNext = true;
    MediaSample* bad = Sample(kSampleAudioFrame);
    bad->time = 5000;
    EXPECT_EQ(Decode(bad), std::vector<int16_t>(4, 0));
    ASSERT_EQ(listener.reports.size(), 1u);
    EXPECT_EQ(listener.reports[0], (std::array<int32_t, 4>{kMediaAudio, kReportAudioDecodeError, 5000, 0}));
    // The error is taken once: the next unit decodes as usual.
    EXPECT_EQ(Decode(Sample(kSampleAudioFrame)).size(), size_t(kFramesPerUnit) * 2);
    EXPECT_EQ(listener.reports.size(), 1u);
}

}  // namespace
