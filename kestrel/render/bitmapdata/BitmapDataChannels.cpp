// The per-pixel operations from a source area to a destination area: threshold, palette
// map, merge and copy channel. Source and destination may be one canvas.
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/bitmapdata/BitmapDataOps.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"

namespace {

// The clipped, locked pair of areas the four operations walk.
class AreaPair {
public:
    // Each early return leaves locked_ false, so Ready fails and the destructor unlocks nothing.
    // That is why the source has to be released here by hand when the destination cannot be
    // locked.
    AreaPair(Canvas* source, Canvas* destination, const SRECT& sourceRect, SPOINT destPoint) : s_(source), d_(destination) {
        if (!s_ || !d_ || s_->Format() > 1 || d_->Format() > 1) return;
        if (!ClipCopyRects(s_->Width(), s_->Height(), d_->Width(), d_->Height(), sourceRect, destPoint, &S_, &D_))
            return;
        if (!s_->IsValid() || !d_->IsValid() || !s_->LockBits(&S_)) return;
        if (!d_->LockBits(&D_)) {
            s_->UnlockBits(false);
            return;
        }
        // Set before the addresses are fetched, so the destructor releases both locks even when an
        // address turns out null.
        locked_ = true;
        sBase_ = CanvasGetPixelAddress(s_, S_, &srb_);
        dBase_ = CanvasGetPixelAddress(d_, D_, &drb_);
        // Shifted areas of one canvas that overlap read a copy of the source, so that no
        // pixel is read after the operation has written it.
        const int32_t w = D_.xmax - D_.xmin, h = D_.ymax - D_.ymin;
        // The bounds are half-open: a source of columns 0 to 10 and a destination of 10 to 20 only
        // touch and need no copy. Areas at the same position need none either, since each pixel is
        // read before it is itself written.
        if (sBase_ && s_ == d_ && (S_.xmin != D_.xmin || S_.ymin != D_.ymin) && S_.xmin < D_.xmax &&
            D_.xmin < S_.xmax && S_.ymin < D_.ymax && D_.ymin < S_.ymax) {
            snapshot_.resize(size_t(w) * size_t(h));
            for (int32_t y = 0; y < h; ++y)
                std::copy_n(reinterpret_cast<const uint32_t*>(sBase_ + int64_t(y) * srb_), w, &snapshot_[size_t(y) * w]);
            sBase_ = reinterpret_cast<const uint8_t*>(snapshot_.data());
            // The copied rows are packed without padding, so the stride changes along with the
            // base.
            srb_ = w * 4;
        }
    }
    // One canvas used as both source and destination was locked twice, and is unlocked twice here.
    ~AreaPair() {
        if (!locked_) return;
        d_->UnlockBits(false);
        s_->UnlockBits(false);
    }
    AreaPair(const AreaPair&) = delete;
    AreaPair& operator=(const AreaPair&) = delete;

    // ForEach does not test the bases itself, so callers must check this first.
    bool Ready() const { return locked_ && sBase_ && dBase_; }
    bool SourceTransparent() const { return s_->Format() == kCanvasPremultiplied32; }
    bool DestTransparent() const { return d_->Format() == kCanvasPremultiplied32; }
    // Calls f(source pixel, destination pixel reference) over the area, rows top to bottom.
    template <typename F>
    void ForEach(F f) {
        // The destination's size serves for both areas, so the two clipped rectangles must be
        // equally large.
        const int32_t w = D_.xmax - D_.xmin, h = D_.ymax - D_.ymin;
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* s = reinterpret_cast<const uint32_t*>(sBase_ + int64_t(y) * srb_);
            uint32_t* d = reinterpret_cast<uint32_t*>(dBase_ + int64_t(y) * drb_);
            for (int32_t x = 0; x < w; ++x) f(s[x], d[x]);
        }
    }

private:
    Canvas* s_;
    Canvas* d_;
    SRECT S_, D_;
    bool locked_ = false;
    const uint8_t* sBase_ = nullptr;
    uint8_t* dBase_ = nullptr;
    int32_t srb_ = 0, drb_ = 0;
    std::vector<uint32_t> snapshot_;
};

// Expects t to be masked already. The count is of pixels that pass the comparison, including those
// that already had the colour.
template <typename Compare>
uint32_t ThresholdLoop(AreaPair& area, uint32_t t, uint32_t mask, uint32_t colour, bool copySource, Compare cmp) {
    uint32_t count = 0;
    if (copySource)
        area.ForEach([&](uint32_t s, uint32_t& d) {
            if (cmp(s & mask, t)) {
                d = colour;
                ++count;
            } else {
                d = s;
            }
        });
    else
        area.ForEach([&](uint32_t s, uint32_t& d) {
            if (cmp(s & mask, t)) {
                d = colour;
                ++count;
            }
        });
    return count;
}

// An unknown code reads as 0 here but leaves the pixel alone in WithChannel, so a copy from an
// unknown channel clears the destination channel, while a copy to one changes no channel.
uint32_t ChannelOf(uint32_t p, uint32_t code) {
    switch (code) {
        case kChannelRed: return (p >> 16) & 0xFF;
        case kChannelGreen: return (p >> 8) & 0xFF;
        case kChannelBlue: return p & 0xFF;
        case kChannelAlpha: return p >> 24;
        default: return 0;
    }
}

// v must be within 0 to 255, as ChannelOf returns it; a larger value would spill into the
// neighbouring channel.
uint32_t WithChannel(uint32_t p, uint32_t code, uint32_t v) {
    switch (code) {
        case kChannelRed: return (p & 0xFF00FFFFu) | (v << 16);
        case kChannelGreen: return (p & 0xFFFF00FFu) | (v << 8);
        case kChannelBlue: return (p & 0xFFFFFF00u) | v;
        case kChannelAlpha: return (p & 0x00FFFFFFu) | (v << 24);
        default: return p;
    }
}

}  // namespace

uint32_t ThresholdCanvas(Canvas* source, Canvas* destination, const SRECT& sourceRect, SPOINT destPoint,
                         uint32_t threshold, uint32_t colour, uint32_t mask, uint32_t op, bool copySource) {
    // Refused before the AreaPair exists, so an unknown op locks neither canvas.
    if (op > kThresholdGreaterEqual) return 0;
    AreaPair area(source, destination, sourceRect, destPoint);
    if (!area.Ready()) return 0;
    // 2-4. One loop per comparison.
    const uint32_t t = threshold & mask;
    switch (op) {
        case kThresholdLess: return ThresholdLoop(area, t, mask, colour, copySource, std::less<uint32_t>());
        case kThresholdGreater: return ThresholdLoop(area, t, mask, colour, copySource, std::greater<uint32_t>());
        case kThresholdEqual: return ThresholdLoop(area, t, mask, colour, copySource, std::equal_to<uint32_t>());
        case kThresholdNotEqual:
            return ThresholdLoop(area, t, mask, colour, copySource, std::not_equal_to<uint32_t>());
        case kThresholdLessEqual: return ThresholdLoop(area, t, mask, colour, copySource, std::less_equal<uint32_t>());
        default: return ThresholdLoop(area, t, mask, colour, copySource, std::greater_equal<uint32_t>());
    }
}

void PaletteMapCanvas(Canvas* source, Canvas* destination, const SRECT& sourceRect, SPOINT destPoint,
                      const int32_t* red, const int32_t* green, const int32_t* blue, const int32_t* alpha) {
    AreaPair area(source, destination, sourceRect, destPoint);
    if (!area.Ready()) return;
    const bool st = area.SourceTransparent(), dt = area.DestTransparent();
    area.ForEach([&](uint32_t s, uint32_t& d) {
        uint32_t p = StraightPixel(s, st);
        // Entries may carry into other channels: the sum is a 32-bit addition.
        uint32_t r = red ? uint32_t(red[(p >> 16) & 0xFF]) : (p & 0xFF0000u);
        uint32_t g = green ? uint32_t(green[(p >> 8) & 0xFF]) : (p & 0xFF00u);
        uint32_t b = blue ? uint32_t(blue[p & 0xFF]) : (p & 0xFFu);
        uint32_t a = alpha ? uint32_t(alpha[p >> 24]) : (p & 0xFF000000u);
        d = StoredPixel(r + g + b + a, dt);
    });
}

void MergeCanvas(Canvas* destination, Canvas* source, const SRECT& sourceRect, SPOINT destPoint, int32_t redMul,
                 int32_t greenMul, int32_t blueMul, int32_t alphaMul) {
    // The destination comes first in this function's parameters but second in AreaPair's.
    AreaPair area(source, destination, sourceRect, destPoint);
    if (!area.Ready()) return;
    const bool st = area.SourceTransparent(), dt = area.DestTransparent();
    auto mix = [](uint32_t dc, uint32_t sc, int32_t m) {
        // A multiplier of 0 keeps the destination and 256 takes the source; 128 mixes 100 and 200
        // to 150. Other multipliers wrap through the mask: 512 gives 300, stored as 44. The 64-bit
        // products leave room for the full multiplier range.
        return uint32_t(((int64_t(dc) * (256 - int64_t(m)) + int64_t(sc) * m) >> 8) & 0xFF);
    };
    area.ForEach([&](uint32_t s, uint32_t& d) {
        uint32_t sp = StraightPixel(s, st), dp = StraightPixel(d, dt);
        uint32_t r = mix((dp >> 16) & 0xFF, (sp >> 16) & 0xFF, redMul);
        uint32_t g = mix((dp >> 8) & 0xFF, (sp >> 8) & 0xFF, greenMul);
        uint32_t b = mix(dp & 0xFF, sp & 0xFF, blueMul);
        // A destination without transparency is written with alpha 255, so alphaMul has no effect
        // on it.
        if (!dt) {
            d = 0xFF000000u | (r << 16) | (g << 8) | b;
            return;
        }
        uint32_t a = mix(dp >> 24, sp >> 24, alphaMul);
        d = StoredPixel((a << 24) | (r << 16) | (g << 8) | b, true);
    });
}

void CopyChannelCanvas(Canvas* destination, Canvas* source, const SRECT& sourceRect, SPOINT destPoint,
                       uint32_t sourceChannel, uint32_t destChannel) {
    AreaPair area(source, destination, sourceRect, destPoint);
    if (!area.Ready()) return;
    const bool st = area.SourceTransparent(), dt = area.DestTransparent();
    area.ForEach([&](uint32_t s, uint32_t& d) {
        uint32_t v = ChannelOf(StraightPixel(s, st), sourceChannel);
        // The channel is replaced in the straight pixel, because a new alpha under premultiplied
        // lanes would change the colour they stand for; StoredPixel then converts to the
        // destination's own form.
        d = StoredPixel(WithChannel(StraightPixel(d, dt), destChannel, v), dt);
    });
}

SRECT CopyBitmapDataPixels(BitmapDataHost* host, BitmapDataCore* target, BitmapDataCore* source,
                           const SRECT& sourceRect, SPOINT destPoint, Canvas* alpha, SPOINT alphaPoint,
                           bool copyAlpha) {
    SPOINT at = destPoint;
    Canvas* from = source->GetCanvas();
    SRECT rect = sourceRect;
    // Within one bitmap, a copy whose rows would overwrite rows it has still to read goes
    // through a copy of the source area first. The blitter walks an overlapping copy on this
    // thread in a safe order; a large one that could run in bands on other cores reads a copy
    // instead, so that the bands may run.
    std::unique_ptr<Canvas> temporary;
    if (source == target && !rect.IsEmpty()) {
        const SRECT r = rect;
        // True when the destination corner lies within the source, on a lower row or further right
        // on the same row. Copying rows 0 to 100 down to y = 10 would otherwise overwrite row 10
        // before it is read.
        const bool pointInside = r.xmin <= at.x && at.x <= r.xmax && r.ymin <= at.y && at.y <= r.ymax &&
                                 (at.y > r.ymin || (at.y == r.ymin && at.x > r.xmin));
        const SRECT placed = PlacedCopyRect(r, at);
        // Bounds are inclusive, so areas that merely touch also count; that costs an extra copy
        // but leaves the result the same.
        const bool overlaps =
            placed.xmin <= r.xmax && r.xmin <= placed.xmax && placed.ymin <= r.ymax && r.ymin <= placed.ymax;
        const int64_t area = int64_t(r.xmax - r.xmin) * (r.ymax - r.ymin);
        // hardware_concurrency may return 0 when the number is unknown, which counts as a single
        // core here.
        const bool banded = std::thread::hardware_concurrency() >= 2 && area > kBandedCopyMinPixels;
        if (pointInside || (banded && overlaps)) {
            SRECT inside;
            SRECT unused;
            // Clipping the area against its own canvas at its own corner leaves the part of it
            // that really has pixels, which is all the temporary has to hold.
            if (!ClipCopyRects(from->Width(), from->Height(), from->Width(), from->Height(), r, SPOINT{r.xmin, r.ymin},
                               &inside, &unused))
                return SRECT{};
            temporary.reset(host->CreateCanvas(inside.xmax - inside.xmin, inside.ymax - inside.ymin,
                                               source->IsTransparent(), kCopyCanvasFlags));
            if (!temporary || !temporary->IsValid()) return SRECT{};
            // Stays locked through both copies and is unlocked after the second has ended.
            temporary->LockBits(nullptr);
            // This inner lock covers only the filling of the temporary and ends before the outer
            // one begins on it. Only the second copy is given host->workers.
            SurfaceLock lock;
            SurfaceLock::Begin(&lock, from);
            SurfaceLock::CopyPixelsTo(&lock, temporary.get(), inside, SPOINT{0, 0}, nullptr, nullptr, true, nullptr);
            SurfaceLock::End(&lock);
            // Moves the destination by whatever clipping cut off the left and top. If r starts at
            // x = -5 and the inside part at 0, at.x grows by 5 and the remaining pixels land where
            // they would have without the temporary.
            at.x += inside.xmin - r.xmin;
            at.y += inside.ymin - r.ymin;
            // The temporary's content starts at its own corner, so the rectangle is rebased to
            // zero; Make takes both x bounds before the y bounds.
            rect = SRECT::Make(0, inside.xmax - inside.xmin, 0, inside.ymax - inside.ymin);
            from = temporary.get();
        }
    }
    SurfaceLock lock;
    SurfaceLock::Begin(&lock, from);
    SRECT changed;
    SurfaceLock::CopyPixelsTo(&lock, target->GetCanvas(), rect, at, alpha, alpha ? &alphaPoint : nullptr, copyAlpha,
                              &changed, host->workers);
    SurfaceLock::End(&lock);
    if (temporary) temporary->UnlockBits(false);
    return changed;
}
