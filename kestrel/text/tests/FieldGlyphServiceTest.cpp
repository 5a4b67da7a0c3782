// How a text field measures the glyphs of an embedded DefineFont3 font (DejaVu Sans) under
// advanced anti-aliasing: advances in fractions of a twip, glyphs widened or narrowed as pixel
// grid fitting places their stems, every glyph of the font alike, kerning kept apart from the
// glyph's own width; and the measure cache that keeps those widths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextMeasureCache.h"
#include "kestrel/text/render/TextRenderSettings.h"
#include "kestrel/text/tests/DejaVuFont3.h"

using namespace swftest;

namespace {

// A version 10 movie whose font "DejaVu" holds, in code order: 'A', 'V', 'W' as DejaVu draws
// them, 'a' and 'b' both drawn as DejaVu's 'n' (glyphs 3 and 4), 'n' itself (glyph 5), and a
// font "FirstN" whose first glyph (index 0) is that 'n'. "AV" kerns by -1500 units. The zones
// are measured per glyph and code, so 'a' and 'b' share theirs and the two 'n's theirs.
struct DejaVuMovie {
    dejavu::FreeTypeFace ref;
    std::unique_ptr<Loaded> loaded;
    int16_t nAdvance = 0;

    bool Make()
    {
        if (!ref.face)
            return false;
        FontSpec f = dejavu::Font3Spec(1, "DejaVu");
        const std::pair<char16_t, uint16_t> letters[] = {{u'A', 'A'}, {u'V', 'V'}, {u'W', 'W'},
                                                         {u'n', 'a'}, {u'n', 'b'}, {u'n', 'n'}};
        for (const auto& [letter, code] : letters) {
            Glyph g;
            if (!dejavu::LetterGlyph(ref, letter, code, &g))
                return false;
            f.glyphs.push_back(g);
        }
        nAdvance = f.glyphs.back().advance;
        f.kerning = {{'A', 'V', -1500}};
        FontSpec first = f;
        first.id = 2;
        first.name = "FirstN";
        first.glyphs = {f.glyphs.back(), f.glyphs[0]};
        first.glyphs[1].code = 'o';
        first.kerning.clear();
        SwfBuilder b(10);
        b.Tag(stagDefineFont3, DefineFont2Body(f));
        b.Tag(stagDefineFont3, DefineFont2Body(first));
        b.ShowFrame().End();
        loaded = Load(b.Build(), 0);
        if (!loaded || !loaded->movie)
            return false;
        // The stems and heights the fitting snaps, as a DefineFontAlignZones tag would give
        // them: measured from the outlines.
        for (uint16_t id : {1, 2}) {
            CharacterDef* font = loaded->movie->FindCharacter(id);
            if (!font)
                return false;
            AnalyzeFontAlignZones(font, AdvancedTextContext::Get().rasterizer);
            if (!font->font.alignZones)
                return false;
        }
        return true;
    }

    // A one-line field in `font` at `size` twips holding `text`.
    std::unique_ptr<EditText> Field(const std::u16string& text, int32_t antiAlias, int32_t gridFit, int32_t size,
                                    const char* font, bool kerning)
    {
        auto f = std::make_unique<EditText>(nullptr, loaded->movie.get());
        f->flags |= EditText::kUseOutlines;
        f->renderSettings.antiAliasType = antiAlias;
        f->renderSettings.gridFitType = gridFit;
        f->caretCharFormat.font = font;
        f->caretCharFormat.size = -size;
        if (kerning)
            f->caretCharFormat.style |= CharFormat::kKerning;
        f->SetDefinedBounds(SRECT::Make(0, 400000, 0, 4000));
        f->SetText(text, false);
        return f;
    }
    int32_t Width(const std::u16string& text, int32_t antiAlias, int32_t gridFit, int32_t size = 250,
                  const char* font = "DejaVu", bool kerning = false)
    {
        return Field(text, antiAlias, gridFit, size, font, kerning)->GetTextWidth();
    }
};

constexpr int32_t kNormal = TextRenderSettings::kNormal, kAdvanced = TextRenderSettings::kAdvanced;
constexpr int32_t kNone = TextRenderSettings::kGridNone, kPixel = TextRenderSettings::kGridPixel;

TEST(FieldGlyphService, AdvancedGlyphsAdvanceByFractionsOfATwip)
{
    DejaVuMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const std::u16string text(10, u'n');
    const double one = double(m.nAdvance) * 250 / 20480;
    ASSERT_NE(one, std::floor(one));
    // Normal anti-aliasing: whole twips a glyph; advanced: the exact sum.
    EXPECT_EQ(m.Width(text, kNormal, kNone), 10 * int32_t(std::floor(one)));
    EXPECT_EQ(m.Width(text, kAdvanced, kNone), int32_t(std::floor(10 * float(one))));
}

TEST(FieldGlyphService, PixelFittingSizesEveryGlyphAsItsStemsAreDrawn)
{
    DejaVuMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    for (int32_t size : {180, 250, 333}) {
        SCOPED_TRACE(size);
        const int32_t loose = m.Width(u"nnnnnnnnnn", kAdvanced, kNone, size);
        const int32_t fitted = m.Width(u"nnnnnnnnnn", kAdvanced, kPixel, size);
        // The fitting moves the stems: the width is not the unfitted one, nor off by more than
        // a pixel a glyph.
        EXPECT_NE(fitted, loose);
        EXPECT_LT(std::abs(fitted - loose), 10 * 20);
        // A run is as wide wherever it starts: ten glyphs make ten times one.
        const int32_t single = m.Width(u"n", kAdvanced, kPixel, size);
        EXPECT_LE(std::abs(fitted - 10 * single), 10);
        // The same outline with the same zones is the same width whatever its index, glyph 0
        // included.
        EXPECT_EQ(m.Width(u"aaaaaaaaaa", kAdvanced, kPixel, size), m.Width(u"bbbbbbbbbb", kAdvanced, kPixel, size));
        EXPECT_EQ(m.Width(u"nnnnnnnnnn", kAdvanced, kPixel, size, "FirstN"), fitted);
    }
}

TEST(FieldGlyphService, KerningIsKeptApartFromTheGlyphsCachedWidth)
{
    DejaVuMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    for (int32_t grid : {kNone, kPixel}) {
        SCOPED_TRACE(grid);
        // The kerned pair first, so that a width cached without its partner would be read
        // for the pair that does not kern.
        const int32_t av = m.Width(u"AV", kAdvanced, grid, 400, "DejaVu", true);
        const int32_t aw = m.Width(u"AW", kAdvanced, grid, 400, "DejaVu", true);
        const int32_t a = m.Width(u"A", kAdvanced, grid, 400, "DejaVu", true);
        const int32_t v = m.Width(u"V", kAdvanced, grid, 400, "DejaVu", true);
        const int32_t w = m.Width(u"W", kAdvanced, grid, 400, "DejaVu", true);
        EXPECT_LT(av, a + v - 20);
        EXPECT_NEAR(aw, a + w, 1);
        // Without kerning the pair is as wide as its glyphs.
        EXPECT_NEAR(m.Width(u"AV", kAdvanced, grid, 400), a + v, 1);
    }
}

TEST(FieldGlyphService, TheCacheKeepsFittedWidthsAndStartsOverPastAMegabyte)
{
    DejaVuMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    TextMeasureCache& shared = TextMeasureCache::Shared();
    shared.Clear();
    // Unfitted widths need no cache; fitted ones are kept, once a glyph and size.
    m.Width(u"nnnn", kAdvanced, kNone, 260);
    EXPECT_EQ(shared.Entries(), 0u);
    const int32_t first = m.Width(u"nnnn", kAdvanced, kPixel, 260);
    EXPECT_EQ(shared.Entries(), 1u);
    EXPECT_EQ(m.Width(u"nnnn", kAdvanced, kPixel, 260), first);
    EXPECT_EQ(shared.Entries(), 1u);
    m.Width(u"nnnn", kAdvanced, kPixel, 261);
    EXPECT_EQ(shared.Entries(), 2u);
    // Spaces are not fitted.
    m.Width(u"n n", kAdvanced, kPixel, 260);
    EXPECT_EQ(shared.Entries(), 2u);

    TextMeasureCache cache;
    const std::vector<uint16_t> run(1023, 'n'), longer(1024, 'n');
    float width = 0;
    cache.Insert(7, 1, 2, longer.data(), int32_t(longer.size()), 5);
    EXPECT_FALSE(cache.Lookup(7, 1, 2, longer.data(), int32_t(longer.size()), &width));
    cache.Insert(7, 1, 2, run.data(), int32_t(run.size()), 5);
    ASSERT_TRUE(cache.Lookup(7, 1, 2, run.data(), int32_t(run.size()), &width));
    EXPECT_EQ(width, 5);
    // Each key tells its font, the two words and every code apart.
    EXPECT_FALSE(cache.Lookup(8, 1, 2, run.data(), int32_t(run.size()), &width));
    EXPECT_FALSE(cache.Lookup(7, 2, 2, run.data(), int32_t(run.size()), &width));
    EXPECT_FALSE(cache.Lookup(7, 1, 2, run.data(), int32_t(run.size()) - 1, &width));
    // Past a megabyte of keys the next lookup starts over.
    for (uint32_t id = 100; cache.Bytes() <= TextMeasureCache::kByteLimit; ++id)
        cache.Insert(id, 1, 2, run.data(), int32_t(run.size()), 1);
    const size_t entries = cache.Entries();
    EXPECT_GT(entries, 400u);
    EXPECT_FALSE(cache.Lookup(7, 1, 2, run.data(), int32_t(run.size()), &width));
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
}

TEST(FieldGlyphService, APairKernsAcrossAChangeOfColour)
{
    DejaVuMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    for (int32_t antiAlias : {kNormal, kAdvanced}) {
        SCOPED_TRACE(antiAlias);
        const int32_t kerned = m.Width(u"AV", antiAlias, kNone, 400, "DejaVu", true);
        auto field = m.Field(u"AV", antiAlias, kNone, 400, "DejaVu", true);
        EditText& f = *field;
        f.Reformat(1, 2, [](CharFormat* c) { c->color = 0xFF0000FF; }, -1, -1, nullptr);
        ASSERT_NE(f.Line(0).chars[0].charFormat, f.Line(0).chars[1].charFormat);
        EXPECT_EQ(f.GetTextWidth(), kerned);
    }
}

} // namespace
