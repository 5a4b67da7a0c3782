#pragma once
#include <cstdint>

#include "kestrel/media/codecs/MP3Granule.h"

namespace codecs {

// Replaces the spectrum of a granule that cannot be decoded by noise shaped like
// the last good long-block granules of the same channel. Good granules are
// recorded as they pass.
class MP3Concealer {
public:
    void Reset();
    // Called per granule and output channel after alias reduction.
    void Process(int32_t channel, bool conceal, const MP3FrameParams& params, MP3Granule* granule,
                 float* spectrum);

    // A lagged subtractive generator; a draw in [0, 1).
    float SubtractiveRandom();

private:
    struct Slot {
        MP3Granule granule;
        float spectrum[576];
    };
    struct Channel {
        int32_t ring;
        Slot slots[4];
        float mean[576];
        float energy[22];
        bool energyValid;
    };
    Channel channels_[2];
    uint32_t signRegister_ = 1044180;
    bool randomReady_ = false;
    int32_t seed_ = 42;
    int64_t table_[56];
    int32_t first_ = 0;
    int32_t second_ = 0;
};

}  // namespace codecs
