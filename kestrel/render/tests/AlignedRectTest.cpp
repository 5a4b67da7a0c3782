// A paint whose shapes are all rectangles on whole pixels in plain solid colours over an opaque
// one is stacked row by row from the list AddShape keeps. Each scene here is painted that way
// (where it applies) and by the reference path, which must give the same pixels; the table
// says which scenes the list may paint.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/RasterScene.h"

// Named apart: the test files of a unity build share one anonymous namespace.
namespace aligned_rect_test {
namespace {

// An affine map of pixel positions: x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    // The defaults are the identity, so a scene that passes {} or no map gets its corners
    // unchanged.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    PointF Map(double x, double y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
};

// A rectangle's corners through m, as one shape.
void AddMapped(RasterScene& s, const Affine& m, double x0, double y0, double x1, double y1, RFillStyle* fill,
               uint8_t rule = REdge::kRuleNonZero) {
    // The corners run round the outline, so the shape stays a closed quadrilateral under a turn or
    // a mirror. A mirror reverses its direction, which neither fill rule minds for a single
    // outline.
    s.AddPolygon({m.Map(x0, y0), m.Map(x1, y0), m.Map(x1, y1), m.Map(x0, y1)}, fill, rule);
}

// `count` rectangles in [-2, w + 2) x [-2, h + 2): on whole pixels, or on a 1/16 grid when
// `fractional`; a third opaque.
void AddRandomRects(RasterScene& s, uint32_t seed, int32_t count, int32_t w, int32_t h, bool fractional,
                    const Affine& m = {}) {
    // The seed fixes the whole sequence. Each scene is drawn once per path, and the pixel
    // comparison only means something if both drawings get the same rectangles.
    std::mt19937 rng(seed);
    const int32_t grid = fractional ? 16 : 1;
    // Positions are drawn in grid steps and divided afterwards: on the 1/16 grid a draw of 37
    // becomes 2.3125. Sizes start at one whole pixel, so no rectangle is empty.
    std::uniform_int_distribution<int32_t> px(-2 * grid, (w + 2) * grid), py(-2 * grid, (h + 2) * grid),
        size(1 * grid, 12 * grid), c(0, 255);
    for (int32_t i = 0; i < count; ++i) {
        const double x = double(px(rng)) / grid, y = double(py(rng)) / grid;
        const double x1 = x + double(size(rng)) / grid, y1 = y + double(size(rng)) / grid;
        const uint8_t r = uint8_t(c(rng)), g = uint8_t(c(rng)), b = uint8_t(c(rng));
        const uint8_t a = i % 3 == 0 ? 255 : uint8_t(c(rng));
        // For one simple outline both rules fill the same area, so alternating them varies the
        // input without changing the expected picture.
        AddMapped(s, m, x, y, x1, y1, s.Solid(r, g, b, a), i % 2 ? REdge::kRuleNonZero : REdge::kRuleEvenOdd);
    }
}

GradientRecord RedToBlue() {
    GradientRecord g;
    g.count = 2;
    g.ratios[0] = 0;
    g.colours[0] = 0x80FF0000;
    g.ratios[1] = 255;
    g.colours[1] = 0xFF0000FF;
    return g;
}

RFillStyle* LinearGradient(RasterScene& s, int32_t x0, int32_t width) {
    auto f = std::make_unique<RFillStyle>();
    f->SetGradient(nullptr, true, kSpreadPad, 0, SMATRIX{}, RedToBlue());
    DeviceMatrix& m = f->Gradient()->device;
    m.a = m.d = int32_t((int64_t(1) << 31) / width);
    // The product needs 64 bits: 2^26 * 4 * 256 is already 2^36.
    m.tx = -(1 << 22) - int32_t((int64_t(m.a) * x0 * 256) >> 16);
    return s.Adopt(std::move(f));
}

// A 3 x 3 bitmap of distinct translucent texels, repeated.
struct Texels {
    PixelBuffer bm;
    Texels() {
        bm.Init(kPixel32, 3, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                // Alpha is 120, 160 or 200 by column, and the other lanes stay below it, as
                // premultiplied colour requires. For x = 1, y = 2 red is 100 * 160 / 255 = 62 and
                // green 80, giving 0xA03E5003.
                const uint32_t a = 120 + 40 * uint32_t(x);
                const uint32_t p = a << 24 | (uint32_t(y * 50) * a / 255) << 16 | (a / 2) << 8 | 3u;
                // Rows are stepped by RowBytes, since a row may take more than its 12 bytes of
                // texels.
                std::memcpy(bm.GetBits() + y * bm.RowBytes() + x * 4, &p, 4);
            }
    }
};

RFillStyle* BitmapFill(RasterScene& s, PixelBuffer* b) {
    auto f = std::make_unique<RFillStyle>();
    f->SetBitmap(nullptr, b, SMATRIX{}, false, false);
    DeviceMatrix& m = f->Bitmap()->device;
    // 0x10000 is 1.0 in 16.16 fixed point, so texels are not scaled.
    m.a = m.d = 0x10000;
    return s.Adopt(std::move(f));
}

struct Case {
    std::string name;
    int32_t w, h;
    std::vector<int32_t> factors;
    bool byList;  // the list paints it (at factors 1, 2 and 4)
    // Runs twice for each factor, on a fresh scene each time, so it must register the same shapes
    // on every call. Painting is left to Paint.
    std::function<void(RasterScene&)> draw;  // registers the shapes
};

// Most scenes the list may not paint mix ordinary aligned rectangles with one feature that rules
// it out, so that a failure points at that feature.
std::vector<Case> Cases() {
    std::vector<Case> c;
    // Factor 8 is included although the list stops at 4: there the scene has to take another path
    // and still match.
    c.push_back({"aligned, partly outside the target", 60, 40, {1, 2, 4, 8}, true, [](RasterScene& s) {
                     s.rc.SetBackground(0xF0F0F0, false, nullptr, 0);
                     AddRandomRects(s, 11, 200, 60, 40, false);
                 }});
    // At factor 1 every corner lies on a whole pixel.
    c.push_back({"fractional among aligned", 50, 30, {2, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0x102030, false, nullptr, 0);
                     AddRandomRects(s, 12, 60, 50, 30, false);
                     // One such shape rules out the list for the whole paint. Its bottom, 9.5, is
                     // 19 sub-pixels at factor 2 and 38 at factor 4, neither a multiple of the
                     // factor.
                     AddMapped(s, {}, 3.25, 2, 20, 9.5, s.Solid(200, 100, 0, 150));
                     AddRandomRects(s, 13, 20, 50, 30, false);
                 }});
    c.push_back({"fractional only", 50, 30, {2, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 14, 60, 50, 30, true);
                 }});
    // Painting into a clip rectangle of the target, as a dirty region does.
    c.push_back({"clipped to a region", 60, 40, {1, 2, 4}, true, [](RasterScene& s) {
                     const SRECT region = SRECT::Make(7, 41, 5, 33);
                     // The region replaces the target the scene started with, so this and the edge
                     // reset come before the background and shapes are registered.
                     s.rc.SetTarget(&s.canvas, &region, s.rc.subpixelFactor);
                     s.rc.ResetEdges();
                     s.rc.SetBackground(0x808080, false, nullptr, 0);
                     AddRandomRects(s, 15, 150, 60, 40, false);
                 }});
    c.push_back({"scaled by whole pixels, turned a quarter and mirrored", 60, 40, {1, 2, 4}, true,
                 [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     // The three maps send (x, y) to (2x + 1, 3y - 2), (50 - y, x) and (55 - x, y
                     // + 3). Whole pixels stay whole in each, so the list still applies.
                     AddRandomRects(s, 16, 40, 20, 15, false, Affine{2, 0, 0, 3, 1, -2});
                     AddRandomRects(s, 17, 40, 30, 30, false, Affine{0, 1, -1, 0, 50, 0});
                     AddRandomRects(s, 18, 40, 30, 30, false, Affine{-1, 0, 0, 1, 55, 3});
                 }});
    c.push_back({"turned 30 degrees and shifted by half a pixel", 50, 40, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 19, 40, 50, 40, false);
                     const double k = std::cos(M_PI / 6), n = std::sin(M_PI / 6);
                     // A 30 degree turn leaves no side parallel to a pixel row or column, which
                     // rules out the list at both factors.
                     AddMapped(s, Affine{k, n, -n, k, 20, 2}, 0, 0, 15, 10, s.Solid(0, 90, 200, 140));
                     AddMapped(s, Affine{1, 0, 0, 1, 0.5, 0}, 3, 3, 12, 30, s.Solid(250, 0, 0, 90));
                 }});
    for (int32_t version : {6, 10}) {
        c.push_back({"deeper stacks than a sample keeps, v" + std::to_string(version), 30, 12, {1, 2, 4}, true,
                     [version](RasterScene& s) {
                         s.rc.movieVersion = version;
                         s.rc.SetTarget(&s.canvas, nullptr, s.rc.subpixelFactor);
                         s.rc.ResetEdges();
                         s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                         // All 40 rectangles cover x from 4 to 20 and y from 2 to 10. The opaque
                         // one at i = 17 hides the 17 before it there, leaving 22 translucent
                         // layers on top.
                         for (int32_t i = 0; i < 40; ++i)
                             s.AddRect(i % 5, i % 3, 20 + i % 7, 10, s.Solid(uint8_t(i * 6), 100, uint8_t(250 - i * 5),
                                                                          i == 17 ? 255 : 40));
                     }});
    }
    c.push_back({"a gradient rectangle", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 20, 30, 40, 30, false);
                     // The corners are whole pixels and the ramp spans 4 to 36 like the rectangle,
                     // so only the kind of fill rules out the list.
                     s.AddRect(4, 4, 36, 20, LinearGradient(s, 4, 32));
                     AddRandomRects(s, 21, 30, 40, 30, false);
                 }});
    c.push_back({"a bitmap rectangle", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     // Static because the lambda returns before PaintBits runs; a local bitmap
                     // would be gone by the time the fill is painted.
                     static Texels texels;
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 22, 30, 40, 30, false);
                     s.AddRect(2, 6, 30, 25, BitmapFill(s, &texels.bm));
                     AddRandomRects(s, 23, 30, 40, 30, false);
                 }});
    c.push_back({"a rectangle under a blend mode", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 24, 30, 40, 30, false);
                     LayerDescriptor L;
                     // Position and colour would suit the list; the single multiply level is what
                     // keeps this scene off it.
                     L.levelCount = 1;
                     L.blendModes[0] = kBlendMultiply;
                     s.AddRect(10, 8, 36, 28, s.Solid(30, 200, 60, 200), &L);
                 }});
    c.push_back({"a rectangle inside a clip shape", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 25, 30, 40, 30, false);
                     auto clipFill = std::make_unique<RFillStyle>();
                     // The clip shape has no paint of its own and only limits the next polygon,
                     // which names it as its clip. That one covers x 0 to 30 and y 0 to 20, so x 5
                     // to 25 and y 5 to 20 of it remain.
                     clipFill->SetType(kFillNone);
                     RFillStyle* clip = s.Adopt(std::move(clipFill));
                     s.AddPolygon({{5, 5}, {25, 5}, {25, 25}, {5, 25}}, clip, REdge::kRuleNonZero, nullptr,
                                  kClipChainEnd);
                     s.AddPolygon({{0, 0}, {30, 0}, {30, 20}, {0, 20}}, s.Solid(200, 30, 30, 150), REdge::kRuleNonZero,
                                  nullptr, clip);
                 }});
    c.push_back({"transparent background", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     // The true flag leaves the scene without an opaque base, which the list needs
                     // under its rectangles.
                     s.rc.SetBackground(0, true, nullptr, 0);
                     AddRandomRects(s, 26, 60, 40, 30, false);
                 }});
    c.push_back({"no background", 40, 30, {1, 4}, false, [](RasterScene& s) { AddRandomRects(s, 27, 60, 40, 30, false); }});
    c.push_back({"a background that leaves a margin", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     // On a target 40 wide this stops at 39, so the last column has no opaque base
                     // even though the rest does.
                     s.AddRect(0, 0, 39, 30, s.Solid(255, 255, 255));
                     AddRandomRects(s, 28, 60, 40, 30, false);
                 }});
    c.push_back({"one fill in two shapes", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     // Both rectangles use the same fill object, with twenty other shapes
                     // registered between them, so the fill no longer stands for one rectangle.
                     RFillStyle* shared = s.Solid(0, 0, 200, 100);
                     s.AddRect(2, 2, 20, 20, shared);
                     AddRandomRects(s, 29, 20, 40, 30, false);
                     s.AddRect(10, 10, 30, 28, shared);
                 }});
    c.push_back({"two rectangles in one shape", 40, 30, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     AddRandomRects(s, 30, 20, 40, 30, false);
                     RFillStyle* f = s.Solid(0, 150, 0, 120);
                     f->Prepare(&s.rc);
                     // Under the even-odd rule the overlap, 10 to 20 both ways, is a hole, so the
                     // shape cannot be painted as two separate rectangles.
                     REdge* a = s.MakeEdges({{2, 2}, {20, 2}, {20, 20}, {2, 20}}, f, REdge::kRuleEvenOdd);
                     REdge* b = s.MakeEdges({{10, 10}, {30, 10}, {30, 28}, {10, 28}}, f, REdge::kRuleEvenOdd);
                     // MakeEdges returns a linked list, so the second outline must be hooked onto
                     // its final edge; joining at the first would drop the other sides.
                     REdge* last = a;
                     while (last->next) last = last->next;
                     last->next = b;
                     f->next = nullptr;
                     s.rc.AddShape(a, f, nullptr, nullptr);
                 }});
    c.push_back({"a colour lane beyond 8 bits", 20, 10, {1, 4}, false, [](RasterScene& s) {
                     s.rc.SetBackground(0xFFFFFF, false, nullptr, 0);
                     RFillStyle* wide = s.Solid(10, 20, 30, 100);
                     // Cut to 8 bits, 300 would become 44 and the colour would change, so this
                     // fill has to stay off the list.
                     wide->colour.g = 300;
                     s.AddRect(2, 2, 15, 8, wide);
                     s.AddRect(5, 1, 18, 9, s.Solid(200, 100, 50, 90));
                 }});
    return c;
}

struct Painted {
    std::vector<uint32_t> pixels;
    int32_t rectRows = 0;
};

Painted Paint(const Case& c, int32_t f, bool reference) {
    // Declared before the scene that receives its address, so it is destroyed after it.
    RasterGlobals g;
    g.useBackgroundWorkers = false;
    g.referenceSpans = reference;
    RasterScene s(c.w, c.h, f, &g);
    // Gives pixels that no shape covers a known value, so scenes without a full background can
    // still be compared exactly.
    s.Fill(0x5A5A5A5A);
    c.draw(s);
    s.rc.PaintBits();
    return {s.Pixels(), s.rc.rectRowsPainted};
}

TEST(AlignedRects, SamePixelsAsTheReferencePath) {
    for (const Case& c : Cases()) {
        for (int32_t f : c.factors) {
            SCOPED_TRACE(testing::Message() << c.name << " f=" << f);
            const Painted reference = Paint(c, f, true);
            const Painted painted = Paint(c, f, false);
            // Shows that the reference run did not use the list; otherwise the pixel check would
            // compare that path with itself.
            EXPECT_EQ(0, reference.rectRows);
            // Checks both directions: a scene that should use the list and does not fails, and so
            // does one that uses it when it should not.
            EXPECT_EQ(c.byList && f <= 4, painted.rectRows > 0);
            EXPECT_EQ(reference.pixels, painted.pixels);
        }
    }
}

}  // namespace
}  // namespace aligned_rect_test
