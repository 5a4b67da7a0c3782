#pragma once
// The envelope adjustment of the generated high band: per SBR envelope the
// gains that give each band its transmitted energy, limited per limiter band
// and compensated, with the noise floor and the sinusoids added slot by slot
// (and, in the low-power form, the aliasing reduction).
#include <cstdint>

#include "kestrel/media/codecs/SbrFrameData.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"

namespace codecs {

struct EnvelopeAdjuster {
    float* gainHistory = nullptr;   // 48 bands: the last envelope's gains
    float* noiseHistory = nullptr;  // 48 bands: the last envelope's noise levels
    int32_t loadHistory = 1;
    int32_t noiseIndex = 0;
    int32_t previousTransient = -1;
    uint8_t previousHarmonics[64] = {};  // bs_add_harmonic by position from the top high-resolution band
    uint8_t sineIndex = 0;
};

namespace sbr {

// Adjusts bands kx..usb - 1 of the frame's envelope slots in place.
void AdjustHighBand(EnvelopeAdjuster& adjuster, const SbrHeader& header, const SbrFrameData& frame,
                    float* const* realSlots, float* const* imagSlots, const float* degreeAlias, bool lowPower);

// The groups [start, end) of bands (counted from kx) whose gains the
// low-power aliasing reduction evens out; their count.
int AliasGroups(const float* degreeAlias, const uint8_t* noSinusoid, int kx, int numBands, int (*groups)[2]);

}  // namespace sbr

}  // namespace codecs
