// Lowering of the double, float and four-float operations that need more than one SSE
// instruction or a pattern in a register: sign operations, roots and reciprocals, dot
// products, four-float construction and equality, the floating remainder and float4
// constants. Sequences are written last instruction first, as all code is.
#include <cstring>
#include <utility>

#include "base/DebugAssert.h"
#include "vm/jit/x64/Assembler.h"

namespace corvex {

namespace {

constexpr RegisterSet kGeneralRegs = regs::kGeneral & regs::kManaged;
constexpr RegisterSet kXmmRegs = regs::kXmm;
constexpr uint32_t kFloatSignBit = 0x80000000u;
constexpr uint64_t kDoubleSignBit = uint64_t(1) << 63;
constexpr uint32_t kFloatOne = 0x3F800000u;  // 1.0f
// x87 status word: C2 (bit 10) stays set while fprem has a partial remainder only.
constexpr uint8_t kStatusC2InHighByte = 0x04;

bool byteDisp(int32_t d) { return d >= -128 && d <= 127; }

}  // namespace

int Assembler::operandRegister(LirIns* v, RegisterSet allowed, RegisterSet& taken) {
    if (v->inReg() && (taken & regs::bit(v->reg()))) return v->reg();
    const int r = getRegisterFor(v, allowed & ~taken);
    taken |= regs::bit(r);
    return r;
}

void Assembler::loadLanePattern(int xmm, uint32_t bits, bool broadcast, bool hardened) {
    // In execution order: movl g, bits; movd xmm, g; (pshufd xmm, xmm, 0).
    const int g = scratchRegister(kGeneralRegs);
    if (broadcast) pshufd(xmm, xmm, 0);
    movdToXmm(xmm, g);
    loadImm32(g, int32_t(bits), hardened);
}

const uint8_t* Assembler::constantInReach(uint64_t lo, uint64_t hi) {
    // A cold path's portion was sized for its code alone: it takes no new copy. With the
    // long-branch switch on, nothing is read PC-relative: the value is built in registers.
    if (m_inCold || m_longBranches) return nullptr;
    // Room for a new copy (at most 31 bytes with its alignment) and the instruction (at most
    // 9), so that neither moves the code to another chunk afterwards.
    ensureRoom(64);
    uint8_t bytes[16];
    std::memcpy(bytes, &lo, 8);
    std::memcpy(bytes + 8, &hi, 8);
    for (const PoolEntry& p : m_pool)
        if (std::memcmp(p.bytes, bytes, 16) == 0 && fitsRel32(m_code, p.address) && fitsRel32(m_code - 16, p.address))
            return p.address;
    // A chunk of a small set limit may not hold a copy and the instruction.
    if (room() < 40) return nullptr;
    uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_chunkFloor) + 15) & ~uintptr_t(15));
    std::memcpy(at, bytes, 16);
    m_chunkFloor = at + 16;
    PoolEntry entry;
    std::memcpy(entry.bytes, bytes, 16);
    entry.address = at;
    m_pool.push_back(entry);
    return at;
}

bool Assembler::loadPooledConstant(LirOpcode op, int xmm, uint64_t lo, uint64_t hi) {
    const uint8_t* c = constantInReach(lo, hi);
    if (!c) return false;
    op == LIR_immd ? movsdLoadRip(xmm, c) : op == LIR_immf ? movssLoadRip(xmm, c) : movapsLoadRip(xmm, c);
    return true;
}

void Assembler::lowerImmFloat4(LirIns* ins, int r) {
    uint64_t lo, hi;
    float lanes[4];
    ins->immF4(lanes);
    std::memcpy(&lo, &lanes[0], 8);
    std::memcpy(&hi, &lanes[2], 8);
    if (lo == 0 && hi == 0) return xorps(r);
    // A constant from the program never appears as written in the code's memory.
    if (!ins->isBlind() && loadPooledConstant(LIR_immf4, r, lo, hi)) return;
    // In execution order: g = low half; movq r, g (clearing the high half); and when the
    // high half is not zero: g = high half; movq t, g; movlhps r, t.
    const int g = scratchRegister(kGeneralRegs);
    if (hi != 0) {
        const int t = scratchRegister(kXmmRegs & ~regs::bit(r));
        movlhps(r, t);
        movqToXmm(t, g);
        loadImm64(g, hi, false, ins->isBlind());
    }
    movqToXmm(r, g);
    loadImm64(g, lo, false, ins->isBlind());
}

void Assembler::lowerFloatArith(LirIns* ins) {
    const LirOpcode op = ins->opcode();
    LirIns* a = ins->oprnd1();
    LirIns* b = ins->oprnd2();
    // a > b is b < a, which stays false for NaN lanes (not-less-or-equal would not).
    if (op == LIR_cmpgtf4 || op == LIR_cmpgef4) std::swap(a, b);
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    int rb = getRegisterFor(b, a == b ? kXmmRegs : kXmmRegs & ~regs::bit(r));
    switch (op) {
        case LIR_addd:
            sseDouble(X64Sse::Add, r, rb);
            break;
        case LIR_subd:
            sseDouble(X64Sse::Sub, r, rb);
            break;
        case LIR_muld:
            sseDouble(X64Sse::Mul, r, rb);
            break;
        case LIR_divd:
            sseDouble(X64Sse::Div, r, rb);
            break;
        case LIR_addf:
            sseFloat(X64Sse::Add, r, rb);
            break;
        case LIR_subf:
            sseFloat(X64Sse::Sub, r, rb);
            break;
        case LIR_mulf:
            sseFloat(X64Sse::Mul, r, rb);
            break;
        case LIR_divf:
            sseFloat(X64Sse::Div, r, rb);
            break;
        // min and max as the processor has them: a < b ? a : b and a > b ? a : b, so that a
        // NaN in either operand, or two zeros, give b.
        case LIR_minf:
            sseFloat(X64Sse::Min, r, rb);
            break;
        case LIR_maxf:
            sseFloat(X64Sse::Max, r, rb);
            break;
        case LIR_addf4:
            ssePacked(X64Sse::Add, r, rb);
            break;
        case LIR_subf4:
            ssePacked(X64Sse::Sub, r, rb);
            break;
        case LIR_mulf4:
            ssePacked(X64Sse::Mul, r, rb);
            break;
        case LIR_divf4:
            ssePacked(X64Sse::Div, r, rb);
            break;
        case LIR_minf4:
            ssePacked(X64Sse::Min, r, rb);
            break;
        case LIR_maxf4:
            ssePacked(X64Sse::Max, r, rb);
            break;
        // Lane masks: all ones where the comparison holds.
        case LIR_cmpeqf4:
            cmpps(r, rb, 0);
            break;
        case LIR_cmpltf4:
        case LIR_cmpgtf4:
            cmpps(r, rb, 1);
            break;
        case LIR_cmplef4:
        case LIR_cmpgef4:
            cmpps(r, rb, 2);
            break;
        case LIR_cmpnef4:
            cmpps(r, rb, 4);
            break;
        default:
            KESTREL_DEBUG_ASSERT(!"not a floating binary operation");
            break;
    }
    int ra = getRegisterFor(a, kXmmRegs);
    if (ra != r) movaps(r, ra);
}

void Assembler::lowerFloatSign(LirIns* ins) {
    const LirOpcode op = ins->opcode();
    const bool negate = op == LIR_negd || op == LIR_negf || op == LIR_negf4;
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    // In execution order: movaps r, a; xorps r, mask (negation flips the sign bit) or andps
    // r, mask (the absolute value clears it). The lanes a double or a float leaves unused are
    // 0 in the mask.
    const bool isDouble = op == LIR_negd || op == LIR_absd;
    const bool lanes4 = op == LIR_negf4 || op == LIR_absf4;
    const uint64_t lanes = isDouble || lanes4 ? ~uint64_t(0) : 0xFFFFFFFFu;
    const uint64_t sign = isDouble ? kDoubleSignBit : lanes4 ? uint64_t(kFloatSignBit) << 32 | kFloatSignBit : kFloatSignBit;
    const uint64_t mask = negate ? sign : lanes ^ sign;
    if (const uint8_t* c = constantInReach(mask, lanes4 ? mask : 0)) {
        negate ? xorpsRip(r, c) : andpsRip(r, c);
    } else {
        // Without a copy in reach the mask is built in a scratch register.
        const int m = scratchRegister(kXmmRegs & ~regs::bit(r));
        negate ? xorps(r, m) : ssePacked(X64Sse::And, r, m);
        if (isDouble) {
            const int g = scratchRegister(kGeneralRegs);
            movqToXmm(m, g);
            loadImm64(g, mask, false);
        } else {
            loadLanePattern(m, uint32_t(mask), lanes4);
        }
    }
    int ra = getRegisterFor(ins->oprnd1(), kXmmRegs);
    if (ra != r) movaps(r, ra);
}

void Assembler::lowerFloatRoot(LirIns* ins) {
    const LirOpcode op = ins->opcode();
    const bool packed = op == LIR_sqrtf4 || op == LIR_recipf4 || op == LIR_rsqrtf4;
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    LirIns* a = ins->oprnd1();
    if (op == LIR_sqrtd || op == LIR_sqrtf || op == LIR_sqrtf4) {
        const int ra = getRegisterFor(a, kXmmRegs);
        op == LIR_sqrtd ? sseDouble(X64Sse::Sqrt, r, ra)
        : packed        ? ssePacked(X64Sse::Sqrt, r, ra)
                        : sseFloat(X64Sse::Sqrt, r, ra);
        return;
    }
    // Reciprocals are divided out exactly (the estimate instructions differ between
    // processors): in execution order (sqrt t, a;) r = 1.0; div r, t (or a).
    const bool root = op == LIR_rsqrtf || op == LIR_rsqrtf4;
    RegisterSet taken = regs::bit(r);
    const int ra = operandRegister(a, kXmmRegs, taken);
    const int divisor = root ? scratchRegister(kXmmRegs & ~taken) : ra;
    packed ? ssePacked(X64Sse::Div, r, divisor) : sseFloat(X64Sse::Div, r, divisor);
    loadLanePattern(r, kFloatOne, packed);
    if (root) packed ? ssePacked(X64Sse::Sqrt, divisor, ra) : sseFloat(X64Sse::Sqrt, divisor, ra);
}

void Assembler::lowerDotProduct(LirIns* ins) {
    const int lanes = ins->isop(LIR_dotf4) ? 4 : ins->isop(LIR_dotf3) ? 3 : 2;
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    RegisterSet taken = regs::bit(r);
    const int ra = operandRegister(ins->oprnd1(), kXmmRegs, taken);
    const int rb = operandRegister(ins->oprnd2(), kXmmRegs, taken);
    const int t = scratchRegister(kXmmRegs & ~taken);
    const int u = scratchRegister(kXmmRegs & ~taken & ~regs::bit(t));
    // In execution order: t = a * b lane by lane; r = t; then lane by lane, in lane order,
    // u = lane i of t and r += u: the sum rounds as x + y + z + w written left to right.
    static constexpr uint8_t kLane[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (int i = lanes - 1; i >= 1; --i) {
        sseFloat(X64Sse::Add, r, u);
        pshufd(u, t, kLane[i]);
    }
    movaps(r, t);
    ssePacked(X64Sse::Mul, t, rb);
    movaps(t, ra);
}

void Assembler::lowerFloat4Equal(LirIns* ins) {
    int r = takeResultRegister(ins, kGeneralRegs);
    releaseValue(ins);
    // In execution order: the compare into the flags; sete r; movzx r, r.
    movzx8(r, r);
    setcc(X64Cond::E, r);
    compareFloat4Operands(ins, r);
}

void Assembler::compareFloat4Operands(LirIns* ins, int g) {
    RegisterSet taken = 0;
    const int ra = operandRegister(ins->oprnd1(), kXmmRegs, taken);
    const int rb = operandRegister(ins->oprnd2(), kXmmRegs, taken);
    const int x = scratchRegister(kXmmRegs & ~taken);
    // In execution order: movaps x, a; cmpneqps x, b (lanes that differ, or hold a NaN,
    // become all ones); pmovmskb g, x; cmpl g, 0.
    alu32Imm8(X64Alu::Cmp, g, 0);
    pmovmskb(g, x);
    cmpneqps(x, rb);
    movaps(x, ra);
}

void Assembler::lowerFloat4Build(LirIns* ins) {
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    // r is written before y, z and w are read; only x may arrive in it.
    RegisterSet taken = regs::bit(r);
    const int ry = operandRegister(ins->oprnd(2), kXmmRegs, taken);
    const int rz = operandRegister(ins->oprnd(3), kXmmRegs, taken);
    const int rw = operandRegister(ins->oprnd(4), kXmmRegs, taken);
    taken &= ~regs::bit(r);
    const int rx = operandRegister(ins->oprnd1(), kXmmRegs, taken);
    const int t = scratchRegister(kXmmRegs & ~taken & ~regs::bit(r));
    // In execution order: movaps r, x; unpcklps r, z (x z . .); movaps t, y; unpcklps t, w
    // (y w . .); unpcklps r, t (x y z w).
    unpcklps(r, t);
    unpcklps(t, rw);
    movaps(t, ry);
    unpcklps(r, rz);
    if (rx != r) movaps(r, rx);
}

void Assembler::lowerRemainderDouble(LirIns* ins) {
    int r = takeResultRegister(ins, kXmmRegs);
    releaseValue(ins);
    RegisterSet taken = 0;
    const int ra = operandRegister(ins->oprnd1(), kXmmRegs, taken);
    const int rb = operandRegister(ins->oprnd2(), kXmmRegs, taken);
    // The x87 partial remainder repeated until it is complete is exactly the remainder of
    // the truncated quotient, with the dividend's sign (NaN for an infinite dividend or a
    // zero divisor, the dividend itself for an infinite divisor). The operands pass through
    // their registers' save cells; the x87 stack is empty again at the end.
    const int32_t ca = saveCellOffset(ra);
    const int32_t cb = saveCellOffset(rb);
    // In execution order:
    //     movsd ca, a; movsd cb, b; fld cb; fld ca
    // again:
    //     fprem; fnstsw ca; testb ca+1, C2; jne again
    //     fstp st1; fstp ca; movsd r, ca
    movsdLoad(r, ca, RBP);
    fstpq(ca, RBP);
    fstpSt1();
    // The loop stays on one page, so that its backward jump is known before its body is.
    ensureRoom(48);
    const size_t body = 2 + (2 + (byteDisp(ca) ? 1 : 4)) + (3 + (byteDisp(ca + 1) ? 1 : 4));
    uint8_t* again = m_code - 2 - body;
    jcc(X64Cond::NE, again);
    testbMemImm(ca + 1, RBP, kStatusC2InHighByte);
    fnstsw(ca, RBP);
    fprem();
    KESTREL_DEBUG_ASSERT(m_code == again);
    fldq(ca, RBP);
    fldq(cb, RBP);
    movsdStore(cb, RBP, rb);
    movsdStore(ca, RBP, ra);
}

}  // namespace corvex
