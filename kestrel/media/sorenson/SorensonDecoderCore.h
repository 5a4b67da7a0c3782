// The decoder core behind a Sorenson Spark handle: two bordered frame buffers whose roles
// alternate, the per-macroblock records of the current picture and the residual buffer. All of
// it is made at open; decoding allocates nothing.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonBits.h"

namespace codecs {

// Every plane has this many samples of border on each side, which covers every reference
// sample that a vector within [-16, 15.5] samples reads.
constexpr int32_t kSorensonBorder = 16;

struct SorensonFrame {
    uint8_t* Y;  // the picture's first sample, inside the border
    uint8_t* U;
    uint8_t* V;
};

struct SorensonDecoderCore {
    int32_t paddedWidth, paddedHeight;
    int32_t macroblockCount;
    BitReader* reader;
    int32_t width, height;
    int16_t* macroblockTypes;
    int32_t* macroblockQuantisers;  // 0 for a macroblock never coded; read by the post filter
    int32_t* motionVectors;         // 4 x (x, y) per macroblock, half samples
    uint8_t current;                // the frame that receives the next picture
    SorensonFrame frames[2];
    uint8_t* blocks[2][3];  // the aligned allocations behind the planes
    int32_t lumaStride, chromaStride;
    int32_t postFilterMode;
    int16_t* residual;  // 6 x 64: luma 16 x 16, then Cb and Cr 8 x 8
    uint64_t treeGeneration;  // of the shared code trees its use counts on
};

// 0 and the core, or 1.
int32_t SorensonDecoderCoreCreate(int32_t width, int32_t height, SorensonDecoderCore** core);
void SorensonDecoderCoreDestroy(SorensonDecoderCore* core);

struct SorensonPictureHeader;

// The macroblocks of one picture into frame cur, inter pictures predicting from frame ref.
// 0 or 44; reader errors are left in the reader.
int32_t SorensonDecodeIntraMacroblocks(SorensonDecoderCore* core, const SorensonPictureHeader& header,
                                       const SorensonFrame& cur);
int32_t SorensonDecodeInterMacroblocks(SorensonDecoderCore* core, const SorensonPictureHeader& header,
                                       const SorensonFrame& cur, const SorensonFrame& ref);

// Copies each row's end samples into the border, then the first and last bordered rows outwards.
void ExtendPlaneBorders(uint8_t* origin, int32_t width, int32_t height, int32_t stride, int32_t border);

// The block-edge smoothing of a decoded picture into dst (which may be src).
void SorensonPostFilter(const SorensonFrame& src, const SorensonFrame& dst, int32_t lumaStride, int32_t chromaStride,
                        int32_t paddedWidth, int32_t paddedHeight, const int32_t* quantisers);
// Filters 8 positions across one edge: a and b are the two sample lines before it, c and d the
// two after it (b and c touch it); consecutive positions lie along apart.
void DeblockEdge8(int32_t strength, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int32_t along);
// That filter across the edge above the 8 samples from c (a horizontal edge) or left of the 8
// rows from c (a vertical edge), as DeblockEdge8 gives it, eight samples at a time where the
// processor has vectors.
void DeblockHorizontalEdge8(int32_t strength, uint8_t* c, int32_t stride);
void DeblockVerticalEdge8(int32_t strength, uint8_t* c, int32_t stride);

}  // namespace codecs
