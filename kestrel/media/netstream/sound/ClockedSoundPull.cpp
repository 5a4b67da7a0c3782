/*
 * Changes and reads the shared pull state, holding lock_ for the whole of each call.
 */
#include "kestrel/media/netstream/sound/ClockedSoundPull.h"

void ClockedSoundPull::SetPaused(bool paused) {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
}

void ClockedSoundPull::SetCatchUp(uint32_t factor) {
    std::lock_guard<std::mutex> hold(lock_);
    // MixFlags() runs with lock_ held, so an implementation must not take that lock again.
    catchUp_.Set(factor, MixFlags());
}

SoundPullClock::Reading ClockedSoundPull::ReadClock(int32_t nowMs, int32_t latencyMs) const {
    std::lock_guard<std::mutex> hold(lock_);
    return clock_.Read(nowMs, latencyMs);
}

int64_t ClockedSoundPull::FramesPulled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return framesPulled_;
}
