// The East Asian kind of line-break rules: classes, the spacing between clusters, squeezed
// punctuation and the choice between pushing a line's end in or out, on glyphs of known widths;
// then Japanese and Chinese paragraphs in the Noto CJK fonts against ICU's line breaks and
// HarfBuzz's advances.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/tests/LineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

TEST(EastAsianClasses, CharactersAndClusters) {
    TestAllocator a;
    EngineStatus status = 0;
    EastAsianJustificationRules* rules = CreateEastAsianJustificationRules(a.get(), &status, nullptr);
    ASSERT_NE(rules, nullptr);
    struct Case {
        // The third argument can change the class: '!' is Western with 0 and an ideograph with 1,
        // while 'A' is Western even with 1.
        uint32_t code, p, expected;
    } cases[] = {
        {0x0000, 0, kEaControl},     {0x0009, 0, kEaTab},          {0x000A, 0, kEaLineEnd},
        {0x000D, 0, kEaLineEnd},     {0x0085, 0, kEaLineEnd},      {0x0020, 0, kEaSpace},
        {'!', 0, kEaWestern},        {'!', 1, kEaIdeograph},       {'/', 0, kEaWestern},
        {'5', 0, kEaDigit},          {'A', 1, kEaWestern},         {0x2014, 0, kEaInseparable},
        {0x2015, 0, kEaInseparable}, {0x3000, 0, kEaIdeographicSpace}, {0x3001, 0, kEaComma},
        {0x3002, 0, kEaFullStop},    {0x3005, 0, kEaIterationMark}, {0x300C, 0, kEaOpeningBracket},
        {0x300D, 0, kEaClosingBracket}, {0x3041, 0, kEaSmallKana}, {0x30A1, 0, kEaSmallKana},
        {0x3042, 0, kEaHiragana},    {0x30A2, 0, kEaKatakana},     {0x30C3, 0, kEaSmallKana},
        {0x30FC, 0, kEaProlongedSound}, {0x30FB, 0, kEaMiddleDot}, {0x3200, 0, kEaIdeograph},
        {0x6F22, 0, kEaIdeograph},   {0xA7FF, 0, kEaIdeograph},    {0xAC00, 0, kEaHangul},
        {0xFF01, 0, kEaDividing},    {0xFF08, 0, kEaOpeningFullwidth}, {0xFF09, 0, kEaClosingFullwidth},
        {0xFF0C, 0, kEaCommaFullwidth}, {0xFF1F, 0, kEaDividing},  {0x20000, 0, kEaIdeograph},
        // With the host's option on, an en dash is Western along the line, upright across it.
        {0x2013, 0, kEaWestern},     {0x2013, 1, kEaIdeograph},
    };
    for (const Case& c : cases) EXPECT_EQ(EastAsianClassOf(rules, c.code, c.p), c.expected) << std::hex << c.code;
    // The option is read from the field at each call, so writing it takes effect at once: the en
    // dash turns from ideograph to hyphen. It goes back to 1 for the checks below.
    rules->optionOne = 0;
    EXPECT_EQ(EastAsianClassOf(rules, 0x2013, 1), kEaHyphen);
    rules->optionOne = 1;

    // Clusters: a space with a mark on it is a letter; every record of a cluster gets its class.
    const std::u16string text = u"\u0020\u0301\u3042\u300C";
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    // AssignBreakClasses works by cluster, so the paragraph has to be analysed first. Records 0
    // and 1, the space and its accent, form one cluster and both get the Western class, although a
    // bare space is kEaSpace in the table above.
    AnalyzeParagraph(store, 0, store->count);
    AssignBreakClasses(rules, store, 0, store->count);
    EXPECT_EQ(RecordBreakClass(store, 0), kEaWestern);
    EXPECT_EQ(RecordBreakClass(store, 1), kEaWestern);
    EXPECT_EQ(RecordBreakClass(store, 2), kEaHiragana);
    EXPECT_EQ(RecordBreakClass(store, 3), kEaOpeningBracket);
    DestroyGlyphStore(store);
    DestroyJustifier(rules);
    EXPECT_EQ(a.live, 0);
}

// The rule a cluster of class a adds on one side of its gap to b, as (optimum, minimum, maximum)
// in 2048ths of an em; 0 0 0 for none.
struct Spacing {
    int32_t optimum, minimum, maximum;
    bool operator==(const Spacing&) const = default;
};
// A missing rule and a rule of three zeros look alike after this. Checks that need the difference
// compare the pointer itself with null.
Spacing Of(const SpacingRule* r) { return r != nullptr ? Spacing{r->optimum, r->minimum, r->maximum} : Spacing{0, 0, 0}; }

TEST(EastAsianPairRules, PunctuationGetsItsBlankHalfBackAndMarksThatMeetKeepOne) {
    TestAllocator a;
    TestAllocator second;
    second.table.QueryOption = nullptr;
    EngineStatus status = 0;
    EastAsianJustificationRules* first = CreateEastAsianJustificationRules(a.get(), &status, nullptr);
    EastAsianJustificationRules* other = CreateEastAsianJustificationRules(second.get(), &status, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(first->optionOne, 1);
    ASSERT_EQ(other->optionOne, 0);
    constexpr uint32_t kEdge = kEaLineEnd;  // what the fitter passes for a missing neighbour
    constexpr int32_t kLeading = 1, kTrailing = 0;
    // With 2048 to the em, half is 1024. A minimum of 0 lets the space be squeezed away entirely,
    // and a maximum equal to the optimum keeps it from stretching.
    const Spacing none{0, 0, 0}, half{1024, 0, 1024}, quarter{512, 0, 512};
    struct Case {
        const char* what;
        uint32_t cls, neighbour;
        int32_t side;
        Spacing expected;
    } cases[] = {
        {"closing bracket before kana", kEaClosingBracket, kEaHiragana, kTrailing, half},
        {"closing bracket at the line end", kEaClosingBracket, kEdge, kTrailing, half},
        {"closing bracket before a comma", kEaClosingBracket, kEaComma, kTrailing, none},
        {"comma before a closing bracket", kEaComma, kEaClosingBracket, kTrailing, none},
        {"comma before kana", kEaComma, kEaHiragana, kTrailing, half},
        {"full stop before kana", kEaFullStop, kEaIdeograph, kTrailing, half},
        {"opening bracket after kana", kEaOpeningBracket, kEaHiragana, kLeading, half},
        {"opening bracket at the line start", kEaOpeningBracket, kEdge, kLeading, half},
        {"opening bracket after a closing one", kEaOpeningBracket, kEaClosingBracket, kLeading, none},
        {"opening bracket after another", kEaOpeningFullwidth, kEaOpeningBracket, kLeading, none},
        {"opening bracket's own trailing side", kEaOpeningBracket, kEaHiragana, kTrailing, none},
        {"middle dot, leading", kEaMiddleDot, kEaKatakana, kLeading, quarter},
        {"middle dot, trailing", kEaMiddleDot, kEaKatakana, kTrailing, quarter},
        {"kana after a Western letter", kEaHiragana, kEaWestern, kLeading, Spacing{512, 256, 1024}},
        {"ideograph before a digit", kEaIdeograph, kEaDigit, kTrailing, Spacing{512, 256, 1024}},
        {"Western letters", kEaWestern, kEaWestern, kLeading, none},
    };
    // The table is run against both sets, so a difference between them in one of these pairs
    // fails. Japanese next to Western text gets a quarter em, 512, that can shrink to 256 and grow
    // to 1024.
    for (const Case& c : cases) {
        EXPECT_EQ(Of(GetPairRule(first, c.cls, c.neighbour, c.side)), c.expected) << c.what;
        EXPECT_EQ(Of(GetPairRule(other, c.cls, c.neighbour, c.side)), c.expected) << c.what << ", second rules";
    }
    // Kana and ideographs stretch between each other (an em at most with the first rules) and
    // never shrink; nothing stretches before a closing mark.
    const SpacingRule* stretch = GetPairRule(first, kEaIdeograph, kEaHiragana, kLeading);
    ASSERT_NE(stretch, nullptr);
    EXPECT_EQ(Of(stretch), (Spacing{0, 0, 2048}));
    EXPECT_EQ(stretch->extra2, 0) << "the unlimited class";
    EXPECT_EQ(GetPairRule(first, kEaClosingBracket, kEaIdeograph, kLeading), nullptr);
    EXPECT_EQ(Of(GetPairRule(other, kEaIdeograph, kEaHiragana, kLeading)), (Spacing{0, 0, 256}));
    // Squeezing order: brackets first, then middle dots, commas, full stops.
    EXPECT_LT(GetPairRule(first, kEaClosingBracket, kEaHiragana, kTrailing)->priority,
              GetPairRule(first, kEaMiddleDot, kEaHiragana, kTrailing)->priority);
    // A lower priority number is squeezed earlier. The comparisons form a chain, so a changed
    // value has to stay between its neighbours.
    EXPECT_LT(GetPairRule(first, kEaMiddleDot, kEaHiragana, kTrailing)->priority,
              GetPairRule(first, kEaComma, kEaHiragana, kTrailing)->priority);
    EXPECT_LT(GetPairRule(first, kEaComma, kEaHiragana, kTrailing)->priority,
              GetPairRule(first, kEaFullStop, kEaHiragana, kTrailing)->priority);
    EXPECT_EQ(GetPairRule(first, 39, 0, 0), nullptr);
    DestroyJustifier(first);
    DestroyJustifier(other);
}

// Characters of known widths: full-width ones 1000 at size 1000, punctuation compressed to its
// inked half as the shaping pipeline leaves it.
struct Synthetic {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    EastAsianRules* rules;
    // The steps build on each other: the paragraph is analysed first, mode and style are set
    // before BreakOpportunities gets the rules, and the widths come last because they read flags2.
    // No font is involved, so the loop writes the sizes and advances itself.
    explicit Synthetic(const std::u16string& text, int32_t mode = 1, int32_t style = kPushInKinsoku) {
        store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
        rules = EastAsianRules::Create(a.get(), &status, FindLocaleEntry("ja", 2));
        SetJustificationMode(&rules->base, mode);
        SetEastAsianStyle(&rules->base, style);
        BreakOpportunities(store, 0, store->count, &rules->base);
        for (int32_t i = 0; i < store->count; ++i) {
            GlyphRecord& r = store->records[i];
            r.flags = (r.flags & ~7u) | 1;
            r.size = 1000;
            // A 3 in these two bits marks a character without a blank half. So あ is 1000 wide,
            // while 」 and the middle dot are set to 500, and their blank space comes back only
            // through the pair rules.
            r.xAdvance = (r.flags2 & 3) != 3 ? 500 : 1000;
            r.trailingOffset = r.xAdvance;
        }
    }
    ~Synthetic() {
        // Releasing the rules also has to free their justifier, as nothing else here does and the
        // count must end at 0.
        ReleaseRules(&rules->base);
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    // The line may run from first up to the store's end. A fitting error shows in the store's
    // status, not in the result, so it is checked on each call.
    LineFitResult Fit(int32_t first, int32_t width) {
        LineFitResult r{};
        FitLine(store, first, store->count, width, true, true, &rules->base, nullptr, nullptr, nullptr, &r);
        EXPECT_EQ(store->status, 0);
        return r;
    }
};

// A justifier with a character classifier of its own decides the line-break classes; without
// one, the Unicode classes do.
TEST(EastAsianRules, TheJustifiersOwnClassifierDecidesTheLineBreakClasses) {
    struct Case {
        const char* name;
        BreakClassifierFunction classify;
        std::vector<int32_t> breaks;
    };
    // With the Unicode classes a line may end after the space, at 3, and at the text's end, at 5.
    // Once every character counts as an ideograph, a break is allowed after each one, even between
    // b and the space.
    const Case cases[] = {
        {"the Unicode classes", nullptr, {3, 5}},
        {"every character an ideograph", [](uint32_t) { return uint32_t(kLineID); }, {1, 2, 3, 4, 5}},
    };
    const std::u16string text = u"ab cd";
    for (const Case& c : cases) {
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
        EastAsianRules* rules = EastAsianRules::Create(a.get(), &status, FindLocaleEntry("ja", 2));
        ASSERT_NE(rules, nullptr);
        // BreakOpportunities is what asks for the classifier, so it has to be in place before that
        // call. Null stands for having none.
        rules->justifier->breakClassifier = c.classify;
        EXPECT_EQ(JustifierBreakClassifier(&rules->base), c.classify) << c.name;
        BreakOpportunities(store, 0, store->count, &rules->base);
        std::vector<int32_t> breaks;
        for (int32_t i = 1; i <= store->count; ++i) {
            if (PositionBreakType(store, i) >= kBreakAllowed) breaks.push_back(i);
        }
        EXPECT_EQ(breaks, c.breaks) << c.name;
        EXPECT_EQ(status, 0) << c.name;
        ReleaseRules(&rules->base);
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0) << c.name;
    }
}

TEST(EastAsianRules, CreatedWithTheirOperationsAndSettings) {
    TestAllocator a;
    EngineStatus status = 0;
    EastAsianRules* rules = EastAsianRules::Create(a.get(), &status, FindLocaleEntry("zh", 2));
    ASSERT_NE(rules, nullptr);
    LineBreakRules* r = &rules->base;
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(JustificationMode(r), 1);
    EXPECT_EQ(rules->justifier->justificationStyle, kPushInKinsoku);
    EXPECT_EQ(rules->justifier->trailingSpacesFlag, 1);
    EXPECT_TRUE(r->isDeferred(r, kEaSpace));
    EXPECT_TRUE(r->isDeferred(r, kEaLineEnd));
    EXPECT_TRUE(r->isDeferred(r, kEaIdeographicSpace));
    EXPECT_FALSE(r->isDeferred(r, kEaIdeograph));
    // The ideographic space is deferred only while this flag is 1, which it is from the start.
    SetTrailingSpaceFlag(r, 0);
    EXPECT_FALSE(r->isDeferred(r, kEaIdeographicSpace));
    SetEastAsianStyle(r, kPrioritizeLeastAdjustment);
    EXPECT_EQ(rules->justifier->justificationStyle, kPrioritizeLeastAdjustment);
    // 7 is not taken as a style: the setter ignores it, and the one set before stays.
    SetEastAsianStyle(r, 7);
    EXPECT_EQ(rules->justifier->justificationStyle, kPrioritizeLeastAdjustment);
    SetJustificationMode(r, 3);
    EXPECT_EQ(JustificationMode(r), 3);
    EXPECT_FALSE(r->letterSpacingOff(r));
    EXPECT_EQ(r->widthClassOf(r, 0x300C, false), uint32_t(kPunctuationOpening));
    EXPECT_EQ(r->widthClassOf(r, 0xFE35, false), uint32_t(kPunctuationNeither));
    EXPECT_EQ(r->widthClassOf(r, 0xFE35, true), uint32_t(kPunctuationOpening));
    EXPECT_FALSE(r->trackingApplies(r, kEaTab, kEaIdeograph, 0));
    EXPECT_EQ(r->wordSpaceEntry(r)->maximum, 256);
    ReleaseRules(r);
    EXPECT_EQ(a.live, 0);
    // Either allocation failing leaves nothing behind.
    for (int fail : {0, 1}) {
        TestAllocator failing;
        // With 0 the first allocation fails. With 1 the first succeeds and the second fails, and
        // then Create has to give the first one back before it returns null.
        failing.failAfter = fail;
        EngineStatus s = 0;
        EXPECT_EQ(EastAsianRules::Create(failing.get(), &s, nullptr), nullptr);
        EXPECT_EQ(StatusKindOf(s), kKindNoMemory);
        EXPECT_EQ(failing.live, 0);
    }
}

TEST(EastAsianRules, MarksThatMeetAreSetCloserThanTheirFullWidths) {
    // 」「 sets at an em and a half: the closing bracket's half em stays, the opening one's goes;
    // 、」 keeps only the bracket's. Unjustified, each line shows its natural width.
    struct Case {
        const char16_t* text;
        // The terms follow the line from start to end. In the first row the closing bracket is 500
        // of ink and 500 of blank, and the opening bracket adds only its ink, 3500 in all. In the
        // last row the brackets keep their blank halves at both line edges, 3000 in all.
        int32_t natural;
    } cases[] = {
        {u"\u3042\u300D\u300C\u3042", 1000 + 500 + 500 + 500 + 1000},
        {u"\u3042\u3001\u300D\u3042", 1000 + 500 + 500 + 500 + 1000},
        {u"\u3042\u30FB\u3042", 1000 + 250 + 500 + 250 + 1000},
        {u"\u300C\u3042\u300D", 500 + 500 + 1000 + 500 + 500},
    };
    for (const Case& c : cases) {
        // Mode 0 leaves the line unjustified, and a width of 100000 takes in the whole text, so
        // the pair rules' spaces stay at their optimum.
        Synthetic t(c.text, 0);
        const LineFitResult r = t.Fit(0, 100000);
        EXPECT_EQ(r.nextStart, t.store->count);
        EXPECT_EQ(r.naturalWidth, c.natural);
        EXPECT_EQ(ShownWidth(t.store, 0, r.fittedEnd), c.natural);
    }
}

TEST(EastAsianRules, ACommaThatWouldStartTheNextLineIsPushedInWhenItsSpaceCanGo) {
    // No line may start with 、 or 。, so the candidates are あい (pushed out) and あいう、
    // (4000, 3500 with the comma's half em squeezed away). The host's option 0 passes over odd
    // priorities, which keeps the full stop's half em (priority 3) whole.
    const std::u16string comma = u"\u3042\u3044\u3046\u3001\u3048\u304A";
    const std::u16string stop = u"\u3042\u3044\u3046\u3002\u3048\u304A";
    struct Case {
        const std::u16string* text;
        int32_t style, width, expectedEnd;
    } cases[] = {
        {&comma, kPushInKinsoku, 3600, 4},
        {&comma, kPushInKinsoku, 3400, 2},  // even squeezed it does not fit
        {&comma, kPushOutOnly, 3600, 2},
        {&comma, kPrioritizeLeastAdjustment, 3600, 4},  // squeezing 400 beats stretching 1600
        {&comma, kPrioritizeLeastAdjustment, 3000, 2},
        {&stop, kPushInKinsoku, 3600, 2},
    };
    // At 3600 the comma's line is 400 too long and 500 can go, so all four characters stay. At
    // 3400 even the squeezed 3500 is too much, and あい has to be stretched by 1400 instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " width " << c.width << " code "
                                        << std::hex << int((*c.text)[3]));
        Synthetic t(*c.text, 1, c.style);
        const LineFitResult r = t.Fit(0, c.width);
        EXPECT_EQ(r.nextStart, c.expectedEnd);
        EXPECT_EQ(r.width, c.width);
        EXPECT_LE(std::abs(ShownWidth(t.store, 0, r.fittedEnd) - c.width), 4);
    }
}

TEST(EastAsianRules, AJustifiedLineOfKanaStretchesEveryGapAlike) {
    // Ten kana leave text after the first line, which matters because a paragraph's last line is
    // not stretched. Four fit in 4500; a fifth would need 5000, and the gaps between kana cannot
    // shrink.
    Synthetic t(u"\u3042\u3044\u3046\u3048\u304A\u304B\u304D\u304F\u3051\u3053", 1);
    const LineFitResult r = t.Fit(0, 4500);
    ASSERT_EQ(r.nextStart, 4);
    EXPECT_LE(std::abs(ShownWidth(t.store, 0, r.fittedEnd) - 4500), 4);
    // 500 over three gaps; the last cluster's trailing gap is the line end.
    for (int32_t i = 1; i < 4; ++i) {
        // Record 0 starts the line and has no gap in front, so the check begins at 1. 500 / 3 is
        // 166.7, hence 167, and the margin of 2 takes up rounding.
        EXPECT_NEAR(t.store->records[i].attributes->leadingSpacing, 167, 2) << i;
    }
}

TEST(EastAsianRules, TheChoiceReadsTheClassesAtBothCandidateEnds) {
    // Records of classes set by hand, and two candidate lines: A (2000 wide, stretches by up to
    // 1000) and B (4000, shrinks by up to 600), for a limit of 3600 B can reach and of 3000 not.
    TestAllocator a;
    TestAllocator noOptions;
    noOptions.table.QueryOption = nullptr;
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
    AppendText(store, u"abcdef", 0, 6, DecodeUtf16, 0);
    JustificationAccumulator* A = JustificationAccumulator::Create(a.get(), &status);
    JustificationAccumulator* B = JustificationAccumulator::Create(a.get(), &status);
    // The second to fourth numbers are the least, normal and greatest width in 2048ths: A can grow
    // to 2000 * 3072 / 2048 = 3000, and B can shrink to 4000 * 1740 / 2048, about 3398. So only B
    // can reach 3600, and only A can reach 3000.
    JustificationAccumulator::AddGlyph(A, JustificationRule{0, 2048, 2048, 3072, 0, -1}, 2000);
    JustificationAccumulator::AddGlyph(B, JustificationRule{0, 1740, 2048, 2048, 0, -1}, 4000);
    EastAsianJustificationRules* first = CreateEastAsianJustificationRules(a.get(), &status, nullptr);
    EastAsianJustificationRules* second = CreateEastAsianJustificationRules(noOptions.get(), &status, nullptr);
    struct Case {
        const char* what;
        EastAsianJustificationRules* rules;
        int32_t style;
        // These names fit the rows in which A is the shorter line. When A is the longer one, the
        // loop still puts atA at the shorter line's end and beforeB before the longer line's.
        uint32_t atA, beforeB;  // the classes at A's end and before B's end
        int32_t aEnd, bEnd, limit;
        bool keepA;
    } cases[] = {
        {"kana at both ends", first, kPushInKinsoku, kEaHiragana, kEaHiragana, 2, 4, 3600, true},
        {"an opening bracket would start the line", first, kPushInKinsoku, kEaOpeningBracket, kEaHiragana, 2, 4, 3600,
         false},
        {"a small kana ends the longer line", first, kPushInKinsoku, kEaHiragana, kEaSmallKana, 2, 4, 3600, false},
        {"a closing mark ends it, but it cannot be squeezed enough", first, kPushInKinsoku, kEaHiragana, kEaComma, 2,
         4, 3000, true},
        {"Western text on both sides, first rules", first, kPushInKinsoku, kEaWestern, kEaWestern, 2, 4, 3600, true},
        {"Western text on both sides, second rules", second, kPushInKinsoku, kEaWestern, kEaWestern, 2, 4, 3600,
         false},
        // With the second rules the ends are read the other way round when A is the longer line.
        {"second rules, A longer", second, kPushInKinsoku, kEaHiragana, kEaOpeningBracket, 4, 2, 3600, true},
        {"push out only", first, kPushOutOnly, kEaOpeningBracket, kEaComma, 2, 4, 3600, true},
        {"second rules, push out only, A longer", second, kPushOutOnly, kEaHiragana, kEaHiragana, 4, 2, 3600, false},
        {"least adjustment, B reaches the limit", first, kPrioritizeLeastAdjustment, kEaHiragana, kEaHiragana, 2, 4,
         3600, false},
        {"least adjustment, only A does", first, kPrioritizeLeastAdjustment, kEaHiragana, kEaHiragana, 2, 4, 3000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the store, so each one starts with ideographs throughout, and no class
        // from the case before can leak in.
        for (int32_t i = 0; i < store->count; ++i) SetRecordBreakClass(store, i, kEaIdeograph);
        // With ends 2 and 4 this marks record 2, which would start the next line if the shorter
        // candidate were kept. The statement after it marks record 3, the last one inside the
        // longer candidate.
        SetRecordBreakClass(store, c.aEnd < c.bEnd ? c.aEnd : c.bEnd, c.atA);
        SetRecordBreakClass(store, (c.aEnd < c.bEnd ? c.bEnd : c.aEnd) - 1, c.beforeB);
        SetJustificationStyle(c.rules, c.style);
        bool keepA = false;
        // Starting at -1 makes the check for 0 below also show that the call wrote the amount.
        int32_t amount = -1;
        ChooseAdjustment(c.rules, A, c.aEnd, B, c.bEnd, c.limit, store, &keepA, &amount);
        EXPECT_EQ(keepA, c.keepA);
        if (c.style != kPrioritizeLeastAdjustment) {
            EXPECT_EQ(amount, 0);
        }
    }
    DestroyJustifier(first);
    DestroyJustifier(second);
    JustificationAccumulator::Destroy(A);
    JustificationAccumulator::Destroy(B);
    DestroyGlyphStore(store);
    EXPECT_EQ(a.live, 0);
}

// ICU's line breaks of a text: strict Japanese rules keep small kana and the prolonged sound
// mark with what comes before them, as the Unicode classes do.
std::vector<int32_t> IcuBreaks(const std::u16string& text, const char* locale) {
    std::vector<int32_t> breaks;
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, locale, reinterpret_cast<const UChar*>(text.data()),
                                   int32_t(text.size()), &error);
    for (int32_t b = ubrk_first(it); U_SUCCESS(error) && b != UBRK_DONE; b = ubrk_next(it)) {
        // ICU reports the start of the text, 0, as a boundary too. It is left out so that the list
        // matches the engine's positions, which are collected from 1.
        if (b > 0) breaks.push_back(b);
    }
    ubrk_close(it);
    return breaks;
}

// Greedy filling with HarfBuzz's advances: the last break from a line's start that fits.
int32_t GreedyEnd(const std::vector<int32_t>& breaks, const std::vector<ShapedGlyph>& glyphs, int64_t size,
                  int64_t unitsPerEm, int32_t from, int64_t width) {
    // Clusters and break positions have to count in the same units for this comparison. The sum is
    // divided once at the end, so rounding happens once, and it needs 64 bits: 66 glyphs of 1000
    // units at size 32768 already pass the 32-bit range.
    auto measured = [&](int32_t to) {
        int64_t w = 0;
        for (const ShapedGlyph& g : glyphs) {
            if (int32_t(g.cluster) >= from && int32_t(g.cluster) < to) w += int64_t(g.xAdvance) * size;
        }
        return w / unitsPerEm;
    };
    int32_t end = -1;
    for (int32_t b : breaks) {
        if (b <= from) continue;
        // The first break after the start is accepted even if it is too wide, so a line is not
        // left empty. After that the search stops at the first break that does not fit, which
        // relies on the list being in rising order.
        if (end >= 0 && measured(b) > width) break;
        end = b;
    }
    return end;
}

// Gives the first break strictly after a position, or -1 if there is none; the list has to be in
// rising order. The paragraph test uses it to allow a pushed-in line one break more than the
// greedy one and no further.
int32_t NextBreak(const std::vector<int32_t>& breaks, int32_t after) {
    for (int32_t b : breaks) {
        if (b > after) return b;
    }
    return -1;
}

// faceIndex picks one face out of the font collection. locale goes to the engine's lookup with a
// length of 2, so it has to be a two-letter code; icuLocale can carry more, such as the strict
// line-break setting for Japanese.
struct CjkCase {
    const char* name;
    int faceIndex;
    const char* locale;
    const char* icuLocale;
    const char* script;
    const char* utf8;
};

class CjkParagraph : public testing::TestWithParam<CjkCase> {};

// Marks never meet in these texts, so the widths the rules give are the fonts' own.
const CjkCase kCjkCases[] = {
    {"Japanese", 0, "ja", "ja@lb=strict", "Hani",
     "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
     "ニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで"
     "聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。それは「この書生というのは時々我々を捕えて"
     "煮て食うという話である」と聞いた。"},
    {"Chinese", 2, "zh", "zh", "Hani",
     "中华人民共和国是工人阶级领导的、以工农联盟为基础的人民民主专政的社会主义国家。社会主义制度是中华"
     "人民共和国的根本制度。中国共产党领导是中国特色社会主义最本质的特征。禁止任何组织或者个人破坏社会"
     "主义制度。全国各族人民共同创造了光辉灿烂的文化，具有光荣的革命传统。"},
};

TEST_P(CjkParagraph, BreaksWhereICUPutsThemAndFillsLinesWithHarfBuzzAdvances) {
    const CjkCase& c = GetParam();
    const char* path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    const std::u16string text = Utf16(c.utf8);
    InstalledFace installed{path, c.faceIndex, c.name};
    EngineFace f(installed);
    ASSERT_NE(f.face, nullptr);
    EngineStatus status = 0;
    const int32_t unitsPerEm = int32_t(GetUnitsPerEm(&status, f.face));
    // Sizes and widths are pixels times 2048. Each glyph is an em wide, so 16 pixels: a line of
    // 150 pixels holds nine of them, 144, and has 6 pixels left over.
    const int32_t size = 16 * 2048;
    ScratchDir scratch;
    const std::vector<ShapedGlyph> reference = HarfBuzz(path, c.utf8, scratch.path, c.script, false, "-kern", c.faceIndex);
    ASSERT_FALSE(reference.empty());
    // Kana and ideographs do not kern here (HarfBuzz's kern feature is turned off for that).
    for (const ShapedGlyph& g : reference) ASSERT_EQ(g.xAdvance, unitsPerEm) << "full-width glyphs only";
    const std::vector<int32_t> breaks = IcuBreaks(text, c.icuLocale);

    struct Setting {
        int32_t mode, style;
    };
    for (const Setting setting : {Setting{0, kPushInKinsoku}, Setting{1, kPushOutOnly}, Setting{1, kPushInKinsoku}}) {
        for (int32_t widthPixels : {150, 247, 333}) {
            SCOPED_TRACE(testing::Message() << "mode " << setting.mode << " style " << setting.style << " width "
                                            << widthPixels);
            const int32_t width = widthPixels * 2048;
            // Shaping and fitting write to the records, so each setting and width starts from a
            // fresh store.
            GlyphStore* store = AnalyzedParagraph(f.a.get(), f.face, text, size, FindLocaleEntry(c.locale, 2));
            ASSERT_NE(store, nullptr);
            EastAsianRules* rules = EastAsianRules::Create(f.a.get(), &status, FindLocaleEntry(c.locale, 2));
            ASSERT_NE(rules, nullptr);
            SetJustificationMode(&rules->base, setting.mode);
            SetEastAsianStyle(&rules->base, setting.style);
            BreakOpportunities(store, 0, store->count, &rules->base);
            std::vector<int32_t> opportunities;
            for (int32_t i = 1; i <= store->count; ++i) {
                const uint32_t type = PositionBreakType(store, i);
                if (type == kBreakAllowed || type == kBreakMandatory) {
                    // The record index is turned into a text position through the clusters, since
                    // ICU's breaks count in the text. The entry at count stands for the text's
                    // end.
                    opportunities.push_back(int32_t(store->clusters[i].source & kSourceIndexMask));
                }
            }
            EXPECT_EQ(opportunities, breaks);
            // ShapeRuns returns the record count after shaping. The store has to take it over
            // before lines are fitted, because the loop below runs up to it.
            store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
            ASSERT_EQ(store->status, 0);

            int32_t lines = 0, pushedIn = 0;
            for (int32_t first = 0; first < store->count; ++lines) {
                const int32_t start = int32_t(store->clusters[first].source & kSourceIndexMask);
                LineFitResult r{};
                FitLine(store, first, store->count, width, true, true, &rules->base, nullptr, nullptr, nullptr, &r);
                ASSERT_EQ(store->status, 0);
                // A line that does not move on would keep the loop running for ever, so this is an
                // assert that ends the test.
                ASSERT_GT(r.nextStart, first);
                const int32_t end = int32_t(store->clusters[r.nextStart].source & kSourceIndexMask);
                const int32_t shown = ShownWidth(store, first, r.fittedEnd);
                // The paragraph's last line keeps its natural width even when justified, so it is
                // checked with the unjustified ones below.
                if (setting.mode != 0 && r.nextStart < store->count) {
                    EXPECT_EQ(r.width, width);
                    // Each gap's factor is held in 2048ths of the size: a few hundredths of a
                    // pixel a gap at most.
                    EXPECT_LE(std::abs(shown - width), (size / 2048 + 1) * (r.fittedEnd - first));
                } else {
                    EXPECT_EQ(shown, r.naturalWidth);
                    EXPECT_LE(shown, width);
                }
                const int32_t greedy = GreedyEnd(breaks, reference, size, unitsPerEm, start, width);
                // A different end is what tells a pushed-in line from one that filled normally. It
                // must be the very next break after the greedy end, so a line that stopped short
                // fails here too.
                if (setting.mode != 0 && setting.style == kPushInKinsoku && end != greedy) {
                    // Pushed in: the next break taken, squeezed into the width.
                    EXPECT_EQ(end, NextBreak(breaks, greedy)) << "line from " << start;
                    ++pushedIn;
                } else {
                    EXPECT_EQ(end, greedy) << "line from " << start;
                }
                first = r.nextStart;
            }
            EXPECT_GT(lines, 2);
            if (setting.style == kPushInKinsoku && setting.mode != 0) {
                // The count is only printed: a run in which no line is pushed in passes as well.
                std::printf("[ %s width %d: %d of %d lines pushed in ]\n", c.name, widthPixels, pushedIn, lines);
            }
            ReleaseRules(&rules->base);
            DestroyGlyphStore(store);
        }
    }
}

// GoogleTest makes the case name part of the test's name, so it has to be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(NotoSansCJK, CjkParagraph, testing::ValuesIn(kCjkCases),
                         [](const testing::TestParamInfo<CjkCase>& info) { return std::string(info.param.name); });

}  // namespace
