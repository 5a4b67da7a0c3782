#include "kestrel/platform/mac/DisplayListScreen.h"

#include <algorithm>

#include "kestrel/platform/host/Canvas.h"

namespace {

constexpr int32_t kSubpixelShift = 2;

} // namespace

DisplayListScreen::DisplayListScreen(DisplayList* list, const SRECT& stage, int32_t version)
    : renderer_(list), stage_(stage)
{
    renderer_.SetMovieVersion(version);
}

void DisplayListScreen::SetTargetCanvas(Canvas* canvas)
{
    canvas_ = canvas;
    painted_.clear();
    // The canvas first: the camera's bounds are taken from it (the previous one may be gone).
    renderer_.SetCanvas(canvas);
    if (canvas) {
        renderer_.SetStageCamera(stage_, SRECT::Make(0, canvas->Width(), 0, canvas->Height()), kSubpixelShift,
                                 scaleMode_);
    }
    renderer_.InvalidateAll();
    wantsCanvas_ = !canvas;
}

void DisplayListScreen::SetScaleMode(uint32_t mode)
{
    if (mode == scaleMode_) return;
    scaleMode_ = mode;
    if (canvas_) SetTargetCanvas(canvas_);
}

bool DisplayListScreen::WindowToStage(double x, double y, double* stageX, double* stageY) const
{
    // Before a canvas the stage is shown as it is.
    if (!canvas_) {
        *stageX = x;
        *stageY = y;
        return true;
    }
    SMATRIX inverse;
    if (!renderer_.Camera().Invert(inverse, true)) return false;
    const double scale = double(1 << kSubpixelShift);
    SPOINT p{int32_t(std::clamp(x * scale, -1e9, 1e9)), int32_t(std::clamp(y * scale, -1e9, 1e9))};
    SPOINT twips = inverse.TransformPoint(p);
    *stageX = twips.x / 20.0;
    *stageY = twips.y / 20.0;
    return true;
}

void DisplayListScreen::InvalidateAll()
{
    renderer_.InvalidateAll();
    if (!canvas_) wantsCanvas_ = true;
}

void DisplayListScreen::UpdateScreen()
{
    if (!canvas_) return;
    renderer_.UpdateScreen();
    painted_.insert(painted_.end(), renderer_.lastRegions.begin(), renderer_.lastRegions.end());
}

int DisplayListScreen::CollectDirtyRects(SRECT* rects)
{
    if (!canvas_) {
        if (!wantsCanvas_) return 0;
        rects[0] = SRECT::Make(0, std::max(stage_.xmax / 20, 1), 0, std::max(stage_.ymax / 20, 1));
        return 1;
    }
    std::vector<SRECT> all = painted_;
    std::vector<SRECT> dirty = renderer_.DirtyRegions();
    all.insert(all.end(), dirty.begin(), dirty.end());
    if (all.size() <= size_t(kMaxDirtyRects)) {
        std::copy(all.begin(), all.end(), rects);
        return int(all.size());
    }
    // More areas than the view takes: present their bounds.
    SRECT bounds = all[0];
    for (const SRECT& r : all) bounds.Union(r);
    rects[0] = bounds;
    return 1;
}

void DisplayListScreen::ClearDirtyRects()
{
    painted_.clear();
    wantsCanvas_ = false;
}
