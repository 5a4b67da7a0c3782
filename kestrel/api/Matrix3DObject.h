// The 3D geometry classes scripts see: Vector3D (four numbers), Matrix3D (a 4 x 4 matrix in
// single precision, points as row vectors, translation in elements 12 to 14) and the static
// helpers of Utils3D. A Matrix3D stands alone, or mirrors the 3D transform of the display
// object it was read from or given to: then every change is written through to the object,
// and the object refreshes it when its own 3D properties change.
#pragma once

#include "core/Matrix44.h"
#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class GC;
class GCWeakReference;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;

class Vector3DObject : public corvex::ScriptObject {
public:
    Vector3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    double x = 0, y = 0, z = 0, w = 0;

    // A new Vector3D of these numbers.
    static Vector3DObject* make(corvex::MethodEnv* env, double x, double y, double z, double w);
    // x, y and z narrowed to single precision.
    void toFloats(float out[3]) const;

    static void ctor(corvex::MethodEnv* env, Vector3DObject* self, double x, double y, double z, double w);
    static double get_x(corvex::MethodEnv* env, Vector3DObject* self);
    static void set_x(corvex::MethodEnv* env, Vector3DObject* self, double v);
    static double get_y(corvex::MethodEnv* env, Vector3DObject* self);
    static void set_y(corvex::MethodEnv* env, Vector3DObject* self, double v);
    static double get_z(corvex::MethodEnv* env, Vector3DObject* self);
    static void set_z(corvex::MethodEnv* env, Vector3DObject* self, double v);
    static double get_w(corvex::MethodEnv* env, Vector3DObject* self);
    static void set_w(corvex::MethodEnv* env, Vector3DObject* self, double v);
    static double get_length(corvex::MethodEnv* env, Vector3DObject* self);
    static double get_lengthSquared(corvex::MethodEnv* env, Vector3DObject* self);
    static Vector3DObject* add(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static Vector3DObject* subtract(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static Vector3DObject* crossProduct(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static double dotProduct(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static void incrementBy(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static void decrementBy(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static bool equals(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a, bool allFour);
    static bool nearEquals(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a, double tolerance,
                           bool allFour);
    static void negate(corvex::MethodEnv* env, Vector3DObject* self);
    static double normalize(corvex::MethodEnv* env, Vector3DObject* self);
    static void project(corvex::MethodEnv* env, Vector3DObject* self);
    static void scaleBy(corvex::MethodEnv* env, Vector3DObject* self, double s);
    static Vector3DObject* clone(corvex::MethodEnv* env, Vector3DObject* self);
    static void copyFrom(corvex::MethodEnv* env, Vector3DObject* self, Vector3DObject* a);
    static void setTo(corvex::MethodEnv* env, Vector3DObject* self, double x, double y, double z);
    static corvex::String* toString(corvex::MethodEnv* env, Vector3DObject* self);
    static double angleBetween(corvex::MethodEnv* env, corvex::ClassClosure* cls, Vector3DObject* a, Vector3DObject* b);
    static double distance(corvex::MethodEnv* env, corvex::ClassClosure* cls, Vector3DObject* a, Vector3DObject* b);
};

class Matrix3DObject : public corvex::ScriptObject {
public:
    Matrix3DObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {
        m.SetDiagonal(1);
    }
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    Matrix44 m;

    // A new Matrix3D holding `values`, bound to nothing.
    static Matrix3DObject* make(corvex::MethodEnv* env, const Matrix44& values);

    // The display object whose 3D transform this mirrors, or null.
    DisplayObjectObject* owner() const;
    // Binds to `o` (null: frees it, keeping the matrix the old owner last had).
    void setOwner(DisplayObjectObject* o);
    // After a change of m: the owner takes it (an owner that has let go is forgotten).
    void pushToOwner();
    // The owner's 3D transform into m.
    void pullFromOwner();

    static void ctor(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* v);
    static Matrix3DObject* clone(corvex::MethodEnv* env, Matrix3DObject* self);
    static void copyToMatrix3D(corvex::MethodEnv* env, Matrix3DObject* self, Matrix3DObject* dest);
    static void copyFrom(corvex::MethodEnv* env, Matrix3DObject* self, Matrix3DObject* source);
    static corvex::ScriptObject* get_rawData(corvex::MethodEnv* env, Matrix3DObject* self);
    static void set_rawData(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* v);
    static void append(corvex::MethodEnv* env, Matrix3DObject* self, Matrix3DObject* lhs);
    static void prepend(corvex::MethodEnv* env, Matrix3DObject* self, Matrix3DObject* rhs);
    static bool invert(corvex::MethodEnv* env, Matrix3DObject* self);
    static void identity(corvex::MethodEnv* env, Matrix3DObject* self);
    static corvex::ScriptObject* decompose(corvex::MethodEnv* env, Matrix3DObject* self, corvex::String* style);
    static bool recompose(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* components,
                          corvex::String* style);
    static Vector3DObject* get_position(corvex::MethodEnv* env, Matrix3DObject* self);
    static void set_position(corvex::MethodEnv* env, Matrix3DObject* self, Vector3DObject* v);
    static void appendTranslation(corvex::MethodEnv* env, Matrix3DObject* self, double x, double y, double z);
    static void prependTranslation(corvex::MethodEnv* env, Matrix3DObject* self, double x, double y, double z);
    static void appendScale(corvex::MethodEnv* env, Matrix3DObject* self, double x, double y, double z);
    static void prependScale(corvex::MethodEnv* env, Matrix3DObject* self, double x, double y, double z);
    static void appendRotation(corvex::MethodEnv* env, Matrix3DObject* self, double degrees, Vector3DObject* axis,
                               Vector3DObject* pivot);
    static void prependRotation(corvex::MethodEnv* env, Matrix3DObject* self, double degrees, Vector3DObject* axis,
                                Vector3DObject* pivot);
    static Vector3DObject* transformVector(corvex::MethodEnv* env, Matrix3DObject* self, Vector3DObject* v);
    static Vector3DObject* deltaTransformVector(corvex::MethodEnv* env, Matrix3DObject* self, Vector3DObject* v);
    static void transformVectors(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* vin,
                                 corvex::ScriptObject* vout);
    static double get_determinant(corvex::MethodEnv* env, Matrix3DObject* self);
    static void transpose(corvex::MethodEnv* env, Matrix3DObject* self);
    static void pointAt(corvex::MethodEnv* env, Matrix3DObject* self, Vector3DObject* pos, Vector3DObject* at,
                        Vector3DObject* up);
    static void interpolateTo(corvex::MethodEnv* env, Matrix3DObject* self, Matrix3DObject* toMat, double percent);
    static Matrix3DObject* interpolate(corvex::MethodEnv* env, corvex::ClassClosure* cls, Matrix3DObject* fromMat,
                                       Matrix3DObject* toMat, double percent);
    static void copyRawDataTo(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* vector,
                              uint32_t index, bool transpose);
    static void copyRawDataFrom(corvex::MethodEnv* env, Matrix3DObject* self, corvex::ScriptObject* vector,
                                uint32_t index, bool transpose);
    static void copyRowTo(corvex::MethodEnv* env, Matrix3DObject* self, uint32_t row, Vector3DObject* v);
    static void copyColumnTo(corvex::MethodEnv* env, Matrix3DObject* self, uint32_t column, Vector3DObject* v);
    static void copyRowFrom(corvex::MethodEnv* env, Matrix3DObject* self, uint32_t row, Vector3DObject* v);
    static void copyColumnFrom(corvex::MethodEnv* env, Matrix3DObject* self, uint32_t column, Vector3DObject* v);

    // Scaled, turned about x, then y, then z (radians), then moved.
    static Matrix44 Compose(const float translation[3], const float turns[3], const float scale[3]);

    // The look-at of pointAt and Utils3D.pointTowards: `target` turned toward `pos` (up is
    // -y), then the turn that takes the forward axis `at` with `up`; false (target as it
    // was) when either cannot be made.
    static bool LookAt(Matrix44& target, const float pos[3], const float at[3], const float up[3]);

private:
    corvex::GCWeakReference* owner_ = nullptr;
};

struct Utils3DNatives {
    static Vector3DObject* projectVector(corvex::MethodEnv* env, corvex::ClassClosure* cls, Matrix3DObject* m,
                                         Vector3DObject* v);
    static void projectVectors(corvex::MethodEnv* env, corvex::ClassClosure* cls, Matrix3DObject* m,
                               corvex::ScriptObject* verts, corvex::ScriptObject* projected,
                               corvex::ScriptObject* uvts);
    static Matrix3DObject* pointTowards(corvex::MethodEnv* env, corvex::ClassClosure* cls, double percent,
                                        Matrix3DObject* mat, Vector3DObject* pos, Vector3DObject* at,
                                        Vector3DObject* up);
};

// The 3D side of display objects: transform.matrix3D and getRelativeMatrix3D, and points
// between an object's 3D space and the stage, seen through the perspective that applies.
struct DisplayObject3D {
    static Matrix3DObject* matrix3DOf(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void setMatrix3DOf(corvex::MethodEnv* env, DisplayObjectObject* self, Matrix3DObject* value);
    static Matrix3DObject* relativeMatrix3D(corvex::MethodEnv* env, DisplayObjectObject* self,
                                            DisplayObjectObject* relativeTo);
    static corvex::ScriptObject* local3DToGlobal(corvex::MethodEnv* env, DisplayObjectObject* self,
                                                 Vector3DObject* point);
    static Vector3DObject* globalToLocal3D(corvex::MethodEnv* env, DisplayObjectObject* self,
                                           corvex::ScriptObject* point);
    // The object's transform to the stage as a 4 x 4 matrix in pixels, through every parent.
    static Matrix44 ToStage(const DisplayObjectObject* o);
    // Whether the object or one of its parents is 3D, so that its points reach the stage
    // through a perspective.
    static bool SeenInPerspective(const DisplayObjectObject* o);
    // A point of the object's space (pixels, depth `z`) onto the stage as the perspective
    // shows it, and a stage point back onto the object's plane z = 0; false where no
    // perspective applies or the plane is seen edge on.
    static bool LocalToStage(const DisplayObjectObject* o, double x, double y, double z, double* sx, double* sy);
    static bool StageToLocal(const DisplayObjectObject* o, double sx, double sy, double* x, double* y);
};

using Vector3DClass = NativeClassOf<Vector3DObject>;
using Matrix3DClass = NativeClassOf<Matrix3DObject>;

}  // namespace kestrel_api
