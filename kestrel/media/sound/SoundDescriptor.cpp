/*
 * Turns a format word and a byte count into a number of samples, from two sides. FormatSamples
 * estimates what one stream message holds, and SetFormat and MessageSamples build on it.
 * ClampSampleCount instead measures the bytes the descriptor points at and lowers a count that
 * claims more than they can hold. Counts are per channel, at the rate that bits 2-3 of the format
 * select.
 */
#include "kestrel/media/sound/SoundDescriptor.h"

#include <cmath>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

int32_t SoundDescriptor::Rate() const
{
    static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
    return kRates[(flags >> 2) & 3];
}

bool IsSupportedSoundFormat(uint32_t flags)
{
    const uint32_t codec = flags & SoundDescriptor::kCodecMask;
    return codec <= 0xB0 && codec != 0x90;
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
            // Rescales to the descriptor's rate: a frame of 1152 samples at 44100 Hz adds 576 when
            // `rate` is 22050. Only the header has to fit, so a last frame that is cut short
            // counts in full.
            samples += double(rate) * h.samplesPerFrame / h.sampleRate;
            // Steps at least one byte, so a frame length of zero cannot stall the walk.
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
        // Integer division drops a partial frame: 10 bytes of 16-bit stereo make 2 frames.
        capacitySamples = double(length / frameBytes);
        break;
    }
    case SoundDecompressor::kCodecAdpcm: {
        if (length < 1)
            break;
        // The top two bits of the first byte give the code size, 2 to 5 bits. 100 bytes of 4-bit
        // stereo codes give 800 / 4 / 2 = 100 samples.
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
        // Returns before the clamp, since a capacity of 0 would wipe out the count.
        return;
    }
    if (sampleCount > capacitySamples)
        sampleCount = int32_t(std::lround(capacitySamples));
}

namespace {

int32_t FormatSamples(uint32_t flags, int32_t p, int32_t current, int32_t framesPerPacket, int32_t rateKHz)
{
    const uint32_t codec = flags & 0xF0;
    const int32_t shift = 3 - int32_t((flags >> 2) & 3);
    const int32_t frameBytes = ((flags & 1) ? 2 : 1) * ((flags & 2) ? 2 : 1);
    if (codec == 0x00 || codec == 0x30)
        return p > 0 ? p / frameBytes : 1024 >> shift;
    if (codec == 0x10)
        return 2048 >> shift;
    if (codec == 0x20 || codec == 0xA0)
        return current;
    if (codec >= 0x40 && codec <= 0x60) {
        // Whole 64-byte blocks of 256 samples each: 130 bytes give 2 blocks, so 512.
        if (p > 0)
            return p / 64 * 256;
        if (codec == 0x40)
            return 768;
        if (codec == 0x50)
            return 256;
        static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
        const int32_t rate = kRates[(flags >> 2) & 3];
        // 11025 is already above the first limit, so the four rates give 256, 512, 1024 and 2048.
        int32_t n = rate <= 11000 ? 256 : 512;
        if (rate > 20000)
            n *= 2;
        if (rate > 40000)
            n *= 2;
        return n;
    }
    if (codec == 0x70 || codec == 0x80)
        return framesPerPacket * 80;
    if (codec == 0xB0)
        return framesPerPacket * (rateKHz < 9 ? 160 : 320);
    return 1024;
}

} // namespace

void SoundDescriptor::SetFormat(SoundDescriptor* d, uint8_t formatByte, int32_t payloadBytes, bool reset,
                                int32_t framesPerPacket, int32_t rateKHz)
{
    if (reset)
        *d = SoundDescriptor{.complete = true};
    // Without a reset the old sampleCount survives to the next line, where MP3 and AAC keep it;
    // after a reset they get 0.
    d->flags = formatByte;
    d->sampleCount = FormatSamples(formatByte, payloadBytes, d->sampleCount, framesPerPacket, rateKHz);
}

int32_t SoundDescriptor::MessageSamples(uint32_t flags, int32_t payloadBytes, int32_t current)
{
    const uint32_t codec = flags & 0xF0;
    if (codec == 0x70 || codec == 0x80)
        return 160;
    if (codec == 0xB0)
        return 640;
    return FormatSamples(flags, payloadBytes, current, 2, 16);
}
