// Text fields of ActionScript 1 and 2 styled by a TextField.StyleSheet: the sheet's tag and
// class styles go into the formats of the HTML read, the field follows a changed sheet, takes
// no other text changes while it has one, and draws the styled text like cairo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/tests/FormattedSquares.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/TextFormatRecord.h"

namespace {

using namespace avm1test;

std::vector<uint8_t> SheetMovie(int version, const ActionAssembler& script, bool font = false) {
    return fmttest::SquaresStageMovie(version, script.Bytes(), font);
}

Code Field(bool multiline = false) {
    return Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(5), I(0), I(0), I(200), I(100)})),
                multiline ? Do(Put(Var("t"), S("multiline"), B(true))) : Seq({})});
}
// s = new TextField.StyleSheet(); s.parseCSS(css)
Code Sheet(const char* css) {
    return Seq({Let("s", [](ActionAssembler& a) {
                    a.Int(0).GetVar("TextField").Str("StyleSheet").Op(kActionNewMethod);
                }),
                Do(Call(Var("s"), "parseCSS", {S(css)}))});
}
Code SetT(const char* name, Code value) { return Do(Put(Var("t"), S(name), std::move(value))); }
Code FormatAt(int32_t i, const char* attr) { return Get(Call(Var("t"), "getTextFormat", {I(i)}), S(attr)); }

struct SheetCase {
    const char* name;
    Code script;
    const char* expect;
};

void RunSheetCases(const std::vector<SheetCase>& cases) {
    for (const SheetCase& c : cases) {
        ActionAssembler a;
        c.script(a);
        MoviePlayer<> p(SheetMovie(8, a));
        p.Frames(1);
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

TEST(TextFieldStyleSheet, StylesGoIntoTheFormatsOfTheHtml) {
    RunSheetCases({
        {"tag and class styles; a closed span gives the text after it the paragraph's formats",
         Seq({Field(), Sheet("p{color:#FF0000;font-size:20px} .big{font-size:30px;font-weight:bold}"),
              SetT("styleSheet", Var("s")), SetT("htmlText", S("<p>ab<span class=\"big\">cd</span>ef</p>")),
              Out(Joined(Arr({FormatAt(0, "color"), FormatAt(0, "size"), FormatAt(0, "bold")}))),
              Out(Joined(Arr({FormatAt(2, "color"), FormatAt(2, "size"), FormatAt(2, "bold")}))),
              Out(Joined(Arr({FormatAt(4, "size"), FormatAt(4, "bold")}))), Out(Get(Var("t"), S("text"))),
              Out(Get(Var("t"), S("htmlText")))}),
         "16711680|20|false\n16711680|30|true\n20|false\nabcdef\n<p>ab<span class=\"big\">cd</span>ef</p>\n"},
        {"plain text set on a styled field is read as HTML too; b takes no style",
         Seq({Field(), Sheet("em{color:#00FF00;display:inline} b{color:#0000FF}"), SetT("styleSheet", Var("s")),
              SetT("text", S("x<em>y</em>z<b>w</b>")), Out(Get(Var("t"), S("text"))), Out(FormatAt(1, "color")),
              Out(FormatAt(2, "color")), Out(FormatAt(3, "color")), Out(FormatAt(3, "bold"))}),
         "xyzw\n65280\n0\n0\ntrue\n"},
        {"a tag the field does not know counts by its style; without one it does nothing",
         Seq({Field(true), Sheet("h1{font-size:40px}"), SetT("styleSheet", Var("s")),
              SetT("htmlText", S("<h1>Big</h1><h2>small</h2>")), Out(Get(Var("t"), S("text"))),
              Out(FormatAt(0, "size")), Out(FormatAt(4, "size"))}),
         "Big\rsmall\n40\n12\n"},
        {"display none hides the text of its element",
         Seq({Field(), Sheet(".gone{display:none}"), SetT("styleSheet", Var("s")),
              SetT("htmlText", S("<p>ab<span class=\"gone\">cd</span>ef</p>")), Out(Get(Var("t"), S("text")))}),
         "abef\n"},
        {"class selectors match without case, links take a:link",
         Seq({Field(), Sheet(".Hot{color:#0000FF} a:link{text-decoration:underline}"), SetT("styleSheet", Var("s")),
              SetT("htmlText", S("<span class=\"HOT\">a</span><a href=\"x\">b</a>")),
              Out(FormatAt(0, "color")), Out(FormatAt(1, "underline"))}),
         "255\ntrue\n"},
    });
}

TEST(TextFieldStyleSheet, AttachingChangingAndDetaching) {
    RunSheetCases({
        // The text's own formats come along as HTML: its FONT colour stands inside the styled P.
        {"attaching a sheet styles text set before it and keeps its formats",
         Seq({Field(), SetT("text", S("ab")), Let("f", New("TextFormat", {})), Do(Put(Var("f"), S("bold"), B(true))),
              Do(Call(Var("t"), "setTextFormat", {I(0), I(1), Var("f")})),
              Sheet("p{color:#00FF00;font-style:italic}"), SetT("styleSheet", Var("s")),
              Out(Joined(Arr({FormatAt(0, "bold"), FormatAt(1, "bold"), FormatAt(0, "italic"), FormatAt(1, "italic"),
                              FormatAt(1, "color")}))),
              Out(Get(Var("t"), S("text"))), Out(Op2(Get(Var("t"), S("styleSheet")), Var("s"), kActionStrictEquals))}),
         "true|false|true|true|0\nab\ntrue\n"},
        {"a changed sheet restyles its fields",
         Seq({Field(), Sheet("p{color:#00FF00}"), SetT("styleSheet", Var("s")), SetT("htmlText", S("<p>ab</p>")),
              Do(Call(Var("s"), "setStyle", {S("p"), Obj({{"color", S("#0000FF")}})})), Out(FormatAt(0, "color")),
              Do(Call(Var("s"), "clear")), Out(FormatAt(0, "color"))}),
         "255\n0\n"},
        {"while styled, the text is set whole only",
         Seq({Field(), Sheet("p{color:#00FF00}"), SetT("styleSheet", Var("s")), SetT("htmlText", S("<p>ab</p>")),
              Do(Call(Var("t"), "replaceSel", {S("zz")})), Do(Call(Var("t"), "replaceText", {I(0), I(1), S("q")})),
              Let("f", New("TextFormat", {})), Do(Put(Var("f"), S("bold"), B(true))),
              Do(Call(Var("t"), "setTextFormat", {Var("f")})), Out(Get(Var("t"), S("text"))),
              Out(FormatAt(0, "bold")), Out(Get(Var("t"), S("type")))}),
         "ab\nfalse\ndynamic\n"},
        {"detaching keeps the styled formats and lets edits in again",
         Seq({Field(), Sheet("p{color:#00FF00}"), SetT("styleSheet", Var("s")), SetT("htmlText", S("<p>ab</p>")),
              SetT("styleSheet", N), Out(TypeOf(Get(Var("t"), S("styleSheet")))), Out(FormatAt(0, "color")),
              Do(Call(Var("t"), "replaceText", {I(0), I(1), S("q")})), Out(Get(Var("t"), S("text")))}),
         "undefined\n65280\nqb\n"},
    });
}

// The sheet gives the squares their font, size and colours: the field draws as the one whose
// formats a script set one by one.
TEST(TextFieldStyleSheet, StyledFieldDrawsLikeCairo) {
    ActionAssembler a;
    Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(5), I(10), I(5), I(141), I(70)})),
         SetT("embedFonts", B(true)), Sheet("p{font-family:Squares;font-size:64px;color:#FF0000} .blue{color:#0000FF}"),
         SetT("styleSheet", Var("s")), SetT("htmlText", S("<p>ab <span class=\"blue\">a</span></p>")),
         Out(Get(Var("t"), S("text")))})(a);
    MoviePlayer<> p(SheetMovie(8, a, true));
    p.Frames(1);
    EXPECT_EQ(p.out, "ab a\n");
    fmttest::ExpectFormattedSquaresDrawn(&p.list);
}

// An embedded-font field styled by `css` whose htmlText is `html`, after the movie's first frame.
struct LinkField {
    MoviePlayer<> p;
    EditText* field = nullptr;
    LinkField(const char* css, const char* html) : p(Movie(css, html)) {
        p.Frames(1);
        SObject* node = p.At(5 + 16384);
        field = node ? node->TextField() : nullptr;
    }
    static std::vector<uint8_t> Movie(const char* css, const char* html) {
        ActionAssembler a;
        Seq({Field(), SetT("embedFonts", B(true)), Sheet(css), SetT("styleSheet", Var("s")),
             SetT("htmlText", S(html))})(a);
        return SheetMovie(8, a, true);
    }
};

// The pointer over a link gives its whole run (two links to the same address are one) the
// sheet's hover style, a press its active style; leaving it brings the run's own formats back.
TEST(TextFieldStyleSheet, LinksFollowThePointer) {
    LinkField t("a{font-family:Squares;font-size:20px} a:hover{color:#FF0000} a:active{color:#0000FF}",
                "<a href=\"x\">a</a><a href=\"x\">b</a> <a href=\"y\">ab</a>");
    EditText* field = t.field;
    ASSERT_NE(field, nullptr);
    auto colour = [&](int32_t i) { return TextFormatRecord::FromRange(*field, i, i + 1).color & 0xFFFFFF; };
    // 20-pixel squares advance 195 twips from the field's 40-twip inset; the line's glyphs
    // stand 312 twips above the baseline.
    constexpr int32_t kOnFirst = 100, kOnSecond = 600, kLine = 200;
    ASSERT_EQ(field->GetText(), u"ab ab");
    EXPECT_EQ(colour(0), 0u);
    EXPECT_TRUE(field->UpdateLinkHover(kOnFirst, kLine, false));
    EXPECT_EQ(field->LinkHoverState(), 1);
    EXPECT_EQ(colour(0), 0xFF0000u);
    EXPECT_EQ(colour(1), 0xFF0000u);
    EXPECT_EQ(colour(3), 0u);
    // Within the same run nothing more happens.
    EXPECT_FALSE(field->UpdateLinkHover(kOnFirst + 150, kLine, false));
    EXPECT_TRUE(field->UpdateLinkHover(kOnFirst, kLine, true));
    EXPECT_EQ(colour(0), 0x0000FFu);
    // The other link: the first run is itself again.
    EXPECT_TRUE(field->UpdateLinkHover(kOnSecond, kLine, false));
    EXPECT_EQ(colour(0), 0u);
    EXPECT_EQ(colour(3), 0xFF0000u);
    EXPECT_EQ(colour(4), 0xFF0000u);
    // Off the text (still in the field): no run.
    EXPECT_TRUE(field->UpdateLinkHover(kOnFirst, 1800, false));
    EXPECT_EQ(field->LinkHoverState(), 0);
    EXPECT_EQ(colour(3), 0u);
}


// A hover style's paragraph attributes change the paragraph formats of the link's paragraph:
// leaving the link gives those back too, to the text beside it as well, not only the
// character formats.
TEST(TextFieldStyleSheet, LeavingALinkGivesItsParagraphFormatsBack) {
    LinkField t("a{font-family:Squares;font-size:20px} a:hover{text-align:right;color:#FF0000}",
                "<a href=\"x\">ab</a>cd");
    EditText* field = t.field;
    ASSERT_NE(field, nullptr);
    auto format = [&](int32_t i) { return TextFormatRecord::FromRange(*field, i, i + 1); };
    constexpr int32_t kOnFirst = 100, kLine = 200;
    ASSERT_EQ(format(0).align, 0);
    EXPECT_TRUE(field->UpdateLinkHover(kOnFirst, kLine, false));
    EXPECT_EQ(field->LinkHoverState(), 1);
    EXPECT_EQ(format(0).align, 1);
    EXPECT_EQ(format(2).align, 1);
    EXPECT_EQ(format(0).color & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(field->UpdateLinkHover(kOnFirst, 1800, false));
    EXPECT_EQ(field->LinkHoverState(), 0);
    EXPECT_EQ(format(0).color & 0xFFFFFF, 0u);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(format(i).align, 0) << i;
    EXPECT_EQ(format(2).color & 0xFFFFFF, 0u);
}

}  // namespace

namespace {

// Without a sheet an HTML field's htmlText is its text written as HTML, as the movie's
// version writes it: a return to an open FONT element's format closes the elements opened
// after it from version 8 on, and by halves before. The line end of the list item has the
// format in force after the last FONT closed, and so a FONT element of its own.
TEST(TextFieldStyleSheet, HtmlTextIsWrittenByTheMoviesVersion) {
    const char* html = "<textformat leftmargin=\"2\"><li><font color=\"#ff0000\">a<font size=\"20\">b"
                       "<font size=\"21\">c<font size=\"22\">d<font size=\"23\">e</font></font></font></font>f"
                       "</font></li></textformat>";
    const std::string opening = "<TEXTFORMAT LEFTMARGIN=\"2\"><LI><FONT FACE=\"Times Roman\" SIZE=\"12\" "
                                "COLOR=\"#FF0000\" LETTERSPACING=\"0\" KERNING=\"0\">a<FONT SIZE=\"20\">b"
                                "<FONT SIZE=\"21\">c<FONT SIZE=\"22\">d<FONT SIZE=\"23\">e";
    const struct {
        int version;
        std::string written;
    } cases[] = {
        {7, opening + "</FONT></FONT></FONT>f<FONT COLOR=\"#000000\"></FONT></FONT></FONT></LI></TEXTFORMAT>"},
        {8, opening + "</FONT></FONT></FONT></FONT>f<FONT COLOR=\"#000000\"></FONT></FONT></LI></TEXTFORMAT>"},
    };
    for (const auto& c : cases) {
        ActionAssembler a;
        Seq({Field(true), SetT("html", B(true)), SetT("htmlText", S(html)), Out(Get(Var("t"), S("htmlText")))})(a);
        MoviePlayer<> p(SheetMovie(c.version, a));
        p.Frames(1);
        EXPECT_EQ(p.out, c.written + "\n") << c.version;
    }
}

}  // namespace
