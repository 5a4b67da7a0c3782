// The script objects of worker mutexes and conditions. Every worker that shares one has
// its own object; all of them hold a counted reference to the one shared state. The
// members here are the native halves of the script classes' methods; they throw the
// script errors themselves.
#pragma once

#include "vm/core/ScriptObject.h"

namespace corvex {

class SharedConditionState;
class CrossIsolateValue;
class MutexState;
class WaitInterrupt;

class MutexObject : public ScriptObject {
public:
    // The builtin class number of Mutex.
    static constexpr int32_t kClassNumber = 48;

    // No state yet: the class's native constructor creates or adopts one.
    MutexObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    // When the core ends, its thread first gives up the levels it holds; an object
    // collected while the core runs leaves the lock with the thread.
    ~MutexObject() override;

    MutexState* state() const { return m_state; }
    // Holds state (which may be null) in place of the state held before.
    void setState(MutexState* state);

    // The constructor: a new state, whose object in this toplevel this becomes; Error
    // 1520 when it cannot be made.
    using ScriptObject::construct;
    void construct();
    // The object of state in t, made (without running the constructor) and registered
    // when t has none yet.
    static MutexObject* wrapperFor(Toplevel* t, MutexState* state);
    // Blocks until this thread holds the mutex; a stop request while blocked ends in
    // the worker's termination handling.
    void lock();
    bool tryLock();
    // IllegalOperationError 1514 when this thread does not own it.
    void unlock();

private:
    friend class ConditionObject;
    void registerAsWrapper();

    MutexState* m_state = nullptr;
    // Where this object is registered as the state's object; never dereferenced.
    Toplevel* m_registeredIn = nullptr;
};

class ConditionObject : public ScriptObject {
public:
    static constexpr int32_t kClassNumber = 49;

    ConditionObject(VTable* vtable, ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~ConditionObject() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    SharedConditionState* state() const { return m_state; }
    void setState(SharedConditionState* state);

    // The constructor: ArgumentError 2007 for a null mutex, Error 1519 when the mutex
    // has no usable state.
    using ScriptObject::construct;
    void construct(MutexObject* mutex);
    // The mutex; for a condition received from another worker, this toplevel's object
    // of the mutex state, made on first request.
    MutexObject* mutex();
    static ConditionObject* wrapperFor(Toplevel* t, SharedConditionState* state);
    void setMutex(MutexObject* mutex);
    // timeout in milliseconds, -1 for none; true when the time elapsed, false when
    // notified. ArgumentError 1515 for other negative values and NaN,
    // IllegalOperationError 1518 when the mutex is not owned.
    bool wait(double timeout);
    // IllegalOperationError 1516 / 1517 when the mutex is not owned.
    void notify();
    void notifyAll();

private:
    MutexObject* m_mutex = nullptr;
    SharedConditionState* m_state = nullptr;
    Toplevel* m_registeredIn = nullptr;
};

// What a mutex or condition becomes when handed to another worker (it carries a counted
// reference to the shared state); null for other values.
CrossIsolateValue* sharedObjectToCrossIsolateValue(Atom value);

// The stop request that blocking calls of t's worker watch: its isolate's, or, for a
// core that runs no worker, one of the calling thread's own that only a script time-out
// sets off.
WaitInterrupt* currentWaitInterrupt(AvmCore* core);
// After a blocking call was interrupted: a pending script time-out is handled by the
// core; otherwise the worker is being stopped and gets the uncatchable "worker has
// terminated" error. Never returns normally unless the core's time-out handling does.
void handleInterruptedWait(Toplevel* t);

}  // namespace corvex
