#pragma once
// Dequantisation, the inverse DCT variants and the block writes of VP6 reconstruction.
#include <cstdint>

namespace codecs {

// Transforms the block whose coding ended with `selector`: DC only, the first 3, the first 10
// or all 64 zigzag coefficients. Reads and clears only the coefficients of its variant.
// `dirty` bounds the coefficients that may be non-zero (from it on all are zero); it is lowered
// to what stays after the transform.
void VP6InverseTransform(int selector, int16_t coefficients[64], const int16_t dequant[64], int16_t residual[64],
                         int32_t* dirty);

// Plain forms of the same arithmetic (the vector forms above are checked against them).
void VP6InverseTransformPlain(int selector, int16_t coefficients[64], const int16_t dequant[64],
                              int16_t residual[64]);

// destination = clamp(residual + 128).
void VP6PutIntra(const int16_t residual[64], uint8_t* destination, int32_t stride);
// destination = clamp(source + residual); source rows are sourceStride apart.
void VP6AddResidual(const uint8_t* source, int32_t sourceStride, const int16_t residual[64], uint8_t* destination,
                    int32_t stride);
// An 8x8 copy.
void VP6CopyBlock(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t stride);

}  // namespace codecs
