// The format runs, raw text and rich text of script-made text fields in ActionScript 3
// movies, and the render settings and switches they keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/text/field/EditText.h"
#include "vm/builtins/String.h"

using namespace kestrel_api_test;

namespace {

// Two script-made fields, in registers 1 and 2, on the document.
const char kRichTwoFields[] = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal2
        getlocal0
        getlocal1
        callpropvoid addChild, 1
        getlocal0
        getlocal2
        callpropvoid addChild, 1
)";

// Puts `ctor` after the code that makes the two empty fields, builds and plays the movie, and
// returns what the script traced. The snippets rely on registers 1 and 2 holding the fields;
// register 3 is free for results. The lines are copied out before the movie goes away at the end
// of the function.
std::vector<std::string> PlayRich(const std::string& ctor) {
    MovieSpec spec;
    spec.source = DocumentSource(kRichTwoFields + ctor, "");
    Movie m(BuildMovie(spec));
    return m.lines;
}

// The HTML is pasted as it is between the double quotes of a pushstring, so it must quote its own
// attributes with single quotes; a double quote would end the string early.
std::string RichHtml(int reg, const std::string& html) {
    return "        getlocal" + std::to_string(reg) + "\n        pushstring \"" + html +
           "\"\n        setproperty htmlText\n";
}

// trace(<local reg>.<member>) for each member.
std::string TraceRichMembers(int reg, const std::vector<std::string>& members) {
    // The object that owns trace has to lie on the stack beneath the arguments, so it is found
    // first. Each member then pushes one value, and the count on the last line has to equal the
    // values pushed: {"length"} ends in "trace, 1". The values come out on one line with spaces
    // between.
    std::string code = "        findpropstrict trace\n";
    for (const std::string& m : members) code += "        getlocal" + std::to_string(reg) + "\n        getproperty " + m + "\n";
    return code + "        callpropvoid trace, " + std::to_string(members.size()) + "\n";
}

// trace(run.beginIndex, run.endIndex, run.textFormat.bold, .size, .color) of run i of local 3.
std::string TraceRichRun(int i) {
    // Reads the runs left in register 3, so a getTextRuns result must be stored there before this
    // code runs.
    std::string code = "        findpropstrict trace\n";
    // The index is pushed as a value, and the run-time name MultinameL takes it from the stack to
    // read that element of the array. A pushbyte holds a signed byte, so `i` can go up to 127.
    for (const char* m : {"beginIndex", "endIndex"})
        code += "        getlocal3\n        pushbyte " + std::to_string(i) +
                "\n        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty " + m + "\n";
    // Reading a property uses up the object it is read from, so the run and its format are fetched
    // again for each of the three members.
    for (const char* m : {"bold", "size", "color"})
        code += "        getlocal3\n        pushbyte " + std::to_string(i) +
                "\n        getproperty MultinameL([PackageNamespace(\"\")])\n        getproperty textFormat\n"
                "        getproperty " + m + "\n";
    // Two indices and three format members make the five arguments; a name added to either list
    // needs this number raised with it.
    return code + "        callpropvoid trace, 5\n";
}

// The HTML gives the text "abcde", with "ab" at 0 to 2, "cd" at 2 to 4 and "e" at 4 to 5. A run's
// end index is the one after its last character, so each run starts where the one before it ended.
TEST(TextFieldRichText, RunsFollowTheFormatsAndCoverTheAskedRange) {
    const std::string html = RichHtml(1, "<font size='20' color='#ff0000'>ab</font><b>cd</b>e");
    const std::string runs = "        getlocal1\n        callproperty getTextRuns, 0\n        coerce_a\n        setlocal3\n";
    // The range 1 to 3 starts inside the first run and ends inside the second, so both come back
    // cut to it: "b" as 1 to 2 and "c" as 2 to 3.
    const std::string cut = "        getlocal1\n        pushbyte 1\n        pushbyte 3\n        callproperty getTextRuns, 2\n"
                            "        coerce_a\n        setlocal3\n";
    // A start below 0 and an end far past the text are no error here: the whole text's three runs
    // come back. The end needs pushint, as it is too large for pushbyte or pushshort.
    const std::string wide = "        getlocal1\n        pushbyte -10\n        pushint 1000000\n"
                             "        callproperty getTextRuns, 2\n        coerce_a\n        setlocal3\n";
    // Each query overwrites register 3, so the traces of one result have to come before the next
    // query.
    const std::vector<std::string> lines =
        PlayRich(html + runs + TraceRichMembers(3, {"length"}) + TraceRichRun(0) + TraceRichRun(1) + TraceRichRun(2) + cut +
             TraceRichMembers(3, {"length"}) + TraceRichRun(0) + TraceRichRun(1) + wide + TraceRichMembers(3, {"length"}));
    // The lines are a count followed by its runs, three times over: 3 with three runs, 2 with two
    // cut runs, then 3 alone. The colour 16711680 is 0xff0000, while size 12 and colour 0 are what
    // text without a font tag has.
    EXPECT_EQ(lines, (std::vector<std::string>{"3", "0 2 false 20 16711680", "2 4 true 12 0", "4 5 false 12 0", "2",
                                               "1 2 false 20 16711680", "2 3 true 12 0", "3"}))
        << Joined(lines);
}

TEST(TextFieldRichText, RawTextKeepsLineFeedsAndTheTextReadsThemAsReturns) {
    // The doubled backslashes leave the escapes for the script assembler to turn into a return and
    // a line feed, so the field is given one of each.
    const std::string set = "        getlocal1\n        pushstring \"a\\rb\\nc\"\n        setproperty text\n";
    // The trace splits its output at line ends, so the text goes through escape first and each
    // break shows as %0A or %0D on a single line. The global that owns escape is found before the
    // field's method is called, to lie beneath the argument.
    const std::string raw = "        findpropstrict escape\n        getlocal1\n        callproperty getRawText, 0\n"
                            "        callproperty escape, 1\n        coerce_a\n        setlocal3\n";
    const std::string text = "        findpropstrict escape\n        getlocal1\n        getproperty text\n"
                             "        callproperty escape, 1\n        coerce_a\n        setlocal3\n";
    // Used twice, after the raw text and again after the text; it prints whatever was last stored
    // in register 3.
    const std::string trace = "        findpropstrict trace\n        getlocal3\n        callpropvoid trace, 1\n";
    // The return and the line feed can no longer be told apart once set: both read as %0A in the
    // raw text and as %0D in the text.
    EXPECT_EQ(PlayRich(set + raw + trace + text + trace), (std::vector<std::string>{"a%0Ab%0Ac", "a%0Db%0Dc"}));
}

// The rich text of field 1 goes into field 2: the second field then reads back the same HTML,
// its paragraphs and the kerning that was off included.
TEST(TextFieldRichText, RichTextCarriesTextAndFormatsIntoAnotherField) {
    // Both fields get the same switch before any text goes in, so a difference between them at the
    // end comes from the copied text and not from their settings.
    const std::string multiline = "        getlocal1\n        pushtrue\n        setproperty multiline\n"
                                  "        getlocal2\n        pushtrue\n        setproperty multiline\n";
    // The escaped ampersand and angle brackets have to survive a second escaping inside the XML
    // document, and the bold run inside the font tag makes one paragraph span two formats.
    const std::string source = RichHtml(1, "<p align='center'><font face='Arial' size='18' color='#00ff00'>Hi "
                                          "<b>there</b></font></p><p><i>&amp; &lt;you&gt;</i></p>");
    // A return typed or replaced into the text ends a paragraph too, but the raw text has no
    // place for it.
    const std::string typed = "        getlocal1\n        getlocal1\n        getproperty length\n"
                              "        getlocal1\n        getproperty length\n        pushstring \"\\rmore\"\n"
                              "        callpropvoid replaceText, 3\n";
    // Field 2 is still empty, so the range 0 to 0 inserts the document as its whole content. Field
    // 2 and the two indices wait on the stack while field 1 writes the document that becomes the
    // third argument.
    const std::string copy = "        getlocal2\n        pushbyte 0\n        pushbyte 0\n        getlocal1\n"
                             "        callproperty getXMLText, 0\n        callpropvoid insertXMLText, 3\n";
    // Comparing the two HTML strings leaves one boolean, which together with field 2's text makes
    // the two arguments of the trace.
    const std::string compare = "        findpropstrict trace\n        getlocal1\n        getproperty htmlText\n"
                                "        getlocal2\n        getproperty htmlText\n        equals\n"
                                "        getlocal2\n        getproperty text\n        callpropvoid trace, 2\n";
    const std::vector<std::string> lines = PlayRich(multiline + source + typed + copy + compare);
    // The first return parts the two paragraphs. Of the two before "more", one ends the second
    // paragraph and the other is the one that was typed in front of the word.
    EXPECT_EQ(lines, (std::vector<std::string>{"true Hi there\r& <you>\r\rmore"})) << Joined(lines);
}

TEST(TextFieldRichText, TheDocumentListsEachRunWithItsSetAttributes) {
    const std::string source = RichHtml(1, "<font face='Arial' size='10'>x <b>y</b></font>");
    // The text is "x y", so the range 2 to 3 holds just the bold "y"; the run before it must not
    // appear in the document.
    const std::string xml = "        findpropstrict trace\n        getlocal1\n        pushbyte 2\n        pushbyte 3\n"
                            "        callproperty getXMLText, 2\n        callpropvoid trace, 1\n";
    // Field 2 was never given text, so its document has no runs to list.
    const std::string empty = "        findpropstrict trace\n        getlocal2\n        callproperty getXMLText, 0\n"
                              "        callpropvoid trace, 1\n";
    // The first document takes three lines, its opening tag, its one run and its closing tag, and
    // the empty one takes a single line, which makes the four checked below.
    const std::vector<std::string> lines = PlayRich(source + xml + empty);
    // The trace splits the document at its line ends.
    ASSERT_EQ(lines.size(), 4u) << Joined(lines);
    // The lines are joined again with the line feeds the trace took out, so the indentation and
    // the order of the attributes are compared exactly. The text stands in parentheses, "(y)".
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n" + lines[2],
              "<kestrelrichtext version=\"1\">\n  <textformat font=\"Arial\" size=\"10\" color=\"0\" bold=\"true\" "
              "italic=\"false\" underline=\"false\" url=\"\" target=\"\" align=\"left\" leftMargin=\"0\" "
              "rightMargin=\"0\" indent=\"0\" leading=\"0\" blockIndent=\"0\" kerning=\"false\" letterSpacing=\"0\" "
              "display=\"block\">(y)</textformat>\n</kestrelrichtext>");
    EXPECT_EQ(lines[3], "<kestrelrichtext version=\"1\"/>");
}

// Pasting replaces the selection, cut to maxChars; a document of another version is refused
// and changes nothing.
TEST(TextFieldRichText, PastingReplacesTheSelectionWithinMaxChars) {
    // The selection 1 to 3 covers "bc", so four of the six characters stay, and a limit of 8
    // leaves room for four more.
    const std::string setup = "        getlocal1\n        pushstring \"abcdef\"\n        setproperty text\n"
                              "        getlocal1\n        pushbyte 8\n        setproperty maxChars\n"
                              "        getlocal1\n        pushbyte 1\n        pushbyte 3\n        callpropvoid setSelection, 2\n";
    // The four pasted characters fill that room exactly and give "aXYZWdef". Position 3 is the
    // pasted "Z", which must be bold, and the caret ends behind the paste at 1 + 4 = 5.
    const std::string paste = "        findpropstrict trace\n        getlocal1\n        pushstring \"<kestrelrichtext "
                              "version='1'><textformat bold='true'>(XYZW)</textformat></kestrelrichtext>\"\n"
                              "        callproperty pasteRichText, 1\n"
                              "        getlocal1\n        getproperty text\n"
                              "        getlocal1\n        pushbyte 3\n        callproperty getTextFormat, 1\n"
                              "        getproperty bold\n"
                              "        getlocal1\n        getproperty caretIndex\n        callpropvoid trace, 4\n";
    // Neither a document of version 2 nor a string that is not well-formed XML makes pasteRichText
    // throw; it answers false. For the same wrong version insertXMLText throws, as
    // BadArgumentsThrowTheirErrors checks.
    const std::string refused = "        findpropstrict trace\n        getlocal1\n        pushstring \"<kestrelrichtext "
                                "version='2'><textformat>(Q)</textformat></kestrelrichtext>\"\n"
                                "        callproperty pasteRichText, 1\n"
                                "        getlocal1\n        pushstring \"<a\"\n        callproperty pasteRichText, 1\n"
                                "        getlocal1\n        getproperty text\n        callpropvoid trace, 3\n";
    const std::vector<std::string> lines = PlayRich(setup + paste + refused);
    EXPECT_EQ(lines, (std::vector<std::string>{"true aXYZWdef true 5", "false false aXYZWdef"})) << Joined(lines);
}

TEST(TextFieldRichText, RenderSettingsAreClampedAndUnknownNamesChooseTheDefault) {
    // Thickness and sharpness are set beyond their ranges on both sides, to come back as 200 and
    // -400. The negative maxChars is not brought into a range and reads back as -5.
    const std::string set = R"(        getlocal1
        pushshort 500
        setproperty thickness
        getlocal1
        pushshort -1000
        setproperty sharpness
        getlocal1
        pushstring "pixel"
        setproperty gridFitType
        getlocal1
        pushstring "advanced"
        setproperty antiAliasType
        getlocal2
        pushstring "bold"
        setproperty antiAliasType
        getlocal1
        pushbyte -5
        setproperty maxChars
        getlocal1
        pushtrue
        setproperty condenseWhite
        getlocal1
        pushtrue
        setproperty useRichTextClipboard
        getlocal1
        pushtrue
        setproperty mouseWheelEnabled
)";
    // Field 2 is given nothing but the unknown antiAliasType "bold", so its line shows the
    // fallback "normal" beside the untouched defaults of gridFitType and thickness.
    const std::vector<std::string> lines =
        PlayRich(set + TraceRichMembers(1, {"thickness", "sharpness", "gridFitType", "antiAliasType", "maxChars",
                                    "condenseWhite", "useRichTextClipboard", "mouseWheelEnabled",
                                    "textInteractionMode"}) +
             TraceRichMembers(2, {"antiAliasType", "gridFitType", "thickness"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"200 -400 pixel advanced -5 true true false normal", "normal pixel 0"}))
        << Joined(lines);
}

// A movie that embeds "Letters" in bold asks which faces and styles it can show.
TEST(TextFieldRichText, FontsAreCompatibleWhenTheMovieEmbedsTheirFaceAndStyle) {
    std::string code = "        findpropstrict trace\n";
    // Name and style both have to match the embedded font: the right name in another style,
    // another name in the right style and an empty name all give false.
    const std::pair<const char*, const char*> asks[] = {
        {"Letters", "bold"}, {"Letters", "regular"}, {"Letters", "italic"}, {"Other", "bold"}, {"", "bold"}};
    // isFontCompatible is called on the TextField class itself, so each question pushes the class
    // and not one of the fields. The five answers stay on the stack for the one trace after the
    // loop.
    for (const auto& [name, style] : asks)
        code += std::string("        getlex \"kestrel.text\"::TextField\n        pushstring \"") + name +
                "\"\n        pushstring \"" + style + "\"\n        callproperty isFontCompatible, 2\n";
    // The five here is the number of entries in `asks` and has to change along with them.
    code += "        callpropvoid trace, 5\n";
    // And the selected part of a field's text.
    code += "        getlocal1\n        pushstring \"hello world\"\n        setproperty text\n"
            "        getlocal1\n        pushbyte 6\n        pushbyte 11\n        callpropvoid setSelection, 2\n";
    // Characters 6 to 11 of "hello world" are "world"; the end index is not part of the selection.
    code += TraceRichMembers(1, {"selectedText"});
    // PlayRich has no way to add a font, so the movie is put together here.
    MovieSpec spec;
    spec.source = DocumentSource(kRichTwoFields + code, "");
    // The font goes into the first frame as a DefineFont2 tag, code 48. Its two square glyphs are
    // enough, as the questions name a face and a style and no characters.
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        swftest::FontSpec letters;
        letters.id = 3;
        letters.flags = 0x80 | 0x01;  // layout, bold
        letters.name = "Letters";
        letters.glyphs = swftest::SquareGlyphs({'a', 'b'}, 400, 500);
        b.Tag(48, swftest::DefineFont2Body(letters));
    };
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"true false false false false", "world"})) << Joined(m.lines);
}

// Put after code that should throw: its line can be traced only when the script went on past the
// error.
const char kRichNotReached[] = "        findpropstrict trace\n        pushstring \"not reached\"\n        callpropvoid trace, 1\n";

// Every case plays in a movie of its own, since the first uncaught error ends the constructor and
// the cases after it would not run.
TEST(TextFieldRichText, BadArgumentsThrowTheirErrors) {
    struct Case {
        const char* code;
        const char* error;
    } cases[] = {
        {"        getlocal1\n        pushbyte 5\n        pushbyte 2\n        callpropvoid getTextRuns, 2\n",
         "ArgumentError: Error #2005"},
        {"        getlocal1\n        pushbyte 0\n        pushbyte 0\n        pushstring \"<kestrelrichtext version='2'/>\"\n"
         "        callpropvoid insertXMLText, 3\n",
         "Error: Error #2138"},
        {"        getlocal1\n        pushnull\n        callpropvoid pasteRichText, 1\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushnull\n        callpropvoid getImageReference, 1\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushnull\n        setproperty antiAliasType\n", "TypeError: Error #2007"},
    };
    // The snippet is also handed over as the label, so that a failure shows which case it belongs
    // to.
    for (const Case& c : cases) ExpectThrewBeforeTheEnd(PlayRich(std::string(c.code) + kRichNotReached), c.error, c.code);
}

}  // namespace

namespace {

// A class `name` extending Sprite whose constructor runs `body` after its base's.
std::string RichSpriteClass(const std::string& name, const std::string& body) {
    // The constructor pushes no scope, so `body` has to reach members through getlocal0 and not by
    // a scope lookup. In the script's init the global is pushed first and stays at the bottom of
    // the stack as the target of initproperty. Sprite is fetched twice, once for the scope the
    // class is made in and once as the base that newclass takes from the stack.
    return "class " + name + " extends \"kestrel.display\"::Sprite {\n    iinit () {\n        getlocal0\n"
           "        constructsuper 0\n" + body + "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
           "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n"
           "        getlex \"kestrel.display\"::Sprite\n        pushscope\n        getlex \"kestrel.display\"::Sprite\n"
           "        newclass " + name + "\n        popscope\n        initproperty " + name + "\n        returnvoid\n    }\n"
           "    class " + name + "\n}\n";
}

// trace(String(<local 1>.getImageReference(id))) and, when `place`, its x, y, width and height.
std::string TraceImageReference(int reg, const std::string& id, bool place) {
    // Each use of the reference takes it off the stack, so this code is repeated for every member
    // that is read.
    const std::string ref = "        getlocal" + std::to_string(reg) + "\n        pushstring \"" + id +
                            "\"\n        callproperty getImageReference, 1\n";
    // String turns a missing reference into "null", so asking for an image that is gone prints a
    // line and does not throw.
    std::string code = "        findpropstrict trace\n        findpropstrict String\n" + ref +
                       "        callproperty String, 1\n";
    // Callers pass false for `place` where the reference may be null, because reading x from null
    // would throw and end the script.
    if (!place) return code + "        callpropvoid trace, 1\n";
    for (const char* m : {"x", "y", "width", "height"}) code += ref + "        getproperty " + std::string(m) + "\n";
    // The name and the four measures make five arguments, on one line such as "[object Box] 10 10
    // 40 30".
    return code + "        callpropvoid trace, 5\n";
}

// A Sprite class "Box" that draws a red 40 by 30 pixel box.
std::string BoxClass() {
    return RichSpriteClass(
        "Box",
        "        getlocal0\n        getproperty graphics\n        pushint 16711680\n        callpropvoid beginFill, 1\n"
        "        getlocal0\n        getproperty graphics\n        pushbyte 0\n        pushbyte 0\n        pushbyte 40\n"
        "        pushbyte 30\n        callpropvoid drawRect, 4\n");
}

// An image naming a class shows an instance of it as the field's child, which getImageReference
// finds by the image's id, placed where the layout puts it; a class whose constructor throws
// is loaded as a file instead, as is a class that is missing or makes no display object; new
// text takes the images away.
TEST(TextFieldRichText, ImagesOfClassesAreTheFieldsChildrenByTheirIds) {
    const std::string box = BoxClass();
    const std::string bad = RichSpriteClass("Bad", "        pushstring \"no\"\n        throw\n");
    MovieSpec spec;
    // The class sources are captured by reference, so the strings have to live until the movie is
    // built.
    spec.header = [&](swftest::SwfBuilder& b) {
        AddScriptBlock(b, box);
        AddScriptBlock(b, bad);
    };
    const std::string mask = "        getlocal1\n        pushstring \"box\"\n        callproperty getImageReference, 1\n"
                             "        getproperty mask\n";
    // The two fields are used again and again, as setting their text replaces what they showed.
    // The traces come in this order: the box in field 1, its mask, the throwing class in field 2,
    // the box asked for again after plain text, the sized box, the missing class and the class
    // that is no display object. The checks below go by this order.
    spec.source = DocumentSource(
        kRichTwoFields + RichHtml(1, "<img src='Box' id='box'>hello there") + TraceImageReference(1, "box", true) +
            "        findpropstrict trace\n" + "        findpropstrict String\n" + mask +
            "        callproperty String, 1\n" + mask + "        getproperty width\n" + mask +
            "        getproperty height\n" + "        callpropvoid trace, 3\n" +
            RichHtml(2, "<img src='Bad' id='bad'>x") + TraceImageReference(2, "bad", false) + RichHtml(1, "plain") +
            TraceImageReference(1, "box", false) + RichHtml(2, "<img src='Box' id='sized' width='80' height='15'>x") +
            TraceImageReference(2, "sized", true) + RichHtml(1, "<img src='NoSuchClass' id='none'>x") +
            TraceImageReference(1, "none", false) + RichHtml(2, "<img src='Object' id='plain'>x") +
            TraceImageReference(2, "plain", false),
        "");
    TestHeap();
    Movie m(BuildMovie(spec));
    ASSERT_GE(m.lines.size(), 5u) << Joined(m.lines);
    EXPECT_EQ(m.lines[0], "[object Box] 10 10 40 30") << Joined(m.lines);
    // Masked by a white box of the field's 100 by 100 pixels, less the three of its bottom
    // edge, its hairline half a pixel beyond each side.
    EXPECT_EQ(m.lines[1], "[object Sprite] 101 98") << Joined(m.lines);
    // The constructor's error leaves no line of its own between the mask's line and this one;
    // otherwise the indices from here on would shift.
    EXPECT_EQ(m.lines[2], "[object Loader]") << Joined(m.lines);
    // Field 1 showed "plain" by then, so the id "box" no longer finds anything.
    EXPECT_EQ(m.lines[3], "null") << Joined(m.lines);
    // A tag that gives both sizes scales the instance to them.
    EXPECT_EQ(m.lines[4], "[object Box] 10 10 80 15") << Joined(m.lines);
    // A class that is not there, or whose instance is no display object, is a file's name too.
    ASSERT_GE(m.lines.size(), 7u) << Joined(m.lines);
    EXPECT_EQ(m.lines[5], "[object Loader]") << Joined(m.lines);
    EXPECT_EQ(m.lines[6], "[object Loader]") << Joined(m.lines);
}

// Each image of a field, and each mask, goes below the field's children already there: the
// second image's object comes before the first's.
TEST(TextFieldRichText, LaterImagesGoBelowEarlierOnes) {
    const std::string box = BoxClass();
    MovieSpec spec;
    spec.header = [&](swftest::SwfBuilder& b) { AddScriptBlock(b, box); };
    spec.source =
        DocumentSource(kRichTwoFields + RichHtml(1, "<img src='Box' id='first'>a<img src='Box' id='second'>b") +
                           TraceImageReference(1, "first", false) + TraceImageReference(1, "second", false),
                       "");
    Movie m(BuildMovie(spec));
    // Both images have to be there before the display list is walked; without them the walk would
    // fail for another reason than their order.
    ASSERT_EQ(m.lines, (std::vector<std::string>{"[object Box]", "[object Box]"}));
    SObject* field = nullptr;
    // Both fields are children of the document, but field 2 stays empty, so asking for a child of
    // its own picks field 1.
    for (SObject* c = m.movie.rootObject ? m.movie.rootObject->firstChild : nullptr; c && !field; c = c->nextSibling)
        if (c->TextField() && c->firstChild) field = c;
    ASSERT_NE(field, nullptr);
    std::vector<std::string> named;
    for (SObject* c = field->firstChild; c; c = c->nextSibling) {
        // An object without a script object or a name counts as an empty name. That is not skipped
        // below, so it makes the comparison fail and does not pass unnoticed.
        kestrel_api::DisplayObjectObject* o = m.host.ObjectOf(c);
        // The masks keep the names every new object gets.
        const std::string name = o && o->name() ? corvex::StringUTF8Buffer(o->name()).c_str() : "";
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for the prefix "instance".
        if (name.rfind("instance", 0) != 0) named.push_back(name);
    }
    // The sibling list runs from the bottom up. The first image was already there when the second
    // went in beneath it, so the second is met first.
    EXPECT_EQ(named, (std::vector<std::string>{"second", "first"}));
}

// An image's object hears "added" as it becomes the field's child; what its listener throws is
// reported as uncaught, and the field shows the image and the script goes on all the same.
TEST(TextFieldRichText, AnImageHearsItWasAddedAndItsErrorsStayThere) {
    // The listener is added in the constructor, so it is in place before the field takes the
    // object as a child. It pushes a scope of its own first, which the lookup of trace needs, and
    // it throws after tracing, so "heard" shows that it ran.
    const std::string noisy =
        RichSpriteClass("Noisy",
                        "        getlocal0\n        pushstring \"added\"\n        newfunction @boom\n"
                        "        callpropvoid addEventListener, 2\n") +
        "method @boom (e:*) : void {\n    getlocal0\n    pushscope\n    findpropstrict trace\n"
        "    pushstring \"heard\"\n    callpropvoid trace, 1\n    pushstring \"boom\"\n    throw\n}\n";
    MovieSpec spec;
    spec.header = [&](swftest::SwfBuilder& b) { AddScriptBlock(b, noisy); };
    // The last trace comes after the failing listener, so it shows that the error did not reach
    // the code that set the HTML.
    spec.source = DocumentSource(kRichTwoFields + RichHtml(1, "<img src='Noisy' id='n'>hello") +
                                     TraceImageReference(1, "n", false) + Trace(Str("after")),
                                 "");
    const std::vector<std::string> lines = Movie(BuildMovie(spec)).lines;
    // At least four lines, as the report of the uncaught error may take more than one; so the
    // first two and the last two are checked and not the whole list.
    ASSERT_GE(lines.size(), 4u) << Joined(lines);
    EXPECT_EQ(lines[0], "heard") << Joined(lines);
    EXPECT_EQ(lines[1], "boom") << Joined(lines);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"[object Noisy]", "after"}))
        << Joined(lines);
}

}  // namespace
