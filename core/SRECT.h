#pragma once
// Integer rectangles and points of the renderer, the canvases and the SWF records.
// Knows nothing of the VM or the player.
#include <cstdint>

struct SPOINT {
    int32_t x = 0;
    int32_t y = 0;

    // |x| + |y| - min(|x|, |y|) / 2, a cheap estimate.
    int32_t ApproxLength() const;
    int32_t Length() const;
    static int32_t ApproxDistance(SPOINT p, SPOINT q);
    static int32_t Distance(SPOINT p, SPOINT q);
    // Direction from q to p in 16.16 degrees.
    static int32_t AngleTo(SPOINT p, SPOINT q);
    static SPOINT FromPolar(int32_t radius, int32_t angle, SPOINT centre);
    // Scales to the length, rounded; a zero vector stays as it is.
    void SetLength(int32_t length);
    bool operator==(const SPOINT&) const = default;
};

// Both bounds are inside a non-empty rectangle (xmin = xmax is zero wide). The empty
// rectangle has all four coordinates at kEmptyCoord; tests look at xmin alone.
struct SRECT {
    static constexpr int32_t kEmptyCoord = 0x7FFFFFF;
    static constexpr int32_t kEmpty = kEmptyCoord;
    // The extent of SetHuge: far beyond any stage, yet safe to add twips to.
    static constexpr int32_t kHugeMin = -4194304;
    static constexpr int32_t kHugeMax = 4194303;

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
    void SetHuge() { *this = Make(kHugeMin, kHugeMax, kHugeMin, kHugeMax); }
    // (xmax - xmin) * (ymax - ymin) in 32-bit arithmetic (wraps like the list bookkeeping).
    int32_t Area() const {
        return int32_t(uint32_t(xmax - xmin) * uint32_t(ymax - ymin));
    }
    // Grows to hold `r`; an empty side contributes nothing.
    void Union(const SRECT& r);
    static SRECT Union(const SRECT& a, const SRECT& b) {
        SRECT u = a;
        u.Union(b);
        return u;
    }
    // 0..3 corners, 4..7 edge midpoints, anything else the centre.
    SPOINT GetHandlePoint(int index) const;
    // Moves each side by the change from s to t, scaled by this rectangle's size over s's.
    void GrowLike(const SRECT& s, const SRECT& t);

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
