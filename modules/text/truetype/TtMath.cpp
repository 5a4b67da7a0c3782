/*
 * Does fixed-point arithmetic on 32-bit integers, with matrix tests and transforms built on it.
 * Products and quotients pass through 64 bits where 32 could overflow, and several functions work
 * on magnitudes and let Signed restore the sign and saturate. Rounding differs between functions,
 * so swapping one for another can move a result by a unit. Matrices act on row vectors: rows 0 and
 * 1 are the images of the x and y axes, row 2 the offset. Nothing is kept between calls.
 */
#include "modules/text/truetype/TtMath.h"

#include <cmath>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace ttmath {
namespace {

constexpr int32_t kMax = 0x7FFFFFFF;
constexpr int32_t kMin = int32_t(0x80000000u);

int32_t Signed(uint64_t magnitude, bool negative) {
    if (magnitude >= 0x80000000u) return negative ? kMin : kMax;
    return negative ? -int32_t(magnitude) : int32_t(magnitude);
}

// The rounded integer square root of v: the floor root from the double-precision root, put
// right by its square (the normalizing of every freedom and projection vector takes one; bit
// by bit in 128 bits it cost about 700 instructions), rounded up when the remainder v - root^2
// exceeds the root.
uint64_t RootRounded(uint64_t v) {
    auto square = [](uint64_t r) { return static_cast<unsigned __int128>(r) * r; };
    // Above 2^53 the conversion to double rounds v, so this root may miss the floor root; the two
    // loops correct it.
    uint64_t root = uint64_t(std::sqrt(double(v)));
    while (root > 0 && square(root) > v) --root;
    while (square(root + 1) <= v) ++root;
    // (root + 1/2)^2 is root^2 + root + 1/4, so integers never tie: 6 leaves 2 over root 2 and
    // stays 2, 7 leaves 3 and becomes 3.
    if (v - uint64_t(square(root)) > root) ++root;
    return root;
}

}  // namespace
}  // namespace ttmath

// Finds k = ceil(scale * 2^(64 - shift) / units) with the smallest shift that lets k fit 64 bits.
// With scale 3 and units 2, shift 0 overflows, and shift 1 gives 3 * 2^62.
bool MakeUnitsScale(int32_t scale, int32_t units, UnitsScale* out) {
    if (scale < 0 || units < 1) return false;
    using U128 = unsigned __int128;
    const int width = 32 - __builtin_clz(uint32_t(scale) | 1) - (32 - __builtin_clz(uint32_t(units)));
    for (int shift = width > 0 ? width : 0; shift <= 32; ++shift) {
        const U128 target = U128(uint32_t(scale)) << (64 - shift);
        const U128 k = (target + uint32_t(units) - 1) / uint32_t(units);
        if (k >> 64 != 0) continue;
        const U128 excess = k * uint32_t(units) - target;
        // Rounding k up adds v * excess / (units * 2^(64 - shift)) to a product with v. Below
        // 1/units this cannot carry the floor to the next integer, so v * k >> (64 - shift) is
        // exact for every unsigned 32-bit v; otherwise the scale is refused.
        if (U128(0xFFFFFFFFu) * excess >= U128(1) << (64 - shift)) return false;
        out->multiplier = uint64_t(k);
        out->shift = shift;
        return true;
    }
    return false;
}

// Rounds halves away from zero: -7 * 1 / 2 gives -4. A zero c saturates by the sign of the
// product, with 0 counted as positive.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    using namespace ttmath;
    const int64_t p = int64_t(a) * b;
    if (c == 0) return p >= 0 ? kMax : kMin;
    const bool negative = (p < 0) != (c < 0);
    const uint64_t magC = Magnitude64(c);
    return Signed((Magnitude64(p) + magC / 2) / magC, negative);
}

int32_t MulF2Dot14(int32_t a, int32_t b) {
    using namespace ttmath;
    const int64_t p = int64_t(a) * int16_t(b);
    return Signed((Magnitude64(p) + 0x2000) >> 14, p < 0);
}

// The shift floors, so negative halves round up: a product of -8192 gives 0 here but -1 in
// MulF2Dot14.
int16_t MulF2Dot14Short(int32_t a, int32_t b) { return int16_t((int64_t(a) * b + 8192) >> 14); }

int32_t MulF26Dot6(int32_t a, int32_t b) {
    using namespace ttmath;
    // 46340^2 + 32 still fits 32 bits, and 46341^2 does not.
    if (a >= -46340 && a <= 46340 && b >= -46340 && b <= 46340) return (a * b + 32) >> 6;
    const int64_t p = int64_t(a) * b;
    return Signed((Magnitude64(p) + 32) >> 6, p < 0);
}

int32_t DivF26Dot6(int32_t a, int32_t b) {
    using namespace ttmath;
    const bool negative = (a < 0) != (b < 0);
    // A zero b meets this test for any a, so it never reaches the division.
    if ((Magnitude64(a) >> 26) >= Magnitude64(b)) return negative ? kMin : kMax;
    return int32_t((int64_t(a) * 64) / b);
}

int16_t RatioF2Dot14(int32_t a, int32_t b) {
    if (b == 0) return a >= 0 ? int16_t(0x7FFF) : int16_t(-0x8000);
    return int16_t((int64_t(a) * 16384) / b);
}

int32_t FractMul(int32_t a, int32_t b) {
    using namespace ttmath;
    const int64_t p = int64_t(a) * b;
    if (p > 0x1FFFFFFFFFFFFFFFll) return kMax;
    if (p < -0x1FFFFFFFFFFFFFFFll) return kMin;
    return int32_t((p + 0x20000000) >> 30);
}

int32_t FractDiv(int32_t a, int32_t b) {
    using namespace ttmath;
    if (b == 0) return a < 0 ? kMin : kMax;
    const bool negative = (a < 0) != (b < 0);
    const uint64_t magB = Magnitude64(b);
    // A tie needs b = -2^31. The smaller bias for negative quotients sends it upwards: a = 1 gives
    // 0, a = -1 gives 1.
    return Signed(((Magnitude64(a) << 30) + ((magB - (negative ? 1 : 0)) >> 1)) / magB, negative);
}

int32_t WideDivRound(int64_t p, int32_t b) {
    using namespace ttmath;
    const bool negative = (p < 0) != (b < 0);
    if (Magnitude64(p) >= (uint64_t(1) << 62) || b == 0) return negative ? kMin : kMax;
    const uint64_t magB = Magnitude64(b);
    return Signed((Magnitude64(p) + magB / 2) / magB, negative);
}

int32_t FractSqrt(int32_t a) {
    using namespace ttmath;
    if (a < 0) return kMin;
    // With 1.0 as 2^30, the root of a * 2^30 is in the same format: 2^30 gives 2^30.
    return int32_t(RootRounded(uint64_t(a) << 30));
}

int32_t WideSqrt(int64_t p) {
    using namespace ttmath;
    if (p < 0) return kMin;
    const uint64_t r = RootRounded(uint64_t(p));
    return r > uint64_t(kMax) ? kMax : int32_t(r);
}

// The remainder takes the sign of a, hence the extra step below zero: -4 leaves -1 and gives -6.
int32_t FloorTo3(int32_t a) {
    const int32_t r = a % 3;
    return r < 0 ? a - r - 3 : a - r;
}

int32_t CeilTo3(int32_t a) {
    const int32_t r = a % 3;
    return r > 0 ? a - r + 3 : a - r;
}

int32_t Log2Exact(uint32_t a) {
    if (a == 0 || (a & (a - 1)) != 0) return -1;
    return TrailingZeros(a);
}

int32_t TrailingZeros(uint32_t a) { return a == 0 ? 32 : __builtin_ctz(a); }

int32_t MaxAbs(int32_t a, int32_t b) {
    const int64_t x = a < 0 ? -int64_t(a) : a, y = b < 0 ? -int64_t(b) : b;
    const int64_t m = x > y ? x : y;
    return m > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(m);
}

void ConcatMatrix(const TtMatrix& a, TtMatrix* b) {
    // Works in a copy because both rows of the result read both old rows of b. Row 2 of b is kept,
    // and only the 2x2 part of a counts.
    TtMatrix r = *b;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = FixedMul16(a.m[i][0], b->m[0][j]) + FixedMul16(a.m[i][1], b->m[1][j]);
    *b = r;
}

TtMatrix MatrixOf(const int32_t m[9]) {
    TtMatrix t;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) t.m[r][k] = m[3 * r + k];
    return t;
}

bool IsUniformScale(const TtMatrix& m) {
    return m.m[0][0] == m.m[1][1] && m.m[0][0] >= 0 && m.m[0][1] == 0 && m.m[1][0] == 0;
}

bool IsIdentity(const TtMatrix& m) {
    return m.m[0][0] == 0x10000 && m.m[1][1] == 0x10000 && m.m[0][1] == 0 && m.m[1][0] == 0;
}

bool IsPositiveScale(const TtMatrix& m) { return m.m[0][1] == 0 && m.m[1][0] == 0 && m.m[0][0] >= 0 && m.m[1][1] >= 0; }

bool IsUnitScale(const TtMatrix& m) {
    auto unit = [](int32_t v) { return v == 0x10000 || v == -0x10000; };
    return m.m[0][1] == 0 && m.m[1][0] == 0 && unit(m.m[0][0]) && unit(m.m[1][1]);
}

// True if either row has entries of nearly equal size, within 34/65536 in 16.16, as at 45 degrees.
bool IsNearDiagonal(const TtMatrix& m) {
    auto abs = [](int64_t v) { return v < 0 ? -v : v; };
    return abs(abs(m.m[0][0]) - abs(m.m[0][1])) < 34 || abs(abs(m.m[1][0]) - abs(m.m[1][1])) < 34;
}

bool HasRotation(const TtMatrix& m) {
    // An empty diagonal, as in a quarter turn, does not count as rotation here.
    if (m.m[0][0] == 0 && m.m[1][1] == 0) return false;
    return m.m[0][1] != 0 || m.m[1][0] != 0;
}

// Returns the number of quarter turns from the x axis towards the y axis, or 4 for anything else,
// mirrored and zero scales included.
int32_t QuarterTurn(const TtMatrix& m) {
    const int32_t a = m.m[0][0], b = m.m[0][1], c = m.m[1][0], d = m.m[1][1];
    if (b == 0 && c == 0) {
        if (a > 0 && d > 0) return 0;
        if (a < 0 && d < 0) return 2;
        return 4;
    }
    if (a == 0 && d == 0) {
        if (c < 0 && b > 0) return 1;
        if (c > 0 && b < 0) return 3;
    }
    return 4;
}

void NormalizeMatrix(TtMatrix* m) {
    int32_t(&r)[3][3] = m->m;
    if (r[0][2] != 0) {
        r[0][0] -= MulDiv(r[0][2], r[2][0], r[2][2]);
        r[0][1] -= MulDiv(r[0][2], r[2][1], r[2][2]);
    }
    if (r[1][2] != 0) {
        r[1][0] -= MulDiv(r[1][2], r[2][0], r[2][2]);
        r[1][1] -= MulDiv(r[1][2], r[2][1], r[2][2]);
    }
    // Row 2 may be cleared only now, since the steps above subtract multiples of it.
    r[2][0] = r[2][1] = 0;
    r[2][2] = (r[2][2] + 2) >> 14;
}

void ScaleMatrixForSize(int32_t size, int32_t xResolution, int32_t yResolution, TtMatrix* m) {
    // At 72 points to the inch, size 12 at resolution 96 gives 16 pixels per em.
    const int32_t xScale = MulDiv(size, xResolution, 72), yScale = MulDiv(size, yResolution, 72);
    for (int i = 0; i < 3; ++i) {
        m->m[i][0] = FixedMul16(m->m[i][0], xScale);
        m->m[i][1] = FixedMul16(m->m[i][1], yScale);
    }
}

void TransformPoints(int32_t n, int32_t* xs, int32_t* ys, const TtMatrix& m, int32_t sx, int32_t sy, int32_t kx,
                     int32_t ky) {
    if (sx == 0 || sy == 0) {
        for (int32_t i = 0; i < n; ++i) xs[i] = ys[i] = 0;
        return;
    }
    auto over = [](int32_t v, int32_t s) { return s == 0x10000 ? v : FixedDiv16(v, s); };
    // The points already carry the scales sx and sy, so these are divided out of the matrix: an
    // entry of 2.0 with sx 2.0 leaves x unchanged.
    const int32_t a = over(m.m[0][0], sx), b = over(m.m[0][1], sx), c = over(m.m[1][0], sy), d = over(m.m[1][1], sy);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = xs[i], y = ys[i];
        xs[i] = (FixedMul16(a, x) + FixedMul16(c, y)) * kx;
        ys[i] = (FixedMul16(b, x) + FixedMul16(d, y)) * ky;
    }
}

void ConcatFontMatrix(const int32_t font[4], TtMatrix* s) {
    TtMatrix r = *s;
    const int32_t f[2][2] = {{font[0], font[1]}, {font[2], font[3]}};
    // Font entries have 30 fraction bits, so FractMul keeps the products in the format of *s.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = FractMul(f[i][0], s->m[0][j]) + FractMul(f[i][1], s->m[1][j]);
    *s = r;
}

}  // namespace fontengine
