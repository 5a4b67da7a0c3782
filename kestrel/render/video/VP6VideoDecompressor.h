#pragma once
// VP6 frames of a display object (codec id 4, and 5 with an alpha picture after the colour
// one): the main decoder opened on first use, the alpha decoder while frames carry alpha.
#include "kestrel/render/video/VideoDecompressor.h"

namespace codecs {
struct VP6DecoderHandle;
}

class VP6VideoDecompressor : public VideoDecompressor {
public:
    VP6VideoDecompressor();
    ~VP6VideoDecompressor() override;

    int32_t GetCodecId(int32_t variant) const override;
    bool DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                           bool decodeOnly) override;
    bool DecompressFrame(SObject* target, const uint8_t* data, int32_t length) override;
    bool IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) override;
    const codecs::DecodedPicture* GetDecoderHandle() const override;
    bool GetDescription(std::string* text) const override;
    bool FlushAfterSeek() override;
    bool Flush() override;

    // One frame: with alpha, the 24-bit offset of the alpha picture, the colour picture and the
    // alpha picture; without, the colour picture alone.
    bool DecompressVideo(SObject* target, const uint8_t* data, int32_t length, bool hasAlpha, bool allowGpu,
                         bool decodeOnly);

    int32_t DisplayWidth() const { return displayWidth_; }
    int32_t DisplayHeight() const { return displayHeight_; }

protected:
    int32_t HardwareCodecId() const override { return kVideoCodecVP6; }

private:
    // Display size from a picture's header less the stream's adjustments; false when the header
    // cannot be read.
    bool ProbeDisplaySize(codecs::VP6DecoderHandle* handle, const uint8_t* data, int32_t length);

    codecs::VP6DecoderHandle* main_ = nullptr;
    codecs::VP6DecoderHandle* alpha_ = nullptr;
    int32_t displayWidth_ = 0, displayHeight_ = 0;
    int32_t adjustH_ = -1, adjustV_ = -1;
    // 2 undecided, 0 one core, 1 several.
    uint32_t decodeMode_ = 2;
};
