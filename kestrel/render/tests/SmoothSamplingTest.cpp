// Smoothed sampling of bitmaps (bilinear and area average) and the sRGB and
// linear-light pixel conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/SmoothSampling.h"

namespace {

// Packs without masking, so it suits only lanes of at most 255; a larger one would spill into its
// neighbour.
uint32_t Argb(RunPixel p) { return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// Takes the pixels row by row from the top; px must hold at least w * h values, as the iterator is
// not checked against its end.
void Fill32(PixelBuffer& b, int32_t w, int32_t h, std::initializer_list<uint32_t> px) {
    // A failure here returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(b.Init(kPixel32, w, h));
    auto it = px.begin();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x, ++it) std::memcpy(b.GetBits() + y * b.RowBytes() + 4 * x, &*it, 4);
}

TEST(SmoothSampling, Cases) {
    PixelBuffer grid, pair, clear, empty, mono;
    Fill32(grid, 2, 2, {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0});
    Fill32(pair, 2, 1, {0x00000000, 0xFFFF0000});
    Fill32(clear, 4, 4, {0, 0, 0, 0, 0, 0xFF00FF00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    empty.Init(kPixel32, 0, 3);
    ColourTable t;
    t.count = 2;
    t.entries[1] = 0xFFFFFFFF;
    mono.Init(kPixel1, 8, 1, &t);
    struct Case {
        const char* name;
        PixelBuffer* b;
        // 16.16 fixed point: 0x10000 is pixel 1 and 0x8000 is half a pixel.
        int32_t x, y;
        SampleFootprint f;
        uint32_t want;
    };
    // Footprints of two source pixels each way; the last flag skips transparent pixels.
    SampleFootprint one, half{0x20000, 0x20000, false}, halfSkip{0x20000, 0x20000, true};
    // The block's reds 0x10, 0x40, 0x70 and 0xA0 add up to 352, a quarter of which is 0x58; its
    // alpha comes out as 0xFE, not 0xFF, through truncation. In the skipping case the green pixel
    // at (1, 1) lies outside the block starting at (2, 2).
    std::vector<Case> cases = {
        {"pixel grid at scale 1 reads the pixel", &grid, 0x10000, 0x10000, one, 0xFFA0B0C0},
        {"halfway between transparent and red", &pair, 0x8000, 0, one, 0x7F7F0000},
        {"past the right edge repeats the edge", &grid, 0x30000, 0, one, 0xFF405060},
        {"area average of the 2 x 2 block, truncated by the reciprocal", &grid, 0, 0, half, 0xFE586878},
        {"only transparent pixels and skipping falls back to the nearest", &clear, 0x20000, 0x20000, halfSkip, 0},
        {"a footprint outside the bitmap takes the nearest", &grid, 0x50000, 0x50000, half, 0xFFA0B0C0},
        {"empty bitmaps are opaque black", &empty, 0, 0, one, 0xFF000000},
        {"1-bit bitmaps are not sampled", &mono, 0, 0, one, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.b->LockBits();
        // A non-fatal check, so a mismatch still reaches UnlockBits; later cases lock the same
        // bitmaps again.
        EXPECT_EQ(c.want, Argb(SampleSmoothed(c.b, c.x, c.y, c.f)));
        c.b->UnlockBits();
    }
}

TEST(SmoothSampling, SrgbAndLinear) {
    struct Case {
        RunPixel in;
        int shift;
        bool toLinear;
        RunPixel want;
    };
    // Lanes are in the order b, g, r, a, and colours are premultiplied: 64 at alpha 128 is about
    // half intensity, which is 0.214 in linear light, and 0.214 x 128 gives 27. At alpha 0 the
    // pixel stays as it is. A shift of 2 takes lanes scaled by 4, so 220 counts as 55.
    std::vector<Case> cases = {
        {{128, 128, 128, 255}, 0, true, {55, 55, 55, 255}},
        {{55, 55, 55, 255}, 0, false, {128, 128, 128, 255}},
        {{10, 20, 30, 0}, 0, true, {10, 20, 30, 0}},
        {{10, 20, 30, 0}, 0, false, {10, 20, 30, 0}},
        {{0, 64, 128, 128}, 0, true, {0, 27, 128, 128}},
        {{55 * 4, 55 * 4, 55 * 4, 255 * 4}, 2, false, {128, 128, 128, 255}},
        // Lanes above their alpha (not premultiplied) stop at the lane's top.
        {{255, 65535, 1, 1}, 0, true, {65535, 65535, 1, 1}},
    };
    for (const Case& c : cases) {
        // The conversions work in place, so each runs on a copy.
        RunPixel p = c.in;
        if (c.toLinear) {
            SRGBToLinearPixel(&p);
        } else {
            // Only this direction takes a shift; the cases to linear leave it 0.
            LinearToSRGBPixel(&p, c.shift);
        }
        EXPECT_EQ(c.want, p) << c.want.b << " " << p.b << " " << p.g << " " << p.r << " " << p.a;
    }
}

}  // namespace
