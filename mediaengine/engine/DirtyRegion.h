#pragma once
#include <cstdint>

// Axis-aligned rectangle, x0 and y0 inclusive, x1 and y1 exclusive.
struct DirtyRect {
    int32_t x0, x1, y0, y1;
    bool IsEmpty() const { return x0 == x1 || y0 == y1; }
    int32_t Area() const { return (x1 - x0) * (y1 - y0); }
    bool operator==(const DirtyRect&) const = default;
};

// What was drawn since the region was last emptied: at most three
// rectangles (four only inside AddRect) and their bounding box. Emptied in
// place by setting count and bounds to 0.
struct DirtyRegion {
    uint32_t count = 0;
    int32_t areas[4] = {};
    DirtyRect rects[4] = {};
    DirtyRect bounds = {};
};

// Adds r; a fourth rectangle merges the pair whose union wastes least.
void AddRect(DirtyRegion& region, const DirtyRect& r);
// Merges one pair: with force the least wasteful pair, otherwise only a pair
// whose union is smaller than their two areas. Whether a pair was merged.
bool Merge(DirtyRegion& region, bool force);
void Union(DirtyRegion& destination, const DirtyRegion& source);
void Offset(DirtyRegion& region, int32_t dx, int32_t dy);
// Merges what overlaps enough, then re-cuts every overlapping pair into two
// rectangles that do not overlap.
void Simplify(DirtyRegion& region);
