// Damaged AAC input: truncated frames, flipped bits, wrong CRCs and garbage
// between frames must be skipped or concealed without reading past the buffer
// or stalling; the sanitizer build runs these too.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "AacTestSupport.h"

using namespace codecs;

using namespace aactest;

namespace {

// One small stereo ADTS stream, made once.
const std::vector<uint8_t>& Stream()
{
    static const std::vector<uint8_t> stream = [] {
        const std::string wav = WorkDir() + "/damage.wav";
        const std::string aac = WorkDir() + "/damage.aac";
        Run("sox -R -D -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 sine 1200 gain -6 2>/dev/null");
        Run("ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 128k -aac_pns 0 '" + aac + "'");
        return ReadFile(aac);
    }();
    return stream;
}

// Offsets of the ADTS frames of a clean stream.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF6) == 0xF0) {
        starts.push_back(i);
        size_t len = ((s[i + 3] & 3u) << 11) | (s[i + 4] << 3) | (s[i + 5] >> 5);
        if (len < 7) break;
        i += len;
    }
    return starts;
}

// The ADTS error check: CRC-16, generator 0x8005, start 0xFFFF, MSB first.
uint16_t Crc16(const uint8_t* data, size_t bits)
{
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < bits; ++i) {
        uint32_t bit = (data[i / 8] >> (7 - i % 8)) & 1u;
        uint32_t fb = ((crc >> 15) & 1u) ^ bit;
        crc = ((crc << 1) ^ (fb ? 0x8005u : 0u)) & 0xFFFFu;
    }
    return static_cast<uint16_t>(crc);
}

TEST(AacDamagedInput, CleanStreamDecodesEveryFrame)
{
    const auto& s = Stream();
    const size_t frames = FrameStarts(s).size();
    ASSERT_GT(frames, 10u);
    Pcm p = DecodeAdts(s);
    EXPECT_EQ(p.failures, 0);
    EXPECT_EQ(static_cast<size_t>(p.frames), frames - 1);  // the first unit primes the overlap
}

TEST(AacDamagedInput, TruncatedStreamsStopCleanly)
{
    const auto& s = Stream();
    const size_t frames = FrameStarts(s).size();
    for (size_t cut = 0; cut < s.size(); cut += 97) {
        std::vector<uint8_t> part(s.begin(), s.begin() + cut);
        Pcm p = DecodeAdts(part);
        EXPECT_LE(static_cast<size_t>(p.frames), frames) << cut;
    }
    // Each access unit alone, cut short, in raw mode.
    AacDecoder dec;
    AacOptions options{6, 2, 1, 0};
    ASSERT_EQ(dec.SetOptions(&options), 0);
    AacRawParameters params{2, 2, 44100, 2};
    ASSERT_EQ(dec.SetRawParameters(&params), 0);
    std::vector<uint8_t> out(1 << 16);
    for (size_t start : FrameStarts(s)) {
        const uint8_t* unit = s.data() + start + 7;
        for (int len = 0; len < 40; len += 3) {
            std::vector<uint8_t> copy(unit, unit + len);  // exact-size buffer for the sanitizer
            AacInputBuffer in{copy.data(), 0, len, len};
            AacFrameInfo fi{};
            if (dec.ParseFrame(&in, &fi) == 0) {
                AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
                AacOutputInfo oi{};
                dec.DecodeFrame(&ob, &oi);
                EXPECT_LE(ob.used, ob.capacity);
            }
        }
    }
}

TEST(AacDamagedInput, FlippedBitsNeverCrashOrStall)
{
    const auto& s = Stream();
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> copy = s;
        for (int k = 0; k < 1 + round; ++k) {
            size_t bit = rng() % (copy.size() * 8);
            copy[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
        Pcm p = DecodeAdts(copy);
        Pcm c = DecodeAdts(copy, 2, true);
        EXPECT_LE(p.samples.size(), s.size() * 2048u);
        EXPECT_GE(c.frames, p.frames);
    }
}

// Flipped bits in the raw units of streams that use the tools the stereo
// stream above does not: prediction (AAC Main), short windows, six channels and
// a program configuration.
TEST(AacDamagedInput, FlippedBitsInRawUnitsOfEveryToolNeverCrash)
{
    struct Source {
        const char* name;
        int channels;
        const char* signal;
        const char* encoder;
    };
    const Source sources[] = {
        {"flip_main", 2, "synth 0.6 square 3 sine 880 gain -8", "-profile:a aac_main -aac_pred 1 -b:a 96k"},
        {"flip_51", 6, "synth 0.6 sine 300 sine 500 square 4 sine 900 sine 1100 sine 60 gain -10",
         "-profile:a aac_low -b:a 256k -aac_pns 1 -aac_is 1"},
        {"flip_quad", 4, "synth 0.6 sine 300 square 5 sine 700 sine 900 gain -10",
         "-profile:a aac_low -b:a 192k -af aformat=channel_layouts=quad"},
    };
    std::mt19937 rng(54);
    for (const Source& src : sources) {
        const std::string wav = WorkDir() + "/" + src.name + ".wav";
        const std::string mp4 = WorkDir() + "/" + src.name + ".m4a";
        aactest::Run("sox -R -D -n -r 44100 -c " + std::to_string(src.channels) + " -b 16 '" + wav + "' " + src.signal +
                     " 2>/dev/null");
        aactest::Run("ffmpeg -v error -y -i '" + wav + "' -c:a aac " + src.encoder + " '" + mp4 + "'");
        RawStream clean;
        ASSERT_TRUE(ExtractRaw(mp4, &clean)) << src.name;
        ASSERT_EQ(DecodeRaw(clean).failures, 0) << src.name;
        for (int round = 0; round < 12; ++round) {
            RawStream raw = clean;
            for (auto& unit : raw.units) {
                for (int k = 0; k <= round % 4 && !unit.empty(); ++k) {
                    const size_t bit = rng() % (unit.size() * 8);
                    unit[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                }
            }
            const Pcm p = DecodeRaw(raw);
            EXPECT_LE(p.frames + p.failures, static_cast<int>(raw.units.size())) << src.name;
            EXPECT_LE(p.channels, 6) << src.name;
            EXPECT_LE(p.samples.size(), raw.units.size() * 1024u * 6) << src.name;
        }
    }
}

TEST(AacDamagedInput, GarbageBetweenFramesIsSkipped)
{
    const auto& s = Stream();
    const std::vector<size_t> starts = FrameStarts(s);
    std::mt19937 rng(99);
    std::vector<uint8_t> dirty;
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
        // Bytes without a sync pattern: every frame must still decode, unchanged.
        for (int k = 0; k < 1 + static_cast<int>(rng() % 50); ++k) dirty.push_back(static_cast<uint8_t>(rng() % 0x80));
        dirty.insert(dirty.end(), s.begin() + starts[i], s.begin() + end);
    }
    Pcm clean = DecodeAdts(s);
    Pcm p = DecodeAdts(dirty);
    EXPECT_EQ(p.frames, clean.frames);
    EXPECT_EQ(p.samples, clean.samples);

    // Arbitrary garbage, false sync words included: frames may be lost, nothing else.
    std::vector<uint8_t> wild;
    for (size_t i = 0; i < starts.size(); ++i) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
        for (int k = 0; k < 1 + static_cast<int>(rng() % 30); ++k)
            wild.push_back(k % 7 == 0 ? 0xFF : static_cast<uint8_t>(rng()));
        wild.insert(wild.end(), s.begin() + starts[i], s.begin() + end);
    }
    Pcm w = DecodeAdts(wild);
    EXPECT_GE(w.frames, clean.frames / 2);

    // A long run without any header is passed over in a few steps, not byte by byte.
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 0xF0);
    Pcm n = DecodeAdts(noise);
    EXPECT_EQ(n.frames, 0);
    EXPECT_LT(n.calls, 20);
    EXPECT_LT(n.leftover, 10);
}

// A frame that announces two raw data blocks has its header checked by the CRC:
// a good CRC decodes the first block, a wrong one drops the frame.
TEST(AacDamagedInput, WrongCrcDropsTheFrame)
{
    const auto& s = Stream();
    const std::vector<size_t> starts = FrameStarts(s);
    ASSERT_GT(starts.size(), 3u);
    auto protect = [&](size_t index, bool corrupt) {
        size_t start = starts[index];
        size_t end = index + 1 < starts.size() ? starts[index + 1] : s.size();
        std::vector<uint8_t> f(s.begin() + start, s.begin() + end);
        std::vector<uint8_t> out(f.begin(), f.begin() + 7);
        out.push_back(0);  // raw_data_block_position of block 2
        out.push_back(0);
        out.push_back(0);  // CRC
        out.push_back(0);
        out.insert(out.end(), f.begin() + 7, f.end());
        size_t len = out.size();
        out[1] &= 0xFE;  // protection_absent = 0
        out[3] = static_cast<uint8_t>((out[3] & 0xFC) | ((len >> 11) & 3));
        out[4] = static_cast<uint8_t>(len >> 3);
        out[5] = static_cast<uint8_t>((out[5] & 0x1F) | ((len & 7) << 5));
        out[6] = static_cast<uint8_t>((out[6] & 0xFC) | 1);  // two raw data blocks
        uint16_t crc = Crc16(out.data(), 56);  // the fixed and variable header
        if (corrupt) crc ^= 0x0100;
        out[9] = static_cast<uint8_t>(crc >> 8);
        out[10] = static_cast<uint8_t>(crc);
        return out;
    };
    for (bool corrupt : {false, true}) {
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < starts.size(); ++i) {
            std::vector<uint8_t> f = protect(i, corrupt && i == 5);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        Pcm p = DecodeAdts(stream);
        EXPECT_EQ(p.failures, corrupt ? 1 : 0);
        EXPECT_EQ(static_cast<size_t>(p.frames), starts.size() - (corrupt ? 2 : 1));
    }
}

TEST(AacDamagedInput, ConcealmentWritesSilenceForABadBlock)
{
    AacDecoder dec;
    AacOptions options{6, 2, 1, 1};
    ASSERT_EQ(dec.SetOptions(&options), 0);
    AacRawParameters params{2, 2, 44100, 2};
    ASSERT_EQ(dec.SetRawParameters(&params), 0);
    // A coupling channel element: unsupported syntax, concealed as silence.
    const uint8_t cce[] = {0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
    AacInputBuffer in{cce, 0, sizeof(cce), sizeof(cce)};
    AacFrameInfo fi{};
    ASSERT_EQ(dec.ParseFrame(&in, &fi), 0);
    std::vector<uint8_t> out(1 << 16, 0x55);
    AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
    AacOutputInfo oi{};
    ASSERT_EQ(dec.DecodeFrame(&ob, &oi), 0);
    EXPECT_EQ(oi.channels, 2);
    EXPECT_EQ(oi.samplesPerChannel, 1024);
    EXPECT_EQ(ob.used, 1024 * 2 * 4);
    for (int i = 0; i < ob.used; ++i) ASSERT_EQ(out[i], 0);
    // Without concealment the same block is refused.
    AacOptions strict{6, 2, 1, 0};
    ASSERT_EQ(dec.SetOptions(&strict), 0);
    AacInputBuffer again{cce, 0, sizeof(cce), sizeof(cce)};
    EXPECT_EQ(dec.ParseFrame(&again, &fi), kAacUnsupported);
}


// --- Input fed the way a player feeds it -------------------------------------

// A 5.1 stream at 48 kHz, made once per process.
const std::vector<uint8_t>& SurroundStream()
{
    static const std::vector<uint8_t> stream = [] {
        const std::string wav = WorkDir() + "/surround.wav";
        const std::string aac = WorkDir() + "/surround.aac";
        Run("sox -R -D -n -r 48000 -c 6 -b 16 '" + wav +
            "' synth 3.6 sine 300 sine 500 sine 700 sine 60 sine 900 sine 1100 gain -12 2>/dev/null");
        Run("ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 192k -aac_pns 0 '" + aac + "'");
        return ReadFile(aac);
    }();
    return stream;
}

struct ChunkCase {
    const char* name;
    size_t chunk;
    bool surround;
    bool conceal;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class AacChunkedFeed : public ::testing::TestWithParam<ChunkCase> {};

// However the bytes arrive, the output is that of the whole stream at once.
TEST_P(AacChunkedFeed, GivesTheOutputOfTheWholeStream)
{
    const ChunkCase& c = GetParam();
    const auto& s = c.surround ? SurroundStream() : Stream();
    const size_t frames = FrameStarts(s).size();
    ASSERT_GT(frames, 10u);
    Pcm whole = DecodeAdts(s, 6, c.conceal);
    Pcm chunked = DecodeAdts(s, 6, c.conceal, c.chunk);
    EXPECT_EQ(static_cast<size_t>(whole.frames), frames - 1);
    EXPECT_EQ(chunked.frames, whole.frames);
    EXPECT_EQ(chunked.channels, c.surround ? 6 : 2);
    EXPECT_EQ(chunked.samples, whole.samples);
    EXPECT_EQ(chunked.formatChanges, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, AacChunkedFeed,
                         ::testing::Values(ChunkCase{"one_byte", 1, false, false},
                                           ChunkCase{"b333", 333, false, false},
                                           ChunkCase{"b4096", 4096, false, false},
                                           ChunkCase{"surround_one_byte", 1, true, true},
                                           ChunkCase{"surround_b333_concealing", 333, true, true},
                                           ChunkCase{"surround_b4096", 4096, true, false}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// Concealment fills frames that were lost; bytes that hold no frame are no frames.
TEST(AacDamagedInput, ConcealmentInventsNoFramesFromGarbage)
{
    const auto& s = SurroundStream();
    Pcm clean = DecodeAdts(s, 6, true);
    std::mt19937 rng(5);
    std::vector<uint8_t> quiet(16384);  // no sync pattern anywhere
    for (auto& b : quiet) b = static_cast<uint8_t>(rng() % 0xF0);
    std::vector<uint8_t> wild(16384);  // false sync words too
    for (auto& b : wild) b = static_cast<uint8_t>(rng());
    for (const auto* garbage : {&quiet, &wild}) {
        std::vector<uint8_t> dirty = *garbage;
        dirty.insert(dirty.end(), s.begin(), s.end());
        for (size_t chunk : {size_t(0), size_t(333)}) {
            Pcm p = DecodeAdts(dirty, 6, true, chunk);
            if (garbage == &quiet) {
                EXPECT_EQ(p.frames, clean.frames) << chunk;
                EXPECT_EQ(p.samples, clean.samples) << chunk;
            } else {
                EXPECT_LE(p.frames, clean.frames + 8) << chunk;
            }
            EXPECT_EQ(p.channels, 6);
            EXPECT_EQ(p.rate, 48000);
            EXPECT_EQ(p.formatChanges, 0);
        }
    }
}

// Concealed frames have the stream's format; before any frame has decoded a
// failing one is passed over, as its header may be a false sync.
TEST(AacDamagedInput, ConcealedFrameTakesTheStreamFormat)
{
    const std::vector<uint8_t>& clean = SurroundStream();
    const std::vector<size_t> starts = FrameStarts(clean);
    ASSERT_GT(starts.size(), 12u);
    for (size_t damaged : {size_t(0), size_t(10)}) {
        std::vector<uint8_t> s = clean;
        // The frame's payload becomes a coupling channel element: refused syntax.
        s[starts[damaged] + 7] = 0x40;
        for (size_t i = starts[damaged] + 8; i < starts[damaged + 1]; ++i) s[i] = 0;
        Pcm p = DecodeAdts(s, 6, true);
        EXPECT_EQ(static_cast<size_t>(p.frames), starts.size() - (damaged == 0 ? 2 : 1)) << damaged;
        EXPECT_EQ(p.channels, 6);
        EXPECT_EQ(p.rate, 48000);
        EXPECT_EQ(p.formatChanges, 0);
    }
}

// Raw access units: the configuration gives the format of a first concealed unit.
TEST(AacDamagedInput, ConcealedFirstRawUnitTakesTheConfiguredFormat)
{
    AacDecoder dec;
    AacOptions options{6, 6, 1, 1};
    ASSERT_EQ(dec.SetOptions(&options), 0);
    const uint8_t surroundConfig[] = {0x11, 0xB0};  // LC, 48 kHz, channel configuration 6
    AacConfig config{};
    config.data = surroundConfig;
    config.dataLength = sizeof(surroundConfig);
    ASSERT_EQ(dec.SetConfig(&config), 0);
    AacRawParameters params{2, 2, 48000, 2};  // the container's stereo flag, a placeholder
    ASSERT_EQ(dec.SetRawParameters(&params), 0);
    const uint8_t cce[] = {0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
    AacInputBuffer in{cce, 0, sizeof(cce), sizeof(cce)};
    AacFrameInfo fi{};
    ASSERT_EQ(dec.ParseFrame(&in, &fi), 0);
    std::vector<uint8_t> out(1 << 16);
    AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
    AacOutputInfo oi{};
    ASSERT_EQ(dec.DecodeFrame(&ob, &oi), 0);
    EXPECT_EQ(oi.channels, 6);
    EXPECT_EQ(oi.sampleRate, 48000);
}

// An AudioSpecificConfig packed from its fields: object type, rate index,
// channel configuration, then the three GASpecificConfig flags as zeros; with
// sbrRateIndex >= 0 the explicit form (object type 5 first).
std::vector<uint8_t> PackConfig(int objectType, int rateIndex, int channels, int sbrRateIndex = -1)
{
    std::vector<uint8_t> out;
    size_t bits = 0;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1u) out.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
        }
    };
    if (sbrRateIndex >= 0) {
        put(5, 5);
        put(static_cast<uint32_t>(rateIndex), 4);
        put(static_cast<uint32_t>(channels), 4);
        put(static_cast<uint32_t>(sbrRateIndex), 4);
        put(static_cast<uint32_t>(objectType), 5);
    } else {
        put(static_cast<uint32_t>(objectType), 5);
        put(static_cast<uint32_t>(rateIndex), 4);
        put(static_cast<uint32_t>(channels), 4);
    }
    put(0, 3);
    return out;
}

// Raw units under a configuration that lies about the stream: what the blocks
// carry decides the channels, a wrong rate picks other band tables, and no
// lie reads outside a buffer or makes a unit vanish unaccounted.
TEST(AacDamagedInput, ConfigurationsThatLieDecodeOrFailCleanly)
{
    const std::string wav = WorkDir() + "/lying.wav";
    const std::string mp4 = WorkDir() + "/lying.m4a";
    aactest::Run("sox -R -D -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 sine 9000 gain -6 2>/dev/null");
    aactest::Run("ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 128k -aac_pns 0 '" + mp4 + "'");
    RawStream truth;
    ASSERT_TRUE(ExtractRaw(mp4, &truth));
    const Pcm reference = DecodeRaw(truth, 2);
    ASSERT_EQ(reference.failures, 0);
    ASSERT_EQ(reference.channels, 2);
    struct Lie {
        const char* name;
        std::vector<uint8_t> config;
        bool sameOutput;  // the lie does not touch what the blocks decode to
        int rate;
    };
    const Lie lies[] = {
        {"mono", PackConfig(2, 4, 1), true, 44100},
        {"surround", PackConfig(2, 4, 6), true, 44100},
        {"main_profile", PackConfig(1, 4, 2), true, 44100},
        {"sbr_without_payloads", PackConfig(2, 4, 2, 1), true, 44100},
        {"rate_8k", PackConfig(2, 11, 2), false, 8000},
        {"rate_96k", PackConfig(2, 0, 2), false, 96000},
        {"rate_16k", PackConfig(2, 8, 2), false, 16000},
    };
    for (const Lie& lie : lies) {
        RawStream raw = truth;
        raw.config = lie.config;
        const Pcm p = DecodeRaw(raw, 2);
        // Every unit decodes or fails, but for the first one decoded, which primes the overlap.
        EXPECT_GE(static_cast<size_t>(p.frames + p.failures + 1), raw.units.size()) << lie.name;
        if (lie.sameOutput) {
            EXPECT_EQ(p.failures, 0) << lie.name;
            EXPECT_EQ(p.channels, 2) << lie.name;
            EXPECT_EQ(p.rate, lie.rate) << lie.name;
            EXPECT_TRUE(p.samples == reference.samples) << lie.name;
        } else if (p.frames > 0) {
            EXPECT_EQ(p.rate, lie.rate) << lie.name;
            EXPECT_EQ(p.channels, 2) << lie.name;
        }
    }
}

struct HeaderDamage {
    const char* name;
    int frame;
    uint8_t byte2Mask;  // bits of header byte 2 replaced (rate index, top of channel configuration)
    uint8_t byte2Bits;
    uint8_t byte3Mask;  // bits of header byte 3 replaced (rest of channel configuration)
    uint8_t byte3Bits;
};

void PrintTo(const HeaderDamage& d, std::ostream* os) { *os << d.name; }

class AacHeaderLock : public ::testing::TestWithParam<HeaderDamage> {};

// A damaged header must not change the stream's rate or channel count.
TEST_P(AacHeaderLock, OutputFormatStaysLocked)
{
    const HeaderDamage& d = GetParam();
    std::vector<uint8_t> s = Stream();
    const std::vector<size_t> starts = FrameStarts(s);
    ASSERT_GT(starts.size(), static_cast<size_t>(d.frame + 2));
    const size_t at = starts[static_cast<size_t>(d.frame)];
    s[at + 2] = static_cast<uint8_t>((s[at + 2] & ~d.byte2Mask) | d.byte2Bits);
    s[at + 3] = static_cast<uint8_t>((s[at + 3] & ~d.byte3Mask) | d.byte3Bits);
    for (bool conceal : {false, true}) {
        Pcm p = DecodeAdts(s, 6, conceal);
        EXPECT_EQ(p.formatChanges, 0) << conceal;
        EXPECT_EQ(p.rate, 44100);
        EXPECT_EQ(p.channels, 2);
        EXPECT_GE(static_cast<size_t>(p.frames), starts.size() - 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, AacHeaderLock,
                         ::testing::Values(HeaderDamage{"rate_48k", 8, 0x3C, 0x03 << 2, 0, 0},
                                           HeaderDamage{"rate_8k", 8, 0x3C, 0x0B << 2, 0, 0},
                                           HeaderDamage{"mono", 8, 0x01, 0x00, 0xC0, 0x40},
                                           HeaderDamage{"surround", 8, 0x01, 0x01, 0xC0, 0x80}),
                         [](const ::testing::TestParamInfo<HeaderDamage>& info) { return std::string(info.param.name); });

}  // namespace
