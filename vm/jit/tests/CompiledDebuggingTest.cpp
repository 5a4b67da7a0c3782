// Compiled methods under an attached debugger: the debugger hears the same method entries
// and lines, stops at the same places and sees (and changes) the same frame values as with
// the interpreter, typed locals included.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/exec/tests/DebugCore.h"
#include "vm/jit/codegen/MethodJit.h"
#include "vm/jit/tests/CompiledNames.h"

namespace corvex {
namespace {

// sum(n): lines 10-14 in "loop.as"; i:int in register 2, total:Number in 3, done:Boolean
// in 4, shown:String in 5.
const char* const kDebuggedProgram = R"(
method @sum (n:int) : Number name "sum" {
    .localcount 6
    debugfile "loop.as"
    debugline 10
    pushbyte 0
    setlocal2
    pushdouble 0.5
    setlocal3
    pushfalse
    setlocal 4
    pushstring "s"
    setlocal 5
    jump test
loop:
    label
    debugline 11
    getlocal3
    getlocal2
    convert_d
    add
    setlocal3
    debugline 12
    inclocal_i 2
test:
    getlocal2
    getlocal1
    iflt loop
    debugline 13
    pushtrue
    setlocal 4
    debugline 14
    getlocal3
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        debugfile "main.as"
        debugline 1
        findproperty result
        newfunction @sum
        pushnull
        pushbyte 3
        call 1
        setproperty result
        debugline 2
        returnvoid
    }
    var result slot 1
}
)";

class CompiledDebuggingTest : public BootedWorldTest {
protected:
    struct Run {
        std::string result;
        std::vector<TestDebugger::Stop> stops;
        std::vector<std::string> seen;  // the frame views' texts at each stop
    };
    // Runs the program in a fresh debugging world, stopping at line 11 of loop.as and
    // stepping from there as commands say ('i' into, 'o' over, '-' nothing).
    Run runDebugged(bool compile, const char* commands, bool changeLocal = false) {
        // Each run in a world of its own.
        TearDown();
        SetUp();
        factory.made.clear();
        delete core;
        DebugCore* debugCore = new DebugCore(gc.get());
        core = debugCore;
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        core->initBuiltinPool(0);
        Atom thrown = thrownBy([&] { toplevel = core->initToplevel(&factory); });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        roots->objects.push_back(toplevel);
        TestDebugger* debugger = debugCore->made;
        Run out;
        size_t next = 0;
        debugger->onStop = [&](TestDebugger& d) {
            DebugFrameView* frame = d.getFrame(0);
            Atom* locals = nullptr;
            int32_t count = 0;
            std::string seen;
            if (frame && frame->locals(&locals, &count))
                for (int32_t i = 0; i < count; i++) seen += (i ? "," : "") + text(core->string(locals[i]));
            out.seen.push_back(seen);
            // i:int is the first local after the parameter.
            if (changeLocal && frame && out.seen.size() == 1) {
                EXPECT_TRUE(frame->setLocal(0, atomFromIntptr(2)));
            }
            const char command = commands[next] ? commands[next++] : '-';
            if (command == 'i') d.requestStepInto();
            if (command == 'o') d.requestStepOver();
        };
        ScriptEnv* env = nullptr;
        thrown = load(kDebuggedProgram, &env);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (thrown) return out;
        DebugAbcRecord* record = debugger->fileRecordAt(debugger->fileRecordCount() - 1);
        EXPECT_TRUE(debugger->setBreakpointIn(record->findFile(core->internStringLatin1("loop.as")), 11));
        jit.setListener(&compiled);
        thrown = thrownBy([&] { core->runScript(env); });
        if (thrown == 0) thrown = thrownBy([&] { out.result = text(core->string(property(env->global()->toAtom(), "result"))); });
        jit.setListener(nullptr);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        core->execMgr()->setCompiler(nullptr);
        out.stops = debugger->stops;
        return out;
    }
    MethodJit jit;
    testing::CompiledNames compiled;
};

TEST_F(CompiledDebuggingTest, StopsStepsAndFrameValuesAreTheInterpretersOnes) {
    struct Case {
        const char* name;
        const char* commands;
        bool changeLocal;
    };
    const Case cases[] = {
        {"breakpoint only", "", false},
        {"stepping through the loop and out", "oooooooo", false},
        {"into from the loop", "iii", false},
        // The debugger sets i to 2 at the first stop: the loop then runs once more only.
        {"a local changed at a stop", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run reference = runDebugged(false, c.commands, c.changeLocal);
        compiled.names.clear();
        const Run run = runDebugged(true, c.commands, c.changeLocal);
        EXPECT_TRUE(compiled.names.count("sum")) << "not compiled";
        EXPECT_EQ(run.result, reference.result);
        EXPECT_EQ(run.stops, reference.stops);
        EXPECT_EQ(run.seen, reference.seen);
        EXPECT_FALSE(reference.stops.empty());
    }
    // What the interpreter shows, for the record: i, total, done and shown at each stop.
    const Run plain = runDebugged(false, "");
    ASSERT_EQ(plain.seen.size(), 3u);
    EXPECT_EQ(plain.seen[0], "0,0.5,false,s");
    EXPECT_EQ(plain.seen[2], "2,1.5,false,s");
    EXPECT_EQ(plain.result, "3.5");
}

}  // namespace
}  // namespace corvex
