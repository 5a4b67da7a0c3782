#pragma once
#include <cstdint>

namespace codecs {

// Polyphase synthesis of one channel: 18 time slots of 32 subband samples become
// 576 PCM samples. Keeps the channel's matrixed history between granules.
class MP3Synthesis {
public:
    // Subband input rows: sample t of subband sb at sb * kRowStride + t. Samples
    // 18 and up of each row are padding for whole vectors and must stay finite.
    static constexpr int32_t kRowStride = 24;
    // History rows: one per matrixed value, 16 past time slots then the current 18
    // and padding.
    static constexpr int32_t kHistoryStride = 40;
    static constexpr int32_t kPast = 16;

    enum class Kernel { kPortable, kAvx2 };
    // The fastest kernel this processor runs.
    static Kernel Best();

    static void PrepareTables();
    void Reset();
    // Writes the granule's 576 PCM samples to out, clamped to +-32767 and
    // truncated toward zero.
    void Run(const float* subbands, int16_t* out) { Run(Best(), subbands, out); }
    void Run(Kernel kernel, const float* subbands, int16_t* out);
    // Two channels' granules into one stereo stream.
    static void Interleave(const int16_t* left, const int16_t* right, int16_t* out);

private:
    float history_[32][kHistoryStride];
};

}  // namespace codecs
