// Domain memory that a called function resizes in the middle of a compiled loop's block:
// the accesses after the call see the memory as it is then, as the interpreter's do; and
// the forms of its loads.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/abcasm/Assembler.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/MethodEnv.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// The script makes a ByteArray of 2 048 bytes, which the test installs as the domain
// memory. run(n, k, size, d) stores i at i for i = 0, 4, ... below n, calls step, which at
// i == k sets the array's length to size, and then adds the word at i + d, all in one
// block; it answers the sum, or the id of the error that ended the loop.
const char* const kResizingProgram = R"(
method @resizeAt (i:int, k:int, size:int) : void {
    getlocal1
    getlocal2
    ifne done
    getlex mem
    getlocal3
    setproperty length
done:
    returnvoid
}
; locals: 1 n, 2 k, 3 size, 4 d, 5 i, 6 total
method @sumWhileResizing (n:int, k:int, size:int, d:int) : * {
    pushbyte 0
    setlocal 5
    pushbyte 0
    setlocal 6
from:
    jump test
body:
    label
    getlocal 5
    getlocal 5
    si32
    findpropstrict step
    getlocal 5
    getlocal2
    getlocal3
    callpropvoid step, 3
    getlocal 6
    getlocal 5
    getlocal 4
    add_i
    li32
    add_i
    setlocal 6
    getlocal 5
    pushbyte 4
    add_i
    setlocal 5
test:
    getlocal 5
    getlocal1
    iflt body
    getlocal 6
    returnvalue
to:
    pushnull
    returnvalue
caught:
    getproperty errorID
    returnvalue
    .try from from to to target caught
}
; Loads of bytes and halves followed by their sign extension, and the plain loads: fill
; puts 0xF0 at 0 and 0x8001 at 2.
method @fill () : void {
    pushshort 240
    pushbyte 0
    si8
    pushint 32769
    pushbyte 2
    si16
    returnvoid
}
method @loads () : * {
    pushbyte 0
    li8
    sxi8
    pushbyte 2
    li16
    sxi16
    pushbyte 0
    li8
    pushbyte 2
    li16
    newarray 4
    returnvalue
}
; Words at i, i + 4, i + 2 and i + 2000, summed in one block.
method @window (i:int) : int {
    getlocal1
    li32
    getlocal1
    pushbyte 4
    add_i
    li32
    add_i
    getlocal1
    pushbyte 2
    add_i
    li32
    add_i
    getlocal1
    pushshort 2000
    add_i
    li32
    add_i
    returnvalue
}
; 7 stored at i, then the word at i + 4 read, in one block: the error's id when it fails.
method @storeThenRead (i:int) : * {
from:
    pushbyte 7
    getlocal1
    si8
    getlocal1
    pushbyte 4
    add_i
    li32
    returnvalue
to:
    pushnull
    returnvalue
caught:
    getproperty errorID
    returnvalue
    .try from from to to target caught
}
method @byteAt (i:int) : int {
    getlocal1
    li8
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty mem
        getlex "kestrel.utils"::ByteArray
        construct 0
        dup
        pushshort 2048
        setproperty length
        setproperty mem
        ; Closures over the script's scope, so that their names resolve there.
        findproperty step
        newfunction @resizeAt
        setproperty step
        findproperty run
        newfunction @sumWhileResizing
        setproperty run
        findproperty fill
        newfunction @fill
        setproperty fill
        findproperty loads
        newfunction @loads
        setproperty loads
        findproperty window
        newfunction @window
        setproperty window
        findproperty storeThenRead
        newfunction @storeThenRead
        setproperty storeThenRead
        findproperty byteAt
        newfunction @byteAt
        setproperty byteAt
        returnvoid
    }
    var mem:* slot 1
    var step:* slot 2
    var run:* slot 3
    var fill:* slot 4
    var loads:* slot 5
    var window:* slot 6
    var storeThenRead:* slot 7
    var byteAt:* slot 8
}
)";

class DomainMemoryTest : public testing::CompilingWorldTest {
protected:
    // What calls answers, compiled or interpreted, in a fresh resizing program whose memory
    // is its array.
    std::string runInMemory(bool compile, const std::function<Atom(Atom global)>& calls) {
        ScriptEnv* env = nullptr;
        Atom thrown = load(kResizingProgram, &env);
        if (thrown) return describeError(thrown);
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        std::string out;
        thrown = thrownBy([&] {
            core->runScript(env);
            const Atom global = env->global()->toAtom();
            auto* mem = static_cast<ByteArrayObject*>(objectOf(property(global, "mem")));
            if (!env->abcEnv()->domainEnv()->set_globalMemory(mem)) return;
            out = render(calls(global));
        });
        core->execMgr()->setCompiler(nullptr);
        return thrown ? describeError(thrown) : out;
    }
    // run's answer.
    std::string runResizing(bool compile, int32_t n, int32_t k, int32_t size, int32_t d) {
        return runInMemory(compile, [&](Atom global) {
            return callMethod(global, "run",
                              {core->intToAtom(n), core->intToAtom(k), core->intToAtom(size), core->intToAtom(d)});
        });
    }
};

TEST_F(DomainMemoryTest, AccessesAfterACallSeeTheMemoryTheCallLeft) {
    struct Case {
        const char* what;
        int32_t n, k, size, d;
        const char* expected;
    } const cases[] = {
        // Grown at the first turn: the word 4 096 bytes on is inside the new memory
        // (zero), never past the old end.
        {"grown", 2048, 0, 8192, 4096, "0"},
        // Shrunk at i = 1 500: the word there is past the new end.
        {"shrunk", 2048, 1500, 1024, 0, "1506"},
        // Unchanged: the sum of the words 0, 4, ..., 2 044.
        {"kept", 2048, -1, 0, 0, "523264"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runResizing(false, c.n, c.k, c.size, c.d), c.expected) << c.what;
        const uint32_t before = jit.stats().compiled;
        EXPECT_EQ(runResizing(true, c.n, c.k, c.size, c.d), c.expected) << c.what;
        EXPECT_GT(jit.stats().compiled, before) << c.what;
    }
}

// A block loaded without a code context has no domain environment: every access of its
// methods fails with RangeError 1506, the compiled ones as the interpreted ones.
const char* const kWithoutDomain = R"(
method @probe (a:int) : * {
from:
    pushbyte 7
    getlocal1
    si8
    getlocal1
    li32
    returnvalue
to:
    pushnull
    returnvalue
caught:
    getproperty errorID
    returnvalue
    .try from from to to target caught
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newfunction @probe
        pushnull
        pushbyte 8
        call 1
        setproperty result
        returnvoid
    }
    var result:* slot 1
}
)";

TEST_F(DomainMemoryTest, AMethodWithoutADomainFailsEveryAccess) {
    for (const bool compile : {false, true}) {
        std::vector<uint8_t> bytes = abcasm::assemble("program.abs", kWithoutDomain).block.bytes();
        Domain* domain = Domain::create(core, core->builtinDomain());
        ScriptEnv* env = nullptr;
        Atom thrown = thrownBy([&] {
            env = core->handleActionBlock(CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), toplevel, domain,
                                          nullptr, 76);
        });
        ASSERT_EQ(thrown, 0u) << describeError(thrown);
        ASSERT_EQ(env->abcEnv()->domainEnv(), nullptr);
        core->execMgr()->setCompiler(compile ? &jit : nullptr);
        const uint32_t before = jit.stats().compiled;
        std::string out;
        thrown = thrownBy([&] {
            core->runScript(env);
            out = render(property(env->global()->toAtom(), "result"));
        });
        core->execMgr()->setCompiler(nullptr);
        EXPECT_EQ(thrown ? describeError(thrown) : out, "1506") << compile;
        if (compile) {
            EXPECT_GT(jit.stats().compiled, before);
        }
    }
}

// A loop with no call in its bytecode that runs script all the same: the conversion of an
// object calls its valueOf, which sets the memory's length. The compiled method must see the
// memory as the call left it, as if it had been read again after it (the compiler writes such
// a method a second time without reading the memory once at its entry).
const char* const kHiddenCallProgram = R"(
method @resize () : int {
    getlex mem
    getlex size
    setproperty length
    pushbyte 0
    returnvalue
}
; Stores i at i for i = 0, 4, ... below n, converts o (whose valueOf resizes the memory),
; then adds the word at i + d; the sum, or the id of the error that ended the loop.
; locals: 1 n, 2 d, 3 o, 4 i, 5 total
method @sumThroughValueOf (n:int, d:int, o:*) : * {
    pushbyte 0
    setlocal 4
    pushbyte 0
    setlocal 5
from:
    jump test
body:
    label
    getlocal 4
    getlocal 4
    si32
    getlocal3
    convert_i
    getlocal 5
    add_i
    getlocal 4
    getlocal2
    add_i
    li32
    add_i
    setlocal 5
    getlocal 4
    pushbyte 4
    add_i
    setlocal 4
test:
    getlocal 4
    getlocal1
    iflt body
    getlocal 5
    returnvalue
to:
    pushnull
    returnvalue
caught:
    getproperty errorID
    returnvalue
    .try from from to to target caught
}
; The same loop without the conversion: nothing in it runs script.
; locals: 1 n, 2 d, 3 i, 4 total
method @sumPlain (n:int, d:int) : * {
    pushbyte 0
    setlocal3
    pushbyte 0
    setlocal 4
from:
    jump test
body:
    label
    getlocal3
    getlocal3
    si32
    getlocal 4
    getlocal3
    getlocal2
    add_i
    li32
    add_i
    setlocal 4
    getlocal3
    pushbyte 4
    add_i
    setlocal3
test:
    getlocal3
    getlocal1
    iflt body
    getlocal 4
    returnvalue
to:
    pushnull
    returnvalue
caught:
    getproperty errorID
    returnvalue
    .try from from to to target caught
}
script {
    init {
        getlocal0
        pushscope
        findproperty mem
        getlex "kestrel.utils"::ByteArray
        construct 0
        dup
        pushshort 2048
        setproperty length
        setproperty mem
        findproperty run
        newfunction @sumThroughValueOf
        setproperty run
        findproperty plain
        newfunction @sumPlain
        setproperty plain
        findproperty resizer
        pushstring "valueOf"
        newfunction @resize
        newobject 1
        setproperty resizer
        returnvoid
    }
    var mem:* slot 1
    var size:* slot 2
    var run:* slot 3
    var plain:* slot 4
    var resizer:* slot 5
}
)";

TEST_F(DomainMemoryTest, AConversionThatResizesTheMemoryIsSeenByTheAccessesAfterIt) {
    // what, the method (run or plain), n, the size valueOf sets, d, and the answer.
    struct Case {
        const char* what;
        const char* method;
        int32_t n, size, d;
        const char* expected;
    } const cases[] = {
        // Grown at the first conversion: the word 4 096 bytes on is inside the new memory.
        {"grown", "run", 2048, 8192, 4096, "0"},
        // Shrunk at the first conversion: the word at 1 024 is past the new end.
        {"shrunk", "run", 2048, 1024, 0, "1506"},
        // Kept: the sum of the words 0, 4, ..., 2 044.
        {"kept", "run", 2048, 2048, 0, "523264"},
        // Read once at the entry: the last word, then one past the end.
        {"plain to the end", "plain", 2048, 0, 0, "523264"},
        {"plain one past", "plain", 2048, 0, 1, "1506"},
    };
    for (const Case& c : cases) {
        for (const bool compile : {false, true}) {
            ScriptEnv* env = nullptr;
            Atom thrown = load(kHiddenCallProgram, &env);
            ASSERT_EQ(thrown, 0u) << describeError(thrown);
            core->execMgr()->setCompiler(compile ? &jit : nullptr);
            const uint32_t before = jit.stats().compiled;
            std::string out;
            thrown = thrownBy([&] {
                core->runScript(env);
                const Atom global = env->global()->toAtom();
                auto* mem = static_cast<ByteArrayObject*>(objectOf(property(global, "mem")));
                if (!env->abcEnv()->domainEnv()->set_globalMemory(mem)) return;
                setProperty(global, "size", core->intToAtom(c.size));
                const Atom r =
                    c.method[0] == 'r'
                        ? callMethod(global, c.method,
                                     {core->intToAtom(c.n), core->intToAtom(c.d), property(global, "resizer")})
                        : callMethod(global, c.method, {core->intToAtom(c.n), core->intToAtom(c.d)});
                out = render(r);
            });
            core->execMgr()->setCompiler(nullptr);
            EXPECT_EQ(thrown ? describeError(thrown) : out, c.expected) << c.what << " " << compile;
            if (compile) {
                EXPECT_GT(jit.stats().compiled, before) << c.what;
            }
        }
    }
}

// A byte or half loaded for its sign extension is loaded sign-extended, and the extension
// then writes nothing; a plain load stays zero-extended.
TEST_F(DomainMemoryTest, ALoadFusedWithItsSignExtensionLoadsSignExtended) {
    StringJitLog lir;
    for (const bool compile : {false, true}) {
        jit.setListing(compile ? &lir : nullptr);
        const std::string out = runInMemory(compile, [&](Atom global) {
            callMethod(global, "fill", {});
            return callMethod(global, "loads", {});
        });
        jit.setListing(nullptr);
        EXPECT_EQ(out, "-16,-32767,240,32769") << compile;
    }
    const std::string loads = testing::lirOfMethod(lir.text(), 3);
    ASSERT_NE(loads, "") << lir.text();
    EXPECT_EQ(testing::occurrences(loads, "= ldc2i."), 1u) << loads;
    EXPECT_EQ(testing::occurrences(loads, "= lds2i."), 1u) << loads;
    EXPECT_EQ(testing::occurrences(loads, "= lduc2ui."), 1u) << loads;
    EXPECT_EQ(testing::occurrences(loads, "= ldus2ui."), 1u) << loads;
    EXPECT_EQ(loads.find("lshi"), std::string::npos) << loads;
}

// Accesses of one block through one index share a range check where an earlier one proved
// the bytes; one the checks so far do not cover is checked on its own, so that the accesses
// before it happen, as in the interpreter, when it fails.
TEST_F(DomainMemoryTest, AccessesThroughOneIndexShareTheChecksThatCoverThem) {
    StringJitLog lir;
    std::string window, store;
    struct Case {
        const char* what;
        const char* method;
        int32_t i;
        const char* expected;
    } const cases[] = {
        {"all in memory", "window", 0, "0"},
        // The word at 2 000 + 44 is the last one.
        {"the last word", "window", 44, "0"},
        {"one byte past the last word", "window", 45, "1506"},
        // The store before the read past the end is made.
        {"a store before a failing read", "storeThenRead", 2044, "1506,7"},
        {"a store before a read", "storeThenRead", 2040, "0,7"},
    };
    for (const Case& c : cases) {
        for (const bool compile : {false, true}) {
            lir = StringJitLog();
            jit.setListing(compile ? &lir : nullptr);
            const std::string out = runInMemory(compile, [&](Atom global) {
                Atom r = 0;
                const Atom thrown = thrownBy([&] { r = callMethod(global, c.method, {core->intToAtom(c.i)}); });
                if (thrown) r = core->intToAtom(errorIdOf(thrown));
                if (c.method[0] == 'w') return r;
                // What the store left, read apart.
                return core
                    ->concatStrings(
                        core->string(r),
                        core->concatStrings(core->newConstantStringLatin1(","),
                                            core->string(callMethod(global, "byteAt", {core->intToAtom(c.i)}))))
                    ->toAtom();
            });
            jit.setListing(nullptr);
            EXPECT_EQ(out, c.expected) << c.what << " " << compile;
            for (int m : {4, 5})
                if (std::string text = testing::lirOfMethod(lir.text(), m); !text.empty())
                    (m == 4 ? window : store) = text;
        }
    }
    // i, then i + 4 (past the bytes proved), i + 2 (inside them), i + 2000 (far off).
    ASSERT_NE(window, "");
    ASSERT_NE(store, "");
    EXPECT_EQ(testing::occurrences(window, "= specmask "), 3u) << window;
    EXPECT_EQ(testing::occurrences(store, "= specmask "), 2u) << store;
}

// The memory's base and size, and the guard record's words that vouch for them, are read
// as volatile loads: no stage may take one read of them for another.
TEST_F(DomainMemoryTest, TheMemorysFieldsAreVolatileLoads) {
    StringJitLog lir;
    jit.setListing(&lir);
    const std::string out =
        runInMemory(true, [&](Atom global) { return callMethod(global, "window", {core->intToAtom(0)}); });
    jit.setListing(nullptr);
    EXPECT_EQ(out, "0");
    const std::string window = testing::lirOfMethod(lir.text(), 4);
    ASSERT_NE(window, "") << lir.text();
    // Each load: its name, qualifier suffix, base and displacement.
    struct Load {
        std::string suffix, base;
        size_t disp;
    };
    std::map<std::string, Load> loads;
    std::map<std::string, std::string> xorFirst;
    const std::regex load(R"((\w+) = ld[a-z0-9]*\.[a-z.]*(/[cv?])? (\w+)\[(\d+)\])");
    const std::regex xorq(R"((\w+) = xorq (\w+), )");
    std::istringstream lines(window);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, load)) loads[m[1]] = {m[2], m[3], std::stoul(m[4])};
        if (std::regex_search(line, m, xorq)) xorFirst[m[1]] = m[2];
    }
    // The domain environment is the base loaded from at the three fields' displacements.
    const size_t fields[] = {DomainEnv::memoryBaseOffset(), DomainEnv::memorySizeOffset(), DomainEnv::guardWordOffset()};
    std::map<std::string, std::vector<std::string>> byBase;
    for (const auto& [name, l] : loads)
        for (size_t f : fields)
            if (l.disp == f) byBase[l.base].push_back(name);
    std::vector<std::string> read;
    for (const auto& [base, names] : byBase)
        if (names.size() == 3) read = names;
    ASSERT_EQ(read.size(), 3u) << window;
    // And the record's word of both, read through the unscrambled guard word.
    for (const auto& [name, l] : loads)
        if (l.disp == offsetof(DomainMemoryGuard, baseAndSize) && xorFirst.count(l.base) &&
            loads.count(xorFirst[l.base]) && loads[xorFirst[l.base]].disp == DomainEnv::guardWordOffset())
            read.push_back(name);
    ASSERT_EQ(read.size(), 4u) << window;
    for (const std::string& name : read) EXPECT_EQ(loads[name].suffix, "/v") << name << "\n" << window;
}

}  // namespace
}  // namespace corvex
