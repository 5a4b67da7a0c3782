#include <gtest/gtest.h>

#include <limits>

#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/DisplacementMapFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"

using namespace filtertest;

namespace {

// A map core of one colour (straight ARGB), held by the test until Release.
struct Map {
    BitmapDataCore* core;
    Map(BitmapDataHost* host, int32_t w, int32_t h, uint32_t argb) : core(new BitmapDataCore(host, w, h, false, argb)) {}
    ~Map() { core->RemoveUser(nullptr); }
};

// A horizontal ramp: pixel x has every channel x * 16.
Image Ramp(int32_t w, int32_t h) {
    Image img{w, h, {}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) img.pixels.push_back(0xFF000000u | uint32_t(x * 16) * 0x010101u);
    return img;
}

int32_t Blue(uint32_t p) { return int32_t(p & 0xFF); }

}  // namespace

TEST(DisplacementMapFilter, AGreyMapMovesNothingInAnyMode) {
    FilterHost host;
    Map grey(&host.host(), 10, 6, 0xFF808080u);
    Image src = Noise(10, 6, 17);
    for (int32_t mode = 0; mode <= 3; ++mode) {
        NativeDisplacementMapFilter f;
        f.SetMap(grey.core);
        f.componentX = 1;
        f.componentY = 2;
        f.scaleX = f.scaleY = 30;
        f.mode = mode;
        Image out = RunFilter(f, src, host);
        EXPECT_EQ(out.pixels, src.pixels) << NativeDisplacementMapFilter::ModeToString(mode);
    }
}

TEST(DisplacementMapFilter, OffsetsMixNeighbouringColumns) {
    // Red 255 with scale 10: (127 x 2560) >> 8 = 1270/256 pixel to the right: columns +4 and
    // +5 weighted 10 and 246.
    FilterHost host;
    Map red(&host.host(), 16, 2, 0xFFFF8080u);
    Image src = Ramp(16, 2);
    NativeDisplacementMapFilter f;
    f.SetMap(red.core);
    f.componentX = 1;
    f.scaleX = 10;
    f.mode = NativeDisplacementMapFilter::kClamp;
    Image out = RunFilter(f, src, host);
    const int32_t want = (4 * 16 * 10 + 5 * 16 * 246) >> 8;
    EXPECT_EQ(Blue(out.At(0, 0)), want);
    // Near the right edge clamp repeats the last column; wrap comes round to the first.
    EXPECT_EQ(Blue(out.At(14, 1)), 15 * 16);
    f.mode = NativeDisplacementMapFilter::kWrap;
    Image wrapped = RunFilter(f, src, host);
    EXPECT_EQ(Blue(wrapped.At(12, 0)), (0 * 10 + 1 * 16 * 246) >> 8);
    // A component naming no single channel gives no displacement.
    f.componentX = 3;
    EXPECT_EQ(RunFilter(f, src, host).pixels, src.pixels);
}

TEST(DisplacementMapFilter, IgnoreAndColorModesAtTheEdges) {
    FilterHost host;
    Image src = Ramp(8, 8);
    // Far right and far down: both axes leave the image.
    Map far(&host.host(), 8, 8, 0xFFFFFFFFu);
    NativeDisplacementMapFilter f;
    f.SetMap(far.core);
    f.componentX = 1;
    f.componentY = 2;
    f.scaleX = 256;  // 127 pixels
    f.scaleY = 0;    // no vertical movement
    f.mode = NativeDisplacementMapFilter::kIgnore;
    // Ignore keeps the undisplaced column; the vertical axis is left alone.
    EXPECT_EQ(RunFilter(f, src, host).pixels, src.pixels);
    // Color mode reaches beyond the image by the largest displacement and fills with the
    // premultiplied colour.
    f.mode = NativeDisplacementMapFilter::kColor;
    f.color = 0x80FF0000u;
    f.scaleX = 8;  // (127 x 2048) >> 8 = 1016: 3.97 pixels
    SPOINT o;
    Image out = RunFilter(f, src, host, &o);
    EXPECT_EQ(o.x, -3);
    EXPECT_EQ(out.width, 14);
    EXPECT_EQ(out.At(0, 3), ScalePixelAlpha(0xFFFF0000u, 0x80));
    EXPECT_EQ(out.At(13, 3), ScalePixelAlpha(0xFFFF0000u, 0x80));
    // Source column 7 reads 3.97 pixels to its right, beyond the image: the colour.
    EXPECT_EQ(out.At(7 + 3, 3), ScalePixelAlpha(0xFFFF0000u, 0x80));
}

TEST(DisplacementMapFilter, WithoutAMapTheSourceIsCopied) {
    FilterHost host;
    Image src = Noise(7, 5, 2);
    NativeDisplacementMapFilter f;
    f.componentX = 1;
    f.scaleX = 50;
    EXPECT_EQ(RunFilter(f, src, host).pixels, src.pixels);
}

TEST(DisplacementMapFilter, ClonesShareTheMapAndCompareByParameters) {
    FilterHost host;
    Map m(&host.host(), 4, 4, 0xFF808080u);
    NativeDisplacementMapFilter a;
    a.SetMap(m.core);
    a.scaleY = 2;
    EXPECT_EQ(m.core->RefCount(), 2);
    std::unique_ptr<NativeFilter> b(a.Clone());
    EXPECT_EQ(m.core->RefCount(), 3);
    EXPECT_TRUE(b->Equals(a));
    static_cast<NativeDisplacementMapFilter*>(b.get())->scaleY = 3;
    EXPECT_FALSE(b->Equals(a));
    b.reset();
    EXPECT_EQ(m.core->RefCount(), 2);
    EXPECT_EQ(NativeDisplacementMapFilter::ModeFromString("clamp"), NativeDisplacementMapFilter::kClamp);
    EXPECT_EQ(NativeDisplacementMapFilter::ModeFromString("Clamp"), NativeDisplacementMapFilter::kWrap);
    EXPECT_STREQ(NativeDisplacementMapFilter::ModeToString(9), "unknown");
}

TEST_F(FilterWorkers, DisplacementIsTheSameWhateverTheWorkers) {
    Image src = Noise(60, 50, 3);
    std::vector<uint32_t> first;
    for (int32_t workers : {0, 1, 2, 8}) {
        FilterHost host(workers);
        BitmapDataCore* map = new BitmapDataCore(&host.host(), 60, 50, true, 0);
        uint32_t seed = 99;
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 60; ++x) map->SetPixel32(x, y, bmptest::RandomPremultiplied(seed) | 0xFF000000u);
        NativeDisplacementMapFilter f;
        f.SetMap(map);
        map->RemoveUser(nullptr);
        f.componentX = 4;
        f.componentY = 8;
        f.scaleX = 9.5f;
        f.scaleY = -4;
        f.mode = NativeDisplacementMapFilter::kWrap;
        Image out = RunFilter(f, src, host);
        if (first.empty())
            first = out.pixels;
        else
            EXPECT_EQ(out.pixels, first) << workers << " workers";
    }
}

TEST(DisplacementMapFilter, NeverReadsBeyondTheSourceCanvas) {
    // Bounds larger than the source canvas (a caller's mistake) still read only its pixels:
    // wrap and clamp work within what exists. An opaque image mixed at fractional offsets
    // stays opaque.
    FilterHost host;
    Map far(&host.host(), 6, 6, 0xFFFFFFFFu);
    auto src = CanvasOf(Ramp(6, 6));
    auto dst = MakeCanvas(6, 6, true);
    for (int32_t mode : {NativeDisplacementMapFilter::kWrap, NativeDisplacementMapFilter::kClamp}) {
        NativeDisplacementMapFilter f;
        f.SetMap(far.core);
        f.componentX = 1;
        f.componentY = 2;
        f.scaleX = f.scaleY = 20;
        f.mode = mode;
        const SRECT huge = SRECT::Make(0, 4000, 0, 4000);
        f.Apply(host.host(), src.get(), SRECT::Make(0, 6, 0, 6), dst.get(), SRECT::Make(0, 6, 0, 6), huge, {});
        for (uint32_t p : Pixels(dst.get())) EXPECT_EQ(p >> 24, 0xFFu);
    }
}

TEST(DisplacementMapFilter, AScaleThatIsNotANumberMovesNothing) {
    // The pixels are read from where they are, and the output reaches no further than the
    // image, in color mode too.
    FilterHost host;
    Map far(&host.host(), 6, 5, 0xFFFFFFFFu);
    Image src = Noise(6, 5, 11);
    for (int32_t mode : {NativeDisplacementMapFilter::kWrap, NativeDisplacementMapFilter::kColor}) {
        for (bool onX : {true, false}) {
            SCOPED_TRACE(testing::Message() << NativeDisplacementMapFilter::ModeToString(mode) << (onX ? " x" : " y"));
            NativeDisplacementMapFilter f;
            f.SetMap(far.core);
            f.componentX = 1;
            f.componentY = 2;
            f.mode = mode;
            f.color = 0xFF00FF00u;
            (onX ? f.scaleX : f.scaleY) = std::numeric_limits<float>::quiet_NaN();
            SPOINT o{-1, -1};
            Image out = RunFilter(f, src, host, &o);
            EXPECT_EQ(0, o.x);
            EXPECT_EQ(0, o.y);
            EXPECT_EQ(out.pixels, src.pixels);
        }
    }
}
