/*
 * Assembles short action programs, runs them under a chosen player version and compares what they
 * trace with the expected text, newlines included. Tables of cases carry a label, a version, a
 * function that emits the actions and the expected output, so one conversion can be pinned under
 * two versions side by side. Programs that need a clip are built into a small movie and played, as
 * they reach it through _root. The last test skips bytecode and asks the interpreter directly for
 * strings, because it compares the identity of the returned objects as well as their text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/StringRep16.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptRun.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using namespace avm1;
using namespace avm1test;
using swftest::ActionAssembler;

// Number(text) as the movie's code sees it.
std::function<void(ActionAssembler&)> NumberOf(const char* text)
{
    // A call takes its operands from the stack in reverse: the name on top, then the argument
    // count, then the argument. The lambda captures the pointer and not the characters, so the
    // text must outlive it, as a string literal does.
    return [text](ActionAssembler& a) { a.Str(text).Int(1).Str("Number").Op(kActionCallFunction).Trace(); };
}

TEST(ValueConversionEdges, NumberTexts)
{
    // 0x100000000 is 2 to the 32nd, whose low 32 bits are all zero, hence 0. The octal row shows
    // the leading zero choosing the base: 010 is 1 * 8 + 0 = 8, where a decimal reading would give
    // 10.
    RunCases({
        {"blank after the hex prefix", 6, NumberOf("0x 1A"), "26\n"},
        {"hex past 32 bits wraps to 0", 6, NumberOf("0x100000000"), "0\n"},
        {"the hex prefix alone", 6, NumberOf("0x"), "NaN\n"},
        {"a letter past the base", 6, NumberOf("0x1G"), "NaN\n"},
        {"upper-case prefix", 6, NumberOf("0X1f"), "31\n"},
        {"a lone zero", 6, NumberOf("0"), "0\n"},
        {"two zeros are octal", 6, NumberOf("00"), "0\n"},
        {"octal 010", 6, NumberOf("010"), "8\n"},
        {"version 5: a trailing letter", 5, NumberOf("12abc"), "NaN\n"},
    });
}

TEST(ValueConversionEdges, ValuesToNumbers)
{
    // The undefined rows run the same actions and differ in version alone: 0 under 6, NaN under 7.
    RunCases({
        {"true is 1", 7, Binary(B(true), I(0), kActionAdd2), "1\n"},
        {"undefined in version 6", 6, [](ActionAssembler& a) { a.Undefined().Int(1).Str("Number").Op(kActionCallFunction).Trace(); }, "0\n"},
        {"undefined in version 7", 7, [](ActionAssembler& a) { a.Undefined().Int(1).Str("Number").Op(kActionCallFunction).Trace(); }, "NaN\n"},
        {"valueOf giving a text", 10,
         [](ActionAssembler& a) {
             ActionAssembler five;
             five.Str("5").Op(kActionReturn);
             // Builds o = {valueOf: function}. The name o waits at the bottom of the stack while
             // the object is made from one name and value pair, then the assignment takes both.
             a.Str("o").Str("valueOf").DefineFunction("", {}, five).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             // The addition sees the text that valueOf returned and joins it, "5" and "1" giving
             // 51, while Number below goes on to convert that text to 5.
             a.GetVar("o").Int(1).Op(kActionAdd2).Trace();
             a.GetVar("o").Int(1).Str("Number").Op(kActionCallFunction).Trace();
         },
         "51\n5\n"},
        {"valueOf giving an object", 10,
         [](ActionAssembler& a) {
             ActionAssembler obj;
             // An object literal with zero pairs. A valueOf that returns an object yields no
             // number, so the result is NaN.
             obj.Int(0).Op(kActionInitObject).Op(kActionReturn);
             a.Str("o").Str("valueOf").DefineFunction("", {}, obj).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             a.GetVar("o").Int(1).Str("Number").Op(kActionCallFunction).Trace();
         },
         "NaN\n"},
    });
}

TEST(ValueConversionEdges, ComparisonsAndEquality)
{
    // The first two rows share their digits on purpose: as numbers 10 < 9 is false, as texts "10"
    // sorts before "9" because the first characters decide.
    RunCases({
        {"a text against an integer compares numbers", 10, Binary(S("10"), I(9), kActionLess2), "false\n"},
        {"two texts compare as text", 10, Binary(S("10"), S("9"), kActionLess2), "true\n"},
        {"true equals 1", 10, Binary(B(true), I(1), kActionEquals2), "true\n"},
        {"true equals the text 1", 10, Binary(B(true), S("1"), kActionEquals2), "true\n"},
        {"the text 1 equals true", 10, Binary(S("1"), B(true), kActionEquals2), "true\n"},
        {"undefined is not 0", 10, Binary(U, I(0), kActionEquals2), "false\n"},
        {"null is not 0", 10, Binary(N, I(0), kActionEquals2), "false\n"},
        {"two computed NaNs differ", 10, Binary(D(NAN), D(NAN), kActionEquals2), "false\n"},
        {"+0 equals -0", 10, Binary(D(0.0), D(-0.0), kActionEquals2), "true\n"},
        {"an object with valueOf equals its number", 10,
         [](ActionAssembler& a) {
             ActionAssembler three;
             three.Int(3).Op(kActionReturn);
             a.Str("o").Str("valueOf").DefineFunction("", {}, three).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             // The object is on the left in both comparisons. Its valueOf gives 3, which must
             // equal the number 3 and also the text "3".
             a.GetVar("o").Int(3).Op(kActionEquals2).Trace();
             a.GetVar("o").Str("3").Op(kActionEquals2).Trace();
         },
         "true\ntrue\n"},
    });
}

// A clip is no object to the comparisons: its valueOf is never asked, so that it equals no
// number and compares with one as a value without a number does.
TEST(ValueConversionEdges, ClipsInComparisons)
{
    struct ClipCase {
        const char* name;
        bool ownValueOf; // MovieClip.prototype.valueOf traces and gives 0
        std::function<void(ActionAssembler&)> build;
        const char* expect;
    };
    auto root = [](ActionAssembler& a) { a.GetVar("_root"); };
    const std::vector<ClipCase> cases = {
        {"less than a number", false, Binary(root, I(1), kActionLess2), "undefined\n"},
        {"greater than a number", false, Binary(I(1), root, kActionLess2), "undefined\n"},
        {"less than a number with a valueOf", true, Binary(root, I(1), kActionLess2), "undefined\n"},
        {"equal to a number with a valueOf", true, Binary(root, I(0), kActionEquals2), "false\n"},
        {"equal to itself", true, Binary(root, root, kActionEquals2), "true\n"},
        {"equal to an object giving a number", false,
         [](ActionAssembler& a) {
             // This object does give a number, 1, yet the clip equals it in neither operand order.
             ActionAssembler one;
             one.Int(1).Op(kActionReturn);
             a.Str("o").Str("valueOf").DefineFunction("", {}, one).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             a.GetVar("_root").GetVar("o").Op(kActionEquals2).Trace();
             a.GetVar("o").GetVar("_root").Op(kActionEquals2).Trace();
         },
         "false\nfalse\n"},
    };
    for (const ClipCase& c : cases) {
        ActionAssembler a;
        // The replacement has to be installed before the case's own actions run. Its trace makes a
        // call visible: one would add an "asked" line to the output. For the comparison with 0 the
        // returned 0 would also turn the answer into true.
        if (c.ownValueOf) {
            ActionAssembler zero;
            zero.Str("asked").Trace().Int(0).Op(kActionReturn);
            // Reading the prototype leaves it on the stack as the target, so that the name and the
            // function pushed after it complete the member assignment below.
            a.GetVar("MovieClip").Str("prototype").Op(kActionGetMember).Str("valueOf").DefineFunction("", {}, zero);
            a.Op(kActionSetMember);
        }
        c.build(a);
        // Each case plays in a movie of its own, so a valueOf put on the shared prototype cannot
        // reach the next case.
        swftest::SwfBuilder swf(8);
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

// A clip given where a number argument takes no object converts as a value without a number
// does, without the warning objects get.
TEST(ValueConversionEdges, AClipIsNoObjectArgument)
{
    ActionAssembler a;
    for (bool clip : {false, true}) {
        // The name n is pushed first and stays under the operands of new until the assignment
        // takes it. The second pass makes a fresh Number object in the same variable.
        a.Str("n").Int(255).Int(1).Str("Number").Op(kActionNewObject).Op(kActionSetVariable);
        if (clip)
            a.GetVar("_root");
        else
            a.Double(NAN);
        // The radix, the clip or NaN, is already on the stack; the count, the object and the
        // method name go above it.
        a.Int(1).GetVar("n").Str("toString").Op(kActionCallMethod).Trace();
    }
    swftest::SwfBuilder swf(8);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    // Radix 0 from both: the text of the number as ever.
    EXPECT_EQ(p.out, "255\n255\n");
}

} // namespace

namespace {

using avm1test::Case;
using swftest::ActionAssembler;

// _global.<className> = function (v) { this.tag = v; }
void ReplaceClass(ActionAssembler& a, const char* className)
{
    // Storing the argument as tag lets a script read back which primitive the constructor was
    // given: 5.tag traces 5 if the replaced class did the wrapping.
    ActionAssembler body;
    body.GetVar("this").Str("tag").GetVar("v").Op(avm1::kActionSetMember);
    a.GetVar("_global").Str(className).DefineFunction("", {"v"}, body).Op(avm1::kActionSetMember);
}

// A primitive used as an object is wrapped by the class the global object holds under its
// type's name, as new would make it.
TEST(ValueConversionEdges, PrimitivesAreWrappedByTheClassOfTheirName)
{
    avm1test::RunCases({
        {"a string by a movie's String", 8,
         [](ActionAssembler& a) {
             ReplaceClass(a, "String");
             a.Str("abc").Str("tag").Op(avm1::kActionGetMember).Trace();
         },
         "abc\n"},
        {"a number by a movie's Number", 8,
         [](ActionAssembler& a) {
             ReplaceClass(a, "Number");
             a.Int(5).Str("tag").Op(avm1::kActionGetMember).Trace();
         },
         "5\n"},
        {"a boolean by a movie's Boolean", 6,
         [](ActionAssembler& a) {
             ReplaceClass(a, "Boolean");
             a.Bool(true).Str("tag").Op(avm1::kActionGetMember).Trace();
         },
         "true\n"},
        {"the stock String with a prototype of the movie's", 8,
         [](ActionAssembler& a) {
             // Sets String.prototype to {tag: "p"}. The tag is then found through the new
             // prototype, while length still reads 3.
             a.GetVar("String").Str("prototype").Str("tag").Str("p").Int(1).Op(avm1::kActionInitObject).Op(
                 avm1::kActionSetMember);
             a.Str("abc").Str("tag").Op(avm1::kActionGetMember).Trace();
             a.Str("abc").Str("length").Op(avm1::kActionGetMember).Trace();
         },
         "p\n3\n"},
        {"a class that wraps again ends at the recursion limit", 8,
         [](ActionAssembler& a) {
             ActionAssembler body;
             // Here v is a primitive string, so reading its length wraps it by this same function,
             // which reads the length again. The nesting has no end of its own, and the final
             // trace is never reached.
             body.GetVar("this").Str("tag").GetVar("v").Str("length").Op(avm1::kActionGetMember).Op(avm1::kActionSetMember);
             a.GetVar("_global").Str("String").DefineFunction("", {"v"}, body).Op(avm1::kActionSetMember);
             a.Str("abc").Str("tag").Op(avm1::kActionGetMember).Trace();
         },
         "Error: 256 levels of recursion were exceeded in one action list; all running actions were stopped.\n"},
        {"the stock classes as they were", 8,
         [](ActionAssembler& a) {
             a.Str("abc").Str("length").Op(avm1::kActionGetMember).Trace();
             a.Str("b").Int(1).Str("abc").Str("indexOf").Op(avm1::kActionCallMethod).Trace();
             // The first 0 is the argument count and 255 the value whose method is called, so
             // toString runs without a radix and gives decimal digits.
             a.Int(0).Int(255).Str("toString").Op(avm1::kActionCallMethod).Trace();
         },
         "3\n1\n255\n"},
    });
}

// The string of a value is of the running code's encoding: a text made for the other one is
// made again from its bytes, and one that fits is handed back itself.
TEST(ValueConversionEdges, StringsTakeTheEncodingOfTheCodeThatAsks)
{
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};
    // The same two bytes are one character when read as UTF-8 for version 6, and two characters
    // when read byte by byte for version 5.
    StringRep16* unicode = StringRep16::FromCString(in.Heap(), "\xC3\xA9", 6);
    StringRep16* bytes = StringRep16::FromCString(in.Heap(), "\xC3\xA9", 5);
    ASSERT_EQ(unicode->Length(), 1);
    ASSERT_EQ(bytes->Length(), 2);
    // The version set here decides the encoding of the conversions that follow, so it must change
    // before the calls that rely on it.
    in.SetVersion(5);
    StringRep16* s = in.ToStringAtom(avm1::ScriptAtom::String(unicode));
    EXPECT_TRUE(s->Legacy());
    EXPECT_EQ(s->Length(), 2);
    // Compares pointers: a string already in the right encoding comes back as the same object, not
    // as an equal copy.
    EXPECT_EQ(in.ToStringAtom(avm1::ScriptAtom::String(bytes)), bytes);
    in.SetVersion(6);
    // The way back: the two single-byte characters are joined again into one.
    s = in.ToStringAtom(avm1::ScriptAtom::String(bytes));
    EXPECT_FALSE(s->Legacy());
    EXPECT_EQ(s->Length(), 1);
    EXPECT_EQ(in.ToStringAtom(avm1::ScriptAtom::String(unicode)), unicode);
    EXPECT_EQ(in.ToStringAtom(avm1::ScriptAtom::Int(7))->ToUTF8(), "7");
}

}  // namespace
