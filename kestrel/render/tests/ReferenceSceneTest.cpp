// Larger scenes: our pixels against cairo drawing the same paths, and the
// same scene painted in any number of bands.
#include <gtest/gtest.h>

#include <random>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

struct Shape {
    std::vector<PointF> pts;
    uint8_t r, g, b, a;
};

// Random polygons with corners on a 1/16 pixel grid (so the sub-pixel
// coordinates are exact at every factor), some of them translucent.
std::vector<Shape> RandomShapes(uint32_t seed, int32_t count, int32_t w, int32_t h, bool translucent) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> px(-16 * 4, 16 * (w + 4)), py(-16 * 4, 16 * (h + 4)), c(0, 255),
        n(3, 6);
    std::vector<Shape> out;
    for (int32_t i = 0; i < count; ++i) {
        Shape s;
        int32_t k = n(rng);
        for (int32_t j = 0; j < k; ++j) s.pts.push_back({px(rng) / 16.0, py(rng) / 16.0});
        s.r = uint8_t(c(rng));
        s.g = uint8_t(c(rng));
        s.b = uint8_t(c(rng));
        s.a = translucent && (i % 3 == 0) ? uint8_t(64 + c(rng) / 2) : 255;
        out.push_back(s);
    }
    return out;
}

void PaintOurs(RasterScene& s, const std::vector<Shape>& shapes) {
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    for (const Shape& sh : shapes) s.AddPolygon(sh.pts, s.Solid(sh.r, sh.g, sh.b, sh.a));
    s.rc.PaintBits();
}

struct Tolerance {
    int32_t f;
    int32_t interior;  // pixels whose 3x3 neighbourhood in the reference is flat
    int32_t edge;      // the rest: coverage measured on f sub-scanlines per row
};

// Coverage differences are allowed at edges only: interior pixels must agree
// to within premultiplication rounding; edge pixels within the error of
// sampling f sub-scanlines (about two sub-scanlines' worth of the colour
// difference) plus the reference's own sampling error (cairo samples 15
// rows per pixel).
TEST(ReferenceScene, SolidPolygonsMatchCairo) {
    const int32_t W = 96, H = 80;
    const int32_t ref = 255 / 15;
    const Tolerance cases[] = {{2, 2, 2 * 255 / 2 + ref + 4}, {4, 2, 2 * 255 / 4 + ref + 4},
                               {8, 2, 2 * 255 / 8 + ref + 4}, {16, 2, 2 * 255 / 16 + ref + 4}};
    for (bool translucent : {false, true}) {
        std::vector<Shape> shapes = RandomShapes(translucent ? 7 : 3, 24, W, H, translucent);
        CairoScene ref(W, H);
        ref.Clear(255, 255, 255);
        for (const Shape& sh : shapes) ref.Polygon(sh.pts, sh.r, sh.g, sh.b, sh.a);
        for (const Tolerance& t : cases) {
            SCOPED_TRACE(testing::Message() << "f=" << t.f << " translucent=" << translucent);
            RasterScene s(W, H, t.f);
            PaintOurs(s, shapes);
            ReferenceDiff d = CompareWithReference(ref, s);
            EXPECT_LE(d.interior, t.interior);
            EXPECT_LE(d.edge, t.edge);
        }
    }
}

class BandPaint : public CoreHeapFixture {};

// The same scene painted on the calling thread alone and split into 2 and
// 16 bands gives identical pixels, at every factor.
TEST_F(BandPaint, BandsPaintIdenticalPixels) {
    const int32_t W = 120, H = 97;
    std::vector<Shape> shapes = RandomShapes(11, 40, W, H, true);
    BackgroundWorkerPool pool(nullptr, 16);
    for (int32_t f : {1, 2, 4, 8, 16}) {
        std::vector<uint32_t> single;
        for (int32_t workers : {0, 1, 15}) {
            SCOPED_TRACE(testing::Message() << "f=" << f << " workers=" << workers);
            RasterGlobals g;
            g.pool = &pool;
            g.forceBands = true;
            g.maxBandWorkers = workers;
            RasterScene s(W, H, f, &g);
            PaintOurs(s, shapes);
            EXPECT_EQ(workers + 1, s.rc.lastBandCount);
            if (workers == 0) {
                single = s.Pixels();
            } else {
                EXPECT_EQ(single, s.Pixels());
            }
        }
    }
}

// Painting the same registered shapes twice in bands: the band copies of
// the fills made by the first paint stay valid for the second, which paints
// the same pixels.
TEST_F(BandPaint, RepaintWithoutRegisteringAgain) {
    const int32_t W = 64, H = 64;
    std::vector<Shape> shapes = RandomShapes(21, 600, W, H, true);  // enough copies to need several arena blocks
    BackgroundWorkerPool pool(nullptr, 4);
    RasterGlobals g;
    g.pool = &pool;
    g.forceBands = true;
    g.maxBandWorkers = 3;
    RasterScene s(W, H, 4, &g);
    PaintOurs(s, shapes);
    std::vector<uint32_t> first = s.Pixels();
    s.Fill(0);
    s.rc.PaintBits();
    EXPECT_EQ(first, s.Pixels());
}

// Any split into bands at pixel rows paints the same pixels as one pass
// (straight edges; curves at f = 1 may differ by the chord rule).
TEST(BandSplit, AnySplitOfRowsPaintsTheSame) {
    const int32_t W = 64, H = 50;
    std::vector<Shape> shapes = RandomShapes(5, 20, W, H, true);
    for (int32_t f : {1, 4, 16}) {
        RasterScene whole(W, H, f);
        PaintOurs(whole, shapes);
        for (int32_t split : {1, 7, 13, 49}) {
            RasterScene s(W, H, f);
            s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
            for (const Shape& sh : shapes) s.AddPolygon(sh.pts, s.Solid(sh.r, sh.g, sh.b, sh.a));
            s.rc.loadRun = FillOpaqueWhite;
            int32_t top = s.rc.clip.ymin, end = s.rc.clip.ymax;
            s.rc.RenderBand(top, split * f, end);
            s.rc.RenderBand(top, top, split * f);
            EXPECT_EQ(whole.Pixels(), s.Pixels()) << "f=" << f << " split=" << split;
        }
    }
}

}  // namespace
