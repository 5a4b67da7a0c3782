/*
 * Checks Math_pow on a table of special values, mostly NaN, infinities and signed zeros, comparing
 * results by sign as well as by value.
 */
#include "vm/builtins/MathPow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct PowCase {
    double x, y, expected;
};

// Plain == would reject a correct NaN and accept +0 for -0, so both are handled separately.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(MathPow, SpecialValues) {
    const double inf = INFINITY;
    // Several rows differ from std::pow, which gives 1 for 1 ** NaN and +0 for -inf ** -2.
    const PowCase cases[] = {
        {2, NAN, NAN},          {NAN, 0, 1},          {NAN, -0.0, 1},        {1, inf, NAN},
        {-1, -inf, NAN},        {1, NAN, NAN},        {-8, 1.0 / 3, NAN},    {-inf, -2, -0.0},
        {-inf, -3, -0.0},       {inf, -2, 0},         {-inf, 3, -inf},       {-inf, 2, inf},
        {2, -2147483648.0, 0},  {0.5, inf, 0},        {0.5, -inf, inf},      {2, inf, inf},
        {2, -inf, 0},           {inf, 0.5, inf},      {inf, -0.5, 0},        {-inf, 1.5, -inf},
        {-2, 3, -8},            {-2, 1e10, 1e10 > 0 ? std::pow(2, 1e10) : 0},
        {0, -1, inf},           {0, -0.5, inf},       {0, 0.5, 0},           {3, 4, 81},
        {2, -2, 0.25},          {10, 0.5, std::pow(10, 0.5)},
    };
    for (const PowCase& c : cases)
        EXPECT_TRUE(same(Math_pow(c.x, c.y), c.expected)) << c.x << " ** " << c.y << " = " << Math_pow(c.x, c.y);
}

}  // namespace
