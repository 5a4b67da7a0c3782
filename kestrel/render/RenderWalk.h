#pragma once
// The state the render walk hands from a node to its children: the matrix from the node's
// space to device sub-pixels, the colour transform concatenated from the root down, and the
// blend groups open above the node.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/render/raster/LayerCompositing.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/SwfRecords.h"

namespace corvex {
class TelemetryRegions;
}

class RFillStyle;
class Canvas;
class RasterContext;
class RenderTarget;
class SObject;

namespace render {

// Each copy owns copies of its levels' group colour transforms.
struct RenderState {
    RenderState() { matrix.SetIdentity(true); }
    RenderState(const RenderState& other) { *this = other; }
    RenderState& operator=(const RenderState& other);

    SMATRIX matrix;
    ColorTransform colorTransform;
    LayerDescriptor blend;
    // The blend stack for the rasterizer: none while no level is open.
    LayerDescriptor* Layers() { return blend.levelCount ? &blend : nullptr; }
};

// Opens the node's blend level in `s` when it needs one (a mode other than normal, or any
// mode inside another group). A group with children takes the running colour transform as a
// whole (`s`'s becomes identity) instead of in each child.
void PushBlendLevel(const SObject* n, RenderState& s);

// The child's state: its matrix in front of the parent's (then its scroll offset), its colour
// transform concatenated.
RenderState ChildState(const SObject* n, const RenderState& parent);
// The node's scroll rectangle, in its own twips, when it has one that applies.
bool ScrollClipOf(const SObject* n, SRECT* local);
// What the node's content and children are drawn with, from the node's own matrix to device
// (`placed`): moved by minus the scroll offset when the node has a scroll rectangle.
SMATRIX ScrolledMatrix(const SObject* n, const SMATRIX& placed);
// The node's matrix to its list's root (the stage's twips, before the camera), through its
// ancestors and their scroll offsets.
SMATRIX MatrixToList(const SObject* n);
// The point (device) lies inside the node's scroll rectangle under `placed`, or the node has
// none.
bool InsideScrollClip(const SObject* n, const SMATRIX& placed, SPOINT point);
// A mask clips `n` unless it is itself inside a mask, or is `n` or one of its ancestors.
bool MaskApplies(const SObject* n, const SObject* mask);
// Where mask `k` is drawn as a clip into `rc`: from its parent's space to the sub-pixels of
// `rc`'s target. `drawnInto` is the target the masked content draws into, when known.
SMATRIX MaskPlacement(const SObject* k, const RasterContext* rc, const RenderTarget* drawnInto = nullptr);
// What the clip that mask `k` makes in `rc` covers (sub-pixels of `rc`'s target); false when
// that is not known from the bounds of its shapes.
bool MaskClipBounds(const SObject* k, const RasterContext* rc, SRECT* bounds,
                    const RenderTarget* drawnInto = nullptr);
// `a` is `n` or one of its ancestors.
bool IsAncestorOrSelfOf(const SObject* a, const SObject* n);
// The first later sibling above clip layer `s`'s clip depth.
SObject* AfterClipped(SObject* s);
// What the subtree draws under `m` (node to target sub-pixels): visible descendants, masks
// left out. The top node counts hidden or as a mask too: its surface waits for it to show
// again, or masks with its pixels.
// With `target` (what `m` maps into), a 3D node below counts where its quads land there.
SRECT SubtreeBounds(const SObject* n, const SMATRIX& m, int32_t factor, bool top, RenderTarget* target = nullptr);
// What the subtree's shapes cover in the node's own twips, the top node counted as above: the
// area an opaque background fills.
SRECT LocalSubtreeBounds(const SObject* n);
// How far the sub-pixels of `target` lie from the stage's device sub-pixels: the origins of the
// flat surfaces between them; zero for the stage's own target, or when a projected surface
// lies between.
SPOINT StageOffsetOf(const RenderTarget* target);
// The node's mask when both draw through surfaces of their own into the same target: the
// mask's alpha then masks the node's pixels instead of its shape clipping them.
const SObject* BitmapMaskOf(const SObject* n, const RasterContext* rc);
// Inside a draw into bitmap data (rc->bitmapDraw): the filtered node's subtree drawn under
// `state` into an image of its own, run through its filters and composited into `rc` within
// `clip`. False when the node is not filtered or its image cannot be made; it is then drawn
// directly.
bool DrawFilteredForBitmap(SObject* n, RasterContext* rc, RenderState* state, const SMATRIX& placed,
                           RFillStyle* clip);
// Draws the subtree of `n` alone, placed by `placed` (twips to the surface's sub-pixels), into
// `surface`, locked whole by the caller and unlocked here, at the sub-pixel factor and quality
// of `rc`: its scroll rectangle clips, its opaque background goes below.
void DrawSubtreeAlone(SObject* n, const RasterContext* rc, Canvas* surface, const SMATRIX& placed);
// Frees the render data built for `rc` (a raster context going away) in the subtree.
void FreeRenderDataOf(SObject* top, const RasterContext* rc);
// Inside a draw into bitmap data: a node with a 3D matrix (below the drawn object) drawn flat
// into an image of its own and composited into `rc` through its matrix and the draw's
// perspective. False when it is not such a node; it is then drawn flat.
bool DrawProjectedForBitmap(SObject* n, RasterContext* rc, RenderState* state, const SMATRIX& placed,
                            RFillStyle* clip);
// Pixels are about to be laid straight over the target's: what was queued below is painted
// first (or dropped when `hidden`: what comes covers all of the update area), and what is
// painted from then on lies over the target's pixels.
void PaintQueuedBelow(RasterContext* rc, bool hidden);
// Too little native stack is left to go below `n`: its list (if any) halts and the walk ends
// this branch. Every recursive walk over the tree asks before it goes a level down.
bool StackShort(const SObject* n);
// The version of the movie that runs the node's timeline, or the builder's "no timeline".
int32_t TimelineVersion(const SObject* n);
// A build of the node's render data under `s`: its character, drawing position, morph ratio,
// the version rules of its timeline and what its parent asks of bitmap smoothing. The caller
// adds what its pass needs (raster context, measuring, clip layer...).
kshape::RenderRequest NodeRenderRequest(const SObject* n, const RenderState& s);

// The region record of a node drawn from `start`, when `regions` is not null: its bounds in
// the target it is drawn into (of `factor` sub-pixels a pixel), its names and whether it
// changed.
void WriteNodeRegion(corvex::TelemetryRegions* regions, const char* name, SObject* n, int32_t factor, uint64_t start);

// A node's region record written when the scope it is made in ends.
class NodeRegionSpan {
public:
    NodeRegionSpan(corvex::TelemetryRegions* regions, const char* name, SObject* n, int32_t factor);
    ~NodeRegionSpan();
    NodeRegionSpan(const NodeRegionSpan&) = delete;
    NodeRegionSpan& operator=(const NodeRegionSpan&) = delete;

private:
    corvex::TelemetryRegions* regions_;
    const char* name_;
    SObject* node_;
    int32_t factor_;
    uint64_t start_;
};

} // namespace render
