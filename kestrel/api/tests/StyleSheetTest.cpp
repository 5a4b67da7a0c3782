// Style sheets of ActionScript 3 text fields: CSS text read into styles and their text
// formats, the value forms of the CSS members, and fields that read their HTML through a
// sheet, keep their own formats under it, follow its changes and refuse partial edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// The sheet in local 7, a field on the document in local 6 (locals 1 to 5 stay free for the
// error helpers).
const char kSheetAndField[] = R"(        findpropstrict "kestrel.text"::StyleSheet
        constructprop "kestrel.text"::StyleSheet, 0
        coerce_a
        setlocal 7
        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal 6
        getlocal0
        getlocal 6
        callpropvoid addChild, 1
)";

std::vector<std::string> Play(const std::string& body) { return PlayDocument(kSheetAndField + body); }

std::string Line(const std::string& op) { return "        " + op + "\n"; }

// sheet.method(push...) with `argc` values pushed by `args`, the result dropped.
std::string SheetCall(const std::string& method, const std::string& args, int argc)
{
    return Line("getlocal 7") + args + Line("callpropvoid " + method + ", " + std::to_string(argc));
}

// sheet.parseCSS(css), the text escaped for the assembler.
std::string Parse(const std::string& css)
{
    std::string escaped;
    for (char c : css)
        escaped += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return SheetCall("parseCSS", Str(escaped.c_str()), 1);
}

// Pushes sheet.getStyle(name).member.
std::string StyleMember(const char* name, const char* member)
{
    return Line("getlocal 7") + Str(name) + Line("callproperty getStyle, 1") + Line("getproperty " + std::string(member));
}

// Pushes sheet.transform(sheet.getStyle(name)).member.
std::string FormatMember(const char* name, const char* member)
{
    return Line("getlocal 7") + Line("getlocal 7") + Str(name) + Line("callproperty getStyle, 1") +
           Line("callproperty transform, 1") + Line("getproperty " + std::string(member));
}

// Pushes field.getTextFormat(index).member.
std::string FieldFormat(int index, const char* member)
{
    return Line("getlocal 6") + Line("pushbyte " + std::to_string(index)) + Line("callproperty getTextFormat, 1") +
           Line("getproperty " + std::string(member));
}

std::string SetField(const char* member, const std::string& push)
{
    return Line("getlocal 6") + push + Line("setproperty " + std::string(member));
}

// Pushes an object of one member.
std::string Object1(const char* name, const char* value) { return Str(name) + Str(value) + Line("newobject 1"); }

TEST(StyleSheet, CssTextBecomesStylesAndFormats)
{
    const std::vector<std::string> lines = Play(
        Parse("P { color:#ff0000; }\np, H1 { font-size: 12px; }") + Trace(StyleMember("h1", "fontSize")) +
        Trace(FormatMember("H1", "size")) + Trace(StyleMember("p", "color")) + Trace(FormatMember("p", "size")) +
        // Each selector's style is its own, and the later rule replaced the earlier one.
        Parse("q {color: #00FF00}") + Trace(FormatMember("q", "color")) + Trace(FormatMember("q", "kerning")) +
        Trace(FormatMember("q", "bold")) +
        // Texts that do not read leave the sheet as it was.
        Parse("r { }") + Parse("p span { color: #000000 }") + Parse("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,s,t { x: 1 }") +
        Trace(Line("getlocal 7") + Line("getproperty styleNames") + Line("getproperty length")) +
        Parse("e {} u { color :#ffffff }") + Trace(FormatMember("e", "color")) + Trace(FormatMember("u", "color")) +
        Trace(Line("getlocal 7") + Str("never") + Line("callproperty getStyle, 1")));
    EXPECT_EQ(lines, (std::vector<std::string>{"12px", "12", "undefined", "12", "65280", "false", "null", "3", "null",
                                               "null", "null"}))
        << Joined(lines);
}

TEST(StyleSheet, MembersTakeTheirValueForms)
{
    const std::string css = "a { font-family: \"Times New Roman\", serif; text-decoration: underline; "
                            "font-weight: bold; font-style: normal; margin-left: 4px; text-indent: -3; "
                            "letter-spacing: 1.5; kerning: true; display: inline; text-align: center; }\n"
                            "b { color: #FFF; font-family: Arial , mono; kerning: no }\n"
                            "c { color: #ff0000 ; font-size: 0 }\nd { color: #12345678 }\nf { color: red }";
    const std::vector<std::string> lines =
        Play(Parse(css) + Trace(FormatMember("a", "font")) + Trace(FormatMember("a", "underline")) +
             Trace(FormatMember("a", "bold")) + Trace(FormatMember("a", "italic")) +
             Trace(FormatMember("a", "leftMargin")) + Trace(FormatMember("a", "indent")) +
             Trace(FormatMember("a", "letterSpacing")) + Trace(FormatMember("a", "kerning")) +
             Trace(FormatMember("a", "display")) + Trace(FormatMember("a", "align")) +
             Trace(FormatMember("b", "color")) + Trace(FormatMember("b", "font")) +
             Trace(FormatMember("b", "kerning")) + Trace(FormatMember("c", "color")) +
             Trace(FormatMember("c", "size")) + Trace(FormatMember("d", "color")) +
             Trace(FormatMember("f", "color")));
    EXPECT_EQ(lines, (std::vector<std::string>{"Times New Roman,_serif", "true", "true", "false", "4", "-3", "1.5",
                                               "true", "inline", "center", "4095", "Arial ,_typewriter", "false",
                                               "16711680", "null", "0", "0"}))
        << Joined(lines);
}

TEST(StyleSheet, SetStyleCopiesAndClearEmpties)
{
    const std::vector<std::string> lines = Play(
        SheetCall("setStyle", Str("Em") + Object1("fontStyle", "italic"), 2) + Trace(FormatMember("em", "italic")) +
        // getStyle gives a copy: changing it changes nothing.
        Line("getlocal 7") + Str("em") + Line("callproperty getStyle, 1") + Str("bold") +
        Line("setproperty fontWeight") + Trace(StyleMember("em", "fontWeight")) +
        // A null style is an empty one, not a removal.
        SheetCall("setStyle", Str("n") + Line("pushnull"), 2) +
        Trace(Line("getlocal 7") + Str("n") + Line("callproperty getStyle, 1") + Line("pushnull") + Line("equals")) +
        Trace(Line("getlocal 7") + Line("getproperty styleNames") + Line("getproperty length")) +
        SheetCall("clear", "", 0) +
        Trace(Line("getlocal 7") + Line("getproperty styleNames") + Line("getproperty length")) +
        TryErrorId(1, SheetCall("setStyle", Str("x") + Object1("textAlign", "start"), 2)));
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "undefined", "false", "2", "0", "2008"})) << Joined(lines);
}

TEST(StyleSheet, FieldsReadTheirHtmlThroughTheSheet)
{
    const std::string html = "<p>ab<span class=\\\"big\\\">cd</span></p>";
    const std::vector<std::string> lines = Play(
        Parse(".big { font-size: 30px } p { color: #0000ff }") + SetField("styleSheet", Line("getlocal 7")) +
        SetField("htmlText", Str(html.c_str())) + Trace(FieldFormat(2, "size")) + Trace(FieldFormat(0, "color")) +
        Trace(Line("getlocal 6") + Line("getproperty htmlText")) +
        Trace(Line("getlocal 6") + Line("getproperty styleSheet") + Line("getlocal 7") + Line("strictequals")) +
        // A change of the sheet restyles the field at once.
        SheetCall("setStyle", Str("p") + Object1("color", "#00ff00"), 2) + Trace(FieldFormat(0, "color")) +
        // Partial edits are refused while the sheet is on.
        TryErrorId(1, Line("getlocal 6") + Line("pushbyte 0") + Line("pushbyte 1") + Str("x") +
                          Line("callpropvoid replaceText, 3")) +
        TryErrorId(2, Line("getlocal 6") + Str("x") + Line("callpropvoid replaceSelectedText, 1")) +
        TryErrorId(3, Line("getlocal 6") + Line("getlocal 6") + Line("callproperty getTextFormat, 0") +
                          Line("callpropvoid setTextFormat, 1")) +
        TryErrorId(4, SetField("defaultTextFormat", Line("getlocal 6") + Line("getproperty defaultTextFormat"))) +
        TryErrorId(5, Line("getlocal 6") + Str("x") + Line("callpropvoid appendText, 1")) +
        // Detached, the styled formats stay and the field may be edited again.
        SetField("styleSheet", Line("pushnull")) + Trace(FieldFormat(2, "size")) +
        Line("getlocal 6") + Line("pushbyte 0") + Line("pushbyte 1") + Str("x") + Line("callpropvoid replaceText, 3") +
        Trace(Line("getlocal 6") + Line("getproperty text")) +
        Trace(Line("getlocal 6") + Line("getproperty styleSheet")));
    EXPECT_EQ(lines, (std::vector<std::string>{"30", "255", "<p>ab<span class=\"big\">cd</span></p>", "true", "65280",
                                               "2009", "2009", "2009", "2009", "2009", "30", "xbcd", "null"}))
        << Joined(lines);
}

// A sheet attached to a field that holds text reads the field's own formats back with it: the
// sheet's styles apply over them.
TEST(StyleSheet, AttachingKeepsTheTextsFormats)
{
    const std::string boldFirstTwo = Line("findpropstrict \"kestrel.text\"::TextFormat") +
                                     Line("constructprop \"kestrel.text\"::TextFormat, 0") + Line("coerce_a") +
                                     Line("dup") + Line("pushtrue") + Line("setproperty bold") + Line("setlocal 5") +
                                     Line("getlocal 6") + Line("getlocal 5") + Line("pushbyte 0") +
                                     Line("pushbyte 2") + Line("callpropvoid setTextFormat, 3");
    const std::vector<std::string> lines =
        Play(SetField("multiline", Line("pushtrue")) + SetField("text", Str("abcd\\ref")) + boldFirstTwo +
             Parse("p { color: #00ff00; font-style: italic; }") + SetField("styleSheet", Line("getlocal 7")) +
             Trace(FieldFormat(0, "bold")) + Trace(FieldFormat(3, "bold")) + Trace(FieldFormat(3, "italic")) +
             Trace(FieldFormat(6, "italic")) + Trace(FieldFormat(6, "bold")) +
             // The FONT element of the field's own colour comes inside the P the sheet styles.
             Trace(FieldFormat(3, "color")));
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "false", "true", "true", "false", "0"})) << Joined(lines);
}

// An error while a field looks a style up is reported and the style counts as absent: the
// text is still set and the script goes on.
TEST(StyleSheet, ErrorsOfALookupStayOutOfTheField)
{
    const std::vector<std::string> lines =
        Play(Line("getlex Object") + Line("getproperty prototype") + Line("pushbyte 5") + Line("setproperty p") +
             SetField("styleSheet", Line("getlocal 7")) + SetField("htmlText", Str("<p>ab</p>")) +
             Trace(Line("getlocal 6") + Line("getproperty text")));
    ASSERT_GE(lines.size(), 2u) << Joined(lines);
    EXPECT_EQ(lines[0].find("ArgumentError: Error #2005"), 0u) << Joined(lines);
    EXPECT_EQ(lines.back(), "ab");
}

// Without a sheet a field's HTML reads back as the writer gives it, and reads in again alike.
TEST(StyleSheet, HtmlTextReadsBackAsTheFieldsFormats)
{
    const std::vector<std::string> lines =
        Play(SetField("htmlText", Str("<b>x</b>y")) + Trace(Line("getlocal 6") + Line("getproperty htmlText")) +
             SetField("htmlText", Line("getlocal 6") + Line("getproperty htmlText")) + Trace(FieldFormat(0, "bold")) +
             Trace(FieldFormat(1, "bold")));
    EXPECT_EQ(lines, (std::vector<std::string>{"<P ALIGN=\"LEFT\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" "
                                               "COLOR=\"#000000\" LETTERSPACING=\"0\" KERNING=\"0\"><B>x</B>y</FONT></P>",
                                               "true", "false"}))
        << Joined(lines);
}

}  // namespace
