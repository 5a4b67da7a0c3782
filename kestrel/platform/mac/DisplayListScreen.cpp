/*
 * Keeps a movie's display list painted in a canvas and tells the view which areas to present.
 * Changes of canvas, scale mode, zoom, quality or full-screen source go through Relayout, which
 * sets the renderer's camera again and invalidates everything. UpdateScreen then repaints and
 * gathers the covered areas in painted_; CollectDirtyRects hands them out and ClearDirtyRects
 * forgets them after presentation. Three units meet here: twips (20 to a stage pixel), canvas
 * pixels, and sub-pixels, which are canvas pixels shifted left by the quality.
 */
#include "kestrel/platform/mac/DisplayListScreen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"

DisplayListScreen::DisplayListScreen(DisplayList* list, const SRECT& stage, int32_t version)
    : list_(list), renderer_(list), stage_(stage)
{
    renderer_.SetMovieVersion(version);
}

void DisplayListScreen::SetTargetCanvas(Canvas* canvas)
{
    canvas_ = canvas;
    // Both lists hold pixel areas of the previous canvas, which mean nothing on the new one.
    painted_.clear();
    outlined_.clear();
    // The canvas first: the camera's bounds are taken from it (the previous one may be gone).
    renderer_.SetCanvas(canvas);
    Relayout();
    wantsCanvas_ = !canvas;
}

void DisplayListScreen::Relayout()
{
    if (canvas_ && !fullScreenSource_.IsEmpty()) {
        const SRECT& p = fullScreenSource_;
        constexpr int64_t kTwips = 20;
        auto twips = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        // Source pixels count from the stage's origin: with stage_.xmin at 0, a p.xmin of 10
        // becomes 200 twips. The sums are 64-bit, so a huge rectangle from the movie is clamped
        // instead of overflowing.
        const SRECT source = SRECT::Make(twips(stage_.xmin + p.xmin * kTwips), twips(stage_.xmin + p.xmax * kTwips),
                                         twips(stage_.ymin + p.ymin * kTwips), twips(stage_.ymin + p.ymax * kTwips));
        renderer_.SetStageCamera(source, SRECT::Make(0, canvas_->Width(), 0, canvas_->Height()), SubpixelShift(),
                                 StageRenderer::kShowAll);
        const SMATRIX& camera = renderer_.Camera();
        const SPOINT a = camera.TransformPoint(SPOINT{source.xmin, source.ymin});
        const SPOINT b = camera.TransformPoint(SPOINT{source.xmax, source.ymax});
        const int32_t shift = SubpixelShift();
        // The low edge rounds down and the high edge rounds up, so pixels the source covers partly
        // stay inside. At quality 2, sub-pixels 5 to 9 become pixels 1 to 3, the high edge
        // exclusive.
        sourcePixels_ = SRECT::Make(std::min(a.x, b.x) >> shift, (std::max(a.x, b.x) + (1 << shift) - 1) >> shift,
                                    std::min(a.y, b.y) >> shift, (std::max(a.y, b.y) + (1 << shift) - 1) >> shift);
    } else if (canvas_) {
        // A no-scale stage shows at its own size: a zoom has no say there.
        const bool zoomed = Zoomed() && (scaleMode_ & StageRenderer::kScaleModeMask) != StageRenderer::kNoScale;
        renderer_.SetStageCamera(zoomed ? zoom_ : stage_, SRECT::Make(0, canvas_->Width(), 0, canvas_->Height()),
                                 SubpixelShift(), scaleMode_);
    }
    renderer_.InvalidateAll();
}

void DisplayListScreen::SetScaleMode(uint32_t mode)
{
    if (mode == scaleMode_) return;
    scaleMode_ = mode;
    Relayout();
}

void DisplayListScreen::SetBackingScale(float scale)
{
    // The test is written as !(scale > 0) so that NaN is refused together with zero and negative
    // values.
    if (!list_ || !(scale > 0) || !std::isfinite(scale) || scale == list_->backingScale) return;
    list_->backingScale = scale;
    Relayout();
}

void DisplayListScreen::SetQuality(int32_t quality, bool best)
{
    // The quality serves as a shift count in SubpixelShift, so this range keeps the samples across
    // a pixel between 1 and 16.
    quality = std::clamp(quality, kQualityLow, kQuality16x16);
    if (quality == quality_ && best == best_) return;
    quality_ = quality;
    best_ = best;
    if (list_) list_->highQualityMinify = best;
    Relayout();
}

bool DisplayListScreen::ZoomRectFor(const SRECT& frame, int32_t width, int32_t height, int32_t centreX,
                                    int32_t centreY, int32_t clientWidth, int32_t clientHeight, SRECT* zoom)
{
    if (frame.IsEmpty() || frame.xmax <= frame.xmin || frame.ymax <= frame.ymin) return false;
    // Wide arithmetic: the request comes from the user's zooming and may be anything.
    const int64_t w = std::max<int64_t>(width, clientWidth), h = std::max<int64_t>(height, clientHeight);
    // The rectangle is slid into the frame before it is cut, which keeps its size where it fits.
    // In a frame from 0 to 11000, a width of 4000 around 1000 starts as -1000 to 3000 and ends as
    // 0 to 4000.
    int64_t x0 = int64_t(centreX) - w / 2, y0 = int64_t(centreY) - h / 2;
    int64_t x1 = x0 + w, y1 = y0 + h;
    // Into the frame: first off its start, then off its end, then clipped.
    if (x0 < frame.xmin) x1 += frame.xmin - x0, x0 = frame.xmin;
    if (y0 < frame.ymin) y1 += frame.ymin - y0, y0 = frame.ymin;
    if (x1 > frame.xmax) x0 -= x1 - frame.xmax, x1 = frame.xmax;
    if (y1 > frame.ymax) y0 -= y1 - frame.ymax, y1 = frame.ymax;
    // A request wider than the frame was pushed off its start by the step above: 12000 wide in a
    // frame of 11000 leaves x0 at -1000, which is cut to 0 here.
    x0 = std::max<int64_t>(x0, frame.xmin);
    y0 = std::max<int64_t>(y0, frame.ymin);
    // This happens when the requested and the client size are both zero or negative on an axis.
    // *zoom stays unwritten whenever the result is false.
    if (x0 >= x1 || y0 >= y1) return false;
    // Only a part of the frame is a zoom; all of it is the frame shown whole.
    if (x1 - x0 >= int64_t(frame.xmax) - frame.xmin && y1 - y0 >= int64_t(frame.ymax) - frame.ymin) return false;
    *zoom = SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
    return true;
}

void DisplayListScreen::ZoomToRect(int32_t width, int32_t height, int32_t centreX, int32_t centreY)
{
    if (!canvas_) return;
    // Relayout ignores zoom_ under no-scale, so the mode has to change first. Only the scale bits
    // are replaced; the other bits of scaleMode_ are kept.
    if ((scaleMode_ & StageRenderer::kScaleModeMask) == StageRenderer::kNoScale)
        scaleMode_ = (scaleMode_ & ~StageRenderer::kScaleModeMask) | StageRenderer::kShowAll;
    SRECT zoom;
    if (ZoomRectFor(stage_, width, height, centreX, centreY, canvas_->Width(), canvas_->Height(), &zoom))
        zoom_ = zoom;
    else
        zoom_.SetEmpty();
    Relayout();
}

void DisplayListScreen::ZoomBy(int32_t factor, const SPOINT* centre)
{
    if (!canvas_ || factor <= 0) return;
    // What the canvas shows now, in twips.
    SMATRIX inverse;
    // Without an inverse there is no telling what is visible, so the zoom stays as it is.
    if (!renderer_.Camera().Invert(inverse, true)) return;
    const int32_t f = 1 << SubpixelShift();
    SPOINT a = inverse.TransformPoint(SPOINT{0, 0});
    SPOINT b = inverse.TransformPoint(SPOINT{canvas_->Width() * f, canvas_->Height() * f});
    // The subtraction is done in 64 bits, since two int32 corners can lie further apart than an
    // int32 holds.
    const int64_t w = std::abs(int64_t(b.x) - a.x), h = std::abs(int64_t(b.y) - a.y);
    int64_t cx = (int64_t(a.x) + b.x) / 2, cy = (int64_t(a.y) + b.y) / 2;
    if (centre) {
        // The point goes back through the camera as the corners did.
        auto sub = [f](int32_t pixels) {
            return int32_t(std::clamp<int64_t>(int64_t(pixels) * f, INT32_MIN, INT32_MAX));
        };
        const SPOINT at = inverse.TransformPoint(SPOINT{sub(centre->x), sub(centre->y)});
        cx = at.x;
        cy = at.y;
    }
    // Multiplies by a 16.16 factor, rounding to nearest. A visible width of 8000 twips with factor
    // 0x8000 (0.5) gives 4000, so factors below 0x10000 magnify and larger ones show more of the
    // stage.
    auto scaled = [factor](int64_t size) {
        return int32_t(std::clamp<int64_t>((size * factor + 0x8000) >> 16, 0, INT32_MAX));
    };
    ZoomToRect(scaled(w), scaled(h), int32_t(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX)),
               int32_t(std::clamp<int64_t>(cy, INT32_MIN, INT32_MAX)));
}

void DisplayListScreen::Pan(int32_t dx, int32_t dy)
{
    if (!CanPan()) return;
    constexpr double kTwipsPerPixel = 20;
    // Twips of the stage per pixel of the view, as the camera shows them now.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Two window points one pixel apart give the current scale on both axes. WindowToStage answers
    // in stage pixels, hence the factor of 20 below.
    if (!WindowToStage(0, 0, &x0, &y0) || !WindowToStage(1, 1, &x1, &y1)) return;
    const double perX = (x1 - x0) * kTwipsPerPixel, perY = (y1 - y0) * kTwipsPerPixel;
    if (!(perX > 0) || !(perY > 0)) return;
    // Each side: the shown part keeps within the stage (or, larger than it, does not move); an
    // edge is reached exactly.
    auto shift = [](double wanted, int32_t low, int32_t high, int32_t stageLow, int32_t stageHigh) {
        // For a stage from 0 to 11000 and a zoom from 1000 to 5000, the move may range from -1000
        // to 6000. A wanted -1500 becomes -1000 and puts the edge at 0. Clamping comes before the
        // rounding, so a huge pan cannot overflow the int32.
        const double least = std::min(double(stageLow) - low, 0.0);
        const double most = std::max(double(stageHigh) - high, 0.0);
        return int32_t(std::lround(std::clamp(wanted, least, most)));
    };
    const int32_t twipsX = shift(dx * perX, zoom_.xmin, zoom_.xmax, stage_.xmin, stage_.xmax);
    const int32_t twipsY = shift(dy * perY, zoom_.ymin, zoom_.ymax, stage_.ymin, stage_.ymax);
    // Pushing against an edge already reached costs no repaint.
    if (!twipsX && !twipsY) return;
    zoom_.xmin += twipsX;
    zoom_.xmax += twipsX;
    zoom_.ymin += twipsY;
    zoom_.ymax += twipsY;
    Relayout();
}

void DisplayListScreen::ClearZoom()
{
    if (!Zoomed()) return;
    zoom_.SetEmpty();
    Relayout();
}

bool DisplayListScreen::SetFullScreenSource(const SRECT& pixels)
{
    // Only a rectangle with room in it shows anything of its own.
    SRECT wanted = pixels;
    if (wanted.IsEmpty() || wanted.xmax <= wanted.xmin || wanted.ymax <= wanted.ymin) wanted.SetEmpty();
    const SRECT& now = fullScreenSource_;
    // Two empty rectangles count as equal whatever their coordinates, so asking for the whole
    // stage again does not repaint it.
    if (wanted.IsEmpty() == now.IsEmpty() &&
        (wanted.IsEmpty() || (wanted.xmin == now.xmin && wanted.xmax == now.xmax && wanted.ymin == now.ymin &&
                              wanted.ymax == now.ymax)))
        return false;
    fullScreenSource_ = wanted;
    Relayout();
    return true;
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
    const double scale = double(1 << SubpixelShift());
    // Window pixels become sub-pixels first, because that is what the camera maps to: at quality
    // 2, x = 10 becomes 40. The clamp keeps the conversion to int32 within range for far-off
    // points.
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
    if (!fullScreenSource_.IsEmpty())
        for (const SRECT& r : renderer_.lastRegions) PaintSourceBars(r);
    painted_.insert(painted_.end(), renderer_.lastRegions.begin(), renderer_.lastRegions.end());
    // When nothing was repainted, the earlier outlines stay on the screen.
    if (renderer_.lastRegions.empty()) return;
    // The last repaint's outlines give way to this one's.
    ClearOutlines();
    if (!showRedrawRegions_) return;
    // New outlines come after the old ones are rendered away; the other way round, repainting an
    // old area would wipe new lines crossing it.
    for (const SRECT& r : renderer_.lastRegions) Outline(r);
}

void DisplayListScreen::SetShowRedrawRegions(bool show)
{
    showRedrawRegions_ = show;
    if (!show) ClearOutlines();
}

void DisplayListScreen::ClearOutlines()
{
    // With no canvas there is nothing to repaint, and emptying the list first turns the steps
    // below into no-ops.
    if (!canvas_) outlined_.clear();
    for (const SRECT& r : outlined_) renderer_.RenderRegion(r);
    // The areas just repainted must be presented too, or the old outlines would linger on the
    // screen.
    painted_.insert(painted_.end(), outlined_.begin(), outlined_.end());
    outlined_.clear();
}

// After true the caller must call UnlockBits. The 32-bit check matters because the callers write
// whole uint32_t pixels.
bool DisplayListScreen::LockPixels(const SRECT& pixels, SRECT* locked)
{
    if (!canvas_ || CanvasBitsPerPixel(canvas_->Format()) != 32) return false;
    SRECT& r = *locked;
    r = pixels;
    r.xmin = std::max(r.xmin, 0);
    r.ymin = std::max(r.ymin, 0);
    r.xmax = std::min(r.xmax, canvas_->Width());
    r.ymax = std::min(r.ymax, canvas_->Height());
    return r.xmin < r.xmax && r.ymin < r.ymax && canvas_->LockBits(&r);
}

void DisplayListScreen::PaintSourceBars(const SRECT& pixels)
{
    SRECT r;
    if (!LockPixels(pixels, &r)) return;
    // The top byte is forced to opaque: 0x00336699 becomes 0xFF336699. Without a list the bars are
    // white.
    const uint32_t background = list_ ? uint32_t(list_->backgroundColor) | 0xFF000000u : 0xFFFFFFFFu;
    uint8_t* bits = canvas_->GetBits();
    const int32_t rowBytes = canvas_->GetRowBytes();
    const SRECT& s = sourcePixels_;
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        // Rows and columns are canvas coordinates, counted from the start of the bits and not from
        // the locked rectangle.
        auto* row = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(y) * rowBytes);
        const bool inside = y >= s.ymin && y < s.ymax;
        for (int32_t x = r.xmin; x < r.xmax; ++x)
            if (!inside || x < s.xmin || x >= s.xmax) row[x] = background;
    }
    canvas_->UnlockBits(false);
}

void DisplayListScreen::Outline(const SRECT& pixels)
{
    SRECT r;
    if (!LockPixels(pixels, &r)) return;
    uint8_t* bits = canvas_->GetBits();
    const int32_t rowBytes = canvas_->GetRowBytes();
    auto row = [&](int32_t y) { return reinterpret_cast<uint32_t*>(bits + ptrdiff_t(y) * rowBytes); };
    // The high edges are exclusive, so the last row and column lie one before them and the frame
    // stays within the locked area.
    for (int32_t x = r.xmin; x < r.xmax; ++x) row(r.ymin)[x] = row(r.ymax - 1)[x] = redrawRegionColour_;
    for (int32_t y = r.ymin; y < r.ymax; ++y) row(y)[r.xmin] = row(y)[r.xmax - 1] = redrawRegionColour_;
    canvas_->UnlockBits(false);
    // The clipped rectangle is remembered so that ClearOutlines can render exactly this area
    // again.
    outlined_.push_back(r);
}

// `rects` must have room for kMaxDirtyRects entries. Collecting clears nothing, so areas are
// reported again until ClearDirtyRects is called.
int DisplayListScreen::CollectDirtyRects(SRECT* rects)
{
    if (!canvas_) {
        if (!wantsCanvas_) return 0;
        // The stage size in pixels, 11000 twips giving 550, and at least 1 so that a tiny stage
        // still yields an area.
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
    // The list reports what its repaints covered too; presented, they are done with.
    if (list_) list_->ClearViewDirtyList();
    // The request for a canvas counts as delivered; InvalidateAll or a null SetTargetCanvas raises
    // it again.
    wantsCanvas_ = false;
}
