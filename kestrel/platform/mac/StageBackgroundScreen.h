#pragma once
// The view's screen while the display list draws nothing of its own: every frame shows the
// stage in the movie's background colour, repainted when the colour or the canvas changes.
#include <cstdint>

#include "kestrel/platform/mac/View.h"

class StageBackgroundScreen : public coreplayer::ViewScreen {
public:
    // Bounds of the dirty area before a canvas exists.
    static constexpr int32_t kDefaultTargetSide = 2000;

    // `colour` (0xRRGGBB) is read at every frame.
    explicit StageBackgroundScreen(const uint32_t* colour) : colour_(colour) {}
    void SetTargetCanvas(Canvas* canvas) override;
    void InvalidateAll() override { pending_ = true; }
    void UpdateScreen() override;
    int CollectDirtyRects(SRECT* rects) override;
    void ClearDirtyRects() override;

private:
    uint32_t Colour() const;
    const uint32_t* colour_;
    Canvas* canvas_ = nullptr;
    bool pending_ = true;
    bool painted_ = false;
    uint32_t paintedColour_ = 0;
};
