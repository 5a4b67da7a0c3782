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
        const SRECT clip = SRECT::Make(Rounded(vp[0] * map.scaleX + map.offsetX), Rounded(vp[2] * map.scaleX + map.offsetX),
                                       Rounded(vp[1] * map.scaleY + map.offsetY), Rounded(vp[3] * map.scaleY + map.offsetY));
        plane->SetClipRect(clip);
        plane->viewport = SRECT::Make(Rounded(vp[0]), Rounded(vp[2]), Rounded(vp[1]), Rounded(vp[3]));
        const double zoom[2] = {v->zoomX, v->zoomY}, pan[2] = {v->panX, v->panY};
        plane->SetPanZoom(zoom, pan);
        const bool offered = !offerLayer || offerLayer(plane, layer);
        plane->SetLayer(offered ? layer++ : -1);
        plane->UpdatePosition(false, true);
    }
}

}  // namespace kestrel_api
