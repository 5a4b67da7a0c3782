#pragma once
// What the audio decoder hands the work of one codec to, and the resampler that brings AAC to
// 44100 Hz: a 32-tap polyphase filter of Kaiser-windowed sinc taps over a ring of the last 32
// input frames.
#include <cstdint>
#include <vector>

#include "mediaengine/engine/IDecoder.h"

class MediaSample;

// The input the decoder hands a codec that reads samples' bytes itself.
struct AudioCodecInput {
    uint32_t formatWord = 0;
    uint32_t frameLimit = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    media::TimeStamp time = 0;
    // Bytes of one frame of the decoder's output.
    uint32_t outputFrameBytes = 0;
};

class AudioCodec {
public:
    static constexpr uint32_t kRingFrames = 32;
    static constexpr uint32_t kTaps = 32;
    static constexpr uint32_t kOutputRate = 44100;

    virtual ~AudioCodec() = default;
    // Null for a codec id without a codec.
    static AudioCodec* Create(uint32_t codecId);

    // True when the codec took the sample itself (AAC); otherwise the decoder calls Begin.
    virtual bool Feed(MediaSample*, bool /*reset*/) { return false; }
    void Begin(const AudioCodecInput& input) {
        input_ = input;
        Init(input);
    }
    // Up to frames 16-bit frames into out; the frames written. time may receive the time of
    // the first one.
    virtual int32_t Decode(uint8_t* out, int32_t frames, media::TimeStamp* time) = 0;
    // The last error, cleared by the call.
    virtual int32_t TakeError() { return 0; }

    static int32_t ResamplePhaseCount(uint32_t inputRate);

protected:
    virtual void Init(const AudioCodecInput&) {}
    void BuildResampleTable(int32_t phases, double outputRate, double inputRate);
    void ForgetResampleTable();
    bool HasResampleTable() const { return !table_.empty(); }
    void FilterFrame(int32_t phase, float& left, float& right) const;
    void ResetResampler();
    void PushFrame(float left, float right);
    // The oldest frame of the ring: what the output is without filtering.
    void OldestFrame(float& left, float& right) const;

    AudioCodecInput input_;
    double accumulator_ = 0;
    uint32_t ringPosition_ = 0;
    float ring_[kRingFrames][2] = {};

private:
    std::vector<float> table_;
    double tableOutput_ = -1.0, tableInput_ = -1.0;
    int32_t tablePhases_ = -1;
};

// SWF ADPCM: packets of 4096 frames, each opening with every channel's sample and step index,
// then one code of 2 to 5 bits per channel and frame.
class ADPCMAudioCodec final : public AudioCodec {
public:
    int32_t Decode(uint8_t* out, int32_t frames, media::TimeStamp* time) override;

private:
    void Init(const AudioCodecInput& input) override;
    // The next bits of the input, most significant first; false at its end.
    bool Read(uint32_t bits, uint32_t* value);

    bool stereo_ = false;
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint32_t reservoir_ = 0;
    uint32_t reservoirBits_ = 0;
    uint32_t codeBits_ = 0;
    uint32_t frameInPacket_ = 0;
    int32_t predicted_[2] = {};
    int32_t stepIndex_[2] = {};
};

// Linear PCM, passed through.
class PCMAudioCodec final : public AudioCodec {
public:
    int32_t Decode(uint8_t* out, int32_t frames, media::TimeStamp* time) override;

private:
    void Init(const AudioCodecInput& input) override;
    uint32_t bytesPerFrame_ = 0;
    uint32_t limit_ = 0;
    uint32_t position_ = 0;
};
