// Spans of plain solid colours are painted from colours folded as fills join the active list,
// rows take their edges from gathered bucket arrays and reuse retired active edges. Each scene
// here is painted that way and by the reference path (span by span through the general
// compositing, walking the bucket lists), which must give the same pixels.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/BackgroundWorkerPool.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/render/tests/RasterScene.h"

namespace {

struct Rect {
    double x0, y0, x1, y1;
    uint8_t r, g, b, a;
};

// Rectangles on whole pixels (or on a 1/16 pixel grid when `subpixel`), a third of them
// translucent unless `allTranslucent`.
std::vector<Rect> RandomRects(uint32_t seed, int32_t count, int32_t w, int32_t h, bool subpixel, bool allTranslucent) {
    std::mt19937 rng(seed);
    const int32_t grid = subpixel ? 16 : 1;
    std::uniform_int_distribution<int32_t> px(-2 * grid, (w + 2) * grid), py(-2 * grid, (h + 2) * grid),
        size(1 * grid, 14 * grid), c(0, 255);
    std::vector<Rect> out;
    for (int32_t i = 0; i < count; ++i) {
        const double x = double(px(rng)) / grid, y = double(py(rng)) / grid;
        Rect r{x, y, x + double(size(rng)) / grid, y + double(size(rng)) / grid, 0, 0, 0, 255};
        r.r = uint8_t(c(rng));
        r.g = uint8_t(c(rng));
        r.b = uint8_t(c(rng));
        if (allTranslucent || i % 3 != 0) r.a = uint8_t(c(rng));
        out.push_back(r);
    }
    return out;
}

void AddRects(RasterScene& s, const std::vector<Rect>& rects) {
    for (const Rect& r : rects) s.AddRect(r.x0, r.y0, r.x1, r.y1, s.Solid(r.r, r.g, r.b, r.a));
}

struct Case {
    std::string name;
    int32_t w, h;
    std::vector<int32_t> factors;
    std::function<void(RasterScene&)> draw;  // registers the shapes and paints
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Many small squares on whole pixels: every row a whole-row pass of plain solid fills.
    cases.push_back({"aligned squares", 80, 60, {1, 2, 4, 8}, [](RasterScene& s) {
                         s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                         AddRects(s, RandomRects(1, 300, 80, 60, false, false));
                         s.rc.PaintBits();
                     }});
    // The same on sub-pixel positions: coverage runs, and spans cut by sloped edges.
    cases.push_back({"sub-pixel rectangles and triangles", 70, 50, {1, 4, 16}, [](RasterScene& s) {
                         s.rc.SetBackground(0x204060, false, nullptr, 0);
                         AddRects(s, RandomRects(2, 120, 70, 50, true, false));
                         s.AddPolygon({{3.5, 2}, {60.25, 20}, {10, 45.75}}, s.Solid(10, 200, 90, 120));
                         s.rc.PaintBits();
                     }});
    // More translucent fills at one place than a sample holds (24 from version 8 on, 12
    // before) and than the folding keeps.
    for (int32_t version : {6, 10}) {
        cases.push_back({"deep stack v" + std::to_string(version), 24, 12, {1, 4}, [version](RasterScene& s) {
                             s.rc.movieVersion = version;
                             s.rc.SetTarget(&s.canvas, nullptr, s.rc.subpixelFactor);
                             s.rc.ResetEdges();
                             s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                             for (int32_t i = 0; i < 40; ++i)
                                 s.AddRect(i % 5, i % 3, 20 + i % 4, 10,
                                           s.Solid(uint8_t(i * 6), 100, uint8_t(250 - i * 5), 40));
                             s.rc.PaintBits();
                         }});
    }
    // Plain fills beside a clipped one and a layered one (multiply): rows mix the shortcut's
    // fills with those it leaves to the general compositing.
    cases.push_back(
        {"clip and blend mode among plain fills", 40, 30, {1, 4}, [](RasterScene& s) {
             s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
             AddRects(s, RandomRects(3, 60, 40, 30, false, false));
             auto clipFill = std::make_unique<RFillStyle>();
             clipFill->SetType(kFillNone);
             RFillStyle* clip = s.Adopt(std::move(clipFill));
             s.AddPolygon({{5, 5}, {25, 5}, {25, 25}, {5, 25}}, clip, REdge::kRuleNonZero, nullptr, kClipChainEnd);
             s.AddPolygon({{0, 0}, {30, 0}, {30, 20}, {0, 20}}, s.Solid(200, 30, 30, 150), REdge::kRuleNonZero, nullptr,
                          clip);
             LayerDescriptor L;
             L.levelCount = 1;
             L.blendModes[0] = kBlendMultiply;
             s.AddRect(10, 8, 36, 28, s.Solid(30, 200, 60, 200), &L);
             AddRects(s, RandomRects(4, 30, 40, 30, false, true));
             s.rc.PaintBits();
         }});
    // No opaque fill under the translucent ones: a transparent background.
    cases.push_back({"transparent background", 40, 30, {1, 4}, [](RasterScene& s) {
                         s.rc.SetBackground(0, true, nullptr, 0);
                         AddRects(s, RandomRects(5, 80, 40, 30, false, true));
                         s.rc.PaintBits();
                     }});
    // A second stage composited onto what the first painted.
    cases.push_back({"second stage over the first", 40, 30, {1, 4}, [](RasterScene& s) {
                         s.rc.SetBackground(0x808080, false, nullptr, 0);
                         AddRects(s, RandomRects(6, 50, 40, 30, false, false));
                         s.rc.BeginPaint();
                         AddRects(s, RandomRects(7, 50, 40, 30, false, true));
                         s.rc.PaintBits();
                     }});
    // A colour with a lane beyond 8 bits, which the four-lane folding must leave alone.
    cases.push_back({"wide lane", 20, 10, {1, 4}, [](RasterScene& s) {
                         s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                         RFillStyle* wide = s.Solid(10, 20, 30, 100);
                         wide->colour.g = 300;
                         s.AddRect(2, 2, 15, 8, wide);
                         s.AddRect(5, 1, 18, 9, s.Solid(200, 100, 50, 90));
                         s.rc.PaintBits();
                     }});
    return cases;
}

std::vector<uint32_t> Paint(const Case& c, int32_t f, bool reference, RasterGlobals g) {
    g.referenceSpans = reference;
    RasterScene s(c.w, c.h, f, &g);
    c.draw(s);
    return s.Pixels();
}

TEST(PlainSpans, SamePixelsAsTheReferencePath) {
    for (const Case& c : Cases()) {
        for (int32_t f : c.factors) {
            SCOPED_TRACE(testing::Message() << c.name << " f=" << f);
            RasterGlobals g;
            g.useBackgroundWorkers = false;
            EXPECT_EQ(Paint(c, f, true, g), Paint(c, f, false, g));
        }
    }
}

class PlainSpanBands : public CoreHeapFixture {};

// Split into bands, each band reads the gathered bucket arrays of the main context.
TEST_F(PlainSpanBands, SamePixelsAsTheReferencePathInBands) {
    BackgroundWorkerPool pool(nullptr, 8);
    for (const Case& c : Cases()) {
        for (int32_t f : c.factors) {
            SCOPED_TRACE(testing::Message() << c.name << " f=" << f);
            RasterGlobals g;
            g.pool = &pool;
            g.forceBands = true;
            g.maxBandWorkers = 5;
            EXPECT_EQ(Paint(c, f, true, g), Paint(c, f, false, g));
        }
    }
}

// Rows crossed only by whole-pixel edges of plain solid fills take the shortcut, so the
// comparisons above do compare two ways of painting.
TEST(PlainSpans, WholeRowPassesOfPlainFillsTakeTheShortcut) {
    RasterGlobals g;
    g.useBackgroundWorkers = false;
    RasterScene s(80, 60, 4, &g);
    s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
    AddRects(s, RandomRects(8, 300, 80, 60, false, false));
    s.rc.PaintBits();
    EXPECT_GT(s.rc.fastRowsPainted, 0);
    EXPECT_GT(s.rc.plainRowsPainted, 0);
}

}  // namespace
