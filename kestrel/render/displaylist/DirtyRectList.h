#pragma once
// The areas to repaint in one frame: at most four rectangles, merged by least wasted area.
#include <cstdint>

#include "core/SRECT.h"

struct DirtyRectList {
    static constexpr int32_t kMaxRects = 4;

    SRECT rects[kMaxRects];
    // (xmax - xmin) * (ymax - ymin) of each valid rectangle, in 32-bit arithmetic.
    int32_t areas[kMaxRects] = {0, 0, 0, 0};
    int32_t count = 0;

    void Clear() { count = 0; }
    // Appends without merging; the caller keeps count below kMaxRects.
    void Append(const SRECT& r);
    // Merges the pair whose union wastes the least area: with `force` always (a full list
    // drops a rectangle), otherwise only when the union saves area. True when merged.
    bool MergeCheapestPair(bool force);
    // Merges while that saves area, then splits overlapping pairs into pieces that do not
    // overlap; pieces that leave less than an eighth of the rectangle around them uncovered
    // become that one rectangle (each piece is a walk of the tree and a paint of its own,
    // which costs more than the few pixels between them). Returns the count.
    int32_t Coalesce();
    void JoinWhenNearlyFull();
};
