/*
 * Fills a caller's buffer with whole PCM frames read from the presenter and reports back what it
 * got, while a frame count and a start time build up across pulls until TakeRead collects them.
 */
#include "mediaengine/presenter/PresenterPcmPull.h"

#include <algorithm>

#include "mediaengine/presenter/Presenter.h"

namespace {

// The pipeline's PCM queue hands out a buffer at a time: a pull reads on until it is full or
// this many reads in a row gave nothing.
constexpr int kMostEmptyPcmReads = 4;

}  // namespace

int32_t PresenterPcmPull::PullAudio(uint8_t* dst, int32_t frames, int64_t delayMs) {
    if (!dst || frames <= 0 || !presenter_ || !presenter_->PullAllowed()) return 0;
    const int32_t frameBytes = frameBytes_;
    int32_t got = 0;
    int64_t first = INT64_MAX;
    for (int empty = 0; got < frames && empty < kMostEmptyPcmReads;) {
        // With 4-byte frames and 1000 of 1024 read, the next read asks for 96 bytes at offset
        // 4000.
        AudioReadRequest r{dst + int64_t(got) * frameBytes, uint32_t(frames - got) * uint32_t(frameBytes), 0, 0};
        if (!presenter_->ReadPcm(r) || r.written < uint32_t(frameBytes)) {
            ++empty;
            continue;
        }
        const int32_t n = std::min(int32_t(r.written / uint32_t(frameBytes)), frames - got);
        // Set only by the first read since TakeRead zeroed the count, so it may come from an
        // earlier pull; first covers this pull alone.
        if (read_ == 0) firstTime_ = r.firstTime;
        if (got == 0) first = r.firstTime;
        read_ += n;
        got += n;
        empty = 0;
    }
    if (got > 0)
        presenter_->OnPcmPulled(got, first, delayMs);
    else
        presenter_->OnPullEmpty();
    return got;
}

void* PresenterPcmPull::PullVideoFrame() { return presenter_ ? presenter_->PullVideoFrame() : nullptr; }

uint32_t PresenterPcmPull::Buffered() const { return presenter_ ? presenter_->BufferedPcmBytes() : 0; }

int64_t PresenterPcmPull::TakeRead(int64_t* firstTimeNs) {
    const int64_t n = read_;
    // When the count is 0 this time is left over from before, so it means something only with a
    // count above 0.
    if (firstTimeNs) *firstTimeNs = firstTime_;
    read_ = 0;
    return n;
}
