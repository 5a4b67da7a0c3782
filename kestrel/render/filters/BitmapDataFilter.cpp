/*
 * Runs a filter from one bitmap data into another, and predicts the rectangle a filter would
 * affect. Applying asks the filter for its output rectangle, shifts that to the destination point,
 * and reports and invalidates the placed area only after the filter succeeds. Prediction makes the
 * same query at factor 1 without requesting a canvas, and falls back to the clipped source
 * rectangle.
 */
#include "kestrel/render/filters/BitmapDataFilter.h"

#include <algorithm>

#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/filters/NativeFilter.h"

using namespace filters;

ApplyFilterResult ApplyFilterToBitmapData(BitmapDataCore* target, BitmapDataCore* source, const SRECT& sourceRect,
                                          SPOINT destPoint, NativeFilter& filter, SRECT* changed) {
    changed->SetEmpty();
    if (!target || !source) return ApplyFilterResult::kInvalidBitmapData;
    target->EnsureCanvas();
    source->EnsureCanvas();
    Canvas* dst = target->GetCanvas();
    Canvas* src = source->GetCanvas();
    if (!dst || !src) return ApplyFilterResult::kInvalidBitmapData;
    const SRECT bounds = SRECT::Make(0, source->GetWidth(), 0, source->GetHeight());
    const FilterScale scale;
    SRECT o;
    if (sourceRect.IsEmpty() || !filter.GetOutputRect(bounds, sourceRect, &o, 1, scale) || o.IsEmpty())
        return ApplyFilterResult::kInvalidBitmapData;
    // 5. P: the output placed in the target; D: P in the filter's destination form, which
    // each filter moves back by its own reach.
    const int64_t dx = int64_t(o.xmin) - sourceRect.xmin, dy = int64_t(o.ymin) - sourceRect.ymin;
    // For a blur reaching 2 pixels, a source spanning x 10 to 20 gives o 8 to 22 and dx -2. With
    // destPoint.x 50, p spans 48 to 62 and d 46 to 60; the blur adds its reach of 2 to d and so
    // lands on p.
    SRECT p, d;
    SRECT size = SRECT::Make(0, o.xmax - o.xmin, 0, o.ymax - o.ymin);
    if (int64_t(o.xmax) - o.xmin > INT32_MAX || int64_t(o.ymax) - o.ymin > INT32_MAX ||
        !OffsetRect(size, int64_t(destPoint.x) + dx, int64_t(destPoint.y) + dy, &p) || !OffsetRect(p, dx, dy, &d))
        return ApplyFilterResult::kInvalidBitmapData;
    BitmapDataHost* host = target->Host();
    if (!host->IsValidBitmapSize(d.xmax - d.xmin, d.ymax - d.ymin)) return ApplyFilterResult::kInvalidBitmapData;
    if (!filter.Apply(*host, src, sourceRect, dst, d, bounds, scale)) return ApplyFilterResult::kFilterFailed;
    // The whole placed output is invalidated, also where it lies outside the bitmap: the
    // users clip what they redraw themselves.
    *changed = p;
    target->InvalidateRect(p);
    return ApplyFilterResult::kApplied;
}

SRECT GenerateFilterRect(BitmapDataCore* target, const SRECT& sourceRect, NativeFilter& filter, bool* produced) {
    SRECT out;
    if (produced) *produced = target != nullptr;
    if (!target) return out;
    const SRECT bounds = SRECT::Make(0, target->GetWidth(), 0, target->GetHeight());
    SRECT clipped = Intersect(sourceRect, bounds);
    // Every empty intersection becomes the same zero rectangle, so neither the filter nor the
    // fallback sees leftover coordinates.
    if (clipped.IsEmpty()) clipped = SRECT::Make(0, 0, 0, 0);
    if (!filter.GetOutputRect(bounds, clipped, &out, 1, FilterScale{})) {
        out = clipped;
        if (produced) *produced = false;
    }
    return out;
}
