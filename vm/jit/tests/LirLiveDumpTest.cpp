#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/jit/lir/LirLiveDump.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::LirKit;

std::string dump(LirKit& k, LirIns* last, Arena* arena = nullptr) {
    LirBufferReader reader(last);
    StringJitLog out;
    LirLiveDump(&reader, arena ? arena : &k.arena, k.buffer, &out);
    return out.text();
}

TEST(LirLiveDumpTest, StoredLoadsAreLiveAndUnusedValuesAreNot) {
    LirKit k(0, false);
    LirIns* p = k.param(0);
    k.w->emit2(LIR_addq, p, p);  // nobody uses it
    LirIns* ld = k.w->emitLoad(LIR_ldi, p, 8, 1, LoadQualifier::Normal);
    LirIns* last = k.w->emitStore(LIR_sti, ld, p, 16, 1);
    std::string text = dump(k, last);
    EXPECT_EQ(text,
              "  Live instruction count 3, total 4, max pressure 2\n"
              "  Showing LIR instructions with live-after variables\n"
              "\n"
              "  paramq1 = paramq 0 rdi         paramq1 \n"
              "  ldi1 = ldi.v paramq1[8]        ldi1 paramq1 \n"
              "  sti.v paramq1[16] = ldi1       \n");
}

// The live set and the retired list are taken from the arena the dump is given (the caller's
// temporary one), and the report is the same.
TEST(LirLiveDumpTest, ItsTablesComeFromTheArenaItIsGiven) {
    LirKit k(0, false);
    LirIns* p = k.param(0);
    LirIns* ld = k.w->emitLoad(LIR_ldi, p, 8, 1, LoadQualifier::Normal);
    LirIns* last = k.w->emitStore(LIR_sti, ld, p, 16, 1);
    const std::string expected = dump(k, last);
    Arena scratch;
    EXPECT_EQ(scratch.chunkCount(), 0u);
    EXPECT_EQ(dump(k, last, &scratch), expected);
    EXPECT_GT(scratch.chunkCount(), 0u);
}

// A line longer than any fixed line buffer of the log is printed whole: 200 values live at
// once make a live text of more than 1024 characters, every name of which is kept.
TEST(LirLiveDumpTest, LongLinesArePrintedWhole) {
    LirKit k(0, false);
    LirIns* p = k.param(0);
    std::vector<LirIns*> values;
    for (int i = 0; i < 200; ++i) values.push_back(k.w->emitLoad(LIR_ldq, p, 8 * i, 1, LoadQualifier::Normal));
    LirIns* last = nullptr;
    for (LirIns* v : values) last = k.w->emitStore(LIR_stq, v, p, 0, 1);
    const std::string text = dump(k, last);
    // The longest row: the live values after the last load.
    std::string row;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end - at > row.size()) row = text.substr(at, end - at);
    EXPECT_GT(row.size(), 1024u);
    for (int i = 1; i <= 200; ++i) EXPECT_NE(row.find(" ldq" + std::to_string(i) + " "), std::string::npos) << i;
}

// The floating remainder, min, max and f2i compute from their operands like every other
// operation: the operands are live up to them.
TEST(LirLiveDumpTest, EveryValueOperationKeepsItsOperandsLive) {
    for (LirOpcode op : {LIR_modd, LIR_minf, LIR_maxf, LIR_f2i}) {
        LirKit k(0, false);
        LirIns* p = k.param(0);
        const bool single = op != LIR_modd;
        LirIns* a = k.w->emitLoad(single ? LIR_ldf : LIR_ldd, p, 0, 1, LoadQualifier::Normal);
        LirIns* b = k.w->emitLoad(single ? LIR_ldf : LIR_ldd, p, 8, 1, LoadQualifier::Normal);
        LirIns* v = op == LIR_f2i ? k.w->emit1(op, a) : k.w->emit2(op, a, b);
        LirIns* last = emitStoreByType(k.w, v, p, 16, 1);
        const std::string text = dump(k, last);
        EXPECT_NE(text.find(k.text(a)), std::string::npos) << lirName(op) << "\n" << text;
        if (op != LIR_f2i) {
            EXPECT_NE(text.find(k.text(b)), std::string::npos) << lirName(op) << "\n" << text;
        }
    }
}

TEST(LirLiveDumpTest, CallsGuardsAndBlocks) {
    static const CallDescriptor pure{0x1000, callSignature(kCallInt32, {kCallQuad}, true), 0, "pure"};
    static const CallDescriptor impure{0x2000, callSignature(kCallNone, {kCallQuad}, false), kAccessAll, "impure"};
    LirKit k(0, false);
    LirIns* p = k.param(0);
    LirIns* args[1] = {p};
    k.w->emitCall(&pure, args);
    k.w->emitCall(&impure, args);
    LirIns* x = k.w->emit1(LIR_q2i, p);
    LirIns* label = k.w->emit0(LIR_label);
    k.w->emitBranch(LIR_jt, x, label);
    k.w->emitGuard(LIR_xt, x, nullptr);
    LirIns* l2 = k.w->emit0(LIR_label);
    (void)l2;
    LirIns* last = k.w->emit1(LIR_reti, x);
    std::string text = dump(k, last);
    EXPECT_NE(text.find("  Side exits 1\n"), std::string::npos);
    EXPECT_NE(text.find("impure1 = callv.all #impure"), std::string::npos);
    EXPECT_EQ(text.find("#pure"), std::string::npos);
    // A label after a block end follows exactly one empty line; 28 characters or more go on
    // their own line, the live values on the next after 33 blanks.
    EXPECT_NE(text.find("q2i1 \n\n  label1:"), std::string::npos);
    EXPECT_NE(text.find("-> label1              q2i1 \n\n" + std::string(33, ' ') + "q2i1 \n\n  label2:"),
              std::string::npos);
    EXPECT_NE(text.find("impure1 = callv.all #impure ( paramq1 )\n" + std::string(33, ' ') + "paramq1 \n"),
              std::string::npos);
}

}  // namespace
}  // namespace corvex
