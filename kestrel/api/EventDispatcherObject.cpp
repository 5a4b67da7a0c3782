#include "kestrel/api/EventDispatcherObject.h"

#include <algorithm>
#include <climits>
#include <new>

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/exec/OperationHelpers.h"
#include "kestrel/api/PlayerErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// A field that holds a counted reference inside this collected object.
template <class T> void SetCounted(T** slot, T* value) { corvex::GC::writeBarrierRC(slot, value); }

bool IsFrameBroadcastType(const String* type)
{
    return type->equalsLatin1("enterFrame") || type->equalsLatin1("frameConstructed") ||
           type->equalsLatin1("exitFrame") || type->equalsLatin1("render");
}

} // namespace

// ---- events

EventObject::~EventObject()
{
    m_type = nullptr;
    m_target = nullptr;
    m_currentTarget = nullptr;
}

bool EventObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(m_type);
        gc->markItem(m_target);
        gc->markItem(m_currentTarget);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

void EventObject::setType(String* type) { SetCounted(&m_type, type); }
void EventObject::setTarget(ScriptObject* target) { SetCounted(&m_target, target); }
void EventObject::setCurrentTarget(ScriptObject* target) { SetCounted(&m_currentTarget, target); }

EventClass::EventClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) { createDefaultPrototype(); }

ClassClosure* EventClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(EventClass))) EventClass(cvtable);
}

ScriptObject* EventClass::createInstance(ClassClosure* cls)
{
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(EventObject)))
        EventObject(cls->ivtable(), cls->prototypePtr());
}

EventObject* EventClass::make(ClassClosure* eventClass, String* type, bool bubbles, bool cancelable)
{
    Atom argv[4] = {nullObjectAtom, type->toAtom(), bubbles ? trueAtom : falseAtom, cancelable ? trueAtom : falseAtom};
    return static_cast<EventObject*>(atomPtr(eventClass->construct(3, argv)));
}

void EventClass::ctor(MethodEnv* env, EventObject* self, String* type, bool bubbles, bool cancelable)
{
    Top(env)->checkNull(type, "type");
    self->setType(env->core()->internString(type));
    self->bubbles = bubbles;
    self->cancelable = cancelable;
}

String* EventClass::get_type(MethodEnv*, EventObject* self) { return self->type(); }
bool EventClass::get_bubbles(MethodEnv*, EventObject* self) { return self->bubbles; }
bool EventClass::get_cancelable(MethodEnv*, EventObject* self) { return self->cancelable; }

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

void EventClass::stopImmediatePropagation(MethodEnv*, EventObject* self)
{
    self->stopImmediate = true;
    self->stopPropagation = true;
}

void EventClass::preventDefault(MethodEnv*, EventObject* self)
{
    if (self->cancelable)
        self->defaultPrevented = true;
}

bool EventClass::isDefaultPrevented(MethodEnv*, EventObject* self) { return self->defaultPrevented; }

// ---- dispatchers

EventDispatcherObject::~EventDispatcherObject()
{
    // Run by the sweep, when what the entries count may be gone already: the counts are
    // left, the collector frees what nothing else holds.
    m_entries.clear();
}

bool EventDispatcherObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        for (const Entry& e : m_entries) {
            gc->markItem(e.type);
            gc->markItem(e.function);
            gc->markItem(e.weak);
        }
    }
    return ScriptObject::gcTrace(gc, cursor);
}

void EventDispatcherObject::release(Entry& e)
{
    corvex::GC::clearRCField(&e.type);
    corvex::GC::clearRCField(&e.function);
    e.weak = nullptr;
}

ScriptObject* EventDispatcherObject::resolve(const Entry& e)
{
    if (e.weak)
        return static_cast<ScriptObject*>(e.weak->get());
    if (MethodClosure* c = e.function ? e.function->asMethodClosure() : nullptr)
        return c->isAlive() ? c : nullptr;
    return e.function;
}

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
    // Weak listeners whose function was collected, and closures whose receiver was.
    auto dead = [](const Entry& e) { return resolve(e) == nullptr; };
    for (Entry& e : m_entries)
        if (dead(e))
            release(e);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.type; }),
                    m_entries.end());
}

bool EventDispatcherObject::addEventListener(String* type, ScriptObject* listener, bool useCapture, int32_t priority,
                                             bool useWeakReference)
{
    PlayerToplevel* top = static_cast<PlayerToplevel*>(toplevel());
    top->checkNull(type, "type");
    top->checkNull(listener, "listener");
    AvmCore* core = this->core();
    if (!istype(listener->toAtom(), core->builtinTraits(BUILTIN_function)))
        top->throwArgumentError2(PlayerErrorId::kParameterWrongType, core->internConstantStringLatin1("1"),
                                 core->internConstantStringLatin1("Function"));
    // Only a frame label hears the frame it names.
    if (type->equalsLatin1("frameLabel") && !dynamic_cast<FrameLabelObject*>(this))
        top->throwTypeError(PlayerErrorId::kFrameLabelListenerOnly);
    type = core->internString(type);
    purge();
    // A listener registers once per type and phase, whatever the priority.
    for (const Entry& e : m_entries)
        if (e.type == type && e.capture == useCapture && sameListener(e, listener))
            return false;

    Entry entry{nullptr, nullptr, nullptr, priority, useCapture};
    corvex::GC* gc = corvex::GC::getGC(this);
    if (gc->isMarking())
        gc->barrierOnContainer(this);
    MethodClosure* closure = listener->asMethodClosure();
    if (useWeakReference && !closure) {
        entry.weak = gc->getWeakReference(listener);
    } else {
        ScriptObject* kept = useWeakReference ? closure->makeWeak() : listener;
        gcRetain(kept);
        entry.function = kept;
    }
    gcRetain(type);
    entry.type = type;
    m_entries.push_back(entry);

    // The frame broadcasts reach display objects; frame labels hear the frame they name and
    // any dispatcher the player's activation and throttling.
    if ((IsFrameBroadcastType(type) && isDisplayObject()) || type->equalsLatin1("frameLabel") ||
        type->equalsLatin1("activate") || type->equalsLatin1("deactivate") || type->equalsLatin1("throttle"))
        static_cast<PlayerAvmCore*>(core)->addFrameListener(this);
    else if (type->equalsLatin1("allComplete"))
        static_cast<PlayerAvmCore*>(core)->registerAllCompleteListener(this);
    return true;
}

void EventDispatcherObject::removeEventListener(String* type, ScriptObject* listener, bool useCapture)
{
    PlayerToplevel* top = static_cast<PlayerToplevel*>(toplevel());
    top->checkNull(type, "type");
    top->checkNull(listener, "listener");
    type = core()->internString(type);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& e = m_entries[i];
        if (e.type == type && e.capture == useCapture && sameListener(e, listener)) {
            release(e);
            m_entries.erase(m_entries.begin() + ptrdiff_t(i));
            return;
        }
    }
}

bool EventDispatcherObject::hasListeners(String* type)
{
    type = core()->internString(type);
    for (const Entry& e : m_entries)
        if (e.type == type && resolve(e))
            return true;
    return false;
}

bool EventDispatcherObject::willTrigger(String* type)
{
    for (EventDispatcherObject* d = this; d; d = d->dispatchParent())
        if (d->hasListeners(type))
            return true;
    return false;
}

void EventDispatcherObject::invokeListeners(EventObject* event)
{
    String* type = event->type();
    if (!type || m_entries.empty())
        return;
    const bool capture = event->phase == EventObject::kCapturing;
    PlayerAvmCore* core = static_cast<PlayerAvmCore*>(this->core());
    // One priority at a time, highest first; each priority's listeners as they stand when
    // it is reached: ones added to it meanwhile wait for the next dispatch, ones removed
    // from it meanwhile still run. Priorities are found by value, not by position, so a
    // priority that a listener adds meanwhile never makes another one be passed over.
    int64_t below = int64_t(INT32_MAX) + 1;
    for (;;) {
        int64_t priority = INT64_MIN;
        for (const Entry& e : m_entries)
            if (e.type == type && e.capture == capture && e.priority < below && e.priority > priority)
                priority = e.priority;
        if (priority == INT64_MIN)
            return;
        below = priority;
        // The functions, kept in a collected array while they run.
        ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
        ArrayObject* batch = arrays->newArray(0);
        for (const Entry& e : m_entries)
            if (e.type == type && e.capture == capture && e.priority == priority)
                if (ScriptObject* fn = resolve(e)) {
                    Atom a = fn->toAtom();
                    batch->push(&a, 1);
                }
        const uint32_t n = batch->getLength();
        for (uint32_t k = 0; k < n; ++k) {
            Atom fn = batch->getUintProperty(k);
            Exception* e = catchException(core, [&] {
                Atom argv[2] = {nullObjectAtom, event->toAtom()};
                static_cast<ScriptObject*>(atomPtr(fn))->call(1, argv);
            });
            if (e) {
                // The end of a run (the time limit's last error) ends the whole dispatch.
                if (e->flags & Exception::kUncatchable)
                    core->throwException(e);
                core->handleUncaughtException(e);
            }
            if (event->stopImmediate)
                return;
        }
    }
}

bool EventDispatcherObject::dispatch(EventObject* event)
{
    event->setTarget(this);
    if (!isDisplayObject()) {
        event->phase = EventObject::kAtTarget;
        event->setCurrentTarget(this);
        invokeListeners(event);
        return !event->defaultPrevented;
    }
    if (m_dispatchDepth >= kMaxDispatchDepth) {
        if (m_overflowReported)
            return !event->defaultPrevented;
        m_overflowReported = true;
        toplevel()->throwError(PlayerErrorId::kDispatchRecursion);
    }
    // The chain is fixed before any listener runs: objects moved meanwhile do not change it.
    ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* chain = arrays->newArray(0);
    for (EventDispatcherObject* p = dispatchParent(); p; p = p->dispatchParent()) {
        Atom a = p->toAtom();
        chain->push(&a, 1);
    }
    auto at = [&](uint32_t i) { return static_cast<EventDispatcherObject*>(atomPtr(chain->getUintProperty(i))); };
    const uint32_t n = chain->getLength();
    ++m_dispatchDepth;
    event->phase = EventObject::kCapturing;
    for (uint32_t i = n; i > 0 && !event->stopPropagation; --i) {
        event->setCurrentTarget(at(i - 1));
        at(i - 1)->invokeListeners(event);
    }
    if (!event->stopPropagation) {
        event->phase = EventObject::kAtTarget;
        event->setCurrentTarget(this);
        invokeListeners(event);
    }
    if (!event->stopPropagation && event->bubbles) {
        event->phase = EventObject::kBubbling;
        for (uint32_t i = 0; i < n && !event->stopPropagation; ++i) {
            event->setCurrentTarget(at(i));
            at(i)->invokeListeners(event);
        }
    }
    --m_dispatchDepth;
    m_overflowReported = false;
    return !event->defaultPrevented;
}

bool EventDispatcherObject::dispatchProgressEvent(const char* type, int64_t loaded, int64_t total)
{
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    ClassClosure* cls = core->findClassByName("kestrel.events.ProgressEvent");
    auto count = [&](int64_t n) { return core->doubleToAtom(double(std::clamp<int64_t>(n, 0, INT32_MAX))); };
    Atom argv[6] = {nullObjectAtom, core->internConstantStringLatin1(type)->toAtom(), falseAtom, falseAtom,
                    count(loaded), count(total)};
    return dispatch(static_cast<EventObject*>(atomPtr(cls->construct(5, argv))));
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

void EventDispatcherClass::addEventListener(MethodEnv*, EventDispatcherObject* self, String* type,
                                            ScriptObject* listener, bool useCapture, int32_t priority,
                                            bool useWeakReference)
{
    self->addEventListener(type, listener, useCapture, priority, useWeakReference);
}

void EventDispatcherClass::removeEventListener(MethodEnv*, EventDispatcherObject* self, String* type,
                                               ScriptObject* listener, bool useCapture)
{
    self->removeEventListener(type, listener, useCapture);
}

bool EventDispatcherClass::dispatchEventFunction(MethodEnv* env, EventDispatcherObject* self, EventObject* event)
{
    Top(env)->checkNull(event, "event");
    // An event that already travelled is not dispatched again.
    if (event->target())
        return true;
    return self->dispatch(event);
}

bool EventDispatcherClass::hasEventListener(MethodEnv* env, EventDispatcherObject* self, String* type)
{
    Top(env)->checkNull(type, "type");
    return self->hasListeners(type);
}

bool EventDispatcherClass::willTrigger(MethodEnv* env, EventDispatcherObject* self, String* type)
{
    Top(env)->checkNull(type, "type");
    return self->willTrigger(type);
}

} // namespace kestrel_api
