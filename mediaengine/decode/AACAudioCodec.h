#pragma once
// AAC through the installed AAC decoder, delivered as 44100 Hz stereo whatever the coded rate
// and channels: each access unit is decoded once into a PCM buffer, one record per unit tells
// its rate, channels and frames, and the resampler emits from them as asked.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "mediaengine/decode/AudioCodec.h"

class AacCodecKit;

class AACAudioCodec final : public AudioCodec {
public:
    static constexpr uint32_t kPcmBufferBytes = 0x60000;
    static constexpr size_t kMostRecords = 16;

    AACAudioCodec();
    ~AACAudioCodec() override;

    bool Feed(MediaSample* sample, bool reset) override;
    int32_t Decode(uint8_t* out, int32_t frames, media::TimeStamp* time) override;
    int32_t TakeError() override;
    bool HasDecoder() const { return kit_ != nullptr; }

private:
    struct FrameRecord {
        uint32_t bytes;
        uint32_t rate;
        uint32_t channels;
        uint32_t framesLeft;
    };
    void DecodeAccessUnit(const uint8_t* data, int32_t length);
    int32_t Emit(int16_t* out, int32_t frames);

    std::unique_ptr<AacCodecKit> kit_;
    std::vector<uint8_t> config_;
    bool configHeld_ = false;
    int32_t channels_ = 1;
    int32_t lastError_ = 0;
    std::vector<float> pcm_;
    size_t fill_ = 0;  // floats
    std::deque<FrameRecord> records_;
    uint32_t tableRate_ = 0;
};
