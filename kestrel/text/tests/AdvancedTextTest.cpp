// Advanced anti-aliasing of movie fonts: the tuning tables and their lookup, the glyph shapes
// read from DefineFont2 and DefineFont3 records, the font hash, and the glyph drawer's rows,
// cut-offs and pen snapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/aa/GlyphPlacement.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/CsmTables.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/render/GlyphOutlines.h"

using namespace swftest;

namespace {

CharacterDef FontChar(uint16_t tag, uint8_t flags, int32_t hint)
{
    CharacterDef c;
    c.type = kCharFont;
    c.tagCode = tag;
    c.font.flags = flags;
    c.font.csmHint = hint;
    return c;
}

TEST(CsmTables, TheBuiltInSetAndTheLookupByNameStyleAndHint)
{
    CsmTableList builtin;
    builtin.LoadBuiltin();
    ASSERT_EQ(builtin.entries.size(), 49u);
    builtin.LoadBuiltin();
    EXPECT_EQ(builtin.entries.size(), 49u);
    // Points become pixels; set A lists its light rows first.
    const CsmFontTable* def = builtin.Find("default", 0);
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->rows->size(), 8u);
    EXPECT_EQ((*def->rows)[0].colorType, uint32_t(CsmRow::kLight));
    EXPECT_FLOAT_EQ((*def->rows)[1].fontSize, 32 * 1.3333334f);
    const CsmFontTable* verdana = builtin.Find("Verdana", 0);
    EXPECT_FLOAT_EQ((*verdana->rows)[0].insideCutoff, 0.304f);
    EXPECT_FLOAT_EQ((*verdana->rows)[0].outsideCutoff, -0.405f);

    struct Case {
        const char* what;
        CharacterDef font;
        const char* name;
        const char* table;
        int32_t style;
    } cases[] = {
        {"the font engine's fonts take Arial", FontChar(stagDefineFont4, 0, 1), "Times New Roman", "Arial", 0},
        {"bold Georgia has no bold entry", FontChar(stagDefineFont2, CharacterDef::Font::kBold, 1), "Georgia", "Georgia", 0},
        {"italic Georgia has one", FontChar(stagDefineFont2, CharacterDef::Font::kItalic, 1), "Georgia", "Georgia", 2},
        {"a thin unknown font", FontChar(stagDefineFont3, 0, 0), "Unknown", "Courier New", 0},
        {"a medium one", FontChar(stagDefineFont3, 0, 1), "Unknown", "Arial", 0},
        {"a thick one", FontChar(stagDefineFont3, 0, 2), "Unknown", "Arial Black", 0},
        {"a hint the tag never gives", FontChar(stagDefineFont3, 0, 3), "Unknown", "default", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CsmFontTable* t = FindCsmTableForFont(builtin, nullptr, c.name, c.font);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->fontName, c.table);
        EXPECT_EQ(t->fontStyle, c.style);
    }

    // Style 1 when only bold italic entries exist: the last of them.
    CsmTableList own;
    own.Entry("X", 3);
    own.entries.push_back(std::make_unique<CsmFontTable>());
    own.entries.back()->fontName = "X";
    own.entries.back()->fontStyle = 3;
    EXPECT_EQ(own.Find("X", 1), own.entries[1].get());
    EXPECT_EQ(own.Find("X", 0), nullptr);
    EXPECT_EQ(own.Find("x", 3), nullptr);
}

TEST(CsmTables, RowsBracketTheSizeAndAForcedMovieTakesTheBuiltInOnes)
{
    CsmTableList builtin;
    builtin.LoadBuiltin();
    CsmFontTable t;
    t.fontName = "Arial";
    t.rows = std::make_unique<std::vector<CsmRow>>();
    for (float size : {6.0f, 20.0f, 20.0f}) {
        CsmRow r;
        r.fontSize = size;
        r.insideCutoff = size;
        t.rows->push_back(r);
    }
    (*t.rows)[2].insideCutoff = 99;
    const CsmRow *low = nullptr, *high = nullptr;
    t.FindRows(nullptr, false, CsmRow::kDark, &low, &high, 20, &builtin);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->insideCutoff, 99); // the last of equal sizes
    EXPECT_EQ(high, nullptr);
    t.FindRows(nullptr, false, CsmRow::kDark, &low, &high, 5, &builtin);
    EXPECT_EQ(low, nullptr);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->fontSize, 6);
    // No light rows of its own: nothing without a text object, the built-in "Arial" with one.
    t.FindRows(nullptr, false, CsmRow::kLight, &low, &high, 10, &builtin);
    EXPECT_EQ(low, nullptr);
    EXPECT_EQ(high, nullptr);
    SwfBuilder b(10);
    b.ShowFrame().End();
    auto loaded = Load(b.Build(), 0);
    t.FindRows(loaded->movie.get(), true, CsmRow::kLight, &low, &high, 10, &builtin);
    ASSERT_NE(low, nullptr);
    EXPECT_FLOAT_EQ(low->fontSize, 6 * 1.3333334f);
    ASSERT_NE(high, nullptr);
    EXPECT_FLOAT_EQ(high->fontSize, 9 * 1.3333334f);
    // A movie that forces its anti-aliasing type ignores its own rows.
    loaded->movie->textAntiAliasType = 0;
    t.FindRows(loaded->movie.get(), true, CsmRow::kDark, &low, &high, 20, &builtin);
    ASSERT_NE(low, nullptr);
    EXPECT_FLOAT_EQ(low->fontSize, 13 * 1.3333334f);
}

TEST(CsmTables, AScriptsRowsReplaceTheMoviesAndTheFontLooksAgain)
{
    SwfBuilder b(10);
    b.ShowFrame().End();
    auto loaded = Load(b.Build(), 0);
    ScriptPlayer* movie = loaded->movie.get();
    CharacterDef font = FontChar(stagDefineFont3, 0, 1);
    CsmTableList builtin;
    builtin.LoadBuiltin();
    font.font.cachedCsmTable = builtin.Find("Arial", 0);
    CsmRow r;
    r.fontSize = 12;
    r.insideCutoff = 0.3f;
    r.outsideCutoff = -0.3f;
    SetMovieCsmRows(movie, &font, "Mine", 0, CsmRow::kLight, {r, r});
    EXPECT_EQ(font.font.cachedCsmTable, nullptr);
    const CsmFontTable* t = FindCsmTableForFont(builtin, movie, "Mine", font);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows->size(), 2u);
    EXPECT_EQ((*t->rows)[0].colorType, uint32_t(CsmRow::kLight));
    // An empty array empties the entry.
    SetMovieCsmRows(movie, &font, "Mine", 0, CsmRow::kDark, {});
    EXPECT_TRUE(FindCsmTableForFont(builtin, movie, "Mine", font)->rows->empty());
    EXPECT_EQ(MovieCsmTables(movie)->entries.size(), 1u);
}

TEST(GlyphOutlines, TheHashIsSuperFastHashWithItsOwnFinalMix)
{
    // Worked by hand from the published steps with the final mix of our own.
    EXPECT_EQ(HashGlyphData(reinterpret_cast<const uint8_t*>("abc"), 3), 0x1d272c17u);
    EXPECT_EQ(HashGlyphData(reinterpret_cast<const uint8_t*>("abcdefg"), 7), 0x89420e6au);
    EXPECT_NE(HashGlyphData(reinterpret_cast<const uint8_t*>("abcdefh"), 7), 0x89420e6au);
}

Glyph Square(uint16_t code, int32_t side)
{
    Glyph g;
    g.contours = {{{0, 0}, {side, 0}, {side, -side}, {0, -side}}};
    g.code = code;
    g.advance = int16_t(side);
    g.bounds = {0, side, -side, 0};
    return g;
}

std::unique_ptr<Loaded> FontMovie(uint16_t tag, int32_t side, uint8_t flags = 0x80)
{
    SwfBuilder b(10);
    FontSpec f;
    f.id = 1;
    f.flags = flags;
    f.name = "Squares";
    Glyph empty;
    empty.code = ' ';
    f.glyphs = {empty, Square('a', side), Square('b', side / 2)};
    b.Tag(tag, DefineFont2Body(f));
    b.ShowFrame().End();
    return Load(b.Build(), 0);
}

TEST(GlyphOutlines, ShapeGlyphsBecomeSegmentsOfA1024UnitEm)
{
    for (uint16_t tag : {uint16_t(stagDefineFont2), uint16_t(stagDefineFont3)}) {
        SCOPED_TRACE(tag);
        // 20480 DefineFont3 units are 1024 of the shape; DefineFont2's stay as they are.
        auto l = FontMovie(tag, 20480, 0x80 | 0x08);
        CharacterDef* font = l->movie->FindCharacter(1);
        ASSERT_NE(font, nullptr);
        EdgeOutlineHolder byCode(font, 'a');
        ASSERT_TRUE(byCode.LoadFromShapeGlyph());
        const aa::GlyphShape* s = byCode.Shape();
        const float side = tag == stagDefineFont3 ? 1024 : 20480;
        EXPECT_EQ(s->emSize, 1024);
        EXPECT_EQ(s->code, uint32_t('a'));
        EXPECT_EQ(s->contourCount, 1);
        ASSERT_EQ(s->segmentCount, 5);
        EXPECT_EQ(s->segments[0].kind, aa::ShapeSegment::kMove);
        EXPECT_EQ(s->segments[2].kind, aa::ShapeSegment::kLine);
        // The SWF y axis (down) turned over.
        EXPECT_FLOAT_EQ(s->segments[2].x, side);
        EXPECT_FLOAT_EQ(s->segments[2].y, side);
        EXPECT_FLOAT_EQ(s->minX, 0);
        EXPECT_FLOAT_EQ(s->minY, 0);
        EXPECT_FLOAT_EQ(s->maxX, side);
        EXPECT_FLOAT_EQ(s->maxY, side);
        // By index, the same glyph; an empty glyph and a missing code give none.
        EdgeOutlineHolder byIndex(font, 'a', 1);
        ASSERT_TRUE(byIndex.LoadFromShapeGlyph());
        EXPECT_EQ(byIndex.Shape()->segmentCount, 5);
        EXPECT_FALSE(EdgeOutlineHolder(font, ' ').LoadFromShapeGlyph());
        EXPECT_FALSE(EdgeOutlineHolder(font, 'z').LoadFromShapeGlyph());
        EXPECT_FALSE(l->host.halted);
        EXPECT_EQ(GlyphCodeOf(*font, 2), uint16_t('b'));
        // The hash is kept, and changes with the shapes.
        const uint32_t h = GetFontHash(font);
        EXPECT_NE(h, 0u);
        EXPECT_EQ(font->font.fontHash, h);
        EXPECT_NE(GetFontHash(FontMovie(tag, 20000, 0x80 | 0x08)->movie->FindCharacter(1)), h);
    }
}

TEST(GlyphOutlines, CorruptOffsetsHaltThePlayerAndGiveNoShape)
{
    auto l = FontMovie(stagDefineFont3, 1024, 0x80 | 0x08);
    CharacterDef* font = l->movie->FindCharacter(1);
    ASSERT_NE(font, nullptr);
    // The code table's entry given its top bit.
    std::vector<uint8_t> bytes(font->Data(), font->Data() + font->dataLength);
    bytes[4 * 3 + 3] |= 0x80;
    std::memcpy(const_cast<uint8_t*>(font->Data()), bytes.data(), bytes.size());
    EXPECT_FALSE(EdgeOutlineHolder(font, 'a').LoadFromShapeGlyph());
    EXPECT_TRUE(l->host.halted);
    l->host.halted = false;
    font->font.fontHash = 0;
    EXPECT_EQ(GetFontHash(font), 0u);
    EXPECT_TRUE(l->host.halted);
    // By index the shape itself is still read.
    l->host.halted = false;
    EXPECT_TRUE(EdgeOutlineHolder(font, 'a', 1).LoadFromShapeGlyph());
}

TEST(GlyphDrawer, CutOffsFollowTheSizeColourAndTuningAndThePenItsGrid)
{
    auto l = FontMovie(stagDefineFont3, 1024 * 20);
    CharacterDef* font = l->movie->FindCharacter(1);
    ASSERT_NE(font, nullptr);
    font->font.csmHint = 1; // "Arial", set C
    AdvancedTextContext& context = AdvancedTextContext::Get();
    auto draw = [&](TextRenderSettings settings, uint32_t colour, int32_t twips, double x, double y,
                    double scale = 4.0 / 20, int32_t version = 10) {
        GlyphDrawer d;
        d.Init(&context, scale, 0, 0, scale, 0, 0, 4);
        d.SetObject(settings, version, version, true);
        GlyphPaintEntry e;
        EXPECT_TRUE(d.DrawGlyph(font, 'a', 1, colour, twips, x, y, false, &e));
        return e;
    };
    TextRenderSettings s;
    s.gridFitType = TextRenderSettings::kGridPixel;
    // 16 pixels lie between set C's dark rows of 9 and 13 points (12 and 17.33 pixels), which
    // agree.
    GlyphPaintEntry e = draw(s, 0xFF000000, 320, 0, 0);
    EXPECT_FLOAT_EQ(e.row.insideCutoff, 0.56f);
    EXPECT_FLOAT_EQ(e.row.fontSize, 9 * 1.3333334f);
    // 20 pixels: between 17.33 (13 points, 0.56/-0.42) and 26.67 (20 points, 0.61/-0.47).
    e = draw(s, 0xFF000000, 400, 0, 0);
    const float t = (20 - 13 * 1.3333334f) / (20 * 1.3333334f - 13 * 1.3333334f);
    EXPECT_NEAR(e.row.insideCutoff, 0.56f + t * 0.05f, 1e-5);
    EXPECT_NEAR(e.row.outsideCutoff, -0.42f - t * 0.05f, 1e-5);
    EXPECT_EQ(e.row.colorType, uint32_t(CsmRow::kDark));
    EXPECT_EQ(e.quarterPoints, 80);
    // White text takes the light rows (luminance 25500), mid grey the dark ones (12800).
    EXPECT_EQ(draw(s, 0xFFFFFFFF, 400, 0, 0).row.colorType, uint32_t(CsmRow::kLight));
    EXPECT_EQ(draw(s, 0xFF808080, 400, 0, 0).row.colorType, uint32_t(CsmRow::kDark));
    // Sharpness 400 at 20 pixels: inside down by 0.4, outside up by 0.4.
    TextRenderSettings sharp = s;
    sharp.sharpness = 400;
    const GlyphPaintEntry plain = draw(s, 0xFF000000, 400, 0, 0), tuned = draw(sharp, 0xFF000000, 400, 0, 0);
    EXPECT_NEAR(tuned.row.insideCutoff, plain.row.insideCutoff - 0.4f, 1e-5);
    EXPECT_NEAR(tuned.row.outsideCutoff, plain.row.outsideCutoff + 0.4f, 1e-5);
    // Thickness 200 (clamped to 0.02 a pixel) moves both down by 0.4.
    TextRenderSettings thick = s;
    thick.thickness = 500;
    EXPECT_NEAR(draw(thick, 0xFF000000, 400, 0, 0).row.outsideCutoff, plain.row.outsideCutoff - 0.4f, 1e-5);
    // Pixel fitting: x to eighths half a pixel on (10.3 -> 10.75), y to whole pixels.
    e = draw(s, 0xFF000000, 400, 10.3 * 20, 7.4 * 20);
    EXPECT_FLOAT_EQ(e.penX, 10.75f);
    EXPECT_FLOAT_EQ(e.penY, -7.0f);
    // No fitting: quarters half a quarter on, y to quarters.
    TextRenderSettings none = s;
    none.gridFitType = TextRenderSettings::kGridNone;
    e = draw(none, 0xFF000000, 400, 10.3 * 20, 7.4 * 20);
    EXPECT_FLOAT_EQ(e.penX, 10.75f); // round(43.2) / 4
    EXPECT_FLOAT_EQ(e.penY, -7.5f);
    EXPECT_EQ(e.gridFit, 0);
    EXPECT_EQ(e.mode, 0); // greyscale was forced
    // The box: the bitmap's rows above the baseline.
    e = draw(s, 0xFF000000, 400, 0, 20 * 20);
    EXPECT_LT(e.top, 20);
    EXPECT_GE(e.bottom, 20);
    EXPECT_GE(e.right - e.left, 20);
}

TEST(GlyphDrawer, TheBitmapIsRenderedOnceAndSharedByTheCache)
{
    auto l = FontMovie(stagDefineFont3, 1024 * 20);
    CharacterDef* font = l->movie->FindCharacter(1);
    AdvancedTextContext& context = AdvancedTextContext::Get();
    GlyphDrawer d;
    d.Init(&context, 0.2, 0, 0, 0.2, 0, 0, 4);
    TextRenderSettings s;
    s.gridFitType = TextRenderSettings::kGridPixel;
    d.SetObject(s, 10, 10, true);
    GlyphPaintEntry a, b;
    ASSERT_TRUE(d.DrawGlyph(font, 'a', 1, 0xFF000000, 400, 100, 400, false, &a));
    ASSERT_TRUE(d.DrawGlyph(font, 'a', 1, 0xFF000000, 400, 100 + 20 * 30, 400, false, &b));
    ASSERT_TRUE(context.RenderGlyphBitmap(&a));
    ASSERT_TRUE(context.RenderGlyphBitmap(&b));
    // The same phase: one bitmap, owned by both entries and the cache; placed 30 pixels apart.
    EXPECT_EQ(a.bitmap, b.bitmap);
    EXPECT_EQ(a.bitmap->refCount, 3);
    EXPECT_EQ(b.left - a.left, 30);
    EXPECT_EQ(b.top, a.top);
    // A 20-pixel square from the baseline up: full in its middle, empty in the corners.
    const aa::AaGlyphBitmap* bm = a.bitmap;
    EXPECT_EQ(bm->pixels[size_t(bm->height / 2) * bm->width + bm->width / 2], 255);
    EXPECT_EQ(bm->pixels[0], 0);
    context.ReleaseGlyphBitmap(a.bitmap);
    context.ReleaseGlyphBitmap(b.bitmap);
}

} // namespace

namespace {

TEST(GlyphDrawer, TurnedGlyphsAreNeitherSnappedNorCachedAndHugeOnesAreDropped)
{
    auto l = FontMovie(stagDefineFont3, 1024 * 20);
    CharacterDef* font = l->movie->FindCharacter(1);
    AdvancedTextContext& context = AdvancedTextContext::Get();
    TextRenderSettings s;
    s.gridFitType = TextRenderSettings::kGridPixel;
    // Turned by 30 degrees: the pen stays where the matrix puts it.
    const double k = std::cos(M_PI / 6) * 0.2, n = std::sin(M_PI / 6) * 0.2;
    GlyphDrawer turned;
    turned.Init(&context, k, -n, n, k, 0, 0, 4);
    turned.SetObject(s, 10, 10, true);
    GlyphPaintEntry a, b;
    ASSERT_TRUE(turned.DrawGlyph(font, 'a', 1, 0xFF000000, 400, 203, 407, false, &a));
    EXPECT_NEAR(a.angle, M_PI / 6, 1e-6);
    EXPECT_EQ(a.gridFit, 0);
    EXPECT_NEAR(a.penX, float(k * 203 / 4 + n * 407 / 4), 1e-4);
    ASSERT_TRUE(turned.DrawGlyph(font, 'a', 1, 0xFF000000, 400, 203, 407, false, &b));
    ASSERT_TRUE(context.RenderGlyphBitmap(&a));
    ASSERT_TRUE(context.RenderGlyphBitmap(&b));
    // Each entry has a bitmap of its own, held by it alone.
    EXPECT_NE(a.bitmap, b.bitmap);
    EXPECT_EQ(a.bitmap->refCount, 1);
    context.ReleaseGlyphBitmap(a.bitmap);
    context.ReleaseGlyphBitmap(b.bitmap);
    // A glyph over 1023 pixels is not painted.
    GlyphDrawer huge;
    huge.Init(&context, 0.2, 0, 0, 0.2, 0, 0, 4);
    huge.SetObject(s, 10, 10, true);
    GlyphPaintEntry big;
    ASSERT_TRUE(huge.DrawGlyph(font, 'a', 1, 0xFF000000, 1100 * 20, 0, 0, false, &big));
    EXPECT_FALSE(context.RenderGlyphBitmap(&big));
    EXPECT_EQ(big.bitmap, nullptr);
}

} // namespace

namespace {

// A glyph whose edges run on past the 32-bit range of the pen (a move to 2^30 - 1 and 20000
// edges of 65535 units) loads as the shape it describes instead of overflowing.
TEST(GlyphOutlines, LongRunsOfEdgesDoNotOverflowThePen)
{
    Writer w;
    w.Bits(1, 4).Bits(0, 4);
    w.Bits(0, 1).Bits(0x03, 5).Bits(31, 5).SBits((1 << 30) - 1, 31).SBits(0, 31).Bits(1, 1);
    constexpr int kEdges = 20000;
    for (int i = 0; i < kEdges; ++i)
        w.Bits(1, 1).Bits(1, 1).Bits(15, 4).Bits(0, 1).Bits(0, 1).SBits(65535, 17);
    w.Bits(0, 6);
    Glyph g;
    g.code = 'a';
    g.advance = 500;
    g.shape = w.Align().bytes;
    FontSpec f;
    f.id = 1;
    f.flags = 0x80 | 0x08;
    f.glyphs = {g};
    SwfBuilder b(10);
    b.Tag(stagDefineFont3, DefineFont2Body(f));
    b.ShowFrame().End();
    auto l = Load(b.Build(), 0);
    CharacterDef* font = l->movie->FindCharacter(1);
    ASSERT_NE(font, nullptr);
    EdgeOutlineHolder h(font, 'a');
    ASSERT_TRUE(h.LoadFromShapeGlyph());
    EXPECT_FALSE(l->host.halted);
    EXPECT_EQ(h.Shape()->segmentCount, kEdges + 1);
    EXPECT_FLOAT_EQ(h.Shape()->maxX, float((int64_t(1) << 30) - 1 + int64_t(kEdges) * 65535) / 20);
}

} // namespace
