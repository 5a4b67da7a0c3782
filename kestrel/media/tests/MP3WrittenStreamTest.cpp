// Intensity stereo on streams written field by field (no encoder at hand writes
// intensity stereo): the right channel's scale factors are chosen intensity
// positions, the left channel carries the lines. Our decode is compared with
// ffmpeg's and with sox's MP3 reader (libmad), both independent decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "kestrel/media/codecs/MP3Decoder.h"
#include "kestrel/media/tests/MP3StreamWriter.h"

using namespace codecs;

namespace {

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "kestrel_mp3_is_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<int16_t> DecodeOurs(const std::vector<uint8_t>& data, int32_t* frames,
                                std::vector<uint32_t>* codes = nullptr) {
    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    std::vector<int16_t> pcm;
    int16_t out[4608];
    size_t fed = 0;
    *frames = 0;
    for (int steps = 0; steps < 100000; ++steps) {
        if (fed < data.size()) {
            const int32_t n = MP3Decoder::Feed(&h, static_cast<int32_t>(std::min<size_t>(2000, data.size() - fed)), data.data() + fed);
            if (n > 0) fed += static_cast<size_t>(n);
        }
        int32_t bytes = 0;
        const uint32_t code = MP3Decoder::DecodeStep(h, out, sizeof(out), &bytes);
        if (codes) codes->push_back(code);
        if (!(code & 0x80000000u)) {
            ++*frames;
            pcm.insert(pcm.end(), out, out + bytes / 2);
        } else if (!((code == 0x81010001u || code == 0x81010003u) && fed < data.size())) {
            EXPECT_TRUE(code == 0x81010001u || code == 0x81010003u) << std::hex << code;
            break;
        }
    }
    MP3Decoder::Destroy(&h);
    return pcm;
}

// Another decoder's float output, converted to 16 bits as ours converts.
std::vector<int16_t> Reference(const std::string& command, const std::string& raw) {
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, 4);
        out[i] = static_cast<int16_t>(std::fmax(-32767.0, std::fmin(32767.0, f * 32768.0)));
    }
    std::remove(raw.c_str());
    return out;
}

double WrittenStreamSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
        signal += double(ref[i]) * ref[i];
        noise += (double(ours[i]) - ref[i]) * (double(ours[i]) - ref[i]);
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

struct Case {
    const char* name;
    int32_t version;
    int32_t rateIndex;
    bool shortBlocks;
    int32_t modeExtension;
    bool mixed = false;
};

void FillLeft(MP3StreamWriter::Channel& c, bool shortBlocks, int32_t seed, bool mixed = false, int32_t lines = 560) {
    MP3Granule& g = c.granule;
    g.big_values = 288;
    g.global_gain = 196;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
    if (shortBlocks) {
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.subblock_gain[1] = 1;
        g.mixed_block_flag = mixed;
    } else {
        g.region0_count = 7;
        g.region1_count = 7;
    }
    for (int i = 0; i < lines; ++i)
        if ((i * 7 + seed) % 11 == 0) c.lines[i] = (i / 11) % 3 == 0 ? -1 : 1;
}

// Right channel: nonzero lines only in short band 0 of windows 0 and 2 (short
// blocks), none for long blocks; every other band is intensity coded.
void FillRight(MP3StreamWriter::Channel& c, const Case& k, int32_t frame) {
    MP3Granule& g = c.granule;
    g.global_gain = 196;
    g.table_select[0] = g.table_select[1] = 1;
    // Bands without scale factors (long 21, short 12) decode with position 0
    // here; ffmpeg gives them the position of the band below, so those are 0 too.
    auto position = [&](int band, int window) {
        return band == 20 || (k.shortBlocks && band == 11) ? 0 : (band + 2 * window + frame) % 7;
    };
    if (k.shortBlocks) {
        g.window_switching_flag = 1;
        g.block_type = 2;
        g.big_values = 6;
        c.lines[1] = 1;
        c.lines[9] = -1;
    }
    if (k.version == 0) {
        g.scalefac_compress = 15;  // slen 4 and 3
        if (k.shortBlocks) {
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w) c.scalefactorBits.insert(c.scalefactorBits.end(), {position(b, w), b < 6 ? 4 : 3});
        } else {
            for (int b = 0; b < 21; ++b) c.scalefactorBits.insert(c.scalefactorBits.end(), {position(b, 0), b < 11 ? 4 : 3});
        }
    } else {
        // Intensity variant of the scale-factor lengths: slen 3, 3, 3 for 7 + 7 + 7
        // long or 4 + 4 + 4 short bands; the low bit is the intensity scale.
        g.scalefac_compress = 2 * (3 * 36 + 3 * 6 + 3) + (frame & 1);
        if (k.shortBlocks) {
            for (int b = 0; b < 12; ++b)
                for (int w = 0; w < 3; ++w) c.scalefactorBits.insert(c.scalefactorBits.end(), {position(b, w), 3});
        } else {
            for (int b = 0; b < 21; ++b) c.scalefactorBits.insert(c.scalefactorBits.end(), {position(b, 0), 3});
        }
    }
}

TEST(MP3WrittenStreams, IntensityStereoAndMixedBlocksMatchReferenceDecoders) {
    const Case cases[] = {
        {"mpeg1_long", 0, 0, false, 1},
        {"mpeg1_short_ms", 0, 0, true, 3},
        {"mpeg2_long", 1, 0, false, 1},
        {"mpeg2_short_ms", 1, 0, true, 3},
        {"mpeg25_8k_long", 2, 2, false, 3},
        // Mixed blocks, mid/side only (both channels carry lines).
        {"mpeg1_mixed_ms", 0, 1, true, 2, true},
        {"mpeg2_mixed_ms", 1, 1, true, 2, true},
    };
    for (const Case& k : cases) {
        MP3StreamWriter writer;
        for (int frame = 0; frame < 24; ++frame) {
            MP3StreamWriter::Frame f;
            f.version = k.version;
            f.rateIndex = k.rateIndex;
            f.modeExtension = k.modeExtension;
            for (int gr = 0; gr < (k.version == 0 ? 2 : 1); ++gr) {
                FillLeft(f.channels[gr][0], k.shortBlocks, frame + gr, k.mixed);
                if (k.modeExtension & 1) FillRight(f.channels[gr][1], k, frame + gr);
                else FillLeft(f.channels[gr][1], k.shortBlocks, frame + gr + 5, k.mixed);
            }
            writer.Add(f);
        }
        const std::string path = TempPath(std::string(k.name) + ".mp3");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(writer.Bytes().data()), static_cast<std::streamsize>(writer.Bytes().size()));
        int32_t frames = 0;
        const std::vector<int16_t> ours = DecodeOurs(writer.Bytes(), &frames);
        EXPECT_EQ(frames, 24) << k.name;
        const std::vector<int16_t> ffmpeg = Reference(
            "ffmpeg -nostdin -y -c:a mp3float -i " + path + " -f f32le -c:a pcm_f32le " + path + ".f32", path + ".f32");
        const std::vector<int16_t> libmad =
            Reference("sox " + path + " -t raw -e float -b 32 " + path + ".sox.f32", path + ".sox.f32");
        EXPECT_EQ(ours.size(), ffmpeg.size()) << k.name;
        const double snrFfmpeg = WrittenStreamSnr(ours, ffmpeg);
        const double snrLibmad = WrittenStreamSnr(ours, libmad);
        EXPECT_GE(snrFfmpeg, 80.0) << k.name;
        EXPECT_GE(snrLibmad, 80.0) << k.name;
        std::printf("%-16s ffmpeg %.1f dB, libmad %.1f dB\n", k.name, snrFfmpeg, snrLibmad);
        std::remove(path.c_str());
    }
}

// At 8000 Hz the long part of a mixed block is 72 lines, four subbands, and they
// take the long window (ffmpeg and libmad keep two, which leaves lines 36 to 71 in
// long order under short windows). With lines only below 60 a mixed block must
// then decode exactly like a long block.
TEST(MP3WrittenStreams, EightKilohertzMixedBlocksKeepFourLongSubbands) {
    std::vector<int16_t> pcm[2];
    for (int kind = 0; kind < 2; ++kind) {
        MP3StreamWriter writer;
        for (int frame = 0; frame < 12; ++frame) {
            MP3StreamWriter::Frame f;
            f.version = 2;
            f.rateIndex = 2;
            f.modeExtension = 0;
            for (int ch = 0; ch < 2; ++ch) FillLeft(f.channels[0][ch], kind == 0, frame + 3 * ch, kind == 0, 60);
            writer.Add(f);
        }
        int32_t frames = 0;
        pcm[kind] = DecodeOurs(writer.Bytes(), &frames);
        EXPECT_EQ(frames, 12);
    }
    EXPECT_EQ(pcm[0], pcm[1]);
}

// An MPEG-1 intensity position above 6 other than the illegal 7 comes from no encoder:
// the band decodes as one without intensity coding, as with position 7, and the stream
// goes on, where failing the frame would end the decoder and the rest of the sound.
TEST(MP3WrittenStreams, OutOfRangeIntensityPositionDecodesAsUncoded) {
    const int32_t positions[] = {9, 7, 3};  // out of range, illegal, ordinary
    std::vector<int16_t> pcm[3];
    for (int variant = 0; variant < 3; ++variant) {
        const Case k = {"mpeg1_long", 0, 0, false, 1};
        MP3StreamWriter writer;
        for (int frame = 0; frame < 12; ++frame) {
            MP3StreamWriter::Frame f;
            f.modeExtension = 1;
            for (int gr = 0; gr < 2; ++gr) {
                FillLeft(f.channels[gr][0], false, frame + gr);
                FillRight(f.channels[gr][1], k, frame + gr);
            }
            // Long band 10 (lines 52 to 61, a 4-bit scale factor) of granule 0 of frame 5.
            if (frame == 5) f.channels[0][1].scalefactorBits[2 * 10] = positions[variant];
            writer.Add(f);
        }
        int32_t frames = 0;
        std::vector<uint32_t> codes;
        pcm[variant] = DecodeOurs(writer.Bytes(), &frames, &codes);
        EXPECT_EQ(frames, 12) << positions[variant];
        for (uint32_t code : codes) EXPECT_TRUE(code == 0 || (code >> 30) == 2) << std::hex << code;
    }
    EXPECT_EQ(pcm[0], pcm[1]);
    EXPECT_NE(pcm[1], pcm[2]);
}

// Mono MPEG-1 frames of long blocks; `bad` is applied to granule 0 of frame 5.
std::vector<uint8_t> MonoStream(void (*bad)(MP3Granule&)) {
    MP3StreamWriter writer;
    for (int frame = 0; frame < 12; ++frame) {
        MP3StreamWriter::Frame f;
        f.mode = 3;
        f.modeExtension = 0;
        for (int gr = 0; gr < 2; ++gr) FillLeft(f.channels[gr][0], false, frame + gr);
        if (frame == 5 && bad) bad(f.channels[0][0].granule);
        writer.Add(f);
    }
    return writer.Bytes();
}

TEST(MP3SideInfoChecks, OversizedBigValuesSilenceOnlyThatGranule) {
    int32_t frames = 0;
    std::vector<uint32_t> codes;
    const std::vector<int16_t> oversized = DecodeOurs(MonoStream([](MP3Granule& g) {
        g.big_values = 289;
        g.table_select[0] = g.table_select[1] = g.table_select[2] = 0;  // codes no lines
    }), &frames, &codes);
    const std::vector<int16_t> empty = DecodeOurs(MonoStream([](MP3Granule& g) {
        g.big_values = 0;
        g.table_select[0] = g.table_select[1] = g.table_select[2] = 0;
    }), &frames);
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(oversized, empty);
    for (uint32_t code : codes) EXPECT_TRUE(code == 0 || code == 0x81010003u || code == 0x81010001u) << std::hex << code;
}

TEST(MP3SideInfoChecks, RegionCountsBeyondTheBandsConcealTheFrame) {
    int32_t frames = 0;
    std::vector<uint32_t> codes;
    const std::vector<int16_t> bad = DecodeOurs(MonoStream([](MP3Granule& g) {
        g.region0_count = 15;
        g.region1_count = 7;
    }), &frames, &codes);
    const std::vector<int16_t> good = DecodeOurs(MonoStream(nullptr), &frames);
    ASSERT_EQ(bad.size(), good.size());
    int concealed = 0;
    for (uint32_t code : codes) concealed += code == 0x41010001u;
    EXPECT_EQ(concealed, 1);
    // Everything before the frame is untouched, the frame itself is not the good decode,
    // and two frames later the overlap has passed and the output is exact again.
    EXPECT_TRUE(std::equal(good.begin(), good.begin() + 5 * 1152, bad.begin()));
    EXPECT_FALSE(std::equal(good.begin() + 5 * 1152, good.begin() + 6 * 1152, bad.begin() + 5 * 1152));
    EXPECT_TRUE(std::equal(good.begin() + 7 * 1152, good.end(), bad.begin() + 7 * 1152));
}

}  // namespace
