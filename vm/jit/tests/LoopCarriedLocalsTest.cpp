// Locals that a loop carries from one turn to the next, which compiled code keeps in
// registers across the loop's back edge: read by a closure through the activation, by a
// handler after a throw inside the loop, changing type on the way, carried by an inner and
// an outer loop, and read after a break. Each run interpreted and compiled, with the same
// results.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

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

class LoopCarriedLocalsTest : public testing::CompiledProgramTest {};

TEST_F(LoopCarriedLocalsTest, CompiledLoopsGiveTheInterpretersResults) {
    struct Case {
        const char* method;
        int32_t a, b;  // b: the second argument, none when below 0
        const char* expected;
    } const cases[] = {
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
    };
    std::string results[2];
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const Atom global = loadProgram(kLoopProgram);
        ASSERT_NE(global, 0u);
        // Twice: the first calls compile the methods.
        for (int round = 0; round < 2; round++)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.a) + " round " + std::to_string(round));
                const Atom a = core->intToAtom(c.a);
                const std::string got = c.b < 0 ? callOutcome(global, c.method, {a}, 0)
                                                : callOutcome(global, c.method, {a, core->intToAtom(c.b)}, 0);
                EXPECT_EQ(got, c.expected);
                results[compile] += got + "\n";
            }
        core->execMgr()->setCompiler(nullptr);
    }
    EXPECT_EQ(results[1], results[0]);
    for (const char* name : {"global/closureReads", "global/caughtInLoop", "global/changing", "global/nested",
                             "global/broken"})
        EXPECT_EQ(compiled.names.count(name), 1u) << name;
}

}  // namespace
}  // namespace corvex
