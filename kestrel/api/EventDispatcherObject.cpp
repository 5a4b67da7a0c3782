/*
 * Keeps the event listeners of script objects, carries events to them through the capturing,
 * target and bubbling phases, and builds the events the player itself sends. Registrations go
 * through registerListener into m_entries with interned type strings, so later lookups compare
 * pointers instead of text. A player event starts in one of the Dispatch methods, whose shared
 * helpers ask willTrigger first, construct the event and hand it to dispatch; dispatch fixes the
 * parent chain, runPhases walks it and callListeners runs the functions by priority. Error events
 * nobody hears are offered to the uncaught-error listeners and then reported as text. Several
 * counts and indexes shadow m_entries, so while the object lives an entry passes through release
 * before it is erased.
 */
#include "kestrel/api/EventDispatcherObject.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "base/DebugAssert.h"
#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TextEventObject.h"
#include "kestrel/api/UncaughtErrors.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/DeviceSensors.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/StackTrace.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

// TouchGroupOf walks this whole array, so a name added here is counted as a gesture type at once.
// The array's size is fixed by kGestureEventTypeCount, which has to grow with it.
const char* const kGestureEventTypes[kGestureEventTypeCount] = {
    "gestureSwipe", "gestureZoom", "gesturePan", "gestureRotate", "gestureTwoFingerTap", "gesturePressAndTap"};

namespace {

// A field that holds a counted reference inside this collected object.
template <class T> void SetCounted(T** slot, T* value) { corvex::GC::writeBarrierRC(slot, value); }

// How many listeners of all dispatchers are registered for the types of each bucket (the
// interned type's address picks it; types may share one). A bucket at 0 means nobody anywhere
// listens for its types, so an event of one needs no walk up a display list. The table
// outlives every machine and counts those of every thread: a count is never below what one
// machine registered.
constexpr size_t kListenerTypeBuckets = 1024;
// Static storage starts the counters at zero. registerListener raises a bucket, release and the
// destructor lower it. A decrement left out costs needless chain walks; one too many could make
// willTrigger answer no although somebody listens.
std::atomic<uint32_t> g_listenerTypeCounts[kListenerTypeBuckets];

// The top ten bits of the product pick the bucket: 64 - 54 = 10 bits give 0 to 1023, which matches
// kListenerTypeBuckets, so the table's size and the shift change together. The address is what is
// hashed, so the type must be interned; an equal string at another address would usually land
// elsewhere.
uint16_t ListenerTypeBucket(const String* type) {
    const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(type)) >> 4;
    return uint16_t((a * 0x9E3779B97F4A7C15ull) >> 54);
}

// A true answer may come from another type that shares the bucket or from another machine, so
// callers treat it as "perhaps" and look further. Only false is final. Relaxed order is enough
// because a thread still sees the increments it made itself.
bool AnyoneListensFor(const String* type) {
    return g_listenerTypeCounts[ListenerTypeBucket(type)].load(std::memory_order_relaxed) != 0;
}

// The touch listener counts (touch and proximity types, gesture types) a listener of the type
// is in.
enum TouchGroup : uint8_t { kNoTouchGroup, kTouchGroup, kGestureGroup };

// Compares text against 15 touch names and then the gesture names, which is why it runs once per
// registration: the answer is kept in Entry::touchGroup and release reads it from there.
uint8_t TouchGroupOf(const String* type)
{
    static const char* const kTouchTypes[] = {
        "touchBegin",    "touchEnd",     "touchMove",     "touchOver",      "touchOut",
        "touchRollOver", "touchRollOut", "touchTap",      "proximityBegin", "proximityEnd",
        "proximityMove", "proximityOut", "proximityOver", "proximityRollOut", "proximityRollOver"};
    for (const char* name : kTouchTypes)
        if (type->equalsLatin1(name)) return kTouchGroup;
    for (const char* name : kGestureEventTypes)
        if (type->equalsLatin1(name)) return kGestureGroup;
    return kNoTouchGroup;
}

// The function a sampled registration holds, null once it is gone (a weak closure whose
// receiver was collected is gone too).
ScriptObject* SampledFunction(corvex::GCWeakReference* ref) {
    // A weak reference to a method closure can still yield the closure object after the closure's
    // receiver has gone, so isAlive is asked as well as the reference.
    auto* fn = static_cast<ScriptObject*>(ref->get());
    MethodClosure* closure = fn ? fn->asMethodClosure() : nullptr;
    return closure && !closure->isAlive() ? nullptr : fn;
}

// These four types reach listeners by way of the player's broadcast lists. registerListener and
// leaveBroadcastList both test with this function, so joining and leaving follow the same set.
bool IsFrameBroadcastType(const String* type)
{
    return type->equalsLatin1("enterFrame") || type->equalsLatin1("frameConstructed") ||
           type->equalsLatin1("exitFrame") || type->equalsLatin1("render");
}

} // namespace

// ---- events

EventObject::~EventObject()
{
    // Plain assignments, not SetCounted: the sweep may already have freed what the fields point
    // to, so no count is touched here.
    m_type = nullptr;
    m_target = nullptr;
    m_currentTarget = nullptr;
}

// The event's own references are marked in the first step alone; later cursors belong to the base
// class. A new counted field of the event needs a mark here, or the collector could free what it
// holds.
bool EventObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(m_type);
        gc->markItem(m_target);
        gc->markItem(m_currentTarget);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

// The three setters go through the reference-counting write barrier. Assigning the fields directly
// would leave the counts wrong and hide the store from a collection that is under way.
void EventObject::setType(String* type) { SetCounted(&m_type, type); }
void EventObject::setTarget(ScriptObject* target) { SetCounted(&m_target, target); }
void EventObject::setCurrentTarget(ScriptObject* target) { SetCounted(&m_currentTarget, target); }

EventClass::EventClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* EventClass::create(VTable* cvtable)
{
    // The collector supplies the memory and placement new builds the object in it, so the size
    // passed has to be that of the concrete class. createInstance below follows the same pattern
    // for the instances.
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(EventClass))) EventClass(cvtable);
}

ScriptObject* EventClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(EventObject)))
        EventObject(cls->ivtable(), cls->prototypePtr());
}

// Slot 0 of argv is the receiver, left null for a construct call, and is not counted: four slots
// are filled but 3 is passed. The type must not be null here, since toAtom is called on it before
// the constructor's own check could run.
EventObject* EventClass::make(ClassClosure* eventClass, String* type, bool bubbles, bool cancelable)
{
    Atom argv[4] = {nullObjectAtom, type->toAtom(), bubbles ? trueAtom : falseAtom, cancelable ? trueAtom : falseAtom};
    return static_cast<EventObject*>(atomPtr(eventClass->construct(3, argv)));
}

void EventClass::ctor(MethodEnv* env, EventObject* self, String* type, bool bubbles, bool cancelable)
{
    Top(env)->checkNull(type, "type");
    // Interning is what lets callListeners compare the event's type with an entry's by pointer. An
    // event whose type was set to a string that is not interned would match no listener.
    self->setType(env->core()->internString(type));
    self->bubbles = bubbles;
    self->cancelable = cancelable;
}

String* EventClass::get_type(MethodEnv*, EventObject* self) { return self->type(); }
bool EventClass::get_bubbles(MethodEnv*, EventObject* self) { return self->bubbles; }
bool EventClass::get_cancelable(MethodEnv*, EventObject* self) { return self->cancelable; }

// No target yet reads as null, not undefined. dispatchEventFunction uses the same unset state to
// tell a fresh event from one that has travelled.
Atom EventClass::get_target(MethodEnv*, EventObject* self)
{
    return self->target() ? self->target()->toAtom() : nullObjectAtom;
}

Atom EventClass::get_currentTarget(MethodEnv*, EventObject* self)
{
    return self->currentTarget() ? self->currentTarget()->toAtom() : nullObjectAtom;
}

uint32_t EventClass::get_eventPhase(MethodEnv*, EventObject* self) { return uint32_t(self->phase); }
void EventClass::stopPropagation(MethodEnv*, EventObject* self) { self->stopPropagation = true; }

// Both flags are needed: callListeners reads stopImmediate to end the current object's listeners,
// while runPhases reads stopPropagation to end the walk over the chain.
void EventClass::stopImmediatePropagation(MethodEnv*, EventObject* self)
{
    self->stopImmediate = true;
    self->stopPropagation = true;
}

void EventClass::preventDefault(MethodEnv*, EventObject* self)
{
    // On an event that cannot be cancelled the call has no effect, so dispatch still answers true
    // for it.
    if (self->cancelable)
        self->defaultPrevented = true;
}

bool EventClass::isDefaultPrevented(MethodEnv*, EventObject* self) { return self->defaultPrevented; }

// Builds the text piece by piece from the named public properties, read through the ordinary
// property lookup, so getters of a subclass run. With class name "Event" and names type and
// bubbles the result looks like [Event type="init" bubbles=false]. Names are interned from
// whatever atoms the script passed.
String* EventClass::formatToString(MethodEnv* env, EventObject* self, String* className, int32_t restc,
                                   const Atom* restv) {
    AvmCore* core = env->core();
    Toplevel* top = env->toplevel();
    String* quote = core->internConstantStringLatin1("\"");
    String* text = String::concat(core, core->internConstantStringLatin1("["),
                                  className ? className : core->internConstantStringLatin1("null"));
    for (int32_t i = 0; i < restc; ++i) {
        String* name = core->intern(restv[i]);
        const Atom value = top->getpublicproperty(self->toAtom(), name);
        String* shown = core->string(value);
        // Quotes go round real strings only. A null string has the string kind too, and without
        // the second test it would be shown as a quoted "null".
        if (atomKind(value) == kStringType && !isNull(value))
            shown = String::concat(core, String::concat(core, quote, shown), quote);
        text = String::concat(core, text, core->internConstantStringLatin1(" "));
        text = String::concat(core, String::concat(core, text, name), core->internConstantStringLatin1("="));
        text = String::concat(core, text, shown);
    }
    return String::concat(core, text, core->internConstantStringLatin1("]"));
}

// ---- dispatchers

EventDispatcherObject::EventDispatcherObject(VTable* vtable, ScriptObject* delegate)
    : ScriptObject(vtable, delegate),
      m_creationContext(static_cast<PlayerToplevel*>(vtable->toplevel)->callerCodeContext()) {}

// The bucket number stored in the entry is used because the type string itself may already be
// freed; e.type is tested but not read through. Without this the global counts would stay raised
// for the rest of the process and willTrigger would lose its quick exit for those types.
EventDispatcherObject::~EventDispatcherObject()
{
    // Run by the sweep, when what the entries count may be gone already: the counts are
    // left, the collector frees what nothing else holds.
    for (const Entry& e : m_entries)
        if (e.type) g_listenerTypeCounts[e.typeBucket].fetch_sub(1, std::memory_order_relaxed);
    m_entries.clear();
    m_creationStackTrace = nullptr;
    m_target = nullptr;
}

void EventDispatcherObject::setOwner(ScriptObject* target) { corvex::GC::writeBarrierRC(&m_target, target); }

void EventDispatcherObject::CaptureCreationStackTrace() {
    // Null where the machine keeps no frames for the running code.
    corvex::GC::writeBarrier(gc(), this, &m_creationStackTrace, core()->newStackTrace());
}

// Entries hold their pointers inside a vector the collector does not know, so each one is marked
// by hand. The sampling list marks the weak reference objects, not the functions behind them, and
// so does not keep a listener alive.
bool EventDispatcherObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        for (const Entry& e : m_entries) {
            gc->markItem(e.type);
            gc->markItem(e.function);
            gc->markItem(e.weak);
        }
        if (m_samplingList)
            for (const SampledListener& r : *m_samplingList) gc->markItem(r.listener);
        gc->markItem(m_creationStackTrace);
        gc->markItem(m_target);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

// Keeps this object's count and, while it is on the stage list, the player's stage-wide count in
// step. Delta is 1 from registerListener and -1 from release. The stage-wide part relies on
// moveTouchListenerCounts being called when the object enters or leaves that list.
void EventDispatcherObject::countTouchListener(uint8_t group, int32_t delta)
{
    if (group == kNoTouchGroup) return;
    (group == kTouchGroup ? m_touchListeners : m_gestureListeners) += delta;
    if (onStageList()) {
        PlayerAvmCore::TouchListenerCounts& list = static_cast<PlayerAvmCore*>(core())->stageTouchListeners;
        (group == kTouchGroup ? list.touch : list.gesture) += delta;
    }
}

// Carries the object's whole share in or out at once. With two touch listeners and one gesture
// listener, joining adds 2 and 1 to the stage's counts and leaving takes the same 2 and 1 away.
void EventDispatcherObject::moveTouchListenerCounts(bool joins)
{
    PlayerAvmCore::TouchListenerCounts& list = static_cast<PlayerAvmCore*>(core())->stageTouchListeners;
    const int32_t sign = joins ? 1 : -1;
    list.touch += sign * m_touchListeners;
    list.gesture += sign * m_gestureListeners;
}

// Purging first lets weak listeners that a sweep has collected drop out of the count, since
// release lowers it.
int32_t EventDispatcherObject::GetTouchListenerCount()
{
    purge();
    return m_touchListeners;
}

int32_t EventDispatcherObject::GetGestureListenerCount()
{
    purge();
    return m_gestureListeners;
}

// The pointer leads into m_indexes and is good only until that vector grows or shrinks. The type
// must be interned, because it is compared by address.
EventDispatcherObject::IndexedList* EventDispatcherObject::indexOf(const String* type, bool capture) {
    for (IndexedList& i : m_indexes)
        if (i.type == type && i.capture == capture) return &i;
    return nullptr;
}

// Called when a list has reached the threshold, before the new listener is added, so the index
// starts with the live listeners already registered. Those that no longer resolve are left out.
EventDispatcherObject::IndexedList* EventDispatcherObject::buildIndex(String* type, bool capture) {
    m_indexes.push_back({type, capture, std::make_unique<ListenerIndex>()});
    IndexedList* indexed = &m_indexes.back();
    for (const Entry& e : m_entries)
        if (e.type == type && e.capture == capture && resolve(e) && !indexed->index->Add(e.identity)) {
            // Without memory for all of them the scan stays: slower, never wrong.
            dropIndex(indexed);
            return nullptr;
        }
    return indexed;
}

// The position is worked out from the pointer, so the argument must point into m_indexes as it
// stands now. Erasing shifts the later elements and makes other pointers into the vector stale.
void EventDispatcherObject::dropIndex(const IndexedList* indexed) {
    m_indexes.erase(m_indexes.begin() + (indexed - m_indexes.data()));
}

// Undoes what registerListener counted and lets go of the references, but leaves the emptied entry
// in the vector; the caller erases it, and a null type marks it for that. The type guard also
// means a second call on the same entry lowers no count again. Broadcast lists are not handled
// here: leaveBroadcastList does that.
void EventDispatcherObject::release(Entry& e)
{
    if (e.type) {
        g_listenerTypeCounts[e.typeBucket].fetch_sub(1, std::memory_order_relaxed);
        // A weak listener collected, a movie's listeners dropped: the counts follow at once.
        countTouchListener(e.touchGroup, -1);
        // The player keeps its own number of uncaughtError listeners. registerListener raises it
        // for this type, and this is the matching step down.
        if (e.type->equalsLatin1("uncaughtError")) static_cast<PlayerAvmCore*>(core())->removeUncaughtErrorListener();
        if (IndexedList* indexed = indexOf(e.type, e.capture)) {
            indexed->index->Drop(e.identity);
            // An empty index goes: its type string may go too, and another take its address.
            if (indexed->index->count == 0) dropIndex(indexed);
        }
    }
    // The references are cleared last because the lines above still read the type, its bucket and
    // the identity.
    corvex::GC::clearRCField(&e.type);
    corvex::GC::clearRCField(&e.function);
    e.weak = nullptr;
    e.context.reset();
    e.movie = nullptr;
}

// Turns an entry into a function that can still be called, or null. Three cases: a plain function
// held weakly is asked of its weak reference, a method closure counts while its receiver lives,
// and a plain function held strongly is returned as it is.
ScriptObject* EventDispatcherObject::resolve(const Entry& e)
{
    if (e.weak)
        return static_cast<ScriptObject*>(e.weak->get());
    if (MethodClosure* c = e.function ? e.function->asMethodClosure() : nullptr)
        return c->isAlive() ? c : nullptr;
    return e.function;
}

// Method closures are compared with MethodClosure::equals, so two closure objects made for the
// same method of the same receiver can match; this is how a script removes a listener by naming
// the method again. Other functions match by address. A dead entry matches nothing.
bool EventDispatcherObject::sameListener(const Entry& e, ScriptObject* listener)
{
    ScriptObject* mine = resolve(e);
    if (!mine || !listener)
        return false;
    MethodClosure* a = mine->asMethodClosure();
    MethodClosure* b = listener->asMethodClosure();
    if (a && b)
        return MethodClosure::equals(a, b);
    return mine == listener;
}

void EventDispatcherObject::purge()
{
    // Weak listeners whose function was collected, and closures whose receiver was; only a
    // sweep makes more of them.
    const corvex::GC* gc = corvex::GC::getGC(this);
    // Nothing can have died since the last purge if no sweep ran, so repeated registrations cost
    // one comparison. While a sweep is still running the number is not noted, so the next call
    // looks again.
    if (gc->sweeps() == m_purgedAtSweep) return;
    if (!gc->isSweeping()) m_purgedAtSweep = gc->sweeps();
    auto dead = [](const Entry& e) { return resolve(e) == nullptr; };
    // Released in one pass and erased in the next: release leaves the vector's length alone, so
    // the loop's iterators stay good.
    for (Entry& e : m_entries)
        if (dead(e))
            release(e);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.type; }),
                    m_entries.end());
    if (m_samplingList)
        std::erase_if(*m_samplingList, [](const SampledListener& r) { return !SampledFunction(r.listener); });
}

// Split in two so that the shared pointer and other locals of registerListener are destroyed
// before listenerAdded runs. A repeated registration answers false and skips the hook.
bool EventDispatcherObject::addEventListener(String* type, ScriptObject* listener, bool useCapture, int32_t priority,
                                             bool useWeakReference, MethodEnv* env)
{
    String* interned = nullptr;
    if (!registerListener(type, listener, useCapture, priority, useWeakReference, &interned))
        return false;
    // Once the registration's locals are gone: what the hook runs may throw past this frame.
    listenerAdded(env, interned);
    return true;
}

// Checks the arguments, refuses a duplicate, then stores the entry and raises the counts that
// release later lowers. The interned type goes out through the last parameter on success only.
// Order matters throughout: the throwing checks come before anything is retained, so a refused
// call leaves the object as it was.
bool EventDispatcherObject::registerListener(String* type, ScriptObject* listener, bool useCapture,
                                             int32_t priority, bool useWeakReference, String** interned)
{
    PlayerToplevel* top = static_cast<PlayerToplevel*>(toplevel());
    top->checkNull(type, "type");
    top->checkNull(listener, "listener");
    AvmCore* core = this->core();
    // The parameter is typed as an object, so that it is a function has to be tested here. The
    // error names parameter 1 and the expected type and is raised in the caller's world.
    if (!istype(listener->toAtom(), core->builtinTraits(BUILTIN_function)))
        top->callerToplevel()->throwArgumentError2(PlayerErrorId::kParameterWrongType,
                                                   core->internConstantStringLatin1("1"),
                                                   core->internConstantStringLatin1("Function"));
    // Only a frame label hears the frame it names.
    if (type->equalsLatin1("frameLabel") && !dynamic_cast<FrameLabelObject*>(effectiveTarget()))
        top->callerToplevel()->throwTypeError(PlayerErrorId::kFrameLabelListenerOnly);
    // From here on the type is compared by address with the entries and the indexes. purge then
    // clears dead listeners before the count below decides whether an index is worth building.
    type = core->internString(type);
    purge();
    // A listener registers once per type and phase, whatever the priority. A long list answers
    // through its index, which purges and removals keep to the live listeners.
    const ListenerIdentity identity = IdentityOfListener(listener);
    auto ofList = [&](const Entry& e) { return e.type == type && e.capture == useCapture; };
    IndexedList* indexed = indexOf(type, useCapture);
    // Counting is done only when there is no index yet. Entries of other types or of the other
    // phase do not count toward the threshold, since an index covers one type and one phase.
    if (!indexed && size_t(std::count_if(m_entries.begin(), m_entries.end(), ofList)) >= ListenerIndex::kThreshold)
        indexed = buildIndex(type, useCapture);
    // Without an index the check scans the entries. Priority is left out of both tests, so
    // registering a listener again with priority 10 after 0 changes nothing: the first priority
    // stays.
    auto same = [&](const Entry& e) { return ofList(e) && sameListener(e, listener); };
    if (indexed ? indexed->index->Has(identity) : std::any_of(m_entries.begin(), m_entries.end(), same)) return false;

    // The type and function stay null until they are retained below. Bucket and touch group are
    // worked out now because release and the destructor depend on the stored values.
    Entry entry{nullptr,    nullptr, nullptr, priority, ListenerTypeBucket(type), TouchGroupOf(type),
                useCapture, nullptr, nullptr, identity};
    // Records whose code registered the listener: the sandbox for the access checks in
    // callListeners and hasListenersOfInterned, the movie for RemoveListenersOfMovie. Registered
    // outside a movie, both stay null and such a listener is not filtered.
    if (ScriptPlayer* movie = top->callerMovie()) {
        entry.context = movie->securityContext;
        entry.movie = movie;
    }
    // The pointers are about to be stored in a vector with plain copies. If a mark is in progress
    // this object may have been traced already, so the collector is told to look at it again.
    corvex::GC* gc = corvex::GC::getGC(this);
    if (gc->isMarking())
        gc->barrierOnContainer(this);
    MethodClosure* closure = listener->asMethodClosure();
    // A weak method closure is kept itself, in the form makeWeak gives, and resolve asks whether
    // its receiver lives. Holding just a weak reference to the closure object would not do, as a
    // script often keeps no other reference to that object. A plain function is held through a
    // weak reference.
    if (useWeakReference && !closure) {
        entry.weak = gc->getWeakReference(listener);
    } else {
        ScriptObject* kept = useWeakReference ? closure->makeWeak() : listener;
        gcRetain(kept);
        entry.function = kept;
    }
    // Copying the entry into the vector does not count again: the one retain here and the one
    // above pair with the two clearRCField calls in release.
    gcRetain(type);
    entry.type = type;
    m_entries.push_back(entry);
    // An index that cannot take the new listener would later deny that it is registered, so it is
    // dropped and the scan takes over.
    if (indexed && !indexed->index->Add(identity)) dropIndex(indexed);
    // The sampler sees what was registered from the first registration made while it sampled.
    if (!m_samplingList && core->samplingNow()) m_samplingList = std::make_unique<std::vector<SampledListener>>();
    // The record holds a weak reference whatever kind of registration this is, so sampling does
    // not lengthen a listener's life. The function actually kept is named, which for a weak
    // closure is the form made by makeWeak.
    if (m_samplingList)
        m_samplingList->push_back({type, useCapture, gc->getWeakReference(entry.function ? entry.function : listener),
                                   identity, entry.movie});
    g_listenerTypeCounts[entry.typeBucket].fetch_add(1, std::memory_order_relaxed);
    countTouchListener(entry.touchGroup, 1);

    // The frame broadcasts reach display objects and the dispatchers made for them; frame labels
    // hear the frame they name and any dispatcher the player's activation and throttling.
    auto* player = static_cast<PlayerAvmCore*>(core);
    // displayTarget limits frame broadcasts to display objects and the dispatchers made for them.
    // The other types in this test join for whatever dispatcher registers them.
    if ((IsFrameBroadcastType(type) && displayTarget()) || type->equalsLatin1("frameLabel") ||
        type->equalsLatin1("activate") || type->equalsLatin1("deactivate") || type->equalsLatin1("throttle")) {
        corvex::StringUTF8Buffer name(type);
        const int kind = PlayerAvmCore::broadcastKindOf(name.c_str());
        // Joining is idempotent: a recycled text line that left the frame lists comes back with
        // its next listener, whatever its count says.
        player->addBroadcastListener(this, kind);
        // The count tells leaveBroadcastList when the last registration of a kind has gone. Two
        // enterFrame listeners make it 2, and the object leaves the list at the second removal.
        if (kind != PlayerAvmCore::kBroadcastRender) ++m_broadcastCounts[kind];
    } else if (type->equalsLatin1("allComplete")) {
        player->registerAllCompleteListener(this, entry.context.get());
    } else if (type->equalsLatin1("uncaughtError")) {
        player->addUncaughtErrorListener();
    }
    *interned = type;
    return true;
}

// An unknown listener is ignored. Since registerListener refuses duplicates, the first match is
// the whole work and the loop can end there. The phase must agree: a capturing registration is not
// removed by a call without useCapture.
void EventDispatcherObject::removeEventListener(String* type, ScriptObject* listener, bool useCapture)
{
    PlayerToplevel* top = static_cast<PlayerToplevel*>(toplevel());
    top->checkNull(type, "type");
    top->checkNull(listener, "listener");
    type = core()->internString(type);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& e = m_entries[i];
        if (e.type == type && e.capture == useCapture && sameListener(e, listener)) {
            // release has to come before erase, as it reads the entry to lower the counts. After
            // the erase the reference e is no longer valid, so the lines below use the local type.
            release(e);
            m_entries.erase(m_entries.begin() + ptrdiff_t(i));
            leaveBroadcastList(type);
            listenerRemoved(type);
            if (m_samplingList) {
                // This registration's record, not the first of the listener's for any type or
                // phase: the sampler is to see the registrations that stay.
                const ListenerIdentity identity = IdentityOfListener(listener);
                auto sampled =
                    std::find_if(m_samplingList->begin(), m_samplingList->end(), [&](const SampledListener& r) {
                        // The type, the phase and the identity together name one registration; the
                        // same function may be registered for several types.
                        return r.type == type && r.capture == useCapture && r.identity == identity;
                    });
                if (sampled != m_samplingList->end()) m_samplingList->erase(sampled);
            }
            return;
        }
    }
}

// Interns first and then asks the variant below, which compares addresses. Callers that already
// hold an interned string use that one directly.
bool EventDispatcherObject::hasListeners(String* type, bool accessCheck) {
    return hasListenersOfInterned(core()->internString(type), accessCheck);
}

// With the access check, and only for a LoaderInfoObject target, listeners of a sandbox the caller
// may not access are passed over. Capturing registrations, listeners without a sandbox and callers
// without a movie are not filtered. If no entry qualifies, forwardsEventsOf has the last word.
bool EventDispatcherObject::hasListenersOfInterned(String* type, bool accessCheck) {
    // Which loads another sandbox watches is that sandbox's business.
    SecurityContext* caller = nullptr;
    const bool filtered = accessCheck && dynamic_cast<LoaderInfoObject*>(effectiveTarget());
    if (filtered)
        if (ScriptPlayer* movie = static_cast<PlayerToplevel*>(toplevel())->callerMovie())
            caller = movie->securityContext.get();
    for (const Entry& e : m_entries) {
        if (e.type != type || !resolve(e)) continue;
        if (!filtered || e.capture || !caller || !e.context || caller == e.context.get() ||
            caller->CanAccess(e.context.get(), true))
            return true;
    }
    return forwardsEventsOf(type);
}

void EventDispatcherObject::RemoveListenersOfMovie(const ScriptPlayer* movie) {
    if (!movie) return;
    // As if each were removed: a dispatcher left without listeners of a broadcast type leaves its
    // list, and joins at the end with a later one.
    for (Entry& e : m_entries)
        if (e.movie == movie && e.type) {
            // leaveBroadcastList must run before release, which clears the type it needs.
            leaveBroadcastList(e.type);
            release(e);
        }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.type; }),
                    m_entries.end());
    // Records made for the movie go too, so the sampler does not list registrations that no longer
    // exist.
    if (m_samplingList) std::erase_if(*m_samplingList, [&](const SampledListener& r) { return r.movie == movie; });
}

// Called once for a registration that goes away, before or after its release. Types that are no
// broadcast return at once. A count already at 0 is left alone, so it cannot fall below zero.
void EventDispatcherObject::leaveBroadcastList(const String* type) {
    if (!IsFrameBroadcastType(type) && !type->equalsLatin1("frameLabel") && !type->equalsLatin1("activate") &&
        !type->equalsLatin1("deactivate") && !type->equalsLatin1("throttle"))
        return;
    static_assert(kBroadcastCountKinds == PlayerAvmCore::kBroadcastKinds);
    corvex::StringUTF8Buffer name(type);
    const int kind = PlayerAvmCore::broadcastKindOf(name.c_str());
    // Render registrations keep no count: the render broadcast asks each dispatcher's listeners.
    if (kind == PlayerAvmCore::kBroadcastRender || m_broadcastCounts[kind] == 0) return;
    // The object leaves the player's list only with its last registration of that kind: at a count
    // of 3 the first two calls merely lower the number.
    if (--m_broadcastCounts[kind] == 0) static_cast<PlayerAvmCore*>(core())->removeBroadcastListener(this, kind);
}

// Makes the dispatcher like one that never had a listener. It leaves the broadcast lists first,
// for render without looking at a count since none is kept, and then releases the entries so the
// global, touch and uncaught-error counts follow.
void EventDispatcherObject::RemoveAllEventListeners() {
    auto* player = static_cast<PlayerAvmCore*>(core());
    for (int kind = 0; kind < kBroadcastCountKinds; ++kind) {
        if (m_broadcastCounts[kind] != 0 || kind == PlayerAvmCore::kBroadcastRender)
            player->removeBroadcastListener(this, kind);
        m_broadcastCounts[kind] = 0;
    }
    for (Entry& e : m_entries) release(e);
    m_entries.clear();
    m_indexes.clear();
    // callListeners compares this number with the one it started with. A listener that causes this
    // reset therefore ends the dispatch running on this object, including functions already
    // gathered for the current priority.
    ++m_listenerResets;
    m_samplingList.reset();
    corvex::GC::writeBarrier(gc(), this, &m_creationStackTrace, static_cast<corvex::StackTrace*>(nullptr));
}

// Empty unless a registration was made while the sampler ran. The purge and the second look at the
// function keep collected listeners out of the answer.
std::vector<EventDispatcherObject::SampledRegistration> EventDispatcherObject::listenersSeenBySampler() {
    std::vector<SampledRegistration> out;
    if (!m_samplingList) return out;
    purge();
    for (const SampledListener& r : *m_samplingList)
        if (ScriptObject* fn = SampledFunction(r.listener)) out.push_back({r.type, fn});
    return out;
}

bool EventDispatcherObject::listenersIndexed(const String* type, bool useCapture) const {
    return std::any_of(m_indexes.begin(), m_indexes.end(),
                       [&](const IndexedList& i) { return i.type == type && i.capture == useCapture; });
}

// Counts the reserved capacity of the vectors, not their length, since that is the memory actually
// held. The indexes and the sampling list add their own storage.
size_t EventDispatcherObject::bytesUsed() const {
    size_t n =
        ScriptObject::bytesUsed() + m_entries.capacity() * sizeof(Entry) + m_indexes.capacity() * sizeof(IndexedList);
    for (const IndexedList& i : m_indexes) n += i.index->BytesUsed();
    if (m_samplingList) n += sizeof(*m_samplingList) + m_samplingList->capacity() * sizeof(SampledListener);
    return n;
}

// Lists each sandbox once, in order of first registration. A null in the result stands for
// listeners registered outside a movie.
std::vector<const SecurityContext*> EventDispatcherObject::listenerSandboxesOf(const String* type) {
    std::vector<const SecurityContext*> out;
    for (const Entry& e : m_entries)
        if (e.type == type && resolve(e) && std::find(out.begin(), out.end(), e.context.get()) == out.end())
            out.push_back(e.context.get());
    return out;
}

namespace {

// Neither sandbox may script the other: the dispatch chain ends there. Asked without reporting,
// the chain is no access of a script.
bool ChainCutBetween(const SecurityContext* a, const SecurityContext* b) {
    // Access must hold in both directions for the chain to go on, so a refusal either way cuts it.
    // A missing sandbox or the same one on both sides does not.
    return a && b && a != b && !(a->CanAccess(b, false) && b->CanAccess(a, false));
}

}  // namespace

// One step up the display list for an event that started in the sandbox origin, or null at the top
// or at a cut. The comparison is with the origin and not with the object just below, so a chain
// cannot pass through a middle sandbox that accepts both neighbors.
EventDispatcherObject* EventDispatcherObject::chainParent(EventDispatcherObject* at, const SecurityContext* origin) {
    EventDispatcherObject* up = at->dispatchParent();
    // An event of no sandbox crosses every one: the parent's need not be found (for an object
    // made without one that walks up to its movie's root, at every level of a deep chain).
    if (!up || !origin) return up;
    auto* c = static_cast<PlayerAvmCore*>(core());
    return ChainCutBetween(origin, SandboxOfDispatcher(c, up)) ? nullptr : up;
}

// Gives the object whose parents an event should travel through: this one if it is a display
// object, else the owner it was made for if that is one. Null means the event has no chain and is
// heard at the target alone.
EventDispatcherObject* EventDispatcherObject::displayTarget() {
    if (isDisplayObject()) return this;
    auto* target = m_target ? dynamic_cast<EventDispatcherObject*>(m_target) : nullptr;
    return target && target->isDisplayObject() ? target : nullptr;
}

bool EventDispatcherObject::anyoneMayListenFor(const String* type) { return AnyoneListensFor(type); }

// The result can be handed to willTrigger and compared with entries directly. The name is taken as
// Latin-1.
String* EventDispatcherObject::internedType(AvmCore* core, const char* typeName) {
    // The player sends the same few types all the time: a lookup, no garbage string per event.
    return core->internStringLatin1(typeName);
}

// A quick test used before an event object is made. It follows the same chain as dispatch but
// knows nothing of phases: a bubbling listener on a parent makes it answer true even for an event
// that will not bubble. A true answer is thus a reason to dispatch, not a promise that a listener
// runs.
bool EventDispatcherObject::willTrigger(String* type, bool accessCheck)
{
    // Nobody listening anywhere (the usual answer for the display list's own events): no
    // walk up a chain that may be thousands of objects long.
    type = core()->internString(type);
    if (!AnyoneListensFor(type)) return forwardsEventsOf(type);
    // Its own listeners hear the target phase.
    if (hasListenersOfInterned(type, accessCheck)) return true;
    EventDispatcherObject* from = displayTarget();
    if (!from) return false;
    // A dispatcher made for a display object asks that object too, then its parents.
    if (from != this && from->hasListenersOfInterned(type, accessCheck)) return true;
    const SecurityContext* origin = SandboxOfDispatcher(static_cast<PlayerAvmCore*>(core()), from);
    for (EventDispatcherObject* d = chainParent(from, origin); d; d = chainParent(d, origin))
        if (d->hasListenersOfInterned(type, accessCheck)) return true;
    return false;
}

namespace {

// The telemetry session of the player, when one is open.
::Telemetry* OpenTelemetrySession(PlayerAvmCore* core) {
    // Null at any step, from no player to a closed session, means no timing is taken. The pointer
    // is meant for use within one dispatch and is fetched anew each time.
    CorePlayer* player = core->streamPlayer();
    PlayerTelemetry* telemetry = player ? player->playerTelemetry : nullptr;
    ::Telemetry* session = telemetry ? telemetry->Session() : nullptr;
    return session && session->IsSessionOpen() ? session : nullptr;
}

}  // namespace

// Runs this object's listeners and then offers the event to forwardEvent, also when there were no
// listeners here. An event without a type can match nothing and is turned away.
void EventDispatcherObject::invokeListeners(EventObject* event, bool dropErrors)
{
    if (!event->type()) return;
    invokeOwnListeners(event, dropErrors);
    forwardEvent(event);
}

// Timing wraps the call of the listeners. The first test asks just whether an entry exists for the
// phase, whatever its type, which keeps objects without listeners from opening a telemetry session
// at all.
void EventDispatcherObject::invokeOwnListeners(EventObject* event, bool dropErrors)
{
    const bool capture = event->phase == EventObject::kCapturing;
    if (std::none_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.capture == capture; }))
        return;
    // The receiver sees how long each object's listeners took, and for which type.
    ::Telemetry* session = OpenTelemetrySession(static_cast<PlayerAvmCore*>(core()));
    const uint64_t start = session ? session->GetTime() : 0;
    callListeners(event, dropErrors);
    if (!session) return;
    // With dropErrors set the span gets its own name and no event type, so runs in which errors
    // are discarded can be told apart from ordinary dispatches.
    if (dropErrors)
        session->WriteSpan(".as.eventdispatcheruncaughterror", start);
    else
        session->WriteSpanValue(".as.event", start, Utf8Text(event->type()).c_str(), true, false);
}

// Target and bubbling phases share the listeners registered without capture; only the capturing
// phase picks the others. Script errors of one listener do not keep the next from running: they
// are handed to handleUncaughtException, or discarded when dropErrors is set.
void EventDispatcherObject::callListeners(EventObject* event, bool dropErrors)
{
    String* type = event->type();
    const bool capture = event->phase == EventObject::kCapturing;
    PlayerAvmCore* core = static_cast<PlayerAvmCore*>(this->core());
    // The stage hears the events of every sandbox's objects: a listener hears only those of
    // objects its own code may reach.
    const bool stageFilter = this == core->stage() && event->target() && event->target() != event->currentTarget();
    const SecurityContext* targetSandbox = stageFilter ? SandboxOfDispatcher(core, event->target()) : nullptr;
    auto mayHear = [&](const Entry& e) {
        return !targetSandbox || !e.context || e.context.get() == targetSandbox ||
               e.context->CanAccess(targetSandbox, true);
    };
    // One priority at a time, highest first; each priority's listeners as they stand when
    // it is reached: ones added to it meanwhile wait for the next dispatch, ones removed
    // from it meanwhile still run. Priorities are found by value, not by position, so a
    // priority that a listener adds meanwhile never makes another one be passed over.
    int64_t below = int64_t(INT32_MAX) + 1;
    // Listeners dropped all at once (the object is used again as new) are over for this
    // dispatch, the ones already gathered included.
    const uint32_t resets = m_listenerResets;
    for (;;) {
        // Finds the highest priority still below the last one handled. For listeners with
        // priorities 5, 0 and 5 the first round takes 5 and runs both, the second takes 0, and the
        // third finds nothing and returns. The 64-bit start values lie outside the 32-bit range,
        // so INT32_MAX and INT32_MIN both work as priorities.
        int64_t priority = INT64_MIN;
        for (const Entry& e : m_entries)
            if (e.type == type && e.capture == capture && e.priority < below && e.priority > priority)
                priority = e.priority;
        if (priority == INT64_MIN)
            return;
        below = priority;
        // The functions, kept in a collected array while they run.
        ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
        // Running a listener may remove it and drop the last reference to its function. The array
        // keeps the batch alive until its round is over, and spares the loop from walking
        // m_entries while listeners change it.
        ArrayObject* batch = arrays->newArray(0);
        for (const Entry& e : m_entries)
            if (e.type == type && e.capture == capture && e.priority == priority && mayHear(e))
                if (ScriptObject* fn = resolve(e)) {
                    Atom a = fn->toAtom();
                    batch->push(&a, 1);
                }
        const uint32_t n = batch->getLength();
        for (uint32_t k = 0; k < n; ++k) {
            Atom fn = batch->getUintProperty(k);
            // The catch is placed round one listener at a time, so the others of the batch still
            // get their turn after an error.
            Exception* e = catchException(core, [&] {
                // A plain function runs on the global object of the dispatcher's world; a
                // method closure keeps its own receiver.
                Atom argv[2] = {globalReceiver(toplevel()), event->toAtom()};
                callListenerJittered(static_cast<ScriptObject*>(atomPtr(fn)), 1, argv);
            });
            if (e) {
                // The end of a run (the time limit's last error) ends the whole dispatch.
                if (e->flags & Exception::kUncatchable)
                    core->throwException(e);
                if (!dropErrors) core->handleUncaughtException(e, static_cast<ScriptObject*>(atomPtr(fn)));
            }
            // Checked after each listener: stopImmediatePropagation skips the rest of this batch
            // and the lower priorities, as does a reset of the listener list.
            if (event->stopImmediate || m_listenerResets != resets)
                return;
        }
    }
}

// Sends an event through its phases and answers false if a listener prevented the default. Target
// and current target are set here, so an event sent this way has a target from then on. It does
// not ask willTrigger; callers do that to save the work.
bool EventDispatcherObject::dispatch(EventObject* event)
{
    event->setTarget(effectiveTarget());
    EventDispatcherObject* from = displayTarget();
    if (!from) {
        event->phase = EventObject::kAtTarget;
        event->setCurrentTarget(effectiveTarget());
        invokeListeners(event);
        return !event->defaultPrevented;
    }
    // The depth is counted per object and for dispatches nested in its own listeners. The first
    // one at the limit throws; further ones return quietly, so a deep recursion gives one error
    // and not a flood. A dispatch that ends normally clears the mark again.
    if (m_dispatchDepth >= static_cast<PlayerAvmCore*>(core())->dispatchRecursionLimit()) {
        if (m_overflowReported)
            return !event->defaultPrevented;
        m_overflowReported = true;
        toplevel()->throwError(PlayerErrorId::kDispatchRecursion);
    }
    // The chain is fixed before any listener runs: objects moved meanwhile do not change it.
    ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
    // The chain is a collected array, nearest parent first, and does not contain the object
    // itself. It also keeps the parents alive should a listener take them off the display list.
    ArrayObject* chain = arrays->newArray(0);
    const SecurityContext* origin = SandboxOfDispatcher(static_cast<PlayerAvmCore*>(core()), from);
    for (EventDispatcherObject* p = chainParent(from, origin); p; p = chainParent(p, origin)) {
        Atom a = p->toAtom();
        chain->push(&a, 1);
    }
    const uint32_t n = chain->getLength();
    ++m_dispatchDepth;
    // The end of a run passes through the listeners; this dispatch is over all the same.
    Exception* ended = catchException(core(), [&] { runPhases(event, chain, n); });
    --m_dispatchDepth;
    if (ended)
        core()->throwException(ended);
    m_overflowReported = false;
    return !event->defaultPrevented;
}

// For a chain of [parent, root] the order is root and parent capturing, the target, then parent
// and root bubbling. stopPropagation is looked at between objects, so it does not silence other
// listeners of the object that called it. Set while capturing, it skips the target phase too.
void EventDispatcherObject::runPhases(EventObject* event, ArrayObject* chain, uint32_t n)
{
    auto at = [&](uint32_t i) { return static_cast<EventDispatcherObject*>(atomPtr(chain->getUintProperty(i))); };
    event->phase = EventObject::kCapturing;
    for (uint32_t i = n; i > 0 && !event->stopPropagation; --i) {
        event->setCurrentTarget(at(i - 1));
        at(i - 1)->invokeListeners(event);
    }
    if (!event->stopPropagation) {
        event->phase = EventObject::kAtTarget;
        // The target phase names the effective target as current target, which for a dispatcher
        // made on behalf of another object is that object, although the listeners called are this
        // dispatcher's.
        event->setCurrentTarget(effectiveTarget());
        invokeListeners(event);
    }
    if (!event->stopPropagation && event->bubbles) {
        event->phase = EventObject::kBubbling;
        for (uint32_t i = 0; i < n && !event->stopPropagation; ++i) {
            event->setCurrentTarget(at(i));
            at(i)->invokeListeners(event);
        }
    }
}

// ---- the events the player sends

namespace {

// What follows (type, bubbles, cancelable) in a player event's constructor.
struct PlayerEventArgs {
    // As many as the longest constructor (TouchEvent's) takes.
    static constexpr int32_t kMax = 17;
    // Filled from the front by add; slots beyond count are left uninitialized, so readers must
    // stop at count.
    Atom extra[kMax];
    int32_t count = 0;
    // Returns itself so that calls can be chained, and the order of the calls is the order of the
    // event constructor's parameters. A constructor with more than kMax extra arguments needs a
    // larger kMax first.
    PlayerEventArgs& add(Atom a)
    {
        KESTREL_DEBUG_ASSERT(count < kMax);
        extra[count++] = a;
        return *this;
    }
};

Atom EventTruthAtom(bool b) { return b ? trueAtom : falseAtom; }
Atom EventObjectAtom(ScriptObject* o) { return o ? o->toAtom() : nullObjectAtom; }
Atom EventStringAtom(String* s) { return s ? s->toAtom() : nullStringAtom; }
// A missing text becomes a null string, so the event's property reads null. The text is interned
// as a constant, which suits the fixed words the player passes.
Atom EventConstantAtom(AvmCore* core, const char* text) {
    return text ? core->internConstantStringLatin1(text)->toAtom() : nullStringAtom;
}

// The event of the class (dotted name; null: Event itself) as the dispatcher's world has it;
// null when the class made none.
EventObject* ConstructPlayerEvent(EventDispatcherObject* d, const char* className, String* type, bool bubbles,
                                  bool cancelable, const PlayerEventArgs& args) {
    // The class is looked up in the dispatcher's own toplevel, so listeners there get an event of
    // the type their code knows.
    auto* top = static_cast<PlayerToplevel*>(d->toplevel());
    ClassClosure* cls = className ? top->findClassByName(className) : top->playerClass(PlayerAvmCore::kEventClass);
    if (!cls)
        return nullptr;
    // One receiver slot, three common arguments and up to 17 extra ones make 21 slots. construct
    // gets the number without the receiver: TouchEvent with 17 extras passes 3 + 17 = 20.
    Atom argv[4 + PlayerEventArgs::kMax] = {nullObjectAtom, type->toAtom(), EventTruthAtom(bubbles),
                                            EventTruthAtom(cancelable)};
    for (int32_t i = 0; i < args.count; ++i)
        argv[4 + i] = args.extra[i];
    const Atom made = cls->construct(3 + args.count, argv);
    return isObjectAtom(made) ? static_cast<EventObject*>(atomPtr(made)) : nullptr;
}

// Runs `body` (which answers whether the default was prevented) with the caller kept clear
// of script errors: they are reported as uncaught, and the end of a run passes on.
template <class Body> bool RunPlayerEventBody(PlayerAvmCore* core, Body body)
{
    // If the body throws, the answer is false, as though nobody had prevented the default.
    bool prevented = false;
    Exception* e = catchException(core, [&] { prevented = body(); });
    if (!e)
        return prevented;
    core->reportCaughtError(e);
    return false;
}

// Runs `body` and answers whether it finished: the script errors it meets are dropped, but
// the end of a run (its time spent) passes on, so that no code of the ended run goes on.
template <class Body> bool RanDroppingScriptErrors(PlayerAvmCore* core, Body body)
{
    // The result tells callers whether what the body computed may be used. They set their values
    // inside it and fall back to null or to no report when it did not finish.
    Exception* e = catchException(core, body);
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
    return !e;
}

// The common steps: nothing while scripts cannot run or nobody would hear the type; else the
// event is made and `deliver` sends it.
template <class Deliver>
bool DispatchPlayerEventOfClass(EventDispatcherObject* d, const char* className, const char* typeName, bool bubbles,
                                bool cancelable, const PlayerEventArgs& args, Deliver deliver)
{
    // The two tests come in this order because willTrigger touches the listener tables and the
    // interned strings, which makes no sense once scripts may not run. When false comes back the
    // event may not have been sent at all, so it means just that no default was prevented.
    if (!d->canDispatchEvents())
        return false;
    auto* core = static_cast<PlayerAvmCore*>(d->core());
    String* type = EventDispatcherObject::internedType(core, typeName);
    if (!d->willTrigger(type))
        return false;
    // Construction lies inside the guarded body too: a script error thrown by an event class's
    // constructor is reported and does not reach the player's code that asked for the event.
    return RunPlayerEventBody(core, [&] {
        EventObject* event = ConstructPlayerEvent(d, className, type, bubbles, cancelable, args);
        if (!event)
            return false;
        deliver(event);
        return event->defaultPrevented;
    });
}

// ... through the phases from `d`.
bool DispatchPlayerEventOfClass(EventDispatcherObject* d, const char* className, const char* typeName, bool bubbles,
                                bool cancelable, const PlayerEventArgs& args)
{
    return DispatchPlayerEventOfClass(d, className, typeName, bubbles, cancelable, args,
                                      [d](EventObject* event) { d->dispatch(event); });
}

// The short name of a dotted class name: what an unhandled report calls the event.
const char* EventShortClassName(const char* dotted)
{
    // For "kestrel.events.IOErrorEvent" the answer is "IOErrorEvent". A name without a dot comes
    // back unchanged, and the pointer leads into the argument's own text.
    const char* dot = std::strrchr(dotted, '.');
    return dot ? dot + 1 : dotted;
}

// "Error #2044: Unhandled <name>:." and what follows it; then, on lines of their own, the calls
// that made the dispatcher when it kept them.
String* UnhandledEventReport(PlayerAvmCore* core, EventDispatcherObject* d, String* name, String* tail) {
    // The tail is appended directly to the formatted message, which is why the tails built below
    // start with a blank.
    String* report = String::concat(
        core, core->formatErrorMessage(PlayerErrorId::kUnhandledErrorEvent, name, nullptr, nullptr), tail);
    if (StackTrace* made = d->creationStackTrace())
        report = String::concat(core, String::concat(core, report, core->internConstantStringLatin1("\n")),
                                made->format(core));
    return report;
}

// An error event: dispatched when somebody listens; else offered to the "uncaughtError"
// listeners and, when nobody prevents that, reported as unhandled with `reportTail` after the
// 2044 text. No report when `reportTail` is null.
bool DispatchPlayerErrorEvent(EventDispatcherObject* d, const char* className, const char* typeName, bool bubbles,
                              bool cancelable, const PlayerEventArgs& args, String* reportTail)
{
    if (!d->canDispatchEvents())
        return false;
    auto* core = static_cast<PlayerAvmCore*>(d->core());
    String* type = EventDispatcherObject::internedType(core, typeName);
    // With a listener around, the event takes the ordinary route and no report is made, whatever
    // the listener does with it.
    if (d->willTrigger(type))
        return DispatchPlayerEventOfClass(d, className, typeName, bubbles, cancelable, args);
    if (!reportTail)
        return false;
    RunPlayerEventBody(core, [&] {
        // The report text is made before the uncaught-error listeners run, and written only if
        // OfferUnhandledError answers true. An event that could not be constructed is not
        // reported.
        String* report =
            UnhandledEventReport(core, d, core->internConstantStringLatin1(EventShortClassName(className)), reportTail);
        EventObject* event = ConstructPlayerEvent(d, className, type, bubbles, cancelable, args);
        if (event && OfferUnhandledError(d, event))
            core->reportErrorText(report);
        return false;
    });
    return false;
}

// A null string atom has the string kind as well, so both tests are needed before the text is
// used.
bool EventIsStringAtom(Atom a) { return atomKind(a) == kStringType && !isNull(a); }

// What follows the 2044 text for a status whose info has the level "error"; null for any
// other level (nothing is reported then). May run script code (getters of the info).
String* NetStatusReportTail(PlayerAvmCore* core, ScriptObject* info)
{
    // The level must be a real string equal to "error"; a missing one, a number or "status" gives
    // null. With code "X.Failed" the tail is " level=error, code=X.Failed", and without a readable
    // code it ends after the equals sign.
    Toplevel* top = core->playerToplevel();
    const Atom level = top->getpublicproperty(info->toAtom(), core->internConstantStringLatin1("level"));
    if (!EventIsStringAtom(level) || !core->string(level)->equalsLatin1("error"))
        return nullptr;
    String* tail = core->internConstantStringLatin1(" level=error, code=");
    const Atom code = top->getpublicproperty(info->toAtom(), core->internConstantStringLatin1("code"));
    return EventIsStringAtom(code) ? String::concat(core, tail, core->string(code)) : tail;
}

// What follows the 2044 text for a StatusEvent of level "error"; null for any other level.
String* StatusReportTail(PlayerAvmCore* core, String* level, String* code) {
    // The same tail as for a net status, but from strings already at hand, so no getter runs.
    if (!level || !level->equalsLatin1("error")) return nullptr;
    String* tail = core->internConstantStringLatin1(" level=error, code=");
    return code ? String::concat(core, tail, code) : tail;
}

String* TextReportTail(PlayerAvmCore* core, String* text)
{
    // A null text still gives " text=" and not null, so an error without words is reported all the
    // same.
    String* tail = core->internConstantStringLatin1(" text=");
    return text ? String::concat(core, tail, text) : tail;
}

} // namespace

// Tells whether an event on one object may name the other. If either is null or no display object
// the answer is true, as there is no movie to compare. Otherwise the movies' sandboxes must allow
// content access in both directions.
bool EventObjectsMutuallyReachable(PlayerAvmCore* core, ScriptObject* at, ScriptObject* other) {
    auto* a = dynamic_cast<DisplayObjectObject*>(at);
    auto* b = dynamic_cast<DisplayObjectObject*>(other);
    if (!a || !b) return true;
    const ScriptPlayer* x = MovieOfDisplayObject(core, a);
    const ScriptPlayer* y = MovieOfDisplayObject(core, b);
    return SecurityContextsMutuallyReachable(x ? x->securityContext.get() : nullptr,
                                             y ? y->securityContext.get() : nullptr, false);
}

// The movie whose code created the object decides. A display object created outside a movie's code
// falls back to the movie it belongs to. Null means no sandbox is known, and the chain and
// listener checks treat that as no barrier.
SecurityContext* SandboxOfDispatcher(PlayerAvmCore* core, ScriptObject* object) {
    auto* d = dynamic_cast<EventDispatcherObject*>(object);
    if (!d) return nullptr;
    PlayerCodeContext* made = d->creationContext();
    ScriptPlayer* movie = made ? made->movie() : nullptr;
    if (!movie && d->isDisplayObject()) movie = MovieOfDisplayObject(core, static_cast<DisplayObjectObject*>(d));
    return movie ? movie->securityContext.get() : nullptr;
}

// Asks in both directions and with one of two questions: script access, or access to content. A
// missing sandbox or the same one on both sides counts as reachable.
bool SecurityContextsMutuallyReachable(const SecurityContext* a, const SecurityContext* b, bool scripting) {
    if (!a || !b || a == b) return true;
    if (scripting) return a->CanAccess(b, true) && b->CanAccess(a, true);
    return a->CheckContentAccess(b) == kContentAccessAllowed && b->CheckContentAccess(a) == kContentAccessAllowed;
}

// An event class that lacks the property reads as undefined and is left alone, so no dynamic
// property appears on older or foreign classes.
void SetEventBooleanIfPresent(PlayerAvmCore* core, EventObject* event, const char* name, bool value) {
    catchException(core, [&] {
        Toplevel* top = core->playerToplevel();
        String* key = core->internConstantStringLatin1(name);
        if (top->getpublicproperty(event->toAtom(), key) != undefinedAtom)
            top->setpublicproperty(event->toAtom(), key, EventTruthAtom(value));
    });
}

// The gate for events the player sends and for a script's dispatchEvent. It has to come before
// strings or events are made, because during a sweep or the collector's own destruction nothing
// may be allocated. Without a stream player only the machine's own state counts.
bool EventDispatcherObject::canDispatchEvents() const
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    // A destructor the sweep runs may not make objects, let alone run scripts.
    const corvex::GC* gc = c->getGC();
    if (!c->playerToplevel() || c->halted() || gc->isSweeping() || gc->isDestroying())
        return false;
    // A player that is going, or putting back an empty stage, runs no listeners: what they
    // would reach is being taken apart.
    const CorePlayer* player = c->streamPlayer();
    return !player || !(player->shuttingDown || player->resetting || player->halted);
}

// A null class name selects the plain Event class, which takes no arguments beyond the three
// common ones.
bool EventDispatcherObject::DispatchSimpleEvent(const char* type, bool bubbles, bool cancelable)
{
    return DispatchPlayerEventOfClass(this, nullptr, type, bubbles, cancelable, PlayerEventArgs{});
}

namespace {

// The target-phase delivery of the player's broadcasts: this object's own listeners only.
bool DeliverPlayerEventAtTarget(EventDispatcherObject* d, const char* className, const char* typeName,
                                const PlayerEventArgs& args, ScriptObject* target)
{
    // Without a given target the dispatcher's effective target is shown. The delivery skips
    // dispatch, so there is no parent chain and no capturing or bubbling.
    if (!target) target = d->effectiveTarget();
    return DispatchPlayerEventOfClass(d, className, typeName, false, false, args, [&](EventObject* event) {
        event->setTarget(target);
        event->setCurrentTarget(target);
        event->phase = EventObject::kAtTarget;
        d->invokeListeners(event);
    });
}

} // namespace

void EventDispatcherObject::DispatchTargetEvent(const char* type, ScriptObject* target)
{
    DeliverPlayerEventAtTarget(this, nullptr, type, PlayerEventArgs{}, target);
}

// The state and the frame rate follow the common arguments in the order the event's constructor
// takes them.
void EventDispatcherObject::DispatchThrottleEvent(const char* type, const char* state, double targetFrameRate)
{
    auto* c = core();
    DeliverPlayerEventAtTarget(this, "kestrel.events.ThrottleEvent", type,
                               PlayerEventArgs{}
                                   .add(c->internConstantStringLatin1(state)->toAtom())
                                   .add(c->doubleToAtom(targetFrameRate)),
                               nullptr);
}

namespace {

// Mouse, touch, gesture, keyboard and focus events go to interactive objects alone. The callers
// use this before they treat the dispatcher as a display object, so the isDisplayObject test also
// covers their cast.
bool IsInteractiveDispatcher(PlayerAvmCore* core, EventDispatcherObject* d)
{
    if (!d->isDisplayObject())
        return false;
    ClassClosure* interactive = core->findClassByName("kestrel.display.InteractiveObject");
    return d->traits()->isSubtypeOf(interactive->ivtable()->traits);
}

// A point of the stage (twips) in the space of the display object `d`, in pixels.
void StageTwipsToLocalPixels(EventDispatcherObject* d, double x, double y, double* lx, double* ly)
{
    // fromStage rewrites the coordinates in place; x and y are copies, so the caller's values
    // stay. The cast needs a display object, which callers make sure of with
    // IsInteractiveDispatcher.
    static_cast<DisplayObjectObject*>(d)->fromStage(&x, &y);
    *lx = x / kTwipsPerPixel;
    *ly = y / kTwipsPerPixel;
}

} // namespace

// Makes the event without sending it and without asking whether anybody listens. Null comes back
// when scripts cannot run, when the object is not interactive or when construction failed; script
// errors are reported on the way.
EventObject* EventDispatcherObject::CreateMouseEvent(const char* typeName, bool bubbles, bool cancelable,
                                                     ScriptObject* relatedObject, const PointerState& pointer)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents())
        return nullptr;
    EventObject* made = nullptr;
    RunPlayerEventBody(c, [&] {
        if (!IsInteractiveDispatcher(c, this))
            return false;
        // A held pointer has no place: its events tell only its movement.
        double lx = 0, ly = 0;
        if (!pointer.locked) StageTwipsToLocalPixels(this, pointer.stageTwipsX, pointer.stageTwipsY, &lx, &ly);
        // An object of a sandbox that may not script this one's (or the reverse) stays unnamed.
        const bool reachable = EventObjectsMutuallyReachable(c, this, relatedObject);
        // The order is that of the event's constructor: local point, related object, keys, button
        // and wheel delta.
        PlayerEventArgs args;
        args.add(c->doubleToAtom(lx))
            .add(c->doubleToAtom(ly))
            .add(reachable ? EventObjectAtom(relatedObject) : nullObjectAtom)
            .add(EventTruthAtom(pointer.ctrlKey))
            .add(EventTruthAtom(pointer.altKey))
            .add(EventTruthAtom(pointer.shiftKey))
            .add(EventTruthAtom(pointer.buttonDown))
            .add(c->intToAtom(pointer.delta));
        made = ConstructPlayerEvent(this, "kestrel.events.MouseEvent", internedType(c, typeName), bubbles, cancelable,
                                    args);
        if (made && !reachable) SetEventBooleanIfPresent(c, made, "isRelatedObjectInaccessible", true);
        return false;
    });
    return made;
}

bool EventDispatcherObject::DispatchMouseEvent(const char* typeName, bool bubbles, bool cancelable,
                                               ScriptObject* relatedObject, const PointerState& pointer)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    // Asked here because CreateMouseEvent does not: mouse moves are frequent, and without a
    // listener no event object is built.
    if (!canDispatchEvents() || !willTrigger(internedType(c, typeName))) return false;
    EventObject* event = CreateMouseEvent(typeName, bubbles, cancelable, relatedObject, pointer);
    if (!event)
        return false;
    // A second guarded run, since setting the movement properties and dispatching happen after the
    // creation's own guard has ended.
    return RunPlayerEventBody(c, [&] {
        // Only a held pointer's movement is told; the properties are 0 otherwise.
        if (pointer.movementX != 0 || pointer.movementY != 0) {
            Toplevel* top = c->playerToplevel();
            top->setpublicproperty(event->toAtom(), c->internConstantStringLatin1("movementX"),
                                   c->doubleToAtom(pointer.movementX));
            top->setpublicproperty(event->toAtom(), c->internConstantStringLatin1("movementY"),
                                   c->doubleToAtom(pointer.movementY));
        }
        dispatch(event);
        return event->defaultPrevented;
    });
}

bool EventDispatcherObject::DispatchTouchEvent(const char* type, bool bubbles, bool cancelable,
                                               ScriptObject* relatedObject, const TouchPoint& touch)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    // The interactive test must stand before the conversion of the point, which casts this object
    // to a display object.
    if (!canDispatchEvents() || !IsInteractiveDispatcher(c, this)) return false;
    double lx = 0, ly = 0;
    StageTwipsToLocalPixels(this, touch.stageTwipsX, touch.stageTwipsY, &lx, &ly);
    // An object of a sandbox that may not script this one's (or the reverse) stays unnamed.
    const bool reachable = EventObjectsMutuallyReachable(c, this, relatedObject);
    // Fills all 17 extra slots, the number PlayerEventArgs is sized for. Another argument here
    // would need a larger kMax.
    PlayerEventArgs args;
    args.add(c->intToAtom(touch.id))
        .add(EventTruthAtom(touch.primary))
        .add(c->doubleToAtom(lx))
        .add(c->doubleToAtom(ly))
        .add(c->doubleToAtom(touch.sizeX))
        .add(c->doubleToAtom(touch.sizeY))
        .add(c->doubleToAtom(touch.pressure))
        .add(reachable ? EventObjectAtom(relatedObject) : nullObjectAtom)
        .add(EventTruthAtom(touch.ctrlKey))
        .add(EventTruthAtom(touch.altKey))
        .add(EventTruthAtom(touch.shiftKey))
        .add(EventTruthAtom(touch.commandKey))
        .add(EventTruthAtom(touch.controlKey))
        .add(c->doubleToAtom(touch.timestamp))
        .add(EventConstantAtom(c, touch.intent))
        .add(nullObjectAtom)  // no extra samples
        .add(EventTruthAtom(touch.canceled));
    return DispatchPlayerEventOfClass(this, "kestrel.events.TouchEvent", type, bubbles, cancelable, args,
                                      [&](EventObject* event) {
                                          // The flag is set before the dispatch so that the first
                                          // listener can already see why the related object is
                                          // null.
                                          if (!reachable)
                                              SetEventBooleanIfPresent(c, event, "isRelatedObjectInaccessible", true);
                                          dispatch(event);
                                      });
}

bool EventDispatcherObject::DispatchGestureEvent(const char* type, bool bubbles, bool cancelable,
                                                 const GestureState& gesture)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents() || !IsInteractiveDispatcher(c, this)) return false;
    // The type name picks one of three event classes with different constructors. Press-and-tap
    // adds the tap point and passes 10 extras, the two-finger tap passes 8, and the remaining
    // types add scale, rotation, offset and velocity and pass 14.
    const bool pressAndTap = std::strcmp(type, "gesturePressAndTap") == 0;
    const bool plain = std::strcmp(type, "gestureTwoFingerTap") == 0;
    double lx = 0, ly = 0;
    StageTwipsToLocalPixels(this, gesture.stageTwipsX, gesture.stageTwipsY, &lx, &ly);
    PlayerEventArgs args;
    args.add(EventConstantAtom(c, gesture.phase)).add(c->doubleToAtom(lx)).add(c->doubleToAtom(ly));
    if (pressAndTap) {
        double tx = 0, ty = 0;
        // The tap has a point of its own, converted separately from the main one into this
        // object's space.
        StageTwipsToLocalPixels(this, gesture.tapStageTwipsX, gesture.tapStageTwipsY, &tx, &ty);
        args.add(c->doubleToAtom(tx)).add(c->doubleToAtom(ty));
    } else if (!plain) {
        args.add(c->doubleToAtom(gesture.scaleX))
            .add(c->doubleToAtom(gesture.scaleY))
            .add(c->doubleToAtom(gesture.rotation))
            .add(c->doubleToAtom(gesture.offsetX))
            .add(c->doubleToAtom(gesture.offsetY));
    }
    args.add(EventTruthAtom(gesture.ctrlKey))
        .add(EventTruthAtom(gesture.altKey))
        .add(EventTruthAtom(gesture.shiftKey))
        .add(EventTruthAtom(gesture.commandKey))
        .add(EventTruthAtom(gesture.controlKey));
    // Velocity belongs to the transform events and comes after the keys, so it cannot be added
    // together with the scale and offset values above.
    if (!pressAndTap && !plain) args.add(c->doubleToAtom(gesture.velocity));
    const char* cls = pressAndTap ? "kestrel.events.PressAndTapGestureEvent"
                      : plain     ? "kestrel.events.GestureEvent"
                                  : "kestrel.events.TransformGestureEvent";
    return DispatchPlayerEventOfClass(this, cls, type, bubbles, cancelable, args);
}

bool EventDispatcherObject::DispatchKeyboardEvent(const char* type, bool bubbles, bool cancelable, uint32_t charCode,
                                                  uint32_t keyCode, uint32_t keyLocation, bool ctrlKey, bool altKey,
                                                  bool shiftKey)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents() || !IsInteractiveDispatcher(c, this))
        return false;
    // The named frame lives until the method returns, so it lies beneath whatever the listeners
    // call.
    CallStackEntry frame(c, c->pseudoFrameName("[keyboardEvent]"));
    return DispatchPlayerEventOfClass(this, "kestrel.events.KeyboardEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(c->uintToAtom(charCode))
                                          .add(c->uintToAtom(keyCode))
                                          .add(c->uintToAtom(keyLocation))
                                          .add(EventTruthAtom(ctrlKey))
                                          .add(EventTruthAtom(altKey))
                                          .add(EventTruthAtom(shiftKey)));
}

bool EventDispatcherObject::DispatchFocusEvent(const char* type, bool bubbles, bool cancelable,
                                               ScriptObject* relatedObject, bool shiftKey, uint32_t keyCode) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents() || !IsInteractiveDispatcher(c, this)) return false;
    CallStackEntry frame(c, c->pseudoFrameName("[focusEvent]"));
    // As with the mouse events, the object losing or gaining focus is left null when the two
    // sandboxes may not reach each other, and the event is marked for it.
    const bool reachable = EventObjectsMutuallyReachable(c, this, relatedObject);
    return DispatchPlayerEventOfClass(this, "kestrel.events.FocusEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(reachable ? EventObjectAtom(relatedObject) : nullObjectAtom)
                                          .add(EventTruthAtom(shiftKey))
                                          .add(c->uintToAtom(keyCode)),
                                      [&](EventObject* event) {
                                          if (!reachable)
                                              SetEventBooleanIfPresent(c, event, "isRelatedObjectInaccessible", true);
                                          dispatch(event);
                                      });
}

bool EventDispatcherObject::DispatchTimerEvent(const char* type, bool bubbles, bool cancelable)
{
    const bool sent =
        DispatchPlayerEventOfClass(this, "kestrel.events.TimerEvent", type, bubbles, cancelable, PlayerEventArgs{});
    // A listener's updateAfterEvent shows its change now, not at the next frame.
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // The flag is cleared before the redraw, so one request gives one redraw and a request made
    // while drawing is kept for the next timer event. It is looked at even when no event was sent.
    if (core->renderAfterEvent) {
        core->renderAfterEvent = false;
        if (IntervalMgr* timers = MachineTimer::IntervalsOf(core))
            timers->Clock().RedrawViews();
    }
    return sent;
}

bool EventDispatcherObject::DispatchContextMenuEvent(const char* type, bool bubbles, bool cancelable,
                                                     ScriptObject* mouseTarget, ScriptObject* contextMenuOwner)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    // A menu opens over an object that takes input, or over none.
    if (mouseTarget && canDispatchEvents()) {
        // Checked only when scripts can run, because the interactive test looks up a class. When
        // they cannot, the helper below turns the event away itself.
        auto* target = dynamic_cast<EventDispatcherObject*>(mouseTarget);
        if (!target || !IsInteractiveDispatcher(c, target)) return false;
    }
    // The object under the pointer is named only beside an owner whose sandbox and its own may
    // script each other.
    const bool named = contextMenuOwner && EventObjectsMutuallyReachable(c, contextMenuOwner, mouseTarget);
    return DispatchPlayerEventOfClass(this, "kestrel.events.ContextMenuEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(named ? EventObjectAtom(mouseTarget) : nullObjectAtom)
                                          .add(EventObjectAtom(contextMenuOwner)),
                                      [&](EventObject* event) {
                                          if (mouseTarget && !named)
                                              SetEventBooleanIfPresent(c, event, "isMouseTargetInaccessible", true);
                                          dispatch(event);
                                      });
}

bool EventDispatcherObject::DispatchProgressEvent(const char* type, int64_t loaded, int64_t total, bool bubbles,
                                                  bool cancelable)
{
    auto* c = core();
    // Counts are held to 0 through 2147483647: an unknown total of -1 is told as 0, and 3000000000
    // as 2147483647.
    auto count = [&](int64_t n) { return c->doubleToAtom(double(std::clamp<int64_t>(n, 0, INT32_MAX))); };
    const char* cls = std::strcmp(type, "outputProgress") == 0 ? "kestrel.events.OutputProgressEvent"
                                                               : "kestrel.events.ProgressEvent";
    return DispatchPlayerEventOfClass(this, cls, type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(count(loaded)).add(count(total)));
}

bool EventDispatcherObject::DispatchActivityEvent(const char* type, bool bubbles, bool cancelable, bool activating) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.ActivityEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventTruthAtom(activating)));
}

bool EventDispatcherObject::DispatchSyncEvent(const char* type, bool bubbles, bool cancelable,
                                              ScriptObject* changeList) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.SyncEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventObjectAtom(changeList)));
}

bool EventDispatcherObject::DispatchShaderEvent(const char* type, bool bubbles, bool cancelable,
                                                ScriptObject* bitmapData, ScriptObject* byteArray,
                                                ScriptObject* vector) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.ShaderEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(EventObjectAtom(bitmapData))
                                          .add(EventObjectAtom(byteArray))
                                          .add(EventObjectAtom(vector)));
}

bool EventDispatcherObject::DispatchGameInputEvent(const char* type, bool bubbles, bool cancelable,
                                                   ScriptObject* device) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.GameInputEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventObjectAtom(device)));
}

namespace {

// The version of the player's root movie (0 before there is one).
int32_t RootMovieVersionOf(PlayerAvmCore* core) {
    // Used to hide newer event fields from older content; with no root movie the 0 fails each
    // check that asks for a higher version.
    ScriptPlayer* root = core->rootMovie();
    return root ? root->GetMovieVersion() : 0;
}

// Sets a field of the events' package that scripts read through a getter of their own.
void SetEventPackageField(PlayerAvmCore* core, EventObject* event, const char* name, Atom value) {
    // The field lies in the package's own namespace and not in the public one, so
    // setpublicproperty would miss it. Namespace and name are interned for the lookup, and the
    // event's own vtable is passed for the store.
    Namespace* ns =
        core->internNamespace(core->newNamespace(core->internConstantStringLatin1("kestrel.events")->toAtom()));
    Multiname slot(ns, core->internConstantStringLatin1(name));
    core->playerToplevel()->setproperty(event->toAtom(), &slot, value, event->vtable());
}

// The render-state events of videos: (status[, colour space]) and the codec for root movies
// of `codecVersion` on.
bool DispatchRenderStateEvent(EventDispatcherObject* d, const char* className, const char* type, bool bubbles,
                              bool cancelable, const PlayerEventArgs& args, const char* codecInfo, bool interned,
                              int32_t codecVersion = 13) {
    auto* core = static_cast<PlayerAvmCore*>(d->core());
    return DispatchPlayerEventOfClass(d, className, type, bubbles, cancelable, args, [&](EventObject* event) {
        // The codec is written after construction and before the dispatch. By default it takes a
        // root movie of version 13 or more; DispatchVideoTextureEvent passes 0, which even the
        // answer for no root movie satisfies.
        if (codecInfo && RootMovieVersionOf(core) >= codecVersion) {
            String* codec = core->newStringUTF8(codecInfo);
            SetEventPackageField(core, event, "codecInfoValue",
                                 (interned ? core->internString(codec) : codec)->toAtom());
        }
        d->dispatch(event);
    });
}

}  // namespace

bool EventDispatcherObject::DispatchVideoEvent(const char* type, bool bubbles, bool cancelable, const char* status,
                                               const char* codecInfo) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchRenderStateEvent(this, "kestrel.events.VideoEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(EventConstantAtom(c, status)), codecInfo, false);
}

bool EventDispatcherObject::DispatchStageVideoEvent(const char* type, bool bubbles, bool cancelable, const char* status,
                                                    const char* colorSpace, const char* codecInfo) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchRenderStateEvent(
        this, "kestrel.events.StageVideoEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(EventConstantAtom(c, status)).add(EventConstantAtom(c, colorSpace)), codecInfo, true);
}

bool EventDispatcherObject::DispatchVideoTextureEvent(const char* type, bool bubbles, bool cancelable,
                                                      const char* status, const char* colorSpace,
                                                      const char* codecInfo) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchRenderStateEvent(
        this, "kestrel.events.VideoTextureEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(EventConstantAtom(c, status)).add(EventConstantAtom(c, colorSpace)), codecInfo, true, 0);
}

bool EventDispatcherObject::DispatchAudioOutputChangeEvent(const char* type, bool bubbles, bool cancelable,
                                                           const char* reason) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchPlayerEventOfClass(this, "kestrel.events.AudioOutputChangeEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventConstantAtom(c, reason)));
}

bool EventDispatcherObject::DispatchStageVideoAvailabilityEvent(const char* availability, const char* reason,
                                                                const char* driver) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchPlayerEventOfClass(
        this, "kestrel.events.StageVideoAvailabilityEvent", "stageVideoAvailability", false, false,
        PlayerEventArgs{}.add(EventConstantAtom(c, availability)), [&](EventObject* event) {
            const int32_t version = RootMovieVersionOf(c);
            // Each field needs both a value and a root movie new enough, 20 for the reason and 26
            // for the driver. Otherwise it is left as the constructor made it.
            if (reason && version >= 20) SetEventPackageField(c, event, "reasonValue", EventConstantAtom(c, reason));
            if (driver && version >= 26)
                SetEventPackageField(c, event, "driverValue", c->newStringUTF8(driver)->toAtom());
            dispatch(event);
        });
}

bool EventDispatcherObject::DispatchAVStatusEvent(const char* type, bool bubbles, bool cancelable,
                                                  const char* notificationType, int32_t result, String* description) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    // A missing description is told as an empty string, so listeners need not expect null there.
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVStatusEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(EventConstantAtom(c, notificationType))
                                          .add(c->intToAtom(result))
                                          .add(description ? description->toAtom() : c->emptyString()->toAtom()));
}

bool EventDispatcherObject::DispatchAVHTTPStatusEvent(const char* type, bool bubbles, bool cancelable, int32_t status,
                                                      String* responseUrl, ScriptObject* responseHeaders) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVHTTPStatusEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(c->intToAtom(status))
                                          .add(responseUrl ? c->internString(responseUrl)->toAtom() : nullStringAtom)
                                          .add(EventObjectAtom(responseHeaders)));
}

bool EventDispatcherObject::DispatchAVPlayStateEvent(const char* type, bool bubbles, bool cancelable, int32_t state) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVPlayStateEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(core()->intToAtom(state)));
}

bool EventDispatcherObject::DispatchAVStreamSwitchEvent(const char* type, bool bubbles, bool cancelable, double time,
                                                        int32_t switchType, int32_t bitrate, const char* description,
                                                        int32_t userData) {
    auto* c = core();
    // Checked before the description is turned into a string, which would be wasted if nobody
    // listens. The helper asks the same again.
    if (!canDispatchEvents() || !willTrigger(internedType(c, type))) return false;
    String* text = description ? c->newStringUTF8(description, -1, true) : c->emptyString();
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVStreamSwitchEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(c->doubleToAtom(time))
                                          .add(c->intToAtom(switchType))
                                          .add(c->intToAtom(bitrate))
                                          .add(EventStringAtom(text))
                                          .add(c->intToAtom(userData)));
}

bool EventDispatcherObject::DispatchAVDictionaryDataEvent(const char* type, bool bubbles, bool cancelable,
                                                          ScriptObject* dictionary, double time) {
    return DispatchPlayerEventOfClass(
        this, "kestrel.events.AVDictionaryDataEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(EventObjectAtom(dictionary)).add(core()->doubleToAtom(time)));
}

bool EventDispatcherObject::DispatchAVPauseAtPeriodEndEvent(const char* type, bool bubbles, bool cancelable,
                                                            int32_t userData) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVPauseAtPeriodEndEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(core()->intToAtom(userData)));
}

bool EventDispatcherObject::DispatchAVManifestLoadEvent(const char* type, bool bubbles, bool cancelable, int32_t result,
                                                        int32_t userData, double duration, int32_t handle) {
    // The arguments therefore do not follow this method's own parameter order; swapping them back
    // would put a duration into the handle's place.
    auto* c = core();
    // The event's constructor takes the handle before the duration.
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVManifestLoadEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(c->intToAtom(result))
                                          .add(c->intToAtom(userData))
                                          .add(c->intToAtom(handle))
                                          .add(c->doubleToAtom(duration)));
}

bool EventDispatcherObject::DispatchAVLoadInfoEvent(const char* type, bool bubbles, bool cancelable,
                                                    ScriptObject* loadInfo) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.AVLoadInfoEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventObjectAtom(loadInfo)));
}

bool EventDispatcherObject::DispatchNetDataEvent(const char* type, bool bubbles, bool cancelable, double timestamp,
                                                 ScriptObject* info) {
    return DispatchPlayerEventOfClass(
        this, "kestrel.events.NetDataEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(core()->doubleToAtom(timestamp)).add(EventObjectAtom(info)));
}

bool EventDispatcherObject::DispatchNetMonitorEvent(const char* type, bool bubbles, bool cancelable,
                                                    ScriptObject* netStream) {
    return DispatchPlayerEventOfClass(this, "kestrel.events.NetMonitorEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventObjectAtom(netStream)));
}

bool EventDispatcherObject::DispatchStageCaptureEvent(const char* type, bool bubbles, bool cancelable, String* url,
                                                      uint32_t checksum, double pts) {
    auto* c = core();
    return DispatchPlayerEventOfClass(
        this, "kestrel.events.StageCaptureEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(EventStringAtom(url)).add(c->uintToAtom(checksum)).add(c->doubleToAtom(pts)));
}

bool EventDispatcherObject::DispatchAccelerometerEvent(const char* type, bool bubbles, bool cancelable, double x,
                                                       double y, double z, double timestamp) {
    auto* c = core();
    // The timestamp comes first in the event, though it is the last parameter here.
    return DispatchPlayerEventOfClass(this, "kestrel.events.AccelerometerEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}
                                          .add(c->doubleToAtom(timestamp))
                                          .add(c->doubleToAtom(x))
                                          .add(c->doubleToAtom(y))
                                          .add(c->doubleToAtom(z)));
}

bool EventDispatcherObject::DispatchGeolocationEvent(const char* type, bool bubbles, bool cancelable,
                                                     const GeolocationReading& r) {
    auto* c = core();
    PlayerEventArgs args;
    // The braced list fixes the constructor's order: time, position, altitude, the two accuracies,
    // speed and heading, eight values in all.
    for (double v : {r.timestamp, r.latitude, r.longitude, r.altitude, r.horizontalAccuracy, r.verticalAccuracy,
                     r.speed, r.heading})
        args.add(c->doubleToAtom(v));
    return DispatchPlayerEventOfClass(this, "kestrel.events.GeolocationEvent", type, bubbles, cancelable, args);
}

namespace {

// Set while an "imeStartComposition" is being dispatched: a listener that starts another
// composition gets nothing.
bool g_imeStartCompositionRunning = false;

}  // namespace

ScriptObject* EventDispatcherObject::DispatchIMEStartComposition() {
    if (g_imeStartCompositionRunning) return nullptr;
    auto* c = static_cast<PlayerAvmCore*>(core());
    ScriptObject* client = nullptr;
    g_imeStartCompositionRunning = true;
    DispatchPlayerEventOfClass(
        this, "kestrel.events.IMEEvent", "imeStartComposition", false, false,
        PlayerEventArgs{}.add(c->emptyString()->toAtom()).add(nullObjectAtom), [&](EventObject* event) {
            // The client is read after the dispatch because the listeners are the ones who set it
            // on the event. Null comes back when nobody listened or none was set.
            dispatch(event);
            const Atom got =
                c->playerToplevel()->getpublicproperty(event->toAtom(), c->internConstantStringLatin1("imeClient"));
            client = isObjectAtom(got) ? static_cast<ScriptObject*>(atomPtr(got)) : nullptr;
        });
    g_imeStartCompositionRunning = false;
    return client;
}

bool EventDispatcherObject::DispatchFullScreenEvent(const char* type, bool bubbles, bool cancelable, bool fullScreen,
                                                    bool interactive)
{
    return DispatchPlayerEventOfClass(this, "kestrel.events.FullScreenEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventTruthAtom(fullScreen)).add(EventTruthAtom(interactive)));
}

bool EventDispatcherObject::DispatchTextEvent(const char* type, bool bubbles, bool cancelable, String* text,
                                              const TextInputRecord* record)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    CallStackEntry frame(c, c->pseudoFrameName("[textEvent]"));
    return DispatchPlayerEventOfClass(this, "kestrel.events.TextEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventStringAtom(text)), [&](EventObject* event) {
                                          // The record is attached before the dispatch so that
                                          // listeners find it. The cast rests on the class named
                                          // above being the one TextEventObject implements.
                                          if (record)
                                              TextEventObject::SetNativeData(static_cast<TextEventObject*>(event),
                                                                             *record);
                                          dispatch(event);
                                      });
}

bool EventDispatcherObject::DispatchDataEvent(const char* type, bool bubbles, bool cancelable, String* data)
{
    return DispatchPlayerEventOfClass(this, "kestrel.events.DataEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(EventStringAtom(data)));
}

bool EventDispatcherObject::DispatchSampleDataEvent(const char* type, bool bubbles, bool cancelable, double position,
                                                    ScriptObject* data)
{
    return DispatchPlayerEventOfClass(this, "kestrel.events.SampleDataEvent", type, bubbles, cancelable,
                                      PlayerEventArgs{}.add(core()->doubleToAtom(position)).add(EventObjectAtom(data)));
}

namespace {

// Whether two URLs differ before their queries.
bool UrlsDifferBeforeQuery(String* a, String* b)
{
    // Gives the length up to the first question mark, or the full length without one. "a/x?1" and
    // "a/x?2" are both cut at 3 and count as the same, while "a/x" and "a/yz" differ already in
    // length, 3 against 4.
    auto cut = [](String* s) {
        const int32_t q = s->indexOfCharCode('?', 0, s->length());
        return q < 0 ? s->length() : q;
    };
    const int32_t na = cut(a), nb = cut(b);
    if (na != nb)
        return true;
    for (int32_t i = 0; i < na; ++i)
        if (a->charAt(i) != b->charAt(i))
            return true;
    return false;
}

} // namespace

bool EventDispatcherObject::DispatchHTTPStatusEvent(const char* type, bool bubbles, bool cancelable, int32_t status,
                                                    String* requestUrl, String* responseUrl,
                                                    ScriptObject* responseHeaders)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    // The final URL differing from the one asked for is what counts as a redirect. A change in the
    // query alone does not, nor does a missing URL on either side.
    const bool redirected = requestUrl && responseUrl && UrlsDifferBeforeQuery(requestUrl, responseUrl);
    return DispatchPlayerEventOfClass(
        this, "kestrel.events.HTTPStatusEvent", type, bubbles, cancelable,
        PlayerEventArgs{}.add(c->intToAtom(status)).add(EventTruthAtom(redirected)), [&](EventObject* event) {
            // Set on the finished event because the constructor takes just the status and the
            // redirect flag. Missing values leave the event's own defaults.
            Toplevel* top = c->playerToplevel();
            if (responseUrl)
                top->setpublicproperty(event->toAtom(), c->internConstantStringLatin1("responseURL"),
                                       responseUrl->toAtom());
            if (responseHeaders)
                top->setpublicproperty(event->toAtom(), c->internConstantStringLatin1("responseHeaders"),
                                       responseHeaders->toAtom());
            dispatch(event);
        });
}

bool EventDispatcherObject::DispatchErrorEvent(const char* type, bool bubbles, bool cancelable, String* text,
                                               int32_t errorId)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents())
        return false;
    // An error without a text is told to nobody, but still reported when nobody listens.
    if (!text && willTrigger(internedType(c, type))) return false;
    // A null text reaches the event as a null string, and the report's tail then ends after "
    // text=".
    return DispatchPlayerErrorEvent(this, "kestrel.events.ErrorEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(EventStringAtom(text)).add(c->intToAtom(errorId)),
                                    TextReportTail(c, text));
}

bool EventDispatcherObject::DispatchErrorEventText(const char* type, bool bubbles, bool cancelable, String* text)
{
    return DispatchErrorEvent(type, bubbles, cancelable, text, 0);
}

bool EventDispatcherObject::DispatchErrorEventById(const char* type, bool bubbles, bool cancelable, int32_t errorId)
{
    if (!canDispatchEvents())
        return false;
    // The message is looked up by number and passed as the text, with the number kept as the
    // event's errorID argument.
    return DispatchErrorEvent(type, bubbles, cancelable, core()->getErrorMessage(errorId), errorId);
}

bool EventDispatcherObject::DispatchIOErrorEvent(const char* type, bool bubbles, bool cancelable, int32_t errorId,
                                                 String* url)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents())
        return false;
    // The player's machine always has its debugging support: the URL is told with the text.
    String* message = c->formatErrorMessage(errorId, nullptr, nullptr, nullptr);
    String* text = message;
    // A null or empty URL adds nothing. The event gets the text with the URL, while the report's
    // tail is built from the bare message.
    if (url && url->length() > 0)
        text = String::concat(c, String::concat(c, message, c->internConstantStringLatin1(" URL: ")), url);
    return DispatchPlayerErrorEvent(this, "kestrel.events.IOErrorEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(text->toAtom()).add(c->intToAtom(errorId)),
                                    TextReportTail(c, message));
}

bool EventDispatcherObject::DispatchSecurityErrorEvent(int32_t errorId, String* a1, String* a2, String* a3)
{
    // The gate comes before the message is formatted, as formatting makes strings. The event
    // neither bubbles nor can be cancelled.
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents())
        return false;
    String* text = c->formatErrorMessage(errorId, a1, a2, a3);
    return DispatchPlayerErrorEvent(this, "kestrel.events.SecurityErrorEvent", "securityError", false, false,
                                    PlayerEventArgs{}.add(text->toAtom()).add(c->intToAtom(errorId)),
                                    TextReportTail(c, text));
}

bool EventDispatcherObject::DispatchStatusEvent(const char* type, bool bubbles, bool cancelable, String* code,
                                                String* level) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents()) return false;
    // The level decides whether an unheard event is reported: StatusReportTail gives null for
    // anything but "error", and a null tail means silence.
    return DispatchPlayerErrorEvent(this, "kestrel.events.StatusEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(EventStringAtom(code)).add(EventStringAtom(level)),
                                    StatusReportTail(c, level, code));
}

bool EventDispatcherObject::DispatchAsyncErrorEvent(const char* type, bool bubbles, bool cancelable, String* text,
                                                    const Atom* error) {
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents() || !error) return false;
    // The error must be a real object. A primitive or null value halts the player instead of
    // sending an event; a null pointer is turned away earlier and simply answers false.
    if (!isObjectAtom(*error) || isNull(*error)) {
        c->haltPlayer();
        return false;
    }
    String* tail = nullptr;
    // Done only when nobody listens, since the error's text is needed just for the report. For
    // text "load" and an error that reads "Error: x" the tail is " text=load error=Error: x". If
    // that conversion throws, tail stays null and nothing is reported.
    if (!willTrigger(internedType(c, type))) {
        // The error's text may run script code; what fails there cancels the report.
        String* made = text ? TextReportTail(c, text) : c->emptyString();
        if (RanDroppingScriptErrors(c, [&] {
                made = String::concat(c, String::concat(c, made, c->internConstantStringLatin1(" error=")),
                                      c->string(*error));
            }))
            tail = made;
    }
    return DispatchPlayerErrorEvent(this, "kestrel.events.AsyncErrorEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(EventStringAtom(text)).add(*error), tail);
}

bool EventDispatcherObject::DispatchNetStatusEvent(const char* type, bool bubbles, bool cancelable, ScriptObject* info)
{
    auto* c = static_cast<PlayerAvmCore*>(core());
    if (!canDispatchEvents())
        return false;
    // Reading the info may run script code; what fails there cancels the report.
    String* tail = nullptr;
    // Listeners are asked about first, so the info's getters run only for a report that may really
    // be made. A null info gives no tail and thus no report.
    if (info && !willTrigger(internedType(c, type)))
        RanDroppingScriptErrors(c, [&] { tail = NetStatusReportTail(c, info); });
    return DispatchPlayerErrorEvent(this, "kestrel.events.NetStatusEvent", type, bubbles, cancelable,
                                    PlayerEventArgs{}.add(EventObjectAtom(info)), tail);
}

// ---- the class

EventDispatcherClass::EventDispatcherClass(VTable* cvtable) : ClassClosure(cvtable, createInstance)
{
    createDefaultPrototype();
}

ClassClosure* EventDispatcherClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(EventDispatcherClass))) EventDispatcherClass(cvtable);
}

ScriptObject* EventDispatcherClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(EventDispatcherObject)))
        EventDispatcherObject(cls->ivtable(), cls->prototypePtr());
}

// Without a target the owner stays unset. A given one makes this object dispatch on its behalf:
// displayTarget and the target shown to listeners go by it.
void EventDispatcherClass::ctor(MethodEnv*, EventDispatcherObject* self, Atom target)
{
    if (isObjectAtom(target) && !isNull(target))
        self->setOwner(static_cast<ScriptObject*>(atomPtr(target)));
}

void EventDispatcherClass::addEventListener(MethodEnv* env, EventDispatcherObject* self, String* type,
                                            ScriptObject* listener, bool useCapture, int32_t priority,
                                            bool useWeakReference) {
    // The stage check comes first so that a refused caller changes nothing. The environment is
    // passed along for the listenerAdded hook.
    Top(env)->requireStageOwnerOf(self);
    self->addEventListener(type, listener, useCapture, priority, useWeakReference, env);
}

void EventDispatcherClass::removeEventListener(MethodEnv*, EventDispatcherObject* self, String* type,
                                               ScriptObject* listener, bool useCapture)
{
    self->removeEventListener(type, listener, useCapture);
}

namespace {

// An error event (or a status of level "error") that a script dispatched and nobody heard:
// offered to the movie's "uncaughtError" listeners, then reported. Errors on the way drop it.
void ReportUnheardScriptErrorEvent(EventDispatcherObject* self, EventObject* event)
{
    // The body reads properties of a script's own event, and its getters may throw. Such an error
    // ends the report quietly; the end of a run still passes on.
    auto* core = static_cast<PlayerAvmCore*>(self->core());
    RanDroppingScriptErrors(core, [&] {
        Toplevel* top = core->playerToplevel();
        auto isA = [&](const char* className) {
            return istype(event->toAtom(), core->findClassByName(className)->ivtable()->traits);
        };
        String* report = nullptr;
        // ErrorEvent is tested first and takes in its subclasses. The report names it by the
        // event's type, while the two status kinds are named by their class. An event of none of
        // the three kinds leaves report null and nothing happens.
        if (isA("kestrel.events.ErrorEvent")) {
            const Atom text = top->getpublicproperty(event->toAtom(), core->internConstantStringLatin1("text"));
            if (!EventIsStringAtom(text))
                return;
            report = UnhandledEventReport(core, self, event->type(), TextReportTail(core, core->string(text)));
        } else if (isA("kestrel.events.StatusEvent")) {
            const Atom level = top->getpublicproperty(event->toAtom(), core->internConstantStringLatin1("level"));
            const Atom code = top->getpublicproperty(event->toAtom(), core->internConstantStringLatin1("code"));
            String* tail = StatusReportTail(core, EventIsStringAtom(level) ? core->string(level) : nullptr,
                                            EventIsStringAtom(code) ? core->string(code) : nullptr);
            if (!tail) return;
            report = UnhandledEventReport(core, self, core->internConstantStringLatin1("StatusEvent"), tail);
        } else if (isA("kestrel.events.NetStatusEvent")) {
            const Atom info = top->getpublicproperty(event->toAtom(), core->internConstantStringLatin1("info"));
            String* tail = isObjectAtom(info) ? NetStatusReportTail(core, static_cast<ScriptObject*>(atomPtr(info)))
                                              : nullptr;
            if (!tail)
                return;
            report = UnhandledEventReport(core, self, core->internConstantStringLatin1("NetStatusEvent"), tail);
        }
        // The script's own event object is offered to the uncaught-error listeners, and the text
        // is written only if OfferUnhandledError answers true.
        if (report && OfferUnhandledError(self, event))
            core->reportErrorText(report);
    });
}

} // namespace

// Answers false only if a listener prevented the default. An event that was not sent, because it
// already had a target, scripts cannot run or nobody listens, answers true like one nobody
// objected to.
bool EventDispatcherClass::dispatchEventFunction(MethodEnv* env, EventDispatcherObject* self, EventObject* event)
{
    Top(env)->requireStageOwnerOf(self);
    Top(env)->checkNull(event, "event");
    // An event that already travelled is not dispatched again.
    if (event->target())
        return true;
    if (!self->canDispatchEvents()) return true;
    // Nobody to hear it: the event stays as it was made (no target, free to be dispatched
    // again itself) and only an error event is reported.
    if (!event->type() || !self->willTrigger(event->type(), true)) {
        ReportUnheardScriptErrorEvent(self, event);
        return true;
    }
    return self->dispatch(event);
}

bool EventDispatcherClass::hasEventListener(MethodEnv* env, EventDispatcherObject* self, String* type)
{
    Top(env)->requireStageOwnerOf(self);
    Top(env)->checkNull(type, "type");
    // True is passed for the access check, here and in the method below, because a script is
    // asking; the player's own calls leave it out.
    return self->hasListeners(type, true);
}

bool EventDispatcherClass::willTrigger(MethodEnv* env, EventDispatcherObject* self, String* type)
{
    Top(env)->requireStageOwnerOf(self);
    Top(env)->checkNull(type, "type");
    return self->willTrigger(type, true);
}

} // namespace kestrel_api

namespace kestrel_api {

// Strips blanks and tabs from both ends: " a b\t" becomes "a b". A string of blanks alone ends
// with start equal to end and gives an empty one, and null comes back as null.
String* EventDispatcherClass::trimHeaderValue(MethodEnv* env, ClassClosure*, String* s)
{
    if (!s)
        return s;
    auto blank = [s](int32_t i) { return s->charAt(i) == ' ' || s->charAt(i) == '\t'; };
    int32_t start = 0;
    int32_t end = s->length();
    while (start < end && blank(start))
        ++start;
    while (end > start && blank(end - 1))
        --end;
    return s->substring(env->core(), start, end);
}

void EventDispatcherClass::dispatchHttpStatusEvent(MethodEnv* env, EventDispatcherObject* self, uint32_t status,
                                                   bool redirected, String* responseURL, String* headers)
{
    PlayerToplevel* top = Top(env);
    AvmCore* core = env->core();
    // Building the event, reading the header list and dispatching all run script-visible code, so
    // one guard covers them together. Ordinary script errors are dropped and only the end of a run
    // is thrown on.
    Exception* e = catchException(core, [&] {
        ClassClosure* eventClass = top->findClassByName("kestrel.events.HTTPStatusEvent");
        Atom argv[6] = {nullObjectAtom,
                        core->internConstantStringLatin1("httpResponseStatus")->toAtom(),
                        falseAtom,
                        falseAtom,
                        core->uintToAtom(status),
                        redirected ? trueAtom : falseAtom};
        const Atom event = eventClass->construct(5, argv);
        top->setpublicproperty(event, core->internConstantStringLatin1("responseURL"),
                               responseURL ? responseURL->toAtom() : nullStringAtom);
        String* listName = core->internConstantStringLatin1("responseHeaders");
        Atom list = top->getpublicproperty(event, listName);
        // The event may start without a list. One is made and stored on the event so that the
        // headers pushed below are visible to listeners.
        if (!isObjectAtom(list)) {
            Atom none[1] = {nullObjectAtom};
            list = top->builtinClass(Toplevel::kArrayClass)->construct(0, none);
            top->setpublicproperty(event, listName, list);
        }
        ArrayObject* array = static_cast<ScriptObject*>(atomPtr(list))->asArrayObject();
        ClassClosure* headerClass = top->findClassByName("kestrel.net.URLRequestHeader");
        const int32_t length = headers ? headers->length() : 0;
        for (int32_t start = 0; start < length;) {
            // Goes line by line. For "A: b\r\nC:d" the first line ends at 4 and gives A with b,
            // the next starts at 6 and, having no line end, runs to the length 9 and gives C with
            // d; start then becomes 11 and the loop ends.
            int32_t end = headers->indexOfLatin1("\r\n", 2, start, length);
            if (end < 0)
                end = length;
            const int32_t colon = headers->indexOfCharCode(':', start, end);
            // A line without a colon, such as a status line, adds no header. The first colon
            // splits the line, so a value may contain others. Nothing is pushed if the event's
            // list is not an array.
            if (colon >= 0 && array) {
                Atom args[3] = {nullObjectAtom, headers->substring(core, start, colon)->toAtom(),
                                trimHeaderValue(env, nullptr, headers->substring(core, colon + 1, end))->toAtom()};
                Atom header = headerClass->construct(2, args);
                array->push(&header, 1);
            }
            start = end + 2;
        }
        Atom dispatchArgs[2] = {self->toAtom(), event};
        // The method is looked up on the object and called as a script would call it, so a class
        // that overrides dispatchEvent has its version run, and the checks in
        // dispatchEventFunction apply otherwise.
        callFunctionJittered(top, top->getpublicproperty(self->toAtom(), core->internConstantStringLatin1("dispatchEvent")),
                             1, dispatchArgs);
    });
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
}

}  // namespace kestrel_api
