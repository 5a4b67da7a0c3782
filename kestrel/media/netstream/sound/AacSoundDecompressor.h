#pragma once
// AAC sound in the packet form of FLV audio (a type byte, then an AudioSpecificConfig or one
// raw frame) as 16-bit stereo at 44.1 kHz: frames decode into a queue of float PCM, which is
// resampled from each frame's own rate through the shared polyphase tables.
#include <cstdint>

#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

class AacSoundDecompressor : public SoundDecompressor {
public:
    static constexpr int32_t kOutputBytes = 0x60000;
    static constexpr int32_t kQueuedFrames = 16;
    static constexpr int32_t kOutputRate = 44100;

    explicit AacSoundDecompressor(CorePlayer* owner);
    ~AacSoundDecompressor() override;
    AacSoundDecompressor(const AacSoundDecompressor&) = delete;
    AacSoundDecompressor& operator=(const AacSoundDecompressor&) = delete;

    // Takes one packet: a configuration (re)configures the decoder, a raw frame is decoded
    // into the queue; the descriptor's sample count becomes what the queue holds at 44.1 kHz.
    int32_t Setup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;
    // 16-bit stereo frames at 44.1 kHz; with dst null the frames are skipped at the next call
    // that has a destination.
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    // "aac_profile=..." with the configuration's object type, rate and channels.
    bool AppendCodecInfo(KestrelString* text) override;

    bool Configured() const { return configured_; }
    int32_t QueuedFrames() const { return frameCount_; }

private:
    void Configure(SoundDescriptor* d);
    int32_t DecodeNextFrame();
    int32_t EmitFrames(uint8_t* dst, int32_t frames);

    codecs::AacDecoder aac_;
    codecs::AacInputBuffer input_{};
    codecs::AacOutputBuffer output_{};
    codecs::AacOutputInfo frames_[kQueuedFrames] = {};
    int32_t frameCount_ = 0;
    int32_t pendingSkip_ = 0;
    int32_t filterRate_ = 0;
    bool configured_ = false;
    int32_t configChannels_ = 1;
    int32_t objectType_ = 0;
    int32_t samplingRate_ = kOutputRate;
    bool infoValid_ = false;
    uint8_t* savedConfig_ = nullptr;
    int32_t savedConfigLength_ = 0;
};
