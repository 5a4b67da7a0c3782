/*
 * Double-buffers CPU-drawn frames and draws the changed rectangles of the latest one with
 * fixed-function OpenGL. A producer calls SetFrameSize, then AcquireBuffer for the hidden buffer's
 * memory, then CommitBuffer, which swaps the buffers under the lock. DrawOverlay takes the same
 * lock, brings the shown buffer's texture up to date and blends its quads. The needsCreate and
 * needsUpload flags carry work from the calls that make no GL calls to the next draw.
 */
#include "kestrel/platform/mac/RGBFrameSurface.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "kestrel/platform/mac/GLErrorLog.h"

namespace {

constexpr int32_t kBytesPerPixel = 4;

// Corners in the order (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax).
void Quad(const SRECT& tex, float sx, float sy, const SRECT& at, int32_t dx, int32_t dy) {
    // Corner k of the texture goes with corner k of the target, so both lists must keep the same
    // order or the image twists.
    const int32_t tx[4] = {tex.xmin, tex.xmax, tex.xmax, tex.xmin}, ty[4] = {tex.ymin, tex.ymin, tex.ymax, tex.ymax};
    const int32_t px[4] = {at.xmin, at.xmax, at.xmax, at.xmin}, py[4] = {at.ymin, at.ymin, at.ymax, at.ymax};
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
        glTexCoord2f(float(tx[k]) * sx, float(ty[k]) * sy);
        glVertex2i(px[k] + dx, py[k] + dy);
    }
    glEnd();
}

// Zeroed frame memory from the data partition; null when it cannot be had (no heap, a frame
// past what one block holds, or no memory), which the heap would otherwise treat as fatal.
uint8_t* AllocateFrameMemory(uint64_t bytes) {
    if (!corvex::FixedMalloc::getFixedMalloc(corvex::FixedMalloc::kData)) return nullptr;
    // The sum is 64-bit, so it cannot wrap: a 32768 by 32768 frame needs 4294967296 bytes and is
    // refused here.
    if (bytes == 0 || bytes + corvex::GCHeap::kPageSize > 0xFFFFFFFFull) return nullptr;
    return static_cast<uint8_t*>(corvex::FixedMalloc::allocInPartition(
        size_t(bytes), corvex::FixedMalloc::kZero | corvex::FixedMalloc::kCanFail, corvex::FixedMalloc::kData));
}

}  // namespace

// Must name the partition AllocateFrameMemory takes from.
void RGBFrameSurface::FrameMemoryFree::operator()(uint8_t* p) const {
    corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData);
}

// Only records the size; the next AcquireBuffer applies it, and refuses a zero or negative one.
bool RGBFrameSurface::SetFrameSize(int32_t width, int32_t height) {
    requestedWidth_ = width;
    requestedHeight_ = height;
    return true;
}

bool RGBFrameSurface::AcquireBuffer(const SRECT* area, uint8_t** pixels, int64_t* rowBytes) {
    // Only the producer touches the buffer not shown: no lock.
    FrameBuffer& b = buffers_[1 - current_];
    if (requestedWidth_ <= 0 || requestedHeight_ <= 0) return false;
    // A smaller frame keeps the larger memory and its row stride.
    if (!b.pixels || b.width < requestedWidth_ || b.height < requestedHeight_ ||
        b.rowBytes < int64_t(requestedWidth_) * kBytesPerPixel) {
        // Widened before multiplying, so a large width cannot overflow 32 bits.
        const int64_t stride = int64_t(requestedWidth_) * kBytesPerPixel;
        // The new block is obtained before reset frees the old one, so both exist for a moment. On
        // failure the old one is gone too, hence the zeroed sizes below.
        b.pixels.reset(AllocateFrameMemory(uint64_t(stride) * uint64_t(requestedHeight_)));
        if (!b.pixels) {
            b.width = b.height = 0;
            b.rowBytes = 0;
            return false;
        }
        b.rowBytes = stride;
    }
    // These hold the last frame's size, not the memory's capacity. After 640x480, a 320x240 frame
    // keeps the 2560-byte stride, but going back to 640x480 allocates again. A texture has a fixed
    // size, so any change asks for a new one.
    if (b.width != requestedWidth_ || b.height != requestedHeight_) {
        b.width = requestedWidth_;
        b.height = requestedHeight_;
        b.needsCreate = true;
    }
    // The area's corner, held inside the buffer.
    const int32_t x = area ? std::clamp(area->xmin, 0, b.width - 1) : 0;
    // The size check above keeps the upper bounds at zero or more, as clamp requires. With a
    // 2560-byte stride, a corner at (-5, 10) becomes (0, 10), byte offset 25600.
    const int32_t y = area ? std::clamp(area->ymin, 0, b.height - 1) : 0;
    *rowBytes = b.rowBytes;
    *pixels = b.pixels.get() + int64_t(y) * b.rowBytes + int64_t(x) * kBytesPerPixel;
    return true;
}

void RGBFrameSurface::CommitBuffer(const SRECT* sources, const SRECT* destinations, int64_t count) {
    CriticalSectionLock hold(lock_);
    current_ = 1 - current_;
    // A count of 6 keeps the first four rectangles; a count of 0 still swaps, but DrawOverlay then
    // draws nothing.
    rectCount_ = std::clamp<int64_t>(count, 0, kMaxRects);
    buffers_[current_].needsUpload = true;
    for (int64_t i = 0; i < rectCount_; ++i) {
        sourceRects_[i] = sources[i];
        destRects_[i] = destinations[i];
    }
}

void RGBFrameSurface::ResetBuffers() {
    CriticalSectionLock hold(lock_);
    for (FrameBuffer& b : buffers_) {
        b.pixels.reset();
        b.width = b.height = 0;
        b.rowBytes = 0;
        // The texture names survive; the next draw that finds needsCreate deletes the old texture
        // before making its successor.
        b.needsCreate = b.needsUpload = true;
    }
    current_ = 0;
    // Keeps DrawOverlay from drawing until another commit.
    rectCount_ = 0;
}

void RGBFrameSurface::ReleaseTextures() {
    for (FrameBuffer& b : buffers_) {
        if (b.texture) glDeleteTextures(1, &b.texture);
        b.texture = 0;
        // Lets a later draw rebuild the texture from the memory, which is kept.
        b.needsCreate = true;
    }
}

void RGBFrameSurface::DrawOverlay(const SRECT* destination) {
    CriticalSectionLock hold(lock_);
    if (rectCount_ == 0) return;
    FrameBuffer& b = buffers_[current_];
    if (!b.pixels || b.width <= 0 || b.height <= 0) return;
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    if (b.needsCreate || !b.texture) {
        if (b.texture) glDeleteTextures(1, &b.texture);
        glGenTextures(1, &b.texture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, b.texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Row length is in pixels, and the stride may exceed the width: 2560 bytes give 640, even
        // for a 320-pixel frame.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(b.rowBytes / kBytesPerPixel));
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, b.width, b.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     b.pixels.get());
        // The whole buffer has just been sent, so the partial upload below is skipped.
        b.needsCreate = b.needsUpload = false;
        ReportGLError();
    } else {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, b.texture);
    }
    if (b.needsUpload) {
        // Only the part of each rectangle inside the buffer.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(b.rowBytes / kBytesPerPixel));
        for (int64_t i = 0; i < rectCount_; ++i) {
            const SRECT& r = sourceRects_[i];
            const int32_t x = std::max(r.xmin, 0), y = std::max(r.ymin, 0);
            // In a 320-pixel-wide buffer, a rectangle from -10 to 50 gives x 0 and w 50; one
            // starting at 330 gives w -10 and is skipped.
            const int32_t w = std::min(r.xmax, b.width) - x, h = std::min(r.ymax, b.height) - y;
            if (w <= 0 || h <= 0) continue;
            glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE,
                            b.pixels.get() + int64_t(x) * kBytesPerPixel + int64_t(y) * b.rowBytes);
        }
        b.needsUpload = false;
        ReportGLError();
    }
    // Unpack state belongs to the context; left set, it would skew later uploads of other images.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Quad uses immediate mode, so no shader program may be bound.
    glUseProgram(0);
    glEnable(GL_BLEND);
    // Colour is already multiplied by alpha: 128 at alpha 128 over a 255 backdrop gives 128 + 127
    // = 255.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    // Rectangle textures are addressed in texels, so the scale is 1.
    for (int64_t i = 0; i < rectCount_; ++i)
        Quad(sourceRects_[i], 1, 1, destRects_[i], destination ? destination->xmin : 0,
             destination ? destination->ymin : 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    ReportGLError();
}

// Neither pointer may be null. A scale of 1/width and 1/height suits textures with normalised
// coordinates.
void RGBFrameSurface::DrawTexturedQuad(const SRECT* source, const SRECT* destination, float scaleX, float scaleY) {
    Quad(*source, scaleX, scaleY, *destination, 0, 0);
}
