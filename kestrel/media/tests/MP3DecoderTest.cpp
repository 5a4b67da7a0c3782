// Our MP3 decoder against ffmpeg's float decoder on fixtures made at test time
// from our own sox signals, encoded by lame and ffmpeg.
//
// Alignment: fixtures carry no Xing/LAME info frame (lame -t, ffmpeg -write_xing 0),
// so neither side has gapless information and both output every frame from the
// first sample, including encoder delay and padding. The reference is converted to
// 16 bits exactly as our decoder converts its own output (scale 32768, clamp to
// +-32767, truncation toward zero), so only real decoding differences count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrel/media/codecs/MP3Concealer.h"
#include "kestrel/media/codecs/MP3Decoder.h"
#include "kestrel/media/codecs/MP3LayerIII.h"

using namespace codecs;

namespace {

std::string FixtureDir() {
    static const std::string dir = [] {
        // A fresh folder: a leftover of a killed run with the same process id could hold
        // half-written fixtures that would be taken as made.
        std::string pattern = ::testing::TempDir() + "kestrel_mp3_XXXXXX";
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a fixture folder";
        return pattern + "/";
    }();
    return dir;
}

void RunTool(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Signals, made once per run and the same in every run: sox dithers what it writes at 16
// bits with a fresh seed unless told to repeat it, which would make "silence" a random
// noise of one step; silence is written undithered.
std::string Signal(const std::string& name) {
    static const char* kSignals[][3] = {
        {"sine", "-c 2", "synth 2 sine 440 sine 660 gain -6"},
        {"sweep", "-c 2", "synth 2 sine 20-20000 sine 20000-20 gain -6"},
        {"noise", "-c 2", "synth 2 whitenoise gain -10"},
        {"transient", "-c 1", "synth 0.1 square 300 gain -3 pad 0.7 1"},
        {"silence", "-c 2 -D", "trim 0 1"},
    };
    const std::string path = FixtureDir() + name + ".wav";
    if (std::ifstream(path).good()) return path;
    for (auto& s : kSignals)
        if (name == s[0]) RunTool(std::string("sox -R -n -r 44100 -b 16 ") + s[1] + " " + path + " " + s[2]);
    return path;
}

struct Decoded {
    std::vector<int16_t> pcm;
    int32_t frames = 0;
    std::vector<uint32_t> codes;  // the decoder's own code for every step
};

// Feeds in chunks and decodes until the input is used up.
Decoded DecodeAll(const std::vector<uint8_t>& data, size_t chunk = 1000) {
    Decoded out;
    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    EXPECT_NE(h, nullptr);
    std::vector<int16_t> buffer(4608);
    size_t fed = 0;
    for (int steps = 0; steps < 1000000; ++steps) {
        if (fed < data.size()) {
            const int32_t n = MP3Decoder::Feed(&h, static_cast<int32_t>(std::min(chunk, data.size() - fed)), data.data() + fed);
            if (n > 0) fed += static_cast<size_t>(n);
        }
        int32_t bytes = 0;
        const uint32_t code = MP3Decoder::DecodeStep(h, buffer.data(), 4608 * 2, &bytes);
        out.codes.push_back(code);
        if (!(code & 0x80000000u)) {
            ++out.frames;
            out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + bytes / 2);
        } else if (code == kMP3SyncLost) {
            continue;
        } else if (code == kMP3NotSynced || code == kMP3Incomplete) {
            if (fed >= data.size()) break;
        } else {
            break;
        }
    }
    MP3Decoder::Destroy(&h);
    EXPECT_EQ(h, nullptr);
    return out;
}

std::vector<int16_t> ToSixteenBits(const std::vector<uint8_t>& bytes);

std::vector<int16_t> ReferenceDecode(const std::string& mp3) {
    const std::string raw = mp3 + ".f32";
    RunTool("ffmpeg -nostdin -y -c:a mp3float -i " + mp3 + " -f f32le -c:a pcm_f32le " + raw);
    return ToSixteenBits(ReadFile(raw));
}

// Float samples to 16 bits the way our decoder converts its own output.
std::vector<int16_t> ToSixteenBits(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, 4);
        double v = static_cast<double>(f) * 32768.0;
        if (v > 32767.0) v = 32767.0;
        if (v < -32767.0) v = -32767.0;
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

// Signal-to-noise ratio in dB; infinite when identical.
double Snr(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t from = 0) {
    double signal = 0, noise = 0;
    for (size_t i = from; i < std::min(ours.size(), ref.size()); ++i) {
        signal += double(ref[i]) * ref[i];
        const double e = double(ours[i]) - ref[i];
        noise += e * e;
    }
    if (noise == 0) return INFINITY;
    return 10 * std::log10(signal / noise);
}

struct Fixture {
    const char* name;
    const char* signal;
    const char* encode;  // {in} and {out} are replaced
    int32_t rate;
    int32_t channels;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Fixtures live in a folder of this process, removed at the end of the run.
class FixtureCleanup : public ::testing::Environment {
public:
    void TearDown() override { std::system(("rm -rf " + FixtureDir()).c_str()); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new FixtureCleanup);

std::string Encode(const Fixture& f) {
    const std::string out = FixtureDir() + f.name + ".mp3";
    if (std::ifstream(out).good()) return out;
    std::string cmd = f.encode;
    for (const char* key : {"{in}", "{out}"}) {
        const size_t at = cmd.find(key);
        cmd.replace(at, std::strlen(key), key[1] == 'i' ? Signal(f.signal) : out);
    }
    RunTool(cmd);
    return out;
}

const Fixture kFixtures[] = {
    {"m1_44_joint_cbr", "sine", "lame -t -b 128 {in} {out}", 44100, 2},
    {"m1_44_vbr_noise", "noise", "lame -t -V 2 {in} {out}", 44100, 2},
    {"m1_44_stereo_sweep", "sweep", "lame -t -m s -b 192 {in} {out}", 44100, 2},
    {"m1_48_ms_forced", "sweep", "lame -t -m f --resample 48 -b 160 {in} {out}", 48000, 2},
    {"m1_32_noise", "noise", "lame -t --resample 32 -b 64 {in} {out}", 32000, 2},
    {"m1_44_crc", "sweep", "lame -t -p -b 128 {in} {out}", 44100, 2},
    {"m1_44_transient_mono", "transient", "lame -t -m m -b 96 {in} {out}", 44100, 1},
    {"m2_22_sweep", "sweep", "lame -t --resample 22.05 -b 64 {in} {out}", 22050, 2},
    {"m2_24_sine", "sine", "lame -t --resample 24 -b 64 {in} {out}", 24000, 2},
    {"m2_16_mono_vbr", "sweep", "lame -t --resample 16 -m m -V 5 {in} {out}", 16000, 1},
    {"m25_11_sweep", "sweep", "lame -t --resample 11.025 -b 32 {in} {out}", 11025, 2},
    {"m25_12_noise", "noise", "lame -t --resample 12 -b 24 {in} {out}", 12000, 2},
    {"m25_8_sweep", "sweep", "lame -t --resample 8 -b 16 {in} {out}", 8000, 2},
    {"m25_8_mono", "transient", "lame -t --resample 8 -m m -b 8 {in} {out}", 8000, 1},
    {"ff_22_mono_vbr", "sweep", "ffmpeg -nostdin -y -i {in} -ac 1 -ar 22050 -c:a libmp3lame -q:a 4 -write_xing 0 {out}", 22050, 1},
    // An ID3v2 tag ahead of the first frame is searched through like any other bytes.
    {"m1_44_id3v2", "sine", "lame -t --id3v2-only --tt Title --ta Artist --pad-id3v2-size 3000 -b 128 {in} {out}", 44100, 2},
    {"ff_48_stereo_cbr", "noise", "ffmpeg -nostdin -y -i {in} -ar 48000 -c:a libmp3lame -b:a 256k -write_xing 0 {out}", 48000, 2},
};

class MP3ReferenceTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(MP3ReferenceTest, MatchesFfmpegSampleForSample) {
    const Fixture& f = GetParam();
    const std::string path = Encode(f);
    const std::vector<int16_t> ref = ReferenceDecode(path);
    const Decoded ours = DecodeAll(ReadFile(path));
    ASSERT_GT(ref.size(), 0u);
    EXPECT_EQ(ours.pcm.size(), ref.size());
    const size_t perFrame = static_cast<size_t>((f.rate >= 32000 ? 1152 : 576) * f.channels);
    EXPECT_EQ(ours.pcm.size(), static_cast<size_t>(ours.frames) * perFrame);
    const double snr = Snr(ours.pcm, ref);
    EXPECT_GE(snr, 80.0) << f.name;
    for (uint32_t code : ours.codes) EXPECT_TRUE(code == kMP3Ok || (code & 0x80000000u)) << std::hex << code;
    std::printf("%-24s %zu samples, SNR %.1f dB\n", f.name, ours.pcm.size(), snr);
}

INSTANTIATE_TEST_SUITE_P(MP3, MP3ReferenceTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MP3Decoder, SilenceDecodesToZeros) {
    const std::string path = Encode({"m1_silence", "silence", "lame -t -b 128 {in} {out}", 44100, 2});
    const Decoded ours = DecodeAll(ReadFile(path));
    const std::vector<int16_t> ref = ReferenceDecode(path);
    ASSERT_EQ(ours.pcm.size(), ref.size());
    EXPECT_EQ(ours.pcm, ref);
    EXPECT_EQ(ours.pcm.size(), size_t(std::count(ours.pcm.begin(), ours.pcm.end(), int16_t(0))));
}

std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& data) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 4 <= data.size();) {
        MP3HeaderRecord h;
        const uint32_t word = (uint32_t(data[i]) << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        if (!MP3HeaderRecord::Check(word, &h)) {
            ++i;
            continue;
        }
        offsets.push_back(i);
        i += static_cast<size_t>(h.frameLengthBits / 8);
    }
    return offsets;
}

std::vector<uint8_t> WithIntensityBit(std::vector<uint8_t> data) {
    for (size_t at : FrameOffsets(data))
        if ((data[at + 3] >> 6) == 1) data[at + 3] |= 0x10;
    return data;
}

// The same comparison with sox's MP3 reader (libmad), a second independent
// decoder, which keeps every frame but the last.
void ExpectMatchesSox(const std::vector<int16_t>& ours, const std::string& path, int32_t frameSamples) {
    const std::string raw = path + ".sox.f32";
    RunTool("sox " + path + " -t raw -e float -b 32 " + raw);
    const std::vector<int16_t> ref = ToSixteenBits(ReadFile(raw));
    ASSERT_GE(ours.size(), ref.size());
    EXPECT_LE(ours.size() - ref.size(), static_cast<size_t>(frameSamples));
    EXPECT_GE(Snr(std::vector<int16_t>(ours.begin(), ours.begin() + ref.size()), ref), 80.0) << path;
}

// Intensity stereo of lame streams whose joint-stereo headers get the intensity
// bit: the side channel's scale factors above its last nonzero line then act as
// intensity positions (see also the streams written field by field).
TEST(MP3Decoder, IntensityBitOnEncodedStreamMatchesFfmpeg) {
    const Fixture f = {"is_m1_44", "sweep", "lame -t -m j --resample 44.1 -b 96 {in} {out}", 44100, 2};
    const std::string plain = Encode(f);
    const std::vector<uint8_t> altered = WithIntensityBit(ReadFile(plain));
    const std::string path = FixtureDir() + f.name + "_is.mp3";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(altered.data()), altered.size());
    const Decoded ours = DecodeAll(altered);
    const std::vector<int16_t> ref = ReferenceDecode(path);
    EXPECT_EQ(ours.pcm.size(), ref.size());
    EXPECT_GE(Snr(ours.pcm, ref), 80.0);
    // The intensity path really ran: the result differs from the unaltered stream.
    EXPECT_LT(Snr(DecodeAll(ReadFile(plain)).pcm, ours.pcm), 40.0);
}

// At 24 kHz ffmpeg starts long band 18 at line 330 where the encoder (and libmad)
// use 332, so on streams whose region boundary falls there only libmad agrees.
TEST(MP3Decoder, TwentyFourKilohertzBandsMatchEncoder) {
    const std::string path =
        Encode({"m2_24_noise_vbr", "noise", "lame -t --resample 24 -V 4 {in} {out}", 24000, 2});
    const Decoded ours = DecodeAll(ReadFile(path));
    ExpectMatchesSox(ours.pcm, path, 576 * 2);
}

// --- Damaged and unusual input ------------------------------------------------

TEST(MP3Decoder, WrongCrcConcealsOnlyThatFrame) {
    const std::string path = Encode({"m1_44_crc", "sweep", "lame -t -p -b 128 {in} {out}", 44100, 2});
    std::vector<uint8_t> data = ReadFile(path);
    const Decoded clean = DecodeAll(data);
    const std::vector<size_t> offsets = FrameOffsets(data);
    ASSERT_GT(offsets.size(), 40u);
    data[offsets[30] + 4] ^= 0x5A;  // the CRC word
    const Decoded damaged = DecodeAll(data);
    ASSERT_EQ(damaged.pcm.size(), clean.pcm.size());
    int concealed = 0;
    for (uint32_t c : damaged.codes) concealed += c == kMP3Concealed;
    EXPECT_EQ(concealed, 1);
    // Frames well after the damaged one (once the reservoir is whole again) are exact.
    const size_t after = 34 * 1152 * 2;
    EXPECT_EQ(Snr(damaged.pcm, clean.pcm, after), INFINITY);
    EXPECT_EQ(Snr(std::vector<int16_t>(damaged.pcm.begin(), damaged.pcm.begin() + 29 * 2304),
                  std::vector<int16_t>(clean.pcm.begin(), clean.pcm.begin() + 29 * 2304)),
              INFINITY);
}

TEST(MP3Decoder, GarbageBeforeAndBetweenFramesIsSkipped) {
    const std::string path = Encode({"m2_22_sweep", "sweep", "lame -t --resample 22.05 -b 64 {in} {out}", 22050, 2});
    const std::vector<uint8_t> data = ReadFile(path);
    const std::vector<size_t> offsets = FrameOffsets(data);
    ASSERT_GT(offsets.size(), 12u);
    // Twelve frames behind 37 bytes of junk, and junk after frame 5, all within the input ring.
    std::vector<uint8_t> junk(37);
    std::mt19937 rng(7);
    for (auto& b : junk) b = static_cast<uint8_t>(rng() & 0x7F);
    std::vector<uint8_t> stream = junk;
    stream.insert(stream.end(), data.begin(), data.begin() + offsets[6]);
    stream.insert(stream.end(), junk.begin(), junk.end());
    stream.insert(stream.end(), data.begin() + offsets[6], data.begin() + offsets[12]);
    ASSERT_LT(stream.size(), 8192u);
    const Decoded d = DecodeAll(stream, stream.size());
    int lost = 0;
    for (uint32_t c : d.codes) lost += c == kMP3SyncLost;
    EXPECT_EQ(lost, 1);
    // Frame 5 is not decoded (its next header does not follow); the others are.
    EXPECT_EQ(d.frames, 11);
}

// The search steps one bit at a time: a stream that starts a few bits into the input
// (each byte then straddles two) locks and decodes as it does byte-aligned.
TEST(MP3Decoder, StreamAtABitOffsetDecodesTheSame) {
    const std::vector<uint8_t> data =
        ReadFile(Encode({"m1_44_joint_cbr", "sine", "lame -t -b 128 {in} {out}", 44100, 2}));
    const Decoded aligned = DecodeAll(data);
    for (int shift : {1, 5}) {
        std::vector<uint8_t> shifted(data.size() + 1, 0);
        for (size_t i = 0; i < data.size(); ++i) {
            shifted[i] = static_cast<uint8_t>(shifted[i] | (data[i] >> shift));
            shifted[i + 1] = static_cast<uint8_t>(data[i] << (8 - shift));
        }
        const Decoded d = DecodeAll(shifted);
        EXPECT_EQ(d.frames, aligned.frames) << shift;
        EXPECT_EQ(d.pcm, aligned.pcm) << shift;
    }
}

// A full-scale square overshoots once coded: the negative peaks saturate at -32767
// (never -32768) and the rest matches ffmpeg's, so nothing wrapped.
TEST(MP3Decoder, FullScaleOutputSaturatesWithoutWrapping) {
    const std::string wav = FixtureDir() + "full_scale.wav";
    RunTool("sox -R -n -r 44100 -b 16 -c 2 " + wav + " synth 1 square 220 square 330");
    const std::string path = FixtureDir() + "full_scale.mp3";
    RunTool("lame -t -b 192 " + wav + " " + path);
    const Decoded ours = DecodeAll(ReadFile(path));
    const std::vector<int16_t> ref = ReferenceDecode(path);
    ASSERT_EQ(ours.pcm.size(), ref.size());
    EXPECT_EQ(*std::min_element(ours.pcm.begin(), ours.pcm.end()), -32767);
    EXPECT_GE(Snr(ours.pcm, ref), 80.0);
}

// A header whose channel mode turns a mono stream stereo (or the reverse) is
// damage: the stream's output format must not change with it.
struct ChannelModeDamage {
    Fixture fixture;
    uint8_t mode;  // written into the damaged frames' headers
};

void PrintTo(const ChannelModeDamage& c, std::ostream* os) { *os << c.fixture.name; }

class MP3ChannelLock : public ::testing::TestWithParam<ChannelModeDamage> {};

TEST_P(MP3ChannelLock, DamagedModeKeepsTheStreamFormat) {
    const ChannelModeDamage& c = GetParam();
    std::vector<uint8_t> data = ReadFile(Encode(c.fixture));
    const std::vector<size_t> offsets = FrameOffsets(data);
    ASSERT_GT(offsets.size(), 30u);
    for (size_t frame : {size_t(10), size_t(20), size_t(21)})
        data[offsets[frame] + 3] = static_cast<uint8_t>((data[offsets[frame] + 3] & 0x3F) | (c.mode << 6));
    for (size_t chunk : {size_t(333), size_t(4096)}) {
        const Decoded d = DecodeAll(data, chunk);
        EXPECT_EQ(d.pcm.size(), static_cast<size_t>(d.frames) * 1152 * static_cast<size_t>(c.fixture.channels));
        EXPECT_GE(d.frames, static_cast<int32_t>(offsets.size()) - 6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MP3ChannelLock,
    ::testing::Values(ChannelModeDamage{{"lock_mono", "sine", "lame -t -m m -b 64 {in} {out}", 44100, 1}, 0},
                      ChannelModeDamage{{"lock_mono_joint", "sine", "lame -t -m m -b 64 {in} {out}", 44100, 1}, 1},
                      ChannelModeDamage{{"lock_joint", "sine", "lame -t -m j -b 128 {in} {out}", 44100, 2}, 3},
                      ChannelModeDamage{{"lock_stereo", "sweep", "lame -t -m s -b 128 {in} {out}", 44100, 2}, 3}),
    [](const ::testing::TestParamInfo<ChannelModeDamage>& info) { return std::string(info.param.fixture.name); });

// Two streams joined end to end, the second at another sampling frequency: the last
// frame before the join fails its check, the search locks onto the new rate, and
// every other frame comes out as each stream decodes alone. Through Decode the lost
// synchronisation also ends the input, so the stream ends once the ring is drained.
TEST(MP3Decoder, SamplingFrequencyChangeRelocksOnTheNewRate) {
    auto firstFrames = [](const Fixture& f, size_t count) {
        const std::vector<uint8_t> data = ReadFile(Encode(f));
        const std::vector<size_t> offsets = FrameOffsets(data);
        EXPECT_GT(offsets.size(), count);
        return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(offsets[count]));
    };
    const std::vector<uint8_t> a = firstFrames({"join_44", "sine", "lame -t --resample 44.1 -b 96 {in} {out}", 44100, 2}, 12);
    const std::vector<uint8_t> b = firstFrames({"join_48", "sweep", "lame -t --resample 48 -b 96 {in} {out}", 48000, 2}, 12);
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    ASSERT_LT(joined.size(), 8192u);

    const Decoded alone[2] = {DecodeAll(a), DecodeAll(b)};
    ASSERT_EQ(alone[0].frames, 12);
    ASSERT_EQ(alone[1].frames, 12);
    ASSERT_EQ(alone[0].pcm.size(), 12u * 2304);
    std::vector<int16_t> expected(alone[0].pcm.begin(), alone[0].pcm.begin() + 11 * 2304);
    expected.insert(expected.end(), alone[1].pcm.begin(), alone[1].pcm.end());

    const Decoded d = DecodeAll(joined);
    EXPECT_EQ(std::count(d.codes.begin(), d.codes.end(), kMP3SyncLost), 1);
    EXPECT_EQ(d.frames, 23);
    EXPECT_EQ(d.pcm, expected);

    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    ASSERT_EQ(MP3Decoder::Feed(&h, static_cast<int32_t>(joined.size()), joined.data()), static_cast<int32_t>(joined.size()));
    std::vector<int16_t> out(4608);
    std::vector<int32_t> results, rates;
    for (int step = 0; step < 100 && h; ++step) {
        int32_t bytes = 0, rate = 0, channels = 0;
        const int32_t r = MP3Decoder::Decode(&h, out.data(), 4608 * 2, &bytes, &rate, &channels);
        results.push_back(r);
        if (r == MP3Decoder::kFrame) rates.push_back(rate);
        if (r != MP3Decoder::kFrame && r != MP3Decoder::kSyncLost) break;
    }
    MP3Decoder::Destroy(&h);
    EXPECT_EQ(std::count(results.begin(), results.end(), MP3Decoder::kSyncLost), 1);
    EXPECT_EQ(results.back(), MP3Decoder::kEndOfStream);
    ASSERT_EQ(rates.size(), 23u);
    EXPECT_EQ(rates.front(), 44100);
    EXPECT_EQ(rates.back(), 48000);
}

TEST(MP3Decoder, TruncatedAndBitFlippedInputNeverStalls) {
    const std::string path = Encode({"m1_44_vbr_noise", "noise", "lame -t -V 2 {in} {out}", 44100, 2});
    const std::vector<uint8_t> data = ReadFile(path);
    const std::vector<size_t> offsets = FrameOffsets(data);
    // Cut in the middle of frame 20: exactly the 20 complete frames before it come out.
    {
        std::vector<uint8_t> cut(data.begin(), data.begin() + offsets[20] + 100);
        EXPECT_EQ(DecodeAll(cut).frames, 20);
        // Ending right after frame 19: the last frame decodes without a following header.
        const std::vector<uint8_t> whole(data.begin(), data.begin() + offsets[20]);
        EXPECT_EQ(DecodeAll(whole).frames, 20);
    }
    std::mt19937 rng(1234);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint8_t> bad = data;
        for (int k = 0; k < 40 * (round + 1); ++k) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const Decoded d = DecodeAll(bad, 333);
        EXPECT_LE(d.frames, static_cast<int32_t>(offsets.size()) + 4);
        EXPECT_LT(d.codes.size(), 1000000u);
    }
}

TEST(MP3Decoder, HandleInterfaceContract) {
    MP3Decoder::Handle empty = nullptr;
    int32_t bytes = 0;
    int16_t out[4608];
    EXPECT_EQ(MP3Decoder::Decode(&empty, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kFatal);
    MP3Decoder::Destroy(&empty);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(MP3Decoder::Feed(&empty, 4, reinterpret_cast<const uint8_t*>("abcd")), -1);
    EXPECT_EQ(MP3Decoder::Reset(nullptr), kMP3InvalidHandle);

    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MP3Decoder::Feed(&h, 0, nullptr), 0);
    std::vector<uint8_t> zeros(10000, 0);
    EXPECT_EQ(MP3Decoder::Feed(&h, 10000, zeros.data()), 8192);
    EXPECT_EQ(MP3Decoder::Feed(&h, 10, zeros.data()), -1);  // full: also ends the input
    EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kEndOfStream);
    EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kEndOfStream);
    EXPECT_EQ(MP3Decoder::Reset(h), kMP3Ok);

    // One frame alone does not lock; a too small output buffer is fatal and frees the decoder.
    const std::vector<uint8_t> data =
        ReadFile(Encode({"m1_44_joint_cbr", "sine", "lame -t -b 128 {in} {out}", 44100, 2}));
    const std::vector<size_t> offsets = FrameOffsets(data);
    MP3Decoder::Feed(&h, static_cast<int32_t>(offsets[1]), data.data());
    EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kNeedInput);
    MP3Decoder::Feed(&h, static_cast<int32_t>(offsets[3] - offsets[1]), data.data() + offsets[1]);
    int32_t rate = 0, channels = 0;
    EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, &rate, &channels), MP3Decoder::kFrame);
    EXPECT_EQ(bytes, 4608);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(MP3Decoder::Decode(&h, out, 4000, &bytes, nullptr, nullptr), MP3Decoder::kFatal);
    EXPECT_EQ(h, nullptr);
}

// Streams the Layer III header check refuses: Layer II, and free format (bit-rate
// index 0), which is Layer III but without a frame length in its header.
TEST(MP3Decoder, LayerTwoAndFreeFormatNeverSynchronise) {
    const Fixture cases[] = {
        {"layer2", "sine", "ffmpeg -nostdin -y -i {in} -c:a mp2 -b:a 192k -f mp2 {out}", 44100, 2},
        {"free_format", "sine", "lame -t --freeformat -b 200 {in} {out}", 44100, 2},
    };
    for (const Fixture& f : cases) {
        std::vector<uint8_t> data = ReadFile(Encode(f));
        ASSERT_GT(data.size(), 8000u) << f.name;
        data.resize(8000);
        MP3Decoder::Handle h = nullptr;
        MP3Decoder::Create(&h);
        ASSERT_EQ(MP3Decoder::Feed(&h, static_cast<int32_t>(data.size()), data.data()), 8000);
        int16_t out[4608];
        int32_t bytes = 0;
        EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kNeedInput) << f.name;
        std::vector<uint8_t> filler(8192, 0);
        while (MP3Decoder::Feed(&h, 8192, filler.data()) >= 0) {
        }
        EXPECT_EQ(MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr), MP3Decoder::kEndOfStream) << f.name;
        MP3Decoder::Destroy(&h);
    }
}

TEST(MP3Concealer, DeterministicAndSilentWithoutHistory) {
    MP3Concealer a, b;
    a.Reset();
    b.Reset();
    for (int i = 0; i < 100; ++i) {
        const float x = a.SubtractiveRandom();
        EXPECT_EQ(x, b.SubtractiveRandom());
        EXPECT_GE(x, 0.0f);
        EXPECT_LT(x, 1.0f);
    }
    MP3FrameParams p{};
    p.rateIndex = 0;
    MP3Granule g{};
    float spectrum[576];
    for (float& v : spectrum) v = 1.0f;
    a.Reset();
    a.Process(0, true, p, &g, spectrum);
    for (float v : spectrum) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(g.nonzero, 576);
    EXPECT_EQ(g.active_subbands, 22);
    // One recorded granule: the mean is a third of it, with the band energies kept.
    MP3Granule good{};
    float recorded[576];
    for (int i = 0; i < 576; ++i) recorded[i] = (i % 7) - 3.0f;
    a.Process(0, false, p, &good, recorded);
    a.Process(0, true, p, &g, spectrum);
    double energy = 0, expected = 0;
    for (int i = 4; i < 8; ++i) {  // long band 1 at 44.1 kHz
        energy += spectrum[i] * spectrum[i];
        expected += (recorded[i] / 3.0) * (recorded[i] / 3.0);
    }
    EXPECT_NEAR(energy, expected, 1e-3 * expected);
    EXPECT_EQ(spectrum[0], 0.0f);  // line 0 is never reproduced
    // Band 0 keeps the mean magnitudes; only the signs are drawn.
    for (int i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(std::fabs(spectrum[i]), std::fabs(recorded[i]) / 3.0f) << i;
}

// The concealed granule takes the record of the newest good long-block granule;
// short-block granules are never recorded, so a stream of them conceals as silence.
TEST(MP3Concealer, ShortBlocksAreNotRecordedAndTheNewestRecordIsReused) {
    MP3FrameParams p{};
    MP3Concealer c;
    c.Reset();
    float lines[576];
    for (int i = 0; i < 576; ++i) lines[i] = float(1 + i % 5);
    MP3Granule shortBlock{};
    shortBlock.window_switching_flag = 1;
    shortBlock.block_type = 2;
    for (int k = 0; k < 4; ++k) c.Process(1, false, p, &shortBlock, lines);
    MP3Granule g = shortBlock;
    float spectrum[576];
    c.Process(1, true, p, &g, spectrum);
    for (float v : spectrum) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(g.block_type, 0);  // the all-zero record of an empty history

    MP3Granule older{}, newer{};
    older.global_gain = 100;
    newer.global_gain = 150;
    newer.block_type = 3;
    newer.window_switching_flag = 1;
    c.Process(1, false, p, &older, lines);
    c.Process(1, false, p, &newer, lines);
    c.Process(1, false, p, &shortBlock, lines);  // not recorded
    c.Process(1, true, p, &g, spectrum);
    EXPECT_EQ(g.global_gain, 150);
    EXPECT_EQ(g.block_type, 3);
    EXPECT_EQ(g.nonzero, 576);
    EXPECT_EQ(g.active_subbands, 22);
}

}  // namespace
