#pragma once
// The presenter's picture allocator, which its decoders get their pictures from: pictures given
// back are kept and handed out again for the next request of their size and layout, so that a
// stream's pictures reuse the same few allocations. A video output that keeps pictures of its
// own (textures, surfaces) provides them: its pictures are asked for first and go back to it.
// Decoders call it from their threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mediaengine/decode/PictureFactory.h"

class IEngine;

// A video output's own pictures (GetKind not 0).
class FrameProvider {
public:
    virtual ~FrameProvider() = default;
    // A picture of the size for the layout, or null when the output has none to give.
    virtual std::unique_ptr<VideoBuffer> AcquireBuffer(int32_t width, int32_t height, int32_t format,
                                                       int32_t alignment) = 0;
    virtual void ReleaseBuffer(std::unique_ptr<VideoBuffer> picture) = 0;
};

class FramePool final : public PictureFactory {
public:
    // Pictures kept at most of each kind; more given back are discarded.
    static constexpr size_t kMostKept = 8;
    // The request's flag that passes the provider's kept pictures by.
    static constexpr int32_t kBypassProvider = 1;

    explicit FramePool(IEngine* engine = nullptr) : engine_(engine) {}
    ~FramePool() override;

    // A kept picture of the provider's that fits the request (or shrinks to it), else a new one
    // of the provider's, else a kept picture in memory of the layout, else a new one. Kept
    // pictures that do not fit are discarded on the way (a stream's pictures change size
    // together).
    std::unique_ptr<VideoBuffer> CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                               int32_t flags) override;
    void ReturnPicture(std::unique_ptr<VideoBuffer> picture) override;
    // The provider's pictures go back to it, the others are destroyed.
    void Discard(std::unique_ptr<VideoBuffer> picture);
    // Discards every kept picture.
    void Flush();
    // The output whose pictures come first (null: none); not owned.
    void SetProvider(FrameProvider* provider);
    // Whether the provider handed out a picture since the last flush.
    bool ProviderHandedOut();

    size_t Kept();
    // Pictures made in memory since the pool was.
    uint32_t Made() const { return made_; }

private:
    void DiscardLocked(std::unique_ptr<VideoBuffer> picture, std::vector<std::unique_ptr<VideoBuffer>>& gone);

    IEngine* engine_;
    std::mutex lock_;
    FrameProvider* provider_ = nullptr;
    bool providerHandedOut_ = false;
    std::vector<std::unique_ptr<VideoBuffer>> provided_;
    std::vector<std::unique_ptr<VideoBuffer>> kept_;
    uint32_t made_ = 0;
};
