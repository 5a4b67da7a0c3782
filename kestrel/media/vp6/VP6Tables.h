#pragma once
// Constant tables of the VP6 decoder, shared with the test-side encoder. Knows nothing of
// the decoder's state.
#include <cstdint>

namespace codecs {

// Zigzag index -> raster position in the 8x8 block.
extern const uint8_t kVP6Zigzag[64];

// Dequantisation factors by quantiser index (before the x4 scaling).
extern const uint8_t kVP6AcQuant[64];
extern const uint8_t kVP6DcQuant[64];

// Mode weights: key-frame defaults and the predefined sets an inter frame may select.
extern const uint8_t kVP6DefaultRepeatWeight[3][10];
extern const uint8_t kVP6DefaultTypeWeight[3][10];
extern const uint8_t kVP6PredefinedModeWeights[3][16][10][2];

// Vector model defaults, [component].
extern const uint8_t kVP6DefaultVectorSign[2];
extern const uint8_t kVP6DefaultVectorShortForm[2];
extern const uint8_t kVP6DefaultVectorShortTree[2][7];
extern const uint8_t kVP6DefaultVectorLongBits[2][8];
// Update probabilities of the vector model, in the order the header sends them.
extern const uint8_t kVP6VectorShortFormSignUpdate[4];
extern const uint8_t kVP6VectorShortTreeUpdate[2][7];
extern const uint8_t kVP6VectorLongBitsUpdate[2][8];

// Coefficient model update probabilities and defaults.
extern const uint8_t kVP6DcUpdate[2][11];
extern const uint8_t kVP6RunUpdate[2][14];
extern const uint8_t kVP6DefaultRun[2][14];
extern const uint8_t kVP6ReorderUpdate[64];
extern const uint8_t kVP6DefaultReorderBand[64];
extern const uint8_t kVP6AcUpdate[3][2][6][11];
// (multiplier, addend) deriving the DC context probabilities, [node][ctx].
extern const int16_t kVP6DcContextWeights[5][3][2];

// Coefficient group by coefficient index (boolean coding).
extern const uint8_t kVP6CoefficientGroup[64];

// Token categories 5..10: base value, extra bits and their probabilities (most significant first).
extern const uint16_t kVP6CategoryBase[6];
extern const uint8_t kVP6CategoryBits[6];
extern const uint8_t kVP6CategoryProbabilities[6][11];

// Interpolation taps: bicubic [filterSelection][eighth][tap], taps at offsets -1, 0, 1, 2.
extern const int16_t kVP6BicubicTaps[17][8][4];

// Loop-filter threshold by quantiser index.
extern const uint8_t kVP6LoopFilterThreshold[64];

}  // namespace codecs
