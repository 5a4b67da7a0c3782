#pragma once
#include <cstdint>

namespace codecs {

// The parse of one 4-byte MPEG audio frame header (Layers I to III, MPEG-1, 2 and
// 2.5), for walking compressed audio without decoding it.
struct MP3FrameHeader {
    int32_t frameLengthBits = 0;
    int32_t samplesPerFrame = 0;
    int32_t versionIndex = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t sampleRateIndex = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    float duration = 0.0f;  // milliseconds

    // Reads exactly four bytes; 1 when they form a valid header (record filled), else 0.
    static int32_t Parse(const uint8_t* bytes, MP3FrameHeader* out);
};

// Bit rates in kbit/s by [row][index]: MPEG-1 Layers I, II, III, then the lower
// sampling frequencies' Layer I and Layers II/III rows.
extern const int16_t kMpegBitRateKbps[5][16];
extern const int32_t kMpegSampleRates[3];

}  // namespace codecs
