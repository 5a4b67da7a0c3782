#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/avm1/tests/QuietNoticeSink.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/ScriptRun.h"
#include "kestrel/render/tests/DeepTreeFixtures.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using namespace avm1;
using namespace avm1test;
using swftest::ActionAssembler;
using Param = ActionAssembler::Param;

// Three runs of `site` in a loop counted in register `reg` (0, 1, 2), `change` made after the
// first: what a site of code sees of a change between two of its runs.
ActionAssembler ThreeRuns(uint8_t reg, const std::function<void(ActionAssembler&)>& site,
                          const std::function<void(ActionAssembler&)>& change)
{
    ActionAssembler body;
    body.Int(0).StoreRegister(reg).Op(kActionPop).Label("top");
    body.Reg(reg).Int(3).Op(kActionLess2).Op(kActionNot).If("done");
    site(body);
    body.Reg(reg).Int(0).Op(kActionEquals2).Op(kActionNot).If("next");
    change(body);
    body.Label("next").Reg(reg).Op(kActionIncrement).StoreRegister(reg).Op(kActionPop).Jump("top").Label("done");
    return body;
}

TEST(InterpreterTest, ArithmeticAcrossVersions)
{
    RunCases({
        {"int add", 10, Binary(I(2), I(3), kActionAdd2), "5\n"},
        {"string add", 10, Binary(S("1"), I(2), kActionAdd2), "12\n"},
        {"float", 10, Binary(D(0.1), D(0.2), kActionAdd2), "0.3\n"},
        {"big", 10, Binary(D(1e15), I(1), kActionMultiply), "1e+15\n"},
        {"small", 10, Binary(D(1), D(100000), kActionDivide), "0.00001\n"},
        {"div zero v5", 5, Binary(I(1), I(0), kActionDivide), "Infinity\n"},
        {"div zero v4", 4, Binary(I(1), I(0), kActionDivide), "#ERROR#\n"},
        {"mod zero", 10, Binary(I(5), I(0), kActionModulo), "NaN\n"},
        {"mod", 10, Binary(I(-7), I(3), kActionModulo), "-1\n"},
        {"undefined+1 v6", 6, Binary(U, I(1), kActionAdd2), "1\n"},
        {"undefined+1 v7", 7, Binary(U, I(1), kActionAdd2), "NaN\n"},
        {"null*2 v6", 6, Binary(N, I(2), kActionMultiply), "0\n"},
        {"null*2 v7", 7, Binary(N, I(2), kActionMultiply), "NaN\n"},
        {"text number v4", 4, Binary(S("abc"), I(1), kActionAdd), "1\n"},
        {"text number v5", 5, Binary(S("abc"), I(1), kActionAdd), "NaN\n"},
        {"hex v6", 6, Binary(S("0x1A"), I(0), kActionAdd), "26\n"},
        {"hex v5", 5, Binary(S("0x1A"), I(0), kActionAdd), "NaN\n"},
        {"octal v6", 6, Binary(S("017"), I(0), kActionAdd), "15\n"},
        {"true+1", 10, Binary(B(true), I(1), kActionAdd2), "2\n"},
        {"overflow to number", 10, Binary(I(0x7FFFFFFF), I(1), kActionAdd2), "2147483648\n"},
        {"ushr v10", 10, Binary(I(-1), I(0), kActionBitURShift), "4294967295\n"},
        {"ushr v8", 8, Binary(I(-1), I(0), kActionBitURShift), "-1\n"},
        {"shl", 10, Binary(I(1), I(33), kActionBitLShift), "2\n"},
        {"and", 10, Binary(I(12), I(10), kActionBitAnd), "8\n"},
        {"to integer", 10, [](ActionAssembler& a) { a.Double(-2.7).Op(kActionToInteger).Trace(); }, "-2\n"},
        {"increment", 10, [](ActionAssembler& a) { a.Str("41").Op(kActionIncrement).Trace(); }, "42\n"},
    });
}

// The loop's quick paths for numbers give what the general rules give: exact remainders of
// whole numbers with the dividend's sign, NaN only from 0, unordered comparisons undefined, a
// boxed NaN equal to itself alone, sums beyond the unboxed range as numbers.
// With no debugger watching the code (no movie at all here), the debugger-stop action is passed
// over and leaves the stack as it was.
TEST(InterpreterTest, ATimelineKeepsOneClipObjectUntilItIsRemoved)
{
    Interpreter in([](const std::string&) {});
    Interpreter::Entry entry{in.Heap()};
    ScriptThread a(nullptr), b(nullptr);
    ScriptObject* const objectA = in.ClipObject(&a);
    ScriptObject* const objectB = in.ClipObject(&b);
    ASSERT_TRUE(objectA && objectB);
    EXPECT_NE(objectA, objectB);
    // Asked in turn and again, each timeline finds its own.
    for (ScriptThread* t : {&a, &a, &b, &a, &b, &b})
        EXPECT_EQ(in.ClipObject(t), t == &a ? objectA : objectB);
    // A removed timeline's object no longer names it, and asking again makes a new one,
    // after a collection too, whichever was asked last.
    EXPECT_EQ(in.ClipObject(&a), objectA);
    in.ClipRemoved(&a);
    in.ClipRemoved(&b);
    in.Collect();
    ScriptObject* const madeA = in.ClipObject(&a);
    ASSERT_TRUE(madeA);
    EXPECT_EQ(madeA->GetSObject(), &a);
    EXPECT_EQ(in.ExistingClipObject(&b), nullptr);
    ScriptObject* const madeB = in.ClipObject(&b);
    ASSERT_TRUE(madeB);
    EXPECT_EQ(madeB->GetSObject(), &b);
    EXPECT_EQ(in.ClipObject(&a), madeA);
    EXPECT_EQ(in.ClipObject(&b), madeB);
    in.ClipRemoved(&a);
    in.ClipRemoved(&b);
}

TEST(InterpreterTest, TheDebuggerStopActionWithoutADebuggerDoesNothing)
{
    ActionAssembler a;
    a.Str("kept").Op(kActionDebuggerStop).Trace().Op(kActionDebuggerStop);
    const Result r = RunBytes(a.Bytes(), 10);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "kept\n");
}

TEST(InterpreterTest, QuickNumberPathsKeepTheGeneralRules)
{
    auto twice = [](double d, uint8_t op) {
        return [=](ActionAssembler& a) { a.Double(d).Op(kActionPushDuplicate).Op(op).Trace(); };
    };
    RunCases({
        {"mod whole doubles", 10, Binary(D(-9e15), D(4), kActionModulo), "0\n"},
        {"mod negative", 10, Binary(D(-9), D(4e9), kActionModulo), "-9\n"},
        {"mod big whole", 10, Binary(D(9007199254740991.0), D(10), kActionModulo), "1\n"},
        {"mod fraction", 10, Binary(D(7.5), I(2), kActionModulo), "1.5\n"},
        {"mod beyond exact", 10, Binary(D(1e300), D(7), kActionModulo), "1\n"},
        {"mod by -1", 10, Binary(D(-5e9), I(-1), kActionModulo), "0\n"},
        {"mod infinity", 10, Binary(D(INFINITY), I(3), kActionModulo), "NaN\n"},
        {"mod zero double", 10, Binary(D(2.5), D(0), kActionModulo), "NaN\n"},
        {"int product", 10, Binary(I(100000), I(100000), kActionMultiply), "10000000000\n"},
        {"int sum past 29 bits", 10, Binary(I(268435455), I(1), kActionAdd2), "268435456\n"},
        {"increment past 29 bits", 10, [](ActionAssembler& a) { a.Int(268435455).Op(kActionIncrement).Trace(); }, "268435456\n"},
        {"decrement double", 10, [](ActionAssembler& a) { a.Double(0.5).Op(kActionDecrement).Trace(); }, "-0.5\n"},
        {"greater nan", 10, Binary(I(1), D(NAN), kActionGreater), "undefined\n"},
        {"greater", 10, Binary(D(2.5), I(2), kActionGreater), "true\n"},
        {"boxed nan is itself", 10, twice(NAN, kActionStrictEquals), "true\n"},
        {"boxed nan equals itself", 10, twice(NAN, kActionEquals2), "true\n"},
        {"two nans differ", 10, Binary(D(NAN), D(NAN), kActionStrictEquals), "false\n"},
        {"int double equal", 10, Binary(I(3), D(3.0), kActionEquals2), "true\n"},
        {"not of a number", 10, [](ActionAssembler& a) { a.Double(NAN).Op(kActionNot).Trace(); }, "true\n"},
    });
}

// Two arithmetic actions in a row after a push of the first one's operands: the first hands
// its result to the second without the stack, which must give what the actions one by one
// give, whatever lies below the pushed operands (an integer, a double, a text, a number held
// past the integers, nothing) and whatever the first result is.
TEST(InterpreterTest, ArithmeticInARowKeepsTheGeneralRules)
{
    // trace(below OP2 (x OP1 y)), with `below` pushed by an action of its own or not.
    auto row = [](std::function<void(ActionAssembler&)> below, int32_t x, int32_t y, uint8_t first, uint8_t second) {
        return [=](ActionAssembler& a) {
            below(a);
            a.Int(x).Int(y).Op(first).Op(second).Trace();
        };
    };
    auto apart = [](std::function<void(ActionAssembler&)> v) {
        return [=](ActionAssembler& a) {
            v(a);
            a.Op(kActionToNumber);
        };
    };
    auto held = [](ActionAssembler& a) { a.Int(268435455).Int(1).Op(kActionAdd2); };
    auto nothing = [](ActionAssembler&) {};
    for (int version : {6, 10}) {
        RunCases({
            {"sum of a remainder", version, row(I(10), 20, 7, kActionModulo, kActionAdd2), "16\n"},
            {"apart", version, row(apart(I(10)), 20, 7, kActionModulo, kActionAdd2), "16\n"},
            {"order of a difference", version, row(I(100), 7, 2, kActionSubtract, kActionSubtract), "95\n"},
            {"product past the integers", version, row(I(5), 100000, 100000, kActionMultiply, kActionAdd2),
             "10000000005\n"},
            {"product of a product past them", version, row(I(3), 100000, 100000, kActionMultiply, kActionMultiply),
             "30000000000\n"},
            {"remainder by zero", version, row(I(5), 3, 0, kActionModulo, kActionAdd2), "NaN\n"},
            {"sum past the integers", version, row(I(268435455), 1, 0, kActionAdd2, kActionAdd2), "268435456\n"},
            {"remainder of a sum", version, row(I(-7), 2, 3, kActionAdd2, kActionModulo), "-2\n"},
            {"below a double", version, row(D(2.5), 3, 4, kActionMultiply, kActionSubtract), "-9.5\n"},
            {"below a text", version, row(S("a"), 1, 2, kActionAdd2, kActionAdd2), "a3\n"},
            {"below a held number", version, row(held, 3, 2, kActionMultiply, kActionAdd2), "268435462\n"},
            // Undefined is 0 to numbers before version 7.
            {"below nothing", version, row(nothing, 3, 4, kActionMultiply, kActionAdd2), version < 7 ? "12\n" : "NaN\n"},
            {"three in a row", version,
             [](ActionAssembler& a) {
                 a.Int(1).Int(2).Int(3).Int(4).Op(kActionMultiply).Op(kActionAdd2).Op(kActionAdd2).Trace();
             },
             "15\n"},
        });
    }
}

// A comparison takes up to two Nots and an If that follow it at once; an undefined one leaves
// them to run. A register store followed by Pop takes the value off the stack; a pool
// reference with no pool in force pushes nothing.
TEST(InterpreterTest, ComparisonsTakeTheNotsAndTheIfAfterThem)
{
    auto branch = [](Code compare, int nots) {
        return [=](ActionAssembler& a) {
            compare(a);
            for (int i = 0; i < nots; ++i)
                a.Op(kActionNot);
            a.If("yes").Str("no").Trace().Jump("end").Label("yes").Str("yes").Trace().Label("end");
        };
    };
    auto less = [](Code x, Code y) { return Seq({x, y, [](ActionAssembler& a) { a.Op(kActionLess2); }}); };
    auto op = [](Code x, Code y, uint8_t code) { return Seq({x, y, [=](ActionAssembler& a) { a.Op(code); }}); };
    RunCases({
        {"numbers", 10, branch(less(I(1), I(2)), 0), "yes\n"},
        {"one not", 10, branch(less(I(1), I(2)), 1), "no\n"},
        {"two nots", 10, branch(less(D(1.5), I(2)), 2), "yes\n"},
        {"three nots", 10, branch(less(I(1), I(2)), 3), "no\n"},
        {"strings", 10, branch(less(S("b"), S("a")), 1), "yes\n"},
        {"undefined", 10, branch(less(D(NAN), I(1)), 0), "no\n"},
        {"undefined not", 10, branch(less(D(NAN), I(1)), 1), "yes\n"},
        {"equals2", 10, branch(op(S("1"), I(1), kActionEquals2), 0), "yes\n"},
        {"strict", 10, branch(op(S("1"), I(1), kActionStrictEquals), 0), "no\n"},
        {"string equals", 10, branch(op(S("x"), S("x"), kActionStringEquals), 1), "no\n"},
        {"and", 10, branch(op(B(true), I(0), kActionAnd), 0), "no\n"},
        {"pushed", 10, [](ActionAssembler& a) { a.Int(3).Int(2).Op(kActionGreater).Op(kActionNot).Trace(); }, "false\n"},
        {"store and pop", 10,
         [](ActionAssembler& a) { a.Int(7).StoreRegister(1).Op(kActionPop).Reg(1).Trace().Trace(); }, "7\nundefined\n"},
        {"no pool", 10, [](ActionAssembler& a) { a.Str("a").Const(0).Trace(); }, "a\n"},
        {"beyond the pool", 10, [](ActionAssembler& a) { a.ConstantPool({"x"}).Const(5).Trace(); }, "undefined\n"},
    });
}

// A pushed text is read again when the place it was read from holds another text by now
// (code of a movie that went, its memory reused).
TEST(InterpreterTest, ATextPushedFromAPlaceThatChangedIsReadAgain)
{
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    ActionAssembler a;
    a.Str("abc").Trace().Str("abc").Str("abc").Op(kActionStrictEquals).Trace();
    std::vector<uint8_t> bytes = a.Bytes();
    auto run = [&](int version) { ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr)); };
    run(10);
    run(10);
    const std::string text = "abc";
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(at, bytes.end());
    at[2] = 'd';
    run(10);
    run(5);
    at[0] = 0xC3, at[1] = 0xA9, at[2] = 'x';
    run(10);
    EXPECT_EQ(out, "abc\ntrue\nabc\ntrue\nabd\ntrue\nabd\ntrue\n\xC3\xA9x\ntrue\n");
}

// Numbers print with 15 significant digits, plainly from 0.00001 on and in the exponent form
// below and from 1e15, with an exponent of as few digits as it needs.
TEST(InterpreterTest, NumberText)
{
    auto out = [](double d, const char* text) -> Case {
        return {text, 10, [d](ActionAssembler& a) { a.Double(d).Trace(); }, text};
    };
    RunCases({
        out(0.00001, "0.00001\n"),
        out(0.0000123, "0.0000123\n"),
        out(1e-6, "1e-6\n"),
        out(-1.5e-7, "-1.5e-7\n"),
        out(1.7976931348623157e308, "1.79769313486231e+308\n"),
        out(1.0 / 3, "0.333333333333333\n"),
        out(1e15, "1e+15\n"),
        out(123456789012345.6, "123456789012346\n"),
        {"as a string", 6, [](ActionAssembler& a) { a.Str("").Double(-1.5e-7).Op(kActionAdd2).Trace(); }, "-1.5e-7\n"},
    });
}

// Conversions follow the player's rules, not JavaScript's: a number text is wholly a number
// (blanks only before it), hexadecimal from version 6 with the prefix at the very start, and
// the Math functions read two operands.
TEST(InterpreterTest, ConversionsByThePlayersRules)
{
    auto number = [](const char* text) {
        return [text](ActionAssembler& a) { a.Str(text).Int(1).Str("Number").Op(kActionCallFunction).Trace(); };
    };
    auto parseInt = [](const char* text, std::optional<int32_t> radix) {
        return [text, radix](ActionAssembler& a) {
            if (radix)
                a.Int(*radix);
            a.Str(text).Int(radix ? 2 : 1).Str("parseInt").Op(kActionCallFunction).Trace();
        };
    };
    auto math = [](const char* method, std::vector<double> args) {
        return [method, args](ActionAssembler& a) {
            for (size_t i = args.size(); i-- > 0;)
                a.Double(args[i]);
            a.Int(int32_t(args.size())).GetVar("Math").Str(method).Op(kActionCallMethod).Trace();
        };
    };
    RunCases({
        {"blanks around", 10, number(" 12 "), "NaN\n"},
        {"blanks before", 10, number(" 12"), "12\n"},
        {"Infinity is no number text", 10, number("Infinity"), "NaN\n"},
        {"a sign before 0x", 10, number("-0x1A"), "NaN\n"},
        {"a sign after 0x", 10, number("0x-1A"), "-26\n"},
        {"hex wraps in 32 bits", 10, number("0xFFFFFFFF"), "-1\n"},
        {"octal", 6, number("-010"), "-8\n"},
        {"not octal", 6, number("08"), "8\n"},
        {"012a", 6, number("012a"), "NaN\n"},
        {"version 5 reads decimals", 5, number("010"), "10\n"},
        {"version 4 reads a leading number", 4,
         [](ActionAssembler& a) { a.Str("12abc").Int(0).Op(kActionAdd).Trace().Str("abc").Int(0).Op(kActionAdd).Trace(); },
         "12\n0\n"},
        {"parseInt 0x with a radix", 10, parseInt("0x10", 10), "10\n"},
        {"parseInt -0x1A", 10, parseInt("-0x1A", std::nullopt), "-26\n"},
        {"parseInt octal", 10, parseInt("017", std::nullopt), "15\n"},
        {"parseInt 019", 10, parseInt("019", std::nullopt), "19\n"},
        {"parseInt radix 36", 10, parseInt("z", 36), "35\n"},
        {"parseInt radix 37", 10, parseInt("z", 37), "NaN\n"},
        {"max of three", 10, math("max", {1, 2, 3}), "2\n"},
        {"min of one", 10, math("min", {3}), "NaN\n"},
        {"round", 10, math("round", {-2.5}), "-2\n"},
        {"an object's valueOf only", 10,
         [](ActionAssembler& a) {
             // o = {toString: f} with f returning "5": a number conversion asks valueOf alone.
             ActionAssembler five;
             five.Str("5").Op(kActionReturn);
             a.Str("o").Str("toString").DefineFunction("", {}, five).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             a.GetVar("o").Int(1).Str("Number").Op(kActionCallFunction).Trace();
             a.GetVar("o").Str("5").Op(kActionEquals2).Trace();
         },
         "NaN\nfalse\n"},
        {"toString giving a number", 10,
         [](ActionAssembler& a) {
             ActionAssembler seven;
             seven.Int(7).Op(kActionReturn);
             a.Str("o").Str("toString").DefineFunction("", {}, seven).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             a.Str("").GetVar("o").Op(kActionStringAdd).Trace();
         },
         "[type Object]\n"},
        {"true prints as 1 in version 4 frames", 4, [](ActionAssembler& a) { a.Bool(true).Trace(); }, "1\n"},
    });
}

TEST(InterpreterTest, ComparisonsAndConversions)
{
    RunCases({
        {"less2 nan", 10, Binary(D(NAN), I(1), kActionLess2), "undefined\n"},
        {"less2", 10, Binary(I(1), I(2), kActionLess2), "true\n"},
        {"greater strings", 10, Binary(S("b"), S("a"), kActionGreater), "true\n"},
        {"equals2 null undefined", 10, Binary(N, U, kActionEquals2), "true\n"},
        {"equals2 num string", 10, Binary(I(1), S("1"), kActionEquals2), "true\n"},
        {"strict num string", 10, Binary(I(1), S("1"), kActionStrictEquals), "false\n"},
        {"strict int double", 10, Binary(I(1), D(1.0), kActionStrictEquals), "true\n"},
        {"string less", 10, Binary(S("abc"), S("abd"), kActionStringLess), "true\n"},
        {"string equals", 10, Binary(S("x"), S("x"), kActionStringEquals), "true\n"},
        {"undefined text v6", 6, [](ActionAssembler& a) { a.Str("[").Undefined().Op(kActionAdd2).Str("]").Op(kActionAdd2).Trace(); }, "[]\n"},
        {"undefined text v7", 7, [](ActionAssembler& a) { a.Str("[").Undefined().Op(kActionAdd2).Str("]").Op(kActionAdd2).Trace(); }, "[undefined]\n"},
        {"bool text v4", 4, [](ActionAssembler& a) { a.Str("").Bool(true).Op(kActionStringAdd).Trace(); }, "1\n"},
        {"bool text v5", 5, [](ActionAssembler& a) { a.Str("").Bool(true).Op(kActionStringAdd).Trace(); }, "true\n"},
        {"string truth v6", 6, [](ActionAssembler& a) { a.Str("abc").Op(kActionNot).Trace(); }, "true\n"},
        {"string truth v7", 7, [](ActionAssembler& a) { a.Str("abc").Op(kActionNot).Trace(); }, "false\n"},
        {"typeof", 10,
         [](ActionAssembler& a) {
             a.Int(1).Op(kActionTypeOf).Trace().Str("s").Op(kActionTypeOf).Trace().Undefined().Op(kActionTypeOf).Trace();
             a.Null().Op(kActionTypeOf).Trace().Int(0).Str("Object").Op(kActionNewObject).Op(kActionTypeOf).Trace();
             a.Str("Math").Op(kActionGetVariable).Str("abs").Op(kActionGetMember).Op(kActionTypeOf).Trace();
         },
         "number\nstring\nundefined\nnull\nobject\nfunction\n"},
    });
}

TEST(InterpreterTest, StringActions)
{
    RunCases({
        {"length", 10, [](ActionAssembler& a) { a.Str("h\xC3\xA9llo").Op(kActionStringLength).Trace(); }, "5\n"},
        {"length of number", 10, [](ActionAssembler& a) { a.Int(123).Op(kActionStringLength).Trace(); }, "3\n"},
        {"extract from 0", 10, [](ActionAssembler& a) { a.Str("hello").Int(0).Int(2).Op(kActionStringExtract).Trace(); }, "he\n"},
        {"extract rest", 10, [](ActionAssembler& a) { a.Str("hello").Int(4).Int(-1).Op(kActionStringExtract).Trace(); }, "lo\n"},
        {"char codes", 10, [](ActionAssembler& a) { a.Str("A").Op(kActionCharToAscii).Trace().Int(66).Op(kActionAsciiToChar).Trace(); }, "65\nB\n"},
        {"methods", 10,
         [](ActionAssembler& a) {
             a.Int(0).Str("Hello").Str("toUpperCase").Op(kActionCallMethod).Trace();
             a.Int(1).Int(1).Str("Hello").Str("charAt").Op(kActionCallMethod).Trace();
             a.Str("Hello").Str("length").Op(kActionGetMember).Trace();
         },
         "HELLO\ne\n5\n"},
    });
}

TEST(InterpreterTest, VariablesRegistersAndConstants)
{
    RunCases({
        {"set get", 10, [](ActionAssembler& a) { a.Str("x").Int(7).Op(kActionSetVariable).GetVar("x").Trace(); }, "7\n"},
        {"case v6", 6, [](ActionAssembler& a) { a.Str("Foo").Int(1).Op(kActionSetVariable).GetVar("foo").Trace(); }, "1\n"},
        {"case v7", 7, [](ActionAssembler& a) { a.Str("Foo").Int(1).Op(kActionSetVariable).GetVar("foo").Trace(); }, "undefined\n"},
        {"register", 10, [](ActionAssembler& a) { a.Int(9).StoreRegister(3).Op(kActionPop).Reg(3).Trace(); }, "9\n"},
        {"register out of range", 10, [](ActionAssembler& a) { a.Int(9).StoreRegister(200).Op(kActionPop).Reg(200).Trace(); }, "undefined\n"},
        {"constants", 10, [](ActionAssembler& a) { a.ConstantPool({"a", "b"}).Const(1).Trace().Const(5).Trace(); }, "b\nundefined\n"},
        {"swap dup", 10, [](ActionAssembler& a) { a.Int(1).Int(2).Op(kActionStackSwap).Trace().Op(kActionPushDuplicate).Trace().Trace(); }, "1\n2\n2\n"},
        {"empty stack", 10, [](ActionAssembler& a) { a.Trace(); }, "undefined\n"},
        {"global", 10,
         [](ActionAssembler& a) { a.GetVar("_global").Str("g").Int(5).Op(kActionSetMember).GetVar("g").Trace(); }, "5\n"},
        {"delete", 10,
         [](ActionAssembler& a) { a.Str("x").Int(1).Op(kActionSetVariable).Str("x").Op(kActionDelete2).Trace().GetVar("x").Trace(); },
         "true\nundefined\n"},
    });
}

TEST(InterpreterTest, ControlFlow)
{
    // for (i = 0; i < 5; i++) s += i; trace(s)
    ActionAssembler loop;
    loop.Str("s").Str("").Op(kActionSetVariable).Str("i").Int(0).Op(kActionSetVariable);
    loop.Label("top").GetVar("i").Int(5).Op(kActionLess2).Op(kActionNot).If("done");
    loop.Str("s").GetVar("s").GetVar("i").Op(kActionAdd2).Op(kActionSetVariable);
    loop.Str("i").GetVar("i").Op(kActionIncrement).Op(kActionSetVariable).Jump("top");
    loop.Label("done").GetVar("s").Trace();
    EXPECT_EQ(RunProgram(loop), "01234\n");
}

TEST(InterpreterTest, FunctionsClosuresAndRegisters)
{
    // function add(a, b) { return a + b; } trace(add(2, 40));
    ActionAssembler add;
    add.GetVar("a").GetVar("b").Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler a1;
    a1.DefineFunction("add", {"a", "b"}, add).Int(40).Int(2).Int(2).Str("add").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunProgram(a1), "42\n");

    // A counter closure: function make() { var n = 0; return function() { n++; return n; }; }
    ActionAssembler inner;
    inner.Str("n").GetVar("n").Op(kActionIncrement).Op(kActionSetVariable).GetVar("n").Op(kActionReturn);
    ActionAssembler make;
    make.Str("n").Int(0).Op(kActionDefineLocal).DefineFunction("", {}, inner).Op(kActionReturn);
    ActionAssembler a2;
    a2.DefineFunction("make", {}, make).Str("c").Int(0).Str("make").Op(kActionCallFunction).Op(kActionSetVariable);
    for (int i = 0; i < 3; ++i)
        a2.Int(0).Str("c").Op(kActionCallFunction).Trace();
    a2.GetVar("n").Trace(); // the local stays in the closure
    EXPECT_EQ(RunProgram(a2), "1\n2\n3\nundefined\n");

    // DefineFunction2: parameters in registers, this and arguments preloaded.
    ActionAssembler body;
    body.Reg(3).Reg(4).Op(kActionMultiply).Trace();
    body.Reg(2).Str("length").Op(kActionGetMember).Trace();
    body.Reg(1).Str("k").Op(kActionGetMember).Op(kActionReturn);
    ActionAssembler a3;
    a3.DefineFunction2("f", 5, kPreloadThis | kPreloadArguments, {{3, "x"}, {4, "y"}}, body);
    a3.Str("o").Str("k").Str("kv").Str("f").GetVar("f").Int(2).Op(kActionInitObject).Op(kActionSetVariable);
    a3.Int(7).Int(6).Int(2).GetVar("o").Str("f").Op(kActionCallMethod).Trace();
    EXPECT_EQ(RunProgram(a3), "42\n2\nkv\n");

    // Recursion: factorial.
    ActionAssembler fact;
    fact.GetVar("n").Int(1).Op(kActionGreater).If("rec").Int(1).Op(kActionReturn);
    fact.Label("rec").GetVar("n").GetVar("n").Op(kActionDecrement).Int(1).Str("fact").Op(kActionCallFunction);
    fact.Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler a4;
    a4.DefineFunction("fact", {"n"}, fact).Int(10).Int(1).Str("fact").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunProgram(a4), "3628800\n");
}

// Functions of the second kind that suppress this, arguments and super make nothing for a
// call: their parameters still take every argument given (more than a few among them), the
// missing ones undefined, the extra ones dropped, also from a method call, a native's call
// and a recursion; and names with a path's units still read as paths when interned. Functions
// that preload only values a call finds keep the same register order.
TEST(InterpreterTest, CallsThatMakeNothingKeepTheirArguments)
{
    constexpr uint16_t kBare = kSuppressThis | kSuppressArguments | kSuppressSuper;
    ActionAssembler sum;
    sum.Reg(1).Reg(2).Op(kActionAdd2).Reg(3).Op(kActionAdd2).Reg(4).Op(kActionAdd2).Reg(5).Op(kActionAdd2);
    sum.Reg(6).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler down;
    down.Reg(1).Int(1).Op(kActionLess2).If("end");
    down.Reg(1).Op(kActionDecrement).Int(1).Str("down").Op(kActionCallFunction).Reg(1).Op(kActionAdd2).Op(kActionReturn);
    down.Label("end").Int(0).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("sum", 7, kBare, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}}, sum);
    a.DefineFunction2("down", 2, kBare, {{1, "n"}}, down);
    // sum(1, 2, 4, 8, 16, 32), sum(1, 2), sum of eight.
    a.Int(32).Int(16).Int(8).Int(4).Int(2).Int(1).Int(6).Str("sum").Op(kActionCallFunction).Trace();
    a.Int(2).Int(1).Int(2).Str("sum").Op(kActionCallFunction).Trace();
    a.Int(99).Int(99).Int(32).Int(16).Int(8).Int(4).Int(2).Int(1).Int(8).Str("sum").Op(kActionCallFunction).Trace();
    // o.f = sum; o.f("a", "b", "c", "d", "e", "f"); sum.call(null, 1, 1, 1, 1, 1, 1); down(100).
    a.Str("o").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
    a.GetVar("o").Str("f").GetVar("sum").Op(kActionSetMember);
    a.Str("f").Str("e").Str("d").Str("c").Str("b").Str("a").Int(6).GetVar("o").Str("f").Op(kActionCallMethod).Trace();
    a.Int(1).Int(1).Int(1).Int(1).Int(1).Int(1).Null().Int(7).GetVar("sum").Str("call").Op(kActionCallMethod).Trace();
    a.Int(100).Int(1).Str("down").Op(kActionCallFunction).Trace();
    // A dotted name reads the member it names, each time.
    a.GetVar("o").Str("k").Str("kv").Op(kActionSetMember);
    a.GetVar("o.k").Trace().GetVar("o.k").Trace();
    // Preloads of this and _global go before the parameters' registers; a parameter kept in a
    // preload's register replaces it.
    ActionAssembler pt;
    pt.Reg(1).Str("k").Op(kActionGetMember).Reg(3).Op(kActionAdd2).Reg(4).Op(kActionAdd2);
    pt.Reg(2).Str("Object").Op(kActionGetMember).Op(kActionTypeOf).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler over;
    over.Reg(1).Op(kActionReturn);
    constexpr uint16_t kThisAndGlobal = kPreloadThis | kPreloadGlobal | kSuppressArguments | kSuppressSuper;
    a.GetVar("o").Str("pt").DefineFunction2("", 5, kThisAndGlobal, {{3, "x"}, {4, "y"}}, pt).Op(kActionSetMember);
    a.GetVar("o").Str("over").DefineFunction2("", 2, kThisAndGlobal, {{1, "x"}}, over).Op(kActionSetMember);
    a.Int(2).Int(1).Int(2).GetVar("o").Str("pt").Op(kActionCallMethod).Trace();
    a.Int(1).Int(1).GetVar("o").Str("pt").Op(kActionCallMethod).Trace();
    a.Str("x").Int(1).GetVar("o").Str("over").Op(kActionCallMethod).Trace();
    EXPECT_EQ(RunProgram(a, 8), "63\nNaN\n63\nabcdef\n6\n5050\nkv\nkv\nkv12function\nkv1undefinedfunction\nx\n");
}

TEST(InterpreterTest, FunctionsOfTheFirstKindShareTheRunsLocalRegisters)
{
    // The timeline stores r1; a DefineFunction body reads it and stores r2, which the timeline
    // reads after the call. A DefineFunction2 body with two registers of its own sees neither
    // of them in r1 (its own) and the local r3 beyond its count.
    ActionAssembler first;
    first.Reg(1).Trace().Str("inner").StoreRegister(2).Op(kActionPop);
    ActionAssembler second;
    second.Reg(1).Trace().Reg(3).Trace().Str("own").StoreRegister(1).Op(kActionPop);
    ActionAssembler a;
    a.DefineFunction("f", {}, first).DefineFunction2("g", 2, 0, {}, second);
    a.Str("outer").StoreRegister(1).Op(kActionPop).Str("three").StoreRegister(3).Op(kActionPop);
    a.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop).Reg(2).Trace();
    a.Int(0).Str("g").Op(kActionCallFunction).Op(kActionPop).Reg(1).Trace();
    EXPECT_EQ(RunProgram(a), "outer\ninner\nundefined\nthree\nouter\n");
}

TEST(InterpreterTest, PrototypesAndClasses)
{
    // function A(v) { this.v = v; } A.prototype.get = function() { return this.v; }
    // function B(v) { super(v); } B extends A; B.prototype.get = function() { return "B" + super.get(); }
    ActionAssembler ctorA;
    ctorA.GetVar("this").Str("v").GetVar("v").Op(kActionSetMember);
    ActionAssembler getA;
    getA.GetVar("this").Str("v").Op(kActionGetMember).Op(kActionReturn);
    ActionAssembler ctorB;
    ctorB.GetVar("v").Int(1).GetVar("super").Undefined().Op(kActionCallMethod).Op(kActionPop);
    ActionAssembler getB;
    getB.Str("B").Int(0).GetVar("super").Str("get").Op(kActionCallMethod).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler a;
    a.GetVar("_global").Str("A").DefineFunction("", {"v"}, ctorA).Op(kActionSetMember);
    a.GetVar("A").Str("prototype").Op(kActionGetMember).Str("get").DefineFunction("", {}, getA).Op(kActionSetMember);
    a.GetVar("_global").Str("B").DefineFunction("", {"v"}, ctorB).Op(kActionSetMember);
    a.GetVar("B").GetVar("A").Op(kActionExtends);
    a.GetVar("B").Str("prototype").Op(kActionGetMember).Str("get").DefineFunction("", {}, getB).Op(kActionSetMember);
    a.Str("b").Int(5).Int(1).Str("B").Op(kActionNewObject).Op(kActionSetVariable);
    a.Int(0).GetVar("b").Str("get").Op(kActionCallMethod).Trace();
    a.GetVar("b").GetVar("A").Op(kActionInstanceOf).Trace();
    a.GetVar("b").GetVar("Array").Op(kActionInstanceOf).Trace();
    a.GetVar("A").GetVar("b").Op(kActionCastOp).Op(kActionTypeOf).Trace();
    a.GetVar("Array").GetVar("b").Op(kActionCastOp).Trace();
    EXPECT_EQ(RunProgram(a, 7), "B5\ntrue\nfalse\nobject\nnull\n");
}

TEST(InterpreterTest, GettersSettersAndObjects)
{
    ActionAssembler getter;
    getter.Int(10).Op(kActionReturn);
    ActionAssembler setter;
    setter.Str("seen").GetVar("v").Op(kActionSetVariable);
    ActionAssembler a;
    a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
    a.DefineFunction("", {"v"}, setter).DefineFunction("", {}, getter).Str("p").Int(3).GetVar("o").Str("addProperty");
    a.Op(kActionCallMethod).Trace();
    a.GetVar("o").Str("p").Op(kActionGetMember).Trace();
    a.GetVar("o").Str("p").Int(99).Op(kActionSetMember).GetVar("seen").Trace();
    a.Str("p").Int(1).GetVar("o").Str("hasOwnProperty").Op(kActionCallMethod).Trace();
    EXPECT_EQ(RunProgram(a), "true\n10\n99\ntrue\n");
}

// o = new Object(); o.watch("p", function (n, old, v, d) { trace(n); trace(old); trace(v); trace(d); <then>
// }, "data")
void NewObjectWatchingP(ActionAssembler& a, const std::function<void(ActionAssembler&)>& then)
{
    ActionAssembler cb;
    cb.GetVar("n").Trace().GetVar("old").Trace().GetVar("v").Trace().GetVar("d").Trace();
    then(cb);
    a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
    a.Str("data").DefineFunction("", {"n", "old", "v", "d"}, cb).Str("p").Int(3).GetVar("o").Str("watch");
    a.Op(kActionCallMethod).Trace();
}

void SetP(ActionAssembler& a, int v) { a.GetVar("o").Str("p").Int(v).Op(kActionSetMember); }
void TraceP(ActionAssembler& a) { a.GetVar("o").Str("p").Op(kActionGetMember).Trace(); }

TEST(InterpreterTest, WatchSeesEveryStoreAndMayReplaceTheValue)
{
    auto doubled = [](ActionAssembler& cb) { cb.GetVar("v").Int(2).Op(kActionMultiply).Op(kActionReturn); };
    RunCases({
        {"replaces, old value follows", 7,
         [&](ActionAssembler& a) {
             NewObjectWatchingP(a, doubled);
             SetP(a, 5);
             TraceP(a);
             SetP(a, 7);
             TraceP(a);
         },
         "true\np\nundefined\n5\ndata\n10\np\n10\n7\ndata\n14\n"},
        {"a callback without a result stores undefined", 7,
         [&](ActionAssembler& a) {
             NewObjectWatchingP(a, [](ActionAssembler&) {});
             SetP(a, 5);
             TraceP(a);
         },
         "true\np\nundefined\n5\ndata\nundefined\n"},
        {"the old value of a new member is the prototype's", 7,
         [&](ActionAssembler& a) {
             a.GetVar("Object").Str("prototype").Op(kActionGetMember).Str("p").Int(3).Op(kActionSetMember);
             NewObjectWatchingP(a, doubled);
             SetP(a, 4);
             TraceP(a);
         },
         "true\np\n3\n4\ndata\n8\n"},
        {"the watch outlives a delete", 7,
         [&](ActionAssembler& a) {
             NewObjectWatchingP(a, doubled);
             SetP(a, 1);
             a.GetVar("o").Str("p").Op(kActionDelete).Trace();
             SetP(a, 2);
             TraceP(a);
         },
         "true\np\nundefined\n1\ndata\ntrue\np\nundefined\n2\ndata\n4\n"},
        {"unwatch ends it, once", 7,
         [&](ActionAssembler& a) {
             NewObjectWatchingP(a, doubled);
             a.Str("p").Int(1).GetVar("o").Str("unwatch").Op(kActionCallMethod).Trace();
             a.Str("p").Int(1).GetVar("o").Str("unwatch").Op(kActionCallMethod).Trace();
             SetP(a, 6);
             TraceP(a);
         },
         "true\ntrue\nfalse\n6\n"},
        {"a getter property keeps its watch", 7,
         [&](ActionAssembler& a) {
             NewObjectWatchingP(a, doubled);
             ActionAssembler getter;
             getter.Int(10).Op(kActionReturn);
             a.Null().DefineFunction("", {}, getter).Str("p").Int(3).GetVar("o").Str("addProperty").Op(kActionCallMethod);
             a.Trace();
             a.Str("p").Int(1).GetVar("o").Str("unwatch").Op(kActionCallMethod).Trace();
         },
         "true\ntrue\nfalse\n"},
        {"no callback function, no watch", 7,
         [](ActionAssembler& a) {
             a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
             a.Int(1).Str("p").Int(2).GetVar("o").Str("watch").Op(kActionCallMethod).Trace();
             a.Str("p").Int(1).GetVar("o").Str("watch").Op(kActionCallMethod).Trace();
             a.Str("").Int(1).GetVar("o").Str("unwatch").Op(kActionCallMethod).Trace();
         },
         "false\nfalse\nfalse\n"},
        {"version 5 has no watch", 5,
         [](ActionAssembler& a) {
             a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
             a.GetVar("o").Str("watch").Op(kActionGetMember).Op(kActionTypeOf).Trace();
             a.GetVar("o").Str("toString").Op(kActionGetMember).Op(kActionTypeOf).Trace();
         },
         "undefined\nfunction\n"},
    });
}

// One member site in a loop: what happens to the member between its runs (attributes, a
// property, a watch) applies at the site's next run, which found the member there before.
TEST(InterpreterTest, AMemberSiteSeesTheMembersNewAttributes)
{
    auto loop = [](const std::function<void(ActionAssembler&)>& change) {
        return [=](ActionAssembler& a) {
            const ActionAssembler body = ThreeRuns(1, [](ActionAssembler& b) {
                b.GetVar("o").Str("p").Reg(1).Op(kActionSetMember);
                b.GetVar("o").Str("p").Op(kActionGetMember).Trace();
            }, change);
            a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
            a.DefineFunction2("run", 2, kSuppressThis | kSuppressArguments | kSuppressSuper, {}, body);
            a.Int(0).Str("run").Op(kActionCallFunction).Op(kActionPop);
        };
    };
    auto propFlags = [](int bits) {
        return [=](ActionAssembler& a) {
            a.Int(bits).Str("p").GetVar("o").Int(3).Str("ASSetPropFlags").Op(kActionCallFunction).Op(kActionPop);
        };
    };
    auto getter = [](ActionAssembler& a) {
        ActionAssembler ten;
        ten.Int(10).Op(kActionReturn);
        a.Null().DefineFunction("", {}, ten).Str("p").Int(3).GetVar("o").Str("addProperty");
        a.Op(kActionCallMethod).Op(kActionPop);
    };
    auto watch = [](ActionAssembler& a) {
        ActionAssembler doubled;
        doubled.GetVar("v").Int(2).Op(kActionMultiply).Op(kActionReturn);
        a.DefineFunction("", {"n", "old", "v"}, doubled).Str("p").Int(2).GetVar("o").Str("watch");
        a.Op(kActionCallMethod).Op(kActionPop);
    };
    RunCases({
        {"unchanged", 10, loop([](ActionAssembler&) {}), "0\n1\n2\n"},
        {"not enumerated", 10, loop(propFlags(1)), "0\n1\n2\n"},
        {"read-only", 10, loop(propFlags(4)), "0\n0\n0\n"},
        {"a getter", 10, loop(getter), "0\n10\n10\n"},
        {"a watch", 10, loop(watch), "0\n2\n4\n"},
        {"deleted", 10, loop([](ActionAssembler& a) { a.GetVar("o").Str("p").Op(kActionDelete).Op(kActionPop); }),
         "0\n1\n2\n"},
    });
}

// A callback that stores into its own member: version 7 on nests it up to the depth limit,
// older movies never call it nested.
TEST(InterpreterTest, WatchThatStoresIntoItsOwnMemberIsBounded)
{
    for (int version : {6, 7}) {
        ActionAssembler body;
        body.Str("calls").GetVar("calls").Op(kActionIncrement).Op(kActionSetVariable);
        body.GetVar("o").Str("p").GetVar("v").Int(1).Op(kActionAdd2).Op(kActionSetMember);
        body.GetVar("v").Op(kActionReturn);
        ActionAssembler a;
        a.Str("calls").Int(0).Op(kActionSetVariable);
        a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
        a.DefineFunction("", {"n", "old", "v"}, body).Str("p").Int(2).GetVar("o").Str("watch").Op(kActionCallMethod);
        a.Op(kActionPop);
        SetP(a, 0);
        a.GetVar("calls").Trace();
        TraceP(a);
        const std::string expect = version >= 7 ? "64\n0\n" : "1\n0\n";
        EXPECT_EQ(RunProgram(a, version), expect) << "version " << version;
    }
}

// o.__resolve = function (n) { return "got " + n + " on " + this.tag; }, stored on `holder`;
// o.tag = "o".
void ObjectWithResolve(ActionAssembler& a, const char* holder)
{
    ActionAssembler handler;
    handler.Str("got ").GetVar("n").Op(kActionAdd2).Str(" on ").Op(kActionAdd2);
    handler.GetVar("this").Str("tag").Op(kActionGetMember).Op(kActionAdd2).Op(kActionReturn);
    a.Str("o").Str("tag").Str("o").Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.GetVar(holder).Str("__resolve").DefineFunction("", {"n"}, handler).Op(kActionSetMember);
}

void TraceMember(ActionAssembler& a, const char* name) { a.GetVar("o").Str(name).Op(kActionGetMember).Trace(); }

// A member read that finds nothing asks the nearest __resolve handler, with the name and the
// object read from; members that exist, and objects without a handler, are read as before.
TEST(InterpreterTest, ResolveAnswersForMissingMembers)
{
    RunCases({
        {"own handler", 7,
         [](ActionAssembler& a) {
             ObjectWithResolve(a, "o");
             TraceMember(a, "x");
             TraceMember(a, "tag");
         },
         "got x on o\no\n"},
        {"a prototype's handler, called on the object", 6,
         [](ActionAssembler& a) {
             a.Str("p").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
             ObjectWithResolve(a, "p");
             a.GetVar("o").Str("__proto__").GetVar("p").Op(kActionSetMember);
             TraceMember(a, "y");
         },
         "got y on o\n"},
        {"deleting the handler ends it", 7,
         [](ActionAssembler& a) {
             ObjectWithResolve(a, "o");
             a.GetVar("o").Str("__resolve").Op(kActionDelete).Trace();
             TraceMember(a, "x");
         },
         "true\nundefined\n"},
        {"a handler that is no object is none", 7,
         [](ActionAssembler& a) {
             ObjectWithResolve(a, "o");
             a.GetVar("o").Str("__resolve").Int(5).Op(kActionSetMember);
             TraceMember(a, "x");
         },
         "undefined\n"},
        {"each run of one site", 10,
         [](ActionAssembler& a) {
             ObjectWithResolve(a, "o");
             const ActionAssembler body = ThreeRuns(1, [](ActionAssembler& b) { TraceMember(b, "x"); },
                                                    [](ActionAssembler&) {});
             a.DefineFunction2("run", 2, kSuppressThis | kSuppressArguments | kSuppressSuper, {}, body);
             a.Int(0).Str("run").Op(kActionCallFunction).Op(kActionPop);
         },
         "got x on o\ngot x on o\ngot x on o\n"},
    });
    // With the console on, a member the handler answers for is no undeclared one.
    std::string out;
    std::vector<int32_t> warnings;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    in.consoleMessage = [&](int32_t id, const std::string&, const std::string&) { warnings.push_back(id); };
    ActionAssembler a;
    ObjectWithResolve(a, "o");
    TraceMember(a, "TAG");
    in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), 7, nullptr);
    EXPECT_EQ(out, "got TAG on o\n");
    EXPECT_TRUE(warnings.empty());
}

// Version 4 timeline code takes a dot as part of a variable's name; later code reads a member.
TEST(InterpreterTest, DotsInVariableNamesByVersion)
{
    auto dotted = [](ActionAssembler& a) {
        a.Str("a").Str("x").Op(kActionSetVariable).Str("a.b").Int(5).Op(kActionSetVariable).GetVar("a.b").Trace();
    };
    ActionAssembler a;
    dotted(a);
    EXPECT_EQ(RunProgram(a, 4), "5\n");
    // A text has no members to hold one.
    EXPECT_NE(RunProgram(a, 6), "5\n");
}

// A getter that reads its own property: version 7 on nests it up to 65 calls, older movies
// never call it nested; the innermost read gives the member's own value.
TEST(InterpreterTest, GetterThatReadsItsOwnPropertyIsBounded)
{
    for (int version : {6, 7}) {
        ActionAssembler body;
        body.Str("calls").GetVar("calls").Op(kActionIncrement).Op(kActionSetVariable);
        body.GetVar("this").Str("p").Op(kActionGetMember).Op(kActionReturn);
        ActionAssembler a;
        a.Str("calls").Int(0).Op(kActionSetVariable);
        a.Str("o").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
        a.Null().DefineFunction("", {}, body).Str("p").Int(3).GetVar("o").Str("addProperty").Op(kActionCallMethod);
        a.Op(kActionPop);
        TraceP(a);
        a.GetVar("calls").Trace();
        const Result r = RunBytes(a.Bytes(), version);
        EXPECT_TRUE(r.ok) << "version " << version;
        EXPECT_EQ(r.out, version >= 7 ? "undefined\n65\n" : "undefined\n1\n") << "version " << version;
    }
}

// Nested reads by code of both sides of version 7: a read by older code marks the getter busy,
// which no nested read passes; a read by later code counts a nested run, which older code
// still passes once. The getter counts its runs and reads its own property again through a
// function of the other version.
TEST(InterpreterTest, GetterNestingAcrossVersions)
{
    struct Case {
        int outer;
        const char* inner; // the reader the getter calls
        const char* expect;
    };
    for (const Case& c : {Case{7, "read6", "undefined\n2\n"}, Case{6, "read7", "undefined\n1\n"}}) {
        std::string out;
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        auto run = [&](const Code& code, int version) {
            ActionAssembler a;
            code(a);
            EXPECT_TRUE(in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), version, nullptr));
        };
        const Code reader = Fn({}, Return(Get(Var("o"), S("p"))));
        run(Let("read6", reader), 6);
        run(Seq({Let("read7", reader), Let("calls", I(0)), Let("o", Obj({})),
                 Do(Call(Var("o"), "addProperty",
                         {S("p"), Fn({}, Seq({Let("calls", Op2(Var("calls"), I(1), kActionAdd2)),
                                              Return(Global(c.inner, {}))})),
                          [](ActionAssembler& a) { a.Null(); }}))}),
            7);
        run(Seq({Out(Get(Var("o"), S("p"))), Out(Var("calls"))}), c.outer);
        EXPECT_EQ(out, c.expect) << "outer version " << c.outer;
    }
}

// b = {}; AsBroadcaster.initialize(b); listeners l1 and l2 whose on(x, y) traces its name
// and arguments.
void BroadcasterWithTwoListeners(ActionAssembler& a)
{
    a.Str("b").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
    a.GetVar("b").Int(1).GetVar("AsBroadcaster").Str("initialize").Op(kActionCallMethod).Op(kActionPop);
    for (const char* name : {"l1", "l2"}) {
        ActionAssembler on;
        on.Str(name).GetVar("x").Op(kActionAdd2).GetVar("y").Op(kActionAdd2).Trace();
        a.Str(name).Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
        a.GetVar(name).Str("on").DefineFunction("", {"x", "y"}, on).Op(kActionSetMember);
        a.GetVar(name).Int(1).GetVar("b").Str("addListener").Op(kActionCallMethod).Op(kActionPop);
    }
}

void BroadcastOn(ActionAssembler& a)
{
    a.Str("2").Str("1").Str("on").Int(3).GetVar("b").Str("broadcastMessage").Op(kActionCallMethod).Trace();
}

TEST(InterpreterTest, AsBroadcasterTellsItsListeners)
{
    RunCases({
        {"in the order added, with the arguments", 7,
         [](ActionAssembler& a) {
             BroadcasterWithTwoListeners(a);
             BroadcastOn(a);
         },
         "l112\nl212\ntrue\n"},
        {"added again, a listener moves to the end", 7,
         [](ActionAssembler& a) {
             BroadcasterWithTwoListeners(a);
             a.GetVar("l1").Int(1).GetVar("b").Str("addListener").Op(kActionCallMethod).Trace();
             BroadcastOn(a);
             a.GetVar("b").Str("_listeners").Op(kActionGetMember).Str("length").Op(kActionGetMember).Trace();
         },
         "true\nl212\nl112\ntrue\n2\n"},
        {"removed once", 7,
         [](ActionAssembler& a) {
             BroadcasterWithTwoListeners(a);
             a.GetVar("l1").Int(1).GetVar("b").Str("removeListener").Op(kActionCallMethod).Trace();
             a.GetVar("l1").Int(1).GetVar("b").Str("removeListener").Op(kActionCallMethod).Trace();
             BroadcastOn(a);
         },
         "true\nfalse\nl212\ntrue\n"},
        {"the methods are the broadcaster's own", 7,
         [](ActionAssembler& a) {
             BroadcasterWithTwoListeners(a);
             a.GetVar("b").Str("addListener").Op(kActionGetMember);
             a.GetVar("AsBroadcaster").Str("addListener").Op(kActionGetMember).Op(kActionStrictEquals).Trace();
             // Hidden from enumeration.
             a.Str("broadcastMessage").Int(1).GetVar("b").Str("isPropertyEnumerable").Op(kActionCallMethod).Trace();
         },
         "true\nfalse\n"},
        {"no listeners list, nothing", 7,
         [](ActionAssembler& a) {
             a.Str("b").Int(0).Str("Object").Op(kActionNewObject).Op(kActionSetVariable);
             a.GetVar("b").Str("broadcastMessage").GetVar("AsBroadcaster").Str("broadcastMessage").Op(kActionGetMember);
             a.Op(kActionSetMember);
             a.Str("on").Int(1).GetVar("b").Str("broadcastMessage").Op(kActionCallMethod).Trace();
         },
         "undefined\n"},
    });
}

TEST(InterpreterTest, ArraysAndEnumerationOrder)
{
    ActionAssembler a;
    a.Str("arr").Int(3).Int(2).Int(1).Int(3).Op(kActionInitArray).Op(kActionSetVariable);
    a.GetVar("arr").Trace();
    a.GetVar("arr").Str("length").Op(kActionGetMember).Trace();
    a.Int(4).Int(1).GetVar("arr").Str("push").Op(kActionCallMethod).Trace();
    a.GetVar("arr").Str("length").Int(2).Op(kActionSetMember).GetVar("arr").Trace();
    a.Int(-1).Op(kActionInitArray).Trace();
    // for (k in {a:1, b:2, c:3}) trace(k): the names come back last made first.
    a.Str("a").Int(1).Str("b").Int(2).Str("c").Int(3).Int(3).Op(kActionInitObject).Op(kActionEnumerate2);
    a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end").Reg(0).Trace().Jump("next").Label("end");
    EXPECT_EQ(RunProgram(a), "1,2,3\n3\n4\n1,2\nundefined\na\nb\nc\n");
}

TEST(InterpreterTest, TryCatchFinallyAndThrow)
{
    ActionAssembler body;
    body.Str("in try").Trace().Str("boom").Op(kActionThrow).Str("not reached").Trace();
    ActionAssembler handler;
    handler.Str("caught ").GetVar("e").Op(kActionAdd2).Trace();
    ActionAssembler fin;
    fin.Str("finally").Trace();
    ActionAssembler a;
    a.Try(body, &handler, "e", -1, &fin).Str("after").Trace();
    EXPECT_EQ(RunProgram(a), "in try\ncaught boom\nfinally\nafter\n");

    // Nothing thrown: the try body jumps over the catch block into the finally block, which
    // runs once as ordinary code.
    ActionAssembler quiet;
    quiet.Str("in try").Trace();
    ActionAssembler e;
    e.Try(quiet, &handler, "e", -1, &fin).Str("after").Trace();
    EXPECT_EQ(RunProgram(e), "in try\nfinally\nafter\n");
    // The catch block ends normally into the finally block.
    ActionAssembler g;
    g.Try(body, &handler, "e", -1, &fin).Str("after").Trace();
    EXPECT_EQ(RunProgram(g), "in try\ncaught boom\nfinally\nafter\n");
    // A throw inside the catch block runs the finally block, then travels on.
    ActionAssembler rethrow;
    rethrow.Str("again").Op(kActionThrow);
    ActionAssembler outerCatch;
    outerCatch.Str("outer ").GetVar("x").Op(kActionAdd2).Trace();
    ActionAssembler inner;
    inner.Try(body, &rethrow, "e", -1, &fin);
    ActionAssembler h;
    h.Try(inner, &outerCatch, "x", -1, nullptr).Str("after").Trace();
    EXPECT_EQ(RunProgram(h), "in try\nfinally\nouter again\nafter\n");

    // A throw from a function travels to the caller's catch, held in a register.
    ActionAssembler thrower;
    thrower.Int(7).Op(kActionThrow);
    ActionAssembler callIt;
    callIt.Int(0).Str("t").Op(kActionCallFunction).Op(kActionPop);
    ActionAssembler catchReg;
    catchReg.Reg(1).Trace();
    ActionAssembler b;
    b.DefineFunction("t", {}, thrower).Try(callIt, &catchReg, "", 1, nullptr).Str("on").Trace();
    EXPECT_EQ(RunProgram(b), "7\non\n");

    // return 1 inside try with a finally: the finally runs, the function still returns 1.
    ActionAssembler ret;
    ret.Int(1).Op(kActionReturn);
    ActionAssembler fin2;
    fin2.Str("cleanup").Trace();
    ActionAssembler fnBody;
    fnBody.Try(ret, nullptr, "", -1, &fin2).Int(2).Op(kActionReturn);
    ActionAssembler c;
    c.DefineFunction("f", {}, fnBody).Int(0).Str("f").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunProgram(c), "cleanup\n1\n");

    // An uncaught throw reports the value; the block stops there.
    ActionAssembler d;
    d.Str("oops").Op(kActionThrow).Str("not reached").Trace();
    EXPECT_EQ(RunProgram(d), "Error: uncaught exception: oops\n");
}

TEST(InterpreterTest, WithScopes)
{
    ActionAssembler body;
    body.GetVar("v").Trace().Str("v").Int(2).Op(kActionSetVariable);
    ActionAssembler a;
    a.Str("o").Str("v").Int(1).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.GetVar("o").With(body).GetVar("o").Str("v").Op(kActionGetMember).Trace().GetVar("v").Trace();
    EXPECT_EQ(RunProgram(a), "1\n2\nundefined\n");
}

// A variable stored in a with block that the object lacks: a property of its prototypes
// takes the store, its setter running on the object; else the store goes on outwards.
TEST(InterpreterTest, AWithObjectsInheritedPropertyTakesAStore)
{
    const Code accessors = Seq({
        Let("p", Obj({})),
        Do(Call(Var("p"), "addProperty",
                {S("x"), Fn({}, Return(Get(Var("this"), S("kept")))),
                 Fn({"v"}, Put(Var("this"), S("kept"), Op2(S("set "), Var("v"), kActionAdd2)))})),
    });
    auto store = [](Code on) {
        return Seq({Let("o", Obj({})), Put(Var("o"), S("__proto__"), on), With(Var("o"), Let("x", I(5))),
                    Out(Get(Var("o"), S("kept"))), Out(TypeOf(Var("x")))});
    };
    RunCases({
        {"a prototype's property", 7, Seq({accessors, store(Var("p"))}), "set 5\nundefined\n"},
        {"a prototype's plain member", 7, Seq({Let("q", Obj({{"x", I(1)}})), store(Var("q"))}), "undefined\nnumber\n"},
    });
}

TEST(InterpreterTest, NativesMathNumberBoolean)
{
    auto call = [](ActionAssembler& a, const char* object, const char* method, std::vector<double> args) {
        for (size_t i = args.size(); i-- > 0;)
            a.Double(args[i]);
        a.Int(int32_t(args.size())).GetVar(object).Str(method).Op(kActionCallMethod).Trace();
    };
    ActionAssembler a;
    call(a, "Math", "max", {1, 5, 3});
    call(a, "Math", "min", {});
    call(a, "Math", "floor", {-1.5});
    call(a, "Math", "round", {2.5});
    call(a, "Math", "pow", {2, 10});
    call(a, "Math", "abs", {-3});
    a.GetVar("Math").Str("PI").Op(kActionGetMember).Trace();
    a.Int(16).Int(1).Int(255).Int(1).Str("Number").Op(kActionNewObject).Str("toString").Op(kActionCallMethod).Trace();
    a.Int(0).Int(1).Str("Boolean").Op(kActionNewObject).Trace();
    a.Str("12px").Int(1).Str("parseInt").Op(kActionCallFunction).Trace();
    a.Str("3.5e2x").Int(1).Str("parseFloat").Op(kActionCallFunction).Trace();
    a.Str("abc").Int(1).Str("isNaN").Op(kActionCallFunction).Trace();
    // Math.random stays in [0, 1).
    a.Int(0).GetVar("Math").Str("random").Op(kActionCallMethod).StoreRegister(0).Int(0).Op(kActionLess2).Trace();
    a.Reg(0).Int(1).Op(kActionLess2).Trace();
    EXPECT_EQ(RunProgram(a), "5\nInfinity\n-2\n3\n1024\n3\n3.14159265358979\nff\nfalse\n12\n350\ntrue\nfalse\ntrue\n");
}

// Bad code and limits: a clear message, the run stops, nothing crashes.
TEST(InterpreterTest, MalformedCodeAndLimits)
{
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"record past the end", {0x96, 0x20, 0x00, 0x07, 0x01}, "reaches past the end"},
        {"cut length field", {0x96, 0x05}, "cut short"},
        {"bad push type", {0x96, 0x02, 0x00, 0x0C, 0x00, 0x00}, "unknown type"},
        {"cut push value", {0x96, 0x03, 0x00, 0x07, 0x01, 0x02, 0x00}, "cut short"},
        {"jump before start", {0x99, 0x02, 0x00, 0x00, 0x80, 0x00}, "before the start"},
        {"function past end", {0x9B, 0x05, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}, "reaches past its block"},
        {"try past end", {0x8F, 0x08, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0x00}, "Try action"},
    };
    for (const Bad& c : cases) {
        Result r = RunBytes(c.bytes, 10);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
    }

    // Try blocks are no calls: nested past the recursion limit, they run. Nested thousands
    // deep, on a thread of a 1 MiB stack, they stop before the native stack ends.
    auto nest = [](int levels) {
        ActionAssembler nested;
        nested.Str("deep").Trace();
        for (int i = 0; i < levels; ++i) {
            ActionAssembler outer;
            outer.Try(nested, nullptr, "", -1, nullptr);
            nested = outer;
        }
        return nested.Bytes();
    };
    Result tries = RunBytes(nest(300), 10);
    EXPECT_TRUE(tries.ok) << tries.out;
    EXPECT_EQ(tries.out, "deep\n");
    Result deep;
    std::vector<uint8_t> deepBytes = nest(4000);
    OnDeepTreeStack([&] { deep = RunBytes(deepBytes, 10); });
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.out.find("nest too deeply"), std::string::npos) << deep.out;
    EXPECT_EQ(deep.out.find("deep\n"), std::string::npos);

    // A jump past the end ends the block quietly.
    Result past = RunBytes({0x99, 0x02, 0x00, 0x00, 0x10, 0x96, 0x02, 0x00, 0x05, 0x01, 0x26}, 10);
    EXPECT_TRUE(past.ok);
    EXPECT_EQ(past.out, "");

    // Endless recursion stops at the recursion limit.
    ActionAssembler self;
    self.Int(0).Str("f").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler rec;
    rec.DefineFunction("f", {}, self).Int(0).Str("f").Op(kActionCallFunction).Str("not reached").Trace();
    Result r1 = RunBytes(rec.Bytes(), 10);
    EXPECT_FALSE(r1.ok);
    EXPECT_NE(r1.out.find("recursion"), std::string::npos) << r1.out;
    EXPECT_EQ(r1.out.find("not reached"), std::string::npos);

    // An endless loop meets the script time limit (0 ms: at the first look at the clock).
    ActionAssembler spin;
    spin.Label("top").Jump("top");
    Result r2 = RunBytes(spin.Bytes(), 10, 0);
    EXPECT_FALSE(r2.ok);
    EXPECT_NE(r2.out.find("time limit"), std::string::npos) << r2.out;

    // A prototype cycle is stored; a lookup that goes round it stops after 256 steps with the
    // recursion message and stops the actions. Names the walk finds before that still read.
    for (int version : {6, 7}) {
        ActionAssembler cycle;
        cycle.Str("a").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
        cycle.Str("b").Str("x").Int(5).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
        cycle.GetVar("a").Str("__proto__").GetVar("b").Op(kActionSetMember);
        cycle.GetVar("b").Str("__proto__").GetVar("a").Op(kActionSetMember);
        cycle.GetVar("a").Str("x").Op(kActionGetMember).Trace();
        cycle.GetVar("a").Str("missing").Op(kActionGetMember).Trace();
        cycle.Str("not reached").Trace();
        Result looped = RunBytes(cycle.Bytes(), version);
        EXPECT_FALSE(looped.ok) << version;
        EXPECT_EQ(looped.out, "5\nError: The prototype chain is too long; all running actions were stopped.\n") << version;
    }
}

// Handler calls that come from another thread while code runs wait for the run to end: at
// most 2048 of them, made in order after it while a debugger is connected, dropped unrun
// otherwise; each answers undefined at once.
TEST(InterpreterTest, HandlerCallsFromAnotherThreadWaitForTheRun)
{
    struct Debugger final : avm1test::QuietNoticeSink {
        bool connected = false;
        bool DebuggerConnected() const override { return connected; }
    };
    for (const bool connected : {false, true}) {
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        Debugger debugger;
        debugger.connected = connected;
        in.SetNoticeSink(&debugger);
        int32_t answered = 0, undefinedAnswers = 0;
        // The script hands over here, as it would at a debugger's stop, while another thread
        // calls the handler 2049 times.
        in.Global()->SetMemberByName("handOver", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
            std::thread other([&] {
                for (int32_t i = 0; i < int32_t(Interpreter::kMaxDeferredCalls) + 1; ++i) {
                    ScriptAtom result = ScriptAtom::Int(-1);
                    if (in.CallHandler(in.Global(), "h", {ScriptAtom::Int(i)}, 8, &result))
                        ++answered;
                    undefinedAnswers += result.IsUndefined() ? 1 : 0;
                }
            });
            other.join();
            in.Trace("waiting " + std::to_string(in.DeferredCallCount()));
            return ScriptAtom();
        })));
        ActionAssembler body;
        body.Str("called ").GetVar("n").Op(kActionStringAdd).Trace();
        ActionAssembler a;
        a.DefineFunction("h", {"n"}, body);
        a.Int(0).Str("handOver").Op(kActionCallFunction).Op(kActionPop).Str("ran").Trace();
        const std::vector<uint8_t> bytes = a.Bytes();
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, nullptr));
        EXPECT_EQ(answered, 2049);
        EXPECT_EQ(undefinedAnswers, 2049);
        EXPECT_EQ(in.DeferredCallCount(), 0u);
        std::string expect = "waiting 2048\nran\n";
        if (connected)
            for (int32_t i = 0; i < 2048; ++i)
                expect += "called " + std::to_string(i) + "\n";
        EXPECT_EQ(out, expect) << connected;
        // Between runs a call from another thread is made at once.
        out.clear();
        std::thread later([&] { in.CallHandler(in.Global(), "h", {ScriptAtom::Int(7)}, 8); });
        later.join();
        EXPECT_EQ(out, "called 7\n");
        in.SetNoticeSink(nullptr);
    }
}

// Every prefix of a real program runs to a clean end or a clear stop.
TEST(InterpreterTest, TruncatedProgramsNeverCrash)
{
    ActionAssembler body;
    body.GetVar("a").GetVar("b").Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler thrower;
    thrower.Const(0).Op(kActionThrow);
    ActionAssembler handler;
    handler.GetVar("e").Trace();
    ActionAssembler a;
    a.ConstantPool({"x", "y"}).DefineFunction("f", {"a", "b"}, body).Try(thrower, &handler, "e", -1, nullptr);
    a.Int(1).Int(2).Int(2).Str("f").Op(kActionCallFunction).Trace().Double(1.5).Str("s").Op(kActionStringAdd).Trace();
    std::vector<uint8_t> all = a.Bytes();
    for (size_t n = 1; n < all.size(); ++n) {
        std::vector<uint8_t> part(all.begin(), all.begin() + long(n));
        RunBytes(part, 10);
    }
    EXPECT_EQ(RunBytes(all, 10).out, "x\n3\n1.5s\n");
}

} // namespace

namespace {

TEST(InterpreterCollectTest, UnreachableObjectsGoReachableOnesStay)
{
    std::string out;
    avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
    // keep = {v: [1, 2]}; then 500 objects nobody keeps.
    ActionAssembler a;
    a.Str("keep").Str("v").Int(2).Int(1).Int(2).Op(avm1::kActionInitArray).Int(1).Op(avm1::kActionInitObject);
    a.Op(avm1::kActionSetVariable);
    a.Str("i").Int(0).Op(avm1::kActionSetVariable).Label("top");
    a.Int(0).Op(avm1::kActionInitObject).Op(avm1::kActionPop);
    a.Str("i").GetVar("i").Op(avm1::kActionIncrement).Op(avm1::kActionSetVariable);
    a.GetVar("i").Int(500).Op(avm1::kActionLess2).If("top");
    std::vector<uint8_t> bytes = a.Bytes();
    // Counting frees most of them while the code runs; the collection takes the rest.
    const size_t before = in.ObjectCount();
    in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
    in.Collect();
    EXPECT_LE(in.ObjectCount(), before + 10);
    ActionAssembler b;
    b.GetVar("keep").Str("v").Op(avm1::kActionGetMember).Trace();
    bytes = b.Bytes();
    in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
    EXPECT_EQ(out, "1,2\n");
}

// Between calls no activation holds the accessor pair every call's `arguments` is read
// through: a collection then must leave it to the interpreter's next call.
TEST(InterpreterCollectTest, ACallAfterACollectionStillReadsItsArguments)
{
    std::string out;
    avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
    // function f(a) { trace(arguments.length + " " + arguments[0]); arguments = "set"; trace(arguments); }
    ActionAssembler body;
    body.GetVar("arguments").Str("length").Op(avm1::kActionGetMember).Str(" ").Op(avm1::kActionAdd2);
    body.GetVar("arguments").Int(0).Op(avm1::kActionGetMember).Op(avm1::kActionAdd2).Trace();
    body.Str("arguments").Str("set").Op(avm1::kActionSetVariable).GetVar("arguments").Trace();
    ActionAssembler define;
    define.DefineFunction("f", {"a"}, body);
    std::vector<uint8_t> bytes = define.Bytes();
    in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
    for (const char* value : {"x", "y", "z"}) {
        in.Collect();
        ActionAssembler call;
        call.Str(value).Int(1).Str("f").Op(avm1::kActionCallFunction).Op(avm1::kActionPop);
        bytes = call.Bytes();
        in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
    }
    EXPECT_EQ(out, "1 x\nset\n1 y\nset\n1 z\nset\n");
}

} // namespace

namespace {

// A call by a name that names nothing tells the console (the player shows it while error
// reporting is on), except for the event handler names objects may leave out; names that
// name something that is no function say nothing.
TEST(InterpreterTest, CallsOfMissingFunctionsAreConsoleWarnings)
{
    for (int version : {5, 8}) {
        std::string out;
        std::vector<std::string> warnings;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.consoleMessage = [&](int32_t id, const std::string& text, const std::string&) {
            warnings.push_back(std::to_string(id) + " " + text);
        };
        ActionAssembler a;
        Seq({Let("o", Obj({{"n", I(1)}})),
             Do(Global("missing", {I(1)})),
             Do(Global("onEnterFrame", {})),
             Do(Call(Var("o"), "absent")),
             Do(Call(Var("o"), "onLoad")),
             Do(Call(Var("o"), "onLoadInit")),
             Do(Call(Var("o"), "n")),
             Do(Call(Var("nothing"), "gone")),
             Out(S("end"))})(a);
        in.RunBlock(a.Bytes().data(), int32_t(a.Bytes().size()), version, nullptr);
        EXPECT_EQ(out, "end\n") << version;
        EXPECT_EQ(warnings, (std::vector<std::string>{"11 missing", "11 absent", "11 gone"})) << version;
    }
}

} // namespace

namespace {

// Calls of functions that make nothing run in the caller's action loop, which switches to
// their frames; running from bytes they nest. Both ways give the same results, throws,
// finally blocks, scopes and limits.
std::string RunBothWays(const ActionAssembler& a, int version = 10)
{
    std::string outs[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        avm1::Interpreter in([&](const std::string& line) { outs[decoded] += line + "\n"; });
        in.decodedActions = decoded != 0;
        const std::vector<uint8_t> bytes = a.Bytes();
        in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr);
    }
    EXPECT_EQ(outs[0], outs[1]);
    return outs[1];
}

constexpr uint16_t kBareCall = kSuppressThis | kSuppressArguments | kSuppressSuper;

// A case of a table: what `build` assembles gives `expect`.
struct NamedProgram {
    const char* name;
    std::function<void(ActionAssembler&)> build;
    const char* expect;
};

ActionAssembler CallByName(const char* name)
{
    ActionAssembler c;
    c.Int(0).Str(name).Op(kActionCallFunction).Op(kActionPop);
    return c;
}

TEST(InterpreterTest, ThrowsLeaveSwitchedCallsToTheirCatchAndFinallyBlocks)
{
    // t leaves values of its own on the stack before it throws.
    ActionAssembler thrower;
    thrower.Int(5).Int(6).Str("boom").Op(kActionThrow).Str("not reached").Trace();
    ActionAssembler caught;
    caught.Str("caught ").Reg(1).Op(kActionAdd2).Trace();
    // c catches t's throw in a register and goes on.
    ActionAssembler catcher;
    catcher.Try(CallByName("t"), &caught, "", 1, nullptr).Str("back").Op(kActionReturn);
    // m runs its finally block as the throw passes it on to the caller two levels up.
    ActionAssembler finMid;
    finMid.Str("fin mid").Trace();
    ActionAssembler mid;
    mid.Try(CallByName("t"), nullptr, "", -1, &finMid).Str("not reached").Trace();
    ActionAssembler outer;
    outer.Int(0).Str("m").Op(kActionCallFunction).Op(kActionPop).Str("not reached").Trace();
    ActionAssembler topCatch;
    topCatch.Str("top caught ").GetVar("e").Op(kActionAdd2).Trace();
    ActionAssembler finTop;
    finTop.Str("fin top").Trace();
    ActionAssembler a;
    a.DefineFunction2("t", 1, kBareCall, {}, thrower);
    a.DefineFunction2("c", 2, kBareCall, {}, catcher);
    a.DefineFunction2("m", 1, kBareCall, {}, mid);
    a.DefineFunction2("o", 1, kBareCall, {}, outer);
    a.Str("keep").Int(0).Str("c").Op(kActionCallFunction).Trace();
    a.Try(CallByName("o"), &topCatch, "e", -1, &finTop).Str("after").Trace().Trace();
    // Uncaught, it ends the block as it would from the block itself.
    a.Int(0).Str("o").Op(kActionCallFunction).Str("not reached").Trace();
    EXPECT_EQ(RunBothWays(a),
              "caught boom\nback\nfin mid\ntop caught boom\nfin top\nafter\nkeep\nfin mid\n"
              "Error: uncaught exception: boom\n");
}

// Push records of several values, as compilers write them: the values go on the stack in
// the record's order, registers past a function's own read the four shared ones (or
// nothing), and every kind of value mixes with every other, from bytes as decoded.
// The bytes of one value of a push record: a register, an integer, a text.
std::vector<uint8_t> PushedRegister(uint8_t r)
{
    return {4, r};
}

std::vector<uint8_t> PushedInteger(int32_t v)
{
    const uint32_t u = uint32_t(v);
    return {7, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

std::vector<uint8_t> PushedText(const std::string& t)
{
    std::vector<uint8_t> b{0};
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    return b;
}

// One push record of the values given (registers, integers, texts).
std::vector<uint8_t> PushRecordOf(std::initializer_list<std::vector<uint8_t>> values)
{
    std::vector<uint8_t> body;
    for (const std::vector<uint8_t>& v : values)
        body.insert(body.end(), v.begin(), v.end());
    std::vector<uint8_t> record{kActionPush, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

TEST(InterpreterTest, PushRecordsOfSeveralValuesPushInTheirOrder)
{
    using Bytes = std::vector<uint8_t>;
    const auto reg = PushedRegister;
    const auto integer = PushedInteger;
    const auto text = PushedText;
    // 2.5: the high word first, each word little-endian.
    const Bytes twoAndAHalf{6, 0x00, 0x00, 0x04, 0x40, 0, 0, 0, 0};
    struct Case {
        std::vector<Bytes> values;
        const char* traced; // top first
    };
    const Case cases[] = {
        {{}, ""},
        {{reg(1)}, "arg\n"},
        {{integer(7)}, "7\n"},
        {{reg(1), integer(7)}, "7\narg\n"},
        {{Bytes{5, 1}, reg(2)}, "two\ntrue\n"},
        {{reg(2), reg(1)}, "arg\ntwo\n"},
        {{reg(9), Bytes{2}}, "null\nundefined\n"},
        {{reg(3), Bytes{3}}, "undefined\nshared\n"},
        {{integer(5), text("x")}, "x\n5\n"},
        {{text("y"), reg(1)}, "arg\ny\n"},
        {{twoAndAHalf, reg(2)}, "two\n2.5\n"},
        {{reg(1), integer(-3), reg(2)}, "two\n-3\narg\n"},
    };
    ActionAssembler body;
    body.Str("two").StoreRegister(2).Op(kActionPop);
    std::string expected;
    for (const Case& c : cases) {
        Bytes record;
        for (const Bytes& v : c.values)
            record.insert(record.end(), v.begin(), v.end());
        body.Op(kActionPush, record);
        for (size_t i = 0; i < c.values.size(); ++i)
            body.Trace();
        expected += c.traced;
    }
    ActionAssembler a;
    a.DefineFunction2("p", 3, kBareCall, {{1, "a"}}, body);
    a.Str("shared").StoreRegister(3).Op(kActionPop);
    a.Str("arg").Int(1).Str("p").Op(kActionCallFunction).Op(kActionPop);
    // Code outside a function has the four shared registers only.
    a.Op(kActionPush, [&] {
        Bytes b = reg(3);
        const Bytes one = integer(1);
        b.insert(b.end(), one.begin(), one.end());
        return b;
    }());
    a.Trace().Trace();
    EXPECT_EQ(RunBothWays(a), expected + "1\nshared\n");
}

TEST(InterpreterTest, SwitchedCallsReturnTheirValuesInTheirOwnScopes)
{
    // r returns from a try block through its finally block; u runs off its end with values
    // left on the stack; g reads k in the scope it captured, not the caller's with block.
    ActionAssembler ret;
    ret.Int(1).Op(kActionReturn);
    ActionAssembler cleanup;
    cleanup.Str("cleanup").Trace();
    ActionAssembler r;
    r.Try(ret, nullptr, "", -1, &cleanup).Int(2).Op(kActionReturn);
    ActionAssembler u;
    u.Int(7).Int(8);
    ActionAssembler g;
    g.GetVar("k").Op(kActionReturn);
    ActionAssembler inWith;
    inWith.Int(0).Str("g").Op(kActionCallFunction).Trace().GetVar("k").Trace();
    // sq(x) = x * x, called in a loop of registers as a sum of squares.
    ActionAssembler sq;
    sq.Reg(1).Reg(1).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler sum;
    sum.Int(0).StoreRegister(2).Op(kActionPop).Int(0).StoreRegister(3).Op(kActionPop);
    sum.Label("top").Reg(3).Reg(1).Op(kActionLess2).Op(kActionNot).If("done");
    sum.Reg(3).Int(1).Str("sq").Op(kActionCallFunction).Reg(2).Op(kActionAdd2).StoreRegister(2).Op(kActionPop);
    sum.Reg(3).Op(kActionIncrement).StoreRegister(3).Op(kActionPop).Jump("top");
    sum.Label("done").Reg(2).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("r", 1, kBareCall, {}, r);
    a.DefineFunction2("u", 1, kBareCall, {}, u);
    a.DefineFunction2("g", 1, kBareCall, {}, g);
    a.DefineFunction2("sq", 2, kBareCall, {{1, "x"}}, sq);
    a.DefineFunction2("sum", 4, kBareCall, {{1, "n"}}, sum);
    a.Str("k").Str("global").Op(kActionSetVariable);
    a.Str("o").Str("k").Str("with").Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.Str("below").Int(0).Str("r").Op(kActionCallFunction).Trace();
    a.Int(0).Str("u").Op(kActionCallFunction).Trace().Trace();
    a.GetVar("o").With(inWith);
    a.Int(100).Int(1).Str("sum").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunBothWays(a), "cleanup\n1\nundefined\nbelow\nglobal\nwith\n328350\n");
}

// Calls the action loop makes in place, each against the general call (from bytes) and
// what it gives: the parameters' registers of a function that finds nothing else for them,
// and those of one with preloads or a parameter past its registers; arguments missing or
// left over; a function stored anew between two calls; a callee that leaves values of its
// own on the stack or takes the caller's; a count that names no call the loop makes.
TEST(InterpreterTest, CallsMadeInPlaceGiveWhatTheGeneralCallGives)
{
    struct Case {
        const char* name;
        uint8_t registers;
        uint16_t flags;
        std::vector<Param> params;
        std::function<void(ActionAssembler&)> body;
        std::function<void(ActionAssembler&)> call;
        const char* traced;
    };
    const auto difference = [](ActionAssembler& b) { b.Reg(1).Reg(2).Op(kActionSubtract).Op(kActionReturn); };
    const auto callWith = [](std::vector<int32_t> args) {
        return [args](ActionAssembler& a) {
            for (auto it = args.rbegin(); it != args.rend(); ++it)
                a.Int(*it);
            a.Int(int32_t(args.size())).Str("f").Op(kActionCallFunction).Trace();
        };
    };
    const auto callBelow = [](ActionAssembler& a) {
        a.Str("below").Int(3).Int(1).Str("f").Op(kActionCallFunction).Trace().Trace();
    };
    const Case cases[] = {
        {"parameters in registers", 3, kBareCall, {{1, "a"}, {2, "b"}}, difference, callWith({7, 3}), "4\n"},
        {"an argument missing", 3, kBareCall, {{1, "a"}, {2, "b"}},
         [](ActionAssembler& b) { b.Reg(2).Op(kActionTypeOf).Op(kActionReturn); }, callWith({7}), "undefined\n"},
        {"an argument left over", 3, kBareCall, {{1, "a"}, {2, "b"}}, difference, callWith({9, 4, 100}), "5\n"},
        {"no arguments", 2, kBareCall, {{1, "a"}},
         [](ActionAssembler& b) { b.Reg(1).Op(kActionTypeOf).Op(kActionReturn); }, callWith({}), "undefined\n"},
        {"_global preloaded", 3, kBareCall | kPreloadGlobal, {{2, "a"}},
         [](ActionAssembler& b) { b.Reg(1).Str("k").Op(kActionGetMember).Reg(2).Op(kActionAdd2).Op(kActionReturn); },
         callWith({5}), "global5\n"},
        {"a parameter past its registers", 2, kBareCall, {{1, "a"}, {6, "b"}},
         [](ActionAssembler& b) { b.Reg(6).Op(kActionTypeOf).Reg(1).Op(kActionAdd2).Op(kActionReturn); },
         callWith({1, 2}), "undefined1\n"},
        {"stored anew between calls", 3, kBareCall, {{1, "a"}, {2, "b"}}, difference,
         [](ActionAssembler& a) {
             a.Int(1).Int(8).Int(2).Str("f").Op(kActionCallFunction).Trace();
             ActionAssembler sum;
             sum.Reg(1).Reg(2).Op(kActionAdd2).Op(kActionReturn);
             a.DefineFunction2("f", 3, kBareCall, {{1, "a"}, {2, "b"}}, sum);
             a.Int(1).Int(8).Int(2).Str("f").Op(kActionCallFunction).Trace();
         },
         "7\n9\n"},
        {"values left on the stack", 2, kBareCall, {{1, "a"}},
         [](ActionAssembler& b) { b.Int(1).Int(2).Reg(1).Op(kActionReturn); }, callBelow, "3\nbelow\n"},
        {"the caller's values taken", 1, kBareCall, {},
         [](ActionAssembler& b) { b.Op(kActionPop).Op(kActionPop).Str("mine").Op(kActionReturn); },
         [](ActionAssembler& a) {
             a.Str("kept").Str("one").Str("two").Int(0).Str("f").Op(kActionCallFunction).Trace().Trace();
         },
         "mine\nkept\n"},
        {"nothing returned", 2, kBareCall, {{1, "a"}}, [](ActionAssembler& b) { b.Reg(1).Reg(1); }, callBelow,
         "undefined\nbelow\n"},
        {"a count below nothing", 3, kBareCall, {{1, "a"}, {2, "b"}}, difference,
         [](ActionAssembler& a) { a.Int(-1).Str("f").Op(kActionCallFunction).Op(kActionTypeOf).Trace(); },
         "number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActionAssembler body;
        c.body(body);
        ActionAssembler a;
        a.DefineFunction2("f", c.registers, c.flags, c.params, body);
        a.Str("k").Str("global").Op(kActionSetVariable);
        c.call(a);
        EXPECT_EQ(RunBothWays(a), c.traced);
    }
}

TEST(InterpreterTest, SwitchedRecursionStopsAtTheLimitAsNestedCallsDo)
{
    // f counts its calls into n and calls itself without end; the run stops at the same
    // depth with the same error, whichever way the calls are made, and the next run starts
    // clean.
    ActionAssembler self;
    self.Str("n").GetVar("n").Op(kActionIncrement).Op(kActionSetVariable);
    self.Int(0).Str("f").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler bare;
    bare.Str("n").Int(0).Op(kActionSetVariable).DefineFunction2("f", 1, kBareCall, {}, self);
    bare.Str("x").Int(0).Str("f").Op(kActionCallFunction).Str("not reached").Trace();
    ActionAssembler plain;
    plain.Str("n").Int(0).Op(kActionSetVariable).DefineFunction("f", {}, self);
    plain.Str("x").Int(0).Str("f").Op(kActionCallFunction).Str("not reached").Trace();
    ActionAssembler after;
    after.GetVar("n").Trace().Int(3).Int(1).Str("down").Op(kActionCallFunction).Trace();
    ActionAssembler down;
    down.Reg(1).Int(1).Op(kActionLess2).If("end");
    down.Reg(1).Op(kActionDecrement).Int(1).Str("down").Op(kActionCallFunction).Reg(1).Op(kActionAdd2).Op(kActionReturn);
    down.Label("end").Int(0).Op(kActionReturn);
    ActionAssembler defineDown;
    defineDown.DefineFunction2("down", 2, kBareCall, {{1, "n"}}, down);
    const std::string tooDeep =
        "Error: 256 levels of recursion were exceeded in one action list; all running actions were stopped.\n";
    for (const ActionAssembler* program : {&bare, &plain}) {
        for (int decoded = 0; decoded < 2; ++decoded) {
            std::string out;
            avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
            in.decodedActions = decoded != 0;
            const ActionAssembler* runs[] = {&defineDown, program, &after, program, &after};
            for (const ActionAssembler* run : runs) {
                const std::vector<uint8_t> bytes = run->Bytes();
                in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
                in.ClearAbort();
            }
            const std::string calls = "255\n";
            EXPECT_EQ(out, tooDeep + calls + "6\n" + tooDeep + calls + "6\n")
                << (program == &bare ? "bare" : "plain") << ", decoded " << decoded;
        }
    }
}

TEST(InterpreterTest, ANativeCallsBackIntoSwitchedCalls)
{
    // arr.sort(byValue), where byValue calls diff: the sort nests, the calls inside it switch.
    ActionAssembler diff;
    diff.Reg(1).Reg(2).Op(kActionSubtract).Op(kActionReturn);
    ActionAssembler byValue;
    byValue.Reg(2).Reg(1).Int(2).Str("diff").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler sorted;
    sorted.GetVar("byValue").Int(1).GetVar("arr").Str("sort").Op(kActionCallMethod).Op(kActionPop);
    sorted.GetVar("arr").Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("diff", 3, kBareCall, {{1, "a"}, {2, "b"}}, diff);
    a.DefineFunction2("byValue", 3, kBareCall, {{1, "a"}, {2, "b"}}, byValue);
    a.DefineFunction2("sorted", 1, kBareCall, {}, sorted);
    a.Str("arr").Int(2).Int(10).Int(-4).Int(1).Int(3).Int(5).Op(kActionInitArray).Op(kActionSetVariable);
    a.Str("x").Int(0).Str("sorted").Op(kActionCallFunction).Trace().Trace();
    EXPECT_EQ(RunBothWays(a), "-4,1,2,3,10\nx\n");
}

TEST(InterpreterTest, CallsByNameFindWhatTheNameHoldsAtEachCall)
{
    // one() stores two in g on its first call, so that the next calls of g reach two; rec(n)
    // stores other in rec when n is 3, so that the recursion's deeper call reaches other.
    ActionAssembler one;
    one.Str("g").GetVar("two").Op(kActionSetVariable).Str("one").Op(kActionReturn);
    ActionAssembler two;
    two.Str("two").Op(kActionReturn);
    ActionAssembler other;
    other.Int(1000).Op(kActionReturn);
    ActionAssembler rec;
    rec.Reg(1).Int(1).Op(kActionLess2).If("end");
    rec.Reg(1).Int(3).Op(kActionEquals2).Op(kActionNot).If("deeper");
    rec.Str("rec").GetVar("other").Op(kActionSetVariable);
    rec.Label("deeper").Reg(1).Reg(1).Op(kActionDecrement).Int(1).Str("rec").Op(kActionCallFunction);
    rec.Op(kActionAdd2).Op(kActionReturn);
    rec.Label("end").Int(0).Op(kActionReturn);
    ActionAssembler loop;
    loop.Int(0).StoreRegister(1).Op(kActionPop).Label("top");
    loop.Int(0).Str("g").Op(kActionCallFunction).Trace();
    loop.Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop);
    loop.Reg(1).Int(3).Op(kActionLess2).If("top");
    loop.Int(5).Int(1).Str("rec").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("one", 1, kBareCall, {}, one);
    a.DefineFunction2("two", 1, kBareCall, {}, two);
    a.DefineFunction2("other", 2, kBareCall, {{1, "n"}}, other);
    a.DefineFunction2("rec", 2, kBareCall, {{1, "n"}}, rec);
    a.DefineFunction2("loop", 2, kBareCall, {}, loop);
    a.Str("g").GetVar("one").Op(kActionSetVariable);
    a.Int(0).Str("loop").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunBothWays(a), "one\ntwo\ntwo\n1012\n");
}

TEST(InterpreterTest, CallsByNameThatTheQuickLookupLeavesToTheGeneralRules)
{
    // A global function behind a getter (the getter runs at each call), one named with an
    // underscore and four units, one of six arguments, and a count beyond the stack; each
    // called from a bare function, whose calls the loop makes in place.
    ActionAssembler sq;
    sq.Reg(1).Reg(1).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler getter;
    getter.Str("got").Trace().GetVar("sq").Op(kActionReturn);
    ActionAssembler under;
    under.Str("under").Op(kActionReturn);
    ActionAssembler six;
    six.Reg(1).Reg(2).Op(kActionAdd2).Reg(3).Op(kActionAdd2).Reg(4).Op(kActionAdd2);
    six.Reg(5).Op(kActionAdd2).Reg(6).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler calls;
    calls.Int(3).Int(1).Str("viaGetter").Op(kActionCallFunction).Trace();
    calls.Int(4).Int(1).Str("viaGetter").Op(kActionCallFunction).Trace();
    calls.Int(0).Str("_und").Op(kActionCallFunction).Trace();
    calls.Int(6).Int(5).Int(4).Int(3).Int(2).Int(1).Int(6).Str("six").Op(kActionCallFunction).Trace();
    calls.Int(2).Int(1).Int(9).Str("six").Op(kActionCallFunction).Trace();
    calls.Int(0).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("sq", 2, kBareCall, {{1, "x"}}, sq);
    a.DefineFunction2("getter", 1, kBareCall, {}, getter);
    a.DefineFunction2("_und", 1, kBareCall, {}, under);
    a.DefineFunction2("six", 7, kBareCall, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}}, six);
    a.DefineFunction2("calls", 1, kBareCall, {}, calls);
    a.Null().GetVar("getter").Str("viaGetter").Int(3).GetVar("_global").Str("addProperty");
    a.Op(kActionCallMethod).Op(kActionPop);
    a.Int(0).Str("calls").Op(kActionCallFunction).Op(kActionPop);
    EXPECT_EQ(RunBothWays(a), "got\n9\ngot\n16\nunder\n21\nNaN\n");
}

TEST(InterpreterTest, PushRecordsInARowKeepTheirOwnPlacesAndRanges)
{
    // Three push records in a row, run from the first and jumped into at the second; a with
    // block whose body ends in a push record that the code after it continues, and a try
    // block whose body does so into its finally block, in a function and at the top of a
    // block.
    ActionAssembler rows;
    rows.Int(1).Int(2).Int(3).Op(kActionAdd2).Op(kActionAdd2).Trace();
    rows.Jump("mid").Label("top").Int(100).Label("mid").Int(20).Int(3).Op(kActionAdd2).Trace();
    ActionAssembler inWith;
    inWith.GetVar("k").Trace().Int(5);
    ActionAssembler inTry;
    inTry.GetVar("k").Trace().Int(6);
    ActionAssembler cleanup;
    cleanup.Str("cleanup").Trace();
    ActionAssembler blocks;
    blocks.GetVar("o").With(inWith).Str("k").Op(kActionGetVariable).Trace().Trace();
    blocks.Try(inTry, nullptr, "", -1, &cleanup).Str("k").Op(kActionGetVariable).Trace().Trace();
    ActionAssembler inFunction = rows;
    inFunction.GetVar("o").With(inWith).Str("k").Op(kActionGetVariable).Trace().Trace();
    inFunction.Try(inTry, nullptr, "", -1, &cleanup).Str("k").Op(kActionGetVariable).Trace().Trace();
    ActionAssembler a;
    a.Str("k").Str("global").Op(kActionSetVariable);
    a.Str("o").Str("k").Str("with").Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.DefineFunction2("f", 1, kBareCall, {}, inFunction);
    a.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop);
    const ActionAssembler* parts[] = {&rows, &blocks};
    for (const ActionAssembler* part : parts) {
        const std::vector<uint8_t> bytes = part->Bytes(false);
        a.Raw(bytes);
    }
    const std::string once = "6\n23\nwith\nglobal\n5\nglobal\ncleanup\nglobal\n6\n";
    EXPECT_EQ(RunBothWays(a), once + once);
}

TEST(InterpreterTest, SwitchedCallsAddNothingToTheMachineStack)
{
    // down(n) calls itself n levels deep, where the native probe notes where the machine
    // stack stands: from the decoded form 200 levels stand where one does; from bytes each
    // level nests.
    ActionAssembler down;
    down.Reg(1).Int(1).Op(kActionLess2).Op(kActionNot).If("deeper");
    down.Int(0).Str("probe").Op(kActionCallFunction).Op(kActionReturn);
    down.Label("deeper").Reg(1).Op(kActionDecrement).Int(1).Str("down").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("down", 2, kBareCall, {{1, "n"}}, down);
    a.Int(1).Int(1).Str("down").Op(kActionCallFunction).Op(kActionPop);
    a.Int(200).Int(1).Str("down").Op(kActionCallFunction).Op(kActionPop);
    for (int decoded = 0; decoded < 2; ++decoded) {
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.decodedActions = decoded != 0;
        std::vector<uintptr_t> at;
        in.Global()->SetMemberByName("probe", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
            at.push_back(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
            return ScriptAtom();
        })));
        const std::vector<uint8_t> bytes = a.Bytes();
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << out;
        ASSERT_EQ(at.size(), 2u) << out;
        if (decoded)
            EXPECT_EQ(at[1], at[0]);
        else
            EXPECT_GT(at[0], at[1] + 199 * 100);
    }
}

} // namespace

namespace {

// A with block and a catch block inside a switched call make scope nodes only the call's frame
// holds; the collector, running while the blocks make many objects, must leave them be.
TEST(InterpreterTest, ScopesMadeInsideSwitchedCallsOutliveCollections)
{
    ActionAssembler churn;
    churn.Int(0).StoreRegister(1).Op(kActionPop).Label("top");
    churn.Int(0).Op(kActionInitObject).Op(kActionPop);
    churn.Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop);
    churn.Reg(1).Int(30000).Op(kActionLess2).If("top");
    churn.GetVar("a").Trace();
    ActionAssembler w;
    w.Str("a").Str("kept by with").Int(1).Op(kActionInitObject).With(churn);
    ActionAssembler thrower;
    thrower.Str("thrown").Op(kActionThrow);
    ActionAssembler caught;
    caught.Int(0).StoreRegister(1).Op(kActionPop).Label("top");
    caught.Int(0).Op(kActionInitObject).Op(kActionPop);
    caught.Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop);
    caught.Reg(1).Int(30000).Op(kActionLess2).If("top");
    caught.GetVar("e").Trace();
    ActionAssembler c;
    c.Try(thrower, &caught, "e", -1, nullptr);
    ActionAssembler a;
    a.DefineFunction2("w", 2, kBareCall, {}, w);
    a.DefineFunction2("c", 2, kBareCall, {}, c);
    a.Int(0).Str("w").Op(kActionCallFunction).Op(kActionPop);
    a.Int(0).Str("c").Op(kActionCallFunction).Op(kActionPop);
    EXPECT_EQ(RunBothWays(a), "kept by with\nthrown\n");
}

// Loops in the run's local register 0 making `count` objects, so that the collector runs.
ActionAssembler Churn(int32_t count)
{
    ActionAssembler churn;
    churn.Int(0).StoreRegister(0).Op(kActionPop).Label("churn");
    churn.Int(0).Op(kActionInitObject).Op(kActionPop);
    churn.Reg(0).Op(kActionIncrement).StoreRegister(0).Op(kActionPop);
    churn.Reg(0).Int(count).Op(kActionLess2).If("churn");
    return churn;
}

// Switched calls reuse the frames of the calls that ended at their depth; a closure made under
// one (by a function that nests) keeps the scope it captured after that frame serves others.
TEST(InterpreterTest, ClosuresMadeUnderReusedFramesKeepWhatTheyCaptured)
{
    ActionAssembler inner;
    inner.GetVar("v").Op(kActionReturn);
    ActionAssembler make;
    make.DefineFunction("", {}, inner).Op(kActionReturn);
    ActionAssembler wrap;
    wrap.Reg(1).Int(1).Str("make").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler deep;
    deep.Reg(1).Int(1).Op(kActionLess2).If("end");
    deep.Reg(1).Op(kActionDecrement).Int(1).Str("deep").Op(kActionCallFunction).Op(kActionReturn);
    deep.Label("end").Int(50).Int(1).Str("wrap").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction("make", {"v"}, make);
    a.DefineFunction2("wrap", 2, kBareCall, {{1, "n"}}, wrap);
    a.DefineFunction2("deep", 2, kBareCall, {{1, "n"}}, deep);
    a.Str("f1").Int(1).Int(1).Str("wrap").Op(kActionCallFunction).Op(kActionSetVariable);
    a.Str("f2").Int(2).Int(1).Str("wrap").Op(kActionCallFunction).Op(kActionSetVariable);
    a.Str("f3").Int(200).Int(1).Str("deep").Op(kActionCallFunction).Op(kActionSetVariable);
    a.Str("f4").Int(3).Int(1).Str("wrap").Op(kActionCallFunction).Op(kActionSetVariable);
    const ActionAssembler churn = Churn(30000);
    a.Raw(churn.Bytes(false));
    for (const char* f : {"f1", "f2", "f3", "f4"})
        a.Int(0).Str(f).Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunBothWays(a), "1\n2\n50\n3\n");
}

// A throw from near the depth limit passes through every switched call at once, each with
// values of its own on the stack, to the catch at the top; calls as deep run again after it,
// and the caller's stack is as it was.
TEST(InterpreterTest, AThrowUnwindsManySwitchedCallsAtOnce)
{
    ActionAssembler down;
    down.Reg(1).Int(1).Op(kActionLess2).If("end");
    down.Int(7).Int(8).Reg(1).Op(kActionDecrement).Int(1).Str("down").Op(kActionCallFunction).Op(kActionReturn);
    down.Label("end").Str("bottom").Op(kActionThrow);
    ActionAssembler sum;
    sum.Reg(1).Int(1).Op(kActionLess2).If("end");
    sum.Reg(1).Op(kActionDecrement).Int(1).Str("sum").Op(kActionCallFunction).Reg(1).Op(kActionAdd2).Op(kActionReturn);
    sum.Label("end").Int(0).Op(kActionReturn);
    ActionAssembler body;
    body.Int(250).Int(1).Str("down").Op(kActionCallFunction).Op(kActionPop).Str("not reached").Trace();
    ActionAssembler caught;
    caught.GetVar("e").Trace();
    ActionAssembler a;
    a.DefineFunction2("down", 2, kBareCall, {{1, "n"}}, down);
    a.DefineFunction2("sum", 2, kBareCall, {{1, "n"}}, sum);
    a.Str("keep");
    for (int i = 0; i < 2; ++i) {
        a.Try(body, &caught, "e", -1, nullptr);
        a.Int(250).Int(1).Str("sum").Op(kActionCallFunction).Trace();
    }
    a.Trace();
    EXPECT_EQ(RunBothWays(a), "bottom\n31375\nbottom\n31375\nkeep\n");
}

// One call site of a global function by name in a loop: what happens to the global member
// between its runs (another function, a getter, a delete, a value that is no function) applies
// at the site's next run, which found the member there before; with the call's count and
// name pushed apart and in one push record.
TEST(InterpreterTest, ACallSiteSeesTheGlobalFunctionsChanges)
{
    const std::vector<NamedProgram> changes = {
        {"unchanged", [](ActionAssembler&) {}, "1\n1\n1\n"},
        {"stored again", [](ActionAssembler& a) { a.Str("f").GetVar("one").Op(kActionSetVariable); }, "1\n1\n1\n"},
        {"redefined", [](ActionAssembler& a) { a.Str("f").GetVar("two").Op(kActionSetVariable); }, "1\n2\n2\n"},
        {"a getter",
         [](ActionAssembler& a) {
             ActionAssembler getter;
             getter.GetVar("two").Op(kActionReturn);
             a.Null().DefineFunction("", {}, getter).Str("f").Int(3).GetVar("_global").Str("addProperty");
             a.Op(kActionCallMethod).Op(kActionPop);
         },
         "1\n2\n2\n"},
        {"deleted", [](ActionAssembler& a) { a.Str("f").Op(kActionDelete2).Op(kActionPop); },
         "1\nundefined\nundefined\n"},
        {"no function", [](ActionAssembler& a) { a.Str("f").Int(5).Op(kActionSetVariable); },
         "1\nundefined\nundefined\n"},
        {"a native", [](ActionAssembler& a) { a.Str("f").GetVar("String").Op(kActionSetVariable); }, "1\n\n\n"},
    };
    const std::function<void(ActionAssembler&)> sites[] = {
        [](ActionAssembler& b) { b.Int(0).Str("f").Op(kActionCallFunction).Trace(); },
        [](ActionAssembler& b) {
            b.Raw(PushRecordOf({PushedInteger(0), PushedText("f")})).Op(kActionCallFunction).Trace();
        },
    };
    for (const NamedProgram& c : changes) {
        for (size_t s = 0; s < std::size(sites); ++s) {
            ActionAssembler one, two;
            one.Int(1).Op(kActionReturn);
            two.Int(2).Op(kActionReturn);
            const ActionAssembler body = ThreeRuns(1, sites[s], c.build);
            ActionAssembler a;
            a.DefineFunction2("one", 1, kBareCall, {}, one);
            a.DefineFunction2("two", 1, kBareCall, {}, two);
            a.Str("f").GetVar("one").Op(kActionSetVariable);
            a.DefineFunction2("run", 2, kBareCall, {}, body);
            a.Int(0).Str("run").Op(kActionCallFunction).Op(kActionPop);
            EXPECT_EQ(RunBothWays(a), c.expect) << c.name << " site " << s;
        }
    }
}

// A function whose scope holds no clip acts on the timeline that calls it: called in turn from
// two timelines, at depths whose records the calls reuse, with the count and name in one push
// record, each call marks its own caller's clip, called from the timeline's clip object and
// from a function of the global object's scope between.
TEST(InterpreterTest, AFunctionOfNoClipCalledInTurnFromTwoTimelinesActsOnEach)
{
    Interpreter in([](const std::string&) {});
    ScriptThread a(nullptr), b(nullptr);
    // mark(v) { v = 1 }; via(v) { mark(v) }, defined where no timeline runs.
    ActionAssembler mark, via, define, run;
    mark.Reg(1).Int(1).Op(kActionSetVariable);
    via.Raw(PushRecordOf({PushedRegister(1), PushedInteger(1), PushedText("mark")})).Op(kActionCallFunction);
    via.Op(kActionPop);
    define.DefineFunction2("mark", 2, kBareCall, {{1, "v"}}, mark);
    define.DefineFunction2("via", 2, kBareCall, {{1, "v"}}, via);
    const std::vector<uint8_t> defining = define.Bytes();
    ASSERT_TRUE(in.RunBlock(defining.data(), int32_t(defining.size()), 8, nullptr));
    // Each timeline's clip object holds mark as its own member.
    // Each call twice: the first finds what the second takes again.
    run.GetVar("this").Str("mark").GetVar("mark").Op(kActionSetMember);
    for (int i = 0; i < 2; ++i) {
        run.Raw(PushRecordOf({PushedText("direct"), PushedInteger(1), PushedText("mark")})).Op(kActionCallFunction);
        run.Op(kActionPop);
        run.Raw(PushRecordOf({PushedText("deep"), PushedInteger(1), PushedText("via")})).Op(kActionCallFunction);
        run.Op(kActionPop);
    }
    const std::vector<uint8_t> bytes = run.Bytes();
    std::string seen;
    for (ScriptThread* t : {&a, &b, &a}) {
        ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 8, t));
        Interpreter::Entry entry{in.Heap()};
        for (ScriptThread* clip : {&a, &b})
            for (const char* name : {"direct", "deep"})
                seen += in.ToUtf8(in.GetMemberUtf8(in.ClipObject(clip), name)) + " ";
        seen += "\n";
        in.SetMemberByName(in.ClipObject(t), "direct", ScriptAtom());
        in.SetMemberByName(in.ClipObject(t), "deep", ScriptAtom());
    }
    EXPECT_EQ(seen, "1 1 undefined undefined \nundefined undefined 1 1 \n1 1 undefined undefined \n");
    Interpreter::Entry entry{in.Heap()};
    in.ClipRemoved(&a);
    in.ClipRemoved(&b);
}

// A getter runs in a loop of its own under the switched calls that read it, and switches
// into the calls it makes; the readers go on with its value.
TEST(InterpreterTest, AGetterCallsBackIntoSwitchedCalls)
{
    ActionAssembler twice;
    twice.Reg(1).Reg(1).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler getter;
    getter.Int(21).Int(1).Str("twice").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler reader;
    reader.Reg(1).Int(1).Op(kActionLess2).If("end");
    reader.Reg(1).Op(kActionDecrement).Int(1).Str("reader").Op(kActionCallFunction);
    reader.GetVar("o").Str("p").Op(kActionGetMember).Op(kActionAdd2).Op(kActionReturn);
    reader.Label("end").GetVar("o").Str("p").Op(kActionGetMember).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("twice", 2, kBareCall, {{1, "x"}}, twice);
    a.DefineFunction2("getter", 1, kBareCall, {}, getter);
    a.DefineFunction2("reader", 2, kBareCall, {{1, "n"}}, reader);
    a.Str("o").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
    a.Null().GetVar("getter").Str("p").Int(3).GetVar("o").Str("addProperty").Op(kActionCallMethod).Op(kActionPop);
    a.Int(100).Int(1).Str("reader").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunBothWays(a), "4242\n");
}

} // namespace

namespace {

// A call that makes nothing fills its window of registers from the operand stack where the
// arguments lie; the results match the nested call's, which fills them from a copy.
TEST(InterpreterTest, CallsThatMakeNothingFillTheirRegistersAsNestedCallsDo)
{
    const std::vector<NamedProgram> programs = {
        {"a missing argument is undefined, over a preload of its register too",
         [](ActionAssembler& a) {
             ActionAssembler p;
             p.Reg(1).Trace().Reg(2).Trace();
             a.DefineFunction2("p", 3, kBareCall | kPreloadGlobal, {{1, "a"}, {2, "b"}}, p);
             a.Int(0).Str("p").Op(kActionCallFunction).Op(kActionPop);
             a.Int(5).Int(1).Str("p").Op(kActionCallFunction).Op(kActionPop);
         },
         "undefined\nundefined\n5\nundefined\n"},
        {"preloads in their order, then the parameters; registers beyond the count go nowhere",
         [](ActionAssembler& a) {
             ActionAssembler p;
             p.Reg(1).GetVar("_global").Op(kActionStrictEquals).Trace().Reg(2).Trace();
             a.DefineFunction2("p", 3, kBareCall | kPreloadGlobal, {{2, "a"}, {7, "far"}}, p);
             a.Int(9).Int(8).Int(2).Str("p").Op(kActionCallFunction).Op(kActionPop);
         },
         "true\n8\n"},
        {"registers read after a nested call that used the same numbers",
         [](ActionAssembler& a) {
             // g(x) { r2 = 100; r3 = 1000; return x + r2 }
             ActionAssembler g;
             g.Int(100).StoreRegister(2).Op(kActionPop).Int(1000).StoreRegister(3).Op(kActionPop);
             g.Reg(1).Reg(2).Op(kActionAdd2).Op(kActionReturn);
             // f(a, b) { r3 = a * 10; r4 = g(b); return r3 + r4 + a }
             ActionAssembler f;
             f.Reg(1).Int(10).Op(kActionMultiply).StoreRegister(3).Op(kActionPop);
             f.Reg(2).Int(1).Str("g").Op(kActionCallFunction).StoreRegister(4).Op(kActionPop);
             f.Reg(3).Reg(4).Op(kActionAdd2).Reg(1).Op(kActionAdd2).Op(kActionReturn);
             a.DefineFunction2("g", 4, kBareCall, {{1, "x"}}, g);
             a.DefineFunction2("f", 5, kBareCall, {{1, "a"}, {2, "b"}}, f);
             a.Int(2).Int(1).Int(2).Str("f").Op(kActionCallFunction).Trace();
         },
         "113\n"},
        {"arguments, preloaded or as the activation's variable",
         [](ActionAssembler& a) {
             ActionAssembler pre;
             pre.Reg(1).Str("length").Op(kActionGetMember).Trace().Reg(1).Int(2).Op(kActionGetMember).Trace();
             ActionAssembler named;
             named.GetVar("arguments").Str("length").Op(kActionGetMember).Trace();
             ActionAssembler suppressed;
             suppressed.GetVar("arguments").Trace();
             a.DefineFunction2("pre", 2, kSuppressThis | kSuppressSuper | kPreloadArguments, {}, pre);
             a.DefineFunction2("named", 1, kSuppressThis | kSuppressSuper, {}, named);
             a.DefineFunction2("suppressed", 1, kBareCall, {}, suppressed);
             for (const char* fn : {"pre", "named", "suppressed"})
                 a.Str("c").Str("b").Str("a").Int(3).Str(fn).Op(kActionCallFunction).Op(kActionPop);
         },
         "3\nc\n3\nundefined\n"},
        {"this, preloaded or as the activation's variable, of a method call",
         [](ActionAssembler& a) {
             ActionAssembler pre;
             pre.Reg(1).Str("k").Op(kActionGetMember).Op(kActionReturn);
             ActionAssembler named;
             named.GetVar("this").Str("k").Op(kActionGetMember).Op(kActionReturn);
             a.DefineFunction2("pre", 2, kSuppressArguments | kSuppressSuper | kPreloadThis, {}, pre);
             a.DefineFunction2("named", 1, kSuppressArguments | kSuppressSuper, {}, named);
             a.Str("o").Str("k").Str("own").Str("pre").GetVar("pre").Str("named").GetVar("named").Int(3);
             a.Op(kActionInitObject).Op(kActionSetVariable);
             a.Int(0).GetVar("o").Str("pre").Op(kActionCallMethod).Trace();
             a.Int(0).GetVar("o").Str("named").Op(kActionCallMethod).Trace();
             // Called by name, neither has an object for this.
             a.Int(0).Str("pre").Op(kActionCallFunction).Trace();
         },
         "own\nown\nundefined\n"},
        {"super, preloaded or as the activation's variable",
         [](ActionAssembler& a) {
             // B.prototype.m calls A.prototype.m through super; A's m returns "A".
             ActionAssembler am;
             am.Str("A").Op(kActionReturn);
             ActionAssembler pre;
             pre.Int(0).Reg(1).Str("m").Op(kActionCallMethod).Op(kActionReturn);
             ActionAssembler named;
             named.Int(0).GetVar("super").Str("m").Op(kActionCallMethod).Op(kActionReturn);
             ActionAssembler empty;
             a.DefineFunction("A", {}, empty).DefineFunction("B", {}, empty);
             a.GetVar("A").Str("prototype").Op(kActionGetMember).Str("m");
             a.DefineFunction2("", 1, kBareCall, {}, am).Op(kActionSetMember);
             a.GetVar("B").GetVar("A").Op(kActionExtends);
             a.GetVar("B").Str("prototype").Op(kActionGetMember).Str("pre");
             a.DefineFunction2("", 2, kSuppressThis | kSuppressArguments | kPreloadSuper, {}, pre).Op(kActionSetMember);
             a.GetVar("B").Str("prototype").Op(kActionGetMember).Str("named");
             a.DefineFunction2("", 1, kSuppressThis | kSuppressArguments, {}, named).Op(kActionSetMember);
             a.Str("b").Int(0).Str("B").Op(kActionNewObject).Op(kActionSetVariable);
             a.Int(0).GetVar("b").Str("pre").Op(kActionCallMethod).Trace();
             a.Int(0).GetVar("b").Str("named").Op(kActionCallMethod).Trace();
         },
         "A\nA\n"},
        {"a closure made inside a call outlives it, with the call's locals",
         [](ActionAssembler& a) {
             // mk(n) { var m = n * 2; return function () { return n + m; } }
             ActionAssembler inner;
             inner.GetVar("n").GetVar("m").Op(kActionAdd2).Op(kActionReturn);
             ActionAssembler mk;
             mk.Str("m").GetVar("n").Int(2).Op(kActionMultiply).Op(kActionDefineLocal);
             mk.DefineFunction2("", 1, kBareCall, {}, inner).Op(kActionReturn);
             ActionAssembler churn;
             churn.Int(0).StoreRegister(1).Op(kActionPop).Label("top");
             churn.Int(0).Op(kActionInitObject).Op(kActionPop);
             churn.Reg(1).Op(kActionIncrement).StoreRegister(1).Op(kActionPop);
             churn.Reg(1).Int(20000).Op(kActionLess2).If("top");
             a.DefineFunction2("mk", 1, kBareCall, {{0, "n"}}, mk);
             a.DefineFunction2("churn", 2, kBareCall, {}, churn);
             a.Str("c").Int(7).Int(1).Str("mk").Op(kActionCallFunction).Op(kActionSetVariable);
             a.Str("d").Int(1).Int(1).Str("mk").Op(kActionCallFunction).Op(kActionSetVariable);
             a.Int(0).Str("churn").Op(kActionCallFunction).Op(kActionPop);
             a.Int(0).Str("c").Op(kActionCallFunction).Trace();
             a.Int(0).Str("d").Op(kActionCallFunction).Trace();
         },
         "21\n3\n"},
        {"a throw from deep calls reaches the catch outside them, and calls go on after it",
         [](ActionAssembler& a) {
             // deep(n) { r2 = n; if (n < 1) throw "at the bottom"; return deep(n - 1) + r2 }
             ActionAssembler deep;
             deep.Reg(1).StoreRegister(2).Op(kActionPop).Reg(1).Int(1).Op(kActionLess2).Op(kActionNot).If("on");
             deep.Str("at the bottom").Op(kActionThrow);
             deep.Label("on").Reg(1).Op(kActionDecrement).Int(1).Str("deep").Op(kActionCallFunction);
             deep.Reg(2).Op(kActionAdd2).Op(kActionReturn);
             // safe(n) { return n < 1 ? 0 : safe(n - 1) + n }
             ActionAssembler safe;
             safe.Reg(1).Int(1).Op(kActionLess2).Op(kActionNot).If("on").Int(0).Op(kActionReturn);
             safe.Label("on").Reg(1).Op(kActionDecrement).Int(1).Str("safe").Op(kActionCallFunction);
             safe.Reg(1).Op(kActionAdd2).Op(kActionReturn);
             ActionAssembler body;
             body.Int(60).Int(1).Str("deep").Op(kActionCallFunction).Trace();
             ActionAssembler caught;
             caught.GetVar("e").Trace();
             // outer() { r1 = "kept"; try { deep(60) } catch (e) { trace(e) }; return r1 + safe(10) }
             ActionAssembler outer;
             outer.Str("kept ").StoreRegister(1).Op(kActionPop).Try(body, &caught, "e", -1, nullptr);
             outer.Reg(1).Int(10).Int(1).Str("safe").Op(kActionCallFunction).Op(kActionAdd2).Op(kActionReturn);
             a.DefineFunction2("deep", 3, kBareCall, {{1, "n"}}, deep);
             a.DefineFunction2("safe", 2, kBareCall, {{1, "n"}}, safe);
             a.DefineFunction2("outer", 2, kBareCall, {}, outer);
             a.Int(0).Str("outer").Op(kActionCallFunction).Trace();
         },
         "at the bottom\nkept 55\n"},
    };
    for (const NamedProgram& p : programs) {
        ActionAssembler a;
        p.build(a);
        EXPECT_EQ(RunBothWays(a), p.expect) << p.name;
    }
}

// hold(n) keeps an object of its own in a register only, calls itself down to the bottom,
// where the collector runs, and reads the object after the call returns: every level's
// object must have stayed (the sanitizer sees a freed one read).
TEST(InterpreterCollectTest, RegistersOfDeepCallsKeepTheirObjectsThroughCollections)
{
    ActionAssembler hold;
    hold.Str("v").Reg(1).Int(1).Op(kActionInitObject).StoreRegister(2).Op(kActionPop);
    hold.Reg(1).Int(1).Op(kActionLess2).Op(kActionNot).If("deeper");
    hold.Int(0).Str("collect").Op(kActionCallFunction).Op(kActionPop).Int(0).StoreRegister(3).Op(kActionPop);
    hold.Jump("read");
    hold.Label("deeper").Reg(1).Op(kActionDecrement).Int(1).Str("hold").Op(kActionCallFunction);
    hold.StoreRegister(3).Op(kActionPop);
    hold.Label("read").Reg(2).Str("v").Op(kActionGetMember).Reg(3).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("hold", 4, kBareCall, {{1, "n"}}, hold);
    a.Int(200).Int(1).Str("hold").Op(kActionCallFunction).Trace();
    for (int decoded = 0; decoded < 2; ++decoded) {
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.decodedActions = decoded != 0;
        int collections = 0;
        in.Global()->SetMemberByName("collect", ScriptAtom::Object(in.NewNative([&](NativeCall&) {
            // Objects nobody keeps, then the collection.
            for (int i = 0; i < 2000; ++i)
                in.NewObject(ObjectKind::kPlain);
            in.Collect();
            ++collections;
            return ScriptAtom();
        })));
        const std::vector<uint8_t> bytes = a.Bytes();
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << out;
        EXPECT_EQ(out, "20100\n") << "decoded " << decoded;
        EXPECT_EQ(collections, 1);
    }
}

// Calls far deeper than the default limit, when the limit allows them: the register file
// grows under running calls, whose registers keep their values; one level more than the
// limit stops the actions as before.
TEST(InterpreterTest, DeepCallsGrowTheRegisterFileUnderTheRunningOnes)
{
    // sum(n) { r2 = n; r3 = n * 2; return n < 1 ? 0 : sum(n - 1) + r3 - r2 }
    ActionAssembler sum;
    sum.Reg(1).StoreRegister(2).Op(kActionPop).Reg(1).Int(2).Op(kActionMultiply).StoreRegister(3).Op(kActionPop);
    sum.Reg(1).Int(1).Op(kActionLess2).Op(kActionNot).If("on").Int(0).Op(kActionReturn);
    sum.Label("on").Reg(1).Op(kActionDecrement).Int(1).Str("sum").Op(kActionCallFunction);
    sum.Reg(3).Op(kActionAdd2).Reg(2).Op(kActionSubtract).Op(kActionReturn);
    for (const int depth : {3000, 4000}) {
        ActionAssembler a;
        a.DefineFunction2("sum", 4, kBareCall, {{1, "n"}}, sum);
        a.Int(depth).Int(1).Str("sum").Op(kActionCallFunction).Trace();
        std::string out;
        Interpreter in([&](const std::string& line) { out += line + "\n"; });
        in.SetLimits(4000, -1);
        const std::vector<uint8_t> bytes = a.Bytes();
        in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
        if (depth < 4000)
            EXPECT_EQ(out, std::to_string(depth * (depth + 1) / 2) + "\n");
        else
            EXPECT_NE(out.find("4000 levels of recursion were exceeded"), std::string::npos) << out;
    }
}

} // namespace

namespace {

// A push of a call's count and name right before its CallFunction is taken with the call:
// the call is made from the values where the push holds them, and when the quick rules refuse
// it the push and the call run as they are, so that every case gives what the byte reader
// gives.
TEST(InterpreterTest, PushesTakenWithTheirCallsGiveWhatTheCallsGive)
{
    const auto push = PushRecordOf;
    const auto reg = PushedRegister;
    const auto integer = PushedInteger;
    const auto text = PushedText;
    // dbl(x) { return x * 2 } of both kinds; quad(n) { return dbl(dbl(n)) } with each push in
    // one record: the argument, the count and the name.
    ActionAssembler dbl;
    dbl.Reg(1).Int(2).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler plainDbl;
    plainDbl.GetVar("x").Int(2).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler quad;
    quad.Raw(push({reg(1), integer(1), text("dbl")})).Op(kActionCallFunction).StoreRegister(2).Op(kActionPop);
    quad.Raw(push({reg(2), integer(1), text("dbl")})).Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("dbl", 2, kBareCall, {{1, "x"}}, dbl);
    a.DefineFunction("plainDbl", {"x"}, plainDbl);
    a.DefineFunction2("quad", 3, kBareCall, {{1, "n"}}, quad);
    a.Raw(push({integer(3), integer(1), text("quad")})).Op(kActionCallFunction).Trace();
    // Refused by the quick rules: a function of the first kind, a native, a name that names
    // nothing, a count beyond the stack, a count beyond the quick call's.
    a.Raw(push({integer(5), integer(1), text("plainDbl")})).Op(kActionCallFunction).Trace();
    a.Raw(push({integer(65), integer(1), text("String")})).Op(kActionCallFunction).Op(kActionTypeOf).Trace();
    a.Raw(push({integer(1), integer(1), text("nothing")})).Op(kActionCallFunction).Trace();
    a.Str("below").Raw(push({integer(3), text("dbl")})).Op(kActionCallFunction).Trace().Trace();
    a.Raw(push({integer(1), integer(2), integer(3), integer(4), integer(6), integer(5), text("dbl")}));
    a.Op(kActionCallFunction).Trace();
    // A jump straight to the call, past the push taken with it.
    a.Int(4).Int(1).Str("dbl").Jump("call");
    a.Raw(push({integer(9), integer(1), text("dbl")}));
    a.Label("call").Op(kActionCallFunction).Trace();
    // The same push run on: the call with it.
    a.Raw(push({integer(10), integer(1), text("dbl")})).Op(kActionCallFunction).Trace();
    const char* expect = "12\n10\nstring\nundefined\nNaN\nundefined\n12\n8\n20\n";
    EXPECT_EQ(RunBothWays(a), expect);
    // Movies before version 6 make no bare functions: every call takes the general way.
    EXPECT_EQ(RunBothWays(a, 5), expect);
}

// A function called by name from code that runs on no timeline acts on the global object it
// was found on, on the quick way as on the general one.
TEST(InterpreterTest, AGlobalFunctionCalledByNameActsOnTheGlobalObject)
{
    ActionAssembler tag;
    tag.Reg(1).Str("tag").Op(kActionGetMember).Op(kActionReturn);
    ActionAssembler a;
    a.GetVar("_global").Str("tag").Str("global").Op(kActionSetMember);
    a.DefineFunction2("bare", 2, kSuppressArguments | kSuppressSuper | kPreloadThis, {}, tag);
    a.DefineFunction2("full", 2, kPreloadThis, {}, tag);
    // Each as pushed apart and as one push record the call takes with it.
    for (const char* name : {"bare", "full"}) {
        a.Int(0).Str(name).Op(kActionCallFunction).Trace();
        a.Raw(PushRecordOf({PushedInteger(0), PushedText(name)})).Op(kActionCallFunction).Trace();
    }
    EXPECT_EQ(RunBothWays(a), "global\nglobal\nglobal\nglobal\n");
}

// Pushes of operands right before the numeric action or member read that takes them: the
// action takes what the push reads where it reads it, and gives what the two give apart,
// from bytes as decoded, in one record or in a row of them, with operands of every kind.
TEST(InterpreterTest, PushesTakenWithTheirNumericActionsAndMemberReadsGiveWhatTheyGive)
{
    const auto push = PushRecordOf;
    // f(o, n, s) with o = {x: 3} and a getter p, n = 5, s = "7".
    ActionAssembler f;
    f.Reg(2).Int(3).Op(kActionLess2).Trace();
    f.Raw(push({PushedRegister(2), PushedInteger(6)})).Op(kActionLess2).Op(kActionNot).If("big");
    f.Str("small").Trace().Label("big");
    // A register and an integer: the register's integer, a product past the integers, a text,
    // an object, a register past the function's count, a comparison whose If jumps.
    f.Raw(push({PushedRegister(2), PushedInteger(-7)})).Op(kActionSubtract).Trace();
    f.Raw(push({PushedRegister(2), PushedInteger(100000000)})).Op(kActionMultiply).Trace();
    f.Raw(push({PushedRegister(3), PushedInteger(1)})).Op(kActionSubtract).Trace();
    f.Raw(push({PushedRegister(1), PushedInteger(1)})).Op(kActionLess2).Trace();
    f.Raw(push({PushedRegister(9), PushedInteger(1)})).Op(kActionAdd2).Trace();
    f.Raw(push({PushedRegister(2), PushedInteger(5)})).Op(kActionLess2).Op(kActionNot).If("same");
    f.Str("less").Trace().Label("same");
    f.Int(100000).Int(100000).Op(kActionMultiply).Trace();
    f.Reg(2).Int(-7).Op(kActionSubtract).Trace();
    // A product past the integers, a sum with it and the sum's remainder (held unboxed between).
    f.Reg(2).Int(100000000).Op(kActionMultiply).Reg(2).Op(kActionAdd2).Int(7).Op(kActionModulo).Trace();
    f.Reg(2).Int(100000000).Op(kActionMultiply).Int(1).Op(kActionLess2).Trace();
    f.Int(-7).Reg(2).Op(kActionModulo).Trace();
    f.Reg(2).Int(0).Op(kActionModulo).Trace();
    f.Raw(push({PushedInteger(1), PushedRegister(2), PushedRegister(2)})).Op(kActionMultiply).Op(kActionAdd2).Trace();
    // Operands that are no integers: a text, a text's number, NaN, undefined, an object
    // (whose value is itself: NaN).
    f.Str("a").Reg(2).Op(kActionAdd2).Trace();
    f.Reg(3).Int(1).Op(kActionSubtract).Trace();
    f.Reg(3).Int(1).Op(kActionAdd2).Trace();
    f.Int(0).Int(0).Op(kActionDivide).Reg(2).Op(kActionLess2).Trace();
    f.Reg(9).Int(1).Op(kActionAdd2).Trace();
    f.Reg(1).Int(1).Op(kActionAdd2).Trace();
    f.Reg(2).Reg(3).Op(kActionEquals2).Trace();
    f.Reg(2).Int(5).Op(kActionStrictEquals).Trace();
    // Member reads: a plain member, a getter, a prototype's member, a missing one, a value
    // that is no object, a name that is no text, with a text pushed before.
    f.Reg(1).Str("x").Op(kActionGetMember).Trace();
    f.Reg(1).Str("p").Op(kActionGetMember).Trace();
    f.Reg(1).Str("hasOwnProperty").Op(kActionGetMember).Op(kActionTypeOf).Trace();
    f.Reg(1).Str("nope").Op(kActionGetMember).Trace();
    f.Reg(2).Str("x").Op(kActionGetMember).Trace();
    f.Reg(1).Int(0).Op(kActionGetMember).Trace();
    f.Raw(push({PushedText("lead"), PushedRegister(1), PushedText("x")})).Op(kActionGetMember).Op(kActionAdd2).Trace();
    ActionAssembler getter;
    getter.Str("got").Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("f", 4, kBareCall, {{1, "o"}, {2, "n"}, {3, "s"}}, f);
    a.DefineFunction2("getter", 1, kBareCall, {}, getter);
    a.Str("o").Str("x").Int(3).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.Null().GetVar("getter").Str("p").Int(3).GetVar("o").Str("addProperty").Op(kActionCallMethod).Op(kActionPop);
    for (int run = 0; run < 2; ++run)
        a.Str("7").Int(5).GetVar("o").Int(3).Str("f").Op(kActionCallFunction).Op(kActionPop);
    const std::string once = "false\nsmall\n12\n500000000\n6\nfalse\nNaN\n10000000000\n12\n1\nfalse\n-2\nNaN\n26\na5\n6\n71\nundefined\n"
                             "NaN\nNaN\nfalse\ntrue\n3\ngot\nfunction\nundefined\nundefined\n"
                             "undefined\nlead3\n";
    EXPECT_EQ(RunBothWays(a), once + once);
}

// A number held unboxed past the integers meets the next numeric action: a whole one taken
// modulo a positive integer stays in integers; every other remainder (a fraction, a number
// past 2^53, a negative, zero or double divisor) and every comparison give what the general
// rules give, from bytes as decoded, with n = 5 and m = -5.
TEST(InterpreterTest, NumbersHeldPastTheIntegersGiveWhatTheGeneralRulesGive)
{
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> code;
        const char* out;
    };
    // n * 100000000, held: 500000000.
    const auto big = [](ActionAssembler& a) { a.Reg(1).Int(100000000).Op(kActionMultiply); };
    const auto remainder = [&](std::function<void(ActionAssembler&)> by) {
        return [=](ActionAssembler& a) {
            big(a);
            by(a);
            a.Op(kActionModulo).Trace();
        };
    };
    const Case cases[] = {
        {"whole by an integer", remainder([](ActionAssembler& a) { a.Int(7); }), "3"},
        {"whole by a large integer", remainder([](ActionAssembler& a) { a.Int(1000003); }), "998503"},
        {"whole by itself", remainder([](ActionAssembler& a) { a.Int(100000000); }), "0"},
        {"whole by a negative", remainder([](ActionAssembler& a) { a.Int(-7); }), "3"},
        {"whole by zero", remainder([](ActionAssembler& a) { a.Int(0); }), "NaN"},
        {"whole by a double", remainder([](ActionAssembler& a) { a.Double(2.5); }), "0"},
        {"whole by a register", remainder([](ActionAssembler& a) { a.Reg(1); }), "0"},
        {"negative by an integer",
         [](ActionAssembler& a) { a.Reg(2).Int(100000000).Op(kActionMultiply).Int(7).Op(kActionModulo).Trace(); }, "-3"},
        {"a fraction by an integer",
         [&](ActionAssembler& a) {
             big(a);
             a.Double(0.5).Op(kActionAdd2).Int(7).Op(kActionModulo).Trace();
         },
         "3.5"},
        {"past 2^53 by an integer",
         [](ActionAssembler& a) { a.Int(100000000).Int(100000000).Op(kActionMultiply).Int(7).Op(kActionModulo).Trace(); },
         "4"},
        {"a sum of products by an integer",
         [](ActionAssembler& a) {
             a.Raw(PushRecordOf({PushedInteger(3), PushedRegister(1), PushedRegister(1)})).Op(kActionMultiply);
             a.Op(kActionAdd2).Raw(PushRecordOf({PushedInteger(100000000)})).Op(kActionMultiply).Int(9).Op(kActionModulo).Trace();
         },
         "1"},
        {"negative product", [](ActionAssembler& a) { a.Reg(2).Int(100000000).Op(kActionMultiply).Trace(); }, "-500000000"},
        {"products cancel",
         [&](ActionAssembler& a) {
             big(a);
             big(a);
             a.Op(kActionSubtract).Trace();
         },
         "0"},
        {"product compared",
         [&](ActionAssembler& a) {
             big(a);
             a.Int(1).Op(kActionGreater).Trace();
         },
         "true"},
        {"greater taken", [](ActionAssembler& a) {
             a.Raw(PushRecordOf({PushedRegister(1), PushedInteger(4)})).Op(kActionGreater).If("y").Str("n").Trace().Label("y");
             a.Str("end").Trace();
         }, "end"},
        {"equals not taken", [](ActionAssembler& a) {
             a.Raw(PushRecordOf({PushedRegister(1), PushedInteger(4)})).Op(kActionEquals2).If("y").Str("n").Trace().Label("y");
         }, "n"},
        {"strict equals", [](ActionAssembler& a) {
             a.Raw(PushRecordOf({PushedRegister(2), PushedInteger(-5)})).Op(kActionStrictEquals).Trace();
         }, "true"},
        {"greater negated", [](ActionAssembler& a) {
             a.Raw(PushRecordOf({PushedRegister(2), PushedInteger(-6)})).Op(kActionGreater).Op(kActionNot).Trace();
         }, "false"},
    };
    for (const Case& c : cases) {
        ActionAssembler f;
        c.code(f);
        ActionAssembler a;
        a.DefineFunction2("f", 3, kBareCall, {{1, "n"}, {2, "m"}}, f);
        a.Int(-5).Int(5).Int(2).Str("f").Op(kActionCallFunction).Op(kActionPop);
        EXPECT_EQ(RunBothWays(a), std::string(c.out) + "\n") << c.name;
    }
}

// Member stores and reads of the action loop that take their operands where its registers
// point, and every store and read they leave to the general rules, in a function of o = {x: 3,
// a: {b: 8}} (register 1) run twice, from bytes as decoded: a watched member, a setter and a
// getter, __proto__, an "on" name, an object stored, an integer name, a value that is no
// object, a member of the prototype, too few operands.
TEST(InterpreterTest, MemberStoresAndReadsOfTheLoopKeepTheGeneralRules)
{
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> setup;  // on o, before the calls
        std::function<void(ActionAssembler&)> code;   // f's body
        const char* out;                              // of one call
    };
    const auto none = [](ActionAssembler&) {};
    // o.a.NAME: the second read's push is its own, so that the read is no push's.
    const auto nested = [](const char* name) {
        return [=](ActionAssembler& f) { f.Reg(1).Str("a").Op(kActionGetMember).Str(name).Op(kActionGetMember).Trace(); };
    };
    const auto store = [](const char* name, int32_t v) {
        return [=](ActionAssembler& f) {
            f.Reg(1).Str(name).Int(v).Op(kActionSetMember);
            f.Reg(1).Str(name).Op(kActionGetMember).Trace();
        };
    };
    const Case cases[] = {
        {"plain store", none, store("x", 5), "5"},
        {"new member", none, store("z", 6), "6"},
        {"watched",
         [](ActionAssembler& a) { a.GetVar("twice").Str("x").Int(2).GetVar("o").Str("watch").Op(kActionCallMethod).Op(kActionPop); },
         store("x", 5), "10"},
        {"setter and getter",
         [](ActionAssembler& a) {
             a.GetVar("setter").GetVar("getter").Str("x").Int(3).GetVar("o").Str("addProperty").Op(kActionCallMethod);
             a.Op(kActionPop);
         },
         store("x", 7), "set 7\ngot"},
        {"__proto__",
         none,
         [](ActionAssembler& f) {
             f.Reg(1).Str("__proto__").Reg(1).Str("a").Op(kActionGetMember).Op(kActionSetMember);
             f.Reg(1).Str("b").Op(kActionGetMember).Trace();
         },
         "8"},
        {"on name", none, store("onData", 4), "4"},
        {"object stored",
         none,
         [](ActionAssembler& f) {
             f.Reg(1).Str("y").Reg(1).Op(kActionSetMember);
             f.Reg(1).Str("y").Op(kActionGetMember).Str("x").Op(kActionGetMember).Trace();
         },
         "3"},
        {"integer name",
         none,
         [](ActionAssembler& f) {
             f.Reg(1).Int(1).Int(4).Op(kActionSetMember);
             f.Reg(1).Int(1).Op(kActionGetMember).Trace();
         },
         "4"},
        {"store on no object",
         none,
         [](ActionAssembler& f) {
             f.Int(2).Str("x").Int(4).Op(kActionSetMember);
             f.Reg(1).Str("x").Op(kActionGetMember).Trace();
         },
         "3"},
        {"nested read", none, nested("b"), "8"},
        {"nested missing", none, nested("c"), "undefined"},
        {"nested of the prototype",
         none,
         [](ActionAssembler& f) {
             f.Reg(1).Str("a").Op(kActionGetMember).Str("hasOwnProperty").Op(kActionGetMember).Op(kActionTypeOf).Trace();
         },
         "function"},
        {"nested getter",
         [](ActionAssembler& a) {
             a.Null().GetVar("getter").Str("b").Int(3).GetVar("o").Str("a").Op(kActionGetMember).Str("addProperty");
             a.Op(kActionCallMethod).Op(kActionPop);
         },
         nested("b"), "got"},
        {"read of no object",
         none,
         [](ActionAssembler& f) { f.Reg(1).Str("x").Op(kActionGetMember).Str("b").Op(kActionGetMember).Trace(); },
         "undefined"},
        {"too few to store", none, [](ActionAssembler& f) { f.Str("x").Int(5).Op(kActionSetMember).Str("after").Trace(); },
         "after"},
        {"too few to read", none, [](ActionAssembler& f) { f.Str("x").Op(kActionGetMember).Trace(); }, "undefined"},
    };
    ActionAssembler twice;
    twice.Reg(3).Int(2).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler setter;
    setter.Str("set ").Reg(1).Op(kActionAdd2).Trace();
    ActionAssembler getter;
    getter.Str("got").Op(kActionReturn);
    for (const Case& c : cases) {
        ActionAssembler f;
        c.code(f);
        ActionAssembler a;
        a.DefineFunction2("f", 2, kBareCall, {{1, "o"}}, f);
        a.DefineFunction2("twice", 4, kBareCall, {{1, "name"}, {2, "old"}, {3, "value"}}, twice);
        a.DefineFunction2("setter", 2, kBareCall, {{1, "v"}}, setter);
        a.DefineFunction2("getter", 1, kBareCall, {}, getter);
        a.Str("o").Str("x").Int(3).Str("a").Str("b").Int(8).Int(1).Op(kActionInitObject).Int(2).Op(kActionInitObject);
        a.Op(kActionSetVariable);
        c.setup(a);
        for (int run = 0; run < 2; ++run)
            a.GetVar("o").Int(1).Str("f").Op(kActionCallFunction).Op(kActionPop);
        const std::string once = std::string(c.out) + "\n";
        EXPECT_EQ(RunBothWays(a), once + once) << c.name;
    }
}

// The member sites of a loop of o.x = o.x + 1 (or o.x = o.x + 3 * 4) and o.y = o.x (o in a
// register, as compilers lay them out), run three times: whatever happens to the members after
// the first run (an attribute, a watch, a property, a deletion that leaves the prototype's
// member, a text, a number past the integers, another object in the register) applies at the
// sites' next runs, which found the members before; and with a listener of stores, every store
// is told.
TEST(InterpreterTest, MemberSitesOfALoopFollowWhatChangesBetweenTheirRuns)
{
    struct Case {
        const char* name;
        const char* object;  // o: "own" {x: 0, y: 0}, "inherited" {y: 0}; its prototype {x: 100}
        std::function<void(ActionAssembler&)> change;  // after the first run (o in register 1)
        const char* out;                               // o.x and o.y of each run, a line each
        const char* out12;                             // the same with o.x = o.x + 3 * 4
    };
    const auto set = [](const char* name, const auto& value) {
        return [=](ActionAssembler& f) {
            f.Reg(1).Str(name);
            value(f);
            f.Op(kActionSetMember);
        };
    };
    const auto setX = [set](const auto& value) { return set("x", value); };
    const auto flags = [](const char* name, int bits) {
        return [=](ActionAssembler& f) {
            f.Int(bits).Str(name).Reg(1).Int(3).Str("ASSetPropFlags").Op(kActionCallFunction).Op(kActionPop);
        };
    };
    const Case cases[] = {
        {"unchanged", "own", [](ActionAssembler&) {}, "1 1,2 2,3 3", "12 12,24 24,36 36"},
        {"x read-only", "own", flags("x", 4), "1 1,1 1,1 1", "12 12,12 12,12 12"},
        {"y read-only", "own", flags("y", 4), "1 1,2 1,3 1", "12 12,24 12,36 12"},
        {"x not enumerated", "own", flags("x", 1), "1 1,2 2,3 3", "12 12,24 24,36 36"},
        {"x watched",
         "own",
         [](ActionAssembler& f) { f.GetVar("twice").Str("x").Int(2).Reg(1).Str("watch").Op(kActionCallMethod).Op(kActionPop); },
         "1 1,4 4,10 10", "12 12,48 48,120 120"},
        {"x a property",
         "own",
         [](ActionAssembler& f) {
             f.GetVar("setter").GetVar("getter").Str("x").Int(3).Reg(1).Str("addProperty").Op(kActionCallMethod);
             f.Op(kActionPop);
         },
         "1 1,set 11,10 10,set 11,10 10", "12 12,set 22,10 10,set 22,10 10"},
        {"x deleted", "own", [](ActionAssembler& f) { f.Reg(1).Str("x").Op(kActionDelete).Op(kActionPop); },
         "1 1,101 101,102 102", "12 12,112 112,124 124"},
        {"x of the prototype", "inherited", [](ActionAssembler&) {}, "101 101,102 102,103 103",
         "112 112,124 124,136 136"},
        {"prototype's x changed",
         "inherited",
         [](ActionAssembler& f) {
             f.Reg(1).Str("x").Op(kActionDelete).Op(kActionPop);
             f.Reg(1).Str("__proto__").Op(kActionGetMember).Str("x").Int(200).Op(kActionSetMember);
         },
         "101 101,201 201,202 202", "112 112,212 212,224 224"},
        {"another prototype",
         "own",
         [](ActionAssembler& f) {
             f.Reg(1).Str("x").Op(kActionDelete).Op(kActionPop);
             f.Reg(1).Str("__proto__").Str("x").Int(300).Int(1).Op(kActionInitObject).Op(kActionSetMember);
         },
         "1 1,301 301,302 302", "12 12,312 312,324 324"},
        {"another object",
         "own",
         [](ActionAssembler& f) {
             f.Str("x").Int(50).Str("y").Int(0).Int(2).Op(kActionInitObject).StoreRegister(1).Op(kActionPop);
         },
         "1 1,51 51,52 52", "12 12,62 62,74 74"},
        {"x a text", "own", setX([](ActionAssembler& f) { f.Str("a"); }), "1 1,a1 a1,a11 a11",
         "12 12,a12 a12,a1212 a1212"},
        {"x at the integers' end", "own", setX([](ActionAssembler& f) { f.Int(268435455); }),
         "1 1,268435456 268435456,268435457 268435457", "12 12,268435467 268435467,268435479 268435479"},
        {"x a double", "own", setX([](ActionAssembler& f) { f.Double(0.5); }), "1 1,1.5 1.5,2.5 2.5",
         "12 12,12.5 12.5,24.5 24.5"},
        // Its valueOf gives the object: a number to no number.
        {"x an object", "own", setX([](ActionAssembler& f) { f.Int(0).Op(kActionInitObject); }), "1 1,NaN NaN,NaN NaN",
         "12 12,NaN NaN,NaN NaN"},
        // The value a store replaces: an object let go, a text.
        {"y an object", "own", set("y", [](ActionAssembler& f) { f.Int(0).Op(kActionInitObject); }), "1 1,2 2,3 3",
         "12 12,24 24,36 36"},
        {"y a text", "own", set("y", [](ActionAssembler& f) { f.Str("b"); }), "1 1,2 2,3 3", "12 12,24 24,36 36"},
    };
    ActionAssembler twice;
    twice.Reg(3).Int(2).Op(kActionMultiply).Op(kActionReturn);
    ActionAssembler setter;
    setter.Str("set ").Reg(1).Op(kActionAdd2).Trace();
    ActionAssembler getter;
    getter.Int(10).Op(kActionReturn);
    struct Listener final : avm1test::QuietNoticeSink {
        int stores = 0;
        void MemberStored(ScriptObject*, const std::string& name, const ScriptAtom&, uint32_t) override
        {
            stores += name == "x" || name == "y";
        }
    };
    for (const bool twelve : {false, true})
    for (const Case& c : cases) {
        const ActionAssembler f = ThreeRuns(2, [twelve](ActionAssembler& b) {
            b.Reg(1).Str("x").Reg(1).Str("x").Op(kActionGetMember);
            if (twelve)
                b.Int(3).Int(4).Op(kActionMultiply);
            else
                b.Int(1);
            b.Op(kActionAdd2).Op(kActionSetMember);
            b.Reg(1).Str("y").Reg(1).Str("x").Op(kActionGetMember).Op(kActionSetMember);
            b.Reg(1).Str("x").Op(kActionGetMember).Str(" ").Op(kActionAdd2).Reg(1).Str("y").Op(kActionGetMember);
            b.Op(kActionAdd2).Trace();
        }, c.change);
        ActionAssembler a;
        a.DefineFunction2("f", 3, kBareCall, {{1, "o"}}, f);
        a.DefineFunction2("twice", 4, kBareCall, {{1, "name"}, {2, "old"}, {3, "value"}}, twice);
        a.DefineFunction2("setter", 2, kBareCall, {{1, "v"}}, setter);
        a.DefineFunction2("getter", 1, kBareCall, {}, getter);
        a.Str("o");
        if (std::string(c.object) == "own")
            a.Str("x").Int(0).Str("y").Int(0).Int(2);
        else
            a.Str("y").Int(0).Int(1);
        a.Op(kActionInitObject).Op(kActionSetVariable);
        a.GetVar("o").Str("__proto__").Str("x").Int(100).Int(1).Op(kActionInitObject).Op(kActionSetMember);
        a.GetVar("o").Int(1).Str("f").Op(kActionCallFunction).Op(kActionPop);
        std::string expected = std::string(twelve ? c.out12 : c.out) + ",";
        std::replace(expected.begin(), expected.end(), ',', '\n');
        EXPECT_EQ(RunBothWays(a), expected) << c.name << (twelve ? " + 3 * 4" : " + 1");
        // The same heard by a listener of stores: two stores a run (none refused here).
        if (std::string(c.name) == "unchanged") {
            for (int decoded = 0; decoded < 2; ++decoded) {
                std::string out;
                Interpreter in([&](const std::string& line) { out += line + "\n"; });
                in.decodedActions = decoded != 0;
                Listener listener;
                in.SetNoticeSink(&listener);
                const std::vector<uint8_t> bytes = a.Bytes();
                in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr);
                in.SetNoticeSink(nullptr);
                EXPECT_EQ(out, expected) << "listened, decoded " << decoded;
                EXPECT_GE(listener.stores, 6) << "decoded " << decoded;
            }
        }
    }
}

// A member stored from arithmetic on a member read, o.STORE = o.x OP y or o.STORE = o.x OP2 (a
// OP1 b) (o in a register, as compilers lay it out), which the loop takes at once for
// integers: whatever the values and results, it gives what the actions one by one give.
TEST(InterpreterTest, AMemberStoredFromArithmeticOnAReadGivesWhatTheActionsGive)
{
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> x;  // o.x's value (none: no member)
        std::function<void(ActionAssembler&)> operands;
        std::vector<uint8_t> ops;
        const char* out;    // version 10
        const char* out6;   // version 6 where it differs
        const char* store;  // the member stored
    };
    const auto none = std::function<void(ActionAssembler&)>();
    const auto ints = [](std::vector<int32_t> v) {
        return [=](ActionAssembler& a) {
            for (int32_t i : v)
                a.Int(i);
        };
    };
    const Case cases[] = {
        {"difference", I(10), ints({3}), {kActionSubtract}, "7", nullptr, "x"},
        {"product past the integers", I(100000), ints({100000}), {kActionMultiply}, "10000000000", nullptr, "x"},
        {"remainder by zero", I(5), ints({0}), {kActionModulo}, "NaN", nullptr, "x"},
        {"remainder of a negative", I(-7), ints({3}), {kActionModulo}, "-1", nullptr, "x"},
        {"sum of a remainder", I(10), ints({20, 7}), {kActionModulo, kActionAdd2}, "16", nullptr, "x"},
        {"order of the differences", I(100), ints({7, 2}), {kActionSubtract, kActionSubtract}, "95", nullptr, "x"},
        {"first result past the integers", I(5), ints({100000, 100000}), {kActionMultiply, kActionAdd2},
         "10000000005", nullptr, "x"},
        {"second result past the integers", I(268435455), ints({1, 0}), {kActionAdd2, kActionAdd2}, "268435456", nullptr, "x"},
        {"remainder by zero first", I(5), ints({3, 0}), {kActionModulo, kActionAdd2}, "NaN", nullptr, "x"},
        {"a double", D(2.5), ints({3, 4}), {kActionMultiply, kActionSubtract}, "-9.5", nullptr, "x"},
        {"a text", S("a"), ints({1, 2}), {kActionAdd2, kActionAdd2}, "a3", nullptr, "x"},
        // Undefined is 0 to numbers before version 7.
        {"undefined member", none, ints({3, 4}), {kActionMultiply, kActionAdd2}, "NaN", "12", "x"},
        {"a register", I(1), [](ActionAssembler& a) { a.Reg(2).Int(2); }, {kActionMultiply, kActionAdd2}, "15", nullptr, "x"},
        {"an object", I(1), [](ActionAssembler& a) { a.Reg(1).Int(2); }, {kActionMultiply, kActionAdd2}, "NaN", nullptr, "x"},
        {"a register the function lacks", I(1), [](ActionAssembler& a) { a.Reg(9); }, {kActionAdd2}, "NaN", "1", "x"},
        {"into another member", I(4), ints({3, 4}), {kActionMultiply, kActionAdd2}, "16", nullptr, "y"},
        // A __proto__ that holds no object is no prototype, but reads as its value.
        {"into __proto__", I(4), ints({1}), {kActionAdd2}, "5", nullptr, "__proto__"},
    };
    for (int version : {6, 10}) {
        for (const Case& c : cases) {
            // Three runs: the first finds the texts its pushes make.
            const ActionAssembler f = ThreeRuns(3, [&c](ActionAssembler& b) {
                b.Reg(1).Str("x");
                if (c.x)
                    c.x(b);
                else
                    b.Undefined();
                b.Op(kActionSetMember);
                b.Int(7).StoreRegister(2).Op(kActionPop);
                b.Reg(1).Str(c.store).Reg(1).Str("x").Op(kActionGetMember);
                c.operands(b);
                for (uint8_t op : c.ops)
                    b.Op(op);
                b.Op(kActionSetMember).Reg(1).Str(c.store).Op(kActionGetMember).Trace();
            }, [](ActionAssembler&) {});
            ActionAssembler a;
            a.DefineFunction2("f", 4, kBareCall, {{1, "o"}}, f);
            a.Int(0).Op(kActionInitObject).Int(1).Str("f").Op(kActionCallFunction).Op(kActionPop);
            const std::string out = std::string(version < 7 && c.out6 ? c.out6 : c.out) + "\n";
            EXPECT_EQ(RunBothWays(a, version), out + out + out) << c.name << " at " << version;
        }
    }
}

// Returns of a pushed value (return n) and of an arithmetic result (return o.x + o.y), which
// the loop hands to the caller as they are: from calls the loop switched into, at depth, from
// a comparator that Array.sort calls and from a getter, whatever the values, they give what
// the actions one by one give.
TEST(InterpreterTest, ReturnsOfAValueOrAnArithmeticResultGiveWhatTheActionsGive)
{
    // sum(o) and rem(o), diff(o): o.x + o.y, o.x % o.y, o.x - o.y, the Return right after.
    const auto members = [](uint8_t op) {
        ActionAssembler f;
        f.Reg(1).Str("x").Op(kActionGetMember).Reg(1).Str("y").Op(kActionGetMember).Op(op).Op(kActionReturn);
        return f;
    };
    ActionAssembler id;
    id.Reg(1).Op(kActionReturn);
    ActionAssembler seven;
    seven.Int(7).Op(kActionReturn);
    // down(n): n == 0 ? 0 : down(n - 1) + 1.
    ActionAssembler down;
    down.Reg(1).Int(0).Op(kActionEquals2).Op(kActionNot).If("more").Int(0).Op(kActionReturn).Label("more");
    down.Reg(1).Int(1).Op(kActionSubtract).Int(1).Str("down").Op(kActionCallFunction).Int(1).Op(kActionAdd2);
    down.Op(kActionReturn);
    // fib(n): n < 2 ? n : fib(n - 1) + fib(n - 2), laid out as the benchmark's.
    ActionAssembler fib;
    fib.Reg(1).Int(2).Op(kActionLess2).Op(kActionNot).If("recurse").Reg(1).Op(kActionReturn).Label("recurse");
    fib.Reg(1).Int(1).Op(kActionSubtract).Int(1).Str("fib").Op(kActionCallFunction);
    fib.Reg(1).Int(2).Op(kActionSubtract).Int(1).Str("fib").Op(kActionCallFunction).Op(kActionAdd2).Op(kActionReturn);
    // boom(n): n == 0 ? throw "bottom" : boom(n - 1) + seven(), the sum after a call.
    ActionAssembler boom;
    boom.Reg(1).Int(0).Op(kActionEquals2).Op(kActionNot).If("more").Str("bottom").Op(kActionThrow).Label("more");
    boom.Reg(1).Int(1).Op(kActionSubtract).Int(1).Str("boom").Op(kActionCallFunction);
    boom.Int(0).Str("seven").Op(kActionCallFunction).Op(kActionAdd2).Op(kActionReturn);
    // byV(a, b): a.v - b.v, for Array.sort.
    ActionAssembler byV;
    byV.Reg(1).Str("v").Op(kActionGetMember).Reg(2).Str("v").Op(kActionGetMember).Op(kActionSubtract).Op(kActionReturn);

    ActionAssembler a;
    a.DefineFunction2("sum", 2, kBareCall, {{1, "o"}}, members(kActionAdd2));
    a.DefineFunction2("rem", 2, kBareCall, {{1, "o"}}, members(kActionModulo));
    a.DefineFunction2("diff", 2, kBareCall, {{1, "o"}}, members(kActionSubtract));
    a.DefineFunction2("id", 2, kBareCall, {{1, "v"}}, id);
    a.DefineFunction2("seven", 1, kBareCall, {}, seven);
    a.DefineFunction2("down", 2, kBareCall, {{1, "n"}}, down);
    a.DefineFunction2("fib", 2, kBareCall, {{1, "n"}}, fib);
    a.DefineFunction2("byV", 3, kBareCall, {{1, "a"}, {2, "b"}}, byV);
    a.DefineFunction2("boom", 2, kBareCall, {{1, "n"}}, boom);
    // A call of `name` on {x: X, y: Y}, traced.
    const auto onPair = [&](const char* name, const std::function<void(ActionAssembler&)>& x,
                            const std::function<void(ActionAssembler&)>& y) {
        a.Str("x");
        x(a);
        a.Str("y");
        y(a);
        a.Int(2).Op(kActionInitObject).Int(1).Str(name).Op(kActionCallFunction).Trace();
    };
    const auto traceCall = [&](const std::function<void(ActionAssembler&)>& args, int32_t count, const char* name) {
        args(a);
        a.Int(count).Str(name).Op(kActionCallFunction).Trace();
    };
    for (int run = 0; run < 2; ++run) {
        onPair("sum", I(1), I(2));
        onPair("sum", I(268435455), I(1));
        onPair("sum", D(2.5), I(1));
        onPair("sum", S("a"), I(1));
        onPair("sum", [](ActionAssembler& b) { b.Undefined(); }, I(1));
        onPair("rem", I(5), I(0));
        onPair("rem", I(-7), I(3));
        onPair("diff", I(10), I(3));
        onPair("diff", I(-268435456), I(1));
        traceCall(I(5), 1, "id");
        traceCall(S("t"), 1, "id");
        traceCall(D(0.5), 1, "id");
        traceCall([](ActionAssembler&) {}, 0, "id");
        traceCall([](ActionAssembler&) {}, 0, "seven");
        traceCall(I(100), 1, "down");
        traceCall(I(15), 1, "fib");
    }
    // A throw from 50 calls down, caught at the top; the calls after it return as before.
    ActionAssembler tryBody;
    tryBody.Int(50).Int(1).Str("boom").Op(kActionCallFunction).Trace();
    ActionAssembler caught;
    caught.Str("caught ").GetVar("e").Op(kActionAdd2).Trace();
    a.Try(tryBody, &caught, "e", -1, nullptr);
    traceCall([](ActionAssembler&) {}, 0, "seven");
    traceCall(I(10), 1, "fib");
    // [{v: 3}, {v: 1}, {v: 2}].sort(byV), traced by v.
    a.Str("list");
    for (int32_t v : {2, 1, 3})
        a.Str("v").Int(v).Int(1).Op(kActionInitObject);
    a.Int(3).Op(kActionInitArray).Op(kActionSetVariable);
    a.GetVar("byV").Int(1).GetVar("list").Str("sort").Op(kActionCallMethod).Op(kActionPop);
    for (int32_t k = 0; k < 3; ++k)
        a.GetVar("list").Int(k).Op(kActionGetMember).Str("v").Op(kActionGetMember).Trace();
    // A getter that returns 7, read twice.
    a.Str("g").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
    a.Null().GetVar("seven").Str("p").Int(3).GetVar("g").Str("addProperty").Op(kActionCallMethod).Op(kActionPop);
    for (int run = 0; run < 2; ++run)
        a.GetVar("g").Str("p").Op(kActionGetMember).Trace();
    const std::string once = "3\n268435456\n3.5\na1\nNaN\nNaN\n-1\n7\n-268435457\n5\nt\n0.5\nundefined\n7\n100\n610\n";
    EXPECT_EQ(RunBothWays(a), once + once + "caught bottom\n7\n55\n1\n2\n3\n7\n7\n");
}

// A read site of a loop of trace(o.k) (o in a register), where o inherits k from its prototype
// {k: 3}, run three times: whatever happens after the first run (to the prototype's member, an
// own member over it, another prototype, none at all) applies at the site's next runs, which
// found the prototype's member before. Version 9, which members marked for 10 on are hidden from.
TEST(InterpreterTest, AReadSiteOfAnInheritedMemberFollowsThePrototypeChain)
{
    struct Case {
        const char* name;
        std::function<void(ActionAssembler&)> change;  // after the first run (o in register 1)
        const char* out;                               // o.k of each run, a line each
    };
    const auto proto = [](ActionAssembler& f) { f.Reg(1).Str("__proto__").Op(kActionGetMember); };
    const auto protoFlags = [&](int bits) {
        return [=](ActionAssembler& f) {
            f.Int(bits).Str("k");
            proto(f);
            f.Int(3).Str("ASSetPropFlags").Op(kActionCallFunction).Op(kActionPop);
        };
    };
    const Case cases[] = {
        {"unchanged", [](ActionAssembler&) {}, "3,3,3"},
        {"the prototype's changed", [&](ActionAssembler& f) { proto(f); f.Str("k").Int(5).Op(kActionSetMember); }, "3,5,5"},
        {"an own member", [](ActionAssembler& f) { f.Reg(1).Str("k").Int(6).Op(kActionSetMember); }, "3,6,6"},
        {"another prototype",
         [](ActionAssembler& f) {
             f.Reg(1).Str("__proto__").Str("k").Int(7).Int(1).Op(kActionInitObject).Op(kActionSetMember);
         },
         "3,7,7"},
        {"the prototype's deleted", [&](ActionAssembler& f) { proto(f); f.Str("k").Op(kActionDelete).Op(kActionPop); },
         "3,undefined,undefined"},
        {"no prototype", [](ActionAssembler& f) { f.Reg(1).Str("__proto__").Int(0).Op(kActionSetMember); },
         "3,undefined,undefined"},
        {"the prototype's a property",
         [&](ActionAssembler& f) {
             f.Null().GetVar("getter").Str("k").Int(3);
             proto(f);
             f.Str("addProperty").Op(kActionCallMethod).Op(kActionPop);
         },
         "3,10,10"},
        {"the prototype's read-only", protoFlags(4), "3,3,3"},
        {"the prototype's for version 10 on", protoFlags(0x4000), "3,undefined,undefined"},
    };
    ActionAssembler getter;
    getter.Int(10).Op(kActionReturn);
    for (const Case& c : cases) {
        const ActionAssembler f =
            ThreeRuns(2, [](ActionAssembler& b) { b.Reg(1).Str("k").Op(kActionGetMember).Trace(); }, c.change);
        ActionAssembler a;
        a.DefineFunction2("f", 3, kBareCall, {{1, "o"}}, f);
        a.DefineFunction2("getter", 1, kBareCall, {}, getter);
        a.Str("o").Str("y").Int(0).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
        a.GetVar("o").Str("__proto__").Str("k").Int(3).Int(1).Op(kActionInitObject).Op(kActionSetMember);
        a.GetVar("o").Int(1).Str("f").Op(kActionCallFunction).Op(kActionPop);
        std::string expected = std::string(c.out) + ",";
        std::replace(expected.begin(), expected.end(), ',', '\n');
        EXPECT_EQ(RunBothWays(a, 9), expected) << c.name;
    }
}
} // namespace

namespace {

// The action loop goes on at the operation after the one it ran when the code does, and by
// the operation's number anywhere else: loops of every kind of way on (a jump back, an If
// taken and not, a push taken with its step and store or with the action after it, a call
// and its return, an action of the byte reader, the block's end), from bytes as decoded,
// in a function and in the block itself.
TEST(InterpreterTest, TheLoopGoesOnWhereTheCodeGoesOn)
{
    struct Case {
        const char* name;
        int32_t rounds;
        std::function<void(ActionAssembler&)> body;  // with the round in register 2
        std::function<void(ActionAssembler&)> after;
        const char* out;
    };
    const auto traceRegister = [](ActionAssembler& f) { f.Reg(1).Trace(); };
    const Case cases[] = {
        {"numbers in registers", 1000,
         [](ActionAssembler& f) {
             f.Raw(PushRecordOf({PushedRegister(1), PushedRegister(2), PushedRegister(2)})).Op(kActionMultiply);
             f.Op(kActionAdd2).Int(1000003).Op(kActionModulo).StoreRegister(1).Op(kActionPop);
         },
         traceRegister, "832504"},
        {"members of an object", 100,
         [](ActionAssembler& f) {
             f.Raw(PushRecordOf({PushedRegister(3), PushedText("x"), PushedRegister(3), PushedText("x")}));
             f.Op(kActionGetMember).Raw(PushRecordOf({PushedRegister(2), PushedInteger(7)})).Op(kActionModulo);
             f.Op(kActionAdd2).Op(kActionSetMember);
             f.Raw(PushRecordOf({PushedRegister(3), PushedText("y"), PushedRegister(3), PushedText("x")}));
             f.Op(kActionGetMember).Op(kActionSetMember);
         },
         [](ActionAssembler& f) { f.Reg(3).Str("y").Op(kActionGetMember).Trace(); }, "295"},
        {"a variable of the byte reader", 50,
         [](ActionAssembler& f) { f.Str("g").GetVar("g").Reg(2).Op(kActionAdd2).Op(kActionSetVariable); },
         [](ActionAssembler& f) { f.GetVar("g").Trace(); }, "1225"},
        {"a call and its return", 30,
         [](ActionAssembler& f) {
             f.Reg(1).Raw(PushRecordOf({PushedRegister(2), PushedInteger(1), PushedText("twice")}));
             f.Op(kActionCallFunction).Op(kActionAdd2).StoreRegister(1).Op(kActionPop);
         },
         traceRegister, "870"},
        {"an If over operations", 40,
         [](ActionAssembler& f) {
             f.Reg(2).Int(2).Op(kActionModulo).If("odd");
             f.Reg(1).Reg(2).Op(kActionAdd2).StoreRegister(1).Op(kActionPop).Label("odd");
         },
         traceRegister, "380"},
        {"a step of its own", 5,
         [](ActionAssembler& f) { f.Reg(1).Op(kActionDecrement).StoreRegister(1).Op(kActionPop); },
         traceRegister, "-5"},
        {"the end right after the loop", 3, [](ActionAssembler& f) { f.Reg(2).Trace(); }, nullptr, "0\n1\n2"},
    };
    ActionAssembler twice;
    twice.Reg(1).Int(2).Op(kActionMultiply).Op(kActionReturn);
    for (const Case& c : cases) {
        for (int inFunction = 0; inFunction < 2; ++inFunction) {
            ActionAssembler f;
            f.Int(0).StoreRegister(1).Op(kActionPop).Int(0).StoreRegister(2).Op(kActionPop);
            f.Str("x").Int(0).Str("y").Int(0).Int(2).Op(kActionInitObject).StoreRegister(3).Op(kActionPop);
            f.Label("top").Raw(PushRecordOf({PushedRegister(2), PushedInteger(c.rounds)})).Op(kActionLess2);
            f.Op(kActionNot).If("done");
            c.body(f);
            f.Reg(2).Op(kActionIncrement).StoreRegister(2).Op(kActionPop).Jump("top").Label("done");
            if (c.after)
                c.after(f);
            ActionAssembler a;
            a.DefineFunction2("twice", 2, kBareCall, {{1, "n"}}, twice);
            a.Str("g").Int(0).Op(kActionSetVariable);
            if (inFunction) {
                a.DefineFunction2("f", 4, kBareCall, {}, f);
                a.Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop);
            } else {
                a.Raw(f.Bytes());
            }
            EXPECT_EQ(RunBothWays(a), std::string(c.out) + "\n") << c.name << ", in a function " << inFunction;
        }
    }
}

} // namespace

namespace {

// Calls one after another at one depth, which the action loop runs in the frame the last one
// left: each call runs its own function's code, registers, pool and preloads, whichever ran
// there before, and so does a run of the same calls from bytes, or after a run that did.
ActionAssembler CallsAtOneDepth()
{
    ActionAssembler one;
    one.Reg(1).Int(1).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler three;
    three.Reg(1).Reg(2).Op(kActionMultiply).Reg(3).Op(kActionSubtract).Op(kActionReturn);
    ActionAssembler pooled;
    pooled.Const(0).Reg(1).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler preloads;
    preloads.Reg(1).Str("k").Op(kActionGetMember).Reg(2).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler run;
    run.Int(5).Int(1).Str("one").Op(kActionCallFunction).Trace();
    run.Int(3).Int(10).Int(5).Int(3).Str("three").Op(kActionCallFunction).Trace();
    run.Int(5).Int(1).Str("one").Op(kActionCallFunction).Trace();
    run.Int(5).Int(1).Str("pooled").Op(kActionCallFunction).Trace();
    run.Int(5).Int(1).Str("preloads").Op(kActionCallFunction).Trace();
    run.Int(2).Int(4).Int(2).Str("three").Op(kActionCallFunction).Trace();
    run.Int(7).Int(1).Str("one").Op(kActionCallFunction).Trace();
    ActionAssembler a;
    a.DefineFunction2("one", 2, kBareCall, {{1, "x"}}, one);
    a.DefineFunction2("three", 4, kBareCall, {{1, "x"}, {2, "y"}, {3, "z"}}, three);
    a.DefineFunction2("preloads", 3, kBareCall | kPreloadGlobal, {{2, "x"}}, preloads);
    a.ConstantPool({"pooled "});
    a.DefineFunction2("pooled", 2, kBareCall, {{1, "x"}}, pooled);
    a.Str("k").Int(100).Op(kActionSetVariable);
    a.DefineFunction2("run", 1, kBareCall, {}, run);
    a.Int(0).Str("run").Op(kActionCallFunction).Op(kActionPop);
    return a;
}

TEST(InterpreterTest, CallsAtOneDepthRunTheirOwnFunctions)
{
    const std::string expect = "6\n47\n6\npooled 5\n105\nNaN\n8\n";
    EXPECT_EQ(RunBothWays(CallsAtOneDepth()), expect);
    // One interpreter, decoded, from bytes and decoded again: the frames of the calls are
    // those the run before left.
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    const std::vector<uint8_t> bytes = CallsAtOneDepth().Bytes();
    for (const bool decoded : {true, false, true}) {
        out.clear();
        in.decodedActions = decoded;
        EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr));
        EXPECT_EQ(out, expect) << (decoded ? "decoded" : "from bytes");
    }
}

// What a call's code changes in its frame is the call's alone: a constant pool it sets, or
// a with block it returns from, is not the next call's at the same depth.
TEST(InterpreterTest, CallsAtOneDepthStartFromTheirFunctionsPoolAndScope)
{
    ActionAssembler repooled;
    repooled.Const(0).ConstantPool({"second "}).Const(0).Op(kActionAdd2).Op(kActionReturn);
    ActionAssembler inWith;
    inWith.GetVar("k").Op(kActionReturn);
    ActionAssembler withReturn;
    withReturn.GetVar("o").With(inWith);
    // Each function twice in a row, so that the second call finds the frame the first left.
    ActionAssembler run;
    for (const char* f : {"repooled", "repooled", "withReturn", "withReturn", "plain"})
        run.Int(0).Str(f).Op(kActionCallFunction).Trace();
    ActionAssembler plain;
    plain.GetVar("k").Op(kActionReturn);
    ActionAssembler a;
    a.Str("k").Str("global").Op(kActionSetVariable);
    a.Str("o").Str("k").Str("with").Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.ConstantPool({"first "});
    a.DefineFunction2("repooled", 1, kBareCall, {}, repooled);
    a.DefineFunction2("withReturn", 1, kBareCall, {}, withReturn);
    a.DefineFunction2("plain", 1, kBareCall, {}, plain);
    a.DefineFunction2("run", 1, kBareCall, {}, run);
    a.Int(0).Str("run").Op(kActionCallFunction).Op(kActionPop);
    EXPECT_EQ(RunBothWays(a), "first second \nfirst second \nwith\nwith\nglobal\n");
}

// A function that only the frame of an ended call still names is no live value: once nothing
// else holds it, the collector takes it.
TEST(InterpreterTest, AFunctionOnlyAnEndedCallRanIsCollected)
{
    ActionAssembler once;
    once.Int(1).Op(kActionReturn);
    ActionAssembler caller;
    caller.Int(0).Str("once").Op(kActionCallFunction).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction2("once", 1, kBareCall, {}, once);
    a.DefineFunction2("caller", 1, kBareCall, {}, caller);
    a.Int(0).Str("caller").Op(kActionCallFunction).Trace();
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    const std::vector<uint8_t> bytes = a.Bytes();
    ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr));
    EXPECT_EQ(out, "1\n");
    WeakHandleRef h;
    {
        Interpreter::Entry entry(in.Heap());
        ScriptObject* fn = in.GetMemberUtf8(in.Global(), "once").AsObject();
        ASSERT_NE(fn, nullptr);
        h = fn->GetWeakHandle();
    }
    ActionAssembler drop;
    drop.Str("once").Op(kActionDelete2).Op(kActionPop);
    const std::vector<uint8_t> dropBytes = drop.Bytes();
    ASSERT_TRUE(in.RunBlock(dropBytes.data(), int32_t(dropBytes.size()), 10, nullptr));
    in.Collect();
    EXPECT_EQ(h->Resolve(), nullptr);
}

} // namespace
