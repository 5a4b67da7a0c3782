/*
 * Maps player ids to event queues and passes each event to the selected player's queue.
 */
#include "kestrel/debugger/DebuggerRouting.h"

void DebuggerRouting::AddPlayer(uint32_t playerId, std::shared_ptr<DebuggerSocketEventQueue> queue) {
    GCSafeLock hold(lock_);
    queues_[playerId] = std::move(queue);
}

void DebuggerRouting::RemovePlayer(uint32_t playerId) {
    GCSafeLock hold(lock_);
    queues_.erase(playerId);
    if (selected_ == playerId) selected_ = 0;
}

bool DebuggerRouting::Select(uint32_t playerId) {
    GCSafeLock hold(lock_);
    if (!queues_.count(playerId)) return false;
    selected_ = playerId;
    return true;
}

uint32_t DebuggerRouting::Selected() {
    GCSafeLock hold(lock_);
    return selected_;
}

void DebuggerRouting::Deliver(std::unique_ptr<DebuggerSocketEvent> event) {
    std::shared_ptr<DebuggerSocketEventQueue> queue;
    {
        GCSafeLock hold(lock_);
        auto it = queues_.find(selected_);
        if (it == queues_.end()) return;
        // The shared copy keeps the queue alive if RemovePlayer erases its entry meanwhile.
        // Pushing after the block ends means the queue's lock is never taken under this one.
        queue = it->second;
    }
    queue->Push(std::move(event));
}
