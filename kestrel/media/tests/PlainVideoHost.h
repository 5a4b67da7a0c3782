#pragma once
// A stream's video host for tests and fuzzing: no hardware decoders, a new frame buffer for
// every picture, and a count of the buffers still out.
#include <atomic>

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

class PlainVideoHost : public VideoHost {
public:
    VideoCodec* CreatePlatformDecoder(uint32_t, uint32_t) override { return nullptr; }
    void* CreateSliceAccelerator() override { return nullptr; }
    void* CreateHardwareDecoder(uint32_t, OutputFormat*) override { return nullptr; }
    YUVFrameBuffer* AcquirePictureBuffer() override {
        ++buffers;
        return new YUVFrameBuffer;
    }
    void RecycleFrame(VideoFrame& frame) override {
        if (frame.cpuBuffer) --buffers;
        delete frame.cpuBuffer;
        frame = VideoFrame{};
    }
    std::atomic<int> buffers{0};
};

// A video-only stream presented through the pipeline's frame queue.
inline StreamFormat FrameQueueFormat(uint32_t videoCodec, VideoHost* host) {
    StreamFormat format{};
    format.videoCodec = videoCodec;
    format.audioFormat = kNoCodec;
    format.host = host;
    format.mode = kModeFrameQueue;
    return format;
}

}  // namespace KestrelVideo
