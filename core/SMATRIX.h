#pragma once
// The player's 2D transform. Knows nothing of the VM or the player: operations that choose
// between the two forms take the caller's answer to "is this version 8 content?".
#include <cstdint>

#include "core/SRECT.h"

// A point maps as x' = a*x + c*y + tx, y' = b*x + d*y + ty. In the fixed form (mode 0) the
// four linear terms are 16.16 fixed point; in the float form (mode 1, content of version 8
// and later) they are single-precision floats. tx and ty are twips in both forms.
struct SMATRIX {
    static constexpr int32_t kFixedMode = 0;
    static constexpr int32_t kFloatMode = 1;
    static constexpr int32_t kOne = 0x10000;

    union { int32_t a; float fa; };
    union { int32_t b; float fb; };
    union { int32_t c; float fc; };
    union { int32_t d; float fd; };
    int32_t tx;
    int32_t ty;
    // `kind` is the older name of the same word.
    union { int32_t mode; int32_t kind; };

    bool IsFloat() const { return (mode & 1) != 0; }

    // Construction.
    void SetIdentity(bool version8);
    void SetTranslate(int32_t x, int32_t y, bool version8);
    void SetScale(int32_t sa, int32_t sd);
    void SetScaleFloat(float sa, float sd);
    void SetRotate(int32_t angle);   // 16.16 degrees, fixed form
    void SetRotateFloat(float degrees);
    void SetRectMapping(const SRECT& from, const SRECT& to, bool version8);
    // Keeps the form: floats rounded to single, or fixed truncated toward zero.
    void Set(int32_t x, int32_t y, double va, double vb, double vc, double vd);
    // The value rounded to single first; the fixed form rounds it to nearest even.
    void SetA(double v);
    void SetB(double v);
    void SetC(double v);
    void SetD(double v);
    double GetA() const;
    double GetB() const;
    double GetC() const;
    double GetD() const;
    void ToFloat();
    void ToFixed();

    // Use.
    SPOINT TransformPoint(SPOINT p) const;
    SPOINT TransformVector(SPOINT v) const;
    void TransformFloatPoint(const float in[2], float out[2]) const;
    SRECT TransformRect(const SRECT& r) const;
    int32_t TransformLength(int32_t length) const;
    // m1 then m2. A fixed operand meeting a float one is turned into the float form in place.
    static void Concat(SMATRIX& m1, SMATRIX& m2, SMATRIX& out);
    // Always float; the operands keep their form. `floorHalf` rounds halves up, else to even.
    static void ConcatFloat(const SMATRIX& m1, const SMATRIX& m2, SMATRIX& out, bool floorHalf);
    // False and the identity of the asked form when the matrix cannot be inverted.
    bool Invert(SMATRIX& out, bool version8) const;
    void Decompose(int32_t* xScale, int32_t* yScale, int32_t* rotation, bool* skewed) const;

    // Comparisons.
    bool IsIdentity() const;
    static bool EqualsFixed(const SMATRIX& m1, const SMATRIX& m2, int32_t tolerance);
    static bool EqualsFloat(const SMATRIX& m1, const SMATRIX& m2, float tolerance);
    // m2 is converted in place to m1's form.
    static bool Equals(const SMATRIX& m1, SMATRIX& m2, int32_t tolerance);
    // Both converted in place to the asked form; translations ignored.
    static bool LinearPartEquals(SMATRIX& m1, SMATRIX& m2, int32_t tolerance, bool version8);
    bool IsUprightScale() const;
    bool IsNearIdentity() const;
    bool IsNotAxisAligned() const;
};
