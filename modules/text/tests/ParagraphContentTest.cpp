// Caption text appended to a paragraph: what each white-space mode keeps of it, in the glyph
// store and in the paragraph's text, and the class the next text is collapsed against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/WhiteSpace.h"

namespace textview {

namespace {

struct Piece {
    std::u16string text;
    uint32_t mode;
};

// The paragraph's text after appending the pieces as sibling spans.
struct Appended {
    std::u16string text;
    uint32_t count;
    int32_t storeCount;
    uint32_t lastClass;
};

// Builds one span per piece under a common box, appends them in order to a single paragraph and
// copies the results out, since the paragraph and its store end with this call. No closing call
// follows the last append, so the text is read exactly as AppendText left it.
Appended Append(LayoutSupport& support, const std::vector<Piece>& pieces) {
    ContainerNode box{TextStyle{}};
    for (const Piece& p : pieces) {
        TextStyle s;
        s.whiteSpace = p.mode;
        box.AppendChild(new TextSpanNode(s, p.text));
    }
    // Declared after the box, so it is destroyed first, while the spans it was fed still exist.
    RunParagraph paragraph(&support, nullptr);
    // EXPECT is needed here because ASSERT can't be used in a function that returns a value.
    for (uint32_t i = 0; i < box.ChildCount(); ++i) EXPECT_EQ(paragraph.AppendText(*box.ChildAt(i)->AsTextSpan()), 0);
    // A paragraph that has no store reports zero records.
    return Appended{paragraph.text, paragraph.appendedCharacters,
                    paragraph.store != nullptr ? paragraph.store->count : 0, paragraph.whiteSpaceClass};
}

TEST(ParagraphContent, WhiteSpaceModes) {
    LayoutSupport support;
    // Mode 2 folds spaces and tabs but keeps line feeds: "a \n b" becomes "a\nb", where collapse
    // would leave one space.
    const uint32_t collapse = kCollapseWhiteSpace, preserve = kPreserveWhiteSpace, lineFeeds = 2;
    const struct {
        std::vector<Piece> pieces;
        std::u16string expected;
    } cases[] = {
        {{{u"a  b", collapse}}, u"a b"},
        {{{u"a\nb", collapse}}, u"a b"},
        {{{u"\u3042\n\u3044", collapse}}, u"\u3042\u3044"},
        {{{u"a\u200B\nb", collapse}}, u"a\u200Bb"},
        {{{u"  a  ", collapse}}, u"a"},
        {{{u"a\n b", preserve}}, u"a\n b"},
        {{{u"a \n b", lineFeeds}}, u"a\nb"},
        {{{u"a\t\tb\nc", lineFeeds}}, u"a b\nc"},
        {{{u"a ", collapse}, {u" b", collapse}}, u"a b"},
        {{{u"a", collapse}, {u" b", collapse}}, u"a b"},
        // A preserved text leaves the class of its last character for the next one.
        {{{u"a", preserve}, {u" b", collapse}}, u"a b"},
        {{{u"a\n", preserve}, {u" b", collapse}}, u"a\nb"},
        {{{u"\U00020000 x", collapse}}, u"\U00020000 x"},
    };
    for (const auto& c : cases) {
        Appended a = Append(support, c.pieces);
        EXPECT_EQ(a.text, c.expected) << int(c.pieces.size()) << " " << int(c.pieces[0].text.size());
        // Both sides count UTF-16 units, so U+20000 adds two.
        EXPECT_EQ(a.count, uint32_t(c.expected.size()));
    }
}

TEST(ParagraphContent, TheStoreHoldsWhatTheTextHolds) {
    LayoutSupport support;
    // Two spaces fold to one, leaving a, b, space and U+20000: four records, but 3 + 2 = 5 units
    // because the last is a surrogate pair.
    Appended a = Append(support, {{u"ab  \U00020000", kCollapseWhiteSpace}});
    EXPECT_EQ(a.text, u"ab \U00020000");
    EXPECT_EQ(a.count, 5u);       // UTF-16 units
    EXPECT_EQ(a.storeCount, 4);   // characters
    EXPECT_EQ(a.lastClass, uint32_t(kWhiteEastAsian));
    RunParagraph p(&support, nullptr);
    ASSERT_EQ(p.AppendRun(u"xy"), 0);
    ASSERT_EQ(p.AppendLineBreak(), 0);
    EXPECT_EQ(p.text, u"xy\n");
    EXPECT_EQ(p.whiteSpaceClass, uint32_t(kWhiteLineBreak));
    // Must stop the test on null, as the next checks dereference the store.
    ASSERT_NE(p.store, nullptr);
    EXPECT_EQ(p.store->count, 3);
    // The break takes a record of its own, after x at 0 and y at 1.
    EXPECT_EQ(p.store->records[2].code, 0x0A);
    ContainerNode box{TextStyle{}};
    auto* empty = new TextSpanNode(TextStyle{}, u"");
    box.AppendChild(empty);
    EXPECT_EQ(p.AppendText(*empty), 0);
    // An empty span succeeds and adds nothing to the three units of "xy\n".
    EXPECT_EQ(p.appendedCharacters, 3u);
}

}  // namespace
}  // namespace textview
