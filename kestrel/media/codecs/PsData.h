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

    // The signal path (PsSignalPath.h): hybrid bands 0..9, then QMF bands 3..63.
    static constexpr int kHybridBands = 10;
    static constexpr int kGroups = 22;
    static constexpr int kStereoBands = 20;
    static constexpr int kAllpassQmfEnd = 23;  // QMF bands 3..22 run the all-pass chain
    static constexpr int kLongDelay = 14;      // slots of delay of QMF bands 23..34
    float slotReciprocal = 1.0f / 32;
    int32_t bandLimit = 0;
    int32_t previousBandLimit = 0;
    // The delay lines, laid out slot position first and band second so that
    // each slot's work runs along the bands; all bands of a kind move their
    // position together (a band joining the range starts cleared).
    // The all-pass bands (hybrid bands 0..9, then QMF bands 3..22): a two-slot
    // delay and three links of 3, 4 and 5 slots.
    static constexpr int kAllpassBands = kHybridBands + kAllpassQmfEnd - 3;
    static constexpr int kShortDelayStart = 35;  // QMF bands from here on are delayed one slot
    float allpassDelayRe[2][kAllpassBands] = {};
    float allpassDelayIm[2][kAllpassBands] = {};
    float linkRe[3][5][kAllpassBands] = {};
    float linkIm[3][5][kAllpassBands] = {};
    int32_t linkPos[3] = {};
    int32_t twoSlotPos = 0;
    // QMF bands 23..34: 14 slots; 35..63: one.
    float longDelayRe[kLongDelay][kShortDelayStart - kAllpassQmfEnd] = {};
    float longDelayIm[kLongDelay][kShortDelayStart - kAllpassQmfEnd] = {};
    int32_t longDelayPos = 0;
    float shortDelayRe[64 - kShortDelayStart] = {};
    float shortDelayIm[64 - kShortDelayStart] = {};
    // Transient detection per stereo band.
    float peakDecay[kStereoBands] = {};
    float smoothPower[kStereoBands] = {};
    float smoothPeakDiff[kStereoBands] = {};
    // Hybrid work values (left and right) and the hybrid filters' input history.
    float hybridLeftRe[kHybridBands] = {};
    float hybridLeftIm[kHybridBands] = {};
    float hybridRightRe[kHybridBands] = {};
    float hybridRightIm[kHybridBands] = {};
    float hybridHistoryRe[3][12] = {};
    float hybridHistoryIm[3][12] = {};
    // Mixing coefficients H11, H12, H21, H22 per group: targets, values in use, per-slot steps.
    float mixTarget[kGroups][4] = {};
    float mixValue[kGroups][4] = {};
    float mixStep[kGroups][4] = {};

    PsData();
};

struct SbrBitReader;

namespace ps {

// ps_data(): the frame's parameters as deltas, within bitsAvailable bits; the bits consumed.
int64_t ParsePsData(PsData& ps, SbrBitReader& reader, int64_t bitsAvailable);

// Turns the frame's deltas into indices and envelope borders (see PsData).
void DecodePsParameters(PsData& ps);

// The baseline decoder's reduction of one 34-band row to 20 bands, in place.
void MapPs34To20(int32_t* row);

}  // namespace ps

}  // namespace codecs
