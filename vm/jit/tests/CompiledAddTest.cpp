// The add instruction and conversions of Numbers to int as the compiler writes them: an int
// or two atoms summed inline with the helper behind an overflow of the int atoms, a String
// joined through the string helpers, a double converted through the processor's
// truncation with the helper behind its out-of-range answer, and an int sum converted
// made on the ints, but not a product whose double is not exact. Each gives the
// interpreter's result.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char* const kAddMethods = R"(
method @intPlusAtom (i:int, v:*) : * {
    getlocal1
    getlocal2
    add
    returnvalue
}
method @atomPlusAtom (v:*, w:*) : * {
    getlocal1
    getlocal2
    add
    returnvalue
}
method @joined (v:*) : * {
    pushstring "a"
    getlocal1
    add
    returnvalue
}
method @truncated (d:Number) : int {
    getlocal1
    convert_i
    returnvalue
}
method @incremented (i:int) : int {
    getlocal1
    pushbyte 1
    add
    convert_i
    returnvalue
}
method @product (i:int, j:int) : int {
    getlocal1
    getlocal2
    multiply
    convert_i
    returnvalue
}
method @halved (i:int) : int {
    getlocal1
    pushbyte 2
    divide
    convert_i
    returnvalue
}
method @negated (i:int) : int {
    getlocal1
    pushbyte -1
    divide
    convert_i
    returnvalue
}
method @quartered (u:uint) : int {
    getlocal1
    pushbyte 4
    divide
    convert_i
    returnvalue
}
method @thirded (u:uint) : int {
    getlocal1
    pushbyte 3
    divide
    convert_i
    returnvalue
}
method @numberPlusAtom (d:Number, v:*) : * {
    getlocal1
    getlocal2
    add
    returnvalue
}
method @atomPlusNumber (v:*, d:Number) : * {
    getlocal1
    getlocal2
    add
    returnvalue
}
)";

class CompiledAddTest : public testing::ListingWorldTest {
protected:
    // The result of calling the method with the arguments (bytecode that pushes them),
    // compiled; it must be the interpreter's. The method's LIR goes into *lir.
    std::string run(const char* method, int index, const std::string& args, int argc, std::string* lir) {
        const std::string body = std::string("newfunction @") + method + "\npushnull\n" + args + "\ncall " +
                                 std::to_string(argc);
        const std::string reference = outcome(kAddMethods, body, false);
        listing = StringJitLog();
        EXPECT_EQ(outcome(kAddMethods, body, true), reference) << method << " " << args;
        *lir = lirOf(index);
        EXPECT_NE(*lir, "") << method << " not compiled:\n" << listing.text();
        return reference;
    }
};

TEST_F(CompiledAddTest, IntAtomsAreSummedInlineWithTheHelperBehindAnOverflow) {
    std::string lir;
    EXPECT_EQ(run("intPlusAtom", 0, "pushbyte 5\npushbyte 3", 2, &lir), "8");
    // The tag test and the overflow both lead to the one helper call past the inline sum.
    const size_t test = lir.find("jf ");
    const size_t sum = lir.find("addjovq ");
    const size_t join = lir.find("j ", sum);
    const size_t helper = lir.find("#op_add_a_ia");
    ASSERT_NE(test, std::string::npos) << lir;
    ASSERT_NE(sum, std::string::npos) << lir;
    ASSERT_NE(helper, std::string::npos) << lir;
    EXPECT_LT(test, sum);
    EXPECT_LT(join, helper) << lir;
    EXPECT_EQ(testing::occurrences(lir, "#op_add_a_ia"), 1u) << lir;
    EXPECT_EQ(run("intPlusAtom", 0, "pushbyte 5\npushstring \"x\"", 2, &lir), "5x");
    EXPECT_EQ(run("intPlusAtom", 0, "pushint 2147483647\npushdouble 0.5", 2, &lir), "2147483647.5");
    EXPECT_EQ(run("atomPlusAtom", 1, "pushint 2147483647\npushint 2147483647", 2, &lir), "4294967294");
    EXPECT_NE(lir.find("addjovq "), std::string::npos) << lir;
    EXPECT_EQ(testing::occurrences(lir, "#op_add_a_aa"), 1u) << lir;
    EXPECT_EQ(run("atomPlusAtom", 1, "pushstring \"x\"\npushnull", 2, &lir), "xnull");
    // The tags are tested as the words less the int tag, each a tag of its own beside an int.
    EXPECT_EQ(lir.find("xorq "), std::string::npos) << lir;
    const struct {
        const char* args;
        const char* expected;
    } tags[] = {
        {"pushtrue\npushbyte 1", "2"},
        {"pushbyte 1\npushfalse", "1"},
        {"pushundefined\npushbyte 1", "NaN"},
        {"pushbyte 2\npushnull", "2"},
        {"pushdouble 0.5\npushbyte 2", "2.5"},
        {"pushbyte -4\npushdouble 1.5", "-2.5"},
        {"newobject 0\npushbyte 1", "[object Object]1"},
        {"pushbyte 3\npushstring \"n\"", "3n"},
    };
    for (const auto& t : tags) EXPECT_EQ(run("atomPlusAtom", 1, t.args, 2, &lir), t.expected) << t.args;
    // At the ends of the int atoms' 54 bits: a sum of 2^53 is past them and takes the helper,
    // -2^53 is the last one inline; neither wraps.
    const struct {
        const char* method;
        int index;
        const char* args;
        const char* expected;
    } edges[] = {
        {"intPlusAtom", 0, "pushbyte 1\npushdouble 9007199254740991", "9007199254740992"},
        {"intPlusAtom", 0, "pushbyte -1\npushdouble -9007199254740991", "-9007199254740992"},
        {"intPlusAtom", 0, "pushbyte -3\npushdouble -9007199254740991", "-9007199254740994"},
        {"atomPlusAtom", 1, "pushdouble 9007199254740991\npushbyte 1", "9007199254740992"},
        {"atomPlusAtom", 1, "pushdouble -9007199254740991\npushbyte -1", "-9007199254740992"},
        {"atomPlusAtom", 1, "pushdouble -9007199254740992\npushdouble -9007199254740992", "-18014398509481984"},
    };
    for (const auto& e : edges) EXPECT_EQ(run(e.method, e.index, e.args, 2, &lir), e.expected) << e.args;
}

// A method of more than 49999 bytecode bytes or 999 frame entries gets no inline paths in
// front of its add, index-sum and string helpers: the helper alone sums, with the result
// the interpreter gives. One byte or entry less keeps them.
TEST_F(CompiledAddTest, AMethodPastTheInlinePathsLimitsCallsTheHelpersAlone) {
    auto method = [](int locals, int padding) {
        std::string s = "method @limited (i:int, v:*) : * {\n    .localcount " + std::to_string(locals) +
                        "\n    .maxstack 2\n    .initscope 0\n    .maxscope 0\n";
        for (int k = 0; k < padding; k++) s += "    nop\n";
        return s + "    getlocal1\n    getlocal2\n    add\n    returnvalue\n}\n";
    };
    const struct {
        const char* what;
        std::string declarations;
        bool inlinePaths;
    } cases[] = {
        // Frames of locals + 2 stack entries; code of the padding + 4 bytes.
        {"999 frame entries", method(997, 0), true},
        {"1000 frame entries", method(998, 0), false},
        {"49999 bytes of code", method(3, 49995), true},
        {"50000 bytes of code", method(3, 49996), false},
    };
    const std::string body = "newfunction @limited\npushnull\npushbyte 5\npushbyte 3\ncall 2";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.declarations, body, false), "8");
        listing = StringJitLog();
        EXPECT_EQ(outcome(c.declarations, body, true), "8");
        const std::string lir = lirOf(0);
        ASSERT_NE(lir, "") << listing.text();
        EXPECT_EQ(testing::occurrences(lir, "#op_add_a_ia"), 1u) << lir;
        EXPECT_EQ(lir.find("addjovq ") != std::string::npos, c.inlinePaths) << lir;
    }
}

// A Number and an int atom, either first, are summed inline as doubles and the sum boxed
// as any Number is; every other atom (a String, a double atom, undefined, null, a Boolean)
// takes the helper, and each gives the interpreter's result.
TEST_F(CompiledAddTest, ANumberAndAnIntAtomAreSummedInlineEveryOtherAtomByTheHelper) {
    struct Case {
        const char* number;
        const char* atom;
        const char* numberFirst;
        const char* atomFirst;
    };
    const Case cases[] = {
        {"pushdouble 2.5", "pushbyte 3", "5.5", "5.5"},
        {"pushdouble 0.5", "pushint 2147483647", "2147483647.5", "2147483647.5"},
        {"pushdouble -0.5", "pushbyte -7", "-7.5", "-7.5"},
        {"pushdouble 4", "pushbyte 3", "7", "7"},
        {"pushdouble 1e300", "pushbyte 7", "1e+300", "1e+300"},
        {"pushnan", "pushbyte 1", "NaN", "NaN"},
        {"pushdouble 1.5", "pushstring \"x\"", "1.5x", "x1.5"},
        {"pushdouble 1.5", "pushdouble 0.25", "1.75", "1.75"},
        {"pushdouble 1.5", "pushundefined", "NaN", "NaN"},
        {"pushdouble 1.5", "pushnull", "1.5", "1.5"},
        {"pushdouble 1.5", "pushtrue", "2.5", "2.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.atom);
        std::string lir;
        EXPECT_EQ(run("numberPlusAtom", 10, std::string(c.number) + "\n" + c.atom, 2, &lir), c.numberFirst);
        EXPECT_NE(lir.find("q2d"), std::string::npos) << lir;
        EXPECT_EQ(testing::occurrences(lir, "#op_add_a_da"), 1u) << lir;
        EXPECT_EQ(run("atomPlusNumber", 11, std::string(c.atom) + "\n" + c.number, 2, &lir), c.atomFirst);
        EXPECT_NE(lir.find("q2d"), std::string::npos) << lir;
        EXPECT_EQ(testing::occurrences(lir, "#op_add_a_ad"), 1u) << lir;
    }
}

TEST_F(CompiledAddTest, AStringJoinsTheOtherSideAsItsString) {
    struct Case {
        const char* arg;
        const char* expected;
    };
    const Case cases[] = {{"pushbyte 7", "a7"}, {"pushnull", "anull"}, {"pushundefined", "aundefined"},
                          {"pushdouble -0.5", "a-0.5"}, {"pushtrue", "atrue"},
                          {"pushstring \"b\"", "ab"}, {"pushnull\ncoerce_s", "anull"}};
    for (const Case& c : cases) {
        std::string lir;
        EXPECT_EQ(run("joined", 2, c.arg, 1, &lir), c.expected);
        EXPECT_NE(lir.find("#string"), std::string::npos) << lir;
        EXPECT_NE(lir.find("#concatStrings"), std::string::npos) << lir;
        EXPECT_EQ(lir.find("#op_add"), std::string::npos) << lir;
    }
}

TEST_F(CompiledAddTest, NumbersOutsideTheIntRangeTakeTheHelperBehindTheTruncation) {
    struct Case {
        const char* arg;
        const char* expected;
    };
    const Case cases[] = {{"pushnan", "0"},
                          {"pushdouble Infinity", "0"},
                          {"pushdouble -Infinity", "0"},
                          {"pushdouble 2147483648", "-2147483648"},
                          {"pushdouble -2147483649", "2147483647"},
                          {"pushdouble -2147483648", "-2147483648"},
                          {"pushdouble -0.0", "0"},
                          {"pushdouble -7.9", "-7"},
                          {"pushdouble 4294967301.5", "5"}};
    for (const Case& c : cases) {
        std::string lir;
        EXPECT_EQ(run("truncated", 3, c.arg, 1, &lir), c.expected);
        EXPECT_NE(lir.find(" d2i "), std::string::npos) << lir;
        EXPECT_EQ(testing::occurrences(lir, "#doubleToInt32"), 1u) << lir;
    }
}

TEST_F(CompiledAddTest, IntArithmeticConvertedToIntIsMadeOnTheIntsWhereItGivesTheSameInt) {
    std::string lir;
    EXPECT_EQ(run("incremented", 4, "pushint 2147483647", 1, &lir), "-2147483648");
    EXPECT_NE(lir.find(" = addi "), std::string::npos) << lir;
    EXPECT_EQ(lir.find(" d2i "), std::string::npos) << lir;
    // The double product of these is rounded: its low 32 bits are not the int product's.
    EXPECT_EQ(run("product", 5, "pushint 2147483647\npushint 2147483647", 2, &lir), "0");
    EXPECT_EQ(lir.find(" = muli "), std::string::npos) << lir;
    EXPECT_EQ(run("product", 5, "pushint -2147483648\npushint -1", 2, &lir), "-2147483648");
}

TEST_F(CompiledAddTest, AQuotientByAConstantConvertedToIntIsTheIntDivision) {
    struct Case {
        const char* method;
        int index;
        const char* arg;
        const char* expected;
        const char* op;
    };
    const Case cases[] = {{"halved", 6, "pushbyte -7", "-3", " = divi "},
                          {"halved", 6, "pushint 2147483647", "1073741823", " = divi "},
                          // 2^31 converts to -2^31: the division must neither fault nor differ.
                          {"negated", 7, "pushint -2147483648", "-2147483648", " = divi "},
                          {"quartered", 8, "pushuint 4294967295", "1073741823", " = rshui "},
                          // Not by a power of two: the double's conversion.
                          {"thirded", 9, "pushuint 4294967295", "1431655765", " d2i "}};
    for (const Case& c : cases) {
        std::string lir;
        EXPECT_EQ(run(c.method, c.index, c.arg, 1, &lir), c.expected);
        EXPECT_NE(lir.find(c.op), std::string::npos) << lir;
    }
}

}  // namespace
}  // namespace corvex
