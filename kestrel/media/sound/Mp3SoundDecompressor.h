#pragma once
// MP3 sound as PCM at the descriptor's rate and channel count: the descriptor's frames go
// through the MP3 decoder into a PCM buffer, which is copied out as it is when the stream's
// own format matches and resampled through the shared polyphase tables when it does not.
#include "kestrel/media/codecs/MP3Decoder.h"
#include "kestrel/media/codecs/SoundDecompressor.h"

class Mp3SoundDecompressor : public SoundDecompressor {
public:
    static constexpr int32_t kPcmBytes = 10240;
    static constexpr int32_t kPhases = 256;
    // Samples decoded for real before a skip target, so the decoder's overlap and bit
    // reservoir are valid where output starts (nine 1152-sample frames).
    static constexpr int32_t kSkipReserve = 10368;

    explicit Mp3SoundDecompressor(CorePlayer* owner);
    ~Mp3SoundDecompressor() override;
    Mp3SoundDecompressor(const Mp3SoundDecompressor&) = delete;
    Mp3SoundDecompressor& operator=(const Mp3SoundDecompressor&) = delete;

    // Binds the descriptor; mode 0 reads the stream's format from its first frame header,
    // another mode also counts every frame into the descriptor's sample count.
    int32_t Setup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override;
    void Restart(SoundDescriptor* descriptor) override { Setup(descriptor, true, 0); }
    // 16-bit frames at the descriptor's rate; with dst null the frames are skipped at the
    // next call that has a destination.
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override;
    int32_t GetStatus() override { return status_; }
    bool PacketPending(const uint8_t*, int32_t) override { return false; }

    double StreamRate() const { return mp3Rate_; }
    int32_t StreamChannels() const { return mp3Channels_; }

private:
    int32_t OutputRate() const;
    int32_t FrameBytes() const;
    void SelectFilter();
    int32_t DecodeFrames(uint8_t* dst, int32_t frames);
    // Walks whole frames from inputOffset_ without decoding, while the stream samples
    // still to skip (`target`) exceed a frame; returns the output bytes they stand for.
    int64_t WalkFrames(int64_t target, bool search);
    int32_t EmitFrames(uint8_t* dst, int32_t bytes);
    void DropHandle();

    SoundDescriptor* mp3Descriptor_ = nullptr;
    codecs::MP3Decoder::Handle handle_ = nullptr;
    int32_t inputOffset_ = 0;
    int32_t pcmBytes_ = 0;
    int32_t pendingSkip_ = 0;
    double mp3Rate_ = 44100.0;
    int32_t mp3Channels_ = 2;
    int32_t lastDataLength_ = 0;
    int32_t status_ = 0;
    const uint8_t* dataCache_ = nullptr;
    int16_t pcm_[kPcmBytes / 2] = {};  // decoded samples in the stream's channel count
};
