// The outline builder (buffer and overflow, curve conversions) and the scan converter (exact
// coverage, the non-zero rule, the image formats); the scan converter's coverage of real glyph
// outlines against FreeType's anti-aliasing rasterizer drawing the same outlines.
#include <gtest/gtest.h>

#include <freetype/freetype.h>
#include <freetype/ftimage.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/text/cff/CurveFlattening.h"
#include "modules/text/cff/OutlineBuilder.h"
#include "modules/text/cff/ScanConverter.h"
#include "modules/text/engine/FixedPoint.h"
#include "modules/text/fuzz/ExerciseFont.h"
#include "modules/text/truetype/TtGlyphLoader.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace {

constexpr int32_t kOne = 0x10000;

PathSegment Move(int32_t x, int32_t y) { return PathSegment{{0, 0}, {x, y}, {}, {}, PathMoveTo}; }
PathSegment Line(PathPoint from, int32_t x, int32_t y) { return PathSegment{from, {x, y}, {}, {}, PathLineTo}; }

// Draws a closed polygon of 16.16 points into a sink.
void Polygon(OutlineSink* sink, const std::vector<PathPoint>& points) {
    PathSegment m = Move(points[0].x, points[0].y);
    sink->moveTo(sink, &m);
    PathPoint current = points[0];
    for (size_t i = 1; i <= points.size(); ++i) {
        const PathPoint p = points[i % points.size()];
        PathSegment l = Line(current, p.x, p.y);
        sink->lineTo(sink, &l);
        current = p;
    }
}

std::vector<PathPoint> Rect(double x0, double y0, double x1, double y1) {
    auto f = [](double v) { return int32_t(std::lround(v * kOne)); };
    return {{f(x0), f(y0)}, {f(x1), f(y0)}, {f(x1), f(y1)}, {f(x0), f(y1)}};
}

struct Raster {
    TestAllocator a;
    EngineStatus status = 0;
    ScanConverter c;
    GlyphBitmap bitmap{};
    std::vector<uint8_t> storage;
    // dense: as glyph images are made (small ones summed straight from the points).
    explicit Raster(bool dense = false) {
        ScanConverter::Init(&c, a.get(), &status);
        ScanConverter::SetDenseImages(&c, dense);
    }
    ~Raster() { ScanConverter::Free(&c); }
    OutlineSink* sink() { return &c.sink; }
    void Render(int32_t mode = 1, int32_t options = 0) {
        ScanConverter::End(&c);
        const PixelBox box = ScanConverter::PixelBounds(&c, mode, options);
        storage.assign(size_t(ScanConverter::BufferSize(&c)) + 1, 0xCD);
        bitmap = GlyphBitmap{};
        bitmap.data = storage.data();
        bitmap.capacity = storage.size() - 1;
        ScanConverter::Render(&c, &bitmap);
        bitmap.left = box.x0;
        bitmap.top = box.y0;
        bitmap.rowBytes = bitmap.width;
    }
    int At(int x, int y) const {
        return storage[size_t(y - bitmap.top) * size_t(bitmap.rowBytes) + size_t(x - bitmap.left)];
    }
};

}  // namespace

TEST(OutlineBuilder, SmallBuffersOverflowAndFinishGrowsThemExactly) {
    TestAllocator a;
    EngineStatus status = 0;
    OutlineBuilder b;
    OutlineBuilder::Init(&b, a.get(), &status);
    GlyphOutline o{};
    o.words = static_cast<int32_t*>(std::malloc(28));
    o.wordCapacity = 28;
    OutlineBuilder::Begin(&b, &o, kOutlineDefault);
    Polygon(&b.sink, Rect(1, 2, 3, 4));
    OutlineBuilder::Finish(&b, a.get(), &o);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o.moveCount, 1u);
    EXPECT_EQ(o.lineCount, 4u);
    EXPECT_EQ(o.wordCount, 15);
    EXPECT_EQ(o.wordCapacity, 60u);
    EXPECT_EQ(o.words[0], PathMoveTo);
    EXPECT_EQ(o.words[1], kOne);
    EXPECT_EQ(o.words[3], PathLineTo);
    EXPECT_EQ(b.sink.bounds.xMin, kOne);
    EXPECT_EQ(b.sink.bounds.yMax, 4 * kOne);
    // A large buffer takes the records directly: nothing is allocated.
    std::vector<int32_t> big(100);
    GlyphOutline o2{};
    o2.words = big.data();
    o2.wordCapacity = 400;
    const int before = a.allocations;
    OutlineBuilder::Begin(&b, &o2, kOutlineDefault);
    Polygon(&b.sink, Rect(0, 0, 1, 1));
    OutlineBuilder::Finish(&b, a.get(), &o2);
    EXPECT_EQ(a.allocations, before);
    EXPECT_EQ(o2.wordCount, 15);
    EXPECT_EQ(o2.words, big.data());
    OutlineBuilder::Free(&b);
    a.get()->Free(a.get(), nullptr);
    std::free(o.words);
}

TEST(OutlineBuilder, MovesAloneHaveNoBounds) {
    TestAllocator a;
    EngineStatus status = 0;
    OutlineBuilder b;
    OutlineBuilder::Init(&b, a.get(), &status);
    std::vector<int32_t> words(64);
    GlyphOutline o{};
    o.words = words.data();
    o.wordCapacity = 256;
    OutlineBuilder::Begin(&b, &o, kOutlineDefault);
    PathSegment m = Move(5 * kOne, 5 * kOne);
    b.sink.moveTo(&b.sink, &m);
    OutlineBuilder::Finish(&b, a.get(), &o);
    EXPECT_LT(b.sink.bounds.xMax, b.sink.bounds.xMin);
    EXPECT_EQ(o.moveCount, 1u);
    OutlineBuilder::Free(&b);
}

TEST(OutlineBuilder, CurveConversions) {
    TestAllocator a;
    EngineStatus status = 0;
    OutlineBuilder b;
    OutlineBuilder::Init(&b, a.get(), &status);
    std::vector<int32_t> words(4096);
    GlyphOutline o{};
    o.words = words.data();
    o.wordCapacity = words.size() * 4;
    const PathSegment quad{{0, 0}, {10 * kOne, 20 * kOne}, {20 * kOne, 0}, {}, PathQuadTo};
    // A quadratic raised to a cubic and asked for as quadratics comes back as one quadratic.
    OutlineBuilder::Begin(&b, &o, kOutlineQuadratic);
    const PathSegment raised = RaiseQuadratic(quad);
    b.sink.cubicTo(&b.sink, &raised);
    EXPECT_EQ(o.quadCount, 1u);
    EXPECT_NEAR(o.words[1], 10 * kOne, 2);
    EXPECT_NEAR(o.words[2], 20 * kOne, 2);
    EXPECT_EQ(o.words[3], 20 * kOne);
    // Cubic only: the quadratic becomes a cubic with controls two thirds of the way.
    OutlineBuilder::Begin(&b, &o, kOutlineCubic);
    b.sink.quadTo(&b.sink, &quad);
    EXPECT_EQ(o.cubicCount, 1u);
    EXPECT_EQ(o.quadCount, 0u);
    EXPECT_NEAR(o.words[1], 6.6667 * kOne, 2);
    EXPECT_NEAR(o.words[2], 13.3333 * kOne, 2);
    // Points of a damaged font further apart than 32 bits hold: the controls still lie between.
    const PathSegment far{{INT32_MIN + 5, INT32_MAX - 5}, {INT32_MAX - 7, INT32_MIN + 7}, {0, 0}, {}, PathQuadTo};
    const PathSegment farCubic = RaiseQuadratic(far);
    EXPECT_NEAR(double(farCubic.p1.x), (double(INT32_MAX) * 2 + INT32_MIN) / 3, 8);
    EXPECT_NEAR(double(farCubic.p1.y), (double(INT32_MIN) * 2 + INT32_MAX) / 3, 8);
    EXPECT_NEAR(double(farCubic.p2.x), double(INT32_MAX) * 2 / 3, 8);
    // Lines only: a long cubic is halved, then flattened; the last line ends on the end point.
    OutlineBuilder::Begin(&b, &o, kOutlineLines);
    const PathSegment cubic{{0, 0}, {0, 300 * kOne}, {300 * kOne, 300 * kOne}, {300 * kOne, 0}, PathCubicTo};
    b.sink.cubicTo(&b.sink, &cubic);
    EXPECT_GT(o.lineCount, 8u);
    EXPECT_EQ(o.cubicCount, 0u);
    const int32_t* last = o.words + 3 * (o.lineCount - 1);
    EXPECT_EQ(last[1], 300 * kOne);
    EXPECT_EQ(last[2], 0);
    EXPECT_EQ(status, 0);
    // Depth runs out at 11.
    EXPECT_FALSE(FlattenCubic(&b.sink, &cubic, 11));
    OutlineBuilder::Free(&b);
}

// The controls of a raised quadratic lie a third of the way, rounded as the engine's 16.16
// division by 3 rounds (half away from zero), for gaps of either sign and up to 32 bits.
TEST(OutlineBuilder, RaisedControlsRoundLikeTheFixedPointDivision) {
    uint32_t seed = 99;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        const int32_t scale = i % 3 == 0 ? 1 : i % 3 == 1 ? 1 << 12 : 1 << 20;
        const int32_t p0 = int32_t(next()) / scale, q = int32_t(next()) / scale, p2 = int32_t(next()) / scale;
        const PathSegment quad{{p0, p2}, {q, q}, {p2, p0}, {}, PathQuadTo};
        const PathSegment cubic = RaiseQuadratic(quad);
        auto third = [](int32_t from, int32_t to) {
            const int64_t gap = int64_t(to) - from;
            if (gap < INT32_MIN || gap > INT32_MAX) return int32_t(from + gap / 3);
            return int32_t(from + FixedDiv16(int32_t(gap), 0x30000));
        };
        ASSERT_EQ(cubic.p1.x, third(q, p0)) << p0 << " " << q;
        ASSERT_EQ(cubic.p1.y, third(q, p2)) << p2 << " " << q;
        ASSERT_EQ(cubic.p2.x, third(q, p2)) << p2 << " " << q;
        ASSERT_EQ(cubic.p2.y, third(q, p0)) << p0 << " " << q;
    }
}

TEST(OutlineBuilder, AFailedResizeKeepsTheOutline) {
    TestAllocator a;
    EngineStatus status = 0;
    OutlineBuilder b;
    OutlineBuilder::Init(&b, a.get(), &status);
    GlyphOutline o{};
    OutlineBuilder::Begin(&b, &o, kOutlineDefault);
    Polygon(&b.sink, Rect(0, 0, 1, 1));
    TestAllocator client;
    client.failAfter = 0;
    OutlineBuilder::Finish(&b, client.get(), &o);
    EXPECT_EQ(status, outlinestatus::kClientResize);
    EXPECT_EQ(o.words, nullptr);
    EXPECT_EQ(o.wordCount, 0);
    OutlineBuilder::Free(&b);
}

TEST(ScanConverter, ExactCoverageOfSquares) {
    {
        Raster r;
        Polygon(r.sink(), Rect(3, 4, 4, 5));
        r.Render();
        EXPECT_EQ(r.bitmap.width, 1);
        EXPECT_EQ(r.bitmap.rows, 1);
        EXPECT_EQ(r.At(3, 4), 255);
    }
    {
        Raster r;
        Polygon(r.sink(), Rect(3.5, 4.5, 4.5, 5.5));
        r.Render();
        ASSERT_EQ(r.bitmap.width, 2);
        ASSERT_EQ(r.bitmap.rows, 2);
        for (int y = 4; y <= 5; ++y)
            for (int x = 3; x <= 4; ++x) EXPECT_EQ(r.At(x, y), 64) << x << "," << y;
    }
    {
        // Either winding gives the same coverage; a counter leaves its inside empty.
        Raster r;
        auto outer = Rect(0, 0, 6, 6);
        auto inner = Rect(2, 2, 4, 4);
        std::reverse(inner.begin(), inner.end());
        Polygon(r.sink(), outer);
        Polygon(r.sink(), inner);
        r.Render();
        EXPECT_EQ(r.At(1, 1), 255);
        EXPECT_EQ(r.At(2, 2), 0);
        EXPECT_EQ(r.At(3, 3), 0);
        EXPECT_EQ(r.At(5, 3), 255);
    }
}

TEST(ScanConverter, OverlapsFollowTheNonZeroRuleExactly) {
    // Two squares of the same direction overlapping inside one pixel: the union's area.
    Raster r;
    Polygon(r.sink(), Rect(0, 0, 0.75, 1));
    Polygon(r.sink(), Rect(0.25, 0, 1, 1));
    r.Render();
    EXPECT_EQ(r.At(0, 0), 255);
    Raster half;
    Polygon(half.sink(), Rect(0, 0, 0.5, 1));
    Polygon(half.sink(), Rect(0.25, 0, 0.75, 1));
    half.Render();
    // Union [0, 0.75): 0xC000 -> (49152 - 192 + 128) / 256 = 191.
    EXPECT_EQ(half.At(0, 0), 191);
    // Opposite directions cancel where they overlap.
    Raster cancel;
    auto second = Rect(0.25, 0, 0.75, 1);
    std::reverse(second.begin(), second.end());
    Polygon(cancel.sink(), Rect(0, 0, 0.5, 1));
    Polygon(cancel.sink(), second);
    cancel.Render();
    EXPECT_EQ(cancel.At(0, 0), CoverageByte(0x8000));
}

using Polygons = std::vector<std::vector<PathPoint>>;

// Each pixel of the image against point sampling of the polygons' winding number, 64 x 64
// samples a pixel: the exact area is within the sampling's error.
// Rows from firstRow (device y) on, at most rowCount of them, are checked.
void ExpectSupersampledCoverage(const Raster& r, const Polygons& polygons, const std::string& label,
                                int firstRow = INT32_MIN, int rowCount = INT32_MAX) {
    auto winding = [&](double x, double y) {
        int w = 0;
        for (const auto& poly : polygons) {
            for (size_t i = 0; i < poly.size(); ++i) {
                const PathPoint a = poly[i], b = poly[(i + 1) % poly.size()];
                const double ax = a.x / 65536.0, ay = a.y / 65536.0, bx = b.x / 65536.0, by = b.y / 65536.0;
                if ((ay <= y) == (by <= y)) continue;
                const double cx = ax + (y - ay) * (bx - ax) / (by - ay);
                if (cx < x) w += by > ay ? 1 : -1;
            }
        }
        return w;
    };
    const int from = std::max(r.bitmap.top, firstRow);
    const int to = int(std::min<int64_t>(r.bitmap.top + r.bitmap.rows, int64_t(from) + rowCount));
    for (int py = from; py < to; ++py) {
        for (int px = r.bitmap.left; px < r.bitmap.left + r.bitmap.width; ++px) {
            int inside = 0;
            for (int sy = 0; sy < 64; ++sy)
                for (int sx = 0; sx < 64; ++sx) inside += winding(px + (sx + 0.5) / 64, py + (sy + 0.5) / 64) != 0;
            EXPECT_NEAR(r.At(px, py), inside * 255.0 / 4096.0, 6.0) << label << " at " << px << "," << py;
        }
    }
}

// Random polygons with overlaps and self-intersections.
TEST(ScanConverter, ExactAreaAgainstSupersampledWinding) {
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int trial = 0; trial < 40; ++trial) {
        Polygons polygons(1 + trial % 3);
        for (auto& poly : polygons)
            for (int i = 0, n = 3 + int(next() % 6); i < n; ++i)
                poly.push_back(PathPoint{int32_t(next() % (6 << 16)), int32_t(next() % (6 << 16))});
        Raster r;
        for (const auto& poly : polygons) Polygon(r.sink(), poly);
        r.Render();
        ASSERT_EQ(r.status, 0);
        ExpectSupersampledCoverage(r, polygons, std::to_string(trial));
    }
}

// Pixels computed band by band group the pieces by pixel; rows after them, beyond rows where
// nothing is drawn, keep their own pieces.
TEST(ScanConverter, RowsPastEmptyRowsAfterOverlapsAgainstSupersampledWinding) {
    const Polygons polygons = {Rect(0.25, 0.25, 1.75, 1.5), Rect(0.5, 0.5, 1.6, 1.3), Rect(0.3, 4.2, 2.7, 5.6),
                               Rect(1.1, 7.5, 1.9, 8.5)};
    Raster r;
    for (const auto& poly : polygons) Polygon(r.sink(), poly);
    r.Render();
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(r.At(1, 4), 0);
    ExpectSupersampledCoverage(r, polygons, "stacked");
}

// Flattened curves put many short lines into one pixel, one after another down it or crossing
// back: rings a pixel or two across, traced once or twice round in one contour (a contour
// that overlaps itself), overlapping rings of either direction, near the origin and near the
// far end of the coordinate range.
TEST(ScanConverter, CurvesInsideAFewPixelsAgainstSupersampledWinding) {
    uint32_t seed = 777;
    auto unit = [&]() { return seed = seed * 1103515245u + 12345u, double((seed >> 8) & 0xFFFF) / 65536.0; };
    auto ring = [](double cx, double cy, double radius, int segments, int turns, bool clockwise) {
        std::vector<PathPoint> points;
        for (int i = 0; i < segments * turns; ++i) {
            const double t = 2 * M_PI * i / segments * (clockwise ? -1 : 1);
            points.push_back(PathPoint{int32_t(std::lround((cx + radius * std::cos(t)) * kOne)),
                                       int32_t(std::lround((cy + radius * std::sin(t)) * kOne))});
        }
        return points;
    };
    for (double origin : {0.0, 30000.0}) {
        for (int trial = 0; trial < 24; ++trial) {
            Polygons polygons;
            for (int k = 0, n = 1 + trial % 3; k < n; ++k) {
                const double radius = 0.2 + 1.3 * unit();
                polygons.push_back(ring(origin + 2 + unit(), origin + 2 + unit(), radius, 12 + int(40 * unit()),
                                        (trial + k) % 4 == 0 ? 2 : 1, unit() < 0.3));
            }
            Raster r;
            for (const auto& poly : polygons) Polygon(r.sink(), poly);
            r.Render();
            ASSERT_EQ(r.status, 0);
            ExpectSupersampledCoverage(r, polygons, std::to_string(origin) + " trial " + std::to_string(trial));
        }
    }
}

// Combs whose teeth put more pieces into one row than a glyph's row holds, with a second comb
// over the first in the same or the opposite direction, and teeth ending on and between pixel
// edges; in a small image (its pieces sorted by pixel at once) and in one as large as a
// poster's glyph (sorted by row, then each row by column: a crowded row by counting), made so
// by a speck far below the combs.
TEST(ScanConverter, CrowdedRowsAgainstSupersampledWinding) {
    auto comb = [](double x0, double y0, int teeth, double pitch, double depth, bool reversed) {
        std::vector<PathPoint> points;
        auto at = [](double x, double y) {
            return PathPoint{int32_t(std::lround(x * kOne)), int32_t(std::lround(y * kOne))};
        };
        points.push_back(at(x0, y0 + 1.5));
        for (int i = 0; i < teeth; ++i) {
            points.push_back(at(x0 + i * pitch, y0));
            points.push_back(at(x0 + (i + 0.5) * pitch, y0 + depth));
        }
        points.push_back(at(x0 + teeth * pitch, y0));
        points.push_back(at(x0 + teeth * pitch, y0 + 1.5));
        if (reversed) std::reverse(points.begin(), points.end());
        return points;
    };
    struct Case {
        const char* label;
        Polygons polygons;
    };
    const Case cases[] = {
        {"one comb", {comb(0.25, 0.1, 40, 0.7, 0.8, false)}},
        {"teeth on pixel edges", {comb(0, 0, 30, 1.0, 1.0, false)}},
        {"same direction over it", {comb(0.25, 0.1, 40, 0.7, 0.8, false), comb(0.6, 0.3, 35, 0.75, 0.6, false)}},
        {"opposite direction over it", {comb(0.25, 0.1, 40, 0.7, 0.8, false), comb(0.6, 0.3, 35, 0.75, 0.6, true)}},
    };
    const std::vector<PathPoint> speck = {PathPoint{10 << 16, 600 << 16}, PathPoint{(10 << 16) + 0x8000, 601 << 16},
                                          PathPoint{(10 << 16) - 0x8000, 601 << 16}};
    for (const Case& c : cases) {
        for (bool large : {false, true}) {
            Raster r;
            for (const auto& poly : c.polygons) Polygon(r.sink(), poly);
            if (large) Polygon(r.sink(), speck);
            r.Render();
            ASSERT_EQ(r.status, 0) << c.label;
            ExpectSupersampledCoverage(r, c.polygons, std::string(c.label) + (large ? " (large)" : ""), 0, 2);
            if (large) EXPECT_GT(r.bitmap.width * r.bitmap.rows, 16384);
        }
    }
}

// An image of many pieces sums them in wider words than one of a few: the same teeth, alone and
// under a second comb of the same direction (pixels computed band by band), give the same pixels
// in both, away from where the long comb goes on.
TEST(ScanConverter, ImagesOfManyPiecesSumAsImagesOfFew) {
    auto comb = [](double x0, double y0, int teeth, double pitch, double depth) {
        std::vector<PathPoint> points;
        auto at = [](double x, double y) {
            return PathPoint{int32_t(std::lround(x * kOne)), int32_t(std::lround(y * kOne))};
        };
        points.push_back(at(x0, y0 + 1.5));
        for (int i = 0; i < teeth; ++i) {
            points.push_back(at(x0 + i * pitch, y0));
            points.push_back(at(x0 + (i + 0.5) * pitch, y0 + depth));
        }
        points.push_back(at(x0 + teeth * pitch, y0));
        points.push_back(at(x0 + teeth * pitch, y0 + 1.5));
        return points;
    };
    for (bool overlapped : {false, true}) {
        Raster few, many;
        Polygon(few.sink(), comb(0.25, 0.1, 40, 0.7, 0.8));
        Polygon(many.sink(), comb(0.25, 0.1, 12000, 0.7, 0.8));
        if (overlapped) {
            Polygon(few.sink(), comb(0.6, 0.3, 35, 0.75, 0.6));
            Polygon(many.sink(), comb(0.6, 0.3, 35, 0.75, 0.6));
        }
        few.Render();
        many.Render();
        ASSERT_EQ(few.status, 0);
        ASSERT_EQ(many.status, 0);
        EXPECT_LT(few.c.pieces.count, 32768u);
        EXPECT_GE(many.c.pieces.count, 32768u);
        ASSERT_EQ(few.bitmap.top, many.bitmap.top);
        ASSERT_EQ(few.bitmap.rows, many.bitmap.rows);
        int inked = 0;
        for (int y = few.bitmap.top; y < few.bitmap.top + few.bitmap.rows; ++y)
            for (int x = few.bitmap.left; x < 24; ++x) {
                EXPECT_EQ(few.At(x, y), many.At(x, y)) << x << "," << y << (overlapped ? " overlapped" : "");
                inked += few.At(x, y) != 0;
            }
        EXPECT_GT(inked, 20);
    }
}

// Pixels where the summed signed area is not the non-zero area, beside the ones where it is:
// each case against point sampling of the winding.
TEST(ScanConverter, StretchShapesInsideOnePixelAgainstSupersampledWinding) {
    auto at = [](double x, double y) { return PathPoint{int32_t(std::lround(x * kOne)), int32_t(std::lround(y * kOne))}; };
    struct Case {
        const char* label;
        Polygons polygons;
    };
    const Case cases[] = {
        // A contour that turns inside a pixel at a point, and one whose top runs level there.
        {"turn at a point", {{at(1.2, 3), at(1.5, 0.4), at(1.9, 3)}}},
        {"turn along a level top", {{at(1.2, 3), at(1.3, 0.4), at(1.8, 0.4), at(1.9, 3)}}},
        // A contour starting and ending inside the pixel where it turns, or runs straight on.
        {"start at a turn", {{at(1.5, 0.4), at(1.9, 3), at(1.2, 3)}}},
        {"start mid-side", {{at(1.3, 1.5), at(1.2, 0.2), at(3.5, 0.2), at(3.5, 3.5), at(1.4, 3.5)}}},
        // A contour that crosses itself inside one pixel, twice round inside one pixel.
        {"bowtie", {{at(1.1, 1.1), at(1.9, 1.9), at(1.9, 1.1), at(1.1, 1.9)}}},
        {"twice round", {{at(1.1, 1.1), at(1.9, 1.2), at(1.5, 1.9), at(1.1, 1.1), at(1.9, 1.2), at(1.5, 1.9)}}},
        {"bar crossing a stem", {{at(1.3, 0), at(1.6, 0), at(1.6, 4), at(1.3, 4)}, {at(0, 1.5), at(3, 1.5), at(3, 1.8), at(0, 1.8)}}},
        {"bar crossing a slanted stem",
         {{at(1.2, 0), at(1.7, 0), at(2.4, 4), at(1.9, 4)}, {at(0.5, 1.45), at(3, 1.45), at(3, 1.7), at(0.5, 1.7)}}},
        {"opposite bar", {{at(1.3, 0), at(1.6, 0), at(1.6, 4), at(1.3, 4)}, {at(0, 1.5), at(0, 1.8), at(3, 1.8), at(3, 1.5)}}},
        {"level line over a second contour", {{at(0.5, 1.5), at(3.5, 1.5), at(3.5, 3), at(0.5, 3)}, {at(1.2, 1.2), at(1.8, 1.2), at(1.8, 1.8), at(1.2, 1.8)}}},
        {"a contour inside one pixel over another", {{at(0, 0), at(4, 0), at(4, 4), at(0, 4)}, {at(1.2, 1.2), at(1.8, 1.3), at(1.5, 1.8)}}},
        {"thin stem edges in one pixel", {{at(1.3, 0), at(1.6, 0), at(1.7, 4), at(1.4, 4)}}},
        {"two stems of one direction in one pixel", {{at(1.1, 0), at(1.6, 0), at(1.6, 4), at(1.1, 4)}, {at(1.4, 0.5), at(1.9, 0.5), at(1.9, 3.5), at(1.4, 3.5)}}},
        // Two stretches in one pixel, each cutting off a corner: of opposite windings (the summed
        // area cancels where the non-zero area adds) and of the same winding; against a stem.
        {"corners of opposite windings",
         {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(2.5, 2.5), at(2.5, 1), at(1, 2.5)}}},
        {"corners of one winding", {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(2.5, 2.5), at(1, 2.5), at(2.5, 1)}}},
        {"corner over a stem", {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(1.7, 0), at(1.9, 0), at(1.9, 3), at(1.7, 3)}}},
        {"corner beside a reversed stem",
         {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(1.7, 0), at(1.7, 3), at(1.9, 3), at(1.9, 0)}}},
        {"slanted thin stroke", {{at(1.1, 0), at(1.4, 0), at(2.1, 2), at(1.8, 2)}}},
        // Stretches that go one way in x: a thin bar's level edges, bars of one direction and
        // of opposite ones overlapping in one pixel, a bar's edge beside a stem's, a bowl's top.
        {"thin bar", {{at(0, 1.3), at(4, 1.3), at(4, 1.6), at(0, 1.6)}}},
        {"bars of one direction", {{at(0, 1.2), at(4, 1.2), at(4, 1.5), at(0, 1.5)}, {at(0, 1.4), at(4, 1.4), at(4, 1.8), at(0, 1.8)}}},
        {"bars of opposite directions", {{at(0, 1.2), at(4, 1.2), at(4, 1.5), at(0, 1.5)}, {at(0, 1.6), at(0, 1.9), at(4, 1.9), at(4, 1.6)}}},
        {"bar beside a stem", {{at(0, 1.2), at(1.5, 1.2), at(1.5, 1.5), at(0, 1.5)}, {at(1.7, 0), at(1.9, 0), at(1.9, 3), at(1.7, 3)}}},
        {"corner above a bar of one winding", {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(0, 1.8), at(0, 3), at(4, 3), at(4, 1.8)}}},
        {"corner above a bar of the other winding", {{at(0.5, 0.5), at(2, 0.5), at(0.5, 2)}, {at(0, 1.8), at(4, 1.8), at(4, 3), at(0, 3)}}},
        {"bowl tops", {{at(1.1, 3), at(1.3, 1.5), at(1.5, 1.3), at(1.7, 1.5), at(1.9, 3)}, {at(0, 1.7), at(4, 1.7), at(4, 1.8), at(0, 1.8)}}},
        // Two contours running down the same stretch of a pixel's left side, each leaving it
        // inside: beside that stretch the winding is two.
        {"contours down one side of a pixel",
         {{at(2, 0), at(2, 1.9375), at(3, 1.0196), at(3, 0)}, {at(2.622, 2), at(2, 1.375), at(2, 3), at(2.622, 3)}}},
        {"edges of one winding crossing in a pixel",
         {{at(0.3, 0), at(2.7, 3), at(4, 3), at(4, 0)}, {at(2.7, 0), at(-1, 0), at(-1, 3), at(0.3, 3)}}},
        {"stems of opposite directions crossing", {{at(1.2, 0), at(1.9, 4), at(2.5, 4), at(2.5, 0)}, {at(1.8, 0), at(1.1, 4), at(0.5, 4), at(0.5, 0)}}},
        // A nearly level line that leaves a pixel just right of its left side: its stretch up to
        // that side changes height by less than a unit.
        {"nearly level edge ending just inside a pixel",
         {{at(10.7, 0.96), at(14.5, 0.96), at(14.5, 0.0214), at(13.00125, 0.028), at(12.0, 0.0305), at(10.7, 0.0319)}}},
    };
    for (const Case& c : cases) {
        for (int flip = 0; flip < 2; ++flip) {
            Polygons polygons = c.polygons;
            if (flip)
                for (auto& poly : polygons) std::reverse(poly.begin(), poly.end());
            Raster r;
            for (const auto& poly : polygons) Polygon(r.sink(), poly);
            r.Render();
            ASSERT_EQ(r.status, 0) << c.label;
            ExpectSupersampledCoverage(r, polygons, std::string(c.label) + (flip ? " (reversed)" : ""));
        }
    }
}

// Curves are cut into lines by a count taken from their size: at every size the image's
// total coverage is the curve's own area, less at most what lines within the flattening
// tolerance (a seventh of a pixel) of the curve can leave out along its length. A lens of two
// quadratics and cubics closed by a line, from a third of a pixel to 300 across.
TEST(ScanConverter, CurvesCutFinelyEnoughForTheirSize) {
    struct Curve {
        bool cubic;
        double x[4], y[4];  // in units of the size
    };
    const Curve shapes[] = {
        {false, {0.1, 0.5, 0.9, 0}, {0.1, 0.95, 0.2, 0}},  // a quadratic out to (0.9, 0.2) ...
        {false, {0.9, 0.6, 0.1, 0}, {0.2, -0.3, 0.1, 0}},  // ... and one back, bulging the other way
        {true, {0.05, 0.2, 0.8, 0.95}, {0.5, 1.1, 1.0, 0.5}},   // a cubic bump closed by a line
        {true, {0.05, 1.2, 0.9, 0.1}, {0.2, 0.1, 1.1, 0.9}},    // a cubic hook closed by a line
    };
    for (double size : {0.35, 3.0, 17.0, 64.0, 300.0}) {
        for (int shape = 0; shape < 3; ++shape) {
            // Shape 0 is the lens (the first two curves); 1 and 2 are the cubics.
            std::vector<Curve> curves;
            if (shape == 0)
                curves = {shapes[0], shapes[1]};
            else
                curves = {shapes[shape + 1]};
            auto at = [&](double v) { return int32_t(std::lround((v * size + 2) * kOne)); };
            Raster r;
            const PathSegment m = Move(at(curves[0].x[0]), at(curves[0].y[0]));
            r.sink()->moveTo(r.sink(), &m);
            // The exact area by the shoelace over a fine polyline of each curve, in pixels.
            double area = 0, length = 0, px = curves[0].x[0] * size, py = curves[0].y[0] * size;
            for (const Curve& c : curves) {
                const int k = c.cubic ? 3 : 2;
                PathSegment seg{};
                seg.kind = c.cubic ? PathCubicTo : PathQuadTo;
                PathPoint* points[3] = {&seg.p1, &seg.p2, &seg.p3};
                for (int i = 1; i <= k; ++i) *points[i - 1] = PathPoint{at(c.x[i]), at(c.y[i])};
                if (c.cubic)
                    r.sink()->cubicTo(r.sink(), &seg);
                else
                    r.sink()->quadTo(r.sink(), &seg);
                for (int j = 1; j <= 20000; ++j) {
                    const double t = j / 20000.0, u = 1 - t;
                    double qx, qy;
                    if (c.cubic) {
                        qx = u * u * u * c.x[0] + 3 * u * u * t * c.x[1] + 3 * u * t * t * c.x[2] + t * t * t * c.x[3];
                        qy = u * u * u * c.y[0] + 3 * u * u * t * c.y[1] + 3 * u * t * t * c.y[2] + t * t * t * c.y[3];
                    } else {
                        qx = u * u * c.x[0] + 2 * u * t * c.x[1] + t * t * c.x[2];
                        qy = u * u * c.y[0] + 2 * u * t * c.y[1] + t * t * c.y[2];
                    }
                    qx *= size, qy *= size;
                    area += px * qy - qx * py;
                    length += std::hypot(qx - px, qy - py);
                    px = qx, py = qy;
                }
            }
            area += px * curves[0].y[0] * size - curves[0].x[0] * size * py;  // the closing line
            area = std::fabs(area) / 2;
            r.Render();
            ASSERT_EQ(r.status, 0) << size << " shape " << shape;
            double covered = 0;
            for (int32_t i = 0; i < r.bitmap.width * r.bitmap.rows; ++i) covered += r.storage[size_t(i)] / 255.0;
            // Bytes round by half a step at most.
            const double pixels = double(r.bitmap.width) * r.bitmap.rows;
            EXPECT_NEAR(covered, area, 0.1 * length + pixels * 0.5 / 255 + 0.02) << size << " shape " << shape;
        }
    }
}

TEST(ScanConverter, EmptyOutlinesAndImageFormats) {
    Raster empty;
    empty.Render();
    EXPECT_EQ(ScanConverter::BufferSize(&empty.c), 0u);
    EXPECT_EQ(empty.bitmap.width, 0);

    Raster lcd;
    Polygon(lcd.sink(), Rect(3, 0, 4, 1));
    lcd.Render(2, 0);
    EXPECT_EQ(lcd.bitmap.left, 0);  // 3 - 2 = 1, down to a multiple of 3
    EXPECT_EQ(lcd.bitmap.width % 3, 0);
    EXPECT_EQ(lcd.bitmap.width, 6);  // 4 + 2 = 6
    Raster narrow;
    Polygon(narrow.sink(), Rect(3, 0, 4, 1));
    narrow.Render(2, 8);
    EXPECT_EQ(narrow.bitmap.left, 0);
    EXPECT_EQ(narrow.bitmap.width, 6);

    Raster mono;
    Polygon(mono.sink(), Rect(0, 0, 10, 1));
    mono.Render(0, 0);
    ThresholdToMono(128, &mono.bitmap);
    EXPECT_EQ(mono.bitmap.rowBytes, 2);
    EXPECT_EQ(mono.storage[0], 0xFF);
    EXPECT_EQ(mono.storage[1], 0xC0);
}

// Rows of several widths packed in place: the first pixel in the top bit, the unused low bits
// of a row's last byte clear, every row right after the one before.
TEST(ScanConverter, MonochromeRowsPackInPlace) {
    for (const int32_t width : {1, 7, 8, 9, 16, 17, 23}) {
        SCOPED_TRACE(width);
        const int32_t rows = 3, rowBytes = (width + 7) / 8;
        std::vector<uint8_t> coverage(size_t(width) * rows);
        for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = uint8_t((i * 97 + 13) % 256);
        std::vector<uint8_t> expected(size_t(rowBytes) * rows, 0);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t x = 0; x < width; ++x)
                if (coverage[size_t(r) * width + x] >= 100)
                    expected[size_t(r) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        std::vector<uint8_t> data = coverage;
        GlyphBitmap b{};
        b.width = width, b.rows = rows, b.rowBytes = width, b.data = data.data();
        ThresholdToMono(100, &b);
        EXPECT_EQ(b.rowBytes, rowBytes);
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + ptrdiff_t(expected.size())), expected);
    }
}

TEST(ScanConverter, LcdFiltersSpreadOneSample) {
    std::vector<uint8_t> row = {0, 0, 0, 180, 0, 0, 0};
    GlyphBitmap b{};
    b.width = 7, b.rows = 1, b.rowBytes = 7, b.data = row.data();
    LcdFilter(nullptr, &b);
    EXPECT_EQ(row, (std::vector<uint8_t>{0, (180 + 18) / 36, (11 * 180 + 18) / 36, (12 * 180 + 18) / 36,
                                         (11 * 180 + 18) / 36, (180 + 18) / 36, 0}));
    std::vector<uint8_t> light = {0, 0, 90, 0, 0};
    b.width = 5, b.rowBytes = 5, b.data = light.data();
    LcdFilterLight(nullptr, &b);
    EXPECT_EQ(light, (std::vector<uint8_t>{0, 30, 30, 30, 0}));
}

TEST(ScanConverter, RefusesCoordinatesOutOfRangeAndSmallBuffers) {
    Raster r;
    Polygon(r.sink(), Rect(0, 0, 32767.25, 1));
    EXPECT_EQ(r.status, rasterstatus::kCoordinateRange);
    Raster small;
    Polygon(small.sink(), Rect(0, 0, 4, 4));
    ScanConverter::End(&small.c);
    uint8_t buffer[4];
    GlyphBitmap b{};
    b.data = buffer;
    b.capacity = 4;
    ScanConverter::Render(&small.c, &b);
    EXPECT_EQ(small.status, rasterstatus::kBufferSmall);
}

// Glyph images of a few pixels are summed straight from the drawn points into one buffer, or
// cut into pieces where contours may overlap. Each case against point sampling of the
// winding, against the pieces' image, at named pixels, and with nothing written past the image.
TEST(ScanConverter, DenseImagesOfSmallOutlines) {
    auto at = [](double x, double y) { return PathPoint{int32_t(std::lround(x * kOne)), int32_t(std::lround(y * kOne))}; };
    auto reversed = [](std::vector<PathPoint> p) {
        std::reverse(p.begin(), p.end());
        return p;
    };
    struct Pixel {
        int x, y, value;
    };
    const struct {
        const char* name;
        Polygons polygons;
        std::vector<Pixel> pixels;
        int width, rows;
    } cases[] = {
        {"a square on the pixel grid", {Rect(3, 4, 5, 6)}, {{3, 4, 255}, {4, 5, 255}}, 2, 2},
        {"a square across four pixels", {Rect(3.5, 4.5, 4.5, 5.5)}, {{3, 4, 64}, {4, 5, 64}}, 2, 2},
        {"a counter wound the other way", {Rect(0, 0, 6, 6), reversed(Rect(2, 2, 4, 4))},
         {{1, 1, 255}, {2, 2, 0}, {3, 3, 0}, {5, 3, 255}}, 6, 6},
        {"a counter wound the same way (non-zero: filled)", {Rect(0, 0, 6, 6), Rect(2.5, 2.5, 3.5, 3.5)},
         {{2, 2, 255}, {3, 3, 255}, {5, 5, 255}}, 6, 6},
        {"edges on pixel edges", {Rect(1, 1, 3, 2)}, {{1, 1, 255}, {2, 1, 255}}, 2, 1},
        {"a triangle inside one pixel", {{at(0.25, 0.25), at(0.75, 0.25), at(0.5, 0.75)}},
         {{0, 0, CoverageByte(0x2000)}}, 1, 1},
        {"a nearly level sliver", {{at(0.1, 1.0), at(7.9, 1.2), at(7.9, 1.6), at(0.1, 1.3)}}, {}, 8, 1},
        {"a nearly vertical sliver", {{at(1.0, 0.1), at(1.2, 7.9), at(1.6, 7.9), at(1.3, 0.1)}}, {}, 1, 8},
        // Vertical edges over many rows, their rows between the ends summed whole: ends inside
        // rows and on row edges, drawn either way round.
        {"tall stems with ends inside rows and on row edges, either way round",
         {Rect(0.25, 0.3, 1.75, 6.6), reversed(Rect(2.5, 1, 3.5, 7))},
         {{0, 3, CoverageByte(0xC000)}, {1, 0, CoverageByte(34406)}, {1, 6, CoverageByte(0x7333)},
          {2, 3, CoverageByte(0x8000)}, {3, 6, CoverageByte(0x8000)}, {2, 0, 0}},
         4, 7},
        {"a diamond on the image's four sides", {{at(2.5, 0.25), at(4.75, 2.5), at(2.5, 4.75), at(0.25, 2.5)}},
         {}, 5, 5},
        {"at negative coordinates", {{at(-3.3, -2.1), at(-0.2, -2.9), at(-1.1, -0.4)}}, {}, 4, 3},
        // Overlaps inside a pixel: the union's area, not a sum of windings that counts the
        // doubly wound part twice or lets opposite windings cancel.
        {"overlapping the same way (union [0, 0.75))", {Rect(0, 0, 0.5, 1), Rect(0.25, 0, 0.75, 1)},
         {{0, 0, CoverageByte(0xC000)}}, 1, 1},
        {"overlapping opposite ways (half wound each way)", {Rect(0, 0, 0.5, 1), reversed(Rect(0.25, 0, 0.75, 1))},
         {{0, 0, CoverageByte(0x8000)}}, 1, 1},
        // One contour folding over itself: the same union, whatever its own windings are.
        {"one contour round two overlapping boxes the same way (union [0, 0.75))",
         {{at(0, 0), at(0.5, 0), at(0.5, 1), at(0, 1), at(0, 0), at(0.25, 0), at(0.75, 0), at(0.75, 1), at(0.25, 1),
           at(0.25, 0)}},
         {{0, 0, CoverageByte(0xC000)}}, 1, 1},
        {"one contour crossing itself, a bow tie (its halves wound opposite ways)",
         {{at(0, 0), at(1, 1), at(1, 0), at(0, 1)}}, {{0, 0, CoverageByte(0x8000)}}, 1, 1},
        {"a loop of a stroke over itself, across pixels",
         {{at(0.5, 0.5), at(5.5, 0.5), at(5.5, 3.5), at(2.25, 3.5), at(2.25, 1.75), at(3.75, 1.75), at(3.75, 5.5),
           at(0.5, 5.5)}},
         {{2, 1, 255}, {2, 3, 255}, {4, 4, 0}, {0, 0, 64}}, 6, 6},
        // Touching itself, it keeps windings 0 and 1: a leg's corner on the stem's edge, and two
        // bowls meeting corner to corner.
        {"a corner of one contour on its own edge",
         {{at(0.5, 0.5), at(1.5, 0.5), at(1.5, 2.25), at(3.5, 0.5), at(3.5, 3.5), at(1.5, 2.25), at(1.5, 3.5),
           at(0.5, 3.5)}},
         {{0, 0, 64}, {1, 2, 170}}, 4, 4},  // (1, 2): half the stem and a sixth of the leg
        {"two loops of one contour corner to corner",
         {{at(0.5, 0.5), at(2, 0.5), at(2, 2), at(3.5, 2), at(3.5, 3.5), at(2, 3.5), at(2, 2), at(0.5, 2)}},
         {{0, 0, 64}, {1, 1, 255}, {2, 2, 255}, {1, 2, 0}}, 4, 4},
        {"a stroke winding up and down without meeting itself",
         {{at(0.5, 0.25), at(1.25, 3.5), at(2, 0.25), at(2.75, 3.5), at(3.5, 0.25), at(3.5, 3.75), at(0.5, 3.75)}},
         {}, 4, 4},
        {"crossing strokes", {Rect(0.5, 2.25, 5.5, 3.75), Rect(2.25, 0.5, 3.75, 5.5)},
         {{2, 2, CoverageByte(0xF000)}, {3, 3, CoverageByte(0xF000)}}, 6, 6},
        // Boxes that overlap tell little: an ideograph's strokes mostly do. Edges that meet,
        // or a contour inside another wound the same way, still give the union; insides apart
        // in one pixel give the sum of both.
        {"a stroke in the corner of another's box, apart from it (sum [1, 2) x [1, 2): 0.6875)",
         {{at(0, 0), at(4, 0), at(4, 1.25), at(1.25, 1.25), at(1.25, 4), at(0, 4)}, Rect(1.5, 1.5, 3, 3)},
         {{1, 1, CoverageByte(0xB000)}, {2, 2, 255}, {0, 3, 255}, {3, 3, 0}}, 4, 4},
        {"a stroke reaching into another (union [1, 2) x [1, 2): 0.6875)",
         {{at(0, 0), at(4, 0), at(4, 1.25), at(1.25, 1.25), at(1.25, 4), at(0, 4)}, Rect(0.5, 0.5, 1.75, 1.75)},
         {{1, 1, CoverageByte(0xB000)}, {0, 0, 255}, {2, 2, 0}}, 4, 4},
        {"a contour inside one wound the same way, edges of both in a pixel",
         {Rect(0.125, 0.125, 3, 3), Rect(0.375, 0.375, 0.875, 0.875)}, {{0, 0, CoverageByte(0xC400)}, {1, 1, 255}},
         3, 3},
        {"a counter in the boxes of two contours wound the other way, inside one",
         {Rect(2.375, 2.375, 5.5, 5.5), reversed(Rect(3.5, 3.5, 4.5, 4.5)),
          {at(1, 1), at(6, 1), at(6, 2.125), at(2.125, 2.125), at(2.125, 6), at(1, 6)}},
         {{2, 2, CoverageByte(0xA000)}, {1, 1, 255}, {3, 3, CoverageByte(0xC000)}, {4, 4, CoverageByte(0xC000)},
          {5, 1, 255}},
         5, 5},
        {"a stroke inside a counter, edges of both in a pixel",
         {Rect(0, 0, 6, 6), reversed(Rect(1.25, 1.25, 4.75, 4.75)), Rect(1.5, 1.5, 4.5, 4.5)},
         {{1, 1, CoverageByte(0xB000)}, {2, 2, 255}, {0, 0, 255}}, 6, 6},
        {"a counter inside a counter (wound -1 inside the inner one: filled)",
         {Rect(0, 0, 6, 6), reversed(Rect(1.25, 1.25, 4.75, 4.75)), reversed(Rect(1.5, 1.5, 4.5, 4.5))},
         {{1, 1, CoverageByte(0xB000)}, {2, 2, 255}, {0, 0, 255}}, 6, 6},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Raster dense(true), cut;
        for (const auto& poly : t.polygons) {
            Polygon(dense.sink(), poly);
            Polygon(cut.sink(), poly);
        }
        dense.Render();
        cut.Render();
        ASSERT_EQ(dense.status, 0);
        EXPECT_EQ(dense.bitmap.width, t.width);
        EXPECT_EQ(dense.bitmap.rows, t.rows);
        for (const Pixel& p : t.pixels) EXPECT_EQ(dense.At(p.x, p.y), p.value) << p.x << "," << p.y;
        EXPECT_EQ(dense.storage, cut.storage);
        EXPECT_EQ(dense.storage.back(), 0xCD);
        ExpectSupersampledCoverage(dense, t.polygons, t.name);
    }
}

// Curves are flattened into the same points either way; an image too large for the dense sums
// is cut into pieces from the kept points; a line before any move starts at the origin.
TEST(ScanConverter, DenseImagesOfCurvesLargeImagesAndOpenStarts) {
    auto draw = [](Raster& r, double scale) {
        OutlineSink* sink = r.sink();
        auto p = [scale](double x, double y) {
            return PathPoint{int32_t(std::lround(x * scale * kOne)), int32_t(std::lround(y * scale * kOne))};
        };
        PathSegment m = Move(p(1, 0.5).x, p(1, 0.5).y);
        sink->moveTo(sink, &m);
        PathSegment q{p(1, 0.5), p(1.9, 0.6), p(2, 1.5), {}, PathQuadTo};
        sink->quadTo(sink, &q);
        PathSegment c{p(2, 1.5), p(2.1, 2.7), p(0.4, 2.9), p(0.3, 1.5), PathCubicTo};
        sink->cubicTo(sink, &c);
        PathSegment back{p(0.3, 1.5), p(0.35, 0.4), p(1, 0.5), {}, PathQuadTo};
        sink->quadTo(sink, &back);
    };
    for (double scale : {1.0, 3.7, 180.0}) {
        SCOPED_TRACE(scale);
        Raster dense(true), cut;
        draw(dense, scale);
        draw(cut, scale);
        dense.Render();
        cut.Render();
        ASSERT_EQ(dense.status, 0);
        ASSERT_GT(dense.bitmap.width, 0);
        EXPECT_EQ(dense.bitmap.width, cut.bitmap.width);
        EXPECT_EQ(dense.bitmap.rows, cut.bitmap.rows);
        EXPECT_EQ(dense.storage, cut.storage);
    }
    // The origin is one of that contour's points: a square over it wound the same way
    // overlaps it in the origin's pixel.
    for (bool square : {false, true}) {
        SCOPED_TRACE(square ? "with a square at the origin" : "alone");
        Raster dense(true), cut;
        for (Raster* r : {&dense, &cut}) {
            PathSegment l1 = Line({0, 0}, 2 * kOne, kOne / 2);
            PathSegment l2 = Line({2 * kOne, kOne / 2}, kOne / 4, 3 * kOne);
            r->sink()->lineTo(r->sink(), &l1);
            r->sink()->lineTo(r->sink(), &l2);
            if (square) Polygon(r->sink(), Rect(0, 0, 0.5, 0.5));
            r->Render();
            ASSERT_EQ(r->status, 0);
        }
        EXPECT_EQ(dense.bitmap.width, 2);
        EXPECT_EQ(dense.bitmap.rows, 3);
        EXPECT_EQ(dense.storage, cut.storage);
    }
    // Far from the other points the origin still bounds the image, as it does the cut lines'.
    Raster farDense(true), farCut;
    for (Raster* r : {&farDense, &farCut}) {
        PathSegment l1 = Line({0, 0}, 10 * kOne, 10 * kOne + kOne / 2);
        PathSegment l2 = Line({10 * kOne, 10 * kOne + kOne / 2}, 10 * kOne + kOne / 4, 13 * kOne);
        r->sink()->lineTo(r->sink(), &l1);
        r->sink()->lineTo(r->sink(), &l2);
        r->Render();
        ASSERT_EQ(r->status, 0);
    }
    EXPECT_EQ(farDense.bitmap.width, farCut.bitmap.width);
    EXPECT_EQ(farDense.bitmap.rows, farCut.bitmap.rows);
    EXPECT_EQ(farDense.storage, farCut.storage);
}

// Nothing drawn, or only moves, is an empty image; a damaged outline's far points are refused
// however they come (a curve's end too), and a small buffer is refused before any
// byte is written.
TEST(ScanConverter, DenseImagesOfEmptyAndDamagedOutlines) {
    Raster empty(true);
    empty.Render();
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.bitmap.width, 0);
    Raster moves(true);
    PathSegment m1 = Move(kOne, kOne), m2 = Move(3 * kOne, 2 * kOne);
    moves.sink()->moveTo(moves.sink(), &m1);
    moves.sink()->moveTo(moves.sink(), &m2);
    moves.Render();
    EXPECT_EQ(moves.status, 0);
    EXPECT_EQ(moves.bitmap.width, 2);
    EXPECT_EQ(moves.bitmap.rows, 1);
    EXPECT_EQ(moves.storage[0], 0);
    EXPECT_EQ(moves.storage[1], 0);

    constexpr int32_t kFar = 32767 * kOne + kOne / 2;
    Raster far(true);
    Polygon(far.sink(), Rect(0, 0, 32767.25, 1));
    EXPECT_EQ(far.status, rasterstatus::kCoordinateRange);
    ScanConverter::End(&far.c);
    EXPECT_EQ(ScanConverter::BufferSize(&far.c), 0u);
    Raster curve(true);
    PathSegment m = Move(0, 0);
    curve.sink()->moveTo(curve.sink(), &m);
    PathSegment q{{0, 0}, {INT32_MAX, INT32_MIN}, {kFar, kOne}, {}, PathQuadTo};
    EXPECT_EQ(curve.sink()->quadTo(curve.sink(), &q), 0);
    EXPECT_EQ(curve.status, rasterstatus::kCoordinateRange);
    Raster move(true);
    PathSegment mf = Move(-kFar, 0);
    EXPECT_EQ(move.sink()->moveTo(move.sink(), &mf), 0);
    EXPECT_EQ(move.status, rasterstatus::kCoordinateRange);

    Raster small(true);
    Polygon(small.sink(), Rect(0, 0, 4, 4));
    ScanConverter::End(&small.c);
    uint8_t buffer[5] = {1, 2, 3, 4, 5};
    GlyphBitmap b{};
    b.data = buffer;
    b.capacity = 4;
    ScanConverter::Render(&small.c, &b);
    EXPECT_EQ(small.status, rasterstatus::kBufferSmall);
    EXPECT_EQ(buffer[4], 5);
}

// A TrueType glyph's contours kept straight by the converter give the image their segments
// through the sink give: a contour starting on a curve point, one starting off it after an
// on-curve last point, one of control points only.
TEST(ScanConverter, QuadraticContoursKeptStraightAsThroughTheSink) {
    auto f = [](double v) { return int32_t(std::lround(v * kOne)); };
    const std::vector<int32_t> xs = {f(0.5), f(4.5), f(4.5), f(0.5),  f(10.5), f(10.2), f(11.5), f(12.6), f(12.1),
                                     f(6.2), f(8.9), f(8.4), f(6.0)};
    const std::vector<int32_t> ys = {f(0.5), f(0.5), f(5.5), f(5.5),  f(1.5), f(4.4), f(4.8), f(3.0), f(1.2),
                                     f(0.7), f(1.9), f(5.3), f(4.1)};
    const std::vector<uint8_t> on = {1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    const std::vector<int32_t> ends = {3, 8, 12};
    Raster straight(true), throughSink(true), cut;
    ASSERT_TRUE(ScanConverter::KeepQuadraticContours(&straight.c, xs.data(), ys.data(), on.data(), ends.data(), 3));
    ASSERT_TRUE(TtEmitContours(throughSink.sink(), xs.data(), ys.data(), on.data(), ends.data(), 3));
    ASSERT_TRUE(TtEmitContours(cut.sink(), xs.data(), ys.data(), on.data(), ends.data(), 3));
    for (Raster* r : {&straight, &throughSink, &cut}) {
        r->Render();
        ASSERT_EQ(r->status, 0);
    }
    EXPECT_EQ(straight.bitmap.width, 13);
    EXPECT_EQ(straight.storage, throughSink.storage);
    EXPECT_EQ(straight.storage, cut.storage);
    const std::vector<int32_t> far = {32767 * kOne + 1, 0, 0};
    const std::vector<int32_t> zero = {0, kOne, 0};
    const std::vector<uint8_t> allOn = {1, 1, 1};
    const std::vector<int32_t> end = {2};
    Raster refused(true);
    EXPECT_FALSE(ScanConverter::KeepQuadraticContours(&refused.c, far.data(), zero.data(), allOn.data(), end.data(), 1));
    EXPECT_EQ(refused.status, rasterstatus::kCoordinateRange);
}

// A point out of range is refused however it is drawn: one that only moves or only runs along
// a row boundary carries no coverage, but it would still stretch the image to its place.
TEST(ScanConverter, RefusesOutOfRangePointsThatDrawNoCoverage) {
    constexpr int32_t kFar = 32767 * kOne + kOne / 2;
    const struct {
        const char* name;
        std::vector<std::vector<PathPoint>> polylines;  // each a move, then lines
    } cases[] = {
        {"a move alone", {{{kFar, 0}}}},
        {"a move before a square", {{{-kFar, -kFar}}, {Rect(0, 0, 1, 1)}}},
        {"a level line on a row boundary", {{{0, 0}, {kFar, 0}, {0, 0}}, {Rect(0, 0, 1, 1)}}},
        {"a line of no length", {{{0, kOne / 2}, {0, kOne / 2}}, {{kFar, kOne}, {kFar, kOne}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raster r;
        for (const auto& line : c.polylines) {
            PathSegment m = Move(line[0].x, line[0].y);
            r.sink()->moveTo(r.sink(), &m);
            for (size_t i = 1; i < line.size(); ++i) {
                PathSegment l = Line(line[i - 1], line[i].x, line[i].y);
                r.sink()->lineTo(r.sink(), &l);
            }
        }
        ScanConverter::End(&r.c);
        EXPECT_EQ(r.status, rasterstatus::kCoordinateRange);
        EXPECT_EQ(ScanConverter::BufferSize(&r.c), 0u);
    }
}

namespace {

// FreeType's outline at 26.6, flattened by our builder into a polygon in 16.16 (y flipped so
// that rows run down): both rasterizers then draw the same straight edges.
std::vector<std::vector<PathPoint>> FlattenedPolygon(FT_Outline* outline) {
    TestAllocator a;
    EngineStatus status = 0;
    OutlineBuilder b;
    OutlineBuilder::Init(&b, a.get(), &status);
    GlyphOutline o{};
    OutlineBuilder::Begin(&b, &o, kOutlineLines);
    struct Context {
        OutlineSink* sink;
        PathPoint current;
    } context{&b.sink, {0, 0}};
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        PathSegment s{c->current, PathPoint{int32_t(to->x * 1024), int32_t(-to->y * 1024)}, {}, {}, PathMoveTo};
        c->current = s.p1;
        return c->sink->moveTo(c->sink, &s) ? 0 : 1;
    };
    funcs.line_to = [](const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        PathSegment s{c->current, PathPoint{int32_t(to->x * 1024), int32_t(-to->y * 1024)}, {}, {}, PathLineTo};
        c->current = s.p1;
        return c->sink->lineTo(c->sink, &s) ? 0 : 1;
    };
    funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        PathSegment s{c->current,
                      PathPoint{int32_t(control->x * 1024), int32_t(-control->y * 1024)},
                      PathPoint{int32_t(to->x * 1024), int32_t(-to->y * 1024)},
                      {},
                      PathQuadTo};
        c->current = s.p2;
        return c->sink->quadTo(c->sink, &s) ? 0 : 1;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
        auto* c = static_cast<Context*>(u);
        PathSegment s{c->current, PathPoint{int32_t(c1->x * 1024), int32_t(-c1->y * 1024)},
                      PathPoint{int32_t(c2->x * 1024), int32_t(-c2->y * 1024)},
                      PathPoint{int32_t(to->x * 1024), int32_t(-to->y * 1024)}, PathCubicTo};
        c->current = s.p3;
        return c->sink->cubicTo(c->sink, &s) ? 0 : 1;
    };
    FT_Outline_Decompose(outline, &funcs, &context);
    OutlineBuilder::Finish(&b, a.get(), &o);
    std::vector<std::vector<PathPoint>> contours;
    // On the 26.6 grid, which FreeType takes.
    auto grid = [](int32_t v) { return int32_t((int64_t(v) + 512) >> 10 << 10); };
    for (int32_t i = 0; i < o.wordCount; i += 3) {
        if (o.words[i] == PathMoveTo) contours.emplace_back();
        contours.back().push_back(PathPoint{grid(o.words[i + 1]), grid(o.words[i + 2])});
    }
    OutlineBuilder::Free(&b);
    std::free(o.words);
    return contours;
}

// FreeType's anti-aliasing rasterizer over the same polygon, into a bitmap of our bounds.
std::vector<uint8_t> FreeTypeCoverage(FT_Library library, const std::vector<std::vector<PathPoint>>& contours,
                                      const GlyphBitmap& box) {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    for (const auto& c : contours) {
        for (const PathPoint& p : c) {
            // Back to 26.6 with y up, moved so that the image's top left is the origin.
            points.push_back(
                FT_Vector{(p.x - (box.left << 16)) >> 10, -((p.y - (box.top << 16)) >> 10) + box.rows * 64});
            tags.push_back(FT_CURVE_TAG_ON);
        }
        ends.push_back(short(points.size() - 1));
    }
    FT_Outline outline{};
    outline.n_points = short(points.size());
    outline.n_contours = short(ends.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
    std::vector<uint8_t> image(size_t(box.width) * size_t(box.rows));
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(box.rows);
    bitmap.width = unsigned(box.width);
    bitmap.pitch = box.width;
    bitmap.buffer = image.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params{};
    params.target = &bitmap;
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA;
    FT_Outline_Render(library, &outline, &params);
    return image;
}

class RasterAgainstFreeType : public testing::TestWithParam<InstalledFace> {};

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RasterAgainstFreeType);

// Both rasterizers compute exact areas of the same polygons; they differ by FreeType's rounding
// and where contours overlap: the non-zero rule is exact here, a clamped sum of windings there,
// which covers at least as much as the union of same-direction overlaps.
namespace {

// The face's first glyphs at a size, flattened alike and drawn by both; offShare is the share
// of pixels that may differ by more than FreeType's rounding.
void CompareGlyphPolygons(const InstalledFace& face, FT_UInt pixelsPerEm, FT_Long most, double offShare,
                          bool dense = false) {
    ReferenceFace ref(face);
    ASSERT_NE(ref.face, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, pixelsPerEm), 0);
    const FT_Long glyphs = ref.face->num_glyphs < most ? ref.face->num_glyphs : most;
    int64_t pixels = 0, off = 0, overlapOnly = 0;
    for (FT_Long g = 0; g < glyphs; ++g) {
        if (FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = ref.face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
        const auto polygon = FlattenedPolygon(&slot->outline);
        Raster ours(dense);
        for (const auto& c : polygon) Polygon(ours.sink(), c);
        ours.Render();
        ASSERT_EQ(ours.status, 0) << g;
        if (ours.bitmap.width == 0) continue;
        const std::vector<uint8_t> theirs = FreeTypeCoverage(ref.library, polygon, ours.bitmap);
        for (size_t i = 0; i < theirs.size(); ++i) {
            const int d = int(ours.storage[i]) - int(theirs[i]);
            ++pixels;
            if (d > 2 || d < -2) {
                ++off;
                overlapOnly += d < 0;
            }
        }
    }
    ASSERT_GT(pixels, 0);
    // Pixels off by more than FreeType's rounding are overlaps, where we mostly cover less
    // (more where opposite windings cancel in FreeType's sum).
    EXPECT_LT(double(off) / double(pixels), offShare) << off << " of " << pixels;
    EXPECT_LE(off - overlapOnly, off / 20 + 10 + int64_t(pixels * offShare / 10)) << overlapOnly << " of " << off;
}

}  // namespace

TEST_P(RasterAgainstFreeType, CoverageOfGlyphPolygonsAt16Pixels) { CompareGlyphPolygons(GetParam(), 16, 2000, 0.005); }

// Glyph images summed densely take a clamped sum of windings too: they lie as close.
TEST_P(RasterAgainstFreeType, DenseCoverageOfGlyphPolygons) {
    CompareGlyphPolygons(GetParam(), 16, 2000, 0.005, true);
    CompareGlyphPolygons(GetParam(), 3, 2000, 0.05, true);
    CompareGlyphPolygons(GetParam(), 300, 60, 0.005, true);
}

// At 3 pixels whole contours share a pixel, so overlapping components (Arabic, bold CJK)
// are a larger share of the pixels; at 300 each curve is many lines a row apart.
TEST_P(RasterAgainstFreeType, CoverageOfGlyphPolygonsTinyAndHuge) {
    CompareGlyphPolygons(GetParam(), 3, 2000, 0.05);
    CompareGlyphPolygons(GetParam(), 300, 60, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Debian, RasterAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kAll)), FaceLabel);

// Where the summed signed areas are taken for a pixel's coverage, they are its non-zero area:
// every glyph image of the faces, unhinted and hinted onto the pixel grid (where edges run
// along pixel edges and meet on them), at 9, 16 and 32 pixels, drawn both ways (the other
// way computes every pixel an edge passes through band by band) is within one step of gray.
// A curve's step count is the least n whose n squared tolerances hold its bend, found by
// comparisons for small counts and by a square root above them, capped; its points round
// half up like floor(v + 0.5), clamped to 32 bits.
TEST(CurveFlattening, StepCountsAndRoundingAgainstTheirDefinitions) {
    using namespace flattening;
    const uint64_t limit = uint64_t(kFlatTolerance) << 8;
    auto least = [&](uint64_t bend) {
        int32_t n = 1;
        while (n < kMaxUniformSteps && uint64_t(n) * uint64_t(n) * limit < bend) ++n;
        return n;
    };
    std::vector<uint64_t> bends = {0, 1, limit - 1, limit, limit + 1, uint64_t(1) << 40, ~uint64_t(0) >> 8};
    for (uint64_t n = 1; n <= 40; ++n)
        for (int64_t d : {-1, 0, 1}) bends.push_back(uint64_t(int64_t(n * n * limit) + d));
    for (uint64_t n : {4095u, 4096u, 4097u}) bends.push_back(n * n * limit);
    for (uint64_t bend : bends) {
        const int32_t n = UniformSteps(bend);
        EXPECT_EQ(n, least(bend)) << bend;
        EXPECT_EQ(StepOf(n), 1.0 / n) << n;
    }
    const double values[] = {0.0, -0.0, 0.49, 0.5, 1.5, 2.5, -0.5, -0.51, -1.5, -2.5, -7.25, 123456.5, -123456.5,
                             2147483646.4, 2147483646.5, 2147483647.0, 1e12, -2147483647.5, -2147483648.0,
                             -2147483648.6, -1e12};
    for (double v : values) {
        const double r = std::floor(v + 0.5);
        const int32_t expected = r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : int32_t(r);
        EXPECT_EQ(Nearest(v), expected) << v;
    }
}

// A quadratic of two steps takes its middle point in integers: the same point the general
// evaluation in doubles rounds to, for curves anywhere in 32 bits, near both ends included, and
// for odd and negative sums.
TEST(CurveFlattening, TwoStepQuadraticsMiddlePointAsTheDoublesGiveIt) {
    using namespace flattening;
    const int64_t limit = int64_t(kFlatTolerance) << 8;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 16;
    };
    auto clamp = [](int64_t v) { return int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v))); };
    const int64_t centres[] = {0, 1, -1, 12345, -54321, int64_t(INT32_MAX) - 3 * limit, int64_t(INT32_MIN) + 3 * limit,
                               INT32_MAX, INT32_MIN};
    int checked = 0;
    for (int64_t centre : centres) {
        for (int k = 0; k < 400; ++k) {
            auto point = [&] {
                return PathPoint{clamp(centre + int64_t(next() % uint64_t(2 * limit)) - limit),
                                 clamp(centre + int64_t(next() % uint64_t(2 * limit)) - limit)};
            };
            const PathPoint p0 = point(), p1 = point(), p2 = point();
            const uint64_t bx = Bend(p0.x, p1.x, p2.x), by = Bend(p0.y, p1.y, p2.y);
            if (UniformSteps(bx > by ? bx : by) != 2) continue;
            std::vector<PathPoint> points;
            auto line = [&](PathPoint p) {
                points.push_back(p);
                return true;
            };
            ASSERT_TRUE(FlattenQuadUniform(p0, p1, p2, line));
            ASSERT_EQ(points.size(), 2u);
            const double t = StepOf(2);
            const double ax = double(p0.x) - 2.0 * p1.x + p2.x, ay = double(p0.y) - 2.0 * p1.y + p2.y;
            const double vx = 2.0 * (double(p1.x) - p0.x), vy = 2.0 * (double(p1.y) - p0.y);
            EXPECT_EQ(points[0].x, Nearest(p0.x + t * (vx + t * ax))) << p0.x << " " << p1.x << " " << p2.x;
            EXPECT_EQ(points[0].y, Nearest(p0.y + t * (vy + t * ay))) << p0.y << " " << p1.y << " " << p2.y;
            EXPECT_EQ(points[1].x, p2.x);
            EXPECT_EQ(points[1].y, p2.y);
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
}

namespace {
class RasterSumsAgainstBands : public testing::TestWithParam<InstalledFace> {};
}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RasterSumsAgainstBands);

TEST_P(RasterSumsAgainstBands, GlyphImagesOfTheFaces) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    int64_t pixels = 0, unequal = 0;
    for (FT_UInt pixelsPerEm : {9u, 16u, 32u}) {
        for (FT_Int32 flags : {FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP}) {
            ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, pixelsPerEm), 0);
            const FT_Long glyphs = ref.face->num_glyphs < 200 ? ref.face->num_glyphs : 200;
            for (FT_Long g = 0; g < glyphs; ++g) {
                if (FT_Load_Glyph(ref.face, FT_UInt(g), flags) != 0) continue;
                FT_GlyphSlot slot = ref.face->glyph;
                if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
                const auto polygon = FlattenedPolygon(&slot->outline);
                Raster sums, bands;
                bands.c.bandsEverywhere = true;
                for (const auto& c : polygon) {
                    Polygon(sums.sink(), c);
                    Polygon(bands.sink(), c);
                }
                sums.Render();
                bands.Render();
                ASSERT_EQ(sums.status, 0) << g;
                ASSERT_EQ(bands.storage.size(), sums.storage.size()) << g;
                for (size_t i = 0; i + 1 < sums.storage.size(); ++i) {
                    const int d = int(sums.storage[i]) - int(bands.storage[i]);
                    ++pixels;
                    unequal += d != 0;
                    ASSERT_LE(d < 0 ? -d : d, 1) << "glyph " << g << " at " << pixelsPerEm << " px, flags " << flags
                                                 << ", byte " << i;
                }
            }
        }
    }
    EXPECT_GT(pixels, 0);
    EXPECT_LT(unequal, pixels / 100 + 1) << unequal << " of " << pixels;
}

INSTANTIATE_TEST_SUITE_P(Debian, RasterSumsAgainstBands, testing::ValuesIn(SampleFaces(FontSet::kAll)), FaceLabel);

// Each piece of a level edge ends on a pixel's side, and a band-by-band pixel walks the contour
// from there past level pieces: the walks of one edge are taken once, not again from each of
// its pieces, and give the pixels the sums give.
TEST(ScanConverter, LongLevelEdgesWalkedBandByBandGiveTheSums) {
    Raster sums, bands;
    bands.c.bandsEverywhere = true;
    for (Raster* r : {&sums, &bands}) {
        Polygon(r->sink(), Rect(0.25, 0.5, 6000.25, 1.5));
        Polygon(r->sink(), Rect(100.5, 0.25, 5900.5, 1.25));
        Polygon(r->sink(), Rect(3000.75, 1.75, 10.75, 0.75));
        r->Render();
        ASSERT_EQ(r->status, 0);
    }
    ASSERT_EQ(bands.storage.size(), sums.storage.size());
    for (size_t i = 0; i + 1 < sums.storage.size(); ++i)
        ASSERT_LE(std::abs(int(sums.storage[i]) - int(bands.storage[i])), 1) << "byte " << i;
}

// A font the fuzz target made, whose glyph draws long level runs: walking them again from each
// of their pieces held the renderer for minutes.
const uint8_t kLevelRunsFont[] = {
    0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x6D, 0x61, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAC, 0x00, 0x00, 0x00, 0x34, 0x63, 0x76, 0x74, 0x20,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x06, 0x66, 0x70, 0x67, 0x6D,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x14, 0x67, 0x6C, 0x79, 0x66,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x00, 0x00, 0x00, 0x9A, 0x68, 0x65, 0x61, 0x64,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x98, 0x00, 0x00, 0x00, 0x37, 0x68, 0x68, 0x65, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xD0, 0x00, 0x00, 0x00, 0x24, 0x68, 0x6D, 0x74, 0x78,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x00, 0x0C, 0x6C, 0x6F, 0x63, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x6D, 0x61, 0x78, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x0C, 0x00, 0x00, 0x00, 0x20, 0x70, 0x72, 0x65, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00, 0x06,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x41,
    0x00, 0x42, 0xFF, 0xFF, 0xFF, 0xC0, 0xFF, 0xC0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x40, 0x00, 0x80, 0xFF, 0xE0, 0x00, 0x00, 0xB0, 0x00, 0x2C, 0x20, 0x2F, 0x2D, 0xB0, 0x01,
    0x2C, 0xB0, 0x40, 0x34, 0x2D, 0xB0, 0x90, 0x89, 0xB0, 0x01, 0x21, 0x2D, 0x00, 0x01, 0x00, 0x0A,
    0x00, 0x00, 0x00, 0x6E, 0x00, 0x64, 0x00, 0x03, 0x00, 0x29, 0x00, 0xB1, 0x00, 0x00, 0x3F, 0xB1,
    0x02, 0x01, 0x1E, 0xFE, 0x4F, 0xFF, 0x2B, 0xB0, 0x03, 0x2F, 0xB2, 0x01, 0x02, 0x03, 0x39, 0xB3,
    0x36, 0x00, 0x01, 0x01, 0x5D, 0x06, 0xB1, 0x00, 0x02, 0x86, 0xB0, 0x02, 0xC9, 0x90, 0xB0, 0x48,
    0x76, 0x31, 0x30, 0x01, 0x01, 0x01, 0x01, 0x00, 0x64, 0x00, 0x00, 0x0A, 0x00, 0x64, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x26, 0x9C, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x64,
    0x00, 0x23, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x03, 0x6C, 0x96, 0x98, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x03,
    0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x64, 0x00, 0x64, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x26, 0x9C, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x64, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x64, 0x00,
    0x23, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x03, 0x6C, 0x96, 0x98, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0,
    0x00, 0x00, 0x00, 0x03, 0x01, 0xF4, 0x00, 0x0A, 0x02, 0x58, 0x00, 0x14, 0x02, 0xBC, 0x00, 0x1E,
    0x00, 0x00, 0x00, 0x26, 0x00, 0x37, 0x00, 0x44, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0xAC, 0x04, 0x00, 0x08, 0x00, 0x02, 0x00, 0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 0x04, 0x00, 0x08,
    0x00, 0x08, 0x00, 0x02, 0x00, 0x40, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0xB1, 0x01, 0x02, 0x42,
    0xB0, 0x46, 0x1D, 0x4B, 0xB0, 0x10, 0x52, 0x58, 0xB1, 0x01, 0x01, 0x8E, 0x1B, 0xB0, 0x00, 0xB0,
    0x01, 0x44, 0x59, 0xB0, 0x00, 0x13, 0xB1, 0x00, 0x00, 0x3F, 0xB1, 0x01, 0x01, 0x3F, 0x00, 0x00,
};

TEST(ScanConverter, AFontWhoseGlyphDrawsLongLevelRunsIsRendered) {
    fontfuzz::ExerciseFont(kLevelRunsFont, sizeof kLevelRunsFont);
}

// A font the fuzz target made whose advance phantom point lies at the end of the coordinate
// range: hinting the advance wraps as the coordinates do instead of overflowing.
const uint8_t kFarPhantomFont[] = {
    0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63, 0x6D, 0x61, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x34, 0x67, 0x6C, 0x79, 0x66,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x70, 0x68, 0x65, 0x61, 0x64,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x36, 0x68, 0x68, 0x65, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x58, 0x00, 0x00, 0x00, 0x24, 0x68, 0x6D, 0x74, 0x78,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7C, 0x00, 0x00, 0x00, 0x0C, 0x6C, 0x6F, 0x63, 0x61,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0x00, 0x00, 0x00, 0x0A, 0x6D, 0x61, 0x78, 0x70,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x94, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00, 0x06,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x41,
    0x00, 0x42, 0xFF, 0xFF, 0xFF, 0xC0, 0xFF, 0xC0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x6E, 0x00, 0x64, 0x00, 0x03, 0x00, 0x00, 0x01, 0x01,
    0x01, 0x32, 0x00, 0x0A, 0x00, 0x64, 0x00, 0x00, 0xFF, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x03, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0xFF, 0x9C, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x64, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x64, 0x00, 0x23,
    0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x63, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x03, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x0F, 0x3C, 0x70,
    0x54, 0x0D, 0x00, 0x20, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x9C, 0xFF, 0x37, 0x03, 0x84, 0x03, 0x20, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x20, 0xFF, 0x38,
    0x00, 0x5A, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00, 0xFF, 0xFF,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0xF4, 0x00, 0x02,
    0xBC, 0x14, 0x00, 0x0A, 0x02, 0x58, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x11, 0x00, 0x22, 0x00, 0x2F,
    0x00, 0x38, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x02, 0x00, 0x10,
    0x00, 0x04, 0x00, 0x01, 0xF9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x02,
};

TEST(ScanConverter, AFontWhosePhantomPointsLieAtTheEndOfTheRangeIsHinted) {
    fontfuzz::ExerciseFont(kFarPhantomFont, sizeof kFarPhantomFont);
}
