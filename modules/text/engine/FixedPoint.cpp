/*
 * Computes the engine's out-of-line fixed-point products and quotients. The 16.16 and 5.11
 * divisions share one helper and differ in the shift they pass; the two multiply-divide functions
 * share another and differ in the divisor that can be replaced by a shift.
 */
#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace fixedpoint {
namespace {

constexpr int32_t kFixedMax = 0x7FFFFFFF;
constexpr int32_t kFixedMin = int32_t(0x80000000u);

// (|a| << shift + half) / |b| with the sign of a / b, saturating.
int32_t RoundedQuotient(int32_t a, int32_t b, int shift) {
    if (b == 0) return a >= 0 ? kFixedMax : kFixedMin;
    const bool negative = (a < 0) != (b < 0);
    const uint64_t magB = Magnitude64(b);
    // Taking one off the divisor for negative results makes ties round upward: in 5.11, 1 / 4096
    // gives (2048 + 2048) / 4096 = 1, while -1 / 4096 gives (2048 + 2047) / 4096 = 0.
    const uint64_t q = ((Magnitude64(a) << shift) + ((magB - (negative ? 1 : 0)) >> 1)) / magB;
    if (q >= 0x80000000u) return negative ? kFixedMin : kFixedMax;
    return negative ? -int32_t(q) : int32_t(q);
}

// a * b / c rounded, with a shift where c is the 2048-unit grid of the format.
int32_t RoundedMulDiv(int32_t a, int32_t b, int32_t c, int32_t gridDivisor, int gridShift) {
    const int64_t p = int64_t(a) * b;
    if (c == 0) return p >= 0 ? kFixedMax : kFixedMin;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t magC = Magnitude64(c);
    uint64_t e = Magnitude64(p) + ((magC - (negative ? 1 : 0)) >> 1);
    // Both branches agree because gridDivisor equals 1 << gridShift: 0x8000000 with 27, 0x400000
    // with 22.
    e = c == gridDivisor ? e >> gridShift : e / magC;
    if (e >= 0x80000000u) return negative ? kFixedMin : kFixedMax;
    return negative ? -int32_t(e) : int32_t(e);
}

}  // namespace
}  // namespace fixedpoint

Fixed16 FixedDiv16(Fixed16 a, Fixed16 b) { return fixedpoint::RoundedQuotient(a, b, 16); }

Fixed16 FixedMulDiv16(int32_t a, int32_t b, int32_t c) { return fixedpoint::RoundedMulDiv(a, b, c, 0x8000000, 27); }

Fixed11 Fixed11Mul(Fixed11 a, Fixed11 b) {
    const int64_t p = int64_t(a) * b;
    if (p > 0x3FFFFFFFFFFll) return fixedpoint::kFixedMax;
    if (p < -0x3FFFFFFFFFFll) return fixedpoint::kFixedMin;
    return Fixed11((p + 1024) >> 11);
}

Fixed11 Fixed11Div(Fixed11 a, Fixed11 b) { return fixedpoint::RoundedQuotient(a, b, 11); }

Fixed11 Fixed11MulDiv(int32_t a, int32_t b, int32_t c) { return fixedpoint::RoundedMulDiv(a, b, c, 0x400000, 22); }

}  // namespace fontengine
