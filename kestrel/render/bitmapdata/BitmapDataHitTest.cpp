// Pixel-level hit tests of positioned bitmaps and the per-pixel comparison of two bitmaps.
#include <algorithm>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

namespace {

// The bitmap's rectangle at the position; false when position plus size leaves 32 bits.
bool PlacedRect(const BitmapDataCore* core, SPOINT at, SRECT* out) {
    // The far corner is summed in 64 bits and must survive the cast back to 32: at.x = 2147483600
    // with width 100 gives 2147483700, past 2147483647, so the placement is refused.
    int64_t x1 = int64_t(at.x) + core->GetWidth(), y1 = int64_t(at.y) + core->GetHeight();
    if (x1 != int64_t(int32_t(x1)) || y1 != int64_t(int32_t(y1))) return false;
    *out = SRECT::Make(std::min<int32_t>(at.x, int32_t(x1)), std::max<int32_t>(at.x, int32_t(x1)),
                       std::min<int32_t>(at.y, int32_t(y1)), std::max<int32_t>(at.y, int32_t(y1)));
    return true;
}

// The overlap of two rectangles; false when either is empty or the overlap has no area.
bool Overlap(const SRECT& a, const SRECT& b, SRECT* out) {
    if (a.IsEmpty() || b.IsEmpty()) return false;
    *out = SRECT::Make(std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
                       std::min(a.ymax, b.ymax));
    // Strict comparisons make rectangles that merely touch a miss: one ending at x = 10 and one
    // starting there give xmin = xmax = 10.
    return out->xmin < out->xmax && out->ymin < out->ymax;
}

// Locks the core's canvas over `area` (bitmap coordinates) for the scope.
class CanvasScope {
public:
    CanvasScope(const BitmapDataCore* core, const SRECT& area) : c_(core->GetCanvas()) {
        // The tests run in order, so a null or invalid canvas is never locked, and ok_ is true
        // only when there is a lock for the destructor to undo.
        ok_ = c_ && c_->IsValid() && c_->LockBits(&area);
    }
    ~CanvasScope() {
        if (ok_) c_->UnlockBits(false);
    }
    // A copy would unlock the same canvas a second time.
    CanvasScope(const CanvasScope&) = delete;
    CanvasScope& operator=(const CanvasScope&) = delete;
    bool Ok() const { return ok_; }

private:
    Canvas* c_;
    bool ok_ = false;
};

}  // namespace

bool BitmapDataCore::HitTestPoint(const BitmapDataCore* core, uint32_t threshold, SPOINT position, SPOINT point) {
    SRECT r;
    if (!PlacedRect(core, position, &r)) return false;
    // 1. Both edges inclusive.
    if (point.x < r.xmin || point.x > r.xmax || point.y < r.ymin || point.y > r.ymax) return false;
    // An opaque bitmap is decided by its rectangle alone, without touching pixels.
    if (!core->IsTransparent()) return true;
    // On the inclusive right or bottom edge the local coordinate equals the width or height, where
    // GetPixel32 reads 0, so a transparent bitmap misses there at every threshold. The comparison
    // is strict: at threshold 128 the pixel 0x80000000 misses and 0x80000001 hits.
    return core->GetPixel32(point.x - position.x, point.y - position.y) > (threshold << 24);
}

bool BitmapDataCore::HitTestRect(const BitmapDataCore* core, uint32_t threshold, SPOINT position, const SRECT& rect) {
    SRECT placed, hit;
    if (!PlacedRect(core, position, &placed) || !Overlap(placed, rect, &hit)) return false;
    if (!core->IsTransparent()) return true;
    // Back to bitmap coordinates, as the lock and PixelAddress need: a hit from 105 to 110 on a
    // bitmap placed at 100 becomes 5 to 10.
    SRECT local = SRECT::Make(hit.xmin - position.x, hit.xmax - position.x, hit.ymin - position.y, hit.ymax - position.y);
    CanvasScope scope(core, local);
    if (!scope.Ok()) return false;
    // With the threshold in the alpha byte, comparing whole pixels with >= compares alpha alone,
    // whatever the colour bits. At threshold 0 even a clear pixel hits. Thresholds must stay
    // within 255, since higher bits are shifted out.
    const uint32_t t = threshold << 24;
    for (int32_t y = local.ymin; y < local.ymax; ++y) {
        const uint32_t* row = core->PixelAddress(0, y);
        for (int32_t x = local.xmin; x < local.xmax; ++x)
            if (row[x] >= t) return true;
    }
    return false;
}

bool BitmapDataCore::HitTestBitmap(const BitmapDataCore* core, uint32_t threshold, SPOINT position,
                                   const BitmapDataCore* other, uint32_t otherThreshold, SPOINT otherPosition) {
    SRECT a, b;
    if (!PlacedRect(core, position, &a) || !PlacedRect(other, otherPosition, &b)) return false;
    bool ta = core->IsTransparent(), tb = other->IsTransparent();
    // When just one bitmap is transparent, the opaque one counts as its full rectangle, so its
    // threshold is unused and the overlap must have area.
    if (ta && !tb) return HitTestRect(core, threshold, position, b);
    if (!ta && tb) return HitTestRect(other, otherThreshold, otherPosition, a);
    // 4. Two opaque rectangles hit even when they only touch.
    if (!ta && !tb) return b.xmax >= a.xmin && a.xmax >= b.xmin && b.ymax >= a.ymin && a.ymax >= b.ymin;
    SRECT hit;
    if (!Overlap(a, b, &hit)) return false;
    SRECT la = SRECT::Make(hit.xmin - position.x, hit.xmax - position.x, hit.ymin - position.y, hit.ymax - position.y);
    SRECT lb = SRECT::Make(hit.xmin - otherPosition.x, hit.xmax - otherPosition.x, hit.ymin - otherPosition.y,
                           hit.ymax - otherPosition.y);
    // If the second lock fails, the first is still released when the scopes end.
    CanvasScope sa(core, la), sb(other, lb);
    if (!sa.Ok() || !sb.Ok()) return false;
    const uint32_t t1 = threshold << 24, t2 = otherThreshold << 24;
    // la and lb are the same overlap seen from each bitmap, so one x and y address the same placed
    // pixel in both; each must reach its own threshold.
    for (int32_t y = 0; y < hit.ymax - hit.ymin; ++y) {
        const uint32_t* ra = core->PixelAddress(la.xmin, la.ymin + y);
        const uint32_t* rb = other->PixelAddress(lb.xmin, lb.ymin + y);
        for (int32_t x = 0; x < hit.xmax - hit.xmin; ++x)
            if (ra[x] >= t1 && rb[x] >= t2) return true;
    }
    return false;
}

// Null stands for equal bitmaps as well as for differing sizes or a canvas that cannot be locked.
// A returned core belongs to the caller.
BitmapDataCore* BitmapDataCore::Compare(BitmapDataCore* core, BitmapDataCore* other) {
    const int32_t w = core->GetWidth(), h = core->GetHeight();
    if (w != other->GetWidth() || h != other->GetHeight()) return nullptr;
    SRECT all = SRECT::Make(0, w, 0, h);
    CanvasScope sa(core, all), sb(other, all);
    if (!sa.Ok() || !sb.Ok()) return nullptr;
    const bool ta = core->IsTransparent(), tb = other->IsTransparent();
    BitmapDataCore* diff = nullptr;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* ra = core->PixelAddress(0, y);
        const uint32_t* rb = other->PixelAddress(0, y);
        for (int32_t x = 0; x < w; ++x) {
            // The top byte of an opaque canvas is forced to 255 so that its stored value cannot
            // count as a difference.
            uint32_t A = ta ? ra[x] : ra[x] | 0xFF000000u, B = tb ? rb[x] : rb[x] | 0xFF000000u;
            if (A == B) continue;
            // Created at the first difference and filled with 0, so pixels that match stay 0.
            if (!diff) diff = new BitmapDataCore(core->Host(), w, h, true, 0, 0);
            // A clear pixel that still carries colour is compared by that colour.
            const auto straight = [](uint32_t p, bool transparent) {
                return transparent && (p >> 24) != 0 ? StraightPixel(p, true) : p;
            };
            A = straight(A, ta);
            B = straight(B, tb);
            uint32_t d;
            if ((A ^ B) & 0xFFFFFFu) {
                // Each channel difference wraps modulo 256 without borrowing from its neighbour:
                // 0x10 - 0x20 gives 0xF0.
                auto sub = [&](int sh) { return ((((A >> sh) & 0xFF) - ((B >> sh) & 0xFF)) & 0xFF) << sh; };
                d = 0xFF000000u | sub(16) | sub(8) | sub(0);
            } else {
                // Reached only when the straight colours agree: alpha 0xFF against 0x80 gives
                // 0x7FFFFFFF. When colours differ, the branch above reports them as opaque and the
                // alpha difference is dropped.
                d = ((((A >> 24) - (B >> 24)) & 0xFF) << 24) | 0xFFFFFFu;
            }
            diff->SetPixel32(x, y, d);
        }
    }
    return diff;
}
