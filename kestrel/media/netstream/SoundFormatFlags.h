// The sound-header bits of FLV and SWF without the format id (bits 2-3 the rate code: 0 5512 Hz,
// 4 11025, 8 22050, 12 44100; bit 1 16-bit samples; bit 0 stereo), both ways, and how many
// samples a payload of a format holds.
#pragma once
#include <cstdint>

class RtmpMessage;

namespace KestrelVideo {
class Payload;
struct OutputFormat;
}  // namespace KestrelVideo

uint32_t SoundFormatFlags(uint32_t sampleRate, uint32_t bytesPerSample, uint32_t channels);
// Fills the sample rate, channels and bytes per sample of out.
void DecodeSoundFormatFlags(uint32_t flags, KestrelVideo::OutputFormat* out);
// The samples of one payload of the format id (the header byte's high four bits, as 0x00 to
// 0xF0); -1 for formats whose payloads have no fixed count.
int32_t AudioFrameSamples(uint32_t formatId, const KestrelVideo::Payload* payload,
                          const KestrelVideo::OutputFormat* format);
// The sound formats a player decodes, by a message's header byte: PCM, ADPCM, MP3,
// little-endian PCM, Nellymoser, G.711, AAC and Speex.
bool IsPlayableSoundFormat(uint8_t formatByte);
// An audio message whose sound no decoder of the player reads (an empty one is no such sound).
bool CarriesUnplayableSound(const RtmpMessage& message);
