#pragma once
// Plays mono 16-bit PCM faster than it was recorded without raising its pitch: frames of about
// 33 ms, each of M input samples made into N output samples (M = N x speed) by dropping the
// stretch of input that best matches what is already on its way out and cross-fading the join
// (synchronous overlap-add). Live streams use it to catch up when too much sound is buffered.
#include <cstdint>
#include <vector>

// One frame of M samples into N samples.
class TimeScalerCore {
public:
    // The room of the frame buffers, in samples.
    static constexpr int32_t kMaxInput = 3000;
    static constexpr int32_t kMaxHistory = 6000;

    void Init();
    void Free();
    void Reset() { carry_ = 0; }
    // N for the sample rate: about a frame of 33 ms.
    int32_t SetRate(int32_t rate);
    // A new N drops the carry.
    void SetLengths(int32_t outLength, int32_t inLength);
    // Reads M samples and writes N; answers the offset of the input the join was placed at.
    // A hint in range is taken as that offset (a second channel follows the first one's).
    int32_t ProcessFrame(const int16_t* in, int16_t* out, int32_t hint);

    int32_t carry() const { return carry_; }

private:
    int32_t Compress(const int16_t* in, int16_t* out, int32_t hint);
    void Output(int16_t* out) const;

    int32_t sampleRate_ = 8000;
    int32_t outLength_ = 0;
    int32_t inLength_ = 0;
    int32_t carry_ = 0;
    std::vector<double> inFrame_;
    std::vector<double> history_;
};

// Any number of input samples: keeps the incomplete frame between calls, and the speed.
class TimeScaler {
public:
    // Speeds are 1 or above. False, leaving the modifier as it was, when a frame at that rate
    // and speed would not fit the frame buffers (above about twice the speed at 44.1 kHz, or a
    // rate far above the usual ones), or the speed is above twice: a faster frame leaves more
    // than a frame to carry, more than the next frame's join can take.
    bool Init(int32_t rate, double speed);
    bool Configure(int32_t rate, double speed);
    bool SetSpeed(double speed);
    static constexpr double kFastest = 2.0;
    // The fastest speed (at most twice) whose frames fit the frame buffers at the rate; below 1
    // where none do.
    static double MostSpeed(int32_t rate);
    // Whole frames of in (count samples, after what is pending) into out. When *ioCapacity holds
    // fewer than the samples this makes, it receives their number and nothing is consumed
    // (false). Otherwise *ioCapacity becomes the number written; *ioHint gives the offset chosen
    // for the pending frame to the next modifier (-1 when none was completed) and receives the
    // one chosen here.
    bool Process(const int16_t* in, int32_t count, int16_t* out, int32_t* ioCapacity, int32_t* ioHint);
    void Destroy();

    int32_t frameLength() const { return frameLength_; }
    int32_t inputLength() const { return inputLength_; }
    int32_t pendingCount() const { return pendingCount_; }
    // The samples of the incomplete frame, pendingCount() of them.
    const int16_t* pendingSamples() const { return pending_.data(); }
    // Forgets the first n of them (their owner took them out).
    void DropPending(int32_t n);

private:
    // M for N at the speed, when such a frame fits the frame buffers.
    static bool InputFor(int32_t frameLength, double speed, int32_t* inputLength);

    TimeScalerCore core_;
    std::vector<int16_t> pending_;
    double speed_ = 1.0;
    int32_t pendingCount_ = 0;
    int32_t frameLength_ = 0;
    int32_t inputLength_ = 0;
};
