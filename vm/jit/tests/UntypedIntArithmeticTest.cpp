// Untyped values in int arithmetic, compiled: a remainder by an int, a sum with a Number
// that holds an int and a sum or difference boxed again take the int atom's way, and every
// value that leaves it gives what the interpreter gives (a remainder's result in both the
// atom it is stored as and the Number it goes on as).
#include <gtest/gtest.h>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Runs short bytecode programs twice, first interpreted and then compiled, and requires the same
// text from both. Each program calls methods declared in the string below, with null as the
// receiver and the arguments pushed in order. The tests only put together programs and expected
// texts; one fixture method runs them and checks that compiling really took place. The methods
// whose names begin with "inverse" divide 1 by their result, since +0 and -0 read alike as text
// but give Infinity and -Infinity. The declarations go whole into every run, so a changed method
// can affect several cases.
const char* const kArithmeticMethods = R"(
method @bySeven (a:*) : * {
    getlocal1
    pushbyte 7
    modulo
    returnvalue
}
method @inverseBySeven (a:*) : * {
    pushbyte 1
    getlocal1
    pushbyte 7
    modulo
    divide
    returnvalue
}
method @byInt (a:*, b:int) : * {
    getlocal1
    getlocal2
    modulo
    returnvalue
}
method @bothForms (a:*) : * {
    getlocal1
    pushint 1000003
    modulo
    dup
    setlocal2
    pushdouble 0.5
    add
    getlocal2
    newarray 2
    returnvalue
}
method @carried (n:*) : * {
    pushbyte 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
loop:
    label
    getlocal2
    getlocal3
    pushbyte 3
    multiply
    add
    pushint 1000003
    modulo
    setlocal2
    getlocal3
    increment
    setlocal3
test:
    getlocal3
    getlocal1
    iflt loop
    getlocal2
    returnvalue
}
method @plusProduct (a:*, p:*, q:*) : * {
    getlocal1
    getlocal2
    getlocal3
    multiply
    add
    returnvalue
}
method @productPlus (a:*, p:*, q:*) : * {
    getlocal2
    getlocal3
    multiply
    getlocal1
    add
    returnvalue
}
method @inverseOfPlusProduct (a:*, p:*, q:*) : * {
    pushbyte 1
    getlocal1
    getlocal2
    getlocal3
    multiply
    add
    divide
    returnvalue
}
method @difference (a:*, b:*) : * {
    getlocal1
    getlocal2
    subtract
    returnvalue
}
method @lessOne (a:*) : * {
    getlocal1
    pushbyte 1
    subtract
    returnvalue
}
method @plusOne (a:*) : * {
    getlocal1
    convert_d
    pushbyte 1
    add
    returnvalue
}
method @negativeZeroLess (a:*) : * {
    pushdouble -0.0
    getlocal1
    subtract
    returnvalue
}
method @makeAccumulator (step:*) : * need_activation {
    getlocal0
    pushscope
    newactivation
    dup
    setlocal2
    pushscope
    getscopeobject 1
    getlocal1
    setslot 1
    getscopeobject 1
    pushbyte 0
    setslot 2
    newfunction @accumulate
    returnvalue
    var step : *
    var total : *
}
method @accumulate (x:*) : * {
    findproperty total
    getlex total
    getlocal1
    getlex step
    multiply
    add
    pushint 1000003
    modulo
    setproperty total
    getlex total
    returnvalue
}
method @fold (v:*, limit:*) : * {
    getlocal1
    getlocal2
    greaterthan
    iffalse keep
    getlocal1
    getlocal2
    subtract
    returnvalue
keep:
    getlocal1
    returnvalue
}
method @throwsAtFive (x:*) : * {
    getlocal1
    pushbyte 5
    ifne fine
    findpropstrict RangeError
    pushstring "five"
    constructprop RangeError, 1
    throw
fine:
    getlocal1
    returnvalue
}
method @inTurn (f:*, g:*, n:*, s:*) : * {
    pushbyte 0
    setlocal 5
    pushbyte 0
    setlocal 6
    jump test
loop:
    label
    getlocal 5
    pushbyte 5
    ifne call
    getlocal 4
    iffalse call
    getlocal2
    setlocal1
call:
    getlocal1
    pushnull
    getlocal 5
    pushbyte 7
    bitand
    call 1
    getlocal2
    pushnull
    getlocal 5
    pushbyte 7
    bitand
    call 1
    add
    setlocal 6
    getlocal 5
    increment
    setlocal 5
test:
    getlocal 5
    getlocal3
    iflt loop
    getlocal 6
    returnvalue
}
method @twentyThree () : * {
    pushbyte 23
    returnvalue
}
)";

// One program and the text it must give. The pointers are borrowed: a program built as a
// std::string must stay alive until expectAsInterpreted returns, which is why the tests below keep
// theirs in named locals.
struct ArithmeticCase {
    const char* what;
    // Bytecode that pushes the function, null as its receiver and the arguments, then calls it.
    // The count after "call" leaves out the receiver, so "call 1" takes one argument.
    const char* body;
    // The result as text, or the error's text where the program throws, such as "error 1006".
    const char* expected;
};

class UntypedIntArithmeticTest : public testing::CompilingWorldTest {
protected:
    // Checks each case in three steps: the interpreter against the literal text, the compiled run
    // against the interpreter, and the compile counter against its earlier value. The checks are
    // EXPECTs, so one failing case does not hide those after it.
    void expectAsInterpreted(std::initializer_list<ArithmeticCase> cases) {
        for (const ArithmeticCase& c : cases) {
            // The interpreter's own answer is the reference for the compiled run. Comparing it
            // with the literal first tells a wrong expectation or interpreter apart from a
            // difference that only compiled code shows.
            const std::string reference = outcome(kArithmeticMethods, c.body, false);
            EXPECT_EQ(reference, c.expected) << c.what;
            // Taken after the interpreted run and just before the compiled one, so the growth
            // tested below belongs to this case's compiled run alone.
            const uint32_t before = jit.stats().compiled;
            EXPECT_EQ(outcome(kArithmeticMethods, c.body, true), reference) << c.what;
            // Without this a program that stayed in the interpreter would agree with itself and
            // pass.
            EXPECT_GT(jit.stats().compiled, before) << c.what;
        }
        // A larger compile count shows only that something was compiled. A method the JIT turned
        // down beside it shows up here.
        EXPECT_EQ(jit.stats().declined, 0u);
        // Adds a failure for each recorded reason, so the test's output says why a method was
        // declined and how often.
        for (const auto& [why, count] : jit.stats().reasons) ADD_FAILURE() << count << " declined: " << why;
    }
};

// A remainder takes its dividend's sign, so -14 by 7 is -0, which no int can hold, while 14 by 7
// is +0. The cases therefore cover both signs of zero as well as values outside the int range,
// fractions and values that must first be converted.
TEST_F(UntypedIntArithmeticTest, RemaindersOfUntypedValuesByAnIntGiveTheInterpretersResults) {
    // 2 to the 31st leaves 2 by 7, so the largest int leaves 1 and the value just past it 2. In
    // bothForms, 2000009 less twice 1000003 is 3, given back as 3.5 and 3. In carried, 2000 turns
    // add 3 x 1999000 = 5997000, which leaves 996985; a limit of 2000.5 allows one more turn, adds
    // 6000 and leaves 2982.
    expectAsInterpreted({
        {"an int", "newfunction @bySeven\npushnull\npushbyte 23\ncall 1", "2"},
        {"zero is +0", "newfunction @inverseBySeven\npushnull\npushbyte 0\ncall 1", "Infinity"},
        {"no remainder is +0", "newfunction @inverseBySeven\npushnull\npushbyte 14\ncall 1", "Infinity"},
        {"-0 keeps its sign", "newfunction @inverseBySeven\npushnull\npushdouble -0.0\ncall 1", "-Infinity"},
        {"a negative int", "newfunction @bySeven\npushnull\npushbyte -23\ncall 1", "-2"},
        {"a negative int to -0", "newfunction @inverseBySeven\npushnull\npushbyte -14\ncall 1", "-Infinity"},
        {"the largest int", "newfunction @bySeven\npushnull\npushint 2147483647\ncall 1", "1"},
        {"just past the int range", "newfunction @bySeven\npushnull\npushuint 2147483648\ncall 1", "2"},
        {"the largest uint", "newfunction @bySeven\npushnull\npushuint 4294967295\ncall 1", "3"},
        {"a double past the int range", "newfunction @bySeven\npushnull\npushdouble 2147483648\ncall 1", "2"},
        {"far past it", "newfunction @bySeven\npushnull\npushdouble 1099511627776\ncall 1", "2"},
        {"the lowest int", "newfunction @bySeven\npushnull\npushint -2147483648\ncall 1", "-2"},
        {"a fraction", "newfunction @bySeven\npushnull\npushdouble 9.5\ncall 1", "2.5"},
        {"NaN", "newfunction @bySeven\npushnull\npushnan\ncall 1", "NaN"},
        {"a string", "newfunction @bySeven\npushnull\npushstring \"23\"\ncall 1", "2"},
        {"a string of no number", "newfunction @bySeven\npushnull\npushstring \"x\"\ncall 1", "NaN"},
        {"undefined", "newfunction @bySeven\npushnull\npushundefined\ncall 1", "NaN"},
        {"null", "newfunction @bySeven\npushnull\npushnull\ncall 1", "0"},
        {"true", "newfunction @bySeven\npushnull\npushtrue\ncall 1", "1"},
        {"an object's valueOf",
         "newfunction @bySeven\npushnull\npushstring \"valueOf\"\nnewfunction @twentyThree\nnewobject 1\ncall 1", "2"},
        {"an int divisor", "newfunction @byInt\npushnull\npushbyte 23\npushbyte 5\ncall 2", "3"},
        {"a zero divisor", "newfunction @byInt\npushnull\npushbyte 23\npushbyte 0\ncall 2", "NaN"},
        {"a negative divisor", "newfunction @byInt\npushnull\npushbyte 23\npushbyte -5\ncall 2", "3"},
        {"a negative dividend and divisor", "newfunction @byInt\npushnull\npushbyte -23\npushbyte -5\ncall 2", "-3"},
        {"stored and summed", "newfunction @bothForms\npushnull\npushint 2000009\ncall 1", "3.5,3"},
        {"a fraction stored and summed", "newfunction @bothForms\npushnull\npushdouble 2.25\ncall 1", "2.75,2.25"},
        {"a negative stored and summed", "newfunction @bothForms\npushnull\npushbyte -4\ncall 1", "-3.5,-4"},
        {"carried from one remainder to the next", "newfunction @carried\npushnull\npushint 2000\ncall 1", "996985"},
        {"carried to a count of a fraction", "newfunction @carried\npushnull\npushdouble 2000.5\ncall 1", "2982"},
    });
}

TEST_F(UntypedIntArithmeticTest, SumsOfAnUntypedValueAndAProductGiveTheInterpretersResults) {
    // Builds a call of a method that takes a, p and q. Both orders of the sum take their arguments
    // in this same order; only the method's body decides which side of the add the product is on.
    const auto call = [](const char* method, const char* a, const char* p, const char* q) {
        return std::string("newfunction @") + method + "\npushnull\n" + a + "\n" + p + "\n" + q + "\ncall 3";
    };
    const std::string ints = call("plusProduct", "pushbyte 5", "pushbyte 3", "pushbyte 4");
    const std::string right = call("productPlus", "pushbyte 5", "pushbyte 3", "pushbyte -4");
    // 2147483640 + 7 is the last sum that still fits an int; the next case, with a product of 8,
    // is the first that does not.
    const std::string toIntMax = call("plusProduct", "pushint 2147483640", "pushbyte 7", "pushbyte 1");
    const std::string pastIntMax = call("plusProduct", "pushint 2147483640", "pushbyte 4", "pushbyte 2");
    // -2147483640 - 9 is one below the lowest int, so the sum must go on as a Number instead of
    // wrapping to a positive int.
    const std::string pastIntMin = call("productPlus", "pushint -2147483640", "pushbyte -3", "pushbyte 3");
    // 4294967295 + 1 would be 0 if it were added in 32 bits.
    const std::string uintAtom = call("plusProduct", "pushuint 4294967295", "pushbyte 1", "pushbyte 1");
    const std::string fraction = call("plusProduct", "pushbyte 5", "pushdouble 0.5", "pushbyte 3");
    // The product is 2 to the 32nd, whose low 32 bits are all 0: cut to an int it would give 5
    // instead of 4294967301.
    const std::string largeProduct = call("plusProduct", "pushbyte 5", "pushint 65536", "pushint 65536");
    // 0 x -1 is -0 as a Number, and +0 plus -0 is +0, so the inverse is Infinity.
    const std::string negativeZero = call("inverseOfPlusProduct", "pushbyte 0", "pushbyte 0", "pushbyte -1");
    const std::string nan = call("plusProduct", "pushbyte 5", "pushnan", "pushbyte 1");
    const std::string doubleAtom = call("plusProduct", "pushdouble 1.25", "pushbyte 2", "pushbyte 3");
    // With a string operand add joins text instead of summing, so operand order shows: "a6" here
    // and "6a" in the next case.
    const std::string string = call("plusProduct", "pushstring \"a\"", "pushbyte 2", "pushbyte 3");
    const std::string stringRight = call("productPlus", "pushstring \"a\"", "pushbyte 2", "pushbyte 3");
    const std::string undefinedAtom = call("plusProduct", "pushundefined", "pushbyte 2", "pushbyte 3");
    expectAsInterpreted({
        {"ints", ints.c_str(), "17"},
        {"the product on the left", right.c_str(), "-7"},
        {"to the largest int", toIntMax.c_str(), "2147483647"},
        {"past the largest int", pastIntMax.c_str(), "2147483648"},
        {"past the lowest int", pastIntMin.c_str(), "-2147483649"},
        {"an atom past the int range", uintAtom.c_str(), "4294967296"},
        {"a fraction", fraction.c_str(), "6.5"},
        {"a product past the int range", largeProduct.c_str(), "4294967301"},
        {"a product of -0", negativeZero.c_str(), "Infinity"},
        {"NaN", nan.c_str(), "NaN"},
        {"a double atom", doubleAtom.c_str(), "7.25"},
        {"a string", string.c_str(), "a6"},
        {"a string on the right", stringRight.c_str(), "6a"},
        {"undefined", undefinedAtom.c_str(), "NaN"},
    });
}

// The boxed result of a difference or sum: 1 divided by it tells +0 from -0.
TEST_F(UntypedIntArithmeticTest, DifferencesAndSumsBoxedAgainGiveTheInterpretersResults) {
    // Where the sign of a zero matters, the program pushes 1 before the call and divides after it.
    // -0 less 0 must stay -0, where an int subtraction would give +0. The two uint atoms lie past
    // the int range, yet their difference, 5, is back inside it.
    expectAsInterpreted({
        {"ints", "newfunction @difference\npushnull\npushbyte 5\npushbyte 7\ncall 2", "-2"},
        {"equal ints are +0", "pushbyte 1\nnewfunction @difference\npushnull\npushbyte 5\npushbyte 5\ncall 2\ndivide",
         "Infinity"},
        {"past the largest int", "newfunction @difference\npushnull\npushint 2147483647\npushbyte -1\ncall 2",
         "2147483648"},
        {"past the lowest int", "newfunction @difference\npushnull\npushint -2147483648\npushbyte 1\ncall 2",
         "-2147483649"},
        {"atoms past the int range back into it",
         "newfunction @difference\npushnull\npushuint 4294967295\npushuint 4294967290\ncall 2", "5"},
        {"a double atom", "newfunction @difference\npushnull\npushdouble 2.5\npushbyte 1\ncall 2", "1.5"},
        {"a string", "newfunction @difference\npushnull\npushstring \"9\"\npushbyte 4\ncall 2", "5"},
        {"undefined", "newfunction @difference\npushnull\npushbyte 4\npushundefined\ncall 2", "NaN"},
        {"an int constant", "newfunction @lessOne\npushnull\npushbyte 0\ncall 1", "-1"},
        {"an int constant from the lowest int", "newfunction @lessOne\npushnull\npushint -2147483648\ncall 1",
         "-2147483649"},
        {"a sum", "newfunction @plusOne\npushnull\npushbyte -1\ncall 1", "0"},
        {"a sum to +0", "pushbyte 1\nnewfunction @plusOne\npushnull\npushbyte -1\ncall 1\ndivide", "Infinity"},
        {"a sum past the largest int", "newfunction @plusOne\npushnull\npushint 2147483647\ncall 1", "2147483648"},
        {"-0 less an int atom of 0", "pushbyte 1\nnewfunction @negativeZeroLess\npushnull\npushbyte 0\ncall 1\ndivide",
         "-Infinity"},
        {"-0 less an int", "newfunction @negativeZeroLess\npushnull\npushbyte 3\ncall 1", "-3"},
    });
}

// Closures held in variables and called in turn, as an accumulator is (its total kept in its
// factory's activation, carried through the remainder and the sum): each call site keeps the
// function it entered, and a value that is not it takes the general call.
TEST_F(UntypedIntArithmeticTest, ClosuresCalledInTurnGiveTheInterpretersResults) {
    // inTurn(f, g, 1000, s): the last f(i & 7) + g(i & 7), f becoming g at i = 5 where s is
    // true.
    const auto inTurn = [](const std::string& f, const std::string& g, bool switched) {
        // f and g are pieces of code that each push one value, not names. That lets "dup" stand
        // for g: it copies the f just pushed, so both variables hold the same closure.
        return "newfunction @inTurn\npushnull\n" + f + "\n" + g + "\npushint 1000\n" +
               (switched ? "pushtrue" : "pushfalse") + "\ncall 4";
    };
    // Each run of this code makes a new activation with its own step and a total of 0, so two
    // accumulators share no state even when their steps are equal.
    const auto accumulator = [](int step) {
        return "newfunction @makeAccumulator\npushnull\npushbyte " + std::to_string(step) + "\ncall 1";
    };
    // 1000 turns are 125 rounds of 0 to 7, which sum to 3500. The totals end at 3 x 3500 = 10500
    // and 5 x 3500 = 17500, together 28000. They stay below 1000003, so the remainder gives each
    // total back unchanged.
    const std::string twoScopes = inTurn(accumulator(3), accumulator(5), false);
    // The one total grows twice a turn and ends at 21000. The last turn adds 21 in each call, so
    // it returns 20979 + 21000 = 41979.
    const std::string oneClosure = inTurn(accumulator(3), "dup", false);
    // Turns 0 to 4 add 5 x 10 = 50 to the second total. From turn 5 on both calls add to it, 2 x 5
    // x 3490 = 34900 more, ending at 34950. The last turn gives 34915 + 34950 = 69865.
    const std::string switched = inTurn(accumulator(3), accumulator(5), true);
    const std::string toANumber = inTurn(accumulator(3), "pushbyte 1", true);
    // fold gets one argument, so its limit is undefined. Comparing with undefined is false and the
    // value comes back as it is: 10500 + 7 = 10507.
    const std::string fewerArguments = inTurn(accumulator(3), "newfunction @fold", false);
    // The throw comes in turn 5, after several normal returns through the same call site, and must
    // leave the compiled loop as the RangeError itself.
    const std::string throwing = inTurn(accumulator(3), "newfunction @throwsAtFive", false);
    expectAsInterpreted({
        {"closures of two scopes in turn", twoScopes.c_str(), "28000"},
        {"one closure twice", oneClosure.c_str(), "41979"},
        {"a variable given another closure between calls", switched.c_str(), "69865"},
        {"a variable given a number between calls", toANumber.c_str(), "error 1006"},
        {"a callee given fewer arguments than it takes", fewerArguments.c_str(), "10507"},
        {"a callee that throws", throwing.c_str(), "RangeError: five (0)"},
    });
}

}  // namespace
}  // namespace corvex
