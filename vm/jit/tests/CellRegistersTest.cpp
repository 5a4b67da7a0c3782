// Frame cells held in registers across a loop's back edge: what a turn stores reaches the
// next turn's reads in a register while the cell is still written, a call that writes the
// cells through the area's address is seen after it, and an area whose address is kept in
// memory stays in memory, a store through the kept address seen by the next read. Where two
// ways that each write a cell join, the cell is read from the register they leave it in.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/tests/LirProgram.h"

namespace corvex {
namespace {

using testing::Program;

using CellRegistersTest = HeapFixture;
using I64 = int64_t (*)(int64_t, int64_t);

// Lines of the native listing that hold text.
int linesWith(const std::string& listing, const std::string& text) {
    int n = 0;
    for (size_t at = listing.find(text); at != std::string::npos; at = listing.find(text, at + 1)) n++;
    return n;
}

// Its 32-bit loads from the frame (the stores name the frame first).
int frameWordLoads(const std::string& listing) {
    static const std::regex load("movl [a-z0-9]+, -[0-9]+\\(rbp\\)");
    return int(std::distance(std::sregex_iterator(listing.begin(), listing.end(), load), std::sregex_iterator()));
}

namespace helpers {
// Halves the counter in the area's second word.
void halveCounter(int32_t* cells) { cells[1] /= 2; }
}  // namespace helpers

TEST_F(CellRegistersTest, ALoopsCarriedCellsStayInRegisters) {
    Program p;
    LirIns* last = p.sumDownFrom(p.argi(0));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t k : {1, 2, 10, 1000}) EXPECT_EQ(int32_t(fn(k, 0)), int32_t(k * (k + 1) / 2)) << k;
    const std::string listing = p.log.text();
    // The stores before the loop and in it leave their value in the cell's register, and no
    // load of either cell is left in the loop: only the return's read loads one.
    EXPECT_EQ(linesWith(listing, "<= into"), 4) << listing;
    EXPECT_EQ(frameWordLoads(listing), 1) << listing;
}

TEST_F(CellRegistersTest, ACallThatWritesTheCellsIsSeenAfterIt) {
    // sum = 0; i = n; do { sum += i; i -= 1; if (i & 1) halve(&cells) } while (i > 0);
    // return sum. A turn without the call keeps the cells in registers.
    static const CallDescriptor halve{reinterpret_cast<uint64_t>(&helpers::halveCounter),
                                      callSignature(kCallNone, {kCallQuad}, false), kAccessAll, "halve"};
    Program p;
    LirIns* n = p.argi(0);
    LirIns* vars = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
    p.w()->emitStore(LIR_sti, n, vars, 4, 1);
    LirIns* top = p.w()->emit0(LIR_label);
    LirIns* sum = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    LirIns* i = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, sum, i), vars, 0, 1);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_subi, i, p.imm(1)), vars, 4, 1);
    LirIns* odd = p.w()->emit2(LIR_andi, p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal), p.imm(1));
    LirIns* even = p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_eqi, odd, p.imm(0)), nullptr);
    LirIns* args[1] = {vars};
    p.w()->emitCall(&halve, args);
    even->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* next = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
    p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_gti, next, p.imm(0)), top);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int32_t k : {1, 2, 10, 1000, 123457}) {
        int32_t want = 0;
        for (int32_t j = k; j > 0;) {
            want += j;
            j -= 1;
            if (j & 1) j /= 2;
        }
        EXPECT_EQ(int32_t(fn(k, 0)), want) << k;
    }
    EXPECT_GE(linesWith(p.log.text(), "<= into"), 2) << p.log.text();
}

TEST_F(CellRegistersTest, AnAreaWhoseAddressIsKeptStaysInMemory) {
    // The counter's decrement goes through the area's address, read back from where it was
    // kept: sum = 0; i = n; do { sum += i; (*kept)[1] = i - 1 } while (i > 0)
    Program p;
    LirIns* n = p.argi(0);
    LirIns* vars = p.w()->emitAlloc(8);
    p.kit.printer->addName(vars, "vars");
    LirIns* holder = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_stq, vars, holder, 0, 1);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
    p.w()->emitStore(LIR_sti, n, vars, 4, 1);
    LirIns* top = p.w()->emit0(LIR_label);
    LirIns* sum = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    LirIns* i = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, sum, i), vars, 0, 1);
    LirIns* kept = p.w()->emitLoad(LIR_ldq, holder, 0, 1, LoadQualifier::Normal);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_subi, i, p.imm(1)), kept, 4, 1);
    LirIns* next = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
    p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_gti, next, p.imm(0)), top);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t k : {1, 2, 10, 1000}) EXPECT_EQ(int32_t(fn(k, 0)), int32_t(k * (k + 1) / 2)) << k;
    // Every turn loads both cells; the holder's own cell may keep the address in a register.
    EXPECT_EQ(linesWith(p.log.text(), "<= into vars"), 0) << p.log.text();
    EXPECT_GE(frameWordLoads(p.log.text()), 3) << p.log.text();
}

TEST_F(CellRegistersTest, ACellTwoWaysWriteIsComparedInItsRegisterWhereTheyJoin) {
    // An "or" as the method compiler writes it: cell = x > 5; if (cell) goto join;
    // cell = x < -5; join: return cell != 0. The join's read takes the register both ways
    // leave the value in.
    Program p;
    LirIns* x = p.argi(0);
    LirIns* vars = p.w()->emitAlloc(4);
    LirIns* above = p.w()->emit2(LIR_gti, x, p.imm(5));
    p.w()->emitStore(LIR_sti, above, vars, 0, 1);
    LirIns* skip = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_eqi, above, p.imm(0)), nullptr);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_lti, x, p.imm(-5)), vars, 0, 1);
    skip->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* either = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    LirIns* none = p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_eqi, either, p.imm(0)), nullptr);
    p.w()->emit1(LIR_reti, p.imm(1));
    none->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* last = p.w()->emit1(LIR_reti, p.imm(0));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t k : {-9, -6, -5, 0, 5, 6, 100}) EXPECT_EQ(fn(k, 0), (k > 5 || k < -5) ? 1 : 0) << k;
    // Both stores leave their value in the register, and nothing loads or compares the cell.
    const std::string listing = p.log.text();
    EXPECT_EQ(linesWith(listing, "<= into"), 2) << listing;
    EXPECT_EQ(frameWordLoads(listing) + linesWith(listing, "cmpl -"), 0) << listing;
}

}  // namespace
}  // namespace corvex
