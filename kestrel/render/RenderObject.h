#pragma once
// A node's render object: its built render data and the state it was built for, so that the
// walk rebuilds only when the node is drawn under another matrix, colour transform, role
// (content or clip) or raster context.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/SwfRecords.h"

class RasterContext;

namespace render {

struct RenderObject {
    bool Matches(const SMATRIX& m, const ColorTransform& cx, bool clip, const RasterContext* rc) const
    {
        return valid && clip == asClip && rc == context && cx == colorTransform && m.kind == matrix.kind &&
               m.a == matrix.a && m.b == matrix.b && m.c == matrix.c && m.d == matrix.d && m.tx == matrix.tx &&
               m.ty == matrix.ty;
    }

    kshape::RenderData data;
    SMATRIX matrix{};
    ColorTransform colorTransform;
    const RasterContext* context = nullptr;
    bool asClip = false;
    bool valid = false;
    // The paint that last handed these edges to a raster context.
    uint32_t paintSerial = 0;
};

} // namespace render
