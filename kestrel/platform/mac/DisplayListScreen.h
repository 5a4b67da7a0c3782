#pragma once
// The view's screen for a movie's display list: the frame's changed areas are found by the
// dirty-region pass, painted into the display context's canvas by the render walk, and kept
// until the view has presented them. The stage is fitted into the canvas by the scale mode
// (show-all unless the movie asks otherwise).
#include <cstdint>
#include <vector>

#include "core/SRECT.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/render/StageRenderer.h"

class DisplayList;

class DisplayListScreen : public coreplayer::ViewScreen {
public:
    // `stage` in twips; `version` is the movie's (the rasterizer follows its rules).
    DisplayListScreen(DisplayList* list, const SRECT& stage, int32_t version);
    void SetTargetCanvas(Canvas* canvas) override;
    // A StageRenderer scale mode (kShowAll, kNoScale, ...); a change redraws the whole canvas.
    void SetScaleMode(uint32_t mode);
    uint32_t ScaleMode() const { return scaleMode_; }
    void InvalidateAll() override;
    void UpdateScreen() override;
    int CollectDirtyRects(SRECT* rects) override;
    void ClearDirtyRects() override;
    // A point of the window's content (pixels) on the stage (pixels), through the scale mode's
    // fitting; false when the stage is shown squashed to nothing.
    bool WindowToStage(double x, double y, double* stageX, double* stageY) const;

private:
    StageRenderer renderer_;
    SRECT stage_;
    Canvas* canvas_ = nullptr;
    uint32_t scaleMode_ = StageRenderer::kShowAll;
    // Until a canvas exists the view is asked for one by a pending stage-sized area.
    bool wantsCanvas_ = true;
    // Painted but not yet presented.
    std::vector<SRECT> painted_;
};
