#pragma once
// A stream's video host for tests and fuzzing: no hardware decoders, a new frame buffer for
// every picture, and a count of the buffers still out.
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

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

// Codec events that count the errors and decoder switches they are told of.
class RecordingEvents : public CodecEvents {
public:
    void OutputChanged(uint32_t, uint32_t) override {}
    void EndOfStream(uint32_t, uint32_t) override {}
    void VideoSizeChanged(uint32_t, uint32_t) override {}
    void FormatChanged(uint32_t, const void*) override {}
    void DecoderError(uint32_t, uint32_t) override { ++errors; }
    void SetState(uint32_t) override {}
    void SetValue(uint32_t) override {}
    void FramesFlushed() override {}
    void Notify(uint32_t, uint32_t, uint32_t) override {}
    void DecoderSwitched() override { ++switches; }
    void Mark() override {}
    void SetFlags(uint8_t) override {}
    std::atomic<int> errors{0};
    std::atomic<int> switches{0};
};

// A payload that owns its bytes: an FLV tag body, its first byte the tag's codec byte (a video
// body's frame type in its upper four bits).
class BytesPayload : public Payload {
public:
    BytesPayload(uint32_t kind, std::vector<uint8_t> body, uint32_t t, uint8_t header = 1) : bytes(std::move(body)) {
        type = kind;
        time = t;
        frameType = kind == kVideo && !bytes.empty() ? bytes[0] >> 4 : 0;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        headerLength = header;
    }
    std::vector<uint8_t> bytes;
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
