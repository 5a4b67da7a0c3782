/*
 * Builds the camera that maps stage twips to canvas sub-pixels, and repaints what changed through
 * the render target's raster context. Both camera setters end in StoreCamera, which writes the
 * raster settings and the camera and then marks the whole list dirty, but only when something
 * differs. A frame runs from UpdateScreen through DirtyRegions and CalcDirtyRegions to one
 * RenderRegion call per rectangle. Dirty rectangles are kept in sub-pixels by the target and
 * handed on in pixels, so the factor stored with the camera has to match it throughout. A region
 * is gathered first (background, video, tree, frames) and painted in one step at the end.
 */
#include "kestrel/render/StageRenderer.h"

#include <algorithm>
#include <cmath>

#include "core/FixedMath.h"
#include "gc/Telemetry.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/shape/FillStyle.h"

StageRenderer::StageRenderer(DisplayList* list) : list_(list) {}

RenderTarget* StageRenderer::Target() const { return list_->GetRenderTarget(); }
const SMATRIX& StageRenderer::Camera() const { return list_->camera; }
int32_t StageRenderer::Factor() const { return Target()->SubpixelFactor(); }
RasterContext& StageRenderer::Context() { return Target()->raster; }
// The camera setters read this version to choose between float and fixed-point matrices. Setting
// it does not rebuild the camera, so it has to come before the setter call it should affect.
void StageRenderer::SetMovieVersion(int32_t version) { Target()->raster.movieVersion = version; }

void StageRenderer::SetCanvas(Canvas* canvas)
{
    list_->SetCanvas(canvas);
    list_->Root()->Modify(SObject::kChanged);
    list_->videoPlanesChanged = true;
}

// StoreCamera calls this after it has written the factor and the camera, since the bounds reset
// here depend on the new factor.
void StageRenderer::OnCameraChanged()
{
    // The target's bounds follow the factor; the whole of it is repainted.
    Target()->ResetBounds();
    list_->InvalidateAll();
    list_->Root()->Modify(SObject::kChanged);
    list_->videoPlanesChanged = true;
    if (list_->onViewChanged)
        list_->onViewChanged();
}

void StageRenderer::InvalidateAll()
{
    list_->InvalidateAll();
}

bool StageRenderer::SetStageCamera(const SRECT& stage, const SRECT& viewIn, int32_t shift, uint32_t flags) {
    // The factor f is therefore a power of two from 1 to 16, which the masks with -f below depend
    // on.
    shift = std::clamp(shift, 0, 4);
    int32_t f = 1 << shift;
    // A locked camera still lets a change of factor through, because its matrix is expressed in
    // sub-pixels and would be wrong at the new factor.
    if (list_->cameraLocked && Target()->raster.subpixelFactor == f) return false;
    // Stored before the comparison in StoreCamera, so the list has the new stage even when the
    // method returns false.
    list_->stageRect = stage;
    // An empty view shows the stage at its own size.
    SRECT view = viewIn;
    if (view.IsEmpty() || view.xmin == view.xmax || view.ymin == view.ymax)
        view = SRECT::Make(stage.xmin / 20, stage.xmax / 20, stage.ymin / 20, stage.ymax / 20);
    // Pixels become sub-pixels: a view 0 to 550 wide at shift 2 becomes 0 to 2200.
    view = SRECT::Make(view.xmin * f, view.xmax * f, view.ymin * f, view.ymax * f);
    int32_t W = view.xmax - view.xmin, H = view.ymax - view.ymin;
    int32_t stageW = stage.xmax - stage.xmin, stageH = stage.ymax - stage.ymin;

    // Content older than version 8 is scaled in 16.16 fixed point, later content in floats.
    const bool version8 = Target()->raster.movieVersion >= 8;
    // The lower bound keeps the divisors above zero and the scales positive even for an empty or
    // inverted stage. A stage 11000 twips wide in 2200 sub-pixels gives a scale of 0.2.
    const int32_t w16 = std::max(W, kMinExtent), h16 = std::max(H, kMinExtent);
    const int32_t stageW16 = std::max(stageW, kMinExtent), stageH16 = std::max(stageH, kMinExtent);
    float sx = float(w16) / float(stageW16), sy = float(h16) / float(stageH16);
    int32_t fixedX = FixedDiv(w16, stageW16, 16), fixedY = FixedDiv(h16, stageH16, 16);
    switch (flags & kScaleModeMask) {
    case kNoScale: {
        // The view's size plays no part in this mode. A scale that is zero, negative or not finite
        // counts as 1.
        const float content = std::isfinite(list_->contentScale) && list_->contentScale > 0 ? list_->contentScale : 1;
        const float backing = std::isfinite(list_->backingScale) && list_->backingScale > 0 ? list_->backingScale : 1;
        sx = sy = float(f) * content * backing / 20.0f;
        // The same scale as sx, in 16.16. With content and backing at 1 and shift 2, 65536 becomes
        // 262144, and a twentieth of that is 13107. The cap at 2e11 changes no result, since a
        // twentieth of it already exceeds INT32_MAX.
        const double wide = std::min(std::rint(double(int64_t(double(content) * 65536) << shift) * backing), 2e11);
        fixedX = fixedY = int32_t(std::min<int64_t>(int64_t(wide) / 20, INT32_MAX));
        break;
    }
    // The larger scale covers the view on both axes; the stage may reach past it on one of them.
    case kNoBorder:
        sx = sy = std::max(sx, sy);
        fixedX = fixedY = std::max(fixedX, fixedY);
        break;
    case kExactFit:
        break;
    // Show-all, and also mode values that have no constant of their own.
    default: {
        // A view of the stage's own aspect, to within 2 sub-pixels, is filled exactly.
        bool sameAspect = false;
        // Tests the raw extents, not the ones raised to kMinExtent, so the divisions below never
        // see zero.
        if (stageW > 0 && stageH > 0 && W > 0 && H > 0) {
            // Compares the shorter side the stage would need with the one the view has. For a
            // stage of 11000 by 8000 and a view of 2200 by 1601, 8000 * 0.2 is 1600, which is 1
            // off, so both axes keep their own scale. At 1610 the difference is 10 and the smaller
            // scale is used for both.
            float d = W > H ? std::trunc(float(stageH) * (float(W) / float(stageW))) - float(H)
                            : std::trunc(float(stageW) * (float(H) / float(stageH))) - float(W);
            sameAspect = std::fabs(d) < 2;
        }
        if (!sameAspect) {
            sx = sy = std::min(sx, sy);
            fixedX = fixedY = std::min(fixedX, fixedY);
        }
        break;
    }
    }

    // An anchor point: (ox, oy) on the stage in twips has to land on (vx, vy) in sub-pixels. The
    // translation is the difference once the stage point is scaled.
    int32_t ox, oy, vx, vy;
    // Scrolling ignores the alignment flags. A view starting at pixel 100 puts the stage's left
    // edge 100 pixels to the left of the canvas origin.
    if (flags & kScrollOrigin) {
        ox = stage.xmin;
        oy = stage.ymin;
        vx = -view.xmin;
        vy = -view.ymin;
    } else {
        // Left wins when both horizontal flags are set, and top wins likewise below; with neither,
        // the centres are matched.
        if (flags & kAlignLeft) {
            ox = stage.xmin;
            vx = view.xmin;
        } else if (flags & kAlignRight) {
            ox = stage.xmax;
            vx = view.xmax;
        } else {
            ox = (stage.xmin + stage.xmax) >> 1;
            vx = (view.xmin + view.xmax) >> 1;
        }
        if (flags & kAlignTop) {
            oy = stage.ymin;
            vy = view.ymin;
        } else if (flags & kAlignBottom) {
            oy = stage.ymax;
            vy = view.ymax;
        } else {
            oy = (stage.ymin + stage.ymax) >> 1;
            vy = (view.ymin + view.ymax) >> 1;
        }
    }
    // The stage origin falls on a whole pixel.
    SMATRIX camera;
    if (version8) {
        // Masking with -f rounds down to a multiple of f, also below zero: at f = 4, 1103 becomes
        // 1100 and -1 becomes -4.
        const int32_t tx = (vx - int32_t(std::trunc(float(ox) * sx))) & -f;
        const int32_t ty = (vy - int32_t(std::trunc(float(oy) * sy))) & -f;
        camera = render::FloatMatrix(sx, 0, 0, sy, tx, ty);
    } else {
        // Rounds to nearest with a 64-bit product, which a 32-bit one could overflow. For v = 5500
        // and k = 13107 the result is 1100; without the added half it would be 1099.
        auto scaled = [](int32_t v, int32_t k) {
            return int32_t(std::clamp<int64_t>((int64_t(v) * k + 0x8000) >> 16, INT32_MIN, INT32_MAX));
        };
        camera.SetIdentity(false);
        camera.a = fixedX;
        camera.d = fixedY;
        camera.tx = (vx - scaled(ox, fixedX)) & -f;
        camera.ty = (vy - scaled(oy, fixedY)) & -f;
    }

    return StoreCamera(camera, shift);
}

// Only the view's size matters here, not its position, because the rectangle's corner goes to the
// canvas origin. Unlike SetStageCamera, this leaves stageRect alone and does not round the
// translation to whole pixels.
bool StageRenderer::SetFitCamera(const SObject* object, const SRECT& rect, const SRECT& viewIn, int32_t shift) {
    shift = std::clamp(shift, 0, 4);
    const int32_t f = 1 << shift;
    if (list_->cameraLocked && Target()->raster.subpixelFactor == f) return false;
    const bool version8 = Target()->raster.movieVersion >= 8;
    SRECT view = viewIn;
    if (view.IsEmpty() || view.xmin == view.xmax || view.ymin == view.ymax)
        view = SRECT::Make(rect.xmin / 20, rect.xmax / 20, rect.ymin / 20, rect.ymax / 20);
    view = SRECT::Make(view.xmin * f, view.xmax * f, view.ymin * f, view.ymax * f);
    const int32_t W = std::max(view.xmax - view.xmin, kMinExtent), H = std::max(view.ymax - view.ymin, kMinExtent);
    // An empty rectangle is measured as kMinExtent on both axes, and its corner is taken as 0, 0
    // below.
    const int32_t rw = rect.IsEmpty() ? kMinExtent : std::max(rect.xmax - rect.xmin, kMinExtent);
    const int32_t rh = rect.IsEmpty() ? kMinExtent : std::max(rect.ymax - rect.ymin, kMinExtent);
    // One scale for both axes, so that the whole rectangle fits.
    SMATRIX scale;
    if (version8) {
        // The tighter axis decides: 400 by 300 sub-pixels over 2000 by 1000 twips gives the
        // smaller of 0.2 and 0.3.
        const float k = std::min(float(W) / float(rw), float(H) / float(rh));
        scale = render::FloatMatrix(k, 0, 0, k, 0, 0);
    } else {
        scale.SetIdentity(false);
        scale.a = scale.d = std::min(FixedDiv(W, rw, 16), FixedDiv(H, rh, 16));
    }
    // The rectangle's corner in the object, up through the object's and its ancestors'
    // matrices to the list; the camera takes that back and scales it.
    SMATRIX up;
    up.SetTranslate(rect.IsEmpty() ? 0 : rect.xmin, rect.IsEmpty() ? 0 : rect.ymin, version8);
    // Runs from the object itself up to the node without a parent, so each matrix is applied after
    // those beneath it.
    for (const SObject* n = object; n; n = n->parent) up = render::Concat(up, n->matrix);
    SMATRIX inverse;
    up.Invert(inverse, version8);
    // The inverse comes first, so scaling happens around the rectangle's corner. Rotation or
    // scaling applied by the object and its ancestors is cancelled in the picture.
    SMATRIX camera = render::Concat(inverse, scale);
    // The number form must follow the movie version, whatever form the concatenation produced.
    if (version8 != camera.IsFloat()) {
        if (version8)
            camera.ToFloat();
        else
            camera.ToFixed();
    }
    return StoreCamera(camera, shift);
}

bool StageRenderer::StoreCamera(const SMATRIX& camera, int32_t shift) {
    const int32_t f = 1 << shift;
    RasterContext& rc = Target()->raster;
    // Compared in the new camera's form.
    SMATRIX old = list_->camera;
    // Only the local copy is converted; the list's camera keeps its form when the method returns
    // false.
    if (old.IsFloat() != camera.IsFloat()) {
        if (camera.IsFloat())
            old.ToFloat();
        else
            old.ToFixed();
    }
    // Smoothing needs anti-aliasing and a list that allows it.
    uint32_t quality = shift > 0 && !list_->smoothingOff ? RasterContext::kQualitySmoothing : 0;
    if (list_->highQualityMinify) quality |= RasterContext::kQualityHighMinify;
    const uint8_t linear = list_->linearLight ? 1 : 0;
    // Raster settings count as much as the matrix: switching linear light alone leads to a full
    // repaint.
    if (f == rc.subpixelFactor && quality == rc.qualityFlags && linear == rc.linearLight && old.mode == camera.mode &&
        old.a == camera.a && old.b == camera.b && old.c == camera.c && old.d == camera.d && old.tx == camera.tx &&
        old.ty == camera.ty)
        return false;
    rc.linearLight = linear;
    rc.subpixelFactor = f;
    rc.qualityFlags = quality;
    rc.reinitPending = 1;
    list_->camera = camera;
    OnCameraChanged();
    return true;
}

void StageRenderer::CalcDirtyRegions()
{
    corvex::TelemetrySpan span(list_->telemetry, ".rend.calc");
    // Surfaces are placed first: the nodes below them are measured in their pixels.
    if (list_->cachedSurfacesUsed)
        SObject::LayoutCachedSubtree(list_->Root(), list_->camera, Target());
    SObject::CalcDirtyRegion(list_->Root(), list_->camera, 0, Factor());
    PlaceVideoPlanes();
    // The keyboard's highlight stays around its object as the object moves.
    list_->FollowFocusHighlight();
    list_->needsUpdate = false;
}

void StageRenderer::PlaceVideoPlanes()
{
    RenderTarget* t = Target();
    if (list_->videoPlanesChanged && list_->placeVideoPlanes) {
        // Cleared before the callback, so that a request raised during placement survives until
        // the next pass.
        list_->videoPlanesChanged = false;
        const SRECT canvas = t->canvas ? SRECT::Make(0, t->canvas->Width(), 0, t->canvas->Height()) : SRECT{};
        list_->placeVideoPlanes(list_->camera, Factor(), canvas);
        list_->InvalidateAll();
    }
    // A plane's area is painted afresh each frame: its pictures come as the stream plays.
    for (render::CanvasVideoPlane* plane : list_->videoPlanes) {
        if (!plane)
            continue;
        plane->FollowPicture();
        if (!plane->placed || (!plane->CurrentFrame() && !plane->presenterPicture) || plane->destRect.IsEmpty())
            continue;
        // The plane's rectangle is in pixels and the dirty list in sub-pixels, so a copy is
        // scaled: 10 to 20 becomes 40 to 80 at factor 4.
        SRECT r = plane->destRect;
        r.ScaleByFactor(Factor());
        t->AddDirtyRect(r, true);
    }
    if (list_->presentVideoPlanes)
        list_->presentVideoPlanes();
}

bool StageRenderer::ShowsPicture(const render::CanvasVideoPlane* plane)
{
    // A presenter's picture counts only when the presenter also draws it; otherwise the plane
    // needs a frame of its own.
    return plane && plane->placed && !plane->destRect.IsEmpty() && !plane->sourceRect.IsEmpty() &&
           (plane->CurrentFrame() || (plane->presenterPicture && plane->drawnByPresenter));
}

void StageRenderer::AddVideoPlaneFills(RasterContext* rc)
{
    // Beneath everything the tree adds: each picture's shown part over its destination
    // (pixels), smoothed.
    SRECT rects[2 * render::kCanvasPlaneSlots];
    // One entry per plane slot; rects is twice as long because each frame takes a destination
    // followed by its source.
    PixelBuffer* frames[render::kCanvasPlaneSlots];
    int32_t n = 0;
    for (render::CanvasVideoPlane* plane : list_->videoPlanes) {
        // Planes the presenter draws are left out here; RenderRegion cuts holes in the background
        // for them instead.
        if (!ShowsPicture(plane) || plane->drawnByPresenter)
            continue;
        rects[2 * n] = plane->destRect;
        rects[2 * n + 1] = plane->sourceRect;
        frames[n++] = plane->CurrentFrame();
    }
    if (n > 0)
        rc->AddVideoRects(rects, frames, n, true);
}

std::vector<SRECT> StageRenderer::DirtyRegions()
{
    CalcDirtyRegions();
    std::vector<SRECT> regions;
    RenderTarget* t = Target();
    DirtyRectList& dirty = t->dirty;
    // Without a canvas the target's rectangles are left as they are, and nothing is reported.
    if (dirty.count == 0 || !t->canvas)
        return regions;
    int32_t n = dirty.Coalesce();
    for (int32_t i = 0; i < n; ++i) {
        SRECT r = dirty.rects[i];
        if (r.IsEmpty())
            continue;
        r.ShrinkByFactor(Factor());
        // A rectangle without width or height after the change to pixels is dropped.
        if (r.xmin < r.xmax && r.ymin < r.ymax)
            regions.push_back(r);
    }
    return regions;
}

int32_t StageRenderer::CollectDirtyRects(SRECT* out)
{
    for (const SRECT& r : DirtyRegions())
        list_->AddViewDirtyRect(r);
    // Copies the whole view list, including rectangles from earlier passes that the view has not
    // yet emptied.
    DirtyRectList& view = list_->viewDirty;
    const int32_t n = view.Coalesce();
    std::copy(view.rects, view.rects + n, out);
    return n;
}

void StageRenderer::UpdateScreen()
{
    corvex::TelemetryRegions* regions = list_->ActiveRegions();
    if (regions) regions->BeginRegionPass();
    lastRegions = DirtyRegions();
    // The player told to abort: no region after the one being painted.
    for (size_t i = 0; i < lastRegions.size(); ++i) {
        RenderRegion(lastRegions[i]);
        list_->AddViewDirtyRect(lastRegions[i]);
        if (Aborting()) {
            // Keeps the region during which the abort was noticed and drops those never started.
            lastRegions.resize(i + 1);
            break;
        }
    }
    RenderTarget* t = Target();
    t->unionRect = SRECT{};
    // Also cleared after an abort, so regions that were not reached are not carried over to the
    // next frame.
    t->dirty.Clear();
    if (regions) regions->EndRegionPass();
}

void StageRenderer::RenderRegion(const SRECT& pixels)
{
    RenderTarget* t = Target();
    Canvas* canvas = t->canvas;
    if (!canvas || !canvas->LockBits(&pixels))
        return;
    // Each region repainted is reported, the surfaces drawn for it inside it: as a region
    // record when those are asked for.
    corvex::TelemetryRegions* regions = list_->ActiveRegions();
    const uint64_t regionStart = regions ? regions->RegionTime() : 0;
    // The span gets no telemetry while region records are active, so a repaint is reported in one
    // form, not both.
    corvex::TelemetrySpan span(regions ? nullptr : list_->telemetry, ".rend.update");
    struct ScreenRegion {
        corvex::TelemetryRegions* regions;
        corvex::TelemetryPixelRect pixels;
        uint64_t start;
        // Writing from the destructor covers the abort return as well as the normal end.
        ~ScreenRegion() {
            if (regions) regions->WriteScreenRegion(".rend.update", pixels, start);
        }
    } record{regions, {pixels.xmin, pixels.xmax, pixels.ymin, pixels.ymax}, regionStart};
    RasterContext& rc = t->raster;
    rc.SetTarget(canvas, &pixels, rc.subpixelFactor);
    rc.ResetEdges();
    // A list without a colour of its own shows white.
    uint32_t background = list_->backgroundColor == -1 ? 0xFFFFFFu : uint32_t(list_->backgroundColor) & 0xFFFFFFu;
    // The presenter's own planes show through holes in the background.
    SRECT holes[render::kCanvasPlaneSlots + DisplayList::kGpuLayerSlots];
    // Holes are gathered before SetBackground, which takes them along with the colour.
    int32_t holeCount = 0;
    for (render::CanvasVideoPlane* plane : list_->videoPlanes)
        if (ShowsPicture(plane) && plane->drawnByPresenter)
            holes[holeCount++] = plane->destRect;
    for (const SRECT& stageArea : list_->gpuLayerAreas) {
        const SRECT area = list_->StagePixelsToCanvas(stageArea);
        if (!area.IsEmpty() && area.xmax > area.xmin && area.ymax > area.ymin)
            holes[holeCount++] = area;
    }
    rc.SetBackground(background, list_->transparent, holes, holeCount);
    // Added before the tree walk, which is what puts the pictures beneath the objects.
    AddVideoPlaneFills(&rc);
    render::RenderState state;
    state.matrix = list_->camera;
    SObject::UpdateRender(list_->Root(), &rc, &state, nullptr);
    // Told to abort while the tree was walked: nothing of the region is painted.
    if (Aborting()) {
        // The same release steps as at the normal end, so the canvas does not stay locked.
        rc.ClearVideoRects();
        canvas->UnlockBits(false);
        t->EndPaint();
        return;
    }
    DrawFocusRect(&rc);
    blendFrame_.Free();
    if (list_->playerBlendFrames && list_->playerBlendFrames()) {
        const int32_t f = rc.subpixelFactor;
        // The region goes back to sub-pixels here, and a bar width of f is one pixel.
        AddFrame(&rc, SRECT::Make(pixels.xmin * f, pixels.xmax * f, pixels.ymin * f, pixels.ymax * f),
                 kCpuBlendFrameColour, f, &blendFrame_);
    }
    rc.telemetry = list_->telemetry;
    rc.PaintBits();
    // The shapes' edges and fills are handed to the raster context by AddShape, so they are freed
    // only once PaintBits is done. That is why they are members and not locals of the methods that
    // fill them.
    focusShape_.Free();
    blendFrame_.Free();
    rc.ClearVideoRects();
    canvas->UnlockBits(false);
    t->EndPaint();
}

bool StageRenderer::Aborting() const { return list_->playerAborting && list_->playerAborting(); }

void StageRenderer::DrawFocusRect(RasterContext* rc) {
    // The highlight of the focused object, when it draws into this list's canvas, over
    // everything else.
    focusShape_.Free();
    const SRECT& r = list_->focusRect;
    const SObject* node = list_->focusRectNode;
    RenderTarget* t = Target();
    if (!list_->showFocusRect || !node || node->renderTarget != t || r.IsEmpty() || r.xmin >= r.xmax ||
        r.ymin >= r.ymax)
        return;
    // At factor 4 the bars are 12 sub-pixels wide, which keeps the highlight at 3 pixels whatever
    // the factor.
    AddFrame(rc, r, kFocusColour, kFocusThickness * rc->subpixelFactor, &focusShape_);
}

void StageRenderer::AddFrame(RasterContext* rc, const SRECT& r, uint32_t colour, int32_t w,
                             kshape::RenderData* shape) {
    RenderTarget* t = Target();
    shape->pool = &t->edgePool;
    RFillStyle* fill = kshape::NewFillStyle(&shape->fills, 0);
    kshape::SetSolidArgb(fill, colour, ColorTransform{});
    fill->Prepare(rc);
    // The rectangle is already in device sub-pixels, so no camera is applied.
    SMATRIX identity;
    identity.SetIdentity(true);
    // Left, right, top and bottom. With r from 0 to 400 and w = 12, the side bars cover 0 to 12
    // and 388 to 400. The bars overlap in the corners, and they stay inside r as long as r is at
    // least w wide and high.
    const SRECT bars[4] = {
        SRECT::Make(r.xmin, r.xmin + w, r.ymin, r.ymax), SRECT::Make(r.xmax - w, r.xmax, r.ymin, r.ymax),
        SRECT::Make(r.xmin, r.xmax, r.ymin, r.ymin + w), SRECT::Make(r.xmin, r.xmax, r.ymax - w, r.ymax)};
    for (const SRECT& bar : bars)
        kshape::AddRectangleEdges(bar, identity, fill, &t->edgePool, &shape->edges, kLatestMovieVersion,
                                  rc->subpixelFactor, false);
    rc->AddShape(shape->edges, shape->fills, nullptr, nullptr);
}
