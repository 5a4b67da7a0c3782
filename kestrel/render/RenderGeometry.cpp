#include "kestrel/render/RenderGeometry.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {

int32_t RoundToInt(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::llrint(std::clamp(v, -2147483647.0, 2147483647.0)));
}

} // namespace

double MatrixA(const SMATRIX& m) { return (m.kind & 1) ? double(m.fa) : m.a / 65536.0; }
double MatrixB(const SMATRIX& m) { return (m.kind & 1) ? double(m.fb) : m.b / 65536.0; }
double MatrixC(const SMATRIX& m) { return (m.kind & 1) ? double(m.fc) : m.c / 65536.0; }
double MatrixD(const SMATRIX& m) { return (m.kind & 1) ? double(m.fd) : m.d / 65536.0; }

SMATRIX MakeMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty)
{
    SMATRIX m{};
    m.fa = float(a);
    m.fb = float(b);
    m.fc = float(c);
    m.fd = float(d);
    m.tx = tx;
    m.ty = ty;
    m.kind = 1;
    return m;
}

SMATRIX IdentityMatrix() { return MakeMatrix(1, 0, 0, 1, 0, 0); }

bool IsIdentity(const SMATRIX& m)
{
    return MatrixA(m) == 1 && MatrixB(m) == 0 && MatrixC(m) == 0 && MatrixD(m) == 1 && m.tx == 0 && m.ty == 0;
}

SMATRIX Concat(const SMATRIX& first, const SMATRIX& second)
{
    double a1 = MatrixA(first), b1 = MatrixB(first), c1 = MatrixC(first), d1 = MatrixD(first);
    double a2 = MatrixA(second), b2 = MatrixB(second), c2 = MatrixC(second), d2 = MatrixD(second);
    double tx = a2 * first.tx + c2 * first.ty + second.tx;
    double ty = b2 * first.tx + d2 * first.ty + second.ty;
    return MakeMatrix(a1 * a2 + b1 * c2, a1 * b2 + b1 * d2, c1 * a2 + d1 * c2, c1 * b2 + d1 * d2, RoundToInt(tx),
                      RoundToInt(ty));
}

bool Invert(const SMATRIX& m, SMATRIX* out)
{
    double a = MatrixA(m), b = MatrixB(m), c = MatrixC(m), d = MatrixD(m);
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) {
        *out = IdentityMatrix();
        return false;
    }
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    *out = MakeMatrix(ia, ib, ic, id, RoundToInt(-(ia * m.tx + ic * m.ty)), RoundToInt(-(ib * m.tx + id * m.ty)));
    return true;
}

void MapPoint(const SMATRIX& m, double x, double y, int32_t* ox, int32_t* oy)
{
    *ox = RoundToInt(MatrixA(m) * x + MatrixC(m) * y + m.tx);
    *oy = RoundToInt(MatrixB(m) * x + MatrixD(m) * y + m.ty);
}

SRECT TransformRect(const SMATRIX& m, const SRECT& r)
{
    if (r.IsEmpty())
        return r;
    SRECT out;
    const double xs[2] = {double(r.xmin), double(r.xmax)}, ys[2] = {double(r.ymin), double(r.ymax)};
    for (double x : xs) {
        for (double y : ys) {
            int32_t px, py;
            MapPoint(m, x, y, &px, &py);
            UnionRect(out, SRECT::Make(px, px, py, py));
        }
    }
    return out;
}

SRECT IntersectRect(const SRECT& a, const SRECT& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return SRECT{};
    SRECT r = SRECT::Make(std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
                          std::min(a.ymax, b.ymax));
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

SRECT InsetRect(const SRECT& r, int32_t by)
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
        int32_t am = acc.multiply[i];
        acc.add[i] = int16_t(acc.add[i] + ((am * own.add[i]) >> 8));
        acc.multiply[i] = int16_t((am * own.multiply[i]) >> 8);
        multiplies |= acc.multiply[i] != 256;
        adds |= acc.add[i] != 0;
    }
    acc.flags = adds ? (multiplies ? 3u : 2u) : (multiplies ? 1u : 0u);
}

ColorTransform CombineColorTransform(const ColorTransform& outer, const ColorTransform& inner)
{
    ColorTransform out = outer;
    ConcatColorTransform(out, inner);
    return out;
}

bool IsInvisible(const ColorTransform& cx)
{
    return cx.flags != 0 && cx.multiply[ColorTransform::kAlpha] == 0 && cx.add[ColorTransform::kAlpha] == 0;
}

} // namespace render
