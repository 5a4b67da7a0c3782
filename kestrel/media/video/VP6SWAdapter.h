// The pipeline's VP6 codec (FLV codec ids 4 and 5): one decoder handle for the colour picture
// and, with alpha, one for the alpha picture, whose luma becomes the frame's alpha plane.
#pragma once
#include <cstdint>

#include "kestrel/media/video/SWAdapter.h"

namespace codecs {
struct VP6DecoderHandle;
}

namespace KestrelVideo {

class VP6SWAdapter final : public SWAdapter {
public:
    explicit VP6SWAdapter(void* owner) : SWAdapter(owner) {}

    bool DecompressVideo(Payload* payload, VideoFrame& frame) override;
    bool Init() override;
    bool GetDescription(KestrelString& text) override;

    int32_t DisplayWidth() const { return displayWidth_; }
    int32_t DisplayHeight() const { return displayHeight_; }
    uint32_t FramesDecoded() const { return framesDecoded_; }

private:
    ~VP6SWAdapter() override;

    codecs::VP6DecoderHandle* main_ = nullptr;
    codecs::VP6DecoderHandle* alpha_ = nullptr;
    int32_t displayWidth_ = 0, displayHeight_ = 0;
    int32_t adjustH_ = 0, adjustV_ = 0;
    uint32_t framesDecoded_ = 0;
    bool hasAlpha_ = false;
};

VideoCodec* CreateVP6Adapter(void* platformPlayer);

}  // namespace KestrelVideo
