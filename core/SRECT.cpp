/*
 * Works out lengths, distances, angles and polar offsets of integer points, and the union, handle
 * points and proportional growth of rectangles. Coordinate differences and sums go through
 * unsigned arithmetic, so extreme values wrap instead of overflowing a signed integer. SetLength
 * alone works in single-precision floats.
 */
#include "core/SRECT.h"

#include <cmath>
#include <cstdlib>

#include "core/FixedMath.h"

namespace {

int32_t Abs32(int32_t v)
{
    // INT32_MIN stays as it is here, and the cast in ApproxLength then reads it as 2147483648, its
    // true magnitude.
    return v < 0 ? int32_t(0u - uint32_t(v)) : v;
}

int32_t Sub32(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

} // namespace

int32_t SPOINT::ApproxLength() const
{
    uint32_t ax = uint32_t(Abs32(x)), ay = uint32_t(Abs32(y));
    uint32_t small = ax < ay ? ax : ay;
    // For (300, 400) this gives 300 + 400 - 150 = 550, against a true length of 500.
    return int32_t(ax + ay - (small >> 1));
}

int32_t SPOINT::Length() const
{
    return TableHypot(x, y);
}

int32_t SPOINT::ApproxDistance(SPOINT p, SPOINT q)
{
    return SPOINT{Sub32(p.x, q.x), Sub32(p.y, q.y)}.ApproxLength();
}

int32_t SPOINT::Distance(SPOINT p, SPOINT q)
{
    return TableHypot(Sub32(p.x, q.x), Sub32(p.y, q.y));
}

int32_t SPOINT::AngleTo(SPOINT p, SPOINT q)
{
    return FixedAtan2(Sub32(p.y, q.y), Sub32(p.x, q.x), 16, 16);
}

SPOINT SPOINT::FromPolar(int32_t radius, int32_t angle, SPOINT centre)
{
    return {int32_t(uint32_t(FixedMul(radius, FixedCos(angle, 16, 16))) + uint32_t(centre.x)),
            int32_t(uint32_t(FixedMul(radius, FixedSin(angle, 16, 16))) + uint32_t(centre.y))};
}

void SPOINT::SetLength(int32_t length)
{
    float fx = float(x), fy = float(y);
    float current = std::sqrt(fx * fx + fy * fy);
    if (!(current > 0.0f))
        return;
    float s = float(length) / current;
    x = RoundToInt(fx * s);
    y = RoundToInt(fy * s);
}

void SRECT::Union(const SRECT& r)
{
    // Without this test the empty marker would count as a real bound and push xmax and ymax out to
    // it.
    if (r.IsEmpty())
        return;
    if (IsEmpty()) {
        *this = r;
        return;
    }
    if (r.xmin < xmin) xmin = r.xmin;
    if (r.xmax > xmax) xmax = r.xmax;
    if (r.ymin < ymin) ymin = r.ymin;
    if (r.ymax > ymax) ymax = r.ymax;
}

SPOINT SRECT::GetHandlePoint(int index) const
{
    // The shift rounds halves down, below zero too: bounds -3 and 0 give -2.
    int32_t cx = int32_t(uint32_t(xmin) + uint32_t(xmax)) >> 1;
    int32_t cy = int32_t(uint32_t(ymin) + uint32_t(ymax)) >> 1;
    switch (index) {
    case 0: return {xmin, ymax};
    case 1: return {xmax, ymax};
    case 2: return {xmax, ymin};
    case 3: return {xmin, ymin};
    case 4: return {cx, ymax};
    case 5: return {xmax, cy};
    case 6: return {cx, ymin};
    case 7: return {xmin, cy};
    default: return {cx, cy};
    }
}

void SRECT::GrowLike(const SRECT& s, const SRECT& t)
{
    // Products stay in 32 bits like the rest of the rectangle arithmetic; only a zero
    // divisor is kept away.
    int32_t rw = Sub32(xmax, xmin), rh = Sub32(ymax, ymin);
    int32_t sw = Sub32(s.xmax, s.xmin), sh = Sub32(s.ymax, s.ymin);
    if (sw == 0) sw = 1;
    if (sh == 0) sh = 1;
    auto step = [](int32_t delta, int32_t size, int32_t over) {
        int32_t product = int32_t(uint32_t(delta) * uint32_t(size));
        // INT32_MIN / -1 does not fit in 32 bits and may trap; the wrapped quotient is the product
        // itself.
        if (over == -1 && product == INT32_MIN)
            return product;
        return product / over;
    };
    // Both sides use the width taken before either moved. With width 200, s from 0 to 100 and t
    // from 0 to 110, xmax moves by 10 * 200 / 100 = 20.
    xmin += step(Sub32(t.xmin, s.xmin), rw, sw);
    xmax += step(Sub32(t.xmax, s.xmax), rw, sw);
    ymin += step(Sub32(t.ymin, s.ymin), rh, sh);
    ymax += step(Sub32(t.ymax, s.ymax), rh, sh);
}
