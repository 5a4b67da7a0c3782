#pragma once
#include <cstdint>

struct SMATRIX;

struct Vector3f { float x, y, z; };
struct Vector4f { float x, y, z, w; };
struct Quaternion { float x, y, z, w; };
struct EulerAngles { float x, y, z; };

// 4x4 single-precision transform, row-major, points as row vectors
// (p' = p x M): rows 0-2 are the images of the axes, elements 12-14 the
// translation, column 3 the projective column. A x B applies A first.
// Plain data with no constructor: it lives inside the objects that use it.
struct Matrix44 {
    float m[16];

    float& at(int row, int col) { return m[4 * row + col]; }
    float at(int row, int col) const { return m[4 * row + col]; }

    void SetFrom2D(const SMATRIX& mat, float zScale);
    void SetFrom2DUnitZ(const SMATRIX& mat);
    void SetDiagonal(float v);
    void SetFromDoubles(const double values[16]);
    void CopyFrom(const Matrix44& source);
    static void Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b);
    void Transpose();

    // False (matrix unchanged) for a singular matrix.
    bool Invert();
    float Determinant() const;
    // The earlier determinant that some content depends on; negated for
    // affine matrices.
    float LegacyDeterminant() const;

    void PrependAxisRotation(int axis, double angle);
    void RotateAboutAxis(const float axis[3], bool set, double angle);
    void RotateByQuaternion(const Quaternion& q, bool set);
    void ToQuaternion(Quaternion& out, bool normalize) const;
    void Interpolate(const Matrix44& other, float t);

    void Scale(bool set, float sx, float sy, float sz);
    void AppendTranslation(bool set, float tx, float ty, float tz);
    bool ScaleRowsChecked(bool check, float sx, float sy, float sz);
    float Perspective(bool set, float a, float b, double fieldOfView);

    bool Decompose(Vector4f& translation, Matrix44& rotation, Vector3f& scale) const;
    bool DecomposeWithShear(Vector4f& translation, Matrix44& shearA, Matrix44& shearB,
                            Matrix44& rotation, Vector3f& scale) const;
    bool DecomposeToEuler(Vector4f& translation, EulerAngles& angles, Vector3f& scale) const;
    static void RotationToEuler(const Matrix44& rotation, EulerAngles& angles);
    static void QuaternionToAxisAngle(const Quaternion& q, Vector4f& axis, double& angle);
    bool PointAt(const float target[3], const float up[3]);

    static void NormalizeVector4(float v[4]);
    // The inverse of a 3 x 3 matrix in double precision; false for a singular or non-finite one.
    static bool Invert3(const double a[3][3], double out[3][3]);

    // Affine transforms (column 3 ignored).
    void TransformPointsDouble(int32_t n, double* points) const;
    void TransformPoints(int32_t n, const float* in, float* out) const;
    // Full 4-vector products; in and out may be the same array.
    void TransformVectors4(int32_t n, const float* in, float* out) const;
    Vector4f TransformPointToVector4(const float point[3]) const;
    void TransformStridedPoints(int32_t n, const void* in, int32_t strideBytes, Vector4f* out) const;
    Vector4f ProjectPoint(const float point[3]) const;
    void ProjectPoint2DToInt(int32_t x, int32_t y, const Matrix44* n, int32_t& outX, int32_t& outY) const;
    // Writes three ints; gives back the divided z and 1/w (0 when w is 0).
    void ProjectPoint3DToInt(const float point[3], const Matrix44* n, int32_t out[3],
                             float& dividedZ, float& inverseW) const;
};
