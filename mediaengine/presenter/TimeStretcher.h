#pragma once
// One channel of the sink's tempo change: each block turns n input samples into m output
// samples at the input's pitch. Slowing down repeats whole periods of the block (found by
// autocorrelation) joined with raised-cosine crossfades; speeding up drops the stretch of the
// input that best lines up with the tail carried over from the block before. What a block
// makes beyond m samples is carried into the next.
#include <cstdint>
#include <vector>

class TimeStretcher {
public:
    TimeStretcher();
    // The block length, in output frames, for a sample rate (stored as the stretcher's rate).
    int32_t BlockLengthFor(int32_t sampleRate);
    // The next blocks make m samples of n; a new m drops the carry.
    void SetBlock(int32_t m, int32_t n);
    // n 16-bit samples in, m out.
    void Process(const int16_t* in, int16_t* out);
    int32_t Carry() const { return carry_; }
    int32_t SampleRate() const { return sampleRate_; }

private:
    void Expand();
    void Compress();
    // The lag in [from, to) whose correlation of in[k] against in[k - lag], k from lag to
    // end, is largest (the first on ties); from when nothing is searched.
    int32_t BestLag(int32_t from, int32_t to, int32_t end) const;
    void Crossfade(int32_t at, int32_t lag, int32_t length);
    void Grow(int32_t outNeeded);
    void WriteOut(int16_t* out) const;

    int32_t sampleRate_ = 8000;
    int32_t m_ = 0;
    int32_t n_ = 0;
    int32_t carry_ = 0;
    std::vector<double> in_;
    std::vector<double> out_;
};
