/*
 * Answers queries about LIR instructions by looking the opcode up in one table and by decoding the
 * operand words below the header, and adds helpers that emit or pick instructions. The table and
 * the LirOpcode enum expand the same LIR_OPCODE_LIST, so an opcode indexes its own row. The
 * emitting helpers go through the LirWriter they are given, so a filter passed as the writer sees
 * each instruction they make. The two opcode mappings return LIR_skip when there is no
 * counterpart.
 */
#include "vm/jit/lir/LirIns.h"

#include <bit>
#include <utility>

#include "base/DebugAssert.h"
#include "vm/jit/lir/LirBuffer.h"

namespace corvex {

namespace {

struct OpcodeRow {
    const char* name;
    LirOperandKind kind;
    uint8_t size;
    LirType result;
    uint8_t cse;
};

constexpr OpcodeRow kOpcodeRows[] = {
#define LIR_OP(name, kind, size, result, cse) {#name, LirOperandKind::kind, size, LirType::result, cse},
    LIR_OPCODE_LIST
#undef LIR_OP
};
static_assert(sizeof(kOpcodeRows) / sizeof(kOpcodeRows[0]) == LIR_opcodeCount);

}  // namespace

const char* const kRegisterNames[32] = {
    "rax",  "rcx",  "rdx",  "rbx",  "rsp",  "rbp",   "rsi",   "rdi",   "r8",    "r9",    "r10",
    "r11",  "r12",  "r13",  "r14",  "r15",  "xmm0",  "xmm1",  "xmm2",  "xmm3",  "xmm4",  "xmm5",
    "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};

// An opcode byte can hold values past the 200 rows, so each lookup checks the range first and
// falls back to a neutral answer.
const char* lirName(LirOpcode op) { return op < LIR_opcodeCount ? kOpcodeRows[op].name : "?"; }
uint8_t lirSize(LirOpcode op) { return op < LIR_opcodeCount ? kOpcodeRows[op].size : 1; }
LirType lirResultType(LirOpcode op) { return op < LIR_opcodeCount ? kOpcodeRows[op].result : LirType::Void; }
uint8_t lirCseClass(LirOpcode op) { return op < LIR_opcodeCount ? kOpcodeRows[op].cse : uint8_t(kCsePerInstruction); }
LirOperandKind lirOperandKind(LirOpcode op) {
    return op < LIR_opcodeCount ? kOpcodeRows[op].kind : LirOperandKind::Placeholder;
}

// Relies on the opcode list keeping each comparison family contiguous; an opcode inserted inside
// one of these ranges would count as a comparison.
bool isCompareOpcode(LirOpcode op) {
    return (op >= LIR_eqi && op <= LIR_geui) || (op >= LIR_eqq && op <= LIR_geuq) || (op >= LIR_eqd && op <= LIR_ged) ||
           (op >= LIR_eqf && op <= LIR_eqf4);
}

// Set 0b100 gives 2 and 0b110 gives kCompactAccessMultiple. The empty set gives 0, the same as
// region 0 alone.
uint8_t compactAccessSet(AccessSet set) {
    if (std::popcount(set) > 1) return kCompactAccessMultiple;
    return set == 0 ? 0 : uint8_t(std::countr_zero(set));
}

int CallDescriptor::argCount() const {
    // Up to the highest group in use: a zero group below it is an argument without a kind,
    // which the back end declines, rather than the end of the list (which would drop the
    // arguments above it from the call).
    int n = 8;
    while (n > 0 && argCode(n - 1) == kCallNone) n--;
    return n;
}

// Writes the first argCount() elements and leaves the rest of out untouched.
int CallDescriptor::getArgTypes(uint32_t out[8]) const {
    const int n = argCount();
    for (int i = 0; i < n; ++i) out[i] = argCode(i);
    return n;
}

// At most eight arguments fit: the eighth code takes bits 24-26, and the convention starts at bit
// 27.
uint32_t callSignature(uint32_t result, std::initializer_list<uint32_t> args, bool pure, uint32_t convention) {
    uint32_t sig = (result & 7) | ((convention & 7) << CallDescriptor::kConventionShift);
    int i = 0;
    for (uint32_t a : args) sig |= (a & 7) << (3 + 3 * i++);
    return pure ? sig | CallDescriptor::kPureBit : sig;
}

double LirIns::immD() const { return std::bit_cast<double>(word(1)); }
float LirIns::immF() const { return std::bit_cast<float>(uint32_t(word(1))); }

// The four lanes fill the 16 bytes right below the header, lane 0 at the lowest address, so lanes
// 0 and 1 share word 2.
float LirIns::immF4Lane(int lane) const {
    float f;
    std::memcpy(&f, reinterpret_cast<const char*>(this) - 16 + 4 * lane, 4);
    return f;
}

void LirIns::immF4(float out[4]) const { std::memcpy(out, reinterpret_cast<const char*>(this) - 16, 16); }

// A store has two operands, value and base, so its packed word is word 3; a load's is word 2. The
// displacement is the low 16 bits, sign-extended: 0xFFF8 reads as -8.
int32_t LirIns::disp() const {
    int w = isStoreOpcode(opcode()) ? 3 : 2;
    return int16_t(uint16_t(word(w)));
}

uint8_t LirIns::compactAccess() const {
    int w = isStoreOpcode(opcode()) ? 3 : 2;
    return uint8_t(word(w) >> 16);
}

LirIns* LirIns::callArg(int i) const {
    const CallDescriptor* ci = callInfo();
    int n = ci->argCount();
    // The array holds the arguments last to first; an indirect call's target is the last element.
    if (ci->isIndirect()) {
        // With two arguments and a target, n is 3: i = 0 reads element 1, i = 1 reads element 0
        // and i = 2 reads the target in element 2.
        if (i == n - 1) return callArgs()[n - 1];
        return callArgs()[n - 2 - i];
    }
    return callArgs()[n - 1 - i];
}

// Rewrites ins in place, so it needs room for a header and one operand word. The old first operand
// is overwritten, and the register, slot and flag bits are cleared with the header.
void convertToSkip(LirIns* ins, LirIns* resume) {
    KESTREL_DEBUG_ASSERT(lirSize(ins->opcode()) >= 16);
    ins->initHeader(LIR_skip);
    ins->setOprnd(1, resume);
}

LirIns* emitStoreByType(LirWriter* writer, LirIns* value, LirIns* base, int32_t disp, AccessSet set) {
    LirOpcode op;
    switch (value->type()) {
        case LirType::Int32: op = LIR_sti; break;
        case LirType::Int64: op = LIR_stq; break;
        case LirType::Double: op = LIR_std; break;
        case LirType::Float: op = LIR_stf; break;
        case LirType::Float4: op = LIR_stf4; break;
        default: KESTREL_DEBUG_ASSERT(!"store of a value without a type"); return nullptr;
    }
    return writer->emitStore(op, value, base, disp, set);
}

LirIns* emitChoose(LirWriter* writer, LirIns* cond, LirIns* ifTrue, LirIns* ifFalse, bool useCmov) {
    // 1. A non-comparison condition is compared with zero, which inverts it.
    if (!cond->isCompare()) {
        // For cond = 5 the eqi yields 0 and selects the second value, which after the swap is the
        // caller's ifTrue.
        cond = writer->emit2(LIR_eqi, cond, writer->emitImmInt(0, false));
        std::swap(ifTrue, ifFalse);
    }
    // 2. One conditional move chosen by the type of the value if true.
    if (useCmov) {
        LirOpcode op = LIR_cmovi;
        LirType t = ifTrue->type();
        // LIR_cmovi stays in place for Int32 values and also when the two types differ.
        if (ifFalse->type() == t) {
            switch (t) {
                case LirType::Int64: op = LIR_cmovq; break;
                case LirType::Double: op = LIR_cmovd; break;
                case LirType::Float: op = LIR_cmovf; break;
                case LirType::Float4: op = LIR_cmovf4; break;
                default: break;
            }
        }
        return writer->emit3(op, cond, ifTrue, ifFalse);
    }
    // 3. Int32 only: select through a mask of all ones when the comparison holds.
    LirIns* m = writer->emit1(LIR_negi, cond);
    // A comparison yields 0 or 1, so m is 0 or -1. With m = -1, t is ifTrue and f is 0, and the
    // final or gives ifTrue; with m = 0 the roles reverse.
    LirIns* t = writer->emit2(LIR_andi, ifTrue, m);
    LirIns* n = writer->emit1(LIR_noti, m);
    LirIns* f = writer->emit2(LIR_andi, ifFalse, n);
    return writer->emit2(LIR_ori, t, f);
}

LirOpcode arithOpcodeDoubleToInt(LirOpcode op) {
    switch (op) {
        case LIR_negd: return LIR_negi;
        case LIR_addd: return LIR_addi;
        case LIR_subd: return LIR_subi;
        case LIR_muld: return LIR_muli;
        default: return LIR_skip;
    }
}

LirOpcode cmpOpcodeIntToQuad(LirOpcode op) {
    // Works by distance, so the int32 and int64 comparisons must be listed in the same order.
    if (op >= LIR_eqi && op <= LIR_geui) return LirOpcode(op + (LIR_eqq - LIR_eqi));
    return LIR_skip;
}

// True when the value is proved to lie in -32768..32767; false only means no proof was found. A
// conditional move qualifies if both of its values do: the first is checked by recursion, the
// second by the loop.
bool isInt16Value(const LirIns* ins) {
    while (true) {
        LirOpcode op = ins->opcode();
        if (op == LIR_immi) return ins->immI() == int16_t(ins->immI());
        if (isCompareOpcode(op)) return true;
        if (!isCmovOpcode(op)) return false;
        if (!isInt16Value(ins->oprnd2())) return false;
        ins = ins->oprnd3();
    }
}

// Masks to the low three bits, so a whole signature word works too. The default case is reached by
// kCallFloat4 alone.
LirOpcode callOpcodeFor(uint32_t resultCode) {
    switch (resultCode & 7) {
        case kCallNone: return LIR_callv;
        case kCallInt32:
        case kCallUint32: return LIR_calli;
        case kCallQuad:
        case kCallQuadResult: return LIR_callq;
        case kCallDouble: return LIR_calld;
        case kCallFloat: return LIR_callf;
        default: return LIR_callf4;
    }
}

}  // namespace corvex
