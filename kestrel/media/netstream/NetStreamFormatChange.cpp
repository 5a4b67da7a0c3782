// A change of sound format or video codec in the middle of a stream that decodes itself: the
// decoder is told through a format-change payload when it can take the new format by
// reconfiguring; otherwise the message waits and the decoder is drained and made again for it.
#include <algorithm>
#include <cstring>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"

using KestrelVideo::CodecCapabilities;
using KestrelVideo::kNoCodec;
using KestrelVideo::OutputFormat;
using KestrelVideo::Payload;
using KestrelVideo::StreamFormat;

namespace {

constexpr uint32_t kAacFormat = 160;
// A sound format change: the format id and the PCM description (rate, channels, bytes per
// sample), little-endian as the pipeline reads them.
constexpr uint32_t kAudioFormatPayloadBytes = 10;

bool Lists(const uint32_t* list, uint32_t count, uint32_t id) { return std::find(list, list + count, id) != list + count; }

void PutU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

bool NetStream::DecoderSupports(KestrelVideo::VideoCodec* codec, const StreamFormat& format, bool* viaTranscoder,
                                uint32_t* capabilityFlags) {
    *viaTranscoder = false;
    if (capabilityFlags) *capabilityFlags = 0;
    if (!codec || !videoHost) return false;
    // Screen Video pictures are drawn into canvases, which the stream's host does not make.
    if (format.videoCodec == KestrelVideo::kCodecScreenVideo || format.videoCodec == KestrelVideo::kCodecScreenVideo2)
        return false;
    uint32_t videoList[16] = {}, audioList[16] = {};
    CodecCapabilities caps{videoList, 16, 0, audioList, 16, 0, 0, 0};
    if (!codec->GetCapabilities(videoHost.get(), &caps)) return false;
    if (capabilityFlags) *capabilityFlags = caps.flags;
    const bool hasVideo = format.videoCodec != kNoCodec;
    if (format.audioFormat != kNoCodec && !Lists(audioList, caps.audioCount, format.audioFormat)) {
        // Sound it does not list plays as linear PCM through a codec of its own.
        if (!Lists(audioList, caps.audioCount, 0) || !hasVideo) return false;
        *viaTranscoder = true;
    }
    return !hasVideo || Lists(videoList, caps.videoCount, format.videoCodec);
}

bool NetStream::CheckFormatChange(RtmpMessage* message, int kind) {
    if (!message || message->DataSize() == 0 || !decoder || !ownsDecoder_) return false;
    const uint8_t c = message->Payload()[0];
    if (kind == RtmpMessage::kVideoKind) {
        // Information frames carry no picture, and the codec of a picture that stays the same
        // takes a new H.264 sequence header like any other payload.
        if (IsVideoInfoFrame(message) || (c & 0x0F) == videoCodecId) return false;
        const uint32_t codec = c & 0x0F;
        StreamFormat next = streamFormat;
        next.videoCodec = codec;
        bool viaTranscoder = false;
        OutputFormat out = outputFormat;
        if (streamFormat.videoCodec != kNoCodec && DecoderSupports(decoder, next, &viaTranscoder) &&
            viaTranscoder == audioViaTranscoder && decoder->Reconfigure(&next, &out)) {
            StreamPayload* change = StreamPayload::WithBuffer(Payload::kVideoCodec, 4);
            if (!change) return true;
            PutU32(change->OwnedData(), codec);
            change->length = 4;
            change->frameType = StreamPayload::kConfiguration;
            if (decoder->Decode(change, true)) {
                streamFormat.videoCodec = codec;
                videoCodecId = codec;
                return false;
            }
            change->Release();
            return true;
        }
        // The decoder is made again for the new codec once what it holds has played, unless
        // the sound before it still has to go first.
        RtmpMessage* audio = PeekHead(RtmpMessage::kAudioKind);
        const bool soundFirst = audio && (audio->Timestamp() < message->Timestamp() ||
                                          (audio->Timestamp() == message->Timestamp() && audio->DataSize() > 0 &&
                                           audio->Payload()[0] == audioFormatByte));
        if (!soundFirst) {
            if (IsAvcSequenceHeader(message)) HoldAvcSequenceHeader(nullptr);
            decoderResetPending = true;
        }
        return true;
    }
    if (c == audioFormatByte) return false;
    StreamFormat next = streamFormat;
    next.audioFormat = c & 0xF0u;
    OutputFormat pcm = outputFormat;
    DecodeSoundFormatFlags(c, &pcm);
    bool viaTranscoder = false;
    if (audioFormatByte == kNoCodec) {
        std::lock_guard<std::recursive_mutex> hold(decoderLock);
        outputFormat.sampleRate = pcm.sampleRate;
        outputFormat.channels = pcm.channels;
        outputFormat.bytesPerSample = pcm.bytesPerSample;
    }
    // Sound through the transcoder is made again with the decoder rather than reconfigured.
    if (DecoderSupports(decoder, next, &viaTranscoder) && !viaTranscoder && !audioViaTranscoder &&
        decoder->Reconfigure(&next, &pcm)) {
        StreamPayload* change = StreamPayload::WithBuffer(Payload::kAudioFormat, kAudioFormatPayloadBytes);
        if (!change) return true;
        uint8_t* d = change->OwnedData();
        PutU32(d, next.audioFormat);
        PutU32(d + 4, pcm.sampleRate);
        d[8] = pcm.channels;
        d[9] = pcm.bytesPerSample;
        change->length = kAudioFormatPayloadBytes;
        change->time = message->Timestamp();
        if (decoder->Decode(change, true)) {
            if (audioFormatByte == kNoCodec) {
                // Sound that comes back ahead of the play time waits for it in silence.
                soundReturned_ = true;
                const int32_t nowMs = static_cast<int32_t>(timeSeconds * 1000);
                if (nowMs > 0 && uint32_t(nowMs) < message->Timestamp()) {
                    auto* marker = new StreamPayload(Payload::kAudioMarker, uint32_t(nowMs));
                    if (!pendingPayloads.Append(marker)) marker->Release();
                }
            }
            streamFormat.audioFormat = next.audioFormat;
            audioFormatByte = c;
            if (next.audioFormat == kAacFormat && !IsAacSequenceHeader(message) && lastAacPayload &&
                pendingPayloads.Append(lastAacPayload)) {
                lastAacPayload->AddRef();
                lastAacPayload->time = message->Timestamp();
            }
            return false;
        }
        change->Release();
        return true;
    }
    RtmpMessage* video = PeekHead(RtmpMessage::kVideoKind);
    const bool picturesFirst =
        video && (video->Timestamp() < message->Timestamp() ||
                  (video->Timestamp() == message->Timestamp() && video->DataSize() > 0 &&
                   (video->Payload()[0] & 0x0F) == videoCodecId && !IsAvcSequenceHeader(video)));
    if (!picturesFirst) decoderResetPending = true;
    return true;
}
