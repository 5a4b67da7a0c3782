// The workers of one player: the primordial isolate, which runs the main movie on the
// player's main thread, and every worker started from it or from other workers. The
// aggregate hands out isolate ids, keeps the isolates and their threads, drives each
// isolate through its states and lets the player wait until every worker has ended.
//
// Locks, outermost first: the state monitor, the isolate-map monitor, the safepoint
// manager's mutex, an isolate's wait mutex, a wait queue's lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "gc/EnterFrame.h"
#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/Isolate.h"
#include "vm/builtins/Monitor.h"
#include "vm/builtins/SafepointManager.h"

namespace corvex {

class TypedVectorObject;

class AvmCore;
class NativeThread;
class Toplevel;

class Aggregate : public FixedHeapRefCounted {
public:
    static constexpr int32_t kLastId = 2147483647;

    // Makes the concrete isolate for newIsolate.
    class IsolateFactory {
    public:
        virtual ~IsolateFactory() = default;
        virtual Isolate* newIsolate(int32_t id, int32_t parentId, Aggregate* aggregate) = 0;
    };

    // factory must outlive the aggregate.
    explicit Aggregate(IsolateFactory* factory);
    ~Aggregate() override;
    void destroy() override;

    // A new isolate in state 1 held by the table; null once shutdown has begun. A null
    // creator makes the primordial isolate.
    Isolate* newIsolate(Isolate* creator);
    // Starts the isolate's thread: state 2, or 7 when the thread cannot be made.
    bool startIsolate(Isolate* isolate);
    void stateTransition(Isolate* isolate, int32_t newState);
    int32_t getState(Isolate* isolate);
    // Not a counted reference: callers hold their own.
    Isolate* getIsolate(int32_t id);
    // core runs isolate from now on; the core holds a reference to it. The unlocked
    // form serves while the first core is being built.
    void attachCore(AvmCore* core, Isolate* isolate);
    void attachCoreUnlocked(AvmCore* core, Isolate* isolate);
    void detachCore(Isolate* isolate);
    // The isolate's run has ended: state 6 unless it failed, its waits are woken, and
    // it no longer has a core.
    void isolateExit(Isolate* isolate);
    // The isolate's own player halted (its stack ran short, say): state 5, unless it has been
    // asked to stop already (an isolate that ended stays in its final state).
    void finishHalted(Isolate* isolate);
    // To be called when core has made its toplevel (the builtin classes): a worker that
    // is starting is running from now on. Nothing for a core without a worker.
    static void toplevelCreated(AvmCore* core);
    // Asks the worker id to stop; callerToplevel is the calling worker's. A worker that
    // terminates itself gets the uncatchable "worker has terminated" error instead of a
    // result. False when there is no such worker or it is not running.
    bool terminateIsolate(int32_t id, Toplevel* callerToplevel);
    // The player resets or quits: no new isolates; workers not started end at once,
    // running ones are asked to stop.
    void requestShutdown();
    // Blocks until every isolate has ended, then joins their threads.
    void waitAllDone();
    bool isPrimordial(Isolate* isolate) const { return isolate->id() == m_primordialId; }
    int32_t primordialId() const { return m_primordialId; }
    int32_t activeCount();
    bool isShuttingDown();
    // Ids of isolates in the running state, in table order.
    std::vector<int32_t> runningIds();
    // Counted references to the isolates in the running state, in table order.
    std::vector<FixedHeapRef<Isolate>> runningIsolates();
    // A counted reference to the isolate of that id in the table; empty for none.
    FixedHeapRef<Isolate> isolateRef(int32_t id);
    // A new Vector typed by t's worker class (Object when t has none) holding the
    // worker object, in t's world, of each isolate in the running state, in table order.
    TypedVectorObject* listRunning(Toplevel* t);
    // Runs task while every other worker thread is stopped; the calling thread must have
    // a safepoint record with this aggregate's manager.
    void runSafepointTask(SafepointTask& task);
    // Inside a safepoint task: every running worker's byte arrays that serve as domain
    // memory learn their buffers again.
    void refreshDomainMemory();

    [[noreturn]] virtual void throwWorkerTerminated(Toplevel* t);

    SafepointManager& safepoints() { return m_safepoints; }
    // For tests of id wrap-around.
    void setNextIdForTesting(int32_t next) { m_nextId = next; }

    // An isolate being destroyed gives up its thread: joined and deleted unless it is the
    // calling thread, whose entry waitAllDone takes care of.
    void releaseThreadOf(int32_t id);

private:
    int32_t takeId();
    void interruptCore(Isolate* isolate);

    IsolateFactory* m_factory;
    Monitor m_stateMonitor;
    int32_t m_nextId = 1;
    bool m_idsWrapped = false;
    Monitor m_isolatesMonitor;
    std::map<int32_t, FixedHeapRef<Isolate>> m_isolates;
    int32_t m_primordialId = 0;
    int32_t m_activeCount = 0;
    SafepointManager m_safepoints;
    bool m_shuttingDown = false;
    std::map<int32_t, NativeThread*> m_threads;
};

// Registers the calling thread with the safepoints of core's aggregate while it runs
// script code of that core; does nothing when the core runs no isolate. An out-of-memory
// abort that unwinds past it unregisters it, so that no record of a skipped frame stays
// listed.
class SafepointScope : public AbortUnwindObject {
public:
    explicit SafepointScope(AvmCore* core);
    ~SafepointScope() override;
    void unwind() override { leave(); }
    SafepointScope(const SafepointScope&) = delete;
    SafepointScope& operator=(const SafepointScope&) = delete;
    // Unregisters early (before an exception leaves the scope).
    void leave();
    bool isRegistered() const { return m_manager != nullptr; }

private:
    FixedHeapRef<Aggregate> m_aggregate;
    SafepointManager* m_manager = nullptr;
    SafepointRecord m_record;
};

}  // namespace corvex
