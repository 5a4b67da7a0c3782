/*
 * Turns one buffer of captured samples into an RTMP audio message whose payload is the low byte of
 * the format word followed by the coded sound. Encode chooses a coder by the word's high four
 * bits, and that coder sizes the payload before filling it. The Nellymoser and Speex states are
 * made on first use and carried from one call to the next, since each packet continues the stream
 * before it. Nothing here locks, so calls on one encoder must not overlap.
 */
#include "kestrel/media/microphone/MicrophoneEncoder.h"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

#include "kestrel/media/codecs/G711.h"
#include "kestrel/media/codecs/Nellymoser.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

constexpr uint8_t kAudioMessage = 8;
// One Nellymoser frame turns 256 samples into 64 bytes, so payload sizes follow from whole frames
// alone.
constexpr int32_t kNellymoserFrameSamples = 256;
constexpr int32_t kNellymoserFrameBytes = 64;
// 10 ms at G.711's usual 8 kHz, one byte per sample.
constexpr int32_t kG711SamplesPerFrame = 80;
// A Speex frame quieter than this (mean square) is coded from the comfort noise instead.
constexpr float kQuietFrame = 3.0f;
constexpr int32_t kMaxSpeexBytes = 2048;

}  // namespace

MicrophoneEncoder::MicrophoneEncoder()
{
    speexBits_ = new SpeexBits;
    speex_bits_init(speexBits_);
}

MicrophoneEncoder::~MicrophoneEncoder()
{
    DiscardNellymoser();
    DestroySpeex();
    speex_bits_destroy(speexBits_);
    delete speexBits_;
}

void MicrophoneEncoder::DiscardNellymoser()
{
    if (nellymoser_)
        codecs::Nellymoser::DestroyEncoder(&nellymoser_);
    // Cleared so that the next EncodeNellymoser starts a fresh stream instead of using the
    // destroyed handle.
    nellymoser_ = nullptr;
}

// Encoder and preprocessor go together because the preprocessor was made for this encoder's frame
// size and rate. The bit buffer stays: it depends on neither.
void MicrophoneEncoder::DestroySpeex()
{
    if (speexEncoder_)
        speex_encoder_destroy(speexEncoder_);
    speexEncoder_ = nullptr;
    if (preprocessor_)
        speex_preprocess_state_destroy(preprocessor_);
    preprocessor_ = nullptr;
}

RtmpMessage* MicrophoneEncoder::Encode(int16_t* samples, int32_t count, int32_t word,
                                       const MicrophoneCodecParams& params, const int16_t* noise, uint32_t timestamp)
{
    // The high four bits name the codec: 0xB2 gives 0xB0, Speex. The whole low byte still goes out
    // as the first payload byte.
    const int32_t codec = word & 0xF0;
    if (codec == 0x00 || codec == 0x10)
        return nullptr;
    RtmpMessage* m = RtmpMessage::Create(0);
    if (!m)
        return nullptr;
    m->SetType(kAudioMessage);
    m->SetTimestamp(timestamp);
    bool ok = true;
    if (codec == 0x40 || codec == 0x50 || codec == 0x60)
        ok = EncodeNellymoser(m, samples, count, word);
    else if (codec == 0x70 || codec == 0x80)
        ok = EncodeG711(m, samples, word, params);
    else if (codec == 0xB0)
        ok = EncodeSpeex(m, samples, word, params, noise);
    // Until it is returned the message belongs to this method, so a coder that fails must not
    // leave it behind.
    if (!ok) {
        delete m;
        return nullptr;
    }
    return m;
}

bool MicrophoneEncoder::EncodeNellymoser(RtmpMessage* m, int16_t* samples, int32_t count, int32_t word)
{
    if (!nellymoser_ && codecs::Nellymoser::CreateEncoder(&nellymoser_) != 0)
        nellymoser_ = nullptr;
    // Only whole frames are coded: 600 samples make 2 frames and a payload of 129 bytes, and the
    // last 88 samples are dropped. Fewer than 256 samples make no message.
    const int32_t frames = count / kNellymoserFrameSamples;
    if (!nellymoser_ || frames < 1 || !m->SetLength(uint32_t(frames * kNellymoserFrameBytes + 1)))
        return false;
    uint8_t* out = m->Payload();
    out[0] = uint8_t(word);
    for (int32_t f = 0; f < frames; ++f) {
        codecs::NellymoserBuffers b{};
        b.samples = samples + f * kNellymoserFrameSamples;
        b.sampleCount = kNellymoserFrameSamples;
        b.bytes = out + 1 + f * kNellymoserFrameBytes;
        b.size = kNellymoserFrameBytes;
        codecs::Nellymoser::Encode(nellymoser_, &b);
    }
    return true;
}

bool MicrophoneEncoder::EncodeG711(RtmpMessage* m, const int16_t* samples, int32_t word,
                                   const MicrophoneCodecParams& params)
{
    // The length comes from the packet setting, not from the caller's count, so the buffer must
    // hold that many samples: 2 frames read 160 samples and make 161 bytes.
    const int32_t n = params.framesPerPacket * kG711SamplesPerFrame;
    if (!m->SetLength(uint32_t(n + 1)))
        return false;
    uint8_t* out = m->Payload();
    out[0] = uint8_t(word);
    const bool alaw = (word & 0xF0) == 0x70;
    for (int32_t i = 0; i < n; ++i)
        out[i + 1] = alaw ? codecs::G711::LinearToALaw(samples[i]) : codecs::G711::LinearToMuLaw(samples[i]);
    return true;
}

void MicrophoneEncoder::SetupSpeex(const MicrophoneCodecParams& params)
{
    speexEncoder_ = speex_encoder_init(params.rateKHz == 8 ? &speex_nb_mode : &speex_wb_mode);
    if (!speexEncoder_)
        return;
    int32_t quality = params.encodeQuality, vad = params.enableVAD, rate = 0;
    speex_encoder_ctl(speexEncoder_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(speexEncoder_, SPEEX_GET_FRAME_SIZE, &speexFrameSize_);
    speex_encoder_ctl(speexEncoder_, SPEEX_GET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(speexEncoder_, SPEEX_SET_VAD, &vad);
    // speex_preprocess_run works on exactly one frame in place, so it must be set up with the
    // encoder's own frame size and rate.
    preprocessor_ = speex_preprocess_state_init(speexFrameSize_, rate);
    if (preprocessor_) {
        int32_t on = 1, level = params.noiseSuppressionLevel;
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_DEREVERB, &on);
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
    }
}

bool MicrophoneEncoder::EncodeSpeex(RtmpMessage* m, int16_t* samples, int32_t word,
                                    const MicrophoneCodecParams& params, const int16_t* noise)
{
    if (speexEncoder_) {
        int32_t rate = 0;
        speex_encoder_ctl(speexEncoder_, SPEEX_GET_SAMPLING_RATE, &rate);
        // The Speex mode is fixed when the encoder is made, so going from 8 to 16 kHz needs a new
        // one; SetupSpeex then makes it below.
        if (rate != params.rateKHz * 1000)
            DestroySpeex();
    }
    if (!speexEncoder_)
        SetupSpeex(params);
    if (!speexEncoder_)
        return false;
    // Set again for every packet, so changed settings take effect without restarting the stream.
    int32_t quality = params.encodeQuality, vad = params.enableVAD, level = params.noiseSuppressionLevel;
    speex_encoder_ctl(speexEncoder_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(speexEncoder_, SPEEX_SET_VAD, &vad);
    if (preprocessor_)
        speex_preprocess_ctl(preprocessor_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
    // A level of 0 or more skips the preprocessor altogether, and with it the dereverberation.
    const bool preprocess = preprocessor_ && params.noiseSuppressionLevel < 0;
    // All frames of the packet share one bit stream, which must not still hold the previous
    // packet's bits.
    speex_bits_reset(speexBits_);
    int16_t* frame = samples;
    for (int32_t f = 0; f < params.framesPerPacket; ++f) {
        if (preprocess)
            speex_preprocess_run(preprocessor_, frame);
        int32_t size = 0;
        speex_encoder_ctl(speexEncoder_, SPEEX_GET_FRAME_SIZE, &size);
        // Measured after noise suppression. Samples of 1 and -1 have a mean square of 1 and are
        // replaced by noise; samples of 2 and -2 have 4 and are kept.
        float sum = 0;
        for (int32_t i = 0; i < size; ++i)
            sum += float(frame[i]) * float(frame[i]);
        if (size > 0 && sum / float(size) < kQuietFrame && noise)
            std::copy(noise, noise + std::min<int32_t>(size, int32_t(kNoiseValues)), frame);
        speex_encode_int(speexEncoder_, frame, speexBits_);
        frame += size;
    }
    const int32_t n = std::min(speex_bits_nbytes(speexBits_), kMaxSpeexBytes);
    if (!m->SetLength(uint32_t(n + 1)))
        return false;
    m->Payload()[0] = uint8_t(word);
    // n is also the room left behind the format byte, so the write cannot run past the payload.
    speex_bits_write(speexBits_, reinterpret_cast<char*>(m->Payload() + 1), n);
    return true;
}
