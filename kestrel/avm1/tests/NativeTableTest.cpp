// The native table as scripts reach it: ASnative and ASconstructor by (class, index),
// ASSetNative and ASSetNativeAccessor binding names with their version prefixes, and the
// classes that only ASnative reaches (conversions, case changes, the XML escape).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace nativetable {

using namespace avm1;
using namespace avm1test;

Code Native(Code cls, Code index) { return Global("ASnative", {cls, index}); }
Code Native(int32_t cls, int32_t index) { return Native(I(cls), I(index)); }
// ASnative(cls, index).call(null, args...).
Code CallNative(int32_t cls, int32_t index, std::vector<Code> args, Code self = N) {
    args.insert(args.begin(), self);
    return Call(Native(cls, index), "call", args);
}
Code Same(Code a, Code b) { return Op2(a, b, kActionStrictEquals); }

TEST(NativeTable, ClassesAndIndexesGiveTheBuiltIns) {
    RunCases({
        {"Math.abs", 8, Out(CallNative(200, 0, {I(-3)})), "3\n"},
        {"numbers as texts", 8, Out(Call(Native(S("200"), S("0")), "call", {N, I(-3)})), "3\n"},
        {"fractions toward zero", 8, Out(Call(Native(D(200.9), D(0.7)), "call", {N, I(-3)})), "3\n"},
        {"Math.pow", 8, Out(CallNative(200, 17, {I(2), I(10)})), "1024\n"},
        {"isFinite", 8, Out(CallNative(200, 19, {S("x")})), "false\n"},
        {"one argument", 8, Out(TypeOf(Global("ASnative", {I(200)}))), "undefined\n"},
        {"a class outside the table", 8, Out(TypeOf(Native(7, 0))), "undefined\n"},
        {"an index the class lacks", 8, Seq({Out(TypeOf(Native(800, 77))), Out(TypeOf(CallNative(800, 77, {})))}),
         "function\nundefined\n"},
        // A clip method is an entry of its class: each look makes a function of its own, not
        // the prototype's member (which behaves the same).
        {"the prototype's own", 8,
         Seq({Out(TypeOf(Native(900, 12))), Out(Same(Native(900, 12), Get(Get(Var("MovieClip"), S("prototype")), S("play")))),
              Out(Same(Native(900, 12), Native(900, 12)))}),
         "function\nfalse\nfalse\n"},
        {"parseInt", 8, Out(CallNative(100, 2, {S("0x1A")})), "26\n"},
        {"valueOf of Number", 8, Out(CallNative(106, 0, {}, New("Number", {I(4)}))), "4\n"},
        {"the text renderer's class", 8, Out(TypeOf(Native(2150, 2))), "function\n"},
        // Its two class numbers share one procedure.
        {"the text renderer's level", 8,
         Seq({Let("TR", Get(Get(Var("kestrel"), S("text")), S("TextRenderer"))), Out(CallNative(2151, 4, {})),
              Out(CallNative(2150, 4, {})), Out(Get(Var("TR"), S("maxLevel")))}),
         "4\n4\n4\n"},
        {"the product's procedure", 8, Out(TypeOf(CallNative(2201, 0, {S("nothing")}))), "boolean\n"},
        // The streams' command procedure is an entry of their class like its methods: each look
        // makes a new function, as it does for an index the class lacks.
        {"the streams' command", 8,
         Seq({Out(Same(Native(2101, 202), Native(2101, 202))), Out(Same(Native(2101, 203), Native(2101, 203))),
              Out(TypeOf(Native(2101, 202)))}),
         "false\nfalse\nfunction\n"},
        // A movie that replaces a built-in does not change what the table gives.
        {"replaced built-in", 8,
         Seq({Put(Var("Math"), S("abs"), Fn({}, Return(S("mine")))), Out(CallNative(200, 0, {I(-3)}))}), "3\n"},
    });
}

// Every class the table names answers with the member of that name.
TEST(NativeTable, EachClassesIndexesNameItsMembers) {
    struct Entry {
        int32_t cls, index;
        std::vector<const char*> path;
    };
    // Classes whose indexes are entries of their class's procedure: ASnative makes a new
    // function of class Function each time (what its calls do, and that it carries the
    // member's class and index, the native functions' and class library's tests check).
    const std::vector<Entry> entries = {
        {250, 0, {"setInterval"}},                           {250, 2, {"setTimeout"}},
        {251, 12, {"String", "prototype", "split"}},         {252, 10, {"Array", "prototype", "sort"}},
        {253, 4, {"XMLNode", "prototype", "appendChild"}},   {253, 12, {"XML", "prototype", "parseXML"}},
        {253, 13, {"LoadVars"}},
        {103, 16, {"Date", "prototype", "getTime"}},         {103, 131, {"Date", "prototype", "getUTCDate"}},
        {103, 256, {"Date"}},                                {103, 257, {"Date", "UTC"}},
        {12, 0, {"System", "security", "allowDomain"}},
        {14, 2, {"kestrel", "external", "ExternalInterface", "_addCallback"}},
        {1066, 0, {"System", "setClipboard"}},               {2107, 0, {"System", "showSettings"}},
        {15, 0, {"System", "security", "PolicyFileResolver", "prototype", "resolve"}},
        {104, 0, {"TextField"}},                             {104, 100, {"TextField", "prototype", "replaceSel"}},
        {104, 201, {"TextField", "getFontList"}},            {104, 200, {"MovieClip", "prototype", "createTextField"}},
        {110, 0, {"TextFormat"}},
        {2100, 2, {"NetConnection", "prototype", "call"}},   {2101, 4, {"NetStream", "prototype", "setBufferTime"}},
        {2101, 0, {"NetStream", "prototype", "close"}},      {2106, 2, {"SharedObject", "prototype", "flush"}},
        {2102, 0, {"Camera", "prototype", "setMode"}},       {2102, 5, {"Camera", "prototype", "setCursor"}},
        {2104, 1, {"Microphone", "prototype", "setRate"}},
        {111, 101, {"PrintJob", "prototype", "addPage"}},    {111, 0, {"PrintJob"}},
        {2204, 0, {"kestrel", "net", "FileReference", "prototype", "browse"}},
        {2205, 0, {"kestrel", "net", "FileReferenceList", "prototype", "browse"}},
        {113, 0, {"TextField", "StyleSheet"}},               {113, 103, {"TextField", "StyleSheet", "prototype", "parseColor"}},
        {2200, 0, {"LocalConnection", "prototype", "connect"}}, {2200, 3, {"LocalConnection", "prototype", "domain"}},
        {2200, 6, {"LocalConnection"}},
        {2150, 0, {"kestrel", "text", "TextRenderer"}},
        {2150, 1, {"kestrel", "text", "TextRenderer", "setAdvancedAntialiasingTable"}},
        {4, 0, {"ASSetNative"}},                             {4, 1, {"ASSetNativeAccessor"}},
    };
    const Code functionProto = Get(Var("Function"), S("prototype"));
    std::vector<Case> cases;
    std::deque<std::string> names;
    auto add = [&](const Entry& e) {
        const std::vector<const char*> path = e.path;
        const Code named = [path](ActionAssembler& a) {
            a.GetVar(path[0]);
            for (size_t i = 1; i < path.size(); ++i) a.Str(path[i]).Op(kActionGetMember);
        };
        const Code native = Native(e.cls, e.index);
        names.push_back(std::string(path.back()) + " (" + std::to_string(e.cls) + ", " + std::to_string(e.index) + ")");
        cases.push_back({names.back().c_str(), 8,
                         Seq({Out(TypeOf(named)), Out(TypeOf(native)), Out(Same(native, native)),
                              Out(Same(Get(native, S("__proto__")), functionProto))}),
                         "function\nfunction\nfalse\ntrue\n"});
    };
    for (const Entry& e : entries) add(e);
    RunCases(cases);
}

TEST(NativeTable, ConstructorsCarryTheirPrototypes) {
    RunCases({
        {"ASconstructor", 8,
         Seq({Let("f", Global("ASconstructor", {I(106), I(2)})),
              Out(Same(Get(Get(Var("f"), S("prototype")), S("constructor")), Var("f"))),
              Out(Call(Get(Get(Var("Number"), S("prototype")), S("toString")), "call", {New("f", {I(255)}), I(16)}))}),
         "true\nff\n"},
        {"a method has no prototype", 8, Out(Call(Native(200, 0), "hasOwnProperty", {S("prototype")})), "false\n"},
        // A method becomes a class of its own; the built-in stays as it was.
        {"a method made a class", 8,
         Seq({Let("f", Global("ASconstructor", {I(200), I(0)})),
              Out(Same(Get(Get(Var("f"), S("prototype")), S("constructor")), Var("f"))),
              Out(Call(Var("f"), "call", {N, I(-3)})),
              Out(Call(Get(Var("Math"), S("abs")), "hasOwnProperty", {S("prototype")}))}),
         "true\n3\nfalse\n"},
        {"an index the class lacks made a class", 8,
         Seq({Let("f", Global("ASconstructor", {I(800), I(77)})),
              Out(Same(Get(Get(Var("f"), S("prototype")), S("constructor")), Var("f")))}),
         "true\n"},
    });
}

// A function of the table is of class Function as a made object is of its class: its own,
// hidden constructor is the global Function.
TEST(NativeTable, NativeFunctionsAreOfClassFunction) {
    RunCases({
        {"a method", 8,
         Seq({Let("f", Native(200, 0)), Out(Call(Var("f"), "hasOwnProperty", {S("constructor")})),
              Out(Same(Get(Var("f"), S("constructor")), Var("Function"))),
              Out(Call(Var("f"), "isPropertyEnumerable", {S("constructor")}))}),
         "true\ntrue\nfalse\n"},
        {"a constructor", 8,
         Seq({Let("f", Global("ASconstructor", {I(106), I(2)})), Out(Call(Var("f"), "hasOwnProperty", {S("constructor")})),
              Out(Same(Get(Var("f"), S("constructor")), Var("Function")))}),
         "true\ntrue\n"},
        {"a built-in bound by name", 8,
         Seq({Out(Call(Get(Var("Math"), S("abs")), "hasOwnProperty", {S("constructor")})),
              Out(Same(Get(Get(Var("Math"), S("abs")), S("constructor")), Var("Function")))}),
         "true\ntrue\n"},
    });
}

TEST(NativeTable, BindingNamesWithVersionPrefixes) {
    const Code bind = Seq({Let("o", New("Object", {})), Do(Global("ASSetNative", {Var("o"), I(200), S("abs,8min"), I(0)}))});
    const Code accessors = Seq({Let("o", New("Object", {})),
                                Do(Global("ASSetNativeAccessor", {Var("o"), I(200), S("a,b"), I(0)})),
                                Put(Var("o"), S("a"), I(-4)), Out(Get(Var("o"), S("a"))), Out(Get(Var("o"), S("b")))});
    RunCases({
        {"methods", 8, Seq({bind, Out(Call(Var("o"), "abs", {I(-4)})), Out(Call(Var("o"), "min", {I(1), I(2)}))}),
         "4\n1\n"},
        // "8" hides the name from movies before version 8.
        {"prefix hides", 7, Seq({bind, Out(TypeOf(Get(Var("o"), S("min")))), Out(TypeOf(Get(Var("o"), S("abs"))))}),
         "undefined\nfunction\n"},
        {"first index", 8,
         Seq({Let("o", New("Object", {})), Do(Global("ASSetNative", {Var("o"), I(200), S("x,y"), I(9)})),
              Out(Call(Var("o"), "y", {D(2.5)}))}),
         "3\n"},
        // a: getter abs (index 0), setter min (1); b: getter max (2), setter sin (3).
        {"accessors take two indexes", 8, accessors, "NaN\n-Infinity\n"},
        {"too few arguments", 8,
         Seq({Let("o", New("Object", {})), Do(Global("ASSetNative", {Var("o"), I(200)})), Out(TypeOf(Get(Var("o"), S("abs"))))}),
         "undefined\n"},
    });
}

TEST(NativeTable, ClassesOnlyASnativeReaches) {
    RunCases({
        {"upper case of ASCII letters only", 8, Out(CallNative(102, 0, {}, S("ab\xc3\xa9"))), "AB\xc3\xa9\n"},
        {"lower case", 6, Out(CallNative(102, 1, {}, S("AbC"))), "abc\n"},
        {"number in a radix", 8, Out(CallNative(3, 4, {I(16)}, I(255))), "ff\n"},
        {"radix 10", 8, Out(CallNative(3, 4, {I(10)}, D(0.5))), "0.5\n"},
        {"truncated in a radix", 8, Out(CallNative(3, 4, {I(2)}, D(-2.7))), "-10\n"},
        {"string form", 8, Out(CallNative(3, 0, {I(5)})), "5\n"},
        {"number form", 8, Out(CallNative(3, 1, {S("0x10")})), "16\n"},
        {"truth value", 8, Out(CallNative(3, 2, {S("a")})), "true\n"},
        {"object form", 8, Out(TypeOf(CallNative(3, 3, {I(5)}))), "object\n"},
        {"object form of null", 8, Out(TypeOf(CallNative(3, 3, {N}))), "undefined\n"},
        {"exactly one argument", 8, Out(CallNative(3, 1, {S("5"), I(1)})), "undefined\n"},
        {"XML escape", 8, Out(CallNative(100, 5, {S("<a&'\">")})), "&lt;a&amp;&apos;&quot;&gt;\n"},
        {"not the class library", 8, Out(CallNative(2, 0, {})), "false\n"},
        // The tokenizer native follows the 8-bit markup rules: entity names without regard
        // to case, tag names decoded too.
        {"markup tokens", 8,
         Seq({Let("t", New("Array", {})),
              Out(CallNative(300, 0, {S("<b&#65; x='&LT;'>&Lt;&AMP;</b>"), Var("t"), B(false)})),
              Out(Get(Get(Var("t"), S("0")), S("value"))), Out(Get(Get(Get(Var("t"), S("0")), S("attrs")), S("x"))),
              Out(Get(Get(Var("t"), S("1")), S("value"))), Out(Get(Get(Var("t"), S("2")), S("value")))}),
         "0\nbA\n<\n<&\n/b\n"},
        // A character reference of a version 5 movie stands for its one or two bytes (a
        // movie that sees no Function.prototype.call calls the native as a variable).
        {"markup reference bytes", 5,
         Seq({Let("t", New("Array", {})), Let("tokens", Native(300, 0)),
              Do(Global("tokens", {S("&#16706;"), Var("t"), B(false)})),
              Out(Get(Get(Var("t"), S("0")), S("value")))}),
         "AB\n"},
        {"markup reference unit", 8,
         Seq({Let("t", New("Array", {})), Do(CallNative(300, 0, {S("&#16706;"), Var("t"), B(false)})),
              Out(Get(Get(Var("t"), S("0")), S("value")))}),
         "\xe4\x85\x82\n"},
    });
}

// The global functions take the text and numbers of object arguments before anything else, in
// the order of the arguments, and do nothing without an argument.
TEST(NativeTable, GlobalFunctionsConvertFirst) {
    auto logged = [](const char* mark, const char* method, Code value) {
        return Obj({{method, Fn({}, Seq({Let("log", Op2(Var("log"), S(mark), kActionAdd2)), Return(value)}))}});
    };
    const Code names = logged("n", "toString", S("a"));
    const Code set = logged("s", "valueOf", I(1));
    const Code clear = logged("c", "valueOf", I(0));
    RunCases({
        {"trace without an argument", 8, Out(TypeOf(CallNative(100, 4, {}))), "undefined\n"},
        {"ASSetPropFlags names then masks", 8,
         Seq({Let("log", S("")), Let("o", Obj({{"a", I(1)}})), Do(Global("ASSetPropFlags", {Var("o"), names, set, clear})),
              Out(Var("log")), Out(Call(Var("o"), "isPropertyEnumerable", {S("a")}))}),
         "nsc\nfalse\n"},
        {"tokenizer text without a list", 8,
         Seq({Let("log", S("")), Out(TypeOf(CallNative(300, 0, {names, I(5), B(false)}))), Out(Var("log"))}),
         "undefined\nn\n"},
        {"a number's text takes the radix before the number", 8,
         Seq({Let("log", S("")), Out(CallNative(3, 4, {logged("r", "valueOf", I(16))}, logged("t", "valueOf", I(255)))),
              Out(Var("log"))}),
         "ff\nrt\n"},
        {"ASSetPropFlags without a target", 8,
         Seq({Let("log", S("")), Do(Global("ASSetPropFlags", {U, names, set})), Out(Var("log"))}), "ns\n"},
    });
}

// Arguments read as strict numbers: a Number object gives its value, any other object 0 and
// a warning in the trace output.
TEST(NativeTable, StrictNumberArgumentsTakeNoObjects) {
    const Code sixteen = Obj({{"valueOf", Fn({}, Return(I(16)))}});
    RunCases({
        {"a Number object", 8, Out(Call(New("Number", {I(255)}), "toString", {New("Number", {I(16)})})), "ff\n"},
        {"a text", 8, Out(Call(New("Number", {I(255)}), "toString", {S("16")})), "ff\n"},
        {"another object", 8, Out(Call(New("Number", {I(255)}), "toString", {sixteen})),
         "Parameters of type Object are no longer coerced into the required primitive type - number.\n255\n"},
    });
}

// Function is the same procedure as Object.
TEST(NativeTable, FunctionCalledAsAFunctionIsObject) {
    RunCases({
        {"nothing", 8, Out(TypeOf(Global("Function", {}))), "object\n"},
        {"a number", 8, Out(Call(Global("Function", {I(5)}), "toString", {I(2)})), "101\n"},
        {"an object", 8, Seq({Let("o", New("Object", {})), Out(Same(Global("Function", {Var("o")}), Var("o")))}),
         "true\n"},
    });
}

}  // namespace nativetable
