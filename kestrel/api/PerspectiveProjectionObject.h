// A perspective as scripts see it: a field of view, the centre the lines of sight meet in and
// the focal length the two give. It stands alone, or speaks for the projection of the display
// object it was read from (transform.perspectiveProjection); then it writes the node's
// projection and keeps a copy of the last values, which stay readable once the node is gone.
#pragma once

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

class SObject;
namespace corvex {
class GC;
class GCWeakReference;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;

class PerspectiveProjectionObject : public corvex::ScriptObject {
public:
    PerspectiveProjectionObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    struct Values {
        double fieldOfView = 0.9599310885968813; // radians: 55 degrees
        float centreX = 250, centreY = 250;       // pixels
        float halfWidth = 250;                    // half the viewport, pixels
    };

    // From now on speaks for the owner's node projection.
    void bind(DisplayObjectObject* owner);
    // The bound node's projection when it has one, else the object's own values.
    Values active() const;
    void setActive(const Values& v);
    // The node's projection as these values (false when it has none), and the values given to
    // it (made when missing); the node is marked changed.
    static bool read(SObject* node, Values* out);
    static void write(SObject* node, const Values& v);

    static void ctor(corvex::MethodEnv* env, PerspectiveProjectionObject* self);
    static double get_fieldOfView(corvex::MethodEnv* env, PerspectiveProjectionObject* self);
    static void set_fieldOfView(corvex::MethodEnv* env, PerspectiveProjectionObject* self, double value);
    static double get_focalLength(corvex::MethodEnv* env, PerspectiveProjectionObject* self);
    static void set_focalLength(corvex::MethodEnv* env, PerspectiveProjectionObject* self, double value);
    static corvex::ScriptObject* get_projectionCenter(corvex::MethodEnv* env, PerspectiveProjectionObject* self);
    static void set_projectionCenter(corvex::MethodEnv* env, PerspectiveProjectionObject* self,
                                     corvex::ScriptObject* point);
    // The perspective as a matrix in pixels: points as row vectors, w taken from z.
    static corvex::ScriptObject* toMatrix3D(corvex::MethodEnv* env, PerspectiveProjectionObject* self);

    // transform.perspectiveProjection of a display object: its own projection (a root's
    // default one made on demand) bound to it, or null; and the values copied onto its node
    // (null takes its projection away).
    static corvex::ScriptObject* ofDisplayObject(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void setOfDisplayObject(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);

private:
    SObject* boundNode() const;
    Values own_;
    corvex::GCWeakReference* owner_ = nullptr;
};

using PerspectiveProjectionClass = NativeClassOf<PerspectiveProjectionObject>;

} // namespace kestrel_api
