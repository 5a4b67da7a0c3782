#pragma once
// The audio and video of a stream that publishes with a buffer time: they wait here, one list
// per kind, until the connection's writer pulls them through the queue's two chunk queues, so
// that a connection that cannot keep up drops media instead of holding the publisher back:
// past 1 x the buffer time the disposable inter frames, past 1.5 x all video up to the next key
// frame, past 2 x everything. The publisher hears "NetStream.Buffer.Full" and
// "NetStream.Buffer.Empty" (at most one of each a second, in the order they happened).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kestrel/net/rtmp/ChunkQueue.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

class PublishQueue {
public:
    static constexpr uint32_t kShortestBufferMs = 500;
    // The writer's weights of the two kinds (as the stream's own channels).
    static constexpr int32_t kAudioWeight = 100, kVideoWeight = 1;

    // clock: the connection's, in ms.
    explicit PublishQueue(std::function<uint32_t()> clock);
    ~PublishQueue();
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    // Drops what waits; the next video starts at a key frame.
    void Reset();
    // 0 switches the queue off; anything from 1 to 500 ms is 500.
    void SetBufferTime(uint32_t ms);
    uint32_t BufferTime() const;
    bool IsActive() const;
    // The id the messages leave under (0: none; they are dropped).
    void SetStreamId(uint32_t id);
    // The chunk queue of audio (0) or video (1); null for another kind.
    ChunkQueue* GetChunkQueue(int kind) { return kind == 0 || kind == 1 ? chunkQueues_[kind].get() : nullptr; }
    // New chunk queues (the stream moved to another connection).
    void RecreateChunkQueues();
    // Takes an audio or video message (anything else is dropped).
    void Enqueue(RtmpMessage* message);
    RtmpMessage* Dequeue(int kind);
    // The span of what waits, in ms: 0 when empty, 1 for one instant.
    uint32_t Span() const;
    double QueuedBytes(int kind) const;
    double QueuedTime(int kind) const;
    // Once a second at most: "NetStream.Buffer.Full" and "NetStream.Buffer.Empty" when they
    // happened since the last check, to `dispatch` (code), in the order they happened.
    void CheckBufferEvents(const std::function<void(const std::string& code)>& dispatch);
    // Whether the next video waits for a key frame.
    bool WaitsForKeyFrame() const;

private:
    static RtmpMessage* PullAudio(void* self);
    static RtmpMessage* PullVideo(void* self);
    RtmpMessage* Pull(int kind);
    uint32_t SpanLocked() const;
    void DropKind(int kind);
    RtmpMessage* DequeueLocked(int kind);

    std::function<uint32_t()> clock_;
    bool waitForKeyFrame_ = true;
    int32_t emptySinceMs_ = -1;
    int32_t fullSinceMs_ = -1;
    uint32_t bufferTimeMs_ = 0;
    int32_t lastEventCheckMs_ = 0;
    mutable std::recursive_mutex lock_;
    RtmpMessage* heads_[2] = {};
    RtmpMessage* tails_[2] = {};
    std::unique_ptr<ChunkQueue> chunkQueues_[2];
    uint32_t streamId_ = 0;
};
