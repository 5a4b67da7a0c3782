#pragma once
// Motion-compensated prediction of one 8x8 block: the loop filter on the prediction source,
// bilinear and bicubic interpolation, and the filter choice.
#include <cstdint>

#include "kestrel/media/vp6/VP6Models.h"

namespace codecs {

struct VP6PredictionSettings {
    bool loopFilter;  // the header's filterHeader and loopFilter are both non-zero
    int32_t loopFilterThreshold;
    bool filterHeader;
    int32_t filterMode;
    int32_t varianceThreshold;
    int32_t maxVectorCode;
    int32_t filterSelection;
};

// Predicts the block at (x, y) of a plane (luma or chroma) of the reference frame; `plane`
// points at the plane's first picture sample. copy is a 12 x 16 scratch area, out 8 x 8.
void VP6PredictBlock(const VP6PredictionSettings& settings, const uint8_t* plane, int32_t stride, int32_t x,
                     int32_t y, VP6MotionVector vector, bool luma, uint8_t* copy, uint8_t* out);

// The loop filter across one edge, 12 lines; `samples` points at p[0] of the first line,
// `step` steps across the edge and `advance` to the next line.
void VP6LoopFilterEdge(uint8_t* samples, int32_t step, int32_t advance, int32_t threshold);
inline void VP6LoopFilterVerticalEdge(int32_t threshold, uint8_t* samples, int32_t stride) {
    VP6LoopFilterEdge(samples, 1, stride, threshold);
}
inline void VP6LoopFilterHorizontalEdge(int32_t threshold, uint8_t* samples, int32_t stride) {
    VP6LoopFilterEdge(samples, stride, 1, threshold);
}

// (16 x sum of squares - sum squared) >> 8 over the even rows and columns of the 8x8 block.
int32_t VP6BlockVariance(const uint8_t* block, int32_t stride);

}  // namespace codecs
