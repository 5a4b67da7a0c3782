#pragma once
// The analysis stage of shaping: bidi levels, then clusters, word starts, scripts and the
// pair-adjustment states, over one range of a glyph store.
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

void AnalyzeParagraph(GlyphStore* store, int32_t first, int32_t end);

}  // namespace fontengine
