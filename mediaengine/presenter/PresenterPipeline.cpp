// The presenter's decode pipeline: when its output takes pictures (and sound), the H.264 (and
// AAC) samples go to one DecodePipeline the presenter makes for the stream, a little before
// they are due, whose video decoder gets its pictures from the presenter's FramePool. Each
// picture goes to the output when the presenter's clock reaches it (the pipeline's picture
// queue drops those the clock passed); the output pulls the PCM.
#include <cstring>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/Presenter.h"

namespace {

// The pipeline takes what the presenter hands out when it is due: its queues need no limit.
constexpr uint32_t kNoQueueLimit = 0;
// The engine's AAC decoder delivers 44.1 kHz stereo 16-bit whatever the stream codes.
constexpr AudioLayout kEngineSoundLayout{44100, 2, 2};

bool IsPicture(const MediaSample* s) { return s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame; }

// Whether the sample's bytes are those kept in last; else they are kept.
bool SameAsLast(std::vector<uint8_t>& last, const MediaSample& s) {
    if (last.size() == size_t(s.size) && std::memcmp(last.data(), s.data, size_t(s.size)) == 0) return true;
    last.assign(s.data, s.data + s.size);
    return false;
}

}  // namespace

bool Presenter::NewStreamLocked(uint32_t videoCodec, uint32_t audioCodec) {
    if (!pool_) pool_ = std::make_unique<FramePool>(engine);
    pool_->SetProvider(provider_);
    for (;;) {
        pipeline_ = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        if (!pipeline_) return false;
        EngineStreamFormat format;
        format.videoCodec = videoCodec;
        format.audioCodec = audioCodec;
        if (audioCodec != kCodecNone) format.audio = kEngineSoundLayout;
        format.bufferLimitMs = kNoQueueLimit;
        format.listener = &pipelineEvents_;
        format.ownerSink = static_cast<PictureFactory*>(pool_.get());
        format.decodeMode = DecodePipeline::kDecodeModeEngine;
        // The output's decoders first (a hardware one of its own), the engine's after.
        pipeline_->SetDecoderProvider(decoders_);
        StreamOutputInfo out;
        const bool made = pipeline_->Configure(format, out);
        const bool soundOk = audioCodec == kCodecNone || (out.audioSampleRate > 0 && out.audioChannels >= 1 &&
                                                          out.audioChannels <= 2 && out.audioBytesPerSample == 2);
        if (made && soundOk) {
            pipelineVideo_ = videoCodec != kCodecNone;
            pipelineSound_ = audioCodec != kCodecNone;
            pcmFormat_ = AudioFormatLayout{out.audioSampleRate, out.audioChannels, out.audioBytesPerSample, 0, audioCodec};
            pcmRate_ = pipelineSound_ ? out.audioSampleRate : 0;
            // The sound and the pictures before a seek's target are decoded, not played.
            pipeline_->Flush(showFrom_ != INT64_MIN ? showFrom_ : media::kTimeNotSet);
            drainRequested_ = false;
            pictureShown_ = false;
            return true;
        }
        engine->DestroyComponent(pipeline_);
        pipeline_ = nullptr;
        // Sound the engine cannot play: the pictures alone, the sound goes as samples.
        if (audioCodec == kCodecNone || videoCodec == kCodecNone) return false;
        audioCodec = kCodecNone;
    }
}

namespace {

bool DecodableVideo(const MediaSample* s) {
    return s->kind == kMediaVideo && (s->sampleType == kSampleAVCConfig || IsPicture(s)) &&
           // A sample whose parser named no codec is taken for H.264, the only video the
           // streams carry.
           (s->videoCodec == kCodecH264 || s->videoCodec == 0);
}

bool DecodableSound(const MediaSample* s) {
    return s->kind == kMediaAudio &&
           (s->sampleType == kSampleAACConfig || (s->sampleType == kSampleAudioFrame && s->audioCodec == kCodecAAC));
}

}  // namespace

bool Presenter::EngineDecodes(PresenterOutput* output, const MediaSample* s) {
    if (!output) return false;
    return DecodableVideo(s) ? output->TakesPictures() : DecodableSound(s) && output->TakesSound();
}

bool Presenter::PipelineTakes(bool video) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    return pipeline_ && !pipelineFailed_ && (video ? pipelineVideo_ : pipelineSound_);
}

bool Presenter::DecodeSample(PresenterOutput* output, MediaSample* s, AudioFormatLayout* soundFormat) {
    if (!engine || !EngineDecodes(output, s)) return false;
    const bool video = DecodableVideo(s);
    const bool sound = !video;
    bool h264, aac;
    {
        std::lock_guard<std::mutex> state(lock_);
        h264 = sawH264_;
        aac = sawAac_;
    }
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (pipelineFailed_) return false;
        if (!pipeline_) {
            const uint32_t v = (video || h264) && output->TakesPictures() ? kCodecH264 : kCodecNone;
            const uint32_t a = (sound || aac) && output->TakesSound() ? kCodecAAC : kCodecNone;
            provider_ = output->PictureProvider();
            decoders_ = output->VideoDecoders();
            if (!NewStreamLocked(v, a)) {
                pipelineFailed_ = true;
                return false;
            }
        }
        if (video ? !pipelineVideo_ : !pipelineSound_) return false;
        if (s->sampleType == kSampleAACConfig && SameAsLast(soundConfig_, *s)) return true;
        if (s->sampleType == kSampleAVCConfig && SameAsLast(videoConfig_, *s)) return true;
        s->AddRef();
        (video ? pendingVideo_ : pendingAudio_).push_back(s);
        SubmitPendingLocked();
        if (sound && soundFormat) *soundFormat = pcmFormat_;
    }
    return true;
}

void Presenter::SubmitPendingLocked() {
    for (auto* pending : {&pendingVideo_, &pendingAudio_}) {
        size_t taken = 0;
        while (taken < pending->size() && pipeline_->Submit((*pending)[taken], true)) ++taken;
        pending->erase(pending->begin(), pending->begin() + ptrdiff_t(taken));
    }
}

void Presenter::ReleaseCandidateLocked() {
    if (!hasCandidate_) return;
    if (pipeline_) pipeline_->ReleaseVideoFrame(candidate_);
    candidate_ = media::VideoFrame{};
    hasCandidate_ = false;
}

std::vector<int64_t> Presenter::ServicePipeline(PresenterOutput* output, bool drain, int64_t clock, bool* soundEnded,
                                                int64_t* next) {
    std::vector<int64_t> shown;
    *soundEnded = false;
    if (next) *next = INT64_MAX;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (!pipeline_) return shown;
        SubmitPendingLocked();
        if (drain && pendingVideo_.empty() && pendingAudio_.empty() && !drainRequested_) {
            // The pictures held back for reordering come out too.
            drainRequested_ = true;
            pipeline_->SignalEndOfStream();
            *soundEnded = pipelineSound_;
        }
        if (clock != INT64_MIN && pipelineVideo_) {
            media::VideoFrame frame;
            while (pipeline_->GetVideoFrame(clock, frame, false)) {
                if (!frame.picture) {
                    pipeline_->ReleaseVideoFrame(frame);
                } else if (frame.time < showFrom_) {
                    ReleaseCandidateLocked();
                    candidate_ = frame;
                    hasCandidate_ = true;
                } else {
                    if (hasCandidate_) ++dropped_;
                    ReleaseCandidateLocked();
                    showFrom_ = INT64_MIN;
                    if (output) output->PresentPicture(frame.picture, frame.time);
                    shown.push_back(frame.time);
                    pictureShown_ = true;
                    pipeline_->ReleaseVideoFrame(frame);
                }
                frame = media::VideoFrame{};
            }
            media::TimeStamp coming;
            const bool more = pipeline_->GetNextFrameTime(&coming);
            // The stream ended before the target: its last picture shows.
            if (hasCandidate_ && drainRequested_ && !more) {
                if (output) output->PresentPicture(candidate_.picture, candidate_.time);
                shown.push_back(candidate_.time);
                pictureShown_ = true;
                ReleaseCandidateLocked();
                showFrom_ = INT64_MIN;
            }
            if (more && next) *next = coming;
        }
    }
    return shown;
}

bool Presenter::ReadPcm(AudioReadRequest& request) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!pipeline_ || !pipelineSound_) return false;
    // With pictures, the sound waits for the first of them, so that it does not run ahead of
    // a picture still being decoded (unless the stream drains without one).
    if (pipelineVideo_ && !pictureShown_ && !drainRequested_) return false;
    return pipeline_->GetAudio(request);
}

uint32_t Presenter::BufferedPcmBytes() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    return pipeline_ && pipelineSound_ ? pipeline_->BufferedAudioBytes() : 0;
}

uint32_t Presenter::DroppedPictures() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    DecodeStatistics stats{};
    if (pipeline_) pipeline_->GetStatistics(stats);
    return dropped_ + stats.droppedPictures;
}

void Presenter::FlushPipeline(int64_t showFrom) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    for (auto* pending : {&pendingVideo_, &pendingAudio_}) {
        for (MediaSample* s : *pending) s->Release();
        pending->clear();
    }
    ReleaseCandidateLocked();
    showFrom_ = showFrom;
    soundConfig_.clear();
    videoConfig_.clear();
    if (pipeline_) pipeline_->Flush(showFrom != INT64_MIN ? showFrom : media::kTimeNotSet);
    drainRequested_ = false;
    pictureShown_ = false;
}

void Presenter::DropPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    for (auto* pending : {&pendingVideo_, &pendingAudio_}) {
        for (MediaSample* s : *pending) s->Release();
        pending->clear();
    }
    ReleaseCandidateLocked();
    if (pipeline_) engine->DestroyComponent(pipeline_);
    pipeline_ = nullptr;
    pipelineVideo_ = pipelineSound_ = false;
    pcmRate_ = 0;
    pipelineFailed_ = false;
    soundConfig_.clear();
    videoConfig_.clear();
    // The pool outlives its pipelines (it keeps their pictures for the next).
}
