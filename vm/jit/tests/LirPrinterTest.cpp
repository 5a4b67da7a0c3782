/*
 * Checks the exact text LirPrinter gives for names, constants, addresses and whole instruction
 * lines. Tests emit LIR through a LirKit's writer and compare what its printer returns with
 * literal strings; nothing emitted here is assembled or run. The printer keeps state: an
 * instruction gets its numbered name when it is first printed or looked up, and keeps it. The
 * order of the checks within one kit therefore decides the expected numbers, and a fresh kit
 * starts them again at 1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::LirKit;

// Spells a pointer with the C library's own %p, so the expected strings hold wherever the static
// arrays are placed.
std::string addr(const void* p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

TEST(LirPrinterTest, NamesAreGivenOnFirstUseAndKept) {
    LirKit k(0, false);
    LirIns* a = k.w->emitImmInt(1, false);
    LirIns* b = k.w->emitImmInt(2, false);
    LirIns* c = k.w->emitImmInt(3, false);
    EXPECT_STREQ(k.printer->lookupName(a), "immi1");
    EXPECT_STREQ(k.printer->lookupName(b), "immi2");
    EXPECT_STREQ(k.printer->lookupName(c), "immi3");
    EXPECT_STREQ(k.printer->lookupName(a), "immi1");
    // The opcode name ends in a digit, so an underscore parts it from its number: dotf4_1, but
    // immi1. Given names follow the same rule below: env2, but r12_2.
    LirIns* f4 = k.w->emit2(LIR_dotf4, a, b);
    EXPECT_STREQ(k.printer->lookupName(f4), "dotf4_1");

    LirIns* e1 = k.param(0);
    LirIns* e2 = k.param(1);
    LirIns* s1 = k.param(2);
    LirIns* s2 = k.param(3);
    // Unlike names made from an opcode, a given name has no number at its first use; the second
    // instruction to ask for it gets 2.
    k.printer->addName(e1, "env");
    k.printer->addName(e2, "env");
    k.printer->addName(s1, "r12");
    k.printer->addName(s2, "r12");
    EXPECT_STREQ(k.printer->lookupName(e1), "env");
    EXPECT_STREQ(k.printer->lookupName(e2), "env2");
    EXPECT_STREQ(k.printer->lookupName(s1), "r12");
    EXPECT_STREQ(k.printer->lookupName(s2), "r12_2");
    // e1 already has a name, so this request changes nothing.
    k.printer->addName(e1, "other");
    EXPECT_STREQ(k.printer->lookupName(e1), "env");

    // A call is named after its descriptor, not its opcode. The address 0x1000 is only a
    // placeholder, as the call is never made.
    static const CallDescriptor eq{0x1000, callSignature(kCallInt32, {kCallQuad, kCallQuad}, true), 0, "String_equals"};
    LirIns* args[2] = {e1, e2};
    EXPECT_STREQ(k.printer->lookupName(k.w->emitCall(&eq, args)), "String_equals1");
}

TEST(LirPrinterTest, ImmediatesShowTheirValues) {
    struct Case {
        const char* name;
        std::function<LirIns*(LirWriter*)> make;
        const char* ref;
        const char* line;
    };
    const float lanes[4] = {1, 2.5f, -3, 0};
    // In a reference the value follows the name between comment marks; in the instruction's own
    // line it stands bare. Ints switch from decimal to hex between 9999 and 10000 (0x2710), and
    // -10000 shows its 32-bit pattern, 0xffffd8f0. A constant emitted as blind ends in an
    // exclamation mark.
    const Case cases[] = {
        {"big int", [](LirWriter* w) { return w->emitImmInt(10000, false); }, "immi1/*0x2710*/", "immi1 = immi 0x2710"},
        {"negative int", [](LirWriter* w) { return w->emitImmInt(-10000, false); }, "immi1/*0xffffd8f0*/",
         "immi1 = immi 0xffffd8f0"},
        {"small int", [](LirWriter* w) { return w->emitImmInt(9999, false); }, "immi1/*9999*/", "immi1 = immi 9999"},
        {"quad", [](LirWriter* w) { return w->emitImmQuad(uint64_t(-5), false); }, "immq1/*-5LL*/", "immq1 = immq -5LL"},
        {"blind", [](LirWriter* w) { return w->emitImmInt(7, true); }, "immi1/*7*/ !", "immi1 = immi 7 !"},
        {"double", [](LirWriter* w) { return w->emitImmDouble(0.5, false); }, "immd1/*0.5*/", "immd1 = immd 0.5"},
        {"float4", [&](LirWriter* w) { return w->emitImmFloat4(lanes, false); }, "immf4_1/*1,2.5,-3,0*/",
         "immf4_1 = immf4 1,2.5,-3,0"},
    };
    for (const Case& c : cases) {
        // A kit for each case, so that every expected name can end in 1.
        LirKit k(LirBufferWriter::kBlindingBit, false);
        LirIns* ins = c.make(k.w);
        EXPECT_EQ(k.ref(ins), c.ref) << c.name;
        EXPECT_EQ(k.text(ins), c.line) << c.name;
    }
}

TEST(LirPrinterTest, AddressesInsideNamedRangesShowNameAndOffset) {
    LirKit k(0, false);
    static char core[2688];
    k.printer->addAddrRange(core, sizeof core, 0, "core");
    k.printer->addAddrRange(core, 5, 0, "ignored");  // same start: kept as it was
    char buf[LirPrinter::kRefBufSize];
    // Had the 5-byte range replaced the first one, offset 64 would lie outside it and no name
    // would be printed.
    EXPECT_EQ(std::string(k.printer->formatAddr(buf, core + 64)), addr(core + 64) + " core+64");
    // At offset 0 the name stands alone, without +0.
    EXPECT_EQ(std::string(k.printer->formatAddr(buf, core)), addr(core) + " core");
    // The end is exclusive: one past the last byte is a bare address.
    EXPECT_EQ(std::string(k.printer->formatAddr(buf, core + sizeof core)), addr(core + sizeof core));
    static uint64_t table[16];
    // With shift 3 both size and offset count 8-byte elements. &table[5] lies 40 bytes in, past 16
    // bytes but within 16 elements, and 40 >> 3 gives table+5.
    k.printer->addAddrRange(table, 16, 3, "table");
    EXPECT_EQ(std::string(k.printer->formatAddr(buf, &table[5])), addr(&table[5]) + " table+5");
}

TEST(LirPrinterTest, AnAddressIsNamedWhateverOrderTheRangesWereAddedIn) {
    static char block[4096];
    struct Range {
        size_t offset;
        const char* name;
    };
    // Orders in which a later range sits above, below or on both sides of the first.
    const std::vector<std::vector<Range>> orders = {
        {{0, "a"}, {1000, "b"}, {2000, "c"}},
        {{1000, "b"}, {2000, "c"}, {0, "a"}},
        {{2000, "c"}, {0, "a"}, {1000, "b"}},
        {{1000, "b"}, {0, "a"}, {2000, "c"}},
    };
    for (const auto& order : orders) {
        LirKit k(0, false);
        // The ranges cover bytes 0-499, 1000-1499 and 2000-2499 of the block, whatever the order.
        for (const Range& r : order) k.printer->addAddrRange(block + r.offset, 500, 0, r.name);
        char buf[LirPrinter::kRefBufSize];
        EXPECT_EQ(std::string(k.printer->formatAddr(buf, block + 64)), addr(block + 64) + " a+64");
        EXPECT_EQ(std::string(k.printer->formatAddr(buf, block + 1064)), addr(block + 1064) + " b+64");
        // 2499 is the last byte of c.
        EXPECT_EQ(std::string(k.printer->formatAddr(buf, block + 2499)), addr(block + 2499) + " c+499");
        // 700 lies in the gap between a and b. Finding the nearest start below is not enough:
        // without a check against the size this would print as a+700.
        EXPECT_EQ(std::string(k.printer->formatAddr(buf, block + 700)), addr(block + 700));
    }
}

TEST(LirPrinterTest, ConstantAddressesPrintWithTheirRange) {
    LirKit k(0, false);
    static char core[2688];
    k.printer->addAddrRange(core, sizeof core, 0, "core");
    // A quad whose value falls in a named range prints as an address, not as a decimal with LL.
    LirIns* q = k.w->emitImmQuad(reinterpret_cast<uint64_t>(core + 64), false);
    EXPECT_EQ(k.ref(q), "immq1/*" + addr(core + 64) + " core+64*/");
}

TEST(LirPrinterTest, InstructionLines) {
    LirKit k(0, false);
    static const CallDescriptor direct{0x1000, callSignature(kCallDouble, {kCallQuad, kCallInt32}, false), 0, "f"};
    static const CallDescriptor indirect{0, callSignature(kCallInt32, {kCallQuad, kCallQuad}, false), kAccessAll,
                                         "icalli"};
    // The access set 5 is 1 and 4, printed as .v.o. The load with 2 and the store with 4 below
    // show .t and .o alone.
    static const CallDescriptor some{0x1000, callSignature(kCallNone, {kCallQuad}, false), 5, "g"};
    LirWriter* w = k.w;
    LirIns* p = k.param(0);
    LirIns* x = w->emit1(LIR_q2i, p);
    LirIns* label = w->emit0(LIR_label);
    // Only the first of the two targets is set, so the second prints as unpatched.
    LirIns* tbl = w->emitJumpTable(x, 2);
    tbl->jumpTargets()[0] = label;
    // Argument arrays hold the last argument first, so {x, p} prints as ( paramq1 q2i1 ). For the
    // indirect call the array's last entry is the call target, shown in square brackets.
    LirIns* cargs[2] = {x, p};
    LirIns* iargs[2] = {p, x};
    LirIns* gargs[1] = {p};
    struct Case {
        LirIns* ins;
        const char* line;
    };
    // All instructions exist before the first is printed, so numbers follow the rows: moving a row
    // can change the names expected in others. The i2f under the swizzle is never printed itself,
    // which is why minf starts at i2f1. An area of 10 bytes prints as 12, rounded up to a multiple
    // of 4. The swizzle 0x1B is read two bits at a time from the low end: 3, 2, 1, 0.
    const Case cases[] = {
        {p, "paramq1 = paramq 0 rdi"},
        {w->emitParam(6, 0), "paramq2 = paramq 6"},
        {w->emitParam(1, 1), "paramq3 = paramq 1 r12"},
        {w->emitAlloc(10), "allocp1 = allocp 12"},
        {x, "q2i1 = q2i paramq1"},
        {label, "label1:"},
        {w->emitLoad(LIR_ldi, p, 8, 2, LoadQualifier::Volatile), "ldi1 = ldi.t/v paramq1[8]"},
        {w->emitLoad(LIR_ldq, p, -8, 3, LoadQualifier::Const), "ldq1 = ldq.all/c paramq1[-8]"},
        {w->emitStore(LIR_sti, x, p, 4, 4), "sti.o paramq1[4] = q2i1"},
        {w->emitCall(&direct, cargs), "f1 = calld.none #f ( paramq1 q2i1 )"},
        {w->emitCall(&indirect, iargs), "icalli1 = calli.all [q2i1] ( paramq1 )"},
        {w->emitCall(&some, gargs), "g1 = callv.v.o #g ( paramq1 )"},
        {w->emitBranch(LIR_j, nullptr, nullptr), "j -> unpatched"},
        {w->emitBranch(LIR_jt, x, label), "jt q2i1 -> label1"},
        {tbl, "jtbl q2i1 [ label1 unpatched ]"},
        {w->emitGuard(LIR_xt, x, nullptr), ""},
        {w->emitOverflowGuard(LIR_addxovi, x, x, nullptr), ""},
        {w->emitOverflowBranch(LIR_subjovi, x, x, label), "subjovi1 = subjovi q2i1, q2i1 ; ovf -> label1"},
        {w->emit3(LIR_cmovi, x, x, x), "cmovi1 = cmovi q2i1 ? q2i1 : q2i1"},
        {w->emitSwizzle(w->emit1(LIR_f2f4, w->emit1(LIR_i2f, x)), 0x1B), "swzf4 f2f4_1, 3|2|1|0"},
        {w->emit1(LIR_reti, x), "reti q2i1"},
        {w->emitComment("hello"), "------------------------------ # hello"},
        {w->emit2(LIR_addi, x, x), "addi1 = addi q2i1, q2i1"},
        // The operations that write code of their own print as what they compute.
        {w->emit2(LIR_modd, w->emit1(LIR_i2d, x), w->emit1(LIR_i2d, x)), "modd1 = modd i2d1, i2d2"},
        {w->emit2(LIR_minf, w->emit1(LIR_i2f, x), w->emit1(LIR_i2f, x)), "minf1 = minf i2f1, i2f2"},
        {w->emit2(LIR_maxf, w->emit1(LIR_i2f, x), w->emit1(LIR_i2f, x)), "maxf1 = maxf i2f3, i2f4"},
        {w->emit0(LIR_memfence), "memfence"},
        {w->emit0(LIR_specfence), "specfence"},
        {w->emit1(LIR_line, x), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(k.text(c.ins), c.line) << lirName(c.ins->opcode());
}

TEST(LirPrinterTest, LongTargetListsStopAtTheBufferEnd) {
    LirKit k(0, false);
    LirIns* x = k.w->emit1(LIR_q2i, k.param(0));
    LirIns* label = k.w->emit0(LIR_label);
    k.printer->addName(label, std::string(150, 'n').c_str());  // names are cut to 99 characters
    EXPECT_EQ(std::string(k.printer->lookupName(label)).size(), 99u);
    // Twenty names of 99 characters need about 2000, which must stay more than kInsBufSize for the
    // list to be cut.
    LirIns* tbl = k.w->emitJumpTable(x, 20);
    for (int i = 0; i < 20; ++i) tbl->jumpTargets()[i] = label;
    std::string line = k.text(tbl);
    EXPECT_LT(line.size(), LirPrinter::kInsBufSize);
    // A missing closing bracket shows that the list was cut, while the line's beginning is intact.
    EXPECT_NE(line.back(), ']');
    EXPECT_EQ(line.find("jtbl q2i1 [ nnn"), 0u);
}

}  // namespace
}  // namespace corvex
