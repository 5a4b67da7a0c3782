#pragma once
// Bidirectional embedding levels of a glyph store's records by the Unicode Bidirectional
// Algorithm (the revision with isolates and bracket pairs), paragraph by paragraph. Later
// stages cut script runs where the level changes, mirror characters at odd levels and draw
// lines in visual order.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

constexpr int32_t kModuleShaping = 0x21;
constexpr int32_t kMaxExplicitDepth = 125;
constexpr uint32_t kParagraphParityBit = 1u << 3;

// Assigns levels when the store's paragraph level is exactly 1 or the range holds right-to-left
// characters; otherwise the records keep the level they were created with.
void AssignBidiLevels(GlyphStore* store, int32_t first, int32_t end);
// Just after the first paragraph separator (CR LF, CR, LF, U+001C, U+0085, U+2029), or end.
int32_t SplitParagraphAt(GlyphStore* store, int32_t first, int32_t end);
// True when no character (nested stores included) is right-to-left or a directional control
// that could make it so.
bool IsLeftToRightOnly(GlyphStore* store, int32_t first, int32_t end);
// 0 for the first strong character L, 1 for R or AL, -1 for none; isolates are skipped.
int32_t FindFirstStrongDirection(GlyphStore* store, int32_t first, int32_t end);

}  // namespace fontengine
