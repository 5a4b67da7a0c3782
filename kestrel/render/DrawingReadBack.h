#pragma once
// A node's drawing-API content (and, on request, its descendants') read back as paths: the
// drawing is built into edges as drawn, strokes kept as centre lines, and the edges are
// exported as one path per fill.
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/GraphicsExport.h"
#include "kestrel/render/shape/RenderData.h"

class SObject;

namespace kshape {

struct FlattenedDrawing {
    // One entry per path, parallel to `paths.fills`: the list the path was drawn by and the
    // command its fill came from (null for a solid paint, whose colour is `argb`).
    struct Style {
        const DrawCommandList* list;
        const uint32_t* command;
        uint32_t argb;
        uint8_t type; // the fill's kind (kFillSolid, kFillGradient, ...)
    };
    // Points in twips of the flattened node's space; each path's matrix maps the space its
    // paints were defined in (the drawing node's) to that space.
    GraphicsExportOutput paths;
    std::vector<Style> styles;

    EdgePool pool;
    std::vector<std::unique_ptr<RenderData>> data; // owns the fills `paths` points at
};

} // namespace kshape
