#include "mediaengine/engine/VideoPicture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/MediaBuffer.h"

namespace {

// The caption-safe area: 5 %, 95 % and 90 % of the video in 16.16.
constexpr int64_t kSafeStart = 3276;
constexpr int64_t kSafeEnd = 62260;
constexpr int64_t kSafeExtent = 58984;

int64_t ToPixels(int64_t fraction, int64_t extent) { return (fraction * extent + 32768) / 65536; }

}  // namespace

VideoPicture::VideoPicture() { lock.Init(); }

VideoPicture::~VideoPicture() {
    {
        MutexLocker hold(&lock);
        if (attached) attached->Release();
        attached = nullptr;
        if (ownsPixels) free(pixels);
        pixels = nullptr;
    }
    lock.Destroy();
}

bool VideoPicture::SetPixels(uint8_t* p, int32_t s, int32_t w, int32_t h, const DirtyRegion* r) {
    MutexLocker hold(&lock);
    if (r) {
        region = *r;
        crop = r->bounds;
    }
    pixels = p;
    stride = s;
    width = displayWidth = w;
    height = displayHeight = h;
    placement = {0, 0, 65536, 65536};
    ownsPixels = false;
    return true;
}

bool VideoPicture::DrawInto(const VideoFrameBuffer& target) {
    MutexLocker hold(&lock);
    if (!pixels) return false;
    if (displayWidth <= 0 || displayHeight <= 0 || !target.pixels) return true;

    // A clip is kept inside the buffer it guards.
    int64_t clipX = 0, clipY = 0, clipW = target.width, clipH = target.height;
    if (target.hasClip) {
        clipX = std::max<int64_t>(target.clip.x, 0);
        clipY = std::max<int64_t>(target.clip.y, 0);
        clipW = std::min<int64_t>(target.clip.x + int64_t(target.clip.width), target.width) - clipX;
        clipH = std::min<int64_t>(target.clip.y + int64_t(target.clip.height), target.height) - clipY;
    }

    int64_t srcX = 0, srcY = 0, srcW, srcH, x, y, w, h;
    if (cropEnabled) {
        srcX = crop.x0;
        srcY = crop.y0;
        srcW = int64_t(crop.x1) - crop.x0;
        srcH = int64_t(crop.y1) - crop.y0;
        w = srcW * placement.width / displayWidth;
        h = srcH * placement.height / displayHeight;
        x = std::max(srcX * placement.width / displayWidth + placement.x - target.ox, kSafeStart);
        y = std::max(placement.y + srcY * placement.height / displayHeight - target.oy, kSafeStart);
        if (w + x > kSafeEnd) x = std::max(kSafeEnd - w, kSafeStart);
        if (h + y > kSafeEnd) y = std::max(kSafeEnd - h, kSafeStart);
        if (w + x > kSafeEnd) {
            h = h * kSafeExtent / w;
            w = kSafeExtent;
        }
        if (y + h > kSafeEnd) {
            w = w * kSafeExtent / h;
            h = kSafeExtent;
        }
    } else {
        srcW = displayWidth;
        srcH = displayHeight;
        x = placement.x;
        y = placement.y;
        w = placement.width;
        h = placement.height;
    }
    // The source rectangle never reaches outside the pixels.
    srcX = std::clamp<int64_t>(srcX, 0, width);
    srcY = std::clamp<int64_t>(srcY, 0, height);
    srcW = std::min<int64_t>(srcW, width - srcX);
    srcH = std::min<int64_t>(srcH, height - srcY);
    if (w == 0 || h <= 0 || srcW <= 0 || srcH <= 0) return true;

    int64_t dstW = ToPixels(w, target.width), dstTop = ToPixels(y, target.height);
    int64_t dstLeft = ToPixels(x, target.width), dstH = ToPixels(h, target.height);
    if (dstW <= 0 || dstH <= 0) return true;
    int64_t firstCol = std::max(clipX, dstLeft);
    int64_t cols = std::min(dstLeft + dstW, clipX + clipW) - firstCol;
    int64_t firstRow = std::max(clipY, dstTop);
    int64_t rows = std::min(dstTop + dstH, clipY + clipH) - firstRow;
    if (cols <= 0 || rows <= 0) return true;

    int64_t stepX = srcW * 65536 / dstW, stepY = srcH * 65536 / dstH;
    // Where the clip cuts into the placed picture, in destination pixels; the source
    // follows through the steps, so a scaled picture is cut where it is shown.
    int64_t rowSkip = firstRow - dstTop, colSkip = firstCol - dstLeft;
    const uint8_t* src = pixels + srcY * stride + srcX * 4;
    uint8_t* dst = target.pixels + firstRow * target.stride + firstCol * 4;
    if (stepX == 65536 && stepY == 65536 && target.copyMode == 1) {
        for (int64_t r = 0; r < rows; ++r)
            std::memcpy(dst + r * target.stride, src + (rowSkip + r) * stride + colSkip * 4, size_t(cols) * 4);
        return true;
    }
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* srcRow = src + ((stepY * (rowSkip + r)) >> 16) * stride;
        uint32_t* out = reinterpret_cast<uint32_t*>(dst + r * target.stride);
        for (int64_t c = 0; c < cols; ++c) {
            uint32_t v;
            std::memcpy(&v, srcRow + ((stepX * (colSkip + c)) >> 16) * 4, 4);
            if (target.copyMode == 1 || v > 0xFFFFFFu) std::memcpy(out + c, &v, 4);
        }
    }
    return true;
}
