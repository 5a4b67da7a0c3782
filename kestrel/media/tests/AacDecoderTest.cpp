// Our AAC decode against ffmpeg's decode of the same streams, made at test
// time from our own signals. Alignment: our decoder outputs nothing for the
// first access unit (the encoder's priming block), so its output equals the
// reference from sample 1024 on; the reference is decoded without the edit list
// (MP4) or as-is (ADTS), so it holds every unit's 1024 samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "AacTestSupport.h"

using namespace codecs;

using namespace aactest;

namespace {

// The strings are borrowed, so a name built at run time must outlive its fixture. The name is also
// the stem of the files in the shared work folder, so it must be unique.
struct Fixture {
    const char* name;
    int channels;
    int rate;
    const char* signal;   // sox synth arguments
    const char* encoder;  // ffmpeg encoder arguments
    // A mask checked as a minimum: tools found beyond it are accepted, and 0 demands none.
    unsigned tools;       // tools the fixture must exercise
};

// -aac_pns 0 switches off noise substitution, whose random samples could not reach the SNR bar;
// the silence fixture alone leaves the encoder's default.
const Fixture kFixtures[] = {
    {"sine_stereo_lc", 2, 44100, "synth 2 sine 440 sine 660 gain -6", "-profile:a aac_low -b:a 128k -aac_pns 0", 0},
    {"sweep_mono_lc_48k", 1, 48000, "synth 2 sine 100-16000 gain -3", "-profile:a aac_low -b:a 96k -aac_pns 0", kToolTns},
    {"transient_mono_lc", 1, 44100, "synth 2 square 3 gain -12", "-profile:a aac_low -b:a 96k -aac_pns 0", kToolShortWindows},
    {"silence_stereo_22k", 2, 22050, "synth 1 sine 0 gain -120", "-profile:a aac_low -b:a 64k", 0},
    {"noise_stereo_ms", 2, 44100, "synth 2 pinknoise gain -10",
     "-profile:a aac_low -b:a 160k -aac_pns 0 -aac_ms 1 -aac_tns 1 -aac_is 0", kToolMidSide},
    {"intensity_stereo_lowrate", 2, 44100, "synth 2 sine 300-9000 sine 500-12000 gain -8",
     "-profile:a aac_low -b:a 48k -aac_pns 0 -aac_is 1",
     kToolIntensity | kToolMidSide | kToolTns},
    {"surround_51_lc", 6, 48000, "synth 1.5 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 60 gain -10",
     "-profile:a aac_low -b:a 320k -aac_pns 0", 0},
    {"main_stereo_prediction", 2, 44100, "synth 2 sine 440 sine 880 gain -6",
     "-profile:a aac_main -aac_pred 1 -b:a 128k -aac_pns 0", kToolPrediction},
    {"main_mono_sweep", 1, 32000, "synth 2 sine 200-8000 gain -6",
     "-profile:a aac_main -aac_pred 1 -b:a 64k -aac_pns 0", kToolPrediction},
    // Every band table the rates share, and the channel layouts between stereo and 5.1.
    {"sweep_mono_8k", 1, 8000, "synth 2 sine 100-3900 gain -6", "-profile:a aac_low -b:a 24k -aac_pns 0", 0},
    {"sine_stereo_11k", 2, 11025, "synth 2 sine 300 sine 2500 gain -6", "-profile:a aac_low -b:a 48k -aac_pns 0", 0},
    {"transient_stereo_16k", 2, 16000, "synth 2 square 4 square 7 gain -12", "-profile:a aac_low -b:a 64k -aac_pns 0",
     kToolShortWindows},
    {"sweep_mono_24k", 1, 24000, "synth 2 sine 100-11000 gain -6", "-profile:a aac_low -b:a 64k -aac_pns 0", 0},
    {"sweep_stereo_64k", 2, 64000, "synth 1 sine 100-30000 sine 500 gain -6", "-profile:a aac_low -b:a 192k -aac_pns 0",
     0},
    {"transient_mono_88k", 1, 88200, "synth 1 square 5 gain -12", "-profile:a aac_low -b:a 160k -aac_pns 0",
     kToolShortWindows},
    {"sweep_stereo_96k", 2, 96000, "synth 1 sine 100-40000 sine 700 gain -6",
     "-profile:a aac_low -b:a 256k -aac_pns 0", 0},
    {"three_channels_lc", 3, 44100, "synth 1.5 sine 300 sine 500 sine 700 gain -10",
     "-profile:a aac_low -b:a 192k -aac_pns 0 -af aformat=channel_layouts=3.0", 0},
    {"four_channels_lc", 4, 44100, "synth 1.5 sine 300 sine 500 sine 700 sine 900 gain -10",
     "-profile:a aac_low -b:a 256k -aac_pns 0 -af aformat=channel_layouts=4.0", 0},
    {"five_channels_lc", 5, 48000, "synth 1.5 sine 300 sine 500 sine 700 sine 900 sine 1100 gain -10",
     "-profile:a aac_low -b:a 320k -aac_pns 0", 0},
    {"main_stereo_short_windows_16k", 2, 16000, "synth 2 square 3 sine 440 gain -10",
     "-profile:a aac_main -aac_pred 1 -b:a 64k -aac_pns 0", kToolPrediction | kToolShortWindows},
};

// -R keeps sox's random generator repeatable and -D turns dither off, so the -120 dB signal stays
// silent: a peak of about 0.03 of one 16-bit step rounds to 0, where dither would add noise.
std::string MakeSignal(const Fixture& f)
{
    const std::string wav = WorkDir() + "/" + f.name + ".wav";
    Run("sox -R -D -n -r " + std::to_string(f.rate) + " -c " + std::to_string(f.channels) + " -b 16 '" + wav + "' " + f.signal +
        " 2>/dev/null");
    return wav;
}

// The extension picks the container: ffmpeg writes an ADTS stream for .aac and an MP4 file for
// .m4a.
std::string Encode(const Fixture& f, const std::string& wav, const char* ext)
{
    const std::string out = WorkDir() + "/" + f.name + ext;
    Run(std::string("ffmpeg -v error -y -i '") + wav + "' -c:a aac " + f.encoder + " -strict experimental '" + out + "'");
    return out;
}

// The output name keeps the input's extension, so the .aac and .m4a references of one fixture do
// not collide.
std::vector<int16_t> Reference(const std::string& file)
{
    const std::string raw = file + ".ref.s16";
    const bool mp4 = file.size() > 4 && file.compare(file.size() - 4, 4, ".m4a") == 0;
    // -ignore_editlist belongs to ffmpeg's MP4 reader, so it stands before -i and is left out for
    // ADTS. Without it the priming samples would be trimmed, and the 1024 frames skipped later
    // would be real signal.
    Run(std::string("ffmpeg -v error -y ") + (mp4 ? "-ignore_editlist 1 " : "") + "-i '" + file +
        "' -f s16le -c:a pcm_s16le '" + raw + "'");
    return ReadS16(raw);
}

// Layout, failures and length must hold before samples are lined up. A failed ASSERT returns from
// this helper alone; the calling test carries on.
void ExpectMatches(const Pcm& ours, const std::vector<int16_t>& reference, int channels, const std::string& what)
{
    ASSERT_EQ(ours.channels, channels) << what;
    ASSERT_EQ(ours.failures, 0) << what;
    // Samples are interleaved, so one unit is 1024 values per channel: 2048 for stereo, 6144 for
    // 5.1.
    const size_t skip = 1024u * channels;
    ASSERT_GT(reference.size(), skip) << what;
    // The lengths must agree exactly, as SnrDb compares just the common part and would not notice
    // a missing tail.
    ASSERT_EQ(ours.samples.size(), reference.size() - skip) << what;
    std::vector<int16_t> ref(reference.begin() + skip, reference.end());
    std::vector<int16_t> got = ToS16(ours.samples);
    double snr = SnrDb(ref, got);
    // For a silent reference SnrDb gives plus infinity when ours is silent too and minus infinity
    // otherwise. Other streams need 80 dB, an error RMS of at most 1/10000 of the signal's: 0.5 of
    // a step for a signal RMS of 5000.
    bool silent = true;
    for (int16_t v : ref) silent = silent && v == 0;
    if (silent)
        EXPECT_TRUE(std::isinf(snr) && snr > 0) << what << ": silence decoded as signal";
    else
        EXPECT_GE(snr, 80.0) << what;
    ::testing::Test::RecordProperty(what + "_snr_db", std::to_string(snr));
    std::printf("%s: SNR %.1f dB\n", what.c_str(), snr);
}

class AacAgainstReference : public ::testing::TestWithParam<Fixture> {};

// One wav is encoded twice because the containers take different ways in: ADTS units are found by
// their headers in a byte stream, while MP4 units come bare after a separate configuration.
TEST_P(AacAgainstReference, AdtsAndRawMatchReferenceDecode)
{
    const Fixture& f = GetParam();
    const std::string wav = MakeSignal(f);
    const std::string adts = Encode(f, wav, ".aac");
    const std::string mp4 = Encode(f, wav, ".m4a");

    Pcm a = DecodeAdts(ReadFile(adts));
    EXPECT_EQ(a.rate, f.rate);
    // Guards the fixture itself: if the encoder chose not to use a tool, the decode could still
    // match and the tool would go untested.
    EXPECT_EQ(a.tools & f.tools, f.tools) << f.name << ": the fixture does not exercise its tools";
    ExpectMatches(a, Reference(adts), f.channels, std::string(f.name) + "_adts");

    RawStream raw;
    ASSERT_TRUE(ExtractRaw(mp4, &raw)) << f.name;
    Pcm r = DecodeRaw(raw);
    ExpectMatches(r, Reference(mp4), f.channels, std::string(f.name) + "_raw");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AacAgainstReference, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Noise substitution fills bands from each decoder's own generator, so the
// samples cannot match; the band energies, the length and the alignment must.
TEST(AacNoiseSubstitution, MatchesReferenceEnergyBlockByBlock)
{
    const Fixture f{"pns_noise_stereo", 2, 44100, "synth 2 whitenoise gain -12", "-profile:a aac_low -b:a 48k -aac_pns 1",
                    kToolNoise};
    const std::string adts = Encode(f, MakeSignal(f), ".aac");
    Pcm a = DecodeAdts(ReadFile(adts));
    EXPECT_EQ(a.tools & kToolNoise, unsigned(kToolNoise));
    std::vector<int16_t> reference = Reference(adts);
    const size_t skip = 1024u * f.channels;
    ASSERT_EQ(a.samples.size(), reference.size() - skip);
    std::vector<int16_t> got = ToS16(a.samples);
    const size_t block = 1024u * f.channels;
    int checked = 0;
    // Walks both signals one unit at a time, 2048 interleaved values, with the reference shifted
    // by the skipped unit. A partial block at the end is left out.
    for (size_t start = 0; start + block <= got.size(); start += block) {
        double e1 = 0, e2 = 0;
        for (size_t i = 0; i < block; ++i) {
            e1 += double(reference[skip + start + i]) * reference[skip + start + i];
            e2 += double(got[start + i]) * got[start + i];
        }
        // Near-silent blocks are passed over, as a zero e1 would divide by zero and a tiny one
        // makes the ratio swing. The limit is 2e6 for 2048 values, an RMS of about 31.
        if (e1 < 1e6 * block / 1024) continue;
        EXPECT_NEAR(10 * std::log10(e2 / e1), 0.0, 1.0) << "block " << start / block;
        ++checked;
    }
    // Two seconds at 44100 Hz hold about 86 blocks, so this fails if too many were skipped for the
    // loop to prove much.
    EXPECT_GT(checked, 50);
}

// A 5.1 stream asked for two channels leaves as the decoder's fixed down-mix:
// left = (0.7071 C + L + 0.5 Ls + 0.35355341 LFE) / 2.5606534, right likewise
// with R and Rs. The reference is ffmpeg's six channels (FL FR FC LFE BL BR)
// mixed with those gains.
TEST(AacDownMix, SurroundToStereoAndMonoFollowTheFixedGains)
{
    const Fixture f{"downmix_51", 6, 48000, "synth 1.5 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 60 gain -10",
                    "-profile:a aac_low -b:a 320k -aac_pns 0", 0};
    const std::string adts = Encode(f, MakeSignal(f), ".aac");
    const std::vector<int16_t> six = Reference(adts);
    const size_t frames = six.size() / 6;
    // Keeps frames - 1024 below from wrapping.
    ASSERT_GT(frames, 1024u);
    const float c = 0.7071f, lfe = 0.35355341f;
    for (int outputs : {2, 1}) {
        Pcm p = DecodeAdts(ReadFile(adts), outputs);
        ASSERT_EQ(p.channels, outputs);
        ASSERT_EQ(p.samples.size(), (frames - 1024) * outputs);
        std::vector<int16_t> expected;
        for (size_t i = 1024; i < frames; ++i) {
            const int16_t* s = six.data() + 6 * i;
            const float l = s[0], r = s[1], centre = s[2], low = s[3], ls = s[4], rs = s[5];
            if (outputs == 2) {
                // Dividing by the sum of the weights, 2.56065, makes the gains add up to 1, so
                // channels all at full scale mix to full scale and still fit 16 bits.
                const float gain = 1.0f / (c + 1.0f + 0.5f + lfe);
                expected.push_back(static_cast<int16_t>(std::lrintf(gain * (c * centre + l + 0.5f * ls + lfe * low))));
                expected.push_back(static_cast<int16_t>(std::lrintf(gain * (c * centre + r + 0.5f * rs + lfe * low))));
            } else {
                // Mono from six channels: 0.7071, 1, 1, 0.5, 0.5 and the last (LFE) 0.35355341.
                const float gain = 1.0f / (c + 1.0f + 1.0f + 0.5f + 0.5f + lfe);
                expected.push_back(
                    static_cast<int16_t>(std::lrintf(gain * (c * centre + l + r + 0.5f * (ls + rs) + lfe * low))));
            }
        }
        const double snr = SnrDb(expected, ToS16(p.samples));
        std::printf("downmix to %d: SNR %.1f dB\n", outputs, snr);
        // The expected mix is built from channels already rounded to 16 bits, while ours is
        // rounded once after mixing, so the two differ slightly even when the gains agree.
        EXPECT_GE(snr, 60.0) << outputs;
    }
}

// Layouts without a front centre come with a program configuration whose first
// element is a pair: they leave with a silent centre slot, in the order of the
// other layouts (L, R, C, ...), and mix down with left on the left.
TEST(AacDownMix, LayoutsWithoutACentreKeepLeftAndRight)
{
    struct Layout {
        const char* name;
        const char* layout;      // ffmpeg's, also the order of its decode
        int channels;
        // For 2.1 a reference frame (10, 20, 30) is expected as (10, 20, 0, 30), so ours has one
        // channel more than the reference.
        std::vector<int> slots;  // per output channel of ours: the reference channel, -1 silence
        std::vector<float> left, right;  // stereo mix over the reference channels, before the gain
    };
    const Layout layouts[] = {
        {"2.1", "2.1", 3, {0, 1, -1, 2}, {1, 0, 0.5f}, {0, 1, 0.5f}},
        {"quad", "quad", 4, {0, 1, -1, 2, 3}, {1, 0, 0.5f, 0}, {0, 1, 0, 0.5f}},
    };
    // The centre's 0.7071 stays in the divisor although its slot is silent, so the gain is about
    // 0.453 and the scaled weights of one side add up to 0.68, not 1.
    const float gain = 1.0f / (0.7071f + 1.0f + 0.5f);
    for (const Layout& l : layouts) {
        // Holds the characters that f.name points to, so it must live as long as f.
        const std::string name = std::string("pce_") + l.name;
        const Fixture f{name.c_str(), l.channels, 44100, "synth 1.5 sine 300 sine 500 sine 700 sine 900 gain -10",
                        "-profile:a aac_low -b:a 256k -aac_pns 0", 0};
        const std::string wav = MakeSignal(f);
        const std::string adts = WorkDir() + "/" + name + ".aac";
        // The filter names the layout outright, since a count of 3 channels alone does not tell
        // 2.1 from 3.0.
        aactest::Run("ffmpeg -v error -y -i '" + wav + "' -af aformat=channel_layouts=" + l.layout +
            " -c:a aac -b:a 256k -aac_pns 0 '" + adts + "'");
        const std::vector<int16_t> ref = Reference(adts);
        const size_t frames = ref.size() / l.channels;
        ASSERT_GT(frames, 2048u) << l.name;

        // Asking for up to six channels leaves the layout unmixed: 2.1 arrives as four channels
        // and quad as five.
        const Pcm all = DecodeAdts(ReadFile(adts), 6);
        ASSERT_EQ(all.channels, static_cast<int>(l.slots.size())) << l.name;
        ASSERT_EQ(all.samples.size(), (frames - 1024) * l.slots.size()) << l.name;
        std::vector<int16_t> expected, got = ToS16(all.samples);
        for (size_t i = 1024; i < frames; ++i)
            for (int slot : l.slots) expected.push_back(slot < 0 ? 0 : ref[i * l.channels + slot]);
        // Each channel carries its own tone, so two swapped channels would drop the SNR far below
        // the bar.
        EXPECT_GE(SnrDb(expected, got), 80.0) << l.name << ": channel order";

        const Pcm two = DecodeAdts(ReadFile(adts), 2);
        ASSERT_EQ(two.channels, 2) << l.name;
        ASSERT_EQ(two.samples.size(), (frames - 1024) * 2) << l.name;
        expected.clear();
        for (size_t i = 1024; i < frames; ++i) {
            // Left and right sums, scaled once at the end. A quad frame (1000, 0, 400, 0) gives a
            // = 1200 and b = 0, so the expected pair is 544 and 0.
            float a = 0, b = 0;
            for (int c = 0; c < l.channels; ++c) {
                a += l.left[c] * ref[i * l.channels + c];
                b += l.right[c] * ref[i * l.channels + c];
            }
            expected.push_back(static_cast<int16_t>(std::lrintf(gain * a)));
            expected.push_back(static_cast<int16_t>(std::lrintf(gain * b)));
        }
        EXPECT_GE(SnrDb(expected, ToS16(two.samples)), 60.0) << l.name << ": stereo mix";
    }
}

}  // namespace

namespace {

// One frame of `stream` through `dec`, from `in`; false when the stream is done.
bool DecodeOneFrame(AacDecoder& dec, AacInputBuffer& in, std::vector<float>& out)
{
    std::vector<uint8_t> buffer(1 << 16);
    while (in.position < in.end) {
        const int32_t before = in.position;
        AacFrameInfo fi{};
        // A parsed unit ends the call with true even if its decode fails or yields nothing, as
        // with the priming unit. Any other result goes round again while the parser still takes
        // input.
        if (dec.ParseFrame(&in, &fi) == 0) {
            AacOutputBuffer o{buffer.data(), 0, static_cast<int32_t>(buffer.size())};
            AacOutputInfo oi{};
            if (dec.DecodeFrame(&o, &oi) == 0) {
                const float* f = reinterpret_cast<const float*>(o.data);
                out.insert(out.end(), f, f + o.used / 4);
            }
            return true;
        }
        // Without this check a tail that the parser cannot take would loop forever.
        if (in.position == before) break;
    }
    return false;
}

// Each decoder keeps its own noise generator: decoders running side by side,
// frame for frame, give what each gives alone, and a stream decodes the same
// every time.
TEST(AacNoiseSubstitution, DecodersInterleavedMatchEachAlone)
{
    // The streams differ in channels, rate and noise colour, so a generator shared between
    // decoders would be advanced by the other stream and change the output.
    const Fixture a{"pns_alone_a", 2, 44100, "synth 1 whitenoise gain -12", "-profile:a aac_low -b:a 48k -aac_pns 1",
                    kToolNoise};
    const Fixture b{"pns_alone_b", 1, 22050, "synth 1 pinknoise gain -10", "-profile:a aac_low -b:a 24k -aac_pns 1",
                    kToolNoise};
    const std::vector<uint8_t> sa = ReadFile(Encode(a, MakeSignal(a), ".aac"));
    const std::vector<uint8_t> sb = ReadFile(Encode(b, MakeSignal(b), ".aac"));
    const Pcm aloneA = DecodeAdts(sa);
    const Pcm aloneB = DecodeAdts(sb);
    ASSERT_EQ(aloneA.tools & kToolNoise, unsigned(kToolNoise));
    ASSERT_EQ(aloneB.tools & kToolNoise, unsigned(kToolNoise));
    EXPECT_EQ(DecodeAdts(sa).samples, aloneA.samples) << "a second decode of the same stream differs";

    std::vector<uint8_t> ca = sa, cb = sb;
    AacDecoder da, db;
    AacOptions options{6, 6, 1, 0};
    ASSERT_EQ(da.SetOptions(&options), 0);
    ASSERT_EQ(db.SetOptions(&options), 0);
    AacInputBuffer ia{ca.data(), 0, int32_t(ca.size()), int32_t(ca.size())};
    AacInputBuffer ib{cb.data(), 0, int32_t(cb.size()), int32_t(cb.size())};
    std::vector<float> outA, outB;
    // Stream a has about twice as many units as b, so the loop runs on with one decoder after the
    // other is done.
    for (bool moreA = true, moreB = true; moreA || moreB;) {
        if (moreA) moreA = DecodeOneFrame(da, ia, outA);
        if (moreB) moreB = DecodeOneFrame(db, ib, outB);
    }
    // Compared as exact floats: a disturbance from the other decoder counts, however small.
    EXPECT_EQ(outA, aloneA.samples);
    EXPECT_EQ(outB, aloneB.samples);
}

}  // namespace

