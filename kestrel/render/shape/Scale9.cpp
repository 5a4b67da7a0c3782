/*
 * Builds the matrices of a scale-9 grid and sends shape points through them. Reset puts a mapper
 * into a state that maps like the plain device matrix, and ComputeCells replaces the nine cell
 * matrices once a grid and the node's placement are known. Map takes a point into grid space,
 * picks a cell by position, then applies that cell's matrix and the final one. The free functions
 * supply the ratio, rectangle and concatenation arithmetic, in 16.16 or in float form.
 */
#include "kestrel/render/shape/Scale9.h"

#include <algorithm>
#include <cmath>

#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/ShapeParser.h"

namespace kshape {

namespace {

SMATRIX Identity(bool floatForm)
{
    SMATRIX m{};
    if (floatForm) {
        m.kind = 1;
        m.fa = m.fd = 1.0f;
    } else {
        m.a = m.d = 0x10000;
    }
    return m;
}

int32_t RoundToInt(double v)
{
    return int32_t(std::clamp(std::nearbyint(v), -2147483647.0, 2147483647.0));
}

} // namespace

int32_t RoundedRatio(int64_t n, int64_t m)
{
    if (m == 0)
        return n >= 0 ? INT32_MAX : INT32_MIN;
    // The quotient carries one bit more than 16.16, and that bit decides the rounding: 2/3 gives
    // 87381, which halves to 43690 with the low bit set, so the result is 43691.
    int64_t v = (n * 131072) / m;
    int64_t r = std::clamp<int64_t>(v >> 1, INT32_MIN, INT32_MAX);
    if (v & 1)
        r = r >= 0 ? r + 1 : r - 1;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

SMATRIX RectToRect(const SRECT& from, const SRECT& to, bool version8)
{
    int64_t sw = std::max<int64_t>(int64_t(from.xmax) - from.xmin, 1);
    int64_t sh = std::max<int64_t>(int64_t(from.ymax) - from.ymin, 1);
    int64_t dw = int64_t(to.xmax) - to.xmin, dh = int64_t(to.ymax) - to.ymin;
    SMATRIX m{};
    if (version8) {
        m.kind = 1;
        m.fa = float(double(dw) / double(sw));
        m.fd = float(double(dh) / double(sh));
        // The translation brings the scaled source corner onto the target corner: 100..300 onto
        // 50..450 scales by 2 and moves by 50 - 200 = -150.
        m.tx = RoundToInt(to.xmin - double(from.xmin) * m.fa);
        m.ty = RoundToInt(to.ymin - double(from.ymin) * m.fd);
        return m;
    }
    m.a = dw == 0 ? 0 : RoundedRatio(dw, sw);
    m.d = dh == 0 ? 0 : RoundedRatio(dh, sh);
    m.tx = int32_t(to.xmin - ((int64_t(m.a) * from.xmin + 32768) >> 16));
    m.ty = int32_t(to.ymin - ((int64_t(m.d) * from.ymin + 32768) >> 16));
    return m;
}

bool IsPositiveAxisAligned(const SMATRIX& m)
{
    if (m.kind & 1)
        return std::fabs(m.fb) <= 1.0f / 4096 && std::fabs(m.fc) <= 1.0f / 4096 && m.fa > 0 && m.fd > 0;
    return std::abs(m.b) <= 16 && std::abs(m.c) <= 16 && m.a > 0 && m.d > 0;
}

SMATRIX ConcatMatrices(const SMATRIX& first, const SMATRIX& second)
{
    Affine a = Affine::From(first).Then(Affine::From(second));
    SMATRIX m{};
    m.kind = 1;
    m.fa = float(a.a);
    m.fb = float(a.b);
    m.fc = float(a.c);
    m.fd = float(a.d);
    m.tx = RoundToInt(a.tx);
    m.ty = RoundToInt(a.ty);
    return m;
}

void Scale9Mapper::Reset(const SMATRIX& toDevice, bool version8Content)
{
    version8 = version8Content;
    grid.SetEmpty();
    for (SMATRIX& c : cells)
        c = Identity(version8);
    finalMatrix = toDevice;
    gridMatrix = Identity(version8);
}

bool Scale9Mapper::ComputeCells(const SRECT& gridRect, const SMATRIX& nodeMatrix, const SRECT& b)
{
    grid = gridRect;
    if (grid.IsEmpty() || grid.xmin >= grid.xmax || grid.ymin >= grid.ymax)
        return false;
    if (!IsPositiveAxisAligned(nodeMatrix) || b.IsEmpty())
        return false;
    // The skew that the test above tolerates is dropped, so the bounds map to an upright
    // rectangle.
    SMATRIX w = nodeMatrix;
    w.b = w.c = 0; // also 0.0f in float form
    int64_t left = int64_t(grid.xmin) - b.xmin, right = int64_t(b.xmax) - grid.xmax;
    int64_t top = int64_t(grid.ymin) - b.ymin, bottom = int64_t(b.ymax) - grid.ymax;
    if (left <= 0 || right <= 0 || top <= 0 || bottom <= 0)
        return false;
    SPOINT p0 = TransformPoint(w, {b.xmin, b.ymin});
    SPOINT p1 = TransformPoint(w, {b.xmax, b.ymax});
    // The corner cells keep their local size unless the node is too small for both of them.
    auto split = [](int32_t lo, int32_t hi, int64_t m0, int64_t m1, int32_t& a, int32_t& c) {
        // Bounds 0..100 with the grid at 20..80, drawn from 0 to 300, put the cuts at 20 and 280:
        // the centre takes the whole stretch.
        a = int32_t(lo + m0);
        c = int32_t(hi - m1);
        if (a < c)
            return;
        // Both margins shrink by one ratio. Two margins of 100 in an extent of 100 use 100/201, so
        // both cuts land on 50 and the centre has no width left.
        int32_t s = hi == lo ? 0 : RoundedRatio(int64_t(hi) - lo, m0 + m1 + 1);
        a = int32_t(lo + ((m0 * s + 32768) >> 16));
        c = int32_t(hi - ((m1 * s + 32768) >> 16));
    };
    int32_t xa, xb, ya, yb;
    split(p0.x, p1.x, left, right, xa, xb);
    split(p0.y, p1.y, top, bottom, ya, yb);
    const int32_t localX[4] = {b.xmin, grid.xmin, grid.xmax, b.xmax};
    const int32_t localY[4] = {b.ymin, grid.ymin, grid.ymax, b.ymax};
    const int32_t destX[4] = {p0.x, xa, xb, p1.x};
    const int32_t destY[4] = {p0.y, ya, yb, p1.y};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            SRECT from = SRECT::Make(localX[col], localX[col + 1], localY[row], localY[row + 1]);
            SRECT to = SRECT::Make(destX[col], destX[col + 1], destY[row], destY[row + 1]);
            cells[row * 3 + col] = RectToRect(from, to, version8);
        }
    }
    return true;
}

SPOINT Scale9Mapper::Map(SPOINT p) const
{
    SPOINT q = TransformPoint(gridMatrix, p);
    // A point on a grid line goes to the outer band: for a grid of 20..80, 20 is band 0, 50 band 1
    // and 80 band 2. The cells on either side share that border, so the outline stays joined there
    // apart from rounding.
    auto band = [](int32_t v, int32_t lo, int32_t hi) { return v <= lo ? 0 : v < hi ? 1 : 2; };
    int cell = band(q.y, grid.ymin, grid.ymax) * 3 + band(q.x, grid.xmin, grid.xmax);
    return TransformPoint(finalMatrix, TransformPoint(cells[cell], q));
}

int32_t Scale9Mapper::ScaleLength(int32_t length) const
{
    return kshape::ScaleLength(ConcatMatrices(gridMatrix, finalMatrix), length);
}

} // namespace kshape
