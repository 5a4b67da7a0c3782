#pragma once
#include <cstdint>

#include "kestrel/media/codecs/AacBitReader.h"

namespace codecs {

struct AacConfig;
struct AacDecoderState;
struct AacInputBuffer;

// Fixed and variable header of one ADTS frame.
struct AdtsHeader {
    int32_t syncword;
    int32_t id;
    int32_t layer;
    int32_t protectionAbsent;
    int32_t profile;
    int32_t samplingFrequencyIndex;
    int32_t privateBit;
    int32_t channelConfiguration;
    int32_t originFlag;
    int32_t home;
    int32_t identificationBit;
    int32_t identificationStart;
    int32_t frameLength;
    int32_t bufferFullness;
    int32_t numberOfRawDataBlocks;
    int32_t crcCheck;
    int32_t rawDataBlockPosition[4];
};

// Bytes of the ADTS header without its error check.
constexpr int32_t kAdtsFixedHeaderBytes = 7;

// Locates each access unit in its input: an ADTS frame, or one raw data block.
class AacTransportReader {
public:
    explicit AacTransportReader(AacDecoderState* owner) : state(owner) {}
    virtual ~AacTransportReader() = default;

    int32_t Attach(AacInputBuffer* in);
    // 0 found (reader positioned on the raw data block); 1 no complete frame yet (an
    // ADTS reader then stands after the bytes that cannot start one); -1 CRC or no input.
    int32_t FindFrame(AacBitReader** out);
    int32_t Advance();

    AacDecoderState* state;
    AacBitReader reader;
    AacInputBuffer* input = nullptr;
    int32_t rawBlockIndex = 0;
};

int32_t ParseAudioSpecificConfig(AacConfig* config);
int32_t ParseGaSpecificConfig(AacBitReader& reader, AacConfig* config);
// Validation shared by CheckConfig and SetConfig: 0 or -4.
int32_t AacValidateConfig(AacConfig* config);

}  // namespace codecs
