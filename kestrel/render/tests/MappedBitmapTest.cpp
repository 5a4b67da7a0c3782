#include <gtest/gtest.h>

#include <vector>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

// A 4 x 4 bitmap whose texel (x, y) has red 10 + 60x and green 10 + 60y.
struct Texels {
    PixelBuffer bm;
    explicit Texels(int32_t w = 4, int32_t h = 4) {
        bm.Init(kPixel32, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint32_t p = 0xFF000000u | uint32_t(10 + 60 * x) << 16 | uint32_t(10 + 60 * y) << 8;
                std::memcpy(bm.GetBits() + y * bm.RowBytes() + x * 4, &p, 4);
            }
    }
    static int32_t Col(uint32_t p) { return int32_t(((p >> 16) & 0xFF) - 10) / 60; }
    static int32_t Row(uint32_t p) { return int32_t(((p >> 8) & 0xFF) - 10) / 60; }
};

// The bitmap stretched over the square (0, 0)-(S, S) as two triangles.
void DrawSquare(RasterScene& s, PixelBuffer* bm, bool clipped, bool smoothed, float uScale = 1, float S = 8) {
    using TriangleFill::Point;
    using TriangleFill::TexPoint;
    const Point tri[2][3] = {{{0, 0}, {S, 0}, {0, S}}, {{S, 0}, {S, S}, {0, S}}};
    const TexPoint tex[2][3] = {{{0, 0, 1}, {uScale, 0, 1}, {0, 1, 1}}, {{uScale, 0, 1}, {uScale, 1, 1}, {0, 1, 1}}};
    for (int k = 0; k < 2; ++k) {
        auto f = std::make_unique<RFillStyle>();
        f->SetMappedBitmap(nullptr, bm, clipped, smoothed);
        ASSERT_TRUE(TriangleFill::UVMapping(tri[k], tex[k], bm->Width(), bm->Height(), f->Mapped(), !clipped));
        RFillStyle* fill = s.Adopt(std::move(f));
        s.AddPolygon({{tri[k][0].x, tri[k][0].y}, {tri[k][1].x, tri[k][1].y}, {tri[k][2].x, tri[k][2].y}}, fill);
    }
}

// Clamped form: pixel corner X maps to X/7 of (width - 1) texels and takes
// the nearest texel: columns round(3X/7).
TEST(MappedBitmap, ClampedTrianglesSampleNearest) {
    Texels t;
    RasterScene s(7, 7, 1);
    DrawSquare(s, &t.bm, true, false, 1, 7);
    s.rc.PaintBits();
    const int32_t expectCol[7] = {0, 0, 1, 1, 2, 2, 3};
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(expectCol[x], Texels::Col(s.Pixel(x, y))) << x << "," << y;
            EXPECT_EQ(expectCol[y], Texels::Row(s.Pixel(x, y))) << x << "," << y;
        }
}

// Wrapped form: the texture coordinate 65536 spans the bitmap once, so a
// u range of 0..2 shows the bitmap twice across the square.
TEST(MappedBitmap, WrappedTrianglesRepeat) {
    Texels t;
    RasterScene s(8, 8, 1);
    DrawSquare(s, &t.bm, false, false, 2);
    s.rc.PaintBits();
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(Texels::Col(s.Pixel(x, 3)), Texels::Col(s.Pixel(x + 4, 3))) << x;
    EXPECT_EQ(0, Texels::Col(s.Pixel(0, 3)));
    EXPECT_EQ(0, Texels::Col(s.Pixel(4, 3)));
}

// Smoothing blends the 2 x 2 footprint; values stay between the texels.
TEST(MappedBitmap, SmoothedStaysBetweenTexels) {
    Texels t;
    RasterScene s(8, 8, 4);
    s.rc.qualityFlags = RasterContext::kQualitySmoothing;
    DrawSquare(s, &t.bm, true, true);
    s.rc.PaintBits();
    for (int32_t x = 1; x < 8; ++x) {
        uint32_t a = s.Pixel(x - 1, 4), b = s.Pixel(x, 4);
        EXPECT_LE((a >> 16) & 0xFF, (b >> 16) & 0xFF) << x;
    }
    EXPECT_EQ(10u, (s.Pixel(0, 4) >> 16) & 0xFF);
}

// A mapped bitmap of height 1 takes its colours from the sampler procedure
// at column x0 of the run with zero steps, whatever the mapping: the run
// painted from x = 0 shows texel 0 throughout.
TEST(MappedBitmap, HeightOneUsesTheSampler) {
    Texels t(4, 1);
    RasterScene s(4, 1, 1);
    auto f = std::make_unique<RFillStyle>();
    f->SetMappedBitmap(nullptr, &t.bm, true, false);
    f->Mapped()->mapping[0] = 12345.0f;
    RFillStyle* fill = s.Adopt(std::move(f));
    s.AddRect(0, 0, 4, 1, fill);
    s.rc.PaintBits();
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(0, Texels::Col(s.Pixel(x, 0)));
}

TEST(MappedBitmap, SixteenBitTexels) {
    PixelBuffer b;
    b.Init(kPixel16, 2, 2);
    uint16_t px[4] = {12 | 12 << 5 | 12 << 10, 13 | 13 << 5 | 13 << 10, 28 | 28 << 5 | 28 << 10, 29 | 29 << 5 | 29 << 10};
    std::memcpy(b.GetBits(), px, 4);
    std::memcpy(b.GetBits() + b.RowBytes(), px + 2, 4);
    RasterScene s(8, 8, 1);
    DrawSquare(s, &b, true, false);
    s.rc.PaintBits();
    EXPECT_EQ(0xFF5F5F5Fu, s.Pixel(0, 0));  // 12 -> 95
    EXPECT_EQ(0xFF6F6F6Fu, s.Pixel(7, 0));  // 13 -> 111
    EXPECT_EQ(0xFFDFDFDFu, s.Pixel(0, 7));  // 28 -> 223
    EXPECT_EQ(0xFFEFEFEFu, s.Pixel(7, 7));  // 29 -> 239
}

// The area sampler on its own: a footprint of one texel produces nothing; at half size it
// averages the 2 x 2 texels under the pixel with the edge weights 255 and 256 (products
// shifted down by 8: 254, 255, 255, 256 of 1020); under an opaque fill texels of alpha 0 add
// no weight, and a footprint of only such texels takes the texel at the position itself,
// where a translucent fill gives transparent black.
TEST(AreaSampling, FootprintsWeightsAndTransparentTexels) {
    PixelBuffer b;
    ASSERT_TRUE(b.Init(kPixel32, 4, 4));
    auto put = [&](int32_t x, int32_t y, uint32_t p) { std::memcpy(b.GetBits() + y * b.RowBytes() + x * 4, &p, 4); };
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) put(x, y, 0x00102030);  // alpha 0 everywhere but the four below
    const uint32_t grey[4] = {0, 100, 200, 40};
    const struct {
        const char* what;
        int32_t step;
        int32_t u, v;
        uint8_t compositeMode;
        bool produced;
        RunPixel expect;
    } cases[] = {
        {"one texel each way", 0x10000, 0, 0, kCompositeOpaque, false, {}},
        {"half size over the four", 0x20000, 0, 0, kCompositeOver, true, {85, 85, 85, 254}},
        {"opaque, all alpha 0: the texel at the position", 0x20000, 0x20000, 0x20000, kCompositeOpaque, true,
         RunPixel::FromArgb(0x00102030)},
        {"translucent, all alpha 0: transparent", 0x20000, 0x20000, 0x20000, kCompositeOver, true, {}},
    };
    for (int32_t i = 0; i < 4; ++i) put(i & 1, i >> 1, 0xFF000000u | grey[i] * 0x010101u);
    for (const auto& c : cases) {
        RFillStyle owner;
        owner.compositeMode = c.compositeMode;
        BitmapSampler s;
        s.owner = &owner;
        s.bitmap = &b;
        s.a = s.d = c.step;
        s.clipped = true;
        int32_t pos[2] = {c.u, c.v};
        RunPixel out{7, 7, 7, 7};
        EXPECT_EQ(c.produced, AreaSampler(&s, pos, 1, &out)) << c.what;
        EXPECT_EQ((c.produced ? c.expect : RunPixel{7, 7, 7, 7}), out) << c.what;
        EXPECT_EQ(c.produced ? c.u + c.step : c.u, pos[0]) << c.what;
    }
}

// Limits that reach beyond the bitmap end the run at the first read that would leave the pixel
// memory: the pixels from there on are not written, by any of the four procedures.
TEST(MappedBitmap, AReadPastThePixelsEndsTheRun) {
    Texels t;
    RasterScene s(8, 2, 1);
    s.Fill(0x11223344);
    auto owned = std::make_unique<RFillStyle>();
    owned->SetMappedBitmap(nullptr, &t.bm, true, false);
    MappedBitmapFillData* d = owned->Mapped();
    const float identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 1};  // pixel (X, Y) to texel (X, Y)
    std::memcpy(d->mapping, identity, sizeof identity);
    d->limitU = 10 * 65536;  // past the four columns the bitmap has
    d->limitV = 3 * 65536 - 1;
    RFillStyle* f = s.Adopt(std::move(owned));
    f->Prepare(&s.rc);
    ASSERT_TRUE(f->IsPrepared());
    s.rc.SetRow(1);
    const RunPixel before{1, 2, 3, 4};
    RunPixel run[8];
    std::fill(run, run + 8, before);
    MappedBuildRun(f, 0, 8, run);
    for (int32_t x = 0; x < 8; ++x) {
        if (x < 4) {
            EXPECT_EQ(x, Texels::Col(PackRunPixel(run[x]))) << x;
        } else {
            EXPECT_EQ(before, run[x]) << x;
        }
    }
    f->compositeMode = kCompositeOver;
    std::fill(run, run + 8, before);
    MappedBlend(f, 0, 8, run);
    for (int32_t x = 4; x < 8; ++x) EXPECT_EQ(before, run[x]) << x;
    MappedPaint(f, 0, 8, 0);
    for (int32_t x = 0; x < 8; ++x) {
        if (x < 4) {
            EXPECT_EQ(x, Texels::Col(s.Pixel(x, 1))) << x;
        } else {
            EXPECT_EQ(0x11223344u, s.Pixel(x, 1)) << x;
        }
    }
    f->colour = before;
    MappedSample(f, 6);
    EXPECT_EQ(before, f->colour);
    MappedSample(f, 2);
    EXPECT_EQ(2, Texels::Col(PackRunPixel(f->colour)));
}

// The identity mapping (pixel (X, Y) to texel (X, Y)) in clamped form over a bitmap of the
// given size, prepared on the scene's context.
RFillStyle* IdentityMapping(RasterScene& s, PixelBuffer* bm, bool smoothed) {
    auto owned = std::make_unique<RFillStyle>();
    owned->SetMappedBitmap(nullptr, bm, true, smoothed);
    MappedBitmapFillData* d = owned->Mapped();
    const float identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 1};
    std::memcpy(d->mapping, identity, sizeof identity);
    d->limitU = (bm->Width() - 1) * 65536 - 1;
    d->limitV = (bm->Height() - 1) * 65536 - 1;
    RFillStyle* f = s.Adopt(std::move(owned));
    if (smoothed) s.rc.qualityFlags = RasterContext::kQualitySmoothing;
    f->Prepare(&s.rc);
    EXPECT_EQ(smoothed, (f->Mapped()->sampling & kSampleBilinear) != 0);
    return f;
}

// Pixels the cache purged are rebuilt by their provider before the mapped fill reads them.
TEST(MappedBitmap, PurgedPixelsAreRebuiltBeforeSampling) {
    struct Rebuild : BitsProvider {
        PixelBuffer* bm;
        int builds = 0;
        explicit Rebuild(PixelBuffer* b) : bm(b) {}
        void Build() override {
            ++builds;
            Texels fresh;
            bm->Init(kPixel32, 4, 4);
            std::memcpy(bm->GetBits(), fresh.bm.GetBits(), size_t(bm->RowBytes()) * 4);
        }
        uint32_t ByteSize() override { return 64; }
    };
    Texels t;
    auto provider = std::make_unique<Rebuild>(&t.bm);
    Rebuild* rebuild = provider.get();
    t.bm.SetProvider(std::move(provider));
    RasterScene s(4, 4, 1);
    RFillStyle* f = IdentityMapping(s, &t.bm, false);
    t.bm.FreeBits(false);
    ASSERT_EQ(nullptr, static_cast<const PixelBuffer&>(t.bm).GetBits());
    s.rc.SetRow(2);
    RunPixel run[4];
    std::fill(run, run + 4, RunPixel{1, 2, 3, 4});
    MappedBuildRun(f, 0, 4, run);
    EXPECT_EQ(1, rebuild->builds);
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(x, Texels::Col(PackRunPixel(run[x]))) << x;
        EXPECT_EQ(2, Texels::Row(PackRunPixel(run[x]))) << x;
    }
}

// A buffer stored bottom-up (negative row bytes, its base the first row) is read like any
// other: its end lies below the base.
TEST(MappedBitmap, BottomUpBuffersAreSampled) {
    Texels top;
    std::vector<uint8_t> rows(size_t(top.bm.RowBytes()) * 4);
    const int32_t rb = top.bm.RowBytes();
    // Row y of the bitmap at base - y * rb: the last row comes first in memory.
    for (int32_t y = 0; y < 4; ++y) std::memcpy(rows.data() + (3 - y) * rb, top.bm.GetBits() + y * rb, size_t(rb));
    for (bool smoothed : {false, true}) {
        SCOPED_TRACE(smoothed);
        PixelBuffer bm;
        bm.InitExternal32(rows.data() + 3 * rb, -rb, 4, 4);
        ASSERT_EQ(kPixel32, bm.Format());
        RasterScene s(4, 4, 1);
        RFillStyle* f = IdentityMapping(s, &bm, smoothed);
        s.rc.SetRow(1);
        RunPixel run[3];
        std::fill(run, run + 3, RunPixel{1, 2, 3, 4});
        MappedBuildRun(f, 0, 3, run);
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(x, Texels::Col(PackRunPixel(run[x]))) << x;
            EXPECT_EQ(1, Texels::Row(PackRunPixel(run[x]))) << x;
        }
    }
}

// A smoothed bitmap one texel wide has no right neighbour: it blends down its one column
// instead of drawing nothing.
TEST(MappedBitmap, SmoothedOneTexelWideBitmap) {
    Texels t(1, 4);
    RasterScene s(4, 4, 1);
    RFillStyle* f = IdentityMapping(s, &t.bm, true);
    ASSERT_EQ(-1, f->Mapped()->limitU);
    s.rc.SetRow(2);
    RunPixel run[4];
    std::fill(run, run + 4, RunPixel{1, 2, 3, 4});
    MappedBuildRun(f, 0, 4, run);
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(0, Texels::Col(PackRunPixel(run[x]))) << x;
        EXPECT_EQ(2, Texels::Row(PackRunPixel(run[x]))) << x;
    }
}

// Degenerate triangles give no mapping; wild mappings (division by zero,
// huge quotients) stay inside the bitmap.
TEST(MappedBitmap, DegenerateAndWildMappings) {
    Texels t;
    MappedBitmapFillData d;
    const TriangleFill::Point flat[3] = {{0, 0}, {4, 4}, {8, 8}};
    const TriangleFill::TexPoint tex[3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_FALSE(TriangleFill::UVMapping(flat, tex, 4, 4, &d, false));
    for (bool clipped : {true, false}) {
        for (float w0 : {0.0f, 1e-30f, -1.0f, 1e30f}) {
            RasterScene s(8, 8, 4);
            auto f = std::make_unique<RFillStyle>();
            f->SetMappedBitmap(nullptr, &t.bm, clipped, false);
            float m[9] = {1e9f, -3e9f, 7, 2, 5e8f, -1, w0, 0, 0};
            std::memcpy(f->Mapped()->mapping, m, sizeof m);
            f->Mapped()->limitU = clipped ? 3 * 65536 - 1 : 3;
            f->Mapped()->limitV = clipped ? 3 * 65536 - 1 : 3;
            RFillStyle* fill = s.Adopt(std::move(f));
            s.AddRect(0, 0, 8, 8, fill);
            s.rc.PaintBits();
        }
    }
}

}  // namespace
