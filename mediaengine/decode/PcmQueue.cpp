#include "mediaengine/decode/PcmQueue.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t kPcmNsPerSecond = 1000000000;
}  // namespace

PcmQueue::PcmQueue(uint32_t count, uint32_t size, uint32_t bytesPerSecond, DecoderListener* listener,
                   uint32_t frameBytes)
    : buffers_(count), bytesPerSecond_(bytesPerSecond), frameBytes_(std::max<uint32_t>(frameBytes, 1)), listener_(listener) {
    lock_.Init();
    for (Buffer& b : buffers_) {
        b.data.resize(size);
        free_.push_back(&b);
    }
}

PcmQueue::~PcmQueue() { lock_.Destroy(); }

PcmQueue::Buffer* PcmQueue::Acquire() {
    MutexLocker l(&lock_);
    if (free_.size() < 2) return nullptr;
    Buffer* b = free_.front();
    free_.pop_front();
    b->used = 0;
    b->type = kPcm;
    return b;
}

void PcmQueue::CommitPcm(Buffer* b, media::TimeStamp time, uint32_t bytes) {
    MutexLocker l(&lock_);
    if (!bytes) {
        free_.push_front(b);
        return;
    }
    b->type = kPcm;
    b->time = time;
    b->used = std::min<uint32_t>(bytes, uint32_t(b->data.size()));
    filledBytes_ += b->used;
    filled_.push_back(b);
}

void PcmQueue::CommitGap(Buffer* b, media::TimeStamp time) {
    MutexLocker l(&lock_);
    b->type = kGap;
    b->time = time;
    b->used = 0;
    filled_.push_back(b);
}

void PcmQueue::CommitFormat(Buffer* b, const AudioFormatLayout& layout) {
    MutexLocker l(&lock_);
    b->type = kFormat;
    b->used = sizeof layout;
    std::memcpy(b->data.data(), &layout, sizeof layout);
    filled_.push_back(b);
}

bool PcmQueue::HasFreeSpace() {
    MutexLocker l(&lock_);
    return free_.size() >= 2;
}

uint32_t PcmQueue::FilledBytes() {
    MutexLocker l(&lock_);
    return filledBytes_;
}

void PcmQueue::SetBytesPerSecond(uint32_t bps) {
    MutexLocker l(&lock_);
    bytesPerSecond_ = bps;
}

void PcmQueue::RecycleFrontLocked() {
    Buffer* b = filled_.front();
    filled_.pop_front();
    if (b->type == kPcm) filledBytes_ -= b->used - std::min(readOffset_, b->used);
    b->used = 0;
    readOffset_ = 0;
    free_.push_back(b);
}

media::TimeStamp PcmQueue::TimeAtLocked(media::TimeStamp base, uint64_t offset) const {
    if (!bytesPerSecond_) return base;
    return base + media::TimeStamp((offset * kPcmNsPerSecond) / bytesPerSecond_);
}

uint32_t PcmQueue::Read(uint8_t* out, uint32_t capacity, media::TimeStamp* time) {
    MutexLocker l(&lock_);
    uint32_t delivered = 0;
    while (delivered < capacity && !filled_.empty()) {
        Buffer* b = filled_.front();
        if (b->type == kFormat) {
            // A new layout starts here: what was read so far belongs to the old one.
            if (delivered) break;
            AudioFormatLayout layout;
            std::memcpy(&layout, b->data.data(), sizeof layout);
            RecycleFrontLocked();
            bytesPerSecond_ = layout.sampleRate * layout.channels * layout.bytesPerSample;
            frameBytes_ = std::max<uint32_t>(uint32_t(layout.channels) * layout.bytesPerSample, 1);
            if (listener_) listener_->FormatChanged(&layout);
            return 0;
        }
        if (b->type == kGap) {
            // Until the sound after it is queued the gap's length is unknown: silence made up
            // now would be played on top of the gap, and lengthen the sound by however long
            // the decode thread happened to take. The reader gets nothing, as for PCM not yet
            // decoded. (A layout marker has no time of its own: the sound after it ends the gap.)
            auto end = filled_.begin() + 1;
            while (end != filled_.end() && (*end)->type == kFormat) ++end;
            if (end == filled_.end()) break;
            const media::TimeStamp next = (*end)->time;
            // (A next buffer without a time ends the gap at once rather than never.)
            if (next == media::kNoTime || next <= b->time) {
                RecycleFrontLocked();
                continue;
            }
            // Whole frames: part of one would shift every sample after the gap off its channel.
            // (Wide arithmetic: a long gap times the byte rate passes 64 bits.)
            const uint64_t gap =
                uint64_t(static_cast<unsigned __int128>(uint64_t(next) - uint64_t(b->time)) * bytesPerSecond_ / kPcmNsPerSecond) /
                frameBytes_ * frameBytes_;
            const uint64_t remaining = gap > readOffset_ ? gap - readOffset_ : 0;
            const uint32_t n = uint32_t(std::min<uint64_t>(remaining, capacity - delivered));
            if (n) {
                if (!delivered && time) *time = TimeAtLocked(b->time, readOffset_);
                std::memset(out + delivered, 0, n);
                delivered += n;
                readOffset_ += n;
                if (bytesPerSecond_ && readOffset_ > bytesPerSecond_) {
                    readOffset_ -= bytesPerSecond_;
                    b->time += media::TimeStamp(kPcmNsPerSecond);
                }
            }
            if (n == remaining) RecycleFrontLocked();
            continue;
        }
        const uint32_t n = std::min(b->used - readOffset_, capacity - delivered);
        if (!delivered && time) *time = TimeAtLocked(b->time, readOffset_);
        std::memcpy(out + delivered, b->data.data() + readOffset_, n);
        delivered += n;
        readOffset_ += n;
        filledBytes_ -= n;
        if (readOffset_ >= b->used) RecycleFrontLocked();
    }
    return delivered;
}

void PcmQueue::Clear() {
    MutexLocker l(&lock_);
    Buffer* format = nullptr;
    for (Buffer* b : filled_) {
        if (b->type == kFormat)
            format = b;
    }
    for (Buffer* b : filled_) {
        if (b != format) {
            b->used = 0;
            free_.push_back(b);
        }
    }
    filled_.clear();
    if (format) filled_.push_back(format);
    filledBytes_ = 0;
    readOffset_ = 0;
}
