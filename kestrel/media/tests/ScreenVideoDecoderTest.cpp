// The screen-video block decoder: streams of ffmpeg's two screen-video encoders decode to exactly
// ffmpeg's pictures; the grid, the packet layout, palettes, primed and differential blocks on
// packets written here; and damaged packets fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/Deflated.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/ScreenVideoDecoder.h"

namespace screenvideotest {

// One packet through a decoder as both callers drive it; false when refused or failed.
bool DecodeInto(ScreenVideoDecoder& d, const std::vector<uint8_t>& packet) {
    ScreenVideoPacketHeader h{};
    if (!ScreenVideoReadPacketHeader(packet.data(), int32_t(packet.size()), &h)) return false;
    if (!d.Configure(h.width, h.height, h.blockWidth, h.blockHeight)) return false;
    return d.DecodePacket(packet.data(), int32_t(packet.size()), h.codecId) >= 0;
}

std::vector<uint8_t> Draw(const ScreenVideoDecoder& d) {
    std::vector<uint8_t> bgra(size_t(d.imageWidth()) * d.imageHeight() * 4, 0x55);
    d.Draw(bgra.data(), int64_t(d.imageWidth()) * 4);
    return bgra;
}

struct SvCase {
    const char* name;
    const char* encoder;
    int width, height;
    const char* source;
    const char* options;
};

class ScreenVideoAgainstFfmpeg : public ::testing::TestWithParam<SvCase> {};

TEST_P(ScreenVideoAgainstFfmpeg, EveryFrameEqualsFfmpegsPicture) {
    const SvCase& c = GetParam();
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string flv = dir / "sv.flv";
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(c.source) + "=size=" + size +
                                 ":rate=10 -frames:v 15 -c:v " + c.encoder + " " + c.options + " '" + flv + "'"));
    const int codecId = std::string(c.encoder) == "flashsv" ? 3 : 6;
    std::vector<std::vector<uint8_t>> packets;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9 && !t.body.empty() && (t.body[0] & 15) == codecId) packets.push_back(t.body);
    ASSERT_TRUE(videotest::Shell("ffmpeg -nostdin -v error -y -i '" + flv +
                                 "' -fps_mode passthrough -f rawvideo -pix_fmt bgra '" + (dir / "ref.bgra") + "'"));
    const std::vector<uint8_t> ref = videotest::ReadFile(dir / "ref.bgra");
    const size_t frameBytes = size_t(c.width) * c.height * 4;
    ASSERT_EQ(ref.size(), frameBytes * packets.size());
    ASSERT_GE(packets.size(), 15u);
    ScreenVideoZlibDecoder d;
    int unchangedBlocks = 0;
    size_t fifteenBit = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(DecodeInto(d, packets[i])) << "packet " << i;
        for (int r = 0; r < d.rows(); ++r)
            for (int k = 0; k < d.columns(); ++k) unchangedBlocks += codecId == 6 && !d.GetBlock(r, k)->decodedThisPass;
        const std::vector<uint8_t> ours = Draw(d);
        const uint8_t* theirs = ref.data() + frameBytes * i;
        for (size_t p = 0; p < frameBytes; p += 4) {
            bool widened = false;
            ASSERT_TRUE(videotest::SameScreenVideoPixel(ours.data() + p, theirs + p, codecId == 6, &widened))
                << c.name << " frame " << i << " pixel " << p / 4;
            fifteenBit += widened;
        }
    }
    if (codecId == 6) {
        EXPECT_GT(unchangedBlocks, 0);
    }
    std::printf("%s: %zu frames; %zu pixels of 15-bit colour differ in their low bits\n", c.name, packets.size(),
                fifteenBit);
}

INSTANTIATE_TEST_SUITE_P(Streams, ScreenVideoAgainstFfmpeg,
                         ::testing::Values(SvCase{"v1_qcif", "flashsv", 176, 144, "testsrc2", "-g 5"},
                                           SvCase{"v1_odd_100x50", "flashsv", 100, 50, "testsrc", "-g 100"},
                                           SvCase{"v1_large_blocks", "flashsv", 320, 200, "smptebars", "-g 3"},
                                           SvCase{"v2_qcif", "flashsv2", 176, 144, "testsrc2", "-g 5"},
                                           SvCase{"v2_odd_130x70", "flashsv2", 130, 70, "testsrc", "-g 100"},
                                           SvCase{"v2_qvga", "flashsv2", 320, 240, "testsrc2", "-g 8"}),
                         [](const ::testing::TestParamInfo<SvCase>& info) { return std::string(info.param.name); });

// Packets written here.
struct PacketWriter {
    std::vector<uint8_t> bytes;
    PacketWriter(int codecId, int width, int height, int blockWidth, int blockHeight, int frameType = 1) {
        bytes = {uint8_t(frameType << 4 | codecId), uint8_t((blockWidth / 16 - 1) << 4 | width >> 8), uint8_t(width),
                 uint8_t((blockHeight / 16 - 1) << 4 | height >> 8), uint8_t(height)};
    }
    void Be16(size_t v) { bytes.push_back(uint8_t(v >> 8)), bytes.push_back(uint8_t(v)); }
    void Raw(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
};

// Raw deflate of in with dict primed as the window, as a version-2 encoder sends a primed block.
std::vector<uint8_t> PrimedDeflate(const std::vector<uint8_t>& dict, const std::vector<uint8_t>& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    deflateSetDictionary(&z, dict.data(), uInt(dict.size()));
    std::vector<uint8_t> out(in.size() * 2 + 64);
    z.next_in = const_cast<uint8_t*>(in.data()), z.avail_in = uInt(in.size());
    z.next_out = out.data(), z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(ScreenVideoDecoder, GridOfAnOddPicture) {
    ScreenVideoZlibDecoder d;
    ASSERT_TRUE(d.Configure(100, 50, 64, 32));
    EXPECT_EQ(d.columns(), 2);
    EXPECT_EQ(d.rows(), 2);
    EXPECT_EQ(d.GetBlock(0, 1)->pixelColumns, 36);
    EXPECT_EQ(d.GetBlock(1, 0)->pixelRows, 18);
    EXPECT_EQ(d.GetBlock(0, 0)->pixelRows, 32);
    EXPECT_EQ(d.GetBlock(1, 1)->offset, 3 * (64 + 32 * 100));
    EXPECT_EQ(d.GetBlock(2, 0), nullptr);
    // Never decoded: opaque black.
    const std::vector<uint8_t> px = Draw(d);
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_EQ(px[i] | px[i + 1] << 8 | px[i + 2] << 16 | px[i + 3] << 24, 0xFF000000);
}

TEST(ScreenVideoDecoder, RefusedPacketsAndEmptyFrames) {
    ScreenVideoPacketHeader h{};
    const std::vector<uint8_t> six = {0x13, 0x30, 0x10, 0x30, 0x10, 0};
    EXPECT_FALSE(ScreenVideoReadPacketHeader(six.data(), 6, &h));
    PacketWriter zero(3, 0, 16, 16, 16);
    zero.Be16(0);
    EXPECT_FALSE(ScreenVideoReadPacketHeader(zero.bytes.data(), int32_t(zero.bytes.size()), &h));
    PacketWriter typeZero(3, 16, 16, 16, 16, 0);
    typeZero.Be16(0);
    EXPECT_FALSE(ScreenVideoReadPacketHeader(typeZero.bytes.data(), int32_t(typeZero.bytes.size()), &h));
    // A key frame, then a frame whose entries are all empty: the picture stays.
    ScreenVideoZlibDecoder d;
    PacketWriter key(3, 20, 10, 16, 16);
    std::vector<uint8_t> left(16 * 10 * 3, 0x40), right(4 * 10 * 3, 0xC0);
    for (const auto* block : {&left, &right}) {
        const std::vector<uint8_t> z = Deflated(*block);
        key.Be16(z.size());
        key.Raw(z);
    }
    ASSERT_TRUE(DecodeInto(d, key.bytes));
    const std::vector<uint8_t> before = Draw(d);
    EXPECT_EQ(before[0], 0x40);
    EXPECT_EQ(before[4 * 19], 0xC0);
    PacketWriter same(3, 20, 10, 16, 16, 2);
    same.Be16(0), same.Be16(0);
    ASSERT_TRUE(DecodeInto(d, same.bytes));
    EXPECT_EQ(Draw(d), before);
    // An entry running past the packet fails it.
    PacketWriter cut(3, 20, 10, 16, 16, 2);
    cut.Be16(40);
    cut.Raw(std::vector<uint8_t>(10, 1));
    EXPECT_FALSE(DecodeInto(d, cut.bytes));
}

// A version-1 block stands only with the check value its stream ends with: one wrong bit in
// it, or a stream cut inside it, fails the packet.
TEST(ScreenVideoDecoder, ABlockStandsOnlyWithItsCheckValue) {
    std::mt19937 rng(57);
    std::vector<uint8_t> pixels(48 * 32 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 7 == 0 ? rng() : i / 97);
    const std::vector<uint8_t> good = Deflated(pixels);
    struct Case {
        const char* name;
        size_t byte;   // from the end of the stream
        uint8_t flip;  // 0: the stream ends that many bytes early instead
        bool decodes;
    } cases[] = {
        {"intact", 0, 0, true},
        {"last byte of the check value", 1, 0x01, false},
        {"first byte of the check value", 4, 0x80, false},
        {"check value cut short", 2, 0, false},
        {"check value missing", 4, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> z = good;
        if (c.flip)
            z[z.size() - c.byte] ^= c.flip;
        else
            z.resize(z.size() - c.byte);
        ScreenVideoZlibDecoder d;
        PacketWriter key(3, 48, 32, 48, 32);
        key.Be16(z.size());
        key.Raw(z);
        ASSERT_EQ(DecodeInto(d, key.bytes), c.decodes) << c.name;
        if (!c.decodes) continue;
        // The bottom row of the block comes first in its buffer and is drawn last.
        const std::vector<uint8_t> px = Draw(d);
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(px[size_t(31 * 48 + i) * 4], pixels[size_t(i) * 3]) << i;
    }
}

TEST(ScreenVideoDecoder, PalettesPrimedAndDifferentialBlocks) {
    ScreenVideoZlibDecoder d;
    // Version 2, one 16 x 16 block of palette codes: entry 5 (FFFFFF by default) and the
    // two-byte code 0x80 0x1F (pure blue at 5 bits).
    PacketWriter p(6, 16, 16, 16, 16);
    p.bytes.push_back(0);  // no palette, no second image
    std::vector<uint8_t> codes;
    for (int i = 0; i < 256; ++i) {
        if (i % 2)
            codes.push_back(5);
        else
            codes.push_back(0x80), codes.push_back(0x1F);
    }
    std::vector<uint8_t> z = Deflated(codes);
    p.Be16(z.size() + 1);
    p.bytes.push_back(2 << 3);  // palette codes
    p.Raw(z);
    ASSERT_TRUE(DecodeInto(d, p.bytes));
    std::vector<uint8_t> px = Draw(d);
    EXPECT_EQ(px[0] | px[1] << 8 | px[2] << 16, 0xF8);  // B = 0xF8
    EXPECT_EQ(px[4] | px[5] << 8 | px[6] << 16, 0xFFFFFF);
    // A palette that does not inflate to 384 bytes is ignored; one that does replaces entry 5.
    for (size_t n : {383u, 385u, 384u}) {
        PacketWriter q(6, 16, 16, 16, 16);
        q.bytes.push_back(1);
        std::vector<uint8_t> pal(n, 0x11);
        const std::vector<uint8_t> pz = Deflated(pal);
        q.Be16(pz.size());
        q.Raw(pz);
        q.Be16(z.size() + 1);
        q.bytes.push_back(2 << 3);
        q.Raw(z);
        ASSERT_TRUE(DecodeInto(d, q.bytes)) << n;
        EXPECT_EQ(d.palette()[5], n == 384 ? 0x111111u : 0xFFFFFFu) << n;
    }
    // A 24-bit key block, then a primed differential update of rows 4 to 7.
    ScreenVideoZlibDecoder e;
    std::vector<uint8_t> image(16 * 16 * 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    PacketWriter k(6, 16, 16, 16, 16);
    k.bytes.push_back(0);
    const std::vector<uint8_t> kz = Deflated(image);
    k.Be16(kz.size() + 1);
    k.bytes.push_back(0);
    k.Raw(kz);
    // Before any plain decode a primed block fails.
    PacketWriter early(6, 16, 16, 16, 16, 2);
    early.bytes.push_back(0);
    early.Be16(4), early.bytes.push_back(1), early.Raw({1, 2, 3});
    EXPECT_FALSE(DecodeInto(e, early.bytes));
    ASSERT_TRUE(DecodeInto(e, k.bytes));
    std::vector<uint8_t> rows(image.begin() + 4 * 48, image.begin() + 8 * 48);
    for (auto& b : rows) b = uint8_t(b ^ 0xFF);
    const std::vector<uint8_t> dz = PrimedDeflate(image, rows);
    PacketWriter u(6, 16, 16, 16, 16, 2);
    u.bytes.push_back(0);
    u.Be16(dz.size() + 3);
    u.bytes.push_back(1 | 4), u.bytes.push_back(4), u.bytes.push_back(4);  // primed, rows 4 to 7
    u.Raw(dz);
    ASSERT_TRUE(DecodeInto(e, u.bytes));
    px = Draw(e);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const uint8_t want = j >= 4 && j < 8 ? rows[size_t((j - 4) * 48 + i * 3)] : image[size_t(j * 48 + i * 3)];
            ASSERT_EQ(px[size_t((15 - j) * 64 + i * 4)], want) << i << "," << j;
        }
    // Corrupt differential data: zeros in the sent rows, the reference elsewhere.
    u.bytes[u.bytes.size() - 3] ^= 0xFF, u.bytes[u.bytes.size() - 5] ^= 0x5A;
    DecodeInto(e, u.bytes);
    px = Draw(e);
    EXPECT_EQ(px[size_t(15 * 64)], image[0]);
    // A reference cut short (its image inflated to half the block) takes no differential
    // update: the rows after the sent ones would come from past its end.
    ScreenVideoZlibDecoder f;
    const std::vector<uint8_t> half(image.begin(), image.begin() + 8 * 48);
    PacketWriter shortKey(6, 16, 16, 16, 16);
    shortKey.bytes.push_back(0);
    const std::vector<uint8_t> hz = Deflated(half);
    shortKey.Be16(hz.size() + 1);
    shortKey.bytes.push_back(0);
    shortKey.Raw(hz);
    DecodeInto(f, shortKey.bytes);
    const std::vector<uint8_t> two(image.begin(), image.begin() + 2 * 48);
    const std::vector<uint8_t> tz = PrimedDeflate(half, two);
    PacketWriter v(6, 16, 16, 16, 16, 2);
    v.bytes.push_back(0);
    v.Be16(tz.size() + 3);
    v.bytes.push_back(1 | 4), v.bytes.push_back(0), v.bytes.push_back(2);  // primed, rows 0 and 1
    v.Raw(tz);
    EXPECT_FALSE(DecodeInto(f, v.bytes));
}

// A version-2 packet may carry a second image after the first; the flag alone, with nothing
// after the first image, decodes only the first.
TEST(ScreenVideoDecoder, ASecondImageFollowsTheFirstWhenBytesRemain) {
    const std::vector<uint8_t> first(16 * 16 * 3, 0x30), second(16 * 16 * 3, 0xA0);
    auto image = [](PacketWriter& w, const std::vector<uint8_t>& pixels) {
        const std::vector<uint8_t> z = Deflated(pixels);
        w.Be16(z.size() + 1);
        w.bytes.push_back(0);  // a plain 24-bit block
        w.Raw(z);
    };
    for (const bool withSecond : {true, false}) {
        ScreenVideoZlibDecoder d;
        ASSERT_TRUE(d.Configure(16, 16, 16, 16));
        PacketWriter p(6, 16, 16, 16, 16);
        p.bytes.push_back(2);  // a second image follows
        image(p, first);
        if (withSecond) image(p, second);
        EXPECT_EQ(d.DecodePacket(p.bytes.data(), int32_t(p.bytes.size()), 6), int32_t(p.bytes.size() - 6))
            << withSecond;
        EXPECT_EQ(Draw(d)[0], withSecond ? 0xA0 : 0x30) << withSecond;
    }
}

// ffmpeg's packets cut, bit-flipped, overlong, resized mid-stream and with differential rows
// past the block: each fails or decodes, never faults.
TEST(ScreenVideoDecoder, DamagedStreamsOfFfmpeg) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    std::vector<std::vector<uint8_t>> packets;
    for (const char* codec : {"flashsv", "flashsv2"}) {
        const std::string flv = dir / (std::string(codec) + ".flv");
        ASSERT_TRUE(
            videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x80:rate=10 -frames:v 6 "
                             "-g 3 -c:v " +
                             std::string(codec) + " '" + flv + "'"));
        for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
            if (t.type == 9) packets.push_back(t.body);
    }
    ASSERT_GE(packets.size(), 12u);
    std::mt19937 rng(26);
    int failed = 0, decoded = 0;
    for (int round = 0; round < 80; ++round) {
        ScreenVideoZlibDecoder d;
        for (const std::vector<uint8_t>& original : packets) {
            std::vector<uint8_t> p = original;
            switch (round % 5) {
                case 0:
                    p.resize(5 + rng() % (p.size() - 5));
                    break;
                case 1:
                    for (int k = 0; k < 1 + round % 9; ++k) p[5 + rng() % (p.size() - 5)] ^= uint8_t(1 << (rng() % 8));
                    break;
                case 2:
                    p.resize(p.size() + rng() % 3000, uint8_t(rng()));
                    break;
                case 3:
                    // Another width and block size in the header: the grid is rebuilt mid-stream.
                    p[1] = uint8_t((rng() % 16) << 4 | (p[1] & 15)), p[2] = uint8_t(rng());
                    break;
                default:
                    // Every version-2 block asks for rows far past its end.
                    if ((p[0] & 15) == 6)
                        for (size_t at = 6; at + 5 <= p.size();) {
                            const size_t n = size_t(p[at]) << 8 | p[at + 1];
                            if (n >= 3) p[at + 2] |= 4, p[at + 3] = 200, p[at + 4] = 100;
                            at += 2 + n;
                        }
                    break;
            }
            (DecodeInto(d, p) ? decoded : failed)++;
            Draw(d);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(decoded, 0);
}

}  // namespace screenvideotest
