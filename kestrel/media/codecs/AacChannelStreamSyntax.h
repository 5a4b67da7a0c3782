#pragma once
#include <cstdint>

#include "kestrel/media/codecs/AacChannel.h"

namespace codecs {

class AacBitReader;

// Audio channel elements of a raw data block.
int32_t ParseSingleChannel(AacBitReader& reader, AacChannelStream* stream, bool isLfe);
int32_t ParseChannelPair(AacBitReader& reader, AacChannelStream* left, AacChannelStream* right, bool crcProtected);
int32_t ParseChannelStream(AacBitReader& reader, AacChannelStream* stream, bool commonWindow);
int32_t ParseIcsInfo(AacBitReader& reader, AacChannelStream* stream, AacChannelStream* right);

// Receives the decoder's allocation-failure texts; it keeps nothing.
void AacLog(int32_t level, const char* text);

}  // namespace codecs
