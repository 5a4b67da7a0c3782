/*
 * Small stateless helpers for matrices, device rectangles, colour transforms and quarter turns.
 * The rectangle functions deal with empty input before doing arithmetic, and the colour functions
 * ignore the multiply and add terms when `flags` is 0. The turn functions share one table, index
 * it with the low two bits of the turn count, and update their arguments in place.
 */
#include "kestrel/render/RenderGeometry.h"

#include <algorithm>

namespace render {

SMATRIX Concat(const SMATRIX& first, const SMATRIX& second)
{
    SMATRIX a = first, b = second, out;
    SMATRIX::Concat(a, b, out);
    return out;
}

SMATRIX FloatMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty)
{
    SMATRIX m;
    m.SetIdentity(true);
    m.Set(tx, ty, a, b, c, d);
    return m;
}

SRECT IntersectRect(const SRECT& a, const SRECT& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return SRECT{};
    SRECT r = SRECT::Make(std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
                          std::min(a.ymax, b.ymax));
    // Only an inverted result becomes empty: 0..10 and 10..20 share the zero-width strip 10..10.
    if (r.xmin > r.xmax || r.ymin > r.ymax)
        return SRECT{};
    return r;
}

bool RectsTouch(const SRECT& a, const SRECT& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return false;
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}

SRECT GrowRect(const SRECT& r, int32_t by)
{
    if (r.IsEmpty())
        return r;
    SRECT g = SRECT::Make(r.xmin - by, r.xmax + by, r.ymin - by, r.ymax + by);
    if (g.xmin > g.xmax || g.ymin > g.ymax)
        return SRECT{};
    return g;
}

void ConcatColorTransform(ColorTransform& acc, const ColorTransform& own)
{
    if (own.flags == 0)
        return;
    if (acc.flags == 0) {
        acc = own;
        return;
    }
    bool multiplies = false, adds = false;
    for (int i = 0; i < 4; ++i) {
        // The old multiplier scales the incoming offset, so `add` is computed before `multiply` is
        // overwritten; 256 stands for 1. Multiply 128, add 10 over an own multiply 128, add 20
        // gives add 20, multiply 64.
        int32_t am = acc.multiply[i];
        acc.add[i] = int16_t(acc.add[i] + ((am * own.add[i]) >> 8));
        acc.multiply[i] = int16_t((am * own.multiply[i]) >> 8);
        multiplies |= acc.multiply[i] != 256;
        adds |= acc.add[i] != 0;
    }
    acc.flags = adds ? (multiplies ? 3u : 2u) : (multiplies ? 1u : 0u);
}

bool IsInvisible(const ColorTransform& cx)
{
    return cx.flags != 0 && cx.multiply[ColorTransform::kAlpha] == 0 && cx.add[ColorTransform::kAlpha] == 0;
}

bool IsIdentity(const ColorTransform& cx)
{
    if (cx.flags == 0)
        return true;
    for (int i = 0; i < 4; ++i) {
        if (cx.multiply[i] != 256 || cx.add[i] != 0)
            return false;
    }
    return true;
}

namespace {

// Where the turned x and y axes point, as columns.
constexpr double kTurns[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};

} // namespace

void TurnLinear(int32_t turns, double* a, double* b, double* c, double* d)
{
    // One turn sends the x axis to (0, -1), so (a, b, c, d) becomes (-C, -D, A, B).
    const double* t = kTurns[turns & 3];
    const double A = *a, B = *b, C = *c, D = *d;
    *a = A * t[0] + C * t[1], *b = B * t[0] + D * t[1], *c = A * t[2] + C * t[3], *d = B * t[2] + D * t[3];
}

void TurnPoint(int32_t turns, double* x, double* y)
{
    // One turn takes (3, 5) to (5, -3).
    const double* t = kTurns[turns & 3];
    const double X = *x, Y = *y;
    *x = t[0] * X + t[2] * Y, *y = t[1] * X + t[3] * Y;
}

void PointInTurnedSpace(int32_t turns, double* x, double* y)
{
    // A turn's inverse is its transpose.
    const double* t = kTurns[turns & 3];
    // One turn takes (5, -3) back to (3, 5).
    const double X = *x, Y = *y;
    *x = t[0] * X + t[1] * Y, *y = t[2] * X + t[3] * Y;
}

} // namespace render
