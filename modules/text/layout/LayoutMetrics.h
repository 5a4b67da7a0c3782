#pragma once
// Font metrics in layout units (1/2048 pixel) at a size in layout units: the baseline offsets
// that line layout aligns runs by, the space advance, and the decoration lines.
#include <cstdint>

#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

struct FontFace;

// A font value in design units at size: round(v * size / unitsPerEm), halves away from zero,
// saturating.
int32_t DesignToLayoutUnits(int32_t value, int32_t size, uint32_t unitsPerEm);

// The six baselines (kBaselineIdeographicTop ... kBaselineDescent of FontFace.h) relative to the dominant one (out[dominantKind] = 0); a zero font value
// stays 0 before the subtraction.
void BaselineOffsets(EngineStatus* status, FontFace* font, int32_t size, int32_t dominantKind, bool vertical,
                     int32_t out[6]);
// 0 when the font maps no U+0020 or gives it no advance.
int32_t SpaceAdvance(EngineStatus* status, FontFace* font, int32_t size);
void UnderlineAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness);
void StrikeoutAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness);
// Above the capitals by the underline's distance below the baseline, as thick as the underline.
void OverlineAtSize(EngineStatus* status, FontFace* font, int32_t size, int32_t* position, int32_t* thickness);

}  // namespace fontengine
