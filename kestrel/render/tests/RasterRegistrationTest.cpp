// What registering a shape does beside filling the edge table: corrupt edges stop the content,
// sampled bitmaps count as used, and a reset forgets the stage's compositor parameters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/StageRenderer.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/tests/BitmapDataFixtures.h"
#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

REdge VerticalEdge(int32_t x, int32_t y0, int32_t y1, RFillStyle* fill) {
    REdge e;
    e.SetLine(x, y0, x, y1);
    e.rule = REdge::kRuleEvenOdd;
    e.fillA = fill;
    return e;
}

// An edge without a fill halts the content being drawn; the edges before it stay registered,
// those after it are not.
TEST(RasterRegistration, EdgeWithoutFillHaltsTheContent) {
    DisplayList list;
    RasterScene s(8, 8, 4);
    ASSERT_TRUE(s.valid);
    s.rc.player = &list;
    RFillStyle* red = s.Solid(255, 0, 0);
    REdge first = VerticalEdge(4, 0, 16, red);
    REdge corrupt = VerticalEdge(8, 4, 16, nullptr);
    REdge after = VerticalEdge(12, 8, 16, red);
    first.next = &corrupt;
    corrupt.next = &after;
    s.rc.InsertEdges(&first, false);
    EXPECT_TRUE(list.IsHalted());
    EXPECT_EQ(list.corruptReports, 1);
    EXPECT_TRUE(s.rc.EdgeInTable(&first));
    EXPECT_FALSE(s.rc.EdgeInTable(&after));

    // Without anybody to tell the registration still stops there.
    RasterScene alone(8, 8, 4);
    alone.rc.InsertEdges(&first, false);
    EXPECT_TRUE(alone.rc.EdgeInTable(&first));
    EXPECT_FALSE(alone.rc.EdgeInTable(&after));
}

// A cache item that counts for nothing, standing for a bitmap's rebuildable pixels.
struct CountedPixels : BitmapCacheItem {
    explicit CountedPixels(BitmapCache* cache) : BitmapCacheItem(cache, kCacheKindCharacter) {}
    ~CountedPixels() override { RemoveFromCache(); }
};

// Registering a shape with a bitmap or mapped-bitmap fill marks the sampled bitmap as just
// used, so the cache purges other pixels before it.
TEST(RasterRegistration, BitmapFillsMarkTheirPixelsUsed) {
    for (uint8_t type : {uint8_t(kFillBitmap), uint8_t(kFillMappedBitmap)}) {
        SCOPED_TRACE(int(type));
        BitmapCache cache;
        PixelBuffer sampled, other;
        ASSERT_TRUE(sampled.Init(kPixel32, 4, 4));
        ASSERT_TRUE(other.Init(kPixel32, 4, 4));
        auto sampledItem = std::make_unique<CountedPixels>(&cache);
        auto otherItem = std::make_unique<CountedPixels>(&cache);
        CountedPixels* s1 = sampledItem.get();
        CountedPixels* s2 = otherItem.get();
        sampled.SetProvider(std::move(sampledItem));
        other.SetProvider(std::move(otherItem));
        s1->AddToCache();
        s2->AddToCache();
        ASSERT_EQ(cache.Oldest(), s1);
        cache.SetClockForTest(40);

        RasterScene s(8, 8, 4);
        auto fill = std::make_unique<RFillStyle>();
        if (type == kFillBitmap)
            fill->SetBitmap(nullptr, &sampled, SMATRIX{}, false, false);
        else
            fill->SetMappedBitmap(nullptr, &sampled, false, false);
        ASSERT_EQ(fill->type, type);
        RFillStyle* f = s.Adopt(std::move(fill));
        REdge left = VerticalEdge(0, 0, 16, f), right = VerticalEdge(16, 0, 16, f);
        left.next = &right;
        EXPECT_TRUE(s.rc.AddShape(&left, f, nullptr, nullptr));
        EXPECT_EQ(cache.Newest(), s1);
        EXPECT_EQ(s1->lastUse, 40u);
        EXPECT_NE(s2->lastUse, 40u);
    }
}

// The parameters a stage hands its compositor belong to that stage: a reset drops them.
TEST(RasterRegistration, ResetForgetsTheCompositorParameters) {
    RasterScene s(8, 8, 4);
    int params = 0;
    s.rc.compositorParams = &params;
    s.rc.ResetEdges();
    EXPECT_EQ(s.rc.compositorParams, nullptr);
}

// Only the factors the scan converter is built for are taken: a factor above 16 would overrun
// the sub-scanline records of a coverage run, others break the pixel masks.
TEST(RasterRegistration, SetTargetKeepsTheFactorForUnsupportedValues) {
    for (int32_t bad : {3, 5, 32, -4}) {
        SCOPED_TRACE(bad);
        RasterScene s(8, 6, 8);
        s.rc.SetTarget(&s.canvas, nullptr, bad);
        EXPECT_EQ(s.rc.subpixelFactor, 8);
        EXPECT_EQ(s.rc.clip, SRECT::Make(0, 64, 0, 48));
    }
    RasterScene s(8, 6, 8);
    s.rc.SetTarget(&s.canvas, nullptr, 0);
    EXPECT_EQ(s.rc.subpixelFactor, 8);
    s.rc.SetTarget(&s.canvas, nullptr, 2);
    EXPECT_EQ(s.rc.subpixelFactor, 2);
    EXPECT_EQ(s.rc.clip, SRECT::Make(0, 16, 0, 12));
}

// An object's own surface paints for the movie version the stage paints for: a movie of
// version 7 composites at most 12 fills a sample in its cached surfaces too.
TEST(RasterRegistration, SurfaceTakesTheStagesMovieVersion) {
    for (int32_t version : {7, 10}) {
        SCOPED_TRACE(version);
        bmptest::Stage s(40, 20);
        ASSERT_TRUE(s.ready);
        s.renderer.SetMovieVersion(version);
        SObject* shape = bmptest::Square(s.list, s.list.Root(), 0xFF0000, 4);
        s.list.SetCacheAsBitmap(shape, true);
        s.renderer.UpdateScreen();
        ASSERT_TRUE(shape->HasActiveCachedSurface());
        const RasterContext& own = shape->Aux().ownRenderTarget->raster;
        EXPECT_EQ(own.movieVersion, version);
        EXPECT_EQ(own.maxFillsPerSample, version > 7 ? 24 : 12);
        EXPECT_EQ(own.player, &s.list);
    }
}

}  // namespace

namespace {

// A host that notes the pseudo frames the paint runs under and the samples it is offered.
struct ProfiledList : DisplayList {
    void InPseudoFrame(const char* name, const std::function<void()>& work) override {
        frames.emplace_back(name);
        ++depth;
        work();
        --depth;
    }
    void TakePendingSample() override {
        ++samples;
        if (depth == 0) ++outside;
    }
    std::vector<std::string> frames;
    int depth = 0, samples = 0, outside = 0;
};

}  // namespace

// A paint runs under the profiler's "[render]" frame and offers it a sample at every pixel row
// (every sub-scanline without anti-aliasing), so that long paints show where their time went.
TEST(RasterRegistration, PaintsRunUnderTheRenderFrameAndOfferSamplesPerRow) {
    for (int32_t factor : {1, 4}) {
        ProfiledList list;
        RasterScene s(8, 8, factor);
        ASSERT_TRUE(s.valid);
        s.rc.player = &list;
        ASSERT_TRUE(s.AddPolygon({{1, 1}, {7, 1}, {6, 7}, {1, 7}}, s.Solid(0, 0, 255)));
        s.rc.PaintBits();
        EXPECT_EQ(list.frames, (std::vector<std::string>{"[render]"})) << factor;
        EXPECT_GE(list.samples, 6) << factor;
        EXPECT_EQ(list.outside, 0) << factor;
    }
}
