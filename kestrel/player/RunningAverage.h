#pragma once
// The mean of the last eight samples of a frame-time measure.
#include <cstdint>

class RunningAverage {
public:
    static constexpr int32_t kSamples = 8;
    // Larger samples (and negative ones, read as unsigned) are glitches.
    static constexpr uint32_t kLargestSample = 30000;

    void Add(int32_t v) {
        if (static_cast<uint32_t>(v) > kLargestSample) return;
        if (index_ == kSamples) {
            for (int32_t& x : values_) x = v;
            sum_ += kSamples * v;
            index_ = 0;
            return;
        }
        sum_ += v - values_[index_];
        values_[index_] = v;
        if (++index_ == kSamples) index_ = 0;
    }
    int32_t Average() const { return sum_ / kSamples; }
    int32_t Sum() const { return sum_; }
    bool Empty() const { return index_ == kSamples; }

private:
    int32_t values_[kSamples] = {};
    int32_t sum_ = 0;
    int32_t index_ = kSamples;
};
