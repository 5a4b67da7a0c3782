// Locals whose Numbers are held as 64-bit integers: a loop counter of the untyped code a
// compiler emits starts at an int and is incremented as a Number, so the verifier types it
// Number. Every value such a counter takes lies within 2^53 of zero, where the integer and
// the double agree; the increment's double sum, which stops growing at 2^53, is followed
// by holding the integer there. Its reads as an int, an index or against an int atom then
// need no conversion.
#include <cmath>

#include "vm/exec/FrameState.h"
#include "vm/jit/codegen/LirCodegen.h"

namespace corvex {

namespace {
constexpr int64_t kExactLimit = int64_t(1) << 53;
}

bool LirCodegen::wideCell(int32_t i) const {
    return i >= 0 && i < 64 && (m_wideLocals >> i & 1) && i < m_state->scopeBase;
}

LirIns* LirCodegen::wideNumber(LirIns* x) {
    LirIns* d = m_w->emit1(LIR_q2d, x);
    if (d->isop(LIR_q2d)) m_wideMade.insert(d);
    return d;
}

LirIns* LirCodegen::wideOperandOf(LirIns* d) const {
    return m_wideMade.count(d) ? d->oprnd1() : nullptr;
}

LirIns* LirCodegen::slowNumber(LirIns* d) {
    LirIns* x = wideOperandOf(d);
    // Past the stages: the common path's conversion, if any, must not be taken up here.
    return x ? m_plain->emit1(LIR_q2d, x) : d;
}

LirIns* LirCodegen::wideWord(int32_t i, LirIns* d) {
    if (LirIns* x = wideOperandOf(d)) return x;
    if (d->isop(LIR_i2d)) return m_w->emit1(LIR_i2q, d->oprnd1());
    if (d->isop(LIR_ui2d)) return m_w->emit1(LIR_ui2uq, d->oprnd1());
    if (d->isop(LIR_q2d) && d->oprnd1()->isop(LIR_ui2uq)) return d->oprnd1();
    if (d->isop(LIR_immd)) {
        // -0 and fractions have no integer; nor has NaN.
        const double v = d->immD();
        if (v == std::trunc(v) && std::fabs(v) <= double(kExactLimit) && !(v == 0 && std::signbit(v)))
            return immq(uint64_t(int64_t(v)));
    }
    const bool add = d->isop(LIR_addd), sub = d->isop(LIR_subd);
    if (add || sub) {
        const auto one = [](LirIns* k) { return k->isop(LIR_immd) && k->immD() == 1.0; };
        LirIns* x = nullptr;
        if (one(d->oprnd2())) x = wideOperandOf(d->oprnd1());
        else if (add && one(d->oprnd1())) x = wideOperandOf(d->oprnd2());
        if (x) {
            // x + 1 and x - 1 are exact up to 2^53 in size; past it the double rounds to even,
            // back to 2^53 itself.
            LirIns* next = op2(add ? LIR_addq : LIR_subq, x, immq(1));
            LirIns* inRange = add ? op2(LIR_ltq, x, immq(uint64_t(kExactLimit)))
                                  : op2(LIR_gtq, x, immq(uint64_t(-kExactLimit)));
            return emitChoose(m_w, inRange, next, x, m_useCmov);
        }
    }
    // The code is written on, to find every such local in one pass, and then dropped.
    m_wideLocals &= ~(uint64_t(1) << i);
    m_wideFailed = true;
    return immq(0);
}

}  // namespace corvex
