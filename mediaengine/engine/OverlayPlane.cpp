/*
 * Keeps an overlay texture in step with its source picture, once per Render call. Render passes
 * the source's size to SetTextureSize, repaints the dirty rectangles between LockPixels and
 * UnlockPixels, then stores the quad through SetQuad. Without a source it resets the plane
 * instead.
 */
#include "mediaengine/engine/OverlayPlane.h"

#include <algorithm>
#include <cstring>

#include "mediaengine/engine/VideoBuffer.h"

OverlayPlane::OverlayPlane(bool d) : doubleBuffered(d) {}

OverlayPlane::~OverlayPlane() {
    cornerCount = 0;
    phase = 0;
    source = nullptr;
}

void OverlayPlane::SetViewSize(int32_t w, int32_t h) {
    viewSize[0] = w;
    viewSize[1] = h;
}

bool OverlayPlane::SetTextureSize(int32_t w, int32_t h) {
    textureSize[0] = w;
    textureSize[1] = h;
    return true;
}

void OverlayPlane::SetQuad(const OverlayCorner* p, const OverlayCorner* t, int64_t count) {
    // With double buffering the phase alternates 1, 0, 1 on successive calls; otherwise it stays
    // 0. IsFrontPhase reads it.
    phase = (doubleBuffered && (phase & 1) == 0) ? 1 : 0;
    cornerCount = count;
    // Both arrays hold four corners, so the copy is limited to that; a negative count copies
    // nothing.
    int64_t n = std::clamp<int64_t>(count, 0, 4);
    std::copy(p, p + n, positions);
    std::copy(t, t + n, texCoords);
}

void OverlayPlane::Clear() {
    cornerCount = 0;
    phase = 0;
    source = nullptr;
}

void OverlayPlane::Render(const OverlayFrame& frame) {
    if (!source) {
        Clear();
        return;
    }
    int32_t w = source->GetWidth(), h = source->GetHeight();
    SetTextureSize(w, h);
    DirtyRect bounds = {0, w, 0, h};
    uint8_t* pixels = nullptr;
    int32_t stride = 0;
    if (LockPixels(&pixels, &stride)) {
        if (const DirtyRegion* region = source->GetDirtyRegion()) RepaintDirty(pixels, stride, bounds, *region);
        UnlockPixels();
    }
    // The quad is refreshed even if the lock failed, and the same corners serve as positions and
    // texture coordinates.
    SetQuad(frame.corners, frame.corners, frame.cornerCount);
}

void OverlayPlane::RepaintDirty(uint8_t* pixels, int32_t stride, const DirtyRect& bounds,
                                const DirtyRegion& region) {
    for (uint32_t i = 0; i < std::min<uint32_t>(region.count, 4); ++i) {
        const DirtyRect& r = region.rects[i];
        // Clipping keeps the clear inside the texture: a rectangle from -10 to 20 starts at 0 with
        // width 20. Its pixels, 4 bytes each, are zeroed before the source draws over them.
        int64_t x = std::max(r.x0, bounds.x0), y = std::max(r.y0, bounds.y0);
        int64_t width = std::min(r.x1, bounds.x1) - x, height = std::min(r.y1, bounds.y1) - y;
        if (height > 0 && width > 0) {
            for (int64_t row = 0; row < height; ++row)
                std::memset(pixels + (y + row) * stride + x * 4, 0, size_t(width) * 4);
        }
        VideoFrameBuffer target;
        target.pixels = pixels;
        target.stride = stride;
        target.width = bounds.x1 - bounds.x0;
        target.height = bounds.y1 - bounds.y0;
        target.kind = 11;
        target.ox = bounds.x0 << 16;
        target.oy = bounds.y0 << 16;
        target.hasClip = true;
        // The clip is given as position and size, taken from the rectangle before it was cut to
        // the bounds.
        target.clip = {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
        target.copyMode = 1;
        source->DrawInto(target);
    }
}
