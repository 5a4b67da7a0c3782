// The floating, four-float, division, overflow-branch and resumable-branch operations of the
// back end, each assembled in a hand-written program and run over a table of inputs with the
// edge values that matter, against what C++ computes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gc/tests/HeapFixture.h"
#include "vm/jit/tests/LirProgram.h"

namespace corvex {
namespace {

using testing::Program;
using LirOperationsTest = HeapFixture;

// Special operands shared by the tables below. The denormals are the smallest positive double and
// float, so code that flushes tiny values to zero gives a different result from C++.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
constexpr double kDenormal = 4.9406564584124654e-324;
constexpr float kDenormalf = 1.4e-45f;

// A program over memory: operands are loaded from the first argument, the result is stored
// through the second.
using MemFn = void (*)(const void* in, void* out);
// Operands and results travel through memory, so one signature, MemFn, serves ints, floats,
// doubles and four-floats alike, and no test depends on how a floating value is passed or returned
// in registers. The caller must supply buffers as wide as the loads and the final store.
struct MemProgram : Program {
    MemProgram() : in(arg(0)), out(arg(1)) {}
    LirIns* load(LirOpcode op, int32_t disp) { return w()->emitLoad(op, in, disp, 1, LoadQualifier::Normal); }
    // op of the operands `load` reads at in + 0 (and in + second).
    MemFn operation(LirOpcode op, LirOpcode load, int32_t second) {
        // The parameter named load, an opcode, hides the method of the same name, hence the
        // this->.
        LirIns* a = this->load(load, 0);
        // An operation of one operand ignores second and reads nothing at that offset. That lets a
        // caller pass a pointer to a single value even though it names an offset for the other
        // operand.
        return finishWith(lirOperandKind(op) == LirOperandKind::Op1 ? w()->emit1(op, a)
                                                                    : w()->emit2(op, a, this->load(load, second)));
    }
    // Stores v by its type at out + 0 and returns; the entry, or null when declined.
    MemFn finishWith(LirIns* v) {
        // The width written follows the type of v: 4 bytes for an int or float, 8 for a quad or
        // double, 16 for a four-float. The buffer passed as out must have room for it.
        emitStoreByType(w(), v, out, 0, 1);
        // The quad 0 merely ends the program with a return. MemFn is declared void, so the tests
        // look at the buffer and not at this value.
        return reinterpret_cast<MemFn>(assemble(w()->emit1(LIR_retq, w()->emitImmQuad(0, false))));
    }
    LirIns* in;
    LirIns* out;
};

// Equal as values are for these tests: the same bits, or both NaN.
bool sameDouble(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, which == would call equal, so a lost sign of zero fails
    // a test. NaNs match whatever their sign and payload, since == on them would be false.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The %a form prints a double exactly in hexadecimal, so two values one bit apart look different
// in a failure message. Floats passed here widen to double without loss. The longest finite
// output, such as -0x1.fffffffffffffp+1023, has 24 characters and fits the buffer.
std::string text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%a", v);
    return b;
}

// Both zeros, both infinities, NaN, a denormal and magnitudes far apart. The negative entries also
// make square roots yield NaN.
const double kDoubles[] = {0.0, -0.0, 1.5, -2.25, 4.0, -1.0, 1e300, -1e-300, kDenormal, kInf, -kInf, kNaN};
const float kFloats[] = {0.0f,   -0.0f,      1.5f,  -2.25f, 4.0f,  -1.0f, 3.4e38f,
                         1e-30f, kDenormalf, kInff, -kInff, kNaNf, 3.0f};

// Signs of zero carry most of the weight here: negating 0.0 must give -0.0, which a subtraction
// from 0.0 would not, the absolute value of -0.0 must be 0.0, and the root of -0.0 stays -0.0.
TEST_F(LirOperationsTest, DoubleSignAndRootOperations) {
    struct Case {
        LirOpcode op;
        double (*expected)(double);
    };
    const Case cases[] = {
        {LIR_negd, [](double x) { return -x; }},
        {LIR_absd, [](double x) { return std::fabs(x); }},
        {LIR_sqrtd, [](double x) { return std::sqrt(x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        MemProgram p;
        // The offset 8 is where a second double would lie. These operations take one operand, so a
        // pointer to the single x is enough below.
        MemFn fn = p.operation(c.op, LIR_ldd, 8);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (double x : kDoubles) {
            double got = 0;
            fn(&x, &got);
            EXPECT_TRUE(sameDouble(got, c.expected(x))) << text(x) << " gave " << text(got);
        }
    }
}

// The remainder of the truncated quotient, with the dividend's sign, as fmod has it.
// Small code chunks put chunk switches inside the sequences with jumps of their own.
constexpr size_t kChunkLimits[] = {0, 64};

TEST_F(LirOperationsTest, DoubleRemainderIsFmod) {
    for (size_t limit : kChunkLimits) {
        SCOPED_TRACE(limit);
        MemProgram p;
        // The limit has to be set before operation(), which assembles the program as its last
        // step.
        p.chunkLimit = limit;
        MemFn fn = p.operation(LIR_modd, LIR_ldd, 8);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        // Each pair is a dividend and a divisor, laid out as the program reads them, at offsets 0
        // and 8. For 1e308 and 1e-308 the quotient overflows a double, so dividing, truncating and
        // multiplying back cannot work. For 3.0 and 0.1 the quotient rounds up to 30, which would
        // leave 0, while the exact remainder is about 0.09999999999999984. A zero divisor or an
        // infinite dividend gives NaN, and a finite dividend over an infinity comes back
        // unchanged.
        const double pairs[][2] = {
            {5.5, 2},       {-5.5, 2},      {5.5, -2},      {-5.5, -2}, {7, 7},           {-0.0, 3},
            {0.0, -3},      {1, 0},         {1, -0.0},      {0, 0},     {kInf, 1},        {-kInf, 2},
            {1, kInf},      {-1, -kInf},    {kNaN, 1},      {1, kNaN},  {1e308, 1e-308},  {1e300, 3},
            {-1e300, 7.25}, {kDenormal, 1}, {1, kDenormal}, {3.0, 0.1}, {1e-310, 3e-320},
        };
        for (auto& pr : pairs) {
            double got = 0;
            fn(pr, &got);
            EXPECT_TRUE(sameDouble(got, std::fmod(pr[0], pr[1])))
                << text(pr[0]) << " % " << text(pr[1]) << " gave " << text(got);
        }
    }
}

// Results are compared by bits, so each operation must round once to single precision just as C++
// does. An approximate reciprocal or root instruction, good to about 12 bits, would not pass for
// recipf or rsqrtf; the latter is a rounded root followed by a rounded division.
TEST_F(LirOperationsTest, FloatArithmeticRoundsToSinglePrecision) {
    struct Case {
        LirOpcode op;
        float (*expected)(float, float);
    };
    // The minimum and maximum are written as a comparison that falls to b, which fixes the awkward
    // cases. With a NaN on either side the comparison is false and b is the result: min(NaN, 1) is
    // 1 but min(1, NaN) is NaN. For 0.0 and -0.0, which compare equal, the result is again b, here
    // -0.0 for both operations.
    const Case cases[] = {
        {LIR_addf, [](float a, float b) { return a + b; }},
        {LIR_subf, [](float a, float b) { return a - b; }},
        {LIR_mulf, [](float a, float b) { return a * b; }},
        {LIR_divf, [](float a, float b) { return a / b; }},
        {LIR_minf, [](float a, float b) { return a < b ? a : b; }},
        {LIR_maxf, [](float a, float b) { return a > b ? a : b; }},
        {LIR_negf, [](float a, float) { return -a; }},
        {LIR_absf, [](float a, float) { return std::fabs(a); }},
        {LIR_sqrtf, [](float a, float) { return std::sqrt(a); }},
        {LIR_recipf, [](float a, float) { return 1.0f / a; }},
        {LIR_rsqrtf, [](float a, float) { return 1.0f / std::sqrt(a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        MemProgram p;
        MemFn fn = p.operation(c.op, LIR_ldf, 4);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (float x : kFloats) {
            // The operations of one operand run through these values too and must give the same
            // result for each y, as their expected functions ignore the second argument.
            for (float y : {1.0f, -0.0f, 3.0f, 1e-30f, kInff, kNaNf, 0.1f}) {
                float in[2] = {x, y}, got = 0;
                fn(in, &got);
                EXPECT_TRUE(sameFloat(got, c.expected(x, y))) << text(x) << ", " << text(y) << " gave " << text(got);
            }
        }
    }
}

TEST_F(LirOperationsTest, FloatComparisonsAreFalseForNaN) {
    // An eqf that tested just the zero flag of ucomiss would hold for NaN, because an unordered
    // compare sets the zero, parity and carry flags together. The less-than forms meet the same
    // trap with the carry flag.
    const LirOpcode ops[] = {LIR_eqf, LIR_ltf, LirOpcode(LIR_gtf), LIR_lef, LIR_gef};
    for (LirOpcode op : ops) {
        SCOPED_TRACE(lirName(op));
        MemProgram p;
        MemFn fn = p.operation(op, LIR_ldf, 4);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (float x : kFloats) {
            for (float y : {1.5f, -0.0f, 0.0f, kNaNf, -kInff}) {
                float in[2] = {x, y};
                // A comparison stores an int of 0 or 1. Starting from -1 makes a missing store
                // visible, as neither outcome equals it.
                int32_t got = -1;
                fn(in, &got);
                const int32_t expected = op == LIR_eqf   ? x == y
                                         : op == LIR_ltf ? x < y
                                         : op == LIR_gtf ? x > y
                                         : op == LIR_lef ? x <= y
                                                         : x >= y;
                EXPECT_EQ(got, expected) << text(x) << ", " << text(y);
            }
        }
    }
}

// Conversions between ints, floats and doubles, each as the C++ conversion would round.
TEST_F(LirOperationsTest, ConversionsRoundAsTheLanguageDoes) {
    // 16777217 is 2^24 + 1, the first positive int a float cannot hold. It lies halfway between
    // two floats and rounds to the even one, 16777216. INT32_MAX rounds up to 2147483648.0f.
    const int32_t ints[] = {0, 1, -1, 16777217, -16777217, INT32_MAX, INT32_MIN, 123456789};
    // Values from 0x80000000 on have the top bit set, so a conversion that treated them as signed
    // would give negative results. 0xffffffff converts exactly to a double but rounds to
    // 4294967296.0f as a float.
    const uint32_t uints[] = {0, 1, 0x7fffffffu, 0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu, 16777217u};
    {
        SCOPED_TRACE("ui2d, ui2f, i2f");
        // Every program runs over both input lists, and the checks pick the list that matches its
        // signedness. The 64-bit cell has room for the double of ui2d; the two float results fill
        // its low 32 bits, which asFloat takes out.
        for (LirOpcode op : {LIR_ui2d, LIR_ui2f, LIR_i2f}) {
            MemProgram p;
            MemFn fn = p.operation(op, LIR_ldi, 4);
            ASSERT_NE(fn, nullptr) << lirName(op);
            auto asFloat = [](uint64_t bits) { return std::bit_cast<float>(uint32_t(bits)); };
            for (uint32_t u : uints) {
                uint64_t got = 0;
                fn(&u, &got);
                if (op == LIR_ui2d) {
                    EXPECT_EQ(std::bit_cast<double>(got), double(u)) << u;
                }
                if (op == LIR_ui2f) {
                    EXPECT_EQ(asFloat(got), float(u)) << u;
                }
            }
            for (int32_t i : ints) {
                uint64_t got = 0;
                fn(&i, &got);
                if (op == LIR_i2f) {
                    EXPECT_EQ(asFloat(got), float(i)) << i;
                }
            }
        }
    }
    {
        SCOPED_TRACE("f2d, ldf2d");
        MemProgram p;
        // The same float is widened twice, once by an instruction on a loaded float and once by
        // the load itself. Widening is exact, so the difference has to be 0.0. Infinities and NaN
        // are left out of the inputs below because their difference is NaN. The cell starts at 1
        // so that a store that never happens shows.
        LirIns* wide = p.w()->emit1(LIR_f2d, p.load(LIR_ldf, 0));
        LirIns* loaded = p.load(LIR_ldf2d, 0);
        MemFn fn = p.finishWith(p.w()->emit2(LIR_subd, wide, loaded));
        ASSERT_NE(fn, nullptr);
        for (float x : {1.5f, 1e-30f, 3.4e38f}) {
            double got = 1;
            fn(&x, &got);
            EXPECT_EQ(got, 0.0) << x;
        }
        MemProgram q;
        // The subtraction above would hide an error common to both ways of widening, so f2d alone
        // is also compared with C++, on the full float table.
        MemFn fd = q.finishWith(q.w()->emit1(LIR_f2d, q.load(LIR_ldf, 0)));
        ASSERT_NE(fd, nullptr);
        for (float x : kFloats) {
            double got = 0;
            fd(&x, &got);
            EXPECT_TRUE(sameDouble(got, double(x))) << text(x);
        }
    }
    {
        SCOPED_TRACE("d2f and std2f");
        MemProgram p;
        MemFn fn = p.finishWith(p.w()->emit1(LIR_d2f, p.load(LIR_ldd, 0)));
        MemProgram q;
        LirIns* v = q.load(LIR_ldd, 0);
        // Here the narrowing is part of the store. finishWith cannot be used, since it would
        // choose a store by the type of v, a double, and write 8 bytes into a 4-byte float.
        q.w()->emitStore(LIR_std2f, v, q.out, 0, 1);
        auto fs = reinterpret_cast<MemFn>(q.assemble(q.w()->emit1(LIR_retq, q.w()->emitImmQuad(0, false))));
        ASSERT_NE(fn, nullptr);
        ASSERT_NE(fs, nullptr);
        // The list covers the ends of the float range: 1e300 becomes infinity, -1e-300 becomes
        // -0.0f, and 3.4028235677973366e38 lies halfway between the largest float and 2^128, where
        // rounding to even gives infinity. 16777217.0 is a tie inside the range and goes to
        // 16777216.
        for (double x : {1.0 / 3.0, 1e300, -1e-300, 16777217.0, 0.1, -0.0, kNaN, -kInf, 3.4028235677973366e38}) {
            float got = 0, stored = 0;
            fn(&x, &got);
            fs(&x, &stored);
            EXPECT_TRUE(sameFloat(got, float(x))) << text(x);
            EXPECT_TRUE(sameFloat(stored, float(x))) << text(x);
        }
    }
    {
        SCOPED_TRACE("f2i");
        MemProgram p;
        MemFn fn = p.finishWith(p.w()->emit1(LIR_f2i, p.load(LIR_ldf, 0)));
        ASSERT_NE(fn, nullptr);
        // 2147483520.0f is the largest float below 2^31. Values in range truncate toward zero, so
        // 1.9f gives 1 and -1.9f gives -1.
        for (float x : {1.9f, -1.9f, 2147483520.0f, -2147483648.0f, 3e9f, -3e9f, kNaNf, kInff, -0.0f}) {
            int32_t got = 0;
            fn(&x, &got);
            // The C++ cast is undefined for NaN and for values outside the int range, so it is
            // made just for those in range. For the others the expected INT32_MIN is what the x86
            // truncating conversion yields.
            const bool inRange = !std::isnan(x) && x >= -2147483648.0f && x < 2147483648.0f;
            EXPECT_EQ(got, inRange ? int32_t(x) : INT32_MIN) << x;
        }
    }
}

// What the folding filter makes of constant operands is what the code computes at run time.
TEST_F(LirOperationsTest, ConstantOperationsFoldToWhatTheCodeComputes) {
    struct Case {
        LirOpcode op;
        LirOpcode load;  // how an operand is read at run time
    };
    const Case cases[] = {
        {LIR_negd, LIR_ldd}, {LIR_negf, LIR_ldf}, {LIR_addf, LIR_ldf}, {LIR_subf, LIR_ldf}, {LIR_mulf, LIR_ldf},
        {LIR_divf, LIR_ldf}, {LIR_eqf, LIR_ldf},  {LIR_ltf, LIR_ldf},  {LIR_gef, LIR_ldf},  {LIR_ui2d, LIR_ldi},
        {LIR_d2i, LIR_ldd},  {LIR_addd, LIR_ldd}, {LIR_divd, LIR_ldd}, {LIR_led, LIR_ldd},
    };
    // Operands are kept as raw bit patterns so that one list can feed int, float and double
    // operations. Ints and floats leave the high 32 bits of the first word zero.
    std::vector<std::array<uint64_t, 2>> inputs;
    for (float x : kFloats)
        for (float y : {1.0f, -0.0f, 3.0f, kNaNf, kInff})
            inputs.push_back({std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y)});
    for (double x : kDoubles)
        for (double y : {2.0, -0.0, kNaN, 1e-300})
            inputs.push_back({std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(y)});
    for (uint64_t u : {0x80000000ull, 0xffffffffull, 7ull, 0x7fffffffull}) inputs.push_back({u, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        const bool unary = lirOperandKind(c.op) == LirOperandKind::Op1;
        MemProgram p;
        MemFn fn = p.operation(c.op, c.load, 8);
        ASSERT_NE(fn, nullptr);
        for (const auto& in : inputs) {
            const bool single = c.load == LIR_ldf;
            // The high word of the first operand decides who gets the pair: zero goes to the int
            // and float operations, anything else to the double ones. The double 0.0 and the
            // smallest denormal have a zero high word as well, so they run as 32-bit patterns.
            // Both sides then read the low word of the second operand, so they still see the same
            // inputs.
            if ((single || c.load == LIR_ldi) != (in[0] >> 32 == 0)) continue;
            // A fresh kit for each pair keeps the folded instruction apart from the program in p,
            // which loads its operands and so cannot be folded.
            testing::LirKit k;
            auto imm = [&](uint64_t bits) {
                return single              ? k.w->emitImmFloat(std::bit_cast<float>(uint32_t(bits)), false)
                       : c.load == LIR_ldi ? k.w->emitImmInt(int32_t(bits), false)
                                           : k.w->emitImmDouble(std::bit_cast<double>(bits), false);
            };
            LirIns* folded = unary ? k.w->emit1(c.op, imm(in[0])) : k.w->emit2(c.op, imm(in[0]), imm(in[1]));
            // Without this check, an operation the filter left alone would have no immediate to
            // compare with.
            ASSERT_TRUE(folded->isImm()) << lirName(folded->opcode());
            uint64_t got = 0;
            // Each operand sits in its own 8-byte cell, matching the second offset of 8 given to
            // operation(). A 4-byte load reads the low half of the cell, which is where the int
            // and float patterns are.
            const uint64_t operands[2] = {in[0], in[1]};
            fn(operands, &got);
            // A folded double is compared in all 8 bytes. An int or a float is compared in 4,
            // since the run-time store writes no more than that.
            const size_t width = folded->isop(LIR_immd) ? 8 : 4;
            const uint64_t mask = width == 8 ? ~uint64_t(0) : 0xffffffffull;
            // The int goes through uint32_t so that a negative value does not spread its sign into
            // the high word: -1 must become 0xffffffff to equal the masked result.
            const uint64_t want = folded->isop(LIR_immi) ? uint32_t(folded->immI()) : folded->immQ() & mask;
            auto isNaN = [&](uint64_t bits) {
                return folded->isop(LIR_immd)   ? std::isnan(std::bit_cast<double>(bits))
                       : folded->isop(LIR_immf) ? std::isnan(std::bit_cast<float>(uint32_t(bits)))
                                                : false;
            };
            // NaNs agree as NaNs: which one the processor makes is its own.
            if (isNaN(want)) {
                EXPECT_TRUE(isNaN(got & mask)) << std::hex << in[0] << " " << in[1];
            } else {
                EXPECT_EQ(got & mask, want) << std::hex << in[0] << " " << in[1];
            }
        }
    }
}

using F4 = std::array<float, 4>;

// Lane by lane, each lane an IEEE single operation.
TEST_F(LirOperationsTest, FourFloatLaneOperations) {
    struct Case {
        LirOpcode op;
        float (*lane)(float, float);
    };
    const Case cases[] = {
        {LIR_addf4, [](float a, float b) { return a + b; }},
        {LIR_subf4, [](float a, float b) { return a - b; }},
        {LIR_mulf4, [](float a, float b) { return a * b; }},
        {LIR_divf4, [](float a, float b) { return a / b; }},
        {LIR_minf4, [](float a, float b) { return a < b ? a : b; }},
        {LIR_maxf4, [](float a, float b) { return a > b ? a : b; }},
        {LIR_negf4, [](float a, float) { return -a; }},
        {LIR_absf4, [](float a, float) { return std::fabs(a); }},
        {LIR_sqrtf4, [](float a, float) { return std::sqrt(a); }},
        {LIR_recipf4, [](float a, float) { return 1.0f / a; }},
        {LIR_rsqrtf4, [](float a, float) { return 1.0f / std::sqrt(a); }},
    };
    // Each vector mixes ordinary lanes with special ones. A result taken from a neighbouring lane,
    // or one lane's NaN spilling into another, therefore shows up as a mismatch.
    const F4 xs[] = {{1.5f, -0.0f, kNaNf, 4.0f}, {kInff, -2.25f, 1e-30f, 0.0f}, {3.4e38f, -1.0f, kDenormalf, -kInff}};
    const F4 ys[] = {{2.0f, 0.0f, 1.0f, kNaNf}, {3.0f, -0.0f, 1e30f, 0.1f}, {1e38f, -kInff, 2.0f, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        MemProgram p;
        MemFn fn = p.operation(c.op, LIR_ldf4, 16);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (const F4& x : xs) {
            for (const F4& y : ys) {
                // The array is aligned just as a float is, so the assembled loads and the store
                // cannot count on a 16-byte boundary. The first operand fills the first 16 bytes
                // and the second the next, at the offset given to operation().
                float in[8], got[4] = {};
                std::memcpy(in, x.data(), 16);
                std::memcpy(in + 4, y.data(), 16);
                fn(in, got);
                for (int i = 0; i < 4; ++i)
                    EXPECT_TRUE(sameFloat(got[i], c.lane(x[i], y[i])))
                        << "lane " << i << ": " << text(x[i]) << ", " << text(y[i]);
            }
        }
    }
}

// Comparisons give lane masks (all ones where they hold, false for NaN lanes but in cmpnef4),
// eqf4 one int that holds when all four lanes are equal.
TEST_F(LirOperationsTest, FourFloatComparisons) {
    struct Case {
        LirOpcode op;
        bool (*lane)(float, float);
    };
    const Case cases[] = {
        {LIR_cmpgtf4, [](float a, float b) { return a > b; }},  {LIR_cmpltf4, [](float a, float b) { return a < b; }},
        {LIR_cmpgef4, [](float a, float b) { return a >= b; }}, {LIR_cmplef4, [](float a, float b) { return a <= b; }},
        {LIR_cmpeqf4, [](float a, float b) { return a == b; }}, {LIR_cmpnef4, [](float a, float b) { return a != b; }},
    };
    const F4 x = {1.0f, 2.0f, kNaNf, -0.0f};
    // The last vector repeats x. Its third lane still compares unequal, being NaN against NaN, so
    // cmpeqf4 gives 0 there and cmpnef4 all ones. In the first vector the lane -0.0 against 0.0
    // counts as equal.
    const F4 ys[] = {{1.0f, 3.0f, 1.0f, 0.0f}, {0.5f, 2.0f, kNaNf, -1.0f}, {1.0f, 2.0f, kNaNf, -0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(lirName(c.op));
        MemProgram p;
        MemFn fn = p.operation(c.op, LIR_ldf4, 16);
        ASSERT_NE(fn, nullptr);
        for (const F4& y : ys) {
            float in[8];
            // The lanes are read back as integers because a lane of all ones is a NaN when seen as
            // a float, and no float comparison would hold on it.
            uint32_t got[4] = {};
            std::memcpy(in, x.data(), 16);
            std::memcpy(in + 4, y.data(), 16);
            fn(in, got);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.lane(x[i], y[i]) ? 0xffffffffu : 0u) << "lane " << i;
        }
    }
    MemProgram p;
    MemFn fn = p.operation(LIR_eqf4, LIR_ldf4, 16);
    ASSERT_NE(fn, nullptr);
    // One pair differs in its last lane alone and another in its first lane alone, so a test that
    // skipped an end would show. Equal bits are neither needed nor enough: 0.0 equals -0.0, while
    // a NaN lane makes a vector unequal even to itself.
    const F4 cases4[][2] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}},         {{1, 2, 3, 4}, {1, 2, 3, 5}}, {{0.0f, 2, 3, 4}, {-0.0f, 2, 3, 4}},
        {{kNaNf, 2, 3, 4}, {kNaNf, 2, 3, 4}}, {{9, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (auto& pr : cases4) {
        float in[8];
        std::memcpy(in, pr[0].data(), 16);
        std::memcpy(in + 4, pr[1].data(), 16);
        int32_t got = -1;
        fn(in, &got);
        bool all = true;
        for (int i = 0; i < 4; ++i) all = all && pr[0][i] == pr[1][i];
        EXPECT_EQ(got, all ? 1 : 0) << pr[0][0] << " " << pr[1][0];
    }
}

TEST_F(LirOperationsTest, DotProductsSumTheirLanesInOrder) {
    // The values expose the order of addition. Near 1e8 neighbouring floats are 8 apart, so 1e8 +
    // 1 stays 1e8, adding -1e8 leaves 0, and the last product gives 7. Summing in pairs would give
    // 1e8 + (-1e8 + 7), which rounds to 8.
    const F4 x = {1e8f, 1.0f, -1e8f, 3.5f}, y = {1.0f, 1.0f, 1.0f, 2.0f};
    for (LirOpcode op : {LIR_dotf4, LIR_dotf3, LIR_dotf2}) {
        SCOPED_TRACE(lirName(op));
        MemProgram p;
        MemFn fn = p.operation(op, LIR_ldf4, 16);
        ASSERT_NE(fn, nullptr);
        const int n = op == LIR_dotf4 ? 4 : op == LIR_dotf3 ? 3 : 2;
        // The same y multiplies each vector. Lanes beyond n must not count: {1, 2, 3, 4} gives 14
        // over four lanes, 6 over three and 3 over two.
        for (const F4& a : {x, F4{1, 2, 3, 4}, F4{kNaNf, 0, 0, 0}}) {
            float in[8], got = 0;
            std::memcpy(in, a.data(), 16);
            std::memcpy(in + 4, y.data(), 16);
            fn(in, &got);
            float expected = a[0] * y[0];
            for (int i = 1; i < n; ++i) expected += a[i] * y[i];
            EXPECT_TRUE(sameFloat(got, expected)) << text(got) << " " << text(expected);
        }
    }
}

// Lanes taken apart, broadcast, built from four floats, swizzled, and as constants.
TEST_F(LirOperationsTest, FourFloatLanesAndConstants) {
    const F4 v = {1.5f, -2.0f, kInff, 7.0f};
    struct Case {
        const char* name;
        // Receives the loaded four-float and returns a four-float to be stored. A single lane is
        // therefore broadcast with f2f4 first, so all the cases can be checked in the same way.
        std::function<LirIns*(MemProgram&, LirIns*)> build;
        F4 expected;
    };
    // -0.0f and the denormal catch a constant that loses its sign or is flushed to zero.
    // Multiplying by them gives -2 * -0.0 = 0.0 in the second lane and seven times the smallest
    // denormal in the last.
    const float a[4] = {1.0f, -0.0f, 3e38f, kDenormalf};
    // One half of each of these constants is all zero bits, so each covers a constant whose two
    // 64-bit halves differ in kind. The sums show both halves in place: 7 + -6 = 1 in the last
    // lane for this one, and 1.5 + 8 = 9.5 in the first lane for loOnly.
    const float hiOnly[4] = {0, 0, 5.0f, -6.0f};
    const float loOnly[4] = {8.0f, 9.0f, 0, 0};
    // The lanes of v all differ, so a wrong selection cannot pass by chance. For the swizzle, 0x1B
    // is binary 00 01 10 11: the lowest pair, 3, puts lane w first and the highest, 0, puts lane x
    // last, which reverses the vector.
    const std::vector<Case> cases = {
        {"f4x",
         [](MemProgram& p, LirIns* f) { return p.w()->emit1(LIR_f2f4, p.w()->emit1(LIR_f4x, f)); },
         {1.5f, 1.5f, 1.5f, 1.5f}},
        {"f4y",
         [](MemProgram& p, LirIns* f) { return p.w()->emit1(LIR_f2f4, p.w()->emit1(LIR_f4y, f)); },
         {-2.0f, -2.0f, -2.0f, -2.0f}},
        {"f4z",
         [](MemProgram& p, LirIns* f) { return p.w()->emit1(LIR_f2f4, p.w()->emit1(LIR_f4z, f)); },
         {kInff, kInff, kInff, kInff}},
        {"f4w",
         [](MemProgram& p, LirIns* f) { return p.w()->emit1(LIR_f2f4, p.w()->emit1(LIR_f4w, f)); },
         {7.0f, 7.0f, 7.0f, 7.0f}},
        // lanes w z y x, two bits each from bit 0
        {"swzf4", [](MemProgram& p, LirIns* f) { return p.w()->emitSwizzle(f, 0x1B); }, {7.0f, kInff, -2.0f, 1.5f}},
        {"ffff2f4",
         [](MemProgram& p, LirIns* f) {
             LirWriter* w = p.w();
             // The operands are given in the order w, x, y, z, so the expected result is v rotated
             // by one lane. An operand placed in the wrong lane would not match.
             return w->emit4(LIR_ffff2f4, w->emit1(LIR_f4w, f), w->emit1(LIR_f4x, f), w->emit1(LIR_f4y, f),
                             w->emit1(LIR_f4z, f));
         },
         {7.0f, 1.5f, -2.0f, kInff}},
        {"immf4",
         [&](MemProgram& p, LirIns* f) { return p.w()->emit2(LIR_addf4, f, p.w()->emitImmFloat4(a, false)); },
         {2.5f, -2.0f, kInff, 7.0f}},
        {"blind immf4",
         [&](MemProgram& p, LirIns* f) { return p.w()->emit2(LIR_mulf4, f, p.w()->emitImmFloat4(a, true)); },
         {1.5f, 0.0f, kInff, 7.0f * kDenormalf}},
        {"immf4 high half",
         [&](MemProgram& p, LirIns* f) { return p.w()->emit2(LIR_addf4, f, p.w()->emitImmFloat4(hiOnly, false)); },
         {1.5f, -2.0f, kInff, 1.0f}},
        {"immf4 low half",
         [&](MemProgram& p, LirIns* f) { return p.w()->emit2(LIR_addf4, f, p.w()->emitImmFloat4(loOnly, false)); },
         {9.5f, 7.0f, kInff, 7.0f}},
        {"immf",
         [](MemProgram& p, LirIns* f) {
             return p.w()->emit1(LIR_f2f4,
                                 p.w()->emit2(LIR_addf, p.w()->emit1(LIR_f4x, f), p.w()->emitImmFloat(0.25f, true)));
         },
         {1.75f, 1.75f, 1.75f, 1.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemProgram p;
        MemFn fn = p.finishWith(c.build(p, p.load(LIR_ldf4, 0)));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        float got[4] = {};
        fn(v.data(), got);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(sameFloat(got[i], c.expected[i])) << "lane " << i << ": " << text(got[i]);
    }
}

// More floating values live at once than there are XMM registers: they are spilled and
// restored whole (16 bytes of a four-float, 4 of a float).
TEST_F(LirOperationsTest, FloatingValuesSurviveRegisterPressure) {
    // Each value leaves two results, a four-float product and a float half, that stay needed until
    // the summing loop. That makes up to 40 live values for at most 16 registers.
    constexpr int kValues = 20;
    MemProgram p;
    std::vector<LirIns*> products, halves;
    for (int i = 0; i < kValues; ++i) {
        LirIns* v = p.load(LIR_ldf4, 16 * i);
        products.push_back(p.w()->emit2(LIR_mulf4, v, v));
        halves.push_back(p.w()->emit2(LIR_mulf, p.w()->emit1(LIR_f4y, v), p.w()->emitImmFloat(0.5f, false)));
    }
    LirIns* sum = products[0];
    LirIns* half = halves[0];
    for (int i = 1; i < kValues; ++i) {
        // Summing starts after all the products exist. Adding each one as it was made would let
        // its register go at once and take the pressure away.
        sum = p.w()->emit2(LIR_addf4, sum, products[i]);
        half = p.w()->emit2(LIR_addf, half, halves[i]);
    }
    MemFn fn = p.finishWith(p.w()->emit2(LIR_addf4, sum, p.w()->emit1(LIR_f2f4, half)));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    float in[4 * kValues];
    // All the inputs are multiples of 1/8 and below 14 in size, so squares are multiples of 1/64
    // and their sums fit a float's 24 bits. The results are exact, and the comparison below can
    // ask for equality.
    for (int i = 0; i < 4 * kValues; ++i) in[i] = float(i % 7) - 2.5f + float(i) / 8;
    float got[4] = {};
    fn(in, got);
    for (int lane = 0; lane < 4; ++lane) {
        float expected = in[lane] * in[lane], h = in[1] * 0.5f;
        for (int i = 1; i < kValues; ++i) {
            expected += in[4 * i + lane] * in[4 * i + lane];
            h += in[4 * i + 1] * 0.5f;
        }
        EXPECT_EQ(got[lane], expected + h) << lane;
    }
}

// The floating conditional moves, on an int compare's flags and on a double compare's value.
TEST_F(LirOperationsTest, FloatingConditionalMovesSelectTheirValue) {
    for (LirOpcode op : {LIR_cmovd, LIR_cmovf, LIR_cmovf4}) {
        for (bool onDouble : {false, true}) {
            for (size_t limit : kChunkLimits) {
                SCOPED_TRACE(std::string(lirName(op)) + (onDouble ? " on ltd" : " on lti") + " " +
                             std::to_string(limit));
                MemProgram p;
                p.chunkLimit = limit;
                // The operands are loaded in the type the move selects. The input block holds the
                // compare's operands at 0 and 8, the value for true at 16 and the value for false
                // at 32.
                const LirOpcode load = op == LIR_cmovd ? LIR_ldd : op == LIR_cmovf ? LIR_ldf : LIR_ldf4;
                LirIns* t = p.load(load, 16);
                LirIns* f = p.load(load, 32);
                LirIns* cond = onDouble ? p.w()->emit2(LIR_ltd, p.load(LIR_ldd, 0), p.load(LIR_ldd, 8))
                                        : p.w()->emit2(LIR_lti, p.load(LIR_ldi, 0), p.load(LIR_ldi, 8));
                MemFn fn = p.finishWith(p.w()->emit3(op, cond, t, f));
                ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
                for (bool holds : {true, false}) {
                    alignas(16) uint8_t in[48] = {};
                    if (onDouble) {
                        // The double compare is made false with a NaN and not with a larger
                        // number. An unordered ucomisd sets the carry flag as a less-than does, so
                        // a move that looked at carry alone would pick the wrong value.
                        const double d[2] = {holds ? 1.0 : kNaN, 2.0};
                        std::memcpy(in, d, 16);
                    } else {
                        const int32_t i[2] = {holds ? -5 : 5, 0};
                        std::memcpy(in, &i[0], 4);
                        std::memcpy(in + 8, &i[1], 4);
                    }
                    // No two bytes of the two values are alike, so a move that copies too few
                    // bytes or mixes the sources is caught.
                    for (int k = 0; k < 16; ++k) {
                        in[16 + k] = uint8_t(0x10 + k);
                        in[32 + k] = uint8_t(0x80 + k);
                    }
                    uint8_t got[16] = {};
                    fn(in, got);
                    // The store writes just the bytes of the selected type, so the comparison
                    // stops there.
                    const size_t n = op == LIR_cmovd ? 8 : op == LIR_cmovf ? 4 : 16;
                    EXPECT_EQ(std::memcmp(got, in + (holds ? 16 : 32), n), 0) << holds;
                }
            }
        }
    }
}

// Branches, guards and conditional moves (floating and integer) on a floating compare jump or
// move on the flags of its ucomisd, ucomiss or four-float compare, with no Boolean made of
// them: every compare, on NaN, both zeros and both infinities, as a forward branch, a guard, a
// backward branch (written before its label and patched) and a selection, with chunks small
// enough to split the sequences.
TEST_F(LirOperationsTest, FloatingBranchesAndGuardsJumpOnTheCompareFlags) {
    // A guard that leaves makes the function return the address of its record. The expected value
    // is therefore this address, and static storage keeps it fixed across all the programs.
    static GuardRecord exited{9};
    const LirOpcode ops[] = {LIR_eqd, LIR_ltd, LIR_gtd, LIR_led, LIR_ged, LIR_eqf,
                             LIR_ltf, LIR_gtf, LIR_lef, LIR_gef, LIR_eqf4};
    const double values[] = {0.0, -0.0, 1.5, -2.25, kInf, -kInf, kNaN};
    const F4 lanes[] = {{1, 2, 3, 4}, {1, 2, 3, 5}, {kNaNf, 2, 3, 4}, {-0.0f, 2, 3, 4}, {0.0f, 2, 3, 4}};
    // kSelect picks a double, kSelectInt and kSelectQuad a word by the compare.
    enum Form { kForwardTrue, kForwardFalse, kGuardTrue, kGuardFalse, kBackTrue, kBackFalse, kSelect, kSelectInt,
                kSelectQuad, kForms };
    for (LirOpcode op : ops) {
        // This relies on the order of the opcodes: the double compares must come before LIR_eqf
        // and the float ones from it on. An opcode added to ops outside that order would load its
        // operands with the wrong width.
        const bool four = op == LIR_eqf4, single = op >= LIR_eqf && !four;
        const LirOpcode load = four ? LIR_ldf4 : single ? LIR_ldf : LIR_ldd;
        for (int form = 0; form < kForms; form++) {
            for (size_t limit : kChunkLimits) {
                SCOPED_TRACE(std::string(lirName(op)) + " form " + std::to_string(form) + " chunk " +
                             std::to_string(limit));
                MemProgram p;
                p.chunkLimit = limit;
                LirWriter* w = p.w();
                LirIns* cond = w->emit2(op, p.load(load, 0), p.load(load, 16));
                // Two ints in the frame: the outcome at offset 0 and the loop counter of the
                // backward forms at offset 4.
                LirIns* vars = w->emitAlloc(8);
                // 10 is what remains when the forward branch jumps, or when a guard lets control
                // go on.
                w->emitStore(LIR_sti, p.imm(10), vars, 0, 1);
                LirIns* result = nullptr;
                if (form == kForwardTrue || form == kForwardFalse) {
                    // The target does not exist yet, so the branch starts with null and gets its
                    // label after the store. If it jumps, the store of 20 is skipped, so 10 means
                    // taken and 20 means not taken.
                    LirIns* br = w->emitBranch(form == kForwardTrue ? LIR_jt : LIR_jf, cond, nullptr);
                    w->emitStore(LIR_sti, p.imm(20), vars, 0, 1);
                    br->setBranchTarget(w->emit0(LIR_label));
                } else if (form == kGuardTrue || form == kGuardFalse) {
                    w->emitGuard(form == kGuardTrue ? LIR_xt : LIR_xf, cond, &exited);
                } else if (form == kBackTrue || form == kBackFalse) {
                    // count = 0; top: count += 1; leave when count reaches 3; jump back on cond.
                    w->emitStore(LIR_sti, p.imm(0), vars, 4, 1);
                    // The compare is emitted before this label, so its outcome is the same on each
                    // pass, and the bound of 3 is what ends a loop whose branch keeps jumping.
                    // Taken, the counter goes 1, 2, 3 and leaves through out; not taken, control
                    // falls through with the counter at 1.
                    LirIns* top = w->emit0(LIR_label);
                    LirIns* n = w->emit2(LIR_addi, w->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal), p.imm(1));
                    w->emitStore(LIR_sti, n, vars, 4, 1);
                    LirIns* out = w->emitBranch(LIR_jf, w->emit2(LIR_lti, n, p.imm(3)), nullptr);
                    w->emitBranch(form == kBackTrue ? LIR_jt : LIR_jf, cond, top);
                    out->setBranchTarget(w->emit0(LIR_label));
                    result = w->emitLoad(LIR_ldi, vars, 4, 1, LoadQualifier::Normal);
                } else if (form == kSelectInt) {
                    result = w->emit3(LIR_cmovi, cond, p.load(LIR_ldi, 48), p.load(LIR_ldi, 52));
                } else if (form == kSelectQuad) {
                    // The quad is narrowed, and the double below is converted, so that all the
                    // selections return an int and share the expected 7 or 9.
                    result = w->emit1(LIR_q2i, w->emit3(LIR_cmovq, cond, p.load(LIR_ldq, 56), p.load(LIR_ldq, 64)));
                } else {
                    result = w->emit1(LIR_d2i, w->emit3(LIR_cmovd, cond, p.load(LIR_ldd, 32), p.load(LIR_ldd, 40)));
                }
                // The forward and guard forms make no value of their own and report through the
                // first variable. The guard's own exit does not come this way.
                if (!result) result = w->emitLoad(LIR_ldi, vars, 0, 1, LoadQualifier::Normal);
                // The verbose log is needed for the check that follows, which searches the logged
                // code for the setcc instructions a materialised Boolean would need.
                auto fn = reinterpret_cast<int64_t (*)(const void*, void*)>(
                    p.assemble(w->emit1(LIR_retq, w->emit1(LIR_i2q, result)), Assembler::kLogVerbose));
                ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
                // No Boolean of the compare is made: the jumps read its flags.
                EXPECT_EQ(p.log.text().find("  set"), std::string::npos) << p.log.text();
                const size_t pairs = four ? std::size(lanes) : std::size(values);
                for (size_t i = 0; i < pairs; i++) {
                    for (size_t j = 0; j < pairs; j++) {
                        // The input block: compare operands at 0 and 16, doubles at 32 and 40,
                        // ints at 48 and 52, quads at 56 and 64, which ends at byte 72. In each
                        // pair of selectable values the first is 7, for true, and the second 9,
                        // for false.
                        alignas(16) uint8_t in[72] = {};
                        bool holds;
                        std::string inputs;
                        if (four) {
                            std::memcpy(in, lanes[i].data(), 16);
                            std::memcpy(in + 16, lanes[j].data(), 16);
                            holds = true;
                            for (int k = 0; k < 4; k++) holds = holds && lanes[i][k] == lanes[j][k];
                            inputs = std::to_string(i) + ", " + std::to_string(j);
                        } else {
                            const double x = values[i], y = values[j];
                            if (single) {
                                const float fx = float(x), fy = float(y);
                                std::memcpy(in, &fx, 4);
                                std::memcpy(in + 16, &fy, 4);
                            } else {
                                std::memcpy(in, &x, 8);
                                std::memcpy(in + 16, &y, 8);
                            }
                            // Maps a float compare to the double one at the same position, which
                            // needs both groups of opcodes to list eq, lt, gt, le and ge in the
                            // same order. The values are exact in either width, so the C++
                            // comparison of the doubles also holds for the floats.
                            const LirOpcode d = single ? LirOpcode(op - LIR_eqf + LIR_eqd) : op;
                            holds = d == LIR_eqd ? x == y : d == LIR_ltd ? x < y : d == LIR_gtd ? x > y
                                  : d == LIR_led ? x <= y : x >= y;
                            inputs = text(x) + ", " + text(y);
                        }
                        const double seven = 7.0, nine = 9.0;
                        std::memcpy(in + 32, &seven, 8);
                        std::memcpy(in + 40, &nine, 8);
                        const int32_t words[] = {7, 9};
                        std::memcpy(in + 48, words, 8);
                        const int64_t quads[] = {7, 9};
                        std::memcpy(in + 56, quads, 16);
                        int64_t expected = 0;
                        switch (form) {
                            case kForwardTrue: expected = holds ? 10 : 20; break;
                            case kForwardFalse: expected = holds ? 20 : 10; break;
                            case kGuardTrue: expected = holds ? reinterpret_cast<int64_t>(&exited) : 10; break;
                            case kGuardFalse: expected = holds ? 10 : reinterpret_cast<int64_t>(&exited); break;
                            case kBackTrue: expected = holds ? 3 : 1; break;
                            case kBackFalse: expected = holds ? 1 : 3; break;
                            default: expected = holds ? 7 : 9; break;
                        }
                        int64_t got = fn(in, nullptr);
                        // The guard forms compare the full 64 bits because the result may be an
                        // address. The other forms return an int, so the low word is enough.
                        if (form != kGuardTrue && form != kGuardFalse) got = int32_t(got);
                        EXPECT_EQ(got, expected) << inputs;
                    }
                }
            }
        }
    }
}

// x = quotient * divisor + remainder for every pair: a zero divisor gives 0 remainder x, -1
// gives -x (wrapping) remainder 0; nothing traps.
TEST_F(LirOperationsTest, DivisionNeverTraps) {
    // Both special divisors are handled before the C++ division, which is undefined for a zero
    // divisor and for INT32_MIN / -1. Negating through unsigned arithmetic wraps, so INT32_MIN
    // divided by -1 is expected to give INT32_MIN, remainder 0.
    auto expected = [](int32_t x, int32_t d) -> std::pair<int32_t, int32_t> {
        if (d == 0) return {0, x};
        if (d == -1) return {int32_t(0u - uint32_t(x)), 0};
        return {x / d, x % d};
    };
    const int32_t dividends[] = {0, 7, -7, 1, INT32_MAX, INT32_MIN, -1, 100};
    const int32_t divisors[] = {0, -1, 1, 2, -2, 3, INT32_MAX, INT32_MIN, 7};
    // quotient << 32 | remainder in one 64-bit result
    auto pack = [](Program& p, LirIns* q, LirIns* r) {
        return p.w()->emit2(LIR_orq, p.w()->emit2(LIR_lshq, p.w()->emit1(LIR_i2q, q), p.imm(32)),
                            p.w()->emit1(LIR_ui2uq, r));
    };
    for (size_t limit : kChunkLimits) {
        SCOPED_TRACE("divisor in a register, chunks of " + std::to_string(limit));
        Program p;
        p.chunkLimit = limit;
        // modi takes the divi instruction itself as its operand, not a dividend and divisor: the
        // remainder belongs to that division. The q given to it must therefore be a divi.
        LirIns* q = p.w()->emit2(LIR_divi, p.argi(0), p.argi(1));
        auto fn = p.assemble(p.w()->emit1(LIR_retq, pack(p, q, p.w()->emit1(LIR_modi, q))));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (int32_t x : dividends) {
            for (int32_t d : divisors) {
                const int64_t got = p.callChecked(fn, x, d);
                EXPECT_EQ(int32_t(got >> 32), expected(x, d).first) << x << " / " << d;
                EXPECT_EQ(int32_t(uint32_t(got)), expected(x, d).second) << x << " % " << d;
            }
        }
    }
    // With the divisor known at assembly time the special cases can be settled without a division,
    // so the constants 0 and -1 are run apart from the register form. Results must be the same as
    // there.
    for (int32_t d : {0, -1}) {
        SCOPED_TRACE(d);
        Program p;
        LirIns* q = p.w()->emit2(LIR_divi, p.argi(0), p.imm(d));
        auto fn = p.assemble(p.w()->emit1(LIR_retq, pack(p, q, p.w()->emit1(LIR_modi, q))));
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        for (int32_t x : dividends) {
            const int64_t got = p.callChecked(fn, x, 0);
            EXPECT_EQ(int32_t(got >> 32), expected(x, d).first) << x;
            EXPECT_EQ(int32_t(uint32_t(got)), expected(x, d).second) << x;
        }
    }
    {
        SCOPED_TRACE("x / x");
        Program p;
        LirIns* x = p.argi(0);
        // Dividend and divisor are one and the same instruction. The quotient is 1 for all values
        // but 0, where the rule for a zero divisor gives quotient 0 and remainder 0, so x / x may
        // not be simplified to 1.
        LirIns* q = p.w()->emit2(LIR_divi, x, x);
        auto fn = p.assemble(p.w()->emit1(LIR_retq, pack(p, q, p.w()->emit1(LIR_modi, q))));
        ASSERT_NE(fn, nullptr);
        for (int32_t v : dividends) {
            const int64_t got = p.callChecked(fn, v, 0);
            EXPECT_EQ(int32_t(got >> 32), expected(v, v).first) << v;
            EXPECT_EQ(int32_t(uint32_t(got)), expected(v, v).second) << v;
        }
    }
}

// A constant divisor divides by a product with its reciprocal: quotient and remainder are
// those of C++ (truncated, the remainder with the dividend's sign) for dividends at both ends
// of the range, around multiples of the divisor and spread between, a dividend held in the
// result's register included.
TEST_F(LirOperationsTest, ConstantDivisorsGiveTruncatedQuotients) {
    const int32_t divisors[] = {2,  3,    5,     6,        7,         10,        11,          100,
                                641, 1000, 65537, 1 << 30, INT32_MAX, -2,        -3,          -7,
                                -10, -641, -(1 << 30),     -INT32_MAX, INT32_MIN, 1};
    std::vector<int32_t> dividends = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
    // A fixed seed makes each run use the same dividends, so a failure can be repeated.
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 64; i++) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        // The arithmetic shift, by 0 to 30 places, spreads the dividends over all magnitudes and
        // both signs. Unshifted words would nearly all be large.
        dividends.push_back(int32_t(seed) >> (i % 31));
    }
    auto pack = [](Program& p, LirIns* q, LirIns* r) {
        return p.w()->emit2(LIR_orq, p.w()->emit2(LIR_lshq, p.w()->emit1(LIR_i2q, q), p.imm(32)),
                            p.w()->emit1(LIR_ui2uq, r));
    };
    for (int32_t d : divisors) {
        SCOPED_TRACE(d);
        // The forms matter because the instructions needed differ: the remainder alone still needs
        // the quotient computed, while the quotient alone must not depend on a remainder being
        // asked for.
        for (int form = 0; form < 3; form++) {  // both results, the quotient alone, the remainder alone
            Program p;
            LirIns* q = p.w()->emit2(LIR_divi, p.argi(0), p.imm(d));
            LirIns* result = form == 0   ? pack(p, q, p.w()->emit1(LIR_modi, q))
                             : form == 1 ? p.w()->emit1(LIR_i2q, q)
                                         : p.w()->emit1(LIR_i2q, p.w()->emit1(LIR_modi, q));
            auto fn = p.assemble(p.w()->emit1(LIR_retq, result));
            ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
            std::vector<int32_t> xs = dividends;
            // Rounding errors of a reciprocal show first next to a multiple of the divisor. For 7
            // and k = -3 the dividends are -22, -21 and -20, with quotients -3, -3 and -2. The
            // product is formed in 64 bits because it may exceed an int; narrowing then wraps it
            // to some other dividend, which is still a valid input.
            for (int32_t k : {-3, -1, 0, 1, 2})
                for (int32_t off : {-1, 0, 1}) xs.push_back(int32_t(int64_t(d) * k + off));
            for (int32_t x : xs) {
                const int32_t eq = d == -1 ? int32_t(0u - uint32_t(x)) : x / d, er = d == -1 ? 0 : x % d;
                const int64_t got = p.callChecked(fn, x, 0);
                if (form == 0) {
                    EXPECT_EQ(int32_t(got >> 32), eq) << x << " / " << d;
                    EXPECT_EQ(int32_t(uint32_t(got)), er) << x << " % " << d;
                } else {
                    // A single result is returned sign-extended to 64 bits, so the whole word is
                    // compared and a wrong high half is noticed.
                    EXPECT_EQ(got, form == 1 ? eq : er) << x << (form == 1 ? " / " : " % ") << d;
                }
            }
        }
    }
}

// An overflow branch jumps exactly when the exact result leaves the type, at either end, and
// also when the value is not read.
TEST_F(LirOperationsTest, OverflowBranchesJumpOnOverflow) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        LirOpcode op;
        int64_t a, b;
    };
    // Results just inside the range stand beside those just outside. -0x8000 * 0x10000 is exactly
    // INT32_MIN and fits, and 46341 * -46340 is -2147441940 and fits, while 0 - INT32_MIN is one
    // too large. 0x10000 * 0x10000 is 2^32, whose low word is 0, so the truncated product alone
    // gives no hint of the overflow.
    const Case cases[] = {
        {LIR_addjovi, INT32_MAX, 1},     {LIR_addjovi, INT32_MIN, -1},
        {LIR_addjovi, INT32_MAX, -1},    {LIR_addjovi, INT32_MIN, INT32_MAX},
        {LIR_subjovi, INT32_MIN, 1},     {LIR_subjovi, INT32_MAX, -1},
        {LIR_subjovi, -1, INT32_MAX},    {LIR_subjovi, 0, INT32_MIN},
        {LIR_muljovi, 0x10000, 0x10000}, {LIR_muljovi, -0x10000, 0x10000},
        {LIR_muljovi, -0x8000, 0x10000}, {LIR_muljovi, INT32_MIN, -1},
        {LIR_muljovi, 46341, -46340},    {LIR_addjovq, kMax, 1},
        {LIR_addjovq, kMin, -1},         {LIR_addjovq, kMax, kMin},
        {LIR_subjovq, kMin, 1},          {LIR_subjovq, kMax, -1},
        {LIR_subjovq, -1, kMax},
    };
    // Returned at the branch's target. None of the results in the table that fit equals it, nor
    // does the 0 of the unused form, so jumping and not jumping cannot be confused.
    constexpr int64_t kJumped = 0x7a7a;
    for (const Case& c : cases) {
        const bool quad = c.op == LIR_addjovq || c.op == LIR_subjovq;
        // 128 bits hold the exact result of each operation, 64-bit sums included. The operation
        // overflows when narrowing this value to the operand type changes it.
        __int128 exact = c.op == LIR_addjovi || c.op == LIR_addjovq ? __int128(c.a) + c.b
                         : c.op == LIR_muljovi                      ? __int128(c.a) * c.b
                                                                    : __int128(c.a) - c.b;
        const bool overflows = quad ? exact != __int128(int64_t(exact)) : exact != __int128(int32_t(exact));
        for (int form = 0; form < 3; ++form) {  // b in a register, b a constant, the value unused
            SCOPED_TRACE(std::string(lirName(c.op)) + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " form " +
                         std::to_string(form));
            Program p;
            LirIns* a = quad ? p.arg(0) : p.argi(0);
            LirIns* b = form == 1 ? (quad ? p.w()->emitImmQuad(uint64_t(c.b), false) : p.imm(int32_t(c.b)))
                                  : (quad ? p.arg(1) : p.argi(1));
            // One instruction is both the value and the branch: r is read as the result on the
            // path that goes on, and its target is set further down, once the label exists.
            LirIns* r = p.w()->emitOverflowBranch(c.op, a, b, nullptr);
            if (form == 2)
                p.w()->emit1(LIR_retq, p.w()->emitImmQuad(0, false));
            else
                p.w()->emit1(LIR_retq, quad ? r : p.w()->emit1(LIR_i2q, r));
            // The label follows a return, so the code after it is reached by the jump alone.
            r->setBranchTarget(p.w()->emit0(LIR_label));
            LirIns* last = p.w()->emit1(LIR_retq, p.w()->emitImmQuad(kJumped, false));
            auto fn = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(p.assemble(last));
            ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
            const int64_t got = fn(c.a, c.b);
            EXPECT_EQ(got, overflows ? kJumped : form == 2 ? 0 : int64_t(exact));
        }
    }
}

// A guard on overflow leaves even when nothing reads its value.
TEST_F(LirOperationsTest, OverflowGuardsWhoseValueIsUnusedStillLeave) {
    // The exit returns the address of this record, as the first expectation below checks. In the
    // second call 5 + 1 fits an int, so control reaches the ordinary return of 0.
    static GuardRecord overflow{4};
    Program p;
    p.w()->emitOverflowGuard(LIR_addxovi, p.argi(0), p.argi(1), &overflow);
    auto fn = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(
        p.assemble(p.w()->emit1(LIR_retq, p.w()->emitImmQuad(0, false))));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(INT32_MAX, 1), reinterpret_cast<int64_t>(&overflow));
    EXPECT_EQ(fn(5, 1), 0);
}

namespace interrupt {
int pending = 0;
int handled = 0;
// Each call takes back one request, so the loop's check stops leaving for the handler once as many
// calls were made as there were requests. The two counters are plain globals because the assembled
// code reads one of them through its address.
void handle() {
    pending -= 1;
    handled += 1;
}
}  // namespace interrupt

// The interrupt check of a loop: brsavpc leaves for the handler block while requests are
// pending; the block saves the machine state around its call and resumes after the brsavpc.
TEST_F(LirOperationsTest, AnInterruptedLoopResumesWhereItLeft) {
    static const CallDescriptor handler{reinterpret_cast<uint64_t>(&interrupt::handle),
                                        callSignature(kCallNone, {}, false), kAccessAll, "handle"};
    for (size_t limit : kChunkLimits) {
        SCOPED_TRACE(limit);
        Program p;
        p.chunkLimit = limit;
        LirIns* n = p.argi(0);
        LirIns* flag = p.arg(1);
        LirIns* check = nullptr;
        p.sumDownFrom(
            n,
            [&] {
                // The handler changes the flag while the loop runs, so the load is volatile: it
                // has to read memory on each pass and not reuse an earlier value.
                LirIns* requested = p.w()->emitLoad(LIR_ldi, flag, 0, 1, LoadQualifier::Volatile);
                // The handler block is emitted after the loop, so the target stays null until its
                // label is made below.
                check = p.w()->emitBranch(LIR_brsavpc, requested, nullptr);
            },
            flag);
        check->setBranchTarget(p.w()->emit0(LIR_label));
        // The order of the block matters: the state is saved before the call and restored after
        // it, and restorepc comes last because it goes back into the loop. Control does not run
        // past it, hence the unreachable that ends the program.
        p.w()->emit0(LIR_pushstate);
        p.w()->emit0(LIR_regfence);
        p.w()->emitCall(&handler, nullptr);
        p.w()->emit0(LIR_popstate);
        p.w()->emit0(LIR_restorepc);
        LirIns* last = p.w()->emit0(LIR_unreachable);
        auto fn = p.assemble(last);
        ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
        // Each resume continues after the check, so three requests take three passes through it.
        // The sum from 10 down to 1 must still be 55, which shows that the counter and the running
        // total survived the calls.
        for (int requests : {0, 1, 3}) {
            interrupt::pending = requests;
            interrupt::handled = 0;
            const int64_t got = p.callChecked(fn, 10, reinterpret_cast<int64_t>(&interrupt::pending));
            EXPECT_EQ(int32_t(got), 55) << requests;
            EXPECT_EQ(interrupt::handled, requests);
            EXPECT_EQ(interrupt::pending, 0);
        }
    }
}

// safe, endsafe and pc record code addresses while the code is assembled; memfence writes
// nothing.
TEST_F(LirOperationsTest, CodeAddressesAreRecordedAndFencesCostNothing) {
    Program p;
    // These cells are written during assembly through the addresses given to the instructions, so
    // they must stay alive until assemble() has returned. Null marks one that was not written.
    uint8_t* safeAt = nullptr;
    uint8_t* endAt = nullptr;
    uint8_t* pcAt = nullptr;
    LirIns* x = p.argi(0);
    // Through the buffer's own writer: the operands are cells, not instructions.
    p.kit.bufferWriter->emit1(LIR_safe, reinterpret_cast<LirIns*>(&safeAt));
    LirIns* doubled = p.w()->emit2(LIR_addi, x, x);
    p.w()->emit0(LIR_memfence);
    p.w()->emit1(LIR_pc, p.w()->emitImmQuad(reinterpret_cast<uint64_t>(&pcAt), false));
    LirIns* y = p.w()->emit2(LIR_muli, doubled, p.imm(3));
    p.kit.bufferWriter->emit1(LIR_endsafe, reinterpret_cast<LirIns*>(&endAt));
    auto fn = reinterpret_cast<int64_t (*)(int64_t, int64_t)>(p.assemble(p.w()->emit1(LIR_reti, y)));
    ASSERT_NE(fn, nullptr) << p.assembler->errorCode();
    // 7 is doubled to 14 and multiplied by 3, giving 42: the recording instructions must leave the
    // computation between them alone.
    EXPECT_EQ(int32_t(fn(7, 0)), 42);
    ASSERT_NE(safeAt, nullptr);
    ASSERT_NE(pcAt, nullptr);
    ASSERT_NE(endAt, nullptr);
    // In code order: the sum, then the product, then the return.
    EXPECT_LT(safeAt, pcAt);
    // The order is strict because the sum lies between the first two marks and the product between
    // the last two. The entry may coincide with the first mark, so the check on it allows
    // equality.
    EXPECT_LT(pcAt, endAt);
    EXPECT_LE(reinterpret_cast<uint8_t*>(fn), safeAt);
}

// The low word of a quad computed in a register, stored as an int: the int atom's value
// modulo 2^32 that compiled code reads from a shifted atom.
TEST_F(LirOperationsTest, LowWordOfAComputedQuadStoresAsAnInt) {
    MemProgram p;
    LirIns* shifted = p.w()->emit2(LIR_rshq, p.load(LIR_ldq, 0), p.imm(3));
    // finishWith stores by the type of its value; here the int store is written out because the
    // pair q2i and sti is what is being tested.
    p.w()->emitStore(LIR_sti, p.w()->emit1(LIR_q2i, shifted), p.out, 0, 1);
    MemFn fn = reinterpret_cast<MemFn>(p.assemble(p.w()->emit1(LIR_retq, p.w()->emitImmQuad(0, false))));
    ASSERT_NE(fn, nullptr);
    // The larger values differ from their low words: 4294967298 is 2^32 + 2 and must store 2,
    // -4294967297 must store -1, and 2^53 - 1 also stores -1, as its low 32 bits are all ones.
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(2147483647), int64_t(4294967298),
                      -int64_t(4294967297), (int64_t(1) << 53) - 1}) {
        // Three low bits hold the tag 6 and the value lies above them, so the arithmetic shift
        // right by 3 in the program drops the tag and brings v back with its sign.
        const int64_t atom = v * 8 + 6;
        int32_t out = 12345;
        fn(&atom, &out);
        EXPECT_EQ(out, int32_t(uint32_t(uint64_t(v)))) << v;
    }
}

// A shift by 1 to 3 summed with a constant, or or-ed with one below the shifted bits (an int
// made an atom), is one lea; an or with a constant that reaches the value's bits, a larger
// shift or a shift also read on its own keep their own instructions. Each gives what C++
// computes, the high bits and the sign included.
TEST_F(LirOperationsTest, ShiftedSumsWithConstantsGiveTheirValue) {
    struct Case {
        LirOpcode op;
        int32_t shift;
        int64_t k;
        bool shiftAlsoStored;
    };
    // With a shift of 3 the low three bits are clear, so or-ing 6 is the same as adding it. Or-ing
    // 9 is not, since it reaches bit 3: for v = 1, 8 | 9 is 9 but 8 + 9 is 17. A shift of 4 is
    // beyond the scales of an x86 address, which stop at 8, and 2147483647 is the largest
    // displacement it can hold.
    const Case cases[] = {
        {LIR_orq, 3, 6, false},  {LIR_orq, 1, 1, false},  {LIR_addq, 2, -5, false}, {LIR_addq, 3, 2147483647, false},
        {LIR_orq, 3, 9, false},  {LIR_orq, 4, 6, false},  {LIR_addq, 3, -8, true},  {LIR_orq, 3, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.op)) + " " + std::to_string(c.shift) + " " + std::to_string(c.k));
        MemProgram p;
        LirIns* x = p.w()->emit1(LIR_i2q, p.load(LIR_ldi, 0));
        LirIns* shifted = p.w()->emit2(LIR_lshq, x, p.imm(c.shift));
        // This second use keeps the shifted value needed on its own. It goes to offset 8, clear of
        // the 8-byte result that finishWith writes at offset 0.
        if (c.shiftAlsoStored) p.w()->emitStore(LIR_stq, shifted, p.out, 8, 1);
        MemFn fn = p.finishWith(p.w()->emit2(c.op, shifted, p.w()->emitImmQuad(uint64_t(c.k), false)));
        ASSERT_NE(fn, nullptr);
        for (int32_t v : {0, 1, -1, 5, -6, 2147483647, -2147483647 - 1}) {
            // The int is sign-extended first and then shifted as unsigned, which matches i2q
            // followed by lshq. For v = -1 and a shift of 3 this gives 0xfffffffffffffff8, and
            // or-ing 6 makes 0xfffffffffffffffe.
            const uint64_t s = uint64_t(int64_t(v)) << c.shift;
            const uint64_t expected = c.op == LIR_orq ? (s | uint64_t(c.k)) : s + uint64_t(c.k);
            uint64_t out[2] = {0, 0};
            fn(&v, out);
            EXPECT_EQ(out[0], expected) << v;
            if (c.shiftAlsoStored) EXPECT_EQ(out[1], s) << v;
        }
    }
}

}  // namespace
}  // namespace corvex
