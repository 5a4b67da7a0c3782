// A stream's decoded 16-bit PCM played at another speed with its pitch kept. Faster (up to 2):
// the time-scale modifier on mono sound, two of them on stereo (one on the mid signal, one on
// the side, the side's join placed where the mid's was). Slower (down to 0.5): the stretcher.
// At 1 the sound passes as it is. What it makes waits here until the mixer takes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "kestrel/media/netstream/sound/SlowDownStretcher.h"
#include "kestrel/media/sound/TimeScaler.h"

class PlaybackRateScaler {
public:
    ~PlaybackRateScaler();
    // The sound's sample rate and channels (1 or 2), and the speed (0.5 to 2); a speed whose
    // frames would not fit the modifier is lowered to the most that fits. False (the sound
    // passes as it is) for speed 1, or a format neither takes.
    bool Configure(int32_t sampleRate, int32_t channels, double speed);
    bool Active() const { return active_; }
    double Speed() const { return active_ ? speed_ : 1.0; }
    // frames frames of interleaved samples in.
    void Feed(const int16_t* samples, int32_t frames);
    // Up to frames frames of what was made into dst; the frames written.
    int32_t Take(int16_t* dst, int32_t frames);
    int32_t Ready() const { return int32_t(ready_.size() / size_t(channels_)); }
    // What waits or is under way goes (a seek, a new play).
    void Reset();

private:
    void Release();

    bool active_ = false;
    bool made_ = false;
    int32_t channels_ = 1;
    int32_t sampleRate_ = 0;
    double speed_ = 1.0;
    bool slower_ = false;
    TimeScaler mid_, side_;
    SlowDownStretcher stretcher_;
    std::vector<int16_t> in_[2], out_[2];
    std::deque<int16_t> ready_;
};
