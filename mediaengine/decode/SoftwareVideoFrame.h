#pragma once
#include <cstdint>

#include "mediaengine/engine/VideoBuffer.h"

// A decoded picture in main memory: planar Y'CbCr 4:2:0 (with an alpha plane for
// formats 2 and 4), its rows aligned to the picture's alignment. It holds either
// storage of its own, made on the first lock or copy, or planes attached from a
// decoder, which stay the decoder's.
class SoftwareVideoFrame final : public VideoBuffer {
public:
    // With an alignment that is not a power of two the picture gets no planes.
    SoftwareVideoFrame(int32_t width, int32_t height, int32_t format, int32_t alignment);
    ~SoftwareVideoFrame() override;
    SoftwareVideoFrame(const SoftwareVideoFrame&) = delete;
    SoftwareVideoFrame& operator=(const SoftwareVideoFrame&) = delete;

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    int32_t GetFormat() const { return format_; }
    int32_t GetAlignment() const { return alignment_; }
    bool OwnsPlanes() const { return storage_ != nullptr; }
    int32_t LockCount() const { return lockCount_; }

    // Null when the planes' size cannot be allocated.
    const PicturePlanes* Lock() override;
    void Unlock() override;
    bool CopyPlanes(const PicturePlanes& source) override;
    bool AttachPlanes(const PicturePlanes& source) override;
    // Turning Y'CbCr into the output's pixels needs a colour converter, which this
    // picture does not have: it draws nothing.
    bool DrawInto(const VideoFrameBuffer&) override { return false; }

private:
    bool HasAlpha() const { return format_ == 2 || format_ == 4; }
    // Own storage for strides rounded up to align and rows rows; false when too large.
    bool Allocate(int32_t lumaBytes, int32_t chromaBytes, int32_t alphaBytes, int32_t rows, int32_t align);
    void FreeStorage();

    int32_t width_, height_, format_, alignment_;
    int32_t lockCount_ = 0;
    PicturePlanes planes_;
    uint8_t* storage_ = nullptr;
};
