/*
 * Keeps the callback pair and the has-data mark consistent between threads, under the queue's own
 * lock.
 */
#include "kestrel/net/rtmp/ChunkQueue.h"

void ChunkQueue::SetPullCallback(PullCallback callback, void* context) {
    std::lock_guard<std::mutex> hold(lock_);
    callback_ = callback;
    context_ = context;
}

// The callback runs after the lock is released, so it may use this queue without deadlocking.
RtmpMessage* ChunkQueue::Pull() {
    PullCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> hold(lock_);
        callback = callback_;
        context = context_;
    }
    return callback ? callback(context) : nullptr;
}

void ChunkQueue::MarkHasData() {
    std::lock_guard<std::mutex> hold(lock_);
    hasData_ = true;
}

bool ChunkQueue::TakeHasData() {
    std::lock_guard<std::mutex> hold(lock_);
    const bool had = hasData_;
    hasData_ = false;
    return had;
}
