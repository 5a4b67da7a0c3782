// Hand-written LIR programs written through the filters, printed, assembled and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/tests/CompilingWorldTest.h"
#include "vm/jit/tests/LirProgram.h"

namespace corvex {

namespace {

using testing::kCseBit;
using testing::LirKit;
using testing::Program;

using LirProgramTest = HeapFixture;

using I64 = int64_t (*)(int64_t, int64_t);
using D2 = double (*)(double, double);
using D2I = int64_t (*)(double, double);

// How every program's listing begins: start and the caller's five callee-saved values.
const char* const kListingHead =
    "\n=== BEGIN LIR ===\n"
    "  00: start\n"
    "  01: rbx = paramq 0 rbx\n"
    "  02: r12 = paramq 1 r12\n"
    "  03: r13 = paramq 2 r13\n"
    "  04: r14 = paramq 3 r14\n"
    "  05: r15 = paramq 4 r15\n";

TEST_F(LirProgramTest, FoldedArithmeticRuns) {
    Program p;
    LirIns* x = p.argi(0);
    // (x + 3 + 4) * (2 + 3) - 0: the constants fold, "- 0" vanishes. The operands are emitted
    // one statement each: the order of a call's arguments is the compiler's choice.
    LirIns* four = p.imm(4);
    LirIns* three = p.imm(3);
    LirIns* sum = p.w()->emit2(LIR_addi, p.w()->emit2(LIR_addi, x, three), four);
    LirIns* two = p.imm(2);
    LirIns* prod = p.w()->emit2(LIR_muli, sum, p.w()->emit2(LIR_addi, two, p.imm(3)));
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_subi, prod, p.imm(0)));
    EXPECT_EQ(p.listing(last),
              std::string(kListingHead) +
              "  06: paramq1 = paramq 0 rdi\n"
              "  07: q2i1 = q2i paramq1\n"
              // What the folding replaced stays in the buffer, unused: the assembler skips it.
              "  08: immi6 = immi 4\n"
              "  09: immi5 = immi 3\n"
              "  10: addi2 = addi q2i1, immi5/*3*/\n"
              "  11: immi4 = immi 7\n"
              "  12: addi1 = addi q2i1, immi4/*7*/\n"
              "  13: immi3 = immi 2\n"
              "  14: immi2 = immi 5\n"
              "  15: muli1 = muli addi1, immi2/*5*/\n"
              "  16: immi1 = immi 0\n"
              "  17: reti muli1\n"
              "=== END LIR ===\n\n");
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t x0 : {0, 1, -7, 100000})
        EXPECT_EQ(int32_t(fn(x0, 0)), int32_t((x0 + 7) * 5)) << x0;
}

// A sum or difference with a constant of a value that lives on, or a 64-bit sum of it and
// another, is one lea into the result's register, and an operand read for the last time is
// made in the result's register: neither copies a register. (x op k) ^ x, 64-bit and 32-bit,
// the lowest int among the constants.
TEST_F(LirProgramTest, ASumOfAWordThatLivesOnCopiesNoRegister) {
    const struct {
        const char* what;
        LirOpcode op;
        int64_t k;
    } cases[] = {
        {"a 64-bit sum", LIR_addq, 7},
        {"a 64-bit difference", LIR_subq, 3},
        {"a 64-bit sum of a negative constant", LIR_addq, -2147483647},
        {"a 32-bit sum", LIR_addi, 100000},
        {"a 32-bit difference", LIR_subi, -9},
        {"a 32-bit difference by the lowest int", LIR_subi, std::numeric_limits<int32_t>::min()},
        // k 0: the second argument.
        {"a 64-bit sum of two words", LIR_addq, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool quad = c.op == LIR_addq || c.op == LIR_subq;
        Program p;
        LirIns* x = quad ? p.arg(0) : p.argi(0);
        LirIns* k = c.k == 0 ? p.arg(1) : quad ? p.w()->emitImmQuad(uint64_t(c.k), false) : p.imm(int32_t(c.k));
        LirIns* r = p.w()->emit2(quad ? LIR_xorq : LIR_xori, p.w()->emit2(c.op, x, k), x);
        auto fn =
            reinterpret_cast<I64>(p.assemble(p.w()->emit1(quad ? LIR_retq : LIR_reti, r), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr);
        const std::string code = p.log.text();
        // The lowest int has no negation to take as a displacement: a copy and a sub.
        const bool lowest = c.k == std::numeric_limits<int32_t>::min();
        EXPECT_EQ(code.find("  lea") != std::string::npos, !lowest) << code;
        // Besides the frame's own, the only move widens or narrows the argument for the
        // 32-bit forms.
        EXPECT_EQ(testing::occurrences(code, "  mov") - testing::occurrences(code, "movq rsp, rbp"),
                  (quad ? 0u : 1u) + (lowest ? 1u : 0u))
            << code;
        for (const int64_t a : {int64_t(0), int64_t(5), int64_t(-70000), int64_t(1) << 40}) {
            if (quad) {
                const uint64_t k = c.k == 0 ? uint64_t(a) * 3 + 1 : uint64_t(c.k);
                const uint64_t sum = c.op == LIR_addq ? uint64_t(a) + k : uint64_t(a) - k;
                EXPECT_EQ(fn(a, int64_t(k)), int64_t(sum ^ uint64_t(a))) << a;
            } else {
                const uint32_t v = uint32_t(a);
                const uint32_t sum = c.op == LIR_addi ? v + uint32_t(c.k) : v - uint32_t(c.k);
                EXPECT_EQ(int32_t(fn(a, 0)), int32_t(sum ^ v)) << a;
            }
        }
    }
}

TEST_F(LirProgramTest, CommonSubexpressionsAreComputedOnce) {
    Program p;
    LirIns* x = p.argi(0);
    LirIns* y = p.argi(1);
    LirIns* a = p.w()->emit2(LIR_muli, x, y);
    LirIns* b = p.w()->emit2(LIR_muli, x, y);
    EXPECT_EQ(a, b);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, a, b));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(int32_t(fn(6, 7)), 84);
    EXPECT_EQ(int32_t(fn(-3, 5)), -30);
}

TEST_F(LirProgramTest, DoubleComparisonsAreFalseForNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        LirOpcode op;
        double a, b;
        int expected;
    };
    const Case cases[] = {
        {LIR_ltd, 1, 2, 1},   {LIR_ltd, 2, 1, 0},   {LIR_ltd, nan, 1, 0}, {LIR_ltd, 1, nan, 0},
        {LIR_led, 2, 2, 1},   {LIR_led, nan, 2, 0}, {LIR_gtd, 3, 2, 1},   {LIR_gtd, nan, nan, 0},
        {LIR_ged, 2, 2, 1},   {LIR_ged, 2, nan, 0}, {LIR_eqd, 2, 2, 1},   {LIR_eqd, nan, nan, 0},
        {LIR_eqd, 0.0, -0.0, 1}, {LIR_eqd, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lirName(c.op)) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        Program p;
        LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(c.op, p.argd(0), p.argd(1)));
        void* code = p.assemble(last, Assembler::kLogVerbose);
        ASSERT_NE(code, nullptr) << p.assembler->errorCode();
        auto fn = reinterpret_cast<int64_t (*)(uint64_t, uint64_t)>(code);
        EXPECT_EQ(int32_t(fn(testing::bitsOf(c.a), testing::bitsOf(c.b))), c.expected);
        // Equal and ordered: the two flags meet in one register's low and high byte.
        if (c.op == LIR_eqd) {
            const std::string text = p.log.text();
            EXPECT_TRUE(std::regex_search(text, std::regex("setnp ([abcd])h\n(.*\n)?.*andb \\1l, \\1h|"
                                                           "andb ([abcd])l, \\3h\n(.*\n)?.*setnp \\3h")))
                << text;
        }
    }
}

TEST_F(LirProgramTest, DoubleArithmeticAndConversions) {
    Program p;
    LirIns* a = p.argd(0);
    LirIns* b = p.argd(1);
    // d2i((a * b + 1.5) / b) as a double: i2d(d2i(...)).
    LirIns* v = p.w()->emit2(LIR_divd, p.w()->emit2(LIR_addd, p.w()->emit2(LIR_muld, a, b), p.immd(1.5)), b);
    LirIns* last = p.w()->emit1(LIR_retd, p.w()->emit1(LIR_i2d, p.w()->emit1(LIR_d2i, v)));
    auto fn = reinterpret_cast<double (*)(uint64_t, uint64_t)>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(fn(testing::bitsOf(3.0), testing::bitsOf(2.0)), 3.0);   // (6 + 1.5) / 2 = 3.75
    EXPECT_EQ(fn(testing::bitsOf(-3.0), testing::bitsOf(2.0)), -2.0);  // -4.5 / 2 = -2.25
}

// The listing of an address loaded into r: a 32-bit move (zero-extending) below 4 GB, else
// the 64-bit immediate.
std::string addressLoad(int r, const void* address) {
    char text[64];
    const auto v = reinterpret_cast<uintptr_t>(address);
    if (v <= 0xFFFFFFFFu)
        std::snprintf(text, sizeof text, "  movl %s, %d", x64Name32(r), int32_t(uint32_t(v)));
    else
        std::snprintf(text, sizeof text, "  movq %s, %p", x64Name64(r), address);
    return text;
}

// Whether the listing has the instruction as a line of its own, whatever note the allocator
// put after it.
bool listsInstruction(const std::string& log, const std::string& instruction) {
    for (size_t at = log.find(instruction); at != std::string::npos; at = log.find(instruction, at + 1)) {
        const size_t end = at + instruction.size();
        if (end == log.size() || log[end] == '\n' || log.compare(end, 4, "  <=") == 0) return true;
    }
    return false;
}

TEST_F(LirProgramTest, GuardsLeaveThroughTheirExitBlocks) {
    static GuardRecord negative{1}, tooBig{2};
    Program p;
    LirIns* x = p.argi(0);
    p.w()->emitGuard(LIR_xt, p.w()->emit2(LIR_lti, x, p.imm(0)), &negative);
    p.w()->emitGuard(LIR_xf, p.w()->emit2(LIR_lti, x, p.imm(1000)), &tooBig);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, p.w()->emit2(LIR_muli, x, p.imm(3))));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(p.fragment.exitCount, 2u);
    EXPECT_EQ(fn(5, 0), 15);
    EXPECT_EQ(fn(-1, 0), reinterpret_cast<int64_t>(&negative));
    EXPECT_EQ(fn(1000, 0), reinterpret_cast<int64_t>(&tooBig));
    EXPECT_NE(p.log.text().find("## BEGIN exit block"), std::string::npos);
    // Lines are collected from the last instruction up: each block's code lies between its
    // END and BEGIN lines, and the guard's jump goes to the address listed at the block's
    // start: a jmp or the guard's conditional jump itself, as the code chunks fall.
    const std::string text = p.log.text();
    const std::regex block(
        "-+ ## END exit block 0x[0-9a-f]+\n(?:0x[^\n]*\n)+?(0x[0-9a-f]+):\n"
        "-+ ## BEGIN exit block \\(LIR_xt\\|LIR_xf\\)\n0x[0-9a-f]+  j[a-z]+ \\1\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), block), std::sregex_iterator()), 2)
        << text;
    // Each exit names its record in rax, loaded as any constant is: in 32 bits below 4 GB.
    for (const GuardRecord* record : {&negative, &tooBig})
        EXPECT_TRUE(listsInstruction(p.log.text(), addressLoad(RAX, record))) << p.log.text();
    EXPECT_EQ(p.memory.writableChunkCount(), 0u);
}

// An exit whose target has no code leaves through the shared epilogue with its record in
// rax; the record keeps where that jump lies, and re-pointing the jump sends the exit to
// other code (as when the target gets compiled).
TEST_F(LirProgramTest, ExitJumpsAreKeptInTheirRecordsAndCanBeRepointed) {
    GuardRecord negative{1};
    Program p;
    // Small blocks leave the rest of the chunk for the stub, within a 32-bit reach.
    p.chunkLimit = 512;
    p.fragment.exitJumpSlot = [](GuardRecord* r) { return &r->exitJump; };
    LirIns* x = p.argi(0);
    p.w()->emitGuard(LIR_xt, p.w()->emit2(LIR_lti, x, p.imm(0)), &negative);
    auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, x))));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(fn(-1, 0), reinterpret_cast<int64_t>(&negative));
    uint8_t* jump = negative.exitJump;
    ASSERT_NE(jump, nullptr);
    EXPECT_TRUE(jump[0] == 0xE9 || (jump[0] == 0xFF && jump[1] == 0x25)) << int(jump[0]);
    // In execution order: pop rbp (as the epilogue would); mov eax, 42; ret
    static const uint8_t kStub[] = {0x5D, 0xB8, 42, 0, 0, 0, 0xC3};
    uint8_t *stub = nullptr, *stubEnd = nullptr;
    p.memory.alloc(stub, stubEnd, 64);
    ASSERT_TRUE(Assembler::fitsRel32(jump + 5, stub));
    std::memcpy(stub, kStub, sizeof kStub);
    p.memory.makeWritableAt(jump);
    p.assembler->patchBranch(jump, stub);
    p.memory.markAllExec();
    testing::expectNoWritableChunk(p.memory);
    EXPECT_EQ(p.assembler->errorCode(), 0);
    EXPECT_EQ(fn(-1, 0), 42);
    EXPECT_EQ(fn(7, 0), 7);
    EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), -1, 0), 42);
}

// A fragment whose code is discarded leaves no record holding a place in that code.
TEST_F(LirProgramTest, ADiscardedFragmentLeavesNoExitJumpInItsRecords) {
    GuardRecord negative{1};
    Program p;
    p.fragment.exitJumpSlot = [](GuardRecord* r) { return &r->exitJump; };
    // A table no chunk can hold makes the assembler decline, after the exit below is written.
    const uint32_t entries = uint32_t(p.memory.chunkSize() / 8);
    LirIns* x = p.argi(0);
    LirIns* tbl = p.w()->emitJumpTable(p.w()->emit1(LIR_ui2uq, x), entries);
    LirIns* target = p.w()->emit0(LIR_label);
    for (uint32_t i = 0; i < entries; i++) tbl->jumpTargets()[i] = target;
    p.w()->emitGuard(LIR_xt, p.w()->emit2(LIR_lti, x, p.imm(0)), &negative);
    EXPECT_EQ(p.assemble(p.w()->emit1(LIR_reti, x)), nullptr);
    EXPECT_EQ(p.assembler->declined(), tbl);
    EXPECT_EQ(negative.exitJump, nullptr);
}

// Guards on a known condition that reach the back end unfolded: one that never leaves makes
// no exit and no test; one that always leaves is a jump to its exit.
TEST_F(LirProgramTest, GuardsOnKnownConditionsLeaveAlwaysOrNever) {
    static GuardRecord taken{7};
    struct Case {
        LirOpcode op;
        int32_t condition;
        bool leaves;
    };
    const Case cases[] = {{LIR_xt, 0, false}, {LIR_xf, 5, false}, {LIR_xt, 5, true}, {LIR_xf, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lirName(c.op)) + " " + std::to_string(c.condition));
        Program p;
        LirIns* x = p.arg(0);
        // Below the folding filter, which would have removed or simplified the guard.
        LirWriter* raw = p.kit.bufferWriter;
        raw->emitGuard(c.op, raw->emitImmInt(c.condition, false), &taken);
        auto fn = reinterpret_cast<I64>(p.assemble(raw->emit1(LIR_retq, x), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(p.fragment.exitCount, c.leaves ? 1u : 0u);
        EXPECT_EQ(p.log.text().find("## BEGIN exit block") != std::string::npos, c.leaves) << p.log.text();
        EXPECT_EQ(fn(41, 0), c.leaves ? reinterpret_cast<int64_t>(&taken) : 41);
    }
}

// A branch on a known condition is a plain jump when it is taken and nothing when it is not;
// neither tests anything.
TEST_F(LirProgramTest, BranchesOnKnownConditionsJumpAlwaysOrNever) {
    struct Case {
        LirOpcode op;
        int32_t condition;
        bool taken;
    };
    const Case cases[] = {{LIR_jt, 0, false}, {LIR_jf, 5, false}, {LIR_jt, 5, true}, {LIR_jf, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lirName(c.op)) + " " + std::to_string(c.condition));
        Program p;
        LirIns* x = p.argi(0);
        // Below the folding filter, which would have removed or simplified the branch.
        LirWriter* raw = p.kit.bufferWriter;
        LirIns* branch = raw->emitBranch(c.op, raw->emitImmInt(c.condition, false), nullptr);
        raw->emit1(LIR_reti, raw->emit2(LIR_addi, x, raw->emitImmInt(1, false)));
        branch->setBranchTarget(raw->emit0(LIR_label));
        auto fn = reinterpret_cast<I64>(p.assemble(raw->emit1(LIR_reti, x), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(fn(41, 0), c.taken ? 41 : 42);
        const std::string text = p.log.text();
        EXPECT_EQ(std::regex_search(text, std::regex("  jmp ")), c.taken) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("  j(n?[elgabsop]|[lgab]e|np) "))) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("  (cmp|test)"))) << text;
    }
}

// With exit counting, every pass through the fragment's loop label and through an exit adds
// 1 to its counter (the registers and the result as without); without it nothing counts.
TEST_F(LirProgramTest, ExitCountingCountsTheLoopLabelsAndTheExitsPasses) {
    static GuardRecord three{3};
    static uint32_t exits = 0;
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting);
        // sum = 0; i = n; top: if (i == 3) exit; sum += i; i -= 1; if (i > 0) goto top; return sum
        Program p;
        LirIns* vars = p.w()->emitAlloc(8);
        p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
        p.w()->emitStore(LIR_sti, p.argi(0), vars, 4, 1);
        LirIns* top = p.w()->emit0(LIR_label);
        LirIns* i = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
        p.w()->emitGuard(LIR_xt, p.w()->emit2(LIR_eqi, i, p.imm(3)), &three);
        LirIns* sum = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
        p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, sum, i), vars, 0, 1);
        LirIns* next = p.w()->emit2(LIR_subi, i, p.imm(1));
        p.w()->emitStore(LIR_sti, next, vars, 4, 1);
        p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_gti, next, p.imm(0)), top);
        LirIns* result = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, result));
        uint32_t turns = 0;
        exits = 0;
        p.fragment.loopLabel = top;
        p.fragment.loopCounter = &turns;
        p.fragment.exitCounter = [](GuardRecord* r) { return r == &three ? &exits : nullptr; };
        auto fn =
            reinterpret_cast<I64>(p.assemble(last, counting ? Assembler::kLogCountExits | Assembler::kLogVerbose : 0));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        // The counters' addresses are loaded as any constant is.
        if (counting)
            for (const uint32_t* counter : {&turns, &exits})
                EXPECT_TRUE(listsInstruction(p.log.text(), addressLoad(RAX, counter))) << p.log.text();
        EXPECT_EQ(fn(2, 0), 3);
        EXPECT_EQ(turns, counting ? 2u : 0u);
        EXPECT_EQ(fn(5, 0), reinterpret_cast<int64_t>(&three));
        EXPECT_EQ(turns, counting ? 5u : 0u);
        EXPECT_EQ(exits, counting ? 1u : 0u);
        EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), 1, 0), 1);
    }
}

// Branches and guards on an integer compare jump on the compare's own flags: every
// condition, signed and unsigned, 32 and 64 bits, against a register or a constant, at
// the edges, with the compare's Boolean also kept as a value.
TEST_F(LirProgramTest, BranchesAndGuardsOnIntegerComparesTakeTheirConditions) {
    struct Case {
        LirOpcode op;
        bool (*holds)(int64_t, int64_t);
    };
    using I = int32_t;
    using U = uint32_t;
    using Q = uint64_t;
    const Case cases[] = {
        {LIR_eqi, [](int64_t a, int64_t b) { return I(a) == I(b); }},
        {LIR_lti, [](int64_t a, int64_t b) { return I(a) < I(b); }},
        {LIR_gti, [](int64_t a, int64_t b) { return I(a) > I(b); }},
        {LIR_lei, [](int64_t a, int64_t b) { return I(a) <= I(b); }},
        {LIR_gei, [](int64_t a, int64_t b) { return I(a) >= I(b); }},
        {LIR_ltui, [](int64_t a, int64_t b) { return U(a) < U(b); }},
        {LIR_gtui, [](int64_t a, int64_t b) { return U(a) > U(b); }},
        {LIR_leui, [](int64_t a, int64_t b) { return U(a) <= U(b); }},
        {LIR_geui, [](int64_t a, int64_t b) { return U(a) >= U(b); }},
        {LIR_eqq, [](int64_t a, int64_t b) { return a == b; }},
        {LIR_ltq, [](int64_t a, int64_t b) { return a < b; }},
        {LIR_gtq, [](int64_t a, int64_t b) { return a > b; }},
        {LIR_leq, [](int64_t a, int64_t b) { return a <= b; }},
        {LIR_geq, [](int64_t a, int64_t b) { return a >= b; }},
        {LIR_ltuq, [](int64_t a, int64_t b) { return Q(a) < Q(b); }},
        {LIR_gtuq, [](int64_t a, int64_t b) { return Q(a) > Q(b); }},
        {LIR_leuq, [](int64_t a, int64_t b) { return Q(a) <= Q(b); }},
        {LIR_geuq, [](int64_t a, int64_t b) { return Q(a) >= Q(b); }},
    };
    const int64_t values[] = {INT32_MIN, -1, 0, 1, INT32_MAX, int64_t(UINT32_MAX), INT64_MIN, INT64_MAX, 0x100000000};
    static GuardRecord exited{7};
    for (const Case& c : cases) {
        const bool quad = c.op >= LIR_eqq;
        for (int form = 0; form < 4; form++) {
            const bool branchForm = form < 2, whenTrue = form % 2 == 0;
            for (int64_t constant : {int64_t(0), int64_t(-1), int64_t(INT32_MAX), int64_t(1) << 40}) {
                for (bool constantB : {false, true}) {
                    if (!constantB && constant != 0) continue;
                    // r = cond; (branch: skip r += 20 when taken, else r += 10; guard: leave)
                    Program p;
                    LirIns* a = quad ? p.arg(0) : p.argi(0);
                    LirIns* b = !constantB ? (quad ? p.arg(1) : p.argi(1))
                                : quad     ? p.w()->emitImmQuad(uint64_t(constant), false)
                                           : p.imm(int32_t(constant));
                    LirIns* cond = p.w()->emit2(c.op, a, b);
                    LirIns* vars = p.w()->emitAlloc(8);
                    p.w()->emitStore(LIR_sti, cond, vars, 0, 1);
                    p.w()->emitStore(LIR_sti, p.imm(10), vars, 4, 1);
                    if (branchForm) {
                        LirIns* br = p.w()->emitBranch(whenTrue ? LIR_jt : LIR_jf, cond, nullptr);
                        p.w()->emitStore(LIR_sti, p.imm(20), vars, 4, 1);
                        // A compare that folds (x <u 0) leaves no branch, or one always taken.
                        LirIns* label = p.w()->emit0(LIR_label);
                        if (br) br->setBranchTarget(label);
                    } else {
                        p.w()->emitGuard(whenTrue ? LIR_xt : LIR_xf, cond, &exited);
                    }
                    LirIns* sum = p.w()->emit2(LIR_addi, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal),
                                               p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal));
                    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, sum));
                    auto fn = reinterpret_cast<I64>(p.assemble(last));
                    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
                    for (int64_t x : values) {
                        for (int64_t y : values) {
                            const int64_t bv = constantB ? (quad ? constant : int64_t(int32_t(constant))) : y;
                            const bool holds = c.holds(x, bv);
                            const bool taken = holds == whenTrue;
                            const int64_t expected = branchForm ? (holds ? 1 : 0) + (taken ? 10 : 20)
                                                     : taken    ? reinterpret_cast<int64_t>(&exited)
                                                                : (holds ? 1 : 0) + 10;
                            EXPECT_EQ(fn(x, y), expected) << lirName(c.op) << " form " << form << " b "
                                                          << (constantB ? "constant " : "register ") << bv
                                                          << " a " << x;
                            if (constantB) break;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(LirProgramTest, OverflowGuardsLeaveOnOverflow) {
    static GuardRecord overflow{3};
    struct Case {
        LirOpcode op;
        int32_t a, b;
        bool overflows;
    };
    const Case cases[] = {
        {LIR_addxovi, 0x7fffffff, 1, true}, {LIR_addxovi, 5, -7, false},
        {LIR_subxovi, INT32_MIN, 1, true},  {LIR_subxovi, 5, 7, false},
        {LIR_mulxovi, 0x10000, 0x10000, true}, {LIR_mulxovi, -300, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        Program p;
        LirIns* r = p.w()->emitOverflowGuard(c.op, p.argi(0), p.argi(1), &overflow);
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, r));
        auto fn = reinterpret_cast<I64>(p.assemble(last));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        int64_t expected = c.op == LIR_addxovi ? int64_t(c.a) + c.b : c.op == LIR_subxovi ? int64_t(c.a) - c.b
                                                                                          : int64_t(c.a) * c.b;
        EXPECT_EQ(fn(c.a, c.b), c.overflows ? reinterpret_cast<int64_t>(&overflow) : expected);
    }
}

TEST_F(LirProgramTest, ALoopWithABackwardBranch) {
    Program p;
    LirIns* last = p.sumDownFrom(p.argi(0));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t k : {1, 2, 10, 1000}) EXPECT_EQ(int32_t(fn(k, 0)), int32_t(k * (k + 1) / 2)) << k;
}

TEST_F(LirProgramTest, ALoopClosedByAnUnconditionalJump) {
    // i = 0; sum = 0; top: if (i >= n) goto out; sum += i * 3; i += 1; goto top; out: return sum
    // Both back edges (the jump, and the exit branch read backwards) are patched once placed.
    Program p;
    LirIns* n = p.argi(0);
    LirIns* vars = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 4, 1);
    LirIns* top = p.w()->emit0(LIR_label);
    LirIns* i = p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
    LirIns* out = p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_gei, i, n), nullptr);
    LirIns* sum = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, sum, p.w()->emit2(LIR_muli, i, p.imm(3))), vars, 0, 1);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, i, p.imm(1)), vars, 4, 1);
    p.w()->emitBranch(LIR_j, nullptr, top);
    // n is read on every turn: it stays live across the back edge.
    p.w()->emit1(LIR_livei, n);
    out->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (int64_t k : {0, 1, 2, 10, 1000, -5}) EXPECT_EQ(int32_t(fn(k, 0)), int32_t(k > 0 ? 3 * k * (k - 1) / 2 : 0)) << k;
}

TEST_F(LirProgramTest, TheFragmentKnowsWhereItsFrameSizeIsSet) {
    // With a frame, the patch entry is the frame's subtraction, after push rbp; mov rbp, rsp.
    Program framed;
    LirIns* vars = framed.w()->emitAlloc(8);
    framed.w()->emitStore(LIR_sti, framed.argi(0), vars, 4, 1);
    LirIns* last = framed.w()->emit1(LIR_reti, framed.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(framed.assemble(last));
    ASSERT_NE(fn, nullptr) << framed.assembler->errorCode();
    EXPECT_EQ(int32_t(fn(41, 0)), 41);
    const uint8_t* start = framed.fragment.codeStart;
    ASSERT_EQ(framed.fragment.patchEntry, start + 4);
    EXPECT_EQ(std::vector<uint8_t>(start, start + 4), (std::vector<uint8_t>{0x55, 0x48, 0x8B, 0xEC}));
    EXPECT_EQ(std::vector<uint8_t>(start + 4, start + 7), (std::vector<uint8_t>{0x48, 0x83, 0xEC}));

    // Without one, it is where the code starts.
    Program bare;
    fn = reinterpret_cast<I64>(bare.assemble(bare.w()->emit1(LIR_reti, bare.imm(7))));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(int32_t(fn(0, 0)), 7);
    EXPECT_EQ(bare.fragment.patchEntry, bare.fragment.codeStart);
}

TEST_F(LirProgramTest, AFloat4ConstantKeptLiveAcrossABackEdgeTakesNoSlot) {
    // i = 0; top: i += 1; if (i < n) goto top; return i, with or without a float4 constant
    // kept live across the back edge: a constant is rebuilt where it is needed, so it needs
    // no stack copy.
    uint32_t highest[2] = {};
    for (bool keepConstant : {false, true}) {
        SCOPED_TRACE(keepConstant);
        Program p;
        LirIns* n = p.argi(0);
        LirIns* vars = p.w()->emitAlloc(4);
        p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
        LirIns* top = p.w()->emit0(LIR_label);
        LirIns* i = p.w()->emit2(LIR_addi, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal), p.imm(1));
        p.w()->emitStore(LIR_sti, i, vars, 0, 1);
        p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_lti, i, n), top);
        // Read backwards, what stays live across the back edge comes before the branch.
        if (keepConstant) {
            static const float lanes[4] = {1.5f, -2, 0.25f, 8};
            p.w()->emit1(LIR_livef4, p.w()->emitImmFloat4(lanes, false));
        }
        p.w()->emit1(LIR_livei, n);
        LirIns* last = p.w()->emit1(LIR_reti, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal));
        auto fn = reinterpret_cast<I64>(p.assemble(last));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (int64_t k : {1, 5, 100}) EXPECT_EQ(int32_t(fn(k, 0)), int32_t(k)) << k;
        highest[keepConstant] = p.assembler->slots().highest;
    }
    EXPECT_EQ(highest[1], highest[0]);
}

TEST_F(LirProgramTest, ForwardBranchesJoinAtALabel) {
    // r = x; if (x < 0) r = -x; return r   (through memory, the fall-through path skipped)
    // The branch is written before its label exists; its target is set once the label is.
    Program q;
    LirIns* qx = q.argi(0);
    LirIns* qvars = q.w()->emitAlloc(4);
    q.w()->emitStore(LIR_sti, qx, qvars, 0, 1);
    LirIns* branch = q.w()->emitBranch(LIR_jf, q.w()->emit2(LIR_lti, qx, q.imm(0)), nullptr);
    q.w()->emitStore(LIR_sti, q.w()->emit1(LIR_negi, qx), qvars, 0, 1);
    LirIns* label = q.w()->emit0(LIR_label);
    branch->setBranchTarget(label);
    LirIns* last = q.w()->emit1(LIR_reti, q.w()->emitLoad(LIR_ldi, qvars, 0, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(q.assemble(last));
    ASSERT_NE(fn, nullptr) << q.assembler->errorCode();
    for (int64_t v : {5, -5, 0, -123456}) EXPECT_EQ(int32_t(fn(v, 0)), int32_t(v < 0 ? -v : v)) << v;
}

// A branch on x & m == v, m a low mask, tests x's bits (v 0) or x - v's in a scratch
// register, the and made nowhere, and takes the branch for exactly the x the compare holds
// for; an and that another instruction reads, and a mask that is no low mask, are made and
// compared as before.
TEST_F(LirProgramTest, ABranchOnMaskedBitsTestsThemInPlace) {
    struct Case {
        const char* what;
        bool quad;
        int64_t mask, v;
        bool andReadElsewhere;
        const char* expected;  // in the listing, or null for a plain compare
    } const cases[] = {
        {"a tag of a quad", true, 7, 6, false, "testl [a-z0-9]+, 7\n"},
        {"low bits of a quad all 0", true, 7, 0, false, "testl [a-z0-9]+, 7\n"},
        {"an int's low byte", false, 0xFF, 0x41, false, "testl [a-z0-9]+, 255\n"},
        {"an int's low bit", false, 1, 1, false, "testl [a-z0-9]+, 1\n"},
        {"the and read elsewhere", true, 7, 6, true, nullptr},
        {"a mask that is no low mask", true, 6, 6, false, nullptr},
        {"a value past the mask", true, 7, 9, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // r = 0; if (x & m == v) r = 1; return r * 16 + (the and, where it is read elsewhere).
        Program p;
        LirIns* x = c.quad ? p.arg(0) : p.argi(0);
        LirIns* cells = p.w()->emitAlloc(8);
        p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(0, false), cells, 0, 1);
        LirIns* masked = c.quad ? p.w()->emit2(LIR_andq, x, p.w()->emitImmQuad(uint64_t(c.mask), false))
                                : p.w()->emit2(LIR_andi, x, p.imm(int32_t(c.mask)));
        LirIns* equal = c.quad ? p.w()->emit2(LIR_eqq, masked, p.w()->emitImmQuad(uint64_t(c.v), false))
                               : p.w()->emit2(LIR_eqi, masked, p.imm(int32_t(c.v)));
        LirIns* branch = p.w()->emitBranch(LIR_jf, equal, nullptr);
        p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(16, false), cells, 0, 1);
        branch->setBranchTarget(p.w()->emit0(LIR_label));
        LirIns* r = p.w()->emitLoad(LIR_ldq, cells, 0, 1, LoadQualifier::Volatile);
        if (c.andReadElsewhere) r = p.w()->emit2(LIR_addq, r, c.quad ? masked : p.w()->emit1(LIR_i2q, masked));
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, r), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        if (c.expected) {
            EXPECT_TRUE(std::regex_search(code, std::regex(c.expected))) << code;
            if (c.v) EXPECT_NE(code.find("leal "), std::string::npos) << code;
            EXPECT_EQ(code.find("andl "), std::string::npos) << code;
            EXPECT_EQ(code.find("andq "), std::string::npos) << code;
        } else
            EXPECT_EQ(code.find("testl"), std::string::npos) << code;
        for (int64_t in : {int64_t(0), int64_t(6), int64_t(7), int64_t(14), int64_t(-2), int64_t(0x41), int64_t(0x141),
                           int64_t(1), int64_t(0x7FFFFFFE), int64_t(-0x100000002ll), int64_t(0x500000006ll)}) {
            const int64_t bits = c.quad ? in : int64_t(int32_t(in));
            const int64_t m = bits & c.mask;
            const int64_t want = (m == c.v ? 16 : 0) + (c.andReadElsewhere ? m : 0);
            EXPECT_EQ(fn(in, 0), want) << in;
        }
    }
}

namespace helpers {
int64_t widened(int64_t a, int64_t b, double c) { return a * 1000 + b + int64_t(c * 10); }
int64_t unsignedWidened(int64_t a) { return a; }
}  // namespace helpers

TEST_F(LirProgramTest, HelperCallsExtendTheir32BitArguments) {
    static const CallDescriptor widened{reinterpret_cast<uint64_t>(&helpers::widened),
                                        callSignature(kCallQuad, {kCallDouble, kCallQuad, kCallInt32}, false),
                                        kAccessAll, "widened"};
    static const CallDescriptor unsignedWidened{reinterpret_cast<uint64_t>(&helpers::unsignedWidened),
                                                callSignature(kCallQuad, {kCallUint32}, false), kAccessAll, "uw"};
    Program p;
    LirIns* x = p.argi(0);     // int32, passed to an int64 parameter
    LirIns* q = p.arg(1);      // 64-bit
    LirIns* args[3] = {p.immd(0.5), q, x};  // last argument first
    LirIns* r1 = p.w()->emitCall(&widened, args);
    LirIns* uargs[1] = {x};
    LirIns* r2 = p.w()->emitCall(&unsignedWidened, uargs);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_addq, r1, r2));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    // x = -2 (upper half of the incoming register garbage): sign-extended for the int32 argument,
    // zero-extended for the uint32 one.
    int64_t raw = int64_t(0x12345678FFFFFFFEull);
    EXPECT_EQ(fn(raw, 7), -2 * 1000 + 7 + 5 + int64_t(0xFFFFFFFEull));
}

// Constant 32-bit arguments are loaded widened the way their parameter asks; the same
// constant may go to an int and a uint parameter of one call.
TEST_F(LirProgramTest, ConstantArgumentsArriveWidened) {
    static const CallDescriptor mixed{reinterpret_cast<uint64_t>(&helpers::widened),
                                      callSignature(kCallQuad, {kCallDouble, kCallUint32, kCallInt32}, false),
                                      kAccessAll, "widened"};
    Program p;
    LirIns* minusTwo = p.imm(-2);
    LirIns* args[3] = {p.immd(0.5), minusTwo, minusTwo};
    LirIns* r = p.w()->emitCall(&mixed, args);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_addq, r, p.w()->emit1(LIR_i2q, minusTwo)));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(p.log.text().find("movsxd"), std::string::npos) << p.log.text();
    EXPECT_EQ(fn(0, 0), -2 * 1000 + int64_t(0xFFFFFFFEull) + 5 - 2);
}

// Constants that fit the instruction are stored without a register, bytes and halves too,
// and a marked one that is small; a 64-bit one that does not fit, and a large marked one,
// through a register.
TEST_F(LirProgramTest, ConstantsAreStoredStraightIntoMemory) {
    Program p(kCseBit | LirBufferWriter::kBlindingBit);
    LirIns* cells = p.w()->emitAlloc(48);
    p.w()->emitStore(LIR_sti2c, p.imm(-3), cells, 40, 1);
    p.w()->emitStore(LIR_sti2c, p.w()->emitImmInt(5, true), cells, 41, 1);
    p.w()->emitStore(LIR_sti2s, p.imm(-1000), cells, 42, 1);
    p.w()->emitStore(LIR_sti2s, p.imm(2), cells, 44, 1);
    p.w()->emitStore(LIR_sti2s, p.imm(0), cells, 46, 1);
    p.w()->emitStore(LIR_sti, p.imm(-7), cells, 0, 1);
    p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(uint64_t(-3), false), cells, 8, 1);
    p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(0x123456789ull, false), cells, 16, 1);
    p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(0x80000000ull, false), cells, 24, 1);
    p.w()->emitStore(LIR_sti, p.w()->emitImmInt(0x5eed5eed, true), cells, 32, 1);
    LirIns* sum = p.w()->emitLoad(LIR_ldq, cells, 8, 1, LoadQualifier::Normal);
    sum = p.w()->emit2(LIR_addq, sum, p.w()->emitLoad(LIR_ldq, cells, 16, 1, LoadQualifier::Normal));
    sum = p.w()->emit2(LIR_addq, sum, p.w()->emitLoad(LIR_ldq, cells, 24, 1, LoadQualifier::Normal));
    sum = p.w()->emit2(LIR_addq, sum,
                       p.w()->emit1(LIR_i2q, p.w()->emitLoad(LIR_ldi, cells, 0, 1, LoadQualifier::Normal)));
    sum = p.w()->emit2(LIR_addq, sum,
                       p.w()->emit1(LIR_i2q, p.w()->emitLoad(LIR_ldi, cells, 32, 1, LoadQualifier::Normal)));
    // The bytes and halves, read back whole: 0x0002FC18 05FD.
    sum = p.w()->emit2(LIR_addq, sum, p.w()->emitLoad(LIR_ldq, cells, 40, 1, LoadQualifier::Normal));
    auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, sum), Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    EXPECT_NE(code.find("movl -"), std::string::npos) << code;
    EXPECT_NE(code.find("(rbp), -7"), std::string::npos) << code;
    EXPECT_TRUE(std::regex_search(code, std::regex("movq -[0-9]+\\(rbp\\), -3\n"))) << code;
    // The blind constant is built in a register by the split load.
    EXPECT_NE(code.find("xorl "), std::string::npos) << code;
    for (const char* stored : {"movb -[0-9]+\\(rbp\\), -3\n", "movb -[0-9]+\\(rbp\\), 5\n",
                               "movs -[0-9]+\\(rbp\\), -1000\n", "movs -[0-9]+\\(rbp\\), 2\n"})
        EXPECT_TRUE(std::regex_search(code, std::regex(stored))) << stored << "\n" << code;
    EXPECT_EQ(fn(0, 0), -3 + 0x123456789ll + 0x80000000ll - 7 + 0x5eed5eed + 0x00000002FC1805FDll);
}

// A frame word combined with a value in a register and stored back is one instruction on
// the word: for each operation, the word's own value and the register's come out as the
// operation gives them.
TEST_F(LirProgramTest, AFrameWordIsCombinedWithARegisterInPlace) {
    struct Case {
        LirOpcode op;
        const char* spelled;
        int64_t x, y, result;
    } const cases[] = {
        {LIR_addq, "addq", 0x100000000ll, 5, 0x100000005ll}, {LIR_subq, "subq", 3, 10, -7},
        {LIR_andq, "andq", 0xFF0F, 0x0FF0, 0x0F00},          {LIR_orq, "orq", 1, 0x7000000000000000ll, 0x7000000000000001ll},
        {LIR_xorq, "xorq", 0x55, 0x0F, 0x5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelled);
        Program p(0);
        LirIns* cells = p.w()->emitAlloc(16);
        p.w()->emitStore(LIR_stq, p.arg(0), cells, 8, 1);
        LirIns* y = p.arg(1);
        LirIns* word = p.w()->emitLoad(LIR_ldq, cells, 8, 1, LoadQualifier::Normal);
        p.w()->emitStore(LIR_stq, p.w()->emit2(c.op, word, y), cells, 8, 1);
        LirIns* back = p.w()->emitLoad(LIR_ldq, cells, 8, 1, LoadQualifier::Volatile);
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, back), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        EXPECT_TRUE(std::regex_search(code, std::regex(std::string(c.spelled) + " -[0-9]+\\(rbp\\), r[a-z0-9]+\n")))
            << code;
        EXPECT_EQ(fn(c.x, c.y), c.result);
    }
}

namespace helpers {
// Each argument weighted by its position, so that a swapped or lost one shows.
int64_t eightArgs(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6, int64_t a7, int64_t a8) {
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8;
}
int64_t difference(int64_t a, int64_t b) { return a - b; }
}  // namespace helpers

// Arguments past the sixth integer one go to the outgoing area at rsp, 32-bit ones widened
// like those in registers; the same value may be passed in a register and on the stack.
TEST_F(LirProgramTest, HelperCallsPassArgumentsPastTheSixthOnTheStack) {
    static const CallDescriptor eight{
        reinterpret_cast<uint64_t>(&helpers::eightArgs),
        callSignature(kCallQuad, {kCallInt32, kCallUint32, kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallInt32,
                                  kCallQuad},
                      false),
        kAccessAll, "eight"};
    Program p;
    LirIns* x = p.argi(0);
    LirIns* q = p.arg(1);
    // Call order: q, x, 3, 4, 5, 6, x (unsigned, on the stack), x (signed, on the stack).
    LirIns* args[8] = {x, x, p.imm(6), p.imm(5), p.w()->emit1(LIR_i2q, p.imm(4)), p.w()->emit1(LIR_i2q, p.imm(3)),
                       x, q};
    for (int i = 2; i < 6; ++i)
        if (args[i]->type() == LirType::Int32) args[i] = p.w()->emit1(LIR_i2q, args[i]);
    LirIns* r = p.w()->emitCall(&eight, args);
    // A value live across the call, to show the frame survives the stores at rsp.
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_addq, r, q));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const int64_t raw = int64_t(0x12345678FFFFFFFEull);  // x = -2 with garbage above it
    const int64_t expected = helpers::eightArgs(7, -2, 3, 4, 5, 6, int64_t(0xFFFFFFFEull), -2) + 7;
    EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), raw, 7), expected);
}

namespace helpers {
// The addresses a fragment passes, and the stack pointer of the call that passed them: the
// caller's, above this frame's saved frame pointer and return address.
uintptr_t seenAreas[3];
uintptr_t seenCallerStack;
int64_t recordAreas(int64_t floor, int64_t big, int64_t small, int64_t, int64_t, int64_t, int64_t, int64_t) {
    seenAreas[0] = uintptr_t(floor);
    seenAreas[1] = uintptr_t(big);
    seenAreas[2] = uintptr_t(small);
    seenCallerStack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 16;
    return 0;
}
}  // namespace helpers

// An area of no bytes is the frame's floor: the stack pointer, below the other areas and the
// outgoing arguments, whatever order the areas are placed in.
TEST_F(LirProgramTest, TheFramesFloorIsBelowEveryArea) {
    static const CallDescriptor record{
        reinterpret_cast<uint64_t>(&helpers::recordAreas),
        callSignature(kCallQuad, {kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallQuad,
                                  kCallQuad},
                      false),
        kAccessAll, "record"};
    Program p;
    LirIns* floor = p.w()->emitAlloc(0);
    LirIns* big = p.w()->emitAlloc(4000);
    LirIns* small = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_stq, p.arg(0), big, 3992, 1);
    p.w()->emitStore(LIR_stq, p.arg(1), small, 0, 1);
    LirIns* zero = p.w()->emitImmQuad(0, false);
    // The last argument first: the floor is the first one, the first one placed.
    LirIns* args[8] = {zero, zero, zero, zero, zero, small, big, floor};
    LirIns* r = p.w()->emitCall(&record, args);
    LirIns* kept = p.w()->emit2(LIR_addq, p.w()->emitLoad(LIR_ldq, big, 3992, 1, LoadQualifier::Normal),
                                p.w()->emitLoad(LIR_ldq, small, 0, 1, LoadQualifier::Normal));
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_addq, r, kept));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(fn(5, 6), 11);
    const uintptr_t floorAddress = helpers::seenAreas[0];
    EXPECT_EQ(floorAddress, helpers::seenCallerStack);
    EXPECT_LE(floorAddress + 2 * 8, helpers::seenAreas[1]);  // the two arguments on the stack
    EXPECT_LE(floorAddress + 2 * 8, helpers::seenAreas[2]);
}

namespace helpers {
// Seven integer arguments and a double: the double in xmm0, the seventh integer on the stack.
double mixedEight(int64_t a, double b, int64_t c, int32_t d, int64_t e, uint32_t f, int64_t g, int64_t h) {
    return double(a) + b * 0.5 + double(c) * 3 + double(d) * 4 + double(e) * 5 + double(f) * 6 + double(g) * 7 +
           double(h) * 8;
}
// Two of each, interleaved: the doubles take xmm0 and xmm1, the integers rdi and rsi.
double interleaved(double a, int64_t b, double c, int64_t d) { return a * 1000 + double(b) * 100 + c * 10 + double(d); }
}  // namespace helpers

// Arguments past the sixth integer one arrive above the return address: the fragment reads
// them through its frame, which it then always makes (even when it calls nothing), and
// passes them on to a helper of mixed integer and double arguments.
TEST_F(LirProgramTest, ParametersPastTheSixthArriveOnTheStack) {
    using Ten = int64_t (*)(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);
    const int64_t a[10] = {1, -2, 3, 40, 5, 600, 7000, -80000, 900000, 1 << 30};
    const auto call = [&](void* fn) { return reinterpret_cast<Ten>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]); };
    {
        // A leaf: the sum of the four stack parameters with different weights.
        Program p;
        LirIns* sum = p.w()->emit2(LIR_subq, p.arg(6), p.arg(7));
        sum = p.w()->emit2(LIR_addq, sum, p.w()->emit2(LIR_lshq, p.arg(8), p.imm(1)));
        sum = p.w()->emit2(LIR_addq, sum, p.w()->emit2(LIR_lshq, p.arg(9), p.imm(2)));
        void* fn = p.assemble(p.w()->emit1(LIR_retq, sum));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(*static_cast<const uint8_t*>(fn), 0x55);  // push rbp
        EXPECT_EQ(call(fn), a[6] - a[7] + 2 * a[8] + 4 * a[9]);
    }
    {
        // Every parameter passed on, the stack ones live across a call too.
        static const CallDescriptor mixed{
            reinterpret_cast<uint64_t>(&helpers::mixedEight),
            callSignature(kCallDouble, {kCallQuad, kCallQuad, kCallUint32, kCallQuad, kCallInt32, kCallQuad, kCallDouble,
                                        kCallQuad},
                          false),
            kAccessAll, "mixed"};
        static const CallDescriptor same{reinterpret_cast<uint64_t>(&helpers::unsignedWidened),
                                         callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "same"};
        Program p;
        LirIns* q[10];
        for (int i = 0; i < 10; ++i) q[i] = p.arg(i);
        LirIns* firstCall[1] = {q[0]};
        LirIns* first = p.w()->emitCall(&same, firstCall);
        // Call order a, b, c, d, e, f, g, h; the array keeps the last first.
        LirIns* args[8] = {q[9], q[8], p.w()->emit1(LIR_q2i, q[7]), q[6], p.w()->emit1(LIR_q2i, q[5]), q[4],
                           p.w()->emit1(LIR_q2d, q[3]), first};
        LirIns* d = p.w()->emitCall(&mixed, args);
        LirIns* r = p.w()->emit2(LIR_addq, p.w()->emit1(LIR_dasq, d), p.w()->emit2(LIR_subq, q[9], q[6]));
        void* fn = p.assemble(p.w()->emit1(LIR_retq, r));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const double expected = helpers::mixedEight(a[0], double(a[3]), a[4], int32_t(a[5]), a[6], uint32_t(int32_t(a[7])),
                                                    a[8], a[9]);
        int64_t bits;
        std::memcpy(&bits, &expected, sizeof bits);
        EXPECT_EQ(call(fn), bits + (a[9] - a[6]));
    }
}

// Double and integer arguments count their registers apart, whatever their order.
TEST_F(LirProgramTest, DoubleAndIntegerArgumentsTakeTheirOwnRegisters) {
    static const CallDescriptor inter{reinterpret_cast<uint64_t>(&helpers::interleaved),
                                      callSignature(kCallDouble, {kCallQuad, kCallDouble, kCallQuad, kCallDouble}, false),
                                      kAccessAll, "interleaved"};
    Program p;
    LirIns* x = p.arg(0);
    LirIns* y = p.arg(1);
    LirIns* args[4] = {y, p.immd(3), x, p.w()->emit1(LIR_q2d, y)};
    LirIns* d = p.w()->emitCall(&inter, args);
    void* fn = p.assemble(p.w()->emit1(LIR_retq, p.w()->emit1(LIR_dasq, d)));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const double expected = helpers::interleaved(9, 2, 3, 9);
    int64_t bits;
    std::memcpy(&bits, &expected, sizeof bits);
    EXPECT_EQ(p.callChecked(fn, 2, 9), bits);
}

namespace helpers {
int64_t fourArgs(int64_t a, int64_t b, int64_t c, int64_t d) { return a + 2 * b + 3 * c + 4 * d; }
}  // namespace helpers

// Two 32-bit arguments ahead of a 64-bit one: their widening never borrows the register a
// later argument arrives in, whatever constants they are.
TEST_F(LirProgramTest, WidenedArgumentsLeaveLaterArgumentRegistersAlone) {
    static const CallDescriptor four{reinterpret_cast<uint64_t>(&helpers::fourArgs),
                                     callSignature(kCallQuad, {kCallQuad, kCallInt32, kCallInt32, kCallQuad}, false),
                                     kAccessAll, "four"};
    struct Case {
        int32_t b, c;
    };
    for (const Case& k : {Case{0, 0}, Case{0, 5}, Case{-3, 0}, Case{7, 7}}) {
        Program p;
        LirIns* a = p.arg(0);
        LirIns* d = p.arg(1);
        LirIns* args[4] = {d, p.imm(k.c), p.imm(k.b), a};  // last argument first
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitCall(&four, args));
        auto fn = reinterpret_cast<I64>(p.assemble(last));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), 11, 1000), helpers::fourArgs(11, k.b, k.c, 1000))
            << k.b << ", " << k.c;
    }
}

namespace helpers {
int64_t scaled(int64_t q, double d) { return q + int64_t(d * 10); }
}  // namespace helpers

// Results of calls that take double constants, stored one after another and read back: a
// constant put back after a call never borrows the register the call's result is in.
TEST_F(LirProgramTest, CallsWithDoubleConstantsKeepTheirResultsApart) {
    static const CallDescriptor scaled{reinterpret_cast<uint64_t>(&helpers::scaled),
                                       callSignature(kCallQuad, {kCallDouble, kCallQuad}, false), kAccessAll,
                                       "scaled"};
    Program p;
    LirIns* q = p.arg(0);
    LirIns* area = p.w()->emitAlloc(16);
    // Both constants exist before the first call, so the second call's stays live across it.
    LirIns* d1 = p.immd(1.5);
    LirIns* d2 = p.immd(2.5);
    LirIns* first[2] = {d1, q};
    p.w()->emitStore(LIR_stq, p.w()->emitCall(&scaled, first), area, 0, 1);
    LirIns* second[2] = {d2, q};
    p.w()->emitStore(LIR_stq, p.w()->emitCall(&scaled, second), area, 8, 1);
    LirIns* a = p.w()->emitLoad(LIR_ldq, area, 0, 1, LoadQualifier::Normal);
    LirIns* b = p.w()->emitLoad(LIR_ldq, area, 8, 1, LoadQualifier::Normal);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_subq, p.w()->emit2(LIR_lshq, a, p.imm(16)), b));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), 100, 0), ((100 + 15) << 16) - (100 + 25));
}

// An indirect descriptor calls the address its first argument gives.
TEST_F(LirProgramTest, IndirectCallsGoThroughTheirFirstArgument) {
    static const CallDescriptor indirect{0, callSignature(kCallQuad, {kCallQuad, kCallQuad, kCallQuad}, false),
                                         kAccessAll, "indirect"};
    Program p;
    LirIns* target = p.w()->emitImmQuad(reinterpret_cast<uint64_t>(&helpers::difference), false);
    // Array order: the last argument first, the target last.
    LirIns* args[3] = {p.arg(1), p.arg(0), target};
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitCall(&indirect, args));
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), 50, 8), 42);
}

namespace helpers {
int64_t noted = 0;
void note(int64_t v) { noted = v; }
}  // namespace helpers

// An indirect call written where the jump after it (the 14-byte absolute form under the
// long-branch switch) filled its chunk to the last byte takes a fresh chunk, as every
// instruction does: for chunks of every size near the code's, it runs and calls.
TEST_F(LirProgramTest, AnIndirectCallBelowAFullChunkMovesToAFreshOne) {
    static const CallDescriptor indirect{0, callSignature(kCallNone, {kCallQuad, kCallQuad}, false), kAccessAll,
                                         "indirect"};
    // The listing (last instruction first) of a call that found its chunk full.
    const std::regex callOnAFreshPage(
        "  jmp 0x[0-9a-f]+\nnewpage 0x[0-9a-f]+:\n0x[0-9a-f]+  jmp 0x[0-9a-f]+\n"
        "0x[0-9a-f]+  call \\(rax\\)\n");
    int fresh = 0;
    for (size_t limit = 64; limit <= 256; limit += 8) {
        for (int pad = 0; pad < 16; ++pad) {
            SCOPED_TRACE("chunk " + std::to_string(limit) + ", pad " + std::to_string(pad));
            // if (x != 0) { note(y); return 7 } else return y to the power pad + 1
            Program p;
            p.chunkLimit = limit;
            p.longBranches = true;
            LirIns* x = p.argi(0);
            LirIns* y = p.argi(1);
            LirIns* zero = p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_eqi, x, p.imm(0)), nullptr);
            LirIns* target = p.w()->emitImmQuad(reinterpret_cast<uint64_t>(&helpers::note), false);
            LirIns* args[2] = {p.arg(1), target};
            p.w()->emitCall(&indirect, args);
            LirIns* done = p.w()->emitBranch(LIR_j, nullptr, nullptr);
            zero->setBranchTarget(p.w()->emit0(LIR_label));
            LirIns* power = y;
            for (int i = 0; i < pad; ++i) power = p.w()->emit2(LIR_muli, power, y);
            p.w()->emit1(LIR_reti, power);
            done->setBranchTarget(p.w()->emit0(LIR_label));
            LirIns* last = p.w()->emit1(LIR_reti, p.imm(7));
            auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
            ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
            fresh += std::regex_search(p.log.text(), callOnAFreshPage);
            helpers::noted = 0;
            int32_t expected = 1;
            for (int i = 0; i <= pad; ++i) expected *= 3;
            EXPECT_EQ(int32_t(fn(0, 3)), expected);
            EXPECT_EQ(helpers::noted, 0);
            EXPECT_EQ(int32_t(fn(3, 42)), 7);
            EXPECT_EQ(helpers::noted, 42);
        }
    }
    EXPECT_GT(fresh, 0);
}

// Division and remainder by constants, with C's truncating rules.
TEST_F(LirProgramTest, DivisionByConstantsTruncates) {
    const int32_t divisors[] = {3, -3, 7, 1, 2, 2147483647, INT32_MIN};
    const int32_t dividends[] = {0, 10, -10, 2147483647, INT32_MIN, -1};
    for (int32_t c : divisors) {
        Program p;
        LirIns* x = p.argi(0);
        LirIns* q = p.w()->emit2(LIR_divi, x, p.imm(c));
        LirIns* r = p.w()->emit1(LIR_modi, q);
        // quotient * 2^32 + remainder (as unsigned) in one 64-bit result
        LirIns* packed = p.w()->emit2(LIR_orq, p.w()->emit2(LIR_lshq, p.w()->emit1(LIR_i2q, q), p.imm(32)),
                                      p.w()->emit1(LIR_ui2uq, r));
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, packed)));
        ASSERT_NE(fn, nullptr) << c;
        for (int32_t x0 : dividends) {
            const int64_t got = p.callChecked(reinterpret_cast<void*>(fn), x0, 0);
            EXPECT_EQ(int32_t(got >> 32), x0 / c) << x0 << " / " << c;
            EXPECT_EQ(int32_t(uint32_t(got)), x0 % c) << x0 << " % " << c;
        }
    }
}

// What the back end cannot lower (an argument that arrives on the stack) makes it decline
// the whole fragment, with no code left behind.
TEST_F(LirProgramTest, InstructionsNotYetLoweredAreDeclinedCleanly) {
    // Calls with an argument whose kind names no argument are not lowered: 7 is a result
    // kind only; a zero group below the last argument passes nothing.
    static const CallDescriptor noKind{reinterpret_cast<uint64_t>(&helpers::widened),
                                       callSignature(kCallQuad, {kCallQuadResult}, false), kAccessAll, "noKind"};
    static const CallDescriptor gap{reinterpret_cast<uint64_t>(&helpers::widened),
                                    callSignature(kCallQuad, {kCallQuad, kCallNone, kCallQuad}, false), kAccessAll,
                                    "gap"};
    for (const CallDescriptor* d : {&noKind, &gap}) {
        SCOPED_TRACE(d->name);
        Program p;
        LirIns* x = p.argi(0);
        LirIns* args[3] = {p.w()->emitImmQuad(15, false), p.w()->emitImmQuad(16, false),
                           p.w()->emitImmQuad(17, false)};
        LirIns* call = p.w()->emitCall(d, args);
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_addq, p.w()->emit1(LIR_i2q, x), call));
        EXPECT_EQ(p.assemble(last), nullptr);
        EXPECT_EQ(p.assembler->errorCode(), Assembler::kErrorUnsupported);
        EXPECT_EQ(p.assembler->declined(), call);
        EXPECT_EQ(p.memory.writableChunkCount(), 0u);
    }
}

TEST_F(LirProgramTest, JumpTablesReachEveryTarget) {
    Program p;
    LirIns* x = p.argi(0);
    LirIns* tbl = p.w()->emitJumpTable(x, 3);
    LirIns* last = nullptr;
    for (int i = 0; i < 3; ++i) {
        tbl->jumpTargets()[i] = p.w()->emit0(LIR_label);
        last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, x, p.imm(10 * (i + 1))));
    }
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(fn(0, 0), 10);
    EXPECT_EQ(fn(1, 0), 21);
    EXPECT_EQ(fn(2, 0), 32);
}

TEST_F(LirProgramTest, JumpTablesWithABackwardTarget) {
    // i = 0; top: i += 1; switch (i >= 3) { 0: goto top; 1: goto out }; out: return i * 7
    Program p;
    LirIns* vars = p.w()->emitAlloc(4);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
    LirIns* top = p.w()->emit0(LIR_label);
    LirIns* next = p.w()->emit2(LIR_addi, p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal), p.imm(1));
    p.w()->emitStore(LIR_sti, next, vars, 0, 1);
    LirIns* tbl = p.w()->emitJumpTable(p.w()->emit2(LIR_gei, next, p.imm(3)), 2);
    LirIns* out = p.w()->emit0(LIR_label);
    tbl->jumpTargets()[0] = top;
    tbl->jumpTargets()[1] = out;
    LirIns* i = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_muli, i, p.imm(7)));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(fn(0, 0), 21);
    // The table's address is listed next to its jump, where the table lies, with the targets
    // that were placed and those that the jump decides listed before it (lines as they are
    // collected, from the last instruction up).
    const std::string text = p.log.text();
    const std::regex order(
        "   1: \\[&label1\\]\nforward edges\n   0: \\[&label2\\]\nbackward edges\n\\[0x[0-9a-f]+\\]:\n"
        "0x[0-9a-f]+  jmpq? \\[");
    EXPECT_TRUE(std::regex_search(text, order)) << text;
}

TEST_F(LirProgramTest, ABranchToALabelNeverPlacedIsAnError) {
    Program p;
    LirIns* x = p.argi(0);
    Program other;
    LirIns* foreign = other.w()->emit0(LIR_label);
    p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_lti, x, p.imm(0)), foreign);
    LirIns* last = p.w()->emit1(LIR_reti, x);
    EXPECT_EQ(p.assemble(last), nullptr);
    EXPECT_EQ(p.assembler->errorCode(), Assembler::kErrorLabelNeverPlaced);
    EXPECT_EQ(p.memory.writableChunkCount(), 0u);
}

// The state lines and the interleaved LIR lines of the native listing: a 16-byte area that
// is written owns its four slots from the store up; the sum is in rax (the return's
// register) at the add; the caller's callee-saved values in their own registers are not
// listed.
TEST_F(LirProgramTest, TheListingShowsSlotsRegistersAndTheLirOfEachInstruction) {
    Program p;
    LirIns* x = p.argi(0);
    LirIns* area = p.w()->emitAlloc(16);
    p.w()->emitStore(LIR_sti, x, area, 0, 1);
    LirIns* back = p.w()->emitLoad(LIR_ldi, area, 0, 1, LoadQualifier::Normal);
    LirIns* sum = p.w()->emit2(LIR_addi, back, x);
    p.w()->emitComment("the end");
    LirIns* last = p.w()->emit1(LIR_reti, sum);
    const uint32_t all = Assembler::kLogVerbose | Assembler::kLogSlots | Assembler::kLogRegisters | Assembler::kLogLir;
    auto fn = reinterpret_cast<I64>(p.assemble(last, all));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(20, 0), 40);
    char ref[LirPrinter::kRefBufSize];
    const std::string indent(26, ' ');
    const std::string areaName = p.kit.printer->formatRef(ref, area, true);
    const std::string sumName = p.kit.printer->formatRef(ref, sum, true);
    std::vector<std::string> lines;
    {
        std::istringstream in(p.log.text());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has(indent + "AR 4-16(" + areaName + ")")) << p.log.text();
    EXPECT_TRUE(has(indent + "RR rax(" + sumName + ")")) << p.log.text();
    // Nothing is in a register or a slot before the return is lowered (the walk's start).
    EXPECT_TRUE(has(indent + "AR")) << p.log.text();
    EXPECT_TRUE(has(indent + "RR")) << p.log.text();
    EXPECT_TRUE(has("    reti " + sumName + " (in reg? -1)")) << p.log.text();
    EXPECT_TRUE(has("------------------------------ # the end")) << p.log.text();
    // Without the flags for them, none of these lines.
    Program q;
    LirIns* y = q.argi(0);
    ASSERT_NE(q.assemble(q.w()->emit1(LIR_reti, q.w()->emit2(LIR_addi, y, y)), Assembler::kLogVerbose), nullptr);
    EXPECT_EQ(q.log.text().find(indent + "RR"), std::string::npos) << q.log.text();
    EXPECT_EQ(q.log.text().find("(in reg? "), std::string::npos) << q.log.text();
}

namespace helpers {
int64_t twice(int64_t a) { return a * 2; }
}  // namespace helpers

// One program with a step of every kind (guards with exits, an overflow guard, a NaN-aware
// branch, a helper call with a 32-bit argument, a jump table, a folded and a shared
// operation), listed under stable names, assembled and run on every path.
TEST_F(LirProgramTest, AProgramOfEveryKindOfStepListsStablyAndRuns) {
    static GuardRecord negative{1}, overflow{2};
    static const CallDescriptor twice{reinterpret_cast<uint64_t>(&helpers::twice),
                                      callSignature(kCallQuad, {kCallInt32}, false), kAccessAll, "twice"};
    Program p;
    LirIns* x = p.argi(0);
    LirIns* d = p.argd(1);
    p.w()->emitGuard(LIR_xt, p.w()->emit2(LIR_lti, x, p.imm(0)), &negative);
    LirIns* s = p.w()->emitOverflowGuard(LIR_addxovi, x, p.imm(100), &overflow);
    LirIns* toBig = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_ltd, d, p.immd(0.5)), nullptr);
    LirIns* args[1] = {s};
    p.w()->emit1(LIR_retq, p.w()->emitCall(&twice, args));
    toBig->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* tbl = p.w()->emitJumpTable(p.w()->emit2(LIR_andi, x, p.imm(1)), 2);
    tbl->jumpTargets()[0] = p.w()->emit0(LIR_label);
    p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, p.w()->emit2(LIR_muli, s, p.imm(1))));
    tbl->jumpTargets()[1] = p.w()->emit0(LIR_label);
    LirIns* a = p.w()->emit2(LIR_subi, s, x);
    LirIns* b = p.w()->emit2(LIR_subi, s, x);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, p.w()->emit2(LIR_addi, a, b)));
    // Printed twice: names once given stay.
    const std::string text = p.listing(last);
    EXPECT_EQ(text, p.listing(last));
    EXPECT_EQ(text,
              std::string(kListingHead) +
              "  06: paramq2 = paramq 0 rdi\n"
              "  07: q2i1 = q2i paramq2\n"
              "  08: paramq1 = paramq 1 rsi\n"
              "  09: qasd1 = qasd paramq1\n"
              "  10: immi4 = immi 0\n"
              "  11: lti1 = lti q2i1, immi4/*0*/\n"
              "  12: \n"  // the guards print nothing of their own
              "  13: immi3 = immi 100\n"
              "  14: \n"
              "  15: immd1 = immd 0.5\n"
              "  16: ltd1 = ltd qasd1, immd1/*0.5*/\n"
              "  17: jf ltd1 -> label3\n"
              "  18: twice1 = callq.all #twice ( addxovi1 )\n"
              "  19: retq twice1\n"
              "  20: label3:\n"
              "  21: immi2 = immi 1\n"
              "  22: andi1 = andi q2i1, immi2/*1*/\n"
              "  23: jtbl andi1 [ label2 label1 ]\n"
              "  24: label2:\n"
              "  25: immi1 = immi 1\n"
              "  26: i2q2 = i2q addxovi1\n"
              "  27: retq i2q2\n"
              "  28: label1:\n"
              "  29: subi1 = subi addxovi1, q2i1\n"
              "  30: addi1 = addi subi1, subi1\n"
              "  31: i2q1 = i2q addi1\n"
              "  32: retq i2q1\n"
              "=== END LIR ===\n\n");
    auto fn = reinterpret_cast<int64_t (*)(int64_t, uint64_t)>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int64_t x;
        double d;
        int64_t expected;
    };
    const Case cases[] = {
        {-1, 0.25, reinterpret_cast<int64_t>(&negative)}, {0x7fffffc0, 0.25, reinterpret_cast<int64_t>(&overflow)},
        {3, 0.25, 206}, {3, nan, 200}, {3, 2.0, 200}, {4, 1.0, 104}, {4, nan, 104},
    };
    for (const Case& c : cases) EXPECT_EQ(fn(c.x, testing::bitsOf(c.d)), c.expected) << c.x << " " << c.d;
}

namespace helpers {
// Does enough work to clobber the registers a call may clobber.
int64_t clobbering(int64_t a, int64_t b) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld %.3f", static_cast<long long>(a), double(b) * 1.5);
    return a * 3 + b + int64_t(std::strlen(text));
}
}  // namespace helpers

// A cold call on a path taken for some inputs only, with ints and doubles live across it
// and used after the join: each comes back as it was, on both paths.
TEST_F(LirProgramTest, ColdCallsGiveEveryLiveValueBack) {
    static const CallDescriptor cold{reinterpret_cast<uint64_t>(&helpers::clobbering),
                                     callSignature(kCallQuad, {kCallQuad, kCallQuad}, false) |
                                         CallDescriptor::kColdBit,
                                     kAccessAll, "clobbering"};
    const int kInts = 12, kDoubles = 6;
    Program p;
    LirIns* x = p.argi(0);
    LirIns* y = p.argi(1);
    std::vector<LirIns*> v, d;
    for (int i = 0; i < kInts; ++i)
        v.push_back(p.w()->emit2(LIR_xori, p.w()->emit2(LIR_muli, x, p.imm(i + 2)), y));
    for (int i = 0; i < kDoubles; ++i)
        d.push_back(p.w()->emit2(LIR_muld, p.w()->emit1(LIR_i2d, v[size_t(i)]), p.immd(1.5 + i)));
    LirIns* vars = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_stq, p.w()->emitImmQuad(0, false), vars, 0, 1);
    // if (x < 0) vars[0] = clobbering(v0, y)
    LirIns* skip = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_lti, x, p.imm(0)), nullptr);
    LirIns* args[2] = {p.w()->emit1(LIR_i2q, y), p.w()->emit1(LIR_i2q, v[0])};  // last argument first
    p.w()->emitStore(LIR_stq, p.w()->emitCall(&cold, args), vars, 0, 1);
    skip->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* sum = p.w()->emitLoad(LIR_ldq, vars, 0, 1, LoadQualifier::Normal);
    for (LirIns* i : v) sum = p.w()->emit2(LIR_addq, sum, p.w()->emit1(LIR_i2q, i));
    LirIns* fraction = d[0];
    for (int i = 1; i < kDoubles; ++i) fraction = p.w()->emit2(LIR_addd, fraction, d[size_t(i)]);
    sum = p.w()->emit2(LIR_addq, sum, p.w()->emit1(LIR_i2q, p.w()->emit1(LIR_d2i, fraction)));
    LirIns* last = p.w()->emit1(LIR_retq, sum);
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (auto [a, b] : {std::pair<int32_t, int32_t>{-3, 5}, {4, 9}, {-1000, -7}, {0, 1}}) {
        int64_t expected = 0;
        int32_t vals[kInts];
        for (int i = 0; i < kInts; ++i) vals[i] = int32_t(uint32_t(a) * uint32_t(i + 2)) ^ b;
        if (a < 0) expected = helpers::clobbering(vals[0], b);
        for (int i = 0; i < kInts; ++i) expected += vals[i];
        double f = 0;
        for (int i = 0; i < kDoubles; ++i) f += double(vals[i]) * (1.5 + i);
        expected += int64_t(int32_t(f));
        EXPECT_EQ(fn(a, b), expected) << a << ", " << b;
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

bool containsBytes(const uint8_t* code, size_t n, const void* pattern, size_t m) {
    for (size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(code + i, pattern, m) == 0) return true;
    return false;
}

// With blinding on, a constant marked blind never appears verbatim in the generated code.
TEST_F(LirProgramTest, BlindConstantsNeverAppearInTheCode) {
    struct Case {
        bool quad;
        uint64_t value;
    };
    const Case cases[] = {{false, 0x12345678}, {false, 0xCAFEBABE}, {true, 0x1122334455667788ull},
                          {true, 0x7eadbeef}};
    for (const Case& c : cases) {
        for (bool blinding : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value) + (blinding ? " blinded" : " plain"));
            Program p(kCseBit | LirBufferWriter::kBlindingBit);
            LirIns* x = p.arg(0);
            LirIns* k = c.quad ? p.w()->emitImmQuad(c.value, true)
                               : p.w()->emit1(LIR_ui2uq, p.w()->emitImmInt(int32_t(c.value), true));
            LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_xorq, x, k));
            p.fragment.buffer = p.kit.buffer;
            p.fragment.lastIns = last;
            p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, 0);
            if (blinding) p.assembler->setBlindingKeys(0x5A5A1234u, 0x0F0F1234A5A5C3C3ull);
            p.assembler->startFragment(&p.fragment);
            LirBufferReader reader(last);
            p.assembler->assemble(&p.fragment, &reader);
            auto* code = static_cast<uint8_t*>(p.assembler->finishFragment(&p.fragment));
            ASSERT_NE(code, nullptr) << p.assembler->errorCode();
            auto fn = reinterpret_cast<I64>(code);
            EXPECT_EQ(uint64_t(fn(0x1010, 0)), 0x1010 ^ c.value);
            uint32_t low = uint32_t(c.value);
            bool found = false;
            p.memory.forEachChunk([&](uint8_t* start, size_t bytes) { found |= containsBytes(start, bytes, &low, 4); });
            EXPECT_EQ(found, !blinding);
        }
    }
}

// Floating constants and sign masks are read from one copy each among the fragment's
// constants, which no path runs into and which stays read-only with the code; a code path
// that keeps nothing in its frame still makes none. A constant from the program never
// appears as written while blinding is on.
TEST_F(LirProgramTest, FloatingConstantsAreReadFromOneCopyEach) {
    constexpr double kValue = 1234.5678;
    for (size_t limit : {size_t(0), size_t(64)}) {
        for (bool blind : {false, true}) {
            SCOPED_TRACE(std::to_string(limit) + (blind ? " blind" : " plain"));
            // Without subexpression sharing: two instructions of the same constant.
            Program p(blind ? LirBufferWriter::kBlindingBit : 0);
            p.chunkLimit = limit;
            LirWriter* w = p.w();
            LirIns* a = p.argd(0);
            LirIns* sum = w->emit2(LIR_addd, w->emit2(LIR_muld, a, w->emitImmDouble(kValue, blind)),
                                   w->emitImmDouble(kValue, blind));
            LirIns* last = w->emit1(LIR_retd, w->emit1(LIR_negd, w->emit1(LIR_absd, sum)));
            p.fragment.buffer = p.kit.buffer;
            p.fragment.lastIns = last;
            p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, Assembler::kLogVerbose, limit);
            if (blind) p.assembler->setBlindingKeys(0x5A5A1234u, 0x0F0F1234A5A5C3C3ull);
            p.assembler->startFragment(&p.fragment);
            LirBufferReader reader(last);
            p.assembler->assemble(&p.fragment, &reader);
            auto fn = reinterpret_cast<double (*)(uint64_t)>(p.assembler->finishFragment(&p.fragment));
            ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
            testing::expectNoWritableChunk(p.memory);
            for (double x : {2.0, -2.0, 0.0, -0.0}) {
                const double got = fn(testing::bitsOf(x));
                EXPECT_EQ(testing::bitsOf(got), testing::bitsOf(-std::fabs(x * kValue + kValue))) << x;
            }
            size_t copies = 0;
            p.memory.forEachChunk([&](uint8_t* start, size_t bytes) {
                for (size_t i = 0; i + 8 <= bytes; ++i) copies += std::memcmp(start + i, &kValue, 8) == 0;
            });
            EXPECT_EQ(copies, blind ? 0u : 1u);
            const std::string text = p.log.text();
            EXPECT_NE(text.find("xorps xmm0, (0x"), std::string::npos) << text;
            EXPECT_NE(text.find("andps xmm0, (0x"), std::string::npos) << text;
            if (!blind) {
                EXPECT_NE(text.find("(rip)"), std::string::npos) << text;
            }
            // Nothing is kept in the frame: the entry is the code itself, no push rbp.
            if (limit == 0) {
                EXPECT_NE(*reinterpret_cast<const uint8_t*>(fn), 0x55);
            }
        }
    }
}

// A stand-in random device whose words are 0x6B000000 and up, in order.
uint32_t gNextDeviceWord = 0;
bool numberedDevice(void* buffer, size_t length) {
    auto* words = static_cast<uint32_t*>(buffer);
    for (size_t i = 0; i < length / 4; i++) words[i] = 0x6B000000u + gNextDeviceWord++;
    return true;
}

// A marked 64-bit constant that is a sign-extended 32-bit value is made from two 32-bit
// immediates, the key and the constant XORed with it, and one XOR.
TEST_F(LirProgramTest, AMarkedSignExtendedConstantIsTwoShortImmediates) {
    const uint64_t value = 0xFFFFFFFF87654321ull;
    Program p(kCseBit | LirBufferWriter::kBlindingBit);
    LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitImmQuad(value, true));
    p.fragment.buffer = p.kit.buffer;
    p.fragment.lastIns = last;
    p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, Assembler::kLogVerbose);
    p.assembler->setBlindingKeys(0x5A5A1234u, 0x0F0F1234A5A5C3C3ull);
    p.assembler->startFragment(&p.fragment);
    LirBufferReader reader(last);
    p.assembler->assemble(&p.fragment, &reader);
    auto fn = reinterpret_cast<I64>(p.assembler->finishFragment(&p.fragment));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_EQ(uint64_t(fn(0, 0)), value);
    const std::string code = p.log.text();
    const std::string key = ", " + std::to_string(int32_t(0x5A5A1234u)) + "\n";
    const std::string hidden = ", " + std::to_string(int32_t(0x87654321u ^ 0x5A5A1234u)) + "\n";
    EXPECT_NE(code.find("movqi32 "), std::string::npos) << code;
    EXPECT_NE(code.find(key), std::string::npos) << code;
    EXPECT_NE(code.find(hidden), std::string::npos) << code;
    EXPECT_EQ(code.find("movq rax, 0x"), std::string::npos) << code;
}

// A 64-bit constant that lies within 32 bits of the code (an address beside it) is made by a
// lea from the code's address; one far from it, or any with the long-branch switch on, is the
// 64-bit immediate.
TEST_F(LirProgramTest, AConstantNearTheCodeIsMadeFromTheCodesAddress) {
    for (const bool longBranches : {false, true}) {
        SCOPED_TRACE(longBranches ? "long" : "short");
        Program p;
        // A block of the code memory the program is assembled into.
        uint8_t* start = nullptr;
        uint8_t* end = nullptr;
        p.memory.alloc(start, end, 64);
        const uint64_t near = reinterpret_cast<uint64_t>(start) + 0x123456789ull % 0x10000;
        const uint64_t far = 0x7654321012345678ull;
        LirIns* sum = p.w()->emit2(LIR_xorq, p.w()->emitImmQuad(near, false), p.arg(0));
        sum = p.w()->emit2(LIR_addq, sum, p.w()->emit2(LIR_xorq, p.w()->emitImmQuad(far, false), p.arg(1)));
        p.fragment.buffer = p.kit.buffer;
        LirIns* last = p.w()->emit1(LIR_retq, sum);
        p.fragment.lastIns = last;
        p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, Assembler::kLogVerbose);
        p.assembler->setLongBranches(longBranches);
        p.assembler->startFragment(&p.fragment);
        LirBufferReader reader(last);
        p.assembler->assemble(&p.fragment, &reader);
        auto fn = reinterpret_cast<I64>(p.assembler->finishFragment(&p.fragment));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(uint64_t(fn(5, 9)), (near ^ 5) + (far ^ 9));
        const std::string code = p.log.text();
        EXPECT_EQ(code.find("(rip)") != std::string::npos, !longBranches) << code;
        char farText[32];
        std::snprintf(farText, sizeof farText, ", %p\n", reinterpret_cast<void*>(far));
        EXPECT_NE(code.find(farText), std::string::npos) << code;
        char nearText[32];
        std::snprintf(nearText, sizeof nearText, ", %p\n", reinterpret_cast<void*>(near));
        EXPECT_EQ(code.find(nearText) != std::string::npos, longBranches) << code;
    }
}

// Integer constants take their shortest form: zero the 2-byte xor, a quad that zero-extends
// from 32 bits the 32-bit move, one that sign-extends the sign-extending move, any other the
// 64-bit immediate (or the lea, near the code).
TEST_F(LirProgramTest, IntegerConstantsTakeTheirShortestLoad) {
    struct Case {
        bool quad;
        uint64_t value;
        const char* load;  // a regular expression for the load's listing line
    };
    const Case cases[] = {
        {false, 0, "xorl eax, eax"},
        {false, 5, "movl eax, 5"},
        {false, 0xFFFFFFFFu, "movl eax, -1"},
        {true, 0, "xorl eax, eax"},
        {true, 0xFFFFFFFFu, "movl eax, -1"},
        {true, ~uint64_t(0), "movqi32 rax, -1"},
        {true, uint64_t(-100000), "movqi32 rax, -100000"},
        {true, 0x100000000ull, "movq rax, 0x100000000|lea rax, -?[0-9]+\\(rip\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        Program p;
        LirIns* k = c.quad ? p.w()->emitImmQuad(c.value, false) : p.imm(int32_t(uint32_t(c.value)));
        LirIns* last = p.w()->emit1(c.quad ? LIR_retq : LIR_reti, k);
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const uint64_t got = uint64_t(fn(1, 2));
        EXPECT_EQ(c.quad ? got : uint32_t(got), c.value);
        EXPECT_TRUE(std::regex_search(p.log.text(), std::regex(std::string("  (") + c.load + ")\n"))) << p.log.text();
    }
}

// add, sub, and, or and xor of a marked constant are two immediates made with the 32-bit key,
// neither of them the constant; a small marked constant is the instruction's immediate; a
// 64-bit add whose second part would wrap, and a multiply, build the constant in a register.
TEST_F(LirProgramTest, MarkedConstantsOfLogicAndSumsAreSplitByTheKey) {
    struct Case {
        LirOpcode op;
        int32_t value;
        uint32_t key;
        const char* first;   // the listing's first immediate, or null for no split
        const char* second;
    };
    const Case cases[] = {
        {LIR_addi, 1000, 0, "addl ", ", 0\n"},
        {LIR_addi, 1000, 0x5A5A1234u, "addl ", ", 1515852340\n"},
        {LIR_subi, -100000, 0x5A5A1234u, "subl ", ", 1515852340\n"},
        {LIR_andi, 0x0FF00FF0, 0x5A5A1234u, "andl ", nullptr},
        {LIR_ori, 0x0FF00FF0, 0x5A5A1234u, "orl ", nullptr},
        {LIR_xori, 0x0FF00FF0, 0x5A5A1234u, "xorl ", ", 1515852340\n"},
        {LIR_addq, 1000, 0x5A5A1234u, "addq ", ", 1515852340\n"},
        {LIR_subq, -1000, 0x1234u, "subq ", ", 4660\n"},
        {LIR_andq, -0x0FF00FF0, 0x5A5A1234u, "andq ", nullptr},
        {LIR_orq, -0x0FF00FF0, 0x5A5A1234u, "orq ", nullptr},
        {LIR_xorq, -0x0FF00FF0, 0x5A5A1234u, "xorq ", ", 1515852340\n"},
        // -1000 - 0x7FFFFFF0 does not fit 32 bits.
        {LIR_addq, -1000, 0x7FFFFFF0u, nullptr, nullptr},
        {LIR_muli, 1000, 0x5A5A1234u, nullptr, nullptr},
        // Small enough to be written as it is.
        {LIR_addi, 100, 0x5A5A1234u, "addl ", ", 100\n"},
    };
    const int64_t x = 0x123456789ll;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lirName(c.op)) + " " + std::to_string(c.value));
        const bool quad = c.op == LIR_addq || c.op == LIR_subq || c.op == LIR_andq || c.op == LIR_orq ||
                          c.op == LIR_xorq;
        Program p(kCseBit | LirBufferWriter::kBlindingBit);
        LirIns* value = quad ? p.w()->emit2(c.op, p.arg(0), p.w()->emitImmQuad(uint64_t(int64_t(c.value)), true))
                             : p.w()->emit1(LIR_i2q, p.w()->emit2(c.op, p.argi(0), p.w()->emitImmInt(c.value, true)));
        LirIns* last = p.w()->emit1(LIR_retq, value);
        p.fragment.buffer = p.kit.buffer;
        p.fragment.lastIns = last;
        p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, Assembler::kLogVerbose);
        p.assembler->setBlindingKeys(c.key, 0x0F0F1234A5A5C3C3ull);
        p.assembler->startFragment(&p.fragment);
        LirBufferReader reader(last);
        p.assembler->assemble(&p.fragment, &reader);
        auto fn = reinterpret_cast<I64>(p.assembler->finishFragment(&p.fragment));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const int64_t v = c.value;
        const int32_t xi = int32_t(x);
        int64_t expected = 0;
        switch (c.op) {
            case LIR_addi: expected = int32_t(uint32_t(xi) + uint32_t(v)); break;
            case LIR_subi: expected = int32_t(uint32_t(xi) - uint32_t(v)); break;
            case LIR_andi: expected = xi & int32_t(v); break;
            case LIR_ori: expected = xi | int32_t(v); break;
            case LIR_xori: expected = xi ^ int32_t(v); break;
            case LIR_muli: expected = int32_t(uint32_t(xi) * uint32_t(v)); break;
            case LIR_addq: expected = x + v; break;
            case LIR_subq: expected = x - v; break;
            case LIR_andq: expected = x & v; break;
            case LIR_orq: expected = x | v; break;
            default: expected = x ^ v; break;
        }
        EXPECT_EQ(fn(x, 0), expected);
        const std::string code = p.log.text();
        // The operation with an immediate, once or twice.
        size_t count = 0;
        std::istringstream lines(code);
        for (std::string line; std::getline(lines, line);)
            if (c.first && line.find(std::string("  ") + c.first) != std::string::npos &&
                line.find("rsp") == std::string::npos)
                count++;
        const bool split = c.first && c.value != 100;
        EXPECT_EQ(count, split ? 2u : c.first ? 1u : 0u) << code;
        if (c.second) EXPECT_NE(code.find(c.second), std::string::npos) << code;
        // A split never shows the constant itself, unless the key is 0.
        if (split && c.key) EXPECT_EQ(code.find(", " + std::to_string(c.value) + "\n"), std::string::npos) << code;
        if (split && !c.key) EXPECT_NE(code.find(", " + std::to_string(c.value) + "\n"), std::string::npos) << code;
    }
}

// Each method's keys are the next words of the compilation's random source: two methods
// assembled one after the other hide the same constant under different keys.
TEST_F(LirProgramTest, BlindingKeysAreTheNextWordsOfTheRandomSource) {
    constexpr uint32_t kValue = 0x13572468u;
    gNextDeviceWord = 0;
    JitNoise noise(&numberedDevice);
    for (uint32_t method = 0; method < 2; method++) {
        SCOPED_TRACE(method);
        Program p(kCseBit | LirBufferWriter::kBlindingBit);
        LirIns* k = p.w()->emit1(LIR_ui2uq, p.w()->emitImmInt(int32_t(kValue), true));
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_xorq, p.arg(0), k));
        p.fragment.buffer = p.kit.buffer;
        p.fragment.lastIns = last;
        p.assembler = std::make_unique<Assembler>(&p.memory, &p.log, 0);
        p.assembler->setNoise(&noise);
        p.assembler->enableBlinding();
        p.assembler->startFragment(&p.fragment);
        LirBufferReader reader(last);
        p.assembler->assemble(&p.fragment, &reader);
        auto fn = reinterpret_cast<I64>(p.assembler->finishFragment(&p.fragment));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(uint64_t(fn(0x1010, 0)), 0x1010 ^ kValue);
        // The 32-bit key is the first of the three words the method takes.
        const uint32_t key = 0x6B000000u + 3 * method;
        const uint32_t hidden = kValue ^ key;
        bool keyFound = false, hiddenFound = false;
        p.memory.forEachChunk([&](uint8_t* start, size_t bytes) {
            keyFound |= containsBytes(start, bytes, &key, 4);
            hiddenFound |= containsBytes(start, bytes, &hidden, 4);
        });
        EXPECT_TRUE(keyFound);
        EXPECT_TRUE(hiddenFound);
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// Random integer expression programs: folded, de-duplicated, assembled and run, against the
// evaluator on the same program written without filters. Many values live at once force
// evictions, restores and spills.
TEST_F(LirProgramTest, RandomExpressionProgramsMatchTheEvaluator) {
    static const LirOpcode kBinary[] = {LIR_addi, LIR_subi, LIR_muli, LIR_andi, LIR_ori,  LIR_xori, LIR_lshi,
                                        LIR_rshi, LIR_rshui, LIR_eqi, LIR_lti,  LIR_gtui, LIR_lei,  LIR_geui,
                                        LIR_specmask};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const int64_t inputs[][2] = {{0, 0}, {1, -1}, {7, 3}, {-100, 250}, {0x7fffffff, 2}, {INT32_MIN, -1}, {12345, -6789}};
    for (int program = 0; program < 300; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        Program filtered;
        LirKit plain(0, false);
        std::vector<LirIns*> fv{filtered.argi(0), filtered.argi(1)};
        std::vector<LirIns*> pv{plain.w->emit1(LIR_q2i, plain.param(0)), plain.w->emit1(LIR_q2i, plain.param(1))};
        int steps = 10 + int(next() % 40);
        for (int s = 0; s < steps; ++s) {
            uint32_t pick = next() % 11;
            if (pick == 10) {
                size_t c = next() % fv.size(), a = next() % fv.size(), b = next() % fv.size();
                fv.push_back(filtered.w()->emit3(LIR_cmovi, fv[c], fv[a], fv[b]));
                pv.push_back(plain.w->emit3(LIR_cmovi, pv[c], pv[a], pv[b]));
            } else if (pick == 0) {
                int32_t v = int32_t(next() % 64) - 16;
                fv.push_back(filtered.imm(v));
                pv.push_back(plain.w->emitImmInt(v, false));
            } else if (pick == 1) {
                size_t a = next() % fv.size();
                LirOpcode op = next() % 2 ? LIR_negi : LIR_noti;
                fv.push_back(filtered.w()->emit1(op, fv[a]));
                pv.push_back(plain.w->emit1(op, pv[a]));
            } else {
                size_t a = next() % fv.size(), b = next() % fv.size();
                LirOpcode op = kBinary[next() % (sizeof kBinary / sizeof kBinary[0])];
                fv.push_back(filtered.w()->emit2(op, fv[a], fv[b]));
                pv.push_back(plain.w->emit2(op, pv[a], pv[b]));
            }
        }
        // The result mixes several values so that many stay live until the end.
        LirIns* fr = fv.back();
        LirIns* pr = pv.back();
        for (size_t i = 2; i < fv.size(); i += 3) {
            fr = filtered.w()->emit2(LIR_xori, fr, fv[i]);
            pr = plain.w->emit2(LIR_xori, pr, pv[i]);
        }
        LirIns* last = filtered.w()->emit1(LIR_reti, fr);
        auto fn = reinterpret_cast<I64>(filtered.assemble(last));
        ASSERT_NE(fn, nullptr) << filtered.assembler->errorCode();
        for (const auto& in : inputs) {
            int32_t expected = int32_t(uint32_t(testing::LirEvaluator({{0, uint64_t(in[0])}, {1, uint64_t(in[1])}}).eval(pr)));
            int32_t viaFilters = int32_t(uint32_t(testing::LirEvaluator({{0, uint64_t(in[0])}, {1, uint64_t(in[1])}}).eval(fr)));
            EXPECT_EQ(viaFilters, expected) << "filters " << in[0] << ", " << in[1];
            EXPECT_EQ(int32_t(filtered.callChecked(reinterpret_cast<void*>(fn), in[0], in[1])), expected)
                << in[0] << ", " << in[1];
        }
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// Random programs mixing integer and double values, conversions and NaN-aware comparisons.
TEST_F(LirProgramTest, RandomMixedProgramsMatchTheEvaluator) {
    static const LirOpcode kIntOps[] = {LIR_addi, LIR_subi, LIR_muli, LIR_xori, LIR_andi, LIR_lti, LIR_rshi};
    static const LirOpcode kDoubleOps[] = {LIR_addd, LIR_subd, LIR_muld, LIR_divd};
    static const LirOpcode kDoubleCompares[] = {LIR_eqd, LIR_ltd, LIR_led, LIR_gtd, LIR_ged};
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<int64_t, double> inputs[] = {{0, 0.0}, {3, 1.5}, {-7, -2.25}, {100000, 1e10}, {5, nan}, {-1, -0.0}};
    for (int program = 0; program < 200; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        Program f;
        LirKit plain(0, false);
        std::vector<LirIns*> fi{f.argi(0)}, pi{plain.w->emit1(LIR_q2i, plain.param(0))};
        std::vector<LirIns*> fd{f.argd(1)}, pd{plain.w->emit1(LIR_qasd, plain.param(1))};
        int steps = 10 + int(next() % 40);
        for (int s = 0; s < steps; ++s) {
            switch (next() % 7) {
                case 0: {
                    double v = double(int(next() % 21) - 10) / 4;
                    fd.push_back(f.immd(v));
                    pd.push_back(plain.w->emitImmDouble(v, false));
                    break;
                }
                case 1: {
                    size_t a = next() % fi.size();
                    fd.push_back(f.w()->emit1(LIR_i2d, fi[a]));
                    pd.push_back(plain.w->emit1(LIR_i2d, pi[a]));
                    break;
                }
                case 2: {
                    size_t a = next() % fd.size();
                    fi.push_back(f.w()->emit1(LIR_d2i, fd[a]));
                    pi.push_back(plain.w->emit1(LIR_d2i, pd[a]));
                    break;
                }
                case 3: case 4: {
                    size_t a = next() % fd.size(), b = next() % fd.size();
                    LirOpcode op = kDoubleOps[next() % 4];
                    fd.push_back(f.w()->emit2(op, fd[a], fd[b]));
                    pd.push_back(plain.w->emit2(op, pd[a], pd[b]));
                    break;
                }
                case 5: {
                    size_t a = next() % fd.size(), b = next() % fd.size();
                    LirOpcode op = kDoubleCompares[next() % 5];
                    fi.push_back(f.w()->emit2(op, fd[a], fd[b]));
                    pi.push_back(plain.w->emit2(op, pd[a], pd[b]));
                    break;
                }
                default: {
                    size_t a = next() % fi.size(), b = next() % fi.size();
                    LirOpcode op = kIntOps[next() % 7];
                    fi.push_back(f.w()->emit2(op, fi[a], fi[b]));
                    pi.push_back(plain.w->emit2(op, pi[a], pi[b]));
                    break;
                }
            }
        }
        LirIns* fr = f.w()->emit1(LIR_d2i, fd.back());
        LirIns* pr = plain.w->emit1(LIR_d2i, pd.back());
        for (size_t i = 0; i < fi.size(); i += 2) {
            fr = f.w()->emit2(LIR_addi, f.w()->emit2(LIR_muli, fr, f.imm(31)), fi[i]);
            pr = plain.w->emit2(LIR_addi, plain.w->emit2(LIR_muli, pr, plain.w->emitImmInt(31, false)), pi[i]);
        }
        LirIns* last = f.w()->emit1(LIR_reti, fr);
        auto fn = reinterpret_cast<I64>(f.assemble(last));
        ASSERT_NE(fn, nullptr) << f.assembler->errorCode();
        for (const auto& [i, d] : inputs) {
            uint64_t bits = testing::bitsOf(d);
            EXPECT_EQ(int32_t(uint32_t(testing::LirEvaluator({{0, uint64_t(i)}, {1, bits}}).eval(fr))),
                      int32_t(uint32_t(testing::LirEvaluator({{0, uint64_t(i)}, {1, bits}}).eval(pr)))) << "filters";
            int32_t expected = int32_t(uint32_t(testing::LirEvaluator({{0, uint64_t(i)}, {1, bits}}).eval(pr)));
            EXPECT_EQ(int32_t(fn(i, int64_t(bits))), expected) << i << ", " << d;
        }
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// Many values live across a forward branch and its label, and across a loop: the register
// states of every edge must agree, with spills and reloads where registers run out.
TEST_F(LirProgramTest, ValuesLiveAcrossBranchesAndLoopsUnderPressure) {
    const int kValues = 20;
    Program p;
    LirIns* x = p.argi(0);
    LirIns* y = p.argi(1);
    std::vector<LirIns*> v;
    for (int i = 0; i < kValues; ++i)
        v.push_back(p.w()->emit2(LIR_addi, p.w()->emit2(LIR_muli, x, p.imm(i + 2)), p.w()->emit2(LIR_xori, y, p.imm(i))));
    LirIns* vars = p.w()->emitAlloc(8);
    p.w()->emitStore(LIR_sti, p.imm(0), vars, 0, 1);
    p.w()->emitStore(LIR_sti, p.imm(3), vars, 4, 1);
    // if (x < y) vars[0] = v0 * v1 + v2
    LirIns* skip = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_lti, x, y), nullptr);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, p.w()->emit2(LIR_muli, v[0], v[1]), v[2]), vars, 0, 1);
    LirIns* join = p.w()->emit0(LIR_label);
    skip->setBranchTarget(join);
    // do { vars[0] += v[k] for every k; vars[1] -= 1 } while (vars[1] > 0)
    LirIns* top = p.w()->emit0(LIR_label);
    LirIns* acc = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    for (int i = 0; i < kValues; ++i) acc = p.w()->emit2(LIR_addi, acc, v[size_t(i)]);
    p.w()->emitStore(LIR_sti, acc, vars, 0, 1);
    LirIns* count = p.w()->emit2(LIR_subi, p.w()->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal), p.imm(1));
    p.w()->emitStore(LIR_sti, count, vars, 4, 1);
    p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_gti, count, p.imm(0)), top);
    LirIns* result = p.w()->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
    for (int i = 0; i < kValues; i += 3) result = p.w()->emit2(LIR_xori, result, v[size_t(i)]);
    LirIns* last = p.w()->emit1(LIR_reti, result);
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (auto [a, b] : {std::pair<int32_t, int32_t>{1, 2}, {5, -3}, {-100, 7}, {0, 0}, {1234, 99999}}) {
        int32_t vals[kValues];
        for (int i = 0; i < kValues; ++i) vals[i] = int32_t(uint32_t(a) * uint32_t(i + 2) + uint32_t(b ^ i));
        uint32_t m = a < b ? uint32_t(vals[0]) * uint32_t(vals[1]) + uint32_t(vals[2]) : 0;
        for (int round = 0; round < 3; ++round)
            for (int i = 0; i < kValues; ++i) m += uint32_t(vals[i]);
        for (int i = 0; i < kValues; i += 3) m ^= uint32_t(vals[i]);
        EXPECT_EQ(int32_t(fn(a, b)), int32_t(m)) << a << ", " << b;
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// Two placed targets of one jump table that expect different values in the same register
// cannot both be satisfied: no code runs between the jump and its target to reconcile them.
// The back end declines rather than jumping with the wrong value in place.
TEST_F(LirProgramTest, JumpTableTargetsThatDisagreeAreDeclined) {
    Program p;
    LirIns* x = p.argi(0);
    LirIns* a = p.w()->emit2(LIR_muli, x, p.imm(3));
    LirIns* b = p.w()->emit2(LIR_muli, x, p.imm(5));
    LirIns* tbl = p.w()->emitJumpTable(x, 2);
    tbl->jumpTargets()[0] = p.w()->emit0(LIR_label);
    p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, a, p.imm(1)));
    tbl->jumpTargets()[1] = p.w()->emit0(LIR_label);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, b, p.imm(2)));
    // Both targets expect their value in rax.
    EXPECT_EQ(p.assemble(last), nullptr);
    EXPECT_EQ(p.assembler->errorCode(), Assembler::kErrorUnsupported);
    EXPECT_EQ(p.assembler->declined(), tbl);
}

// A table that a fresh chunk of code memory could not hold beside its code is declined,
// never written past its chunk.
TEST_F(LirProgramTest, JumpTablesLargerThanAChunkHoldsAreDeclined) {
    Program p;
    const uint32_t entries = uint32_t(p.memory.chunkSize() / 8);
    LirIns* tbl = p.w()->emitJumpTable(p.w()->emit1(LIR_ui2uq, p.argi(0)), entries);
    LirIns* target = p.w()->emit0(LIR_label);
    for (uint32_t i = 0; i < entries; i++) tbl->jumpTargets()[i] = target;
    LirIns* last = p.w()->emit1(LIR_reti, p.imm(1));
    EXPECT_EQ(p.assemble(last), nullptr);
    EXPECT_EQ(p.assembler->declined(), tbl);
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// The speculation mask: all ones for an index below the bound as unsigned numbers, else
// 0, so that index AND mask is the index itself or 0 and never lies past the bound.
TEST_F(LirProgramTest, TheSpeculationMaskKeepsOnlyIndicesBelowTheBound) {
    Program p;
    LirIns* bound = p.argi(0);
    LirIns* index = p.argi(1);
    LirIns* masked = p.w()->emit2(LIR_andi, index, p.w()->emit2(LIR_specmask, bound, index));
    LirIns* last = p.w()->emit1(LIR_reti, masked);
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    EXPECT_NE(code.find("cmpl "), std::string::npos) << code;
    EXPECT_NE(code.find("sbbl "), std::string::npos) << code;
    struct {
        int64_t bound, index, masked;
    } const cases[] = {{10, 0, 0},  {10, 9, 9},           {10, 10, 0},         {10, 11, 0}, {10, -1, 0},
                       {0, 0, 0},   {0, 5, 0},            {-1, 7, 7},          {-1, -1, 0}, {INT32_MIN, 0x7fffffff, 0x7fffffff},
                       {5, INT32_MIN, 0}, {0x7fffffff, 0x7ffffffe, 0x7ffffffe}};
    for (const auto& c : cases)
        EXPECT_EQ(int32_t(p.callChecked(reinterpret_cast<void*>(fn), c.bound, c.index)), int32_t(c.masked))
            << c.bound << ", " << c.index;
    // A bound that is its own index is never below itself.
    Program q;
    LirIns* x = q.argi(0);
    auto same = reinterpret_cast<I64>(q.assemble(q.w()->emit1(LIR_reti, q.w()->emit2(LIR_specmask, x, x))));
    ASSERT_NE(same, nullptr);
    for (int64_t v : {0, 1, -1, 1000}) EXPECT_EQ(int32_t(same(v, 0)), 0) << v;
}

// A speculation fence between a bounds check and the load it guards: written as lfence in
// the code and listed in both listings, with the values around it kept.
TEST_F(LirProgramTest, TheSpeculationFenceStandsBetweenTheCheckAndTheLoad) {
    Program p;
    LirIns* table = p.arg(0);
    LirIns* index = p.argi(1);
    LirIns* result = p.w()->emitAlloc(4);
    p.w()->emitStore(LIR_sti, p.imm(-1), result, 0, 1);
    LirIns* outside = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_ltui, index, p.imm(4)), nullptr);
    p.w()->emit0(LIR_specfence);
    LirIns* address = p.w()->emit2(LIR_addq, table,
                                   p.w()->emit2(LIR_lshq, p.w()->emit1(LIR_ui2uq, index), p.w()->emitImmInt(2, false)));
    p.w()->emitStore(LIR_sti, p.w()->emitLoad(LIR_ldi, address, 0, 1, LoadQualifier::Normal), result, 0, 1);
    outside->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emitLoad(LIR_ldi, result, 0, 1, LoadQualifier::Normal));
    EXPECT_NE(p.listing(last).find(": specfence\n"), std::string::npos) << p.listing(last);
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    EXPECT_EQ(code.find("lfence"), code.rfind("lfence")) << code;
    EXPECT_NE(code.find("  lfence\n"), std::string::npos) << code;
    const uint8_t* entry = static_cast<const uint8_t*>(reinterpret_cast<void*>(fn));
    const uint8_t fence[] = {0x0F, 0xAE, 0xE8};
    EXPECT_NE(std::search(entry, entry + 256, fence, fence + 3), entry + 256);
    int32_t values[4] = {11, -22, 33, 44};
    const auto t = int64_t(reinterpret_cast<intptr_t>(values));
    for (int64_t i : {0, 1, 3}) EXPECT_EQ(int32_t(p.callChecked(reinterpret_cast<void*>(fn), t, i)), values[i]) << i;
    for (int64_t i : {4, 5, -1}) EXPECT_EQ(int32_t(p.callChecked(reinterpret_cast<void*>(fn), t, i)), -1) << i;
}

// Element addresses of the form base + (index << k) are taken by the load or store itself.
TEST_F(LirProgramTest, ScaledIndexAddressesAreOneOperand) {
    Program p;
    LirIns* table = p.arg(0);
    LirIns* wide = p.w()->emit1(LIR_ui2uq, p.argi(1));
    LirIns* ints = p.w()->emit2(LIR_addq, table, p.w()->emit2(LIR_lshq, wide, p.imm(2)));
    LirIns* v = p.w()->emitLoad(LIR_ldi, ints, 4, 1, LoadQualifier::Normal);
    p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_muli, v, p.imm(3)), ints, 0, 1);
    LirIns* quads = p.w()->emit2(LIR_addq, table, p.w()->emit2(LIR_lshq, wide, p.imm(3)));
    p.w()->emitStore(LIR_stq, p.w()->emit1(LIR_i2q, v), quads, 16, 1);
    LirIns* last = p.w()->emit1(LIR_reti, v);
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    EXPECT_NE(code.find(",4)"), std::string::npos) << code;
    EXPECT_NE(code.find(",8), "), std::string::npos) << code;
    EXPECT_EQ(code.find("shlq"), std::string::npos) << code;
    for (int64_t i : {0, 1, 2}) {
        int32_t words[12] = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12};
        EXPECT_EQ(int32_t(fn(int64_t(reinterpret_cast<intptr_t>(words)), i)), words[i + 1]) << i;
        EXPECT_EQ(words[i], 3 * words[i + 1]) << i;
        int64_t stored;
        std::memcpy(&stored, reinterpret_cast<uint8_t*>(words) + 8 * i + 16, sizeof stored);
        EXPECT_EQ(stored, int64_t(words[i + 1])) << i;
    }
}

TEST_F(LirProgramTest, ConditionalMovesSelectTheirValue) {
    for (LirOpcode op : {LIR_cmovi, LIR_cmovq}) {
        SCOPED_TRACE(lirName(op));
        Program p;
        LirIns* x = p.argi(0);
        LirIns* q = p.arg(1);
        LirIns* c = p.w()->emit2(LIR_lti, x, p.imm(10));
        LirIns* t = op == LIR_cmovq ? q : p.w()->emit2(LIR_muli, x, p.imm(2));
        LirIns* f = op == LIR_cmovq ? p.w()->emit1(LIR_i2q, x) : p.w()->emit2(LIR_addi, x, p.imm(100));
        LirIns* r = p.w()->emit3(op, c, t, f);
        LirIns* last = op == LIR_cmovq ? p.w()->emit1(LIR_retq, r) : p.w()->emit1(LIR_reti, r);
        auto fn = reinterpret_cast<I64>(p.assemble(last));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (int64_t v : {3, 10, -4, 50}) {
            int64_t expected = op == LIR_cmovq ? (v < 10 ? 0x123456789ll : v) : (v < 10 ? v * 2 : v + 100);
            int64_t got = fn(v, 0x123456789ll);
            EXPECT_EQ(op == LIR_cmovq ? got : int32_t(got), expected) << v;
        }
    }
}

namespace helpers {
// An int result whose register's upper half is not clear, as a helper may leave it.
int64_t dirtyInt() { return int64_t(0x1234567800000005ull); }
}  // namespace helpers

// An int widened to 64 bits without sign: a value a 32-bit load or operation made is taken as
// it stands, a helper's int result is cleared above its low half.
TEST_F(LirProgramTest, AnIntIsZeroExtendedUnlessItsInstructionClearedTheUpperHalf) {
    static const CallDescriptor dirty{reinterpret_cast<uint64_t>(&helpers::dirtyInt),
                                      callSignature(kCallInt32, {}, false), kAccessAll, "dirtyInt"};
    Program p;
    LirIns* base = p.arg(0);
    LirIns* loaded = p.w()->emitLoad(LIR_ldi, base, 0, 1, LoadQualifier::Normal);
    LirIns* wideLoad = p.w()->emit1(LIR_ui2uq, loaded);
    LirIns* sum = p.w()->emit2(LIR_addi, p.argi(1), p.imm(1));
    LirIns* wideSum = p.w()->emit1(LIR_ui2uq, sum);
    LirIns* wideCall = p.w()->emit1(LIR_ui2uq, p.w()->emitCall(&dirty, nullptr));
    LirIns* both = p.w()->emit2(LIR_addq, p.w()->emit2(LIR_addq, wideLoad, wideSum), wideCall);
    LirIns* last = p.w()->emit1(LIR_retq, both);
    auto fn = reinterpret_cast<I64>(p.assemble(last));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    for (uint32_t word : {0u, 7u, 0xFFFFFFFFu, 0x80000000u}) {
        uint32_t cell = word;
        const int64_t raw = int64_t(0xABCDEF0000000000ull | word);
        EXPECT_EQ(uint64_t(fn(int64_t(reinterpret_cast<intptr_t>(&cell)), raw)),
                  uint64_t(word) + uint64_t(uint32_t(word + 1)) + 5u)
            << word;
    }
}

// A base plus a widened int (as a masked domain-memory offset is) is one memory operand, the
// int its index, for byte stores and word loads, with or without sign; an int a 32-bit
// instruction made is the index in its own register.
TEST_F(LirProgramTest, AWidenedIntIsTheIndexOfItsAddress) {
    Program p;
    LirIns* base = p.arg(0);
    LirIns* masked = p.w()->emit2(LIR_andi, p.argi(1), p.imm(60));
    LirIns* ahead = p.w()->emit2(LIR_addq, base, p.w()->emit1(LIR_ui2uq, masked));
    p.w()->emitStore(LIR_sti2c, p.w()->emit2(LIR_addi, p.argi(1), p.imm(100)), ahead, 1, 1);
    LirIns* stored = p.w()->emitLoad(LIR_ldi, ahead, 0, 1, LoadQualifier::Normal);
    LirIns* back = p.w()->emit2(LIR_addq, base, p.w()->emit1(LIR_i2q, p.w()->emit2(LIR_subi, p.imm(0), masked)));
    LirIns* before = p.w()->emitLoad(LIR_ldi, back, -4, 1, LoadQualifier::Normal);
    LirIns* last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, stored, before));
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    EXPECT_EQ(code.find("addq"), std::string::npos) << code;
    EXPECT_NE(code.find("movb 1("), std::string::npos) << code;
    // The masked int is the index in the register its and wrote: no move widens it.
    std::smatch andl;
    ASSERT_TRUE(std::regex_search(code, andl, std::regex("andl (\\w+), 60"))) << code;
    std::string wide = andl[1].str();
    wide = wide[0] == 'e' ? "r" + wide.substr(1) : wide.substr(0, wide.size() - 1);
    EXPECT_NE(code.find("movb 1(rdi," + wide + ",1)"), std::string::npos) << code;
    for (int64_t at : {int64_t(0), int64_t(4), int64_t(7), int64_t(60), int64_t(61), int64_t(255), int64_t(-1),
                       int64_t(0x7FFFFFF400000010ull)}) {
        int32_t words[32] = {};
        for (int i = 0; i < 16; ++i) words[i] = 7 * i + 1;
        char* middle = reinterpret_cast<char*>(words) + 64;
        const int32_t m = int32_t(at) & 60;
        const int64_t got = int32_t(fn(int64_t(reinterpret_cast<intptr_t>(middle)), at));
        EXPECT_EQ(got, ((int32_t(at) + 100) & 0xFF) * 256 + words[15 - m / 4]) << at;
        EXPECT_EQ(words[16 + m / 4], ((int32_t(at) + 100) & 0xFF) * 256) << at;
    }
}

// A base plus a scaled or widened int that is a value of its own (kept for a later use, or
// chosen by a conditional move) is one lea; the int's upper half is cleared or extended as
// the widening says, whatever the register held before.
TEST_F(LirProgramTest, AScaledSumThatIsAValueIsOneLea) {
    for (const LirOpcode widen : {LIR_ui2uq, LIR_i2q}) {
        SCOPED_TRACE(lirName(widen));
        Program p;
        LirIns* base = p.arg(0);
        LirIns* x = p.argi(1);
        LirIns* scaled = p.w()->emit2(LIR_addq, base, p.w()->emit2(LIR_lshq, p.w()->emit1(widen, x), p.imm(3)));
        LirIns* plain = p.w()->emit2(LIR_addq, base, p.w()->emit1(widen, x));
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit2(LIR_xorq, scaled, p.w()->emit2(LIR_lshq, plain, p.imm(1))));
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        EXPECT_NE(code.find(",8)"), std::string::npos) << code;
        EXPECT_NE(code.find(",1)"), std::string::npos) << code;
        EXPECT_EQ(code.find("addq"), std::string::npos) << code;
        for (int64_t at : {int64_t(0), int64_t(5), int64_t(-1), int64_t(0x7FFFFFF400000010ull), int64_t(-3) << 32}) {
            const int64_t b = 0x100000;
            const int64_t wide = widen == LIR_ui2uq ? int64_t(uint32_t(at)) : int64_t(int32_t(at));
            const uint64_t expected = uint64_t(b + wide * 8) ^ (uint64_t(b + wide) << 1);
            EXPECT_EQ(uint64_t(fn(b, at)), expected) << at;
        }
    }
}

// A word loaded only for a compare with a constant is compared where it lies, unless a store
// could come between the load and the compare or the value is read again.
// Code that calls nothing and keeps nothing in its frame makes none: it starts with its
// own work and each way out returns at once. A stack area or a call brings the frame back.
TEST_F(LirProgramTest, CodeThatKeepsNothingInItsFrameMakesNone) {
    static const CallDescriptor same{reinterpret_cast<uint64_t>(&helpers::unsignedWidened),
                                     callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "same"};
    enum class Shape { Leaf, TwoReturns, Area, Call };
    for (Shape shape : {Shape::Leaf, Shape::TwoReturns, Shape::Area, Shape::Call}) {
        SCOPED_TRACE(int(shape));
        Program p;
        LirIns* a = p.arg(0);
        LirIns* sum = p.w()->emit2(LIR_addq, a, p.arg(1));
        LirIns* last = nullptr;
        switch (shape) {
            case Shape::Leaf: last = p.w()->emit1(LIR_retq, sum); break;
            case Shape::TwoReturns: {
                LirIns* negative =
                    p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_ltq, sum, p.w()->emitImmQuad(0, false)), nullptr);
                p.w()->emit1(LIR_retq, sum);
                negative->setBranchTarget(p.w()->emit0(LIR_label));
                last = p.w()->emit1(LIR_retq, p.w()->emitImmQuad(uint64_t(-1), false));
                break;
            }
            case Shape::Area: {
                LirIns* area = p.w()->emitAlloc(8);
                p.w()->emitStore(LIR_stq, sum, area, 0, 1);
                last = p.w()->emit1(LIR_retq, p.w()->emitLoad(LIR_ldq, area, 0, 1, LoadQualifier::Volatile));
                break;
            }
            case Shape::Call: {
                LirIns* args[1] = {sum};
                last = p.w()->emit1(LIR_retq, p.w()->emitCall(&same, args));
                break;
            }
        }
        void* fn = p.assemble(last);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const bool framed = shape == Shape::Area || shape == Shape::Call;
        // push rbp
        EXPECT_EQ(*static_cast<const uint8_t*>(fn) == 0x55, framed);
        EXPECT_EQ(p.callChecked(fn, 20, 22), 42);
        EXPECT_EQ(p.callChecked(fn, -20, 2), shape == Shape::TwoReturns ? -1 : -18);
    }
}

TEST_F(LirProgramTest, AWordComparedWithAConstantIsReadByTheCompare) {
    enum class Shape { Flag32, Branch64, StoreBetween, ReadAgain };
    struct Row {
        Shape shape;
        const char* folded;  // the compare's text in the listing, or null where none may be
    };
    for (const Row& row : {Row{Shape::Flag32, "cmpl 4("}, Row{Shape::Branch64, "cmpq 8("},
                           Row{Shape::StoreBetween, nullptr}, Row{Shape::ReadAgain, nullptr}}) {
        SCOPED_TRACE(int(row.shape));
        Program p;
        LirIns* base = p.arg(0);
        LirIns* last = nullptr;
        switch (row.shape) {
            case Shape::Flag32:
                last = p.w()->emit1(
                    LIR_reti, p.w()->emit2(LIR_eqi, p.w()->emitLoad(LIR_ldi, base, 4, 1, LoadQualifier::Normal), p.imm(7)));
                break;
            case Shape::Branch64: {
                LirIns* word = p.w()->emitLoad(LIR_ldq, base, 8, 1, LoadQualifier::Normal);
                LirIns* below = p.w()->emitBranch(
                    LIR_jt, p.w()->emit2(LIR_ltq, word, p.w()->emitImmQuad(uint64_t(-5), false)), nullptr);
                p.w()->emit1(LIR_reti, p.imm(0));
                below->setBranchTarget(p.w()->emit0(LIR_label));
                last = p.w()->emit1(LIR_reti, p.imm(1));
                break;
            }
            case Shape::StoreBetween: {
                LirIns* word = p.w()->emitLoad(LIR_ldi, base, 4, 1, LoadQualifier::Normal);
                p.w()->emitStore(LIR_sti, p.imm(99), base, 4, 1);
                last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_eqi, word, p.imm(7)));
                break;
            }
            case Shape::ReadAgain: {
                LirIns* word = p.w()->emitLoad(LIR_ldi, base, 4, 1, LoadQualifier::Normal);
                LirIns* same = p.w()->emit2(LIR_eqi, word, p.imm(7));
                last = p.w()->emit1(LIR_reti, p.w()->emit2(LIR_addi, same, p.w()->emit2(LIR_muli, word, p.imm(10))));
                break;
            }
        }
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        if (row.folded) {
            EXPECT_NE(code.find(row.folded), std::string::npos) << code;
        } else {
            EXPECT_EQ(code.find("cmpl 4("), std::string::npos) << code;
        }
        for (int64_t v : {7, 6, -5, -6, 0}) {
            int64_t words[2] = {0, v};
            int32_t halves[2] = {0, int32_t(v)};
            void* memory = row.shape == Shape::Branch64 ? static_cast<void*>(words) : static_cast<void*>(halves);
            const int64_t got = int32_t(fn(int64_t(reinterpret_cast<intptr_t>(memory)), 0));
            int64_t expected = v == 7 ? 1 : 0;
            if (row.shape == Shape::Branch64) expected = v < -5 ? 1 : 0;
            if (row.shape == Shape::ReadAgain) expected += 10 * v;
            EXPECT_EQ(got, expected) << v;
            if (row.shape == Shape::StoreBetween) {
                EXPECT_EQ(halves[1], 99);
            }
        }
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// Random integer programs with guards: the exits see the values live at each guard and must
// leave with the caller's registers intact.
TEST_F(LirProgramTest, RandomProgramsWithGuardsLeaveAtTheFirstFailingGuard) {
    static const LirOpcode kOps[] = {LIR_addi, LIR_subi, LIR_muli, LIR_xori, LIR_andi, LIR_rshi, LIR_lti, LIR_ori};
    static GuardRecord records[64];
    uint32_t seed = 4242;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const int64_t inputs[][2] = {{0, 0}, {1, 2}, {-5, 9}, {300, -7}, {77, 77}, {-1000, 1000}};
    for (int program = 0; program < 150; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        Program f;
        LirKit plain(0, false);
        std::vector<LirIns*> fv{f.argi(0), f.argi(1)};
        std::vector<LirIns*> pv{plain.w->emit1(LIR_q2i, plain.param(0)), plain.w->emit1(LIR_q2i, plain.param(1))};
        std::vector<std::pair<LirIns*, GuardRecord*>> guards;  // plain conditions in program order
        int steps = 10 + int(next() % 30);
        for (int s = 0; s < steps; ++s) {
            if (next() % 6 == 0 && guards.size() < 64) {
                size_t a = next() % fv.size();
                int32_t bound = int32_t(next() % 2000) - 1000;
                LirOpcode op = next() % 2 ? LIR_xt : LIR_xf;
                GuardRecord* gr = &records[guards.size()];
                LirIns* fc = f.w()->emit2(LIR_lti, fv[a], f.imm(bound));
                LirIns* pc = plain.w->emit2(LIR_lti, pv[a], plain.w->emitImmInt(bound, false));
                f.w()->emitGuard(op, fc, gr);
                // An xf leaves when the condition is zero: record it as "leaves when eqi(c, 0)".
                guards.emplace_back(op == LIR_xt ? pc : plain.w->emit2(LIR_eqi, pc, plain.w->emitImmInt(0, false)),
                                    gr);
                continue;
            }
            size_t a = next() % fv.size(), b = next() % fv.size();
            LirOpcode op = kOps[next() % 8];
            fv.push_back(f.w()->emit2(op, fv[a], fv[b]));
            pv.push_back(plain.w->emit2(op, pv[a], pv[b]));
        }
        LirIns* fr = fv.back();
        LirIns* pr = pv.back();
        for (size_t i = 0; i < fv.size(); i += 2) {
            fr = f.w()->emit2(LIR_addi, fr, fv[i]);
            pr = plain.w->emit2(LIR_addi, pr, pv[i]);
        }
        LirIns* last = f.w()->emit1(LIR_retq, f.w()->emit1(LIR_i2q, fr));
        auto fn = reinterpret_cast<I64>(f.assemble(last));
        ASSERT_NE(fn, nullptr) << f.assembler->errorCode();
        for (const auto& in : inputs) {
            testing::LirEvaluator ev({{0, uint64_t(in[0])}, {1, uint64_t(in[1])}});
            int64_t expected = int64_t(int32_t(uint32_t(ev.eval(pr))));
            for (auto [cond, gr] : guards) {
                if (uint32_t(ev.eval(cond)) != 0) {
                    expected = reinterpret_cast<int64_t>(gr);
                    break;
                }
            }
            EXPECT_EQ(f.callChecked(reinterpret_cast<void*>(fn), in[0], in[1]), expected) << in[0] << ", " << in[1];
        }
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

// The check used above notices a function that does not preserve a callee-saved register.
TEST_F(LirProgramTest, TheCalleeSavedCheckNoticesClobbering) {
    for (int clobbered : {-1, int(RBX), int(R12), int(R15)}) {
        Program p;
        Assembler a(&p.memory, &p.log, 0);
        a.ret();
        a.alu64(X64Alu::Add, RAX, RSI);
        a.alu64(X64Alu::Mov, RAX, RDI);
        if (clobbered >= 0) a.movlImm(clobbered, 7);
        void* fn = a.finish();
        int64_t r = p.callChecked(fn, 40, 2);
        EXPECT_EQ(r, clobbered < 0 ? 42 : Program::kClobbered) << clobbered;
    }
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

namespace seldom {
std::jmp_buf* escape = nullptr;
int64_t recorded = 0;
// A dead end's helper: it never returns (as the ones that raise a script error).
int64_t raise(int64_t v) { std::longjmp(*escape, int(v)); }
// A slow call that joins again.
void record(int64_t v) { recorded += v; }
int64_t twice(int64_t v) { return 2 * v; }
// fn(a, b), or what a raise on its way gave.
struct Outcome {
    int64_t value;
    int raised;
};
Outcome run(I64 fn, int64_t a, int64_t b) {
    std::jmp_buf here;
    escape = &here;
    if (const int raised = setjmp(here)) return {0, raised};
    return {fn(a, b), 0};
}
}  // namespace seldom

// A path that seldom runs and that its branch falls into (a dead end, a cold call that joins
// again) is written apart, so that the code that runs falls through: with values live across
// both, every input gets what the paths in place give.
TEST_F(LirProgramTest, SeldomRunPathsLieApartFromTheCodeThatRuns) {
    static const CallDescriptor raise{reinterpret_cast<uint64_t>(&seldom::raise),
                                      callSignature(kCallQuad, {kCallQuad}, false) | CallDescriptor::kColdBit,
                                      kAccessAll, "raise"};
    static const CallDescriptor record{reinterpret_cast<uint64_t>(&seldom::record),
                                       callSignature(kCallNone, {kCallQuad}, false) | CallDescriptor::kColdBit,
                                       kAccessAll, "record"};
    Program p;
    LirIns* a = p.arg(0);
    LirIns* b = p.arg(1);
    std::vector<LirIns*> live;
    for (int i = 0; i < 6; ++i) live.push_back(p.w()->emit2(LIR_xorq, p.w()->emit2(LIR_addq, a, p.w()->emitImmQuad(uint64_t(i * 7), false)), b));
    // if (a == 0) raise(b + 1)
    LirIns* raiseArgs[1] = {p.w()->emit2(LIR_addq, b, p.w()->emitImmQuad(1, false))};
    LirIns* nonzero = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_eqq, a, p.w()->emitImmQuad(0, false)), nullptr);
    p.w()->emitCall(&raise, raiseArgs);
    p.w()->emit0(LIR_unreachable);
    nonzero->setBranchTarget(p.w()->emit0(LIR_label));
    // if (b < 0) record(a)
    LirIns* positive = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_ltq, b, p.w()->emitImmQuad(0, false)), nullptr);
    LirIns* recordArgs[1] = {a};
    p.w()->emitCall(&record, recordArgs);
    positive->setBranchTarget(p.w()->emit0(LIR_label));
    LirIns* sum = a;
    for (LirIns* v : live) sum = p.w()->emit2(LIR_addq, sum, v);
    auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, sum), Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    const std::string code = p.log.text();
    // Both paths: the dead end and the call that joins again.
    size_t paths = 0;
    for (size_t at = code.find("## BEGIN cold path"); at != std::string::npos; at = code.find("## BEGIN cold path", at + 1))
        paths++;
    EXPECT_EQ(paths, 2u) << code;
    for (auto [x, y] : {std::pair<int64_t, int64_t>{3, 4}, {-9, -2}, {0, 41}, {0, -8}, {1, 0}}) {
        SCOPED_TRACE(x);
        seldom::recorded = 0;
        const seldom::Outcome got = seldom::run(fn, x, y);
        if (got.raised) {
            EXPECT_EQ(x, 0);
            EXPECT_EQ(got.raised, int(y + 1));
            continue;
        }
        EXPECT_NE(x, 0);
        int64_t expected = x;
        for (int i = 0; i < 6; ++i) expected += (x + i * 7) ^ y;
        EXPECT_EQ(got.value, expected);
        EXPECT_EQ(seldom::recorded, y < 0 ? x : 0);
    }
}

// A word read once, by the compare with a value in a register, by an operation whose result
// goes back where the word was, or stored as the low half of a call's result, is used where
// it lies; a store between, or a second reader, keeps the load.
TEST_F(LirProgramTest, WordsReadOnceAreOperandsInMemory) {
    static const CallDescriptor twice{reinterpret_cast<uint64_t>(&seldom::twice),
                                      callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "twice"};
    enum class Shape { CompareRegister, CompareFirst, CompareStoreBetween, AddBack, XorBack64, AddReadAgain, CallLowHalf };
    struct Row {
        Shape shape;
        const char* folded;   // a line of the listing that must be there, or null
        const char* avoided;  // one that must not be there, or null
    };
    const char* const kCompareInMemory = "cmpl [^\n]*\\(rbp\\)";
    const Row rows[] = {
        {Shape::CompareRegister, kCompareInMemory, nullptr},
        {Shape::CompareFirst, kCompareInMemory, nullptr},
        {Shape::CompareStoreBetween, nullptr, kCompareInMemory},
        {Shape::AddBack, "addl -[0-9]+\\(rbp\\), 5", nullptr},
        {Shape::XorBack64, "xorq -[0-9]+\\(rbp\\)", nullptr},
        {Shape::AddReadAgain, nullptr, "addl -[0-9]+\\(rbp\\)"},
        {Shape::CallLowHalf, "movl -[0-9]+\\(rbp\\), eax", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.shape));
        Program p;
        LirIns* a = p.argi(0);
        LirIns* b = p.arg(1);
        LirIns* cells = p.w()->emitAlloc(16);
        p.w()->emitStore(LIR_sti, p.w()->emit1(LIR_q2i, b), cells, 0, 1);
        p.w()->emitStore(LIR_stq, b, cells, 8, 1);
        auto word = [&] { return p.w()->emitLoad(LIR_ldi, cells, 0, 1, LoadQualifier::Normal); };
        // A call that may write memory: a load after it reads the word, not the value stored.
        auto barrier = [&] {
            LirIns* args[1] = {b};
            p.w()->emitCall(&twice, args);
        };
        LirIns* result = nullptr;
        switch (row.shape) {
            case Shape::CompareRegister: result = p.w()->emit2(LIR_lti, a, word()); break;
            case Shape::CompareFirst: {
                LirIns* w = word();
                result = p.w()->emit2(LIR_lti, w, a);
                break;
            }
            case Shape::CompareStoreBetween: {
                LirIns* w = word();
                p.w()->emitStore(LIR_sti, p.imm(5), cells, 0, 1);
                result = p.w()->emit2(LIR_lti, a, w);
                break;
            }
            case Shape::AddBack:
                barrier();
                p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, word(), p.imm(5)), cells, 0, 1);
                barrier();
                result = word();
                break;
            case Shape::XorBack64: {
                barrier();
                LirIns* q = p.w()->emitLoad(LIR_ldq, cells, 8, 1, LoadQualifier::Normal);
                p.w()->emitStore(LIR_stq, p.w()->emit2(LIR_xorq, q, p.w()->emitImmQuad(0x70000001, false)), cells, 8, 1);
                barrier();
                result = p.w()->emit1(LIR_q2i, p.w()->emit2(LIR_rshuq, p.w()->emitLoad(LIR_ldq, cells, 8, 1, LoadQualifier::Normal), p.imm(1)));
                break;
            }
            case Shape::AddReadAgain: {
                LirIns* w = word();
                p.w()->emitStore(LIR_sti, p.w()->emit2(LIR_addi, w, p.imm(5)), cells, 0, 1);
                result = p.w()->emit2(LIR_muli, w, word());
                break;
            }
            case Shape::CallLowHalf: {
                LirIns* args[1] = {b};
                p.w()->emitStore(LIR_sti, p.w()->emit1(LIR_q2i, p.w()->emitCall(&twice, args)), cells, 0, 1);
                result = p.w()->emit2(LIR_addi, word(), a);
                break;
            }
        }
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emit1(LIR_i2q, result));
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        if (row.folded) {
            EXPECT_TRUE(std::regex_search(code, std::regex(row.folded))) << code;
        }
        if (row.avoided) {
            EXPECT_FALSE(std::regex_search(code, std::regex(row.avoided))) << code;
        }
        for (auto [x, y] : {std::pair<int32_t, int64_t>{3, 4}, {4, 3}, {-7, -7}, {5, 0x1234567890ll}, {0, -1}}) {
            const int32_t low = int32_t(y);
            int64_t expected = 0;
            switch (row.shape) {
                case Shape::CompareRegister: expected = x < low; break;
                case Shape::CompareFirst: expected = low < x; break;
                case Shape::CompareStoreBetween: expected = x < low; break;
                case Shape::AddBack: expected = int32_t(uint32_t(low) + 5); break;
                case Shape::XorBack64: expected = int32_t(uint32_t((uint64_t(y) ^ 0x70000001ull) >> 1)); break;
                case Shape::AddReadAgain: expected = int32_t(uint32_t(low) * uint32_t(low + 5)); break;
                case Shape::CallLowHalf: expected = int32_t(uint32_t(int32_t(2 * y)) + uint32_t(x)); break;
            }
            EXPECT_EQ(fn(x, y), expected) << x << ", " << y;
        }
    }
}

namespace helpers {
int64_t plusOne(int64_t a) { return a + 1; }
// Each argument weighted by its position, so that a swapped or lost one shows.
int64_t sixArgs(int64_t a1, int64_t a2, int64_t a3, int64_t a4, int64_t a5, int64_t a6) {
    return a1 + 3 * a2 + 7 * a3 + 15 * a4 + 31 * a5 + 63 * a6;
}
}  // namespace helpers

// (x + 7i + from) ^ y for i from 0 to 5: values live across a join of two ways.
std::vector<LirIns*> sixLiveValues(Program& p, LirIns* x, LirIns* y, int64_t from) {
    std::vector<LirIns*> live;
    for (int i = 0; i < 6; ++i)
        live.push_back(
            p.w()->emit2(LIR_xorq, p.w()->emit2(LIR_addq, x, p.w()->emitImmQuad(uint64_t(i * 7 + from), false)), y));
    return live;
}

// The fast way of two that meet through *cell (the join cell when joinCell): 3x stored there
// unless x < 0, whose branch goes to the label placed next, where the slow way is written.
// The fast way's jump to the join.
LirIns* thriceUnlessNegative(Program& p, LirIns* x, bool joinCell, LirIns** cell) {
    *cell = p.w()->emitAlloc(8);
    if (joinCell) p.kit.buffer->joinCell = *cell;
    LirIns* slow = p.w()->emitBranch(LIR_jt, p.w()->emit2(LIR_ltq, x, p.w()->emitImmQuad(0, false)), nullptr);
    p.w()->emitStore(LIR_stq, p.w()->emit2(LIR_addq, x, p.w()->emit2(LIR_addq, x, x)), *cell, 0, 1);
    LirIns* done = p.w()->emitBranch(LIR_j, nullptr, nullptr);
    slow->setBranchTarget(p.w()->emit0(LIR_label));
    return done;
}

// Two ways that store one cell just before the label where they meet, its load right after:
// the value joins in a register (or in its slot, when a call follows), the join cell is not
// written, and any other cell still is, for a later read past another label.
TEST_F(LirProgramTest, TwoWaysMeetingThroughACellJoinInARegister) {
    static const CallDescriptor plusOne{reinterpret_cast<uint64_t>(&helpers::plusOne),
                                        callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "plusOne"};
    const struct {
        const char* what;
        bool joinCell;
        bool readAgain;
        bool call;
    } cases[] = {
        {"the join cell", true, false, false},
        {"the join cell, the value kept across a call", true, false, true},
        {"another cell, read again past a label", false, true, false},
        {"another cell, read again past a label and a call", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // v = x < 0 ? y + 7 : x * 3; r = v (+ plusOne(v)); (+ the cell again when y > 0); return r
        Program p;
        LirIns* x = p.arg(0);
        LirIns* y = p.arg(1);
        LirIns* cell = nullptr;
        LirIns* done = thriceUnlessNegative(p, x, c.joinCell, &cell);
        p.w()->emitStore(LIR_stq, p.w()->emit2(LIR_addq, y, p.w()->emitImmQuad(7, false)), cell, 0, 1);
        done->setBranchTarget(p.w()->emit0(LIR_label));
        LirIns* v = p.w()->emitLoad(LIR_ldq, cell, 0, 1, LoadQualifier::Normal);
        LirIns* r = v;
        if (c.call) {
            LirIns* args[1] = {v};
            r = p.w()->emit2(LIR_addq, v, p.w()->emitCall(&plusOne, args));
        }
        LirIns* sum = p.w()->emitAlloc(8);
        p.w()->emitStore(LIR_stq, r, sum, 0, 1);
        if (c.readAgain) {
            LirIns* skip = p.w()->emitBranch(LIR_jf, p.w()->emit2(LIR_gtq, y, p.w()->emitImmQuad(0, false)), nullptr);
            p.w()->emitStore(LIR_stq, p.w()->emit2(LIR_addq, r, p.w()->emitLoad(LIR_ldq, cell, 0, 1, LoadQualifier::Normal)),
                             sum, 0, 1);
            skip->setBranchTarget(p.w()->emit0(LIR_label));
        }
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitLoad(LIR_ldq, sum, 0, 1, LoadQualifier::Normal));
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_NE(p.log.text().find("<= joined"), std::string::npos) << p.log.text();
        for (const int64_t a : {5, -5})
            for (const int64_t b : {4, -40}) {
                const int64_t joined = a < 0 ? b + 7 : a * 3;
                int64_t expected = c.call ? 2 * joined + 1 : joined;
                if (c.readAgain && b > 0) expected += joined;
                EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), a, b), expected) << a << " " << b;
            }
    }
}

// A slow way whose call takes the values live across the join in orders of its own (each
// value in another argument register than the fast way holds it in), with a constant and the
// program's arguments among them, and a second call after it: every branch to it brings each
// value where the slow way reads it, from a register or, where the fast way has none free,
// from the value's slot.
TEST_F(LirProgramTest, ASlowWayTakesEachValueFromWhereTheFastWayHoldsIt) {
    static const CallDescriptor sixArgs{
        reinterpret_cast<uint64_t>(&helpers::sixArgs),
        callSignature(kCallQuad, {kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallQuad, kCallQuad}, false), kAccessAll,
        "sixArgs"};
    static const CallDescriptor plusOne{reinterpret_cast<uint64_t>(&helpers::plusOne),
                                        callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "plusOne"};
    // Which live value (6, 7: x and y; 8: a constant) each argument is, first argument first.
    const struct {
        const char* what;
        int order[6];
        bool secondCall;
    } cases[] = {
        {"in order", {0, 1, 2, 3, 4, 5}, false},
        {"reversed", {5, 4, 3, 2, 1, 0}, false},
        {"rotated", {1, 2, 3, 4, 5, 0}, true},
        {"the arguments swapped among them", {7, 6, 0, 1, 2, 3}, false},
        {"a constant and a value twice", {8, 2, 2, 5, 7, 6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        LirIns* x = p.arg(0);
        LirIns* y = p.arg(1);
        std::vector<LirIns*> live = sixLiveValues(p, x, y, 1);
        live.push_back(x);
        live.push_back(y);
        live.push_back(p.w()->emitImmQuad(1000, false));
        LirIns* cell = nullptr;
        LirIns* done = thriceUnlessNegative(p, x, true, &cell);
        LirIns* args[6];
        for (int i = 0; i < 6; ++i) args[5 - i] = live[size_t(c.order[i])];  // the last argument first
        LirIns* r = p.w()->emitCall(&sixArgs, args);
        if (c.secondCall) {
            LirIns* again[1] = {r};
            r = p.w()->emitCall(&plusOne, again);
        }
        p.w()->emitStore(LIR_stq, r, cell, 0, 1);
        done->setBranchTarget(p.w()->emit0(LIR_label));
        LirIns* sum = p.w()->emitLoad(LIR_ldq, cell, 0, 1, LoadQualifier::Normal);
        for (int i = 0; i < 8; ++i) sum = p.w()->emit2(LIR_addq, sum, live[size_t(i)]);
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, sum), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (const int64_t a : {int64_t(5), int64_t(-5), int64_t(-123456789)})
            for (const int64_t b : {int64_t(4), int64_t(-40)}) {
                int64_t values[9];
                for (int i = 0; i < 6; ++i) values[i] = (a + i * 7 + 1) ^ b;
                values[6] = a;
                values[7] = b;
                values[8] = 1000;
                int64_t expected = 3 * a;
                if (a < 0) {
                    const int64_t* v = values;
                    const int* o = c.order;
                    expected =
                        helpers::sixArgs(v[o[0]], v[o[1]], v[o[2]], v[o[3]], v[o[4]], v[o[5]]) + (c.secondCall ? 1 : 0);
                }
                for (int i = 0; i < 8; ++i) expected += values[i];
                EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), a, b), expected) << a << " " << b;
            }
    }
}

// An overflow branch's first operand, read there for the last time, is made in the result's
// register, which a call's argument register fixes here: plusOne((x ^ 5) op y), or the
// branch's constant past the range.
TEST_F(LirProgramTest, AnOverflowBranchMakesItsLastReadOperandInItsResultsRegister) {
    static const CallDescriptor plusOne{reinterpret_cast<uint64_t>(&helpers::plusOne),
                                        callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "plusOne"};
    constexpr int64_t kJumped = 0x7a7a;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (const LirOpcode op : {LIR_addjovq, LIR_subjovq}) {
        SCOPED_TRACE(lirName(op));
        Program p;
        LirIns* a = p.w()->emit2(LIR_xorq, p.arg(0), p.w()->emitImmQuad(5, false));
        LirIns* r = p.w()->emitOverflowBranch(op, a, p.arg(1), nullptr);
        LirIns* args[1] = {r};
        p.w()->emit1(LIR_retq, p.w()->emitCall(&plusOne, args));
        r->setBranchTarget(p.w()->emit0(LIR_label));
        LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitImmQuad(kJumped, false));
        auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        // The sum is made where the call takes it: no copy into rdi after it.
        EXPECT_EQ(code.find("movq rdi, "), std::string::npos) << code;
        const bool add = op == LIR_addjovq;
        EXPECT_EQ(fn(1, 2), add ? 7 : 3);
        EXPECT_EQ(fn(-6, -7), add ? -7 : 7);
        EXPECT_EQ(fn(kMax ^ 5, add ? 1 : -1), kJumped);
    }
}

// The slow way of two that meet at a label (one or two calls, no branch), which the fast way
// jumps over, is written to the cold area and jumps back: the fast way falls through to the
// label, and the branch's own moves, where the slow way wants a value in another register,
// fall through into the slow way. Its calls save and reload the registers they clobber, so
// that the fast way writes no stack copy of the values live across them. With values live
// across both ways, in a register join or through memory, every input gets what the ways in
// place give; a way that may take more than a portion of the cold area gets a portion of
// its size.
TEST_F(LirProgramTest, TheSlowWayOfAJoinLiesApartAndTheFastWayFallsThroughToTheJoin) {
    static const CallDescriptor plusOne{reinterpret_cast<uint64_t>(&helpers::plusOne),
                                        callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "plusOne"};
    static const CallDescriptor coldPlusOne{reinterpret_cast<uint64_t>(&helpers::plusOne),
                                            callSignature(kCallQuad, {kCallQuad}, false) | CallDescriptor::kColdBit,
                                            kAccessAll, "plusOne"};
    const struct {
        const char* what;
        int calls;
        bool joinCell;
        bool cold;
    } cases[] = {
        {"one call, through memory", 1, false, false},
        {"one call, in a register join", 1, true, false},
        {"two calls, through memory", 2, false, false},
        {"two calls, in a register join", 2, true, false},
        // Their saves and reloads may take more than a portion of the cold area holds.
        {"two cold calls, in a register join", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // live_i = (x + 7i) ^ y; v = x < 0 ? plusOne(y) (+ plusOne again) : 3x; return v + sum of live_i
        Program p;
        LirIns* x = p.arg(0);
        LirIns* y = p.arg(1);
        std::vector<LirIns*> live = sixLiveValues(p, x, y, 0);
        LirIns* cell = nullptr;
        LirIns* done = thriceUnlessNegative(p, x, c.joinCell, &cell);
        LirIns* r = y;
        for (int i = 0; i < c.calls; ++i) {
            LirIns* args[1] = {r};
            r = p.w()->emitCall(c.cold ? &coldPlusOne : &plusOne, args);
        }
        p.w()->emitStore(LIR_stq, r, cell, 0, 1);
        done->setBranchTarget(p.w()->emit0(LIR_label));
        LirIns* sum = p.w()->emitLoad(LIR_ldq, cell, 0, 1, LoadQualifier::Normal);
        for (LirIns* v : live) sum = p.w()->emit2(LIR_addq, sum, v);
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, sum), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        const std::string code = p.log.text();
        // The slow way, and before it the branch's moves where it has any.
        EXPECT_LE(testing::occurrences(code, "## BEGIN cold path"), 2u) << code;
        // The only jump is the slow way's back to the join, and the fast way's branch to the
        // slow way moves no register and the fast way stores none.
        EXPECT_EQ(testing::occurrences(code, "  jmp "), 1u) << code;
        EXPECT_EQ(testing::occurrences(code, "merging registers (union)"), 0u) << code;
        EXPECT_EQ(testing::occurrences(code, "<= spill"), 0u) << code;
        for (const int64_t a : {5, -5, 0})
            for (const int64_t b : {4, -40}) {
                int64_t expected = a < 0 ? b + c.calls : 3 * a;
                for (int i = 0; i < 6; ++i) expected += (a + i * 7) ^ b;
                EXPECT_EQ(p.callChecked(reinterpret_cast<void*>(fn), a, b), expected) << a << " " << b;
            }
    }
}

// The stack check's compare of the frame's floor with a limit in memory reads the stack
// pointer and the limit where they are: one compare, no register for either.
TEST_F(LirProgramTest, TheStackFloorIsComparedWithALimitInMemoryAsTheStackPointer) {
    static uint64_t limit = 0;
    Program p;
    LirIns* floor = p.w()->emitAlloc(0);
    LirIns* bound = p.w()->emitLoad(LIR_ldq, p.w()->emitImmQuad(reinterpret_cast<uint64_t>(&limit), false), 0, 1,
                                    LoadQualifier::Normal);
    LirIns* below = p.w()->emit2(LIR_ltuq, floor, bound);
    LirIns* last = p.w()->emit1(LIR_reti, below);
    auto fn = reinterpret_cast<I64>(p.assemble(last, Assembler::kLogVerbose));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    EXPECT_NE(p.log.text().find("cmpq rsp, 0("), std::string::npos) << p.log.text();
    EXPECT_EQ(p.log.text().find("leaq"), std::string::npos) << p.log.text();
    volatile char here = 0;
    const uint64_t sp = reinterpret_cast<uint64_t>(&here);
    for (const auto& [at, expected] : {std::pair{sp - 65536, 0}, std::pair{sp + 65536, 1}}) {
        limit = at;
        EXPECT_EQ(int32_t(fn(0, 0)), expected) << at;
    }
}

// A load from a pointer plus a constant reads at the pointer with the constant in its
// displacement when nothing else needs the sum; the sum is still made where it is used as
// well. Each word read is the one at that address.
TEST_F(LirProgramTest, LoadsFromASumWithAConstantReadTheRightWord) {
    int64_t words[6] = {10, 11, 12, 13, 14, 15};
    struct Case {
        const char* what;
        bool sumReturnedToo;
        bool sumMade;
    };
    for (const Case& c : {Case{"the load alone", false, false}, Case{"the sum returned as well", true, true}}) {
        SCOPED_TRACE(c.what);
        Program p;
        LirIns* base = p.arg(0);
        LirIns* sum = p.w()->emit2(LIR_addq, base, p.w()->emitImmQuad(16, false));
        LirIns* word = p.w()->emitLoad(LIR_ldq, sum, 8, 1, LoadQualifier::Normal);
        // word + (sum - base) when the sum is returned too: 13 + 16.
        LirIns* result = c.sumReturnedToo ? p.w()->emit2(LIR_addq, word, p.w()->emit2(LIR_subq, sum, base)) : word;
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, result), Assembler::kLogVerbose));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(fn(reinterpret_cast<int64_t>(words), 0), c.sumReturnedToo ? 13 + 16 : 13);
        EXPECT_EQ(p.log.text().find("addq") != std::string::npos, c.sumMade) << p.log.text();
    }
}

// An int that a 32-bit product, shift, conditional move or compare made is widened without
// a move of its own: its upper half must be clear, whatever the operands' were.
TEST_F(LirProgramTest, ThirtyTwoBitResultsWidenToTheirUnsignedValues) {
    struct Case {
        const char* what;
        LirOpcode op;
        int64_t a, b;
        uint64_t expected;
    };
    const Case cases[] = {
        {"product", LIR_muli, -3, 5, 0xFFFFFFF1u},
        {"left shift", LIR_lshi, -1, 4, 0xFFFFFFF0u},
        {"arithmetic right shift", LIR_rshi, -16, 2, 0xFFFFFFFCu},
        {"logical right shift", LIR_rshui, -16, 2, 0x3FFFFFFCu},
        {"compare", LIR_lti, int64_t(0xFFFFFFFF00000001ll), 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        LirIns* v = p.w()->emit2(c.op, p.argi(0), p.argi(1));
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, p.w()->emit1(LIR_ui2uq, v))));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(uint64_t(fn(c.a, c.b)), c.expected);
    }
    // The conditional move, either way.
    for (int64_t x : {int64_t(1), int64_t(5)}) {
        Program p;
        LirIns* cond = p.w()->emit2(LIR_lti, p.argi(0), p.imm(3));
        LirIns* v = p.w()->emit3(LIR_cmovi, cond, p.argi(1), p.imm(-2));
        auto fn = reinterpret_cast<I64>(p.assemble(p.w()->emit1(LIR_retq, p.w()->emit1(LIR_ui2uq, v))));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(uint64_t(fn(x, -7)), x < 3 ? 0xFFFFFFF9u : 0xFFFFFFFEu) << x;
    }
}

namespace helpers {
int gPureCalls = 0;
int gImpureCalls = 0;
int64_t countedPure(int64_t a) { return ++gPureCalls, a; }
int64_t countedImpure(int64_t a) { return ++gImpureCalls, a; }
}  // namespace helpers

// A call whose result nobody reads is dropped only when it is pure: an impure one is made
// all the same, for what it does; a pure one whose result is read is made too.
TEST_F(LirProgramTest, OnlyAPureCallWhoseResultNobodyReadsIsLeftOut) {
    static const CallDescriptor pure{reinterpret_cast<uint64_t>(&helpers::countedPure),
                                     callSignature(kCallQuad, {kCallQuad}, true), kAccessNone, "pure"};
    static const CallDescriptor impure{reinterpret_cast<uint64_t>(&helpers::countedImpure),
                                       callSignature(kCallQuad, {kCallQuad}, false), kAccessAll, "impure"};
    struct Case {
        const CallDescriptor* callee;
        bool resultRead;
        int pureCalls, impureCalls;
    };
    const Case cases[] = {
        {&pure, false, 0, 0},
        {&pure, true, 1, 0},
        {&impure, false, 0, 1},
        {&impure, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.callee->name) + (c.resultRead ? " read" : " unread"));
        helpers::gPureCalls = helpers::gImpureCalls = 0;
        Program p;
        LirIns* a = p.arg(0);
        LirIns* args[1] = {a};
        LirIns* result = p.w()->emitCall(c.callee, args);
        LirIns* last = p.w()->emit1(LIR_retq, c.resultRead ? result : p.w()->emit2(LIR_addq, a, p.arg(1)));
        void* fn = p.assemble(last);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(p.callChecked(fn, 20, 22), c.resultRead ? 20 : 42);
        EXPECT_EQ(helpers::gPureCalls, c.pureCalls);
        EXPECT_EQ(helpers::gImpureCalls, c.impureCalls);
    }
}

// A live mark on a stack area keeps the area's slots from the mark up to the area's last
// use, without a register: the instructions between hold it in the slot line only.
TEST_F(LirProgramTest, ALiveMarkOnAnAreaKeepsItsSlotsWithoutARegister) {
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        Program p;
        LirIns* x = p.argi(0);
        LirIns* area = p.w()->emitAlloc(8);
        p.w()->emitStore(LIR_sti, x, area, 0, 1);
        LirIns* sum = p.w()->emit2(LIR_addi, x, x);
        if (marked) p.w()->emit1(LIR_livei, area);
        LirIns* last = p.w()->emit1(LIR_reti, sum);
        const uint32_t flags =
            Assembler::kLogVerbose | Assembler::kLogSlots | Assembler::kLogRegisters | Assembler::kLogLir;
        auto fn = reinterpret_cast<I64>(p.assemble(last, flags));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        EXPECT_EQ(fn(20, 0), 40);
        char ref[LirPrinter::kRefBufSize];
        const std::string held = "(" + std::string(p.kit.printer->formatRef(ref, area, true)) + ")";
        const std::string indent(26, ' ');
        std::vector<std::string> lines;
        {
            std::istringstream in(p.log.text());
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        // The log comes in the walk's order, last instruction first: the slot line printed
        // last before the sum's listing line is the one the sum was lowered with.
        const std::string sumHead = "    " + std::string(p.kit.printer->formatRef(ref, sum, true)) + " = ";
        const auto sumLine = std::find_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(sumHead, 0) == 0; });
        ASSERT_NE(sumLine, lines.end()) << p.log.text();
        const auto slotLine = std::find_if(std::make_reverse_iterator(sumLine), lines.rend(),
                                           [&](const std::string& l) { return l.rfind(indent + "AR", 0) == 0; });
        ASSERT_NE(slotLine, lines.rend()) << p.log.text();
        EXPECT_EQ(slotLine->find(held) != std::string::npos, marked) << p.log.text();
        for (const std::string& l : lines)
            if (l.rfind(indent + "RR", 0) == 0) EXPECT_EQ(l.find(held), std::string::npos) << p.log.text();
    }
}

}  // namespace
}  // namespace corvex
