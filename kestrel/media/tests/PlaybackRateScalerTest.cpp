// A stream's sound at another speed: a tone fed in blocks of the sizes a decoder hands out comes
// out as long as its length over the speed, at its own pitch, on mono and stereo sound; speed 1
// and formats the scaler does not take pass as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrel/media/netstream/sound/PlaybackRateScaler.h"

namespace {

constexpr int32_t kToneRate = 44100;
constexpr double kToneHz = 440;

std::vector<int16_t> ScaledTone(int32_t frames, int32_t channels)
{
    std::vector<int16_t> out;
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            out.push_back(int16_t(std::lround(12000 * std::sin(2 * M_PI * kToneHz * i / kToneRate + c))));
    return out;
}

// Upward zero crossings a second of the first channel.
double TonePitch(const std::vector<int16_t>& v, int32_t channels)
{
    int crossings = 0;
    const size_t frames = v.size() / size_t(channels);
    for (size_t i = 1; i < frames; ++i)
        if (v[(i - 1) * channels] < 0 && v[i * channels] >= 0)
            ++crossings;
    return crossings * double(kToneRate) / double(frames);
}

struct ScaleCase {
    double speed;
    int32_t channels;
};

class PlaybackRateScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PlaybackRateScaling, AToneLastsItsLengthOverTheSpeedAtItsOwnPitch)
{
    const ScaleCase c = GetParam();
    PlaybackRateScaler scaler;
    ASSERT_TRUE(scaler.Configure(kToneRate, c.channels, c.speed));
    EXPECT_EQ(scaler.Speed(), c.speed);
    const int32_t frames = 2 * kToneRate;
    const std::vector<int16_t> in = ScaledTone(frames, c.channels);
    std::vector<int16_t> out;
    std::vector<int16_t> block(4096 * size_t(c.channels));
    for (int32_t at = 0; at < frames; at += 1024) {
        const int32_t n = std::min(1024, frames - at);
        scaler.Feed(in.data() + size_t(at) * c.channels, n);
        for (int32_t got; (got = scaler.Take(block.data(), 4096)) > 0;)
            out.insert(out.end(), block.begin(), block.begin() + got * c.channels);
    }
    const double seconds = double(out.size() / size_t(c.channels)) / kToneRate;
    // What waits for a frame to complete stays behind: at most a few tens of ms.
    EXPECT_NEAR(seconds, 2.0 / c.speed, 0.1 / c.speed);
    EXPECT_NEAR(TonePitch(out, c.channels), kToneHz, 5);
    // The level stays: the joins fall where the wave lines up.
    double sum = 0;
    for (int16_t s : out)
        sum += double(s) * s;
    EXPECT_NEAR(std::sqrt(sum / double(out.size())), 12000 / std::sqrt(2.0), 800);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlaybackRateScaling,
                         ::testing::Values(ScaleCase{0.5, 1}, ScaleCase{0.75, 2}, ScaleCase{1.5, 1}, ScaleCase{2.0, 2}));

TEST(PlaybackRateScaler, SpeedOneAndOtherFormatsPassAsTheyAre)
{
    PlaybackRateScaler scaler;
    EXPECT_FALSE(scaler.Configure(kToneRate, 2, 1.0));
    EXPECT_FALSE(scaler.Active());
    EXPECT_FALSE(scaler.Configure(0, 1, 2.0));
    EXPECT_EQ(scaler.Speed(), 1.0);
    // Outside 0.5 to 2: the nearest.
    ASSERT_TRUE(scaler.Configure(kToneRate, 1, 5.0));
    EXPECT_EQ(scaler.Speed(), 2.0);
    ASSERT_TRUE(scaler.Configure(kToneRate, 1, 0.1));
    EXPECT_EQ(scaler.Speed(), 0.5);
}

// At 48 kHz a frame of 1567 samples at speed 2 would not fit the modifier's 3000: a fresh
// scaler speeds the sound up by the most that fits (3000 / 1567), not by nothing; far higher
// rates, where no speed-up fits, pass as they are.
TEST(PlaybackRateScaler, AtRatesWhoseFramesDoNotFitTheFastestThatFits)
{
    PlaybackRateScaler scaler;
    ASSERT_TRUE(scaler.Configure(48000, 2, 2.0));
    EXPECT_TRUE(scaler.Active());
    EXPECT_NEAR(scaler.Speed(), 3000.0 / 1567.0, 1e-9);
    std::vector<int16_t> in(2 * 48000 * 2, 1000), out(2 * 48000 * 2);
    scaler.Feed(in.data(), 2 * 48000);
    const int32_t got = scaler.Take(out.data(), 2 * 48000);
    EXPECT_NEAR(double(got), 2 * 48000 / scaler.Speed(), 1567.0);
    EXPECT_FALSE(PlaybackRateScaler().Configure(400000, 1, 2.0));
}

}  // namespace
