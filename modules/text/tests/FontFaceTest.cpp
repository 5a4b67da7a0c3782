// The font face over small fonts written by the test: which metrics it chooses and their
// defaults, the character-map choice, symbol fonts, variants and failures.
#include <gtest/gtest.h>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// A face over font bytes kept by the fixture.
struct FaceFixture {
    TestAllocator a;
    // Belongs to the fixture because the source is given a pointer into it. Members are destroyed
    // after the destructor's body, so the bytes outlive both the source and the face.
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    EngineStatus status = 0;

    explicit FaceFixture(const std::map<std::string, std::vector<uint8_t>>& tables, const FontRequest* style = nullptr)
        : bytes(MakeSfnt(tables)) {
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        // On failure face stays null and status holds the reason; some tests expect just that.
        face = CreateStyledFontFace(a.get(), &status, source, 0, style);
    }
    ~FaceFixture() {
        // The face goes before the source it was made from, and the fixture owns both. The face
        // may be null here, as in the test without a head table.
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
};

// Writes an OS/2 table of 96 bytes and then cuts or pads it to length. The parameters are the
// fields that the tests vary.
std::vector<uint8_t> Os2Table(uint32_t version, int32_t typoAscender, int32_t typoDescender, int32_t typoLineGap,
                              uint32_t weight, uint32_t contrast, int32_t xHeight, int32_t capHeight, size_t length) {
    Bytes b;
    b.U16(version).S16(500).U16(weight).U16(5).U16(8);
    // Eight different values, so reading a neighbouring field gives a wrong number: the subscript
    // x size is the first, 601, and the superscript y offset the last, 608.
    b.S16(601).S16(602).S16(603).S16(604).S16(605).S16(606).S16(607).S16(608);  // sub/superscript
    b.S16(49).S16(250).S16(0);                                                  // strikeout, family class
    b.U8(2).U8(11).U8(6).U8(4).U8(contrast).Zeros(5);                           // PANOSE
    b.Zeros(16).Tag("TEST").U16(0x40).U16(32).U16(0xFFFF);
    b.S16(typoAscender).S16(typoDescender).S16(typoLineGap).U16(900).U16(300).Zeros(8);
    // xHeight starts at byte 86 and capHeight at byte 88, so a length of 94 still holds both and
    // loses only the last field.
    b.S16(xHeight).S16(capHeight).U16(0).U16(32).U16(2);
    b.v.resize(length);
    return b.v;
}

}  // namespace

TEST(FontFace, HheaMetricsWithoutOs2) {
    FaceFixture f(BasicTables());
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    const LineMetrics m = GetLineMetrics(&f.status, f.face);
    EXPECT_EQ(m.ascender, 800);
    EXPECT_EQ(m.descender, -200);
    EXPECT_EQ(m.lineGap, 90);
    EXPECT_EQ(GetHheaDescender(&f.status, f.face), -200);
    // Without OS/2 the weight is -1, which cannot be mistaken for a weight class.
    EXPECT_EQ(GetWeightClass(&f.status, f.face), -1);
    // Defaults in 2048ths of the em, rounded: 1000 * 1229 / 2048 = 600.1.
    EXPECT_EQ(GetSubscriptMetrics(&f.status, f.face).xSize, 600);
    EXPECT_EQ(GetSuperscriptMetrics(&f.status, f.face).yOffset, 350);
    EXPECT_EQ(f.face->xHeight, 438);
    EXPECT_EQ(GetCapHeight(&f.status, f.face), 651);
    EXPECT_EQ(GetUnderlineMetrics(&f.status, f.face).position, -75);
    EXPECT_EQ(GetUnderlineMetrics(&f.status, f.face).thickness, 50);
    EXPECT_EQ(GetAdvanceWidth(&f.status, f.face, 2), 700u);
    EXPECT_EQ(GetLeftSideBearing(&f.status, f.face, 1), 20);
    EXPECT_EQ(GetAdvanceHeight(&f.status, f.face, 1), 1000u);  // no vmtx: the em
    EXPECT_EQ(f.status, 0);
}

TEST(FontFace, DefaultsWithoutHheaOrOs2) {
    auto tables = BasicTables();
    tables.erase("hhea");
    // With an em of 2048, defaults held in 2048ths come out unscaled, so the expected values below
    // are the numerators themselves.
    tables["head"] = HeadTable(2048);
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr);
    const LineMetrics m = GetLineMetrics(&f.status, f.face);
    EXPECT_EQ(m.ascender, 1481);
    EXPECT_EQ(m.descender, -558);
    EXPECT_EQ(m.lineGap, 410);
    EXPECT_EQ(GetAdvanceWidth(&f.status, f.face, 1), 0u);  // no hmtx object without hhea
}

TEST(FontFace, TypographicMetricsReplaceHheaAndKeepTheDescenderNegative) {
    auto tables = BasicTables();
    // The descender is given as +250, a sign some fonts get wrong; the face must report -250.
    // Ascender and line gap also differ from hhea's 800 and 90, which shows which table was used.
    tables["OS/2"] = Os2Table(4, 750, 250, 40, 700, 6, 480, 690, 96);
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    const LineMetrics m = GetLineMetrics(&f.status, f.face);
    EXPECT_EQ(m.ascender, 750);
    EXPECT_EQ(m.descender, -250);
    EXPECT_EQ(m.lineGap, 40);
    EXPECT_EQ(GetWeightClass(&f.status, f.face), 700);
    EXPECT_EQ(f.face->highContrast, 1);
    EXPECT_EQ(f.face->xHeight, 480);
    EXPECT_EQ(GetCapHeight(&f.status, f.face), 690);
    EXPECT_EQ(GetSubscriptMetrics(&f.status, f.face).xSize, 601);
    EXPECT_EQ(GetSuperscriptMetrics(&f.status, f.face).yOffset, 608);
    EXPECT_EQ(GetStrikeoutMetrics(&f.status, f.face).position, 250);
    EXPECT_EQ(GetStrikeoutMetrics(&f.status, f.face).thickness, 49);
}

TEST(FontFace, HeightsNeedVersionTwoAndTheFullTable) {
    // One case has the full length but version 1, the other version 2 but two bytes too few.
    // Either is enough to ignore the heights 480 and 690 although their bytes are present.
    for (auto [version, length] : {std::pair<uint32_t, size_t>{1, 96}, {2, 94}}) {
        auto tables = BasicTables();
        tables["OS/2"] = Os2Table(version, 750, -250, 40, 400, 2, 480, 690, length);
        FaceFixture f(tables);
        ASSERT_NE(f.face, nullptr);
        EXPECT_EQ(f.face->xHeight, 438) << version << " " << length;  // the default
        EXPECT_EQ(GetCapHeight(&f.status, f.face), 651);
    }
}

TEST(FontFace, FaceWithoutHeadOrCharMapFails) {
    for (const char* missing : {"head", "cmap"}) {
        auto tables = BasicTables();
        tables.erase(missing);
        FaceFixture f(tables);
        EXPECT_EQ(f.face, nullptr);
        EXPECT_EQ(StatusKindOf(f.status), kKindMalformed) << missing;
        // Bits 8 to 15 of a status are its module, so the error must come from the face and not
        // from the font source.
        EXPECT_EQ((f.status >> 8) & 0xFF, kModuleFace) << missing;
    }
}

TEST(FontFace, CharacterMapPreferenceAndAsciiCache) {
    auto tables = BasicTables();
    tables["cmap"] = CmapTable({{3, 1, Format4Subtable({{'A', 1}})},
                                {0, 4, Format4Subtable({{'A', 2}})},
                                {3, 10, Format4Subtable({{'A', 2}, {0x1F600, 0}})}});
    // (3,10) is a format 4 here too, which the engine accepts for any record.
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    // Only the (3,1) record maps 'A' to glyph 1, so glyph 2 proves that another record was
    // preferred.
    EXPECT_EQ(GetGlyphForChar(&f.status, f.face, 'A'), 2u);
    // The cache starts at the space character: 'A' is entry 65 - 32 = 33.
    EXPECT_EQ(f.face->asciiGlyphs['A' - 32], 2u);
    EXPECT_EQ(FaceIsSymbolFont(&f.status, f.face), 0);
}

TEST(FontFace, SymbolFontsResolveToThePrivateUseArea) {
    auto tables = BasicTables();
    tables["cmap"] = CmapTable({{3, 0, Format4Subtable({{0xF041, 1}, {0xF142, 2}})}});
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(FaceIsSymbolFont(&f.status, f.face), 1);
    // 0x41 is found at 0xF000 + 0x41. For 0x42 there is nothing at 0xF042, so the glyph at 0xF142
    // is used.
    EXPECT_EQ(ResolveSymbolCharacter(&f.status, f.face, 0x41), 0xF041u);
    EXPECT_EQ(ResolveSymbolCharacter(&f.status, f.face, 0x42), 0xF142u);
    // Neither 0xF043 nor 0xF143 is mapped, so the character comes back unchanged.
    EXPECT_EQ(ResolveSymbolCharacter(&f.status, f.face, 0x43), 0x43u);
    // The low byte 0x41 has a symbol glyph, yet 0x141 stays as it is: higher bits are not cut off
    // to force a match.
    EXPECT_EQ(ResolveSymbolCharacter(&f.status, f.face, 0x141), 0x141u);
}

TEST(FontFace, GlyfAndCffTogetherCountAsTrueType) {
    auto tables = BasicTables();
    tables["CFF "] = {1, 0, 4, 1};
    tables["glyf"] = std::vector<uint8_t>(20, 0);
    // With two-byte offsets this is four entries, one more than the three glyphs, as loca needs an
    // end for the last glyph. All are zero, so every glyph is empty.
    tables["loca"] = std::vector<uint8_t>(8, 0);
    Bytes maxp;
    // 4 + 2 + 26 = 32 bytes, the full size of a version 1.0 maxp, with the glyph count in the
    // middle.
    maxp.U32(0x00010000).U16(3).Zeros(26);
    tables["maxp"] = maxp.v;
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(FaceHasCFF(&f.status, f.face), 0);
    // The table is in the font, but the face must not offer it, so callers cannot take the
    // outlines from two places.
    EXPECT_EQ(GetCFFTable(&f.status, f.face), nullptr);
    EXPECT_NE(GetGlyfTable(&f.status, f.face), nullptr);
    EXPECT_EQ(f.face->numGlyphs, 3u);
}

TEST(FontFace, SyntheticStylesAndVariants) {
    // Both style flags are set. The font below is already italic, so only the bold has to be
    // synthesized.
    const FontRequest bold{nullptr, 0, 1, 1};
    auto tables = BasicTables();
    tables["head"] = HeadTable(1000, 2);  // already italic
    FaceFixture f(tables, &bold);
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(IsSyntheticBold(&f.status, f.face), 1);
    EXPECT_EQ(IsSyntheticOblique(&f.status, f.face), 0);
    EXPECT_EQ(GetSyntheticBoldAdvance(&f.status, f.face), 30);
    EXPECT_EQ(GetSyntheticBoldStroke(&f.status, f.face), 20);
    // The variant takes its flags as given, bold off and oblique on, so it is slanted even though
    // the font is italic and the original face was not.
    FontFace* variant = CreateFaceVariant(&f.status, f.face, 0, 1);
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->isVariant, 1);
    EXPECT_EQ(IsSyntheticOblique(&f.status, variant), 1);
    EXPECT_EQ(GetSyntheticBoldAdvance(&f.status, variant), 0);
    // Destroyed before the original is used again, to show that a variant does not free the
    // readers it shares with that face.
    DestroyFontFace(variant);
    // The original still answers from the shared readers.
    EXPECT_EQ(GetGlyphForChar(&f.status, f.face, 'B'), 2u);
    EXPECT_EQ(GetAdvanceWidth(&f.status, f.face, 1), 600u);
}

TEST(FontFace, UserDataIsFreedOnReplaceAndDestroy) {
    static int freed = 0;
    freed = 0;
    {
        FaceFixture f(BasicTables());
        ASSERT_NE(f.face, nullptr);
        int first = 1, second = 2;
        // The callbacks add 1 and 10, so the total tells which of them ran and how often: 1 after
        // the replacement, 11 after the face is gone.
        SetFaceUserData(f.face, &first, [](void*) { ++freed; });
        SetFaceUserData(f.face, &second, [](void*) { freed += 10; });
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(GetFaceUserData(f.face), &second);
    }
    // Outside the inner block, because the second callback runs only when the fixture destroys the
    // face.
    EXPECT_EQ(freed, 11);
}

TEST(FontFace, BaselinesWithoutBase) {
    FaceFixture f(BasicTables());
    ASSERT_NE(f.face, nullptr);
    // Without BASE the ideographic box is taken from the line metrics: top 800, bottom -200 and
    // centre (800 - 200) / 2 = 300.
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicTop, false), 800);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicCentre, false), 300);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicBottom, false), -200);
    // Vertical values are shifted up by the descender's 200, which puts roman at 200 and the top
    // at 800 + 200 = 1000.
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicTop, true), 1000);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineRoman, true), 200);
    EXPECT_EQ(GetVerticalOrigin(&f.status, f.face, 1), 800);
    EXPECT_EQ(f.status, 0);
    // Index 6 is past the last baseline: the result is 0 and the status tells it from a real 0.
    // The status had to be 0 until here, as a first error is never replaced.
    EXPECT_EQ(GetBaseline(&f.status, f.face, 6, false), 0);
    EXPECT_EQ(f.status, MakeStatus(6, kModuleFace, kKindBadArgument));
}

TEST(FontFace, BaselinesFromBase) {
    // BASE with a horizontal axis: tags ideo and romn, one DFLT script.
    Bytes base;
    base.U32(0x00010000).U16(8).U16(0);  // header: horizontal axis at 8
    // Axis at 8: BaseTagList at +4, BaseScriptList at +14.
    base.U16(4).U16(14);
    base.U16(2).Tag("ideo").Tag("romn");  // tag list (10 bytes, ends at axis + 14)
    base.U16(1).Tag("DFLT").U16(8);       // script list: one record, BaseScript at +8
    base.U16(6).U16(0).U16(0);            // BaseScript: BaseValues at +6
    // Each offset counts from the start of its own table. BaseValues takes 8 bytes, so the first
    // coordinate is at 8 and the second, 4 bytes later, at 12.
    base.U16(0).U16(2).U16(8).U16(12);    // BaseValues: default index, 2 coords
    // The coordinates follow the order of the tag list: ideo is -120 and romn is 5.
    base.U16(1).S16(-120).U16(1).S16(5);  // coords
    auto tables = BasicTables();
    tables["BASE"] = base.v;
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr) << std::hex << f.status;
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineRoman, false), 5);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicBottom, false), -120);
    // BASE gives only the bottom, so the top is one em above it, -120 + 1000 = 880, and the centre
    // is (-120 + 880) / 2 = 380.
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicTop, false), 880);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicCentre, false), 380);
    // The ascent moves with the roman baseline: 800 + 5.
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineAscent, false), 805);
    // No vertical axis: roman defaults to -descender.
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineRoman, true), 200);
    EXPECT_EQ(GetBaseline(&f.status, f.face, kBaselineIdeographicTop, true), 1000);
}

TEST(FontFace, DeviceWidthsFromHdmxOrScaled) {
    Bytes hdmx;
    hdmx.U16(0).S16(2).U32(8);  // 3 glyphs: records of 2 + 3 padded to 8
    // A record holds the ppem, the largest width and then one width for each glyph, so glyph 1 at
    // 12 ppem is the fourth byte, 5.
    hdmx.U8(12).U8(9).U8(4).U8(5).U8(6).Zeros(3);
    hdmx.U8(16).U8(11).U8(7).U8(8).U8(9).Zeros(3);
    auto tables = BasicTables();
    tables["hdmx"] = hdmx.v;
    FaceFixture f(tables);
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(GetDeviceAdvanceWidth(&f.status, f.face, 1, 12), 5);
    EXPECT_EQ(GetDeviceAdvanceWidth(&f.status, f.face, 2, 16), 9);
    // No record for 13 ppem: 600 * 13 / 1000 = 7.8.
    EXPECT_EQ(GetDeviceAdvanceWidth(&f.status, f.face, 1, 13), 8);
}

TEST(FontFace, AllocationFailuresFreeEverything) {
    auto tables = BasicTables();
    tables["OS/2"] = Os2Table(4, 750, -250, 40, 400, 2, 480, 690, 96);
    const auto bytes = MakeSfnt(tables);
    for (int n = 0; n < 40; ++n) {
        TestAllocator a;
        EngineStatus status = 0;
        FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(source, nullptr);
        // Set only after the source exists and counted from there, so n is the number of blocks
        // the face itself may take.
        a.failAfter = a.allocations + n;
        FontFace* face = CreateFontFace(a.get(), &status, source, 0);
        // Once n covers all that the face needs, creation succeeds; those runs check that a
        // complete face is freed as well.
        if (face == nullptr) {
            EXPECT_EQ(StatusKindOf(status), kKindNoMemory) << n;
        }
        DestroyFontFace(face);
        source->Destroy(source);
        EXPECT_EQ(a.live, 0) << n;
    }
}
