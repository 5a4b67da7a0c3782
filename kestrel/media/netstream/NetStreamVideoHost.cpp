#include "kestrel/media/netstream/NetStreamVideoHost.h"

#include <new>

#include "kestrel/media/video/VideoCanvas.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

using KestrelVideo::VideoFrame;
using KestrelVideo::YUVFrameBuffer;

void NetStreamVideoHost::ReleaseSurface(KestrelVideo::VideoCanvas* surface) { delete surface; }

YUVFrameBuffer* NetStreamVideoHost::AcquirePictureBuffer() {
    {
        std::lock_guard<std::mutex> hold(hostLock_);
        if (!framePool_.empty()) {
            YUVFrameBuffer* b = framePool_.back();
            framePool_.pop_back();
            return b;
        }
    }
    return new (std::nothrow) YUVFrameBuffer;
}

void NetStreamVideoHost::ReturnPictureBuffer(YUVFrameBuffer* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> hold(hostLock_);
    framePool_.push_back(buffer);
}

void NetStreamVideoHost::RecycleFrame(VideoFrame& frame) {
    ReturnPictureBuffer(frame.cpuBuffer);
    ReleaseSurface(static_cast<KestrelVideo::VideoCanvas*>(frame.gpuSurface));
    frame = VideoFrame{};
}

void NetStreamVideoHost::DrainFramePool() {
    std::vector<YUVFrameBuffer*> pool;
    {
        std::lock_guard<std::mutex> hold(hostLock_);
        pool.swap(framePool_);
    }
    for (YUVFrameBuffer* b : pool) delete b;
}

size_t NetStreamVideoHost::PooledBuffers() {
    std::lock_guard<std::mutex> hold(hostLock_);
    return framePool_.size();
}

void NetStreamVideoHost::ResetOutput() {
    DrainFramePool();
    resyncRequested_ = false;
}
