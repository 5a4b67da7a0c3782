// Where the view puts the planes of the stage videos on the stage: each plane is given the
// screen rectangle its stage video's viewport covers, that viewport in whole pixels, its zoom
// and pan, and a layer by depth (equal depths keep the order of the list); the plane is then
// offered its hardware layer and placed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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

}  // namespace kestrel_api
