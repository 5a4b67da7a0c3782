/*
 * Turns font metrics from design units into layout units at a given size. Values read from the
 * font go through Convert, which fetches the units per em and leaves the scaling to
 * DesignToLayoutUnits. Nothing is kept between calls; the caller's status pointer is passed along
 * to the font queries.
 */
#include "modules/text/layout/LayoutMetrics.h"

#include "modules/text/engine/FontFace.h"
#include "modules/text/truetype/TtMath.h"

namespace fontengine {

namespace layoutmetrics {

constexpr int32_t kLayoutUnitsPerPixel = 2048;

int32_t Convert(EngineStatus* status, FontFace* font, int32_t value, int32_t size) {
    return DesignToLayoutUnits(value, size, GetUnitsPerEm(status, font));
}

}  // namespace layoutmetrics
using namespace layoutmetrics;

int32_t DesignToLayoutUnits(int32_t value, int32_t size, uint32_t unitsPerEm) {
    if (value == 0) return 0;
    // Both operands carry the 2048 factor so that the product keeps the layout precision.
    int64_t scaled = int64_t(value) * kLayoutUnitsPerPixel;
    int64_t divisor = int64_t(unitsPerEm) * kLayoutUnitsPerPixel;
    // The factor cancels out, so when an operand would pass 32 bits the plain values give the same
    // ratio. Value 1000 at size 32768 with 2000 units per em scales to 2048000 over 4096000 and
    // yields 16384.
    if (scaled > INT32_MAX || scaled < INT32_MIN || divisor > INT32_MAX) return MulDiv(value, size, int32_t(unitsPerEm));
    return MulDiv(int32_t(scaled), size, int32_t(divisor));
}

void BaselineOffsets(EngineStatus* status, FontFace* font, int32_t size, int32_t dominantKind, bool vertical,
                     int32_t out[6]) {
    for (int kind = 0; kind < kBaselineCount; ++kind) {
        out[kind] = Convert(status, font, GetBaseline(status, font, kind, vertical), size);
    }
    if (dominantKind < 0 || dominantKind >= kBaselineCount) {
        GetBaseline(status, font, dominantKind, vertical);  // records the bad selector
        return;
    }
    // Copied first because the loop sets out[dominantKind] to 0 on its way; reading it there would
    // leave the later baselines unshifted.
    const int32_t dominant = out[dominantKind];
    for (int kind = 0; kind < kBaselineCount; ++kind) out[kind] -= dominant;
}

int32_t SpaceAdvance(EngineStatus* status, FontFace* font, int32_t size) {
    uint32_t glyph = GetGlyphForChar(status, font, 0x20);
    // Glyph 0 stands for an unmapped character, so the missing glyph's advance is not taken for a
    // space.
    if (glyph == 0) return 0;
    return Convert(status, font, int32_t(GetAdvanceWidth(status, font, glyph)), size);
}

void UnderlineAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness) {
    StrokeMetrics m = GetUnderlineMetrics(status, font);
    *position = Convert(status, font, m.position, size);
    *thickness = Convert(status, font, m.thickness, size);
}

void StrikeoutAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness) {
    StrokeMetrics m = GetStrikeoutMetrics(status, font);
    *position = Convert(status, font, m.position, size);
    *thickness = Convert(status, font, m.thickness, size);
}

void OverlineAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness) {
    // The sum is formed in design units and rounded once: cap height 700, position -100 and
    // thickness 50 give 850.
    StrokeMetrics underline = GetUnderlineMetrics(status, font);
    *position = Convert(status, font, GetCapHeight(status, font) + underline.thickness - underline.position, size);
    *thickness = Convert(status, font, underline.thickness, size);
}

}  // namespace fontengine
