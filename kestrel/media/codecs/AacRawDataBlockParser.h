#pragma once
#include <cstdint>

#include "kestrel/media/codecs/AacChannel.h"

namespace codecs {

class AacBitReader;
struct AacDecoderState;

constexpr int kAacMaxChannelRecords = 64;

// Splits one raw data block into its elements and fills one channel record
// per audio channel; records stay with their position from block to block.
class RawDataBlockParser {
public:
    explicit RawDataBlockParser(AacDecoderState* owner);
    virtual ~RawDataBlockParser();
    RawDataBlockParser(const RawDataBlockParser&) = delete;
    RawDataBlockParser& operator=(const RawDataBlockParser&) = delete;

    // 0 parsed; 1 out of data / no record / failed detection; -3, -4, -5.
    virtual int32_t Parse(AacBitReader& reader);
    virtual AacChannel* CurrentChannel();

    int32_t ResetCursor()
    {
        cursor = 0;
        return 0;
    }
    int32_t TakeRecord(AacChannelStream** out);
    // 1 at the end of the block; otherwise the current channel and 0 (-3 when missing).
    int32_t NextChannel(AacChannel** out);
    AacChannelStream* Record(int i) const { return i < recordsAllocated ? records[i] : nullptr; }

    AacDecoderState* state;
    int32_t recordsAllocated = 0;
    int32_t cursor = 0;
    int32_t channelCount = 0;
    int32_t sbrPresent = 0;
    AacChannelStream* records[kAacMaxChannelRecords] = {};
};

// Element syntax shared with the configuration parser.
int32_t ParseProgramConfig(AacBitReader& reader, int32_t* elementCount);

}  // namespace codecs
