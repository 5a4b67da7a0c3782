// Every field of a stream's sequence and picture parameter sets written to the "H264Info" log at
// level 1, one line each, so that a stream that plays wrongly can be told apart by its settings.
#pragma once
#include <cstdint>

namespace KestrelVideo {

// Both sets are NAL units from their header byte (emulation prevention still in); a PPS of
// fewer than two bytes is reported as missing.
void LogH264ParameterSets(const uint8_t* sps, int32_t spsLength, const uint8_t* pps, int32_t ppsLength);

}  // namespace KestrelVideo
