// Plays 16-bit PCM slower than it was recorded without lowering its pitch (speeds from 0.5 to
// below 1): waveform-similarity overlap-add. Each step puts out one half-window of sound: the
// end of the stretch chosen before, faded out, over the start of the next stretch, faded in;
// the next stretch is taken near where the speed puts it, at the offset where it best resembles
// what would have followed the one before, so the joins fall where the wave lines up. The
// channels of stereo sound share the offsets (chosen on their sum).
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

class SlowDownStretcher {
public:
    // The half-window in frames for the sample rate (about 17 ms).
    static int32_t HalfWindowFor(int32_t sampleRate);

    void Configure(int32_t sampleRate, int32_t channels, double speed);
    // frames frames of interleaved samples in; what comes of them is appended to out.
    void Feed(const int16_t* samples, int32_t frames, std::deque<int16_t>* out);
    void Reset();

private:
    // The frame at index (from the start of what is kept), summed over the channels.
    double Mono(int64_t index) const;
    int32_t channels_ = 1;
    int32_t half_ = 0;    // W: the overlap and the step out
    int32_t search_ = 0;  // how far from its place a stretch may be taken
    double speed_ = 1.0;
    std::vector<double> fade_;  // W weights rising from 0 to 1
    std::vector<int16_t> kept_; // interleaved frames from keptStart_ on
    int64_t keptStart_ = 0;     // the index of kept_'s first frame in the whole input
    int64_t received_ = 0;      // frames fed so far
    double nominal_ = 0;        // where the speed puts the next stretch
    int64_t previous_ = -1;     // where the last stretch chosen starts; -1 before one
};
