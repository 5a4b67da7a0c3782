#pragma once
// The parametric-stereo signal path in the QMF domain: the hybrid split of the
// three lowest bands, the decorrelator with its transient reduction, and the
// mixing of the mono signal and its decorrelated copy into left and right by
// the decoded intensity and coherence parameters (20 stereo bands, no phase
// parameters). The synthesis bank runs it slot by slot.
#include <cstdint>

#include "kestrel/media/codecs/PsData.h"

namespace codecs {

namespace ps {

// Clears the signal path: no history, both outputs equal to the mono input.
void ResetSignalPath(PsData& ps);

// The mixing targets of stereo envelope `envelope` and the per-slot steps
// towards them; at the first envelope of a frame also the new band limit.
void PsUpdateMixing(PsData& ps, int envelope, int bandLimit);

// Turns slot s into the left channel in place and writes the right channel's
// bands below the band limit into rightReal and rightImag. Reads slot s + 6.
void PsProcessSlot(PsData& ps, float* const* realSlots, float* const* imagSlots, int s, float* rightReal,
                   float* rightImag);

// The same for the frame's first `slots` slots (the frame's slots 0..slots + 5 must be
// there), with the mixing set up at each stereo envelope's first slot: what the
// synthesis does slot by slot, all at once before it.
void PsProcessFrame(PsData& ps, float* const* realSlots, float* const* imagSlots, int slots, int bandLimit,
                    float (*rightReal)[64], float (*rightImag)[64]);

// The 10 hybrid bands of the newest QMF samples (bands 0..2), shifting the filters' history.
void PsHybridAnalysis(const float* qmfReal, const float* qmfImag, float* hybridReal, float* hybridImag, PsData& ps);

// QMF bands 0..2 from the 10 hybrid bands.
void PsHybridSynthesis(const float* hybridReal, const float* hybridImag, float* qmfReal, float* qmfImag);

// Group g's hybrid band (g < 10) or first QMF band, its end, and its stereo band.
struct PsGroup {
    int32_t first;
    int32_t end;
    int32_t parameterBand;
};
const PsGroup& Group(int g);

}  // namespace ps

}  // namespace codecs
