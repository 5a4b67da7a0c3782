#pragma once
// The SBR stage of the AAC decoder: one SbrElement per channel element of the
// raw data block, each turning its 1024 core samples per channel into 2048 at
// twice the rate (two channels from one with parametric stereo), collected in
// one planar buffer for the output formatter.
#include <cstdint>

#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/SbrEnvelopeAdjuster.h"
#include "kestrel/media/codecs/SbrFrameData.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"
#include "kestrel/media/codecs/SbrHfGenerator.h"
#include "kestrel/media/codecs/SbrQmf.h"

namespace codecs {

struct SbrPayload;

constexpr int kSbrSlots = 38;  // the frame's 32 QMF slots and the 6 carried from the last one
constexpr int kSbrCarriedSlots = 6;
constexpr int kSbrSlotFloats = 128;  // 64 real parts, then 64 imaginary parts

// The signal-path state of one channel of an element.
struct SbrChannel {
    SbrFrameInfo* info = nullptr;
    float* history = nullptr;  // the 6 carried slots
    QmfBank analysis;
    QmfBank synthesis;
    EnvelopeAdjuster adjuster;
    HfGenerator generator;
};

struct SbrElement {
    SbrElement() = default;
    SbrElement(const SbrElement&) = delete;
    SbrElement& operator=(const SbrElement&) = delete;

    SbrChannel channels[2];
    SbrHeader header;
    PsData ps;
    SbrFrameData left;
    SbrFrameData right;
    SbrPatchTable patches;
    SbrFrameInfo infos[2];
    SbrFrequencyTables tables;
    int32_t coreRate = 0;
    // The header's state when the payload being processed arrived, and whether it reset the tables.
    int32_t stateOnArrival = 0;
    int32_t resetInPayload = 0;
    // bs_limiter_bands the limiter table was built for (-1: none yet).
    int32_t limiterBandsBuilt = -1;
    // The last payload carried parametric stereo while the element was still
    // mono: a second one in a row turns the stereo output on.
    int32_t psPending = 0;

    float analysisHistory[2][sbr::kQmfAnalysisHistory] = {};
    float synthesisOverlap[2][sbr::kQmfSynthesisOverlap] = {};
    float hfHistory[2][4][32] = {};
    float adjusterHistory[2][2][48] = {};
    float carried[2][kSbrCarriedSlots * kSbrSlotFloats] = {};
    alignas(32) float slots[kSbrSlots][kSbrSlotFloats] = {};
    float degreeAlias[64] = {};
};

// Results of ProcessPayload.
enum : int32_t { kSbrOutput = 0, kSbrNoOutput = 13 };

class SbrDecoder {
public:
    SbrDecoder(int32_t coreRate, int32_t downsampled, int32_t coreChannels);
    virtual ~SbrDecoder();
    SbrDecoder(const SbrDecoder&) = delete;
    SbrDecoder& operator=(const SbrDecoder&) = delete;

    void ResetForBlock() {
        elementIndex = 0;
        samplesWritten = 0;
        outChannels = 0;
    }
    bool ConfigurationDiffers(int32_t rate, int32_t channels) const {
        return rate != coreRate || channels != coreChannels;
    }

    // One channel element of the block: 0, or -3 when its element or the output cannot be made.
    int32_t Process(const SbrPayload& payload, const float* leftSamples, const float* rightSamples, bool isLfe);

    struct Entry {
        int32_t elementId;
        SbrElement* element;
    };
    Entry entries[64];
    float* output = nullptr;
    int32_t outputFloats = 0;
    int32_t elementIndex = 0;
    int32_t samplesWritten = 0;
    int32_t coreRate;
    int32_t downsampled;
    int32_t coreChannels;
    int32_t outChannels = 0;
    int32_t frameLength;
};

namespace sbr {

// A new element at the core rate, or null (allocation, or a rate without SBR tables).
SbrElement* CreateSbrElement(int32_t coreRate, int32_t frameLength);
void DestroySbrElement(SbrElement* element);

// Parses the payload and runs the signal path of the element's channels:
// channel 0's 2048 samples go to out0, channel 1's (or the right channel of
// parametric stereo) to out1. channels is 1 or 2 on entry (the core channels)
// and the output channels on return. kSbrOutput or kSbrNoOutput.
int32_t ProcessPayload(SbrElement& element, const SbrPayload& payload, const float* in0, const float* in1, float* out0,
                       float* out1, int32_t* channels, bool isLfe);

// The payload half: header, tables and frame data (kSbrNoOutput when the element yields nothing).
int32_t ParsePayload(SbrElement& element, const SbrPayload& payload, int coreChannels, bool isLfe);

// Both channels follow new frequency tables.
void ChangeBandRange(SbrElement& element, int coreChannels);

// The signal path of one channel for one frame (see SbrChannelPipeline.cpp).
void ProcessSbrChannel(SbrElement& element, int channel, const float* input, float* output, float* rightOutput,
                       const SbrFrameData& frameData, bool valid, int coreChannels);

}  // namespace sbr

}  // namespace codecs
