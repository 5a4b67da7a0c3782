// The block-compressed texture decoders: ETC1 and ETC2 against Mesa decoding the same blocks
// (uploaded as compressed textures and read back), PVRTC on blocks whose pixels are known, and
// which pixels each decoder writes.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrel/platform/host/GLContext.h"
#include "kestrel/render/raster/TextureCodecs.h"

namespace {

// Mesa's decoding of `blocks` read back as blue, green, red, alpha; empty (with why) when the
// machine's OpenGL has no such format.
std::vector<uint8_t> MesaDecoded(GLenum format, const std::vector<uint8_t>& blocks, int w, int h, std::string* why) {
    std::unique_ptr<HostGLContext> gl = HostGLContext::CreateOffscreen(16, 16, why);
    if (!gl || !gl->MakeCurrent()) return {};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, GLsizei(blocks.size()), blocks.data());
    std::vector<uint8_t> pixels;
    if (glGetError() == GL_NO_ERROR) {
        pixels.resize(size_t(w) * size_t(h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        if (glGetError() != GL_NO_ERROR) pixels.clear();
    }
    if (pixels.empty()) *why = "no compressed format " + std::to_string(format) + " here";
    glDeleteTextures(1, &texture);
    gl->ReleaseCurrent();
    return pixels;
}

// Random ETC blocks; with `etc1Only` a differential block whose second colour would leave its
// range (an ETC2 mode of its own) is made an individual one.
std::vector<uint8_t> RandomBlocks(size_t count, size_t blockBytes, bool etc1Only, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count * blockBytes);
    for (uint8_t& b : bytes) b = uint8_t(random());
    if (etc1Only)
        for (size_t i = 0; i < count; ++i) {
            uint8_t* b = &bytes[i * blockBytes];
            auto leaves = [](uint8_t v) {
                const int c = (v >> 3) + ((v & 4) ? int(v & 7) - 8 : int(v & 7));
                return c < 0 || c > 31;
            };
            if ((b[3] & 2) && (leaves(b[0]) || leaves(b[1]) || leaves(b[2]))) b[3] &= uint8_t(~2);
        }
    return bytes;
}

void ExpectSame(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& mesa, int w) {
    ASSERT_EQ(ours.size(), mesa.size());
    int differ = 0, first = -1;
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != mesa[i] && differ++ == 0) first = int(i / 4);
    EXPECT_EQ(differ, 0) << "first at pixel " << first % w << "," << first / w;
}

TEST(TextureCodecs, EtcImagesDecodeAsMesaDecodesThem) {
    constexpr int w = 64, h = 32;
    constexpr size_t blocks = (w / 4) * (h / 4);
    struct Case {
        const char* name;
        GLenum format;
        size_t blockBytes;
        bool etc1;
        bool alpha;
    } cases[] = {
        {"ETC1", GL_COMPRESSED_RGB8_ETC2, 8, true, false},
        {"ETC2 RGB", GL_COMPRESSED_RGB8_ETC2, 8, false, false},
        {"ETC2 with EAC alpha", GL_COMPRESSED_RGBA8_ETC2_EAC, 16, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = RandomBlocks(blocks, c.blockBytes, c.etc1, 7);
        std::string why;
        const std::vector<uint8_t> mesa = MesaDecoded(c.format, data, w, h, &why);
        if (mesa.empty()) GTEST_SKIP() << why;
        std::vector<uint8_t> ours(size_t(w) * h * 4, 0xFF);
        if (c.etc1)
            DecodeEtc1Image(data.data(), ours.data(), w, h, false);
        else
            DecodeEtc2Image(data.data(), ours.data(), w, h, c.alpha);
        ExpectSame(ours, mesa, w);
    }
}

TEST(TextureCodecs, EtcDecodersWriteOnlyThePixelsTheImageHas) {
    // ETC1 at 6 x 6: 2 x 2 blocks, and nothing past the 144 bytes of the picture.
    const std::vector<uint8_t> four = RandomBlocks(4, 8, true, 3);
    std::vector<uint8_t> etc1(6 * 6 * 4 + 16, 0xAB);
    DecodeEtc1Image(four.data(), etc1.data(), 6, 6, false);
    for (size_t i = 6 * 6 * 4; i < etc1.size(); ++i) EXPECT_EQ(etc1[i], 0xAB) << i;
    for (int p = 0; p < 36; ++p) EXPECT_EQ(etc1[size_t(p) * 4 + 3], 255) << p;

    // The alpha image writes only alpha, with its green.
    std::vector<uint8_t> colours = etc1;
    DecodeEtc1Image(four.data(), etc1.data(), 6, 6, true);
    for (int p = 0; p < 36; ++p) {
        EXPECT_EQ(0, memcmp(&etc1[size_t(p) * 4], &colours[size_t(p) * 4], 3)) << p;
        EXPECT_EQ(etc1[size_t(p) * 4 + 3], colours[size_t(p) * 4 + 1]) << p;
    }

    // ETC2 at 2 x 1: one block, two pixels; at 6 x 6 one block, columns and rows 4 and 5 left.
    const std::vector<uint8_t> one = RandomBlocks(1, 16, false, 5);
    std::vector<uint8_t> small(2 * 4 + 8, 0xAB);
    DecodeEtc2Image(one.data(), small.data(), 2, 1, true);
    for (size_t i = 8; i < small.size(); ++i) EXPECT_EQ(small[i], 0xAB) << i;
    std::vector<uint8_t> wide(6 * 6 * 4, 0xAB);
    DecodeEtc2Image(one.data() + 8, wide.data(), 6, 6, false);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const uint8_t* p = &wide[size_t(y * 6 + x) * 4];
            const bool written = x < 4 && y < 4;
            EXPECT_EQ(p[0] != 0xAB || p[1] != 0xAB || p[2] != 0xAB || !written, true) << x << "," << y;
            if (!written) EXPECT_EQ(0, memcmp(p, "\xAB\xAB\xAB\xAB", 4)) << x << "," << y;
            EXPECT_EQ(p[3], 0xAB) << "no alpha without EAC";
        }
}

TEST(TextureCodecs, AnEtc2TModePaintColourClampsAt255) {
    // T mode (red leaves its range): second colour white (15, 15, 15), the largest distance (64);
    // every pixel index 1 paints white plus the distance.
    const uint8_t block[8] = {0x1C, 0x00, 0xFF, 0xF2 | 0x0D, 0x00, 0x00, 0xFF, 0xFF};
    uint8_t out[16 * 4] = {};
    DecodeEtc2Image(block, out, 4, 4, false);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 255);
}

// A PVRTC block: its modulation word and its colour word, little-endian.
void PutPvrtcBlock(std::vector<uint8_t>& data, size_t index, uint32_t modulation, uint32_t colours) {
    for (int i = 0; i < 4; ++i) {
        data[index * 8 + size_t(i)] = uint8_t(modulation >> (8 * i));
        data[index * 8 + 4 + size_t(i)] = uint8_t(colours >> (8 * i));
    }
}

constexpr uint32_t kOpaqueRedAndBlue = 0x8000 | (31u << 10) | 0x80000000u | (31u << 16);

TEST(TextureCodecs, PvrtcModulatesBetweenItsTwoColours) {
    struct Case {
        const char* name;
        uint32_t modulation;
        uint32_t colours;
        uint8_t b, g, r, a;
    } cases[] = {
        {"all A", 0x00000000, kOpaqueRedAndBlue, 0, 0, 255, 255},
        {"all B", 0xFFFFFFFF, kOpaqueRedAndBlue, 255, 0, 0, 255},
        {"five eighths of B", 0xAAAAAAAA, kOpaqueRedAndBlue, 159, 0, 95, 255},
        {"punch-through halfway", 0xAAAAAAAA, kOpaqueRedAndBlue | 1, 127, 0, 127, 0},
        // Translucent colours: A of 3-bit alpha, 4-bit red and green, 3-bit blue; B of 3-bit
        // alpha and 4-bit channels.
        {"translucent A", 0x00000000, 0x7F0F70FE, 255, 255, 0, 238},
        {"translucent B", 0xFFFFFFFF, 0x7F0F70FE, 255, 0, 255, 238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 4 x 4 pixels are read as 2 x 2 blocks.
        std::vector<uint8_t> data(32);
        for (size_t i = 0; i < 4; ++i) PutPvrtcBlock(data, i, c.modulation, c.colours);
        std::vector<uint8_t> out(4 * 4 * 4, 0xAB);
        DecodePvrtcImage(data.data(), out.data(), 4, 4, false, data.data() + data.size());
        for (int p = 0; p < 16; ++p) {
            const uint8_t* px = &out[size_t(p) * 4];
            EXPECT_EQ(px[0], c.b) << p;
            EXPECT_EQ(px[1], c.g) << p;
            EXPECT_EQ(px[2], c.r) << p;
            EXPECT_EQ(px[3], c.a) << p;
        }
        // The alpha image writes only alpha, with its green.
        std::vector<uint8_t> alpha(4 * 4 * 4, 0xAB);
        DecodePvrtcImage(data.data(), alpha.data(), 4, 4, true, data.data() + data.size());
        for (int p = 0; p < 16; ++p) {
            EXPECT_EQ(0, memcmp(&alpha[size_t(p) * 4], "\xAB\xAB\xAB", 3)) << p;
            EXPECT_EQ(alpha[size_t(p) * 4 + 3], c.g) << p;
        }
    }
}

TEST(TextureCodecs, PvrtcBlocksAreTwiddledAndDataCutShortStopsTheDecoder) {
    // 16 x 8 pixels: 4 x 2 blocks, each one grey of its own; the pixel two in from a block's
    // corner shows that block's colour alone.
    constexpr int w = 16, h = 8;
    std::vector<uint8_t> data(8 * 8);
    auto greyOf = [](uint32_t index) { return 3 * index + 2; };
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t v = greyOf(i);
        const uint32_t a = 0x8000 | v << 10 | v << 5 | (v >> 1) << 1;
        PutPvrtcBlock(data, i, 0, a | (0x80000000u | v << 26 | v << 21 | v << 16));
    }
    std::vector<uint8_t> out(size_t(w) * h * 4, 0xAB);
    DecodePvrtcImage(data.data(), out.data(), w, h, false, data.data() + data.size());
    // (bx, by) -> twiddled index: by's bit 0, bx's bit 0, then bx's higher bits.
    const struct {
        int bx, by;
        uint32_t index;
    } at[] = {{0, 0, 0}, {1, 0, 2}, {0, 1, 1}, {1, 1, 3}, {2, 0, 4}, {3, 0, 6}, {2, 1, 5}, {3, 1, 7}};
    for (const auto& b : at) {
        const uint8_t* px = &out[(size_t(b.by * 4 + 2) * w + size_t(b.bx * 4 + 2)) * 4];
        const int v = int(greyOf(b.index));
        EXPECT_EQ(px[2], (v << 3 | v >> 2)) << b.bx << "," << b.by;
    }

    // Without the last block, the first pixel that needs it and all after stay unwritten.
    std::vector<uint8_t> cut(size_t(w) * h * 4, 0xAB);
    DecodePvrtcImage(data.data(), cut.data(), w, h, false, data.data() + data.size() - 1);
    size_t firstUnwritten = cut.size();
    for (size_t p = 0; p < cut.size() / 4; ++p)
        if (memcmp(&cut[p * 4], "\xAB\xAB\xAB\xAB", 4) == 0) {
            firstUnwritten = p;
            break;
        }
    ASSERT_LT(firstUnwritten, cut.size() / 4);
    EXPECT_GT(firstUnwritten, 0u);
    for (size_t p = firstUnwritten; p < cut.size() / 4; ++p)
        EXPECT_EQ(0, memcmp(&cut[p * 4], "\xAB\xAB\xAB\xAB", 4)) << p;
    EXPECT_EQ(0, memcmp(cut.data(), out.data(), firstUnwritten * 4));
}

}  // namespace
