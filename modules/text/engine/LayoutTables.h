#pragma once
// What the font face reads of the OpenType layout tables when it is made: baseline values
// from BASE and the first glyph-class range of GDEF. The lookups that apply GSUB and GPOS to
// glyph runs build on the same readers.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

// 1 when the axis (horizontal, or vertical) has a value for the baseline tag in the script
// (DFLT takes the first script record, whatever its tag).
int GetBaseValue(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* base, uint32_t scriptTag,
                 uint32_t baselineTag, bool vertical, int32_t* value);

struct GlyphClassSummary {
    FontEngineAllocator* allocator;
    uint32_t firstGlyph;
    uint32_t lastGlyph;
    uint32_t glyphClass;
};

// The first range of a format 2 glyph class definition; null (no status) otherwise.
GlyphClassSummary* CreateGlyphClassSummary(FontEngineAllocator* allocator, EngineStatus* status, FontTableReader* gdef);
void DestroyGlyphClassSummary(GlyphClassSummary* summary);

}  // namespace fontengine
