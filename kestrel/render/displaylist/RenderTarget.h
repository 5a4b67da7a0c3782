#pragma once
// What a display list paints into: the canvas, its bounds in sub-pixels, the raster context
// that fills it, and the rectangles to repaint this frame.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/render/Projection3D.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/render/displaylist/DirtyRectList.h"
#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/RenderData.h"

class Canvas;
class DisplayList;
class SObject;
class SurfaceCacheItem;
namespace render {
struct RenderObject;
}

class RenderTargetBase {
public:
    // The canvas area of a target without a canvas, in pixels.
    static constexpr int32_t kDefaultSize = 2000;

    RenderTargetBase(RasterGlobals* globals, DisplayList* list);
    virtual ~RenderTargetBase();
    RenderTargetBase(const RenderTargetBase&) = delete;
    RenderTargetBase& operator=(const RenderTargetBase&) = delete;

    int32_t SubpixelFactor() const { return raster.subpixelFactor; }

    int32_t refCount = 0;
    DisplayList* displayList = nullptr;
    RasterContext raster;
    bool canvasBorrowed = false;
    // No rectangle is taken until a canvas has been set.
    bool active = false;
    Canvas* canvas = nullptr;
    // The canvas format: 0 opaque, 1 premultiplied, 2 until first decided.
    int32_t pixelFormat = 2;
    // Surfaces keep their alpha whatever they show (the player renders through an accelerated
    // compositor); fixed when the target is made, from its display list.
    bool alwaysAlpha = false;
    SRECT bounds;
    // Everything added since the last reset.
    SRECT unionRect;
    DirtyRectList dirty;
    bool needsFullRedraw = true;
    bool ignoreAdditions = false;
    // Set when a node drawing into this target changed; read by the dirty-region pass.
    bool changed = false;

    // Why a node draws through a surface of its own.
    enum CacheReason : uint32_t {
        kCacheAsBitmap = 0x02,
        kOpaqueBackground = 0x04,
        kScrollRect = 0x08,
        kFilters = 0x10,
        k3D = 0x20,
    };
    uint32_t cacheReasons = 0;
    // The filters of the node's surface as the file gives them (a count byte, then an id and a
    // record per filter), in the order they apply; empty for none. Set when they changed since
    // the surface last drew.
    std::vector<uint8_t> filterRecords;
    bool filtersChanged = false;
    // 0xAARRGGBB of the opaque background; alpha 255 while the reason is set.
    uint32_t opaqueBackground = 0;
    // The scroll rectangle (twips of the node's space): only {0, width} x {0, height} of the
    // node shows, and its content is moved by minus (x, y).
    int32_t scrollX = 0, scrollY = 0, scrollWidth = 0, scrollHeight = 0;
    bool HasScrollRect() const { return (cacheReasons & kScrollRect) != 0; }
    // The visible area in the node's space; a negative size counts from the origin backwards.
    SRECT ScrollClipRect() const
    {
        return SRECT::Make(std::min(scrollWidth, 0), std::max(scrollWidth, 0), std::min(scrollHeight, 0),
                           std::max(scrollHeight, 0));
    }

    // ---- The render walk's share ----
    // Render data that a paint in progress still refers to, freed when the paint ends.
    void Retire(std::unique_ptr<render::RenderObject> data);
    void EndPaint();
    // Edges of every node drawn into this target come from here; nodes hold a reference to
    // the target, so the pool outlives their data.
    kshape::EdgePool edgePool;
    kshape::RenderDataBuilder builder{&edgePool};
    uint32_t paintSerial = 1;
    std::vector<std::unique_ptr<render::RenderObject>> retired;
};

class RenderTarget : public RenderTargetBase {
public:
    using RenderTargetBase::RenderTargetBase;
    ~RenderTarget() override;

    void AddRef() { ++refCount; }
    // Deletes the target when the last reference goes.
    static void Release(RenderTarget* target);

    // The canvas (not owned) becomes the target's; the whole of it is dirty.
    void SetCanvas(Canvas* c);
    // The bounds become the canvas's area in sub-pixels, or the default area without a canvas
    // that has a size.
    void ResetBounds();
    // Clips `r` (sub-pixels) to the bounds and adds it; with `grow` it is first widened by
    // two pixels' worth of sub-pixels on every side. True when two rectangles were merged.
    bool AddDirtyRect(SRECT r, bool grow);

    // ---- The cached surface: a node's subtree drawn once into pixels of its own ----
    // The node's own target keeps the surface; `active` says it is in use, `canvas` holds its
    // pixels (owned), `dirty` the parts to redraw (sub-pixels of the surface) and `bounds` its
    // area {0, width, 0, height} in sub-pixels.
    // Any reason to cache; the reasons that need pixels of their own (the others, an opaque
    // background and a scroll rectangle alone, are drawn directly).
    static constexpr uint32_t kAnyCacheReason = 0x3E;
    static constexpr uint32_t kSurfaceReasons = kCacheAsBitmap | kFilters | k3D;
    bool NeedsSurface() const { return (cacheReasons & kSurfaceReasons) != 0; }

    // The per-frame layout of the node's surface: `toParent` maps the node into the parent
    // target's sub-pixels and `subtree` is the node's subtree drawn under it. Places the
    // surface on whole pixels of `parent`, keeps or drops it, and decides what to redraw:
    // true when the whole surface must be drawn again. Marks the parent's areas that change.
    bool UpdateCachedSurfaceLayout(SObject* node, const SMATRIX& toParent, const SRECT& subtree, RenderTarget* parent);
    // Redraws the dirty parts of the surface: the node's content and children drawn under
    // `surfaceMatrix`. True when anything was drawn.
    bool UpdateSurface(SObject* node);
    // Frees the pixels and leaves the surface inactive; with `forget` the sizes and the
    // committed state go too, so the next layout starts afresh.
    void DropSurface(bool forget);
    // Gives the pixels back and keeps the layout: the next update draws the whole surface.
    void FreeCanvas();
    // The opaque background: a solid rectangle over `local` (the node's subtree bounds in its
    // own twips) placed by `m`, added to `rc` below what follows.
    void DrawOpaqueBackground(RasterContext* rc, const SRECT& local, const SMATRIX& m, const ColorTransform& cx,
                              RFillStyle* clip, LayerDescriptor* layers);
    // Makes the scroll rectangle under `placed` (node to device, before the scroll offset) the
    // current clip, inside `clip`; returns the clip fill.
    RFillStyle* BuildScrollClip(RasterContext* rc, const SMATRIX& placed, RFillStyle* clip);
    // Moves the surface's pixels by (dx, dy) pixels; what is uncovered keeps its old pixels.
    void ScrollSurface(int32_t dx, int32_t dy);
    // Adds the surface's dirty parts, placed in the parent, to the parent's dirty list.
    void PropagateDirty();
    // The pixels the compositing reads (the surface's; the filters' output once they run).
    PixelBuffer* OutputPixels()
    {
        if (HasFilters())
            return filterOutput ? &filterPixels : nullptr;
        return canvas ? &surfacePixels : nullptr;
    }

    // Surface size in pixels (-1 before the first layout) and the allocated canvas's size.
    int32_t surfaceWidth = -1, surfaceHeight = -1;
    int32_t capacityWidth = 0, capacityHeight = 0;
    // The surface's top-left corner in the parent target, sub-pixels on a whole pixel.
    int32_t originX = 0, originY = 0;
    // Where the surface lands in the parent (sub-pixels), and that clipped to the parent's
    // area: what compositing covers.
    SRECT outputRect;
    SRECT clipRect;
    // Node to parent sub-pixels at the last layout, the subtree's bounds under it, and node to
    // surface sub-pixels.
    SMATRIX layoutMatrix{};
    SRECT layoutBounds;
    SMATRIX surfaceMatrix{};
    // Node to surface sub-pixels before the scroll offset: where the scroll clip lies.
    SMATRIX clipMatrix{};
    // The reasons and background the surface was last laid out with.
    uint32_t committedReasons = 0;
    uint32_t committedBackground = 0;
    // Pixels the surface's contents move by before its next redraw; scrolls since creation
    // that moved pixels instead of drawing the surface again.
    SPOINT pendingScroll;
    int32_t blits = 0;
    // The target the surface is composited into (counted).
    RenderTarget* parentTarget = nullptr;
    // The surface was composited in the last frame.
    bool composited = false;
    // Set by a change that the layout cannot see (a script's request): the next layout redraws.
    bool redrawForced = false;
    // The bitmap cache took the pixels of the surface or of its filter output (until the next
    // update makes new ones).
    bool purged = false;
    // The 3D record of a node with a 3D transform: its 4 x 4 matrix (row-major) and a byte of
    // the renderer's, cleared on promotion.
    struct Transform3D {
        Matrix44 matrix{};
        uint8_t state = 0;
    };
    std::unique_ptr<Transform3D> transform3D;
    // The character kind of the node the surface shows, and whether an update is drawing it
    // (neither surface may be purged meanwhile).
    int32_t surfaceCharacterKind = -1;
    bool inUse = false;
    // Creating the canvas failed: the node is drawn without a surface from then on.
    bool allocationFailed = false;
    // A surface or filter output of a size the player refuses was warned of (once).
    bool sizeWarningShown = false;
    // The warnings of a refused size: the surface's, or its filter output's.
    static constexpr int kSurfaceTooLargeWarning = 98;
    static constexpr int kFilterOutputTooLargeWarning = 99;
    // The surface matrix changed this frame: every node below is measured again.
    bool contentMoved = false;
    // Updates that drew into the surface, and rectangles drawn, since creation.
    int32_t redraws = 0;
    // Composites that laid the pixels straight over the target's instead of rasterizing them.
    int32_t directCopies = 0;
    int32_t rectsDrawn = 0;
    // Pixels drawn by the last update that drew.
    int64_t lastDrawnArea = 0;
    // The canvas's pixels as the compositing fill reads them.
    PixelBuffer surfacePixels;
    // The rectangle and bitmap fill that composite the surface in the parent's paint.
    kshape::RenderData compositeShape;
    // The opaque background's rectangle and fill, and the scroll rectangle's clip.
    kshape::RenderData decoration;
    kshape::RenderData scrollClip;
    // The bitmap cache's kinds of a surface's pixels and of a filter output's.
    static constexpr uint32_t kSurfaceCacheKind = 12;
    static constexpr uint32_t kFilterOutputCacheKind = 5;
    // Owned: the entries of the surface and of the filter output in the player's bitmap cache.
    SurfaceCacheItem* cacheItem = nullptr;
    SurfaceCacheItem* filterCacheItem = nullptr;
    // The pixels of `*item` (made on first use) are w by h words, of the cache's `kind`.
    void Account(SurfaceCacheItem** item, uint32_t kind, int32_t width, int32_t height);
    static void Unaccount(SurfaceCacheItem* item);
    // Both entries were used this frame.
    void TouchAccounts();

    // ---- Filters: the surface run through the node's filters into an output of its own ----
    bool HasFilters() const { return filters.count > 0; }
    // Decodes the placement's filter records when they changed.
    void RefreshFilters();
    // The display list's pixel scale the filters grow by.
    FilterScale FilterScaleFor() const;
    // Runs the filters after the surface drew: the whole chain, or for one unchanged filter
    // only over `changed` (the surface's dirty rectangles, sub-pixels). True when run.
    bool RunFilters(const SRECT* changed, int32_t count, bool scrolled);
    // Frees the filter output (the next update filters the whole surface again).
    void FreeFilterOutput();
    // The pixels composited under an alpha mask: the output scaled by the mask node's output
    // alpha where they overlap (its surface drawn first), clear elsewhere. Null when there is
    // nothing to show.
    PixelBuffer* ApplyMask(SObject* maskNode);
    Canvas* maskedOutput = nullptr;
    PixelBuffer maskedPixels;

    // The node's filters, decoded from filterRecords (as they were decoded).
    FilterList filters;
    std::vector<uint8_t> decodedRecords;
    // Owned, format 1, exactly the output size; read by the compositing through filterPixels.
    Canvas* filterOutput = nullptr;
    PixelBuffer filterPixels;
    int32_t outputWidth = 0, outputHeight = 0;
    // How far the output reaches left of and above the surface, in pixels.
    SPOINT filterReach;
    // The colour transform baked into the output (a filtered node composites without one).
    ColorTransform bakedTransform;
    // Canvases, workers and size rule of the filters.
    BitmapDataHost filterHost;

    // ---- 3D: the surface drawn onto the parent as a quad in perspective ----
    // Present while the node has a 3D transform; its matrix (pixels) is the node's own.
    std::unique_ptr<ProjectionState> projection;
    // The last layout projected the surface; inside a projected surface a 3D node is laid out
    // flat instead.
    bool laidOutProjected = false;
    bool DrawnProjected() const { return projection && laidOutProjected; }
    // The per-frame layout of a projected surface: `local` the subtree's bounds in the node's
    // own sub-pixels (whole pixels), `toView` the node's sub-pixels to the projection's view
    // space. Like the flat layout, true when the whole surface must be drawn again.
    bool UpdateProjectedLayout(SObject* node, const SRECT& local, const Matrix44& toView,
                               const Projection3D& projection, RenderTarget* parent);
    // The quad's edges in the last paint (from edgePool).
    REdge* quadEdges = nullptr;
    // A node that flattens its 3D children into this surface keeps its own content (and
    // background) apart, in a projected surface drawn into this one through the node's turn
    // below the children's quads. Null for every other node.
    std::unique_ptr<RenderTarget> flatContent;
    RenderTarget* EnsureFlatContent();
    // Lays out `flatContent`: `local` the node's content in its own sub-pixels, `toView` as for
    // a projected layout, `projected` onto this surface's pixels.
    void LayoutFlatContent(SObject* node, const SRECT& local, const Matrix44& toView, const Projection3D& projected);
    // At the last layout the node's children were projected on their own onto this target's
    // parent, after the quad, and the surface held the node's own content alone.
    bool childrenProjected = false;

private:
    // Where a layout puts the surface: its size in pixels, its origin in the parent, and the
    // matrices and rectangles that go with it.
    struct Placement {
        int32_t width, height, originX, originY;
        SMATRIX surfaceMatrix, clipMatrix, layoutMatrix;
        SRECT layoutBounds, output;
        int32_t format;
    };
    // The parent pixels a surface without alpha would cover: the opaque background's, when it
    // is the whole of what the node shows, lies on whole pixels of the parent under `toParent`
    // (sub-pixels, `f` a pixel), and nothing drawn over it can let the parent show through.
    // False when the surface must keep its alpha.
    bool OpaqueSurfaceArea(const SObject* node, const SMATRIX& toParent, int32_t f, SRECT* area);
    // The filter output of a w by h pixel surface at (ox, oy) (sub-pixels): its size and reach
    // kept, and its area put in `output`. False when the filters cannot give one; true and
    // nothing changed without filters.
    bool MeasureFilterOutput(int32_t w, int32_t h, int32_t ox, int32_t oy, SRECT* output);
    // Whether the player allows a surface (or, with `filterOutput`, a filter output) of w by h
    // pixels; the first refusal is reported to the display list.
    bool SurfaceSizeAllowed(int32_t w, int32_t h, bool filterOutput);
    // The first step of both layouts: the parent target, and its sub-pixel factor (returned).
    int32_t BeginLayout(RenderTarget* parent);
    // A surface that is not kept: dropped, and where it was repainted.
    void DropLayout(SObject* node, RenderTarget* parent, bool wasActive, const SRECT& oldClip);
    // The last steps of both layouts: the surface takes its place, the parent repaints where it
    // was and is when it moved or must be drawn again, and a redraw makes all of it dirty.
    void CommitLayout(SObject* node, RenderTarget* parent, const Placement& place, bool wasActive,
                      const SRECT& oldClip, bool moved, bool redraw);
    // Replaces a canvas that is missing, too small, or more than a third too large.
    bool AllocateSurface();
    void SetParentTarget(RenderTarget* parent);
};
