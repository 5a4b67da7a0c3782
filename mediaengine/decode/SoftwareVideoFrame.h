#pragma once
#include <cstdint>
#include <vector>

#include "mediaengine/engine/VideoBuffer.h"

class ColorConverter;
class IEngine;

// A decoded picture in main memory: planar Y'CbCr 4:2:0 (with an alpha plane for
// formats 2 and 4), its rows aligned to the picture's alignment. It holds either
// storage of its own, made on the first lock or copy, or planes attached from a
// decoder, which stay the decoder's. It renders itself into 32-bit rows through the engine's
// colour converter, made on the first render.
class SoftwareVideoFrame final : public VideoBuffer {
public:
    // With an alignment that is not a power of two the picture gets no planes. The engine makes
    // the converter (without one the picture makes its own).
    SoftwareVideoFrame(int32_t width, int32_t height, int32_t format, int32_t alignment, IEngine* engine = nullptr);
    ~SoftwareVideoFrame() override;
    SoftwareVideoFrame(const SoftwareVideoFrame&) = delete;
    SoftwareVideoFrame& operator=(const SoftwareVideoFrame&) = delete;

    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    int32_t GetFormat() override { return format_; }
    int32_t GetKind() override { return 0; }
    int32_t GetDisplayWidth() override { return displayWidth_; }
    int32_t GetDisplayHeight() override { return displayHeight_; }
    bool SetDisplaySize(int32_t width, int32_t height) override;
    int32_t GetAlignment() const { return alignment_; }
    bool OwnsPlanes() const { return storage_ != nullptr; }
    int32_t LockCount() const { return lockCount_; }

    // Null when the planes' size cannot be allocated.
    const PicturePlanes* Lock() override;
    void Unlock() override;
    bool CopyPlanes(const PicturePlanes& source) override;
    bool AttachPlanes(const PicturePlanes& source) override;
    // Shrinks the content in place to width x height (even, at most the content's size):
    // halvings by box averages while they do not go below the size, then a bilinear step to
    // it. A zero side empties the picture. False for sizes it cannot reach.
    bool Resize(int32_t width, int32_t height) override;
    // An overlay's draw: a decoded picture is rendered with RenderRGB instead.
    bool DrawInto(const VideoFrameBuffer&) override { return false; }
    // Nearest-neighbour scaling of the source part onto the target's rows; each source row is
    // converted once, rows that repeat it are copied. Source positions are fractions of the
    // planes' content, whatever size the picture is shown at.
    bool RenderRGB(RGBRenderTarget& target) override;
    void GetColorSpace(int32_t* standard, bool* fullRange) override;
    bool SetColorSpace(int32_t standard, bool fullRange) override;

private:
    bool HasAlpha() const { return format_ == 2 || format_ == 4; }
    // Own storage for strides rounded up to align and rows rows; false when too large.
    bool Allocate(int32_t lumaBytes, int32_t chromaBytes, int32_t alphaBytes, int32_t rows, int32_t align);
    void FreeStorage();

    int32_t width_, height_, format_, alignment_;
    int32_t displayWidth_, displayHeight_;
    int32_t lockCount_ = 0;
    PicturePlanes planes_;
    uint8_t* storage_ = nullptr;
    IEngine* engine_;
    ColorConverter* converter_ = nullptr;
    std::vector<uint32_t> row_;
};
