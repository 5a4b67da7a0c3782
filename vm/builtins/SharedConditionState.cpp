#include "vm/builtins/SharedConditionState.h"

namespace corvex {

SharedConditionState* SharedConditionState::create(MutexState* mutex) {
    return newFixed<SharedConditionState>(mutex);
}

void SharedConditionState::destroy() { deleteFixed(this); }

WaitOutcome SharedConditionState::wait(WaitInterrupt* interrupt, int32_t milliseconds) {
    MutexState* mutex = m_mutexState.get();
    WaitRecord node;
    // Joining the queue before the mutex goes: a notifier must own the mutex and then
    // needs the queue, so no notification falls between the two.
    m_condWaiters.enter(&node, interrupt);
    int64_t levels = mutex->releaseForWait();
    WaitOutcome outcome = m_condWaiters.waitForNotification(&node, interrupt, milliseconds);
    if (!outcome.interrupted && !outcome.timedOut) {
        // Stays marked as notified, so that no later notification is spent on it.
        node.notified = true;
        while (!m_condWaiters.isHead(&node)) {
            if (m_condWaiters.waitForTurn(&node, interrupt)) {
                outcome.interrupted = true;
                break;
            }
        }
    }
    m_condWaiters.leave(&node, interrupt);
    if (!outcome.interrupted && !mutex->reacquireAfterWait(interrupt, levels)) outcome.interrupted = true;
    return outcome;
}

void SharedConditionState::notify() {
    m_condWaiters.lock();
    m_condWaiters.notifyOne();
    m_condWaiters.unlock();
}

void SharedConditionState::notifyAll() {
    m_condWaiters.lock();
    m_condWaiters.notifyAll();
    m_condWaiters.unlock();
}

}  // namespace corvex
