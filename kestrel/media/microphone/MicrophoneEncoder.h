#pragma once
// The audio message of one captured sound buffer in the microphone's codec: Nellymoser frames,
// G.711 bytes, or a Speex bit stream (with the preprocessor's noise suppression), behind the
// FLV audio byte of the format word. The encoder states live from the first packet on.
#include <cstddef>
#include <cstdint>

class RtmpMessage;
struct SpeexBits;
struct SpeexPreprocessState_;
namespace codecs {
struct NellymoserHandle;
}

struct MicrophoneCodecParams {
    int32_t framesPerPacket = 2;
    int32_t encodeQuality = 6;
    int32_t noiseSuppressionLevel = -30;
    int32_t enableVAD = 1;
    int32_t rateKHz = 8;
};

class MicrophoneEncoder {
public:
    static constexpr size_t kNoiseValues = 320;

    MicrophoneEncoder();
    ~MicrophoneEncoder();
    MicrophoneEncoder(const MicrophoneEncoder&) = delete;
    MicrophoneEncoder& operator=(const MicrophoneEncoder&) = delete;

    // The message of `count` samples (changed in place by the Speex preprocessor) in the
    // format word's codec; null when the codec sends none (PCM, ADPCM) or the payload could
    // not be made. noise: kNoiseValues comfort values for quiet Speex frames.
    RtmpMessage* Encode(int16_t* samples, int32_t count, int32_t formatWord, const MicrophoneCodecParams& params,
                        const int16_t* noise, uint32_t timestamp);
    // A rate change starts a new Nellymoser stream.
    void DiscardNellymoser();

private:
    bool EncodeNellymoser(RtmpMessage* m, int16_t* samples, int32_t count, int32_t word);
    bool EncodeG711(RtmpMessage* m, const int16_t* samples, int32_t word, const MicrophoneCodecParams& params);
    bool EncodeSpeex(RtmpMessage* m, int16_t* samples, int32_t word, const MicrophoneCodecParams& params,
                     const int16_t* noise);
    void SetupSpeex(const MicrophoneCodecParams& params);
    void DestroySpeex();

    codecs::NellymoserHandle* nellymoser_ = nullptr;
    void* speexEncoder_ = nullptr;
    SpeexBits* speexBits_ = nullptr;
    SpeexPreprocessState_* preprocessor_ = nullptr;
    int32_t speexFrameSize_ = 0;
};
