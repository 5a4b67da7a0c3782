#pragma once
// A node's render object: its built render data and the state it was built for, so that the
// walk rebuilds only when the node is drawn under another matrix, colour transform, role
// (content or clip) or raster context.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/SwfRecords.h"

class RasterContext;

namespace render {

inline bool SameMatrix(const SMATRIX& m, const SMATRIX& n)
{
    return m.kind == n.kind && m.a == n.a && m.b == n.b && m.c == n.c && m.d == n.d && m.tx == n.tx && m.ty == n.ty;
}

// Two grids stretch a shape the same way.
inline bool SameMapper(const kshape::Scale9Mapper& p, const kshape::Scale9Mapper& q)
{
    if (!(p.grid == q.grid) || p.version8 != q.version8 || !SameMatrix(p.finalMatrix, q.finalMatrix) ||
        !SameMatrix(p.gridMatrix, q.gridMatrix))
        return false;
    for (int i = 0; i < 9; ++i)
        if (!SameMatrix(p.cells[i], q.cells[i]))
            return false;
    return true;
}

struct RenderObject {
    bool Matches(const SMATRIX& m, const ColorTransform& cx, bool clip, const RasterContext* rc,
                 const kshape::Scale9Mapper* grid, uint32_t contentRevision = 0) const
    {
        if (!valid || clip != asClip || rc != context || !(cx == colorTransform) || !SameMatrix(m, matrix) ||
            contentRevision != revision)
            return false;
        // A grid's cells move with the sizes of its sprite's other children.
        if (!grid || !stretched)
            return !grid && !stretched;
        return SameMapper(*grid, mapper);
    }

    kshape::RenderData data;
    SMATRIX matrix{};
    ColorTransform colorTransform;
    const RasterContext* context = nullptr;
    bool asClip = false;
    bool valid = false;
    // Built through `mapper`, a scale-9 grid.
    bool stretched = false;
    kshape::Scale9Mapper mapper;
    // The paint that last handed these edges to a raster context.
    uint32_t paintSerial = 0;
    // What a text field drew when the data was built.
    uint32_t revision = 0;
    // A text field's rectangle as the clip its drawing is cut to, built for each paint.
    kshape::RenderData fieldClip;
};

} // namespace render
