// Caption paragraphs laid out in lines: where lines break (against ICU's line breaks filled
// with HarfBuzz's advances), the glyphs a line holds (against hb-shape), alignment, indents,
// tab stops, line heights and baselines, the box's bottom, estimated heights, and what a
// failed or cut layout leaves behind.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/LineTestSupport.h"
#include "modules/text/tests/ViewTestSupport.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

using viewtest::HaveDejaVu;
using viewtest::kDejaVuSans;
using viewtest::Sans;

// The defaults ask for a full layout in a box tall enough for these texts; the tests of partial
// and cut layouts pass a small height, and the partial ones also turn full off.
ParagraphViewport Box(double width, double height = 8192, bool full = true) {
    return ParagraphViewport{.full = full, .availableWidth = width, .availableHeight = height};
}

// A paragraph over a span of its own.
struct Laid {
    // The support and the node are declared before the paragraph that is given their addresses, so
    // they are built before it and destroyed after it.
    LayoutSupport support;
    TextSpanNode node;
    RangeParagraph p{&support, nullptr};
    Laid(const TextStyle& style, const std::u16string& text, const ParagraphBlock& block = ParagraphBlock{})
        : node(style, text) {
        p.Setup(&node, block);
    }
    // Shaping can turn several characters into one glyph, so a glyph's position is not a text
    // index. The position goes through StoredIndex to find its cluster, and the mask keeps just
    // the index bits of the source word.
    int32_t SourceOf(int32_t position) const {
        return int32_t(p.store->clusters[fontengine::StoredIndex(p.store, position)].source & fontengine::kSourceIndexMask);
    }
    // Line starts are given as text indices, so that they compare directly with ICU's break
    // offsets.
    std::vector<int32_t> LineStarts() const {
        std::vector<int32_t> starts;
        for (uint32_t i = 0; i < p.lines.Count(); ++i) starts.push_back(SourceOf(p.lines.At(i)->Start()));
        return starts;
    }
};

// ICU's line breaks filled greedily with HarfBuzz's advances, trailing spaces left out.
std::vector<int32_t> GreedyLineStarts(const std::u16string& text, const std::vector<fonttest::ShapedGlyph>& glyphs,
                                      double unitsPerPixel, double width) {
    std::vector<int32_t> breaks;
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator* it =
        ubrk_open(UBRK_LINE, "en", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
    for (int32_t b = ubrk_first(it); U_SUCCESS(error) && b != UBRK_DONE; b = ubrk_next(it)) {
        // Offset 0 is ICU's first boundary, not a place to break. The last one, the text's end,
        // stays in the list and ends the filling loop below.
        if (b > 0) breaks.push_back(b);
    }
    ubrk_close(it);
    // Width in pixels of the glyphs whose cluster lies in [from, to). Spaces at the end are
    // dropped first, so a line may fit even when the space after its last word would not.
    auto measured = [&](int32_t from, int32_t to) {
        while (to > from && text[size_t(to - 1)] == u' ') --to;
        double w = 0;
        for (const auto& g : glyphs) {
            if (int32_t(g.cluster) >= from && int32_t(g.cluster) < to) w += g.xAdvance / unitsPerPixel;
        }
        return w;
    };
    std::vector<int32_t> starts{0};
    // The first break after a line's start is taken without measuring, so a word wider than the
    // box still moves the loop on. Further breaks are added while they fit. With breaks 4, 9 and
    // 14 in a text of 14, where 0 to 9 fits and 0 to 14 does not, the starts are 0 and 9.
    for (size_t k = 0; k < breaks.size();) {
        size_t last = k;
        while (last + 1 < breaks.size() && measured(starts.back(), breaks[last + 1]) <= width) ++last;
        // A line that reaches the text's end has no line after it, so no start is added.
        if (breaks[last] >= int32_t(text.size())) break;
        starts.push_back(breaks[last]);
        k = last + 1;
    }
    return starts;
}

TEST(ParagraphLayout, LinesBreakWhereICUAndHarfBuzzPutThem) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const std::string utf8 =
        "Captions wrap at the width of their box. A long sentence of ordinary words, with commas, "
        "full stops and a hyphenated-word, breaks between words where a reader expects it; the "
        "last line keeps whatever is left.";
    // The text is plain ASCII, so byte, character and UTF-16 indices agree and HarfBuzz's clusters
    // can be compared with ICU's offsets.
    const std::u16string text = fonttest::Utf16(utf8);
    fonttest::ScratchDir scratch;
    // Kerning on, as a style that leaves the pair adjustment to the font has it.
    const auto reference = fonttest::HarfBuzz(kDejaVuSans, utf8, scratch.path, "Latn", false,
                                              "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm");
    // Without reference glyphs each range would measure 0 and the expected answer would shrink to
    // a single line.
    ASSERT_FALSE(reference.empty());
    for (double width : {150.0, 222.0, 400.0}) {
        SCOPED_TRACE(width);
        Laid l(Sans(16), text);
        ASSERT_EQ(l.p.Layout(nullptr, Box(width)), 0);
        ASSERT_TRUE(l.p.complete);
        // The lines end a tenth of the font size before the box's edge.
        const double limit = width - 0.1 * 16;
        // The font has 2048 units to the em, so at 16 pixels 128 units make one pixel. For the 150
        // pixel box the limit is 150 - 1.6 = 148.4.
        EXPECT_EQ(l.LineStarts(), GreedyLineStarts(text, reference, 2048.0 / 16, limit));
        for (uint32_t i = 0; i < l.p.lines.Count(); ++i) EXPECT_LE(l.p.lines.At(i)->lineWidth, limit);
        // More than one line must come out, or the comparison of starts would say nothing about
        // breaking.
        EXPECT_GT(l.p.lines.Count(), 1u);
        EXPECT_EQ(l.p.text, text);
    }
}

TEST(ParagraphLayout, AShapedLineHoldsHarfBuzzsGlyphs) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // The words hold "ffi", "ff", "fi" and "fl", where glyphs may join, and "AVA", where kerning
    // shows. The 1000 pixel box keeps them on one line, so the store can be compared with the
    // reference glyph by glyph.
    const std::string utf8 = "Office affairs: fi fl AVA";
    fonttest::ScratchDir scratch;
    const auto reference =
        fonttest::HarfBuzz(kDejaVuSans, utf8, scratch.path, "Latn", false, "-calt,-rclt,-rvrn,-curs,-dist");
    Laid l(Sans(20), fonttest::Utf16(utf8));
    ASSERT_EQ(l.p.Layout(nullptr, Box(1000)), 0);
    ASSERT_EQ(l.p.lines.Count(), 1u);
    const fontengine::GlyphStore* s = l.p.store;
    ASSERT_EQ(s->count, int32_t(reference.size()));
    double pen = 0, expected = 0;
    for (int32_t i = 0; i < s->count; ++i) {
        EXPECT_EQ(uint32_t(s->records[i].code), reference[size_t(i)].glyph) << i;
        EXPECT_EQ(l.SourceOf(i), int32_t(reference[size_t(i)].cluster)) << i;
        // Records hold advances in 1/2048 pixel and HarfBuzz gives font units: 1024 units at 20
        // pixels are 10 pixels. Glyphs and clusters must match exactly, while the summed advances
        // may differ by 0.01 for rounding.
        pen += s->records[i].xAdvance / 2048.0;
        expected += reference[size_t(i)].xAdvance * 20.0 / 2048;
    }
    EXPECT_NEAR(pen, expected, 0.01);
    EXPECT_NEAR(l.p.lines.At(0)->lineWidth, expected, 0.01);
}

TEST(ParagraphLayout, AlignmentAndIndent) {
    const struct {
        uint32_t alignment, direction;
        double start, end, width, indent, fontSize, x;
    } cases[] = {
        {kAlignLeft, 0, 0, 300, 100, 10, 20, 10},
        {kAlignStart, 0, 5, 300, 100, 10, 20, 15},
        {kAlignCentre, 0, 0, 300, 100, 0, 20, 97},
        {kAlignRight, 0, 0, 300, 100, 0, 10, 197},
        {kAlignEnd, 0, 0, 300, 100, 0, 10, 197},
        {kAlignStart, 1, 0, 300, 100, 0, 10, 197},
        {kAlignEnd, 1, 7, 300, 100, 0, 10, 7},
        {kAlignRight, 1, 0, 300, 100, 4, 10, 193},
        {kAlignCentre, 1, 0, 300, 100, 0, 20, 97},
        {kAlignJustify, 1, 0, 300, 100, 0, 10, 197},
    };
    // AlignLine is called without a layout, on edges set by hand. Right alignment keeps 0.3 of the
    // font size free: 300 - 100 - 3 = 197 at size 10. Centring halves what is left: (300 - 100 -
    // 6) / 2 = 97 at size 20. With direction 1, start and end change sides and an indent of 4 is
    // taken from the right, giving 193.
    for (const auto& c : cases) {
        TextStyle s;
        s.alignment = c.alignment;
        s.direction = c.direction;
        s.fontSize = c.fontSize;
        Laid l(s, u"x");
        l.p.lineStartX = c.start;
        l.p.lineEndX = c.end;
        EXPECT_DOUBLE_EQ(l.p.AlignLine(c.width, c.indent), c.x) << c.alignment << " " << c.direction;
    }
    // Inherited alignments: right, centre and justify are taken, anything else is left.
    TextStyle inherit;
    inherit.alignment = kAlignInherit;
    inherit.fontSize = 10;
    // The inherited value comes from the block, not the style. At size 10, value 3 gives 300 - 100
    // - 3 = 197 and value 4 half of that, 98.5; 0 and 2 start at 0.
    for (uint32_t inherited : {0u, 2u, 3u, 4u}) {
        Laid l(inherit, u"x", ParagraphBlock{inherited, kNoListMarker, 0, 0, 0, 0, 0});
        l.p.lineEndX = 300;
        const double x = l.p.AlignLine(100, 0);
        EXPECT_DOUBLE_EQ(x, inherited == 3 ? 197 : inherited == 4 ? 98.5 : 0) << inherited;
    }
}

TEST(ParagraphLayout, IndentsOfFirstLinesHangingLinesAndLinesAfterHardBreaks) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        uint8_t hanging, eachLine;
        std::vector<double> indents;
    } cases[] = {
        {0, 0, {10, 0, 0, 0}},
        {1, 0, {0, 10, 10, 10}},
        {0, 1, {10, 0, 10, 0}},
        {1, 1, {0, 10, 0, 10}},
    };
    for (const auto& c : cases) {
        TextStyle s = Sans(12);
        s.textIndent = 10;
        s.hanging = c.hanging;
        s.indentEachLine = c.eachLine;
        s.wrap = 0;
        // Two words a line, and a hard break after the second line.
        Laid l(s, u"aa bb cc dd\nee ff gg hh");
        ASSERT_EQ(l.p.Layout(nullptr, Box(60)), 0);
        ASSERT_EQ(l.p.lines.Count(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(l.p.lines.At(i)->indent, c.indents[i]) << int(c.hanging) << int(c.eachLine) << " " << i;
            EXPECT_DOUBLE_EQ(l.p.lines.At(i)->x, c.indents[i]);
        }
        // The newline is character 11, so the third line starts at 12: the break itself belongs to
        // the line it ends.
        EXPECT_EQ(l.SourceOf(l.p.lines.At(2)->Start()), 12);
    }
}

TEST(ParagraphLayout, TabsGoToMultiplesOfTheTabWidth) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        std::u16string text;
        double indent;
        std::vector<double> stops;  // where the character after each tab starts
    } cases[] = {
        {u"a\tb\tc", 0, {40, 80}},
        {u"abcdefg\tb", 0, {80}},  // past the first stop: the next one
        {u"a\tb", 15, {25}},       // counted from before the indent
    };
    // The pen below starts at 0 after the indent, while stops are measured from the line's edge.
    // With an indent of 15 the stop at 40 is therefore met at 25.
    for (const auto& c : cases) {
        TextStyle s = Sans(16);
        s.tabWidth = 40;
        s.textIndent = c.indent;
        Laid l(s, c.text);
        ASSERT_EQ(l.p.Layout(nullptr, Box(1000)), 0);
        const fontengine::GlyphStore* st = l.p.store;
        double pen = 0;
        std::vector<double> stops;
        for (int32_t i = 0; i < st->count; ++i) {
            const int32_t at = fontengine::StoredIndex(st, i);
            const fontengine::GlyphRecord& r = st->records[at];
            // All three parts of a character's room are summed, so the result does not depend on
            // which of them holds the tab's width. The stop is noted after the tab is added, which
            // is where the next character starts.
            pen += (r.attributes->leadingSpacing + r.xAdvance + r.trailingSpacing) / 2048.0;
            if (c.text[size_t(l.SourceOf(i))] == u'\t') stops.push_back(pen);
        }
        ASSERT_EQ(stops.size(), c.stops.size());
        for (size_t k = 0; k < stops.size(); ++k) EXPECT_NEAR(stops[k], c.stops[k], 1.0 / 2048) << k;
    }
    // A tab width of 0 has no stops: the tab takes no room (rather than dividing by zero).
    TextStyle none = Sans(16);
    none.tabWidth = 0;
    Laid l(none, u"a\tb");
    ASSERT_EQ(l.p.Layout(nullptr, Box(1000)), 0);
    ASSERT_EQ(l.p.lines.Count(), 1u);
    const fontengine::GlyphStore* st = l.p.store;
    // The tab keeps its record even when it has no width, so the second letter is at position 2
    // and the line is as wide as the two letters.
    ASSERT_EQ(st->count, 3);
    const fontengine::GlyphRecord& tab = st->records[fontengine::StoredIndex(st, 1)];
    EXPECT_EQ(tab.attributes->leadingSpacing + tab.xAdvance + tab.trailingSpacing, 0);
    EXPECT_NEAR(l.p.lines.At(0)->lineWidth,
                (st->records[fontengine::StoredIndex(st, 0)].xAdvance + st->records[fontengine::StoredIndex(st, 2)].xAdvance) /
                    2048.0,
                1.0 / 2048);
}

TEST(ParagraphLayout, LineHeightsAndBaselines) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        double lineHeight, factor, expected;
    } cases[] = {{-1, 1.17, 23.4}, {30, 1.17, 30}, {-1, 2, 40}, {-1, -3, 0}};
    // A lineHeight of -1 leaves the height to the factor: 20 * 1.17 = 23.4. A set height of 30
    // wins over the factor, and a negative factor gives 0 rather than lines that move upwards.
    // With height 30 and an ascent of 18, the first baseline would be at 2 + 30 - 6 = 26.
    for (const auto& c : cases) {
        TextStyle s = Sans(20);
        s.lineHeight = c.lineHeight;
        s.lineHeightFactor = c.factor;
        s.paddingTop = 2;
        s.paddingBottom = 3;
        Laid l(s, u"Line\nLine");
        ASSERT_EQ(l.p.Layout(nullptr, Box(500)), 0);
        ASSERT_EQ(l.p.lines.Count(), 2u);
        const LineBox* first = l.p.lines.At(0);
        EXPECT_NEAR(first->advanceHeight, c.expected, 1e-9);
        // Half of what the height adds to the ascent is above the baseline.
        EXPECT_NEAR(first->y, 2 + c.expected + (first->ascent - c.expected) * 0.5, 1e-9);
        EXPECT_NEAR(l.p.lines.At(1)->y - first->y, c.expected, 1e-9);
        // Padding counts once for the paragraph, not once a line: 2 + 2 * 23.4 + 3 = 51.8 in the
        // first case.
        EXPECT_NEAR(l.p.contentHeight, 2 + 2 * c.expected + 3, 1e-9);
        // These bounds are the same for the four line heights, since ascent and descent come from
        // the font and not from the height given to the line.
        EXPECT_GT(first->ascent, 14);
        EXPECT_LT(first->ascent, 20);
        EXPECT_GT(first->descent, 2);
    }
}

TEST(ParagraphLayout, HeightsAreEstimatedUntilLaidOut) {
    TextStyle s;
    s.fontSize = 12;
    Laid l(s, std::u16string(250, u'x'));
    // No layout has run, so the height is a guess from the text's length: 250 characters count as
    // three lines, 3 * 12 * 1.17 = 42.12.
    EXPECT_NEAR(l.p.GetHeight(), 3 * 12 * 1.17, 1e-9);
    s.fixedHeight = 20;
    s.paddingTop = 1;
    s.paddingBottom = 2;
    Laid fixed(s, u"x");
    // The scale is set after Setup and still counts. A fixed height replaces the estimate, padding
    // is added to it, and the sum is scaled: 2 * (20 + 1 + 2) = 46.
    fixed.p.scale = 2;
    EXPECT_EQ(fixed.p.GetHeight(), 2 * 23);
}

TEST(ParagraphLayout, APartialLayoutStopsAtTheBoxAndContinuesLater) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::u16string text;
    for (int i = 0; i < 20; ++i) text += u"line\n";
    text += u"end";
    Laid l(Sans(10), text);
    // A line is 10 * 1.17 = 11.7 high, so about four fit in 50. The bounds of 4 and 6 leave open
    // whether the line that crosses the edge is kept.
    ASSERT_EQ(l.p.Layout(nullptr, Box(300, 50, false)), 0);
    EXPECT_FALSE(l.p.complete);
    const uint32_t shown = l.p.lines.Count();
    EXPECT_GE(shown, 4u);
    EXPECT_LE(shown, 6u);
    // The rest is estimated from the lines made so far.
    EXPECT_GT(l.p.contentHeight, l.p.penY + 10);
    // The same width with more height lets the layout go on from the lines it has. When it is
    // complete, the estimate gives way to the real height, 21 * 11.7 = 245.7.
    ASSERT_EQ(l.p.Layout(nullptr, Box(300, 8192, false)), 0);
    EXPECT_TRUE(l.p.complete);
    EXPECT_EQ(l.p.lines.Count(), 21u);
    EXPECT_NEAR(l.p.contentHeight, 21 * 11.7, 1e-6);
    // Each "line\n" is five characters, so line n starts at 5n. The first line made by the second
    // call must fit this too, which shows that no text was lost or taken twice between the calls.
    EXPECT_EQ(l.SourceOf(l.p.lines.At(shown)->Start()), int32_t(5 * shown));
}

TEST(ParagraphLayout, ARelayoutAtAnotherWidthStartsItsTextAfresh) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Laid l(Sans(12), u"several words that wrap");
    ASSERT_EQ(l.p.Layout(nullptr, Box(400)), 0);
    ASSERT_EQ(l.p.Layout(nullptr, Box(60)), 0);
    EXPECT_EQ(l.p.text, u"several words that wrap");
    // The text has 23 characters; 46 would mean that the second layout had appended it to the
    // first one's.
    EXPECT_EQ(l.p.appendedCharacters, 23u);
    EXPECT_GT(l.p.lines.Count(), 1u);
}

TEST(ParagraphLayout, AFailedBuildLeavesNothingToDrawFrom) {
    // A lone surrogate is not text: the store reports bad content.
    Laid l(TextStyle{}, std::u16string(u"ab") + char16_t(0xD800));
    // The error reaches the caller as status 3, and the store is gone, so there must be no lines
    // left that refer to it and the paragraph must not count as complete.
    EXPECT_EQ(l.p.Layout(nullptr, Box(100)), 3);
    EXPECT_EQ(l.p.store, nullptr);
    EXPECT_EQ(l.p.lines.Count(), 0u);
    EXPECT_FALSE(l.p.complete);
    // The next layout tries again rather than continuing over a store that is gone.
    EXPECT_EQ(l.p.Layout(nullptr, Box(100)), 3);
    EXPECT_EQ(l.p.store, nullptr);
}

TEST(ParagraphLayout, ACutRunParagraphIsLaidOutAgainFromItsText) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LayoutSupport support;
    TextSpanNode node(Sans(10), u"one\ntwo\nthree\nfour\nfive");
    RunParagraph p(&support, nullptr);
    p.Setup(&node, ParagraphBlock{});
    // At 11.7 a line, two lines take 23.4 of the 25 pixels and a third would need 35.1, so the
    // five-line text is cut after "two".
    ParagraphViewport v = Box(200, 25);
    v.allowEllipsis = true;
    ASSERT_EQ(p.Layout(nullptr, v), 0);
    EXPECT_TRUE(p.truncated);
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.store, nullptr);  // its lines keep recordings
    const uint32_t lines = p.lines.Count();
    EXPECT_EQ(lines, 2u);
    EXPECT_NEAR(p.contentHeight, 2 * 11.7, 1e-9);
    // Asked again (it is not complete), it starts over instead of reading a store it freed.
    ASSERT_EQ(p.Layout(nullptr, v), 0);
    // The same count shows that the second call replaced the old lines instead of adding to them.
    EXPECT_EQ(p.lines.Count(), lines);
    EXPECT_TRUE(p.truncated);
}

TEST(ParagraphLayout, RulesFollowTheLocaleAndTheJustification) {
    const struct {
        std::u16string locale;
        uint32_t alignment, justification;
        int32_t kind, mode;
        uint32_t breakClass;
    } cases[] = {
        {u"en", kAlignLeft, 0, 0, 0, 3},   {u"ja", kAlignLeft, 0, 1, 0, 1},
        {u"zh", kAlignJustify, 0, 1, 3, 1}, {u"ko", kAlignLeft, 0, 1, 0, 3},
        {u"en", kAlignJustify, 3, 1, 3, 3}, {u"ja", kAlignJustify, 2, 0, 3, 1},
        {u"en", kAlignJustify, 1, 0, 0, 3},
    };
    // Justification 0 leaves the kind to the locale, 1 for ja, zh and ko; 3 gives kind 1 even for
    // en, and 2 gives kind 0 even for ja. Mode 3 needs justified alignment and is dropped by
    // justification 1. The break class follows the locale alone, and ko shares class 3 with en.
    for (const auto& c : cases) {
        TextStyle justified;
        std::tie(justified.locale, justified.alignment, justified.justificationMode) =
            std::tuple(c.locale, c.alignment, c.justification);
        Laid l(justified, u"x");
        ASSERT_EQ(l.p.Layout(nullptr, Box(100)), 0);
        // The rules are read after Layout has run, and the test stops here if there are none,
        // since the checks below go through the pointer.
        ASSERT_NE(l.p.rules, nullptr);
        EXPECT_EQ(l.p.rules->kind, c.kind) << int(c.locale[0]) << " " << c.alignment;
        EXPECT_EQ(l.p.rules->justificationMode, c.mode);
        EXPECT_EQ(l.p.breakClass, c.breakClass);
    }
}

}  // namespace

}  // namespace textview
