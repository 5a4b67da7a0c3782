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
// Clusters of characters in automatic orientation (4) become uprightValue when their first
// character stands upright in vertical text (CJK, wide and full-width forms, ideographic
// punctuation and small kana), else rotatedValue; nested stores resolve with 0 and 0.
void ResolveVerticalOrientation(GlyphStore* store, int32_t first, int32_t end, uint32_t uprightValue,
                                uint32_t rotatedValue);
// Records of [first, end), each nested store counted by its own leaves.
int32_t CountLeafGlyphs(const GlyphStore* store, int32_t first, int32_t end);
// Writes each record's vertical position (auxValue) from the line's six baseline positions.
void PlaceBaselines(GlyphStore* store, int32_t first, int32_t end, const int32_t baselinePositions[6]);

}  // namespace fontengine
