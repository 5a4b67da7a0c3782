#include "vm/jit/lir/LirFoldFilter.h"

#include "vm/jit/lir/Float4.h"

#include <bit>
#include <utility>
#include <cmath>
#include <limits>

namespace corvex {

namespace {

constexpr uint64_t kDoubleSign = uint64_t(1) << 63;
constexpr uint32_t kFloatSign = uint32_t(1) << 31;

bool isCommutative(LirOpcode op) {
    switch (op) {
        case LIR_eqi: case LIR_eqq: case LIR_eqd: case LIR_eqf: case LIR_eqf4:
        case LIR_addi: case LIR_muli: case LIR_andi: case LIR_ori: case LIR_xori:
        case LIR_addq: case LIR_andq: case LIR_orq: case LIR_xorq:
        case LIR_addd: case LIR_muld: case LIR_addf: case LIR_mulf: case LIR_addf4: case LIR_mulf4:
            return true;
        default:
            return false;
    }
}

// d2i as the hardware's truncating conversion: NaN and out-of-range give the "integer indefinite".
int32_t truncateToInt32(double v) {
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

bool inInt32Range(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

template <typename T>
int compareResult(LirOpcode first, LirOpcode op, T x, T y) {
    // Order within each group: eq, lt, gt, le, ge.
    switch (op - first) {
        case 0: return x == y;
        case 1: return x < y;
        case 2: return x > y;
        case 3: return x <= y;
        default: return x >= y;
    }
}

}  // namespace

LirIns* LirFoldFilter::emit1(LirOpcode op, LirIns* a) {
    LirOpcode aop = a->opcode();
    bool blind = a->isBlind();
    switch (op) {
        case LIR_negi:
            if (aop == LIR_subi) return out->emit2(LIR_subi, a->oprnd2(), a->oprnd1());
            if (aop == LIR_immi) return emitImmInt(int32_t(0u - uint32_t(a->immI())), blind);
            break;
        case LIR_noti:
            if (aop == LIR_immi) return emitImmInt(~a->immI(), blind);
            break;
        // -(x - y) is not y - x in floating point: both are +0 when x == y. Only constants fold.
        case LIR_negd:
            if (aop == LIR_immd) return emitImmDouble(std::bit_cast<double>(a->immQ() ^ kDoubleSign), blind);
            break;
        case LIR_negf:
            if (aop == LIR_immf)
                return emitImmFloat(std::bit_cast<float>(uint32_t(a->immQ()) ^ kFloatSign), blind);
            break;
        case LIR_negf4:
            if (aop == LIR_immf4) {
                // From negative zeros, so that zero lanes change sign as negation asks.
                const float4 zeros{{-0.0f, -0.0f, -0.0f, -0.0f}};
                float4 x;
                a->immF4(x.lanes);
                return emitImmFloat4(float4_sub(&zeros, &x).lanes, blind);
            }
            break;
        case LIR_i2q:
            if (aop == LIR_immi) return emitImmQuad(uint64_t(int64_t(a->immI())), blind);
            break;
        case LIR_ui2uq:
            if (aop == LIR_immi) return emitImmQuad(uint64_t(uint32_t(a->immI())), blind);
            break;
        case LIR_q2i:
            if (aop == LIR_immq) return emitImmInt(int32_t(uint32_t(a->immQ())), blind);
            break;
        case LIR_q2d:
            if (aop == LIR_immq) return emitImmDouble(double(int64_t(a->immQ())), blind);
            break;
        case LIR_i2d:
            if (aop == LIR_immi) return emitImmDouble(double(a->immI()), blind);
            break;
        case LIR_ui2d:
            if (aop == LIR_immi) return emitImmDouble(double(uint32_t(a->immI())), blind);
            break;
        case LIR_d2i:
            if (aop == LIR_immd) return emitImmInt(truncateToInt32(a->immD()), blind);
            if (aop == LIR_i2d) return a->oprnd1();
            break;
        case LIR_dasq:
            if (aop == LIR_qasd) return a->oprnd1();
            break;
        case LIR_qasd:
            if (aop == LIR_dasq) return a->oprnd1();
            break;
        default:
            break;
    }
    switch (op) {
        case LIR_negi: case LIR_noti: case LIR_negd: case LIR_negf: case LIR_negf4:
            if (aop == op) return a->oprnd1();
            break;
        case LIR_absd: case LIR_absf: case LIR_absf4:
            if (aop == op) return a;
            break;
        default:
            break;
    }
    return out->emit1(op, a);
}

LirIns* LirFoldFilter::foldBothImm(LirOpcode op, LirIns* a, LirIns* b) {
    bool blind = a->isBlind() || b->isBlind();
    LirOpcode aop = a->opcode(), bop = b->opcode();
    if (aop == LIR_immi && bop == LIR_immi) {
        int32_t x = a->immI(), y = b->immI();
        uint32_t ux = uint32_t(x), uy = uint32_t(y);
        double exact;
        switch (op) {
            case LIR_eqi: case LIR_lti: case LIR_gti: case LIR_lei: case LIR_gei:
                return emitImmInt(compareResult(LIR_eqi, op, x, y), blind);
            case LIR_ltui: return emitImmInt(ux < uy, blind);
            case LIR_gtui: return emitImmInt(ux > uy, blind);
            case LIR_leui: return emitImmInt(ux <= uy, blind);
            case LIR_geui: return emitImmInt(ux >= uy, blind);
            case LIR_addi: exact = double(x) + double(y); break;
            case LIR_subi: exact = double(x) - double(y); break;
            case LIR_muli: exact = double(x) * double(y); break;
            case LIR_andi: return emitImmInt(x & y, blind);
            case LIR_ori: return emitImmInt(x | y, blind);
            case LIR_xori: return emitImmInt(x ^ y, blind);
            case LIR_lshi: return emitImmInt(int32_t(ux << (uy & 31)), blind);
            case LIR_rshi: return emitImmInt(x >> (uy & 31), blind);
            case LIR_rshui: return emitImmInt(int32_t(ux >> (uy & 31)), blind);
            default: return nullptr;
        }
        if (!inInt32Range(exact)) return nullptr;
        return emitImmInt(int32_t(exact), blind);
    }
    if (aop == LIR_immq && bop == LIR_immq) {
        int64_t x = int64_t(a->immQ()), y = int64_t(b->immQ());
        uint64_t ux = a->immQ(), uy = b->immQ();
        int64_t r;
        switch (op) {
            case LIR_eqq: case LIR_ltq: case LIR_gtq: case LIR_leq: case LIR_geq:
                return emitImmInt(compareResult(LIR_eqq, op, x, y), blind);
            case LIR_ltuq: return emitImmInt(ux < uy, blind);
            case LIR_gtuq: return emitImmInt(ux > uy, blind);
            case LIR_leuq: return emitImmInt(ux <= uy, blind);
            case LIR_geuq: return emitImmInt(ux >= uy, blind);
            case LIR_addq:
                if (__builtin_add_overflow(x, y, &r)) return nullptr;
                return emitImmQuad(uint64_t(r), blind);
            case LIR_subq:
                if (__builtin_sub_overflow(x, y, &r)) return nullptr;
                return emitImmQuad(uint64_t(r), blind);
            case LIR_andq: return emitImmQuad(ux & uy, blind);
            case LIR_orq: return emitImmQuad(ux | uy, blind);
            case LIR_xorq: return emitImmQuad(ux ^ uy, blind);
            default: return nullptr;
        }
    }
    if (aop == LIR_immq && bop == LIR_immi) {
        uint64_t x = a->immQ();
        uint32_t s = uint32_t(b->immI()) & 63;
        switch (op) {
            case LIR_lshq: return emitImmQuad(x << s, blind);
            case LIR_rshq: return emitImmQuad(uint64_t(int64_t(x) >> s), blind);
            case LIR_rshuq: return emitImmQuad(x >> s, blind);
            default: return nullptr;
        }
    }
    if (aop == LIR_immd && bop == LIR_immd) {
        double x = a->immD(), y = b->immD();
        switch (op) {
            case LIR_eqd: case LIR_ltd: case LIR_gtd: case LIR_led: case LIR_ged:
                return emitImmInt(compareResult(LIR_eqd, op, x, y), blind);
            case LIR_addd: return emitImmDouble(x + y, blind);
            case LIR_subd: return emitImmDouble(x - y, blind);
            case LIR_muld: return emitImmDouble(x * y, blind);
            case LIR_divd: return emitImmDouble(x / y, blind);
            default: return nullptr;
        }
    }
    if (aop == LIR_immf && bop == LIR_immf) {
        float x = a->immF(), y = b->immF();
        switch (op) {
            case LIR_eqf: case LIR_ltf: case LIR_gtf: case LIR_lef: case LIR_gef:
                return emitImmInt(compareResult(LIR_eqf, op, x, y), blind);
            case LIR_addf: return emitImmFloat(x + y, blind);
            case LIR_subf: return emitImmFloat(x - y, blind);
            case LIR_mulf: return emitImmFloat(x * y, blind);
            case LIR_divf: return emitImmFloat(x / y, blind);
            default: return nullptr;
        }
    }
    if (aop == LIR_immf4 && bop == LIR_immf4) {
        float4 x, y, r;
        a->immF4(x.lanes);
        b->immF4(y.lanes);
        switch (op) {
            case LIR_eqf4: {
                bool all = true;
                for (int i = 0; i < 4; ++i) all = all && x.lanes[i] == y.lanes[i];
                return emitImmInt(all, blind);
            }
            case LIR_addf4: r = float4_add(&x, &y); break;
            case LIR_subf4: r = float4_sub(&x, &y); break;
            case LIR_mulf4: r = float4_mul(&x, &y); break;
            case LIR_divf4: r = float4_div(&x, &y); break;
            default: return nullptr;
        }
        return emitImmFloat4(r.lanes, blind);
    }
    return nullptr;
}

LirIns* LirFoldFilter::emit2(LirOpcode op, LirIns* a, LirIns* b) {
    // 1. The same operand on both sides.
    if (a == b && op >= LIR_lti && op <= LIR_xori) {
        switch (op) {
            case LIR_lti: case LIR_gti: case LIR_ltui: case LIR_gtui: case LIR_subi: case LIR_xori:
                return emitImmInt(0, true);
            case LIR_lei: case LIR_gei: case LIR_leui: case LIR_geui:
                return emitImmInt(1, true);
            case LIR_andi: case LIR_ori:
                return a;
            default:
                break;
        }
    }
    // 2. Both immediates.
    if (a->isImm() && b->isImm())
        if (LirIns* folded = foldBothImm(op, a, b)) return folded;
    // 3. Immediates go second.
    if (a->isImm() && !b->isImm()) {
        if (isCommutative(op)) {
            std::swap(a, b);
        } else if (isOrderedCompare(op)) {
            std::swap(a, b);
            op = swapCompareOperands(op);
        }
    }
    // 4. A 64-bit immediate second.
    if (b->isop(LIR_immq)) {
        uint64_t c = b->immQ();
        bool blind = b->isBlind();
        if (c == ~uint64_t(0)) {
            if (op == LIR_gtuq) return emitImmInt(0, blind);
            if (op == LIR_leuq) return emitImmInt(1, blind);
            if (op == LIR_andq) return a;
            if (op == LIR_orq) return b;
        } else if (c == 1 && a->isCompare()) {
            if (op == LIR_gtuq) return emitImmInt(0, blind);
            if (op == LIR_orq) return b;
            if (op == LIR_andq) return a;
        } else if (op == LIR_andq && a->isop(LIR_orq) && a->oprnd2()->isop(LIR_immq) &&
                   (a->oprnd2()->immQ() & c) == 0 && !blind && !a->oprnd2()->isBlind()) {
            // Bits set only where the mask clears them: a tag put on and taken off again.
            return emit2(LIR_andq, a->oprnd1(), b);
        }
        if (c == 0) {
            if (op == LIR_ltuq) return emitImmInt(0, blind);
            if (op == LIR_geuq) return emitImmInt(1, blind);
            if (op == LIR_addq || op == LIR_subq || op == LIR_orq || op == LIR_xorq) return a;
            if (op == LIR_andq) return b;
        }
    }
    // 5. A 32-bit immediate second.
    if (b->isop(LIR_immi)) {
        if (op == LIR_rshi && b->immI() == 16 && a->isop(LIR_lshi) && a->oprnd2()->isop(LIR_immi) &&
            a->oprnd2()->immI() == 16) {
            if (isInt16Value(a->oprnd1())) return a->oprnd1();
            return out->emit2(op, a, b);
        }
        if ((op == LIR_subi || op == LIR_addi) && a->isop(LIR_addi) && a->oprnd2()->isop(LIR_immi)) {
            LirIns* k = a->oprnd2();
            uint32_t kv = uint32_t(k->immI()), cv = uint32_t(b->immI());
            b = emitImmInt(int32_t(op == LIR_subi ? kv - cv : kv + cv), k->isBlind() || b->isBlind());
            a = a->oprnd1();
            op = LIR_addi;
        }
        if (b->isop(LIR_immi)) {
            int32_t c = b->immI();
            bool blind = b->isBlind();
            if (c == -1) {
                if (op == LIR_gtui) return emitImmInt(0, blind);
                if (op == LIR_leui) return emitImmInt(1, blind);
                if (op == LIR_andi) return a;
                if (op == LIR_ori) return b;
            } else if (c == 1) {
                if (a->isCompare()) {
                    if (op == LIR_gtui) return emitImmInt(0, blind);
                    if (op == LIR_ori) return b;
                    if (op == LIR_andi) return a;
                } else if (op == LIR_muli) {
                    return a;
                }
            } else if (c == 0) {
                switch (op) {
                    case LIR_eqi:
                        if (a->isop(LIR_ori) && a->oprnd2()->isop(LIR_immi) && a->oprnd2()->immI() != 0)
                            return emitImmInt(0, blind);
                        break;
                    case LIR_ltui: case LIR_muli: case LIR_andi:
                        return b;
                    case LIR_geui:
                        return emitImmInt(1, blind);
                    case LIR_addi: case LIR_subi: case LIR_ori: case LIR_xori: case LIR_lshi: case LIR_rshi:
                    case LIR_rshui: case LIR_lshq: case LIR_rshq: case LIR_rshuq:
                        return a;
                    default:
                        break;
                }
            }
        }
    }
    // 6. Nothing more to simplify.
    return out->emit2(op, a, b);
}

LirIns* LirFoldFilter::emit3(LirOpcode op, LirIns* cond, LirIns* t, LirIns* f) {
    if (t == f) return t;
    if (cond->isop(LIR_eqi)) {
        LirIns* x = cond->oprnd1();
        LirIns* y = cond->oprnd2();
        if ((t == y && f == x) || (t == x && f == y)) return f;
    }
    if (cond->isop(LIR_immi)) return cond->immI() != 0 ? t : f;
    return out->emit3(op, cond, t, f);
}

LirIns* LirFoldFilter::emit4(LirOpcode op, LirIns* a, LirIns* b, LirIns* c, LirIns* d) {
    if (a == b && a == c && a == d) return out->emit1(LIR_f2f4, a);
    return out->emit4(op, a, b, c, d);
}

namespace {

// Peels eqi(comparison, 0) off a condition, inverting the sense each time.
LirIns* peelEqualsZero(LirIns* cond, bool& inverted) {
    while (cond->isop(LIR_eqi) && cond->oprnd2()->isop(LIR_immi) && cond->oprnd2()->immI() == 0 &&
           cond->oprnd1()->isCompare()) {
        inverted = !inverted;
        cond = cond->oprnd1();
    }
    return cond;
}

}  // namespace

LirIns* LirFoldFilter::emitGuard(LirOpcode op, LirIns* cond, GuardRecord* gr) {
    if (op != LIR_xt && op != LIR_xf) return out->emitGuard(op, cond, gr);
    bool inverted = false;
    LirIns* peeled = peelEqualsZero(cond, inverted);
    if (inverted) op = op == LIR_xt ? LIR_xf : LIR_xt;
    if (peeled == cond && cond->isop(LIR_immi)) {
        bool exits = (op == LIR_xt) == (cond->immI() != 0);
        if (!exits) return nullptr;
        return out->emitGuard(LIR_x, nullptr, gr);
    }
    return out->emitGuard(op, peeled, gr);
}

LirIns* LirFoldFilter::emitBranch(LirOpcode op, LirIns* cond, LirIns* target) {
    if (op != LIR_jt && op != LIR_jf) return out->emitBranch(op, cond, target);
    bool inverted = false;
    LirIns* peeled = peelEqualsZero(cond, inverted);
    if (inverted) op = op == LIR_jt ? LIR_jf : LIR_jt;
    if (peeled == cond && cond->isop(LIR_immi)) {
        bool taken = (op == LIR_jt) == (cond->immI() != 0);
        if (!taken) return nullptr;
        return out->emitBranch(LIR_j, nullptr, target);
    }
    return out->emitBranch(op, peeled, target);
}

LirIns* LirFoldFilter::foldOverflowImm(LirOpcode op, LirIns* a, LirIns* b) {
    double x = a->immI(), y = b->immI(), exact;
    switch (op) {
        case LIR_addxovi: case LIR_addjovi: exact = x + y; break;
        case LIR_subxovi: case LIR_subjovi: exact = x - y; break;
        default: exact = x * y; break;
    }
    if (!inInt32Range(exact)) return nullptr;
    return emitImmInt(int32_t(exact), a->isBlind() || b->isBlind());
}

namespace {

bool isAddOrMulOverflowOp(LirOpcode op) {
    return op == LIR_addxovi || op == LIR_mulxovi || op == LIR_addjovi || op == LIR_muljovi;
}
bool isMulOverflowOp(LirOpcode op) { return op == LIR_mulxovi || op == LIR_muljovi; }

}  // namespace

LirIns* LirFoldFilter::emitOverflowGuard(LirOpcode op, LirIns* a, LirIns* b, GuardRecord* gr) {
    if (a->isop(LIR_immi) && b->isop(LIR_immi)) {
        if (LirIns* folded = foldOverflowImm(op, a, b)) return folded;
        return out->emitOverflowGuard(op, a, b, gr);
    }
    if (a->isop(LIR_immi) && isAddOrMulOverflowOp(op)) std::swap(a, b);
    if (b->isop(LIR_immi)) {
        int32_t c = b->immI();
        if (c == 1 && isMulOverflowOp(op)) return a;
        if (c == 0) return isMulOverflowOp(op) ? b : a;
    }
    return out->emitOverflowGuard(op, a, b, gr);
}

LirIns* LirFoldFilter::emitOverflowBranch(LirOpcode op, LirIns* a, LirIns* b, LirIns* target) {
    if (op == LIR_addjovq || op == LIR_subjovq) return out->emitOverflowBranch(op, a, b, target);
    if (a->isop(LIR_immi) && b->isop(LIR_immi)) {
        if (LirIns* folded = foldOverflowImm(op, a, b)) return folded;
        return out->emitOverflowBranch(op, a, b, target);
    }
    if (a->isop(LIR_immi) && isAddOrMulOverflowOp(op)) std::swap(a, b);
    if (b->isop(LIR_immi)) {
        int32_t c = b->immI();
        if (c == 1 && isMulOverflowOp(op)) return a;
        if (c == 0) return isMulOverflowOp(op) ? b : a;
    }
    return out->emitOverflowBranch(op, a, b, target);
}

LirIns* LirFoldFilter::emitLoad(LirOpcode op, LirIns* base, int32_t disp, AccessSet set, LoadQualifier q) {
    if (base->isop(LIR_immq) && (disp < -128 || disp > 127)) {
        base = emitImmQuad(base->immQ() + uint64_t(int64_t(disp)), false);
        disp = 0;
    }
    return out->emitLoad(op, base, disp, set, q);
}

}  // namespace corvex
