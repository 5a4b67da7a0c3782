#pragma once
// The pictures a stream's own decoder made (on its threads, into YUV frame buffers), shown by a
// display node as the frames of the node's own decoders are: each picture is copied, so that
// the decoder has its buffer back at once, and converted into the node's 32-bit frame bitmap,
// whose pixels the rasterizer may also fetch from the copy. Pictures the stream's decoder
// converted itself come as 32-bit pixels, which are copied and shown as they are. It decodes no
// messages itself.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/media/yuv/DecodedPicture.h"
#include "kestrel/render/video/VideoDecompressor.h"

namespace KestrelVideo {
class YUVFrameBuffer;
}

class DecodedFrameDecompressor final : public VideoDecompressor {
public:
    DecodedFrameDecompressor() = default;
    ~DecodedFrameDecompressor() override;

    int32_t GetCodecId(int32_t) const override { return -1; }
    bool DecompressMessage(SObject*, const uint8_t*, int32_t, bool, bool) override { return false; }
    bool DecompressFrame(SObject*, const uint8_t*, int32_t) override { return false; }
    bool IsKeyFrame(SObject*, const uint8_t*, int32_t) override { return false; }
    const codecs::DecodedPicture* GetDecoderHandle() const override {
        return shown_ && !converted_ ? &picture_ : nullptr;
    }
    void FrameSize(SObject* displayObject, int32_t* width, int32_t* height) override;
    uint32_t PixelAt(int32_t x, int32_t y) override;
    bool ConvertToBitmap(PixelBuffer* bmp) const override;
    // What the stream's decoder that made the pictures says of itself (empty: nothing).
    void SetDescription(const std::string& text) { description_ = text; }
    bool GetDescription(std::string* text) const override {
        if (description_.empty()) return false;
        *text = description_;
        return true;
    }

    // The picture onto the target's frame bitmap. False for a buffer without its three planes
    // or a side outside 1 to kMaxSide (the bitmap then keeps what it showed).
    bool ShowPicture(SObject* target, KestrelVideo::YUVFrameBuffer& buffer);
    // Opaque 32-bit pixels (0xFFRRGGBB, stride bytes a row) onto the target's frame bitmap;
    // false for a side outside 1 to kMaxSide or a stride shorter than a row.
    bool ShowPixels(SObject* target, const uint32_t* pixels, int32_t stride, int32_t width, int32_t height);
    // The picture another node shows, onto this one (a node attached while the stream plays).
    bool ShowSamePicture(SObject* target, const DecodedFrameDecompressor& other);

private:
    // The converted pixels held into a 32-bit bitmap.
    bool CopyConverted(PixelBuffer* bmp) const;

    bool Show(SObject* target, int32_t width, int32_t height, const uint8_t* const planes[4], const int32_t strides[4],
              uint32_t colourMatrix, bool fullRange);

    std::vector<uint8_t> pixels_;
    codecs::PlaneSet planes_{};
    codecs::DecodedPicture picture_{};
    codecs::ColorConverter_t* converter_ = nullptr;
    uint32_t colourMatrix_ = 0;
    bool fullRange_ = false;
    bool shown_ = false;
    // The picture shown is rgb_ (width x height pixels) rather than the planes.
    bool converted_ = false;
    std::vector<uint32_t> rgb_;
    int32_t rgbWidth_ = 0, rgbHeight_ = 0;
    std::string description_;
};
