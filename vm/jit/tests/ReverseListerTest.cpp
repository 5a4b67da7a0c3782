/*
 * Builds small LIR buffers and checks the text a ReverseLister logs while it is read from the last
 * instruction back to LIR_start. The helper drives the reads, then calls finish before it takes
 * the log. One test skips the helper to call finish with no read at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/lir/ReverseLister.h"
#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::LirKit;

std::string listOf(LirKit& k, LirIns* last, int extraReads) {
    LirBufferReader reader(last);
    StringJitLog log;
    ReverseLister lister(&reader, &k.arena, k.printer, "Final LIR", &log);
    while (!lister.read()->isop(LIR_start)) {
    }
    // Reads beyond the start must keep returning it and log nothing more: with 3 extra reads the
    // first test still expects a single start line.
    for (int i = 0; i < extraReads; ++i) EXPECT_TRUE(lister.read()->isop(LIR_start));
    lister.finish();
    return log.text();
}

TEST(ReverseListerTest, ListsInProgramOrderAndStopsAtStart) {
    LirKit k;
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    LirIns* last = k.w->emit1(LIR_reti, k.w->emit2(LIR_addi, x, k.w->emitImmInt(3, false)));
    const std::string expected =
        "\n=== BEGIN Final LIR ===\n"
        "  00: start\n"
        "  01: paramq1 = paramq 0 rdi\n"
        "  02: q2i1 = q2i paramq1\n"
        "  03: immi1 = immi 3\n"
        "  04: addi1 = addi q2i1, immi1/*3*/\n"
        "  05: reti addi1\n"
        "=== END Final LIR ===\n\n";
    EXPECT_EQ(listOf(k, last, 3), expected);
}

TEST(ReverseListerTest, NumbersWidenPastTwoDigits) {
    LirKit k(0, false);
    LirIns* last = nullptr;
    // The labels follow start at 00, so they are numbered 01 to 119 and cross from two digits into
    // three.
    for (int i = 0; i < 119; ++i) last = k.w->emit0(LIR_label);
    std::string text = listOf(k, last, 0);
    EXPECT_NE(text.find("  00: start\n"), std::string::npos);
    // Names are given in reading order, last instruction first.
    EXPECT_NE(text.find("  01: label119:\n"), std::string::npos);
    EXPECT_NE(text.find("  119: label1:\n"), std::string::npos);
    EXPECT_EQ(text.find("  120:"), std::string::npos);
}

TEST(ReverseListerTest, FinishBeforeAnyReadPrintsTheFrame) {
    LirKit k;
    LirBufferReader reader(k.startIns);
    StringJitLog log;
    ReverseLister lister(&reader, &k.arena, k.printer, "T", &log);
    lister.finish();
    EXPECT_EQ(log.text(), "\n=== BEGIN T ===\n=== END T ===\n\n");
}

}  // namespace
}  // namespace corvex
