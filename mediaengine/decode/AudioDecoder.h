#pragma once
// The engine's audio decoder: one sample at a time goes to the codec of the stream's audio
// codec id (linear PCM passed through, AAC resampled to 44100 Hz stereo), and its 16-bit PCM is
// pulled out with GetAudio until the sample is used up; only then is the next sample taken.
// No lock of its own: the decode pipeline never overlaps its calls.
#include <cstdint>
#include <memory>

#include "mediaengine/decode/AudioCodec.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/IDecoder.h"

class AudioDecoder final : public EngineComponent, public IDecoder {
public:
    static constexpr uint32_t kFrameLimit = 1048576;
    // What GetAudio counts an AAC sample's output as at most.
    static constexpr uint32_t kAacFramesPerSample = 88200;

    explicit AudioDecoder(IEngine* engine);
    ~AudioDecoder() override;
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    bool GetCapabilities(void* ownerSink, DecoderCapabilities& caps) override;
    bool Configure(const EngineStreamFormat& format, StreamOutputInfo& out) override;
    bool Submit(MediaSample* sample, bool flag) override;
    void SignalEndOfStream() override;
    void Flush(media::TimeStamp position) override;
    bool Reconfigure(const EngineStreamFormat& format) override;
    bool GetAudio(AudioReadRequest& request) override;

private:
    enum CodecSlot { kSlotPcm = 0, kSlotAdpcm = 1, kSlotMp3 = 2, kSlotAac = 3, kSlots = 7 };
    AudioCodec* GetCodec(uint32_t codecId);
    void Setup();
    void ReleaseHeld();
    uint32_t FramesPerHeldSample() const;

    std::unique_ptr<AudioCodec> cache_[kSlots];
    AudioCodec* codec_ = nullptr;
    AudioCodecInput input_;
    bool firstSample_ = true;
    EngineStreamFormat format_;
    StreamOutputInfo out_;
    MediaSample* held_ = nullptr;
    bool busy_ = false;
    bool configReceived_ = false;
    uint64_t delivered_ = 0;
    media::TimeStamp lastInput_ = media::kNoTime;
    media::TimeStamp lastOutput_ = media::kNoTime;
    bool endOfStream_ = false;
    uint32_t frameBytes_ = 4;
};
