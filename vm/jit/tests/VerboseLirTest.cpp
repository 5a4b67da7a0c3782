// The JIT's verbose output on the core's console: the LIR of a compiled method as it is
// written (the prologue's lines marked), the final listing, the live ranges and the native
// listing, each only when its verbose word is given; without one the console stays silent.
#include <gtest/gtest.h>
#include <algorithm>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vm/core/TextWriter.h"
#include "vm/exec/ExecMgr.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char* const kVerboseLirMethods = R"(
method @verboseLirSum (n:int) : int {
    pushbyte 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
loop:
    label
    getlocal2
    getlocal3
    add_i
    setlocal2
    inclocal_i 3
test:
    getlocal3
    getlocal1
    iflt loop
    getlocal2
    returnvalue
}
)";

const char* const kVerboseLirCall = "newfunction @verboseLirSum\npushnull\npushbyte 5\ncall 1";

class VerboseLirConsole : public OutputStream {
public:
    void write(const char* text) override { text_ += text; }
    void write(const char* text, size_t length) override { text_.append(text, length); }
    std::string text_;
};

class VerboseLirTest : public testing::CompilingWorldTest {
protected:
    // The console's text of one compiled run with the given verbose words (none: "").
    std::string consoleOf(const char* words, const char* body = kVerboseLirCall, const char* result = "10",
                          const std::string& declarations = kVerboseLirMethods) {
        VerboseLirConsole console;
        const char* bad = nullptr;
        core->config.verbose = *words ? AvmCore::parseVerboseFlags(words, &bad) : 0;
        EXPECT_EQ(bad, nullptr);
        core->setConsoleStream(&console);
        EXPECT_EQ(outcome(declarations, body, true), result);
        core->setConsoleStream(nullptr);
        core->config.verbose = 0;
        return console.text_;
    }
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(VerboseLirTest, TheLirWordPrintsThePrologueAndTheBodyAsTheyAreWritten) {
    const std::string text = consoleOf("lir");
    const std::vector<std::string> lines = linesOf(text);
    int firstPrologue = -1, firstBody = -1;
    bool bodyAdds = false, prologueStart = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (l.rfind("PROLOG    ", 0) == 0) {
            if (firstPrologue < 0) firstPrologue = int(i);
            if (l.find("start") != std::string::npos) prologueStart = true;
        } else if (l.rfind("    ", 0) == 0 && l.size() > 4 && l[4] != ' ') {
            if (firstBody < 0) firstBody = int(i);
            if (l.find("addi") != std::string::npos) bodyAdds = true;
        }
    }
    ASSERT_GE(firstPrologue, 0) << text;
    ASSERT_GT(firstBody, firstPrologue) << text;
    EXPECT_TRUE(prologueStart) << text;
    // The loop's add is body code.
    EXPECT_TRUE(bodyAdds) << text;
    EXPECT_NE(text.find(" required=1 optional=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Final LIR "), std::string::npos) << text;
    EXPECT_NE(text.find("=== BEGIN "), std::string::npos) << text;
    EXPECT_NE(text.find("  00: start"), std::string::npos) << text;
    EXPECT_NE(text.find("=== END "), std::string::npos) << text;
    // No native listing was asked for.
    EXPECT_EQ(text.find("jit-assembler "), std::string::npos) << text;
}

// An invoker has no prologue of its own: its lines have no prefix, from its start on.
TEST_F(VerboseLirTest, InvokersPrintTheirLirWithoutThePrologueMark) {
    const std::string calls = std::string(kVerboseLirCall) + "\n" + kVerboseLirCall + "\n" + kVerboseLirCall +
                              "\nnewarray 3";
    const std::string text = consoleOf("lir", calls.c_str(), "10,10,10");
    EXPECT_NE(text.find("\n    start\n"), std::string::npos) << text;
    EXPECT_EQ(consoleOf("", calls.c_str(), "10,10,10"), "");
}

TEST_F(VerboseLirTest, TheJitWordAddsTheNativeListing) {
    const std::string text = consoleOf("jit");
    EXPECT_NE(text.find("PROLOG    "), std::string::npos) << text;
    EXPECT_NE(text.find("jit-assembler "), std::string::npos) << text;
    EXPECT_NE(text.find("ret"), std::string::npos) << text;
    EXPECT_EQ(text.find("Final LIR "), std::string::npos) << text;
}

// The assembler writes the code backwards: its native lines come in reading order once the
// code is complete, or with "raw" as they are made, the method's end first.
TEST_F(VerboseLirTest, TheRawWordPrintsTheNativeLinesAsTheAssemblerMakesThem) {
    struct Case {
        const char* words;
        bool asMade;
    };
    const Case cases[] = {{"jit", false}, {"jit,raw", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string text = consoleOf(c.words);
        const size_t assembler = text.find("jit-assembler ");
        ASSERT_NE(assembler, std::string::npos) << text;
        const size_t prologue = text.find("  [prologue]", assembler);
        const size_t push = text.find("  push rbp", assembler);
        const size_t ret = text.find("  ret\n", assembler);
        ASSERT_NE(prologue, std::string::npos) << text;
        ASSERT_NE(push, std::string::npos) << text;
        ASSERT_NE(ret, std::string::npos) << text;
        if (c.asMade) {
            EXPECT_LT(ret, push) << text;
            EXPECT_LT(push, prologue) << text;
        } else {
            EXPECT_LT(prologue, push) << text;
            EXPECT_LT(push, ret) << text;
        }
    }
}

TEST_F(VerboseLirTest, TheOptWordAddsTheLiveRanges) {
    const std::string text = consoleOf("opt");
    EXPECT_NE(text.find("Final LIR "), std::string::npos) << text;
    EXPECT_NE(text.find("Live instruction count "), std::string::npos) << text;
    EXPECT_EQ(consoleOf("lir").find("Live instruction count "), std::string::npos);
}

// The dead-store pass tells how many walks its analysis took ("opt"; the loop's back edge
// takes a second), and "jit" lists its last walk, the stores it removes marked.
TEST_F(VerboseLirTest, TheDeadStorePassReportsItsWalksAndItsRemovedStores) {
    const std::string opt = consoleOf("opt");
    const std::regex count("killing dead stores after ([0-9]+) LA iterations\\.\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(opt, m, count)) << opt;
    EXPECT_GE(std::stoi(m[1].str()), 2) << opt;
    const std::string jit = consoleOf("jit");
    EXPECT_EQ(jit.find("killing dead stores after"), std::string::npos) << jit;
    const std::regex removed("\n- st[iqd]\\.v vars\\["), kept("\n  st[iqd]\\.v vars\\[");
    EXPECT_TRUE(std::regex_search(jit, removed)) << jit;
    EXPECT_TRUE(std::regex_search(jit, kept)) << jit;
    EXPECT_EQ(consoleOf("lir").find("killing dead stores after"), std::string::npos);
}

// The graph goes to a file named after the method in the current directory.
TEST_F(VerboseLirTest, TheCfgWordWritesTheGraphFile) {
    // A method whose body a handler guards: its catch is a shared exit of the body.
    const char* const guardedMethods = R"(
method @guardedSum (x:int) : int {
start:
    getlocal1
    increment_i
    returnvalue
end:
handler:
    getlocal1
    swap
    pop
    returnvalue
    .try from start to end target handler
}
)";
    // The graph files one compiled run writes, their text joined.
    const auto graphsOf = [&](const char* words, const char* body, const char* result,
                              const std::string& declarations) {
        char dir[] = "/tmp/verbose-lir-cfg-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        consoleOf(words, body, result, declarations);
        std::filesystem::current_path(before);
        std::string graphs;
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.substr(name.size() - 4), ".gml") << name;
            EXPECT_EQ(name.find(".."), std::string::npos) << name;
            std::ifstream in(e.path());
            graphs += std::string(std::istreambuf_iterator<char>(in), {});
            files++;
        }
        std::filesystem::remove_all(dir);
        EXPECT_GT(files, 0);
        return graphs;
    };
    const std::string graphs = graphsOf("lircfg-bb", kVerboseLirCall, "10", kVerboseLirMethods);
    EXPECT_NE(graphs.find("graph [ directed 1 hierarchic 1"), std::string::npos) << graphs;
    EXPECT_NE(graphs.find("addi"), std::string::npos) << graphs;
    // A method without shared exits has no exit node.
    EXPECT_EQ(graphs.find("\"ellipse\""), std::string::npos) << graphs;
    // The catch, a node of its own in the graph of every instruction, is drawn as an exit.
    const std::string guarded =
        graphsOf("lircfg-ins", "newfunction @guardedSum\npushnull\npushbyte 3\ncall 1", "4", guardedMethods);
    EXPECT_NE(guarded.find("type \"ellipse\""), std::string::npos) << guarded;
}

// An initializer's prologue names each slot it gives a first value, before that value's code.
TEST_F(VerboseLirTest, AnInitializersPrologueNamesTheSlotsItFills) {
    const std::string declarations = "\n" + plainClassHead("Counted extends Object") + R"(    var start : int = 1234
    var label : String = "x"
}
)";
    const std::string body =
        installClassCode("Counted") + "findpropstrict Counted\nconstructprop Counted, 0\ngetproperty start";
    const std::string text = consoleOf("lir", body.c_str(), "1234", declarations);
    const size_t first = text.find("init [0] = 1234\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("PROLOG    immi", first), std::string::npos) << text;
    EXPECT_NE(text.find("init [1] = \"x\"\n", first), std::string::npos) << text;
    EXPECT_EQ(consoleOf("", body.c_str(), "1234", declarations), "");
}

// finddef in several blocks reads the pool environment's table once, at the method's entry,
// and each finddef reads only the table's entry for its name.
TEST_F(VerboseLirTest, FinddefsOfSeveralBlocksReadTheTableOnceAtTheEntry) {
    const char* const declarations = R"(
method @mathConstant (which:int) : * {
    getlocal1
    pushbyte 0
    ifgt second
    finddef Math
    getproperty Math
    getproperty PI
    returnvalue
second:
    getlocal1
    pushbyte 1
    ifgt third
    finddef Math
    getproperty Math
    getproperty E
    returnvalue
third:
    finddef Math
    getproperty Math
    getproperty LN2
    returnvalue
}
)";
    for (const auto& [which, expected] : {std::pair{0, "3.141592653589793"}, {1, "2.718281828459045"},
                                          {2, "0.6931471805599453"}}) {
        const std::string body = "newfunction @mathConstant\npushnull\npushbyte " + std::to_string(which) + "\ncall 1";
        const std::string text = consoleOf("lir", body.c_str(), expected, declarations);
        const size_t listing = text.find("Final LIR ");
        ASSERT_NE(listing, std::string::npos) << text;
        size_t definitions = 0, entryDefinitions = 0;
        for (const std::string& line : linesOf(text.substr(0, listing))) {
            if (line.find("env_finddef_table = ") == std::string::npos) continue;
            definitions++;
            if (line.rfind("PROLOG", 0) == 0) entryDefinitions++;
        }
        EXPECT_EQ(definitions, 1u) << text;
        EXPECT_EQ(entryDefinitions, 1u) << text;
    }
}

// The links from the method environment that the body needs are read once, at the entry,
// whichever block needs them first, and named: a Number's and a String's methods are
// found through the toplevel's class objects.
TEST_F(VerboseLirTest, TheEnvironmentsLinksAreReadOnceAtTheEntryAndNamed) {
    const char* const declarations = R"(
method @described (which:int, x:Number) : String {
    getlocal1
    pushbyte 0
    ifgt second
    getlocal2
    callproperty AS3::toString, 0
    returnvalue
second:
    pushstring "ab"
    callproperty AS3::toUpperCase, 0
    returnvalue
}
)";
    for (const auto& [which, expected] : {std::pair{0, "2.5"}, {1, "AB"}}) {
        const std::string body =
            "newfunction @described\npushnull\npushbyte " + std::to_string(which) + "\npushdouble 2.5\ncall 2";
        const std::string text = consoleOf("lir", body.c_str(), expected, declarations);
        const size_t listing = text.find("Final LIR ");
        ASSERT_NE(listing, std::string::npos) << text;
        for (const char* link : {"env_scope = ", "env_vtable = ", "env_toplevel = "}) {
            size_t definitions = 0, entryDefinitions = 0;
            for (const std::string& line : linesOf(text.substr(0, listing))) {
                if (line.find(link) == std::string::npos) continue;
                definitions++;
                if (line.rfind("PROLOG", 0) == 0) entryDefinitions++;
            }
            EXPECT_EQ(definitions, 1u) << link << "\n" << text;
            EXPECT_EQ(entryDefinitions, 1u) << link << "\n" << text;
        }
        // Both blocks' calls take the toplevel that the entry read.
        EXPECT_NE(text.find("#primitiveMethodEnv ( env_toplevel"), std::string::npos) << text;
        EXPECT_NE(text.find("#valueMethodEnv ( env_toplevel"), std::string::npos) << text;
    }
}

// Past a loop's entry for a call moved from the interpreter, or past the try setup, the
// entry does not run on every path into the body: a link the body needs is read there.
TEST_F(VerboseLirTest, LinksNeededPastALoopsEntryOrTheTrySetupAreReadInTheBody) {
    const char* const declarations = R"(
method @joined (n:int, x:Number) : String {
    .localcount 5
    pushstring ""
    setlocal3
    pushbyte 0
    setlocal 4
from:
    jump test
loop:
    label
    getlocal3
    getlocal2
    callproperty AS3::toString, 0
    add
    coerce_s
    setlocal3
    inclocal_i 4
test:
    getlocal 4
    getlocal1
    iflt loop
to:
    getlocal3
    returnvalue
caught:
    pushstring "caught"
    returnvalue
)";
    const char* const body = "newfunction @joined\npushnull\npushbyte 2\npushdouble 2.5\ncall 2";
    for (const bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "with a handler" : "moved at its loop");
        if (!guarded) ExecMgr::applyEarlyOsr(core->config);
        const std::string source =
            std::string(declarations) + (guarded ? "    .try from from to to target caught\n}\n" : "}\n");
        const std::string text = consoleOf("lir", body, "2.52.5", source);
        const size_t listing = text.find("Final LIR ");
        ASSERT_NE(listing, std::string::npos) << text;
        size_t definitions = 0;
        for (const std::string& line : linesOf(text.substr(0, listing))) {
            if (line.find("env_toplevel = ") == std::string::npos) continue;
            definitions++;
            EXPECT_NE(line.rfind("PROLOG", 0), 0u) << line;
        }
        EXPECT_GE(definitions, 1u) << text;
    }
    EXPECT_EQ(jit.stats().replaced, 1u);
}

// A typed vector's element paths that seldom run lie in the cold area, apart from the code
// that runs: the dead ends of a receiver that may be null and of an index past the length,
// the int index's path that answers a negative index by name, and the write's helper.
TEST_F(VerboseLirTest, TypedVectorElementPathsLieInTheColdArea) {
    const char* const declarations = R"(
method @byUint (o:*, i:uint) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, int)
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @byInt (o:*, i:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Number)
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @write (o:*, i:int, x:Number) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Number)
    getlocal2
    getlocal3
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
method @noAccess (o:*, i:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Number)
    returnvalue
}
)";
    // Vectors of two elements, each 0.
    const std::string ints = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 2\nconstruct 1\n";
    const std::string numbers = "getlex \"__AS3__.vec\"::Vector\ngetlex Number\napplytype 1\npushbyte 2\nconstruct 1\n";
    // The routines of the checks that go with the method's record: its link, the sample and
    // stack checks and the interrupt's service (with the sample's, where both are tested).
    std::vector<std::string> recordRoutines;
    for (const void* routine :
         {reinterpret_cast<const void*>(&jit::takeSample), reinterpret_cast<const void*>(&jit::interrupt),
          reinterpret_cast<const void*>(&jit::sampleOrInterrupt), reinterpret_cast<const void*>(&jit::stackLimitReached),
          reinterpret_cast<const void*>(&jit::linkRecordLate)}) {
        char name[32];
        std::snprintf(name, sizeof name, "%p", routine);
        recordRoutines.push_back(name);
    }
    // The cold paths of the native listing of the method with that index among the
    // declarations: those that call something else than the record's routines.
    struct ColdPaths {
        size_t record = 0;
        size_t others = 0;
    };
    auto coldPaths = [&](const std::string& body, const char* expected, int method) {
        ColdPaths paths;
        const std::string text = consoleOf("jit", body.c_str(), expected, declarations);
        const size_t at = text.find("jit-assembler MethodInfo-" + std::to_string(method) + "\n");
        EXPECT_NE(at, std::string::npos) << text;
        if (at == std::string::npos) return paths;
        const std::string listing = text.substr(at, text.find("\ncodegen ", at) - at);
        // The target of a call out of reach: loaded into rax, as a 64-bit or (below 4 GB) a
        // 32-bit constant.
        const std::regex called("(?:movq rax, (0x[0-9a-f]+)|movl eax, ([0-9]+))\n[^\n]*call \\(rax\\)\n");
        for (size_t from = listing.find("## BEGIN cold path"); from != std::string::npos;
             from = listing.find("## BEGIN cold path", from + 1)) {
            const std::string path = listing.substr(from, listing.find("## END cold path", from) - from);
            bool others = false;
            for (std::sregex_iterator m(path.begin(), path.end(), called), end; m != end; ++m) {
                std::string target = (*m)[1].str();
                if (target.empty()) {
                    char name[32];
                    std::snprintf(name, sizeof name, "%p",
                                  reinterpret_cast<void*>(uintptr_t(std::stoull((*m)[2].str()))));
                    target = name;
                }
                others |= std::find(recordRoutines.begin(), recordRoutines.end(), target) == recordRoutines.end();
            }
            (others ? paths.others : paths.record)++;
        }
        return paths;
    };
    // The entry's and the return's checks of a method that calls something.
    const ColdPaths checks = coldPaths("newfunction @noAccess\npushnull\n" + numbers + "pushbyte 1\ncall 2", "0,0", 3);
    EXPECT_GT(checks.record, 0u);
    EXPECT_EQ(checks.others, 0u);
    struct Case {
        std::string body;
        const char* expected;
        int method;
        size_t others;
    };
    // The null receiver's path and the index's; a method that gives a Number as an atom
    // has the double boxer's besides.
    const Case cases[] = {
        {"newfunction @byUint\npushnull\n" + ints + "pushbyte 1\ncall 2", "0", 0, 2},
        {"newfunction @byInt\npushnull\n" + numbers + "pushbyte 1\ncall 2", "0", 1, 3},
        {"newfunction @write\npushnull\n" + numbers + "pushbyte 0\npushdouble 2.5\ncall 3", "2.5", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const ColdPaths paths = coldPaths(c.body, c.expected, c.method);
        EXPECT_EQ(paths.others, c.others);
        EXPECT_GE(paths.record, checks.record);
    }
}

// The inline element paths name their labels in the listing: a typed vector's read goes
// on in bounds ("arrayinbounds"), its write joins again after the helper ("traprecovered");
// an Array's read and write leave for the helper ("nonsimplearray") and join after it, as
// an untyped vector's read does after its helper ("arraycorrupt"). With the paths off none
// of them is written.
TEST_F(VerboseLirTest, InlineElementPathsNameTheirLabels) {
    const char* const declarations = R"(
method @byUint (o:*, i:uint) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, int)
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @byInt (o:*, i:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Number)
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @write (o:*, i:int, x:Number) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Number)
    getlocal2
    getlocal3
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
method @arrayRead (o:Array, i:int) : * {
    getlocal1
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @arrayWrite (o:Array, i:int) : * {
    getlocal1
    getlocal2
    pushbyte 5
    setproperty MultinameL([PackageNamespace("")])
    getlocal1
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @anyRead (o:*, i:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, *)
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
)";
    const std::string ints = "getlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\npushbyte 2\nconstruct 1\n";
    const std::string numbers = "getlex \"__AS3__.vec\"::Vector\ngetlex Number\napplytype 1\npushbyte 2\nconstruct 1\n";
    const std::string anys = "getlex \"__AS3__.vec\"::Vector\ngetlex Object\napplytype 1\npushbyte 2\nconstruct 1\n";
    const std::string array = "pushbyte 1\npushstring \"b\"\nnewarray 2\n";
    const struct {
        std::string body;
        const char* expected;
        std::vector<const char*> labels;
    } cases[] = {
        {"newfunction @byUint\npushnull\n" + ints + "pushbyte 1\ncall 2", "0", {"arrayinbounds"}},
        {"newfunction @byInt\npushnull\n" + numbers + "pushbyte 1\ncall 2", "0", {"arrayinbounds"}},
        {"newfunction @write\npushnull\n" + numbers + "pushbyte 0\npushdouble 2.5\ncall 3", "2.5", {"traprecovered"}},
        {"newfunction @arrayRead\npushnull\n" + array + "pushbyte 1\ncall 2", "b",
         {"nonsimplearray", "joinarraygetprop"}},
        {"newfunction @arrayWrite\npushnull\n" + array + "pushbyte 0\ncall 2", "5",
         {"nonsimplearray", "joinarraysetprop", "joinarraygetprop"}},
        {"newfunction @anyRead\npushnull\n" + anys + "pushbyte 1\ncall 2", "null", {"arraycorrupt", "traprecovered"}},
    };
    LirCodegen::ElementFastPaths off;
    off.arrayReads = off.arrayWrites = off.vectors = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        jit.setElementFastPaths(LirCodegen::ElementFastPaths());
        const std::string text = consoleOf("lir", c.body.c_str(), c.expected, declarations);
        jit.setElementFastPaths(off);
        const std::string helpersOnly = consoleOf("lir", c.body.c_str(), c.expected, declarations);
        for (const char* label : c.labels) {
            const std::regex line(std::string("\n +") + label + "[0-9]*:");
            EXPECT_TRUE(std::regex_search(text, line)) << label << "\n" << text;
        }
        for (const char* label : {"arrayinbounds", "traprecovered", "nonsimplearray", "arraycorrupt",
                                  "joinarraygetprop", "joinarraysetprop"})
            EXPECT_EQ(helpersOnly.find(label), std::string::npos) << label << "\n" << helpersOnly;
    }
    jit.setElementFastPaths(LirCodegen::ElementFastPaths());
}

// A write into an object vector of a value the verifier types as the element type takes
// the helper that stores it as it is: the pointer form where the element type holds
// references of one kind (String), the atom form where it holds any atom (Object); an
// untyped value takes the checking helper.
TEST_F(VerboseLirTest, AnObjectVectorWriteOfItsElementTypeTakesTheKnownHelper) {
    const char* const declarations = R"(
method @putString (o:*, i:int, s:String) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, String)
    getlocal2
    getlocal3
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
method @putAny (o:*, i:int, s:*) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, String)
    getlocal2
    getlocal3
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
method @putIntoObjects (o:*, i:int, s:String) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, Object)
    getlocal2
    getlocal3
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
)";
    const std::string strings = "getlex \"__AS3__.vec\"::Vector\ngetlex String\napplytype 1\npushbyte 2\nconstruct 1\n";
    const std::string objects = "getlex \"__AS3__.vec\"::Vector\ngetlex Object\napplytype 1\npushbyte 2\nconstruct 1\n";
    const struct {
        std::string body;
        const char* helper;
    } cases[] = {
        {"newfunction @putString\npushnull\n" + strings + "pushbyte 0\npushstring \"a\"\ncall 3",
         "#ObjectVectorObject_setKnownIntPropertyWithPointer"},
        {"newfunction @putAny\npushnull\n" + strings + "pushbyte 0\npushstring \"a\"\ncall 3",
         "#ObjectVectorObject_setIntProperty"},
        {"newfunction @putIntoObjects\npushnull\n" + objects + "pushbyte 0\npushstring \"a\"\ncall 3",
         "#ObjectVectorObject_setKnownIntProperty ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = consoleOf("lir", c.body.c_str(), "a", declarations);
        EXPECT_NE(text.find(c.helper), std::string::npos) << c.helper << "\n" << text;
    }
}

// A whole Number constant is the index it names: -1.0 is read as the int -1 is, never
// through the helper of a Number index.
TEST_F(VerboseLirTest, ANegativeWholeNumberConstantIndexIsAnIntIndex) {
    const char* const declarations = R"(
method @atMinusOne (o:Array) : * {
    getlocal1
    pushdouble -1.0
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
)";
    const std::string text =
        consoleOf("lir", "newfunction @atMinusOne\npushnull\npushbyte 1\nnewarray 1\ncall 1", "undefined", declarations);
    EXPECT_NE(text.find("#ArrayObject_getIntProperty"), std::string::npos) << text;
    EXPECT_EQ(text.find("DoubleProperty"), std::string::npos) << text;
}

// Reads and a write of one typed vector in a block test its list once: what the first
// access reads of it serves the others, past their cold paths.
TEST_F(VerboseLirTest, AccessesOfOneTypedVectorInABlockCheckItsListOnce) {
    const char* const declarations = R"(
method @addFirst (o:*, i:int) : * {
    getlocal1
    coerce TypeName("__AS3__.vec"::Vector, int)
    setlocal3
    getlocal3
    getlocal2
    getlocal3
    getlocal2
    getproperty MultinameL([PackageNamespace("")])
    getlocal3
    pushbyte 0
    getproperty MultinameL([PackageNamespace("")])
    add_i
    setproperty MultinameL([PackageNamespace("")])
    getlocal3
    returnvalue
}
)";
    // A vector of two elements, each 0.
    const char* const body =
        "newfunction @addFirst\npushnull\ngetlex \"__AS3__.vec\"::Vector\ngetlex int\napplytype 1\n"
        "pushbyte 2\nconstruct 1\npushbyte 1\ncall 2";
    const std::string text = consoleOf("lir", body, "0,0", declarations);
    // The method's LIR as written.
    const size_t from = text.find("codegen MethodInfo-0 ");
    ASSERT_NE(from, std::string::npos) << text;
    const std::string lir = text.substr(from, text.find("Final LIR MethodInfo-0", from) - from);
    // The check word is unscrambled once.
    EXPECT_EQ(testing::occurrences(lir, " = xori "), 1u) << lir;
}

// pick(i): a switch of three cases, which jumps through a table, and a loop that calls out
// (and compares its string with its counter, whose paths join with other registers).
const char* const kListedMethods = R"(
method @pick (i:int) : * {
    getlocal1
    lookupswitch other, [c0, c1, c2]
c0:
    pushbyte 10
    returnvalue
c1:
    pushbyte 20
    returnvalue
c2:
    pushbyte 30
    returnvalue
other:
    pushstring "x"
    setlocal2
    pushbyte 0
    setlocal3
    jump test
loop:
    label
    getlocal2
    pushstring "y"
    add
    setlocal2
    getlocal2
    getlocal3
    lessthan
    pop
    inclocal_i 3
test:
    getlocal3
    pushbyte 2
    iflt loop
    getlocal2
    returnvalue
}
)";

// The listings name what they show: the native listing the method's entry, the return address
// of each direct call and every entry of a jump table; the LIR its labels by bytecode offset;
// an invoker's compile what it makes of each argument.
TEST_F(VerboseLirTest, ListingsNameEntriesCallsTablesLabelsAndArguments) {
    const std::string once = "newfunction @pick\npushnull\npushbyte 1\ncall 1";
    const std::string thrice = once + "\n" + once + "\n" + once + "\nnewarray 3";
    struct Case {
        const char* words;
        const char* pattern;  // a whole line
    };
    const Case cases[] = {
        {"jit", "0x[0-9a-f]+  \\[prologue\\]"},
        {"jit", "0x[0-9a-f]+  \\[patch entry\\]"},
        {"jit", "        0x[0-9a-f]+:"},
        {"jit", "   [0-2]: \\[&B[0-9]+\\]"},
        {"jit", "forward edges"},
        {"jit", "\\[0x[0-9a-f]+\\]:"},
        {"jit", "0x[0-9a-f]+  jmp \\[r[a-z0-9]+\\*8 \\+ r[a-z0-9]+\\]"},
        {"lir", "    B[0-9]+:"},
        {"lir", "compileInvoker .* required=1 optional=0"},
        {"lir", "unbox arg 0 Object"},
        {"jit", "## merging registers .*"},
        {"jit", "    .* \\(in reg\\? -?[0-9]+\\)"},
        {"jit,regs", " {26}RR( [a-z0-9]+\\([^)]*\\))+"},
        {"jit,regs", " {26}AR( [0-9]+(-[0-9]+)?\\([^)]*\\))+"},
        {"lir", "arg 1 int"},
    };
    std::map<std::string, std::string> texts;
    for (const char* words : {"jit", "lir", "jit,regs"}) texts[words] = consoleOf(words, thrice.c_str(), "20,20,20", kListedMethods);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::regex line(c.pattern);
        bool found = false;
        for (const std::string& l : linesOf(texts[c.words])) found |= std::regex_match(l, line);
        EXPECT_TRUE(found) << texts[c.words];
    }
    // No backward edge into the table: every case lies after the switch.
    EXPECT_EQ(texts["jit"].find("backward edges"), std::string::npos);
    // The table lies in the code just above its jump: its address is made from the code's own
    // (a 7-byte lea), unless the code lies below 2 GB and the jump reads the table directly.
    const std::regex tableJump(
        "0x[0-9a-f]+  lea ([a-z0-9]+), [0-9]+\\(rip\\)\n0x[0-9a-f]+  jmp \\[[a-z0-9]+\\*8 \\+ "
        "\\1\\]\n|0x[0-9a-f]+  jmpq \\[[a-z0-9]+\\*8 \\+ 0x[0-9a-f]+\\]\n");
    EXPECT_TRUE(std::regex_search(texts["jit"], tableJump)) << texts["jit"];
}

// An invoker's compile lists what a method's does: its LIR as it is written, its live ranges
// with "opt", and with "jit" its native lines, after its LIR and before what comes next.
TEST_F(VerboseLirTest, AnInvokersCompileListsItsLiveRangesAndNativeCode) {
    const std::string once = "newfunction @pick\npushnull\npushbyte 1\ncall 1";
    const std::string thrice = once + "\n" + once + "\n" + once + "\nnewarray 3";
    struct Case {
        const char* words;
        const char* pattern;  // a whole line of the invoker's part of the text
    };
    const Case cases[] = {
        {"jit", "0x[0-9a-f]+  \\[patch entry\\]"},
        {"jit", "0x[0-9a-f]+  ret"},
        {"opt", " *Live instruction count .*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.words) + " " + c.pattern);
        const std::string text = consoleOf(c.words, thrice.c_str(), "20,20,20", kListedMethods);
        const size_t at = text.find("compileInvoker ");
        ASSERT_NE(at, std::string::npos) << text;
        size_t end = text.size();
        for (const char* next : {"compileInvoker ", "Final LIR ", "jit-assembler "})
            end = std::min(end, text.find(next, at + 1));
        const std::regex line(c.pattern);
        bool found = false;
        for (const std::string& l : linesOf(text.substr(at, end - at))) found |= std::regex_match(l, line);
        EXPECT_TRUE(found) << text.substr(at, end - at);
    }
    // The call into the method's code is named by the method.
    const char* const named = R"(
method @twice (i:int) : int name "twice" {
    getlocal1
    pushbyte 2
    multiply_i
    returnvalue
}
)";
    const std::string one = "newfunction @twice\npushnull\npushbyte 4\ncall 1";
    const std::string text = consoleOf("lir", (one + "\n" + one + "\n" + one + "\nnewarray 3").c_str(), "8,8,8", named);
    EXPECT_TRUE(std::regex_search(text, std::regex("= call[qi]\\.all #Function/twice \\("))) << text;
}

// The routines that make a method's arrays, functions and objects are listed by the names
// of the environment operations they run.
TEST_F(VerboseLirTest, ListingsNameTheEnvironmentsOperations) {
    const char* const declarations = R"(
method @whole (...) : * need_rest {
    getlocal1
    returnvalue
}
method @args () : * need_arguments {
    getlocal1
    returnvalue
}
method @literal () : * {
    pushstring "a"
    pushbyte 5
    newobject 1
    getproperty a
    returnvalue
}
method @maker () : * {
    newfunction @literal
    pushnull
    call 0
    returnvalue
}
)";
    const struct {
        const char* body;
        const char* result;
        const char* name;
    } cases[] = {
        {"newfunction @whole\npushnull\npushbyte 1\npushbyte 2\ncall 2\ngetproperty length", "2", "createRestHelper"},
        {"newfunction @args\npushnull\npushbyte 1\ncall 1\ngetproperty length", "1", "createArgumentsHelper"},
        {"newfunction @maker\npushnull\ncall 0", "5", "op_newobject"},
        {"newfunction @maker\npushnull\ncall 0", "5", "newfunction"},
    };
    for (const auto& c : cases) {
        const std::string text = consoleOf("lir", c.body, c.result, declarations);
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\\b") + c.name + "\\b"))) << c.name << "\n" << text;
    }
}

// The arguments of a late-bound call are stored under a mark of their own in the listing;
// the values of a literal are not call arguments and get none.
TEST_F(VerboseLirTest, ALateBoundCallsArgumentsAreMarkedInTheListing) {
    const char* const declarations = R"(
method @second (a:*, b:*) : * {
    getlocal2
    returnvalue
}
method @caller (o:*) : * {
    getlocal1
    pushbyte 3
    pushbyte 4
    callproperty second, 2
    returnvalue
}
method @literal () : * {
    pushbyte 3
    pushbyte 4
    newarray 2
    returnvalue
}
)";
    const std::regex mark("\n {10}store args\n");
    const std::string called = consoleOf(
        "lir", "newfunction @caller\npushnull\npushstring \"second\"\nnewfunction @second\nnewobject 1\ncall 1", "4",
        declarations);
    EXPECT_TRUE(std::regex_search(called, mark)) << called;
    // Each method's listing runs from its codegen line to the next one's.
    const std::string made = consoleOf("lir", "newfunction @literal\npushnull\ncall 0", "3,4", declarations);
    bool literal = false;
    for (size_t from = made.find("codegen "); from != std::string::npos;) {
        const size_t next = made.find("codegen ", from + 1);
        const std::string method = made.substr(from, next == std::string::npos ? std::string::npos : next - from);
        if (method.find("newarray") != std::string::npos) {
            literal = true;
            EXPECT_FALSE(std::regex_search(method, mark)) << method;
        }
        from = next;
    }
    EXPECT_TRUE(literal) << made;
}

// A table's targets start with no value in a register; a label reached only by branches
// does not.
TEST_F(VerboseLirTest, TheLabelsAJumpTableEntersAreFencedAndNoOthers) {
    const std::string text = consoleOf("lir", "newfunction @pick\npushnull\npushbyte 1\ncall 1", "20", kListedMethods);
    const size_t listing = text.find("Final LIR ");
    ASSERT_NE(listing, std::string::npos) << text;
    const std::vector<std::string> lines = linesOf(text.substr(0, listing));
    int fenced = 0, plain = 0;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (!std::regex_match(lines[i], std::regex("    B[0-9]+:"))) continue;
        (lines[i + 1].find("regfence") != std::string::npos ? fenced : plain)++;
    }
    // The three cases; the default and the loop's blocks are reached by branches.
    EXPECT_EQ(fenced, 3) << text;
    EXPECT_GE(plain, 2) << text;
}

// An array read only by length and index is not made at the entry: an element in range
// comes from the arguments, one past them makes the array and reads it there.
TEST_F(VerboseLirTest, ARestArrayReadOnlyByIndexIsMadeOnlyWhenAReadNeedsIt) {
    const char* const declarations = R"(
method @restAt (i:*, ...) : * need_rest {
    getlocal2
    getlocal1
    getproperty MultinameL([PackageNamespace("")])
    getlocal2
    getproperty length
    add
    returnvalue
}
)";
    for (const auto& [index, expected] : {std::pair{"pushbyte 1", "q2"}, {"pushbyte 2", "NaN"},
                                          {"pushdouble 0", "p2"}, {"pushstring \"length\"", "4"}}) {
        const std::string body =
            std::string("newfunction @restAt\npushnull\n") + index + "\npushstring \"p\"\npushstring \"q\"\ncall 3";
        const std::string text = consoleOf("lir", body.c_str(), expected, declarations);
        EXPECT_EQ(text.find("createRestHelper"), std::string::npos) << text;
        EXPECT_NE(text.find("restargHelper"), std::string::npos) << text;
    }
}

// An int index is compared with the count in line and reads the caller's word; a read
// past the count, or of a made array, calls the helper.
TEST_F(VerboseLirTest, AnIntIndexBelowTheRestCountIsReadInLine) {
    const char* const declarations = R"(
method @restAt (i:int, ...) : * need_rest {
    getlocal2
    getlocal1
    getproperty MultinameL([PackageNamespace("")])
    getlocal2
    getlocal1
    getproperty MultinameL([PackageNamespace("")])
    add
    returnvalue
}
)";
    for (const auto& [index, expected] : {std::pair{"pushbyte 1", "qq"}, {"pushbyte 0", "pp"},
                                          {"pushbyte 2", "NaN"}, {"pushbyte -1", "NaN"}}) {
        const std::string body =
            std::string("newfunction @restAt\npushnull\n") + index + "\npushstring \"p\"\npushstring \"q\"\ncall 3";
        const std::string text = consoleOf("lir", body.c_str(), expected, declarations);
        EXPECT_EQ(text.find("createRestHelper"), std::string::npos) << text;
        // The word past the receiver and i, found from ap by the index atom (8 x index + 6).
        EXPECT_TRUE(std::regex_search(text, std::regex("= ldq\\.o addq[0-9]+\\[10\\]"))) << text;
        EXPECT_NE(text.find("restargHelper"), std::string::npos) << text;
        // The helper reads and writes the array's cell alone: in the final code, the stack
        // cell that only the reads' operands passed through (the array's 0 pushed first) is
        // not written.
        const size_t final = text.find("=== BEGIN");
        ASSERT_NE(final, std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text.substr(final), std::regex("stq\\.v vars\\[24\\] = immq[0-9]+/\\*0LL\\*/")))
            << text;
    }
}

// A constant index is in range when the call passed more arguments than the index and the
// declared parameters: one compare of the count, whatever number of arguments came.
TEST_F(VerboseLirTest, AConstantRestIndexIsComparedWithTheArgumentCount) {
    const char* const declarations = R"(
method @restSecond (i:int, ...) : * need_rest {
    getlocal2
    pushbyte 1
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
method @argumentSecond () : * need_arguments {
    getlocal1
    pushbyte 1
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
)";
    const struct {
        const char* body;
        const char* result;
        const char* compare;
    } cases[] = {
        {"newfunction @restSecond\npushnull\npushbyte 1\ncall 1", "undefined", "2"},
        {"newfunction @restSecond\npushnull\npushbyte 1\npushstring \"p\"\ncall 2", "undefined", "2"},
        {"newfunction @restSecond\npushnull\npushbyte 1\npushstring \"p\"\npushstring \"q\"\ncall 3", "q", "2"},
        {"newfunction @restSecond\npushnull\npushbyte 1\npushstring \"p\"\npushstring \"q\"\npushnull\ncall 4", "q",
         "2"},
        {"newfunction @argumentSecond\npushnull\npushstring \"p\"\ncall 1", "undefined", "1"},
        {"newfunction @argumentSecond\npushnull\npushstring \"p\"\npushstring \"q\"\ncall 2", "q", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = consoleOf("lir", c.body, c.result, declarations);
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("= gti argc, immi[0-9]+/\\*") + c.compare + "\\*/")))
            << text;
        EXPECT_EQ(text.find("createRestHelper"), std::string::npos) << text;
        EXPECT_EQ(text.find("createArgumentsHelper"), std::string::npos) << text;
    }
}

// A method moved into compiled code at its loop traces the frame it takes over: its bounds,
// then each live entry with its type, whether it is known not to be null, and its value.
TEST_F(VerboseLirTest, AMoveAtALoopTracesTheFrameItTakesOver) {
    ExecMgr::applyEarlyOsr(core->config);
    const std::string text = consoleOf("interp");
    std::vector<std::string> frame;
    for (const std::string& l : linesOf(text))
        if (l.rfind("osr-", 0) == 0) frame.push_back(l);
    ASSERT_FALSE(frame.empty()) << text;
    EXPECT_TRUE(std::regex_match(frame[0], std::regex("osr-adjust_frame [0-9]+ .* scopeTop=4 stackTop=4"))) << text;
    // At the first backward branch: the receiver, n = 5, then sum and i before the first turn.
    const char* const entries[] = {"osr-unbox 0 type=Object notnull=1 value=global@[0-9a-f]+",
                                   "osr-unbox 1 type=int notnull=0 value=5", "osr-unbox 2 type=int notnull=1 value=0",
                                   "osr-unbox 3 type=int notnull=1 value=0"};
    ASSERT_EQ(frame.size(), 5u) << text;
    for (size_t i = 0; i < 4; i++) EXPECT_TRUE(std::regex_match(frame[i + 1], std::regex(entries[i]))) << frame[i + 1];
}

// Code made at a loop has one entry: later calls run it from the start with their own
// arguments, and only the call moved from the interpreter takes a frame over.
TEST_F(VerboseLirTest, CodeMadeAtALoopRunsLaterCallsFromTheirStart) {
    ExecMgr::applyEarlyOsr(core->config);
    const std::string calls = "newfunction @verboseLirSum\npushnull\npushbyte 5\ncall 1\n"
                              "newfunction @verboseLirSum\npushnull\npushbyte 6\ncall 1\n"
                              "newfunction @verboseLirSum\npushnull\npushbyte 7\ncall 1\nnewarray 3";
    const std::string text = consoleOf("interp", calls.c_str(), "10,15,21");
    EXPECT_EQ(testing::occurrences(text, "osr-adjust_frame "), 1u) << text;
    EXPECT_EQ(jit.stats().replaced, 1u);
    EXPECT_EQ(jit.stats().compiled, 1u);
}

// With the long-branch switch on, no jump, call or constant load of the native listing takes
// a relative reach (an 8-bit or 32-bit displacement, or an address relative to the code), and
// the code still gives the same results.
TEST_F(VerboseLirTest, TheLongBranchSwitchLeavesOnlyAbsoluteReaches) {
    const std::string declarations = std::string(kListedMethods) + R"(
method @half (x:Number) : Number {
    getlocal1
    pushdouble 0.5
    multiply
    returnvalue
}
)";
    const char* const body = "newfunction @pick\npushnull\npushbyte 1\ncall 1\n"
                             "newfunction @half\npushnull\npushdouble 3\ncall 1\nnewarray 2";
    // A line: address, bytes, instruction.
    const std::regex line("0x[0-9a-f]+  ((?:[0-9a-f]{2} )+) *(.*)");
    const std::regex relative("(e8|e9|eb|7[0-9a-f]|0f 8[0-9a-f]) .*");
    const std::regex overAbsolute("7[0-9a-f] 0e ");
    for (const bool longBranches : {false, true}) {
        SCOPED_TRACE(longBranches ? "long" : "short");
        jit.setLongBranches(longBranches);
        const std::string text = consoleOf("jit,bytes", body, "20,1.5", declarations);
        jit.setLongBranches(false);
        int reaches = 0, instructions = 0;
        for (const std::string& l : linesOf(text)) {
            std::smatch m;
            if (!std::regex_match(l, m, line)) continue;
            instructions++;
            const std::string bytes = m[1], what = m[2];
            // The inverted short branch over an absolute jump skips its 14 bytes.
            const bool skip = std::regex_match(bytes, overAbsolute);
            if ((!skip && std::regex_match(bytes, relative)) || what.find("rip") != std::string::npos) reaches++;
        }
        EXPECT_GT(instructions, 50) << text;
        if (longBranches) {
            EXPECT_EQ(reaches, 0) << text;
            // A call goes through the register its target was loaded into.
            EXPECT_NE(text.find("call (rax)\n"), std::string::npos) << text;
        }
        else EXPECT_GT(reaches, 0) << text;
    }
}

TEST_F(VerboseLirTest, WithoutAVerboseWordTheConsoleStaysSilent) {
    EXPECT_EQ(consoleOf(""), "");
}

// The labels of the entry's checks and optional parameters, of an add's inline path and of
// a checked conversion to int show by name in the listing.
const char* const kVerboseLabelled = R"(
method @labelled (a:int, b:*, c:Number, d:int, e:int = 1, f:* = 2) : int {
    getlocal1
    getlocal2
    add
    pop
    pushbyte 0
    setlocal 7
top:
    label
    inclocal_i 7
    getlocal 7
    pushbyte 2
    iflt top
    getlocal3
    convert_i
    returnvalue
}
)";

TEST_F(VerboseLirTest, TheEntrysChecksParametersAndInlinePathsNameTheirLabels) {
    const char* const call = "newfunction @labelled\npushnull\npushbyte 1\npushbyte 2\npushdouble 2.5\npushbyte 4\ncall 4";
    const std::string text = consoleOf("lir", call, "2", kVerboseLabelled);
    for (const char* label : {"begin", "afterTakeSample", "afterTakeSampleExit", "param_0", "param_1", "fallback",
                              "done", "goodint"}) {
        const std::regex line(std::string("\n(PROLOG)? +") + label + "[0-9]*:");
        EXPECT_TRUE(std::regex_search(text, line)) << label << "\n" << text;
    }
    EXPECT_EQ(consoleOf("", call, "2", kVerboseLabelled), "");
}

// A method with a handler and a loop whose header's instruction may throw: the header's
// interrupt check and the instruction itself share one store of the site's offset, since
// nothing between them can reach another site.
const char* const kVerboseSiteLoop = R"(
method @siteLoop (n:int) : int {
from:
    pushbyte 0
    setlocal2
    jump loop
loop:
    inclocal_i 2
    getlocal2
    getlocal1
    iflt loop
    getlocal2
    returnvalue
to:
    returnvoid
caught:
    pop
    pushbyte -1
    returnvalue
    .try from from to to target caught
}
)";

TEST_F(VerboseLirTest, ASiteIsStoredOnceWhereItsPositionDidNotChange) {
    const std::string text = consoleOf("lir", "newfunction @siteLoop\npushnull\npushbyte 5\ncall 1", "5", kVerboseSiteLoop);
    // The LIR as it was written, before the final listing repeats it.
    const std::string written = text.substr(0, text.find("Final LIR "));
    const std::regex store(R"(stq\.o _save_eip\[0\] = \S+/\*(-?[0-9]+)LL\*/)");
    std::map<std::string, int> stores;
    for (auto m = std::sregex_iterator(written.begin(), written.end(), store); m != std::sregex_iterator(); ++m)
        stores[(*m)[1].str()]++;
    // 7: the header's inclocal_i, after the header's interrupt check.
    ASSERT_EQ(stores.count("7"), 1u) << written;
    for (const auto& [offset, count] : stores) EXPECT_EQ(count, 1) << offset << "\n" << written;
}

// Only a method with handlers has the site word, the exception frame, the try setup and the
// catch; one without has none of them, nor any store of a site.
TEST_F(VerboseLirTest, OnlyAMethodWithHandlersHasTheTryAreasAndTheCatch) {
    const std::string guarded =
        consoleOf("lir", "newfunction @siteLoop\npushnull\npushbyte 5\ncall 1", "5", kVerboseSiteLoop);
    const std::string plain = consoleOf("lir");
    for (const char* part : {"_save_eip = allocp", "_ef = allocp", "#beginTry", "#beginCatch", "\n    catch:"}) {
        EXPECT_NE(guarded.find(part), std::string::npos) << part << "\n" << guarded;
        EXPECT_EQ(plain.find(part), std::string::npos) << part << "\n" << plain;
    }
    // Every method has its frame record, named as the frame's other areas are.
    EXPECT_NE(plain.find("methodFrame = allocp"), std::string::npos) << plain;
}

// o[i + 1] of an Array: the int sum is the uint index of the inline read until it overflows
// or is negative, when the slow path's helper takes the two ints; the paths' labels are named.
const char* const kVerboseNextOf = R"(
method @nextOf (o:Array, i:int) : * {
    getlocal1
    getlocal2
    pushbyte 1
    add
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
)";

TEST_F(VerboseLirTest, AnIndexOfTwoIntsNamesTheSlowPathAndTheJoin) {
    const std::string call = "newfunction @nextOf\npushnull\npushbyte 5\npushbyte 6\nnewarray 2\n";
    for (const char* past : {"pushint 2147483647", "pushbyte -2"})
        EXPECT_EQ(consoleOf("", (call + past + "\ncall 2").c_str(), "undefined", kVerboseNextOf), "");
    const std::string text = consoleOf("lir", (call + "pushbyte 0\ncall 2").c_str(), "6", kVerboseNextOf);
    for (const char* shows : {"addjovi", "ovf -> slow", "jt lti1 -> slow", "ArrayObject_getUintProperty",
                              "getprop_index_add", "slow:", "j -> done", "done:"})
        EXPECT_NE(text.find(shows), std::string::npos) << shows << "\n" << text;
    for (const char* never : {"ArrayObject_getDoubleProperty", "doubleToAtom"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << text;
}

}  // namespace
}  // namespace corvex
