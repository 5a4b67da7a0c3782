// Array from script: the constructor, the AS3 methods, the prototype functions and the
// class constants, called by loaded programs through the builtin block.
#include "vm/builtins/ArrayClass.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Boots the world ahead of each test body, so that the tests can run programs at once and
// PrototypeFunctions can reach toplevel and core directly.
class ArrayScriptTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }
};

// Functions the cases call back into.
const char* const kCallbacks = R"(
method @descending (a:*, b:*) : * {
    getlocal2
    getlocal1
    subtract
    returnvalue
}
method @greaterThanOne (v:*, i:*, o:*) : * {
    getlocal1
    pushbyte 1
    greaterthan
    returnvalue
}
method @one (v:*, i:*, o:*) : * {
    pushbyte 1
    returnvalue
}
method @twice (v:*, i:*, o:*) : * {
    getlocal1
    getlocal1
    add
    returnvalue
}
method @fieldA (v:*, i:*, o:*) : * {
    getlocal1
    getproperty a
    returnvalue
}
method @indexAndArray (v:*, i:*, o:*) : * {
    getlocal2
    getlocal3
    getproperty length
    add
    returnvalue
}
method @thrower (a:*, b:*) : * {
    getlex RangeError
    pushstring "from the comparator"
    pushshort 4242
    construct 2
    throw
}
)";

TEST_F(ArrayScriptTest, ConstructorAndLength) {
    // A row holds a name, code that leaves one value, the text expected of that value and the
    // error id, 0 where no error is expected. In "a string is an element" the length 1 stays below
    // while element 0 is read, so 1 + "3" gives "13"; a length of 3 would show up in the same
    // text. Three holes join to two commas. In "called as a function" the null is the receiver,
    // not an element. The length setter turns -1 into 4294967295, which is 2^32 - 1.
    const ScriptCase cases[] = {
        {"one number is the length", "getlex Array\n pushbyte 3\n construct 1\n getproperty length", "3", 0},
        {"one number leaves holes", "getlex Array\n pushbyte 3\n construct 1", ",,", 0},
        {"fraction", "getlex Array\n pushdouble 3.5\n construct 1", "", 1005},
        {"negative", "getlex Array\n pushbyte -1\n construct 1", "", 1005},
        {"NaN", "getlex Array\n pushnan\n construct 1", "", 1005},
        {"a string is an element", "getlex Array\n pushstring \"3\"\n construct 1\n dup\n getproperty length\n swap\n"
                                   " pushbyte 0\n getproperty MultinameL([PackageNamespace(\"\")])\n add", "13", 0},
        {"several are elements", "getlex Array\n pushbyte 1\n pushstring \"b\"\n pushtrue\n construct 3", "1,b,true", 0},
        {"called as a function", "getlex Array\n pushnull\n pushbyte 7\n pushbyte 8\n call 2", "7,8", 0},
        {"no argument", "getlex Array\n construct 0\n getproperty length", "0", 0},
        {"length setter truncates", "pushbyte 1\n pushbyte 2\n pushbyte 3\n newarray 3\n dup\n pushbyte 1\n"
                                    " setproperty length", "1", 0},
        {"length setter converts to uint", "newarray 0\n dup\n pushbyte -1\n setproperty length\n getproperty length",
         "4294967295", 0},
        {"class constants", "getlex Array\n dup\n getproperty CASEINSENSITIVE\n swap\n dup\n getproperty DESCENDING\n"
                            " swap\n dup\n getproperty UNIQUESORT\n swap\n dup\n getproperty RETURNINDEXEDARRAY\n swap\n"
                            " getproperty NUMERIC\n newarray 5", "1,2,4,8,16", 0},
        {"class length", "getlex Array\n getproperty length", "1", 0},
    };
    // In the class constants row, dup and swap keep the class on top while the values pile up
    // below it; the last getproperty uses up the class, and newarray 5 gathers the five values in
    // the order read. They are single bits, so the sort options can be added together.
    expectCases(kCallbacks, cases, std::size(cases));
}

// Rows come in two shapes. Without dup, the text is what the method returned: pop gives "c". With
// dup and callpropvoid, the result is dropped and the second reference to the array is left, so
// the text shows what the method did to the array: push of "d" gives "a,b,c,d".
TEST_F(ArrayScriptTest, ElementMethods) {
    const char* abc = "pushstring \"a\"\n pushstring \"b\"\n pushstring \"c\"\n newarray 3\n";
    // The code that leaves [a, b, c] on the stack. It has to be a std::string, as two character
    // pointers cannot be joined with +.
    const std::string p(abc);
    // Negative positions count from the end and are then held within the array. With length 3,
    // insertAt -1 means 3 - 1 = 2, so x lands before c; -10 would be -7 and becomes 0; 10 becomes
    // 3, an append. Slice from -2 to -1 covers 1 up to but not including 2, which is "b". In the
    // join row null and undefined give empty strings, so four elements leave three separators in a
    // row: "1---2". The lastIndexOf search that starts at 1 never reaches the match at 2 and finds
    // the one at 0.
    const ScriptCase cases[] = {
        {"push returns the length", "newarray 0\n pushbyte 1\n pushbyte 2\n callproperty AS3::push, 2", "2", 0},
        {"push appends", p + "dup\n pushstring \"d\"\n callpropvoid AS3::push, 1", "a,b,c,d", 0},
        {"pop", p + "callproperty AS3::pop, 0", "c", 0},
        {"pop of empty", "newarray 0\n callproperty AS3::pop, 0", "undefined", 0},
        {"unshift", p + "dup\n pushbyte 1\n pushbyte 2\n callpropvoid AS3::unshift, 2", "1,2,a,b,c", 0},
        {"shift", p + "callproperty AS3::shift, 0", "a", 0},
        {"insertAt -1", p + "dup\n pushbyte -1\n pushstring \"x\"\n callpropvoid AS3::insertAt, 2", "a,b,x,c", 0},
        {"insertAt past the end", p + "dup\n pushbyte 10\n pushstring \"x\"\n callpropvoid AS3::insertAt, 2", "a,b,c,x", 0},
        {"insertAt far before", p + "dup\n pushbyte -10\n pushstring \"x\"\n callpropvoid AS3::insertAt, 2", "x,a,b,c", 0},
        {"removeAt -1", p + "pushbyte -1\n callproperty AS3::removeAt, 1", "c", 0},
        {"removeAt past the end", p + "dup\n pushbyte 5\n callpropvoid AS3::removeAt, 1", "a,b,c", 0},
        {"reverse", p + "callproperty AS3::reverse, 0", "c,b,a", 0},
        {"concat flattens arrays one level", "pushbyte 1\n newarray 1\n pushbyte 2\n pushbyte 3\n pushbyte 4\n"
                                             " newarray 2\n callproperty AS3::concat, 2", "1,2,3,4", 0},
        {"slice from", p + "pushbyte 1\n callproperty AS3::slice, 1", "b,c", 0},
        {"slice negative", p + "pushbyte -2\n pushbyte -1\n callproperty AS3::slice, 2", "b", 0},
        {"slice converts its bounds", p + "pushstring \"1\"\n pushstring \"2\"\n callproperty AS3::slice, 2", "b", 0},
        {"splice without arguments", p + "callproperty AS3::splice, 0", "undefined", 0},
        {"splice removes the rest", p + "pushbyte 1\n callproperty AS3::splice, 1", "b,c", 0},
        {"splice leaves the front", p + "dup\n pushbyte 1\n callpropvoid AS3::splice, 1", "a", 0},
        {"splice inserts", p + "dup\n pushbyte 1\n pushbyte 1\n pushbyte 7\n pushbyte 8\n callpropvoid AS3::splice, 4",
         "a,7,8,c", 0},
        {"join with a separator", "pushbyte 1\n pushnull\n pushundefined\n pushbyte 2\n newarray 4\n pushstring \"-\"\n"
                                  " callproperty AS3::join, 1", "1---2", 0},
        {"join default separator", p + "callproperty AS3::join, 0", "a,b,c", 0},
        {"indexOf", p + "pushstring \"b\"\n callproperty AS3::indexOf, 1", "1", 0},
        {"indexOf is strict", "pushbyte 1\n newarray 1\n pushstring \"1\"\n callproperty AS3::indexOf, 1", "-1", 0},
        {"indexOf from", p + "pushstring \"a\"\n pushbyte 1\n callproperty AS3::indexOf, 2", "-1", 0},
        {"lastIndexOf", "pushbyte 1\n pushbyte 2\n pushbyte 1\n newarray 3\n pushbyte 1\n callproperty AS3::lastIndexOf, 1",
         "2", 0},
        {"lastIndexOf from", "pushbyte 1\n pushbyte 2\n pushbyte 1\n newarray 3\n pushbyte 1\n pushbyte 1\n"
                             " callproperty AS3::lastIndexOf, 2", "0", 0},
    };
    expectCases("", cases, std::size(cases));
}

// Element reads and writes by an int index: stores over ints and Booleans, references
// over them and back, a store into a hole and past the end, a hole's read.
TEST_F(ArrayScriptTest, ElementsByIntIndex) {
    // MultinameL takes its name from the stack at run time, so the index is pushed like a value:
    // array, index, value for a store, and array, index for a read. The store uses up all three
    // and leaves nothing, hence the dup of the array before each one.
    const std::string set = " setproperty MultinameL([PackageNamespace(\"\")])\n";
    const std::string get = " getproperty MultinameL([PackageNamespace(\"\")])\n";
    // An int, a Boolean and an int in one array, so that a store can replace either sort of
    // element with the other or with a reference.
    const std::string three = "pushbyte 1\n pushtrue\n pushbyte 3\n newarray 3\n";
    // The string row checks both stores in one value. After "s" is stored at 2 it is read back and
    // swapped below the array; then 8 is stored at 2 and read, and "s" + 8 gives "s8". The object
    // and hole rows end in typeof, which tells the kind of the element and not just its text. In
    // the hole row the store at 2 of an empty array leaves 0 and 1 unset. The row before it fills
    // 0 and appends at 3, so only 1 stays empty: "4,,7,9".
    const ScriptCase cases[] = {
        {"ints and Booleans over each other", three + "dup\n pushbyte 0\n pushfalse\n" + set + "dup\n pushbyte 1\n pushbyte 5\n" + set,
         "false,5,3", 0},
        {"a string over an int, an int over it", three + "dup\n pushbyte 2\n pushstring \"s\"\n" + set + "dup\n pushbyte 2\n" + get +
                                                     "swap\n dup\n pushbyte 2\n pushbyte 8\n" + set + "pushbyte 2\n" + get + "add",
         "s8", 0},
        {"an object over an int reads back", three + "dup\n pushbyte 0\n newobject 0\n" + set + "pushbyte 0\n" + get + "typeof",
         "object", 0},
        {"a store into a hole and one past the end", "newarray 0\n dup\n pushbyte 2\n pushbyte 7\n" + set +
                                                         "dup\n pushbyte 0\n pushbyte 4\n" + set + "dup\n pushbyte 3\n pushbyte 9\n" + set,
         "4,,7,9", 0},
        {"a hole reads undefined", "newarray 0\n dup\n pushbyte 2\n pushbyte 7\n" + set + "pushbyte 1\n" + get + "typeof",
         "undefined", 0},
    };
    expectCases("", cases, std::size(cases));
}

TEST_F(ArrayScriptTest, Sorting) {
    // Options are sums of the class constants: 1 case-insensitive, 2 descending, 4 unique, 8
    // indexed, 16 numeric; 18 is numeric and descending. Without 16 the elements compare as
    // strings, so 10 comes before 9. A unique sort that meets equal values answers 0 instead of an
    // array. The indexed sort answers positions: for [b, a] the smallest is at 1, hence "1,0". In
    // the case-insensitive row A and a compare equal and are expected in the order they came in.
    const ScriptCase cases[] = {
        {"default sort", "pushbyte 3\n pushbyte 1\n pushbyte 2\n newarray 3\n callproperty AS3::sort, 0", "1,2,3", 0},
        {"as strings", "pushbyte 10\n pushbyte 9\n pushbyte 1\n newarray 3\n callproperty AS3::sort, 0", "1,10,9", 0},
        {"numeric", "pushbyte 10\n pushbyte 9\n pushbyte 1\n newarray 3\n getlex Array\n getproperty NUMERIC\n"
                    " callproperty AS3::sort, 1", "1,9,10", 0},
        {"numeric descending", "pushbyte 10\n pushbyte 9\n pushbyte 1\n newarray 3\n pushbyte 18\n"
                               " callproperty AS3::sort, 1", "10,9,1", 0},
        {"case-insensitive", "pushstring \"b\"\n pushstring \"A\"\n pushstring \"a\"\n newarray 3\n pushbyte 1\n"
                             " callproperty AS3::sort, 1", "A,a,b", 0},
        {"numeric with undefined", "pushbyte 3\n pushundefined\n pushbyte 1\n newarray 3\n pushbyte 16\n"
                                   " callproperty AS3::sort, 1", "", 1034},
        {"undefined goes last", "pushbyte 3\n pushundefined\n pushbyte 1\n newarray 3\n callproperty AS3::sort, 0",
         "1,3,", 0},
        {"unique sort with equal values", "pushbyte 1\n pushbyte 2\n pushbyte 2\n newarray 3\n pushbyte 4\n"
                                          " callproperty AS3::sort, 1", "0", 0},
        {"unique sort without", "pushbyte 2\n pushbyte 1\n newarray 2\n pushbyte 4\n callproperty AS3::sort, 1", "1,2",
         0},
        {"holes go last", "getlex Array\n pushbyte 4\n construct 1\n dup\n pushbyte 1\n pushbyte 3\n"
         " setproperty MultinameL([PackageNamespace(\"\")])\n dup\n pushbyte 3\n pushbyte 1\n"
         " setproperty MultinameL([PackageNamespace(\"\")])\n dup\n callpropvoid AS3::sort, 0\n", "1,3,,", 0},
        {"holes stay holes", "getlex Array\n pushbyte 4\n construct 1\n dup\n pushbyte 1\n pushbyte 3\n"
         " setproperty MultinameL([PackageNamespace(\"\")])\n dup\n pushbyte 3\n pushbyte 1\n"
         " setproperty MultinameL([PackageNamespace(\"\")])\n dup\n callpropvoid AS3::sort, 0\n pushbyte 3\n swap\n in",
         "false", 0},
        {"indexed", "pushstring \"b\"\n pushstring \"a\"\n newarray 2\n pushbyte 8\n callproperty AS3::sort, 1", "1,0",
         0},
        {"option not a number", "pushbyte 2\n pushbyte 1\n newarray 2\n pushstring \"x\"\n callproperty AS3::sort, 1",
         "", 1034},
    };
    // The two hole rows belong together. Sorting a length of 4 with only 3 and 1 set gives
    // "1,3,,", but that text would be the same if the sort had stored undefined in the last
    // places. The second row therefore asks whether index 3 is in the array, and false shows that
    // it is still a hole.
    expectCases(kCallbacks, cases, std::size(cases));
}

// Callbacks are script functions.
TEST_F(ArrayScriptTest, Callbacks) {
    // Local 0 is the receiver, so the arguments start at local 1: @descending computes b - a,
    // which puts larger values first. @indexAndArray adds index and length, so two elements give 0
    // + 2 and 1 + 2. Objects have no telling text, so the sortOn rows map the result through
    // @fieldA. Its numeric row uses 9 and 10 because a descending string sort would give "9,10"
    // instead. The filter row with @one shows that a result of 1 does not count as true.
    const ScriptCase cases[] = {
        {"compare function", "pushbyte 3\n pushbyte 1\n pushbyte 2\n newarray 3\n newfunction @descending\n"
                             " callproperty AS3::sort, 1", "3,2,1", 0},
        {"comparator error passes through", "pushbyte 2\n pushbyte 1\n newarray 2\n newfunction @thrower\n"
                                            " callproperty AS3::sort, 1", "", 4242},
        {"sortOn one field", "pushstring \"a\"\n pushbyte 2\n newobject 1\n pushstring \"a\"\n pushbyte 1\n"
                             " newobject 1\n newarray 2\n pushstring \"a\"\n callproperty AS3::sortOn, 1\n"
                             " newfunction @fieldA\n callproperty AS3::map, 1", "1,2", 0},
        {"sortOn descending numeric ignores extra arguments",
         "pushstring \"a\"\n pushbyte 9\n newobject 1\n pushstring \"a\"\n pushbyte 10\n newobject 1\n newarray 2\n"
         " pushstring \"a\"\n pushbyte 18\n pushbyte 0\n callproperty AS3::sortOn, 3\n newfunction @fieldA\n"
         " callproperty AS3::map, 1", "10,9", 0},
        {"every", "pushbyte 2\n pushbyte 3\n newarray 2\n newfunction @greaterThanOne\n callproperty AS3::every, 1",
         "true", 0},
        {"some", "pushbyte 0\n pushbyte 1\n newarray 2\n newfunction @greaterThanOne\n callproperty AS3::some, 1",
         "false", 0},
        {"filter keeps exactly true", "pushbyte 1\n pushbyte 2\n pushbyte 3\n newarray 3\n newfunction @greaterThanOne\n"
                                      " callproperty AS3::filter, 1", "2,3", 0},
        {"filter of 1 keeps nothing", "pushbyte 1\n pushbyte 2\n newarray 2\n newfunction @one\n"
                                      " callproperty AS3::filter, 1\n getproperty length", "0", 0},
        {"map", "pushbyte 1\n pushbyte 2\n newarray 2\n newfunction @twice\n callproperty AS3::map, 1", "2,4", 0},
        {"callback arguments", "pushbyte 5\n pushbyte 5\n newarray 2\n newfunction @indexAndArray\n"
                               " callproperty AS3::map, 1", "2,3", 0},
        {"null callback", "pushbyte 1\n newarray 1\n pushnull\n callproperty AS3::every, 1", "true", 0},
        {"callback not a function", "pushbyte 1\n newarray 1\n pushbyte 5\n callproperty AS3::every, 1", "", 1034},
        {"method closure with a receiver", "pushbyte 1\n newarray 1\n newarray 0\n getproperty AS3::push\n newobject 0\n"
                                           " callproperty AS3::forEach, 2", "", 1510},
        {"method closure with a typed null receiver", "pushbyte 1\n newarray 1\n newarray 0\n getproperty AS3::push\n"
                                                      " pushnull\n coerce_s\n callproperty AS3::forEach, 2", "undefined", 0},
        {"forEach returns nothing", "pushbyte 1\n newarray 1\n newfunction @one\n callproperty AS3::forEach, 1",
         "undefined", 0},
    };
    // The newfunction operands name methods declared in kCallbacks, so the declarations have to go
    // along with the rows. The two forEach rows with AS3::push need none: reading the method from
    // an array gives a closure bound to that array. Passing another receiver with it is error
    // 1510, while a null receiver is accepted, also when coerce_s has typed it as a String.
    expectCases(kCallbacks, cases, std::size(cases));
}

// A dynamic class of the program's own that extends Array: its instances are arrays that
// the base constructor fills and the AS3 methods serve.
TEST_F(ArrayScriptTest, Subclass) {
    // The constructor takes two arguments and hands both on, so the base constructor treats them
    // as elements; a single number would be taken as the length.
    const char* declarations = R"(
class Stack extends Array {
    iinit (a:*, b:*) {
        getlocal0
        getlocal1
        getlocal2
        constructsuper 2
        returnvoid
    }
    cinit { returnvoid }
}
)";
    // Leaves the new class on the stack, ready for the arguments and construct of each row. Object
    // and Array are pushed as scopes because newclass captures the scope stack, which has to hold
    // the base classes. The second getlex Array is the base class operand that newclass takes.
    // Both scopes are popped again so that the row's own code runs with the scopes it started
    // with.
    const std::string make = "getlex Object\n pushscope\n getlex Array\n pushscope\n getlex Array\n newclass Stack\n"
                             " popscope\n popscope\n";
    const ScriptCase cases[] = {
        {"constructed with elements", make + "pushbyte 4\n pushbyte 5\n construct 2\n dup\n pushbyte 6\n"
                                             " callpropvoid AS3::push, 1", "4,5,6", 0},
        {"sorted", make + "pushbyte 5\n pushbyte 4\n construct 2\n callproperty AS3::sort, 0", "4,5", 0},
        {"an Array", make + "pushbyte 1\n pushbyte 2\n construct 2\n getlex Array\n istypelate", "true", 0},
    };
    expectCases(declarations, cases, std::size(cases));
}

// The prototype functions serve any receiver; they are stored on the prototype, where
// enumeration does not see them.
TEST_F(ArrayScriptTest, PrototypeFunctions) {
    // The names here carry no AS3 qualifier, so they reach the functions on the prototype. To try
    // one on a plain object, a row reads it from an empty array and stores it as a property of the
    // object. Push on an object without a length starts at 0: x goes to 0, y to 1 and length
    // becomes 2, so length + element 1 is "2y". Unshift moves "a" from 0 to 1, giving "2a". Unlike
    // these, toString refuses a receiver that is not an array with error 1034.
    const ScriptCase cases[] = {
        {"through the prototype", "pushbyte 1\n pushbyte 2\n newarray 2\n callproperty join, 0", "1,2", 0},
        {"toString with a hole", "getlex Array\n pushbyte 2\n construct 1\n dup\n pushbyte 1\n pushbyte 9\n"
                                 " setproperty MultinameL([PackageNamespace(\"\")])\n callproperty toString, 0", ",9", 0},
        {"push on a plain object", "newobject 0\n dup\n newarray 0\n getproperty push\n setproperty push\n dup\n"
                                   " pushstring \"x\"\n pushstring \"y\"\n callpropvoid push, 2\n dup\n"
                                   " getproperty length\n swap\n pushbyte 1\n getproperty MultinameL([PackageNamespace(\"\")])\n"
                                   " add", "2y", 0},
        {"unshift on a plain object", "pushstring \"length\"\n pushbyte 1\n pushstring \"0\"\n pushstring \"a\"\n newobject 2\n"
                                      " dup\n newarray 0\n getproperty unshift\n setproperty unshift\n dup\n"
                                      " pushstring \"z\"\n callpropvoid unshift, 1\n dup\n getproperty length\n swap\n"
                                      " pushbyte 1\n getproperty MultinameL([PackageNamespace(\"\")])\n add", "2a", 0},
        {"toString of another receiver", "newobject 0\n dup\n newarray 0\n getproperty toString\n setproperty f\n"
                                         " callproperty f, 0", "", 1034},
        {"join of a plain object", "pushstring \"length\"\n pushbyte 2\n pushstring \"0\"\n pushstring \"p\"\n"
                                   " pushstring \"1\"\n pushstring \"q\"\n newobject 3\n dup\n newarray 0\n"
                                   " getproperty join\n setproperty join\n callproperty join, 0", "p,q", 0},
        {"concat on a plain object gives the arguments", "newobject 0\n dup\n newarray 0\n getproperty concat\n"
                                                         " setproperty concat\n pushbyte 4\n callproperty concat, 1",
         "4", 0},
    };
    expectCases(kCallbacks, cases, std::size(cases));

    // Enumerability is asked of the prototype object itself, without a program in between.
    ScriptObject* prototype = toplevel->builtinClass(Toplevel::kArrayClass)->prototypePtr();
    for (const char* name : {"join", "push", "sort", "toString", "toLocaleString"}) {
        // The property calls take the name as an atom, so each literal is interned first.
        Atom key = core->internStringLatin1(name)->toAtom();
        // The presence check gives the next one its meaning, since a name that is not there at all
        // could also be reported as not enumerable.
        EXPECT_TRUE(prototype->hasAtomProperty(key)) << name;
        EXPECT_FALSE(prototype->getAtomPropertyIsEnumerable(key)) << name;
    }
}

}  // namespace
}  // namespace corvex
