// Compiled methods under an attached debugger: the debugger hears the same method entries
// and lines, stops at the same places and sees (and changes) the same frame values as with
// the interpreter, typed locals included.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/Debugger.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/Sampler.h"
#include "vm/exec/MethodSignature.h"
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
)";

// guarded(n): lines 20-23 in "catch.as"; i:int in register 2, total:Number in 3, the
// caught error in 4. The loop's turn with i = n reads a property of null: the handler
// returns total + i.
const char* const kGuardedProgram = R"(
method @guarded (n:int) : Number name "guarded" {
    .localcount 5
    debugfile "catch.as"
    debugline 20
    pushbyte 0
    setlocal2
    pushdouble 0.5
    setlocal3
from:
    jump check
body:
    label
    debugline 21
    getlocal3
    pushdouble 1
    add
    setlocal3
    getlocal2
    getlocal1
    ifne next
    debugline 22
    pushnull
    getproperty length
    pop
next:
    inclocal_i 2
check:
    getlocal2
    pushbyte 10
    iflt body
to:
    pushdouble -1
    returnvalue
catch:
    setlocal 4
    debugline 23
    getlocal3
    getlocal2
    convert_d
    add
    returnvalue
    .try from from to to target catch
}
)";

// scoped(n): line 30 in "scoped.as"; one scope entry, pushed after the entry.
const char* const kScopedProgram = R"(
method @scoped (n:int) : int name "scoped" {
    .localcount 2
    debugfile "scoped.as"
    debugline 30
    getlocal0
    pushscope
    getlocal1
    returnvalue
}
)";

// The same with a line after the scope it pushes.
const char* const kPushedProgram = R"(
method @pushed (n:int) : int name "pushed" {
    .localcount 2
    debugfile "pushed.as"
    getlocal0
    pushscope
    debugline 31
    getlocal0
    pushscope
    popscope
    debugline 32
    getlocal1
    returnvalue
}
)";

// count(n): lines 50-53 in "count.as"; i:int in register 2. Nothing in the loop allocates
// (an allocation checks for a sample too).
const char* const kCountProgram = R"(
method @count (n:int) : int name "count" {
    .localcount 3
    debugfile "count.as"
    debugline 50
    pushbyte 0
    setlocal2
    jump test
loop:
    label
    debugline 51
    nop
    debugline 52
    inclocal_i 2
test:
    getlocal2
    getlocal1
    iflt loop
    debugline 53
    getlocal2
    returnvalue
}
)";

// natives(n): line 40 in "natives.as"; the length of a Vector.<int> of n elements (read in
// count), a string's char code and a square root, and a new Error, whose initializer calls
// Object's: calls that compiled code would otherwise read, compute or leave out inline.
const char* const kNativesProgram = R"(
namespace AS3 = Namespace("kestrel:as3")
method @count (v:TypeName("__AS3__.vec"::Vector, int)) : uint name "count" {
    getlocal1
    getproperty length
    returnvalue
}
method @natives (n:int) : Number name "natives" {
    .localcount 2
    debugfile "natives.as"
    debugline 40
    newfunction @count
    pushnull
    getlex "__AS3__.vec"::Vector
    getlex int
    applytype 1
    getlocal1
    construct 1
    call 1
    convert_d
    pushstring "A"
    pushbyte 0
    callproperty AS3::charCodeAt, 1
    add
    getlex Math
    pushdouble 16
    callproperty sqrt, 1
    add
    findpropstrict Error
    constructprop Error, 0
    pop
    returnvalue
}
)";

// popped(n): line 60 in "popped.as"; n is under the value it pops, and under the label a
// loop would start at.
const char* const kPoppedProgram = R"(
method @popped (n:int) : int name "popped" {
    .localcount 2
    debugfile "popped.as"
    debugline 60
    getlocal1
    pushbyte 7
    pop
    nop
    label
    returnvalue
}
)";

// What a run debugs: a method, called with 3 from line 1 of "main.as" by the script
// that stores its result; where the run stops first (a line of a file).
struct Debugged {
    const char* methods;
    const char* file;
    int32_t line;
    const char* method;
    std::string source() const {
        return std::string(methods) + "script {\n    init {\n        getlocal0\n        pushscope\n" +
               "        debugfile \"main.as\"\n        debugline 1\n        findproperty result\n" +
               "        newfunction @" + method + "\n        pushnull\n        pushbyte 3\n        call 1\n" +
               "        setproperty result\n        debugline 2\n        returnvoid\n    }\n" +
               "    var result slot 1\n}\n";
    }
};
const Debugged kLoop{kDebuggedProgram, "loop.as", 11, "sum"};
const Debugged kGuarded{kGuardedProgram, "catch.as", 21, "guarded"};
const Debugged kScoped{kScopedProgram, "scoped.as", 30, "scoped"};
const Debugged kPushed{kPushedProgram, "pushed.as", 31, "pushed"};
const Debugged kCount{kCountProgram, "count.as", 51, "count"};
const Debugged kNatives{kNativesProgram, "natives.as", 40, "natives"};
const Debugged kPopped{kPoppedProgram, "popped.as", 60, "popped"};

class CompiledDebuggingTest : public BootedWorldTest {
protected:
    struct Run {
        std::string result;
        std::vector<TestDebugger::Stop> stops;
        std::vector<std::string> seen;  // the frame views' texts at each stop
        std::vector<std::string> scopes;  // their scope chains: "this" or "other" per entry
        std::vector<std::string> samples;  // with sampling: each stack sample's innermost frames
    };
    // Runs the program in a fresh debugging world, stopping at line 11 of loop.as and
    // stepping from there as commands say ('i' into, 'o' over, '-' nothing).
    // With atLoop, methods start in the interpreter and move into compiled code at their
    // loops.
    Run runDebugged(bool compile, const char* commands, bool changeLocal = false, const Debugged& what = kLoop,
                    bool atLoop = false) {
        // Each run in a world of its own.
        TearDown();
        SetUp();
        factory.made.clear();
        delete core;
        DebugCore* debugCore = new DebugCore(gc.get());
        core = debugCore;
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        if (atLoop) ExecMgr::applyEarlyOsr(core->config);
        core->initBuiltinPool(0);
        Atom thrown = thrownBy([&] { toplevel = core->initToplevel(&factory); });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        roots->objects.push_back(toplevel);
        TestDebugger* debugger = debugCore->made;
        debugger->onEntered = onEntered;
        Sampler* sampler = sampling ? core->sampler : nullptr;
        if (sampler) {
            // A clock that stands still: a tick stands for one sample.
            sampler->setClock([](void*) -> uint64_t { return 5'000'000; }, nullptr);
            sampler->setTickThreadEnabled(false);
            sampler->startSampling();
        }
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
            Atom* scopes = nullptr;
            Atom self = undefinedAtom;
            std::string chain;
            if (frame && frame->scopeChain(&scopes, &count) && frame->thisObject(&self))
                for (int32_t i = 0; i < count; i++) chain += std::string(i ? "," : "") + (scopes[i] == self ? "this" : "other");
            out.scopes.push_back(chain);
            // i:int is the first local after the parameter.
            if (changeLocal && frame && out.seen.size() == 1) {
                EXPECT_TRUE(frame->setLocal(0, atomFromIntptr(2)));
            }
            const char command = commands[next] ? commands[next++] : '-';
            if (command == 'i') d.requestStepInto();
            if (command == 'o') d.requestStepOver();
            // One tick, raised as the first stop ends (after its allocations, which check
            // for samples): the next check takes it.
            if (sampler && d.stops.size() == 1) sampler->takeSampleFlag = 1;
        };
        ScriptEnv* env = nullptr;
        thrown = load(what.source(), &env);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (thrown) return out;
        DebugAbcRecord* record = debugger->fileRecordAt(debugger->fileRecordCount() - 1);
        EXPECT_TRUE(debugger->setBreakpointIn(record->findFile(core->internStringLatin1(what.file)), what.line));
        jit.setListener(&compiled);
        thrown = thrownBy([&] { core->runScript(env); });
        if (thrown == 0) thrown = thrownBy([&] { out.result = text(core->string(property(env->global()->toAtom(), "result"))); });
        jit.setListener(nullptr);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        core->execMgr()->setCompiler(nullptr);
        out.stops = debugger->stops;
        if (sampler) {
            uint32_t count = 0;
            const uint8_t* p = sampler->getSamples(count);
            for (uint32_t i = 0; i < count; i++) {
                Sampler::Sample sample;
                sampler->readSample(p, sample);
                if (sample.kind != Sampler::kStackSample) continue;
                std::string frames;
                for (uint32_t k = 0; k < sample.depth && k < 2; k++) {
                    auto* m = reinterpret_cast<MethodInfo*>(sample.stack[k].method);
                    String* name = m ? m->getMethodName() : nullptr;
                    frames += (k ? " " : "") + (name ? text(name) : std::string("?")) + ":" +
                              std::to_string(sample.stack[k].line);
                }
                out.samples.push_back(frames);
            }
            sampler->stopSampling();
        }
        return out;
    }
    MethodJit jit;
    testing::CompiledNames compiled;
    std::function<void(TestDebugger&, MethodEnv*)> onEntered;
    bool sampling = false;
};

// A method compiled while the sampler samples runs compiled, and its loop's turn takes the
// sample the interpreter's would: the same frames, at the line of the backward branch.
TEST_F(CompiledDebuggingTest, CompiledLoopsTakeTheSamplesOfInterpretedOnes) {
    sampling = true;
    const Run reference = runDebugged(false, "", false, kCount);
    compiled.names.clear();
    const Run run = runDebugged(true, "", false, kCount);
    sampling = false;
    EXPECT_TRUE(compiled.names.count("Function/count")) << "not compiled";
    EXPECT_EQ(run.result, "3");
    EXPECT_EQ(reference.samples, (std::vector<std::string>{"Function/count:52 global$init:1"}));
    EXPECT_EQ(run.samples, reference.samples);
}

// Under a debugger the natives a compiled method calls are entered as the interpreter
// enters them, each with its frame: none is read or computed inline.
TEST_F(CompiledDebuggingTest, NativesAreEnteredAsTheInterpreterEntersThem) {
    // The debugger's method trace, which names natives too.
    struct Trace : OutputStream {
        void write(const char* text) override { lines += text; }
        void write(const char* text, size_t length) override { lines.append(text, length); }
        std::string lines;
    };
    auto traced = [&](bool compile) {
        Trace trace;
        onEntered = [&](TestDebugger& d, MethodEnv*) {
            if (d.traceLevel() != Debugger::kTraceMethods) {
                d.setTraceLevel(Debugger::kTraceMethods);
                d.core()->setConsoleStream(&trace);
            }
        };
        compiled.names.clear();
        const Run run = runDebugged(compile, "", false, kNatives);
        core->setConsoleStream(nullptr);
        onEntered = nullptr;
        EXPECT_EQ(run.result, "72") << compile;
        std::string methods;
        std::istringstream in(trace.lines);
        for (std::string line; std::getline(in, line);)
            if (size_t at = line.find("MTHD "); at != std::string::npos) methods += line.substr(at + 5) + "\n";
        return methods;
    };
    const std::string interpreted = traced(false);
    const std::string run = traced(true);
    EXPECT_TRUE(compiled.names.count("Function/natives") && compiled.names.count("Function/count")) << "not compiled";
    EXPECT_EQ(run, interpreted);
    for (const char* called : {"/get length (", "charCodeAt (", "/sqrt (", "Error ()\nObject ("})
        EXPECT_NE(interpreted.find(called), std::string::npos) << called << " in\n" << interpreted;
}

// The debugger reads a compiled call's stack entry whenever that call calls out, up to its
// return: the entry's area is kept to the end of the method's code, so that no value of a
// block written after the method's last use of it takes its place.
TEST_F(CompiledDebuggingTest, TheCallStackEntryIsKeptToTheEndOfTheMethod) {
    struct Console : OutputStream {
        void write(const char* text) override { lines += text; }
        void write(const char* text, size_t length) override { lines.append(text, length); }
        std::string lines;
    } console;
    onEntered = [&](TestDebugger& d, MethodEnv*) {
        if (d.core()->config.verbose) return;
        const char* bad = nullptr;
        d.core()->config.verbose = AvmCore::parseVerboseFlags("lir", &bad);
        d.core()->setConsoleStream(&console);
    };
    compiled.names.clear();
    runDebugged(true, "", false, kLoop);
    core->setConsoleStream(nullptr);
    core->config.verbose = 0;
    onEntered = nullptr;
    ASSERT_TRUE(compiled.names.count("Function/sum")) << "not compiled";
    const size_t from = console.lines.find("codegen Function/sum ");
    ASSERT_NE(from, std::string::npos) << console.lines;
    const std::string sum = console.lines.substr(from, console.lines.find("codegen ", from + 1) - from);
    EXPECT_NE(sum.find("liveq csn"), std::string::npos) << sum;
}

// pop, nop and label leave the operand stack's entries as they are, also where the
// scope stack is full and the first of them lies right above it.
TEST_F(CompiledDebuggingTest, StackEntriesOutliveAPopANopAndALabel) {
    for (bool compile : {false, true}) {
        compiled.names.clear();
        EXPECT_EQ(runDebugged(compile, "", false, kPopped).result, "3") << compile;
        if (compile) {
            EXPECT_TRUE(compiled.names.count("Function/popped")) << "not compiled";
            for (const auto& [why, count] : jit.stats().reasons) ADD_FAILURE() << count << " declined: " << why;
        }
    }
}

// When the debugger hears of the entry, the scope entries hold undefined, as atoms: the
// frame shows no value left in the native stack by an earlier call.
TEST_F(CompiledDebuggingTest, ScopeEntriesAreUndefinedWhenTheDebuggerHearsOfTheEntry) {
    std::vector<std::string> seen;
    onEntered = [&](TestDebugger& d, MethodEnv* env) {
        MethodInfo* m = env->method();
        if (text(m->getMethodName()) != "Function/scoped") return;
        const CallStackEntry* e = d.core()->callStack;
        ASSERT_TRUE(e && e->frameValues && e->localKinds);
        MethodSignature* ms = m->getMethodSignature();
        std::string s;
        for (int32_t i = ms->localCount; i < ms->localCount + ms->scopeDepth; i++) {
            const Atom a = static_cast<const Atom*>(e->frameValues)[i];
            s += (a == undefinedAtom ? "undefined/" : "other/") + std::to_string(int(e->localKinds[i])) + ";";
        }
        seen.push_back(s);
    };
    compiled.names.clear();
    const Run run = runDebugged(true, "", false, kScoped);
    onEntered = nullptr;
    EXPECT_TRUE(compiled.names.count("Function/scoped")) << "not compiled";
    EXPECT_EQ(run.result, "3");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "undefined/0;");
}

// A frame's scope chain shows the scopes it pushed, innermost first (the unused entry first),
// then the one its function closes over (all the global object here, the function's receiver).
TEST_F(CompiledDebuggingTest, TheScopeChainShowsThePushedScopesFirst) {
    for (bool compile : {false, true}) {
        const Run run = runDebugged(compile, "o", false, kPushed);
        EXPECT_EQ(run.result, "3") << compile;
        // The second scope, pushed and popped before line 32, is gone.
        EXPECT_EQ(run.scopes, (std::vector<std::string>{"other,this,this", "other,this,this"})) << compile;
    }
}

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
        EXPECT_TRUE(compiled.names.count("Function/sum")) << "not compiled";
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

// A method with a handler, and a method that moves from the interpreter into compiled
// code at its loop, run under the debugger as the interpreter runs them: the handler is
// entered in the same frame (the debugger sees the locals as the throw left them and the
// caught error), and the moved call keeps one frame, which shows the compiled cells.
TEST_F(CompiledDebuggingTest, HandlersAndLoopsEnteredFromTheInterpreterAreDebuggedAsInterpreted) {
    struct Case {
        const char* name;
        const Debugged* what;
        bool atLoop;
        const char* commands;
        bool changeLocal;
    };
    const Case cases[] = {
        {"a handler: breakpoint only", &kGuarded, false, "", false},
        {"a handler: stepping over the throw and out", &kGuarded, false, "oooooooooooooooo", false},
        {"a handler: into", &kGuarded, false, "iiiiiiiiiiii", false},
        // i set to 2 at the first stop: the turn after next throws.
        {"a handler: a local changed at a stop", &kGuarded, false, "", true},
        {"a loop moved: breakpoint only", &kLoop, true, "", false},
        {"a loop moved: stepping through the loop and out", &kLoop, true, "oooooooo", false},
        {"a loop moved: into", &kLoop, true, "iii", false},
        {"a loop moved: a local changed at a stop", &kLoop, true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run reference = runDebugged(false, c.commands, c.changeLocal, *c.what, c.atLoop);
        compiled.names.clear();
        const uint32_t replaced = jit.stats().replaced;
        const Run run = runDebugged(true, c.commands, c.changeLocal, *c.what, c.atLoop);
        EXPECT_TRUE(compiled.names.count(std::string("Function/") + c.what->method)) << "not compiled";
        if (c.atLoop) {
            EXPECT_GT(jit.stats().replaced, replaced) << "not moved at the loop";
        }
        EXPECT_EQ(run.result, reference.result);
        EXPECT_EQ(run.stops, reference.stops);
        EXPECT_EQ(run.seen, reference.seen);
        EXPECT_FALSE(reference.stops.empty());
    }
    // What the interpreter shows in the handler's method, for the record: i, total and the
    // caught error at each stop on line 21, then the error in the handler.
    const Run plain = runDebugged(false, "oooooooooooooooo", false, kGuarded);
    EXPECT_EQ(plain.result, "7.5");
    ASSERT_GE(plain.seen.size(), 2u);
    EXPECT_EQ(plain.seen[0], "0,0.5,undefined");
    bool inHandler = false;
    for (const std::string& s : plain.seen) inHandler |= s.find("TypeError") != std::string::npos;
    EXPECT_TRUE(inHandler);
}

}  // namespace
}  // namespace corvex
