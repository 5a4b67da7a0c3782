#pragma once
// Run shaping: a paragraph's analyzed characters become positioned glyphs in place. Script
// runs go through their script's shaper (prepare on characters, glyph mapping with font
// fallback, shape on glyphs per run of one font, size and locale), then design units become
// layout units (1/2048 pixel).
#include <cstdint>

#include "modules/text/layout/GlyphStore.h"

namespace fontengine {

struct FallbackFontList;
struct FontFace;

// The OpenType script tag of a script code ("DFLT" for codes without one).
uint32_t ScriptTagFor(uint32_t script);

struct ScriptShaper {
    int32_t (*Prepare)(GlyphStore* store, int32_t first, int32_t end);
    int32_t (*Shape)(GlyphStore* store, int32_t first, int32_t end, int32_t hintingResolution);
};
const ScriptShaper& ShaperFor(uint32_t script);

// Helpers of the shapers' Prepare operations.
void MarkNonSpacingMarks(GlyphStore* store, int32_t first, int32_t end);
int32_t AbsorbIgnorable(GlyphStore* store, int32_t index);
int32_t NormalizeForShaping(GlyphStore* store, int32_t first, int32_t end, uint32_t zwjMask, uint32_t zwnjMask);

// Glyphs for the cluster [first, end) from one font; 0 when the font cannot show it.
int32_t MapClusterToGlyphs(GlyphStore* store, int32_t first, int32_t end, FontFace* font);
int32_t MapClusterWithFallbacks(GlyphStore* store, int32_t first, int32_t end, FallbackFontList* list);

// Run shaping's fourth stage, over one shaped run: glyphs whose vertical placement no
// positioning touched hand their y offset and advance to the glyphs chained to them.
void FoldVerticalAdvances(GlyphStore* store, int32_t first, int32_t end);

// Returns the new end.
int32_t ShapeRuns(GlyphStore* store, int32_t first, int32_t end, FallbackFontList* fallbackList,
                  int32_t hintingResolution);

// Record fields of the pipeline.
constexpr uint32_t kRecordZeroAdvance = 1u << 24;
constexpr uint32_t kRecordSynthesized = 1u << 25;
constexpr uint32_t kRecordFromFallback = 1u << 26;
inline uint32_t RecordShapingClass(const GlyphStore* s, int32_t i) { return s->records[i].flags2 >> 20 & 0xFF; }
inline void SetRecordShapingClass(GlyphStore* s, int32_t i, uint32_t value) {
    s->records[i].flags2 = (s->records[i].flags2 & ~(0xFFu << 20)) | (value & 0xFF) << 20;
}

}  // namespace fontengine
