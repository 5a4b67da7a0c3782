#pragma once
// Brings a display list's canvas up to date once per frame: the dirty-region pass turns what
// changed into at most four rectangles of the list's render target, and each is repainted by
// the render walk through the target's raster context. Also sets the list's camera, the
// matrix from the stage's twips to the canvas's sub-pixels, by the stage's scale mode and
// alignment. The display list owns the target, the canvas binding and the camera; this
// object only runs the passes over them.
#include <cstdint>
#include <vector>

#include "core/SMATRIX.h"
#include "core/SRECT.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/RenderData.h"

class Canvas;
class DisplayList;
class SObject;
class RenderTarget;
namespace render {
class CanvasVideoPlane;
}

class StageRenderer {
public:
    // Camera flags: the scale mode in the low bits, then the alignment.
    static constexpr uint32_t kShowAll = 0;
    static constexpr uint32_t kNoBorder = 1;
    static constexpr uint32_t kExactFit = 2;
    static constexpr uint32_t kNoScale = 3;
    static constexpr uint32_t kScaleModeMask = 0xF;
    static constexpr uint32_t kAlignLeft = 0x10;
    static constexpr uint32_t kAlignRight = 0x20;
    static constexpr uint32_t kAlignTop = 0x40;
    static constexpr uint32_t kAlignBottom = 0x80;
    // The view's origin is a scroll offset into the stage.
    static constexpr uint32_t kScrollOrigin = 0x100;
    // Views and stages are measured as at least this many units across.
    static constexpr int32_t kMinExtent = 16;

    explicit StageRenderer(DisplayList* list);
    StageRenderer(const StageRenderer&) = delete;
    StageRenderer& operator=(const StageRenderer&) = delete;

    // The canvas painted into; borrowed. Its whole area becomes dirty.
    void SetCanvas(Canvas* canvas);
    // The camera for a stage (twips) shown in a view (pixels; empty: the stage's own size) at
    // 2^shift sub-pixels per pixel. False when nothing changed.
    bool SetStageCamera(const SRECT& stage, const SRECT& view, int32_t shift, uint32_t flags);
    // The camera that shows `rect` (twips in `object`'s space) scaled alike on both axes to
    // fit a view (pixels; empty: the rectangle's own size), the rectangle's top-left at the
    // canvas's origin: for drawing one object alone. False when nothing changed (or the camera
    // is locked and the factor stays).
    bool SetFitCamera(const SObject* object, const SRECT& rect, const SRECT& view, int32_t shift);
    // Old and new areas of what changed become dirty rectangles.
    void CalcDirtyRegions();
    // The dirty pass; the rectangles (pixels) the next UpdateScreen will repaint.
    std::vector<SRECT> DirtyRegions();
    // The dirty pass, then every dirty rectangle repainted and added to the list's view list
    // (which the view empties once it presented them); a player told to abort stops the pass
    // after the region it was painting, whose tree walk then paints nothing.
    void UpdateScreen();
    // For a view that presents on its own: the dirty pass, its rectangles (pixels) added to the
    // list's view list, which is coalesced and copied into `out` (room for four); returns the
    // count. The render target keeps its rectangles for the next UpdateScreen.
    int32_t CollectDirtyRects(SRECT* out);
    // Repaints one rectangle of the canvas (pixels) from the tree.
    void RenderRegion(const SRECT& pixels);
    void InvalidateAll();

    const SMATRIX& Camera() const;
    int32_t Factor() const;
    RasterContext& Context();
    // The content version the rasterizer follows (fills per sample, stepping).
    void SetMovieVersion(int32_t version);

    // The rectangles (pixels) the last UpdateScreen repainted (the last one not at all when
    // the player was told to abort in it).
    std::vector<SRECT> lastRegions;

    // The focus highlight: opaque yellow bars this many pixels wide inside the list's focus
    // rectangle.
    static constexpr uint32_t kFocusColour = 0xFFFFFF00;
    static constexpr int32_t kFocusThickness = 3;
    // The frame of a repainted area, one pixel wide inside it, while the player asks for it:
    // blue, as the processor blended the pass (a graphics processor's pass would be green).
    static constexpr uint32_t kCpuBlendFrameColour = 0xFF0000FF;

private:
    void OnCameraChanged();
    // Stores a new camera, factor and quality; false when all are as they were.
    bool StoreCamera(const SMATRIX& camera, int32_t shift);
    // The stage videos' planes placed again when that is asked, and their areas dirty.
    void PlaceVideoPlanes();
    // The planes' pictures added to the region being painted, beneath the objects.
    void AddVideoPlaneFills(RasterContext* rc);
    // The plane is placed and has a picture to show.
    static bool ShowsPicture(const render::CanvasVideoPlane* plane);
    // Adds the focus highlight to the region being painted.
    void DrawFocusRect(RasterContext* rc);
    // Bars `w` device sub-pixels wide inside `r` (device sub-pixels) in the colour, into
    // `shape`, added to the region being painted.
    void AddFrame(RasterContext* rc, const SRECT& r, uint32_t colour, int32_t w, kshape::RenderData* shape);
    RenderTarget* Target() const;
    // The list's player has been told to abort.
    bool Aborting() const;

    DisplayList* list_;
    kshape::RenderData focusShape_;
    kshape::RenderData blendFrame_;
};
