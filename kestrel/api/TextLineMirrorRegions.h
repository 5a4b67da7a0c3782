// kestrel.text.engine.TextLineMirrorRegion: a rectangle of a text line over the atoms of an
// element (or group) that names an event mirror. The line passes the mouse events that reach
// it over the rectangle on to the mirror, with mouseOver and mouseOut of its own as the mouse
// enters and leaves.
#pragma once

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class MethodEnv;
}

namespace kestrel_api {

class ContentElementObject;
class TextLineObject;

class TextLineMirrorRegionObject : public corvex::ScriptObject {
public:
    TextLineMirrorRegionObject(corvex::VTable* vtable, corvex::ScriptObject* delegate)
        : ScriptObject(vtable, delegate) {}
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // A new region, made by a line (scripts cannot construct one).
    static TextLineMirrorRegionObject* Make(corvex::MethodEnv* env);

    TextLineObject* textLine = nullptr;
    TextLineMirrorRegionObject* nextRegion = nullptr;
    TextLineMirrorRegionObject* previousRegion = nullptr;
    corvex::ScriptObject* mirror = nullptr;
    ContentElementObject* element = nullptr;
    corvex::ScriptObject* bounds = nullptr;  // a Rectangle in the line's pixels, shared by the regions of one box
    bool hovered = false;

    using Env = corvex::MethodEnv;
    using Self = TextLineMirrorRegionObject;
    static corvex::ScriptObject* get_textLine(Env* env, Self* self);
    static corvex::ScriptObject* get_nextRegion(Env* env, Self* self);
    static corvex::ScriptObject* get_previousRegion(Env* env, Self* self);
    static corvex::ScriptObject* get_mirror(Env* env, Self* self);
    static corvex::ScriptObject* get_bounds(Env* env, Self* self);
    // IllegalOperationError 2160 once the line is no longer valid.
    static corvex::ScriptObject* get_element(Env* env, Self* self);
};

class TextLineMirrorRegionClass : public corvex::ClassClosure {
public:
    explicit TextLineMirrorRegionClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    // ArgumentError 2012 unless a line makes the region.
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
