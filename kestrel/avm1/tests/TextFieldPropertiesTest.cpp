// The properties of text fields are getters and setters of TextField.prototype: scripts see
// them there, list them, override and delete them, and reach them through super from a
// subclass's methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/FieldMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using fieldtest::FieldMovie;
using namespace avm1test;

// Code that reads TextField.prototype when it runs, so each use looks the object up afresh.
Code Proto() { return Get(Var("TextField"), S("prototype")); }
// Traces whether the object itself holds the name. An inherited property gives false, which is how
// the cases tell a prototype's accessor from a field's own member.
Code Owns(Code on, const char* name) { return Out(Call(on, "hasOwnProperty", {S(name)})); }

// for (k in on) if (k == name) trace(k);
Code ListsName(Code on, const char* name)
{
    // The object's code is run once, then Enumerate2 leaves a null on the stack with the names
    // above it. The loop takes one name per turn and ends at the null.
    return [=](ActionAssembler& a) {
        on(a);
        a.Op(kActionEnumerate2);
        // The labels carry the name, which keeps several listings apart when they are joined in
        // one block of actions, as the for..in case does with three.
        const std::string next = std::string("next_") + name, end = std::string("end_") + name;
        // StoreRegister leaves the value on the stack, so the comparison with null uses up that
        // copy and register 0 keeps the name for the lines below.
        a.Label(next).StoreRegister(0).Null().Op(kActionEquals2).If(end);
        a.Reg(0).Str(name).Op(kActionEquals2).Op(kActionNot).If(next);
        // A match goes on to the next name and does not leave the loop: stopping early would leave
        // the remaining names on the stack. A name listed twice would therefore be traced twice,
        // and one not listed traces nothing.
        a.Reg(0).Trace().Jump(next).Label(end);
    };
}

// A script and the whole output it must trace, one line for each trace. A property that must stay
// hidden shows only by a line that is absent.
struct FieldCase {
    const char* name;
    // Decides more than syntax: at 6 the names ignore case, at 7 the accessors of version 8 are
    // not seen.
    int version;
    Code script;
    const char* expect;
};

void RunFieldCases(const std::vector<FieldCase>& cases)
{
    // Each case plays in a movie and player of its own, so a script may delete from the prototype
    // or replace the field's __proto__ without changing what the next case finds.
    for (const FieldCase& c : cases) {
        ActionAssembler a;
        c.script(a);
        MoviePlayer<> p(FieldMovie(a, c.version));
        // An expectation that does not stop the loop: the cases after a failed one still run, and
        // the name and version tell which it was.
        EXPECT_EQ(p.out, c.expect) << c.name << " (version " << c.version << ")";
    }
}

TEST(TextFieldPropertiesTest, PropertiesAreAccessorsOfThePrototype)
{
    // Writes must reach the accessor and not make a member on the field. "hob" reads back as
    // length 3, while 9 written to maxscroll is dropped: it still reads 1, and the field owns no
    // such name. In the subclass case the methods reach text through super, yet it is the text of
    // fld that changes, so "hi" reads back directly and "hi!" through shout.
    const std::vector<FieldCase> cases = {
        {"on the prototype, not the field", 8,
         Seq({Owns(Var("fld"), "text"), Owns(Proto(), "text"), Owns(Proto(), "styleSheet"), Owns(Proto(), "gridFitType"),
              Owns(Var("fld"), "tabIndex")}),
         "false\ntrue\ntrue\ntrue\nfalse\n"},
        {"for..in lists them", 8,
         Seq({ListsName(Proto(), "htmlText"), ListsName(Var("fld"), "maxscroll"), ListsName(Var("fld"), "antiAliasType")}),
         "htmlText\nmaxscroll\nantiAliasType\n"},
        {"the accessors of version 8 are hidden from older movies", 7,
         Seq({Out(TypeOf(Get(Var("fld"), S("gridFitType")))), ListsName(Var("fld"), "thickness"),
              Out(Get(Var("fld"), S("border")))}),
         "undefined\nfalse\n"},
        {"setters and getters work on the field", 8,
         Seq({Put(Var("fld"), S("text"), S("hob")), Out(Get(Var("fld"), S("length"))),
              Put(Var("fld"), S("tabIndex"), I(3)), Out(Get(Var("fld"), S("tabIndex"))),
              Put(Var("fld"), S("maxscroll"), I(9)), Out(Get(Var("fld"), S("maxscroll"))),
              Owns(Var("fld"), "maxscroll")}),
         "3\n3\n1\nfalse\n"},
        {"no frames of its own", 8,
         Seq({Out(Get(Var("fld"), S("_currentframe"))), Out(Get(Var("fld"), S("_totalframes"))),
              Out(Get(Var("fld"), S("_framesloaded"))), Out(Get(Var("fld"), S("_droptarget")))}),
         "undefined\nundefined\nundefined\nundefined\n"},
        {"names ignore case before version 7", 6,
         Seq({Put(Var("fld"), S("TEXT"), S("oy")), Out(Get(Var("fld"), S("Text"))), Owns(Var("fld"), "TEXT")}),
         "oy\nfalse\n"},
        {"a field's own property overrides the prototype's", 8,
         Seq({Do(Call(Var("fld"), "addProperty", {S("length"), Fn({}, Return(I(99))), N})),
              Out(Get(Var("fld"), S("length"))),
              // The prototype's still reads the field.
              Put(Var("fld"), S("text"), S("ab")),
              Out(Get(Var("fld"), S("text")))}),
         "99\nab\n"},
        {"deleting the prototype's takes it from every field", 8,
         Seq({Put(Var("fld"), S("border"), B(true)), Out(Get(Var("fld"), S("border"))),
              [](ActionAssembler& a) { Proto()(a); a.Str("border").Op(kActionDelete).Trace(); },
              Out(TypeOf(Get(Var("fld"), S("border"))))}),
         "true\ntrue\nundefined\n"},
        {"a subclass reaches them through super", 8,
         Seq({Let("Sub", Fn({}, [](ActionAssembler&) {})), Put(Var("Sub"), S("prototype"), New("TextField", {})),
              Put(Get(Var("Sub"), S("prototype")), S("shout"),
                  Fn({}, Return(Op2(Get(Var("super"), S("text")), S("!"), kActionAdd2)))),
              Put(Get(Var("Sub"), S("prototype")), S("put"),
                  Fn({"v"}, Put(Var("super"), S("text"), Var("v")))),
              Put(Var("fld"), S("__proto__"), Get(Var("Sub"), S("prototype"))),
              Do(Call(Var("fld"), "put", {S("hi")})), Out(Get(Var("fld"), S("text"))), Out(Call(Var("fld"), "shout")),
              Out(Op2(Var("fld"), Var("Sub"), kActionInstanceOf))}),
         "hi\nhi!\ntrue\n"},
        {"an object made by new TextField has no field behind it", 8,
         Seq({Let("t", New("TextField", {})), Put(Var("t"), S("text"), S("x")), Out(TypeOf(Get(Var("t"), S("text")))),
              Owns(Var("t"), "text"), Out(Get(Get(Var("t"), S("_listeners")), S("length")))}),
         "undefined\nfalse\n1\n"},
    };
    RunFieldCases(cases);
}

// Object arguments are turned into the numbers and texts an index reads before the receiver is
// looked at: an object without a field behind it still has them converted; the switches and
// the read-only properties take none.
TEST(TextFieldPropertiesTest, ObjectArgumentsConvertBeforeTheReceiverIsLooked)
{
    // Calls a method of the prototype with t as the receiver, followed by the arguments. The
    // result is dropped, so the output holds just what converting the arguments traces.
    auto method = [](const char* name, std::vector<Code> args) {
        std::vector<Code> all = {Var("t")};
        for (Code& a : args)
            all.push_back(std::move(a));
        return Do(Call(Get(Proto(), S(name)), "call", all));
    };
    // Each argument traces its label when it is converted, so the output gives both which were
    // converted and in what order. Labels missing from the expected text are part of the check:
    // border and length among the setters, the format of setTextFormat, and the new text of
    // replaceText, whose two positions are converted.
    const std::vector<FieldCase> cases = {
        {"setters", 8,
         Seq({Let("t", New("TextField", {})), Put(Var("t"), S("scroll"), TracingObject("scroll")),
              Put(Var("t"), S("textColor"), TracingObject("textColor")), Put(Var("t"), S("text"), TracingObject("text")),
              Put(Var("t"), S("variable"), TracingObject("variable")), Put(Var("t"), S("border"), TracingObject("border")),
              Put(Var("t"), S("length"), TracingObject("length")), Put(Var("t"), S("thickness"), TracingObject("thickness")),
              Put(Var("t"), S("gridFitType"), TracingObject("gridFitType"))}),
         "scroll\ntextColor\ntext\nvariable\nthickness\ngridFitType\n"},
        {"methods", 8,
         Seq({Let("t", New("TextField", {})), method("replaceSel", {TracingObject("sel")}),
              method("getTextFormat", {TracingObject("from"), TracingObject("to")}),
              method("setTextFormat", {TracingObject("begin"), TracingObject("format")}),
              method("replaceText", {TracingObject("a"), TracingObject("b"), TracingObject("text")})}),
         "sel\nfrom\nto\nbegin\na\nb\n"},
        {"createTextField converts its numbers in order", 8,
         Seq({Do(Call(Var("_root"), "createTextField",
                      {S("made"), TracingObject("depth"), TracingObject("x"), TracingObject("y"), TracingObject("w"), TracingObject("h")})),
              Out(TypeOf(Var("made")))}),
         "depth\nx\ny\nw\nh\nobject\n"},
    };
    RunFieldCases(cases);
}

// A field whose rectangle does not start at its origin is where the rectangle's corner lands:
// _x and _y read it and move it there, through the field's scale.
TEST(TextFieldPropertiesTest, PositionIsTheRectanglesCorner)
{
    // The script's output and the matrix are checked apart, as a getter and setter that were wrong
    // in the same way would still agree with each other.
    struct PositionCase {
        const char* name;
        bool doubled; // placed at twice its size
        Code script;
        const char* expect;
        int32_t tx, ty; // the translation afterwards, twips
    };
    const Code fld = Var("fld");
    // A position is (translation + scale * corner) / 20. Read plainly, x is (200 - 40) / 20 = 8
    // and y is (400 + 60) / 20 = 23; at twice the size they are (200 - 80) / 20 = 6 and (400 +
    // 120) / 20 = 26. Writing solves for the translation: x = 50 is 1000 twips, so tx becomes 1000
    // + 40 = 1040, or 1000 + 80 = 1080 when doubled, and y = -1.5 gives -30 - 60 = -90.
    const std::vector<PositionCase> cases = {
        {"read", false, Seq({Out(Get(fld, S("_x"))), Out(Get(fld, S("_y")))}), "8\n23\n", 200, 400},
        {"written", false, Seq({Put(fld, S("_x"), I(50)), Put(fld, S("_y"), D(-1.5)), Out(Get(fld, S("_x"))),
                                Out(Get(fld, S("_y")))}),
         "50\n-1.5\n", 1040, -90},
        {"read through the scale", true, Seq({Out(Get(fld, S("_x"))), Out(Get(fld, S("_y")))}), "6\n26\n", 200, 400},
        {"written through the scale", true, Seq({Put(fld, S("_x"), I(50)), Out(Get(fld, S("_x")))}), "50\n", 1080, 400},
    };
    for (const PositionCase& c : cases) {
        swftest::SwfBuilder swf{8};
        swftest::EditTextSpec field;
        field.id = 2;
        // In twips, as xmin, xmax, ymin, ymax. The corner lies left of the origin and below it, so
        // a wrong sign or a swapped axis changes the result.
        field.bounds = {-40, 4000, 60, 1000};
        swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
        swftest::Matrix m;
        m.hasScale = c.doubled;
        // Scales are 16.16 fixed point: 0x10000 is 1 and 0x20000 is 2.
        m.scaleX = m.scaleY = c.doubled ? 0x20000 : 0x10000;
        m.tx = 200;
        m.ty = 400;
        const std::string name = "fld";
        // Depth 1 is where the node is looked up afterwards, and the instance name is the variable
        // the scripts use.
        swf.PlaceObject2(1, 2, &m, &name);
        ActionAssembler a;
        c.script(a);
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.out, c.expect) << c.name;
        const SObject* node = p.At(1);
        ASSERT_NE(node, nullptr) << c.name;
        // For the cases that just read, this also shows that reading moves nothing; the last case
        // writes _x alone and must leave ty at 400.
        EXPECT_EQ(node->matrix.tx, c.tx) << c.name;
        EXPECT_EQ(node->matrix.ty, c.ty) << c.name;
    }
}

// Text that no longer draws with the field's own outlines is drawn again over the whole
// stage: turning embedFonts off marks every pixel dirty, turning it on does not.
TEST(TextFieldPropertiesTest, EmbedFontsOffRedrawsTheWholeStage)
{
    // The field covers 20 by 20 pixels, far less than the stage set up below, so a dirty rectangle
    // of the field alone could not pass for the whole stage.
    MoviePlayer<> p(ScriptMovie(8, Do(Call(Var("_root"), "createTextField", {S("t"), I(1), I(0), I(0), I(20), I(20)}))));
    RenderTarget* target = p.list.GetRenderTarget();
    // A stage in use, of 100 by 100 pixels.
    target->active = true;
    // Bounds are in twips, 20 to the pixel.
    target->bounds = SRECT::Make(0, 2000, 0, 2000);
    // Drops whatever was marked before, so the counts below come from the two switches.
    target->dirty.Clear();
    // On comes first, which makes the second script a real change from on to off.
    RunOnMainTimeline(p, Put(Var("t"), S("embedFonts"), B(true)), 8);
    // Nothing is cleared between the two scripts, so this zero is also what lets the next count be
    // put down to turning the switch off.
    EXPECT_EQ(target->dirty.count, 0);
    RunOnMainTimeline(p, Put(Var("t"), S("embedFonts"), B(false)), 8);
    // Stops the test here on a wrong count, before the first rectangle is read.
    ASSERT_EQ(target->dirty.count, 1);
    EXPECT_EQ(target->dirty.rects[0], target->bounds);
}

} // namespace
