#pragma once
// Helpers the filter classes share: field readers of the SWF filter records, rectangle
// arithmetic that refuses 32-bit overflow, scratch canvases, and rectangle copies.
#include <cstdint>
#include <memory>

#include "core/SRECT.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/raster/RunPixel.h"

class BitmapDataHost;
class SParser;

namespace filters {

// A FIXED blur amount: unsigned 16.16, limited to 255.
double ReadBlurAmount(SParser& p);
// A FIXED angle or distance: signed 16.16, unlimited.
double ReadSignedFixed(SParser& p);
// A FLOAT: the IEEE single's bits as stored.
float ReadFloat(SParser& p);

// `in` grown by dx on the left and right and dy at the top and bottom (negative amounts
// shrink); false when a side leaves the 32-bit range. An empty input stays empty.
bool GrowRect(const SRECT& in, int64_t dx, int64_t dy, SRECT* out);
// `r` moved by (dx, dy); false on 32-bit overflow. Empty stays empty.
bool OffsetRect(const SRECT& r, int64_t dx, int64_t dy, SRECT* out);
// The common part; empty when they do not overlap (touching edges give nothing).
SRECT Intersect(const SRECT& a, const SRECT& b);
inline bool HasArea(const SRECT& r) { return !r.IsEmpty() && r.xmin < r.xmax && r.ymin < r.ymax; }
inline SRECT CanvasRect(const Canvas* c) { return SRECT::Make(0, c->Width(), 0, c->Height()); }
inline int64_t RectArea(const SRECT& r) {
    return HasArea(r) ? int64_t(r.xmax - r.xmin) * (r.ymax - r.ymin) : 0;
}

// The pair of equal-sized rectangles (srcRect of src, dstRect of dst) clipped together to
// both canvases; false when nothing is left.
bool ClipRectPair(const Canvas* src, const SRECT& srcRect, const Canvas* dst, const SRECT& dstRect, SRECT* outSrc,
                  SRECT* outDst);

// A scratch canvas of the host in the given format (flags 0x100), or null when it cannot
// be made.
std::unique_ptr<Canvas> MakeScratchCanvas(BitmapDataHost& host, int32_t width, int32_t height, uint32_t format);

// Copies srcRect of src to dstPoint of dst, replacing what is there (an opaque source is
// stored with alpha 255; a transparent one onto an opaque destination is blended).
void CopyRect(Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint);
// Draws srcRect of src over dst at dstPoint (source over).
void BlendRect(Canvas* src, const SRECT& srcRect, Canvas* dst, SPOINT dstPoint);

// Holds a lock of a canvas for a scope.
class CanvasLock {
public:
    CanvasLock(Canvas* c, const SRECT* area) : canvas_(c), held_(c && c->LockBits(area)) {}
    ~CanvasLock() {
        if (held_) canvas_->UnlockBits(false);
    }
    CanvasLock(const CanvasLock&) = delete;
    CanvasLock& operator=(const CanvasLock&) = delete;
    bool Held() const { return held_; }

private:
    Canvas* canvas_;
    bool held_;
};

// Address of pixel (x, y) of a locked 32-bit canvas.
inline uint32_t* PixelAt(Canvas* c, int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(c->GetBits() + int64_t(y) * c->GetRowBytes() + int64_t(x) * 4);
}

// A lane premultiplied by the pixel's output alpha (x a / 255 rounded the fast way).
inline uint32_t PremultiplyLane(uint32_t x, uint32_t a) { return Div255(x * a); }

}  // namespace filters
