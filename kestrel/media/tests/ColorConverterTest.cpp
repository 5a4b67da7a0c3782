// The YUV converter: its coefficients per colour standard, both pixel arithmetics against the
// reference formulas written out here, whole-picture layouts (bottom-up, alpha, interleaved
// chroma, odd sizes, small targets), the sampling entry points and the camera's RGB input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kestrel/media/yuv/CodecMemory.h"
#include "kestrel/media/yuv/ColorConverter.h"

using namespace codecs;

namespace yuvtest {

// The deleter makes the converter a scoped value, so a failed ASSERT, which leaves the test early,
// still destroys it.
struct ConverterDeleter {
    void operator()(ColorConverter_t* c) const { DestroyColorConverter(c); }
};
using Converter = std::unique_ptr<ColorConverter_t, ConverterDeleter>;

// The result may be null, as the pointer is passed on unchecked. One test asserts on it; the
// others use it directly.
Converter Make(int32_t standard, bool fullRange) { return Converter(CreateColorConverter(standard, fullRange)); }

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 255); }

// The table arithmetic's result written as its definition: each channel from the doubles of the
// standard, clamped.
struct YuvReference {
    // The weights kr and kb define the rest: Cr to red is 2 - 2*kr, Cb to blue is 2 - 2*kb, and
    // green takes what keeps the luma sum balanced. For kr 0.299 and kb 0.114 that gives 1.402,
    // 1.772, and for green 0.714 and 0.344.
    double kr, kb, offset, scale, crToR, cbToB, crToG, cbToG;
    YuvReference(int standard, bool full) {
        // A standard other than 1, 2 or 3 falls through to 0.299 and 0.114, so unknown numbers
        // share the values of standard 0.
        kr = standard == 1 ? 0.2126 : standard == 2 ? 0.212 : standard == 3 ? 0.3 : 0.299;
        kb = standard == 1 ? 0.0722 : standard == 2 ? 0.087 : standard == 3 ? 0.11 : 0.114;
        crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
        double gr = kr * crToR, gb = kb * cbToB;
        offset = 0, scale = 1;
        // Video range stretches 219 luma steps and 224 chroma steps to 255. The green products are
        // scaled here too, before the division below, so that they stay in proportion to red and
        // blue.
        if (!full) {
            const double s = 255.0 / 224.0;
            gr *= s, gb *= s, crToR *= s, cbToB *= s, offset = 16, scale = 255.0 / 219.0;
        }
        crToG = gr / (1 - kr - kb), cbToG = gb / (1 - kr - kb);
    }
    // Takes a value in 256ths to which the caller has added 128, and so rounds to the nearest
    // integer. The shift floors negatives: -300 + 128 = -172 gives -1, the nearest to -1.17.
    static int32_t Fixed(double x) { return static_cast<int32_t>(std::trunc(x)) >> 8; }
    // Luma is held to 16..235 and the chroma difference to -112..112 in both ranges, full range
    // included. Each contribution is rounded by itself before the sum is clamped; green therefore
    // has three roundings, and rounding its total once could differ by one.
    uint32_t Pixel(int y, int u, int v) const {
        const int yc = std::clamp(y, 16, 235);
        const int32_t ly = Fixed((yc - offset) * scale * 256 + 128);
        const int du = std::clamp(u - 128, -112, 112), dv = std::clamp(v - 128, -112, 112);
        const int32_t r = Clamp(ly + Fixed(256 * crToR * dv + 128));
        const int32_t g = Clamp(ly + Fixed(-256 * cbToG * du + 128) + Fixed(-256 * crToG * dv + 128));
        const int32_t b = Clamp(ly + Fixed(256 * cbToB * du + 128));
        return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    }
};

// Luma is scaled in 128ths and chroma in 64ths, so halving the luma product brings both to 64ths
// before the shift by 6. The halving floors, which matters for luma below the offset. Nothing is
// added before the shift, so results round down, and inputs are not clamped as they are in
// YuvReference.
uint32_t IntegerReference(const int32_t* k, int y, int u, int v) {
    const int32_t ys = static_cast<int32_t>(std::floor((y - k[0]) * k[1] / 2.0));
    const int du = u - 128, dv = v - 128;
    const int32_t r = Clamp((ys + k[2] * dv) >> 6), g = Clamp((ys - k[4] * dv - k[5] * du) >> 6);
    const int32_t b = Clamp((ys + k[3] * du) >> 6);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

TEST(ColorConverter, CoefficientsOfEachStandardAndRange) {
    // The chroma columns are the real factors times 64, rounded, and the luma scale is times 128.
    // For standard 0 in video range, 1.402 * 255 / 224 * 64 = 102.1 gives 102, and 255 / 219 * 128
    // = 149.04 gives 149. Standard 7 must match standard 0.
    const struct {
        int standard;
        bool full;
        int32_t scale, crToR, cbToB, crToG, cbToG;
    } kCases[] = {
        {0, false, 149, 102, 129, 52, 25}, {0, true, 128, 90, 113, 46, 22},   {1, false, 149, 115, 135, 34, 14},
        {1, true, 128, 101, 119, 30, 12},  {2, false, 149, 115, 133, 35, 17}, {2, true, 128, 101, 117, 31, 15},
        {3, false, 149, 102, 130, 52, 24}, {3, true, 128, 90, 114, 46, 21},   {7, false, 149, 102, 129, 52, 25},
    };
    for (const auto& c : kCases) {
        Converter cv = Make(c.standard, c.full);
        ASSERT_TRUE(cv);
        const int32_t* k = cv->coefficients;
        EXPECT_EQ(k[kLumaOffset], c.full ? 0 : 16) << c.standard;
        EXPECT_EQ(k[kLumaScale], c.scale) << c.standard << c.full;
        EXPECT_EQ(k[kCrToR], c.crToR) << c.standard << c.full;
        EXPECT_EQ(k[kCbToB], c.cbToB) << c.standard << c.full;
        EXPECT_EQ(k[kCrToG], c.crToG) << c.standard << c.full;
        EXPECT_EQ(k[kCbToG], c.cbToG) << c.standard << c.full;
        EXPECT_EQ(k[kChromaOffset], 128);
        // Integer division: 149 is stored as 74. The pixel formula halves the whole product
        // instead, and 219 * 149 / 2 = 16315 while 219 * 74 = 16206, so this factor alone does not
        // reproduce it.
        EXPECT_EQ(cv->vectors[8 * kLumaScale + 3], c.scale / 2);
        // Aligned 128-bit loads need an address divisible by 16, so the allocation in
        // CreateColorConverter has to keep this as well as the layout of the struct.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(cv->vectors) % 16, 0u);
        // Multiplying by 0x10001 repeats a 16-bit value in both halves of the word: 102 becomes
        // 0x00660066.
        EXPECT_EQ(cv->pairs[kCrToR][0], uint32_t(c.crToR) * 0x10001u);
    }
}

TEST(ColorConverter, KnownPixelsOfVideoRange) {
    Converter c = Make(0, false);
    EXPECT_EQ(ConvertPixelTable(c.get(), 16, 128, 128), 0xFF000000u);
    EXPECT_EQ(ConvertPixelTable(c.get(), 235, 128, 128), 0xFFFFFFFFu);
    // Middle grey by the table: (128 - 16) * 255 / 219 = 130.4, which rounds to 130, or 0x82.
    EXPECT_EQ(ConvertPixelTable(c.get(), 128, 128, 128), 0xFF828282u);
    EXPECT_EQ(ConvertPixelInteger(c.get(), 16, 128, 128), 0xFF000000u);
    // The integer arithmetic's halved scale stops one short of white.
    EXPECT_EQ(ConvertPixelInteger(c.get(), 235, 128, 128), 0xFFFEFEFEu);
}

TEST(ColorConverter, FullRangeClampsTheTableInputOnly) {
    Converter c = Make(0, true);
    // Luma 3 is raised to 16 and 250 lowered to 235 before the table arithmetic, although the full
    // range has no offset.
    EXPECT_EQ(ConvertPixelTable(c.get(), 3, 128, 128), ConvertPixelTable(c.get(), 16, 128, 128));
    EXPECT_EQ(ConvertPixelTable(c.get(), 250, 128, 128), ConvertPixelTable(c.get(), 235, 128, 128));
    // With scale 128 and offset 0 the integer form returns luma unchanged: 3 * 128 / 2 = 192, and
    // 192 >> 6 = 3.
    EXPECT_EQ(ConvertPixelInteger(c.get(), 3, 128, 128), 0xFF030303u);
    EXPECT_EQ(ConvertPixelInteger(c.get(), 250, 128, 128), 0xFFFAFAFAu);
}

// The packed lanes with their saturation give the clamped channel sums: every input of the
// usual set-up, every fifth chroma value (the extremes included) of the others.
TEST(ColorConverter, BothArithmeticsMatchTheirFormulas) {
    for (int standard : {0, 1, 2, 3}) {
        for (bool full : {false, true}) {
            Converter c = Make(standard, full);
            const YuvReference ref(standard, full);
            // A step of 5 lands on both 0 and 255, since 255 = 51 * 5. It misses neutral chroma,
            // 128, which the full sweep of the usual set-up covers.
            const int step = standard == 0 && !full ? 1 : 5;
            // Mismatches are counted, not asserted one by one, so a wrong coefficient gives one
            // failure per set-up instead of up to millions.
            int tableWrong = 0, integerWrong = 0;
            for (int y = 0; y < 256; ++y)
                for (int u = 0; u < 256; u += step)
                    for (int v = 0; v < 256; v += step) {
                        tableWrong +=
                            ConvertPixelTable(c.get(), uint8_t(y), uint8_t(u), uint8_t(v)) != ref.Pixel(y, u, v);
                        integerWrong += ConvertPixelInteger(c.get(), uint8_t(y), uint8_t(u), uint8_t(v)) !=
                                        IntegerReference(c->coefficients, y, u, v);
                    }
            EXPECT_EQ(tableWrong, 0) << standard << full;
            EXPECT_EQ(integerWrong, 0) << standard << full;
        }
    }
}

TEST(ColorConverter, SetupWithTheStoredStandardChangesNothing) {
    Converter c = Make(1, false);
    // The raw bytes of the whole struct are copied, so a change in any field shows. The comparison
    // sees final contents only: a set-up that rewrote the same values would pass too.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(c.get()), reinterpret_cast<uint8_t*>(c.get() + 1));
    SetupColorConverter(c.get(), 1, false);
    EXPECT_EQ(std::memcmp(before.data(), c.get(), before.size()), 0);
    // A different standard does take effect, together with the new range: the luma scale goes from
    // 149 to 128.
    SetupColorConverter(c.get(), 0, true);
    EXPECT_EQ(c->coefficients[kLumaScale], 128);
    EXPECT_EQ(c->standard, 0);
}

// A picture of random samples with the decoder handle's header around it.
struct Picture {
    // The strides exceed the plane widths by different amounts, so code that steps by the width or
    // mixes up two strides reads wrong samples. Chroma sizes round up: a 15 by 3 picture has 8 by
    // 2 chroma samples.
    int32_t width, height, lumaStride, chromaStride, alphaStride;
    std::vector<uint8_t> y, u, v, a;
    PlaneSet planes{};
    DecodedPicture header{};
    Converter converter;
    Picture(int32_t w, int32_t h, bool alpha, uint32_t seed)
        : width(w),
          height(h),
          lumaStride(w + 7),
          chromaStride((w + 1) / 2 + 5),
          alphaStride(w + 3),
          converter(Make(0, false)) {
        std::mt19937 rng(seed);
        auto fill = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& s : p) s = uint8_t(rng());
        };
        fill(y, size_t(lumaStride) * h);
        fill(u, size_t(chromaStride) * ((h + 1) / 2));
        fill(v, size_t(chromaStride) * ((h + 1) / 2));
        if (alpha) {
            fill(a, size_t(alphaStride) * h);
            // Random alpha is seldom zero, so zeros are planted at each seventh sample to exercise
            // the transparent case.
            for (size_t i = 0; i < a.size(); i += 7) a[i] = 0;
        }
        planes = {y.data(), u.data(), v.data(), alpha ? a.data() : nullptr};
        // The header points into this object's own planes member, so a Picture must stay where it
        // was built. The vectors may be edited in place but not resized.
        header = {nullptr, converter.get(), w, h, &planes, lumaStride, chromaStride, alphaStride};
    }
    int Y(int x, int r) const { return y[size_t(r) * lumaStride + x]; }
    // One chroma sample serves a block of two by two pixels: pixel (5, 3) uses column 2 of chroma
    // row 1.
    int U(int x, int r) const { return u[size_t(r / 2) * chromaStride + x / 2]; }
    int V(int x, int r) const { return v[size_t(r / 2) * chromaStride + x / 2]; }
};

// A 32-bit output buffer prefilled with a marker. Opaque output has 0xFF in its top byte, so it
// can't be mistaken for 0x12345678, and the padding pixels after each row reveal writes past the
// width.
struct Target {
    std::vector<uint32_t> pixels;
    ConvertTarget t{};
    Target(int32_t w, uint32_t h, bool bottomUp, int32_t pad = 3) : pixels(size_t(w + pad) * h, 0x12345678u) {
        t = {
            ConvertTarget::kPixels32, w, h, bottomUp, uint32_t(w + pad) * 4, reinterpret_cast<uint8_t*>(pixels.data())};
    }
    // The row is a row in memory, not in the picture. For a bottom-up target the caller turns it
    // round: picture row r lies at height - 1 - r.
    uint32_t At(int x, int row) const { return pixels[size_t(row) * (t.stride / 4) + x]; }
};

// The vector rows against the one-pixel formula, over widths that leave every remainder, odd
// heights included.
TEST(ColorConverter, RenderedPicturesEqualTheIntegerFormula) {
    for (auto [w, h] : {std::pair{1, 1}, {15, 3}, {16, 2}, {33, 7}, {64, 48}, {100, 51}}) {
        // The seed comes from the size, so a failing size reproduces with the same samples.
        Picture p(w, h, false, uint32_t(w * 31 + h));
        Target t(w, uint32_t(h), false);
        ASSERT_EQ(RenderDecodedPicture(&p.header, w, h, p.planes, p.lumaStride, p.chromaStride, 0, &t.t), 0);
        int wrong = 0;
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x)
                wrong += t.At(x, r) != IntegerReference(p.converter->coefficients, p.Y(x, r), p.U(x, r), p.V(x, r));
            // The three padding pixels of each row must still hold the marker; a vector store that
            // runs past the width counts as wrong.
            for (int x = w; x < w + 3; ++x) wrong += t.At(x, r) != 0x12345678u;
        }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

TEST(ColorConverter, BottomUpTargetTallerThanThePicture) {
    Picture p(20, 5, false, 9);
    Target t(20, 8, true);
    ASSERT_EQ(DecodedPictureRender(&p.header, &t.t), 0);
    // Picture row 0 lands in the last memory row, 7, and picture row 4 in row 3. Memory rows 0 to
    // 2 lie above the picture's reach and keep the marker.
    for (int r = 0; r < 5; ++r)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(t.At(x, 7 - r), IntegerReference(p.converter->coefficients, p.Y(x, r), p.U(x, r), p.V(x, r)));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(t.At(0, r), 0x12345678u);
}

TEST(ColorConverter, TargetSmallerOrOfAnotherKindIsLeftAlone) {
    Picture p(20, 6, false, 2);
    // One column or one row too few is enough to refuse the whole picture. The call still returns
    // 0, so the return value alone does not tell that something was drawn.
    Target narrow(19, 6, false), low(20, 5, false);
    EXPECT_EQ(DecodedPictureRender(&p.header, &narrow.t), 0);
    EXPECT_EQ(DecodedPictureRender(&p.header, &low.t), 0);
    EXPECT_TRUE(std::all_of(narrow.pixels.begin(), narrow.pixels.end(), [](uint32_t v) { return v == 0x12345678u; }));
    EXPECT_TRUE(std::all_of(low.pixels.begin(), low.pixels.end(), [](uint32_t v) { return v == 0x12345678u; }));
    Target other(20, 6, false);
    other.t.kind = 2;
    EXPECT_EQ(DecodedPictureRender(&p.header, &other.t), kConvertBadTarget);
    EXPECT_EQ(DecodedPictureRender(&p.header, nullptr), 0);
    // With empty planes the same unsupported target gives 0 instead of kConvertBadTarget, so
    // missing planes have to be noticed before the target's kind is judged.
    PlaneSet none{};
    p.header.planes = &none;
    EXPECT_EQ(DecodedPictureRender(&p.header, &other.t), 0);
}

TEST(ColorConverter, AlphaLimitsEachChannelAndZeroIsTransparent) {
    Picture p(9, 4, true, 5);
    // Written after construction but in place, so the plane pointer in the header stays valid.
    p.a[0] = 0;
    p.a[1] = 128;
    Target t(9, 4, false);
    ASSERT_EQ(DecodedPictureRender(&p.header, &t.t), 0);
    EXPECT_EQ(t.At(0, 0), 0u);
    const uint32_t limited = t.At(1, 0);
    EXPECT_EQ(limited >> 24, 128u);
    for (int shift : {0, 8, 16}) EXPECT_LE((limited >> shift) & 0xFF, 128u);
    // Pictures with alpha are expected to follow the table arithmetic, while the opaque planar
    // ones above follow the integer one. The two differ by one at white, so the references are not
    // interchangeable.
    const YuvReference ref(0, false);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 9; ++x) {
            // Alpha caps the channels, it does not multiply them: with alpha 128 a channel of 200
            // becomes 128 and one of 90 stays 90. Zero alpha clears the whole word.
            const uint32_t al = p.a[size_t(r) * p.alphaStride + x];
            const uint32_t c = ref.Pixel(p.Y(x, r), p.U(x, r), p.V(x, r));
            const uint32_t want = al == 0 ? 0
                                          : al << 24 | std::min((c >> 16) & 0xFF, al) << 16 |
                                                std::min((c >> 8) & 0xFF, al) << 8 | std::min(c & 0xFF, al);
            ASSERT_EQ(t.At(x, r), want) << x << "," << r;
        }
}

TEST(ColorConverter, InterleavedChromaHoldsVThenU) {
    Picture p(10, 4, false, 3);
    std::vector<uint8_t> vu(size_t(10) * 2);
    // The values differ from byte to byte, so swapped U and V or a wrong column changes the
    // expected colour.
    for (size_t i = 0; i < vu.size(); ++i) vu[i] = uint8_t(i * 23 + 40);
    // Nothing but the pointers marks the layout: U starts one byte after V in the same buffer, and
    // both share a stride of 10.
    PlaneSet planes{p.y.data(), vu.data() + 1, vu.data(), nullptr};
    Target t(10, 4, false);
    ASSERT_EQ(RenderDecodedPicture(&p.header, 10, 4, planes, p.lumaStride, 10, 0, &t.t), 0);
    const YuvReference ref(0, false);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 10; ++x) {
            // For x = 5, x & ~1 is 4, so V is byte 4 and U byte 5. Unlike separate planes, this
            // layout is checked against the table arithmetic.
            const uint8_t* row = vu.data() + (r / 2) * 10;
            ASSERT_EQ(t.At(x, r), ref.Pixel(p.Y(x, r), row[(x & ~1) + 1], row[x & ~1]));
        }
}

TEST(ColorConverter, SamplingRowsAndPixels) {
    Picture p(12, 6, false, 8);
    std::vector<uint32_t> row(5);
    // A row from an odd column pairs each later pixel with its own chroma sample.
    ASSERT_EQ(DecodedPictureSampleRow(&p.header, int64_t(3) << 16 | 0x8000, int64_t(4) << 16, 5, row.data()), 0);
    // Positions are 16.16 fixed point, and the fraction is dropped: 3.5 starts at column 3, not 4.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(row[size_t(i)],
                  IntegerReference(p.converter->coefficients, p.Y(3 + i, 4), p.U(3 + i, 4), p.V(3 + i, 4)));
    // Past the right edge or the last row: opaque black.
    ASSERT_EQ(DecodedPictureSampleRow(&p.header, int64_t(8) << 16, 0, 5, row.data()), 0);
    // Columns 8 to 12 were asked of a picture 12 wide. One column too many turns the whole row
    // black, the four valid pixels included.
    EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](uint32_t v) { return v == 0xFF000000u; }));
    uint32_t px = 1;
    DecodedPictureSamplePixel(&p.header, 12, 0, &px);
    EXPECT_EQ(px, 0xFF000000u);
    DecodedPictureSamplePixel(&p.header, 5, 5, &px);
    // A single sampled pixel uses the table arithmetic, a sampled row the integer one.
    const YuvReference ref(0, false);
    EXPECT_EQ(px, ref.Pixel(p.Y(5, 5), p.U(5, 5), p.V(5, 5)));
    // 16-bit forms: 5-5-5 for format 4, otherwise 5-6-5 with the lowest green bit clear.
    const uint32_t r = (px >> 19) & 31, g = (px >> 11) & 31, b = (px >> 3) & 31;
    // Both 16-bit forms keep the top five bits of each channel. In 5-6-5 green moves up by 6
    // instead of 5, which leaves bit 5, mask 0x20, at zero.
    uint16_t s = 0;
    DecodedPictureSamplePixel16(&p.header, 5, 5, &s, 4);
    EXPECT_EQ(s, r << 10 | g << 5 | b);
    DecodedPictureSamplePixel16(&p.header, 5, 5, &s, 0);
    EXPECT_EQ(s, r << 11 | g << 6 | b);
    EXPECT_EQ(s & 0x20, 0);
    std::vector<uint16_t> row16(4, 7);
    DecodedPictureSampleRow16(&p.header, int64_t(5) << 16, int64_t(5) << 16, 4, row16.data(), 0);
    EXPECT_EQ(row16[0], s);
    // Four pixels from column 10 pass the edge at 12. These formats carry no alpha, so black is
    // plain 0 here, against 0xFF000000 in the 32-bit calls.
    DecodedPictureSampleRow16(&p.header, int64_t(10) << 16, 0, 4, row16.data(), 0);
    EXPECT_TRUE(std::all_of(row16.begin(), row16.end(), [](uint16_t v) { return v == 0; }));
    DecodedPictureSamplePixel16(&p.header, -1, 0, &s, 0);
    EXPECT_EQ(s, 0);
    // A null handle writes nothing.
    px = 7;
    EXPECT_EQ(DecodedPictureSamplePixel(nullptr, 0, 0, &px), 0);
    EXPECT_EQ(px, 7u);
}

TEST(ColorConverter, CameraFramesUseTheTablesAndStayInsideTheTarget) {
    Picture p(14, 6, false, 4);
    // The target is bottom-up, so frame row r is looked up at memory row 5 - r below.
    Target t(14, 6, true);
    ConvertYUV420ToRGB32(p.converter.get(), 14, 6, p.lumaStride, p.chromaStride, p.y.data(), p.u.data(), p.v.data(),
                         &t.t);
    const YuvReference ref(0, false);
    for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 14; ++x) ASSERT_EQ(t.At(x, 5 - r), ref.Pixel(p.Y(x, r), p.U(x, r), p.V(x, r)));
    // A target smaller than the frame receives only what fits in it.
    Target small(8, 3, false, 0);
    std::vector<uint32_t> guard(64, 0xABCDEF01u);
    ConvertYUV420ToRGB32(p.converter.get(), 14, 6, p.lumaStride, p.chromaStride, p.y.data(), p.u.data(), p.v.data(),
                         &small.t);
    // The 14 by 6 frame is cropped, not scaled or refused: its top left 8 by 3 pixels must arrive.
    // This differs from DecodedPictureRender, which leaves a small target untouched.
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(small.At(x, r), ref.Pixel(p.Y(x, r), p.U(x, r), p.V(x, r)));
}

// RGB input into the encoder's padded planes.
struct RgbImage {
    std::vector<uint8_t> bytes;
    InputImage image{};
    RgbImage(int w, int h, int bpp, bool bottomUp, uint32_t seed) {
        std::mt19937 rng(seed);
        // Four extra bytes end each row, so stepping by width times bpp goes astray from the
        // second row on.
        const uint32_t stride = uint32_t(w * bpp + 4);
        bytes.resize(size_t(stride) * h);
        // The fourth byte of 32-bit pixels is random too, so a converter that let it into the
        // result would fail.
        for (auto& b : bytes) b = uint8_t(rng());
        image = {
            bpp == 3 ? InputImage::kPixels24 : InputImage::kPixels32, w, uint32_t(h), bottomUp, stride, bytes.data()};
    }
    const uint8_t* Px(int x, int row, int bpp) const {
        // Callers pass picture rows counted from the top; a bottom-up image keeps row 0 last in
        // memory.
        const int r = image.bottomUp ? int(image.height) - 1 - row : row;
        return bytes.data() + size_t(r) * image.stride + size_t(x) * bpp;
    }
};

TEST(ColorConverter, RgbToYuvOfFlatColours) {
    Converter c = Make(0, false);
    const struct {
        uint8_t r, g, b, y, u, v;
    } kColours[] = {
        {0, 0, 0, 16, 128, 128}, {255, 255, 255, 235, 128, 128}, {255, 0, 0, 81, 90, 240}, {0, 0, 255, 40, 240, 109}};
    for (const auto& k : kColours) {
        std::vector<uint8_t> px(16 * 16 * 3);
        // Bytes are stored blue, green, red, the order the reference sums below also read.
        for (size_t i = 0; i < px.size(); i += 3) px[i] = k.b, px[i + 1] = k.g, px[i + 2] = k.r;
        InputImage in{InputImage::kPixels24, 16, 16, 0, 48, px.data()};
        std::vector<uint8_t> y(256), u(64), v(64);
        // The converter handle is null, so this direction must work without any converter's
        // coefficients.
        ConvertRGBToYUV420(nullptr, &in, 16, 16, PlaneSet{y.data(), u.data(), v.data(), nullptr});
        EXPECT_EQ(y[77], k.y) << int(k.r) << "," << int(k.g) << "," << int(k.b);
        EXPECT_EQ(u[9], k.u);
        EXPECT_EQ(v[9], k.v);
    }
}

// An odd image inside larger planes: the last column and row stand in for their missing
// neighbours, and the planes beyond repeat the last converted column and row pair.
TEST(ColorConverter, RgbToYuvRepeatsPastOddImageEdges) {
    Converter c = Make(0, false);
    for (int bpp : {3, 4}) {
        for (bool bottomUp : {false, true}) {
            RgbImage img(7, 5, bpp, bottomUp, uint32_t(bpp * 2 + bottomUp));
            const int W = 16, H = 16;
            std::vector<uint8_t> y(W * H, 1), u(W * H / 4, 1), v(W * H / 4, 1);
            const PlaneSet planes{y.data(), u.data(), v.data(), nullptr};
            if (bpp == 3)
                ConvertRGBToYUV420(nullptr, &img.image, W, H, planes);
            else
                ConvertRGB32ToYUV420(nullptr, &img.image, W, H, planes);
            // Each product is rounded before the sum. White just reaches 235 that way: 16763 +
            // 32910 + 6391 = 56064 = 219 * 256, and 219 + 16 = 235; one less would give 234.
            auto lumaOf = [&](int x, int r) {
                const uint8_t* p = img.Px(std::min(x, 6), std::min(r, 4), bpp);
                const int32_t s =
                    int32_t(65.738 * p[2] + 0.5) + int32_t(129.057 * p[1] + 0.5) + int32_t(25.064 * p[0] + 0.5);
                return (s >> 8) + 16;
            };
            for (int r = 0; r < H; ++r)
                for (int x = 0; x < W; ++x) {
                    // Beyond the image: the last converted pair of rows repeats (rows 4 and 5
                    // for even rows and odd rows), and the last column (7) repeats.
                    const int sr = r < 6 ? r : (r % 2 == 0 ? 4 : 5);
                    // Position (12, 9) maps to (7, 5), which lumaOf then limits to image pixel (6,
                    // 4), the last real one.
                    const int sx = x < 8 ? x : 7;
                    ASSERT_EQ(y[size_t(r) * W + x], lumaOf(sx, sr)) << bpp << bottomUp << " " << x << "," << r;
                }
            // Chroma of the last image column pair comes from column 6 twice.
            auto chromaU = [&](int cx, int cr) {
                int sr = 0, sg = 0, sb = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const uint8_t* p = img.Px(std::min(2 * cx + dx, 6), std::min(2 * cr + dy, 4), bpp);
                        sr += p[2], sg += p[1], sb += p[0];
                    }
                // The four pixels are averaged per channel, rounding down, before the weights
                // apply. At the corner block (3, 2) they are the same pixel four times, so the
                // average is that pixel.
                sr >>= 2, sg >>= 2, sb >>= 2;
                // Negative products subtract 0.5 because the cast truncates towards zero; adding
                // it would round them the wrong way.
                return ((int32_t(-37.945 * sr - 0.5) + int32_t(-74.494 * sg - 0.5) + int32_t(112.439 * sb + 0.5)) >>
                        8) +
                       128;
            };
            for (int cr = 0; cr < H / 2; ++cr)
                for (int cx = 0; cx < W / 2; ++cx)
                    ASSERT_EQ(u[size_t(cr) * (W / 2) + cx], chromaU(std::min(cx, 3), std::min(cr, 2)))
                        << bpp << bottomUp << " " << cx << "," << cr;
        }
    }
}

TEST(CodecMemory, AlignedBlocksAndFills) {
    // Alignments that are not a power of two, 6 and 0 here, are refused with null.
    EXPECT_EQ(CodecMemAllocAligned(64, 6), nullptr);
    EXPECT_EQ(CodecMemAllocAligned(64, 0), nullptr);
    for (uint32_t alignment : {4u, 16u, 32u, 64u}) {
        void* p = CodecMemAllocAligned(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        // The full 100 bytes are overwritten before the free, so bookkeeping kept inside the block
        // would be destroyed and the free would suffer. Aligned blocks go back through
        // CodecMemFreeAligned, the filled one through CodecMemFree.
        std::memset(p, 0xAB, 100);
        CodecMemFreeAligned(p);
    }
    // As with memset, only the low byte of the fill value counts: 0x17F fills with 0x7F.
    auto* f = static_cast<uint8_t*>(CodecMemAllocFilled(33, 0x17F));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::all_of(f, f + 33, [](uint8_t b) { return b == 0x7F; }));
    CodecMemFree(f);
    // Both frees must accept null, so callers can release without a check.
    CodecMemFree(nullptr);
    CodecMemFreeAligned(nullptr);
    // This expects the machine running the tests to report vector support; where it does not, the
    // test fails.
    EXPECT_EQ(SimdAvailable(), 1);
}

}  // namespace yuvtest
