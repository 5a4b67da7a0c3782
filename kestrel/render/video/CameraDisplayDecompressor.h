#pragma once
// The display of a camera that shows its frames as captured: it decodes nothing (its codec is
// the camera's display codec 0), and each frame buffer of the camera (3 bytes a pixel, blue
// green red, bottom row first) is drawn straight into the node's frame bitmap.
#include "kestrel/render/video/VideoDecompressor.h"

class CameraDisplayDecompressor final : public VideoDecompressor {
public:
    int32_t GetCodecId(int32_t) const override { return 0; }
    bool DecompressMessage(SObject*, const uint8_t*, int32_t, bool, bool) override { return false; }
    bool DecompressFrame(SObject*, const uint8_t*, int32_t) override { return false; }
    bool IsKeyFrame(SObject*, const uint8_t*, int32_t) override { return false; }
    const codecs::DecodedPicture* GetDecoderHandle() const override { return nullptr; }
    bool GetDescription(std::string* text) const override;
    void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) override;
    uint32_t PixelAt(int32_t x, int32_t y) override;

    // The frame into the node's bitmap, made width x height 32-bit pixels; false when it
    // cannot hold them.
    bool DrawFrame(SObject* target, const uint8_t* frame, int32_t width, int32_t height);

private:
    int32_t width_ = 0, height_ = 0;
};
