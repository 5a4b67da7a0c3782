// TrueType glyphs without hinting: every glyph of the sample Debian faces (DejaVu, Liberation,
// Noto) loaded into points and on-curve flags, outlines in font units and gray images at 16
// pixels, against FreeType reading the same file.
#include <gtest/gtest.h>

#include <algorithm>

#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/GlyphScaler.h"
#include "modules/text/fuzz/ExerciseFont.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/truetype/TrueTypeScalerState.h"
#include "modules/text/truetype/TtEmbolden.h"

using namespace fontengine;
using namespace fonttest;

namespace ttglyphtest {

// The tests' small TrueType font through the glyph scaler, in font units.
struct SmallFont : MemoryFont {
    explicit SmallFont(std::vector<uint8_t> font = MakeTrueTypeFont()) : MemoryFont(std::move(font), kRenderGray, 0) {}
    EngineStatus Outline(uint32_t glyph) { return OutlineAt(glyph, 1000); }
};

TEST(TrueTypeGlyphs, SimpleCompositeAndOffCurveContours) {
    SmallFont f;
    ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
    ASSERT_EQ(f.Outline(0), 0);
    std::vector<Record> r = OurRecords(f.outline);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].p[0].x, 10 << 16);
    EXPECT_EQ(f.outline.advanceX, 500 << 16);

    // Only off-curve points: the contour starts halfway between the last and the first and is
    // all quadratics; the origin phantom point (xMin - lsb = -20) lands on the origin.
    ASSERT_EQ(f.Outline(1), 0);
    r = OurRecords(f.outline);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].p[0].x, 20 << 16);
    EXPECT_EQ(r[0].p[0].y, 50 << 16);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].kind, PathQuadTo) << i;
    EXPECT_EQ(f.outline.quadCount, 4u);

    // The composite: the square moved by (50, 0); the second component's point 0 matched to
    // the parent's point 0 (60, 0), its number 99 being beyond the parent's points. The
    // composite's own lsb of 30 against its xMin of 0 moves everything by 30.
    ASSERT_EQ(f.Outline(2), 0);
    r = OurRecords(f.outline);
    EXPECT_EQ(f.outline.moveCount, 2u);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0].p[0].x, (60 + 30) << 16);
    EXPECT_EQ(r[5].kind, PathMoveTo);
    EXPECT_EQ(r[5].p[0].x, (60 + 30) << 16);  // halfway between (60, 100) and (60, 0)
    EXPECT_EQ(r[5].p[0].y, 50 << 16);

    // A composite that contains itself stops at the depth limit; a glyph beyond the font fails.
    EXPECT_EQ(f.Outline(3), truetypestatus::kGlyphFailed);
    EXPECT_EQ(f.outline.wordCount, 0);
    EXPECT_EQ(f.Outline(4), truetypestatus::kGlyphRange);
}

// Composite placement, hinted and not, at one pixel per unit (so both give whole units).
TEST(TrueTypeGlyphs, CompositesPlaceTheirComponents) {
    for (int32_t options : {0, int32_t(kOptionHinting)}) {
        SmallFont f(MakeSfnt(CompositeTrueTypeTables(2, 2)));
        ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
        EngineStatus status = 0;
        SetOptions(f.scaler, &status, options);
        // A nested composite matches its points by its own numbers: point 2 of its square at
        // (100, 100), not point 2 of the whole glyph (the small square moved to 500).
        ASSERT_EQ(f.Outline(3), 0) << options;
        std::vector<Record> r = OurRecords(f.outline);
        ASSERT_EQ(r.size(), 15u) << options;
        EXPECT_EQ(r[0].p[0].x, 500 << 16) << options;
        EXPECT_EQ(r[10].kind, PathMoveTo);
        EXPECT_EQ(r[10].p[0].x, 100 << 16) << options;
        EXPECT_EQ(r[10].p[0].y, 100 << 16) << options;
        EXPECT_EQ(f.outline.advanceX, 800 << 16) << options;
        // USE_MY_METRICS: the small square's advance, not the composite's own.
        ASSERT_EQ(f.Outline(4), 0) << options;
        EXPECT_EQ(f.outline.advanceX, 300 << 16) << options;
        EXPECT_EQ(OurRecords(f.outline)[5].p[0].x, 200 << 16) << options;
        // A half-size component with a scaled offset: (200, 0) becomes (100, 0); the
        // composite's own phantom points (lsb -20 against xMin 0) move it by -20.
        ASSERT_EQ(f.Outline(5), 0) << options;
        r = OurRecords(f.outline);
        ASSERT_EQ(r.size(), 5u) << options;
        EXPECT_EQ(r[0].p[0].x, 80 << 16) << options;
        EXPECT_EQ(r[2].p[0].x, 130 << 16) << options;
        EXPECT_EQ(r[2].p[0].y, 50 << 16) << options;
        EXPECT_EQ(f.outline.advanceX, 900 << 16) << options;
        // A first component matched by points has nothing to match: it stays where it is.
        ASSERT_EQ(f.Outline(11), 0) << options;
        r = OurRecords(f.outline);
        EXPECT_EQ(r[0].p[0].x, 0) << options;
        EXPECT_EQ(r[0].p[0].y, 0) << options;
    }
}

// ROUND_XY_TO_GRID at 16 pixels: 10 units (0.16 pixels) round to no offset when grid fitted
// to whole pixels, and are kept as they are unhinted.
TEST(TrueTypeGlyphs, RoundedComponentOffsetsWhenGridFitted) {
    SmallFont f(MakeSfnt(CompositeTrueTypeTables(2, 2)));
    ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
    ASSERT_EQ(f.OutlineAt(6, 16), 0);
    const int32_t unhinted = OurRecords(f.outline)[0].p[0].x;
    ASSERT_EQ(f.OutlineAt(7, 16), 0);
    EXPECT_EQ(OurRecords(f.outline)[0].p[0].x, unhinted);
    EXPECT_NEAR(unhinted, 10 * 16 * 65536 / 1000, 2);
    MemoryFont mono(MakeSfnt(CompositeTrueTypeTables(2, 2)), kRenderMono, kOptionHinting);
    ASSERT_NE(mono.scaler, nullptr) << std::hex << mono.status;
    ASSERT_EQ(mono.OutlineAt(6, 16), 0);
    EXPECT_EQ(OurRecords(mono.outline)[0].p[0].x, 0);
    ASSERT_EQ(mono.OutlineAt(7, 16), 0);
    EXPECT_EQ(OurRecords(mono.outline)[0].p[0].x, 10 << 10);  // 10/64 of a pixel
}

// A component mirrored by its 2x2 matrix is the same contour turned over: its off-curve points
// stay off the curve (a flag marking the mirror must not share their on-curve bit), so the
// glyph is drawn with quadratics only, at mirrored places, hinted or not, in every mode.
TEST(TrueTypeGlyphs, AMirroredComponentKeepsItsCurves) {
    auto tables = TrueTypeTables();
    tables["hhea"] = HheaTable(800, -200, 90, 4);
    tables["hmtx"] = HmtxTable({{500, 10}, {600, 20}, {700, 30}, {600, 20}});
    Bytes mirrored;
    mirrored.S16(-1).S16(0).S16(0).S16(100).S16(100);
    // Glyph 1 (its four off-curve points on the square to (100, 100)), x turned over by
    // -1.0 in 2.14, moved by (100, 0): back over the same square.
    mirrored.U16(0x0001 | 0x0002 | 0x0080).U16(1).S16(100).S16(0);
    mirrored.U16(0xC000).U16(0).U16(0).U16(0x4000);
    SetTrueTypeGlyphs(&tables,
                      {TrueTypeSimpleGlyph({{10, 0, 1}, {110, 0, 1}, {110, 100, 1}, {10, 100, 1}}),
                       TrueTypeSimpleGlyph({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}), {}, mirrored.v});
    for (int32_t mode : {kRenderGray, kRenderMono}) {
        for (int32_t options : {0, int32_t(kOptionHinting)}) {
            MemoryFont f(MakeSfnt(tables), mode, options);
            ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
            ASSERT_EQ(f.OutlineAt(1, 1000), 0);
            const std::vector<Record> plain = OurRecords(f.outline);
            ASSERT_EQ(f.OutlineAt(3, 1000), 0) << mode << options;
            const std::vector<Record> r = OurRecords(f.outline);
            ASSERT_EQ(r.size(), 5u) << mode << options;
            EXPECT_EQ(f.outline.quadCount, 4u) << mode << options;
            EXPECT_EQ(f.outline.lineCount, 0u) << mode << options;
            for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].kind, PathQuadTo) << mode << options << i;
            // Glyph 1 starts halfway up its left side; turned over, halfway up the right one.
            // Both glyphs' lsb of 20 against their xMin of 0 move them by 20.
            EXPECT_EQ(plain[0].p[0].x, 20 << 16);
            EXPECT_EQ(r[0].p[0].x, (100 + 20) << 16) << mode << options;
            EXPECT_EQ(r[0].p[0].y, 50 << 16) << mode << options;
        }
    }
}

// A glyph of one contour that crosses itself, a bow tie over the em square, at 3 pixels: its
// crossing lies in the middle pixel, half covered, a quarter by each lobe (wound opposite
// ways, which the summed windings would cancel). Found once per glyph and size, the fact holds
// when the glyph is drawn again, at another size and back, and in every mode.
TEST(TrueTypeGlyphs, AContourCrossingItselfCoversItsFoldOnce) {
    auto tables = TrueTypeTables();
    tables["hhea"] = HheaTable(800, -200, 90, 4);
    tables["hmtx"] = HmtxTable({{500, 10}, {600, 20}, {700, 30}, {1000, 0}});
    SetTrueTypeGlyphs(&tables, {TrueTypeSimpleGlyph({{10, 0, 1}, {110, 0, 1}, {110, 100, 1}, {10, 100, 1}}), {}, {},
                                TrueTypeSimpleGlyph({{0, 0, 1}, {1000, 1000, 1}, {1000, 0, 1}, {0, 1000, 1}})});
    for (int32_t mode : {kRenderGray, kRenderMono}) {
        MemoryFont f(MakeSfnt(tables), mode, 0);
        ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
        for (int32_t ppem : {3, 3, 4, 3}) {
            EngineStatus status = 0;
            GlyphBitmap image{};
            GetGlyphBitmap(f.scaler, &status, 3, GlyphRequest{ppem << 16, 0, 0, -(ppem << 16), 0, 0}, &image);
            ASSERT_EQ(status, 0);
            ASSERT_EQ(image.width, ppem);
            ASSERT_EQ(image.rows, ppem);
            if (ppem == 3 && mode == kRenderGray) {
                EXPECT_EQ(image.data[4], 128);
                EXPECT_EQ(image.data[0], 128);  // the left lobe's tip
                EXPECT_EQ(image.data[3], 255);
                EXPECT_EQ(image.data[1], 0);
            }
            // Monochrome: the middle row whole, its middle pixel's half reaching the threshold.
            if (ppem == 3 && mode == kRenderMono) EXPECT_EQ(image.data[1], 0xE0);
            std::free(image.data);
        }
    }
}

// hmtx with one metric record and one trailing side bearing: glyph 1 takes the last advance
// and its own bearing; glyphs 2 and 3 have no bearing in the table, so they fail, hinted or
// not, instead of being placed as if their bearing were 0.
TEST(TrueTypeGlyphs, AGlyphWithoutItsSideBearingFails) {
    auto tables = TrueTypeTables(SampleTrueTypeHints());
    tables["hhea"] = HheaTable(800, -200, 90, 1);
    tables["hmtx"] = HmtxTable({{500, 10}}, {20});
    for (int32_t options : {0, int32_t(kOptionHinting)}) {
        SmallFont f(MakeSfnt(tables));
        ASSERT_NE(f.scaler, nullptr) << std::hex << f.status;
        EngineStatus status = 0;
        SetOptions(f.scaler, &status, options);
        ASSERT_EQ(f.Outline(0), 0) << options;
        EXPECT_EQ(f.outline.advanceX, 500 << 16);
        ASSERT_EQ(f.Outline(1), 0) << options;
        EXPECT_EQ(f.outline.advanceX, 500 << 16);
        EXPECT_EQ(OurRecords(f.outline)[0].p[0].x, 20 << 16) << options;  // xMin 0, lsb 20
        EXPECT_EQ(f.Outline(2), truetypestatus::kGlyphFailed) << options;
        EXPECT_EQ(f.outline.wordCount, 0) << options;
    }
}

// Darkening and synthetic bold thicken the square of glyph 0 at 16 pixels: both sides move out
// by the x amount, the top rises by twice the y amount and the baseline stays, whichever way
// the request turns y; images and hinted outlines grow the same way.
TEST(TrueTypeGlyphs, DarkeningAndSyntheticBoldThickenStemsAndKeepTheBaseline) {
    struct Bounds {
        int32_t xMin, yMin, xMax, yMax;
    };
    auto outline = [](GlyphScaler* scaler, double sy, Bounds* b) {
        EngineStatus status = 0;
        GlyphOutline o{};
        GetGlyphOutline(scaler, &status, 0, Scale(16, sy), &o);
        *b = Bounds{o.xMin, o.yMin, o.xMax, o.yMax};
        std::free(o.words);
        return status;
    };
    SmallFont plain;
    ASSERT_NE(plain.scaler, nullptr);
    FontFace* bold = CreateFaceVariant(&plain.status, plain.face, 1, 0);
    ASSERT_NE(bold, nullptr);
    TestAllocator boldClient;
    GlyphScaler* boldScaler = CreateGlyphScaler(plain.a.get(), &plain.status, bold, boldClient.get(), kRenderGray, 0);
    ASSERT_NE(boldScaler, nullptr);
    const struct {
        const char* name;
        int32_t options;
        bool syntheticBold;
    } cases[] = {
        {"darkening", kOptionDarkening, false},
        {"darkening, hinted", kOptionDarkening | kOptionHinting, false},
        {"synthetic bold", 0, true},
    };
    for (const auto& c : cases) {
        for (double sy : {16.0, -16.0}) {
            SCOPED_TRACE(testing::Message() << c.name << ", y scale " << sy);
            // The same glyph without darkening, of the plain face.
            EngineStatus status = 0;
            SetOptions(plain.scaler, &status, c.options & kOptionHinting);
            Bounds thin{}, thick{};
            ASSERT_EQ(outline(plain.scaler, sy, &thin), 0);
            GlyphScaler* scaler = c.syntheticBold ? boldScaler : plain.scaler;
            SetOptions(scaler, &status, c.options);
            ASSERT_EQ(outline(scaler, sy, &thick), 0);
            const int32_t dx = -scaler->darkenX, dy = scaler->darkenY;
            ASSERT_GT(dx, 0);
            ASSERT_GT(dy, 0);
            EXPECT_EQ(thick.xMin, thin.xMin - dx);
            EXPECT_EQ(thick.xMax, thin.xMax + dx);
            if (sy > 0) {
                EXPECT_EQ(thick.yMin, thin.yMin);
                EXPECT_EQ(thick.yMax, thin.yMax + 2 * dy);
            } else {
                EXPECT_EQ(thick.yMin, thin.yMin - 2 * dy);
                EXPECT_EQ(thick.yMax, thin.yMax);
            }
        }
    }
    // A darkened image holds more ink than a plain one.
    auto ink = [](GlyphScaler* scaler, int32_t options) {
        EngineStatus status = 0;
        SetOptions(scaler, &status, options);
        GlyphBitmap image{};
        GetGlyphBitmap(scaler, &status, 0, Scale(16, -16), &image);
        EXPECT_EQ(status, 0);
        int64_t sum = 0;
        for (int32_t i = 0; i < image.rowBytes * image.rows; ++i) sum += image.data[i];
        std::free(image.data);
        return sum;
    };
    EXPECT_GT(ink(plain.scaler, kOptionDarkening), ink(plain.scaler, 0));
    DestroyGlyphScaler(boldScaler);
    DestroyFontFace(bold);
}

// A darkened glyph under a shear is the darkened upright glyph sheared: the outline grows
// upright and is slanted afterwards, so that the top edge, raised by twice the y amount, moves
// along the slant too. Unhinted and fitted alike.
TEST(TrueTypeGlyphs, DarkeningComesBeforeTheShear) {
    SmallFont f;
    ASSERT_NE(f.scaler, nullptr);
    constexpr int32_t kOne = 0x10000;
    for (int32_t options : {int32_t(kOptionDarkening), int32_t(kOptionDarkening | kOptionHinting)}) {
        SCOPED_TRACE(testing::Message() << "options " << options);
        EngineStatus status = 0;
        SetOptions(f.scaler, &status, options);
        auto records = [&](GlyphRequest request) {
            GlyphOutline o{};
            GetGlyphOutline(f.scaler, &status, 0, request, &o);
            EXPECT_EQ(status, 0);
            std::vector<Record> r = OurRecords(o);
            std::free(o.words);
            return r;
        };
        GlyphRequest slanted = Scale(16, 16);
        slanted.c = 4 * kOne;  // x grows by a quarter of y
        const std::vector<Record> upright = records(Scale(16, 16)), sheared = records(slanted);
        ASSERT_GT(f.scaler->darkenY, 0);
        ASSERT_EQ(upright.size(), sheared.size());
        bool raised = false;
        for (size_t i = 0; i < upright.size(); ++i) {
            const PathPoint p = upright[i].p[0], q = sheared[i].p[0];
            EXPECT_EQ(q.y, p.y) << i;
            EXPECT_NEAR(q.x, p.x + p.y / 4, 2) << i;
            raised = raised || p.y > 0;
        }
        EXPECT_TRUE(raised);
    }
}

// A square either way round grows outward: the amounts turn with the winding. A triangle's
// apex, where its two legs lean apart, keeps its x.
TEST(TrueTypeEmbolden, BothWindingsGrowOutwardAndApexesStay) {
    const int32_t one = 0x10000, ex = -one / 4, ey = one / 8;  // the x amount stored negated
    const struct {
        const char* name;
        std::vector<int32_t> xs, ys, grownXs, grownYs;
    } cases[] = {
        {"clockwise square", {0, 0, one, one}, {0, one, one, 0},
         {-one / 4, -one / 4, one + one / 4, one + one / 4}, {0, one + one / 4, one + one / 4, 0}},
        {"counter-clockwise square", {0, one, one, 0}, {0, 0, one, one},
         {-one / 4, one + one / 4, one + one / 4, -one / 4}, {0, 0, one + one / 4, one + one / 4}},
        {"clockwise triangle", {0, one, 2 * one}, {0, 2 * one, 0},
         {FixedMul16(ex, 45875), one, 2 * one + FixedMul16(-ex, 45875)}, {0, 2 * one, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> xs = c.xs, ys = c.ys;
        const int32_t ends[1] = {int32_t(xs.size()) - 1};
        TtEmbolden(xs.data(), ys.data(), ends, 1, ex, ey);
        EXPECT_EQ(xs, c.grownXs);
        EXPECT_EQ(ys, c.grownYs);
    }
}

TEST(DamagedTrueTypeFonts, FlippedBytesAndCuts) { fontfuzz::ExerciseDamaged(MakeTrueTypeFont()); }

// The same over a hinted font, so that the damage reaches fpgm, prep, cvt and a glyph's program:
// a flipped byte there can send a program outside itself, into a loop, or to a missing function.
TEST(DamagedTrueTypeFonts, FlippedBytesAndCutsOfAHintedFont) {
    fontfuzz::ExerciseDamaged(MakeTrueTypeFont(SampleTrueTypeHints()));
}

class TrueTypeAgainstFreeType : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TrueTypeAgainstFreeType);

// Every face of every installed TrueType file, for the glyphs' points and unhinted outlines
// (quick enough for all of them); the heavier comparisons take the sample faces.
class EveryTrueTypeFace : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryTrueTypeFace);

// Composites included: components moved by offsets or matched points and scaled by their
// matrices land where FreeType puts them.
TEST_P(EveryTrueTypeFace, PointsAndFlagsOfEveryGlyph) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    ASSERT_EQ(GetGlyphCount(ours.scaler), uint32_t(ref.face->num_glyphs));
    // The loader's records lie in the work areas, laid out by the first request.
    ASSERT_EQ(ours.Outline(0, Scale(16, 16)), 0);
    TtLoader& loader = *ours.scaler->trueType->key->loader;
    int failures = 0;
    for (FT_Long g = 0; g < ref.face->num_glyphs && failures < 5; ++g) {
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE), 0);
        const FT_Outline& theirs = ref.face->glyph->outline;
        ASSERT_EQ(TtLoadGlyphUnits(&loader, uint32_t(g)), 0) << g;
        const TtOutline& o = loader.outline;
        if (theirs.n_points == 0) {
            // An empty glyph is one point at the origin here.
            EXPECT_LE(o.points, 1u) << g;
            continue;
        }
        // FreeType places the origin phantom point at the origin, as the scaler does.
        const int32_t ox = loader.phantoms[0][0], oy = loader.phantoms[0][1];
        bool same = o.points == uint32_t(theirs.n_points) && o.contours == uint32_t(theirs.n_contours);
        for (uint32_t i = 0; same && i < o.points; ++i)
            same = o.xs[i] - ox == theirs.points[i].x && o.ys[i] - oy == theirs.points[i].y &&
                   o.onCurve[i] == (FT_CURVE_TAG(theirs.tags[i]) == FT_CURVE_TAG_ON ? 1 : 0);
        for (uint32_t c = 0; same && c < o.contours; ++c) same = o.ends[c] == theirs.contours[c];
        std::string where;
        for (uint32_t i = 0; !same && where.empty() && i < o.points && i < uint32_t(theirs.n_points); ++i)
            if (o.xs[i] - ox != theirs.points[i].x || o.ys[i] - oy != theirs.points[i].y ||
                o.onCurve[i] != (FT_CURVE_TAG(theirs.tags[i]) == FT_CURVE_TAG_ON ? 1 : 0))
                where = "point " + std::to_string(i) + " (" + std::to_string(o.xs[i]) + ", " + std::to_string(o.ys[i]) +
                        ", " + std::to_string(o.onCurve[i]) + ") vs (" + std::to_string(theirs.points[i].x) + ", " +
                        std::to_string(theirs.points[i].y) + ", " + std::to_string(theirs.tags[i] & 3) + ")";
        EXPECT_TRUE(same) << "glyph " << g << ": " << o.points << " points vs " << theirs.n_points << " " << where;
        failures += !same;
        // The advance: the glyph's, or the component's that gives its metrics.
        EXPECT_EQ(loader.phantoms[1][0] - loader.phantoms[0][0], ref.face->glyph->metrics.horiAdvance) << g;
    }
}

// FreeType halves two off-curve points in whole units; ours keep the half.
TEST_P(EveryTrueTypeFace, UnhintedOutlinesInFontUnits) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr) << std::hex << ours.status;
    // Requests stop at 2000 pixels per em: fonts of 2048 units are drawn at half their size.
    const uint32_t upem = GetUnitsPerEm(&face.status, face.face);
    const double half = upem > 2000 ? 0.5 : 1.0;
    int failures = 0;
    for (FT_Long g = 0; g < ref.face->num_glyphs && failures < 5; ++g) {
        ASSERT_EQ(FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE), 0);
        ASSERT_EQ(ours.Outline(uint32_t(g), Scale(upem * half, upem * half)), 0) << g;
        if (ref.face->glyph->outline.n_points == 0) continue;
        const std::string diff =
            Compare(OurRecords(ours.outline), FreeTypeRecords(&ref.face->glyph->outline, int32_t(0x10000 * half)),
                    int32_t(0x8000 * half));
        EXPECT_EQ(diff, "") << "glyph " << g;
        failures += !diff.empty();
    }
}

// Every point of a glyph scaled upright lands, under the same size flipped or turned a quarter,
// exactly where the flip or turn takes it: the scaler's two ways of turning points (by the
// rotation's products, or for an upright request without them) agree.
TEST_P(TrueTypeAgainstFreeType, FlippedAndQuarterTurnedRequestsPlaceEveryPointExactly) {
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler upright(face, kRenderGray, 0), turned(face, kRenderGray, 0);
    ASSERT_NE(upright.scaler, nullptr);
    ASSERT_NE(turned.scaler, nullptr);
    const int32_t s = 16 * 0x10000 + 0x5A3;  // not a whole pixel size, so that quotients have remainders
    struct Case {
        GlyphRequest request;
        int32_t xx, xy, yx, yy;  // where (x, y) goes: (xx * x + xy * y, yx * x + yy * y)
    };
    const Case cases[] = {{GlyphRequest{s, 0, 0, -s, 0, 0}, 1, 0, 0, -1},
                          {GlyphRequest{0, s, -s, 0, 0, 0}, 0, -1, 1, 0},
                          {GlyphRequest{0, -s, s, 0, 0, 0}, 0, 1, -1, 0}};
    const uint32_t glyphs = std::min<uint32_t>(GetGlyphCount(upright.scaler), 400);
    int failures = 0;
    for (uint32_t g = 0; g < glyphs && failures < 5; ++g) {
        ASSERT_EQ(upright.Outline(g, GlyphRequest{s, 0, 0, s, 0, 0}), 0) << g;
        const std::vector<Record> base = OurRecords(upright.outline);
        for (const Case& c : cases) {
            ASSERT_EQ(turned.Outline(g, c.request), 0) << g;
            const std::vector<Record> moved = OurRecords(turned.outline);
            bool same = moved.size() == base.size();
            for (size_t i = 0; same && i < base.size(); ++i) {
                same = moved[i].kind == base[i].kind;
                for (int k = 0; same && k < PointsOf(base[i].kind); ++k) {
                    const PathPoint p = base[i].p[k], q = moved[i].p[k];
                    same = q.x == c.xx * p.x + c.xy * p.y && q.y == c.yx * p.x + c.yy * p.y;
                }
            }
            EXPECT_TRUE(same) << "glyph " << g << " under (" << c.xx << ", " << c.xy << ", " << c.yx << ", " << c.yy
                              << ")";
            failures += !same;
        }
    }
}

// Both rasterizers cover exact areas; they part along curves, which the scan converter
// flattens to lines within about half a pixel's tolerance where FreeType follows them more
// closely: a few levels along curved edges, rarely more.
TEST_P(TrueTypeAgainstFreeType, GrayImagesAt16Pixels) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Scaler ours(face, kRenderGray, 0);
    ASSERT_NE(ours.scaler, nullptr);
    ASSERT_EQ(FT_Set_Pixel_Sizes(ref.face, 0, 16), 0);
    const ImageDifferences d = CompareGrayImages(ref.face, ours, 3000);
    ASSERT_GT(d.pixels, 0);
    EXPECT_LT(double(d.off) / double(d.pixels), 0.15) << d.off << " of " << d.pixels;
    EXPECT_LT(double(d.big) / double(d.pixels), 0.001) << d.big << " of " << d.pixels;
}

INSTANTIATE_TEST_SUITE_P(Debian, TrueTypeAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kTrueType)),
                         FaceLabel);
INSTANTIATE_TEST_SUITE_P(Debian, EveryTrueTypeFace, testing::ValuesIn(InstalledFaces(FontSet::kTrueType)), FaceLabel);

}  // namespace ttglyphtest
