// Whole-pixel (monochrome) hinted TrueType images and advances against FreeType's: its
// version 35 interpreter (both axes, as the engine's monochrome mode) after FT_LOAD_TARGET_MONO,
// drawn by its monochrome rasterizer. Two cases keep the run short: every Debian face at 9, 12,
// 15 and 20 pixels on 64 of its glyphs, and the sample faces at every size from 9 to 24 pixels on
// 128, both spread evenly over the face. A glyph agrees when its advance and every pixel do; the
// pixel figure is the share of the pixels set in either image that both set. Where they part by
// design (the faces and sizes where each shows most):
//
// | this engine                                  | FreeType 35 monochrome               | shows in      |
// |----------------------------------------------|--------------------------------------|---------------|
// | every outline difference of the hinting      | (TrueTypeHintingTest's table)        | Noto Serif    |
// | comparison                                   |                                      | at 24         |
// | stops a glyph program at a control value     | reads 0 there (its pedantic mode     | Noto's glyph 0|
// | outside the table and draws the glyph        | reports the same error) and goes on  | at 18 and 23, |
// | unhinted, with its fractional advance        |                                      | Khojki at 9   |
// | sets a pixel whose exact coverage reaches    | sets a pixel whose centre is inside  | every face    |
// | the threshold (128, lower at small sizes     |                                      |               |
// | for a face of thin stems)                    |                                      |               |
// | has no dropout control: a stroke narrower    | keeps it one pixel wide (SCANCTRL)   | Egyptian      |
// | than the threshold's share of a pixel is     |                                      | hieroglyphs,  |
// | left out                                     |                                      | Serif Display |
// | keeps the advance a glyph program leaves     | rounds it to a whole pixel           | DejaVu Sans's |
// | (moved by 12/64 pixel or more)               |                                      | glyph 343     |
// | cuts curves into lines within about 0.15     | cuts them finer                      | dots of Liber-|
// | pixel (control points within 150/256 of      |                                      | ation Sans's  |
// | the chord's thirds): curved strokes cover    |                                      | glyph 2205 at |
// | less, a dot a pixel wide becomes a diamond   |                                      | 19            |
//
// So the checks are: the glyphs whose outlines agree are drawn as FreeType's own exact coverage
// of them at the engine's threshold (within what the curve cutting moves, 40 levels), and agree
// with FreeType's images nearly as well as that coverage does; the advances agree but for the
// glyphs whose programs err; the figures of the sample faces do not fall below what they were.
// Gray images are not compared: the engine hints them in its sub-pixel mode, not as version 35.
#include <freetype/ftdriver.h>
#include <freetype/ftmodapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace tthintedbitmaptest {

struct Agreement {
    int64_t glyphs = 0, bitmaps = 0, advances = 0;
    int64_t sameOutline = 0;
    // Of the glyphs with the same outline, those whose image is FreeType's exact coverage of
    // it at the engine's threshold (but for pixels within 40 levels of it).
    int64_t sameCoverage = 0;
    // Glyphs whose program FreeType's pedantic mode finds an error in, and the advances of the
    // others that agree.
    int64_t programErrors = 0, cleanAdvances = 0;
    // Pixels set in any of ours, FreeType's and FreeType's coverage at the engine's threshold;
    // those where ours and FreeType's differ, and those where the coverage and FreeType's do.
    int64_t inked = 0, wrong = 0, baselineWrong = 0;
    // The same over the glyphs whose outlines agree.
    int64_t inkedSame = 0, wrongSame = 0, baselineWrongSame = 0;
    std::string first, firstCoverage;
};

// The glyphs of a face to compare: at most limit of them, evenly spread.
std::vector<uint32_t> GlyphSample(long count, long limit) {
    std::vector<uint32_t> out;
    const long stride = std::max(1L, (count + limit - 1) / limit);
    for (long g = 0; g < count; g += stride) out.push_back(uint32_t(g));
    return out;
}

bool OurBit(const GlyphBitmap& b, int x, int y) {
    x -= b.left;
    y -= b.top;
    if (x < 0 || y < 0 || x >= b.width || y >= b.rows) return false;
    return (b.data[size_t(y) * size_t(b.rowBytes) + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

bool TheirBit(const FT_GlyphSlot slot, int x, int y) {
    const FT_Bitmap& b = slot->bitmap;
    x -= slot->bitmap_left;
    y += slot->bitmap_top;
    if (x < 0 || y < 0 || x >= int(b.width) || y >= int(b.rows)) return false;
    return (b.buffer[size_t(y) * size_t(b.pitch) + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

struct GrayImage {
    std::vector<uint8_t> pixels;
    int left = 0, top = 0, width = 0, rows = 0;
    explicit GrayImage(const FT_GlyphSlot slot)
        : left(slot->bitmap_left),
          top(-slot->bitmap_top),
          width(int(slot->bitmap.width)),
          rows(int(slot->bitmap.rows)) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(slot->bitmap.buffer[size_t(y) * size_t(slot->bitmap.pitch) + size_t(x)]);
    }
    int At(int x, int y) const {
        x -= left;
        y -= top;
        return x < 0 || y < 0 || x >= width || y >= rows ? 0 : pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

constexpr FT_Int32 kHintedMono = FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO;

// Ours and FreeType's image of one glyph, y down, over the union of both boxes.
void CompareGlyph(FT_Face ref, Scaler& ours, uint32_t g, int ppem, Agreement* a) {
    const bool programError = FT_Load_Glyph(ref, g, kHintedMono | FT_LOAD_PEDANTIC) != 0;
    if (FT_Load_Glyph(ref, g, kHintedMono) != 0) return;
    ++a->glyphs;
    bool sameOutline = false;
    if (ours.Outline(g, Scale(ppem, ppem)) == 0)
        sameOutline = Compare(OurRecords(ours.outline), FreeTypeRecords(&ref->glyph->outline, 1024), 1024).empty() ||
                      ref->glyph->outline.n_points == 0;
    ASSERT_EQ(FT_Render_Glyph(ref->glyph, FT_RENDER_MODE_NORMAL), 0) << g;
    const GrayImage coverage(ref->glyph);
    ASSERT_EQ(FT_Load_Glyph(ref, g, kHintedMono), 0) << g;
    ASSERT_EQ(FT_Render_Glyph(ref->glyph, FT_RENDER_MODE_MONO), 0) << g;
    const FT_GlyphSlot slot = ref->glyph;
    ASSERT_EQ(slot->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
    ASSERT_GE(slot->bitmap.pitch, 0);
    ASSERT_EQ(ours.Bitmap(g, Scale(ppem, -ppem)), 0) << g;
    const GlyphBitmap& b = ours.bitmap;
    const bool advance = int64_t(b.advanceX) == int64_t(slot->advance.x) * 1024;
    a->advances += advance;
    a->programErrors += programError;
    a->cleanAdvances += advance && !programError;
    const int x0 = std::min(b.left, slot->bitmap_left), y0 = std::min(b.top, -slot->bitmap_top);
    const int x1 = std::max(b.left + b.width, slot->bitmap_left + int(slot->bitmap.width));
    const int y1 = std::max(b.top + b.rows, -slot->bitmap_top + int(slot->bitmap.rows));
    const int threshold = ours.scaler->monoThreshold;
    int64_t inked = 0, wrong = 0, baselineWrong = 0, offThreshold = 0;
    for (int y = std::min(y0, coverage.top); y < std::max(y1, coverage.top + coverage.rows); ++y) {
        for (int x = std::min(x0, coverage.left); x < std::max(x1, coverage.left + coverage.width); ++x) {
            const bool mine = OurBit(b, x, y), theirs = TheirBit(slot, x, y);
            const int v = coverage.At(x, y);
            inked += mine || theirs || v >= threshold;
            wrong += mine != theirs;
            baselineWrong += (v >= threshold) != theirs;
            offThreshold += mine != (v >= threshold) && std::abs(v - threshold) > 40;
        }
    }
    a->sameCoverage += sameOutline && offThreshold == 0;
    if (sameOutline && offThreshold != 0 && a->firstCoverage.empty())
        a->firstCoverage = "glyph " + std::to_string(g) + " at " + std::to_string(ppem) + ": " +
                           std::to_string(offThreshold) + " pixels off the coverage";
    a->inked += inked;
    a->wrong += wrong;
    a->baselineWrong += baselineWrong;
    if (sameOutline) {
        a->inkedSame += inked;
        a->wrongSame += wrong;
        a->baselineWrongSame += baselineWrong;
    }
    a->sameOutline += sameOutline;
    const bool same = wrong == 0 && advance;
    a->bitmaps += same;
    if (!same && a->first.empty())
        a->first = "glyph " + std::to_string(g) + " at " + std::to_string(ppem) + ": " + std::to_string(wrong) +
                   " of " + std::to_string(inked) + " pixels" + (advance ? "" : ", advance") +
                   (sameOutline ? ", same outline" : "");
}

Agreement CompareAtSize(FT_Face ref, Scaler& ours, int ppem, const std::vector<uint32_t>& glyphs) {
    Agreement a;
    EXPECT_EQ(FT_Set_Pixel_Sizes(ref, 0, FT_UInt(ppem)), 0);
    // The control value program runs at the first load: not in the pedantic mode, which would
    // leave the size unhinted when it finds an error.
    FT_Load_Glyph(ref, 0, kHintedMono);
    for (uint32_t g : glyphs) CompareGlyph(ref, ours, g, ppem, &a);
    return a;
}

// Share of part in whole, 1 for none.
double Share(int64_t part, int64_t whole) { return whole == 0 ? 1.0 : double(part) / double(whole); }

struct Totals {
    Agreement all;
    void Add(const Agreement& a) {
        static constexpr int64_t Agreement::*kCounts[] = {
            &Agreement::glyphs,           &Agreement::bitmaps,      &Agreement::advances,
            &Agreement::sameOutline,      &Agreement::sameCoverage, &Agreement::programErrors,
            &Agreement::cleanAdvances,    &Agreement::inked,        &Agreement::wrong,
            &Agreement::baselineWrong,    &Agreement::inkedSame,    &Agreement::wrongSame,
            &Agreement::baselineWrongSame};
        for (auto count : kCounts) all.*count += a.*count;
    }
    double Glyphs() const { return Share(all.bitmaps, all.glyphs); }
    double Advances() const { return Share(all.advances, all.glyphs); }
    double Pixels() const { return 1.0 - Share(all.wrong, all.inked); }
    double Baseline() const { return 1.0 - Share(all.baselineWrong, all.inked); }
    double CleanAdvances() const { return Share(all.cleanAdvances, all.glyphs - all.programErrors); }
    double Outlines() const { return Share(all.sameOutline, all.glyphs); }
    double PixelsSame() const { return 1.0 - Share(all.wrongSame, all.inkedSame); }
    double BaselineSame() const { return 1.0 - Share(all.baselineWrongSame, all.inkedSame); }
    double Coverage() const { return Share(all.sameCoverage, all.sameOutline); }
};

void Print(const char* what, const Totals& t) {
    std::printf(
        "%s: %lld glyphs, bitmaps %.1f%%, pixels %.2f%% (coverage at the threshold %.2f%%), advances %.1f%% "
        "(%.1f%% of %lld without program errors), outlines %.1f%%, of which drawn as their coverage %.1f%%, "
        "pixels %.2f%% (coverage %.2f%%)\n",
        what, static_cast<long long>(t.all.glyphs), 100 * t.Glyphs(), 100 * t.Pixels(), 100 * t.Baseline(),
        100 * t.Advances(), 100 * t.CleanAdvances(), static_cast<long long>(t.all.glyphs - t.all.programErrors),
        100 * t.Outlines(), 100 * t.Coverage(), 100 * t.PixelsSame(), 100 * t.BaselineSame());
}

Totals CompareFace(const InstalledFace& f, const std::vector<int>& sizes, long glyphLimit) {
    Totals t;
    ReferenceFace ref(f);
    EXPECT_NE(ref.face, nullptr);
    if (ref.face == nullptr) return t;
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    EXPECT_EQ(FT_Property_Set(ref.library, "truetype", "interpreter-version", &version), 0);
    EngineFace face(f);
    EXPECT_NE(face.face, nullptr);
    if (face.face == nullptr) return t;
    Scaler ours(face, kRenderMono, kOptionHinting);
    EXPECT_NE(ours.scaler, nullptr);
    if (ours.scaler == nullptr) return t;
    const std::vector<uint32_t> glyphs = GlyphSample(ref.face->num_glyphs, glyphLimit);
    for (int ppem : sizes) {
        Totals size;
        size.Add(CompareAtSize(ref.face, ours, ppem, glyphs));
        const std::string label = f.name + " " + std::to_string(ppem) + " px";
        Print(label.c_str(), size);
        if (!size.all.first.empty()) std::printf("  first difference: %s\n", size.all.first.c_str());
        if (!size.all.firstCoverage.empty())
            std::printf("  first off the coverage: %s\n", size.all.firstCoverage.c_str());
        t.Add(size.all);
    }
    Print(f.name.c_str(), t);
    return t;
}

// What holds for every face, whatever its hinting: the glyphs whose outlines agree are drawn
// as their coverage and agree with FreeType's images nearly as well as it does (the curve
// cutting costs up to 3.4 points, Noto Sans Khojki and Noto Serif Khmer); the advances of the
// glyphs whose programs run clean agree (99.2% in DejaVu Sans, whose programs move a few
// advances by fractions).
void ExpectDrawnAsCoverage(const Totals& t) {
    EXPECT_GE(t.Coverage(), 0.9);
    EXPECT_GE(t.PixelsSame(), t.BaselineSame() - 0.045);
    EXPECT_GE(t.CleanAdvances(), 0.985);
}

class EveryFace : public testing::TestWithParam<InstalledFace> {};
class EverySize : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFace);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EverySize);

TEST_P(EveryFace, HintedMonochromeImagesAndAdvances) {
    const Totals t = CompareFace(GetParam(), {9, 12, 15, 20}, 64);
    ASSERT_GT(t.all.glyphs, 0);
    ExpectDrawnAsCoverage(t);
    // Outlines of Noto Serif Khmer agree least, on 52% of the glyphs.
    EXPECT_GE(t.Outlines(), 0.45);
}

// The sample faces' figures over the sizes 9 to 24, a little under what they were.
struct Expected {
    const char* face;
    double bitmaps, pixels, outlines, advances;
};
constexpr Expected kExpected[] = {
    {"DejaVuSans", 39.2, 95.37, 97.3, 99.2},
    {"DejaVuSansMono", 31.1, 93.52, 97.5, 100},
    {"DejaVuSerifBold", 31.2, 95.73, 97.3, 99.3},
    {"LiberationMonoRegular", 38.2, 94.66, 98.8, 100},
    {"LiberationSansRegular", 39.5, 94.32, 99.2, 100},
    {"LiberationSerifItalic", 22.1, 91.72, 99.8, 100},
    {"NotoSansRegular", 21.3, 92.88, 97.3, 99.9},
    {"NotoSansArabicRegular", 4.7, 89.01, 99.8, 100},
    {"NotoSansDevanagariRegular", 9.0, 91.33, 77.8, 96.9},
    {"NotoSansHebrewRegular", 31.1, 90.01, 99.5, 100},
    {"NotoSansThaiRegular", 28.3, 92.35, 92.0, 98.8},
    {"NotoSerifRegular", 15.8, 91.75, 95.8, 98.9},
};

TEST_P(EverySize, HintedMonochromeImagesAndAdvances) {
    std::vector<int> sizes;
    for (int ppem = 9; ppem <= 24; ++ppem) sizes.push_back(ppem);
    const Totals t = CompareFace(GetParam(), sizes, 128);
    ASSERT_GT(t.all.glyphs, 0);
    ExpectDrawnAsCoverage(t);
    const Expected* e = nullptr;
    for (const Expected& x : kExpected)
        if (GetParam().name == x.face) e = &x;
    ASSERT_NE(e, nullptr) << "no figures for " << GetParam().name;
    EXPECT_GE(100 * t.Glyphs(), e->bitmaps * 0.9);
    EXPECT_GE(100 * t.Pixels(), e->pixels - 1.5);
    EXPECT_GE(100 * t.Outlines(), e->outlines - 2);
    EXPECT_GE(100 * t.Advances(), e->advances - 1);
}

INSTANTIATE_TEST_SUITE_P(Debian, EveryFace, testing::ValuesIn(InstalledFaces(FontSet::kTrueType)), FaceLabel);
INSTANTIATE_TEST_SUITE_P(Debian, EverySize, testing::ValuesIn(SampleFaces(FontSet::kTrueType)), FaceLabel);

}  // namespace tthintedbitmaptest
