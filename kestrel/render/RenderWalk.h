#pragma once
// The state the render walk hands from a node to its children: the matrix from the node's
// space to device sub-pixels and the colour transform concatenated from the root down.
#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

namespace render {

struct RenderState {
    RenderState() { matrix.SetIdentity(true); }
    SMATRIX matrix;
    ColorTransform colorTransform;
};

} // namespace render
