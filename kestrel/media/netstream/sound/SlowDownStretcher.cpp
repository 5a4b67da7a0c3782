#include "kestrel/media/netstream/sound/SlowDownStretcher.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The offsets tried, and the samples compared, every second one: the match is as good for the
// wave's period and costs a quarter.
constexpr int32_t kStride = 2;

int16_t Clamp16(double v) { return int16_t(std::clamp(std::lround(v), -32768L, 32767L)); }

}  // namespace

int32_t SlowDownStretcher::HalfWindowFor(int32_t sampleRate) { return std::max(sampleRate / 60, 16); }

void SlowDownStretcher::Configure(int32_t sampleRate, int32_t channels, double speed) {
    channels_ = channels == 2 ? 2 : 1;
    half_ = HalfWindowFor(sampleRate);
    search_ = half_ / 2;
    speed_ = std::clamp(speed, 0.5, 1.0);
    fade_.resize(size_t(half_));
    for (int32_t i = 0; i < half_; ++i) fade_[size_t(i)] = (1.0 - std::cos(kPi * (i + 0.5) / half_)) / 2.0;
    Reset();
}

void SlowDownStretcher::Reset() {
    kept_.clear();
    keptStart_ = 0;
    received_ = 0;
    nominal_ = 0;
    previous_ = -1;
}

double SlowDownStretcher::Mono(int64_t index) const {
    const size_t at = size_t(index - keptStart_) * size_t(channels_);
    return channels_ == 2 ? double(kept_[at]) + double(kept_[at + 1]) : double(kept_[at]);
}

void SlowDownStretcher::Feed(const int16_t* samples, int32_t frames, std::deque<int16_t>* out) {
    if (!samples || frames <= 0 || half_ <= 0) return;
    kept_.insert(kept_.end(), samples, samples + int64_t(frames) * channels_);
    received_ += frames;
    const int64_t w = half_;
    for (;;) {
        const int64_t place = int64_t(nominal_);
        int64_t start = place;
        if (previous_ < 0) {
            // The first stretch is where the sound starts.
            if (received_ < place + 2 * w) return;
        } else {
            const int64_t lo = std::max(place - search_, previous_ + 1), hi = place + search_;
            // Room for the latest offset tried and its whole window, and for what follows the
            // stretch before.
            if (received_ < std::max(hi + 2 * w, previous_ + 2 * w)) return;
            double best = -1e300;
            start = std::max(lo, keptStart_);
            for (int64_t s = start; s <= hi; s += kStride) {
                double corr = 0;
                for (int64_t j = 0; j < w; j += kStride) corr += Mono(s + j) * Mono(previous_ + w + j);
                if (corr > best) {
                    best = corr;
                    start = s;
                }
            }
            // The end of the stretch before, faded out, over the start of this one.
            for (int64_t i = 0; i < w; ++i) {
                const double in = fade_[size_t(i)];
                for (int32_t c = 0; c < channels_; ++c) {
                    const double before = kept_[size_t(previous_ + w + i - keptStart_) * size_t(channels_) + size_t(c)];
                    const double next = kept_[size_t(start + i - keptStart_) * size_t(channels_) + size_t(c)];
                    out->push_back(Clamp16(before * (1.0 - in) + next * in));
                }
            }
        }
        previous_ = start;
        nominal_ += double(w) * speed_;
        // What no later stretch reaches goes.
        const int64_t keepFrom = std::min<int64_t>(previous_, int64_t(nominal_) - search_);
        if (keepFrom > keptStart_) {
            kept_.erase(kept_.begin(), kept_.begin() + (keepFrom - keptStart_) * channels_);
            keptStart_ = keepFrom;
        }
    }
}
