#pragma once
// A node's content turned into what the rasterizer fills: edges in device sub-pixels and
// prepared-ready fills, built for one matrix, colour transform and sub-pixel factor and
// rebuilt when any of them changes.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;

namespace render {

struct RenderData {
    RenderData() = default;
    RenderData(const RenderData&) = delete;
    RenderData& operator=(const RenderData&) = delete;
    ~RenderData();

    void Clear();
    // Built for exactly this state.
    bool Matches(const SMATRIX& m, const ColorTransform& cx, int32_t factor, bool asClip) const;

    std::vector<std::unique_ptr<RFillStyle>> fills;
    std::deque<REdge> edges;
    REdge* edgeList = nullptr;
    RFillStyle* fillList = nullptr; // linked through `next`
    // A clip layer's single fill, which gates what it clips.
    RFillStyle* clipFill = nullptr;
    // Bounds of the built edges, sub-pixels.
    SRECT edgeBounds;
    bool built = false;
    bool error = false;
    SMATRIX matrix{};
    ColorTransform colorTransform;
    int32_t factor = 0;
    bool asClip = false;
    // The raster context the fills were prepared for.
    RasterContext* context = nullptr;
    // The paint that last handed these edges to a raster context.
    uint32_t paintSerial = 0;
};

// A shape (or any character whose data is shape records) under the matrix `m` (twips to
// sub-pixels). A clip build merges every fill into one clip fill and leaves outlines out.
// False when the records are malformed; what was read before the fault is kept.
bool BuildShapeRenderData(const CharacterDef* ch, const SMATRIX& m, const ColorTransform& cx, int32_t factor,
                          bool asClip, RenderData& out);

} // namespace render
