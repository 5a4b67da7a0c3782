/*
 * Treats each matrix column as a length and an angle in 16.16 fixed point. Readers and setters
 * start from a fixed copy of the caller's matrix. A setter replaces the length or the angle,
 * rebuilds the column from cosine and sine, and leaves the caller's matrix untouched until Store
 * writes the result back.
 */
#include "kestrel/avm1/interp/LegacyMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/FixedMath.h"
#include "core/SRECT.h"

namespace avm1 {

namespace {

// Lengths beyond this would overflow their scale in per cent.
constexpr int32_t kLongestColumn = 21474836;
// Scales closer than this to the column's length change nothing.
constexpr int64_t kScaleSlack = 17;

SMATRIX Fixed(const SMATRIX& m)
{
    SMATRIX f = m;
    if (f.IsFloat())
        f.ToFixed();
    return f;
}

int32_t ColumnLength(int32_t p, int32_t q) { return std::min(SPOINT{p, q}.Length(), kLongestColumn); }

int32_t ColumnAngle(int32_t p, int32_t q) { return FixedAtan2(q, p, 16, 16); }

// Toward zero, saturating; NaN gives 0.
int32_t ToFixedInt(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

// The new fixed matrix back in the form the clip's matrix had; whether it differs.
bool Store(SMATRIX* m, SMATRIX f)
{
    if (m->IsFloat())
        f.ToFloat();
    // Compared in the caller's own form and before the assignment, which would otherwise hide
    // every difference.
    const bool changed = f.a != m->a || f.b != m->b || f.c != m->c || f.d != m->d || f.mode != m->mode;
    *m = f;
    return changed;
}

} // namespace

double LegacyMatrixScale(const SMATRIX& m, bool xAxis)
{
    const SMATRIX f = Fixed(m);
    const int32_t length = xAxis ? ColumnLength(f.a, f.b) : ColumnLength(f.c, f.d);
    // Integer division drops the fraction: a length of 65535 gives 99, not 100.
    return double(length * 100 / 65536);
}

double LegacyMatrixRotation(const SMATRIX& m)
{
    const SMATRIX f = Fixed(m);
    return ColumnAngle(f.a, f.b) / 65536.0;
}

bool SetLegacyMatrixScale(SMATRIX* m, bool xAxis, double percent)
{
    SMATRIX f = Fixed(*m);
    int32_t& p = xAxis ? f.a : f.c;
    int32_t& q = xAxis ? f.b : f.d;
    const int32_t target = ToFixedInt(percent / 100 * 65536);
    // Widened to 64 bits because a saturated negative target minus a length would overflow. At
    // length 65536, 100.02 per cent gives 65549, only 13 away, so nothing changes.
    if (std::llabs(int64_t(target) - ColumnLength(p, q)) < kScaleSlack)
        return false;
    // Taken before p is written, since p and q refer into f. A negative target points the column
    // the opposite way.
    const int32_t angle = ColumnAngle(p, q);
    p = FixedMul(target, FixedCos(angle, 16, 16));
    q = FixedMul(target, FixedSin(angle, 16, 16));
    return Store(m, f);
}

bool SetLegacyMatrixRotation(SMATRIX* m, double degrees)
{
    SMATRIX f = Fixed(*m);
    const int32_t xLength = ColumnLength(f.a, f.b), yLength = ColumnLength(f.c, f.d);
    const int32_t xAngle = ToFixedInt(degrees * 65536);
    // Unsigned arithmetic lets the angles wrap instead of overflowing. With columns at 90 and 180
    // degrees, setting 30 gives a turn of -60 and puts the second at 120, so skew survives.
    const int32_t turn = int32_t(uint32_t(xAngle) - uint32_t(ColumnAngle(f.a, f.b)));
    const int32_t yAngle = int32_t(uint32_t(ColumnAngle(f.c, f.d)) + uint32_t(turn));
    f.a = FixedMul(xLength, FixedCos(xAngle, 16, 16));
    f.b = FixedMul(xLength, FixedSin(xAngle, 16, 16));
    f.c = FixedMul(yLength, FixedCos(yAngle, 16, 16));
    f.d = FixedMul(yLength, FixedSin(yAngle, 16, 16));
    return Store(m, f);
}

} // namespace avm1
