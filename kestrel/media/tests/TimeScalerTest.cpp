// The time-scale modifier: frame lengths, pass-through at speed 1, what frames of a sped-up
// sound give, the pitch kept (also beside sox's own tempo change of the same sound), and the
// calls that would leave its buffers.
#include "kestrel/media/sound/TimeScaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"

namespace {

std::vector<int16_t> Sine(double hz, int32_t rate, int32_t count, double amplitude = 12000)
{
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        s[size_t(i)] = int16_t(amplitude * std::sin(2 * 3.14159265358979 * hz * i / rate));
    return s;
}

// Runs in through a fresh modifier in pieces of `piece` samples; all that came out.
std::vector<int16_t> ScaleInPieces(TimeScaler& t, const std::vector<int16_t>& in, int32_t piece)
{
    std::vector<int16_t> out;
    for (size_t at = 0; at < in.size(); at += size_t(piece)) {
        const int32_t n = int32_t(std::min(in.size() - at, size_t(piece)));
        std::vector<int16_t> room(size_t(n + t.pendingCount()) + 8);
        int32_t capacity = int32_t(room.size()), hint = -1;
        EXPECT_TRUE(t.Process(in.data() + at, n, room.data(), &capacity, &hint));
        out.insert(out.end(), room.begin(), room.begin() + capacity);
    }
    return out;
}

TEST(TimeScaler, FrameLengthsByRate)
{
    const struct {
        int32_t rate, frame;
    } rows[] = {{8000, 270}, {10000, 270}, {11025, 360}, {12000, 370}, {16000, 510},
                {22050, 730}, {44000, 1200}, {44100, 1480}, {5512, 179}, {48000, 1567}};
    for (const auto& r : rows) {
        TimeScaler t;
        ASSERT_TRUE(t.Init(r.rate, 1.0)) << r.rate;
        EXPECT_EQ(t.frameLength(), r.frame) << r.rate;
        EXPECT_EQ(t.inputLength(), r.frame) << r.rate;
    }
    TimeScaler t;
    ASSERT_TRUE(t.Init(8000, 16.0 / 15.0));
    EXPECT_EQ(t.frameLength(), 270);
    EXPECT_EQ(t.inputLength(), 288);
}

TEST(TimeScaler, SpeedOnePassesWholeFramesAndKeepsTheRest)
{
    TimeScaler t;
    ASSERT_TRUE(t.Init(8000, 1.0));
    std::vector<int16_t> in = Sine(300, 8000, 400);
    in[5] = -32768;
    std::vector<int16_t> out(400);
    int32_t capacity = 400, hint = 7;
    ASSERT_TRUE(t.Process(in.data(), 400, out.data(), &capacity, &hint));
    EXPECT_EQ(capacity, 270);
    EXPECT_EQ(hint, -1);
    EXPECT_EQ(t.pendingCount(), 130);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 270), std::vector<int16_t>(in.begin(), in.begin() + 270));
    // Too little room: nothing is consumed, and the room needed is told.
    capacity = 100;
    EXPECT_FALSE(t.Process(in.data(), 200, out.data(), &capacity, &hint));
    EXPECT_EQ(capacity, 270);
    EXPECT_EQ(t.pendingCount(), 130);
    capacity = 400;
    ASSERT_TRUE(t.Process(in.data(), 140, out.data(), &capacity, &hint));
    EXPECT_EQ(capacity, 270);
    EXPECT_EQ(out[0], in[270]) << "the waiting samples come first";
    EXPECT_EQ(out[130], in[0]);
}

TEST(TimeScaler, ASpedUpSoundIsShorterAndKeepsItsPitch)
{
    TimeScaler t;
    ASSERT_TRUE(t.Init(8000, 16.0 / 15.0));
    std::vector<int16_t> in = Sine(440, 8000, 288 * 40);
    in[1000] = -32768;
    const std::vector<int16_t> out = ScaleInPieces(t, in, 1000);
    EXPECT_EQ(out.size(), size_t(270 * 40)) << "every 288 samples give 270";
    // The same number of zero crossings per second: the pitch stays.
    auto crossingsPerSample = [](const std::vector<int16_t>& s) {
        int n = 0;
        for (size_t i = 1 + 2000; i < s.size(); ++i)
            n += (s[i - 1] < 0) != (s[i] < 0);
        return double(n) / double(s.size() - 2001);
    };
    EXPECT_NEAR(crossingsPerSample(out) / crossingsPerSample(in), 1.0, 0.02);
    for (int16_t s : out)
        EXPECT_GE(s, -32767) << "never -32768 once it went through the frame buffers";
}

TEST(TimeScaler, SilenceJoinsAtTheFrameStart)
{
    TimeScalerCore core;
    core.Init();
    core.SetLengths(270, 300);
    std::vector<int16_t> silence(300, 0), out(270);
    for (int frame = 0; frame < 12; ++frame)
        EXPECT_EQ(core.ProcessFrame(silence.data(), out.data(), -1), 0) << frame;
}

TEST(TimeScaler, CallsThatWouldLeaveTheFrameBuffersAreRefusedOrIgnored)
{
    TimeScaler t;
    EXPECT_FALSE(t.Init(44100, 3.0)) << "3 x 1480 input samples do not fit";
    ASSERT_TRUE(t.Init(44100, 2.0));
    EXPECT_FALSE(t.SetSpeed(2.1));
    EXPECT_FALSE(t.SetSpeed(0.5));
    EXPECT_EQ(t.inputLength(), 2960);
    EXPECT_FALSE(t.Configure(400000, 1.0)) << "a frame of 13 061 samples";
    // Speeds with no frame length at all are refused as well.
    for (double speed : {1e300, HUGE_VAL, std::nan("")}) {
        EXPECT_FALSE(t.SetSpeed(speed)) << speed;
        EXPECT_FALSE(t.Configure(8000, speed)) << speed;
    }
    EXPECT_EQ(t.inputLength(), 2960);
    // Beyond twice the speed the carry outgrows an output frame and the next frame's search
    // would read past its input: refused even where the input alone would fit.
    EXPECT_FALSE(t.Configure(8000, 4.0)) << "4 x 270 input samples fit, their carry does not";
    EXPECT_FALSE(t.SetSpeed(2.5));
    EXPECT_EQ(TimeScaler::MostSpeed(8000), 2.0);
    EXPECT_LT(TimeScaler::MostSpeed(48000), 2.0);

    // A hint from another channel that this frame cannot take is not followed.
    TimeScalerCore core;
    core.Init();
    core.SetLengths(270, 300);
    const std::vector<int16_t> in = Sine(440, 8000, 300);
    std::vector<int16_t> out(270);
    // The carry grows by 30 a frame until it and the frame outgrow two output frames (the ninth).
    for (int frame = 0; frame < 12; ++frame) {
        const int32_t lag = core.ProcessFrame(in.data(), out.data(), 100000);
        EXPECT_GE(lag, 0);
        EXPECT_LE(lag, 30);
    }

    // A speed lowered while more than a new frame waits: every sample still comes out in frames.
    TimeScaler s;
    ASSERT_TRUE(s.Init(8000, 1.5));
    std::vector<int16_t> room(1000);
    int32_t capacity = 1000, hint = -1;
    const std::vector<int16_t> wave = Sine(200, 8000, 400);
    ASSERT_TRUE(s.Process(wave.data(), 400, room.data(), &capacity, &hint));
    EXPECT_EQ(s.pendingCount(), 400);
    ASSERT_TRUE(s.SetSpeed(1.0));
    capacity = 1000;
    ASSERT_TRUE(s.Process(wave.data(), 0, room.data(), &capacity, &hint));
    EXPECT_EQ(capacity, 270);
    EXPECT_EQ(s.pendingCount(), 130);
}

// A sound sox made, sped up by the catch-up factor 16/15 both here and by sox's tempo effect
// (speech mode): the two come out equally long, at the pitch of the input (not 16/15 higher,
// as a resampled copy would be), and with the input's loudness envelope equally compressed, so
// that the two outputs' envelopes follow each other.
TEST(TimeScaler, SpeedsASoundUpAsSoxsTempoChangeDoes)
{
    kestrel::testing::ScratchFolder dir;
    const std::string in = dir.path() + "/in.raw", ref = dir.path() + "/tempo.raw";
    const std::string raw = " -t raw -r 22050 -c 1 -e signed -b 16 ";
    // 330 Hz with a 3 Hz swell, as speech rises and falls.
    ASSERT_EQ(std::system(("sox -D -n" + raw + "'" + in + "' synth 4 sine 330 tremolo 3 90 vol 0.6").c_str()), 0);
    ASSERT_EQ(std::system(("sox -D" + raw + "'" + in + "'" + raw + "'" + ref + "' tempo -s 1.0666667").c_str()), 0);
    auto samples = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(bytes.size() / 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
        return s;
    };
    const std::vector<int16_t> input = samples(in), sox = samples(ref);
    ASSERT_EQ(input.size(), size_t(4 * 22050));
    TimeScaler t;
    ASSERT_TRUE(t.Init(22050, 16.0 / 15.0));
    const std::vector<int16_t> ours = ScaleInPieces(t, input, 1024);

    // Lengths: both about 15/16 of the input (ours in whole frames of 730).
    const double expected = double(input.size()) * 15.0 / 16.0;
    EXPECT_NEAR(double(ours.size()), expected, 730.0 + 1);
    EXPECT_NEAR(double(sox.size()), expected, expected * 0.01);

    // Pitch: zero crossings per sample, away from the quiet troughs' edges.
    auto crossings = [](const std::vector<int16_t>& s) {
        int n = 0;
        for (size_t i = 1; i < s.size(); ++i)
            n += (s[i - 1] < 0) != (s[i] < 0);
        return double(n) / double(s.size());
    };
    EXPECT_NEAR(crossings(ours) / crossings(input), 1.0, 0.01);
    EXPECT_NEAR(crossings(ours) / crossings(sox), 1.0, 0.01);

    // Tempo: the loudness of 20 ms windows, ours against sox's, correlates closely.
    auto envelope = [](const std::vector<int16_t>& s) {
        std::vector<double> e;
        for (size_t at = 0; at + 441 <= s.size(); at += 441) {
            double sum = 0;
            for (size_t i = at; i < at + 441; ++i)
                sum += double(s[i]) * s[i];
            e.push_back(std::sqrt(sum / 441));
        }
        return e;
    };
    const std::vector<double> a = envelope(ours), b = envelope(sox);
    const size_t n = std::min(a.size(), b.size());
    ASSERT_GT(n, 100u);
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    EXPECT_GT(sab / std::sqrt(saa * sbb), 0.9) << "the swells fall at the same places";
}

}  // namespace
