/*
 * Checks the String and Array built-ins by assembling small script programs, running them at a
 * chosen movie version and comparing the text they trace with the text expected. A program is put
 * together from Code pieces, functions that append their actions to an ActionAssembler, so an
 * expression can be nested in others and emitted more than once. Tables of cases go to RunCases,
 * directly or through RunExprs, which adds the trace. Tests that need a time limit, a debugger,
 * member flags or a real clip drive the interpreter or a movie player themselves. Where a case
 * stores into a built-in prototype, the following cases count on globals without that change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/QuietNoticeSink.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using namespace avm1;
using namespace avm1test;

// Operand order matters: the compare functions below return Minus(x, y), which is positive when x
// belongs after y. With x = 10 and y = 9 the result is 1, so 10 goes behind 9.
Code Minus(Code x, Code y) { return Op2(x, y, kActionSubtract); }
Code Str(const char* s) { return S(s); }
// Passed as an index, a length or sort options, NaN acts as 0 in these tests: charAt(NaN) of "abc"
// is "a", new Array(NaN) has length 0 and sort(NaN) is the default sort.
const Code kNaN = D(std::numeric_limits<double>::quiet_NaN());

// Cases whose program traces one expression.
struct ExprCase {
    const char* name;
    // The movie version the expression runs under. It is part of the expectation: the same
    // expression can give another result at 5, 6 or 7, so changing the number can turn a right
    // expectation into a wrong one.
    int version;
    // The bare expression, without a trace. RunExprs wraps it in Out, so an expression that traced
    // for itself would add lines to the output.
    Code expr;
    // The whole output, with the newline that ends each trace. An expression giving the empty
    // string is therefore expected as "\n", not as "".
    const char* expect;
};

void RunExprs(const std::vector<ExprCase>& cases)
{
    std::vector<Case> run;
    for (const ExprCase& c : cases)
        run.push_back({c.name, c.version, Out(c.expr), c.expect});
    RunCases(run);
}

// The three range methods treat odd bounds differently. On "abc", substring(-1, 2) clamps the
// start to 0 and gives "ab", and substring(2, 0) swaps its bounds. substr(-2) and slice(-2) count
// from the end, 3 - 2 = 1, and give "bc"; slice(2, 1) does not swap and is empty. A negative count
// of substr is taken from the length: for "abcdefgh" and -5 that leaves 8 - 5 = 3 units, "abc".
TEST(StringNativesTest, RangesCountFromTheEndOrClampAsEachMethodSays)
{
    const Code abc = Str("abc");
    // A call without arguments gives undefined, not the whole string. charCodeAt past the end is 0
    // in version 5 and NaN from 6 on, while a negative index is NaN in both. Indexes count UTF-16
    // units: the two bytes C3 A9 are one unit, so unit 1 of that text is 233 (hex E9).
    RunExprs({
        {"substring start past end", 10, Call(abc, "substring", {I(5), I(1)}), "\n"},
        {"substring swaps", 10, Call(abc, "substring", {I(2), I(0)}), "ab\n"},
        {"substring negative start", 10, Call(abc, "substring", {I(-1), I(2)}), "ab\n"},
        {"substring NaN", 10, Call(abc, "substring", {kNaN, I(2)}), "ab\n"},
        {"substring no args", 10, Call(abc, "substring"), "undefined\n"},
        {"substr negative count", 10, Call(Str("abcdefgh"), "substr", {I(0), I(-5)}), "abc\n"},
        {"substr from end", 10, Call(abc, "substr", {I(-2)}), "bc\n"},
        {"substr count", 10, Call(abc, "substr", {I(1), I(1)}), "b\n"},
        {"substr far before start", 10, Call(abc, "substr", {I(-100), I(2)}), "ab\n"},
        {"slice from end", 10, Call(abc, "slice", {I(-2)}), "bc\n"},
        {"slice reversed", 10, Call(abc, "slice", {I(2), I(1)}), "\n"},
        {"slice past end", 10, Call(abc, "slice", {I(1), I(99)}), "bc\n"},
        {"slice undefined end", 10, Call(abc, "slice", {I(1), U}), "bc\n"},
        {"slice no args", 10, Call(abc, "slice"), "undefined\n"},
        {"slice huge", 10, Call(abc, "slice", {D(1e9), I(1)}), "\n"},
        {"charAt", 10, Call(abc, "charAt", {I(1)}), "b\n"},
        {"charAt negative", 10, Call(abc, "charAt", {I(-1)}), "\n"},
        {"charAt past end", 10, Call(abc, "charAt", {I(3)}), "\n"},
        {"charAt NaN", 10, Call(abc, "charAt", {kNaN}), "a\n"},
        {"charCodeAt", 10, Call(abc, "charCodeAt", {I(2)}), "99\n"},
        {"charCodeAt past end", 10, Call(abc, "charCodeAt", {I(3)}), "NaN\n"},
        {"charCodeAt negative", 10, Call(abc, "charCodeAt", {I(-1)}), "NaN\n"},
        {"charCodeAt past end v5", 5, Call(abc, "charCodeAt", {I(5)}), "0\n"},
        {"charCodeAt negative v5", 5, Call(abc, "charCodeAt", {I(-1)}), "NaN\n"},
        {"charCodeAt empty v5", 5, Call(Str(""), "charCodeAt", {I(0)}), "0\n"},
        {"charCodeAt empty v6", 6, Call(Str(""), "charCodeAt", {I(0)}), "NaN\n"},
        // A shared name ("null", "true") is read as a text of the running movie.
        {"charCodeAt past end of a name v5", 5, Call(Global("String", {N}), "charCodeAt", {I(10)}), "0\n"},
        {"charCodeAt past end of a name v6", 6, Call(Global("String", {N}), "charCodeAt", {I(10)}), "NaN\n"},
        {"charCodeAt past end of a word v5", 5, Call(Global("String", {B(true)}), "charCodeAt", {I(10)}), "0\n"},
        {"length of a wrapper", 10, Length(New("String", {I(5)})), "1\n"},
        {"String() is a string", 10, TypeOf([](ActionAssembler& a) { a.Int(5).Int(1).Str("String").Op(kActionCallFunction); }),
         "string\n"},
        {"new String is an object", 10, TypeOf(New("String", {I(5)})), "object\n"},
        {"units, not bytes", 10, Call(Str("h\xC3\xA9llo"), "charCodeAt", {I(1)}), "233\n"},
    });
}

// valueOf gives any receiver's string form; toString only a String object's.
TEST(StringNativesTest, ValueOfTakesAnyReceiverAndToStringOnlyStrings)
{
    // Reading the methods off the prototype and running them through call lets a number or a plain
    // object be the receiver. The cases that store toString as f on Number.prototype or
    // Boolean.prototype reach it by an ordinary method call on a primitive instead, and the answer
    // has to stay undefined there too.
    const Code proto = Get(Var("String"), S("prototype"));
    RunExprs({
        {"valueOf of a number", 10, Call(Get(proto, S("valueOf")), "call", {I(5)}), "5\n"},
        {"valueOf of an object", 10, Call(Get(proto, S("valueOf")), "call", {Obj({})}), "[object Object]\n"},
        {"valueOf of a String", 10, Call(New("String", {S("ab")}), "valueOf"), "ab\n"},
        {"toString of a number", 10, Call(Get(proto, S("toString")), "call", {I(5)}), "undefined\n"},
        {"toString of a String", 10, Call(New("String", {S("ab")}), "toString"), "ab\n"},
        {"toString on a number's method", 10,
         Seq({Put(Get(Var("Number"), S("prototype")), S("f"), Get(proto, S("toString"))), Call(I(5), "f")}),
         "undefined\n"},
        {"toString on a boolean's method", 10,
         Seq({Put(Get(Var("Boolean"), S("prototype")), S("f"), Get(proto, S("toString"))), Call(B(true), "f")}),
         "undefined\n"},
    });
}

// Under new the constructor makes the object new made a String: it keeps the prototype of the
// function it was made by and carries its length as a hidden member of its own.
TEST(StringNativesTest, TheConstructorMakesTheObjectNewMadeAString)
{
    const Code proto = Get(Var("String"), S("prototype"));
    // The first case tells three things apart. The tag read through o shows which prototype the
    // instance got, its length 2 shows that the argument was taken in, and String's own toString
    // answering "ab" shows that o is a String object and not a plain one with a length. In the
    // last case the added "|" makes an empty value visible: anything else, such as "undefined",
    // would stand before it.
    RunCases({
        {"an instance of the class's function", 8,
         Seq({Let("C", Global("ASconstructor", {I(251), I(0)})), Put(Get(Var("C"), S("prototype")), S("tag"), S("mine")),
              Let("o", New("C", {S("ab")})), Out(Get(Var("o"), S("tag"))), Out(Get(Var("o"), S("length"))),
              Out(Call(Get(proto, S("toString")), "call", {Var("o")}))}),
         "mine\n2\nab\n"},
        {"its own hidden length", 8,
         Seq({Let("o", New("String", {S("abc")})), Out(Call(Var("o"), "hasOwnProperty", {S("length")})),
              Out(Call(Var("o"), "isPropertyEnumerable", {S("length")})), Out(Length(Var("o")))}),
         "true\nfalse\n3\n"},
        {"no argument is the empty string", 8,
         Seq({Let("o", New("String", {})), Out(Length(Var("o"))), Out(Op2(Var("o"), S("|"), kActionAdd2))}), "0\n|\n"},
    });
}

// Under new the object made for the call becomes the String, with the prototype new gave it:
// String.prototype as the script left it.
TEST(StringNativesTest, TheConstructorTurnsItsReceiverIntoAString)
{
    // Once this store has run, String.prototype no longer leads to the built-in methods. That is
    // why the case about the object's kind fetches toString into ts before it replaces the
    // prototype, and then puts it on the new object as f to call it.
    const Code replaced = Put(Var("String"), S("prototype"), Obj({{"tag", I(7)}}));
    // The tag 7 can come only from the replacement object, so reading it through the new String
    // proves that the prototype is looked up when new runs. The length 2 shows that the hidden
    // member belongs to the instance and does not depend on the prototype that was replaced.
    RunCases({
        {"the prototype new gave", 10, Seq({replaced, Out(Get(New("String", {S("ab")}), S("tag")))}), "7\n"},
        {"its length", 10, Seq({replaced, Out(Length(New("String", {S("ab")})))}), "2\n"},
        // The String class's toString answers only for a String object.
        {"its kind", 10,
         Seq({Let("ts", Get(Get(Var("String"), S("prototype")), S("toString"))), replaced,
              Let("s", New("String", {S("ab")})), Put(Var("s"), S("f"), Var("ts")), Out(Call(Var("s"), "f"))}),
         "ab\n"},
        {"still an object", 10, Out(TypeOf(New("String", {S("ab")}))), "object\n"},
    });
}

// Runs three statements with a sink attached: new String, String called as a function, and new
// Object. Just the first may be reported, so both a missing notice and an extra one make the final
// comparison fail.
TEST(StringNativesTest, ANewStringIsShownToTheDebugger)
{
    // What a debugger hears: the instances the constructor makes, not the texts a call returns.
    struct Debugger final : QuietNoticeSink {
        std::vector<std::string> instances;
        void InstanceMade(ScriptObject* o) override
        {
            // The text is read while the notice is being delivered, so the constructor has to have
            // set the string value before it notifies; a later notice order would be needed if
            // that changed. An object of another kind is noted as "?" and not skipped, so an
            // unexpected notice shows up in the list.
            instances.push_back(o->Kind() == ObjectKind::kString ? o->GetPrimitive().AsString()->ToUTF8() : "?");
        }
    };
    Interpreter in([](const std::string&) {});
    Debugger debugger;
    in.SetNoticeSink(&debugger);
    ActionAssembler a;
    Seq({Let("made", New("String", {S("made")})), Let("called", Global("String", {S("called")})),
         Let("plain", New("Object", {}))})(a);
    // RunBlock gets a bare pointer and a size, so the bytes are kept in a named vector that lives
    // through the call.
    const std::vector<uint8_t> bytes = a.Bytes();
    EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), 10, nullptr));
    // The debugger is declared after the interpreter and so is destroyed before it. Taking the
    // sink away here leaves the interpreter without a pointer to a dead object while it is torn
    // down.
    in.SetNoticeSink(nullptr);
    EXPECT_EQ(debugger.instances, std::vector<std::string>{"made"});
}

// An empty text is found at any start up to the length: in "abc" from 3 it gives 3, from 4 it
// gives -1. The start of lastIndexOf bounds where a match may begin: in "abcabc" the last "c" is
// at 5, so from 4 the answer is 2. A negative start acts as 0 for indexOf but leaves lastIndexOf
// nothing to find, and an undefined start of lastIndexOf means the whole string.
TEST(StringNativesTest, SearchesCaseAndConcatenation)
{
    const Code abc = Str("abc");
    const Code twice = Str("abcabc");
    // Arguments are turned into text by the version's rules, so concat(1, undefined, null) on "a"
    // gives "a1undefinednull" in version 7 and "a1null" in 6, where undefined is the empty text.
    // An array as the search text is converted as well: one holding "ca" is looked for as "ca".
    RunExprs({
        {"empty text", 10, Call(abc, "indexOf", {Str("")}), "0\n"},
        {"empty text at end", 10, Call(abc, "indexOf", {Str(""), I(3)}), "3\n"},
        {"empty text past end", 10, Call(abc, "indexOf", {Str(""), I(4)}), "-1\n"},
        {"last empty text", 10, Call(abc, "lastIndexOf", {Str("")}), "3\n"},
        {"from", 10, Call(twice, "indexOf", {Str("c"), I(3)}), "5\n"},
        {"negative from", 10, Call(twice, "indexOf", {Str("b"), I(-5)}), "1\n"},
        {"NaN from", 10, Call(twice, "indexOf", {Str("b"), kNaN}), "1\n"},
        {"undefined from", 10, Call(twice, "lastIndexOf", {Str("b"), U}), "4\n"},
        {"missing", 10, Call(twice, "indexOf", {Str("x")}), "-1\n"},
        {"longer than the string", 10, Call(abc, "indexOf", {Str("abcd")}), "-1\n"},
        {"no arguments", 10, Call(abc, "indexOf"), "undefined\n"},
        {"last from", 10, Call(twice, "lastIndexOf", {Str("c"), I(4)}), "2\n"},
        {"last negative from", 10, Call(twice, "lastIndexOf", {Str("a"), I(-1)}), "-1\n"},
        {"object text", 10, Call(twice, "indexOf", {Arr({Str("ca")})}), "2\n"},
        {"upper", 10, Call(Str("h\xC3\xA9!"), "toUpperCase"), "H\xC3\x89!\n"},
        {"lower", 10, Call(Str("AbC"), "toLowerCase"), "abc\n"},
        {"concat v7", 7, Call(Str("a"), "concat", {I(1), U, N}), "a1undefinednull\n"},
        {"concat v6", 6, Call(Str("a"), "concat", {I(1), U, N}), "a1null\n"},
        // Member names follow the version's case rule.
        {"method case v6", 6, Call(abc, "INDEXOF", {Str("b")}), "1\n"},
        {"method case v7", 7, Call(abc, "INDEXOF", {Str("b")}), "undefined\n"},
    });
}

// Version 5 splits at a comma when no separator is given, and an empty or longer separator leaves
// the string in one piece. From version 6 a missing separator gives one piece, an empty one gives
// single units and a longer one works as a whole. A limit cuts the list of pieces: 2 keeps "a" and
// "b" of "a,b,c", while 0 and -1 both keep none.
TEST(StringNativesTest, SplitFollowsTheRulesOfTheMoviesVersion)
{
    auto split = [](const char* s, std::vector<Code> args) { return Joined(Call(Str(s), "split", args)); };
    // Counts the pieces instead of joining them. An empty array and an array of one empty string
    // both join to the empty text, so "" split by "" (0 pieces) and by "," (1 piece) can be told
    // apart only by their length.
    auto count = [](const char* s, std::vector<Code> args) { return Length(Call(Str(s), "split", args)); };
    RunExprs({
        {"no separator v6", 6, count("a,b", {}), "1\n"},
        {"empty separator v6", 6, split("abc", {Str("")}), "a|b|c\n"},
        {"long separator v6", 6, split("a--b", {Str("--")}), "a|b\n"},
        {"trailing separator", 6, split("a,b,", {Str(",")}), "a|b|\n"},
        {"separator at start", 6, split(",a", {Str(",")}), "|a\n"},
        {"undefined separator", 6, count("a,b", {U}), "1\n"},
        {"no separator v5", 5, split("a,b", {}), "a|b\n"},
        {"empty separator v5", 5, count("abc", {Str("")}), "1\n"},
        {"long separator v5", 5, count("a--b", {Str("--")}), "1\n"},
        {"empty by empty", 6, count("", {Str("")}), "0\n"},
        {"empty without separator", 6, count("", {}), "1\n"},
        {"empty by comma", 6, count("", {Str(",")}), "1\n"},
        {"limit", 6, split("a,b,c", {Str(","), I(2)}), "a|b\n"},
        {"negative limit", 6, count("a,b,c", {Str(","), I(-1)}), "0\n"},
        {"limit zero", 6, count("a,b,c", {Str(","), I(0)}), "0\n"},
        {"undefined limit", 6, split("a,b,c", {Str(","), U}), "a|b|c\n"},
        {"limit on units", 6, split("abc", {Str(""), I(2)}), "a|b\n"},
        {"limit v5", 5, split("a,b,c", {Str(","), I(2)}), "a|b\n"},
    });
}

// A code is cut to its low sixteen bits: 65536 + 65 = 65601 leaves 65, "A". A code that comes out
// as 0 ends the string, so 65, 0, 66 gives "A", and NaN in front of 66 gives the empty string. In
// version 5 a code above one byte is written as two: 0x4142 becomes 0x41 and 0x42, "AB".
TEST(StringNativesTest, FromCharCodeKeepsSixteenBitsAndStopsAtZero)
{
    const Code S_ = Var("String");
    RunExprs({
        {"two codes", 10, Call(S_, "fromCharCode", {I(72), I(105)}), "Hi\n"},
        {"zero ends", 10, Call(S_, "fromCharCode", {I(65), I(0), I(66)}), "A\n"},
        {"low sixteen bits", 10, Length(Call(S_, "fromCharCode", {I(65536 + 65)})), "1\n"},
        {"low sixteen bits value", 10, Call(S_, "fromCharCode", {I(65536 + 65)}), "A\n"},
        {"past latin", 10, Call(Call(S_, "fromCharCode", {I(0x263A)}), "charCodeAt", {I(0)}), "9786\n"},
        {"none", 10, Length(Call(S_, "fromCharCode")), "0\n"},
        {"NaN code", 10, Length(Call(S_, "fromCharCode", {kNaN, I(66)})), "0\n"},
        {"object code", 10, Call(S_, "fromCharCode", {New("Number", {I(67)})}), "C\n"},
        // Older movies write two bytes, high first, as code-page text.
        {"v5 two bytes", 5, Call(S_, "fromCharCode", {I(0x4142)}), "AB\n"},
        {"v5 one byte", 5, Length(Call(S_, "fromCharCode", {I(65), I(66)})), "2\n"},
    });
}

// A single number given to the constructor is a length; a single string or two arguments are
// elements. Fractions are cut, so 2.9 gives 2, and negative numbers, NaN and anything past
// 2147483647 give an empty array. The same holds when Array is called as a function.
TEST(ArrayNativesTest, ConstructionLengthAndElements)
{
    // The replaced prototype is checked by a sum, m + length = 5 + 2 = 7, which needs both the
    // member from the prototype and the two elements. concat opens an array argument by one level:
    // [0] with [1, [2]] and 3 gives 0, 1, [2], 3, so 4 elements. An object that merely has a
    // length is appended as one element.
    RunExprs({
        {"length argument", 10, Length(New("Array", {I(3)})), "3\n"},
        {"string argument", 10, Length(New("Array", {Str("3")})), "1\n"},
        {"two arguments", 10, Length(New("Array", {I(3), I(4)})), "2\n"},
        // Under new the object new made becomes the array, with what new gave it.
        {"constructor kept", 10, Op2(Get(New("Array", {}), S("__constructor__")), Var("Array"), kActionEquals2), "true\n"},
        {"prototype of the class", 10,
         Seq({Put(Var("Array"), S("prototype"), Obj({{"m", I(5)}})), Let("a", New("Array", {I(1), I(2)})),
              Op2(Get(Var("a"), S("m")), Length(Var("a")), kActionAdd2)}),
         "7\n"},
        {"called as a function", 10, Joined(Global("Array", {I(1), I(2)})), "1|2\n"},
        {"length called as a function", 10, Length(Global("Array", {I(3)})), "3\n"},
        {"negative length", 10, Length(New("Array", {I(-3)})), "0\n"},
        {"NaN length", 10, Length(New("Array", {kNaN})), "0\n"},
        {"largest length", 10, Length(New("Array", {D(2147483647.0)})), "2147483647\n"},
        {"fraction length", 10, Length(New("Array", {D(2.9)})), "2\n"},
        {"past the largest length", 10, Length(New("Array", {D(2147483648.0)})), "0\n"},
        {"holes v6", 6, New("Array", {I(3)}), ",,\n"},
        {"holes v7", 7, New("Array", {I(2)}), "undefined,undefined\n"},
        {"toString", 10, Arr({I(1), Arr({I(2), I(3)})}), "1,2,3\n"},
        {"join", 10, Call(Arr({I(1), I(2)}), "join"), "1,2\n"},
        {"join undefined v7", 7, Call(Arr({I(1), I(2)}), "join", {U}), "1undefined2\n"},
        {"join undefined v6", 6, Call(Arr({I(1), I(2)}), "join", {U}), "12\n"},
        {"join null", 10, Call(Arr({I(1), I(2)}), "join", {N}), "1null2\n"},
        {"join empty", 10, Call(Arr({I(1), I(2)}), "join", {Str("")}), "12\n"},
        {"join elements v6", 6, Call(Arr({I(1), U, N}), "join"), "1,,null\n"},
        {"join elements v7", 7, Call(Arr({I(1), U, N}), "join"), "1,undefined,null\n"},
        {"slice from end", 10, Joined(Call(Arr({I(1), I(2), I(3)}), "slice", {I(-2)})), "2|3\n"},
        {"slice reversed", 10, Length(Call(Arr({I(1), I(2), I(3)}), "slice", {I(2), I(1)})), "0\n"},
        {"slice all", 10, Joined(Call(Arr({I(1), I(2), I(3)}), "slice")), "1|2|3\n"},
        {"slice NaN", 10, Joined(Call(Arr({I(1), I(2)}), "slice", {kNaN})), "1|2\n"},
        {"slice far", 10, Joined(Call(Arr({I(1), I(2)}), "slice", {I(-100), I(100)})), "1|2\n"},
        {"slice of holes", 10, Length(Call(New("Array", {I(4)}), "slice", {I(1)})), "3\n"},
        {"concat", 10, Length(Call(Arr({I(0)}), "concat", {Arr({I(1), Arr({I(2)})}), I(3)})), "4\n"},
        {"concat nested stays", 10, TypeOf(Get(Call(Arr({I(0)}), "concat", {Arr({I(1), Arr({I(2)})})}), I(2))), "object\n"},
        {"concat object", 10, Length(Call(Arr({}), "concat", {Obj({{"length", I(5)}})})), "1\n"},
        {"reverse", 10, Joined(Call(Arr({I(1), I(2), I(3)}), "reverse")), "3|2|1\n"},
        {"reverse one", 10, Joined(Call(Arr({I(1)}), "reverse")), "1\n"},
        {"push result", 10, Call(Arr({I(1)}), "push", {I(2), I(3)}), "3\n"},
        {"pop empty", 10, Call(Arr({}), "pop"), "undefined\n"},
        {"shift empty", 10, Call(Arr({}), "shift"), "undefined\n"},
        {"unshift empty", 10, Call(Arr({}), "unshift", {I(7)}), "1\n"},
        {"unshift nothing", 10, Call(Arr({I(1), I(2)}), "unshift"), "2\n"},
        // call gives a primitive receiver as its wrapper: an object without elements.
        {"on a primitive's wrapper", 10, Call(Get(Get(Var("Array"), S("prototype")), S("join")), "call", {I(5)}), "\n"},
    });
}

TEST(ArrayNativesTest, MutatorsChangeTheArrayInPlace)
{
    const Code a = Var("a");
    // Builds a program that traces three things in order: the result of the action, the array as
    // it was left, and its length. Seeing all three separates a method that changes the array from
    // one that returns a changed copy. For splice(1) on 1, 2, 3 they are "2|3", "1" and "1".
    auto with = [&](std::vector<Code> items, Code action) {
        return Seq({Let("a", Arr(std::move(items))), Out(action), Out(Joined(a)), Out(Length(a))});
    };
    // Handed to the helper by value, so the move inside it empties a copy and every case starts
    // from the same three elements.
    const std::vector<Code> one23 = {I(1), I(2), I(3)};
    // splice without a count removes the rest, but a negative or undefined count gives undefined
    // and leaves the array alone. A start of -1 is 3 - 1 = 2, and a count of 5 from there is cut
    // to the one element left. In the array-like case push sets the length to 3 and pop removes
    // element 2 without lowering the length, so the join ends in "undefined".
    RunCases({
        {"pop", 10, with(one23, Call(a, "pop")), "3\n1|2\n2\n"},
        {"push", 10, with(one23, Call(a, "push", {I(4)})), "4\n1|2|3|4\n4\n"},
        {"shift", 10, with(one23, Call(a, "shift")), "1\n2|3\n2\n"},
        {"unshift", 10, with(one23, Call(a, "unshift", {Str("x"), Str("y")})), "5\nx|y|1|2|3\n5\n"},
        {"splice rest", 10, with(one23, Joined(Call(a, "splice", {I(1)}))), "2|3\n1\n1\n"},
        {"splice negative count", 10, with(one23, Call(a, "splice", {I(1), I(-1)})), "undefined\n1|2|3\n3\n"},
        {"splice from end", 10, with(one23, Joined(Call(a, "splice", {I(-1), I(5)}))), "3\n1|2\n2\n"},
        {"splice insert", 10, with(one23, Joined(Call(a, "splice", {I(1), I(1), Str("x"), Str("y")}))), "2\n1|x|y|3\n4\n"},
        {"splice insert only", 10, with(one23, Length(Call(a, "splice", {I(3), I(0), Str("x")}))), "0\n1|2|3|x\n4\n"},
        {"splice nothing", 10, with(one23, Call(a, "splice")), "undefined\n1|2|3\n3\n"},
        {"splice undefined count", 10, with(one23, Call(a, "splice", {I(0), U})), "undefined\n1|2|3\n3\n"},
        {"splice NaN start", 10, with(one23, Joined(Call(a, "splice", {kNaN}))), "1|2|3\n\n0\n"},
        {"reverse is in place", 10, with(one23, Length(Call(a, "reverse"))), "3\n3|2|1\n3\n"},
        {"shorter length cuts", 10,
         Seq({Let("a", Arr({I(1), I(2), I(3), I(4), I(5)})), Put(a, S("length"), I(2)), Put(a, S("length"), I(4)),
              Out(Joined(a)), Out(Get(a, I(3)))}),
         "1|2|undefined|undefined\nundefined\n"},
        // A plain object with a length works as an array; pop leaves its length.
        {"array-like", 10,
         Seq({Let("a", Obj({{"length", I(2)}, {"0", Str("p")}, {"1", Str("q")}})),
              Put(a, S("push"), Get(Get(Var("Array"), S("prototype")), S("push"))),
              Put(a, S("pop"), Get(Get(Var("Array"), S("prototype")), S("pop"))),
              Put(a, S("join"), Get(Get(Var("Array"), S("prototype")), S("join"))), Out(Call(a, "push", {Str("r")})),
              Out(Call(a, "pop")), Out(Length(a)), Out(Joined(a))}),
         "3\nr\n3\np|q|undefined\n"},
    });
}

// Each element push stores is a member named by its index, as an index store makes it: it
// enumerates where such a store would, takes member flags, is heard by a watch of its name
// (whose answer is stored), is the object's own, and a read-only member in its place keeps
// its value while the length goes on.
TEST(ArrayNativesTest, PushedElementsAreMembersNamedByTheirIndex)
{
    const Code a = Var("a");
    const Code b = Var("b");
    const Code o = Var("o");
    // The names for-in gives, one line each.
    int loops = 0;
    // Emits a for-in loop over the value that the given piece pushes. The number in the labels is
    // taken when this is called, not when the code is emitted, so two loops in one program need
    // two calls; emitting one result twice would define its labels twice.
    auto names = [&loops](Code on) {
        const std::string next = "next" + std::to_string(loops), end = "end" + std::to_string(loops);
        ++loops;
        return [on, next, end](ActionAssembler& x) {
            on(x);
            // Enumerate2 replaces the object on the stack with a null and the names above it, so
            // the loop pops names until it meets the null.
            x.Op(kActionEnumerate2);
            // StoreRegister leaves the name on the stack, and the comparison with null then uses
            // it up. The copy in register 0 is what remains to be traced once the test has found
            // that it is a name.
            x.Label(next).StoreRegister(0).Null().Op(kActionEquals2).If(end).Reg(0).Trace();
            x.Jump(next).Label(end);
        };
    };
    const Code arrayPush = Get(Get(Var("Array"), S("prototype")), S("push"));
    // Traces "name:old>new" and returns ten times the new value. For push(5) on an empty array it
    // writes "0:undefined>5", and element 0 must then read 50: the answer is stored, not the
    // pushed value. push itself still returns the new length, 1.
    const Code watcher = Fn({"n", "was", "v"}, Seq({Out(Op2(Op2(Op2(Var("n"), S(":"), kActionAdd2), Var("was"), kActionAdd2),
                                                        Op2(S(">"), Var("v"), kActionAdd2), kActionAdd2)),
                                                    Return(Op2(Var("v"), I(10), kActionMultiply))}));
    // for-in meets the newest member first, so x, stored before the two elements, comes last: 1,
    // 0, x. The flag 1 hides element 1 from the loop and the flag 4 makes element 2 ignore the
    // store of 9. In the case with holes the store at 4 makes the length 5, so push writes index 5
    // and returns 6. After the cut to 2 the next push goes to index 2 and returns 3.
    RunCases({
        {"enumerates as index stores", 8,
         Seq({Let("a", Arr({})), Put(a, S("x"), I(1)), Do(Call(a, "push", {S("p"), S("q")})), names(a),
              Let("b", Arr({})), Put(b, S("x"), I(1)), Put(b, I(0), S("p")), Put(b, I(1), S("q")), names(b)}),
         "1\n0\nx\n1\n0\nx\n"},
        {"takes member flags", 8,
         Seq({Let("a", Arr({I(1)})), Do(Call(a, "push", {I(2), I(3)})),
              Do(Global("ASSetPropFlags", {a, S("1"), I(1)})), Do(Global("ASSetPropFlags", {a, S("2"), I(4)})),
              Put(a, I(2), I(9)), names(a), Out(Joined(a))}),
         "2\n0\n1|2|3\n"},
        {"a watch of the index", 8,
         Seq({Let("a", Arr({})), Do(Call(a, "watch", {S("0"), watcher})), Out(Call(a, "push", {I(5)})), Out(Get(a, I(0)))}),
         "0:undefined>5\n1\n50\n"},
        {"own members, undefined too", 8,
         Seq({Let("a", Arr({})), Do(Call(a, "push", {U, I(2)})), Out(Call(a, "hasOwnProperty", {S("0")})),
              Out(Call(a, "hasOwnProperty", {S("1")})), Out(Length(a))}),
         "true\ntrue\n2\n"},
        {"after holes", 8,
         Seq({Let("a", Arr({})), Put(a, I(4), S("x")), Out(Call(a, "push", {S("y")})),
              Out(Call(a, "hasOwnProperty", {S("2")})), Out(Get(a, I(5))), Put(a, S("length"), I(2)),
              Out(Call(a, "push", {S("z")})), Out(Joined(a))}),
         "6\nfalse\ny\n3\nundefined|undefined|z\n"},
        {"a read-only member in its place", 8,
         Seq({Let("o", Obj({{"length", I(1)}, {"1", S("kept")}})), Do(Global("ASSetPropFlags", {o, S("1"), I(4)})),
              Put(o, S("push"), arrayPush), Out(Call(o, "push", {S("new")})), Out(Get(o, I(1))), Out(Length(o))}),
         "2\nkept\n2\n"},
        {"version 6 case rule", 6,
         Seq({Let("a", Arr({})), Do(Call(a, "push", {S("p")})), Out(Call(a, "hasOwnProperty", {S("0")})), names(a)}),
         "true\n0\n"},
    });
}

// push on an object without a length gives it one as arrays have theirs: not enumerated,
// not deletable; a length the object had keeps its attributes.
TEST(StringArrayNatives, PushOntoAnObjectWithoutLengthMakesAHiddenOne)
{
    Interpreter in{[](const std::string&) {}};
    ScriptAtom push;
    // Fetches the built-in push through an array, so that it can be stored on plain objects, which
    // do not inherit it.
    in.GetMember(in.NewArray(), in.Name("push"), &push);
    for (const bool hadLength : {false, true}) {
        ScriptObject* o = in.NewObject(ObjectKind::kPlain, in.ObjectPrototype());
        // This object is held by a local pointer that the collector cannot see, so it is made a
        // root for the calls below and released at the end of the pass.
        in.AddRoot(o);
        // Stored the ordinary way, so this length is enumerable and can be deleted. The pass that
        // skips this store leaves it to push to create the member.
        if (hadLength)
            in.SetMember(o, in.Name("length"), ScriptAtom::Int(0));
        in.SetMember(o, in.Name("push"), push);
        in.CallHandler(o, "push", {ScriptAtom::Int(5)}, 8);
        // The second call meets a length that is there already, in both passes. It must count on
        // from it, 0 + 1 + 1 = 2, without changing its attributes.
        in.CallHandler(o, "push", {ScriptAtom::Int(6)}, 8);
        ScriptVariable* length = o->FindVariable(in.Name("length"), true);
        ASSERT_NE(length, nullptr) << hadLength;
        EXPECT_EQ(length->value.Get().AsNumber(), 2) << hadLength;
        // The flag is expected exactly when push made the length: set when the object had none,
        // clear when the script had stored one.
        EXPECT_EQ((length->GetFlags() & kDontEnum) != 0, !hadLength) << hadLength;
        // Deleting is the last check because it removes the member when it succeeds, which is
        // expected just for the length the object had before.
        EXPECT_EQ(o->DeleteMember(in.Name("length")), hadLength) << hadLength;
        in.RemoveRoot(o);
    }
}

// trace(a.sort(args)); trace(a) for a fresh array.
Code SortCase(std::vector<Code> items, std::vector<Code> args, const char* method = "sort")
{
    // The result is traced by its own toString, with commas, and the array by Joined, with bars,
    // so the two lines cannot be mixed up. The second line is what shows whether the sort touched
    // the array: an indexed sort of 3, 1, 2 writes "1,2,0" and then "3|1|2".
    return Seq({Let("a", Arr(std::move(items))), Out(Call(Var("a"), method, std::move(args))), Out(Joined(Var("a")))});
}

// A watch of an array's length hears every change of it, from index stores, pushes and the
// length itself, once each with the old and new length; what it answers is not stored, and a
// length given as a fraction is its integer.
TEST(ArrayNativesTest, AWatchOfLengthHearsEachChange)
{
    const Code a = Var("a");
    // Returns 99 so that a stored answer would show: the lengths traced later must be 1 and 2, not
    // 99.
    Code watcher = Fn({"p", "o", "n"}, Seq({Out(Op2(Op2(Op2(Var("p"), S(" "), kActionAdd2), Var("o"), kActionAdd2),
                                                    Op2(S(">"), Var("n"), kActionAdd2), kActionAdd2)),
                                            Return(I(99))}));
    // Traced step by step: push takes the length from 2 to 3, the store at "5" takes it to 6, and
    // setting it to 1 reports 6>1. Setting 2.9 reports 1>2, so the fraction is cut before the
    // watcher is asked and not after.
    RunCases({{"length watch", 7,
               Seq({Let("a", Arr({I(1), I(2)})), Do(Call(a, "watch", {S("length"), watcher})), Do(Call(a, "push", {I(3)})),
                    Put(a, S("5"), I(6)), Put(a, S("length"), I(1)), Out(Length(a)), Put(a, S("length"), D(2.9)),
                    Out(Length(a))}),
               "length 2>3\nlength 3>6\nlength 6>1\n1\nlength 1>2\n2\n"}});
}

// The options are bits: 1 ignores case, 2 sorts descending, 4 asks for unique elements, 8 returns
// indexes and 16 compares as numbers. When two elements are equal, unique returns 0 and leaves the
// order as it was. A string, undefined or null as the only argument makes the call give undefined
// without sorting, while NaN counts as no options.
TEST(ArrayNativesTest, SortOptionsAndResults)
{
    // Text order and number order differ for these values: as text they are 1, 10, 9 and as
    // numbers 1, 9, 10. A case that took the wrong comparison would therefore show it.
    const std::vector<Code> n10 = {I(10), I(9), I(1)};
    // With the numeric option, 10 still goes before the text "9", as it does when both are read as
    // text. "_" is 95 and "a" is 97, so "_" comes first by code units; ignoring case puts "a"
    // first, as its capital 65 is below 95.
    RunCases({
        {"default", 10, SortCase({I(3), I(1), I(2)}, {}), "1,2,3\n1|2|3\n"},
        {"string order", 10, SortCase(n10, {}), "1,10,9\n1|10|9\n"},
        {"numeric", 10, SortCase(n10, {I(16)}), "1,9,10\n1|9|10\n"},
        {"numeric descending", 10, SortCase(n10, {I(16 | 2)}), "10,9,1\n10|9|1\n"},
        {"descending", 10, SortCase({Str("b"), Str("c"), Str("a")}, {I(2)}), "c,b,a\nc|b|a\n"},
        {"numeric mixed", 10, SortCase({I(10), Str("9"), I(1)}, {I(16)}), "1,10,9\n1|10|9\n"},
        {"code units", 10, SortCase({Str("a"), Str("_")}, {}), "_,a\n_|a\n"},
        {"case insensitive", 10, SortCase({Str("a"), Str("_")}, {I(1)}), "a,_\na|_\n"},
        {"case", 10, SortCase({Str("b"), Str("B"), Str("a")}, {}), "B,a,b\nB|a|b\n"},
        {"prefix first", 10, SortCase({Str("ab"), Str("a")}, {}), "a,ab\na|ab\n"},
        {"unique fails", 10, SortCase({I(1), I(2), I(2)}, {I(4)}), "0\n1|2|2\n"},
        {"unique passes", 10, SortCase({I(2), I(1)}, {I(4)}), "1,2\n1|2\n"},
        {"unique ignores case", 10, SortCase({Str("a"), Str("A")}, {I(1 | 4)}), "0\na|A\n"},
        {"indexed", 10, SortCase({I(1), I(2), I(3)}, {I(8)}), "0,1,2\n1|2|3\n"},
        {"indexed order", 10, SortCase({I(3), I(1), I(2)}, {I(8)}), "1,2,0\n3|1|2\n"},
        {"indexed descending", 10, SortCase({I(3), I(1), I(2)}, {I(8 | 2)}), "0,2,1\n3|1|2\n"},
        {"string argument", 10, SortCase({I(2), I(1)}, {Str("x")}), "undefined\n2|1\n"},
        {"undefined argument", 10, SortCase({I(2), I(1)}, {U}), "undefined\n2|1\n"},
        {"null argument", 10, SortCase({I(2), I(1)}, {N}), "undefined\n2|1\n"},
        {"NaN options", 10, SortCase({I(2), I(1)}, {kNaN}), "1,2\n1|2\n"},
        {"empty", 10, SortCase({}, {}), "\n\n"},
        // Holes and undefined sort by their text: "undefined" from version 7, "" before.
        {"undefined v7", 7, SortCase({Str("b"), U, Str("a")}, {}), "a,b,undefined\na|b|undefined\n"},
        {"undefined v6", 6, SortCase({Str("b"), U, Str("a")}, {}), ",a,b\n|a|b\n"},
        {"holes v7", 7,
         Seq({Let("a", New("Array", {I(4)})), Put(Var("a"), I(1), Str("b")), Put(Var("a"), I(3), Str("a")),
              Do(Call(Var("a"), "sort")), Out(Joined(Var("a"))), Out(Length(Var("a")))}),
         "a|b|undefined|undefined\n4\n"},
        {"holes v6", 6,
         Seq({Let("a", New("Array", {I(4)})), Put(Var("a"), I(1), Str("b")), Put(Var("a"), I(3), Str("a")),
              Do(Call(Var("a"), "sort")), Out(Joined(Var("a"))), Out(Length(Var("a")))}),
         "||a|b\n4\n"},
        {"constants", 10,
         Out(Call(Arr({Get(Var("Array"), S("CASEINSENSITIVE")), Get(Var("Array"), S("DESCENDING")),
                       Get(Var("Array"), S("UNIQUESORT")), Get(Var("Array"), S("RETURNINDEXEDARRAY")),
                       Get(Var("Array"), S("NUMERIC"))}),
                  "join", {Str(" ")})),
         "1 2 4 8 16\n"},
    });
}

// A clip is neither a compare function nor an array to act on.
// A numeric sort of integers by the built-in comparison orders them as a compare function
// of x - y does: the same places for equal elements in an indexed result, the same refusal
// of equal ones, the same order once reversed; an element of another kind sorts them all
// by the general comparison.
TEST(ArrayNativesTest, ANumericSortOfIntegersOrdersAsTheGeneralComparison)
{
    const Code byValue = Fn({"x", "y"}, Return(Minus(Var("x"), Var("y"))));
    // Chosen for what a sort can get wrong: nothing to do, a single element, many equal elements,
    // values far apart and an almost reversed run. In the wide one the compare function's x - y
    // reaches 268435455 + 268435456 = 536870911, and its sign still has to be right.
    const std::vector<std::vector<Code>> arrays = {
        {},
        {I(7)},
        {I(3), I(1), I(2)},
        {I(5), I(-5), I(0), I(5), I(-5), I(0), I(5)},
        {I(2), I(2), I(2), I(1), I(1)},
        {I(100000), I(-268435456), I(268435455), I(99), I(-1), I(100000)},
        {I(9), I(8), I(7), I(6), I(5), I(4), I(3), I(2), I(1), I(0), I(10), I(11)},
    };
    // These leave out the numeric bit, which is added for the built-in sort and not for the
    // compare function. The pair 4 | 8 asks for indexes and uniqueness together, so arrays with
    // equal elements must be refused in both programs.
    const int32_t options[] = {0, 2, 4, 8, 8 | 2, 4 | 8, 1};
    for (size_t k = 0; k < arrays.size(); ++k) {
        for (const int32_t o : options) {
            const std::string name = "array " + std::to_string(k) + " options " + std::to_string(o);
            ActionAssembler numeric, general;
            SortCase(arrays[k], {I(16 | o)})(numeric);
            SortCase(arrays[k], {byValue, I(o)})(general);
            // The two programs are compared with each other, not with a fixed text, so arrays and
            // options can be added without working out results. The name tells which pair
            // differed.
            EXPECT_EQ(RunProgram(numeric), RunProgram(general)) << name;
        }
    }
    // One element that is no integer word: every one compared as numbers.
    RunCases({
        {"a fraction among integers", 10, SortCase({I(3), D(2.5), I(-1), I(3)}, {I(16)}), "-1,2.5,3,3\n-1|2.5|3|3\n"},
        {"a text among integers", 10, SortCase({I(10), Str("9"), I(1)}, {I(16 | 8)}), "2,0,1\n10|9|1\n"},
        {"a large number among integers", 10, SortCase({I(3), D(4294967296.0), I(1)}, {I(16)}), "1,3,4294967296\n1|3|4294967296\n"},
    });
}

// The time limit stops a numeric sort of integers as it stops any other: 131072 equal ones
// (a zero doubled by concat, in few actions) take billions of comparisons.
TEST(ArrayNativesTest, TheTimeLimitStopsANumericSortOfIntegers)
{
    ActionAssembler a;
    Let("a", Arr({I(0)}))(a);
    // Each round appends a = a.concat(a), which doubles the array: after 17 rounds one element has
    // become 2 to the 17th, 131072. Storing them one by one would take far more actions, and the
    // time limit could then end the program before the sort.
    for (int k = 0; k < 17; ++k)
        Let("a", Call(Var("a"), "concat", {Var("a")}))(a);
    Out(Length(Var("a")))(a);
    Do(Call(Var("a"), "sort", {I(16)}))(a);
    a.Str("not reached").Trace();
    // A limit of 0 has passed by the time the program starts, so the outcome does not depend on
    // how fast the machine is.
    Result r = RunBytes(a.Bytes(), 10, /*timeoutMs=*/0);
    EXPECT_FALSE(r.ok);
    // Searching backwards from position 0 can match just at the start, so this asks that the
    // output begins with the length. It proves that the array was built and that the stop came
    // after it.
    EXPECT_EQ(r.out.rfind("131072\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("time limit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

// Element and length reads of the Array methods go by the general rules wherever a member
// is not a plain one of its own: a getter, a prototype's member, a hole of an object with
// __resolve, a length given by a getter or a watch.
TEST(ArrayNativesTest, ElementReadsFollowGettersPrototypesAndResolve)
{
    const Code a = Var("a");
    const Code getter = Fn({}, Return(Str("g")));
    const Code two = Fn({}, Return(I(2)));
    // Answers "r" and the name asked for. If join did ask it for the holes, the output would be
    // "r0|r1" and not two undefined.
    const Code resolver = Fn({"n"}, Return(Op2(Str("r"), Var("n"), kActionAdd2)));
    const Code arrayProto = Get(Var("Array"), S("prototype"));
    // One case leaves "p" in element 1 of Array.prototype, and the case after it expects undefined
    // at that same index, so these cases hold only when each starts with fresh globals. In the
    // getter length case the object has three elements, but the getter says 2, and join must stop
    // after "y".
    RunCases({
        {"a getter element", 10,
         Seq({Let("a", Arr({I(1), I(2), I(3)})), Do(Call(a, "addProperty", {Str("1"), getter, N})), Out(Joined(a))}), "1|g|3\n"},
        {"a getter element sorted", 10,
         Seq({Let("a", Arr({Str("z"), I(2), Str("a")})), Do(Call(a, "addProperty", {Str("1"), getter, N})),
              Do(Call(a, "sort")), Out(Joined(a))}),
         "a|g|z\n"},
        {"a prototype's element for a hole", 10,
         Seq({Put(arrayProto, S("1"), Str("p")), Let("a", New("Array", {I(3)})), Out(Joined(a))}), "undefined|p|undefined\n"},
        // The methods read members as natives do, which never ask __resolve.
        {"__resolve for a hole", 10,
         Seq({Let("a", New("Array", {I(2)})), Put(a, S("__resolve"), resolver), Out(Joined(a))}), "undefined|undefined\n"},
        {"a length from a getter", 10,
         Seq({Let("a", Obj({{"0", Str("x")}, {"1", Str("y")}, {"2", Str("z")}})),
              Do(Call(a, "addProperty", {Str("length"), two, N})), Put(a, S("join"), Get(arrayProto, S("join"))),
              Out(Joined(a))}),
         "x|y\n"},
        {"a watched length", 10,
         Seq({Let("a", Arr({I(4), I(3)})), Do(Call(a, "watch", {Str("length"), Fn({"p", "o", "n"}, Return(Var("n")))})),
              Out(Call(a, "push", {I(1)})), Do(Call(a, "sort", {I(16)})), Out(Joined(a))}),
         "3\n1|3|4\n"},
    });
}

// trace of the names a for-in loop over variable `var` meets, each after a blank.
Code Keys(const char* var)
{
    // Unlike a loop numbered when it is built, this one takes its number while emitting, so one
    // Keys value can be used several times in a program and still get fresh labels. It keeps the
    // bare pointer to the name, so the text must live until the code is emitted, as a literal
    // does.
    return [var](ActionAssembler& a) {
        static int loops = 0;
        const std::string next = "keys" + std::to_string(++loops), end = next + "end";
        // Empties the script variable k first, since an earlier loop in the same program leaves
        // its names there.
        a.Str("k").Str("").Op(kActionSetVariable);
        a.GetVar(var).Op(kActionEnumerate2);
        a.Label(next).StoreRegister(0).Null().Op(kActionEquals2).If(end);
        // The "k" pushed first stays at the bottom as the name for SetVariable, while the value is
        // built above it as k + " " + name. The names not yet visited lie below and are not
        // disturbed.
        a.Str("k").GetVar("k").Str(" ").Op(kActionAdd2).Reg(0).Op(kActionAdd2).Op(kActionSetVariable).Jump(next);
        a.Label(end).GetVar("k").Trace();
    };
}

// The methods that rewrite elements (sort, reverse, unshift, shift) move each to the end of
// the members, as a deletion and a store would; a watch, an element that cannot be deleted,
// a setter of a prototype, an object value or an older movie's rules each keep their say.
TEST(ArrayNativesTest, RewrittenElementsMoveAsADeletionAndAStoreWouldMoveThem)
{
    const Code a = Var("a");
    const Code arrayProto = Get(Var("Array"), S("prototype"));
    // Returns the new value unchanged, so the watch is heard but does not alter the sort. In the
    // watched case 3, 1, 2 becomes 1, 2, 3, and the store of 2 into element 1 writes "1:2".
    const Code watcher = Fn({"p", "o", "n"}, Seq({Out(Op2(Op2(Var("p"), S(":"), kActionAdd2), Var("n"), kActionAdd2)),
                                                  Return(Var("n"))}));
    const Code getter = Fn({}, Return(Str("g")));
    // Traces what it is given and stores nothing, so element 1 goes on reading "g". Building the
    // array sends it 1, and the sort, which orders the elements as 2, 3, g, sends it 3; the array
    // then reads 2, g, g.
    const Code setter = Fn({"v"}, Out(Op2(Str("set "), Var("v"), kActionAdd2)));
    const Code setFlags = [](ActionAssembler& x) {
        // ASSetPropFlags(a, "0", 2): element 0 cannot be deleted.
        x.Int(2).Str("0").GetVar("a").Int(3).Str("ASSetPropFlags").Op(kActionCallFunction).Op(kActionPop);
    };
    const std::vector<Code> four = {I(4), I(2), Str("x"), I(1)};
    // The key lists run from newest to oldest. Sorting 4, 2, x, 1 leaves 2 where it was, so
    // element 1 keeps its old place, while 0, 2 and 3 are stored again in that order and the list
    // reads 3 2 0 1. unshift stores from the top index down and ends with 0, giving 0 1 2 3; shift
    // stores upwards and gives 2 1 0.
    RunCases({
        {"sort", 10, Seq({Let("a", Arr(four)), Do(Call(a, "sort")), Out(Joined(a)), Keys("a")}), "1|2|4|x\n 3 2 0 1\n"},
        {"numeric sort", 10, Seq({Let("a", Arr({I(3), I(1), I(2), I(0)})), Do(Call(a, "sort", {I(16)})), Out(Joined(a)), Keys("a")}),
         "0|1|2|3\n 3 0 2 1\n"},
        {"reverse then unshift", 10,
         Seq({Let("a", Arr({I(1), I(2), I(3)})), Do(Call(a, "reverse")), Keys("a"), Do(Call(a, "unshift", {I(0)})), Keys("a"),
              Do(Call(a, "shift")), Out(Joined(a)), Keys("a")}),
         " 2 0 1\n 0 1 2 3\n3|2|1\n 2 1 0\n"},
        {"a watched element", 10,
         Seq({Let("a", Arr({I(3), I(1), I(2)})), Do(Call(a, "watch", {Str("1"), watcher})), Do(Call(a, "sort", {I(16)})),
              Out(Joined(a)), Keys("a")}),
         "1:2\n1|2|3\n 2 1 0\n"},
        {"an element that cannot be deleted", 10,
         Seq({Let("a", Arr({I(3), I(1), I(2)})), setFlags, Do(Call(a, "sort", {I(16)})), Out(Joined(a)), Keys("a")}), "1|2|3\n 2 1 0\n"},
        // The array's own "1" was never made: the setter took it, as it takes the sort's store.
        {"a setter of the prototype", 10,
         Seq({Do(Call(arrayProto, "addProperty", {Str("1"), getter, setter})), Let("a", Arr({I(3), I(1), I(2)})),
              Do(Call(a, "sort", {I(16)})), Out(Joined(a)), Keys("a")}),
         "set 1\nset 3\n2|g|g\n 1 2 0\n"},
        {"object values", 10,
         Seq({Let("a", Arr({Arr({I(2)}), Arr({I(1)}), Arr({I(3)})})), Do(Call(a, "sort")), Out(Joined(a)), Keys("a")}), "1|2|3\n 1 0 2\n"},
        {"version 6", 6, Seq({Let("a", Arr(four)), Do(Call(a, "sort")), Out(Joined(a)), Keys("a")}), "1|2|4|x\n 3 2 0 1\n"},
    });
}

// A clip passed to sort, or used as the receiver of join and push, gives undefined, and the array
// being sorted keeps its order 2, 1.
TEST(ArrayNativesTest, ClipsAreNoObjectsToTheArrayMethods)
{
    ActionAssembler a;
    Seq({Let("a", Arr({I(2), I(1)})), Out(Call(Var("a"), "sort", {Var("_root")})), Out(Joined(Var("a"))),
         Out(Call(Get(Get(Var("Array"), S("prototype")), S("join")), "call", {Var("_root")})),
         Out(Call(Get(Get(Var("Array"), S("prototype")), S("push")), "call", {Var("_root"), I(5)}))})(a);
    // The program refers to _root, which is a clip in a playing movie, so it is put into the first
    // frame of a version 8 movie and not run as a bare block of actions.
    swftest::SwfBuilder swf(8);
    swf.DoAction(a.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    p.Frames(1);
    EXPECT_EQ(p.out, "undefined\n2|1\nundefined\nundefined\n");
}

TEST(ArrayNativesTest, CompareFunctions)
{
    const Code byValue = Fn({"x", "y"}, Return(Minus(Var("x"), Var("y"))));
    // Returns the difference as text: the empty string goes on the stack first, so adding x - y to
    // it gives "1" for 10 and 9. The sort has to turn that back into a number to order by it.
    const Code asText = Fn({"x", "y"}, Return([](ActionAssembler& a) {
        a.Str("");
        a.GetVar("x").GetVar("y").Op(kActionSubtract).Op(kActionAdd2);
    }));
    const Code word = Fn({"x", "y"}, Return(Str("abc")));
    const Code nothing = Fn({"x", "y"}, [](ActionAssembler&) {});
    const Code zero = Fn({"x", "y"}, Return(I(0)));
    const Code thrower = Fn({"x", "y"}, [](ActionAssembler& a) { a.Str("bad").Op(kActionThrow); });
    const std::vector<Code> n10 = {I(10), I(9), I(1)};
    ActionAssembler caught;
    caught.GetVar("e").Trace();
    // Wraps the sort in a try whose catch block traces the error. The trace placed after the sort
    // in the body must be skipped, so the output is "bad" followed by the array in its first
    // order, 3, 1, 2.
    const Code sortThrowing = [thrower, caught](ActionAssembler& a) {
        ActionAssembler body;
        Do(Call(Var("a"), "sort", {thrower}))(body);
        body.Str("not reached").Trace();
        a.Try(body, &caught, "e", -1, nullptr);
    };
    // Descending with a compare function gives its order reversed: 1, 9, 10 becomes 10, 9, 1. The
    // function that returns 0 for everything still passes the unique check, because 2 and 1 differ
    // by the built-in comparison, but it moves nothing, so the result is 2, 1. An object that is
    // no function also leaves the order as it was.
    RunCases({
        {"by value", 10, SortCase(n10, {byValue}), "1,9,10\n1|9|10\n"},
        {"descending after", 10, SortCase(n10, {byValue, I(2)}), "10,9,1\n10|9|1\n"},
        {"numeric text", 10, SortCase(n10, {asText}), "1,9,10\n1|9|10\n"},
        // Results that are not numbers are never greater: nothing moves.
        {"word", 10, SortCase({I(3), I(1), I(2)}, {word}), "3,1,2\n3|1|2\n"},
        {"no result", 10, SortCase({I(3), I(1), I(2)}, {nothing}), "3,1,2\n3|1|2\n"},
        // Uniqueness is the built-in comparison's, whatever the function says.
        {"unique by values", 10, SortCase({I(2), I(1), I(2)}, {byValue, I(4)}), "0\n2|1|2\n"},
        {"unique ignores function", 10, SortCase({I(2), I(1)}, {zero, I(4)}), "2,1\n2|1\n"},
        {"indexed", 10, SortCase(n10, {byValue, I(8)}), "2,1,0\n10|9|1\n"},
        {"not a function", 10, SortCase({I(3), I(1)}, {Obj({})}), "3,1\n3|1\n"},
        {"throws", 10, Seq({Let("a", Arr({I(3), I(1), I(2)})), sortThrowing, Out(Joined(Var("a")))}), "bad\n3|1|2\n"},
    });
}

TEST(ArrayNativesTest, SortOnFieldsAndOptions)
{
    auto rec = [](const char* a, int b) { return Obj({{"a", Str(a)}, {"b", I(b)}}); };
    // The records as a text of a and b.
    const Code shown = [](ActionAssembler& x) {
        // The empty text is the left side of the first addition; every later StringAdd finds the
        // line so far below its operand. The records as built read "b2 a10 b1 ", with a blank at
        // the end.
        x.Str("");
        for (int k = 0; k < 3; ++k) {
            x.GetVar("r").Int(k).Op(kActionGetMember).Str("a").Op(kActionGetMember).Op(kActionStringAdd);
            x.GetVar("r").Int(k).Op(kActionGetMember).Str("b").Op(kActionGetMember).Op(kActionStringAdd);
            x.Str(" ").Op(kActionStringAdd);
        }
        x.Trace();
    };
    // Sorts the three records and traces them afterwards, throwing the return value away, so these
    // cases show the change made in place.
    auto sortOn = [&](std::vector<Code> args) {
        return Seq({Let("r", Arr({rec("b", 2), rec("a", 10), rec("b", 1)})), Do(Call(Var("r"), "sortOn", std::move(args))), shown});
    };
    // Traces what sortOn returns, which is where an indexed result, the 0 of a failed unique sort
    // and undefined can be seen.
    auto result = [&](std::vector<Code> args) {
        return Seq({Let("r", Arr({rec("b", 2), rec("a", 10), rec("b", 1)})), Out(Call(Var("r"), "sortOn", std::move(args)))});
    };
    // Field b holds 2, 10 and 1: as text that sorts 1, 10, 2, and as numbers 1, 2, 10. With a list
    // of options each field takes its own, so a descending and b numeric gives b1 b2 a10. A list
    // whose length differs from the fields' is ignored: the 2 in it does not reverse a. In version
    // 7 the field "B" is missing from every record, so all are equal and nothing moves.
    RunCases({
        {"by b as text", 10, sortOn({Str("b")}), "b1 a10 b2 \n"},
        {"by b numeric", 10, sortOn({Str("b"), I(16)}), "b1 b2 a10 \n"},
        {"by b numeric descending", 10, sortOn({Str("b"), I(16 | 2)}), "a10 b2 b1 \n"},
        {"fields with options", 10, sortOn({Arr({Str("a"), Str("b")}), Arr({I(2), I(16)})}), "b1 b2 a10 \n"},
        {"fields one option", 10, sortOn({Arr({Str("a"), Str("b")}), I(16)}), "a10 b1 b2 \n"},
        {"fields options of other length", 10, sortOn({Arr({Str("a"), Str("b")}), Arr({I(2)})}), "a10 b1 b2 \n"},
        {"indexed", 10, result({Str("b"), I(16 | 8)}), "2,0,1\n"},
        {"unique fails", 10, result({Str("a"), I(4)}), "0\n"},
        {"unique passes", 10, result({Str("b"), I(4 | 8)}), "2,1,0\n"},
        {"no arguments", 10, result({}), "undefined\n"},
        // Field names follow the version's case rule.
        {"name case v6", 6, sortOn({Str("B"), I(16)}), "b1 b2 a10 \n"},
        {"name case v7", 7, sortOn({Str("B"), I(16)}), "b2 a10 b1 \n"},
        // A missing field is undefined: "undefined" sorts after "a" from version 7, "" before it earlier.
        {"missing field v7", 7,
         Seq({Let("r", Arr({Obj({{"x", I(1)}}), Obj({{"a", Str("a")}})})), Do(Call(Var("r"), "sortOn", {Str("a")})),
              Out(Get(Get(Var("r"), I(0)), S("a")))}),
         "a\n"},
        {"missing field v6", 6,
         Seq({Let("r", Arr({Obj({{"a", Str("a")}}), Obj({{"x", I(1)}})})), Do(Call(Var("r"), "sortOn", {Str("a")})),
              Out(Get(Get(Var("r"), I(0)), S("x")))}),
         "1\n"},
        // Elements that are not objects are compared directly.
        {"plain values", 10, SortCase({I(10), I(9), I(1)}, {Str("a"), I(16)}, "sortOn"), "1,9,10\n1|9|10\n"},
    });
}

TEST(ArrayNativesTest, HugeLengthsNeitherAllocateNorHang)
{
    const Code a = Var("a");
    // push takes the length from 2147483646 to 2147483647, the largest it can be, and pop takes it
    // back. Methods that would walk the whole array give undefined and leave it alone, but
    // slice(0, 2) covers two elements and works. For charAt, 4294967297 is 2 to the 32nd plus 1
    // and keeps its low 32 bits, 1, so it gives "b".
    RunCases({
        {"walks refuse", 10,
         Seq({Let("a", New("Array", {I(2147483646)})), Out(Length(a)), Out(Call(a, "push", {Str("x")})), Out(Call(a, "pop")),
              Out(Call(a, "join")), Out(Call(a, "sort")), Out(Call(a, "reverse")), Out(Call(a, "slice")),
              Out(Call(a, "splice", {I(0), I(1)})), Out(Call(a, "concat")), Out(Call(a, "shift")),
              Out(Call(a, "unshift", {I(1)})), Out(Length(Call(a, "slice", {I(0), I(2)}))), Out(Length(a))}),
         "2147483646\n2147483647\nx\nundefined\nundefined\nundefined\nundefined\nundefined\nundefined\nundefined\nundefined\n2\n"
         "2147483646\n"},
        // Cutting a length of billions looks at the members that exist.
        {"cut", 10,
         Seq({Let("a", Arr({I(1)})), Put(a, S("length"), I(2000000000)), Put(a, I(5), I(9)), Put(a, S("length"), I(3)),
              Out(Length(a)), Out(Get(a, I(5))), Out(Get(a, I(0)))}),
         "3\nundefined\n1\n"},
        {"string index", 10, Out(Call(Str("abc"), "charAt", {D(4294967297.0)})), "b\n"},
        {"split limit", 10, Out(Length(Call(Str("a,b"), "split", {Str(","), D(1e10)}))), "2\n"},
    });
}

TEST(ArrayNativesTest, TheTimeLimitStopsALongSort)
{
    // Seventy thousand equal elements take billions of comparisons; with a limit already
    // passed, the first look at the clock stops them and every running action.
    ActionAssembler a;
    // Nearly all the elements are holes, which read as equal, so the array is made large without
    // storing into it. The one "z" at the front has to move behind the others.
    Seq({Let("a", New("Array", {I(70000)})), Put(Var("a"), I(0), Str("z")), Do(Call(Var("a"), "sort"))})(a);
    a.Str("not reached").Trace();
    Result r = RunBytes(a.Bytes(), 10, /*timeoutMs=*/0);
    // Three signs together show a stop by the limit: the run fails, the output says so, and the
    // trace after the sort is missing.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("time limit"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

} // namespace
