// Gradient and bitmap fills painted through the scan converter, checked
// pixel by pixel against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

GradientRecord RedToBlue() {
    GradientRecord g;
    g.count = 2;
    g.ratios[0] = 0;
    g.colours[0] = 0xFFFF0000;
    g.ratios[1] = 255;
    g.colours[1] = 0xFF0000FF;
    return g;
}

// A gradient whose square spans pixels x0 .. x0 + width horizontally (and
// the same vertically around yc): (x * 256) maps to -2^22 .. 2^22.
RFillStyle* Gradient(RasterScene& s, bool linear, uint16_t bits, int32_t x0, int32_t width, int32_t yc,
                     uint16_t focal = 0) {
    auto f = std::make_unique<RFillStyle>();
    f->SetGradient(nullptr, linear, bits, focal, SMATRIX{}, RedToBlue());
    DeviceMatrix& m = f->Gradient()->device;
    m.a = m.d = int32_t((int64_t(1) << 31) / width);
    m.tx = -(1 << 22) - int32_t((int64_t(m.a) * x0 * 256) >> 16);
    m.ty = -int32_t((int64_t(m.d) * yc * 256) >> 16);
    return s.Adopt(std::move(f));
}

uint32_t RampAt(int32_t i) {
    uint32_t ramp[257];
    BuildGradientRamp(RedToBlue(), ramp, 0);
    return ramp[i];
}

// With the square spanning 256 pixels from x = 0, pixel x takes ramp entry
// x exactly ((x * 256 * 2^23) >> 16 - 2^22) >> 15 + 128 = x).
TEST(GradientPaint, LinearPixelTakesRampEntry) {
    RasterScene s(300, 2, 1);
    s.AddRect(0, 0, 300, 2, Gradient(s, true, kSpreadPad, 0, 256, 0));
    s.rc.PaintBits();
    for (int32_t x : {0, 1, 64, 128, 255}) EXPECT_EQ(RampAt(x), s.Pixel(x, 1)) << x;
    EXPECT_EQ(0xFF7F0080u, s.Pixel(128, 0));
    EXPECT_EQ(RampAt(256), s.Pixel(290, 0));  // pad: entry 256 beyond the end
}

struct SpreadCase {
    uint16_t bits;
    int32_t x;      // pixel
    int32_t entry;  // expected ramp entry
};

// The square spans pixels 100 .. 164 (64 wide: 4 entries per pixel).
TEST(GradientPaint, SpreadModes) {
    const SpreadCase cases[] = {
        {kSpreadPad, 10, 0},        {kSpreadPad, 99, 0},       {kSpreadPad, 200, 256},
        {kSpreadRepeat, 164, 0},    {kSpreadRepeat, 165, 4},   {kSpreadRepeat, 99, 252},
        {kSpreadReflect, 164, 255}, {kSpreadReflect, 165, 251}, {kSpreadReflect, 99, 3},
    };
    for (const SpreadCase& c : cases) {
        RasterScene s(260, 1, 1);
        s.AddRect(0, 0, 260, 1, Gradient(s, true, c.bits, 100, 64, 0));
        s.rc.PaintBits();
        EXPECT_EQ(RampAt(c.entry), s.Pixel(c.x, 0)) << "bits " << c.bits << " x " << c.x;
    }
}

TEST(GradientPaint, RepeatAndReflectNeverUseTheLastEntry) {
    for (uint16_t bits : {kSpreadRepeat, kSpreadReflect}) {
        GradientRecord g;
        g.count = 2;
        g.colours[0] = 0xFF000000;
        g.ratios[1] = 254;
        g.colours[1] = 0xFF00FF00;
        // Make entry 256 a colour nothing else has.
        RasterScene s(200, 1, 1);
        auto f = std::make_unique<RFillStyle>();
        g.count = 3;
        g.ratios[2] = 255;
        g.colours[2] = 0xFFFF0000;
        f->SetGradient(nullptr, true, bits, 0, SMATRIX{}, g);
        f->Gradient()->device.a = int32_t((int64_t(1) << 31) / 17);
        RFillStyle* fill = s.Adopt(std::move(f));
        s.AddRect(0, 0, 200, 1, fill);
        s.rc.PaintBits();
        uint32_t ramp[257];
        BuildGradientRamp(g, ramp, 0);
        for (int32_t x = 0; x < 200; ++x) {
            bool found = false;
            for (int i = 0; i < 256; ++i) found |= ramp[i] == s.Pixel(x, 0);
            EXPECT_TRUE(found) << x;
        }
    }
}

// A padded linear run that steps cuts each index to 16 signed bits before the clamp: about 127
// gradient widths beyond the square the index wraps negative and takes entry 0; a run that
// does not step keeps the whole index and takes entry 256.
TEST(GradientPaint, FarPaddedPositionsTakeTheirEntryByTheSixteenBitIndex) {
    const struct {
        int32_t a, tx;
        int32_t entry;
    } cases[] = {
        {0x100, 0x3F000000, 256},  // index 32384
        {0x100, 0x40000000, 0},    // index 32896 reads as -32640
        {0, 0x40000000, 256},      // no step: the index as it is
    };
    for (const auto& c : cases) {
        RasterScene s(8, 1, 1);
        auto f = std::make_unique<RFillStyle>();
        f->SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, RedToBlue());
        f->Gradient()->device.a = c.a;
        f->Gradient()->device.tx = c.tx;
        RFillStyle* fill = s.Adopt(std::move(f));
        s.AddRect(0, 0, 8, 1, fill);
        s.rc.PaintBits();
        EXPECT_EQ(RampAt(c.entry), s.Pixel(0, 0)) << c.a << " " << c.tx;
    }
}

TEST(GradientPaint, FlatLinearRunIsOneColour) {
    RasterScene s(50, 1, 1);
    auto f = std::make_unique<RFillStyle>();
    f->SetGradient(nullptr, true, 0, 0, SMATRIX{}, RedToBlue());
    f->Gradient()->device.a = 255;  // s = a >> 8 = 0
    f->Gradient()->device.tx = 0;   // the middle of the square
    RFillStyle* fill = s.Adopt(std::move(f));
    s.AddRect(0, 0, 50, 1, fill);
    s.rc.PaintBits();
    for (int32_t x = 0; x < 50; ++x) EXPECT_EQ(RampAt(128), s.Pixel(x, 0));
}

// Radial: the entry is the distance from the centre in 1/256 of the radius.
TEST(GradientPaint, RadialAndFocal) {
    RasterScene s(200, 101, 1);
    // Radius 100 pixels around (100, 50): square width 200.
    s.AddRect(0, 0, 200, 101, Gradient(s, false, kSpreadPad, 0, 200, 50));
    s.rc.PaintBits();
    // The squared distance is held at 0.001 or more, so the centre takes
    // entry round(sqrt(0.001) x 256) = 8.
    EXPECT_EQ(RampAt(8), s.Pixel(100, 50));
    EXPECT_EQ(RampAt(128), s.Pixel(150, 50));  // half the radius
    EXPECT_EQ(RampAt(128), s.Pixel(100, 100));
    EXPECT_EQ(RampAt(256), s.Pixel(0, 0));  // beyond the radius: pad
    // Focal ratios beyond +-250 behave like +-250.
    RasterScene a(200, 1, 1), b(200, 1, 1);
    a.AddRect(0, 0, 200, 1, Gradient(a, false, kSpreadPad, 0, 200, 0, 255));
    b.AddRect(0, 0, 200, 1, Gradient(b, false, kSpreadPad, 0, 200, 0, 250));
    a.rc.PaintBits();
    b.rc.PaintBits();
    EXPECT_EQ(a.Pixels(), b.Pixels());
    // The focal point lies towards +x, near x = 100 + 0.977 x 100: red
    // there, blue at the far side of the circle.
    EXPECT_GT((a.Pixel(197, 0) >> 16) & 0xFF, 240u);
    EXPECT_EQ(RampAt(256), a.Pixel(0, 0));
}

// The colour of a radial gradient at an edge pixel (the pixel sampler of
// factors below 8) is the ramp entry of the mapped point's length measured
// with the renderer's table hypot, shifted down by 14: pixels whose exact
// length lies just on the other side of an entry boundary must follow it.
TEST(GradientPaint, RadialEdgeSampleMeasuresWithTheTableHypot) {
    RasterScene s(400, 400, 1);
    RFillStyle* f = Gradient(s, false, kSpreadPad, 0, 400, 200);
    f->Prepare(&s.rc);
    ASSERT_TRUE(f->IsPrepared());
    const GradientFillData* g = f->Gradient();
    int32_t mismatches = 0, boundaryPixels = 0;
    for (int32_t y = 0; y < 400; y += 3) {
        s.rc.SetRow(y);
        for (int32_t x = 0; x < 400; ++x) {
            f->samplePixel(f, x);
            int32_t X, Y;
            TransformFixedPoint(g->device, x << 8, y << 8, &X, &Y);
            int32_t p = std::clamp(SPOINT{X, Y}.Length() >> 14, 0, 256);
            if (RunPixel::FromArgb(RampAt(p)) != f->colour) ++mismatches;
            if (std::clamp(int32_t(std::hypot(double(X), double(Y))) >> 14, 0, 256) != p) ++boundaryPixels;
        }
    }
    EXPECT_EQ(0, mismatches);
    EXPECT_GT(boundaryPixels, 0);  // the sweep reaches points where the two lengths disagree
}

// At factors 8 and 16 the float ramp is interpolated and dithered:
// neighbouring pixels differ by at most one unit in a flat region, and every
// pixel is within one unit of the integer ramp's colour.
TEST(GradientPaint, PreciseGradientsDitherWithinOneUnit) {
    for (int32_t f : {8, 16}) {
        RasterScene precise(256, 8, f), plain(256, 8, 4);
        precise.AddRect(0, 0, 256, 8, Gradient(precise, true, kSpreadPad, 0, 256, 0));
        plain.AddRect(0, 0, 256, 8, Gradient(plain, true, kSpreadPad, 0, 256, 0));
        precise.rc.PaintBits();
        plain.rc.PaintBits();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 256; ++x) ASSERT_LE(ChannelDiff(precise.Pixel(x, y), plain.Pixel(x, y)), 1) << x;
    }
}

// A 4 x 4 bitmap with distinct texels, placed unscaled at (2, 1).
struct BitmapFixture {
    PixelBuffer bm;
    BitmapFixture() {
        bm.Init(kPixel32, 4, 4);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                uint32_t p = 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 60) << 8 | 7u;
                std::memcpy(bm.GetBits() + y * bm.RowBytes() + x * 4, &p, 4);
            }
    }
    uint32_t Texel(int32_t x, int32_t y) const {
        uint32_t p;
        std::memcpy(&p, bm.GetBits() + y * bm.RowBytes() + x * 4, 4);
        return p;
    }
};

RFillStyle* BitmapFill(RasterScene& s, PixelBuffer* b, bool clipped, bool smoothed, int32_t scale, int32_t px,
                       int32_t py) {
    auto f = std::make_unique<RFillStyle>();
    f->SetBitmap(nullptr, b, SMATRIX{}, clipped, smoothed);
    DeviceMatrix& m = f->Bitmap()->device;
    m.a = m.d = 0x10000 / scale;
    m.tx = -px * m.a;
    m.ty = -py * m.d;
    return s.Adopt(std::move(f));
}

TEST(BitmapPaint, RepeatingAndClippedUnscaled) {
    BitmapFixture fx;
    for (int32_t f : {1, 4}) {
        SCOPED_TRACE(f);
        RasterScene rep(12, 8, f), clip(12, 8, f);
        rep.AddRect(0, 0, 12, 8, BitmapFill(rep, &fx.bm, false, false, 1, 2, 1));
        clip.AddRect(0, 0, 12, 8, BitmapFill(clip, &fx.bm, true, false, 1, 2, 1));
        rep.rc.PaintBits();
        clip.rc.PaintBits();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                EXPECT_EQ(fx.Texel(((x - 2) % 4 + 4) % 4, ((y - 1) % 4 + 4) % 4), rep.Pixel(x, y)) << x << "," << y;
                EXPECT_EQ(fx.Texel(std::clamp(x - 2, 0, 3), std::clamp(y - 1, 0, 3)), clip.Pixel(x, y)) << x << "," << y;
            }
    }
}

TEST(BitmapPaint, ScaledUpNearestRepeatsTexels) {
    BitmapFixture fx;
    RasterScene s(16, 16, 1);
    s.AddRect(0, 0, 16, 16, BitmapFill(s, &fx.bm, false, false, 4, 0, 0));
    s.rc.PaintBits();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(fx.Texel(x / 4, y / 4), s.Pixel(x, y));
}

// Smoothing at 2x: a pixel centre that falls between two texels takes the
// bilinear weights (here 3/4 and 1/4 of the neighbours).
TEST(BitmapPaint, SmoothedScaleBlendsNeighbours) {
    BitmapFixture fx;
    RasterScene s(8, 8, 1);
    s.rc.qualityFlags = RasterContext::kQualitySmoothing;
    s.AddRect(0, 0, 8, 8, BitmapFill(s, &fx.bm, true, true, 2, 0, 0));
    s.rc.PaintBits();
    // Pixel 3: u = 3 * 0.5 + offset (0.25 - 0.5 ... centred) lies between
    // texels 1 and 2; red there must lie between theirs.
    uint32_t p = s.Pixel(3, 0);
    int32_t red = (p >> 16) & 0xFF;
    EXPECT_GT(red, 60);
    EXPECT_LT(red, 120);
    // Monotonic across the row, as the texels are.
    for (int32_t x = 1; x < 8; ++x) EXPECT_GE((s.Pixel(x, 0) >> 16) & 0xFF, (s.Pixel(x - 1, 0) >> 16) & 0xFF);
}

// An opaque fill's run is classified as a whole: the interior starts after the pixels left of
// the bitmap, and the sampler takes it in chunks of 256 counted from there, grouping pixels by
// four. A smoothed unscaled bitmap at fx = 42, fy = 30 over texels alternating 20 / 96 (row 1)
// and 122 / 215 (row 2): grouped pixels interpolate between the rows first (43 at even
// columns, 96 at odd ones), the two left over at the end take the four weights (45, 97).
TEST(BitmapPaint, AnOpaqueRunGroupsItsInteriorFromTheFirstInteriorPixel) {
    PixelBuffer bm;
    ASSERT_TRUE(bm.Init(kPixel32, 400, 3));
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            uint32_t g = y == 2 ? (x % 2 ? 215 : 122) : (x % 2 ? 96 : 20);
            uint32_t p = 0xFF000000u | g << 16 | g << 8 | g;
            std::memcpy(bm.GetBits() + y * bm.RowBytes() + x * 4, &p, 4);
        }
    RasterScene s(420, 1, 1);
    s.rc.qualityFlags = RasterContext::kQualitySmoothing;
    auto fill = std::make_unique<RFillStyle>();
    fill->SetBitmap(nullptr, &bm, SMATRIX{}, true, true);
    DeviceMatrix& m = fill->Bitmap()->device;
    m.tx = -2 * 65536 + (42 << 8);  // pixel x samples column x - 2 (+ 42/256)
    m.ty = 65536 + (30 << 8);       // row 1 (+ 30/256)
    RFillStyle* f = s.Adopt(std::move(fill));
    f->Prepare(&s.rc);
    ASSERT_EQ(kCompositeOpaque, f->compositeMode);
    ASSERT_NE(0, f->Bitmap()->sampling & kSampleBilinear);
    s.rc.SetRow(0);
    f->paintRun(f, 0, 420, 0);
    auto grey = [](uint32_t g) { return 0xFF000000u | g << 16 | g << 8 | g; };
    // Pixels 0 to 2 lie left of the smoothed interior; 3 to 400 are interior: chunks 3..258
    // and 259..400, whose last two pixels are left over.
    const struct {
        int32_t x;
        uint32_t grey;
    } cases[] = {{3, 96}, {4, 43}, {255, 96}, {258, 43}, {259, 96}, {398, 43}, {399, 97}, {400, 45}};
    for (const auto& c : cases) EXPECT_EQ(grey(c.grey), s.Pixel(c.x, 0)) << "pixel " << c.x;
}

// The colour table goes over each piece of a run on its own: the pixels between two wraps of
// a repeating bitmap, or one edge pixel of a clipped one. Pieces shorter than 16 pixels take the
// tables; a white texel under alpha - 1/256 becomes 254 in every lane there, where the
// single-precision form of longer runs would give 253.
TEST(BitmapPaint, TheColourTableTransformsEachPieceOfARunOnItsOwn) {
    PixelBuffer bm;
    ASSERT_TRUE(bm.Init(kPixel32, 4, 4));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            uint32_t white = 0xFFFFFFFFu;
            std::memcpy(bm.GetBits() + y * bm.RowBytes() + x * 4, &white, 4);
        }
    ColourTransform ct;
    ct.present = 1;
    ct.alpha = ColourTransform::Word(256, -1);
    for (bool clipped : {false, true}) {
        SCOPED_TRACE(clipped ? "clipped, every pixel left of the bitmap" : "repeating, a wrap every 4 pixels");
        RasterScene s(20, 1, 1);
        auto fill = std::make_unique<RFillStyle>();
        fill->SetBitmap(&ct, &bm, SMATRIX{}, clipped, false);
        if (clipped) fill->Bitmap()->device.tx = -100 * 65536;
        RFillStyle* f = s.Adopt(std::move(fill));
        f->Prepare(&s.rc);
        ASSERT_EQ(kCompositeOver, f->compositeMode);
        s.rc.SetRow(0);
        RunPixel run[20] = {};
        f->blendRun(f, 0, 20, run);
        for (int32_t i = 0; i < 20; ++i) EXPECT_EQ((RunPixel{254, 254, 254, 254}), run[i]) << "pixel " << i;
    }
}

TEST(BitmapPaint, TranslucentBitmapComposites) {
    PixelBuffer b;
    b.Init(kPixel32, 1, 1);
    uint32_t half = 0x80800000;  // premultiplied red at alpha 128
    std::memcpy(b.GetBits(), &half, 4);
    b.SetHasAlpha(true);
    RasterScene s(4, 1, 1);
    s.rc.SetBackground(0x0000FF, false, nullptr, 0);
    s.AddRect(0, 0, 4, 1, BitmapFill(s, &b, false, false, 1, 0, 0));
    s.rc.PaintBits();
    EXPECT_EQ(0xFF80007Fu, s.Pixel(2, 0));  // 0x80 + (255 * 128 >> 8) in blue
}

TEST(BitmapPaint, EightAndSixteenBitFormats) {
    PixelBuffer idx;
    idx.Init(kPixel8, 2, 1);
    idx.ColourTable()[0] = 0xFF112233;
    idx.ColourTable()[1] = 0xFF445566;
    idx.GetBits()[1] = 1;
    PixelBuffer hi;
    hi.Init(kPixel16, 1, 1);
    uint16_t v = 0x318C;
    std::memcpy(hi.GetBits(), &v, 2);
    RasterScene s(4, 2, 1);
    s.AddRect(0, 0, 4, 1, BitmapFill(s, &idx, false, false, 1, 0, 0));
    s.AddRect(0, 1, 4, 2, BitmapFill(s, &hi, false, false, 1, 0, 0));
    s.rc.PaintBits();
    EXPECT_EQ(0xFF112233u, s.Pixel(0, 0));
    EXPECT_EQ(0xFF445566u, s.Pixel(1, 0));
    EXPECT_EQ(0xFF5F5F5Fu, s.Pixel(3, 1));
}

}  // namespace

namespace {

// What the samplers of a bitmap fill were asked for, call by call.
struct SamplerCall {
    int32_t u, v, n, du;
};
std::vector<SamplerCall> gSamplerCalls;
void RecordingSampler(const BitmapSampler* s, int32_t* pos, int32_t n, RunPixel* out) {
    gSamplerCalls.push_back({pos[0], pos[1], n, s->du});
    std::fill(out, out + n, RunPixel{9, 9, 9, 9});
    pos[0] = int32_t(uint32_t(pos[0]) + uint32_t(s->du) * uint32_t(n));
    pos[1] = int32_t(uint32_t(pos[1]) + uint32_t(s->dv) * uint32_t(n));
}

// A clipped bitmap's run that lies wholly left of the bitmap is its border column stretched,
// every pixel from the edge samplers and none from the sampler.
TEST(BitmapPaint, AClippedRunLeftOfTheBitmapTakesOnlyEdgeSamples) {
    BitmapFixture fx;
    for (bool smoothed : {false, true}) {
        RasterScene s(8, 4, 1);
        RFillStyle* f = BitmapFill(s, &fx.bm, true, smoothed, 1, 20, 0);
        f->Prepare(&s.rc);
        f->Bitmap()->sampler = RecordingSampler;
        gSamplerCalls.clear();
        s.rc.SetRow(2);
        RunPixel run[8];
        BitmapBuildRun(f, 0, 8, run);
        EXPECT_TRUE(gSamplerCalls.empty()) << smoothed;
        for (const RunPixel& p : run) EXPECT_EQ(RunPixel::FromArgb(fx.Texel(0, 2)), p) << smoothed;
    }
}

// A repeating bitmap stepped 2.5 texels a pixel is cut at every wrap: each sampler call keeps
// to one copy of the bitmap, and the calls together cover the run.
TEST(BitmapPaint, ARepeatingRunSteppingOverTexelsIsCutAtEveryWrap) {
    BitmapFixture fx;
    RasterScene s(40, 2, 1);
    s.rc.movieVersion = 8;  // no mip levels: the sampler steps the bitmap itself
    RFillStyle* f = BitmapFill(s, &fx.bm, false, false, 1, 0, 0);
    f->Bitmap()->device.a = 0x28000;
    f->Prepare(&s.rc);
    ASSERT_EQ(0x28000, f->Bitmap()->block.du);
    f->Bitmap()->sampler = RecordingSampler;
    gSamplerCalls.clear();
    s.rc.SetRow(0);
    RunPixel run[40];
    BitmapBuildRun(f, 0, 40, run);
    const int64_t LX = 4 * 65536 - 1;
    int32_t covered = 0;
    for (const SamplerCall& c : gSamplerCalls) {
        EXPECT_GE(c.u, 0);
        EXPECT_LT(int64_t(c.u) + int64_t(c.n - 1) * c.du, LX) << c.u << " + " << c.n << " pixels";
        covered += c.n;
    }
    EXPECT_EQ(40, covered);
    EXPECT_GE(gSamplerCalls.size(), size_t(40 * 2.5 / 4));
}

// An opaque fill paints its interior through the direct sampler of its format, which writes
// the target row itself and marks every pixel opaque: a bitmap said to have no alpha paints
// alpha 255 even where its pixels hold less.
TEST(BitmapPaint, OpaqueFillsPaintTheirInteriorThroughTheDirectSampler) {
    ColourTable t;
    t.count = 2;
    t.entries[0] = 0x80402010;
    t.entries[1] = 0xFF102030;
    for (uint32_t format : {kPixel8, kPixel32}) {
        PixelBuffer b;
        ASSERT_TRUE(b.Init(format, 4, 1, format == kPixel8 ? &t : nullptr)) << format;
        if (format == kPixel8) {
            std::memset(b.GetBits(), 0, 4);
        } else {
            const uint32_t px = 0x80402010;
            for (int32_t x = 0; x < 4; ++x) std::memcpy(b.GetBits() + x * 4, &px, 4);
        }
        b.SetHasAlpha(false);
        RasterScene s(4, 1, 1);
        RFillStyle* f = BitmapFill(s, &b, false, false, 1, 0, 0);
        f->Prepare(&s.rc);
        ASSERT_EQ(kCompositeOpaque, f->compositeMode) << format;
        ASSERT_NE(nullptr, f->Bitmap()->directSampler) << format;
        s.rc.SetRow(0);
        f->paintRun(f, 0, 4, 0);
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(0xFF402010u, s.Pixel(x, 0)) << format << " at " << x;
    }
}

// A bitmap that has no pixels produces nothing: the run, the target row and the sampled colour
// stay as they were.
TEST(BitmapPaint, ABitmapOfZeroSizePaintsNothing) {
    BitmapFixture fx;
    PixelBuffer empty;
    for (uint8_t mode : {kCompositeOpaque, kCompositeOver}) {
        RasterScene s(4, 1, 1);
        s.Fill(0x11223344);
        RFillStyle* f = BitmapFill(s, &fx.bm, false, false, 1, 0, 0);
        f->compositeMode = mode;
        f->Prepare(&s.rc);
        f->Bitmap()->block.bitmap = &empty;
        s.rc.SetRow(0);
        const RunPixel before{1, 2, 3, 4};
        RunPixel run[4] = {before, before, before, before};
        f->blendRun(f, 0, 4, run);
        BitmapBuildRun(f, 0, 4, run);
        for (const RunPixel& p : run) EXPECT_EQ(before, p) << int(mode);
        f->paintRun(f, 0, 4, 0);
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(0x11223344u, s.Pixel(x, 0)) << int(mode);
        f->colour = before;
        f->samplePixel(f, 1);
        EXPECT_EQ(before, f->colour) << int(mode);
        f->Bitmap()->block.bitmap = f->Bitmap()->bitmap;
    }
}

// The common contract: an empty run changes nothing; a solid of alpha 255 replaces, one of
// colour and alpha 0 leaves; erase touches only the two 32-bit target formats.
TEST(PaintProcedures, EmptyRunsSolidBlendsAndEraseFormats) {
    RasterScene s(4, 1, 1);
    const RunPixel under{10, 20, 30, 40};
    const struct {
        const char* what;
        RunPixel colour;
        int32_t x1;
        RunPixel expect;
    } solids[] = {
        {"opaque replaces", {50, 60, 70, 255}, 4, {50, 60, 70, 255}},
        {"clear leaves", {0, 0, 0, 0}, 4, under},
        {"an empty run leaves", {50, 60, 70, 255}, 0, under},
    };
    for (const auto& c : solids) {
        RFillStyle* f = s.Solid(uint8_t(c.colour.r), uint8_t(c.colour.g), uint8_t(c.colour.b), uint8_t(c.colour.a));
        f->Prepare(&s.rc);
        RunPixel run[4] = {under, under, under, under};
        f->blendRun(f, 0, c.x1, run);
        for (const RunPixel& p : run) EXPECT_EQ(c.expect, p) << c.what;
    }
    for (int32_t format : {0, 1, 2, 7}) {
        s.Fill(0x11223344);
        RFillStyle erase;
        erase.SetType(kFillErase);
        erase.Prepare(&s.rc);
        s.rc.SetRow(0);
        const int32_t saved = s.rc.pixelFormat;
        s.rc.pixelFormat = format;
        erase.paintRun(&erase, 1, 3, 0);
        erase.paintRun(&erase, 3, 2, 0);  // backwards: nothing
        s.rc.pixelFormat = saved;
        const uint32_t erased = format <= 1 ? 0u : 0x11223344u;
        EXPECT_EQ(0x11223344u, s.Pixel(0, 0)) << format;
        EXPECT_EQ(erased, s.Pixel(1, 0)) << format;
        EXPECT_EQ(erased, s.Pixel(2, 0)) << format;
        EXPECT_EQ(0x11223344u, s.Pixel(3, 0)) << format;
    }
}

// Drawn at half size with high-quality minification, a smoothed bitmap
// averages every texel under the pixel's footprint: stripes of black and
// white become grey, a uniform bitmap keeps its colour (to the one unit the
// truncated reciprocal of the weight total may lose).
TEST(BitmapPaint, MinifiedAreaSampling) {
    PixelBuffer stripes, plain;
    stripes.Init(kPixel32, 16, 16);
    plain.Init(kPixel32, 16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            uint32_t s = (x & 1) ? 0xFFFFFFFFu : 0xFF000000u, p = 0xFF336699u;
            std::memcpy(stripes.GetBits() + y * stripes.RowBytes() + x * 4, &s, 4);
            std::memcpy(plain.GetBits() + y * plain.RowBytes() + x * 4, &p, 4);
        }
    for (PixelBuffer* b : {&stripes, &plain}) {
        RasterScene s(8, 8, 1);
        s.rc.movieVersion = 8;  // no mip levels: the footprint sampler does the work
        s.rc.qualityFlags = RasterContext::kQualitySmoothing | RasterContext::kQualityHighMinify;
        auto f = std::make_unique<RFillStyle>();
        f->SetBitmap(nullptr, b, SMATRIX{}, true, true);
        f->Bitmap()->device.a = f->Bitmap()->device.d = 0x20000;
        RFillStyle* fill = s.Adopt(std::move(f));
        s.AddRect(0, 0, 8, 8, fill);
        s.rc.PaintBits();
        for (int32_t x = 1; x < 7; ++x) {
            uint32_t p = s.Pixel(x, 3);
            if (b == &plain) {
                EXPECT_LE(ChannelDiff(0xFF336699u, p), 1) << x;
            } else {
                EXPECT_EQ(0xFFu, p >> 24);
                EXPECT_GT(p & 0xFF, 60u) << x;
                EXPECT_LT(p & 0xFF, 195u) << x;
            }
        }
    }
}

}  // namespace

namespace {

// Radial gradients with reflect and repeat are painted as focal gradients
// with the focal point at the centre; 1.25 radii out is position 320.
TEST(GradientPaint, RadialSpreadModes) {
    const struct {
        uint16_t bits;
        int32_t entry;
    } cases[] = {{kSpreadPad, 256}, {kSpreadRepeat, 64}, {kSpreadReflect, 191}};
    for (int32_t f : {1, 4}) {
        for (auto& c : cases) {
            RasterScene s(260, 1, f);
            s.AddRect(0, 0, 260, 1, Gradient(s, false, c.bits, 0, 200, 0));
            s.rc.PaintBits();
            EXPECT_EQ(RampAt(c.entry), s.Pixel(225, 0)) << c.bits << " f=" << f;
        }
    }
}

// Linear-RGB interpolation paints the ramp built in that mode.
TEST(GradientPaint, LinearRgbInterpolation) {
    RasterScene s(256, 1, 1);
    auto f = std::make_unique<RFillStyle>();
    f->SetGradient(nullptr, true, kInterpolateLinearRgb, 0, SMATRIX{}, RedToBlue());
    DeviceMatrix& m = f->Gradient()->device;
    m.a = int32_t((int64_t(1) << 31) / 256);
    m.tx = -(1 << 22);
    RFillStyle* fill = s.Adopt(std::move(f));
    s.AddRect(0, 0, 256, 1, fill);
    s.rc.PaintBits();
    uint32_t ramp[257];
    BuildGradientRamp(RedToBlue(), ramp, kInterpolateLinearRgb);
    EXPECT_EQ(ramp[128], s.Pixel(128, 0));
    EXPECT_NE(RampAt(128), ramp[128]);  // the two modes differ mid-way
}

}  // namespace

namespace {

// Video rectangles: a bitmap scaled into its destination, black where no
// bitmap is given, and no more rectangles than the fill list holds.
TEST(VideoRects, BitmapsAndBlack) {
    BitmapFixture fx;
    RasterScene s(12, 12, 4);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    SRECT rects[4] = {SRECT::Make(0, 8, 0, 8), SRECT::Make(0, 4, 0, 4), SRECT::Make(8, 12, 8, 12), SRECT::Make(0, 1, 0, 1)};
    PixelBuffer* bms[2] = {&fx.bm, nullptr};
    s.rc.AddVideoRects(rects, bms, 2, false);
    s.rc.PaintBits();
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(fx.Texel(x / 2, y / 2), s.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(0xFF000000u, s.Pixel(10, 10));
    EXPECT_EQ(0xFFFFFFFFu, s.Pixel(10, 2));
    s.rc.ResetEdges();
    s.rc.ClearVideoRects();

    std::vector<SRECT> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(SRECT::Make(i % 12, i % 12 + 1, 0, 1));
        many.push_back(SRECT::Make(0, 1, 0, 1));
    }
    s.rc.AddVideoRects(many.data(), nullptr, 20, false);
    EXPECT_EQ(RasterContext::kMaxVideoRects, s.rc.videoFillCount);
    s.rc.ResetEdges();
    s.rc.ClearVideoRects();
}

}  // namespace
