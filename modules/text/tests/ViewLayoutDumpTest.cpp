// The XML dump of a laid-out caption view: its number forms, an empty view, and a small
// document written in full with hb-shape's glyphs and advances.
#include <gtest/gtest.h>

#include <string>

#include "modules/text/tests/HarfBuzzReference.h"
#include "modules/text/tests/ViewTestSupport.h"
#include "modules/text/view/LayoutDump.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/TextView.h"

namespace textview {

namespace {

using viewtest::HaveDejaVu;
using viewtest::kDejaVuSans;
using viewtest::Sans;

// Isolates the number that AppendFixed writes for an attribute named v. The four characters
// dropped in front are the space, the name, the equals sign and the opening quote; size minus 5
// also leaves off the closing quote. The counts hold only for a one-letter name.
std::string Fixed(int32_t v) {
    LayoutDumpWriter w;
    w.AppendFixed("v", v);
    return w.Text().substr(4, w.Text().size() - 5);
}

}  // namespace

TEST(ViewLayoutDump, NumbersColoursAndStrings) {
    // Values are 21.11 fixed point, so 2048 is 1, and a raw 1 is 1 / 2048, which takes exactly
    // eleven decimals. A zero whole part is left out, with the sign straight before the point.
    // INT32_MIN is a case of its own because its magnitude doesn't fit an int32_t: -2147483648 /
    // 2048 = -1048576.
    const std::pair<int32_t, const char*> fixed[] = {
        {2048, "1.00000000000"},  {1024, ".50000000000"},    {0, ".00000000000"},
        {1, ".00048828125"},      {-3072, "-1.50000000000"}, {-2048, "-1.00000000000"},
        {-1, "-.00048828125"},    {INT32_MIN, "-1048576.00000000000"},
    };
    for (const auto& [value, text] : fixed) EXPECT_EQ(Fixed(value), text) << value;
    // A level indents by two spaces, so depth 2 puts four in front of the tag.
    LayoutDumpWriter w(2);
    w.AppendIndented("<a");
    w.AppendColour("color", 0x80FF0000u);
    w.AppendString("fontName", "Bob's Font");
    w.AppendInt("gid", -3);
    w.AppendFlag("f", true);
    w.AppendRotation(1);
    w.Append("/>\n");
    EXPECT_EQ(w.Text(), "    <a color='#80FF0000' fontName='Bob's Font' gid='-3' f='y' rotation='270'/>\n");
}

TEST(ViewLayoutDump, AnEmptyViewWritesItsFrameOnly) {
    LayoutSupport support;
    TextView view(&support, nullptr, 0);
    EXPECT_EQ(view.Dump(), "<?xml version='1.0' encoding='UTF-8'?>\n<text-view>\n</text-view>\n");
}

TEST(ViewLayoutDump, ASmallDocumentInFull) {
    if (!HaveDejaVu()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    fonttest::ScratchDir scratch;
    const auto glyphs = fonttest::HarfBuzz(kDejaVuSans, "Hi", scratch.path, "Latn", false,
                                           "-calt,-rclt,-rvrn,-curs,-dist,-abvm,-blwm");
    ASSERT_EQ(glyphs.size(), 2u);
    for (uint32_t turn : {0u, 1u}) {
        SCOPED_TRACE(turn);
        LayoutSupport support;
        TextView view(&support, nullptr, 0);
        TextStyle style = Sans(10);
        // An alpha below 255 makes premultiplication visible: red 0xFF at alpha 0x80 is expected
        // as 0x7F in the glyph's colour attribute.
        style.textColour = 0x80FF0000u;
        ASSERT_EQ(view.SetDocument(new TextSpanNode(style, u"Hi")), 0);
        ASSERT_EQ(view.paragraphs.Count(), 1u);
        LineBox* line = view.paragraphs.At(0)->lines.At(0);
        // Set after layout, so the turn affects only how the finished line is dumped, not how it
        // was laid out.
        line->rotation = turn;
        // DejaVu's advances at 10 pixels: font units times 10 / 2048, in 21.11.
        const int32_t h = glyphs[0].xAdvance * 10, i = glyphs[1].xAdvance * 10;
        // Rounds to the nearest 1 / 2048 of a pixel; adding 0.5 and truncating does so only for
        // values that aren't negative.
        const int32_t baseline = int32_t(line->y * 2048 + 0.5);
        LayoutDumpWriter w(4);
        // A turned line (270 degrees) moves its glyphs down the page.
        auto glyph = [&](uint32_t gid, int32_t offset) {
            w.AppendIndented("<glyph isEmbedded='n' fontName='DejaVu Sans' isBold='n' isItalic='n'");
            w.AppendInt("gid", int32_t(gid));
            w.AppendFixed("pointSize", 10 * 2048);
            w.AppendFixed("x", turn == 1 ? 0 : offset);
            w.AppendFixed("y", turn == 1 ? baseline + offset : baseline);
            w.AppendRotation(int32_t(turn));
            w.Append(" color='#807F0000'/>\n");
        };
        glyph(glyphs[0].glyph, 0);
        glyph(glyphs[1].glyph, h);
        const std::string elements = w.Text();
        // Cluster edges are measured along the line, so unlike the glyph positions they are the
        // same for both turns. The first cluster's xRight is the second's xLeft, and the integer
        // halving drops half a unit when an advance is odd.
        LayoutDumpWriter c(4);
        c.AppendIndented("<cluster");
        c.AppendFixed("xLeft", 0), c.AppendFixed("xCenter", h / 2), c.AppendFixed("xRight", h);
        // The caret stops are the characters' indexes.
        c.Append(" cursorOnLeft='0' cursorOnRight='1' wordBoundaryOnLeft='y' wordBoundaryOnRight='n'/>\n");
        c.AppendIndented("<cluster");
        c.AppendFixed("xLeft", h), c.AppendFixed("xCenter", h + i / 2), c.AppendFixed("xRight", h + i);
        // The text is a single word, so only its two outer edges are word boundaries.
        c.Append(" cursorOnLeft='1' cursorOnRight='2' wordBoundaryOnLeft='n' wordBoundaryOnRight='y'/>\n");
        LayoutDumpWriter l(2);
        l.AppendIndented("<line");
        l.AppendFixed("x", 0), l.AppendFixed("y", baseline);
        // Ascent and descent are read from the line itself: the test checks how they are written,
        // not their values.
        l.AppendFixed("ascent", int32_t(line->ascent * 2048 + 0.5));
        l.AppendFixed("descent", int32_t(line->descent * 2048 + 0.5));
        l.AppendRotation(int32_t(turn));
        l.Append(">\n");
        const std::string expected = "<?xml version='1.0' encoding='UTF-8'?>\n<text-view>\n"
                                     "  <paragraph x='.00000000000' y='.00000000000'>\n" +
                                     l.Text() + "      <elements>\n" + elements + "      </elements>\n" +
                                     "      <clusters>\n" + c.Text() + "      </clusters>\n" +
                                     "    </line>\n  </paragraph>\n</text-view>\n";
        EXPECT_EQ(view.Dump(), expected);
    }
}

}  // namespace textview
