// How a playing stream makes its decoder: the stream's format from the first queued messages,
// the start once enough is buffered, the pipeline with the stream's video host, a separate
// audio codec for sound the pipeline does not list, and the end of the play when no decoder
// takes the stream.
#include <algorithm>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"
#include "kestrel/media/video/AudioSWAdapter.h"
#include "kestrel/media/video/VideoTexture.h"
#include "kestrel/media/video/VideoPipeline.h"

using KestrelVideo::CodecCapabilities;
using KestrelVideo::kNoCodec;
using KestrelVideo::OutputFormat;
using KestrelVideo::Payload;

namespace {

// AAC at 44 kHz, 16-bit stereo: what sound that cannot be told yet is taken for.
constexpr uint32_t kAssumedAac = 175;
// Sound this much later than the first picture does not count as the stream's start.
constexpr int64_t kLateAudioMs = 300;
// A zero-buffer stream quiet this long has sent what there is to start with.
constexpr int64_t kIntakePauseMs = 249;

}  // namespace

uint32_t NetStream::DetectAudioFormat() {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    RtmpMessage* head = PeekHead(RtmpMessage::kAudioKind);
    RtmpMessage* video = PeekHead(RtmpMessage::kVideoKind);
    if (!head) return kNoCodec;
    RtmpMessage* a = head;
    while (a->DataSize() == 0 && a->next) a = a->next;
    int64_t d = 0;
    if (video) {
        d = int64_t(a->Timestamp()) - int64_t(video->Timestamp());
        if (d > 0 && d < kLateAudioMs && a == head) {
            // The sound starts a little after the pictures: a marker stands for it from theirs.
            auto* marker = new StreamPayload(Payload::kAudioMarker, video->Timestamp());
            if (!pendingPayloads.Append(marker)) marker->Release();
        }
    }
    if ((video && d >= kLateAudioMs) || a->DataSize() == 0) return video && d > 0 ? kNoCodec : kAssumedAac;
    return a->Payload()[0];
}

bool NetStream::PrepareStreamFormat() {
    // Data messages at the very start go to the client before anything plays.
    while (RtmpMessage* data = PeekHead(RtmpMessage::kOtherKind)) {
        if (data->Timestamp() >= 10) break;
        RtmpMessage* taken;
        if (zeroBufferActive) {
            taken = zeroBufferQueue.TakeHead(RtmpMessage::kOtherKind);
        } else {
            std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
            taken = playbackQueue.PopHead(RtmpMessage::kOtherKind);
        }
        if (taken) DeliverDueDataMessage(taken);  // takes it
        if (!ReadyToStartDecoding()) return false;
    }
    RtmpMessage* video = PeekHead(RtmpMessage::kVideoKind);
    videoCodecId = video && video->DataSize() > 0 ? video->Payload()[0] & 0x0F : 0;
    if (videoCodecId == 0) videoCodecId = kNoCodec;
    audioFormatByte = DetectAudioFormat();
    streamFormat.audioFormat = audioFormatByte == kNoCodec ? kNoCodec : audioFormatByte & 0xFFF0;
    if (audioFormatByte != kNoCodec) DecodeSoundFormatFlags(audioFormatByte, &outputFormat);
    streamFormat.videoCodec = videoCodecId;
    streamFormat.queueLimit = DecoderQueueLimitMs();
    streamFormat.events = &decoderEvents;
    return true;
}

bool NetStream::ReadyToStartDecoding() {
    if (!progressiveLoader && !progressiveStarted && !serverPlayStarted) return false;
    const bool queueInUse = !zeroBufferActive && playbackQueue.bufferTimeMs != 0;
    if (!queueInUse && !zeroBufferActive) return false;
    double a;
    if (zeroBufferActive)
        a = std::max(zeroBufferQueue.QueuedTime(RtmpMessage::kAudioKind), zeroBufferQueue.QueuedTime(RtmpMessage::kVideoKind));
    else
        a = std::max(playbackQueue.QueuedTime(RtmpMessage::kAudioKind), playbackQueue.QueuedTime(RtmpMessage::kVideoKind));
    if (a <= 0) return false;
    a = std::max(a, playbackQueue.QueuedTime(RtmpMessage::kVideoKind));
    const bool both = PeekHead(RtmpMessage::kAudioKind) && PeekHead(RtmpMessage::kVideoKind);
    const bool ended = SourceEnded();
    // Without a buffer, what came is all there is once nothing more came for a while.
    return (ended || a > 99 || !queueInUse || both || !playbackQueue.buffering) &&
           (a > 49 || !zeroBufferActive || both || zeroBufferQueue.MsSinceIntake() > kIntakePauseMs);
}

void NetStream::SetUpDecoder() {
    decoderRestartPending = false;
    std::unique_lock<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::unique_lock<std::recursive_mutex> hold(playbackQueue.lock);
    // Data messages at the start reach the client first (its script runs outside decoderLock).
    OutputFormat prepared{};
    std::swap(prepared, outputFormat);
    const bool ready = PrepareStreamFormat();
    std::swap(prepared, outputFormat);
    if (!ready) {
        decoderRestartPending = true;
        return;
    }
    if (streamFormat.videoCodec == kNoCodec && streamFormat.audioFormat == kNoCodec) {
        hold.unlock();
        zeroHold.unlock();
        playbackEnded = true;
        DispatchStatus("NetStream.Play.Stop", "status");
        return;
    }
    // What the going decoder still hands over is not the texture's to take.
    if (decoder) MarkTextureFed(false);
    ReleaseCurrentFrame();
    std::unique_lock<std::recursive_mutex> decoderHold(decoderLock);
    outputFormat = prepared;
    if (decoder) {
        decoder->Release();
        decoder = nullptr;
        ownsDecoder_ = false;
    }
    if (!videoHost) {
        videoHost = std::make_unique<NetStreamVideoHost>();
        videoHost->SetPlaneServices([this] { return mediaSink_ ? mediaSink_->CreateStagePlane() : nullptr; },
                                    [this](coreplayer::BufferedVideoPlane* plane) {
                                        if (mediaSink_) mediaSink_->StagePlaneGoing(plane);
                                    });
        videoHost->SetStageDecoderMaker([this](uint32_t codec) {
            return mediaSink_ ? mediaSink_->CreateStageDecoder(int32_t(codec)) : nullptr;
        });
        videoHost->SetTextureDecoderMaker([this](uint32_t codec) {
            return mediaSink_ ? mediaSink_->CreateTextureDecoder(int32_t(codec)) : nullptr;
        });
        videoHost->SetTextureFinder([this] { return mediaSink_ ? mediaSink_->StreamVideoTexture() : nullptr; });
        videoHost->SetDisplayAcceleratorMaker(
            [this]() -> void* { return mediaSink_ ? mediaSink_->CreateDisplaySliceAccelerator() : nullptr; });
    }
    FollowStageVideoTarget();
    // A stage video asks for a decoder that presents on its plane by itself.
    streamFormat.mode = onStageVideo ? KestrelVideo::kModeDirect : KestrelVideo::kModeFrameQueue;
    streamFormat.host = videoHost.get();
    decoderEvents.Clear();

    KestrelVideo::VideoCodec* pipeline =
        makeDecoder ? makeDecoder() : new KestrelVideo::VideoPipeline(nullptr, KestrelVideo::CreateAudioAdapter);
    const bool hasVideo = streamFormat.videoCodec != kNoCodec;
    uint32_t capabilityFlags = 0;
    bool supported = pipeline && DecoderSupports(pipeline, streamFormat, &audioViaTranscoder, &capabilityFlags);
    // No decoder here presents by itself (the pipeline refuses that mode): a stream on a plane
    // takes its frames straight from a decoder that offers it, else from the frame queue.
    if (streamFormat.mode == KestrelVideo::kModeDirect)
        streamFormat.mode = (capabilityFlags & KestrelVideo::kCapsPlaneFrames) ? KestrelVideo::kModePlaneFrames
                                                                               : KestrelVideo::kModeFrameQueue;
    if (supported && audioViaTranscoder && !audioTranscoder) {
        audioTranscoder = KestrelVideo::CreateAudioAdapter(nullptr);
        OutputFormat pcm{};
        pcm.sampleRate = outputFormat.sampleRate;
        pcm.channels = outputFormat.channels;
        pcm.bytesPerSample = outputFormat.bytesPerSample;
        if (audioTranscoder && audioTranscoder->Configure(&streamFormat, &pcm)) {
            streamFormat.audioFormat = 0;
        } else {
            if (audioTranscoder) audioTranscoder->Release();
            audioTranscoder = nullptr;
            audioViaTranscoder = false;
        }
    }
    bool configured = supported && pipeline->Configure(&streamFormat, &outputFormat);
    if (!configured && supported && streamFormat.mode == KestrelVideo::kModePlaneFrames) {
        streamFormat.mode = KestrelVideo::kModeFrameQueue;
        configured = pipeline->Configure(&streamFormat, &outputFormat);
    }
    if (!configured) {
        if (pipeline) pipeline->Release();
        decoderHold.unlock();
        hold.unlock();
        zeroHold.unlock();
        if (mediaSink_ && mediaSink_->TakesDecodedMedia()) {
            // The outputs decode the messages themselves (or fail the play when they cannot);
            // what was meant for the decoder goes.
            decodePathRefused_ = true;
            // Their pictures reach the texture as the decoder's would.
            MarkTextureFed(true);
            while (!pendingPayloads.Empty()) pendingPayloads.RemoveLast()->Release();
            // Their pictures go onto the nodes, which a plane of the stream's would cover.
            if (videoHost) videoHost->DestroyVideoPlane();
            return;
        }
        FailPlayback();
        return;
    }
    decoder = pipeline;
    ownsDecoder_ = true;
    decoderResetPending = endOfStreamSent = false;
    MarkTextureFed(true);
    // Before anything played the start is the queued media's, chosen once the buffer is full.
    if (!seeking && heldTimeMs == 0 && timeSeconds == 0 && lastAudioFedMs == 0 && lastVideoFedMs == 0)
        heldTimeMs = -1;
    timeHeld = true;
    if (streamFormat.audioFormat == 160) {
        RtmpMessage* audio = PeekHead(RtmpMessage::kAudioKind);
        const bool header = audio && audio->DataSize() > 1 && audio->Payload()[1] == 0;
        if (audio && !header && lastAacPayload && pendingPayloads.Append(lastAacPayload)) {
            lastAacPayload->AddRef();
            lastAacPayload->time = audio->Timestamp();
        }
    }
    const bool hasAudio = streamFormat.audioFormat != kNoCodec;
    if (hasAudio) decoder->SetVolume(100);
    if (hasVideo) {
        ResubmitHeldHeaders();
        needFirstFrame = true;
    }
    decoderHold.unlock();
    hold.unlock();
    zeroHold.unlock();
    // Zero-buffer play hears the decoder's sound at once; buffered play once its buffer is
    // full (the mixer's lock is never taken under decoderLock, which the mixer's thread takes
    // inside it).
    if (zeroBufferActive)
        RestartPlaybackSound();
    else
        ReleasePlaybackSound();
}

void NetStream::MarkTextureFed(bool fed) {
    if (VideoTexture* texture = mediaSink_ ? mediaSink_->StreamVideoTexture() : nullptr) texture->SetFed(fed);
}

void NetStream::HoldAvcSequenceHeader(RtmpMessage* message) {
    if (heldAvcHeader) heldAvcHeader->Release();
    heldAvcHeader = nullptr;
    if (!message) return;
    auto* p = new StreamPayload(message);
    p->frameType = StreamPayload::kConfiguration;
    p->headerLength = 5;
    p->Adopt();
    heldAvcHeader = p;
}

void NetStream::FailPlayback() {
    StopDecodePath();
    if (videoHost) videoHost->DestroyVideoPlane();
    SetDecoder(nullptr);
    Close(false);
    DispatchStatus("NetStream.Play.Failed", "status");
    DispatchStatus("NetStream.Play.Stop", "status");
}
