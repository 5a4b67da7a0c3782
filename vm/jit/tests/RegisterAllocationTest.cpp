/*
 * Drives the x64 assembler's register allocation by hand on small pieces of LIR and checks the
 * registers, spill slots and listing text that come out; none of the emitted code is run. Code is
 * written from its end towards its start, so a test first asks for a value's register, as a use
 * would, then evicts it, and takes the result register at the definition last. An eviction
 * therefore writes the reload that the code already written below it needs. Spill slots, the
 * release of code memory and the ordering of simultaneous register moves have cases of their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/tests/LirTestKit.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {
namespace {

using testing::LirKit;

// One assembler over one code memory and one LIR kit per test. The assembler keeps pointers to the
// memory, the log, the printer and the list of lines, so all of them have to outlive it.
class RegisterAllocationTest : public HeapFixture {
protected:
    void SetUp() override {
        HeapFixture::SetUp();
        memory = std::make_unique<JitCodeMemory>();
        // With the blinding bit set in the configuration, each constant's own flag decides whether
        // it is blinded, so one kit yields both sorts.
        kit = std::make_unique<LirKit>(LirBufferWriter::kBlindingBit, false);
        a = std::make_unique<Assembler>(memory.get(), &log, Assembler::kLogVerbose);
        a->setOutputList(&lines);
        a->setPrinter(kit->printer);
        // The tests call the allocator directly, without assembling a whole method, so the chunk
        // that reloads and spills are written into has to be there beforehand.
        a->ensureCodeChunk();
    }
    void TearDown() override {
        // The assembler is finished and destroyed while the memory and the kit it points to still
        // exist; the heap goes last, after everything built on it.
        a->finish();
        a.reset();
        memory.reset();
        kit.reset();
        HeapFixture::TearDown();
    }
    // The listing text of every emitted instruction, in address order, without addresses.
    std::vector<std::string> code() const {
        std::vector<std::string> texts;
        for (const std::string& l : lines) texts.push_back(l.substr(l.find("  ") + 2));
        return texts;
    }
    // A 32-bit value read from memory. Unlike an unblinded constant it cannot be rebuilt from its
    // instruction, so evicting it costs a stack slot.
    LirIns* loaded(int disp) {
        return kit->w->emitLoad(LIR_ldi, kit->param(0), disp, 1, LoadQualifier::Normal);
    }

    std::unique_ptr<JitCodeMemory> memory;
    std::unique_ptr<LirKit> kit;
    std::unique_ptr<Assembler> a;
    StringJitLog log;
    std::vector<std::string> lines;
};

TEST_F(RegisterAllocationTest, HintsAndCalleeSavedRegistersComeFirst) {
    // The descriptor serves only to give the call an int result, which is what ties it to rax;
    // nothing is called at 0x1000.
    static const CallDescriptor f{0x1000, callSignature(kCallInt32, {}, false), 0, "f"};
    LirIns* call = kit->w->emitCall(&f, nullptr);
    EXPECT_EQ(a->getRegisterFor(call, regs::kGeneral & regs::kManaged), RAX);
    LirIns* v = loaded(0);
    // With no hint of its own, a loaded value gets a callee-saved register, which survives calls:
    // rbx, then r12 since rbx is still held. The argument and the double below go to rsi and xmm0
    // instead.
    EXPECT_EQ(a->getRegisterFor(v, regs::kGeneral & regs::kManaged), RBX);
    LirIns* w = loaded(4);
    EXPECT_EQ(a->getRegisterFor(w, regs::kGeneral & regs::kManaged), R12);
    LirIns* p = kit->w->emitParam(1, 0);
    EXPECT_EQ(a->getRegisterFor(p, regs::kGeneral & regs::kManaged), RSI);
    LirIns* d = kit->w->emitLoad(LIR_ldd, kit->param(0), 0, 1, LoadQualifier::Normal);
    EXPECT_EQ(a->getRegisterFor(d, regs::kXmm), XMM0);
}

TEST_F(RegisterAllocationTest, VictimsAreTheCheapestAndTheLowestAmongEquals) {
    struct Case {
        const char* name;
        bool firstIsImm;
        bool secondIsImm;
        int32_t immValue;
        bool blind;
        // The first value sits in rax and the second in rcx, so the register the third one
        // receives tells which of the two was evicted.
        int expectedVictim;  // register whose value is evicted
    };
    // A constant that can be rebuilt is cheaper to evict than a value needing a slot. Blinding
    // takes that advantage away outside a signed byte: 200 has to be reloaded like a loaded value,
    // so age decides and rax goes, while 100 fits and is evicted from rcx.
    const Case cases[] = {
        {"two immediates: the lower register", true, true, 5, false, RAX},
        {"an immediate before a loaded value", false, true, 5, false, RCX},
        {"the value used longest ago among loaded values", false, false, 0, false, RAX},
        {"a blinded large immediate is not rebuilt", false, true, 200, true, RAX},
        {"a blinded small immediate is", false, true, 100, true, RCX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One more than the second constant, so that the two are different values, such as 6 and
        // 5.
        LirIns* first = c.firstIsImm ? kit->w->emitImmInt(c.immValue + 1, c.blind) : loaded(8);
        LirIns* second = c.secondIsImm ? kit->w->emitImmInt(c.immValue, c.blind) : loaded(16);
        RegisterSet two = regs::bit(RAX) | regs::bit(RCX);
        ASSERT_EQ(a->getRegisterFor(first, two), RAX);
        ASSERT_EQ(a->getRegisterFor(second, two), RCX);
        LirIns* third = loaded(24);
        EXPECT_EQ(a->getRegisterFor(third, two), c.expectedVictim);
        LirIns* victim = c.expectedVictim == RAX ? first : second;
        EXPECT_FALSE(victim->inReg());
        // The assembler is shared by the cases: without this the next one would not find rax and
        // rcx free.
        a->dropAllRegisters();
    }
}

TEST_F(RegisterAllocationTest, RestoresRebuildOrReloadTheValue) {
    struct Case {
        const char* name;
        std::function<LirIns*(LirWriter*, LirIns*)> make;
        // A single register, so that the expected text can name it.
        RegisterSet allowed;
        std::vector<std::string> code;
    };
    // Slot n lies at rbp - 4n, and a value is addressed by its highest slot. An int in slot 1 is
    // at -4(rbp), a double in slots 1 and 2 at -8(rbp), and the 16-byte area in slots 1 to 4 at
    // -16(rbp). The area is not loaded: its value is its address, hence the leaq.
    const Case cases[] = {
        {"immi", [](LirWriter* w, LirIns*) { return w->emitImmInt(7, false); }, regs::bit(RAX), {"movl eax, 7"}},
        {"blinded immi outside a byte: from its slot",
         [](LirWriter* w, LirIns*) { return w->emitImmInt(1000, true); }, regs::bit(RAX), {"movl eax, -4(rbp)"}},
        {"immq", [](LirWriter* w, LirIns*) { return w->emitImmQuad(0x100000000ull, false); }, regs::bit(RAX),
         {"movq rax, 0x100000000"}},
        {"immd from its copy among the code's constants",
         [](LirWriter* w, LirIns*) { return w->emitImmDouble(1.5, false); }, regs::bit(XMM1), {"movsd xmm1, "}},
        {"immf4 from its copy", [](LirWriter* w, LirIns*) {
             const float lanes[4] = {1, 2, 3, 4};
             return w->emitImmFloat4(lanes, false);
         }, regs::bit(XMM3), {"movaps xmm3, "}},
        {"blinded immd from its slot", [](LirWriter* w, LirIns*) { return w->emitImmDouble(1.5, true); },
         regs::bit(XMM1), {"movsd xmm1, -8(rbp)"}},
        {"loaded double from its slot",
         [](LirWriter* w, LirIns* p) { return w->emitLoad(LIR_ldd, p, 0, 1, LoadQualifier::Normal); },
         regs::bit(XMM2), {"movsd xmm2, -8(rbp)"}},
        {"allocp", [](LirWriter* w, LirIns*) { return w->emitAlloc(16); }, regs::bit(RDX), {"leaq rdx, -16(rbp)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new assembler for each case starts with no slot taken, which the expected offsets
        // depend on.
        JitCodeMemory mem;
        LirKit k(LirBufferWriter::kBlindingBit, false);
        std::vector<std::string> out;
        Assembler asm1(&mem, &log, Assembler::kLogVerbose);
        asm1.setOutputList(&out);
        asm1.setPrinter(k.printer);
        asm1.ensureCodeChunk();
        LirIns* v = c.make(k.w, k.param(0));
        asm1.getRegisterFor(v, c.allowed);
        asm1.evictValue(v);
        std::vector<std::string> got;
        for (const std::string& l : out) got.push_back(l.substr(l.find("  ") + 2));
        ASSERT_EQ(got.size(), c.code.size());
        // Only the start is compared: what follows is the place of a constant's copy or the
        // restore note.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].substr(0, c.code[i].size()), c.code[i]);
        EXPECT_NE(out.back().find("<= restore"), std::string::npos);
        asm1.finish();
    }
}

// The code below expects the value in rax. Asking for an xmm register makes xmm0 its home for the
// code above, joined to rax by one copy and without a stack slot.
TEST_F(RegisterAllocationTest, AnOperandNeededInAnotherKindOfRegisterIsMoved) {
    LirIns* q = loaded(0);
    ASSERT_EQ(a->getRegisterFor(q, regs::bit(RAX)), RAX);
    int x = a->getRegisterFor(q, regs::kXmm);
    EXPECT_EQ(x, XMM0);
    std::vector<std::string> got = code();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "movq rax, xmm0");  // executes after the definition: the code below finds it in rax
}

TEST_F(RegisterAllocationTest, ResultsAreSpilledRightAfterTheirDefinition) {
    LirIns* v = kit->w->emitLoad(LIR_ldq, kit->param(0), 0, 1, LoadQualifier::Normal);
    a->getRegisterFor(v, regs::bit(RCX));
    a->evictValue(v);  // reloaded from its slot further down
    // The value has only its slot by now, so the definition may write any allowed register, here
    // rdx, and a store to the slot follows it. That store is written after the reload but comes
    // first in address order.
    EXPECT_EQ(a->takeResultRegister(v, regs::bit(RDX)), RDX);
    std::vector<std::string> got = code();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 17), "movq -8(rbp), rdx");
    EXPECT_NE(got[0].find("<= spill"), std::string::npos);
    EXPECT_EQ(got[1].substr(0, 17), "movq rcx, -8(rbp)");
    a->releaseValue(v);
    EXPECT_FALSE(v->inReg());
    EXPECT_FALSE(v->inSlot());
    // A quad takes two slots, 1 and 2; its release has to clear the higher one as well.
    EXPECT_EQ(a->slots().owner[2], nullptr);
}

TEST_F(RegisterAllocationTest, AQueuedNoteGoesWithTheNextLinePrinted) {
    // A restore whose load does not fit: the chunk switch prints its line first, and the
    // note goes with that line rather than with the joining jump written after it.
    JitCodeMemory small;
    std::vector<std::string> out;
    // Blocks this small fill up after a few instructions, which brings the chunk switch about at
    // once.
    Assembler b(&small, &log, Assembler::kLogVerbose, 64);
    b.setOutputList(&out);
    b.setPrinter(kit->printer);
    b.ret();
    while (b.room() >= 8) b.alu32Imm8(X64Alu::Add, RAX, 1);
    LirIns* v = loaded(0);
    ASSERT_EQ(b.getRegisterFor(v, regs::bit(RCX)), RCX);
    b.evictValue(v);
    int withNote = 0;
    for (const std::string& l : out) {
        if (l.find("<= restore") == std::string::npos) continue;
        ++withNote;
        // A position of 0 means that the line begins with the chunk switch's text.
        EXPECT_EQ(l.rfind("newpage ", 0), 0u) << l;
    }
    EXPECT_EQ(withNote, 1);
    ASSERT_NE(b.finish(), nullptr);
}

TEST_F(RegisterAllocationTest, SlotRunsAreAlignedAndTheAreaIsBounded) {
    SpillSlots& s = a->slots();
    LirIns* i1 = loaded(0);
    LirIns* i2 = loaded(4);
    LirIns* i3 = loaded(8);
    EXPECT_EQ(s.reserve(i1), 1);
    EXPECT_EQ(s.reserve(i2), 2);
    EXPECT_EQ(s.reserve(i3), 3);
    s.owner[1] = s.owner[3] = nullptr;  // slot 2 taken, 1 and 3 free, highest 3
    LirIns* d = kit->w->emitLoad(LIR_ldd, kit->param(0), 0, 1, LoadQualifier::Normal);
    // A run ends at a multiple of its length, which keeps its offset aligned. The pair 1 and 2 is
    // blocked by slot 2, and the new run goes wholly above the highest slot, 3. It therefore takes
    // 5 and 6, at -24(rbp), and 4 stays empty.
    EXPECT_EQ(s.reserve(d), 6);
    EXPECT_EQ(s.owner[4], nullptr);
    EXPECT_EQ(s.owner[5], d);

    SpillSlots t;
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(t.reserve(i1), i);
    LirIns* f4 = kit->w->emitLoad(LIR_ldf4, kit->param(0), 0, 1, LoadQualifier::Normal);
    // Four slots have to end at a multiple of four. The run 5 to 8 would overlap slot 5, so 9 to
    // 12 are taken, at -48(rbp).
    EXPECT_EQ(t.reserve(f4), 12);
    EXPECT_EQ(t.owner[8], nullptr);
    EXPECT_EQ(t.owner[9], f4);
}

TEST_F(RegisterAllocationTest, ExhaustedSlotsSetErrorOne) {
    LirIns* v = loaded(0);
    // Reserving does not look for a slot the instruction already has, so one value can fill the
    // whole area.
    for (int i = 1; i <= 4095; ++i) ASSERT_EQ(a->slots().reserve(v), i);
    LirIns* w = loaded(4);
    a->stackOffsetOf(w);
    EXPECT_EQ(a->errorCode(), Assembler::kErrorSlotsExhausted);
    // Index 0 means no slot: running out is reported through the error code, and the value is left
    // without one.
    EXPECT_EQ(w->slotIndex(), 0);
}

// A failed assembly gives back every block it wrote into, across several chunks' worth of
// small blocks, and leaves no chunk writable.
TEST_F(RegisterAllocationTest, AFailedAssemblyLeavesNoCodeBehind) {
    JitCodeMemory own;
    Assembler b(&own, &log, 0, 64);
    b.ret();
    for (int i = 0; i < 200; ++i) b.alu32Imm8(X64Alu::Add, RAX, 1);
    // Shows that memory was really taken, without which the checks after the failure would prove
    // nothing.
    ASSERT_GT(own.total(), 0u);
    LirIns* v = loaded(0);
    for (int i = 1; i <= 4095; ++i) ASSERT_EQ(b.slots().reserve(v), i);
    b.stackOffsetOf(loaded(4));
    ASSERT_EQ(b.errorCode(), Assembler::kErrorSlotsExhausted);
    EXPECT_EQ(b.finish(), nullptr);
    EXPECT_EQ(own.writableChunkCount(), 0u);
    // Everything free again: one block spans the whole chunk.
    uint8_t *s, *e;
    own.alloc(s, e, 0);
    EXPECT_EQ(size_t(e - s), own.chunkSize() - 2 * JitCodeMemory::kHeaderBytes);
    // The total is a single chunk, so the allocation above was not met by adding another beside
    // one still held.
    EXPECT_EQ(own.total(), own.chunkSize());
}

TEST_F(RegisterAllocationTest, CallsKeepCalleeSavedValuesAndReloadTheRest) {
    LirIns* saved = loaded(0);
    LirIns* imm = kit->w->emitImmInt(3, false);
    LirIns* scratch = loaded(4);
    LirIns* result = loaded(8);
    EXPECT_EQ(a->getRegisterFor(saved, regs::bit(RBX)), RBX);
    EXPECT_EQ(a->getRegisterFor(imm, regs::bit(R12)), R12);
    EXPECT_EQ(a->getRegisterFor(scratch, regs::bit(RSI)), RSI);
    EXPECT_EQ(a->getRegisterFor(result, regs::bit(RAX)), RAX);
    // The set passed in names the result's register, which the call itself defines and so is not
    // evicted. The constant leaves r12 although the call preserves it, since rebuilding it costs
    // no slot.
    a->evictForCall(regs::bit(RAX));
    EXPECT_TRUE(saved->inReg());
    EXPECT_FALSE(imm->inReg());
    EXPECT_FALSE(scratch->inReg());
    EXPECT_TRUE(result->inReg());
}

TEST_F(RegisterAllocationTest, ParametersStartInTheirArrivalRegisters) {
    LirIns* r12 = kit->w->emitParam(1, 1);
    kit->buffer->stateParam = kit->w->emitParam(0, 0);
    a->assignCalleeSavedParams(kit->buffer);
    a->assignArgumentParams(kit->buffer);
    EXPECT_EQ(r12->reg(), R12);
    EXPECT_EQ(kit->buffer->stateParam->reg(), RDI);
    // A callee-saved register's entry value gets a slot even while it is still in its register.
    a->reserveCalleeSavedParamSlots(kit->buffer);
    EXPECT_TRUE(r12->inSlot());
}

// A cold call leaves the values of the registers it clobbers where they are: each is
// reloaded from its register's save cell after the call and written there before it, so
// that none needs a stack copy of its own (which its definition would have to write).
TEST_F(RegisterAllocationTest, ColdCallsSaveTheRegistersTheyClobberAroundThemselves) {
    LirIns* saved = loaded(0);
    LirIns* imm = kit->w->emitImmInt(3, false);
    LirIns* scratch = loaded(4);
    LirIns* number = kit->w->emitLoad(LIR_ldd, kit->param(0), 8, 1, LoadQualifier::Normal);
    LirIns* result = loaded(16);
    EXPECT_EQ(a->getRegisterFor(saved, regs::bit(RBX)), RBX);
    EXPECT_EQ(a->getRegisterFor(imm, regs::bit(RDI)), RDI);
    EXPECT_EQ(a->getRegisterFor(scratch, regs::bit(RSI)), RSI);
    EXPECT_EQ(a->getRegisterFor(number, regs::bit(XMM0 + 2)), XMM0 + 2);
    EXPECT_EQ(a->getRegisterFor(result, regs::bit(RAX)), RAX);
    Assembler::ColdSave saves[32];
    // Called before the save because code is written backwards: the reloads written here execute
    // after the call. rbx survives the call and rax holds its result, so neither is among the
    // saves.
    const int count = a->reloadAroundColdCall(regs::bit(RAX), saves);
    // The rebuildable constant is rebuilt after the call; rsi and xmm2 are reloaded.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(saves[0].reg, RSI);
    EXPECT_EQ(saves[1].reg, XMM0 + 2);
    EXPECT_FALSE(imm->inReg());
    EXPECT_TRUE(saved->inReg());
    EXPECT_TRUE(result->inReg());
    // The arguments would be placed here; then the registers are written to their cells.
    a->saveAroundColdCall(saves, count);
    // The values keep their registers for the code above the call as well, so their definitions
    // have no slot to write.
    EXPECT_EQ(scratch->reg(), RSI);
    EXPECT_EQ(number->reg(), XMM0 + 2);
    for (LirIns* v : {scratch, number, saved}) EXPECT_FALSE(v->inSlot());
    EXPECT_NE(a->saveCellOffset(RSI), a->saveCellOffset(XMM0 + 2));
    // An ordinary call evicts them: their reloads read their own slots.
    a->evictForCall(regs::bit(RAX));
    EXPECT_TRUE(scratch->inSlot());
    EXPECT_TRUE(number->inSlot());
}

// Moves made as if at once, put one after another: each target ends with what its source
// held before any move, and no register but the targets and the spare ones changes; a cycle
// with no spare register of its kind gives -1.
TEST(RegisterMoveOrder, MovesMadeInTurnGiveWhatTheyWouldGiveAtOnce) {
    using Move = Assembler::RegisterMove;
    const int x0 = XMM0, x1 = XMM0 + 1, x2 = XMM0 + 2;
    const struct {
        const char* what;
        std::vector<Move> moves;
        RegisterSet spare;
        // Each cycle costs one extra move, which parks a value in a spare register: a swap of rax
        // and rcx can go rsi from rax, rax from rcx, rcx from rsi, three moves for two. A chain
        // needs none when each register is read before it is overwritten.
        int expected;  // moves made, or -1
    } cases[] = {
        {"a chain", {{RAX, RCX}, {RCX, RDX}, {RDX, RBX}}, 0, 3},
        {"a swap", {{RAX, RCX}, {RCX, RAX}}, regs::bit(RSI), 3},
        {"a cycle of three and a chain into it", {{RAX, RCX}, {RCX, RDX}, {RDX, RAX}, {RSI, RAX}}, regs::bit(R8), 5},
        {"two swaps", {{RAX, RCX}, {RCX, RAX}, {RDX, RSI}, {RSI, RDX}}, regs::bit(R8) | regs::bit(R9), 6},
        {"a floating swap beside a general one",
         {{x0, x1}, {x1, x0}, {RAX, RCX}, {RCX, RAX}},
         regs::bit(x2) | regs::bit(R8),
         6},
        {"a swap without a spare", {{RAX, RCX}, {RCX, RAX}}, 0, -1},
        {"a floating swap with a general spare alone", {{x0, x1}, {x1, x0}}, regs::bit(R8), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Move order[64];
        const int n = Assembler::orderRegisterMoves(c.moves.data(), int(c.moves.size()), c.spare, order);
        ASSERT_EQ(n, c.expected);
        if (n < 0) continue;
        int held[32];
        // Every register starts with 100 plus its own number, so a value found later tells which
        // register it came from. General and xmm registers share one numbering below 32.
        for (int r = 0; r < 32; ++r) held[r] = 100 + r;
        for (int i = 0; i < n; ++i) held[order[i].dst] = held[order[i].src];
        RegisterSet targets = 0;
        for (const Move& m : c.moves) {
            EXPECT_EQ(held[m.dst], 100 + m.src) << m.dst << " from " << m.src;
            targets |= regs::bit(m.dst);
        }
        for (int r = 0; r < 32; ++r)
            if (!(targets & regs::bit(r)) && !(c.spare & regs::bit(r))) EXPECT_EQ(held[r], 100 + r) << r;
    }
}

}  // namespace
}  // namespace corvex
