// The advanced anti-aliasing rasterizer on its own: normalized glyph records and the packed
// alignment numbers, the glyph caches' budgets, placement with grid snapping, and the
// distance-field coverage of simple outlines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/text/aa/AlignmentAnalysis.h"
#include "kestrel/text/aa/DistanceRender.h"
#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/aa/GlyphPlacement.h"
#include "kestrel/text/aa/NormalizedGlyph.h"
#include "kestrel/text/aa/StemFitting.h"

using namespace aa;

namespace {

struct Shape {
    std::vector<ShapeSegment> segments;
    GlyphShape shape;
    Shape(std::vector<ShapeSegment> s, float minX, float minY, float maxX, float maxY) : segments(std::move(s))
    {
        shape.minX = minX, shape.minY = minY, shape.maxX = maxX, shape.maxY = maxY;
        shape.segmentCount = int32_t(segments.size());
        shape.segments = segments.data();
    }
};

ShapeSegment Seg(int32_t kind, float x, float y, float cx = 0, float cy = 0)
{
    ShapeSegment s;
    s.kind = kind, s.x = x, s.y = y, s.cx = cx, s.cy = cy;
    return s;
}

// A closed square from (x0, y0) to (x1, y1).
Shape Square(float x0, float y0, float x1, float y1)
{
    return Shape({Seg(0, x0, y0), Seg(1, x1, y0), Seg(1, x1, y1), Seg(1, x0, y1), Seg(1, x0, y0)}, x0, y0, x1, y1);
}

struct Handle {
    RasterizerHandle* h = CreateRasterizerHandle(nullptr);
    ~Handle() { DestroyRasterizerHandle(h); }
};

TEST(AaNormalizedGlyph, TheShapeIsCentredInTheUnitSquare)
{
    Handle h;
    Shape s = Square(100, 200, 500, 400);
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &s.shape);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->magic, NormalizedGlyph::kMagic);
    EXPECT_EQ(g->totalSize, 80u + 20u * 5u);
    EXPECT_EQ(NormalizedGlyphSize(h.h, g), g->totalSize);
    // c = 400 x 1.4 = 560: the larger side spans 1 / 1.4, both centred.
    EXPECT_FLOAT_EQ(g->scale, 1.0f / 560);
    EXPECT_NEAR(g->minX, (1 - 1 / 1.4) / 2, 1e-6);
    EXPECT_NEAR(g->maxX, 1 - (1 - 1 / 1.4) / 2, 1e-6);
    EXPECT_NEAR(g->minY + g->maxY, 1.0, 1e-6);
    EXPECT_NEAR(g->Segments()[2].x, g->maxX, 1e-6);
    EXPECT_FLOAT_EQ(g->emNormalized, 1024.0f / 560);
    FreeNormalizedGlyph(h.h, g);

    // An empty box: c = 1.4 and the point at the centre.
    Shape dot({Seg(0, 7, 7), Seg(1, 7, 7)}, 7, 7, 7, 7);
    g = NormalizeGlyphShape(h.h, &dot.shape);
    EXPECT_FLOAT_EQ(g->scale, 1 / 1.4f);
    EXPECT_NEAR(g->Segments()[0].x, 0.5, 1e-6);
    EXPECT_NEAR(g->Segments()[0].y, 0.5, 1e-6);
    FreeNormalizedGlyph(h.h, g);

    // A stroke's box takes half its pen on each side, and so do its normalized bounds.
    Shape line({Seg(0, 0, 0), Seg(1, 100, 0)}, 0, 0, 100, 0);
    line.shape.style = GlyphShape::kStroke;
    line.shape.strokeWidth = 20;
    g = NormalizeGlyphShape(h.h, &line.shape);
    EXPECT_FLOAT_EQ(g->scale, 1 / (120 * 1.4f));
    EXPECT_NEAR(g->minX, (1 - 1 / 1.4) / 2, 1e-6);
    EXPECT_NEAR(g->strokeWidth, 20 * g->scale, 1e-7);
    FreeNormalizedGlyph(h.h, g);

    Shape none({}, 0, 0, 0, 0);
    g = NormalizeGlyphShape(h.h, &none.shape);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->totalSize, 80u);
    FreeNormalizedGlyph(h.h, g);
    EXPECT_EQ(NormalizeGlyphShape(h.h, nullptr), nullptr);
}

TEST(AaNormalizedGlyph, PackedNumbersKeepTenBitsAndRefuseWhatTheyCannotHold)
{
    uint16_t p = 0;
    ASSERT_TRUE(PackFloat16(1.0f, &p));
    EXPECT_EQ(p, 0x4600); // exponent 17, mantissa 512
    EXPECT_FLOAT_EQ(UnpackFloat16(p), 1.0f);
    ASSERT_TRUE(PackFloat16(-0.375f, &p));
    EXPECT_FLOAT_EQ(UnpackFloat16(p), -0.375f);
    EXPECT_FALSE(PackFloat16(1.0e-6f, &p));
    EXPECT_EQ(p, 0);
    EXPECT_FALSE(PackFloat16(70000.0f, &p));
    ASSERT_TRUE(PackFloat16(0.0f, &p));
    EXPECT_EQ(p, 0);

    // Unpacked flags decide which pair is read; failed packs are stored as 0.
    NormalizedGlyph g{};
    g.stemX = 0.25f, g.baseline = 70000.0f, g.stemPitch = 0.125f, g.height = 1.0e-6f;
    g.alignmentFlags = kAlignStem;
    GlyphShape shape;
    StoreGlyphAlignment(g, &shape);
    EXPECT_EQ(shape.alignment.values[1], 0);
    EXPECT_EQ(shape.alignment.values[3], 0);
    NormalizedGlyph back{};
    back.height = 9;
    LoadGlyphAlignment(shape, &back);
    EXPECT_FLOAT_EQ(back.stemX, 0.25f);
    EXPECT_FLOAT_EQ(back.stemPitch, 0.125f);
    EXPECT_EQ(back.height, 0);
    EXPECT_EQ(back.alignmentFlags, uint32_t(kAlignStem));
}

AaGlyphBitmap* Bitmap(RasterizerHandle* h, uint16_t w, uint16_t hgt)
{
    return CreateGlyphBitmap(h, false, w, hgt, 0);
}

uint32_t BitmapBytes(uint16_t w, uint16_t h)
{
    return 32 + uint32_t(w) * h;
}

TEST(AaGlyphCache, BudgetsEvictTheLeastRecentButNeverABitmapStillHeld)
{
    Handle h;
    GlyphCacheParams p;
    p.kind = GlyphCacheParams::kBitmaps;
    p.keyWords = 2;
    p.maxEntries = 2;
    p.maxBytes = 100000;
    GlyphCache* c = CreateGlyphCache(h.h, p);
    ASSERT_NE(c, nullptr);
    auto insert = [&](uint32_t k0, uint32_t k1, AaGlyphBitmap* b, uint32_t stamp) {
        const uint32_t key[2] = {k0, k1};
        int32_t hit = 0;
        GlyphCacheSlot slot;
        EXPECT_EQ(GlyphCacheLookup(h.h, c, key, true, &hit, stamp, &slot), nullptr);
        EXPECT_EQ(hit, 0);
        const int32_t r = GlyphCacheInsert(h.h, c, slot, key, b, stamp);
        if (r == 0)
            ++b->refCount;
        return r;
    };
    auto find = [&](uint32_t k0, uint32_t k1, bool touch) {
        const uint32_t key[2] = {k0, k1};
        int32_t hit = 0;
        return GlyphCacheLookup(h.h, c, key, touch, &hit, 5, nullptr);
    };
    AaGlyphBitmap *a = Bitmap(h.h, 4, 4), *b = Bitmap(h.h, 4, 4), *d = Bitmap(h.h, 4, 4);
    EXPECT_EQ(insert(1, 1, a, 1), 0);
    // Keys that differ only in the last word are two entries.
    EXPECT_EQ(insert(1, 2, b, 2), 0);
    EXPECT_EQ(c->usedBytes, 2 * (BitmapBytes(4, 4) + 48 + 8));
    // A lookup without touch leaves a the least recent: the third insert evicts it.
    EXPECT_EQ(find(1, 1, false), a);
    EXPECT_EQ(insert(3, 3, d, 3), 0);
    EXPECT_EQ(find(1, 1, false), nullptr);
    EXPECT_EQ(find(1, 2, false), b);
    EXPECT_EQ(c->entryCount, 2u);
    // A bitmap a glyph run still holds stays.
    ++b->refCount;
    GlyphCacheEntry* oldest = c->leastRecent;
    EXPECT_EQ(oldest->value, b);
    EXPECT_FALSE(GlyphCacheEvict(h.h, c, oldest));
    // A purge below every stamp removes nothing; one stops at the held bitmap.
    GlyphCachePurgeOlderThan(h.h, c, 1);
    EXPECT_EQ(c->entryCount, 2u);
    GlyphCachePurgeOlderThan(h.h, c, 10);
    EXPECT_EQ(c->entryCount, 2u);
    --b->refCount;
    GlyphCachePurgeOlderThan(h.h, c, 10);
    EXPECT_EQ(c->entryCount, 0u);
    EXPECT_EQ(c->usedBytes, 0u);
    DestroyGlyphCache(h.h, c);

    // A value over the byte budget is refused and nothing changes.
    p.maxBytes = 100;
    c = CreateGlyphCache(h.h, p);
    AaGlyphBitmap* big = Bitmap(h.h, 10, 10);
    EXPECT_EQ(insert(9, 9, big, 1), 1);
    EXPECT_EQ(c->entryCount, 0u);
    // One that fits by itself but not with its entry, inserted over budget, evicts the older
    // entry and is then kept rather than freed under its inserter.
    AaGlyphBitmap* small = Bitmap(h.h, 1, 1);
    EXPECT_EQ(insert(7, 7, small, 1), 0);
    AaGlyphBitmap* fits = Bitmap(h.h, 6, 6);
    EXPECT_EQ(insert(8, 8, fits, 2), 0);
    EXPECT_EQ(find(7, 7, false), nullptr);
    EXPECT_EQ(find(8, 8, false), fits);
    EXPECT_EQ(fits->refCount, 1);
    DestroyGlyphCache(h.h, c);
    FreeGlyphBitmap(h.h, big);

    // One bucket: keys that differ only in their last word share its chain, and evicting from
    // the middle of the chain keeps the entries on both sides.
    p.maxBytes = 100000;
    p.maxEntries = 3;
    p.hashBits = 0;
    c = CreateGlyphCache(h.h, p);
    ASSERT_EQ(c->bucketCount, 1u);
    AaGlyphBitmap* chained[4] = {Bitmap(h.h, 1, 1), Bitmap(h.h, 1, 1), Bitmap(h.h, 1, 1), Bitmap(h.h, 1, 1)};
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(insert(1, i, chained[i], i), 0);
    int32_t hit = 0;
    const uint32_t first[2] = {1, 0};
    EXPECT_EQ(GlyphCacheLookup(h.h, c, first, true, &hit, 4, nullptr), chained[0]);
    EXPECT_EQ(insert(1, 3, chained[3], 5), 0);
    EXPECT_EQ(find(1, 1, false), nullptr);
    for (uint32_t i : {0u, 2u, 3u}) EXPECT_EQ(find(1, i, false), chained[i]) << i;
    EXPECT_EQ(c->entryCount, 3u);
    DestroyGlyphCache(h.h, c);

    EXPECT_EQ(CreateGlyphCache(h.h, GlyphCacheParams{1, 1, 2, 4, 1}), nullptr);
    EXPECT_EQ(CreateGlyphCache(h.h, GlyphCacheParams{1, 1, 0, 4, 0}), nullptr);
}

// A glyph whose stem and height alignment are both set, placed unrotated at 100 pixels an em.
struct Placed {
    GlyphRenderSetup setup;
    GlyphPlacement placement;
    GlyphScale scale;
    GlyphPlacementRecord record;
};

Placed Place(const NormalizedGlyph& g, const AaGlyphRequest& r, bool centres = false)
{
    Placed p;
    ComputeGlyphPlacement(nullptr, &g, r, &p.setup, &p.placement, &p.scale, &p.record, centres);
    return p;
}

TEST(AaGlyphPlacement, StemsAndHeightsSnapToPixelsOrThirds)
{
    Handle h;
    Shape s = Square(0, 0, 512, 512);
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &s.shape);
    // 1024 units an em: a stem pitch of 0.024 em at 100 pixels an em is 2.4 pixels.
    g->alignmentFlags = kAlignStem | kAlignHeight;
    g->stemX = 0;
    g->stemPitch = 0.024f;
    g->baseline = 0;
    g->height = 0.073f;
    AaGlyphRequest r;
    r.fontSize = 100;
    r.penX = 10.3f;
    r.penY = 20.6f;
    r.gridFit = 1;
    Placed p = Place(*g, r);
    const float D = 100 / g->emNormalized;
    EXPECT_NEAR(p.setup.a / D, 2.0 / 2.4, 1e-5);
    // 7.3 pixels round up to 8 (fractions of 0.2 and more do).
    EXPECT_NEAR(p.setup.e / D, 8.0 / 7.3, 1e-5);
    EXPECT_EQ(p.placement.subpixelPhase, 1);
    // The stem's edge lands on a pixel boundary of the bitmap's space.
    const float stem = (g->stemX * g->emNormalized + g->offsetX) * p.setup.a + p.setup.c + float(p.placement.originX);
    EXPECT_NEAR(stem - std::floor(stem), 0.5, 1e-4) << stem;
    EXPECT_EQ(p.record.flags & 0x3F, uint32_t(GlyphPlacementRecord::kSnapped | GlyphPlacementRecord::kStemUsed |
                                              GlyphPlacementRecord::kHeightUsed));
    // 7.1 becomes 7.
    g->height = 0.071f;
    EXPECT_NEAR(Place(*g, r).setup.e / D, 7.0 / 7.1, 1e-5);
    // Thirds in horizontal sub-pixel mode: 2.4 to 2.3333.
    r.gridFit = 2;
    r.mode = 1;
    p = Place(*g, r);
    EXPECT_NEAR(p.setup.a / D, (7.0 / 3) / 2.4, 1e-5);
    EXPECT_TRUE(p.record.flags & GlyphPlacementRecord::kThirdsX);
    // A cached bitmap placed again at the same pen finds the same origin.
    GlyphPlacement again;
    GlyphScale sc;
    PlaceCachedGlyph(nullptr, r, p.record, &again, &sc, false);
    EXPECT_EQ(again.originX, p.placement.originX);
    EXPECT_EQ(again.originY, p.placement.originY);
    EXPECT_EQ(again.subpixelPhase, p.placement.subpixelPhase);
    // Resolution 144 doubles the size.
    r.gridFit = 0;
    r.mode = 0;
    const Placed at72 = Place(*g, r);
    r.resolution = 144;
    EXPECT_NEAR(Place(*g, r).setup.a, 2 * at72.setup.a, 1e-4);
    // Turned glyphs are not snapped and carry no grid fit.
    r.resolution = 72;
    r.gridFit = 1;
    r.angle = 0.5f;
    p = Place(*g, r);
    EXPECT_EQ(p.setup.gridFit, 0u);
    EXPECT_EQ(p.record.flags & GlyphPlacementRecord::kSnapped, 0u);
    EXPECT_NEAR(p.setup.a, D * std::cos(0.5), 1e-3);
    // A zero scale with a turn gives nothing to draw.
    r.scaleX = 0;
    p = Place(*g, r);
    EXPECT_EQ(p.placement.width, 0);
    EXPECT_EQ(p.placement.height, 0);
    FreeNormalizedGlyph(h.h, g);
    GlyphPlacement none;
    none.width = 5;
    ComputeGlyphPlacement(nullptr, nullptr, r, nullptr, &none, nullptr, nullptr, false);
    EXPECT_EQ(none.width, 0);
}

// Renders a square of `side` pixels whose corner stands at (x0, y0) of the bitmap grid.
std::vector<uint8_t> RenderSquare(float x0, float y0, float side, float outside, float inside, int32_t w, int32_t hgt,
                                  uint32_t mode = 0, std::vector<uint32_t>* words = nullptr)
{
    Handle h;
    Shape s = Square(0, 0, 100, 100);
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &s.shape);
    GlyphRenderSetup setup;
    const float k = side / (100 * g->scale);
    setup.a = setup.e = k;
    setup.c = x0 - g->offsetX * k;
    setup.f = y0 - g->offsetY * k;
    setup.mode = mode;
    setup.outsideCutoff = outside;
    setup.insideCutoff = inside;
    AaGlyphBitmap* b = CreateGlyphBitmap(h.h, mode != 0, uint16_t(w), uint16_t(hgt), 0);
    RenderGlyph(h.h, g, setup, b);
    std::vector<uint8_t> out;
    if (mode == 0) {
        out.assign(b->pixels, b->pixels + w * hgt);
    } else if (words) {
        const auto* px = reinterpret_cast<const uint32_t*>(b->pixels);
        words->assign(px, px + w * hgt);
    }
    FreeGlyphBitmap(h.h, b);
    FreeNormalizedGlyph(h.h, g);
    return out;
}

TEST(AaDistanceRender, CoverageFollowsTheSignedDistanceBetweenTheCutOffs)
{
    // A square from 2 to 8 on a 10 by 10 grid, samples on the pixel corners.
    const std::vector<uint8_t> px = RenderSquare(2, 2, 6, -0.5f, 0.5f, 10, 10);
    auto at = [&](int x, int y) { return int(px[size_t(y * 10 + x)]); };
    // Inside by 1 or more: full; on the edge: half; outside by 1: none.
    EXPECT_EQ(at(5, 5), 255);
    EXPECT_EQ(at(5, 3), 255);
    EXPECT_EQ(at(5, 2), 127); // distance 0: trunc(0.5 x 255)
    EXPECT_EQ(at(2, 5), 127);
    EXPECT_EQ(at(5, 1), 0);
    EXPECT_EQ(at(0, 0), 0);
    // A corner sample outside by 1 in each axis.
    EXPECT_EQ(at(1, 1), 0);
    // Samples exactly on the bottom and right edges count as outside of the half-open rows.
    EXPECT_EQ(at(5, 8), 127);
    EXPECT_EQ(at(5, 9), 0);
    // Equal cut-offs: nothing below, everything from the cut-off on.
    const std::vector<uint8_t> hard = RenderSquare(2.25f, 2.25f, 6, 0, 0, 10, 10);
    EXPECT_EQ(hard[size_t(2 * 10 + 5)], 0);
    EXPECT_EQ(hard[size_t(3 * 10 + 5)], 255);
}

TEST(AaDistanceRender, SubpixelWordsCarryTheLastThirdOfThePixelBefore)
{
    std::vector<uint32_t> w;
    // The left edge at x = 2 + 1/3 in pixels: sample 7 of the row.
    RenderSquare(2 + 1.0f / 3, 1, 4, -0.1f, 0.1f, 8, 6, 1, &w);
    auto word = [&](int x, int y) { return w[size_t(y * 8 + x)]; };
    // Far outside: the word 0; well inside: all white.
    EXPECT_EQ(word(0, 3), 0u);
    EXPECT_EQ(word(4, 3), 0xFFFFFFFFu);
    // Pixel 2: its first sample (2.0) outside, its second (2.333) on the edge: half blue.
    EXPECT_EQ(word(2, 3) >> 24, 0xFFu);
    EXPECT_EQ((word(2, 3) >> 8) & 0xFF, 0u);
    EXPECT_NEAR(double(word(2, 3) & 0xFF), 127.5, 1);
    // Pixel 3's red comes from pixel 2's third sample (inside).
    EXPECT_EQ((word(3, 3) >> 16) & 0xFF, 255u);
}

TEST(AaDistanceRender, FlatteningTakesMoreLinesTheFurtherTheCurveBends)
{
    Handle h;
    auto pieces = [&](float bend) {
        Shape s({Seg(0, 0, 0), Seg(2, 10, 0, 5, bend), Seg(1, 0, 0)}, 0, 0, 10, std::max(bend, 0.0f));
        s.shape.emSize = 1;
        NormalizedGlyph* g = NormalizeGlyphShape(h.h, &s.shape);
        GlyphRenderSetup setup;
        setup.a = setup.e = 1 / g->scale;
        setup.c = -g->offsetX / g->scale;
        setup.f = -g->offsetY / g->scale;
        FlatGlyph* f = TransformAndFlattenGlyph(h.h, g, setup);
        const int32_t n = f->pointCount;
        FreeFlatGlyph(f);
        FreeNormalizedGlyph(h.h, g);
        return n - 3;
    };
    // The control point 0.19 pixels from the chord's midpoint: one line; 0.85: three.
    EXPECT_EQ(pieces(0.19f), 0);
    EXPECT_EQ(pieces(0.85f), 2);
    EXPECT_EQ(pieces(20.2f), 10);
}

TEST(AaDistanceRender, AnOutlineTouchingASampleRowAtAVertexStaysClosed)
{
    Handle h;
    // A diamond whose top and bottom vertices lie exactly on sample rows.
    Shape s({Seg(0, 5, 1), Seg(1, 9, 5), Seg(1, 5, 9), Seg(1, 1, 5), Seg(1, 5, 1)}, 1, 1, 9, 9);
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &s.shape);
    GlyphRenderSetup setup;
    setup.a = setup.e = 1 / g->scale;
    setup.c = -g->offsetX / g->scale;
    setup.f = -g->offsetY / g->scale;
    setup.outsideCutoff = -0.5f;
    setup.insideCutoff = 0.5f;
    AaGlyphBitmap* b = CreateGlyphBitmap(h.h, false, 11, 11, 0);
    RenderGlyph(h.h, g, setup, b);
    // Every row between the vertices is inside at the centre column, and outside beyond.
    for (int y = 2; y <= 8; ++y)
        EXPECT_EQ(b->pixels[y * 11 + 5], 255) << y;
    EXPECT_EQ(b->pixels[5 * 11 + 0], 0);
    EXPECT_EQ(b->pixels[5 * 11 + 10], 0);
    FreeGlyphBitmap(h.h, b);
    FreeNormalizedGlyph(h.h, g);
}

// The colour-fringe limit of sub-pixel words: each channel is drawn towards the pixel's
// luma until their deviations sum to at most (1 - strength) x 64; a full strength leaves
// gray, and grays and the words of the data model's two ends are written unfiltered.
TEST(AaDistanceRender, TheFringeFilterLimitsColourAroundTheLuma)
{
    Handle h;
    struct Case {
        const char* name;
        float samples[6];  // two pixels of three samples
        int32_t filter;
        float strength;
        uint32_t words[2];
    } cases[] = {
        // Pixel 0: red 0 carried, green cov(-1000) = 0, blue cov(0) = 128; pixel 1: all 255.
        {"unfiltered", {-1000, 0, 1000, 1000, 1000, 1000}, 0, 0.5f, {0xFF000080u, 0xFFFFFFFFu}},
        {"gray at full strength", {-1000, 0, 1000, 1000, 1000, 1000}, 1, 1.0f, {0xFF0E0E0Eu, 0xFFFFFFFFu}},
        {"half strength", {-1000, 0, 1000, 1000, 1000, 1000}, 1, 0.5f, {0xFF0B0B27u, 0xFFFFFFFFu}},
        // Pixel 1: red 255 carried, green cov(0.5) = 191, blue cov(-0.5) = 64: luma 195.
        {"carried red, full strength", {-1000, -1000, 1000, 0.5f, -0.5f, -1000}, 1, 1.0f, {0u, 0xFFC3C3C3u}},
        {"carried red, half strength", {-1000, -1000, 1000, 0.5f, -0.5f, -1000}, 1, 0.5f, {0u, 0xFFCCC3AEu}},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.samples, c.samples + 6);
        DistanceGrid grid;
        grid.columns = 6, grid.rows = 1;
        grid.stepX = 0.33333334f, grid.invStepX = 3;
        grid.samples = samples.data();
        GlyphRenderSetup setup;
        setup.mode = 1;
        setup.fringeFilter = c.filter;
        setup.fringeStrength = c.strength;
        AaGlyphBitmap* b = CreateGlyphBitmap(h.h, true, 2, 1, 0);
        std::memset(b->pixels, 0, 8);
        MapDistancesToCoverage(&grid, setup, 1, -1, 1, b);
        const auto* words = reinterpret_cast<const uint32_t*>(b->pixels);
        EXPECT_EQ(words[0], c.words[0]) << c.name;
        EXPECT_EQ(words[1], c.words[1]) << c.name;
        FreeGlyphBitmap(h.h, b);
    }
}

// Winding is counted in 8 bits: 255 nested squares of one direction are inside, 256 cancel.
TEST(AaDistanceRender, TwoHundredFiftySixNestedContoursCancel)
{
    for (int copies : {1, 255, 256, 257}) {
        const Shape square = Square(2.5f, 2.5f, 7.5f, 7.5f);
        std::vector<ShapeSegment> points;
        for (int k = 0; k < copies; ++k)
            points.insert(points.end(), square.segments.begin(), square.segments.end());
        FlatGlyph flat;
        flat.pointCount = int32_t(points.size());
        flat.points = points.data();
        std::vector<float> samples(100, -1.0f);
        DistanceGrid grid;
        grid.columns = grid.rows = 10;
        grid.samples = samples.data();
        ApplyInsideSign(flat, &grid);
        EXPECT_EQ(grid.At(5, 5), copies % 256 ? 1.0f : -1.0f) << copies;
        EXPECT_EQ(grid.At(1, 5), -1.0f) << copies;
    }
}

} // namespace

namespace {

// A closed rectangle in bitmap pixels, wound one way or the other.
std::vector<ShapeSegment> Bar(float x0, float y0, float x1, float y1, bool clockwise)
{
    if (clockwise)
        return {Seg(0, x0, y0), Seg(1, x0, y1), Seg(1, x1, y1), Seg(1, x1, y0), Seg(1, x0, y0)};
    return {Seg(0, x0, y0), Seg(1, x1, y0), Seg(1, x1, y1), Seg(1, x0, y1), Seg(1, x0, y0)};
}

float MinX(const std::vector<ShapeSegment>& s)
{
    float v = 1e9f;
    for (const ShapeSegment& p : s)
        v = std::min(v, p.x);
    return v;
}

float MaxX(const std::vector<ShapeSegment>& s)
{
    float v = -1e9f;
    for (const ShapeSegment& p : s)
        v = std::max(v, p.x);
    return v;
}

TEST(AaStemFitting, AVerticalStemsEdgesMoveToPixelEdgesWithAWidthBySize)
{
    for (bool clockwise : {false, true}) {
        SCOPED_TRACE(clockwise);
        // 1.6 pixels wide: the left edge to the next pixel edge (3.5), the width kept.
        std::vector<ShapeSegment> bar = Bar(3.3f, 1, 4.9f, 20, clockwise);
        ASSERT_TRUE(FitOutlineGlyph(nullptr, bar.data(), int32_t(bar.size()), 100));
        EXPECT_FLOAT_EQ(MinX(bar), 3.5f);
        EXPECT_NEAR(MaxX(bar), 5.1f, 1e-5);
        // The bar's ends are too far apart to be a stem: they stay.
        EXPECT_FLOAT_EQ(bar[0].y, 1);
        EXPECT_FLOAT_EQ(bar[2].y, 20);
        // The move follows its contour's last point.
        EXPECT_FLOAT_EQ(bar[0].x, bar[4].x);
        // Wider than a tenth of the pixels a unit: no stem.
        std::vector<ShapeSegment> wide = Bar(3.3f, 1, 4.9f, 20, clockwise);
        ASSERT_TRUE(FitOutlineGlyph(nullptr, wide.data(), int32_t(wide.size()), 10));
        EXPECT_FLOAT_EQ(MinX(wide), 3.3f);
        // A thin stem keeps its width at 14 pixels a unit and takes a whole pixel at 30.
        for (const auto& [s, width] : {std::pair{14.0f, 0.6f}, {30.0f, 1.0f}}) {
            std::vector<ShapeSegment> thin = Bar(3.3f, 1, 3.9f, 20, clockwise);
            ASSERT_TRUE(FitOutlineGlyph(nullptr, thin.data(), int32_t(thin.size()), s));
            EXPECT_NEAR(MaxX(thin) - MinX(thin), width, 1e-5) << s;
        }
    }
    // No straight edges: nothing moves; a line before any move fails.
    std::vector<ShapeSegment> round = {Seg(0, 5, 1), Seg(2, 9, 5, 9, 1), Seg(2, 5, 9, 9, 9), Seg(2, 1, 5, 1, 9),
                                       Seg(2, 5, 1, 1, 1)};
    const std::vector<ShapeSegment> before = round;
    ASSERT_TRUE(FitOutlineGlyph(nullptr, round.data(), int32_t(round.size()), 100));
    for (size_t i = 0; i < round.size(); ++i) {
        EXPECT_EQ(round[i].x, before[i].x);
        EXPECT_EQ(round[i].cy, before[i].cy);
    }
    std::vector<ShapeSegment> headless = {Seg(1, 5, 1), Seg(1, 9, 5)};
    EXPECT_FALSE(FitOutlineGlyph(nullptr, headless.data(), 2, 100));
    EXPECT_FALSE(FitOutlineGlyph(nullptr, nullptr, 0, 100));
}

TEST(AaStemFitting, StrokePensRoundToWholePixelsAndEvenOnesMoveHalfAPixel)
{
    const struct {
        float pen, rounded, shift;
    } cases[] = {{1.50f, 1, 0}, {1.51f, 2, 0.5f}, {0.2f, 1, 0}, {2.4f, 2, 0.5f}};
    for (const auto& c : cases) {
        // A diagonal line: no stems, so its points stay but for the even pen's move.
        std::vector<ShapeSegment> line = {Seg(0, 2, 2), Seg(1, 7, 9)};
        float pen = c.pen;
        ASSERT_TRUE(FitStrokeGlyph(nullptr, line.data(), 2, &pen, 2, 2, 7, 9));
        EXPECT_EQ(pen, c.rounded) << c.pen;
        EXPECT_FLOAT_EQ(line[1].x, 7 + c.shift);
        EXPECT_FLOAT_EQ(line[1].y, 9 + c.shift);
    }
    // A horizontal stroke snaps to its pixel row; the point beside it follows between.
    std::vector<ShapeSegment> l = {Seg(0, 1, 4.3f), Seg(1, 9, 4.3f), Seg(1, 9, 9)};
    float pen = 1;
    ASSERT_TRUE(FitStrokeGlyph(nullptr, l.data(), 3, &pen, 1, 4.3f, 9, 9));
    EXPECT_FLOAT_EQ(l[0].y, 4);
    EXPECT_FLOAT_EQ(l[1].y, 4);
    EXPECT_FLOAT_EQ(l[2].y, 9);
}

} // namespace

namespace {

// Glyphs made of rectangles (shape units, y up), one contour each.
struct Boxes {
    std::vector<ShapeSegment> segments;
    GlyphShape shape;
    Boxes(uint32_t code, std::initializer_list<std::array<float, 4>> boxes)
    {
        shape.minX = shape.minY = 1e9f;
        shape.maxX = shape.maxY = -1e9f;
        for (const auto& b : boxes) {
            for (const ShapeSegment& s : Bar(b[0], b[1], b[2], b[3], false))
                segments.push_back(s);
            shape.minX = std::min(shape.minX, b[0]), shape.minY = std::min(shape.minY, b[1]);
            shape.maxX = std::max(shape.maxX, b[2]), shape.maxY = std::max(shape.maxY, b[3]);
        }
        shape.code = code;
        shape.segmentCount = int32_t(segments.size());
        shape.segments = segments.data();
    }
};

TEST(AaAlignmentAnalysis, CharacterClassesAskForStemsAndEdges)
{
    const struct {
        uint32_t code;
        int32_t stems, edges;
        bool capital;
    } cases[] = {{'m', 3, 0, false}, {'H', 2, 0, true}, {'"', 2, 1, true}, {'=', 0, 2, true}, {'_', 0, 1, true},
                 {':', 1, 2, true}, {'a', 1, 0, false}, {'z', 0, 0, false}, {'Z', 0, 0, true}, {0xC8, 1, 0, true},
                 {0xE3, 1, 0, false}, {0xF3, 2, 0, false}, {0x4E00, 0, 0, true}, {0x0628, 1, 0, true},
                 {0x0915, 2, 0, true}, {0x0E31, 0, 0, true}, {0x0E32, 2, 0, true}, {' ', 0, 0, true}};
    for (const auto& c : cases) {
        const AlignmentClass k = ClassifyForAlignment(c.code);
        EXPECT_EQ(k.stems, c.stems) << c.code;
        EXPECT_EQ(k.edges, c.edges) << c.code;
        EXPECT_EQ(k.capital, c.capital) << c.code;
    }
}

TEST(AaAlignmentAnalysis, StemsAndHeightsAreMeasuredOnTheGlyphs)
{
    Handle h;
    std::vector<float> scratch(100 * 220 + 220);
    // An H: stems at 100 and 500, 700 high.
    Boxes H('H', {{100, 0, 200, 700}, {500, 0, 600, 700}, {200, 300, 500, 400}});
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &H.shape);
    float pos[4] = {};
    int32_t n = 2;
    FindEdgeProfilePeaks(h.h, g, 0, 220, 100, scratch.data(), &n, pos);
    ASSERT_EQ(n, 2);
    EXPECT_NEAR((pos[0] - g->offsetX) / g->scale, 100, 10);
    EXPECT_NEAR((pos[1] - g->offsetX) / g->scale, 500, 10);
    // Asked for one, the stronger (the first on a tie) is kept.
    n = 1;
    FindEdgeProfilePeaks(h.h, g, 0, 220, 100, scratch.data(), &n, pos);
    EXPECT_EQ(n, 1);
    EXPECT_NEAR((pos[0] - g->offsetX) / g->scale, 100, 10);
    n = 2;
    FindEdgeProfilePeaks(h.h, g, 5, 220, 100, scratch.data(), &n, pos);
    EXPECT_EQ(n, 0);
    FreeNormalizedGlyph(h.h, g);

    // The font's references: Z and z give the cap and x heights, L and l the stems.
    struct Font {
        Boxes Z{'Z', {{0, 0, 500, 100}, {0, 600, 500, 700}, {200, 100, 300, 600}}};
        Boxes z{'z', {{0, 0, 400, 60}, {0, 440, 400, 500}, {150, 60, 250, 440}}};
        Boxes L{'L', {{80, 0, 180, 700}, {180, 0, 500, 100}}};
        Boxes l{'l', {{60, 0, 140, 720}}};
    } font;
    auto get = [](void*, void* ref, uint32_t code) -> GlyphShape* {
        auto* f = static_cast<Font*>(ref);
        switch (code) {
        case 'Z': return &f->Z.shape;
        case 'z': return &f->z.shape;
        case 'L': return &f->L.shape;
        case 'l': return &f->l.shape;
        default: return nullptr;
        }
    };
    FontAlignmentProfile* p = AnalyzeFontAlignment(h.h, &font, get, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->baselineLatin, 0);
    EXPECT_NEAR(p->capHeight, 700, 10);
    EXPECT_NEAR(p->xHeight, 500, 10);
    EXPECT_NEAR(p->stemXUpper, 80, 10);
    EXPECT_NEAR(p->stemXLower, 60, 10);
    EXPECT_EQ(p->heightHebrew, 0); // no such glyph
    // The H measures its stems and takes the cap height.
    AnalyzeGlyphAlignment(h.h, p, &H.shape);
    EXPECT_EQ(H.shape.alignment.flags, uint32_t(kAlignStem | kAlignHeight));
    EXPECT_NEAR(UnpackFloat16(H.shape.alignment.values[0]) * 1024, 100, 10);
    EXPECT_NEAR(UnpackFloat16(H.shape.alignment.values[2]) * 1024, 400, 10);
    EXPECT_NEAR(UnpackFloat16(H.shape.alignment.values[3]) * 1024, 700, 12);
    // A character outside every list takes the capital defaults unmeasured.
    Boxes han(0x4E00, {{0, 300, 900, 400}});
    AnalyzeGlyphAlignment(h.h, p, &han.shape);
    EXPECT_NEAR(UnpackFloat16(han.shape.alignment.values[0]) * 1024, p->stemXUpper, 1);
    EXPECT_NEAR(UnpackFloat16(han.shape.alignment.values[3]) * 1024, p->capHeight, 2);
    AnalyzeGlyphAlignment(h.h, nullptr, &han.shape);
    EXPECT_EQ(han.shape.alignment.flags, 0u);
    FreeFontAlignmentProfile(h.h, p);

    // Without a Z the cap height and Latin baseline stay 0.
    Font* none = nullptr;
    FontAlignmentProfile* q = AnalyzeFontAlignment(h.h, none, [](void*, void*, uint32_t) -> GlyphShape* { return nullptr; }, nullptr);
    EXPECT_EQ(q->capHeight, 0);
    EXPECT_EQ(q->baselineLatin, 0);
    FreeFontAlignmentProfile(h.h, q);
}

TEST(AaNormalizedGlyph, ABlockWithoutTheMagicIsRefusedLikeNull)
{
    Handle h;
    Boxes H('H', {{100, 0, 200, 700}, {500, 0, 600, 700}, {200, 300, 500, 400}});
    NormalizedGlyph* g = NormalizeGlyphShape(h.h, &H.shape);
    ASSERT_TRUE(IsNormalizedGlyph(g));
    AaGlyphRequest r;
    r.fontSize = 100;
    std::vector<float> scratch(100 * 220 + 220);
    auto peaks = [&] {
        float pos[2] = {};
        int32_t n = 2;
        FindEdgeProfilePeaks(h.h, g, 0, 220, 100, scratch.data(), &n, pos);
        return n;
    };
    ASSERT_GT(Place(*g, r).placement.width, 0);
    ASSERT_EQ(peaks(), 2);
    g->magic = 0;
    EXPECT_FALSE(IsNormalizedGlyph(g));
    EXPECT_EQ(Place(*g, r).placement.width, 0);
    EXPECT_EQ(Place(*g, r).placement.height, 0);
    EXPECT_EQ(peaks(), 0);
    FreeNormalizedGlyph(h.h, g);
}

} // namespace
