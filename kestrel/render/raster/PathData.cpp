/*
 * Stores drawing commands and coordinates in growable arrays and computes their bounds. Buffer
 * bytes are reported to a garbage collector when one is set, so growing and freeing have to use
 * the same capacity figures. Appending hands out space that the caller fills afterwards. The path
 * walk moves through commands and values with two cursors in step, carries a pen between segments,
 * and adds a segment to the fill bounds as it is and to the stroke bounds widened by the outset.
 */
#include "kestrel/render/raster/PathData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gc/GC.h"
#include "kestrel/render/shape/Curve.h"

int32_t PathCommandPoints(int32_t command) {
    // The wide forms hold two points although PathBounds uses the second alone; counting both
    // keeps its value cursor aligned.
    static const int32_t kPoints[7] = {0, 1, 1, 2, 2, 2, 3};
    return command >= 0 && command <= 6 ? kPoints[command] : 0;
}

template <typename T>
bool PathArray<T>::Reserve(uint32_t n) {
    if (n < 4) n = 4;
    if (capacity >= n) return true;
    // Adds a quarter as spare room: 161 elements get 201 slots. The 64-bit sum lets the 2^28 limit
    // catch huge requests. When that check or malloc fails, the old buffer and count are
    // untouched.
    uint64_t cap = uint64_t(n) + n / 4;
    if (cap > (uint64_t(1) << 28)) return false;
    T* p = static_cast<T*>(std::malloc(size_t(cap) * sizeof(T)));
    if (!p) return false;
    if (count > 0) std::memcpy(p, data, size_t(count) * sizeof(T));
    if (gc) {
        gc->signalDependentAlloc(size_t(cap) * sizeof(T), 0);
        if (capacity) gc->signalDependentFree(size_t(capacity) * sizeof(T), 0);
    }
    std::free(data);
    data = p;
    capacity = uint32_t(cap);
    return true;
}

template <typename T>
T* PathArray<T>::Append(int32_t n, int32_t* first, int32_t* end) {
    // A failure leaves count, *first and *end unchanged. The returned slots are uninitialised, and
    // the pointer lasts until the array next grows, since Reserve moves the data.
    if (n < 0 || int64_t(count) + n > INT32_MAX || !Reserve(uint32_t(count + n))) return nullptr;
    T* p = data + count;
    if (first) *first = count;
    count += n;
    if (end) *end = count;
    return p;
}

template <typename T>
void PathArray<T>::Free() {
    if (gc && capacity) gc->signalDependentFree(size_t(capacity) * sizeof(T), 0);
    std::free(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

template struct PathArray<int32_t>;
template struct PathArray<float>;

PathData::PathData(corvex::GC* collector) {
    // The collector is set before the first Reserve; otherwise Free would withdraw bytes that were
    // never booked.
    commands.gc = values.gc = floats.gc = collector;
    commands.Reserve(kInitialRequest);
    values.Reserve(kInitialRequest);
    floats.Reserve(kInitialRequest);
}

PathData::~PathData() {
    commands.Free();
    values.Free();
    floats.Free();
}

// The buffers and their bookings stay for reuse.
void PathData::Clear() { commands.count = values.count = floats.count = 0; }

PathData* PathData::Copy(corvex::GC* collector) const {
    auto* c = new PathData(collector);
    auto copy = [](auto& dst, const auto& src) {
        auto* p = dst.Append(src.count, nullptr, nullptr);
        if (p && src.count) std::memcpy(p, src.data, size_t(src.count) * sizeof(*src.data));
    };
    copy(c->commands, commands);
    copy(c->values, values);
    copy(c->floats, floats);
    return c;
}

int32_t StrokeOutset(int32_t w, int32_t m) {
    // Half the width times 1 plus the 8.8 limit: w = 20 and m = 768 give 20 * 1024 / 512 = 40.
    // Half the width rounded up is the minimum, so w = 5 and m = 1 yield 3 instead of the
    // truncated 2.
    int32_t e = int32_t((int64_t(w) * (int64_t(m) + 256)) / 512);
    int32_t h = int32_t((int64_t(w) + 1) / 2);
    return (m <= 0 || e < h) ? h : e;
}

void AddToBounds(SRECT* r, int32_t x, int32_t y) {
    if (r->IsEmpty()) {
        *r = SRECT::Make(x, x, y, y);
        return;
    }
    r->xmin = std::min(r->xmin, x);
    r->xmax = std::max(r->xmax, x);
    r->ymin = std::min(r->ymin, y);
    r->ymax = std::max(r->ymax, y);
}

namespace {

int32_t RoundEven(float v) {
    // NaN becomes 0, and the clamp keeps the conversion inside int32. In the default rounding mode
    // halves go to the even neighbour: 2.5 to 2, 3.5 to 4.
    if (!(v == v)) return 0;
    return int32_t(std::nearbyint(std::clamp(v, -1e9f, 1e9f)));
}

void AddRect(SRECT* dst, const SRECT& r) {
    if (r.IsEmpty()) return;
    AddToBounds(dst, r.xmin, r.ymin);
    AddToBounds(dst, r.xmax, r.ymax);
}

SRECT Grow(SRECT r, int32_t by) {
    // An empty rectangle stays empty, so the outset does not create an area where nothing was
    // drawn.
    if (r.IsEmpty()) return r;
    r.xmin -= by;
    r.ymin -= by;
    r.xmax += by;
    r.ymax += by;
    if (r.xmin > r.xmax || r.ymin > r.ymax) r.SetEmpty();
    return r;
}

// Bounds of a cubic through the roots of its derivative on each axis.
SRECT CubicBounds(const double p[8]) {
    SRECT r;
    auto at = [&](double t, int axis) {
        double u = 1 - t;
        return u * u * u * p[axis] + 3 * u * u * t * p[2 + axis] + 3 * u * t * t * p[4 + axis] + t * t * t * p[6 + axis];
    };
    auto add = [&](double t) { AddToBounds(&r, RoundEven(float(at(t, 0))), RoundEven(float(at(t, 1)))); };
    add(0);
    add(1);
    for (int axis = 0; axis < 2; ++axis) {
        // With x at 0, 100, 100, 0 these are a = 0, b = -200 and c = 100, so t = 0.5 and the bound
        // is 75, tighter than the control points' 100.
        double a = -p[axis] + 3 * p[2 + axis] - 3 * p[4 + axis] + p[6 + axis];
        double b = 2 * (p[axis] - 2 * p[2 + axis] + p[4 + axis]);
        double c = p[2 + axis] - p[axis];
        // Derivative / 3: a t^2 + b t + c.
        if (std::fabs(a) < 1e-12) {
            if (b != 0) {
                double t = -c / b;
                if (t > 0 && t < 1) add(t);
            }
            continue;
        }
        double disc = b * b - 4 * a * c;
        if (disc < 0) continue;
        double s = std::sqrt(disc);
        for (double t : {(-b + s) / (2 * a), (-b - s) / (2 * a)})
            if (t > 0 && t < 1) add(t);
    }
    return r;
}

}  // namespace

PenPosition PathData::PathBounds(const PathRange& range, int32_t lineWidth, int32_t miterLimit, int32_t movieVersion,
                                 SRECT* fill, SRECT* stroke, PenPosition pen) const {
    int32_t outset = StrokeOutset(lineWidth, miterLimit);
    int32_t c = std::max(range.firstCommand, 0), v = std::max(range.firstValue, 0);
    int32_t endC = std::min(range.endCommand, commands.count), endV = std::min(range.endValue, values.count);
    auto addSegment = [&](const SRECT& seg) {
        AddRect(fill, seg);
        AddRect(stroke, Grow(seg, outset));
    };
    for (; c < endC; ++c) {
        int32_t cmd = commands.data[c];
        // An unknown command gives no count of values to skip, so the walk ends and keeps the
        // bounds gathered so far.
        if (cmd < 0 || cmd > 6) break;
        int32_t need = 2 * PathCommandPoints(cmd);
        if (int64_t(v) + need > endV) break;
        const float* q = values.data + v;
        // Advanced before the switch, so a command that draws nothing still consumes its values.
        v += need;
        switch (cmd) {
            case kPathMoveTo: pen = {q[0], q[1]}; break;
            case kPathWideMoveTo: pen = {q[2], q[3]}; break;
            case kPathLineTo:
            case kPathWideLineTo: {
                const float* p = cmd == kPathLineTo ? q : q + 2;
                SRECT seg;
                AddToBounds(&seg, RoundEven(pen.x), RoundEven(pen.y));
                AddToBounds(&seg, RoundEven(p[0]), RoundEven(p[1]));
                addSegment(seg);
                pen = {p[0], p[1]};
                break;
            }
            case kPathCurveTo:
                addSegment(kshape::SCurve::Set(SPOINT{RoundEven(pen.x), RoundEven(pen.y)},
                                               SPOINT{RoundEven(q[0]), RoundEven(q[1])},
                                               SPOINT{RoundEven(q[2]), RoundEven(q[3])})
                               .TightBounds());
                pen = {q[2], q[3]};
                break;
            case kPathCubicCurveTo:
                // Below version 13 a cubic adds nothing and leaves the pen in place.
                if (movieVersion >= 13) {
                    const double p[8] = {pen.x, pen.y, q[0], q[1], q[2], q[3], q[4], q[5]};
                    addSegment(CubicBounds(p));
                    pen = {q[4], q[5]};
                }
                break;
            default: break;
        }
    }
    return pen;
}

void PathData::MeshBounds(const float* vertices, int32_t first, int32_t end, int32_t lineWidth, int32_t miterLimit,
                          SRECT* fill, SRECT* stroke) {
    if (!vertices) return;
    // first and end count floats, not vertices, and an odd float at the end is ignored. The growth
    // after the loop also widens whatever *stroke held on entry.
    for (int32_t i = std::max(first, 0); i + 1 < end; i += 2) {
        int32_t x = RoundEven(vertices[i]), y = RoundEven(vertices[i + 1]);
        AddToBounds(fill, x, y);
        AddToBounds(stroke, x, y);
    }
    *stroke = Grow(*stroke, StrokeOutset(lineWidth, miterLimit));
}
