// TextFormat objects of ActionScript 1 and 2 (their attributes, conversions and text extents),
// and the format methods of TextField objects: formats read from ranges, applied to ranges and
// to new text; a script-made field with formats drawn like cairo filling the same glyphs.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/QuietNoticeSink.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/tests/FormattedSquares.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

using namespace avm1test;

// The movie runs `script` on its first frame; with `font` it holds font 1, "Squares": 'a' and
// 'b' squares of 400 units advancing 500 and a space of 250 (em 1024, ascent 800).
std::vector<uint8_t> FormatMovie(int version, const ActionAssembler& script, bool font = false) {
    // The script's bytes are taken here, so a script has to be assembled in full before the movie
    // is built from it. Leaving `font` false gives a movie for tests that only look at traced
    // values; the drawing test passes true.
    return fmttest::SquaresStageMovie(version, script.Bytes(), font);
}

struct FormatCase {
    const char* name;
    int version;
    // A callable that appends its actions to the assembler handed to it. That is why a case can
    // hold either a Seq of helpers or a plain lambda that writes the operations itself.
    Code script;
    // Compared with the complete output, so each traced value needs its own "\n", the last one
    // included, and unset attributes appear as the word null. An extra trace fails the case as
    // surely as a missing one.
    const char* expect;
};

// Cases share nothing: each gets its own assembler, movie and player, so the variables f, t and e
// of one script, or a replaced global class, cannot reach the next. A mismatch is reported with
// the case's name and version and the remaining cases still run.
void RunFormatCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        ActionAssembler a;
        c.script(a);
        MoviePlayer<> p(FormatMovie(c.version, a));
        p.Frames(1);
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

// Binds the new format to the script variable f, replacing whatever stood there. FmtGet and FmtSet
// work on that name, so a script has to run NewFmt before it uses them. Without arguments this is
// a bare new TextFormat().
Code NewFmt(std::vector<Code> args = {}) { return Let("f", New("TextFormat", std::move(args))); }
Code FmtGet(const char* name) { return Get(Var("f"), S(name)); }
Code FmtSet(const char* name, Code value) { return Do(Put(Var("f"), S(name), std::move(value))); }
// Each value on a line of its own.
Code FmtLines(std::vector<Code> values) {
    // The parameter is the function's own copy, so its entries can be moved out. A value becomes
    // one trace statement here, which gives one line per value; Out(Joined(Arr(...))) in other
    // cases puts several on one line with "|" between them.
    std::vector<Code> out;
    for (Code& v : values) out.push_back(Out(std::move(v)));
    return Seq(out);
}

// Covers what an attribute reads back as after a value is assigned. Unknown words are treated
// differently by attribute: align ignores "middle" and stays center, while display falls back from
// inline to block when given "NONE", since its words must match in case.
TEST(TextFormatNatives, AttributesConvertAndUnset) {
    // Rounding at version 8 takes halves to the even neighbour: 12.5 gives 12 and 13.5 gives 14,
    // and tab stops 10.4 and 20.6 give 10 and 21. Version 7 cuts instead, so 12.7 gives 12. A
    // leftMargin of -5 becomes 0 in both versions, but an indent of -5 survives in version 8 only.
    // Colours trace as decimal numbers: 0xFF0000 is 16711680.
    RunFormatCases({
        {"a new format has nothing set but its display", 8,
         Seq({NewFmt(), FmtLines({FmtGet("font"), FmtGet("size"), FmtGet("color"), FmtGet("url"), FmtGet("target"),
                                  FmtGet("bold"), FmtGet("italic"), FmtGet("underline"), FmtGet("align"),
                                  FmtGet("leftMargin"), FmtGet("rightMargin"), FmtGet("indent"), FmtGet("leading"),
                                  FmtGet("blockIndent"), FmtGet("tabStops"), FmtGet("bullet"), FmtGet("kerning"),
                                  FmtGet("letterSpacing"), FmtGet("display")})}),
         "null\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\nnull\n"
         "null\nblock\n"},
        {"font names are cut at markup and at 64 characters", 8,
         Seq({NewFmt({S("Arial<b>x")}), Out(FmtGet("font")),
              FmtSet("font", S("abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij")),
              Out(Length(FmtGet("font")))}),
         "Arial\n64\n"},
        {"null unsets; align keeps its value and takes words without case", 8,
         Seq({NewFmt({N, I(12)}), Out(FmtGet("size")), FmtSet("size", N), Out(FmtGet("size")),
              FmtSet("align", S("CENTER")), Out(FmtGet("align")), FmtSet("align", N), Out(FmtGet("align")),
              FmtSet("align", S("middle")), Out(FmtGet("align"))}),
         "12\nnull\ncenter\ncenter\ncenter\n"},
        {"version 8 rounds to even and keeps negative indents", 8,
         Seq({NewFmt(), FmtSet("leftMargin", I(-5)), FmtSet("indent", I(-5)), FmtSet("size", D(12.5)),
              FmtLines({FmtGet("leftMargin"), FmtGet("indent"), FmtGet("size")}), FmtSet("size", D(13.5)),
              Out(FmtGet("size"))}),
         "0\n-5\n12\n14\n"},
        {"older versions take whole numbers, negative ones as 0", 7,
         Seq({NewFmt(), FmtSet("leftMargin", I(-5)), FmtSet("indent", I(-5)), FmtSet("size", D(12.7)),
              FmtLines({FmtGet("leftMargin"), FmtGet("indent"), FmtGet("size")})}),
         "0\n0\n12\n"},
        {"tab stops: an empty list keeps them present, null unsets them", 8,
         Seq({NewFmt(), FmtSet("tabStops", Arr({D(10.4), D(20.6)})), Out(Joined(FmtGet("tabStops"))),
              FmtSet("tabStops", Arr({})), Out(Length(FmtGet("tabStops"))), FmtSet("tabStops", N),
              Out(FmtGet("tabStops"))}),
         "10|21\n0\nnull\n"},
        {"display is an exact word", 8,
         Seq({NewFmt(), FmtSet("display", S("inline")), Out(FmtGet("display")), FmtSet("display", S("NONE")),
              Out(FmtGet("display")), FmtSet("display", S("none")), Out(FmtGet("display"))}),
         "inline\nblock\nnone\n"},
        {"the constructor's arguments in order", 8,
         Seq({NewFmt({S("_sans"), I(14), I(0xFF0000), B(true), B(false), B(true), S("http://a.test/"), S("_blank"),
                      S("right"), I(1), I(2), I(3), I(4), D(1.5), B(true)}),
              Out(Joined(Arr({FmtGet("font"), FmtGet("size"), FmtGet("color"), FmtGet("bold"), FmtGet("italic"),
                              FmtGet("underline"), FmtGet("url"), FmtGet("target"), FmtGet("align"),
                              FmtGet("leftMargin"), FmtGet("rightMargin"), FmtGet("indent"), FmtGet("leading"),
                              FmtGet("letterSpacing"), FmtGet("kerning")})))}),
         "_sans|14|16711680|true|false|true|http://a.test/|_blank|right|1|2|3|4|1.5|true\n"},
        {"kerning and letter spacing are members from version 8", 7,
         Seq({NewFmt(), Out(TypeOf(FmtGet("kerning"))), Out(TypeOf(FmtGet("letterSpacing"))),
              Out(TypeOf(FmtGet("leading")))}),
         "undefined\nundefined\nnull\n"},
        // TextFormat.prototype = p: the first format gives p, its prototype, the properties.
        {"the first format's prototype gets the properties", 8,
         [](ActionAssembler& a) {
             // SetVariable takes the value from the top of the stack and the name below it, so "p"
             // is pushed first and stays under the new object until the assignment.
             a.Str("p").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
             // This has to run before the first new TextFormat of the movie, because the case is
             // about which prototype that first construction fills.
             a.GetVar("TextFormat").Str("prototype").GetVar("p").Op(kActionSetMember);
             a.Str("f").Int(0).Str("TextFormat").Op(kActionNewObject).Op(kActionSetVariable);
             // A method call takes its arguments from the bottom up: the argument, the count, the
             // receiver, then the method's name. This reads p.hasOwnProperty("font"), and true
             // means the property sits on p itself and not further up its chain.
             a.Str("font").Int(1).GetVar("p").Str("hasOwnProperty").Op(kActionCallMethod).Trace();
             // Setting and reading size through f shows that the properties placed on p work for
             // the instance. The font traces null, an unset attribute, where a missing property
             // would be undefined.
             a.GetVar("f").Str("size").Int(12).Op(kActionSetMember);
             a.GetVar("f").Str("size").Op(kActionGetMember).Trace();
             a.GetVar("f").Str("font").Op(kActionGetMember).Trace();
         },
         "true\n12\nnull\n"},
        {"a format object is an instance of its class", 8,
         Seq({NewFmt(), Out(Op2(Var("f"), Var("TextFormat"), kActionInstanceOf))}), "true\n"},
    });
}

// The extent is an object with width, height, textFieldWidth and textFieldHeight. Empty text still
// returns that object, with four zeros, but leaving the text argument out returns undefined.
TEST(TextFormatNatives, TextExtent) {
    // The clip "keep" goes to script depth 0x7EFFFFF0 - 0x4000. Script depths lie 0x4000 (16384)
    // below stage depths, so it stands at stage depth 0x7EFFFFF0, and the case checks that
    // measuring does not displace it.
    RunFormatCases({
        {"empty text measures nothing", 8,
         Seq({NewFmt(), Let("e", Call(Var("f"), "getTextExtent", {S("")})),
              Out(Joined(Arr({Get(Var("e"), S("width")), Get(Var("e"), S("height")), Get(Var("e"), S("textFieldWidth")),
                              Get(Var("e"), S("textFieldHeight"))})))}),
         "0|0|0|0\n"},
        {"a given width is the field's width", 7,
         Seq({NewFmt(), Let("e", Call(Var("f"), "getTextExtent", {S("some words here"), I(50)})),
              Out(Get(Var("e"), S("textFieldWidth")))}),
         "50\n"},
        {"measuring leaves the deepest script depth alone", 8,
         Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("keep"), I(0x7EFFFFF0 - 0x4000)})), NewFmt(),
              Do(Call(Var("f"), "getTextExtent", {S("abc")})), Out(TypeOf(Var("keep")))}),
         "movieclip\n"},
        {"without text nothing happens", 8, Seq({NewFmt(), Out(TypeOf(Call(Var("f"), "getTextExtent", {})))}),
         "undefined\n"},
    });
}

// The objects are named a0, a1 and so on by argument position, so the trace shows which were
// converted and in what order. As the results show, such an object converts to the text "x" and
// the number 1.
std::vector<Code> TracedArguments(int n) {
    std::vector<Code> args;
    for (int i = 0; i < n; ++i) args.push_back(TracingObject("a" + std::to_string(i)));
    return args;
}

// Object arguments are turned into the texts and numbers the call takes, in argument order and
// before the receiver is looked at; the switches are not asked, letterSpacing only as it is
// read.
TEST(TextFormatNatives, ObjectArgumentsConvertFirstInOrder) {
    // The gaps in the trace are the switches: positions 3 to 5 are bold, italic and underline, and
    // 14 is kerning. Position 13, letterSpacing, is traced with new but not in the plain call. The
    // constructed format reads x|1|null because "x" is no word for align. In the setter case o
    // merely inherits the properties, so the values are converted in order and then dropped, and
    // size reads undefined.
    RunFormatCases({
        {"constructor", 8,
         Seq({NewFmt(TracedArguments(15)), Out(Joined(Arr({FmtGet("font"), FmtGet("size"), FmtGet("align")})))}),
         "a0\na1\na2\na6\na7\na8\na9\na10\na11\na12\na13\nx|1|null\n"},
        {"called without new", 8, Do(Global("TextFormat", TracedArguments(15))),
         "a0\na1\na2\na6\na7\na8\na9\na10\na11\na12\n"},
        {"setters of another receiver", 8,
         Seq({NewFmt(), Let("o", New("Object", {})), Put(Var("o"), S("__proto__"), Get(Var("TextFormat"), S("prototype"))),
              Put(Var("o"), S("size"), TracingObject("size")), Put(Var("o"), S("font"), TracingObject("font")),
              Put(Var("o"), S("bold"), TracingObject("bold")),
              Put(Var("o"), S("tabStops"), Arr({I(4), TracingObject("stop")})), Out(Get(Var("o"), S("size")))}),
         "size\nfont\nstop\nundefined\n"},
        {"tab stops are read from a copy", 8,
         Seq({NewFmt(), Put(Var("f"), S("tabStops"), Arr({TracingObject("a"), I(7), TracingObject("b")})),
              Out(Joined(FmtGet("tabStops")))}),
         "a\nb\n1|7|1\n"},
    });
}

// Only a fresh plain object becomes a format: a function handed to the constructor as the
// receiver of a construction stays a function.
TEST(TextFormatNatives, OnlyAFreshReceiverBecomesAFormat) {
    // The script stores a function and a plain object where the test can fetch them from C++, as
    // members of _global.t. They are read below without a call to Frames, so this test counts on
    // the script having run once the player is constructed.
    ActionAssembler a;
    Put(Var("_global"), S("t"), Obj({{"f", Fn({}, Return(I(1)))}, {"plain", New("Object", {})}}))(a);
    MoviePlayer<> p(FormatMovie(8, a));
    avm1::Interpreter& in = p.runner.Interp();
    avm1::ScriptObject* t = in.GetMemberUtf8(in.Global(), "t").AsObject();
    avm1::ScriptObject* ctor = in.GetMemberUtf8(in.Global(), "TextFormat").AsObject();
    // Both are used in the loop, t to look up the receivers and the constructor as the callee, so
    // the test stops here if either is absent.
    ASSERT_TRUE(t && ctor);
    // `made` is the expected outcome for the receiver of that name: the function is left as it is
    // and the plain object is turned into a format.
    for (const auto& [name, made] : {std::pair{"f", false}, std::pair{"plain", true}}) {
        SCOPED_TRACE(name);
        avm1::ScriptObject* receiver = in.GetMemberUtf8(t, name).AsObject();
        ASSERT_NE(receiver, nullptr);
        // Builds by hand the call a construction would make: the chosen object as the receiver, no
        // arguments, the class's constructor as the function, and the last flag saying it is a
        // construction.
        avm1::NativeCall call{in, avm1::ScriptAtom::Object(receiver), avm1::ArgList(), ctor, true};
        avm1::natives::TextFormatNativeProc(call);
        // A function is expected to have the kind kPlain, just like an object no constructor has
        // touched. The kind alone therefore cannot tell the two apart when the native decides
        // whether to convert.
        EXPECT_EQ(receiver->Kind(), made ? avm1::ObjectKind::kTextFormat : avm1::ObjectKind::kPlain);
        // Kind and peer have to change together: a converted object has its record, and one left
        // alone has none.
        EXPECT_EQ(receiver->GetNativePeer() != nullptr, made);
    }
}

// Movies before version 7 measure a text in the field's own units, twips, as whole numbers.
TEST(TextFormatNatives, TextExtentBeforeVersion7IsInTwips) {
    // Index 0 holds the version 6 measurement and index 1 the version 8 one, following the order
    // of the loop below.
    std::vector<double> widths, heights;
    for (int version : {6, 8}) {
        ActionAssembler a;
        Seq({NewFmt({S("_sans"), I(20)}), Let("e", Call(Var("f"), "getTextExtent", {S("MMMM")})),
             Out(Get(Var("e"), S("width"))), Out(Get(Var("e"), S("height")))})(a);
        MoviePlayer<> p(FormatMovie(version, a));
        p.Frames(1);
        const size_t nl = p.out.find('\n');
        // The width and height are on two lines split at this newline. Without it, nl + 1 would
        // wrap to 0 and the width would be parsed again as the height.
        ASSERT_NE(nl, std::string::npos) << p.out;
        widths.push_back(std::stod(p.out.substr(0, nl)));
        heights.push_back(std::stod(p.out.substr(nl + 1)));
    }
    // "_sans" is taken from the host's fonts, so a machine without any measures 0. Comparing zeros
    // would prove nothing, hence the skip.
    if (widths[1] == 0) GTEST_SKIP() << "the host has no fonts";
    // A number equal to its own truncation is whole, which is what twips must be here.
    EXPECT_EQ(widths[0], std::trunc(widths[0]));
    // A pixel is 20 twips, and the tolerance of 20 allows one pixel of rounding: a version 8 width
    // of 60 accepts 1180 to 1220 in version 6.
    EXPECT_NEAR(widths[0], widths[1] * 20, 20);
    EXPECT_NEAR(heights[0], heights[1] * 20, 20);
}

// Version 7 text extents are whole pixels and wider text is wider.
TEST(TextFormatNatives, TextExtentGrowsWithText) {
    // Measures the same letter twice and four times in one format, and the height of the shorter
    // text. The three traced numbers are read back in that order.
    ActionAssembler a;
    Seq({NewFmt({S("_sans"), I(20)}), Let("one", Call(Var("f"), "getTextExtent", {S("MM")})),
         Let("two", Call(Var("f"), "getTextExtent", {S("MMMM")})), Out(Get(Var("one"), S("width"))),
         Out(Get(Var("two"), S("width"))), Out(Get(Var("one"), S("height")))})(a);
    MoviePlayer<> p(FormatMovie(7, a));
    p.Frames(1);
    std::vector<double> v;
    // Walks the output line by line, relying on each traced line ending in a newline. With
    // "30\n60\n24\n" the first newline is at 2, so characters 0 to 1 are parsed and the next line
    // starts at 3.
    size_t at = 0;
    while (at < p.out.size()) {
        const size_t nl = p.out.find('\n', at);
        v.push_back(std::stod(p.out.substr(at, nl - at)));
        at = nl + 1;
    }
    // Checked before indexing, since the expectations below use all three entries.
    ASSERT_EQ(v.size(), 3u);
    if (v[0] == 0) GTEST_SKIP() << "the host has no fonts";
    EXPECT_GT(v[1], v[0]);
    EXPECT_EQ(v[0], std::trunc(v[0]));
    // A loose bound, half the requested 20 pixels, because the exact height depends on the font
    // the host supplies.
    EXPECT_GT(v[2], 10);
}

// Puts a field of 200 by 100 pixels at script depth 5 and names it t. The other Tf helpers address
// that name, so this comes first in a script.
Code TfMakeField() { return Do(Call(Var("_root"), "createTextField", {S("t"), I(5), I(0), I(0), I(200), I(100)})); }
Code TfSetField(const char* name, Code value) { return Do(Put(Var("t"), S(name), std::move(value))); }
// Yields the call's result as a value, so a script wraps it in Do to discard it, in Out to trace
// it, or in Get to read a member of it.
Code TfOn(const char* method, std::vector<Code> args = {}) { return Call(Var("t"), method, std::move(args)); }
// A single index asks for one character, so the answer is true or false; over a longer range whose
// characters differ the same member reads null.
Code TfBoldAt(int32_t i) { return Get(TfOn("getTextFormat", {I(i)}), S("bold")); }

// A field's typeof is "object" where a clip's is "movieclip". getDepth answers in script depths, 5
// as passed to createTextField, not the stage depth 16384 higher.
TEST(TextFieldNatives, FieldsAreTextFieldObjects) {
    RunFormatCases({
        {"a field is a TextField, not a clip", 8,
         Seq({TfMakeField(), Out(TypeOf(Var("t"))), Out(Op2(Var("t"), Var("TextField"), kActionInstanceOf)),
              Out(Op2(Var("t"), Var("MovieClip"), kActionInstanceOf)), Out(TfOn("getDepth"))}),
         "object\ntrue\nfalse\n5\n"},
        {"removeTextField takes a script-made field away", 8,
         Seq({TfMakeField(), Do(TfOn("removeTextField")), Out(TypeOf(Var("t")))}), "undefined\n"},
        {"the font list is an array", 8,
         Seq({Let("l", Call(Var("TextField"), "getFontList", {})),
              Out(Op2(Var("l"), Var("Array"), kActionInstanceOf))}),
         "true\n"},
        {"a constructed TextField lists itself", 8,
         Seq({Let("o", New("TextField", {})),
              Out(Op2(Get(Get(Var("o"), S("_listeners")), I(0)), Var("o"), kActionStrictEquals))}),
         "true\n"},
    });
}

TEST(TextFieldNatives, AFieldsFormatsAreShownToTheDebuggerAsTheyAreMade) {
    // A format a field makes natively is shown as one made with new, once it holds its record.
    struct Formats final : QuietNoticeSink {
        // One entry per format reported, in order of creation, recording whether its native record
        // was already attached at the moment of the notice.
        std::vector<std::string> seen;
        void InstanceMade(avm1::ScriptObject* o) override {
            // Other objects the script makes are reported here as well, so they are filtered out
            // by kind. The peer has to be checked now; looking after the run would not show
            // whether the notice came too early.
            if (o->Kind() == avm1::ObjectKind::kTextFormat) seen.push_back(o->GetNativePeer() ? "held" : "empty");
        }
    };
    // Declared before the player so that it outlives it: the interpreter is given a bare pointer
    // to this object.
    Formats formats;
    ActionAssembler a;
    Seq({TfMakeField(), Let("g", TfOn("getTextFormat")), Let("n", TfOn("getNewTextFormat")),
         Let("f", New("TextFormat", {}))})(a);
    // The sink is installed through the player's set-up callback so that it is in place before the
    // script makes its first format.
    MoviePlayer<> p(FormatMovie(8, a), "", "",
                    [&](MoviePlayer<>& m) { m.runner.Interp().SetNoticeSink(&formats); });
    p.Frames(1);
    p.runner.Interp().SetNoticeSink(nullptr);
    // Three formats in script order: from getTextFormat, from getNewTextFormat and from new. An
    // "empty" would mean a format was announced before its record was attached.
    EXPECT_EQ(formats.seen, (std::vector<std::string>{"held", "held", "held"}));
}

// Settings are written and read back on a field, including the defaults a script-made one starts
// with. Words must match in case: "Pixel" is unknown, so gridFitType stays at the subpixel set
// before it.
TEST(TextFieldNatives, DrawingMembers) {
    // The limits depend on the movie's version: a thickness of 1000 stays 1000 in version 8 and
    // becomes 200 in version 9, where a sharpness of -1000 becomes -400. Fractions such as -12.5
    // are kept.
    RunFormatCases({
        {"render settings read back (a made field fits to pixels); unknown words change nothing", 8,
         Seq({TfMakeField(),
              Out(Joined(Arr({Get(Var("t"), S("gridFitType")), Get(Var("t"), S("antiAliasType")),
                              Get(Var("t"), S("condenseWhite")), Get(Var("t"), S("thickness"))}))),
              TfSetField("gridFitType", S("subpixel")), TfSetField("antiAliasType", S("advanced")),
              TfSetField("condenseWhite", B(true)), TfSetField("mouseWheelEnabled", B(false)),
              TfSetField("sharpness", D(-12.5)),
              Out(Joined(Arr({Get(Var("t"), S("gridFitType")), Get(Var("t"), S("antiAliasType")),
                              Get(Var("t"), S("condenseWhite")), Get(Var("t"), S("mouseWheelEnabled")),
                              Get(Var("t"), S("sharpness"))}))),
              TfSetField("gridFitType", S("Pixel")), Out(Get(Var("t"), S("gridFitType")))}),
         "pixel|normal|false|0\nsubpixel|advanced|true|false|-12.5\nsubpixel\n"},
        {"version 8 fields keep any thickness", 8,
         Seq({TfMakeField(), TfSetField("thickness", I(1000)), Out(Get(Var("t"), S("thickness")))}), "1000\n"},
        {"version 9 fields hold it to -200 to 200, sharpness to -400 to 400", 9,
         Seq({TfMakeField(), TfSetField("thickness", I(1000)), TfSetField("sharpness", I(-1000)),
              Out(Get(Var("t"), S("thickness"))), Out(Get(Var("t"), S("sharpness")))}),
         "200\n-400\n"},
    });
}

// Ranges leave out their end: setTextFormat(1, 3) on "abcd" makes characters 1 and 2 bold. An
// attribute that differs within the range asked for reads null, as bold then does for the whole
// text. A plain object with a bold member is not accepted as a format.
TEST(TextFieldNatives, FormatsOfRanges) {
    // In "ab\rcd" the paragraphs start at 0 and 3. A margin of 10 set on character 0 alone also
    // reads 10 at character 1, since margins belong to the whole paragraph. The full text then
    // reads null (10 and 0), 10 once the second paragraph has it too, and null again when that one
    // gets 20. The textColor 0x123456 traces as 1193046.
    RunFormatCases({
        {"an empty field's format has nothing set", 8,
         Seq({TfMakeField(), Let("g", TfOn("getTextFormat")),
              Out(Joined(Arr({Get(Var("g"), S("font")), Get(Var("g"), S("size")), Get(Var("g"), S("bold"))})))}),
         "null|null|null\n"},
        {"a range takes the format; one index is one character", 8,
         Seq({TfMakeField(), TfSetField("text", S("abcd")), NewFmt(), FmtSet("bold", B(true)),
              Do(TfOn("setTextFormat", {I(1), I(3), Var("f")})),
              Out(Joined(
                  Arr({TfBoldAt(0), TfBoldAt(1), TfBoldAt(2), TfBoldAt(3), Get(TfOn("getTextFormat"), S("bold"))}))),
              Do(TfOn("setTextFormat", {I(3), Var("f")})), Out(TfBoldAt(3)), Out(TfBoldAt(0))}),
         "false|true|true|false|null\ntrue\nfalse\n"},
        {"the format of new text goes to text set later", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab")), NewFmt(), FmtSet("bold", B(true)),
              Do(TfOn("setNewTextFormat", {Var("f")})), Out(TfBoldAt(0)), TfSetField("text", S("cd")), Out(TfBoldAt(0)),
              Out(Get(TfOn("getNewTextFormat"), S("bold")))}),
         "false\ntrue\ntrue\n"},
        {"the range -1 to -1 is the format of new text", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab")), NewFmt(), FmtSet("italic", B(true)),
              Do(TfOn("setTextFormat", {I(-1), I(-1), Var("f")})), Out(Get(TfOn("getTextFormat", {I(0)}), S("italic"))),
              Out(Get(TfOn("getNewTextFormat"), S("italic")))}),
         "false\ntrue\n"},
        {"the format of new text has every attribute", 8,
         Seq({TfMakeField(), Let("g", TfOn("getNewTextFormat")),
              Out(Joined(Arr({Get(Var("g"), S("font")), Get(Var("g"), S("size")), Get(Var("g"), S("color")),
                              Get(Var("g"), S("align")), Get(Var("g"), S("leftMargin")), Get(Var("g"), S("bold"))})))}),
         "Times Roman|12|0|left|0|false\n"},
        {"margins of paragraphs: shared, then mixed", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab\rcd")), NewFmt(), FmtSet("leftMargin", I(10)),
              Do(TfOn("setTextFormat", {I(0), I(1), Var("f")})),
              Out(Get(TfOn("getTextFormat", {I(1)}), S("leftMargin"))),
              Out(Get(TfOn("getTextFormat"), S("leftMargin"))), Do(TfOn("setTextFormat", {I(3), I(4), Var("f")})),
              Out(Get(TfOn("getTextFormat"), S("leftMargin"))), FmtSet("leftMargin", I(20)),
              Do(TfOn("setTextFormat", {I(3), I(4), Var("f")})), Out(Get(TfOn("getTextFormat"), S("leftMargin")))}),
         "10\nnull\n10\nnull\n"},
        {"older content holds sizes to 127 pixels", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab")), NewFmt(), FmtSet("size", I(200)),
              Do(TfOn("setTextFormat", {Var("f")})), Out(Get(TfOn("getTextFormat"), S("size")))}),
         "127\n"},
        {"anything but a format changes nothing", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab")),
              Do(TfOn("setTextFormat", {I(0), I(2), Obj({{"bold", B(true)}})})), Do(TfOn("setTextFormat", {})),
              Out(TfBoldAt(0))}),
         "false\n"},
        {"a field's format is of the global TextFormat class as it stands, its constructor its own", 8,
         Seq({TfMakeField(), Let("Mine", Fn({}, Seq({}))), Put(Get(Var("Mine"), S("prototype")), S("marker"), S("mine")),
              Put(Var("_global"), S("TextFormat"), Var("Mine")), Let("g", TfOn("getTextFormat")),
              Let("n", TfOn("getNewTextFormat")),
              Out(Joined(Arr({Get(Var("g"), S("marker")), Op2(Get(Var("g"), S("constructor")), Var("Mine"), kActionStrictEquals),
                              Op2(Var("n"), Var("Mine"), kActionInstanceOf), Get(Var("n"), S("size"))})))}),
         "mine|true|true|12\n"},
        {"the text colour recolours the formats", 8,
         Seq({TfMakeField(), TfSetField("text", S("ab")), TfSetField("textColor", I(0x123456)),
              Out(Get(TfOn("getTextFormat"), S("color")))}),
         "1193046\n"},
    });
}

// A script-made field with formats on the stage: its glyphs match cairo filling the same
// squares, 64-pixel text (the squares 25 pixels a side) red but for a blue last letter.
TEST(TextFieldNatives, FormattedFieldDrawsLikeCairo) {
    // The first format is made that of new text before the text is set, so all four characters
    // start red in Squares. The second has null for font and size and so changes nothing but the
    // colour of character 3. Over the full range the colour is therefore mixed and reads null,
    // while the font is still shared. The line is 109.375 pixels long (three letters of 31.25 and
    // a space of 15.625), so it fits the width of 141.
    ActionAssembler a;
    Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(5), I(10), I(5), I(141), I(70)})),
         TfSetField("embedFonts", B(true)), NewFmt({S("Squares"), I(64), I(0xFF0000)}),
         Do(TfOn("setNewTextFormat", {Var("f")})), TfSetField("text", S("ab a")),
         Let("g", New("TextFormat", {N, N, I(0x0000FF)})), Do(TfOn("setTextFormat", {I(3), Var("g")})),
         Out(Get(TfOn("getTextFormat", {I(0), I(4)}), S("color"))),
         Out(Get(TfOn("getTextFormat", {I(0), I(4)}), S("font")))})(a);
    // The true puts the Squares font into the movie; the embedded text is drawn from its glyphs.
    MoviePlayer<> p(FormatMovie(8, a, true));
    p.Frames(1);
    EXPECT_EQ(p.out, "null\nSquares\n");
    // Script depth 5 is stage depth 16389; the field must be on the display list before its
    // picture is compared.
    ASSERT_NE(p.At(5 + 16384), nullptr);

    // The helper is given nothing but the display list, so the picture it expects is fixed on its
    // side. The position, size, text and colours set above have to agree with it, as do those of
    // the style sheet test that calls the same helper.
    fmttest::ExpectFormattedSquaresDrawn(&p.list);
}

}  // namespace
