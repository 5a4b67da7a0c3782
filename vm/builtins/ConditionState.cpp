#include "vm/builtins/ConditionState.h"

namespace corvex {

ConditionState* ConditionState::create(MutexState* mutex) { return newFixed<ConditionState>(mutex); }

void ConditionState::destroy() { deleteFixed(this); }

WaitOutcome ConditionState::wait(WaitInterrupt* interrupt, int32_t milliseconds) {
    MutexState* mutex = m_mutex.get();
    WaitRecord node;
    // Joining the queue before the mutex goes: a notifier must own the mutex and then
    // needs the queue, so no notification falls between the two.
    m_waiters.enter(&node, interrupt);
    int64_t levels = mutex->releaseForWait();
    WaitOutcome outcome = m_waiters.waitForNotification(&node, interrupt, milliseconds);
    if (!outcome.interrupted && !outcome.timedOut) {
        // Stays marked as notified, so that no later notification is spent on it.
        node.notified = true;
        while (!m_waiters.isHead(&node)) {
            if (m_waiters.waitForTurn(&node, interrupt)) {
                outcome.interrupted = true;
                break;
            }
        }
    }
    m_waiters.leave(&node, interrupt);
    if (!outcome.interrupted && !mutex->reacquireAfterWait(interrupt, levels)) outcome.interrupted = true;
    return outcome;
}

void ConditionState::notify() {
    m_waiters.lock();
    m_waiters.notifyOne();
    m_waiters.unlock();
}

void ConditionState::notifyAll() {
    m_waiters.lock();
    m_waiters.notifyAll();
    m_waiters.unlock();
}

}  // namespace corvex
