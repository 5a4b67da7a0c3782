#pragma once
// Font units to 26.6 at the requested size: the per-axis scales of a transform, the three
// integer scaling methods, control values, the eight phantom points and the hinted advance.
#include <cstdint>

#include "modules/text/truetype/TtInterpreter.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

// The scale of s pixels per em (16.16) for unitsPerEm.
TtScaler TtBuildScaler(int32_t s, uint32_t unitsPerEm);
int32_t TtScaleValue(const TtScaler& scaler, int32_t v);
// v in font units x 64, scaled in place to 26.6.
int32_t TtScaleUnits64(const TtScaler& scaler, int32_t v);

// The size scales of the 2x2 transform (16.16, first row m00 m01, second m10 m11) at
// pointSize x resolution / 72; rounded to whole pixels when asked.
void TtSetSizeScale(TtGlobalState* state, bool roundToWholePixels, const TtMatrix& matrix, uint32_t unitsPerEm,
                    int32_t pointSize, int32_t resolutionX, int32_t resolutionY, int32_t* roundedPpemY);
void TtSetComponentScale(TtGlobalState* state, uint32_t unitsPerEm, const TtMatrix& matrix);
// The control values in font units, scaled in place.
void TtScaleCvt(TtGlobalState* state);

constexpr uint32_t kTtPhantomCount = 8;

// The phantom points n+1..n+8 behind points 0..n of the zone, in font units (oox, ooy).
void TtSetPhantomPoints(TtZone* zone, uint32_t n, const TtBounds& bounds, int32_t lsb, int32_t tsb, int32_t advance,
                        int32_t advanceHeight);
// ox, oy of points [from, to) scaled from oox, ooy with the size or alternative scale.
void TtScaleOriginals(const TtGlobalState* state, TtZone* zone, uint32_t from, uint32_t to);
// Adds round(ox[n+1]) - ox[n+1] to ox of points 0..n.
void TtAlignOutlineToOrigin(TtZone* zone, uint32_t n);
// Rounds ox[n+1] and moves ox of the other phantom points (all, or only n+2) with it.
void TtAlignPhantomsToOrigin(TtZone* zone, uint32_t n, bool advanceOnly);
// x[n+2] = x[n+1] + the rounded advance; the vertical phantom points likewise.
void TtHintAdvance(TtZone* zone, uint32_t n, const TtGlobalState* state, uint32_t unitsPerEm,
                   const TtRunSettings& settings);

// Operations on the current points (x, y) that place a composite's components.

// A component's 2x2 part as a transform.
inline TtMatrix TtComponentMatrix(const TtComponent& c) {
    TtMatrix m;
    m.m[0][0] = c.matrix[0][0];
    m.m[0][1] = c.matrix[0][1];
    m.m[1][0] = c.matrix[1][0];
    m.m[1][1] = c.matrix[1][1];
    return m;
}

// Adds (dx, dy) to points 0..n.
void TtOffsetOutline(TtZone* zone, uint32_t n, int32_t dx, int32_t dy);
// Point i of zone a less point j of zone b.
void TtPointOffset(const TtZone* a, uint32_t i, const TtZone* b, uint32_t j, int32_t* dx, int32_t* dy);
// A component's x-y arguments (font units) as an offset: scaled with the size scale (26.6) or the
// alternative one (font units x 64, divided back by its multipliers), multiplied by the
// component matrix's axis scales when the offset is scaled and they are not 1, and rounded to
// whole pixels when asked.
void TtComponentOffset(const TtGlobalState* state, int32_t dx, int32_t dy, bool roundToGrid, bool useSizeScale,
                       bool scaledOffset, const TtMatrix& matrix, int32_t* x, int32_t* y);
// Points 0..n through the 2x2 part of the matrix (x' = m00 x + m10 y, y' = m01 x + m11 y).
void TtTransformPointsUnscaled(TtZone* zone, uint32_t n, const TtMatrix& matrix);
// The n + 9 points (phantoms included) of an outline scaled at the state's size through the
// output matrix, less the scales the size already applied: its first row divided by exactScaleX,
// its second by exactScaleY, then every coordinate divided by divisor (at least 1). A matrix
// that the division leaves the identity moves nothing.
void TtTransformPoints(const TtGlobalState* state, TtZone* zone, uint32_t n, const TtMatrix& matrix,
                       int32_t divisor);
// A loaded component's points 0..childN placed into its parent, whose points (parentPoints of
// them) lie before it: transformed by the component's matrix, then moved by the x-y offset
// (given, as the caller scales it) or so that the child's matched point lands on the parent's.
// Point numbers beyond either zone match its point 0; with no parent points there is nothing
// to match.
void TtPlaceComponent(const TtComponent& component, TtZone* parent, uint32_t parentPoints, TtZone* child,
                      uint32_t childN, int32_t dx, int32_t dy);
// The current points n+1 and n+2 (origin and advance), read and written as pairs.
void TtGetOriginPhantoms(const TtZone* zone, uint32_t n, int32_t origin[2], int32_t advance[2]);
void TtSetOriginPhantoms(TtZone* zone, uint32_t n, const int32_t origin[2], const int32_t advance[2]);

// Zone housekeeping for the twilight zone and composite glyphs.

// One contour over points 0..n-1.
void TtInitZone(TtZone* zone, uint32_t n, int16_t contours);
// Zeroes the six coordinate arrays, onCurve and touched of the points and both contour arrays.
void TtClearZone(TtZone* zone, uint32_t points, uint32_t contours);
// Zeroes touched for the n + 9 points of a glyph zone.
void TtClearTouched(TtZone* zone, uint32_t n);
// The zone continuing `zone` behind its points 0..n and its contours, for the next component:
// `zone` whole while it has no contours.
void TtComponentZone(TtZone* sub, const TtZone* zone, uint32_t n);
// The component's contours renumbered behind the zone's and counted into it: 0, 5121 when an
// end leaves 0..maxCompositePoints, 5123 when the count leaves 0..maxCompositeContours.
int TtAppendComponent(TtZone* component, TtZone* zone, const TtMaxp& maxp);

// Where a finished outline goes (16.16): the origin, and the two keep-fraction flags that exempt
// parts of the offset from rounding.
struct TtPlacement {
    int32_t originX, originY;
    bool keepP, keepQ;
};
// The offset that puts the origin phantom point (16.16) on the placement's origin; the first
// switch rounds x unless P and y unless Q, the second y unless P and x unless Q.
void TtOriginOffset(const TtPlacement& placement, int32_t originX, int32_t originY, bool first, bool second,
                    int32_t* dx, int32_t* dy);
// The n + 9 points (16.16, phantoms included) moved by that offset, point n+1 onto the origin.
void TtPlaceAtOrigin(TtZone* zone, uint32_t n, const TtPlacement& placement, bool first, bool second);

}  // namespace fontengine
