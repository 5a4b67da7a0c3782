#pragma once
// Curves into lines, for every sink that flattens: the outline builder's line-only outlines
// call their sink's lineTo slot, the scan converter cuts each line into pixels at once.
// A template over what takes the lines, so that the scan converter's many short lines do not
// each go through a slot.
#include <cstdint>

#include "modules/text/cff/GlyphOutline.h"

namespace fontengine {
namespace flattening {

constexpr int kMaxFlattenDepth = 11;
constexpr int32_t kLocalSpan = 0x7F0000;  // 127 units: small enough for 1/256 units in 16 bits
constexpr int kMaxHalvings = 5;
constexpr int32_t kFlatTolerance = 150;  // 1/256 units

// FixedDiv16(v, 3.0), which rounds |v| / 3 half up and keeps the sign, without its general
// division: every curve of a glyph takes four of these.
inline int32_t Third(int32_t v) {
    const int64_t magnitude = v < 0 ? -int64_t(v) : int64_t(v);
    const int32_t q = int32_t((2 * magnitude + 3) / 6);
    return v < 0 ? -q : q;
}

// A third of the way from `from` to `to`; points of a damaged font may lie further apart than
// 32 bits hold, and the point between them always fits.
inline int32_t ThirdToward(int32_t from, int32_t to) {
    const int64_t gap = int64_t(to) - from;
    if (gap >= INT32_MIN && gap <= INT32_MAX) return from + Third(int32_t(gap));
    return int32_t(from + gap / 3);
}

__attribute__((always_inline)) inline PathSegment Raise(const PathSegment& quad) {
    const PathPoint q = quad.p1;
    const PathPoint c1{ThirdToward(q.x, quad.p0.x), ThirdToward(q.y, quad.p0.y)};
    const PathPoint c2{ThirdToward(q.x, quad.p2.x), ThirdToward(q.y, quad.p2.y)};
    return PathSegment{quad.p0, c1, c2, quad.p2, PathCubicTo};
}

// The acceptance test runs on every piece of every curve: kept inline.
__attribute__((always_inline)) inline bool Monotone(int32_t a, int32_t b, int32_t c, int32_t d) {
    return (a <= b && b <= c && c <= d) || (a >= b && b >= c && c >= d);
}

__attribute__((always_inline)) inline bool FlatAxis(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t d1 = b > a ? b - a : a - b, d2 = c > a ? c - a : a - c, d3 = d > a ? d - a : a - d;
    const int32_t e1 = d3 - 3 * d1, e2 = 2 * (d3 - d2) - d2;
    return (e1 < 0 ? -e1 : e1) <= kFlatTolerance && (e2 < 0 ? -e2 : e2) <= kFlatTolerance;
}

// A curve whose control points span less than 127 units, flattened in 1/256 units. The
// coordinates are read and kept one by one: the segment and the halves were written that way,
// and wider reads of them wait until those writes have landed. line(end) takes each line from
// the one before (from the segment's start first); false stops.
// inX and inY are the control points' coordinates, minX and minY their least.
template <typename Line>
__attribute__((always_inline)) inline bool FlattenLocal(const int32_t inX[4], const int32_t inY[4], int32_t minX,
                                                        int32_t minY, Line& line) {
    constexpr int kSlots = kMaxHalvings + 2;
    int32_t xs[kSlots][4], ys[kSlots][4], levels[kSlots];
    for (int i = 0; i < 4; ++i) {
        xs[0][i] = (inX[i] - minX) >> 8;
        ys[0][i] = (inY[i] - minY) >> 8;
    }
    levels[0] = 0;
    int top = 1;
    auto mid = [](int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); };
    auto halve = [&mid](int32_t* v, int32_t* left) {
        const int32_t ab = mid(v[0], v[1]), bc = mid(v[1], v[2]), cd = mid(v[2], v[3]);
        const int32_t abc = mid(ab, bc), bcd = mid(bc, cd), abcd = mid(abc, bcd);
        left[0] = v[0], left[1] = ab, left[2] = abc, left[3] = abcd;
        v[0] = abcd, v[1] = bcd, v[2] = cd;
    };
    while (top > 0) {
        const int t = --top;
        int32_t* x = xs[t];
        int32_t* y = ys[t];
        if (levels[t] < kMaxHalvings && !(Monotone(x[0], x[1], x[2], x[3]) && Monotone(y[0], y[1], y[2], y[3]) &&
                                          FlatAxis(x[0], x[1], x[2], x[3]) && FlatAxis(y[0], y[1], y[2], y[3]))) {
            // Halved at t = 1/2: the right half stays in this slot, the left goes above it
            // and is taken first.
            int32_t* lx = xs[t + 1];
            int32_t* ly = ys[t + 1];
            halve(x, lx);
            halve(y, ly);
            levels[t] = levels[t + 1] = levels[t] + 1;
            top = t + 2;
            continue;
        }
        const PathPoint end = top == 0 ? PathPoint{inX[3], inY[3]} : PathPoint{(x[3] << 8) + minX, (y[3] << 8) + minY};
        if (!line(end)) return false;
    }
    return true;
}

// Halves a cubic at t = 1/2.
inline void Halve(const PathPoint in[4], PathPoint left[4], PathPoint right[4]) {
    auto mid = [](PathPoint a, PathPoint b) {
        return PathPoint{int32_t((int64_t(a.x) + b.x) >> 1), int32_t((int64_t(a.y) + b.y) >> 1)};
    };
    const PathPoint ab = mid(in[0], in[1]), bc = mid(in[1], in[2]), cd = mid(in[2], in[3]);
    const PathPoint abc = mid(ab, bc), bcd = mid(bc, cd), abcd = mid(abc, bcd);
    left[0] = in[0], left[1] = ab, left[2] = abc, left[3] = abcd;
    right[0] = abcd, right[1] = bcd, right[2] = cd, right[3] = in[3];
}

// The cubic into lines: wide curves are halved until their control points span less than 127
// units, then flattened locally; false when depth runs out or line refuses.
template <typename Line>
bool FlattenCubicWith(const PathSegment* segment, int depth, Line& line) {
    if (depth >= kMaxFlattenDepth) return false;
    const int32_t xs[4] = {segment->p0.x, segment->p1.x, segment->p2.x, segment->p3.x};
    const int32_t ys[4] = {segment->p0.y, segment->p1.y, segment->p2.y, segment->p3.y};
    // Least and greatest as pairs of independent comparisons, not one chain of four.
    auto least = [](int32_t a, int32_t b) { return a < b ? a : b; };
    auto most = [](int32_t a, int32_t b) { return a < b ? b : a; };
    const int32_t minX = least(least(xs[0], xs[1]), least(xs[2], xs[3]));
    const int32_t maxX = most(most(xs[0], xs[1]), most(xs[2], xs[3]));
    const int32_t minY = least(least(ys[0], ys[1]), least(ys[2], ys[3]));
    const int32_t maxY = most(most(ys[0], ys[1]), most(ys[2], ys[3]));
    if (int64_t(maxX) - minX < kLocalSpan && int64_t(maxY) - minY < kLocalSpan)
        return FlattenLocal(xs, ys, minX, minY, line);
    const PathPoint p[4] = {segment->p0, segment->p1, segment->p2, segment->p3};
    PathPoint left[4], right[4];
    Halve(p, left, right);
    const PathSegment first{left[0], left[1], left[2], left[3], PathCubicTo};
    const PathSegment second{right[0], right[1], right[2], right[3], PathCubicTo};
    return FlattenCubicWith(&first, depth + 1, line) && FlattenCubicWith(&second, depth + 1, line);
}

// The scan converter's curves are cut into n lines of equal steps in t, n taken once from the
// curve's size instead of testing every half for flatness: each step's second differences are
// the curve's over n squared, and a line's distance from its stretch of curve follows them.
// The count keeps a quadratic's second difference, and a cubic's control points' offsets from
// its chord's thirds (at most three times its second differences), within the halving's
// tolerance, so no curve is cut more coarsely or into more lines than halving would cut it.
// The points are the curve's own, rounded to the nearest unit.
constexpr int32_t kMaxUniformSteps = 4096;

// The least n with n * n * kLimit >= bend: a glyph's curves at text sizes take a few steps,
// found by comparisons, where a square root and its division cost more than the curve's lines.
constexpr int32_t kFewSteps = 16;
inline int32_t UniformSteps(uint64_t bend) {
    constexpr uint64_t kLimit = uint64_t(kFlatTolerance) << 8;  // in 16.16 units
    if (bend <= kLimit) return 1;
    if (bend <= uint64_t(kFewSteps) * kFewSteps * kLimit) {
        int32_t n = 2;
        while (uint64_t(n) * uint64_t(n) * kLimit < bend) ++n;
        return n;
    }
    int32_t n = int32_t(__builtin_sqrt(double(bend) / double(kLimit)));
    if (uint64_t(n) * uint64_t(n) * kLimit < bend) ++n;
    return n < kMaxUniformSteps ? n : kMaxUniformSteps;
}

// 1 / n for the step counts UniformSteps finds by comparison, rounded as the division rounds.
struct StepReciprocals {
    double of[kFewSteps + 1];
    constexpr StepReciprocals() : of() {
        for (int32_t n = 1; n <= kFewSteps; ++n) of[n] = 1.0 / n;
    }
};
inline constexpr StepReciprocals kStepReciprocals{};
inline double StepOf(int32_t n) { return n <= kFewSteps ? kStepReciprocals.of[n] : 1.0 / n; }

__attribute__((always_inline)) inline uint64_t Bend(int64_t a, int64_t b, int64_t c) {
    const int64_t d = a - 2 * b + c;
    return uint64_t(d < 0 ? -d : d);
}

// The curve's points lie among its control points, but a damaged font's may be far apart.
// floor(v + 0.5) through a truncating conversion: without a rounding instruction in the base
// instruction set, floor takes a longer sequence on every point of every curve.
__attribute__((always_inline)) inline int32_t Nearest(double v) {
    const double w = v + 0.5;
    if (w >= 2147483647.0) return INT32_MAX;
    if (w < -2147483647.0) return INT32_MIN;
    const int32_t t = int32_t(w);
    // The step down as a subtraction: a branch on it follows the curves' signs and misses.
    return t - int32_t(double(t) > w);
}

// The quadratic p0, p1, p2 into lines; line(end) takes each (from p0 first); false stops.
template <typename Line>
__attribute__((always_inline)) inline bool FlattenQuadUniform(PathPoint p0, PathPoint p1, PathPoint p2, Line& line) {
    const uint64_t bx = Bend(p0.x, p1.x, p2.x), by = Bend(p0.y, p1.y, p2.y);
    const int32_t n = UniformSteps(bx > by ? bx : by);
    if (n == 2) {
        // The one point between, at t = 1/2, is exactly (p0 + 2 p1 + p2) / 4 in the doubles below,
        // and the nearest unit to it is found in integers, clamps included (it lies within the
        // control points' range). Most small curves of a glyph at text sizes take two steps.
        auto half = [](int64_t a, int64_t b, int64_t c) { return int32_t((a + 2 * b + c + 2) >> 2); };
        if (!line(PathPoint{half(p0.x, p1.x, p2.x), half(p0.y, p1.y, p2.y)})) return false;
    } else if (n > 1) {
        // P(t) = p0 + 2 t (p1 - p0) + t^2 (p0 - 2 p1 + p2)
        const double ax = double(p0.x) - 2.0 * p1.x + p2.x, ay = double(p0.y) - 2.0 * p1.y + p2.y;
        const double vx = 2.0 * (double(p1.x) - p0.x), vy = 2.0 * (double(p1.y) - p0.y);
        const double step = StepOf(n);
        for (int32_t i = 1; i < n; ++i) {
            const double t = i * step;
            if (!line(PathPoint{Nearest(p0.x + t * (vx + t * ax)), Nearest(p0.y + t * (vy + t * ay))})) return false;
        }
    }
    return line(p2);
}

// The cubic p0 ... p3 into lines, likewise.
template <typename Line>
__attribute__((always_inline)) inline bool FlattenCubicUniform(const PathSegment& c, Line& line) {
    auto most = [](uint64_t a, uint64_t b) { return a < b ? b : a; };
    const uint64_t bend = most(most(Bend(c.p0.x, c.p1.x, c.p2.x), Bend(c.p1.x, c.p2.x, c.p3.x)),
                               most(Bend(c.p0.y, c.p1.y, c.p2.y), Bend(c.p1.y, c.p2.y, c.p3.y)));
    const int32_t n = UniformSteps(3 * bend);
    if (n > 1) {
        // P(t) = p0 + 3 t (p1 - p0) + 3 t^2 (p0 - 2 p1 + p2) + t^3 (p3 - p0 + 3 (p1 - p2))
        const double bx = 3.0 * (double(c.p1.x) - c.p0.x), by = 3.0 * (double(c.p1.y) - c.p0.y);
        const double cx = 3.0 * (double(c.p0.x) - 2.0 * c.p1.x + c.p2.x), cy = 3.0 * (double(c.p0.y) - 2.0 * c.p1.y + c.p2.y);
        const double dx = double(c.p3.x) - c.p0.x + 3.0 * (double(c.p1.x) - c.p2.x);
        const double dy = double(c.p3.y) - c.p0.y + 3.0 * (double(c.p1.y) - c.p2.y);
        const double step = StepOf(n);
        for (int32_t i = 1; i < n; ++i) {
            const double t = i * step;
            if (!line(PathPoint{Nearest(c.p0.x + t * (bx + t * (cx + t * dx))),
                                Nearest(c.p0.y + t * (by + t * (cy + t * dy)))}))
                return false;
        }
    }
    return line(c.p3);
}

}  // namespace flattening
}  // namespace fontengine
