// The members of kestrel.geom's Point, Rectangle, Matrix and ColorTransform. Their values are
// the objects' public properties, read and written through them, so subclasses that redefine
// a property are seen as scripts see them.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {
// Forward declarations are enough here, since the natives take and return these types by pointer
// only. A source file that looks inside one of them has to include its header.
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
}  // namespace corvex

namespace kestrel_api {

// Every member is static and the struct has no fields, so nothing is kept here between calls: what
// a method needs comes in with its arguments. The second argument is the receiver, an instance for
// most methods and the class closure for the three Point functions that belong to the class.
// Objects are all plain ScriptObject pointers, so a signature doesn't tell a Point from a
// Rectangle or a Matrix, and the compiler won't notice when two of them are swapped.
struct GeometryNatives {
    using Env = corvex::MethodEnv;
    using Obj = corvex::ScriptObject;
    using Cls = corvex::ClassClosure;

    static double point_length(Env* env, Obj* self);
    static Obj* point_add(Env* env, Obj* self, Obj* v);
    static Obj* point_subtract(Env* env, Obj* self, Obj* v);
    static Obj* point_clone(Env* env, Obj* self);
    static bool point_equals(Env* env, Obj* self, Obj* other);
    static void point_normalize(Env* env, Obj* self, double thickness);
    static void point_offset(Env* env, Obj* self, double dx, double dy);
    static void point_setTo(Env* env, Obj* self, double x, double y);
    static void point_copyFrom(Env* env, Obj* self, Obj* source);
    static corvex::String* point_toString(Env* env, Obj* self);
    // Takes the class closure where the instance methods take self, as do the next two; both
    // points are ordinary arguments.
    static double point_distance(Env* env, Cls* cls, Obj* a, Obj* b);
    static Obj* point_interpolate(Env* env, Cls* cls, Obj* a, Obj* b, double f);
    static Obj* point_polar(Env* env, Cls* cls, double length, double angle);

    static double rect_get_left(Env* env, Obj* self);
    static void rect_set_left(Env* env, Obj* self, double v);
    static double rect_get_right(Env* env, Obj* self);
    static void rect_set_right(Env* env, Obj* self, double v);
    static double rect_get_top(Env* env, Obj* self);
    static void rect_set_top(Env* env, Obj* self, double v);
    static double rect_get_bottom(Env* env, Obj* self);
    static void rect_set_bottom(Env* env, Obj* self, double v);
    // The corner and size accessors trade in objects, while the single edges above are plain
    // doubles.
    static Obj* rect_get_topLeft(Env* env, Obj* self);
    static void rect_set_topLeft(Env* env, Obj* self, Obj* p);
    static Obj* rect_get_bottomRight(Env* env, Obj* self);
    static void rect_set_bottomRight(Env* env, Obj* self, Obj* p);
    static Obj* rect_get_size(Env* env, Obj* self);
    static void rect_set_size(Env* env, Obj* self, Obj* p);
    static Obj* rect_clone(Env* env, Obj* self);
    static bool rect_isEmpty(Env* env, Obj* self);
    static void rect_setEmpty(Env* env, Obj* self);
    static void rect_inflate(Env* env, Obj* self, double dx, double dy);
    static void rect_inflatePoint(Env* env, Obj* self, Obj* p);
    static void rect_offset(Env* env, Obj* self, double dx, double dy);
    static void rect_offsetPoint(Env* env, Obj* self, Obj* p);
    static bool rect_contains(Env* env, Obj* self, double x, double y);
    static bool rect_containsPoint(Env* env, Obj* self, Obj* p);
    static bool rect_containsRect(Env* env, Obj* self, Obj* r);
    static Obj* rect_intersection(Env* env, Obj* self, Obj* r);
    static bool rect_intersects(Env* env, Obj* self, Obj* r);
    static Obj* rect_union(Env* env, Obj* self, Obj* r);
    static bool rect_equals(Env* env, Obj* self, Obj* r);
    static void rect_setTo(Env* env, Obj* self, double x, double y, double w, double h);
    static void rect_copyFrom(Env* env, Obj* self, Obj* r);
    static corvex::String* rect_toString(Env* env, Obj* self);

    static Obj* matrix_clone(Env* env, Obj* self);
    static void matrix_identity(Env* env, Obj* self);
    // The order a, b, c, d, tx, ty is also the one in which GraphicsData.cpp passes values to the
    // Matrix constructor. Six doubles in a row compile in any order, so keep to it.
    static void matrix_setTo(Env* env, Obj* self, double a, double b, double c, double d, double tx, double ty);
    static void matrix_copyFrom(Env* env, Obj* self, Obj* m);
    static void matrix_translate(Env* env, Obj* self, double dx, double dy);
    static void matrix_scale(Env* env, Obj* self, double sx, double sy);
    static void matrix_rotate(Env* env, Obj* self, double angle);
    static void matrix_concat(Env* env, Obj* self, Obj* m);
    static void matrix_invert(Env* env, Obj* self);
    // The rotation stands between the scale and the translation, so the arguments don't line up
    // with those of matrix_setTo.
    static void matrix_createBox(Env* env, Obj* self, double sx, double sy, double rotation, double tx, double ty);
    static Obj* matrix_transformPoint(Env* env, Obj* self, Obj* p);
    static Obj* matrix_deltaTransformPoint(Env* env, Obj* self, Obj* p);
    // The index is unsigned here and in the three methods below, so a range check needs an upper
    // bound only.
    static void matrix_copyRowTo(Env* env, Obj* self, uint32_t row, Obj* v);
    static void matrix_copyColumnTo(Env* env, Obj* self, uint32_t column, Obj* v);
    static void matrix_copyRowFrom(Env* env, Obj* self, uint32_t row, Obj* v);
    static void matrix_copyColumnFrom(Env* env, Obj* self, uint32_t column, Obj* v);
    static corvex::String* matrix_toString(Env* env, Obj* self);

    static void color_concat(Env* env, Obj* self, Obj* second);
    // The colour crosses as one unsigned number in both directions. With the top bit set it stays
    // positive: 0xFF000000 is 4278190080, where a signed type would give a negative number.
    static uint32_t color_get_rgb(Env* env, Obj* self);
    static void color_set_rgb(Env* env, Obj* self, uint32_t rgb);
    static corvex::String* color_toString(Env* env, Obj* self);
};

}  // namespace kestrel_api
