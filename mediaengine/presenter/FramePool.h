#pragma once
// The presenter's picture allocator, which its decoders get their pictures from: pictures given
// back are kept and handed out again for the next request of their size and layout, so that a
// stream's pictures reuse the same few allocations. Decoders call it from their threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mediaengine/decode/PictureFactory.h"

class IEngine;

class FramePool final : public PictureFactory {
public:
    // Pictures kept at most; more given back are destroyed.
    static constexpr size_t kMostKept = 8;

    explicit FramePool(IEngine* engine = nullptr) : engine_(engine) {}

    // A kept picture that fits the request, else a new one in memory. Kept pictures that do
    // not fit are destroyed on the way (a stream's pictures change size together).
    std::unique_ptr<VideoBuffer> CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                               int32_t flags) override;
    void ReturnPicture(std::unique_ptr<VideoBuffer> picture) override;
    // Destroys every kept picture.
    void Flush();

    size_t Kept();
    // Pictures made since the pool was.
    uint32_t Made() const { return made_; }

private:
    IEngine* engine_;
    std::mutex lock_;
    std::vector<std::unique_ptr<VideoBuffer>> kept_;
    uint32_t made_ = 0;
};
