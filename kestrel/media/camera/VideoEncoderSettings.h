#pragma once
// The capture settings a camera keeps for its scripts and that the video encoders read; a
// publishing stream keeps a record of the same shape for its own video.
#include <atomic>
#include <cstdint>

struct H264EncoderParams {
    int32_t profile = 0;  // 0: the "baseline" profile
    int32_t level = 21;   // 21: level "2.1"
};

struct VideoEncoderSettings {
    // The Sorenson Spark codec id, of the loopback decoder and of snapshot markers.
    static constexpr uint8_t kSparkCodec = 2;

    int32_t keyFrameInterval = 15;  // 1..300
    int32_t bandwidth = 16384;      // bytes per second, at least 0
    int32_t motionLevel = 50;       // 0..100; 100 turns activity detection off
    int32_t motionTimeout = 2000;   // milliseconds, at least 0
    int32_t quality = 0;            // 0..100
    bool loopback = false;          // the local display shows the compressed picture
    uint8_t codec = kSparkCodec;
    uint8_t displayCodec = 0;       // what the pass-through display reports
    // Counted on the capture thread, read on the main thread.
    std::atomic<int32_t> framesCaptured{0};
    H264EncoderParams h264;
};
