/*
 * Gives a stage video's plane the size, crop and placement of the picture now current, with the
 * canvas standing in for the screen. FollowPicture compares CurrentFrame with the geometry the
 * plane holds and places it again only on a difference.
 */
#include "kestrel/render/video/CanvasVideoPlane.h"

#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"

namespace render {

void CanvasPlaneOwner::GetScreenRect(SRECT* screen, SPOINT* origin) const
{
    *screen = canvas;
    *origin = SPOINT{};
}

SRECT CanvasPlaneOwner::GetFullScreenSourceRect() const { return SRECT{}; }

CanvasVideoPlane::CanvasVideoPlane(CanvasPlaneOwner* owner, SObject* node) : coreplayer::VideoPlane(owner), node_(node)
{
}

PixelBuffer* CanvasVideoPlane::CurrentFrame() const
{
    // A frame source, once set, replaces the node completely: when it has no picture, the node's
    // bitmap is not used instead.
    PixelBuffer* frame = source_ ? source_->CurrentFrame() : node_ ? node_->Aux().videoFrame : nullptr;
    if (!frame || frame->notDisplayable || !frame->Bits() || frame->Width() <= 0 || frame->Height() <= 0)
        return nullptr;
    return frame;
}

bool CanvasVideoPlane::FollowPicture()
{
    const PixelBuffer* frame = CurrentFrame();
    if (!frame)
        return false;
    const PixelBuffer::CropMargins& crop = frame->cropMargins;
    if (frame->Width() == width && frame->Height() == height && crop.left == cropLeft && crop.top == cropTop &&
        crop.right == cropRight && crop.bottom == cropBottom)
        return false;
    width = frame->Width();
    height = frame->Height();
    SetCrop(crop.left, crop.top, crop.right, crop.bottom);
    const int32_t shownWidth = width - crop.left - crop.right;
    // The shown width excludes the crop and is scaled by the pixel aspect: 720 less 8 on each side
    // is 704, which at 16:15 becomes 750. A zero denominator leaves it unscaled.
    SetDisplaySize(frame->aspectDenominator ? int32_t(int64_t(shownWidth) * frame->aspectNumerator /
                                                      frame->aspectDenominator)
                                            : shownWidth,
                   height - crop.top - crop.bottom);
    UpdatePosition(false, true);
    return true;
}

}  // namespace render
