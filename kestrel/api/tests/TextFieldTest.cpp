// Text fields of ActionScript 3 movies: made by script or placed from DefineEditText
// characters, their members read back, and the errors of bad arguments. Auto-size: a field
// 200 pixels wide at x = 100 whose text grows and shrinks keeps its left edge, its centre or
// its right edge, its width that of its text and the two 2-pixel gutters (a dynamic field
// keeps no room for a caret); with word wrap only its height follows the text.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/text/field/EditText.h"

using namespace kestrel_api_test;

namespace {

// A script-made field in register 1, on the document.
const char kNewField[] = R"(        findpropstrict "kestrel.text"::TextField
        constructprop "kestrel.text"::TextField, 0
        coerce_a
        setlocal1
        getlocal0
        getlocal1
        callpropvoid addChild, 1
)";

std::vector<std::string> Play(const std::string& ctor, uint8_t version = MovieSpec{}.version) {
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(kNewField + ctor, "");
    Movie m(BuildMovie(spec));
    return m.lines;
}

TEST(TextField, ScriptFieldKeepsWhatIsSet) {
    const std::vector<std::string> lines = Play(R"(        findpropstrict trace
        getlocal1
        getproperty text
        getlocal1
        getproperty length
        getlocal1
        getproperty type
        getlocal1
        getproperty selectable
        getlocal1
        getproperty border
        callpropvoid trace, 5
        getlocal1
        pushstring "one"
        setproperty text
        getlocal1
        pushstring " two"
        callpropvoid appendText, 1
        getlocal1
        pushtrue
        setproperty border
        getlocal1
        pushint 16711680
        setproperty borderColor
        getlocal1
        pushstring "input"
        setproperty type
        getlocal1
        pushint 5
        setproperty maxChars
        findpropstrict trace
        getlocal1
        getproperty text
        getlocal1
        getproperty length
        getlocal1
        getproperty border
        getlocal1
        getproperty borderColor
        getlocal1
        getproperty type
        getlocal1
        getproperty maxChars
        getlocal1
        getproperty numLines
        callpropvoid trace, 7
        getlocal1
        pushstring "a\rb"
        setproperty text
        findpropstrict trace
        getlocal1
        getproperty numLines
        getlocal1
        pushbyte 1
        callproperty getLineText, 1
        getlocal1
        getproperty textWidth
        pushbyte 0
        greaterthan
        callpropvoid trace, 3
        getlocal1
        pushstring "<b>x</b>"
        setproperty htmlText
        getlocal1
        pushint 255
        setproperty textColor
        findpropstrict trace
        getlocal1
        getproperty text
        getlocal1
        getproperty textColor
        callpropvoid trace, 2
)");
    ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[0], " 0 dynamic true false");
    EXPECT_EQ(lines[1], "one two 7 true 16711680 input 5 1");
    EXPECT_EQ(lines[2], "2 b true");
    EXPECT_EQ(lines[3], "x 255");
}

struct BadCase {
    const char* code;
    const char* error;
};

// Lines and paragraphs of "ab\rcd": characters 0 to 2 are the first paragraph and line.
TEST(TextField, LinesParagraphsAndLineMetrics) {
    auto call = [](const char* method, int arg) {
        return "        getlocal1\n        pushbyte " + std::to_string(arg) + "\n        callproperty " + method +
               ", 1\n";
    };
    const std::string metrics = "        getlocal1\n        pushbyte 1\n        callproperty getLineMetrics, 1\n";
    const std::vector<std::string> lines =
        Play("        getlocal1\n        pushstring \"ab\\rcd\"\n        setproperty text\n" +
             Trace(call("getLineIndexOfChar", 3)) + Trace(call("getLineIndexOfChar", 5)) +
             Trace(call("getFirstCharInParagraph", 4)) + Trace(call("getFirstCharInParagraph", 6)) +
             Trace(call("getParagraphLength", 0)) +
             // The line's height is its ascent, descent and leading; it has a width.
             Trace("        getlex Math\n" + metrics + "        getproperty height\n" + metrics +
                   "        getproperty ascent\n" + metrics + "        getproperty descent\n        add\n" + metrics +
                   "        getproperty leading\n        add\n        subtract\n        callproperty abs, 1\n" +
                   "        pushdouble 0.001\n        lessthan\n") +
             Trace(metrics + "        getproperty width\n        pushbyte 0\n        greaterthan\n"));
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "-1", "3", "-1", "3", "true", "true"})) << Joined(lines);
}

// What a script reads of a field's size and bounds is its rectangle, however far the render
// walk takes the field to reach around it.
TEST(TextField, SizeAndBoundsAreTheRectangle) {
    const std::string bounds = "        getlocal1\n        getlocal1\n        callproperty getBounds, 1\n";
    const std::vector<std::string> lines = Play(
        "        getlocal1\n        pushshort 120\n        setproperty width\n        findpropstrict trace\n"
        "        getlocal1\n        getproperty width\n        getlocal1\n        getproperty height\n" +
        bounds + "        getproperty x\n" + bounds + "        getproperty y\n" + bounds +
        "        getproperty width\n" + bounds + "        getproperty height\n        callpropvoid trace, 6\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"120 100 0 0 120 100"})) << Joined(lines);
}

TEST(TextField, BadArgumentsThrowTheirErrors) {
    const BadCase cases[] = {
        {"        getlocal1\n        pushnull\n        setproperty text\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushnull\n        setproperty htmlText\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushnull\n        callpropvoid appendText, 1\n", "TypeError: Error #2007"},
        {"        getlocal1\n        pushbyte 9\n        callpropvoid getLineText, 1\n", "RangeError: Error #2006"},
        {"        getlocal1\n        pushbyte -1\n        callpropvoid getLineOffset, 1\n", "RangeError: Error #2006"},
        {"        getlocal1\n        pushbyte 1\n        callpropvoid getLineMetrics, 1\n", "RangeError: Error #2006"},
        {"        getlocal1\n        pushstring \"static\"\n        setproperty type\n", "ArgumentError: Error #2008"},
    };
    for (const BadCase& c : cases)
        ExpectThrewBeforeTheEnd(Play(std::string(c.code) + kTraceNotReached), c.error, c.code);
}

TEST(TextField, TimelineFieldsAreTextFields) {
    MovieSpec spec;
    spec.source = DocumentSource(R"(        findpropstrict trace
        getlocal0
        pushstring "f"
        callproperty getChildByName, 1
        getproperty text
        getlocal0
        pushstring "f"
        callproperty getChildByName, 1
        getlex "kestrel.text"::TextField
        istypelate
        callpropvoid trace, 2
)",
                                 "");
    spec.firstFrame = [](swftest::SwfBuilder& b) {
        swftest::EditTextSpec e;
        e.bounds = {0, 2000, 0, 400};
        e.flags = 0x0008;  // read-only
        e.text = "placed";
        b.Tag(37, swftest::DefineEditTextBody(e));
        const std::string name = "f";
        b.PlaceObject2(1, e.id, nullptr, &name);
    };
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 1u) << (m.lines.empty() ? "" : m.lines.back());
    EXPECT_EQ(m.lines[0], "placed true");
}

}  // namespace

namespace {

// Selection, replacement, restrict and the scroll limits of a script-made field.
TEST(TextField, SelectionsOfUnfocusedFieldsFollowTheContentsVersion) {
    // An unfocused field: from version 11 setSelection selects at once (before, only the field's
    // memory took it); from version 15 replaceSelectedText replaces what the field remembers
    // (before, what it shows, which the second pass has emptied).
    const std::string select = R"(        getlocal1
        pushstring "hello world"
        setproperty text
        getlocal1
        pushint 0
        pushint 5
        callpropvoid setSelection, 2
)";
    const std::string replace = R"(        getlocal1
        pushstring "HELLO"
        callpropvoid replaceSelectedText, 1
        findpropstrict trace
        getlocal1
        getproperty text
        callpropvoid trace, 1
)";
    const std::string hideAgain = R"(        getlocal1
        pushtrue
        setproperty alwaysShowSelection
        getlocal1
        pushfalse
        setproperty alwaysShowSelection
)";
    const std::string script = select + replace + select + hideAgain + replace;
    struct Case {
        uint8_t version;
        std::vector<std::string> expected;
    } cases[] = {
        {10, {"HELLOhello world", "HELLOhello world"}},
        {11, {"HELLO world", "HELLOhello world"}},
        {14, {"HELLO world", "HELLOhello world"}},
        {15, {"HELLO world", "HELLO world"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Play(script, c.version), c.expected) << int(c.version);
}

TEST(TextField, SelectionReplacementRestrictAndScrolling) {
    const std::vector<std::string> lines = Play(R"(        getlocal1
        pushstring "abcdef"
        setproperty text
        getlocal1
        pushint 4
        pushint 1
        callpropvoid setSelection, 2
        findpropstrict trace
        getlocal1
        getproperty selectionBeginIndex
        getlocal1
        getproperty selectionEndIndex
        getlocal1
        getproperty caretIndex
        callpropvoid trace, 3
        getlocal1
        pushint 1
        pushint 3
        pushstring "XY"
        callpropvoid replaceText, 3
        getlocal1
        pushint -1
        pushint 3
        pushstring "no"
        callpropvoid replaceText, 3
        getlocal1
        pushint 5
        pushint 2
        pushstring "no"
        callpropvoid replaceText, 3
        findpropstrict trace
        getlocal1
        getproperty text
        callpropvoid trace, 1
        getlocal1
        pushint 0
        pushint 2
        callpropvoid setSelection, 2
        getlocal1
        pushtrue
        setproperty alwaysShowSelection
        getlocal1
        pushstring "Q"
        callpropvoid replaceSelectedText, 1
        findpropstrict trace
        getlocal1
        getproperty text
        getlocal1
        getproperty restrict
        callpropvoid trace, 2
        getlocal1
        pushstring "a-z"
        setproperty restrict
        findpropstrict trace
        getlocal1
        getproperty restrict
        callpropvoid trace, 1
        getlocal1
        pushnull
        setproperty restrict
        getlocal1
        pushint 99
        setproperty scrollV
        getlocal1
        pushint 50
        setproperty scrollH
        findpropstrict trace
        getlocal1
        getproperty restrict
        getlocal1
        getproperty scrollV
        getlocal1
        getproperty maxScrollV
        getlocal1
        getproperty bottomScrollV
        getlocal1
        getproperty scrollH
        getlocal1
        getproperty maxScrollH
        callpropvoid trace, 6
)");
    const std::vector<std::string> want = {"1 4 1", "aXYdef", "QYdef null", "a-z", "null 1 1 1 0 0"};
    EXPECT_EQ(lines, want);
}

}  // namespace

namespace {

// "scroll" comes when the scroll positions or their limits move, once for each change:
// more lines than fit move the limit, scrollV moves the position, an unchanged value and a
// change the field refuses tell nothing.
TEST(TextField, ScrollEventsFollowTheScrollAndItsLimits) {
    MovieSpec spec;
    spec.source = DocumentSource(std::string(kNewField) + R"(        getlocal1
        pushstring "scroll"
        getlocal0
        getproperty onScroll
        callpropvoid addEventListener, 2
        getlocal1
        pushstring "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20"
        setproperty text
        getlocal1
        pushint 3
        setproperty scrollV
        getlocal1
        pushint 3
        setproperty scrollV
        getlocal1
        pushint 40
        setproperty scrollH
)",
                                 TracingListener("onScroll", "scroll",
                                                 "        getlocal1\n        getproperty target\n"
                                                 "        getproperty scrollV\n        getlocal1\n"
                                                 "        getproperty bubbles\n",
                                                 2));
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"scroll 1 false", "scroll 3 false"})) << Joined(m.lines);
}

} // namespace

// Named, as the test files share translation units.
namespace text_field_auto_size_test {

// A new TextField on the document in register 1, at x = 100 and 200 by 30 pixels.
const std::string kField = std::string(kNewField) + R"(        getlocal1
        pushbyte 100
        setproperty x
        getlocal1
        pushshort 200
        setproperty width
        getlocal1
        pushbyte 30
        setproperty height
)";

// reg1.text = text, then trace(bounds.x, bounds.width, bounds.height, textWidth, textHeight)
// with the bounds in the document's space.
std::string SetAndTrace(const std::string& text) {
    return R"(        getlocal1
        pushstring ")" +
           text + R"("
        setproperty text
        getlocal1
        getlocal0
        callproperty getBounds, 1
        coerce_a
        setlocal2
        findpropstrict trace
        getlocal2
        getproperty x
        getlocal2
        getproperty width
        getlocal2
        getproperty height
        getlocal1
        getproperty textWidth
        getlocal1
        getproperty textHeight
        callpropvoid trace, 5
)";
}

// Pixels as twips, exactly (the values are multiples of a twentieth).
int64_t Twips(double pixels) { return std::llround(pixels * 20); }

struct Measured {
    int64_t x = 0, width = 0, height = 0, textWidth = 0, textHeight = 0;
};

Measured Parse(const std::string& line) {
    std::istringstream in(line);
    double x = 0, w = 0, h = 0, tw = 0, th = 0;
    in >> x >> w >> h >> tw >> th;
    return Measured{Twips(x), Twips(w), Twips(h), Twips(tw), Twips(th)};
}

TEST(TextFieldAutoSize, EdgesAndWidthFollowTheTextByMode) {
    struct Case {
        const char* mode;
        bool wordWrap;
    };
    const Case cases[] = {{"left", false}, {"center", false}, {"right", false}, {"none", false}, {"center", true}};
    const char* texts[] = {"Auto size", "Auto size grows to hold all of this text", "A"};
    for (const Case& c : cases) {
        std::string body = kField;
        if (c.wordWrap) body += "        getlocal1\n        pushtrue\n        setproperty wordWrap\n";
        body += std::string("        getlocal1\n        pushstring \"") + c.mode + "\"\n        setproperty autoSize\n";
        for (const char* t : texts) body += SetAndTrace(t);
        MovieSpec spec;
        spec.source = DocumentSource(body, "");
        Movie m(BuildMovie(spec));
        ASSERT_EQ(m.lines.size(), 3u) << c.mode << ": " << (m.lines.empty() ? "" : m.lines.back());
        int64_t lastTextWidth = -1;
        for (size_t i = 0; i < 3; ++i) {
            const Measured got = Parse(m.lines[i]);
            SCOPED_TRACE(std::string(c.mode) + (c.wordWrap ? " wrapped" : "") + ", text " + texts[i] + ": " +
                         m.lines[i]);
            EXPECT_NE(got.textWidth, lastTextWidth);
            lastTextWidth = got.textWidth;
            const int64_t w = got.textWidth + 80, h = got.textHeight + 80;
            const std::string mode = c.mode;
            if (mode == "none") {
                EXPECT_EQ(got.x, 2000);
                EXPECT_EQ(got.width, 4000);
                EXPECT_EQ(got.height, 600);
                continue;
            }
            EXPECT_EQ(got.height, h);
            if (c.wordWrap) {
                // The width stays; the text wraps in it.
                EXPECT_EQ(got.x, 2000);
                EXPECT_EQ(got.width, 4000);
            } else if (mode == "left") {
                EXPECT_EQ(got.x, 2000);
                EXPECT_EQ(got.width, w);
            } else if (mode == "center") {
                // Halves truncated: the centre stays at 100 + 100 pixels.
                EXPECT_EQ(got.x, 4000 - w / 2);
                EXPECT_EQ(got.width, w / 2 * 2);
            } else {
                EXPECT_EQ(got.x + got.width, 6000);
                EXPECT_EQ(got.width, w);
            }
        }
    }
}

// The node of the first text field under `n`.
EditText* FirstFieldUnder(SObject* n) {
    for (SObject* c = n ? n->firstChild : nullptr; c; c = c->nextSibling) {
        if (EditText* f = c->TextField()) return f;
        if (EditText* f = FirstFieldUnder(c)) return f;
    }
    return nullptr;
}

// Word wrap, multiline and password set one after another, then the lines read: the text is
// laid out once for the three, before the read, which sees it wrapped.
TEST(TextFieldAutoSize, SwitchesSetInARowLayTheTextOutOnceBeforeTheNextRead) {
    auto play = [](bool switches, int64_t* passes, std::string* read) {
        std::string body = kField +
                           "        getlocal1\n        pushstring \"aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm "
                           "nnn ooo ppp qqq rrr sss ttt\"\n        setproperty text\n";
        if (switches)
            for (const char* name : {"wordWrap", "multiline", "displayAsPassword"})
                body += std::string("        getlocal1\n        pushtrue\n        setproperty ") + name + "\n";
        body += "        findpropstrict trace\n        getlocal1\n        getproperty numLines\n"
                "        callpropvoid trace, 1\n";
        MovieSpec spec;
        spec.source = DocumentSource(body, "");
        Movie m(BuildMovie(spec));
        EditText* f = FirstFieldUnder(m.movie.rootObject);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(m.lines.size(), 1u);
        *passes = f->LayoutPasses();
        *read = m.lines[0];
        EXPECT_EQ(*read, std::to_string(f->LineCount()));
    };
    int64_t plain = 0, switched = 0;
    std::string plainLines, switchedLines;
    play(false, &plain, &plainLines);
    play(true, &switched, &switchedLines);
    EXPECT_EQ(plainLines, "1");
    EXPECT_GT(std::stoi(switchedLines), 1);
    EXPECT_EQ(switched, plain + 1);
}

}  // namespace text_field_auto_size_test

namespace text_field_append_test {

// A TextFormat in register 2 with one attribute set, applied to first..end of the field.
std::string FormatRange(const char* attribute, const char* value, int first, int end) {
    return std::string("        findpropstrict \"kestrel.text\"::TextFormat\n"
                       "        constructprop \"kestrel.text\"::TextFormat, 0\n        coerce_a\n        setlocal2\n"
                       "        getlocal2\n        ") +
           value + "\n        setproperty " + attribute + "\n        getlocal1\n        getlocal2\n        pushbyte " +
           std::to_string(first) + "\n        pushbyte " + std::to_string(end) +
           "\n        callpropvoid setTextFormat, 3\n";
}

// appendText replaces the empty range at the end: the range formats and the soft break
// already there stay, the new text takes the format of the character before it, and its CR
// is a line end. The getter leaves the soft break out.
TEST(TextFieldAppend, KeepsRangeFormatsAndSoftBreaks) {
    MovieSpec spec;
    spec.source = DocumentSource(std::string(kNewField) +
                                     "        getlocal1\n        pushstring \"ab<sbr>cd\"\n        setproperty htmlText\n" +
                                     FormatRange("color", "pushint 16711680", 0, 2) +
                                     FormatRange("bold", "pushtrue", 3, 5) +
                                     "        getlocal1\n        pushstring \"ef\\rg\"\n"
                                     "        callpropvoid appendText, 1\n"
                                     "        findpropstrict trace\n        getlocal1\n        getproperty text\n"
                                     "        getlocal1\n        getproperty length\n        callpropvoid trace, 2\n",
                                 "");
    Movie m(BuildMovie(spec));
    ASSERT_EQ(m.lines.size(), 1u) << (m.lines.empty() ? "" : m.lines.back());
    EXPECT_EQ(m.lines[0], "abcdef\rg 9");
    EditText* f = text_field_auto_size_test::FirstFieldUnder(m.movie.rootObject);
    ASSERT_NE(f, nullptr);
    std::u16string codes;
    std::vector<CharFormat> formats;
    f->VisitChars(0, f->TextLength(), [&](const EditChar& c) {
        codes.push_back(char16_t(c.code));
        formats.push_back(f->CharFormatAt(c.charFormat));
    });
    EXPECT_EQ(codes, std::u16string(u"ab\rcdef\ng"));
    ASSERT_EQ(formats.size(), 9u);
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(formats[i].color & 0xFFFFFF, 0xFF0000u) << i;
        EXPECT_FALSE(formats[i].style & CharFormat::kBold) << i;
    }
    // Bold from the format range on: the appended characters take the format before them.
    for (size_t i : {3u, 4u, 5u, 6u, 8u}) {
        EXPECT_TRUE(formats[i].style & CharFormat::kBold) << i;
        EXPECT_NE(formats[i].color & 0xFFFFFF, 0xFF0000u) << i;
    }
}

// The node of the first text field under `n`.
SObject* FirstFieldNodeUnder(SObject* n) {
    for (SObject* c = n ? n->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->TextField()) return c;
        if (SObject* f = FirstFieldNodeUnder(c)) return f;
    }
    return nullptr;
}

// A movie of `version` whose script makes a field and runs `code` on it (the field in local 1).
std::unique_ptr<Movie> FieldScriptMovie(const std::string& code, uint8_t version = MovieSpec{}.version) {
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(std::string(kNewField) + code, "");
    return std::make_unique<Movie>(BuildMovie(spec));
}

// The clipboard's calls of a field with useRichTextClipboard go to its own copyRichText and
// pasteRichText: the copied selection keeps its bold, and pasted back elsewhere it is bold
// there too.
TEST(TextFieldAppend, RichClipboardCallsReachTheFieldsMethods) {
    std::unique_ptr<Movie> movie =
        FieldScriptMovie("        getlocal1\n        pushstring \"<b>ab</b>cd\"\n        setproperty htmlText\n"
                         "        getlocal1\n        pushtrue\n        setproperty useRichTextClipboard\n"
                         "        getlocal1\n        pushbyte 0\n        pushbyte 2\n"
                         "        callpropvoid setSelection, 2\n");
    Movie& m = *movie;
    SObject* node = FirstFieldNodeUnder(m.movie.rootObject);
    ASSERT_NE(node, nullptr);
    const std::optional<std::string> rich = m.host.CopyRichText(node);
    ASSERT_TRUE(rich);
    EXPECT_NE(rich->find("kestrelrichtext"), std::string::npos) << *rich;
    EXPECT_NE(rich->find("(ab)"), std::string::npos) << *rich;
    EditText* f = node->TextField();
    f->SetSelection(4, 4);
    EXPECT_TRUE(m.host.PasteRichText(node, *rich));
    EXPECT_EQ(f->ScriptText(), u"abcdab");
    EXPECT_TRUE(f->FormatOfPosition(4).style & CharFormat::kBold);
    EXPECT_FALSE(f->FormatOfPosition(2).style & CharFormat::kBold);
    // What is no rich text of the player's kind is not taken.
    EXPECT_FALSE(m.host.PasteRichText(node, "plain words"));
    EXPECT_EQ(f->ScriptText(), u"abcdab");
}

// A selection a script makes in a field without the focus: content from version 11 on shows
// none unless alwaysShowSelection asks for it; older content shows it grey.
TEST(TextFieldAppend, NewerContentShowsNoSelectionOfAnUnfocusedField) {
    for (const uint8_t version : {10, 11}) {
        SCOPED_TRACE(int(version));
        std::unique_ptr<Movie> m =
            FieldScriptMovie("        getlocal1\n        pushstring \"hello\"\n        setproperty text\n"
                             "        getlocal1\n        pushbyte 0\n        pushbyte 2\n"
                             "        callpropvoid setSelection, 2\n",
                             version);
        SObject* node = FirstFieldNodeUnder(m->movie.rootObject);
        ASSERT_NE(node, nullptr);
        EditText* f = node->TextField();
        auto highlights = [f] {
            std::vector<PlacedGlyph> glyphs;
            std::vector<FieldRect> under, over;
            f->CollectDrawing(&glyphs, &under, &over);
            int32_t grey = 0;
            for (const FieldRect& r : under) grey += !r.frame && r.color == 0xFF555555u;
            return grey;
        };
        if (version < 11) {
            // Older content's setSelection only reaches the field's memory: it shows once set.
            f->SetSelection(0, 2);
        }
        ASSERT_EQ(f->SelectionMax(), 2);
        EXPECT_EQ(highlights(), version >= 11 ? 0 : 1);
        f->alwaysShowSelection = true;
        EXPECT_EQ(highlights(), 1);
    }
}

}  // namespace text_field_append_test

namespace text_field_queries_test {

using namespace kestrel_api_test;

std::vector<std::string> PlayField(const std::string& code) {
    MovieSpec spec;
    spec.source = DocumentSource(kNewField + code, "");
    return Movie(BuildMovie(spec)).lines;
}

// "ab" over "cd": a point on a character, beside a line and below the text each has a nearest
// character: the one under it, the end of the line beside it, the end of the text.
TEST(TextFieldQueries, NearestCharacterOfAPoint) {
    struct Case {
        double x, y;
        const char* expected;
    } cases[] = {
        {3, 5, "0"},
        {90, 5, "2"},
        {3, 18, "3"},
        {3, 95, "5"},
    };
    std::string code = "        getlocal1\n        pushstring \"ab\\rcd\"\n        setproperty text\n";
    for (const Case& c : cases) {
        const std::string point =
            "        pushdouble " + std::to_string(c.x) + "\n        pushdouble " + std::to_string(c.y) + "\n";
        code += "        findpropstrict trace\n        getlocal1\n" + point +
                "        callproperty getCharIndexNearestPoint, 2\n        callpropvoid trace, 1\n";
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.expected);
    EXPECT_EQ(PlayField(code), expected);
}

// A field scaled to nothing on one axis has no point of its own under a point: each point
// query finds nothing there, where the field at its own size finds "a".
TEST(TextFieldQueries, PointQueriesFindNothingInAFlatField) {
    const char* queries[] = {"getCharIndexAtPoint", "getCharIndexNearestPoint", "getLineIndexAtPoint"};
    std::string code = "        getlocal1\n        pushstring \"ab\\rcd\"\n        setproperty text\n";
    std::vector<std::string> expected;
    auto ask = [&](const char* shown) {
        for (const char* q : queries) {
            code += std::string("        findpropstrict trace\n        getlocal1\n        pushdouble 4\n") +
                    "        pushdouble 5\n        callproperty " + q + ", 2\n        callpropvoid trace, 1\n";
            expected.push_back(shown);
        }
    };
    auto scale = [&](const char* axis, int value) {
        code += "        getlocal1\n        pushint " + std::to_string(value) + "\n        setproperty " + axis + "\n";
    };
    ask("0");
    scale("scaleY", 0);
    ask("-1");
    scale("scaleY", 1);
    scale("scaleX", 0);
    ask("-1");
    scale("scaleX", 1);
    ask("0");
    EXPECT_EQ(PlayField(code), expected);
}

// A field of device text takes the length of the scroll it is given: a negative scrollH
// scrolls as far the other way round would; 0 and an amount past the end are held as ever.
TEST(TextFieldQueries, NegativeScrollHOfDeviceTextTakesItsMagnitude) {
    std::string code =
        "        getlocal1\n        pushstring \"a line of text far too long for the field to show\"\n"
        "        setproperty text\n";
    for (int value : {7, -5, 0}) {
        code += "        getlocal1\n        pushint " + std::to_string(value) + "\n        setproperty scrollH\n" +
                Trace("        getlocal1\n        getproperty scrollH\n");
    }
    code += "        getlocal1\n        pushint -100000\n        setproperty scrollH\n" +
            Trace(
                "        getlocal1\n        getproperty scrollH\n        getlocal1\n        getproperty maxScrollH\n"
                "        equals\n");
    EXPECT_EQ(PlayField(code), (std::vector<std::string>{"7", "5", "0", "true"}));
}

// Without a value of its own, a field is in the tab order when it takes input: a style sheet
// that stops typing leaves an input field there.
TEST(TextFieldQueries, InputFieldsAreInTheTabOrderByDefault) {
    const std::string input = "        getlocal1\n        pushstring \"input\"\n        setproperty type\n";
    const std::string sheet =
        "        getlocal1\n        findpropstrict \"kestrel.text\"::StyleSheet\n"
        "        constructprop \"kestrel.text\"::StyleSheet, 0\n        setproperty styleSheet\n";
    const std::string tab = "        getlocal1\n        getproperty tabEnabled\n";
    const std::vector<std::string> lines =
        PlayField(Trace(tab) + input + Trace(tab) + sheet + Trace(tab) +
                  "        getlocal1\n        pushfalse\n        setproperty tabEnabled\n" + Trace(tab));
    EXPECT_EQ(lines, (std::vector<std::string>{"false", "true", "true", "false"}));
}

}  // namespace text_field_queries_test

namespace text_field_colour_test {

using namespace kestrel_api_test;

// textColor is the field's own colour, that of new text: formats given to ranges and colours of
// HTML leave it as it was; the default format is that colour; setting it recolours every
// character.
TEST(TextFieldColour, TextColorIsTheFieldsOwnColour) {
    const std::string colour = Trace("        getlocal1\n        getproperty textColor\n");
    const std::string first = Trace(
        "        getlocal1\n        pushbyte 0\n        callproperty getTextFormat, 1\n        getproperty color\n");
    const std::string red =
        "        findpropstrict \"kestrel.text\"::TextFormat\n        constructprop \"kestrel.text\"::TextFormat, 0\n"
        "        coerce_a\n        setlocal2\n        getlocal2\n        pushint 16711680\n        setproperty color\n";
    MovieSpec spec;
    spec.source = DocumentSource(
        std::string(kNewField) + red + "        getlocal1\n        pushstring \"ab\"\n        setproperty text\n" +
            "        getlocal1\n        getlocal2\n        callpropvoid setTextFormat, 1\n" + colour + first +
            "        getlocal1\n        pushstring \"<font color='#00ff00'>g</font>\"\n        setproperty htmlText\n" +
            colour + first + "        getlocal1\n        getlocal2\n        setproperty defaultTextFormat\n" + colour +
            "        getlocal1\n        pushint 1193046\n        setproperty textColor\n" + colour + first,
        "");
    EXPECT_EQ(Movie(BuildMovie(spec)).lines,
              (std::vector<std::string>{"0", "16711680", "0", "65280", "16711680", "1193046", "1193046"}));
}

}  // namespace text_field_colour_test
