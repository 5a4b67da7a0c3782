// kestrel.ui: the Mouse (showing and hiding the pointer, its shape, cursors made of bitmaps),
// MouseCursorData, Keyboard and Multitouch. Their state is the display list's: the view
// reads it when it chooses the cursor.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

// The images, hot spot and rate of a cursor to register.
class MouseCursorDataObject : public corvex::ScriptObject {
public:
    MouseCursorDataObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~MouseCursorDataObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static corvex::ScriptObject* get_data(corvex::MethodEnv* env, MouseCursorDataObject* self);
    static void set_data(corvex::MethodEnv* env, MouseCursorDataObject* self, corvex::ScriptObject* data);
    static double get_frameRate(corvex::MethodEnv* env, MouseCursorDataObject* self);
    static void set_frameRate(corvex::MethodEnv* env, MouseCursorDataObject* self, double rate);
    static corvex::ScriptObject* get_hotSpot(corvex::MethodEnv* env, MouseCursorDataObject* self);
    static void set_hotSpot(corvex::MethodEnv* env, MouseCursorDataObject* self, corvex::ScriptObject* point);

    double hotX = 0;
    double hotY = 0;
    double frameRate = 0;
    // A Vector.<BitmapData>, or null.
    corvex::ScriptObject* data = nullptr;
};

using MouseCursorDataClass = NativeClassOf<MouseCursorDataObject>;

struct MouseNatives {
    static void show(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void hide(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_supportsCursor(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_supportsNativeCursor(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::String* get_cursor(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_cursor(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name);
    static void registerCursor(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name,
                               MouseCursorDataObject* cursor);
    static bool unregisterCursor(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* name);
};

// The stage's mouseLock.
struct StageMouseLockNatives {
    static bool get_mouseLock(corvex::MethodEnv* env, corvex::ScriptObject* stage);
    static void set_mouseLock(corvex::MethodEnv* env, corvex::ScriptObject* stage, bool lock);
};

struct KeyboardNatives {
    static bool get_capsLock(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_numLock(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool isAccessible(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::String* get_physicalKeyboardType(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_hasVirtualKeyboard(corvex::MethodEnv* env, corvex::ClassClosure* cls);
};

struct MultitouchNatives {
    static corvex::String* get_inputMode(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_inputMode(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* mode);
    static bool get_supportsTouchEvents(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_supportsGestureEvents(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static corvex::Atom get_supportedGestures(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static int32_t get_maxTouchPoints(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_mapTouchToMouse(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void set_mapTouchToMouse(corvex::MethodEnv* env, corvex::ClassClosure* cls, bool map);
};

}  // namespace kestrel_api
