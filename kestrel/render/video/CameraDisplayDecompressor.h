#pragma once
// The display of a camera that shows its frames as captured: it decodes nothing (its codec is
// the camera's display codec 0), and each frame buffer of the camera (3 bytes a pixel, blue
// green red, bottom row first) is drawn straight into the node's frame bitmap. In loopback it
// shows instead the camera's own Sorenson Spark pictures decoded, as a viewer of the stream
// would see them.
#include <functional>

#include "kestrel/render/video/VideoDecompressor.h"

class SorensonVideoDecompressor;
namespace coreplayer {
class BufferedVideoPlane;
class VideoPlaneBuffer;
}

class CameraDisplayDecompressor final : public VideoDecompressor {
public:
    ~CameraDisplayDecompressor() override;
    // 0 as captured, 2 (Sorenson Spark) in loopback.
    int32_t GetCodecId(int32_t) const override;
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

    // Loopback on starts a decoder of its own (its pictures begin at the next key frame); off
    // lets it go.
    void SetLoopback(bool on);
    bool Loopback() const { return loopback_ != nullptr; }
    // A compressed picture of the camera (type byte, 24-bit size, payload) decoded into the
    // node's bitmap; false outside loopback or when it does not decode.
    bool DrawMessage(SObject* target, const uint8_t* message, int32_t length);
    // Another node's picture, copied into this node's bitmap at its size.
    bool DrawCopy(SObject* target, const PixelBuffer* from);

    // The presenter's plane the node is shown through, which then takes the frames in place
    // of the bitmap; null when the node is drawn from its bitmap. Set by the plane's owner.
    void SetPlane(coreplayer::BufferedVideoPlane* plane) { plane_ = plane; }
    coreplayer::BufferedVideoPlane* Plane() const { return plane_; }
    // A frame of width x height presented on the plane by `upload` into one of its buffers:
    // the node's bitmap is kept at that size but not drawn. False without a plane, when the
    // plane has no free buffer or the upload fails.
    bool PresentFrame(SObject* target, int32_t width, int32_t height,
                      const std::function<bool(coreplayer::VideoPlaneBuffer* buffer)>& upload);
    // The frames presented on a plane so far.
    uint32_t FramesPresented() const { return framesPresented_; }

private:
    // The node's bitmap made width x height 32-bit pixels and drawn by `draw`; false when it
    // cannot hold them.
    bool Fill(SObject* target, int32_t width, int32_t height,
              const std::function<void(uint8_t* bits, int32_t rowBytes)>& draw);

    int32_t width_ = 0, height_ = 0;
    SorensonVideoDecompressor* loopback_ = nullptr;  // counted
    coreplayer::BufferedVideoPlane* plane_ = nullptr;
    uint32_t framesPresented_ = 0;
};
