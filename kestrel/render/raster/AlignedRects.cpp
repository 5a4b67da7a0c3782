// Painting a paint whose shapes are all rectangles on whole pixels in plain solid colours:
// each row stacks the rectangles crossing it, bottom first, straight into the target row.
// The scan converter's whole-row shortcut gives the same pixels from the same arithmetic
// (source-over on 8-bit lanes, masked after the sum); this way reads no edge or fill record,
// only the list AddShape kept, and keeps no active edges or fills.
#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/raster/SpanProcs.h"

namespace {

// Source-over of a premultiplied colour s onto d, two lanes to a word, each lane
// (s + ((d * (256 - alpha)) >> 8)) & 255.
inline uint32_t Over(uint32_t s, uint32_t inverseAlpha, uint32_t d) {
    const uint32_t rb = (((d & 0x00FF00FFu) * inverseAlpha) >> 8) & 0x00FF00FFu;
    const uint32_t ag = (((d >> 8) & 0x00FF00FFu) * inverseAlpha) & 0xFF00FF00u;
    return (((s & 0x00FF00FFu) + rb) & 0x00FF00FFu) | (((s & 0xFF00FF00u) + ag) & 0xFF00FF00u);
}

// Over onto n pixels at p, four at a time where the processor has 16-bit lanes.
inline void OverRun(uint32_t s, uint32_t* p, int32_t n) {
    const uint32_t inverse = 256 - (s >> 24);
    int32_t k = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    const __m128i ia = _mm_set1_epi16(int16_t(inverse));
    const __m128i src = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(s)), zero);
    const __m128i src2 = _mm_unpacklo_epi64(src, src);
    for (; k + 4 <= n; k += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ia), 8);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), ia), 8);
        lo = _mm_and_si128(_mm_add_epi16(lo, src2), low);
        hi = _mm_and_si128(_mm_add_epi16(hi, src2), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), _mm_packus_epi16(lo, hi));
    }
    if (k + 2 <= n) {
        const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ia), 8);
        lo = _mm_and_si128(_mm_add_epi16(lo, src2), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), _mm_packus_epi16(lo, lo));
        k += 2;
    }
#endif
    for (; k < n; ++k) p[k] = Over(s, inverse, p[k]);
}

// The side of the square cells whose rectangle counts bound every pixel's stack.
constexpr int32_t kCellShift = 3;

}  // namespace

bool RasterContext::PaintAlignedRects(int32_t top, int32_t bottom) {
    const int32_t f = subpixelFactor;
    // Above 4 the scan converter averages coverage runs; its whole-row shortcut stops there.
    if ((f != 1 && f != 2 && f != 4) || linearLight || storeRun != StoreRun || alignedRects_.empty()) return false;
    if ((top & (f - 1)) || (bottom & (f - 1)) || !(rectsClip_ == clip) || rectsFactor_ != f) return false;
    const int32_t s = Log2Factor();
    const int32_t cx0 = targetBounds.xmin, cx1 = targetBounds.xmax;
    if (cx0 >= cx1) return false;
    // Every painted pixel starts from the lowest rectangle's opaque colour, as the scan
    // converter's stacks end at their topmost opaque fill.
    const AlignedRect& base = alignedRects_.front();
    if (!base.opaque || base.y0 > top || base.y1 < bottom || (base.x0 >> s) > cx0 || (base.x1 >> s) < cx1)
        return false;
    const int32_t py0 = top >> s, py1 = bottom >> s;
    // Rows are written whole, without the end-of-memory checks of the run procedures.
    for (int32_t y = py0; y < py1; ++y) {
        SetRow(y);
        if (rowPixels && (rowPixels != windowRow_ || cx0 < windowFirst_ || cx1 > windowEnd_)) return false;
    }

    // The rectangles in pixels, clipped to the paint, in stacking order (z), then bucketed by
    // their first row: each row merges the records starting on it into those still crossing
    // it, so that painting reads records in order and never looks one up.
    rowRects_.clear();
    const int32_t rows = py1 - py0;
    rectRowStart_.assign(size_t(rows) + 1, 0);
    for (const AlignedRect& r : alignedRects_) {
        const int32_t x0 = std::max(r.x0 >> s, cx0), x1 = std::min(r.x1 >> s, cx1);
        const int32_t y0 = std::max(r.y0, top) >> s, y1 = std::min(r.y1, bottom) >> s;
        if (x0 >= x1 || y0 >= y1) continue;
        rowRects_.push_back({uint32_t(rowRects_.size()), x0, x1, y0, y1, r.packed, r.opaque});
        ++rectRowStart_[size_t(y0 - py0) + 1];
    }
    for (size_t i = 1; i < rectRowStart_.size(); ++i) rectRowStart_[i] += rectRowStart_[i - 1];
    rectCursor_.assign(rectRowStart_.begin(), rectRowStart_.end() - 1);
    startingRects_.resize(rowRects_.size());
    for (const RowRect& r : rowRects_) startingRects_[size_t(rectCursor_[size_t(r.y0 - py0)]++)] = r;

    // A stack deeper than a sample keeps loses fills in the scan converter. Counting the
    // rectangles that touch each cell bounds every pixel's stack: only rows through a cell
    // over the limit count their pixels' stacks.
    const int32_t limit = f == 1 ? 255 : std::max(1, maxFillsPerSample);
    const int32_t cellX0 = cx0 >> kCellShift, cellsWide = ((cx1 - 1) >> kCellShift) - cellX0 + 1;
    const int32_t cellY0 = py0 >> kCellShift, cellsHigh = ((py1 - 1) >> kCellShift) - cellY0 + 1;
    deepCellRows_.assign(size_t(cellsHigh), 0);
    if (rowRects_.size() > size_t(limit)) {
        rectCells_.assign(size_t(cellsWide) * size_t(cellsHigh), 0);
        for (const RowRect& r : rowRects_) {
            const int32_t a = (r.x0 >> kCellShift) - cellX0, b = ((r.x1 - 1) >> kCellShift) - cellX0;
            const int32_t first = (r.y0 >> kCellShift) - cellY0, last = ((r.y1 - 1) >> kCellShift) - cellY0;
            for (int32_t cy = first; cy <= last; ++cy) {
                uint32_t* cells = rectCells_.data() + size_t(cy) * size_t(cellsWide);
                for (int32_t cx = a; cx <= b; ++cx)
                    if (++cells[cx] > uint32_t(limit)) deepCellRows_[size_t(cy)] = 1;
            }
        }
    }
    activeRects_.clear();
    for (int32_t y = py0; y < py1; ++y) {
        nextRects_.clear();
        const RowRect* add = startingRects_.data() + rectRowStart_[size_t(y - py0)];
        const RowRect* addEnd = startingRects_.data() + rectRowStart_[size_t(y - py0) + 1];
        for (const RowRect& r : activeRects_) {
            if (r.y1 <= y) continue;
            while (add < addEnd && add->z < r.z) nextRects_.push_back(*add++);
            nextRects_.push_back(r);
        }
        nextRects_.insert(nextRects_.end(), add, addEnd);
        activeRects_.swap(nextRects_);
        SetRow(y);
        if (!rowPixels) continue;
        uint32_t* row = reinterpret_cast<uint32_t*>(rowPixels) + rowOffset;
        const bool deep = deepCellRows_[size_t((y >> kCellShift) - cellY0)] && activeRects_.size() > size_t(limit);
        if (!deep) {
            StackRectsInRow(row);
        } else if (CountStacks(row, cx0, cx1, limit)) {
            RepaintDeepPixels(row, cx0, cx1, limit);
        }
        ++rectRowsPainted;
        if (f > 1) {
            ++fastRowsPainted;
            ++plainRowsPainted;
        }
    }
    return true;
}

void RasterContext::StackRectsInRow(uint32_t* row) {
    for (const RowRect& r : activeRects_) {
        if (r.opaque)
            std::fill(row + r.x0, row + r.x1, r.packed);
        else
            OverRun(r.packed, row + r.x0, r.x1 - r.x0);
    }
}

bool RasterContext::CountStacks(uint32_t* row, int32_t x0, int32_t x1, int32_t limit) {
    // Each pixel counts the fills from its topmost opaque one up, as they are stacked.
    rectDepth_.assign(size_t(x1 - x0), 0);
    uint32_t* depth = rectDepth_.data() - x0;
    for (const RowRect& r : activeRects_) {
        if (r.opaque) {
            std::fill(row + r.x0, row + r.x1, r.packed);
            std::fill(depth + r.x0, depth + r.x1, 1u);
        } else {
            OverRun(r.packed, row + r.x0, r.x1 - r.x0);
            for (int32_t x = r.x0; x < r.x1; ++x) ++depth[x];
        }
    }
    return std::any_of(rectDepth_.begin(), rectDepth_.end(), [limit](uint32_t d) { return d > uint32_t(limit); });
}

void RasterContext::RepaintDeepPixels(uint32_t* row, int32_t x0, int32_t x1, int32_t limit) {
    // A pixel under more fills than its stack keeps shows what the scan converter keeps: the
    // topmost limit - 1 of them over the topmost opaque one.
    std::vector<const RowRect*> kept;
    for (int32_t x = x0; x < x1; ++x) {
        if (rectDepth_[size_t(x - x0)] <= uint32_t(limit)) continue;
        kept.clear();
        for (size_t k = activeRects_.size(); k-- > 0;) {
            const RowRect& r = activeRects_[k];
            if (x < r.x0 || x >= r.x1) continue;
            if (kept.size() < size_t(limit))
                kept.push_back(&r);
            else
                kept.back() = &r;
            if (r.opaque) break;
        }
        uint32_t c = kept.back()->packed;
        for (size_t k = kept.size() - 1; k-- > 0;) c = Over(kept[k]->packed, 256 - (kept[k]->packed >> 24), c);
        row[x] = c;
    }
}
