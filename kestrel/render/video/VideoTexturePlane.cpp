/*
 * Turns uploaded YUV pictures into 32-bit pixels in memory and hands out the visible part of the
 * current one. Buffers point back to their plane and borrow its single converter, which is set up
 * again when a picture's colour standard or range differs from the last one's. CurrentPixels then
 * reads the buffer at currentIndex and applies the plane's crop, without copying.
 */
#include "kestrel/render/video/VideoTexturePlane.h"

#include <algorithm>
#include <new>

#include "kestrel/media/yuv/ColorConverter.h"

// One picture's storage, rows packed without padding. It keeps its plane as a plain pointer and so
// must not outlive it.
class VideoTexturePlane::Buffer final : public coreplayer::VideoPlaneBuffer {
public:
    Buffer(VideoTexturePlane* plane, int32_t width, int32_t height) : plane_(plane) { Resize(width, height); }
    int32_t GetWidth() const override { return width_; }
    int32_t GetHeight() const override { return height_; }
    bool Resize(int32_t width, int32_t height) override
    {
        // A refused size leaves the old picture and size in place; an accepted one starts again
        // from zeroed bytes, even when the size is unchanged.
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
            return false;
        pixels_.assign(size_t(width) * size_t(height) * 4, 0);
        width_ = width;
        height_ = height;
        return true;
    }
    bool UploadYUV(const uint8_t* const planes[3], int32_t lumaStride, int32_t chromaStride, int32_t colourIndex,
                   bool fullRange) override
    {
        // Rounded up, since an odd width still needs a chroma sample for its last column: 5 pixels
        // need 3 samples, and a chroma stride of 2 is refused.
        const int32_t chromaWidth = (width_ + 1) / 2;
        if (!planes || !planes[0] || !planes[1] || !planes[2] || pixels_.empty() || lumaStride < width_ ||
            chromaStride < chromaWidth)
            return false;
        codecs::ColorConverter_t* converter = plane_->Converter(colourIndex, fullRange);
        if (!converter)
            return false;
        codecs::ConvertTarget target{codecs::ConvertTarget::kPixels32, width_, uint32_t(height_), 0,
                                     uint32_t(width_) * 4, pixels_.data()};
        codecs::ConvertYUV420ToRGB32(converter, width_, height_, lumaStride, chromaStride, planes[0], planes[1],
                                     planes[2], &target);
        return true;
    }
    const uint8_t* Pixels() const { return pixels_.data(); }

private:
    VideoTexturePlane* plane_;
    std::vector<uint8_t> pixels_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

VideoTexturePlane::VideoTexturePlane() : BufferedVideoPlane(nullptr) {}

VideoTexturePlane::~VideoTexturePlane()
{
    // Done here because a virtual call from the base destructor would no longer reach this class's
    // DestroyBuffer.
    for (int32_t i = 0; i < kMaxBuffers; ++i)
        DestroyBuffer(i);
    if (converter_)
        codecs::DestroyColorConverter(converter_);
}

coreplayer::VideoPlaneBuffer* VideoTexturePlane::CreateBuffer(int32_t, int32_t width, int32_t height)
{
    // The same limits as in Resize, whose result the Buffer constructor does not look at: a size
    // passed here is one that Resize accepts.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    return new (std::nothrow) Buffer(this, width, height);
}

void VideoTexturePlane::DestroyBuffer(int32_t index)
{
    if (index < 0 || index >= kMaxBuffers)
        return;
    // An empty slot is null, which delete accepts; clearing the slot lets the call be repeated.
    delete static_cast<Buffer*>(buffers[index]);
    buffers[index] = nullptr;
}

codecs::ColorConverter_t* VideoTexturePlane::Converter(int32_t colourIndex, bool fullRange)
{
    if (!converter_)
        converter_ = codecs::CreateColorConverter(colourIndex, fullRange);
    else if (converter_->standard != colourIndex || converter_->fullRange != fullRange)
        codecs::SetupColorConverter(converter_, colourIndex, fullRange);
    return converter_;
}

bool VideoTexturePlane::CurrentPixels(const uint8_t** pixels, int32_t* stride, int32_t* width, int32_t* height) const
{
    const auto* buffer = currentIndex < 0 ? nullptr : static_cast<const Buffer*>(GetBuffer(currentIndex));
    if (!buffer || buffer->GetWidth() < 1 || buffer->GetHeight() < 1)
        return false;
    // The decoder's crop: the coded picture's padding is not shown.
    const int32_t w = buffer->GetWidth() - std::max(cropLeft, 0) - std::max(cropRight, 0);
    const int32_t h = buffer->GetHeight() - std::max(cropTop, 0) - std::max(cropBottom, 0);
    // A 1920 x 1088 buffer with cropBottom 8 shows 1920 x 1080. With cropLeft 4 and cropTop 2 the
    // pixels start 2 * 7680 + 4 * 4 = 15376 bytes in, while the stride stays that of the full row.
    // Negative crops count as 0, and a crop that leaves nothing is ignored, showing the whole
    // buffer.
    const bool cropped = w >= 1 && h >= 1;
    *stride = buffer->GetWidth() * 4;
    *pixels = buffer->Pixels() + (cropped ? size_t(std::max(cropTop, 0)) * size_t(*stride) + size_t(std::max(cropLeft, 0)) * 4 : 0);
    *width = cropped ? w : buffer->GetWidth();
    *height = cropped ? h : buffer->GetHeight();
    return true;
}
