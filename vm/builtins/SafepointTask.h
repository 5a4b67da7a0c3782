// Work that must run while every other worker thread of the aggregate is stopped, and
// the door through which code outside the worker runtime reaches the safepoints.
//
// The worker runtime installs its gate when it starts. Until one is installed no thread
// takes part in safepoints, so no memory is shared between running workers and shared
// records are changed in place.
#pragma once

namespace corvex {

class SafepointTask {
public:
    virtual void run() = 0;
    virtual ~SafepointTask() {}
};

class SafepointGate {
public:
    virtual ~SafepointGate() = default;
    // Runs task exactly once on the calling thread while every other registered worker
    // thread is stopped; false, without running it, when the calling thread takes no
    // part in safepoints.
    virtual bool runTask(SafepointTask& task) = 0;
    // When the calling thread holds the safepoint now in force: every domain environment
    // of every running worker that uses a byte array as domain memory learns that byte
    // array's base and length again. Nothing otherwise.
    virtual void broadcastDomainMemory() = 0;

    // null removes the gate.
    static void install(SafepointGate* gate);
    static SafepointGate* installed();
};

}  // namespace corvex
