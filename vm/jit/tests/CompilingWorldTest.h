// A booted world with a method compiler of its own: script bodies evaluated with the
// compiler attached or without it, each giving its value's text or "error N".
#pragma once

#include <initializer_list>
#include <string>

#include "vm/core/ExceptionFrame.h"
#include "vm/core/StackTrace.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/tests/BootedWorld.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/codegen/MethodJit.h"
#include "vm/jit/tests/CodeMemoryChecks.h"
#include "vm/jit/tests/CompiledNames.h"

namespace corvex::testing {

// The LIR of the method of that name ("Class/method", "global/name") in a compiler's listing,
// or "" when it was not compiled.
inline std::string lirNamed(const std::string& listing, const std::string& name) {
    const size_t at = listing.find("lir " + name + "\n");
    if (at == std::string::npos) return "";
    const size_t end = listing.find("\nlir ", at + 1);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The same for the method with that index among the block's methods.
inline std::string lirOfMethod(const std::string& listing, int method) {
    return lirNamed(listing, "MethodInfo-" + std::to_string(method));
}

// How many times what stands in text.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CompilingWorldTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }
    // Also called before the first core exists.
    void TearDown() override {
        if (core) core->execMgr()->setCompiler(nullptr);
        BootedWorldTest::TearDown();
    }
    std::string outcome(const std::string& declarations, const std::string& body, bool compile) {
        return outcomeWith(compile ? &jit : nullptr, declarations, body);
    }
    // The same with a compiler of the caller's (null: the interpreter alone).
    std::string outcomeWith(MethodJit* compiler, const std::string& declarations, const std::string& body) {
        core->execMgr()->setCompiler(compiler);
        Outcome o = evaluate(declarations, body);
        core->execMgr()->setCompiler(nullptr);
        if (compiler) {
            EXPECT_EQ(writableChunkCount(core), 0u);
            EXPECT_EQ(compiler->stats().leftWritable, 0u);
        }
        return o.errorId ? "error " + std::to_string(o.errorId) : o.text;
    }
    // A whole program's result text ("error " and the error's text when it throws), run with
    // the compiler attached or without it.
    std::string programOutcome(const std::string& source, bool compile) {
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        Atom result = 0;
        const Atom thrown = runProgram(source, &result);
        core->execMgr()->setCompiler(nullptr);
        if (thrown) return "error " + describeError(thrown);
        return render(result);
    }
    // The errorID of a thrown error (0: nothing thrown, or no id to read; -1: not an int).
    int32_t errorIdOf(Atom thrown) {
        Atom id = 0;
        if (thrown == 0 || thrownBy([&] { id = property(thrown, "errorID"); })) return 0;
        return atomIsIntptr(id) ? int32_t(atomGetIntptr(id)) : -1;
    }
    // What a call of receiver's method with arguments gives: "result " and its text, or
    // "error " and the error's id, then the first `frames` lines of the trace it carries.
    std::string callOutcome(Atom receiver, const char* method, std::initializer_list<Atom> arguments, int frames) {
        Atom result = 0;
        const Atom thrown = thrownBy([&] { result = callMethod(receiver, method, arguments); });
        if (!thrown) return "result " + render(result);
        std::string text = "error " + std::to_string(errorIdOf(thrown));
        StackTrace* trace = core->exceptionInFlight ? core->exceptionInFlight->stackTrace : nullptr;
        std::string lines = trace ? this->text(trace->format(core)) : "no trace";
        size_t end = 0;
        for (int i = 0; i < frames && end != std::string::npos; i++) end = lines.find('\n', end + 1);
        return text + "\n" + lines.substr(0, end);
    }
    MethodJit jit;
};

// The same with the compiler's listing kept, for tests that read the LIR it wrote.
class ListingWorldTest : public CompilingWorldTest {
protected:
    void SetUp() override {
        CompilingWorldTest::SetUp();
        jit.setListing(&listing);
    }
    std::string lirOf(const std::string& name) const { return lirNamed(listing.text(), name); }
    std::string lirOf(int method) const { return lirOfMethod(listing.text(), method); }
    // A body run interpreted and compiled: both give expected, and the compiled methods' LIR
    // holds the text shows and not the text never (either may be null).
    struct LoweringCase {
        const char* what;
        const char* body;
        const char* expected;
        const char* shows;
        const char* never;
    };
    void expectLowering(const std::string& declarations, const LoweringCase& c) {
        const std::string reference = outcome(declarations, c.body, false);
        EXPECT_EQ(reference, c.expected) << c.what;
        listing = StringJitLog();
        EXPECT_EQ(outcome(declarations, c.body, true), reference) << c.what;
        const std::string& lir = listing.text();
        ASSERT_NE(lir.find("lir "), std::string::npos) << c.what << ": nothing compiled";
        if (c.shows) {
            EXPECT_NE(lir.find(c.shows), std::string::npos) << c.what << "\n" << lir;
        }
        if (c.never) {
            EXPECT_EQ(lir.find(c.never), std::string::npos) << c.what << "\n" << lir;
        }
    }
    StringJitLog listing;
};

// The same with the names of the methods compiled kept, for programs whose script is loaded
// and run first.
class CompiledProgramTest : public ListingWorldTest {
protected:
    void SetUp() override {
        ListingWorldTest::SetUp();
        jit.setListener(&compiled);
    }
    void TearDown() override {
        jit.setListener(nullptr);
        ListingWorldTest::TearDown();
    }
    // The program's global object, its initializer run.
    Atom loadProgram(const char* source) {
        ScriptEnv* env = nullptr;
        const Atom thrown = load(source, &env);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        if (!env) return 0;
        EXPECT_EQ(thrownBy([&] { core->runScript(env); }), 0u);
        return env->global()->toAtom();
    }
    // What a call of the global's method with argument gives (callOutcome) with the stack's
    // limit `room` bytes below here, script code raising the stack error past it.
    std::string outcomeWithStackRoom(uintptr_t room, Atom global, const char* method, Atom argument, int frames) {
        volatile char here = 0;
        core->setStackLimit(reinterpret_cast<uintptr_t>(&here) - room);
        static_cast<BootCore*>(core)->throwOnStackOverflow = true;
        const std::string outcome = callOutcome(global, method, {argument}, frames);
        core->setStackLimit(0);
        static_cast<BootCore*>(core)->throwOnStackOverflow = false;
        return outcome;
    }
    CompiledNames compiled;
};

}  // namespace corvex::testing
