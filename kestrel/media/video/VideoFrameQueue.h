// A few decoded frames in presentation-time order, handed out when due; frames that have
// become stale (the next one is already due) go back to the owner.
#pragma once
#include <cstdint>

#include "core/PlatformCriticalSection.h"
#include "kestrel/media/netstream/GrowableArray.h"
#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

class VideoFrameQueue {
public:
    // The owner's ReleaseVideoFrame takes frames back; without an owner no record is made.
    VideoFrameQueue(VideoCodec* owner, uint32_t capacity);
    ~VideoFrameQueue();
    VideoFrameQueue(const VideoFrameQueue&) = delete;
    VideoFrameQueue& operator=(const VideoFrameQueue&) = delete;

    bool Push(const VideoFrame& frame, int32_t now);
    bool Pop(int32_t now, VideoFrame* out, bool force);
    void Flush();

    uint32_t Count();
    uint32_t FreeCount();
    uint32_t Dropped() const { return dropped_; }
    uint32_t Capacity() const { return capacity_; }

private:
    void DropStale(int32_t now);
    void Recycle(VideoFrame* record);
    // Called with the lock held; releases it while the owner takes the frame.
    void GiveBack(VideoFrame* record);

    GrowableArray<VideoFrame*> ready_;
    GrowableArray<VideoFrame*> free_;
    PlatformCriticalSection lock_;
    uint32_t capacity_;
    VideoCodec* owner_;
    int32_t lastTime_ = 0;
    uint32_t dropped_ = 0;
};

}  // namespace KestrelVideo
