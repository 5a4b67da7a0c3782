#include "kestrel/api/GeometryNatives.h"

#include <algorithm>
#include <cmath>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// A geometry argument that is null fails as reading a member of null does in script.
ScriptObject* Checked(MethodEnv* env, ScriptObject* o)
{
    if (!o) CallerTop(env)->throwTypeError(ErrorId::kNullObjectAccess);
    return o;
}

double Get(MethodEnv* env, ScriptObject* o, const char* name) { return NumberProperty(env, Checked(env, o), name); }

void Put(MethodEnv* env, ScriptObject* o, const char* name, double value)
{
    env->toplevel()->setpublicproperty(o->toAtom(), env->core()->internConstantStringLatin1(name),
                                       env->core()->doubleToAtom(value));
}

ScriptObject* Construct(MethodEnv* env, const char* cls, const double* values, int32_t count)
{
    AvmCore* core = env->core();
    Atom argv[7] = {nullObjectAtom};
    for (int32_t i = 0; i < count; ++i)
        argv[i + 1] = core->doubleToAtom(values[i]);
    return static_cast<ScriptObject*>(atomPtr(Top(env)->findClassByName(cls)->construct(count, argv)));
}

ScriptObject* NewPoint(MethodEnv* env, double x, double y) { return Top(env)->constructPoint(x, y); }

// "(name=value, ...)" with the numbers as scripts write them.
String* Described(MethodEnv* env, ScriptObject* self, const char* const* names, const char* const* shown, int32_t count)
{
    AvmCore* core = env->core();
    String* s = core->internConstantStringLatin1("(");
    for (int32_t i = 0; i < count; ++i) {
        if (i)
            s = String::concat(core, s, core->internConstantStringLatin1(", "));
        s = String::concat(core, s, core->internConstantStringLatin1(shown[i]));
        s = String::concat(core, s, core->internConstantStringLatin1("="));
        s = String::concat(core, s, core->string(core->doubleToAtom(Get(env, self, names[i]))));
    }
    return String::concat(core, s, core->internConstantStringLatin1(")"));
}

struct Rect {
    double x, y, w, h;
};

Rect ReadRect(MethodEnv* env, ScriptObject* r)
{
    return Rect{Get(env, r, "x"), Get(env, r, "y"), Get(env, r, "width"), Get(env, r, "height")};
}

void WriteRect(MethodEnv* env, ScriptObject* r, const Rect& v)
{
    Put(env, r, "x", v.x);
    Put(env, r, "y", v.y);
    Put(env, r, "width", v.w);
    Put(env, r, "height", v.h);
}

bool Empty(const Rect& r) { return !(r.w > 0) || !(r.h > 0); }

ScriptObject* NewRect(MethodEnv* env, const Rect& r) { return NewRectangle(env, r.x, r.y, r.w, r.h); }

struct Affine {
    double a, b, c, d, tx, ty;
};

constexpr const char* kMatrixFields[] = {"a", "b", "c", "d", "tx", "ty"};

Affine ReadMatrix(MethodEnv* env, ScriptObject* m)
{
    return Affine{Get(env, m, "a"), Get(env, m, "b"), Get(env, m, "c"), Get(env, m, "d"), Get(env, m, "tx"),
                  Get(env, m, "ty")};
}

void WriteMatrix(MethodEnv* env, ScriptObject* m, const Affine& v)
{
    const double values[6] = {v.a, v.b, v.c, v.d, v.tx, v.ty};
    for (int i = 0; i < 6; ++i)
        Put(env, m, kMatrixFields[i], values[i]);
}

} // namespace

// ---- Point

double GeometryNatives::point_length(Env* env, Obj* self) { return std::hypot(Get(env, self, "x"), Get(env, self, "y")); }

ScriptObject* GeometryNatives::point_add(Env* env, Obj* self, Obj* v)
{
    return NewPoint(env, Get(env, self, "x") + Get(env, v, "x"), Get(env, self, "y") + Get(env, v, "y"));
}

ScriptObject* GeometryNatives::point_subtract(Env* env, Obj* self, Obj* v)
{
    return NewPoint(env, Get(env, self, "x") - Get(env, v, "x"), Get(env, self, "y") - Get(env, v, "y"));
}

ScriptObject* GeometryNatives::point_clone(Env* env, Obj* self) { return NewPoint(env, Get(env, self, "x"), Get(env, self, "y")); }

bool GeometryNatives::point_equals(Env* env, Obj* self, Obj* other)
{
    return Get(env, self, "x") == Get(env, other, "x") && Get(env, self, "y") == Get(env, other, "y");
}

void GeometryNatives::point_normalize(Env* env, Obj* self, double thickness)
{
    const double x = Get(env, self, "x"), y = Get(env, self, "y");
    const double length = std::hypot(x, y);
    // A point at the origin has no direction and stays there.
    if (!(length > 0))
        return;
    Put(env, self, "x", x * thickness / length);
    Put(env, self, "y", y * thickness / length);
}

void GeometryNatives::point_offset(Env* env, Obj* self, double dx, double dy)
{
    Put(env, self, "x", Get(env, self, "x") + dx);
    Put(env, self, "y", Get(env, self, "y") + dy);
}

void GeometryNatives::point_setTo(Env* env, Obj* self, double x, double y)
{
    Put(env, self, "x", x);
    Put(env, self, "y", y);
}

void GeometryNatives::point_copyFrom(Env* env, Obj* self, Obj* source)
{
    point_setTo(env, self, Get(env, source, "x"), Get(env, source, "y"));
}

String* GeometryNatives::point_toString(Env* env, Obj* self)
{
    static const char* const names[] = {"x", "y"};
    return Described(env, self, names, names, 2);
}

double GeometryNatives::point_distance(Env* env, Cls*, Obj* a, Obj* b)
{
    return std::hypot(Get(env, a, "x") - Get(env, b, "x"), Get(env, a, "y") - Get(env, b, "y"));
}

ScriptObject* GeometryNatives::point_interpolate(Env* env, Cls*, Obj* a, Obj* b, double f)
{
    // f = 1 gives the first point, 0 the second.
    const double bx = Get(env, b, "x"), by = Get(env, b, "y");
    return NewPoint(env, bx + f * (Get(env, a, "x") - bx), by + f * (Get(env, a, "y") - by));
}

ScriptObject* GeometryNatives::point_polar(Env* env, Cls*, double length, double angle)
{
    return NewPoint(env, length * std::cos(angle), length * std::sin(angle));
}

// ---- Rectangle

double GeometryNatives::rect_get_left(Env* env, Obj* self) { return Get(env, self, "x"); }
void GeometryNatives::rect_set_left(Env* env, Obj* self, double v)
{
    // The right edge stays.
    Put(env, self, "width", Get(env, self, "width") + Get(env, self, "x") - v);
    Put(env, self, "x", v);
}
double GeometryNatives::rect_get_right(Env* env, Obj* self) { return Get(env, self, "x") + Get(env, self, "width"); }
void GeometryNatives::rect_set_right(Env* env, Obj* self, double v) { Put(env, self, "width", v - Get(env, self, "x")); }
double GeometryNatives::rect_get_top(Env* env, Obj* self) { return Get(env, self, "y"); }
void GeometryNatives::rect_set_top(Env* env, Obj* self, double v)
{
    Put(env, self, "height", Get(env, self, "height") + Get(env, self, "y") - v);
    Put(env, self, "y", v);
}
double GeometryNatives::rect_get_bottom(Env* env, Obj* self) { return Get(env, self, "y") + Get(env, self, "height"); }
void GeometryNatives::rect_set_bottom(Env* env, Obj* self, double v) { Put(env, self, "height", v - Get(env, self, "y")); }

ScriptObject* GeometryNatives::rect_get_topLeft(Env* env, Obj* self) { return NewPoint(env, Get(env, self, "x"), Get(env, self, "y")); }
void GeometryNatives::rect_set_topLeft(Env* env, Obj* self, Obj* p)
{
    const double x = Get(env, p, "x"), y = Get(env, p, "y");
    rect_set_left(env, self, x);
    rect_set_top(env, self, y);
}
ScriptObject* GeometryNatives::rect_get_bottomRight(Env* env, Obj* self)
{
    return NewPoint(env, rect_get_right(env, self), rect_get_bottom(env, self));
}
void GeometryNatives::rect_set_bottomRight(Env* env, Obj* self, Obj* p)
{
    const double x = Get(env, p, "x"), y = Get(env, p, "y");
    rect_set_right(env, self, x);
    rect_set_bottom(env, self, y);
}
ScriptObject* GeometryNatives::rect_get_size(Env* env, Obj* self)
{
    return NewPoint(env, Get(env, self, "width"), Get(env, self, "height"));
}
void GeometryNatives::rect_set_size(Env* env, Obj* self, Obj* p)
{
    const double w = Get(env, p, "x"), h = Get(env, p, "y");
    Put(env, self, "width", w);
    Put(env, self, "height", h);
}

ScriptObject* GeometryNatives::rect_clone(Env* env, Obj* self) { return NewRect(env, ReadRect(env, self)); }
bool GeometryNatives::rect_isEmpty(Env* env, Obj* self) { return Empty(ReadRect(env, self)); }
void GeometryNatives::rect_setEmpty(Env* env, Obj* self) { WriteRect(env, self, Rect{0, 0, 0, 0}); }

void GeometryNatives::rect_inflate(Env* env, Obj* self, double dx, double dy)
{
    const Rect r = ReadRect(env, self);
    WriteRect(env, self, Rect{r.x - dx, r.y - dy, r.w + 2 * dx, r.h + 2 * dy});
}
void GeometryNatives::rect_inflatePoint(Env* env, Obj* self, Obj* p)
{
    const double dx = Get(env, p, "x"), dy = Get(env, p, "y");
    rect_inflate(env, self, dx, dy);
}
void GeometryNatives::rect_offset(Env* env, Obj* self, double dx, double dy)
{
    Put(env, self, "x", Get(env, self, "x") + dx);
    Put(env, self, "y", Get(env, self, "y") + dy);
}
void GeometryNatives::rect_offsetPoint(Env* env, Obj* self, Obj* p)
{
    const double dx = Get(env, p, "x"), dy = Get(env, p, "y");
    rect_offset(env, self, dx, dy);
}

bool GeometryNatives::rect_contains(Env* env, Obj* self, double x, double y)
{
    // The left and top edges are inside, the right and bottom ones outside.
    const Rect r = ReadRect(env, self);
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}
bool GeometryNatives::rect_containsPoint(Env* env, Obj* self, Obj* p)
{
    const double x = Get(env, p, "x"), y = Get(env, p, "y");
    return rect_contains(env, self, x, y);
}
bool GeometryNatives::rect_containsRect(Env* env, Obj* self, Obj* other)
{
    const Rect o = ReadRect(env, other);
    const Rect r = ReadRect(env, self);
    // An empty rectangle lies in none.
    if (Empty(o) || Empty(r))
        return false;
    return o.x >= r.x && o.y >= r.y && o.x + o.w <= r.x + r.w && o.y + o.h <= r.y + r.h;
}

namespace {

Rect Overlap(const Rect& a, const Rect& b)
{
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    const Rect r{x0, y0, x1 - x0, y1 - y0};
    return Empty(a) || Empty(b) || Empty(r) ? Rect{0, 0, 0, 0} : r;
}

} // namespace

ScriptObject* GeometryNatives::rect_intersection(Env* env, Obj* self, Obj* other)
{
    const Rect o = ReadRect(env, other);
    return NewRect(env, Overlap(ReadRect(env, self), o));
}
bool GeometryNatives::rect_intersects(Env* env, Obj* self, Obj* other)
{
    const Rect o = ReadRect(env, other);
    return !Empty(Overlap(ReadRect(env, self), o));
}
ScriptObject* GeometryNatives::rect_union(Env* env, Obj* self, Obj* other)
{
    const Rect o = ReadRect(env, other);
    const Rect r = ReadRect(env, self);
    // An empty side adds nothing.
    if (Empty(r))
        return NewRect(env, o);
    if (Empty(o))
        return NewRect(env, r);
    const double x0 = std::min(r.x, o.x), y0 = std::min(r.y, o.y);
    const double x1 = std::max(r.x + r.w, o.x + o.w), y1 = std::max(r.y + r.h, o.y + o.h);
    return NewRect(env, Rect{x0, y0, x1 - x0, y1 - y0});
}
bool GeometryNatives::rect_equals(Env* env, Obj* self, Obj* other)
{
    const Rect o = ReadRect(env, other);
    const Rect r = ReadRect(env, self);
    return r.x == o.x && r.y == o.y && r.w == o.w && r.h == o.h;
}
void GeometryNatives::rect_setTo(Env* env, Obj* self, double x, double y, double w, double h)
{
    WriteRect(env, self, Rect{x, y, w, h});
}
void GeometryNatives::rect_copyFrom(Env* env, Obj* self, Obj* other) { WriteRect(env, self, ReadRect(env, other)); }
String* GeometryNatives::rect_toString(Env* env, Obj* self)
{
    static const char* const names[] = {"x", "y", "width", "height"};
    static const char* const shown[] = {"x", "y", "w", "h"};
    return Described(env, self, names, shown, 4);
}

// ---- Matrix

ScriptObject* GeometryNatives::matrix_clone(Env* env, Obj* self)
{
    const Affine m = ReadMatrix(env, self);
    const double v[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
    return Construct(env, "kestrel.geom.Matrix", v, 6);
}
void GeometryNatives::matrix_identity(Env* env, Obj* self) { WriteMatrix(env, self, Affine{1, 0, 0, 1, 0, 0}); }
void GeometryNatives::matrix_setTo(Env* env, Obj* self, double a, double b, double c, double d, double tx, double ty)
{
    WriteMatrix(env, self, Affine{a, b, c, d, tx, ty});
}
void GeometryNatives::matrix_copyFrom(Env* env, Obj* self, Obj* m) { WriteMatrix(env, self, ReadMatrix(env, m)); }
void GeometryNatives::matrix_translate(Env* env, Obj* self, double dx, double dy)
{
    Put(env, self, "tx", Get(env, self, "tx") + dx);
    Put(env, self, "ty", Get(env, self, "ty") + dy);
}
void GeometryNatives::matrix_scale(Env* env, Obj* self, double sx, double sy)
{
    const Affine m = ReadMatrix(env, self);
    WriteMatrix(env, self, Affine{m.a * sx, m.b * sy, m.c * sx, m.d * sy, m.tx * sx, m.ty * sy});
}
void GeometryNatives::matrix_rotate(Env* env, Obj* self, double q)
{
    const Affine m = ReadMatrix(env, self);
    const double cs = std::cos(q), sn = std::sin(q);
    WriteMatrix(env, self,
                Affine{cs * m.a - sn * m.b, sn * m.a + cs * m.b, cs * m.c - sn * m.d, sn * m.c + cs * m.d,
                       cs * m.tx - sn * m.ty, sn * m.tx + cs * m.ty});
}
void GeometryNatives::matrix_concat(Env* env, Obj* self, Obj* other)
{
    const Affine o = ReadMatrix(env, other);
    const Affine m = ReadMatrix(env, self);
    Affine r{m.a * o.a, 0, 0, m.d * o.d, m.tx * o.a + o.tx, m.ty * o.d + o.ty};
    // The shear terms only when there is shear: the common scale-and-move case does less.
    if (m.b != 0 || m.c != 0 || o.b != 0 || o.c != 0) {
        r.a += m.b * o.c;
        r.d += m.c * o.b;
        r.b += m.a * o.b + m.b * o.d;
        r.c += m.c * o.a + m.d * o.c;
        r.tx += m.ty * o.c;
        r.ty += m.tx * o.b;
    }
    WriteMatrix(env, self, r);
}
void GeometryNatives::matrix_invert(Env* env, Obj* self)
{
    const Affine m = ReadMatrix(env, self);
    Affine r{};
    if (m.b == 0 && m.c == 0) {
        r.a = 1 / m.a;
        r.d = 1 / m.d;
        r.tx = -r.a * m.tx;
        r.ty = -r.d * m.ty;
    } else {
        const double det = m.a * m.d - m.b * m.c;
        if (det == 0) {
            r = Affine{1, 0, 0, 1, 0, 0};
        } else {
            const double k = 1 / det;
            r.a = m.d * k;
            r.b = -m.b * k;
            r.c = -m.c * k;
            r.d = m.a * k;
            r.ty = -(r.b * m.tx + r.d * m.ty);
            r.tx = -(r.a * m.tx + r.c * m.ty);
        }
    }
    WriteMatrix(env, self, r);
}
void GeometryNatives::matrix_createBox(Env* env, Obj* self, double sx, double sy, double rotation, double tx,
                                       double ty)
{
    const double cs = std::cos(rotation), sn = std::sin(rotation);
    WriteMatrix(env, self, Affine{cs * sx, sn * sy, -sn * sx, cs * sy, tx, ty});
}
ScriptObject* GeometryNatives::matrix_transformPoint(Env* env, Obj* self, Obj* p)
{
    const double x = Get(env, p, "x"), y = Get(env, p, "y");
    const Affine m = ReadMatrix(env, self);
    return NewPoint(env, m.a * x + m.c * y + m.tx, m.d * y + m.b * x + m.ty);
}
ScriptObject* GeometryNatives::matrix_deltaTransformPoint(Env* env, Obj* self, Obj* p)
{
    const double x = Get(env, p, "x"), y = Get(env, p, "y");
    const Affine m = ReadMatrix(env, self);
    return NewPoint(env, m.a * x + m.c * y, m.d * y + m.b * x);
}

namespace {

void PutVector(MethodEnv* env, ScriptObject* v, double x, double y, double z)
{
    Put(env, Checked(env, v), "x", x);
    Put(env, v, "y", y);
    Put(env, v, "z", z);
}

} // namespace

void GeometryNatives::matrix_copyRowTo(Env* env, Obj* self, uint32_t row, Obj* v)
{
    const Affine m = ReadMatrix(env, self);
    if (row == 0)
        PutVector(env, v, m.a, m.c, m.tx);
    else if (row == 1)
        PutVector(env, v, m.b, m.d, m.ty);
    else if (row == 2)
        PutVector(env, v, 0, 0, 1);
}
void GeometryNatives::matrix_copyColumnTo(Env* env, Obj* self, uint32_t column, Obj* v)
{
    const Affine m = ReadMatrix(env, self);
    if (column == 0)
        PutVector(env, v, m.a, m.b, 0);
    else if (column == 1)
        PutVector(env, v, m.c, m.d, 0);
    else if (column == 2)
        PutVector(env, v, m.tx, m.ty, 1);
}
void GeometryNatives::matrix_copyRowFrom(Env* env, Obj* self, uint32_t row, Obj* v)
{
    if (row > 1)
        return;
    const double x = Get(env, v, "x"), y = Get(env, v, "y"), z = Get(env, v, "z");
    Put(env, self, row == 0 ? "a" : "b", x);
    Put(env, self, row == 0 ? "c" : "d", y);
    Put(env, self, row == 0 ? "tx" : "ty", z);
}
void GeometryNatives::matrix_copyColumnFrom(Env* env, Obj* self, uint32_t column, Obj* v)
{
    if (column > 2)
        return;
    static const char* const first[] = {"a", "c", "tx"};
    static const char* const second[] = {"b", "d", "ty"};
    const double x = Get(env, v, "x"), y = Get(env, v, "y");
    Put(env, self, first[column], x);
    Put(env, self, second[column], y);
}
String* GeometryNatives::matrix_toString(Env* env, Obj* self) { return Described(env, self, kMatrixFields, kMatrixFields, 6); }

// ---- ColorTransform

namespace {

constexpr const char* kColorFields[] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                                        "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset"};

} // namespace

void GeometryNatives::color_concat(Env* env, Obj* self, Obj* second)
{
    double o[8], m[8];
    for (int i = 0; i < 8; ++i)
        o[i] = Get(env, second, kColorFields[i]);
    for (int i = 0; i < 8; ++i)
        m[i] = Get(env, self, kColorFields[i]);
    // The second transform applies first: its offsets are scaled by this one's multipliers.
    for (int i = 0; i < 4; ++i) {
        Put(env, self, kColorFields[4 + i], m[4 + i] + o[4 + i] * m[i]);
        Put(env, self, kColorFields[i], m[i] * o[i]);
    }
}

uint32_t GeometryNatives::color_get_rgb(Env* env, Obj* self)
{
    auto byte = [&](const char* name) { return uint32_t(AvmCore::integer_d(Get(env, self, name))) & 0xFF; };
    return (byte("redOffset") << 16) | (byte("greenOffset") << 8) | byte("blueOffset");
}

void GeometryNatives::color_set_rgb(Env* env, Obj* self, uint32_t rgb)
{
    // The colour replaces the channels: no multiplier is left, the offsets are its bytes.
    Put(env, self, "redOffset", double((rgb >> 16) & 0xFF));
    Put(env, self, "greenOffset", double((rgb >> 8) & 0xFF));
    Put(env, self, "blueOffset", double(rgb & 0xFF));
    Put(env, self, "redMultiplier", 0);
    Put(env, self, "greenMultiplier", 0);
    Put(env, self, "blueMultiplier", 0);
}

String* GeometryNatives::color_toString(Env* env, Obj* self) { return Described(env, self, kColorFields, kColorFields, 8); }

}  // namespace kestrel_api
