#include "core/SMATRIX.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "core/FixedMath.h"

namespace {

// Wrapping 32-bit sums: translations near the limits wrap as the fixed arithmetic does.
int32_t Add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

int32_t Neg(int32_t a)
{
    return int32_t(0u - uint32_t(a));
}

// Float to fixed: nearest even of value * 65536 in single precision.
int32_t ToFixedValue(float v)
{
    return RoundToInt(v * 65536.0f);
}

float ToFloatValue(int32_t v)
{
    return float(v) * (1.0f / 65536.0f);
}

bool ZeroBits(int32_t v)
{
    return v == 0;
}

// Zero or subnormal: nothing to divide by.
bool NoExponent(float v)
{
    return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0;
}

// Truncation toward zero, saturating.
int32_t TruncToInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

} // namespace

void SMATRIX::SetIdentity(bool version8)
{
    if (version8) {
        fa = fd = 1.0f;
        fb = fc = 0.0f;
        mode = kFloatMode;
    } else {
        a = d = kOne;
        b = c = 0;
        mode = kFixedMode;
    }
    tx = ty = 0;
}

void SMATRIX::SetTranslate(int32_t x, int32_t y, bool version8)
{
    SetIdentity(version8);
    tx = x;
    ty = y;
}

void SMATRIX::SetScale(int32_t sa, int32_t sd)
{
    a = sa;
    d = sd;
    b = c = 0;
    tx = ty = 0;
    mode = kFixedMode;
}

void SMATRIX::SetScaleFloat(float sa, float sd)
{
    fa = sa;
    fd = sd;
    fb = fc = 0.0f;
    tx = ty = 0;
    mode = kFloatMode;
}

void SMATRIX::SetRotate(int32_t angle)
{
    a = d = FixedCos(angle, 16, 16);
    b = FixedSin(angle, 16, 16);
    c = Neg(b);
    tx = ty = 0;
    mode = kFixedMode;
}

void SMATRIX::SetRotateFloat(float degrees)
{
    double t = double(degrees) * 0.017453292522222223;
    fa = fd = float(std::cos(t));
    fb = float(std::sin(t));
    fc = -fb;
    tx = ty = 0;
    mode = kFloatMode;
}

void SMATRIX::SetRectMapping(const SRECT& from, const SRECT& to, bool version8)
{
    int32_t sw = from.xmax - from.xmin, sh = from.ymax - from.ymin;
    int32_t dw = to.xmax - to.xmin, dh = to.ymax - to.ymin;
    SetIdentity(version8);
    if (IsFloat()) {
        fa = float(dw) / (sw > 1 ? float(sw) : 1.0f);
        fd = float(dh) / (sh > 1 ? float(sh) : 1.0f);
        tx = RoundToInt(float(to.xmin) - float(from.xmin) * fa);
        ty = RoundToInt(float(to.ymin) - float(from.ymin) * fd);
    } else {
        a = dw == 0 ? 0 : FixedDiv(dw, sw > 1 ? sw : 1, 16);
        d = dh == 0 ? 0 : FixedDiv(dh, sh > 1 ? sh : 1, 16);
        tx = Add(to.xmin, Neg(FixedMul(from.xmin, a)));
        ty = Add(to.ymin, Neg(FixedMul(from.ymin, d)));
    }
}

void SMATRIX::Set(int32_t x, int32_t y, double va, double vb, double vc, double vd)
{
    if (IsFloat()) {
        fa = float(va);
        fb = float(vb);
        fc = float(vc);
        fd = float(vd);
    } else {
        a = TruncToInt(va * 65536.0);
        b = TruncToInt(vb * 65536.0);
        c = TruncToInt(vc * 65536.0);
        d = TruncToInt(vd * 65536.0);
    }
    tx = x;
    ty = y;
}

#define KESTREL_MATRIX_TERM(Name, field, ffield)                                                                    \
    void SMATRIX::Set##Name(double v)                                                                               \
    {                                                                                                               \
        float s = float(v);                                                                                         \
        if (IsFloat())                                                                                              \
            ffield = s;                                                                                             \
        else                                                                                                        \
            field = ToFixedValue(s);                                                                                \
    }                                                                                                               \
    double SMATRIX::Get##Name() const { return IsFloat() ? double(ffield) : double(field) * (1.0 / 65536.0); }
KESTREL_MATRIX_TERM(A, a, fa)
KESTREL_MATRIX_TERM(B, b, fb)
KESTREL_MATRIX_TERM(C, c, fc)
KESTREL_MATRIX_TERM(D, d, fd)
#undef KESTREL_MATRIX_TERM

void SMATRIX::ToFloat()
{
    float na = ToFloatValue(a), nb = ToFloatValue(b), nc = ToFloatValue(c), nd = ToFloatValue(d);
    fa = na;
    fb = nb;
    fc = nc;
    fd = nd;
    mode = kFloatMode;
}

void SMATRIX::ToFixed()
{
    int32_t na = ToFixedValue(fa), nb = ToFixedValue(fb), nc = ToFixedValue(fc), nd = ToFixedValue(fd);
    a = na;
    b = nb;
    c = nc;
    d = nd;
    mode = kFixedMode;
}

SPOINT SMATRIX::TransformVector(SPOINT p) const
{
    SPOINT r;
    bool linear = !(ZeroBits(b) && ZeroBits(c));
    if (IsFloat()) {
        float x = float(p.x), y = float(p.y);
        if (linear) {
            r.x = RoundToInt(fa * x + fc * y);
            r.y = RoundToInt(fd * y + fb * x);
        } else {
            r.x = RoundToInt(fa * x);
            r.y = RoundToInt(fd * y);
        }
    } else {
        r.x = FixedMul(p.x, a);
        r.y = FixedMul(p.y, d);
        if (linear) {
            r.x = Add(r.x, FixedMul(p.y, c));
            r.y = Add(r.y, FixedMul(p.x, b));
        }
    }
    return r;
}

SPOINT SMATRIX::TransformPoint(SPOINT p) const
{
    SPOINT r = TransformVector(p);
    return {Add(r.x, tx), Add(r.y, ty)};
}

void SMATRIX::TransformFloatPoint(const float in[2], float out[2]) const
{
    float x = in[0], y = in[1];
    out[0] = float(tx) + (fa * x + fc * y);
    out[1] = float(ty) + (fd * y + fb * x);
}

SRECT SMATRIX::TransformRect(const SRECT& r) const
{
    SRECT out;
    if (r.IsEmpty())
        return out;
    if (ZeroBits(b) && ZeroBits(c)) {
        int32_t x0, x1, y0, y1;
        if (IsFloat()) {
            x0 = RoundToInt(float(r.xmin) * fa);
            x1 = RoundToInt(float(r.xmax) * fa);
            y0 = RoundToInt(float(r.ymin) * fd);
            y1 = RoundToInt(float(r.ymax) * fd);
        } else {
            x0 = FixedMul(r.xmin, a);
            x1 = FixedMul(r.xmax, a);
            y0 = FixedMul(r.ymin, d);
            y1 = FixedMul(r.ymax, d);
        }
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        return SRECT::Make(Add(x0, tx), Add(x1, tx), Add(y0, ty), Add(y1, ty));
    }
    const SPOINT corners[4] = {{r.xmin, r.ymax}, {r.xmax, r.ymax}, {r.xmax, r.ymin}, {r.xmin, r.ymin}};
    for (const SPOINT& corner : corners) {
        SPOINT p = TransformPoint(corner);
        out.Union(SRECT::Make(p.x, p.x, p.y, p.y));
    }
    return out;
}

int32_t SMATRIX::TransformLength(int32_t length) const
{
    SPOINT v = TransformVector({length, length});
    int32_t h = TableHypot(v.x, v.y);
    // Divided by the square root of two.
    int32_t r = int32_t(uint32_t(uint64_t((int64_t(h) * 46341 + 0x8000) >> 16)));
    if (r <= 0 && length > 0)
        r = 1;
    return r;
}

void SMATRIX::Concat(SMATRIX& m1, SMATRIX& m2, SMATRIX& out)
{
    SMATRIX r;
    if (!m1.IsFloat() && !m2.IsFloat()) {
        r.a = FixedMul(m2.a, m1.a);
        r.d = FixedMul(m2.d, m1.d);
        r.b = r.c = 0;
        r.tx = Add(FixedMul(m1.tx, m2.a), m2.tx);
        r.ty = Add(FixedMul(m1.ty, m2.d), m2.ty);
        if (m1.b || m1.c || m2.b || m2.c) {
            r.a = Add(r.a, FixedMul(m2.c, m1.b));
            r.b = Add(FixedMul(m2.b, m1.a), FixedMul(m2.d, m1.b));
            r.c = Add(FixedMul(m2.a, m1.c), FixedMul(m2.c, m1.d));
            r.d = Add(FixedMul(m2.b, m1.c), r.d);
            r.tx = Add(r.tx, FixedMul(m1.ty, m2.c));
            r.ty = Add(r.ty, FixedMul(m1.tx, m2.b));
        }
        r.mode = kFixedMode;
    } else {
        if (!m1.IsFloat())
            m1.ToFloat();
        if (!m2.IsFloat())
            m2.ToFloat();
        r.fa = m2.fa * m1.fa + m2.fc * m1.fb;
        r.fb = m2.fb * m1.fa + m2.fd * m1.fb;
        r.fc = m2.fa * m1.fc + m2.fc * m1.fd;
        r.fd = m2.fb * m1.fc + m2.fd * m1.fd;
        float tx1 = float(m1.tx), ty1 = float(m1.ty);
        r.tx = Add(RoundToInt(m2.fa * tx1 + m2.fc * ty1), m2.tx);
        r.ty = Add(RoundToInt(m2.fb * tx1 + m2.fd * ty1), m2.ty);
        r.mode = kFloatMode;
    }
    out = r;
}

void SMATRIX::ConcatFloat(const SMATRIX& in1, const SMATRIX& in2, SMATRIX& out, bool floorHalf)
{
    SMATRIX m1 = in1, m2 = in2;
    if (!m1.IsFloat())
        m1.ToFloat();
    if (!m2.IsFloat())
        m2.ToFloat();
    SMATRIX r;
    r.fa = m2.fa * m1.fa + m2.fc * m1.fb;
    r.fb = m2.fb * m1.fa + m2.fd * m1.fb;
    r.fc = m2.fa * m1.fc + m2.fc * m1.fd;
    r.fd = m2.fb * m1.fc + m2.fd * m1.fd;
    float tx1 = float(m1.tx), ty1 = float(m1.ty);
    float x = (float(m2.tx) + m2.fa * tx1) + m2.fc * ty1;
    float y = (float(m2.ty) + m2.fd * ty1) + m2.fb * tx1;
    if (floorHalf) {
        r.tx = RoundToInt(std::floor(double(x) + 0.5));
        r.ty = RoundToInt(std::floor(double(y) + 0.5));
    } else {
        r.tx = RoundToInt(x);
        r.ty = RoundToInt(y);
    }
    r.mode = kFloatMode;
    out = r;
}

bool SMATRIX::Invert(SMATRIX& out, bool version8) const
{
    SMATRIX r;
    bool ok = true;
    if (IsFloat()) {
        r.mode = kFloatMode;
        if (fb == 0.0f && fc == 0.0f) {
            if (NoExponent(fa) || NoExponent(fd)) {
                ok = false;
            } else {
                r.fa = 1.0f / fa;
                r.fd = 1.0f / fd;
                r.fb = r.fc = 0.0f;
                r.tx = Neg(RoundToInt(float(tx) * r.fa));
                r.ty = Neg(RoundToInt(float(ty) * r.fd));
            }
        } else {
            float det = fa * fd;
            det = det - fb * fc;
            if (det == 0.0f) {
                ok = false;
            } else {
                r.fa = fd / det;
                r.fb = -fb / det;
                r.fc = -fc / det;
                r.fd = fa / det;
                float x = float(tx), y = float(ty);
                r.tx = Neg(RoundToInt(r.fa * x + r.fc * y));
                r.ty = Neg(RoundToInt(r.fb * x + r.fd * y));
            }
        }
    } else if (b == 0 && c == 0) {
        r.mode = kFixedMode;
        if (a == 0 || d == 0) {
            ok = false;
        } else {
            r.a = FixedDiv(kOne, a, 16);
            r.d = FixedDiv(kOne, d, 16);
            r.b = r.c = 0;
            r.tx = Neg(FixedMul(tx, r.a));
            r.ty = Neg(FixedMul(ty, r.d));
        }
    } else {
        r.mode = kFixedMode;
        auto magnitude = [](int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); };
        uint32_t g = magnitude(a) | magnitude(b) | magnitude(c) | magnitude(d);
        // Scale the determinant so that it keeps as many bits as 32 allow.
        int h = 0;
        while (g < (1u << 24)) {
            g <<= 6;
            h += 6;
        }
        while (g < (1u << 29)) {
            g <<= 1;
            h += 1;
        }
        int s = 32 - 2 * h;
        int32_t det;
        if (s <= 0) {
            det = int32_t(uint32_t(a) * uint32_t(d) - uint32_t(b) * uint32_t(c));
            s = 0;
        } else {
            int64_t round = int64_t(1) << (s - 1);
            det = int32_t(uint32_t(((int64_t(a) * d + round) >> s) - ((int64_t(b) * c + round) >> s)));
        }
        if (det == 0) {
            ok = false;
        } else {
            auto scaled = [s](int32_t v) {
                return s <= 16 ? int32_t(uint32_t(v) << (16 - s)) : v >> (s - 16);
            };
            auto quotient = [det](int32_t n) { return n ? FixedDiv(n, det, 16) : 0; };
            r.a = quotient(scaled(d));
            r.b = Neg(quotient(scaled(b)));
            r.c = Neg(quotient(scaled(c)));
            r.d = quotient(scaled(a));
            r.tx = r.ty = 0;
            SPOINT t = r.TransformVector({tx, ty});
            r.tx = Neg(t.x);
            r.ty = Neg(t.y);
        }
    }
    if (!ok)
        r.SetIdentity(version8);
    out = r;
    return ok;
}

void SMATRIX::Decompose(int32_t* xScale, int32_t* yScale, int32_t* rotation, bool* skewed) const
{
    int32_t A = RoundToInt(GetA() * 65536.0), B = RoundToInt(GetB() * 65536.0);
    int32_t C = RoundToInt(GetC() * 65536.0), D = RoundToInt(GetD() * 65536.0);
    int32_t sx = TableHypot(A, B), sy = TableHypot(C, D);
    int32_t angle = FixedAtan2(B, A, 16, 16);
    if (xScale)
        *xScale = sx;
    if (yScale)
        *yScale = sy;
    if (rotation)
        *rotation = angle;
    if (!skewed)
        return;
    SMATRIX scale, rotate, product;
    scale.SetScale(sx, sy);
    rotate.SetRotate(angle);
    Concat(scale, rotate, product);
    SMATRIX fixed = *this;
    if (fixed.IsFloat())
        fixed.ToFixed();
    fixed.tx = fixed.ty = 0;
    int32_t smaller = sx < sy ? sx : sy;
    int32_t tolerance = (smaller >> 8) > 16 ? (smaller >> 8) : 16;
    *skewed = !EqualsFixed(product, fixed, tolerance);
}

bool SMATRIX::IsIdentity() const
{
    if (tx != 0 || ty != 0)
        return false;
    if (IsFloat())
        return fa == 1.0f && fd == 1.0f && fb == 0.0f && fc == 0.0f;
    return a == kOne && d == kOne && b == 0 && c == 0;
}

bool SMATRIX::EqualsFixed(const SMATRIX& m1, const SMATRIX& m2, int32_t tolerance)
{
    auto near = [tolerance](int32_t x, int32_t y) { return std::llabs(int64_t(x) - y) <= tolerance; };
    return near(m1.a, m2.a) && near(m1.b, m2.b) && near(m1.c, m2.c) && near(m1.d, m2.d) && near(m1.tx, m2.tx)
        && near(m1.ty, m2.ty);
}

bool SMATRIX::EqualsFloat(const SMATRIX& m1, const SMATRIX& m2, float tolerance)
{
    auto near = [tolerance](double x, double y) { return std::fabs(x - y) <= tolerance; };
    return near(m1.fa, m2.fa) && near(m1.fb, m2.fb) && near(m1.fc, m2.fc) && near(m1.fd, m2.fd)
        && std::fabs(float(m1.tx - int64_t(m2.tx))) <= tolerance && std::fabs(float(m1.ty - int64_t(m2.ty))) <= tolerance;
}

bool SMATRIX::Equals(const SMATRIX& m1, SMATRIX& m2, int32_t tolerance)
{
    if (m1.IsFloat()) {
        if (!m2.IsFloat())
            m2.ToFloat();
        return EqualsFloat(m1, m2, float(tolerance) / 65536.0f);
    }
    if (m2.IsFloat())
        m2.ToFixed();
    return EqualsFixed(m1, m2, tolerance);
}

bool SMATRIX::LinearPartEquals(SMATRIX& m1, SMATRIX& m2, int32_t tolerance, bool version8)
{
    for (SMATRIX* m : {&m1, &m2}) {
        if (version8 && !m->IsFloat())
            m->ToFloat();
        else if (!version8 && m->IsFloat())
            m->ToFixed();
    }
    if (version8) {
        auto near = [tolerance](double x, double y) { return std::fabs(x - y) <= tolerance; };
        return near(m1.fa, m2.fa) && near(m1.fb, m2.fb) && near(m1.fc, m2.fc) && near(m1.fd, m2.fd);
    }
    auto near = [tolerance](int32_t x, int32_t y) { return std::llabs(int64_t(x) - y) <= tolerance; };
    return near(m1.a, m2.a) && near(m1.b, m2.b) && near(m1.c, m2.c) && near(m1.d, m2.d);
}

bool SMATRIX::IsUprightScale() const
{
    if (IsFloat())
        return std::fabs(double(fb)) <= 1.0 / 4096 && std::fabs(double(fc)) <= 1.0 / 4096 && fa > 0.0f && fd > 0.0f;
    return std::llabs(int64_t(b)) <= 16 && std::llabs(int64_t(c)) <= 16 && a > 0 && d > 0;
}

bool SMATRIX::IsNearIdentity() const
{
    if (IsFloat()) {
        const double t = 1.0 / 4096;
        return std::fabs(double(fa) - 1.0) <= t && std::fabs(double(fb)) <= t && std::fabs(double(fc)) <= t
            && std::fabs(double(fd) - 1.0) <= t;
    }
    return std::llabs(int64_t(a) - kOne) <= 16 && std::llabs(int64_t(b)) <= 16 && std::llabs(int64_t(c)) <= 16
        && std::llabs(int64_t(d) - kOne) <= 16;
}

bool SMATRIX::IsNotAxisAligned() const
{
    if (IsFloat())
        return !((fb == 0.0f && fc == 0.0f) || (fa == 0.0f && fd == 0.0f));
    return !((b == 0 && c == 0) || (a == 0 && d == 0));
}
