#pragma once
// Nellymoser speech as PCM for the sound pipeline: 64-byte packets of the
// descriptor's data decoded one at a time into 256 mono 16-bit samples.
#include "kestrel/media/codecs/Nellymoser.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

class NellymoserDecompressor : public SoundDecompressor {
public:
    explicit NellymoserDecompressor(CorePlayer* owner);
    ~NellymoserDecompressor() override;

    // A new block of packets; samples still buffered from the last one are handed out first.
    int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;
    // Mono 16-bit samples; with dst null, skips them (whole packets undecoded
    // while more than a packet's worth is to be skipped). Returns the samples
    // handed out, fewer than asked when the block ends, inside a packet or not.
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;

private:
    codecs::NellymoserHandle* handle_ = nullptr;
    int16_t buffer_[codecs::Nellymoser::kFrameSamples] = {};
    int32_t position_ = codecs::Nellymoser::kFrameSamples;  // samples handed out; all: empty
    int32_t inputOffset_ = 0;                        // bytes of the block consumed
};
