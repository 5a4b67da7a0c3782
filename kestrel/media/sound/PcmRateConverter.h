#pragma once
// The block-based 16-bit PCM rate converter that a lagging stream's sound catches up with: it
// plays the sound `ratio` times faster (input over output) with its pitch kept, through the
// time-scale modifier. Input that does not complete a block waits inside until more comes.
#include <cstdint>

#include "kestrel/media/sound/TimeScaler.h"

class PcmRateConverter {
public:
    // Sound of `sourceRate` Hz shortened `ratio` times (1 to twice); false, leaving nothing
    // made, when the modifier's frames take no such ratio at that rate.
    bool Init(int32_t sourceRate, double ratio);
    // A new ratio; the samples held and the carried join survive. False (the old ratio stays)
    // for one the modifier does not take, or before Init.
    bool SetRatio(double ratio);
    // count samples of source into destination. *outCount holds the room of destination in
    // samples; it receives the samples written, or, when they would not fit, the room needed
    // (false, nothing taken). *state is -1, or the join offset that a first converter chose for
    // the block it completed, which a second one working beside it (the side signal of a
    // stereo sound) follows; it receives the offset chosen here.
    bool Process(const int16_t* source, int32_t count, int16_t* destination, int32_t* outCount, int32_t* state);
    // Frees the block buffers; Init makes the converter again.
    void Release();

    // The input samples held in the unfinished block.
    int32_t HeldCount() const { return made_ ? scaler_.pendingCount() : 0; }
    const int16_t* HeldSamples() const { return scaler_.pendingSamples(); }
    // Forgets the first n of them (they were handed out some other way).
    void DropHeld(int32_t n)
    {
        if (made_)
            scaler_.DropPending(n);
    }

private:
    TimeScaler scaler_;
    bool made_ = false;
};
