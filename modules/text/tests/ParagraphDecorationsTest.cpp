// A caption paragraph's content walk: text and line breaks of a subtree in order, formatted,
// and the underline, overline and line-through spans they open, split around a superscript
// and placed by the largest font under them.
#include <gtest/gtest.h>

#include <string>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LayoutMetrics.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

bool HaveDejaVuSans() { return !fonttest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty(); }

// Styles in these tests differ in size, vertical position and decoration alone; the family and
// whiteSpace stay the same, so a split or a changed line comes from one of those three.
TextStyle Sized(double size, uint32_t vertical = 0, uint32_t decoration = 0) {
    TextStyle s;
    s.fontFamilies = u"DejaVu Sans";
    s.fontSize = size;
    s.verticalPosition = vertical;
    s.decoration = decoration;
    s.whiteSpace = 0;
    return s;
}

TEST(ParagraphDecorations, ASuperscriptSplitsTheUnderline) {
    if (!HaveDejaVuSans()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LayoutSupport support;
    // The underline sits on the root, not on the spans, so one decoration covers all six
    // characters and the change of vertical position inside it is what splits it.
    ContainerNode root{Sized(20, 0, kDecorationUnderline)};
    root.AppendChild(new TextSpanNode(Sized(20), u"ab"));
    root.AppendChild(new TextSpanNode(Sized(20, 2), u"cd"));
    root.AppendChild(new TextSpanNode(Sized(20), u"ef"));
    RunParagraph p(&support, nullptr);
    const StyleNode* last = nullptr;
    ASSERT_EQ(p.BuildContent(&root, &last), 0);
    EXPECT_EQ(p.text, u"abcdef");
    EXPECT_EQ(last, root.ChildAt(2));
    // The root's own underline must be closed too by the time BuildContent returns, or its last
    // piece would have no end.
    EXPECT_EQ(p.openDecorations.Count(), 0u);
    ASSERT_EQ(p.closedDecorations.Count(), 3u);
    const DecorationSpan* spans[3] = {p.closedDecorations.At(0), p.closedDecorations.At(1), p.closedDecorations.At(2)};
    // Ends are exclusive and neighbouring pieces share a bound: "ab" is 0 to 2, "cd" 2 to 4 and
    // "ef" 4 to 6, without gap or overlap.
    const int32_t bounds[3][2] = {{0, 2}, {2, 4}, {4, 6}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spans[i]->kind, uint32_t(kDecorationUnderline));
        EXPECT_EQ(spans[i]->start, bounds[i][0]) << i;
        EXPECT_EQ(spans[i]->end, bounds[i][1]) << i;
        EXPECT_GE(spans[i]->thickness, 1);
    }
    // Placed below the baseline at 20 pixels; the middle one with the superscript, higher up.
    auto* font = static_cast<fontengine::FontFace*>(p.store->records[0].font);
    fontengine::EngineStatus status = 0;
    int32_t position = 0, thickness = 0;
    // Size and results are in 1/2048 pixel. The engine's position is negative below the baseline
    // while a span's offset grows downwards, hence the negation below: a position of -3072 becomes
    // lround(1.5) = 2 pixels.
    fontengine::UnderlineAtSize(&status, font, 20 * 2048, &position, &thickness);
    EXPECT_EQ(spans[0]->offset, int32_t(std::lround(-position / 2048.0)));
    EXPECT_GE(spans[0]->offset, 0);
    EXPECT_EQ(spans[2]->offset, spans[0]->offset);
    EXPECT_LT(spans[1]->offset, spans[0]->offset);
}

TEST(ParagraphDecorations, SpansOfOwnKindsAndEmptySpans) {
    LayoutSupport support;
    ContainerNode root{Sized(12)};
    root.AppendChild(new TextSpanNode(Sized(12, 0, kDecorationLineThrough), u"x"));
    root.AppendChild(new TextSpanNode(Sized(30, 0, kDecorationOverline), u""));  // covers nothing
    auto* inner = new ContainerNode(Sized(12, 0, kDecorationUnderline), kNodeInlineGroup);
    inner->AppendChild(new TextSpanNode(Sized(12), u"small"));
    inner->AppendChild(new TextSpanNode(Sized(24), u"BIG"));
    root.AppendChild(inner);
    root.AppendChild(new ContainerNode(Sized(12), kNodeLineBreak));
    RunParagraph p(&support, nullptr);
    const StyleNode* last = nullptr;
    ASSERT_EQ(p.BuildContent(&root, &last), 0);
    EXPECT_EQ(p.text, u"xsmallBIG\n");
    EXPECT_EQ(p.whiteSpaceClass, 2u);
    // Three nodes ask for a line, but the overline's text is empty and leaves no span. The
    // line-through comes first because its node ends before the underlined group does.
    ASSERT_EQ(p.closedDecorations.Count(), 2u);
    const DecorationSpan* through = p.closedDecorations.At(0);
    const DecorationSpan* under = p.closedDecorations.At(1);
    EXPECT_EQ(through->kind, uint32_t(kDecorationLineThrough));
    EXPECT_LT(through->offset, 0);  // above the baseline
    // "x" takes position 0, so the group starts at 1 and its 5 + 3 characters end at 9; the line
    // break at 9 lies outside the underline.
    EXPECT_EQ(under->start, 1);
    EXPECT_EQ(under->end, 9);
    // The thicker line of the larger font.
    fontengine::EngineStatus status = 0;
    int32_t position = 0, thickness = 0;
    // Record 6 is the B of "BIG", after "x" at 0 and "small" at 1 to 5, so the expected thickness
    // is taken at 24 pixels although the group's own style is 12.
    fontengine::UnderlineAtSize(&status, static_cast<fontengine::FontFace*>(p.store->records[6].font), 24 * 2048,
                                &position, &thickness);
    EXPECT_EQ(under->thickness, std::max(1, int32_t(std::lround(thickness / 2048.0))));
    // Every character carries its style's size.
    EXPECT_EQ(p.store->records[1].size, 12 * 2048);
    EXPECT_EQ(p.store->records[6].size, 24 * 2048);
}

}  // namespace
}  // namespace textview
