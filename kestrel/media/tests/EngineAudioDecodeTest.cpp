// AAC through the media engine's decode pipeline with the player's AAC decoder installed, on
// streams ffmpeg encodes from its own sine source: whatever the coded rate and channels, the
// sound comes out as 44100 Hz stereo that matches ffmpeg's decode resampled to the same.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "kestrel/media/codecs/EngineAacKit.h"
#include "kestrel/media/tests/AacTestSupport.h"
#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"

namespace engine_aac_test {

// Upper bound for each polling loop below. The loops end as soon as their condition holds, so the
// full time is spent only when the pipeline stalls, and the test then fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(120);

// Outlives the pipeline that is given its address: both tests declare it first and destroy the
// pipeline before it goes out of scope. The end flag is atomic because the test polls it while a
// callback may set it from another thread.
class EndListener : public DecoderListener {
public:
    void DecoderKindChanged(int32_t, int32_t) override {}
    void EndOfStream(int32_t) override { ends = true; }
    void FormatChanged(const void*) override {}
    void Report(int32_t, int32_t code, media::TimeStamp, bool) override { reports.push_back(code); }
    std::atomic<bool> ends{false};
    std::vector<int32_t> reports;
};

// The best normalised correlation of ours against the reference over shifts of ours by up to
// maxLag frames, on the left channel; lag receives the shift.
double BestCorrelation(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int maxLag, int* lag) {
    const size_t frames = std::min(ours.size(), ref.size()) / 2;
    // Below any real correlation (-1 to 1), so the first shift tried always replaces it and sets
    // lag. When the sound is too short for even shift 0, -2 is returned and lag keeps the caller's
    // value.
    double best = -2;
    for (int shift = 0; shift <= maxLag; ++shift) {
        // Guarantees a non-empty window once 2205 frames are cut from both ends. Larger shifts
        // only shorten it further, hence break.
        if (frames <= size_t(shift) + 4410) break;
        // Leaves out 50 ms at each end, where codec start-up and the cut end would spoil the
        // match, and keeps the shifted index in range: with 88200 frames and shift 1000, n is
        // 84995 and the last frame read from ours is 85994.
        const size_t n = frames - size_t(shift) - 2205;
        double sab = 0, saa = 0, sbb = 0;
        for (size_t i = 2205; i < n; ++i) {
            const double a = ours[2 * (i + size_t(shift))], b = ref[2 * i];
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
        // Silence on either side counts as no correlation and avoids a division by zero.
        const double c = saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
        if (c > best) {
            best = c;
            *lag = shift;
        }
    }
    return best;
}

EngineStreamFormat AacFormat(DecoderListener* listener, uint32_t rate, uint8_t channels, uint32_t limitMs) {
    EngineStreamFormat f;
    f.videoCodec = kCodecNone;
    f.audioCodec = kCodecAAC;
    f.audio = {rate, channels, 2};
    f.bufferLimitMs = limitMs;
    f.listener = listener;
    f.decodeMode = 2;
    return f;
}

struct AacCase {
    int rate;
    int channels;
};

class EngineAacDecode : public ::testing::TestWithParam<AacCase> {};

TEST_P(EngineAacDecode, SoundMatchesFfmpegsDecodeAt44100Stereo) {
    const AacCase c = GetParam();
    codecs::InstallEngineAacKit();
    const std::string dir = aactest::WorkDir();
    // Gives each parameter set its own files, such as engine_48000_2.m4a, so cases don't overwrite
    // each other's.
    const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels);
    const std::string m4a = dir + "/engine_" + tag + ".m4a";
    const std::string ref = dir + "/engine_" + tag + ".s16";
    ASSERT_TRUE(aactest::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=523:sample_rate=" +
                             std::to_string(c.rate) + ":duration=2' -ac " + std::to_string(c.channels) +
                             " -c:a aac -b:a 128k '" + m4a + "'"));
    ASSERT_TRUE(aactest::Run("ffmpeg -nostdin -v error -y -i '" + m4a + "' -ar 44100 -ac 2 -f s16le '" + ref + "'"));
    aactest::RawStream raw;
    ASSERT_TRUE(aactest::ExtractRaw(m4a, &raw));
    ASSERT_FALSE(raw.units.empty());

    // A kernel use of the case's own, given back at its end: a player may hold the kernel too.
    Kernel::Create(0, nullptr, nullptr);
    IEngine* engine = Engine::Get();
    EndListener listener;
    {
        auto* pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        ASSERT_NE(pipeline, nullptr);
        EngineStreamFormat f = AacFormat(&listener, uint32_t(c.rate), uint8_t(c.channels), 500);
        StreamOutputInfo out;
        ASSERT_TRUE(pipeline->Configure(f, out));
        EXPECT_EQ(out.audioSampleRate, 44100u);
        EXPECT_EQ(out.audioChannels, 2);

        std::vector<int16_t> ours;
        int16_t buffer[2048];
        // Takes all the sound that is ready. The written count is in bytes, so half of it is the
        // number of 16-bit samples, and the request is built anew each round because GetAudio
        // fills it in.
        auto pull = [&] {
            AudioReadRequest r{reinterpret_cast<uint8_t*>(buffer), sizeof buffer, 0, 0};
            while (pipeline->GetAudio(r)) {
                ours.insert(ours.end(), buffer, buffer + r.written / 2);
                r = AudioReadRequest{reinterpret_cast<uint8_t*>(buffer), sizeof buffer, 0, 0};
            }
        };
        // Offers the same sample until it is accepted. Pulling between attempts matters: with a
        // buffer limit set, decoded sound that nobody takes could keep the pipeline full.
        auto submit = [&](MediaSample* s) {
            s->audioCodec = kCodecAAC;
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (!pipeline->Submit(s, true) && std::chrono::steady_clock::now() < until) {
                pull();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        // The decoder configuration has to precede the first access unit.
        submit(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAACConfig, 0, raw.config.data(),
                                 int32_t(raw.config.size())));
        for (size_t i = 0; i < raw.units.size(); ++i) {
            // Start time in nanoseconds, at 1024 frames per unit: at 44100 Hz unit 1 starts at
            // 23219954. Computing from the index rather than adding up durations keeps rounding
            // errors from accumulating.
            const int64_t t = int64_t(i) * 1024 * 1000000000 / c.rate;
            submit(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, t, raw.units[i].data(),
                                     int32_t(raw.units[i].size())));
        }
        pipeline->SignalEndOfStream();
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!listener.ends && std::chrono::steady_clock::now() < until) {
            pull();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Collects what arrived between the loop's last pull and the end flag.
        pull();
        engine->DestroyComponent(pipeline);
        EXPECT_TRUE(listener.ends);

        const std::vector<int16_t> reference = aactest::ReadS16(ref);
        // More than half a second of stereo, which leaves the correlation a window at every shift
        // up to 4096 on the reference side.
        ASSERT_GT(reference.size(), 44100u);
        // Every access unit's 1024 frames at the coded rate, as 44100 Hz frames; ffmpeg drops
        // the encoder's priming, ours keeps it.
        const double expected = double(raw.units.size()) * 1024 * 44100 / c.rate;
        // The tolerance is two access units in output frames, for example 4096 at a coded rate of
        // 22050 Hz.
        EXPECT_NEAR(double(ours.size() / 2), expected, 44100.0 * 2048 / c.rate) << tag;
        int lag = 0;
        // Only ours is shifted, since the priming it keeps makes it the later one. A steady 523 Hz
        // tone matches again about every 84 frames, so the lag is only printed, not checked.
        const double correlation = BestCorrelation(ours, reference, 4096, &lag);
        EXPECT_GT(correlation, 0.99) << tag << " at lag " << lag;
        // Both channels carry the sound (a mono stream doubled).
        double left = 0, right = 0;
        for (size_t i = 0; i + 1 < ours.size(); i += 2) {
            left += std::abs(ours[i]);
            right += std::abs(ours[i + 1]);
        }
        // One-sided is enough, as the correlation has already checked the left channel.
        EXPECT_GT(right, left * 0.9) << tag;
    }
    engine->Release();
    Kernel::Release();
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineAacDecode,
                         ::testing::Values(AacCase{44100, 2}, AacCase{48000, 2}, AacCase{32000, 1}, AacCase{22050, 2}),
                         [](const ::testing::TestParamInfo<AacCase>& i) {
                             // Test names allow only letters, digits and underscores, giving names
                             // such as 44100Hz2ch.
                             return std::to_string(i.param.rate) + "Hz" + std::to_string(i.param.channels) + "ch";
                         });

TEST(EngineAacDecodeDamage, NoiseForAccessUnitsEndsTheStream) {
    codecs::InstallEngineAacKit();
    // A kernel use of the case's own, given back at its end: a player may hold the kernel too.
    Kernel::Create(0, nullptr, nullptr);
    IEngine* engine = Engine::Get();
    EndListener listener;
    auto* pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
    ASSERT_NE(pipeline, nullptr);
    EngineStreamFormat f = AacFormat(&listener, 44100, 2, 0);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(f, out));
    // A plausible configuration (AAC LC, 44100 Hz, stereo), then noise.
    const uint8_t config[] = {0x12, 0x10};
    auto* s = CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAACConfig, 0, config, 2);
    ASSERT_TRUE(pipeline->Submit(s, true));
    // A fixed seed makes the noise the same on every run; the unsigned arithmetic wraps by
    // definition.
    uint32_t x = 99;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> noise(200 + i);
        for (auto& b : noise) b = uint8_t((x = x * 1664525 + 1013904223) >> 24);
        // Units of 200 to 249 bytes, spaced roughly one AAC frame apart. Each must be accepted at
        // the first attempt, with no sound pulled in between.
        ASSERT_TRUE(pipeline->Submit(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame,
                                                       int64_t(i) * 23000000, noise.data(), int32_t(noise.size())),
                                     true));
    }
    pipeline->SignalEndOfStream();
    uint8_t buffer[4096];
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!listener.ends && std::chrono::steady_clock::now() < until) {
        AudioReadRequest r{buffer, sizeof buffer, 0, 0};
        // The result is ignored: whatever the noise decodes to, the test asks only that the end of
        // the stream is still reported.
        pipeline->GetAudio(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(listener.ends);
    engine->DestroyComponent(pipeline);
    engine->Release();
    Kernel::Release();
}

}  // namespace engine_aac_test
