#pragma once
// What a stream's decoder codecs are served by: the pool of picture buffers they decode into
// (recycled rather than freed, so that steady playback allocates none) and the platform
// objects a display would make. This host has no display of its own: canvases, planes and
// platform decoders are never made, and the codecs fall back to decoding into buffers.
#include <atomic>
#include <mutex>
#include <vector>

#include "kestrel/media/video/VideoCodec.h"

class NetStreamVideoHost final : public KestrelVideo::VideoHost {
public:
    NetStreamVideoHost() = default;
    ~NetStreamVideoHost() override { DrainFramePool(); }
    NetStreamVideoHost(const NetStreamVideoHost&) = delete;
    NetStreamVideoHost& operator=(const NetStreamVideoHost&) = delete;

    KestrelVideo::VideoCanvas* CreateCanvas(uint32_t, uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void ReleaseSurface(KestrelVideo::VideoCanvas* surface) override;
    KestrelVideo::VideoCodec* CreatePlatformDecoder(uint32_t, uint32_t) override { return nullptr; }
    void* CreateSliceAccelerator() override { return nullptr; }
    void* CreateHardwareDecoder(uint32_t, KestrelVideo::OutputFormat*) override { return nullptr; }
    // The newest pooled buffer, or a new empty one; null when memory is short.
    KestrelVideo::YUVFrameBuffer* AcquirePictureBuffer() override;
    void ReturnPictureBuffer(KestrelVideo::YUVFrameBuffer* buffer);
    // The frame's buffer goes back to the pool, its surfaces are released; the frame is cleared.
    void RecycleFrame(KestrelVideo::VideoFrame& frame) override;
    // Frees every pooled buffer.
    void DrainFramePool();
    size_t PooledBuffers();
    // After a display change: the host lets go of the surfaces it keeps (its pooled picture
    // buffers; it makes no canvas, upload object or video texture) and of its own resync
    // request.
    void ResetOutput();
    // The host's surfaces no longer suit the display: the next display change makes the
    // decoder again.
    void RequestResync() { resyncRequested_ = true; }
    bool ResyncRequested() const { return resyncRequested_; }

private:
    std::mutex hostLock_;
    std::vector<KestrelVideo::YUVFrameBuffer*> framePool_;
    std::atomic<bool> resyncRequested_{false};
};
