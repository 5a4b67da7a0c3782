#pragma once
// The pipeline stages around run shaping: symbol-font remapping and the case transform
// before analysis, the leaf count of nested stores, and baseline placement after fitting.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

void RemapSymbolFontCharacters(GlyphStore* store, int32_t first, int32_t end);
// mode 1 uppercase (case value 2), 2 lowercase (0), 3 caps and small caps (3 where the
// character changed, else 0); returns the new end.
int32_t ApplyCaseTransform(GlyphStore* store, int32_t first, int32_t end, int32_t mode);
// Records of [first, end), each nested store counted by its own leaves.
int32_t CountLeafGlyphs(const GlyphStore* store, int32_t first, int32_t end);
// Writes each record's vertical position (auxValue) from the line's six baseline positions.
void PlaceBaselines(GlyphStore* store, int32_t first, int32_t end, const int32_t baselinePositions[6]);

}  // namespace fontengine
