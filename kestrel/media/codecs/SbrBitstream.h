#pragma once
// Reading the SBR data of an extension payload: the header with its reset
// decision, the time grid of a channel and its checks, and the payload CRC.
#include <cstdint>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/SbrFrameData.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"

namespace codecs {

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

}  // namespace sbr

}  // namespace codecs
