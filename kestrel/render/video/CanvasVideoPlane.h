#pragma once
// A stage video's plane beneath the stage: its pictures are those the decoders of display
// nodes (a stream's, a camera's) put onto the stage video's own node. Composited by the CPU,
// the render pass paints the part the plane's placement shows into the canvas before the
// display list's objects, so everything on the stage covers it; drawn by a GPU presenter, the
// pass leaves that area transparent over the presenter's plane. Placed in canvas pixels: its
// owner answers the canvas for the screen.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/SRECT.h"
#include "kestrel/media/video/VideoPlane.h"

class PixelBuffer;
class SObject;

namespace render {

// The canvas as a plane's screen: no window origin, never full screen (the camera already
// fits a full-screen source into the canvas).
class CanvasPlaneOwner final : public coreplayer::VideoPlaneOwner {
public:
    bool IsFullScreen() const override { return false; }
    void GetScreenRect(SRECT* screen, SPOINT* origin) const override;
    void GetWindowedScreenRect(SRECT* screen) const override { *screen = canvas; }
    SRECT GetFullScreenSourceRect() const override;
    // The canvas's pixels, {0, width, 0, height}.
    SRECT canvas;
};

// Pictures a plane shows that no display node carries: those of a plane that keeps its own
// frame buffers.
class CanvasFrameSource {
public:
    virtual ~CanvasFrameSource() = default;
    // The picture to show now; null while there is none.
    virtual PixelBuffer* CurrentFrame() = 0;
};

class CanvasVideoPlane final : public coreplayer::VideoPlane {
public:
    // `node` is where the pictures arrive; both outlive the plane.
    CanvasVideoPlane(CanvasPlaneOwner* owner, SObject* node);
    // The pictures come from `source` instead of the node (null: from the node again); it
    // outlives the plane or is taken away first.
    void SetFrameSource(CanvasFrameSource* source) { source_ = source; }

    uint32_t GetPlacementFlags() const override { return kNoWindowOrigin | kClipToScreen; }
    bool OnPositionChanged() override { return placed; }

    // The picture shown now; null before the first one was decoded or after it was cleared.
    PixelBuffer* CurrentFrame() const;
    // Takes the picture's size and crop; placed again when they changed. True when it changed.
    bool FollowPicture();
    SObject* Node() const { return node_; }

    // The presenter draws the picture beneath the canvas on its own (a GPU plane): the render
    // pass leaves the plane's area transparent instead of painting the picture there.
    bool drawnByPresenter = false;
    // The presenter has the plane's picture without one arriving here (a hardware decoder
    // draws it from a plane of its own): the plane is shown though it holds no frame.
    bool presenterPicture = false;

private:
    SObject* node_;
    CanvasFrameSource* source_ = nullptr;
};

// The planes a display list composites beneath its objects, by layer.
constexpr size_t kCanvasPlaneSlots = 8;
using CanvasPlaneSlots = std::array<CanvasVideoPlane*, kCanvasPlaneSlots>;

}  // namespace render
