#include <gtest/gtest.h>

#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/raster/TextureCodecs.h"
#include "kestrel/stage3d/atf/AtfReader.h"

using namespace kestrel_stage3d;

namespace {

// A reader with no file, used only for placing macroblocks into a buffer of the test's.
class AtfBlockPlacementTest : public CoreHeapFixture {
protected:
    void Target(uint8_t format, int32_t kind, int32_t w, int32_t h, int32_t channels, size_t destBytes)
    {
        reader.formatByte = format;
        reader.jxr.kind = kind;
        reader.jxr.width = w;
        reader.jxr.height = h;
        reader.jxr.channels = channels;
        dest.assign(destBytes, 0);
        reader.jxr.base = dest.data();
        reader.jxr.size = dest.size();
        samples.assign(size_t(16 * 16 * channels), 0);
    }
    void Pixel(int32_t x, int32_t y, std::vector<int32_t> c)
    {
        for (size_t k = 0; k < c.size(); ++k) samples[size_t((y * 16 + x) * reader.jxr.channels) + k] = c[k];
    }
    void Place(int32_t mx = 0, int32_t my = 0) { AtfReader::PutJpegXrBlock(&reader, mx, my, samples.data()); }
    uint32_t Word(size_t at) const
    {
        return uint32_t(dest[at]) | uint32_t(dest[at + 1]) << 8 | uint32_t(dest[at + 2]) << 16 | uint32_t(dest[at + 3]) << 24;
    }

    AtfReader reader{nullptr, nullptr, 0, true, 0};
    std::vector<uint8_t> dest;
    std::vector<int32_t> samples;
};

TEST_F(AtfBlockPlacementTest, LevelPixelsGoWhereTheirFormatPutsThem)
{
    Target(1, AtfReader::kKindLevel, 2, 2, 4, 16);
    Pixel(1, 1, {10, 20, 30, 40});
    Place();
    EXPECT_EQ(30, dest[12]);
    EXPECT_EQ(20, dest[13]);
    EXPECT_EQ(10, dest[14]);
    EXPECT_EQ(40, dest[15]);

    Target(0, AtfReader::kKindLevel, 2, 2, 3, 16);
    Pixel(0, 0, {1, 2, 3});
    Place();
    EXPECT_EQ(255, dest[3]);

    // 16-bit levels are bottom-up: pixel (0, 0) of a 4 x 4 level is pixel 12.
    Target(8, AtfReader::kKindLevel, 4, 4, 3, 32);
    Pixel(0, 0, {0x1F, 0x3F, 0x01});
    Place();
    EXPECT_EQ(uint32_t(0x01 << 11 | 0x3F << 5 | 0x1F), uint32_t(dest[24] | dest[25] << 8));
    Target(6, AtfReader::kKindLevel, 4, 4, 4, 32);
    Pixel(0, 3, {0x10, 0x20, 0x30, 0x40});
    Place();
    EXPECT_EQ(uint32_t(3 << 12 | 2 << 8 | 1 << 4 | 4), uint32_t(dest[0] | dest[1] << 8));
}

TEST_F(AtfBlockPlacementTest, Dxt1ImageOfOneByTwoFillsBothColoursOfItsBlock)
{
    Target(2, AtfReader::kKindDxt1, 1, 2, 3, 8);
    Pixel(0, 0, {1, 2, 3});
    Pixel(0, 1, {4, 5, 6});
    Place();
    EXPECT_EQ(uint32_t(3 << 11 | 2 << 5 | 1) | uint32_t(6 << 11 | 5 << 5 | 4) << 16, Word(0));
}

TEST_F(AtfBlockPlacementTest, Etc1SecondColourIsAClampedDelta)
{
    Target(2, AtfReader::kKindEtc1, 2, 2, 3, 16);
    dest[3] = dest[8 + 3] = 2;  // both blocks differential
    Pixel(0, 0, {10, 10, 10});
    Pixel(1, 0, {20, 20, 20});
    Pixel(0, 1, {17, 1, 10});   // 7 above, 9 below, equal
    Pixel(1, 1, {21, 20, 19});
    Place();
    EXPECT_EQ(10 << 3 | 0, dest[0]);          // channel 2
    EXPECT_EQ(10 << 3 | (-4 & 7), dest[1]);   // channel 1
    EXPECT_EQ(10 << 3 | 3, dest[2]);          // channel 0
    EXPECT_EQ(20 << 3 | (-1 & 7), dest[8]);
    EXPECT_EQ(20 << 3 | 0, dest[9]);
    EXPECT_EQ(20 << 3 | 1, dest[10]);
}

TEST_F(AtfBlockPlacementTest, PvrtcBlocksAreTwiddled)
{
    // A 4 x 2 grid: block (x, y) at (x >> 1) << 2 | (x & 1) << 1 | (y & 1).
    Target(2, AtfReader::kKindPvrtcOpaque, 4, 4, 3, 8 * 8);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) Pixel(x, y, {0, 0, x + 4 * y + 1});
    Place();
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const size_t index = size_t((x >> 1) << 2 | (x & 1) << 1 | (y & 1));
            // The bottom half (colour B, black here) still sets its opacity bit in opaque files.
            EXPECT_EQ(uint32_t(x + 4 * y + 1) << 10 | 0x80008000u, Word(index * 8 + 4)) << x << "," << y;
        }
}

TEST_F(AtfBlockPlacementTest, WritesOutsideTheDestinationAreSkipped)
{
    // The image claims more blocks than the destination holds.
    Target(2, AtfReader::kKindDxt1, 16, 32, 3, 8 * 4);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) Pixel(x, y, {31, 63, 31});
    Place();
    Place(0, 1);
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(0xFFFFFFFFu, Word(b * 8));
    Target(1, AtfReader::kKindLevel, 64, 64, 4, 12);
    Pixel(5, 5, {1, 1, 1, 1});
    Place(3, 3);
    for (uint8_t v : dest) EXPECT_EQ(0, v);
}

// The ETC2 colour images: each block is placed from a 1 x 2 image (first colour above,
// second below) and read back by the ETC2 decoder, which must find the mode and colours the
// pixels asked for.
struct Etc2Case {
    const char* what;
    uint8_t format;          // 2 lossless, 12 lossy
    uint8_t control;         // byte 3: bit 1 the diff bit
    uint8_t storedMode;      // lossy: the coding-mode plane's value
    int32_t first[3], second[3];
    uint32_t pixel00, pixel20;  // decoded 0xRRGGBB at (0, 0) and (2, 0)
    uint8_t indexByte;          // bytes 4-5 of the indices (0xFF: every pixel index 2)
};

void PrintTo(const Etc2Case& c, std::ostream* os) { *os << c.what; }

class AtfEtc2PlacementTest : public AtfBlockPlacementTest, public ::testing::WithParamInterface<Etc2Case> {};

uint32_t DecodedRgb(const std::vector<uint8_t>& px, int32_t x, int32_t y)
{
    const size_t at = size_t(y * 4 + x) * 4;
    return uint32_t(px[at + 2]) << 16 | uint32_t(px[at + 1]) << 8 | px[at];
}

TEST_P(AtfEtc2PlacementTest, TheDecoderReadsTheModeAndColoursPlaced)
{
    const Etc2Case& c = GetParam();
    for (const bool eac : {false, true}) {
        SCOPED_TRACE(eac ? "colour word of an ETC2+EAC block" : "ETC2 RGB block");
        const size_t word = eac ? 8 : 0;
        const uint8_t format = eac ? (c.format == 2 ? 4 : 13) : c.format;
        Target(format, eac ? AtfReader::kKindEtc2Eac : AtfReader::kKindEtc2, 1, 2, 3, eac ? 16 : 8);
        reader.hasAlpha = eac;
        reader.lossy = c.format == 12;
        dest[word + 3] = c.control;
        dest[word + 7] = c.storedMode;
        Pixel(0, 0, {c.first[0], c.first[1], c.first[2]});
        Pixel(0, 1, {c.second[0], c.second[1], c.second[2]});
        Place();
        // The index plane lands afterwards, over the coding mode.
        dest[word + 4] = dest[word + 5] = c.indexByte;
        dest[word + 6] = dest[word + 7] = 0;
        std::vector<uint8_t> px(4 * 4 * 4, 0);
        DecodeEtc2Image(dest.data(), px.data(), 4, 4, eac);
        EXPECT_EQ(c.pixel00, DecodedRgb(px, 0, 0));
        EXPECT_EQ(c.pixel20, DecodedRgb(px, 2, 0));
    }
}

// Channels are given as {0, 1, 2}: channel 2 is the first byte of the block (the decoder's red).
INSTANTIATE_TEST_SUITE_P(
    Modes, AtfEtc2PlacementTest,
    ::testing::Values(
        Etc2Case{"individual colours in the nibbles", 2, 0, 0, {0x30, 0x50, 0x70}, {0x90, 0xA0, 0xB0}, 0x795735,
                 0xBDAC9B, 0},
        Etc2Case{"differential, the second colour's top bits its delta", 2, 2, 0, {0x22, 0x42, 0x82},
                 {0xE2, 0x62, 0x22}, 0x864423, 0x8E5C1A, 0},
        Etc2Case{"T mode, index 0 the first colour", 2, 2, 0, {0xC0, 0x50, 0xA0}, {0xF0, 0x90, 0x30}, 0xAA55CC,
                 0xAA55CC, 0},
        Etc2Case{"T mode, index 2 the second colour", 2, 2, 0, {0xC0, 0x50, 0xA0}, {0xF0, 0x90, 0x30}, 0x3399FF,
                 0x3399FF, 0xFF},
        Etc2Case{"H mode, both colours moved by the distance", 2, 2, 0, {0x30, 0x60, 0xC1}, {0x10, 0x20, 0x41},
                 0xD26C39, 0xD26C39, 0},
        Etc2Case{"H mode, the second colour", 2, 2, 0, {0x30, 0x60, 0xC1}, {0x10, 0x20, 0x41}, 0x4A2817, 0x4A2817,
                 0xFF},
        Etc2Case{"planar, the origin colour at (0, 0)", 2, 2, 0, {0x63, 0x40, 0x85}, {0x63, 0x40, 0x85}, 0x864061,
                 0x432031, 0},
        Etc2Case{"lossy differential, a full second colour clamped to its delta", 12, 2, 2, {0x20, 0x40, 0x80},
                 {0x20, 0x00, 0x98}, 0x864423, 0x9E2323, 0},
        Etc2Case{"lossy T mode whatever the low bits say", 12, 2, 0, {0xC0, 0x50, 0xA3}, {0xF3, 0x90, 0x31},
                 0x3399FF, 0x3399FF, 0xFF},
        Etc2Case{"lossy planar ignores the second pixel", 12, 2, 3, {0x63, 0x40, 0x85}, {0xFF, 0xFF, 0xFF},
                 0x864061, 0x432031, 0}),
    [](const ::testing::TestParamInfo<Etc2Case>& info) { return "Case" + std::to_string(info.index); });

TEST_F(AtfBlockPlacementTest, EacBaseImageFillsTheFirstByteOfEachBlock)
{
    Target(4, AtfReader::kKindEtc2Eac, 2, 1, 1, 32);
    Pixel(0, 0, {0x40});
    Pixel(1, 0, {0x80});
    Place();
    EXPECT_EQ(0x40, dest[0]);
    EXPECT_EQ(0x80, dest[16]);
    for (size_t i : {size_t(1), size_t(8), size_t(17), size_t(24)}) EXPECT_EQ(0, dest[i]);
}

}  // namespace
