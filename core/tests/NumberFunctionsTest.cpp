/*
 * Compares the numeric helpers, the random generator and the stack measurement with expected
 * results. Tables of cases hold the edges of the arithmetic: infinities, NaN, signed zero, halves
 * and negative numbers. The random tests set the seed by hand, so one step can be worked out on
 * paper, and a fresh state is checked by range alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/IntegerNoise.h"
#include "core/NumberFunctions.h"

namespace {

// NaN compares unequal even to itself, so the exact pattern can only be checked as an integer.
// memcpy reads the bytes without breaking the aliasing rules.
uint64_t BitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(NumberFunctionsTest, SpecialValuesAndTests) {
    EXPECT_EQ(0x7FFFFFFFFFFFFFFFULL, BitsOf(QuietNaN()));
    EXPECT_TRUE(IsNaN(QuietNaN()));
    EXPECT_TRUE(IsNaN(-QuietNaN()));
    EXPECT_FALSE(IsNaN(PositiveInfinity()));
    const double inf = PositiveInfinity();
    struct Case {
        double x;
        int32_t sign;
    };
    for (const Case& k : {Case{inf, 1}, Case{-inf, -1}, Case{0.0, 0}, Case{1e308, 0}, Case{QuietNaN(), 0}})
        EXPECT_EQ(k.sign, InfinitySign(k.x)) << k.x;
}

TEST(NumberFunctionsTest, ArithmeticHelpers) {
    const double inf = PositiveInfinity();
    EXPECT_TRUE(DoubleEquals(1.5, 1.5));
    EXPECT_TRUE(DoubleEquals(0.0, -0.0));
    EXPECT_TRUE(DoubleEquals(inf, inf));
    EXPECT_FALSE(DoubleEquals(inf, -inf));
    EXPECT_FALSE(DoubleEquals(QuietNaN(), QuietNaN()));

    EXPECT_TRUE(std::isnan(DoubleModulo(5, 0.0)));
    EXPECT_TRUE(std::isnan(DoubleModulo(5, -0.0)));
    EXPECT_DOUBLE_EQ(1.5, DoubleModulo(5.5, 2));
    EXPECT_DOUBLE_EQ(-1.5, DoubleModulo(-5.5, 2));

    struct Case {
        double x, truncated, rounded;
    };
    // Truncation drops the fraction towards zero, while a half rounds towards positive infinity:
    // 2.5 gives 3 but -2.5 gives -2.
    const Case cases[] = {{-2.7, -2, -3}, {2.7, 2, 3}, {-2.5, -2, -2}, {2.5, 2, 3}, {-0.4, 0, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.truncated, TruncateToInteger(k.x)) << k.x;
        EXPECT_EQ(k.rounded, RoundHalfUp(k.x)) << k.x;
    }

    // An exact power is its own answer, 17 goes up to 32, and zero or less gives the smallest
    // result, 2.
    for (auto [a, p] : {std::pair{16, 16}, {17, 32}, {0, 2}, {-5, 2}, {3, 4}}) EXPECT_EQ(p, NextPowerOfTwo(a)) << a;
}

TEST(NumberFunctionsTest, RandomSequenceFromItsState) {
    // Galois steps: seed 1 shifts to 0 and takes the taps; seed 2 shifts to 1.
    RandomState a;
    a.seed = 1;
    const int32_t first = RandomNext(&a);
    EXPECT_EQ(0x48000000u, a.seed);
    // The product wraps at 32 bits: 0x48000000 * 71 leaves 0xF8000000. The mask then clears the
    // sign bit of the noise, so the result is never negative.
    EXPECT_EQ(IntegerNoise(int32_t(0x48000000u * 71u)) & 0x7FFFFFFF, first);
    RandomState b;
    b.seed = 2;
    RandomNext(&b);
    EXPECT_EQ(1u, b.seed);
    EXPECT_EQ(1235843709, IntegerNoise(0));

    RandomState fresh;  // seeded from the clock on first use
    for (int i = 0; i < 100; i++) {
        int32_t v = RandomInt(10, &fresh);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 10);
    }
    EXPECT_EQ(0, RandomInt(0, &fresh));
    EXPECT_EQ(0, RandomInt(-3, &fresh));
}

TEST(NumberFunctionsTest, StackRoomIsMeasuredFromTheTop) {
    char here;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    // This frame sits just below the top.
    EXPECT_TRUE(StackHasRoom(reinterpret_cast<const void*>(at + 64)));
    // A top so low that the current position is within the reserve of its bottom.
    EXPECT_FALSE(StackHasRoom(reinterpret_cast<const void*>(at + 0x200000 - 0x1000)));
}

}  // namespace
