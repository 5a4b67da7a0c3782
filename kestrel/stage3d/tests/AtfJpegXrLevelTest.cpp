// Compressed textures whose levels are JPEG XR images made by our own encoder: the decoded
// pixels land in the level as its format keeps them, and a wrong or damaged image fails.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/stage3d/atf/AtfReader.h"
#include "kestrel/stage3d/tests/AtfWriter.h"

using namespace kestrel_stage3d;
using namespace atftest;

namespace {

class AtfJpegXrLevelTest : public CoreHeapFixture {
protected:
    bool Run(const Bytes& file, int32_t mode = AtfReader::kModeDxt)
    {
        held = file;
        delete reader;
        reader = new AtfReader(nullptr, held.data(), int64_t(held.size()), true, 0);
        return reader->Transcode(mode);
    }
    void TearDown() override
    {
        delete reader;
        reader = nullptr;
        CoreHeapFixture::TearDown();
    }
    Bytes held;
    AtfReader* reader = nullptr;
};

// A 4 x 4 texture of the level format `code` holding one JPEG XR image.
Bytes LevelFile(uint8_t code, const Bytes& image) { return AtfWriter(code, 2, 2, 1).Sub(image).Finish(); }

Bytes Image(const Bytes& pixels, uint8_t formatTag, int32_t w = 4, int32_t h = 4)
{
    Bytes out;
    EXPECT_TRUE(EncodeJpegXrPixels(pixels, w, h, formatTag, &out));
    return out;
}

TEST_F(AtfJpegXrLevelTest, TwentyFourAndThirtyTwoBitLevelsHoldTheImagesPixels)
{
    Bytes bgr, bgra;
    for (uint8_t i = 0; i < 16; ++i) {
        const uint8_t b = uint8_t(i * 15), g = uint8_t(200 - i * 7), r = uint8_t(i * 3 + 9), a = uint8_t(255 - i * 11);
        bgr.insert(bgr.end(), {b, g, r});
        bgra.insert(bgra.end(), {b, g, r, a});
    }
    ASSERT_TRUE(Run(LevelFile(0, Image(bgr, 0x0C))));
    const uint8_t* level = reader->GetLevelData(0, 0);
    ASSERT_NE(nullptr, level);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(0, std::memcmp(level + i * 4, &bgr[i * 3], 3)) << i;
        EXPECT_EQ(255, level[i * 4 + 3]) << i;
    }
    ASSERT_TRUE(Run(LevelFile(1, Image(bgra, 0x0F))));
    level = reader->GetLevelData(0, 0);
    ASSERT_NE(nullptr, level);
    EXPECT_EQ(0, std::memcmp(level, bgra.data(), bgra.size()));
}

TEST_F(AtfJpegXrLevelTest, AnEtc2ColourImageFillsItsBlock)
{
    // Code 2 of version 3, one 4 x 4 level: only the ETC2 part's colour image is present, so
    // the block keeps individual mode, the first colour in the high nibbles.
    AtfWriter w(2, 2, 2, 1);
    w.Absent(2 + 3 + 3 + 2);
    w.Sub(Image({0x70, 0x50, 0x30, 0xB0, 0xA0, 0x90}, 0x0C, 1, 2));
    ASSERT_TRUE(Run(w.Finish(), AtfReader::kModeEtc2));
    EXPECT_EQ(0, reader->levelEmpty[0]);
    const uint8_t* level = reader->GetLevelData(0, 0);
    ASSERT_NE(nullptr, level);
    const uint8_t block[8] = {0x7B, 0x5A, 0x39, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(level, block, 8));
}

TEST_F(AtfJpegXrLevelTest, A565LevelIsStoredBottomUp)
{
    // Red in the top five bits of each image word, blue in the bottom five.
    Bytes words;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t w = (i + 3) << 11 | (i * 4 + 1) << 5 | (31 - i);
        words.push_back(uint8_t(w));
        words.push_back(uint8_t(w >> 8));
    }
    ASSERT_TRUE(Run(LevelFile(8, Image(words, 0x0A))));
    const uint8_t* level = reader->GetLevelData(0, 0);
    ASSERT_NE(nullptr, level);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = i % 4, y = i / 4;
        const uint32_t want = (31 - i) << 11 | (i * 4 + 1) << 5 | (i + 3);
        const uint8_t* p = level + ((3 - y) * 4 + x) * 2;
        EXPECT_EQ(want, uint32_t(p[0] | p[1] << 8)) << i;
    }
}

TEST_F(AtfJpegXrLevelTest, WrongOrDamagedImagesFailTheTranscode)
{
    const Bytes bgr(4 * 4 * 3, 0x40);
    const Bytes good = Image(bgr, 0x0C);
    Bytes cut(good.begin(), good.begin() + ptrdiff_t(good.size() / 3));
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"a 32-bit image where 24 bits are expected", LevelFile(0, Image(Bytes(64, 1), 0x0F))},
        {"an image larger than the level", LevelFile(0, Image(Bytes(8 * 4 * 3, 1), 0x0C, 8, 4))},
        {"an image cut short", LevelFile(0, cut)},
        {"not JPEG XR", LevelFile(0, Bytes(40, 0x33))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Run(c.file));
    }
    EXPECT_TRUE(Run(LevelFile(0, good)));
}

}  // namespace
