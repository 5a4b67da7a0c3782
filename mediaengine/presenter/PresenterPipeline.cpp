// The presenter's decode pipeline: when its output takes pictures (and sound), the H.264 (and
// AAC) samples go to one DecodePipeline the presenter makes for the stream, a little before
// they are due, whose video decoder gets its pictures from the presenter's FramePool. Each
// picture goes to the output when the presenter's clock reaches it (the pipeline's picture
// queue drops those the clock passed); the output pulls the PCM.
#include <algorithm>
#include <cstring>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/engine/VideoBuffer.h"
#include "mediaengine/engine/DecoderQueryHooks.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/Presenter.h"

namespace {

// The most a pipeline's queues hold, ms, however long the buffer time.
constexpr int32_t kMostQueueMs = 3000;
// The engine's AAC decoder delivers 44.1 kHz stereo 16-bit whatever the stream codes.
constexpr AudioLayout kEngineSoundLayout{44100, 2, 2};

bool IsPicture(const MediaSample* s) { return s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame; }

// Whether the sample's bytes are those kept in last; else they are kept.
bool SameAsLast(std::vector<uint8_t>& last, const MediaSample& s) {
    if (last.size() == size_t(s.size) && std::memcmp(last.data(), s.data, size_t(s.size)) == 0) return true;
    last.assign(s.data, s.data + s.size);
    return false;
}

// Codec ids a candidate lists at most on each side.
constexpr int32_t kListedCodecs = 16;
// Bit 0 of the capabilities' word: the candidate can take the stream as a whole.
constexpr int32_t kTakesWholeStream = 1;

// Whether a list of codec ids has the stream's codec; a side without a track needs none.
bool Lists(const uint32_t* ids, int32_t count, uint32_t codec) {
    if (codec == kCodecNone) return true;
    for (int32_t i = 0; i < count; ++i)
        if (ids[i] == codec) return true;
    return false;
}

}  // namespace

void Presenter::DestroyPipelineLocked(IDecoder* pipeline) { DestroyEngineDecoder(engine, pipeline); }

bool Presenter::TakeExternalLocked(IDecoder* candidate, uint32_t videoCodec, uint32_t audioCodec) {
    uint32_t videoIds[kListedCodecs], audioIds[kListedCodecs];
    DecoderCapabilities caps{videoIds, kListedCodecs, 0, audioIds, kListedCodecs, 0, 0, false};
    const bool answered = candidate->GetCapabilities(static_cast<PictureFactory*>(pool_.get()), caps);
    const bool fits = answered && Lists(videoIds, std::min(caps.videoCount, kListedCodecs), videoCodec) &&
                      Lists(audioIds, std::min(caps.audioCount, kListedCodecs), audioCodec) &&
                      (caps.word & kTakesWholeStream);
    EngineStreamFormat format;
    format.videoCodec = videoCodec;
    format.audioCodec = audioCodec;
    format.listener = &reports_;
    format.ownerSink = static_cast<PictureFactory*>(pool_.get());
    format.bufferLimitMs = streamLimitMs_;
    // It keeps its own clock and queues.
    format.decodeMode = DecodePipeline::kDecodeModeRefused;
    StreamOutputInfo out;
    reports_.Reset();
    if (!fits || (candidate->SetDecoderProvider(decoders_), !candidate->Configure(format, out))) {
        DestroyPipelineLocked(candidate);
        return false;
    }
    pipeline_ = candidate;
    streamFormat_ = format;
    external_ = true;
    pipelineVideo_ = videoCodec != kCodecNone;
    pipelineSound_ = audioCodec != kCodecNone;
    // Its sound is its own: nothing is pulled from it.
    pcmFormat_ = AudioFormatLayout{};
    pcmRate_ = 0;
    PipelineTakenLocked(out);
    return true;
}

void Presenter::PipelineTakenLocked(const StreamOutputInfo& out) {
    // The engine keeps what the new pipeline's decoders accept, for the streamer's check of
    // the configurations to come (answers of 0 leave the engine's as they are).
    DecoderQueryHooks hooks(pipeline_);
    engine->LoadDecoderHooks(&hooks);
    // The sound and the pictures before a seek's target are decoded, not played.
    pipeline_->Flush(showFrom_ != INT64_MIN ? showFrom_ : media::kTimeNotSet);
    drainRequested_ = false;
    pictureShown_ = false;
    firstFrameSpan_ = true;
    // A new pipeline's decoders are told once its first picture is on screen.
    videoKind_ = out.videoDecoderKind;
    modesChanged_ = true;
    pipelineHeld_ = false;
    // (A pipeline playing by itself plays its own sound, whatever its codec.)
    pipelineSoundCodec_ = pipelineSound_ && !external_ ? streamFormat_.audioCodec : 0;
    if (pipelineSound_) pipeline_->SetVolume(uint8_t(volume_ & 0xFF));
    // With queues of a limit it waits until playing starts.
    if (streamLimitMs_ != 0) HoldPipelineLocked();
    // Slow motion set before: a pipeline that plays by itself plays at its rate when it can.
    if (external_ && streamSlowRate_ > 0 && pipeline_->CanSetRate(streamSlowRate_))
        pipeline_->SetRate(true, streamSlowRate_);
}

void Presenter::HoldPipelineLocked() {
    if (!pipeline_ || pipelineHeld_) return;
    pipeline_->OnStartupLatencySet();
    pipelineHeld_ = true;
}

void Presenter::ReleaseHeldPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!pipeline_ || !external_ || !pipelineHeld_) return;
    pipeline_->QueryReady();
    pipelineHeld_ = false;
}

void Presenter::HoldPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    HoldPipelineLocked();
}

bool Presenter::ExternalTime(int64_t* time) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!pipeline_ || !external_) return false;
    const media::TimeStamp t = pipeline_->GetPlaybackTime();
    // The end marker leaves the position where it is.
    *time = t == media::kEndReached || t == media::kNoTime || t < 0 ? INT64_MIN : t;
    return true;
}

bool Presenter::ExternalDrained() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    // A stream change's drain is not the stream's end.
    return pipeline_ && external_ && drainRequested_ && !streamChange_ && reports_.Drained();
}

bool Presenter::NewStreamLocked(PresenterOutput* output, uint32_t videoCodec, uint32_t audioCodec) {
    TraceSpan span(tracer_, "presenter.newStream", nullptr);
    if (!pool_) pool_ = std::make_unique<FramePool>(engine);
    pool_->SetProvider(provider_);
    // The output's decoder of the whole stream first, then the hardware's (unless the host
    // declined it), then the engine's pipeline, whatever it lists.
    if (IDecoder* own = output ? output->CreateDecoder(videoCodec) : nullptr)
        if (TakeExternalLocked(own, videoCodec, audioCodec)) return true;
    if (EngineComponent* made = useHardwareDecoder_ ? engine->CreateComponent(kHardwareStreamDecoder) : nullptr) {
        if (auto* hardware = dynamic_cast<IDecoder*>(made)) {
            if (TakeExternalLocked(hardware, videoCodec, audioCodec)) return true;
        } else {
            engine->DestroyComponent(made);
        }
    }
    external_ = false;
    for (;;) {
        auto* pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        pipeline_ = pipeline;
        if (!pipeline_) return false;
        EngineStreamFormat format;
        format.videoCodec = videoCodec;
        format.audioCodec = audioCodec;
        if (audioCodec != kCodecNone) format.audio = kEngineSoundLayout;
        format.bufferLimitMs = streamLimitMs_;
        format.listener = &reports_;
        format.ownerSink = static_cast<PictureFactory*>(pool_.get());
        format.decodeMode = DecodePipeline::kDecodeModeEngine;
        // The output's decoders first (a hardware one of its own), the engine's after.
        pipeline_->SetDecoderProvider(decoders_);
        StreamOutputInfo out;
        reports_.Reset();
        const bool made = pipeline_->Configure(format, out);
        const bool soundOk = audioCodec == kCodecNone || (out.audioSampleRate > 0 && out.audioChannels >= 1 &&
                                                          out.audioChannels <= 2 && out.audioBytesPerSample == 2);
        if (made && soundOk) {
            streamFormat_ = format;
            pipelineVideo_ = videoCodec != kCodecNone;
            pipelineSound_ = audioCodec != kCodecNone;
            pcmFormat_ = AudioFormatLayout{out.audioSampleRate, out.audioChannels, out.audioBytesPerSample, 0, audioCodec};
            pcmRate_ = pipelineSound_ ? out.audioSampleRate : 0;
            PipelineTakenLocked(out);
            return true;
        }
        engine->DestroyComponent(pipeline);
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
    if (!engine) return false;
    if (s->kind == kMediaAudio && s->sampleType == kSampleAudioFrame && pipelineSoundCodec_ != 0) {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (NewSoundCodecLocked(s)) return true;
    }
    if (!EngineDecodes(output, s)) return false;
    const bool video = DecodableVideo(s);
    const bool sound = !video;
    bool h264, aac;
    uint32_t limit;
    float slow;
    {
        std::lock_guard<std::mutex> state(lock_);
        h264 = sawH264_;
        aac = sawAac_;
        limit = uint32_t(std::min(bufferMs_, kMostQueueMs));
        slow = trickRate_ > 0 && trickRate_ < 1 ? trickRate_ : 0;
    }
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (pipelineFailed_) return false;
        if (!pipeline_) {
            const uint32_t v = (video || h264) && output->TakesPictures() ? kCodecH264 : kCodecNone;
            const uint32_t a = (sound || aac) && output->TakesSound() ? kCodecAAC : kCodecNone;
            provider_ = output->PictureProvider();
            decoders_ = output->VideoDecoders();
            streamLimitMs_ = limit;
            streamSlowRate_ = slow;
            if (!NewStreamLocked(output, v, a)) {
                PipelineFailedLocked();
                return false;
            }
        }
        if (video ? !pipelineVideo_ : !pipelineSound_) return false;
        if (s->sampleType == kSampleAACConfig || s->sampleType == kSampleAVCConfig) {
            std::vector<uint8_t>& last = video ? videoConfig_ : soundConfig_;
            const bool hadOne = !last.empty();
            if (SameAsLast(last, *s)) return true;
            if (hadOne && !streamChange_ && !FollowFormatLocked(video, s->time)) streamChange_ = changePending_ = true;
            if (sound) {
                s->AddRef();
                if (streamSoundConfig_) streamSoundConfig_->Release();
                streamSoundConfig_ = s;
            }
        }
        s->AddRef();
        (streamChange_ ? nextStream_ : video ? pendingVideo_ : pendingAudio_).push_back(s);
        SubmitPendingLocked();
        // An external pipeline plays its own sound.
        if (sound && soundFormat && !external_) *soundFormat = pcmFormat_;
    }
    return true;
}

bool Presenter::NewSoundCodecLocked(MediaSample* s) {
    if (!pipeline_ || external_ || pipelineFailed_ || !pipelineSound_) return false;
    const uint32_t codec = s->audioCodec;
    if (codec == kCodecUnknown || codec == kCodecNone) return false;
    if (!streamChange_ || nextSoundCodec_ == 0) {
        if (codec == streamFormat_.audioCodec) return false;
        // The engine's pipeline decodes no other sound the streams carry (of those its audio
        // decoder takes, AAC is the only one they bring), so a new pipeline takes the stream
        // from here, once the old one's pictures and sound are out.
        nextSoundCodec_ = codec;
        streamChange_ = true;
        changePending_ = true;
    }
    s->AddRef();
    nextStream_.push_back(s);
    return true;
}

bool Presenter::FollowFormatLocked(bool video, int64_t time) {
    uint32_t videoIds[kListedCodecs], audioIds[kListedCodecs];
    DecoderCapabilities caps{videoIds, kListedCodecs, 0, audioIds, kListedCodecs, 0, 0, false};
    if (!pipeline_->GetCapabilities(static_cast<PictureFactory*>(pool_.get()), caps) ||
        !Lists(videoIds, std::min(caps.videoCount, kListedCodecs), streamFormat_.videoCodec) ||
        !Lists(audioIds, std::min(caps.audioCount, kListedCodecs), streamFormat_.audioCodec))
        return false;
    if (!pipeline_->Reconfigure(streamFormat_)) return false;
    if (!video && !pipeline_->ConfirmFormatChange(true)) return false;
    MediaSample* marker =
        CreateMediaSample(engine->GetBufferPool(), video ? kMediaVideo : kMediaAudio,
                          video ? kSampleVideoFormatChange : kSampleAudioFormatChange, time, nullptr, 0);
    if (!marker) return false;
    marker->videoCodec = streamFormat_.videoCodec;
    marker->audioCodec = streamFormat_.audioCodec;
    // Ahead of the configuration; a pipeline that refuses it for now is offered it again.
    (video ? pendingVideo_ : pendingAudio_).push_back(marker);
    return true;
}

bool Presenter::StreamChangeDueLocked() {
    if (!streamChange_ || !pipeline_ || !drainRequested_) return false;
    // Its sound is heard to the end first.
    if (!pipelineVideo_) return !pipelineSound_ || reports_.Drained();
    media::TimeStamp coming;
    // Every picture it decoded was shown (or the clock passed it).
    return reports_.Drained() && !hasCandidate_ && !pipeline_->GetNextFrameTime(&coming);
}

void Presenter::ChangeStream(PresenterOutput* output) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!StreamChangeDueLocked()) return;
    const uint32_t video = pipelineVideo_ ? streamFormat_.videoCodec : uint32_t(kCodecNone);
    uint32_t audio = pipelineSound_ ? streamFormat_.audioCodec : uint32_t(kCodecNone);
    // Sound of a new codec: the engine's pipeline decodes it only when it is AAC.
    if (nextSoundCodec_ != 0)
        audio = nextSoundCodec_ == kCodecAAC && output && output->TakesSound() ? uint32_t(kCodecAAC)
                                                                            : uint32_t(kCodecNone);
    const bool hadSound = pipelineSound_;
    nextSoundCodec_ = 0;
    changePending_ = false;
    std::vector<MediaSample*> next;
    next.swap(nextStream_);
    streamChange_ = false;
    ReleasePipelineLocked();
    soundEndedByChange_ = hadSound;
    // Nothing left that the engine decodes: what came goes to the output as it is.
    if (video == kCodecNone && audio == kCodecNone) {
        returned_.insert(returned_.end(), next.begin(), next.end());
        return;
    }
    if (!output || !NewStreamLocked(output, video, audio)) {
        // What is left goes to the output as it is, as after a failure of the first pipeline.
        PipelineFailedLocked();
        returned_.insert(returned_.end(), next.begin(), next.end());
        return;
    }
    soundEndedByChange_ = hadSound && !pipelineSound_;
    // The new pipeline's sound starts from the configuration in force unless the change
    // brought its own.
    const auto firstSound = std::find_if(next.begin(), next.end(), [](const MediaSample* s) { return s->kind == kMediaAudio; });
    if (pipelineSound_ && streamSoundConfig_ &&
        (firstSound == next.end() || (*firstSound)->sampleType != kSampleAACConfig)) {
        streamSoundConfig_->AddRef();
        pendingAudio_.push_back(streamSoundConfig_);
    }
    for (MediaSample* s : next) {
        if ((s->kind == kMediaAudio ? pipelineSound_ : pipelineVideo_))
            (s->kind == kMediaAudio ? pendingAudio_ : pendingVideo_).push_back(s);
        else
            returned_.push_back(s);
    }
    // Playing goes on: a pipeline playing by itself is not held.
    if (external_ && pipelineHeld_ && state_ == kPlayPlaying) {
        pipeline_->QueryReady();
        pipelineHeld_ = false;
    }
    SubmitPendingLocked();
}

void Presenter::ForgetStreamChangeLocked() {
    for (auto* samples : {&nextStream_, &returned_}) {
        for (MediaSample* s : *samples) s->Release();
        samples->clear();
    }
    streamChange_ = false;
    nextSoundCodec_ = 0;
    changePending_ = false;
    soundEndedByChange_ = false;
    if (streamSoundConfig_) streamSoundConfig_->Release();
    streamSoundConfig_ = nullptr;
}

void Presenter::TakeBackReturned() {
    std::vector<MediaSample*> back;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        back.swap(returned_);
    }
    if (back.empty()) return;
    std::lock_guard<std::mutex> l(lock_);
    // They came before whatever is held now.
    for (auto it = back.rbegin(); it != back.rend(); ++it) ((*it)->kind == kMediaAudio ? audio_ : video_).push_front(*it);
}

void Presenter::PipelineFailedLocked() {
    pipelineFailed_ = true;
    // A decoder that found the stream's profile beyond it says so; any other failure is the
    // decoders'.
    decoderFailure_ =
        reports_.PendingErrorCode() == kVideoProfileNotSupported ? kVideoProfileNotSupported : kDecoderFailed;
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
                                                int64_t* next, bool firstOnly) {
    std::vector<int64_t> shown;
    *soundEnded = false;
    if (next) *next = INT64_MAX;
    bool change;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        change = StreamChangeDueLocked();
    }
    if (change) {
        // Not while a seek voids what is held.
        std::lock_guard<std::recursive_mutex> feeding(feedLock_);
        // Its sound goes with it (the chain connects again to the next one's).
        StopAudio();
        ChangeStream(output);
        TakeBackReturned();
        bool pictures;
        {
            std::lock_guard<std::mutex> l(pipelineLock_);
            *soundEnded = soundEndedByChange_;
            soundEndedByChange_ = false;
            pictures = pipeline_ && pipelineVideo_ && !external_;
        }
        if (pictures) {
            std::lock_guard<std::mutex> l(lock_);
            StandForNewPipelineLocked();
        }
    }
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (!pipeline_) return shown;
        SubmitPendingLocked();
        if ((drain || streamChange_) && pendingVideo_.empty() && pendingAudio_.empty() && !drainRequested_) {
            // The pictures held back for reordering come out too.
            drainRequested_ = true;
            pipeline_->SignalEndOfStream();
            // (A stream change's sound goes on in the next pipeline.)
            *soundEnded = *soundEnded || (pipelineSound_ && !streamChange_);
        }
        if (clock != INT64_MIN && pipelineVideo_) {
            media::VideoFrame frame;
            // A new position's first picture is taken whatever its time, and alone.
            while ((!firstOnly || shown.empty()) && pipeline_->GetVideoFrame(clock, frame, firstOnly)) {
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
                    NoteOnScreenLocked(frame.picture);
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
                NoteOnScreenLocked(candidate_.picture);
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
    if (!pipeline_ || !pipelineSound_ || external_) return false;
    // With pictures, the sound waits for the first of them, so that it does not run ahead of
    // a picture still being decoded (unless the stream drains without one, or plays a stretch
    // of sound alone, which has none to wait for).
    if (pipelineVideo_ && !pictureShown_ && !drainRequested_ && !audioOnly_) return false;
    return pipeline_->GetAudio(request);
}

uint32_t Presenter::BufferedPcmBytes() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    auto* engineOwn = dynamic_cast<DecodePipeline*>(pipeline_);
    return engineOwn && pipelineSound_ ? engineOwn->BufferedAudioBytes() : 0;
}

uint32_t Presenter::DroppedPictures() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    DecodeStatistics stats{};
    if (pipeline_) pipeline_->GetStatistics(stats);
    return dropped_ + stats.droppedPictures;
}

void Presenter::NoteOnScreenLocked(VideoBuffer* picture) {
    if (!picture) return;
    shownWidth_ = picture->GetDisplayWidth();
    shownHeight_ = picture->GetDisplayHeight();
    // A picture of the output's own (a texture, a surface) is drawn by its hardware.
    shownOwnKind_ = picture->GetKind() != 0;
    shownSinceReport_ = true;
}

void Presenter::FlushPipeline(int64_t showFrom) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    // What the pipeline said of the old position is void.
    reports_.Reset();
    for (auto* pending : {&pendingVideo_, &pendingAudio_}) {
        for (MediaSample* s : *pending) s->Release();
        pending->clear();
    }
    ReleaseCandidateLocked();
    ForgetStreamChangeLocked();
    showFrom_ = showFrom;
    soundConfig_.clear();
    videoConfig_.clear();
    if (pipeline_) pipeline_->Flush(showFrom != INT64_MIN ? showFrom : media::kTimeNotSet);
    drainRequested_ = false;
    pictureShown_ = false;
    // A new position: a pipeline with queues of a limit waits until playing starts again.
    if (streamLimitMs_ != 0) HoldPipelineLocked();
}

void Presenter::ReleasePipelineLocked() {
    ReleaseCandidateLocked();
    DestroyPipelineLocked(pipeline_);
    pipeline_ = nullptr;
    external_ = false;
    pipelineHeld_ = false;
    pipelineVideo_ = pipelineSound_ = false;
    pipelineSoundCodec_ = 0;
    pcmRate_ = 0;
}

void Presenter::DropPipeline() {
    std::lock_guard<std::mutex> l(pipelineLock_);
    for (auto* pending : {&pendingVideo_, &pendingAudio_}) {
        for (MediaSample* s : *pending) s->Release();
        pending->clear();
    }
    ForgetStreamChangeLocked();
    ReleasePipelineLocked();
    pipelineFailed_ = false;
    soundConfig_.clear();
    videoConfig_.clear();
    // The pool outlives its pipelines (it keeps their pictures for the next).
}
