#pragma once
// The view's screen for a movie's display list: the frame's changed areas are found by the
// dirty-region pass, painted into the display context's canvas by the render walk, and kept
// until the view has presented them. The stage, or the part of it the user zoomed in on, is
// fitted into the canvas by the scale mode (show-all unless the movie asks otherwise), at the
// render quality's sub-pixel density.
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
    // Pixels of the screen per desktop unit: a stage that is not scaled keeps its size on the
    // desktop, drawn with that many pixels to each of its own.
    void SetBackingScale(float scale);
    uint32_t ScaleMode() const { return scaleMode_; }

    // Render quality: sub-pixel samples per pixel grow with it (2^quality across); the best
    // flag averages bitmaps drawn smaller with more care.
    static constexpr int32_t kQualityLow = 0;
    static constexpr int32_t kQualityMedium = 1;
    static constexpr int32_t kQualityHigh = 2;
    static constexpr int32_t kQuality16x16 = 4;
    void SetQuality(int32_t quality, bool best = false);
    int32_t Quality() const { return quality_; }
    bool QualityBest() const { return best_; }

    // The areas each repaint covered are outlined on the screen until they are painted again.
    static constexpr uint32_t kRedrawRegionColour = 0xFFFF0000;  // opaque red
    void SetShowRedrawRegions(bool show);
    bool ShowsRedrawRegions() const { return showRedrawRegions_; }
    // The outlines' colour (ARGB), for the outlines drawn from now on.
    void SetRedrawRegionColour(uint32_t colour) { redrawRegionColour_ = colour; }
    uint32_t RedrawRegionColour() const { return redrawRegionColour_; }

    // The part of the stage shown (twips); empty when the whole stage is.
    bool Zoomed() const { return !zoom_.IsEmpty(); }
    const SRECT& ZoomRect() const { return zoom_; }
    // Shows `size` (twips) around `centre` (twips); a rectangle as large as the stage clears
    // the zoom. A no-scale stage becomes show-all either way.
    void ZoomToRect(int32_t width, int32_t height, int32_t centreX, int32_t centreY);
    // Scales what is visible by `factor` (16.16) around `centre` (canvas pixels), or around
    // the visible part's centre without one.
    void ZoomBy(int32_t factor, const SPOINT* centre = nullptr);
    void ClearZoom();
    // The part of the stage a movie asked full screen to show (stage pixels), fitted into the
    // canvas whole, centred, whatever the scale mode and the zoom; empty for the whole stage.
    // True when that changed what is shown.
    bool SetFullScreenSource(const SRECT& pixels);
    const SRECT& FullScreenSource() const { return fullScreenSource_; }
    bool ViewToStage(double x, double y, double* stageX, double* stageY) const override
    {
        return WindowToStage(x, y, stageX, stageY);
    }
    bool CanPan() const override { return canvas_ && Zoomed(); }
    void Pan(int32_t dx, int32_t dy) override;
    // The rectangle a zoom request gives within `frame`, no narrower than the client's size in
    // pixels taken as twips (a twentyfold magnification); false when no zoom results.
    static bool ZoomRectFor(const SRECT& frame, int32_t width, int32_t height, int32_t centreX, int32_t centreY,
                            int32_t clientWidth, int32_t clientHeight, SRECT* zoom);
    void InvalidateAll() override;
    void UpdateScreen() override;
    int CollectDirtyRects(SRECT* rects) override;
    void ClearDirtyRects() override;
    // A point of the window's content (pixels) on the stage (pixels), through the scale mode's
    // fitting; false when the stage is shown squashed to nothing.
    bool WindowToStage(double x, double y, double* stageX, double* stageY) const;

private:
    // The camera again, from the scale mode, the zoom and the quality.
    void Relayout();
    int32_t SubpixelShift() const { return quality_; }
    // Paints the outlined areas afresh, so that their outlines go.
    void ClearOutlines();
    // Around a full-screen source the canvas shows the movie's background only: what the
    // camera would show of the stage beyond the source is painted over in `pixels`.
    void PaintSourceBars(const SRECT& pixels);
    // Locks the part of `pixels` inside a 32-bit canvas (`locked`); false when none is.
    bool LockPixels(const SRECT& pixels, SRECT* locked);
    void Outline(const SRECT& pixels);

    DisplayList* list_;
    StageRenderer renderer_;
    SRECT stage_;
    Canvas* canvas_ = nullptr;
    uint32_t scaleMode_ = StageRenderer::kShowAll;
    int32_t quality_ = kQualityHigh;
    bool best_ = false;
    SRECT zoom_;
    SRECT fullScreenSource_;
    SRECT sourcePixels_;  // where the source shows in the canvas
    // Until a canvas exists the view is asked for one by a pending stage-sized area.
    bool wantsCanvas_ = true;
    // Painted but not yet presented.
    std::vector<SRECT> painted_;
    bool showRedrawRegions_ = false;
    uint32_t redrawRegionColour_ = kRedrawRegionColour;
    std::vector<SRECT> outlined_;
};
