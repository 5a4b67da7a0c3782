/*
 * Tracks a changed area as a few rectangles, their cached areas and one bounding box. AddRect
 * appends and then merges, by force once a fourth rectangle is in, which frees a slot for the next
 * call. Merge joins the pair whose union adds the least area, and Simplify goes on to cut
 * overlapping pairs into stacked bands. Whoever changes a rectangle must refresh its entry in
 * areas, because Merge relies on it.
 */
#include "mediaengine/engine/DirtyRegion.h"

#include <algorithm>

namespace {

// An empty rectangle is skipped so that its coordinates cannot stretch the result.
DirtyRect UnionOf(const DirtyRect& a, const DirtyRect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return {std::min(a.x0, b.x0), std::max(a.x1, b.x1), std::min(a.y0, b.y0), std::max(a.y1, b.y1)};
}

// The strict comparisons make edges that only touch no overlap: 0 to 10 and 10 to 20 are apart.
bool Overlap(const DirtyRect& a, const DirtyRect& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

}  // namespace

void AddRect(DirtyRegion& region, const DirtyRect& r) {
    for (uint32_t i = 0; i < region.count; ++i)
        if (region.rects[i] == r) return;
    // Needs a free slot at index count.
    region.rects[region.count] = r;
    region.areas[region.count] = r.Area();
    if (region.bounds.IsEmpty())
        region.bounds = r;
    else if (!r.IsEmpty())
        region.bounds = UnionOf(region.bounds, r);
    ++region.count;
    Merge(region, region.count == 4);
}

bool Merge(DirtyRegion& region, bool force) {
    if (region.count < 2) return false;
    // Unforced, only a negative waste qualifies. 0..10 and 5..15 over the same 10 rows have a
    // union of 150 and areas of 200, so waste is -50 and they merge; exact neighbours give 0 and
    // stay apart.
    int64_t best = force ? 2147483647 : 0;
    uint32_t bi = 0, bj = 0;
    bool chosen = false;
    for (uint32_t i = 0; i < region.count; ++i) {
        for (uint32_t j = i + 1; j < region.count; ++j) {
            int64_t waste = static_cast<int64_t>(UnionOf(region.rects[i], region.rects[j]).Area()) - region.areas[i] -
                            region.areas[j];
            if (waste < best) {
                best = waste;
                bi = i, bj = j;
                chosen = true;
            }
        }
    }
    if (!chosen) return false;
    region.rects[bi] = UnionOf(region.rects[bi], region.rects[bj]);
    region.areas[bi] = region.rects[bi].Area();
    // bj is above bi, so closing the gap does not move the merged rectangle.
    for (uint32_t k = bj; k + 1 < region.count; ++k) {
        region.rects[k] = region.rects[k + 1];
        region.areas[k] = region.areas[k + 1];
    }
    --region.count;
    return true;
}

void Union(DirtyRegion& destination, const DirtyRegion& source) {
    if (destination.count == 0) {
        // Copying whole also brings the bounds and areas along.
        destination = source;
        return;
    }
    for (uint32_t i = 0; i < source.count && i < 4; ++i) AddRect(destination, source.rects[i]);
}

void Offset(DirtyRegion& region, int32_t dx, int32_t dy) {
    if (region.count == 0) return;
    auto move = [&](DirtyRect& r) { r = {r.x0 + dx, r.x1 + dx, r.y0 + dy, r.y1 + dy}; };
    move(region.bounds);
    for (uint32_t i = 0; i < region.count; ++i) {
        move(region.rects[i]);
        region.areas[i] = region.rects[i].Area();
    }
}

void Simplify(DirtyRegion& region) {
    // Ends because each successful merge removes one rectangle.
    while (Merge(region, false)) {
    }
    for (uint32_t i = 0; i < region.count; ++i) {
        for (uint32_t j = i + 1; j < region.count; ++j) {
            DirtyRect& a = region.rects[i];
            DirtyRect& b = region.rects[j];
            if (!Overlap(a, b)) continue;
            // Both can be the same rectangle, when one spans the other's rows completely.
            const DirtyRect upper = a.y0 < b.y0 ? a : b;
            const DirtyRect lower = b.y1 > a.y1 ? b : a;
            const int32_t top = std::min(a.y0, b.y0), bandTop = std::max(a.y0, b.y0);
            const int32_t bandBottom = std::min(a.y1, b.y1), bottom = std::max(a.y1, b.y1);
            const int32_t left = std::min(a.x0, b.x0), right = std::max(a.x1, b.x1);
            const int64_t width = right - left;
            const int64_t band = static_cast<int64_t>(bandBottom - bandTop) * width;
            const int64_t above = static_cast<int64_t>(bandTop - top) * (upper.x1 - upper.x0);
            const int64_t below = static_cast<int64_t>(bottom - bandBottom) * (lower.x1 - lower.x0);
            const int64_t waste1 = (bandBottom - top) * width - above - band;
            const int64_t waste2 = (bottom - bandTop) * width - band - below;
            // The shared rows go, at full width, to the upper or the lower piece, whichever covers
            // less unchanged area. For a = x 0..10, y 0..10 and b = x 5..20, y 8..20, waste1 is
            // 200 - 80 - 40 = 80 and waste2 is 240 - 40 - 150 = 50, so a becomes x 0..10, y 0..8
            // and b becomes x 0..20, y 8..20.
            if (waste1 < waste2) {
                a = {left, right, top, bandBottom};
                b = {lower.x0, lower.x1, bandBottom, bottom};
            } else {
                a = {upper.x0, upper.x1, top, bandTop};
                b = {left, right, bandTop, bottom};
            }
            // The bounds need no update, since both pieces stay inside the pair's union.
            region.areas[i] = a.Area();
            region.areas[j] = b.Area();
        }
    }
}
