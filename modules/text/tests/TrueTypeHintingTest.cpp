// Grid-fitted TrueType glyphs against FreeType's bytecode interpreter in its version 35 mode,
// which, like the engine's whole-pixel (monochrome) mode, hints along both axes (its default,
// version 40, ignores hinting along x): every glyph of the sample Debian faces at 9, 12, 16 and
// 24 pixels, outlines within 1/64 pixel and advances equal. Where the two part by design:
//
// | this engine                                        | FreeType 35                               |
// |----------------------------------------------------|-------------------------------------------|
// | scales by a power-of-two shift rounding halves up  | rounds halves away from zero (negative x) |
// | projects on a diagonal rounding each product       | rounds the sum once                       |
// | stops a program at its first error, draws the      | ignores most errors (stack underflow,     |
// | glyph unhinted                                     | control values past the table) and goes on|
// | GETINFO answers version 37                         | answers 35                                |
// | IUP interpolates with a rounded ratio of integers  | with a 16.16 scale                        |
//
// These give most of the differences; the rest are size-specific in fonts whose control value
// program adjusts the x-height (Noto at 24 pixels, Devanagari at 12).
#include <freetype/ftdriver.h>
#include <freetype/ftmodapi.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "modules/text/engine/FontFace.h"
#include "modules/text/tests/GlyphTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/truetype/TrueTypeScalerState.h"

using namespace fontengine;
using namespace fonttest;

namespace tthintingtest {

struct Agreement {
    long glyphs = 0, outlines = 0, advances = 0, fallbacks = 0;
};

Agreement CompareAtSize(FT_Face ref, EngineFace& face, int ppem, std::string* firstDifference) {
    Agreement a;
    EXPECT_EQ(FT_Set_Pixel_Sizes(ref, 0, FT_UInt(ppem)), 0);
    Scaler ours(face, kRenderMono, kOptionHinting);
    EXPECT_NE(ours.scaler, nullptr);
    if (ours.scaler == nullptr) return a;
    for (FT_Long g = 0; g < ref->num_glyphs; ++g) {
        if (FT_Load_Glyph(ref, FT_UInt(g), FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO) != 0) continue;
        EXPECT_EQ(ours.Outline(uint32_t(g), Scale(ppem, ppem)), 0) << g;
        // An empty glyph is one point at the origin here and nothing there.
        if (ref->glyph->outline.n_points == 0) continue;
        ++a.glyphs;
        const std::string diff = Compare(OurRecords(ours.outline), FreeTypeRecords(&ref->glyph->outline, 1024), 1024);
        if (diff.empty()) {
            ++a.outlines;
        } else if (firstDifference->empty()) {
            *firstDifference = "glyph " + std::to_string(g) + " at " + std::to_string(ppem) + ": " + diff;
        }
        if (int64_t(ours.outline.advanceX) == int64_t(ref->glyph->advance.x) * 1024) ++a.advances;
    }
    a.fallbacks = ours.scaler->trueType->hintedFallbacks;
    return a;
}

class TrueTypeHintingAgainstFreeType : public testing::TestWithParam<InstalledFace> {};

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TrueTypeHintingAgainstFreeType);

TEST_P(TrueTypeHintingAgainstFreeType, HintedOutlinesAndAdvances) {
    ReferenceFace ref(GetParam());
    ASSERT_NE(ref.face, nullptr);
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    ASSERT_EQ(FT_Property_Set(ref.library, "truetype", "interpreter-version", &version), 0);
    EngineFace face(GetParam());
    ASSERT_NE(face.face, nullptr);
    Agreement total;
    for (int ppem : {9, 12, 16, 24}) {
        std::string first;
        const Agreement a = CompareAtSize(ref.face, face, ppem, &first);
        ASSERT_GT(a.glyphs, 0);
        const double outlines = double(a.outlines) / double(a.glyphs);
        const double advances = double(a.advances) / double(a.glyphs);
        std::printf("%s %d px: %ld glyphs, outlines %.2f%%, advances %.2f%%, unhinted fallbacks %ld\n",
                    GetParam().name.c_str(), ppem, a.glyphs, 100 * outlines, 100 * advances, a.fallbacks);
        if (!first.empty()) std::printf("  first difference: %s\n", first.c_str());
        total.glyphs += a.glyphs;
        total.outlines += a.outlines;
        total.advances += a.advances;
    }
    // Over the four sizes: the worst faces (Liberation Mono, Noto Sans Devanagari) agree on 80%
    // of their outlines, the best on all.
    EXPECT_GE(double(total.outlines) / double(total.glyphs), 0.75);
    EXPECT_GE(double(total.advances) / double(total.glyphs), 0.98);
}

INSTANTIATE_TEST_SUITE_P(Debian, TrueTypeHintingAgainstFreeType, testing::ValuesIn(SampleFaces(FontSet::kTrueType)),
                         FaceLabel);

}  // namespace tthintingtest

TEST(HintDebug, Dump) {
    const char* path = std::getenv("DBG_FONT");
    const char* ppemText = std::getenv("DBG_PPEM");
    const char* glyphText = std::getenv("DBG_GLYPH");
    if (path == nullptr || ppemText == nullptr || glyphText == nullptr)
        GTEST_SKIP() << "set DBG_FONT, DBG_PPEM and DBG_GLYPH to dump one glyph's hinting";
    InstalledFace f{path, 0, "x"};
    ReferenceFace ref(f);
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(ref.library, "truetype", "interpreter-version", &version);
    EngineFace face(f);
    const int ppem = std::atoi(ppemText);
    const int g = std::atoi(glyphText);
    FT_Set_Pixel_Sizes(ref.face, 0, FT_UInt(ppem));
    FT_Load_Glyph(ref.face, FT_UInt(g), FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT | FT_LOAD_TARGET_MONO);
    Scaler ours(face, kRenderMono, kOptionHinting);
    ours.Outline(uint32_t(g), Scale(ppem, ppem));
    TtHinter& h = *ours.scaler->trueType->key->hinter;
    const FT_Outline& o = ref.face->glyph->outline;
    for (int i = 0; i < o.n_points; ++i) {
        const int32_t x = h.glyph.x[i] / 1024, y = h.glyph.y[i] / 1024;
        std::printf("%3d %s ours %5d %5d  ft %5ld %5ld  unhinted %5d %5d\n", i,
                    (x != o.points[i].x || y != o.points[i].y) ? "**" : "  ", x, y, o.points[i].x, o.points[i].y,
                    h.glyph.ox[i], h.glyph.oy[i]);
    }
}
