/*
 * Converts single rows of 8-bit samples: linear resampling to another width, and splitting of
 * interleaved chroma or packed 4:2:2 into separate planes. The functions hold no state; strides,
 * row counts and buffers are the caller's business. Both packed layouts share two templates, which
 * take the byte offsets of the samples within a four-byte pair of pixels.
 */
#include <cstdint>
#include <cstring>

#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

void ScaleRow(uint8_t* dst, const uint8_t* src, int32_t dstWidth, int32_t srcWidth, uint8_t* scratch) {
    if (dstWidth <= 0 || srcWidth <= 0) return;
    if (scratch) {
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(scratch) + 15) & ~uintptr_t{15});
        std::memcpy(aligned, src, static_cast<size_t>(srcWidth));
        src = aligned;
    }
    // The source distance between two outputs, in 1/65536 of a sample. From 4 samples to 8 the
    // step is 32768, so output 3 sits at 98304: x is 1 and f is 128, a near even mix of src[1] and
    // src[2].
    const uint32_t step =
        dstWidth == srcWidth ? 65536u : static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / dstWidth);
    int32_t k = 0;
    for (; k < dstWidth; ++k) {
        const uint64_t p = static_cast<uint64_t>(k) * step;
        const uint64_t x = p >> 16;
        // Stops before src[x + 1] would leave the row. A one-sample source stops at once, and the
        // fill below repeats that sample over the whole output.
        if (x >= static_cast<uint64_t>(srcWidth - 1)) break;
        const uint32_t f = (p >> 8) & 255;
        dst[k] = static_cast<uint8_t>((src[x + 1] * f + src[x] * (255 - f)) >> 8);
    }
    // Every output from here on lies at or past the last source sample.
    if (k < dstWidth) std::memset(dst + k, src[srcWidth - 1], static_cast<size_t>(dstWidth - k));
}

void SplitUVRow(const uint8_t* src, uint8_t* dstU, uint8_t* dstV, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        dstU[i] = src[2 * i];
        dstV[i] = src[2 * i + 1];
    }
}

namespace {

// One packed 4:2:2 row: the luma of every pixel, the chroma of every pair.
template <int Luma, int U, int V>
void SplitPackedRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t width) {
    const int32_t pairs = width / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* q = src + 4 * i;
        dstY[2 * i] = q[Luma];
        dstY[2 * i + 1] = q[Luma + 2];
        dstU[i] = q[U];
        dstV[i] = q[V];
    }
}

// Luma takes every second byte in both layouts, so the offset alone tells them apart.
template <int Luma>
void LumaOfPackedRow(const uint8_t* src, uint8_t* dstY, int32_t width) {
    const int32_t even = width & ~1;
    for (int32_t i = 0; i < even; ++i) dstY[i] = src[2 * i + Luma];
}

}  // namespace

void SplitYUYVRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t width) {
    SplitPackedRow<0, 1, 3>(src, dstY, dstU, dstV, width);
}

void SplitUYVYRow(const uint8_t* src, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t width) {
    SplitPackedRow<1, 0, 2>(src, dstY, dstU, dstV, width);
}

void LumaOfYUYVRow(const uint8_t* src, uint8_t* dstY, int32_t width) { LumaOfPackedRow<0>(src, dstY, width); }

void LumaOfUYVYRow(const uint8_t* src, uint8_t* dstY, int32_t width) { LumaOfPackedRow<1>(src, dstY, width); }

void CopyRow(const uint8_t* src, uint8_t* dst, int32_t length) {
    if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
}

}  // namespace KestrelVideo
