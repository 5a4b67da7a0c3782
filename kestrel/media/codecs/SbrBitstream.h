#pragma once
// Reading the SBR data of an extension payload: the header with its reset
// decision, the time grid of a channel and its checks, and the payload CRC.
#include <cstdint>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/SbrFrameData.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"

namespace codecs {

struct PsData;

namespace sbr {

// sbr_header(): 1 when the tables must be rebuilt, 0 otherwise.
int32_t ParseHeader(SbrHeader& header, SbrBitReader& reader, int previousElementId);

// sbr_grid(): 1 parsed, 0 refused.
int32_t ParseGrid(SbrBitReader& reader, int numTimeSlots, SbrFrameData& data);

// 1 when the grid can be decoded, 0 otherwise.
int32_t CheckGrid(const SbrFrameData& data, int numTimeSlots);

// Reads the 10-bit CRC and checks it over the next bitCount bits (the reader
// continues right after the CRC): 1 when it matches.
int32_t CheckSbrCrc(SbrBitReader& reader, int64_t bitCount);

// The CRC-10 of the first bitCount bits that `reader` would read.
uint32_t SbrCrc(SbrBitReader reader, int64_t bitCount);

// sbr_single_channel_element() and sbr_channel_pair_element(): 1 parsed, 0
// refused. The parametric stereo of a single element goes to `ps`; whether
// one was read is told through psRead (the caller commits it once the whole
// payload is known to be sound).
int32_t ParseSingleChannelData(SbrHeader& header, SbrFrameData& data, PsData* ps, SbrBitReader& reader,
                               bool* psRead);
int32_t ParseChannelPairData(SbrHeader& header, SbrFrameData& left, SbrFrameData& right, SbrBitReader& reader);

// sbr_envelope(): 0 when more than 240 values would be needed.
int32_t ParseEnvelope(const SbrHeader& header, SbrFrameData& data, SbrBitReader& reader);

// sbr_noise() for numNoise noise bands.
void ParseNoise(int numNoise, SbrFrameData& data, SbrBitReader& reader);

// bs_extended_data: 0 when a pair element (ps null) carries parametric stereo, else 1.
int32_t ParseExtendedData(SbrBitReader& reader, SbrHeader& header, PsData* ps, bool* psRead);

}  // namespace sbr

}  // namespace codecs
