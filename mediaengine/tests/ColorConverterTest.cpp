// The engine's colour converter and the RGB rendering of its pictures: the range's extremes and
// clamps, a table built once per colour space, spans outside the picture, and pixels against
// ffmpeg's conversion of the same planes (BT.601 and BT.709, limited and full range, odd sizes,
// padded strides and a part of the picture from an odd column).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/decode/ColorConverter.h"
#include "mediaengine/decode/SoftwareVideoFrame.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

TEST(EngineColorConverter, RangeExtremesAndClampsGiveTheirColours) {
    struct Case {
        int32_t standard;
        bool full;
        uint8_t y, cb, cr;
        uint32_t expected;
    } cases[] = {
        {0, false, 16, 128, 128, 0xFF000000u},   // limited black
        {0, false, 235, 128, 128, 0xFFFFFFFFu},  // limited white
        {0, false, 0, 128, 128, 0xFF000000u},    // below black: clamped
        {0, false, 255, 128, 128, 0xFFFFFFFFu},  // above white: clamped
        {1, false, 16, 128, 128, 0xFF000000u},
        {1, false, 235, 128, 128, 0xFFFFFFFFu},
        // Full range uses all of 0..255 for luma.
        {0, true, 0, 128, 128, 0xFF000000u},
        {0, true, 255, 128, 128, 0xFFFFFFFFu},
        {1, true, 0, 128, 128, 0xFF000000u},
        {1, true, 255, 128, 128, 0xFFFFFFFFu},
        {0, true, 128, 128, 128, 0xFF808080u},
        // Saturated primaries clamp every field that leaves 0..255 (limited BT.601 red, blue).
        {0, false, 81, 90, 240, 0xFFFE0000u},
        {0, false, 41, 240, 110, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "standard " << c.standard << (c.full ? " full " : " limited ") << int(c.y)
                                        << "," << int(c.cb) << "," << int(c.cr));
        ColorConverter converter(nullptr);
        converter.SetColorSpace(c.standard, c.full);
        const uint32_t got = converter.ConvertPixel(c.y, c.cb, c.cr);
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int(got >> shift & 0xFF), int(c.expected >> shift & 0xFF), 1);
        EXPECT_EQ(got >> 24, 0xFFu);
    }
    // Limited range: chroma outside 16..240 acts as its edge.
    ColorConverter converter(nullptr);
    converter.SetColorSpace(0, false);
    EXPECT_EQ(converter.ConvertPixel(100, 0, 255), converter.ConvertPixel(100, 16, 240));
    EXPECT_EQ(converter.ConvertPixel(100, 255, 3), converter.ConvertPixel(100, 240, 16));
    // Full range: they are colours of their own.
    converter.SetColorSpace(0, true);
    EXPECT_NE(converter.ConvertPixel(100, 0, 255), converter.ConvertPixel(100, 16, 240));
}

TEST(EngineColorConverter, TablesAreBuiltOncePerColourSpace) {
    ColorConverter converter(nullptr);
    converter.SetColorSpace(1, false);
    converter.SetColorSpace(1, false);
    EXPECT_EQ(converter.Builds(), 1u);
    converter.SetColorSpace(1, true);
    converter.SetColorSpace(0, true);
    converter.SetColorSpace(0, true);
    EXPECT_EQ(converter.Builds(), 3u);
}

// A picture of a format the converter reads at full chroma resolution, planes given by hand.
class FullChromaPicture final : public VideoBuffer {
public:
    FullChromaPicture(int32_t width, int32_t height) : y(size_t(width) * height), cb(y.size()), cr(y.size()) {
        SetSize(width, height);
        planes.y = y.data();
        planes.cb = cb.data();
        planes.cr = cr.data();
        planes.lumaStride = planes.chromaStride = width;
        planes.rows = height;
    }
    bool DrawInto(const VideoFrameBuffer&) override { return false; }
    const PicturePlanes* Lock() override { return &planes; }
    int32_t GetFormat() override { return 9; }
    std::vector<uint8_t> y, cb, cr;
    PicturePlanes planes;
};

TEST(EngineColorConverter, SpansOutsideThePictureAndPicturesWithoutPlanesAreBlack) {
    ColorConverter converter(nullptr);
    converter.SetColorSpace(0, true);
    std::vector<uint32_t> row(8, 0x12345678u);
    SoftwareVideoFrame empty(0, 0, 3, 32);
    EXPECT_TRUE(converter.ConvertRow(&empty, row.data(), 0, 0, 8));
    EXPECT_EQ(row, std::vector<uint32_t>(8, 0xFF000000u));
    EXPECT_TRUE(converter.ConvertRow(nullptr, row.data(), 0, 0, 8));

    FullChromaPicture picture(6, 2);
    std::fill(picture.y.begin(), picture.y.end(), 255);
    std::fill(picture.cb.begin(), picture.cb.end(), 128);
    std::fill(picture.cr.begin(), picture.cr.end(), 128);
    // Past the right edge, below the last row, before the first column.
    for (auto [x, y, n] : {std::array<int32_t, 3>{2, 0, 5}, {0, 2, 3}, {-1, 0, 2}, {0, -1, 2}}) {
        std::fill(row.begin(), row.end(), 0x12345678u);
        EXPECT_TRUE(converter.ConvertRow(&picture, row.data(), x, y, n));
        EXPECT_EQ(std::vector<uint32_t>(row.begin(), row.begin() + n), std::vector<uint32_t>(size_t(n), 0xFF000000u));
    }
    // Full-resolution chroma: each pair of pixels takes the chroma of its first column.
    picture.cr[2] = 255;  // row 0, column 2: red in columns 2 and 3
    picture.cr[3] = 0;    // never read
    EXPECT_TRUE(converter.ConvertRow(&picture, row.data(), 0, 0, 5));
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
    EXPECT_EQ(row[1], 0xFFFFFFFFu);
    EXPECT_EQ(row[2], row[3]);
    EXPECT_EQ(row[2] >> 16 & 0xFF, 0xFFu);
    EXPECT_LT(row[2] >> 8 & 0xFF, 0xC0u);
    EXPECT_EQ(row[4], 0xFFFFFFFFu);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Planes of an odd-sized picture whose values stay inside the limited range (the ranges clamp
// differently outside it), and the same planes with one more luma column and row, which hold
// the same chroma: what ffmpeg converts for the odd picture.
struct OddPlanes {
    int32_t width = 37, height = 23;
    std::vector<uint8_t> y, cb, cr;
    std::vector<uint8_t> paddedFile;
    OddPlanes() {
        const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) y.push_back(uint8_t(20 + (c * 11 + r * 7 + (c * r) % 13) % 210));
        for (int32_t r = 0; r < ch; ++r)
            for (int32_t c = 0; c < cw; ++c) {
                cb.push_back(uint8_t(24 + (c * 23 + r * 5) % 200));
                cr.push_back(uint8_t(30 + (c * 9 + r * 31) % 190));
            }
        for (int32_t r = 0; r < height + 1; ++r)
            for (int32_t c = 0; c < width + 1; ++c)
                paddedFile.push_back(y[size_t(std::min(r, height - 1)) * width + size_t(std::min(c, width - 1))]);
        paddedFile.insert(paddedFile.end(), cb.begin(), cb.end());
        paddedFile.insert(paddedFile.end(), cr.begin(), cr.end());
    }
    // The planes as a decoder hands them over.
    PicturePlanes Record(int32_t standard, bool fullRange) const {
        PicturePlanes planes;
        planes.y = const_cast<uint8_t*>(y.data());
        planes.cb = const_cast<uint8_t*>(cb.data());
        planes.cr = const_cast<uint8_t*>(cr.data());
        planes.lumaStride = width;
        planes.chromaStride = (width + 1) / 2;
        planes.rows = height;
        planes.colorStandard = standard;
        planes.fullRange = fullRange;
        return planes;
    }
};

TEST(EngineColorConverter, PicturesConvertAsFfmpegConvertsThem) {
    ScratchDir dir;
    const OddPlanes in;
    const std::string source = dir.File("padded.yuv");
    WriteBytes(source, in.paddedFile);
    struct Space {
        int32_t standard;
        bool full;
        const char* matrix;
        const char* range;
    } spaces[] = {
        {0, false, "bt601", "tv"}, {1, false, "bt709", "tv"}, {0, true, "bt601", "pc"}, {1, true, "bt709", "pc"}};
    for (const Space& s : spaces) {
        SCOPED_TRACE(testing::Message() << s.matrix << " " << s.range);
        const std::string out = dir.File(std::string(s.matrix) + s.range + ".bgra");
        ASSERT_TRUE(Ffmpeg("-nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s " + std::to_string(in.width + 1) +
                           "x" + std::to_string(in.height + 1) + " -i '" + source + "' -vf scale=in_color_matrix=" +
                           s.matrix + ":in_range=" + s.range + ",format=bgra -f rawvideo '" + out + "'"));
        const std::vector<uint8_t> reference = ReadFile(out);
        const int32_t refWidth = in.width + 1;
        ASSERT_EQ(reference.size(), size_t(refWidth) * (in.height + 1) * 4);

        // The planes copied into a picture whose rows are padded to 32 bytes.
        SoftwareVideoFrame picture(in.width, in.height, 3, 32);
        ASSERT_TRUE(picture.CopyPlanes(in.Record(s.standard, s.full)));
        ASSERT_GT(picture.Lock()->lumaStride, in.width);
        picture.Unlock();

        // The whole picture, then its part from column 5, row 3 (chroma pairs start mid-pair).
        struct Part {
            int32_t x, y, width, height;
        } parts[] = {{0, 0, in.width, in.height}, {5, 3, 21, 13}};
        for (const Part& part : parts) {
            SCOPED_TRACE(testing::Message() << "part at " << part.x << "," << part.y);
            std::vector<uint32_t> rgb(size_t(part.width + 3) * part.height, 0);
            RGBRenderTarget target;
            target.pixels = rgb.data();
            target.stride = (part.width + 3) * 4;  // rows padded past the width
            target.width = part.width;
            target.rows = part.height;
            target.sourceX = int32_t((int64_t(part.x) << 16) / in.width) + 1;
            target.sourceY = int32_t((int64_t(part.y) << 16) / in.height) + 1;
            target.sourceWidth = int32_t((int64_t(part.width) << 16) / in.width) + 1;
            target.sourceHeight = int32_t((int64_t(part.height) << 16) / in.height) + 1;
            ASSERT_TRUE(picture.RenderRGB(target));
            ASSERT_EQ(target.width, part.width);
            int worst = 0;
            for (int32_t r = 0; r < part.height; ++r)
                for (int32_t c = 0; c < part.width; ++c) {
                    const uint32_t p = rgb[size_t(r) * (part.width + 3) + size_t(c)];
                    const uint8_t* q = &reference[(size_t(r + part.y) * refWidth + size_t(c + part.x)) * 4];
                    ASSERT_EQ(p >> 24, 0xFFu);
                    worst = std::max({worst, std::abs(int(p & 0xFF) - q[0]), std::abs(int(p >> 8 & 0xFF) - q[1]),
                                      std::abs(int(p >> 16 & 0xFF) - q[2])});
                }
            // ffmpeg's SIMD conversion keeps fewer fraction bits than the tables.
            EXPECT_LE(worst, 3);
            EXPECT_EQ(rgb[size_t(part.width)], 0u) << "wrote past the row";
        }
    }
}

TEST(EngineColorConverter, RenderingScalesByNearestNeighbourAndShowsTheWholePictureAtAnyDisplaySize) {
    const OddPlanes in;
    SoftwareVideoFrame picture(in.width, in.height, 3, 16);
    ASSERT_TRUE(picture.CopyPlanes(in.Record(0, false)));
    auto render = [&](int32_t width, int32_t rows) {
        std::vector<uint32_t> rgb(size_t(width) * rows);
        RGBRenderTarget target;
        target.pixels = rgb.data();
        target.stride = width * 4;
        target.width = width;
        target.rows = rows;
        EXPECT_TRUE(picture.RenderRGB(target));
        return rgb;
    };
    const std::vector<uint32_t> full = render(in.width, in.height);
    // Twice the size: every pixel twice, every row twice.
    const std::vector<uint32_t> doubled = render(in.width * 2, in.height * 2);
    for (int32_t r = 0; r < in.height * 2; ++r)
        for (int32_t c = 0; c < in.width * 2; ++c)
            ASSERT_EQ(doubled[size_t(r) * in.width * 2 + size_t(c)], full[size_t(r / 2) * in.width + size_t(c / 2)])
                << r << "," << c;
    // Shown wider than its content (non-square pixels), the picture still renders all of itself.
    ASSERT_TRUE(picture.SetDisplaySize(in.width * 3 / 2, in.height));
    EXPECT_EQ(render(in.width, in.height), full);
    // A target without pixels, rows or width is refused.
    RGBRenderTarget none;
    EXPECT_FALSE(picture.RenderRGB(none));
}

// A pooled picture is refilled with planes of another colour space after it was rendered: its
// next render must use the new planes' colours (an unspecified standard counts as BT.601).
TEST(EngineColorConverter, RefilledPicturesRenderInTheirNewColourSpace) {
    struct Case {
        bool attach;
        int32_t standard;
        bool full;
        int32_t expectedStandard;
    } cases[] = {
        {false, 1, true, 1}, {false, 1, false, 1}, {false, -1, true, 0}, {false, 2, false, 2},
        {true, 1, true, 1},  {true, -1, true, 0},  {true, 0, false, 0},
    };
    const int32_t width = 4, height = 2;
    std::vector<uint8_t> y(width * height, 100), cb(width / 2 * height / 2, 90), cr(cb.size(), 200);
    PicturePlanes record;
    record.y = y.data();
    record.cb = cb.data();
    record.cr = cr.data();
    record.lumaStride = width;
    record.chromaStride = width / 2;
    record.rows = height;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.attach ? "attach " : "copy ") << c.standard << (c.full ? " full" : " limited"));
        SoftwareVideoFrame picture(width, height, 3, 16);
        std::vector<uint32_t> rgb(size_t(width) * height);
        RGBRenderTarget target;
        target.pixels = rgb.data();
        target.stride = width * 4;
        target.width = width;
        target.rows = height;
        record.colorStandard = 0;
        record.fullRange = false;
        ASSERT_TRUE(picture.CopyPlanes(record));
        ASSERT_TRUE(picture.RenderRGB(target));
        record.colorStandard = c.standard;
        record.fullRange = c.full;
        ASSERT_TRUE(c.attach ? picture.AttachPlanes(record) : picture.CopyPlanes(record));
        int32_t standard = -2;
        bool full = !c.full;
        picture.GetColorSpace(&standard, &full);
        EXPECT_EQ(standard, c.expectedStandard);
        EXPECT_EQ(full, c.full);
        target.width = width;
        ASSERT_TRUE(picture.RenderRGB(target));
        ColorConverter expected(nullptr);
        expected.SetColorSpace(c.expectedStandard, c.full);
        EXPECT_EQ(rgb, std::vector<uint32_t>(rgb.size(), expected.ConvertPixel(100, 90, 200)));
    }
}

}  // namespace
