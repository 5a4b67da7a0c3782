// What a sound channel of a live stream that fell behind passes its decoded 16-bit PCM
// through: a share of the frames goes, so the sound (and the clock it drives) runs a little
// fast until the stream is back within its bufferTimeMax. A factor of f removes one frame in f
// (f/(f-1) times the speed); 0 leaves the block alone.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class PcmRateConverter;

class CatchUpReducer {
public:
    virtual ~CatchUpReducer() = default;
    // count frames of samples (frames of two samples when bit 0 of formatFlags is set); the
    // frames kept, moved to the front in order.
    virtual int32_t Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t capacityBytes,
                           const uint32_t* formatFlags) = 0;
    // Frames held back inside the reducer, copied to dst when given; at most maxSamples.
    virtual int32_t Drain(int16_t* dst, int32_t maxSamples) = 0;
};

// Drops every factor-th frame, the first one it is given among them. The cadence runs on
// from one block to the next, so that blocks of a few frames lose no more than long ones.
class DecimatingReducer final : public CatchUpReducer {
public:
    int32_t Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t capacityBytes,
                   const uint32_t* formatFlags) override;
    int32_t Drain(int16_t*, int32_t) override { return 0; }
    // The next frame starts the cadence again.
    void Restart() { position_ = 0; }

private:
    uint32_t position_ = 0;
};

// Shortens each block to 1/g of its length, g = factor / (factor - 1), with the PCM rate
// converter, so that the sound runs faster with its pitch kept; a stereo block goes through one
// converter as its mid signal and another as its side. Samples that do not complete a converter
// block wait inside until the next call (factor 0 once catching up ends still lets them out, at
// speed 1), or until Drain hands them back.
class ResamplingReducer final : public CatchUpReducer {
public:
    ResamplingReducer();
    ~ResamplingReducer() override;
    ResamplingReducer(const ResamplingReducer&) = delete;
    ResamplingReducer& operator=(const ResamplingReducer&) = delete;

    // The frames made, written over samples (capacityBytes of room); when they would not fit,
    // their number with nothing written and nothing taken, so that the caller may try again
    // with more room.
    int32_t Reduce(int16_t* samples, uint32_t count, uint32_t factor, uint32_t capacityBytes,
                   const uint32_t* formatFlags) override;
    // The frames held, interleaved again for stereo, at most maxSamples samples; with dst they
    // are copied there and leave the converters. Without dst only their number.
    int32_t Drain(int16_t* dst, int32_t maxSamples) override;

    // The rate of the sound of the format word, as the converters see it.
    static int32_t SourceRate(uint32_t formatFlags);

private:
    void ReleaseConverters();
    // Grows the scratch blocks so that `frames` frames and what the converters hold fit.
    void Fit(uint32_t frames);

    std::unique_ptr<PcmRateConverter> converter1_, converter2_;
    int32_t sourceRate_ = 0;
    std::vector<int16_t> scratch1_, scratch2_, scratch3_;
    double ratio_ = 0;
};

// The catch-up of a stream's sound: the factor (kept only for 16-bit sound, and never 1, which
// would drop everything) and the reducer it drives, made at the first catch-up: the decimating
// one for stereo sound, the resampling one for mono. The resampling one, once made, works on at
// speed 1 after catching up ends; what it makes beyond the frames of a block waits here.
class SoundCatchUp {
public:
    SoundCatchUp();
    ~SoundCatchUp();
    SoundCatchUp(const SoundCatchUp&) = delete;
    SoundCatchUp& operator=(const SoundCatchUp&) = delete;

    // For sound of the mix format word `mixFlags` (bit 1 16-bit samples, bit 0 stereo, bits 2
    // and 3 the rate); another format starts again.
    void Set(uint32_t factor, uint32_t mixFlags);
    uint32_t Factor() const { return factor_; }
    // `frames` frames of the mix format at `samples`: the frames now to be heard, at the front
    // (never more than were given).
    int32_t Apply(uint8_t* samples, int32_t frames, int32_t bytesPerFrame);
    // What waits here and in the reducer goes (a seek, a new play); the factor stays.
    void Reset();

private:
    void Make();

    uint32_t factor_ = 0;
    uint32_t mixFlags_ = 0;
    bool resampling_ = false;
    std::unique_ptr<CatchUpReducer> reducer_;
    std::vector<int16_t> work_;
    std::deque<int16_t> made_;
};
