#pragma once
// The decompressor of uncompressed sound (codecs 0x00 and 0x30): frames are copied from the
// descriptor's data as they are, 16-bit samples little-endian, 8-bit unsigned.
#include "kestrel/media/codecs/SoundDecompressor.h"

class PcmDecompressor : public SoundDecompressor {
public:
    explicit PcmDecompressor(CorePlayer* owner) : SoundDecompressor(owner) {}
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    int32_t GetStatus() override { return status_; }

protected:
    int32_t OnSetup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;

private:
    int64_t frame_ = 0;  // next frame of the data
    int32_t status_ = 0;
};
