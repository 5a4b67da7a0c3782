// The hardware H.264 codec for the ordinary presenter: each picture handed out is copied into a
// CPU YUV 4:2:0 picture buffer of the stream's host, cropped and scaled to its display width.
#pragma once
#include "kestrel/media/video/VDAVideoCodecBase.h"

namespace KestrelVideo {

class VDAVideoCodec final : public VDAVideoCodecBase {
public:
    VDAVideoCodec() : VDAVideoCodecBase(kPixelFormatPacked422) {}
    bool Fill(VideoFrame& frame) override;

protected:
    ~VDAVideoCodec() override;
    const char* VariantName() const override { return "Video"; }

private:
    bool FillConverted(VideoFrame& frame, VDAFrameSlot* slot, const uint8_t* const planes[3], const int32_t strides[3],
                       uint32_t sourceFormat, int32_t outW, int32_t outH);

    // A buffer taken from the host and not yet given to a frame.
    YUVFrameBuffer* held_ = nullptr;
};

// The platform decoder of codec 7 as a stream's host makes it: null when hardware decoding is
// not allowed or the platform has no hardware decoder (the codec table then goes on).
VideoCodec* CreateVDAVideoCodec(bool hardwareAllowed);

}  // namespace KestrelVideo
