#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/jit/lir/LirCfgDumper.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::LirKit;

std::string gml(LirKit& k, LirIns* last, int mode, const std::unordered_set<LirIns*>& proxies = {},
                Arena* arena = nullptr) {
    LirBufferReader reader(last);
    LirCfgDumper dumper(&reader, arena ? arena : &k.arena, mode);
    while (!dumper.read()->isop(LIR_start)) {
    }
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    dumper.printGml(f, k.printer, proxies);
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LirCfgDumperTest, FileNamesKeepLettersAndDigitsAndOneDotPerRun) {
    struct Case {
        const char* method;
        const char* file;
    };
    const Case cases[] = {
        {"sum", "./sum.gml"},
        {"kestrel.display:: Sprite/get x", "./kestrel.display.Sprite.get.x.gml"},
        {"Main/run()", "./Main.run.gml"},
        {"../../etc/passwd", "./.etc.passwd.gml"},
        {"x9__y", "./x9.y.gml"},
        {"::", "./.gml"},
        {"", "./.gml"},
    };
    for (const Case& c : cases) EXPECT_EQ(LirCfgDumper::fileNameFor(c.method), c.file) << c.method;
}

TEST(LirCfgDumperTest, OnlyStartIsOneNode) {
    LirKit k(0, false);
    EXPECT_EQ(gml(k, k.startIns, LirCfgDumper::kPlain),
              "graph [ directed 1 hierarchic 1\n"
              "  node [\n    id 1\n    graphics [\n      type \"roundrectangle\"\n    ]\n"
              "    LabelGraphics [\n      alignment \"left\"\n      fontName  \"Consolas\"\n"
              "      anchor    \"tl\"\n      text      \"start\n      \"\n    ]\n  ]\n"
              "]\n");
}

// x = param; jt (x) -> L; neg; L: ret
struct Branchy {
    explicit Branchy(LirOpcode op) {
        LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
        branch = k.w->emitBranch(op, x, nullptr);
        k.w->emit1(LIR_negi, x);
        label = k.w->emit0(LIR_label);
        branch->setBranchTarget(label);
        last = k.w->emit1(LIR_reti, x);
    }
    LirKit k{0, false};
    LirIns* branch;
    LirIns* label;
    LirIns* last;
};

TEST(LirCfgDumperTest, BranchEdgesAndBlocksByMode) {
    struct Case {
        LirOpcode op;
        int mode;
        size_t nodes;
        const char* takenLabel;
    };
    const Case cases[] = {
        {LIR_jt, LirCfgDumper::kPlain, 2, "1"},
        {LIR_jt, LirCfgDumper::kBlocks, 3, "1"},
        {LIR_jf, LirCfgDumper::kBlocks, 3, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lirName(c.op)) + " mode " + std::to_string(c.mode));
        Branchy b(c.op);
        std::string text = gml(b.k, b.last, c.mode);
        EXPECT_EQ(count(text, "  node [\n"), c.nodes);
        std::string taken = std::string("      style \"solid\"\n    ]\n    LabelGraphics [\n      text      \"") +
                            c.takenLabel + "\"\n";
        EXPECT_NE(text.find(taken), std::string::npos);
        if (c.mode == LirCfgDumper::kBlocks) {
            std::string other = std::string("      style \"dashed\"\n      fill \"#AAAAAA\"\n    ]\n    LabelGraphics [\n"
                                            "      text      \"") + (*c.takenLabel == '1' ? "0" : "1") + "\"\n";
            EXPECT_NE(text.find(other), std::string::npos);
        }
    }
}

// A jump whose target is not known yet still ends its block in the block mode: what follows
// it begins a new one, though there is no edge to draw.
TEST(LirCfgDumperTest, AnUnpatchedJumpStillEndsItsBlock) {
    LirKit k(0, false);
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    k.w->emitBranch(LIR_j, nullptr, nullptr);
    k.w->emit1(LIR_negi, x);
    LirIns* last = k.w->emit1(LIR_reti, x);
    std::string text = gml(k, last, LirCfgDumper::kBlocks);
    EXPECT_EQ(count(text, "  node [\n"), 2u);
    EXPECT_NE(text.find("j -> unpatched\n"), std::string::npos);
    EXPECT_EQ(count(text, "  edge [\n"), 0u);  // no target, and a jump never falls through
    EXPECT_EQ(count(gml(k, last, LirCfgDumper::kPlain), "  node [\n"), 1u);
}

TEST(LirCfgDumperTest, ABackEdgeIsRedAndThick) {
    // top: jf x -> out; negi; j top; out: ret
    LirKit k(0, false);
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    LirIns* top = k.w->emit0(LIR_label);
    LirIns* exit = k.w->emitBranch(LIR_jf, x, nullptr);
    k.w->emit1(LIR_negi, x);
    k.w->emitBranch(LIR_j, nullptr, top);
    LirIns* out = k.w->emit0(LIR_label);
    exit->setBranchTarget(out);
    LirIns* last = k.w->emit1(LIR_reti, x);
    std::string text = gml(k, last, LirCfgDumper::kBlocks);
    EXPECT_NE(text.find("      style \"solid\"\n      fill \"#E00000\"\n      width 2\n"), std::string::npos);
    // The jump has no fall-through edge, so exactly one red edge.
    EXPECT_EQ(count(text, "#E00000"), 1u);
}

TEST(LirCfgDumperTest, EveryInstructionIsANodeAndProxiesGetTheirOwn) {
    LirKit k(0, false);
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    k.w->emitImmInt(5, false);
    LirIns* exitLabel = k.w->emit0(LIR_label);
    k.w->emitBranch(LIR_jt, x, exitLabel);
    LirIns* last = k.w->emit1(LIR_reti, x);
    std::string text = gml(k, last, LirCfgDumper::kInstructions, {exitLabel});
    // start, paramq, q2i, label, jt, reti: the immediate has no node; plus one proxy node for
    // each of the two edges into the proxy label (the branch and the fall-through).
    EXPECT_EQ(count(text, "  node [\n"), 8u);
    EXPECT_NE(text.find("    id -3\n"), std::string::npos);
    EXPECT_NE(text.find("    id -2\n"), std::string::npos);
    EXPECT_EQ(count(text, "immi"), 0u);
    // The entry block is joined to what follows it.
    EXPECT_NE(text.find("    source 1\n    target 2\n"), std::string::npos);
    // Without the instruction mode, proxy edges are left out.
    LirKit k2(0, false);
    LirIns* x2 = k2.w->emit1(LIR_q2i, k2.param(0));
    LirIns* l2 = k2.w->emit0(LIR_label);
    k2.w->emitBranch(LIR_jt, x2, l2);
    std::string plain = gml(k2, k2.w->emit1(LIR_reti, x2), LirCfgDumper::kPlain, {l2});
    EXPECT_EQ(count(plain, "  edge [\n"), 0u);  // the branch and the fall-through both end at the proxy
}

// The dump's maps and edge lists belong to the compilation: they are taken from the arena the
// dumper is given, which the code generator frees after the dump, and the graph is the same.
TEST(LirCfgDumperTest, ItsTablesComeFromTheArenaItIsGiven) {
    Branchy b(LIR_jt);
    const std::string expected = gml(b.k, b.last, LirCfgDumper::kBlocks);
    Arena scratch;
    EXPECT_EQ(scratch.chunkCount(), 0u);
    EXPECT_EQ(gml(b.k, b.last, LirCfgDumper::kBlocks, {}, &scratch), expected);
    EXPECT_GT(scratch.chunkCount(), 0u);
}

}  // namespace
}  // namespace corvex
