// The action loop's rules at their edges: the operators by version, the stack and register
// forms, the variable and object actions, and how exceptions and returns leave blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/testing/ScopedVariable.h"
#include "host/PlatformText.h"
#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ScriptFunctionObject.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/avm1/tests/ScriptRun.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"

namespace {

using namespace avm1;
using namespace avm1test;
using swftest::ActionAssembler;

auto unary(Code v, uint8_t op)
{
    return [=](ActionAssembler& a) {
        v(a);
        a.Op(op).Trace();
    };
}

TEST(ActionRulesTest, OperatorsByVersion)
{
    RunCases({
        {"ushr v6", 6, Binary(I(-1), I(0), kActionBitURShift), "4294967295\n"},
        {"ushr v7", 7, Binary(I(-1), I(0), kActionBitURShift), "4294967295\n"},
        {"ushr v9", 9, Binary(I(-1), I(0), kActionBitURShift), "-1\n"},
        {"sar", 10, Binary(I(-8), I(33), kActionBitRShift), "-4\n"},
        {"negative zero is 0", 10, Binary(I(0), I(-1), kActionMultiply), "0\n"},
        {"div zero v5 negative", 5, Binary(I(-1), I(0), kActionDivide), "-Infinity\n"},
        {"div zero v5 nan", 5, Binary(I(0), I(0), kActionDivide), "NaN\n"},
        {"random of 0", 10, unary(I(0), kActionRandomNumber), "0\n"},
        {"random of -5", 10, unary(I(-5), kActionRandomNumber), "0\n"},
        {"random of 1", 10, unary(I(1), kActionRandomNumber), "0\n"},
        // Bounds that no 32-bit integer holds are not positive either: never a draw.
        {"random of -3e9", 10, unary(D(-3e9), kActionRandomNumber), "0\n"},
        {"random of -Infinity", 10, unary(D(-std::numeric_limits<double>::infinity()), kActionRandomNumber), "0\n"},
        {"random of 0.5", 10, unary(D(0.5), kActionRandomNumber), "0\n"},
        {"string less", 10, Binary(S("a"), S("b"), kActionStringLess), "true\n"},
        {"string less prefix", 10, Binary(S("ab"), S("abc"), kActionStringLess), "true\n"},
        {"string greater", 10, Binary(S("b"), S("a"), kActionStringGreater), "true\n"},
        {"string greater empty", 10, Binary(S(""), S("a"), kActionStringGreater), "false\n"},
        {"string less empty", 10, Binary(S(""), S("a"), kActionStringLess), "true\n"},
        {"string equals", 6, Binary(S("abc"), S("abc"), kActionStringEquals), "true\n"},
        {"strict int number", 10, Binary(I(1), D(1.0), kActionStrictEquals), "true\n"},
        {"strict true false", 10, Binary(B(true), B(false), kActionStrictEquals), "false\n"},
        {"strict undefined null", 10, Binary(U, N, kActionStrictEquals), "false\n"},
        {"strict strings", 10, Binary(S("a"), S("a"), kActionStrictEquals), "true\n"},
        {"equals numbers", 5, Binary(S("3"), I(3), kActionEquals), "true\n"},
        {"or", 10, Binary(I(0), I(0), kActionOr), "false\n"},
        {"or of the second", 10, Binary(I(1), I(0), kActionOr), "true\n"},
        {"increment int", 10, unary(I(-1), kActionIncrement), "0\n"},
        {"decrement text", 10, unary(S("x"), kActionDecrement), "NaN\n"},
        {"to integer nan", 10, unary(S("x"), kActionToInteger), "0\n"},
        {"typeof", 10, unary(S("x"), kActionTypeOf), "string\n"},
    });
}

// The text actions follow the version of the block: from version 6 the units of the text,
// before it the single-byte rules of the older players.
TEST(ActionRulesTest, TextActionsByVersion)
{
    auto extract = [](const char* s, int32_t index, int32_t count, uint8_t op) {
        return [=](ActionAssembler& a) { a.Str(s).Int(index).Int(count).Op(op).Trace(); };
    };
    RunCases({
        {"extract v5", 5, extract("hello", 0, 2, kActionStringExtract), "he\n"},
        {"extract rest v5", 5, extract("hello", 4, -1, kActionStringExtract), "lo\n"},
        {"extract past end v5", 5, extract("hello", 9, 2, kActionStringExtract), "\n"},
        {"mb extract v5", 5, extract("hello", 2, 3, kActionMBStringExtract), "ell\n"},
        {"extract count past end", 10, extract("hello", 3, 99, kActionStringExtract), "llo\n"},
        {"char of empty", 10, unary(S(""), kActionCharToAscii), "0\n"},
        {"char of empty v5", 5, unary(S(""), kActionCharToAscii), "0\n"},
        {"ascii of 0", 10, [](ActionAssembler& a) { a.Int(0).Op(kActionAsciiToChar).Op(kActionStringLength).Trace(); }, "0\n"},
        {"ascii wraps to 16 bits", 10, unary(I(0x10041), kActionAsciiToChar), "A\n"},
        {"ascii keeps the low byte v5", 5, unary(I(0x141), kActionAsciiToChar), "A\n"},
        {"lone high surrogate", 10, [](ActionAssembler& a) { a.Int(0xD800).Op(kActionAsciiToChar).Op(kActionCharToAscii).Trace(); }, "65533\n"},
        {"mb char code", 10, [](ActionAssembler& a) { a.Int(0x263A).Op(kActionMBAsciiToChar).Op(kActionMBCharToAscii).Trace(); }, "9786\n"},
        {"length of number v5", 5, unary(I(1234), kActionStringLength), "4\n"},
        {"length of string object", 6,
         [](ActionAssembler& a) { a.Str("abc").Int(1).Str("String").Op(kActionNewObject).Op(kActionStringLength).Trace(); }, "3\n"},
        {"string add", 10, Binary(S("a"), I(1), kActionStringAdd), "a1\n"},
    });
}

// From version 6 a value other than a string is measured and cut by the characters of its
// text, so a character beyond the 16-bit range counts once; a String object by its own text.
TEST(ActionRulesTest, TextActionsOfOtherValues)
{
    // {toString: function () { return text; }}
    auto textObject = [](const char* text) {
        return [=](ActionAssembler& a) {
            ActionAssembler body;
            body.Str(text).Op(kActionReturn);
            a.Str("toString").DefineFunction("", {}, body).Int(1).Op(kActionInitObject);
        };
    };
    // new String("hello") whose toString says otherwise.
    auto stringObject = [](ActionAssembler& a) {
        ActionAssembler body;
        body.Str("xyz").Op(kActionReturn);
        a.Str("hello").Int(1).Str("String").Op(kActionNewObject).StoreRegister(1);
        a.Str("toString").DefineFunction("", {}, body).Op(kActionSetMember).Reg(1);
    };
    auto length = [](std::function<void(ActionAssembler&)> v) {
        return [=](ActionAssembler& a) { v(a); a.Op(kActionStringLength).Trace(); };
    };
    auto extract = [](std::function<void(ActionAssembler&)> v, int32_t index, int32_t count, uint8_t op = kActionStringExtract) {
        return [=](ActionAssembler& a) { v(a); a.Int(index).Int(count).Op(op).Trace(); };
    };
    const char* wide = "a\xF0\x9F\x98\x80" "b";
    RunCases({
        {"length of an object", 6, length(textObject(wide)), "3\n"},
        {"mb length of an object", 10, [&](ActionAssembler& a) { textObject(wide)(a); a.Op(kActionMBStringLength).Trace(); }, "3\n"},
        {"length of a string", 6, length([=](ActionAssembler& a) { a.Str(wide); }), "4\n"},
        {"extract of an object", 6, extract(textObject(wide), 2, 1), "\xF0\x9F\x98\x80\n"},
        {"mb extract of an object", 10, extract(textObject(wide), 2, 2, kActionMBStringExtract), "\xF0\x9F\x98\x80" "b\n"},
        {"extract of an object from 0", 6, extract(textObject("hello"), 0, -1), "hello\n"},
        {"extract of an object past its end", 6, extract(textObject("hello"), 9, 1), "\n"},
        {"extract of the least index", 6, extract(textObject("hello"), INT32_MIN, 2), "he\n"},
        {"extract of a string object", 6, extract(stringObject, 1, 2), "he\n"},
        {"length of a string object", 6, length(stringObject), "5\n"},
    });
}

// Before version 6 the text actions see the bytes of the system code page: a character made
// of two bytes counts twice and is cut between them, except by the multi-byte forms where the
// code page has double-byte characters.
TEST(ActionRulesTest, OlderTextActionsSeeCodePageBytes)
{
    const bool dbcs = PlatformSystemCodePageIsDoubleByte();
    auto wide = [](uint8_t op) {
        return [=](ActionAssembler& a) { a.Int(0x263A).Op(kActionMBAsciiToChar).Op(op).Trace(); };
    };
    auto cut = [](int32_t index, int32_t count, uint8_t op) {
        return [=](ActionAssembler& a) {
            a.Str("a").Int(0x263A).Op(kActionMBAsciiToChar).Op(kActionStringAdd).Int(index).Int(count).Op(op).Trace();
        };
    };
    RunCases({
        {"length", 5, wide(kActionStringLength), "2\n"},
        {"mb length", 5, wide(kActionMBStringLength), dbcs ? "1\n" : "2\n"},
        {"char code", 5, wide(kActionCharToAscii), "38\n"},
        {"mb char code", 5, wide(kActionMBCharToAscii), dbcs ? "9786\n" : "38\n"},
        {"extract the lead", 5, cut(2, 1, kActionStringExtract), "&\n"},
        {"extract the trail", 5, cut(3, 5, kActionStringExtract), ":\n"},
        {"mb extract", 5, cut(1, 1, kActionMBStringExtract), "a\n"},
        {"mb extract of the wide character", 5, [](ActionAssembler& a) {
             a.Str("a").Int(0x263A).Op(kActionMBAsciiToChar).Op(kActionStringAdd).Int(2).Int(1);
             a.Op(kActionMBStringExtract).Op(kActionMBCharToAscii).Trace();
         }, dbcs ? "9786\n" : "38\n"},
        {"single bytes unchanged", 5, [](ActionAssembler& a) { a.Str("hello").Int(2).Int(3).Op(kActionStringExtract).Trace(); }, "ell\n"},
    });
}

// Where the system's code page has double-byte characters, an older movie's text and names
// hold each as one character however the code brings them: a literal and a constant-pool
// entry of the same bytes name the same variable.
TEST(ActionRulesTest, OlderMoviesDoubleByteTextIsOneCharacterEverywhere)
{
    kestrel::testing::ScopedVariable locale("LC_ALL", "ja_JP.UTF-8");
    const std::string name = "\x93\xFA\x96{";
    RunCases({
        {"pool name then literal", 5, [=](ActionAssembler& a) {
             a.ConstantPool({name}).Const(0).Int(7).Op(kActionSetVariable).Str(name).Op(kActionGetVariable).Trace();
         }, "7\n"},
        {"literal then pool name", 5, [=](ActionAssembler& a) {
             a.ConstantPool({name}).Str(name).Int(8).Op(kActionSetVariable).Const(0).Op(kActionGetVariable).Trace();
         }, "8\n"},
        {"mb length of a literal", 5, [=](ActionAssembler& a) { a.Str(name).Op(kActionMBStringLength).Trace(); }, "2\n"},
        {"length of a literal", 5, [=](ActionAssembler& a) { a.Str(name).Op(kActionStringLength).Trace(); }, "4\n"},
        {"mb extract of a literal", 5, [=](ActionAssembler& a) {
             a.Str(name).Int(2).Int(1).Op(kActionMBStringExtract).Op(kActionMBCharToAscii).Trace();
         }, "38523\n"},
    });
}

TEST(ActionRulesTest, StackAndRegisterForms)
{
    RunCases({
        // StoreRegister followed by Pop leaves the stack one shorter.
        {"store then pop", 10, [](ActionAssembler& a) { a.Int(1).Int(2).StoreRegister(0).Op(kActionPop).Trace().Reg(0).Trace(); }, "1\n2\n"},
        // A register beyond every bound neither stores nor pops: the Pop after it runs.
        {"ignored register", 10, [](ActionAssembler& a) { a.Int(1).Int(2).StoreRegister(9).Op(kActionPop).Trace(); }, "1\n"},
        {"local register 3", 10, [](ActionAssembler& a) { a.Int(5).StoreRegister(3).Op(kActionPop).Reg(3).Trace(); }, "5\n"},
        {"dup empty", 10, [](ActionAssembler& a) { a.Op(kActionPushDuplicate).Trace(); }, "undefined\n"},
        {"swap", 10, [](ActionAssembler& a) { a.Int(1).Int(2).Op(kActionStackSwap).Trace().Trace(); }, "1\n2\n"},
        {"strict mode byte", 10, [](ActionAssembler& a) { a.Op(kActionStrictMode, {1}).Str("on").Trace(); }, "on\n"},
        // A code without an entry is passed over, its body too.
        {"unknown with body", 10, [](ActionAssembler& a) { a.Op(0xA5, {0x96, 0x01}).Str("on").Trace(); }, "on\n"},
        {"unknown without body", 10, [](ActionAssembler& a) { a.Str("x").Op(0x16).Trace(); }, "x\n"},
    });
}

TEST(ActionRulesTest, ArraysObjectsAndDeletes)
{
    RunCases({
        {"array order", 10, [](ActionAssembler& a) { a.Int(3).Int(2).Int(1).Int(3).Op(kActionInitArray).Trace(); }, "1,2,3\n"},
        // Values missing from the stack are undefined elements: the array is as long as asked.
        {"array longer than the stack", 10, [](ActionAssembler& a) {
             a.Str("first").Int(3).Op(kActionInitArray).StoreRegister(0).Str("length").Op(kActionGetMember).Trace();
             a.Reg(0).Int(0).Op(kActionGetMember).Trace().Reg(0).Trace();
         }, "3\nfirst\nfirst,undefined,undefined\n"},
        {"negative array pops nothing more", 10,
         [](ActionAssembler& a) { a.Str("kept").Int(-1).Op(kActionInitArray).Trace().Trace(); }, "undefined\nkept\n"},
        {"negative object pops nothing more", 10,
         [](ActionAssembler& a) { a.Str("kept").Int(-2).Op(kActionInitObject).Trace().Trace(); }, "undefined\nkept\n"},
        {"object members", 10,
         [](ActionAssembler& a) { a.Str("x").Int(1).Int(1).Op(kActionInitObject).Str("x").Op(kActionGetMember).Trace(); }, "1\n"},
        {"delete of a primitive v6", 6,
         [](ActionAssembler& a) { a.Str("v").Int(1).Op(kActionSetVariable).Int(3).Str("v").Op(kActionDelete).Trace().GetVar("v").Trace(); },
         "true\nundefined\n"},
        {"delete of a primitive v7", 7,
         [](ActionAssembler& a) { a.Str("v").Int(1).Op(kActionSetVariable).Int(3).Str("v").Op(kActionDelete).Trace().GetVar("v").Trace(); },
         "false\n1\n"},
        {"delete of a member", 10,
         [](ActionAssembler& a) {
             a.Str("o").Str("m").Int(1).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
             a.GetVar("o").Str("m").Op(kActionDelete).Trace().GetVar("o").Str("m").Op(kActionGetMember).Trace();
         },
         "true\nundefined\n"},
        // SetMember with the empty name stores nothing.
        {"empty member name", 10,
         [](ActionAssembler& a) {
             a.Str("o").Int(0).Op(kActionInitObject).Op(kActionSetVariable);
             a.GetVar("o").Str("").Int(4).Op(kActionSetMember).GetVar("o").Str("").Op(kActionGetMember).Trace();
         },
         "undefined\n"},
        // A method call on a value that is no object drops its arguments and gives undefined.
        {"method of undefined", 10,
         [](ActionAssembler& a) { a.Str("kept").Int(1).Int(2).Int(2).Undefined().Str("m").Op(kActionCallMethod).Trace().Trace(); },
         "undefined\nkept\n"},
    });
}

TEST(ActionRulesTest, LocalsAndFunctionDefinitions)
{
    // DefineLocal2 of an existing local keeps its value; DefineLocal makes one that stays.
    ActionAssembler body;
    body.Str("x").Int(5).Op(kActionDefineLocal).Str("x").Op(kActionDefineLocal2).GetVar("x").Trace();
    body.Str("x").Op(kActionDelete2).Trace().GetVar("x").Trace();
    ActionAssembler a;
    a.DefineFunction("f", {}, body).Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop).GetVar("x").Trace();
    EXPECT_EQ(RunProgram(a), "5\nfalse\n5\nundefined\n");

    // In a frame script DefineLocal sets a timeline variable.
    RunCases({
        {"frame define local", 10, [](ActionAssembler& a) { a.Str("y").Int(2).Op(kActionDefineLocal).GetVar("y").Trace(); }, "2\n"},
        {"frame define local2", 10,
         [](ActionAssembler& a) { a.Str("y").Int(2).Op(kActionSetVariable).Str("y").Op(kActionDefineLocal2).GetVar("y").Trace(); }, "2\n"},
    });

    // A named function inside a version 5 function body becomes a timeline variable; in a
    // version 6 body it is a local.
    for (int version : {5, 6}) {
        ActionAssembler inner;
        inner.Int(1).Op(kActionReturn);
        ActionAssembler outer;
        outer.DefineFunction("g", {}, inner);
        ActionAssembler p;
        p.DefineFunction("f", {}, outer).Int(0).Str("f").Op(kActionCallFunction).Op(kActionPop).GetVar("g").Op(kActionTypeOf).Trace();
        EXPECT_EQ(RunProgram(p, version), version == 5 ? "function\n" : "undefined\n") << version;
    }

    // A function that suppresses this, arguments and super gets no activation object when
    // its body shows no definition before its End; definitions reached past the End by a
    // jump have no activation to go on, and become timeline variables.
    ActionAssembler g;
    g.Int(1).Op(kActionReturn);
    ActionAssembler hidden;
    hidden.Jump("past").Op(0x00).Label("past").DefineFunction("g", {}, g);
    hidden.Str("l").Int(7).Op(kActionDefineLocal).Str("m").Op(kActionDefineLocal2);
    ActionAssembler h;
    h.DefineFunction2("h", 1, 0x2A, {}, hidden).Int(0).Str("h").Op(kActionCallFunction).Op(kActionPop);
    h.GetVar("g").Op(kActionTypeOf).Trace().GetVar("l").Trace();
    EXPECT_EQ(RunProgram(h, 7), "function\n7\n");
}

TEST(ActionRulesTest, ClassActions)
{
    // function A() {} function B() {} B extends A: B.prototype's prototype is A.prototype and
    // its hidden __constructor__ is A.
    ActionAssembler empty;
    ActionAssembler a;
    a.DefineFunction("A", {}, empty).DefineFunction("B", {}, empty);
    a.GetVar("B").GetVar("A").Op(kActionExtends);
    a.GetVar("B").Str("prototype").Op(kActionGetMember).Str("__proto__").Op(kActionGetMember);
    a.GetVar("A").Str("prototype").Op(kActionGetMember).Op(kActionStrictEquals).Trace();
    a.GetVar("B").Str("prototype").Op(kActionGetMember).Str("__constructor__").Op(kActionGetMember);
    a.GetVar("A").Op(kActionStrictEquals).Trace();
    // Not enumerated.
    a.GetVar("B").Str("prototype").Op(kActionGetMember).Op(kActionEnumerate2);
    a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end").Reg(0).Trace().Jump("next").Label("end");
    // new B() instanceof A; a cast of a non-instance gives null, of an instance the value.
    a.Int(0).Str("B").Op(kActionNewObject).GetVar("A").Op(kActionInstanceOf).Trace();
    a.GetVar("A").Int(0).Op(kActionInitObject).Op(kActionCastOp).Trace();
    a.GetVar("A").Int(0).Str("B").Op(kActionNewObject).Op(kActionCastOp).Op(kActionTypeOf).Trace();
    // Extends of a primitive writes the log line and changes nothing.
    a.GetVar("B").Int(3).Op(kActionExtends);
    EXPECT_EQ(RunProgram(a, 6),
              "true\ntrue\ntrue\nnull\nobject\nParameters of primitive types are no longer coerced into the required type - Object.\n");
}

// A defined function is of class Function as a native one is: "constructor" is its own
// (not enumerated, not deletable) member, and its prototype is the Function class's.
TEST(ActionRulesTest, ADefinedFunctionIsOfClassFunction)
{
    ActionAssembler empty;
    ActionAssembler a;
    a.DefineFunction("f", {}, empty);
    a.Str("constructor").Int(1).GetVar("f").Str("hasOwnProperty").Op(kActionCallMethod).Trace();
    a.GetVar("f").Str("constructor").Op(kActionGetMember).GetVar("Function").Op(kActionStrictEquals).Trace();
    a.GetVar("f").Str("constructor").Op(kActionDelete).Trace();
    a.GetVar("f").Op(kActionEnumerate2);
    a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end").Reg(0).Trace().Jump("next").Label("end");
    // A function expression too.
    a.Str("constructor").Int(1);
    a.DefineFunction("", {}, empty);
    a.Str("hasOwnProperty").Op(kActionCallMethod).Trace();
    EXPECT_EQ(RunProgram(a, 6), "true\ntrue\nfalse\ntrue\n");
}

// Movies before version 6 have no Function class: a function inherits nothing as their code
// sees it, while code from version 6 on sees it inherit from the prototype of the global
// Function. It prints as a function either way.
TEST(ActionRulesTest, AFunctionOfVersionFiveCodeInheritsNothing)
{
    auto program = [] {
        ActionAssembler empty;
        ActionAssembler a;
        a.DefineFunction("f", {}, empty);
        a.GetVar("f").Str("__proto__").Op(kActionGetMember).Op(kActionTypeOf).Trace();
        a.GetVar("f").Str("valueOf").Op(kActionGetMember).Op(kActionTypeOf).Trace();
        a.GetVar("f").Str("constructor").Op(kActionGetMember).Op(kActionTypeOf).Trace();
        a.GetVar("f").Trace();
        return a;
    };
    EXPECT_EQ(RunProgram(program(), 5), "undefined\nundefined\nundefined\n[type Function]\n");
    EXPECT_EQ(RunProgram(program(), 6), "object\nfunction\nfunction\n[type Function]\n");
    ActionAssembler empty;
    ActionAssembler a;
    a.DefineFunction("f", {}, empty);
    a.GetVar("f").Str("__proto__").Op(kActionGetMember);
    a.GetVar("Function").Str("prototype").Op(kActionGetMember).Op(kActionStrictEquals).Trace();
    EXPECT_EQ(RunProgram(a, 6), "true\n");

    // Code of version 6 sees a function of version-5 code as every other function: "call" is
    // found on it, while the version-5 code still sees nothing inherited.
    std::string out;
    Interpreter in([&](const std::string& line) { out += line + "\n"; });
    ActionAssembler define;
    define.DefineFunction("g", {}, empty);
    ASSERT_TRUE(in.RunBlock(define.Bytes().data(), int32_t(define.Bytes().size()), 5, nullptr));
    auto typeOfMember = [](const char* member) {
        ActionAssembler read;
        read.GetVar("g").Str(member).Op(kActionGetMember).Op(kActionTypeOf).Trace();
        return read;
    };
    const ActionAssembler newer = typeOfMember("call"), older = typeOfMember("valueOf");
    ASSERT_TRUE(in.RunBlock(newer.Bytes().data(), int32_t(newer.Bytes().size()), 6, nullptr));
    ASSERT_TRUE(in.RunBlock(older.Bytes().data(), int32_t(older.Bytes().size()), 5, nullptr));
    EXPECT_EQ(out, "function\nundefined\n");

    // The player's own functions likewise, of the native table or not.
    ActionAssembler natives;
    natives.GetVar("Math").Str("floor").Op(kActionGetMember).Str("__proto__").Op(kActionGetMember);
    natives.Op(kActionTypeOf).Trace();
    natives.GetVar("Object").Str("prototype").Op(kActionGetMember).Str("toLocaleString").Op(kActionGetMember);
    natives.Str("__proto__").Op(kActionGetMember).Op(kActionTypeOf).Trace();
    EXPECT_EQ(RunProgram(natives, 5), "undefined\nundefined\n");
    EXPECT_EQ(RunProgram(natives, 6), "object\nobject\n");
}

// An object made by InitObject is of class Object: "constructor" is its own member, not
// enumerated, and names the Object the global object holds, also one a movie put there.
TEST(ActionRulesTest, AnInitializedObjectIsOfClassObject)
{
    ActionAssembler empty;
    ActionAssembler a;
    a.Str("o").Str("m").Int(1).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    a.Str("constructor").Int(1).GetVar("o").Str("hasOwnProperty").Op(kActionCallMethod).Trace();
    a.GetVar("o").Str("constructor").Op(kActionGetMember).GetVar("Object").Op(kActionStrictEquals).Trace();
    a.GetVar("o").Op(kActionEnumerate2);
    a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end").Reg(0).Trace().Jump("next").Label("end");
    // A class of the movie's own under the name: its prototype is the new object's.
    a.DefineFunction("Mine", {}, empty).Str("Object").GetVar("Mine").Op(kActionSetVariable);
    a.GetVar("Mine").Str("prototype").Op(kActionGetMember).Str("tag").Str("mine").Op(kActionSetMember);
    a.Int(0).Op(kActionInitObject).Str("tag").Op(kActionGetMember).Trace();
    EXPECT_EQ(RunProgram(a, 6), "true\ntrue\nm\nmine\n");
}

// ImplementsOp takes its interfaces off the stack whenever the constructor's prototype is a
// value an object can be made of: a primitive prototype is one too.
TEST(ActionRulesTest, ImplementsOpTakesItsInterfacesForAPrimitivePrototype)
{
    ActionAssembler empty;
    ActionAssembler a;
    a.DefineFunction("C", {}, empty).DefineFunction("I", {}, empty);
    a.GetVar("C").Str("prototype").Int(5).Op(kActionSetMember);
    a.Str("kept").GetVar("I").Int(1).GetVar("C").Op(kActionImplementsOp).Trace();
    // Without a prototype the interfaces stay.
    a.GetVar("C").Str("prototype").Undefined().Op(kActionSetMember);
    a.Str("kept").Str("interface").Int(1).GetVar("C").Op(kActionImplementsOp).Trace().Trace();
    EXPECT_EQ(RunProgram(a), "kept\ninterface\nkept\n");
}

TEST(ActionRulesTest, EnumerationPushesEachNameOnce)
{
    // o = {a: 1}; o.__proto__ = {a: 2, b: 3}; ASSetPropFlags(o, "c", 1) on a hidden c.
    ActionAssembler a;
    a.Str("p").Str("a").Int(2).Str("b").Int(3).Int(2).Op(kActionInitObject).Op(kActionSetVariable);
    a.Str("o").Str("a").Int(1).Str("c").Int(4).Int(2).Op(kActionInitObject).Op(kActionSetVariable);
    a.GetVar("o").Str("__proto__").GetVar("p").Op(kActionSetMember);
    a.Int(1).Str("c").GetVar("o").Int(3).Str("ASSetPropFlags").Op(kActionCallFunction).Op(kActionPop);
    a.Str("n").Str("").Op(kActionSetVariable);
    a.GetVar("o").Op(kActionEnumerate2);
    a.Label("next").StoreRegister(0).Null().Op(kActionEquals2).If("end");
    a.Str("n").GetVar("n").Reg(0).Op(kActionAdd2).Op(kActionSetVariable).Jump("next").Label("end");
    a.GetVar("n").Trace();
    // Enumerate by name: a missing variable pushes only the end marker.
    a.Str("missing").Op(kActionEnumerate).Op(kActionTypeOf).Trace();
    std::string out = RunProgram(a);
    ASSERT_EQ(out.size() >= 3, true) << out;
    std::string names = out.substr(0, out.find('\n'));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, "ab") << out;
    EXPECT_NE(out.find("undefined\n"), std::string::npos) << out;
}

TEST(ActionRulesTest, ReturnsAndThrowsLeaveBlocks)
{
    // A Return in a frame script drops its value and ends the block.
    ActionAssembler r;
    r.Str("below").Int(1).Op(kActionReturn).Str("not reached").Trace();
    EXPECT_EQ(RunProgram(r), "");

    // A function that ends without Return gives undefined.
    ActionAssembler none;
    ActionAssembler f;
    f.DefineFunction("f", {}, none).Int(0).Str("f").Op(kActionCallFunction).Trace();
    EXPECT_EQ(RunProgram(f), "undefined\n");

    // A throw inside a finally block replaces the pending exception.
    ActionAssembler body;
    body.Str("first").Op(kActionThrow);
    ActionAssembler fin;
    fin.Str("second").Op(kActionThrow);
    ActionAssembler inner;
    inner.Try(body, nullptr, "", -1, &fin);
    ActionAssembler handler;
    handler.GetVar("e").Trace();
    ActionAssembler t;
    t.Try(inner, &handler, "e", -1, nullptr).Str("after").Trace();
    EXPECT_EQ(RunProgram(t), "second\nafter\n");

    // A return inside a try body with a finally block: f() { before; try { body } finally
    // { fin } }, called inside a try that traces what it catches.
    struct Pending {
        const char* name;
        Code before, body, fin;
        const char* expect;
    };
    const Code nothing = [](ActionAssembler&) {};
    const Code returnOne = [](ActionAssembler& x) { x.Int(1).Op(kActionReturn); };
    const Pending pending[] = {
        {"throw replaces the return", nothing, returnOne, [](ActionAssembler& x) { x.Str("second").Op(kActionThrow); },
         "second\nafter\n"},
        {"return replaces the return", nothing, returnOne, [](ActionAssembler& x) { x.Int(2).Op(kActionReturn); }, "2\nafter\n"},
        // The stack is cut to the try's depth, the value to return on top of it.
        {"the value waits on the stack", [](ActionAssembler& x) { x.Str("base"); },
         [](ActionAssembler& x) { x.Str("junk").Str("junk").Int(1).Op(kActionReturn); },
         [](ActionAssembler& x) { x.Op(kActionStackSwap).Trace(); }, "base\n1\nafter\n"},
    };
    for (const Pending& c : pending) {
        ActionAssembler body, fin, fn, call, a;
        c.body(body);
        c.fin(fin);
        c.before(fn);
        fn.Try(body, nullptr, "", -1, &fin);
        call.Int(0).Str("f").Op(kActionCallFunction).Trace();
        a.DefineFunction("f", {}, fn).Try(call, &handler, "e", -1, nullptr).Str("after").Trace();
        EXPECT_EQ(RunProgram(a), c.expect) << c.name;
    }
}

} // namespace

namespace {

// A scope chain holds at most 16 nodes: a with statement that finds no room skips its body.
TEST(ActionRulesTest, WithScopesStopAtSixteenNodes)
{
    // Objects o0..o19, each with v = its number; nested withs, each body tracing v first.
    ActionAssembler a;
    for (int i = 0; i < 20; ++i)
        a.Str("o" + std::to_string(i)).Str("v").Int(i).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
    ActionAssembler body;
    body.GetVar("v").Trace();
    for (int i = 19; i >= 0; --i) {
        ActionAssembler outer;
        outer.GetVar("o" + std::to_string(i)).With(body);
        body = ActionAssembler();
        if (i > 0)
            body.GetVar("v").Trace();
        body.Raw(outer.Bytes(false));
    }
    a.Raw(body.Bytes(false)).Str("after").Trace();
    // The chain of a block without a clip holds the global object and the block's
    // activation: fourteen withs open.
    std::string expect;
    for (int i = 0; i < 14; ++i)
        expect += std::to_string(i) + "\n";
    EXPECT_EQ(RunProgram(a), expect + "after\n");
}

TEST(ActionRulesTest, ArrayLengthFollowsItsElements)
{
    RunCases({
        {"element past length", 10,
         [](ActionAssembler& a) { a.Str("a").Int(0).Op(kActionInitArray).Op(kActionSetVariable).GetVar("a").Int(10).Int(1).Op(kActionSetMember).GetVar("a").Str("length").Op(kActionGetMember).Trace(); },
         "11\n"},
        {"shorter length removes", 10,
         [](ActionAssembler& a) {
             a.Str("a").Int(5).Int(4).Int(3).Int(2).Int(1).Int(5).Op(kActionInitArray).Op(kActionSetVariable);
             a.GetVar("a").Str("length").Int(2).Op(kActionSetMember);
             a.GetVar("a").Str("length").Int(5).Op(kActionSetMember);
             a.GetVar("a").Int(3).Op(kActionGetMember).Trace().GetVar("a").Trace();
         },
         "undefined\n1,2,undefined,undefined,undefined\n"},
        // Version 6 and below: a name that begins with digits counts as their index.
        {"digit name v6", 6,
         [](ActionAssembler& a) { a.Str("a").Int(0).Op(kActionInitArray).Op(kActionSetVariable).GetVar("a").Str("3abc").Int(1).Op(kActionSetMember).GetVar("a").Str("length").Op(kActionGetMember).Trace(); },
         "4\n"},
        {"digit name v7", 7,
         [](ActionAssembler& a) { a.Str("a").Int(0).Op(kActionInitArray).Op(kActionSetVariable).GetVar("a").Str("3abc").Int(1).Op(kActionSetMember).GetVar("a").Str("length").Op(kActionGetMember).Trace(); },
         "0\n"},
    });
}

// A call needs an activation object unless the function is of the second kind, preloads or
// suppresses each of this, arguments and super, and defines no locals or functions.
TEST(ActionRulesTest, OnlySimpleFunctionsOfTheSecondKindSkipTheActivation)
{
    const uint16_t all = kPreloadThis | kSuppressArguments | kSuppressSuper;
    struct Case {
        const char* name;
        bool second;
        uint16_t flags;
        std::function<void(ActionAssembler&)> body;
        bool needs;
    } cases[] = {
        {"first kind", false, 0, [](ActionAssembler& b) { b.Int(1).Trace(); }, true},
        {"simple", true, all, [](ActionAssembler& b) { b.Int(1).Trace(); }, false},
        {"empty body", true, all, [](ActionAssembler&) {}, false},
        {"this neither preloaded nor suppressed", true, kSuppressArguments | kSuppressSuper,
         [](ActionAssembler& b) { b.Int(1).Trace(); }, true},
        {"arguments preloaded", true, kSuppressThis | kPreloadArguments | kSuppressSuper,
         [](ActionAssembler& b) { b.Int(1).Trace(); }, false},
        {"super missing", true, kPreloadThis | kSuppressArguments, [](ActionAssembler& b) { b.Int(1).Trace(); }, true},
        {"a local", true, all, [](ActionAssembler& b) { b.Str("x").Int(1).Op(kActionDefineLocal); }, true},
        {"a declared local", true, all, [](ActionAssembler& b) { b.Str("x").Op(kActionDefineLocal2); }, true},
        {"a nested function", true, all,
         [](ActionAssembler& b) { b.DefineFunction("g", {}, ActionAssembler()); }, true},
        {"a nested function of the second kind", true, all,
         [](ActionAssembler& b) { b.DefineFunction2("g", 1, all, {}, ActionAssembler()); }, true},
        // The scan reads records by their lengths: a local code inside a pushed value is data.
        {"a code inside a record", true, all, [](ActionAssembler& b) { b.Str("\x3c\x41").Trace(); }, false},
    };
    for (const Case& c : cases) {
        Interpreter in{[](const std::string&) {}};
        Interpreter::Entry entry{in.Heap()};
        ActionAssembler body;
        c.body(body);
        ActionAssembler a;
        a.GetVar("_global").Str("f");
        if (c.second)
            a.DefineFunction2("", 2, c.flags, {}, body);
        else
            a.DefineFunction("", {}, body);
        a.Op(kActionSetMember);
        const std::vector<uint8_t> bytes = a.Bytes();
        ASSERT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr)) << c.name;
        ScriptVariable* s = in.Global()->FindVariableByName("f");
        ASSERT_TRUE(s) << c.name;
        ScriptFunctionObject* f = ScriptFunctionObject::Of(s->value.Get().Resolved().AsObject());
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->NeedsActivation(), c.needs) << c.name;
    }
}

// A constant pool that declares more strings than it holds halts the player.
TEST(ActionRulesTest, AShortConstantPoolHalts)
{
    Result r = RunBytes({0x88, 0x06, 0x00, 0x03, 0x00, 'a', 0x00, 'b', 0x00, 0x96, 0x02, 0x00, 0x08, 0x00, 0x26, 0x00}, 10);
    EXPECT_FALSE(r.ok) << r.out;
}

} // namespace

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

// The console warnings of a frame script of a movie of `version`, run from its bytes and
// from its decoded form: "id text [second]" each.
std::vector<std::string> ConsoleWarnings(uint8_t version, const Code& script, std::string* out = nullptr)
{
    std::vector<std::string> seen[2];
    for (int decoded = 0; decoded < 2; ++decoded) {
        ActionAssembler a;
        script(a);
        swftest::SwfBuilder swf(version);
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build(), "", "", [&](MoviePlayer<>& m) {
            m.runner.Interp().decodedActions = decoded != 0;
            m.runner.Interp().consoleMessage = [&](int32_t id, const std::string& text, const std::string& second) {
                seen[decoded].push_back(std::to_string(id) + " " + text + (second.empty() ? "" : " " + second));
            };
        });
        if (out)
            *out = p.out;
    }
    EXPECT_EQ(seen[0], seen[1]);
    return seen[1];
}

using Warnings = std::vector<std::string>;

TEST(ActionRulesTest, ConsoleWarningsNameWhatFoundNothing)
{
    struct Warned {
        const char* name;
        uint8_t version;
        Code script;
        Warnings expect;
    } cases[] = {
        {"misspelt variable", 7, Seq({Let("myVar", I(1)), Out(Var("myvar"))}), {"41 myvar", "1 "}},
        {"case does not matter", 6, Seq({Let("myVar", I(1)), Out(Var("myvar"))}), {}},
        {"undeclared variable", 7, Out(Var("nothing")), {"41 nothing"}},
        {"member of undefined", 7, Out(Get(Var("x"), S("y"))), {"41 x", "10 x y"}},
        {"members of undefined in a row", 7, Out(Get(Get(Var("x"), S("y")), S("z"))), {"41 x", "10 x y", "10 y z"}},
        // An action between the read and the member clears the remembered name.
        {"cleared by another action", 7,
         [](ActionAssembler& a) { a.GetVar("x").Int(1).Op(kActionPop).Str("y").Op(kActionGetMember).Trace(); }, {"41 x"}},
        {"store on undefined", 7, Put(Var("x"), S("y"), I(1)), {"41 x", "10 x y"}},
        {"misspelt member", 7, Seq({Let("o", Obj({{"Abc", I(1)}})), Out(Get(Var("o"), S("abc")))}), {"40 abc", "1 "}},
        {"missing member", 7, Seq({Let("o", Obj({})), Out(Get(Var("o"), S("abc")))}), {}},
        {"enumerate of nothing", 7, [](ActionAssembler& a) { a.Str("none").Op(kActionEnumerate).Trace(); }, {"12 none"}},
        {"found", 7, Seq({Let("v", I(1)), Out(Get(Var("v"), S("toString")))}), {}},
    };
    for (const Warned& c : cases)
        EXPECT_EQ(ConsoleWarnings(c.version, c.script), c.expect) << c.name;
}

} // namespace

namespace {

// Enumeration walks at most 257 objects of a prototype chain: the object and 256 prototypes.
// Meeting the end there or not, it stops every running action.
TEST(ActionRulesTest, EnumerationStopsAfterTwoHundredFiftySevenObjects)
{
    for (int chain : {256, 257}) {
        // o0 is the object; o(i).__proto__ = o(i+1), the last with no prototype.
        ActionAssembler a;
        a.Str("p").Null().Op(kActionSetVariable);
        for (int i = chain - 1; i >= 0; --i) {
            a.Str("q").Str("m" + std::to_string(i)).Int(i).Int(1).Op(kActionInitObject).Op(kActionSetVariable);
            a.GetVar("q").Str("__proto__").GetVar("p").Op(kActionSetMember);
            a.Str("p").GetVar("q").Op(kActionSetVariable);
        }
        a.Str("n").Int(0).Op(kActionSetVariable);
        a.GetVar("p").Op(kActionEnumerate2);
        a.Label("next").Op(kActionPushDuplicate).Null().Op(kActionEquals2).If("end").Op(kActionPop);
        a.Str("n").GetVar("n").Op(kActionIncrement).Op(kActionSetVariable).Jump("next").Label("end");
        a.GetVar("n").Trace();
        Result r = RunBytes(a.Bytes(), 10);
        if (chain == 256) {
            EXPECT_TRUE(r.ok) << chain;
            EXPECT_EQ(r.out, "256\n");
        } else {
            EXPECT_FALSE(r.ok) << chain;
            EXPECT_EQ(r.out, "Error: The prototype chain is too long; all running actions were stopped.\n");
        }
    }
}

TEST(ActionRulesTest, MethodCallsAndLegacyText)
{
    RunCases({
        // From version 7 an undefined method name is the empty name: the value itself is called.
        {"undefined name v7", 7,
         [](ActionAssembler& a) {
             ActionAssembler body;
             body.Str("called").Op(kActionReturn);
             a.DefineFunction("f", {}, body).Int(0).GetVar("f").Undefined().Op(kActionCallMethod).Trace();
         },
         "called\n"},
        // Text of older movies is in the system's single-byte code page.
        {"legacy length", 5, unary(S("\xE9t\xE9"), kActionStringLength), "3\n"},
        {"legacy mb length", 5, unary(S("\xE9t\xE9"), kActionMBStringLength), "3\n"},
        {"legacy char code", 5, unary(S("\xE9"), kActionCharToAscii), "233\n"},
        {"legacy extract", 5, [](ActionAssembler& a) { a.Str("\xE9t\xE9").Int(2).Int(1).Op(kActionStringExtract).Op(kActionStringLength).Trace(); }, "1\n"},
    });
}

} // namespace

namespace {

// Add2 takes objects to primitives by their valueOf in movies before version 6, by the
// type's choice after (a Date by its text).
TEST(ActionRulesTest, AddTakesDatesByVersion)
{
    auto sum = [](ActionAssembler& a) { a.Int(0).Int(1).Str("Date").Op(kActionNewObject).Str("").Op(kActionAdd2).Trace(); };
    EXPECT_EQ(RunProgram([&] { ActionAssembler a; sum(a); return a; }(), 5), "0\n");
    EXPECT_NE(RunProgram([&] { ActionAssembler a; sum(a); return a; }(), 6), "0\n");
    // An object whose valueOf gives 5, plus 1.
    ActionAssembler v;
    Seq({Let("o", Obj({{"valueOf", Fn({}, Return(I(5)))}})), Out(Op2(Var("o"), I(1), kActionAdd2))})(v);
    EXPECT_EQ(RunProgram(v, 6), "6\n");
}

} // namespace

namespace {

// An exception no block catches is reported with its text, and the next queued block runs.
TEST(ActionRulesTest, AnUncaughtThrowEndsOnlyItsBlock)
{
    ActionAssembler first, second;
    first.Str("oops").Op(kActionThrow).Str("not reached").Trace();
    second.Str("next").Trace();
    swftest::SwfBuilder swf(7);
    swf.DoAction(first.Bytes()).DoAction(second.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    EXPECT_EQ(p.out, "Error: uncaught exception: oops\nnext\n");
}

} // namespace

namespace {

// SetTarget and SetTarget2 name their timeline from the block's own, also while another
// SetTarget is in force: root holds a (which holds b) and b.
TEST(ActionRulesTest, TargetsAreNamedFromTheBlocksTimeline)
{
    auto place = [](swftest::SwfBuilder& swf, uint16_t id, uint16_t depth, const char* name) {
        swftest::Writer w;
        w.U8(0x20 | 0x02).U16(depth).U16(id).Str(name);
        swf.Tag(26, w.bytes);
    };
    const uint8_t kTarget = 11;
    const Code targets[] = {
        [](ActionAssembler& a) { a.SetTarget("a").SetTarget("b"); },
        [](ActionAssembler& a) { a.Str("a").Op(kActionSetTarget2).Str("b").Op(kActionSetTarget2); },
    };
    for (const Code& target : targets) {
        swftest::SwfBuilder leaf(6);
        leaf.ShowFrame();
        swftest::SwfBuilder holder(6);
        holder.DefineSprite(7, leaf);
        place(holder, 7, 1, "b");
        holder.ShowFrame();
        swftest::SwfBuilder swf(6);
        swf.DefineSprite(7, leaf).DefineSprite(8, holder);
        place(swf, 8, 1, "a");
        place(swf, 7, 2, "b");
        ActionAssembler a;
        target(a);
        a.Str("").Int(kTarget).Op(kActionGetProperty).Trace().SetTarget("").Op(kActionStop);
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.out, "/b\n");
    }
}

// SetTarget2 takes the text of what it pops: any value whose text is empty (undefined before
// version 7) ends the SetTarget in force, as the empty name does; from version 7 undefined is
// the text "undefined", which names no clip.
TEST(ActionRulesTest, AComputedTargetWithAnEmptyTextRestoresTheBlocksTimeline)
{
    const uint8_t kTarget = 11;
    const struct {
        const char* name;
        uint8_t version;
        Code value;
        const char* out;
    } cases[] = {
        {"the empty string", 6, [](ActionAssembler& a) { a.Str(""); }, "/\n"},
        {"the empty string, version 7", 7, [](ActionAssembler& a) { a.Str(""); }, "/\n"},
        {"undefined before version 7", 6, [](ActionAssembler& a) { a.Undefined(); }, "/\n"},
        {"undefined from version 7", 7, [](ActionAssembler& a) { a.Undefined(); }, "undefined\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        swftest::SwfBuilder leaf(c.version);
        leaf.ShowFrame();
        swftest::SwfBuilder swf(c.version);
        swf.DefineSprite(7, leaf);
        swftest::Writer w;
        w.U8(0x20 | 0x02).U16(1).U16(7).Str("b");
        swf.Tag(26, w.bytes);
        ActionAssembler a;
        a.SetTarget("b");
        c.value(a);
        a.Op(kActionSetTarget2).Str("").Int(kTarget).Op(kActionGetProperty).Trace().SetTarget("").Op(kActionStop);
        swf.DoAction(a.Bytes()).ShowFrame();
        MoviePlayer<> p(swf.Build());
        EXPECT_EQ(p.out, c.out);
    }
}

} // namespace
