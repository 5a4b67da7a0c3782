#pragma once
// High-band generation: the low QMF bands copied up by the patches, whitened
// by a second-order predictor whose strength (the chirp factor) follows the
// inverse-filtering mode of each noise band; in the low-power form also the
// aliasing degree of each band for the envelope adjuster.
#include <cstdint>

#include "kestrel/media/codecs/SbrFrequencyTables.h"

namespace codecs {

struct HfGenerator {
    const SbrPatchTable* patches = nullptr;
    float previousChirp[5] = {};
    // Bands 0..31 of the two slots before the frame's first.
    float* historyReal2 = nullptr;
    float* historyReal1 = nullptr;
    float* historyImag2 = nullptr;
    float* historyImag1 = nullptr;
};

namespace sbr {

// Fills bands kx and up of slots rate x firstBorder .. rate x (16 + lastBorderOverrun) - 1.
// degreeAlias (64 values, cleared by the caller) is written in the low-power form only.
void GenerateHighBand(HfGenerator& generator, float* const* realSlots, float* const* imagSlots, float* degreeAlias,
                      int rate, int firstBorder, int lastBorderOverrun, int noiseBandCount, const int32_t* invfMode,
                      const int32_t* previousInvfMode, bool lowPower, int kx);

// The chirp factor of one noise band from its inverse-filtering modes and the previous factor.
float ChirpFactor(int invfMode, int previousInvfMode, float previousChirp);

// Clears the two slots of history (imaginary parts too unless lowPower).
void ClearHfHistory(HfGenerator& generator, bool lowPower);

}  // namespace sbr

}  // namespace codecs
