#include "kestrel/debugger/DebuggerSocketEventQueue.h"

void DebuggerSocketEventQueue::Push(std::unique_ptr<DebuggerSocketEvent> event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_all();
}

std::unique_ptr<DebuggerSocketEvent> DebuggerSocketEventQueue::Pop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (events_.empty()) return nullptr;
    std::unique_ptr<DebuggerSocketEvent> head = std::move(events_.front());
    events_.pop_front();
    return head;
}

std::unique_ptr<DebuggerSocketEvent> DebuggerSocketEventQueue::PopWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    arrived_.wait_for(hold, wait, [this] { return !events_.empty(); });
    if (events_.empty()) return nullptr;
    std::unique_ptr<DebuggerSocketEvent> head = std::move(events_.front());
    events_.pop_front();
    return head;
}

bool DebuggerSocketEventQueue::Empty() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.empty();
}
