// Events and their dispatchers as scripts see them. A dispatcher keeps its listeners by
// type, phase (capture or target/bubble) and priority, in registration order; a dispatch
// runs the capture, target and bubble phases along the display objects' parents.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kestrel/api/ListenerIndex.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"

class PlayerAvmCore;
class PlayerCodeContext;
class ScriptPlayer;
class SecurityContext;
struct GeolocationReading;

namespace corvex {

class ArrayObject;
class AvmCore;
class GCWeakReference;
class StackTrace;
class String;
}

namespace kestrel_api {

struct TextInputRecord;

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
    EventDispatcherObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~EventDispatcherObject() override;
    // The context of the movie code that made this dispatcher (null for the player's own
    // objects): whose uncaughtError listeners hear the errors nobody heard here.
    PlayerCodeContext* creationContext() const { return m_creationContext; }
    // Keeps the call stack that made this object, when the machine gives one, for the reports
    // of its errors that nobody heard: made by the objects whose failures come later (sockets,
    // loaders, streams, sounds).
    void CaptureCreationStackTrace();
    corvex::StackTrace* creationStackTrace() const { return m_creationStackTrace; }
    // What the events of this object name as their target: the dispatcher it was made for,
    // else itself.
    corvex::ScriptObject* effectiveTarget() { return m_target ? m_target : this; }
    // The display object whose parents the events of this object pass: this one, or the one
    // it works for; null for neither.
    EventDispatcherObject* displayTarget();
    void setOwner(corvex::ScriptObject* target);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // True when a new registration was stored; errors as the script method. `env` is the
    // script call that registers it (null from native code).
    bool addEventListener(corvex::String* type, corvex::ScriptObject* listener, bool useCapture, int32_t priority,
                          bool useWeakReference, corvex::MethodEnv* env = nullptr);
    void removeEventListener(corvex::String* type, corvex::ScriptObject* listener, bool useCapture);
    // Whether a live listener for the type is registered (either phase). With `accessCheck`
    // (what scripts ask), a LoaderInfo counts its target-phase listeners only when the calling
    // code may reach the sandbox of the code that registered them.
    bool hasListeners(corvex::String* type, bool accessCheck = false);
    // The same for an interned type.
    bool hasListenersOfInterned(corvex::String* type, bool accessCheck = false);
    // Whether this object or one it would dispatch through has such a listener.
    bool willTrigger(corvex::String* type, bool accessCheck = false);
    // Drops every listener and what was kept of this object for the reports of its errors: the
    // object is used again as if new.
    void RemoveAllEventListeners();
    // Drops the listeners registered by the code of `movie` (the movie goes: its listeners on
    // objects that stay, the stage's above all, must not run on).
    void RemoveListenersOfMovie(const ScriptPlayer* movie);
    // The live listeners of this object for the touch and proximity types, and for the gesture
    // types.
    int32_t GetTouchListenerCount();
    int32_t GetGestureListenerCount();
    // The sandboxes of the code that registered the live listeners of the interned type, once
    // each (null: the player's own).
    std::vector<const SecurityContext*> listenerSandboxesOf(const corvex::String* type);
    // False when no dispatcher anywhere has a listener for the interned type: then no event
    // of it needs making, nor any walk over objects that might hear it.
    static bool anyoneMayListenFor(const corvex::String* type);
    // The registrations made since the first one made while the machine's sampler sampled,
    // those still registered and alive, in registration order; none before that.
    struct SampledRegistration {
        corvex::String* type;
        corvex::ScriptObject* listener;
    };
    std::vector<SampledRegistration> listenersSeenBySampler();
    // Whether the duplicate test of the (interned) type's listeners for the phase is a hash.
    bool listenersIndexed(const corvex::String* type, bool useCapture) const;
    size_t bytesUsed() const override;
    // The interned string of a type the player names, found without making a string when it
    // is interned already.
    static corvex::String* internedType(corvex::AvmCore* core, const char* typeName);
    // Dispatches the event from this object (the three phases for display objects);
    // false when a listener prevented its default.
    bool dispatch(EventObject* event);

    // ---- the events the player sends
    // Each one does nothing while scripts cannot run, and makes no event when neither this
    // object nor one the event would pass listens for the type. It builds the event of the
    // player API's class, dispatches it through the phases and keeps the caller clear of the
    // errors of making it (they go to the uncaught-error path; only the end of a run, which
    // ends everything, passes through). The answer is whether a listener prevented the
    // event's default (false when nothing was dispatched).
    bool canDispatchEvents() const;
    bool DispatchSimpleEvent(const char* type, bool bubbles = false, bool cancelable = false);
    // The same on this display object, then on every object below it, each before its
    // children; the objects are picked before any listener runs, so a listener that moves
    // them changes nothing of this pass.
    void DispatchSimpleEventToSubtree(const char* type, bool bubbles = false, bool cancelable = false);
    // A plain (type, false, false) event for this object's own listeners alone, at the target
    // phase, with `target` (null: the one this object works for) as its target and current target.
    void DispatchTargetEvent(const char* type, corvex::ScriptObject* target = nullptr);
    void DispatchThrottleEvent(const char* type, const char* state, double targetFrameRate);
    // The pointer and key events of an interactive object (nothing for another): the point is
    // in stage twips, made local to this object.
    struct PointerState {
        double stageTwipsX = 0;
        double stageTwipsY = 0;
        bool ctrlKey = false;
        bool altKey = false;
        bool shiftKey = false;
        bool buttonDown = false;
        int32_t delta = 0;
        // Set while the pointer is locked: only its movement counts, the local point is 0, 0.
        bool locked = false;
        double movementX = 0;
        double movementY = 0;
    };
    EventObject* CreateMouseEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* relatedObject,
                                  const PointerState& pointer);
    bool DispatchMouseEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* relatedObject,
                            const PointerState& pointer);
    // A contact of a touch screen or a stylus (the touch and proximity events of an interactive
    // object; nothing for another). The point is in stage twips, made local to this object.
    struct TouchPoint {
        int32_t id = 0;
        bool primary = false;
        double stageTwipsX = 0;
        double stageTwipsY = 0;
        // The contact's size in pixels and its pressure (0 .. 1); NaN when the device tells none.
        double sizeX = std::numeric_limits<double>::quiet_NaN();
        double sizeY = std::numeric_limits<double>::quiet_NaN();
        double pressure = std::numeric_limits<double>::quiet_NaN();
        bool ctrlKey = false;
        bool altKey = false;
        bool shiftKey = false;
        bool commandKey = false;
        bool controlKey = false;
        // Milliseconds since the device started; NaN when it tells none.
        double timestamp = std::numeric_limits<double>::quiet_NaN();
        // "pen", "eraser" or "unknown"; null when the device tells nothing of the kind.
        const char* intent = nullptr;
        bool canceled = false;
    };
    bool DispatchTouchEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* relatedObject,
                            const TouchPoint& touch);
    // A gesture at an interactive object (nothing for another); the points in stage twips. The
    // type picks the class: "gestureTwoFingerTap" a GestureEvent, "gesturePressAndTap" a
    // PressAndTapGestureEvent (with the tap's point), the others a TransformGestureEvent (with
    // the change since the last event of the gesture).
    struct GestureState {
        const char* phase = "all";  // "all", "begin", "update" or "end"
        double stageTwipsX = 0;
        double stageTwipsY = 0;
        double scaleX = 1;
        double scaleY = 1;
        double rotation = 0;  // degrees
        double offsetX = 0;   // pixels
        double offsetY = 0;
        double velocity = 0;
        double tapStageTwipsX = 0;
        double tapStageTwipsY = 0;
        bool ctrlKey = false;
        bool altKey = false;
        bool shiftKey = false;
        bool commandKey = false;
        bool controlKey = false;
    };
    bool DispatchGestureEvent(const char* type, bool bubbles, bool cancelable, const GestureState& gesture);
    bool DispatchKeyboardEvent(const char* type, bool bubbles, bool cancelable, uint32_t charCode, uint32_t keyCode,
                               uint32_t keyLocation, bool ctrlKey, bool altKey, bool shiftKey);
    // A focus event of an interactive object (nothing for another). A related object of a
    // sandbox this one's may not reach is not named: the event says only that there is one.
    bool DispatchFocusEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* relatedObject,
                            bool shiftKey, uint32_t keyCode);
    bool DispatchTimerEvent(const char* type, bool bubbles = false, bool cancelable = false);
    bool DispatchContextMenuEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* mouseTarget,
                                  corvex::ScriptObject* contextMenuOwner);
    // The counts are clamped to 0 .. 2147483647, what the event's script properties hold;
    // "outputProgress" makes an OutputProgressEvent (bytesPending, bytesTotal).
    bool DispatchProgressEvent(const char* type, int64_t loaded, int64_t total, bool bubbles = false,
                               bool cancelable = false);
    bool DispatchFullScreenEvent(const char* type, bool bubbles, bool cancelable, bool fullScreen, bool interactive);
    // `record`, when given, goes onto the event before it is dispatched.
    bool DispatchTextEvent(const char* type, bool bubbles, bool cancelable, corvex::String* text,
                           const TextInputRecord* record = nullptr);
    bool DispatchDataEvent(const char* type, bool bubbles, bool cancelable, corvex::String* data);
    bool DispatchSampleDataEvent(const char* type, bool bubbles, bool cancelable, double position,
                                 corvex::ScriptObject* data);
    // (type, bubbles, cancelable, status) with the response's URL and headers (an Array of
    // URLRequestHeader) when given; `redirected` when both URLs are given and differ before
    // their queries.
    bool DispatchHTTPStatusEvent(const char* type, bool bubbles, bool cancelable, int32_t status,
                                 corvex::String* requestUrl, corvex::String* responseUrl,
                                 corvex::ScriptObject* responseHeaders = nullptr);

    bool DispatchActivityEvent(const char* type, bool bubbles, bool cancelable, bool activating);
    bool DispatchSyncEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* changeList);
    bool DispatchShaderEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* bitmapData,
                             corvex::ScriptObject* byteArray, corvex::ScriptObject* vector);
    bool DispatchGameInputEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* device);
    // The render state of a video ("accelerated", "software", "unavailable"); the codec text
    // (UTF-8, may be null) is told to root movies of version 13 on.
    bool DispatchVideoEvent(const char* type, bool bubbles, bool cancelable, const char* status, const char* codecInfo);
    bool DispatchStageVideoEvent(const char* type, bool bubbles, bool cancelable, const char* status,
                                 const char* colorSpace, const char* codecInfo);
    // A video texture's render state; the codec text (UTF-8, may be null) is told whenever given.
    bool DispatchVideoTextureEvent(const char* type, bool bubbles, bool cancelable, const char* status,
                                   const char* colorSpace, const char* codecInfo);
    // The sound's output device changed; the reason is "deviceChange" or "userSelection".
    bool DispatchAudioOutputChangeEvent(const char* type, bool bubbles, bool cancelable, const char* reason);
    // "stageVideoAvailability" from the stage; the reason is told to root movies of version 20
    // on, the driver to those of version 26 on (either may be null).
    bool DispatchStageVideoAvailabilityEvent(const char* availability, const char* reason, const char* driver);
    bool DispatchAVStatusEvent(const char* type, bool bubbles, bool cancelable, const char* notificationType,
                               int32_t result, corvex::String* description);
    bool DispatchAVHTTPStatusEvent(const char* type, bool bubbles, bool cancelable, int32_t status,
                                   corvex::String* responseUrl, corvex::ScriptObject* responseHeaders);
    // The events of adaptive media streams and their sources. A switch's description is UTF-8:
    // none gives the empty string, one that is no valid UTF-8 null.
    bool DispatchAVPlayStateEvent(const char* type, bool bubbles, bool cancelable, int32_t state);
    bool DispatchAVStreamSwitchEvent(const char* type, bool bubbles, bool cancelable, double time, int32_t switchType,
                                     int32_t bitrate, const char* description, int32_t userData);
    bool DispatchAVDictionaryDataEvent(const char* type, bool bubbles, bool cancelable,
                                       corvex::ScriptObject* dictionary, double time);
    bool DispatchAVPauseAtPeriodEndEvent(const char* type, bool bubbles, bool cancelable, int32_t userData);
    bool DispatchAVManifestLoadEvent(const char* type, bool bubbles, bool cancelable, int32_t result, int32_t userData,
                                     double duration, int32_t handle);
    bool DispatchAVLoadInfoEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* loadInfo);
    // A stream's data message: its time in seconds and the {handler, args} object.
    bool DispatchNetDataEvent(const char* type, bool bubbles, bool cancelable, double timestamp,
                              corvex::ScriptObject* info);
    // A monitor hears of a new script stream ("netStreamCreate").
    bool DispatchNetMonitorEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* netStream);
    // A captured stage frame: where it went, its checksum and presentation time.
    bool DispatchStageCaptureEvent(const char* type, bool bubbles, bool cancelable, corvex::String* url,
                                   uint32_t checksum, double pts);
    // An accelerometer reading; the event's constructor takes the time first.
    bool DispatchAccelerometerEvent(const char* type, bool bubbles, bool cancelable, double x, double y, double z,
                                    double timestamp);
    // A geolocation reading; the event's constructor takes the time first, then the reading's
    // values in their order.
    bool DispatchGeolocationEvent(const char* type, bool bubbles, bool cancelable, const GeolocationReading& reading);
    // "imeStartComposition", through which a listener may hand over the client that shows
    // what is composed: that client (null when none); never nested.
    corvex::ScriptObject* DispatchIMEStartComposition();

    // The error events. Nobody listening, the event is offered to the movie's "uncaughtError"
    // listeners and, when none of them prevents it, reported on the trace output as unhandled
    // (Error 2044 with the event's class and text).
    bool DispatchErrorEvent(const char* type, bool bubbles, bool cancelable, corvex::String* text, int32_t errorId);
    bool DispatchErrorEventText(const char* type, bool bubbles, bool cancelable, corvex::String* text);
    bool DispatchErrorEventById(const char* type, bool bubbles, bool cancelable, int32_t errorId);
    // The text is the id's message and, when a URL is given, " URL: " and the URL.
    bool DispatchIOErrorEvent(const char* type, bool bubbles, bool cancelable, int32_t errorId, corvex::String* url);
    // "securityError" with the id's message, %1 .. %3 filled in.
    bool DispatchSecurityErrorEvent(int32_t errorId, corvex::String* a1 = nullptr, corvex::String* a2 = nullptr,
                                    corvex::String* a3 = nullptr);
    // A NetStatusEvent with `info`; one of level "error" that nobody hears is reported.
    bool DispatchNetStatusEvent(const char* type, bool bubbles, bool cancelable, corvex::ScriptObject* info);
    // A StatusEvent (code, level); one of level "error" that nobody hears is reported.
    bool DispatchStatusEvent(const char* type, bool bubbles, bool cancelable, corvex::String* code,
                             corvex::String* level);
    // An error thrown in code the player called later: nothing without an error; an error that
    // is not an object halts the player (no script can make sense of the state it left).
    bool DispatchAsyncErrorEvent(const char* type, bool bubbles, bool cancelable, corvex::String* text,
                                 const corvex::Atom* error);
    // The listeners of this object for the event's phase, highest priority first. What a
    // listener throws goes to the uncaught-error path, or is dropped with `dropErrors` (the
    // uncaught-error listeners themselves: a failing one must not be told of its own error).
    void invokeListeners(EventObject* event, bool dropErrors = false);

    // Display objects dispatch along their parents.
    virtual bool isDisplayObject() const { return false; }
    virtual EventDispatcherObject* dispatchParent() const { return nullptr; }
    // A listener of the (interned) type was registered, by the script call `env` (or null).
    virtual void listenerAdded(corvex::MethodEnv* env, corvex::String* internedType) { (void)env, (void)internedType; }
    // A listener of the (interned) type was removed by removeEventListener.
    virtual void listenerRemoved(corvex::String* internedType) { (void)internedType; }
    // Whether this object is on the stage's display list, whose touch listener counts hold its own.
    virtual bool onStageList() const { return false; }
    // Objects that pass the events they hear on to others: whether they take events of the
    // (interned) type beyond their own listeners, and what they do with one after their own
    // listeners heard it.
    virtual bool forwardsEventsOf(corvex::String* internedType) { (void)internedType; return false; }
    virtual void forwardEvent(EventObject* event) { (void)event; }

private:
    // addEventListener without its hook: true when stored, with the type as interned.
    bool registerListener(corvex::String* type, corvex::ScriptObject* listener, bool useCapture, int32_t priority,
                          bool useWeakReference, corvex::String** interned);
    struct Entry {
        corvex::String* type;            // interned; counted
        corvex::ScriptObject* function;  // strong functions and closures (weak closures too); counted
        corvex::GCWeakReference* weak;           // weak functions that are not closures
        int32_t priority;
        uint16_t typeBucket;  // of the registrations' count, see ListenerTypeBucket
        uint8_t touchGroup;   // which touch listener count it is in, see TouchGroupOf
        bool capture;
        // The sandbox and movie of the registering code; null for the player's own.
        std::shared_ptr<SecurityContext> context;
        const ScriptPlayer* movie;  // compared only, never followed
        ListenerIdentity identity;
    };
    // The hash that answers the duplicate test of one type and phase once it has many listeners.
    struct IndexedList {
        const corvex::String* type;  // interned; held by the list's entries (no index stays empty)
        bool capture;
        std::unique_ptr<ListenerIndex> index;
    };
    // A registration as the sampler sees it: it keeps nothing alive.
    struct SampledListener {
        corvex::String* type;  // held by the registration's entry, which outlives this record
        bool capture;
        corvex::GCWeakReference* listener;  // what the registration holds
        ListenerIdentity identity;
        const ScriptPlayer* movie;
    };
    IndexedList* indexOf(const corvex::String* type, bool capture);
    // The index of the type and phase made from their live listeners; null when memory ran out.
    IndexedList* buildIndex(corvex::String* type, bool capture);
    void dropIndex(const IndexedList* indexed);
    static corvex::ScriptObject* resolve(const Entry& e);
    // The listeners' calls of invokeListeners.
    void invokeOwnListeners(EventObject* event, bool dropErrors);
    void callListeners(EventObject* event, bool dropErrors);
    // The capture, target and bubble phases along the `n` parents of `chain`.
    void runPhases(EventObject* event, corvex::ArrayObject* chain, uint32_t n);
    // The next object of a dispatch from a display object of sandbox `origin`: the parent of
    // `at`, unless it is of a sandbox that `origin` and it may not both script.
    EventDispatcherObject* chainParent(EventDispatcherObject* at, const SecurityContext* origin);
    static bool sameListener(const Entry& e, corvex::ScriptObject* listener);
    void purge();
    void release(Entry& e);
    // The last registration of a broadcast type that counts went: this object leaves its list.
    void leaveBroadcastList(const corvex::String* type);
    // Adds `delta` to the touch listener count of the group, here and on the stage's list.
    void countTouchListener(uint8_t group, int32_t delta);

    std::vector<Entry> m_entries;
    std::vector<IndexedList> m_indexes;
    std::unique_ptr<std::vector<SampledListener>> m_samplingList;
    corvex::ScriptObject* m_target = nullptr;  // counted
    PlayerCodeContext* m_creationContext = nullptr;  // lives as long as the core
    corvex::StackTrace* m_creationStackTrace = nullptr;
    uint16_t m_dispatchDepth = 0;
    uint32_t m_listenerResets = 0;  // raised by each RemoveAllEventListeners
    bool m_overflowReported = false;
    int32_t m_touchListeners = 0;
    int32_t m_gestureListeners = 0;
    uint32_t m_purgedAtSweep = 0;  // the collector's sweep count at the last purge
    // The registrations of each broadcast type (by the player's broadcast kind) that put this
    // object on that type's list; it leaves the list when its count falls back to 0.
    static constexpr int kBroadcastCountKinds = 8;
    int32_t m_broadcastCounts[kBroadcastCountKinds] = {};

protected:
    // This object joins (`joins`) or leaves the stage's display list: its counts go with it.
    void moveTouchListenerCounts(bool joins);
};

// The event types of gestures, in the order Multitouch.supportedGestures names them.
constexpr int kGestureEventTypeCount = 6;
extern const char* const kGestureEventTypes[kGestureEventTypeCount];

// Whether the listeners of `at` may be told of `other`: both belong to one movie's sandbox, or
// each may script the other. Objects of no movie (off the list, or no display objects) are the
// player's own and reachable.
bool EventObjectsMutuallyReachable(PlayerAvmCore* core, corvex::ScriptObject* at, corvex::ScriptObject* other);
// The sandbox of a dispatcher: that of the movie whose code made it (for a display object placed
// by a timeline, its own movie's); null for the player's own objects.
SecurityContext* SandboxOfDispatcher(PlayerAvmCore* core, corvex::ScriptObject* object);
// Either sandbox may read the other's content (`scripting`: may script it, a refusal reported);
// null stands for the player's own, which reaches everything.
bool SecurityContextsMutuallyReachable(const SecurityContext* a, const SecurityContext* b, bool scripting);
// Sets the event's public Boolean `name` when the event has such a property; errors on the way
// are dropped. Runs inside a script call.
void SetEventBooleanIfPresent(PlayerAvmCore* core, EventObject* event, const char* name, bool value);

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
    static corvex::String* formatToString(corvex::MethodEnv* env, EventObject* self, corvex::String* className,
                                          int32_t restc, const corvex::Atom* restv);
};

class EventDispatcherClass : public corvex::ClassClosure {
public:
    explicit EventDispatcherClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    static void ctor(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::Atom target);
    static void addEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type,
                                 corvex::ScriptObject* listener, bool useCapture, int32_t priority,
                                 bool useWeakReference);
    static void removeEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type,
                                    corvex::ScriptObject* listener, bool useCapture);
    static bool dispatchEventFunction(corvex::MethodEnv* env, EventDispatcherObject* self, EventObject* event);
    static bool hasEventListener(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type);
    static bool willTrigger(corvex::MethodEnv* env, EventDispatcherObject* self, corvex::String* type);
    // An "httpResponseStatus" event with the headers of `headers` (lines "name: value" between
    // CR LF pairs) dispatched from self; whatever the parse or a listener throws is dropped.
    static void dispatchHttpStatusEvent(corvex::MethodEnv* env, EventDispatcherObject* self, uint32_t status,
                                        bool redirected, corvex::String* responseURL, corvex::String* headers);
    // s without its leading and trailing spaces and tabs.
    static corvex::String* trimHeaderValue(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* s);
};

}  // namespace kestrel_api
