// Blocks run the same from their decoded form and from their bytes: every program of scripts/
// and a table of damaged and unusual blocks are run both ways, each in a fresh interpreter,
// and must trace the same lines with the same outcome of each block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/DecodedActions.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace {

struct Outcome {
    std::string trace;
    // Per block: what RunBlock answered, and whether the actions were stopped.
    std::string blocks;
};

avm1asm::Movie Assembled(const std::string& source)
{
    avm1asm::Movie movie;
    std::string error;
    EXPECT_TRUE(avm1asm::Assemble(source, &movie, &error)) << error;
    return movie;
}

// Each frame's block in turn, as a player runs them (a stopped block stops only itself).
Outcome Run(const avm1asm::Movie& movie, bool decoded, int32_t timeoutMs = -1, int32_t rounds = 1)
{
    Outcome o;
    avm1::Interpreter in([&](const std::string& line) { o.trace += line + "\n"; });
    in.decodedActions = decoded;
    if (movie.hasScriptLimits)
        in.SetLimits(movie.scriptDepth, movie.scriptSeconds * 1000);
    if (timeoutMs > 0)
        in.SetLimits(in.RecursionLimit(), timeoutMs);
    for (int32_t round = 0; round < rounds; ++round)
        for (const std::vector<uint8_t>& block : movie.frames) {
            const bool ok = in.RunBlock(block.data(), int32_t(block.size()), movie.version, nullptr);
            o.blocks += ok ? "ok " : "stopped ";
            o.blocks += in.Aborted() ? "aborted; " : "; ";
            in.ClearAbort();
        }
    return o;
}

void ExpectSame(const avm1asm::Movie& movie, const std::string& what, int32_t timeoutMs = -1, int32_t rounds = 1)
{
    const Outcome bytes = Run(movie, false, timeoutMs, rounds);
    const Outcome decoded = Run(movie, true, timeoutMs, rounds);
    EXPECT_EQ(decoded.trace, bytes.trace) << what;
    EXPECT_EQ(decoded.blocks, bytes.blocks) << what;
}

TEST(DecodedActions, ScriptProgramsTraceTheSameBothWays)
{
    const std::filesystem::path dir = std::filesystem::path(KESTREL_TESTS_DIR) / ".." / "scripts";
    std::vector<std::filesystem::path> programs;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".avm1")
            programs.push_back(entry.path());
    std::sort(programs.begin(), programs.end());
    ASSERT_GE(programs.size(), 30u);
    for (const auto& path : programs) {
        std::ifstream in(path);
        std::stringstream source;
        source << in.rdbuf();
        const avm1asm::Movie movie = Assembled(source.str());
        ASSERT_FALSE(movie.frames.empty()) << path;
        // Twice: the second round runs the blocks from the decoded forms made in the first.
        ExpectSame(movie, path.filename().string(), -1, 2);
    }
}

struct BlockCase {
    const char* name;
    const char* source;
    int32_t timeoutMs = -1;
};

// Each case at versions 5 and 8 (names, conversions and texts differ by version).
const BlockCase kBlocks[] = {
    // push "hi"; a jump into the middle of the next push, whose text holds PushDuplicate,
    // Trace, Pop and then the text's NUL as End.
    {"jump into the middle of a push", "push \"hi\"\nraw 99 02 00 04 00\nraw 96 05 00 00 4C 26 17 00\n"},
    {"constant pool redefined in a loop",
     "push 0\nstoreregister 1\npop\ntop:\nconstantpool \"a\", \"b\"\npush c:0, c:1\ntrace\ntrace\n"
     "constantpool \"x\"\npush c:0, c:1\ntrace\ntrace\npush r:1\nincrement\nstoreregister 1\npush 3\nless2\nif top\n"},
    {"pool index past the pool, and no pool", "push c:0\ntrace\nconstantpool \"a\"\npush c:5, \"after\"\ntrace\ntrace\n"},
    {"push reaching past the block", "push \"before\"\ntrace\nraw 96 20 00 07 01\npush \"not reached\"\ntrace\n"},
    {"record header cut short", "push \"before\"\ntrace\nraw 96 05\n"},
    {"unknown push type", "push 1\ntrace\nraw 96 04 00 07 01 00 00 00 0C 00\npush \"not reached\"\ntrace\n"},
    {"push text without its end", "raw 96 03 00 00 41 42\npush \"not reached\"\ntrace\n"},
    {"jump before the block", "push \"a\"\ntrace\nraw 99 02 00 00 80\npush \"not reached\"\ntrace\n"},
    {"if before the block", "push true\nraw 9D 02 00 00 80\npush \"not reached\"\ntrace\n"},
    {"jump past the end", "push \"a\"\ntrace\nraw 99 02 00 FF 7F\npush \"not reached\"\ntrace\n"},
    {"jump and if bodies too short", "push \"a\"\nraw 99 01 00 05\ntrace\npush 1\nraw 9D 00 00\npush \"b\"\ntrace\n"},
    {"comparison of NaN with Nots and an If", "push NaN, 1\nless2\nnot\nnot\nif skip\npush \"fell through\"\ntrace\n"
                                              "skip:\npush 2, 1\ngreater\nnot\nif end\npush \"greater\"\ntrace\nend:\n"},
    {"if of another length after a comparison",
     "push \"top\", 1, 2\nless2\nraw 9D 03 00 02 00 26\ntrace\npush 2, 1\nless2\nraw 9D 03 00 02 00 26\npush \"x\"\ntrace\n"},
    {"three Nots after a comparison", "push 1, 2\nless2\nnot\nnot\nnot\ntrace\n"},
    {"store register whose Pop is a jump target",
     "push 1\nstoreregister 1\npop\npush 0\njump p\npush \"skipped\"\ntrace\nraw 87 01 00 02\np:\npop\npush r:1, r:2\ntrace\ntrace\n"},
    {"store register without its body", "push 4\nraw 87 00 00\npush r:0\ntrace\n"},
    // A with range that ends between a store and its Pop: the store takes the Pop with it.
    {"with range ending between a store and its pop",
     "push 0, \"Object\"\nnewobject\nraw 94 02 00 0C 00\nraw 96 05 00 07 05 00 00 00\nraw 87 01 00 01\npop\n"
     "push r:1\ntrace\npush \"end\"\ntrace\n"},
    {"with size past the block", "push 0, \"Object\"\nnewobject\nraw 94 02 00 FF 00\npush \"inside\"\ntrace\n"},
    {"try size past the block", "raw 8F 09 00 00 FF 00 00 00 00 00 65 00\npush \"not reached\"\ntrace\n"},
    {"try, catch and finally",
     "try {\n  push \"in try\"\n  trace\n} catch e {\n  push \"caught\"\n  trace\n} finally {\n  push \"finally\"\n  trace\n}\n"
     "try {\n  push \"thrown\"\n  throw\n} catch r:1 {\n  push r:1\n  trace\n} finally {\n  push \"finally 2\"\n  trace\n}\n"},
    {"function body past the block", "raw 9B 06 00 66 00 00 00 FF 00\npush \"not reached\"\ntrace\n"},
    {"functions, registers and recursion",
     "function2 f(r1 n) 2 suppressthis|suppressarguments|suppresssuper {\n  push r:1, 2\n  less2\n  not\n  if more\n"
     "  push r:1\n  return\nmore:\n  push r:1, 1\n  subtract\n  push 1, \"f\"\n  callfunction\n  push r:1, 2\n"
     "  subtract\n  push 1, \"f\"\n  callfunction\n  add2\n  push 9\n  storeregister 7\n  pop\n  return\n}\n"
     "push 12, 1, \"f\"\ncallfunction\ntrace\npush r:7\ntrace\n"
     "function g(a) {\n  push \"a\"\n  getvariable\n  push \"x\"\n  add2\n  return\n}\npush \"A\", 1, \"g\"\ncallfunction\ntrace\n"},
    {"runaway recursion", ".scriptlimits 64 15\nfunction f() {\n  push 0, \"f\"\n  callfunction\n  pop\n}\npush 0, \"f\"\ncallfunction\n"
                          "push \"after\"\ntrace\n"},
    {"loop without end", "top:\npush 1\npop\njump top\n", 300},
    {"numbers leaving the integers",
     "push 268435455\nincrement\ntrace\npush -268435456\ndecrement\ntrace\npush 65536, 65536\nmultiply\ntrace\n"
     "push 1.5, 2\nadd2\ntrace\npush 7, 0\nmodulo\ntrace\npush -7, 2\nmodulo\ntrace\npush f:0.5, d:-0\nadd2\ntrace\n"
     "push 5000000000.0\ntrace\npush 1, \"a\"\nadd2\ntrace\npush \"3\"\nincrement\ntrace\npush 1\nnot\ntrace\n"},
    // Products and sums beyond the integers that go straight on into another numeric action,
    // and what else meets them: pushes above, a Pop, a store, a comparison, a return, the
    // byte reader's actions.
    {"numbers beyond the integers between numeric actions",
     "push 1, 100000, 100000\nmultiply\nadd2\npush 7\nmodulo\ntrace\n"
     "push 100000, 100000\nmultiply\npop\npush \"after pop\"\ntrace\npush 100000, 100000\nmultiply\ntrace\n"
     "push 100000, 100000\nmultiply\npush 300000, 300000\nmultiply\nadd2\ntrace\n"
     "push 100000, 100000\nmultiply\npush 3, 300000, 300000\nmultiply\nmodulo\nsubtract\ntrace\n"
     "push 100000, 100000\nmultiply\npush NaN\nequals2\ntrace\npush 100000, 100000\nmultiply\npush NaN\nless2\ntrace\n"
     "push 7, 0\nmodulo\npush 1\nadd2\ntrace\npush 7, 0\nmodulo\npush 7, 0\nmodulo\nstrictequals\ntrace\n"
     "push 7, 0\nmodulo\nstoreregister 2\npop\npush r:2, r:2\nequals2\ntrace\n"
     "push 100000, 100000\nmultiply\nstoreregister 1\npop\npush r:1, 1\nsubtract\ntrace\n"
     "push 100000, 100000\nmultiply\nincrement\ntrace\npush 100000, 100000\nmultiply\npushduplicate\nadd2\ntrace\n"
     "push 100000, 100000\nmultiply\njump j\nj:\npush 1\nadd2\ntrace\npush 0.5, 1e300\nmultiply\npush 1e300\nmultiply\ntrace\n"
     "push 1, 0, -1.5\nmultiply\ndivide\ntrace\npush -4.5, 1.5\nmodulo\npush 1\nstackswap\ndivide\ntrace\n"
     "push 100000, 100000\nmultiply\npush 1e10\nless2\nnot\nif big\npush \"small\"\ntrace\nbig:\n"
     "push 100000, 100000\nmultiply\npush \" units\"\nadd2\ntrace\n"
     "function2 h() 1 suppressthis|suppressarguments|suppresssuper {\n  push 100000, 100000\n  multiply\n  return\n}\n"
     "push 0, \"h\"\ncallfunction\npush 1\nadd2\ntrace\n"},
    // push r:n; increment or decrement; storeregister n, at the integers' edge, on texts, with
    // and without the Pop, into another register, in a loop, past a with range's end.
    {"registers stepped in place",
     "push 268435454\nstoreregister 1\npop\npush r:1\nincrement\nstoreregister 1\npop\npush r:1\nincrement\n"
     "storeregister 1\ntrace\npush r:1\ntrace\npush \"3\"\nstoreregister 2\npop\npush r:2\nincrement\nstoreregister 2\n"
     "pop\npush r:2\ntrace\npush 5\nstoreregister 3\npop\npush r:3\ndecrement\nstoreregister 3\npop\npush r:3\n"
     "decrement\nstoreregister 0\npop\npush r:3, r:0\ntrace\ntrace\npush r:9\nincrement\nstoreregister 9\npop\n"
     "push r:9\ntrace\npush 0\nstoreregister 1\npop\ntop:\npush r:1\nincrement\nstoreregister 1\npop\npush r:1, 5\n"
     "less2\nif top\npush r:1\ntrace\npush 0, \"Object\"\nnewobject\nraw 94 02 00 06 00\nraw 96 02 00 04 01\n"
     "increment\nstoreregister 1\npop\npush r:1\ntrace\n"},
    {"equality of NaN held in a register",
     "push NaN\nstoreregister 1\npop\npush r:1, r:1\nequals2\ntrace\npush r:1, r:1\nstrictequals\ntrace\n"},
    {"members quick and general",
     "push \"o\", \"x\", 1, 1\ninitobject\nsetvariable\npush \"o\"\ngetvariable\npush \"x\"\ngetmember\ntrace\n"
     "push \"o\"\ngetvariable\npush \"X\", 5\nsetmember\npush \"o\"\ngetvariable\npush \"x\"\ngetmember\ntrace\n"
     "push \"o\"\ngetvariable\npush 1\ngetmember\ntrace\npush \"s\"\npush \"length\"\ngetmember\ntrace\n"},
    {"end in the middle, code after it reached by a jump",
     "jump after\npush \"dead\"\ntrace\nraw 00\nafter:\npush \"after\"\ntrace\nraw 00\npush \"not reached\"\ntrace\n"},
    {"undefined texts by version", "push undefined, \"x\"\nadd2\ntrace\npush \"A\", 1\nsetvariable\npush \"a\"\ngetvariable\ntrace\n"},
    // Names by the version's case rule: this, _global, __proto__ and members in other cases.
    {"preset names in another case",
     "push \"THIS\"\ngetvariable\ntypeof\ntrace\npush \"_GLOBAL\"\ngetvariable\ntypeof\ntrace\n"
     "push \"p\", \"k\", 3, 1\ninitobject\nsetvariable\npush \"o\", 0\ninitobject\nsetvariable\n"
     "push \"o\"\ngetvariable\npush \"__PROTO__\"\npush \"p\"\ngetvariable\nsetmember\n"
     "push \"o\"\ngetvariable\npush \"k\"\ngetmember\ntrace\npush \"o\"\ngetvariable\npush \"K\"\ngetmember\ntrace\n"},
    // A path steps only through objects: a number or a string on the way gives nothing.
    {"paths through primitives",
     "push \"n\", 5\nsetvariable\npush \"n.x\"\ngetvariable\ntrace\npush \"s\", \"abc\"\nsetvariable\n"
     "push \"s.length\"\ngetvariable\ntrace\npush \"n.y\", 1\nsetvariable\npush \"o\", \"i\", \"t\", 1\ninitobject\n"
     "setvariable\npush \"o.i.length\"\ngetvariable\ntrace\npush \"o.i\"\ngetvariable\ntrace\n"},
    // Calls run from the decoded loop: a throw the caller catches, a method of an object (this
    // in a register and through the activation), a missing method, a constructor, and a call
    // whose argument count is larger than the stack.
    {"calls from the decoded loop",
     "function2 t(r1 v) 2 suppressthis|suppressarguments|suppresssuper {\n  push r:1\n  throw\n}\n"
     "try {\n  push \"boom\", 1, \"t\"\n  callfunction\n  push \"not reached\"\n  trace\n} catch e {\n"
     "  push \"e\"\n  getvariable\n  trace\n}\n"
     "function2 m(r2 a) 3 preloadthis|suppressarguments|suppresssuper {\n  push r:1, \"k\"\n  getmember\n"
     "  push r:2\n  add2\n  return\n}\n"
     "function n(a) {\n  push \"this\"\n  getvariable\n  push \"k\"\n  getmember\n  push \"a\"\n  getvariable\n"
     "  multiply\n  return\n}\n"
     "push \"o\", \"k\", 10, 1\ninitobject\nsetvariable\n"
     "push \"o\"\ngetvariable\npush \"m\", \"m\"\ngetvariable\nsetmember\n"
     "push \"o\"\ngetvariable\npush \"n\", \"n\"\ngetvariable\nsetmember\n"
     "push 5, 1, \"o\"\ngetvariable\npush \"m\"\ncallmethod\ntrace\n"
     "push 5, 1, \"o\"\ngetvariable\npush \"n\"\ncallmethod\ntrace\n"
     "push 0, \"o\"\ngetvariable\npush \"nothing\"\ncallmethod\ntrace\n"
     "push 0, \"Object\"\nnewobject\ntypeof\ntrace\npush 7, 9, \"m\"\ncallfunction\ntrace\n"
     "push 3, 1, \"o\"\ngetvariable\npush \"m\"\nnewmethod\ntypeof\ntrace\n"},
    // One member site meets the member in other slots: deleted and stored again (a hole
    // before it, then the array grown and its holes removed), beside a site of another name.
    {"member sites after deletes and growth",
     "push \"o\", \"x\", 1, \"y\", 2, 2\ninitobject\nsetvariable\npush 0\nstoreregister 1\npop\ntop:\n"
     "push \"o\"\ngetvariable\npush \"x\"\ngetmember\npush \"o\"\ngetvariable\npush \"y\"\ngetmember\nadd2\ntrace\n"
     "push \"o\"\ngetvariable\npush \"x\"\ndelete\npop\npush \"o\"\ngetvariable\npush \"x\"\ngetmember\ntrace\n"
     "push \"o\"\ngetvariable\npush \"x\", r:1\nsetmember\npush \"o\"\ngetvariable\npush \"x\", r:1\nsetmember\n"
     "push r:1\nincrement\nstoreregister 1\npop\npush r:1, 6\nless2\nif top\n"},
    // o.name with o in a register: own members, one of the prototype, a missing one, and
    // registers that hold a number, a text, nothing, with values pushed before them.
    {"members of objects in registers",
     "push \"x\", 1, 1\ninitobject\nstoreregister 1\npop\npush \"k\", 2, 1\ninitobject\nstoreregister 2\npop\n"
     "push r:1, \"__proto__\", r:2\nsetmember\npush r:1, \"x\"\ngetmember\ntrace\npush r:1, \"k\"\ngetmember\ntrace\n"
     "push r:1, \"nothing\"\ngetmember\ntrace\npush 5\nstoreregister 3\npop\npush r:3, \"x\"\ngetmember\ntrace\n"
     "push \"abc\"\nstoreregister 3\npop\npush r:3, \"length\"\ngetmember\ntrace\npush r:9, \"x\"\ngetmember\n"
     "trace\npush \"a\", 7, r:1, \"x\"\ngetmember\nadd2\nadd2\ntrace\n"},
    {"prototype cycle",
     "push \"a\", 0\ninitobject\nsetvariable\npush \"b\", \"x\", 5, 1\ninitobject\nsetvariable\n"
     "push \"a\"\ngetvariable\npush \"__proto__\"\npush \"b\"\ngetvariable\nsetmember\n"
     "push \"b\"\ngetvariable\npush \"__proto__\"\npush \"a\"\ngetvariable\nsetmember\n"
     "push \"a\"\ngetvariable\npush \"x\"\ngetmember\ntrace\npush \"a\"\ngetvariable\npush \"y\"\ngetmember\ntrace\n"
     "push \"not reached\"\ntrace\n"},
};

TEST(DecodedActions, DamagedAndUnusualBlocksRunTheSameBothWays)
{
    for (const BlockCase& c : kBlocks)
        for (const char* version : {".version 5\n", ".version 8\n"}) {
            // Each case's block twice in a row: its second run comes from the decoded form made
            // in the first.
            const avm1asm::Movie movie = Assembled(std::string(version) + c.source);
            ExpectSame(movie, std::string(c.name) + " at " + version, c.timeoutMs, 2);
        }
}

// A movie of version 6 and one of version 7 in one player: each block compares names by its
// own movie's rule, whichever movie stored them.
TEST(DecodedActions, NamesAcrossMoviesOfVersions6And7)
{
    const char* store6 = ".version 6\npush \"o\", 0\ninitobject\nsetvariable\npush \"o\"\ngetvariable\n"
                         "push \"Name\", \"six\"\nsetmember\npush \"Total\", 6\nsetvariable\n";
    const char* read7 = ".version 7\npush \"o\"\ngetvariable\npush \"name\"\ngetmember\ntrace\npush \"o\"\n"
                        "getvariable\npush \"Name\"\ngetmember\ntrace\npush \"total\"\ngetvariable\ntrace\n"
                        "push \"o\"\ngetvariable\npush \"name\", \"seven\"\nsetmember\npush \"o\"\ngetvariable\n"
                        "push \"name\"\ngetmember\ntrace\npush \"o\"\ngetvariable\npush \"Name\"\ngetmember\ntrace\n";
    const char* read6 = ".version 6\npush \"o\"\ngetvariable\npush \"NAME\"\ngetmember\ntrace\npush \"o\"\n"
                        "getvariable\npush \"name\"\ngetmember\ntrace\npush \"TOTAL\"\ngetvariable\ntrace\n"
                        "push \"o\"\ngetvariable\nenumerate2\nloop:\npushduplicate\npush null\nequals2\nif done\n"
                        "trace\njump loop\ndone:\npop\n";
    for (const bool decoded : {false, true}) {
        std::string trace;
        avm1::Interpreter in([&](const std::string& line) { trace += line + "\n"; });
        in.decodedActions = decoded;
        for (const char* source : {store6, read7, read6}) {
            const avm1asm::Movie movie = Assembled(source);
            ASSERT_EQ(movie.frames.size(), 1u);
            EXPECT_TRUE(in.RunBlock(movie.frames[0].data(), int32_t(movie.frames[0].size()), movie.version, nullptr));
        }
        // Version 7 sees only the exact names and makes a second member; version 6 finds the
        // first of the two whatever the case, and lists the name once.
        EXPECT_EQ(trace, "undefined\nsix\nundefined\nseven\nsix\nsix\nsix\n6\nName\n") << decoded;
    }
}

TEST(DecodedActions, BlockWhoseBytesChangeInPlaceRunsItsNewBytes)
{
    // The same memory holds first one block and then another of the same length.
    std::vector<uint8_t> first = Assembled("push \"one\"\ntrace\n").frames[0];
    std::vector<uint8_t> second = Assembled("push \"two\"\ntrace\n").frames[0];
    ASSERT_EQ(first.size(), second.size());
    for (const bool decoded : {false, true}) {
        std::string trace;
        avm1::Interpreter in([&](const std::string& line) { trace += line + "\n"; });
        in.decodedActions = decoded;
        std::vector<uint8_t> block = first;
        ASSERT_TRUE(in.RunBlock(block.data(), int32_t(block.size()), 8, nullptr));
        std::memcpy(block.data(), second.data(), block.size());
        ASSERT_TRUE(in.RunBlock(block.data(), int32_t(block.size()), 8, nullptr));
        EXPECT_EQ(trace, "one\ntwo\n") << decoded;
    }
}

TEST(DecodedActions, PositionsWithoutAnOperationFallBackToBytes)
{
    // push "hi"; jump into the middle of the next push; the text's bytes are no operation of
    // the decoded form, and a record cut short ends it.
    const std::vector<uint8_t> block = {0x96, 0x04, 0x00, 0x00, 'h', 'i', 0x00, 0x99, 0x02, 0x00, 0x04, 0x00,
                                        0x96, 0x05, 0x00, 0x00, 0x4C, 0x26, 0x17, 0x00, 0x96, 0x05};
    const auto d = avm1::DecodedActions::Decode(block.data(), int32_t(block.size()));
    ASSERT_EQ(d->ops.size(), 4u);
    EXPECT_EQ(d->ops[0].kind, avm1::DecodedActions::kPush);
    EXPECT_EQ(d->ops[1].kind, avm1::DecodedActions::kJump);
    EXPECT_EQ(d->ops[1].target, 16);
    EXPECT_EQ(d->ops[1].targetOp, -1);
    EXPECT_EQ(d->OpAt(16), -1);
    EXPECT_EQ(d->ops[2].kind, avm1::DecodedActions::kPush);
    EXPECT_EQ(d->ops[3].kind, avm1::DecodedActions::kBytes);
    EXPECT_EQ(d->ops[3].pc, 20);
}

// o.x = o.x + 1 and o.y = o.x with o in a register are rows of one object; the first's
// name is the read's text too.
TEST(DecodedActions, MemberRowsOfOneObjectAreMarked)
{
    const avm1asm::Movie movie = Assembled(".version 8\npush r:1, \"x\", r:1, \"x\"\ngetmember\npush 1\nadd2\nsetmember\n"
                                           "push r:1, \"y\", r:1, \"x\"\ngetmember\nsetmember\n"
                                           "push r:2, \"y\", r:1, \"x\"\ngetmember\nsetmember\n");
    const std::vector<uint8_t>& block = movie.frames[0];
    const auto d = avm1::DecodedActions::Decode(block.data(), int32_t(block.size()));
    std::vector<std::pair<int, int32_t>> rows;
    for (const avm1::DecodedActions::Op& op : d->ops)
        if (op.kind == avm1::DecodedActions::kPushMemberUpdate || op.kind == avm1::DecodedActions::kPushMemberCopy)
            rows.emplace_back(op.kind, op.target);
    using D = avm1::DecodedActions;
    const std::vector<std::pair<int, int32_t>> expected = {{D::kPushMemberUpdate, D::kRowOneObject | D::kRowOneMember},
                                                           {D::kPushMemberCopy, D::kRowOneObject},
                                                           {D::kPushMemberCopy, 0}};
    EXPECT_EQ(rows, expected);
}

// A row of one object that found its texts' strings in the pushed texts' cache keeps that it
// did while no key of the cache changes: another text that takes the place of its read's
// name there (found by where it lies) makes it look again, and an object whose member at the
// read's slot number has that text's name is not read under it.
TEST(DecodedActions, AMemberRowLooksAgainOnceItsTextsPlaceHoldsAnother)
{
    const avm1asm::Movie start = Assembled(".version 8\npush \"o\", \"x\", 0, \"y\", 0, 2\ninitobject\nsetvariable\n");
    const avm1asm::Movie row = Assembled(".version 8\npush \"o\"\ngetvariable\nstoreregister 1\npop\n"
                                         "push r:1, \"x\", r:1, \"x\"\ngetmember\npush 1\nadd2\nsetmember\n"
                                         "push r:1, \"x\"\ngetmember\ntrace\n");
    const avm1asm::Movie other = Assembled(".version 8\npush \"o\", \"q\", 50, \"y\", 0, 2\ninitobject\nsetvariable\n");
    const avm1asm::Movie readQ = Assembled(".version 8\npush \"o\"\ngetvariable\npush \"q\"\ngetmember\ntrace\n");
    const std::vector<uint8_t>& rowBlock = row.frames[0];
    // Where the row's read finds its name's string.
    const auto d = avm1::DecodedActions::Decode(rowBlock.data(), int32_t(rowBlock.size()));
    const char* readName = nullptr;
    for (const avm1::DecodedActions::Op& op : d->ops)
        if (op.kind == avm1::DecodedActions::kPushMemberUpdate)
            readName = d->values[op.first + 3].text;
    ASSERT_NE(readName, nullptr);
    // The cache's places (Interpreter::kPushedTextSlots).
    const uint32_t slots = 512;
    const uint32_t place = avm1::DecodedActions::TextPlace(readName) % slots;
    // Pushes of "q" (and Pops), up to one whose text lies where it takes the same place.
    std::vector<uint8_t> fill;
    const size_t kMost = 1 << 16;
    fill.reserve(kMost * 7 + 1);
    bool taken = false;
    while (!taken && fill.size() < kMost * 7) {
        const size_t text = fill.size() + 4;
        for (int b : {0x96, 0x03, 0x00, 0x00, int('q'), 0x00, 0x17})
            fill.push_back(uint8_t(b));
        taken = avm1::DecodedActions::TextPlace(reinterpret_cast<const char*>(fill.data() + text)) % slots == place;
    }
    ASSERT_TRUE(taken);
    fill.push_back(0);
    for (const bool decoded : {false, true}) {
        std::string trace;
        avm1::Interpreter in([&](const std::string& line) { trace += line + "\n"; });
        in.decodedActions = decoded;
        const auto run = [&](const std::vector<uint8_t>& block) {
            EXPECT_TRUE(in.RunBlock(block.data(), int32_t(block.size()), 8, nullptr));
        };
        run(start.frames[0]);
        for (int i = 0; i < 3; ++i)
            run(rowBlock);
        run(fill);
        run(other.frames[0]);
        run(rowBlock);
        run(readQ.frames[0]);
        // The new object has no x (undefined + 1 is NaN) and keeps its q.
        EXPECT_EQ(trace, "1\n2\n3\nNaN\n50\n") << decoded;
    }
}

// Calls of functions that keep everything in registers run inside the decoded loop without
// nesting; each row must trace what the byte reader's nested calls trace, and what is written
// here, when a call throws, runs too deep, is redefined or goes through a native.
struct LeanCallCase {
    const char* name;
    const char* source;
    const char* trace;
};

#define LEAN "suppressthis|suppressarguments|suppresssuper"
const LeanCallCase kLeanCalls[] = {
    // top -> x -> a -> b -> c: c throws through b (no handler), a's finally, x (no handler)
    // to the top's catch and finally; the stack below the call and the registers of the
    // calls after it are as they were.
    {"throw three calls deep",
     "function2 c(r1 v) 2 " LEAN " {\n  push r:1\n  throw\n}\n"
     "function2 b(r1 v) 2 " LEAN " {\n  push r:1, 1, \"c\"\n  callfunction\n  push \"b not reached\"\n  trace\n}\n"
     "function2 a(r1 v) 2 " LEAN " {\n  try {\n    push r:1, 1, \"b\"\n    callfunction\n    pop\n  } finally {\n"
     "    push \"a finally\"\n    trace\n  }\n  push \"a not reached\"\n  trace\n}\n"
     "function2 x(r1 v) 2 " LEAN " {\n  push r:1, 1, \"a\"\n  callfunction\n  push \"x not reached\"\n  trace\n}\n"
     "function2 sq(r1 v) 2 " LEAN " {\n  push r:1, r:1\n  multiply\n  return\n}\n"
     "push \"below\"\ntry {\n  push \"boom\", 1, \"x\"\n  callfunction\n  push \"not reached\"\n  trace\n} catch e {\n"
     "  push \"e\"\n  getvariable\n  trace\n} finally {\n  push \"top finally\"\n  trace\n}\n"
     "trace\npush 3, 1, \"sq\"\ncallfunction\ntrace\n",
     "a finally\nboom\ntop finally\nbelow\n9\n"},
    // A handler in the middle call: the calls above it end, the one that caught goes on with
    // its own registers and returns to its caller as usual.
    {"throw caught in the middle",
     "function2 c(r1 v) 2 " LEAN " {\n  push r:1\n  throw\n}\n"
     "function2 b(r1 v) 2 " LEAN " {\n  push r:1, 1, \"c\"\n  callfunction\n  return\n}\n"
     "function2 a(r1 v) 3 " LEAN " {\n  try {\n    push r:1, 1, \"b\"\n    callfunction\n    pop\n  } catch r:2 {\n"
     "    push r:2, \"!\"\n    add2\n    storeregister 2\n    pop\n  } finally {\n    push \"a finally\"\n    trace\n  }\n"
     "  push r:2, r:1\n  add2\n  return\n}\n"
     "push \"below\", \"v\", 1, \"a\"\ncallfunction\ntrace\ntrace\n",
     "a finally\nv!v\nbelow\n"},
    // The recursion limit through lean calls stops at the same depth, with the same message,
    // as through calls that nest (a function of the first kind).
    {"recursion limit",
     ".scriptlimits 32 15\n"
     "function2 f() 1 " LEAN " {\n  push \"n\", \"n\"\n  getvariable\n  increment\n  setvariable\n  push 0, \"f\"\n"
     "  callfunction\n  pop\n}\n"
     "function g() {\n  push \"m\", \"m\"\n  getvariable\n  increment\n  setvariable\n  push 0, \"g\"\n  callfunction\n  pop\n}\n"
     "push \"n\", 0\nsetvariable\npush 0, \"f\"\ncallfunction\npush \"not reached\"\ntrace\n"
     ".frame\npush \"n\"\ngetvariable\ntrace\npush \"m\", 0\nsetvariable\npush 0, \"g\"\ncallfunction\n"
     "push \"not reached\"\ntrace\n.frame\npush \"m\"\ngetvariable\ntrace\n",
     "Error: 32 levels of recursion were exceeded in one action list; all running actions were stopped.\n31\n"
     "Error: 32 levels of recursion were exceeded in one action list; all running actions were stopped.\n31\n"},
    // f(1) calls f(0), which stores another function under f and returns; f(1) goes on with
    // its own register and its next call finds the new function, as does the top's.
    {"function redefined while it runs",
     "function2 newf() 1 " LEAN " {\n  push \"new\"\n  return\n}\n"
     "function2 f(r1 n) 2 " LEAN " {\n  push r:1, 0\n  equals2\n  not\n  if deeper\n  push \"f\", \"newf\"\n"
     "  getvariable\n  setvariable\n  push \"old\"\n  return\n"
     "deeper:\n  push r:1, 1\n  subtract\n  push 1, \"f\"\n  callfunction\n  push r:1\n  add2\n  push 0, 1, \"f\"\n"
     "  callfunction\n  add2\n  return\n}\n"
     "push 1, 1, \"f\"\ncallfunction\ntrace\npush 1, 1, \"f\"\ncallfunction\ntrace\n",
     "old1new\nnew\n"},
    // A lean call runs a native (Array's sort) that calls back into script, whose comparison
    // makes lean calls of its own, nested in the native's call.
    {"native calling back in the middle",
     "function2 sub(r1 x, r2 y) 3 " LEAN " {\n  push r:1, r:2\n  subtract\n  return\n}\n"
     "function2 cmp(r1 a, r2 b) 3 " LEAN " {\n  push r:1, r:2, 2, \"sub\"\n  callfunction\n  return\n}\n"
     "function2 sortit(r1 arr) 2 " LEAN " {\n  push \"cmp\"\n  getvariable\n  push 1, r:1, \"sort\"\n  callmethod\n"
     "  pop\n  push r:1\n  return\n}\n"
     "push \"after\", \"arr\", 6, 2, 9, 5, 1, 4, 1, 3, 8\ninitarray\nsetvariable\npush \"arr\"\ngetvariable\n"
     "push 1, \"sortit\"\ncallfunction\ntrace\ntrace\n",
     "9,6,5,4,3,2,1,1\nafter\n"},
};
#undef LEAN

std::string Traced(const avm1asm::Movie& movie, bool decoded)
{
    return Run(movie, decoded).trace;
}

TEST(DecodedActions, LeanCallsUnwindFallBackAndStopAsNestedCalls)
{
    for (const LeanCallCase& c : kLeanCalls) {
        const avm1asm::Movie movie = Assembled(std::string(".version 8\n") + c.source);
        for (const bool decoded : {false, true})
            EXPECT_EQ(Traced(movie, decoded), c.trace) << c.name << (decoded ? " decoded" : " bytes");
        // The second round runs from the decoded forms and reuses the frames of the first.
        ExpectSame(movie, c.name, -1, 2);
    }
}

} // namespace
