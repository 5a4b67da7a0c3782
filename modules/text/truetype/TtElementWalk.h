#pragma once
// The walk over a glyph's tree of components, one element record per glyph or component being
// loaded, depth first without recursion: the records lie in the glyph work area, so that no
// font's nesting reaches the stack, and their number bounds the tree the walk holds at once.
// The unhinted and the grid-fitting loaders share the walk and differ only in what they do
// with a simple glyph's points, a placed component and a finished composite.
#include <cstdint>

#include "modules/text/truetype/TtGlyphData.h"
#include "modules/text/truetype/TtScaling.h"

namespace fontengine {

// Composites nesting deeper than this fail as nesting beyond the font's own limit does,
// whatever maxp claims.
constexpr uint32_t kTtNestingLimit = 32;

struct TtMetrics {
    int32_t advance, lsb, advanceHeight, tsb;
};
// Advance and side bearings from hmtx, and vmtx or the line metrics; 0, or the kind of the
// status a metrics read raised (out then unchanged).
int TtGlyphMetrics(TtKey* key, uint32_t glyph, const TtBounds& bounds, TtMetrics* out);

namespace ttelement {
constexpr uint8_t kHeader = 3, kSimple = 0, kComponents = 1, kComponentsDone = 2;
constexpr uint16_t kNoRecord = 0xFFFF;
}  // namespace ttelement

struct TtElement {
    uint8_t tag[2];  // 'G', 'D'
    uint8_t state;
    bool composite, hasOutline, ownMetrics;
    bool lastRead, instructions;  // the last component was read; one of them has instructions
    uint16_t parent, child;  // child: the component being loaded, while it is
    uint16_t depth;
    uint32_t components;  // read so far
    int32_t contourCount;
    uint32_t base, contourBase;  // the element's first point and contour in the outline
    TtGlyphData data;
    TtComponent component;  // how the element sits in its parent
    TtBounds bounds;
    TtMetrics metrics;
    const uint8_t* program;
    uint32_t programLength;
    int32_t phantoms[4][2];  // kept by the loaders: their own units
};
static_assert(sizeof(TtElement) <= 224, "an element record fits its slot in the glyph area");

// The records and the walk's limits, from the key's glyph area and maxp.
struct TtElementPool {
    TtElement* records;
    uint32_t* freeFlags;  // 1: the record is free
    uint32_t count;
    uint32_t componentLimit, depthLimit;
};
void TtBindElementPool(TtElementPool* pool, TtKey* key);

namespace ttelement {

inline uint16_t Take(TtElementPool& pool) {
    for (uint32_t i = 0; i < pool.count; ++i) {
        if (pool.freeFlags[i] == 0) continue;
        pool.freeFlags[i] = 0;
        TtElement& e = pool.records[i];
        e = TtElement{};
        e.tag[0] = 'G';
        e.tag[1] = 'D';
        e.parent = e.child = kNoRecord;
        e.state = kHeader;
        return uint16_t(i);
    }
    return kNoRecord;
}

// The glyph bytes still held by every record of the tree, given back.
inline void ReleaseAll(TtKey* key, TtElementPool& pool) {
    for (uint32_t i = 0; i < pool.count; ++i) {
        if (pool.freeFlags[i] == 0) TtReleaseGlyph(key, &pool.records[i].data);
        pool.freeFlags[i] = 1;
    }
}

}  // namespace ttelement

// The element's zone inside the glyph's: the zone continuing the points and contours before
// the element's, holding its count points (and the phantom points behind) and contours of its
// own so far.
inline TtZone TtElementZone(const TtZone& glyph, const TtElement& e, uint32_t count, uint32_t contours) {
    TtZone before = glyph;
    before.contourCount = int16_t(e.contourBase);
    before.pointCount = uint16_t(e.base + count + 8);
    TtZone z;
    TtComponentZone(&z, &before, e.base - 1);
    z.contourCount = int16_t(contours);
    return z;
}

// A simple element's contours, numbered from its own first point, from the outline's ends.
inline void TtNumberContours(TtZone* z, const TtOutline& out, const TtElement& e) {
    int32_t start = 0;
    for (uint32_t k = 0; k < uint32_t(z->contourCount); ++k) {
        const int32_t end = out.ends[e.contourBase + k] - int32_t(e.base);
        z->contourStart[k] = int16_t(start);
        z->contourEnd[k] = int16_t(end);
        start = end + 1;
    }
}

// A loaded component and its parent's zone so far: the component's zone continues the
// parent's behind its last point and contour (TtComponentZone), holding what the component
// loaded.
struct TtComponentZones {
    TtZone parent, child;
    uint32_t parentPoints, childN;  // the parent's points so far; the child's last point
};
inline TtComponentZones TtZonesOf(const TtZone& glyph, const TtOutline& out, const TtElement& parent,
                                  const TtElement& child) {
    TtComponentZones z;
    z.parentPoints = child.base - parent.base;
    z.parent = TtElementZone(glyph, parent, z.parentPoints, child.contourBase - parent.contourBase);
    TtComponentZone(&z.child, &z.parent, z.parentPoints - 1);
    z.child.contourCount = int16_t(out.contours - child.contourBase);
    z.childN = out.points - child.base - 1;
    z.child.pointCount = uint16_t(z.childN + 9);
    return z;
}

// Loads the glyph's tree into out, calling the loader's
//   int Simple(TtElement&)                    after a simple glyph's points were read,
//   int Place(TtElement& parent, TtElement& child) after the child's points were loaded,
//   int Composite(TtElement&)                 after a composite's last component was placed,
// each 0 or a code that ends the walk.
template <typename Loader>
int TtWalkElements(TtKey* key, TtElementPool& pool, TtOutline& out, uint32_t glyph, Loader& loader) {
    using namespace ttelement;
    // Every walk leaves all records free, so only a newly zeroed area needs its flags set.
    if (pool.count != 0 && pool.freeFlags[0] != 1)
        for (uint32_t i = 0; i < pool.count; ++i) pool.freeFlags[i] = 1;
    uint16_t at = Take(pool);
    if (at == kNoRecord) return ttcode::kNoElement;
    pool.records[at].component.glyphIndex = uint16_t(glyph);
    int e = 0;
    while (e == 0 && at != kNoRecord) {
        TtElement& el = pool.records[at];
        switch (el.state) {
            case kHeader: {
                const uint32_t g = el.component.glyphIndex;
                if (g >= key->maxp.numGlyphs) {
                    e = ttcode::kGlyphRange;
                    break;
                }
                el.base = out.points;
                el.contourBase = out.contours;
                e = TtOpenGlyph(key, g, &el.data, &el.composite, &el.hasOutline, &el.contourCount, &el.bounds);
                if (e == 0) e = TtGlyphMetrics(key, g, el.bounds, &el.metrics);
                el.state = el.composite ? kComponents : kSimple;
                continue;
            }
            case kSimple: {
                uint32_t length = 0;
                const uint8_t* bytes = nullptr;
                e = TtReadSimpleGlyph(key, &el.data, el.hasOutline, el.contourCount, &out, &length, &bytes);
                el.program = bytes;
                el.programLength = bytes != nullptr ? length : 0;
                if (e == 0) e = loader.Simple(el);
                break;  // finished
            }
            case kComponents: {
                // One component at a time, each loaded before the next is read: a record per
                // level of the tree rather than per component, so that what a font's maxp lets
                // every level hold always fits the records.
                if (el.lastRead) {
                    if (el.instructions) {
                        const uint8_t* bytes = nullptr;
                        uint32_t length = 0;
                        e = TtReadComponentInstructions(&el.data, &bytes, &length);
                        el.program = bytes;
                        el.programLength = length;
                    }
                    el.state = kComponentsDone;
                    continue;
                }
                TtComponent c{};
                if ((e = TtReadComponent(&el.data, &c)) != 0) break;
                el.lastRead = c.isLast;
                el.instructions = el.instructions || c.hasInstructions;
                if (++el.components > pool.componentLimit || el.depth + 1u > pool.depthLimit) {
                    e = ttcode::kComponentLimits;
                    break;
                }
                const uint16_t child = Take(pool);
                if (child == kNoRecord) {
                    e = ttcode::kNoElement;
                    break;
                }
                TtElement& ch = pool.records[child];
                ch.component = c;
                ch.parent = at;
                ch.depth = uint16_t(el.depth + 1);
                el.child = child;
                at = child;
                continue;
            }
            case kComponentsDone:
                e = loader.Composite(el);
                break;  // finished
        }
        if (e != 0) break;
        // A finished element: its bytes given back, placed into its parent, its record freed;
        // then the parent reads its next component.
        const uint16_t parent = el.parent;
        TtReleaseGlyph(key, &el.data);
        if (parent != kNoRecord) {
            TtElement& p = pool.records[parent];
            e = loader.Place(p, el);
            p.child = kNoRecord;
        }
        pool.freeFlags[at] = 1;
        at = parent;
    }
    // A finished walk has given back every record on the way.
    if (e != 0) ReleaseAll(key, pool);
    return e;
}

}  // namespace fontengine
