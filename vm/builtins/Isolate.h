// One worker: a virtual machine of its own that runs its own movie on its own thread.
// The player's worker glue derives the concrete class (which makes the worker's player
// and runs its movie); this base keeps what the aggregate and the blocking operations
// of the worker runtime need.
#pragma once

#include <cstdint>
#include <map>
#include <pthread.h>
#include <string>
#include <vector>

#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/NativeThread.h"
#include "vm/builtins/WaitQueue.h"
#include "vm/core/Atom.h"

namespace corvex {

class Aggregate;
class AvmCore;
class ByteArray;
class CrossIsolateValue;
class ScriptObject;
class Toplevel;

class Isolate : public ThreadBody, public FixedHeapRefCounted {
public:
    enum State : int32_t {
        kNone = 0,
        kNew = 1,
        kCanStart = 2,
        kStarting = 3,
        kRunning = 4,
        kFinishing = 5,
        kTerminated = 6,
        kFailed = 7,
        kAborted = 8,
        kException = 9,
    };

    Isolate(int32_t id, int32_t parentId, Aggregate* aggregate);
    ~Isolate() override;

    // The thread body: runs doRun unless a stop was asked for before the start.
    void run() override;
    void destroy() override;

    // The movie the worker runs: a copy of the bytes.
    virtual void setSwfBytes(const uint8_t* bytes, uint32_t length);
    // The worker's script object in t's world.
    virtual ScriptObject* workerObject(Toplevel* t) = 0;
    virtual bool hasEnded();
    // Called when a stop is asked for (entering states 5 and 9).
    virtual void stopRequested() {}
    virtual void doRun() = 0;
    // Called at the end of every state transition.
    virtual void stateChanged(int32_t newState) { (void)newState; }
    // Drops the shared properties and wakes the thread out of a blocking wait.
    virtual void interrupt();
    // What value becomes when handed to another worker: primitives, mutexes and
    // conditions; null for undefined and for values this runtime cannot carry yet
    // (other objects travel once their encoding exists).
    virtual CrossIsolateValue* toCrossIsolateValue(Toplevel* t, Atom value);

    int32_t id() const { return m_id; }
    int32_t parentId() const { return m_parentId; }
    Aggregate* aggregate() const { return m_aggregate.get(); }
    AvmCore* core() const { return m_core; }
    bool failed() const { return m_failed; }
    bool isInterrupted() const { return m_waitInterrupt.isInterrupted(); }
    // The stop request that the worker's blocking waits watch.
    WaitInterrupt* waitInterrupt() { return &m_waitInterrupt; }
    const std::vector<uint8_t>& swfBytes() const { return m_swfBytes; }

    // Shared properties: value null deletes; the table owns what it holds. A read makes
    // a fresh script value every time; undefined when the key is absent.
    void setSharedProperty(const uint8_t* key, int32_t length, CrossIsolateValue* value);
    Atom getSharedProperty(const uint8_t* key, int32_t length, Toplevel* t);
    int32_t sharedPropertyCount();

private:
    friend class Aggregate;
    void markInterrupted() { m_waitInterrupt.interrupt(); }
    void clearSharedProperties();

    std::vector<uint8_t> m_swfBytes;
    int32_t m_id;
    int32_t m_parentId;
    pthread_mutex_t m_propertiesMutex;
    std::map<std::string, CrossIsolateValue*> m_sharedProperties;
    AvmCore* m_core = nullptr;
    // The wait mutex, the list the thread is blocked on and the interrupted flag.
    WaitInterrupt m_waitInterrupt;
    FixedHeapRef<Aggregate> m_aggregate;
    // Guarded by the aggregate's state monitor.
    int32_t m_state = kNew;
    bool m_failed = false;
};

}  // namespace corvex
