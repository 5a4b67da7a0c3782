/*
 * Implements the script-side 3D vectors, matrices and projection helpers, and carries points
 * between a display object's own 3D space and the stage. Vectors hold doubles while a matrix holds
 * sixteen floats, with its translation in elements 12 to 14; points act as row vectors, so in
 * Multiply(out, a, b) the matrix a acts first. A matrix may be bound to a display object, and the
 * bond counts only while the object also holds that matrix. pushToOwner then sends values to the
 * object and pullFromOwner fetches them. Stage queries multiply local matrices up the parent chain
 * and then apply the perspective that StageView finds.
 */
#include "kestrel/api/Matrix3DObject.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/swf/CharacterDef.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Pi / 180 in double precision, used by appendRotation. At 180 degrees it differs from the float
// version below by about 0.000000024 radians, so swapping the two would change the low bits of
// results.
constexpr double kRadians = 0.017453292519943295;
// pi / 180 as a float, which prependRotation multiplies by.
constexpr double kFloatRadians = 0.01745329238474369;


// A Vector.<Number> argument: the signature lets nothing else through.
DoubleVectorObject* AsDoubleVector(ScriptObject* o) { return static_cast<DoubleVectorObject*>(o); }

// A null check for vectors and matrices alike; `name` is the parameter name reported in the error.
void CheckVector(MethodEnv* env, const void* p, const char* name) { Top(env)->checkNull(p, name); }

// Does not return, so callers can use it as a guard and go on with arguments known to be in range.
[[noreturn]] void InvalidParameter(MethodEnv* env) { CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam); }

// Used where a matrix is built up by multiplying onto it. The calls that pass true as their flag
// to Scale, RotateAboutAxis or AppendTranslation start a matrix afresh and need no identity first.
Matrix44 Identity() {
    Matrix44 i;
    i.SetDiagonal(1);
    return i;
}

// The orientation style's number: 1 Euler angles, 2 axis and angle, 3 quaternion.
int32_t OrientationStyle(MethodEnv* env, String* style) {
    Top(env)->checkNull(style, "orientationStyle");
    AvmCore* core = env->core();
    // Interning gives equal strings one address, which is why the comparisons below can be on
    // pointers. The match is exact, so a different letter case ends in the throw, as does any
    // other text.
    String* s = core->internString(style);
    if (s == core->internConstantStringLatin1("eulerAngles")) return 1;
    if (s == core->internConstantStringLatin1("axisAngle")) return 2;
    if (s == core->internConstantStringLatin1("quaternion")) return 3;
    CallerTop(env)->throwError1(PlayerErrorId::kInvalidOrientationStyle, style);
}

// A zero factor would flatten the matrix so that it could not be inverted. Callers run this before
// touching their matrix, so a refused scale leaves it as it was.
void CheckScale(MethodEnv* env, double x, double y, double z) {
    if (x == 0 || y == 0 || z == 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kScaleZero);
}

// The rotation by `radians` about `axis`, about the pivot when there is one.
// Older content's axes are used as given.
Matrix44 Rotation(const Vector3DObject* axis, const Vector3DObject* pivot, double radians) {
    float a[4] = {float(axis->x), float(axis->y), float(axis->z), 1};
    if (fixes::FixOn(axis->core(), fixes::kNormalisedRotationAxis))
        Matrix44::NormalizeVector4(a);
    Matrix44 r;
    if (!pivot) {
        r.RotateAboutAxis(a, true, radians);
        return r;
    }
    // With a pivot, space is moved so the pivot sits at the origin, turned, then moved back. The
    // pivot itself therefore stays in place: (10, 0, 0) goes to (0, 0, 0), is unmoved by the turn,
    // and returns to (10, 0, 0).
    const float px = float(pivot->x), py = float(pivot->y), pz = float(pivot->z);
    r.AppendTranslation(true, -px, -py, -pz);
    r.RotateAboutAxis(a, false, radians);
    r.AppendTranslation(false, px, py, pz);
    return r;
}

// The amount is a fraction and not a percentage: 0.5 is half way, and 50 is cut to 1, the full
// change.
double Clamp01(double percent) { return std::clamp(percent, 0.0, 1.0); }

// The target, and the forward and up axes (by default y and z), in single precision.
void LookAtArguments(const Vector3DObject* pos, const Vector3DObject* at, const Vector3DObject* up, float p[3],
                     float a[3], float u[3]) {
    pos->toFloats(p);
    a[0] = 0, a[1] = 1, a[2] = 0;
    u[0] = 0, u[1] = 0, u[2] = 1;
    if (at) at->toFloats(a);
    if (up) up->toFloats(u);
}

// Null is tested first, so a null vector with a bad index is reported as null. The index is
// unsigned, so one upper bound is enough to keep the element offsets within the sixteen floats.
void CheckRowArguments(MethodEnv* env, uint32_t index, const Vector3DObject* v) {
    CheckVector(env, v, "vector3D");
    if (index > 3) InvalidParameter(env);
}

}  // namespace

// ---- Vector3D

Vector3DObject* Vector3DObject::make(MethodEnv* env, double x, double y, double z, double w) {
    AvmCore* core = env->core();
    ClassClosure* cls = Top(env)->findClassByName("kestrel.geom.Vector3D");
    // Slot 0 is the receiver and is not counted, so five atoms are passed with a count of 4.
    Atom argv[5] = {nullObjectAtom, core->doubleToAtom(x), core->doubleToAtom(y), core->doubleToAtom(z),
                    core->doubleToAtom(w)};
    return static_cast<Vector3DObject*>(atomPtr(cls->construct(4, argv)));
}

// Narrows to the single precision the matrix code works in; w is dropped, so callers that need it
// read it themselves.
void Vector3DObject::toFloats(float out[3]) const {
    out[0] = float(x);
    out[1] = float(y);
    out[2] = float(z);
}

void Vector3DObject::ctor(MethodEnv*, Vector3DObject* self, double x, double y, double z, double w) {
    self->x = x, self->y = y, self->z = z, self->w = w;
}

double Vector3DObject::get_x(MethodEnv*, Vector3DObject* self) { return self->x; }
void Vector3DObject::set_x(MethodEnv*, Vector3DObject* self, double v) { self->x = v; }
double Vector3DObject::get_y(MethodEnv*, Vector3DObject* self) { return self->y; }
void Vector3DObject::set_y(MethodEnv*, Vector3DObject* self, double v) { self->y = v; }
double Vector3DObject::get_z(MethodEnv*, Vector3DObject* self) { return self->z; }
void Vector3DObject::set_z(MethodEnv*, Vector3DObject* self, double v) { self->z = v; }
double Vector3DObject::get_w(MethodEnv*, Vector3DObject* self) { return self->w; }
void Vector3DObject::set_w(MethodEnv*, Vector3DObject* self, double v) { self->w = v; }

// Only x, y and z count towards the length; w has no part in it.
double Vector3DObject::get_lengthSquared(MethodEnv*, Vector3DObject* self) {
    return self->x * self->x + self->y * self->y + self->z * self->z;
}

double Vector3DObject::get_length(MethodEnv* env, Vector3DObject* self) {
    return std::sqrt(get_lengthSquared(env, self));
}

Vector3DObject* Vector3DObject::add(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    return make(env, self->x + a->x, self->y + a->y, self->z + a->z, 0);
}

Vector3DObject* Vector3DObject::subtract(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    return make(env, self->x - a->x, self->y - a->y, self->z - a->z, 0);
}

// The result's w is 1, where add and subtract give 0. For example (1, 0, 0) crossed with (0, 1, 0)
// gives (0, 0, 1) with w 1.
Vector3DObject* Vector3DObject::crossProduct(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    return make(env, self->y * a->z - self->z * a->y, self->z * a->x - self->x * a->z, self->x * a->y - self->y * a->x,
                1);
}

double Vector3DObject::dotProduct(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    return self->x * a->x + self->y * a->y + self->z * a->z;
}

void Vector3DObject::incrementBy(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    self->x += a->x, self->y += a->y, self->z += a->z;
}

void Vector3DObject::decrementBy(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "a");
    self->x -= a->x, self->y -= a->y, self->z -= a->z;
}

// Exact comparison, with w looked at only when allFour is set. A NaN in a compared component makes
// the answer false, even for a vector against itself.
bool Vector3DObject::equals(MethodEnv* env, Vector3DObject* self, Vector3DObject* a, bool allFour) {
    Top(env)->checkNull(a, "toCompare");
    return self->x == a->x && self->y == a->y && self->z == a->z && (!allFour || self->w == a->w);
}

bool Vector3DObject::nearEquals(MethodEnv* env, Vector3DObject* self, Vector3DObject* a, double tolerance,
                                bool allFour) {
    Top(env)->checkNull(a, "toCompare");
    // The bound is strict, so a tolerance of 0 finds no two values near, not even equal ones.
    auto near = [tolerance](double p, double q) { return std::abs(p - q) < tolerance; };
    return near(self->x, a->x) && near(self->y, a->y) && near(self->z, a->z) && (!allFour || near(self->w, a->w));
}

void Vector3DObject::negate(MethodEnv*, Vector3DObject* self) {
    self->x = -self->x, self->y = -self->y, self->z = -self->z;
}

// Returns the length from before the change. A zero vector is left alone and gives 0, since
// dividing by its length would turn the components into NaN. (3, 0, 4) becomes (0.6, 0, 0.8) and
// returns 5.
double Vector3DObject::normalize(MethodEnv* env, Vector3DObject* self) {
    const double length = get_length(env, self);
    if (length != 0) self->x /= length, self->y /= length, self->z /= length;
    return length;
}

// Divides by w in place and leaves w unchanged, so a second call divides again. (4, 2, 6) with w 2
// becomes (2, 1, 3), then (1, 0.5, 1.5). A w of 0 is not caught and gives infinities or NaN.
void Vector3DObject::project(MethodEnv*, Vector3DObject* self) {
    self->x /= self->w, self->y /= self->w, self->z /= self->w;
}

void Vector3DObject::scaleBy(MethodEnv*, Vector3DObject* self, double s) { self->x *= s, self->y *= s, self->z *= s; }

Vector3DObject* Vector3DObject::clone(MethodEnv* env, Vector3DObject* self) {
    return make(env, self->x, self->y, self->z, self->w);
}

// The target keeps its own w, unlike clone, which carries all four numbers over.
void Vector3DObject::copyFrom(MethodEnv* env, Vector3DObject* self, Vector3DObject* a) {
    Top(env)->checkNull(a, "sourceVector3D");
    self->x = a->x, self->y = a->y, self->z = a->z;
}

void Vector3DObject::setTo(MethodEnv*, Vector3DObject* self, double x, double y, double z) {
    self->x = x, self->y = y, self->z = z;
}

// w is left out of the text: a vector of 1, 2, 3 with any w reads "Vector3D(1, 2, 3)".
String* Vector3DObject::toString(MethodEnv* env, Vector3DObject* self) {
    AvmCore* core = env->core();
    String* s = core->newStringLatin1("Vector3D(");
    const double parts[3] = {self->x, self->y, self->z};
    for (int i = 0; i < 3; ++i) {
        if (i) s = core->concatStrings(s, core->newStringLatin1(", "));
        s = core->concatStrings(s, core->doubleToString(parts[i]));
    }
    return core->concatStrings(s, core->newStringLatin1(")"));
}

double Vector3DObject::angleBetween(MethodEnv* env, ClassClosure*, Vector3DObject* a, Vector3DObject* b) {
    Top(env)->checkNull(a, "a");
    Top(env)->checkNull(b, "b");
    const double cosine = dotProduct(env, a, b) / (get_length(env, a) * get_length(env, b));
    // Rounding can push the cosine of two parallel vectors slightly past 1 or -1, where acos has
    // no answer and gives NaN; the clamp keeps it in range. The angle is in radians, from 0 to pi.
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

double Vector3DObject::distance(MethodEnv* env, ClassClosure*, Vector3DObject* a, Vector3DObject* b) {
    Top(env)->checkNull(a, "pt1");
    Top(env)->checkNull(b, "pt2");
    const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- Matrix3D: binding

bool Matrix3DObject::gcTrace(GC* gc, size_t cursor) {
    // What is marked is the weak reference, not the display object behind it, so a matrix held by
    // a script does not keep its object alive. Marking on the first cursor step alone is enough
    // for this one field.
    if (cursor == 0) gc->markItem(owner_);
    return ScriptObject::gcTrace(gc, cursor);
}

// Constructs a real script object through its class and then overwrites the identity the
// constructor left. The new matrix has no owner, so its values can be set directly with nothing to
// push.
Matrix3DObject* Matrix3DObject::make(MethodEnv* env, const Matrix44& values) {
    ClassClosure* cls = Top(env)->findClassByName("kestrel.geom.Matrix3D");
    Atom argv[1] = {nullObjectAtom};
    auto* made = static_cast<Matrix3DObject*>(atomPtr(cls->construct(0, argv)));
    made->m = values;
    return made;
}

// Null when the matrix was never bound, was let go, or its weak reference no longer yields an
// object. Callers must also check that the object still holds this matrix, because this link alone
// may be out of date.
DisplayObjectObject* Matrix3DObject::owner() const {
    return owner_ ? static_cast<DisplayObjectObject*>(owner_->get()) : nullptr;
}

void Matrix3DObject::setOwner(DisplayObjectObject* o) {
    if (o == owner()) return;
    // On release the object's current values are fetched first, while the link still exists, so
    // the freed matrix keeps the last placement. Clearing owner_ before this would make the pull
    // do nothing.
    if (!o) pullFromOwner();
    GC* gc = GC::getGC(this);
    // The field is changed through the write barrier so the collector learns of the new reference;
    // a plain assignment would hide it.
    GC::writeBarrier(gc, this, &owner_, o ? gc->getWeakReference(o) : nullptr);
}

void Matrix3DObject::pushToOwner() {
    DisplayObjectObject* o = owner();
    if (!o) return;
    // The object has taken another matrix since, so this one must not move it. The stale link is
    // dropped here and the matrix carries on as a free one.
    if (o->matrix3DObject() != this) {
        GC::writeBarrier(GC::getGC(this), this, &owner_, nullptr);
        return;
    }
    o->setMatrix3D(m);
}

// Does nothing unless both sides still name each other, so values from an object that moved on to
// another matrix cannot overwrite this one.
void Matrix3DObject::pullFromOwner() {
    DisplayObjectObject* o = owner();
    if (o && o->matrix3DObject() == this) m = o->localMatrix3D();
}

// ---- Matrix3D: members

void Matrix3DObject::ctor(MethodEnv*, Matrix3DObject* self, ScriptObject* v) {
    self->m.SetDiagonal(1);
    DoubleVectorObject* values = AsDoubleVector(v);
    // A missing vector, or one whose length is not exactly 16, is ignored without an error and
    // leaves the identity set above.
    if (!values || values->getLength() != 16) return;
    for (uint32_t i = 0; i < 16; ++i) self->m.m[i] = float(values->entry(i));
}

Matrix3DObject* Matrix3DObject::clone(MethodEnv* env, Matrix3DObject* self) { return make(env, self->m); }

// The push goes through dest, since it is the matrix that changed and may be the one bound to an
// object.
void Matrix3DObject::copyToMatrix3D(MethodEnv* env, Matrix3DObject* self, Matrix3DObject* dest) {
    CheckVector(env, dest, "dest");
    dest->m = self->m;
    dest->pushToOwner();
}

void Matrix3DObject::copyFrom(MethodEnv* env, Matrix3DObject* self, Matrix3DObject* source) {
    CheckVector(env, source, "source");
    self->m = source->m;
    self->pushToOwner();
}

ScriptObject* Matrix3DObject::get_rawData(MethodEnv* env, Matrix3DObject* self) {
    auto* cls =
        static_cast<TypedVectorClass*>(env->toplevel()->builtinClass(ObjectEncodingClasses::kDoubleVectorClass));
    auto* out = static_cast<DoubleVectorObject*>(cls->createVector(16, false));
    for (uint32_t i = 0; i < 16; ++i) out->storeValue(i, double(self->m.m[i]));
    return out;
}

void Matrix3DObject::set_rawData(MethodEnv* env, Matrix3DObject* self, ScriptObject* v) {
    DoubleVectorObject* values = AsDoubleVector(v);
    if (!values || values->getLength() != 16) return;
    // The new values are written in place before they are tested, so the old ones are kept for
    // putting back. An unbound matrix skips the test and may be singular.
    const Matrix44 old = self->m;
    for (uint32_t i = 0; i < 16; ++i) self->m.m[i] = float(values->entry(i));
    if (!self->owner()) return;
    // A display object cannot be drawn through a singular matrix; NaN passes.
    if (self->m.Determinant() == 0) {
        // Restored before the throw, so a script that catches the error finds the matrix, and the
        // object on the stage, as they were.
        self->m = old;
        CallerTop(env)->throwArgumentError(PlayerErrorId::kMatrixNotInvertible);
    }
    self->pushToOwner();
}

// The existing matrix acts first and lhs after it. The output is also an input here, so Multiply
// must keep working when they are the same matrix.
void Matrix3DObject::append(MethodEnv* env, Matrix3DObject* self, Matrix3DObject* lhs) {
    CheckVector(env, lhs, "lhs");
    Matrix44::Multiply(self->m, self->m, lhs->m);
    self->pushToOwner();
}

// Here rhs acts first, before what the matrix already does.
void Matrix3DObject::prepend(MethodEnv* env, Matrix3DObject* self, Matrix3DObject* rhs) {
    CheckVector(env, rhs, "rhs");
    Matrix44::Multiply(self->m, rhs->m, self->m);
    self->pushToOwner();
}

bool Matrix3DObject::invert(MethodEnv*, Matrix3DObject* self) {
    if (!self->m.Invert()) return false;
    self->pushToOwner();
    return true;
}

void Matrix3DObject::identity(MethodEnv*, Matrix3DObject* self) {
    self->m.SetDiagonal(1);
    self->pushToOwner();
}

ScriptObject* Matrix3DObject::decompose(MethodEnv* env, Matrix3DObject* self, String* style) {
    const int32_t kind = OrientationStyle(env, style);
    Vector4f t{0, 0, 0, 0};
    Matrix44 rotation;
    Vector3f s{0, 0, 0};
    double o[4] = {0, 0, 0, 0};
    // A matrix that flattens space has no decomposition: its parts read as zeros.
    if (self->m.Decompose(t, rotation, s)) {
        // The orientation is laid out by style: Euler angles leave the fourth number at 0, a
        // quaternion puts its w there, and axis and angle puts the angle there. The numbers are
        // only meaningful to recompose when it is given the same style.
        if (kind == 1) {
            EulerAngles e;
            Matrix44::RotationToEuler(rotation, e);
            o[0] = e.x, o[1] = e.y, o[2] = e.z;
        } else {
            Quaternion q;
            rotation.ToQuaternion(q, true);
            if (kind == 3) {
                o[0] = q.x, o[1] = q.y, o[2] = q.z, o[3] = q.w;
            } else {
                Vector4f axis;
                double angle;
                Matrix44::QuaternionToAxisAngle(q, axis, angle);
                o[0] = axis.x, o[1] = axis.y, o[2] = axis.z, o[3] = angle;
            }
        }
    } else {
        // Decompose may have written some parts before giving up, so translation and scale are
        // cleared again; the orientation was not touched. The caller still gets three vectors.
        t = {0, 0, 0, 0};
        s = {0, 0, 0};
    }
    ClassClosure* v3 = Top(env)->findClassByName("kestrel.geom.Vector3D");
    auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
    TypedVectorObject* out = vectors->newVector(v3, 3);
    // The order is fixed as translation, orientation, scale, and recompose reads its parts by the
    // same positions.
    out->setUintProperty(0, Vector3DObject::make(env, t.x, t.y, t.z, 0)->toAtom());
    out->setUintProperty(1, Vector3DObject::make(env, o[0], o[1], o[2], o[3])->toAtom());
    out->setUintProperty(2, Vector3DObject::make(env, s.x, s.y, s.z, 0)->toAtom());
    return out;
}

bool Matrix3DObject::recompose(MethodEnv* env, Matrix3DObject* self, ScriptObject* components, String* style) {
    Top(env)->checkNull(components, "components");
    const int32_t kind = OrientationStyle(env, style);
    // Too few parts, or a part that is null or not an object, gives false instead of an error. The
    // matrix has not been touched by then, so it keeps its values.
    if (components->getLengthProperty() < 3) return false;
    const Vector3DObject* parts[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const Atom a = components->getUintProperty(i);
        if (!isObjectAtom(a) || !atomPtr(a)) return false;
        parts[i] = static_cast<Vector3DObject*>(atomPtr(a));
    }
    float o[4] = {float(parts[1]->x), float(parts[1]->y), float(parts[1]->z), float(parts[1]->w)};
    float t[3], s[3];
    parts[0]->toFloats(t);
    parts[2]->toFloats(s);
    if (kind == 1) {
        self->m = Compose(t, o, s);
        self->pushToOwner();
        return true;
    }
    Matrix44 r;
    if (kind == 2) {
        const float sq = o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
        if (sq != 0) {
            const float k = 1 / std::sqrt(sq);
            for (float& v : o) v *= k;
        }
        r.RotateAboutAxis(o, true, o[3]);
    } else {
        const float sq = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] + o[3] * o[3];
        // The quaternion must already have unit length, within 0.00001 on the squared length. (0,
        // 0, 0, 1) passes, while (0, 0, 0.7, 0.7) has a sum of 0.98 and throws. The finite test is
        // needed because NaN would slip through both comparisons.
        if (!std::isfinite(sq) || sq < 0.99999f || sq > 1.00001f) InvalidParameter(env);
        r.RotateByQuaternion(Quaternion{o[0], o[1], o[2], o[3]}, true);
    }
    Matrix44 scaled;
    scaled.Scale(true, s[0], s[1], s[2]);
    // Scale acts first and rotation second, with translation added last so that neither of them
    // alters it. Compose keeps the same order for Euler angles.
    Matrix44::Multiply(self->m, scaled, r);
    self->m.AppendTranslation(false, t[0], t[1], t[2]);
    self->pushToOwner();
    return true;
}

// Each turn is prepended, so the last one added acts first: a point is turned by turns[0], then
// turns[1], then turns[2]. Changing the order of these calls gives another orientation for the
// same angles.
Matrix44 Matrix3DObject::Compose(const float translation[3], const float turns[3], const float scale[3]) {
    Matrix44 r = Identity(), m;
    r.PrependAxisRotation(2, turns[2]);
    r.PrependAxisRotation(1, turns[1]);
    r.PrependAxisRotation(0, turns[0]);
    m.Scale(true, scale[0], scale[1], scale[2]);
    Matrix44::Multiply(m, m, r);
    m.AppendTranslation(false, translation[0], translation[1], translation[2]);
    return m;
}

Vector3DObject* Matrix3DObject::get_position(MethodEnv* env, Matrix3DObject* self) {
    return Vector3DObject::make(env, self->m.m[12], self->m.m[13], self->m.m[14], 0);
}

void Matrix3DObject::set_position(MethodEnv*, Matrix3DObject* self, Vector3DObject* v) {
    // A null position is ignored without an error and nothing is pushed.
    if (!v) return;
    self->m.m[12] = float(v->x);
    self->m.m[13] = float(v->y);
    self->m.m[14] = float(v->z);
    self->pushToOwner();
}

void Matrix3DObject::appendTranslation(MethodEnv*, Matrix3DObject* self, double x, double y, double z) {
    // The translation row alone: a projective column does not spread it.
    self->m.m[12] += float(x);
    self->m.m[13] += float(y);
    self->m.m[14] += float(z);
    self->pushToOwner();
}

// Unlike appendTranslation this is a full multiply, so the move passes through the existing scale
// and rotation. If the matrix doubles x, prepending a move of 5 shifts the result by 10, where
// appending it shifts by 5.
void Matrix3DObject::prependTranslation(MethodEnv*, Matrix3DObject* self, double x, double y, double z) {
    Matrix44 t;
    t.AppendTranslation(true, float(x), float(y), float(z));
    Matrix44::Multiply(self->m, t, self->m);
    self->pushToOwner();
}

void Matrix3DObject::appendScale(MethodEnv* env, Matrix3DObject* self, double x, double y, double z) {
    CheckScale(env, x, y, z);
    self->m.Scale(false, float(x), float(y), float(z));
    self->pushToOwner();
}

void Matrix3DObject::prependScale(MethodEnv* env, Matrix3DObject* self, double x, double y, double z) {
    CheckScale(env, x, y, z);
    Matrix44 s;
    s.Scale(true, float(x), float(y), float(z));
    Matrix44::Multiply(self->m, s, self->m);
    self->pushToOwner();
}

void Matrix3DObject::appendRotation(MethodEnv* env, Matrix3DObject* self, double degrees, Vector3DObject* axis,
                                    Vector3DObject* pivot) {
    CheckVector(env, axis, "axis");
    // The degrees are rounded to float and then multiplied in double, whereas prependRotation
    // keeps them in double and uses the rounded constant. The same angle can thus differ in its
    // last bits between the two.
    const Matrix44 r = Rotation(axis, pivot, double(float(degrees)) * kRadians);
    Matrix44::Multiply(self->m, self->m, r);
    self->pushToOwner();
}

void Matrix3DObject::prependRotation(MethodEnv* env, Matrix3DObject* self, double degrees, Vector3DObject* axis,
                                     Vector3DObject* pivot) {
    CheckVector(env, axis, "axis");
    const Matrix44 r = Rotation(axis, pivot, degrees * kFloatRadians);
    Matrix44::Multiply(self->m, r, self->m);
    self->pushToOwner();
}

// The point is taken with a fourth coordinate of 1 whatever v's own w holds, so translation
// applies. The result's w is the transformed one, and no division by it is made.
Vector3DObject* Matrix3DObject::transformVector(MethodEnv* env, Matrix3DObject* self, Vector3DObject* v) {
    CheckVector(env, v, "vector");
    float p[3];
    v->toFloats(p);
    const Vector4f r = self->m.TransformPointToVector4(p);
    return Vector3DObject::make(env, r.x, r.y, r.z, r.w);
}

Vector3DObject* Matrix3DObject::deltaTransformVector(MethodEnv* env, Matrix3DObject* self, Vector3DObject* v) {
    CheckVector(env, v, "vector");
    float p[3];
    v->toFloats(p);
    const Vector4f r = self->m.TransformPointToVector4(p);
    // Subtracting the fourth row takes back what the implied 1 added, leaving only the effect of
    // the upper three rows. A matrix that just translates therefore returns the vector unchanged.
    const float* t = self->m.m + 12;
    return Vector3DObject::make(env, r.x - t[0], r.y - t[1], r.z - t[2], r.w - t[3]);
}

void Matrix3DObject::transformVectors(MethodEnv* env, Matrix3DObject* self, ScriptObject* vin, ScriptObject* vout) {
    CheckVector(env, vin, "vin");
    CheckVector(env, vout, "vout");
    DoubleVectorObject* in = AsDoubleVector(vin);
    DoubleVectorObject* out = AsDoubleVector(vout);
    // Only whole points count: 7 numbers make n = 2, so six are transformed and the seventh is
    // ignored. The output grows when too short but is not cut when longer.
    const uint32_t n = in->getLength() / 3;
    if (out->getLength() < 3 * n) out->setLength(3 * n);
    // The length is checked again after the resize, so nothing is written if the output is still
    // too short.
    if (in->getLength() < 3 || out->getLength() < 3 * n) return;
    // Read whole before writing, so a vector given as both is transformed in place.
    std::vector<double> points(size_t(3) * n);
    for (uint32_t i = 0; i < 3 * n; ++i) points[i] = in->entry(i);
    self->m.TransformPointsDouble(int32_t(n), points.data());
    for (uint32_t i = 0; i < 3 * n; ++i) out->storeValue(i, points[i]);
}

// Older content keeps the cofactor expansion it was written against.
double Matrix3DObject::get_determinant(MethodEnv* env, Matrix3DObject* self) {
    return fixes::FixOn(env->core(), fixes::kClosedFormDeterminant) ? self->m.Determinant()
                                                                      : self->m.LegacyDeterminant();
}

void Matrix3DObject::transpose(MethodEnv*, Matrix3DObject* self) {
    self->m.Transpose();
    self->pushToOwner();
}

// Aims target so that the object's own `at` axis faces pos, with `up` settling the roll. It
// returns false with target restored when either aim fails, since PointAt may already have altered
// it.
bool Matrix3DObject::LookAt(Matrix44& target, const float pos[3], const float at[3], const float up[3]) {
    const Matrix44 saved = target;
    const float down[3] = {0, -1, 0};
    Matrix44 turn = Identity();
    if (!target.PointAt(pos, down) || !turn.PointAt(at, up)) {
        target = saved;
        return false;
    }
    // turn was built on an identity and holds only a rotation, so its transpose is its inverse.
    // Placed in front of target, it first undoes the chosen axes and then applies the aim.
    turn.Transpose();
    Matrix44::Multiply(target, turn, target);
    return true;
}

void Matrix3DObject::pointAt(MethodEnv* env, Matrix3DObject* self, Vector3DObject* pos, Vector3DObject* at,
                             Vector3DObject* up) {
    CheckVector(env, pos, "position");
    float p[3], a[3], u[3];
    LookAtArguments(pos, at, up, p, a, u);
    // When no aim can be found the matrix is unchanged, so there is nothing to push and no error
    // is raised.
    if (LookAt(self->m, p, a, u)) self->pushToOwner();
}

void Matrix3DObject::interpolateTo(MethodEnv* env, Matrix3DObject* self, Matrix3DObject* toMat, double percent) {
    CheckVector(env, toMat, "toMat");
    self->m.Interpolate(toMat->m, float(Clamp01(percent)));
    self->pushToOwner();
}

Matrix3DObject* Matrix3DObject::interpolate(MethodEnv* env, ClassClosure*, Matrix3DObject* fromMat,
                                            Matrix3DObject* toMat, double percent) {
    CheckVector(env, fromMat, "fromMat");
    CheckVector(env, toMat, "toMat");
    // Works on a fresh copy, so fromMat and any object it is bound to stay as they are.
    Matrix3DObject* made = make(env, fromMat->m);
    made->m.Interpolate(toMat->m, float(Clamp01(percent)));
    return made;
}

namespace {
// Element k of the rawData order, read column by column.
int32_t Transposed(int32_t k) { return (k % 4) * 4 + k / 4; }
}  // namespace

void Matrix3DObject::copyRawDataTo(MethodEnv* env, Matrix3DObject* self, ScriptObject* vector, uint32_t index,
                                   bool transpose) {
    CheckVector(env, vector, "dest");
    // Besides limiting the size, this bound keeps index + 16 below from wrapping round to a small
    // number.
    if (index > 268435455) InvalidParameter(env);
    DoubleVectorObject* out = AsDoubleVector(vector);
    if (out->getLength() < index + 16) out->setLength(index + 16);
    for (int32_t k = 0; k < 16; ++k) out->storeValue(index + uint32_t(k), self->m.m[transpose ? Transposed(k) : k]);
}

void Matrix3DObject::copyRawDataFrom(MethodEnv* env, Matrix3DObject* self, ScriptObject* vector, uint32_t index,
                                     bool transpose) {
    CheckVector(env, vector, "source");
    DoubleVectorObject* in = AsDoubleVector(vector);
    const uint32_t length = in->getLength();
    // Testing index against length first keeps the subtraction from wrapping, and subtracting
    // avoids an overflow in index + 16. With a length of 20, index 4 leaves 16 and passes, while 5
    // leaves 15 and throws.
    if (index >= length || length - index < 16) InvalidParameter(env);
    for (int32_t k = 0; k < 16; ++k) self->m.m[transpose ? Transposed(k) : k] = float(in->entry(index + uint32_t(k)));
    self->pushToOwner();
}

void Matrix3DObject::copyRowTo(MethodEnv* env, Matrix3DObject* self, uint32_t row, Vector3DObject* v) {
    CheckRowArguments(env, row, v);
    const float* m = self->m.m;
    // A script's row is spread through the storage four elements apart, so row 0 is elements 0, 4,
    // 8 and 12, and w receives the x translation.
    v->x = m[row], v->y = m[4 + row], v->z = m[8 + row], v->w = m[12 + row];
}

void Matrix3DObject::copyColumnTo(MethodEnv* env, Matrix3DObject* self, uint32_t column, Vector3DObject* v) {
    CheckRowArguments(env, column, v);
    // A script's column is four neighbouring elements. Column 3 starts at element 12, so it reads
    // the translation into x, y and z.
    const float* m = self->m.m + 4 * column;
    v->x = m[0], v->y = m[1], v->z = m[2], v->w = m[3];
}

void Matrix3DObject::copyRowFrom(MethodEnv* env, Matrix3DObject* self, uint32_t row, Vector3DObject* v) {
    CheckRowArguments(env, row, v);
    float* m = self->m.m;
    m[row] = float(v->x), m[4 + row] = float(v->y), m[8 + row] = float(v->z), m[12 + row] = float(v->w);
}

void Matrix3DObject::copyColumnFrom(MethodEnv* env, Matrix3DObject* self, uint32_t column, Vector3DObject* v) {
    CheckRowArguments(env, column, v);
    float* m = self->m.m + 4 * column;
    m[0] = float(v->x), m[1] = float(v->y), m[2] = float(v->z), m[3] = float(v->w);
}

// ---- Utils3D

Vector3DObject* Utils3DNatives::projectVector(MethodEnv* env, ClassClosure*, Matrix3DObject* m, Vector3DObject* v) {
    CheckVector(env, m, "matrix");
    CheckVector(env, v, "vector");
    float p[3];
    v->toFloats(p);
    const Vector4f r = m->m.TransformPointToVector4(p);
    // x, y and z are divided by the transformed w, but w is returned undivided, so the caller can
    // still tell the depth scale. A result of (4, 2, 6) with w 2 comes back as (2, 1, 3) with w 2.
    const float f = 1.0f / r.w;
    return Vector3DObject::make(env, r.x * f, r.y * f, r.z * f, r.w);
}

void Utils3DNatives::projectVectors(MethodEnv* env, ClassClosure*, Matrix3DObject* m, ScriptObject* verts,
                                    ScriptObject* projected, ScriptObject* uvts) {
    CheckVector(env, m, "matrix");
    CheckVector(env, verts, "vertices");
    CheckVector(env, projected, "projectedVertices");
    CheckVector(env, uvts, "uvts");
    DoubleVectorObject* in = AsDoubleVector(verts);
    DoubleVectorObject* out = AsDoubleVector(projected);
    DoubleVectorObject* uvt = AsDoubleVector(uvts);
    // Three input numbers make one point, giving two numbers in the projected vector and one
    // triple in uvts. Both outputs are grown as needed before any point is read.
    const uint32_t n = in->getLength() / 3;
    if (out->getLength() < 2 * n) out->setLength(2 * n);
    if (uvt->getLength() < 3 * n) uvt->setLength(3 * n);
    if (in->getLength() < 3 || out->getLength() < 2 * n || uvt->getLength() < in->getLength()) return;
    std::vector<float> points(size_t(4) * n);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) points[4 * i + k] = float(in->entry(3 * i + k));
        points[4 * i + 3] = 1;
    }
    m->m.TransformVectors4(int32_t(n), points.data(), points.data());
    for (uint32_t i = 0; i < n; ++i) {
        const float* p = &points[4 * i];
        out->storeValue(2 * i, double(p[0] / p[3]));
        out->storeValue(2 * i + 1, double(p[1] / p[3]));
        // Only the third number of each triple is written; the first two stay as the caller set
        // them. A transformed point with x 6, y 4 and w 2 stores 3 and 2 as its place and 0.5
        // here.
        uvt->storeValue(3 * i + 2, 1.0 / double(p[3]));
    }
}

Matrix3DObject* Utils3DNatives::pointTowards(MethodEnv* env, ClassClosure*, double percent, Matrix3DObject* mat,
                                             Vector3DObject* pos, Vector3DObject* at, Vector3DObject* up) {
    CheckVector(env, mat, "fromMat");
    CheckVector(env, pos, "target");
    Matrix3DObject* result = Matrix3DObject::make(env, mat->m);
    float p[3], a[3], u[3];
    LookAtArguments(pos, at, up, p, a, u);
    Matrix44 turned = Identity();
    // The copy of the translation row gives the aim its starting place, while the rest of turned
    // stays an identity, so the old rotation and scale do not enter into the aim.
    std::copy(result->m.m + 12, result->m.m + 16, turned.m + 12);
    if (!Matrix3DObject::LookAt(turned, p, a, u)) return result;
    // The row is put back after the aim, so the blend below starts and ends at the same place and
    // only the orientation and scale change.
    std::copy(result->m.m + 12, result->m.m + 16, turned.m + 12);
    result->m.Interpolate(turned, float(Clamp01(percent)));
    return result;
}

}  // namespace kestrel_api

// ---- display objects

namespace kestrel_api {

namespace {

// How the stage sees 3D content: the centre of the perspective (stage pixels) and its focal
// length (pixels). False when the object is under no movie root and has no perspective.
bool StageView(const DisplayObjectObject* self, double* cx, double* cy, double* focal) {
    for (const DisplayObjectObject* o = self; o; o = o->parent()) {
        SObject* n = o->node;
        // The climb begins at the object itself, and the nearest one with its own projection wins.
        // The movie root ends the climb even without one, leaving FindPerspectiveProjection to say
        // whether a perspective exists there.
        if (!n || (!n->Aux().projection && n->kind != kCharRoot)) continue;
        const PerspectiveProjection* p = SObject::FindPerspectiveProjection(n);
        if (!p) return false;
        double x = p->centerX, y = p->centerY;
        // The centre is held in the coordinates of the object the projection was found on, so that
        // object, and not self, must convert it.
        o->toStage(&x, &y);
        *cx = x / kTwipsPerPixel;
        *cy = y / kTwipsPerPixel;
        *focal = p->focalLength;
        return true;
    }
    return false;
}

// The plane z = 0 of the object onto the stage: (x, y, 1) times the 3 x 3 matrix h gives the
// stage point's (X, Y, W).
void PlaneToScreen(const Matrix44& c, double cx, double cy, double f, double h[3][3]) {
    // Row 2 is left out because it would be multiplied by z, which is 0 on this plane. With an
    // identity matrix, centre (0, 0) and focal length 500, the point (10, 20) gives (5000, 10000,
    // 500), which divides back to (10, 20). These terms must match LocalToStage, or StageToLocal
    // would no longer undo it.
    const int rows[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const float* r = c.m + 4 * rows[i];
        h[i][0] = f * r[0] + cx * r[2];
        h[i][1] = f * r[1] + cy * r[2];
        h[i][2] = r[2] + f * r[3];
    }
}

ScriptObject* NewPoint(MethodEnv* env, double x, double y) { return Top(env)->constructPoint(x, y); }


}  // namespace

Matrix44 DisplayObject3D::ToStage(const DisplayObjectObject* o) {
    Matrix44 m = Identity();
    // The object's own matrix acts first and each parent's follows on the way up; the reverse
    // order would place children wrongly. A null object gives the identity.
    for (; o; o = o->parent()) Matrix44::Multiply(m, m, o->localMatrix3D());
    return m;
}

// The matrix object is made on the first request and then kept, so later reads return the same one
// and changes to it reach the display object. A flat object gives null.
Matrix3DObject* DisplayObject3D::matrix3DOf(MethodEnv* env, DisplayObjectObject* self) {
    if (Matrix3DObject* bound = self->matrix3DObject()) return bound;
    if (!self->is3D()) return nullptr;
    Matrix3DObject* made = Matrix3DObject::make(env, self->localMatrix3D());
    made->setOwner(self);
    self->setMatrix3DObject(made);
    return made;
}

void DisplayObject3D::setMatrix3DOf(MethodEnv* env, DisplayObjectObject* self, Matrix3DObject* value) {
    if (!value) {
        if (self->is3D()) self->clearMatrix3D();
        // Given nothing, the object is the script's all the same: its timeline leaves it be.
        if (self->node) self->node->flags |= SObject::kScriptModified;
        return;
    }
    DisplayObjectObject* held = value->owner();
    // A matrix may serve one object at a time, but a stale link does not count: it is refused only
    // if the other object still holds it. Assigning an object its current matrix changes nothing.
    if (held && held->matrix3DObject() == value) {
        if (held == self) return;
        CallerTop(env)->throwArgumentError(PlayerErrorId::kMatrix3DOwned);
    }
    // This is the last refusal, and it comes before the old matrix is let go, so an error leaves
    // the existing bond whole. A NaN determinant is not equal to 0 and passes.
    if (value->m.Determinant() == 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kMatrixNotInvertible);
    // Must come before the new matrix is stored: the old one fetches its final values only while
    // the object still names it as its matrix.
    if (Matrix3DObject* old = self->matrix3DObject()) old->setOwner(nullptr);
    self->setMatrix3DObject(value);
    value->setOwner(self);
    self->setMatrix3D(value->m);
}

Matrix3DObject* DisplayObject3D::relativeMatrix3D(MethodEnv* env, DisplayObjectObject* self,
                                                  DisplayObjectObject* relativeTo) {
    Top(env)->checkNull(relativeTo, "relativeTo");
    // Only an object drawn through a surface of its own has a 3D place to give.
    const SObject* node = self->node;
    const RenderTarget* own = node ? node->Aux().ownRenderTarget : nullptr;
    const bool surface = own && (own->cacheReasons & RenderTarget::kSurfaceReasons);
    if (!self->is3D() && !surface) return nullptr;
    // Goes from self up to the stage, then back down into relativeTo through the inverse. If
    // relativeTo is flattened there is no way back down, and the answer is null.
    Matrix44 to = DisplayObject3D::ToStage(relativeTo);
    if (!to.Invert()) return nullptr;
    Matrix44 r;
    Matrix44::Multiply(r, DisplayObject3D::ToStage(self), to);
    return Matrix3DObject::make(env, r);
}

// The object itself counts as well as its parents, so a flat child inside a 3D parent gives true.
bool DisplayObject3D::SeenInPerspective(const DisplayObjectObject* o) {
    for (; o; o = o->parent())
        if (o->is3D()) return true;
    return false;
}

bool DisplayObject3D::LocalToStage(const DisplayObjectObject* o, double x, double y, double z, double* sx,
                                   double* sy) {
    double cx, cy, f;
    if (!StageView(o, &cx, &cy, &f)) return false;
    const float p[3] = {float(x), float(y), float(z)};
    const Vector4f q = DisplayObject3D::ToStage(o).TransformPointToVector4(p);
    // Depth adds to the divisor, so farther points draw in towards the centre. With focal length
    // 500, centre (250, 200) and a transformed point (100, 0, 500) of w 1, the divisor is 1000 and
    // the place is (175, 100). On false, sx and sy are not written.
    const double w = double(q.z) + f * double(q.w);
    if (w == 0) return false;
    *sx = (f * q.x + cx * q.z) / w;
    *sy = (f * q.y + cy * q.z) / w;
    return true;
}

bool DisplayObject3D::StageToLocal(const DisplayObjectObject* o, double sx, double sy, double* x, double* y) {
    double cx, cy, f, h[3][3], inverse[3][3];
    if (!StageView(o, &cx, &cy, &f)) return false;
    PlaneToScreen(DisplayObject3D::ToStage(o), cx, cy, f, h);
    // A plane seen edge on has no point under the stage point.
    if (!Matrix44::Invert3(h, inverse)) return false;
    double r[3];
    // Multiplies the stage point (sx, sy, 1) by the inverse, which gives a local point still
    // scaled by its third number. The division below removes that scale, so a third number of 0
    // has no answer.
    for (int j = 0; j < 3; ++j) r[j] = sx * inverse[0][j] + sy * inverse[1][j] + inverse[2][j];
    if (r[2] == 0) return false;
    *x = r[0] / r[2];
    *y = r[1] / r[2];
    return true;
}

ScriptObject* DisplayObject3D::local3DToGlobal(MethodEnv* env, DisplayObjectObject* self, Vector3DObject* point) {
    Top(env)->checkNull(point, "position");
    if (!self->ensureNode()) return nullptr;
    // Asking for 3D places makes a flat object 3D, where it stands.
    if (!self->is3D()) self->setMatrix3D(self->localMatrix3D());
    float p[3];
    point->toFloats(p);
    double sx = 0, sy = 0;
    // With no perspective, or a divisor of 0, the script gets the point (0, 0) and not an error.
    if (!LocalToStage(self, p[0], p[1], p[2], &sx, &sy)) sx = sy = 0;
    return NewPoint(env, sx, sy);
}

Vector3DObject* DisplayObject3D::globalToLocal3D(MethodEnv* env, DisplayObjectObject* self, ScriptObject* point) {
    Top(env)->checkNull(point, "point");
    if (!self->ensureNode()) return nullptr;
    // A flat object is refused here, whereas local3DToGlobal turns it into a 3D one.
    if (!self->is3D()) InvalidParameter(env);
    // Whole twips, truncated toward zero; NaN is 0.
    auto twips = [](double v) { return std::isnan(v) ? 0 : std::trunc(v * kTwipsPerPixel) / kTwipsPerPixel; };
    // Snapping happens in stage pixels before the mapping back. With 20 twips to a pixel, 10.37 is
    // 207.4 twips, cut to 207, which is 10.35; -10.37 becomes -10.35.
    const double sx = twips(NumberProperty(env, point, "x")), sy = twips(NumberProperty(env, point, "y"));
    double x = 0, y = 0;
    if (!StageToLocal(self, sx, sy, &x, &y)) x = y = 0;
    // The answer lies on the object's own plane, so z is 0. x and y are also 0 when no point could
    // be found, which the script cannot tell from a true hit at the origin.
    return Vector3DObject::make(env, x, y, 0, 1);
}

}  // namespace kestrel_api
