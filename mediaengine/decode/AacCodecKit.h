#pragma once
// The AAC decoder the engine's audio decoder drives: the player's own, installed at start-up
// (the engine lies below the player's codecs and cannot reach them itself).
#include <cstdint>

struct AacKitFrame {
    int32_t sampleRate = 0;  // of the output, with SBR the doubled rate
    int32_t channels = 0;
    int32_t frames = 0;
};

class AacCodecKit {
public:
    virtual ~AacCodecKit() = default;
    // Reads and applies an AudioSpecificConfig; false when the decoder rejects it (its setup
    // then stays as it was). channels receives the configured channel count.
    virtual bool Configure(const uint8_t* config, int32_t length, int32_t* channels) = 0;
    // Decodes one access unit into out as interleaved floats in 16-bit scale; 0 on success,
    // -5 for an invalid access unit, another negative value for other failures.
    virtual int32_t DecodeFrame(const uint8_t* data, int32_t length, float* out, int32_t capacity, AacKitFrame* frame) = 0;
};

using AacCodecKitFactory = AacCodecKit* (*)();
// Installed once by the player; null: the engine decodes no AAC.
void InstallAacCodecKit(AacCodecKitFactory factory);
AacCodecKit* CreateAacCodecKit();
