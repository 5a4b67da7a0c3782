// Built-ins as function objects of the native table: each carries its class number and method
// index, any number of them stand for one entry and behave as the named built-in, and the
// display accessors of the clip and button prototypes are such functions, which act on the
// clip or button they are called for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/BitmapStage.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace nativefunctions {

using namespace avm1;
using namespace avm1test;
using swftest::SwfBuilder;

// The lookup is part of the built script: ASnative runs when the movie does, and again at each
// place the returned Code is used. A script that needs one function object in two places, or wants
// to use it with New, must bind it to a variable with Let first.
Code Native(int32_t cls, int32_t index) { return Global("ASnative", {I(cls), I(index)}); }
// Strict equality compares two objects by identity and converts neither side, so this tells one
// function object used twice from two objects that stand for the same entry.
Code Same(Code a, Code b) { return Op2(a, b, kActionStrictEquals); }
// f.call(self, args...).
Code CallOn(Code f, Code self, std::vector<Code> args = {}) {
    // The receiver goes in front because Function.prototype.call takes it as its first argument.
    // CallOn(Native(200, 1), N, {I(4), I(2)}) thus runs f.call(null, 4, 2). The vector is taken by
    // value, so the caller's list keeps its length and can be used for a second call.
    args.insert(args.begin(), self);
    // The call goes through the function's own "call" member, so table functions must inherit it.
    // Calling this way also lets a test pass a receiver on which the method could not be found by
    // name, such as a plain object for a clip's getter.
    return Call(f, "call", args);
}
// The built-in at a dotted path from the global object ("Math.abs", "parseInt").
Code Named(std::string path) {
    // The path is captured by value, since the lambda runs later, when a program is assembled, and
    // by then the parameter of Named is gone.
    return [path](ActionAssembler& a) {
        size_t dot = path.find('.');
        // Without a dot, substr(0, npos) is the whole path, so "parseInt" is read as one variable
        // and the loop below does not run. With "Math.abs" the dot is at 4 and the variable is
        // "Math".
        a.GetVar(path.substr(0, dot).c_str());
        // One value is on the script's stack at the top of each turn: the object found so far.
        // "Object.prototype.valueOf" takes two turns, with dot at 6 and then at 16, and ends when
        // no further dot is found.
        while (dot != std::string::npos) {
            const size_t next = path.find('.', dot + 1);
            // The count leaves out both dots: with dot at 6 and next at 16 it is 16 - 6 - 1 = 9,
            // which gives "prototype". The last segment has no dot after it and takes the rest of
            // the path.
            a.Str(path.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1).c_str());
            // GetMember takes the name and the object off the stack and puts the member's value
            // there, so the finished path leaves exactly one value for the code that uses it.
            a.Op(kActionGetMember);
            dot = next;
        }
    };
}

// ASnative(class, index) does what the built-in of that entry does, for the same arguments.
TEST(NativeFunctions, AnEntryBehavesAsTheNamedBuiltIn) {
    // A row pairs a table entry with the dotted name of the same built-in. The receiver and
    // arguments are given once and used for both calls, and one expected text has to hold for
    // both.
    struct Entry {
        int32_t cls, index;
        // Read by Named, so it must start at a global variable and go on through members only. It
        // also labels the row when the comparison fails.
        const char* named;
        // Code rather than a value, so the receiver is built anew for each of the two calls. The
        // row for pop depends on that: both calls get a fresh array of 1 and 2 and print 2, where
        // a shared array would give 1 the second time.
        Code self;
        std::vector<Code> args;
        // The text the trace writes for the result, without its line end. Only texts are compared,
        // so a row does not tell the number 5 from the string "5"; a check of the type needs
        // TypeOf.
        const char* expect;
    };
    // Has the one property "a", so hasOwnProperty("a") is true, while isPropertyEnumerable("b") is
    // false because there is no such property.
    const Code object = Obj({{"a", I(1)}});
    // Some results need a closer look. Math.round(-2.5) goes up to -2, Math.max with a single
    // argument is NaN, parseFloat stops at the "x" and reads 2.5e1 as 25, and isFinite("1e400") is
    // false since the number overflows to infinity. Months count from 0, so Date.UTC(1970, 0, 2)
    // is one day, 86400000 milliseconds. substr(-3, 2) of "abcdef" starts three from the end and
    // gives "de". For Function.prototype.call and apply the receiver is itself a function, and the
    // first argument is the receiver handed on to it.
    const std::vector<Entry> entries = {
        {200, 0, "Math.abs", N, {I(-3)}, "3"},
        {200, 1, "Math.min", N, {I(4), I(2), I(1)}, "2"},
        {200, 2, "Math.max", N, {I(1)}, "NaN"},
        {200, 5, "Math.atan2", N, {I(0), I(-1)}, "3.14159265358979"},
        {200, 10, "Math.round", N, {D(-2.5)}, "-2"},
        {200, 17, "Math.pow", N, {I(2), I(-2)}, "0.25"},
        {200, 18, "isNaN", N, {S("x")}, "true"},
        {200, 19, "isFinite", N, {S("1e400")}, "false"},
        {100, 0, "escape", N, {S("a b&")}, "a%20b%26"},
        {100, 1, "unescape", N, {S("%41%42")}, "AB"},
        {100, 2, "parseInt", N, {S("-0x1A")}, "-26"},
        {100, 3, "parseFloat", N, {S("2.5e1x")}, "25"},
        {101, 3, "Object.prototype.valueOf", I(5), {}, "5"},
        {101, 4, "Object.prototype.toString", object, {}, "[object Object]"},
        {101, 5, "Object.prototype.hasOwnProperty", object, {S("a")}, "true"},
        {101, 7, "Object.prototype.isPropertyEnumerable", object, {S("b")}, "false"},
        {101, 9, "Object", N, {S("a")}, "a"},
        {101, 10, "Function.prototype.call", Named("Math.abs"), {N, I(-7)}, "7"},
        {101, 11, "Function.prototype.apply", Named("Math.max"), {N, Arr({I(3), I(9)})}, "9"},
        {106, 1, "Number.prototype.toString", New("Number", {I(255)}), {I(16)}, "ff"},
        {106, 2, "Number", N, {S("12")}, "12"},
        {107, 1, "Boolean.prototype.toString", New("Boolean", {B(true)}), {}, "true"},
        {107, 2, "Boolean", N, {I(0)}, "false"},
        {5, 2, "Mouse.setTrailer", N, {}, "undefined"},
        {13, 4, "System.IME.setCompositionString", N, {S("x")}, "false"},
        {1999, 1, "Accessibility.sendEvent", N, {}, "undefined"},
        {103, 2, "Date.prototype.getMonth", New("Date", {I(2001), I(4), I(9)}), {}, "4"},
        {103, 16, "Date.prototype.getTime", New("Date", {I(86400000)}), {}, "86400000"},
        {103, 130, "Date.prototype.getUTCMonth", New("Date", {I(0)}), {}, "0"},
        {103, 143, "Date.prototype.setUTCMilliseconds", New("Date", {I(0)}), {I(5)}, "5"},
        {103, 257, "Date.UTC", N, {I(1970), I(0), I(2)}, "86400000"},
        {800, 1, "Key.getCode", N, {}, "0"},
        {800, 2, "Key.isDown", N, {I(65)}, "false"},
        {800, 4, "Key.isAccessible", N, {}, "true"},
        {600, 0, "Selection.getBeginIndex", N, {}, "-1"},
        {600, 3, "Selection.getFocus", N, {}, "null"},
        {600, 4, "Selection.setFocus", N, {}, "undefined"},
        {700, 2, "Color.prototype.getRGB", New("Color", {}), {}, "undefined"},
        {500, 2, "Sound.prototype.getVolume", New("Sound", {}), {}, "100"},
        {500, 0, "Sound.prototype.getPan", New("Sound", {}), {}, "0"},
        {500, 9, "Sound.prototype.getDuration", New("Sound", {}), {}, "undefined"},
        {667, 2, "Video.prototype.clear", Obj({}), {}, "undefined"},
        {667, 1, "Video.prototype.attachVideo", Obj({}), {N}, "undefined"},
        {400, 1, "XMLSocket.prototype.send", New("XMLSocket", {}), {S("x")}, "undefined"},
        {400, 2, "XMLSocket.prototype.close", Obj({}), {}, "undefined"},
        {250, 1, "clearInterval", N, {I(99)}, "undefined"},
        {250, 2, "setTimeout", N, {}, "undefined"},
        {251, 0, "String", N, {I(5)}, "5"},
        {251, 2, "String.prototype.toString", New("String", {S("ab")}), {}, "ab"},
        {251, 5, "String.prototype.charAt", S("abc"), {I(1)}, "b"},
        {251, 6, "String.prototype.charCodeAt", S("abc"), {I(9)}, "NaN"},
        {251, 12, "String.prototype.split", S("a,b"), {S(",")}, "a,b"},
        {251, 13, "String.prototype.substr", S("abcdef"), {I(-3), I(2)}, "de"},
        {251, 14, "String.fromCharCode", N, {I(65), I(66)}, "AB"},
        {252, 0, "Array", N, {I(1), I(2)}, "1,2"},
        {252, 2, "Array.prototype.pop", Arr({I(1), I(2)}), {}, "2"},
        {252, 7, "Array.prototype.join", Arr({I(1), I(2)}), {S("-")}, "1-2"},
        {252, 10, "Array.prototype.sort", Arr({I(3), I(1), I(2)}), {}, "1,2,3"},
        {252, 12, "Array.prototype.sortOn", Arr({Obj({{"k", I(2)}}), Obj({{"k", I(1)}})}), {S("k")},
         "[object Object],[object Object]"},
        {252, 1, "Array.prototype.push", Obj({}), {I(7)}, "1"},
        {253, 5, "XMLNode.prototype.hasChildNodes", New("XML", {S("<a/>")}), {}, "true"},
        {253, 12, "XML.prototype.parseXML", New("XML", {}), {S("<a/>")}, "undefined"},
        {253, 11, "XML.prototype.createTextNode", New("XML", {}), {S("hi")}, "hi"},
    };
    // The rows run independently, each in a program of its own, and since the check is an EXPECT a
    // failing row does not keep the later ones from running.
    for (const Entry& e : entries) {
        // The entry's call is printed first, so in a failure the first line of output belongs to
        // the table and the second to the named built-in.
        const Code table = Out(CallOn(Native(e.cls, e.index), e.self, e.args));
        const Code named = Out(CallOn(Named(e.named), e.self, e.args));
        // Both calls go into one program, so whatever the first changes outside its receiver is
        // still there for the second. A new row has to use a built-in whose second call gives the
        // same text as its first.
        ActionAssembler a;
        Seq({table, named})(a);
        // The expected text appears twice, once for each call: the Math.abs row must print
        // "3\n3\n". Comparing both with a fixed text, rather than only with each other, also
        // catches an error that the entry and the named built-in have in common.
        EXPECT_EQ(RunProgram(a, 8), std::string(e.expect) + "\n" + e.expect + "\n") << e.named;
    }
}

// Number and Boolean: their methods answer only for a receiver of their class (a primitive
// standing for its wrapper), and their constructors under new make the object new made an
// instance, with the prototype of the function new was given.
TEST(NativeFunctions, NumberAndBooleanWrappers) {
    // Takes the method from the named class's prototype and gives it any receiver. A plain member
    // call could not test this, as "abc".valueOf() would find the method of String instead of
    // Number's.
    auto valueOf = [](const char* cls, Code self) {
        return Out(CallOn(Named(std::string(cls) + ".prototype.valueOf"), std::move(self)));
    };
    // Makes an object with a constructor taken from the table and checks two things about it: that
    // it inherits from that constructor's own prototype, shown by the tag, and that it holds the
    // primitive of its class, shown by valueOf. The class number must be 106 or 107, as any value
    // other than 106 selects Boolean's valueOf.
    auto madeBy = [](int32_t cls, Code arg) {
        // The constructor is bound to C because New looks its function up by variable name.
        // valueOf is borrowed from the global class, so the result does not depend on whether C's
        // prototype has such a method.
        return Seq({Let("C", Global("ASconstructor", {I(cls), I(2)})),
                    Put(Get(Var("C"), S("prototype")), S("tag"), S("mine")), Let("o", New("C", {std::move(arg)})),
                    Out(Get(Var("o"), S("tag"))),
                    Out(CallOn(Named(cls == 106 ? "Number.prototype.valueOf" : "Boolean.prototype.valueOf"), Var("o")))});
    };
    // In the first case only the 5 given to Number and the true given to Boolean match their
    // method's class. The string "true" is not converted for Boolean, and a Boolean object is as
    // foreign to Number's valueOf as a primitive true. In the last case new Boolean() without an
    // argument holds false.
    RunCases({
        {"primitives of another class", 8,
         Seq({valueOf("Number", S("abc")), valueOf("Number", B(true)), valueOf("Boolean", I(5)),
              valueOf("Boolean", S("true")), valueOf("Number", I(5)), valueOf("Boolean", B(true)),
              valueOf("Number", New("Boolean", {B(true)}))}),
         "undefined\nundefined\nundefined\nundefined\n5\ntrue\nundefined\n"},
        {"a Number made by new", 8, madeBy(106, I(3)), "mine\n3\n"},
        {"a Boolean made by new", 8, madeBy(107, B(true)), "mine\ntrue\n"},
        {"the global classes", 8,
         Seq({Out(Op2(New("Number", {I(5)}), Var("Number"), kActionInstanceOf)),
              Out(Call(New("Number", {I(255)}), "toString", {I(16)})),
              Out(Op2(New("Boolean", {}), Var("Boolean"), kActionInstanceOf)), Out(Call(New("Boolean", {}), "toString")),
              Out(TypeOf(New("Number", {I(1)})))}),
         "true\nff\ntrue\nfalse\nobject\n"},
    });
}

// The radix text writes the value truncated to an int32 (NaN and values past the range as its
// least); radix 10 and radixes outside 2..36 give the plain number text.
TEST(NativeFunctions, NumberTextsAndConversions) {
    // Value and radix are both passed as Code, so a case can give a radix that is a string or
    // undefined. The value is wrapped by new Number first, so the text always comes from a wrapper
    // object's toString.
    auto radix = [](Code value, Code r) {
        return Out(Call(New("Number", {std::move(value)}), "toString", {std::move(r)}));
    };
    // 2.7 in radix 2 is cut to 2 and gives "10", and -2.7 is cut towards zero and gives "-10".
    // 1e10 does not fit an int32, so it and NaN become -2147483648, which is -80000000 in radix
    // 16. The radix "36" is converted to a number, hence "2" for 2.5, while an undefined radix
    // keeps the fraction. MIN_VALUE and MAX_VALUE are compared as numbers, because a printed text
    // would round them.
    RunCases({
        {"radixes", 8,
         Seq({radix(I(255), I(16)), radix(I(255), I(10)), radix(I(255), I(1)), radix(I(255), I(37)),
              radix(D(2.7), I(2)), radix(D(-2.7), I(2)), radix(D(1e10), I(16)),
              radix(Get(Var("Number"), S("NaN")), I(16)), radix(D(2.5), S("36")), radix(D(2.5), U)}),
         "ff\n255\n255\n255\n10\n-10\n-80000000\n-80000000\n2\n2.5\n"},
        {"as functions", 8,
         Seq({Out(Global("Number", {})), Out(TypeOf(Global("Boolean", {}))), Out(Global("Boolean", {S("x")})),
              Out(Call(New("Boolean", {}), "valueOf"))}),
         "0\nundefined\ntrue\nfalse\n"},
        {"from an object's number", 8,
         Out(Call(New("Number", {Obj({{"valueOf", Fn({}, Return(I(7)))}})}), "valueOf")), "7\n"},
        {"the constants", 8,
         Seq({Out(Same(Get(Var("Number"), S("MIN_VALUE")), D(5e-324))),
              Out(Same(Get(Var("Number"), S("MAX_VALUE")), D(1.7976931348623157e+308))),
              Out(Get(Var("Number"), S("NEGATIVE_INFINITY"))), Out(Get(Var("Number"), S("POSITIVE_INFINITY")))}),
         "true\ntrue\n-Infinity\nInfinity\n"},
    });
}

// Looks at the function objects themselves: their type, identity, prototype and behaviour under
// new. Most cases then go on to class entries that need an object of their class as receiver. A
// case is a name, a movie version, a script and the exact trace it must give.
TEST(NativeFunctions, FunctionObjectsOfTheTable) {
    // A function from ASnative has no prototype property, so a case that wants a class's methods
    // on its new object stores the class's prototype on the function before using new.
    // ASconstructor's functions do have one, which points back at the function through
    // "constructor". An index without an entry, such as 200 and 20, still gives a function, and
    // calling it yields undefined. parseInt("077") is read as octal: 7 * 8 + 7 = 63. A volume of
    // 40 set on one Sound without a target is read back from another.
    RunCases({
        {"a function", 8, Seq({Out(TypeOf(Native(200, 0))), Out(TypeOf(Named("Math.abs")))}), "function\nfunction\n"},
        {"its text", 8, Out(Call(Native(100, 2), "toString")), "[type Function]\n"},
        // Each look makes a function object of its own; the named one is another.
        {"a new object each time", 8,
         Seq({Out(Same(Native(200, 0), Native(200, 0))), Out(Same(Native(200, 0), Named("Math.abs")))}),
         "false\nfalse\n"},
        {"no prototype", 8,
         Seq({Out(Call(Native(100, 4), "hasOwnProperty", {S("prototype")})),
              Out(Call(Named("Math.abs"), "hasOwnProperty", {S("prototype")}))}),
         "false\nfalse\n"},
        // new yields the object it made, whatever the procedure returned.
        {"a constructor's prototype", 8,
         Seq({Let("f", Global("ASconstructor", {I(100), I(2)})),
              Out(Same(Get(Get(Var("f"), S("prototype")), S("constructor")), Var("f"))),
              Out(CallOn(Var("f"), N, {S("12")})), Out(TypeOf(New("f", {I(-3)})))}),
         "true\n12\nobject\n"},
        {"an index the class lacks", 8, Seq({Out(TypeOf(Native(200, 20))), Out(TypeOf(CallOn(Native(200, 20), N)))}),
         "function\nundefined\n"},
        {"trace through the table", 8, Do(CallOn(Native(100, 4), N, {S("hello")})), "hello\n"},
        // Undefined has the text every value of the movie's version gets: empty before version 7.
        {"trace of undefined before version 7", 6, Do(CallOn(Native(100, 4), N, {U})), "\n"},
        {"trace of undefined from version 7", 7, Do(CallOn(Native(100, 4), N, {U})), "undefined\n"},
        // A constructor of the table makes the object new made an instance of its class.
        {"a class's constructor under new", 8,
         Seq({Let("f", Native(106, 2)), Let("n", New("f", {I(5)})),
              Out(CallOn(Named("Number.prototype.toString"), Var("n"), {I(2)})), Out(TypeOf(Var("n")))}),
         "101\nobject\n"},
        // The string class's makes the object new made a String, keeping the prototype new gave
        // it (this function's, without the String methods).
        {"the string class's constructor under new", 8,
         Seq({Let("f", Native(251, 0)), Let("s", New("f", {S("ab")})), Out(TypeOf(Var("s"))),
              Out(Get(Var("s"), S("length"))), Out(Call(Var("s"), "toUpperCase")),
              Out(Call(Native(251, 3), "call", {Var("s")}))}),
         "object\n2\nundefined\nAB\n"},
        // The object new made becomes the array, so it has the prototype the class library binds.
        {"the array class's constructor under new", 8,
         Seq({Let("f", Native(252, 0)), Put(Var("f"), S("prototype"), Get(Var("Array"), S("prototype"))),
              Out(Get(New("f", {I(3)}), S("length"))), Out(New("f", {I(1), I(2)}))}),
         "3\n1,2\n"},
        // With the class's prototype, as the class library binds it.
        {"the document class's constructor under new", 8,
         Seq({Let("f", Native(253, 9)), Put(Var("f"), S("prototype"), Get(Var("XML"), S("prototype"))),
              Let("x", New("f", {S("<a><b/></a>")})), Out(Get(Get(Var("x"), S("firstChild")), S("nodeName"))),
              Out(Call(Var("x"), "hasChildNodes"))}),
         "a\ntrue\n"},
        // An index between the local and the UTC methods does nothing.
        {"the date class between its runs", 8,
         Seq({Out(CallOn(Native(103, 21), New("Date", {I(0)}))), Out(CallOn(Native(103, 144), New("Date", {I(0)})))}),
         "undefined\nundefined\n"},
        {"the date class's constructor under new", 8,
         Seq({Let("f", Native(103, 256)), Out(CallOn(Native(103, 16), New("f", {I(7)}))),
              Out(TypeOf(CallOn(Var("f"), N)))}),
         "7\nstring\n"},
        {"sound through the table", 8,
         Seq({Let("s", New("Sound", {})), Do(CallOn(Native(500, 5), Var("s"), {I(40)})),
              Out(Call(Var("s"), "getVolume")), Do(CallOn(Native(500, 19), Var("s"), {B(true)})),
              Out(Get(Var("s"), S("checkPolicyFile"))), Out(CallOn(Native(500, 18), Var("s"))),
              // Sounds without a target share one transform.
              Let("f", Native(500, 17)), Out(CallOn(Native(500, 2), New("f", {}))),
              Out(TypeOf(CallOn(Native(500, 2), Obj({})))),
              Out(Op2(TypeOf(CallOn(Native(500, 32), Var("s"))), TypeOf(Get(Var("s"), S("id3"))), kActionEquals2))}),
         "40\ntrue\ntrue\n40\nundefined\ntrue\n"},
        {"a broadcast through the table", 8,
         Seq({Let("b", Obj({})), Do(Call(Var("AsBroadcaster"), "initialize", {Var("b")})),
              Out(TypeOf(CallOn(Native(101, 12), Var("b"), {S("x")}))), Do(Call(Var("b"), "addListener", {Obj({})})),
              Out(CallOn(Native(101, 12), Var("b"), {S("x")})), Out(Call(Var("b"), "broadcastMessage", {S("x")}))}),
         "undefined\ntrue\ntrue\n"},
        {"variables decoded through the table", 8,
         Seq({Let("v", New("LoadVars", {})), Do(CallOn(Native(301, 3), Var("v"), {S("a=1&b=x%20y")})),
              Out(Get(Var("v"), S("b"))), Out(Get(Var("v"), S("a"))), Out(TypeOf(CallOn(Native(301, 3), Var("v"))))}),
         "x y\n1\nundefined\n"},
        {"a clip loader through the table", 8,
         Seq({Let("l", New("MovieClipLoader", {})), Out(CallOn(Native(112, 100), Var("l"), {I(5), S("_root")})),
              Out(CallOn(Native(112, 102), Obj({}), {S("_root")})), Out(TypeOf(CallOn(Native(112, 101), Var("l"))))}),
         "false\nfalse\nundefined\n"},
        // clearInterval and clearTimeout stay one function object.
        {"one clear function", 8, Out(Same(Var("clearInterval"), Var("clearTimeout"))), "true\n"},
        {"an accessor of the table", 8,
         Out(Op2(CallOn(Native(11, 1), N), Get(Get(Var("System"), S("capabilities")), S("_internal")), kActionStrictEquals)),
         "true\n"},
        // A function keeps its entry wherever it is stored.
        {"moved to another object", 8,
         Seq({Let("o", Obj({{"f", Native(200, 13)}})), Out(Call(Var("o"), "f", {D(1.2)}))}), "2\n"},
        // Movies of version 5 reach the global functions as variables.
        {"version 5", 5, Seq({Let("p", Native(100, 2)), Out(Global("p", {S("077")}))}), "63\n"},
    });
}

// The filter classes' constructors and accessors are entries of their class numbers: a
// constructor of the table makes the object new made a filter.
TEST(NativeFunctions, FilterClassesThroughTheTable) {
    // The object made by entry 1102, 0 shows what new does and does not give. Its filter data is
    // there, so the entry's getter reads 5, but it lacks BlurFilter's prototype, so clone is not
    // found and blurX of the missing result is undefined. The gradient bevel's constructor sits at
    // index 1000 of its class number, and clone is reached through class number 1112 even for a
    // blur filter.
    RunCases({
        {"a getter", 8, Seq({Let("f", NewFilter("BlurFilter", {I(7), I(2), I(1)})), Out(CallOn(Native(1102, 1), Var("f"))),
                             Out(Get(Var("f"), S("blurX")))}),
         "7\n7\n"},
        {"a setter", 8,
         Seq({Let("f", NewFilter("GlowFilter", {})), Do(CallOn(Native(1103, 6), Var("f"), {I(1)})),
              Out(Get(Var("f"), S("quality")))}),
         "1\n"},
        {"a constructor", 8,
         Seq({Let("C", Native(1102, 0)), Let("f", New("C", {I(5)})), Out(CallOn(Native(1102, 1), Var("f"))),
              Out(Get(Call(Var("f"), "clone"), S("blurX")))}),
         "5\nundefined\n"},
        {"the gradient bevel's constructor", 8,
         Seq({Let("C", Native(1108, 1000)), Let("f", New("C", {I(3)})), Out(CallOn(Native(1108, 1), Var("f"))),
              Out(CallOn(Native(1108, 21), Var("f")))}),
         "3\ninner\n"},
        // A getter of one filter class takes no filter of another.
        {"another class's filter", 8, Out(TypeOf(CallOn(Native(1102, 1), NewFilter("GlowFilter", {})))), "undefined\n"},
        {"clone", 8,
         Seq({Let("f", NewFilter("BlurFilter", {I(9)})), Out(Get(CallOn(Native(1112, 1), Var("f")), S("blurX")))}),
         "9\n"},
    });
}

// Checks that an entry and the property of the same object agree in both directions: a value read
// through the table is also read by name, and a colour stored through the table shows up in the
// object's named properties.
TEST(NativeFunctions, ColorTransformThroughTheTable) {
    // Code that makes a transform whose redMultiplier reads 0.5. Each case that uses it builds its
    // own object, so the rgb setter in one case does not affect the getter in another.
    const Code transform = ColorTransformOf(0.5);
    // 0x102030 is 16 * 65536 + 32 * 256 + 48 = 1056816, the decimal text the trace writes. Storing
    // rgb also drops the multipliers to 0, so the greenMultiplier read after it is 0 and no longer
    // 0.5.
    RunCases({
        {"a getter", 8, Seq({Let("t", transform), Out(CallOn(Native(1105, 103), Var("t"))), Out(Get(Var("t"), S("redMultiplier")))}),
         "0.5\n0.5\n"},
        {"rgb", 8,
         Seq({Let("t", transform), Do(CallOn(Native(1105, 118), Var("t"), {I(0x102030)})), Out(Get(Var("t"), S("rgb"))),
              Out(Get(Var("t"), S("greenMultiplier")))}),
         "1056816\n0\n"},
        {"the constructor", 8,
         Seq({Let("C", Native(1105, 0)), Out(CallOn(Native(1105, 101), New("C", {})))}), "1\n"},
    });
}

// Width and height can be read through the table but not set. The test also separates what the
// constructor's entry does to the new object from what the class's prototype adds to it.
TEST(NativeFunctions, BitmapDataThroughTheTable) {
    // The class is bound to BD because New takes a variable name. The bitmap is 3 by 2 pixels, and
    // its fill 0x123456 is what the pixel at 1, 1 must read back as 1193046. The cases embed this
    // sequence, so each works on a bitmap of its own.
    const Code bitmap = Seq({Let("BD", BitmapDataClass()), Let("b", New("BD", {I(3), I(2), B(false), I(0x123456)}))});
    // An object made by entry 1100, 0 has no width member, because the table's function does not
    // carry the class's prototype, yet entry 1100, 100 reads 4 from such an object. A width of 0
    // or a missing height makes new itself yield undefined.
    RunCases({
        {"accessors", 8, Seq({bitmap, Out(CallOn(Native(1100, 100), Var("b"))), Out(CallOn(Native(1100, 102), Var("b")))}),
         "3\n2\n"},
        {"a setter does nothing", 8,
         Seq({bitmap, Do(CallOn(Native(1100, 101), Var("b"), {I(9)})), Out(Get(Var("b"), S("width")))}), "3\n"},
        {"a method", 8, Seq({bitmap, Out(CallOn(Native(1100, 1), Var("b"), {I(1), I(1)}))}), "1193046\n"},
        {"the constructor", 8,
         Seq({Let("C", Native(1100, 0)), Out(Get(New("C", {I(4), I(4)}), S("width"))), Out(TypeOf(New("C", {I(0), I(4)}))),
              Out(TypeOf(New("C", {I(4)})))}),
         "undefined\nundefined\nundefined\n"},
        {"the constructor's object", 8,
         Seq({Let("C", Native(1100, 0)), Out(CallOn(Native(1100, 100), New("C", {I(4), I(5)})))}), "4\n"},
    });
}

// Connections and streams through their classes' entries, without a server to reach.
TEST(NativeFunctions, ConnectionsAndStreamsThroughTheTable) {
    // Leaves nc unconnected. A case that needs a URI calls connect itself, and the scheme alone
    // decides usingTLS there: "rtmps" reads true and "rtmp" reads false.
    const Code connection = Let("nc", New("NetConnection", {}));
    // Includes the connection, since a NetStream is made for one. Scripts that start with this can
    // therefore use both nc and ns, as the case with two streams does when it makes the second on
    // the same nc.
    const Code stream = Seq({connection, Let("ns", New("NetStream", {Var("nc")}))});
    // The entries check their receiver: a plain object gets undefined from usingTLS and from the
    // policy flag, and false from connect. Entry 200 of either class number turns such an object
    // into one the same entries accept, so those cases call an entry before and after it. The
    // policy flag stores a boolean, so 1 reads back as true, and a setter call without a value
    // leaves it as it was.
    RunCases({
        // connect (0) keeps the URI it was given; usingTLS (5) and protocol (6) read it.
        {"a connection's methods and getters", 8,
         Seq({connection, Do(CallOn(Native(2100, 0), Var("nc"), {S("rtmps://localhost/app")})),
              Out(CallOn(Native(2100, 5), Var("nc"))), Out(Get(Var("nc"), S("usingTLS"))),
              Out(CallOn(Native(2100, 6), Var("nc"))), Out(Get(Var("nc"), S("protocol"))),
              Out(TypeOf(CallOn(Native(2100, 4), Var("nc")))), Out(TypeOf(CallOn(Native(2100, 9), Var("nc")))),
              Out(CallOn(Native(2100, 2), Var("nc"), {S("f")})), Out(TypeOf(CallOn(Native(2100, 5), Obj({}))))}),
         "true\ntrue\nrtmps\nrtmps\nundefined\nundefined\nfalse\nundefined\n"},
        // The getters have no setter: a store leaves what they read.
        {"read-only getters", 8,
         Seq({connection, Do(Call(Var("nc"), "connect", {S("rtmp://localhost/app")})), Put(Var("nc"), S("usingTLS"), B(true)),
              Out(Get(Var("nc"), S("usingTLS")))}),
         "false\n"},
        // 200 makes a given object a connection; connect(null) then opens it.
        {"a connection made of an object", 8,
         Seq({Let("o", Obj({})), Out(CallOn(Native(2100, 0), Var("o"), {N})), Do(CallOn(Native(2100, 200), N, {Var("o")})),
              Out(CallOn(Native(2100, 0), Var("o"), {N}))}),
         "false\ntrue\n"},
        {"a stream's policy flag", 8,
         Seq({stream, Out(Get(Var("ns"), S("checkPolicyFile"))), Put(Var("ns"), S("checkPolicyFile"), I(1)),
              Out(CallOn(Native(2101, 5), Var("ns"))), Do(CallOn(Native(2101, 6), Var("ns"), {S("")})),
              Out(Get(Var("ns"), S("checkPolicyFile"))), Do(CallOn(Native(2101, 6), Var("ns"))),
              Out(Get(Var("ns"), S("checkPolicyFile"))), Out(TypeOf(CallOn(Native(2101, 5), Obj({})))),
              Out(Call(Get(Var("NetStream"), S("prototype")), "isPropertyEnumerable", {S("checkPolicyFile")}))}),
         "false\ntrue\nfalse\nfalse\nundefined\nfalse\n"},
        // Each stream has its own flag; movies of every version see it.
        {"the policy flag per stream", 6,
         Seq({stream, Let("other", New("NetStream", {Var("nc")})), Put(Var("ns"), S("checkPolicyFile"), B(true)),
              Out(Get(Var("other"), S("checkPolicyFile"))), Out(Get(Var("ns"), S("checkPolicyFile")))}),
         "false\ntrue\n"},
        {"a stream's times", 10,
         Seq({stream, Out(CallOn(Native(2101, 400), Var("ns"))), Out(Get(Var("ns"), S("maxPauseBufferTime"))),
              Out(CallOn(Native(2101, 450), Var("ns"))), Out(Get(Get(CallOn(Native(2101, 343), Var("ns")), S("byteCount")), N))}),
         "0\n0\n0\nundefined\n"},
        // 200 binds a given object to a connection as a stream.
        {"a stream made of an object", 8,
         Seq({connection, Let("o", Obj({})), Out(TypeOf(CallOn(Native(2101, 5), Var("o")))),
              Do(CallOn(Native(2101, 200), N, {Var("o"), Var("nc")})), Out(CallOn(Native(2101, 5), Var("o")))}),
         "undefined\nfalse\n"},
        {"the stream's command", 8,
         Seq({stream, Out(TypeOf(CallOn(Native(2101, 202), N, {Var("ns"), S("play"), N, S("x")})))}), "undefined\n"},
    });
}

// Style sheets, print jobs, local connections and file references through their classes'
// entries.
TEST(NativeFunctions, SheetsPrintJobsAndConnectionsThroughTheTable) {
    // The prototype of TextField.StyleSheet has to be stored on C before new runs, since a table
    // function brings none. Without it ss would hold no parseColor, setStyle or getStyle, which
    // the case calls by name beside the entries.
    const Code sheet = Seq({Let("C", Native(113, 0)), Put(Var("C"), S("prototype"), Get(Get(Var("TextField"), S("StyleSheet")), S("prototype"))),
                            Let("ss", New("C", {}))});
    // Only a member lookup, so it must be bound to a variable before New can use it, as the file
    // reference case does with fr.
    const Code fileReference = Get(Get(Var("kestrel"), S("net")), S("FileReference"));
    // "#ff8000" is 255 * 65536 + 128 * 256 = 16744448. "#FF800" has only five digits and gives
    // null. The generic family sans-serif is turned into the device font name _sans, and the space
    // after the comma goes away. The version of a case matters here: the same print job entry
    // called on a plain object answers false in version 9 and undefined in version 8. The local
    // connection's constructor is at index 6, not 0.
    RunCases({
        {"a sheet's natives", 8,
         Seq({sheet, Out(CallOn(Native(113, 103), Var("ss"), {S("#ff8000")})),
              Out(Call(Var("ss"), "parseColor", {S("#ff8000")})),
              Out(CallOn(Native(113, 102), Var("ss"), {S("Verdana, sans-serif")})),
              Out(Get(Get(CallOn(Native(113, 101), Var("ss"), {S("p{color:#FF0000}")}), S("p")), S("color"))),
              Out(CallOn(Native(113, 103), Var("ss"), {S("#FF800")})), Out(TypeOf(CallOn(Native(113, 101), Var("ss")))),
              Do(Call(Var("ss"), "setStyle", {S("a"), Obj({{"color", S("#00FF00")}})})),
              Out(Get(Call(Var("ss"), "getStyle", {S("a")}), S("color")))}),
         "16744448\n16744448\nVerdana,_sans\n#FF0000\nnull\nnull\n#00FF00\n"},
        // A print job's getters read 0 before its start; a receiver that is none answers as
        // its version says.
        {"a print job's entries", 9,
         Seq({Let("C", Native(111, 0)), Put(Var("C"), S("prototype"), Get(Var("PrintJob"), S("prototype"))),
              Let("pj", New("C", {})), Out(CallOn(Native(111, 3), Var("pj"))), Out(Get(Var("pj"), S("paperHeight"))),
              Out(TypeOf(CallOn(Native(111, 9), Var("pj")))), Out(CallOn(Native(111, 100), Obj({}))),
              Out(CallOn(Native(111, 101), Obj({}), {S("_root")})), Out(TypeOf(CallOn(Native(111, 102), Var("pj"))))}),
         "0\n0\nundefined\nfalse\nfalse\nundefined\n"},
        {"a print job's entries before version 9", 8, Out(TypeOf(CallOn(Native(111, 100), Obj({})))), "undefined\n"},
        {"a local connection's entries", 10,
         Seq({Let("C", Native(2200, 6)), Put(Var("C"), S("prototype"), Get(Var("LocalConnection"), S("prototype"))),
              Let("lc", New("C", {})), Out(CallOn(Native(2200, 4), Var("lc"))),
              Do(CallOn(Native(2200, 5), Var("lc"), {B(true)})), Out(Get(Var("lc"), S("isPerUser"))),
              Out(Op2(CallOn(Native(2200, 3), Var("lc")), Call(Var("lc"), "domain"), kActionEquals2)),
              Out(TypeOf(CallOn(Native(2200, 3), Var("lc")))), Out(TypeOf(CallOn(Native(2200, 4), Obj({})))),
              Out(CallOn(Native(2200, 2), Var("lc")))}),
         "false\ntrue\ntrue\nundefined\nundefined\nfalse\n"},
        // 200 makes a given object a file reference; the listener list is the class
        // constructor's, not the entry's.
        {"a file reference made of an object", 8,
         Seq({Let("o", Obj({})), Out(TypeOf(Get(Var("o"), S("_listeners")))), Do(CallOn(Native(2204, 200), N, {Var("o")})),
              Out(TypeOf(Get(Var("o"), S("_listeners")))), Out(Call(Var("o"), "hasOwnProperty", {S("postData")})),
              Let("fr", fileReference), Let("f", New("fr", {})), Out(TypeOf(CallOn(Native(2204, 3), Var("f"))))}),
         "undefined\nundefined\ntrue\nundefined\n"},
    });
}

// A movie of `version` whose clip "kid" (a sprite of one shape) and button "btn" are on the
// first frame; `script` runs on the second.
std::vector<uint8_t> StageMovie(uint8_t version, const Code& script) {
    // The script is assembled before the movie is built, because DoAction below takes finished
    // bytes.
    ActionAssembler a;
    script(a);
    // Holds the main timeline on the second frame. Otherwise a test that ran more frames would
    // loop back to the first and run the script again.
    a.Op(kActionStop);
    // The sprite's timeline is written with a builder of its own and handed over when the sprite
    // is defined. It places character 3, which the outer movie defines, because a sprite draws on
    // the dictionary of the movie around it.
    SwfBuilder inner(version);
    inner.PlaceObject2(1, 3).ShowFrame();
    SwfBuilder swf(version);
    // The bounds are in twips, twenty to the pixel, so the shape is 40 by 20 pixels. It must come
    // before the sprite and the button, which both refer to it by its id 3.
    swf.DefineShape(3, {0, 800, 0, 400});
    swf.DefineSprite(7, inner);
    // Two records use the same shape: 0x1 shows it in the up state and 0x8 makes it the hit area.
    // A record without the hit state would leave the button with no area that reacts to the mouse.
    swf.DefineButton2(20, false, {{0x1, 3, 1, {}}, {0x8, 3, 2, {}}}, {});
    // The names are locals because PlaceObject2 takes them by address, which a temporary cannot
    // give. Scripts find the instances by these names, so changing one means changing the
    // Var("kid") or Var("btn") in the cases.
    const std::string kid = "kid", btn = "btn";
    swf.PlaceObject2(1, 7, nullptr, &kid);
    // Timeline depths start at -16384 for scripts, so depth 2 here is the -16382 that the button
    // depth case expects. Moving the button to another depth changes that expected text.
    swf.PlaceObject2(2, 20, nullptr, &btn);
    // Ends the first frame with both instances on the stage, so they already exist when the script
    // of the next frame looks them up.
    swf.ShowFrame();
    swf.DoAction(a.Bytes()).ShowFrame();
    return swf.Build();
}

// Builds the stage movie around the script, plays it and returns what was traced. Since the player
// is local, changes a script makes to a clip or a prototype end with the call.
std::string RunStage(uint8_t version, const Code& script) {
    MoviePlayer<> p(StageMovie(version, script));
    // The first frame only places the instances and the second runs the script. With a single
    // frame the script would not have run and the output would lack its text.
    p.Frames(2);
    return p.out;
}

// Looks the prototype up anew wherever it is used in a script, but finds the same object, so a
// property replaced by addProperty is seen by the next read through it.
Code ClipProto() { return Get(Var("MovieClip"), S("prototype")); }
// The counterpart for buttons. It is a separate object from the clip's prototype, with accessors
// from class number 105 that answer undefined for a clip.
Code ButtonProto() { return Get(Var("Button"), S("prototype")); }

// The cases need a real clip and button to act on, so they go through RunStage and not through
// RunCases. They also cover the opposite: receivers that are a prototype, a plain object or the
// wrong kind of instance.
TEST(NativeFunctions, ClipPrototypeAccessorsActOnTheClipTheyAreCalledFor) {
    // A tabIndex of 3.9 is cut to 3, and null or undefined clears it. opaqueBackground takes the
    // number 0x123456 but becomes undefined for the string "123456", as no conversion is made. In
    // the drawing case two lines span 10 pixels, so _width is 10, and 0 once the drawing is
    // cleared. Entry 900, 24 answers the movie's version, 8, for the clip and -1 for a plain
    // object. The arguments 0 and 1 of ASSetPropFlags set nothing and clear the bit that hides a
    // property from enumeration.
    const std::vector<Case> cases = {
        {"blend mode through the table", 8,
         Seq({Out(CallOn(Native(900, 500), Var("kid"))), Do(CallOn(Native(900, 501), Var("kid"), {S("multiply")})),
              Out(Get(Var("kid"), S("blendMode")))}),
         "normal\nmultiply\n"},
        {"color through the table", 8,
         Seq({Let("col", New("Color", {Var("kid")})), Do(CallOn(Native(700, 0), Var("col"), {I(0x123456)})),
              Out(Call(Var("col"), "getRGB")), Out(CallOn(Native(700, 2), Var("col")))}),
         "1193046\n1193046\n"},
        {"clip methods through the table", 8,
         Seq({Out(Op2(CallOn(Native(900, 10), Var("kid")), Call(Var("kid"), "getDepth"), kActionEquals2)),
              Out(CallOn(Native(900, 24), Var("kid"))),
              Out(Op2(CallOn(Native(900, 4), Var("kid"), {Var("kid")}), Call(Var("kid"), "hitTest", {Var("kid")}),
                      kActionEquals2)),
              Do(CallOn(Native(900, 17), Var("kid"), {I(1)})), Out(Get(Var("kid"), S("_currentframe"))),
              Out(CallOn(Native(900, 24), Obj({})))}),
         "true\n8\ntrue\n1\n-1\n"},
        {"drawing through the table", 8,
         Seq({Let("d", CallOn(Native(901, 0), Var("kid"), {S("drawn"), I(40)})), Out(Get(Var("d"), S("_name"))),
              Do(CallOn(Native(901, 1), Var("d"), {I(0xFF0000)})), Do(CallOn(Native(901, 3), Var("d"), {I(0), I(0)})),
              Do(CallOn(Native(901, 4), Var("d"), {I(10), I(0)})), Do(CallOn(Native(901, 4), Var("d"), {I(10), I(10)})),
              Do(CallOn(Native(901, 7), Var("d"))), Out(Get(Var("d"), S("_width"))),
              Do(CallOn(Native(901, 8), Var("d"))), Out(Get(Var("d"), S("_width"))),
              Out(TypeOf(CallOn(Native(901, 10), Var("d"))))}),
         "drawn\n10\n0\nundefined\n"},
        {"tab index through the table", 8,
         Seq({Do(CallOn(Native(900, 201), Var("kid"), {D(3.9)})), Out(Get(Var("kid"), S("tabIndex"))),
              Do(CallOn(Native(900, 201), Var("kid"), {N})), Out(TypeOf(CallOn(Native(900, 200), Var("kid"))))}),
         "3\nundefined\n"},
        {"opaque background", 8,
         Seq({Do(CallOn(Native(900, 404), Var("kid"), {I(0x123456)})), Out(CallOn(Native(900, 403), Var("kid"))),
              Do(CallOn(Native(900, 404), Var("kid"), {S("123456")})), Out(TypeOf(Get(Var("kid"), S("opaqueBackground"))))}),
         "1193046\nundefined\n"},
        // A setter called without a value changes nothing.
        {"a setter without argument", 8,
         Seq({Put(Var("kid"), S("cacheAsBitmap"), B(true)), Do(CallOn(Native(900, 402), Var("kid"))),
              Out(CallOn(Native(900, 401), Var("kid")))}),
         "true\n"},
        {"scale9Grid of class 901", 8,
         Seq({Do(CallOn(Native(901, 13), Var("kid"), {Obj({{"x", I(2)}, {"y", I(3)}, {"width", I(20)}, {"height", I(10)}})})),
              Out(Get(Get(Var("kid"), S("scale9Grid")), S("width")))}),
         "20\n"},
        // The getter read through the prototype itself finds no clip.
        {"read on the prototype", 8,
         Seq({Out(TypeOf(Get(ClipProto(), S("blendMode")))), Out(Call(ClipProto(), "hasOwnProperty", {S("filters")}))}),
         "undefined\ntrue\n"},
        // An object that only inherits from clips has no display properties of its own: what it
        // stores goes to the accessor, which finds no clip.
        {"an object that inherits from clips", 8,
         Seq({Let("o", New("Object", {})), Put(Var("o"), S("__proto__"), ClipProto()), Put(Var("o"), S("tabIndex"), I(5)),
              Put(Var("o"), S("blendMode"), S("add")), Out(TypeOf(Get(Var("o"), S("tabIndex")))),
              Out(TypeOf(Get(Var("o"), S("blendMode"))))}),
         "undefined\nundefined\n"},
        // The class library hides and protects them; ASSetPropFlags can show them again.
        {"their flags", 8,
         Seq({Out(Call(ClipProto(), "isPropertyEnumerable", {S("filters")})),
              Do(Global("ASSetPropFlags", {ClipProto(), S("filters"), I(0), I(1)})),
              Out(Call(ClipProto(), "isPropertyEnumerable", {S("filters")}))}),
         "false\ntrue\n"},
        // Those of version 8 are not there for older movies; tabIndex and _lockroot are.
        {"version 7", 7,
         Seq({Let("o", New("Object", {})), Put(Var("o"), S("__proto__"), ClipProto()), Put(Var("o"), S("filters"), I(5)),
              Put(Var("o"), S("tabIndex"), I(5)), Out(Get(Var("o"), S("filters"))), Out(TypeOf(Get(Var("o"), S("tabIndex")))),
              Put(Var("kid"), S("tabIndex"), I(4)), Out(CallOn(Native(900, 200), Var("kid")))}),
         "5\nundefined\n4\n"},
        // The clip's own members answer as before over the prototype's.
        {"replaced on the prototype", 8,
         Seq({Do(Call(ClipProto(), "addProperty", {S("blendMode"), Fn({}, Return(S("mine"))), N})),
              Out(Get(Var("kid"), S("blendMode"))), Out(Get(ClipProto(), S("blendMode")))}),
         "normal\nmine\n"},
        {"button accessors", 8,
         Seq({Out(CallOn(Native(105, 10), Var("btn"))), Do(CallOn(Native(105, 11), Var("btn"), {S("screen")})),
              Out(Get(Var("btn"), S("blendMode"))), Out(Call(ButtonProto(), "hasOwnProperty", {S("cacheAsBitmap")})),
              Out(TypeOf(Get(ButtonProto(), S("filters"))))}),
         "normal\nscreen\ntrue\nundefined\n"},
        {"stage accessors", 8,
         Seq({Out(Op2(CallOn(Native(666, 5), Var("Stage")), Get(Var("Stage"), S("width")), kActionEquals2)),
              Do(CallOn(Native(666, 2), Var("Stage"), {S("noScale")})), Out(Get(Var("Stage"), S("scaleMode")))}),
         "true\nnoScale\n"},
        {"text snapshot", 8,
         Seq({Let("t", New("TextSnapshot", {Var("kid")})), Out(CallOn(Native(1067, 1), Var("t"))),
              Out(Call(Var("t"), "getCount")), Out(TypeOf(CallOn(Native(1067, 1), Var("kid"))))}),
         "0\n0\nundefined\n"},
        {"transform", 8,
         Seq({Let("T", Get(Get(Var("kestrel"), S("geom")), S("Transform"))), Let("t", New("T", {Var("kid")})),
              Out(Get(CallOn(Native(1106, 101), Var("t")), S("a"))), Let("C", Native(1106, 0)),
              Out(TypeOf(New("C", {I(1)}))), Out(Get(CallOn(Native(1106, 101), New("C", {Var("kid")})), S("tx")))}),
         "1\nundefined\n0\n"},
        // A button's accessors take no clip.
        {"button accessors on a clip", 8, Out(TypeOf(CallOn(Native(105, 10), Var("kid")))), "undefined\n"},
        {"button depth", 8, Seq({Out(Call(Var("btn"), "getDepth")), Out(CallOn(Native(105, 3), Var("btn")))}),
         "-16382\n-16382\n"},
        // The constructor's tabIndex property is the table's pair 1 and 2.
        {"button tab index through the table", 8,
         Seq({Do(CallOn(Native(105, 2), Var("btn"), {D(3.9)})), Out(CallOn(Native(105, 1), Var("btn"))),
              Out(Get(Var("btn"), S("tabIndex"))), Do(CallOn(Native(105, 2), Var("btn"), {U})),
              Out(TypeOf(CallOn(Native(105, 1), Var("btn")))), Out(TypeOf(CallOn(Native(105, 1), Var("kid"))))}),
         "3\n3\nundefined\nundefined\n"},
    };
    // The version picks both the format of the movie and the rules its script runs under, so it is
    // passed on case by case. The cast narrows it to the byte that RunStage takes, and the name
    // tells which case failed.
    for (const Case& c : cases) EXPECT_EQ(RunStage(uint8_t(c.version), c.build), c.expect) << c.name;
}

// Text fields and text formats through their classes' entries: each entry does what the
// member of its name does on the same field and arguments.
TEST(NativeFunctions, TextFieldsAndFormatsThroughTheTable) {
    // A field "t" made under the clip through createTextField's entry.
    const Code field = Seq({Let("made", CallOn(Native(104, 200), Var("kid"), {S("t"), I(3), I(1), I(2), I(100), I(20)})),
                            Let("t", Get(Var("kid"), S("t")))});
    // The field setup reads t from the clip, not from the call's result, because createTextField
    // returns undefined in version 7. replaceText(1, 3, "XY") leaves out its end index, so "abcd"
    // becomes "aXYd"; in the same way a format set from 1 to 2 covers only the second character. A
    // format's size of 13.5 reads back as 14, and its font name is cut at "<". The case that sets
    // the global TextFormat to null saves the prototype in p first, as the name no longer leads to
    // it afterwards.
    const std::vector<Case> cases = {
        {"createTextField", 8,
         Seq({field, Out(Same(Var("made"), Var("t"))), Out(TypeOf(Var("t"))), Out(Get(Var("t"), S("_x")))}),
         "true\nobject\n1\n"},
        {"createTextField in version 7", 7,
         Seq({field, Out(TypeOf(Var("made"))), Out(TypeOf(Get(Var("kid"), S("t"))))}), "undefined\nobject\n"},
        // text: getter 15, setter 16.
        {"a property's pair", 8,
         Seq({field, Do(CallOn(Native(104, 16), Var("t"), {S("abc")})), Out(Get(Var("t"), S("text"))),
              Out(CallOn(Native(104, 15), Var("t"))), Out(CallOn(Native(104, 45), Var("t")))}),
         "abc\nabc\n3\n"},
        // borderColor's setter takes no value as 0.
        {"a setter without a value", 8,
         Seq({field, Put(Var("t"), S("borderColor"), I(0x123456)), Do(CallOn(Native(104, 6), Var("t"))),
              Out(Get(Var("t"), S("borderColor")))}),
         "0\n"},
        {"the version 8 accessors", 8,
         Seq({field, Do(CallOn(Native(104, 303), Var("t"), {S("advanced")})), Out(Get(Var("t"), S("antiAliasType"))),
              Out(CallOn(Native(104, 302), Var("t")))}),
         "advanced\nadvanced\n"},
        {"methods", 8,
         Seq({field, Put(Var("t"), S("text"), S("abcd")), Out(CallOn(Native(104, 106), Var("t"))),
              Out(Call(Var("t"), "getDepth")), Do(CallOn(Native(104, 107), Var("t"), {I(1), I(3), S("XY")})),
              Out(Get(Var("t"), S("text")))}),
         "3\n3\naXYd\n"},
        {"formats of a range", 8,
         Seq({field, Put(Var("t"), S("text"), S("abcd")), Let("f", New("TextFormat", {})), Put(Var("f"), S("bold"), B(true)),
              Do(CallOn(Native(104, 102), Var("t"), {I(1), I(2), Var("f")})),
              Out(Get(CallOn(Native(104, 101), Var("t"), {I(1)}), S("bold"))),
              Out(Get(Call(Var("t"), "getTextFormat", {I(0)}), S("bold"))),
              Out(Op2(Get(CallOn(Native(104, 104), Var("t")), S("__proto__")), Get(Var("TextFormat"), S("prototype")),
                      kActionStrictEquals))}),
         "true\nfalse\ntrue\n"},
        // A field's format keeps its class when a script took the class's name away.
        {"formats without the class's name", 8,
         Seq({field, Let("p", Get(Var("TextFormat"), S("prototype"))), Put(Var("_global"), S("TextFormat"), N),
              Out(Same(Get(CallOn(Native(104, 101), Var("t")), S("__proto__")), Var("p"))),
              Out(TypeOf(Get(CallOn(Native(104, 104), Var("t")), S("size"))))}),
         "true\nnumber\n"},
        {"removeTextField", 8,
         Seq({field, Do(CallOn(Native(104, 103), Var("t"))), Out(TypeOf(Get(Var("kid"), S("t"))))}), "undefined\n"},
        // An entry of a field's member takes no other receiver.
        {"not a field", 8,
         Seq({Out(TypeOf(CallOn(Native(104, 15), Var("kid")))), Out(TypeOf(CallOn(Native(104, 106), Obj({}))))}),
         "undefined\nundefined\n"},
        {"the font list", 8,
         Seq({Out(Op2(Get(CallOn(Native(104, 201), N), S("length")), Get(Call(Var("TextField"), "getFontList"), S("length")),
                      kActionEquals2))}),
         "true\n"},
        // new of the constructor's entry makes a field object with the properties.
        {"the field constructor", 8,
         Seq({Let("C", Native(104, 0)), Put(Var("C"), S("prototype"), Get(Var("TextField"), S("prototype"))),
              Let("o", New("C", {})), Out(TypeOf(Get(Var("o"), S("_listeners")))),
              Out(Call(Get(Var("TextField"), S("prototype")), "hasOwnProperty", {S("scroll")}))}),
         "object\ntrue\n"},
        // size: getter 3, setter 4; getTextExtent is 43.
        {"a format's entries", 8,
         Seq({Let("C", Native(110, 0)), Let("f", New("C", {S("Arial"), I(12)})), Out(CallOn(Native(110, 3), Var("f"))),
              Do(CallOn(Native(110, 4), Var("f"), {D(13.5)})), Out(Get(Var("f"), S("size"))),
              Out(CallOn(Native(110, 1), New("TextFormat", {S("Ver<dana")}))),
              Out(Get(CallOn(Native(110, 43), New("TextFormat", {}), {S("")}), S("width"))),
              Out(TypeOf(CallOn(Native(110, 3), Obj({}))))}),
         "12\n14\nVer\n0\nundefined\n"},
        // Each format has a getTextExtent of its own, an entry of the table.
        {"getTextExtent per format", 8,
         Seq({Let("a", New("TextFormat", {})), Let("b", New("TextFormat", {})),
              Out(Same(Get(Var("a"), S("getTextExtent")), Get(Var("b"), S("getTextExtent")))),
              Out(TypeOf(Get(Var("a"), S("getTextExtent"))))}),
         "false\nfunction\n"},
    };
    // A text field has to be created under a clip, which only the stage movie provides, so these
    // cases share its runner. Each starts from a fresh kid, and so a field removed or changed in
    // one case does not show in the next.
    for (const Case& c : cases) EXPECT_EQ(RunStage(uint8_t(c.version), c.build), c.expect) << c.name;
}

} // namespace nativefunctions
