// Events and their dispatchers as scripts see them. A dispatcher keeps its listeners by
// type, phase (capture or target/bubble) and priority, in registration order; a dispatch
// runs the capture, target and bubble phases along the display objects' parents.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"


namespace corvex {

class GCWeakReference;
class String;
}

namespace kestrel_api {

class EventObject : public corvex::ScriptObject {
public:
    enum Phase : int32_t { kCapturing = 1, kAtTarget = 2, kBubbling = 3 };

    EventObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~EventObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    corvex::String* type() const { return m_type; }
    void setType(corvex::String* type);
    corvex::ScriptObject* target() const { return m_target; }
    void setTarget(corvex::ScriptObject* target);
    corvex::ScriptObject* currentTarget() const { return m_currentTarget; }
    void setCurrentTarget(corvex::ScriptObject* target);

    bool bubbles = false;
    bool cancelable = false;
    int32_t phase = kAtTarget;
    bool stopPropagation = false;
    bool stopImmediate = false;
    bool defaultPrevented = false;

private:
    corvex::String* m_type = nullptr;
    corvex::ScriptObject* m_target = nullptr;
    corvex::ScriptObject* m_currentTarget = nullptr;
};

class EventDispatcherObject : public corvex::ScriptObject {
public:
    // Nested dispatches of one object beyond this many give Error 2094.
    static constexpr uint16_t kMaxDispatchDepth = 256;

    EventDispatcherObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~EventDispatcherObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // True when a new registration was stored; errors as the script method.
    bool addEventListener(corvex::String* type, corvex::ScriptObject* listener, bool useCapture, int32_t priority,
                          bool useWeakReference);
    void removeEventListener(corvex::String* type, corvex::ScriptObject* listener, bool useCapture);
    // Whether a live listener for the type is registered (either phase).
    bool hasListeners(corvex::String* type);
    // Whether this object or one it would dispatch through has such a listener.
    bool willTrigger(corvex::String* type);
    // Dispatches the event from this object (the three phases for display objects);
    // false when a listener prevented its default.
    bool dispatch(EventObject* event);
    // A progress event of this type from this object; the counts are clamped to 0 ..
    // 2147483647, what the event's script properties hold.
    bool dispatchProgressEvent(const char* type, int64_t loaded, int64_t total);
    // The listeners of this object for the event's phase, highest priority first.
    void invokeListeners(EventObject* event);

    // Display objects dispatch along their parents.
    virtual bool isDisplayObject() const { return false; }
    virtual EventDispatcherObject* dispatchParent() const { return nullptr; }

private:
    struct Entry {
        corvex::String* type;            // interned; counted
        corvex::ScriptObject* function;  // strong functions and closures (weak closures too); counted
        corvex::GCWeakReference* weak;           // weak functions that are not closures
        int32_t priority;
        bool capture;
    };
    static corvex::ScriptObject* resolve(const Entry& e);
    static bool sameListener(const Entry& e, corvex::ScriptObject* listener);
    void purge();
    void release(Entry& e);

    std::vector<Entry> m_entries;
    uint16_t m_dispatchDepth = 0;
    bool m_overflowReported = false;
};

class EventClass : public corvex::ClassClosure {
public:
    explicit EventClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
    // A plain event made from C++: (type, bubbles, cancelable).
    static EventObject* make(corvex::ClassClosure* eventClass, corvex::String* type, bool bubbles, bool cancelable);

    static void ctor(corvex::MethodEnv* env, EventObject* self, corvex::String* type, bool bubbles, bool cancelable);
    static corvex::String* get_type(corvex::MethodEnv* env, EventObject* self);
    static bool get_bubbles(corvex::MethodEnv* env, EventObject* self);
    static bool get_cancelable(corvex::MethodEnv* env, EventObject* self);
    static corvex::Atom get_target(corvex::MethodEnv* env, EventObject* self);
    static corvex::Atom get_currentTarget(corvex::MethodEnv* env, EventObject* self);
    static uint32_t get_eventPhase(corvex::MethodEnv* env, EventObject* self);
    static void stopPropagation(corvex::MethodEnv* env, EventObject* self);
    static void stopImmediatePropagation(corvex::MethodEnv* env, EventObject* self);
    static void preventDefault(corvex::MethodEnv* env, EventObject* self);
    static bool isDefaultPrevented(corvex::MethodEnv* env, EventObject* self);
};

class EventDispatcherClass : public corvex::ClassClosure {
public:
    explicit EventDispatcherClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    static void addEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type,
                                 corvex::ScriptObject* listener, bool useCapture, int32_t priority,
                                 bool useWeakReference);
    static void removeEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type,
                                    corvex::ScriptObject* listener, bool useCapture);
    static bool dispatchEventFunction(corvex::MethodEnv* env, EventDispatcherObject* self, EventObject* event);
    static bool hasEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type);
    static bool willTrigger(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type);
};

}  // namespace kestrel_api
