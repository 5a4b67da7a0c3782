#pragma once
// Sorenson Spark frames (codec id 2) of a display object: a decoder opened at 320 x 240 with
// the first frame and opened again at the size of a picture that changes it.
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
    // The decoder of the first frame's time (320 x 240 until a picture resizes it); false when
    // it could not be made, or was closed for a picture too large.
    bool Open();

    // Registered first and unregistered last: it may run while a picture is decoded.
    codecs::SorensonMemoryCallback memoryCallback_;
    codecs::SorensonDecoderHandle* decoder_ = nullptr;
    bool started_ = false;
    bool tablesHeld_ = false;
};
