#include "modules/text/truetype/TtGlyphLoader.h"

#include <cstring>

#include "modules/text/engine/FixedPoint.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/truetype/TtContourWalk.h"
#include "modules/text/truetype/TtScaling.h"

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

// Points in font units: components moved and transformed in place, composites keeping their
// own phantom points unless a component brings its metrics.
struct UnitsLoader {
    TtLoader& loader;
    TtOutline& out;
    int32_t (*root)[2];
    void Keep(const TtElement& e) {
        if (e.parent == ttelement::kNoRecord) std::memcpy(root, e.phantoms, sizeof e.phantoms);
    }
    int Simple(TtElement& e) {
        SetPhantoms(e.phantoms, e.bounds, e.metrics);
        Keep(e);
        return 0;
    }
    int Composite(TtElement& e) {
        if (!e.ownMetrics) SetPhantoms(e.phantoms, e.bounds, e.metrics);
        Keep(e);
        return 0;
    }
    // Out of the walk, which most glyphs, having no components, pass without it.
    __attribute__((noinline)) int Place(TtElement& parent, TtElement& child) {
        const TtComponent& c = child.component;
        // Every element brings at least one point: an empty glyph its point at the origin.
        if (out.points == child.base) return ttcode::kBadPoints;
        TtComponentZones z = TtZonesOf(loader.zone, out, parent, child);
        // A simple component's contours, numbered from its own first point (a composite's were
        // as its components were appended), to be appended to the parent's.
        if (!child.composite) TtNumberContours(&z.child, out, child);
        // Font units: a scaled offset goes through the matrix with the points. Matched point
        // numbers count from the composite's own first point, not the whole glyph's.
        int32_t dx = c.dx, dy = c.dy;
        if (c.argsAreXY && c.scaledOffset && c.hasScale) {
            dx = WrapAdd(FixedMul16(c.matrix[0][0], c.dx), FixedMul16(c.matrix[1][0], c.dy));
            dy = WrapAdd(FixedMul16(c.matrix[0][1], c.dx), FixedMul16(c.matrix[1][1], c.dy));
        }
        TtPlaceComponent(c, &z.parent, z.parentPoints, &z.child, z.childN, dx, dy);
        // The component's metrics as it has them, not moved with its outline.
        if (c.useMyMetrics) {
            std::memcpy(parent.phantoms, child.phantoms, sizeof child.phantoms);
            parent.ownMetrics = true;
        }
        return TtAppendComponent(&z.child, &z.parent, loader.key->maxp);
    }
};

}  // namespace
}  // namespace ttloader

void TtBindElementPool(TtElementPool* pool, TtKey* key) {
    const TtMaxp& m = key->maxp;
    const TtGlyphAreaLayout& l = key->glyphLayout;
    uint8_t* ga = key->glyphArea;
    pool->records = reinterpret_cast<TtElement*>(ga + l.elements);
    pool->freeFlags = reinterpret_cast<uint32_t*>(ga + l.elementFlags);
    pool->count = l.elementCount;
    const uint32_t depth = m.maxComponentDepth;
    pool->depthLimit = depth < 1 ? 1 : depth > kTtNestingLimit ? kTtNestingLimit : depth;
    pool->componentLimit = m.maxComponentElements < 3 ? 3 : m.maxComponentElements;
}

void TtBindLoader(TtLoader* loader, TtKey* key) {
    const TtGlyphAreaLayout& l = key->glyphLayout;
    uint8_t* ga = key->glyphArea;
    loader->key = key;
    TtBindElementPool(&loader->elements, key);
    // The same arrays as the hinter's font units: a glyph is loaded by one or the other.
    TtOutline& o = loader->outline;
    o.pointCapacity = l.points - 8;
    o.contourCapacity = l.contours;
    o.xs = reinterpret_cast<int32_t*>(ga + l.coordinates) + 4 * l.stride;
    o.ys = reinterpret_cast<int32_t*>(ga + l.coordinates) + 5 * l.stride;
    o.onCurve = ga + l.pointFlags;
    o.ends = reinterpret_cast<int32_t*>(ga + l.ends);
    TtZone& z = loader->zone;
    z = TtZone{};
    z.x = o.xs;
    z.y = o.ys;
    z.onCurve = o.onCurve;
    z.contourStart = reinterpret_cast<int16_t*>(ga + l.contourStarts);
    z.contourEnd = reinterpret_cast<int16_t*>(ga + l.contourEnds);
}

int TtLoadGlyphUnits(TtLoader* loader, uint32_t glyph) {
    loader->outline.points = 0;
    loader->outline.contours = 0;
    std::memset(loader->phantoms, 0, sizeof loader->phantoms);
    ttloader::UnitsLoader units{*loader, loader->outline, loader->phantoms};
    return TtWalkElements(loader->key, loader->elements, loader->outline, glyph, units);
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
