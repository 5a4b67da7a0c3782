#pragma once
// One bordered frame of the VP6 frame store: luma with a 48-sample border on every side,
// chroma with a 24-sample border, all planes in one pixel block.
#include <cstdint>

namespace codecs {

struct VP6FrameBuffer {
    int32_t width;
    int32_t height;
    int32_t lumaStride;
    int32_t chromaWidth;
    int32_t chromaHeight;
    int32_t chromaStride;
    uint8_t* y;
    uint8_t* u;  // null in a luma-only buffer
    uint8_t* v;
    uint8_t* block;
    int32_t border;
};

inline constexpr int32_t kVP6LumaBorder = 48;
inline constexpr int32_t kVP6ChromaBorder = 24;

// Null when memory runs out. Samples start at 0.
VP6FrameBuffer* VP6FrameBufferCreate(int32_t width, int32_t height, bool lumaOnly);
void VP6FrameBufferDestroy(VP6FrameBuffer* frame);

// Fills the borders from the picture's edge samples.
void VP6ExtendBorders(VP6FrameBuffer* frame, bool lumaOnly);
// Copies the picture area into golden and extends golden's borders.
void VP6CopyToGolden(const VP6FrameBuffer* frame, VP6FrameBuffer* golden, bool lumaOnly);

}  // namespace codecs
