// Where the view puts the planes of the stage videos on the stage: each plane is given the
// screen rectangle its stage video's viewport covers, that viewport in whole pixels, its zoom
// and pan, and a layer by depth (equal depths keep the order of the list); the plane is then
// offered its hardware layer and placed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SRECT.h"

namespace coreplayer {
class VideoPlane;
}

namespace kestrel_api {

class StageVideoObject;

// Stage pixels to screen pixels: screen = stage x scale + offset.
struct StageToScreen {
    double scaleX = 1, scaleY = 1;
    double offsetX = 0, offsetY = 0;
};

// offerLayer is told each plane with its layer; false leaves the plane unplaced (layer -1).
// Stage videos without a plane are passed over.
void PlaceStageVideoPlanes(const std::vector<StageVideoObject*>& videos, const StageToScreen& map,
                           const std::function<bool(coreplayer::VideoPlane*, int32_t layer)>& offerLayer);

// The part of a stream's picture (vw x vh) its own plane shows for a stage video: `rect` is the
// stage video's clip rectangle and `clipped` what of it the region being drawn leaves; in mode
// 1 the whole picture is zoomed, in the others it is cut as the clip cuts the rectangle. Zoom
// narrows it about the centre, pan slides it. {xmin, xmax, ymin, ymax} in picture pixels.
SRECT StreamPlaneWindow(int32_t videoWidth, int32_t videoHeight, int32_t mode, const SRECT& clipped, const SRECT& rect,
                        double zoomX, double zoomY, double panX, double panY);

}  // namespace kestrel_api
