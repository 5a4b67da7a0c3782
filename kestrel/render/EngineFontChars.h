#pragma once
// The display list's side of engine-backed font characters (kestrel/text/render/EngineFonts.h):
// a loaded outline walked as edges in twips, and whole glyphs added to an edge list.
#include <cstdint>
#include <mutex>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/text/render/EngineFonts.h"

namespace render {

using ShapeCurve = kshape::SCurve;

// Results of NextEngineOutlineEdge.
constexpr int kEngineEdge = 0;
constexpr int kEngineMove = 1;
constexpr int kEngineOutlineEnd = 128;

// The next edge of the loaded outline in twips, mapped through `transform` when given.
int NextEngineOutlineEdge(CharacterDef* ch, const SMATRIX* transform, ShapeCurve* out);
// The whole outline of a glyph in the 1024-unit em square into an edge list with one fill,
// under `lock` (the engine's outline state is shared by the player's threads).
void AddEngineGlyphEdges(CharacterDef* ch, std::mutex& lock, kshape::EdgeBuilder& builder, RFillStyle* fill,
                         uint32_t glyph, const SMATRIX* transform);

} // namespace render
