// MP3 sound decoded through the sound decoder interface: tones the cases make, encoded by
// ffmpeg, come out at the descriptor's rate and channel count with their level kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/codecs/SoundPolyphaseFilter.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/Mp3SoundDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/tests/Mp3Tone.h"

namespace {

constexpr double kAmplitude = 10000;
constexpr double kToneRms = kAmplitude / 1.41421356;

struct Mp3Sound {
    std::vector<uint8_t> bytes;
    SoundDescriptor d;
    // An event sound of the bytes: rate index and stereo as the format word states.
    Mp3Sound(std::vector<uint8_t> b, int rateIndex, bool stereo, int32_t samples, int32_t seek = 0) : bytes(std::move(b))
    {
        d.flags = SoundDecompressor::kCodecMp3 | uint32_t(rateIndex << 2) | SoundDescriptor::kSixteenBit |
                  (stereo ? SoundDescriptor::kStereo : 0);
        d.data = bytes.empty() ? nullptr : bytes.data();
        d.dataLength = int32_t(bytes.size());
        d.sampleCount = samples;
        d.seekSamples = seek;
        d.complete = true;
    }
};

// A 441 Hz tone of the case's own, encoded in a scratch folder of its own; empty on failure.
std::vector<uint8_t> Mp3ToneBytes(int32_t rate, int32_t channels, int32_t samples)
{
    kestrel::testing::ScratchFolder folder;
    if (!folder.made())
        return {};
    return mp3tone::Encode(folder.path(), mp3tone::Sine(rate, channels, samples, kAmplitude, 441), rate, channels);
}

// The factory's MP3 decoder, set up for the sound when one is given.
std::unique_ptr<SoundDecompressor> Mp3Decoder(SoundDescriptor* d = nullptr)
{
    std::unique_ptr<SoundDecompressor> dec(CreateBuiltinSoundDecompressor(SoundDecompressor::kCodecMp3, nullptr));
    if (dec && d)
        dec->Setup(d, true, 0);
    return dec;
}

// Every frame the decoder hands out for `frames` asked in pieces of 1000.
std::vector<int16_t> DecodeFrames(SoundDecompressor* dec, const SoundDescriptor& d, int32_t frames, int32_t* got)
{
    std::vector<int16_t> out(size_t(frames) * size_t(d.Channels()));
    *got = 0;
    while (*got < frames) {
        const int32_t n = dec->Decompress(reinterpret_cast<uint8_t*>(out.data() + size_t(*got) * d.Channels()),
                                          std::min(1000, frames - *got), nullptr);
        if (n <= 0)
            break;
        *got += n;
    }
    return out;
}

}  // namespace

TEST(Mp3SoundDecompressor, TonesKeepTheirLevelAtTheDescriptorsFormat)
{
    struct Case {
        int32_t mp3Rate, mp3Channels;
        int rateIndex;
        bool stereo;
    } cases[] = {
        {44100, 1, 3, false},  // copied
        {22050, 2, 2, true},   // copied
        {48000, 2, 3, true},   // resampled to 44.1 kHz
        {22050, 1, 2, true},   // mono made stereo
        {44100, 2, 2, false},  // halved and the left taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mp3Rate << " Hz x" << c.mp3Channels);
        auto mp3 = Mp3ToneBytes(c.mp3Rate, c.mp3Channels, c.mp3Rate / 2);
        ASSERT_FALSE(mp3.empty());
        static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
        const int32_t outFrames = kRates[c.rateIndex] / 2;
        Mp3Sound s(mp3, c.rateIndex, c.stereo, outFrames);
        auto dec = Mp3Decoder(&s.d);
        ASSERT_NE(dec, nullptr);
        int32_t got = 0;
        const auto out = DecodeFrames(dec.get(), s.d, outFrames, &got);
        EXPECT_GE(got, outFrames - 1200);
        const int ch = s.d.Channels();
        // The steady middle of the tone, every channel.
        for (int k = 0; k < ch; ++k)
            EXPECT_NEAR(mp3tone::Rms(out, size_t(got / 4 * ch + k), size_t(got * 3 / 4 * ch), size_t(ch)), kToneRms,
                        kToneRms * 0.1)
                << k;
        EXPECT_EQ(dec->GetStatus(), 0);
    }
}

TEST(Mp3SoundDecompressor, CountingModeSumsEveryFrameAtTheDescriptorsRate)
{
    auto mp3 = Mp3ToneBytes(48000, 1, 48000);
    ASSERT_FALSE(mp3.empty());
    const size_t frames = mp3tone::FrameStarts(mp3).size() - 1;
    Mp3Sound s(mp3, 3, false, 0);
    auto dec = Mp3Decoder();
    dec->Setup(&s.d, true, 1);
    EXPECT_EQ(s.d.sampleCount, std::lrint(44100.0 * double(frames) * 1152 / 48000));
}

TEST(Mp3SoundDecompressor, SkipsMoveTheNextOutputOn)
{
    // A 1 kHz-period tone: the output after skipping n frames is the plain decode shifted by n.
    auto mp3 = Mp3ToneBytes(44100, 1, 88200);
    ASSERT_FALSE(mp3.empty());
    Mp3Sound s(mp3, 3, false, 88200);
    auto plain = Mp3Decoder(&s.d);
    ASSERT_NE(plain, nullptr);
    int32_t got = 0;
    const auto whole = DecodeFrames(plain.get(), s.d, 88200, &got);
    ASSERT_GT(got, 80000);
    for (int32_t skip : {700, 30000}) {
        SCOPED_TRACE(skip);
        auto dec = Mp3Decoder(&s.d);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->Decompress(nullptr, skip, nullptr), skip);  // at once; done by the next call
        std::vector<int16_t> part(2000);
        ASSERT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(part.data()), 2000, nullptr), 2000);
        int32_t worst = 0;
        for (int32_t i = 0; i < 2000; ++i)
            worst = std::max(worst, std::abs(part[size_t(i)] - whole[size_t(skip + i)]));
        EXPECT_LT(worst, 300);
    }
    // A skip past the end leaves nothing to hand out.
    {
        auto dec = Mp3Decoder(&s.d);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->Decompress(nullptr, INT32_MAX, nullptr), INT32_MAX);
        std::vector<int16_t> part(100, 7);
        EXPECT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(part.data()), 100, nullptr), 0);
    }
    // The latency seek drops the encoder's leading samples.
    Mp3Sound seeking(mp3, 3, false, 88200, 1105);
    auto dec = Mp3Decoder(&seeking.d);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> part(100);
    ASSERT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(part.data()), 100, nullptr), 100);
    for (int32_t i = 0; i < 100; ++i)
        EXPECT_EQ(part[size_t(i)], whole[size_t(1105 + i)]) << i;
}

TEST(Mp3SoundDecompressor, DamagedDataIsConcealedOrRefused)
{
    auto mp3 = Mp3ToneBytes(44100, 1, 22050);
    ASSERT_FALSE(mp3.empty());
    std::vector<uint8_t> garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 7919 >> 3);
    std::vector<uint8_t> spliced(mp3.begin(), mp3.begin() + ptrdiff_t(mp3.size() / 2));
    spliced.insert(spliced.end(), garbage.begin(), garbage.end());
    spliced.insert(spliced.end(), mp3.begin() + ptrdiff_t(mp3.size() / 2), mp3.end());
    const std::vector<std::vector<uint8_t>> inputs = {
        std::vector<uint8_t>(mp3.begin(), mp3.begin() + ptrdiff_t(mp3.size() / 3)),  // truncated in a frame
        garbage,
        spliced,
        std::vector<uint8_t>(mp3.begin(), mp3.begin() + 3),
        {},
    };
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        Mp3Sound s(inputs[k], 3, false, 22050);
        auto dec = Mp3Decoder(&s.d);
        ASSERT_NE(dec, nullptr);
        dec->Decompress(nullptr, 5000, nullptr);
        int32_t got = 0;
        DecodeFrames(dec.get(), s.d, 22050, &got);
        EXPECT_LE(got, 22050);
        EXPECT_GE(dec->GetStatus(), 0);
    }
}

TEST(Mp3SoundDecompressor, EmptyRequestsAndEightBitFormatWords)
{
    auto mp3 = Mp3ToneBytes(44100, 1, 11025);
    ASSERT_FALSE(mp3.empty());
    Mp3Sound s(mp3, 3, false, 11025);
    auto dec = Mp3Decoder(&s.d);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> part(1000, 7);
    // Asking for nothing is no failure: the sound still plays after it.
    EXPECT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(part.data()), 0, nullptr), 0);
    EXPECT_EQ(dec->GetStatus(), 0);
    EXPECT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(part.data()), 1000, nullptr), 1000);
    // A format word without 16-bit samples names a buffer of half the bytes: nothing is written.
    s.d.flags &= ~SoundDescriptor::kSixteenBit;
    dec->Setup(&s.d, true, 0);
    std::vector<int16_t> half(500, 7);
    EXPECT_EQ(dec->Decompress(reinterpret_cast<uint8_t*>(half.data()), 1000, nullptr), 0);
    EXPECT_EQ(dec->GetStatus(), 3);
    EXPECT_EQ(half, std::vector<int16_t>(500, 7));
}

// 48 kHz to 44.1 kHz steps through 147 phases: 148 rows, the last repeating the first; the
// table for the rates the other way round is another one.
TEST(SoundPolyphaseFilter, ACommonRatePairHasARowPerPhaseAndOneMore)
{
    EXPECT_EQ(SoundDecompressor::PhaseCount(48000), 147);
    const SoundPolyphaseFilter* f = SoundPolyphaseFilter::Find(147, 44100, 48000);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::equal(f->Row(0), f->Row(0) + SoundPolyphaseFilter::kTaps, f->Row(147)));
    EXPECT_FALSE(std::equal(f->Row(0), f->Row(0) + SoundPolyphaseFilter::kTaps, f->Row(146)));
    EXPECT_NE(SoundPolyphaseFilter::Find(147, 48000, 44100), f);
    struct {
        int32_t rate, phases;
    } const counts[] = {{11025, 4}, {22050, 4}, {88200, 4}, {44100, 0}, {96000, 147}, {64000, 441}, {32000, 256}, {8000, 256}};
    for (const auto& c : counts)
        EXPECT_EQ(SoundDecompressor::PhaseCount(c.rate), c.phases) << c.rate;
}

// Going up in rate the filter cuts nothing: the first phase passes the frame at tap 15 alone.
TEST(SoundPolyphaseFilter, WithoutACutTheFirstPhasePassesTheCentreFrame)
{
    const SoundPolyphaseFilter* f = SoundPolyphaseFilter::Find(4, 44100, 22050);
    ASSERT_NE(f, nullptr);
    for (int32_t i = 0; i < SoundPolyphaseFilter::kTaps; ++i) {
        if (i == 15)
            EXPECT_NEAR(f->Row(0)[i], 1.0f, 1e-6f);
        else
            EXPECT_LT(std::fabs(f->Row(0)[i]), 1e-8f) << i;
    }
}

// Each row's taps are the windowed sinc stored as floats and then scaled by the float of the
// reciprocal of their sum, the row offsets stepping by 1 / phases: the very bits of that
// computation, written out here on its own.
TEST(SoundPolyphaseFilter, RowsAreScaledInSinglePrecision)
{
    auto bessel = [](double x) {
        const double z = 8.0 * std::sqrt(1.0 - (x / 16.0) * (x / 16.0));
        double term = 1.0, sum = 1.0;
        for (int n = 1;; ++n) {
            term = term * z / n;
            if (term * term <= sum * 1e-21)
                return sum;
            sum += term * term;
        }
    };
    struct {
        int32_t phases;
        double out, in;
    } const tables[] = {{147, 44100, 48000}, {256, 22050, 32000}, {4, 44100, 11025}};
    for (const auto& table : tables) {
        const SoundPolyphaseFilter* f = SoundPolyphaseFilter::Find(table.phases, table.out, table.in);
        ASSERT_NE(f, nullptr);
        const double cutoff = std::min(1.0, table.out / table.in);
        double t = 0;
        for (int32_t k = 0; k < table.phases; ++k, t += 1.0 / table.phases) {
            float row[SoundPolyphaseFilter::kTaps];
            double sum = 0;
            for (int32_t i = 0; i < SoundPolyphaseFilter::kTaps; ++i) {
                const double x = (i - 15) - t;
                const double a = cutoff * x * 3.14159265;
                const double value = (std::fabs(a) < 1.8e-8 ? 1.0 : std::sin(a) / a) * bessel(x);
                row[i] = float(value);
                sum += value;
            }
            for (float& tap : row)
                tap *= float(1.0 / sum);
            ASSERT_EQ(0, std::memcmp(row, f->Row(k), sizeof(row))) << table.phases << " " << table.in << " row " << k;
        }
    }
}

TEST(SoundPolyphaseFilter, TablesAreSharedAndEveryRowKeepsTheLevel)
{
    const SoundPolyphaseFilter* f = SoundPolyphaseFilter::Find(256, 44100, 48000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SoundPolyphaseFilter::Find(256, 44100, 48000), f);
    EXPECT_NE(SoundPolyphaseFilter::Find(256, 44100, 22050), f);
    for (int32_t k : {0, 1, 128, 255, 256}) {
        double sum = 0;
        for (int32_t i = 0; i < SoundPolyphaseFilter::kTaps; ++i)
            sum += f->Row(k)[i];
        EXPECT_NEAR(sum, 1.0, 1e-5) << k;
    }
    // Row 0 is centred on tap 15; the extra last row repeats it.
    EXPECT_EQ(std::max_element(f->Row(0), f->Row(0) + SoundPolyphaseFilter::kTaps) - f->Row(0), 15);
    EXPECT_TRUE(std::equal(f->Row(0), f->Row(0) + SoundPolyphaseFilter::kTaps, f->Row(256)));
    EXPECT_EQ(SoundPolyphaseFilter::Find(0, 44100, 48000), nullptr);
}
