#pragma once
// One frame of silence per codec, for the audio that trick play sends while
// it shows pictures only.
#include <cstdint>

// AAC LC, 22,050 Hz, two channels, without ADTS header: 1024 samples.
extern const uint8_t kSilentAACFrame[102];
// The decoder configuration of that stream.
constexpr uint8_t kSilentAACConfig[2] = {0x13, 0x90};
constexpr int64_t kSilentAACStepNs = 46439909;
constexpr int32_t kSilentAACSampleRate = 22050;
constexpr uint8_t kSilentAACChannels = 2;
// AC-3, 48 kHz, 224 kbit/s: 1536 samples.
extern const uint8_t kSilentAC3Frame[896];
constexpr int64_t kSilentAC3StepNs = 32000000;
// E-AC-3, 48 kHz, six blocks: 1536 samples, so 32 ms like AC-3 (a longer
// step would leave a gap after every frame).
extern const uint8_t kSilentEAC3Frame[1792];
constexpr int64_t kSilentEAC3StepNs = 32000000;
