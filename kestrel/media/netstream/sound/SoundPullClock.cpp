#include "kestrel/media/netstream/sound/SoundPullClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrel/media/sound/SoundXform.h"

void SoundPullClock::OnPull(int64_t frames, uint32_t mixFlags, uint32_t firstTimeMs, int32_t nowMs, bool starved) {
    if (frames <= 0) return;
    // Frames at 5.5, 11, 22 or 44 kHz, counted as 44.1 kHz samples of media.
    const int64_t samples44 = frames << SoundRateShift(mixFlags);
    const double at = baseMs_ + double(pulled44_) * 1000.0 / 44100.0;
    if (!started_) {
        baseMs_ = double(firstTimeMs) - double(pulled44_) * 1000.0 / 44100.0;
        started_ = true;
    } else if (std::abs(at - double(firstTimeMs)) > kMostDriftMs) {
        baseMs_ -= at - double(firstTimeMs);
    }
    pulled44_ += samples44;
    lastPull44_ = samples44;
    lastPullAtMs_ = nowMs;
    starved_ = starved;
}

SoundPullClock::Reading SoundPullClock::Read(int32_t nowMs, int32_t latencyMs) const {
    Reading r;
    r.started = started_;
    r.starved = starved_;
    r.lastPullAtMs = lastPullAtMs_;
    r.asked = asked_;
    r.lastAskAtMs = lastAskAtMs_;
    if (!started_) return r;
    // The last pull starts to be heard latencyMs after it was taken and is heard through
    // over its own length; before that the pull ahead of it is still playing.
    const double lastMs = double(lastPull44_) * 1000.0 / 44100.0;
    const double into = std::clamp(double(nowMs - lastPullAtMs_ - latencyMs), -lastMs, lastMs);
    const double heard = double(pulled44_ - lastPull44_) * 1000.0 / 44100.0 + into;
    r.mediaMs = int64_t(std::floor(baseMs_ + std::max(heard, 0.0)));
    return r;
}

void SoundPullClock::Reset() {
    started_ = starved_ = false;
    lastPull44_ = 0;
}
