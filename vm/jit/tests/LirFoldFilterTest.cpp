/*
 * Emits small LIR expressions through a writer that simplifies them on the way to the buffer, and
 * checks what comes out. Values are compared with an unfiltered twin on edge inputs, forms are
 * compared as text, and guards, branches and constant vectors are inspected through the
 * instruction the writer returns. The tests are driven by tables whose rows hold the expression or
 * opcode to emit, and rows with a builder receive their operands in one shared struct. Value and
 * form complement each other: equal values alone don't show that a rewrite took place, and the
 * text alone doesn't show that it is correct.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "vm/jit/tests/LirTestKit.h"

namespace corvex {
namespace {

using testing::bitsOf;
using testing::LirEvaluator;
using testing::LirKit;

// Builds one expression through a writer: p0, p1 are q2i of parameters 0, 1 (int32), d0, d1
// qasd of them (double).
struct Operands {
    LirWriter* w;
    LirIns* p0;
    LirIns* p1;
    LirIns* d0;
    LirIns* d1;
    LirIns* i(int32_t v) { return w->emitImmInt(v, false); }
    // Negative values go in as their two's complement bits, so q(-8) is the mask
    // 0xfffffffffffffff8.
    LirIns* q(int64_t v) { return w->emitImmQuad(uint64_t(v), false); }
    LirIns* d(double v) { return w->emitImmDouble(v, false); }
};
using Builder = std::function<LirIns*(Operands&)>;

// Only the expression under test goes through w. The four operands go straight to the kit's buffer
// writer, so a filtered and an unfiltered kit start from the same parameters and conversions.
Operands operandsFor(LirKit& k, LirWriter* w) {
    // Parameters are written below the filter so that they are never folded away.
    LirIns* a = k.param(0);
    LirIns* b = k.param(1);
    return {w, k.bufferWriter->emit1(LIR_q2i, a), k.bufferWriter->emit1(LIR_q2i, b),
            k.bufferWriter->emit1(LIR_qasd, a), k.bufferWriter->emit1(LIR_qasd, b)};
}

// Every simplification must keep the value: the folded expression is evaluated against the
// same expression written without the filter, on inputs that include the edge values.
TEST(LirFoldFilterTest, FoldedExpressionsKeepTheirValues) {
    struct Case {
        const char* name;
        Builder build;
        // Selects the input table, not the result type: "ged imm first" yields a comparison result
        // but needs double inputs.
        bool doubles;
    };
    // Several rows sit on a wrap or sign boundary. In "add of add" the constants 0x7fffffff and 9
    // have a sum that doesn't fit in int32, so combining them must not change the result modulo
    // 2^32. In "leu imm first" the -7 counts as 0xfffffff9, so swapping the operands must keep the
    // comparison unsigned.
    const Case cases[] = {
        {"neg of sub", [](Operands& o) { return o.w->emit1(LIR_negi, o.w->emit2(LIR_subi, o.p0, o.p1)); }, false},
        {"negd of subd", [](Operands& o) { return o.w->emit1(LIR_negd, o.w->emit2(LIR_subd, o.d0, o.d1)); }, true},
        {"negd negd", [](Operands& o) { return o.w->emit1(LIR_negd, o.w->emit1(LIR_negd, o.d0)); }, true},
        {"lt imm first", [](Operands& o) { return o.w->emit2(LIR_lti, o.i(5), o.p0); }, false},
        {"leu imm first", [](Operands& o) { return o.w->emit2(LIR_leui, o.i(-7), o.p0); }, false},
        {"ged imm first", [](Operands& o) { return o.w->emit2(LIR_ged, o.d(1.5), o.d0); }, true},
        {"sub imm first", [](Operands& o) { return o.w->emit2(LIR_subi, o.i(5), o.p0); }, false},
        {"sub of add", [](Operands& o) { return o.w->emit2(LIR_subi, o.w->emit2(LIR_addi, o.p0, o.i(10)), o.i(3)); },
         false},
        {"add of add", [](Operands& o) { return o.w->emit2(LIR_addi, o.w->emit2(LIR_addi, o.p0, o.i(0x7fffffff)), o.i(9)); },
         false},
        {"x < x", [](Operands& o) { return o.w->emit2(LIR_lti, o.p0, o.p0); }, false},
        {"x >=u x", [](Operands& o) { return o.w->emit2(LIR_geui, o.p0, o.p0); }, false},
        {"x ^ x", [](Operands& o) { return o.w->emit2(LIR_xori, o.p0, o.p0); }, false},
        {"x & -1", [](Operands& o) { return o.w->emit2(LIR_andi, o.p0, o.i(-1)); }, false},
        {"x >u -1", [](Operands& o) { return o.w->emit2(LIR_gtui, o.p0, o.i(-1)); }, false},
        {"x <u 0", [](Operands& o) { return o.w->emit2(LIR_ltui, o.p0, o.i(0)); }, false},
        {"x * 1", [](Operands& o) { return o.w->emit2(LIR_muli, o.i(1), o.p0); }, false},
        {"x * 0", [](Operands& o) { return o.w->emit2(LIR_muli, o.p0, o.i(0)); }, false},
        {"cmp | 1", [](Operands& o) { return o.w->emit2(LIR_ori, o.w->emit2(LIR_lti, o.p0, o.p1), o.i(1)); }, false},
        {"(x|3) == 0", [](Operands& o) { return o.w->emit2(LIR_eqi, o.w->emit2(LIR_ori, o.p0, o.i(3)), o.i(0)); }, false},
        {"64-bit &~0", [](Operands& o) { return o.w->emit1(LIR_q2i, o.w->emit2(LIR_andq, o.w->emit1(LIR_i2q, o.p0), o.q(-1))); },
         false},
        {"64-bit >=u 0", [](Operands& o) { return o.w->emit2(LIR_geuq, o.w->emit1(LIR_i2q, o.p0), o.q(0)); }, false},
        {"d2i of i2d", [](Operands& o) { return o.w->emit1(LIR_d2i, o.w->emit1(LIR_i2d, o.p0)); }, false},
        {"cmov on eq", [](Operands& o) { return o.w->emit3(LIR_cmovi, o.w->emit2(LIR_eqi, o.p0, o.p1), o.p1, o.p0); },
         false},
        {"cmov same", [](Operands& o) { return o.w->emit3(LIR_cmovi, o.p1, o.p0, o.p0); }, false},
        {"lsh rsh of cmp", [](Operands& o) {
             // A comparison yields 0 or 1, which survives a shift left and right by 16, so the
             // pair may be dropped. The row uses the integer inputs, whose bits d0 and d1
             // reinterpret as doubles.
             LirIns* c = o.w->emit2(LIR_ltd, o.d0, o.d1);
             return o.w->emit2(LIR_rshi, o.w->emit2(LIR_lshi, c, o.i(16)), o.i(16));
         }, false},
        {"lsh rsh of int", [](Operands& o) {
             // Counterpart of the row above: here the shifts do change the value. 0x12345 becomes
             // 0x23450000 and then 0x2345, so returning p0 itself would be caught.
             return o.w->emit2(LIR_rshi, o.w->emit2(LIR_lshi, o.p0, o.i(16)), o.i(16));
         }, false},
    };
    // These are 64-bit parameter values that q2i narrows: 0x80000000 becomes the smallest int32
    // and uint64_t(-70000) becomes 0xfffeee90. The loops below run every ordered pair, so p0 == p1
    // occurs too, which "cmov on eq" needs to reach both of its arms.
    const uint64_t intInputs[] = {0, 1, 5, uint64_t(-1), 0x7fffffff, 0x80000000, 0x12345, uint64_t(-70000)};
    const double doubleInputs[] = {0.0, -0.0, 1.0, 1.5, -2.25, std::numeric_limits<double>::quiet_NaN(), 1e300};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument turns the filter on or off. Each kit owns its instructions, so the
        // same builder has to run once for each of them.
        LirKit folded(0, true), plain(0, false);
        Operands fo = operandsFor(folded, folded.w);
        Operands po = operandsFor(plain, plain.w);
        LirIns* fr = c.build(fo);
        LirIns* pr = c.build(po);
        // Both trees are evaluated with the same parameters, a for parameter 0 and b for parameter
        // 1. On a mismatch the folded form is printed, which shows the rewrite responsible.
        auto check = [&](uint64_t a, uint64_t b) {
            uint64_t fv = LirEvaluator({{0, a}, {1, b}}).eval(fr);
            uint64_t pv = LirEvaluator({{0, a}, {1, b}}).eval(pr);
            // Only the low 32 bits belong to an Int32 value, so the upper halves are cut off on
            // both sides and cannot cause a mismatch.
            if (fr->type() == LirType::Int32) fv = uint32_t(fv), pv = uint32_t(pv);
            EXPECT_EQ(fv, pv) << "inputs " << a << ", " << b << ": " << folded.text(fr);
        };
        if (c.doubles) {
            for (double a : doubleInputs)
                for (double b : doubleInputs) check(bitsOf(a), bitsOf(b));
        } else {
            for (uint64_t a : intInputs)
                for (uint64_t b : intInputs) check(a, b);
        }
    }
}

// The shape the filter leaves, as text (the instruction returned, with its operands).
TEST(LirFoldFilterTest, SimplifiedForms) {
    struct Case {
        const char* name;
        Builder build;
        // Numbers in the text follow the order in which it names values, not the order of
        // emission: in "sub of add re-associates" the folded 7 is immi1 although 10 and 3 were
        // emitted earlier. So in the reversed sub q2i1 stands for p1, and it is the value test
        // that proves the operands were exchanged.
        const char* expected;
    };
    // Immediates fold only if the signed result fits: -5 + 3 gives -2, while 0x7fffffff + 1 stays
    // an addition of two immediates. In the far load the displacement moves into the address,
    // 0x11000 + 200 = 0x110c8, leaving 0 behind.
    const Case cases[] = {
        {"neg of sub writes the reversed sub", [](Operands& o) { return o.w->emit1(LIR_negi, o.w->emit2(LIR_subi, o.p0, o.p1)); },
         "subi1 = subi q2i1, q2i2"},
        {"int overflow is not folded", [](Operands& o) { return o.w->emit2(LIR_addi, o.i(0x7fffffff), o.i(1)); },
         "addi1 = addi immi1/*0x7fffffff*/, immi2/*1*/"},
        {"quad overflow is not folded",
         [](Operands& o) { return o.w->emit2(LIR_addq, o.q(0x7fffffffffffffff), o.q(1)); },
         "addq1 = addq immq1/*0x7fffffffffffffff*/, immq2/*1LL*/"},
        {"quad add folds", [](Operands& o) { return o.w->emit2(LIR_addq, o.q(-5), o.q(3)); }, "immq1 = immq -2LL"},
        {"lt with the immediate first", [](Operands& o) { return o.w->emit2(LIR_lti, o.i(5), o.p0); },
         "gti1 = gti q2i1, immi1/*5*/"},
        {"sub keeps its order", [](Operands& o) { return o.w->emit2(LIR_subi, o.i(5), o.p0); },
         "subi1 = subi immi1/*5*/, q2i1"},
        {"sub of add re-associates",
         [](Operands& o) { return o.w->emit2(LIR_subi, o.w->emit2(LIR_addi, o.p0, o.i(10)), o.i(3)); },
         "addi1 = addi q2i1, immi1/*7*/"},
        {"lsh rsh of a comparison", [](Operands& o) {
             LirIns* c = o.w->emit2(LIR_ltd, o.d0, o.d1);
             return o.w->emit2(LIR_rshi, o.w->emit2(LIR_lshi, c, o.i(16)), o.i(16));
         }, "ltd1 = ltd qasd1, qasd2"},
        {"overflow guard of immediates", [](Operands& o) {
             // 2 + 3 fits in int32, so the guard can never fire and the sum alone remains.
             return o.w->emitOverflowGuard(LIR_addxovi, o.i(2), o.i(3), nullptr);
         }, "immi1 = immi 5"},
        {"mul overflow guard by zero", [](Operands& o) {
             // A product with zero is 0 for any p0 and cannot overflow, so neither the
             // multiplication nor its guard is needed.
             return o.w->emitOverflowGuard(LIR_mulxovi, o.p0, o.i(0), nullptr);
         }, "immi1 = immi 0"},
        {"d2i of 3.9", [](Operands& o) { return o.w->emit1(LIR_d2i, o.d(3.9)); }, "immi1 = immi 3"},
        {"d2i of NaN", [](Operands& o) { return o.w->emit1(LIR_d2i, o.d(std::nan(""))); }, "immi1 = immi 0x80000000"},
        {"q2d of -1", [](Operands& o) { return o.w->emit1(LIR_q2d, o.q(-1)); }, "immd1 = immd -1"},
        {"far load from a constant address",
         [](Operands& o) { return o.w->emitLoad(LIR_ldq, o.q(0x11000), 200, 2, LoadQualifier::Normal); },
         "ldq1 = ldq.t immq1/*0x110c8*/[0]"},
        {"near load from a constant address",
         [](Operands& o) { return o.w->emitLoad(LIR_ldq, o.q(0x11000), 100, 2, LoadQualifier::Normal); },
         "ldq1 = ldq.t immq1/*0x11000*/[100]"},
        {"cmov on the equal pair", [](Operands& o) {
             // If the operands are equal, p1 is chosen but has the value of p0; otherwise p0 is
             // chosen. Either way the result is p0, so comparison and selection both disappear.
             return o.w->emit3(LIR_cmovi, o.w->emit2(LIR_eqi, o.p0, o.p1), o.p1, o.p0);
         }, "q2i1 = q2i paramq1"},
        {"four equal lanes", [](Operands& o) {
             // The same instruction must feed all four lanes; then one conversion that spreads a
             // single float replaces the four-operand form.
             LirIns* f = o.w->emit1(LIR_d2f, o.d0);
             return o.w->emit4(LIR_ffff2f4, f, f, f, f);
         }, "f2f4_1 = f2f4 d2f1"},
        {"a tag set and masked off again", [](Operands& o) {
             // -8 clears the low three bits, including the bit 0 that the or has just set, so the
             // and can take the or's input directly.
             LirIns* p = o.w->emit1(LIR_i2q, o.p0);
             return o.w->emit2(LIR_andq, o.w->emit2(LIR_orq, p, o.q(1)), o.q(-8));
         }, "andq1 = andq i2q1, immq1/*-8LL*/"},
        {"a mask that keeps set bits", [](Operands& o) {
             // -7 ends in binary 001 and keeps bit 0, so the or must stay: for p = 0 the result is
             // 1, and without the or it would be 0.
             LirIns* p = o.w->emit1(LIR_i2q, o.p0);
             return o.w->emit2(LIR_andq, o.w->emit2(LIR_orq, p, o.q(1)), o.q(-7));
         }, "andq1 = andq orq1, immq1/*-7LL*/"},
        {"negd of subd stays a negation", [](Operands& o) {
             // The integer rewrite to a reversed subtraction is wrong for doubles: with d0 == d1
             // == 1.0 the negation gives -0.0, but d1 - d0 gives +0.0.
             return o.w->emit1(LIR_negd, o.w->emit2(LIR_subd, o.d0, o.d1));
         }, "negd1 = negd subd1"},
    };
    // A new kit for each row keeps values emitted by earlier rows out of this one's text and
    // numbering.
    for (const Case& c : cases) {
        LirKit k;
        Operands o = operandsFor(k, k.w);
        EXPECT_EQ(k.text(c.build(o)), c.expected) << c.name;
    }
}

// A condition known at emission leaves either nothing or an unconditional exit or jump. A
// condition of the form cmp == 0 is replaced by cmp itself, with the opposite opcode.
TEST(LirFoldFilterTest, GuardsAndBranchesOnKnownConditions) {
    struct Case {
        const char* name;
        LirOpcode op;
        int cond;  // -1: eqi(lti(p0, p1), 0); otherwise the immediate condition
        const char* written;  // opcode written, or "" for nothing
    };
    // xt exits on any nonzero condition, so 7 counts as true just like 1; xf exits on 0. With
    // condition 1, jf falls through and nothing has to be written.
    const Case cases[] = {
        {"xt on a negated comparison", LIR_xt, -1, "xf"}, {"xt never exits", LIR_xt, 0, ""},
        {"xt always exits", LIR_xt, 7, "x"},              {"xf always exits", LIR_xf, 0, "x"},
        {"jf never taken", LIR_jf, 1, ""},                {"jt always taken", LIR_jt, 1, "j"},
        {"jt on a negated comparison", LIR_jt, -1, "jf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirKit k;
        Operands o = operandsFor(k, k.w);
        LirIns* cmp = o.w->emit2(LIR_lti, o.p0, o.p1);
        LirIns* cond = c.cond < 0 ? o.w->emit2(LIR_eqi, cmp, o.i(0)) : o.i(c.cond);
        LirIns* label = k.w->emit0(LIR_label);
        // Taken after the condition and the label are emitted, so that the count can change only
        // through the guard or branch itself.
        uint32_t before = k.buffer->insCount;
        LirIns* r = (c.op == LIR_xt || c.op == LIR_xf) ? k.w->emitGuard(c.op, cond, nullptr)
                                                        : k.w->emitBranch(c.op, cond, label);
        // Null is the regular answer for a guard or branch that never fires, and the buffer must
        // not have grown. The row ends here because the checks below dereference r.
        if (*c.written == 0) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(k.buffer->insCount, before);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(lirName(r->opcode()), c.written);
        // Opcode and condition must change together: xt on cmp == 0 equals xf on cmp, whereas xf
        // still holding the eqi would exit in the opposite case.
        if (c.cond < 0) {
            EXPECT_EQ(r->condition(), cmp);
        }
    }
}

// Constant vector operations fold lane by lane, with IEEE results for every lane.
TEST(LirFoldFilterTest, ConstantVectorOperationsFoldLaneByLane) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        LirOpcode op;  // negf4 takes only a
        float a[4];
        float b[4];
        float expected[4];
    };
    // 3e38 + 3e38 exceeds the largest float and becomes infinity. 0 / 0, inf - inf and 0 * inf
    // give NaN, and 0 - -0.0 gives +0.0. The negation row leaves b empty, since it is not read.
    const Case cases[] = {
        {"division by zeros", LIR_divf4, {1, -1, 0, 6}, {0, 0, 0, 3}, {inf, -inf, std::nanf(""), 2}},
        {"negation flips zero signs", LIR_negf4, {0, -0.0f, 1.5f, -2}, {}, {-0.0f, 0, -1.5f, 2}},
        {"addition overflows to infinity", LIR_addf4, {3e38f, 1, -3e38f, 0.5f}, {3e38f, 2, -3e38f, 0.25f},
         {inf, 3, -inf, 0.75f}},
        {"subtraction", LIR_subf4, {1, inf, 0, 5}, {1, inf, -0.0f, 7}, {0, std::nanf(""), 0, -2}},
        {"multiplication", LIR_mulf4, {2, 0, -3, inf}, {4, inf, 0.5f, 0}, {8, std::nanf(""), -1.5f, std::nanf("")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LirKit k;
        LirIns* a = k.w->emitImmFloat4(c.a, false);
        LirIns* r = c.op == LIR_negf4 ? k.w->emit1(c.op, a) : k.w->emit2(c.op, a, k.w->emitImmFloat4(c.b, false));
        // Must hold before the lanes are read, and it also proves that the operation was folded
        // into a constant.
        ASSERT_EQ(r->opcode(), LIR_immf4);
        float lanes[4];
        r->immF4(lanes);
        for (int i = 0; i < 4; ++i) {
            // A NaN compares unequal even to itself, so the row asks only for some NaN, whatever
            // its sign or payload.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(lanes[i])) << "lane " << i;
            } else {
                // Comparing bits tells 0.0 from -0.0, which == treats as equal; the negation row
                // depends on this in its first two lanes.
                EXPECT_EQ(bitsOf(lanes[i]), bitsOf(c.expected[i])) << "lane " << i;
            }
        }
    }
}

}  // namespace
}  // namespace corvex
