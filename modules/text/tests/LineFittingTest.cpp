// Line fitting: a paragraph in a Debian font broken into lines at a width and justified, against
// ICU's line breaks and HarfBuzz's advances; and the fitter's own rules on glyphs of known
// widths: trailing spaces, emergency ends, tabs, justification modes, the choice between a
// stretched and a shrunk line.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/InstalledFonts.h"
#include "modules/text/tests/LineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

const LocaleLanguageEntry* English() { return FindLocaleEntry("en", 2); }

// Glyphs of known widths: letters 1000, spaces 500, tabs 0, as if shaped.
struct Synthetic {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    SpaceRules* rules;
    explicit Synthetic(const std::u16string& text, int32_t mode = 0) {
        store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
        rules = SpaceRules::Create(a.get(), &status, English());
        rules->base.justificationMode = mode;
        BreakOpportunities(store, 0, store->count, &rules->base);
        for (int32_t i = 0; i < store->count; ++i) {
            const int32_t c = store->records[i].code;
            store->records[i].flags = (store->records[i].flags & ~7u) | 1;
            store->records[i].xAdvance = c == ' ' ? 500 : c == '\t' || c == '\n' ? 0 : 1000;
            store->records[i].trailingOffset = store->records[i].xAdvance;
        }
    }
    ~Synthetic() {
        SpaceRules::Release(rules);
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    LineFitResult Fit(int32_t first, int32_t width, bool fitSomething = true, TabStops* tabs = nullptr,
                      DecimalMatcher* matcher = nullptr, Hyphenator* hyphenator = nullptr) {
        LineFitResult r{};
        const int32_t end = FitLine(store, first, store->count, width, fitSomething, false, &rules->base, tabs, matcher,
                                    hyphenator, &r);
        EXPECT_EQ(end, store->count);
        EXPECT_EQ(store->status, 0);
        return r;
    }
};

TEST(FitLine, ATrailingWordSpaceIsNotPartOfTheLine) {
    Synthetic x(u"ab cd ef");
    const LineFitResult r = x.Fit(0, 5500);
    EXPECT_EQ(r.fittedEnd, 5);
    EXPECT_EQ(r.nextStart, 6);
    EXPECT_EQ(r.naturalWidth, 4500);
    EXPECT_EQ(r.width, 4500);
    EXPECT_TRUE(PositionLineEnd(x.store, 6));
    EXPECT_FALSE(PositionLineEnd(x.store, 3));
    const LineFitResult last = x.Fit(6, 5500);
    EXPECT_EQ(last.fittedEnd, 8);
    EXPECT_EQ(last.nextStart, 8);
}

TEST(FitLine, WithNoRoomALineStillHoldsOneClusterOnlyWhenAskedTo) {
    Synthetic x(u"abc def");
    LineFitResult r = x.Fit(0, 0, true);
    EXPECT_EQ(r.fittedEnd, 1);
    EXPECT_EQ(r.nextStart, 1);
    r = x.Fit(0, 0, false);
    EXPECT_EQ(r.fittedEnd, 0);
    EXPECT_EQ(r.nextStart, 0);
    // A word wider than the line is cut where it stops fitting.
    r = x.Fit(0, 2500, true);
    EXPECT_EQ(r.fittedEnd, 2);
    // A whole first word that fits beats any cut.
    r = x.Fit(0, 3000, false);
    EXPECT_EQ(r.nextStart, 4);
}

// The first character may itself end at a break: the last of the text, or an ideograph before
// another. With no room, the line still holds it when asked to, and nothing without being asked.
TEST(FitLine, WithNoRoomALineHoldsAFirstClusterThatEndsAtABreak) {
    for (const std::u16string& text : {std::u16string(u"a"), std::u16string(u"\u65E5\u672C")}) {
        Synthetic x(text);
        ASSERT_NE(PositionBreakType(x.store, 1), kBreakNone);
        LineFitResult r = x.Fit(0, 0, true);
        EXPECT_EQ(r.fittedEnd, 1);
        EXPECT_EQ(r.nextStart, 1);
        EXPECT_TRUE(PositionLineEnd(x.store, 1));
        r = x.Fit(0, 500, false);
        EXPECT_EQ(r.nextStart, 0);
    }
}

struct OneStop {
    TabStops base;
    TabStop stop;
    bool compatibility = false;
    static bool Resolve(TabStops* t, int32_t position, TabStop* out) {
        auto* self = reinterpret_cast<OneStop*>(t);
        if (position >= self->stop.position) return false;
        *out = self->stop;
        return true;
    }
    static bool Compatibility(TabStops* t) { return reinterpret_cast<OneStop*>(t)->compatibility; }
    explicit OneStop(TabStop s) : base{Resolve, Compatibility}, stop(s) {}
};

const uint16_t kDot[] = {'.'};

struct DotMatcher {
    DecimalMatcher base{Match};
    const std::u16string* text;
    static bool Match(DecimalMatcher* m, int32_t source, const uint16_t* token, int32_t length) {
        const std::u16string& t = *reinterpret_cast<DotMatcher*>(m)->text;
        return length == 1 && source < int32_t(t.size()) && t[size_t(source)] == token[0];
    }
};

TEST(FitLine, TabsMoveTheTextAfterThemToTheirStop) {
    struct Case {
        const char* name;
        std::u16string text;
        TabKind kind;
        bool matcher;
        int32_t tabAdvance;  // the text after the tab then starts at 1000 + this
    } cases[] = {
        {"start", u"a\tbc", kTabStart, false, 9000},
        {"centre: the text moves left by half its width", u"a\tbc", kTabCenter, false, 8000},
        {"end", u"a\tbc", kTabEnd, false, 7000},
        {"decimal: the token's middle sits on the stop", u"a\t12.5", kTabDecimal, true, 9000 - 2000 - 500},
        {"decimal without a match acts as an end tab", u"a\t125", kTabDecimal, false, 9000 - 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic x(c.text);
        OneStop tabs({10000, c.kind, kDot, 1});
        DotMatcher matcher;
        matcher.text = &c.text;
        const LineFitResult r = x.Fit(0, 20000, true, &tabs.base, c.matcher ? &matcher.base : nullptr);
        EXPECT_EQ(r.nextStart, int32_t(c.text.size()));
        EXPECT_EQ(x.store->records[1].xAdvance, c.tabAdvance);
        EXPECT_EQ(r.naturalWidth, 1000 + c.tabAdvance + (int32_t(c.text.size()) - 2) * 1000);
        EXPECT_NE(r.tabs, 0);
    }
}

TEST(FitLine, OnAJustifiedLineOnlyWhatFollowsTheLastTabStretches) {
    // "a b" then a start tab to 5000, then "c d": the tab fixes everything before it.
    Synthetic x(u"a b\tc d", 2);
    OneStop tabs({5000, kTabStart, nullptr, 0});
    const LineFitResult r = x.Fit(0, 12000, true, &tabs.base);
    EXPECT_EQ(r.width, 12000);
    EXPECT_EQ(x.store->records[3].xAdvance, 2500);
    EXPECT_EQ(x.store->records[1].trailingSpacing, 0) << "the space before the tab keeps its width";
    EXPECT_EQ(x.store->records[5].trailingSpacing, 4500);
    EXPECT_EQ(ShownWidth(x.store, 0, r.fittedEnd), 12000);
}

TEST(FitLine, ATabPastTheWidthTakesTheRestOfTheLine) {
    Synthetic x(u"ab\tcd");
    OneStop tabs({50000, kTabStart, nullptr, 0});
    LineFitResult r = x.Fit(0, 6000, true, &tabs.base);
    EXPECT_EQ(x.store->records[2].xAdvance, 4000);
    EXPECT_EQ(r.nextStart, 3);  // the text after it goes to the next line
    Synthetic full(u"ab\tcd");
    tabs.compatibility = true;
    r = full.Fit(0, 2000, true, &tabs.base);
    EXPECT_EQ(full.store->records[2].xAdvance, 2048);  // no room left: one pixel
}

TEST(FitLine, JustificationModesChooseWhichLinesAreStretched) {
    struct Case {
        int32_t mode;
        int32_t firstWidth, lastWidth;  // "ab cd\n" then "ef gh"
    } cases[] = {{0, 4500, 4500}, {1, 10000, 4500}, {2, 10000, 10000}, {3, 4500, 4500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Synthetic x(u"ab cd\nef gh", c.mode);
        const LineFitResult first = x.Fit(0, 10000);
        EXPECT_EQ(first.nextStart, 6);
        EXPECT_EQ(first.width, c.firstWidth);
        EXPECT_EQ(ShownWidth(x.store, 0, first.fittedEnd), c.firstWidth);
        const LineFitResult last = x.Fit(first.nextStart, 10000);
        EXPECT_EQ(last.width, c.lastWidth);
        EXPECT_EQ(ShownWidth(x.store, first.nextStart, last.fittedEnd), c.lastWidth);
        EXPECT_EQ(last.refit, 0);
    }
}

TEST(FitLine, ALineWithoutSpacesIsJustifiedByLetterSpacing) {
    Synthetic x(u"abcd", 2);
    const LineFitResult r = x.Fit(0, 7000);
    EXPECT_EQ(r.refit, 1);
    EXPECT_EQ(r.width, 7000);
    EXPECT_EQ(ShownWidth(x.store, 0, 4), 7000);
    // Three gaps share the 3000 evenly, and none after the last letter.
    EXPECT_EQ(x.store->records[3].trailingSpacing, 0);
    EXPECT_EQ(x.store->records[0].trailingSpacing + x.store->records[1].attributes->leadingSpacing, 1000);
}

// Tracking of half the size (1024 of 2048) on both letters of "ab": only the gap between them
// takes it, from the first letter's trailing side or the second's leading side; nothing is
// added at the line's ends. Letter spacing is off in English, so the store's tracked mark is
// what makes the fitter measure it; writing 0 leaves the records on the shared attributes.
TEST(FitLine, TrackingWidensTheGapsBetweenLetters) {
    struct Case {
        const char* name;
        int32_t leading, trailing;
        int32_t natural;
        bool tracked;
    } cases[] = {
        {"none", 0, 0, 2000, false},
        {"trailing", 0, 1024, 3024, true},
        {"leading", 1024, 0, 3024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Synthetic x(u"ab");
        for (int32_t i = 0; i < 2; ++i) {
            SetTrackingLeading(x.store, i, c.leading);
            SetTrackingTrailing(x.store, i, c.trailing);
        }
        EXPECT_EQ(x.store->hasTracking != 0, c.tracked);
        EXPECT_EQ(x.store->records[0].attributes == &DefaultGlyphAttributes(), !c.tracked);
        const LineFitResult r = x.Fit(0, 100000);
        EXPECT_EQ(r.naturalWidth, c.natural);
        EXPECT_EQ(ShownWidth(x.store, 0, 2), c.natural);
    }
}

TEST(FitLine, AnOverflowingLineIsChosenOnlyWhenItCanShrinkToTheWidth) {
    // "ab cd" is 4500 and its space may shrink from 500 to 375: it fits 4400 but not 4000, where
    // "ab" (which cannot stretch at all) is the better line.
    struct Case {
        int32_t width;
        int32_t nextStart;
    } cases[] = {{4400, 5}, {4000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Synthetic x(u"ab cd", 1);
        const LineFitResult r = x.Fit(0, c.width);
        EXPECT_EQ(r.nextStart, c.nextStart);
        if (r.nextStart == 5) EXPECT_NEAR(ShownWidth(x.store, 0, 5), c.width, 1);
    }
}

TEST(CompareCandidateLines, TheLineThatReachesTheWidthWins) {
    TestAllocator a;
    EngineStatus status = 0;
    using JA = JustificationAccumulator;
    JA* loose = JA::Create(a.get(), &status);
    JA* tight = JA::Create(a.get(), &status);
    const JustificationRule stretchy{0, 2048, 2048, 3072, 0, -1};
    JA::AddGlyph(loose, stretchy, 1000);  // reaches at most 1500
    JA::AddGlyph(tight, JustificationRule{0, 2048, 2048, 2048, 0, -1}, 2000);  // cannot shrink
    bool chooseA = false;
    // Neither reaches 1800: the one short by 300 beats the one 200 too wide.
    EXPECT_EQ(CompareCandidateLines(nullptr, loose, tight, 1800, &chooseA), kNoPriority);
    EXPECT_TRUE(chooseA);
    // Both reach 1250 exactly at priority 0: the smaller adjustment wins.
    JA::Reset(tight);
    JA::AddGlyph(tight, JustificationRule{0, 1024, 2048, 2048, 0, -1}, 1300);
    CompareCandidateLines(nullptr, loose, tight, 1250, &chooseA);
    EXPECT_FALSE(chooseA);  // 50 of 650 of shrink against 250 of 500 of stretch
    JA::Destroy(loose);
    JA::Destroy(tight);
}

// Hyphenates the words it knows at the given points, longest first: each candidate is a
// source index; the replacement is a hyphen of 600 there, a break, then the rest of the word.
struct WordHyphenator {
    Hyphenator base;
    HyphenationIterator iterator;
    const std::u16string* text;
    std::vector<int32_t> points;  // source indices where the word may be hyphenated
    std::vector<int32_t> offered;
    int32_t wordEnd = 0;
    size_t next = 0;
    int opened = 0, closed = 0, made = 0, freed = 0;
    static WordHyphenator* Of(Hyphenator* h) { return reinterpret_cast<WordHyphenator*>(h); }
    static WordHyphenator* Of(HyphenationIterator* it) {
        return reinterpret_cast<WordHyphenator*>(reinterpret_cast<char*>(it) - offsetof(WordHyphenator, iterator));
    }
    WordHyphenator(const std::u16string& t, std::vector<int32_t> p) : text(&t), points(std::move(p)) {
        base.open = [](Hyphenator* h, void*, int32_t start, int32_t end) -> HyphenationIterator* {
            WordHyphenator* self = Of(h);
            ++self->opened;
            self->offered.clear();
            for (auto k = self->points.rbegin(); k != self->points.rend(); ++k) {
                if (*k > start && *k < end) self->offered.push_back(*k);
            }
            self->wordEnd = end;
            self->next = 0;
            return self->offered.empty() ? nullptr : &self->iterator;
        };
        base.close = [](Hyphenator* h, void*, HyphenationIterator*) { ++Of(h)->closed; };
        iterator.hasMore = [](HyphenationIterator* it, void*) { return Of(it)->next < Of(it)->offered.size(); };
        iterator.next = [](HyphenationIterator* it, void*) { return Of(it)->offered[Of(it)->next++]; };
        iterator.make = [](HyphenationIterator* it, void* scratch, int32_t* first, int32_t* end, int32_t at) {
            WordHyphenator* self = Of(it);
            ++self->made;
            EngineStatus status = 0;
            GlyphStore* r = CreateGlyphStore(static_cast<FontEngineAllocator*>(scratch), &status, 0);
            std::u16string part = u"-" + self->text->substr(size_t(at), size_t(self->wordEnd - at));
            AppendText(r, part.data(), 0, int32_t(part.size()), DecodeUtf16, at - 1);
            for (int32_t i = 0; i < r->count; ++i) {
                r->records[i].flags = (r->records[i].flags & ~7u) | 1;
                r->records[i].xAdvance = i == 0 ? 600 : 1000;
                r->clusters[i].source |= kSourceAtom;
                SetPositionBreakType(r, i, kBreakNone);
            }
            r->clusters[0].source = uint32_t(at) | kSourceCharacterStart | kSourceAtom;
            SetPositionBreakType(r, 1, kBreakAllowed);
            *first = 0;
            *end = r->count;
            return r;
        };
        iterator.free = [](HyphenationIterator* it, void*, GlyphStore* r) {
            ++Of(it)->freed;
            DestroyGlyphStore(r);
        };
    }
};

TEST(FitLine, AnOverflowingWordIsHyphenatedWhereTheLineThenFits) {
    // "aaa " is 3500; "hyphen-" adds 6600, "hy-" 2600; the whole word 11000.
    const std::u16string text = u"aaa hyphenation";
    struct Case {
        int32_t width;
        int32_t nextStart;  // 4 without a hyphenation that fits
        int made;
    } cases[] = {{10500, 11, 1}, {6500, 7, 2}, {5000, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Synthetic x(text);
        WordHyphenator h(text, {6, 10});
        const LineFitResult r = x.Fit(0, c.width, true, nullptr, nullptr, &h.base);
        EXPECT_EQ(r.nextStart, c.nextStart);
        EXPECT_EQ(h.made, c.made);
        EXPECT_EQ(h.freed, h.made);
        EXPECT_EQ(h.opened, 1);
        EXPECT_EQ(h.closed, 1);
        const bool hyphenated = c.nextStart > 4;
        EXPECT_EQ(x.store->count, hyphenated ? int32_t(text.size()) + 1 : int32_t(text.size()));
        // A hyphenation left in the store is what the fits of later lines start from.
        EXPECT_EQ(r.refit, hyphenated ? 1 : 0);
        if (!hyphenated) continue;
        EXPECT_EQ(x.store->records[c.nextStart - 1].xAdvance, 600) << "the line ends in the hyphen";
        // The next line starts with the rest of the word and keeps the hyphenation.
        const LineFitResult rest = x.Fit(r.nextStart, 100000);
        EXPECT_EQ(rest.nextStart, x.store->count);
        EXPECT_EQ(rest.refit, 0);
        EXPECT_EQ(rest.naturalWidth, (int32_t(text.size()) - (c.nextStart - 1)) * 1000);
        // Fitting the first line again, without a hyphenator, puts the word back together.
        const LineFitResult again = x.Fit(0, c.width);
        EXPECT_EQ(x.store->count, int32_t(text.size()));
        EXPECT_EQ(again.nextStart, 4);
        EXPECT_EQ(x.store->lastSaved, -1);
    }
}

TEST(FitLine, HyphenationIsNotAskedForWhenTurnedOffOrNothingOverflows) {
    const std::u16string text = u"aaa hyphenation";
    Synthetic x(text);
    WordHyphenator h(text, {6, 10});
    LineFitResult r{};
    FitLine(x.store, 0, x.store->count, 10500, true, true, &x.rules->base, nullptr, nullptr, &h.base, &r);
    EXPECT_EQ(r.nextStart, 4);
    r = x.Fit(0, 50000, true, nullptr, nullptr, &h.base);
    EXPECT_EQ(r.nextStart, int32_t(text.size()));
    EXPECT_EQ(h.opened, 0);
}

// What a reader sees: ICU's break positions and HarfBuzz's advances, filled greedily; the first
// word that does not fit still joins the line when its spaces, squeezed to no less than three
// quarters, make room, and squeezing changes them less than stretching the shorter line would
// (its spaces stretch up to half again before anything else gives).
std::vector<int32_t> ReferenceLineStarts(const std::u16string& text, const std::vector<ShapedGlyph>& glyphs,
                                         int32_t scale, int32_t width) {
    std::vector<int32_t> breaks;
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_LINE, "en", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
    for (int32_t b = ubrk_first(it); U_SUCCESS(error) && b != UBRK_DONE; b = ubrk_next(it)) {
        if (b > 0) breaks.push_back(b);
    }
    ubrk_close(it);
    struct Measure {
        double natural = 0, spaces = 0;
    };
    auto measured = [&](int32_t from, int32_t to) {
        while (to > from && text[size_t(to - 1)] == u' ') --to;
        Measure m;
        for (const ShapedGlyph& g : glyphs) {
            if (int32_t(g.cluster) < from || int32_t(g.cluster) >= to) continue;
            m.natural += double(g.xAdvance) * scale;
            if (text[g.cluster] == u' ') m.spaces += double(g.xAdvance) * scale;
        }
        return m;
    };
    std::vector<int32_t> starts{0};
    for (size_t k = 0; k < breaks.size();) {
        const int32_t from = starts.back();
        size_t last = k;
        while (last + 1 < breaks.size() && measured(from, breaks[last + 1]).natural <= width) ++last;
        if (last + 1 < breaks.size()) {
            const Measure shorter = measured(from, breaks[last]), longer = measured(from, breaks[last + 1]);
            const double squeeze = longer.spaces > 0 ? (longer.natural - width) / (longer.spaces / 4) : 2;
            const double stretch = shorter.spaces > 0 ? (width - shorter.natural) / (shorter.spaces / 2) : 2;
            if (shorter.natural <= width && squeeze <= 1 && (stretch > 1 || squeeze < stretch)) ++last;
        }
        if (breaks[last] >= int32_t(text.size())) break;
        starts.push_back(breaks[last]);
        k = last + 1;
    }
    return starts;
}

TEST(FitLine, AParagraphBreaksWhereICUAndHarfBuzzPutItAndJustifiesEveryLineButTheLast) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string utf8 =
        "The quick brown fox jumps over the lazy dog, then rests. A well-known sentence that uses "
        "every letter of the alphabet is a pangram; typesetters use them to show a font's shapes. "
        "Justified text stretches the spaces between words so both edges line up, except on the "
        "last line of a paragraph, which keeps its natural width.";
    const std::u16string text = Utf16(utf8);
    InstalledFace installed{path, 0, "dejavu"};
    EngineFace f(installed);
    ASSERT_NE(f.face, nullptr);
    EngineStatus status = 0;
    const int32_t unitsPerEm = int32_t(GetUnitsPerEm(&status, f.face));
    ASSERT_EQ(unitsPerEm, 2048);
    const int32_t pixels = 16, size = pixels * 2048;  // a unit of the font is then 16 layout units
    ScratchDir scratch;
    const std::vector<ShapedGlyph> reference =
        HarfBuzz(path, utf8, scratch.path, "Latn", false, "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm");
    ASSERT_FALSE(reference.empty());

    for (int32_t widthPixels : {180, 260, 333}) {
        SCOPED_TRACE(widthPixels);
        const int32_t width = widthPixels * 2048;
        GlyphStore* store = AnalyzedParagraph(f.a.get(), f.face, text, size, nullptr);
        ASSERT_NE(store, nullptr);
        SpaceRules* rules = SpaceRules::Create(f.a.get(), &status, English());
        rules->base.justificationMode = 1;
        BreakOpportunities(store, 0, store->count, &rules->base);
        store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
        ASSERT_EQ(store->status, 0);

        std::vector<int32_t> starts;
        for (int32_t first = 0; first < store->count;) {
            starts.push_back(int32_t(store->clusters[first].source & kSourceIndexMask));
            LineFitResult r{};
            FitLine(store, first, store->count, width, true, false, &rules->base, nullptr, nullptr, nullptr, &r);
            ASSERT_EQ(store->status, 0);
            ASSERT_GT(r.nextStart, first);
            const int32_t shown = ShownWidth(store, first, r.fittedEnd);
            int32_t spaces = 0;
            std::map<int32_t, std::vector<int32_t>> spacing;  // by the space's own advance
            for (int32_t i = first; i < r.fittedEnd; ++i) {
                if (RecordBreakClass(store, i) == kBreakWordSpace) {
                    ++spaces;
                    spacing[store->records[i].xAdvance].push_back(store->records[i].trailingSpacing);
                }
            }
            if (r.nextStart < store->count) {
                // Both edges line up to well under a pixel: each space's factor is held in
                // 2048ths, which leaves a few layout units (1/2048 pixel) per space.
                EXPECT_EQ(r.width, width);
                EXPECT_LE(std::abs(width - shown), 4 * spaces);
                for (const auto& [advance, values] : spacing) {
                    for (int32_t s : values) EXPECT_LE(std::abs(s - values.front()), 1) << "spaces stretch alike";
                }
            } else {
                EXPECT_EQ(shown, r.naturalWidth);
            }
            first = r.nextStart;
        }
        EXPECT_EQ(starts, ReferenceLineStarts(text, reference, size / unitsPerEm, width));
        EXPECT_GT(starts.size(), 2u);
        SpaceRules::Release(rules);
        DestroyGlyphStore(store);
    }
}

}  // namespace
