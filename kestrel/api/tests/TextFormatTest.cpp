// Text formats of ActionScript 3: TextFormat's attributes, null while unset, with their
// conversions and errors; a text field's default format, its formats of ranges with their
// range errors, auto-size and its size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/tests/FormattedSquares.h"

using namespace kestrel_api_test;

namespace {

// A new TextFormat in register 2 and a new TextField (on the document) in register 1.
const char kFormatAndField[] = R"(        findpropstrict "kestrel.text"::TextFormat
        constructprop "kestrel.text"::TextFormat, 0
        coerce_a
        setlocal2
        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";

// The body runs straight after kFormatAndField on the same registers, so it can count on the field
// in register 1 and the format in register 2, while 3 and up are free. Each call builds and plays
// a movie of its own, so nothing carries over between calls. The default version is whatever a
// plain MovieSpec holds. The result is a copy of the traced lines, since the Movie ends with this
// function.
std::vector<std::string> PlayFormats(const std::string& body, uint8_t version = MovieSpec{}.version) {
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(kFormatAndField + body, "");
    Movie m(BuildMovie(spec));
    return m.lines;
}

// trace(reg.a, reg.b, ...).
std::string TraceOf(int reg, const std::vector<std::string>& names) {
    // The trace receiver has to go on the stack before the arguments. Each name then leaves
    // exactly one value there, and the count given to callpropvoid has to equal the number of
    // names. One call gives one output line, its values parted by spaces. The register number is
    // glued to the opcode, as in "getlocal2", a short form that exists only for 0 to 3; a higher
    // register needs the operand form "getlocal 4".
    std::string s = "        findpropstrict trace\n";
    for (const std::string& n : names)
        s += "        getlocal" + std::to_string(reg) + "\n        getproperty " + n + "\n";
    return s + "        callpropvoid trace, " + std::to_string(names.size()) + "\n";
}

// reg.name = value (assembler text that pushes it).
std::string SetOf(int reg, const std::string& name, const std::string& push) {
    // The object is pushed first and the value second, the order setproperty pops them in. The
    // push text must leave just one value and end in a newline, because the setproperty line is
    // appended directly to it.
    return "        getlocal" + std::to_string(reg) + "\n" + push + "        setproperty " + name + "\n";
}

// Makes one whole instruction line. Several can be chained into a single value, as with two
// pushdouble lines followed by "newarray 2".
std::string Push(const std::string& op) { return "        " + op + "\n"; }

TEST(TextFormat, AttributesAreNullUntilSet) {
    // The steps run on one format object, so each trace sees what the earlier assignments left
    // behind. The order matters most for tabStops: the same empty array is assigned before and
    // after a real list and reads back differently.
    const std::vector<std::string> lines = PlayFormats(
        TraceOf(2, {"font", "size", "color", "bold", "align", "tabStops", "letterSpacing", "display"}) +
        SetOf(2, "size", Push("pushdouble 12.5")) + TraceOf(2, {"size"}) + SetOf(2, "size", Push("pushdouble 13.5")) +
        TraceOf(2, {"size"}) + SetOf(2, "size", Push("pushstring \"20\"")) + TraceOf(2, {"size"}) +
        SetOf(2, "size", Push("pushnull")) + TraceOf(2, {"size"}) + SetOf(2, "bold", Push("pushstring \"false\"")) +
        SetOf(2, "color", Push("pushbyte -1")) + SetOf(2, "display", Push("pushstring \"left\"")) +
        SetOf(2, "font", Push("pushstring \"Arial<b>\"")) + TraceOf(2, {"bold", "color", "display", "font"}) +
        SetOf(2, "tabStops", Push("newarray 0")) + TraceOf(2, {"tabStops"}) +
        SetOf(2, "tabStops", Push("pushdouble 10.4") + Push("pushdouble 20.6") + Push("newarray 2")) +
        TraceOf(2, {"tabStops"}) + SetOf(2, "tabStops", Push("newarray 0")) + TraceOf(2, {"tabStops"}) +
        SetOf(2, "align", Push("pushstring \"center\"")) + TraceOf(2, {"align"}) + SetOf(2, "align", Push("pushnull")) +
        TraceOf(2, {"align"}) + R"(        findpropstrict "kestrel.text"::TextFormat
        pushstring "_sans"
        pushbyte 14
        pushint 16711680
        pushtrue
        pushnull
        pushundefined
        pushstring "http://a.test/"
        pushnull
        pushstring "right"
        pushbyte 3
        constructprop "kestrel.text"::TextFormat, 10
        coerce_a
        setlocal3
)" +
        TraceOf(3, {"font", "size", "color", "bold", "italic", "underline", "url", "target", "align", "leftMargin",
                    "rightMargin"}));
    // An assertion, not an expectation, because the lines are indexed below and a script that
    // stops early yields fewer of them. The last line is printed to show how far it got; the empty
    // check keeps back() off an empty vector.
    ASSERT_EQ(lines.size(), 12u) << (lines.empty() ? "" : lines.back());
    // display is the exception among the unset attributes: it starts as "block", not null.
    EXPECT_EQ(lines[0], "null null null null null null null block");
    // 12.5 and 13.5 together pin down the rounding of ties: they go to the even neighbour, 12 and
    // 14. Rounding halves up would give 13 and 14, and truncation 12 and 13.
    EXPECT_EQ(lines[1], "12");
    EXPECT_EQ(lines[2], "14");
    EXPECT_EQ(lines[3], "20");
    EXPECT_EQ(lines[4], "null");
    // The string "false" is not empty, so it converts to true. Colour -1 keeps its sign. The
    // unknown display name "left" reads back as null without an error, and the font name loses its
    // "<b>".
    EXPECT_EQ(lines[5], "true -1 null Arial");
    // An empty array assigned while tabStops is still null leaves it null.
    EXPECT_EQ(lines[6], "null");
    // Each stop is rounded to a whole number: 10.4 gives 10 and 20.6 gives 21.
    EXPECT_EQ(lines[7], "10,21");
    // Once a list has been set, an empty array stays an array, and it prints as an empty string,
    // not as "null".
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "center");
    EXPECT_EQ(lines[10], "null");
    // The traced names follow the order of the constructor's arguments. The null passed for italic
    // and the undefined passed for underline both read back as null, as does rightMargin, the
    // eleventh name, for which no argument was passed.
    EXPECT_EQ(lines[11], "_sans 14 16711680 true null null http://a.test/ null right 3 null");
}

TEST(TextFormat, MoreAttributesAndTheNamesOfValues) {
    const std::vector<std::string> lines = PlayFormats(
        SetOf(2, "blockIndent", Push("pushdouble -2.5")) + SetOf(2, "bullet", Push("pushbyte 1")) +
        SetOf(2, "kerning", Push("pushfalse")) + SetOf(2, "letterSpacing", Push("pushdouble 1.25")) +
        SetOf(2, "leading", Push("pushbyte 4")) + SetOf(2, "display", Push("pushstring \"inline\"")) +
        SetOf(2, "url", Push("pushstring \"http://a.test/\"")) + SetOf(2, "target", Push("pushnull")) +
        TraceOf(2, {"blockIndent", "bullet", "kerning", "letterSpacing", "leading", "display", "url", "target"}) +
        R"(        findpropstrict trace
        getlex "kestrel.text"::TextFormatAlign
        getproperty LEFT
        getlex "kestrel.text"::TextFormatAlign
        getproperty CENTER
        getlex "kestrel.text"::TextFormatAlign
        getproperty RIGHT
        getlex "kestrel.text"::TextFormatAlign
        getproperty JUSTIFY
        getlex "kestrel.text"::TextFormatAlign
        getproperty START
        getlex "kestrel.text"::TextFormatAlign
        getproperty END
        getlex "kestrel.text"::TextFormatDisplay
        getproperty INLINE
        getlex "kestrel.text"::TextFormatDisplay
        getproperty BLOCK
        callpropvoid trace, 8
)");
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.back());
    // blockIndent becomes whole, -2.5 giving -2, while letterSpacing keeps its fraction at 1.25.
    // The number 1 given to bullet reads back as true.
    EXPECT_EQ(lines[0], "-2 true false 1.25 4 inline http://a.test/ null");
    EXPECT_EQ(lines[1], "left center right justify start end inline block");
}

// One failing snippet, run with the usual registers, and the error class and number expected from
// it.
struct FormatBadCase {
    const char* code;
    const char* error;
};

TEST(TextFormat, BadValuesThrowTheirErrors) {
    // The value "start" is refused by align although TextFormatAlign has a constant for it, and a
    // null display throws where an unknown name does not. The range cases cover character 0 of an
    // empty field, the empty range 0 to 0, and an end of 3 on a text of two characters.
    const FormatBadCase cases[] = {
        {"        getlocal2\n        pushstring \"start\"\n        setproperty align\n", "ArgumentError: Error #2008"},
        {"        getlocal2\n        pushnull\n        setproperty display\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushbyte 0\n        callpropvoid getTextFormat, 1\n", "RangeError: Error #2006"},
        {"        getlocal1\n        pushnull\n        callpropvoid setTextFormat, 1\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushnull\n        setproperty defaultTextFormat\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushstring \"ab\"\n        setproperty text\n        getlocal1\n        "
         "getlocal2\n"
         "        pushbyte 0\n        pushbyte 0\n        callpropvoid setTextFormat, 3\n",
         "RangeError: Error #2006"},
        {"        getlocal1\n        pushstring \"ab\"\n        setproperty text\n        getlocal1\n        "
         "getlocal2\n"
         "        pushbyte 0\n        pushbyte 3\n        callpropvoid setTextFormat, 3\n",
         "RangeError: Error #2006"},
        {"        getlocal1\n        pushstring \"middle\"\n        setproperty autoSize\n",
         "ArgumentError: Error #2008"},
        {"        getlocal1\n        pushnull\n        setproperty autoSize\n", "TypeError: Error #2007"},
    };
    // Every case gets a fresh movie, so an error in one can't affect the next. The trace appended
    // after the code is reached only if the code fails to throw.
    for (const FormatBadCase& c : cases)
        ExpectThrewBeforeTheEnd(PlayFormats(std::string(c.code) + kTraceNotReached), c.error, c.code);
}

// getTextFormat(i).bold for i in 0..3, then over the whole text.
std::string BoldAtEach() {
    // Needs a text of at least four characters, since asking for the format of a character that
    // isn't there throws a RangeError. The fifth value, for the whole text, is null when the
    // characters disagree.
    std::string s = "        findpropstrict trace\n";
    for (int i = 0; i < 4; ++i)
        s += "        getlocal1\n        pushbyte " + std::to_string(i) +
             "\n        callproperty getTextFormat, 1\n        getproperty bold\n";
    return s +
           "        getlocal1\n        callproperty getTextFormat, 0\n        getproperty bold\n"
           "        callpropvoid trace, 5\n";
}

// Sizes above 127 points, from HTML, setTextFormat and defaultTextFormat, are kept when the
// calling code's compatibility allows them (version 12 content and later), else held to 127.
TEST(TextFormat, LargeSizesFollowTheCallingCodesVersion) {
    const std::string sizeAt0 = "        findpropstrict trace\n        getlocal1\n        pushbyte 0\n"
                                "        callproperty getTextFormat, 1\n        getproperty size\n"
                                "        callpropvoid trace, 1\n";
    // Three routes to a large size, each followed by a reading of character 0, so a movie gives
    // three lines. The default format is set before the text, because it is the newly assigned
    // text that takes it up.
    const std::string body =
        SetOf(1, "htmlText", Push("pushstring \"<font size='200'>x</font>\"")) + sizeAt0 +
        SetOf(2, "size", Push("pushint 300")) + "        getlocal1\n        getlocal2\n" +
        "        callpropvoid setTextFormat, 1\n" + sizeAt0 + SetOf(2, "size", Push("pushint 400")) +
        SetOf(1, "defaultTextFormat", Push("getlocal2")) + SetOf(1, "text", Push("pushstring \"y\"")) + sizeAt0;
    const struct {
        // 11 and 12 stand on either side of the change; 10 and 20 show that it holds further out.
        uint8_t version;
        std::vector<std::string> sizes;
    } cases[] = {
        {10, {"127", "127", "127"}},
        {11, {"127", "127", "127"}},
        {12, {"200", "300", "400"}},
        {20, {"200", "300", "400"}},
    };
    // Whole vectors are compared, so a missing or extra line fails too. The cast makes the version
    // print as a number, as a uint8_t would print as a character.
    for (const auto& c : cases) EXPECT_EQ(PlayFormats(body, c.version), c.sizes) << int(c.version);
}

TEST(TextFormat, FieldFormatsOfRanges) {
    // Register 2 first carries only bold, then gains a colour before it becomes the default
    // format.
    const std::vector<std::string> lines = PlayFormats(
        std::string("        findpropstrict trace\n        getlocal1\n        callproperty getTextFormat, 0\n"
                    "        getproperty font\n        callpropvoid trace, 1\n") +
        SetOf(1, "text", Push("pushstring \"abcd\"")) + SetOf(2, "bold", Push("pushtrue")) +
        "        getlocal1\n        getlocal2\n        pushbyte 2\n        callpropvoid setTextFormat, 2\n" +
        BoldAtEach() +
        "        getlocal1\n        getlocal2\n        pushbyte 0\n        pushbyte 1\n        callpropvoid "
        "setTextFormat, 3\n" +
        BoldAtEach() + R"(        getlocal1
        getproperty defaultTextFormat
        coerce_a
        setlocal3
)" + TraceOf(3, {"font", "size", "color", "bold", "align"}) +
        SetOf(2, "color", Push("pushint 255")) + SetOf(1, "defaultTextFormat", Push("getlocal2")) +
        SetOf(1, "text", Push("pushstring \"xy\"")) +
        "        findpropstrict trace\n        getlocal1\n        callproperty getTextFormat, 0\n"
        "        getproperty color\n        callpropvoid trace, 1\n");
    ASSERT_EQ(lines.size(), 5u) << (lines.empty() ? "" : lines.back());
    // With no index, an empty field returns a format whose font is null; it doesn't throw as an
    // index of 0 would.
    EXPECT_EQ(lines[0], "null");
    // A begin index alone formats that one character: 2 becomes bold and 3 does not.
    EXPECT_EQ(lines[1], "false false true false null");
    // The end index is exclusive, so 0 to 1 touches character 0 only, and character 2 keeps its
    // earlier bold.
    EXPECT_EQ(lines[2], "true false true false null");
    // Formatting ranges leaves the default format alone: bold is still false here.
    EXPECT_EQ(lines[3], "Times New Roman 12 0 false left");
    EXPECT_EQ(lines[4], "255");
}

TEST(TextFormat, AutoSizeAndFieldSize) {
    // 250 is pushed with pushshort because pushbyte holds a signed byte, which stops at 127.
    const std::vector<std::string> lines =
        PlayFormats(TraceOf(1, {"autoSize", "width", "height"}) + SetOf(1, "width", Push("pushshort 250")) +
                    SetOf(1, "height", Push("pushbyte 30")) + TraceOf(1, {"width", "height", "scaleX", "scaleY"}) +
                    SetOf(1, "autoSize", Push("pushstring \"left\"")) + SetOf(1, "wordWrap", Push("pushfalse")) +
                    TraceOf(1, {"autoSize"}) +
                    "        findpropstrict trace\n        getlocal1\n        pushbyte 5\n        callproperty "
                    "getCharBoundaries, 1\n"
                    "        callpropvoid trace, 1\n");
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], "none 100 100");
    // Setting the size changes the field's box and doesn't stretch it, so both scales stay 1.
    EXPECT_EQ(lines[1], "250 30 1 1");
    EXPECT_EQ(lines[2], "left");
    // The field has no text, and getCharBoundaries answers null for a missing character where
    // getTextFormat throws.
    EXPECT_EQ(lines[3], "null");
}

// A script-made field with formats on the stage: its glyphs match cairo filling the same
// squares, 64-pixel text (squares 25 pixels a side) red but for a blue last letter.
TEST(TextFormat, FormattedFieldDrawsLikeCairo) {
    MovieSpec spec;
    spec.source = DocumentSource(R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal1
        pushbyte 10
        setproperty x
        getlocal1
        pushbyte 5
        setproperty y
        getlocal1
        pushshort 141
        setproperty width
        getlocal1
        pushbyte 70
        setproperty height
        getlocal1
        pushtrue
        setproperty embedFonts
        findpropstrict "kestrel.text"::TextFormat
        pushstring "Squares"
        pushbyte 64
        pushint 16711680
        constructprop "kestrel.text"::TextFormat, 3
        coerce_a
        setlocal2
        getlocal1
        getlocal2
        setproperty defaultTextFormat
        getlocal1
        pushstring "ab a"
        setproperty text
        findpropstrict "kestrel.text"::TextFormat
        constructprop "kestrel.text"::TextFormat, 0
        coerce_a
        setlocal3
        getlocal3
        pushshort 255
        setproperty color
        getlocal1
        getlocal3
        pushbyte 3
        callpropvoid setTextFormat, 2
        findpropstrict trace
        getlocal1
        callproperty getTextFormat, 0
        getproperty color
        getlocal1
        callproperty getTextFormat, 0
        getproperty font
        getlocal1
        getproperty numLines
        getlocal1
        getproperty textWidth
        getlocal1
        pushbyte 3
        callproperty getCharBoundaries, 1
        coerce_a
        setlocal 4
        getlocal 4
        getproperty x
        getlocal 4
        getproperty y
        getlocal 4
        getproperty width
        getlocal 4
        getproperty height
        getlocal1
        pushbyte 3
        callproperty getTextFormat, 1
        getproperty font
        getlocal1
        pushbyte 3
        callproperty getTextFormat, 1
        getproperty size
        callpropvoid trace, 10
)",
                                 "");
    // The script's embedFonts field needs its font in the movie itself, so it is defined in the
    // first frame.
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        b.SetBackgroundColor(255, 255, 255);
        fmttest::DefineSquaresFont(b);
    };
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 1u) << (m.lines.empty() ? "" : m.lines.back());
    // The whole text has no common colour, hence null, but it does share a font. Character 3 keeps
    // Squares at 64 because the second format sets only a colour, and null attributes change
    // nothing. An 'a' advances 500 x 64 / 1024 = 31.25 pixels. The last one starts at 80.1, which
    // is 78.1 past the 2-pixel gutter, and 78.1 + 31.25 = 109.35, the text width.
    EXPECT_EQ(m.lines[0], "null Squares 1 109.35 80.1 2 31.25 64 Squares 64");

    // Only the host is passed, so the expected picture doesn't follow the script: changing the
    // field's position, text or colours above means changing the helper as well.
    fmttest::ExpectFormattedSquaresDrawn(&m.host);
}

}  // namespace

namespace {

// A field of 13-pixel Squares (each 'a' advances 500 x 260 / 1024 = 126.95 twips) read by a
// script: normal anti-aliasing lays the glyphs out in whole twips, advanced in fractions of
// one, so seven of them are 7 x 126 = 882 twips wide, or 888.
TEST(TextFormat, AdvancedAntiAliasingMeasuresEmbeddedGlyphsInFractionsOfATwip) {
    // The expected values are the text width, then the x and width of the fourth glyph, in pixels
    // of 20 twips. Normal: 882 / 20 = 44.1, 2 + 3 x 126 / 20 = 20.9, and 126 / 20 = 6.3. Advanced:
    // 888 / 20 = 44.4; three advances are 380.86 twips, cut to 380, so x is 2 + 19 = 21; four are
    // cut to 507, and 507 - 380 = 127 twips is 6.35.
    struct Case {
        const char* antiAlias;
        const char* expected;
    } cases[] = {{"normal", "44.1 20.9 6.3"}, {"advanced", "44.4 21 6.35"}};
    for (const Case& c : cases) {
        // Names the mode in any failure, as both cases share the same checks.
        SCOPED_TRACE(c.antiAlias);
        MovieSpec spec;
        // The raw string is closed and reopened around the mode's name, so the two scripts differ
        // in that one word.
        spec.source = DocumentSource(R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal1
        pushtrue
        setproperty embedFonts
        getlocal1
        pushstring ")" + std::string(c.antiAlias) + R"("
        setproperty antiAliasType
        getlocal1
        pushstring "none"
        setproperty gridFitType
        findpropstrict "kestrel.text"::TextFormat
        pushstring "Squares"
        pushbyte 13
        constructprop "kestrel.text"::TextFormat, 2
        coerce_a
        setlocal2
        getlocal1
        getlocal2
        setproperty defaultTextFormat
        getlocal1
        pushstring "aaaaaaa"
        setproperty text
        findpropstrict trace
        getlocal1
        getproperty textWidth
        getlocal1
        pushbyte 3
        callproperty getCharBoundaries, 1
        getproperty x
        getlocal1
        pushbyte 3
        callproperty getCharBoundaries, 1
        getproperty width
        callpropvoid trace, 3
)",
                                     "");
        spec.firstFrame = [](swftest::SwfBuilder& b) { fmttest::DefineSquaresFont(b); };
        Movie m(BuildMovie(spec));
        // A wrong count leaves the whole test, so the other mode would not be run.
        ASSERT_EQ(m.lines.size(), 1u);
        EXPECT_EQ(m.lines[0], c.expected);
    }
}

}  // namespace
