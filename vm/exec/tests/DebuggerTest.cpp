// The debugger in a booted world: trace output, stepping, breakpoints, frame views and
// the records of a loaded block, driven by programs that carry line information.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vm/core/CallStackEntry.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/Debugger.h"
#include "vm/core/Sampler.h"
#include "vm/core/tests/NativeTestVTable.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/tests/BootedWorld.h"
#include "vm/exec/tests/DebugCore.h"

namespace corvex {
namespace {

// Boots a world with a test debugger attached, runs small programs that carry file and line
// information, and checks what the debugger saw. The fixture replaces the base's core with one
// that makes the debugger, and captures console output in memory. A test first boots at a trace
// level, then loads a program, which registers its source records, and only then sets breakpoints
// and runs it. Stops call back into the test while the script's frames are live, so frame views
// are examined and changed there, and stepping commands are issued there too.
class CapturedConsole : public OutputStream {
public:
    void write(const char* text) override { out += text; }
    void write(const char* text, size_t length) override { out.append(text, length); }
    std::string out;
};

// Lines: main.as 1-4 in the script, 10-11 in outer; lib.as 20-21 in inner, which takes
// a rest array and names its register 3 "tmp".
const char* const kProgram = R"(
class Calc extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method inner(a:*, ...) : * {
        debugfile "lib.as"
        debug 1, "a", 1, 0
        debug 1, "tmp", 3, 0
        pushbyte 7
        setlocal 3
        debugline 20
        getlocal1
        debugline 21
        returnvalue
    }
    method outer(x:*) : * {
        debugfile "main.as"
        debugline 10
        getlocal0
        getlocal1
        callproperty inner, 1
        debugline 11
        returnvalue
    }
}
script {
    init {
        getlocal0
        pushscope
        debugfile "main.as"
        debugline 1
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Calc
        popscope
        initproperty Calc
        debugline 2
        findpropstrict Calc
        constructprop Calc, 0
        pushstring "hi"
        callproperty outer, 1
        debugline 3
        findproperty result
        swap
        setproperty result
        debugline 4
        returnvoid
    }
    class Calc slot 1
    var result slot 2
}
)";

// A test calls bootWithTrace before anything else that uses the debugger. Tests that need several
// worlds call TearDown and SetUp themselves between rounds.
class DebuggerTest : public BootedWorldTest {
protected:
    // The base builds a plain core first; it is deleted here and a DebugCore takes its place on
    // the same collector. Settings made on the plain core are lost with it, so the compiler and
    // the console stream are set on the new one.
    void SetUp() override {
        BootedWorldTest::SetUp();
        // Cases that start over in a fresh world drop the contexts of the last one.
        factory.made.clear();
        delete core;
        core = debugCore = new DebugCore(gc.get());
        // The compiled run of these programs attaches its compiler here too.
        core->execMgr()->setCompiler(bootedWorldCompiler());
        core->setConsoleStream(&console);
    }
    // The stream is detached while the core still exists, because the base's tear-down follows and
    // the console belongs to this fixture.
    void TearDown() override {
        // make() tears down through here before any core exists.
        if (core) core->setConsoleStream(nullptr);
        BootedWorldTest::TearDown();
    }
    // The trace level is handed over with the builtin pool, so it has to be known at boot. The
    // debugger is picked up afterwards from the core that made it. Output written during the boot
    // is dropped, which lets a test compare the console with exactly what its own program causes.
    void bootWithTrace(int32_t level) {
        core->config.noRun = false;
        core->initBuiltinPool(level);
        Atom thrown = thrownBy([&] { toplevel = core->initToplevel(&factory); });
        ASSERT_EQ(thrown, 0u) << describeError(thrown);
        // The root keeps the toplevel alive through collections for as long as the test runs.
        roots->objects.push_back(toplevel);
        debugger = debugCore->made;
        console.out.clear();
    }
    // Loads the program (registering its block), lets prepare act on the records, then
    // runs it; the result it leaves.
    Atom run(const std::function<void()>& prepare = {}) {
        // Failures are reported with EXPECT because the fatal ASSERT forms can't be used in a
        // function that returns a value. A failed load or run answers 0, which differs from the
        // \"hi\" atom that callers compare with.
        ScriptEnv* env = nullptr;
        Atom thrown = load(kProgram, &env);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (thrown) return 0;
        // Breakpoints need the block's records, which exist once loading is done, and must be in
        // place before the first instruction runs. This is the one point between the two.
        if (prepare) prepare();
        Atom result = 0;
        thrown = thrownBy([&] { core->runScript(env); });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (thrown == 0) thrownBy([&] { result = property(env->global()->toAtom(), "result"); });
        return result;
    }
    // The newest block is the last record; the builtin block holds index 0. After a second load
    // this answers the second program's record.
    DebugAbcRecord* programRecord() { return debugger->fileRecordAt(debugger->fileRecordCount() - 1); }
    DebugSourceRecord* file(const char* name) { return programRecord()->findFile(str(name)); }
    // The lines of the console trace that match the pattern, with the elapsed time cut.
    std::vector<std::string> traceLines(const char* kind) {
        // The pattern takes one space after the kind and keeps the rest. For a trace line \"12
        // DIDIDE: LINE    10\t\t main.as\" the result is \"   10\t\t main.as\", with three of its
        // four spaces left.
        std::vector<std::string> lines;
        std::istringstream in(console.out);
        std::regex line(std::string("^[0-9]+ DIDIDE: ") + kind + " (.*)$");
        std::smatch m;
        for (std::string s; std::getline(in, s);)
            if (std::regex_match(s, m, line)) lines.push_back(m[1]);
        return lines;
    }

    CapturedConsole console;
    // The same object as core, held under its own type so that made can be reached.
    DebugCore* debugCore = nullptr;
    // Set by bootWithTrace. SetUp does not reset it, so after a fresh SetUp it is valid again only
    // once bootWithTrace has run.
    TestDebugger* debugger = nullptr;
};

// The level given at boot sets the console trace alone; the callback level starts at 0
// independently of it.
TEST_F(DebuggerTest, CoreMakesTheDebuggerAndSamplerAndGivesBuiltinMethodsRecords) {
    bootWithTrace(3);
    ASSERT_NE(debugger, nullptr);
    EXPECT_EQ(core->debugger, debugger);
    EXPECT_EQ(debugger->traceLevel(), 3);
    EXPECT_EQ(debugger->callbackLevel(), 0);
    ASSERT_NE(core->sampler, nullptr);
    EXPECT_FALSE(core->sampler->isSampling());
    EXPECT_GT(core->builtinPool()->methodDebugInfos.length(), 0u);
    // The debugger survives collections through the core.
    gc->collect(false);
    EXPECT_EQ(debugger->traceLevel(), 3);
}

TEST_F(DebuggerTest, LineTraceWritesEachLineChangeOnceAndNothingOnReturns) {
    bootWithTrace(Debugger::kTraceMethodsAndLines);
    EXPECT_EQ(run(), core->internStringLatin1("hi")->toAtom());
    const std::vector<std::string> expected = {
        "   1\t\t main.as",  "   2\t\t main.as", "   10\t\t main.as", "   20\t\t lib.as",
        "   21\t\t lib.as",  "   11\t\t main.as", "   3\t\t main.as",  "   4\t\t main.as"};
    EXPECT_EQ(traceLines("LINE"), expected) << console.out;
}

// Levels 2 and 4 show arguments, levels 3 and 4 show lines, and level 0 writes nothing at all.
TEST_F(DebuggerTest, MethodTraceShowsArgumentsOnlyAtTheLevelsThatAskForThem) {
    struct Case {
        int32_t level;
        const char* outer;
        const char* inner;
        bool lines;
    };
    const Case cases[] = {
        {1, "Calc/outer ()", "Calc/inner ()", false},
        {2, "Calc/outer (\"hi\")", "Calc/inner (\"hi\")", false},
        {3, "Calc/outer ()", "Calc/inner ()", true},
        {4, "Calc/outer (\"hi\")", "Calc/inner (\"hi\")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // The trace level is fixed at boot, so each row needs a world of its own.
        TearDown();
        SetUp();
        bootWithTrace(c.level);
        run();
        const std::vector<std::string> methods = traceLines("MTHD");
        EXPECT_NE(std::find(methods.begin(), methods.end(), c.outer), methods.end()) << console.out;
        EXPECT_NE(std::find(methods.begin(), methods.end(), c.inner), methods.end()) << console.out;
        EXPECT_EQ(traceLines("LINE").empty(), !c.lines);
    }
    // The silent level is checked apart from the table, because there the whole console must be
    // empty rather than hold particular entries.
    TearDown();
    SetUp();
    bootWithTrace(0);
    run();
    EXPECT_EQ(console.out, "");
}

// The program is loaded but not run, so everything checked here comes from loading alone.
TEST_F(DebuggerTest, TheBlockIsRecordedWithItsFilesLinesAndLocalNames) {
    bootWithTrace(0);
    ScriptEnv* env = nullptr;
    // The builtin block was recorded at boot, before any program.
    ASSERT_EQ(debugger->fileRecordCount(), 1);
    EXPECT_EQ(debugger->fileRecordAt(0)->fileCount(), 0);
    ASSERT_EQ(load(kProgram, &env), 0u);
    ASSERT_EQ(debugger->fileRecordCount(), 2);
    DebugAbcRecord* record = programRecord();
    EXPECT_EQ(record->name(), nullptr);
    EXPECT_GT(record->size(), 0);
    ASSERT_EQ(record->fileCount(), 2);
    EXPECT_EQ(text(record->fileAt(0)->name()), "lib.as");
    EXPECT_EQ(text(record->fileAt(1)->name()), "main.as");
    EXPECT_EQ(record->fileAt(2), nullptr);
    DebugSourceRecord* lib = file("lib.as");
    DebugSourceRecord* main = file("main.as");
    ASSERT_EQ(lib->methodCount(), 1);
    EXPECT_EQ(main->methodCount(), 2);  // outer and the script
    // Register 2 holds the rest array, which the program gives no name, and its name reads
    // \"undefined\". Registers 1 and 3 are named by debug instructions.
    MethodInfo* inner = lib->methodAt(0);
    EXPECT_EQ(inner->sourceFile(), record);
    EXPECT_EQ(inner->firstSourceLine(), 20);
    EXPECT_EQ(inner->lastSourceLine(), 21);
    EXPECT_EQ(text(inner->localName(1)), "a");
    EXPECT_EQ(text(inner->localName(3)), "tmp");
    EXPECT_EQ(text(inner->localName(2)), "undefined");
    // Breakpoints only on lines with code.
    EXPECT_EQ(record->findFile(str("other.as")), nullptr);
    for (int32_t line : {1, 2, 3, 4, 10, 11}) EXPECT_TRUE(debugger->setBreakpointIn(main, line)) << line;
    for (int32_t line : {0, 5, 9, 12, 20, -1, 100000}) EXPECT_FALSE(debugger->setBreakpointIn(main, line)) << line;
    EXPECT_TRUE(debugger->clearBreakpointIn(main, 10));
    EXPECT_FALSE(debugger->clearBreakpointIn(main, 10));
    EXPECT_FALSE(main->hasBreakpoint(10));
    EXPECT_TRUE(main->hasBreakpoint(11));
    EXPECT_FALSE(debugger->setBreakpointIn(nullptr, 1));
}

// The walk over a body skips switch tables whole, keeps its file when a file name is
// out of range, and ends at a byte that is no instruction.
TEST_F(DebuggerTest, TheScanOfABodyEndsQuietlyAtWhatItCannotRead) {
    bootWithTrace(0);
    ScriptEnv* env = nullptr;
    ASSERT_EQ(load(R"(
method @scanned : * {
    .maxstack 2
    .maxscope 1
    debugfile "s.as"
    debugline 3
    pushbyte 0
    lookupswitch next, [next, next, next]
next:
    debugline 7
    .bytes 0xF1, 0x7F
    debugline 8
    .bytes 0x00
    debugline 9
    returnvoid
}
script {
    init {
        returnvoid
    }
}
)", &env), 0u);
    DebugSourceRecord* scanned = file("s.as");
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(programRecord()->fileCount(), 1);
    for (int32_t line : {3, 7, 8}) EXPECT_TRUE(scanned->hasCode(line)) << line;
    EXPECT_FALSE(scanned->hasCode(9));
    EXPECT_EQ(scanned->methodCount(), 1);
}

using Stop = TestDebugger::Stop;

// The breakpoint on 20 is hit first although it is set second, since outer calls inner before it
// reaches 11. The depths differ by one because inner runs one frame above outer.
TEST_F(DebuggerTest, BreakpointsStopAtTheirLineOnly) {
    bootWithTrace(0);
    run([&] {
        ASSERT_TRUE(debugger->setBreakpointIn(file("main.as"), 11));
        ASSERT_TRUE(debugger->setBreakpointIn(file("lib.as"), 20));
    });
    ASSERT_EQ(debugger->stops.size(), 2u);
    EXPECT_EQ(debugger->stops[0].line, 20);
    EXPECT_EQ(debugger->stops[0].file, "lib.as");
    EXPECT_EQ(debugger->stops[1].line, 11);
    EXPECT_EQ(debugger->stops[1].file, "main.as");
    EXPECT_EQ(debugger->stops[0].depth, debugger->stops[1].depth + 1);
    // Without a stop the watchpoints are asked at every line change.
    EXPECT_GT(debugger->watchChecks, 0);
}

// Each stop issues the next command: 'i' into, 'o' over, 'u' out, anything else none.
struct StepCase {
    const char* name;
    const char* breakFile;
    int32_t breakLine;
    const char* commands;
    std::vector<std::pair<int32_t, int32_t>> stops;  // line, depth relative to the script
};

TEST_F(DebuggerTest, StepsStopWhereTheyShould) {
    // The script runs at depth s, outer at s + 1, inner at s + 2.
    const StepCase cases[] = {
        // Over a call: not inside it, at the next line of the frame; the frame then
        // returns and the step stops in the caller, on the calling line.
        {"over", "main.as", 10, "ooo-", {{10, 1}, {11, 1}, {2, 0}, {3, 0}}},
        // Into: the first line of the called method.
        {"into", "main.as", 10, "ii-", {{10, 1}, {20, 2}, {21, 2}}},
        {"into from the script", "main.as", 2, "i-", {{2, 0}, {10, 1}}},
        // Out: the caller, at its calling line.
        {"out", "lib.as", 20, "uu-", {{20, 2}, {10, 1}, {2, 0}}},
        // Nothing requested: only the breakpoint.
        {"continue", "main.as", 10, "-", {{10, 1}}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row keeps breakpoints and step requests from reaching the next one.
        TearDown();
        SetUp();
        bootWithTrace(0);
        size_t next = 0;
        debugger->onStop = [&](TestDebugger& d) {
            // The index stops advancing at the terminating zero, so more stops than commands read
            // as '-' instead of running past the string.
            const char command = c.commands[next] ? c.commands[next++] : '-';
            if (command == 'i') d.requestStepInto();
            if (command == 'o') d.requestStepOver();
            if (command == 'u') d.requestStepOut();
        };
        EXPECT_EQ(run([&] { ASSERT_TRUE(debugger->setBreakpointIn(file(c.breakFile), c.breakLine)); }),
                  core->internStringLatin1("hi")->toAtom());
        std::vector<std::pair<int32_t, int32_t>> got;
        // Absolute depth depends on how the script was entered, so the script's own depth is
        // worked out from the first stop. If that stop is at depth 2 and the row says 1, the base
        // is 1 and later stops are measured from there.
        const int32_t base = debugger->stops.empty() ? 0 : debugger->stops[0].depth - c.stops[0].second;
        for (const Stop& s : debugger->stops) got.push_back({s.line, s.depth - base});
        EXPECT_EQ(got, c.stops);
        // A step request left active would mean that a command was issued and never answered by a
        // stop.
        EXPECT_FALSE(debugger->stepRequest().active);
    }
}

// A step over does not stop in the called method's lines, but a breakpoint there does.
TEST_F(DebuggerTest, AStepOverStopsAtABreakpointInsideTheCall) {
    // One step over is requested, at the first stop. The second stop requests nothing, so
    // execution continues past 21 and 11 and the count stays at two.
    bootWithTrace(0);
    bool stepped = false;
    debugger->onStop = [&](TestDebugger& d) {
        if (!stepped) d.requestStepOver();
        stepped = true;
    };
    run([&] {
        ASSERT_TRUE(debugger->setBreakpointIn(file("main.as"), 10));
        ASSERT_TRUE(debugger->setBreakpointIn(file("lib.as"), 20));
    });
    ASSERT_EQ(debugger->stops.size(), 2u);
    EXPECT_EQ(debugger->stops[1].line, 20);
    EXPECT_EQ(debugger->stops[1].file, "lib.as");
    EXPECT_EQ(debugger->stops[1].depth, debugger->stops[0].depth + 1);
}

TEST_F(DebuggerTest, AStopPutsTheRequestAsideAndRestoreTakesItBack) {
    bootWithTrace(0);
    Debugger::StepRequest seen, restored;
    debugger->onStop = [&](TestDebugger& d) {
        if (d.stops.size() == 1) {
            d.requestStepOver();
            return;
        }
        seen = d.savedStepRequest();
        EXPECT_FALSE(d.stepRequest().active);
        d.restoreStepRequest();
        restored = d.stepRequest();
    };
    run([&] { ASSERT_TRUE(debugger->setBreakpointIn(file("main.as"), 10)); });
    // The loose lower bound avoids indexing an empty list; the check of the last line below shows
    // that stepping went on to the end.
    ASSERT_GE(debugger->stops.size(), 2u);
    EXPECT_TRUE(seen.active);
    EXPECT_EQ(seen.returnDepth, debugger->stops[0].depth);
    EXPECT_EQ(seen.frameDepth, debugger->stops[0].depth);
    EXPECT_TRUE(restored.active);
    EXPECT_EQ(restored.frameDepth, seen.frameDepth);
    // The restored step over goes on stopping to the end of the script.
    EXPECT_EQ(debugger->stops.back().line, 4);
}

// No breakpoint is set, so the one stop can come only from the watch function. It compares with
// exactly 3, which makes it true a single time.
TEST_F(DebuggerTest, WatchpointsStopWhenTheEmbeddingSaysSo) {
    bootWithTrace(0);
    int32_t calls = 0;
    debugger->watch = [&] { return ++calls == 3; };
    run();
    ASSERT_EQ(debugger->stops.size(), 1u);
    EXPECT_EQ(debugger->stops[0].line, 10);  // the third line change: 1, 2, 10
}

TEST_F(DebuggerTest, FrameViewsShowAndChangeTheLiveFrames) {
    bootWithTrace(0);
    // Shows that the stop happened. Without it, a callback that was never called would leave its
    // checks unexecuted and unnoticed.
    bool checked = false;
    debugger->onStop = [&](TestDebugger& d) {
        checked = true;
        ASSERT_GE(d.countFrames(), 3);
        // Frame 0 is the innermost, and the valid indexes end at countFrames() - 1.
        EXPECT_EQ(d.getFrame(-1), nullptr);
        EXPECT_EQ(d.getFrame(d.countFrames()), nullptr);
        DebugFrameView* inner = d.getFrame(0);
        ASSERT_NE(inner, nullptr);
        DebugSourceRecord* src = nullptr;
        int32_t line = 0;
        ASSERT_TRUE(inner->sourceLocation(&src, &line));
        EXPECT_EQ(src, file("lib.as"));
        EXPECT_EQ(line, 20);
        String* name = nullptr;
        ASSERT_TRUE(inner->methodName(&name));
        EXPECT_EQ(text(name), "Calc/inner");
        ASSERT_TRUE(inner->registerName(3, &name));
        EXPECT_EQ(text(name), "tmp");
        Atom self = 0;
        ASSERT_TRUE(inner->thisObject(&self));
        EXPECT_EQ(atomKind(self), kObjectType);
        Atom* args = nullptr;
        int32_t count = 0;
        // The count covers the declared parameter alone; the rest array is listed with the locals.
        ASSERT_TRUE(inner->arguments(&args, &count));
        ASSERT_EQ(count, 1);
        EXPECT_EQ(args[0], core->internStringLatin1("hi")->toAtom());
        // Locals after the parameters: the rest array, then tmp.
        Atom* locals = nullptr;
        ASSERT_TRUE(inner->locals(&locals, &count));
        ASSERT_EQ(count, 2);
        EXPECT_EQ(atomKind(locals[0]), kObjectType);
        EXPECT_EQ(locals[1], atomFromIntptr(7));
        // Local 0 is the rest array in register 2, which refuses to be replaced. Local 1 is tmp in
        // register 3 and can be changed. Indexes 2 and -1 are outside the two locals.
        EXPECT_FALSE(inner->setLocal(0, atomFromIntptr(1)));
        EXPECT_TRUE(inner->setLocal(1, atomFromIntptr(9)));
        EXPECT_FALSE(inner->setLocal(2, atomFromIntptr(1)));
        EXPECT_FALSE(inner->setLocal(-1, atomFromIntptr(1)));
        // The locals are fetched again so that the check sees the frame's present contents rather
        // than the earlier view.
        ASSERT_TRUE(inner->locals(&locals, &count));
        EXPECT_EQ(locals[1], atomFromIntptr(9));
        // There is one argument, so index 0 alone is valid. The unchanged \"hi\" read back below
        // shows that the refused writes had no effect.
        for (int32_t bad : {-1, 1, 5}) EXPECT_FALSE(inner->setArgument(bad, atomFromIntptr(1))) << bad;
        ASSERT_TRUE(inner->arguments(&args, &count));
        EXPECT_EQ(args[0], core->internStringLatin1("hi")->toAtom());
        // The changed argument is what inner goes on to return.
        EXPECT_TRUE(inner->setArgument(0, core->internStringLatin1("bye")->toAtom()));
        DebugFrameView* outer = d.getFrame(1);
        ASSERT_TRUE(outer->sourceLocation(&src, &line));
        EXPECT_EQ(src, file("main.as"));
        EXPECT_EQ(line, 10);
        ASSERT_TRUE(outer->locals(&locals, &count));
        EXPECT_EQ(count, 0);
    };
    EXPECT_EQ(run([&] { ASSERT_TRUE(debugger->setBreakpointIn(file("lib.as"), 20)); }),
              core->internStringLatin1("bye")->toAtom());
    EXPECT_TRUE(checked);
}

// Entry is reported to the embedding even at trace level 0, and no native method may be among the
// reported ones.
TEST_F(DebuggerTest, MethodEntriesReachTheEmbeddingForMethodsWithBodies) {
    bootWithTrace(0);
    run();
    std::vector<std::string> names;
    for (MethodInfo* m : debugger->entered) {
        EXPECT_FALSE(m->isNative());
        names.push_back(text(m->getMethodName()));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Calc/outer"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Calc/inner"), names.end());
}

// A native runs in a frame of its own while a debugger is attached: a stop in a function
// that the native calls shows the native between the function and its caller.
TEST_F(DebuggerTest, NativesEnterADebuggerFrameOfTheirOwn) {
    // The script calls callee through the native Function call with a null receiver, which puts
    // the native between the two scripted methods.
    const char* const program = R"(
namespace AS3 = Namespace("kestrel:as3")
method @callee () : * name "callee" {
    debugfile "callee.as"
    debugline 40
    pushbyte 5
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        debugfile "main.as"
        debugline 1
        findproperty result
        newfunction @callee
        pushnull
        callproperty AS3::call, 1
        setproperty result
        returnvoid
    }
    var result slot 1
}
)";
    bootWithTrace(0);
    std::vector<std::string> frames;
    debugger->onStop = [&](TestDebugger& d) {
        // The walk goes from the innermost frame outwards and copies the names at once, because
        // these frames are gone by the time the test compares them.
        for (const CallStackEntry* e = d.core()->callStack; e; e = e->next) {
            String* name = e->method ? e->method->getMethodName() : nullptr;
            frames.push_back(std::string(e->method && e->method->isNative() ? "native " : "") +
                             (name ? text(name) : std::string("?")));
        }
    };
    // The program is loaded and run by hand because run() is tied to kProgram.
    ScriptEnv* env = nullptr;
    Atom thrown = load(program, &env);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    ASSERT_TRUE(debugger->setBreakpointIn(file("callee.as"), 40));
    thrown = thrownBy([&] { core->runScript(env); });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(text(core->string(property(env->global()->toAtom(), "result"))), "5");
    // The three frames are callee, the native and the script. The native would be absent from the
    // list if it ran without a frame of its own.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "Function/callee");
    EXPECT_EQ(frames[1], "native Function/kestrel:as3::call");
    // Every frame left again, the native's among them.
    EXPECT_EQ(core->callStack, nullptr);
}

// A trace callback that keeps "file|line|name|args" of every call, or throws.
class RecordingCallback : public ScriptObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::RefCounted |
                                            GCAllocFlags::ExactlyTraced;
    static RecordingCallback* create(AvmCore* core) {
        GC* gc = core->getGC();
        return new (gc, kAllocFlags) RecordingCallback(newNativeTestVTable(gc, sizeof(RecordingCallback), "Callback"));
    }
    explicit RecordingCallback(VTable* vtable) : ScriptObject(vtable, nullptr) {}
    Atom call(int32_t argc, Atom* argv) override {
        // Throwing comes before recording, so a call that throws leaves no entry.
        if (throws) core()->throwAtom(core()->internStringLatin1("boom")->toAtom());
        record(argc, argv);
        return undefinedAtom;
    }
    // argv[0] is the receiver and the arguments follow, so the loop runs from 1 to argc inclusive.
    // Anything that is not an integer is taken to be a string, which holds for the file, the name
    // and the argument text. A line event reads \"main.as|10|Calc/outer|\", with nothing after the
    // last bar when arguments are not asked for.
    void record(int32_t argc, Atom* argv) {
        std::string entry;
        EXPECT_EQ(argc, 4);
        EXPECT_EQ(argv[0], toAtom()) << "the receiver is the callback itself";
        for (int32_t i = 1; i <= argc; i++) {
            if (i > 1) entry += "|";
            if (atomIsIntptr(argv[i])) {
                entry += std::to_string(atomGetIntptr(argv[i]));
            } else {
                StringUTF8Buffer b(static_cast<String*>(atomPtr(argv[i])));
                entry.append(b.c_str(), size_t(b.length()));
            }
        }
        calls.push_back(entry);
    }
    std::vector<std::string> calls;
    bool throws = false;
};

// Unlike the trace level, the callback level can change while the world is running, so all rows
// share one boot and load the program anew each time.
TEST_F(DebuggerTest, TheTraceCallbackHearsOfMethodsAndLinesAndMayThrow) {
    bootWithTrace(0);
    RecordingCallback* callback = RecordingCallback::create(core);
    // The root holds the callback through collections while the test keeps a plain pointer to it.
    roots->objects.push_back(callback);
    debugger->setTraceCallback(callback);
    struct Case {
        int32_t level;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        // Method entries come with line 0 (and the arguments at 2 and 4); lines at 3 and 4.
        {Debugger::kTraceMethods, {"|0|Calc/outer|"}, {"main.as|10|Calc/outer|", "|0|Calc/outer|\"hi\""}},
        {Debugger::kTraceMethodsWithArgs, {"|0|Calc/outer|\"hi\"", "|0|Calc/inner|\"hi\""}, {"lib.as|20|Calc/inner|"}},
        {Debugger::kTraceMethodsAndLines, {"|0|Calc/inner|", "main.as|10|Calc/outer|", "lib.as|21|Calc/inner|"}, {}},
        {Debugger::kTraceMethodsWithArgsAndLines, {"|0|Calc/inner|\"hi\"", "lib.as|20|Calc/inner|"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Entries from the previous level would otherwise satisfy or break the checks of this one.
        callback->calls.clear();
        debugger->setCallbackLevel(c.level);
        EXPECT_EQ(run(), core->internStringLatin1("hi")->toAtom());
        // Entries are compared whole, so \"|0|Calc/outer|\" is not matched by the form that
        // carries \"hi\". That is what lets level 1 demand the one and rule out the other.
        for (const std::string& e : c.present)
            EXPECT_NE(std::find(callback->calls.begin(), callback->calls.end(), e), callback->calls.end()) << e;
        for (const std::string& e : c.absent)
            EXPECT_EQ(std::find(callback->calls.begin(), callback->calls.end(), e), callback->calls.end()) << e;
    }
    EXPECT_EQ(console.out, "") << "the console trace is off";

    // A callback that throws changes nothing for the traced code.
    callback->throws = true;
    EXPECT_EQ(run(), core->internStringLatin1("hi")->toAtom());
    debugger->setTraceCallback(nullptr);
    EXPECT_EQ(debugger->traceCallback(), nullptr);
}

}  // namespace
}  // namespace corvex
