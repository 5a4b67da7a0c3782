// The decode pipeline's two threads, its decoders' listener and the move to another video
// decoder when one gives up.
#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/decode/PcmQueue.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

constexpr int64_t kSoonNs = 10000000;    // work is imminent
constexpr int64_t kIdleNs = 1000000000;  // nothing to do; every change wakes the thread anyway
// While fewer pictures than this are waiting, a refused video sample is offered again after 10 ms,
// without waiting for a wake-up.
constexpr uint32_t kPictureQueueLow = 2;
// Bounds the references kept for a replay; samples taken beyond it are decoded but not remembered.
constexpr size_t kMostReplayed = 131072;
constexpr int32_t kSampleEndOfPeriod = 3;

}  // namespace

void DecodePipeline::AudioEntry(Thread*, void* self) { static_cast<DecodePipeline*>(self)->AudioLoop(); }
void DecodePipeline::VideoEntry(Thread*, void* self) { static_cast<DecodePipeline*>(self)->VideoLoop(); }

void DecodePipeline::AudioLoop() {
    while (audioRun_ && audio_) {
        // A pass that did something is followed by another at once. The end checks and the wait
        // come only after a pass that found nothing to do.
        if (AudioPass()) continue;
        AudioEndCheck();
        CompletionTest();
        // A draining stream is looked at every 10 ms until its end has been reported; otherwise
        // the thread sleeps up to 1 s unless the event wakes it.
        const bool soon = (AudioQueueFull() && pcm_->FilledBytes() == 0) || (draining_ && !endReported_);
        const int64_t wait = soon ? kSoonNs : kIdleNs;
        audioWake_.Wait(&wait);
    }
    // A held sample still carries the reference that came with it from the queue, so it has to be
    // given up when the thread leaves.
    if (heldAudio_) heldAudio_->Release();
    heldAudio_ = nullptr;
    // The loop also ends when there is no decoder; the flag then still says running and is cleared
    // here.
    audioRun_ = false;
}

bool DecodePipeline::AudioPass() {
    bool worked = false;
    // 1. Decoded PCM into the queue while it has room.
    while (audioRun_) {
        PcmQueue::Buffer* buffer = pcm_->Acquire();
        // No free buffer only ends the filling; the decoder is still offered its next sample
        // below.
        if (!buffer) break;
        AudioFormatLayout layout;
        bool pending = false;
        {
            // Layout and flag are taken together under the lock that FormatChanged writes them
            // under, so a change is queued once. Of two changes between passes, only the later is
            // seen.
            MutexLocker l(&pendingLock_);
            pending = layoutPending_;
            layoutPending_ = false;
            layout = pendingLayout_;
        }
        if (pending) {
            // The marker takes a buffer of its own, ahead of the PCM fetched after it, so the
            // reader meets the new layout before that PCM.
            pcm_->CommitFormat(buffer, layout);
            worked = true;
            continue;
        }
        AudioReadRequest request{buffer->data.data(), uint32_t(buffer->data.size()), 0, 0};
        audio_->GetAudio(request);
        // An acquired buffer is committed even when the decoder wrote nothing; zero bytes then
        // ends the filling.
        pcm_->CommitPcm(buffer, request.firstTime, request.written);
        if (!request.written) break;
        worked = true;
    }
    // 2. The next compressed sample to the decoder.
    MediaSample* s = heldAudio_ ? heldAudio_ : audioQueue_.Pop();
    // A held sample goes before the queue to keep the order. From here on it must be taken,
    // released or held again, or its reference is lost.
    heldAudio_ = nullptr;
    if (!s) return worked;
    switch (s->sampleType) {
        case kSampleAudioFrame:
        case kSampleAACConfig:
            if (audio_->Submit(s, true)) return true;
            break;
        case kSampleAudioFormatChange:
            if (format_.audioCodec != kCodecNone) audio_->Reconfigure(format_);
            if (audio_->Submit(s, true)) {
                if (relay_.owner) relay_.owner->DecoderKindChanged(outInfo_.audioDecoderKind, outInfo_.videoDecoderKind);
                return true;
            }
            break;
        case kSampleEndOfPeriod:
            // The gap needs a PCM buffer too. Without one the sample is held and tried again, so
            // later samples cannot overtake it.
            if (PcmQueue::Buffer* gap = pcm_->Acquire()) {
                pcm_->CommitGap(gap, s->time);
                s->Release();
                return true;
            }
            break;
        default:
            // Nothing of the decoder's: kept, it would stop the sound for good.
            s->Release();
            return true;
    }
    // A refusal alone does not count as work, so the loop sleeps and does not spin on the same
    // sample.
    heldAudio_ = s;
    return worked;
}

void DecodePipeline::AudioEndCheck() {
    // The end may be signalled only once, after the last sample has left both the queue and the
    // held slot.
    if (!draining_ || audioEndSent_ || heldAudio_ || audioQueue_.GetByteCount() > 0) return;
    if (format_.audioCodec == kCodecNone) return;
    audioEndSent_ = true;
    audio_->SignalEndOfStream();
}

void DecodePipeline::VideoLoop() {
    while (videoRun_ && video_) {
        // The result is not needed: the pass itself repeats until the picture queue is full,
        // samples run out or one is refused.
        VideoPass();
        VideoEndCheck();
        CompletionTest();
        const bool soon = (heldVideo_ && pictures_->Count() < kPictureQueueLow) || (draining_ && !endReported_);
        const int64_t wait = soon ? kSoonNs : kIdleNs;
        videoWake_.Wait(&wait);
    }
    if (heldVideo_) heldVideo_->Release();
    heldVideo_ = nullptr;
    videoRun_ = false;
}

bool DecodePipeline::VideoPass() {
    bool worked = false;
    while (videoRun_ && video_ && pictures_->Count() < FrameQueue::kCapacity) {
        // 1. Decoded pictures into the picture queue.
        if (format_.decodeMode == kDecodeModeEngine && !(outInfo_.deliveryFlags & kDeliveryFromDecoder)) {
            for (;;) {
                // The lock is taken afresh for each picture, which lets other threads reach the
                // decoder in between; hence the new null check.
                MutexLocker l(&videoLock_);
                if (!video_ || pictures_->Count() >= FrameQueue::kCapacity) break;
                media::VideoFrame frame;
                if (!video_->GetVideoFrame(position_, frame, true)) break;
                // The picture names its decoder, because another one may be in use by the time it
                // is returned.
                frame.decoder = video_;
                ++videoOutstanding_;
                awaitingFirstPicture_ = false;
                worked = true;
                if (!pictures_->Insert(frame)) {
                    GiveBack(frame);
                    break;
                }
            }
            if (pictures_->Count() >= FrameQueue::kCapacity) break;
        }
        // 2. The next compressed sample.
        MediaSample* s = heldVideo_;
        heldVideo_ = nullptr;
        if (!s) {
            int32_t dropped = 0, passed = 0;
            s = videoQueue_.PopUpTo(position_, dropped, &passed);
            skipped_ += dropped;
            // Pictures the clock passed before they were decoded are dropped as much as those
            // it passed in the picture queue.
            skippedPictures_ += uint32_t(passed);
        }
        if (!s) break;
        // 3. A format change: the preferred decoder gets another chance.
        if (s->sampleType == kSampleVideoFormatChange) {
            // The kept configuration and samples belong to the old format and must not be fed to a
            // decoder of the new one.
            HoldConfiguration(nullptr);
            ClearReplay();
            if (outInfo_.videoDecoderKind == 1 && retryPreferred_) {
                retryPreferred_ = false;
                MutexLocker l(&videoLock_);
                video_->SignalEndOfStream();
                ReleaseVideoDecoderLocked();
                chosenRow_ = -1;
                // Starts before the first row, where Fallback starts after the row in use, so
                // earlier candidates can be chosen again.
                CreateVideoDecoder(format_, -1);
                if (relay_.owner) relay_.owner->DecoderKindChanged(outInfo_.audioDecoderKind, outInfo_.videoDecoderKind);
                // The new decoder was created from the current format, so the change itself need
                // not be submitted. If creation failed, the loop condition ends the pass.
                s->Release();
                worked = true;
                continue;
            }
            if (!video_->Submit(s, true)) {
                heldVideo_ = s;
                break;
            }
            worked = true;
            continue;
        }
        // 4. Anything else; what was taken is kept for a replay.
        s->AddRef();
        // Submit consumes one reference when it succeeds. With the extra one, a taken sample
        // leaves one for the replay; a refused one drops it and keeps its original.
        if (video_->Submit(s, true)) {
            if (s->sampleType == kSampleAVCConfig || s->sampleType == kSampleHEVCConfig) {
                HoldConfiguration(s);
                ClearReplay();
            } else {
                // The list restarts at each key frame: after K1 P1 P2 K2 P3 it holds K2 P3.
                if (s->sampleType == kSampleKeyFrame) ClearReplay();
                if (replay_.size() < kMostReplayed)
                    replay_.push_back(s);
                else
                    s->Release();
            }
            worked = true;
            continue;
        }
        // 5. Refused: offered again, or to the next decoder when this one gave up.
        s->Release();
        // Zero means that the decoder is merely busy; a code was recorded by Relay::Report.
        const int32_t code = relay_.videoCode;
        if (!code) {
            heldVideo_ = s;
            break;
        }
        // The refused sample returns to the front first, so that the samples Fallback replays land
        // ahead of it.
        videoQueue_.Push(s, true);
        Fallback(code, relay_.heldTime);
        relay_.heldTime = media::kNoTime;
        worked = true;
        if (!video_) break;
    }
    return worked;
}

void DecodePipeline::VideoEndCheck() {
    if (!draining_ || videoEndSent_ || heldVideo_ || videoQueue_.GetByteCount() > 0) return;
    if (format_.videoCodec == kCodecNone) return;
    MutexLocker l(&videoLock_);
    // Leaves the end unsent while there is no decoder, so that a later one can still receive it.
    if (!video_) return;
    videoEndSent_ = true;
    video_->SignalEndOfStream();
}

void DecodePipeline::Fallback(int32_t code, media::TimeStamp time) {
    // Other codes leave the decoder in place: the owner is told and the code cleared, so the next
    // refusal counts as busy again.
    if (code != kReportHardwareDecoderFailed) {
        relay_.videoCode = 0;
        if (relay_.owner) relay_.owner->Report(kMediaVideo, code, time, true);
        return;
    }
    // 1. and 2. under one hold of the video lock: the end of a draining stream must not be
    // taken from the moment without a decoder.
    MutexLocker l(&videoLock_);
    ReleaseVideoDecoderLocked();
    // With row 2 in use the search starts at row 3, so the failed decoder is not picked again.
    if (!CreateVideoDecoder(format_, chosenRow_ + 1)) {
        relay_.videoCode = 0;
        if (relay_.owner) relay_.owner->Report(kMediaVideo, code, time, true);
        return;
    }
    // 3. The new decoder starts from the configuration and the pictures since the key frame.
    if (configSample_) {
        // Submit consumes a reference; the pipeline's own stays for a further fallback.
        configSample_->AddRef();
        if (!video_->Submit(configSample_, true)) configSample_->Release();
        // Pushed to the front in reverse: for K P1 P2 and refused S, the queue becomes K P1 P2 S.
        for (auto it = replay_.rbegin(); it != replay_.rend(); ++it) {
            (*it)->AddRef();
            videoQueue_.Push(*it, true);
        }
        // The queue now has its own references, and VideoPass lists the samples again as they are
        // taken.
        ClearReplay();
    }
    // 4.
    retryPreferred_ = true;
    if (relay_.owner) relay_.owner->DecoderKindChanged(outInfo_.audioDecoderKind, outInfo_.videoDecoderKind);
}

void DecodePipeline::Relay::DecoderKindChanged(int32_t audioKind, int32_t videoKind) {
    StreamOutputInfo& info = pipeline_->outInfo_;
    // Zero means no news: (0, 1) on top of stored (2, 0) tells the owner (2, 1).
    if (audioKind) info.audioDecoderKind = audioKind;
    if (videoKind) info.videoDecoderKind = videoKind;
    if (owner) owner->DecoderKindChanged(info.audioDecoderKind, info.videoDecoderKind);
}

void DecodePipeline::Relay::EndOfStream(int32_t mediaKind) {
    // An end that a decoder reports outside draining is not the stream's end and is ignored.
    if (!pipeline_->draining_) return;
    if (mediaKind == kMediaAudio) pipeline_->audioDrained_ = true;
    if (mediaKind == kMediaVideo) pipeline_->videoDrained_ = true;
}

void DecodePipeline::Relay::Notify(int32_t a, int32_t b) {
    if (owner) owner->Notify(a, b);
}

void DecodePipeline::Relay::FormatChanged(const void* data) {
    if (!data) return;
    const auto& layout = *static_cast<const AudioFormatLayout*>(data);
    {
        // The layout is copied for the audio thread, which turns it into a marker in AudioPass.
        MutexLocker l(&pipeline_->pendingLock_);
        pipeline_->pendingLayout_ = layout;
        pipeline_->layoutPending_ = true;
    }
    StreamOutputInfo& info = pipeline_->outInfo_;
    // Fields left at zero keep their earlier values.
    if (layout.sampleRate) info.audioSampleRate = layout.sampleRate;
    if (layout.channels) info.audioChannels = layout.channels;
    if (layout.bytesPerSample) info.audioBytesPerSample = layout.bytesPerSample;
    // The PCM queue takes the new rate when its reader reaches the marker: what it holds now is
    // still of the old layout.
    if (layout.audioCodec == kCodecAC3 || layout.audioCodec == kCodecEAC3) {
        pipeline_->compressedAudio_ = true;
        if (owner) owner->FormatChanged(data);
    }
}

void DecodePipeline::Relay::Report(int32_t kind, int32_t code, media::TimeStamp time, bool recordOnly) {
    // Reports marked record-only are stored for the pipeline to act on, as VideoPass does after a
    // refused Submit; the rest go straight to the owner.
    if (!recordOnly) {
        if (owner) owner->Report(kind, code, time, false);
        return;
    }
    if (kind == kMediaAudio)
        audioCode = code;
    else
        videoCode = code;
    heldTime = time;
}

void DecodePipeline::Relay::NotifyState(int32_t state) {
    if (owner) owner->NotifyState(state);
}

void DecodePipeline::Relay::Flushed() {
    // Pictures from before the flush are removed before the owner hears of it.
    pipeline_->pictures_->Clear();
    if (owner) owner->Flushed();
}

void DecodePipeline::Relay::NotifyFlag(uint8_t flag) {
    if (owner) owner->NotifyFlag(flag);
}

void DecodePipeline::Relay::NotifyValue(int32_t value) {
    if (owner) owner->NotifyValue(value);
}
