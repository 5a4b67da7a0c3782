// G.711 companding against sox's converters, and the packet-loss concealer's
// promises: delay, period repetition, fading and the blended return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "kestrel/media/codecs/G711.h"

using namespace codecs;

namespace {

// A fresh folder for one test case, removed after it.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = ::testing::TempDir() + "kestrel_g711_XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

struct Law {
    const char* name;
    const char* soxEncoding;
    uint8_t (*encode)(int32_t);
    int16_t (*decode)(uint8_t);
    int32_t grid;  // the encoder keeps the 13 (A-law) or 14 (mu-law) top bits of a
                   // sample
};

const Law kLaws[] = {
    {"alaw", "a-law", G711::LinearToALaw, G711::ALawToLinear, 8},
    {"mulaw", "mu-law", G711::LinearToMuLaw, G711::MuLawToLinear, 4},
};

void PrintTo(const Law& l, std::ostream* os) { *os << l.name; }

class G711AgainstSox : public ::testing::TestWithParam<Law> { };

TEST_P(G711AgainstSox, EveryCodeDecodesAsSoxDoes)
{
    const Law& law = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i) codes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    WriteBytes(dir.File("codes.raw"), codes.data(), codes.size());
    ASSERT_EQ(std::system(("sox -D -t raw -r 8000 -c 1 -e " + std::string(law.soxEncoding) + " -b 8 '"
                  + dir.File("codes.raw") + "' -t raw -e signed -b 16 '" + dir.File("linear.raw") + "'")
                              .c_str()),
        0);
    const std::vector<int16_t> reference = ToSamples(ReadBytes(dir.File("linear.raw")));
    ASSERT_EQ(reference.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(law.decode(static_cast<uint8_t>(i)), reference[static_cast<size_t>(i)]) << i;
}

// The encoder drops the bits below its 13 or 14 (G.711's truncation), where sox
// first rounds to them: the two agree on every value the encoder can tell
// apart, which the samples on that grid cover, and the dropped bits never
// matter.
TEST_P(G711AgainstSox, EveryEncoderInputAndASweepEncodeAsSoxDoes)
{
    const Law& law = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    for (int32_t x = -32768; x < 32768; ++x) ASSERT_EQ(law.encode(x), law.encode(x & ~(law.grid - 1))) << x;
    std::vector<int16_t> all;
    for (int32_t x = -32768; x < 32768; x += law.grid) all.push_back(static_cast<int16_t>(x));
    WriteBytes(dir.File("all.raw"), all.data(), all.size() * 2);
    // A loud sweep made by sox, on the same grid.
    ASSERT_EQ(std::system(("sox -D -R -n -t raw -r 8000 -c 1 -e signed -b 16 '" + dir.File("tone.raw")
                  + "' synth 2 sine 20-3900 gain -0.5")
                              .c_str()),
        0);
    std::vector<int16_t> sweep = ToSamples(ReadBytes(dir.File("tone.raw")));
    for (int16_t& s : sweep) s = static_cast<int16_t>(s & ~(law.grid - 1));
    WriteBytes(dir.File("sweep.raw"), sweep.data(), sweep.size() * 2);
    for (const char* name : {"all.raw", "sweep.raw"}) {
        const std::vector<int16_t> input = ToSamples(ReadBytes(dir.File(name)));
        ASSERT_GT(input.size(), 1000u);
        const std::string out = dir.File(std::string(name) + ".g711");
        ASSERT_EQ(std::system(("sox -D -t raw -r 8000 -c 1 -e signed -b 16 '" + dir.File(name) + "' -t raw -e "
                      + law.soxEncoding + " -b 8 '" + out + "'")
                                  .c_str()),
            0);
        const std::vector<uint8_t> reference = ReadBytes(out);
        ASSERT_EQ(reference.size(), input.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < input.size(); ++i)
            if (law.encode(input[i]) != reference[i] && mismatches++ < 5)
                ADD_FAILURE() << name << " sample " << input[i] << ": " << int(law.encode(input[i])) << " vs "
                              << int(reference[i]);
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, G711AgainstSox, ::testing::ValuesIn(kLaws),
    [](const ::testing::TestParamInfo<Law>& info) { return std::string(info.param.name); });

TEST(G711, KnownCodesAndSaturation)
{
    EXPECT_EQ(G711::LinearToALaw(0), 0xD5);
    EXPECT_EQ(G711::LinearToALaw(-1), 0x55);
    EXPECT_EQ(G711::LinearToMuLaw(0), 0xFF);
    EXPECT_EQ(G711::ALawToLinear(0xD5), 8);
    EXPECT_EQ(G711::MuLawToLinear(0xFF), 0);
    // Values wider than 16 bits saturate instead of wrapping round.
    EXPECT_EQ(G711::LinearToALaw(100000), G711::LinearToALaw(32767));
    EXPECT_EQ(G711::LinearToMuLaw(-100000), G711::LinearToMuLaw(-32768));
    EXPECT_EQ(G711::ALawToLinear(G711::LinearToALaw(32767)), 32256);
    EXPECT_EQ(G711::MuLawToLinear(G711::LinearToMuLaw(32767)), 32124);
    // Every reconstruction value codes back to itself.
    for (int c = 0; c < 256; ++c) {
        const int16_t a = G711::ALawToLinear(static_cast<uint8_t>(c));
        const int16_t u = G711::MuLawToLinear(static_cast<uint8_t>(c));
        EXPECT_EQ(G711::ALawToLinear(G711::LinearToALaw(a)), a) << c;
        EXPECT_EQ(G711::MuLawToLinear(G711::LinearToMuLaw(u)), u) << c;
    }
}

// --- Concealment -------------------------------------------------------------

constexpr int kRate = 8000;

// A tone of `hz` from sample `from` on.
std::vector<int16_t> Tone(double hz, size_t from, size_t count, double amplitude = 12000.0)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(from + i) / kRate)));
    return s;
}

double Peak(const std::vector<int16_t>& s, size_t from, size_t count)
{
    double peak = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i) peak = std::max(peak, std::fabs(double(s[i])));
    return peak;
}

// Runs frames of N samples of a tone through the concealer; `lost` says which
// are lost.
std::vector<int16_t> Play(G711Concealer& c, double hz, int frames, const std::vector<bool>& lost)
{
    const int n = c.FrameSize();
    std::vector<int16_t> out;
    for (int f = 0; f < frames; ++f) {
        std::vector<int16_t> frame = Tone(hz, size_t(f) * n, size_t(n));
        if (f < int(lost.size()) && lost[size_t(f)])
            c.ConcealFrame(frame.data());
        else
            c.AddGoodFrame(frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(G711Concealer, FrameSizesOutsideTheHistoryAreRefused)
{
    G711Concealer c;
    for (int n : {0, -5, 961, 5000}) {
        EXPECT_FALSE(c.Init(n)) << n;
        EXPECT_EQ(c.FrameSize(), 0);
        int16_t frame[4] = {1, 2, 3, 4};
        c.AddGoodFrame(frame);  // a refused size leaves frames alone
        c.ConcealFrame(frame);
        EXPECT_EQ(frame[3], 4);
    }
    for (int n : {1, 80, 960}) EXPECT_TRUE(c.Init(n)) << n;
}

// Received frames come out exactly kDelay samples late, whatever the frame
// size.
TEST(G711Concealer, ReceivedFramesAreDelayedThirtySamples)
{
    for (int n : {1, 80, 160, 960}) {
        G711Concealer c;
        ASSERT_TRUE(c.Init(n));
        const int frames = 2000 / n + 2;
        const std::vector<int16_t> out = Play(c, 440, frames, {});
        const std::vector<int16_t> in = Tone(440, 0, out.size());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 30 ? 0 : in[i - 30]) << n << " at " << i;
    }
}

// One lost frame of a steady tone continues the tone at full level: the period
// found must be one where the signal repeats, not one where it is inverted.
TEST(G711Concealer, OneLostFrameContinuesTheTone)
{
    struct Case {
        double hz;
    };
    for (Case tc : {Case{200.0}, Case{250.0}, Case{160.0}, Case{400.0}}) {
        G711Concealer c;
        ASSERT_TRUE(c.Init(80));
        std::vector<bool> lost(20, false);
        lost[15] = true;
        const std::vector<int16_t> out = Play(c, tc.hz, 20, lost);
        const std::vector<int16_t> ideal = Tone(tc.hz, 0, out.size());
        // The concealed frame as output (30 samples late), against the tone itself.
        double signal = 0, noise = 0;
        for (size_t i = 15 * 80 + 30; i < 16 * 80 + 30; ++i) {
            const double d = double(out[i]) - ideal[i - 30];
            signal += double(ideal[i - 30]) * ideal[i - 30];
            noise += d * d;
        }
        EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 15.0) << tc.hz;
        EXPECT_GT(Peak(out, 15 * 80 + 30, 80), 11000.0) << tc.hz;
    }
}

// Lost frames fade by 0.2 per frame from the second on and are silent from the
// seventh; the first received frame after them fades in from silence.
TEST(G711Concealer, LongLossFadesToSilenceAndReturnsSmoothly)
{
    G711Concealer c;
    ASSERT_TRUE(c.Init(80));
    std::vector<bool> lost(30, false);
    for (int f = 10; f < 19; ++f) lost[size_t(f)] = true;  // nine lost frames
    const std::vector<int16_t> out = Play(c, 200, 30, lost);
    auto outputFrame = [&](int f) { return size_t(f) * 80 + 30; };
    EXPECT_GT(Peak(out, outputFrame(10), 80), 11000.0);
    // Frames 2..6 of the loss start at gains 1.0, 0.8, 0.6, 0.4, 0.2 and lose 0.1
    // across the frame.
    const double starts[] = {1.0, 0.8, 0.6, 0.4, 0.2};
    for (int k = 0; k < 5; ++k) {
        const double peak = Peak(out, outputFrame(11 + k), 80);
        EXPECT_LE(peak, 12000.0 * starts[k] + 1) << k;
        EXPECT_GE(peak, 12000.0 * (starts[k] - 0.1) * 0.9) << k;
    }
    for (int f = 16; f < 19; ++f) EXPECT_EQ(Peak(out, outputFrame(f), 80), 0.0) << f;
    // Return after the loss: the join rises from zero over overlap + 80 samples.
    const size_t back = outputFrame(19);
    EXPECT_LT(std::abs(out[back]), 1000);
    EXPECT_GT(Peak(out, outputFrame(21), 80), 11000.0);
    for (size_t i = outputFrame(21); i < out.size(); ++i) ASSERT_EQ(out[i], Tone(200, i - 30, 1)[0]) << i;
}

TEST(G711Concealer, ConcealingBeforeAnyFrameIsSilence)
{
    G711Concealer c;
    ASSERT_TRUE(c.Init(160));
    std::vector<int16_t> frame(160, 1234);
    for (int i = 0; i < 8; ++i) {
        c.ConcealFrame(frame.data());
        for (int16_t s : frame) ASSERT_EQ(s, 0);
    }
}

}  // namespace
