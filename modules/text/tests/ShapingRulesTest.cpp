// The shaping pipeline's own rules on small fonts the test writes: special spaces, composition
// when a font lacks the parts, font fallback, shaping-run cuts and unit conversion, Arabic
// joining forms, the SARA AM split, Tibetan mark order, glyph moves and feature rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/OpenTypeFeatureRun.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// A font of 1000 units per em mapping the given characters to glyphs 1, 2, ... with advances
// 100, 200, ...
struct SmallFont {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    EngineStatus status = 0;
    explicit SmallFont(const std::vector<uint32_t>& characters,
                       const std::map<std::string, std::vector<uint8_t>>& layoutTables = {}) {
        std::map<uint32_t, uint32_t> map;
        std::vector<std::pair<uint32_t, int32_t>> metrics{{0, 0}};
        for (size_t k = 0; k < characters.size(); ++k) {
            map[characters[k]] = uint32_t(k + 1);
            metrics.push_back({uint32_t(100 * (k + 1)), 0});
        }
        std::map<std::string, std::vector<uint8_t>> tables = layoutTables;
        tables["head"] = HeadTable(1000);
        tables["hhea"] = HheaTable(800, -200, 0, uint32_t(metrics.size()));
        tables["hmtx"] = HmtxTable(metrics);
        tables["cmap"] = Format4Cmap(map);
        bytes = MakeSfnt(tables);
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        face = CreateFontFace(a.get(), &status, source, 0);
    }
    ~SmallFont() {
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
    }
};

struct TextRun {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    TextRun(const std::u16string& text, FontFace* face, int32_t size = 1000 * 2048 / 1000, int32_t level = 0) {
        store = CreateGlyphStore(a.get(), &status, level);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        for (int32_t i = 0; i < store->count; ++i) {
            store->records[i].font = face;
            store->records[i].size = size;
        }
    }
    ~TextRun() {
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    void Shape(FallbackFontList* list = nullptr) {
        AnalyzeParagraph(store, 0, store->count);
        store->count = ShapeRuns(store, 0, store->count, list, 0);
    }
    std::vector<int32_t> Codes() const {
        std::vector<int32_t> codes;
        for (int32_t i = 0; i < store->count; ++i) codes.push_back(store->records[i].code);
        return codes;
    }
    std::vector<int32_t> Advances() const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < store->count; ++i) out.push_back(store->records[i].xAdvance);
        return out;
    }
};

}  // namespace

TEST(ShapingRules, AnEmptyRangeChangesNothing) {
    SmallFont font({'a'});
    TextRun run(u"a", font.face);
    EXPECT_EQ(ShapeRuns(run.store, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(ShapeRuns(run.store, 1, 1, nullptr, 0), 1);
    EXPECT_EQ(run.store->records[0].code, 'a');
}

TEST(ShapingRules, SpecialSpacesTakeTheirWidths) {
    SmallFont font({' ', '0', 'a'});  // space 100, zero 200, a 300 units
    // An em of one pixel (2048 layout units).
    TextRun run(u"a\u2007a\u200Ba\u2002", font.face, 2048);
    run.Shape();
    ASSERT_EQ(run.store->count, 6);
    EXPECT_EQ(run.Codes(), (std::vector<int32_t>{3, 1, 3, 1, 3, 1}));
    // Figure space: the zero's advance (200/1000 em); zero width space 0; en space half the em.
    EXPECT_EQ(run.Advances(), (std::vector<int32_t>{614, 410, 614, 0, 614, 1024}));
    EXPECT_EQ(RecordKind(run.store, 1), 3u);
    // The zero width space is an ignorable: a space glyph without advance.
    EXPECT_NE(run.store->records[3].flags & kRecordSynthesized, 0u);

    // The fractions are of the size itself, exact at a large size (24 pixels).
    struct Case {
        char16_t code;
        int32_t width;
    };
    const Case cases[] = {{0x2004, 16384}, {0x2005, 12288}, {0x2006, 8192}, {0x2009, 6144},
                          {0x200A, 2048},  {0x205F, 9830},  {0x3000, 49152}};
    for (const Case& c : cases) {
        TextRun large(std::u16string(1, c.code), font.face, 24 * 2048);
        large.Shape();
        ASSERT_EQ(large.store->count, 1);
        EXPECT_EQ(RecordKind(large.store, 0), 3u) << std::hex << int(c.code);
        EXPECT_EQ(large.Advances(), (std::vector<int32_t>{c.width})) << std::hex << int(c.code);
    }
}

TEST(ShapingRules, AClusterTheFontLacksComposesOrFallsBack) {
    SmallFont precomposed({0xE9, 0xAC01});
    TextRun accent(u"e\u0301\u1100\u1161\u11A8", precomposed.face);
    accent.Shape();
    EXPECT_EQ(accent.Codes(), (std::vector<int32_t>{1, 2}));

    // Neither the font nor composition: the fallback list's font shows it and is recorded.
    SmallFont latin({'a'}), greek({0x3B1});
    TestAllocator listAllocator;
    EngineStatus status = 0;
    FontLoader loader{[](FontLoader*, FontEngineAllocator*, EngineStatus*, void* d, void*) { return d; }};
    FallbackFontList* list = FallbackFontList::Create(listAllocator.get(), &status, &loader);
    FallbackFontList::AddForScript(list, 20, DefaultLocaleEntry(), greek.face);
    TextRun mixed(u"a\u03B1\u05D0", latin.face);
    mixed.Shape(list);
    EXPECT_EQ(mixed.Codes(), (std::vector<int32_t>{1, 1, 0}));  // Hebrew: nobody maps it, glyph 0
    EXPECT_EQ(mixed.store->records[1].font, greek.face);
    EXPECT_NE(mixed.store->records[1].flags & kRecordFromFallback, 0u);
    EXPECT_EQ(mixed.store->records[0].flags & kRecordFromFallback, 0u);
    FallbackFontList::Destroy(list, nullptr);
}

TEST(ShapingRules, SizesCutShapingRunsAndScaleUnits) {
    SmallFont font({'a', 'b'});
    TextRun run(u"abab", font.face, 2048);
    run.store->records[2].size = 4096;
    run.store->records[3].size = 4096;
    run.Shape();
    EXPECT_EQ(run.Advances(), (std::vector<int32_t>{205, 410, 410, 819}));
}

TEST(ShapingRules, ArabicJoiningForms) {
    // beh, fatha (transparent), beh, space, beh, alef, beh
    SmallFont font({0x628, 0x64E, 0x20, 0x627});
    TextRun run(u"\u0628\u064E\u0628 \u0628 \u0628\u0627\u0628", font.face, 2048, -1);
    AnalyzeParagraph(run.store, 0, run.store->count);
    ShaperFor(1).Prepare(run.store, 0, run.store->count);
    std::vector<uint32_t> forms;
    for (int32_t i = 0; i < run.store->count; ++i) forms.push_back(RecordShapingClass(run.store, i));
    // initial, transparent, final; space; isolated; space; initial, final (alef joins only
    // before it), isolated.
    EXPECT_EQ(forms, (std::vector<uint32_t>{1, 4, 3, 0, 0, 0, 1, 3, 0}));
    EXPECT_NE(run.store->records[1].flags & kRecordZeroAdvance, 0u);
}

TEST(ShapingRules, SaraAmSplitsAndTibetanMarksSort) {
    SmallFont font({0x20});
    TextRun thai(u"\u0E01\u0E48\u0E33", font.face);
    AnalyzeParagraph(thai.store, 0, thai.store->count);
    const int32_t end = ShaperFor(60).Prepare(thai.store, 0, thai.store->count);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(thai.Codes(), (std::vector<int32_t>{0x0E01, 0x0E4D, 0x0E48, 0x0E32}));

    TextRun tibetan(u"\u0F40\u0F77 \u0F40\u0F72\u0F71", font.face);
    AnalyzeParagraph(tibetan.store, 0, tibetan.store->count);
    const int32_t tibetanEnd = ShaperFor(61).Prepare(tibetan.store, 0, tibetan.store->count);
    EXPECT_EQ(tibetanEnd, 8);
    EXPECT_EQ(tibetan.Codes(), (std::vector<int32_t>{0x0F40, 0x0FB2, 0x0F71, 0x0F80, 0x20, 0x0F40, 0x0F71, 0x0F72}));
}

TEST(ShapingRules, MovingRecordsKeepsBoundaries) {
    SmallFont font({'a'});
    TextRun run(u"abcde", font.face);
    for (int32_t i = 0; i <= 5; ++i) run.store->clusters[i].reserved = uint16_t(i);
    MoveRecords(run.store, 3, 4, 1);  // d before b
    EXPECT_EQ(run.Codes(), (std::vector<int32_t>{'a', 'd', 'b', 'c', 'e'}));
    MoveRecords(run.store, 1, 3, 5);  // the pair d b to the end
    EXPECT_EQ(run.Codes(), (std::vector<int32_t>{'a', 'c', 'e', 'd', 'b'}));
    EXPECT_EQ(run.store->clusters[4].reserved, 2);  // the word inside the pair went with it
    MoveRecords(run.store, 1, 2, 2);  // inside [from, to]: nothing
    EXPECT_EQ(run.Codes(), (std::vector<int32_t>{'a', 'c', 'e', 'd', 'b'}));
}

TEST(ShapingRules, FeatureListsFollowTheRunsSettings) {
    SmallFont font({'1'});
    TextRun run(u"11", font.face);
    SettingsSummary plain = SummarizeSettings(run.store, 0, 2);
    run.store->records[1].flags2 |= 2u << 6;  // old-style digits
    SettingsSummary oldStyle = SummarizeSettings(run.store, 0, 2);
    uint32_t tags[kMaxGsubFeatures];
    FeatureRule rules[kMaxGsubFeatures];
    FeatureRule defaults[kDefaultGsubFeatureCount];
    for (auto& r : defaults) r = FeatureRule{nullptr, 0, 0, 0};
    defaults[5] = FeatureRule{nullptr, 0, 3, 1};  // lnum
    defaults[6] = FeatureRule{nullptr, 0, 3, 2};  // onum
    defaults[32] = FeatureRule{nullptr, 0, 8, 1};  // liga
    defaults[34] = FeatureRule{nullptr, 0, 9, 1};  // dlig
    BuildFeatureList(plain, tags, kMaxGsubFeatures, rules, kMaxGsubFeatures, DefaultGsubTags(), defaults,
                     kDefaultGsubFeatureCount);
    EXPECT_EQ(tags[5], 0u);
    EXPECT_EQ(tags[6], 0u);
    EXPECT_EQ(tags[32], FontTag("liga"));  // fresh positions allow standard ligatures
    EXPECT_EQ(tags[34], 0u);
    BuildFeatureList(oldStyle, tags, kMaxGsubFeatures, rules, kMaxGsubFeatures, DefaultGsubTags(), defaults,
                     kDefaultGsubFeatureCount);
    EXPECT_EQ(tags[5], 0u);
    EXPECT_EQ(tags[6], FontTag("onum"));
}

TEST(ShapingRules, CaseTransforms) {
    SmallFont font({'a'});
    TextRun upper(u"a\u00DFb", font.face);
    EXPECT_EQ(ApplyCaseTransform(upper.store, 0, 3, 1), 4);
    EXPECT_EQ(upper.Codes(), (std::vector<int32_t>{'A', 'S', 'S', 'B'}));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(RecordCaseValue(upper.store, i), 2u);
    TextRun caps(u"aB1", font.face);
    EXPECT_EQ(ApplyCaseTransform(caps.store, 0, 3, 3), 3);
    EXPECT_EQ(caps.Codes(), (std::vector<int32_t>{'A', 'B', '1'}));
    EXPECT_EQ(RecordCaseValue(caps.store, 0), 3u);
    EXPECT_EQ(RecordCaseValue(caps.store, 1), 0u);
    TextRun turkish(u"Iiz", font.face);
    for (int32_t i = 0; i < 3; ++i) turkish.store->records[i].object = const_cast<LocaleLanguageEntry*>(FindLocaleEntry("tr", 2));
    ApplyCaseTransform(turkish.store, 0, 3, 2);
    EXPECT_EQ(turkish.Codes(), (std::vector<int32_t>{0x131, 'i', 'z'}));
}

TEST(ShapingRules, SymbolFontsMapTheirPrivateUseCodes) {
    TestAllocator a;
    std::map<uint32_t, uint32_t> map{{0xF041, 1}, {0xF042, 2}};
    std::vector<uint8_t> bytes = MakeSfnt({{"head", HeadTable(1000)},
                                           {"hhea", HheaTable(800, -200, 0, 3)},
                                           {"hmtx", HmtxTable({{0, 0}, {500, 0}, {600, 0}})},
                                           {"cmap", Format4Cmap(map, 3, 0)}});
    EngineStatus status = 0;
    FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    FontFace* face = CreateFontFace(a.get(), &status, source, 0);
    ASSERT_NE(face, nullptr);
    {
        TextRun run(u"ABC", face);
        RemapSymbolFontCharacters(run.store, 0, 3);
        EXPECT_EQ(run.Codes(), (std::vector<int32_t>{0xF041, 0xF042, 'C'}));
        EXPECT_EQ(CountLeafGlyphs(run.store, 0, 3), 3);
    }
    DestroyFontFace(face);
    source->Destroy(source);
}

TEST(ShapingRules, BaselinesPlaceGlyphsAndGraphics) {
    SmallFont font({'a'});
    TextRun run(u"aa", font.face, 2048);
    run.Shape();
    const int32_t positions[6] = {-1800, -900, 400, 0, -1600, 400};
    GlyphAttributes* shifted = WritableAttributes(run.store, 1);
    shifted->baselineShift = 100;
    shifted->alignmentBaseline = 0;
    PlaceBaselines(run.store, 0, 2, positions);
    EXPECT_EQ(run.store->records[0].attributes->auxValue, 0);  // roman on roman
    EXPECT_EQ(run.store->records[1].attributes->auxValue, 100 - 1800);
}

// A Thai font without GSUB: marks over tall and descending consonants take the shifted and
// lowered private-use forms such fonts carry.
TEST(ShapingRules, ThaiLegacyFormsWithoutGsub) {
    const std::vector<uint32_t> characters = {0x0E1B, 0x0E48, 0x0E34, 0x0E01, 0x0E0D, 0x0E38, 0x0E0E,
                                              0xF705, 0xF701, 0xF713, 0xF70A, 0xF70F, 0xF718,
                                              0x0E81, 0x0EC8};
    SmallFont font(characters);
    auto glyph = [&](uint32_t c) {
        for (size_t k = 0; k < characters.size(); ++k) {
            if (characters[k] == c) return int32_t(k + 1);
        }
        return 0;
    };
    struct Case {
        std::u16string text;
        std::vector<uint32_t> shown;
    } cases[] = {
        {u"\u0E1B\u0E48", {0x0E1B, 0xF705}},
        {u"\u0E1B\u0E34\u0E48", {0x0E1B, 0xF701, 0xF713}},
        {u"\u0E01\u0E48", {0x0E01, 0xF70A}},
        {u"\u0E0D\u0E38", {0xF70F, 0x0E38}},
        {u"\u0E0E\u0E38", {0x0E0E, 0xF718}},
        // Lao has no legacy forms: its tone mark stays as it is.
        {u"\u0E81\u0EC8", {0x0E81, 0x0EC8}},
    };
    for (const Case& c : cases) {
        TextRun run(c.text, font.face);
        run.Shape();
        std::vector<int32_t> expected;
        for (uint32_t s : c.shown) expected.push_back(glyph(s));
        EXPECT_EQ(run.Codes(), expected);
    }
}

// The Indic and Khmer preparation: joiners leave their effect in the permission masks of the
// positions around them, two-part vowel signs split, and every record gets its category.
TEST(ShapingRules, IndicPreparationMasksAndCategories) {
    SmallFont font({0x20});
    constexpr uint32_t kAny = 99;  // a mask the case does not look at
    struct Case {
        const char* name;
        uint32_t script;
        std::u16string text;
        std::vector<int32_t> codes;
        std::vector<uint32_t> categories;
        std::vector<uint32_t> masks;  // positions 1 to count - 1
    } cases[] = {
        // ZWNJ after a virama: broken on both sides, so neither "half" nor "cjct" applies.
        {"zwnj", kScriptDevanagari, u"\u0915\u094D\u200C\u0937", {0x0915, 0x094D, 0x0937}, {1, 2, 1}, {0, 0}},
        // ZWJ after a virama: half forms still apply ("half" needs a mask other than 0).
        {"zwj", kScriptDevanagari, u"\u0915\u094D\u200D\u0937", {0x0915, 0x094D, 0x0937}, {1, 2, 1}, {1, 0}},
        {"conjunct", kScriptDevanagari, u"\u0915\u094D\u0937", {0x0915, 0x094D, 0x0937}, {1, 2, 1}, {3, 3}},
        // A syllable-final virama keeps its consonant out of a half form.
        {"final virama", kScriptDevanagari, u"\u0915\u094D", {0x0915, 0x094D}, {1, 2}, {0}},
        // RA and virama form the reph.
        {"reph", kScriptDevanagari, u"\u0930\u094D\u0915\u093F", {0x0930, 0x094D, 0x0915, 0x093F},
         {0x71, 0x71, 1, 0x04}, {3, 3, 3}},
        // Bengali O sign: its pre-base part and its post-base part.
        {"two-part sign", 4, u"\u0995\u09CB", {0x0995, 0x09C7, 0x09BE}, {1, 0x04, 0x14}, {3, 3}},
        // Malayalam RA after a virama: a pre-base reordering consonant with its virama.
        {"pre-base ra", 38, u"\u0D15\u0D4D\u0D30\u0D46", {0x0D15, 0x0D4D, 0x0D30, 0x0D46}, {1, 0xC1, 0xC1, 0x04},
         {3, 3, 3}},
        // Khmer O sign takes its pre-base E part first; a register shifter before an above
        // vowel sign becomes a below-base mark.
        {"khmer split", kScriptKhmer, u"\u1780\u17C4", {0x1780, 0x17C1, 0x17C4}, {1, 0x04, 0x14}, {kAny, 3}},
        {"register shifter", kScriptKhmer, u"\u1780\u17C9\u17B7", {0x1780, 0x17C9, 0x17B7}, {1, 0x35, 0x24},
         {3, 3}},
    };
    for (const Case& c : cases) {
        TextRun run(c.text, font.face);
        AnalyzeParagraph(run.store, 0, run.store->count);
        const int32_t end = ShaperFor(c.script).Prepare(run.store, 0, run.store->count);
        EXPECT_EQ(run.store->status, 0) << c.name;
        EXPECT_EQ(end, int32_t(c.codes.size())) << c.name;
        run.store->count = end;
        EXPECT_EQ(run.Codes(), c.codes) << c.name;
        std::vector<uint32_t> categories, masks;
        for (int32_t i = 0; i < end; ++i) categories.push_back(RecordShapingClass(run.store, i));
        for (int32_t p = 1; p < end; ++p) {
            const uint32_t expected = c.masks[size_t(p - 1)];
            masks.push_back(expected == kAny ? kAny : run.store->clusters[p].boundary & 15u);
        }
        EXPECT_EQ(categories, c.categories) << c.name;
        EXPECT_EQ(masks, c.masks) << c.name;
    }
}

// A font without GSUB has none of the script's new tags: the older order of below-base forms
// (virama after the consonant) is used, and nothing is reordered or substituted.
TEST(ShapingRules, IndicWithoutGsubKeepsLogicalOrder) {
    const std::vector<uint32_t> characters = {0x0915, 0x093F, 0x0930, 0x094D, 0x0995, 0x09CD, 0x09AC};
    SmallFont font(characters);
    auto glyph = [&](uint32_t c) {
        for (size_t k = 0; k < characters.size(); ++k) {
            if (characters[k] == c) return int32_t(k + 1);
        }
        return 0;
    };
    struct Case {
        std::u16string text;
        std::vector<uint32_t> shown;
    } cases[] = {
        {u"\u0915\u093F", {0x0915, 0x093F}},                  // the I sign stays after its base
        {u"\u0930\u094D\u0915", {0x0930, 0x094D, 0x0915}},    // no reph moves
        {u"\u0995\u09CD\u09AC", {0x0995, 0x09AC, 0x09CD}},    // below-base BA before its virama
    };
    for (const Case& c : cases) {
        TextRun run(c.text, font.face);
        run.Shape();
        EXPECT_EQ(run.store->status, 0);
        std::vector<int32_t> expected;
        for (uint32_t s : c.shown) expected.push_back(glyph(s));
        EXPECT_EQ(run.Codes(), expected);
    }
}

// A GSUB of one script (DFLT) whose "ccmp" ligates glyphs first and second into ligature.
std::vector<uint8_t> CcmpLigatureGsub(uint16_t first, uint16_t second, uint16_t ligature) {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(30).U16(44);
    b.U16(1).Tag("DFLT").U16(8);                       // 10: script list
    b.U16(4).U16(0);                                   // 18: script
    b.U16(0).U16(0xFFFF).U16(1).U16(0);                // 22: default language system
    b.U16(1).Tag("ccmp").U16(8);                       // 30: feature list
    b.U16(0).U16(1).U16(0);                            // 38: ccmp -> lookup 0
    b.U16(1).U16(4);                                   // 44: lookup list
    b.U16(4).U16(0).U16(1).U16(8);                     // 48: lookup 0, ligatures
    b.U16(1).U16(8).U16(1).U16(14);                    // 56: ligature subtable
    b.U16(1).U16(1).U16(first);                        // coverage
    b.U16(1).U16(4);                                   // ligature set
    b.U16(ligature).U16(2).U16(second);                // ligature
    return b.v;
}

// A GSUB of one script (DFLT) whose feature `tag` ligates two glyphs `first` into ligature,
// skipping marks between them; with a GDEF that makes glyph 2 a mark.
std::map<std::string, std::vector<uint8_t>> MarkSkippingLigature(const char* tag, uint16_t first, uint16_t ligature) {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(30).U16(44);
    b.U16(1).Tag("DFLT").U16(8);                       // 10: script list
    b.U16(4).U16(0);                                   // 18: script
    b.U16(0).U16(0xFFFF).U16(1).U16(0);                // 22: default language system
    b.U16(1).Tag(tag).U16(8);                          // 30: feature list
    b.U16(0).U16(1).U16(0);                            // 38: feature -> lookup 0
    b.U16(1).U16(4);                                   // 44: lookup list
    b.U16(4).U16(0x0008).U16(1).U16(8);                // 48: lookup 0, ligatures ignoring marks
    b.U16(1).U16(8).U16(1).U16(14);                    // 56: ligature subtable
    b.U16(1).U16(1).U16(first);                        // coverage
    b.U16(1).U16(4);                                   // ligature set
    b.U16(ligature).U16(2).U16(first);                 // ligature
    Bytes gdef;
    gdef.U32(0x00010000).U16(12).U16(0).U16(0).U16(0);  // glyph classes at 12
    gdef.U16(1).U16(1).U16(3).U16(1).U16(3).U16(2);     // glyphs 1-3: base, mark, ligature
    return {{"GSUB", b.v}, {"GDEF", gdef.v}};
}

// A positional feature asks its form of the letters the lookup matched, not of a mark it
// skips between them: two isolated alefs around a fatha take the "isol" ligature, and a
// feature of another form leaves them.
TEST(ShapingRules, ArabicFormsAreAskedOfTheMatchedLettersOnly) {
    struct Case {
        const char* feature;
        std::vector<int32_t> codes;
    } cases[] = {{"isol", {3, 2}}, {"fina", {1, 2, 1}}, {"init", {1, 2, 1}}};
    for (const Case& c : cases) {
        // alef glyph 1, fatha glyph 2 (a mark), the ligature glyph 3
        SmallFont font({0x627, 0x64E, 'x'}, MarkSkippingLigature(c.feature, 1, 3));
        TextRun run(u"\u0627\u064E\u0627", font.face, 2048, -1);
        run.Shape();
        EXPECT_EQ(run.store->status, 0) << c.feature;
        EXPECT_EQ(run.Codes(), c.codes) << c.feature;
    }
}

// A space the font lacks is drawn as a space of its own width: no feature joins a glyph
// across it, neither the shared features nor a script shaper's own.
TEST(ShapingRules, SynthesizedSpacesBlockEveryShapersFeatures) {
    struct Case {
        const char* name;
        char16_t letter;
    } cases[] = {{"latin", u'a'}, {"devanagari", 0x0915}, {"thai", 0x0E01}, {"tibetan", 0x0F40}};
    for (const Case& c : cases) {
        // The letter is glyph 1, the space glyph 2; ccmp would make glyph 3 of the two.
        SmallFont font({uint32_t(c.letter), 0x20, 'x'}, {{"GSUB", CcmpLigatureGsub(1, 2, 3)}});
        TextRun joined(std::u16string{c.letter, u' '}, font.face, 2048);
        joined.Shape();
        EXPECT_EQ(joined.Codes(), (std::vector<int32_t>{3})) << c.name;  // the font's ligature works

        TextRun run(std::u16string{c.letter, u'\u2004'}, font.face, 2048);
        run.Shape();
        EXPECT_EQ(run.store->status, 0) << c.name;
        EXPECT_EQ(run.Codes(), (std::vector<int32_t>{1, 2})) << c.name;
        ASSERT_EQ(run.store->count, 2) << c.name;
        EXPECT_EQ(RecordKind(run.store, 1), 3u) << c.name;
    }
}
