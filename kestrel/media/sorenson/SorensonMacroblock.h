// The macroblock and block layer operations of the Sorenson Spark decoder.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonBits.h"
#include "kestrel/media/sorenson/SorensonDecoderCore.h"

namespace codecs {

// One coefficient event; an unreadable code gives last 1, run 0, level 0.
void SorensonDecodeCoefficient(BitReader* reader, int32_t version, int32_t* last, int32_t* run, int32_t* level);
void FillBlock8x8(uint8_t* dest, int32_t stride, uint8_t value);
// A block whose run passes position 63 is abandoned: nothing is written.
void SorensonDecodeIntraBlock(bool coded, BitReader* reader, int32_t version, int32_t quantiser, uint8_t* dest,
                              int32_t stride);
void SorensonDecodeInterBlock(bool coded, BitReader* reader, int32_t version, int32_t quantiser, int16_t* residual,
                              int32_t residualStride);
// Block 0 is the whole macroblock, 1 to 4 its luma blocks; vectors hold 4 x (x, y) per
// macroblock and types the macroblock types of the picture so far.
void SorensonPredictMotionVector(int32_t macroblock, int32_t block, int32_t paddedWidth, bool topRow,
                                 const int16_t* types, const int32_t* vectors, int32_t* x, int32_t* y);
void SorensonDecodeMotionVectors(int32_t macroblock, const int16_t* types, int32_t* vectors, BitReader* reader,
                                 int32_t paddedWidth, bool topRow, bool fourVectors);
void SorensonCopyNotCodedMacroblock(const SorensonFrame& cur, const SorensonFrame& ref, int32_t lumaStride,
                                    int32_t chromaStride, int32_t x, int32_t y);
// coded: Cb 32, Cr 16, luma blocks 1 to 4 8, 4, 2, 1; 44 for a type without vectors. The
// residual of a luma block not coded may be cleared.
int32_t SorensonMotionCompensateMacroblock(const SorensonFrame& cur, const SorensonFrame& ref, int32_t lumaStride,
                                           int32_t chromaStride, int32_t x, int32_t y, int32_t type,
                                           const int32_t* vectors, int32_t coded, int16_t* residual);

}  // namespace codecs
