#pragma once
// The decode pipeline's few decoded pictures, oldest first, between the video decode thread
// and the presenter. Pictures that the clock has passed go back to their decoder unseen and
// count as dropped; a picture is handed out once the clock is nearer to it than to the one
// handed out before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/kernel/Mutex.h"

// Gives a picture back to the decoder that made it.
class FrameReleaser {
public:
    virtual ~FrameReleaser() = default;
    virtual void GiveBack(media::VideoFrame& frame) = 0;
};

class FrameQueue {
public:
    static constexpr uint32_t kCapacity = 3;

    explicit FrameQueue(FrameReleaser* releaser);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Takes the picture unless the queue is full (the caller then gives it back itself). A
    // queued picture not earlier than the new one is given back first.
    bool Insert(const media::VideoFrame& frame);
    // The picture due at time (media::kNextFrame: the oldest, whatever its time); with force
    // the oldest left after the passed ones were dropped.
    bool Take(media::TimeStamp time, media::VideoFrame& frame, bool force);
    bool OldestTime(media::TimeStamp* time);
    uint32_t Count();
    uint32_t Dropped();
    // Every picture goes back to its decoder.
    void Clear();

private:
    void PruneLocked(media::TimeStamp time);
    void GiveBackLocked(size_t index, bool countDrop);
    // Pictures leave through the releaser only after the queue's mutex is let go: the releaser
    // takes the decoder's lock, which callers hold around Insert.
    void ReturnTaken();

    Mutex lock_;
    FrameReleaser* releaser_;
    std::vector<media::VideoFrame> frames_;
    std::vector<media::VideoFrame> leaving_;
    media::TimeStamp position_ = media::kTimeNotSet;
    media::TimeStamp lastOut_ = 0;
    uint32_t dropped_ = 0;
};
