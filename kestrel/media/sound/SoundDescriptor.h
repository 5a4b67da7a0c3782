#pragma once
// What a block of sound data is: its format, where its bytes are and how
// many samples it holds. A plain record that lives inside whatever owns the
// data (a sound character, a timeline's streaming state, a script Sound, a
// NetStream's audio state).
#include <cstdint>

struct SoundDescriptor {
    // Format word: bit 0 stereo, bit 1 16-bit samples, bits 2-3 rate index
    // (5512, 11025, 22050, 44100 Hz), bits 4-15 the codec code.
    static constexpr uint32_t kStereo = 1u;
    static constexpr uint32_t kSixteenBit = 2u;
    static constexpr uint32_t kCodecMask = 0xFFF0u;

    uint32_t flags = 0;
    void* dataBuffer = nullptr;  // the buffer whose memory holds the data
    int32_t sampleCount = 0;     // samples per channel at the descriptor's rate
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;
    int32_t seekSamples = 0;  // samples to drop at the start of decoding
    bool complete = false;
    bool starved = false;
    int32_t samplesPerBlock = 0;
    uint8_t streamMode = 0;
    double capacitySamples = 0.0;

    // The stream parser points the descriptor at each block it hands on.
    void SetData(const uint8_t* bytes) { data = bytes; }
    uint32_t Codec() const { return flags & kCodecMask; }
    int32_t Channels() const { return (flags & kStereo) ? 2 : 1; }
    // The descriptor's rate in Hz: 5512, 11025, 22050 or 44100.
    int32_t Rate() const;
    // Sets capacitySamples to the samples per channel the data can hold (PCM, ADPCM,
    // Nellymoser and MP3; 0 for other codecs, which then keep their count) and lowers
    // sampleCount to it.
    void ClampSampleCount();

    // A stream's format from a message's first byte and payload size (the bytes after that
    // byte): with reset the descriptor is cleared first; sampleCount becomes the samples one
    // message of that size holds (framesPerPacket and rateKHz size the G.711 and Speex
    // packets).
    static void SetFormat(SoundDescriptor* d, uint8_t formatByte, int32_t payloadBytes, bool reset,
                          int32_t framesPerPacket, int32_t rateKHz);
    // The samples one message of the format holds, by the same rules; G.711 messages hold 160
    // and Speex messages 640. `current` is kept for codecs whose messages do not say (MP3, AAC).
    static int32_t MessageSamples(uint32_t flags, int32_t payloadBytes, int32_t current);
};

// Whether the player plays the codec of a format word: PCM, ADPCM, MP3, the Nellymoser kinds,
// G.711, AAC and Speex. Codec 0x90 and everything from 0xC0 on (script PCM among them) are not
// formats of sound data.
bool IsSupportedSoundFormat(uint32_t flags);
