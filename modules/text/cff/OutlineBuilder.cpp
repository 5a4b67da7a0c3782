/*
 * Turns path segments into flat word records and, where the requested outline kind differs from
 * the incoming curves, converts the curves first. Begin picks the sink's four functions; the
 * converters feed their results back through the same sink, and everything ends in Store. Store
 * fills the caller's buffer until a record might not fit, then sends the rest of the glyph to an
 * overflow array, which Finish appends to the caller's buffer. The order is Init once, then Begin,
 * the segments and Finish for each glyph, and Free at the end.
 */
#include "modules/text/cff/OutlineBuilder.h"

#include <cstdint>

#include "modules/text/cff/CurveFlattening.h"
#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace outlinebuilder {
namespace {

constexpr int kWordsPerRecord = 7;  // a cubic: the kind and three points

// The cast holds only while the sink is the builder's first field.
OutlineBuilder* Self(OutlineSink* sink) { return reinterpret_cast<OutlineBuilder*>(sink); }

int QuadToCubic(OutlineSink* sink, const PathSegment* segment) {
    const PathSegment cubic = RaiseQuadratic(*segment);
    // moveTo is Store in every mode, and Store goes by the segment's kind rather than by the slot
    // it was called through, so this writes a cubic record.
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

// Expands the Bernstein form into powers of t. Evenly spaced points 0, 1, 2, 3 give a1 = 3 and a2
// = a3 = 0, a straight line at constant speed.
Axis AxisOf(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    return Axis{p0, 3 * (p1 - p0), 3 * (p0 - 2 * p1 + p2), p3 - 3 * p2 + 3 * p1 - p0};
}

// The thresholds 10 k^3 for k = 2 ... 14 that decide the number of quadratics.
constexpr int32_t kPieceThresholds[] = {1,    80,    270,   640,   1250,  2160,  3430, 5120,
                                        7290, 10000, 13310, 17280, 21970, 27440, 65535};

// Splits the cubic into n pieces of equal parameter length and sends one quadratic for each. The
// cubic term alone sets n, because a curve without it already is a quadratic. A failed quadTo
// stops the loop, but the pieces sent before it stay in the outline.
int CubicToQuads(OutlineSink* sink, const PathSegment* segment) {
    const Axis x = AxisOf(segment->p0.x, segment->p1.x, segment->p2.x, segment->p3.x);
    const Axis y = AxisOf(segment->p0.y, segment->p1.y, segment->p2.y, segment->p3.y);
    auto abs = [](int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); };
    // The larger cubic coefficient of the two axes, rounded up to whole units. A value of 100
    // passes the thresholds 1 and 80, so n is 3; a value of 1 or less leaves n at 1.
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
        // The last piece ends exactly on p3 at t = 1, so rounding in h or in the evaluation can't
        // open a gap before the next segment. Inner joints have their lowest bit cleared.
        PathPoint end = last ? segment->p3 : PathPoint{x.At(t1) & ~1, y.At(t1) & ~1};
        const int32_t quarterH = h / 4;
        // The mean of two estimates, the start point plus half a step along its slope and the end
        // point minus half a step along its slope. That is the midpoint plus the slope difference
        // times h / 4. With n = 1 it comes to (3 (p1 + p2) - (p0 + p3)) / 4, or 1.5 for 0, 1, 2,
        // 3.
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

}  // namespace
}  // namespace outlinebuilder

// Inverted limits, so the first point passed to ExtendBounds replaces all four.
void ResetBounds(OutlineBounds* bounds) {
    *bounds = OutlineBounds{0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000000u), int32_t(0x80000000u)};
}

PathSegment RaiseQuadratic(const PathSegment& quad) { return flattening::Raise(quad); }

bool FlattenCubic(OutlineSink* sink, const PathSegment* segment, int depth) {
    PathPoint current = segment->p0;
    // Carries the current point along, so each line starts where the one before it ended.
    auto line = [sink, &current](PathPoint end) {
        const PathSegment l{current, end, PathPoint{}, PathPoint{}, PathLineTo};
        current = end;
        return sink->lineTo(sink, &l) != 0;
    };
    return flattening::FlattenCubicWith(segment, depth, line);
}

bool FlattenQuadratic(OutlineSink* sink, const PathSegment* quad) {
    const PathSegment cubic = flattening::Raise(*quad);
    return FlattenCubic(sink, &cubic, 0);
}

// Overwrites the whole builder, including its pointer to overflow storage, so a builder already in
// use has to go through Free first.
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
    // The capacity in bytes, rounded up to whole words: a record is written only while a whole
    // one fits below the end with a word to spare, so the last, partial word is never written.
    builder->end = outline->words == nullptr ? nullptr : outline->words + (outline->wordCapacity + 3) / 4;
    builder->overflow = false;
    builder->overflowWords.Clear();
    ResetBounds(&builder->sink.bounds);
    builder->sink.windingSum = 0;
    outline->moveCount = outline->lineCount = outline->quadCount = outline->cubicCount = 0;
    builder->sink.moveTo = Store;
    builder->sink.lineTo = Store;
    // Only curves that differ from the requested kind get a converter. The default kind stores
    // both curve types as they come.
    builder->sink.quadTo = kind == kOutlineCubic ? QuadToCubic : kind == kOutlineLines ? QuadToLines : Store;
    builder->sink.cubicTo = kind == kOutlineQuadratic ? CubicToQuads : kind == kOutlineLines ? CubicToLines : Store;
}

// A record is the kind followed by its points: 3 words for a move or line, 5 for a quadratic, 7
// for a cubic. The counts and bounds change only once the whole record is stored.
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
        // Tests for the longest record whatever the kind. With 40 bytes, 10 words, a move at word
        // 0 fits, but a line at word 3 already overflows, since 3 + 7 is not below 10.
        if (b->cursor != nullptr && b->cursor + kWordsPerRecord < b->end) {
            for (int i = 0; i < n; ++i) b->cursor[i] = words[i];
            b->cursor += n;
        } else {
            // Stays set until the next Begin. A later, shorter record must not slip back into the
            // buffer, or Finish would join the records out of order.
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
            // A move leaves the bounds alone, so a glyph of moves only keeps the inverted limits.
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

// Without overflow just the word count is set. With 3 words buffered and 7 in overflow, the buffer
// is resized to 40 bytes, the 7 are copied in from word 3, and the count becomes 10. If the resize
// fails, the words, capacity and word count stay as they were. The builder's own pointers still
// refer to the old buffer afterwards, so Begin has to come before the next segment.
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
