// Half-size levels: each buffer may own a half-size 32-bit copy, which may own
// its own, computed by repeated 2 x 2 averaging from the nearest ancestor that
// has pixels, and purged and recomputed like any cached pixels.
#include <algorithm>
#include <vector>

#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

namespace {

// Levels three steps down are recomputed first when the top has no pixels,
// so that no level is computed straight from a far larger ancestor.
constexpr int32_t kMaxDirectFactor = 4;
constexpr int kLevelsPerStep = 3;

class HalfLevelItem : public BitmapCacheItem {
public:
    HalfLevelItem(BitmapCache* cache, PixelBuffer* level) : BitmapCacheItem(cache, kCacheKindHalfLevel), level_(level) {}
    uint32_t ByteSize() override { return uint32_t(level_->RowBytes()) * uint32_t(level_->Height()); }
    bool IsPurgeable() override { return level_->LockCount() == 0; }
    void Purge() override { level_->FreeBits(false); }
    void Build() override {
        if (inBuild_) return;
        inBuild_ = true;
        level_->RegenerateLevel(nullptr);
        inBuild_ = false;
    }
    void RegisterBuilt() { AddToCache(); }

private:
    PixelBuffer* level_;
};

}  // namespace

PixelBuffer* PixelBuffer::GetHalfLevel(BitmapCache* cache) {
    if (half_) return half_.get();
    const int32_t w = width_.Get(), h = height_.Get();
    if (noHalfLevel_ || (w & 1) || (h & 1) || w < 2 || h < 2) return nullptr;
    auto level = std::make_unique<PixelBuffer>();
    level->SetHeader(kPixel32, w / 2, h / 2);
    level->parent_ = this;
    level->hasAlpha_ = hasAlpha_;
    level->borderTransparent_ = borderTransparent_;
    level->borderChecked_ = borderChecked_;
    level->provider_ = std::make_unique<HalfLevelItem>(cache, level.get());
    half_ = std::move(level);
    return half_.get();
}

void PixelBuffer::InvalidateHalfLevels(const LevelRect* rect) {
    LevelRect r{};
    if (rect) r = *rect;
    for (PixelBuffer* level = half_.get(); level; level = level->half_.get()) {
        if (rect) r = LevelRect{r.xmin / 2, r.xmax / 2, r.ymin / 2, r.ymax / 2};
        if (level->bits_.Get()) level->RegenerateLevel(rect ? &r : nullptr);
    }
}

void PixelBuffer::RegenerateLevel(const LevelRect* rect) {
    PixelBuffer* L = this;
    if (!parent_) return;
    auto* item = dynamic_cast<HalfLevelItem*>(provider_.get());
    // 1. The rows and columns to compute.
    const int32_t w = width_.Get(), h = height_.Get();
    int32_t x0 = 0, x1 = w, y0 = 0, y1 = h;
    if (rect) {
        x0 = std::max(rect->xmin, 0);
        x1 = std::min(rect->xmax + 1, w);
        y0 = std::max(rect->ymin, 0);
        y1 = std::min(rect->ymax + 1, h);
    }
    if (x0 < x1 && y0 < y1) {
        // 2. The nearest ancestor with pixels, `depth` levels up; one pixel
        // of this level is g x g pixels of the level just below it.
        PixelBuffer* S = parent_;
        int depth = 1;
        int32_t g = 1;
        while (!S->isExternal_ && !S->bits_.Get() && S->parent_) {
            S = S->parent_;
            ++depth;
            g *= 2;
        }
        // 3. A far-away top without pixels: compute the level three below it first.
        if (!S->isExternal_ && !S->bits_.Get() && g > kMaxDirectFactor) {
            PixelBuffer* mid = S;
            for (int i = 0; i < kLevelsPerStep; ++i) mid = mid->half_.get();
            mid->RegenerateLevel(nullptr);
            S = mid;
            depth -= kLevelsPerStep;
            g /= 8;
        } else if (!S->isExternal_ && !S->bits_.Get()) {
            // A top that has never been built: decode this level straight from its tag.
            const int32_t locks = lockCount_, pins = pinCount_;
            const bool done = DecodeLosslessReduced(this, S, 2 * g);
            lockCount_ = locks;
            pinCount_ = pins;
            if (lockCount_ && bits_.Get()) lockedBits_ = bits_.Get();
            if (done) {
                if (item) item->RegisterBuilt();
                return;
            }
        }
        // 4. The source's pixels, built if need be.
        const bool savedMayFail = S->allocMayFail_;
        S->allocMayFail_ = allocMayFail_;
        S->LockBits(true);
        S->allocMayFail_ = savedMayFail;
        const uint8_t* src = S->isExternal_ ? S->bits_.Get() : S->lockedBits_.Get();
        if (!src) {
            if (S->format_.Get() != kPixelVideo) S->UnlockBits();
            return;
        }
        // 5. This level's pixels.
        if (!bits_.Get()) {
            const int32_t locks = lockCount_;
            if (!Init(kPixel32, w, h)) {
                S->UnlockBits();
                return;
            }
            lockCount_ = locks;
            if (lockCount_) lockedBits_ = bits_.Get();
            hasAlpha_ = S->hasAlpha_;
        }
        uint8_t* dst = bits_.Get();
        const int32_t rb = rowBytes_.Get();
        // 6. Work rows for reductions over several levels.
        std::vector<uint32_t> work;
        const int32_t workRowBytes = w * g * 4;
        if (depth > 1) work.resize(size_t(g) * size_t(w) * size_t(g));
        auto* wk = reinterpret_cast<uint8_t*>(work.data());
        // 7. Row by row.
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* out = dst + int64_t(y) * rb + int64_t(x0) * 4;
            if (depth == 1) {
                ReduceBox2x2(src, S->rowBytes_.Get(), S->format_.Get(), out, rb, x0, x1, y, y + 1, S->ColourTable());
                continue;
            }
            ReduceBox2x2(src, S->rowBytes_.Get(), S->format_.Get(), wk, workRowBytes, g * x0, g * x1, g * y, g * (y + 1),
                         S->ColourTable());
            int32_t cw = g * (x1 - x0), ch = g;
            for (int pass = 1; pass < depth; ++pass) {
                cw /= 2;
                ch /= 2;
                const bool last = pass == depth - 1;
                ReduceBox2x2(wk, workRowBytes, kPixel32, last ? out : wk, last ? rb : workRowBytes, 0, cw, 0, ch, nullptr);
            }
        }
        // 8. Release the source.
        if (!S->isExternal_ && S->format_.Get() != kPixelVideo) S->UnlockBits();
    }
    // 9. Accounted as cached pixels.
    if (item && L->bits_.Get()) item->RegisterBuilt();
}
