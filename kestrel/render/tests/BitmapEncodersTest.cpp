// The JPEG and JPEG XR compressors of bitmap encoding, read back by libjpeg's and jxrlib's own
// decoders. Built outside the unity files: jxrlib's headers define min and max as macros.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/render/tests/ImageFixtures.h"

extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace {

// Fills every pixel from its coordinates, so a shifted, swapped or dropped pixel shows up in a
// comparison. Bytes go in as blue, green, red, alpha, with the colours already multiplied by
// alpha. Alpha runs from 56 to 255 on a transparent canvas and never reaches zero. At x 10, y 5 it
// is 255 - 85 = 170, and blue is 90 * 170 / 255 = 60.
std::unique_ptr<CGBitmapCanvas> Painted(int32_t w, int32_t h, bool transparent)
{
    auto c = std::make_unique<CGBitmapCanvas>(nullptr, w, h, transparent ? kCanvasPremultiplied32 : kCanvasOpaque32, 0);
    EXPECT_TRUE(c->CreateBacking());
    c->LockBits(nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = c->GetBits() + y * c->GetRowBytes() + x * 4;
            const uint8_t a = transparent ? uint8_t(255 - (x * 7 + y * 3) % 200) : 255;
            p[0] = uint8_t((x * 5 + 40) * a / 255);
            p[1] = uint8_t((y * 9 + 20) % 256 * a / 255);
            p[2] = uint8_t(((x + y) * 4) % 256 * a / 255);
            p[3] = a;
        }
    c->UnlockBits(false);
    return c;
}

// The stored pixel at x, y as 0xAARRGGBB.
uint32_t Stored(Canvas& c, int32_t x, int32_t y)
{
    c.LockBits(nullptr);
    const uint8_t* p = c.GetBits() + y * c.GetRowBytes() + x * 4;
    const uint32_t v = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    c.UnlockBits(true);
    return v;
}

// Peak signal to noise over the colour channels of the rectangle against decoded 0xAARRGGBB.
double Psnr(Canvas& c, const SRECT& r, const std::vector<uint32_t>& decoded)
{
    // The decoded pixels are read in sequence, row by row from the rectangle's top left corner, so
    // the vector needs one entry for each pixel of the rectangle.
    double sum = 0;
    size_t n = 0, i = 0;
    for (int32_t y = r.ymin; y < r.ymax; ++y)
        for (int32_t x = r.xmin; x < r.xmax; ++x, ++i) {
            const uint32_t s = Stored(c, x, y), d = decoded[i];
            // Shifts 0, 8 and 16 visit blue, green and red; alpha is left out of the measure.
            for (int shift = 0; shift < 24; shift += 8) {
                const double e = double((s >> shift) & 0xFF) - double((d >> shift) & 0xFF);
                sum += e * e;
                ++n;
            }
        }
    // Equal images have no error to divide by, so they get a fixed 99. An error of one level in
    // every channel gives about 48.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

struct JxrImage {
    int32_t width = 0, height = 0;
    bool alpha = false;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, as the file holds them
    // Starts at a value the tests do not expect, so a resolution of 0 must have come from the
    // decoder.
    float resolutionX = -1, resolutionY = -1;
};

// Takes the file by value because the memory stream reads straight from this buffer, which has to
// stay in place until the stream is closed. Returns false with no pixels if the decoder cannot be
// set up.
bool DecodeJxr(std::vector<uint8_t> file, JxrImage* out)
{
    PKImageDecode* d = nullptr;
    WMPStream* ws = nullptr;
    if (Failed(PKImageDecode_Create_WMP(&d)) || Failed(CreateWS_Memory(&ws, file.data(), file.size())) ||
        Failed(d->Initialize(d, ws)))
        return false;
    // Whether there is an alpha plane is known only once Initialize has read the headers, and the
    // mode has to be set before Copy decodes the pixels.
    PKPixelFormatGUID format;
    // Ask for the alpha plane as well when the file has one.
    d->WMP.wmiSCP.uAlphaMode = d->WMP.bHasAlpha ? 2 : 0;
    d->GetPixelFormat(d, &format);
    // Premultiplied and straight alpha both count as alpha here; the values are handed on
    // unconverted.
    out->alpha = IsEqualGUID(format, GUID_PKPixelFormat32bppPRGBA) || IsEqualGUID(format, GUID_PKPixelFormat32bppRGBA);
    d->GetSize(d, &out->width, &out->height);
    d->GetResolution(d, &out->resolutionX, &out->resolutionY);
    const int32_t channels = out->alpha ? 4 : 3;
    // Rows are packed without padding, matching the stride given to Copy: 37 pixels take 111
    // bytes, or 148 with alpha.
    std::vector<uint8_t> raw(size_t(out->width) * out->height * channels);
    PKRect all = {0, 0, out->width, out->height};
    const bool ok = !Failed(d->Copy(d, &all, raw.data(), U32(out->width * channels)));
    d->Release(&d);
    ws->Close(&ws);
    // Red comes first in the decoder's bytes, and a pixel without alpha is given 0xFF so that it
    // compares as opaque.
    for (size_t i = 0; i + channels <= raw.size(); i += channels)
        out->pixels.push_back((out->alpha ? uint32_t(raw[i + 3]) << 24 : 0xFF000000u) | uint32_t(raw[i]) << 16 |
                              uint32_t(raw[i + 1]) << 8 | raw[i + 2]);
    return ok;
}

TEST(BitmapEncoders, JpegOfARectangleReadsBackAtItsSizeAndQuality)
{
    auto c = Painted(37, 21, false);
    // Maximum edges are exclusive, so this is 32 x 18 pixels reaching the canvas's right and
    // bottom edges. Starting away from the origin makes an encoder that ignores the offset fail
    // the comparison.
    const SRECT r = SRECT::Make(5, 37, 3, 21);
    std::vector<uint8_t> high, low, zero, one;
    ASSERT_TRUE(EncodeJpeg(c.get(), r, 95, &high));
    ASSERT_TRUE(EncodeJpeg(c.get(), r, 5, &low));
    ASSERT_TRUE(EncodeJpeg(c.get(), r, 0, &zero));
    ASSERT_TRUE(EncodeJpeg(c.get(), r, 1, &one));
    int w = 0, h = 0;
    const std::vector<uint32_t> back = fixtures::ReferenceJpeg(high, 1, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 18);
    // 35 allows a mean squared error of about 20, or some 4.5 levels per channel.
    EXPECT_GT(Psnr(*c, r, back), 35.0);
    EXPECT_GT(high.size(), low.size());
    EXPECT_EQ(zero, one) << "quality 0 encodes as quality 1";
}

TEST(BitmapEncoders, JpegRefusesRectanglesOutsideTheCanvas)
{
    std::vector<uint8_t> out;
    auto c = Painted(8, 8, false);
    // One column past the 8-pixel width is refused, and so is the empty rectangle after it;
    // neither may write to the output.
    EXPECT_FALSE(EncodeJpeg(c.get(), SRECT::Make(4, 9, 0, 8), 80, &out));
    EXPECT_FALSE(EncodeJpeg(c.get(), SRECT::Make(4, 4, 0, 8), 80, &out));
    EXPECT_TRUE(out.empty());
}

TEST(BitmapEncoders, JpegXrLosslessGivesBackEveryPixelWithOrWithoutAlpha)
{
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        auto c = Painted(45, 19, transparent);
        const SRECT r = SRECT::Make(3, 40, 2, 19);
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeJpegXr(c.get(), r, transparent, 0, JpegXrColorSpace::k444, 0, &file));
        ASSERT_GE(file.size(), 4u);
        // A JPEG XR file opens with these four bytes. The size assertion before this keeps the
        // comparison inside the buffer.
        EXPECT_EQ(0, std::memcmp(file.data(), "II\xBC\x01", 4));
        JxrImage back;
        ASSERT_TRUE(DecodeJxr(file, &back));
        EXPECT_EQ(back.width, 37);
        EXPECT_EQ(back.height, 17);
        EXPECT_EQ(back.alpha, transparent);
        // The file claims no resolution of its own.
        EXPECT_EQ(back.resolutionX, 0.0f);
        EXPECT_EQ(back.resolutionY, 0.0f);
        size_t i = 0, differ = 0;
        for (int32_t y = r.ymin; y < r.ymax; ++y)
            for (int32_t x = r.xmin; x < r.xmax; ++x, ++i)
            {
                // The canvas is compared as stored, still premultiplied, so the encoder must not
                // convert the colours. For the opaque case alpha is forced to 0xFF, as DecodeJxr
                // does.
                const uint32_t want = Stored(*c, x, y) | (transparent ? 0 : 0xFF000000u);
                // The counter advances only on a mismatch, so all of them are counted but just the
                // first three are printed.
                if (back.pixels[i] != want && differ++ < 3)
                    ADD_FAILURE() << std::hex << back.pixels[i] << " " << want;
            }
        EXPECT_EQ(differ, 0u);
    }
}

TEST(BitmapEncoders, JpegXrQuantizationAndColourFormatsTradeSizeForFidelity)
{
    auto c = Painted(64, 48, false);
    const SRECT r = SRECT::Make(0, 64, 0, 48);
    struct Row {
        uint32_t q;
        JpegXrColorSpace cs;
    };
    // Results are kept in row order for the comparisons at the end: rows 0 and 1 differ only in
    // chroma format, rows 1 and 3 only in quantization. Row 2 is held only to the quality floor.
    std::vector<size_t> sizes;
    std::vector<double> psnrs;
    for (const Row& row : {Row{10, JpegXrColorSpace::k444}, Row{10, JpegXrColorSpace::k420},
                           Row{60, JpegXrColorSpace::k422}, Row{100, JpegXrColorSpace::k420}}) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeJpegXr(c.get(), r, false, row.q, row.cs, 0, &file));
        JxrImage back;
        ASSERT_TRUE(DecodeJxr(file, &back));
        // Chroma kept at full resolution and a fine quantization keep this pattern nearly intact.
        const double psnr = Psnr(*c, r, back.pixels);
        // The strict bound applies to the first row alone; 12 merely shows that the picture is
        // still recognisably the same pattern.
        EXPECT_GT(psnr, row.q == 10 && row.cs == JpegXrColorSpace::k444 ? 40.0 : 12.0) << row.q;
        psnrs.push_back(psnr);
        sizes.push_back(file.size());
    }
    EXPECT_GT(sizes[0], sizes[1]) << "4:2:0 keeps less than 4:4:4";
    EXPECT_GT(sizes[1], sizes[3]) << "a coarser quantization keeps less";
    EXPECT_GT(psnrs[1], psnrs[3]);
}

}  // namespace
