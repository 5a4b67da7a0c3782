#pragma once
#include <cstdint>

#include "kestrel/media/codecs/MP3Granule.h"
#include "kestrel/media/codecs/MP3Synthesis.h"

namespace codecs {

// The hybrid filter bank of Layer III.
namespace MP3FilterBank {

void PrepareTables();

// Short-band lines from window order into frequency order, from short band `first` on.
void Reorder(float* x, const int16_t* shortBands, int32_t first);
// Alias-reduction butterflies at the first `boundaries` subband boundaries.
void AliasReduce(float* x, int32_t boundaries);
// IMDCT, windowing and overlap-add of subbands 0 to `transformed - 1`; the others
// pass their stored overlap. `longSubbands` of a mixed block use the long window.
// Writes time sample t of subband sb to time[sb * MP3Synthesis::kRowStride + t],
// frequency-inverted.
void Hybrid(const float* x, float* overlap, int32_t blockType, bool mixed, int32_t longSubbands,
            int32_t transformed, float* time, MP3Synthesis::Kernel kernel = MP3Synthesis::Best());

}  // namespace MP3FilterBank

}  // namespace codecs
