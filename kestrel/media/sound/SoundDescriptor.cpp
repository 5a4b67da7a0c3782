#include "kestrel/media/sound/SoundDescriptor.h"

#include <cmath>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

int32_t SoundDescriptor::Rate() const
{
    static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
    return kRates[(flags >> 2) & 3];
}

namespace {

// Samples at `rate` that the MPEG audio frames of the data make, walking frame by frame and
// resynchronising a byte at a time.
double Mp3Samples(const uint8_t* data, int32_t length, int32_t rate)
{
    constexpr int32_t kHeaderBytes = 4;
    double samples = 0;
    int32_t at = 0;
    while (data && at + kHeaderBytes <= length) {
        codecs::MP3FrameHeader h;
        if (codecs::MP3FrameHeader::Parse(data + at, &h) && h.sampleRate > 0) {
            samples += double(rate) * h.samplesPerFrame / h.sampleRate;
            at += h.frameLengthBits / 8 > 0 ? h.frameLengthBits / 8 : 1;
        } else {
            at += 1;
        }
    }
    return samples;
}

} // namespace

void SoundDescriptor::ClampSampleCount()
{
    capacitySamples = 0;
    const int32_t length = data ? dataLength : 0;
    switch (Codec()) {
    case SoundDecompressor::kCodecPcm:
    case SoundDecompressor::kCodecPcmLittleEndian: {
        const int32_t frameBytes = Channels() * ((flags & kSixteenBit) ? 2 : 1);
        capacitySamples = double(length / frameBytes);
        break;
    }
    case SoundDecompressor::kCodecAdpcm: {
        if (length < 1)
            break;
        const int32_t codeBits = (data[0] >> 6) + 2;
        capacitySamples = length * 8.0 / codeBits / Channels();
        break;
    }
    case SoundDecompressor::kCodecNellymoser16k:
    case SoundDecompressor::kCodecNellymoser8k:
    case SoundDecompressor::kCodecNellymoser:
        capacitySamples = length * 4.0;
        break;
    case SoundDecompressor::kCodecMp3:
        capacitySamples = Mp3Samples(data, length, Rate());
        break;
    default:
        return;
    }
    if (sampleCount > capacitySamples)
        sampleCount = int32_t(std::lround(capacitySamples));
}
