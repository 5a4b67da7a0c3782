// The zero and NaN rules of the math functions that compiled calls and Math's script
// methods share: -0 counts as smaller than +0 in the rest forms, and the two-argument
// forms order zeros by the running code's compatibility record.
#include <cmath>
#include <limits>

#include "vm/builtins/MathClass.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

using MathClassTest = VMTest;

bool negZero(double d) { return d == 0 && std::signbit(d); }

TEST_F(MathClassTest, RoundingKeepsTheSignRules) {
    EXPECT_TRUE(negZero(MathClass::ceil(-0.5)));
    EXPECT_FALSE(std::signbit(MathClass::round(-0.5)));
    EXPECT_EQ(MathClass::round(2.5), 3);
    EXPECT_EQ(MathClass::round(-2.5), -2);
    EXPECT_EQ(MathClass::abs(-3), 3);
    EXPECT_TRUE(std::isnan(MathClass::abs(std::numeric_limits<double>::quiet_NaN())));
}

TEST_F(MathClassTest, TwoArgumentFormsOrderZerosByTheCompatibilityRecord) {
    BugCompatibility* record = core->currentBugCompatibility();
    ASSERT_NE(record, nullptr);
    const uint32_t saved = record->flags;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool flag : {false, true}) {
        record->flags = flag ? saved | 0x400 : saved & ~0x400u;
        EXPECT_EQ(negZero(MathClass::min2(core, -0.0, 0.0)), flag) << flag;
        EXPECT_EQ(negZero(MathClass::max2(core, 0.0, -0.0)), !flag) << flag;
        EXPECT_TRUE(std::isnan(MathClass::min2(core, 1, nan)));
        EXPECT_TRUE(std::isnan(MathClass::max2(core, nan, 1)));
        EXPECT_EQ(MathClass::min2(core, 2, 1), 1);
        EXPECT_EQ(MathClass::max2(core, 2, 1), 2);
    }
    record->flags = saved;
}

TEST_F(MathClassTest, RestFormsTreatMinusZeroAsSmaller) {
    Atom none[1] = {0};
    EXPECT_TRUE(negZero(MathClass::min(nullptr, 0.0, -0.0, 0, none)));
    EXPECT_TRUE(negZero(MathClass::min(nullptr, -0.0, 0.0, 0, none)));
    EXPECT_FALSE(std::signbit(MathClass::max(nullptr, -0.0, 0.0, 0, none)));
    EXPECT_FALSE(std::signbit(MathClass::max(nullptr, 0.0, -0.0, 0, none)));
    EXPECT_TRUE(std::isnan(MathClass::max(nullptr, std::numeric_limits<double>::quiet_NaN(), 1, 0, none)));
}

}  // namespace
}  // namespace corvex
