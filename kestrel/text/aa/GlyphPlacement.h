#pragma once
// Where a glyph's bitmap lies on the device pixel grid, how large it is, and the map from
// normalized glyph coordinates into its pixels; with grid fitting, the glyph's first vertical
// stem and its reference height are snapped to whole pixels (or thirds of one for sub-pixel
// output) by adjusting the scale and the offset.
#include <cstdint>

#include "kestrel/text/aa/NormalizedGlyph.h"

namespace aa {

struct AaGlyphRequest {
    enum : uint32_t { kGray = 0, kHorizontalLcd = 1, kHorizontalLcd2 = 2, kVerticalLcd = 3, kVerticalLcd2 = 4 };
    enum : uint32_t { kFitNone = 0, kFitPixel = 1, kFitThirds = 2, kFitStems = 3 };
    float penX = 0, penY = 0;
    float fontSize = 0;
    uint32_t resolution = 72;
    float scaleX = 1, scaleY = 1;
    float pivotX = 0, pivotY = 0;
    float angle = 0;
    uint32_t mode = kGray;
    uint32_t gridFit = kFitNone;
    float outsideCutoff = 0, insideCutoff = 0;
    int32_t reserved = 0;
    int32_t fringeFilter = 0;
    float fringeStrength = 0;
};

struct GlyphRenderSetup {
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0; // x' = a x + b y + c, y' = d x + e y + f
    float zero0 = 0, zero1 = 0, one = 1;
    uint32_t mode = 0;
    uint32_t gridFit = 0;
    float outsideCutoff = 0, insideCutoff = 0;
    int32_t reserved = 0;
    int32_t one2 = 1;
    int32_t fringeFilter = 0;
    float fringeStrength = 0;
    float pixelsPerUnit = 0;
};

struct GlyphPlacement {
    int32_t originX = 0, originY = 0;
    uint16_t width = 0, height = 0;
    int32_t subpixelPhase = 0;
};

struct GlyphScale {
    float unsnappedX = 0, unsnappedY = 0, snappedX = 0, snappedY = 0; // pixels a shape unit
    float snapX = 0, snapY = 0;
};

// Twelve words, kept in a cached bitmap's extra words.
struct GlyphPlacementRecord {
    static constexpr uint32_t kSnapped = 1, kThirdsX = 2, kVertical = 4, kFitThirds = 8, kStemUsed = 16,
                              kHeightUsed = 32;
    uint32_t flags = 0;
    float stemX = 0, referenceHeight = 0;
    float offsetX = 0, offsetY = 0;
    float snappedScaleX = 0, snappedScaleY = 0, unsnappedScaleY = 0; // per normalized unit
    float scale[4] = {};
};
static_assert(sizeof(GlyphPlacementRecord) == 48);

// With a null glyph only the size is set, to 0. `record` may be null.
void ComputeGlyphPlacement(RasterizerHandle* handle, const NormalizedGlyph* glyph, const AaGlyphRequest& request,
                           GlyphRenderSetup* setup, GlyphPlacement* placement, GlyphScale* scale,
                           GlyphPlacementRecord* record, bool pixelCentres);
// The same for a shape that has no normalized record.
void PlaceGlyphShape(RasterizerHandle* handle, const GlyphShape* shape, const AaGlyphRequest& request,
                     GlyphRenderSetup* setup, GlyphPlacement* placement, GlyphScale* scale,
                     GlyphPlacementRecord* record, bool pixelCentres);
// A cached bitmap's origin and phase for a new pen position (its size stays).
void PlaceCachedGlyph(RasterizerHandle* handle, const AaGlyphRequest& request, const GlyphPlacementRecord& record,
                      GlyphPlacement* placement, GlyphScale* scale, bool pixelCentres);

} // namespace aa
