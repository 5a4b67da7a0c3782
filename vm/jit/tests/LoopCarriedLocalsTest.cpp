// Locals that a loop carries from one turn to the next, which compiled code keeps in
// registers across the loop's back edge: read by a closure through the activation, by a
// handler after a throw inside the loop, changing type on the way, carried by an inner and
// an outer loop, and read after a break. Each run interpreted and compiled, with the same
// results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// Each backward branch lands on a label instruction. The loops other than broken's start with a
// jump to their test, so they may take no turn at all, while broken runs its body at least once.
// closureReads stores s in slot 1 just before the call, because seen() reads kept from the
// activation and not local 3; without the store it would return an older value. caughtInLoop adds
// i before comparing it with stop, so the handler's sum includes the turn that throws. In
// changing, the 0.5 and the "s" are added in one turn each, so local 2 reaches the loop head with
// differing types.
const char kLoopProgram[] = R"(
script {
    init {
        getlocal0
        pushscope
        returnvoid
    }
    ; s = s + seen() + i, with seen() the closure's read of the activation's copy of s.
    method closureReads (n:int) : int need_activation {
        newactivation
        dup
        setlocal2
        pushscope
        pushbyte 0
        setlocal3
        pushbyte 0
        setlocal 4
        jump test
    body:
        label
        getlocal2
        getlocal3
        setslot 1
        getlocal3
        newfunction @seen
        pushnull
        call 0
        convert_i
        add_i
        getlocal 4
        add_i
        setlocal3
        inclocal_i 4
    test:
        getlocal 4
        getlocal1
        iflt body
        getlocal3
        returnvalue
        var kept : int
    }
    ; s += i on every turn; at i == stop the loop throws, and the handler gives 1000 + s.
    method caughtInLoop (n:int, stop:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal3
        pushbyte 0
        setlocal 4
    from:
        jump test
    body:
        label
        getlocal3
        getlocal 4
        add_i
        setlocal3
        getlocal 4
        getlocal2
        ifne skip
        findpropstrict Error
        pushstring "stop"
        constructprop Error, 1
        throw
    skip:
        inclocal_i 4
    test:
        getlocal 4
        getlocal1
        iflt body
        getlocal3
        returnvalue
    to:
    handler:
        pop
        getlocal3
        pushshort 1000
        add_i
        returnvalue
        .try from from to to target handler type Error
    }
    ; v = v + i untyped: an int, a Number from i == 1 on, a String from i == 3 on.
    method changing (n:int) : * {
        pushbyte 0
        coerce_a
        setlocal2
        pushbyte 0
        setlocal3
        jump test
    body:
        label
        getlocal2
        getlocal3
        add
        setlocal2
        getlocal3
        pushbyte 1
        ifne notHalf
        getlocal2
        pushdouble 0.5
        add
        setlocal2
    notHalf:
        getlocal3
        pushbyte 3
        ifne notText
        getlocal2
        pushstring "s"
        add
        setlocal2
    notText:
        inclocal_i 3
    test:
        getlocal3
        getlocal1
        iflt body
        getlocal2
        returnvalue
    }
    ; for i below n, for j below i: sum += i * j + 0.25, in a Number.
    method nested (n:int) : Number {
        pushbyte 0
        convert_d
        setlocal2
        pushbyte 0
        setlocal3
        jump outerTest
    outer:
        label
        pushbyte 0
        setlocal 4
        jump innerTest
    inner:
        label
        getlocal2
        getlocal3
        getlocal 4
        multiply_i
        add
        pushdouble 0.25
        add
        convert_d
        setlocal2
        inclocal_i 4
    innerTest:
        getlocal 4
        getlocal3
        iflt inner
        inclocal_i 3
    outerTest:
        getlocal3
        getlocal1
        iflt outer
        getlocal2
        returnvalue
    }
    ; s += 3 * i until s passes n, then 10 * s + i: the break leaves both in use.
    method broken (n:int) : int {
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
    top:
        label
        getlocal2
        getlocal3
        pushbyte 3
        multiply_i
        add_i
        setlocal2
        getlocal2
        getlocal1
        ifgt out
        inclocal_i 3
        jump top
    out:
        getlocal2
        pushbyte 10
        multiply_i
        getlocal3
        add_i
        returnvalue
    }
}
method @seen () : int {
    findpropstrict kept
    getproperty kept
    returnvalue
}
)";

// Loops whose every turn calls a script method with a rest array, which is given none of the
// caller's cells: whatever reads the frame after a throw, an interrupt, an escaping rest array
// or collections during the calls finds the sum and the counter as the turns left them.
const char kCallingLoopProgram[] = R"(
script {
    init {
        getlocal0
        pushscope
        returnvoid
    }
    ; sum += picked(i, i + 1, i + 2, stop) while i < n; picked throws at i == stop, and the
    ; handler gives 1000 * sum + i.
    method callerCatches (n:int, stop:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal3
        pushbyte 0
        setlocal 4
    from:
        jump test
    body:
        label
        getlocal3
        findpropstrict picked
        getlocal 4
        getlocal 4
        pushbyte 1
        add_i
        getlocal 4
        pushbyte 2
        add_i
        getlocal2
        callproperty picked, 4
        convert_i
        add_i
        setlocal3
        inclocal_i 4
    test:
        getlocal 4
        getlocal1
        iflt body
        getlocal3
        returnvalue
    to:
    handler:
        pop
        getlocal3
        pushshort 1000
        multiply_i
        getlocal 4
        add_i
        returnvalue
        .try from from to to target handler type Error
    }
    ; sum += picked(i, i + 1, i + 2, -1) while i < n; whatever the handler takes, it gives
    ; sum - 4 * i + 7, which is 7 where the sum and the counter agree.
    method steady (n:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
    from:
        jump test
    body:
        label
        getlocal2
        findpropstrict picked
        getlocal3
        getlocal3
        pushbyte 1
        add_i
        getlocal3
        pushbyte 2
        add_i
        pushbyte -1
        callproperty picked, 4
        convert_i
        add_i
        setlocal2
        inclocal_i 3
    test:
        getlocal3
        getlocal1
        iflt body
        getlocal2
        returnvalue
    to:
    handler:
        pop
        getlocal2
        getlocal3
        pushbyte 4
        multiply_i
        subtract_i
        pushbyte 7
        add_i
        returnvalue
        .try from from to to target handler type Error
    }
    ; sum += kept(i, i + 1, i + 2), kept leaving each rest array in the global's last: sum plus
    ; 1000 * last[1] and last.length.
    method escaping (n:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
        jump test
    body:
        label
        getlocal2
        findpropstrict kept
        getlocal3
        getlocal3
        pushbyte 1
        add_i
        getlocal3
        pushbyte 2
        add_i
        callproperty kept, 3
        convert_i
        add_i
        setlocal2
        inclocal_i 3
    test:
        getlocal3
        getlocal1
        iflt body
        getlocal2
        findpropstrict last
        getproperty last
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        pushshort 1000
        multiply_i
        add_i
        findpropstrict last
        getproperty last
        getproperty length
        convert_i
        add_i
        returnvalue
    }
    ; sum += churn(i, i + 1, i + 2) and s += "x" while i < n, churn making arrays enough for
    ; collections on the way: 100000 * sum + s.length.
    method collecting (n:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
        pushbyte 0
        setlocal3
        pushstring ""
        coerce_a
        setlocal 4
        jump test
    body:
        label
        getlocal2
        findpropstrict churn
        getlocal3
        getlocal3
        pushbyte 1
        add_i
        getlocal3
        pushbyte 2
        add_i
        callproperty churn, 3
        convert_i
        add_i
        setlocal2
        getlocal 4
        pushstring "x"
        add
        setlocal 4
        inclocal_i 3
    test:
        getlocal3
        getlocal1
        iflt body
        getlocal2
        pushint 100000
        multiply_i
        getlocal 4
        getproperty length
        convert_i
        add_i
        returnvalue
    }
    ; rest[1] - rest[0] + rest.length, throwing where i is rest[2].
    method picked (i:int, ...) : int need_rest {
        getlocal0
        pushscope
        getlocal1
        getlocal2
        pushbyte 2
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        ifne fine
        findpropstrict Error
        pushstring "stop"
        constructprop Error, 1
        throw
    fine:
        getlocal2
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        getlocal2
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        subtract_i
        getlocal2
        getproperty length
        convert_i
        add_i
        returnvalue
    }
    method kept (i:int, ...) : int need_rest {
        getlocal0
        pushscope
        findproperty last
        getlocal2
        setproperty last
        getlocal2
        getproperty length
        convert_i
        returnvalue
    }
    ; Forty arrays of the rest array and a count: rest[1] - rest[0].
    method churn (i:int, ...) : int need_rest {
        pushbyte 0
        setlocal3
        jump test
    body:
        label
        getlocal2
        getlocal3
        newarray 2
        pop
        inclocal_i 3
    test:
        getlocal3
        pushbyte 40
        iflt body
        getlocal2
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        getlocal2
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        convert_i
        subtract_i
        returnvalue
    }
}
)";

struct LoopCase {
    const char* method;
    int32_t a, b;  // b: the second argument, none when below 0
    const char* expected;
};

class LoopCarriedLocalsTest : public testing::CompiledProgramTest {
protected:
    // Each case twice interpreted and twice compiled (the first calls compile the methods):
    // the expected results, the same both ways, and the methods named compiled.
    void expectResults(const char* program, const std::vector<LoopCase>& cases,
                       std::initializer_list<const char*> methods) {
        // Indexed by the compile flag: 0 gathers the interpreter's texts, 1 those of the compiling
        // pass, one line for each call in the same order.
        std::string results[2];
        for (const bool compile : {false, true}) {
            SCOPED_TRACE(compile ? "compiled" : "interpreted");
            core->execMgr()->setCompiler(compile ? &jit : nullptr);
            const Atom global = loadProgram(program);
            // A fatal failure returns from this helper only; the calling test goes on after it.
            ASSERT_NE(global, 0u);
            for (int round = 0; round < 2; round++)
                for (const LoopCase& c : cases) {
                    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.a) + " round " +
                                 std::to_string(round));
                    const Atom a = core->intToAtom(c.a);
                    // Methods such as nested declare one parameter, so a b of -1 leaves the second
                    // argument out. A stop of 0 is a real argument and is passed.
                    const std::string got = c.b < 0 ? callOutcome(global, c.method, {a}, 0)
                                                    : callOutcome(global, c.method, {a, core->intToAtom(c.b)}, 0);
                    // Not fatal, so the remaining cases still run and both result strings stay
                    // complete.
                    EXPECT_EQ(got, c.expected);
                    results[compile] += got + "\n";
                }
            core->execMgr()->setCompiler(nullptr);
        }
        // Implied when every case above met its expected text; after a failure it tells whether
        // the two modes disagree or share a wrong answer.
        EXPECT_EQ(results[1], results[0]);
        // Without this check the test would pass even if the second pass had been interpreted
        // throughout. The names carry the prefix global/, as in global/nested.
        for (const char* name : methods) EXPECT_EQ(compiled.names.count(name), 1u) << name;
    }
};

// The small arguments reach the edges of the loops: closureReads and nested with 0 take no turn,
// and caughtInLoop with stop 0 leaves by the throw in its first turn. With n 10 and stop 20
// nothing is thrown, so the handler stays out of the result.
TEST_F(LoopCarriedLocalsTest, CompiledLoopsGiveTheInterpretersResults) {
    // In closureReads seen() returns s itself, so a turn makes s = 2 * s + i: five turns give 0,
    // 1, 4, 11, 26, and forty give 2^40 - 41, whose low 32 bits are -41. caughtInLoop with stop 4
    // has summed 0 to 4, so 1000 + 10. changing with 6 goes 0, 1.5, 3.5, "6.5s", "6.5s4",
    // "6.5s45". nested with 4 adds products worth 11 and six quarters. broken with 100 stops at i
    // = 8, where s is 108, so 1080 + 8.
    expectResults(kLoopProgram,
                  {
                      {"closureReads", 0, -1, "result 0"},
                      {"closureReads", 1, -1, "result 0"},
                      {"closureReads", 5, -1, "result 26"},
                      {"closureReads", 40, -1, "result -41"},
                      {"caughtInLoop", 10, 20, "result 45"},
                      {"caughtInLoop", 10, 4, "result 1010"},
                      {"caughtInLoop", 10, 0, "result 1000"},
                      {"changing", 1, -1, "result 0"},
                      {"changing", 3, -1, "result 3.5"},
                      {"changing", 6, -1, "result 6.5s45"},
                      {"nested", 0, -1, "result 0"},
                      {"nested", 4, -1, "result 12.5"},
                      {"nested", 30, -1, "result 90443.75"},
                      {"broken", 0, -1, "result 31"},
                      {"broken", 100, -1, "result 1088"},
                  },
                  {"global/closureReads", "global/caughtInLoop", "global/changing", "global/nested", "global/broken"});
}

// A throw in the callee caught by the loop's handler, which reads the sum and the counter; a
// rest array kept past its call; arrays and strings made during the calls.
TEST_F(LoopCarriedLocalsTest, LoopsThatCallKeepTheirCellsForWhatReadsTheFrame) {
    // picked gets the rest array [i + 1, i + 2, stop] and returns 1 + 3 = 4, so ten turns give 40.
    // It throws before that turn's sum is stored: stop 7 leaves sum 28 and i 7, so 28007. kept
    // returns 2, the length of [i + 1, i + 2]; escaping with 50 has sum 100, last[1] = 49 + 2 = 51
    // and length 2, so 100 + 51000 + 2 = 51102. churn returns 1, so collecting with 3000 gives
    // 300000000 + 3000, which still fits an int.
    expectResults(kCallingLoopProgram,
                  {
                      {"callerCatches", 10, 100, "result 40"},
                      {"callerCatches", 10, 0, "result 0"},
                      {"callerCatches", 10, 1, "result 4001"},
                      {"callerCatches", 10, 7, "result 28007"},
                      {"callerCatches", 300, 250, "result 1000250"},
                      {"escaping", 1, -1, "result 2004"},
                      {"escaping", 50, -1, "result 51102"},
                      {"collecting", 0, -1, "result 0"},
                      {"collecting", 3000, -1, "result 300003000"},
                  },
                  {"global/callerCatches", "global/picked", "global/escaping", "global/kept", "global/collecting",
                   "global/churn"});
    // The arrays made during the calls are enough for collections to run under them.
    core->execMgr()->setCompiler(&jit);
    const Atom global = loadProgram(kCallingLoopProgram);
    // Read after the load, so that sweeps made while loading do not count.
    const uint32_t before = core->getGC()->sweeps();
    // churn makes 40 arrays a call and pops each one, so this run makes 120000 of them, besides
    // the rest arrays and the growing string.
    EXPECT_EQ(callOutcome(global, "collecting", {core->intToAtom(3000)}, 0), "result 300003000");
    core->execMgr()->setCompiler(nullptr);
    // The result alone could be right with no sweep at all; this shows that at least one ran while
    // the loop was carrying its sum, counter and string.
    EXPECT_GT(core->getGC()->sweeps(), before);
}

// An interrupt raised while the loop runs, served in the loop or at the callee's entry, throws
// an error the loop's handler catches: the sum and the counter it reads agree.
TEST_F(LoopCarriedLocalsTest, AnInterruptDuringALoopThatCallsFindsItsCellsInStep) {
    core->onInterrupt = [this](int32_t) {
        // steady's handler takes type Error, so an object of an unrelated class would pass it by
        // and end the call.
        ClassClosure* errorClass = toplevel->builtinClass(Toplevel::kErrorClass);
        // Slot 0 is the receiver's place and is not counted, so construct gets 2, for the message
        // and the number.
        Atom argv[3] = {nullObjectAtom, core->internStringLatin1("interrupted")->toAtom(), core->intToAtom(1502)};
        core->throwException(Exception::create(core, errorClass->construct(2, argv)));
    };
    // The handler's sum - 4 * i + 7 does not depend on when the interrupt lands: after 1000 turns
    // it is 4000 - 4000 + 7. A counter one turn behind the sum would give 11, one ahead of it 3. A
    // loop that ran to its end would return 4 * 2^30, which wraps to 0, so a result of 7 also
    // shows that the handler ran.
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kCallingLoopProgram);
        ASSERT_NE(global, 0u);
        // A short run first compiles the methods.
        EXPECT_EQ(callOutcome(global, "steady", {core->intToAtom(3)}, 0), "result 12");
        // Shared with the raiser thread, hence atomic. The thread is joined within the same turn
        // of the loop, so the reference its lambda holds stays valid.
        std::atomic<bool> done{false};
        // A std::thread destroyed while joinable ends the process, so use only EXPECT checks
        // between here and the join: an ASSERT would return past it.
        std::thread raiser([&] {
            // The delay gives steady time to get into its loop. The instructions before the label
            // from lie outside the .try range, so an error thrown there would not reach the
            // handler.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Skipped when the call has already returned, since no loop would be left to serve the
            // interrupt.
            if (!done.load()) core->raiseInterrupt(1);
        });
        // Far more turns than run before the interrupt.
        EXPECT_EQ(callOutcome(global, "steady", {core->intToAtom(1 << 30)}, 0), "result 7");
        // Setting done keeps a raiser that is still asleep from raising, and the join waits for
        // one already past its check, so this thread raises nothing after clearInterrupt.
        done = true;
        raiser.join();
        core->execMgr()->setCompiler(nullptr);
        core->clearInterrupt();
    }
    // The callback captures this test object, so it is taken off core before the test ends.
    core->onInterrupt = nullptr;
    // Both passes expect the same 7, so only this check tells that steady was compiled at all.
    EXPECT_EQ(compiled.names.count("global/steady"), 1u);
}

}  // namespace
}  // namespace corvex
