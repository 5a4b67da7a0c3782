#pragma once
// The state the render walk hands from a node to its children: the matrix from the node's
// space to device sub-pixels and the colour transform concatenated from the root down.
#include "core/SMATRIX.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/swf/SwfRecords.h"

namespace render {

struct RenderState {
    SMATRIX matrix = IdentityMatrix();
    ColorTransform colorTransform;
};

} // namespace render
