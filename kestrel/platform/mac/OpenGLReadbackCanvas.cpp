/*
 * Allocates zeroed pixel memory and points the canvas at its last row; a refused size or failed
 * allocation leaves IsValid false.
 */
#include "kestrel/platform/mac/OpenGLReadbackCanvas.h"

#include <new>

OpenGLReadbackCanvas::OpenGLReadbackCanvas(void* view, int32_t width, int32_t height)
    : Canvas(view, width, height, kCanvasOpaque32, 0)
{
    // Multiplying in 64 bits avoids overflow; the cap of 2^28 pixels also keeps the row stride
    // within int32_t.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return;
    const int64_t rowBytes = int64_t(width) * 4;
    memory_.reset(new (std::nothrow) uint8_t[size_t(rowBytes * height)]());
    if (!memory_) return;
    // For 4x3 pixels a row is 16 bytes: the top row starts at byte 32 and the stride is -16.
    SetBits(memory_.get() + rowBytes * (height - 1));
    SetRowBytes(int32_t(-rowBytes));
}
