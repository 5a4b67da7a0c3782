/*
 * Queued pictures stay in strictly rising time order, so pruning and taking need to look only at
 * the front. Pictures removed unseen are parked in leaving_ under the mutex, and ReturnTaken
 * passes them on afterwards. Take also records the clock position, which lets a later Insert
 * discard what that position has already passed.
 */
#include "mediaengine/decode/FrameQueue.h"

FrameQueue::FrameQueue(FrameReleaser* releaser) : releaser_(releaser) {
    lock_.Init();
    frames_.reserve(kCapacity + 1);
}

FrameQueue::~FrameQueue() {
    Clear();
    lock_.Destroy();
}

void FrameQueue::GiveBackLocked(size_t index, bool countDrop) {
    media::VideoFrame f = frames_[index];
    frames_.erase(frames_.begin() + ptrdiff_t(index));
    if (countDrop) ++dropped_;
    leaving_.push_back(f);
}

void FrameQueue::ReturnTaken() {
    std::vector<media::VideoFrame> out;
    {
        MutexLocker l(&lock_);
        // Swapping under the lock gives each parked picture to exactly one caller, even when two
        // threads get here together.
        out.swap(leaving_);
    }
    if (releaser_)
        for (media::VideoFrame& f : out) releaser_->GiveBack(f);
}

// A picture is passed only once its successor is due, so the last one survives: with 0, 40 and 80
// queued, time 50 drops 0 and keeps 40.
void FrameQueue::PruneLocked(media::TimeStamp time) {
    while (frames_.size() >= 2 && frames_[1].time <= time) GiveBackLocked(0, true);
}

bool FrameQueue::Insert(const media::VideoFrame& frame) {
    bool taken = false;
    {
        MutexLocker l(&lock_);
        // Inserting 40 into 40, 80 removes both, but only 80 counts as dropped; the old 40 is
        // merely replaced.
        while (!frames_.empty() && frames_.back().time >= frame.time)
            GiveBackLocked(frames_.size() - 1, frames_.back().time != frame.time);
        if (frames_.size() < kCapacity) {
            frames_.push_back(frame);
            if (position_ != media::kTimeNotSet) PruneLocked(position_);
            taken = true;
        }
    }
    ReturnTaken();
    return taken;
}

bool FrameQueue::Take(media::TimeStamp time, media::VideoFrame& frame, bool force) {
    bool taken = false;
    {
        MutexLocker l(&lock_);
        if (frames_.empty()) return false;
        bool due = true;
        if (time != media::kNextFrame) {
            position_ = time;
            PruneLocked(time);
            // Halving the sum: both times are positions on one timeline, far from the limits.
            const media::TimeStamp midpoint = (lastOut_ + frames_[0].time) / 2;
            // After 40 was handed out, a front picture at 80 is due from 60 on.
            due = time >= midpoint || force;
        }
        if (due) {
            frame = frames_[0];
            frames_.erase(frames_.begin());
            lastOut_ = frame.time;
            taken = true;
        }
    }
    ReturnTaken();
    return taken;
}

bool FrameQueue::OldestTime(media::TimeStamp* time) {
    MutexLocker l(&lock_);
    if (frames_.empty()) return false;
    if (time) *time = frames_[0].time;
    return true;
}

uint32_t FrameQueue::Count() {
    MutexLocker l(&lock_);
    return uint32_t(frames_.size());
}

uint32_t FrameQueue::Dropped() {
    MutexLocker l(&lock_);
    return dropped_;
}

void FrameQueue::Clear() {
    {
        MutexLocker l(&lock_);
        while (!frames_.empty()) GiveBackLocked(0, false);
        lastOut_ = 0;
        // Without this, pictures inserted after a jump backwards would be pruned against the old
        // clock.
        position_ = media::kTimeNotSet;
    }
    ReturnTaken();
}
