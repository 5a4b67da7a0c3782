#pragma once
// The fixed-point helpers the TrueType component and parts of the CFF path share: 16.16,
// 26.6 (64 = one pixel), 2.14 (0x4000 = 1.0) and 2.30 (0x40000000 = 1.0) products and
// quotients with their rounding and saturation, square roots, and the few matrix tests and
// transforms of a new transformation. Pure functions; nothing allocates.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// a * b / c, halves away from zero, saturating (c = 0 by the sign of a * b).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
// a * b / 16384 with b a 2.14 value; the magnitude is rounded, the sign applied after.
int32_t MulF2Dot14(int32_t a, int32_t b);
int16_t MulF2Dot14Short(int32_t a, int32_t b);
int32_t MulF26Dot6(int32_t a, int32_t b);
// (a * 64) / b truncated; saturates when |a| >> 26 >= |b| (b = 0 included).
int32_t DivF26Dot6(int32_t a, int32_t b);
int16_t RatioF2Dot14(int32_t a, int32_t b);
int32_t FractMul(int32_t a, int32_t b);
int32_t FractDiv(int32_t a, int32_t b);
int32_t WideDivRound(int64_t p, int32_t b);
int32_t FractSqrt(int32_t a);
int32_t WideSqrt(int64_t p);
int32_t FloorTo3(int32_t a);
int32_t CeilTo3(int32_t a);
// n when a = 2^n, else -1.
int32_t Log2Exact(uint32_t a);
int32_t TrailingZeros(uint32_t a);
int32_t MaxAbs(int32_t a, int32_t b);

// d * scale / units truncated toward zero, for every d of magnitude below 2^32 (a difference of
// two 32-bit coordinates), by one 64-bit product kept from the division a font's grid of other
// than a power of two would cost per coordinate: floor(|d| 2^shift K / 2^64) with
// K = ceil(scale 2^(64 - shift) / units). K units exceeds scale 2^(64 - shift) by e < units, and
// the floor is exact while |d| e < 2^(64 - shift); the shift is the least that keeps K below
// 2^64, within one of the scale's bit width less the grid's, so for a scale below 2^31 that
// holds for every |d| below 2^32 (|d| e < 2^(32 + w(units)) <= 2^(64 - shift)).
struct UnitsScale {
    uint64_t multiplier = 0;
    int32_t shift = 0;
    int64_t Apply(int64_t d) const {
        const int64_t sign = d >> 63;  // signs mix within a glyph: masks, not branches
        const uint64_t magnitude = uint64_t((d ^ sign) - sign) << shift;
        const int64_t q = int64_t((static_cast<unsigned __int128>(magnitude) * multiplier) >> 64);
        return (q ^ sign) - sign;
    }
};
// False (and *out untouched) when scale is negative or units below 1, or the product would not
// be exact for every |d| below 2^32.
bool MakeUnitsScale(int32_t scale, int32_t units, UnitsScale* out);

// A 16.16 matrix, row-major, points as rows: x' = m00 x + m10 y + m20, y' = m01 x + m11 y + m21.
struct TtMatrix {
    int32_t m[3][3] = {{0x10000, 0, 0}, {0, 0x10000, 0}, {0, 0, 0x10000}};
};

// A 3x3 matrix stored row by row.
TtMatrix MatrixOf(const int32_t m[9]);
// B = A * B on the first two rows, A's 2x2 part by B's 2x3.
void ConcatMatrix(const TtMatrix& a, TtMatrix* b);
bool IsUniformScale(const TtMatrix& m);
bool IsIdentity(const TtMatrix& m);
bool IsPositiveScale(const TtMatrix& m);
bool IsUnitScale(const TtMatrix& m);
bool IsNearDiagonal(const TtMatrix& m);
bool HasRotation(const TtMatrix& m);
// 0 upright, 1 and 3 the quarter turns, 2 the half turn, 4 anything else.
int32_t QuarterTurn(const TtMatrix& m);
void NormalizeMatrix(TtMatrix* m);
void ScaleMatrixForSize(int32_t size, int32_t xResolution, int32_t yResolution, TtMatrix* m);
// The 2x2 part with each column divided by sx and sy (16.16; 1.0 skips), then scaled by the
// integers kx and ky; a zero sx or sy sends every point to the origin.
void TransformPoints(int32_t n, int32_t* xs, int32_t* ys, const TtMatrix& m, int32_t sx, int32_t sy, int32_t kx,
                     int32_t ky);
// S = F * S with F a 2.30 matrix (the CFF FontMatrix: a, b, c, d) and S 16.16.
void ConcatFontMatrix(const int32_t font[4], TtMatrix* s);

// The size of the TrueType component's key record.
constexpr int32_t TrueTypeKeySize() { return 644; }

}  // namespace fontengine
