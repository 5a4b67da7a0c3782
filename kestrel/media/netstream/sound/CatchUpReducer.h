// What a sound channel of a live stream that fell behind passes its decoded 16-bit PCM
// through: a share of the frames goes, so the sound (and the clock it drives) runs a little
// fast until the stream is back within its bufferTimeMax. A factor of f removes one frame in f
// (f/(f-1) times the speed); 0 leaves the block alone.
#pragma once
#include <cstdint>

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

// The catch-up of a stream's mixer channel: the factor (kept only for 16-bit sound, and never 1,
// which would drop everything) and the decimating reducer it drives.
class SoundCatchUp {
public:
    // For sound of the mix format word `mixFlags` (bit 1 16-bit samples, bit 0 stereo).
    void Set(uint32_t factor, uint32_t mixFlags);
    uint32_t Factor() const { return factor_; }
    // `frames` frames of the mix format at `samples`: the frames kept, at the front.
    int32_t Apply(uint8_t* samples, int32_t frames, int32_t bytesPerFrame);

private:
    uint32_t factor_ = 0;
    uint32_t mixFlags_ = 0;
    DecimatingReducer reducer_;
};
