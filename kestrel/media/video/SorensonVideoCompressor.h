// The camera's Sorenson Spark compressor: an encoder sized to the captured pictures, a quality
// target or a bandwidth budget from the publisher's settings, key frames at the configured
// interval and after a budget overrun, each picture an FLV video message.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "kestrel/media/video/VideoCompressor.h"

namespace codecs {
struct SorensonEncoderHandle;
}

namespace KestrelVideo {

// The bytes sent over the last second, to hold a camera to its bandwidth.
class CameraRateMeter {
public:
    void Record(uint32_t bytes, int64_t nowMs);
    int64_t BytesPerSecond(int64_t nowMs);
    void Reset() { frames_.clear(); }

private:
    std::deque<std::pair<int64_t, uint32_t>> frames_;
};

class SorensonVideoCompressor final : public VideoCompressor {
public:
    // clock: the player's time in milliseconds, which stamps the messages.
    explicit SorensonVideoCompressor(std::function<int64_t()> clock);
    ~SorensonVideoCompressor() override;

    int32_t CodecId() override { return 2; }
    RtmpMessage* Poll(const CameraFrame& frame, int32_t* status) override;

    // The rate settings in force (tests and the publisher's statistics).
    int32_t ByteBudget() const { return byteBudget_; }
    int32_t QualityTarget() const { return qualityTarget_; }

private:
    bool Open(const CameraFrame& frame);

    std::function<int64_t()> clock_;
    int32_t width_ = -1, height_ = -1, pixelFormat_ = -1;
    codecs::SorensonEncoderHandle* encoder_ = nullptr;
    bool tablesHeld_ = false;
    std::unique_ptr<uint8_t[]> output_;
    uint32_t outputSize_ = 0;
    int64_t frameCounter_ = 0;
    int32_t lastBandwidth_ = -1, lastQuality_ = -1;
    int32_t byteBudget_ = 0, qualityTarget_ = 0;
    int32_t lastStatus_ = 0;
    CameraRateMeter meter_;
};

}  // namespace KestrelVideo
