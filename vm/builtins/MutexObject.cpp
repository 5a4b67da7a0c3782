#include "vm/builtins/MutexObject.h"

#include <cmath>

#include "gc/Telemetry.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/SharedConditionState.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/Isolate.h"
#include "vm/builtins/MutexState.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {
constexpr int32_t kScriptTimeout = WaitInterrupt::kScriptTimeoutRequest;

// A new instance of the builtin class number made by the class's own creator, without
// running the constructor; TypeError 1034 when the class makes something else.
template <class T>
T* newInstanceOf(Toplevel* t) {
    ClassClosure* cls = t->builtinClass(T::kClassNumber);
    auto* o = dynamic_cast<T*>(cls->createInstanceProc()(cls));
    if (!o) t->throwTypeError(ErrorId::kTypeCoercionFailed);
    return o;
}

class MutexValue : public CrossIsolateValue {
public:
    explicit MutexValue(MutexState* s) : state(s) {}
    Atom toAtom(Toplevel* t) override { return MutexObject::wrapperFor(t, state.get())->toAtom(); }
    FixedHeapRef<MutexState> state;
};

class ConditionValue : public CrossIsolateValue {
public:
    explicit ConditionValue(SharedConditionState* s) : state(s) {}
    Atom toAtom(Toplevel* t) override { return ConditionObject::wrapperFor(t, state.get())->toAtom(); }
    FixedHeapRef<SharedConditionState> state;
};

}  // namespace

CrossIsolateValue* sharedObjectToCrossIsolateValue(Atom value) {
    if (!isObjectAtom(value)) return nullptr;
    auto* o = static_cast<ScriptObject*>(atomPtr(value));
    if (auto* m = dynamic_cast<MutexObject*>(o)) return m->state() ? newFixed<MutexValue>(m->state()) : nullptr;
    if (auto* c = dynamic_cast<ConditionObject*>(o)) return c->state() ? newFixed<ConditionValue>(c->state()) : nullptr;
    return nullptr;
}

WaitInterrupt* currentWaitInterrupt(AvmCore* core) {
    if (Isolate* isolate = core->isolate()) {
        isolate->waitInterrupt()->watchTimeoutRequest(core->interruptWord());
        return isolate->waitInterrupt();
    }
    thread_local WaitInterrupt threadOwn;
    threadOwn.watchTimeoutRequest(core->interruptWord());
    return &threadOwn;
}

void handleInterruptedWait(Toplevel* t) {
    AvmCore* core = t->core();
    if (core->interruptReason() == kScriptTimeout) {
        core->clearInterrupt();
        core->interrupt(t, kScriptTimeout);
        return;
    }
    Isolate* isolate = core->isolate();
    if (isolate && isolate->aggregate() && isolate->isInterrupted()) isolate->aggregate()->throwWorkerTerminated(t);
    // The time-out request was handled meanwhile: nothing to do.
}

// ---- Mutex

MutexObject::~MutexObject() {
    if (m_registeredIn) SharedWrapperTable::remove(m_registeredIn, m_state, this);
    // The lock belongs to the thread, not to this object: a script that drops its object
    // while holding the mutex still holds it and unlocks it through another object for
    // the same state. Only when the core itself ends (its collector going away) does its
    // thread give up the levels it holds.
    if (m_state && GC::getGC(this)->isDestroying()) {
        while (m_state->isOwnedByCurrentThread() && m_state->unlock()) {
        }
    }
    setState(nullptr);
}

void MutexObject::setState(MutexState* state) {
    if (state) state->incRef();
    MutexState* old = m_state;
    m_state = state;
    if (old) old->decRef();
}

void MutexObject::construct() {
    MutexState* state = MutexState::create();
    setState(state);
    if (!state->valid()) toplevel()->throwError(ErrorId::kMutexInitFailed);
    registerAsWrapper();
}

void MutexObject::registerAsWrapper() {
    m_registeredIn = toplevel();
    SharedWrapperTable::findOrAdd(m_registeredIn, m_state, this);
}

MutexObject* MutexObject::wrapperFor(Toplevel* t, MutexState* state) {
    if (ScriptObject* o = SharedWrapperTable::find(t, state)) return static_cast<MutexObject*>(o);
    MutexObject* m = newInstanceOf<MutexObject>(t);
    m->setState(state);
    m->m_registeredIn = t;
    return static_cast<MutexObject*>(SharedWrapperTable::findOrAdd(t, state, m));
}

// Returns only holding the mutex, also when the core handles a time-out without
// throwing.
void MutexObject::lock() {
    while (!m_state->lock(currentWaitInterrupt(core()))) handleInterruptedWait(toplevel());
    // The span starts once the mutex is held.
    TelemetrySpan held(core()->telemetry, ".player.mutex.lock");
}

bool MutexObject::tryLock() {
    TelemetrySpan attempt(core()->telemetry, ".player.mutex.trylock");
    return m_state->tryLock();
}

void MutexObject::unlock() {
    if (!m_state->unlock()) toplevel()->throwIllegalOperationError(ErrorId::kUnlockWithoutLock);
}

// ---- Condition

ConditionObject::~ConditionObject() {
    if (m_registeredIn) SharedWrapperTable::remove(m_registeredIn, m_state, this);
    setState(nullptr);
    releaseCounted(m_mutex);
    m_mutex = nullptr;
}

bool ConditionObject::gcTrace(GC* gc, size_t cursor) {
    gc->markItem(m_mutex);
    return ScriptObject::gcTrace(gc, cursor);
}

void ConditionObject::setState(SharedConditionState* state) {
    if (state) state->incRef();
    SharedConditionState* old = m_state;
    m_state = state;
    if (old) old->decRef();
}

void ConditionObject::setMutex(MutexObject* mutex) { GC::writeBarrierRC(&m_mutex, mutex); }

void ConditionObject::construct(MutexObject* mutex) {
    if (!mutex) toplevel()->throwArgumentErrorName(ErrorId::kParameterNull, "mutex");
    if (!mutex->state() || !mutex->state()->valid()) toplevel()->throwError(ErrorId::kConditionInitFailed);
    setMutex(mutex);
    setState(SharedConditionState::create(mutex->state()));
    m_registeredIn = toplevel();
    SharedWrapperTable::findOrAdd(m_registeredIn, m_state, this);
}

MutexObject* ConditionObject::mutex() {
    if (!m_mutex && m_state) setMutex(MutexObject::wrapperFor(toplevel(), m_state->mutexState()));
    return m_mutex;
}

ConditionObject* ConditionObject::wrapperFor(Toplevel* t, SharedConditionState* state) {
    if (ScriptObject* o = SharedWrapperTable::find(t, state)) return static_cast<ConditionObject*>(o);
    ConditionObject* c = newInstanceOf<ConditionObject>(t);
    c->setState(state);
    c->m_registeredIn = t;
    return static_cast<ConditionObject*>(SharedWrapperTable::findOrAdd(t, state, c));
}

bool ConditionObject::wait(double timeout) {
    Toplevel* t = toplevel();
    if (std::isnan(timeout) || (timeout < 0 && timeout != -1)) {
        t->throwArgumentError1(ErrorId::kConditionTimeoutInvalid, core()->doubleToString(timeout));
    }
    if (!m_state->mutexState()->isOwnedByCurrentThread()) t->throwIllegalOperationError(ErrorId::kConditionWaitNotOwner);
    int32_t milliseconds = -1;
    if (timeout != -1) {
        double rounded = std::ceil(timeout);
        // About 24 days at most; longer waits are not told apart from that.
        milliseconds = rounded >= 2147483647.0 ? 2147483647 : int32_t(rounded);
    }
    MutexState* mutex = m_state->mutexState();
    int64_t levels = mutex->recursionCount();
    WaitOutcome outcome;
    {
        // Closed before an interruption is handled, which may throw.
        TelemetrySpan waiting(core()->telemetry, ".player.condition.wait");
        outcome = m_state->wait(currentWaitInterrupt(core()), milliseconds);
    }
    if (outcome.interrupted) {
        handleInterruptedWait(t);
        // The core handled a time-out without throwing: the caller still expects to
        // hold the mutex.
        while (!mutex->reacquireAfterWait(currentWaitInterrupt(core()), levels)) handleInterruptedWait(t);
    }
    return outcome.timedOut;
}

void ConditionObject::notify() {
    if (!m_state->mutexState()->isOwnedByCurrentThread()) toplevel()->throwIllegalOperationError(ErrorId::kConditionNotifyNotOwner);
    m_state->notify();
}

void ConditionObject::notifyAll() {
    if (!m_state->mutexState()->isOwnedByCurrentThread()) toplevel()->throwIllegalOperationError(ErrorId::kConditionNotifyAllNotOwner);
    m_state->notifyAll();
}

}  // namespace corvex
