// kestrel.ui: the Mouse (showing and hiding the pointer, its shape, cursors made of bitmaps),
// MouseCursorData, Keyboard and Multitouch. Their state is the display list's: the view
// reads it when it chooses the cursor.
#pragma once

#include <cstdint>
#include <memory>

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

// What Mouse does with the pointer's shape, through a delegate the machine's component factory
// makes for the class object. The player's sets the display list's pointer; a worker's player
// has no pointer, and its delegate supports nothing.
class MouseCursorDelegate {
public:
    MouseCursorDelegate() = default;
    virtual ~MouseCursorDelegate() = default;
    MouseCursorDelegate(const MouseCursorDelegate&) = delete;
    MouseCursorDelegate& operator=(const MouseCursorDelegate&) = delete;

    virtual bool SupportsCursor(corvex::MethodEnv* env);
    // Checks every frame before anything is stored; a cursor of that name is replaced, the
    // cursor in force is not changed.
    virtual void RegisterCursor(corvex::MethodEnv* env, corvex::String* name, MouseCursorDataObject* cursorData);
    // Whether the name was registered; the pointer goes back to "auto" when it was in force.
    virtual bool UnregisterCursor(corvex::MethodEnv* env, corvex::String* name);
    // A registered name, or one of "auto", "arrow", "button", "hand", "ibeam".
    virtual void SetCursor(corvex::MethodEnv* env, corvex::String* name);
    virtual bool SupportsNativeCursor(corvex::MethodEnv* env);
};

class WorkerMouseCursorDelegate final : public MouseCursorDelegate {
public:
    bool SupportsCursor(corvex::MethodEnv*) override { return false; }
    // What a worker registers is not even looked at.
    void RegisterCursor(corvex::MethodEnv*, corvex::String*, MouseCursorDataObject*) override {}
    bool UnregisterCursor(corvex::MethodEnv*, corvex::String*) override { return false; }
    void SetCursor(corvex::MethodEnv*, corvex::String*) override {}
    bool SupportsNativeCursor(corvex::MethodEnv*) override { return false; }
};

// The Mouse class object: its cursor natives go through the delegate it asks the machine's
// component factory for when it is made.
class MouseClass : public NativeClassOf<corvex::ScriptObject> {
public:
    explicit MouseClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(MouseClass))) MouseClass(cvtable);
    }

    static void show(corvex::MethodEnv* env, MouseClass* self);
    static void hide(corvex::MethodEnv* env, MouseClass* self);
    static bool get_supportsCursor(corvex::MethodEnv* env, MouseClass* self);
    static bool get_supportsNativeCursor(corvex::MethodEnv* env, MouseClass* self);
    static corvex::String* get_cursor(corvex::MethodEnv* env, MouseClass* self);
    static void set_cursor(corvex::MethodEnv* env, MouseClass* self, corvex::String* name);
    static void registerCursor(corvex::MethodEnv* env, MouseClass* self, corvex::String* name,
                               MouseCursorDataObject* cursor);
    static bool unregisterCursor(corvex::MethodEnv* env, MouseClass* self, corvex::String* name);

    MouseCursorDelegate* delegate() const { return m_delegate.get(); }

private:
    std::unique_ptr<MouseCursorDelegate> m_delegate;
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
