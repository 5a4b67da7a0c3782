// AAC sound through the sound decoder interface, fed packet by packet as FLV audio carries it:
// tones the cases make with sox, encoded by ffmpeg, come out as 16-bit stereo at 44.1 kHz.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "core/KestrelString.h"
#include "kestrel/media/netstream/sound/AacSoundDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/tests/AacTestSupport.h"

using namespace aactest;

namespace {

constexpr uint32_t kAacFlags = SoundDecompressor::kCodecAac | (3u << 2) | SoundDescriptor::kSixteenBit | SoundDescriptor::kStereo;

// The raw units of a sine tone encoded as AAC LC at the rate and channel count given.
RawStream AacTone(int rate, int channels, double seconds, const std::string& name)
{
    const std::string wav = WorkDir() + "/" + name + ".wav", m4a = WorkDir() + "/" + name + ".m4a";
    Run("sox -R -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + wav +
        "' synth " + std::to_string(seconds) + " sine 441 gain -10 2>/dev/null");
    Run("ffmpeg -v error -y -i '" + wav + "' -c:a aac -profile:a aac_low -b:a 96k -aac_pns 0 '" + m4a + "'");
    RawStream raw;
    EXPECT_TRUE(ExtractRaw(m4a, &raw)) << name;
    return raw;
}

std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p(payload.size() + 1);
    p[0] = type;
    std::copy(payload.begin(), payload.end(), p.begin() + 1);
    return p;
}

struct Feeder {
    AacSoundDecompressor dec{nullptr};
    SoundDescriptor d;
    std::vector<int16_t> out;  // stereo frames delivered so far

    // Hands one packet to the decoder; returns the sample count it reported.
    int32_t Give(const std::vector<uint8_t>& packet)
    {
        d.flags = kAacFlags;
        d.data = packet.data();
        d.dataLength = int32_t(packet.size());
        d.sampleCount = 0;
        dec.Setup(&d, false, 0);
        return d.sampleCount;
    }
    void Drain(int32_t frames = 1 << 20)
    {
        std::vector<int16_t> buffer(size_t(frames) * 2);
        const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(buffer.data()), frames, nullptr);
        out.insert(out.end(), buffer.begin(), buffer.begin() + size_t(n) * 2);
    }
    // The configuration, then every unit followed by draining what it gave.
    void Play(const RawStream& raw)
    {
        Give(Packet(0, raw.config));
        for (const auto& unit : raw.units) {
            Give(Packet(1, unit));
            Drain();
        }
    }
};

double Rms(const std::vector<int16_t>& stereo, size_t from, size_t to, int channel)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && 2 * i + 1 < stereo.size(); ++i, ++n)
        sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return n ? std::sqrt(sum / double(n)) : 0;
}

TEST(AacSoundDecompressor, StreamsAtTheirRatesBecomeStereoAt44100)
{
    // 44.1 kHz is copied as decoded; other rates go through the polyphase tables (147 phases
    // for 48 kHz, 256 for 24 kHz); mono is delivered on both channels.
    struct Case {
        int rate, channels;
    } cases[] = {{44100, 2}, {48000, 1}, {24000, 2}, {22050, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const RawStream raw =
            AacTone(c.rate, c.channels, 1.0, "tone" + std::to_string(c.rate) + "_" + std::to_string(c.channels));
        ASSERT_FALSE(raw.units.empty());
        Feeder f;
        f.Play(raw);
        ASSERT_TRUE(f.dec.Configured());
        const Pcm plain = DecodeRaw(raw, 2);
        const size_t expected = size_t(plain.samples.size() / size_t(plain.channels)) * 44100 / size_t(c.rate);
        const size_t frames = f.out.size() / 2;
        EXPECT_NEAR(double(frames), double(expected), 64.0);
        if (c.rate == 44100) {
            // No filter: the decoded samples, rounded, and nothing for the frame that only
            // primes the decoder.
            const std::vector<int16_t> s16 = ToS16(plain.samples);
            ASSERT_EQ(f.out.size(), s16.size());
            EXPECT_EQ(f.out, s16);
            continue;
        }
        // Away from the ends the tone keeps its level on both channels.
        const double level = 32768.0 * std::pow(10.0, -10.0 / 20.0) / std::sqrt(2.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(Rms(f.out, frames / 4, frames * 3 / 4, ch), level, level * 0.1) << "channel " << ch;
        if (c.channels == 1) {
            bool equal = true;
            for (size_t i = 0; i + 1 < f.out.size(); i += 2)
                equal = equal && f.out[i] == f.out[i + 1];
            EXPECT_TRUE(equal);
        }
    }
}

TEST(AacSoundDecompressor, TheSameConfigurationAgainKeepsTheDecoderState)
{
    const RawStream raw = AacTone(48000, 2, 0.5, "again");
    ASSERT_GT(raw.units.size(), 8u);
    Feeder plain, resent;
    plain.Play(raw);
    resent.Give(Packet(0, raw.config));
    for (size_t i = 0; i < raw.units.size(); ++i) {
        if (i == raw.units.size() / 2) {
            EXPECT_EQ(resent.Give(Packet(0, raw.config)), 1);
        }
        resent.Give(Packet(1, raw.units[i]));
        resent.Drain();
    }
    EXPECT_EQ(resent.out, plain.out);
}

TEST(AacSoundDecompressor, SkipsDropTheFramesBeforeTheNextOutput)
{
    const RawStream raw = AacTone(44100, 2, 0.5, "skip");
    Feeder plain, skipped;
    plain.Play(raw);
    skipped.Give(Packet(0, raw.config));
    EXPECT_EQ(skipped.dec.Decompress(nullptr, 1500, nullptr), 1500);
    for (const auto& unit : raw.units) {
        skipped.Give(Packet(1, unit));
        skipped.Drain();
    }
    ASSERT_GT(plain.out.size(), 3000u);
    EXPECT_EQ(skipped.out, std::vector<int16_t>(plain.out.begin() + 3000, plain.out.end()));
}

// The queue holds sixteen frames; one whose samples were all delivered leaves it at once, so
// that the room is there for the next packet.
TEST(AacSoundDecompressor, ADeliveredFrameMakesRoomInTheQueue)
{
    const RawStream raw = AacTone(44100, 2, 0.6, "queue");
    ASSERT_GT(raw.units.size(), 18u);
    Feeder f;
    f.Give(Packet(0, raw.config));
    for (size_t i = 0; i < 16; ++i)
        f.Give(Packet(1, raw.units[i]));
    ASSERT_EQ(f.dec.QueuedFrames(), 16);
    EXPECT_EQ(f.Give(Packet(1, raw.units[16])), 0);  // full: dropped
    // The first frame only primes the decoder; the second is delivered whole.
    f.Drain(1024);
    ASSERT_EQ(f.out.size(), 2u * 1024);
    EXPECT_EQ(f.dec.QueuedFrames(), 14);
    EXPECT_EQ(f.Give(Packet(1, raw.units[16])), 15 * 1024);
    EXPECT_EQ(f.Give(Packet(1, raw.units[17])), 16 * 1024);
    EXPECT_EQ(f.dec.QueuedFrames(), 16);
}

TEST(AacSoundDecompressor, CodecInfoNamesTheConfiguration)
{
    const RawStream raw = AacTone(44100, 2, 0.2, "info");
    Feeder f;
    KestrelString text;
    EXPECT_FALSE(f.dec.AppendCodecInfo(&text));
    f.Give(Packet(0, raw.config));
    ASSERT_TRUE(f.dec.AppendCodecInfo(&text));
    EXPECT_TRUE(text.EqualsCString("aac_profile=2(AAC LC),aac_samplingRate=44100,aac_channels=2"));
}

TEST(AacSoundDecompressor, BadPacketsGiveNoSamplesAndNoHarm)
{
    const RawStream raw = AacTone(44100, 2, 0.5, "bad");
    ASSERT_GT(raw.units.size(), 20u);
    {
        // Frames before any configuration, and after one the decoder refuses.
        Feeder f;
        EXPECT_EQ(f.Give(Packet(1, raw.units[0])), 1);
        EXPECT_EQ(f.Give(Packet(0, {0xF8, 0x00})), 0);
        EXPECT_FALSE(f.dec.Configured());
        EXPECT_EQ(f.Give(Packet(1, raw.units[1])), 1);
        f.Drain();
        EXPECT_TRUE(f.out.empty());
    }
    {
        // Damaged, cut and empty frames, unknown packet types and empty packets.
        Feeder f;
        f.Give(Packet(0, raw.config));
        for (size_t i = 0; i < raw.units.size(); ++i) {
            std::vector<uint8_t> unit = raw.units[i];
            if (i % 3 == 0)
                for (size_t k = 0; k < unit.size(); k += 3)
                    unit[k] ^= 0x5A;
            if (i % 3 == 1)
                unit.resize(unit.size() / 3);
            f.Give(Packet(1, unit));
            f.Give(Packet(1, {}));
            f.Give(Packet(7, unit));
            f.Give({});
            f.Drain(700);
        }
        f.Drain();
        EXPECT_LE(f.out.size(), raw.units.size() * 1024 * 2);
    }
    {
        // Without draining, the queue holds 16 frames and drops the rest; the first frame
        // only primes the decoder and holds no samples.
        Feeder f;
        f.Give(Packet(0, raw.config));
        for (size_t i = 0; i < 20; ++i)
            f.Give(Packet(1, raw.units[i]));
        EXPECT_EQ(f.dec.QueuedFrames(), AacSoundDecompressor::kQueuedFrames);
        f.Drain();
        EXPECT_EQ(f.out.size(), size_t(AacSoundDecompressor::kQueuedFrames - 1) * 1024 * 2);
    }
}

} // namespace
