#pragma once
// A camera frame buffer (3 bytes a pixel, blue green red, bottom row first, w x h) into 32-bit
// pixels (blue, green, red, 255) with the top row first: `rows` rows of `columns` pixels.
#include <cstddef>
#include <cstdint>

inline void CameraFrameToPixels(const uint8_t* frame, int32_t w, int32_t h, uint8_t* pixels, int32_t stride,
                                int32_t rows, int32_t columns)
{
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* src = frame + size_t(h - 1 - i) * 3 * size_t(w);
        uint8_t* dst = pixels + size_t(i) * size_t(stride);
        for (int32_t x = 0; x < columns; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
}
