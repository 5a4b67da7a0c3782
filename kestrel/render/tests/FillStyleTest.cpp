#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "kestrel/platform/host/PlatformTime.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

// --- pixel-level building blocks --------------------------------------

TEST(SpanProcs, StoreRunNarrowsLanesAndForcesAlpha) {
    RasterScene s(4, 1, 1);
    s.rc.SetRow(0);
    RunPixel in[2] = {{300, uint16_t(-5), 10, 20}, {1, 2, 3, 4}};
    StoreRun(&s.rc, 0, 2, in, 0);
    EXPECT_EQ(0x140A00FFu, s.Pixel(0, 0));
    StoreRun(&s.rc, 2, 4, in, 1);
    EXPECT_EQ(0xFF0A00FFu, s.Pixel(2, 0));
    EXPECT_EQ(0xFF030201u, s.Pixel(3, 0));
}

TEST(SpanProcs, SolidRunPastTheEndWritesNothing) {
    RasterScene s(4, 2, 1);
    s.Fill(0x11111111);
    RFillStyle* red = s.Solid(255, 0, 0);
    red->Prepare(&s.rc);
    s.rc.SetRow(1);
    int32_t pastEnd = s.canvas.GetRowBytes() / 4 + 1;  // one pixel beyond the last row's memory
    SolidRun(red, 0, pastEnd, 0);
    EXPECT_EQ(0x11111111u, s.Pixel(0, 1));
    SolidRun(red, 0, 2, 0);
    EXPECT_EQ(0xFFFF0000u, s.Pixel(1, 1));
}

TEST(SpanProcs, Expand5To8KeepsItsTwoExceptions) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel16, 1, 1));
    uint16_t p = 0x318C;  // 12, 12, 12
    std::memcpy(b.GetBits(), &p, 2);
    EXPECT_EQ((RunPixel{0x5F, 0x5F, 0x5F, 255}), b.PixelAt(0, 0));
    const struct {
        int i;
        uint8_t v;
    } cases[] = {{0, 0}, {1, 15}, {12, 95}, {13, 111}, {28, 223}, {29, 239}, {31, 255}};
    for (auto& c : cases) EXPECT_EQ(c.v, kExpand5To8[c.i]) << c.i;
}

TEST(SpanProcs, BilinearAtLastColumnMixesWithFirst) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 2, 1));
    uint32_t px[2] = {0xFF0000FF, 0xFFFF0000};
    std::memcpy(b.GetBits(), px, 8);
    BitmapSampler s;
    s.bitmap = &b;
    int32_t pos[2] = {0x18000, 0};  // last column, fx = 128
    RunPixel out;
    BilinearSamplerFor(kPixel32)(&s, pos, 1, &out);
    EXPECT_EQ((RunPixel{127, 0, 127, 255}), out);  // (128 x 255) >> 8 from each side
}

// The 32-bit bilinear sampler takes whole groups of four pixels separably and the rest of a
// run with the four weights. Texels 20, 96 / 122, 215 at fx = 42, fy = 30: between the rows
// first gives 43, between the columns first 44, the four weights 45.
TEST(SpanProcs, Bilinear32GroupsOfFourInterpolateSeparably) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 2, 2));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) {
            uint32_t g = y == 0 ? (x == 0 ? 20 : 96) : (x == 0 ? 122 : 215);
            uint32_t px = 0xFF000000u | g << 16 | g << 8 | g;
            std::memcpy(b.GetBits() + y * b.RowBytes() + x * 4, &px, 4);
        }
    const struct {
        const char* what;
        int32_t du, dv;
        std::vector<uint16_t> grey;
    } cases[] = {
        {"along a row inside the columns: rows first", 0, 0, {43, 43, 43, 43, 45}},
        {"a run that moves down: columns first", 0, 1, {44, 44, 44, 44, 45}},
        // The fifth pixel lies in the last column, so the run is not kept inside; the fourth
        // pixel is there too (its right neighbour is column 0).
        {"a run reaching the last column: columns first", 0x5000, 0, {44, 68, 92, 101, 77}},
    };
    for (const auto& c : cases) {
        BitmapSampler s;
        s.bitmap = &b;
        s.du = c.du;
        s.dv = c.dv;
        int32_t pos[2] = {42 << 8, 30 << 8};
        RunPixel out[5];
        BilinearSamplerFor(kPixel32)(&s, pos, 5, out);
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ((RunPixel{c.grey[size_t(i)], c.grey[size_t(i)], c.grey[size_t(i)], 255}), out[i])
                << c.what << ", pixel " << i;
        }
        EXPECT_EQ((42 << 8) + 5 * c.du, pos[0]) << c.what;
    }
}

TEST(SpanProcs, WorkerSlotsAreTheProcessorsUpToFifteen) {
    const struct {
        int32_t processors, slots;
    } cases[] = {{32, 15}, {16, 15}, {15, 15}, {4, 4}, {1, 1}, {0, 1}};
    for (const auto& c : cases) EXPECT_EQ(c.slots, WorkerSlotsFor(c.processors)) << c.processors;
    InitRasterTables();
    EXPECT_EQ(WorkerSlotsFor(PlatformGetCoreCount()), WorkerSlotCount());
}

TEST(SpanProcs, Sse3FlagIsTheProcessorsOwn) {
    InitRasterTables();
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(__builtin_cpu_supports("sse3") != 0, RasterHasSse3());
#else
    EXPECT_FALSE(RasterHasSse3());
#endif
}

// Bitmaps of 1, 2 and 4 bits have no samplers: they paint transparent black and leave the
// position where it was; direct samplers exist only for formats that have pixels to copy.
TEST(SpanProcs, BitmapsWithoutSamplersPaintTransparentBlack) {
    for (uint32_t format : {kPixel1, kPixel2, kPixel4}) {
        PixelBuffer b;
        ASSERT_TRUE(b.Init(format, 8, 2)) << format;
        std::memset(b.GetBits(), 0xFF, size_t(b.RowBytes()) * 2);
        EXPECT_EQ(&ZeroSampler, NearestSamplerFor(format)) << format;
        EXPECT_EQ(&ZeroSampler, BilinearSamplerFor(format)) << format;
        EXPECT_EQ(nullptr, DirectNearestSamplerFor(format)) << format;
        EXPECT_EQ(nullptr, DirectBilinearSamplerFor(format)) << format;
        BitmapSampler s;
        s.bitmap = &b;
        s.du = 0x10000;
        int32_t pos[2] = {0x8000, 0x8000};
        RunPixel out[3] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
        NearestSamplerFor(format)(&s, pos, 3, out);
        for (const RunPixel& p : out) EXPECT_EQ(RunPixel{}, p) << format;
        EXPECT_EQ(0x8000, pos[0]) << format;
    }
    for (uint32_t format : {kPixel8, kPixel16, kPixelVideo})
        EXPECT_EQ(nullptr, DirectBilinearSamplerFor(format)) << format;
}

// A bitmap whose pixels were dropped, with nothing to build them from, samples as transparent
// black through every sampler, and the position moves on as over pixels.
TEST(SpanProcs, SamplersOverDroppedPixelsGiveTransparentBlack) {
    for (uint32_t format : {kPixel8, kPixel16, kPixel32}) {
        PixelBuffer b;
        ASSERT_TRUE(b.Init(format, 4, 4)) << format;
        std::memset(b.GetBits(), 0x7F, size_t(b.RowBytes()) * 4);
        b.FreeBits(false);
        ASSERT_EQ(nullptr, std::as_const(b).GetBits()) << format;
        const struct {
            const char* what;
            SamplerProc sampler;
            uint8_t sampling;
        } samplers[] = {
            {"nearest", NearestSamplerFor(format), 0},
            {"bilinear", BilinearSamplerFor(format), 0},
            {"bilinear, minified", BilinearSamplerFor(format), kSampleHighQualityMin},
        };
        for (const auto& c : samplers) {
            BitmapSampler s;
            s.bitmap = &b;
            s.du = 0x8000;
            s.a = s.d = 0x20000;
            s.sampling = c.sampling;
            int32_t pos[2] = {0x10000, 0x10000};
            RunPixel out[3] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
            c.sampler(&s, pos, 3, out);
            for (const RunPixel& p : out) EXPECT_EQ(RunPixel{}, p) << c.what << " " << format;
            EXPECT_EQ(0x10000 + 3 * s.du, pos[0]) << c.what << " " << format;
        }
        if (DirectSamplerProc direct = DirectNearestSamplerFor(format)) {
            BitmapSampler s;
            s.bitmap = &b;
            int32_t pos[2] = {0, 0};
            uint32_t out[2] = {5, 5};
            direct(&s, pos, 2, out);
            EXPECT_EQ(0u, out[0]) << format;
            EXPECT_EQ(0u, out[1]) << format;
        }
    }
}

// Reading the target forces alpha 255 only where a shape reads the backdrop of a format-0
// target.
TEST(SpanProcs, ReadTargetRunForcesAlphaOnFormatZeroBackdrops) {
    const struct {
        uint32_t format;
        uint8_t readsBackdrop;
        uint16_t alpha;
    } cases[] = {{0, 1, 255}, {0, 0, 0x40}, {1, 1, 0x40}, {1, 0, 0x40}};
    for (const auto& c : cases) {
        RasterScene s(2, 1, 1, nullptr, c.format);
        ASSERT_TRUE(s.valid) << c.format;
        s.Fill(0x40102030);
        s.rc.readsBackdrop = c.readsBackdrop;
        s.rc.SetRow(0);
        RunPixel out[2];
        ReadTargetRun(&s.rc, 0, 2, out);
        EXPECT_EQ((RunPixel{0x30, 0x20, 0x10, c.alpha}), out[1]) << c.format << " " << int(c.readsBackdrop);
    }
}

TEST(SpanProcs, TransformFixedPoint) {
    DeviceMatrix id;
    int32_t u, v;
    TransformFixedPoint(id, 0x12345, -0x6789, &u, &v);
    EXPECT_EQ(0x12345, u);
    EXPECT_EQ(-0x6789, v);
    DeviceMatrix half;
    half.a = 0x8000;
    TransformFixedPoint(half, 0x18000, 0, &u, &v);
    EXPECT_EQ(0xC000, u);
}

TEST(SpanProcs, ChannelTables) {
    uint8_t t[256];
    BuildChannelTable(256, 0, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(i, t[i]);
    BuildChannelTable(512, 0, t);
    EXPECT_EQ(254, t[127]);
    for (int i = 128; i < 256; ++i) EXPECT_EQ(255, t[i]);
    BuildChannelTable(256, -10, t);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, t[i]);
    EXPECT_EQ(1, t[11]);
}

TEST(SpanProcs, TranslucentTableClearsZeroAlpha) {
    ColourTransform ct;
    ct.present = 1;
    ct.alpha = ColourTransform::Word(256, 40);
    std::unique_ptr<ColourTransformTable> t(BuildColourTransformTable(ct, true, 10));
    ASSERT_TRUE(t);
    EXPECT_EQ(ColourTransformTable::kUnpremultiply, t->kind);
    RunPixel p[2] = {{0, 0, 0, 0}, {100, 100, 100, 200}};
    ApplyColourTransformTable(t.get(), p, 2);
    EXPECT_EQ(RunPixel{}, p[0]);
    EXPECT_EQ(240, p[1].a);
    // Runs of 16 or more go four at a time in single precision: alpha 0
    // still gives 0, and other pixels land within rounding of the tables.
    std::vector<RunPixel> longRun(16, RunPixel{100, 100, 100, 200});
    longRun[3] = RunPixel{};
    ApplyColourTransformTable(t.get(), longRun.data(), 16);
    EXPECT_EQ(RunPixel{}, longRun[3]);
    EXPECT_EQ(240, longRun[0].a);
    EXPECT_LE(std::abs(int(longRun[0].b) - int(p[1].b)), 2);
    // Identity from version 7 on needs no table; alpha scaling only is kind 3.
    ColourTransform idt;
    idt.present = 1;
    EXPECT_EQ(nullptr, BuildColourTransformTable(idt, false, 10));
    idt.alpha = ColourTransform::Word(128, 0);
    std::unique_ptr<ColourTransformTable> a(BuildColourTransformTable(idt, false, 10));
    ASSERT_TRUE(a);
    EXPECT_EQ(ColourTransformTable::kAlphaScale, a->kind);
}

// --- gradient ramps -----------------------------------------------------

TEST(GradientRamp, Cases) {
    uint32_t ramp[257];
    BuildGradientRamp(TwoStops(0xFFFF0000, 0, 0xFF0000FF, 255), ramp, 0);
    EXPECT_EQ(0xFFFF0000u, ramp[0]);
    EXPECT_EQ(0xFF0000FFu, ramp[255]);
    EXPECT_EQ(0xFF0000FFu, ramp[256]);
    EXPECT_EQ(0xFF7F0080u, ramp[128]);

    GradientRecord one;
    one.count = 1;
    one.ratios[0] = 100;
    one.colours[0] = 0xFF123456;
    BuildGradientRamp(one, ramp, 0);
    for (uint32_t c : ramp) EXPECT_EQ(0xFF123456u, c);

    BuildGradientRamp(GradientRecord{}, ramp, 0);
    for (uint32_t c : ramp) EXPECT_EQ(0u, c);

    BuildGradientRamp(TwoStops(0x80FF0000, 0, 0x00FFFFFF, 255), ramp, 0);
    EXPECT_EQ(0x80800000u, ramp[0]);
    EXPECT_EQ(0u, ramp[255]);

    // Out of order: the segment between takes the previous colour.
    GradientRecord bad = TwoStops(0xFFFF0000, 200, 0xFF0000FF, 50);
    BuildGradientRamp(bad, ramp, 0);
    EXPECT_EQ(0xFFFF0000u, ramp[150]);
    EXPECT_EQ(0xFFFF0000u, ramp[0]);
    EXPECT_EQ(0xFF0000FFu, ramp[256]);
}

TEST(GradientRamp, LinearRgbConversions) {
    EXPECT_EQ(55, SrgbChannelToLinear(128));
    EXPECT_EQ(127, int32_t(double(LinearChannelToSrgb(55)) * 255.0));
}

// The float ramp takes the interpolated linear value as it is back to sRGB: between black and a
// red of 128 (55 in linear light) position 1 interpolates to 55/255, which is not 0.
TEST(GradientRamp, LinearRgbFloatRampConvertsTheInterpolatedValueUntruncated) {
    float ramp[257 * 4];
    BuildGradientRampFloat(TwoStops(0xFF000000, 0, 0xFF800000, 255), ramp, kInterpolateLinearRgb);
    auto fromLinear = [](float c) {
        const float x = c / 255.0f;
        const float y = x <= 0.003130805f ? x * 12.92f : 1.055f * float(std::pow(double(x), 1.0 / 2.4)) - 0.055f;
        return y * 255.0f;
    };
    for (int i : {1, 2, 3, 100, 200, 254}) {
        const float interpolated = float(55 * i) / 255.0f;
        EXPECT_FLOAT_EQ(fromLinear(interpolated), ramp[i * 4]) << "position " << i;
    }
    EXPECT_GT(ramp[4], 2.5f);
    EXPECT_LT(ramp[4], 3.0f);
    // The stops themselves: black, and the red the linear round trip gives back.
    EXPECT_FLOAT_EQ(0.0f, ramp[0]);
    EXPECT_FLOAT_EQ(fromLinear(55.0f), ramp[255 * 4]);
}

TEST(GradientRamp, SetGradientRecordAlphaPercent) {
    GradientRecord g;
    int32_t ratios[2] = {0, 0x1FF};
    int32_t colours[2] = {0x7F123456, 0xABCDEF};
    float alphas[2] = {50.0f, 100.0f};
    SetGradientRecord(&g, 2, ratios, colours, alphas);
    EXPECT_EQ(0x7F123456u, g.colours[0]);
    EXPECT_EQ(0xFFABCDEFu, g.colours[1]);
    EXPECT_EQ(0xFF, g.ratios[1]);
}

// --- fill set-up ----------------------------------------------------------

TEST(FillSetup, SolidColourPremultipliesTranslucent) {
    RFillStyle f;
    f.SetType(kFillSolid);
    f.SetSolidColour(nullptr, 200, 100, 50, 255);
    EXPECT_EQ((RunPixel{50, 100, 200, 255}), f.colour);
    EXPECT_EQ(kCompositeOpaque, f.compositeMode);
    f.SetSolidColour(nullptr, 200, 100, 50, 128);
    EXPECT_EQ((RunPixel{(50 * 129) >> 8, (100 * 129) >> 8, (200 * 129) >> 8, 128}), f.colour);
    EXPECT_EQ(kCompositeOver, f.compositeMode);
}

TEST(FillSetup, GradientKindsAndFocal) {
    SMATRIX m{};
    RFillStyle f;
    f.SetGradient(nullptr, false, kSpreadReflect, 0, m, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255));
    EXPECT_EQ(kGradientFocal, f.Gradient()->kind);
    EXPECT_EQ(0, f.Gradient()->focalRatio);
    f.SetGradient(nullptr, false, 0, 0x1FF, m, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255));
    EXPECT_EQ(-1, f.Gradient()->focalRatio);
    f.SetGradient(nullptr, false, 0, 0, m, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255));
    EXPECT_EQ(kGradientRadial, f.Gradient()->kind);
    EXPECT_EQ(kCompositeOpaque, f.compositeMode);
    f.SetGradient(nullptr, true, 0, 0, m, TwoStops(0xFE000000, 0, 0xFFFFFFFF, 255));
    EXPECT_EQ(kGradientLinear, f.Gradient()->kind);
    EXPECT_EQ(kCompositeOver, f.compositeMode);
}

TEST(FillSetup, EraseAndBackRestoresAFreshRecord) {
    SMATRIX m{};
    RFillStyle f;
    f.SetGradient(nullptr, true, 0, 0, m, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255));
    f.SetType(kFillErase);
    EXPECT_EQ(kFillGradient, f.savedType);
    EXPECT_EQ(nullptr, f.data);
    f.SetType(f.savedType);
    ASSERT_NE(nullptr, f.Gradient());
    EXPECT_EQ(0, f.Gradient()->record.count);
}

TEST(FillSetup, PrepareWithoutTargetStaysUnprepared) {
    RFillStyle f;
    f.SetType(kFillSolid);
    f.SetSolidColour(nullptr, 1, 2, 3, 255);
    f.Prepare(nullptr);
    EXPECT_FALSE(f.IsPrepared());
    RasterScene s(2, 2, 1);
    f.Prepare(&s.rc);
    EXPECT_TRUE(f.IsPrepared());
    EXPECT_EQ(0xFF010203u, f.Solid()->packed);
    f.FreeData();
    EXPECT_FALSE(f.IsPrepared());
    f.Prepare(&s.rc);
    EXPECT_TRUE(f.IsPrepared());
    f.FreeData();
}

TEST(FillSetup, EmptyBitmapBecomesInvisibleSolid) {
    PixelBuffer empty;
    SMATRIX m{};
    RFillStyle f;
    f.SetBitmap(nullptr, &empty, m, false, true);
    EXPECT_EQ(kFillSolid, f.type);
    EXPECT_EQ(RunPixel{}, f.colour);
    EXPECT_EQ(kCompositeOver, f.compositeMode);
}

TEST(FillSetup, MipLevelFromVersionNine) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 16, 16));
    PixelBuffer odd;
    ASSERT_TRUE(odd.Init(kPixel32, 8, 3));
    const struct {
        PixelBuffer* bm;
        int32_t version;
        int32_t mip;
    } cases[] = {{&b, 9, 2}, {&b, 8, 0}, {&odd, 9, 0}};
    for (auto& c : cases) {
        RasterScene s(4, 4, 1);
        s.rc.movieVersion = c.version;
        RFillStyle f;
        f.SetBitmap(nullptr, c.bm, SMATRIX{}, false, false);
        f.Bitmap()->device.a = f.Bitmap()->device.d = 0x40000;
        f.Prepare(&s.rc);
        EXPECT_EQ(c.mip, f.Bitmap()->mipLevel) << c.version;
        if (c.mip == 2) {
            EXPECT_EQ(0x10000, f.Bitmap()->block.du);
        }
        f.FreeData();
    }
}

TEST(FillSetup, UnscaledBitmapSmoothsOnlyWithFraction) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 4, 4));
    const struct {
        int32_t version, tx;
        bool smoothed;
    } cases[] = {{8, 0x20000, false}, {8, 0x28000, true}, {7, 0x28000, false}};
    for (auto& c : cases) {
        RasterScene s(4, 4, 1);
        s.rc.movieVersion = c.version;
        s.rc.qualityFlags = RasterContext::kQualitySmoothing;
        RFillStyle f;
        f.SetBitmap(nullptr, &b, SMATRIX{}, false, true);
        f.Bitmap()->device.a = 0x10008;
        f.Bitmap()->device.tx = c.tx;
        f.Prepare(&s.rc);
        EXPECT_EQ(c.smoothed, (f.Bitmap()->sampling & kSampleBilinear) != 0) << c.version << " " << c.tx;
        f.FreeData();
    }
}

// A prepared fill that changes type gives back what its preparation took:
// colour tables and ramps (the leak checker of the sanitizer build watches)
// and the bitmap's pixel lock; the new record is prepared afresh.
TEST(FillSetup, ChangingTypeReleasesThePreparedRecord) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 4, 4));
    ColourTransform halfRed;
    halfRed.present = 1;
    halfRed.red = ColourTransform::Word(128, 0);
    const struct {
        const char* name;
        void (*set)(RFillStyle& f, PixelBuffer* b, const ColourTransform* ct);
        bool (*holds)(const RFillStyle& f);
    } cases[] = {
        {"gradient",
         [](RFillStyle& f, PixelBuffer*, const ColourTransform* ct) {
             f.SetGradient(ct, true, 0, 0, SMATRIX{}, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255));
         },
         [](const RFillStyle& f) { return f.Gradient()->ramp != nullptr && f.Gradient()->rampFloat != nullptr; }},
        {"bitmap",
         [](RFillStyle& f, PixelBuffer* b, const ColourTransform* ct) {
             f.SetBitmap(ct, b, SMATRIX{}, false, false);
             f.Bitmap()->device.a = f.Bitmap()->device.d = 0x10000;
         },
         [](const RFillStyle& f) { return f.Bitmap()->table != nullptr && f.Bitmap()->held != nullptr; }},
        {"mapped bitmap",
         [](RFillStyle& f, PixelBuffer* b, const ColourTransform* ct) { f.SetMappedBitmap(ct, b, true, false); },
         [](const RFillStyle& f) { return f.Mapped()->table != nullptr && f.Mapped()->held != nullptr; }},
    };
    for (const auto& c : cases) {
        RasterScene s(4, 4, 8);
        const int32_t locks = b.LockCount();
        RFillStyle f;
        c.set(f, &b, &halfRed);
        f.Prepare(&s.rc);
        ASSERT_TRUE(f.IsPrepared()) << c.name;
        ASSERT_TRUE(c.holds(f)) << c.name;
        f.SetType(kFillSolid);
        EXPECT_EQ(kFillSolid, f.type) << c.name;
        EXPECT_EQ(locks, b.LockCount()) << c.name;
        EXPECT_FALSE(f.IsPrepared()) << c.name;
        f.SetSolidColour(nullptr, 1, 2, 3, 255);
        f.Prepare(&s.rc);
        EXPECT_EQ(0xFF010203u, f.Solid()->packed) << c.name;
        f.FreeData();
    }
}

// A prepared bitmap fill holds a count on its bitmap's shared reference: the owner letting go
// meanwhile leaves the buffer to the fill, which destroys it when it is done (the sanitizer
// build watches both halves).
TEST(FillSetup, PreparedBitmapOutlivesItsOwnersRelease) {
    for (bool mapped : {false, true}) {
        auto* b = new PixelBuffer;
        ASSERT_TRUE(b->Init(kPixel32, 4, 4));
        PixelBufferHandle* owner = PixelBufferHandle::Share(b);
        RasterScene s(4, 4, 1);
        RFillStyle f;
        if (mapped) {
            f.SetMappedBitmap(nullptr, b, true, false);
        } else {
            f.SetBitmap(nullptr, b, SMATRIX{}, false, false);
            f.Bitmap()->device.a = f.Bitmap()->device.d = 0x10000;
        }
        f.Prepare(&s.rc);
        ASSERT_TRUE(f.IsPrepared()) << mapped;
        EXPECT_EQ(2, owner->refCount) << mapped;
        owner->Release(false);
        EXPECT_EQ(b, owner->target) << mapped;
        EXPECT_EQ(1, b->LockCount()) << mapped;
        f.FreeData();  // the last count: the buffer goes with it
    }
}

// A buffer shared with nobody gets its reference from the fill, with the owner's count kept
// by the buffer: the fill's release leaves it alive, and a buffer reset (or destroyed) while a
// fill holds it is no longer the fill's to unlock.
TEST(FillSetup, BitmapResetWhileHeldIsNotUnlockedByTheFill) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 4, 4));
    RasterScene s(4, 4, 1);
    {
        RFillStyle f;
        f.SetBitmap(nullptr, &b, SMATRIX{}, false, false);
        f.Bitmap()->device.a = f.Bitmap()->device.d = 0x10000;
        f.Prepare(&s.rc);
        ASSERT_NE(nullptr, b.SharedHandle());
        EXPECT_EQ(2, b.SharedHandle()->refCount);
        f.FreeData();
        ASSERT_NE(nullptr, b.SharedHandle());
        EXPECT_EQ(1, b.SharedHandle()->refCount);
        EXPECT_EQ(0, b.LockCount());
    }
    RFillStyle f;
    f.SetBitmap(nullptr, &b, SMATRIX{}, false, false);
    f.Bitmap()->device.a = f.Bitmap()->device.d = 0x10000;
    f.Prepare(&s.rc);
    b.FreeBits(true);  // Reset forgets pixels without freeing them
    b.Reset(true);
    ASSERT_TRUE(b.Init(kPixel32, 2, 2));
    b.LockBits();  // someone else's lock on the reused buffer
    f.FreeData();
    EXPECT_EQ(1, b.LockCount());
    b.UnlockBits();
}

TEST(FillSetup, FillRectsStartEmptyAndGoWithTheRecord) {
    RFillStyle f;
    SRECT* r = f.GetFillRects();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(r, f.GetFillRects());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0x7FFFFFF, r[i].xmin);
        EXPECT_EQ(0x7FFFFFF, r[i].xmax);
        EXPECT_EQ(0x7FFFFFF, r[i].ymin);
        EXPECT_EQ(0x7FFFFFF, r[i].ymax);
    }
    f.SetType(kFillGradient);
    EXPECT_EQ(nullptr, f.fillRects);
    f.GetFillRects()[0] = SRECT::Make(0, 10, 0, 10);  // freed with the fill (the leak checker watches)
}

TEST(FillSetup, BandCopies) {
    RasterScene s(4, 4, 1);
    RFillStyle* red = s.Solid(255, 0, 0, 128);
    red->Prepare(&s.rc);
    SRECT* rects = red->GetFillRects();
    EXPECT_EQ(red, red->GetBandCopy(&s.rc));
    RasterContext band(nullptr);
    band.bandIndex = 3;
    RFillStyle* c = red->GetBandCopy(&band);
    ASSERT_NE(red, c);
    EXPECT_EQ(c, red->GetBandCopy(&band));
    EXPECT_EQ(c, c->GetBandCopy(&band));
    EXPECT_EQ(red->data, c->data);
    EXPECT_EQ(red->colour, c->colour);
    EXPECT_EQ(&band, c->context);
    EXPECT_EQ(rects, c->fillRects);  // the same pair, which the copy never frees
}

// Which records a band copy shares with its fill and which it holds itself: a record whose
// sampler reads its owner and context is the band's own, pointing at the copy and the band.
TEST(FillSetup, BandCopiesShareOrOwnTheirRecordsByType) {
    PixelBuffer bm;
    ASSERT_TRUE(bm.Init(kPixel32, 4, 4));
    const struct {
        const char* what;
        std::function<void(RFillStyle&)> set;
        bool ownRecord;
    } cases[] = {
        {"solid", [](RFillStyle& f) { f.SetSolidColour(nullptr, 255, 0, 0, 128); }, false},
        {"gradient",
         [](RFillStyle& f) { f.SetGradient(nullptr, true, 0, 0, SMATRIX{}, TwoStops(0xFF000000, 0, 0xFFFFFFFF, 255)); },
         false},
        {"bitmap over 32-bit pixels", [&](RFillStyle& f) { f.SetBitmap(nullptr, &bm, SMATRIX{}, false, false); }, false},
        {"mapped bitmap", [&](RFillStyle& f) { f.SetMappedBitmap(nullptr, &bm, true, false); }, true},
    };
    for (const auto& c : cases) {
        RasterScene s(4, 4, 1);
        RFillStyle f;
        f.SetType(kFillSolid);
        c.set(f);
        f.Prepare(&s.rc);
        ASSERT_TRUE(f.IsPrepared()) << c.what;
        RasterContext band(nullptr);
        band.bandIndex = 2;
        RFillStyle* copy = f.GetBandCopy(&band);
        ASSERT_NE(&f, copy) << c.what;
        EXPECT_EQ(f.type, copy->type) << c.what;
        EXPECT_EQ(f.colour, copy->colour) << c.what;
        EXPECT_EQ(c.ownRecord, copy->data != f.data) << c.what;
        if (f.type == kFillGradient) {
            EXPECT_EQ(f.Gradient()->ramp, copy->Gradient()->ramp);
        }
        if (f.type == kFillMappedBitmap) {
            EXPECT_EQ(copy, copy->Mapped()->block.owner);
            EXPECT_EQ(&band, copy->Mapped()->block.context);
            EXPECT_EQ(&f, f.Mapped()->block.owner);
            EXPECT_EQ(f.Mapped()->sampler, copy->Mapped()->sampler);
            EXPECT_EQ(f.Mapped()->block.bitmap, copy->Mapped()->block.bitmap);
        }
        f.FreeData();
    }
}

// A gradient registered under layers samples its edge pixels with the integer ramp, also at
// the sub-pixel factors whose fills otherwise sample the dithered float ramp.
TEST(FillSetup, LayeredGradientsSampleEdgePixelsFromTheIntegerRamp) {
    for (int32_t factor : {4, 8, 16}) {
        for (bool layered : {false, true}) {
            RasterScene s(8, 8, factor);
            auto f = std::make_unique<RFillStyle>();
            f->SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, TwoStops(0xFFFF0000, 0, 0xFF0000FF, 255));
            f->Gradient()->device.a = 0x10000;
            RFillStyle* g = s.Adopt(std::move(f));
            LayerDescriptor L;
            L.levelCount = 1;
            L.blendModes[0] = kBlendMultiply;
            s.AddRect(0, 0, 8, 8, g, layered ? &L : nullptr);
            const bool integer = layered || factor < 8;
            EXPECT_EQ(integer, g->samplePixel == GradientSampleInt) << factor << " " << layered;
            EXPECT_EQ(!integer, g->samplePixel == GradientSampleFloat) << factor << " " << layered;
        }
    }
}

// A band walks the blend groups of a layered fill with a descriptor of its own: the walk
// writes its start level into it, and the band builds the levels' colour tables in its own
// arena, so bands painting the same fill at once never write shared state.
TEST(FillSetup, BandCopiesOfALayeredFillWalkTheirOwnDescriptors) {
    RasterScene s(4, 4, 1);
    RFillStyle* red = s.Solid(255, 0, 0);
    LayerTransform half;
    half.transform.present = 1;
    half.transform.red = ColourTransform::Word(128, 0);
    LayerDescriptor L;
    L.levelCount = 1;
    L.blendModes[0] = kBlendMultiply;
    L.transforms[0] = &half;
    s.AddRect(0, 0, 4, 4, red, &L);
    ASSERT_NE(nullptr, red->colourList);
    RasterContext band1(nullptr), band2(nullptr);
    band1.bandIndex = 0;
    band2.bandIndex = 1;
    RFillStyle* c1 = red->GetBandCopy(&band1);
    RFillStyle* c2 = red->GetBandCopy(&band2);
    LayerDescriptor* own = red->colourList;
    for (RFillStyle* c : {c1, c2}) {
        ASSERT_NE(nullptr, c->colourList);
        EXPECT_NE(own, c->colourList);
        EXPECT_EQ(own->levelCount, c->colourList->levelCount);
        EXPECT_EQ(kBlendMultiply, c->colourList->blendModes[0]);
        EXPECT_EQ(kCompositeOver, c->compositeMode);
    }
    EXPECT_NE(c1->colourList, c2->colourList);
    own->start = 0;
    c1->colourList->start = 0x85;
    EXPECT_EQ(0, own->start);
    EXPECT_EQ(0, c2->colourList->start);
    // Each band's table is its own and transforms as the fill's does.
    ASSERT_TRUE(c1->colourList->GetTransformTable(&band1, 0));
    ASSERT_TRUE(own->GetTransformTable(&s.rc, 0));
    ASSERT_NE(nullptr, c1->colourList->transforms[0]);
    EXPECT_NE(own->transforms[0]->table, c1->colourList->transforms[0]->table);
    RunPixel a{10, 20, 200, 255}, b = a;
    ApplyColourTransformTable(own->transforms[0]->table, &a, 1);
    ApplyColourTransformTable(c1->colourList->transforms[0]->table, &b, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(100, a.r);
}

}  // namespace
