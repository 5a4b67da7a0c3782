/*
 * Supplies the default canvas for a layer's frames: a new premultiplied bitmap handed to the
 * caller, or null when its backing cannot be made.
 */
#include "kestrel/stage3d/Stage3DView.h"

#include "kestrel/platform/host/Canvas.h"

namespace kestrel_stage3d {

Canvas* Stage3DView::CreateCanvas(int32_t width, int32_t height)
{
    auto* canvas = new CGBitmapCanvas(nullptr, width, height, kCanvasPremultiplied32, Canvas::kFlagMayFail);
    if (!canvas->CreateBacking()) {
        delete canvas;
        return nullptr;
    }
    return canvas;
}

}  // namespace kestrel_stage3d
