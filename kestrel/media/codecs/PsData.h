#pragma once
// Parametric stereo parameters of one SBR element: the parsed deltas of a
// frame, and the intensity and coherence indices decoded from them per
// envelope on the 20 stereo bands of the baseline decoder.
#include <cstdint>

namespace codecs {

struct PsData {
    static constexpr int kMaxEnvelopes = 6;
    static constexpr int kMaxBands = 34;

    // What the parser reads.
    int32_t dataValid = 0;
    int32_t enableIid = 0;
    int32_t enableIcc = 0;
    int32_t enableExt = 0;
    int32_t iidFine = 0;
    int32_t iidMode = 0;  // 0: 10 bands, 1: 20 bands, 2: 34 bands
    int32_t iccMode = 0;
    int32_t frameClass = 0;  // 1: variable borders
    int32_t numEnv = 0;
    int32_t borders[5] = {};  // border_position + 1 per envelope
    int32_t iid[kMaxEnvelopes][kMaxBands] = {};
    int32_t icc[kMaxEnvelopes][kMaxBands] = {};
    int32_t iidDt[5] = {};
    int32_t iccDt[5] = {};

    // What decoding keeps.
    int32_t numSlots = 32;
    int32_t prevIid[kMaxBands] = {};
    int32_t prevIcc[kMaxBands] = {};
    int32_t envBorder[kMaxEnvelopes] = {};
};

namespace ps {

// Turns the frame's deltas into indices and envelope borders (see PsData).
void DecodePsParameters(PsData& ps);

// The baseline decoder's reduction of one 34-band row to 20 bands, in place.
void MapPs34To20(int32_t* row);

}  // namespace ps

}  // namespace codecs
