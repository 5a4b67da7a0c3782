/*
 * Assembles short texts and compares the result with bytes built through ActionAssembler, with the
 * SWF file that WriteSwf makes, or with an exact error message. Frame and Error wrap Assemble for
 * the two outcomes, each with a fresh Movie, so no state passes between tests. Tests that need
 * several frames or the movie's settings call Assemble themselves and hand the same Movie on to
 * WriteSwf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "tools/avm1asm/Avm1Assembler.h"

namespace {

using swftest::ActionAssembler;

// Gives the first frame's bytes only. A failed assembly is recorded without stopping the test, so
// the empty check keeps frames[0] from being read when there is none.
std::vector<uint8_t> Frame(const std::string& source) {
    avm1asm::Movie movie;
    std::string error;
    EXPECT_TRUE(avm1asm::Assemble(source, &movie, &error)) << error;
    return movie.frames.empty() ? std::vector<uint8_t>{} : movie.frames[0];
}

// The source must fail to assemble; the message comes back for an exact comparison.
std::string Error(const std::string& source) {
    avm1asm::Movie movie;
    std::string error;
    EXPECT_FALSE(avm1asm::Assemble(source, &movie, &error)) << source;
    return error;
}

TEST(Avm1Assembler, ValuesAndPlainActions) {
    ActionAssembler expect;
    expect.Str("a\n\"b\"\x01").Int(12).Int(-3).Double(1.5).Double(NAN).Double(3).Float(0.5f);
    // 0xFFFFFFFF fits 32 bits and is pushed as the integer with those bits, -1. Above, d:3 stays a
    // double although a plain 3 would be an integer.
    expect.Bool(true).Null().Undefined().Reg(2).Const(300).Int(-1).Op(0x47).Op(0x26);
    EXPECT_EQ(Frame("push \"a\\n\\\"b\\\"\\x01\", 12, -3, 1.5, NaN, d:3, f:0.5 ; the values\n"
                    "push true, null, undefined, r:2, c:300, 0xFFFFFFFF\nadd2\ntrace\n"),
              expect.Bytes());
}

TEST(Avm1Assembler, LabelsBodiesAndBlocks) {
    ActionAssembler body;
    body.GetVar("a").Op(0x3E);
    ActionAssembler body2;
    body2.Reg(1).Op(0x3E);
    ActionAssembler t, c, f;
    // The try body is given without the jump over its catch block, which the text form adds by
    // itself; Try has to supply the same jump for the bytes to match.
    t.Str("t").Op(0x2A);
    c.GetVar("e").Op(0x26);
    f.Str("f").Op(0x26);
    ActionAssembler w;
    w.GetVar("x").Op(0x26);
    ActionAssembler expect;
    // One branch goes back to a label already placed, the other forward to one placed last, so
    // both directions of offset are covered.
    expect.Label("top").Str("a").Op(0x1C).If("top").Jump("out").DefineFunction("f", {"a", "b"}, body);
    // 0x0005 is preloadthis (1) with preloadarguments (4). Parameter x is written r1 and y has no
    // register, hence 0. The -1 goes with a catch by name instead of by register.
    expect.DefineFunction2("", 2, 0x0005, {{1, "x"}, {0, "y"}}, body2).Try(t, &c, "e", -1, &f).With(w);
    expect.ConstantPool({"p", "q"}).StoreRegister(3).GotoFrame(2).SetTarget("/m").Label("out");
    EXPECT_EQ(Frame("top: push \"a\"\ngetvariable\nif top\njump out\n"
                    "function f(a, b) {\n  push \"a\"\n  getvariable\n  return\n}\n"
                    "function2 (r1 x, y) 2 preloadthis|preloadarguments {\n  push r:1\n  return\n}\n"
                    "try {\n  push \"t\"\n  throw\n} catch e {\n  push \"e\"\n  getvariable\n  trace\n"
                    "} finally {\n  push \"f\"\n  trace\n}\n"
                    "with {\n  push \"x\"\n  getvariable\n  trace\n}\n"
                    "constantpool \"p\", \"q\"\nstoreregister 3\ngotoframe 2\nsettarget \"/m\"\nout:\n"),
              expect.Bytes());
}

TEST(Avm1Assembler, FramesAndVersion) {
    avm1asm::Movie movie;
    std::string error;
    ASSERT_TRUE(avm1asm::Assemble(".version 6\npush 1\ntrace\n.frame\n.frame\npush 2\ntrace\n", &movie, &error))
        << error;
    EXPECT_EQ(movie.version, 6);
    ASSERT_EQ(movie.frames.size(), 3u);
    // Nothing stands between the two .frame lines, yet the frame is kept, holding just its End
    // action.
    EXPECT_EQ(movie.frames[1], std::vector<uint8_t>{0});
    const std::vector<uint8_t> swf = avm1asm::WriteSwf(movie);
    ASSERT_GT(swf.size(), 8u);
    // 'F' marks an uncompressed file; the version is its fourth byte.
    EXPECT_EQ(swf[0], 'F');
    EXPECT_EQ(swf[3], 6);
}

TEST(Avm1Assembler, ScriptLimitsTagComesBeforeTheFirstFrame) {
    avm1asm::Movie movie;
    std::string error;
    ASSERT_TRUE(avm1asm::Assemble(".version 6\n.scriptlimits 300 2\npush 1\n", &movie, &error)) << error;
    const std::vector<uint8_t> swf = avm1asm::WriteSwf(movie);
    // Tag 65 with a short header (code << 6 | length 4), then depth 300 and 2 seconds.
    const std::vector<uint8_t> tag = {0x44, 0x10, 0x2C, 0x01, 0x02, 0x00};
    // The header 65 << 6 | 4 is 0x1044, stored low byte first as 44 10; 300 is 0x012C, stored as
    // 2C 01.
    const auto at = std::search(swf.begin(), swf.end(), tag.begin(), tag.end());
    ASSERT_NE(at, swf.end());
    // The start of push 1: a body of 5 bytes, type 7, then the integer's low byte.
    const std::vector<uint8_t> push = {0x96, 0x05, 0x00, 0x07, 0x01};
    EXPECT_LT(at - swf.begin(), std::search(swf.begin(), swf.end(), push.begin(), push.end()) - swf.begin());
    EXPECT_EQ(Error("push 1\n.scriptlimits 1 1\n"), "line 2: .scriptlimits comes before any action");
}

TEST(Avm1Assembler, MistakesNameTheirLine) {
    EXPECT_EQ(Error("push 1\nfrobnicate\n"), "line 2: unknown action 'frobnicate'");
    EXPECT_EQ(Error("push \"open\n"), "line 1: string without its closing quote");
    EXPECT_EQ(Error("push 1,\n"), "line 1: a value is missing");
    EXPECT_EQ(Error("with {\npush 1\n"), "line 3: the block opened on line 1 is not closed");
    EXPECT_EQ(Error("}\n"), "line 1: '}' without a block");
    // The closing brace is the line named, since a catch or finally would have to follow there.
    EXPECT_EQ(Error("try {\n}\n"), "line 2: a try statement needs a catch or a finally block");
    EXPECT_EQ(Error("push 1\n.version 6\n"), "line 2: .version comes before any action");
    EXPECT_EQ(Error("storeregister 256\n"), "line 1: expected a number from 0 to 255, found '256'");
    EXPECT_EQ(Error("function2 f() 1 preloadnothing {\n}\n"), "line 1: unknown function flag 'preloadnothing'");
    // A missing label is reported by its name alone, without a line.
    EXPECT_EQ(Error("jump nowhere\n"), "no label nowhere");
}

}  // namespace
