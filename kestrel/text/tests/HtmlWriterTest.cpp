// A field's text written back as HTML: the tags for each change of format and paragraph, the
// numbers and entities, and text read back from the output keeping its formats.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace {

std::string AsciiOf(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// A multiline HTML field of a current movie, its text set as HTML.
struct HtmlField {
    EditText f{nullptr};
    explicit HtmlField(const char16_t* html)
    {
        f.flags |= EditText::kHtml | EditText::kMultiline;
        // What a field's definition gives it: 12-point Times Roman.
        f.caretCharFormat.font = "Times Roman";
        f.caretCharFormat.size = -240;
        f.SetText(html, true);
    }
    std::string Html() const { return AsciiOf(f.BuildHtmlText(0, f.TextLength())); }
};

// What the default format of a field without a definition opens with.
const std::string kTimes = R"(<FONT FACE="Times Roman" SIZE="12" COLOR="#000000" LETTERSPACING="0" KERNING="0">)";

TEST(HtmlWriter, EachFormatChangeWritesItsTags)
{
    struct Case {
        const char16_t* html;
        std::string written;
    } cases[] = {
        {u"<font face=\"_sans\">a&lt;b</font>",
         R"(<P ALIGN="LEFT"><FONT FACE="_sans" SIZE="12" COLOR="#000000" LETTERSPACING="0" KERNING="0">a&lt;b</FONT></P>)"},
        // Style and link changes keep the FONT element open.
        {u"a<b>b</b><a href=\"u\">c</a>",
         "<P ALIGN=\"LEFT\">" + kTimes + "a<B>b</B><A HREF=\"u\" TARGET=\"\">c</A></FONT></P>"},
        // Returning to an open FONT's format closes the elements opened after it.
        {u"<font color=\"#ff0000\">x<font size=\"20\">y</font>z</font>",
         R"(<P ALIGN="LEFT"><FONT FACE="Times Roman" SIZE="12" COLOR="#FF0000" LETTERSPACING="0" KERNING="0">x)"
         R"(<FONT SIZE="20">y</FONT>z</FONT></P>)"},
        // Every paragraph opens the whole FONT again; an empty one holds just that.
        {u"<p align=\"center\">a</p><p>b</p>",
         "<P ALIGN=\"CENTER\">" + kTimes + "a</FONT></P><P ALIGN=\"LEFT\">" + kTimes + "b</FONT></P>"},
        {u"a<br><br>b", "<P ALIGN=\"LEFT\">" + kTimes + "a</FONT></P><P ALIGN=\"LEFT\">" + kTimes +
                            "</FONT></P><P ALIGN=\"LEFT\">" + kTimes + "b</FONT></P>"},
        {u"<li>one</li>", "<LI>" + kTimes + "one</FONT></LI>"},
        {u"<textformat leftmargin=\"3\" indent=\"-2\" tabstops=\"10,20\">t</textformat>",
         "<TEXTFORMAT LEFTMARGIN=\"3\" INDENT=\"-2\" TABSTOPS=\"10,20\"><P ALIGN=\"LEFT\">" + kTimes +
             "t</FONT></P></TEXTFORMAT>"},
        {u"&amp;&quot;&apos;&gt;&nbsp;", "<P ALIGN=\"LEFT\">" + kTimes + "&amp;&quot;&apos;&gt;?</FONT></P>"},
        {u"<font letterspacing=\"1.5\" kerning=\"1\">k</font>",
         R"(<P ALIGN="LEFT"><FONT FACE="Times Roman" SIZE="12" COLOR="#000000" LETTERSPACING="1.5" KERNING="1">k)"
         R"(</FONT></P>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlField(c.html).Html(), c.written) << AsciiOf(c.html);
}

TEST(HtmlWriter, EmptyRangesAndRangesInsideParagraphs)
{
    HtmlField field(u"<p>ab</p><p>cd</p>");
    EXPECT_EQ(AsciiOf(field.f.BuildHtmlText(0, 0)), "");
    EXPECT_EQ(AsciiOf(field.f.BuildHtmlText(2, 1)), "");
    EXPECT_EQ(AsciiOf(EditText(nullptr).BuildHtmlText(0, 5)), "");
    // A range opens its first character's paragraph and closes what it opened.
    EXPECT_EQ(AsciiOf(field.f.BuildHtmlText(1, 4)),
              "<P ALIGN=\"LEFT\">" + kTimes + "b</FONT></P><P ALIGN=\"LEFT\">" + kTimes + "c</FONT></P>");
}

// A surrogate pair is written whole; a high surrogate whose partner lies past the range's end
// is written as U+FFFD.
TEST(HtmlWriter, SurrogatePairsStayWhole)
{
    HtmlField field(u"a\U0001F600b");
    const std::u16string whole = field.f.BuildHtmlText(0, 4);
    EXPECT_NE(whole.find(u"a\U0001F600b<"), std::u16string::npos);
    const std::u16string cut = field.f.BuildHtmlText(0, 2);
    EXPECT_NE(cut.find(u"a\uFFFD</FONT></P>"), std::u16string::npos);
}

TEST(HtmlWriter, PointsAreTruncatedTwipsAndSpacingIsDecimal)
{
    HtmlField field(u"ab");
    field.f.Reformat(
        0, 1, [](CharFormat* cf) { cf->letterSpacing = -10; }, 0, 2,
        [](ParaFormat* pf) {
            pf->leftMargin = 30;
            pf->rightMargin = -45;
            pf->leading = 19;
        });
    // 19 twips are no whole point, but not nothing either.
    EXPECT_EQ(field.Html(), R"(<TEXTFORMAT LEFTMARGIN="1" RIGHTMARGIN="-2" LEADING="0"><P ALIGN="LEFT">)"
                            R"(<FONT FACE="Times Roman" SIZE="12" COLOR="#000000" LETTERSPACING="-0.5" KERNING="0">a)"
                            R"(<FONT LETTERSPACING="0">b</FONT></FONT></P></TEXTFORMAT>)");
}

// Reading the output back gives the same characters in the same formats.
TEST(HtmlWriter, TheOutputReadsBackToTheSameFormats)
{
    HtmlField original(u"<textformat blockindent=\"4\"><p align=\"right\"><font face=\"Arial\" size=\"20\" "
                       u"color=\"#123456\">big <b>bold</b></font> <a href=\"http://x/\" target=\"_blank\"><i>link</i>"
                       u"</a></p></textformat><li><u>item</u> &amp; more</li>");
    HtmlField copy(original.f.BuildHtmlText(0, original.f.TextLength()).c_str());
    ASSERT_EQ(AsciiOf(copy.f.GetText()), AsciiOf(original.f.GetText()));
    for (int32_t i = 0; i < original.f.TextLength(); ++i) {
        EXPECT_EQ(copy.f.FormatOfPosition(i), original.f.FormatOfPosition(i)) << "character " << i;
        int32_t line = 0, offset = 0;
        original.f.LineOfPosition(i, &line, &offset);
        EXPECT_EQ(copy.f.ParaOfLine(line), original.f.ParaOfLine(line)) << "line " << line;
    }
}

// Texts of random runs and paragraphs, formatted through the field and not through HTML,
// read back from the writer's output: every character but the line ends (whose format the
// reader takes from the closing tags) keeps its format, every paragraph its own. Sizes and
// margins are whole points, colours opaque and links plain, as HTML keeps them; list items
// take no alignment in HTML and keep the default.
TEST(HtmlWriter, RandomFormatsReadBack)
{
    std::mt19937 random(55);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    const char* const fonts[] = {"Times Roman", "_sans", "Arial", "DejaVu Sans"};
    const char* const links[] = {"", "", "http://a.test/x", "event:go"};
    // Each kind of element turns up in some round.
    std::vector<std::u16string> kinds = {u"<LI>", u"<TEXTFORMAT", u"<A HREF", u"<B>", u"<I>", u"<U>",
                                         u"LETTERSPACING=\"0.1\"", u"KERNING=\"1\"", u"ALIGN=\"JUSTIFY\"", u"&lt;"};
    for (int round = 0; round < 40; ++round) {
        std::u16string text;
        const int paragraphs = 1 + pick(4);
        for (int p = 0; p < paragraphs; ++p) {
            const int length = pick(12);
            for (int i = 0; i < length; ++i)
                text.push_back(u"ab <>&\"'x\u00E9"[pick(9)]);
            text.push_back(u'\r');
        }
        HtmlField original(u"");
        original.f.SetText(text, false);
        const int32_t n = original.f.TextLength();
        for (int run = 0; run < 6 && n > 0; ++run) {
            const int32_t a = pick(n), b = a + 1 + pick(n - a);
            const uint32_t style =
                (uint32_t(pick(16)) & (CharFormat::kBold | CharFormat::kItalic | CharFormat::kUnderline)) |
                (pick(2) ? CharFormat::kKerning : 0u);
            const std::string font = fonts[pick(4)], url = links[pick(4)];
            const int32_t size = -20 * (8 + pick(30)), spacing = pick(7) - 3;
            const uint32_t color = 0xFF000000u | uint32_t(random() & 0xFFFFFF);
            original.f.Reformat(
                a, b,
                [&](CharFormat* cf) {
                    cf->style = style;
                    cf->font = font;
                    cf->url = url;
                    cf->target = url.empty() ? "" : "_blank";
                    cf->size = size;
                    cf->letterSpacing = spacing;
                    cf->color = color;
                },
                a, b,
                [&](ParaFormat* pf) {
                    pf->bullet = pick(4) == 0;
                    pf->align = pf->bullet ? 0 : pick(4);
                    pf->leftMargin = 20 * pick(3);
                    pf->indent = -20 * pick(2);
                    pf->leading = 20 * pick(2);
                    pf->tabStops.assign(size_t(pick(3)), 30);
                });
        }
        const std::u16string html = original.f.BuildHtmlText(0, n);
        std::erase_if(kinds, [&](const std::u16string& k) { return html.find(k) != std::u16string::npos; });
        HtmlField copy(html.c_str());
        ASSERT_EQ(AsciiOf(copy.f.GetText()), AsciiOf(original.f.GetText())) << AsciiOf(html);
        for (int32_t i = 0; i < n; ++i) {
            int32_t line = 0, offset = 0;
            original.f.LineOfPosition(i, &line, &offset);
            EXPECT_EQ(copy.f.ParaOfLine(line), original.f.ParaOfLine(line)) << "line " << line << " " << AsciiOf(html);
            const char16_t c = original.f.GetText()[size_t(i)];
            if (c != u'\r')
                EXPECT_EQ(copy.f.FormatOfPosition(i), original.f.FormatOfPosition(i))
                    << "character " << i << " " << AsciiOf(html);
        }
    }
    EXPECT_TRUE(kinds.empty()) << AsciiOf(kinds.front());
}

} // namespace

namespace {

// An image tag makes one space that carries the tag, and a record of the image; written back,
// the tag stands for the space, so that reading the HTML again gives the same text and images.
TEST(HtmlWriter, InlineImagesReadAsAnchoredSpacesAndWriteBackTheirTags)
{
    HtmlField field(u"<img src='pic.png' width='40' height='30' id='photo' align='right' hspace='2' "
                    u"checkPolicyFile='TRUE'>ab<a href='http://h.example/'><img src='Star' alt='a star'></a>"
                    u"<img src='Star' alt='a star'>");
    const EditText& f = field.f;
    EXPECT_EQ(AsciiOf(f.GetText()), " ab  ");
    const std::vector<InlineObject>& images = f.InlineObjects();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].position, 0);
    EXPECT_TRUE(images[0].isExternal);
    EXPECT_TRUE(images[0].atStart);
    EXPECT_EQ(images[0].width, 40);
    EXPECT_EQ(images[0].height, 30);
    EXPECT_EQ(images[0].align, 1);
    EXPECT_EQ(images[0].hspace, 2);
    EXPECT_EQ(images[0].vspace, 8);
    EXPECT_TRUE(images[0].checkPolicyFile);
    EXPECT_EQ(images[0].id, std::u16string(u"photo"));
    EXPECT_EQ(images[1].position, 3);
    EXPECT_FALSE(images[1].isExternal);
    EXPECT_FALSE(images[1].atStart);
    EXPECT_EQ(images[1].url, std::u16string(u"http://h.example/"));
    EXPECT_EQ(images[2].position, 4);
    EXPECT_FALSE(images[2].url.has_value());
    // The space is two points high.
    EXPECT_EQ(f.FormatOfPosition(0).size, -40);

    const std::string html = field.Html();
    EXPECT_NE(html.find(R"(<IMG SRC="pic.png" WIDTH="40" HEIGHT="30" ID="photo" ALIGN="right" HSPACE="2" CHECKPOLICYFILE="true">)"),
              std::string::npos)
        << html;
    // Two equal images next to each other are both written.
    const std::string star = R"(<IMG SRC="Star" ALT="a star">)";
    const size_t first = html.find(star);
    ASSERT_NE(first, std::string::npos) << html;
    EXPECT_NE(html.find(star, first + 1), std::string::npos) << html;

    HtmlField again(std::u16string(html.begin(), html.end()).c_str());
    EXPECT_EQ(again.Html(), html);
    // The paragraph the writer opened ends the text read back.
    EXPECT_EQ(AsciiOf(again.f.GetText()), " ab  \r");
    EXPECT_EQ(again.f.InlineObjects().size(), 3u);
}

// The room a paragraph format's lines make for a floating image belongs to the format: with
// nothing else set it opens a TEXTFORMAT element without attributes; the same paragraph
// without the image opens none.
TEST(HtmlWriter, AParagraphBesideAFloatingImageOpensABareTextFormat)
{
    HtmlField beside(u"<p><img src='pic.png' width='40' height='30'>ab</p>");
    ASSERT_EQ(beside.f.InlineObjects().size(), 1u);
    ASSERT_GT(beside.f.LeftInset(0), 0);
    const std::string out = beside.Html();
    EXPECT_EQ(out.rfind("<TEXTFORMAT><P ALIGN=\"LEFT\">", 0), 0u) << out;
    EXPECT_EQ(out.find("<TEXTFORMAT", 1), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "</TEXTFORMAT>") << out;
    HtmlField alone(u"<p>ab</p>");
    EXPECT_EQ(alone.Html().rfind("<P ALIGN=\"LEFT\">", 0), 0u) << alone.Html();
}

// Deleting text takes the images anchored in it along and moves the later ones back.
TEST(HtmlWriter, DeletingTextDropsTheImagesAnchoredInIt)
{
    HtmlField field(u"x<img src='one'>yz<img src='two'>");
    EditText& f = field.f;
    ASSERT_EQ(f.InlineObjects().size(), 2u);
    f.DeleteText(0, 2);
    ASSERT_EQ(f.InlineObjects().size(), 1u);
    EXPECT_EQ(f.InlineObjects()[0].source, u"two");
    EXPECT_EQ(f.InlineObjects()[0].position, 2);
    f.SetText(u"plain", false);
    EXPECT_TRUE(f.InlineObjects().empty());
}

}  // namespace

namespace {

// condenseWhite: each run of blanks and line ends in the HTML arrives as one space, and none
// opens a line or follows a blank; blanks written as character references stay.
TEST(HtmlReading, CondensedWhiteSpace)
{
    struct Case {
        const char16_t* html;
        bool condense;
        const char* text;
    } cases[] = {
        {u"  a   b\n\tc  <b> x</b>", false, "  a   b\r\tc   x"},
        {u"  a   b\n\tc  <b> x</b>", true, "a b c x"},
        {u"a<br>   b", true, "a\rb"},
        {u"&#32;&#32;a  &nbsp; b", true, "  a ? b"},
    };
    for (const Case& c : cases) {
        EditText f{nullptr};
        f.flags |= EditText::kHtml | EditText::kMultiline;
        f.condenseWhite = c.condense;
        f.SetText(c.html, true);
        EXPECT_EQ(AsciiOf(f.GetText()), c.text) << AsciiOf(c.html) << " condensed " << c.condense;
    }
}

// A link target is kept to its first 31 bytes, which may end inside a character: read back
// (as HTML, as a format, by an image), the text stops before the cut character and carries
// no zero unit.
TEST(HtmlWriter, ATargetCutInsideACharacterReadsBackWithoutIt)
{
    const std::u16string kept(30, u't');
    const std::u16string html = u"<a href=\"u\" target=\"" + kept + u"\u00E9x\">b<img src=\"i\"></a>";
    HtmlField h(html.c_str());
    ASSERT_GT(h.f.TextLength(), 0);
    const std::u16string written = h.f.BuildHtmlText(0, h.f.TextLength());
    EXPECT_EQ(written.find(u'\0'), std::u16string::npos);
    EXPECT_NE(written.find(u"TARGET=\"" + kept + u"\""), std::u16string::npos) << AsciiOf(written);
    EXPECT_EQ(TextFormatRecord::FromRange(h.f, 0, 1).target, kept);
    ASSERT_EQ(h.f.InlineObjects().size(), 1u);
    EXPECT_EQ(h.f.InlineObjects()[0].target, kept);
}

}  // namespace
