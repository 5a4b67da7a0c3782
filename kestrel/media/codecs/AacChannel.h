#pragma once
#include <cstdint>

namespace codecs {

struct AacDecoderState;

// The SBR fill element captured after the channel element this channel starts.
struct SbrPayload {
    int32_t previousElementId;  // 0 SCE, 1 CPE; -1 none
    int32_t extensionType;      // 13 or 14; -1 none
    int32_t count;              // payload bytes as coded (the type byte counts)
    uint8_t firstNibble;
    uint8_t bytes[127];
};

struct TnsData {
    int32_t present;
    int32_t nFilt[8];
    int32_t coefRes[8];
    int32_t length[8][3];
    int32_t order[8][3];
    int32_t direction[8][3];
    int32_t coefCompress[8][3];
    int32_t coef[8][4][32];  // coded value + 50
    int32_t maxOrder;
    int32_t maxBands;
};

struct JointStereoData {
    int32_t msMaskPresent;  // 0 none, 1 per band, 2 all bands
    int32_t msUsed[120];
};

constexpr int kAacPredictors = 672;

// The six values of each of the 672 predictors, one array per value so that
// neighbouring predictors run side by side.
struct PredictorStates {
    alignas(16) float r0[kAacPredictors];
    alignas(16) float r1[kAacPredictors];
    alignas(16) float corr0[kAacPredictors];
    alignas(16) float corr1[kAacPredictors];
    alignas(16) float energy0[kAacPredictors];
    alignas(16) float energy1[kAacPredictors];
};

struct PredictionData {
    int32_t present;
    int32_t initialized;
    int32_t reset;
    int32_t resetGroup;
    int32_t used[41];
    int32_t sfbLimit;
    PredictorStates state;
};

struct LtpData {
    int32_t present;
    int32_t lag;
    int32_t coef;
    int32_t lastBand;
    int32_t longUsed[40];
};

struct AacSection {
    int32_t codebook;
    int32_t value;  // scale factor, intensity position or noise energy
};

enum AacWindowSequence : int32_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };
enum AacElementKind : int32_t { kPairLeft = 1, kPairRight = 2, kSingle = 3, kLfe = 4 };

// The persistent state of one channel position, reused from block to block.
class AacChannel {
public:
    AacChannel() = default;
    virtual ~AacChannel();
    AacChannel(const AacChannel&) = delete;
    AacChannel& operator=(const AacChannel&) = delete;

    // Allocates the buffers and the SBR payload; false when an allocation failed.
    bool Init(AacDecoderState* owner);

    AacDecoderState* state = nullptr;
    float* timeSignal = nullptr;
    float* spectrumValues = nullptr;
    float* overlap = nullptr;
    int32_t windowShape = 0;
    int32_t windowSequence = 0;
    int32_t previousWindowShape = -1;
    int32_t elementKind = 0;
    LtpData* ltp = nullptr;
    JointStereoData* jointStereo = nullptr;
    PredictionData* prediction = nullptr;
    TnsData* tns = nullptr;
    int32_t numSwb = 0;
    int32_t maxSfb = 0;
    int32_t windowGroupLength[9] = {};
    const int32_t* swbWidth = nullptr;
    AacSection sectionInfo[120] = {};
    SbrPayload* sbrPayload = nullptr;
};

// One channel's parse of the current block, owning its persistent channel.
struct AacChannelStream {
    AacChannel* channel;
    int32_t globalGain;
    int32_t pulsePresent;
    int32_t numberPulse;
    int32_t pulseStartSfb;
    int32_t pulseOffset[4];
    int32_t pulseAmp[4];
    int32_t gainControlPresent;
    int32_t spectrum[1024];
};

}  // namespace codecs
