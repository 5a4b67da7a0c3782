// The rewriter's lowerings the GLSL translator asks for, read back token by token.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/stage3d/agal/AgalRewriter.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace kestrel_stage3d;
using namespace agaltest;

namespace {

// Register types beyond the assembler's 0 to 6. The expected tokens use them for the inline
// constant row and for the hidden temporaries that serve as scratch.
constexpr uint32_t kInline = 17, kHidden = 18;

// Takes the whole program, header included: the count is worked out from the total byte size, and
// each token is read by its index, not by a byte offset.
std::vector<AgalToken> Tokens(const std::vector<uint8_t>& code) {
    std::vector<AgalToken> out;
    for (size_t k = 0; k < AgalTokenCount(code.size()); ++k) out.push_back(ReadAgalToken(code.data(), k));
    return out;
}

// With no usage given, the program is analysed first, because the rewriter reads the usage as well
// as the code. A caller that passes its own must have filled it for the same code, and can then
// look at what the rewrite changed in it.
std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& code, uint64_t options, ProgramUsage* usage = nullptr) {
    ProgramUsage own;
    if (!usage) {
        AnalyzeAgalProgram(code.data(), code.size(), &own);
        usage = &own;
    }
    std::vector<uint8_t> out;
    // The last argument is the index of the first scratch register. With 0 the lowerings work in
    // hidden temporaries 0 and 1, which the expected sequences below rely on. EXPECT is used
    // because gtest's ASSERT macros cannot appear in a function that returns a value.
    EXPECT_TRUE(RewriteAgalProgram(code.data(), code.size(), options, &out, usage, 0));
    return out;
}

}  // namespace

// Each matrix token must turn into one dot product per row, followed by a move to the real
// destination. With the program's own final mov that makes rows + 2 tokens, so six for m44 and
// five for the other two.
TEST(AgalRewriter, MatricesBecomeOneDotProductARowThroughScratch) {
    struct Case {
        uint32_t opcode;
        uint32_t dot;
        uint32_t rows;
        // Three rows fill just x, y and z of the scratch register, so the move reads .xyzz:
        // repeating z keeps it off the w component that no row has written.
        uint32_t movSwizzle;
    } cases[] = {
        {kAgalM44, kAgalDp4, 4, kXyzw},
        {kAgalM33, kAgalDp3, 3, Swz(0, 1, 2, 2)},
        // m43 is 3 rows of 4 columns, as the token translator's m4x3: its w column counts.
        {kAgalM43, kAgalDp4, 3, Swz(0, 1, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        Program p(0);
        // A three-row matrix yields three components, so its destination mask is .xyz.
        const uint32_t mask = c.rows == 4 ? 0xF : 0x7;
        p.Op(c.opcode, Dst(vt, 1, mask), Src(va, 0), Src(vc, 4)).Op(0, Dst(op, 0), Src(vt, 1));
        const std::vector<uint8_t> out = Rewrite(p.bytes, kRewriteMatrices);
        const std::vector<AgalToken> t = Tokens(out);
        ASSERT_EQ(t.size(), c.rows + 2);
        // Row i writes a single scratch component and reads the i-th constant after the base. For
        // i = 2 that is mask 0x4, the z component, from vc6.
        for (uint32_t i = 0; i < c.rows; ++i) {
            EXPECT_EQ(t[i].opcode, c.dot);
            EXPECT_EQ(t[i].destination, Dst(kHidden, 0, 1u << i));
            EXPECT_EQ(t[i].source1, Src(va, 0));
            EXPECT_EQ(t[i].source2, Src(vc, 4 + i));
        }
        EXPECT_EQ(t[c.rows].opcode, uint32_t(kAgalMov));
        EXPECT_EQ(t[c.rows].destination, Dst(vt, 1, mask));
        EXPECT_EQ(t[c.rows].source1, Src(kHidden, 0, c.movSwizzle));
        // Analysing the rewritten bytes again checks that the output is itself a readable program
        // and that its scratch use shows up: 0xF for four rows, 0x7 for three.
        ProgramUsage again;
        AnalyzeAgalProgram(out.data(), out.size(), &again);
        EXPECT_EQ(again.hiddenTemporaryMask[0], mask);
    }
}

// In an indirect source the low 16 bits hold the number of the index register, here 1, so stepping
// them per row would read a different attribute. The row has to go into the offset field instead.
TEST(AgalRewriter, IndirectMatrixRowsMoveTheirConstantBase) {
    Program p(0);
    p.Op(kAgalM44, Dst(op, 0), Src(va, 0), Indirect(va, 1, 0, 10));
    const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, kRewriteMatrices));
    ASSERT_EQ(t.size(), 5u);
    // The offsets run 10, 11, 12, 13 while index register, component and swizzle stay as they
    // were. The fifth token is the move out of scratch.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t[i].source2, Indirect(va, 1, 0, int32_t(10 + i)));
}

// v0 is written at the top level and v1 just inside the conditional, so v1 alone needs a starting
// value. No rewrite option is set, which shows that this step does not depend on one.
TEST(AgalRewriter, VaryingsWrittenOnlyUnderAConditionStartAsZero) {
    Program p(0, 2);
    p.Op(0, Dst(op, 0), Src(va, 0))
        .Op(0, Dst(v, 0), Src(va, 0))
        .Op(kAgalIfg, 0, Src(va, 0, 0), Src(vc, 0, 0))
        .Op(0, Dst(v, 1), Src(va, 0))
        .Op(kAgalEif);
    ProgramUsage usage;
    AnalyzeAgalProgram(p.bytes.data(), p.bytes.size(), &usage);
    // Guards the premise: unless the analysis marks v1 as conditionally written, the checks on the
    // added token would mean nothing.
    ASSERT_EQ(usage.varyingConditionalMask[1], 0xF);
    const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, 0, &usage));
    // Five tokens go in and six come out; the extra mov stands first, ahead of the conditional, so
    // v1 has a value whichever way the branch goes.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].opcode, uint32_t(kAgalMov));
    EXPECT_EQ(t[0].destination, Dst(v, 1));
    EXPECT_EQ(t[0].source1, Src(kInline, 0, Swz(0, 0, 0, 0)));
    // The rewriter updates the caller's usage too: once v1 starts as zero, it no longer counts as
    // written under a condition only.
    EXPECT_EQ(usage.varyingConditionalMask[1], 0);
}

// With no option and no conditional varying the output must equal the input byte for byte, header
// included.
TEST(AgalRewriter, WithoutAnOptionTokensAreCopiedAndAHighScratchIsRefused) {
    const std::vector<uint8_t> code = PassThroughVertex().bytes;
    EXPECT_EQ(Rewrite(code, 0), code);
    ProgramUsage usage;
    std::vector<uint8_t> out;
    // Called directly because the Rewrite helper expects success. A scratch base of 26 must make
    // the call return false.
    EXPECT_FALSE(RewriteAgalProgram(code.data(), code.size(), kRewriteMatrices, &out, &usage, 26));
    // Bytes after the last whole token are left out.
    std::vector<uint8_t> trailing = code;
    // A token takes 24 bytes, so three extra bytes cannot form one, and the result must match the
    // code without them.
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(Rewrite(trailing, 0), code);
}

namespace {

// Register type of the address register, seen both as the destination of an index copy and in the
// index type field of the reads that go through it.
constexpr uint32_t kAddress = 22;

// An expected token as a plain aggregate, so that the tables can list tokens in braces in the
// order opcode, destination, first source, second source.
struct Tok {
    uint32_t opcode, destination;
    uint64_t source1, source2;
};

// Compares all four fields, so a bit left behind in a source the opcode does not use counts as a
// mismatch.
bool operator==(const AgalToken& a, const Tok& b) {
    return a.opcode == b.opcode && a.destination == b.destination && a.source1 == b.source1 && a.source2 == b.source2;
}

// The index register field of an indirect read through the address register's x.
uint64_t ThroughA0(uint64_t indirect) {
    // Covers the index type in bits 40 to 47, the component in bits 48 to 55 and the register
    // number in the low 16. Offset, swizzle, the vc type and the indirect bit survive: vc[vt3.y +
    // 5] becomes type 22, number 0, component 0, still with offset 5.
    constexpr uint64_t kIndexFields = uint64_t(0xFF) << 40 | uint64_t(0xFF) << 48 | uint64_t(0xFFFF);
    return (indirect & ~kIndexFields) | uint64_t(kAddress) << 40;
}

}  // namespace

// Each lowering of the token translator's options, on one token, against the sequence it must
// give (scratch 0 and 1 are hidden temporaries 0 and 1; inline row 0 .xxxx is 0, .yyyy is 1).
TEST(AgalRewriter, EachOptionLowersItsTokensThroughScratch) {
    const uint64_t s0 = Src(kHidden, 0), s1 = Src(kHidden, 1);
    const uint64_t zero = Src(kInline, 0, Swz(0, 0, 0, 0)), one = Src(kInline, 0, Swz(1, 1, 1, 1));
    // The swizzled source reads .zyxw. Under the write mask 0x5 of the rcp case, x takes z and z
    // takes x, which gives the two scalar tokens with swizzles 0xAA and 0x00.
    const uint64_t a = Src(vt, 1), b = Src(vt, 2), swizzled = Src(vt, 1, Swz(2, 1, 0, 3));
    struct Case {
        const char* what;
        // Each row sets at most one option, so no second lowering can alter the sequence under
        // test.
        uint64_t options;
        uint32_t programType;
        Tok token;
        // The sequences can be checked by hand. For sne, 1 and 2 give slt results 1 and 0, whose
        // max is 1, while equal inputs give 0 and 0. For nrm, (3, 0, 4) gives 25, then 0.2, then
        // (0.6, 0, 0.8). For sat, 1.5 is cut to 1 by the min, and -0.5 passes it and is raised to
        // 0 by the max.
        std::vector<Tok> expected;
    } cases[] = {
        {"div", kRewriteDivide, 0, {kAgalDiv, Dst(vt, 0), a, b},
         {{kAgalRcp, Dst(kHidden, 0), b, 0}, {kAgalMul, Dst(vt, 0), a, s0}}},
        {"sqt", kRewriteSquareRoot, 0, {kAgalSqt, Dst(vt, 0, 0x3), a, 0},
         {{kAgalRsq, Dst(kHidden, 0, 0x3), a, 0}, {kAgalRcp, Dst(vt, 0, 0x3), s0, 0}}},
        {"sat", kRewriteSaturate, 0, {kAgalSat, Dst(vt, 0), a, 0},
         {{kAgalMov, Dst(kHidden, 0), one, 0}, {kAgalMin, Dst(kHidden, 0), a, s0}, {kAgalMax, Dst(vt, 0), s0, zero}}},
        {"nrm", kRewriteNormalize, 0, {kAgalNrm, Dst(vt, 0, 0x7), a, 0},
         {{kAgalDp3, Dst(kHidden, 0, 0x1), a, a},
          {kAgalRsq, Dst(kHidden, 0, 0x1), Src(kHidden, 0, 0x00), 0},
          {kAgalMul, Dst(vt, 0, 0x7), a, Src(kHidden, 0, 0x00)}}},
        {"kil", kRewriteKill, 1, {kAgalKil, 0, Src(vt, 1, Swz(2, 2, 2, 2)), 0},
         {{kAgalMov, Dst(kHidden, 0), Src(vt, 1, Swz(2, 2, 2, 2)), 0}, {kAgalKil, 0, Src(kHidden, 0, 0x00), 0}}},
        {"kil of scratch stays", kRewriteKill, 1, {kAgalKil, 0, Src(kHidden, 0, 0x00), 0},
         {{kAgalKil, 0, Src(kHidden, 0, 0x00), 0}}},
        {"sne", kRewriteCompare, 0, {kAgalSne, Dst(vt, 0), a, b},
         {{kAgalSlt, Dst(kHidden, 0), a, b}, {kAgalSlt, Dst(kHidden, 1), b, a}, {kAgalMax, Dst(vt, 0), s0, s1}}},
        {"seq", kRewriteCompare, 0, {kAgalSeq, Dst(vt, 0), a, b},
         {{kAgalSge, Dst(kHidden, 0), a, b}, {kAgalSge, Dst(kHidden, 1), b, a}, {kAgalMin, Dst(vt, 0), s0, s1}}},
        {"two attributes", kRewriteTwoAttributes, 0, {kAgalAdd, Dst(vt, 0), Src(va, 0), Src(va, 1)},
         {{kAgalMov, Dst(kHidden, 0), Src(va, 0), 0}, {kAgalAdd, Dst(vt, 0), s0, Src(va, 1)}}},
        {"two constants in an if", kRewriteTwoConstants, 0,
         {kAgalIfg, 0, Src(vc, 0, Swz(1, 1, 1, 1)), Src(vc, 1, 0x00)},
         {{kAgalMov, Dst(kHidden, 0), Src(vc, 0, Swz(1, 1, 1, 1)), 0},
          {kAgalIfg, 0, Src(kHidden, 0, 0x00), Src(vc, 1, 0x00)}}},
        {"an output written by a mul", kRewriteOutputWrite, 1, {kAgalMul, Dst(op, 0), a, b},
         {{kAgalMul, Dst(kHidden, 0), a, b}, {kAgalMov, Dst(op, 0), s0, 0}}},
        {"an output written from scalars", kRewriteOutputWrite, 1,
         {kAgalAdd, Dst(op, 0), Src(vt, 1, 0x00), Src(vt, 2, 0x55)},
         {{kAgalAdd, Dst(kHidden, 0, 0x1), Src(vt, 1, 0x00), Src(vt, 2, 0x55)},
          {kAgalMov, Dst(op, 0), Src(kHidden, 0, 0x00), 0}}},
        {"an output moved whole stays", kRewriteOutputWrite, 1, {kAgalMov, Dst(op, 0), a, 0},
         {{kAgalMov, Dst(op, 0), a, 0}}},
        {"the depth output", kRewriteDepthWrite, 1, {kAgalMov, Dst(od, 0, 0x1), Src(vt, 1, 0xAA), 0},
         {{kAgalMov, Dst(kHidden, 0, 0x1), Src(vt, 1, 0xAA), 0}, {kAgalMov, Dst(od, 0, 0x1), Src(kHidden, 0, 0x00), 0}}},
        {"rcp a component at a time", kRewriteScalarOps, 0, {kAgalRcp, Dst(vt, 0, 0x5), swizzled, 0},
         {{kAgalRcp, Dst(vt, 0, 0x1), Src(vt, 1, 0xAA), 0}, {kAgalRcp, Dst(vt, 0, 0x4), Src(vt, 1, 0x00), 0}}},
        {"rcp of a scalar stays", kRewriteScalarOps, 0, {kAgalRcp, Dst(vt, 0), Src(vt, 1, 0x55), 0},
         {{kAgalRcp, Dst(vt, 0), Src(vt, 1, 0x55), 0}}},
        {"pow into its exponent", kRewritePowInPlace, 0, {kAgalPow, Dst(vt, 2), a, b},
         {{kAgalPow, Dst(kHidden, 0), a, b}, {kAgalMov, Dst(vt, 2), s0, 0}}},
        {"crs into a source", kRewriteCrossInPlace, 0, {kAgalCrs, Dst(vt, 1, 0x7), a, b},
         {{kAgalCrs, Dst(kHidden, 0, 0x7), a, b}, {kAgalMov, Dst(vt, 1, 0x7), s0, 0}}},
        {"crs of a swizzled source", kRewriteCrossSwizzle, 0, {kAgalCrs, Dst(vt, 0, 0x7), a, Src(vt, 2, 0x1B)},
         {{kAgalMov, Dst(kHidden, 1), Src(vt, 2, 0x1B), 0}, {kAgalCrs, Dst(vt, 0, 0x7), a, s1}}},
        {"tex into .xy", kRewriteTexMask, 1, {kAgalTex, Dst(vt, 0, 0x3), Src(v, 0), Sampler(0)},
         {{kAgalTex, Dst(kHidden, 0), Src(v, 0), Sampler(0)}, {kAgalMov, Dst(vt, 0, 0x3), s0, 0}}},
        {"tex of swizzled coordinates", kRewriteTexSwizzle, 1, {kAgalTex, Dst(vt, 0), Src(v, 0, 0x1B), Sampler(0)},
         {{kAgalMov, Dst(kHidden, 0), Src(v, 0, 0x1B), 0}, {kAgalTex, Dst(vt, 0), s0, Sampler(0)}}},
        {"tex of a constant", kRewriteTexConstant, 1, {kAgalTex, Dst(vt, 0), Src(vc, 0), Sampler(0)},
         {{kAgalMov, Dst(kHidden, 0), Src(vc, 0), 0}, {kAgalTex, Dst(vt, 0), s0, Sampler(0)}}},
        {"an indirect first source", kRewriteIndirectFirst, 0, {kAgalAdd, Dst(vt, 0), Indirect(va, 0, 1, 4), a},
         {{kAgalMov, Dst(kHidden, 0), Indirect(va, 0, 1, 4), 0}, {kAgalAdd, Dst(vt, 0), s0, a}}},
        {"no option", 0, 0, {kAgalDiv, Dst(vt, 0), a, b}, {{kAgalDiv, Dst(vt, 0), a, b}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p(c.programType);
        p.Op(c.token.opcode, c.token.destination, c.token.source1, c.token.source2);
        const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, c.options));
        // Must stop the test on a mismatch, since the loop below indexes the expected tokens by
        // the size of the actual ones.
        ASSERT_EQ(t.size(), c.expected.size());
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_TRUE(t[i] == c.expected[i]) << "token " << i << ": op " << t[i].opcode << " dst " << std::hex
                                               << t[i].destination << " s1 " << t[i].source1 << " s2 " << t[i].source2;
    }
}

// The div writes all four components, so its reciprocal fills the whole of hidden temporary 0. The
// mask is taken from a fresh analysis of the output.
TEST(AgalRewriter, DivisionGoesThroughScratchZeroAsTheUsageShows) {
    Program p(0);
    p.Op(kAgalDiv, Dst(vt, 0), Src(va, 0), Src(va, 1)).Op(0, Dst(op, 0), Src(vt, 0));
    const std::vector<uint8_t> out = Rewrite(p.bytes, kRewriteDivide);
    ProgramUsage again;
    AnalyzeAgalProgram(out.data(), out.size(), &again);
    EXPECT_EQ(again.hiddenTemporaryMask[0], 0xF);
}

// Indirect reads copy their index component into the address register once while it stays
// valid; a write to the index register, or another index, copies again.
TEST(AgalRewriter, IndirectReadsShareOneIndexCopyUntilTheIndexChanges) {
    Program p(0);
    // Two different indices, va0.x with offset 2 and vt3.y with offset 5. They share a single
    // address component, so copying one displaces the other.
    const uint64_t byAttribute = Indirect(va, 0, 0, 2), byTemporary = Indirect(vt, 3, 1, 5);
    p.Op(0, Dst(vt, 0), byAttribute)
        .Op(0, Dst(vt, 1), byAttribute)
        .Op(0, Dst(vt, 3), Src(va, 1))
        .Op(0, Dst(vt, 4), byTemporary)
        .Op(0, Dst(vt, 3, 0x1), Src(va, 1))
        .Op(0, Dst(vt, 5), byTemporary)
        .Op(0, Dst(vt, 3, 0x2), Src(va, 1))
        .Op(0, Dst(vt, 6), byTemporary);
    // Eight tokens grow to eleven. The three copies come before the first read by va0.x, before
    // the first read by vt3.y, and again after vt3.y itself is overwritten.
    const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, kRewriteIndexCopy));
    const std::vector<Tok> expected = {
        {kAgalMov, Dst(kAddress, 0, 0x1), Src(va, 0, 0x00), 0},
        {kAgalMov, Dst(vt, 0), ThroughA0(byAttribute), 0},
        {kAgalMov, Dst(vt, 1), ThroughA0(byAttribute), 0},
        {kAgalMov, Dst(vt, 3), Src(va, 1), 0},
        {kAgalMov, Dst(kAddress, 0, 0x1), Src(vt, 3, 0x55), 0},
        {kAgalMov, Dst(vt, 4), ThroughA0(byTemporary), 0},
        // Writing x of the index register leaves its y, the copied component, valid.
        {kAgalMov, Dst(vt, 3, 0x1), Src(va, 1), 0},
        {kAgalMov, Dst(vt, 5), ThroughA0(byTemporary), 0},
        {kAgalMov, Dst(vt, 3, 0x2), Src(va, 1), 0},
        {kAgalMov, Dst(kAddress, 0, 0x1), Src(vt, 3, 0x55), 0},
        {kAgalMov, Dst(vt, 6), ThroughA0(byTemporary), 0},
    };
    ASSERT_EQ(t.size(), expected.size());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_TRUE(t[i] == expected[i]) << "token " << i;
}
