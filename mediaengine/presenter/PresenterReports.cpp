// What the pipeline reported, on the host's step: its decoders' failures, the layout of its
// sound, the flush of its pictures, and the changes they bring (which decoders decode, the size
// of the pictures shown), told to the listeners and the streamer on the host's thread.
#include <algorithm>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/presenter/Presenter.h"

namespace {

// The video decoder kind of a hardware H.264 decoder (1: none yet, 2: software).
constexpr int32_t kHardwareVideoKind = 3;

}  // namespace

void Presenter::WakeFromReports(void* presenter) { static_cast<Presenter*>(presenter)->WakeHeartbeat(); }

void Presenter::HandleDecoderReports(const std::vector<PresenterEvents*>& events) {
    const PresenterDecoderReports::Pending p = reports_.Take();
    StreamSource* source;
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        if (p.dimensions && p.width > 0 && p.height > 0) {
            pendingWidth_ = p.width;
            pendingHeight_ = p.height;
        }
    }
    if (p.error && p.stop) {
        // No decoder could go on: the pipeline goes, and what is left goes to the output as it
        // is (until a seek or a flush asks for a pipeline again).
        StopAudio();
        DropPipeline();
        {
            std::lock_guard<std::mutex> l(pipelineLock_);
            pipelineFailed_ = true;
        }
        if (source) source->OnPresenterError(p.code, p.time);
    } else if (p.error) {
        for (PresenterEvents* e : events) e->OnError(p.code, false);
    }
    if (p.layout) {
        bool sound;
        {
            std::lock_guard<std::mutex> l(pipelineLock_);
            sound = pipeline_ && pipelineSound_ && p.audioLayout.sampleRate != 0;
            // A new configuration of the sound decoded to the layout the chain plays (the
            // engine's decoder resamples every stream to one) leaves the chain as it is.
            const bool same = sound && p.audioLayout.sampleRate == pcmFormat_.sampleRate &&
                              p.audioLayout.channels == pcmFormat_.channels &&
                              p.audioLayout.bytesPerSample == pcmFormat_.bytesPerSample;
            if (sound) {
                pcmFormat_ = p.audioLayout;
                pcmRate_ = p.audioLayout.sampleRate;
            }
            sound = sound && !same;
        }
        if (sound) {
            // The chain is connected anew for the layout, and the clock heard starts again.
            StopAudio();
            {
                std::lock_guard<std::mutex> l(lock_);
                if (clockSet_) originMedia_ = ClockLocked(Now());
                originWall_ = Now();
                RestartAudioClockLocked();
            }
            StartAudio();
        }
    }
    if (p.flush) {
        // The pictures it held are gone: the next shown is a first one.
        {
            std::lock_guard<std::mutex> l(lock_);
            onScreenTime_ = previousOnScreen_ = -1;
            nextDue_ = INT64_MAX;
        }
        std::lock_guard<std::mutex> l(pipelineLock_);
        pictureShown_ = false;
    }
    if (p.videoKind != 0) {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (p.videoKind != videoKind_) modesChanged_ = true;
        videoKind_ = p.videoKind;
    }
}

void Presenter::ReportChanges(const std::vector<PresenterEvents*>& events) {
    bool tellModes = false, onScreen = false, external = false, noPictures = false, hardwareVideo = false,
         hardwareRender = false;
    int32_t width = 0, height = 0;
    int32_t failure;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        failure = decoderFailure_;
        decoderFailure_ = 0;
        if (shownSinceReport_ && shownWidth_ > 0 && shownHeight_ > 0) {
            width = shownWidth_;
            height = shownHeight_;
        }
        shownSinceReport_ = false;
        hardwareVideo = pipeline_ && pipelineVideo_ && videoKind_ == kHardwareVideoKind;
        hardwareRender = shownOwnKind_;
        external = pipeline_ && external_;
        noPictures = pipeline_ && !pipelineVideo_;
    }
    StreamSource* source;
    int64_t at;
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        at = StreamTimeLocked(Now());
        if (width == 0 && pendingWidth_ > 0) {
            width = pendingWidth_;
            height = pendingHeight_;
        }
        pendingWidth_ = pendingHeight_ = 0;
        // The size of the pictures shown is the stream's.
        if (width > 0 && (width != info_.width || height != info_.height)) {
            info_.width = width;
            info_.height = height;
        } else {
            width = height = 0;
        }
        onScreen = lastFrameTime_ >= 0;
    }
    // The decode modes are told once a picture is on screen (at once for an external pipeline,
    // and for a pipeline that decodes no pictures).
    if (onScreen || external || noPictures) {
        std::lock_guard<std::mutex> l(pipelineLock_);
        tellModes = modesChanged_;
        modesChanged_ = false;
    }
    // A warning: what the pipeline would have decoded goes to the output as it is, which may
    // play it itself.
    if (failure)
        for (PresenterEvents* e : events) e->OnError(failure, false);
    if (tellModes)
        for (PresenterEvents* e : events) e->OnDecoderInfo(0, hardwareVideo ? 1 : 0, hardwareRender ? 1 : 0);
    if (width > 0) {
        for (PresenterEvents* e : events) e->OnDimensionChange(width, height);
        if (source) source->OnVideoDimensions(at, width, height);
    }
}
