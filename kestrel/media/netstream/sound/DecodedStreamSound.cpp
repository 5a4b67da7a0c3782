#include "kestrel/media/netstream/sound/DecodedStreamSound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundXform.h"

namespace {

// The decoder's ring hands out one block at a time (and nothing for a format mark): a pull
// reads on until it is full or this many reads in a row gave nothing.
constexpr int kMostEmptyReads = 4;

int32_t BytesPerFrame(uint32_t mixFlags) {
    return ((mixFlags & SoundDescriptor::kStereo) ? 2 : 1) * ((mixFlags & SoundDescriptor::kSixteenBit) ? 2 : 1);
}

// The decoder fills a hole in the sound with zero bytes.
bool IsFilledHole(const uint8_t* bytes, int64_t length) {
    for (int64_t i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

DecodedStreamSound::DecodedStreamSound(NetStream* stream, PlaybackQueue* queue, uint32_t mixFlags)
    : stream_(stream), queue_(queue), mixFlags_(mixFlags), bytesPerFrame_(BytesPerFrame(mixFlags)) {}

void DecodedStreamSound::SetPaused(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
}

void DecodedStreamSound::SetCatchUp(uint32_t factor) {
    std::lock_guard<std::mutex> hold(lock_);
    catchUp_.Set(factor, mixFlags_);
}

int32_t DecodedStreamSound::Pull(uint8_t* dst, int32_t frames) {
    if (!dst || frames <= 0) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    const int32_t now = SoundMilliseconds();
    asked_ = true;
    lastAskAtMs_ = now;
    if (!stream_ || !queue_ || paused_) return 0;
    if (playingOut_) return PlayOutPull(dst, frames, now);
    const int32_t shift = SoundRateShift(mixFlags_);
    int32_t written = 0;
    // The 44.1 kHz samples of media the written frames came from (more than were written
    // while catching up): what the clock counts.
    int64_t samples = 0;
    for (int empty = 0; written < frames && empty < kMostEmptyReads;) {
        uint32_t time = 0;
        uint8_t* at = dst + int64_t(written) * bytesPerFrame_;
        const int32_t n = stream_->PullDecodedAudio(at, frames - written, &time);
        if (n <= 0) {
            ++empty;
            continue;
        }
        empty = 0;
        // Where the samples counted so far put this block against the time it carries: a
        // difference past jitter (a gap, lost packets) moves the clock onto the time stamps.
        // Silence the decoder fills a hole with (the end of the sound, say) is stamped with
        // the time of what follows it: it plays at its pace instead of taking the clock, and
        // the pictures over it with it, past the hole at once.
        if (time != 0) {
            const int32_t counted = queue_->playedSamples.load();
            const double drift = double(queue_->clockBaseMs.load()) + std::trunc(double(counted) * 10 / 441) -
                                 queue_->clockAdjustMs.load() - double(time);
            const bool filled = drift < 0 && IsFilledHole(at, int64_t(n) * bytesPerFrame_);
            if (std::fabs(drift) > kMostDriftMs && !filled)
                queue_->clockAdjustMs.store(queue_->clockAdjustMs.load() + drift);
        }
        const int32_t block44 = int32_t(int64_t(n) << shift);
        int32_t played = queue_->playedSamples.fetch_add(block44) + block44;
        if (played > kWrapSamples) {
            queue_->playedSamples.fetch_sub(kWrapSamples);
            queue_->clockAdjustMs.store(queue_->clockAdjustMs.load() - 3600000.0);
            played -= kWrapSamples;
            if (channel_) channel_->position -= std::min(channel_->position, kWrapSamples >> shift);
        }
        const double blockMs = double(block44) * 1000.0 / 44100.0;
        queue_->playedMs.store(queue_->playedMs.load() + blockMs);
        queue_->playedMsTotal.store(queue_->playedMsTotal.load() + blockMs);
        samples += block44;
        written += catchUp_.Apply(at, n, bytesPerFrame_);
    }
    framesPulled_ += written;
    starved_.store(written < frames);
    if (written < frames && stream_->DecodedSoundEnded()) ended_.store(true);
    if (samples > 0) {
        pulls_.beforeAtMs = pulls_.lastAtMs;
        pulls_.lastAtMs = now;
        pulls_.lastPullMs = double(samples) * 1000.0 / 44100.0;
        started_.store(true);
    }
    return written;
}

SoundPullClock::Reading DecodedStreamSound::ReadClock(int32_t, int32_t) const {
    std::lock_guard<std::mutex> hold(lock_);
    SoundPullClock::Reading r;
    r.started = started_.load();
    r.starved = starved_.load();
    r.lastPullAtMs = pulls_.lastAtMs;
    r.asked = asked_;
    r.lastAskAtMs = lastAskAtMs_;
    if (queue_) r.mediaMs = int64_t(std::floor(queue_->CountedSoundMs()));
    return r;
}

DecodedStreamSound::PullTimes DecodedStreamSound::Pulls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pulls_;
}

int64_t DecodedStreamSound::FramesPulled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return framesPulled_;
}

int32_t DecodedStreamSound::PlayOutPull(uint8_t* dst, int32_t frames, int32_t nowMs) {
    int32_t written = 0;
    bool past = false;
    if (nowMs - playOutEndAtMs_ < 0) {
        for (int empty = 0; written < frames && empty < kMostEmptyReads;) {
            uint32_t time = 0;
            const int32_t n =
                stream_->PullDecodedAudio(dst + int64_t(written) * bytesPerFrame_, frames - written, &time, true);
            if (n < 0) {
                past = true;  // what comes now is sound of after the track, for its own channel
                break;
            }
            if (n == 0) {
                ++empty;
                continue;
            }
            empty = 0;
            written += n;
        }
    }
    framesPulled_ += written;
    starved_.store(written < frames);
    if (written < frames && (nowMs - playOutEndAtMs_ >= 0 || past)) ended_.store(true);
    return written;
}

void DecodedStreamSound::PlayOut(int32_t endAtMs) {
    std::lock_guard<std::mutex> hold(lock_);
    playingOut_ = true;
    playOutEndAtMs_ = endAtMs;
}

void DecodedStreamSound::Detach() {
    std::lock_guard<std::mutex> hold(lock_);
    stream_ = nullptr;
    queue_ = nullptr;
    channel_ = nullptr;
}

void DecodedStreamSound::CountFor(CSoundChannel* channel) {
    std::lock_guard<std::mutex> hold(lock_);
    channel_ = channel;
}
