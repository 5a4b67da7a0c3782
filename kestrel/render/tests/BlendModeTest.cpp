/*
 * Checks the blend arithmetic at three levels: one pixel, a span, and shapes painted by the scan
 * converter. The pixel tests compare BlendPixel and BlendSpan with formulas written out here. The
 * painted tests mostly take BlendPixel's own result as the expected colour, so they test how
 * layers, groups and targets feed the blend rather than its formulas. Each painted scene sets the
 * background, fills in the layer descriptor, adds rectangles, calls PaintBits, then reads pixels
 * back.
 */
#include <gtest/gtest.h>

#include "kestrel/render/tests/RasterScene.h"
#include "kestrel/render/tests/ShaderPrograms.h"

namespace {

// Divides by 255 without a division, rounding down, for x from 0 to 65534. For example 6750 gives
// (6750 + 26 + 1) >> 8 = 26, and 255 * 255 gives exactly 255.
int32_t D255(int32_t x) { return (x + (x >> 8) + 1) >> 8; }

// One colour lane and the alpha of each mode, written from the blend table
// for source s and destination d (premultiplied).
struct Expect {
    int32_t mode;
    RunPixel s, d, out;
};

// The arguments run blue, green, red, alpha, the reverse of RasterScene::Solid, which takes red
// first. Values are cast without clamping, so an expected result must already be in range.
RunPixel P(int b, int g, int r, int a) { return RunPixel{uint16_t(b), uint16_t(g), uint16_t(r), uint16_t(a)}; }

TEST(BlendPixel, HandComputedCases) {
    // The source alpha of 220 leaves 35 for the destination, the factor seen in the formulas
    // below. The destination is opaque, so terms in 255 - da vanish: multiply's blue is (40 * 90 +
    // 90 * 35) / 255 = 26.
    const RunPixel s = P(40, 100, 200, 220), d = P(90, 30, 160, 255);
    // An opaque destination stays opaque; otherwise 100 over 50 gives 100 + D255(50 * 155) = 130.
    // Add does not follow this rule: 200 over 200 is expected to saturate at 255, where A would
    // give 243.
    auto A = [](int sa, int da) { return da != 255 ? sa + D255(da * (255 - sa)) : 255; };
    const Expect cases[] = {
        {kBlendMultiply, s, d,
         P(D255(40 * 90 + 90 * 35), D255(100 * 30 + 30 * 35), D255(200 * 160 + 160 * 35), 255)},
        {kBlendScreen, s, d, P(D255(130 * 255 - 40 * 90), D255(130 * 255 - 3000), D255(360 * 255 - 200 * 160), 255)},
        {kBlendLighten, s, d,
         P(std::max(40 + D255(90 * 35), 90), std::max(100 + D255(30 * 35), 30), std::max(200 + D255(160 * 35), 160),
           255)},
        {kBlendDarken, s, d,
         P(std::min(40 + D255(90 * 35), 90), std::min(100 + D255(30 * 35), 30), std::min(200 + D255(160 * 35), 160),
           255)},
        {kBlendDifference, s, d,
         P(D255(130 * 255 - 2 * std::min(40 * 255, 90 * 220)), D255(130 * 255 - 2 * std::min(100 * 255, 30 * 220)),
           D255(360 * 255 - 2 * std::min(200 * 255, 160 * 220)), 255)},
        {kBlendAdd, s, d, P(130, 130, 255, 255)},
        {kBlendSubtract, s, d, P(50, 0, 0, 255)},
        {kBlendInvert, s, d,
         P(D255((90 + 220) * 255 - 2 * 220 * 90), D255((30 + 220) * 255 - 2 * 220 * 30),
           D255((160 + 220) * 255 - 2 * 220 * 160), 255)},
        {kBlendAlpha, s, d, P(D255(90 * 220), D255(30 * 220), D255(160 * 220), D255(255 * 220))},
        {kBlendErase, s, d, P(D255(90 * 35), D255(30 * 35), D255(160 * 35), D255(255 * 35))},
        {kBlendNormal, s, d, P(40 + ((90 * 36) >> 8), 100 + ((30 * 36) >> 8), (200 + ((160 * 36) >> 8)) & 0xFF, 255)},
        // Translucent destination: the alpha rule A applies.
        {kBlendScreen, P(0, 0, 0, 100), P(0, 0, 0, 50), P(0, 0, 0, A(100, 50))},
        {kBlendAdd, P(0, 0, 0, 200), P(0, 0, 0, 200), P(0, 0, 0, 255)},
    };
    for (const Expect& c : cases) {
        RunPixel out = c.d;
        BlendPixel(c.s, out, c.mode, nullptr);
        EXPECT_EQ(c.out, out) << "mode " << c.mode;
        // The span form agrees with the pixel form.
        RunPixel span = c.d;
        // The span starts from a fresh copy of the destination, because blending overwrites it.
        BlendSpan(&c.s, &span, 1, c.mode, true, nullptr);
        EXPECT_EQ(c.out, span) << "span mode " << c.mode;
    }
}

TEST(BlendPixel, OverlayAndHardLight) {
    // Overlay picks by the destination, hard light by the source.
    const RunPixel s = P(200, 50, 0, 255), d = P(60, 220, 0, 255);
    // Unlike D255, this gives the quotient plus one: 18175 / 255 is 71.27 and E returns 72. The
    // upper branch subtracts it, so using D255 there would leave the expected value one too high.
    auto E = [](int32_t y) { return (y + ((y + 255) >> 8) + 256) >> 8; };
    // For overlay's blue this is 200 * 120 / 255 = 94; the upper branch for green gives 50 + 220 -
    // 72 = 198.
    auto lower = [](int si, int di, int sa, int da) { return D255(si * (255 - da + 2 * di) + di * (255 - sa)); };
    auto upper = [&](int si, int di, int sa, int da) {
        return si + di - E((2 * si - sa) * di + (sa - si) * da);
    };
    RunPixel o = d;
    BlendPixel(s, o, kBlendOverlay, nullptr);
    EXPECT_EQ(lower(200, 60, 255, 255), o.b);  // 60 <= 127
    EXPECT_EQ(upper(50, 220, 255, 255), o.g);  // 220 > 127
    RunPixel h = d;
    BlendPixel(s, h, kBlendHardLight, nullptr);
    EXPECT_EQ(upper(200, 60, 255, 255), h.b);  // 200 > 127
    EXPECT_EQ(lower(50, 220, 255, 255), h.g);
}

TEST(BlendPixel, ShaderWithoutInstance) {
    RunPixel d = P(1, 2, 3, 4);
    BlendPixel(P(9, 9, 9, 9), d, kBlendShader, nullptr);
    // With no shader instance the two forms differ: the pixel form writes this fixed value
    // whatever its inputs, while the span form below falls back to source-over.
    EXPECT_EQ(P(255, 255, 0, 0), d);
    RunPixel span = P(0, 0, 0, 0);
    RunPixel src = P(10, 20, 30, 255);
    BlendSpan(&src, &span, 1, kBlendShader, true, nullptr);
    EXPECT_EQ(src, span);  // source-over
}

struct BlendJob {
    BlendJob() : set(AverageBlendProgram()) {
        // Slots 1 and 2 are marked as streamed before set.main is handed to a blend; the tests
        // then expect a separate average for each pixel.
        set.main->slots[1].flags |= kSlotStreamed;
        set.main->slots[2].flags |= kSlotStreamed;
    }
    ShaderSet set;
};

TEST(BlendPixel, ShaderRunsPerPixelWithItsSource) {
    BlendJob job;
    ASSERT_NE(nullptr, job.set.main);
    RunPixel src[7], dst[7];
    for (int i = 0; i < 7; ++i) {
        src[i] = P(10 * i, 20, 30, 255);
        dst[i] = P(100, 60, 40, 255);
    }
    BlendSpan(src, dst, 7, kBlendShader, false, job.set.main);
    // The average per lane: for i = 6, blue is (60 + 100) / 2 = 80.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(P(5 * i + 50, 40, 35, 255), dst[i]) << i;
    for (RunPixel& d : dst) d = P(100, 60, 40, 255);
    // With the flag true src + 1 is read as a single colour, so blue is (10 + 100) / 2 = 55 in
    // every pixel. Stepping through seven sources from here would run past the array.
    BlendSpan(src + 1, dst, 7, kBlendShader, true, job.set.main);  // one source colour
    for (int i = 0; i < 7; ++i) EXPECT_EQ(P(55, 40, 35, 255), dst[i]) << i;
    RunPixel one = P(0, 0, 0, 255);
    BlendPixel(P(200, 100, 50, 255), one, kBlendShader, job.set.main);
    EXPECT_EQ(P(100, 50, 25, 255), one);
}

TEST(BlendLayers, ShaderBlendThroughTheScanConverter) {
    for (int32_t f : {1, 4}) {
        BlendJob job;
        RasterScene s(8, 8, f);
        s.rc.SetBackground(0x3C8CDC, false, nullptr, 0);  // r 60, g 140, b 220
        LayerDescriptor L;
        L.levelCount = 1;
        L.blendModes[0] = kBlendShader;
        L.shaders[0] = job.set.main;
        // The edges fall in mid-pixel, but pixel (4, 4) is wholly covered and (0, 0) untouched, so
        // neither expectation depends on edge coverage.
        s.AddRect(1.5, 1.5, 6.5, 6.5, s.Solid(200, 100, 30, 255), &L);
        s.rc.PaintBits();
        EXPECT_EQ(0xFF82787Du, s.Pixel(4, 4)) << f;  // the average of the two colours
        EXPECT_EQ(0xFF3C8CDCu, s.Pixel(0, 0)) << f;
    }
}

// An object drawn with a blend mode over an opaque background: the interior
// pixel is the blend of the object's colour onto the background, both
// without and with anti-aliasing.
TEST(BlendLayers, EveryModeThroughTheScanConverter) {
    const int32_t modes[] = {kBlendLayer,  kBlendMultiply, kBlendScreen,   kBlendLighten, kBlendDarken,
                             kBlendDifference, kBlendAdd,  kBlendSubtract, kBlendInvert,  kBlendOverlay,
                             kBlendHardLight};
    for (int32_t f : {1, 4, 16}) {
        for (int32_t mode : modes) {
            SCOPED_TRACE(testing::Message() << "f=" << f << " mode=" << mode);
            RasterScene s(8, 8, f);
            s.rc.SetBackground(0x3C8CDC, false, nullptr, 0);  // r 60, g 140, b 220
            LayerDescriptor L;
            L.levelCount = 1;
            L.blendModes[0] = uint8_t(mode);
            RFillStyle* fill = s.Solid(200, 100, 30, 180);
            // Takes the colour as the fill stores it, so the expected blend starts from the same
            // value as the painted one.
            RunPixel src = fill->colour;
            s.AddRect(1.5, 1.5, 6.5, 6.5, fill, &L);
            s.rc.PaintBits();
            RunPixel expect = P(220, 140, 60, 255);
            BlendPixel(src, expect, mode, nullptr);
            EXPECT_EQ(PackRunPixel(expect), s.Pixel(4, 4));
            EXPECT_EQ(0xFF3C8CDCu, s.Pixel(0, 0));
        }
    }
}

// Alpha and erase change only an object's own surface; on the screen the
// object draws nothing.
TEST(BlendLayers, AlphaAndEraseOnlyOnLayers) {
    for (int32_t mode : {kBlendAlpha, kBlendErase}) {
        for (bool layer : {false, true}) {
            RasterScene s(4, 4, 1);
            s.rc.SetBackground(0xFF0000, false, nullptr, 0);
            s.rc.targetIsLayer = layer ? 1 : 0;
            LayerDescriptor L;
            L.levelCount = 1;
            L.blendModes[0] = uint8_t(mode);
            s.AddRect(0, 0, 4, 4, s.Solid(0, 0, 0, 64), &L);
            s.rc.PaintBits();
            RunPixel expect = P(0, 0, 255, 255);
            // On a layer, source alpha 64 scales the opaque red: alpha mode leaves red and alpha
            // at 64, erase leaves them at 191.
            if (layer) BlendPixel(P(0, 0, 0, 64), expect, mode, nullptr);
            EXPECT_EQ(PackRunPixel(expect), s.Pixel(2, 2)) << mode << " " << layer;
        }
    }
}

// Two shapes of one group are composited together first (source-over onto
// transparent) and the result blended once; a group transform applies to
// the group, not to each fill.
TEST(BlendLayers, GroupCompositedThenBlendedOnce) {
    for (int32_t f : {1, 4}) {
        RasterScene s(6, 2, f);
        s.rc.SetBackground(0x808080, false, nullptr, 0);
        LayerTransform half;
        half.transform.present = 1;
        half.transform.alpha = ColourTransform::Word(128, 0);
        LayerDescriptor L;
        L.levelCount = 1;
        L.blendModes[0] = kBlendMultiply;
        L.transforms[0] = &half;
        RFillStyle* a = s.Solid(255, 0, 0, 255);
        RFillStyle* b = s.Solid(0, 0, 255, 128);
        // Both rectangles share one descriptor, which makes them a group. Blended separately, they
        // would multiply the background twice.
        s.AddRect(0, 0, 6, 2, a, &L);
        s.AddRect(0, 0, 6, 2, b, &L);
        s.rc.PaintBits();
        // Repeats the order the painter must follow: b over a, then the transform, then one
        // multiply onto the grey background.
        RunPixel group = a->colour;
        SourceOver(b->colour, group);
        ColourTransformTable* t = BuildColourTransformTable(half.transform, true, 10);
        ApplyColourTransformTable(t, &group, 1);
        delete t;
        RunPixel expect = P(128, 128, 128, 255);
        BlendPixel(group, expect, kBlendMultiply, nullptr);
        EXPECT_EQ(PackRunPixel(expect), s.Pixel(3, 1)) << f;
        // The descriptor holds a plain pointer to the local transform, so it is detached before
        // both go out of scope.
        L.transforms[0] = nullptr;
    }
}

}  // namespace
