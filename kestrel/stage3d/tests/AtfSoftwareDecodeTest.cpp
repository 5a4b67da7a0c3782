// Compressed textures decoded in software: which variant each decode mode takes, the S3TC
// decoders' palettes and the pixels they write, and the files that keep Y, Co, Cg.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/bitmap/PictureDecoders.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/stage3d/atf/AtfBitmapDecoder.h"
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

namespace {

// A bitmap character's tag (DefineBitsJPEG2, long form) holding `image`.
Bytes BitmapTag(const Bytes& image) {
    const uint32_t length = uint32_t(image.size() + 2);
    Bytes tag = {uint8_t((21 << 6) | 63), uint8_t(21 >> 2), uint8_t(length), uint8_t(length >> 8),
                 uint8_t(length >> 16), uint8_t(length >> 24), 1, 0};
    tag.insert(tag.end(), image.begin(), image.end());
    return tag;
}

uint32_t PixelAt(const PixelBuffer& b, int32_t x, int32_t y) {
    uint32_t v;
    memcpy(&v, b.Bits() + int64_t(y) * b.RowBytes() + x * 4, 4);
    return v;
}

class AtfPictures : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        RegisterAtfPictures();
    }
    void TearDown() override {
        SetPictureDecoder(ImageKind::kCompressedTexture, nullptr);
        CoreHeapFixture::TearDown();
    }
};

TEST_F(AtfPictures, TheThreeFamiliesLieSideBySideWithTheirLevelsBeneath) {
    // 8 x 8 pixels in two levels, each family its own colour; white where no level lies.
    AtfWriter w(3, 3, 3, 2);
    const Bytes pvrtc = PvrtcGreen();
    auto times = [](const Bytes& b, int n) {
        Bytes out;
        for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    w.Sub(times(kDxtRed, 4)).Sub(pvrtc).Sub(times(kEtc1Blue, 4)).Sub(times(kEtc2Grey, 4));
    w.Sub(kDxtRed).Sub(pvrtc).Sub(kEtc1Blue).Sub(kEtc2Grey);
    const Bytes tag = BitmapTag(w.Finish());

    PixelBuffer header;
    header.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv env;
    header.BuildCharacterBits(&env, true);
    ASSERT_FALSE(env.failed);
    EXPECT_EQ(header.Width(), 24);
    EXPECT_EQ(header.Height(), 12);
    EXPECT_FALSE(header.HasAlpha());

    PixelBuffer b;
    b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
    BitmapBuildEnv full;
    b.BuildCharacterBits(&full, false);
    ASSERT_FALSE(full.failed);
    ASSERT_NE(b.Bits(), nullptr);
    const struct {
        int32_t x, y;
        uint32_t argb;
    } at[] = {
        {0, 0, 0xFFFF0000},   {7, 7, 0xFFFF0000},   {0, 8, 0xFFFF0000},  {3, 11, 0xFFFF0000},  // DXT, both levels
        {8, 0, 0xFF00FF00},   {15, 7, 0xFF00FF00},  {8, 8, 0xFF00FF00},                         // PVRTC
        {16, 0, 0xFF0202FF},  {23, 7, 0xFF0202FF},  {19, 11, 0xFF0202FF},                       // ETC1
        {4, 8, 0xFFFFFFFF},   {12, 10, 0xFFFFFFFF}, {23, 11, 0xFFFFFFFF},                       // none
    };
    for (const auto& p : at) EXPECT_EQ(PixelAt(b, p.x, p.y), p.argb) << p.x << "," << p.y;
}

TEST_F(AtfPictures, ACubeMapsFacesFormACross) {
    // A 4 x 4 cube map of one level whose faces' DXT pictures have the red 1 to 6 (of 31).
    AtfWriter w(0x80 | 3, 2, 2, 1);
    for (int face = 0; face < 6; ++face) {
        const uint16_t c = uint16_t((face + 1) << 11);
        w.Sub({uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0}).Absent(3);
    }
    AtfBitmapDecoder d(nullptr, 0, nullptr, nullptr);
    EXPECT_FALSE(d.ReadHeader(nullptr)) << "nothing to read";
    const Bytes file = w.Finish();
    PixelBuffer b;
    AtfBitmapDecoder cube(file.data(), int64_t(file.size()), &b, nullptr);
    ASSERT_TRUE(cube.Decode());
    EXPECT_EQ(b.Width(), 48);
    EXPECT_EQ(b.Height(), 18);
    const int32_t faceAt[6][2] = {{0, 1}, {2, 1}, {1, 2}, {1, 0}, {3, 1}, {1, 1}};
    for (int face = 0; face < 6; ++face) {
        const int red = (face + 1) << 3 | (face + 1) >> 2;
        EXPECT_EQ(PixelAt(b, faceAt[face][0] * 4 + 1, faceAt[face][1] * 4 + 2), 0xFF000000u | uint32_t(red) << 16)
            << face;
    }
    EXPECT_EQ(PixelAt(b, 1, 1), 0xFFFFFFFFu) << "beside the cross";
}

}  // namespace

namespace {

TEST_F(AtfPictures, AnAlphaPicturesColoursNeverExceedItsAlpha) {
    // DXT5: alpha 0 and 100 (pixel 0 takes the first, pixel 1 the second) over opaque red.
    const Bytes dxt5 = {0, 100, 0x08, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    const Bytes file = AtfWriter(5, 2, 2, 1).Sub(dxt5).Absent(3).Finish();
    PixelBuffer b;
    AtfBitmapDecoder d(file.data(), int64_t(file.size()), &b, nullptr);
    ASSERT_TRUE(d.Decode());
    EXPECT_TRUE(b.HasAlpha());
    EXPECT_EQ(PixelAt(b, 0, 0), 0x00000000u);
    EXPECT_EQ(PixelAt(b, 1, 0), 0x64640000u);
}

}  // namespace
