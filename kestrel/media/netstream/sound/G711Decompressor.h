#pragma once
// G.711 A-law and mu-law as PCM for the sound pipeline, with packet-loss
// concealment: the bytes of each block are staged, expanded one sample per
// byte, and every decoded run feeds the concealer that fills lost packets.
#include "kestrel/media/codecs/G711.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

class G711Decompressor : public SoundDecompressor {
public:
    static constexpr int32_t kStagingBytes = 1280;
    static constexpr int32_t kMaxRun = 990;  // the concealment history's length

    explicit G711Decompressor(CorePlayer* owner);

    // A new block: its bytes are taken at the next Decompress.
    int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;
    // Mono 16-bit samples (with dst null, skipped); they come out through the
    // concealer, so they run its delay behind the bytes.
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    // Decoded samples when any are buffered, else one synthetic frame; never
    // more than `frames` samples are written.
    int32_t Conceal(int16_t* dst, int32_t frames) override;

private:
    // Stages the current block's bytes: at the buffer start when it is empty,
    // appended when they fit, dropped otherwise.
    void TakeBlock();

    uint8_t staging_[kStagingBytes] = {};
    int32_t read_ = -1;
    int32_t write_ = -1;  // -1: empty
    bool taken_ = true;
    codecs::G711Concealer concealer_;
};
