/*
 * Checks four header bytes and derives frame length, sample count and format from them by table
 * lookup and integer arithmetic.
 */
#include "kestrel/media/codecs/MP3FrameHeader.h"

namespace codecs {

// The zeros at index 0 and 15 mark rates that give no length; Parse rejects both.
const int16_t kMpegBitRateKbps[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// MPEG-1 rates; Parse shifts them right by the version, so 44100 becomes 22050 or 11025.
const int32_t kMpegSampleRates[3] = {44100, 48000, 32000};

int32_t MP3FrameHeader::Parse(const uint8_t* b, MP3FrameHeader* out) {
    if (b == nullptr || out == nullptr) return 0;
    // The sync word is 11 set bits. Every rejection returns before out is touched.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
    const int layerField = (b[1] >> 1) & 3;
    const int versionField = (b[1] >> 3) & 3;
    const int bitRateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (layerField == 0 || versionField == 1 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3)
        return 0;
    const int layer = 4 - layerField;
    // Field value 1 is already rejected, so bit 0x08 alone identifies MPEG-1.
    const int version = (b[1] & 0x08) ? 0 : ((b[1] & 0x10) ? 1 : 2);
    const int padding = (b[2] >> 1) & 1;
    const int32_t sampleRate = kMpegSampleRates[rateIndex] >> version;
    const int row = version == 0 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int32_t bitRate = kMpegBitRateKbps[row][bitRateIndex] * 1000;
    int32_t length;
    int32_t samples;
    if (layer == 1) {
        length = (12 * bitRate / sampleRate + padding) * 32;
        samples = 384;
    } else {
        const int32_t c = (layer == 3 && version != 0) ? 72 : 144;
        // The constant is samples / 8. At 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 truncates
        // to 417 bytes, or 3336 bits; padding is added after the division and makes it 3344.
        length = (c * bitRate / sampleRate + padding) * 8;
        samples = (layer == 3 && version != 0) ? 576 : 1152;
    }
    out->frameLengthBits = length;
    out->samplesPerFrame = samples;
    out->versionIndex = version;
    out->sampleRateIndex = rateIndex;
    out->sampleRate = sampleRate;
    out->channels = (b[3] >> 6) == 3 ? 1 : 2;
    out->duration = static_cast<float>(samples) * 1000.0f / static_cast<float>(sampleRate);
    return 1;
}

}  // namespace codecs
