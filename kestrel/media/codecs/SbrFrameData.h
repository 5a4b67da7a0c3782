#pragma once
// Per-channel SBR records: what one frame's SBR data says (SbrFrameData) and
// what a channel carries from frame to frame (SbrFrameInfo).
#include <cstdint>

namespace codecs {

struct SbrFrameData {
    static constexpr int kMaxEnvelopeValues = 240;
    static constexpr int kMaxNoiseValues = 10;

    int32_t numEnvelopeValues = 0;
    uint8_t frameClass = 0;  // 0 FIXFIX, 1 FIXVAR, 2 VARFIX, 3 VARVAR
    uint8_t numEnvelopes = 0;
    uint8_t envelopeBorders[6] = {};  // in time slots
    uint8_t freqRes[5] = {};          // 0 low, 1 high
    int8_t transientEnvelope = -1;
    uint8_t numNoiseFloors = 0;
    uint8_t noiseBorders[3] = {};
    uint8_t dfEnv[5] = {};    // 1: coded in time direction
    uint8_t dfNoise[2] = {};  // 1: coded in time direction
    int32_t invfMode[5] = {};
    int32_t coupling = 0;  // 0 independent, 1 level channel, 2 balance channel
    int32_t ampRes = 0;
    uint8_t addHarmonic[48] = {};
    uint8_t patchMode = 0;
    // Decoded deltas (balance values doubled), then energies and noise levels.
    float envelope[kMaxEnvelopeValues] = {};
    float noise[kMaxNoiseValues] = {};
};

struct SbrFrameInfo {
    float prevEnvelope[48] = {};  // last envelope of the previous frame, high resolution, as decoded
    float prevNoise[5] = {};
    uint8_t prevAmpRes = 0;
    uint8_t lastBorder = 16;  // t_E(L_E) of the previous frame
    int8_t patchMarker = -1;  // -1 until the channel's patch and limiter tables are built
    int32_t prevCoupling = 0;
    int32_t prevInvfMode[5] = {};
};

}  // namespace codecs
