// The way out of a stream's own decoder: its pictures onto the outputs' video targets as their
// time comes, its sound to the outputs' mixer channel, and the path torn down and made again
// when playback starts over.
#include <algorithm>
#include <cstring>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/StreamSoundChannel.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

using KestrelVideo::AudioBlock;
using KestrelVideo::OutputFormat;
using KestrelVideo::VideoFrame;

namespace {

// The newest picture, for a stream that plays as it comes without sound to keep the time.
constexpr int32_t kNewestFrame = 2147483646;
// Blocks of unheard sound let go in one tick at most.
constexpr int kMostDrainedBlocks = 64;
// How long past the last picture's time the end waits for it to be shown (it may have been
// dropped as late), and past the last media's time for codecs that never say they ended.
constexpr int32_t kLastPictureWaitMs = 500;
constexpr int32_t kDecoderEndWaitMs = 2000;

}  // namespace

int32_t NetStream::PullDecodedAudio(uint8_t* dst, int32_t frames, uint32_t* timeMs, bool playingOut) {
    if (!dst || frames <= 0) return 0;
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    // What follows a change of format waits for the channel of the new format.
    if (!decoder || decoderEvents.formatChangePending) return 0;
    const uint32_t bytesPerFrame = DecodedFrameBytes();
    const uint32_t room = uint32_t(frames) * bytesPerFrame;
    HeldSoundBlock& held = heldSound_;
    if (held.offset + bytesPerFrame <= held.count && IsGoneSound(held.time) && !playingOut) DropHeldSound();
    if (held.offset + bytesPerFrame <= held.count) {
        if (playingOut && !IsGoneSound(held.time)) return -1;
        const uint32_t n = std::min(held.count - held.offset, room) / bytesPerFrame * bytesPerFrame;
        std::memcpy(dst, held.bytes + held.offset, n);
        const uint64_t bytesPerSecond = uint64_t(outputFormat.sampleRate) * bytesPerFrame;
        if (timeMs) *timeMs = held.time + uint32_t(bytesPerSecond ? uint64_t(held.offset) * 1000 / bytesPerSecond : 0);
        held.offset += n;
        if (held.offset + bytesPerFrame > held.count) DropHeldSound();
        return int32_t(n / bytesPerFrame);
    }
    DropHeldSound();
    // A block taken while the track plays out may be of the sound after it: it stays whole
    // for the channel of that sound.
    AudioBlock block{dst, playingOut ? std::min<uint32_t>(room, sizeof held.bytes) : room, 0, 0};
    for (int i = 0;; ++i) {
        block.byteCount = 0;
        if (i == kMostDrainedBlocks || !decoder->PullAudio(&block) || block.byteCount == 0) return 0;
        if (!IsGoneSound(block.time) || playingOut) break;
    }
    if (playingOut && !IsGoneSound(block.time)) {
        held.count = std::min<uint32_t>(block.byteCount, sizeof held.bytes);
        std::memcpy(held.bytes, dst, held.count);
        held.time = block.time;
        return -1;
    }
    if (!IsGoneSound(block.time)) goneSoundUntilMs_ = -1;
    if (timeMs) *timeMs = block.time;
    return int32_t(std::min<uint32_t>(block.byteCount, block.capacity) / bytesPerFrame);
}

bool NetStream::DecodedSoundEnded() {
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    // Sound after a change of format is still to come on the channel of the new format.
    if (!decoder || decoderEvents.formatChangePending || !decoderEvents.audioEnded) return false;
    return heldSound_.offset + DecodedFrameBytes() > heldSound_.count;
}

uint32_t NetStream::DecodedFrameBytes() const {
    return uint32_t(std::max<int32_t>(outputFormat.channels, 1) * std::max<int32_t>(outputFormat.bytesPerSample, 1));
}

void NetStream::DrainUnheardSound(int32_t nowMs) {
    // Nothing pulls the decoder's sound (no sound device, or no mixer): what is due goes, so
    // that the decoder keeps taking sound and with it the pictures behind it.
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    HeldSoundBlock& held = heldSound_;
    if (held.offset < held.count) {
        if (int64_t(held.time) > nowMs && !IsGoneSound(held.time)) return;
        DropHeldSound();
    }
    for (int i = 0; decoder && i < kMostDrainedBlocks; ++i) {
        AudioBlock block{held.bytes, sizeof held.bytes, 0, 0};
        if (!decoder->PullAudio(&block) || block.byteCount == 0) break;
        // Sound of a track that went is never kept for a later pull, whatever the time says
        // (the clock may still stand at the anchor the track left).
        if (int64_t(block.time) > nowMs && !IsGoneSound(block.time)) {
            // Taken, but not yet due: it stays for whoever pulls next, or the next drain.
            held.count = std::min<uint32_t>(block.byteCount, sizeof held.bytes);
            held.time = block.time;
            break;
        }
    }
}

void NetStream::DropHeldSound() {
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    heldSound_.count = 0;
    heldSound_.offset = 0;
}

bool NetStream::IsGoneSound(uint32_t time) const {
    return goneSoundUntilMs_ >= 0 && int64_t(time) <= goneSoundUntilMs_;
}

void NetStream::ForgetGoneSound() {
    std::lock_guard<std::recursive_mutex> hold(decoderLock);
    goneSoundUntilMs_ = -1;
}

bool NetStream::PresentVideoFrame(int32_t nowMs) {
    if (!decoder || !mediaSink_ || streamFormat.videoCodec == KestrelVideo::kNoCodec) return false;
    const bool sourceEnded = SourceEnded();
    // While the buffer fills again only a first picture is shown (and the picture a paused step
    // goes to, which is in the buffer).
    if (!zeroBufferActive && playbackQueue.bufferTimeMs != 0 && playbackQueue.buffering && !sourceEnded &&
        !needFirstFrame && !PausedStepPending())
        return false;
    // Without sound to keep the time the newest; the zero-buffer sound channel keeps it when
    // it plays.
    if (zeroBufferActive && streamFormat.audioFormat == KestrelVideo::kNoCodec &&
        ReadSoundClock().state != SoundClockReading::kPlaying)
        nowMs = kNewestFrame;
    // Held the producer of the frame, since the outputs' events may run script that closes the
    // stream while the frame is out.
    KestrelVideo::VideoCodec* codec = decoder;
    codec->AddRef();
    VideoFrame frame{};
    bool shown = false;
    if (codec->GetVideoFrame(nowMs, frame, needFirstFrame)) {
        if (seeking && int64_t(frame.time) >= seekTargetMs) CheckSeekComplete(int32_t(frame.time));
        const bool presentable = !frame.frameSource || frame.frameSource->Present(frame);
        if (!frame.Empty() && presentable) {
            lastFrameTimeMs = int32_t(frame.time);
            needFirstFrame = false;
            shown = ShowFrameOnStagePlane(frame) ||
                    (mediaSink_ && mediaSink_->ShowDecodedFrame(frame, int32_t(streamFormat.videoCodec)));
        }
        if (shown && decoder == codec) {
            ReleaseCurrentFrame();
            lastFrame = frame;
            CountFrame(true);
            frameShownThisTick_ = true;
            if (host_->ActiveMovieVersion() <= 7) UpdateLegacyVideoBitmaps(lastFrame);
        } else {
            codec->ReleaseVideoFrame(frame);
        }
    }
    codec->Release();
    if (stageDecoderLost_) {
        // The stream goes on with a decoder of the processor, from its held sequence header.
        stageDecoderLost_ = false;
        RequestDecoderRestart();
    }
    return shown;
}

void NetStream::SetMediaSink(NetStreamMediaSink* sink) {
    if (sink != mediaSink_ && videoHost) videoHost->DestroyVideoPlane();
    mediaSink_ = sink;
    urlToldTo_ = nullptr;
}

void NetStream::FollowStageVideoTarget() {
    onStageVideo = mediaSink_ && mediaSink_->ShowsOnStageVideo();
    if (!videoHost) return;
    videoHost->SetOnStageVideo(onStageVideo);
    videoHost->SetUsesVideoTexture(mediaSink_ && mediaSink_->StreamVideoTexture());
}

bool NetStream::ShowFrameOnStagePlane(const VideoFrame& frame) {
    FollowStageVideoTarget();
    if (videoHost && videoHost->IsTextureDecoderFrame(frame)) {
        // The picture is on the texture's decoder: only a texture with that decoder shows it.
        if (mediaSink_ && mediaSink_->ShowTextureDecoderFrame(frame, int32_t(streamFormat.videoCodec))) return true;
        videoHost->RefuseTextureDecoder();
        stageDecoderLost_ = true;
        return false;
    }
    if (videoHost && videoHost->IsStageDecoderFrame(frame)) {
        // The picture is on the plane of the presenter that made the decoder: only that
        // presenter's stage video can show it.
        if (onStageVideo && mediaSink_ &&
            mediaSink_->ShowStageDecoderPlane(static_cast<coreplayer::VideoPlane*>(frame.image), frame,
                                              int32_t(streamFormat.videoCodec)))
            return true;
        videoHost->RefuseStageDecoder();
        stageDecoderLost_ = true;
        return false;
    }
    if (!videoHost || !mediaSink_) return false;
    if (videoHost->UsesVideoTexture())
        return UploadToOutputPlane(frame) && mediaSink_->ShowTexturePlane(frame, int32_t(streamFormat.videoCodec));
    if (!onStageVideo) return false;
    if (UploadToOutputPlane(frame) &&
        mediaSink_->ShowStagePlane(videoHost->OutputPlane(), frame, int32_t(streamFormat.videoCodec)))
        return true;
    // The nodes show this picture: a plane left showing the one before would cover it.
    videoHost->DestroyVideoPlane();
    return false;
}

bool NetStream::UploadToOutputPlane(const VideoFrame& frame) {
    const KestrelVideo::YUVFrameBuffer* picture = frame.cpuBuffer;
    if (!picture) return false;
    const KestrelVideo::YUVFrameBuffer::Planes& in = picture->planes;
    const int32_t w = int32_t(picture->width), h = int32_t(picture->height);
    // Only whole 4:2:0 pictures go onto the plane; converted and alpha pictures are drawn on
    // the nodes.
    if (picture->format != KestrelVideo::YUVFrameBuffer::kPlanar || !in.Y || !in.U || !in.V || w <= 0 || h <= 0 ||
        in.strideY < w || in.strideU < (w + 1) / 2 || in.strideV != in.strideU)
        return false;
    coreplayer::VideoPlaneBuffer* buffer = videoHost->CreateSurface(w, h);
    coreplayer::BufferedVideoPlane* plane = videoHost->OutputPlane();
    if (!buffer || !plane) return false;
    plane->SetCrop(picture->cropLeft, picture->cropTop, picture->cropRight, picture->cropBottom);
    const uint8_t* const planes[3] = {in.Y, in.U, in.V};
    if (buffer->GetWidth() != w || buffer->GetHeight() != h ||
        !buffer->UploadYUV(planes, in.strideY, in.strideU, int32_t(frame.colourMatrix), frame.fullRange != 0) ||
        !videoHost->PresentSurface(buffer)) {
        videoHost->ReleaseUploadSurface(buffer);
        return false;
    }
    if (frame.displayWidth && frame.displayHeight)
        plane->SetDisplaySize(int32_t(frame.displayWidth), int32_t(frame.displayHeight));
    return true;
}

void NetStream::ReleaseCurrentFrame() {
    if (!lastFrame.Empty() && decoder) decoder->ReleaseVideoFrame(lastFrame);
    lastFrame = VideoFrame{};
}

void NetStream::StopDecodePath() {
    StopFeeder();
    DropHeldSound();
    ForgetGoneSound();
    if (!ownsDecoder_) return;
    // The texture takes no picture of a decoder that is going.
    MarkTextureFed(false);
    ReleaseCurrentFrame();
    ReleasePlaybackSound();
    KestrelVideo::VideoCodec* gone;
    {
        std::lock_guard<std::recursive_mutex> hold(decoderLock);
        gone = decoder;
        decoder = nullptr;
        ownsDecoder_ = false;
    }
    decoderQueuedVideo = 0;
    if (gone) gone->Release();
}

void NetStream::RequestDecoderRestart() {
    StopDecodePath();
    decoderRestartPending = true;
}

void NetStream::UpdateLegacyVideoBitmaps(const VideoFrame& frame) {
    if (mediaSink_ && !frame.Empty()) mediaSink_->RefreshVideoBitmaps(frame);
}

void NetStream::ResyncVideoOutput() {
    const bool offProcessor = decoder && ownsDecoder_ && outputFormat.outputMode != KestrelVideo::kOutputCpu &&
                              streamFormat.mode != KestrelVideo::kModeDirect;
    if (offProcessor || (videoHost && videoHost->ResyncRequested())) RequestDecoderRestart();
    if (videoHost) videoHost->ResetOutput();
}

void NetStream::InvalidatePlaneRect() {
    lastPlaneRect[0] = 0;
    lastPlaneRect[2] = 0;
}

void NetStream::ReleaseHardwareDecoder(bool keepOthers) { (void)keepOthers; }

void NetStream::BeginSeek(int32_t targetMs) {
    seeking = true;
    seekTargetMs = targetMs;
    seekCompletePending = false;
    mediaSinceSeek_ = 0;
}

void NetStream::CheckSeekComplete(int32_t reachedMs) {
    if (!seeking || reachedMs < seekTargetMs) return;
    seekCompletePending = true;
    completedSeekTargetMs_ = seekTargetMs;
    seeking = false;
    seekTargetMs = -1;
}

void NetStream::ReportSeekComplete() {
    if (!seekCompletePending) return;
    {
        // The seek's own notice (raised at most every 100 ms) comes first.
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        if (playbackQueue.seekNotice) return;
    }
    seekCompletePending = false;
    if (stepping) {
        stepping = false;
        DispatchStatus("NetStream.Step.Complete", "status", "Step Complete" + std::to_string(completedSeekTargetMs_));
        return;
    }
    DispatchStatus("NetStream.Seek.Complete", "status", "Seek Complete " + std::to_string(completedSeekTargetMs_));
}

void NetStream::RestartDecodePath() {
    if (ownsDecoder_) {
        // What was due to the old decoder, and the picture to show again, belong to the old
        // position; the sequence headers stay for the media to come.
        while (!pendingPayloads.Empty()) pendingPayloads.RemoveLast()->Release();
        if (lastKeyFrame) lastKeyFrame->Release();
        lastKeyFrame = nullptr;
        videoMessageQueue.Clear();
        clientSeekActive = false;
    }
    StopDecodePath();
    decodePathRefused_ = false;
    if (DecodedMediaWanted()) decoderRestartPending = true;
}

void NetStream::DropSinkMedia() {
    RestartDecodePath();
    if (mediaSink_) mediaSink_->OnMediaReset();
    if (soundChannel) soundChannel->Push(nullptr);
}

void NetStream::RestartPlaybackSound() {
    if (!ownsDecoder_ || streamFormat.audioFormat == KestrelVideo::kNoCodec) {
        ReleasePlaybackSound();
        return;
    }
    // Zero-buffer play has no buffer to wait for: its sound plays from the decoder's set-up on.
    if (zeroBufferActive) {
        playbackQueue.StartAudio();
        return;
    }
    if (!playbackQueue.HasAudioChannel()) return;
    const int32_t at = GetPlayTime();
    playbackQueue.StartAudio();
    playbackQueue.StartClock(at);
}

bool NetStream::MediaQueuedAfterEnd() {
    std::lock_guard<std::recursive_mutex> zeroHold(zeroBufferQueue.lock);
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    double queued = 0;
    for (int kind : {int(RtmpMessage::kAudioKind), int(RtmpMessage::kVideoKind)})
        queued = std::max(queued, zeroBufferActive ? zeroBufferQueue.QueuedTime(kind) : playbackQueue.QueuedTime(kind));
    return queued != 0;
}

bool NetStream::DecoderEnded() const {
    return (streamFormat.videoCodec == KestrelVideo::kNoCodec || decoderEvents.videoEnded) &&
           (streamFormat.audioFormat == KestrelVideo::kNoCodec || decoderEvents.audioEnded);
}

bool NetStream::DecoderPlayedOut(int32_t positionMs) {
    if (!ownsDecoder_ || !decoder) return true;
    if (!endOfStreamSent) {
        endOfStreamSent = true;
        decoder->EndOfStream(0);
    }
    const int32_t lastFed = std::max(lastAudioFedMs, lastVideoFedMs);
    if (positionMs >= lastFed + kDecoderEndWaitMs) return true;
    if (!DecoderEnded()) return false;
    return streamFormat.videoCodec == KestrelVideo::kNoCodec || lastFrameTimeMs >= lastVideoFedMs ||
           positionMs >= lastVideoFedMs + kLastPictureWaitMs;
}

bool NetStream::ServiceDecoder() {
    if (decoder) {
        // What it holds of the video counts in the buffer's bytes; its dropped pictures in the info.
        decoder->GetStatistics(&decoderStatistics_);
        decoderQueuedVideo = decoderStatistics_.videoQueued;
        droppedFrames = decoderStatistics_.droppedTotal;
    }
    if (!ownsDecoder_ || !decoder) return true;
    if (playbackEnded && MediaQueuedAfterEnd()) {
        // The next item of a playlist, say: its formats are found afresh.
        decoderResetPending = true;
        audioFormatByte = videoCodecId = KestrelVideo::kNoCodec;
    }
    StreamCodecEvents& e = decoderEvents;
    if (e.decoderErrorPending.exchange(false)) {
        FailPlayback();
        return false;
    }
    // Nothing is kept for a refeed outside the decode-threads state: a switch needs no more.
    e.decoderSwitchedPending = false;
    if (const uint32_t mode = e.pendingOutputMode.exchange(0)) outputFormat.outputMode = mode;
    // Sizes matter to decoders that present by themselves; the pictures tell theirs.
    e.pendingVideoWidth = 0;
    e.pendingVideoHeight = 0;
    if (e.framesFlushedPending.exchange(false)) {
        ReleaseCurrentFrame();
        needFirstFrame = true;
    }
    if (e.formatChangePending) {
        OutputFormat pcm{};
        e.PendingFormat(&pcm);
        {
            std::lock_guard<std::recursive_mutex> hold(decoderLock);
            outputFormat.sampleRate = pcm.sampleRate;
            outputFormat.channels = pcm.channels;
            outputFormat.bytesPerSample = pcm.bytesPerSample;
            e.formatChangePending = false;
        }
        // The sound of the new format plays on a channel of its own.
        RestartPlaybackSound();
    }
    if (!decoderResetPending) return true;
    // What the decoder holds plays out first; then it is made again from what waits.
    if (!endOfStreamSent) {
        endOfStreamSent = true;
        decoder->EndOfStream(0);
    }
    if (!DecoderEnded()) return true;
    const int32_t at = static_cast<int32_t>(timeSeconds * 1000);
    StopDecodePath();
    decoderResetPending = false;
    // Media that came after the end plays on from there, at its pace, to an end of its own.
    playbackEnded = endReported = endPending = false;
    decoderRestartPending = true;
    timeHeld = true;
    heldTimeMs = at;
    return false;
}

void NetStream::ReseekAtCurrentTime() {
    if ((timeHeld && heldTimeMs == -1) || progressiveStarted) return;
    DispatchCommand("seek", {AMFValue::Number(timeSeconds)});
}

void NetStream::RefreshVideoSize() {
    Service();
    if (!decoder || streamFormat.mode != KestrelVideo::kModeDirect) return;
    int32_t w = 0, h = 0;
    decoder->GetVideoSize(&w, &h);
    if (w <= 0 || h <= 0) return;
    streamFormat.width = uint32_t(w);
    streamFormat.height = uint32_t(h);
}

bool NetStream::VideoReadyToDraw() const { return !(outputFormat.presentFlags & 2) || decoderEvents.markReceived; }

double NetStream::NextVideoDueTime() {
    constexpr double kNone = 4294967295.0;
    if (!decoder || !ownsDecoder_ || streamFormat.mode == KestrelVideo::kModeDirect ||
        streamFormat.videoCodec == KestrelVideo::kNoCodec)
        return kNone;
    const double now = ConnectionTime();
    // A stream that played out shows nothing more.
    if (playbackEnded) return kNone;
    if (lastFrame.Empty()) return now;
    if (paused || suspended_) return kNone;
    const int32_t period = metadataFrameRate >= 1 && metadataFrameRate <= 1000 ? int32_t(1000 / metadataFrameRate) : 33;
    const int64_t e = int64_t(period) + int64_t(lastFrame.time) - int64_t(lastPlayTimeMs);
    return now + double(std::max<int64_t>(e, 0)) + 3;
}
