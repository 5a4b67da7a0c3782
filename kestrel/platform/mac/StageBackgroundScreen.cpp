/*
 * Fills the target canvas with one opaque colour, read through a pointer so that a change is
 * noticed at the next frame. UpdateScreen paints only when the colour or the canvas differs from
 * the last paint, and CollectDirtyRects reports the whole area until that paint is current and
 * ClearDirtyRects has run.
 */
#include "kestrel/platform/mac/StageBackgroundScreen.h"

#include <cstring>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

} // namespace

// The top byte is replaced by full alpha: 0x336699 becomes 0xFF336699.
uint32_t StageBackgroundScreen::Colour() const { return kOpaque | (*colour_ & 0xFFFFFFu); }

void StageBackgroundScreen::SetTargetCanvas(Canvas* canvas)
{
    canvas_ = canvas;
    painted_ = false;
    pending_ = true;
}

void StageBackgroundScreen::UpdateScreen()
{
    if (!canvas_ || (painted_ && paintedColour_ == Colour())) return;
    SRECT all = SRECT::Make(0, canvas_->Width(), 0, canvas_->Height());
    // A failed lock leaves the paint state as it was, so the next call tries again.
    if (!canvas_->LockBits(&all)) return;
    const uint32_t colour = Colour();
    uint8_t* bits = canvas_->GetBits();
    const int32_t rowBytes = canvas_->GetRowBytes();
    for (int32_t y = 0; y < canvas_->Height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(bits + size_t(y) * size_t(rowBytes));
        for (int32_t x = 0; x < canvas_->Width(); ++x) row[x] = colour;
    }
    canvas_->UnlockBits(false);
    painted_ = true;
    paintedColour_ = colour;
}

int StageBackgroundScreen::CollectDirtyRects(SRECT* rects)
{
    if (!pending_ && painted_ && paintedColour_ == Colour()) return 0;
    if (canvas_)
        rects[0] = SRECT::Make(0, canvas_->Width(), 0, canvas_->Height());
    else
        rects[0] = SRECT::Make(0, kDefaultTargetSide, 0, kDefaultTargetSide);
    return 1;
}

void StageBackgroundScreen::ClearDirtyRects() { pending_ = false; }
