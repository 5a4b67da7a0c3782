// The add instruction, and Number to int conversions. An add whose result is an atom
// sums two int atoms inline (an overflow of the 54 bits an int atom holds, or another
// kind of value, goes to the helper); an add with a non-null String joins strings; a
// conversion to int of a double sum, difference or product of ints is made on the ints,
// and any other double goes through the processor's truncation, whose one out-of-range
// answer sends it to the helper.
#include <cmath>

#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/Traits.h"
#include "vm/exec/FrameState.h"
#include "vm/jit/codegen/AddHelpers.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {
namespace {

using jit::kOther;

bool addsAsNumbers(LirCodegen::Kind k) {
    return k == LirCodegen::Kind::Int || k == LirCodegen::Kind::Uint || k == LirCodegen::Kind::Number;
}

// A product of two ints is exact in a double, and so wraps as the int product does, only
// while it stays within 2^53: one factor must be a constant of at most 2^21 (the other
// may be a uint).
constexpr double kExactFactor = 2097152.0;

}  // namespace

bool LirCodegen::joinsAsString(int32_t i) const {
    const FrameValue& v = m_state->value(i);
    return v.notNull && v.traits && v.traits->builtinType == BUILTIN_string;
}

LirIns* LirCodegen::stringForAdd(int32_t i) {
    // A null String joins as "null": the helper that joins sees to it.
    if (LirIns* s = typedToString(i, true)) return s;
    // A String atom is its own string; anything else, undefined and the null String among
    // them, becomes its text in the operand's cell, which the add consumes.
    atomToString(i, false);
    return load(i);
}

void LirCodegen::emitAdd(int32_t a, int32_t b) {
    LirIns* core = immq(reinterpret_cast<uint64_t>(m_core));
    if (joinsAsString(a) || joinsAsString(b)) {
        LirIns* left = stringForAdd(a);
        LirIns* right = stringForAdd(b);
        return store(a, call(jit::addHelpers().concatStrings, {core, left, right}));
    }
    const Kind ka = kindAt(a), kb = kindAt(b);
    if (addsAsNumbers(ka) && addsAsNumbers(kb)) return store(a, op2(LIR_addd, asDouble(a), asDouble(b)));
    if (ka == Kind::Int) return intAtomAdd(a, load(a), boxed(b), jit::addHelpers().addIntAtom, true);
    if (ka == Kind::Number) return doubleAtomAdd(a, load(a), boxed(b), true);
    if (kb == Kind::Int) return intAtomAdd(a, boxed(a), load(b), jit::addHelpers().addAtomInt, false);
    if (kb == Kind::Number) return doubleAtomAdd(a, load(b), boxed(a), false);
    atomAtomAdd(a, boxed(a), boxed(b));
}

void LirCodegen::doubleAtomAdd(int32_t a, LirIns* d, LirIns* atom, bool doubleLeft) {
    LirIns* core = immq(reinterpret_cast<uint64_t>(m_core));
    if (!m_inlinePaths)
        return store(a, doubleLeft ? call(jit::addHelpers().addDoubleAtom, {core, d, atom})
                                   : call(jit::addHelpers().addAtomDouble, {core, atom, d}));
    addWithFallback(
        a,
        [&](std::vector<LirIns*>* fallback) {
            fallback->push_back(m_w->emitBranch(
                LIR_jf, op2(LIR_eqq, op2(LIR_andq, atom, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
            // An int atom's value is exact in a double: the sum is the one the helper makes.
            const auto asNumbers = [&] {
                LirIns* n = m_w->emit1(LIR_q2d, op2(LIR_rshq, atom, imm(3)));
                return numberToAtom(doubleLeft ? op2(LIR_addd, d, n) : op2(LIR_addd, n, d));
            };
            if (d->isop(LIR_immd) || intOperandOf(d)) return asNumbers();
            return joinInScratch(
                LIR_stq, LIR_ldq,
                [&](std::vector<LirIns*>* notInts) {
                    // A Number that holds an int (a product of two, say) and an atom of the
                    // int range, summed as ints where the sum stays in it: the int atom the
                    // helper makes of such a sum, with no conversion on the atom's way,
                    // which in a loop carries the value from one sum to the next. -0 sums
                    // as 0: an int atom is never -0.
                    LirIns* k = m_w->emit1(LIR_d2i, d);
                    notInts->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqd, m_w->emit1(LIR_i2d, k), d), nullptr));
                    LirIns* v = op2(LIR_rshq, atom, imm(3));
                    LirIns* i = m_w->emit1(LIR_q2i, v);
                    notInts->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqq, m_w->emit1(LIR_i2q, i), v), nullptr));
                    LirIns* sum = m_w->emitOverflowBranch(LIR_addjovi, doubleLeft ? k : i, doubleLeft ? i : k, nullptr);
                    if (sum->isop(LIR_addjovi)) notInts->push_back(sum);
                    return op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_i2q, sum), imm(3)), immq(kIntptrType));
                },
                asNumbers);
        },
        [&] {
            return doubleLeft ? call(cold(jit::addHelpers().addDoubleAtom), {core, d, atom})
                              : call(cold(jit::addHelpers().addAtomDouble), {core, atom, d});
        });
}

LirIns* LirCodegen::intAtomAddFast(LirIns* i, LirIns* atom, std::vector<LirIns*>* fallback) {
    fallback->push_back(m_w->emitBranch(
        LIR_jf, op2(LIR_eqq, op2(LIR_andq, atom, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
    // Both values shifted to the top of the word, the atom's tag bits with them: the sum
    // overflows exactly when it does not fit the 54 bits of an int atom, and shifted back
    // it is that atom, tag and all.
    return shiftedSum(op2(LIR_lshq, m_w->emit1(LIR_i2q, i), imm(10)), op2(LIR_lshq, atom, imm(7)), fallback);
}

LirIns* LirCodegen::shiftedSum(LirIns* x, LirIns* y, std::vector<LirIns*>* fallback) {
    LirIns* z = m_w->emitOverflowBranch(LIR_addjovq, x, y, nullptr);
    if (z && z->isop(LIR_addjovq)) fallback->push_back(z);
    return op2(LIR_rshq, z, imm(7));
}

LirIns* LirCodegen::addWithFallback(int32_t a, const std::function<LirIns*(std::vector<LirIns*>*)>& fast,
                                    const std::function<LirIns*()>& slow) {
    // Every way gives an atom. They meet in the scratch cell, which the back end turns
    // into a register, rather than in the frame cell, whose stores on both ways would
    // stay for the read after the join; the cell then holds one value the frame's
    // later reads take up and whose store goes where no one reads it.
    LirIns* sum = joinInScratch(LIR_stq, LIR_ldq, fast, slow);
    store(a, sum);
    return sum;
}

void LirCodegen::intAtomAdd(int32_t a, LirIns* left, LirIns* right, const CallDescriptor& helper, bool intLeft) {
    LirIns* i = intLeft ? left : right;
    LirIns* atom = intLeft ? right : left;
    if (!m_inlinePaths) return store(a, call(helper, {immq(reinterpret_cast<uint64_t>(m_core)), left, right}));
    LirIns* sum = addWithFallback(
        a, [&](std::vector<LirIns*>* fallback) { return intAtomAddFast(i, atom, fallback); },
        [&] { return call(cold(helper), {immq(reinterpret_cast<uint64_t>(m_core)), left, right}); });
    noteIntAdd(sum, {atom}, helper);
}

void LirCodegen::atomAtomAdd(int32_t a, LirIns* left, LirIns* right) {
    if (!m_inlinePaths)
        return store(a, call(jit::helpers().addAtoms, {immq(reinterpret_cast<uint64_t>(m_core)), left, right}));
    LirIns* sum = addWithFallback(
        a,
        [&](std::vector<LirIns*>* fallback) {
            // Both int atoms: their tags less 6 are both 0 (the left one's difference is the
            // sum's operand below too, and a difference is one lea of a word that lives on).
            LirIns* tags = op2(
                LIR_andq, op2(LIR_orq, op2(LIR_subq, left, immq(kIntptrType)), op2(LIR_subq, right, immq(kIntptrType))),
                immq(kAtomTagMask));
            fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqq, tags, immq(0)), nullptr));
            // The left one without its tag, so that the sum carries the right one's.
            return shiftedSum(op2(LIR_lshq, op2(LIR_subq, left, immq(kIntptrType)), imm(7)),
                              op2(LIR_lshq, right, imm(7)), fallback);
        },
        [&] {
            return call(cold(jit::helpers().addAtoms), {immq(reinterpret_cast<uint64_t>(m_core)), left, right});
        });
    noteIntAdd(sum, {left, right}, jit::helpers().addAtoms);
}

LirIns* LirCodegen::intOperandOf(LirIns* d) {
    if (d->isop(LIR_i2d)) return d->oprnd1();
    if (d->isop(LIR_ui2d)) return d->oprnd1();
    if (d->isop(LIR_q2d) && d->oprnd1()->isop(LIR_ui2uq)) return d->oprnd1()->oprnd1();
    if (d->isop(LIR_immd)) {
        const double v = d->immD();
        // Negative zero counts as 0: the int operations cannot tell them apart, nor can int
        // results.
        if (v >= -2147483648.0 && v < 2147483648.0 && double(int32_t(v)) == v)
            return m_w->emitImmInt(int32_t(v), d->isBlind());
    }
    return nullptr;
}

LirIns* LirCodegen::narrowedToInt(LirIns* v) {
    if (v->isop(LIR_divd)) return dividedToInt(v);
    const LirOpcode op = arithOpcodeDoubleToInt(v->opcode());
    if (op == LIR_skip) return nullptr;
    if (v->isop(LIR_negd)) {
        LirIns* x = intOperandOf(v->oprnd1());
        return x ? m_w->emit1(LIR_negi, x) : nullptr;
    }
    LirIns* x = intOperandOf(v->oprnd1());
    LirIns* y = x ? intOperandOf(v->oprnd2()) : nullptr;
    if (!y) return nullptr;
    if (v->isop(LIR_muld)) {
        const auto small = [](LirIns* d) { return d->isop(LIR_immd) && std::fabs(d->immD()) <= kExactFactor; };
        if (!small(v->oprnd1()) && !small(v->oprnd2())) return nullptr;
    }
    return op2(op, x, y);
}

LirIns* LirCodegen::dividedToInt(LirIns* v) {
    // A quotient of an int by a constant is never rounded across an integer, so that it
    // truncates as the int division does; the back end answers -2^31 / -1 with -2^31, as
    // the conversion of 2^31 does. A uint is divided by a power of two alone (by a shift).
    LirIns* divisor = intOperandOf(v->oprnd2());
    if (!divisor || !divisor->isop(LIR_immi) || divisor->immI() == 0) return nullptr;
    LirIns* x = intOperandOf(v->oprnd1());
    if (!x || x->isop(LIR_immi)) return nullptr;
    const int32_t c = divisor->immI();
    if (v->oprnd1()->isop(LIR_i2d)) return op2(LIR_divi, x, divisor);
    if (c < 0 || (c & (c - 1)) != 0) return nullptr;
    int32_t shift = 0;
    while ((1 << shift) != c) shift++;
    return op2(LIR_rshui, x, imm(shift));
}

LirIns* LirCodegen::doubleToInt(LirIns* v) {
    if (v->isop(LIR_immd)) return m_w->emitImmInt(AvmCore::integer_d(v->immD()), v->isBlind());
    if (v->isop(LIR_i2d) || v->isop(LIR_ui2d)) return v->oprnd1();
    if (v->isop(LIR_q2d) && v->oprnd1()->isop(LIR_ui2uq)) return v->oprnd1()->oprnd1();
    // An integer within 2^53 of zero: its low 32 bits are its int.
    if (LirIns* x = wideOperandOf(v)) return m_w->emit1(LIR_q2i, x);
    if (LirIns* n = narrowedToInt(v)) return n;
    // The truncation answers 0x80000000 for NaN, the infinities and whatever lies outside
    // the int range (and for -2^31 itself): those the helper converts. The two paths meet
    // in the frame's scratch word, which holds nothing across an instruction.
    if (m_cse) m_cse->suspendDepth++;
    LirIns* cell = readScratch();
    LirIns* r = m_w->emit1(LIR_d2i, v);
    m_w->emitStore(LIR_sti, r, cell, 0, kOther);
    LirIns* good = m_w->emitBranch(LIR_jf, op2(LIR_eqi, r, imm(int32_t(0x80000000u))), nullptr);
    m_w->emitStore(LIR_sti, call(cold(jit::helpers().integerOfDouble), {v}), cell, 0, kOther);
    LirIns* goodint = m_w->emit0(LIR_label);
    if (good) good->setBranchTarget(goodint);
    nameLabel(goodint, "goodint");
    if (m_cse) m_cse->suspendDepth--;
    return m_w->emitLoad(LIR_ldi, cell, 0, kOther, LoadQualifier::Normal);
}

}  // namespace corvex
