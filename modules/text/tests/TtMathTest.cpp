// The shared fixed-point and matrix helpers: rounding, saturation and the matrix tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "modules/text/truetype/TtMath.h"

using namespace fontengine;

TEST(TtMath, ProductsAndQuotients) {
    EXPECT_EQ(MulDiv(0x7FFFFFFF, 2, 1), 0x7FFFFFFF);
    // Halves round away from zero: -1.5 gives -2 and 1.5 gives 2.
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    // A zero divisor saturates by the sign of the product, 25 to the maximum and -25 to the
    // minimum.
    EXPECT_EQ(MulDiv(5, 5, 0), 0x7FFFFFFF);
    EXPECT_EQ(MulDiv(-5, 5, 0), int32_t(0x80000000));
    // In 2.14, 0x2000 is 0.5.
    EXPECT_EQ(MulF2Dot14(1000, 0x2000), 500);
    EXPECT_EQ(MulF2Dot14(1000, 0xE000), -500);  // bit 15 is the sign
    EXPECT_EQ(MulF2Dot14(-3, 0x2000), -2);      // magnitude rounded, then signed
    EXPECT_EQ(MulF2Dot14Short(0x4000, 0x2000), 0x2000);
    EXPECT_EQ(MulF26Dot6(64, 64), 64);
    // Here a half rounds up instead: (-32 + 32) >> 6 is 0, where rounding the magnitude would give
    // -1.
    EXPECT_EQ(MulF26Dot6(-32, 1), 0);
    // 46341 is the smallest integer whose square passes the signed 32-bit range, so these products
    // need a wider intermediate.
    for (int32_t a : {46341, 100000, 0x7FFF0}) {
        for (int32_t b : {46341, 99999}) {
            EXPECT_EQ(MulF26Dot6(a, b), int32_t((int64_t(a) * b + 32) >> 6)) << a << " " << b;
        }
    }
    // 2^26 times 64 is 2^32, past the result's range, so it saturates.
    EXPECT_EQ(DivF26Dot6(1 << 26, 1), 0x7FFFFFFF);
    EXPECT_EQ(DivF26Dot6(-(1 << 26), 1), int32_t(0x80000000));
    EXPECT_EQ(DivF26Dot6(5, 0), 0x7FFFFFFF);
    EXPECT_EQ(DivF26Dot6(-1, 2), -32);
    EXPECT_EQ(RatioF2Dot14(1, 2), 0x2000);
    // In 2.30, 0x40000000 is 1.0 and the most negative value is -2.0. The product 4.0 on the next
    // line cannot be held and saturates.
    EXPECT_EQ(FractMul(0x40000000, 0x40000000), 0x40000000);
    EXPECT_EQ(FractMul(int32_t(0x80000000), int32_t(0x80000000)), 0x7FFFFFFF);
    EXPECT_EQ(FractDiv(1, 2), 0x20000000);
    EXPECT_EQ(FractDiv(-1, 0), int32_t(0x80000000));
    EXPECT_EQ(FractDiv(1, 0), 0x7FFFFFFF);
    EXPECT_EQ(WideDivRound(7, 2), 4);
    EXPECT_EQ(WideDivRound(-7, 2), -4);
    EXPECT_EQ(WideDivRound(int64_t(1) << 62, 3), 0x7FFFFFFF);
    EXPECT_EQ(WideDivRound(int64_t(1) << 40, 2), 0x7FFFFFFF);
}

TEST(TtMath, SquareRoots) {
    EXPECT_EQ(FractSqrt(0x40000000), 0x40000000);
    EXPECT_EQ(FractSqrt(0x10000000), 0x20000000);  // sqrt(0.25) = 0.5
    EXPECT_EQ(FractSqrt(-1), int32_t(0x80000000));
    EXPECT_EQ(WideSqrt(0), 0);
    // 1.41 rounds down.
    EXPECT_EQ(WideSqrt(2), 1);
    EXPECT_EQ(WideSqrt(3), 2);  // 1.73 rounds up
    EXPECT_EQ(WideSqrt(int64_t(65536) * 65536), 65536);
    // The root is about 3.04 billion, too large for the signed 32-bit result.
    EXPECT_EQ(WideSqrt(0x7FFFFFFFFFFFFFFFll), 0x7FFFFFFF);
    EXPECT_EQ(WideSqrt(-4), int32_t(0x80000000));
    // These values are all below 2^53, so a double holds them exactly and can serve as the
    // reference.
    for (int64_t v : {10ll, 99ll, 12345678901ll, 0x3FFFFFFFFFFFll}) {
        EXPECT_EQ(WideSqrt(v), int32_t(std::llround(std::sqrt(double(v))))) << v;
    }
    // Around squares and the halfway points between them, across the range: the floor root
    // (found by halving here), one more when the remainder exceeds it.
    auto rounded = [](uint64_t v) {
        // The loop keeps lo * lo <= v < hi * hi, which holds at the start because v is below 2^63.
        uint64_t lo = 0, hi = uint64_t(1) << 32;
        while (lo + 1 < hi) {
            const uint64_t mid = (lo + hi) / 2;
            (static_cast<unsigned __int128>(mid) * mid <= v ? lo : hi) = mid;
        }
        // Rounding up needs v above (lo + 0.5)^2 = lo^2 + lo + 0.25, which for integers means a
        // remainder greater than lo. For 3, lo is 1 and the remainder 2, giving 2; for 2 the
        // remainder is 1, and the result stays 1.
        return lo + (v - lo * lo > lo ? 1 : 0);
    };
    // The limit is the integer root of 2^63, so n * n stays in range. The + 1 keeps small n
    // moving, as 1 * 5 / 4 is still 1.
    for (uint64_t n = 1; n < 0xB504F333ull; n = n * 5 / 4 + 1) {
        for (int64_t d : {-1, 0, 1}) {
            // n * n + n is the last value that rounds to n, and the one after it rounds to n + 1.
            for (uint64_t v : {n * n + d, n * n + n + d}) {
                // Such a value would turn negative in the cast to int64_t.
                if (v >= (uint64_t(1) << 63)) continue;
                EXPECT_EQ(uint64_t(WideSqrt(int64_t(v))), std::min<uint64_t>(rounded(v), 0x7FFFFFFF)) << v;
                // A 2.30 root of v is the integer root of v * 2^30. With v below 2^31 the shifted
                // value stays below 2^61.
                if (v < (uint64_t(1) << 31))
                    EXPECT_EQ(uint64_t(FractSqrt(int32_t(v))), rounded(v << 30)) << v;
            }
        }
    }
}

TEST(TtMath, MultiplesOfThreeAndBits) {
    // Plain integer division truncates toward zero and would give 0 here.
    EXPECT_EQ(FloorTo3(-1), -3);
    EXPECT_EQ(CeilTo3(-1), 0);
    EXPECT_EQ(CeilTo3(4), 6);
    EXPECT_EQ(FloorTo3(6), 6);
    EXPECT_EQ(FloorTo3(-6), -6);
    EXPECT_EQ(CeilTo3(-4), -3);
    EXPECT_EQ(Log2Exact(256), 8);
    // Zero and values that are not powers of two both give -1.
    EXPECT_EQ(Log2Exact(0), -1);
    EXPECT_EQ(Log2Exact(6), -1);
    EXPECT_EQ(TrailingZeros(0x100), 8);
    EXPECT_EQ(MaxAbs(-7, 3), 7);
}

TEST(TtMath, MatrixTests) {
    auto m = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        TtMatrix r;
        r.m[0][0] = a, r.m[0][1] = b, r.m[1][0] = c, r.m[1][1] = d;
        return r;
    };
    const int32_t one = 0x10000;
    EXPECT_TRUE(IsIdentity(m(one, 0, 0, one)));
    EXPECT_TRUE(IsUniformScale(m(2 * one, 0, 0, 2 * one)));
    EXPECT_FALSE(IsUniformScale(m(2 * one, 0, 0, one)));
    EXPECT_TRUE(IsPositiveScale(m(2 * one, 0, 0, one)));
    EXPECT_FALSE(IsPositiveScale(m(2 * one, 0, 0, -one)));
    // The sign is ignored, so a mirrored axis still counts as unit scale.
    EXPECT_TRUE(IsUnitScale(m(-one, 0, 0, one)));
    // An exact quarter turn does not count as rotation, but even a small off-diagonal term beside
    // a nonzero diagonal does.
    EXPECT_FALSE(HasRotation(m(0, one, -one, 0)));
    EXPECT_TRUE(HasRotation(m(one, 10, 0, one)));
    // Results 0 to 3 count quarter turns; 4 means the matrix is none of them.
    EXPECT_EQ(QuarterTurn(m(one, 0, 0, one)), 0);
    EXPECT_EQ(QuarterTurn(m(-one, 0, 0, -one)), 2);
    EXPECT_EQ(QuarterTurn(m(0, one, -one, 0)), 1);
    EXPECT_EQ(QuarterTurn(m(0, -one, one, 0)), 3);
    EXPECT_EQ(QuarterTurn(m(one, 100, -100, one)), 4);
    // This concerns a first row whose two terms are nearly equal in size, as in a 45-degree
    // direction, not a diagonal matrix. The identity therefore fails.
    EXPECT_TRUE(IsNearDiagonal(m(one, one - 10, 0, one)));
    EXPECT_FALSE(IsNearDiagonal(m(one, 0, 0, one)));

    TtMatrix b = m(one, 0, 0, one);
    b.m[0][2] = 5;
    // The result replaces the second argument. Its offset is scaled along with the rest: 5 * 2 =
    // 10.
    ConcatMatrix(m(2 * one, 0, 0, 3 * one), &b);
    EXPECT_EQ(b.m[0][0], 2 * one);
    EXPECT_EQ(b.m[1][1], 3 * one);
    EXPECT_EQ(b.m[0][2], 10);
    // 0.001 in 2.30: 2^30 / 1000 is 1073741.8, rounded to 0x10624E. That rounding is why the
    // results are allowed to be off by 1.
    const int32_t thousandth[4] = {0x10624E, 0, 0, 0x10624E};
    TtMatrix s = m(1000 * one, 0, 0, 1000 * one);
    ConcatFontMatrix(thousandth, &s);
    EXPECT_NEAR(s.m[0][0], one, 1);
    EXPECT_NEAR(s.m[1][1], one, 1);

    int32_t xs[2] = {64, 0}, ys[2] = {0, 64};
    // Points multiply the matrix from the left, so x picks up y * m[1][0]: (64, 0) becomes (0, 64)
    // and (0, 64) becomes (-64, 0). The arrays are changed in place, and the next call starts from
    // these results.
    TransformPoints(2, xs, ys, m(0, one, -one, 0), one, one, 1, 1);
    EXPECT_EQ(xs[0], 0);
    EXPECT_EQ(ys[0], 64);
    EXPECT_EQ(xs[1], -64);
    EXPECT_EQ(ys[1], 0);
    TransformPoints(2, xs, ys, m(one, 0, 0, one), 0, one, 1, 1);
    EXPECT_EQ(xs[0], 0);
    EXPECT_EQ(ys[1], 0);
}

// The product taken for the division by a font's grid: d * scale / units truncated, for every
// grid a head can give and every scale, checked where it is tightest: each remainder at the
// largest magnitudes a point difference can have, and every small difference.
TEST(TtMath, UnitsScaleDividesExactly) {
    // The largest difference two 32-bit coordinates can have. Multiplied by the largest scale it
    // stays below 2^63, so the reference product in check does not overflow.
    const int64_t kTop = (int64_t(1) << 32) - 1;
    int cases = 0;
    for (int32_t units : {1, 3, 16, 1000, 1024, 2000, 2049, 2500, 16383, 16384, 65535}) {
        for (int32_t scale : {0, 1, 999, 1000, 0x10000, 0x100000, 0x28F5C, 0x3FFFFFFF, 0x40000000, 0x7FFFFFFF}) {
            UnitsScale m;
            ASSERT_TRUE(MakeUnitsScale(scale, units, &m)) << scale << " / " << units;
            int wrong = 0;
            auto check = [&](int64_t d) {
                const int64_t want = d * scale / units;
                // Counts each mismatch but reports only the first for a pair, so one bad
                // multiplier does not flood the log.
                if (m.Apply(d) != want && wrong++ == 0)
                    ADD_FAILURE() << d << " * " << scale << " / " << units << ": " << m.Apply(d) << ", not " << want;
            };
            // A run longer than units takes d through each remainder modulo units.
            const int64_t window = units + 64;  // every remainder at the top
            for (int64_t d = 0; d <= window; ++d) {
                check(kTop - d);
                check(d - kTop);
                check((int64_t(1) << 31) - d);
            }
            for (int64_t d = -66000; d <= 66000; ++d) check(d);  // 16-bit coordinates, composites' offsets
            ++cases;
        }
    }
    // 11 grids times 10 scales; a changed list has to change this number too.
    EXPECT_EQ(cases, 110);
    // A refused scale or grid must leave the output as it was, with its multiplier still 0.
    UnitsScale untouched;
    EXPECT_FALSE(MakeUnitsScale(-1, 1000, &untouched));
    EXPECT_FALSE(MakeUnitsScale(0x10000, 0, &untouched));
    EXPECT_EQ(untouched.multiplier, 0u);
}
