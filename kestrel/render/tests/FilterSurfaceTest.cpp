#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gc/Telemetry.h"

#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/filters/BlurFilter.h"
#include "kestrel/render/filters/ColorMatrixFilter.h"
#include "kestrel/render/filters/ConvolutionFilter.h"
#include "kestrel/render/filters/FilterSurface.h"
#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/tests/FilterFixtures.h"

using namespace filtertest;

namespace {

// The filters of `list` run from the whole of `surface` into `output`.
FilterSurfaceJob JobOver(FilterHost& host, const FilterList& list, Canvas* surface, Canvas* output) {
    FilterSurfaceJob job;
    job.host = &host.host();
    job.filters = &list;
    job.surface = surface;
    job.surfaceWidth = surface->Width();
    job.surfaceHeight = surface->Height();
    job.output = output;
    return job;
}

// The whole chain over a surface image into a new output canvas of the chain's size.
std::unique_ptr<CGBitmapCanvas> Chain(FilterHost& host, const FilterList& list, Canvas* surface,
                                      ColorTransform cx = {}) {
    SRECT s = SRECT::Make(0, surface->Width(), 0, surface->Height()), o;
    EXPECT_TRUE(FilterChainOutputRect(list, s, s, 1, {}, &o));
    auto out = MakeCanvas(o.xmax - o.xmin, o.ymax - o.ymin, true);
    FilterSurfaceJob job = JobOver(host, list, surface, out.get());
    job.colorTransform = cx;
    ApplyFilterChain(job);
    return out;
}

}  // namespace

TEST(FilterSurface, ChainsRunThroughIntermediateCanvases) {
    FilterHost host;
    auto surface = CanvasOf(Square(20, 16, 4, 4, 8, 0xFF2040C0u));
    FilterList list;
    auto* blur = new NativeBlurFilter;
    list.Append(blur);
    auto* shadow = new NativeDropShadowFilter;
    list.Append(shadow);
    auto out = Chain(host, list, surface.get());
    // The second filter works on the first one's output; the final size is the chain's.
    SRECT s = SRECT::Make(0, 20, 0, 16), first, second;
    blur->GetOutputRect(s, s, &first, 1, {});
    SRECT firstCanvas = SRECT::Make(0, first.xmax - first.xmin, 0, first.ymax - first.ymin);
    shadow->GetOutputRect(firstCanvas, firstCanvas, &second, 1, {});
    EXPECT_EQ(out->Width(), second.xmax - second.xmin);
    EXPECT_EQ(out->Height(), second.ymax - second.ymin);
    // Step by step gives the same pixels.
    Image step1 = RunFilter(*blur, Square(20, 16, 4, 4, 8, 0xFF2040C0u), host);
    Image step2 = RunFilter(*shadow, step1, host);
    EXPECT_EQ(Pixels(out.get()), step2.pixels);
}

TEST(FilterSurface, AFailingFirstFilterLeavesTheOutputUntouched) {
    // With a colour transform too: an output the chain never reached is not transformed again.
    ColorTransform half;
    half.flags = ColorTransform::kHasMultiply;
    half.multiply[ColorTransform::kRed] = 128;
    for (const ColorTransform& cx : {ColorTransform{}, half}) {
        SCOPED_TRACE(cx.flags);
        FilterHost host;
        auto surface = CanvasOf(Noise(10, 10, 1));
        FilterList list;
        auto* shadow = new NativeDropShadowFilter;
        shadow->distance = 1e300;  // no output rectangle
        list.Append(shadow);
        auto out = MakeCanvas(10, 10, true);
        bmptest::Fill(out.get(), std::vector<uint32_t>(100, 0x11223344u));
        FilterSurfaceJob job = JobOver(host, list, surface.get(), out.get());
        job.colorTransform = cx;
        ApplyFilterChain(job);
        EXPECT_EQ(Pixels(out.get()), std::vector<uint32_t>(100, 0x11223344u));
    }
}

TEST(FilterSurface, ASurfaceWhoseFiltersStopKeepsItsLastOutput) {
    // Through the surface's own filter run: a filter list that can no longer tell its output
    // leaves the image it made last time in place.
    auto surface = CanvasOf(Square(12, 10, 2, 2, 6, 0xFF2040C0u));
    RenderTarget target{nullptr, nullptr};
    target.canvas = surface.get();
    target.canvasBorrowed = true;
    target.surfaceWidth = 12;
    target.surfaceHeight = 10;
    auto* shadow = new NativeDropShadowFilter;
    target.filters.Append(shadow);
    SRECT s = SRECT::Make(0, 12, 0, 10), o;
    ASSERT_TRUE(FilterChainOutputRect(target.filters, s, s, 1, {}, &o));
    target.outputWidth = o.xmax - o.xmin;
    target.outputHeight = o.ymax - o.ymin;
    ASSERT_TRUE(target.RunFilters(nullptr, 0, false));
    ASSERT_NE(target.filterOutput, nullptr);
    const std::vector<uint32_t> first = Pixels(target.filterOutput);
    EXPECT_NE(first, std::vector<uint32_t>(first.size(), 0u));
    shadow->distance = 1e300;
    target.filtersChanged = true;
    target.RunFilters(nullptr, 0, false);
    EXPECT_EQ(Pixels(target.filterOutput), first);
}

TEST(FilterSurface, TheColourTransformIsBakedIntoTheOutput) {
    FilterHost host;
    auto surface = CanvasOf(Solid(6, 4, 0xFF808080u));
    FilterList list;
    list.Append(new NativeColorMatrixFilter);
    ColorTransform half;
    half.flags = ColorTransform::kHasMultiply;
    half.multiply[ColorTransform::kRed] = 128;
    auto out = Chain(host, list, surface.get(), half);
    EXPECT_EQ(bmptest::Px(out.get(), 2, 2), 0xFF408080u);
}

TEST(FilterSurface, DirtyRectanglesRefilterExactlyWhatTheWholeChainWould) {
    // A surface filtered once, then changed in a small area: re-filtering only that area
    // grown by the filter's reach gives the pixels of a whole new run.
    FilterHost host;
    std::vector<NativeFilter*> filters;
    auto* blur = new NativeBlurFilter;
    blur->blurX = 9;
    blur->blurY = 5;
    blur->quality = 3;
    auto* shadow = new NativeDropShadowFilter;
    shadow->blurX = shadow->blurY = 6;
    auto* inner = new NativeGlowFilter;
    inner->inner = true;
    auto* conv = new NativeConvolutionFilter;
    conv->matrixX = conv->matrixY = 3;
    conv->matrix = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    conv->divisor = 9;
    filters = {blur, shadow, inner, conv};
    for (NativeFilter* f : filters) {
        FilterList list;
        list.Append(f);
        Image before = Square(64, 48, 8, 8, 30, 0xFF30A050u);
        Image after = before;
        for (int32_t y = 20; y < 26; ++y)
            for (int32_t x = 30; x < 41; ++x) after.pixels[size_t(y) * 64 + x] = 0x80200000u;
        auto surface = CanvasOf(before);
        auto output = Chain(host, list, surface.get());
        bmptest::Fill(surface.get(), after.pixels);
        auto wanted = Chain(host, list, surface.get());
        // The change in sub-pixels of factor 4.
        SRECT dirty = SRECT::Make(30 * 4, 41 * 4, 20 * 4, 26 * 4);
        ApplySingleFilterToDirtyRects(JobOver(host, list, surface.get(), output.get()), &dirty, 1, 4);
        EXPECT_EQ(Pixels(output.get()), Pixels(wanted.get())) << f->GetClassName();
    }
}

// Every filter's run is a span named by the filter's class: one per filter of the chain, one
// for the single filter's run over all the dirty rectangles.
TEST(FilterSurface, EachFilterRunIsASpanNamedByItsClass) {
    struct SpanLog : corvex::Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char* name, uint64_t, uint64_t, uint64_t) override { spans.push_back({name, ""}); }
        void WriteSpanText(const char* name, uint64_t, const char* text) override { spans.push_back({name, text}); }
        void WriteValue(const char*, const char*) override {}
        std::vector<std::pair<std::string, std::string>> spans;
    } log;
    log.enabled = 1;
    FilterHost host;
    auto surface = CanvasOf(Square(20, 16, 4, 4, 8, 0xFF2040C0u));
    FilterList list;
    list.Append(new NativeBlurFilter);
    list.Append(new NativeDropShadowFilter);
    SRECT s = SRECT::Make(0, 20, 0, 16), o;
    ASSERT_TRUE(FilterChainOutputRect(list, s, s, 1, {}, &o));
    auto out = MakeCanvas(o.xmax - o.xmin, o.ymax - o.ymin, true);
    FilterSurfaceJob job = JobOver(host, list, surface.get(), out.get());
    job.telemetry = &log;
    ApplyFilterChain(job);
    using Span = std::pair<std::string, std::string>;
    EXPECT_EQ(log.spans, (std::vector<Span>{{".rend.surface.filter", "kestrel.filters.BlurFilter"},
                                            {".rend.surface.filter", "kestrel.filters.DropShadowFilter"}}));
    log.spans.clear();
    FilterList one;
    one.Append(new NativeBlurFilter);
    job.filters = &one;
    const SRECT dirty[2] = {SRECT::Make(0, 16, 0, 16), SRECT::Make(40, 60, 20, 40)};
    ApplySingleFilterToDirtyRects(job, dirty, 2, 4);
    EXPECT_EQ(log.spans, (std::vector<Span>{{".rend.surface.filter", "kestrel.filters.BlurFilter"}}));
}

TEST(FilterSurface, DirtyRectanglesGrowIntoTheParent) {
    FilterList list;
    auto* blur = new NativeBlurFilter;  // margins 2 each side at quality 1
    list.Append(blur);
    SRECT dirty[2] = {SRECT::Make(0, 4, 0, 4), SRECT::Make(10, 12, 10, 12)};
    SRECT out[2];
    // Factor 4: the growth is 8 sub-pixels; origin (100, 200); the clip cuts the second.
    int32_t n = PropagateDirtyThroughFilters(list, dirty, 2, SRECT::Make(0, 40, 0, 40), 4, {}, SPOINT{100, 200},
                                             SRECT::Make(0, 1000, 0, 215), out);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0], SRECT::Make(92, 112, 192, 212));
    EXPECT_EQ(out[1], SRECT::Make(102, 120, 202, 215));
    SPOINT reach;
    ASSERT_TRUE(FilterChainReach(list, {}, &reach));
    EXPECT_EQ(reach, (SPOINT{2, 2}));
}

TEST(FilterSurface, DecodesTheRecordsOfAPlacement) {
    const uint8_t records[] = {2, kFilterBlur, 0, 0, 4, 0, 0, 0, 4, 0, 1 << 3, kFilterGlow, 0xFF, 0, 0, 0xFF,
                               0,    0,   6, 0, 0, 0,    6, 0, 0, 2, 0x21};
    FilterList list;
    ASSERT_TRUE(DecodeFilterList(records, int32_t(sizeof records), &list));
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.head->GetFileId(), kFilterBlur);
    EXPECT_EQ(list.tail->GetFileId(), kFilterGlow);
    // Cut inside the glow record: the glow is still built (zeros for what is missing).
    EXPECT_FALSE(DecodeFilterList(records, 12, &list));
    EXPECT_EQ(list.count, 2);
    EXPECT_FALSE(DecodeFilterList(records, 5, &list));
    EXPECT_EQ(list.count, 1);
}
