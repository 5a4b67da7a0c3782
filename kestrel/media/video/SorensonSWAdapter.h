// The pipeline's Sorenson Spark codec (FLV codec id 2): one decoder handle, reopened at the
// picture's size when a stream changes it.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonMemoryCallback.h"
#include "kestrel/media/video/SWAdapter.h"

namespace codecs {
struct SorensonDecoderHandle;
}

namespace KestrelVideo {

class SorensonSWAdapter final : public SWAdapter {
public:
    // The largest side a stream may change to (the decoder's size fields hold no more).
    static constexpr uint32_t kLargestSide = 32766;

    explicit SorensonSWAdapter(void* owner);

    bool DecompressVideo(Payload* payload, VideoFrame& frame) override;
    bool Init() override;
    bool GetDescription(KestrelString& text) override;

    uint32_t FramesDecoded() const { return framesDecoded_; }

private:
    ~SorensonSWAdapter() override;

    // Registered first and unregistered last: it may run while a picture is decoded.
    codecs::SorensonMemoryCallback memoryCallback_;
    codecs::SorensonDecoderHandle* decoder_ = nullptr;
    uint32_t framesDecoded_ = 0;
};

VideoCodec* CreateSorensonAdapter(void* platformPlayer);

}  // namespace KestrelVideo
