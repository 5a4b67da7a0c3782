// List markers and ellipsis lines of caption paragraphs: the marker texts of every list style,
// the lines they are shaped into (sizes and widths against hb-shape), where a marker stands
// beside its item's first line, and where the ellipsis of a cut text goes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/text/layout/LineDrawing.h"
#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/LineTestSupport.h"
#include "modules/text/tests/ViewTestSupport.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/MarkerContext.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

using viewtest::HaveDejaVu;
using viewtest::kDejaVuSans;
using viewtest::Sans;

// A paragraph of a kind over a span of its own, with a marker context.
template <class Kind>
struct Item {
    // Members are built in this order and destroyed in reverse: the support exists before the
    // markers and the paragraph take its address, and the paragraph goes before the node it was
    // set up over. Moving a field breaks that.
    LayoutSupport support;
    MarkerContext markers{&support, nullptr};
    TextSpanNode node;
    Kind p{&support, nullptr};
    Item(const TextStyle& style, const std::u16string& text, const ParagraphBlock& block = ParagraphBlock{})
        : node(style, text) {
        p.Setup(&node, block);
    }
};

// hb-shape's width of a text at a size, in pixels; negative when the font lacks a character.
double ReferenceWidth(const std::string& utf8, double size) {
    // The reference adds up the advances of hb-shape, which come in font units, 2048 to the em: an
    // advance of 1024 at size 16 adds 8 pixels. Glyph 0 is the font's missing-glyph box, so its
    // width would say nothing about the marker; callers must test for the negative result or
    // choose characters the font has.
    fonttest::ScratchDir scratch;
    const auto glyphs = fonttest::HarfBuzz(kDejaVuSans, utf8, scratch.path, "Latn", false,
                                           "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm");
    double w = 0;
    for (const auto& g : glyphs) {
        if (g.glyph == 0) return -1;
        w += g.xAdvance * size / 2048.0;
    }
    // No glyphs at all also counts as no reference, so that an empty answer isn't taken for a
    // width of zero.
    return glyphs.empty() ? -1 : w;
}

// The sizes (21.11) of a line's glyphs.
std::vector<int32_t> GlyphSizes(const LineBox& line) {
    // The callback gets only a pointer to the table and turns it back into the whole struct, so
    // the table has to stay the first member.
    struct Sizes {
        fontengine::LineDrawCallbacks table{};
        std::vector<int32_t> sizes;
    } s;
    // The lambda captures nothing and reaches the vector through t. Sizes are gathered in drawing
    // order, one entry per glyph.
    s.table.DrawGlyph = [](fontengine::LineDrawCallbacks* t, void*, int32_t, int32_t size, const uint64_t*, int32_t,
                           int32_t, int32_t) { reinterpret_cast<Sizes*>(t)->sizes.push_back(size); };
    line.Walk(&s.table);
    return s.sizes;
}

// Gives the first line of the kind in the paragraph's order, or null when there is none. The line
// stays in the paragraph's list, so the caller must not delete it.
const LineBox* LineOfKind(const Paragraph& p, uint32_t kind) {
    for (uint32_t i = 0; i < p.lines.Count(); ++i) {
        if (p.lines.At(i)->kind == kind) return p.lines.At(i);
    }
    return nullptr;
}

// The default height leaves room for every line of these short texts, so only the width shapes the
// layout. The ellipsis tests pass a height of 12 to force a cut.
ParagraphViewport Box(double width, double height = 8192) {
    return ParagraphViewport{.full = true, .availableWidth = width, .availableHeight = height};
}

}  // namespace

// Numbers a style can't write fall back to decimal digits: Roman numerals reach 3999, so 4000
// gives "4000." and 0 gives "0.", and letters turn -1 into "-1.". Counted styles end in a full
// stop, bullets ignore the number, and styles 8 and 9 have no text.
TEST(ListMarkers, EachStyleNumbersItsItems) {
    const struct {
        uint32_t style;
        int32_t number;
        std::u16string text;
    } cases[] = {
        {0, 1, u"\u2022"},       {1, 4, u"\u25E6"},      {2, 9, u"\u25AA"},       {3, 12, u"12."},
        {3, 0, u"0."},           {3, -4, u"-4."},        {4, 1994, u"mcmxciv."},  {5, 1994, u"MCMXCIV."},
        {4, 3999, u"mmmcmxcix."}, {5, 4000, u"4000."},  {4, 0, u"0."},           {5, 40, u"XL."},
        {6, 1, u"a."},           {6, 26, u"z."},         {6, 27, u"aa."},         {6, 52, u"az."},
        {6, 53, u"aaa."},        {7, 3, u"C."},          {7, -1, u"-1."},         {8, 3, u""},
        {9, 3, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " " << c.number);
        EXPECT_EQ(ListMarkerText(c.style, c.number), c.text);
    }
}

TEST(ListMarkers, MarkersAreShapedAtTheirSizes) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LayoutSupport support;
    MarkerContext markers(&support, nullptr);
    // Passed to each call that makes a marker. The test has to release what has gathered in it,
    // which it does last, after the lines are deleted.
    FontLists lists;
    const struct {
        uint32_t style;
        int32_t number;
        std::string utf8;
        double textSize, size;  // bullets at 1.25 times the text's size
    } cases[] = {
        {0, 1, "\u2022", 16, 20}, {2, 1, "\u25AA", 16, 20},     {3, 12, "12.", 16, 16},
        {4, 1994, "mcmxciv.", 16, 16}, {7, 27, "AA.", 16, 16},
        // A style without a size of its own sets its text at 12, and its bullet at 15.
        {0, 1, "\u2022", 0, 15}, {3, 2, "2.", 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8 + " at " + std::to_string(c.textSize));
        LineBox* line = markers.CreateListMarker(c.style, c.number, Sans(c.textSize), &lists, 1.0);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->kind, kLineListMarker);
        const auto sizes = GlyphSizes(*line);
        ASSERT_FALSE(sizes.empty());
        // Glyph sizes carry 11 fraction bits, so they are compared exactly as integers: a bullet
        // for text of 16 is set at 16 * 1.25 = 20, which is 40960 here, and one for an unset size
        // at 12 * 1.25 = 15, or 30720.
        for (int32_t s : sizes) EXPECT_EQ(s, int32_t(c.size * 2048));
        const double reference = ReferenceWidth(c.utf8, c.size);
        // A negative reference means hb-shape found no glyph for the marker in this font; there is
        // then no width to compare with.
        if (reference > 0) EXPECT_NEAR(line->lineWidth, reference, 0.01);
        EXPECT_GT(line->ascent, 0);
        // A marker made directly belongs to the caller; no paragraph is there to delete it.
        delete line;
    }
    // Style 8 has an empty marker text, and that gives no line at all rather than an empty one.
    EXPECT_EQ(markers.CreateListMarker(8, 1, Sans(16), &lists, 1.0), nullptr);
    while (lists.Count() > 0) ReleaseViewFallbackList(lists.Pop());
}

TEST(ListMarkers, TheFirstLineCarriesItsMarkerBeforeIt) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        uint32_t style;
        uint32_t direction;
    } cases[] = {{3, 0}, {0, 0}, {6, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        ParagraphBlock block;
        block.markerStyle = c.style;
        block.itemNumber = 2;
        block.leftMargin = 40;
        Item<RangeParagraph> item(Sans(16, c.direction), u"one two three four five six", block);
        RangeParagraph& p = item.p;
        for (double width : {120.0, 400.0}) {  // laid out again, it still has one marker
            ASSERT_EQ(p.Layout(&item.markers, Box(width)), 0);
            uint32_t count = 0;
            for (uint32_t i = 0; i < p.lines.Count(); ++i) count += p.lines.At(i)->kind == kLineListMarker ? 1 : 0;
            EXPECT_EQ(count, 1u);
        }
        // The marker is a line of its own, placed right after the first text line, so even text
        // that fits on one line leaves two entries.
        ASSERT_GE(p.lines.Count(), 2u);
        const LineBox* first = p.lines.At(0);
        const LineBox* marker = p.lines.At(1);
        ASSERT_EQ(marker->kind, kLineListMarker);
        // Ten pixels separate marker and text. Left to right, the marker ends 10 before the margin
        // of 40: one 12.4 wide starts at 17.6, rounded to 18. Right to left, it starts 10 past the
        // line's end.
        const double x = c.direction == 1 ? p.lineEndX + 10 : 40 - 10 - marker->lineWidth;
        EXPECT_EQ(marker->x, std::round(x));
        const bool numbered = c.style >= 3;
        // Numbers share the first line's y. Bullets, styles 0 to 2, get a twentieth of the line's
        // height at their 1.25 scale added: for a height of 20 that is 1.25, before the sum is
        // rounded.
        EXPECT_EQ(marker->y, std::round(numbered ? first->y : first->y + 0.05 * first->advanceHeight * 1.25));
    }
}

TEST(Ellipsis, ACutLineEndsWithTheEllipsis) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const struct {
        std::u16string ellipsis;
        std::string utf8;
        uint32_t direction;
    } cases[] = {{u"", "...", 0}, {u"\u2026", "\u2026", 0}, {u"", "...", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        Item<RunParagraph> item(Sans(10, c.direction), u"one two three four five six seven eight nine ten eleven");
        RunParagraph& p = item.p;
        // At size 10 a height of 12 has room for one line, so the rest of the text is cut and the
        // ellipsis has to share that line.
        ParagraphViewport v = Box(100, 12);
        v.allowEllipsis = true;
        // The viewport keeps only the string's address, so the string must live until the layout
        // is done. An empty one stands for three full stops, as the first and last cases show.
        v.ellipsis = &c.ellipsis;
        ASSERT_EQ(p.Layout(&item.markers, v), 0);
        EXPECT_TRUE(p.truncated);
        ASSERT_EQ(p.lines.Count(), 2u);
        const LineBox* text = p.lines.At(0);
        const LineBox* dots = p.lines.At(1);
        ASSERT_EQ(dots->kind, kLineEllipsis);
        const double reference = ReferenceWidth(c.utf8, 10);
        EXPECT_NEAR(dots->lineWidth, reference, 0.01);
        EXPECT_EQ(dots->y, text->y);
        // A tenth of the font size stays free at the line's end: 100 - 1 = 99 for text and
        // ellipsis together.
        const double limit = 100 - 0.1 * 10;
        EXPECT_LE(text->lineWidth + dots->lineWidth, limit);
        // As many words as fit beside the ellipsis by hb-shape's widths.
        const char* words[] = {"one", "two", "three", "four", "five", "six", "seven"};
        std::string fitting, next;
        double expected = 0;
        // Words are added until the next would overflow. With an ellipsis 10 wide, 89 pixels would
        // be left for them. Each width is taken of the whole phrase, spaces included, and the list
        // must hold more words than fit, or the expected width would stop short.
        for (const char* w : words) {
            next = fitting.empty() ? w : fitting + " " + w;
            const double width = ReferenceWidth(next, 10);
            if (width > limit - dots->lineWidth) break;
            fitting = next;
            expected = width;
        }
        EXPECT_NEAR(text->lineWidth, expected, 0.01);
        // Right to left, the ellipsis stands to the left of the text and its right edge touches
        // the text's start; otherwise it begins where the text ends.
        if (c.direction == 1) {
            EXPECT_DOUBLE_EQ(dots->x + dots->lineWidth, text->x);
        } else {
            EXPECT_DOUBLE_EQ(dots->x, text->x + text->lineWidth);
        }
    }
}

TEST(Ellipsis, AnEllipsisWiderThanTheLineIsDropped) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Item<RangeParagraph> item(Sans(10), u"one two three four");
    RangeParagraph& p = item.p;
    const std::u16string wide = u"......................................";
    ParagraphViewport v = Box(60, 12);
    v.allowEllipsis = true;
    v.ellipsis = &wide;
    ASSERT_EQ(p.Layout(&item.markers, v), 0);
    EXPECT_TRUE(p.truncated);
    // The text still counts as truncated and keeps its line; only the ellipsis is left out, since
    // it alone would overflow the 60 pixels.
    EXPECT_EQ(LineOfKind(p, kLineEllipsis), nullptr);
    ASSERT_NE(LineOfKind(p, kLineText), nullptr);
}

TEST(Ellipsis, ACutListItemKeepsItsMarker) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    ParagraphBlock block;
    // Style 0 is a bullet, not the absence of a marker; that is kNoListMarker.
    block.markerStyle = 0;
    block.leftMargin = 30;
    Item<RangeParagraph> item(Sans(10), u"one two three four five six seven eight nine ten", block);
    RangeParagraph& p = item.p;
    ParagraphViewport v = Box(100, 12);
    v.allowEllipsis = true;
    ASSERT_EQ(p.Layout(&item.markers, v), 0);
    EXPECT_TRUE(p.truncated);
    // Marker and ellipsis are both extra lines beside the one text line, and adding one must not
    // displace the other.
    EXPECT_NE(LineOfKind(p, kLineEllipsis), nullptr);
    EXPECT_NE(LineOfKind(p, kLineListMarker), nullptr);
}

}  // namespace textview
