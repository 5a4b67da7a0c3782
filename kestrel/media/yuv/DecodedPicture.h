// The picture header that the VP6 and Sorenson Spark decoder handles begin with, so that the
// converter's render and sample entry points work on either handle, and the caller-owned
// images the converter writes into and the encoder reads from.
#pragma once
#include <cstdint>

namespace codecs {

struct ColorConverter_t;

// Four plane pointers: luma, the two half-resolution chroma planes, and an optional
// full-resolution alpha plane. Chroma sample (x / 2, y / 2) serves luma pixel (x, y).
struct PlaneSet {
    uint8_t* Y;
    uint8_t* U;
    uint8_t* V;
    uint8_t* A;
};

// The first part of both decoder handles.
struct DecodedPicture {
    void* codec;  // the codec's own state
    ColorConverter_t* converter;
    int32_t width;
    int32_t height;
    PlaneSet* planes;
    int32_t lumaStride;  // bytes
    int32_t chromaStride;
    int32_t alphaStride;
};

// A caller's image. Pixels are 32-bit 0xAARRGGBB (bytes B, G, R, A in memory).
struct ConvertTarget {
    enum : uint32_t { kPixels32 = 3 };  // the only kind converted into
    uint32_t kind;
    int32_t width;
    uint32_t height;
    uint64_t bottomUp;  // non-zero: the first image row is the last one in memory
    uint32_t stride;    // bytes per row
    uint8_t* pixels;
};

// The Sorenson encoder's input, laid out like ConvertTarget: 24-bit pixels (bytes B, G, R,
// kind 2) or 32-bit pixels (bytes B, G, R and an ignored byte, kinds 1 and 3).
struct InputImage {
    enum : uint32_t { kPixels32A = 1, kPixels24 = 2, kPixels32 = 3 };
    uint32_t kind;
    int32_t width;
    uint32_t height;
    uint64_t bottomUp;
    uint32_t stride;
    const uint8_t* pixels;
};

}  // namespace codecs
