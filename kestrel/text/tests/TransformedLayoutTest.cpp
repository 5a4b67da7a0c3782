// A wrapping field of DejaVu Sans letters (embedded as a DefineFont3) laid out under advanced
// anti-aliasing as the screen shows it: upright, scaled, turned and skewed. Turned glyphs are
// drawn without grid fitting, so a turned field breaks and measures its lines as unfitted text;
// skewed glyphs are fitted at the size the skew gives them, and the fitting's pixel shifts are
// mapped back into the field's twips; scale alone keeps the upright layout. Images float beside
// the lines of a turned field as they do upright.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "kestrel/text/render/TextRenderSettings.h"
#include "kestrel/text/tests/DejaVuFont3.h"
#include "kestrel/text/tests/RecordingImageHost.h"

using namespace swftest;

// Named, as the test files share translation units.
namespace transformed_layout_test {

constexpr int32_t kNone = TextRenderSettings::kGridNone, kPixel = TextRenderSettings::kGridPixel;
constexpr int32_t kFactor = 4; // device sub-pixels a pixel

const char16_t kParagraph[] = u"the quick brown fox jumps over the lazy dog while five wizards box quickly "
                              u"and pack my bag with twelve dozen jugs of liquor then jump over it again "
                              u"so sphinx of black quartz judge my vow and wave at the lazy dogs below";

// The field's twips to device sub-pixels: `k` times the unscaled map, turned by `degrees` and
// leaning right by `lean` (the x a unit of y moves).
SMATRIX ToDevice(double k, double degrees, double lean)
{
    const double u = k * kFactor / 20.0, t = degrees * 3.14159265358979 / 180;
    SMATRIX m;
    m.SetIdentity(true);
    // x' = a x + c y: the lean first, then the turn.
    const double a = std::cos(t), b = std::sin(t);
    m.SetA(u * a);
    m.SetB(u * b);
    m.SetC(u * (lean * a - b));
    m.SetD(u * (lean * b + a));
    return m;
}

// A version 10 movie with the font "DejaVu": a space and the letters a to z as DejaVu Sans
// draws them, its stems and heights measured for the fitting.
struct LetterMovie {
    dejavu::FreeTypeFace ref;
    std::unique_ptr<Loaded> loaded;

    bool Make()
    {
        if (!ref.face)
            return false;
        FontSpec f;
        if (!dejavu::LetterFont(ref, u" abcdefghijklmnopqrstuvwxyz", 1, "DejaVu", &f))
            return false;
        SwfBuilder b(10);
        b.Tag(stagDefineFont3, DefineFont2Body(f));
        b.ShowFrame().End();
        loaded = Load(b.Build(), 0);
        CharacterDef* font = loaded && loaded->movie ? loaded->movie->FindCharacter(1) : nullptr;
        if (!font)
            return false;
        AnalyzeFontAlignZones(font, AdvancedTextContext::Get().rasterizer);
        return font->font.alignZones.has_value();
    }

    // A wrapping field 3000 twips wide holding `text` at `size` twips, with advanced
    // anti-aliasing and the grid fit asked, shown through `toDevice` (when given).
    std::unique_ptr<EditText> Field(const std::u16string& text, int32_t gridFit, const SMATRIX* toDevice,
                                    int32_t size = 250, int32_t align = 0, bool html = false)
    {
        auto f = std::make_unique<EditText>(nullptr, loaded->movie.get());
        f->flags |= EditText::kUseOutlines | EditText::kWordWrap | EditText::kMultiline |
                    (html ? EditText::kHtml : 0);
        f->renderSettings.antiAliasType = TextRenderSettings::kAdvanced;
        f->renderSettings.gridFitType = gridFit;
        f->caretCharFormat.font = "DejaVu";
        f->caretCharFormat.size = -size;
        f->caretParaFormat.align = align;
        f->inlineHost = &images;
        f->SetDefinedBounds(SRECT::Make(0, 3080, 0, 20000));
        f->SetText(text, html);
        if (toDevice)
            f->UpdateTransformedTextPath(*toDevice, kFactor, false, false);
        return f;
    }
    RecordingImageHost images;
};

// Each line's text and where its content ends (unaligned, twips of the field).
struct Lines {
    std::vector<std::u16string> text;
    std::vector<int32_t> ends;
    int32_t width = 0;
    bool operator==(const Lines& o) const { return text == o.text && ends == o.ends && width == o.width; }
};

Lines LinesOf(EditText& f)
{
    Lines out;
    for (int32_t i = 0; i < f.LineCount(); ++i) {
        out.text.push_back(f.LineText(i));
        int32_t end = 0;
        f.MeasureLine(i, f.Line(i).Count(), &end, true);
        out.ends.push_back(end);
    }
    out.width = f.GetTextWidth();
    return out;
}

TEST(TransformedLayout, TurnedTextIsMeasuredUnfittedAndScaleOrUprightTextAsOnAnUnscaledField)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const Lines fitted = LinesOf(*m.Field(kParagraph, kPixel, nullptr));
    const Lines unfitted = LinesOf(*m.Field(kParagraph, kNone, nullptr));
    // The fitting makes the text a different width: the cases below tell the two apart.
    ASSERT_NE(fitted.width, unfitted.width);
    ASSERT_GE(fitted.text.size(), 4u);
    struct Case {
        const char* name;
        SMATRIX toDevice;
        bool path;
        const Lines* expected;
    } cases[] = {
        {"upright", ToDevice(1, 0, 0), false, &fitted},
        {"scale 2", ToDevice(2, 0, 0), false, &fitted},
        {"scale 0.5", ToDevice(0.5, 0, 0), false, &fitted},
        {"turned 30 degrees", ToDevice(1, 30, 0), true, &unfitted},
        {"turned 30 degrees at scale 2", ToDevice(2, 30, 0), true, &unfitted},
        {"turned a quarter", ToDevice(1, 90, 0), true, &unfitted},
        {"leaning up", ToDevice(1, 0, 0) /* b set below */, true, &unfitted},
    };
    // A vertical lean turns the baseline: its glyphs are not fitted either.
    cases[6].toDevice.SetB(0.3 * kFactor / 20.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = m.Field(kParagraph, kPixel, &c.toDevice);
        EXPECT_EQ(f->TransformedTextPath(), c.path);
        const Lines got = LinesOf(*f);
        EXPECT_EQ(got.text, c.expected->text);
        EXPECT_EQ(got.ends, c.expected->ends);
        EXPECT_EQ(got.width, c.expected->width);
    }
    // Turned text without fitting is laid out as the upright text without fitting.
    const SMATRIX turned = ToDevice(1, 30, 0);
    EXPECT_TRUE(LinesOf(*m.Field(kParagraph, kNone, &turned)) == unfitted);
}

TEST(TransformedLayout, SkewedTextIsFittedAtItsWidthOnTheScreenAndItsShiftsMappedBack)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const std::u16string word = u"minim";
    auto width = [&](int32_t size, const SMATRIX* toDevice, int32_t grid = kPixel) {
        return m.Field(word, grid, toDevice, size)->GetTextWidth();
    };
    // Sizes of whole quarter points, which the drawer rounds to.
    for (int32_t size : {200, 250, 300, 365}) {
        SCOPED_TRACE(size);
        const SMATRIX lean = ToDevice(1, 0, 0.6), lean2 = ToDevice(2, 0, 0.6), scale2 = ToDevice(2, 0, 0);
        auto skewed = m.Field(word, kPixel, &lean2, size);
        EXPECT_TRUE(skewed->TransformedTextPath());
        // Stems are fitted across the line, as wide as the screen shows the glyphs: a lean of
        // an unscaled field is fitted as upright text, one of a field at twice the scale as
        // text twice as wide (where scale alone keeps the upright fit), within a pixel a
        // glyph of the unfitted width.
        const int32_t upright = width(size, nullptr), unfitted = width(size, nullptr, kNone);
        EXPECT_EQ(width(size, &lean), upright);
        EXPECT_EQ(width(size, &scale2), upright);
        EXPECT_NE(skewed->GetTextWidth(), upright);
        EXPECT_LT(std::abs(skewed->GetTextWidth() - unfitted), int32_t(word.size()) * 20);
        // Twice the size at the same lean is the same fitting on the screen as the same size
        // at twice the scale: the field's widths halve, the pixel shifts included.
        EXPECT_NEAR(width(2 * size, &lean), 2 * width(size, &lean2), 2 * int32_t(word.size()));
    }
}

// On a skewed field fitted to pixels only left-aligned text of a field that keeps its left edge
// is placed by its fitted widths; a centred or right-aligned paragraph, or any paragraph of a
// field auto-sized about its centre or right edge, is drawn fitted to sub-pixels and placed by
// its unfitted widths.
TEST(TransformedLayout, SkewedTextIsPlacedFittedOnlyWhenLeftAlignedAndKeptAtItsLeftEdge)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const std::u16string word = u"minim";
    const SMATRIX lean2 = ToDevice(2, 0, 0.6);
    const int32_t unfitted = m.Field(word, kNone, nullptr)->GetTextWidth();
    const struct {
        const char* name;
        int32_t align, autoSize;
        bool subpixel;
    } cases[] = {{"left", 0, 0, false}, {"left, auto-sized left", 0, 1, false}, {"right", 1, 0, true},
                 {"centre", 2, 0, true}, {"justified", 3, 0, true}, {"left, auto-sized about the centre", 0, 2, true},
                 {"left, auto-sized right", 0, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = m.Field(word, kPixel, &lean2, 250, c.align);
        f->autoSize = c.autoSize;
        f->autoSized = false;
        f->ApplyAutoSize();
        ASSERT_TRUE(f->TransformedTextPath());
        if (c.subpixel)
            EXPECT_EQ(f->GetTextWidth(), unfitted);
        else
            EXPECT_NE(f->GetTextWidth(), unfitted);
        std::vector<PlacedGlyph> glyphs;
        std::vector<FieldRect> under, over;
        f->CollectDrawing(&glyphs, &under, &over);
        ASSERT_EQ(glyphs.size(), word.size());
        for (const PlacedGlyph& g : glyphs)
            EXPECT_EQ(g.subpixelFit, c.subpixel);
    }
    // Upright, the field's own fitting draws every paragraph.
    auto upright = m.Field(word, kPixel, nullptr, 250, 2);
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
    upright->CollectDrawing(&glyphs, &under, &over);
    ASSERT_FALSE(glyphs.empty());
    EXPECT_FALSE(glyphs[0].subpixelFit);
}

TEST(TransformedLayout, TheBreakersOfSkewedLeftAlignedTextScaleAGuessThatOvershootsDown)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    // Narrow letters first make the guess of where lines end far too long for the wide ones.
    std::u16string text;
    for (int i = 0; i < 12; ++i)
        text += u"iii jil ";
    for (int i = 0; i < 30; ++i)
        text += u"mmw wom ";
    const SMATRIX lean = ToDevice(1, 0, 0.5);
    auto left = m.Field(text, kPixel, &lean, 250, 0);
    auto right = m.Field(text, kPixel, &lean, 250, 1);
    ASSERT_TRUE(left->TransformedTextPath());
    ASSERT_GE(left->LineCount(), 5);
    // The same lines either way, each within the field; the left-aligned field found them
    // with fewer measurings.
    std::vector<std::u16string> a, b;
    for (int32_t i = 0; i < left->LineCount(); ++i) {
        a.push_back(left->LineText(i));
        int32_t end = 0;
        left->MeasureLine(i, left->Line(i).Count(), &end, true);
        EXPECT_LE(end, left->bounds.xmax) << i;
    }
    for (int32_t i = 0; i < right->LineCount(); ++i)
        b.push_back(right->LineText(i));
    EXPECT_EQ(a, b);
    // Measure again from scratch, so that both counts cover one layout each.
    const int64_t leftBefore = left->RangesMeasured(), rightBefore = right->RangesMeasured();
    left->Relayout();
    right->Relayout();
    EXPECT_LT(left->RangesMeasured() - leftBefore, right->RangesMeasured() - rightBefore);
}

TEST(TransformedLayout, ImagesFloatBesideTheLinesOfATurnedField)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const std::u16string html = u"<img src='box'>" + std::u16string(kParagraph);
    const SMATRIX turned = ToDevice(1, 30, 0);
    auto f = m.Field(html, kPixel, &turned, 250, 0, true);
    ASSERT_TRUE(f->TransformedTextPath());
    // Upright and unfitted, the same lines make the same room for the image.
    auto upright = m.Field(html, kNone, nullptr, 250, 0, true);
    EXPECT_TRUE(LinesOf(*f) == LinesOf(*upright));
    // The lines beside the image start past it; those below it at the margin.
    constexpr int32_t kRoom = (40 + 2 * 8) * 20, kBox = 30 * 20 + 2 * 8 * 20;
    int32_t top = 0, beside = 0, below = 0;
    for (int32_t i = 0; i < f->LineCount(); ++i) {
        const int32_t start = int32_t(f->MeasureLine(i, 0, nullptr, false));
        if (top < kBox) {
            EXPECT_EQ(start, f->bounds.xmin + kRoom) << i;
            ++beside;
        } else {
            EXPECT_EQ(start, f->bounds.xmin) << i;
            ++below;
        }
        top += f->GetLineMetrics(i).height;
    }
    EXPECT_GE(beside, 2);
    EXPECT_GE(below, 2);
}

// A script reading the field's measures refreshes the decision: kept while nothing it rests
// on changed, taken again after any change of the screen, the mask, the anti-aliasing or the
// text's formats.
TEST(TransformedLayout, AScriptsRefreshDecidesAgainWhenWhatThePathRestsOnChanged)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const SMATRIX turned = ToDevice(1, 30, 0);
    auto f = m.Field(kParagraph, kPixel, nullptr);
    const Lines fitted = LinesOf(*f);
    EXPECT_TRUE(f->RefreshTransformedTextPath(turned, kFactor, false, false));
    const Lines unfitted = LinesOf(*f);
    EXPECT_FALSE(unfitted == fitted);
    EXPECT_FALSE(f->RefreshTransformedTextPath(turned, kFactor, false, false));
    EXPECT_TRUE(f->TransformedTextPath());
    // Masked: upright; unmasked again: turned.
    EXPECT_TRUE(f->RefreshTransformedTextPath(turned, kFactor, true, false));
    EXPECT_TRUE(LinesOf(*f) == fitted);
    EXPECT_TRUE(f->RefreshTransformedTextPath(turned, kFactor, false, false));
    EXPECT_TRUE(LinesOf(*f) == unfitted);
    // Normal anti-aliasing leaves the path, advanced takes it again.
    f->renderSettings.antiAliasType = TextRenderSettings::kNormal;
    f->RefreshTransformedTextPath(turned, kFactor, false, false);
    EXPECT_FALSE(f->TransformedTextPath());
    f->renderSettings.antiAliasType = TextRenderSettings::kAdvanced;
    EXPECT_TRUE(f->RefreshTransformedTextPath(turned, kFactor, false, false));
    EXPECT_TRUE(f->TransformedTextPath());
    // Upright on the screen: the fitted layout.
    EXPECT_TRUE(f->RefreshTransformedTextPath(ToDevice(1, 0, 0), kFactor, false, false));
    EXPECT_TRUE(LinesOf(*f) == fitted);
    // Text grown past 5120 twips a line on the screen keeps the upright path.
    auto big = m.Field(u"big text", kPixel, nullptr);
    const SMATRIX larger = ToDevice(1.5, 30, 0);
    big->RefreshTransformedTextPath(larger, kFactor, false, false);
    EXPECT_TRUE(big->TransformedTextPath());
    big->Reformat(0, big->TextLength(), [](CharFormat* c) { c->size = -4000; }, 0, 0, [](ParaFormat*) {});
    big->RefreshTransformedTextPath(larger, kFactor, false, false);
    EXPECT_FALSE(big->TransformedTextPath());
}

TEST(TransformedLayout, ThePathFollowsTheFieldAndItsScreen)
{
    LetterMovie m;
    if (!m.Make())
        GTEST_SKIP() << dejavu::kPath << " is not installed";
    const SMATRIX turned = ToDevice(1, 30, 0);
    auto f = m.Field(kParagraph, kPixel, nullptr);
    const Lines fitted = LinesOf(*f);
    // Masked, stopped or not advanced: the upright layout.
    EXPECT_FALSE(f->UpdateTransformedTextPath(turned, kFactor, true, false));
    EXPECT_FALSE(f->TransformedTextPath());
    EXPECT_TRUE(f->UpdateTransformedTextPath(turned, kFactor, false, false));
    EXPECT_TRUE(f->TransformedTextPath());
    EXPECT_FALSE(LinesOf(*f) == fitted);
    // Turned further, turned text measures the same: nothing is laid out again.
    EXPECT_FALSE(f->UpdateTransformedTextPath(ToDevice(1.5, 50, 0), kFactor, false, false));
    // While the player is stopped the path stays as it was.
    EXPECT_FALSE(f->UpdateTransformedTextPath(ToDevice(1, 0, 0), kFactor, false, true));
    EXPECT_TRUE(f->TransformedTextPath());
    // Upright again: the fitted layout comes back.
    EXPECT_TRUE(f->UpdateTransformedTextPath(ToDevice(1, 0, 0), kFactor, false, false));
    EXPECT_TRUE(LinesOf(*f) == fitted);
    // Lines taller than 5120 twips on the screen keep the upright path.
    auto big = m.Field(u"big text", kPixel, nullptr, 4000);
    EXPECT_FALSE(big->UpdateTransformedTextPath(ToDevice(1.5, 30, 0), kFactor, false, false));
    EXPECT_FALSE(big->TransformedTextPath());
    EXPECT_TRUE(big->UpdateTransformedTextPath(ToDevice(1, 30, 0), kFactor, false, false));
    // A matrix that maps nowhere (not a number, or past what a float holds when squared)
    // keeps the upright path.
    SMATRIX broken = turned;
    broken.SetC(std::nan(""));
    auto odd = m.Field(kParagraph, kPixel, nullptr);
    EXPECT_FALSE(odd->UpdateTransformedTextPath(broken, kFactor, false, false));
    EXPECT_FALSE(odd->UpdateTransformedTextPath(ToDevice(1e30, 30, 0), kFactor, false, false));
    EXPECT_FALSE(odd->TransformedTextPath());
    EXPECT_TRUE(LinesOf(*odd) == fitted);
    // Normal anti-aliasing and device fonts never take it.
    auto normal = m.Field(kParagraph, kPixel, nullptr);
    normal->renderSettings.antiAliasType = TextRenderSettings::kNormal;
    normal->UpdateTransformedTextPath(turned, kFactor, false, false);
    EXPECT_FALSE(normal->TransformedTextPath());
    auto device = m.Field(kParagraph, kPixel, nullptr);
    device->flags &= ~EditText::kUseOutlines;
    device->UpdateTransformedTextPath(turned, kFactor, false, false);
    EXPECT_FALSE(device->TransformedTextPath());
}

} // namespace transformed_layout_test
