#pragma once
#include <cstdint>

namespace codecs {

struct AacDecoderState;
struct AacOutputBuffer;
struct AacOutputInfo;

// Interleaves a block's channel signals as 32-bit floats in output channel
// order (or mixed down to one or two channels) and appends them to the client's
// buffer; what does not fit is held until the next block.
class AacOutputFormatter {
public:
    AacOutputFormatter(AacDecoderState* owner, int32_t outputChannels);
    virtual ~AacOutputFormatter();
    AacOutputFormatter(const AacOutputFormatter&) = delete;
    AacOutputFormatter& operator=(const AacOutputFormatter&) = delete;

    int32_t SetOutput(AacOutputBuffer* buffer)
    {
        output = buffer;
        return 0;
    }
    int32_t WriteFrame(const float* const* channels, int32_t samples, int32_t decodedChannels, AacOutputInfo* info,
                       bool silence);
    int32_t WritePlanar(const float* base, int32_t stride, int32_t channels, AacOutputInfo* info, bool silence);
    int32_t Interleave(const float* const* channels, int32_t samples, int32_t decodedChannels, int32_t* outputChannels);
    // Interleave into the given memory (room for samples x maxChannels floats).
    int32_t InterleaveTo(float* destination, const float* const* channels, int32_t samples, int32_t decodedChannels,
                         int32_t* outputChannels);
    void InterleaveSix(float* destination, const float* const* channels, int32_t samples);

    AacDecoderState* state;
    AacOutputBuffer* output = nullptr;
    uint8_t* spill = nullptr;
    int32_t spillPosition = 0;
    int32_t spillLength = 0;
    int32_t spillCapacity = 0;
    int32_t maxChannels = 0;
    float* staging = nullptr;
    int32_t stagingCapacity = 0;
    float* mixMatrix = nullptr;
    int32_t mixKey = 0;
};

// Build option: the formatter never outputs more channels than this.
constexpr int32_t kAacMaxOutputChannels = 6;

}  // namespace codecs
