// Clusters, word starts, scripts and pair adjustment: the cases the rules name, and cluster and
// word boundaries against ICU's break iterators on text both treat alike.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <set>
#include <string>
#include <vector>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/ClusterAnalysis.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

struct Analyzed {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    explicit Analyzed(const std::u16string& text) {
        store = CreateGlyphStore(a.get(), &status, -1);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
    }
    ~Analyzed() {
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    // Positions (in UTF-16 units of the text) whose cluster word carries the bit.
    std::vector<int32_t> Marked(uint32_t bit) const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i <= store->count; ++i) {
            if (store->clusters[i].source & bit) out.push_back(int32_t(store->clusters[i].source & kSourceIndexMask));
        }
        return out;
    }
    std::vector<uint32_t> Scripts() const {
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < store->count; ++i) out.push_back(RecordScript(store, i));
        return out;
    }
};

std::vector<int32_t> IcuBoundaries(UBreakIteratorType type, const std::u16string& text, bool wordStartsOnly) {
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(type, "en", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
    std::vector<int32_t> out;
    for (int32_t b = ubrk_first(it); U_SUCCESS(error) && b != UBRK_DONE; b = ubrk_next(it)) out.push_back(b);
    ubrk_close(it);
    (void)wordStartsOnly;
    return out;
}

}  // namespace

TEST(ClusterAnalysis, ClusterRules) {
    struct Case {
        std::u16string text;
        std::vector<int32_t> starts;  // with the end position
    } cases[] = {
        {u"e\u0301x", {0, 2, 3}},
        {u"a\r\nb", {0, 1, 3, 4}},
        {u"\u1100\u1161\u11A8z", {0, 3, 4}},
        {u"\U0001F1E9\U0001F1EA\U0001F1EB", {0, 6}},  // every regional indicator joins
        {u"\u0915\u094D\u0937", {0, 3}},              // KA, VIRAMA, SSA
        {u"\u0915\u094D\u0041", {0, 2, 3}},           // KA, VIRAMA, Latin A
        {u"\u0915\u094D\u093E\u0937", {0, 4}},        // a mark after the virama still lets SSA join
        {u"\u0E01\u0E33\u0E02", {0, 2, 3}},           // Thai SARA AM is a spacing mark
        {u"\u05D0\u05B8\u05D1", {0, 2, 3}},
        {u"a\u0001\u0301", {0, 1, 2, 3}},             // a mark after a control starts its own cluster
    };
    for (const Case& c : cases) {
        Analyzed s(c.text);
        EXPECT_EQ(s.Marked(kSourceAtom), c.starts) << s.store->count;
    }
    // Inside a cluster the character-start bit is cleared.
    Analyzed s(u"e\u0301");
    EXPECT_NE(s.store->clusters[0].source & kSourceCharacterStart, 0u);
    EXPECT_EQ(s.store->clusters[1].source & kSourceCharacterStart, 0u);
}

TEST(ClusterAnalysis, ClustersAndWordsEqualIcus) {
    const std::u16string strings[] = {
        u"Hello, world! It's 3.14 here.",
        u"na\u0308ive cafe\u0301 re\u0301sume\u0301",
        u"\uD55C\uAD6D\uC5B4 \u1100\u1161\u11A8 \uAC00\uAC01",
        u"\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD",
        u"\u0627\u064E\u0644\u0652\u0639\u064E\u0631\u064E\u0628\u0650\u064A\u0651\u064E\u0629",
        u"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 \u0E01\u0E33",
        u"line one\r\nline two\nthree",
        u"1,000.50 $5 e-mail o'clock",
    };
    for (const std::u16string& text : strings) {
        Analyzed s(text);
        std::vector<int32_t> clusters = s.Marked(kSourceAtom);
        EXPECT_EQ(clusters, IcuBoundaries(UBRK_CHARACTER, text, false));
        // Every ICU word boundary that is a cluster start is a word start here, and no other.
        std::vector<int32_t> words = IcuBoundaries(UBRK_WORD, text, true);
        std::set<int32_t> clusterSet(clusters.begin(), clusters.end());
        std::vector<int32_t> expected;
        for (int32_t b : words) {
            if (clusterSet.count(b) != 0) expected.push_back(b);
        }
        // Thai words need a dictionary; its boundaries are not compared.
        if (text.find(u'\u0E20') != std::u16string::npos) continue;
        EXPECT_EQ(s.Marked(kSourceWordStart), expected);
    }
}

TEST(ClusterAnalysis, ScriptsOfClusters) {
    Analyzed digits(u"12 34");
    EXPECT_EQ(digits.Scripts(), std::vector<uint32_t>(5, uint32_t(kScriptLatin)));
    Analyzed mixed(u"1 \u05D0\u05D1 a. \u4E00");
    EXPECT_EQ(mixed.Scripts(), (std::vector<uint32_t>{26, 26, 26, 26, 26, 35, 35, 35, 24}));
    Analyzed marks(u"\u0301a\u0301 \u0915\u094D");
    EXPECT_EQ(marks.Scripts(), (std::vector<uint32_t>{35, 35, 35, 35, 14, 14}));
}

TEST(ClusterAnalysis, PairAdjustment) {
    Analyzed hanAfterLatin(u"a\u672C");
    EXPECT_EQ(PairAdjustState(hanAfterLatin.store, 1), kPairAdjustOff);
    Analyzed latin(u"AV");
    EXPECT_EQ(PairAdjustState(latin.store, 0), kPairAdjustOff);
    EXPECT_EQ(PairAdjustState(latin.store, 1), kPairAdjustOn);
    // States set earlier (from an element format) are kept.
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    AppendText(store, u"AV", 0, 2, DecodeUtf16, 0);
    SetPairAdjustState(store, 1, kPairAdjustOff);
    AnalyzeParagraph(store, 0, 2);
    EXPECT_EQ(PairAdjustState(store, 1), kPairAdjustOff);
    // A graphic between two letters starts its own cluster and stops kerning across it.
    AppendText(store, u"AV", 0, 2, DecodeUtf16, 2);
    store->records[2].flags = (store->records[2].flags & ~7u) | 7u;
    SetPairAdjustState(store, 3, kPairAdjustUndetermined);
    MarkClusters(store, 0, 4);
    ResolvePairAdjust(store, 0, 4);
    EXPECT_NE(store->clusters[2].source & kSourceAtom, 0u);
    EXPECT_NE(store->clusters[3].source & kSourceAtom, 0u);
    EXPECT_EQ(PairAdjustState(store, 3), kPairAdjustOff);
    DestroyGlyphStore(store);
}
