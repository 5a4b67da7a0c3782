// The lookups on small fonts of our own: script and feature selection, shared lookups, the
// filter, unsupported types, pair chaining, and damaged layout tables.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/FontSources.h"
#include "modules/text/engine/LayoutCache.h"
#include "modules/text/engine/OpenTypeLayout.h"
#include "modules/text/fuzz/ExerciseFont.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

constexpr uint32_t kF = 2, kI = 3, kX = 4, kFi = 50;

// Only a DFLT script. ccmp -> lookup 1 (type 8, which the engine does not run); clig and liga
// -> lookup 0, the ligature f i.
std::vector<uint8_t> Gsub() {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(34).U16(72);
    b.U16(1).Tag("DFLT").U16(8);                                           // 10: script list
    b.U16(4).U16(0);                                                       // 18: script
    b.U16(0).U16(0xFFFF).U16(3).U16(0).U16(1).U16(2);                      // 22: default language system
    b.U16(3).Tag("ccmp").U16(20).Tag("clig").U16(26).Tag("liga").U16(32);  // 34: feature list
    b.U16(0).U16(1).U16(1);                                                // ccmp
    b.U16(0).U16(1).U16(0);                                                // clig
    b.U16(0).U16(1).U16(0);                                                // liga
    b.U16(2).U16(6).U16(38);                                               // 72: lookup list
    b.U16(4).U16(0).U16(1).U16(8);                                         // 78: lookup 0
    b.U16(1).U16(8).U16(1).U16(14);                                        // 86: ligature subtable
    b.U16(1).U16(1).U16(kF);                                               // coverage
    b.U16(1).U16(4);                                                       // ligature set
    b.U16(kFi).U16(2).U16(kI);                                             // ligature
    b.U16(8).U16(0).U16(1).U16(8);                                         // 110: lookup 1
    b.U16(1).U16(6).U16(0).U16(1).U16(1).U16(kF);                          // 118: type 8 subtable
    return b.v;
}

// kern: pair adjustment with no second value, so each second glyph starts the next pair.
std::vector<uint8_t> Gpos() {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(30).U16(44);
    b.U16(1).Tag("DFLT").U16(8);
    b.U16(4).U16(0);
    b.U16(0).U16(0xFFFF).U16(1).U16(0);
    b.U16(1).Tag("kern").U16(8);
    b.U16(0).U16(1).U16(0);
    b.U16(1).U16(4);                                        // 44: lookup list
    b.U16(2).U16(0).U16(1).U16(8);                          // 48: lookup 0
    b.U16(1).U16(14).U16(4).U16(0).U16(2).U16(22).U16(28);  // 56: pair format 1
    b.U16(1).U16(2).U16(kF).U16(kI);                        // coverage
    b.U16(1).U16(kI).S16(-100);                             // pairs of f
    b.U16(1).U16(kX).S16(-50);                              // pairs of i
    return b.v;
}

std::vector<uint8_t> LayoutFont() {
    auto tables = BasicTables();
    tables["GSUB"] = Gsub();
    tables["GPOS"] = Gpos();
    return MakeSfnt(tables);
}

struct Fixture {
    TestAllocator a;
    std::vector<uint8_t> bytes = LayoutFont();
    EngineStatus status = 0;
    FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    FontFace* face = CreateFontFace(a.get(), &status, source, 0);
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    Fixture() {
        const uint16_t codes[] = {uint16_t(kF), uint16_t(kI), uint16_t(kX)};
        AppendText(store, codes, 0, 3, DecodeUtf16, 0);
    }
    ~Fixture() {
        DestroyGlyphStore(store);
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
    std::vector<uint32_t> Glyphs() {
        std::vector<uint32_t> g;
        for (int32_t i = 0; i < store->count; ++i) g.push_back(uint32_t(store->records[i].code));
        return g;
    }
};

struct FilterLog {
    int allow = 1;
    std::vector<std::vector<int32_t>> indexes;
    std::vector<std::vector<uint32_t>> features;
};

int LogFilter(void* context, GlyphRun*, const int32_t* indexes, int32_t count, const uint32_t* positions,
              int32_t positionCount) {
    auto* log = static_cast<FilterLog*>(context);
    log->indexes.emplace_back(indexes, indexes + count);
    log->features.emplace_back(positions, positions + positionCount);
    return log->allow;
}

TEST(OpenTypeLookups, MissingScriptFallsBackAndSharedLookupsRunOnce) {
    Fixture f;
    ASSERT_NE(f.face, nullptr);
    EXPECT_EQ(FaceHasScript(&f.status, f.face, true, FontTag("DFLT")), 1);
    EXPECT_EQ(FaceHasScript(&f.status, f.face, true, FontTag("latn")), 0);
    const uint32_t tags[] = {FontTag("liga"), FontTag("clig")};
    EXPECT_EQ(FaceHasLookups(f.face, &f.status, FontTag("GSUB"), FontTag("latn"), FontTag("ENG "), tags, 2), 1);
    FilterLog log;
    FeatureFilter filter{LogFilter, &log};
    const int32_t end = ApplyFeatureLookups(f.face, FontTag("GSUB"), FontTag("latn"), FontTag("ENG "), tags, 2, f.store,
                                            0, 3, 0, 3, &filter);
    EXPECT_EQ(end, 2);
    EXPECT_EQ(f.Glyphs(), (std::vector<uint32_t>{kFi, kX}));
    ASSERT_EQ(log.indexes.size(), 1u);
    EXPECT_EQ(log.indexes[0], (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(log.features[0], (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(f.store->status, 0);
    // The cluster word of the second component went with it.
    EXPECT_EQ(f.store->clusters[1].source & kSourceIndexMask, 2u);
}

TEST(OpenTypeLookups, FilterVetoesAndUnsupportedTypesApplyNothing) {
    {
        Fixture f;
        FilterLog log;
        log.allow = 0;
        FeatureFilter filter{LogFilter, &log};
        const uint32_t tags[] = {FontTag("liga")};
        EXPECT_EQ(ApplyFeatureLookups(f.face, FontTag("GSUB"), FontTag("DFLT"), FontTag("dflt"), tags, 1, f.store, 0, 3,
                                      0, 3, &filter),
                  3);
        EXPECT_EQ(f.Glyphs(), (std::vector<uint32_t>{kF, kI, kX}));
    }
    {
        Fixture f;
        const uint32_t tags[] = {FontTag("ccmp")};
        ApplyFeatureLookups(f.face, FontTag("GSUB"), FontTag("DFLT"), FontTag("dflt"), tags, 1, f.store, 0, 3, 0, 3,
                            nullptr);
        EXPECT_EQ(StatusKindOf(f.store->status), kKindUnsupported);
        EXPECT_EQ(f.Glyphs(), (std::vector<uint32_t>{kF, kI, kX}));
    }
    {
        Fixture f;
        EngineStatus s = 0;
        const uint32_t tags[] = {FontTag("liga")};
        EXPECT_EQ(FaceHasLookups(f.face, &s, FontTag("kern"), FontTag("DFLT"), FontTag("dflt"), tags, 1), 0);
        EXPECT_EQ(StatusKindOf(s), kKindBadArgument);
        s = 0;
        EXPECT_EQ(HasCollectedLookups(f.a.get(), &s, nullptr), 0);
        EXPECT_EQ(StatusKindOf(s), kKindBadArgument);
    }
}

TEST(OpenTypeLookups, PairWithoutSecondValueStartsTheNextPair) {
    Fixture f;
    const uint32_t tags[] = {FontTag("kern")};
    ApplyFeatureLookups(f.face, FontTag("GPOS"), FontTag("DFLT"), FontTag("dflt"), tags, 1, f.store, 0, 3, 0, 3,
                        nullptr);
    EXPECT_EQ(f.store->status, 0);
    EXPECT_EQ(f.store->records[0].xAdvance, -100);
    EXPECT_EQ(f.store->records[1].xAdvance, -50);
    EXPECT_EQ(f.store->records[2].xAdvance, 0);
}

TEST(OpenTypeLookups, SelectionAndCollectionOrder) {
    Fixture f;
    EngineStatus s = 0;
    FeatureSelection* sel = CreateFeatureSelection(f.a.get(), &s, f.face->gsub, FontTag("DFLT"), FontTag("dflt"), 0);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->featureCount, 3u);
    // Asked in the order ccmp, liga: lookup 0 (liga) still comes first.
    const uint32_t tags[] = {FontTag("ccmp"), 0, FontTag("liga")};
    LookupCollection* c = CollectLookups(f.a.get(), &s, f.face->gsub, sel, tags, 3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->count, 2u);
    EXPECT_EQ(c->featurePositions[0], 2u);
    EXPECT_EQ(c->featurePositions[1], 0u);
    EXPECT_LT(c->offsets[0], c->offsets[1]);
    DestroyLookupCollection(c);
    DestroyFeatureSelection(sel);
    EXPECT_EQ(s, 0);
}

TEST(OpenTypeLookups, AllocationFailuresAreReported) {
    for (int budget = 0; budget < 12; ++budget) {
        Fixture f;
        f.a.failAfter = f.a.allocations + budget;
        const uint32_t tags[] = {FontTag("liga"), FontTag("clig")};
        ApplyFeatureLookups(f.face, FontTag("GSUB"), FontTag("DFLT"), FontTag("dflt"), tags, 2, f.store, 0, 3, 0, 3,
                            nullptr);
        f.a.failAfter = -1;
    }
}

namespace {

// ccmp -> lookup 0, the multiple substitution x -> f i; liga -> lookup 1, the ligature f i.
std::vector<uint8_t> SplitThenLigateGsub() {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(32).U16(58);
    b.U16(1).Tag("DFLT").U16(8);                       // 10: script list
    b.U16(4).U16(0);                                   // 18: script
    b.U16(0).U16(0xFFFF).U16(2).U16(0).U16(1);         // 22: default language system
    b.U16(2).Tag("ccmp").U16(14).Tag("liga").U16(20);  // 32: feature list
    b.U16(0).U16(1).U16(0);                            // ccmp
    b.U16(0).U16(1).U16(1);                            // liga
    b.U16(2).U16(6).U16(34);                           // 58: lookup list
    b.U16(2).U16(0).U16(1).U16(8);                     // 64: lookup 0
    b.U16(1).U16(8).U16(1).U16(14);                    // 72: multiple substitution
    b.U16(1).U16(1).U16(kX);                           // coverage
    b.U16(2).U16(kF).U16(kI);                          // sequence
    b.U16(4).U16(0).U16(1).U16(8);                     // 92: lookup 1
    b.U16(1).U16(8).U16(1).U16(14);                    // 100: ligature subtable
    b.U16(1).U16(1).U16(kF);                           // coverage
    b.U16(1).U16(4);                                   // ligature set
    b.U16(kFi).U16(2).U16(kI);                         // ligature
    return b.v;
}

// Allows every action but those starting at a character whose index is a multiple of seven,
// reading the run by position as the layout's filters do.
int EveryButSevenths(void* context, GlyphRun* run, const int32_t* indexes, int32_t count, const uint32_t*, int32_t) {
    auto* calls = static_cast<std::vector<uint32_t>*>(context);
    calls->push_back(GetRunGlyph(run, indexes[0]));
    if (count > 1 && GetRunGlyph(run, indexes[1]) != kI) calls->push_back(0);  // not what the lookup matched
    const uint32_t source = GetRunCharProperties(run, indexes[0]);
    return source == 0 || (source & kSourceIndexMask) % 7 != 0 ? 1 : 0;
}

}  // namespace

// A face of the basic tables and the given GSUB, on an allocator that must end empty.
struct GsubFace {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    EngineStatus status = 0;
    FontTableSource* source = nullptr;
    FontFace* face = nullptr;
    explicit GsubFace(std::vector<uint8_t> gsub) {
        auto tables = BasicTables();
        tables["GSUB"] = std::move(gsub);
        bytes = MakeSfnt(tables);
        source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
        face = CreateFontFace(a.get(), &status, source, 0);
    }
    ~GsubFace() {
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
};

// A long run whose splits make the pairs the ligature then joins: every pass of edits leaves
// the run and its cluster words as a plain list of the same edits would.
TEST(OpenTypeLookups, SplitsThenLigaturesOverALongRun) {
    GsubFace f(SplitThenLigateGsub());
    TestAllocator& a = f.a;
    EngineStatus& status = f.status;
    FontFace* face = f.face;
    ASSERT_NE(face, nullptr);
    std::mt19937 random(5);
    const uint16_t alphabet[] = {uint16_t(kF), uint16_t(kI), uint16_t(kX), uint16_t(kX)};
    std::vector<uint16_t> text;
    for (int k = 0; k < 4000; ++k) text.push_back(alphabet[random() % 4]);
    // The same edits on a plain list: (glyph, cluster word source), x split with a word of 0
    // for its second part where allowed, then f i joined where the f's word allows.
    struct Entry {
        uint32_t glyph, source;
    };
    std::vector<Entry> split;
    for (size_t k = 0; k < text.size(); ++k) {
        const uint32_t word = uint32_t(k) | kSourceCharacterStart;
        if (text[k] == kX && k % 7 != 0) {
            split.push_back({kF, word});
            split.push_back({kI, 0});
        } else {
            split.push_back({text[k], word});
        }
    }
    std::vector<Entry> expected;
    for (size_t k = 0; k < split.size(); ++k) {
        const bool allowed = split[k].source == 0 || (split[k].source & kSourceIndexMask) % 7 != 0;
        if (split[k].glyph == kF && k + 1 < split.size() && split[k + 1].glyph == kI && allowed) {
            expected.push_back({kFi, split[k].source});
            ++k;
        } else {
            expected.push_back(split[k]);
        }
    }
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    std::vector<uint32_t> calls;
    FeatureFilter filter{EveryButSevenths, &calls};
    const uint32_t tags[] = {FontTag("ccmp"), FontTag("liga")};
    const int32_t end = ApplyFeatureLookups(face, FontTag("GSUB"), FontTag("DFLT"), FontTag("dflt"), tags, 2, store, 0,
                                            store->count, 0, store->count, &filter);
    EXPECT_EQ(store->status, 0);
    EXPECT_EQ(store->gapSize, 0);
    ASSERT_EQ(end, int32_t(expected.size()));
    ASSERT_EQ(store->count, end);
    for (int32_t i = 0; i < store->count; ++i) {
        ASSERT_EQ(uint32_t(store->records[i].code), expected[size_t(i)].glyph) << i;
        ASSERT_EQ(store->clusters[i].source, expected[size_t(i)].source) << i;
    }
    EXPECT_EQ(store->clusters[store->count].source, uint32_t(text.size()) | kSourceCharacterStart);
    // The filter saw each action's own glyphs: x to split, f to join with the i after it.
    for (uint32_t g : calls) EXPECT_TRUE(g == kX || g == kF) << g;
    DestroyGlyphStore(store);
}

// One context lookup of three subtables: f x and f i each change the f, a lone x changes the
// x. The f of f i is covered by the first subtable, which does not match, and changed by the
// second; an x is tried only where the third can start.
std::vector<uint8_t> ContextSubtablesGsub() {
    Bytes b;
    b.U32(0x00010000).U16(10).U16(30).U16(44);
    b.U16(1).Tag("DFLT").U16(8);                           // 10: script list
    b.U16(4).U16(0);                                       // 18: script
    b.U16(0).U16(0xFFFF).U16(1).U16(0);                    // 22: default language system
    b.U16(1).Tag("ccmp").U16(8);                           // 30: feature list
    b.U16(0).U16(1).U16(0);                                // 38: ccmp -> lookup 0
    b.U16(3).U16(8).U16(78).U16(100);                      // 44: lookup list
    b.U16(5).U16(0).U16(3).U16(12).U16(26).U16(40);        // 52: lookup 0, context
    b.U16(3).U16(2).U16(1).U16(40).U16(46).U16(0).U16(1);  // 64: f x -> lookup 1 on the f
    b.U16(3).U16(2).U16(1).U16(26).U16(38).U16(0).U16(1);  // 78: f i -> lookup 1 on the f
    b.U16(3).U16(1).U16(1).U16(18).U16(0).U16(2);          // 92: x -> lookup 2
    b.U16(1).U16(1).U16(kF);                               // 104: coverage f
    b.U16(1).U16(1).U16(kX);                               // 110: coverage x
    b.U16(1).U16(1).U16(kI);                               // 116: coverage i
    b.U16(1).U16(0).U16(1).U16(8);                         // 122: lookup 1, single
    b.U16(2).U16(8).U16(1).U16(60);                        // 130: f -> 60
    b.U16(1).U16(1).U16(kF);                               // 138
    b.U16(1).U16(0).U16(1).U16(8);                         // 144: lookup 2, single
    b.U16(2).U16(8).U16(1).U16(61);                        // 152: x -> 61
    b.U16(1).U16(1).U16(kX);                               // 160
    return b.v;
}

TEST(OpenTypeLookups, EachSubtableOfALookupIsTriedWhereItCanStart) {
    GsubFace f(ContextSubtablesGsub());
    ASSERT_NE(f.face, nullptr);
    const uint16_t text[] = {uint16_t(kF), uint16_t(kI), uint16_t(kX), uint16_t(kF), uint16_t(kX), uint16_t(kX)};
    const std::vector<uint32_t> expected = {60, kI, 61, 60, kX, 61};
    // The second run goes through what the face kept of the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        GlyphStore* store = CreateGlyphStore(f.a.get(), &f.status, 0);
        AppendText(store, text, 0, 6, DecodeUtf16, 0);
        const uint32_t tags[] = {FontTag("ccmp")};
        ApplyFeatureLookups(f.face, FontTag("GSUB"), FontTag("DFLT"), FontTag("dflt"), tags, 1, store, 0, store->count,
                            0, store->count, nullptr);
        EXPECT_EQ(store->status, 0);
        std::vector<uint32_t> glyphs;
        for (int32_t i = 0; i < store->count; ++i) glyphs.push_back(uint32_t(store->records[i].code));
        EXPECT_EQ(glyphs, expected);
        DestroyGlyphStore(store);
    }
}

TEST(DamagedLayoutTables, FlippedBytesAndCuts) { fontfuzz::ExerciseDamaged(LayoutFont()); }

// Random damage inside the layout tables of a real font.
TEST(DamagedLayoutTables, RealFontWithDamagedLookups) {
    const char* path = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
    std::vector<uint8_t> font = ReadFile(path);
    if (font.empty()) GTEST_SKIP() << "no Noto Sans";
    // Find GSUB, GPOS and GDEF in the table directory.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    const uint32_t tables = LoadU16(&font[4]);
    for (uint32_t k = 0; k < tables; ++k) {
        const uint8_t* r = &font[12 + 16 * k];
        const uint32_t tag = LoadU32(r);
        if (tag == FontTag("GSUB") || tag == FontTag("GPOS") || tag == FontTag("GDEF"))
            ranges.push_back({LoadU32(r + 8), LoadU32(r + 12)});
    }
    ASSERT_EQ(ranges.size(), 3u);
    std::mt19937 random(56);
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> damaged = font;
        for (int hit = 0; hit < 8; ++hit) {
            const auto& [offset, length] = ranges[random() % ranges.size()];
            // Offsets and counts live in the first bytes of each subtable; damage them most.
            const uint32_t at = offset + uint32_t(random() % (hit < 4 ? std::min<uint32_t>(length, 512) : length));
            damaged[at] = uint8_t(random());
        }
        TestAllocator a;
        EngineStatus status = 0;
        FontTableSource* source = CreateMemoryFontSource(a.get(), &status, damaged.data(), damaged.size(), nullptr);
        FontFace* face = CreateFontFace(a.get(), &status, source, 0);
        if (face != nullptr) fontfuzz::ExerciseLayout(a.get(), face);
        DestroyFontFace(face);
        if (source != nullptr) source->Destroy(source);
        EXPECT_EQ(a.live, 0);
    }
}

}  // namespace

// Coverages the face keeps whole answer every glyph as the table's own search does, sorted or
// not (the search of an unsorted list misses glyphs it lists; so does the copy), and stay
// where they are while the face keeps more; coverages too wide, of an unknown format or cut
// off are left to the search.
TEST(OpenTypeLookups, CoveragesKeptWholeAnswerAsTheSearch) {
    struct Case {
        const char* name;
        std::vector<uint16_t> words;  // format, count, then the entries
        bool kept;
    };
    const std::vector<Case> cases = {
        {"sorted list", {1, 3, 3, 5, 9}, true},
        {"unsorted list", {1, 5, 9, 3, 5, 7, 2}, true},
        {"list with a repeat", {1, 4, 3, 5, 5, 8}, true},
        {"ordered ranges", {2, 2, 10, 12, 0, 20, 25, 3}, true},
        {"overlapping ranges", {2, 2, 20, 25, 0, 10, 30, 6}, true},
        {"range backwards", {2, 2, 12, 10, 0, 14, 15, 1}, true},
        {"index wrapping", {2, 1, 40, 43, 0xFFFE}, true},
        {"empty", {1, 0}, true},
        {"too wide", {1, 2, 1, 9000}, false},
        {"unknown format", {3, 1, 4}, false},
        {"cut off", {1, 200, 4}, false},
    };
    Bytes b;
    b.U32(0x00010000).U16(0).U16(0).U16(0);
    std::vector<uint32_t> offsets;
    // The cut-off case comes last, so that its entries run past the table.
    for (const Case& c : cases) {
        offsets.push_back(uint32_t(b.v.size()));
        for (uint16_t w : c.words) b.U16(w);
    }
    GsubFace f(b.v);
    ASSERT_NE(f.face, nullptr);
    ASSERT_NE(f.face->gsub, nullptr);
    const TableBytes t = LayoutTableBytes(f.face, f.face->gsub);
    std::vector<const CoverageTable*> kept;
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const CoverageTable* table = CachedCoverage(f.face, t, offsets[k]);
        EXPECT_EQ(table != nullptr, cases[k].kept);
        EXPECT_EQ(CachedCoverage(f.face, t, offsets[k]), table);
        kept.push_back(table);
    }
    // Many more asked for (most not coverages at all): the cache grows.
    for (uint32_t offset = 1; offset < 200; ++offset) CachedCoverage(f.face, t, offset);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        if (kept[k] == nullptr) continue;
        EXPECT_EQ(CachedCoverage(f.face, t, offsets[k]), kept[k]);
        for (uint32_t glyph = 0; glyph < 64; ++glyph) {
            EngineStatus status = 0;
            EXPECT_EQ(CoverageOf(*kept[k], glyph), CoverageIndex(t, &status, glyph, offsets[k])) << glyph;
            EXPECT_EQ(status, 0);
        }
    }
}

// A class definition the face keeps stays where it was handed out while the face keeps more
// (the lookups hold on to the ones they read last through a whole run).
TEST(OpenTypeLookups, ClassDefinitionsKeptStayWhereTheyAre) {
    Bytes b;
    b.U32(0x00010000).U16(0).U16(0).U16(0);
    const uint32_t listed = uint32_t(b.v.size());
    b.U16(1).U16(5).U16(3).U16(1).U16(2).U16(0).U16(7);  // format 1: glyphs 5 to 7
    const uint32_t ranges = uint32_t(b.v.size());
    b.U16(2).U16(2).U16(10).U16(12).U16(4).U16(20).U16(21).U16(9);  // format 2
    GsubFace f(b.v);
    ASSERT_NE(f.face, nullptr);
    const TableBytes t = LayoutTableBytes(f.face, f.face->gsub);
    const uint32_t offsets[] = {listed, ranges};
    const ClassTable* kept[] = {CachedClasses(f.face, t, listed), CachedClasses(f.face, t, ranges)};
    ASSERT_NE(kept[0], nullptr);
    ASSERT_NE(kept[1], nullptr);
    for (uint32_t offset = 1; offset < 200; ++offset) CachedClasses(f.face, t, offset);
    for (int k = 0; k < 2; ++k) {
        for (uint32_t glyph = 0; glyph < 32; ++glyph) {
            EngineStatus status = 0;
            EXPECT_EQ(ClassOf(*kept[k], glyph), GlyphClass(t, &status, glyph, offsets[k])) << k << " " << glyph;
        }
    }
}

// GDEF's glyph classes, which every run asks for, are found once for the face's own GDEF and
// answer as the definition does; another table's definition is not taken for them.
TEST(OpenTypeLookups, GlyphClassesOfTheFacesGdefAreFoundOnce) {
    Bytes gdef;
    gdef.U32(0x00010000).U16(12).U16(0).U16(0).U16(0);
    gdef.U16(2).U16(1).U16(5).U16(7).U16(3);  // 12: format 2, glyphs 5 to 7 class 3
    Bytes gsub;
    gsub.U32(0x00010000).U16(10).U16(0).U16(0);
    gsub.U16(1).U16(20).U16(2).U16(1).U16(2);  // 10: format 1, glyph 20 class 1, 21 class 2
    TestAllocator a;
    EngineStatus status = 0;
    auto tables = BasicTables();
    tables["GSUB"] = gsub.v;
    tables["GDEF"] = gdef.v;
    const std::vector<uint8_t> bytes = MakeSfnt(tables);
    FontTableSource* source = CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    FontFace* face = CreateFontFace(a.get(), &status, source, 0);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->gdef, nullptr);
    const TableBytes own = LayoutTableBytes(face, face->gdef), other = LayoutTableBytes(face, face->gsub);
    const ClassTable* classes = CachedGlyphClasses(face, own);
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(classes, CachedClasses(face, own, 12));
    EXPECT_EQ(CachedGlyphClasses(face, own), classes);
    const ClassTable* otherClasses = CachedGlyphClasses(face, other);
    ASSERT_NE(otherClasses, nullptr);
    EXPECT_EQ(otherClasses, CachedClasses(face, other, 10));
    EXPECT_EQ(CachedGlyphClasses(face, own), classes);
    for (uint32_t glyph = 0; glyph < 32; ++glyph) {
        EngineStatus local = 0;
        EXPECT_EQ(ClassOf(*classes, glyph), GlyphClass(own, &local, glyph, 12)) << glyph;
        EXPECT_EQ(ClassOf(*otherClasses, glyph), GlyphClass(other, &local, glyph, 10)) << glyph;
        EXPECT_EQ(local, 0);
    }
    EXPECT_EQ(CachedGlyphClasses(face, TableBytes{}), nullptr);
    DestroyFontFace(face);
    source->Destroy(source);
    EXPECT_EQ(a.live, 0);
}

namespace {

// Lookup 0: cursive attachment, the exit of glyph 10 at (500, 100) to the entry of glyph 11
// at (20, 30). Lookup 1: mark-to-base, mark 21 anchored at (50, 0) on base 20 at (300, 700).
std::vector<uint8_t> AttachmentGpos() {
    Bytes b;
    b.U32(0x00010000).U16(0).U16(0).U16(10);
    b.U16(2).U16(6).U16(48);                                // 10: lookup list
    b.U16(3).U16(0).U16(1).U16(8);                          // 16: lookup 0
    b.U16(1).U16(14).U16(2).U16(0).U16(22).U16(28).U16(0);  // 24: cursive subtable
    b.U16(1).U16(2).U16(10).U16(11);                        // coverage
    b.U16(1).S16(500).S16(100).U16(1).S16(20).S16(30);      // exit of 10, entry of 11
    b.U16(4).U16(0).U16(1).U16(8);                          // 58: lookup 1
    b.U16(1).U16(12).U16(18).U16(1).U16(24).U16(36);        // 66: mark-to-base subtable
    b.U16(1).U16(1).U16(21).U16(1).U16(1).U16(20);          // mark and base coverages
    b.U16(1).U16(0).U16(6).U16(1).S16(50).S16(0);           // mark array
    b.U16(1).U16(4).U16(1).S16(300).S16(700);               // base array
    return b.v;
}

struct AttachmentRun {
    TestAllocator a;
    std::vector<uint8_t> table = AttachmentGpos();
    EngineStatus status = 0;
    FontTableReader* reader = CreateBufferTableReader(a.get(), &status, table.data(), int64_t(table.size()));
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    AttachmentRun(uint16_t first, uint16_t second, int32_t firstAdvance, int32_t secondAdvance, uint32_t level) {
        const uint16_t codes[] = {first, second};
        AppendText(store, codes, 0, 2, DecodeUtf16, 0);
        store->records[0].xAdvance = firstAdvance;
        store->records[1].xAdvance = secondAdvance;
        for (int32_t i = 0; i < 2; ++i) SetRecordLevel(store, i, level);
    }
    ~AttachmentRun() {
        DestroyGlyphStore(store);
        reader->Release(reader);
        EXPECT_EQ(a.live, 0);
    }
    void Apply(uint32_t lookup) {
        uint32_t offsets[] = {lookup == 0 ? 16u : 58u};
        uint32_t positions[] = {0};
        LookupCollection c{a.get(), 1, offsets, positions};
        ApplyLookups(a.get(), &status, store, FontTag("GPOS"), reader, nullptr, nullptr, &c, 0, 2, 0, 2, nullptr,
                     nullptr, nullptr);
    }
    // x placement, y placement, x advance, y advance.
    std::array<int32_t, 4> At(int32_t i) {
        return {GetRunGlyphXPlacement(store, i), GetRunGlyphYPlacement(store, i), GetRunGlyphXAdvance(store, i),
                GetRunGlyphYAdvance(store, i)};
    }
};

}  // namespace

// The positions an attachment gives, by its anchors, both ways along the line.
TEST(OpenTypeLookups, CursiveAndMarkAttachmentPlaceByTheirAnchors) {
    using Position = std::array<int32_t, 4>;
    struct Case {
        const char* name;
        uint32_t lookup;
        uint16_t first, second;
        int32_t firstAdvance, secondAdvance;
        uint32_t level;
        Position a, b;
    };
    const Case cases[] = {
        {"cursive, left to right", 0, 10, 11, 600, 400, 0, {0, 0, 500, 100}, {-20, -30, 380, -30}},
        {"cursive, right to left", 0, 10, 11, 600, 400, 1, {-500, -100, 100, 100}, {0, 0, 20, 30}},
        {"mark, left to right", 1, 20, 21, 600, 0, 0, {0, 0, 600, 0}, {-350, 700, 0, 0}},
        {"mark, right to left", 1, 20, 21, 600, 0, 1, {0, 0, 600, 0}, {250, 700, 0, 0}},
    };
    for (const Case& c : cases) {
        AttachmentRun run(c.first, c.second, c.firstAdvance, c.secondAdvance, c.level);
        run.store->clusters[0].source |= kSourceAtom;
        run.store->clusters[1].source &= ~kSourceAtom;
        run.store->records[1].attachment = 1u << 11;
        run.Apply(c.lookup);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.At(0), c.a) << c.name;
        EXPECT_EQ(run.At(1), c.b) << c.name;
        EXPECT_EQ(run.store->records[1].attachment, 1u << 9) << c.name;  // attached, no longer pending
    }
    // A run whose every glyph starts a cluster has no marks to attach.
    AttachmentRun atoms(20, 21, 600, 0, 0);
    atoms.store->clusters[0].source |= kSourceAtom;
    atoms.store->clusters[1].source |= kSourceAtom;
    atoms.Apply(1);
    EXPECT_EQ(atoms.At(1), (std::array<int32_t, 4>{0, 0, 0, 0}));
}
