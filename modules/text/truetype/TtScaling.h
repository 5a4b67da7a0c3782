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

}  // namespace fontengine
