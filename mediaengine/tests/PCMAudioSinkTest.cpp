// The PCM sink between a tone source of the test's and a node of the test's: its speeds and
// block lengths, the pass-through at speed 1, the blocks it takes and makes at other speeds, the
// leftover a short pull keeps, and a tone that keeps its pitch and plays for its length over
// the speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/presenter/PCMAudioSink.h"

namespace pcm_audio_sink_test {

constexpr double kPi = 3.14159265358979323846;

// A sine of `hz` on every channel, 16-bit; counts what is pulled and the times asked for.
class ToneSource : public IPCMSource {
public:
    ToneSource(int32_t rate, int32_t channels, double hz) : rate_(rate), channels_(channels), hz_(hz) {}
    int32_t PullAudio(uint8_t* dst, int32_t frames, int64_t timeMs) override {
        times.push_back(timeMs);
        const int32_t n = limit >= 0 ? std::min(frames, limit) : frames;
        auto* out = reinterpret_cast<int16_t*>(dst);
        for (int32_t i = 0; i < n; ++i, ++pulled)
            for (int32_t k = 0; k < channels_; ++k)
                out[i * channels_ + k] = Sample(pulled);
        return n;
    }
    int16_t Sample(int64_t frame) const {
        return int16_t(std::lround(10000 * std::sin(2 * kPi * hz_ * double(frame) / rate_)));
    }
    int64_t pulled = 0;
    int32_t limit = -1;
    std::vector<int64_t> times;

private:
    int32_t rate_, channels_;
    double hz_;
};

class RecordingNode : public IAudioNode {
public:
    int32_t Connect(IPCMSource* s, const AudioFormatLayout& f) override {
        source = s;
        format = f;
        return kOk;
    }
    void Disconnect(IPCMSource*) override { source = nullptr; }
    int32_t SetVolume(IPCMSource*, int32_t v) override {
        volume = v;
        return kOk;
    }
    bool SetPlaybackRate(float) override { return false; }
    int64_t GetOutputTime() override { return kNoOutputTime; }
    void SetDownstream(IAudioNode*) override {}
    IPCMSource* source = nullptr;
    AudioFormatLayout format;
    int32_t volume = -1;
};

class PCMAudioSinkCase : public ::testing::Test {
protected:
    void SetUp() override {
        engine = Engine::Get();
        sink = static_cast<PCMAudioSink*>(engine->CreateComponent(kPCMAudioSink));
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override {
        engine->DestroyComponent(sink);
        engine->Release();
        Kernel::Release();
    }
    static AudioFormatLayout Format(uint32_t rate, uint8_t channels) { return {rate, channels, 2, 0, 0}; }
    // `frames` frames pulled in pulls of `each`, the left channel.
    std::vector<int16_t> Play(int64_t frames, int32_t each, int32_t channels) {
        std::vector<int16_t> left;
        std::vector<int16_t> buffer(size_t(each) * size_t(channels));
        for (int64_t done = 0; done < frames; done += each) {
            const int32_t n = sink->PullPCM(reinterpret_cast<uint8_t*>(buffer.data()), each, 0);
            EXPECT_EQ(n, each);
            for (int32_t i = 0; i < n; ++i) left.push_back(buffer[size_t(i) * size_t(channels)]);
        }
        return left;
    }
    IEngine* engine = nullptr;
    PCMAudioSink* sink = nullptr;
};

TEST_F(PCMAudioSinkCase, SpeedsOutsideHalfToTwiceAreBroughtInside) {
    struct {
        float asked, kept;
    } const cases[] = {{0.3f, 0.5f}, {3.0f, 2.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.5f},
                       {1.0f, 1.0f}, {0.75f, 0.75f}, {-1.0f, 0.5f}};
    for (const auto& c : cases) {
        EXPECT_TRUE(sink->SetPlaybackRate(c.asked));
        EXPECT_EQ(sink->PlaybackRate(), c.kept) << c.asked;
    }
}

TEST_F(PCMAudioSinkCase, TheBlockLengthFollowsTheSampleRate) {
    struct {
        uint32_t rate;
        int32_t block;
    } const cases[] = {{8000, 270},   {10000, 270},  {11025, 360},  {12000, 370}, {16000, 510},
                       {22050, 730},  {44000, 1200}, {44100, 1480}, {48000, 1567}, {32000, 1044}};
    ToneSource tone(44100, 2, 440);
    sink->SetPlaybackRate(2);
    for (const auto& c : cases) {
        sink->Connect(&tone, Format(c.rate, 2));
        EXPECT_EQ(sink->BlockFrames(), c.block) << c.rate;
        EXPECT_EQ(sink->Stretchers(), 2u);
    }
}

// Never off speed 1: what the source gives, as it gives it, even a short delivery.
TEST_F(PCMAudioSinkCase, AtSpeedOneTheSoundPassesAsItComes) {
    ToneSource tone(44100, 2, 440);
    tone.limit = 700;
    RecordingNode node;
    sink->SetDownstream(&node);
    EXPECT_EQ(sink->Connect(&tone, Format(44100, 2)), IAudioNode::kOk);
    EXPECT_EQ(node.source, static_cast<IPCMSource*>(sink)) << "the sink hands itself on as the source";
    EXPECT_EQ(node.format.sampleRate, 44100u);
    std::vector<int16_t> out(2 * 1000);
    EXPECT_EQ(sink->PullPCM(reinterpret_cast<uint8_t*>(out.data()), 1000, 25), 700);
    EXPECT_EQ(tone.times, (std::vector<int64_t>{25}));
    for (int32_t i = 0; i < 700; ++i) ASSERT_EQ(out[size_t(2 * i)], tone.Sample(i)) << i;
    EXPECT_EQ(sink->Stretchers(), 0u);
}

TEST_F(PCMAudioSinkCase, WithoutADownstreamOrASourceItAnswersSo) {
    ToneSource tone(44100, 2, 440);
    EXPECT_EQ(sink->Connect(&tone, Format(44100, 2)), IAudioNode::kNoDownstream);
    EXPECT_EQ(sink->SetVolume(&tone, 50), IAudioNode::kNoDownstream);
    EXPECT_EQ(sink->GetOutputTime(), std::numeric_limits<int64_t>::max());
    sink->Disconnect(&tone);
    uint8_t buffer[64];
    EXPECT_EQ(sink->PullPCM(buffer, 16, 0), 0);
    EXPECT_EQ(sink->PullVideoFrame(), nullptr);
}

// A source let go of is pulled no more, whether or not a node lies below the sink (the source
// may go right after).
TEST_F(PCMAudioSinkCase, ASourceLetGoOfIsPulledNoMore) {
    for (const bool withNode : {false, true}) {
        ToneSource tone(44100, 2, 440);
        RecordingNode node;
        sink->SetDownstream(withNode ? &node : nullptr);
        sink->Connect(&tone, Format(44100, 2));
        sink->Disconnect(&tone);
        EXPECT_EQ(node.source, nullptr);
        uint8_t buffer[64];
        EXPECT_EQ(sink->PullPCM(buffer, 16, 0), 0) << withNode;
        EXPECT_EQ(tone.pulled, 0) << withNode;
    }
    sink->SetDownstream(nullptr);
}

// At 44.1 kHz a block makes 1480 frames of 1480 x speed; a pull of less keeps the rest for the
// next, which asks its source for later audio by the leftover's length.
TEST_F(PCMAudioSinkCase, BlocksTakeTheSpeedTimesTheirLengthAndShortPullsKeepTheRest) {
    struct {
        float rate;
        int64_t taken;
    } const cases[] = {{2.0f, 2960}, {0.5f, 740}, {1.5f, 2220}};
    for (const auto& c : cases) {
        ToneSource tone(44100, 2, 440);
        sink->SetPlaybackRate(c.rate);
        sink->Connect(&tone, Format(44100, 2));
        std::vector<int16_t> out(2 * 1480);
        ASSERT_EQ(sink->PullPCM(reinterpret_cast<uint8_t*>(out.data()), 1480, 0), 1480);
        EXPECT_EQ(tone.pulled, c.taken) << c.rate;
        ASSERT_EQ(sink->PullPCM(reinterpret_cast<uint8_t*>(out.data()), 1000, 0), 1000);
        EXPECT_EQ(sink->LeftoverFrames(), 480);
        ASSERT_EQ(sink->PullPCM(reinterpret_cast<uint8_t*>(out.data()), 1000, 0), 1000);
        EXPECT_EQ(tone.pulled, 3 * c.taken) << c.rate;
        // 480 frames of leftover are 10 ms.
        EXPECT_EQ(tone.times, (std::vector<int64_t>{0, 0, 10})) << c.rate;
        sink->Disconnect(&tone);
    }
}

// Upward zero crossings a second.
double Pitch(const std::vector<int16_t>& v, size_t from, int32_t rate) {
    int crossings = 0;
    for (size_t i = from + 1; i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0) ++crossings;
    return crossings * double(rate) / double(v.size() - from);
}

struct StretchCase {
    const char* name;
    uint32_t rate;
    uint8_t channels;
    float speed;
    int32_t pull;  // frames a pull asks for
};

class PCMAudioSinkStretch : public PCMAudioSinkCase, public ::testing::WithParamInterface<StretchCase> {};

// Two seconds heard take two seconds x speed of the source, at the tone's pitch and without a
// gap or a jump in level.
TEST_P(PCMAudioSinkStretch, TheToneKeepsItsPitchAndLastsItsLengthOverTheSpeed) {
    const StretchCase& c = GetParam();
    constexpr double kHz = 440;
    ToneSource tone(int32_t(c.rate), c.channels, kHz);
    sink->SetPlaybackRate(c.speed);
    sink->Connect(&tone, Format(c.rate, c.channels));
    const int64_t frames = 2 * int64_t(c.rate);
    const std::vector<int16_t> left = Play(frames, c.pull, c.channels);
    EXPECT_NEAR(double(tone.pulled), double(left.size()) * c.speed, double(2 * sink->BlockFrames()) * c.speed);
    EXPECT_NEAR(Pitch(left, size_t(c.rate) / 10, int32_t(c.rate)), kHz, 12) << c.name;
    // 10 ms at a time after the first block: the tone's level (7071 rms) throughout.
    const size_t window = c.rate / 100;
    for (size_t at = size_t(sink->BlockFrames()); at + window <= left.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(left[i]) * left[i];
        const double rms = std::sqrt(sum / double(window));
        ASSERT_GT(rms, 4500) << c.name << " at frame " << at;
        ASSERT_LT(rms, 9000) << c.name << " at frame " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, PCMAudioSinkStretch,
                         ::testing::Values(StretchCase{"Twice", 44100, 2, 2.0f, 1024},
                                           StretchCase{"Half", 44100, 2, 0.5f, 1024},
                                           StretchCase{"ThreeQuarters", 44100, 1, 0.75f, 512},
                                           StretchCase{"ThreeHalves", 22050, 2, 1.5f, 4096},
                                           // Blocks longer than the stretcher's first buffers.
                                           StretchCase{"TwiceAt48k", 48000, 2, 2.0f, 1024},
                                           StretchCase{"HalfAt96k", 96000, 2, 0.5f, 2048}),
                         [](const ::testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

// Back at speed 1 the blocks copy the source, late by what was carried: an unbroken stretch
// of the tone.
TEST_F(PCMAudioSinkCase, BackAtSpeedOneTheSoundIsACopy) {
    ToneSource tone(44100, 2, 441);
    sink->SetPlaybackRate(2);
    sink->Connect(&tone, Format(44100, 2));
    Play(44100, 1024, 2);
    sink->SetPlaybackRate(1);
    EXPECT_EQ(sink->Stretchers(), 2u) << "a sink that stretched keeps its stretchers";
    Play(4 * 1480, 1480, 2);  // the last short block goes
    const int64_t before = tone.pulled;
    const std::vector<int16_t> left = Play(10 * 1480, 1480, 2);
    EXPECT_EQ(tone.pulled - before, 10 * 1480);
    // The copy: each frame is the tone's frame one on from the one before.
    int64_t offset = -1;
    for (int64_t f = 0; f < 100 && offset < 0; ++f)
        if (tone.Sample(f) == left[0] && tone.Sample(f + 1) == left[1] && tone.Sample(f + 2) == left[2]) offset = f;
    ASSERT_GE(offset, 0);
    for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], tone.Sample(offset + int64_t(i))) << i;
}

}  // namespace pcm_audio_sink_test
