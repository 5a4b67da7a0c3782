// A text field bound to a variable shows the variable's value and follows it from frame to
// frame; a variable that does not exist yet takes the field's initial text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/avm1/tests/FieldMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

using swftest::ActionAssembler;
using swftest::SwfBuilder;

std::vector<uint8_t> Set(const std::string& name, const std::string& value)
{
    ActionAssembler a;
    a.Str(name).Str(value).Op(0x1D); // SetVariable
    return a.Bytes();
}

std::string FieldText(EditText* f)
{
    const std::u16string t = f->GetText();
    return std::string(t.begin(), t.end());
}

// Two fields with the initial text "start" at depths 1 and 2: one bound to "score", the other
// to `second`.
void PlaceBoundFields(SwfBuilder& swf, const char* second)
{
    swftest::EditTextSpec bound;
    bound.id = 2;
    bound.bounds = {0, 2000, 0, 400};
    bound.variable = "score";
    bound.text = "start";
    swftest::EditTextSpec other = bound;
    other.id = 3;
    other.variable = second;
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(bound));
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(other));
    swf.PlaceObject2(1, 2).PlaceObject2(2, 3);
}

// A field named `name` at depth `depth` (character depth + 1) with the initial text "start",
// bound to `variable`.
void PlaceNamedBoundField(SwfBuilder& swf, const char* variable, const char* name, uint16_t depth = 1)
{
    swftest::EditTextSpec bound;
    bound.id = uint16_t(depth + 1);
    bound.bounds = {0, 2000, 0, 400};
    bound.variable = variable;
    bound.text = "start";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(bound));
    const std::string n = name;
    swf.PlaceObject2(depth, uint16_t(depth + 1), nullptr, &n);
}

TEST(BoundTextFieldTest, FieldFollowsItsVariableAcrossFrames)
{
    SwfBuilder swf(8);
    PlaceBoundFields(swf, "_root.label");
    swf.DoAction(Set("score", "10")).ShowFrame();
    swf.ShowFrame();
    swf.DoAction(Set("score", "20")).ShowFrame();
    ActionAssembler trace;
    trace.GetVar("label").Trace();
    swf.DoAction(trace.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    EditText* score = p.At(1)->TextField();
    EditText* label = p.At(2)->TextField();
    ASSERT_TRUE(score && label);
    // The frame's script set the variable before the fields looked.
    EXPECT_EQ(FieldText(score), "10");
    // A variable that did not exist took the initial text.
    EXPECT_EQ(FieldText(label), "start");
    p.Frames(1);
    EXPECT_EQ(FieldText(score), "10");
    p.Frames(1);
    EXPECT_EQ(FieldText(score), "20");
    p.Frames(1);
    EXPECT_EQ(p.out, "start\n");
}

// A script sets and reads a named field's text and measures; a bound variable takes what the
// script set.
TEST(BoundTextFieldTest, ScriptsSetAndReadTheTextOfANamedField)
{
    SwfBuilder swf(8);
    swftest::FontSpec font;
    font.id = 1;
    font.flags = 0x80;
    font.name = "F";
    swftest::Glyph a;
    a.contours = {{{0, 0}, {400, 0}, {400, -400}}};
    a.code = 'a';
    a.advance = 512;
    font.glyphs = {a};
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(font));
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 4000, 0, 1000};
    field.flags = 0x0100 | 0x0200; // outlines, HTML
    field.fontId = 1;
    field.height = 400;
    field.variable = "v";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    const std::string name = "fld";
    swf.PlaceObject2(1, 2, nullptr, &name);
    ActionAssembler set;
    set.GetVar("fld").Str("htmlText").Str("<b>aa</b>a").Op(0x4F);
    set.GetVar("fld").Str("text").Op(0x4E).Trace();
    set.GetVar("fld").Str("textWidth").Op(0x4E).Trace();
    set.GetVar("v").Trace();
    swf.DoAction(set.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    // Three glyphs of 512 units at 400 twips: 600 twips, 30 pixels. The variable of an HTML
    // field holds the field's text as HTML.
    EXPECT_EQ(p.out, "aaa\n30\n<P ALIGN=\"LEFT\"><FONT FACE=\"F\" SIZE=\"20\" COLOR=\"#000000\" "
                     "LETTERSPACING=\"0\" KERNING=\"0\"><B>aa</B>a</FONT></P>\n");
    EditText* f = p.At(1)->TextField();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FormatOfPosition(0).style & CharFormat::kBold, CharFormat::kBold);
    EXPECT_EQ(f->FormatOfPosition(2).style & CharFormat::kBold, 0u);
}

// Deleting a bound variable empties its fields (under either spelling below version 7), and
// the field then leaves the variable deleted; fields bound to other names keep their text.
TEST(BoundTextFieldTest, DeletingTheVariableEmptiesItsFields)
{
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        SwfBuilder swf(version);
        PlaceBoundFields(swf, "_root.kept");
        ActionAssembler set;
        set.Str("score").Str("10").Op(0x1D).Str("kept").Str("k").Op(0x1D);
        swf.DoAction(set.Bytes()).ShowFrame();
        ActionAssembler del;
        del.Str(version >= 7 ? "score" : "SCORE").Op(0x3B).Op(0x17); // Delete2, Pop
        swf.DoAction(del.Bytes()).ShowFrame();
        ActionAssembler trace;
        trace.GetVar("score").Trace();
        swf.DoAction(trace.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EditText* score = p.At(1)->TextField();
        EditText* kept = p.At(2)->TextField();
        ASSERT_TRUE(score && kept);
        EXPECT_EQ(FieldText(score), "10");
        p.Frames(1);
        EXPECT_EQ(FieldText(score), "");
        EXPECT_EQ(FieldText(kept), "k");
        p.Frames(1);
        EXPECT_EQ(FieldText(score), "");
        EXPECT_EQ(p.out, "undefined\n");
    }
}

// Typing into a field bound to a variable runs the frame labelled "<variable>_changed" as a
// called frame; without such a frame, a function of that name is called.
TEST(BoundTextFieldTest, AnEditRunsTheChangedFrameOrElseTheFunction)
{
    for (bool labelledFrame : {true, false}) {
        SCOPED_TRACE(labelledFrame);
        SwfBuilder swf(5);
        PlaceBoundFields(swf, "other");
        ActionAssembler first;
        first.DefineFunction("score_changed", {}, ActionAssembler().Str("function sees ").GetVar("score").Op(0x21).Trace());
        first.Op(0x07); // Stop
        swf.DoAction(first.Bytes()).ShowFrame();
        ActionAssembler frame;
        frame.Str("frame sees ").GetVar("score").Op(0x21).Trace();
        if (labelledFrame)
            swf.FrameLabel("score_changed");
        swf.DoAction(frame.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        SObject* node = p.At(1);
        ASSERT_TRUE(node && node->TextField());
        node->TextField()->SetText(u"typed", false);
        p.runner.TextFieldEdited(node, true);
        EXPECT_EQ(p.out, labelledFrame ? "frame sees typed\n" : "function sees typed\n");
        EXPECT_EQ(p.movie->currentFrame, 0);
    }
}

// The runner lists each bound field under the canonical text of its variable, whichever way
// the field wrote it, so that a store or delete finds it by that text.
TEST(BoundTextFieldTest, FieldsAreListedByTheirVariablesCanonicalPath)
{
    SwfBuilder swf(6);
    PlaceBoundFields(swf, "_root.label");
    swf.ShowFrame();
    MoviePlayer<> p(swf.Build());
    EditText* score = p.At(1)->TextField();
    EditText* label = p.At(2)->TextField();
    ASSERT_TRUE(score && label);
    EditTextTable& fields = p.runner.BoundFields();
    EXPECT_EQ(fields.Find("_level0/:score"), score);
    EXPECT_EQ(fields.Find("_level0/:label"), label);
    EXPECT_EQ(score->boundNode, p.At(1));
    EXPECT_EQ(score->nextBound, nullptr);
}

// A store into a bound variable shows in its fields at once: code that reads a field right
// after setting its variable, in a clip or on the main timeline, reads the new text.
TEST(BoundTextFieldTest, AStoreShowsInTheFieldAtOnce)
{
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        SwfBuilder swf(version);
        PlaceNamedBoundField(swf, "score", "field");
        swf.ShowFrame();
        ActionAssembler set;
        set.Str("score").Str("10").Op(0x1D);
        set.GetVar("field").Str("text").Op(0x4E).Trace();
        // Stores that name the variable another way reach the same field.
        set.GetVar("_root").Str("score").Str("11").Op(0x4F);
        set.GetVar("field").Str("text").Op(0x4E).Trace();
        swf.DoAction(set.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        p.Frames(1);
        EXPECT_EQ(p.out, "10\n11\n");
        EXPECT_EQ(FieldText(p.At(1)->TextField()), "11");
    }
}

// Scripts scroll a field through its variable's name ("v.scroll" in the oldest code, v.scroll
// as a member from version 5): the variable's value leads to the field. The first frame fills
// the variable with five lines of a field that shows two; the second scrolls and reads.
TEST(BoundTextFieldTest, TheVariableOfAFieldScrollsIt)
{
    constexpr uint8_t kGetMember = 0x4E, kSetMember = 0x4F, kSetVariable = 0x1D;
    auto member = [](ActionAssembler& a, const char* variable, const char* name) {
        a.GetVar(variable).Str(name).Op(kGetMember).Trace();
    };
    auto scroll = [](ActionAssembler& a, const char* variable, const char* name, int32_t line) {
        a.GetVar(variable).Str(name).Int(line).Op(kSetMember);
    };
    struct Case {
        const char* what;
        int version;
        std::function<void(ActionAssembler&)> script;
        const char* out;
        int32_t top; // the field's first line shown, 0-based
        const char* shown; // the field's text at the end
    };
    const char* const kLines = "a\rb\rc\rd\re";
    const Case cases[] = {
        {"members of the variable", 8,
         [&](ActionAssembler& a) {
             scroll(a, "v", "scroll", 3);
             member(a, "v", "scroll");
             member(a, "v", "maxscroll");
             member(a, "fld", "scroll");
             // The value is still the text.
             member(a, "v", "length");
         },
         "3\n4\n3\n9\n", 2, kLines},
        {"dotted names of the oldest code", 4,
         [&](ActionAssembler& a) {
             a.Str("v.scroll").Int(2).Op(kSetVariable);
             a.GetVar("v.scroll").Trace();
             a.GetVar("v.maxscroll").Trace();
         },
         "2\n4\n", 1, kLines},
        {"the store ignores case, a read from version 7 does not", 7,
         [&](ActionAssembler& a) {
             scroll(a, "v", "SCROLL", 4);
             member(a, "v", "Scroll");
             member(a, "v", "scroll");
         },
         "undefined\n4\n", 3, kLines},
        {"reads before version 7 ignore case", 6,
         [&](ActionAssembler& a) {
             scroll(a, "v", "scroll", 2);
             member(a, "v", "MaxScroll");
             member(a, "v", "SCROLL");
         },
         "4\n2\n", 1, kLines},
        {"a line past the last is held to it", 8,
         [&](ActionAssembler& a) {
             scroll(a, "v", "scroll", 40);
             member(a, "v", "scroll");
         },
         "4\n", 3, kLines},
        {"a value read from the variable keeps what it was", 8,
         [&](ActionAssembler& a) {
             a.GetVar("v").StoreRegister(0).Op(0x17);
             a.Str("v").Str("changed").Op(kSetVariable);
             a.Reg(0).Str("length").Op(kGetMember).Trace();
             // Still the field's: its path goes along.
             a.Reg(0).Str("scroll").Int(2).Op(kSetMember);
             member(a, "v", "scroll");
         },
         "9\n1\n", 0, "changed"},
        {"a variable no field shows is a plain text", 8,
         [&](ActionAssembler& a) {
             a.Str("w").Str(kLines).Op(kSetVariable);
             scroll(a, "w", "scroll", 3);
             member(a, "w", "scroll");
             member(a, "v", "scroll");
         },
         "undefined\n1\n", 0, kLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActionAssembler fill;
        fill.Str("v").Str(kLines).Op(kSetVariable);
        ActionAssembler later;
        c.script(later);
        MoviePlayer<> p(fieldtest::FieldMovie(fill, c.version, "v", &later));
        p.Frames(1);
        EXPECT_EQ(p.out, c.out);
        EditText* field = p.At(1)->TextField();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->scrollV, c.top);
        EXPECT_EQ(FieldText(field), c.shown);
    }
}

} // namespace

namespace {

using namespace avm1test;

// Renaming a clip renames what is below it: the paths of its clips and the variables its
// fields are bound to, which stores under the new name reach at once.
TEST(BoundTextFieldTest, RenamingAClipRenamesWhatIsBelowIt)
{
    struct RenameCase {
        const char* name;
        Code after; // runs once c is renamed d
        const char* expect;
    };
    const Code c = Var("c"), d = Var("d");
    const Code setup = Seq({Let("c", Call(Var("this"), "createEmptyMovieClip", {S("c"), I(5)})),
                            Do(Call(c, "createEmptyMovieClip", {S("k"), I(2)})),
                            Do(Call(c, "createTextField", {S("t"), I(1), I(0), I(0), I(100), I(20)})),
                            Put(Get(c, S("t")), S("variable"), S("v")), Put(c, S("v"), S("one"))});
    // The next frame, once the field shows its variable.
    const Code rename = Seq({Let("c", Get(Var("_root"), S("c"))), Out(Get(Get(c, S("k")), S("_target"))),
                             Out(Get(Get(c, S("t")), S("text"))), Put(c, S("_name"), S("d")),
                             Let("d", Get(Var("_root"), S("d")))});
    const std::vector<RenameCase> cases = {
        {"the paths below", Out(Get(Get(Var("d"), S("k")), S("_target"))), "/d/k\n"},
        {"a store by the new name", Seq({Put(d, S("v"), S("two")), Out(Get(Get(d, S("t")), S("text")))}), "two\n"},
        {"a store by the new path", Seq({Put(Get(Var("_root"), S("d")), S("v"), S("three")),
                                         Out(Get(Get(d, S("t")), S("text")))}),
         "three\n"},
    };
    for (const RenameCase& rc : cases) {
        ActionAssembler first, later;
        setup(first);
        Seq({rename, rc.after})(later);
        later.Op(kActionStop);
        MoviePlayer<> p(fieldtest::FieldMovie(first, 8, "", &later));
        p.Frames(1);
        EXPECT_EQ(p.out, std::string("/c/k\none\n") + rc.expect) << rc.name;
    }
}

} // namespace

// A script binds a field to another variable: the field shows that variable at once, stores
// into the old one no longer reach it, a variable that does not exist takes the field's
// initial text (which the field shows again), and an empty path leaves the field unlisted.
TEST(BoundTextFieldTest, BindingAFieldAgainTakesTheNewVariableAtOnce)
{
    constexpr uint8_t kGetMember = 0x4E, kSetMember = 0x4F, kSetVariable = 0x1D;
    SwfBuilder swf(8);
    PlaceNamedBoundField(swf, "score", "field");
    ActionAssembler first;
    first.Str("score").Str("10").Op(kSetVariable).Str("other").Str("20").Op(kSetVariable);
    swf.DoAction(first.Bytes()).ShowFrame();
    ActionAssembler a;
    auto text = [&a] { a.GetVar("field").Str("text").Op(kGetMember).Trace(); };
    auto bind = [&a](const char* path) { a.GetVar("field").Str("variable").Str(path).Op(kSetMember); };
    text();
    bind("other");
    text();
    a.Str("other").Str("21").Op(kSetVariable);
    text();
    a.Str("score").Str("11").Op(kSetVariable);
    text();
    a.GetVar("field").Str("text").Str("edited").Op(kSetMember);
    bind("fresh");
    text();
    a.GetVar("fresh").Trace();
    a.GetVar("other").Trace();
    bind("");
    a.GetVar("field").Str("variable").Op(kGetMember).Trace();
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "10\n20\n21\n21\nstart\nstart\nedited\nnull\n");
    EditTextTable& fields = p.runner.BoundFields();
    EXPECT_EQ(fields.Find("_level0/:score"), nullptr);
    EXPECT_EQ(fields.Find("_level0/:other"), nullptr);
    EXPECT_EQ(fields.Find("_level0/:fresh"), nullptr);
    EXPECT_EQ(p.At(1)->TextField()->boundTable, nullptr);
}

// A field placed in the frame whose script sets its variable and reads the field: the read
// finds the field showing the variable.
TEST(BoundTextFieldTest, AFieldReadInTheFrameThatPlacedItShowsItsVariable)
{
    for (int version : {6, 8}) {
        SCOPED_TRACE(version);
        SwfBuilder swf(version);
        PlaceNamedBoundField(swf, "score", "field");
        ActionAssembler a;
        a.GetVar("score").Trace();
        a.GetVar("field").Str("text").Op(0x4E).Trace();
        a.Str("score").Str("10").Op(0x1D);
        a.GetVar("field").Str("text").Op(0x4E).Trace();
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.out, "start\nstart\n10\n");
    }
}

// A store that a field's synchronisation makes (the value's toString setting another bound
// variable) waits for the frame's synchronisation; reading the other field's text takes it now.
TEST(BoundTextFieldTest, AReadOfTheTextTakesTheVariableAsItIsNow)
{
    using namespace avm1test;
    SwfBuilder swf(8);
    PlaceNamedBoundField(swf, "a", "first", 1);
    PlaceNamedBoundField(swf, "b", "second", 2);
    swf.ShowFrame();
    ActionAssembler a;
    Seq({Let("o", Obj({{"toString", Fn({}, Seq({Let("b", S("new")), Return(S("x"))}))}})), Let("a", Var("o")),
         Out(Get(Var("second"), S("length"))), Out(Get(Var("second"), S("text"))),
         Out(Get(Var("first"), S("text")))})(a);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "3\nnew\nx\n");
}

// Auto-size set right after a store into the field's variable sizes the field around the
// variable's new value: the width read next is the one a read of the text leaves.
TEST(BoundTextFieldTest, AutoSizeTakesTheVariableAsItIsNow)
{
    using namespace avm1test;
    SwfBuilder swf(8);
    PlaceNamedBoundField(swf, "score", "field");
    swf.ShowFrame();
    ActionAssembler a;
    Seq({Let("score", S("a score far wider than the field was made")), Do(Put(Var("field"), S("autoSize"), S("left"))),
         Out(Get(Var("field"), S("_width"))), Out(Get(Var("field"), S("text"))),
         Out(Get(Var("field"), S("_width")))})(a);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    p.Frames(1);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = p.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(p.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << p.out;
    EXPECT_EQ(lines[1], "a score far wider than the field was made");
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_GT(std::stod(lines[0]), 100) << "wider than the 100 pixels the field was made";
}

// Two fields bound to one variable share one record of its stores: every store marks it once,
// both fields take the last value at the next synchronisation, and a run of stores sets each
// field's text once, as a single store does.
TEST(BoundTextFieldTest, FieldsOfOneVariableTakeItsLastStoreOnce)
{
    SwfBuilder swf(8);
    PlaceBoundFields(swf, "score");
    swf.ShowFrame();
    swf.DoAction(Set("score", "one")).ShowFrame();
    ActionAssembler many;
    for (int i = 0; i < 40; ++i)
        many.Str("score").Str("run " + std::to_string(i)).Op(0x1D); // SetVariable
    swf.DoAction(many.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    EditText* older = p.At(1)->TextField();
    EditText* newer = p.At(2)->TextField();
    ASSERT_TRUE(older && newer);
    EditTextTable& fields = p.runner.BoundFields();
    ASSERT_EQ(fields.Find("_level0/:score"), newer);
    ASSERT_EQ(newer->nextBound, older);
    EXPECT_EQ(FieldText(older), "start");
    EXPECT_EQ(FieldText(newer), "start");

    const int64_t olderPasses = older->LayoutPasses(), newerPasses = newer->LayoutPasses();
    p.Frames(1);
    EXPECT_EQ(FieldText(older), "one");
    EXPECT_EQ(FieldText(newer), "one");
    const int64_t olderOne = older->LayoutPasses() - olderPasses, newerOne = newer->LayoutPasses() - newerPasses;
    EXPECT_GT(olderOne, 0);

    p.Frames(1);
    EXPECT_EQ(FieldText(older), "run 39");
    EXPECT_EQ(FieldText(newer), "run 39");
    EXPECT_EQ(older->LayoutPasses() - olderPasses - olderOne, olderOne);
    EXPECT_EQ(newer->LayoutPasses() - newerPasses - newerOne, newerOne);
    // Both took the record's last stamp.
    EXPECT_EQ(older->takenStoreStamp, fields.StoreStamp("_level0/:score"));
    EXPECT_EQ(newer->takenStoreStamp, older->takenStoreStamp);
}

namespace {

// A field shows its variable as the field's movie converts it, also though no script runs
// when it looks: true is "1" to a version 4 movie, and "true" from version 5 on; the initial
// text goes into the variable the same way.
TEST(BoundTextFieldTest, AFieldConvertsItsVariableByItsMoviesVersion)
{
    struct Case {
        int version;
        const char* shown;
    };
    for (const Case& c : {Case{4, "1"}, Case{5, "true"}, Case{6, "true"}}) {
        SCOPED_TRACE(c.version);
        SwfBuilder swf(uint8_t(c.version));
        PlaceBoundFields(swf, "other");
        swf.DoAction(Set("dummy", "0")).ShowFrame();
        ActionAssembler store;
        store.Str("score").Bool(true).Op(0x1D); // SetVariable
        swf.DoAction(store.Bytes()).ShowFrame();
        ActionAssembler trace;
        trace.GetVar("other").Trace();
        swf.DoAction(trace.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EditText* score = p.At(1)->TextField();
        ASSERT_TRUE(score);
        EXPECT_EQ(FieldText(score), "start");
        p.Frames(1);
        EXPECT_EQ(FieldText(score), c.shown);
        p.Frames(1);
        EXPECT_EQ(p.out, "start\n");
    }
}

// Reading a field's variable may run script (a getter, a value's toString) that removes the
// field or the clip it stands in: the field stops taking the variable there, whichever way the
// read came (binding the field, reading its text, sizing it, the frame's synchronisation), and
// the script goes on.
TEST(BoundTextFieldTest, AFieldRemovedByTheReadOfItsVariableStopsTakingIt)
{
    using namespace avm1test;
    // The field "tf" in the clip "holder"; what removes the field, and what removes its clip.
    const Code make = Seq({Do(Call(Var("_root"), "createEmptyMovieClip", {S("holder"), I(5)})),
                           Do(Call(Var("holder"), "createTextField", {S("tf"), I(1), I(0), I(0), I(100), I(20)})),
                           Let("f", Get(Var("holder"), S("tf")))});
    const Code removeField = Do(Call(Var("f"), "removeTextField"));
    const Code removeClip = Do(Call(Var("holder"), "removeMovieClip"));
    const Code bindPlain = Seq({Let("bound", S("plain")), Put(Var("f"), S("variable"), S("_root.bound"))});
    auto removingValue = [](const Code& remove) {
        return Obj({{"toString", Fn({}, Seq({remove, Return(S("x"))}))}});
    };
    struct Case {
        const char* name;
        Code script;
    };
    const Case cases[] = {
        {"a getter read as the field is bound",
         Seq({Do(Call(Var("_root"), "addProperty", {S("bound"), Fn({}, Seq({removeField, Return(S("x"))})), N})),
              Put(Var("f"), S("variable"), S("_root.bound"))})},
        {"a value's text form read as the field is bound",
         Seq({Let("bound", removingValue(removeField)), Put(Var("f"), S("variable"), S("_root.bound"))})},
        {"a value's text form read for the field's text",
         Seq({bindPlain, Let("bound", removingValue(removeField)), Out(Get(Var("f"), S("text")))})},
        {"a value's text form read as the field is sized",
         Seq({bindPlain, Let("bound", removingValue(removeField)), Put(Var("f"), S("autoSize"), S("left"))})},
        {"a value's text form that removes the field's clip, read for the field's text",
         Seq({bindPlain, Let("bound", removingValue(removeClip)), Out(Get(Var("f"), S("text")))})},
        {"a value's text form that removes the field's clip, read by the frame's synchronisation",
         Seq({bindPlain, Let("bound", removingValue(removeClip))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder swf(8);
        ActionAssembler a;
        Seq({make, c.script, Out(S("on")), Out(Get(Var("holder"), S("tf")))})(a);
        swf.DoAction(a.Bytes()).ShowFrame().ShowFrame();
        MoviePlayer<> p(swf.Build());
        p.Frames(1);
        EXPECT_NE(p.out.find("on\n"), std::string::npos) << p.out;
        EXPECT_EQ(p.runner.BoundFields().Find("_level0/:bound"), nullptr) << p.out;
    }
}

} // namespace
