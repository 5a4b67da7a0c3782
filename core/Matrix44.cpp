#include "core/Matrix44.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/SMATRIX.h"

namespace {

float Dot4(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

float Det3(const Matrix44& a) {
    const float* m = a.m;
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

// Round to nearest, ties to even, with the processor's answer for values
// that do not fit (the "integer indefinite" 0x80000000) instead of undefined
// behaviour.
int32_t RoundToInt32(float v) {
    double r = std::nearbyint(static_cast<double>(v));
    if (!(r >= static_cast<double>(INT32_MIN) && r <= static_cast<double>(INT32_MAX))) return INT32_MIN;
    return static_cast<int32_t>(r);
}

void SetRotationFromQuaternion(Matrix44& r, float x, float y, float z, float w) {
    r.m[0] = 1 - 2 * (y * y + z * z);
    r.m[1] = 2 * x * y + 2 * w * z;
    r.m[2] = 2 * x * z - 2 * w * y;
    r.m[4] = 2 * x * y - 2 * w * z;
    r.m[5] = 1 - 2 * (x * x + z * z);
    r.m[6] = 2 * y * z + 2 * w * x;
    r.m[8] = 2 * x * z + 2 * w * y;
    r.m[9] = 2 * y * z - 2 * w * x;
    r.m[10] = 1 - 2 * (x * x + y * y);
}

void SetIdentityRest(Matrix44& r) {
    r.m[3] = r.m[7] = r.m[11] = 0;
    r.m[12] = r.m[13] = r.m[14] = 0;
    r.m[15] = 1;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

void NormalizeIfNonZero(float v[3]) {
    float sq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (sq != 0) {
        float len = std::sqrt(sq);
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

void ApplyOptionalSecond(const Matrix44& self, const Matrix44* n, Matrix44& p) {
    if (n)
        Matrix44::Multiply(p, self, *n);
    else
        p = self;
}

}  // namespace

void Matrix44::SetFrom2D(const SMATRIX& mat, float zScale) {
    float a, b, c, d;
    if (mat.kind == 0 || mat.kind == 2) {
        a = static_cast<float>(mat.a) / 65536.0f;
        b = static_cast<float>(mat.b) / 65536.0f;
        c = static_cast<float>(mat.c) / 65536.0f;
        d = static_cast<float>(mat.d) / 65536.0f;
    } else if (mat.kind == 1) {
        a = std::bit_cast<float>(mat.a);
        b = std::bit_cast<float>(mat.b);
        c = std::bit_cast<float>(mat.c);
        d = std::bit_cast<float>(mat.d);
    } else {
        return;
    }
    const float v[16] = {a, b, 0, 0, c, d, 0, 0, 0, 0, zScale, 0,
                         static_cast<float>(mat.tx), static_cast<float>(mat.ty), 0, 1};
    std::memcpy(m, v, sizeof(m));
}

void Matrix44::SetFrom2DUnitZ(const SMATRIX& mat) { SetFrom2D(mat, 1.0f); }

void Matrix44::SetDiagonal(float v) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? v : 0.0f;
}

void Matrix44::SetFromDoubles(const double values[16]) {
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(values[i]);
}

void Matrix44::CopyFrom(const Matrix44& source) { std::memcpy(m, source.m, sizeof(m)); }

void Matrix44::Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b) {
    // One output row at a time: a row of A scales the rows of B.
    float r[16];
    for (int row = 0; row < 4; ++row) {
        for (int c = 0; c < 4; ++c) {
            r[4 * row + c] = a.m[4 * row] * b.m[c] + a.m[4 * row + 1] * b.m[4 + c] +
                             a.m[4 * row + 2] * b.m[8 + c] + a.m[4 * row + 3] * b.m[12 + c];
        }
    }
    std::memcpy(out.m, r, sizeof(r));
}

void Matrix44::Transpose() {
    for (int r = 0; r < 4; ++r) {
        for (int c = r + 1; c < 4; ++c) {
            float t = m[4 * r + c];
            m[4 * r + c] = m[4 * c + r];
            m[4 * c + r] = t;
        }
    }
}

bool Matrix44::Invert() {
    // Gauss-Jordan with partial pivoting. Working row i holds column i of
    // the matrix and column i of the identity, so the right half ends as the
    // transposed inverse.
    float w[4][8];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            w[i][j] = m[4 * j + i];
            w[i][4 + j] = (i == j) ? 1.0f : 0.0f;
        }
    }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        float best = std::fabs(w[col][col]);
        for (int r = col + 1; r < 4; ++r) {
            float mag = std::fabs(w[r][col]);
            if (mag > best) {
                best = mag;
                pivot = r;
            }
        }
        if (best == 0.0f) return false;
        if (pivot != col) {
            for (int j = 0; j < 8; ++j) {
                float t = w[col][j];
                w[col][j] = w[pivot][j];
                w[pivot][j] = t;
            }
        }
        float inv = 1.0f / w[col][col];
        for (int j = 0; j < 8; ++j) {
            if (w[col][j] != 0.0f) w[col][j] *= inv;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            float f = w[r][col];
            if (f == 0.0f) continue;
            for (int j = 0; j < 8; ++j) {
                if (w[col][j] != 0.0f) w[r][j] -= f * w[col][j];
            }
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m[4 * r + c] = w[c][4 + r];
    }
    return true;
}

float Matrix44::Determinant() const {
    if (m[3] == 0 && m[7] == 0 && m[11] == 0) return m[15] * Det3(*this);
    float s0 = m[0] * m[5] - m[1] * m[4];
    float s1 = m[0] * m[6] - m[2] * m[4];
    float s2 = m[0] * m[7] - m[3] * m[4];
    float s3 = m[1] * m[6] - m[2] * m[5];
    float s4 = m[1] * m[7] - m[3] * m[5];
    float s5 = m[2] * m[7] - m[3] * m[6];
    float c5 = m[10] * m[15] - m[11] * m[14];
    float c4 = m[9] * m[15] - m[11] * m[13];
    float c3 = m[9] * m[14] - m[10] * m[13];
    float c2 = m[8] * m[15] - m[11] * m[12];
    float c1 = m[8] * m[14] - m[10] * m[12];
    float c0 = m[8] * m[13] - m[9] * m[12];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

float Matrix44::LegacyDeterminant() const {
    // The pair of rows whose 2x2 minor of columns 0 and 1 goes with (r, k);
    // rows k are the three other rows in ascending order.
    static const int kPairs[4][3][2] = {
        {{2, 3}, {1, 3}, {1, 2}},
        {{2, 3}, {0, 3}, {0, 2}},
        {{1, 3}, {0, 3}, {0, 2}},
        {{1, 2}, {0, 2}, {0, 1}},
    };
    static const float kRowSign[4] = {1, -1, 1, -1};
    static const float kTermSign[3] = {1, -1, 1};
    float total = 0;
    for (int r = 0; r < 4; ++r) {
        float mr3 = at(r, 3);
        if (mr3 == 0) continue;
        float cr = 0;
        int slot = 0;
        for (int k = 0; k < 4; ++k) {
            if (k == r) continue;
            float mk2 = at(k, 2);
            if (mk2 != 0) {
                int a = kPairs[r][slot][0], b = kPairs[r][slot][1];
                float minor = at(a, 0) * at(b, 1) - at(a, 1) * at(b, 0);
                cr += kTermSign[slot] * mk2 * minor;
            }
            ++slot;
        }
        total += kRowSign[r] * mr3 * cr;
    }
    return total;
}

void Matrix44::PrependAxisRotation(int axis, double angle) {
    float s = static_cast<float>(std::sin(angle));
    float c = static_cast<float>(std::cos(angle));
    // Rows p and q of the matrix mix; the third of rows 0-2 and row 3 stay.
    int p, q;
    float pp, pq, qp, qq;
    switch (axis) {
        case 0: p = 1; q = 2; pp = c; pq = s; qp = -s; qq = c; break;
        case 1: p = 0; q = 2; pp = c; pq = -s; qp = s; qq = c; break;
        case 2: p = 0; q = 1; pp = c; pq = s; qp = -s; qq = c; break;
        default: return;
    }
    for (int col = 0; col < 4; ++col) {
        float a = at(p, col), b = at(q, col);
        at(p, col) = pp * a + pq * b;
        at(q, col) = qp * a + qq * b;
    }
}

void Matrix44::RotateAboutAxis(const float axis[3], bool set, double angle) {
    double s = std::sin(angle), c = std::cos(angle), t = 1.0 - c;
    double x = axis[0], y = axis[1], z = axis[2];
    Matrix44 r;
    r.m[0] = static_cast<float>(c + x * x * t);
    r.m[1] = static_cast<float>(x * y * t + z * s);
    r.m[2] = static_cast<float>(x * z * t - y * s);
    r.m[4] = static_cast<float>(x * y * t - z * s);
    r.m[5] = static_cast<float>(c + y * y * t);
    r.m[6] = static_cast<float>(y * z * t + x * s);
    r.m[8] = static_cast<float>(x * z * t + y * s);
    r.m[9] = static_cast<float>(y * z * t - x * s);
    r.m[10] = static_cast<float>(c + z * z * t);
    SetIdentityRest(r);
    if (set)
        CopyFrom(r);
    else
        Multiply(*this, *this, r);
}

void Matrix44::RotateByQuaternion(const Quaternion& q, bool set) {
    Matrix44 r;
    SetRotationFromQuaternion(r, q.x, q.y, q.z, q.w);
    SetIdentityRest(r);
    if (set)
        CopyFrom(r);
    else
        Multiply(*this, *this, r);
}

void Matrix44::ToQuaternion(Quaternion& out, bool normalize) const {
    float q[4];  // x, y, z, w
    float trace = at(0, 0) + at(1, 1) + at(2, 2);
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f);
        q[3] = s / 2;
        s = 0.5f / s;
        q[0] = (at(1, 2) - at(2, 1)) * s;
        q[1] = (at(2, 0) - at(0, 2)) * s;
        q[2] = (at(0, 1) - at(1, 0)) * s;
    } else {
        static const int kNext[3] = {1, 2, 0};
        int i = at(0, 0) < at(1, 1) ? 1 : 0;
        if (at(2, 2) > at(i, i)) i = 2;
        int j = kNext[i], k = kNext[j];
        float s = std::sqrt(at(i, i) - (at(j, j) + at(k, k)) + 1.0f);
        q[i] = s / 2;
        if (s != 0) s = 0.5f / s;
        q[3] = (at(j, k) - at(k, j)) * s;
        q[j] = (at(i, j) + at(j, i)) * s;
        q[k] = (at(i, k) + at(k, i)) * s;
    }
    if (normalize) {
        float sq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        if (sq != 0 && sq != 1) {
            float len = std::sqrt(sq);
            for (float& v : q) v /= len;
        }
    }
    out = {q[0], q[1], q[2], q[3]};
}

void Matrix44::Interpolate(const Matrix44& other, float t) {
    Quaternion q1, q2;
    ToQuaternion(q1, true);
    other.ToQuaternion(q2, true);
    float dot = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
    if (dot < 0) {
        q2 = {-q2.x, -q2.y, -q2.z, -q2.w};
        dot = -dot;
    }
    float u, v;
    if (1.0f - dot > 0.01f) {
        double a = std::acos(static_cast<double>(dot));
        double sa = std::sin(a);
        u = static_cast<float>(std::sin((1.0 - t) * a) / sa);
        v = static_cast<float>(std::sin(t * a) / sa);
    } else {
        u = 1.0f - t;
        v = t;
    }
    float x = u * q1.x + v * q2.x, y = u * q1.y + v * q2.y;
    float z = u * q1.z + v * q2.z, w = u * q1.w + v * q2.w;
    float tx = (1 - t) * m[12] + t * other.m[12];
    float ty = (1 - t) * m[13] + t * other.m[13];
    float tz = (1 - t) * m[14] + t * other.m[14];
    SetRotationFromQuaternion(*this, x, y, z, w);
    m[3] = m[7] = m[11] = 0;
    m[12] = tx;
    m[13] = ty;
    m[14] = tz;
    m[15] = 1;
}

void Matrix44::Scale(bool set, float sx, float sy, float sz) {
    if (set) {
        SetDiagonal(1.0f);
        m[0] = sx;
        m[5] = sy;
        m[10] = sz;
        return;
    }
    // M x diag(sx, sy, sz, 1) scales columns 0-2.
    for (int r = 0; r < 4; ++r) {
        m[4 * r] *= sx;
        m[4 * r + 1] *= sy;
        m[4 * r + 2] *= sz;
    }
}

void Matrix44::AppendTranslation(bool set, float tx, float ty, float tz) {
    if (set) {
        SetDiagonal(1.0f);
        m[12] = tx;
        m[13] = ty;
        m[14] = tz;
        return;
    }
    for (int r = 0; r < 4; ++r) {
        float w = m[4 * r + 3];
        m[4 * r] += w * tx;
        m[4 * r + 1] += w * ty;
        m[4 * r + 2] += w * tz;
    }
}

bool Matrix44::ScaleRowsChecked(bool check, float sx, float sy, float sz) {
    if (check) {
        const float limit = 1e-5f;
        if (std::fabs(sx) < limit || std::fabs(sy) < limit || std::fabs(sz) < limit) return false;
        if (sx <= 1 || sy <= 1 || sz <= 1) {
            Vector4f t;
            Matrix44 r;
            Vector3f s;
            if (!Decompose(t, r, s)) return false;
            if (std::fabs(s.x) < limit || std::fabs(s.y) < limit || std::fabs(s.z) < limit) return false;
        }
    }
    const float f[3] = {sx, sy, sz};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) m[4 * r + c] *= f[r];
    }
    return true;
}

float Matrix44::Perspective(bool set, float a, float b, double fieldOfView) {
    float f = static_cast<float>(std::cos(fieldOfView / 2) / std::sin(fieldOfView / 2));
    Matrix44 p = {{f, 0, 0, 0, 0, f * a / b, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}};
    if (set)
        CopyFrom(p);
    else
        Multiply(*this, *this, p);
    return f * a;
}

bool Matrix44::Decompose(Vector4f& translation, Matrix44& rotation, Vector3f& scale) const {
    if (Det3(*this) == 0) return false;
    auto snap = [](float v) { return std::fabs(v - 1.0f) < 0.001f ? 1.0f : v; };
    translation = {m[12], m[13], m[14], 0};
    float* r0 = rotation.m;
    float* r1 = rotation.m + 4;
    float* r2 = rotation.m + 8;
    const float* m0 = m;
    const float* m1 = m + 4;
    const float* m2 = m + 8;
    rotation.m[12] = rotation.m[13] = rotation.m[14] = 0;
    rotation.m[15] = 1;

    float sx = std::sqrt(m0[0] * m0[0] + m0[1] * m0[1] + m0[2] * m0[2]);
    for (int i = 0; i < 4; ++i) r0[i] = m0[i] / sx;
    sx = snap(sx);

    float d10 = Dot4(m1, r0);
    float t1[4];
    for (int i = 0; i < 4; ++i) t1[i] = m1[i] - d10 * r0[i];
    float sy = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    for (int i = 0; i < 4; ++i) r1[i] = t1[i] / sy;
    sy = snap(sy);

    float d20 = Dot4(m2, r0), d21 = Dot4(m2, r1);
    float t2[4];
    for (int i = 0; i < 4; ++i) t2[i] = m2[i] - d20 * r0[i] - d21 * r1[i];
    float sz = std::sqrt(t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2]);
    for (int i = 0; i < 4; ++i) r2[i] = t2[i] / sz;
    sz = snap(sz);

    float c[3];
    Cross(r1, r2, c);
    float triple = r0[0] * c[0] + r0[1] * c[1] + r0[2] * c[2];
    if (std::fabs(triple + 1.0f) < 1e-5f) {
        sz = -sz;
        r2[0] = -r2[0];
        r2[1] = -r2[1];
        r2[2] = -r2[2];
    }
    scale = {sx, sy, sz};
    return true;
}

bool Matrix44::DecomposeWithShear(Vector4f& translation, Matrix44& shearA, Matrix44& shearB,
                                  Matrix44& rotation, Vector3f& scale) const {
    if (!Decompose(translation, rotation, scale)) return false;
    const float* r0 = rotation.m;
    const float* r1 = rotation.m + 4;
    const float* r2 = rotation.m + 8;

    float g = Dot4(m + 4, r0) / scale.y;
    shearB.SetDiagonal(1.0f);
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) shearB.at(j, k) += g * r1[j] * r0[k];
    }

    float h = Dot4(m + 8, r1);
    float e = Dot4(m + 8, r0);
    float len = std::sqrt(h * h + e * e) / scale.z;
    shearA.SetDiagonal(1.0f);
    if (len != 0) {
        float gg = 1.0f / (scale.z * len);
        float d[3];
        for (int k = 0; k < 3; ++k) d[k] = gg * (h * r1[k] + e * r0[k]);
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) shearA.at(j, k) += len * r2[j] * d[k];
        }
    }
    return true;
}

bool Matrix44::DecomposeToEuler(Vector4f& translation, EulerAngles& angles, Vector3f& scale) const {
    Matrix44 r;
    if (!Decompose(translation, r, scale)) return false;
    RotationToEuler(r, angles);
    return true;
}

void Matrix44::RotationToEuler(const Matrix44& r, EulerAngles& angles) {
    double s = r.at(0, 2);
    double y = -std::asin(s);
    if (!std::isnan(std::cos(y))) {
        angles.x = static_cast<float>(std::atan2(r.at(1, 2), r.at(2, 2)));
        angles.y = static_cast<float>(y);
        angles.z = static_cast<float>(std::atan2(r.at(0, 1), r.at(0, 0)));
    } else {
        // |R02| passed 1 by rounding: the axis is straight up or down.
        // Clamp rather than report a NaN angle.
        angles.x = static_cast<float>(std::atan2(r.at(1, 0), r.at(1, 1)));
        angles.y = static_cast<float>(s > 0 ? -std::numbers::pi / 2 : std::numbers::pi / 2);
        angles.z = 0;
    }
}

void Matrix44::QuaternionToAxisAngle(const Quaternion& q, Vector4f& axis, double& angle) {
    angle = 2.0 * std::acos(static_cast<double>(q.w));
    double s = std::sin(angle / 2);
    if (s != 0)
        axis = {static_cast<float>(q.x / s), static_cast<float>(q.y / s), static_cast<float>(q.z / s), 1};
    else
        axis = {0, 0, 0, 1};
}

bool Matrix44::PointAt(const float target[3], const float up[3]) {
    Vector4f t;
    Matrix44 a, b, rot;
    Vector3f s;
    if (!DecomposeWithShear(t, a, b, rot, s)) return false;
    if (target[0] == t.x && target[1] == t.y && target[2] == t.z) return false;
    float dir[3] = {t.x - target[0], t.y - target[1], t.z - target[2]};
    NormalizeIfNonZero(dir);
    float side[3];
    Cross(up, dir, side);
    NormalizeIfNonZero(side);
    if (side[0] * side[0] + side[1] * side[1] + side[2] * side[2] < 1e-5f) return false;
    float up2[3];
    Cross(dir, side, up2);
    Matrix44 l = {{side[0], side[1], side[2], 0, up2[0], up2[1], up2[2], 0, dir[0], dir[1], dir[2], 0,
                   0, 0, 0, 1}};
    Matrix44 result;
    result.AppendTranslation(true, t.x, t.y, t.z);
    Multiply(result, a, result);
    Multiply(result, b, result);
    Multiply(result, l, result);
    const float f[3] = {s.x, s.y, s.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) result.m[4 * r + c] *= f[r];
    }
    CopyFrom(result);
    return true;
}

void Matrix44::NormalizeVector4(float v[4]) {
    float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (s == 0) return;
    float r = static_cast<float>(1.0 / std::sqrt(static_cast<double>(s)));
    for (int i = 0; i < 4; ++i) v[i] *= r;
}

void Matrix44::TransformPointsDouble(int32_t n, double* p) const {
    for (int32_t i = 0; i < n; ++i, p += 3) {
        double x = p[0], y = p[1], z = p[2];
        p[0] = x * m[0] + y * m[4] + z * m[8] + m[12];
        p[1] = x * m[1] + y * m[5] + z * m[9] + m[13];
        p[2] = x * m[2] + y * m[6] + z * m[10] + m[14];
    }
}

void Matrix44::TransformPoints(int32_t n, const float* in, float* out) const {
    for (int32_t i = 0; i < n; ++i, in += 3, out += 3) {
        float x = in[0], y = in[1], z = in[2];
        out[0] = x * m[0] + y * m[4] + z * m[8] + m[12];
        out[1] = x * m[1] + y * m[5] + z * m[9] + m[13];
        out[2] = x * m[2] + y * m[6] + z * m[10] + m[14];
    }
}

void Matrix44::TransformVectors4(int32_t n, const float* in, float* out) const {
    for (int32_t i = 0; i < n; ++i, in += 4, out += 4) {
        float x = in[0], y = in[1], z = in[2], w = in[3];
        for (int c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + w * m[12 + c];
    }
}

Vector4f Matrix44::TransformPointToVector4(const float p[3]) const {
    float v[4] = {p[0], p[1], p[2], 1.0f};
    TransformVectors4(1, v, v);
    return {v[0], v[1], v[2], v[3]};
}

void Matrix44::TransformStridedPoints(int32_t n, const void* in, int32_t strideBytes, Vector4f* out) const {
    const unsigned char* base = static_cast<const unsigned char*>(in);
    for (int32_t i = 0; i < n; ++i) {
        float p[3];
        std::memcpy(p, base + static_cast<std::ptrdiff_t>(i) * strideBytes, sizeof(p));
        out[i] = TransformPointToVector4(p);
    }
}

Vector4f Matrix44::ProjectPoint(const float p[3]) const {
    Vector4f v = TransformPointToVector4(p);
    if (v.w != 0) {
        v.x /= v.w;
        v.y /= v.w;
    }
    return v;
}

void Matrix44::ProjectPoint2DToInt(int32_t x, int32_t y, const Matrix44* n, int32_t& outX,
                                   int32_t& outY) const {
    Matrix44 p;
    ApplyOptionalSecond(*this, n, p);
    const float pt[3] = {static_cast<float>(x), static_cast<float>(y), 0.0f};
    Vector4f v = p.TransformPointToVector4(pt);
    if (v.w != 0) {
        v.x /= v.w;
        v.y /= v.w;
    }
    outX = RoundToInt32(v.x);
    outY = RoundToInt32(v.y);
}

void Matrix44::ProjectPoint3DToInt(const float point[3], const Matrix44* n, int32_t out[3], float& dividedZ,
                                   float& inverseW) const {
    Matrix44 p;
    ApplyOptionalSecond(*this, n, p);
    Vector4f v = p.TransformPointToVector4(point);
    inverseW = 0;
    if (v.w != 0) {
        inverseW = 1.0f / v.w;
        v.x /= v.w;
        v.y /= v.w;
        v.z /= v.w;
    }
    out[0] = RoundToInt32(v.x);
    out[1] = RoundToInt32(v.y);
    out[2] = RoundToInt32(v.z);
    dividedZ = v.z;
}

bool Matrix44::Invert3(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (det == 0 || !std::isfinite(det)) return false;
    const double k = 1 / det;
    out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * k;
    out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
    out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * k;
    out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
    out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
    out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * k;
    out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
    out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
    return true;
}
