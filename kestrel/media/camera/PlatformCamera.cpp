/*
 * Converts the core's packed 3-byte, bottom-up frame into 32-bit pixels, 0xAARRGGBB values or a
 * plane buffer. Each method asks Core() for the frame size, so buffer must hold a frame of that
 * size. A null buffer, target or core makes it return early.
 */
#include "kestrel/media/camera/PlatformCamera.h"

#include <algorithm>
#include <cstddef>

#include "kestrel/media/camera/CameraFramePixels.h"
#include "kestrel/media/camera/CoreCamera.h"
#include "kestrel/media/video/VideoPlane.h"

void PlatformCamera::DrawToPixels(const uint8_t* buffer, uint8_t* pixels, int32_t width, int32_t height,
                                  int32_t stride)
{
    CoreCamera* core = Core();
    if (!buffer || !pixels || !core)
        return;
    const int32_t w = core->Width(), h = core->Height();
    const int32_t rows = std::min(height, h), columns = std::min(width, w);
    CameraFrameToPixels(buffer, w, h, pixels, stride, rows, columns);
}

bool PlatformCamera::CopyToArgb(const uint8_t* buffer, const CameraRect& rect, uint32_t* out)
{
    CoreCamera* core = Core();
    if (!buffer || !out || !core)
        return false;
    const int32_t w = core->Width(), h = core->Height();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        // y counts from the top, storage from the bottom: with h = 480, y = 0 reads stored row
        // 479. Values go out without gaps, so out needs room for the rectangle's width times
        // height.
        const uint8_t* row = buffer + size_t(h - 1 - y) * 3 * size_t(w);
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const uint8_t* p = row + size_t(x) * 3;
            *out++ = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    }
    return true;
}

bool PlatformCamera::UploadToPlane(const uint8_t* buffer, coreplayer::VideoPlaneBuffer* planeBuffer)
{
    CoreCamera* core = Core();
    if (!buffer || !planeBuffer || !core)
        return false;
    const int32_t w = core->Width(), h = core->Height();
    if (w < 1 || h < 1 || planeBuffer->GetWidth() != w || planeBuffer->GetHeight() != h)
        return false;
    // The frame's rows are stored bottom row first: the plane takes them from the top.
    const int32_t rowBytes = 3 * w;
    // The negative stride walks from the last stored row back to the buffer's start.
    return planeBuffer->UploadRows(buffer + size_t(h - 1) * size_t(rowBytes), -rowBytes,
                                   coreplayer::VideoPlaneBuffer::kPixelsBGR24);
}
