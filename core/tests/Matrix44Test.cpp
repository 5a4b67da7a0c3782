// Matrix44 against a separate, straightforward double-precision computation
// written here (cofactor inverse, Laplace determinant, axis-angle quaternions
// and slerp). Tolerances: 2e-5 * (1 + |expected|) per element for inverses,
// 1e-5 relative for determinants, 1e-5 for rotation elements, scales and
// angles built from known components.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <vector>

#include "core/Matrix44.h"
#include "core/SMATRIX.h"

namespace {

using M4d = std::vector<double>;  // 16 values, row-major

// Float to double is exact, so this returns the values the float matrix really holds. ToD(ToF(x))
// therefore yields x after rounding to float.
M4d ToD(const Matrix44& a) { return M4d(a.m, a.m + 16); }

Matrix44 ToF(const M4d& a) {
    Matrix44 r;
    r.SetFromDoubles(a.data());
    return r;
}

// With row vectors the left factor acts first: v * MulD(a, b) applies a, then b. The result starts
// at zero because the loop accumulates into it.
M4d MulD(const M4d& a, const M4d& b) {
    M4d r(16, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}

// Packs the nine elements outside the skipped row and column into s in row-major order, then
// expands the 3x3 determinant along its first row.
double Minor3(const M4d& a, int skipRow, int skipCol) {
    double s[9];
    int n = 0;
    for (int r = 0; r < 4; ++r) {
        if (r == skipRow) continue;
        for (int c = 0; c < 4; ++c)
            if (c != skipCol) s[n++] = a[4 * r + c];
    }
    return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
           s[2] * (s[3] * s[7] - s[4] * s[6]);
}

double DetD(const M4d& a) {
    double d = 0;
    for (int c = 0; c < 4; ++c) d += ((c % 2) ? -1 : 1) * a[c] * Minor3(a, 0, c);
    return d;
}

// Writing the signed minor of (i, j) to [j][i] does the transpose that turns cofactors into the
// adjugate. There is no zero check on det, so the input must be invertible.
M4d InverseD(const M4d& a) {
    double det = DetD(a);
    M4d r(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[4 * j + i] = (((i + j) % 2) ? -1 : 1) * Minor3(a, i, j) / det;
    return r;
}

M4d Identity() {
    M4d r(16, 0.0);
    r[0] = r[5] = r[10] = r[15] = 1;
    return r;
}

// p and q are the two axes that turn, lower index first. About y that pair is (x, z), the reverse
// of the cyclic order z to x, hence the flipped sign. For axis 2 the x row becomes (cos a, sin a,
// 0).
M4d AxisRotD(int axis, double a) {
    double c = std::cos(a), s = std::sin(a);
    M4d r = Identity();
    int p = axis == 0 ? 1 : 0, q = axis == 2 ? 1 : 2;
    double sign = axis == 1 ? -1 : 1;
    r[4 * p + p] = c;
    r[4 * p + q] = sign * s;
    r[4 * q + p] = -sign * s;
    r[4 * q + q] = c;
    return r;
}

// Rotation applying x, then y, then z (row vectors).
M4d EulerD(double x, double y, double z) { return MulD(MulD(AxisRotD(0, x), AxisRotD(1, y)), AxisRotD(2, z)); }

// As the left factor this scales rows, as the right factor columns. The tests rely on that
// difference.
M4d ScaleD(double sx, double sy, double sz) {
    M4d r = Identity();
    r[0] = sx;
    r[5] = sy;
    r[10] = sz;
    return r;
}

struct QuatD {
    double x, y, z, w;
};

// Dividing by n lets callers pass an axis of any length except zero, such as {1, 2, 3}.
QuatD AxisAngleQuat(double ax, double ay, double az, double angle) {
    double n = std::sqrt(ax * ax + ay * ay + az * az);
    double s = std::sin(angle / 2) / n;
    return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

// Needs a unit quaternion. The layout is for row vectors, so a turn by a about z puts +sin a in
// r[1], in agreement with AxisRotD.
M4d QuatToMatrixD(const QuatD& q) {
    double x = q.x, y = q.y, z = q.z, w = q.w;
    M4d r = Identity();
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y + w * z);
    r[2] = 2 * (x * z - w * y);
    r[4] = 2 * (x * y - w * z);
    r[5] = 1 - 2 * (x * x + z * z);
    r[6] = 2 * (y * z + w * x);
    r[8] = 2 * (x * z + w * y);
    r[9] = 2 * (y * z - w * x);
    r[10] = 1 - 2 * (x * x + y * y);
    return r;
}

QuatD SlerpD(QuatD a, QuatD b, double t) {
    double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation, and a negative dot means the long way round. For 3 and -3
    // rad about y the dot is cos 3, about -0.99; after negating b the halfway point is a turn by
    // pi.
    if (dot < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        dot = -dot;
    }
    // Rounding can lift the dot of two unit quaternions just above 1, where acos would return NaN.
    // The two rotations must still differ, since th = 0 makes the weights below 0/0.
    double th = std::acos(std::min(1.0, dot));
    double u = std::sin((1 - t) * th) / std::sin(th), v = std::sin(t * th) / std::sin(th);
    return {u * a.x + v * b.x, u * a.y + v * b.y, u * a.z + v * b.z, u * a.w + v * b.w};
}

// The tolerance is absolute near zero and relative for large values: with tol 1e-5 an expected 20
// allows 2.1e-4. A tol of 0 demands exact equality.
void ExpectNear16(const Matrix44& got, const M4d& want, double tol, const char* what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got.m[i], want[i], tol * (1 + std::fabs(want[i]))) << what << " element " << i;
}

}  // namespace

TEST(Matrix44, InverseAndDeterminantMatchCofactorComputation) {
    std::vector<M4d> table = {
        MulD(MulD(ScaleD(2, 3, 0.5), EulerD(0.3, -0.7, 1.2)), [] {
            M4d t = Identity();
            t[12] = 10; t[13] = -4; t[14] = 2.5;
            return t;
        }()),
        {1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0, 5, 6, 7, 1},
        {2, 0, 0, 0.001, 0, 2, 0, 0.002, 0, 0, 1, 1, 0, 0, -10, 0},  // projective
        {3, -1, 2, 5, 0.5, 4, -2, 1, 1, 1, 7, -3, -2, 0.25, 1, 6},
    };
    for (const M4d& want : table) {
        Matrix44 m = ToF(want);
        EXPECT_NEAR(m.Determinant(), DetD(want), 1e-5 * std::fabs(DetD(want)));
        ASSERT_TRUE(m.Invert());
        // The expected inverse starts from the matrix after rounding to float, because values such
        // as 0.001 have no exact float. Otherwise the rounding of the input would count against
        // Invert.
        ExpectNear16(m, InverseD(ToD(ToF(want))), 2e-5, "inverse");
    }
}

TEST(Matrix44, SingularAndTranslationInverses) {
    Matrix44 m;
    m.SetDiagonal(1);
    m.m[4] = m.m[5] = m.m[6] = m.m[7] = 0;  // zero row
    Matrix44 before = m;
    EXPECT_FALSE(m.Invert());
    // A failed Invert must leave every bit of the matrix as it was.
    EXPECT_EQ(0, std::memcmp(before.m, m.m, sizeof(m.m)));

    // The true flag has to discard the old contents: a translation multiplied onto the singular
    // matrix would stay singular and the next Invert would fail.
    m.AppendTranslation(true, 3, -4, 5);
    ASSERT_TRUE(m.Invert());
    EXPECT_EQ(-3, m.m[12]);
    EXPECT_EQ(4, m.m[13]);
    EXPECT_EQ(-5, m.m[14]);
}

TEST(Matrix44, LegacyDeterminant) {
    Matrix44 m;
    m.SetDiagonal(1);
    EXPECT_EQ(1.0f, m.Determinant());
    EXPECT_EQ(-1.0f, m.LegacyDeterminant());
    // Affine matrices: the negated determinant.
    Matrix44 a = ToF(MulD(ScaleD(2, 3, 4), EulerD(0.4, 0.2, -0.9)));
    a.m[12] = 7;
    // The scales give 2 * 3 * 4 = 24 and the rotation contributes 1. The translation has no effect
    // while the last column is 0, 0, 0, 1.
    EXPECT_NEAR(a.LegacyDeterminant(), -24.0, 1e-4);
}

TEST(Matrix44, DecomposeRecoversKnownComponents) {
    struct Case {
        double sx, sy, sz, ex, ey, ez;
    } cases[] = {
        {1, 1, 1, 0.3, -0.5, 1.1},
        {2, 0.5, 3, -1.2, 0.9, 0.1},
        {0.25, 4, 1.5, 2.5, -1.3, -2.9},
        {1, 2, -2, 0.1, 0.2, 0.3},  // reflection: carried by the z scale
    };
    for (const Case& c : cases) {
        // The y angles stay within pi/2 of zero and the x and z angles within pi. Outside those
        // ranges another triple describes the same rotation and the angles could not be compared
        // directly.
        M4d r = EulerD(c.ex, c.ey, c.ez);
        // Scale comes first, so each row of the upper 3x3 is a rotation row times its own factor.
        M4d want = MulD(ScaleD(c.sx, c.sy, c.sz), r);
        want[12] = 1.5; want[13] = -2; want[14] = 8;
        Matrix44 m = ToF(want);

        Vector4f t;
        Matrix44 rot;
        Vector3f s;
        ASSERT_TRUE(m.Decompose(t, rot, s));
        // These translations are exact in float and must come through unchanged, so no tolerance
        // is given.
        EXPECT_EQ(1.5f, t.x);
        EXPECT_EQ(-2.0f, t.y);
        EXPECT_EQ(8.0f, t.z);
        EXPECT_NEAR(s.x, c.sx, 1e-5 * std::fabs(c.sx));
        EXPECT_NEAR(s.y, c.sy, 1e-5 * std::fabs(c.sy));
        EXPECT_NEAR(s.z, c.sz, 1e-5 * std::fabs(c.sz));
        for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_NEAR(rot.m[i], r[i], 1e-5) << i;

        EulerAngles e;
        ASSERT_TRUE(m.DecomposeToEuler(t, e, s));
        EXPECT_NEAR(e.x, c.ex, 1e-5);
        EXPECT_NEAR(e.y, c.ey, 1e-5);
        EXPECT_NEAR(e.z, c.ez, 1e-5);
    }
}

TEST(Matrix44, DecomposeEdgeCases) {
    Vector4f t;
    Matrix44 rot;
    Vector3f s;
    Matrix44 m;
    m.SetDiagonal(2);
    m.m[10] = -2;
    m.m[15] = 1;
    ASSERT_TRUE(m.Decompose(t, rot, s));
    EXPECT_FLOAT_EQ(2, s.x);
    EXPECT_FLOAT_EQ(2, s.y);
    EXPECT_FLOAT_EQ(-2, s.z);
    // The reflection has to sit wholly in the negative z scale, leaving a proper rotation with
    // determinant +1 rather than -1.
    EXPECT_NEAR(rot.Determinant(), 1.0, 1e-6);

    // A scale this close to 1 is expected back as exactly 1, not as 1.0005.
    m.SetDiagonal(1.0005f);
    m.m[15] = 1;
    ASSERT_TRUE(m.Decompose(t, rot, s));
    EXPECT_EQ(1.0f, s.x);
    EXPECT_EQ(1.0f, s.y);
    EXPECT_EQ(1.0f, s.z);

    m.SetDiagonal(1);
    // A zero row has no direction to normalize, so Decompose fails. PointAt must refuse the same
    // matrix and leave it untouched.
    m.m[5] = 0;
    EXPECT_FALSE(m.Decompose(t, rot, s));
    float target[3] = {1, 2, 3}, up[3] = {0, 1, 0};
    Matrix44 before = m;
    EXPECT_FALSE(m.PointAt(target, up));
    EXPECT_EQ(0, std::memcmp(before.m, m.m, sizeof(m.m)));
}

TEST(Matrix44, ShearDecompositionRecomposes) {
    // A sheared, scaled, rotated matrix: S x R x B x A gives back its upper 3x3.
    M4d shear = Identity();
    shear[4] = 0.4;   // y gains x
    shear[8] = -0.3;  // z gains x and y
    shear[9] = 0.7;
    M4d want = MulD(MulD(ScaleD(1.5, 2, 0.75), shear), EulerD(0.2, 0.6, -0.4));
    Matrix44 m = ToF(want);
    Vector4f t;
    Matrix44 a, b, rot;
    Vector3f s;
    ASSERT_TRUE(m.DecomposeWithShear(t, a, b, rot, s));
    // The matrix was built as scale, shear, rotation, while the result has the rotation before its
    // two shear factors. The factors cannot be matched one by one with the inputs, so their
    // product is compared.
    M4d back = MulD(MulD(MulD(ScaleD(s.x, s.y, s.z), ToD(rot)), ToD(b)), ToD(a));
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_NEAR(back[i], want[i], 1e-5 * (1 + std::fabs(want[i]))) << i;
}

TEST(Matrix44, InterpolateFollowsSlerp) {
    struct Case {
        double a[4], b[4];  // axis and angle of the two rotations
        float t;
    } cases[] = {
        {{0, 0, 1, 0.2}, {0, 0, 1, 1.4}, 0.5f},
        {{1, 0, 0, 0.3}, {0, 1, 0, -1.0}, 0.25f},
        {{1, 2, 3, 2.0}, {-1, 0.5, 1, 1.0}, 0.7f},
        // 3 rad and -3 rad about one axis: the short way passes through pi.
        {{0, 1, 0, 3.0}, {0, 1, 0, -3.0}, 0.5f},
    };
    for (const Case& c : cases) {
        QuatD qa = AxisAngleQuat(c.a[0], c.a[1], c.a[2], c.a[3]);
        QuatD qb = AxisAngleQuat(c.b[0], c.b[1], c.b[2], c.b[3]);
        M4d ma = QuatToMatrixD(qa), mb = QuatToMatrixD(qb);
        ma[12] = 10; mb[12] = 20; ma[14] = -4; mb[14] = 4;
        Matrix44 m = ToF(ma);
        m.Interpolate(ToF(mb), c.t);
        M4d want = QuatToMatrixD(SlerpD(qa, qb, c.t));
        // Translation is blended linearly beside the slerp: at t = 0.25 x is 12.5 and z is -2.
        want[12] = 10 + 10 * c.t;
        want[14] = -4 + 8 * c.t;
        ExpectNear16(m, want, 1e-5, "interpolated");
    }
    // t = 0 on a scaled matrix without rotation drops the scale.
    Matrix44 s, other;
    s.SetDiagonal(2);
    s.m[15] = 1;
    other.SetDiagonal(1);
    s.Interpolate(other, 0);
    ExpectNear16(s, Identity(), 1e-6, "unscaled");
}

TEST(Matrix44, RotationsAgreeWithEachOther) {
    // Axis rotation, quaternion and prepended axis rotation describe the same turn.
    float axis[3] = {0, 0, 1};
    Matrix44 a, b, c;
    a.RotateAboutAxis(axis, true, 0.8);
    // A quaternion holds the half angle, so a turn of 0.8 uses the sine and cosine of 0.4.
    b.RotateByQuaternion({0, 0, static_cast<float>(std::sin(0.4)), static_cast<float>(std::cos(0.4))}, true);
    // Prepending multiplies onto what is already there, so c must be the identity first.
    c.SetDiagonal(1);
    c.PrependAxisRotation(2, 0.8);
    ExpectNear16(a, ToD(b), 1e-6, "quaternion");
    ExpectNear16(a, AxisRotD(2, 0.8), 1e-6, "axis");
    ExpectNear16(c, AxisRotD(2, 0.8), 1e-6, "prepended");

    Quaternion q;
    a.ToQuaternion(q, true);
    Vector4f ax;
    double angle;
    Matrix44::QuaternionToAxisAngle(q, ax, angle);
    EXPECT_NEAR(angle, 0.8, 1e-6);
    EXPECT_NEAR(ax.z, 1, 1e-6);
}

TEST(Matrix44, PointAtFacesAwayFromTarget) {
    M4d start = MulD(ScaleD(2, 2, 2), EulerD(0.5, 0.1, 0.2));
    start[12] = 1; start[13] = 2; start[14] = 3;
    Matrix44 m = ToF(start);
    // From the position (1, 2, 3) the target lies at offset (3, 4, 0), length 5. The unit
    // direction back from the target is (-0.6, -0.8, 0), and the scale 2 must survive the turn.
    float target[3] = {4, 6, 3}, up[3] = {0, 0, 1};
    ASSERT_TRUE(m.PointAt(target, up));
    // Row 2 is the unit direction from the target, times the scale.
    EXPECT_NEAR(m.m[8], 2 * -0.6, 1e-5);
    EXPECT_NEAR(m.m[9], 2 * -0.8, 1e-5);
    EXPECT_NEAR(m.m[10], 0, 1e-5);
    EXPECT_FLOAT_EQ(1, m.m[12]);
    EXPECT_FLOAT_EQ(2, m.m[13]);
    EXPECT_FLOAT_EQ(3, m.m[14]);

    // This up vector lies along the line to the target, so no sideways axis can be derived from
    // the two. The call must fail without changing the matrix.
    float parallel[3] = {-3, -4, 0};
    Matrix44 before = m;
    EXPECT_FALSE(m.PointAt(target, parallel));
    EXPECT_EQ(0, std::memcmp(before.m, m.m, sizeof(m.m)));
}

TEST(Matrix44, TwoDimensionalSourcesAndProjection) {
    SMATRIX s{};
    // With kind 0 the factors are 16.16 fixed point: 2 << 16 is 2.0 and 1 << 15 is 0.5. The
    // translations are plain integers.
    s.a = 2 << 16;
    s.d = 1 << 15;
    s.tx = 40;
    s.ty = -20;
    s.kind = 0;
    Matrix44 m;
    m.SetFrom2D(s, 3);
    ExpectNear16(m, {2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 3, 0, 40, -20, 0, 1}, 0, "fixed");
    s.fa = 1.25f;
    s.kind = 1;
    m.SetFrom2DUnitZ(s);
    EXPECT_EQ(1.25f, m.m[0]);
    Matrix44 before = m;
    // Kind 3 yields no conversion, and the destination keeps its previous contents.
    s.kind = 3;
    m.SetFrom2D(s, 1);
    EXPECT_EQ(0, std::memcmp(before.m, m.m, sizeof(m.m)));

    Matrix44 t;
    t.AppendTranslation(true, 0.5f, 0.5f, 0);
    int32_t x, y;
    t.ProjectPoint2DToInt(2, 3, nullptr, x, y);
    EXPECT_EQ(2, x);  // 2.5 rounds to even
    EXPECT_EQ(4, y);  // 3.5 rounds to even

    // A perspective divide through a second matrix, and the no-divide case.
    Matrix44 p;
    p.SetDiagonal(1);
    p.Perspective(true, 1, 1, std::numbers::pi / 2);  // f = 1
    // The depth 2 becomes w, so x and y are halved to 2 and -3 and invW is 0.5.
    float pt[3] = {4, -6, 2};
    int32_t out[3];
    float z, invW;
    Matrix44 id;
    id.SetDiagonal(1);
    id.ProjectPoint3DToInt(pt, &p, out, z, invW);
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(-3, out[1]);
    EXPECT_EQ(1, out[2]);
    EXPECT_FLOAT_EQ(0.5f, invW);
    // At the origin w is 0; the division is skipped and invW is reported as 0.
    float origin[3] = {0, 0, 0};
    p.ProjectPoint3DToInt(origin, nullptr, out, z, invW);
    EXPECT_EQ(0, invW);
}

TEST(Matrix44, EulerAtGimbalLockStaysFinite) {
    Matrix44 r;
    r.SetDiagonal(0);
    r.m[2] = 1.0000001f;  // rounding pushed |R02| past 1
    r.m[4] = 0; r.m[5] = 1;
    r.m[8] = -1;
    r.m[15] = 1;
    EulerAngles e;
    Matrix44::RotationToEuler(r, e);
    // Without clamping, asin of a value past 1 would give NaN. At this angle x and z turn about
    // the same line, so only their combination is determined and z is fixed at 0.
    EXPECT_FLOAT_EQ(static_cast<float>(-std::numbers::pi / 2), e.y);
    EXPECT_EQ(0, e.z);
}

TEST(Matrix44, VectorHelpers) {
    float v[4] = {3, 0, 4, 10};
    Matrix44::NormalizeVector4(v);
    EXPECT_FLOAT_EQ(0.6f, v[0]);
    EXPECT_FLOAT_EQ(0.8f, v[2]);
    // The length comes from x, y and z alone (5 here), but w is divided by it too: 10 / 5 = 2.
    EXPECT_FLOAT_EQ(2.0f, v[3]);
    // With a zero xyz part there is nothing to divide by, and w must keep its value.
    float zero[4] = {0, 0, 0, 5};
    Matrix44::NormalizeVector4(zero);
    EXPECT_EQ(5, zero[3]);

    Matrix44 m = ToF(MulD(EulerD(0.1, 0.2, 0.3), ScaleD(1, 2, 3)));
    m.m[3] = 0.5f;
    float in[8] = {1, 2, 3, 1, -1, 0, 2, 0};
    float out[8];
    m.TransformVectors4(2, in, out);
    // Input and output are the same array here, so a vector must be read completely before its
    // result is written. The separate output is computed first because this call overwrites the
    // input.
    m.TransformVectors4(2, in, in);  // in place
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], in[i]);
}

TEST(Matrix44, ScalingAndTranslationProducts) {
    M4d base = MulD(ScaleD(2, 3, 4), EulerD(0.3, 0.2, 0.1));
    base[12] = 1; base[13] = 2; base[14] = 3;
    base[3] = 0.5;  // a projective column, so translation rows pick up w
    Matrix44 m = ToF(base);
    // Scale multiplies on the right and so affects columns, unlike ScaleRowsChecked below. The
    // false flag keeps the existing contents.
    m.Scale(false, 2, 0.5, 3);
    ExpectNear16(m, MulD(base, ScaleD(2, 0.5, 3)), 1e-6, "scaled");
    m = ToF(base);
    m.AppendTranslation(false, 5, 6, 7);
    M4d t = Identity();
    t[12] = 5; t[13] = 6; t[14] = 7;
    // With 0.5 in column 3, row 0 gains 0.5 * (5, 6, 7) = (2.5, 3, 3.5).
    ExpectNear16(m, MulD(base, t), 1e-6, "translated");

    // Rows scale; tiny factors, or shrinking a matrix that does not
    // decompose, are refused.
    Matrix44 r = ToF(base);
    ASSERT_TRUE(r.ScaleRowsChecked(true, 2, 2, 2));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.m[i], 2 * base[i], 1e-6);
    Matrix44 before = r;
    EXPECT_FALSE(r.ScaleRowsChecked(true, 1e-6f, 1, 1));
    Matrix44 flat;
    flat.SetDiagonal(1);
    flat.m[10] = 0;
    // The zero z row keeps this matrix from decomposing, so shrinking it is refused while the
    // check is on. The same call with false goes through.
    EXPECT_FALSE(flat.ScaleRowsChecked(true, 0.5f, 1, 1));
    EXPECT_TRUE(flat.ScaleRowsChecked(false, 0.5f, 1, 1));
    EXPECT_EQ(0.5f, flat.m[0]);
    // Confirms that the refused call with 1e-6 did not alter r.
    EXPECT_EQ(0, std::memcmp(before.m, r.m, sizeof(r.m)));
}

TEST(Matrix44, Invert3InDoublePrecision) {
    const double a[3][3] = {{2, 0.5, -1}, {0.25, 3, 0.75}, {-4, 1, 0.5}};
    double inv[3][3];
    ASSERT_TRUE(Matrix44::Invert3(a, inv));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double p = 0;
            for (int k = 0; k < 3; ++k) p += a[i][k] * inv[k][j];
            // Multiplying back avoids a second inverse routine, and the 1e-14 bound is far below
            // what float arithmetic could reach.
            EXPECT_NEAR(p, i == j ? 1 : 0, 1e-14) << i << " " << j;
        }
    }
    // Row 1 is twice row 0, so the determinant is 0.
    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    EXPECT_FALSE(Matrix44::Invert3(singular, inv));
    // Each entry is finite, but the determinant would be 1e900 and overflows to infinity. That
    // must count as failure too.
    const double infinite[3][3] = {{1e300, 0, 0}, {0, 1e300, 0}, {0, 0, 1e300}};
    EXPECT_FALSE(Matrix44::Invert3(infinite, inv));
}
