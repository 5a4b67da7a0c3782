#include "kestrel/media/video/SorensonVideoCompressor.h"

#include <cstring>
#include <new>

#include "kestrel/media/sorenson/SorensonEncoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace KestrelVideo {

namespace {

constexpr int64_t kMeterWindowMs = 1000;
constexpr uint8_t kVideoMessage = 9;
constexpr int32_t kPixels32 = 4;
// The FLV video byte of each picture type (intra, inter, disposable inter), codec id 2.
constexpr uint8_t kFrameByteBase = 0x12;
constexpr uint8_t kUnknownFrameByte = 0x02;

}  // namespace

void CameraRateMeter::Record(uint32_t bytes, int64_t nowMs) {
    frames_.emplace_back(nowMs, bytes);
    BytesPerSecond(nowMs);
}

int64_t CameraRateMeter::BytesPerSecond(int64_t nowMs) {
    while (!frames_.empty() && frames_.front().first <= nowMs - kMeterWindowMs) frames_.pop_front();
    int64_t total = 0;
    for (const auto& f : frames_) total += f.second;
    return total;
}

SorensonVideoCompressor::SorensonVideoCompressor(std::function<int64_t()> clock) : clock_(std::move(clock)) {}

SorensonVideoCompressor::~SorensonVideoCompressor() {
    if (encoder_) codecs::SorensonEncoderClose(encoder_);
    if (tablesHeld_) {
        codecs::SorensonDequantTableRelease();
        codecs::SorensonQuantTableRelease();
    }
}

bool SorensonVideoCompressor::Open(const CameraFrame& frame) {
    width_ = frame.width;
    height_ = frame.height;
    pixelFormat_ = frame.pixelFormat;
    if (encoder_) codecs::SorensonEncoderClose(encoder_);
    encoder_ = nullptr;
    output_.reset();
    outputSize_ = 0;
    if (!tablesHeld_) {
        // The encoder's reconstruction dequantises as a decoder does.
        codecs::SorensonDequantTableAcquire();
        codecs::SorensonQuantTableAcquire();
        tablesHeld_ = true;
    }
    if (width_ <= 0 || height_ <= 0) return false;
    encoder_ = codecs::SorensonEncoderOpen(width_, height_);
    frameCounter_ = 0;
    if (!encoder_) return false;
    codecs::EncoderParams params{};
    params.size = codecs::kEncoderParamsSize;
    codecs::SorensonEncoderGetParams(encoder_, &params);
    // A disposable picture after each kept one, no picture dropping, no quality floor, only the
    // zero vector (a camera's pictures are cheap to make this way), no deblocking flag, the
    // intra quantiser from the history.
    params.disposableRun = 1;
    params.rateLimit = 0;
    params.minQuality = 0;
    params.noMotionSearch = 1;
    params.deblockingFlag = 0;
    params.intraQuantFromHistory = 1;
    codecs::SorensonEncoderSetParams(encoder_, &params);
    const uint64_t rowBytes = (static_cast<uint64_t>(width_) * 4 + 60) & ~uint64_t(63);
    const uint64_t rows = (static_cast<uint64_t>(height_) + 15) & ~uint64_t(15);
    const uint64_t size = rowBytes * rows + 1024;
    if (size > UINT32_MAX) return false;
    output_.reset(new (std::nothrow) uint8_t[size]);
    outputSize_ = output_ ? static_cast<uint32_t>(size) : 0;
    return output_ != nullptr;
}

RtmpMessage* SorensonVideoCompressor::Poll(const CameraFrame& frame, int32_t* status) {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    // 1. No picture, no message.
    if (!frame.pixels || !frame.settings) return nullptr;
    const CameraSettings& settings = *frame.settings;
    // 2. An encoder of the picture's size and kind.
    if (frame.width != width_ || frame.height != height_ || frame.pixelFormat != pixelFormat_) Open(frame);
    // 3. Without room for the output nothing can be encoded.
    if (!output_ || !encoder_) {
        *status = 0;
        return nullptr;
    }
    // 4. Quality target or bandwidth budget.
    if (settings.bandwidth != lastBandwidth_ || settings.quality != lastQuality_) {
        lastBandwidth_ = settings.bandwidth;
        lastQuality_ = settings.quality;
        if (settings.quality > 0) {
            qualityTarget_ = settings.quality;
            byteBudget_ = 0;
        } else {
            byteBudget_ = frame.frameRate > 0 ? static_cast<int32_t>(settings.bandwidth / frame.frameRate) : 0;
            qualityTarget_ = 0;
        }
    }
    // 5. Key frames at the interval.
    const bool key = frameCounter_ == 0;
    frameCounter_ = settings.keyFrameInterval > 0 ? (frameCounter_ + 1) % settings.keyFrameInterval : 0;
    // 6. The picture.
    const bool wide = frame.pixelFormat == kPixels32;
    const codecs::InputImage image{wide ? codecs::InputImage::kPixels32 : codecs::InputImage::kPixels24,
                                   width_,
                                   static_cast<uint32_t>(height_),
                                   1,
                                   static_cast<uint32_t>(width_ * (wide ? 4 : 3)),
                                   frame.pixels};
    uint32_t bytes = outputSize_, type = 0;
    int32_t quality = 0;
    const int32_t result = codecs::SorensonEncoderEncode(encoder_, &image, key, byteBudget_, qualityTarget_,
                                                         output_.get(), frame.frameRate, &bytes, &quality, &type);
    if (result != 0) bytes = 0;
    if (bytes > 0) lastStatus_ = quality;
    *status = lastStatus_;
    // 7. The FLV video byte.
    const uint8_t header = type < 3 ? static_cast<uint8_t>((type << 4) + kFrameByteBase) : kUnknownFrameByte;
    // 8. Held to the bandwidth when both limits are set: over it, the picture is dropped and
    // the next one is a key frame.
    const int64_t now = clock_ ? clock_() : 0;
    if (settings.bandwidth > 0 && settings.quality > 0) {
        if (meter_.BytesPerSecond(now) > settings.bandwidth) {
            meter_.Record(0, now);
            frameCounter_ = 0;
            return nullptr;
        }
        meter_.Record(bytes, now);
    } else {
        meter_.Reset();
    }
    // 9. The message.
    RtmpMessage* message = RtmpMessage::Create(bytes + 1);
    if (!message) return nullptr;
    message->SetLength(bytes + 1);
    message->SetType(kVideoMessage);
    message->SetTimestamp(static_cast<uint32_t>(now));
    message->Payload()[0] = header;
    if (bytes) std::memcpy(message->Payload() + 1, output_.get(), bytes);
    return message;
}

}  // namespace KestrelVideo
