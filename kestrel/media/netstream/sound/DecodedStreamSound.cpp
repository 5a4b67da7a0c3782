#include "kestrel/media/netstream/sound/DecodedStreamSound.h"

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"

namespace {

// The decoder's ring hands out one block at a time (and nothing for a format mark): a pull
// reads on until it is full or this many reads in a row gave nothing.
constexpr int kMostEmptyReads = 4;

int32_t BytesPerFrame(uint32_t mixFlags) {
    return ((mixFlags & SoundDescriptor::kStereo) ? 2 : 1) * ((mixFlags & SoundDescriptor::kSixteenBit) ? 2 : 1);
}

}  // namespace

DecodedStreamSound::DecodedStreamSound(NetStream* stream, uint32_t mixFlags)
    : ClockedSoundPull(true), stream_(stream), mixFlags_(mixFlags), bytesPerFrame_(BytesPerFrame(mixFlags)) {}

int32_t DecodedStreamSound::Pull(uint8_t* dst, int32_t frames) {
    if (!dst || frames <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    const int32_t now = SoundMilliseconds();
    clock_.OnAsked(now);
    if (!stream_ || paused_) return 0;
    int32_t written = 0;
    // The frames of media the written ones came from (more than written while catching up).
    int64_t consumed = 0;
    uint32_t firstTime = 0;
    for (int empty = 0; written < frames && empty < kMostEmptyReads;) {
        uint32_t time = 0;
        uint8_t* at = dst + int64_t(written) * bytesPerFrame_;
        const int32_t n = stream_->PullDecodedAudio(at, frames - written, &time);
        if (n <= 0) {
            ++empty;
            continue;
        }
        if (consumed == 0) firstTime = time;
        consumed += n;
        written += catchUp_.Apply(at, n, bytesPerFrame_);
        empty = 0;
    }
    framesPulled_ += written;
    if (consumed > 0)
        clock_.OnPull(consumed, mixFlags_, firstTime, now, written < frames);
    else
        clock_.OnEmptyPull(true);
    return written;
}

void DecodedStreamSound::Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    stream_ = nullptr;
}
