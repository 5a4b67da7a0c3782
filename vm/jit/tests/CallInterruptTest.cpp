// Interrupts reach code that only calls: a call from script code passes the time limit on to
// the script method it enters, which serves a pending interrupt at its entry, whereas native
// code passes nothing on. Interpreted and compiled alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vm/core/ExceptionFrame.h"
#include "vm/core/SampleHook.h"
#include "vm/jit/tests/CompiledNames.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

constexpr int32_t kTimeLimit = 1;

// spin counts to its argument in a loop that a catch-all handler covers; wrap calls it under
// a catch-all handler of its own.
// Each call of twice below depth 40 calls itself twice under a handler that takes every
// error: 2^40 calls, no loop. The script's initializer starts it, or does nothing; probe is
// forward-only and calls a forward-only helper and a builtin.
const char kRecursingInit[] = R"(
    init {
        getlocal0
        pushscope
        findpropstrict twice
        pushbyte 0
        callpropvoid twice, 1
        returnvoid
    }
)";
// The same recursion without the handler: a method without loops or handlers, which links
// its record on the path that calls only.
const char kBareInit[] = R"(
    init {
        getlocal0
        pushscope
        findpropstrict bare
        pushbyte 0
        callpropvoid bare, 1
        returnvoid
    }
)";
// pair is passed the time limit on by the initializer; gate returns at once when given 0 and
// calls itself otherwise, and is entered again by native code as an object's valueOf.
const char kPairInit[] = R"(
    init {
        getlocal0
        pushscope
        findpropstrict pair
        callpropvoid pair, 0
        returnvoid
    }
)";
const char kIdleInit[] = R"(
    init {
        returnvoid
    }
)";
const char kMethods[] = R"(
    method twice (n:int) : * {
        getlocal0
        pushscope
        getlocal1
        pushbyte 40
        ifge done
    from:
        findpropstrict twice
        getlocal1
        increment_i
        callpropvoid twice, 1
        findpropstrict twice
        getlocal1
        increment_i
        callpropvoid twice, 1
    to:
        returnvoid
    handler:
        pop
        returnvoid
    done:
        returnvoid
        .try from from to to target handler
    }
    method bare (n:int) : * {
        getlocal0
        pushscope
        getlocal1
        pushbyte 40
        ifge done
        findpropstrict bare
        getlocal1
        increment_i
        callpropvoid bare, 1
        findpropstrict bare
        getlocal1
        increment_i
        callpropvoid bare, 1
    done:
        returnvoid
    }
    method spin (n:int) : int {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
    from:
        jump check
    body:
        label
        inclocal_i 2
    check:
        getlocal2
        getlocal1
        iflt body
    to:
        getlocal2
        returnvalue
    handler:
        pop
        pushbyte -1
        returnvalue
        .try from from to to target handler
    }
    method wrap (n:int) : int {
        getlocal0
        pushscope
    from:
        findpropstrict spin
        getlocal1
        callproperty spin, 1
        returnvalue
    to:
    handler:
        pop
        pushbyte -2
        returnvalue
        .try from from to to target handler
    }
    method probe (n:int) : int {
        getlocal0
        pushscope
        findpropstrict helper
        getlocal1
        callproperty helper, 1
        returnvalue
    }
    method pair () : * {
        getlocal0
        pushscope
        findpropstrict gate
        pushbyte 0
        callpropvoid gate, 1
        pushstring "valueOf"
        getlex gate
        newobject 1
        pushbyte 1
        add
        returnvalue
    }
    method gate (n:int = 1) : int {
        getlocal0
        pushscope
        getlocal1
        pushbyte 0
        ifgt deeper
        pushbyte 0
        returnvalue
    deeper:
        findpropstrict gate
        pushbyte 0
        callproperty gate, 1
        increment_i
        returnvalue
    }
    method helper (n:int) : int {
        getlocal0
        pushscope
        getlex Math
        getlocal1
        pushbyte 3
        callproperty max, 2
        convert_i
        returnvalue
    }
}
)";

class CallInterruptTest : public testing::CompilingWorldTest {
protected:
    void SetUp() override {
        CompilingWorldTest::SetUp();
        jit.setListener(&compiled);
        // The time limit's error, as an embedder raises it: no handler takes it.
        core->onInterrupt = [this](int32_t) {
            ClassClosure* errorClass = toplevel->builtinClass(Toplevel::kErrorClass);
            Atom argv[3] = {nullObjectAtom, core->internStringLatin1("time limit")->toAtom(), core->intToAtom(1502)};
            Exception* e = Exception::create(core, errorClass->construct(2, argv));
            e->flags |= Exception::kUncatchable;
            core->throwException(e);
        };
    }
    void TearDown() override {
        if (core) core->onInterrupt = nullptr;
        jit.setListener(nullptr);
        CompilingWorldTest::TearDown();
    }
    testing::CompiledNames compiled;
    // The program's script, loaded; its initializer not yet run.
    ScriptEnv* loadProgram(const char* init) {
        ScriptEnv* env = nullptr;
        const Atom thrown = load(std::string("script {") + init + kMethods, &env);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        return env;
    }
    // The program with the idle initializer, run compiled or interpreted (the compiler stays
    // attached or detached): its global, or 0 when it could not run.
    Atom idleGlobal(bool compile) {
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        ScriptEnv* env = loadProgram(kIdleInit);
        if (!env || thrownBy([&] { core->runScript(env); }) != 0) return 0;
        return env->global()->toAtom();
    }
};

TEST_F(CallInterruptTest, CallOnlyRecursionEndsAtTheTimeLimit) {
    struct Case {
        const char* init;
        const char* method;
    } const cases[] = {{kRecursingInit, "global/twice"}, {kBareInit, "global/bare"}};
    for (const Case& c : cases)
        for (const bool compile : {false, true}) {
            SCOPED_TRACE(std::string(c.method) + (compile ? " compiled" : " interpreted"));
            core->execMgr()->setCompiler(compile ? &jit : nullptr);
            ScriptEnv* env = loadProgram(c.init);
            ASSERT_NE(env, nullptr);
            core->interrupts.clear();
            const double limit = 0.3;
            std::atomic<bool> done{false};
            std::thread watchdog([&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
                while (!done.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!done.load()) core->raiseInterrupt(kTimeLimit);
            });
            const auto start = std::chrono::steady_clock::now();
            const Atom thrown = thrownBy([&] { core->runScript(env, true); });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            done = true;
            watchdog.join();
            core->execMgr()->setCompiler(nullptr);
            // The time limit's own error, at the limit's order of magnitude (without the entry's
            // poll the run takes 2^40 calls).
            EXPECT_EQ(errorIdOf(thrown), 1502) << describeError(thrown);
            EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTimeLimit});
            EXPECT_LT(seconds, 60 * limit);
            std::string names;
            for (const std::string& n : compiled.names) names += n + " ";
            EXPECT_EQ(compiled.names.count(c.method), compile ? 1u : 0u) << names;
            core->clearInterrupt();
        }
}

// Native code passes nothing on: a forward-only method it calls, what that calls in turn and a
// builtin it calls run to their end with the reason still waiting, for the next poll of script
// code. A script's initializer run under the limit is interrupted at its entry.
TEST_F(CallInterruptTest, NativeCallersPassNothingOn) {
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        const Atom global = idleGlobal(compile);
        ASSERT_NE(global, 0u);
        const Atom math = toplevel->builtinClass(Toplevel::kMathClass)->toAtom();
        struct Case {
            const char* what;
            Atom receiver;
            const char* method;
            Atom argument;
            int32_t result;
        } const cases[] = {
            {"forward-only method calling another and a builtin", global, "probe", core->intToAtom(9), 9},
            {"the same, through the builtin's lower bound", global, "probe", core->intToAtom(1), 3},
            {"builtin", math, "abs", core->intToAtom(-4), 4},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Twice: the first calls may have compiled the methods.
            for (int round = 0; round < 2; round++) {
                core->interrupts.clear();
                core->raiseInterrupt(kTimeLimit);
                Atom result = 0;
                const Atom thrown = thrownBy([&] { result = callMethod(c.receiver, c.method, {c.argument}); });
                EXPECT_EQ(thrown, 0u) << describeError(thrown);
                EXPECT_EQ(result, core->intToAtom(c.result));
                EXPECT_TRUE(core->interrupts.empty());
                EXPECT_EQ(core->interruptReason(), kTimeLimit);
                core->clearInterrupt();
            }
        }
        EXPECT_EQ(compiled.names.count("global/probe") + compiled.names.count("global/helper"), compile ? 2u : 0u);
        ScriptEnv* again = loadProgram(kIdleInit);
        ASSERT_NE(again, nullptr);
        core->interrupts.clear();
        core->raiseInterrupt(kTimeLimit);
        EXPECT_EQ(errorIdOf(thrownBy([&] { core->runScript(again, true); })), 1502);
        EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTimeLimit});
        core->execMgr()->setCompiler(nullptr);
        core->clearInterrupt();
    }
}

// A call that passes the limit on passes it for that call only. Compiled, gate, called by
// pair with 0, returns on a path that links no record and serves nothing (the interpreter's
// entry would serve the limit there); pair's record passes nothing on once it has returned.
// Entered again by native code (pair's add reads its object's valueOf), gate links its record
// to call on and serves nothing either: the limit, raised where pair linked its record, still
// waits for the next poll.
TEST_F(CallInterruptTest, ACompiledCallThatReturnedAtOnceLeavesNothingPassedOn) {
    enum { kArm = 2 };
    core->execMgr()->setCompiler(&jit);
    ScriptEnv* env = loadProgram(kPairInit);
    ASSERT_NE(env, nullptr);
    // Served at the initializer's entry and where pair links its record, which raises the limit.
    int arms = 0;
    const auto thrower = core->onInterrupt;
    core->onInterrupt = [&](int32_t reason) {
        if (reason != kArm) return thrower(reason);
        core->raiseInterrupt(++arms == 1 ? int32_t(kArm) : kTimeLimit);
    };
    core->interrupts.clear();
    core->raiseInterrupt(kArm);
    const Atom thrown = thrownBy([&] { core->runScript(env, true); });
    core->onInterrupt = thrower;
    core->execMgr()->setCompiler(nullptr);
    EXPECT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(core->interrupts, (std::vector<int32_t>{kArm, kArm}));
    EXPECT_EQ(core->interruptReason(), kTimeLimit);
    core->clearInterrupt();
    EXPECT_EQ(compiled.names.count("global/pair") + compiled.names.count("global/gate"), 2u);
}

// The loop's poll inside a handler's range serves the time limit (spin called from native
// code, whose entry serves nothing), as the entry of a method called inside one does (wrap's
// call of spin): no handler takes the error on its way out, and both run to their ends after.
TEST_F(CallInterruptTest, ALoopInsideAHandlersRangeEndsAtTheTimeLimit) {
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        const Atom global = idleGlobal(compile);
        ASSERT_NE(global, 0u);
        for (const char* method : {"spin", "wrap"})
            for (int round = 0; round < 2; round++) {
                SCOPED_TRACE(std::string(method) + " " + std::to_string(round));
                core->interrupts.clear();
                core->raiseInterrupt(kTimeLimit);
                const Atom thrown = thrownBy([&] { callMethod(global, method, {core->intToAtom(100000)}); });
                EXPECT_EQ(errorIdOf(thrown), 1502) << describeError(thrown);
                EXPECT_EQ(core->interrupts, std::vector<int32_t>{kTimeLimit});
                core->clearInterrupt();
                Atom result = 0;
                EXPECT_EQ(thrownBy([&] { result = callMethod(global, method, {core->intToAtom(100000)}); }), 0u);
                EXPECT_EQ(result, core->intToAtom(100000));
            }
        core->execMgr()->setCompiler(nullptr);
    }
    EXPECT_EQ(compiled.names.count("global/spin") + compiled.names.count("global/wrap"), 2u);
}


// The sample check is tested with the interrupt word as one word at a compiled loop's turn
// and at the entry of a method its caller passed the time limit on to. With the check left
// set, each sample records how many methods were running: a sample with probe running and
// helper not yet (helper's entry, or the call's way into it) comes before helper's own, and
// every turn of the compiled loop samples.
TEST_F(CallInterruptTest, ASampleAskedForIsTakenAtLoopsAndAtEntriesPassedTheLimit) {
    struct Hook : SampleHook {
        AvmCore* core = nullptr;
        std::vector<int32_t> depths;
        void sample() override {
            MethodInfo* methods[8];
            depths.push_back(core->collectFrameMethods(methods, 8));
        }
    } hook;
    hook.core = core;
    for (const bool compile : {false, true}) {
        SCOPED_TRACE(compile ? "compiled" : "interpreted");
        const Atom global = idleGlobal(compile);
        ASSERT_NE(global, 0u);
        core->setSampleHook(&hook);
        // Twice: the first calls may have compiled the methods.
        for (int round = 0; round < 2; round++) {
            hook.depths.clear();
            core->requestSample();
            Atom result = 0;
            EXPECT_EQ(thrownBy([&] { result = callMethod(global, "probe", {core->intToAtom(9)}); }), 0u);
            EXPECT_EQ(result, core->intToAtom(9));
            const auto one = std::find(hook.depths.begin(), hook.depths.end(), 1);
            EXPECT_NE(std::find(one, hook.depths.end(), 2), hook.depths.end()) << ::testing::PrintToString(hook.depths);
            hook.depths.clear();
            EXPECT_EQ(thrownBy([&] { result = callMethod(global, "spin", {core->intToAtom(1000)}); }), 0u);
            EXPECT_EQ(result, core->intToAtom(1000));
            // Compiled, every turn of the loop samples; the interpreter samples its entry and exit.
            if (round == 1) EXPECT_GE(hook.depths.size(), compile ? 1000u : 2u);
            core->clearSampleCheck();
        }
        core->setSampleHook(nullptr);
        core->execMgr()->setCompiler(nullptr);
    }
    EXPECT_EQ(compiled.names.count("global/probe") + compiled.names.count("global/spin"), 2u);
}
}  // namespace
}  // namespace corvex
