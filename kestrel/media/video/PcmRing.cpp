/*
 * Moves PCM from a writer to a reader through two lists of equal-sized blocks, free and filled,
 * under one lock. A writer calls GetWriteBuffer, fills the space and ends the write with one
 * commit, which appends the block to the filled list as data, a silent gap or a format change.
 * Read takes from the oldest filled block and returns a finished block to the free list.
 * readOffset_ is the position in that oldest block alone, so it must be 0 when a new block reaches
 * the head.
 */
#include "kestrel/media/video/PcmRing.h"

#include <cstring>

#include "kestrel/media/video/VideoCodec.h"

namespace KestrelVideo {

using corvex::FixedMalloc;

// On the first failed allocation it frees the half-made block, clears valid_ and stops, keeping
// the blocks made so far, which the destructor frees.
PcmRing::PcmRing(CodecEvents* events, int32_t blockSize, int32_t blockCount) : events_(events) {
    for (int32_t i = 0; i < blockCount && blockSize > 0; ++i) {
        auto* block = static_cast<Block*>(
            FixedMalloc::allocDefaultFlags(sizeof(Block), FixedMalloc::kZero | FixedMalloc::kCanFail));
        auto* data = static_cast<uint8_t*>(
            FixedMalloc::allocDefaultFlags(static_cast<size_t>(blockSize), FixedMalloc::kCanFail));
        if (!block || !data || !free_.Append(block)) {
            FixedMalloc::freeDefaultPlain(block);
            FixedMalloc::freeDefaultPlain(data);
            valid_ = false;
            break;
        }
        block->data = data;
        block->capacity = blockSize;
        freeBytes_ += blockSize;
    }
    // The reserve block is left out of the free count: 8 blocks of 4096 bytes give 7 x 4096 =
    // 28672.
    freeBytes_ -= blockSize;
}

PcmRing::~PcmRing() {
    auto drop = [](Block* block) {
        FixedMalloc::freeDefaultPlain(block->data);
        FixedMalloc::freeDefaultPlain(block);
    };
    while (Block* b = free_.RemoveLast()) drop(b);
    while (Block* b = filled_.RemoveLast()) drop(b);
    if (current_) drop(current_);
}

void PcmRing::FreeBlock(Block* block) {
    block->used = 0;
    free_.Append(block);  // every block was made in the free list, so it has room
    freeBytes_ += block->capacity;
}

int32_t PcmRing::GetWriteBuffer(uint8_t** out) {
    CriticalSectionLock hold(lock_);
    if (writing_) return 0;
    if (!current_) {
        if (free_.Count() < 2) {
            *out = nullptr;
            return 0;
        }
        current_ = free_.RemoveLast();
    }
    *out = current_->data + current_->used;
    writing_ = true;
    return current_->capacity - current_->used;
}

void PcmRing::CommitData(int32_t time, int32_t bytes) {
    CriticalSectionLock hold(lock_);
    if (!writing_ || !current_) return;
    // A commit larger than the space given stores nothing and leaves the write open.
    if (bytes < 0 || bytes > current_->capacity - current_->used) return;
    // A commit of 0 bytes ends the write but keeps current_, so the next GetWriteBuffer gives out
    // the same block again.
    if (bytes != 0) {
        current_->time = time;
        current_->used = bytes;
        current_->kind = kData;
        freeBytes_ -= current_->capacity;
        queuedBytes_ += bytes;
        filled_.Append(current_);
        current_ = nullptr;
    }
    writing_ = false;
}

// Callers hold lock_ and have checked current_. A marker uses up a whole block, so freeBytes_
// drops by its capacity, while queuedBytes_, which counts only data, stays.
void PcmRing::CloseMarker(int32_t time, int32_t kind) {
    current_->time = time;
    current_->kind = kind;
    freeBytes_ -= current_->capacity;
    filled_.Append(current_);
    current_ = nullptr;
    writing_ = false;
}

void PcmRing::CommitGap(int32_t time) {
    CriticalSectionLock hold(lock_);
    if (writing_ && current_) CloseMarker(time, kGap);
}

void PcmRing::CommitFormat(int32_t time, const PcmFormat* format) {
    CriticalSectionLock hold(lock_);
    if (!writing_ || !current_) return;
    if (format && current_->capacity >= static_cast<int32_t>(sizeof(PcmFormat)))
        std::memcpy(current_->data, format, sizeof(PcmFormat));
    CloseMarker(time, kFormat);
}

int32_t PcmRing::Read(uint8_t* dst, int32_t length, int32_t* time) {
    CriticalSectionLock hold(lock_);
    return ReadLocked(dst, length, time);
}

// lock_ must be held, and FormatChanged is called with it held. A format block gives 0 bytes just
// like an empty queue; the next call goes on with the block behind it.
int32_t PcmRing::ReadLocked(uint8_t* dst, int32_t length, int32_t* time) {
    if (filled_.Count() == 0 || !dst || length <= 0) return 0;
    Block* block = filled_[0];
    if (block->kind == kFormat) {
        PcmFormat format;
        std::memcpy(&format, block->data, sizeof(format));
        if (events_) events_->FormatChanged(static_cast<uint32_t>(block->time), &format);
        FreeBlock(filled_.RemoveAt(0));
        const int32_t rate = static_cast<int32_t>(format.sampleRate) * format.channels * format.bytesPerSample;
        if (rate > 0) bytesPerSecond_ = rate;
        return 0;
    }
    if (block->kind == kGap) {
        const bool hasEnd = filled_.Count() > 1;
        const int32_t end = hasEnd ? filled_[1]->time : 0;
        int64_t gapBytes = INT64_MAX;
        // A gap lasts until the next block's time: from 1000 to 1500 ms at 176400 bytes per second
        // it is 500 x 176400 / 1000 = 88200 bytes of silence. As the newest block it has no end
        // yet, and a later commit sets one.
        if (hasEnd) gapBytes = block->time < end ? (int64_t{end} - block->time) * bytesPerSecond_ / 1000 : 0;
        if (readOffset_ < gapBytes) {
            const int32_t n = static_cast<int32_t>(length < gapBytes - readOffset_ ? length : gapBytes - readOffset_);
            // The time of the first byte returned, as for data.
            if (time) *time = static_cast<int32_t>(int64_t{readOffset_} * 1000 / bytesPerSecond_) + block->time;
            readOffset_ += n;
            std::memset(dst, 0, static_cast<size_t>(n));
            // A gap without end would overflow its offset: it moves its start on by whole seconds.
            if (readOffset_ > bytesPerSecond_) {
                readOffset_ -= bytesPerSecond_;
                block->time += 1000;
            }
            return n;
        }
        // The spent gap becomes an empty data block, which the test below frees before reading on.
        readOffset_ = 0;
        block->used = 0;
        block->time = end;
        block->kind = kData;
    }
    if (readOffset_ >= block->used) {
        if (block->used == 0) {
            // A spent gap: nothing left to read from it.
            readOffset_ = 0;
            FreeBlock(filled_.RemoveAt(0));
            return ReadLocked(dst, length, time);
        }
        return 0;
    }
    const int32_t n = block->used - readOffset_ < length ? block->used - readOffset_ : length;
    std::memcpy(dst, block->data + readOffset_, static_cast<size_t>(n));
    if (time) *time = static_cast<int32_t>(int64_t{readOffset_} * 1000 / bytesPerSecond_) + block->time;
    queuedBytes_ -= n;
    readOffset_ += n;
    int32_t produced = n;
    if (readOffset_ >= block->used) {
        readOffset_ = 0;
        FreeBlock(filled_.RemoveAt(0));
        // The rest comes from the next block with a null time, so *time still belongs to the first
        // byte copied. A gap or format block met there can leave the read short.
        if (produced < length) produced += ReadLocked(dst + produced, length - produced, nullptr);
    }
    return produced;
}

void PcmRing::Reset() {
    CriticalSectionLock hold(lock_);
    readOffset_ = 0;
    writing_ = false;
    if (current_) {
        freeBytes_ += current_->used;
        current_->used = 0;
        free_.Append(current_);
        current_ = nullptr;
    }
    // Keep only the newest format change, so the reader still learns the format.
    Block* keep = nullptr;
    while (Block* block = filled_.RemoveLast()) {
        if (!keep && block->kind == kFormat) {
            keep = block;
            continue;
        }
        if (block->kind == kData) queuedBytes_ -= block->used;
        FreeBlock(block);
    }
    if (keep) filled_.Append(keep);
    // A block read in part was subtracted whole above: with 1000 of 4096 bytes read, 3096 were
    // queued and the sum ends at -1000.
    queuedBytes_ = 0;
}

}  // namespace KestrelVideo
