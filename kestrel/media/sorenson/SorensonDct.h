// The 8 x 8 integer transforms of Sorenson Spark: the accurate integer DCT pair (after Loeffler,
// Ligtenberg and Moschytz) with 13-bit constants and two fraction bits between the passes, on
// coefficients in the H.263 scale (intra DC = 8 x level) without a level shift.
#pragma once
#include <cstdint>

namespace codecs {

// Coefficients in raster order; samples clamped to 0..255.
void InverseDct8x8(const int16_t* coefficients, uint8_t* destination, int32_t stride);
// Unclamped residuals; the 4 x 4 form takes only rows and columns 0-3 as non-zero, the DC form
// only the DC. All three agree for such input.
void InverseDct8x8Residual(const int16_t* coefficients, int16_t* destination, int32_t stride);
void InverseDct8x8Residual4x4(const int16_t* coefficients, int16_t* destination, int32_t stride);
void InverseDct8x8ResidualDC(const int16_t* coefficients, int16_t* destination, int32_t stride);
// Into 64 contiguous int16.
void InverseDct8x8Block(const int16_t* coefficients, int16_t* block);
// The portable forms of the first two, which the processor's vector forms above equal for every
// input.
void InverseDct8x8Portable(const int16_t* coefficients, uint8_t* destination, int32_t stride);
void InverseDct8x8ResidualPortable(const int16_t* coefficients, int16_t* destination, int32_t stride);
// Samples (or residuals) in raster order to coefficients; a flat block of v gives DC 8v.
void ForwardDct8x8(const int16_t* samples, int32_t* out);

}  // namespace codecs
