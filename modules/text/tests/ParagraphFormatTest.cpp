// The formats a style puts on a caption paragraph's characters: font, size and the
// superscript's size and shift (against the OS/2 values FreeType reads from the same file),
// colour, shadows, synthetic styles, digit forms, baselines, ligature and kerning settings.
#include <freetype/tttables.h>
#include <gtest/gtest.h>

#include <string>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/TextStyle.h"

namespace textview {

namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(ParagraphFormat, ASuperscriptRunOfDejaVuSans) {
    if (fonttest::ReadFile(kDejaVuSans).empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ReferenceFace reference(fonttest::InstalledFace{kDejaVuSans, 0, "DejaVuSans"});
    ASSERT_NE(reference.face, nullptr);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(reference.face, FT_SFNT_OS2));
    ASSERT_NE(os2, nullptr);
    const double em = reference.face->units_per_EM;

    LayoutSupport support;
    RunParagraph p(&support, nullptr);
    p.scale = 0.5;
    ASSERT_EQ(p.AppendRun(u"ab1"), 0);
    TextStyle style;
    style.fontFamilies = u"DejaVu Sans";
    style.fontSize = 40;
    style.verticalPosition = 2;
    style.textColour = 0x80FF4020;
    style.bold = 1;
    style.characterFlags[0] = 1;
    style.pairAdjustment = 1;
    style.characterOptions[0] = 2;
    style.characterOptions[1] = 5;  // not a value: the font's own
    style.shadows.push_back(TextShadow{1, 1, 0xFF000000});
    const uint16_t lastBefore = p.store->clusters[2].boundary;
    ASSERT_EQ(p.ApplyFormat(0, 3, style, false), 0);

    const double size = 40 * 0.5 * (os2->ySuperscriptYSize / em);
    const int32_t shift = int32_t(2048 * size * (-os2->ySuperscriptYOffset / em) + 0.5);
    const fontengine::GlyphStore* s = p.store;
    for (int32_t i = 0; i < 3; ++i) {
        const fontengine::GlyphRecord& r = s->records[i];
        ASSERT_NE(r.font, nullptr);
        EXPECT_EQ(r.font, s->records[0].font);
        EXPECT_EQ(r.size, int32_t(size * 2048 + 0.5));
        EXPECT_EQ(r.attributes->baselineShift, shift);
        EXPECT_LT(r.attributes->baselineShift, 0);  // up
        EXPECT_EQ(r.attributes->dominantBaseline, 3);
        EXPECT_EQ(r.textAttributes[kAttributeColour], 0x807F2010u);
        EXPECT_EQ(r.textAttributes[kAttributeSynthetic], kSyntheticBold);
        EXPECT_NE(r.textAttributes[kAttributeShadows], 0u);
        EXPECT_EQ(fontengine::RecordDigitCase(s, i), 2u);
        EXPECT_EQ(fontengine::RecordDigitWidth(s, i), 0u);
    }
    fontengine::EngineStatus status = 0;
    EXPECT_EQ(fontengine::GetUnitsPerEm(&status, static_cast<fontengine::FontFace*>(s->records[0].font)), 2048u);
    // The cluster words inside the range, not the last character's.
    EXPECT_EQ(fontengine::LigatureMask(s, 0), 2u);
    EXPECT_EQ(fontengine::PairAdjustState(s, 1), fontengine::kPairAdjustOn);
    EXPECT_EQ(s->clusters[2].boundary, lastBefore);
}

TEST(ParagraphFormat, ContinuingTextKeepsTheBoundaryBefore) {
    LayoutSupport support;
    RunParagraph p(&support, nullptr);
    p.breakClass = 1;
    ASSERT_EQ(p.AppendRun(u"xyz"), 0);
    TextStyle plain;
    ASSERT_EQ(p.ApplyFormat(0, 3, plain, false), 0);
    const uint16_t before = p.store->clusters[0].boundary;
    TextStyle kerned;
    kerned.pairAdjustment = 2;
    kerned.characterFlags[3] = 1;  // required ligatures
    kerned.textColour = 0xFF102030;
    ASSERT_EQ(p.ApplyFormat(0, 3, kerned, true), 0);
    EXPECT_EQ(p.store->clusters[0].boundary, before);
    EXPECT_EQ(fontengine::PairAdjustState(p.store, 1), fontengine::kPairAdjustUndetermined);
    EXPECT_EQ(fontengine::LigatureMask(p.store, 1), 1u);
    // Japanese and Chinese paragraphs align on the ideographic baseline; colours with full
    // alpha stay as they are; no family found gives the built-in font.
    EXPECT_EQ(p.store->records[0].attributes->dominantBaseline, 1);
    EXPECT_EQ(p.store->records[0].textAttributes[kAttributeColour], 0xFF102030u);
    EXPECT_EQ(p.store->records[0].font, support.defaultFont);
    EXPECT_EQ(p.store->records[0].textAttributes[kAttributeShadows], 0u);
    // Sizes out of range read as 12 and 8192.
    TextStyle zero, huge;
    zero.fontSize = 0;
    huge.fontSize = 1e6;
    ASSERT_EQ(p.ApplyFormat(0, 1, zero, false), 0);
    ASSERT_EQ(p.ApplyFormat(1, 2, huge, false), 0);
    EXPECT_EQ(p.store->records[0].size, 12 * 2048);
    EXPECT_EQ(p.store->records[1].size, 8192 * 2048);
}

TEST(ParagraphFormat, AnyLigatureOrKerningSettingReplacesTheDefaults) {
    // Only a style that sets nothing keeps the store's settings; one that sets a value the
    // mask or the mode cannot hold still gives the characters its own (cleared) settings.
    struct Case {
        const char* what;
        uint8_t flags[4];
        uint32_t pairAdjustment;
        uint32_t mask, pairState;
    };
    const Case cases[] = {
        {"nothing set", {0, 0, 0, 0}, 0, 3, fontengine::kPairAdjustUndetermined},
        {"required byte beyond the mask", {0, 0, 0, 0x10}, 0, 0, fontengine::kPairAdjustOff},
        {"unknown kerning mode", {0, 0, 0, 0}, 3, 0, fontengine::kPairAdjustOff},
        {"required byte kept in the mask", {0, 0, 0, 0x11}, 0, 1, fontengine::kPairAdjustOff},
        {"discretionary with kerning", {0, 1, 0, 0}, 1, 4, fontengine::kPairAdjustOn},
        {"historical with kerning mode 2", {0, 0, 1, 0}, 2, 8, fontengine::kPairAdjustUndetermined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutSupport support;
        RunParagraph p(&support, nullptr);
        ASSERT_EQ(p.AppendRun(u"abc"), 0);
        const uint16_t fresh = p.store->clusters[0].boundary;
        TextStyle style;
        for (int i = 0; i < 4; ++i) style.characterFlags[i] = c.flags[i];
        style.pairAdjustment = c.pairAdjustment;
        ASSERT_EQ(p.ApplyFormat(0, 3, style, false), 0);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(fontengine::LigatureMask(p.store, i), c.mask);
            EXPECT_EQ(fontengine::PairAdjustState(p.store, i), c.pairState);
        }
        if (c.mask == 3 && c.pairState == fontengine::kPairAdjustUndetermined) {
            EXPECT_EQ(p.store->clusters[0].boundary, fresh);
        }
    }
}

}  // namespace
}  // namespace textview
