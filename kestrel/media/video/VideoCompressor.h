// What the camera publisher asks of a video compressor: one captured picture in, at most one
// video message out, ready to send. The Sorenson Spark and H.264 compressors implement it.
#pragma once
#include <cstdint>

class RtmpMessage;

namespace KestrelVideo {

// The publisher's settings that the compressors read.
struct CameraSettings {
    int32_t keyFrameInterval = 15;
    int32_t bandwidth = 16384;  // bytes per second; 0: no limit
    int32_t quality = 0;        // 0 to 100; 0: bandwidth decides
    int32_t profile = 66;       // H.264 profile_idc
    int32_t level = 31;         // H.264 level_idc
};

// The settings a compressor applied, reported back once after it reconfigured.
struct AppliedCameraSettings {
    int32_t width = 0, height = 0;
    float frameRate = 0;
    CameraSettings settings;
};

// One captured picture.
struct CameraFrame {
    const CameraSettings* settings = nullptr;
    int32_t width = 0, height = 0;
    float frameRate = 15;
    const uint8_t* pixels = nullptr;  // null when no picture was captured
    int32_t pixelFormat = 4;          // 4: 32 bits per pixel; anything else 24
    // Where a compressor reports the settings it applied (null: not wanted).
    AppliedCameraSettings* applied = nullptr;
};

class VideoCompressor {
public:
    virtual int32_t CodecId() = 0;
    // The picture's message (the caller owns it), or null; *status: the quality used, or the
    // compressor's state.
    virtual RtmpMessage* Poll(const CameraFrame& frame, int32_t* status) = 0;
    virtual bool Ready() { return true; }
    void RequestFlag() { requestFlag = 1; }
    virtual void SetCamera(void*) {}
    virtual bool HasOutput() { return false; }
    virtual ~VideoCompressor() = default;

    uint8_t reserved = 0;
    uint8_t requestFlag = 1;
};

}  // namespace KestrelVideo
