#include "modules/text/truetype/TtGlyphLoader.h"

#include <cstring>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/truetype/TtContourWalk.h"

namespace fontengine {

namespace ttloader {
namespace {

using Metrics = TtMetrics;

}  // namespace
}  // namespace ttloader

int TtGlyphMetrics(TtKey* key, uint32_t glyph, const TtBounds& bounds, TtMetrics* out) {
    EngineStatus status = 0;
    TtMetrics m{};
    m.advance = int32_t(GetAdvanceWidth(&status, key->face, glyph));
    m.lsb = GetLeftSideBearing(&status, key->face, glyph);
    if (FaceHasVerticalMetrics(&status, key->face)) {
        m.advanceHeight = int32_t(GetAdvanceHeight(&status, key->face, glyph));
        m.tsb = GetTopSideBearing(&status, key->face, glyph);
    } else {
        m.advanceHeight = key->ascender - key->descender;
        m.tsb = key->ascender - bounds.yMax;
    }
    // A metrics table too short for the glyph fails the glyph rather than placing it at 0.
    if (status != 0) return StatusKindOf(status);
    *out = m;
    return 0;
}

namespace ttloader {
namespace {

void SetPhantoms(int32_t pp[4][2], const TtBounds& b, const Metrics& m) {
    pp[0][0] = b.xMin - m.lsb;
    pp[0][1] = 0;
    pp[1][0] = pp[0][0] + m.advance;
    pp[1][1] = 0;
    pp[2][0] = 0;
    pp[2][1] = b.yMax + m.tsb;
    pp[3][0] = 0;
    pp[3][1] = pp[2][1] - m.advanceHeight;
}

int LoadElement(TtLoader* loader, uint32_t glyph, uint32_t depth, int32_t pp[4][2]);

// A composite's components, placed one after the other behind the points already loaded.
int LoadComponents(TtLoader* loader, TtGlyphData* data, uint32_t depth, int32_t pp[4][2]) {
    TtOutline& out = loader->outline;
    TtComponent components[64];
    uint32_t count = 0;
    bool instructions = false;
    uint32_t total = 0;
    // Components are read in batches so that a long list needs no more memory than a short one.
    bool last = false;
    while (!last) {
        count = 0;
        while (!last && count < 64) {
            TtComponent& c = components[count];
            c.scaledOffset = false;
            if (int e = TtReadComponent(data, &c)) return e;
            last = c.isLast;
            instructions = instructions || c.hasInstructions;
            ++count;
            if (++total > loader->componentLimit) return ttcode::kComponentLimits;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (++loader->liveElements > loader->elementLimit) return ttcode::kNoElement;
            const TtComponent& c = components[i];
            const uint32_t base = out.points;
            int32_t childPp[4][2];
            if (depth + 1 > loader->depthLimit) return ttcode::kComponentLimits;
            if (int e = LoadElement(loader, c.glyphIndex, depth + 1, childPp)) return e;
            const uint32_t added = out.points - base;
            if (c.hasScale) {
                for (uint32_t p = base; p < out.points; ++p) {
                    const int32_t x = out.xs[p], y = out.ys[p];
                    out.xs[p] = WrapAdd(FixedMul16(c.matrix[0][0], x), FixedMul16(c.matrix[1][0], y));
                    out.ys[p] = WrapAdd(FixedMul16(c.matrix[0][1], x), FixedMul16(c.matrix[1][1], y));
                }
            }
            int32_t dx = 0, dy = 0;
            if (c.argsAreXY) {
                dx = c.dx;
                dy = c.dy;
                if (c.scaledOffset && c.hasScale) {
                    const int32_t x = dx, y = dy;
                    dx = WrapAdd(FixedMul16(c.matrix[0][0], x), FixedMul16(c.matrix[1][0], y));
                    dy = WrapAdd(FixedMul16(c.matrix[0][1], x), FixedMul16(c.matrix[1][1], y));
                }
            } else {
                // Point numbers outside either zone match point 0 of it.
                const uint32_t parent = c.point1 < base ? c.point1 : 0;
                const uint32_t child = base + (c.point2 < added ? c.point2 : 0);
                if (base > 0 && added > 0) {
                    dx = WrapSub(out.xs[parent], out.xs[child]);
                    dy = WrapSub(out.ys[parent], out.ys[child]);
                }
            }
            for (uint32_t p = base; p < out.points; ++p) {
                out.xs[p] = WrapAdd(out.xs[p], dx);
                out.ys[p] = WrapAdd(out.ys[p], dy);
            }
            // The component's metrics as it has them, not moved with its outline.
            if (c.useMyMetrics) std::memcpy(pp, childPp, sizeof childPp);
            --loader->liveElements;
        }
    }
    if (instructions) {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (int e = TtReadComponentInstructions(data, &bytes, &length)) return e;
    }
    return 0;
}

int LoadElement(TtLoader* loader, uint32_t glyph, uint32_t depth, int32_t pp[4][2]) {
    TtKey* key = loader->key;
    if (glyph >= key->maxp.numGlyphs) return ttcode::kGlyphRange;
    TtGlyphData data;
    bool composite = false, outline = false;
    int32_t contours = 0;
    TtBounds bounds;
    int e = TtOpenGlyph(key, glyph, &data, &composite, &outline, &contours, &bounds);
    Metrics metrics{};
    if (e == 0) e = TtGlyphMetrics(key, glyph, bounds, &metrics);
    if (e == 0) {
        SetPhantoms(pp, bounds, metrics);
        if (composite) {
            e = LoadComponents(loader, &data, depth, pp);
        } else {
            uint32_t instructionLength = 0;
            e = TtReadSimpleGlyph(key, &data, outline, contours, &loader->outline, &instructionLength);
        }
    }
    TtReleaseGlyph(key, &data);
    return e;
}

}  // namespace
}  // namespace ttloader

void TtBindLoader(TtLoader* loader, TtKey* key) {
    const TtMaxp& m = key->maxp;
    const TtGlyphAreaLayout& l = key->glyphLayout;
    uint8_t* ga = key->glyphArea;
    loader->key = key;
    const uint32_t depth = m.maxComponentDepth;
    loader->elementLimit = l.elementCount;
    loader->depthLimit = depth < 1 ? 1 : depth > kTtNestingLimit ? kTtNestingLimit : depth;
    loader->componentLimit = m.maxComponentElements < 3 ? 3 : m.maxComponentElements;
    // The same arrays as the hinter's font units: a glyph is loaded by one or the other.
    TtOutline& o = loader->outline;
    o.pointCapacity = l.points - 8;
    o.contourCapacity = l.contours;
    o.xs = reinterpret_cast<int32_t*>(ga + l.coordinates) + 4 * l.stride;
    o.ys = reinterpret_cast<int32_t*>(ga + l.coordinates) + 5 * l.stride;
    o.onCurve = ga + l.pointFlags;
    o.ends = reinterpret_cast<int32_t*>(ga + l.ends);
}

int TtLoadGlyphUnits(TtLoader* loader, uint32_t glyph) {
    loader->outline.points = 0;
    loader->outline.contours = 0;
    loader->liveElements = 1;
    std::memset(loader->phantoms, 0, sizeof loader->phantoms);
    return ttloader::LoadElement(loader, glyph, 0, loader->phantoms);
}

bool TtEmitContours(OutlineSink* sink, const int32_t* xs, const int32_t* ys, const uint8_t* onCurve,
                    const int32_t* ends, uint32_t contours) {
    struct SinkPen {
        OutlineSink* sink;
        PathPoint current;
        bool Move(PathPoint p) {
            PathSegment s{current, p, {}, {}, PathMoveTo};
            current = p;
            return sink->moveTo(sink, &s) != 0;
        }
        bool Line(PathPoint p) {
            PathSegment s{current, p, {}, {}, PathLineTo};
            current = p;
            return sink->lineTo(sink, &s) != 0;
        }
        bool Quad(PathPoint control, PathPoint end) {
            PathSegment s{current, control, end, {}, PathQuadTo};
            current = end;
            return sink->quadTo(sink, &s) != 0;
        }
    } pen{sink, {0, 0}};
    return TtWalkContours(pen, xs, ys, onCurve, ends, contours);
}

}  // namespace fontengine
