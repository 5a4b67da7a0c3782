// Compressed textures decoded in software: which variant each decode mode takes, the S3TC
// decoders' palettes and the pixels they write, and the files that keep Y, Co, Cg.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/stage3d/atf/AtfReader.h"
#include "kestrel/stage3d/atf/AtfSoftwareDecode.h"
#include "kestrel/stage3d/tests/AtfWriter.h"

using namespace kestrel_stage3d;
using namespace atftest;

namespace {

class AtfSoftwareDecode : public CoreHeapFixture {
protected:
    bool Run(const Bytes& file, int32_t mode) {
        held = file;
        delete reader;
        reader = new AtfReader(nullptr, held.data(), int64_t(held.size()), true, 0);
        return reader->Transcode(mode);
    }
    // Every pixel of the 4 x 4 level 0 as blue, green, red, alpha; false when one differs.
    bool AllPixels(const uint8_t bgra[4]) const {
        const uint8_t* level = reader->GetLevelData(0, 0);
        if (!level) return false;
        for (int p = 0; p < 16; ++p)
            if (memcmp(level + p * 4, bgra, 4) != 0) return false;
        return true;
    }
    void TearDown() override {
        delete reader;
        reader = nullptr;
        CoreHeapFixture::TearDown();
    }
    Bytes held;
    AtfReader* reader = nullptr;
};

// The four variants of one opaque 4 x 4 level, each a colour of its own: DXT red, PVRTC green,
// ETC1 blue (with 2 of red and green), ETC2 a grey (whose decoder leaves the alpha bytes as
// they were: the output's header says its alpha is not used).
const Bytes kDxtRed = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
const Bytes kEtc1Blue = {0x00, 0x00, 0xFF, 0x00, 0, 0, 0, 0};
const Bytes kEtc2Grey = {0x88, 0x88, 0x88, 0x00, 0, 0, 0, 0};
Bytes PvrtcGreen() {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.insert(b.end(), {0, 0, 0, 0, 0xE0, 0x83, 0x00, 0x80});
    return b;
}
constexpr uint8_t kRed[4] = {0, 0, 255, 255}, kGreen[4] = {0, 255, 0, 255}, kBlue[4] = {255, 2, 2, 255},
                  kGrey[4] = {0x8A, 0x8A, 0x8A, 0};

TEST_F(AtfSoftwareDecode, EachDecodeModeTakesItsVariant) {
    const Bytes all = AtfWriter(3, 2, 2, 1).Sub(kDxtRed).Sub(PvrtcGreen()).Sub(kEtc1Blue).Sub(kEtc2Grey).Finish();
    const Bytes noDxt = AtfWriter(3, 2, 2, 1).Absent().Sub(PvrtcGreen()).Sub(kEtc1Blue).Sub(kEtc2Grey).Finish();
    const Bytes etc2Only = AtfWriter(3, 2, 2, 1).Absent(3).Sub(kEtc2Grey).Finish();
    struct Case {
        const char* name;
        const Bytes* file;
        int32_t mode;
        const uint8_t* pixel;  // null: an empty level
    } cases[] = {
        {"the first present", &all, AtfReader::kModeDecodeFirst, kRed},
        {"DXT", &all, AtfReader::kModeDecodeDxt, kRed},
        {"PVRTC", &all, AtfReader::kModeDecodePvrtc, kGreen},
        {"ETC1", &all, AtfReader::kModeDecodeEtc1, kBlue},
        {"the first present without DXT", &noDxt, AtfReader::kModeDecodeFirst, kGreen},
        {"DXT when it is absent", &noDxt, AtfReader::kModeDecodeDxt, nullptr},
        {"ETC2 when only it is there", &etc2Only, AtfReader::kModeDecodeFirst, kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Run(*c.file, c.mode));
        EXPECT_EQ(reader->outputSize, int64_t(AtfReader::kPvrHeaderSize + 4 * 4 * 4));
        if (c.pixel) {
            EXPECT_TRUE(AllPixels(c.pixel));
            EXPECT_EQ(reader->levelEmpty[0], 0);
        } else {
            const uint8_t zero[4] = {};
            EXPECT_TRUE(AllPixels(zero));
            EXPECT_EQ(reader->levelEmpty[0], 1);
        }
    }
    // The named variants come only from the files that hold the three families.
    const Bytes lossy = AtfWriter(12, 2, 2, 1).Absent(6).Finish();
    EXPECT_FALSE(Run(lossy, AtfReader::kModeDecodeEtc1));
}

TEST_F(AtfSoftwareDecode, YCoCgFilesComeOutAsColour) {
    // A raw file keeping Y, Co, Cg: its DXT5 block has alpha (Y) 200, red (Co + 128) and green
    // (Cg + 128) from the 565 colour 16, 32 (132 and 130), and blue (the alpha) 255.
    const Bytes dxt5 = {200, 200, 0, 0, 0, 0, 0, 0, 0x1F, 0x84, 0x1F, 0x84, 0, 0, 0, 0};
    const Bytes file = AtfWriter(11, 2, 2, 1).Sub(dxt5).Absent(3).Finish();
    ASSERT_TRUE(Run(file, AtfReader::kModeDecodeFirst));
    const uint8_t want[4] = {200 - 132 - 130 + 256, 200 + 130 - 128, 200 + 132 - 130, 255};
    EXPECT_TRUE(AllPixels(want));

    // Co and Cg of 128 leave grey at Y.
    uint8_t pixel[4] = {77, 128, 128, 90};
    ConvertFromYCoCg(pixel, 1);
    EXPECT_EQ(pixel[0], 90);
    EXPECT_EQ(pixel[1], 90);
    EXPECT_EQ(pixel[2], 90);
    EXPECT_EQ(pixel[3], 77);
}

TEST(S3tcBlocks, PalettesAndThePixelsWritten) {
    // Equal colours: the three-colour palette, its colour 2 the colour and colour 3 opaque black.
    // Pixel (0, 0) takes index 2, pixel (1, 0) index 3.
    const uint8_t equal[8] = {0x1F, 0x00, 0x1F, 0x00, 0x0E, 0, 0, 0};
    uint8_t out[16 * 4] = {};
    DecodeDxt1Blocks(equal, out, 4, 4);
    const uint8_t blue[4] = {255, 0, 0, 255}, black[4] = {0, 0, 0, 255};
    EXPECT_EQ(0, memcmp(out, blue, 4));
    EXPECT_EQ(0, memcmp(out + 4, black, 4));

    // Four colours when the first is the larger: two thirds of the way, rounded.
    const uint8_t fourColours[8] = {0x00, 0xF8, 0x1F, 0x00, 0x02, 0, 0, 0};
    DecodeDxt1Blocks(fourColours, out, 4, 4);
    const uint8_t third[4] = {85, 0, 170, 255};
    EXPECT_EQ(0, memcmp(out, third, 4)) << int(out[0]) << " " << int(out[2]);

    // A 2 x 2 level writes only its corner of the block.
    uint8_t small[2 * 2 * 4 + 8];
    memset(small, 0xAB, sizeof small);
    DecodeDxt1Blocks(equal, small, 2, 2);
    for (size_t i = 16; i < sizeof small; ++i) EXPECT_EQ(small[i], 0xAB) << i;

    // Alpha 255 and 255: the six-value palette, where index 6 is 0 and index 7 is 255.
    // Pixels (0, 0) and (1, 0) take 6 and 7.
    const uint8_t dxt5[16] = {255, 255, 0x3E, 0, 0, 0, 0, 0, 0x1F, 0, 0x1F, 0, 0, 0, 0, 0};
    DecodeDxt5Blocks(dxt5, out, 4, 4);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[8 + 3], 255) << "index 0 is the first alpha";
}

}  // namespace
