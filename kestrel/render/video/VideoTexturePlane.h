#pragma once
// The plane of a video texture: a stream's decoder uploads each picture into one of its
// buffers, where it is converted at once into 32-bit pixels (B, G, R, A in memory, opaque), and
// the texture takes the current buffer's pixels when told that a new picture is there. It is
// shown by nothing of a window: it has no owner and is placed nowhere.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/media/video/VideoPlane.h"

namespace codecs {
struct ColorConverter_t;
}

class VideoTexturePlane final : public coreplayer::BufferedVideoPlane {
public:
    // Pictures with a larger side are refused.
    static constexpr int32_t kMaxSide = 8192;

    VideoTexturePlane();
    ~VideoTexturePlane() override;

    uint32_t GetPlacementFlags() const override { return 0; }
    bool OnPositionChanged() override { return false; }
    coreplayer::VideoPlaneBuffer* CreateBuffer(int32_t index, int32_t width, int32_t height) override;
    void DestroyBuffer(int32_t index) override;

    // The current buffer's pixels, rows `stride` bytes apart; false before a picture came.
    bool CurrentPixels(const uint8_t** pixels, int32_t* stride, int32_t* width, int32_t* height) const;

private:
    class Buffer;
    // The converter of the last picture's standard and range, made again when they change.
    codecs::ColorConverter_t* Converter(int32_t colourIndex, bool fullRange);
    codecs::ColorConverter_t* converter_ = nullptr;
};
