#pragma once
// The walk of a TrueType glyph's contours (points with on-curve flags) as moves, lines and
// quadratic curves: one walk for every taker, a sink's slots or the scan converter's own
// calls, which take the points in registers.
#include <cstdint>

#include "modules/text/cff/GlyphOutline.h"

namespace fontengine {

// pen.Move(p), pen.Line(p), pen.Quad(control, end), each false to stop; false when one stopped.
template <typename Pen>
__attribute__((always_inline)) inline bool TtWalkContours(Pen& pen, const int32_t* xs, const int32_t* ys,
                                                          const uint8_t* onCurve, const int32_t* ends,
                                                          uint32_t contours) {
    int32_t first = 0;
    auto mid = [](int32_t a, int32_t b) { return int32_t((int64_t(a) + b) / 2); };
    for (uint32_t c = 0; c < contours; first = ends[c] + 1, ++c) {
        const int32_t last = ends[c];
        if (last < first) continue;
        const int32_t n = last - first + 1;
        // The start: the first on-curve point, or the last point, or their midpoint.
        PathPoint start;
        int32_t from;  // index of the first point after the start
        int32_t count;
        if (onCurve[first]) {
            start = PathPoint{xs[first], ys[first]};
            from = 1;
            count = n - 1;
        } else if (onCurve[last]) {
            start = PathPoint{xs[last], ys[last]};
            from = 0;
            count = n - 1;
        } else {
            start = PathPoint{mid(xs[last], xs[first]), mid(ys[last], ys[first])};
            from = 0;
            count = n;
        }
        if (!pen.Move(start)) return false;
        bool pendingControl = false;
        PathPoint control{};
        // from + count is n or n - 1: the points after the start run to the contour's end
        // without wrapping, and the walk closes on the start.
        const int32_t stop = first + from + count;
        for (int32_t i = first + from; i <= stop; ++i) {
            const bool closing = i == stop;
            PathPoint p = start;
            bool on = true;
            if (!closing) {
                p = PathPoint{xs[i], ys[i]};
                on = onCurve[i] != 0;
            }
            if (on) {
                if (pendingControl ? !pen.Quad(control, p) : !pen.Line(p)) return false;
                pendingControl = false;
            } else {
                if (pendingControl && !pen.Quad(control, PathPoint{mid(control.x, p.x), mid(control.y, p.y)}))
                    return false;
                control = p;
                pendingControl = true;
            }
        }
    }
    return true;
}

}  // namespace fontengine
