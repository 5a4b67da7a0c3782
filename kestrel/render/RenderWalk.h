#pragma once
// The state the render walk hands from a node to its children: the matrix from the node's
// space to device sub-pixels and the colour transform concatenated from the root down.
#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

class SObject;

namespace render {

struct RenderState {
    RenderState() { matrix.SetIdentity(true); }
    SMATRIX matrix;
    ColorTransform colorTransform;
};

// The child's state: its matrix in front of the parent's, its colour transform concatenated.
RenderState ChildState(const SObject* n, const RenderState& parent);
// A mask clips `n` unless it is itself inside a mask, or is `n` or one of its ancestors.
bool MaskApplies(const SObject* n, const SObject* mask);
// `a` is `n` or one of its ancestors.
bool IsAncestorOrSelfOf(const SObject* a, const SObject* n);
// The first later sibling above clip layer `s`'s clip depth.
SObject* AfterClipped(SObject* s);
// The version of the movie that runs the node's timeline, or the builder's "no timeline".
int32_t TimelineVersion(const SObject* n);

} // namespace render
