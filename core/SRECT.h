#pragma once
// Integer rectangles and points of the renderer and the canvases.
// Knows nothing of the VM or the player.
#include <cstdint>

// Half-open on xmax and ymax. The empty rectangle has all four coordinates
// at kEmptyCoord.
struct SRECT {
    static constexpr int32_t kEmptyCoord = 0x7FFFFFF;
    static constexpr int32_t kEmpty = kEmptyCoord;

    int32_t xmin = kEmptyCoord;
    int32_t xmax = kEmptyCoord;
    int32_t ymin = kEmptyCoord;
    int32_t ymax = kEmptyCoord;

    static SRECT Make(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        SRECT r;
        r.xmin = x0;
        r.xmax = x1;
        r.ymin = y0;
        r.ymax = y1;
        return r;
    }
    bool IsEmpty() const { return xmin == kEmptyCoord; }
    void SetEmpty() { xmin = xmax = ymin = ymax = kEmptyCoord; }

    // Multiplies every coordinate unless the rectangle is empty.
    void ScaleByFactor(int32_t f) {
        if (IsEmpty()) return;
        xmin *= f;
        xmax *= f;
        ymin *= f;
        ymax *= f;
    }
    // Arithmetic shift for the power-of-two factors 2..16; others leave it.
    void ShrinkByFactor(int32_t f) {
        int s = f == 2 ? 1 : f == 4 ? 2 : f == 8 ? 3 : f == 16 ? 4 : 0;
        if (s == 0 || IsEmpty()) return;
        xmin >>= s;
        xmax >>= s;
        ymin >>= s;
        ymax >>= s;
    }
    bool operator==(const SRECT&) const = default;
};

struct SPOINT {
    int32_t x = 0;
    int32_t y = 0;
};
