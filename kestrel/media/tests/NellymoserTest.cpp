// The Nellymoser codec: its handle interface, the frame layout, the bit
// allocation, and both directions against ffmpeg's encoder and decoder on
// signals made by sox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/IntegerNoise.h"
#include "core/testing/ScratchFolder.h"
#include "kestrel/media/codecs/Nellymoser.h"
#include "kestrel/media/tests/AacTestSupport.h"

using namespace codecs;

namespace {

using namespace Nellymoser;

bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

using aactest::ReadS16;
using aactest::SnrDb;

// The 64-byte frames of the audio tags of an FLV file.
std::vector<std::vector<uint8_t>> FlvFrames(const std::vector<uint8_t>& flv)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 13;  // header and the first previous-tag size
    while (at + 11 <= flv.size()) {
        const uint8_t type = flv[at];
        const size_t size = (size_t(flv[at + 1]) << 16) | (flv[at + 2] << 8) | flv[at + 3];
        const size_t data = at + 11;
        if (data + size > flv.size()) break;
        if (type == 8 && size > 1)
            for (size_t f = data + 1; f + kFrameBytes <= data + size; f += kFrameBytes)
                frames.emplace_back(flv.begin() + long(f), flv.begin() + long(f + kFrameBytes));
        at = data + size + 4;
    }
    return frames;
}

// An FLV file of Nellymoser 8 kHz mono frames, one frame per tag.
std::vector<uint8_t> WriteFlv(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint8_t> flv = {'F', 'L', 'V', 1, 4, 0, 0, 0, 9, 0, 0, 0, 0};
    constexpr uint8_t kNellymoser8kMono = (5 << 4) | (1 << 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t size = 1 + kFrameBytes;
        const uint32_t ms = static_cast<uint32_t>(i * 32);  // 256 samples at 8 kHz
        const uint8_t tag[11] = {8, 0, 0, uint8_t(size), uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms), 0, 0, 0, 0};
        flv.insert(flv.end(), tag, tag + 11);
        flv.push_back(kNellymoser8kMono);
        flv.insert(flv.end(), frames[i].begin(), frames[i].end());
        const uint32_t total = 11 + size;
        const uint8_t previous[4] = {0, 0, uint8_t(total >> 8), uint8_t(total)};
        flv.insert(flv.end(), previous, previous + 4);
    }
    return flv;
}

struct Codec {
    NellymoserHandle* encoder = nullptr;
    NellymoserHandle* decoder = nullptr;
    Codec()
    {
        EXPECT_EQ(CreateEncoder(&encoder), kOk);
        EXPECT_EQ(CreateDecoder(&decoder), kOk);
    }
    ~Codec()
    {
        DestroyEncoder(&encoder);
        DestroyDecoder(&decoder);
    }
    std::vector<uint8_t> EncodeFrame(std::vector<int16_t> samples)
    {
        std::vector<uint8_t> bytes(kFrameBytes);
        NellymoserBuffers b{samples.data(), 0, bytes.data(), kFrameBytes, 0, 0, 0, 0};
        EXPECT_EQ(Nellymoser::Encode(encoder, &b), kOk);
        EXPECT_EQ(b.writePosition, 0);  // wrapped: exactly 64 whole bytes
        EXPECT_EQ(b.writeBitOffset, 0);
        return bytes;
    }
    std::vector<int16_t> DecodeFrame(std::vector<uint8_t> bytes)
    {
        std::vector<int16_t> samples(kFrameSamples);
        NellymoserBuffers b{samples.data(), 0, bytes.data(), kFrameBytes, 0, 0, 0, 0};
        EXPECT_EQ(Decode(decoder, &b), kOk);
        EXPECT_EQ(b.sampleCount, kFrameSamples);
        return samples;
    }
};

TEST(Nellymoser, HandleChecksInOrder)
{
    Codec c;
    int16_t samples[kFrameSamples] = {};
    uint8_t bytes[kFrameBytes] = {};
    struct Case {
        const char* name;
        NellymoserBuffers buffers;
        bool noRecord;
        uint16_t encodeResult;
        uint16_t decodeResult;
    };
    const Case cases[] = {
        {"good", {samples, 0, bytes, 64, 0, 0, 0, 0}, false, kOk, kOk},
        {"no record", {}, true, kNoBuffers, kNoBuffers},
        {"no bytes", {samples, 0, nullptr, 64, 0, 0, 0, 0}, false, kNoBytes, kNoBytes},
        {"no samples", {nullptr, 0, bytes, 64, 0, 0, 0, 0}, false, kNoSamples, kNoSamples},
        {"read at end", {samples, 0, bytes, 64, 64, 0, 0, 0}, false, kBadReadPosition, kBadReadPosition},
        {"write at end", {samples, 0, bytes, 64, 0, 0, 64, 0}, false, kBadWritePosition, kBadWritePosition},
        {"empty ring", {samples, 0, bytes, 0, 0, 0, 0, 0}, false, kBadReadPosition, kBadReadPosition},
        {"read bit 8", {samples, 0, bytes, 64, 0, 8, 0, 0}, false, kBadReadBitOffset, kBadReadBitOffset},
        {"write bit 8", {samples, 0, bytes, 64, 0, 0, 0, 8}, false, kBadWriteBitOffset, kBadWriteBitOffset},
    };
    for (const Case& tc : cases) {
        NellymoserBuffers b = tc.buffers;
        const NellymoserBuffers before = b;
        EXPECT_EQ(Nellymoser::Encode(c.encoder, tc.noRecord ? nullptr : &b), tc.encodeResult) << tc.name;
        EXPECT_EQ(Decode(c.decoder, tc.noRecord ? nullptr : &b), tc.decodeResult) << tc.name;
        if (tc.encodeResult != kOk) {
            EXPECT_EQ(std::memcmp(&b, &before, sizeof(b)), 0) << tc.name;
        }
    }
    NellymoserBuffers b{samples, 0, bytes, 64, 0, 0, 0, 0};
    EXPECT_EQ(Nellymoser::Encode(c.decoder, &b), kWrongKindForEncoder);
    EXPECT_EQ(Decode(c.encoder, &b), kWrongKindForDecoder);
    EXPECT_EQ(Nellymoser::Encode(nullptr, &b), kBadHandle);
    EXPECT_EQ(DestroyEncoder(&c.decoder), kWrongKindForEncoder);
    EXPECT_EQ(DestroyDecoder(&c.encoder), kWrongKindForEncoder);
    NellymoserHandle* empty = nullptr;
    EXPECT_EQ(DestroyDecoder(&empty), kNoBuffers);
}

// A frame written at byte 96 of a 128-byte ring fills 96..127 and 0..31 and
// reads back from there as from a plain buffer.
TEST(Nellymoser, FramesWrapRoundTheByteRing)
{
    std::vector<int16_t> tone(kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) tone[size_t(i)] = int16_t(8000 * std::sin(i * 0.3));
    Codec plain, ringed;
    const std::vector<uint8_t> expected = plain.EncodeFrame(tone);
    std::vector<uint8_t> ring(128, 0xA5);
    NellymoserBuffers w{tone.data(), 0, ring.data(), 128, 0, 0, 96, 0};
    ASSERT_EQ(Nellymoser::Encode(ringed.encoder, &w), kOk);
    EXPECT_EQ(w.writePosition, 32);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(ring[size_t((96 + i) % 128)], expected[size_t(i)]) << i;
    for (int i = 32; i < 96; ++i) EXPECT_EQ(ring[size_t(i)], 0xA5) << i;
}

// A frame may start at any bit of the ring: it reads back from there as from
// a plain buffer, the bits before it stay, and the byte it ends in is written
// whole, so nothing stale is left above its last bits.
TEST(Nellymoser, FramesStartAtAnyBitOfTheRing)
{
    std::vector<int16_t> tone(kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) tone[size_t(i)] = int16_t(6000 * std::sin(i * 0.17));
    Codec plain;
    const std::vector<uint8_t> frame = plain.EncodeFrame(tone);
    constexpr int kStart = 10;
    for (uint8_t offset : {uint8_t{0}, uint8_t{3}, uint8_t{7}}) {
        Codec c;
        std::vector<uint8_t> ring(128, 0xFF);
        NellymoserBuffers w{tone.data(), 0, ring.data(), 128, 0, 0, kStart, offset};
        ASSERT_EQ(Nellymoser::Encode(c.encoder, &w), kOk);
        EXPECT_EQ(w.writePosition, kStart + kFrameBytes) << int(offset);
        EXPECT_EQ(w.writeBitOffset, offset);

        std::vector<uint8_t> expected(128, 0xFF);
        for (int k = 0; k < 8 * kFrameBytes; ++k) {
            const int at = 8 * kStart + offset + k;
            const uint8_t bit = uint8_t(1u << (at % 8));
            if ((frame[size_t(k / 8)] >> (k % 8)) & 1)
                expected[size_t(at / 8)] |= bit;
            else
                expected[size_t(at / 8)] &= uint8_t(~bit);
        }
        if (offset != 0) expected[kStart + kFrameBytes] &= uint8_t((1u << offset) - 1u);
        for (size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(ring[i], expected[i]) << int(offset) << " byte " << i;

        NellymoserBitRing r(ring.data(), 128, kStart, offset);
        for (int i = 0; i < kFrameBytes; ++i) EXPECT_EQ(r.Read(8), frame[size_t(i)]) << int(offset) << " byte " << i;
    }
}

// Silence is sent as the smallest first band and the differences that bring
// the envelope to about zero: 3134, then 104, then down by 1 to 83.
TEST(Nellymoser, SilenceFrameLayout)
{
    Codec c;
    const std::vector<uint8_t> frame = c.EncodeFrame(std::vector<int16_t>(kFrameSamples, 0));
    NellymoserBitRing r(const_cast<uint8_t*>(frame.data()), kFrameBytes, 0, 0);
    EXPECT_EQ(r.Read(6), 0u);
    EXPECT_EQ(r.Read(5), 9u);
    for (int b = 2; b < kBands; ++b) EXPECT_EQ(r.Read(5), 17u) << b;
    // All-zero bytes decode to low-level noise, not silence.
    const std::vector<int16_t> out = c.DecodeFrame(std::vector<uint8_t>(kFrameBytes, 0));
    int nonzero = 0;
    for (int16_t s : out) nonzero += s != 0;
    EXPECT_GT(nonzero, 0);
}

// Lines without bits take their sign from the clock reading alone: negative
// when the reading's noise is at most 16384, positive otherwise. Checked on the
// first block of an all-zero frame against the transform written out.
TEST(Nellymoser, ZeroBitLinesFollowTheClockReading)
{
    std::vector<int32_t> negative, positive;
    for (int32_t t = 1; negative.size() < 2 || positive.size() < 2; ++t)
        (IntegerNoise(t) <= 16384 ? negative : positive).push_back(t);

    // All-zero frame: first band 3134, every difference -11725; the codes read
    // are all 0, the lowest level of each width.
    const int32_t bandStart[kBands + 1]
        = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 21, 24, 28, 32, 37, 43, 49, 56, 64, 73, 83, 95, 109, 124};
    const double lowestLevel[7] = {0, -0.847256, -1.524748, -1.982258, -2.388787, -2.389383, -2.575631};
    float envelope[kBins];
    float r = 3134.0f;
    for (int b = 0; b < kBands; ++b, r += -11725.0f)
        for (int i = bandStart[b]; i < bandStart[b + 1]; ++i) envelope[i] = r;
    int32_t bits[kBins];
    AllocateBits(envelope, kBins, kBitBudget, bits);
    int zeroBitLines = 0;
    for (int32_t b : bits) zeroBitLines += b == 0;
    ASSERT_GT(zeroBitLines, 0);

    auto expectedBlock0 = [&](double sign) {
        double y[kBlockSamples] = {};
        for (int i = 0; i < kBins; ++i) {
            const double a = static_cast<float>(std::pow(2.0, envelope[i] / 2048.0));
            y[i] = bits[i] > 0 ? a * lowestLevel[bits[i]] : sign * 0.7071 * a;
        }
        double z[kBlockSamples];
        for (int k = 0; k < kBlockSamples; ++k) {
            double sum = 0;
            for (int n = 0; n < kBlockSamples; ++n) sum += y[n] * std::cos(M_PI / 128 * (n + 0.5) * (k + 0.5));
            z[k] = 0.125 * sum;
        }
        std::vector<double> out(kBlockSamples);
        auto w = [](int n) { return std::sin(M_PI * (n + 0.5) / 256.0); };
        for (int i = 0; i < 32; ++i) {  // the overlap of a new stream is zero
            out[size_t(i)] = z[64 + i] * w(i);
            out[size_t(127 - i)] = -z[64 + i] * w(127 - i);
            out[size_t(63 - i)] = z[127 - i] * w(63 - i);
            out[size_t(64 + i)] = -z[127 - i] * w(64 + i);
        }
        return out;
    };
    auto decode = [](int32_t reading) {
        std::vector<uint8_t> frame(kFrameBytes, 0);
        float state[kOverlap] = {};
        std::vector<float> out(kFrameSamples);
        NellymoserBitRing ring(frame.data(), kFrameBytes, 0, 0);
        Nellymoser::DecodeFrame(state, out.data(), ring, reading);
        return out;
    };
    struct Case {
        const char* name;
        int32_t reading;
        double sign;
    };
    const Case cases[] = {
        {"negative", negative[0], -1.0},
        {"negative again", negative[1], -1.0},
        {"positive", positive[0], 1.0},
        {"positive again", positive[1], 1.0},
    };
    for (const Case& c : cases) {
        const std::vector<double> expected = expectedBlock0(c.sign);
        const std::vector<float> got = decode(c.reading);
        double peak = 0;
        for (double v : expected) peak = std::max(peak, std::abs(v));
        ASSERT_GT(peak, 0.0) << c.name;
        for (int i = 0; i < kBlockSamples; ++i)
            EXPECT_NEAR(got[size_t(i)], expected[size_t(i)], 1e-5 * peak) << c.name << " at " << i;
    }
    EXPECT_EQ(decode(negative[0]), decode(negative[1]));
    EXPECT_NE(decode(negative[0]), decode(positive[0]));
}

// A frame whose envelope climbs past the float range (every index at its top) is lost,
// and only it: the frames after it decode as they would at the start of a stream.
TEST(Nellymoser, AFrameBeyondTheFloatRangeLosesOnlyItself)
{
    std::vector<int16_t> tone(kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) tone[size_t(i)] = int16_t(9000 * std::sin(i * 0.21));
    Codec c;
    std::vector<uint8_t> good = c.EncodeFrame(tone);
    std::vector<uint8_t> damaged(kFrameBytes, 0xFF);
    auto decode = [](float* state, std::vector<uint8_t> frame) {
        std::vector<float> out(kFrameSamples);
        NellymoserBitRing ring(frame.data(), kFrameBytes, 0, 0);
        Nellymoser::DecodeFrame(state, out.data(), ring, 7);
        return out;
    };
    float fresh[kOverlap] = {};
    const std::vector<float> expected = decode(fresh, good);
    float state[kOverlap] = {};
    decode(state, damaged);
    for (float v : state) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(decode(state, good), expected);
}

// Allocation over envelopes as frames carry them: never above 6 bits a bin or
// the budget, equal envelopes equal bits until a trim, and every count used.
TEST(Nellymoser, BitAllocationKeepsItsBounds)
{
    const int32_t firsts[] = {3134, 9185, 16513, 24227, 31355};
    std::mt19937 rng(42);
    std::vector<int> seen(7, 0);
    int exact = 0;
    for (int round = 0; round < 3000; ++round) {
        float band[kBands];
        band[0] = float(firsts[round % 5]);
        const int spread = 1 + round % 7;
        for (int b = 1; b < kBands; ++b) band[b] = band[b - 1] + float(int(rng() % (2000 * spread)) - 1000 * spread);
        static const int starts[kBands + 1]
            = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 21, 24, 28, 32, 37, 43, 49, 56, 64, 73, 83, 95, 109, 124};
        float E[kBins];
        for (int b = 0; b < kBands; ++b)
            for (int i = starts[b]; i < starts[b + 1]; ++i) E[i] = band[b];
        int32_t bits[kBins];
        const int32_t unused = AllocateBits(E, kBins, kBitBudget, bits);
        int32_t total = 0;
        int lastNonzero = -1;
        for (int i = 0; i < kBins; ++i) {
            ASSERT_GE(bits[i], 0);
            ASSERT_LE(bits[i], 6);
            ++seen[size_t(bits[i])];
            total += bits[i];
            if (bits[i] > 0) lastNonzero = i;
        }
        ASSERT_LE(total, kBitBudget);
        ASSERT_EQ(unused, kBitBudget - total);
        exact += unused == 0;
        // Within a band, bins agree except at the point where a trim cut the
        // allocation.
        for (int b = 0; b < kBands; ++b)
            for (int i = starts[b] + 1; i < starts[b + 1]; ++i)
                if (i < lastNonzero) {
                    ASSERT_EQ(bits[i], bits[i - 1]) << round;
                }
    }
    for (int n = 0; n <= 6; ++n) EXPECT_GT(seen[size_t(n)], 0) << n;
    EXPECT_GT(exact, 0);
}

struct NellymoserSignal {
    const char* name;
    const char* synth;  // sox effects at 8 kHz mono
    double decodeSnr;  // ours against ffmpeg's decode of ffmpeg's stream
    double encodeSnr;  // ffmpeg's decode of our stream against the source
};

void PrintTo(const NellymoserSignal& s, std::ostream* os) { *os << s.name; }

class NellymoserAgainstFfmpeg : public ::testing::TestWithParam<NellymoserSignal> { };

TEST_P(NellymoserAgainstFfmpeg, BothDirections)
{
    const NellymoserSignal& s = GetParam();
    kestrel::testing::ScratchFolder dir;
    const std::string wav = dir / "in.wav";
    ASSERT_TRUE(Shell("sox -R -D -n -r 8000 -c 1 -b 16 '" + wav + "' " + s.synth));
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a nellymoser '" + (dir / "ff.flv") + "'"));
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -i '" + (dir / "ff.flv") + "' -f s16le '" + (dir / "ff.raw") + "'"));
    const std::vector<std::vector<uint8_t>> frames = FlvFrames(aactest::ReadFile(dir / "ff.flv"));
    ASSERT_GT(frames.size(), 20u);

    // Our decoder on ffmpeg's frames against ffmpeg's decoder; zero-bit lines are
    // noise on both sides, so the match is bounded by their level.
    Codec c;
    std::vector<int16_t> ours;
    for (const auto& f : frames) {
        const std::vector<int16_t> pcm = c.DecodeFrame(f);
        ours.insert(ours.end(), pcm.begin(), pcm.end());
    }
    const std::vector<int16_t> reference = ReadS16(dir / "ff.raw");
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(SnrDb(reference, ours), s.decodeSnr);

    // Our encoder's frames decoded by ffmpeg, against the source 128 samples
    // earlier.
    ASSERT_TRUE(Shell("sox '" + wav + "' -t raw '" + (dir / "in.raw") + "'"));
    std::vector<int16_t> source = ReadS16(dir / "in.raw");
    source.resize((source.size() / kFrameSamples + 1) * kFrameSamples, 0);
    Codec e;
    std::vector<std::vector<uint8_t>> encoded;
    for (size_t at = 0; at < source.size(); at += kFrameSamples)
        encoded.push_back(
            e.EncodeFrame(std::vector<int16_t>(source.begin() + long(at), source.begin() + long(at + kFrameSamples))));
    const std::vector<uint8_t> flv = WriteFlv(encoded);
    std::ofstream(dir / "ours.flv", std::ios::binary)
        .write(reinterpret_cast<const char*>(flv.data()), long(flv.size()));
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -i '" + (dir / "ours.flv") + "' -f s16le '" + (dir / "back.raw") + "'"));
    const std::vector<int16_t> back = ReadS16(dir / "back.raw");
    ASSERT_EQ(back.size(), source.size());
    std::vector<int16_t> delayed(back.begin() + 128, back.end());
    const double ourSnr = SnrDb(source, delayed);
    EXPECT_GE(ourSnr, s.encodeSnr);
    // ...and as close as ffmpeg's own encoder gets.
    const double theirSnr = SnrDb(source, std::vector<int16_t>(reference.begin() + 128, reference.end()));
    EXPECT_GE(ourSnr, theirSnr - 0.5);
}

INSTANTIATE_TEST_SUITE_P(Signals, NellymoserAgainstFfmpeg,
    // Measured: decode 65.8, 52.2, 59.2 dB; encode 26.8, 3.4, 16.1 dB (ffmpeg's
    // encoder reaches the same); the two-tone mix lies between the codec's
    // coarse levels.
    ::testing::Values(NellymoserSignal{"tone", "synth 2 sine 300 gain -6", 50.0, 25.0},
        NellymoserSignal{"two_tones", "synth 2 sine 440 sine 1250 remix 1,2 gain -8", 45.0, 3.0},
        NellymoserSignal{"sweep", "synth 2 sine 100-3800 gain -6", 45.0, 15.0}),
    [](const ::testing::TestParamInfo<NellymoserSignal>& info) { return std::string(info.param.name); });

}  // namespace
