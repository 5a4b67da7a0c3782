#pragma once
// A stream's video host for tests and fuzzing: no hardware decoders, a new frame buffer for
// every picture, and a count of the buffers still out.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/media/video/VideoCanvas.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace KestrelVideo {

// A canvas in memory, stored top-down or bottom-up, that counts its locks.
class MemoryCanvas : public VideoCanvas {
public:
    MemoryCanvas(int32_t w, int32_t h, bool bottomUp)
        : width(w), height(h), bottomUp(bottomUp), pixels(size_t(w) * size_t(h) * 4, 0x55) {}
    bool LockBits() override { return !locked && (locked = true); }
    uint8_t* GetBits() override { return pixels.data(); }
    int32_t GetRowBytes() const override { return width * 4; }
    bool IsBottomUp() const override { return bottomUp; }
    void UnlockBits(bool) override {
        locked = false;
        ++uploads;
    }
    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    // The picture's rows from the top, whichever way they are stored.
    std::vector<uint8_t> TopDown() const {
        if (!bottomUp) return pixels;
        std::vector<uint8_t> out(pixels.size());
        const size_t row = size_t(width) * 4;
        for (int32_t y = 0; y < height; ++y)
            std::copy_n(pixels.data() + size_t(height - 1 - y) * row, row, out.data() + size_t(y) * row);
        return out;
    }

    int32_t width, height;
    bool bottomUp;
    bool locked = false;
    int uploads = 0;
    std::vector<uint8_t> pixels;
};

class PlainVideoHost : public VideoHost {
public:
    VideoCanvas* CreateCanvas(uint32_t w, uint32_t h, uint32_t, uint32_t flags) override {
        if (!makeCanvases) return nullptr;
        lastCanvasFlags = flags;
        ++canvases;
        return new MemoryCanvas(int32_t(w), int32_t(h), bottomUpCanvases);
    }
    void ReleaseSurface(VideoCanvas* surface) override {
        if (surface) --canvases;
        delete surface;
    }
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
        ReleaseSurface(static_cast<VideoCanvas*>(frame.gpuSurface));
        frame = VideoFrame{};
    }
    std::atomic<int> buffers{0};
    std::atomic<int> canvases{0};
    bool makeCanvases = true;
    bool bottomUpCanvases = false;
    uint32_t lastCanvasFlags = 0;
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
