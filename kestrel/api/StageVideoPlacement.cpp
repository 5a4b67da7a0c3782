/*
 * Turns viewport, zoom, pan and depth into whole-pixel rectangles and layers.
 * PlaceStageVideoPlanes sets up every plane in one pass by depth, and StreamPlaneWindow works out
 * which part of a picture a stream's own plane shows. Neither keeps state between calls.
 */
#include "kestrel/api/StageVideoPlacement.h"

#include <algorithm>
#include <cmath>

#include "core/SRECT.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/media/video/VideoPlane.h"

namespace kestrel_api {

namespace {

int32_t Rounded(double v) { return int32_t(std::lround(v)); }

}  // namespace

SRECT StreamPlaneWindow(int32_t vw, int32_t vh, int32_t mode, const SRECT& clipped, const SRECT& rect, double zoomX,
                        double zoomY, double panX, double panY) {
    // One axis; each step truncates to whole pixels.
    auto axis = [mode](int32_t size, int32_t clipSize, int32_t rectSize, double zoom, double pan, int32_t* lo,
                       int32_t* hi) {
        // Width 640, half the rectangle left, zoom 2, pan 0.5: cut 320, shown 160, start 240 plus
        // 120, so the window is 360 to 520.
        const double share = mode == 1 || rectSize == 0 ? 1.0 : double(clipSize) / double(rectSize);
        const int32_t cut = int32_t(double(size) * share);
        const int32_t shown = int32_t(double(cut) / (zoom > 0 ? zoom : 1.0));
        int32_t start = (size - shown) / 2;
        start += int32_t(double(start) * pan);
        *lo = start;
        *hi = start + shown;
    };
    // Zero sizes make the share 1, so an empty rectangle still gives the zoomed window of the
    // whole picture.
    const bool empty = clipped.IsEmpty() || rect.IsEmpty();
    SRECT window;
    axis(vw, empty ? 0 : clipped.xmax - clipped.xmin, empty ? 0 : rect.xmax - rect.xmin, zoomX, panX, &window.xmin,
         &window.xmax);
    axis(vh, empty ? 0 : clipped.ymax - clipped.ymin, empty ? 0 : rect.ymax - rect.ymin, zoomY, panY, &window.ymin,
         &window.ymax);
    return window;
}

void PlaceStageVideoPlanes(const std::vector<StageVideoObject*>& videos, const StageToScreen& map,
                           const std::function<bool(coreplayer::VideoPlane*, int32_t layer)>& offerLayer) {
    std::vector<StageVideoObject*> order;
    for (StageVideoObject* v : videos)
        if (v && v->Plane()) order.push_back(v);
    std::stable_sort(order.begin(), order.end(),
                     [](const StageVideoObject* a, const StageVideoObject* b) { return a->depth < b->depth; });
    int32_t layer = 0;
    for (StageVideoObject* v : order) {
        coreplayer::VideoPlane* plane = v->Plane();
        const double* vp = v->viewport;  // xmin, ymin, xmax, ymax
        // Make takes both x edges first, hence the indices 0, 2, 1, 3.
        const SRECT clip = SRECT::Make(Rounded(vp[0] * map.scaleX + map.offsetX), Rounded(vp[2] * map.scaleX + map.offsetX),
                                       Rounded(vp[1] * map.scaleY + map.offsetY), Rounded(vp[3] * map.scaleY + map.offsetY));
        plane->SetClipRect(clip);
        plane->viewport = SRECT::Make(Rounded(vp[0]), Rounded(vp[2]), Rounded(vp[1]), Rounded(vp[3]));
        const double zoom[2] = {v->zoomX, v->zoomY}, pan[2] = {v->panX, v->panY};
        plane->SetPanZoom(zoom, pan);
        const bool offered = !offerLayer || offerLayer(plane, layer);
        // A refused plane uses up no number: the next video is offered the same layer.
        plane->SetLayer(offered ? layer++ : -1);
        // Comes last, once the rectangles, zoom, pan and layer are set; refused planes get it too.
        plane->UpdatePosition(false, true);
    }
}

}  // namespace kestrel_api
