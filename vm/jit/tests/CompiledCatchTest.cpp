// A throw into compiled code with handlers goes on at the method's catch entry through its
// exception frame, with no jump buffer set at the entry: the right handler of the right frame
// takes it, with the locals and the catch scope it expects, a catch-all that rethrows (a
// finally) runs on the way out, the chains of frames are as they were where the handler's
// method runs, and the stack error of a deep recursion is caught where the interpreter catches
// it. Each run interpreted and compiled, with the same results.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// outer -> middle -> inner, each with handlers. inner throws a TypeError for 0 and 3, a
// RangeError for 1 and an ArgumentError for 2, and its own SecurityError handler takes none.
// middle takes the RangeError in a catch scope and runs its "finally" (adding "m" to the
// global log) on the way out of the other errors and on its normal return. outer takes the
// TypeError in a catch scope; for 3 its handler calls inner(2), whose error leaves outer.
const char kCatchProgram[] = R"(
script {
    init {
        getlocal0
        pushscope
        findproperty log
        pushstring ""
        setproperty log
        returnvoid
    }
    method inner (n:int) : int {
        getlocal0
        pushscope
    from:
        getlocal1
        pushbyte 0
        ifeq type
        getlocal1
        pushbyte 3
        ifeq type
        getlocal1
        pushbyte 1
        ifne notRange
        findpropstrict RangeError
        pushstring "range"
        constructprop RangeError, 1
        throw
    type:
        findpropstrict TypeError
        pushstring "type"
        constructprop TypeError, 1
        throw
    notRange:
        getlocal1
        pushbyte 2
        ifne plain
        findpropstrict ArgumentError
        pushstring "argument"
        constructprop ArgumentError, 1
        throw
    plain:
        getlocal1
        returnvalue
    to:
    security:
        pop
        pushbyte -1
        returnvalue
        .try from from to to target security type SecurityError
    }
    method middle (n:int) : * {
        getlocal0
        pushscope
        getlocal1
        pushbyte 10
        multiply_i
        setlocal2
    from:
        findpropstrict inner
        getlocal1
        callproperty inner, 1
        setlocal3
    to:
        findproperty log
        getlex log
        pushstring "m"
        add
        setproperty log
        getlocal3
        returnvalue
    range:
        getlocal0
        pushscope
        newcatch 0
        dup
        setlocal 4
        dup
        pushscope
        swap
        setslot 1
        pushstring "middle "
        getlex e
        getproperty message
        add
        pushstring " "
        add
        getlocal2
        add
        popscope
        returnvalue
    finally:
        setlocal 4
        getlocal0
        pushscope
        findproperty log
        getlex log
        pushstring "m"
        add
        setproperty log
        getlocal 4
        throw
        .try from from to to target range type RangeError name e
        .try from from to to target finally
    }
    method outer (n:int) : * {
        getlocal0
        pushscope
        pushstring "kept"
        setlocal2
    from:
        findpropstrict middle
        getlocal1
        callproperty middle, 1
        returnvalue
    to:
    type:
        getlocal0
        pushscope
        newcatch 0
        dup
        setlocal3
        dup
        pushscope
        swap
        setslot 1
        getlocal1
        pushbyte 3
        ifne show
        findpropstrict inner
        pushbyte 2
        callproperty inner, 1
        pop
    show:
        pushstring "outer "
        getlex e
        getproperty message
        add
        pushstring " "
        add
        getlocal2
        add
        popscope
        returnvalue
        .try from from to to target type type TypeError name e
    }
    method down (n:int) : int {
        getlocal0
        pushscope
    from:
        findpropstrict down
        getlocal1
        increment_i
        callproperty down, 1
        returnvalue
    to:
    caught:
        getproperty errorID
        returnvalue
        .try from from to to target caught
    }
}
)";

class CompiledCatchTest : public testing::CompiledProgramTest {
protected:
    std::string logOf(Atom global) { return render(property(global, "log")); }
};

TEST_F(CompiledCatchTest, AThrowThreeFramesDeepReachesTheRightHandler) {
    struct Case {
        int32_t n;
        const char* expected;
        const char* log;
    } const cases[] = {
        {0, "result outer type kept", "m"},
        {1, "result middle range 10", ""},
        {2, "error 0\n\tat global/inner()\n\tat global/middle()\n\tat global/outer()", "m"},
        // The error of outer's handler: the frames are outer's own again.
        {3, "error 0\n\tat global/inner()\n\tat global/outer()", "m"},
        {5, "result 5", "m"},
    };
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kCatchProgram);
        ASSERT_NE(global, 0u);
        // Twice: the first calls compile the methods.
        for (int round = 0; round < 2; round++)
            for (const Case& c : cases) {
                SCOPED_TRACE("n " + std::to_string(c.n) + " round " + std::to_string(round));
                setProperty(global, "log", core->internStringLatin1("")->toAtom());
                EXPECT_EQ(callOutcome(global, "outer", {core->intToAtom(c.n)}, 3), c.expected);
                EXPECT_EQ(logOf(global), c.log);
            }
        core->execMgr()->setCompiler(nullptr);
    }
    for (const char* name : {"global/inner", "global/middle", "global/outer"})
        EXPECT_EQ(compiled.names.count(name), 1u) << name;
    // No jump buffer is set at the entry.
    EXPECT_EQ(lirOf("global/middle").find("setjmp"), std::string::npos);
}

// Every call of down is inside its own handler: the stack error of the innermost entry is
// taken by its caller's handler, and the stack serves calls again afterwards.
TEST_F(CompiledCatchTest, TheStackErrorOfADeepRecursionIsCaughtInsideIt) {
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kCatchProgram);
        ASSERT_NE(global, 0u);
        EXPECT_EQ(outcomeWithStackRoom(256 * 1024, global, "down", core->intToAtom(0), 0), "result 1023");
        EXPECT_EQ(callOutcome(global, "outer", {core->intToAtom(1)}, 0), "result middle range 10");
        core->execMgr()->setCompiler(nullptr);
    }
    EXPECT_EQ(compiled.names.count("global/down"), 1u);
}

// Methods whose bodies a handler guards, entered with their receiver pushed as their first
// scope and left with their result in their return type: an int result from an int, from a
// Number and from a String, a Number result from a String, a function called on a number (no
// object to push at the entry) and on the global, and a valueOf that throws inside the body.
const char kGuardedEntryProgram[] = R"(
method @plus (x:*) : * {
    getlocal0
    pushscope
from:
    getlocal0
    getlocal1
    add
    returnvalue
to:
caught:
    pop
    pushstring "caught"
    returnvalue
    .try from from to to target caught
}
method @boom () : * {
    pushstring "boom"
    throw
}
script {
    init {
        getlocal0
        pushscope
        returnvoid
    }
    method half (x:*) : int {
        getlocal0
        pushscope
    from:
        getlocal1
        pushbyte 2
        divide
        returnvalue
    to:
    caught:
        pop
        pushbyte -1
        returnvalue
        .try from from to to target caught
    }
    method same (x:*) : Number {
        getlocal0
        pushscope
    from:
        getlocal1
        returnvalue
    to:
    caught:
        pop
        pushbyte -1
        returnvalue
        .try from from to to target caught
    }
    method onNumber (x:*) : * {
        newfunction @plus
        pushbyte 3
        getlocal1
        call 1
        returnvalue
    }
    method onGlobal (x:*) : * {
        newfunction @plus
        getlocal0
        getlocal1
        call 1
        typeof
        returnvalue
    }
    method failing () : * {
        pushstring "valueOf"
        newfunction @boom
        newobject 1
        returnvalue
    }
}
)";

TEST_F(CompiledCatchTest, AGuardedBodysEntryAndResultAreThoseOfEveryOtherBody) {
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kGuardedEntryProgram);
        ASSERT_NE(global, 0u);
        const Atom failing = callMethod(global, "failing", {});
        struct Case {
            const char* method;
            Atom argument;
            const char* expected;
        } const cases[] = {
            {"half", core->intToAtom(8), "result 4"},
            {"half", core->intToAtom(5), "result 2"},
            {"half", core->internStringLatin1("7")->toAtom(), "result 3"},
            {"half", failing, "result -1"},
            {"same", core->internStringLatin1("2.5")->toAtom(), "result 2.5"},
            {"same", core->intToAtom(6), "result 6"},
            {"onNumber", core->intToAtom(4), "result 7"},
            {"onNumber", failing, "result caught"},
            {"onGlobal", core->intToAtom(4), "result string"},
        };
        // Twice: the first calls compile the methods.
        for (int round = 0; round < 2; round++)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.method) + " round " + std::to_string(round));
                EXPECT_EQ(callOutcome(global, c.method, {c.argument}, 0), c.expected);
            }
        core->execMgr()->setCompiler(nullptr);
    }
}

// Guarded methods that script code calls, which run in the loop of the caller's run: drive
// (no handlers) calls guard for 0 to n-1, which catches what plainCall's callee thrower
// throws for every third value (a throw from a call nested in the guarded body), and calls
// withFinally, whose catch-all runs its "finally" and throws again into guard; sorter's
// comparator throws from inside the native sort; chain guards each of 300 levels, the
// deepest throws, and each level rethrows but every 50th, which returns its depth: more
// levels than an activation's reserve holds. The log shows the order of the handlers.
const char kLoopGuardedProgram[] = R"(
script {
    init {
        getlocal0
        pushscope
        findproperty log
        pushstring ""
        setproperty log
        returnvoid
    }
    method thrower (i:int) : int {
        getlocal0
        pushscope
        getlocal1
        pushbyte 3
        modulo
        pushbyte 0
        ifne plain
        findpropstrict Error
        pushstring "thrown"
        constructprop Error, 1
        throw
    plain:
        getlocal1
        returnvalue
    }
    method plainCall (i:int) : int {
        getlocal0
        pushscope
        findpropstrict thrower
        getlocal1
        callproperty thrower, 1
        pushbyte 1
        add_i
        returnvalue
    }
    method withFinally (i:int) : int {
        getlocal0
        pushscope
    from:
        getlocal1
        pushbyte 4
        modulo
        pushbyte 1
        ifne returns
        findpropstrict Error
        pushstring "in try"
        constructprop Error, 1
        throw
    returns:
        findproperty log
        getlex log
        pushstring "f"
        add
        setproperty log
        getlocal1
        returnvalue
    to:
    finally:
        setlocal2
        getlocal0
        pushscope
        findproperty log
        getlex log
        pushstring "F"
        add
        setproperty log
        getlocal2
        throw
        .try from from to to target finally
    }
    method guard (i:int) : int {
        getlocal0
        pushscope
    from:
        findpropstrict plainCall
        getlocal1
        callproperty plainCall, 1
        findpropstrict withFinally
        getlocal1
        callproperty withFinally, 1
        add_i
        returnvalue
    to:
    caught:
        pop
        getlocal0
        pushscope
        findproperty log
        getlex log
        pushstring "c"
        add
        setproperty log
        pushbyte -100
        returnvalue
        .try from from to to target caught
    }
    method drive (n:int) : * {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
        jump test
    body:
        label
        getlocal3
        findpropstrict guard
        getlocal2
        callproperty guard, 1
        add_i
        setlocal3
        inclocal_i 2
    test:
        getlocal2
        getlocal1
        iflt body
        getlocal3
        pushstring " "
        add
        getlex log
        add
        returnvalue
    }
    method compare (a:*, b:*) : * {
        getlocal1
        pushbyte 13
        ifne ok
        pushstring "thirteen"
        throw
    ok:
        getlocal1
        getlocal2
        subtract
        returnvalue
    }
    method sorter (n:int) : * {
        getlocal0
        pushscope
    from:
        pushbyte 5
        getlocal1
        pushbyte 2
        pushbyte 1
        newarray 4
        dup
        findpropstrict compare
        getproperty compare
        callpropvoid sort, 1
        pushstring ","
        callproperty join, 1
        returnvalue
    to:
    caught:
        pushstring "caught "
        swap
        add
        returnvalue
        .try from from to to target caught
    }
    method chain (n:int) : int {
        getlocal0
        pushscope
        getlocal1
        pushbyte 0
        ifne deeper
        findpropstrict Error
        pushstring "bottom"
        constructprop Error, 1
        throw
    deeper:
    from:
        findpropstrict chain
        getlocal1
        decrement_i
        callproperty chain, 1
        returnvalue
    to:
    caught:
        setlocal2
        getlocal1
        pushbyte 50
        modulo
        pushbyte 0
        ifeq keep
        getlocal2
        throw
    keep:
        getlocal1
        returnvalue
        .try from from to to target caught
    }
}
)";

TEST_F(CompiledCatchTest, GuardedMethodsThatScriptCallsCatchAsOnTheirOwn) {
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kLoopGuardedProgram);
        ASSERT_NE(global, 0u);
        // 0 to 7: thrower throws for 0, 3 and 6, withFinally for 1 and 5; the others give
        // (i + 1) + i.
        EXPECT_EQ(callOutcome(global, "drive", {core->intToAtom(8)}, 0), "result -471 cFcfcfFccf");
        EXPECT_EQ(callOutcome(global, "sorter", {core->intToAtom(7)}, 0), "result 1,2,5,7");
        EXPECT_EQ(callOutcome(global, "sorter", {core->intToAtom(13)}, 0), "result caught thirteen");
        EXPECT_EQ(callOutcome(global, "chain", {core->intToAtom(300)}, 0), "result 50");
        EXPECT_EQ(callOutcome(global, "chain", {core->intToAtom(49)}, 0), "error 0\n");
        core->execMgr()->setCompiler(nullptr);
    }
}

}  // namespace
}  // namespace corvex
