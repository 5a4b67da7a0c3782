// The pipeline's Screen Video codec (FLV codec ids 3 and 6): the block decoder's grid, drawn
// into a canvas the stream's host makes for every frame shown.
#pragma once
#include <cstdint>

#include "kestrel/media/video/SWAdapter.h"
#include "kestrel/media/video/ScreenVideoDecoder.h"

namespace KestrelVideo {

class ScreenVideoSWAdapter final : public SWAdapter, public ScreenVideoZlibDecoder {
public:
    // Canvas flags of screen video.
    static constexpr uint32_t kCanvasFlags = 0x100;

    explicit ScreenVideoSWAdapter(void* owner) : SWAdapter(owner) {}

    bool DecompressVideo(Payload* payload, VideoFrame& frame) override;
    bool Init() override;

    uint32_t FramesDecoded() const { return framesDecoded_; }

private:
    ~ScreenVideoSWAdapter() override = default;

    uint32_t framesDecoded_ = 0;
};

VideoCodec* CreateScreenVideoAdapter(void* platformPlayer);

}  // namespace KestrelVideo
