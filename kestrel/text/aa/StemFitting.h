#pragma once
// Fitting a glyph's stems to the pixel grid before its curves are flattened: the horizontal
// and vertical stems (close, overlapping, opposite straight edges) each get a pixel, neighbours
// are kept apart, stem edges move to their pixels with a minimum width by size, and every
// other point follows by interpolation. The outline fitter serves filled glyphs, the stroke
// fitter stroke glyphs (rounding their pen width too). Both work in place on mapped segments.
#include <cstdint>

#include "kestrel/text/aa/NormalizedGlyph.h"

namespace aa {

bool FitOutlineGlyph(RasterizerHandle* handle, ShapeSegment* segments, int32_t count, float pixelsPerUnit);
bool FitStrokeGlyph(RasterizerHandle* handle, ShapeSegment* segments, int32_t count, float* penWidth, float x0,
                    float y0, float x1, float y1);

} // namespace aa
