// Safepoints of the worker threads of one aggregate, and GC-safe blocking.
//
// Every thread that runs script code of a worker registers a record with its
// aggregate's manager for as long as it does. A thread that asks for a safepoint task
// raises the safepoint interrupt in every other registered thread, waits until each is
// either stopped at its interrupt check or blocked GC-safely, runs the task, and lets
// them go on. A thread that blocks declares itself safe first, so that it never delays
// a task; it cannot leave the blocking call while a task runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "vm/builtins/Monitor.h"
#include "vm/builtins/SafepointTask.h"

namespace corvex {

class Aggregate;
class SafepointManager;

// A thread's registration; lives on the registering thread's stack.
struct SafepointRecord {
    static constexpr int32_t kUnsafe = 0;
    static constexpr int32_t kSafe = 1;

    // 0: may touch shared state at any moment; 1: stopped or blocked, and will not
    // touch shared state before becoming unsafe again.
    std::atomic<int32_t> status{kUnsafe};
    // While safe: the stack is in use from here upward.
    std::atomic<void*> stackTop{nullptr};
    // The record in the thread slot when this one registered.
    SafepointRecord* previous = nullptr;
    SafepointRecord* listPrev = nullptr;
    SafepointRecord* listNext = nullptr;
    SafepointManager* manager = nullptr;
    // The interrupt request word of the thread's core, or null.
    std::atomic<int32_t>* interruptWord = nullptr;
    int32_t isolateId = 0;

    // The calling thread's record, or null.
    static SafepointRecord* current();
    static void setCurrent(SafepointRecord* record);
};

class SafepointManager {
public:
    SafepointManager();
    ~SafepointManager();
    SafepointManager(const SafepointManager&) = delete;
    SafepointManager& operator=(const SafepointManager&) = delete;

    // r is filled by the caller (interrupt word, isolate id) and stays on its stack
    // until unregistered.
    void registerRecord(SafepointRecord* r);
    void unregisterRecord(SafepointRecord* r);

    // Runs task on the calling thread, which must have registered with this manager,
    // while every other registered thread is safe.
    void requestSafepointTask(SafepointTask& task);
    // The thread whose task is in progress; 0 when none.
    bool hasRequester() const { return m_requester.load() != pthread_t(); }
    bool isRequester(pthread_t thread) const {
        return hasRequester() && pthread_equal(m_requester.load(), thread);
    }

    Monitor& monitor() { return m_monitor; }
    int32_t registeredCountForTesting();
    // The aggregate that embeds this manager.
    Aggregate* aggregate() const { return m_aggregate; }
    void setAggregate(Aggregate* aggregate) { m_aggregate = aggregate; }

    // Called by the core's interrupt check when it finds a safepoint request: when the
    // calling thread's manager has a task in progress, waits (safe) until it has run.
    static void stopAtSafepoint();

private:
    SafepointRecord* m_records = nullptr;
    Monitor m_monitor;
    std::atomic<pthread_t> m_requester{pthread_t()};
    int32_t m_cpuCount;
    Aggregate* m_aggregate = nullptr;
};

// Blocking steps of the worker runtime. With a record that is unsafe, the thread is
// safe while it blocks (its registers spilled onto its stack first); without one they
// are plain.
void gcSafeLock(pthread_mutex_t* mutex);
void gcSafeWait(pthread_cond_t* condition, pthread_mutex_t* mutex);
// True exactly when the wait timed out.
bool gcSafeTimedWait(pthread_cond_t* condition, pthread_mutex_t* mutex, int32_t milliseconds);
// Runs step(arg) as a blocking step inside a safe region when the thread has a record,
// else after spilling its registers onto the stack.
void runBlockingStep(void (*step)(void* arg), void* arg);

}  // namespace corvex
