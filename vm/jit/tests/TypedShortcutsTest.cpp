// What compiled code does without the general helpers where the verifier's types allow it:
// char codes and one-character strings compared as ints, int against uint compared in 64
// bits, "in" with an int or uint name, and the String of a typed value. Each case gives the
// interpreter's result, at the edges too, and its LIR shows the lowering.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Assembly for the anonymous methods the cases call; their arguments begin at local 1. The
// declared parameter types decide which lowering is open, so changing one tests another path. The
// constants matter as much: past the end charCodeAt gives NaN, where an int form gives 0. Both
// answer false to code == 65, 65 < code and code >= 1, but 0 == 0 and 0 < 66 are true where NaN
// gives false, so codeIs0 and codeBelow66 must stay on the Number.
const char* const kShortcutMethods = R"(
method @castDropped (v:*, t:*) : String {
    getlocal1
    getlocal2
    astypelate
    pop
    pushstring "ran"
    returnvalue
}
method @codeIs65 (s:String, i:int) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    pushbyte 65
    equals
    returnvalue
}
method @codeIs0 (s:String, i:int) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    pushbyte 0
    equals
    returnvalue
}
method @codeAbove65 (s:String, i:uint) : Boolean {
    pushbyte 65
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    lessthan
    returnvalue
}
method @codeBelow66 (s:String, d:Number) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    pushbyte 66
    lessthan
    returnvalue
}
method @codeAtLeast1 (s:String, i:int) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    pushbyte 1
    greaterequals
    returnvalue
}
method @codeIsA (s:String, i:int) : String {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    pushbyte 97
    ifne other
    pushstring "a"
    returnvalue
other:
    pushstring "other"
    returnvalue
}
method @codeTwice (s:String, i:int, f:Boolean) : String {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    setlocal 4
    getlocal3
    iffalse later
    getlocal 4
    pushbyte 65
    ifne later
    pushstring "A"
    returnvalue
later:
    getlocal 4
    pushbyte 66
    ifne other
    pushstring "B"
    returnvalue
other:
    pushstring "other"
    returnvalue
}
method @codeAsInt (s:String, i:int) : int {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    convert_i
    returnvalue
}
method @charIsA (s:String, i:int) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charAt, 1
    pushstring "a"
    equals
    returnvalue
}
method @charBelowB (s:String, i:int) : Boolean {
    getlocal1
    getlocal2
    callproperty AS3::charAt, 1
    pushstring "b"
    lessthan
    returnvalue
}
method @intBelowUint (a:int, b:uint) : Boolean {
    getlocal1
    getlocal2
    lessthan
    returnvalue
}
method @uintIsInt (a:uint, b:int) : Boolean {
    getlocal1
    getlocal2
    strictequals
    returnvalue
}
method @uintAtMostInt (a:uint, b:int) : String {
    getlocal1
    getlocal2
    ifnle no
    pushstring "yes"
    returnvalue
no:
    pushstring "no"
    returnvalue
}
method @hasInt (o:*, i:int) : Boolean {
    getlocal2
    getlocal1
    in
    returnvalue
}
method @hasUint (o:*, u:uint) : Boolean {
    getlocal2
    getlocal1
    in
    returnvalue
}
method @intText (i:int) : String {
    getlocal1
    convert_s
    returnvalue
}
method @uintText (u:uint) : String {
    getlocal1
    convert_s
    returnvalue
}
method @numberText (d:Number) : String {
    getlocal1
    convert_s
    returnvalue
}
method @booleanText (b:Boolean) : String {
    getlocal1
    convert_s
    returnvalue
}
method @numberCoerced (d:Number) : String {
    getlocal1
    coerce_s
    returnvalue
}
method @anyText (a:*) : String {
    getlocal1
    convert_s
    returnvalue
}
method @anyCoerced (a:*) : String {
    getlocal1
    coerce_s
    returnvalue
}
method @anyCoercedIsNull (a:*) : Boolean {
    getlocal1
    coerce_s
    pushnull
    strictequals
    returnvalue
}
method @constantText () : String {
    pushstring "abc"
    convert_s
    returnvalue
}
method @stringIsNull (s:String) : Boolean {
    getlocal1
    coerce_s
    pushnull
    strictequals
    returnvalue
}
method @arrayTruth (a:Array) : Boolean {
    getlocal1
    convert_b
    returnvalue
}
method @arrayBranch (a:Array) : String {
    getlocal1
    iftrue yes
    pushstring "no"
    returnvalue
yes:
    pushstring "yes"
    returnvalue
}
method @stringTruth (s:String) : Boolean {
    getlocal1
    convert_b
    returnvalue
}
method @nullArray () : * {
    pushnull
    coerce Array
    returnvalue
}
method @nullArrayIsNull () : Boolean {
    pushnull
    coerce Array
    pushnull
    strictequals
    returnvalue
}
method @objectOf (a:*) : * {
    getlocal1
    coerce_o
    returnvalue
}
method @objectOfChecked (a:*) : * {
    getlocal1
    getproperty length
    pop
    getlocal1
    coerce_o
    returnvalue
}
method @isArray (v:*) : Boolean {
    getlocal1
    getlex Array
    istypelate
    returnvalue
}
method @isInt (v:*) : Boolean {
    getlocal1
    getlex int
    istypelate
    returnvalue
}
method @intAtOne (v:TypeName("__AS3__.vec"::Vector, int)) : int {
    getlocal1
    pushbyte 1
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @intAtZero (v:TypeName("__AS3__.vec"::Vector, int)) : int {
    getlocal1
    pushbyte 0
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @intAtMinusOne (v:TypeName("__AS3__.vec"::Vector, int)) : int {
    getlocal1
    pushbyte -1
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @convertedIsNull (s:String) : Boolean {
    getlocal1
    convert_s
    pushnull
    strictequals
    returnvalue
}
)";

// Adds nothing to the listing fixture; it gives these tests a suite name of their own. The listing
// is state that successive runs share, so a test that reads it after several runs has to reset it
// in between.
class TypedShortcutsTest : public testing::ListingWorldTest {};

// The pieces join by literal concatenation at compile time, so m must be a string literal and not
// a const char* variable. The order is that of the call instruction: the function, then the
// receiver (null here), then the arguments, then a count that must match them.
#define CALL0(m) "newfunction @" m "\npushnull\ncall 0"
// The argument a may be several instructions joined by \n, without a newline at its end, as long
// as they leave exactly one value. With THREE it is four instructions that leave one Array, and
// the count is still 1.
#define CALL1(m, a) "newfunction @" m "\npushnull\n" a "\ncall 1"
// a is pushed first and arrives as local 1, b as local 2. hasInt and hasUint push them again the
// other way round, because the in instruction wants the name below the object; their cases can
// therefore pass the object first. codeTwice has three parameters, so its cases write the call
// out.
#define CALL2(m, a, b) "newfunction @" m "\npushnull\n" a "\n" b "\ncall 2"
// Four characters with the codes 65, 98, 99 and 0; the doubled backslash leaves the escape for the
// assembler to read. Index 3 holds a real code 0 and index 4 is the first past the end, so codeIs0
// must answer true for 3 and false for 4. Without the last character nothing would tell a real 0
// from the 0 of an int read out of range.
#define TEXT "pushstring \"Abc\\u{0}\""
// An object with the names -1, 2147483648 and 4294967295, and an Array of three.
#define NAMED                                                                                                    \
    "pushstring \"-1\"\npushbyte 1\npushstring \"2147483648\"\npushbyte 2\npushstring \"4294967295\"\npushbyte " \
    "3\nnewobject 3"
#define NULL_CHOSEN "/*1LL*/ : "
// The elements 7, 8 and 9 sit at the indices 0 to 2 and equal none of the small indices asked for.
// So 2 in the Array is true by index although no element is 2, and 3, the length, is false.
#define THREE "pushbyte 7\npushbyte 8\npushbyte 9\nnewarray 3"
// A Vector.<int> of two elements, 0 and 6.
#define INTS                                                                                        \
    "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 2\nconstruct 1\ndup\npushbyte 1\n" \
    "pushbyte 6\nsetproperty MultinameL([PackageNamespace(\"\")])"

// Result and LIR are checked together because either alone proves little: the general helper would
// also give the right result, and a lowered method could give a wrong one. The charAt cases follow
// the char codes: past the end the string is empty and its int form 0, which still agrees, since 0
// is not 97 as the empty string is not "a", and 0 < 98 as the empty string is below "b".
TEST_F(TypedShortcutsTest, CompiledShortcutsGiveTheInterpretersResults) {
    // Each row gives a name, the code to run, the outcome, a text the LIR must hold and one it
    // must not; nullptr leaves that check out. The texts are fragments, so String_charCodeAtI bars
    // the II, IU and ID forms together but does not match String_charCodeAtDI. The int and uint
    // values sit where 32 bits mislead: -1 and 4294967295 have the same bits and would compare
    // equal, while widened to 64 bits they stay apart and -1 is the lower.
    const LoweringCase cases[] = {
        {"char code equal to 65", CALL2("codeIs65", TEXT, "pushbyte 0"), "true", "String_charCodeAtIU", nullptr},
        {"char code other than 65", CALL2("codeIs65", TEXT, "pushbyte 1"), "false", "String_charCodeAtIU", nullptr},
        {"char code past the end equal to 65", CALL2("codeIs65", TEXT, "pushbyte 4"), "false", "String_charCodeAtIU",
         nullptr},
        {"char code of null equal to 65", CALL2("codeIs65", "pushnull", "pushbyte 0"), "error 1009",
         "String_charCodeAtIU", nullptr},
        {"char code at -1 equal to 65", CALL2("codeIs65", TEXT, "pushbyte -1"), "false", "String_charCodeAtIU",
         nullptr},
        // Out of range the int twin's 0 would equal 0 where NaN does not: no rewrite.
        {"char code 0 equal to 0", CALL2("codeIs0", TEXT, "pushbyte 3"), "true", "String_charCodeAtDI",
         "String_charCodeAtI"},
        {"char code past the end equal to 0", CALL2("codeIs0", TEXT, "pushbyte 4"), "false", "String_charCodeAtDI",
         "String_charCodeAtI"},
        {"65 below a char code", CALL2("codeAbove65", TEXT, "pushbyte 1"), "true", "String_charCodeAtIU", nullptr},
        {"65 below the char code past the end", CALL2("codeAbove65", TEXT, "pushuint 4294967295"), "false",
         "String_charCodeAtIU", nullptr},
        // 0 < 66 holds: the compare stays on the Number.
        {"char code past the end below 66", CALL2("codeBelow66", TEXT, "pushnan"), "true", "String_charCodeAtDD",
         "String_charCodeAtID"},
        {"char code at a Number past the end below 66", CALL2("codeBelow66", TEXT, "pushdouble 9.5"), "false",
         "String_charCodeAtDD", "String_charCodeAtID"},
        {"char code at least 1", CALL2("codeAtLeast1", TEXT, "pushbyte 2"), "true", "String_charCodeAtIU", nullptr},
        {"char code 0 at least 1", CALL2("codeAtLeast1", TEXT, "pushbyte 3"), "false", "String_charCodeAtIU", nullptr},
        {"char code past the end at least 1", CALL2("codeAtLeast1", TEXT, "pushbyte 9"), "false", "String_charCodeAtIU",
         nullptr},
        {"branch on a char code", CALL2("codeIsA", "pushstring \"xa\"", "pushbyte 1"), "a", "String_charCodeAtIU",
         nullptr},
        {"branch on the char code past the end", CALL2("codeIsA", "pushstring \"xa\"", "pushbyte 2"), "other",
         "String_charCodeAtIU", nullptr},
        // The compare after the join makes its own twin: the one of the branch is not on
        // every path to it.
        {"char code compared past a join",
         "newfunction @codeTwice\npushnull\npushstring \"AB\"\npushbyte 1\npushfalse\ncall 3", "B",
         "String_charCodeAtIU", nullptr},
        {"char code compared in a branch",
         "newfunction @codeTwice\npushnull\npushstring \"AB\"\npushbyte 0\npushtrue\ncall 3", "A",
         "String_charCodeAtIU", nullptr},
        {"char code as an int", CALL2("codeAsInt", TEXT, "pushbyte 0"), "65", "String_charCodeAtIU", "integerOfDouble"},
        {"char code past the end as an int", CALL2("codeAsInt", TEXT, "pushbyte 7"), "0", "String_charCodeAtIU",
         "integerOfDouble"},
        {"char equal to a", CALL2("charIsA", "pushstring \"ba\"", "pushbyte 1"), "true", "String_charCodeAtII",
         nullptr},
        {"char past the end equal to a", CALL2("charIsA", "pushstring \"ba\"", "pushbyte 2"), "false",
         "String_charCodeAtII", nullptr},
        {"char below b", CALL2("charBelowB", "pushstring \"ba\"", "pushbyte 0"), "false", "String_charCodeAtII",
         nullptr},
        // The empty string is below every other.
        {"char past the end below b", CALL2("charBelowB", "pushstring \"ba\"", "pushbyte -1"), "true",
         "String_charCodeAtII", nullptr},
        {"-1 below 4294967295", CALL2("intBelowUint", "pushbyte -1", "pushuint 4294967295"), "true", "ltq", "ltd"},
        {"-1 below 0", CALL2("intBelowUint", "pushbyte -1", "pushbyte 0"), "true", "ltq", "ltd"},
        {"2147483647 below 2147483648", CALL2("intBelowUint", "pushint 2147483647", "pushuint 2147483648"), "true",
         "ltq", "ltd"},
        {"0 below 0", CALL2("intBelowUint", "pushbyte 0", "pushbyte 0"), "false", "ltq", "ltd"},
        {"4294967295 is -1", CALL2("uintIsInt", "pushuint 4294967295", "pushbyte -1"), "false", "eqq", "eqd"},
        {"7 is 7", CALL2("uintIsInt", "pushbyte 7", "pushbyte 7"), "true", "eqq", "eqd"},
        {"4294967295 at most -1", CALL2("uintAtMostInt", "pushuint 4294967295", "pushbyte -1"), "no", "leq", "led"},
        {"0 at most 0", CALL2("uintAtMostInt", "pushbyte 0", "pushbyte 0"), "yes", "leq", "led"},
        // A class the verifier knows is tested by its instances' type (the late test is
        // left only on the dead end of a null class).
        {"an Array is an Array", CALL1("isArray", THREE), "true", "#istype (", nullptr},
        {"an object is no Array", CALL1("isArray", NAMED), "false", "#istype (", nullptr},
        {"null is no Array", CALL1("isArray", "pushnull"), "false", "#istype (", nullptr},
        {"5 is an int", CALL1("isInt", "pushbyte 5"), "true", "#istype (", nullptr},
        {"2.5 is no int", CALL1("isInt", "pushdouble 2.5"), "false", "#istype (", nullptr},
        // A positive int constant index reads as a uint index, which has no negative index
        // to answer; 0 and a negative one keep the int index's path.
        {"a vector at 1", CALL1("intAtOne", INTS), "6", "IntVectorObject_getNativeUintProperty", "PropertyInto"},
        {"a vector at 0", CALL1("intAtZero", INTS), "0", "IntVectorObject_getNativeIntPropertyInto", nullptr},
        {"a vector at -1", CALL1("intAtMinusOne", INTS), "error 1125", "IntVectorObject_getNativeIntPropertyInto", nullptr},
        {"-1 in an object", CALL2("hasInt", NAMED, "pushbyte -1"), "true", "haspropertylate_i", "#op_in ("},
        {"-2 in an object", CALL2("hasInt", NAMED, "pushbyte -2"), "false", "haspropertylate_i", "#op_in ("},
        {"1 in an Array", CALL2("hasInt", THREE, "pushbyte 2"), "true", "haspropertylate_i", "#op_in ("},
        {"3 in an Array", CALL2("hasInt", THREE, "pushbyte 3"), "false", "haspropertylate_i", "#op_in ("},
        {"-1 in an Array", CALL2("hasInt", THREE, "pushbyte -1"), "false", "haspropertylate_i", "#op_in ("},
        {"an int in null", CALL2("hasInt", "pushnull", "pushbyte 0"), "error 1009", "haspropertylate_i", nullptr},
        {"4294967295 in an object", CALL2("hasUint", NAMED, "pushuint 4294967295"), "true", "haspropertylate_u",
         "#op_in ("},
        {"2147483648 in an object", CALL2("hasUint", NAMED, "pushuint 2147483648"), "true", "haspropertylate_u",
         "#op_in ("},
        {"4294967295 in an Array", CALL2("hasUint", THREE, "pushuint 4294967295"), "false", "haspropertylate_u",
         "#op_in ("},
        {"0 in an Array", CALL2("hasUint", THREE, "pushbyte 0"), "true", "haspropertylate_u", "#op_in ("},
        {"the text of an int", CALL1("intText", "pushint -2147483648"), "-2147483648", "intToString", "#string ("},
        {"the text of a uint", CALL1("uintText", "pushuint 4294967295"), "4294967295", "uintToString", "#string ("},
        {"the text of 1.5", CALL1("numberText", "pushdouble 1.5"), "1.5", "doubleToString", "#string ("},
        {"the text of -0", CALL1("numberText", "pushdouble -0.0"), "0", "doubleToString", "#string ("},
        {"the text of NaN", CALL1("numberText", "pushnan"), "NaN", "doubleToString", "#string ("},
        {"the text of 2^53", CALL1("numberText", "pushdouble 9007199254740992.0"), "9007199254740992", "doubleToString",
         "#string ("},
        {"the text of 1e21", CALL1("numberText", "pushdouble 1e21"), "1e+21", "doubleToString", "#string ("},
        {"the text of -Infinity", CALL1("numberText", "pushdouble -1e999"), "-Infinity", "doubleToString", "#string ("},
        {"the text of 1e-7", CALL1("numberCoerced", "pushdouble 1e-7"), "1e-7", "doubleToString", "#coerce_s ("},
        {"the text of true", CALL1("booleanText", "pushtrue"), "true", nullptr, "#string ("},
        {"the text of false", CALL1("booleanText", "pushfalse"), "false", nullptr, "#string ("},
        // A String atom passes inline; anything else takes the helper.
        {"an untyped String converted", CALL1("anyText", "pushstring \"x\""), "x", "#string (", nullptr},
        {"an untyped null converted", CALL1("anyText", "pushnull"), "null", "#string (", nullptr},
        {"an untyped int converted", CALL1("anyText", "pushbyte 5"), "5", "#string (", nullptr},
        {"an untyped object converted", CALL1("anyText", "newobject 0"), "[object Object]", "#string (", nullptr},
        {"an untyped String coerced", CALL1("anyCoerced", "pushstring \"y\""), "y", "#coerce_s (", nullptr},
        {"an untyped Boolean coerced", CALL1("anyCoerced", "pushfalse"), "false", "#coerce_s (", nullptr},
        {"undefined coerced to String", CALL1("anyCoercedIsNull", "pushundefined"), "true", "#coerce_s (", nullptr},
        {"the text of a string constant", CALL0("constantText"), "abc", nullptr, "#string ("},
        {"null coerced to String", CALL1("stringIsNull", "pushnull"), "true", nullptr, "#coerce_s ("},
        // Converted, null is the text "null".
        {"null converted to String", CALL1("convertedIsNull", "pushnull"), "false", "#string (", nullptr},
        // An object's truth is whether it is there; a String's is its length.
        {"an Array's truth", CALL1("arrayTruth", "newarray 0"), "true", "gtuq", "#boolean ("},
        {"a null Array's truth", CALL1("arrayTruth", "pushnull"), "false", "gtuq", "#boolean ("},
        {"a branch on an Array", CALL1("arrayBranch", "newarray 0"), "yes", "gtuq", "#boolean ("},
        {"a branch on a null Array", CALL1("arrayBranch", "pushnull"), "no", "gtuq", "#boolean ("},
        {"an empty String's truth", CALL1("stringTruth", "pushstring \"\""), "false", "#boolean (", nullptr},
        {"a String's truth", CALL1("stringTruth", "pushstring \"0\""), "true", "#boolean (", nullptr},
        // null is a value of every class type as it is.
        {"null as an Array", CALL0("nullArray"), "null", nullptr, "#coerce ("},
        {"null as an Array is null", CALL0("nullArrayIsNull"), "true", nullptr, "#coerce ("},
        // undefined becomes null as an Object (the choice of the null atom 1); a value
        // checked before is neither.
        {"undefined as an Object", CALL1("objectOf", "pushundefined"), "null", NULL_CHOSEN, nullptr},
        {"a String as an Object", CALL1("objectOf", "pushstring \"ab\""), "ab", NULL_CHOSEN, nullptr},
        {"a checked String as an Object", CALL1("objectOfChecked", "pushstring \"ab\""), "ab", nullptr, NULL_CHOSEN},
        {"a checked undefined as an Object", CALL1("objectOfChecked", "pushundefined"), "error 1010", nullptr,
         NULL_CHOSEN},
        // A cast whose value nobody uses still raises the error of a type that is no class.
        {"a dropped cast to no class", CALL2("castDropped", "pushbyte 1", "pushbyte 5"), "error 1009", "#astype_late (",
         nullptr},
        {"a dropped cast to a class", CALL2("castDropped", "pushbyte 1", "getlex Number"), "ran", "#astype_late (",
         nullptr},
    };
    // The whole method block goes with every case although a case calls one method of it, so a
    // method that does not assemble would break all the cases and not just its own.
    for (const LoweringCase& c : cases) expectLowering(kShortcutMethods, c);
}

// A class read from its script's slot before the class exists is null: the compiled test
// raises the interpreter's error for it, and once the class is made tests its instances.
TEST_F(TypedShortcutsTest, ATestAgainstAClassNotMadeYetRaisesTheInterpretersError) {
    // Both parameters are spliced into the script's initializer. before runs while the operand
    // stack is empty and must leave it and the scope stack as they were. value runs above the
    // holder of result and the receiver of check, and must leave exactly one value: callproperty
    // takes it with the receiver and leaves the Boolean, which setproperty stores through the
    // holder. check looks Late up each time it runs, so it sees what before has done to the slot.
    auto program = [](const std::string& before, const std::string& value) {
        // The class head leaves its class open, so the brace here closes Late without members.
        return plainClassHead("Late extends Object") + "}\n" + R"(
script {
    init {
        getlocal0
        pushscope
)" + before + R"(
        findproperty result
        findpropstrict check
)" + value + R"(
        callproperty check, 1
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class Late
    method check (v:*) : Boolean {
        getlocal0
        pushscope
        getlocal1
        getlex Late
        istypelate
        returnvalue
    }
}
)";
    };
    // The global is pushed first and waits at the bottom of the stack as the target of
    // initproperty. The first Object goes onto the scope stack, to be in scope when the class is
    // made; the second is the base class that newclass takes. popscope then undoes the pushscope,
    // so check is looked up with the same scopes as in the case without this step.
    const std::string make = "getscopeobject 0\ngetlex Object\npushscope\ngetlex Object\nnewclass Late\npopscope\n"
                             "initproperty Late\n";
    // The first case cannot pass an instance, as there is no class yet to construct one from, so
    // it passes null. The error still comes from the class and not from the value: in the table
    // above, null tested against Array is plain false. The outcome here is the full text of the
    // error, where the table has only its number.
    const struct {
        const char* what;
        std::string source;
        const char* expected;
    } cases[] = {
        {"before the class is made", program("", "pushnull"), "error TypeError: Error #1009 (1009)"},
        {"an instance", program(make, "findpropstrict Late\nconstructprop Late, 0"), "true"},
        {"another object", program(make, "getlex Object\nconstruct 0"), "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The interpreter runs first, so a wrong expectation shows up here and is not mistaken for
        // a fault of the compiled code.
        EXPECT_EQ(programOutcome(c.source, false), c.expected);
        // The method is called global/check in all three programs, so without a fresh listing the
        // lookup below could find the LIR of an earlier case.
        listing = StringJitLog();
        EXPECT_EQ(programOutcome(c.source, true), c.expected);
        const std::string lir = lirOf("global/check");
        // Without LIR the next check could only fail with an empty message. Stopping here prints
        // the whole listing instead, at the price of skipping the cases that remain.
        ASSERT_FALSE(lir.empty()) << listing.text();
        // The body of check is the same in all three programs, so the inline type test is expected
        // even where the run ends in the error: the null class is met at run time, not when the
        // method is compiled. Nothing is said against the late test, which may remain on the path
        // of a null class.
        EXPECT_NE(lir.find("#istype ("), std::string::npos) << lir;
    }
}

}  // namespace
}  // namespace corvex
