#pragma once
#include <cstdint>
#include <memory>

#include "mediaengine/engine/VideoBuffer.h"

class IEngine;

// Where decoders get the pictures they hand decoded planes to: the video output's
// allocator. Formats: 1 and 3 planar Y'CbCr 4:2:0, 2 and 4 the same with an alpha plane.
class PictureFactory {
public:
    virtual ~PictureFactory() = default;
    // A picture of width x height whose rows start on multiples of alignment (a power
    // of two), or null when the factory cannot make one.
    virtual std::unique_ptr<VideoBuffer> CreatePicture(int32_t width, int32_t height, int32_t format,
                                                       int32_t alignment, int32_t flags) = 0;
    // A picture the decoder is done with: the factory may hand it out again.
    virtual void ReturnPicture(std::unique_ptr<VideoBuffer>) {}
};

// Pictures in memory of their own (software decoding, tests, pictures read back).
class SoftwarePictureFactory final : public PictureFactory {
public:
    // The engine makes the pictures' colour converters (without one each picture makes its own).
    explicit SoftwarePictureFactory(IEngine* engine = nullptr) : engine_(engine) {}
    std::unique_ptr<VideoBuffer> CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                               int32_t flags) override;

private:
    IEngine* engine_;
};
