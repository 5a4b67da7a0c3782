#pragma once
// Sound transforms and envelopes: the per-sample level changes the mixer applies to a
// channel's buffer. Knows nothing of channels or players.
#include <cstdint>

// Five percentages (100 = unchanged): the volume, and how much of each input side goes
// to each output side.
struct SoundXform {
    int32_t volume = 100;
    int32_t leftToLeft = 100;
    int32_t rightToLeft = 0;
    int32_t leftToRight = 0;
    int32_t rightToRight = 100;

    bool IsIdentity() const
    {
        return volume == 100 && leftToLeft == 100 && rightToLeft == 0 && leftToRight == 0 && rightToRight == 100;
    }
    // out := the transform that applies `inner` first and then `outer`; out may alias inner.
    static void Concat(SoundXform* out, const SoundXform* inner, const SoundXform* outer);
};

// Envelope points: position in 44.1 kHz samples from the sound's start, levels 0 to 32768
// (32768 = unchanged).
struct SoundEnvelopePoint {
    int32_t position = 0;
    uint16_t leftLevel = 0;
    uint16_t rightLevel = 0;
};
struct SoundEnvelope {
    static constexpr int32_t kMaxPoints = 8;
    int32_t count = 0;
    SoundEnvelopePoint points[kMaxPoints];
};

// The rate shift of a format word: 3, 2, 1, 0 for 5.5, 11, 22, 44 kHz.
inline int32_t SoundRateShift(uint32_t format) { return 3 - int32_t((format >> 2) & 3); }
// Bytes of one frame (one sample per channel) of a format word.
inline int32_t SoundFrameBytes(uint32_t format) { return ((format & 1) ? 2 : 1) * ((format & 2) ? 2 : 1); }

// Scales `count44` >> shift(format) frames in place, starting `position44` samples into
// the sound.
void ApplySoundEnvelope(uint32_t format, uint8_t* samples, int32_t count44, int32_t position44,
                        const SoundEnvelope* envelope);
// Applies a transform in place to 16-bit samples; other formats are left alone.
void ApplySoundTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundXform* xf,
                         int32_t bufferIndex);
