#pragma once
// H.264 pictures of a stream (codec id 7) on a display object: the AVC messages go to the
// software H.264 codec on the player's thread, each picture it hands out is kept as planes of
// this decompressor and converted into the node's frame bitmap. Pictures come out in
// presentation order, so a stream with B-frames shows each picture a few messages after its
// own arrived.
#include <memory>
#include <vector>

#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/media/yuv/DecodedPicture.h"

namespace KestrelVideo {
class H264MainConceptAdapter;
}

constexpr int32_t kVideoCodecH264 = 7;

class H264VideoDecompressor final : public VideoDecompressor {
public:
    H264VideoDecompressor();
    ~H264VideoDecompressor() override;

    int32_t GetCodecId(int32_t variant) const override { return variant == 0 ? kVideoCodecH264 : -1; }
    bool DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                           bool decodeOnly) override;
    // Movies do not carry H.264 in their own video frames.
    bool DecompressFrame(SObject*, const uint8_t*, int32_t) override { return false; }
    bool IsKeyFrame(SObject* target, const uint8_t* data, int32_t length) override;
    const codecs::DecodedPicture* GetDecoderHandle() const override;
    bool GetDescription(std::string* text) const override;
    bool FlushAfterSeek() override;

private:
    class Host;
    // Takes every picture the codec has ready; the last one becomes this decompressor's.
    bool TakePictures();

    std::unique_ptr<Host> host_;
    KestrelVideo::H264MainConceptAdapter* codec_ = nullptr;
    bool configured_ = false;
    std::vector<uint8_t> pixels_;
    codecs::PlaneSet planes_{};
    codecs::DecodedPicture picture_{};
    bool havePicture_ = false;
};

// The decompressor a stream's video messages of the codec get on a display object: those of
// CreateVideoDecompressor, and H.264. Uncounted like those.
VideoDecompressor* CreateStreamVideoDecompressor(int32_t codecId);
