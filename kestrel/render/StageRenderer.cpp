#include "kestrel/render/StageRenderer.h"

#include <algorithm>
#include <cmath>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderTarget.h"
#include "kestrel/render/RenderWalk.h"

StageRenderer::StageRenderer(DisplayList* list, RasterGlobals* globals)
    : list_(list), rc_(globals ? globals : &ownGlobals_), target_(new render::RenderTarget)
{
    ownGlobals_.useBackgroundWorkers = false;
    target_->AddRef();
    target_->camera = render::MakeMatrix(rc_.subpixelFactor / 20.0, 0, 0, rc_.subpixelFactor / 20.0, 0, 0);
    SObject* root = list_->Root();
    root->matrix = render::IdentityMatrix();
    root->SetRenderTarget(target_);
    root->Modify(SObject::kChanged);
}

StageRenderer::~StageRenderer()
{
    rc_.FreeBackgroundData();
    // Nodes keep the target alive for as long as they may report their areas.
    target_->Release();
}

const SMATRIX& StageRenderer::Camera() const { return target_->camera; }

void StageRenderer::SetCanvas(Canvas* canvas)
{
    canvas_ = canvas;
    OnCameraChanged();
}

void StageRenderer::OnCameraChanged()
{
    int32_t w = canvas_ ? canvas_->Width() : 2000, h = canvas_ ? canvas_->Height() : 2000;
    target_->SetBounds(w, h, rc_.subpixelFactor);
    list_->Root()->Modify(SObject::kChanged);
}

void StageRenderer::InvalidateAll()
{
    target_->InvalidateAll();
}

bool StageRenderer::SetStageCamera(const SRECT& stage, const SRECT& viewIn, int32_t shift, uint32_t flags)
{
    shift = std::clamp(shift, 0, 4);
    int32_t f = 1 << shift;
    // An empty view shows the stage at its own size.
    SRECT view = viewIn;
    if (view.IsEmpty() || view.xmin == view.xmax || view.ymin == view.ymax)
        view = SRECT::Make(stage.xmin / 20, stage.xmax / 20, stage.ymin / 20, stage.ymax / 20);
    view = SRECT::Make(view.xmin * f, view.xmax * f, view.ymin * f, view.ymax * f);
    int32_t W = view.xmax - view.xmin, H = view.ymax - view.ymin;
    int32_t stageW = stage.xmax - stage.xmin, stageH = stage.ymax - stage.ymin;

    float sx = float(std::max(W, kMinExtent)) / float(std::max(stageW, kMinExtent));
    float sy = float(std::max(H, kMinExtent)) / float(std::max(stageH, kMinExtent));
    switch (flags & kScaleModeMask) {
    case kNoScale:
        sx = sy = float(f) / 20.0f;
        break;
    case kNoBorder:
        sx = sy = std::max(sx, sy);
        break;
    case kExactFit:
        break;
    default: {
        // A view of the stage's own aspect, to within 2 sub-pixels, is filled exactly.
        bool sameAspect = false;
        if (stageW > 0 && stageH > 0 && W > 0 && H > 0) {
            float d = W > H ? std::trunc(float(stageH) * (float(W) / float(stageW))) - float(H)
                            : std::trunc(float(stageW) * (float(H) / float(stageH))) - float(W);
            sameAspect = std::fabs(d) < 2;
        }
        if (!sameAspect)
            sx = sy = std::min(sx, sy);
        break;
    }
    }

    int32_t ox, oy, vx, vy;
    if (flags & kScrollOrigin) {
        ox = stage.xmin;
        oy = stage.ymin;
        vx = -view.xmin;
        vy = -view.ymin;
    } else {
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
    int32_t tx = (vx - int32_t(std::trunc(float(ox) * sx))) & -f;
    int32_t ty = (vy - int32_t(std::trunc(float(oy) * sy))) & -f;
    SMATRIX camera = render::MakeMatrix(sx, 0, 0, sy, tx, ty);

    const SMATRIX& old = target_->camera;
    uint32_t quality = shift > 0 ? RasterContext::kQualitySmoothing : 0;
    if (f == rc_.subpixelFactor && quality == rc_.qualityFlags && old.kind == camera.kind && old.fa == camera.fa &&
        old.fb == camera.fb && old.fc == camera.fc && old.fd == camera.fd && old.tx == camera.tx &&
        old.ty == camera.ty)
        return false;
    rc_.subpixelFactor = f;
    rc_.qualityFlags = quality;
    rc_.reinitPending = 1;
    target_->camera = camera;
    OnCameraChanged();
    return true;
}

void StageRenderer::CalcDirtyRegions()
{
    SObject::CalcDirtyRegion(list_->Root(), target_->camera, 0, rc_.subpixelFactor);
}

void StageRenderer::UpdateScreen()
{
    lastRegions.clear();
    CalcDirtyRegions();
    render::DirtyRectList& dirty = target_->dirty;
    if (dirty.count > 0 && canvas_) {
        int n = dirty.Coalesce();
        std::vector<SRECT> regions;
        for (int i = 0; i < n; ++i) {
            SRECT r = dirty.rects[i];
            if (r.IsEmpty())
                continue;
            r.ShrinkByFactor(rc_.subpixelFactor);
            if (r.xmin < r.xmax && r.ymin < r.ymax)
                regions.push_back(r);
        }
        for (const SRECT& r : regions) {
            RenderRegion(r);
            lastRegions.push_back(r);
        }
    }
    target_->unionRect = SRECT{};
    dirty.Clear();
}

void StageRenderer::RenderRegion(const SRECT& pixels)
{
    if (!canvas_ || !canvas_->LockBits(nullptr))
        return;
    rc_.SetTarget(canvas_, &pixels, rc_.subpixelFactor);
    rc_.ResetEdges();
    rc_.SetBackground(list_->backgroundColor, false, nullptr, 0);
    render::RenderState state;
    state.matrix = target_->camera;
    SObject* root = list_->Root();
    SObject::UpdateRender(root, &rc_, &state, nullptr);
    rc_.PaintBits();
    canvas_->UnlockBits(false);
    target_->EndPaint();
}
