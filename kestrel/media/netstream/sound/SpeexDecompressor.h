#pragma once
// Speex speech as PCM for the sound pipeline, through the Speex library: wide-band (16 kHz)
// frames of 320 mono 16-bit samples, decoded one at a time from the descriptor's packets,
// with the library's perceptual enhancement on.
#include "kestrel/media/codecs/SoundDecompressor.h"

class SpeexDecompressor : public SoundDecompressor {
public:
    static constexpr int32_t kFrameSamples = 320;
    // A frame needs at least this many bits; fewer left are padding.
    static constexpr int32_t kMinFrameBits = 20;
    // Bits left unread after a call beyond this are a block that will never decode: dropped.
    static constexpr int32_t kMaxLeftoverBits = 10000;

    explicit SpeexDecompressor(CorePlayer* owner);
    ~SpeexDecompressor() override;
    SpeexDecompressor(const SpeexDecompressor&) = delete;
    SpeexDecompressor& operator=(const SpeexDecompressor&) = delete;

    // The block's bytes replace what the bit reader held at the next Decompress.
    int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;
    // Mono 16-bit samples (with dst null, skipped after decoding); stops when the bits run
    // out or a frame fails to decode. Returns the samples handed out.
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    // One frame made up by the decoder for a lost packet; at most `frames` samples of it
    // are written, the rest are handed out next.
    int32_t Conceal(int16_t* dst, int32_t frames) override;
    // The decoder's voice activity, 0 to 100.
    int32_t ActivityLevel() override;
    // Whether the library's decoder could be made.
    bool IsReady() override { return state_ != nullptr; }

private:
    void* state_ = nullptr;
    struct Bits;
    Bits* bits_ = nullptr;
    bool pending_ = false; // a new block is still to be loaded into the bit reader
    int16_t frame_[kFrameSamples] = {};
    int32_t position_ = kFrameSamples; // samples handed out; all: empty
};
