/*
 * Runs the drop shadow, glow, bevel and gradient filters over small hand-made images and compares
 * chosen pixels, offsets and rectangles with values worked out by hand. RunFilter hands back an
 * image and its origin in source coordinates, and OutAt subtracts that origin, so probes are
 * written in source positions whatever margin a filter adds. Pixels carry alpha in the top byte
 * and colour already multiplied by it. Strengths and sub-pixel weights are fixed-point numbers in
 * which 256 is 1.0, which is why many expected values end in a shift by 8.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/GradientFilter.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"

using namespace filtertest;

namespace {

constexpr double kDegrees45 = 0.785398163;

uint32_t Alpha(uint32_t p) { return p >> 24; }

// The output pixel over source pixel (x, y).
uint32_t OutAt(const Image& out, SPOINT origin, int32_t x, int32_t y) { return out.At(x - origin.x, y - origin.y); }

// The using-declarations make the named members public here, so a test can ask EffectColor for one
// effect value directly instead of reading it back from a filtered image. The inherited
// constructor's flag selects a bevel (true) or a glow (false).
struct GradientProbe : NativeGradientFilter {
    using NativeGradientFilter::NativeGradientFilter;
    using NativeGradientFilter::EffectColor;
    using NativeGradientFilter::CopyParameters;
};

}  // namespace

TEST(ShadowFilter, OffsetsFollowAngleAndDistanceInSubPixels) {
    struct Case {
        double angle, distance;
        // ox and oy are the offset rounded down to whole pixels, fx and fy the rest in 1/256
        // pixel: 4 x cos 45 = 2.828 gives 2 and 0.828 x 256 = 212.
        int32_t ox, oy, fx, fy;
    } cases[] = {
        {kDegrees45, 4, 2, 2, 212, 212},  // (2.828, 2.828): down and to the right
        {std::nan(""), 4, 4, 0, 0, 0},    // a NaN angle counts as 0: along +x
        {0, std::nan(""), 0, 0, 0, 0},
        {0, 2.5, 2, 0, 128, 0},
        // Far to the left: the fraction stays in 0..255 (-300.5 = -301 + 128/256).
        {3.14159265358979, 300.5, -301, 0, 128, 0},
    };
    for (const Case& t : cases) {
        NativeDropShadowFilter f;
        f.angle = t.angle;
        f.distance = t.distance;
        ShadowOffset o;
        ASSERT_TRUE(f.ComputeOffset({}, &o));
        EXPECT_EQ(o.ox, t.ox) << t.angle << " " << t.distance;
        EXPECT_EQ(o.oy, t.oy) << t.angle << " " << t.distance;
        EXPECT_EQ(o.fx, t.fx) << t.angle << " " << t.distance;
        EXPECT_EQ(o.fy, t.fy) << t.angle << " " << t.distance;
        // The four weights share out one pixel. Any other sum would make a shadow lighter or
        // darker merely because of where it falls between pixels.
        EXPECT_EQ(o.w00 + o.w01 + o.w10 + o.w11, 256);
    }
}

TEST(ShadowFilter, AFarShadowToTheLeftLandsWhereItShould) {
    // A one-pixel-wide column at x = 310 casts, with no blur, a shadow 300.5 pixels to its
    // left: half on column 9, half on column 10 (the whole-pixel part rounds down, so the
    // fraction stays a weight between 0 and 256).
    FilterHost host;
    Image src = Solid(320, 3, 0);
    for (int32_t y = 0; y < 3; ++y) src.pixels[size_t(y) * 320 + 310] = 0xFFFFFFFFu;
    NativeDropShadowFilter f;
    f.angle = 3.14159265358979;
    f.distance = 300.5;
    // With no blur and a strength of 1.0, only the split between two columns changes the shadow's
    // alpha: 310 - 300.5 = 9.5, half on each side.
    f.blurX = f.blurY = 1;
    f.strength = 256;
    SPOINT o;
    Image out = RunFilter(f, src, host, &o);
    ASSERT_GT(out.width, 0);
    // (128 x 255) >> 8 of each.
    EXPECT_EQ(Alpha(OutAt(out, o, 9, 1)), 127u);
    EXPECT_EQ(Alpha(OutAt(out, o, 10, 1)), 127u);
    EXPECT_EQ(Alpha(OutAt(out, o, 8, 1)), 0u);
    EXPECT_EQ(Alpha(OutAt(out, o, 11, 1)), 0u);
    EXPECT_EQ(OutAt(out, o, 310, 1), 0xFFFFFFFFu);
}

TEST(ShadowFilter, GlowWithoutBlurRepeatsTheSourceAlphaUnderTheSource) {
    FilterHost host;
    Image src = Solid(6, 5, 0);
    src.pixels[2 * 6 + 2] = 0x80404040u;  // half-covered grey
    src.pixels[2 * 6 + 3] = 0xFF00FF00u;  // opaque green
    src.pixels[1 * 6 + 2] = 0xC8000000u;  // alpha 200
    NativeGlowFilter f;
    f.blurX = f.blurY = 1;
    f.strength = 256;
    SPOINT o;
    Image out = RunFilter(f, src, host, &o);
    // Red scaled by 128, then the grey over it.
    uint32_t k = ScalePixelAlpha(0xFFFF0000u, 128);
    // The grey's alpha of 128 leaves 256 - 128 = 128 parts of the glow. Two channels are scaled at
    // once, red with blue and alpha with green, because the mask leaves an empty byte above each
    // for its product to grow into.
    EXPECT_EQ(OutAt(out, o, 2, 2), 0x80404040u + ((((k & 0x00FF00FFu) * 128) >> 8) & 0x00FF00FFu) +
                                       ((((k >> 8) & 0x00FF00FFu) * 128) & 0xFF00FF00u));
    EXPECT_EQ(OutAt(out, o, 3, 2), 0xFF00FF00u);
    EXPECT_EQ(OutAt(out, o, 0, 0), 0u);
    // Strength 2 saturates: E = 200 gives an opaque glow.
    f.strength = 512;
    Image strong = RunFilter(f, src, host, &o);
    // 200 x 512 >> 8 = 400 is held at 255. The source pixel of alpha 200 lets 56/256 of that
    // through, 255 x 56 >> 8 = 55, and 200 + 55 = 255. An unsaturated glow of 200 would end at
    // 243.
    EXPECT_EQ(Alpha(OutAt(strong, o, 2, 1)), 255u);
}

TEST(ShadowFilter, FlagsDecideHowEffectAndSourceCombine) {
    FilterHost host;
    // The square covers 5 to 24 both ways. The default shadow offset of (2, 2) moves its shadow to
    // 7 to 26 before blurring, so (26, 26) can show shadow but no source.
    Image square = Square(30, 30, 5, 5, 20, 0xFFFFFFFFu);
    struct Probe {
        int32_t x, y;
        enum { kSource, kTransparent, kDarker, kBrighter, kShadowOnly } want;
    };
    struct Case {
        const char* name;
        NativeShadowFilter* filter;
        std::vector<Probe> probes;
    };
    // The table below keeps plain pointers. The loop deletes each filter after its probes, so a
    // filter must appear in one row only.
    auto* drop = new NativeDropShadowFilter;
    auto* knockoutGlow = new NativeGlowFilter;
    knockoutGlow->knockout = true;
    knockoutGlow->color = 0xFF000000u;
    auto* innerShadow = new NativeDropShadowFilter;
    innerShadow->inner = true;
    innerShadow->blurX = innerShadow->blurY = 2;
    auto* hidden = new NativeDropShadowFilter;
    hidden->compositeSource = false;
    // The bevel stays out of the table because a white square cannot get any brighter; it runs on
    // a grey one at the end and is deleted there.
    auto* bevel = new NativeBevelFilter;
    bevel->color = 0xFFFFFFFFu;
    bevel->shadowColor = 0xFF000000u;
    Case cases[] = {
        {"drop shadow", drop, {{14, 14, Probe::kSource}, {26, 26, Probe::kShadowOnly}, {3, 3, Probe::kTransparent}}},
        {"knockout glow", knockoutGlow, {{14, 14, Probe::kTransparent}, {3, 14, Probe::kShadowOnly}}},
        {"inner shadow", innerShadow,
         {{14, 14, Probe::kSource}, {6, 6, Probe::kDarker}, {23, 23, Probe::kSource}, {2, 2, Probe::kTransparent}}},
        {"hidden object", hidden, {{3, 3, Probe::kTransparent}, {26, 26, Probe::kShadowOnly}}},
    };
    for (Case& t : cases) {
        SPOINT o;
        Image out = RunFilter(*t.filter, square, host, &o);
        for (const Probe& p : t.probes) {
            uint32_t px = OutAt(out, o, p.x, p.y);
            switch (p.want) {
            case Probe::kSource: EXPECT_EQ(px, 0xFFFFFFFFu) << t.name << " at " << p.x << "," << p.y; break;
            case Probe::kTransparent: EXPECT_EQ(px, 0u) << t.name << " at " << p.x << "," << p.y; break;
            case Probe::kDarker:
                // An inner shadow recolours the object but must not make it see-through, so alpha
                // stays 255 while the colour drops.
                EXPECT_EQ(Alpha(px), 255u) << t.name;
                EXPECT_LT(px & 0xFF, 0xFFu) << t.name << " at " << p.x << "," << p.y;
                break;
            case Probe::kBrighter: break;
            case Probe::kShadowOnly:
                EXPECT_GT(Alpha(px), 0u) << t.name << " at " << p.x << "," << p.y;
                // These effects are black, so premultiplied colour bits are 0 at any alpha. A
                // non-zero value would mean source colour had leaked in.
                EXPECT_EQ(px & 0xFFFFFF, 0u) << t.name << " at " << p.x << "," << p.y;
                break;
            }
        }
        delete t.filter;
    }
    // A bevel on a grey square: the highlight along the top left, the shadow along the
    // bottom right, the middle untouched.
    Image grey = Square(30, 30, 5, 5, 20, 0xFF808080u);
    SPOINT o;
    Image out = RunFilter(*bevel, grey, host, &o);
    EXPECT_GT(OutAt(out, o, 6, 6) & 0xFF, 0x80u);
    EXPECT_LT(OutAt(out, o, 23, 23) & 0xFF, 0x80u);
    EXPECT_EQ(OutAt(out, o, 14, 14), 0xFF808080u);
    delete bevel;
}

TEST(ShadowFilter, OutputRectanglesCoverTheOffsetEffect) {
    NativeDropShadowFilter drop;  // offset (2, 2), margins lrint((1 * 4 + 1) / 2) = 2
    SRECT out;
    const SRECT in = SRECT::Make(0, 10, 0, 10);
    ASSERT_TRUE(drop.GetOutputRect(in, in, &out, 1, {}));
    // The low side is 0 + 2 - 2 = 0 and the high side 10 + 2 + 2 = 14: the offset moves both
    // sides, the margin widens them.
    EXPECT_EQ(out, SRECT::Make(0, 14, 0, 14));
    drop.inner = true;
    ASSERT_TRUE(drop.GetOutputRect(in, in, &out, 1, {}));
    // An inner effect shows only inside the object, so neither offset nor margin may enlarge the
    // rectangle.
    EXPECT_EQ(out, in);
    NativeBevelFilter bevel;  // both ways: margin 2 + |offset| 2
    bevel.inner = false;
    ASSERT_TRUE(bevel.GetOutputRect(in, in, &out, 2, {}));
    // The growth of 4 on each side is doubled by the 2 passed in: 0 - 8 = -8 and 10 + 8 = 18.
    EXPECT_EQ(out, SRECT::Make(-8, 18, -8, 18));
    drop.inner = false;
    drop.distance = 1e300;
    // Such an offset has no 32-bit coordinate, so the call must report failure instead of
    // returning a rectangle.
    EXPECT_FALSE(drop.GetOutputRect(in, in, &out, 1, {}));
}

TEST(ShadowFilter, GradientColoursComeFromTheRamp) {
    GradientProbe bevel(true), glow(false);
    for (GradientProbe* g : {&bevel, &glow}) {
        g->gradient.count = 2;
        g->gradient.ratios[0] = 0;
        g->gradient.colours[0] = 0x00000000u;
        g->gradient.ratios[1] = 255;
        g->gradient.colours[1] = 0xFFFF0000u;
        g->RebuildRamp();
    }
    EXPECT_EQ(glow.ramp[255], 0xFFFF0000u);
    EXPECT_EQ(glow.ramp[0], 0u);
    // A bevel's effect is signed, so 0 falls on the middle entry 128 and -255 and 255 on the two
    // ends. A glow starts at entry 0. Strength applies before the lookup and the index is clamped:
    // 200 x 512 >> 8 = 400 reads entry 255.
    struct Case {
        GradientProbe* f;
        int32_t strength, e, index;
    } cases[] = {
        {&bevel, 256, 0, 128}, {&bevel, 256, 255, 255}, {&bevel, 256, -255, 0},
        {&glow, 512, 200, 255}, {&bevel, 65535, -255, 0}, {&glow, 256, 100, 100},
    };
    for (const Case& t : cases) {
        t.f->strength = t.strength;
        EXPECT_EQ(t.f->EffectColor(t.e, 0, 0), t.f->ramp[t.index]) << t.e << " " << t.strength;
    }
    // A gradient bevel and its clone are equal; a glow with the same parameters is not.
    std::unique_ptr<NativeFilter> clone(bevel.Clone());
    EXPECT_EQ(clone->GetFileId(), kFilterGradientBevel);
    EXPECT_TRUE(clone->Equals(bevel));
    GradientProbe plainGlow(false), plainBevel(true);
    // Both objects have the same C++ type and default parameters, so the bevel flag alone has to
    // tell them apart.
    EXPECT_FALSE(plainGlow.Equals(plainBevel));
}

TEST(ShadowFilter, NaNParametersNeverCompareEqual) {
    NativeDropShadowFilter a;
    a.angle = std::nan("");
    std::unique_ptr<NativeFilter> b(a.Clone());
    // NaN differs from itself, so even an exact clone is unequal. The default pair below shows
    // that NaN, not Equals itself, causes the result.
    EXPECT_FALSE(b->Equals(a));
    NativeDropShadowFilter c, d;
    EXPECT_TRUE(c.Equals(d));
}

TEST_F(FilterWorkers, ShadowsAreTheSameWhateverTheWorkers) {
    Image src = Noise(100, 80, 9);
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint32_t> first;
        for (int32_t workers : {0, 1, 2, 8}) {
            FilterHost host(workers);
            std::unique_ptr<NativeShadowFilter> f;
            if (kind == 0) f = std::make_unique<NativeDropShadowFilter>();
            if (kind == 1) f = std::make_unique<NativeBevelFilter>();
            if (kind == 2) {
                f = std::make_unique<NativeGlowFilter>();
                f->inner = true;
            }
            // A vertical blur makes a row depend on its neighbours, so a worker starting from the
            // wrong rows would change pixels.
            f->blurY = 7;
            Image out = RunFilter(*f, src, host);
            // The run with 0 workers sets the reference for this filter kind; the later runs must
            // match it bit for bit.
            if (first.empty())
                first = out.pixels;
            else
                EXPECT_EQ(out.pixels, first) << "filter " << kind << ", " << workers << " workers";
        }
    }
}

TEST(ShadowFilter, QualityZeroStillShowsTheUnblurredEffect) {
    // No passes: the alpha image is passed through, never left unwritten.
    FilterHost host;
    Image src = Square(12, 12, 4, 4, 4, 0xFFFFFFFFu);
    NativeGlowFilter f;
    f.quality = 0;
    f.blurX = 5;
    f.blurY = 1;
    f.strength = 256;
    f.knockout = true;
    SPOINT o;
    Image out = RunFilter(f, src, host, &o);
    // One pixel left of the square, which starts at x = 4. A single horizontal pass of width 5
    // would have put some glow here.
    EXPECT_EQ(OutAt(out, o, 3, 5), 0u);
    // Inside the knocked-out square nothing; the glow itself is the square's alpha, shown
    // where the source is not: nowhere, with no blur and no offset.
    EXPECT_EQ(OutAt(out, o, 5, 5), 0u);
    f.knockout = false;
    f.compositeSource = false;
    Image glowOnly = RunFilter(f, src, host, &o);
    // With the source hidden and nothing knocked out, the bare effect remains: full alpha in the
    // glow's red, which proves the alpha image was filled in.
    EXPECT_EQ(OutAt(glowOnly, o, 5, 5), 0xFFFF0000u);
}
