#pragma once
// Sorenson Spark frames (codec id 2) of a display object: a decoder opened at 320 x 240 when the
// decompressor is made and opened again at the size of a picture that changes it.
#include "kestrel/media/sorenson/SorensonMemoryCallback.h"
#include "kestrel/render/video/VideoDecompressor.h"

namespace codecs {
struct SorensonDecoderHandle;
}

class SorensonVideoDecompressor : public VideoDecompressor {
public:
    SorensonVideoDecompressor();
    ~SorensonVideoDecompressor() override;

    int32_t GetCodecId(int32_t variant) const override { return variant == 0 ? kVideoCodecSorenson : -1; }
    bool DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                           bool decodeOnly) override;
    bool DecompressFrame(SObject* target, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) override;
    const codecs::DecodedPicture* GetDecoderHandle() const override;
    bool GetDescription(std::string* text) const override;
    bool FlushAfterSeek() override;
    bool Flush() override;

    // One picture (after the FLV tag's first byte) into the target's frame bitmap; decodeOnly
    // (also taken without a target) keeps the picture in the decoder only.
    bool DecompressVideo(SObject* target, const uint8_t* data, int32_t length, bool allowGpu, bool decodeOnly);

protected:
    int32_t HardwareCodecId() const override { return kVideoCodecSorenson; }

private:
    // Registered first and unregistered last: it may run while a picture is decoded.
    codecs::SorensonMemoryCallback memoryCallback_;
    // 320 x 240 from construction; null once a picture too large for any decoder closed it.
    codecs::SorensonDecoderHandle* decoder_ = nullptr;
};
