#pragma once
// The decompressor of the ADPCM sound format of SWF and FLV content (codec 0x10): an
// MSB-first bit stream that opens with a 2-bit code size (2 to 5 bits), then blocks of 4096
// frames, each opening with every channel's 16-bit sample and 6-bit step index.
// Output is 16-bit frames, interleaved left and right for stereo.
#include "kestrel/media/codecs/SoundDecompressor.h"

class AdpcmDecompressor : public SoundDecompressor {
public:
    static constexpr int32_t kBlockFrames = 4096;
    static constexpr int32_t kStepCount = 89;
    static constexpr int32_t kMinCodeBits = 2;
    static constexpr int32_t kMaxCodeBits = 5;

    explicit AdpcmDecompressor(CorePlayer* owner) : SoundDecompressor(owner) {}
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    int32_t GetStatus() override { return status_; }

    // The step size of each index.
    static const int16_t kSteps[kStepCount];
    // The index change of a code (its sign bit cleared) of `codeBits` bits; null for a
    // code size the format has no table for.
    static const int8_t* IndexTable(int32_t codeBits);
    // One code applied to a channel's sample and index: the standard step algorithm. A code
    // size without an index table is refused (false, nothing changed).
    static bool ApplyCode(int32_t code, int32_t codeBits, int32_t* sample, int32_t* index);

    // The frames a packet of `length` bytes holds: every whole block of 4096 and the frames of
    // a last short one.
    static int32_t PacketFrames(const uint8_t* data, int32_t length, int32_t channels);

protected:
    int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;

private:
    int64_t BitsLeft() const { return endBit_ - bit_; }
    uint32_t Read(int32_t bits);
    int32_t DecodeFrames(uint8_t* dst, int32_t frames);
    void SkipFrames(int32_t frames);

    const uint8_t* data_ = nullptr;
    int64_t bit_ = 0;     // next bit of the data
    int64_t endBit_ = 0;  // bits the data holds
    int32_t channels_ = 1;
    int32_t codeBits_ = 0;  // 0 until read from the data
    int32_t sample_[2] = {};
    int32_t index_[2] = {};
    int64_t frameCounter_ = 0;  // frames produced since the start of the data
    int32_t status_ = 0;
    bool eightBit_ = false;
};
