#pragma once
// Darkening and synthetic bold of TrueType outlines: every point of a contour is moved by the
// offsets of the segments it joins, so that stems grow sideways and horizontal edges facing up
// rise, while the baseline stays. Points are 16.16 device units with y up, before the request's
// rotation.
#include <cstdint>

namespace fontengine {

// The offsets of one segment from a to b for the amounts (ex, ey): ex is the x amount stored
// negated, ey the y amount, both for an outline of negative orientation (clockwise with y up);
// an outline of positive orientation takes them negated.
struct TtEmboldenOffset {
    int32_t x, y;
    bool steep;  // nearly vertical: its x offset wins at both of its ends
};
TtEmboldenOffset TtEmboldenSegment(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t ex, int32_t ey);

// Twice the signed area of the contours (the sum of the cross products of consecutive points),
// in units of 1/256 device units squared: negative for clockwise outlines with y up.
int64_t TtOrientationSum(const int32_t* xs, const int32_t* ys, const int32_t* ends, uint32_t contours);

// Moves the points of every contour by the offsets of its two segments: the x of the nearly
// vertical or leaning one, the y of the one facing up; a point where two edges lean apart (an
// apex) keeps its x. The amounts are turned round first when the outline winds the other way.
void TtEmbolden(int32_t* xs, int32_t* ys, const int32_t* ends, uint32_t contours, int32_t ex, int32_t ey);

}  // namespace fontengine
