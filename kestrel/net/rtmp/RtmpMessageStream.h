#pragma once
// One message channel of a connection: outgoing messages wait in its queue until the chunk
// scheduler pulls them through the channel's chunk queue. A channel may cap its queue (the
// audio channel of a stream keeps at most 1000 messages) and then drops the oldest ones.
// Messages leave with the channel's stream id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestrel/net/rtmp/ChunkQueue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

class NetConnection;

// The peer-to-peer flow a channel's messages travel on, as the stream that sends sees it.
class PeerFlow {
public:
    // Whether the flow takes more data now (false while its window is full).
    virtual bool CanTakeMore() = 0;

protected:
    ~PeerFlow() = default;
};

class RtmpMessageStream {
public:
    RtmpMessageStream();
    // Leaves the connection's scheduler and deletes the queued messages.
    ~RtmpMessageStream();
    RtmpMessageStream(const RtmpMessageStream&) = delete;
    RtmpMessageStream& operator=(const RtmpMessageStream&) = delete;

    // Joins the connection's chunk scheduler with a weight and a class; queueLimit -1 keeps
    // every message, else reaching it drops the oldest dropCount.
    void Bind(NetConnection* connection, void* owner, int32_t weight, int32_t queueClass, int32_t queueLimit = -1,
              int32_t dropCount = 1);
    // Leaves the scheduler (a message under way is aborted) and forgets the connection.
    void Unbind();
    // A fresh chunk queue (after a move to another connection).
    void NewChunkQueue();
    // Deletes the queued messages.
    void Clear();
    // Gives every queued message the stream id (after the server assigned it).
    void Restamp(uint32_t id);

    // Takes the message, gives it the channel's stream id, queues it and wakes the writer.
    void QueueMessage(RtmpMessage* message);
    // A message of type with a copy of the bytes, stamped time, queued; false when it could not
    // be made.
    bool SendMessage(uint8_t type, const void* bytes, uint32_t length, uint32_t time);
    // A new message of type and payload length stamped time with the channel's stream id.
    RtmpMessage* CreateMessage(uint8_t type, uint32_t length, uint32_t time);
    size_t QueuedCount();
    uint32_t DroppedCount() const { return dropped_; }

    ChunkQueue* chunkQueue() { return chunkQueue_.get(); }
    NetConnection* connection = nullptr;
    // The stream the channel belongs to (the stream engine's), and the peer flow of a
    // peer-to-peer channel; null when it has none.
    void* owner = nullptr;
    PeerFlow* flow = nullptr;
    uint32_t streamId = 0;
    int32_t queueLimit = -1;
    int32_t dropCount = 1;

private:
    static RtmpMessage* PullNext(void* self);

    std::unique_ptr<ChunkQueue> chunkQueue_;
    std::mutex lock_;
    RtmpMessage* head_ = nullptr;
    RtmpMessage* tail_ = nullptr;
    size_t count_ = 0;
    uint32_t dropped_ = 0;
    int32_t weight_ = 1;
    int32_t queueClass_ = 0;
};
