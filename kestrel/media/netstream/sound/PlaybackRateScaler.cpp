/*
 * Turns fed PCM into time-scaled PCM and queues it in ready_, from which Take hands it out.
 * Configure picks the path: the stretcher appends straight to the queue, while faster speeds go
 * through one or two scalers, and Feed then rebuilds left and right from mid and side. Feed drops
 * its input until Configure has returned true, so sound at speed 1 has to go round this class.
 */
#include "kestrel/media/netstream/sound/PlaybackRateScaler.h"

#include <algorithm>

namespace {

constexpr double kMostSpeed = 2.0;
constexpr double kLeastSpeed = 0.5;

int16_t Clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

PlaybackRateScaler::~PlaybackRateScaler() { Release(); }

void PlaybackRateScaler::Release() {
    if (made_) {
        mid_.Destroy();
        side_.Destroy();
    }
    made_ = false;
    active_ = false;
    slower_ = false;
}

bool PlaybackRateScaler::Configure(int32_t sampleRate, int32_t channels, double speed) {
    // Ready() divides the queue by channels_, so samples in the old layout must go before
    // channels_ changes.
    ready_.clear();
    Release();
    // Only NaN differs from itself; clamp would let it through, so it becomes 1 here.
    speed_ = std::clamp(speed == speed ? speed : 1.0, kLeastSpeed, kMostSpeed);
    channels_ = channels == 2 ? 2 : 1;
    sampleRate_ = sampleRate;
    if (speed_ == 1.0 || sampleRate <= 0) return false;
    if (speed_ < 1.0) {
        stretcher_.Configure(sampleRate, channels_, speed_);
        slower_ = active_ = true;
        return true;
    }
    // Set before the Init calls, so that Release destroys both scalers even when one of them
    // failed to start.
    made_ = true;
    // Frames too long for the modifier at this rate (2 at 48 kHz): the fastest that fits.
    speed_ = std::min(speed_, TimeScaler::MostSpeed(sampleRate));
    if (!(speed_ > 1.0) || !mid_.Init(sampleRate, speed_) || !side_.Init(sampleRate, speed_)) {
        Release();
        speed_ = 1.0;
        return false;
    }
    active_ = true;
    return true;
}

void PlaybackRateScaler::Feed(const int16_t* samples, int32_t frames) {
    if (!active_ || !samples || frames <= 0) return;
    if (slower_) {
        stretcher_.Feed(samples, frames, &ready_);
        return;
    }
    for (int c = 0; c < channels_; ++c) in_[c].resize(size_t(frames));
    // Mid and side of stereo (halved, so that their sum and difference give the channels back).
    for (int32_t i = 0; i < frames; ++i) {
        if (channels_ == 1) {
            in_[0][size_t(i)] = samples[i];
        } else {
            const int32_t l = samples[2 * i], r = samples[2 * i + 1];
            // With l = 5 and r = 2 this gives 3 and 1, which come back as 4 and 2: halving can
            // cost one step but keeps both signals within 16 bits.
            in_[0][size_t(i)] = int16_t((l + r) / 2);
            in_[1][size_t(i)] = int16_t((l - r) / 2);
        }
    }
    int32_t made[2] = {0, 0};
    // Shared by both calls, mid first, so that the side can follow the mid's join.
    int32_t hint = -1;
    for (int c = 0; c < channels_; ++c) {
        TimeScaler& scaler = c == 0 ? mid_ : side_;
        // Whole frames only: at most the input and what waited, as many frames out as in.
        int32_t capacity = (frames + scaler.pendingCount()) / std::max(scaler.inputLength(), 1) * scaler.frameLength();
        out_[c].resize(size_t(std::max(capacity, 1)));
        // A refused call is tried once more, with the output resized to the capacity that call
        // left.
        if (!scaler.Process(in_[c].data(), frames, out_[c].data(), &capacity, &hint)) {
            out_[c].resize(size_t(std::max(capacity, 1)));
            scaler.Process(in_[c].data(), frames, out_[c].data(), &capacity, &hint);
        }
        made[c] = capacity;
    }
    const int32_t n = channels_ == 1 ? made[0] : std::min(made[0], made[1]);
    for (int32_t i = 0; i < n; ++i) {
        if (channels_ == 1) {
            ready_.push_back(out_[0][size_t(i)]);
        } else {
            const int32_t m = out_[0][size_t(i)], s = out_[1][size_t(i)];
            // The scaled signals can add up past 16 bits: 20000 + 20000 is held at 32767.
            ready_.push_back(Clamp16(m + s));
            ready_.push_back(Clamp16(m - s));
        }
    }
}

int32_t PlaybackRateScaler::Take(int16_t* dst, int32_t frames) {
    const int32_t n = std::min(frames, Ready());
    if (n <= 0) return 0;
    const size_t samples = size_t(n) * size_t(channels_);
    std::copy(ready_.begin(), ready_.begin() + ptrdiff_t(samples), dst);
    ready_.erase(ready_.begin(), ready_.begin() + ptrdiff_t(samples));
    return n;
}

void PlaybackRateScaler::Reset() {
    // speed_ already holds any lowered value, so this restarts at the same speed.
    if (active_) Configure(sampleRate_, channels_, speed_);
    ready_.clear();
}
