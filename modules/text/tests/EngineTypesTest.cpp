// The engine's conventions: the first error wins, tags are built most significant byte
// first, and the fixed-point helpers round and saturate as the engine defines them.
#include <gtest/gtest.h>

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/FixedPoint.h"

using namespace fontengine;

// A status packs three numbers: the first argument goes above bit 15, the module in bits 8 to 15
// and the kind in the low byte. 0x30607 is therefore number 3, module 6, kind 7, and the later
// report with number 4 has left no trace in it.
TEST(EngineStatus, FirstErrorWinsAndNullIsIgnored) {
    EngineStatus status = 0;
    SetEngineStatus(&status, MakeStatus(3, kModuleFace, kKindMalformed));
    SetEngineStatus(&status, MakeStatus(4, kModuleCharMap, kKindNoMemory));
    EXPECT_EQ(status, 0x30607);
    EXPECT_EQ(StatusKindOf(status), kKindMalformed);
    SetEngineStatus(nullptr, 5);  // does nothing
}

TEST(FontTag, BuiltMostSignificantByteFirst) {
    EXPECT_EQ(FontTag("head"), 0x68656164u);
    EXPECT_EQ(FontTag("OS/2"), 0x4F532F32u);
    EXPECT_EQ(FontTag("CFF "), 0x43464620u);
}

TEST(FixedPoint, ProductsRoundAndSaturate) {
    struct Case {
        int32_t a, b, expected;
    };
    // A 16.16 product is a * b / 65536, so 3 * 0x8000 stands for 1.5. The extreme pairs exceed 32
    // bits and must clamp to the limit with the product's sign instead of wrapping.
    const Case mul16[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {-0x10000, 0x8000, -0x8000},
        {0x10000, 0x10000, 0x10000},
        {3, 0x8000, 2},    // 1.5 rounds up
        {-3, 0x8000, -1},  // -1.5 rounds toward positive infinity
        {int32_t(0x80000000), 0x7FFFFFFF, int32_t(0x80000000)},
    };
    for (const Case& c : mul16) EXPECT_EQ(FixedMul16(c.a, c.b), c.expected) << c.a << " * " << c.b;
    // With 11 fraction bits 2048 is 1.0, so 3 * 1024 / 2048 = 1.5 becomes 2.
    const Case mul11[] = {
        {2048, 2048, 2048},
        {3, 1024, 2},
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {-0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000000)},
    };
    for (const Case& c : mul11) EXPECT_EQ(Fixed11Mul(c.a, c.b), c.expected) << c.a << " * " << c.b;
}

TEST(FixedPoint, QuotientsRoundAndSaturate) {
    struct Case {
        int32_t a, b, expected;
    };
    // A zero divisor gives the limit with the dividend's sign, the same result as a quotient too
    // large for 32 bits.
    const Case div16[] = {
        {1, 0, 0x7FFFFFFF},
        {-1, 0, int32_t(0x80000000)},
        {0x10000, 0x20000, 0x8000},
        {0x30000, 0x20000, 0x18000},
        {1, 2, 0x8000},
        {1, 0x20000, 1},   // half a unit rounds up
        {-1, 0x20000, 0},  // minus half rounds toward positive infinity
        {0x40000000, 1, 0x7FFFFFFF},
        {-0x40000000, 1, int32_t(0x80000000)},
    };
    for (const Case& c : div16) EXPECT_EQ(FixedDiv16(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(Fixed11Div(2048, 4096), 1024);
    EXPECT_EQ(Fixed11Div(-5, 0), int32_t(0x80000000));
}

TEST(FixedPoint, MulDivShortcutEqualsTheGeneralDivision) {
    // 0x8000000 (2048.0 in 16.16) and 0x400000 (2048.0 in 5.11) are shifts; the result must
    // be that of the general division.
    const int32_t values[] = {0, 1, -1, 1000, -1000, 0x12345, -0x12345, 0x7FFFFFFF, int32_t(0x80000001), 2048 << 16};
    for (int32_t a : values) {
        for (int32_t b : values) {
            // The product of two 32-bit values fits in 64 bits, and so does its negation on the
            // next line.
            const int64_t p = int64_t(a) * b;
            const uint64_t mag = p < 0 ? uint64_t(-p) : uint64_t(p);
            auto general = [&](uint64_t divisor) {
                // Works on the magnitude and lowers the rounding term by one for negative
                // products, so exact halves go toward positive infinity. For divisor 0x8000000, p
                // = 0x4000000 gives 1 and p = -0x4000000 gives 0.
                uint64_t e = (mag + ((divisor - (p < 0 ? 1 : 0)) >> 1)) / divisor;
                if (e >= 0x80000000u) return p < 0 ? int32_t(0x80000000) : 0x7FFFFFFF;
                return p < 0 ? -int32_t(e) : int32_t(e);
            };
            EXPECT_EQ(FixedMulDiv16(a, b, 0x8000000), general(0x8000000)) << a << " " << b;
            EXPECT_EQ(Fixed11MulDiv(a, b, 0x400000), general(0x400000)) << a << " " << b;
        }
    }
    // With a zero divisor the sign of the product a * b picks the limit.
    EXPECT_EQ(FixedMulDiv16(6, 5, 0), 0x7FFFFFFF);
    EXPECT_EQ(FixedMulDiv16(-6, 5, 0), int32_t(0x80000000));
    EXPECT_EQ(FixedMulDiv16(10, 10, 3), 33);
    EXPECT_EQ(FixedMulDiv16(10, 10, -3), -33);
}

TEST(FixedPoint, DesignUnitsToFixed11AndBack) {
    EXPECT_EQ(UnitsToFixed11(3), 6144);
    // 1024 is exactly half a unit: it rounds up to 1, while -1024 rounds up to 0 and only -1025
    // reaches -1.
    EXPECT_EQ(RoundFixed11(1024), 1);
    EXPECT_EQ(RoundFixed11(1023), 0);
    EXPECT_EQ(RoundFixed11(-1024), 0);
    EXPECT_EQ(RoundFixed11(-1025), -1);
}

TEST(CopyBytesChecked, RefusesNullAndShortDestinations) {
    uint8_t dst[4] = {};
    const uint8_t src[4] = {1, 2, 3, 4};
    EXPECT_EQ(CopyBytesChecked(nullptr, 4, src, 4), -1);
    EXPECT_EQ(CopyBytesChecked(dst, 4, nullptr, 4), -1);
    EXPECT_EQ(CopyBytesChecked(dst, 3, src, 4), -2);
    // The refused copy must not have written a part of the source.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(CopyBytesChecked(dst, 4, src, 4), 0);
    EXPECT_EQ(dst[3], 4);
}
