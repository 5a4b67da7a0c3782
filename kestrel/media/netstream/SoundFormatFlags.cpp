/*
 * Packs a sound's rate, sample size and channel count into header bits and unpacks them, counts a
 * payload's samples, and tells playable sound by its header byte. The functions keep no state.
 * Packing is lossy, so a round trip returns the nearest listed form, not always the input: 5513 Hz
 * comes back as 5512.
 */
#include "kestrel/media/netstream/SoundFormatFlags.h"

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

// Unlisted rates fall to code 12, so 48000 decodes as 44100. Example: 22050 Hz, 2 bytes, 2
// channels gives 8 | 2 | 1 = 11.
uint32_t SoundFormatFlags(uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels) {
    uint32_t flags;
    if (sampleRate == 5512 || sampleRate == 5513)
        flags = 0;
    else if (sampleRate == 11025)
        flags = 4;
    else if (sampleRate == 22050)
        flags = 8;
    else
        flags = 12;
    if (bytesPerSample != 1) flags |= 2;
    if (channels != 1) flags |= 1;
    return flags;
}

void DecodeSoundFormatFlags(uint32_t flags, KestrelVideo::OutputFormat* out) {
    static constexpr uint32_t kRates[4] = {5512, 11025, 22050, 44100};
    // The mask keeps the index within the four rates whatever higher bits are set.
    out->sampleRate = kRates[(flags >> 2) & 3];
    out->channels = static_cast<uint8_t>((flags & 1) + 1);
    out->bytesPerSample = static_cast<uint8_t>(((flags >> 1) & 1) + 1);
}

int32_t AudioFrameSamples(uint32_t formatId, const KestrelVideo::Payload* payload,
                          const KestrelVideo::OutputFormat* format) {
    // Signed 64-bit, so a header longer than the payload goes negative instead of wrapping. The
    // payload is read for every format id and must not be null.
    const int64_t n = int64_t{payload->length} - payload->headerLength;
    switch (formatId) {
        case 0:
        case 48: {
            const int64_t frame = int64_t{format->channels} * format->bytesPerSample;
            // A format without channels or sample size counts nothing rather than dividing by 0.
            return frame > 0 && n > 0 ? static_cast<int32_t>(n / frame) : 0;
        }
        case 16:
            // Dividing first rounds the ratio down: 44100 / 5512 is 8, giving 2048.
            return static_cast<int32_t>(format->sampleRate / 5512 * 256);
        case 64:
        case 80:
        case 96:
            return n > 0 ? static_cast<int32_t>(n * 4) : 0;
        case 112:
        case 128:
            return 640;
        case 176:
            return 2560;
        default:
            return -1;
    }
}

bool IsPlayableSoundFormat(uint8_t formatByte) {
    switch (formatByte >> 4) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 10: case 11:
            return true;
        default:
            return false;
    }
}

bool CarriesUnplayableSound(const RtmpMessage& message) {
    // The size test must come first, as an empty message has no header byte to read.
    return message.DataSize() > 0 && !IsPlayableSoundFormat(message.Payload()[0]);
}
