#pragma once
// The TrueType glyph loader without hinting: a glyph's points and contours in font units with
// its phantom points, composites walked depth first with their components transformed, moved
// by offsets or matched points and appended behind their parent's; and the emission of the
// contours as moves, lines and quadratics.
#include "modules/text/cff/GlyphOutline.h"
#include "modules/text/truetype/TtGlyphData.h"

namespace fontengine {

// Composites are walked recursively: nesting deeper than this fails as nesting beyond the
// font's own limit does, whatever maxp claims, so that no font can exhaust the stack.
constexpr uint32_t kTtNestingLimit = 32;

// The loader's records; its points and contours lie in the glyph work area (TtEntryPoints.h).
struct TtLoader {
    TtKey* key;
    TtOutline outline;
    uint32_t elementLimit;  // records the walk may hold at once
    uint32_t depthLimit;
    uint32_t componentLimit;
    uint32_t liveElements;
    int32_t phantoms[4][2];  // origin, advance, top, bottom; font units
};

struct TtMetrics {
    int32_t advance, lsb, advanceHeight, tsb;
};
// Advance and side bearings from hmtx, and vmtx or the line metrics; 0, or the kind of the
// status a metrics read raised (out then unchanged).
int TtGlyphMetrics(TtKey* key, uint32_t glyph, const TtBounds& bounds, TtMetrics* out);

// Points the loader's outline into the key's glyph area.
void TtBindLoader(TtLoader* loader, TtKey* key);
// Loads the glyph's points in font units into loader->outline.
int TtLoadGlyphUnits(TtLoader* loader, uint32_t glyph);
// The contours of points (16.16) with their on-curve flags into the sink.
bool TtEmitContours(OutlineSink* sink, const int32_t* xs, const int32_t* ys, const uint8_t* onCurve,
                    const int32_t* ends, uint32_t contours);

}  // namespace fontengine
