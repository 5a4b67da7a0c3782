// The core classes as scripts see them: programs call the members of Object, Function,
// method closures, Namespace, QName, Boolean, Number, int, uint, String and Math and the
// global functions, and the results and errors are checked case by case.
#include <initializer_list>
#include <string>
#include <utility>

#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Functions the cases use: one that throws a RangeError with id 7, one that returns an
// Array, one that returns the first values of its activation's slots, one with two plain,
// one optional and a rest parameter, and one that returns its receiver and its
// arguments' count.
constexpr const char* kHelpers = R"(
method @thrower () : * {
    getlex RangeError
    pushstring "boom"
    pushbyte 7
    construct 2
    throw
}
method @makesArray () : * {
    pushbyte 7
    newarray 1
    returnvalue
}
method @withParams (a:*, b:*, c:* = 1, ...) : * {
    returnvoid
}
method @activationSlots () : * need_activation {
    newactivation
    dup
    setlocal1
    pushscope
    getlocal1
    getslot 1
    getlocal1
    getslot 2
    typeof
    getlocal1
    getslot 3
    getlocal1
    getslot 4
    getlocal1
    getslot 5
    newarray 5
    returnvalue
    var n : Number
    var v
    var i : int = 5
    var z : Number = 0
    var s : String
}
method @receiverAndCount (...) : * {
    getlocal0
    pushstring "/"
    add
    getlocal1
    getproperty length
    add
    returnvalue
}
method @forInNames (o:*) : * {
    newarray 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
body:
    label
    getlocal2
    getlocal1
    getlocal3
    nextname
    callpropvoid AS3::push, 1
test:
    hasnext2 1, 3
    iftrue body
    getlocal2
    returnvalue
}
method @forEachValues (o:*) : * {
    newarray 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
body:
    label
    getlocal2
    getlocal1
    getlocal3
    nextvalue
    callpropvoid AS3::push, 1
test:
    hasnext2 1, 3
    iftrue body
    getlocal2
    returnvalue
}
method @argumentNames (...) : * need_arguments {
    newfunction @forInNames
    pushnull
    getlocal1
    call 1
    returnvalue
}
method @twoOneOptional (a:*, b:* = 2) : * {
    getlocal2
    returnvalue
}
method @restOf (a:int, ...) : * {
    getlocal2
    getproperty length
    returnvalue
}
method @intText (n:int) : String {
    getlocal1
    convert_s
    returnvalue
}
method @uintText (n:uint) : String {
    getlocal1
    coerce_s
    returnvalue
}
method @numberText (n:Number) : String {
    getlocal1
    convert_s
    returnvalue
}
method @textAndInt (n:int) : * {
    pushstring "x"
    getlocal1
    add
    returnvalue
}
method @textAndNumber (n:Number) : * {
    getlocal1
    pushstring "x"
    add
    returnvalue
}
method @numberOfText (s:String) : Number {
    getlocal1
    convert_d
    returnvalue
}
method @intOfText (s:String) : int {
    getlocal1
    convert_i
    returnvalue
}
method @intOfNumber (d:Number) : int {
    getlocal1
    convert_i
    returnvalue
}
method @uintOfNumber (d:Number) : uint {
    getlocal1
    convert_u
    returnvalue
}
method @numberEqualsText (d:Number, s:String) : Boolean {
    getlocal1
    getlocal2
    equals
    returnvalue
}
method @intLessThanText (n:int, s:String) : Boolean {
    getlocal1
    getlocal2
    lessthan
    returnvalue
}
; Throws what it is given inside two handlers of one range, each giving its own number;
; in the first method the catch-all comes first, in the second the TypeError handler.
method @anyThenType (v:*) : * {
from:
    getlocal1
    throw
to:
    pushbyte -1
    returnvalue
any:
    pop
    pushbyte 1
    returnvalue
type:
    pop
    pushbyte 2
    returnvalue
    .try from from to to target any
    .try from from to to target type type TypeError
}
method @typeThenInt (v:*) : * {
from:
    getlocal1
    throw
to:
    pushbyte -1
    returnvalue
type:
    pop
    pushbyte 2
    returnvalue
integer:
    pushstring "int "
    swap
    add
    returnvalue
    .try from from to to target type type TypeError
    .try from from to to target integer type int
}
)";

// Turns a script body into one short text, so that a case is just a body and the text expected of
// it. check() hands the bodies to eval(), which runs them together with the helper methods and
// passes the outcome to show() for a value or errorOf() for a throw. The kind in front of the text
// keeps the number 1 ("n:1") apart from the string "1" ("s:1").
class CoreClassesTest : public BootedWorldTest {
protected:
    void SetUp() override {
        // The base set-up prepares the world that boot() then fills, so the order matters.
        BootedWorldTest::SetUp();
        boot();
    }

    // The text a value shows: "kind:text", the kind s (string), n (number), b (boolean),
    // o (object) or ns (namespace); null and undefined as such.
    std::string show(Atom a) {
        // Both are tested before the kind is looked at, since a null also carries a kind and would
        // otherwise be shown as an empty object or string. The string "null" still shows as
        // "s:null", so the two cannot be confused.
        if (a == undefinedAtom) return "undefined";
        if (isNull(a)) return "null";
        std::string kind;
        switch (atomKind(a)) {
            case kStringType: kind = "s:"; break;
            case kBooleanType: kind = "b:"; break;
            case kNamespaceType: kind = "ns:"; break;
            case kObjectType: kind = "o:"; break;
            // Integers and doubles both end here, so 3 and 3.0 show the same "n:3", and a negative
            // zero shows as "n:0". Cases that care about the sign of zero divide 1 by the value
            // instead.
            default: kind = "n:"; break;
        }
        std::string out;
        // Converting an object to text can run script code, such as its toString, and that may
        // throw. The conversion therefore runs inside thrownBy, and a throw is reported as text
        // without ending the test.
        Atom thrown = thrownBy([&] { out = kind + text(core->string(a)); });
        return thrown ? kind + "(unprintable)" : out;
    }

    // Runs a script whose body leaves one value on the stack: its shown value, or
    // "throws Name id" for an error.
    std::string eval(const std::string& body) {
        Atom result = undefinedAtom;
        // The helper methods are put in front of the body, which names them with "@". The world is
        // set up once for a test, not for a body: what one body stores on a prototype is still
        // there for the bodies after it, so the order of such cases matters.
        Atom thrown = runBody(kHelpers, body, &result);
        if (thrown) return "throws " + errorOf(thrown);
        return show(result);
    }

    std::string errorOf(Atom e) {
        // Scripts can throw a plain value. A number or a string has no errorID to read, so it is
        // reported in general words; the handler cases with 5.5 and "s" rely on this text.
        if (atomKind(e) != kObjectType || isNull(e)) return "a non-object";
        std::string out;
        // Reading the properties can itself throw, so that too is caught and turned into a text.
        Atom inner = thrownBy([&] {
            Atom id = property(e, "errorID");
            // An errorID that is not an integer atom is shown as -1. An error constructed without
            // an id shows 0, as in "RangeError 0".
            out = textOf(property(e, "name")) + " " + std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1);
        });
        return inner ? "an unreadable error" : out;
    }

    struct Case {
        const char* body;
        const char* expected;
    };
    void check(const Case* cases, size_t n) {
        // EXPECT rather than ASSERT, so one failing case does not hide the ones behind it; the
        // body is printed to tell which case it was.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(eval(cases[i].body), cases[i].expected) << cases[i].body;
    }
    // Takes the length from the array's type, so a case can be added without keeping a count. The
    // call inside passes two arguments and so reaches the overload above, not this one again.
    template <size_t N>
    void check(const Case (&cases)[N]) {
        check(cases, N);
    }
};

// The functions are reached in two ways: the first case reads parseInt as a value and calls it
// with null as receiver, the others find the object that holds the function and call the property
// on it. Arguments that are left out count as undefined: parseInt() gives NaN, isNaN() gives true
// and escape() gives the text "undefined".
TEST_F(CoreClassesTest, GlobalFunctionsAndConstants) {
    // Without a radix "0x1A" is read as hexadecimal, 26. With radix 10 the digits end at the x,
    // which leaves 0, and radix 37 lies outside 2 to 36 and gives NaN. encodeURIComponent turns
    // "&" into %26 while encodeURI leaves it. In the other direction decodeURI keeps %3B, because
    // ";" is reserved in a URI, but turns %41 into A. "%C3" alone opens a two-byte UTF-8 sequence
    // that does not go on, hence error 1052, whereas unescape copies a malformed "%zz" as it
    // stands.
    const Case cases[] = {
        {"getlex parseInt\npushnull\npushstring \"0x1A\"\ncall 1", "n:26"},
        {"findpropstrict parseInt\npushstring \"0x1A\"\npushbyte 10\ncallproperty parseInt, 2", "n:0"},
        {"findpropstrict parseInt\npushstring \"  -12abc\"\ncallproperty parseInt, 1", "n:-12"},
        {"findpropstrict parseInt\npushstring \"12\"\npushbyte 37\ncallproperty parseInt, 2", "n:NaN"},
        {"findpropstrict parseInt\ncallproperty parseInt, 0", "n:NaN"},
        {"findpropstrict parseFloat\npushstring \" 12.5e1xyz\"\ncallproperty parseFloat, 1", "n:125"},
        {"findpropstrict parseFloat\npushstring \"x1\"\ncallproperty parseFloat, 1", "n:NaN"},
        {"findpropstrict isNaN\npushstring \"abc\"\ncallproperty isNaN, 1", "b:true"},
        {"findpropstrict isNaN\ncallproperty isNaN, 0", "b:true"},
        {"findpropstrict isFinite\npushstring \"12\"\ncallproperty isFinite, 1", "b:true"},
        {"findpropstrict isFinite\ngetlex Infinity\ncallproperty isFinite, 1", "b:false"},
        {"findpropstrict encodeURIComponent\npushstring \"a b&c\"\ncallproperty encodeURIComponent, 1",
         "s:a%20b%26c"},
        {"findpropstrict encodeURI\npushstring \"a b&c\"\ncallproperty encodeURI, 1", "s:a%20b&c"},
        {"findpropstrict encodeURI\npushnull\ncallproperty encodeURI, 1", "s:null"},
        {"findpropstrict decodeURI\npushstring \"%3B%41\"\ncallproperty decodeURI, 1", "s:%3BA"},
        {"findpropstrict decodeURIComponent\npushstring \"%3B\"\ncallproperty decodeURIComponent, 1", "s:;"},
        {"findpropstrict decodeURIComponent\npushstring \"%C3\"\ncallproperty decodeURIComponent, 1",
         "throws URIError 1052"},
        {"findpropstrict escape\npushstring \"a b\"\ncallproperty escape, 1", "s:a%20b"},
        {"findpropstrict unescape\npushstring \"%41%zz\"\ncallproperty unescape, 1", "s:A%zz"},
        {"findpropstrict escape\ncallproperty escape, 0", "s:undefined"},
        {"findpropstrict isXMLName\npushstring \"a-b\"\ncallproperty isXMLName, 1", "b:true"},
        {"findpropstrict isXMLName\npushstring \"1a\"\ncallproperty isXMLName, 1", "b:false"},
        {"getlex NaN", "n:NaN"},
        {"getlex Infinity", "n:Infinity"},
        {"getlex undefined", "undefined"},
    };
    check(cases);
}

// Several cases divide 1 by a result to see the sign of a zero. round(-0.5) gives a positive zero,
// so 1 / 0 is Infinity; ceil(-0.5) gives a negative zero, so the quotient is -Infinity. min(0, -0)
// has to pick the negative zero. The -0 there is made by negating a pushed 0.
TEST_F(CoreClassesTest, MathFunctionsAndConstants) {
    // pow follows the script language and not the C library: pow(1, Infinity) is NaN here, where C
    // gives 1. pow(NaN, 0) is 1. Without arguments min gives Infinity and max gives -Infinity, the
    // values that any number would replace. Arguments are converted first, so max(4, 2, "8") is
    // the number 8.
    const Case cases[] = {
        {"getlex Math\ngetproperty PI", "n:3.141592653589793"},
        {"getlex Math\ngetproperty SQRT2", "n:1.4142135623730951"},
        {"getlex Math\npushdouble 2.5\ncallproperty round, 1", "n:3"},
        {"pushbyte 1\ngetlex Math\npushdouble -0.5\ncallproperty round, 1\ndivide", "n:Infinity"},
        {"pushbyte 1\ngetlex Math\npushdouble -0.5\ncallproperty ceil, 1\ndivide", "n:-Infinity"},
        {"getlex Math\npushdouble -2.5\ncallproperty floor, 1", "n:-3"},
        {"getlex Math\npushbyte -7\ncallproperty abs, 1", "n:7"},
        {"getlex Math\npushbyte 2\npushbyte 10\ncallproperty pow, 2", "n:1024"},
        {"getlex Math\npushnan\npushbyte 0\ncallproperty pow, 2", "n:1"},
        {"getlex Math\npushbyte 1\ngetlex Infinity\ncallproperty pow, 2", "n:NaN"},
        {"getlex Math\npushbyte 9\ncallproperty sqrt, 1", "n:3"},
        {"getlex Math\npushbyte 1\npushbyte 1\ncallproperty atan2, 2", "n:0.7853981633974483"},
        {"getlex Math\npushbyte 4\npushbyte 2\npushbyte 8\ncallproperty min, 3", "n:2"},
        {"getlex Math\npushbyte 4\npushbyte 2\npushstring \"8\"\ncallproperty max, 3", "n:8"},
        {"getlex Math\ncallproperty min, 0", "n:Infinity"},
        {"getlex Math\ncallproperty max, 0", "n:-Infinity"},
        {"getlex Math\npushbyte 1\npushnan\npushbyte 3\ncallproperty min, 3", "n:NaN"},
        {"pushbyte 1\ngetlex Math\npushdouble 0\npushdouble 0\nnegate\ncallproperty min, 2\ndivide",
         "n:-Infinity"},
        // A NaN ends the scan before the later rest values are converted: the object
        // whose valueOf throws is never asked.
        {"getlex Math\npushbyte 1\npushnan\npushstring \"valueOf\"\nnewfunction @thrower\nnewobject 1\n"
         "callproperty max, 3",
         "n:NaN"},
        {"getlex Math\npushbyte 1\npushbyte 2\npushstring \"valueOf\"\nnewfunction @thrower\nnewobject 1\n"
         "callproperty max, 3",
         "throws RangeError 7"},
        {"getlex Math\npushbyte 2\npushbyte 9\ncallproperty _max, 2", "n:9"},
        {"getlex Math\ncallproperty random, 0\nconvert_i", "n:0"},
        {"getlex Math\ncallproperty abs, 0", "throws ArgumentError 1063"},
        {"getlex Math\nconstruct 0", "throws TypeError 1076"},
        {"getlex Math\npushnull\ncall 0", "throws TypeError 1075"},
        {"getlex Number\npushbyte -3\ncallproperty AS3::abs, 1", "n:3"},
    };
    // The pair of max cases with a throwing valueOf belongs together. With 1, NaN, object the
    // result is NaN and the object is not converted; with 1, 2, object the conversion takes place
    // and its RangeError 7 comes out. random is checked by its integer part, which is 0 for a
    // value from 0 up to but not including 1. Math itself can be neither constructed (1076) nor
    // called (1075).
    check(cases);
}


// Positions are cut to whole numbers: charAt(3.7) on "hello" reads index 3, the second l, and NaN
// or -0.5 read index 0. An index outside the text gives an empty string from charAt but NaN from
// charCodeAt. Many methods exist twice, as an AS3 method and as a prototype function, so the cases
// use now the one and now the other name.
TEST_F(CoreClassesTest, StringMethods) {
    // With 4 and 1 on "hello", substring swaps its bounds and gives "ell", while slice does not
    // and gives "". slice(-3) starts at 5 - 3 = 2, "llo". substr(0, -3) takes the negative length
    // from the end, so 5 - 3 = 2 characters, "he". lastIndexOf with the start -5 gives -1 although
    // "a" stands at 0, and with NaN it searches from the end and finds "c" at 2.
    const Case cases[] = {
        {"pushstring \"hello\"\ngetproperty length", "n:5"},
        {"pushstring \"hello\"\npushdouble 3.7\ncallproperty AS3::charAt, 1", "s:l"},
        {"pushstring \"hello\"\npushnan\ncallproperty charAt, 1", "s:h"},
        {"pushstring \"hello\"\npushdouble -0.5\ncallproperty charAt, 1", "s:h"},
        {"pushstring \"hello\"\npushbyte -1\ncallproperty charAt, 1", "s:"},
        {"pushstring \"abc\"\npushbyte 5\ncallproperty charCodeAt, 1", "n:NaN"},
        {"pushstring \"abc\"\ncallproperty AS3::charCodeAt, 0", "n:97"},
        {"pushstring \"abc\"\npushstring \"\"\ngetlex Infinity\ncallproperty AS3::indexOf, 2", "n:3"},
        {"pushstring \"abcabc\"\npushstring \"c\"\ncallproperty indexOf, 1", "n:2"},
        {"pushstring \"abcabc\"\npushstring \"c\"\ncallproperty lastIndexOf, 1", "n:5"},
        {"pushstring \"abc\"\npushstring \"a\"\npushbyte -5\ncallproperty lastIndexOf, 2", "n:-1"},
        {"pushstring \"abc\"\npushstring \"c\"\npushnan\ncallproperty lastIndexOf, 2", "n:2"},
        {"pushstring \"hello\"\npushbyte 4\npushbyte 1\ncallproperty substring, 2", "s:ell"},
        {"pushstring \"hello\"\npushbyte 4\npushbyte 1\ncallproperty slice, 2", "s:"},
        {"pushstring \"hello\"\npushbyte -3\ncallproperty slice, 1", "s:llo"},
        {"pushstring \"hello\"\npushbyte 0\npushbyte -3\ncallproperty AS3::substr, 2", "s:he"},
        {"pushstring \"hello\"\npushbyte 0\npushbyte -3\ncallproperty AS3::_substr, 2", "s:he"},
        {"pushstring \"hello\"\npushbyte 1\ncallproperty substr, 1", "s:ello"},
        {"pushstring \"abc\"\ncallproperty toUpperCase, 0", "s:ABC"},
        {"pushstring \"ABC\"\ncallproperty AS3::toLocaleLowerCase, 0", "s:abc"},
        {"pushstring \"a.b\"\npushstring \".\"\npushstring \"$&\"\ncallproperty replace, 2", "s:a$&b"},
        {"pushstring \"abc\"\npushstring \"x\"\npushstring \"y\"\ncallproperty replace, 2", "s:abc"},
        {"pushstring \"a,b,\"\npushstring \",\"\ncallproperty split, 1\ngetproperty length", "n:3"},
        {"pushstring \"a,b,c\"\npushstring \",\"\npushbyte 2\ncallproperty split, 2\ngetproperty length", "n:2"},
        {"pushstring \"\"\npushstring \",\"\ncallproperty split, 1\ngetproperty length", "n:1"},
        {"pushstring \"a,b\"\npushstring \",\"\npushundefined\ncallproperty AS3::split, 2\ngetproperty length",
         "n:2"},
        {"pushstring \"abcabc\"\npushstring \"c\"\ncallproperty search, 1", "n:2"},
        {"pushstring \"a\"\npushbyte 1\npushnull\ncallproperty concat, 2", "s:a1null"},
        {"pushstring \"a\"\npushbyte 1\npushnull\ncallproperty AS3::concat, 2", "s:a1null"},
        {"getlex String\npushbyte 65\npushint 65601\ncallproperty fromCharCode, 2", "s:AA"},
        {"pushstring \"b\"\npushstring \"a\"\ncallproperty localeCompare, 1", "n:1"},
        // This world's compatibility record compares undefined as the text "undefined".
        {"pushstring \"\"\npushundefined\ncallproperty localeCompare, 1", "n:-1"},
        {"pushstring \"x\"\ncallproperty localeCompare, 0", "n:3"},
        {"getlex String\npushnull\npushbyte 12\ncall 1", "s:12"},
        {"getlex String\nconstruct 0", "s:"},
        {"getlex String\ngetproperty length", "n:1"},
        {"pushstring \"x\"\ncallproperty valueOf, 0", "s:x"},
        {"getlex String\ngetproperty prototype\ncallproperty toString, 0", "s:"},
        {"getlex String\ngetproperty prototype\ngetproperty toString\npushbyte 5\ncallproperty AS3::call, 1",
         "throws TypeError 1004"},
        // The generic prototype functions convert their receiver.
        {"getlex String\ngetproperty prototype\ngetproperty charAt\npushbyte 45\npushbyte 1\n"
         "callproperty call, 2",
         "s:5"},
    };
    // With a string as the pattern, replace puts "$&" in as it is written. split gives an empty
    // last part for "a,b,", so 3 parts, gives one part for an empty text, and takes an undefined
    // limit as no limit. fromCharCode keeps 16 bits: 65601 - 65536 = 65, another "A".
    // String.prototype.toString insists on a string and throws 1004 for 5, whereas charAt turns
    // the receiver 45 into "45" and reads "5".
    check(cases);
}

// toString with radix 2 drops the fraction of 10.75 and writes 10 as "1010". A NaN is answered
// before the radix is looked at, so radix 99 is an error for 10 but not for NaN. toFixed takes 0
// to 20 digits: 20 works, while 21 and -1 throw 1002. toPrecision(0) throws the same error, and
// toPrecision without an argument gives the plain text of the number.
TEST_F(CoreClassesTest, NumberIntUintAndBoolean) {
    // Rounding may carry into a new digit: 99.96 with one decimal is "100.0". Called as functions,
    // the classes convert: int("7.9") is 7 and uint(-1) is 4294967296 - 1 = 4294967295. The
    // prototypes answer like the default value of their class, "0" for Number and "false" for
    // Boolean. Their methods check the receiver, so int's toString refuses 1.5 and Number's
    // refuses a string, both with error 1004.
    const Case cases[] = {
        {"pushdouble 10.75\npushbyte 2\ncallproperty AS3::toString, 1", "s:1010"},
        {"pushnan\npushbyte 99\ncallproperty toString, 1", "s:NaN"},
        {"pushbyte 10\npushbyte 99\ncallproperty toString, 1", "throws RangeError 1003"},
        {"pushdouble 99.96\npushbyte 1\ncallproperty toFixed, 1", "s:100.0"},
        {"pushbyte 1\npushbyte 20\ncallproperty toFixed, 1", "s:1.00000000000000000000"},
        {"pushbyte 1\npushbyte 21\ncallproperty toFixed, 1", "throws RangeError 1002"},
        {"pushbyte 1\npushbyte -1\ncallproperty AS3::toFixed, 1", "throws RangeError 1002"},
        {"pushbyte 1\npushbyte 0\ncallproperty toPrecision, 1", "throws RangeError 1002"},
        {"pushdouble 123.456\npushbyte 3\ncallproperty toPrecision, 1", "s:123"},
        {"pushdouble 123.456\ncallproperty toPrecision, 0", "s:123.456"},
        {"pushint 123456\npushbyte 2\ncallproperty toExponential, 1", "s:1.23e+5"},
        {"getlex Number\ngetproperty MAX_VALUE", "n:1.7976931348623157e+308"},
        {"getlex Number\ngetproperty MIN_VALUE", "n:4.9406564584124654e-324"},
        {"getlex Number\ngetproperty NEGATIVE_INFINITY", "n:-Infinity"},
        {"getlex Number\npushnull\npushstring \"0x10\"\ncall 1", "n:16"},
        {"getlex Number\nconstruct 0", "n:0"},
        {"getlex Number\ngetproperty prototype\ncallproperty toString, 0", "s:0"},
        {"getlex Number\ngetproperty prototype\ngetproperty toString\npushstring \"x\"\ncallproperty AS3::call, 1",
         "throws TypeError 1004"},
        {"pushbyte 5\ncallproperty valueOf, 0", "n:5"},
        {"getlex int\npushnull\npushstring \"7.9\"\ncall 1", "n:7"},
        {"getlex uint\npushnull\npushbyte -1\ncall 1", "n:4294967295"},
        {"getlex int\nconstruct 0", "n:0"},
        {"getlex int\ngetproperty MIN_VALUE", "n:-2147483648"},
        {"getlex uint\ngetproperty MAX_VALUE", "n:4294967295"},
        {"pushshort 255\nconvert_i\npushbyte 16\ncallproperty toString, 1", "s:ff"},
        {"pushshort 255\nconvert_u\npushbyte 1\ncallproperty AS3::toFixed, 1", "s:255.0"},
        {"getlex int\ngetproperty prototype\ngetproperty toString\npushdouble 1.5\ncallproperty AS3::call, 1",
         "throws TypeError 1004"},
        {"getlex Boolean\npushnull\npushstring \"x\"\ncall 1", "b:true"},
        {"getlex Boolean\nconstruct 0", "b:false"},
        {"pushtrue\ncallproperty toString, 0", "s:true"},
        {"pushfalse\ncallproperty AS3::valueOf, 0", "b:false"},
        {"getlex Boolean\ngetproperty prototype\ncallproperty toString, 0", "s:false"},
        {"getlex Boolean\ngetproperty prototype\ngetproperty valueOf\npushbyte 1\ncallproperty AS3::call, 1",
         "throws TypeError 1004"},
    };
    // Boolean("x") is true because the text is not empty; its content plays no part.
    check(cases);
}

// "length" counts as a string's own property since the class declares it. A property x stored on
// String.prototype can be read from a string but is not its own, so hasOwnProperty gives false.
// That case leaves x on the prototype for the cases that follow it in this test.
TEST_F(CoreClassesTest, ObjectMembers) {
    // Declared members differ in whether they are enumerable: length of a string is not, uri of a
    // Namespace is. A primitive has nowhere to keep the flag, so setPropertyIsEnumerable on 5
    // throws 1056. On a dynamic object the flag can be cleared; the body duplicates the object
    // first, so that one copy takes the change and the other is asked about it.
    const Case cases[] = {
        {"pushstring \"abc\"\npushstring \"length\"\ncallproperty hasOwnProperty, 1", "b:true"},
        {"pushstring \"a\"\npushbyte 1\nnewobject 1\npushstring \"a\"\ncallproperty hasOwnProperty, 1", "b:true"},
        {"pushstring \"a\"\npushbyte 1\nnewobject 1\npushstring \"b\"\ncallproperty AS3::hasOwnProperty, 1",
         "b:false"},
        {"getlex String\ngetproperty prototype\npushbyte 1\nsetproperty x\n"
         "pushstring \"abc\"\npushstring \"x\"\ncallproperty hasOwnProperty, 1",
         "b:false"},
        {"pushstring \"a\"\npushbyte 1\nnewobject 1\npushstring \"a\"\ncallproperty propertyIsEnumerable, 1",
         "b:true"},
        {"getlex Namespace\npushstring \"u\"\nconstruct 1\npushstring \"uri\"\ncallproperty propertyIsEnumerable, 1",
         "b:true"},
        {"pushstring \"abc\"\npushstring \"length\"\ncallproperty propertyIsEnumerable, 1", "b:false"},
        {"pushbyte 5\npushstring \"x\"\npushfalse\ncallproperty setPropertyIsEnumerable, 2",
         "throws ReferenceError 1056"},
        {"pushstring \"a\"\npushbyte 1\nnewobject 1\ndup\npushstring \"a\"\npushfalse\n"
         "callpropvoid setPropertyIsEnumerable, 2\npushstring \"a\"\ncallproperty propertyIsEnumerable, 1",
         "b:false"},
        {"newobject 0\ncallproperty toString, 0", "s:[object Object]"},
        {"newobject 0\ncallproperty toLocaleString, 0", "s:[object Object]"},
        {"getlex Object\ngetproperty prototype\ngetproperty toString\npushbyte 5\ncallproperty AS3::call, 1",
         "s:[object Number]"},
        {"getlex Object\ngetproperty prototype\ngetproperty toString\nnewfunction @thrower\n"
         "callproperty AS3::call, 1",
         "s:[object Function-0]"},
        {"getlex Object\ngetproperty prototype\ngetproperty toString\npushnull\ncallproperty AS3::call, 1",
         "s:[object global]"},
        {"getlex Object\ngetproperty prototype\nnewobject 0\ncallproperty isPrototypeOf, 1", "b:true"},
        {"newobject 0\ngetlex Object\ngetproperty prototype\ncallproperty AS3::isPrototypeOf, 1", "b:false"},
        {"getlex Object\ngetproperty prototype\npushundefined\ncallproperty isPrototypeOf, 1", "b:false"},
        {"newobject 0\ndup\ngetlex Object\nswap\npushnull\nswap\ncall 1\nstrictequals", "b:true"},
        {"getlex Object\npushnull\npushnull\ncall 1\ncallproperty toString, 0", "s:[object Object]"},
        {"getlex Object\ngetproperty length", "n:1"},
        {"getlex Object\ngetproperty prototype\npushstring \"toString\"\ncallproperty propertyIsEnumerable, 1",
         "b:false"},
        {"getlex Object\ngetproperty prototype\npushstring \"toString\"\ncallproperty hasOwnProperty, 1", "b:true"},
    };
    // Object's toString names the receiver's class, so 5 gives "[object Number]", and a null
    // receiver becomes the global object. Object(x) called as a function hands back the same
    // object, which the strictequals case proves, while Object(null) makes a new one.
    // isPrototypeOf works in one direction: Object.prototype is a prototype of a new object, not
    // the reverse, and undefined gives false instead of an error.
    check(cases);
}

// @receiverAndCount returns its receiver, a slash and the number of arguments, which shows how
// call and apply divide what they are given. call with "R", 1, 2 takes "R" as receiver and passes
// two arguments on: "R/2". apply spreads an array of three into "R/3", takes null as no arguments,
// "R/0", and refuses a plain object with 1116. A null receiver becomes the global object.
TEST_F(CoreClassesTest, FunctionsAndMethodClosures) {
    // The length of a function counts its optional parameters but not the rest parameter, so
    // @withParams with a, b, c and a rest has 3. Function does not compile source text: a string
    // argument gives EvalError 1066, and no argument gives an empty function. Constructing a
    // function yields the new object if the function returns a primitive, as @receiverAndCount
    // does with its text, but yields the returned object if there is one, as the one-element array
    // from @makesArray shows.
    const Case cases[] = {
        {"newfunction @receiverAndCount\npushstring \"R\"\npushbyte 1\npushbyte 2\ncallproperty call, 3", "s:R/2"},
        {"newfunction @receiverAndCount\npushstring \"R\"\npushbyte 1\ncallproperty AS3::call, 2", "s:R/1"},
        {"newfunction @receiverAndCount\npushstring \"R\"\npushbyte 1\npushbyte 2\npushbyte 3\nnewarray 3\n"
         "callproperty apply, 2",
         "s:R/3"},
        {"newfunction @receiverAndCount\npushstring \"R\"\npushnull\ncallproperty AS3::apply, 2", "s:R/0"},
        {"newfunction @receiverAndCount\npushstring \"R\"\nnewobject 0\ncallproperty apply, 2",
         "throws TypeError 1116"},
        {"newfunction @receiverAndCount\npushnull\ncallproperty call, 1", "s:[object global]/0"},
        {"newfunction @withParams\ngetproperty length", "n:3"},
        {"newfunction @receiverAndCount\ncallproperty toString, 0", "s:function Function() {}"},
        {"getlex Function\npushstring \"return 1\"\nconstruct 1", "throws EvalError 1066"},
        {"getlex Function\npushnull\npushstring \"return 1\"\ncall 1", "throws EvalError 1066"},
        {"getlex Function\nconstruct 0\ntypeof", "s:function"},
        {"getlex Function\ngetproperty length", "n:1"},
        {"newfunction @receiverAndCount\nconstruct 0\ntypeof", "s:object"},
        {"newfunction @makesArray\nconstruct 0\ngetproperty length", "n:1"},
        {"newfunction @receiverAndCount\ndup\nconstruct 0\ngetproperty constructor\nstrictequals", "b:true"},
        {"newfunction @thrower\ndup\npushbyte 5\nsetproperty prototype", "throws TypeError 1049"},
        {"newfunction @thrower\ndup\npushnull\nsetproperty prototype\ngetproperty prototype", "undefined"},
        {"pushstring \"abc\"\ngetproperty AS3::toUpperCase\npushnull\ncall 0", "s:ABC"},
        {"pushstring \"abc\"\ngetproperty AS3::toUpperCase\npushstring \"zzz\"\ncallproperty call, 1", "s:ABC"},
        {"pushstring \"abc\"\ngetproperty AS3::toUpperCase\nconstruct 0", "throws TypeError 1064"},
        {"pushstring \"abc\"\ngetproperty AS3::toUpperCase\ngetproperty prototype", "null"},
        {"pushstring \"abc\"\ngetproperty AS3::toUpperCase\npushnull\nsetproperty prototype\npushnull",
         "throws ReferenceError 1074"},
        {"newobject 0\ndup\ngetproperty AS3::hasOwnProperty\nswap\ngetproperty AS3::hasOwnProperty\nstrictequals",
         "b:true"},
        {"getlex MethodClosure\nconstruct 0", "null"},
    };
    // A method read off an object stays bound to it: toUpperCase read from "abc" gives "ABC" even
    // when it is called on "zzz". Such a closure cannot be constructed (1064), its prototype is
    // null and cannot be set (1074). Reading the same method twice from one object gives closures
    // that are strictly equal. For an ordinary function the prototype may be set to null, which
    // then reads as undefined, but not to 5 (1049).
    check(cases);
}

// A prefix needs a URI: "p" with an empty URI throws 1098, while both empty is allowed. Given a
// URI alone, the namespace has an undefined prefix, which differs from an empty one. Both toString
// and valueOf give the URI and leave the prefix out.
TEST_F(CoreClassesTest, NamespaceAndQName) {
    // A null namespace in a QName stands for any namespace: its uri is null and its text starts
    // with "*::". The single name "*" has the same effect, with uri null and localName "*".
    // Passing a QName to QName gives back that very object, by construct and by call alike; the
    // bodies keep a duplicate on the stack to compare the two with strictequals.
    const Case cases[] = {
        {"getlex Namespace\npushstring \"p\"\npushstring \"\"\nconstruct 2", "throws TypeError 1098"},
        {"getlex Namespace\npushstring \"\"\npushstring \"\"\nconstruct 2\ngetproperty uri", "s:"},
        {"getlex Namespace\npushstring \"p\"\npushstring \"u:x\"\nconstruct 2\ngetproperty prefix", "s:p"},
        {"getlex Namespace\npushstring \"u\"\nconstruct 1\ngetproperty prefix", "undefined"},
        {"getlex Namespace\npushstring \"u\"\nconstruct 1\ncallproperty toString, 0", "s:u"},
        {"getlex Namespace\npushstring \"u\"\nconstruct 1\ncallproperty AS3::valueOf, 0", "s:u"},
        {"getlex Namespace\nconstruct 0\ngetproperty uri", "s:"},
        {"getlex Namespace\ngetproperty prototype\ncallproperty toString, 0", "s:"},
        {"getlex Namespace\ngetproperty prototype\ngetproperty toString\npushbyte 1\ncallproperty AS3::call, 1",
         "throws TypeError 1034"},
        {"getlex Namespace\ngetproperty length", "n:2"},
        {"getlex QName\npushstring \"u\"\npushstring \"n\"\nconstruct 2\ncallproperty toString, 0", "s:u::n"},
        {"getlex QName\npushnull\npushstring \"n\"\nconstruct 2\ncallproperty toString, 0", "s:*::n"},
        {"getlex QName\npushnull\npushstring \"n\"\nconstruct 2\ngetproperty uri", "null"},
        {"getlex QName\npushstring \"*\"\nconstruct 1\ngetproperty uri", "null"},
        {"getlex QName\npushstring \"*\"\nconstruct 1\ngetproperty localName", "s:*"},
        {"getlex QName\npushstring \"a\"\npushstring \"b\"\nconstruct 2\ndup\ngetlex QName\nswap\nconstruct 1\n"
         "strictequals",
         "b:true"},
        {"getlex QName\npushstring \"a\"\npushstring \"b\"\nconstruct 2\ndup\ngetlex QName\nswap\npushnull\nswap\n"
         "call 1\nstrictequals",
         "b:true"},
        {"getlex QName\npushstring \"a\"\npushstring \"b\"\nconstruct 2\ncallproperty AS3::valueOf, 0\n"
         "getproperty localName",
         "s:b"},
        {"getlex QName\ngetproperty prototype\ncallproperty toString, 0", "s:"},
        {"getlex QName\ngetproperty prototype\ngetproperty toString\npushbyte 5\ncallproperty AS3::call, 1",
         "throws TypeError 1004"},
        {"getlex QName\ngetproperty length", "n:2"},
        // One value takes the default namespace of the running code, here the public one.
        {"getlex QName\npushstring \"n\"\nconstruct 1\ngetproperty uri", "s:"},
        {"getlex QName\npushundefined\nconstruct 1\ngetproperty localName", "s:"},
    };
    // The prototypes' toString functions check their receiver with different errors: Namespace
    // refuses 1 with 1034, QName refuses 5 with 1004. On the prototypes themselves both give an
    // empty text. An undefined name becomes an empty localName, not the text "undefined".
    check(cases);
}

// The second argument of an error class becomes its errorID, so TypeError("x", 9) has errorID 9.
// Without a message the message is an empty text and not undefined, which is why the joined form
// can leave out the colon.
TEST_F(CoreClassesTest, ErrorClassesCalledAndShown) {
    // Class membership is asked in two ways: instanceof goes by the prototype chain and istypelate
    // by the class itself. In the case with an emptied name the error is duplicated before the
    // name is set, and its text is then the message "m" without a leading ": ".
    const Case cases[] = {
        // Called as functions, the error classes construct.
        {"findpropstrict Error\npushstring \"m\"\ncallproperty Error, 1\ngetproperty message", "s:m"},
        {"findpropstrict Error\npushstring \"m\"\ncallproperty Error, 1\ngetlex Error\ninstanceof", "b:true"},
        {"findpropstrict TypeError\npushstring \"x\"\ncallproperty TypeError, 1\ngetlex TypeError\nistypelate",
         "b:true"},
        {"findpropstrict TypeError\npushstring \"x\"\npushbyte 9\ncallproperty TypeError, 2\ngetproperty errorID",
         "n:9"},
        {"findpropstrict Error\ncallproperty Error, 0\ngetproperty message", "s:"},
        {"getlex RangeError\npushnull\npushstring \"r\"\ncall 1\ngetproperty name", "s:RangeError"},
        // Their text: "name: message", or the name alone without a message.
        {"findpropstrict String\ngetlex TypeError\npushstring \"boom\"\nconstruct 1\ncallproperty String, 1",
         "s:TypeError: boom"},
        {"getlex Error\nconstruct 0\ncallproperty toString, 0", "s:Error"},
        {"getlex ArgumentError\npushstring \"a\"\nconstruct 1\ncallproperty toString, 0", "s:ArgumentError: a"},
        {"getlex Error\npushstring \"m\"\nconstruct 1\ndup\npushstring \"\"\nsetproperty name\n"
         "callproperty toString, 0",
         "s:m"},
        {"getlex Error\ngetproperty prototype\ncallproperty toString, 0", "s:Error"},
        {"getlex Error\ngetproperty prototype\npushstring \"toString\"\ncallproperty propertyIsEnumerable, 1",
         "b:false"},
    };
    check(cases);
}

TEST_F(CoreClassesTest, ActivationSlotsStartWithTheirDefaults) {
    // Number without a default is NaN, untyped undefined, a declared default its value.
    const Case cases[] = {{"newfunction @activationSlots\npushnull\ncall 0", "o:NaN,undefined,5,0,"}};
    check(cases);
}

// Bodies that convert one pushed value: ToNumber of a string, ToString of a double, the
// int and uint wraps, and 1 / x, which shows a negative zero as -Infinity.
std::string toNumber(const std::string& text) { return "pushstring \"" + text + "\"\nconvert_d"; }
// The literal is pasted into the program unquoted, so the assembler reads it and the script
// converts the resulting double back to text. numberText("1e21") becomes "pushdouble 1e21"
// followed by "convert_s".
std::string numberText(const std::string& literal) { return "pushdouble " + literal + "\nconvert_s"; }
// The 1 is pushed ahead of the value, because divide takes the lower entry as the dividend. The
// value has to be code that leaves one entry on the stack.
std::string reciprocal(const std::string& value) { return "pushbyte 1\n" + value + "\ndivide"; }
// The argument is code that pushes one value, not the value itself. The result is a body that
// leaves one value, so a case can append further steps to it, such as "\ngetproperty length".
std::string global1(const char* function, const std::string& argument) {
    return std::string("findpropstrict ") + function + "\n" + argument + "\ncallproperty " + function + ", 1";
}
// The two arguments are pushed in call order, a before b, and the count after the name has to
// match them.
std::string global2(const char* function, const std::string& a, const std::string& b) {
    return std::string("findpropstrict ") + function + "\n" + a + "\n" + b + "\ncallproperty " + function + ", 2";
}
std::string pushText(const std::string& text) { return "pushstring \"" + text + "\""; }
// Builds a string from UTF-16 units at run time, for strings that cannot be written as well-formed
// text. The units 0xD800 and 0x61 give "getlex String", "pushint 55296", "pushint 97" and
// "callproperty fromCharCode, 2". The code leaves one string, so it can serve as the argument of
// global1.
std::string charCodes(std::initializer_list<int> units) {
    std::string out = "getlex String";
    for (int u : units) out += "\npushint " + std::to_string(u);
    return out + "\ncallproperty fromCharCode, " + std::to_string(units.size());
}

TEST_F(CoreClassesTest, StringsToNumbers) {
    // An exponent without digits is ignored in "1e" and "1e+", which give 1, but "1e-" gives NaN.
    // Too large a value becomes Infinity, and too small a one becomes zero. 9007199254740993 is
    // 2^53 + 1, which lies halfway between two doubles and rounds to the even one,
    // 9007199254740992. Hexadecimal may have a sign, "-0x10" being -16, but needs at least one
    // digit. "Infinity" has to be spelt exactly and stand alone.
    const std::pair<std::string, const char*> cases[] = {
        {"", "n:0"},
        {"  \\t\\n\\r", "n:0"},
        {" 12 ", "n:12"},
        {"\\u{3000}\\u{2028}7\\u{205F}", "n:7"},
        {"\\u{A0}5", "n:NaN"},
        {"00012", "n:12"},
        {"+5", "n:5"},
        {".5", "n:0.5"},
        {"5.", "n:5"},
        {".", "n:NaN"},
        {"1e3", "n:1000"},
        {"1E+3", "n:1000"},
        {"25e-3", "n:0.025"},
        {"1e", "n:1"},
        {"1e+", "n:1"},
        {"1e-", "n:NaN"},
        {"1.5e400", "n:Infinity"},
        {"-1e-400", "n:0"},
        {"9007199254740993", "n:9007199254740992"},
        {"0.1", "n:0.1"},
        {"123456789012345678901234567890", "n:1.2345678901234568e+29"},
        {"4.9e-324", "n:4.9406564584124654e-324"},
        {"0x1A", "n:26"},
        {"0X1a ", "n:26"},
        {"-0x10", "n:-16"},
        {"0x", "n:NaN"},
        {"0x1G", "n:NaN"},
        {"0b1", "n:NaN"},
        {"Infinity", "n:Infinity"},
        {" -Infinity ", "n:-Infinity"},
        {"+Infinity", "n:Infinity"},
        {"infinity", "n:NaN"},
        {"Infinityx", "n:NaN"},
        {"12abc", "n:NaN"},
        {"1 2", "n:NaN"},
        {"+-1", "n:NaN"},
        {"NaN", "n:NaN"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(eval(toNumber(text)), expected) << text;
    // The sign of the zero would be lost in "n:0", so it is read from 1 / x. The second line adds
    // blanks, a fraction and an exponent, none of which may drop the sign.
    EXPECT_EQ(eval(reciprocal(toNumber("-0"))), "n:-Infinity");
    EXPECT_EQ(eval(reciprocal(toNumber(" -0.0e5 "))), "n:-Infinity");
}

// Large values are written out in full up to 1e20 and take an exponent from 1e21 on. Small ones
// are written out down to 0.000001, and 0.0000001 becomes "1e-7". A negative zero loses its sign
// and gives "0".
TEST_F(CoreClassesTest, NumbersToStrings) {
    // The texts carry the digits needed to tell a double from its neighbours: 0.1 stays "0.1", but
    // 0.30000000000000004 keeps its 17 digits because it is a different double from 0.3. The
    // literal 9007199254740993 has already been rounded to ...992 when it is pushed. The smallest
    // double is written as 4.9406564584124654e-324, not in the short form 5e-324.
    const std::pair<const char*, const char*> cases[] = {
        {"123", "s:123"},
        {"-0.0", "s:0"},
        {"0.1", "s:0.1"},
        {"1e21", "s:1e+21"},
        {"-1e21", "s:-1e+21"},
        {"1e20", "s:100000000000000000000"},
        {"123456789012345680000", "s:123456789012345680000"},
        {"0.000001", "s:0.000001"},
        {"0.0000001", "s:1e-7"},
        {"1.5e-10", "s:1.5e-10"},
        {"5e-324", "s:4.9406564584124654e-324"},
        {"1.7976931348623157e308", "s:1.7976931348623157e+308"},
        {"0.30000000000000004", "s:0.30000000000000004"},
        {"4294967296", "s:4294967296"},
        {"9007199254740993", "s:9007199254740992"},
        {"2147483648.5", "s:2147483648.5"},
        {"-1.25", "s:-1.25"},
        {"100.5e3", "s:100500"},
    };
    for (const auto& [literal, expected] : cases) EXPECT_EQ(eval(numberText(literal)), expected) << literal;
    // These values come from constants or arithmetic, not from a number literal. The sum of 0.1
    // and 0.2 has to show its rounding error in the last digit.
    EXPECT_EQ(eval("pushnan\nconvert_s"), "s:NaN");
    EXPECT_EQ(eval("getlex Infinity\nnegate\nconvert_s"), "s:-Infinity");
    EXPECT_EQ(eval("pushdouble 0.1\npushdouble 0.2\nadd\nconvert_s"), "s:0.30000000000000004");
    EXPECT_EQ(eval("pushdouble 1\npushbyte 3\ndivide\nconvert_s"), "s:0.3333333333333333");
}

// Conversion drops the fraction towards zero and then keeps the low 32 bits. 4294967301 -
// 4294967296 = 5; 2147483648 is one past the int range and wraps to -2147483648; -2147483649 +
// 4294967296 = 2147483647. -1.9 becomes -1 and not -2. 1e300 is a multiple of 2^32 and gives 0,
// and NaN and Infinity give 0 by rule.
TEST_F(CoreClassesTest, IntAndUintWraps) {
    // For uint a negative value is raised by 2^32 until it fits: -1 becomes 4294967295, and so
    // does -4294967297 after two steps. -0.5 has no whole part left and gives 0. increment_i and
    // decrement_i wrap at the ends of the int range, while plain increment goes on to 2147483648.
    // Strings pass through their number first, so "4294967297" gives 1.
    const std::pair<std::string, const char*> cases[] = {
        {"pushdouble 4294967301\nconvert_i", "n:5"},
        {"pushdouble 2147483648\nconvert_i", "n:-2147483648"},
        {"pushdouble -2147483649\nconvert_i", "n:2147483647"},
        {"pushdouble 2147483648.5\nconvert_i", "n:-2147483648"},
        {"pushdouble -1.9\nconvert_i", "n:-1"},
        {"pushdouble 1e300\nconvert_i", "n:0"},
        {"pushnan\nconvert_i", "n:0"},
        {"getlex Infinity\nconvert_i", "n:0"},
        {"pushstring \"4294967297\"\nconvert_i", "n:1"},
        {"pushstring \"0x80000000\"\nconvert_i", "n:-2147483648"},
        {"pushbyte -1\nconvert_u", "n:4294967295"},
        {"pushdouble -0.5\nconvert_u", "n:0"},
        {"pushdouble 4294967296.5\nconvert_u", "n:0"},
        {"pushdouble -4294967297\nconvert_u", "n:4294967295"},
        {"pushint 2147483647\nincrement_i", "n:-2147483648"},
        {"pushint 2147483647\nincrement", "n:2147483648"},
        {"pushint -2147483648\ndecrement_i", "n:2147483647"},
        {"pushtrue\nconvert_i", "n:1"},
        {"pushundefined\nconvert_u", "n:0"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}

// The loose comparison and the ordering treat null differently. null equals undefined but not 0,
// yet "null < 1" and "null <= 0" are true because ordering converts null to 0. undefined converts
// to NaN, and with NaN the ordering cases give false in both directions, greaterequals included.
TEST_F(CoreClassesTest, EqualityAndComparisonAcrossTypes) {
    // Two strings are ordered as text, so "10" comes before "9"; once a number takes part both
    // sides are numbers, and "10" < 9 is false. Equality converts a string in the same way, so
    // "0x10" equals 16 and a blank equals 0. An object equals a string through its own text, but
    // two new objects differ. An XML element with simple content compares by that content; two
    // parsed from the same source are equal by structure, yet not strictly.
    const std::pair<std::string, const char*> cases[] = {
        {"pushnull\npushundefined\nequals", "b:true"},
        {"pushnull\npushundefined\nstrictequals", "b:false"},
        {"pushnan\npushnan\nequals", "b:false"},
        {"pushnan\ndup\nstrictequals", "b:false"},
        {"pushstring \"1\"\npushbyte 1\nequals", "b:true"},
        {"pushtrue\npushstring \"1\"\nequals", "b:true"},
        {"pushfalse\npushstring \"\"\nequals", "b:true"},
        {"pushstring \"0x10\"\npushbyte 16\nequals", "b:true"},
        {"pushstring \" \"\npushbyte 0\nequals", "b:true"},
        {"pushnull\npushbyte 0\nequals", "b:false"},
        {"pushundefined\npushbyte 0\nequals", "b:false"},
        {"pushfalse\npushnull\nequals", "b:false"},
        {"pushdouble 0.0\npushdouble -0.0\nstrictequals", "b:true"},
        {"pushdouble 1.0\npushbyte 1\nstrictequals", "b:true"},
        {"pushstring \"1\"\npushbyte 1\nstrictequals", "b:false"},
        {"pushstring \"ab\"\npushstring \"a\"\npushstring \"b\"\nadd\nstrictequals", "b:true"},
        {"newobject 0\npushstring \"[object Object]\"\nequals", "b:true"},
        {"newobject 0\nnewobject 0\nequals", "b:false"},
        {"pushstring \"10\"\npushstring \"9\"\nlessthan", "b:true"},
        {"pushstring \"10\"\npushbyte 9\nlessthan", "b:false"},
        {"pushstring \"\"\npushstring \"a\"\nlessthan", "b:true"},
        {"pushstring \"a\"\npushstring \"a\"\nlessequals", "b:true"},
        {"pushnan\npushbyte 1\nlessthan", "b:false"},
        {"pushnan\npushbyte 1\ngreaterequals", "b:false"},
        {"pushundefined\npushbyte 1\nlessequals", "b:false"},
        {"pushnull\npushbyte 1\nlessthan", "b:true"},
        {"pushnull\npushbyte 0\nlessequals", "b:true"},
        {"pushstring \"b\"\npushstring \"a\"\ngreaterthan", "b:true"},
        {"pushint -5\npushbyte 3\nlessthan", "b:true"},
        {"getlex Infinity\nnegate\npushdouble -1e308\nlessthan", "b:true"},
        // Integer atoms past the int range (an increment makes one) against doubles.
        {"pushint 2147483647\nincrement\npushdouble 2147483648\nstrictequals", "b:true"},
        {"pushint 2147483647\nincrement\npushstring \"2147483648\"\nequals", "b:true"},
        {"pushint 2147483647\nincrement\npushdouble 2147483648.5\nlessthan", "b:true"},
        {"pushint 2147483647\nincrement\npushint 2147483647\nlessthan", "b:false"},
        {"pushint 2147483647\nincrement\nconvert_s", "s:2147483648"},
        {"getlex XML\npushstring \"<a>1</a>\"\nconstruct 1\npushbyte 1\nequals", "b:true"},
        {"getlex XML\npushstring \"<a>1</a>\"\nconstruct 1\npushstring \"1\"\nequals", "b:true"},
        {"getlex XML\npushstring \"<a><b/></a>\"\nconstruct 1\ngetlex XML\npushstring \"<a><b/></a>\"\nconstruct 1\n"
         "equals",
         "b:true"},
        {"getlex XML\npushstring \"<a><b/></a>\"\nconstruct 1\ngetlex XML\npushstring \"<a><b/></a>\"\nconstruct 1\n"
         "strictequals",
         "b:false"},
        {"pushnull\ntypeof", "s:object"},
        {"getlex Namespace\npushstring \"u\"\nconstruct 1\ntypeof", "s:object"},
        {"getlex XMLList\nconstruct 0\ntypeof", "s:xml"},
        {"getlex Object\ntypeof", "s:object"},
        {"newfunction @thrower\ntypeof", "s:function"},
        {"pushdouble 3.0\nistype int", "b:true"},
        {"pushbyte -1\nistype uint", "b:false"},
        {"pushnull\nistype Object", "b:false"},
        {"pushundefined\nistype Object", "b:false"},
        {"pushdouble 4294967295\nistype uint", "b:true"},
        {"pushdouble -0.0\nistype int", "b:true"},
    };
    // The istype cases go by the value and not by how the number is stored: 3.0 and -0.0 are int,
    // 4294967295 is uint although it is pushed as a double, and -1 is not uint. null and undefined
    // are not of type Object. typeof gives "object" for null and "xml" for an XMLList, even an
    // empty one.
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}

// Characters are encoded through UTF-8: U+E9 becomes the two bytes C3 A9, U+20AC three, and
// U+1F600, a surrogate pair in the string, is joined first and gives the four bytes F0 9F 98 80.
// Half a pair has no encoding, so a lone 0xD800 or 0xDC00 throws 1052, and so does 0xD800 followed
// by an ordinary letter.
TEST_F(CoreClassesTest, GlobalFunctionEdges) {
    // Decoding refuses byte sequences that are not proper UTF-8: a lead byte followed by an
    // ordinary character (%C3%41), a continuation byte on its own (%80), overlong forms (%C0%80
    // and %E0%80%80) and a five-byte form (%F8...). %ED%A0%80, on the other hand, is accepted and
    // gives the single unit 0xD800, which is 55296. The four bytes of U+1F600 decode to a string
    // of length 2, a surrogate pair.
    const std::pair<std::string, const char*> cases[] = {
        {global1("encodeURIComponent", pushText("\\u{E9}\\u{20AC}\\u{1F600}")), "s:%C3%A9%E2%82%AC%F0%9F%98%80"},
        {global1("encodeURI", pushText("#$&+,/:;=?@!~*'() ")), "s:#$&+,/:;=?@!~*'()%20"},
        {global1("encodeURIComponent", pushText("#$&+,/:;=?@!~*'()")), "s:%23%24%26%2B%2C%2F%3A%3B%3D%3F%40!~*'()"},
        {global1("encodeURI", charCodes({0xD800})), "throws URIError 1052"},
        {global1("encodeURI", charCodes({0xD800, 0x61})), "throws URIError 1052"},
        {global1("encodeURIComponent", charCodes({0xDC00})), "throws URIError 1052"},
        {global1("encodeURI", pushText("")), "s:"},
        {global1("decodeURIComponent", pushText("%C3%A9")), "s:\xC3\xA9"},
        {global1("decodeURIComponent", pushText("%c3%a9")), "s:\xC3\xA9"},
        {global1("decodeURIComponent", pushText("%C3%41")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%C3")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%4")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%G1")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%80")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%C0%80")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%E0%80%80")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%F8%80%80%80%80")), "throws URIError 1052"},
        {global1("decodeURIComponent", pushText("%F0%9F%98%80")) + "\ngetproperty length", "n:2"},
        {global1("decodeURIComponent", pushText("%ED%A0%80")) + "\npushbyte 0\ncallproperty charCodeAt, 1",
         "n:55296"},
        {global1("decodeURI", pushText("%3B%2f%23%41%20")), "s:%3B%2f%23A "},
        {global1("decodeURIComponent", pushText("%3B%2f%23")), "s:;/#"},
        {global1("escape", pushText("@*_+-./ ~\\u{E9}\\u{20AC}")), "s:@*_+-./%20%7E%E9%u20AC"},
        {global1("unescape", pushText("%u20AC")), "s:\xE2\x82\xAC"},
        {global1("unescape", pushText("%u20A")), "s:%u20A"},
        {global1("unescape", pushText("%u00411")), "s:A1"},
        {global1("unescape", pushText("%4")), "s:%4"},
        {global1("unescape", pushText("%%41")), "s:%A"},
        {global1("unescape", pushText("%zz%41")), "s:%zzA"},
        {global1("unescape", pushText("%U0041")), "s:%U0041"},
        {global2("parseInt", pushText("0x1A"), "pushbyte 16"), "n:26"},
        {global2("parseInt", pushText("0x1A"), "pushbyte 0"), "n:26"},
        {global2("parseInt", pushText("0x1A"), "pushbyte 1"), "n:NaN"},
        {global2("parseInt", pushText("1010"), "pushbyte 2"), "n:10"},
        {global2("parseInt", pushText("Zz"), "pushbyte 36"), "n:1295"},
        {global2("parseInt", pushText("20000000000001"), "pushbyte 16"), "n:9007199254740992"},
        {global2("parseInt", pushText("20000000000003"), "pushbyte 16"), "n:9007199254740996"},
        {global1("parseInt", pushText("  -0x1A")), "n:-26"},
        {global1("parseInt", pushText("08")), "n:8"},
        {global1("parseInt", pushText("")), "n:NaN"},
        {global1("parseInt", pushText("-")), "n:NaN"},
        {global1("parseInt", pushText("0x")), "n:NaN"},
        {global1("parseInt", pushText("\\u{3000}5")), "n:5"},
        {global1("parseInt", pushText("\\u{A0}5")), "n:NaN"},
        {global1("parseInt", pushText("1e3")), "n:1"},
        {global1("parseFloat", pushText("  3.14abc")), "n:3.14"},
        {global1("parseFloat", pushText("-.5")), "n:-0.5"},
        {global1("parseFloat", pushText("0x10")), "n:0"},
        {global1("parseFloat", pushText("")), "n:NaN"},
        {global1("parseFloat", pushText("  ")), "n:NaN"},
        {global1("parseFloat", pushText(".")), "n:NaN"},
        {global1("parseFloat", pushText("1e5x")), "n:100000"},
        {global1("parseFloat", pushText("Infinity")), "n:Infinity"},
        {global1("parseFloat", pushText("-Infinity and more")), "n:-Infinity"},
        {global1("isNaN", pushText("0x1A")), "b:false"},
        {global1("isFinite", "pushnan"), "b:false"},
        {global1("isFinite", pushText("1e308")), "b:true"},
        {global1("isXMLName", pushText("_a.1")), "b:true"},
        {global1("isXMLName", pushText("a:b")), "b:false"},
        {global1("isXMLName", pushText("")), "b:false"},
        {global1("isXMLName", "pushundefined"), "b:false"},
    };
    // decodeURI leaves the escapes of reserved characters exactly as written, so "%2f" keeps its
    // small f. unescape takes exactly four digits after "%u": "%u00411" is A followed by 1, and
    // what does not fit is copied. parseInt rounds long input correctly: hexadecimal
    // 20000000000001 is 2^53 + 1 and rounds to 9007199254740992, and with a final 3 the tie goes
    // up to 9007199254740996. "Zz" in radix 36 is 35 * 36 + 35 = 1295.
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
    // parseFloat keeps the sign of "-0", which shows just in the reciprocal.
    EXPECT_EQ(eval(reciprocal(global1("parseFloat", pushText("-0")))), "n:-Infinity");
}

// The two walking helpers keep an array in register 2 and the position in register 3, which has to
// start at 0. hasnext2 moves the position on and, when an object has no more entries, replaces
// register 1 with the next object of the prototype chain; the loop ends when that chain is done.
// One helper gathers names and the other gathers values, so the same input shows both orders.
TEST_F(CoreClassesTest, LateNamesEnumerationAndClosures) {
    // Code that leaves an object with z = 1, 3 = "three" and 1 = "one". MultinameL takes the name
    // from the stack at run time, between the object and the value. The dup before the two stores
    // gives each setproperty a copy to consume, so the object itself is still there at the end.
    const std::string object = "pushstring \"z\"\npushbyte 1\nnewobject 1\ndup\npushbyte 3\npushstring \"three\"\n"
                               "setproperty MultinameL([PackageNamespace(\"\")])\ndup\npushbyte 1\npushstring \"one\"\n"
                               "setproperty MultinameL([PackageNamespace(\"\")])";
    // The integer names come out first, 1 before 3 although 3 was stored earlier, and then z. On
    // an array, 7.0 counts as index 7 and makes the length 8, and 3000000000 makes it 3000000001,
    // but -1 is no index and becomes a named property. Characters of a string are not properties:
    // 0 is not in "abc", and reading "abc"[1] throws 1069, writing it 1056. On null any such
    // access is error 1009, on undefined 1010.
    const std::pair<std::string, const char*> cases[] = {
        {"newfunction @forInNames\npushnull\n" + object + "\ncall 1", "o:1,3,z"},
        {"newfunction @forEachValues\npushnull\n" + object + "\ncall 1", "o:one,three,1"},
        {"newfunction @forInNames\npushnull\ngetlex Namespace\npushstring \"p\"\npushstring \"u\"\nconstruct 2\n"
         "coerce_a\ncall 1",
         "o:uri,prefix"},
        {"newfunction @forEachValues\npushnull\ngetlex Namespace\npushstring \"p\"\npushstring \"u\"\nconstruct 2\n"
         "coerce_a\ncall 1",
         "o:u,p"},
        {"newfunction @forInNames\npushnull\npushnull\ncall 1", "o:"},
        {"newfunction @forInNames\npushnull\npushundefined\ncall 1", "o:"},
        {"newfunction @forInNames\npushnull\n" + object +
             "\ndup\npushbyte 3\ndeleteproperty MultinameL([PackageNamespace(\"\")])\npop\ncall 1",
         "o:1,z"},
        // Names made of numbers: 2.5 by its text, 3000000000 read by its text and written by index.
        {object + "\ndup\npushdouble 2.5\npushstring \"half\"\nsetproperty MultinameL([PackageNamespace(\"\")])\n"
                  "pushstring \"2.5\"\ngetproperty MultinameL([PackageNamespace(\"\")])",
         "s:half"},
        {"newarray 0\ndup\npushdouble 3000000000\npushstring \"big\"\nsetproperty MultinameL([PackageNamespace(\"\")])\n"
         "pushstring \"3000000000\"\ngetproperty MultinameL([PackageNamespace(\"\")])",
         "s:big"},
        {"newarray 0\ndup\npushdouble 3000000000\npushstring \"big\"\nsetproperty MultinameL([PackageNamespace(\"\")])\n"
         "getproperty length",
         "n:3000000001"},
        {"newarray 0\ndup\npushdouble 7.0\npushstring \"x\"\nsetproperty MultinameL([PackageNamespace(\"\")])\n"
         "getproperty length",
         "n:8"},
        {"newarray 0\ndup\npushint -1\npushstring \"x\"\nsetproperty MultinameL([PackageNamespace(\"\")])\n"
         "pushstring \"-1\"\ngetproperty MultinameL([PackageNamespace(\"\")])",
         "s:x"},
        {"newobject 0\ndup\npushint 2147483647\nincrement\npushstring \"past\"\n"
         "setproperty MultinameL([PackageNamespace(\"\")])\npushstring \"2147483648\"\n"
         "getproperty MultinameL([PackageNamespace(\"\")])",
         "s:past"},
        {"pushstring \"abc\"\npushbyte 1\ngetproperty MultinameL([PackageNamespace(\"\")])", "throws ReferenceError 1069"},
        {"pushstring \"abc\"\npushbyte 1\npushbyte 2\nsetproperty MultinameL([PackageNamespace(\"\")])\npushnull",
         "throws ReferenceError 1056"},
        {"pushbyte 5\npushbyte 1\npushbyte 2\nsetproperty MultinameL([PackageNamespace(\"\")])\npushnull",
         "throws ReferenceError 1056"},
        {"pushstring \"length\"\npushstring \"abc\"\nin", "b:true"},
        {"pushbyte 0\npushstring \"abc\"\nin", "b:false"},
        {"pushnull\npushbyte 1\ngetproperty MultinameL([PackageNamespace(\"\")])", "throws TypeError 1009"},
        {"pushundefined\npushbyte 1\ngetproperty MultinameL([PackageNamespace(\"\")])", "throws TypeError 1010"},
        {"pushstring \"abc\"\npushstring \"length\"\ndeleteproperty MultinameL([PackageNamespace(\"\")])",
         "throws ReferenceError 1120"},
        {"getlex XMLList\nconstruct 0\ngetlex XMLList\nconstruct 0\ndeleteproperty MultinameL([PackageNamespace(\"\")])",
         "throws TypeError 1119"},
        // A primitive has no property to delete, whatever names it.
        {"pushstring \"abc\"\ngetlex XMLList\nconstruct 0\ndeleteproperty MultinameL([PackageNamespace(\"\")])",
         "throws ReferenceError 1120"},
        {"pushbyte 1\ngetdescendants x", "throws TypeError 1016"},
        {"pushbyte 1\ncheckfilter", "throws TypeError 1123"},
        {"getlex XMLList\nconstruct 0\ncheckfilter\ntypeof", "s:xml"},
        // Closures of one method read off two objects differ; a closure runs on its own object.
        {"newobject 0\ngetproperty AS3::hasOwnProperty\nnewobject 0\ngetproperty AS3::hasOwnProperty\nequals",
         "b:false"},
        {"pushstring \"z\"\npushbyte 1\nnewobject 1\ngetproperty AS3::hasOwnProperty\npushnull\npushstring \"z\"\n"
         "call 1",
         "b:true"},
        {"newobject 0\ngetproperty AS3::hasOwnProperty\ntypeof", "s:function"},
        {"newobject 0\ngetproperty AS3::hasOwnProperty\nconstruct 0", "throws TypeError 1064"},
        {"getlex Namespace\npushstring \"p\"\npushstring \"u\"\nconstruct 2\ngetlex Namespace\npushstring \"q\"\n"
         "pushstring \"u\"\nconstruct 2\nequals",
         "b:true"},
        {"getlex QName\npushstring \"u\"\npushstring \"n\"\nconstruct 2\ngetlex QName\npushstring \"u\"\n"
         "pushstring \"n\"\nconstruct 2\nequals",
         "b:true"},
        {"getlex QName\npushstring \"u\"\npushstring \"n\"\nconstruct 2\ngetlex QName\npushstring \"v\"\n"
         "pushstring \"n\"\nconstruct 2\nequals",
         "b:false"},
        {"newobject 0\nnewobject 0\nlessthan", "b:false"},
        {"newobject 0\npushbyte 1\nlessthan", "b:false"},
        {"pushstring \"\"\npushdouble -0.0\nadd", "s:0"},
        {"pushnull\npushstring \"x\"\nadd", "s:nullx"},
        {"pushundefined\npushbyte 1\nadd", "n:NaN"},
        {"pushtrue\npushtrue\nadd", "n:2"},
    };
    // Namespaces are equal by URI alone, so the prefixes p and q do not matter; QNames need both
    // URI and local name to match. Two plain objects compare as the same text, so neither is less,
    // and against 1 that text becomes NaN. Adding to a string joins texts, with -0.0 written as
    // "0"; without a string the values are numbers, so true + true is 2 and undefined + 1 is NaN.
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}

// After a namespace's own two entries the walk goes on into its class prototype, as it does
// for any other value.
TEST_F(CoreClassesTest, EnumerationOfANamespaceReachesItsPrototype) {
    // Stores a property on the prototype of Namespace and then walks a namespace made afterwards:
    // uri and prefix come first, then the inherited name.
    EXPECT_EQ(eval("getlex Namespace\ngetproperty prototype\npushstring \"inherited\"\nsetproperty extra\n"
                   "newfunction @forInNames\npushnull\ngetlex Namespace\npushstring \"p\"\npushstring \"u\"\n"
                   "construct 2\ncoerce_a\ncall 1"),
              "o:uri,prefix,extra");
    // Relies on the property stored by the first body, since this one sets nothing itself. The two
    // checks cannot change places.
    EXPECT_EQ(eval("newfunction @forEachValues\npushnull\ngetlex Namespace\npushstring \"p\"\npushstring \"u\"\n"
                   "construct 2\ncoerce_a\ncall 1"),
              "o:u,p,inherited");
}

// Covers what happens when a method is entered with too few, enough or too many arguments.
// @twoOneOptional needs one value and takes two: one leaves b at its default 2, none or three
// throw 1063. A rest parameter lifts the upper limit but not the lower one, so @restOf still fails
// without a and counts two extra values out of three.
TEST_F(CoreClassesTest, MethodEntryArgumentsAndLiterals) {
    // @argumentNames hands its arguments object to @forInNames, so two arguments give the names 0
    // and 1. The prototype of a new function has a constructor property that can be read but is
    // not enumerated; walking that prototype therefore gives an empty array, shown as "o:".
    const std::pair<std::string, const char*> cases[] = {
        // callee is there but not enumerated.
        {"newfunction @argumentNames\npushnull\npushstring \"x\"\npushstring \"y\"\ncall 2", "o:0,1"},
        {"newfunction @twoOneOptional\npushnull\npushbyte 1\ncall 1", "n:2"},
        {"newfunction @twoOneOptional\npushnull\npushbyte 1\npushbyte 2\npushbyte 3\ncall 3",
         "throws ArgumentError 1063"},
        {"newfunction @twoOneOptional\npushnull\ncall 0", "throws ArgumentError 1063"},
        {"newfunction @restOf\npushnull\ncall 0", "throws ArgumentError 1063"},
        {"newfunction @restOf\npushnull\npushbyte 1\ncall 1", "n:0"},
        {"newfunction @restOf\npushnull\npushbyte 1\npushbyte 2\npushbyte 3\ncall 3", "n:2"},
        // The first pair of a name wins: the pairs are stored from the last one back.
        {"pushstring \"a\"\npushbyte 1\npushstring \"a\"\npushbyte 2\nnewobject 2\ngetproperty a", "n:1"},
        {"newfunction @restOf\ngetproperty prototype\ngetproperty constructor\ntypeof", "s:function"},
        {"newfunction @forInNames\npushnull\nnewfunction @restOf\ngetproperty prototype\ncall 1", "o:"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}


// The same rules through typed parameters, which compiled code converts with typed helpers
// of its own.
TEST_F(CoreClassesTest, TypedConversions) {
    // Builds a call of a helper method with null as receiver. args is code and may push several
    // values, one instruction a line, so count has to be the number of values it pushes.
    // call("intText", "pushint -7", 1) becomes "newfunction @intText", "pushnull", "pushint -7",
    // "call 1".
    const auto call = [](const char* method, const std::string& args, int count) {
        return std::string("newfunction @") + method + "\npushnull\n" + args + "\ncall " + std::to_string(count);
    };
    // The values are converted to the parameter's type on entry and then again by the method's own
    // instruction. A null passed as String stays null: it converts to the number 0 but does not
    // equal 0. Wraps follow the same arithmetic as elsewhere: -4294967301 + 4294967296 = -5, -1.5
    // is cut to -1 and becomes 4294967295, and 1e20 leaves 1661992960 in its low 32 bits.
    const std::pair<std::string, const char*> cases[] = {
        {call("intText", "pushint -2147483648", 1), "s:-2147483648"},
        {call("uintText", "pushuint 4294967295", 1), "s:4294967295"},
        {call("numberText", "pushdouble -0.0", 1), "s:0"},
        {call("numberText", "pushdouble 1e21", 1), "s:1e+21"},
        {call("numberText", "pushdouble 0.0000001", 1), "s:1e-7"},
        {call("numberText", "pushdouble 123456789.125", 1), "s:123456789.125"},
        {call("numberText", "pushnan", 1), "s:NaN"},
        {call("textAndInt", "pushint -7", 1), "s:x-7"},
        {call("textAndNumber", "pushdouble 0.5", 1), "s:0.5x"},
        {call("numberOfText", "pushstring \" 0x1F \"", 1), "n:31"},
        {call("numberOfText", "pushstring \"1e-\"", 1), "n:NaN"},
        {call("numberOfText", "pushnull", 1), "n:0"},
        {call("intOfText", "pushstring \"4294967297\"", 1), "n:1"},
        {call("intOfText", "pushstring \"-2147483649\"", 1), "n:2147483647"},
        {call("intOfNumber", "pushdouble 2147483648.5", 1), "n:-2147483648"},
        {call("intOfNumber", "pushdouble -4294967301", 1), "n:-5"},
        {call("intOfNumber", "getlex Infinity", 1), "n:0"},
        {call("uintOfNumber", "pushdouble -1.5", 1), "n:4294967295"},
        {call("uintOfNumber", "pushdouble 1e20", 1), "n:1661992960"},
        {call("numberEqualsText", "pushdouble 16\npushstring \"0x10\"", 2), "b:true"},
        {call("numberEqualsText", "pushnan\npushstring \"NaN\"", 2), "b:false"},
        {call("numberEqualsText", "pushdouble 0\npushnull", 2), "b:false"},
        {call("intLessThanText", "pushbyte 9\npushstring \"10\"", 2), "b:true"},
        {call("intLessThanText", "pushbyte 9\npushstring \"x\"", 2), "b:false"},
    };
    // A number against a String is compared as numbers: 9 < "10" is true, though as text "9" would
    // come after "10". A text that is no number turns into NaN, so 9 < "x" is false, and NaN does
    // not equal "NaN".
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}

// Both helpers throw their argument inside a range covered by two handlers, and the result tells
// which handler ran. The order of the .try lines decides, not which type fits more closely: with
// the catch-all listed first, a TypeError gives 1 although a handler for TypeError follows.
TEST_F(CoreClassesTest, TheFirstHandlerThatTakesTheValueWins) {
    // value is code that pushes the value to throw; the method is called with null as receiver and
    // that single argument.
    const auto thrown = [](const char* method, const char* value) {
        return std::string("newfunction @") + method + "\npushnull\n" + value + "\ncall 1";
    };
    // A handler starts with the thrown value on the stack. The int handler puts "int " under it
    // and adds, so 5 gives "int 5". 5.0 is taken as well, because the type test goes by value,
    // while 5.5 has a fraction and is not an int. A TypeError handler does not take a RangeError;
    // that one was made without an id and so shows 0.
    const std::pair<std::string, const char*> cases[] = {
        {thrown("anyThenType", "getlex TypeError\nconstruct 0"), "n:1"},
        {thrown("typeThenInt", "getlex TypeError\nconstruct 0"), "n:2"},
        {thrown("typeThenInt", "pushbyte 5"), "s:int 5"},
        {thrown("typeThenInt", "pushdouble 5.0"), "s:int 5"},
        // Taken by no handler: they leave the method.
        {thrown("typeThenInt", "pushdouble 5.5"), "throws a non-object"},
        {thrown("typeThenInt", "pushstring \"s\""), "throws a non-object"},
        {thrown("typeThenInt", "getlex RangeError\nconstruct 0"), "throws RangeError 0"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(eval(body), expected) << body;
}

}  // namespace
}  // namespace corvex
