#pragma once
// 16.16 fixed-point arithmetic of the renderer's geometry: rounded products and quotients,
// a table-driven vector length, and sine, cosine and arctangent in degrees.
// Knows nothing of the VM or the player.
#include <cstdint>

// (v * k + 0x8000) >> 16 in 64 bits, low 32 bits kept: halves round upward.
inline int32_t FixedMul(int32_t v, int32_t k)
{
    return int32_t(uint32_t(uint64_t((int64_t(v) * k + 0x8000) >> 16)));
}

// n * 2^s / d rounded to nearest, halves away from zero, clamped to 32 bits. A zero divisor
// gives the clamp of n's sign (0 for n = 0) rather than a trap.
int32_t FixedDiv(int32_t n, int32_t d, int s);

// Length of the vector (p, q) from the hypot table, saturating at 2147483647.
int32_t TableHypot(int32_t p, int32_t q);

// Angles in degrees with `in` fraction bits; results with `out` fraction bits.
int32_t FixedSin(int32_t angle, int in, int out);
int32_t FixedCos(int32_t angle, int in, int out);
// Angle of (x, y) in (-180, 180]; y and x are plain integers of the same scale.
int32_t FixedAtan2(int32_t y, int32_t x, int in, int out);
// Arctangent of a ratio in [0, 1] with `in` fraction bits.
int32_t FixedAtanDegrees(int32_t ratio, int in, int out);

// Single to integer, nearest with ties to even, saturating (NaN gives 0).
int32_t RoundToInt(float v);
int32_t RoundToInt(double v);
