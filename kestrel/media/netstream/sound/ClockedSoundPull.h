#pragma once
// What every pull of sound decoded away from the mixer shares: the lock that serialises the
// mixer's pulls with the player's calls, pausing, live catch-up, the count of frames handed
// over and the clock the pulls drive.
#include <cstdint>
#include <mutex>

#include "kestrel/media/netstream/sound/CatchUpReducer.h"
#include "kestrel/media/netstream/sound/StreamSoundPull.h"

class ClockedSoundPull : public StreamSoundPull {
public:
    explicit ClockedSoundPull(bool paused) : paused_(paused) {}
    void SetPaused(bool paused) override;
    void SetCatchUp(uint32_t factor) override;
    SoundPullClock::Reading ReadClock(int32_t nowMs, int32_t latencyMs) const override;
    int64_t FramesPulled() const override;

protected:
    mutable std::mutex lock_;
    bool paused_;
    SoundCatchUp catchUp_;
    int64_t framesPulled_ = 0;
    SoundPullClock clock_;
};
