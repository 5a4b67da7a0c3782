/*
 * A first-in, first-out queue between threads: Push appends and wakes waiters, and both pops take
 * from the front under the same lock.
 */
#include "kestrel/debugger/DebuggerSocketEventQueue.h"

void DebuggerSocketEventQueue::Push(std::unique_ptr<DebuggerSocketEvent> event) {
    if (!event) return;
    GCSafeLock hold(lock_);
    events_.push_back(std::move(event));
    pthread_cond_broadcast(&arrived_);
}

std::unique_ptr<DebuggerSocketEvent> DebuggerSocketEventQueue::Pop() {
    GCSafeLock hold(lock_);
    if (events_.empty()) return nullptr;
    std::unique_ptr<DebuggerSocketEvent> head = std::move(events_.front());
    events_.pop_front();
    return head;
}

std::unique_ptr<DebuggerSocketEvent> DebuggerSocketEventQueue::PopWithin(std::chrono::milliseconds wait) {
    GCSafeLock hold(lock_);
    if (events_.empty()) lock_.WaitFor(&arrived_, static_cast<int32_t>(wait.count()));
    // The queue, not the wait's result, decides: another thread may have taken the event. Null can
    // therefore come before the time is up, so callers keep their own clock.
    if (events_.empty()) return nullptr;
    std::unique_ptr<DebuggerSocketEvent> head = std::move(events_.front());
    events_.pop_front();
    return head;
}

bool DebuggerSocketEventQueue::Empty() {
    GCSafeLock hold(lock_);
    return events_.empty();
}
