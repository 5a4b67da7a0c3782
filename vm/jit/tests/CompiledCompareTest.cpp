// Comparisons of a typed number (a Number, an int or a uint) with an untyped value, as a
// loop's test of its counter against an untyped bound is written: an int atom is compared
// inline as a number, the number never boxed; every other value goes through the helper.
// Each order and each comparison gives the interpreter's answer, as a Boolean and as a branch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Methods 0 to 5: n OP v for the six comparisons, n a Number; 6 to 11 the same with v
// first; 12 to 17 with an int n, 18 to 23 with a uint n; 24 and 25 branches (iflt) on
// a Number first and second; 26 to 31 n OP v followed by iftrue, n a Number; 32 to 37 v OP n
// followed by iffalse; 38 to 43 n OP v followed by iffalse, n an int.
std::string compareMethods() {
    const char* const ops[] = {"lessthan", "lessequals", "greaterthan", "greaterequals", "equals", "strictequals"};
    std::string out;
    int index = 0;
    const auto method = [&](const char* params, const char* op, bool swap) {
        out += "method @m" + std::to_string(index++) + " (" + params + ") : * {\n";
        out += swap ? "    getlocal2\n    getlocal1\n" : "    getlocal1\n    getlocal2\n";
        out += std::string("    ") + op + "\n    returnvalue\n}\n";
    };
    for (const char* op : ops) method("n:Number, v:*", op, false);
    for (const char* op : ops) method("n:Number, v:*", op, true);
    for (const char* op : ops) method("n:int, v:*", op, false);
    for (const char* op : ops) method("n:uint, v:*", op, false);
    for (bool swap : {false, true}) {
        out += "method @m" + std::to_string(index++) + " (n:Number, v:*) : * {\n";
        out += swap ? "    getlocal2\n    getlocal1\n" : "    getlocal1\n    getlocal2\n";
        out += "    iflt yes\n    pushfalse\n    returnvalue\nyes:\n    pushtrue\n    returnvalue\n}\n";
    }
    const auto branched = [&](const char* params, const char* op, bool swap, const char* branch) {
        out += "method @m" + std::to_string(index++) + " (" + params + ") : * {\n";
        out += swap ? "    getlocal2\n    getlocal1\n" : "    getlocal1\n    getlocal2\n";
        out += std::string("    ") + op + "\n    " + branch +
               " yes\n    pushbyte 0\n    returnvalue\nyes:\n    pushbyte 1\n    returnvalue\n}\n";
    };
    for (const char* op : ops) branched("n:Number, v:*", op, false, "iftrue");
    for (const char* op : ops) branched("n:Number, v:*", op, true, "iffalse");
    for (const char* op : ops) branched("n:int, v:*", op, false, "iffalse");
    return out;
}

class CompiledCompareTest : public testing::ListingWorldTest {
protected:
    // Method index called with the arguments compiled, which must answer as the interpreter
    // does; its LIR goes into *lir.
    std::string run(int index, const std::string& args, std::string* lir) {
        const std::string methods = compareMethods();
        const std::string body = "newfunction @m" + std::to_string(index) + "\npushnull\n" + args + "\ncall 2";
        const std::string reference = outcome(methods, body, false);
        listing = StringJitLog();
        EXPECT_EQ(outcome(methods, body, true), reference) << index << " " << args;
        *lir = lirOf(index);
        EXPECT_NE(*lir, "") << index << " not compiled:\n" << listing.text();
        return reference;
    }
};

TEST_F(CompiledCompareTest, ANumberAndAnIntAtomCompareInlineEveryOtherValueThroughTheHelper) {
    // The number's operand, then the untyped one: int atoms at and around the int range's
    // ends, and values an inline compare of the word would answer wrongly.
    const char* const numbers[] = {"pushdouble 2.5", "pushnan", "pushdouble -0.0", "pushdouble 2147483648"};
    const char* const atoms[] = {"pushbyte 3",      "pushbyte 0",      "pushint 2147483647", "pushstring \"3\"",
                                 "pushdouble 2.75", "pushundefined",   "pushnull"};
    for (const char* n : numbers) {
        for (const char* a : atoms) {
            SCOPED_TRACE(std::string(n) + " " + a);
            for (int index = 0; index < 12; index++) {
                std::string lir;
                run(index, std::string(n) + "\n" + a, &lir);
                // The int atom's value is made a double inline; the helper stays behind.
                EXPECT_NE(lir.find("q2d"), std::string::npos) << lir;
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), 1u) << lir;
            }
            for (int index = 24; index < 26; index++) {
                std::string lir;
                run(index, std::string(n) + "\n" + a, &lir);
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), 1u) << lir;
            }
        }
    }
}

TEST_F(CompiledCompareTest, AnIntOrAUintAndAnIntAtomCompareAsSixtyFourBitValues) {
    const char* const ints[] = {"pushbyte 3", "pushint -2147483648", "pushint 2147483647", "pushbyte -1"};
    const char* const uints[] = {"pushuint 4294967295", "pushuint 0", "pushuint 3"};
    const char* const atoms[] = {"pushbyte 3",    "pushbyte -1",      "pushint 2147483647", "pushuint 4294967295",
                                 "pushdouble 3.5", "pushstring \"3\"", "pushundefined",      "pushnull"};
    for (const char* a : atoms) {
        for (const char* n : ints) {
            SCOPED_TRACE(std::string(n) + " " + a);
            for (int index = 12; index < 18; index++) {
                std::string lir;
                run(index, std::string(n) + "\n" + a, &lir);
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), 1u) << lir;
            }
        }
        for (const char* n : uints) {
            SCOPED_TRACE(std::string(n) + " " + a);
            for (int index = 18; index < 24; index++) {
                std::string lir;
                run(index, std::string(n) + "\n" + a, &lir);
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), 1u) << lir;
            }
        }
    }
}

TEST_F(CompiledCompareTest, ACompareFollowedByABranchBranchesOnEachWaysAnswer) {
    // No Boolean is made between the compare and the branch: the inline compare and the
    // helper's answer each branch.
    const std::vector<const char*> numbers = {"pushdouble 2.5", "pushnan", "pushdouble 3"};
    const std::vector<const char*> ints = {"pushbyte 3", "pushint -2147483648"};
    const char* const atoms[] = {"pushbyte 3", "pushint 2147483647", "pushstring \"3\"", "pushstring \"x\"",
                                 "pushdouble 2.75", "pushundefined", "pushnull"};
    for (const char* a : atoms) {
        for (int index = 26; index < 44; index++) {
            for (const char* n : index < 38 ? numbers : ints) {
                SCOPED_TRACE(std::string(n) + " " + a + " " + std::to_string(index));
                std::string lir;
                run(index, std::string(n) + "\n" + a, &lir);
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), 1u) << lir;
                // The helper's answer is branched on, never stored for a Boolean.
                EXPECT_NE(lir.find(" = eqi compareAtoms"), std::string::npos) << lir;
                EXPECT_EQ(lir.find("] = compareAtoms"), std::string::npos) << lir;
            }
        }
    }
}

// Equalities whose operands' types decide them: objects by identity, a String against a
// String by text, null against a typed value by a test for null.
const char* const kTypedEqualityMethods = R"(
method @objectsEqual (a:Array, b:Array) : Boolean {
    getlocal1
    getlocal2
    equals
    returnvalue
}
method @objectsStrictlyEqual (a:Array, b:Date) : Boolean {
    getlocal1
    getlocal2
    strictequals
    returnvalue
}
method @objectsBranch (a:Array, b:Array) : String {
    getlocal1
    getlocal2
    ifeq same
    pushstring "other"
    returnvalue
same:
    pushstring "same"
    returnvalue
}
method @textsEqual (a:String, b:String) : Boolean {
    getlocal1
    getlocal2
    equals
    returnvalue
}
method @textsBranch (a:String, b:String) : String {
    getlocal1
    getlocal2
    ifstrictne other
    pushstring "same"
    returnvalue
other:
    pushstring "other"
    returnvalue
}
method @textIsNull (a:String, b:*) : Boolean {
    getlocal1
    pushnull
    equals
    returnvalue
}
method @nullIsObject (a:Array, b:*) : String {
    pushnull
    getlocal1
    ifstricteq none
    pushstring "some"
    returnvalue
none:
    pushstring "none"
    returnvalue
}
method @namespaceIsArray (a:Namespace, b:Array) : Boolean {
    getlocal1
    getlocal2
    equals
    returnvalue
}
method @namespacesEqual (a:Namespace, b:Namespace) : Boolean {
    getlocal1
    getlocal2
    equals
    returnvalue
}
)";

TEST_F(CompiledCompareTest, EqualitiesTheTypesDecideNeedNoGeneralHelper) {
#define CALL2(m, a, b) "newfunction @" m "\npushnull\n" a "\n" b "\ncall 2"
#define AB "pushstring \"a\"\npushstring \"b\"\nadd"
    const LoweringCase cases[] = {
        {"one Array", CALL2("objectsEqual", "newarray 0", "dup"), "true", "eqq", "#compareAtoms"},
        {"two Arrays", CALL2("objectsEqual", "newarray 0", "newarray 0"), "false", "eqq", "#compareAtoms"},
        {"two null Arrays", CALL2("objectsEqual", "pushnull", "pushundefined"), "true", "eqq", "#compareAtoms"},
        {"an Array and null", CALL2("objectsEqual", "newarray 0", "pushnull"), "false", "eqq", "#compareAtoms"},
        {"an Array and a Date", CALL2("objectsStrictlyEqual", "newarray 0", "pushnull"), "false", "eqq",
         "#compareAtoms"},
        {"a null Array and a null Date", CALL2("objectsStrictlyEqual", "pushnull", "pushnull"), "true", "eqq",
         "#compareAtoms"},
        {"a branch on one Array", CALL2("objectsBranch", "newarray 0", "dup"), "same", "eqq", "#compareAtoms"},
        {"a branch on two Arrays", CALL2("objectsBranch", "newarray 0", "newarray 0"), "other", "eqq", "#compareAtoms"},
        {"one text made twice", CALL2("textsEqual", AB, "pushstring \"ab\""), "true", "String_equals", "#compareAtoms"},
        {"two texts", CALL2("textsEqual", AB, "pushstring \"ba\""), "false", "String_equals", "#compareAtoms"},
        {"two null Strings", CALL2("textsEqual", "pushnull", "pushundefined"), "true", "String_equals",
         "#compareAtoms"},
        {"a null String and the empty one", CALL2("textsEqual", "pushnull", "pushstring \"\""), "false",
         "String_equals", "#compareAtoms"},
        {"the empty String and a null one", CALL2("textsEqual", "pushstring \"\"", "pushnull"), "false",
         "String_equals", "#compareAtoms"},
        {"a branch on one text", CALL2("textsBranch", AB, "pushstring \"ab\""), "same", "String_equals",
         "#compareAtoms"},
        {"a branch on two texts", CALL2("textsBranch", AB, "pushstring \"abc\""), "other", "String_equals",
         "#compareAtoms"},
        {"a null String is null", CALL2("textIsNull", "pushundefined", "pushnull"), "true", "ltuq", "#compareAtoms"},
        {"a String is not null", CALL2("textIsNull", "pushstring \"null\"", "pushnull"), "false", "ltuq",
         "#compareAtoms"},
        {"null is a null Array", CALL2("nullIsObject", "pushnull", "pushnull"), "none", "ltuq", "#compareAtoms"},
        {"null is no Array", CALL2("nullIsObject", "newarray 0", "pushnull"), "some", "ltuq", "#compareAtoms"},
        // A Namespace is never an object of a class, but null is both.
        {"a namespace and an Array", CALL2("namespaceIsArray", "pushnamespace Namespace(\"urn:u\")", "newarray 0"),
         "false", "eqq", "#compareAtoms"},
        {"a namespace and a null Array", CALL2("namespaceIsArray", "pushnamespace Namespace(\"urn:u\")", "pushnull"),
         "false", "eqq", "#compareAtoms"},
        {"a null namespace and a null Array", CALL2("namespaceIsArray", "pushnull", "pushnull"), "true", "eqq",
         "#compareAtoms"},
        // Namespaces are equal by their URI: the helper decides.
        {"two namespaces",
         CALL2("namespacesEqual", "pushnamespace Namespace(\"urn:u\")", "pushnamespace Namespace(\"urn:u\")"), "true",
         "#compareAtoms", nullptr},
    };
#undef AB
#undef CALL2
    for (const LoweringCase& c : cases) expectLowering(kTypedEqualityMethods, c);
}

// The compares of a || or an && tested by a branch: v < 0, then w > 100, joined by
// dup; iftrue or iffalse join; pop, the join's test iftrue or iffalse. Methods 0 to 3: each
// pair of tests, v untyped; 4 to 7 the same with an int v; 8: the first of 0 with the
// instruction past the join's test a block of its own (entered where w is false); 9: the
// same with another edge into the join, bringing false where w is false, which the join's
// test reads. Each answers 1 where the join's test
// falls through, 0 where it branches. valueOf methods follow: 150, and -3 after writing a
// name into the object in the global "target".
std::string joinedMethods() {
    std::string out;
    int index = 0;
    const auto method = [&](const char* v, const char* first, const char* second, const char* before) {
        out += "method @m" + std::to_string(index++) + " (v:" + v + ", w:*) : * {\n" + before +
               "    getlocal1\n    pushbyte 0\n    lessthan\n    dup\n    " + first +
               " join\n    pop\n    getlocal2\n    pushbyte 100\n    greaterthan\njoin:\n    " + second +
               " target\npast:\n    pushbyte 1\n    returnvalue\ntarget:\n    pushbyte 0\n    returnvalue\n}\n";
    };
    for (const char* v : {"*", "int"})
        for (const char* first : {"iftrue", "iffalse"})
            for (const char* second : {"iffalse", "iftrue"}) method(v, first, second, "");
    method("*", "iftrue", "iffalse", "    getlocal2\n    iffalse past\n");
    method("*", "iftrue", "iffalse", "    getlocal2\n    iftrue start\n    pushfalse\n    jump join\nstart:\n");
    out += "method @high () : * {\n    pushshort 150\n    returnvalue\n}\n";
    out +=
        "method @low () : * {\n    getglobalscope\n    getproperty target\n    pushbyte 1\n"
        "    setproperty grown\n    pushbyte -3\n    returnvalue\n}\n";
    return out;
}

TEST_F(CompiledCompareTest, TheComparesOfAnOrAndAnAndBranchAsTheJoinsTestWould) {
    const std::string methods = joinedMethods();
    const std::string valueOf = "pushstring \"valueOf\"\nnewfunction @";
    const std::vector<std::string> vs = {
        "pushbyte 3",     "pushbyte -2", "pushint -2147483648",         "pushdouble -0.5",
        "pushdouble 2.5", "pushnan",     "pushstring \"-1\"",           "pushstring \"x\"",
        "pushundefined",  "pushnull",    valueOf + "high\nnewobject 1", valueOf + "low\nnewobject 1"};
    const std::vector<std::string> ws = {"pushshort 150", "pushbyte 7",         "pushdouble 100.5",
                                         "pushnan",       "pushstring \"200\"", "pushundefined",
                                         "pushnull",      "pushbyte 0",         valueOf + "high\nnewobject 1"};
    // The object valueOf writes into, the global "target"; what it holds is answered too.
    const std::string target = "getglobalscope\nnewobject 0\nsetproperty target\n";
    const std::string shown = "\nadd\ngetglobalscope\ngetproperty target\ngetproperty grown\nadd";
    for (int index = 0; index < 10; index++) {
        for (const std::string& v : vs) {
            for (const std::string& w : ws) {
                SCOPED_TRACE(std::to_string(index) + ": " + v + " / " + w);
                const std::string body = target + "pushstring \"\"\nnewfunction @m" + std::to_string(index) +
                                         "\npushnull\n" + v + "\n" + w + "\ncall 2" + shown;
                const std::string reference = outcome(methods, body, false);
                listing = StringJitLog();
                EXPECT_EQ(outcome(methods, body, true), reference);
                const std::string lir = lirOf(index);
                ASSERT_NE(lir, "") << "not compiled:\n" << listing.text();
                // Neither compare's answer is kept for a Boolean: both branch. The int v is
                // compared with no helper; the join another edge enters tests the second's
                // Boolean.
                EXPECT_EQ(testing::occurrences(lir, "] = compareAtoms"), index == 9 ? 1u : 0u) << lir;
                EXPECT_EQ(testing::occurrences(lir, "#compareAtoms"), index >= 4 && index < 8 ? 1u : 2u) << lir;
            }
        }
    }
}

}  // namespace
}  // namespace corvex
