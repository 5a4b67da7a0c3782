/*
 * Translates between the perspective a script sets, an angle with a centre in pixels, and the
 * projection a display node keeps, a focal length with a centre in twips. Getters work on the
 * snapshot from active(), which lays the bound node's projection over own_; the setters change one
 * part of such a snapshot and pass it whole to setActive(). Half the viewport is no script
 * property: it is taken from the node's stage at each read and write. ofDisplayObject() ties a new
 * object to its display object by a weak reference, while setOfDisplayObject() just copies values.
 */
#include "kestrel/api/PerspectiveProjectionObject.h"

#include <cmath>
#include <numbers>

#include "gc/GC.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/Matrix3DObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Half the viewport a node's projection spans: its list's stage, or 500 pixels across.
float HalfWidth(SObject* node)
{
    const DisplayList* list = node ? node->GetDisplayList() : nullptr;
    if (!list || list->stageRect.IsEmpty())
        return 250;
    // One division both halves the width and turns twips into pixels: at 20 twips a pixel, a stage
    // 11000 twips wide gives 11000 / 40 = 275.
    return float(list->stageRect.xmax - list->stageRect.xmin) / float(2 * kTwipsPerPixel);
}

float FocalLength(const PerspectiveProjectionObject::Values& v)
{
    // Half the viewport and the focal length are the legs of a right triangle whose angle is half
    // the field of view: 250 / tan(27.5 degrees) is about 480.25. An angle of 0 would divide by
    // zero, which the range check in set_fieldOfView prevents.
    return float(double(v.halfWidth) / std::tan(v.fieldOfView / 2));
}


} // namespace

// Without a projection, out is left untouched; active() relies on that by filling it with own_
// first.
bool PerspectiveProjectionObject::read(SObject* node, Values* out)
{
    const PerspectiveProjection* p = node ? node->Aux().projection.get() : nullptr;
    if (!p)
        return false;
    out->halfWidth = HalfWidth(node);
    // The inverse of FocalLength. A focal length of 0 has no usable angle, so the field of view
    // already in out stays.
    if (p->focalLength > 0)
        out->fieldOfView = 2 * std::atan(double(out->halfWidth) / double(p->focalLength));
    out->centreX = float(p->centerX / kTwipsPerPixel);
    out->centreY = float(p->centerY / kTwipsPerPixel);
    return true;
}

void PerspectiveProjectionObject::write(SObject* node, const Values& v)
{
    PerspectiveProjection* p = node->EnsureProjection();
    Values placed = v;
    // The angle is what carries over, not the focal length: 55 degrees taken from a 500 pixel
    // viewport and written to a node on a 1000 pixel stage gives about 960.5 instead of 480.25.
    placed.halfWidth = HalfWidth(node);
    p->focalLength = FocalLength(placed);
    p->centerX = float(v.centreX * kTwipsPerPixel);
    p->centerY = float(v.centreY * kTwipsPerPixel);
    node->Modify(SObject::kChanged);
}

SObject* PerspectiveProjectionObject::boundNode() const
{
    // Null when the object was never bound, when its owner has been collected, or when the owner
    // has no node; callers then fall back on own_.
    auto* owner = owner_ ? static_cast<DisplayObjectObject*>(owner_->get()) : nullptr;
    return owner ? owner->node : nullptr;
}

bool PerspectiveProjectionObject::gcTrace(GC* gc, size_t cursor)
{
    // Marks the weak reference itself, which does not keep the display object alive. Once, at the
    // first cursor, is enough.
    if (cursor == 0)
        gc->markItem(owner_);
    return ScriptObject::gcTrace(gc, cursor);
}

void PerspectiveProjectionObject::bind(DisplayObjectObject* owner)
{
    GC* gc = GC::getGC(this);
    // The collector has to learn of a pointer stored into an existing object, hence the barrier
    // instead of a plain assignment.
    GC::writeBarrier(gc, this, &owner_, owner ? gc->getWeakReference(owner) : nullptr);
    read(boundNode(), &own_);
}

PerspectiveProjectionObject::Values PerspectiveProjectionObject::active() const
{
    Values v = own_;
    // Refreshes only the copy: own_ changes in bind(), setActive() and ctor(), not when a value is
    // merely read.
    read(boundNode(), &v);
    return v;
}

void PerspectiveProjectionObject::setActive(const Values& v)
{
    own_ = v;
    // A node whose projection was taken away is not given one back by an old script view of it.
    SObject* node = boundNode();
    if (node && node->Aux().projection) {
        write(node, v);
        // Read back so that own_ holds what the node really keeps, with its float rounding and its
        // stage's half width.
        read(node, &own_);
    }
}

void PerspectiveProjectionObject::ctor(MethodEnv*, PerspectiveProjectionObject* self) { self->own_ = Values(); }

double PerspectiveProjectionObject::get_fieldOfView(MethodEnv*, PerspectiveProjectionObject* self)
{
    return self->active().fieldOfView * 180 / std::numbers::pi;
}

void PerspectiveProjectionObject::set_fieldOfView(MethodEnv* env, PerspectiveProjectionObject* self, double value)
{
    // Written as a negated range so that NaN is refused too; both ends are excluded.
    if (!(value > 0 && value < 180)) CallerTop(env)->throwArgumentError(PlayerErrorId::kInvalidFieldOfView);
    Values v = self->active();
    v.fieldOfView = value * std::numbers::pi / 180;
    self->setActive(v);
}

double PerspectiveProjectionObject::get_focalLength(MethodEnv*, PerspectiveProjectionObject* self)
{
    return FocalLength(self->active());
}

void PerspectiveProjectionObject::set_focalLength(MethodEnv* env, PerspectiveProjectionObject* self, double value)
{
    if (!(value > 0) || !std::isfinite(value))
        CallerTop(env)->throwArgumentError1(PlayerErrorId::kInvalidFocalLength, env->core()->doubleToString(value));
    // The field of view that spans half the viewport at that distance.
    const float w = self->active().halfWidth, f = float(value);
    // With a half width of 250, a focal length of 250 gives 2 * atan(1), or 90 degrees. Only the
    // angle is stored, so the focal length read later follows the viewport.
    set_fieldOfView(env, self, 2 * std::atan(double(w) / double(f)) * 180 / std::numbers::pi);
}

ScriptObject* PerspectiveProjectionObject::get_projectionCenter(MethodEnv* env, PerspectiveProjectionObject* self)
{
    const Values v = self->active();
    // The point is made from a snapshot: changing its x or y does nothing until it is assigned
    // back.
    return Top(env)->constructPoint(v.centreX, v.centreY);
}

void PerspectiveProjectionObject::set_projectionCenter(MethodEnv* env, PerspectiveProjectionObject* self,
                                                       ScriptObject* point)
{
    Top(env)->checkNull(point, "point");
    Toplevel* t = env->toplevel();
    AvmCore* core = env->core();
    Values v = self->active();
    // Read by name as public properties and converted by the script rules for numbers, so an
    // undefined coordinate becomes NaN.
    v.centreX = float(AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("x"))));
    v.centreY = float(AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("y"))));
    self->setActive(v);
}

ScriptObject* PerspectiveProjectionObject::toMatrix3D(MethodEnv* env, PerspectiveProjectionObject* self) {
    const Values v = self->active();
    // The unit perspective of the field of view, widened to half the viewport: the focal
    // length on the diagonal.
    Matrix44 m;
    m.Perspective(true, 1, 1, v.fieldOfView);
    // For the defaults 1 / tan(27.5 degrees), about 1.921, times 250 gives 480.25. The projection
    // centre plays no part in this matrix.
    m.Scale(false, v.halfWidth, v.halfWidth, 1);
    return Matrix3DObject::make(env, m);
}

ScriptObject* PerspectiveProjectionObject::ofDisplayObject(MethodEnv* env, DisplayObjectObject* self)
{
    SObject* node = self->ensureNode();
    if (!node)
        return nullptr;
    // A movie's root has a default projection, made now; other objects may have none.
    if (!node->Aux().projection && (node->kind != kCharRoot || !SObject::FindPerspectiveProjection(node)))
        return nullptr;
    ClassClosure* cls = Top(env)->findClassByName("kestrel.geom.PerspectiveProjection");
    Atom argv[1] = {nullObjectAtom};
    auto* made = static_cast<PerspectiveProjectionObject*>(atomPtr(cls->construct(0, argv)));
    // Must follow construction, because ctor() resets own_ to the defaults and would wipe the
    // values copied here.
    made->bind(self);
    return made;
}

void PerspectiveProjectionObject::setOfDisplayObject(MethodEnv*, DisplayObjectObject* self, ScriptObject* value)
{
    SObject* node = self->ensureNode();
    if (!node)
        return;
    if (!value) {
        // A node that had no projection is not marked changed.
        if (node->Aux().projection) {
            node->ClearProjection();
            node->Modify(SObject::kChanged);
        }
        return;
    }
    // The script signature admits nothing but a PerspectiveProjection here.
    write(node, static_cast<PerspectiveProjectionObject*>(value)->active());
}

} // namespace kestrel_api
