// The camera's H.264 compressor: the camera's latest picture is encoded on a thread of the
// compressor's own by the installed H.264 encoder, whose Annex B output, read through an
// output FIFO, becomes FLV AVC video messages (a sequence header for each pair of parameter
// sets, one message per picture). At most two finished messages wait for the publisher.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/PlatformCriticalSection.h"
#include "host/TSafeThread.h"
#include "host/TThreadWait.h"
#include "kestrel/media/video/VideoCompressor.h"

namespace KestrelVideo {

class EncoderOutputFifo;
class H264KitEncoder;

class H264VideoCompressor final : public VideoCompressor {
public:
    // The FIFO's ring, and the argument its mirror zone is made from (one byte is taken off).
    static constexpr uint32_t kRingSize = 0x200000;
    static constexpr uint32_t kReserve = 0x80001;
    // Bits per second when neither a bandwidth nor a quality is set.
    static constexpr int32_t kDefaultBitRate = 0x4B0000;
    enum ConfigState : int32_t { kSteady = 0, kRequested = 1, kReconfiguring = 2, kReconfigured = 3 };

    struct Settings {
        int32_t width = 0, height = 0;
        float frameRate = 0;
        int32_t keyFrameInterval = 0, bandwidth = 0, quality = 0, profile = 0, level = 0;
        bool operator==(const Settings&) const = default;
    };

    // clock: the player's time in milliseconds, which stamps the messages.
    explicit H264VideoCompressor(std::function<int64_t()> clock);
    ~H264VideoCompressor() override;

    int32_t CodecId() override { return 7; }
    // Takes the frame's picture for the encoder thread and hands out the oldest finished
    // message: *status 0 with a message, 100 without.
    RtmpMessage* Poll(const CameraFrame& frame, int32_t* status) override;
    bool HasOutput() override;
    void SetCamera(void* camera) override { camera_ = camera; }

    // The encoder's output of one picture into messages (the encoder thread's step, open for tests).
    void Packetize(const uint8_t* data, uint32_t length);
    Settings Applied();
    int32_t State() const { return configState_.load(); }
    int32_t FramesEncoded() const { return framesEncoded_.load(); }
    // The encoder's settings for a request (the rate control from bandwidth or quality).
    static void EncoderSettingsFor(const Settings& request, int32_t width, int32_t height,
                                   struct H264EncoderSettings* out);

private:
    static void ThreadProc(void* self);
    void Run();
    void Reconfigure(int32_t width, int32_t height);
    void DropOutput();
    void Queue(RtmpMessage* message);

    std::function<int64_t()> clock_;
    void* camera_ = nullptr;
    bool marker_ = false;
    EncoderOutputFifo* fifo_ = nullptr;
    H264KitEncoder* encoder_ = nullptr;
    std::atomic<int32_t> framesEncoded_{0};
    int64_t framesSeen_ = 0;
    std::atomic<int32_t> configState_{kSteady};
    Settings requested_, applied_, configuredFor_;
    bool everConfigured_ = false;

    // The camera's latest picture, with its count.
    std::vector<uint8_t> picture_;
    int32_t pictureWidth_ = 0, pictureHeight_ = 0, pictureBytes_ = 0;
    int64_t pictureCount_ = 0;
    std::vector<uint8_t> work_;

    // The packetizer's state: the last SPS and the frame message being built.
    std::vector<uint8_t> sps_;
    RtmpMessage* frame_ = nullptr;
    bool frameKey_ = false;

    std::deque<RtmpMessage*> output_;
    PlatformCriticalSection lock_;
    TSafeThread thread_{133};
    TThreadWait wait_{&thread_};
    std::atomic<bool> stop_{false};
};

}  // namespace KestrelVideo
