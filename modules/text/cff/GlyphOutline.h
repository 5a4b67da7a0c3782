#pragma once
// The outline that leaves the engine (a flat stream of path records in the caller's buffer)
// and the sink interface both outline producers write through: the outline builder and the
// scan converter take the same four calls.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

enum PathKind : int32_t {
    PathMoveTo = 1,
    PathLineTo = 2,
    PathQuadTo = 3,
    PathCubicTo = 4,
};

// The outline kind a scaler context asks for: 0 the producer's own (cubic for CFF, quadratic
// for TrueType).
enum OutlineKind : int32_t {
    kOutlineDefault = 0,
    kOutlineQuadratic = 1,
    kOutlineCubic = 2,
    kOutlineLines = 3,
};

struct GlyphOutline {
    int32_t xMin, yMin, xMax, yMax;  // 16.16 control-point bounds of what was drawn
    int32_t advanceX, advanceY;      // 16.16 pen position after the glyph
    uint32_t moveCount, lineCount, quadCount, cubicCount;
    int32_t wordCount;
    uint64_t wordCapacity;  // bytes at words
    int32_t* words;
};

struct PathPoint {
    int32_t x, y;  // 16.16
};

struct PathSegment {
    PathPoint p0;  // the current point
    PathPoint p1, p2, p3;
    int32_t kind;
};

struct OutlineBounds {
    int32_t xMin, yMin, xMax, yMax;
};

// moveTo, lineTo, quadTo, cubicTo, each returning non-zero on success, then what both sinks
// keep: the bounds of what they drew and the winding sum that CFF darkening reads. Sinks
// embed this first.
struct OutlineSink {
    int (*moveTo)(OutlineSink* sink, const PathSegment* segment);
    int (*lineTo)(OutlineSink* sink, const PathSegment* segment);
    int (*quadTo)(OutlineSink* sink, const PathSegment* segment);
    int (*cubicTo)(OutlineSink* sink, const PathSegment* segment);
    OutlineBounds bounds;
    int64_t windingSum;
};

void ResetBounds(OutlineBounds* bounds);
inline void ExtendBounds(OutlineBounds* b, PathPoint p) {
    if (p.x < b->xMin) b->xMin = p.x;
    if (p.y < b->yMin) b->yMin = p.y;
    if (p.x > b->xMax) b->xMax = p.x;
    if (p.y > b->yMax) b->yMax = p.y;
}
// sum += x0 (y1 - y0) - y0 (x1 - x0)
inline void AccumulateWinding(int64_t* sum, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    *sum += int64_t(x0) * (int64_t(y1) - y0) - int64_t(y0) * (int64_t(x1) - x0);
}

// Flattens a cubic into lines through the sink's lineTo; false when depth runs out.
bool FlattenCubic(OutlineSink* sink, const PathSegment* segment, int depth);
// The cubic of a quadratic segment (p0, p1 = control, p2 = end), as a kind-4 segment.
PathSegment RaiseQuadratic(const PathSegment& quad);
// The quadratic raised to a cubic and flattened, as FlattenCubic with depth 0.
bool FlattenQuadratic(OutlineSink* sink, const PathSegment* quad);

}  // namespace fontengine
