/*
 * Keeps a fixed set of frame records that move between a free list and a ready list sorted by
 * time, so a push allocates no record. Push fills a free record, Pop copies out the first ready
 * one when it is due, and both send overtaken frames back through the owner. One lock guards the
 * lists, but it is released while the owner takes a frame back, so the lists may change during
 * that call.
 */
#include "kestrel/media/video/VideoFrameQueue.h"

#include <cstring>

namespace KestrelVideo {

using corvex::FixedMalloc;

VideoFrameQueue::VideoFrameQueue(VideoCodec* owner, uint32_t capacity) : capacity_(capacity), owner_(owner) {
    if (!owner) return;
    for (uint32_t i = 0; i < capacity; ++i) {
        auto* record = static_cast<VideoFrame*>(
            FixedMalloc::allocDefaultFlags(sizeof(VideoFrame), FixedMalloc::kZero | FixedMalloc::kCanFail));
        // A shortage leaves the queue with fewer records than capacity_, and Push then refuses
        // frames sooner.
        if (!record) break;
        if (!free_.Append(record)) {
            FixedMalloc::freeDefaultPlain(record);
            break;
        }
    }
}

VideoFrameQueue::~VideoFrameQueue() {
    for (GrowableArray<VideoFrame*>* list : {&ready_, &free_}) {
        while (VideoFrame* record = list->RemoveLast()) {
            if (owner_) owner_->ReleaseVideoFrame(*record);
            FixedMalloc::freeDefaultPlain(record);
        }
    }
}

void VideoFrameQueue::Recycle(VideoFrame* record) {
    std::memset(record, 0, sizeof(VideoFrame));
    free_.Append(record);  // the free list was made with room for every record
}

void VideoFrameQueue::GiveBack(VideoFrame* record) {
    // The owner takes its own locks, which a pushing thread may hold while it waits for ours.
    lock_.unregisterHold();
    // The record is in neither list at this point, so no other thread can reach it.
    lock_.unlock();
    if (owner_) owner_->ReleaseVideoFrame(*record);
    lock_.lock();
    lock_.registerHold();
    Recycle(record);
}

bool VideoFrameQueue::Push(const VideoFrame& frame, int32_t now) {
    CriticalSectionLock hold(lock_);
    VideoFrame* record = free_.RemoveLast();
    // With no free record the frame stays the caller's to release.
    if (!record) return false;
    *record = frame;
    const VideoFrame* last = ready_.Last();
    if (!last || static_cast<int32_t>(frame.time) >= static_cast<int32_t>(last->time)) {
        ready_.Append(record);
        DropStale(now);
        return true;
    }
    // After the last frame not later than this one, so equal times keep their arrival order.
    uint32_t at = ready_.Count();
    while (at > 0 && static_cast<int32_t>(ready_[at - 1]->time) > static_cast<int32_t>(frame.time)) --at;
    ready_.Insert(at, record);
    return true;
}

// With frames at 0, 40 and 80 and now = 45, frame 0 goes back and 40 stays, as 80 is not due yet.
// The last frame left is kept however late it is.
void VideoFrameQueue::DropStale(int32_t now) {
    while (ready_.Count() >= 2 && static_cast<int32_t>(ready_[1]->time) <= now) {
        GiveBack(ready_.RemoveAt(0));
        ++dropped_;
    }
}

bool VideoFrameQueue::Pop(int32_t now, VideoFrame* out, bool force) {
    CriticalSectionLock hold(lock_);
    if (ready_.Count() == 0) return false;
    if (now != kNextFrame) {
        DropStale(now);
        // A frame is due from halfway between the last one handed out and itself: after 100, a
        // frame at 140 may go at 120.
        const int64_t midpoint = (int64_t{lastTime_} + static_cast<int32_t>(ready_[0]->time));
        // Halving that rounds towards minus infinity.
        const int64_t half = midpoint >= 0 ? midpoint / 2 : -((-midpoint + 1) / 2);
        if (!force && half > now) return false;
    }
    VideoFrame* record = ready_.RemoveAt(0);
    *out = *record;
    lastTime_ = static_cast<int32_t>(out->time);
    Recycle(record);
    return true;
}

void VideoFrameQueue::Flush() {
    CriticalSectionLock hold(lock_);
    while (VideoFrame* record = ready_.RemoveLast()) GiveBack(record);
    lastTime_ = 0;
}

uint32_t VideoFrameQueue::Count() {
    CriticalSectionLock hold(lock_);
    return ready_.Count();
}

uint32_t VideoFrameQueue::FreeCount() {
    CriticalSectionLock hold(lock_);
    return free_.Count();
}

}  // namespace KestrelVideo
