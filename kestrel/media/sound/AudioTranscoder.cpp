/*
 * Decodes a speech message, stretches its samples and packs them in a new message behind a PCM
 * format byte. Convert picks the path by the codec in the first payload byte; Nellymoser goes
 * frame by frame, the other speech codecs in one piece, and both paths end in
 * UpsampleLinearInPlace. The decoder is kept between calls while the codec stays the same, so
 * messages must come in stream order. Init gives the player that decoders are made with and must
 * precede the first Convert.
 */
#include "kestrel/media/sound/AudioTranscoder.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {
constexpr int32_t kTranscodeNellyFrameBytes = 64;
constexpr int32_t kTranscodeNellyFrameSamples = 256;
// The same 352 serves 16 kHz frames going to 22050 Hz, since the ratio is equal: 256 * 1.378125 =
// 352.8, cut to 352.
constexpr int32_t kTranscodeNellyStretched = 352;  // 256 samples of 8 kHz at 11025 Hz
constexpr int32_t kTranscodeMostSpeex = 3528;
constexpr uint8_t kTranscodePcm22k = 0x0A;
constexpr uint8_t kTranscodePcm11k = 0x06;
} // namespace

void UpsampleLinearInPlace(int16_t* samples, int inCount, int outCount)
{
    if (!samples || inCount <= 0 || outCount <= inCount)
        return;
    // From the end down, so that every input sample is read before it is overwritten.
    const int16_t last = samples[inCount - 1];
    samples[outCount - 1] = last;
    for (int i = outCount - 2; i >= 2; --i) {
        // With 256 samples going to 352, i = 12 gives p = 8.727, so the result lies 0.727 of the
        // way from sample 8 to sample 9.
        const double p = double(i) * inCount / outCount;
        const int k = int(p);
        const int next = k + 1 < inCount ? k + 1 : k;
        samples[i] = int16_t(samples[k] + (p - k) * (samples[next] - samples[k]));
    }
}

void AudioTranscoder::Init(CorePlayer* player)
{
    Release();
    player_ = player;
}

void AudioTranscoder::Release()
{
    delete decoder_;
    decoder_ = nullptr;
    codec_ = 0;
}

RtmpMessage* AudioTranscoder::Convert(RtmpMessage* message)
{
    if (!message || message->DataSize() < 1)
        return message;
    const uint8_t format = message->Payload()[0];
    const uint32_t codec = format & 0xF0;
    const bool nelly16 = codec == 0x40, nelly8 = codec == 0x50, g711 = codec == 0x70 || codec == 0x80,
               speex = codec == 0xB0;
    if (!nelly16 && !nelly8 && !g711 && !speex)
        return message;
    const int32_t payload = int32_t(message->DataSize()) - 1;
    SoundDescriptor d;
    d.flags = format;
    d.data = message->Payload() + 1;
    d.dataLength = payload;
    // True also after a failed creation, so the next speech message tries again to make a decoder.
    const bool reset = !decoder_ || codec_ != codec;
    if (reset) {
        delete decoder_;
        decoder_ = CreateBuiltinSoundDecompressor(int32_t(codec), player_);
        codec_ = codec;
    }
    if (!decoder_) {
        delete message;
        return nullptr;
    }
    decoder_->Setup(&d, reset, 1);
    std::vector<int16_t> pcm;
    if (nelly16 || nelly8) {
        const int32_t frames = payload / kTranscodeNellyFrameBytes;
        pcm.assign(size_t(frames) * kTranscodeNellyStretched, 0);
        for (int32_t f = 0; f < frames; ++f) {
            int16_t* at = pcm.data() + size_t(f) * kTranscodeNellyStretched;
            const int32_t got = decoder_->Decompress(reinterpret_cast<uint8_t*>(at), kTranscodeNellyFrameSamples, nullptr);
            UpsampleLinearInPlace(at, got, kTranscodeNellyStretched);
        }
    } else {
        const int32_t in = g711 ? payload : kTranscodeMostSpeex;
        const double ratio = g711 ? 11025.0 / 8000.0 : 22050.0 / 16000.0;
        // For 160 G.711 bytes this makes room for 222 samples; 160 decoded samples then become
        // 220, and the resize drops the rest.
        pcm.assign(size_t(std::ceil(in * ratio)) + 1, 0);
        const int32_t got = decoder_->Decompress(reinterpret_cast<uint8_t*>(pcm.data()), in, nullptr);
        const int32_t out = int32_t(got * ratio);
        UpsampleLinearInPlace(pcm.data(), got, out);
        pcm.resize(size_t(out > 0 ? out : 0));
    }
    const uint32_t bytes = uint32_t(pcm.size() * sizeof(int16_t));
    RtmpMessage* copy = RtmpMessage::Create(bytes + 1);
    if (!copy) {
        delete message;
        return nullptr;
    }
    std::memcpy(copy->header, message->header, sizeof copy->header);
    copy->SetStreamId(message->StreamId());
    copy->SetDataSize(bytes + 1);
    copy->Payload()[0] = (nelly16 || speex) ? kTranscodePcm22k : kTranscodePcm11k;
    if (bytes)
        std::memcpy(copy->Payload() + 1, pcm.data(), bytes);
    // Freed no earlier, because d.data points into its payload and its header and stream id are
    // copied above.
    delete message;
    return copy;
}
