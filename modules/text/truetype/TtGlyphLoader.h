#pragma once
// The TrueType glyph loader without hinting: a glyph's points and contours in font units with
// its phantom points, composites walked depth first with their components transformed, moved
// by offsets or matched points and appended behind their parent's; and the emission of the
// contours as moves, lines and quadratics.
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/truetype/TtElementWalk.h"
#include "modules/text/truetype/TtGlyphData.h"

namespace fontengine {

// The loader's records; its points and contours lie in the glyph work area (TtEntryPoints.h).
struct TtLoader {
    TtKey* key;
    TtOutline outline;
    TtZone zone;  // the outline's font units as the current points, with the glyph's contours
    TtElementPool elements;
    int32_t phantoms[4][2];  // origin, advance, top, bottom; font units
};

// Points the loader's outline into the key's glyph area.
void TtBindLoader(TtLoader* loader, TtKey* key);
// Loads the glyph's points in font units into loader->outline.
int TtLoadGlyphUnits(TtLoader* loader, uint32_t glyph);
// The contours of points (16.16) with their on-curve flags into the sink.
bool TtEmitContours(OutlineSink* sink, const int32_t* xs, const int32_t* ys, const uint8_t* onCurve,
                    const int32_t* ends, uint32_t contours);

}  // namespace fontengine
