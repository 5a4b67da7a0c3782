// Untyped values as untyped code meets them: the conversions of an atom to a Number and
// back, and the comparison of two atoms, inline for int atoms (and for double atoms on the
// way to a Number), the helpers taking every other value. What the inline paths answer is
// what the helpers would.
#include <cmath>

#include "vm/core/Atom.h"
#include "vm/exec/Verifier.h"
#include "vm/jit/codegen/JitHelpers.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/lir/LirCseFilter.h"

namespace corvex {

using jit::kOther;

namespace {
bool isNumericKind(LirCodegen::Kind k) {
    return k == LirCodegen::Kind::Int || k == LirCodegen::Kind::Uint || k == LirCodegen::Kind::Number;
}
}  // namespace

LirIns* LirCodegen::joinInScratch(LirOpcode st, LirOpcode ld, const std::function<LirIns*(std::vector<LirIns*>*)>& fast,
                                  const std::function<LirIns*()>& slow) {
    // Nothing one path computes may be taken up by the other, or after the join. The
    // scratch cell holds nothing across an instruction.
    if (m_cse) m_cse->suspendDepth++;
    LirIns* cell = readScratch();
    std::vector<LirIns*> fallback;
    m_w->emitStore(st, fast(&fallback), cell, 0, kOther);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* fallbackLabel = m_w->emit0(LIR_label);
    nameLabel(fallbackLabel, "fallback");
    for (LirIns* branch : fallback)
        if (branch) branch->setBranchTarget(fallbackLabel);
    m_w->emitStore(st, slow(), cell, 0, kOther);
    LirIns* joined = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(joined);
    nameLabel(joined, "done");
    if (m_cse) m_cse->suspendDepth--;
    return m_w->emitLoad(ld, cell, 0, kOther, LoadQualifier::Normal);
}

LirIns* LirCodegen::remainder(LirIns* x, LirIns* y) {
    LirIns* a = intOperandOf(x);
    LirIns* b = intOperandOf(y);
    if (!b || (!a && x->isop(LIR_immd))) return call(jit::helpers().modulo, {x, y});
    if (!a) {
        const auto found = m_atomOfNumber.find(x);
        if (found != m_atomOfNumber.end()) return remainderOfAtom(found->second, x, b, y);
    }
    return joinInScratch(
        LIR_std, LIR_ldd,
        [&](std::vector<LirIns*>* fallback) {
            LirIns* n = a;
            if (!n) {
                // A Number that may hold an int (a sum kept as a double, say): its int where the
                // double comes back from it and is above 0, so that -0, whose remainder keeps
                // its sign, fractions, NaN and values past the int range take the helper.
                n = m_w->emit1(LIR_d2i, x);
                fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqd, m_w->emit1(LIR_i2d, n), x), nullptr));
            }
            fallback->push_back(m_w->emitBranch(LIR_jf, op2(a ? LIR_gei : LIR_gti, n, imm(0)), nullptr));
            fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_gti, b, imm(0)), nullptr));
            return m_w->emit1(LIR_i2d, m_w->emit1(LIR_modi, op2(LIR_divi, n, b)));
        },
        [&]() -> LirIns* {
            // With an int dividend the helper is left only for a negative one or a divisor
            // not above 0: a cold call, which keeps what lives across it in registers on
            // the fast path, on operands converted again on its own path, so that the fast
            // path converts neither.
            if (!a) return call(jit::helpers().modulo, {x, y});
            return call(cold(jit::helpers().modulo), {convertedAgain(x), convertedAgain(y)});
        });
}

LirIns* LirCodegen::remainderOfAtom(LirIns* atom, LirIns* x, LirIns* b, LirIns* y) {
    // An untyped dividend: taken from the int atom itself rather than from its Number,
    // whose conversions there and back would lie on the way of a value carried from one
    // remainder to the next; and the result's atom is made on each way, for the store that
    // most often follows in untyped code (numberToAtom), which then neither converts nor
    // tests. The atom meets in the scratch cell's second word.
    if (m_cse) m_cse->suspendDepth++;
    LirIns* cell = readScratch();
    std::vector<LirIns*> fallback;
    fallback.push_back(
        m_w->emitBranch(LIR_jf, op2(LIR_eqq, op2(LIR_andq, atom, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
    // One unsigned compare sends both a negative value and one past the int range to the
    // helper; 0 is +0 in an int atom, whose remainder is +0.
    LirIns* v = op2(LIR_rshq, atom, imm(3));
    fallback.push_back(m_w->emitBranch(LIR_jf, op2(LIR_ltuq, v, immq(uint64_t(1) << 31)), nullptr));
    fallback.push_back(m_w->emitBranch(LIR_jf, op2(LIR_gti, b, imm(0)), nullptr));
    LirIns* r = m_w->emit1(LIR_modi, op2(LIR_divi, m_w->emit1(LIR_q2i, v), b));
    // Both values made before the stores, and the first word stored last, on each way, so
    // that both may meet in registers.
    LirIns* boxedR = op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_i2q, r), imm(3)), immq(kIntptrType));
    LirIns* number = m_w->emit1(LIR_i2d, r);
    m_w->emitStore(LIR_stq, boxedR, cell, 8, kOther);
    m_w->emitStore(LIR_std, number, cell, 0, kOther);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* fallbackLabel = m_w->emit0(LIR_label);
    nameLabel(fallbackLabel, "fallback");
    for (LirIns* branch : fallback)
        if (branch) branch->setBranchTarget(fallbackLabel);
    LirIns* m = call(jit::helpers().modulo, {x, y});
    // An int result of the helper (a negative dividend's) is boxed inline as well.
    LirIns* boxedM = numberToAtom(m);
    m_w->emitStore(LIR_stq, boxedM, cell, 8, kOther);
    m_w->emitStore(LIR_std, m, cell, 0, kOther);
    LirIns* joined = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(joined);
    nameLabel(joined, "done");
    if (m_cse) m_cse->suspendDepth--;
    LirIns* d = m_w->emitLoad(LIR_ldd, cell, 0, kOther, LoadQualifier::Normal);
    m_atomOfRemainder[d] = m_w->emitLoad(LIR_ldq, cell, 8, kOther, LoadQualifier::Normal);
    return d;
}

LirIns* LirCodegen::convertedAgain(LirIns* d) {
    // Below the common subexpressions, which would answer with d itself.
    LirWriter* w = m_redirect;
    if (d->isop(LIR_i2d) || d->isop(LIR_ui2d)) return w->emit1(d->opcode(), d->oprnd1());
    if (d->isop(LIR_q2d) && d->oprnd1()->isop(LIR_ui2uq))
        return w->emit1(LIR_q2d, w->emit1(LIR_ui2uq, d->oprnd1()->oprnd1()));
    return d;
}

LirIns* LirCodegen::atomToNumber(LirIns* a) {
    // A branch taken when the atom has another tag.
    const auto unlessTagged = [&](Atom tag) {
        return m_w->emitBranch(LIR_jf, op2(LIR_eqq, op2(LIR_andq, a, immq(kAtomTagMask)), immq(tag)), nullptr);
    };
    LirIns* d = joinInScratch(
        LIR_std, LIR_ldd,
        [&](std::vector<LirIns*>* fallback) {
            fallback->push_back(unlessTagged(kIntptrType));
            // An int atom's value is the word shifted down with its sign.
            return m_w->emit1(LIR_q2d, op2(LIR_rshq, a, imm(3)));
        },
        [&]() -> LirIns* {
            return joinInScratch(
                LIR_std, LIR_ldd,
                [&](std::vector<LirIns*>* fallback) {
                    fallback->push_back(unlessTagged(kDoubleType));
                    // A double atom points at its value.
                    return m_w->emitLoad(LIR_ldd, op2(LIR_andq, a, immq(~uint64_t(kAtomTagMask))), 0, kOther,
                                         LoadQualifier::Normal);
                },
                [&]() -> LirIns* { return call(cold(jit::helpers().numberOfAtom), {a}); });
        });
    m_atomOfNumber[d] = a;
    return d;
}

LirIns* LirCodegen::atomToInteger(LirIns* a) {
    return joinInScratch(
        LIR_sti, LIR_ldi,
        [&](std::vector<LirIns*>* fallback) {
            fallback->push_back(m_w->emitBranch(
                LIR_jf, op2(LIR_eqq, op2(LIR_andq, a, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
            // An integer's int is its value modulo 2^32: the low word of the value.
            return m_w->emit1(LIR_q2i, op2(LIR_rshq, a, imm(3)));
        },
        [&]() -> LirIns* { return call(cold(jit::helpers().integerOfAtom), {a}); });
}

LirIns* LirCodegen::numberToAtom(LirIns* d) {
    const auto made = m_atomOfRemainder.find(d);
    if (made != m_atomOfRemainder.end()) return made->second;
    if (LirIns* a = intAtomSumOf(d)) return a;
    return boxedNumber(d);
}

LirIns* LirCodegen::intAtomSumOf(LirIns* d) {
    if (!d->isop(LIR_addd) && !d->isop(LIR_subd)) return nullptr;
    LirIns* atoms[2] = {};
    LirIns* ints[2] = {};
    for (int k = 0; k < 2; k++) {
        LirIns* x = k == 0 ? d->oprnd1() : d->oprnd2();
        const auto found = m_atomOfNumber.find(x);
        if (found != m_atomOfNumber.end())
            atoms[k] = found->second;
        else if (!x->isop(LIR_immd) || !std::signbit(x->immD()))
            ints[k] = intOperandOf(x);  // -0 less an int atom of 0 is -0, which no int gives
        if (!atoms[k] && !ints[k]) return nullptr;
    }
    if (!atoms[0] && !atoms[1]) return nullptr;
    // Ints within 2^53 of zero, which neither sum nor difference takes out of 64 bits:
    // one in the int range is the int atom the boxing makes of the double (never -0), with
    // no conversion on the atoms' way, which a loop may carry from one step to the next.
    return joinInScratch(
        LIR_stq, LIR_ldq,
        [&](std::vector<LirIns*>* fallback) {
            LirIns* v[2];
            for (int k = 0; k < 2; k++) {
                if (!atoms[k]) {
                    v[k] = m_w->emit1(LIR_i2q, ints[k]);
                    continue;
                }
                fallback->push_back(m_w->emitBranch(
                    LIR_jf, op2(LIR_eqq, op2(LIR_andq, atoms[k], immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
                v[k] = op2(LIR_rshq, atoms[k], imm(3));
            }
            LirIns* r = op2(d->isop(LIR_addd) ? LIR_addq : LIR_subq, v[0], v[1]);
            fallback->push_back(
                m_w->emitBranch(LIR_jf, op2(LIR_eqq, m_w->emit1(LIR_i2q, m_w->emit1(LIR_q2i, r)), r), nullptr));
            return op2(LIR_orq, op2(LIR_lshq, r, imm(3)), immq(kIntptrType));
        },
        [&] { return boxedNumber(d); });
}

LirIns* LirCodegen::boxedNumber(LirIns* d) {
    return joinInScratch(
        LIR_stq, LIR_ldq,
        [&](std::vector<LirIns*>* fallback) {
            // Outside the int range the truncation answers -2^31, which converts back to
            // another value; NaN is never equal. Zero may be -0, which the helper boxes.
            LirIns* i = m_w->emit1(LIR_d2i, d);
            fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqd, m_w->emit1(LIR_i2d, i), d), nullptr));
            fallback->push_back(m_w->emitBranch(LIR_jt, op2(LIR_eqi, i, imm(0)), nullptr));
            return op2(LIR_orq, op2(LIR_lshq, m_w->emit1(LIR_i2q, i), imm(3)), immq(kIntptrType));
        },
        [&]() -> LirIns* {
            return call(cold(jit::doubleBoxer(m_config)), {immq(reinterpret_cast<uint64_t>(m_core)), d});
        });
}

LirIns* LirCodegen::compareAtomsInline(int kind, LirIns* a, LirIns* b) {
    static const int32_t kHelperKind[] = {jit::kLess,          jit::kLessEquals, jit::kGreater,
                                          jit::kGreaterEquals, jit::kEquals,     jit::kStrictEquals};
    // Two int atoms order as their words do: the same tag below values shifted up.
    static const LirOpcode kQuad[] = {LIR_ltq, LIR_leq, LIR_gtq, LIR_geq, LIR_eqq, LIR_eqq};
    return joinInScratch(
        LIR_sti, LIR_ldi,
        [&](std::vector<LirIns*>* fallback) {
            // Both int atoms: their tags less the int tag are both 0 (a difference is one lea
            // of a word that lives on).
            LirIns* tags =
                op2(LIR_andq, op2(LIR_orq, op2(LIR_subq, a, immq(kIntptrType)), op2(LIR_subq, b, immq(kIntptrType))),
                    immq(kAtomTagMask));
            fallback->push_back(m_w->emitBranch(LIR_jf, op2(LIR_eqq, tags, immq(0)), nullptr));
            return op2(kQuad[kind], a, b);
        },
        [&]() -> LirIns* {
            return call(cold(jit::helpers().compareAtoms),
                        {immq(reinterpret_cast<uint64_t>(m_core)), imm(kHelperKind[kind]), a, b});
        });
}


bool LirCodegen::numberAtomOperands(int32_t a, int32_t b, NumberAndAtom* out) {
    const Kind ka = kindAt(a), kb = kindAt(b);
    const bool numberFirst = isNumericKind(ka) && kb == Kind::Other;
    if (!numberFirst && !(ka == Kind::Other && isNumericKind(kb))) return false;
    out->numberFirst = numberFirst;
    out->kind = numberFirst ? ka : kb;
    out->number = load(numberFirst ? a : b);
    out->atom = load(numberFirst ? b : a);
    return true;
}

LirIns* LirCodegen::numberAtomFast(const NumberAndAtom& c, int kind, std::vector<LirIns*>* fallback) {
    static const LirOpcode kDouble[] = {LIR_ltd, LIR_led, LIR_gtd, LIR_ged, LIR_eqd, LIR_eqd};
    static const LirOpcode kQuad[] = {LIR_ltq, LIR_leq, LIR_gtq, LIR_geq, LIR_eqq, LIR_eqq};
    const auto ordered = [&](LirOpcode op, LirIns* n, LirIns* v) { return c.numberFirst ? op2(op, n, v) : op2(op, v, n); };
    // An int atom is the Number of its value: compared with the other Number as the helper
    // compares two Numbers (a NaN answers false to each order).
    fallback->push_back(m_w->emitBranch(
        LIR_jf, op2(LIR_eqq, op2(LIR_andq, c.atom, immq(kAtomTagMask)), immq(kIntptrType)), nullptr));
    // An int constant compares with the atom's word as it stands: the constant's atom
    // orders against it as the values do.
    if (c.kind == Kind::Int && c.number->isop(LIR_immi))
        return ordered(kQuad[kind], immq((uint64_t(int64_t(c.number->immI())) << 3) | kIntptrType), c.atom);
    LirIns* value = op2(LIR_rshq, c.atom, imm(3));
    if (c.kind != Kind::Number) return ordered(kQuad[kind], widenedInteger(c), value);
    // A Number held as an integer is compared as one: both lie within 2^53 of zero.
    if (LirIns* x = wideOperandOf(c.number)) return ordered(kQuad[kind], x, value);
    return ordered(kDouble[kind], c.number, m_w->emit1(LIR_q2d, value));
}

LirIns* LirCodegen::numberAtomSlow(const NumberAndAtom& c, int kind) {
    static const int32_t kHelperKind[] = {jit::kLess,          jit::kLessEquals, jit::kGreater,
                                          jit::kGreaterEquals, jit::kEquals,     jit::kStrictEquals};
    // Any other atom: the Number boxed, both through the helper.
    LirIns* boxedNumber =
        c.kind == Kind::Number
            ? call(jit::doubleBoxer(m_config), {immq(reinterpret_cast<uint64_t>(m_core)), slowNumber(c.number)})
            : op2(LIR_orq, op2(LIR_lshq, widenedInteger(c), imm(3)), immq(kIntptrType));
    LirIns* left = c.numberFirst ? boxedNumber : c.atom;
    LirIns* right = c.numberFirst ? c.atom : boxedNumber;
    return call(jit::helpers().compareAtoms, {immq(reinterpret_cast<uint64_t>(m_core)), imm(kHelperKind[kind]), left, right});
}

LirIns* LirCodegen::widenedInteger(const NumberAndAtom& c) {
    // An int or uint widened to 64 bits, as an int atom's value is.
    return m_w->emit1(c.kind == Kind::Int ? LIR_i2q : LIR_ui2uq, c.number);
}

LirIns* LirCodegen::numberAtomCompare(int32_t a, int32_t b, int kind) {
    NumberAndAtom c;
    if (!numberAtomOperands(a, b, &c)) return nullptr;
    return joinInScratch(
        LIR_sti, LIR_ldi, [&](std::vector<LirIns*>* fallback) { return numberAtomFast(c, kind, fallback); },
        [&] { return numberAtomSlow(c, kind); });
}

bool LirCodegen::numberAtomBranch(int32_t a, int32_t b, int kind, bool whenTrue, const uint8_t* target) {
    NumberAndAtom c;
    if (!numberAtomOperands(a, b, &c)) return false;
    // Both ways branch on their own answer, with no Boolean made between: the entries are
    // fitted for the target once, ahead of the tests that split them.
    prepareEdge(edgeState(target));
    if (m_declined) return true;
    const LirOpcode op = whenTrue ? LIR_jt : LIR_jf;
    if (m_cse) m_cse->suspendDepth++;
    std::vector<LirIns*> fallback;
    branch(op, numberAtomFast(c, kind, &fallback), target);
    LirIns* done = m_w->emitBranch(LIR_j, nullptr, nullptr);
    LirIns* byHelper = m_w->emit0(LIR_label);
    for (LirIns* f : fallback)
        if (f) f->setBranchTarget(byHelper);
    branch(op, op2(LIR_eqi, numberAtomSlow(c, kind), imm(1)), target);
    LirIns* after = m_w->emit0(LIR_label);
    if (done) done->setBranchTarget(after);
    if (m_cse) m_cse->suspendDepth--;
    return true;
}

}  // namespace corvex
