// White space between words of caption text: collapsing runs by the classes around them, the
// class of a character, and the class the text after a span starts with.
#include <gtest/gtest.h>

#include <string>

#include "modules/text/view/StyleNode.h"
#include "modules/text/view/WhiteSpace.h"

namespace textview {

namespace {

TEST(ViewWhiteSpace, RunsCollapseByTheirNeighbours) {
    const struct {
        std::u32string run;
        uint32_t before, after;
        bool lineFeedMode;
        std::u32string expected;
    } cases[] = {
        {U"  ", kWhiteOrdinary, kWhiteOrdinary, false, U" "},
        {U" \t ", kWhiteOrdinary, kWhiteOrdinary, false, U" "},
        {U"\n", kWhiteOrdinary, kWhiteOrdinary, false, U" "},
        {U" \n ", kWhiteOrdinary, kWhiteOrdinary, false, U" "},
        {U"\n", kWhiteEastAsian, kWhiteEastAsian, false, U""},
        {U"\n", kWhiteEastAsian, kWhiteOrdinary, false, U" "},
        {U"\n", kWhiteZeroWidthSpace, kWhiteOrdinary, false, U""},
        {U"\n", kWhiteOrdinary, kWhiteZeroWidthSpace, false, U""},
        // After an explicit break, before one, at the paragraph's edges.
        {U"  ", kWhiteLineBreak, kWhiteOrdinary, false, U""},
        {U"  ", kWhiteOrdinary, kWhiteLineBreak, false, U""},
        {U" ", kWhiteEdge, kWhiteOrdinary, false, U""},
        {U" ", kWhiteOrdinary, kWhiteEdge, false, U""},
        {U" ", kWhiteSpaceOrTab, kWhiteOrdinary, false, U""},
        // Direction controls stay, and blanks collapse through them.
        {U" \u200F ", kWhiteOrdinary, kWhiteOrdinary, false, U" \u200F"},
        {U"\u202A \n", kWhiteOrdinary, kWhiteOrdinary, false, U"\u202A "},
        // Keeping line feeds: the blanks around them go.
        {U" \n ", kWhiteOrdinary, kWhiteOrdinary, true, U"\n"},
        {U"\n\n", kWhiteEastAsian, kWhiteEastAsian, true, U"\n\n"},
        {U"\t\t", kWhiteOrdinary, kWhiteOrdinary, true, U" "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CollapseWhiteSpace(c.run, c.before, c.after, c.lineFeedMode), c.expected)
            << int(c.run.size()) << " " << c.before << " " << c.after << " " << c.lineFeedMode;
    }
}

TEST(ViewWhiteSpace, CharacterClasses) {
    const struct {
        char32_t c;
        uint32_t expected;
    } cases[] = {
        {U'a', kWhiteOrdinary},         {U'\n', kWhiteLineFeed}, {0x200B, kWhiteZeroWidthSpace},
        {0x3042, kWhiteEastAsian},      {0x6F22, kWhiteEastAsian}, {0x20000, kWhiteEastAsian},
        {0xAC00, kWhiteOrdinary},  // Hangul is not set upright for this rule
        {0x05D0, kWhiteOrdinary},
    };
    for (const auto& c : cases) EXPECT_EQ(CharacterWhiteSpaceClass(c.c), c.expected) << std::hex << uint32_t(c.c);
    EXPECT_TRUE(IsDirectionControl(0x202E));
    EXPECT_FALSE(IsDirectionControl(0x2029));
}

TEST(ViewWhiteSpace, TheClassAfterASpan) {
    TextStyle collapse;
    collapse.whiteSpace = kCollapseWhiteSpace;
    TextStyle preserve;
    const struct {
        std::u16string next;
        const TextStyle* style;
        uint32_t expected;
    } cases[] = {
        {u"  x", &collapse, kWhiteOrdinary},  {u"  x", &preserve, kWhiteSpaceOrTab},
        {u" \n", &collapse, kWhiteLineFeed},  {u"\u200Bx", &collapse, kWhiteZeroWidthSpace},
        {u"\u200E\u3042", &collapse, kWhiteEastAsian}, {u"\u200E\u3042", &preserve, kWhiteOrdinary},
        {u"\U00020000", &collapse, kWhiteEastAsian},
    };
    for (const auto& c : cases) {
        ContainerNode box{TextStyle{}};
        auto* first = new TextSpanNode(collapse, u"a");
        box.AppendChild(first);
        box.AppendChild(new TextSpanNode(*c.style, c.next));
        EXPECT_EQ(NextWhiteSpaceClass(*first), c.expected) << int(c.next.size());
    }
    // Undecided texts pass the question on; a line break, a container or the end answer it.
    ContainerNode box{TextStyle{}};
    auto* first = new TextSpanNode(collapse, u"a");
    box.AppendChild(first);
    box.AppendChild(new TextSpanNode(collapse, u"  "));
    EXPECT_EQ(NextWhiteSpaceClass(*first), kWhiteEdge);
    auto* breakNode = new ContainerNode(TextStyle{}, kNodeLineBreak);
    box.AppendChild(breakNode);
    EXPECT_EQ(NextWhiteSpaceClass(*first), kWhiteLineBreak);
    ContainerNode other{TextStyle{}};
    auto* lone = new TextSpanNode(collapse, u"a");
    other.AppendChild(lone);
    other.AppendChild(new ContainerNode(TextStyle{}));
    other.AppendChild(new TextSpanNode(collapse, u"b"));
    EXPECT_EQ(NextWhiteSpaceClass(*lone), kWhiteEdge);
}

}  // namespace
}  // namespace textview
