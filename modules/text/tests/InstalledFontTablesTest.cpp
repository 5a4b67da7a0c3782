// The face over every installed Debian font against FreeType reading the same file: the
// character map, advances, line metrics, kerning and family names.
#include <gtest/gtest.h>

#include <freetype/ftadvanc.h>
#include <freetype/ftsnames.h>
#include <freetype/ttnameid.h>
#include <freetype/tttables.h>
#include <ft2build.h>

#include <utility>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Each installed face becomes one instance of the test, through the list at the end.
class InstalledFontTables : public testing::TestWithParam<InstalledFace> {};

}  // namespace

// On a machine without the fonts the list is empty, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InstalledFontTables);

// Shows missing packages as a skip; the parameterized test would just have no instances and say
// nothing.
TEST(InstalledFonts, ThePackagesArePresent) {
    if (InstalledFaces(FontSet::kTrueType).empty()) GTEST_SKIP() << "no TrueType fonts installed (scripts/setup.sh)";
    if (InstalledFaces(FontSet::kCff).empty()) GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/setup.sh)";
}

// Loads one font file in both libraries and compares table after table. ASSERT guards what later
// steps depend on, while EXPECT lets one run report differences in several tables. The engine
// calls share one status, checked midway and at the end.
TEST_P(InstalledFontTables, MatchFreeType) {
    const InstalledFace& installed = GetParam();
    ReferenceFace ref(installed);
    ASSERT_NE(ref.face, nullptr);
    EngineFace ours(installed);
    ASSERT_NE(ours.face, nullptr) << std::hex << ours.status;
    FontFace* face = ours.face;
    EngineStatus& status = ours.status;
    FT_Face ft = ref.face;

    EXPECT_EQ(GetUnitsPerEm(&status, face), ft->units_per_EM);
    if (!FaceHasCFF(&status, face)) {
        EXPECT_EQ(face->numGlyphs, uint32_t(ft->num_glyphs));
    }

    // Every character FreeType's Unicode map knows maps to the same glyph.
    ASSERT_EQ(FT_Select_Charmap(ft, FT_ENCODING_UNICODE), 0);
    FT_UInt gindex = 0;
    size_t checked = 0, differ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> mapped;
    // FreeType sets gindex to 0 when the map has no more characters, which ends the loop.
    for (FT_ULong c = FT_Get_First_Char(ft, &gindex); gindex != 0; c = FT_Get_Next_Char(ft, c, &gindex)) {
        const uint32_t glyph = GetGlyphForChar(&status, face, uint32_t(c));
        // The count rises only on a mismatch, and only the first five are printed: seven wrong
        // glyphs give five messages and differ is 7.
        if (glyph != gindex && differ++ < 5)
            ADD_FAILURE() << "U+" << std::hex << c << ": " << glyph << " vs " << gindex;
        ++checked;
        mapped.emplace_back(uint32_t(c), gindex);
    }
    // A map with no characters would otherwise pass without a single comparison.
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(differ, 0u);
    // Asked again backwards, and each character then after another of its low byte: the face
    // answers from the glyphs it keeps of recent characters, and they stay right.
    differ = 0;
    // Testing before the decrement visits the last index down to 0, and an empty list not at all,
    // without the unsigned k wrapping inside the loop.
    for (size_t k = mapped.size(); k-- > 0;) {
        const auto [c, expected] = mapped[k];
        // Flipping bit 8 keeps the low byte: 0x41 is paired with 0x141, and 0x141 with 0x41.
        const uint32_t other = c ^ 0x100;
        GetGlyphForChar(&status, face, other);
        // The first answer comes right after the other character, the second right after the same
        // one, so both a displaced and a just used entry are tried.
        const uint32_t first = GetGlyphForChar(&status, face, c), again = GetGlyphForChar(&status, face, c);
        if ((first != expected || again != expected) && differ++ < 5)
            ADD_FAILURE() << "asked again, U+" << std::hex << c << ": " << first << ", " << again << " vs " << expected;
    }
    EXPECT_EQ(differ, 0u);
    // The other character may well have no glyph in the font, and asking for it must not leave an
    // error.
    EXPECT_EQ(status, 0);

    // Advances of every glyph, in font units.
    std::vector<FT_Fixed> advances(size_t(ft->num_glyphs));
    // FT_LOAD_NO_SCALE makes FreeType return font units, so no size has to be set on the face.
    ASSERT_EQ(FT_Get_Advances(ft, 0, FT_UInt(ft->num_glyphs), FT_LOAD_NO_SCALE, advances.data()), 0);
    differ = 0;
    for (uint32_t g = 0; g < uint32_t(ft->num_glyphs); ++g) {
        const uint32_t advance = GetAdvanceWidth(&status, face, g);
        if (advance != uint32_t(advances[g]) && differ++ < 5)
            ADD_FAILURE() << "glyph " << g << ": " << advance << " vs " << advances[g];
    }
    EXPECT_EQ(differ, 0u);

    // Line metrics: hhea, replaced by the typographic values of OS/2 when they are ordered.
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    ASSERT_NE(hhea, nullptr);
    LineMetrics expected{hhea->Ascender, hhea->Descender, hhea->Line_Gap};
    // FreeType marks a missing OS/2 table with version 0xFFFF. A descender of -200 under an
    // ascender of 800 is in order; two zeros are not, and the hhea values then stand.
    if (os2 != nullptr && os2->version != 0xFFFF && os2->sTypoDescender < os2->sTypoAscender) {
        expected = LineMetrics{os2->sTypoAscender, os2->sTypoDescender, os2->sTypoLineGap};
        // Some fonts store the descent as a positive number. With -250 in hhea and 200 in OS/2,
        // the expected descender is -200.
        if (hhea->Descender < 0 && os2->sTypoDescender > 0) expected.descender = -os2->sTypoDescender;
    }
    const LineMetrics m = GetLineMetrics(&status, face);
    EXPECT_EQ(m.ascender, expected.ascender);
    EXPECT_EQ(m.descender, expected.descender);
    EXPECT_EQ(m.lineGap, expected.lineGap);
    // This getter must give the hhea value even where the line metrics above took theirs from
    // OS/2.
    EXPECT_EQ(GetHheaDescender(&status, face), hhea->Descender);
    if (os2 != nullptr && os2->version != 0xFFFF) {
        EXPECT_EQ(GetWeightClass(&status, face), os2->usWeightClass);
    }
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST));
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(GetUnderlineMetrics(&status, face).position, post->underlinePosition);
    EXPECT_EQ(GetUnderlineMetrics(&status, face).thickness, post->underlineThickness);

    // Kerning of the letters and digits, where the font has a kern table.
    if (FT_HAS_KERNING(ft) && FaceHasKern(&status, face)) {
        std::vector<uint32_t> glyphs;
        // The range also spans punctuation, which isalnum drops. At most 62 characters remain, so
        // at most 3844 pairs are tried, and characters without a glyph are left out.
        for (uint32_t c = '0'; c <= 'z'; ++c)
            if (std::isalnum(int(c)) && FT_Get_Char_Index(ft, c) != 0) glyphs.push_back(FT_Get_Char_Index(ft, c));
        size_t pairs = 0;
        differ = 0;
        for (uint32_t left : glyphs) {
            for (uint32_t right : glyphs) {
                FT_Vector k;
                ASSERT_EQ(FT_Get_Kerning(ft, left, right, FT_KERNING_UNSCALED, &k), 0);
                int32_t value = 0, unused = 0;
                GetKerning(&status, face, left, right, &value, &unused);
                if (value != k.x && differ++ < 5)
                    ADD_FAILURE() << left << "," << right << ": " << value << " vs " << k.x;
                // Counts the pairs that really kern, so that two sides agreeing on nothing but
                // zeros cannot pass.
                pairs += k.x != 0;
            }
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(pairs, 0u);
    }

    // The preferred family name: the Windows English name.
    struct First : FamilyNameCallback {
        std::u16string name;
    } first;
    first.Deliver = [](FamilyNameCallback* record, const uint16_t* name, uint32_t length, int, int, uint32_t) {
        // The length counts 16-bit units, not bytes, and assign copies them so the name outlasts
        // the callback.
        static_cast<First*>(record)->name.assign(reinterpret_cast<const char16_t*>(name), length);
        return 0;
    };
    EXPECT_EQ(ForEachFamilyName(&status, face, &first), 0);
    std::u16string expectedName;
    for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(ft); ++i) {
        FT_SfntName n;
        if (FT_Get_Sfnt_Name(ft, i, &n) != 0) continue;
        // Platform 3 with encoding 1 is Windows Unicode, 1033 is US English and name 1 is the
        // family. The first such record wins.
        if (n.platform_id == 3 && n.encoding_id == 1 && n.language_id == 1033 && n.name_id == 1) {
            // The name is big-endian UTF-16 and string_len counts bytes: 00 41 becomes 0x0041, and
            // ten bytes give five units. An odd last byte is ignored.
            for (FT_UInt k = 0; k + 1 < n.string_len; k += 2)
                expectedName.push_back(char16_t(n.string[k] << 8 | n.string[k + 1]));
            break;
        }
    }
    EXPECT_EQ(first.name, expectedName);
    EXPECT_EQ(status, 0) << std::hex << status;
}

// The list of faces is built while the tests are being registered, before any of them runs;
// FaceLabel supplies the instance names.
INSTANTIATE_TEST_SUITE_P(Debian, InstalledFontTables, testing::ValuesIn(InstalledFaces(FontSet::kAll)), FaceLabel);
