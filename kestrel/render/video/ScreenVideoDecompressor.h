#pragma once
// Screen video frames of either version (codec ids 3 and 6; each packet names its own) of a
// display object, drawn straight into its frame bitmap.
#include "kestrel/media/video/ScreenVideoDecoder.h"
#include "kestrel/render/video/VideoDecompressor.h"

class ScreenVideoDecompressor : public VideoDecompressor, private ScreenVideoZlibDecoder {
public:
    int32_t GetCodecId(int32_t variant) const override;
    bool DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                           bool decodeOnly) override;
    bool DecompressFrame(SObject* target, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) override;
    const codecs::DecodedPicture* GetDecoderHandle() const override { return nullptr; }
    void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) override;
    uint32_t PixelAt(int32_t x, int32_t y) override;

    // One packet, from its frame-type byte; skipDraw keeps the picture in the blocks only.
    bool Decode(SObject* target, const uint8_t* packet, int32_t length, bool skipDraw);
};
