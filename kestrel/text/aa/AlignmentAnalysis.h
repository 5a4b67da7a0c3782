#pragma once
// Measuring a font's alignment values on its glyphs: each glyph rendered as signed distances
// on a coarse grid, a profile of edge strength per row or column, its strongest peaks. Once
// per font a set of reference glyphs gives the font's baselines, heights and stem positions;
// then each glyph measures what its character class asks for and takes the font's values for
// the rest.
#include <cstdint>

#include "kestrel/text/aa/NormalizedGlyph.h"

namespace aa {

struct FontAlignmentProfile {
    float baselineLatin = 0, baselineArabic = 0, baselineDevanagari = 0, baselineHebrew = 0, baselineThai = 0;
    float stemXLower = 0, stemXUpper = 0, xHeight = 0, capHeight = 0;
    float headlineDevanagari = 0, heightHebrew = 0, heightThai = 0;
    float* scratch = nullptr; // 100 x 220 samples, then 220 profile entries
};

using GetShapeProc = GlyphShape* (*)(void* userData, void* fontRef, uint32_t code);
using ReleaseShapeProc = void (*)(void* userData, void* fontRef, uint32_t code, GlyphShape* shape);

// Null when memory runs out.
FontAlignmentProfile* AnalyzeFontAlignment(RasterizerHandle* handle, void* fontRef, GetShapeProc getShape,
                                           ReleaseShapeProc releaseShape);
// Writes the shape's packed alignment (flags 0 without a profile or when the glyph cannot be
// normalized).
void AnalyzeGlyphAlignment(RasterizerHandle* handle, const FontAlignmentProfile* profile, GlyphShape* shape);
void FreeFontAlignmentProfile(RasterizerHandle* handle, FontAlignmentProfile* profile);

// Axis 1: rows of a 100 x 220 grid; axis 0: columns of a 220 x 100 grid. `count` asks for at
// most that many peaks and comes back with the number found; positions in [0, 1).
void FindEdgeProfilePeaks(RasterizerHandle* handle, const NormalizedGlyph* glyph, int32_t axis, int32_t columns,
                          int32_t rows, float* samples, int32_t* count, float* positions);

// The character class of a code: vertical stems and horizontal edges to find, and whether the
// capital-letter defaults apply.
struct AlignmentClass {
    int32_t stems = 0, edges = 0;
    bool capital = true;
};
AlignmentClass ClassifyForAlignment(uint32_t code);

} // namespace aa
