// The x86-64 back end's code stream and instruction emitters. Code is generated backwards:
// every emitter writes its instruction directly below the code pointer and moves the pointer
// down, taking a fresh code chunk (joined by a jump) when the current one is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vm/exec/JitNoise.h"
#include "vm/jit/JitCodeMemory.h"
#include "vm/jit/JitLog.h"
#include "vm/jit/lir/LirBuffer.h"
#include "vm/jit/lir/LirPrinter.h"
#include "vm/jit/x64/RegisterState.h"

namespace corvex {

// Register numbers: 0-15 general registers in hardware order, 16-31 xmm0-xmm15.
enum X64Register : int {
    RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15,
    XMM0 = 16, XMM1, XMM2, XMM3, XMM4, XMM5, XMM6, XMM7, XMM8, XMM9, XMM10, XMM11, XMM12, XMM13, XMM14, XMM15
};

// Condition codes in hardware numbering (the low nibble of Jcc, SETcc and CMOVcc).
enum class X64Cond : uint8_t {
    O = 0x0, NO = 0x1, B = 0x2, AE = 0x3, E = 0x4, NE = 0x5, BE = 0x6, A = 0x7,
    P = 0xA, NP = 0xB, L = 0xC, GE = 0xD, LE = 0xE, G = 0xF
};
X64Cond invert(X64Cond c);
// How a conditional jump's listing names its condition: by the flags it reads, or, for an
// integer compare, by the compare's sense ("jl" when it holds, "jnl" when it does not).
enum class JumpSpelling : uint8_t { Flags, WhenTrue, WhenFalse };

enum class X64Alu : uint8_t { Add, Sub, Sbb, And, Or, Xor, Cmp, Mov };
enum class X64Shift : uint8_t { Shr, Sar, Shl };
enum class X64Sse : uint8_t { Div, Mul, Add, Sub, Min, Max, Sqrt, And, AndNot, Or };
enum class X64Extend : uint8_t { ZeroByte, ZeroShort, SignByte, SignShort };

// Register name tables by operand width.
const char* x64Name64(int r);
const char* x64Name32(int r);
const char* x64Name16(int r);
const char* x64Name8(int r);
// ah, ch, dh, bh: the second byte of rax..rbx (r 0-3).
const char* x64NameHigh8(int r);

struct GuardRecord;

// The unit the assembler turns into code: a LIR buffer and its last instruction.
struct Fragment {
    LirBuffer* buffer = nullptr;
    LirIns* lastIns = nullptr;
    uint8_t* codeStart = nullptr;
    // Just past the frame's push and move (the frame's size is set there); the code start
    // when the code makes no frame.
    uint8_t* patchEntry = nullptr;
    uint32_t exitCount = 0;
    // With exit counting (kLogCountExits): the label whose every pass adds 1 to loopCounter,
    // and where each exit's counter lies (the code generator owns the exit records).
    LirIns* loopLabel = nullptr;
    uint32_t* loopCounter = nullptr;
    uint32_t* (*exitCounter)(GuardRecord* record) = nullptr;
    // Where an exit record keeps the location of its exit's jump to the shared epilogue, so
    // that the jump can later be sent straight to the exit's target (null: not kept).
    uint8_t** (*exitJumpSlot)(GuardRecord* record) = nullptr;
    // A stack area whose place in the frame the code's caller needs (an exception frame that
    // a throw finds the code's frame from): its offset from the frame base, set when it has
    // one, and the bytes the frame reserves below the base (0 for code that makes no frame).
    LirIns* locatedArea = nullptr;
    int32_t locatedAreaOffset = 0;
    bool locatedAreaPlaced = false;
    uint32_t frameBytes = 0;
};

class Assembler {
public:
    // With kLogVerbose: before each instruction, the values in stack slots and in registers.
    static constexpr uint32_t kLogSlots = 0x1;
    static constexpr uint32_t kLogRegisters = 0x2;
    static constexpr uint32_t kLogVerbose = 0x4;  // print every emitted instruction
    static constexpr uint32_t kLogBytes = 0x8;    // with its bytes
    static constexpr uint32_t kLogLir = 0x10;     // each LIR instruction among the code it became
    static constexpr uint32_t kLogCountExits = 0x100;  // exits and the loop label count their passes
    // The flags above that the core's verbose mask sets by the same bits.
    static constexpr uint32_t kLogFromVerbose = kLogSlots | kLogRegisters | kLogVerbose | kLogBytes | kLogLir;
    static constexpr int kErrorSlotsExhausted = 1;
    static constexpr int kErrorLabelNeverPlaced = 2;
    static constexpr int kErrorBranchRange = 3;
    // An instruction this back end does not lower yet: the method stays interpreted.
    static constexpr int kErrorUnsupported = 4;
    // With kLogBytes, the column where an instruction's text starts (address and bytes before it).
    static constexpr size_t kBytesColumn = 45;
    // Longest listing line; what lies beyond is cut.
    static constexpr size_t kLineChars = 8191;

    // chunkLimit: bytes asked of the code memory per chunk (0: a whole free block).
    Assembler(JitCodeMemory* memory, JitLog* log, uint32_t logFlags, size_t chunkLimit = 0);

    uint8_t* codePointer() const { return m_code; }
    int errorCode() const { return m_error; }
    // Bytes left below the code pointer in the current chunk.
    size_t room() const { return size_t(m_code - m_chunkFloor); }
    // Lines of verbose output go to this list (address order) instead of the log.
    void setOutputList(std::vector<std::string>* list) { m_outputList = list; }

    void ensureCodeChunk();
    // Ends the code stream: spare chunk space goes back, the code becomes executable. Returns
    // the entry (the lowest instruction), or null when an error was recorded (code discarded).
    uint8_t* finish();
    // Whether two code addresses can be joined by a 32-bit displacement.
    static bool fitsRel32(const uint8_t* from, const uint8_t* to);
    // The relative reaches a jump or call may take from the code pointer: none with the
    // long-branch switch on.
    bool reachesRel8(const uint8_t* target) const { return !m_longBranches && target && fitsInt8(target - m_code); }
    bool reachesRel32(const uint8_t* target) const { return !m_longBranches && target && fitsRel32(m_code, target); }

    // Emitters; register arguments are X64Register numbers.
    void push(int r);
    void pop(int r);
    void notl(int r);
    void negl(int r);
    void idivl(int r);
    void shiftByCl(X64Shift op, bool quad, int r);
    void shiftByImm(X64Shift op, bool quad, int r, int count);
    // SETcc (e, l, le, g, ge, b, be, a, ae and the parity forms).
    void setcc(X64Cond cond, int r);
    // The byte operations of a floating equality, on r 0-3 (the registers with a high byte):
    // setnp into r's high byte, and r's low byte ANDed with its high byte.
    void setnpHigh(int r);
    void andbLowHigh(int r);
    void alu32(X64Alu op, int r1, int r2);
    void alu64(X64Alu op, int r1, int r2);
    void imull(int r1, int r2);
    void movaps(int r1, int r2);
    void unpcklps(int r1, int r2);
    // CMOV on the negation of cond (cmovlne... moves when the compared condition fails).
    void cmovNot32(X64Cond cond, int r1, int r2);
    void cmovNot64(X64Cond cond, int r1, int r2);
    void movsxd(int r1, int r2);
    void movzx8(int r1, int r2);
    void xorps(int r);
    void xorps(int r1, int r2);
    void sseDouble(X64Sse op, int r1, int r2);
    void sseFloat(X64Sse op, int r1, int r2);
    void ssePacked(X64Sse op, int r1, int r2);
    void cvtsq2sd(int xmm, int r);
    void cvtsq2ss(int xmm, int r);
    void cvtsi2sd(int xmm, int r);
    void cvtsi2ss(int xmm, int r);
    void cvtss2sd(int r1, int r2);
    void cvtsd2ss(int r1, int r2);
    void cvttss2si(int r, int xmm);
    void cvttsd2si(int r, int xmm);
    void ucomiss(int r1, int r2);
    void ucomisd(int r1, int r2);
    void movqFromXmm(int r, int xmm);
    void movqToXmm(int xmm, int r);
    void movdToXmm(int xmm, int r);
    void pmovmskb(int r, int xmm);
    void cmpneqps(int r1, int r2);
    // CMPPS with its predicate (0 eq, 1 lt, 2 le, 4 neq): each lane all ones where it holds.
    void cmpps(int r1, int r2, uint8_t predicate);
    // The low 64 bits of r2 into the high 64 bits of r1.
    void movlhps(int r1, int r2);
    // The x87 forms of the floating remainder.
    void fldq(int32_t disp, int base);
    void fstpq(int32_t disp, int base);
    void fstpSt1();
    void fprem();
    void fnstsw(int32_t disp, int base);
    void testbMemImm(int32_t disp, int base, uint8_t imm);
    void addqMemImm8(int32_t disp, int base, int8_t imm);
    // add, sub, and, or or xor of a constant to the word at base + disp (32 or 64 bits).
    void aluMemImm(X64Alu op, bool quad, int32_t disp, int base, int32_t imm);
    // test r32, imm32.
    void testlImm(int r, int32_t imm);
    // op disp(base), r: the memory word combined with a register (add, sub, and, or, xor).
    void aluMemReg(X64Alu op, bool quad, int32_t disp, int base, int r);
    // jmp [rsp]: to the address on top of the stack.
    void jmpStackTop();
    // jmp through the 8-byte entry index of a table: one at a 32-bit absolute address, or one
    // whose address base holds (never r13 or rbp, whose code without a displacement means
    // that there is no base).
    void jmpTable(int index, const uint8_t* table);
    void jmpTable(int index, int base);
    // call to the next instruction, which pushes its address.
    void callNext();
    void pshufd(int r1, int r2, uint8_t shuffle);
    void movlImm(int r, int32_t imm);
    void alu32Imm(X64Alu op, int r, int32_t imm);
    void alu64Imm(X64Alu op, int r, int32_t imm);
    void alu32Imm8(X64Alu op, int r, int8_t imm);
    void alu64Imm8(X64Alu op, int r, int8_t imm);
    void movqImm32(int r, int32_t imm);
    void imuli(int r1, int r2, int32_t imm);
    void imulqi(int r1, int r2, int32_t imm);
    void movqImm64(int r, uint64_t imm);
    void leaRip(int r, int32_t disp);
    void leal(int r, int32_t disp, int base);
    void leaq(int r, int32_t disp, int base);
    void movlLoad(int r, int32_t disp, int base);
    void movqLoad(int r, int32_t disp, int base);
    void movbStore(int32_t disp, int base, int value);
    void movsStore(int32_t disp, int base, int value);
    void movlStore(int32_t disp, int base, int value);
    void movqStore(int32_t disp, int base, int value);
    // A 32-bit constant stored; the 64-bit form stores it sign-extended.
    void movlStoreImm(int32_t disp, int base, int32_t imm);
    void movsStoreImm(int32_t disp, int base, int16_t imm);
    void movbStoreImm(int32_t disp, int base, int8_t imm);
    void movqStoreImm32(int32_t disp, int base, int32_t imm);
    // A word in memory compared with a constant (the 8-bit form when the constant fits).
    void cmplMemImm(int32_t disp, int base, int32_t imm);
    void cmpqMemImm(int32_t disp, int base, int32_t imm);
    // cmp r, [base + disp] and cmp [base + disp], r (32 or 64 bits).
    void cmpRegMem(bool quad, int r, int32_t disp, int base);
    void cmpMemReg(bool quad, int32_t disp, int base, int r);
    void loadExtend(X64Extend kind, int r, int32_t disp, int base);
    // ldi, ldq, ldd and sti, stq, std at disp + base + (index << shift).
    void loadIndexed(LirOpcode op, int r, int32_t disp, int base, int index, int shift);
    // r = disp + base + (index << shift), in 64 bits.
    void leaqIndexed(int r, int32_t disp, int base, int index, int shift);
    // r = index << shift + disp, with no base.
    void leaqScaled(int r, int32_t disp, int index, int shift);
    void storeIndexed(LirOpcode op, int32_t disp, int base, int index, int shift, int value);
    void movsdLoad(int xmm, int32_t disp, int base);
    void movsdStore(int32_t disp, int base, int xmm);
    void movssLoad(int xmm, int32_t disp, int base);
    void movssStore(int32_t disp, int base, int xmm);
    // Float and double arguments stored into the outgoing area at rsp + disp.
    void movsdStoreRsp(int32_t disp, int xmm);
    void movssStoreRsp(int32_t disp, int xmm);
    void movupsLoad(int xmm, int32_t disp, int base);
    void movupsStore(int32_t disp, int base, int xmm);
    // SSE operations on a constant in memory, addressed from the end of the instruction; the
    // caller has made sure that it lies within 32 bits of the code pointer and that the room
    // the instruction takes is there (constantInReach).
    void movsdLoadRip(int xmm, const uint8_t* constant);
    void movssLoadRip(int xmm, const uint8_t* constant);
    void movupsLoadRip(int xmm, const uint8_t* constant);
    void movapsLoadRip(int xmm, const uint8_t* constant);  // constant 16-byte aligned
    void xorpsRip(int xmm, const uint8_t* constant);       // constant 16-byte aligned
    void andpsRip(int xmm, const uint8_t* constant);       // constant 16-byte aligned
    // Jumps, calls and returns. A null target gets the patchable absolute form.
    void jmp(uint8_t* target);
    // A jump that patchBranch can later send anywhere in reach: never the 2-byte form.
    void jumpToPatchable(uint8_t* target);
    void jcc(X64Cond cond, uint8_t* target, JumpSpelling spelling = JumpSpelling::Flags);
    // Points the jump at `at` (a 6-byte jcc, a 5-byte jmp or the absolute FF 25 form) at
    // target, in memory the caller has made writable. Anything else, or a target out of the
    // jump's reach, is left alone and records kErrorBranchRange.
    void patchBranch(uint8_t* at, uint8_t* target);
    void call(uint8_t* target);
    void ret();
    // Later instructions do not start, even speculatively, before the earlier ones are done.
    void lfence();

    // ---- Assembling a fragment -------------------------------------------------------
    void startFragment(Fragment* fragment);
    void assemble(Fragment* fragment, LirFilter* reader);
    // The fragment's entry, or null (code discarded) when an error was recorded.
    uint8_t* finishFragment(Fragment* fragment);
    // Constants marked blind are never written verbatim: each is split by these random keys.
    void setBlindingKeys(uint32_t k32, uint64_t k64) {
        m_k32 = k32;
        m_k64 = k64;
    }
    // The compilation's random source, which the keys are drawn from.
    void setNoise(JitNoise* noise) { m_noise = noise; }
    // Draws fresh keys from the random source's device words.
    void enableBlinding();
    // Every jump, call and address load in its absolute form: no 8-bit or PC-relative reach.
    void setLongBranches(bool on) { m_longBranches = on; }
    // The instruction that made the back end decline, when errorCode() is kErrorUnsupported.
    LirIns* declined() const { return m_declined; }
    // The blocks of code memory the finished fragment's code lies in.
    const JitCodeMemory::Block* codeBlocks() const { return m_codeList; }

    // ---- Register state and allocation --------------------------------------------------
    RegisterState& registers() { return m_regs; }
    SpillSlots& slots() { return m_slots; }
    // Names values in the "<= restore" and "<= spill" notes of the verbose listing.
    void setPrinter(LirPrinter* printer) { m_printer = printer; }

    int getRegisterFor(LirIns* value, RegisterSet allowed);
    int getSpecificRegister(LirIns* value, int r) { return getRegisterFor(value, regs::bit(r)); }
    void getRegisterPair(RegisterSet allowedA, LirIns* a, int& ra, RegisterSet allowedB, LirIns* b, int& rb);
    int getBaseRegister(LirIns* base, int32_t& disp, RegisterSet allowed);
    void getValueAndBaseRegisters(RegisterSet allowedValue, LirIns* value, int& rv, RegisterSet allowedBase,
                                  LirIns* base, int& rb, int32_t& disp);
    int takeResultRegister(LirIns* value, RegisterSet allowed);
    void assignRegister(LirIns* value, int r);
    int32_t stackOffsetOf(LirIns* value);
    // The register a stack allocation's offset is from.
    static int frameBaseOf(const LirIns* alloc) { return alloc->isFrameFloor() ? RSP : RBP; }
    void evictValue(LirIns* value);
    void releaseValue(LirIns* value);
    void flushRegister(int r);
    void dropAllRegisters();
    void evictRegisters(RegisterSet mask);
    void evictForCall(RegisterSet keep);
    // Register treatment at a cold call: the values of the registers it clobbers (beside
    // keep) stay where they are; each is loaded back from its register's save cell after
    // the call, and the registers are written to their save cells before the call
    // (saveAroundColdCall, once the arguments are placed).
    struct ColdSave {
        int reg;
        LirIns* value;
    };
    int reloadAroundColdCall(RegisterSet keep, ColdSave* saves);
    void saveAroundColdCall(const ColdSave* saves, int count);
    // The frame offset of register r's save cell (one 8-byte cell per register, kept for
    // the fragment once taken).
    int32_t saveCellOffset(int r);
    void assignCalleeSavedParams(const LirBuffer* buffer);
    void assignArgumentParams(const LirBuffer* buffer);
    void reserveCalleeSavedParamSlots(const LirBuffer* buffer);

    bool canRematerialize(const LirIns* value) const;
    void rematerialize(LirIns* value, int r);
    void emitSpill(int r, int32_t disp, int words);
    void emitRegisterMove(int dst, int src);
    // A 64-bit constant into r; without clobberFlags the condition flags are left alone.
    void loadImm64(int r, uint64_t v, bool clobberFlags, bool hardened = false);
    // A 32-bit constant into r, split by the key when hardened.
    void loadImm32(int r, int32_t v, bool hardened);

private:
    struct LabelState {
        RegisterState regs;
        uint8_t* address;
    };
    struct Patch {
        uint8_t* branch;  // a jcc/jmp with a 32-bit displacement, or the absolute FF 25 form
        LirIns* label;
        bool conditional;  // the FF 25 form follows the inverted short jcc that skips it
    };
    void assembleBody(LirFilter* reader);
    void markLive(LirIns* ins);
    bool present(const LirIns* ins) const { return ins->inReg() || ins->inSlot(); }
    void decline(LirIns* ins);
    void swapCodeStreams();
    // Lowering of single instructions.
    void lowerParam(LirIns* ins);
    void lowerStackParam(LirIns* ins);
    void lowerReturn(LirIns* ins);
    void lowerImm(LirIns* ins);
    void lowerIntCondition(LirIns* ins);
    // The cmp of an integer compare's operands, which sets the flags its condition reads;
    // user is the instruction at whose place the cmp runs (the compare, a branch, a cmov).
    void compareIntOperands(LirIns* ins, LirIns* user);
    // Whether load, an operand of the compare, is one that the cmp can read from memory
    // itself: nothing else reads it and nothing can store between the load and user.
    bool loadReadAtCompare(LirIns* compare, LirIns* user, LirIns* load);
    // An equality of x & m with v, m a low mask, whose and nothing else reads: a test of
    // x's bits, or of x - v's (whose low bits are all 0 exactly when x's are v).
    bool compareMaskedBits(LirIns* compare, LirIns* masked, int32_t v);
    // Sets the flags a branch or guard on cond tests (NE: cond holds).
    void testCondition(LirIns* cond, LirIns* user);
    void lowerFloatCondition(LirIns* ins);
    // ucomisd or ucomiss of a floating compare's operands (swapped for lt and le, so that
    // every order test reads "above" or "above or equal", which unordered operands fail).
    void compareFloatOperands(LirIns* ins);
    // The four-float compare of eqf4 into the flags (ZF: all lanes equal), through g.
    void compareFloat4Operands(LirIns* ins, int g);
    void lowerIntArith(LirIns* ins, bool quad);
    // A shift by 1 to 3 summed with a constant (or or-ed with one below its bits) as one lea;
    // false when ins is not one.
    bool scaledWithConstant(LirIns* ins);
    // Whether op with the marked constant b is written as two immediates made with the
    // blinding key, instead of the constant built in a register.
    bool blindSplit(LirOpcode op, bool quad, const LirIns* a, const LirIns* b) const;
    // Whether an integer constant may be written as an instruction's immediate: unmarked, or
    // marked and within -128..127.
    static bool plainImmediate(const LirIns* k);
    void storeImm(uint8_t prefix, uint8_t rex, uint8_t op, int immBytes, const char* name, int32_t disp, int base,
                  int32_t imm);
    void lowerNegNot(LirIns* ins);
    void lowerSpecMask(LirIns* ins);
    void lowerConditionalMove(LirIns* ins);
    void lowerConversion(LirIns* ins);
    // Whether the register of an int value v is known to hold zeros in its upper half
    // (v was made by a 32-bit instruction; a helper's 32-bit result is not).
    static bool upperHalfClear(const LirIns* v);
    // For a use of v's register: rax alone when v is a call's word result not yet in a
    // register and rax is free (the result is then read where it arrives), else allowed.
    RegisterSet callResultSet(const LirIns* v, RegisterSet allowed) const;
    void lowerLoad(LirIns* ins);
    void lowerStore(LirIns* ins);
    // Two ways that meet at a label through a stack cell (each stores it just before the
    // label, one by falling in, the other by the label's only jump) and the cell's load just
    // after it: the load is left out and its value comes in through its register, each
    // store becoming a move into that register (false: no such join, lowered as written).
    bool joinInRegister(LirIns* load);
    bool storeIntoJoin(LirIns* store);
    // A store of a word read from the same place and changed by a constant, neither read by
    // anything else: one instruction on memory (false: not such a store).
    bool lowerReadModifyWrite(LirIns* store);
    void lowerCall(LirIns* ins);
    // divi and modi by a constant divisor.
    void lowerDivide(LirIns* ins);
    // divi and modi by a divisor in a register: 0 and -1 take their own path, never idiv.
    void lowerVariableDivide(LirIns* a, LirIns* b);
    void lowerOverflowGuard(LirIns* ins);
    void lowerOverflowBranch(LirIns* ins);
    // The add, sub or mul of an overflow guard or branch, whose flags the jo reads.
    void lowerOverflowArithmetic(LirIns* ins);
    // Floating point and four-float values.
    void lowerFloatArith(LirIns* ins);
    void lowerFloatSign(LirIns* ins);
    void lowerFloatRoot(LirIns* ins);
    void lowerDotProduct(LirIns* ins);
    void lowerFloat4Equal(LirIns* ins);
    void lowerFloat4Build(LirIns* ins);
    void lowerFloatConditionalMove(LirIns* ins);
    void lowerRemainderDouble(LirIns* ins);
    void lowerImmFloat4(LirIns* ins, int r);
    // The copy of the 16 bytes (lo, hi) that an instruction written next reaches, the room for
    // it made: the fragment's constants that code reads from memory lie 16-byte aligned below
    // the code of their chunk, one copy per value and chunk, written with the code while the
    // chunk is writable. Null when the chunk has no room for a copy (a small set limit).
    const uint8_t* constantInReach(uint64_t lo, uint64_t hi);
    // xmm = the constant (lo, hi) with the load of op (immd: movsd, immf: movss, immf4:
    // movaps); false when no copy is in reach, and nothing written.
    bool loadPooledConstant(LirOpcode op, int xmm, uint64_t lo, uint64_t hi);
    // A 32-bit pattern into lane 0 of xmm (all four lanes with broadcast), through a
    // general scratch register.
    void loadLanePattern(int xmm, uint32_t bits, bool broadcast, bool hardened = false);
    // A register for one of several operands read by one sequence: it keeps clear of the
    // registers the others took (an operand repeated shares its register).
    int operandRegister(LirIns* v, RegisterSet allowed, RegisterSet& taken);
    // Saving and resuming around an interrupt check.
    void lowerSavePc(LirIns* ins);
    void lowerRestorePc();
    void lowerPushState();
    void lowerPopState();
    // Branches, labels and exits.
    void lowerLabel(LirIns* ins);
    void lowerJump(LirIns* target);
    void lowerBranch(LirIns* ins);
    // Paths that seldom run and that a conditional branch falls into (a dead end closed by
    // unreachable, or a cold call that joins again at the branch's target) go to a cold area
    // at the bottom of the chunk: the branch jumps to them instead, so that the code that
    // runs falls through. The branch whose fall-through path ends at end (after: the label
    // that follows, the branch's target), with one or two calls (calls[0], the last, and
    // calls[1] or null) and constants between them; else null.
    static LirIns* coldPathBranch(LirIns* end, LirIns* after, LirIns** calls);
    // At the end of such a path (the walk goes backwards): its code goes to the cold area
    // when there is room for it there.
    void startColdPath(LirIns* ins, LirIns* after);
    // The slow way of two that meet at a label (after), when the fast way ends with the only
    // jump there and the slow way starts at a label only forward branches reach: its code
    // goes to the cold area and jumps back, the fast way falls through to the label, and the
    // slow way's entry takes the registers from where the fast way keeps them at the join.
    // The slow way holds no branch or label and at most two calls.
    void startColdJoin(LirIns* ins, LirIns* after);
    // At the slow way's entry label (the walk goes backwards): its registers' assignment.
    void enterColdJoin(LirIns* label);
    // Writes go to the cold area, which has room for most bytes (false: no room, no change).
    bool enterColdArea(size_t most);
    void leaveColdArea();
    // The same at a cold path's start (the walk goes backwards), listed: where the path starts.
    uint8_t* leaveColdPath();
    // Lists the written part of a chunk (its code from code on, and what lies below its floor:
    // cold portions and constants) with the method and gives back the rest.
    void keepChunk(uint8_t* start, uint8_t* end, uint8_t* floor, uint8_t* code);
    // A branch on a floating compare, on the compare's flags.
    void lowerFloatBranch(bool onFalse, LirIns* cond, LirIns* target);
    // The jumps that take a branch on the flags of its condition's compare: on cond, also on
    // orIf when set, never on unlessIf when set (a short jump past the first). A floating
    // equality needs two: equal is ZF set with PF clear, and unordered sets both.
    struct FlagTest {
        X64Cond cond;
        bool hasOrIf = false;
        X64Cond orIf = X64Cond::O;
        bool hasUnlessIf = false;
        X64Cond unlessIf = X64Cond::O;
        JumpSpelling spelling = JumpSpelling::Flags;  // of cond
    };
    // What a branch on cond (taken when cond is false with onFalse) tests, after testCondition.
    static FlagTest flagTest(const LirIns* cond, bool onFalse);
    // The jumps of t to a code address.
    void jumpOn(const FlagTest& t, uint8_t* target);
    // The jumps of t to a label, with the register assignment both edges agree on.
    void conditionalJumpTo(const FlagTest& t, LirIns* label);
    // The jumps of t to the slow way of a cold join (entry, whose code is written): the
    // registers go from where the fast way holds them to where the slow way wants them in a
    // stub of the cold area, so that the fast way moves, spills and reloads nothing for the
    // slow way. False, with nothing written, where a value has no place to come from.
    bool jumpToColdEntry(const FlagTest& t, LirIns* entry);

public:
    // Register moves to be made as if at once (each target once, no move onto its own
    // source), in an order that makes them one after another: into order (room for twice
    // count), through registers of spare where they meet in cycles. The count, or -1 when
    // a cycle finds no spare register of its kind.
    struct RegisterMove {
        int dst;
        int src;
    };
    static int orderRegisterMoves(const RegisterMove* moves, int count, RegisterSet spare, RegisterMove* order);

private:
    void lowerGuard(LirIns* ins);
    void lowerJumpTable(LirIns* ins);
    // Adds 1 to the 32-bit counter, every register and the stack left as they were.
    void countExit(uint32_t* counter);
    // In the native listing: entry i of a jump table and the label it leads to.
    void listTableEntry(uint32_t i, const LirIns* target);
    // JMP [table + index * 8]: at its absolute address when that fits 32 bits, else through a
    // scratch register holding it.
    void jumpThroughTable(uint8_t* table, int index);
    uint8_t* exitFor(LirIns* guard);
    void keepPendingLiveValues(RegisterSet excluded);
    // Frame cells kept in registers (AssemblerCells.cpp). Before the walk: the areas whose
    // address nothing keeps and, for each loop's label, the cells the loop loads.
    void findLoopCells(Fragment* fragment);
    // A whole-cell load of such an area.
    bool cellLoad(const LirIns* load) const;
    // The value that stands for the cell a load reads (made when asked and there is room).
    LirIns* cellValueFor(const LirIns* load, bool make);
    bool isCellValue(const LirIns* v) const;
    // That value when a register holds it here.
    LirIns* cellInRegister(const LirIns* load);
    // A load of a cell from the register that holds it, or its register made the cell's.
    bool readCell(LirIns* load);
    // Before a store: the registers of the cells it writes get its value (or give it up).
    void writeCells(LirIns* store);
    // Where an area is made: nothing holds its cells above.
    void evictCells(const LirIns* area);
    // At a loop's backward branch: registers for the cells the loop loads.
    void keepLoopCells(const LirIns* branch);
    // A load of a cell right after a label (constants aside), where ways join.
    bool joinRead(const LirIns* load) const;
    // The register a compare reads a cell load from that nothing else reads (-1: none);
    // truthTest: the compare is an int's equality with 0.
    int cellForCompare(LirIns* load, bool truthTest);
    // Whether a loop the walk is in keeps the cell; the loop at label ends there.
    bool loopKeeps(const LirIns* v) const;
    void leaveLoop(const LirIns* label);
    void loadCell(LirIns* v, int r);
    // A copy of a cell's register (a word's as 32 bits, which leaves it zero above).
    void copyCell(int to, int from, bool word);
    void mergeUnion(const RegisterState& saved);
    // Moves v out of its register into a free one of preferred, else one outside avoid
    // (evicts it when none is).
    void displaceValue(LirIns* v, RegisterSet avoid, RegisterSet preferred = 0);
    void mergeIntersect(const RegisterState& saved);
    LabelState* labelState(LirIns* label);
    void saveLabelState(LirIns* label, uint8_t* address);
    // Emits a jump to target (null: patchable) and records the patch for a label not yet placed.
    void branchTo(const X64Cond* cond, LirIns* label, JumpSpelling spelling = JumpSpelling::Flags);
    void resolvePatches();
    uint8_t* emitFrameSetup();  // -> the patch entry
    // Flags of the last comparison of a condition value that is 0 or 1: "non-zero" is NE.
    int conditionRegister(LirIns* cond);

    void queueNote(const char* fmt, const LirIns* value);
    // The "AR" line (values owning stack slots) and the "RR" line (values in registers).
    void printSlotLine();
    void printRegisterLine();
    void printLirLine(LirIns* ins);
    // A register for a moment: taken and handed back at once (it is used by code above).
    int scratchRegister(RegisterSet allowed);

    // One instruction before it is written: prefix, REX, opcode, ModRM/SIB, displacement, immediate.
    struct Encoding {
        uint8_t prefix = 0;
        uint8_t rex = 0x40;
        uint8_t op[3] = {};
        int opCount = 0;
        bool hasModrm = false;
        uint8_t modrm = 0;
        bool hasSib = false;
        uint8_t sib = 0;
        int dispBytes = 0;
        int32_t disp = 0;
        int immBytes = 0;
        uint64_t imm = 0;
        bool keepRex = false;
    };
    static Encoding rr(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, uint8_t modrm, int reg, int rm);
    static Encoding rm(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, int reg, int32_t disp, int base);
    static Encoding rmIndexed(uint8_t prefix, uint8_t rex, std::initializer_list<uint8_t> op, int reg, int32_t disp,
                              int base, int index, int shift);
    // An address base + (index << shift) that a load or store of op can take as one operand:
    // its two registers' values, or false.
    static bool indexedAddress(LirOpcode op, LirIns* address, LirIns** base, LirIns** index, int* shift);
    static bool scaledAddress(LirOpcode op, LirIns* address, LirIns** base, LirIns** index, int* shift);
    // The same split of an addq that is itself a value (an address selected or kept for
    // several accesses): one lea.
    static bool scaledSum(LirIns* sum, LirIns** base, LirIns** index, int* shift);
    // An SSE instruction 0F op of xmm and the constant, with its room made and the
    // displacement from its end.
    Encoding ripOperand(uint8_t prefix, uint8_t rex, uint8_t op, int xmm, const uint8_t* constant);
    void sseStoreRsp(uint8_t prefix, const char* name, int32_t disp, int xmm);
    void loadRip(uint8_t prefix, uint8_t rex, uint8_t op, const char* name, int xmm, const uint8_t* constant);
    void put(const Encoding& e, size_t room, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void writeBytes(const uint8_t* bytes, size_t n);
    void ensureRoom(size_t n);
    // need: the bytes the caller writes next, which the new chunk must have room for
    // besides its joining jump.
    void newCodeChunk(size_t need = 0);
    void farJump(uint8_t* target, const char* what);
    void verboseLine(const char* text);
    void outputLine(const std::string& line);

    JitCodeMemory* m_memory;
    JitLog* m_log;
    uint32_t m_logFlags;
    size_t m_chunkLimit;
    uint8_t* m_code = nullptr;
    uint8_t* m_chunkStart = nullptr;
    // The chunk's constants lie below its code, from its start up to here (the code grows
    // down towards them; no path runs below the lowest instruction).
    uint8_t* m_chunkFloor = nullptr;
    uint8_t* m_chunkEnd = nullptr;
    uint8_t* m_verboseMark = nullptr;
    int m_error = 0;
    JitCodeMemory::Block* m_codeList = nullptr;
    std::vector<std::string>* m_outputList = nullptr;
    RegisterState m_regs;
    SpillSlots m_slots;
    bool m_longBranches = false;
    LirPrinter* m_printer = nullptr;
    std::string m_notes;

    Fragment* m_fragment = nullptr;
    LirIns* m_declined = nullptr;
    uint8_t* m_exitStart = nullptr;
    uint8_t* m_exitFloor = nullptr;
    uint8_t* m_exitEnd = nullptr;
    uint8_t* m_exitCode = nullptr;
    uint8_t* m_epilogue = nullptr;
    std::vector<uint8_t**> m_exitJumpSlots;  // the records' places of this fragment's exit jumps
    struct PoolEntry {
        uint8_t bytes[16];
        uint8_t* address;
    };
    std::vector<PoolEntry> m_pool;
    std::vector<std::pair<LirIns*, LabelState>> m_labels;
    std::vector<Patch> m_patches;
    std::vector<std::pair<uint8_t*, LirIns*>> m_tables;  // jump table in the code -> its jtbl
    std::vector<LirIns*> m_pendingLive;
    uint32_t m_stackArgBytes = 0;
    // Whether the fragment calls out, and where each of its returns starts undoing the frame
    // (to return at once instead when it turns out to need none).
    bool m_calls = false;
    // A parameter is read from the caller's outgoing area, through the frame pointer.
    bool m_stackParams = false;
    std::vector<uint8_t*> m_frameReturns;
    // While a cold path is written: the branch that leads to it.
    LirIns* m_coldBranch = nullptr;
    // While the slow way of a join is written to the cold area: its entry label and the join.
    LirIns* m_coldEntry = nullptr;
    LirIns* m_coldJoin = nullptr;
    // The slow ways' entries written so far, which take their registers as their code left them.
    std::vector<const LirIns*> m_coldEntries;
    // How many branches go to each label, and one of them (filled before the walk).
    struct LabelBranches {
        int count = 0;
        LirIns* one = nullptr;
        bool placed = false;
        // A branch after the label (a loop's) goes to it; a jump table does.
        bool backward = false;
        bool table = false;
    };
    std::unordered_map<const LirIns*, LabelBranches> m_labelBranches;
    // The joins of joinInRegister being lowered: each one's load and the stores still to come.
    struct RegisterJoin {
        // Two ways, or three where one of them is itself a join of two.
        static constexpr int kWays = 3;
        LirIns* load = nullptr;
        LirIns* stores[kWays] = {nullptr, nullptr, nullptr};
    };
    std::vector<RegisterJoin> m_joins;
    // The areas whose cells registers may hold, the cells each loop (by its label) loads,
    // and the values standing for cells: each a load's words (operands, then the header).
    static constexpr int kMaxCellValues = 64;
    static constexpr size_t kLoopCellsPerKind = 4;
    std::vector<const LirIns*> m_cellAreas;
    std::unordered_map<const LirIns*, std::vector<LirIns*>> m_loopCells;
    uint64_t m_cellWords[kMaxCellValues][3] = {};
    int m_cellCount = 0;
    // The cells kept by the loops the walk is in, each with its loop's label.
    std::vector<std::pair<const LirIns*, const LirIns*>> m_loopKept;
    // The instruction being lowered (the branch, for a jump's lowering).
    const LirIns* m_branch = nullptr;
    bool m_inCold = false;
    // The cold area: portions taken at the chunk's floor (beside the constants' copies), the
    // current portion's lower end and where its next code goes (downwards).
    static constexpr size_t kColdPortion = 1024;
    static constexpr size_t kLongestColdPath = 2048;
    uint8_t* m_coldLow = nullptr;
    uint8_t* m_coldCode = nullptr;
    // The owners of the registers' save cells in the slot area: a header word (an Int64
    // value's, so that each takes an aligned 8-byte cell) below its operand word.
    uint64_t m_saveCells[32][2] = {};
    uint32_t m_k32 = 0;
    uint64_t m_k64 = 0;
    JitNoise* m_noise = nullptr;
};

}  // namespace corvex
