// Methods without loops or handlers link their record into the core's chain only on the paths
// that call something: those paths still make every check of an entry (the stack's limit,
// what the caller passed on of the time limit, the sampler's request) and an error raised on
// them has the interpreter's stack trace.
#include <gtest/gtest.h>

#include <string>

#include "vm/core/ExceptionFrame.h"
#include "vm/core/StackTrace.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char kProgram[] = R"(
script {
    init {
        returnvoid
    }
    method down (n:int) : int {
        getlocal0
        pushscope
        getlocal1
        pushbyte 0
        iflt leaf
        findpropstrict down
        getlocal1
        increment_i
        callproperty down, 1
        returnvalue
    leaf:
        getlocal1
        returnvalue
    }
    method field (o:*) : * {
        getlocal0
        pushscope
        getlocal1
        getproperty x
        returnvalue
    }
    method outer (o:*) : * {
        getlocal0
        pushscope
        findpropstrict field
        getlocal1
        callproperty field, 1
        returnvalue
    }
    method lengthOf (s:String) : int {
        getlocal0
        pushscope
        getlocal1
        getproperty length
        returnvalue
    }
    method measure (s:String) : int {
        getlocal0
        pushscope
        findpropstrict lengthOf
        getlocal1
        callproperty lengthOf, 1
        returnvalue
    }
    method asInt (o:*) : int {
        getlocal0
        pushscope
        getlocal1
        convert_i
        returnvalue
    }
    method toInt (o:*) : int {
        getlocal0
        pushscope
        findpropstrict asInt
        getlocal1
        callproperty asInt, 1
        returnvalue
    }
    method below (o:*) : * {
        getlocal0
        pushscope
        getlocal1
        pushbyte 5
        coerce_a
        lessthan
        returnvalue
    }
    method half (o:*) : * {
        getlocal0
        pushscope
        getlocal1
        pushbyte 2
        divide
        returnvalue
    }
    method fresh () : * {
        newobject 0
        returnvalue
    }
    ; An object whose valueOf and toString both give objects: no primitive to convert.
    method noPrimitive (unused:*) : int {
        getlocal0
        pushscope
        findpropstrict asInt
        pushstring "valueOf"
        getlex fresh
        pushstring "toString"
        getlex fresh
        newobject 2
        callproperty asInt, 1
        returnvalue
    }
    method noPrimitiveBelow (unused:*) : * {
        getlocal0
        pushscope
        findpropstrict below
        pushstring "valueOf"
        getlex fresh
        pushstring "toString"
        getlex fresh
        newobject 2
        callproperty below, 1
        returnvalue
    }
}
)";

class LateRecordTest : public testing::CompiledProgramTest {};

// A recursion without a loop, its call on a branch: the stack check comes with the link, so
// that it ends with the stack error, not by running the machine stack out.
TEST_F(LateRecordTest, RecursionOnThePathThatCallsEndsWithTheStackError) {
    std::string reference;
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kProgram);
        ASSERT_NE(global, 0u);
        // The leaf path first, which calls nothing.
        EXPECT_EQ(callOutcome(global, "down", {core->intToAtom(-3)}, 0), "result -3");
        const std::string deep = outcomeWithStackRoom(512 * 1024, global, "down", core->intToAtom(0), 2);
        EXPECT_EQ(deep, "error 1023\n\tat global/down()\n\tat global/down()");
        if (!compile)
            reference = deep;
        else
            EXPECT_EQ(deep, reference);
        core->execMgr()->setCompiler(nullptr);
    }
    EXPECT_EQ(compiled.names.count("global/down"), 1u);
    // Linked late: the checks come after the method's own compare, on the path of the call.
    const std::string lir = lirOf("global/down");
    const size_t compare = lir.find(" = lti ");
    ASSERT_NE(compare, std::string::npos) << lir;
    EXPECT_GT(lir.find("takeSample"), compare) << lir;
    EXPECT_GT(lir.find("handleStackOverflowMethodEnv"), compare) << lir;
    EXPECT_NE(lir.find("handleStackOverflowMethodEnv"), std::string::npos) << lir;
}

// Errors raised by a helper and by a dead end of a method that called nothing before: the
// record is on the chain while they are made.
TEST_F(LateRecordTest, ErrorsOfAMethodThatCalledNothingBeforeCarryItsFrame) {
    struct Case {
        const char* method;
        Atom argument;
        const char* expected;
    };
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kProgram);
        ASSERT_NE(global, 0u);
        const Case cases[] = {
            {"outer", nullObjectAtom, "error 1009\n\tat global/field()\n\tat global/outer()"},
            {"outer", undefinedAtom, "error 1010\n\tat global/field()\n\tat global/outer()"},
            {"measure", nullObjectAtom, "error 1009\n\tat global/lengthOf()\n\tat global/measure()"},
            {"measure", core->internStringLatin1("abc")->toAtom(), "result 3"},
            // The conversion of an atom that is not an int, on its way out of line.
            {"toInt", core->intToAtom(-9), "result -9"},
            {"toInt", core->doubleToAtom(2.75), "result 2"},
            {"toInt", core->doubleToAtom(4294967297.0), "result 1"},
            {"toInt", core->internStringLatin1("12")->toAtom(), "result 12"},
            {"toInt", undefinedAtom, "result 0"},
            {"noPrimitive", undefinedAtom, "error 1050\n\tat global/asInt()\n\tat global/noPrimitive()"},
            // A Number boxed as an int atom in line, and as a double on its way out of line.
            {"half", core->intToAtom(8), "result 4"},
            {"half", core->intToAtom(3), "result 1.5"},
            {"half", core->doubleToAtom(1e300), "result 5e+299"},
            // A compare of two atoms that are not both ints, on its way out of line.
            {"below", core->intToAtom(4), "result true"},
            {"below", core->doubleToAtom(5.5), "result false"},
            {"below", core->internStringLatin1("3")->toAtom(), "result true"},
            {"below", undefinedAtom, "result false"},
            {"noPrimitiveBelow", undefinedAtom, "error 1050\n\tat global/below()\n\tat global/noPrimitiveBelow()"},
        };
        // Twice: the first calls compile the methods.
        for (int round = 0; round < 2; round++)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.method) + " " + std::to_string(round));
                EXPECT_EQ(callOutcome(global, c.method, {c.argument}, 2), c.expected);
            }
        core->execMgr()->setCompiler(nullptr);
    }
    for (const char* name : {"global/field", "global/outer", "global/lengthOf", "global/measure", "global/asInt",
                             "global/below", "global/half"})
        EXPECT_EQ(compiled.names.count(name), 1u) << name;
}

}  // namespace
}  // namespace corvex
