#include "kestrel/media/camera/PlatformCamera.h"

#include <algorithm>

#include "kestrel/media/camera/CoreCamera.h"

void PlatformCamera::DrawToPixels(const uint8_t* buffer, uint8_t* pixels, int32_t width, int32_t height,
                                  int32_t stride)
{
    CoreCamera* core = Core();
    if (!buffer || !pixels || !core)
        return;
    const int32_t w = core->Width(), h = core->Height();
    const int32_t rows = std::min(height, h), columns = std::min(width, w);
    for (int32_t i = 0; i < rows; ++i) {
        // The frame buffer keeps its bottom row first.
        const uint8_t* src = buffer + size_t(h - 1 - i) * 3 * size_t(w);
        uint8_t* dst = pixels + size_t(i) * size_t(stride);
        for (int32_t x = 0; x < columns; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
}

bool PlatformCamera::CopyToArgb(const uint8_t* buffer, const CameraRect& rect, uint32_t* out)
{
    CoreCamera* core = Core();
    if (!buffer || !out || !core)
        return false;
    const int32_t w = core->Width(), h = core->Height();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* row = buffer + size_t(h - 1 - y) * 3 * size_t(w);
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const uint8_t* p = row + size_t(x) * 3;
            *out++ = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    return true;
}
