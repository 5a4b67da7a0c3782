// The state behind a worker condition, shared by the condition objects of every worker
// that holds it; it keeps the state of its mutex alive.
#pragma once

#include <cstdint>

#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/builtins/MutexState.h"
#include "vm/builtins/WaitQueue.h"

namespace corvex {

class SharedConditionState : public FixedHeapRefCounted {
public:
    // A new state with a count of 0 over mutex's state.
    static SharedConditionState* create(MutexState* mutex);
    void destroy() override;

    MutexState* mutexState() const { return m_mutexState.get(); }

    // The caller owns the mutex. Gives the mutex up, waits for a notification (at most
    // milliseconds unless -1) and takes the mutex back with the levels it had. Notified
    // waiters leave in the order they arrived. When interrupted the mutex is not taken
    // back.
    WaitOutcome wait(WaitInterrupt* interrupt, int32_t milliseconds);
    // The caller owns the mutex.
    void notify();
    void notifyAll();
    int32_t waiterCountForTesting() { return m_condWaiters.countForTesting(); }

    // Through create and destroy only.
    explicit SharedConditionState(MutexState* mutex) : m_mutexState(mutex) {}
    ~SharedConditionState() override = default;

private:

    FixedHeapRef<MutexState> m_mutexState;
    WaitQueue m_condWaiters;
};

}  // namespace corvex
