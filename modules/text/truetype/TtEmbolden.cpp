#include "modules/text/truetype/TtEmbolden.h"

#include "modules/text/engine/EngineTypes.h"
#include "modules/text/engine/FixedPoint.h"

namespace fontengine {

namespace ttembolden {
namespace {

constexpr int32_t kDiagonalShare = 45875;  // 0.7 in 16.16

int64_t Magnitude(int64_t v) { return v < 0 ? -v : v; }

bool Opposite(int32_t a, int32_t b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

// The x a point takes from the segment that ends at it (in) and the one that starts at it (out).
int32_t JoinX(const TtEmboldenOffset& in, const TtEmboldenOffset& out) {
    if (out.steep && out.x != 0) return out.x;
    if (in.steep && in.x != 0) return in.x;
    if (out.x == 0) return in.x;
    if (in.x == 0) return out.x;
    return Opposite(in.x, out.x) ? 0 : in.x;
}

// The y likewise: a point at the end of an edge facing up rises with it.
int32_t JoinY(const TtEmboldenOffset& in, const TtEmboldenOffset& out) {
    if (in.y == 0 || Opposite(in.y, out.y)) return out.y;
    return in.y;
}

}  // namespace
}  // namespace ttembolden

TtEmboldenOffset TtEmboldenSegment(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t ex, int32_t ey) {
    using namespace ttembolden;
    const int64_t dx = int64_t(bx) - ax, dy = int64_t(by) - ay;
    if (dx == 0 && dy == 0) return TtEmboldenOffset{0, 0, false};
    const int64_t adx = Magnitude(dx), ady = Magnitude(dy);
    if (2 * ady < adx) {
        // Mostly horizontal: the edges that face up (those running with the outline's top) rise
        // by the whole amount, the others stay, so that the baseline does not move.
        const bool facesUp = (ey > 0 && dx > 0) || (ey < 0 && dx < 0);
        return TtEmboldenOffset{0, facesUp ? WrapAdd(ey < 0 ? -ey : ey, ey < 0 ? -ey : ey) : 0, false};
    }
    const int32_t x = dy >= 0 ? ex : WrapSub(0, ex);
    if (2 * adx < ady) return TtEmboldenOffset{x, 0, 8 * adx < ady};
    return TtEmboldenOffset{FixedMul16(x, kDiagonalShare), 0, false};
}

int64_t TtOrientationSum(const int32_t* xs, const int32_t* ys, const int32_t* ends, uint32_t contours) {
    int64_t sum = 0;
    int32_t first = 0;
    for (uint32_t c = 0; c < contours; first = ends[c] + 1, ++c) {
        const int32_t last = ends[c];
        for (int32_t i = first; i <= last; ++i) {
            const int32_t j = i == last ? first : i + 1;
            // In 1/256 units the products of a contour's points stay far inside 64 bits.
            const int64_t x0 = xs[i] >> 8, y0 = ys[i] >> 8, x1 = xs[j] >> 8, y1 = ys[j] >> 8;
            sum += x0 * y1 - y0 * x1;
        }
    }
    return sum;
}

void TtEmbolden(int32_t* xs, int32_t* ys, const int32_t* ends, uint32_t contours, int32_t ex, int32_t ey) {
    using namespace ttembolden;
    if (ex == 0 && ey == 0) return;
    if (TtOrientationSum(xs, ys, ends, contours) > 0) {
        ex = WrapSub(0, ex);
        ey = WrapSub(0, ey);
    }
    int32_t first = 0;
    for (uint32_t c = 0; c < contours; first = ends[c] + 1, ++c) {
        const int32_t last = ends[c];
        if (last <= first) continue;  // a point alone has no direction
        // Each segment's offsets come from its points as they were (a point moves only after
        // the segment that starts at it is measured), so the result does not depend on where
        // the contour starts.
        const TtEmboldenOffset closing = TtEmboldenSegment(xs[last], ys[last], xs[first], ys[first], ex, ey);
        TtEmboldenOffset in = closing;
        for (int32_t i = first; i <= last; ++i) {
            const TtEmboldenOffset out =
                i == last ? closing : TtEmboldenSegment(xs[i], ys[i], xs[i + 1], ys[i + 1], ex, ey);
            xs[i] = WrapAdd(xs[i], JoinX(in, out));
            ys[i] = WrapAdd(ys[i], JoinY(in, out));
            in = out;
        }
    }
}

}  // namespace fontengine
