// Calls of final builtin methods that compiled code makes through typed helpers or
// inline: each case gives the interpreter's result (edge inputs included), and the LIR
// shows the lowering chosen for what the code writer knows of the arguments.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Pairs a fixed set of small bytecode methods with a table of calls to them. The methods' declared
// types settle what the compiler can know about receiver and arguments, the macros wrap a method
// name and pushed values into a calling snippet, and each table row adds the expected result and
// the LIR text to look for or to rule out. One loop hands the method text and a row at a time to
// expectLowering. The rows keep no state between them, so a new one needs only its method here and
// its line in the table.
const char* const kBuiltinCallMethods = R"(
method @codeAtInt (s:String, i:int) : Number {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @codeAtUint (s:String, i:uint) : Number {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @codeAtNumber (s:String, d:Number) : Number {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @codeAtOne (s:String) : Number {
    getlocal1
    pushbyte 1
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @charAtInt (s:String, i:int) : String {
    getlocal1
    getlocal2
    callproperty AS3::charAt, 1
    returnvalue
}
method @charAtNumber (s:String, d:Number) : String {
    getlocal1
    getlocal2
    callproperty AS3::charAt, 1
    returnvalue
}
method @codeAtUntyped (s:*, i:int) : * {
    getlocal1
    getlocal2
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @lengthOfConstant () : int {
    pushstring "abc"
    getproperty length
    returnvalue
}
method @codeAtConstant () : Number {
    pushstring "abc"
    pushbyte 2
    callproperty AS3::charCodeAt, 1
    returnvalue
}
method @lengthOf (s:String) : int {
    getlocal1
    getproperty length
    returnvalue
}
method @nanNumber (d:Number) : Boolean {
    findpropstrict isNaN
    getlocal1
    callproperty isNaN, 1
    returnvalue
}
method @nanInt (i:int) : Boolean {
    findpropstrict isNaN
    getlocal1
    callproperty isNaN, 1
    returnvalue
}
method @nanUntyped (a:*) : Boolean {
    findpropstrict isNaN
    getlocal1
    callproperty isNaN, 1
    returnvalue
}
method @sqrtOf (d:Number) : Number {
    getlex Math
    getlocal1
    callproperty sqrt, 1
    returnvalue
}
method @absOf (i:int) : Number {
    getlex Math
    getlocal1
    callproperty abs, 1
    returnvalue
}
method @floorOf (d:Number) : Number {
    getlex Math
    getlocal1
    callproperty floor, 1
    returnvalue
}
method @ceilOf (d:Number) : Number {
    getlex Math
    getlocal1
    callproperty ceil, 1
    returnvalue
}
method @roundOf (d:Number) : Number {
    getlex Math
    getlocal1
    callproperty round, 1
    returnvalue
}
method @powOf (x:Number, y:Number) : Number {
    getlex Math
    getlocal1
    getlocal2
    callproperty pow, 2
    returnvalue
}
method @atan2Of (y:Number, x:Number) : Number {
    getlex Math
    getlocal1
    getlocal2
    callproperty atan2, 2
    returnvalue
}
method @minInts (a:int, b:int) : Number {
    getlex Math
    getlocal1
    getlocal2
    callproperty min, 2
    returnvalue
}
method @maxInts (a:int, b:int) : Number {
    getlex Math
    getlocal1
    getlocal2
    callproperty max, 2
    returnvalue
}
method @minNumbers (a:Number, b:Number) : Number {
    getlex Math
    getlocal1
    getlocal2
    callproperty min, 2
    returnvalue
}
)";

// Adds nothing to its base; it gives the suite its own name in test output and filters.
class BuiltinCallsTest : public testing::ListingWorldTest {};

// Pastes string literals together, so the arguments must be literals or macros that expand to
// them. The pushnull is the receiver, which the called methods never read, and the value pushed by
// a becomes local 1; call counts arguments without the receiver. The snippet leaves the result on
// the stack and has no final newline, which is why rows that go on with it start their next piece
// with a newline, as in "\ndivide".
#define CALL1(m, a) "newfunction @" m "\npushnull\n" a "\ncall 1"
// Pushes a before b, so they become locals 1 and 2 in the order of the method's parameters. For
// atan2Of that means y first: -0.0 and then -1 gives -3.141592653589793. What is pushed need not
// have the parameter's type: pushbyte 4 passed to codeAtUint still expects the uint helper.
#define CALL2(m, a, b) "newfunction @" m "\npushnull\n" a "\n" b "\ncall 2"
// The second character takes two bytes in UTF-8 but counts as one: length is 5, index 1 gives 233
// and index 4 gives 111, the final o, where counting bytes would find an l. A hex escape in C++
// runs on as long as hex digits follow, so a letter from a to f right after \xa9 would be
// swallowed by it.
#define STR "pushstring \"h\xc3\xa9llo\""

// Rows about the sign of zero divide 1 by the result, since that tells the zeros apart: 1 / -0 is
// -Infinity and 1 / 0 is Infinity. So floor of -0.5 shows as 1 / -1 = -1, but ceil of -0.5 as
// -Infinity. Halves round towards positive infinity, -2.5 to -2 and 2.5 to 3. pow of 1 to Infinity
// is NaN here, whereas C's pow returns 1.
TEST_F(BuiltinCallsTest, SpecialisedCallsGiveTheGeneralResults) {
    // A row holds its label, the program, the expected result or error, LIR text that must appear
    // and LIR text that must not; nullptr leaves out that check. An index that is a Number is cut
    // to an integer, so 1.9 reads index 1, and NaN and -0 read index 0. The literal 1e999 exceeds
    // the range of a double and stands for Infinity. The abs row takes the lowest int because its
    // result, 2147483648, no longer fits an int.
    const LoweringCase cases[] = {
        {"charCodeAt with an int index", CALL2("codeAtInt", STR, "pushbyte 1"), "233", "String_charCodeAtDI",
         nullptr},
        {"charCodeAt with a negative int", CALL2("codeAtInt", STR, "pushbyte -1"), "NaN", "String_charCodeAtDI",
         nullptr},
        {"charCodeAt past the end", CALL2("codeAtInt", STR, "pushint 2147483647"), "NaN", "String_charCodeAtDI",
         nullptr},
        {"charCodeAt with a uint above 2^31", CALL2("codeAtUint", STR, "pushuint 4294967295"), "NaN",
         "String_charCodeAtDU", nullptr},
        {"charCodeAt with a uint", CALL2("codeAtUint", STR, "pushbyte 4"), "111", "String_charCodeAtDU", nullptr},
        {"charCodeAt with a Number", CALL2("codeAtNumber", STR, "pushdouble 1.9"), "233", "String_charCodeAtDD",
         nullptr},
        {"charCodeAt with NaN", CALL2("codeAtNumber", STR, "pushnan"), "104", "String_charCodeAtDD", nullptr},
        {"charCodeAt with -0", CALL2("codeAtNumber", STR, "pushdouble -0.0"), "104", "String_charCodeAtDD", nullptr},
        {"charCodeAt with -Infinity", CALL2("codeAtNumber", STR, "pushdouble -1e999"), "NaN", "String_charCodeAtDD",
         nullptr},
        // A constant index that is a non-negative int takes the uint form.
        {"charCodeAt with a constant", CALL1("codeAtOne", STR), "233", "String_charCodeAtDU", "String_charCodeAtDD"},
        {"charCodeAt of null", CALL2("codeAtInt", "pushnull", "pushbyte 0"), "error 1009", "String_charCodeAtDI",
         nullptr},
        {"charCodeAt of a number, untyped", CALL2("codeAtUntyped", "pushbyte 7", "pushbyte 0"), "error 1069",
         nullptr, "String_charCodeAt"},
        {"charCodeAt of a string, untyped", CALL2("codeAtUntyped", STR, "pushbyte 0"), "104", nullptr,
         "String_charCodeAt"},
        {"charAt with an int", CALL2("charAtInt", STR, "pushbyte 1"), "\xc3\xa9", "String_charAtI", nullptr},
        {"charAt past the end", CALL2("charAtInt", STR, "pushbyte 9"), "", "String_charAtI", nullptr},
        {"charAt of null", CALL2("charAtInt", "pushnull", "pushbyte 0"), "error 1009", "String_charAtI", nullptr},
        {"charAt with NaN", CALL2("charAtNumber", STR, "pushnan"), "h", "String_charAtD", nullptr},
        // A receiver that may be null has the general call on the side for null.
        {"length", CALL1("lengthOf", STR), "5", "ldi.o/c", nullptr},
        {"length of a string constant", "newfunction @lengthOfConstant\npushnull\ncall 0", "3", "ldi.o/c",
         "getprop_late"},
        {"charCodeAt of a string constant", "newfunction @codeAtConstant\npushnull\ncall 0", "99",
         "String_charCodeAtDU", "callMethod"},
        {"length of the empty string", CALL1("lengthOf", "pushstring \"\""), "0", "ldi.o/c", nullptr},
        {"length of null", CALL1("lengthOf", "pushnull"), "error 1009", "ldi.o/c", nullptr},
        {"isNaN of NaN", CALL1("nanNumber", "pushnan"), "true", "eqd", "callMethod"},
        {"isNaN of -0", CALL1("nanNumber", "pushdouble -0.0"), "false", "eqd", "callMethod"},
        {"isNaN of Infinity", CALL1("nanNumber", "pushdouble 1e999"), "false", "eqd", "callMethod"},
        // An int converted is never NaN: no compare at all.
        {"isNaN of an int", CALL1("nanInt", "pushbyte 3"), "false", nullptr, "eqd"},
        {"isNaN of a string", CALL1("nanUntyped", "pushstring \"x1\""), "true", "eqd", nullptr},
        {"isNaN of a numeric string", CALL1("nanUntyped", "pushstring \"12\""), "false", "eqd", nullptr},
        {"sqrt", CALL1("sqrtOf", "pushbyte 9"), "3", "Math_sqrt", "callMethod"},
        {"sqrt of -1", CALL1("sqrtOf", "pushbyte -1"), "NaN", "Math_sqrt", nullptr},
        {"sqrt of -0", "pushbyte 1\n" CALL1("sqrtOf", "pushdouble -0.0") "\ndivide", "-Infinity", "Math_sqrt",
         nullptr},
        {"abs of the lowest int", CALL1("absOf", "pushint -2147483648"), "2147483648", "Math_abs", nullptr},
        {"floor of -0.5", "pushbyte 1\n" CALL1("floorOf", "pushdouble -0.5") "\ndivide", "-1", "Math_floor",
         nullptr},
        {"floor of -0", "pushbyte 1\n" CALL1("floorOf", "pushdouble -0.0") "\ndivide", "-Infinity", "Math_floor",
         nullptr},
        // A negative Number whose ceiling is 0 gives -0.
        {"ceil of -0.5", "pushbyte 1\n" CALL1("ceilOf", "pushdouble -0.5") "\ndivide", "-Infinity", "Math_ceil",
         nullptr},
        {"ceil of 1.25", CALL1("ceilOf", "pushdouble 1.25"), "2", "Math_ceil", nullptr},
        {"round of -2.5", CALL1("roundOf", "pushdouble -2.5"), "-2", "Math_round", nullptr},
        {"round of 2.5", CALL1("roundOf", "pushdouble 2.5"), "3", "Math_round", nullptr},
        {"round of NaN", CALL1("roundOf", "pushnan"), "NaN", "Math_round", nullptr},
        {"pow of NaN to 0", CALL2("powOf", "pushnan", "pushbyte 0"), "1", "Math_pow", nullptr},
        {"pow of 1 to Infinity", CALL2("powOf", "pushbyte 1", "pushdouble 1e999"), "NaN", "Math_pow", nullptr},
        {"pow of -8 to 1/3", CALL2("powOf", "pushbyte -8", "pushdouble 0.3333333333333333"), "NaN", "Math_pow",
         nullptr},
        {"atan2 of -0 and -1", CALL2("atan2Of", "pushdouble -0.0", "pushbyte -1"), "-3.141592653589793",
         "Math_atan2", nullptr},
        {"min of two ints", CALL2("minInts", "pushbyte -3", "pushbyte 2"), "-3", "cmovi", "callMethod"},
        {"min of the lowest ints", CALL2("minInts", "pushint -2147483648", "pushint 2147483647"), "-2147483648",
         "cmovi", nullptr},
        {"max of two ints", CALL2("maxInts", "pushbyte -3", "pushbyte 2"), "2", "cmovi", "callMethod"},
        {"max of equal ints", CALL2("maxInts", "pushbyte 5", "pushbyte 5"), "5", "cmovi", nullptr},
        // Of two Numbers, -0 and NaN matter: the general call.
        {"min of Numbers", "pushbyte 1\n" CALL2("minNumbers", "pushdouble 0.0", "pushdouble -0.0") "\ndivide",
         "-Infinity", nullptr, "cmovi"},
        {"min with NaN", CALL2("minNumbers", "pushnan", "pushbyte 1"), "NaN", nullptr, "cmovi"},
    };
    // The whole method text goes along with each row, so rows can share a method: codeAtInt serves
    // four of them.
    for (const LoweringCase& c : cases) expectLowering(kBuiltinCallMethods, c);
}

}  // namespace
}  // namespace corvex
