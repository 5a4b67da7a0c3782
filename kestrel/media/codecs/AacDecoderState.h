#pragma once
#include <cstdint>

#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/AacFilterBank.h"
#include "kestrel/media/codecs/AacSpectralTools.h"
#include "kestrel/media/codecs/AacTransportReader.h"

namespace codecs {

class AacOutputFormatter;
class RawDataBlockParser;
class SbrDecoder;

// Everything one decoder handle owns.
struct AacDecoderState {
    AacDecoderState();
    virtual ~AacDecoderState();
    AacDecoderState(const AacDecoderState&) = delete;
    AacDecoderState& operator=(const AacDecoderState&) = delete;

    AdtsHeader adtsHeader{};
    AacConfig config{};
    AacRawParameters rawParameters{};
    AacOptions options{};
    int32_t objectType = 0;
    int32_t samplingFrequencyIndex = 0;
    int32_t channelConfiguration = 0;
    int32_t crcPresent = 0;
    int32_t concealPending = 0;
    int32_t bytesPerSample = 0;
    AacTransportReader* transportReader = nullptr;
    AacOutputFormatter* formatter = nullptr;
    RawDataBlockParser* parser = nullptr;
    ImdctSetup longTransform;
    ImdctSetup shortTransform;
    SbrDecoder* sbr = nullptr;  // made by the first block with an SBR payload
    int32_t frameCounter = 0;
    int32_t sbrSkip = 0;
    int32_t lastOutputChannels = 0;
    // Noise substitution's generator; it carries over frames of this stream only.
    uint32_t noiseState = kAacNoiseSeed;
    // The ADTS format the stream decoded with first (-1: none yet).
    int32_t lockedSamplingFrequencyIndex = -1;
    int32_t lockedChannelConfiguration = -1;
};

}  // namespace codecs
