#pragma once
// Turns a frame's parsed SBR envelope and noise-floor deltas into energies
// and noise levels: delta decoding against the previous frame, range checks,
// concealment of frames that cannot be decoded, and coupled pairs.
#include "kestrel/media/codecs/SbrFrameData.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"

namespace codecs {

namespace sbr {

// The whole step for one element; the right channel is null for a single one.
void DecodeEnvelopesAndNoise(SbrHeader& header, SbrFrameData& left, SbrFrameInfo& leftInfo, SbrFrameData* right,
                             SbrFrameInfo* rightInfo);

// One channel's envelopes: delta decoding, checks, error handling and dequantisation.
void DecodeEnvelope(SbrHeader& header, SbrFrameData& data, SbrFrameInfo& info, const SbrFrameInfo* otherInfo);

// One channel's noise floors: delta decoding, clamping, and (uncoupled) dequantisation.
void DecodeNoise(int numNoise, SbrFrameData& data, SbrFrameInfo& info);

// Delta decoding proper; updates info.prevEnvelope.
void DeltaDecodeEnvelopes(const SbrFrequencyTables& tables, SbrFrameData& data, SbrFrameInfo& info);

// The energy of a decoded envelope value at an amplitude resolution.
float EnvelopeEnergy(float value, int ampRes);

}  // namespace sbr

}  // namespace codecs
