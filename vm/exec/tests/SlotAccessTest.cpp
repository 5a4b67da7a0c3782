// The slot reads that make an integer atom of an integral Number: exactly the values
// within the integer atom's range, never -0, NaN, infinities or fractions.
#include "vm/exec/SlotAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvex {
namespace {

struct IntegralNumberCase {
    double value;
    bool integral;
    int64_t expected;
};

TEST(SlotAccessTest, AnIntegralNumberReadsAsAnIntegerAtomExactlyWithinTheAtomsRange) {
    const double two53 = 9007199254740992.0;
    const IntegralNumberCase cases[] = {
        {0.0, true, 0},
        {-0.0, false, 0},
        {1.0, true, 1},
        {-7.0, true, -7},
        {1.5, false, 0},
        {-0.5, false, 0},
        {1e-300, false, 0},
        {2147483648.0, true, int64_t(1) << 31},
        {two53 - 1, true, kAtomMaxInt},
        {-two53, true, kAtomMinInt},
        {two53, false, 0},
        {-two53 - 2, false, 0},
        {9223372036854775808.0, false, 0},
        {-9223372036854775808.0, false, 0},
        {1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {-std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const IntegralNumberCase& c : cases) {
        Atom value = 0;
        EXPECT_EQ(integralNumberAtom(c.value, &value), c.integral) << c.value;
        if (c.integral) {
            EXPECT_EQ(value, atomFromIntptr(c.expected)) << c.value;
        }
    }
}

}  // namespace
}  // namespace corvex
