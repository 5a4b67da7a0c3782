#include "modules/text/cff/OutlineBuilder.h"

#include <cstdint>

#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace outlinebuilder {
namespace {

constexpr int kWordsPerRecord = 7;  // a cubic: the kind and three points
constexpr int kMaxFlattenDepth = 11;
constexpr int32_t kLocalSpan = 0x7F0000;  // 127 units: small enough for 1/256 units in 16 bits
constexpr int kMaxHalvings = 5;
constexpr int32_t kFlatTolerance = 150;  // 1/256 units

OutlineBuilder* Self(OutlineSink* sink) { return reinterpret_cast<OutlineBuilder*>(sink); }

// FixedDiv16(v, 3.0), which rounds |v| / 3 half up and keeps the sign, without its general
// division: every curve of a glyph takes four of these.
int32_t Third(int32_t v) {
    const int64_t magnitude = v < 0 ? -int64_t(v) : int64_t(v);
    const int32_t q = int32_t((2 * magnitude + 3) / 6);
    return v < 0 ? -q : q;
}

// A third of the way from `from` to `to`; points of a damaged font may lie further apart than
// 32 bits hold, and the point between them always fits.
int32_t ThirdToward(int32_t from, int32_t to) {
    const int64_t gap = int64_t(to) - from;
    if (gap >= INT32_MIN && gap <= INT32_MAX) return from + Third(int32_t(gap));
    return int32_t(from + gap / 3);
}

int QuadToCubic(OutlineSink* sink, const PathSegment* segment) {
    const PathSegment cubic = RaiseQuadratic(*segment);
    return sink->moveTo(sink, &cubic);
}

int QuadToLines(OutlineSink* sink, const PathSegment* segment) {
    if (FlattenQuadratic(sink, segment)) return 1;
    SetEngineStatus(Self(sink)->status, outlinestatus::kFlatten);
    return 0;
}

int CubicToLines(OutlineSink* sink, const PathSegment* segment) {
    if (FlattenCubic(sink, segment, 0)) return 1;
    SetEngineStatus(Self(sink)->status, outlinestatus::kFlatten);
    return 0;
}

// The cubic's power-basis form on one axis, evaluated with Horner's rule in 16.16.
struct Axis {
    int32_t c0, a1, a2, a3;
    int32_t At(int32_t t) const { return c0 + FixedMul16(t, a1 + FixedMul16(t, a2 + FixedMul16(t, a3))); }
    int32_t Slope(int32_t t) const { return a1 + FixedMul16(t, 2 * a2 + FixedMul16(t, 3 * a3)); }
};

Axis AxisOf(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return Axis{p0, 3 * (p1 - p0), 3 * (p0 - 2 * p1 + p2), p3 - 3 * p2 + 3 * p1 - p0};
}

// The thresholds 10 k^3 for k = 2 ... 14 that decide the number of quadratics.
constexpr int32_t kPieceThresholds[] = {1,    80,    270,   640,   1250,  2160,  3430, 5120,
                                        7290, 10000, 13310, 17280, 21970, 27440, 65535};

int CubicToQuads(OutlineSink* sink, const PathSegment* segment) {
    const Axis x = AxisOf(segment->p0.x, segment->p1.x, segment->p2.x, segment->p3.x);
    const Axis y = AxisOf(segment->p0.y, segment->p1.y, segment->p2.y, segment->p3.y);
    auto abs = [](int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); };
    const int64_t d = ((abs(x.a3) > abs(y.a3) ? abs(x.a3) : abs(y.a3)) + 0xFFFF) >> 16;
    int n = 1;
    for (int32_t threshold : kPieceThresholds)
        if (threshold < d) ++n;
    const int32_t h = FixedDiv16(0x10000, n << 16);
    PathPoint start = segment->p0;
    int32_t t0 = 0;
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        const int32_t t1 = last ? 0x10000 : t0 + h;
        PathPoint end = last ? segment->p3 : PathPoint{x.At(t1) & ~1, y.At(t1) & ~1};
        const int32_t quarterH = h / 4;
        const PathPoint control{
            (x.At(t0) + (last ? segment->p3.x : x.At(t1))) / 2 + FixedMul16(x.Slope(t0) - x.Slope(t1), quarterH),
            (y.At(t0) + (last ? segment->p3.y : y.At(t1))) / 2 + FixedMul16(y.Slope(t0) - y.Slope(t1), quarterH)};
        const PathSegment quad{start, control, end, PathPoint{0, 0}, PathQuadTo};
        if (!sink->quadTo(sink, &quad)) return 0;
        start = end;
        t0 = t1;
    }
    return 1;
}

// Halves a cubic at t = 1/2.
void Halve(const PathPoint in[4], PathPoint left[4], PathPoint right[4]) {
    auto mid = [](PathPoint a, PathPoint b) {
        return PathPoint{int32_t((int64_t(a.x) + b.x) >> 1), int32_t((int64_t(a.y) + b.y) >> 1)};
    };
    const PathPoint ab = mid(in[0], in[1]), bc = mid(in[1], in[2]), cd = mid(in[2], in[3]);
    const PathPoint abc = mid(ab, bc), bcd = mid(bc, cd), abcd = mid(abc, bcd);
    left[0] = in[0], left[1] = ab, left[2] = abc, left[3] = abcd;
    right[0] = abcd, right[1] = bcd, right[2] = cd, right[3] = in[3];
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
// and wider reads of them wait until those writes have landed.
bool FlattenLocal(OutlineSink* sink, const PathSegment* s) {
    const int32_t inX[4] = {s->p0.x, s->p1.x, s->p2.x, s->p3.x};
    const int32_t inY[4] = {s->p0.y, s->p1.y, s->p2.y, s->p3.y};
    int32_t minX = inX[0], minY = inY[0];
    for (int i = 0; i < 4; ++i) {
        if (inX[i] < minX) minX = inX[i];
        if (inY[i] < minY) minY = inY[i];
    }
    constexpr int kSlots = kMaxHalvings + 2;
    int32_t xs[kSlots][4], ys[kSlots][4], levels[kSlots];
    for (int i = 0; i < 4; ++i) {
        xs[0][i] = (inX[i] - minX) >> 8;
        ys[0][i] = (inY[i] - minY) >> 8;
    }
    levels[0] = 0;
    int top = 1;
    PathPoint current{inX[0], inY[0]};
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
        const PathSegment line{current, end, PathPoint{}, PathPoint{}, PathLineTo};
        if (!sink->lineTo(sink, &line)) return false;
        current = end;
    }
    return true;
}

}  // namespace
}  // namespace outlinebuilder

void ResetBounds(OutlineBounds* bounds) {
    *bounds = OutlineBounds{0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000000u), int32_t(0x80000000u)};
}

// Inline into FlattenQuadratic, which every curve of a TrueType glyph drawn into an image takes.
__attribute__((always_inline)) inline PathSegment RaiseQuadraticInline(const PathSegment& quad) {
    using namespace outlinebuilder;
    const PathPoint q = quad.p1;
    const PathPoint c1{ThirdToward(q.x, quad.p0.x), ThirdToward(q.y, quad.p0.y)};
    const PathPoint c2{ThirdToward(q.x, quad.p2.x), ThirdToward(q.y, quad.p2.y)};
    return PathSegment{quad.p0, c1, c2, quad.p2, PathCubicTo};
}

PathSegment RaiseQuadratic(const PathSegment& quad) { return RaiseQuadraticInline(quad); }

bool FlattenCubic(OutlineSink* sink, const PathSegment* segment, int depth) {
    using namespace outlinebuilder;
    if (depth >= kMaxFlattenDepth) return false;
    const int32_t xs[4] = {segment->p0.x, segment->p1.x, segment->p2.x, segment->p3.x};
    const int32_t ys[4] = {segment->p0.y, segment->p1.y, segment->p2.y, segment->p3.y};
    int64_t minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
    for (int i = 0; i < 4; ++i) {
        minX = xs[i] < minX ? xs[i] : minX;
        maxX = xs[i] > maxX ? xs[i] : maxX;
        minY = ys[i] < minY ? ys[i] : minY;
        maxY = ys[i] > maxY ? ys[i] : maxY;
    }
    if (maxX - minX < kLocalSpan && maxY - minY < kLocalSpan) return FlattenLocal(sink, segment);
    const PathPoint p[4] = {segment->p0, segment->p1, segment->p2, segment->p3};
    PathPoint left[4], right[4];
    Halve(p, left, right);
    const PathSegment first{left[0], left[1], left[2], left[3], PathCubicTo};
    const PathSegment second{right[0], right[1], right[2], right[3], PathCubicTo};
    return FlattenCubic(sink, &first, depth + 1) && FlattenCubic(sink, &second, depth + 1);
}

bool FlattenQuadratic(OutlineSink* sink, const PathSegment* quad) {
    const PathSegment cubic = RaiseQuadraticInline(*quad);
    return FlattenCubic(sink, &cubic, 0);
}

void OutlineBuilder::Init(OutlineBuilder* builder, FontEngineAllocator* allocator, EngineStatus* status) {
    *builder = OutlineBuilder{};
    builder->allocator = allocator;
    builder->status = status;
    builder->overflowWords.Init(allocator, status, sizeof(int32_t));
    ResetBounds(&builder->sink.bounds);
}

void OutlineBuilder::Free(OutlineBuilder* builder) { builder->overflowWords.Free(); }

void OutlineBuilder::Begin(OutlineBuilder* builder, GlyphOutline* outline, int32_t kind) {
    using namespace outlinebuilder;
    builder->outline = outline;
    builder->begin = builder->cursor = outline->words;
    builder->end = outline->words == nullptr ? nullptr : outline->words + outline->wordCapacity / 4;
    builder->overflow = false;
    builder->overflowWords.Clear();
    ResetBounds(&builder->sink.bounds);
    builder->sink.windingSum = 0;
    outline->moveCount = outline->lineCount = outline->quadCount = outline->cubicCount = 0;
    builder->sink.moveTo = Store;
    builder->sink.lineTo = Store;
    builder->sink.quadTo = kind == kOutlineCubic ? QuadToCubic : kind == kOutlineLines ? QuadToLines : Store;
    builder->sink.cubicTo = kind == kOutlineQuadratic ? CubicToQuads : kind == kOutlineLines ? CubicToLines : Store;
}

int OutlineBuilder::Store(OutlineSink* sink, const PathSegment* segment) {
    using namespace outlinebuilder;
    OutlineBuilder* b = Self(sink);
    const int kind = segment->kind;
    const int points = kind == PathQuadTo ? 2 : kind == PathCubicTo ? 3 : 1;
    int32_t words[kWordsPerRecord] = {kind,          segment->p1.x, segment->p1.y, segment->p2.x,
                                      segment->p2.y, segment->p3.x, segment->p3.y};
    if (kind == PathMoveTo || kind == PathLineTo) words[1] = segment->p1.x, words[2] = segment->p1.y;
    const int n = 1 + 2 * points;
    // Straight into the caller's buffer while a whole record still fits.
    if (!b->overflow) {
        if (b->cursor != nullptr && b->cursor + kWordsPerRecord < b->end) {
            for (int i = 0; i < n; ++i) b->cursor[i] = words[i];
            b->cursor += n;
        } else {
            b->overflow = true;
        }
    }
    // The rest of the glyph goes to the overflow array.
    if (b->overflow) {
        for (int i = 0; i < n; ++i)
            if (!b->overflowWords.Append(&words[i])) return 0;
    }
    GlyphOutline* o = b->outline;
    switch (kind) {
        case PathMoveTo:
            ++o->moveCount;
            break;
        case PathLineTo:
            ++o->lineCount;
            ExtendBounds(&b->sink.bounds, segment->p1);
            break;
        case PathQuadTo:
            ++o->quadCount;
            ExtendBounds(&b->sink.bounds, segment->p1);
            ExtendBounds(&b->sink.bounds, segment->p2);
            break;
        default:
            ++o->cubicCount;
            ExtendBounds(&b->sink.bounds, segment->p1);
            ExtendBounds(&b->sink.bounds, segment->p2);
            ExtendBounds(&b->sink.bounds, segment->p3);
            break;
    }
    return 1;
}

void OutlineBuilder::Finish(OutlineBuilder* builder, FontEngineAllocator* clientAllocator, GlyphOutline* outline) {
    const int32_t buffered = builder->begin == nullptr ? 0 : int32_t(builder->cursor - builder->begin);
    const uint32_t n = builder->overflowWords.count;
    if (n > 0) {
        const size_t bytes = (size_t(buffered) + n) * sizeof(int32_t);
        void* grown =
            clientAllocator == nullptr ? nullptr : clientAllocator->Reallocate(clientAllocator, outline->words, bytes);
        if (grown == nullptr) {
            SetEngineStatus(builder->status, outlinestatus::kClientResize);
            return;
        }
        outline->words = static_cast<int32_t*>(grown);
        CopyBytesChecked(outline->words + buffered, n * sizeof(int32_t), builder->overflowWords.data,
                         n * sizeof(int32_t));
        outline->wordCapacity = bytes;
    }
    outline->wordCount = buffered + int32_t(n);
}

}  // namespace fontengine
