// The rewriter's lowerings the GLSL translator asks for, read back token by token.
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/stage3d/agal/AgalRewriter.h"
#include "kestrel/stage3d/tests/AgalAssembler.h"

using namespace kestrel_stage3d;
using namespace agaltest;

namespace {

constexpr uint32_t kInline = 17, kHidden = 18;

std::vector<AgalToken> Tokens(const std::vector<uint8_t>& code) {
    std::vector<AgalToken> out;
    for (size_t k = 0; k < AgalTokenCount(code.size()); ++k) out.push_back(ReadAgalToken(code.data(), k));
    return out;
}

std::vector<uint8_t> Rewrite(const std::vector<uint8_t>& code, uint64_t options, ProgramUsage* usage = nullptr) {
    ProgramUsage own;
    if (!usage) {
        AnalyzeAgalProgram(code.data(), code.size(), &own);
        usage = &own;
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(RewriteAgalProgram(code.data(), code.size(), options, &out, usage, 0));
    return out;
}

}  // namespace

TEST(AgalRewriter, MatricesBecomeOneDotProductARowThroughScratch) {
    struct Case {
        uint32_t opcode;
        uint32_t dot;
        uint32_t rows;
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
        const uint32_t mask = c.rows == 4 ? 0xF : 0x7;
        p.Op(c.opcode, Dst(vt, 1, mask), Src(va, 0), Src(vc, 4)).Op(0, Dst(op, 0), Src(vt, 1));
        const std::vector<uint8_t> out = Rewrite(p.bytes, kRewriteMatrices);
        const std::vector<AgalToken> t = Tokens(out);
        ASSERT_EQ(t.size(), c.rows + 2);
        for (uint32_t i = 0; i < c.rows; ++i) {
            EXPECT_EQ(t[i].opcode, c.dot);
            EXPECT_EQ(t[i].destination, Dst(kHidden, 0, 1u << i));
            EXPECT_EQ(t[i].source1, Src(va, 0));
            EXPECT_EQ(t[i].source2, Src(vc, 4 + i));
        }
        EXPECT_EQ(t[c.rows].opcode, uint32_t(kAgalMov));
        EXPECT_EQ(t[c.rows].destination, Dst(vt, 1, mask));
        EXPECT_EQ(t[c.rows].source1, Src(kHidden, 0, c.movSwizzle));
        ProgramUsage again;
        AnalyzeAgalProgram(out.data(), out.size(), &again);
        EXPECT_EQ(again.hiddenTemporaryMask[0], mask);
    }
}

TEST(AgalRewriter, IndirectMatrixRowsMoveTheirConstantBase) {
    Program p(0);
    p.Op(kAgalM44, Dst(op, 0), Src(va, 0), Indirect(va, 1, 0, 10));
    const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, kRewriteMatrices));
    ASSERT_EQ(t.size(), 5u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t[i].source2, Indirect(va, 1, 0, int32_t(10 + i)));
}

TEST(AgalRewriter, VaryingsWrittenOnlyUnderAConditionStartAsZero) {
    Program p(0, 2);
    p.Op(0, Dst(op, 0), Src(va, 0))
        .Op(0, Dst(v, 0), Src(va, 0))
        .Op(kAgalIfg, 0, Src(va, 0, 0), Src(vc, 0, 0))
        .Op(0, Dst(v, 1), Src(va, 0))
        .Op(kAgalEif);
    ProgramUsage usage;
    AnalyzeAgalProgram(p.bytes.data(), p.bytes.size(), &usage);
    ASSERT_EQ(usage.varyingConditionalMask[1], 0xF);
    const std::vector<AgalToken> t = Tokens(Rewrite(p.bytes, 0, &usage));
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].opcode, uint32_t(kAgalMov));
    EXPECT_EQ(t[0].destination, Dst(v, 1));
    EXPECT_EQ(t[0].source1, Src(kInline, 0, Swz(0, 0, 0, 0)));
    EXPECT_EQ(usage.varyingConditionalMask[1], 0);
}

TEST(AgalRewriter, WithoutAnOptionTokensAreCopiedAndAHighScratchIsRefused) {
    const std::vector<uint8_t> code = PassThroughVertex().bytes;
    EXPECT_EQ(Rewrite(code, 0), code);
    ProgramUsage usage;
    std::vector<uint8_t> out;
    EXPECT_FALSE(RewriteAgalProgram(code.data(), code.size(), kRewriteMatrices, &out, &usage, 26));
    // Bytes after the last whole token are left out.
    std::vector<uint8_t> trailing = code;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_EQ(Rewrite(trailing, 0), code);
}
