#pragma once
// The renderer of advanced anti-aliasing: the outline mapped into bitmap pixels (stems fitted
// when asked), curves flattened, the distance to the outline sampled in a band around it,
// signed by non-zero winding (inside positive) and turned into coverage through the inside
// and outside cut-offs; sub-pixel output takes three samples a pixel into its colour channels.
#include <cstdint>

#include "kestrel/text/aa/GlyphCache.h"
#include "kestrel/text/aa/GlyphPlacement.h"

namespace aa {

// The outline as moves and lines in bitmap pixels.
struct FlatGlyph {
    int32_t style = 0;
    float penWidth = 0;
    int32_t pointCount = 0;
    ShapeSegment* points = nullptr;
};

struct DistanceGrid {
    int32_t columns = 0, rows = 0;
    float stepX = 1, stepY = 1, invStepX = 1, invStepY = 1;
    float* samples = nullptr;
    float& At(int32_t i, int32_t j) { return samples[size_t(j) * size_t(columns) + size_t(i)]; }
};

constexpr float kFarOutside = -1000.0f;

// Clears the bitmap and renders the glyph into it; a null or foreign glyph, no memory or a
// failed fitting leave it cleared.
void RenderGlyph(RasterizerHandle* handle, const NormalizedGlyph* glyph, const GlyphRenderSetup& setup,
                 AaGlyphBitmap* bitmap);
// Null when memory runs out or stem fitting fails. Freed with FreeFlatGlyph.
FlatGlyph* TransformAndFlattenGlyph(RasterizerHandle* handle, const NormalizedGlyph* glyph,
                                    const GlyphRenderSetup& setup);
void FreeFlatGlyph(FlatGlyph* flat);
void AccumulateSegmentDistances(const FlatGlyph& flat, DistanceGrid* grid, float a, float b);
void AccumulatePointDistances(DistanceGrid* grid, float x, float y, float u);
void ApplyInsideSign(const FlatGlyph& flat, DistanceGrid* grid);
void MapDistancesToCoverage(DistanceGrid* grid, const GlyphRenderSetup& setup, uint32_t mode, float outsideCutoff,
                            float insideCutoff, AaGlyphBitmap* bitmap);
// Signed distances (pixels of a square of min(columns, rows) pixels, inside positive, +-1000
// beyond the band) for the font analysis.
void RenderDistanceSamples(RasterizerHandle* handle, const NormalizedGlyph* glyph, float* samples, int32_t columns,
                           int32_t rows, float band);

} // namespace aa
