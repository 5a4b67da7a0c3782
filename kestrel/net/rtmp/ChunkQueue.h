#pragma once
// One source of outgoing messages for the connection's chunk scheduler, with a chunk stream of
// its own: the scheduler pulls the next message through the callback when the one under way is
// finished. A message channel's queue pulls from the channel; a publish queue from its own
// store. The has-data mark tells whether anything was queued since it was cleared.
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/net/rtmp/RtmpMessage.h"

class ChunkQueue {
public:
    // The next message to send, ownership passing to the queue; null when there is none.
    using PullCallback = RtmpMessage* (*)(void* context);

    ChunkQueue() = default;
    ChunkQueue(const ChunkQueue&) = delete;
    ChunkQueue& operator=(const ChunkQueue&) = delete;

    void SetPullCallback(PullCallback callback, void* context);
    RtmpMessage* Pull();

    void MarkHasData();
    // The mark, cleared by the read.
    bool TakeHasData();

    // The scheduler's state of the queue, under its lock.
    std::unique_ptr<RtmpMessage> current;
    uint32_t offset = 0;
    uint32_t chunkStreamId = 0;
    int32_t weight = 1;
    int32_t queueClass = 0;
    int64_t credit = 0;
    bool idle = false;

private:
    std::mutex lock_;
    PullCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool hasData_ = false;
};
