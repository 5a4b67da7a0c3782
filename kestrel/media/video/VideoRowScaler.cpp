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
    const uint32_t step =
        dstWidth == srcWidth ? 65536u : static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / dstWidth);
    int32_t k = 0;
    for (; k < dstWidth; ++k) {
        const uint64_t p = static_cast<uint64_t>(k) * step;
        const uint64_t x = p >> 16;
        if (x >= static_cast<uint64_t>(srcWidth - 1)) break;
        const uint32_t f = (p >> 8) & 255;
        dst[k] = static_cast<uint8_t>((src[x + 1] * f + src[x] * (255 - f)) >> 8);
    }
    // Every output from here on lies at or past the last source sample.
    if (k < dstWidth) std::memset(dst + k, src[srcWidth - 1], static_cast<size_t>(dstWidth - k));
}

}  // namespace KestrelVideo
