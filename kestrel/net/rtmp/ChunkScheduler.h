#pragma once
// Shares the connection's output among its chunk queues by weight (the stream engine gives
// audio 100, data 10, video 1), a chunk at a time, so that a large video message never holds
// back the sound behind it: each round every queue with something to send gains its weight in
// credit and the richest sends one chunk and pays the sum of the weights. Protocol control
// messages go before everything else. A queue removed in the middle of a message has that
// message aborted on its chunk stream, so the peer drops what it had of it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/net/rtmp/ChunkQueue.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"

class ChunkScheduler {
public:
    // Protocol control travels on chunk stream 2; the connection's own commands on 3.
    static constexpr uint32_t kControlChunkStream = 2;
    static constexpr uint32_t kFirstQueueChunkStream = 3;

    ChunkScheduler() = default;
    ~ChunkScheduler();

    void Add(ChunkQueue* queue, int32_t weight, int32_t queueClass);
    void Remove(ChunkQueue* queue);
    // The queue may have something to send again (it was found empty before).
    void Wake(ChunkQueue* queue);
    void MarkIdle(ChunkQueue* queue);
    // A protocol control message, sent ahead of every queue.
    void QueueControl(std::unique_ptr<RtmpMessage> message);

    // Writes chunks into out until it holds at least maxBytes or nothing is left to send;
    // true when something is left.
    bool Fill(RtmpChunkWriter& writer, std::vector<uint8_t>& out, size_t maxBytes);
    // A transport that carries whole messages (RTMFP's flows) takes the next one by the same
    // weights, passing over the queues whose next message `ready` says cannot go yet (it
    // waits at their head); null when none can go. Protocol control is the chunk stream's
    // own and stays.
    std::unique_ptr<RtmpMessage> TakeMessage(const std::function<bool(const RtmpMessage&)>& ready);
    // A new connection starts: messages under way and control messages of the last one are
    // dropped, so that none continues in the middle on the new chunk streams.
    void Reset();
    // A new chunk size: sent as a control message, then used for what follows.
    void SetChunkSize(RtmpChunkWriter& writer, uint32_t size);

private:
    uint32_t AllocateChunkStream();

    std::mutex lock_;
    std::vector<ChunkQueue*> queues_;
    std::deque<std::unique_ptr<RtmpMessage>> control_;
    std::vector<uint32_t> freeChunkStreams_;
    uint32_t nextChunkStream_ = kFirstQueueChunkStream;
    // Set chunk size messages whose size applies once they are written.
    std::deque<uint32_t> chunkSizes_;
};
