#include "mediaengine/presenter/Presenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/ID3TagReader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/PCMAudioSink.h"
#include "mediaengine/presenter/PresenterPcmPull.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/streaming/CueTag.h"

namespace {

// The entries of an ID3 tag go into a dictionary like the manifest's tags, names repeating.
class DictionaryEntries : public MetadataSink {
public:
    explicit DictionaryEntries(Metadata* dictionary) : dictionary_(dictionary) {}
    bool Add(const UTF8String& name, const UTF8String& value) override {
        return Metadata::SetValue(dictionary_, name, value);
    }

private:
    Metadata* dictionary_;
};

// A tag of timed metadata is told as a dictionary marked as ID3 once it gave an entry; a
// damaged one tells what it held before the damage, an empty one nothing.
void TellID3Tag(const MediaSample* s, const std::vector<PresenterEvents*>& events) {
    if (!s->data || s->size <= 0) return;
    Metadata* dictionary = new Metadata;
    DictionaryEntries entries(dictionary);
    ReadID3Tag(&entries, s->data, s->size);
    if (dictionary->Count() > 0) {
        Metadata::SetValue(dictionary, UTF8String("_dictionaryType"), UTF8String("ID3"));
        for (PresenterEvents* e : events) e->OnDictionaryData(dictionary, s->time);
    }
    dictionary->Release();
}

bool IsAudio(const MediaSample* s) { return s->sampleType == kSampleAudioFrame || s->sampleType == kSampleAACConfig; }

bool IsVideo(const MediaSample* s) {
    return s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame || s->sampleType == kSampleAVCConfig;
}

bool IsData(const MediaSample* s) {
    return s->sampleType == kSampleCaptionData || s->sampleType == kSampleWebVTTDocument ||
           s->sampleType == kSampleTimedMetadata || s->sampleType == kSampleScriptData ||
           s->sampleType == kSampleMetadataObject ||
           // The streamer sends a switch on each of its tracks; the data track's speaks for all.
           (s->sampleType == kSampleProfileSwitch && s->kind == kMediaData);
}

// Each track goes out in the order it came (its decoding order), each sample once its time
// came: the streamer puts sample times on the timeline and leaves decoding times as the
// container had them.
int64_t DueTime(const MediaSample* s) { return s->time; }

// A switch to a rendition or period of sound alone.
bool AudioOnlySwitch(const MediaSample* s) {
    if (s->sampleType != kSampleProfileSwitch) return false;
    if (s->flags & kSampleFlagAudioOnly) return true;
    ProfileChangeRecord r;
    if (!s->data || s->size < int32_t(sizeof r)) return false;
    std::memcpy(&r, s->data, sizeof r);
    return r.audioOnly != 0;
}

}  // namespace

// When a picture's sample goes to the presenter's pipeline: by its decoding time on the
// timeline, so that a picture decoded after those it shows before is fed in time for them.
int64_t Presenter::FeedTime(const MediaSample* s) {
    // The streamer moves a sample's time onto the timeline (by extra) and leaves the container's
    // decoding time as it was.
    constexpr int64_t kMostReorderNs = 1000000000;
    const int64_t decode = s->extra + s->decodeTime;
    return s->decodeTime && decode <= s->time && s->time - decode < kMostReorderNs ? decode : s->time;
}

Presenter::Presenter(IEngine* e) : pcmPull_(std::make_unique<PresenterPcmPull>(this)) {
    engine = e;
    type = kPresenter;
    heartbeatThread_.Create();
}

Presenter::~Presenter() {
    StopHeartbeat();
    StopAudio();
    DropPipeline();
    // An output still set may be gone by now: its pictures are not given back to it.
    if (pool_) pool_->SetProvider(nullptr);
    {
        std::lock_guard<std::mutex> l(lock_);
        for (PCMAudioSink* s : sinks_) s->SetPresenter(nullptr);
        ReleaseQueuesLocked();
    }
    heartbeatThread_.Destroy();
}

void Presenter::AttachAudioSinks(const std::vector<PCMAudioSink*>& sinks) {
    {
        std::lock_guard<std::mutex> l(lock_);
        for (PCMAudioSink* s : sinks_) s->SetPresenter(nullptr);
        sinks_ = sinks;
        for (PCMAudioSink* s : sinks_) s->SetPresenter(this);
    }
    if (!sinks.empty()) SetPlaybackRate(sinks.front()->PlaybackRate());
}

void Presenter::SetPlaybackRate(float rate) {
    PresenterOutput* out;
    {
        std::lock_guard<std::mutex> l(lock_);
        const double next = rate == rate && rate > 0 ? double(rate) : 1.0;
        if (next == rate_) return;
        // The media time reached so far stays; it runs on at the new rate.
        if (clockSet_ && clockRunning_) {
            const int64_t now = Now();
            originMedia_ = ClockLocked(now);
            originWall_ = now;
        }
        rate_ = next;
        out = output_;
    }
    if (out) out->SetPlaybackRate(float(rate_));
}

float Presenter::PlaybackRate() {
    std::lock_guard<std::mutex> l(lock_);
    return float(rate_);
}

void Presenter::SetClock(ClockReader reader, void* context) {
    std::lock_guard<std::mutex> l(wakeLock_);
    clockContext_ = context;
    clockReader_ = reader;
}

int64_t Presenter::Now() const {
    if (ClockReader reader = clockReader_) return reader(clockContext_.load());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t Presenter::ClockLocked(int64_t now) const {
    if (!clockSet_) return seekTarget_ != INT64_MIN ? seekTarget_ : 0;
    return clockRunning_ ? originMedia_ + int64_t(double(now - originWall_) * rate_) : originMedia_;
}

void Presenter::SetStateLocked(int32_t state, std::vector<int32_t>& changes) {
    if (state == state_) return;
    state_ = state;
    changes.push_back(state);
}

void Presenter::ReleaseQueuesLocked() {
    picturesAhead_.clear();
    latestVideo_ = INT64_MIN;
    rebufferRequested_ = false;
    ReleaseBehindLocked();
    for (auto* q : {&audio_, &video_, &data_}) {
        for (MediaSample* s : *q) s->Release();
        q->clear();
    }
}

bool Presenter::HasMediaLocked() const { return !audio_.empty() || !video_.empty(); }

bool Presenter::AudioOnlySwitchHeldLocked() const {
    return std::any_of(data_.begin(), data_.end(), [](const MediaSample* d) { return AudioOnlySwitch(d); });
}

int64_t Presenter::SoundChangeAtLocked() const {
    const uint32_t codec = pipelineSoundCodec_;
    if (codec == 0 || changePending_ || audio_.empty()) return INT64_MIN;
    const MediaSample* s = audio_.front();
    if (s->sampleType != kSampleAudioFrame || s->audioCodec == kCodecUnknown || s->audioCodec == kCodecNone ||
        uint32_t(s->audioCodec) == codec)
        return INT64_MIN;
    return s->time;
}

// The pictures reached the change once the head of theirs is a configuration (a new rendition
// starts with one) or not earlier than the change.
bool Presenter::SoundChangeWaitsLocked(int64_t changeAt) const {
    return changeAt != INT64_MIN && !video_.empty() && video_.front()->sampleType != kSampleAVCConfig &&
           DueTime(video_.front()) < changeAt;
}

bool Presenter::PicturesWaitForSoundChangeLocked(int64_t changeAt) const {
    return changeAt != INT64_MIN && !video_.empty() && !SoundChangeWaitsLocked(changeAt);
}

int64_t Presenter::LastQueuedTimeLocked() const {
    int64_t last = INT64_MIN;
    if (!audio_.empty()) last = std::max(last, audio_.back()->time);
    if (!video_.empty()) last = std::max(last, DueTime(video_.back()));
    return last;
}

void Presenter::Report(const std::vector<int32_t>& states, int32_t bufferLevel) {
    std::vector<PresenterEvents*> events;
    {
        std::lock_guard<std::mutex> l(lock_);
        events = events_;
    }
    for (PresenterEvents* e : events) {
        for (int32_t s : states) e->OnPlayState(s);
        if (bufferLevel) e->OnBufferState(bufferLevel);
    }
}

void Presenter::AddEventListener(PresenterEvents* events) {
    std::lock_guard<std::mutex> l(lock_);
    if (std::find(events_.begin(), events_.end(), events) == events_.end()) events_.push_back(events);
}

void Presenter::RemoveEventListener(PresenterEvents* events) {
    std::lock_guard<std::mutex> l(lock_);
    events_.erase(std::remove(events_.begin(), events_.end(), events), events_.end());
}

void Presenter::SetOutput(PresenterOutput* output) {
    PresenterOutput* old;
    bool decoding;
    {
        std::lock_guard<std::mutex> l(lock_);
        old = output_;
    }
    if (old == output) return;
    SuspendIfIdle();
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        decoding = pipeline_ != nullptr;
    }
    {
        // Not while the heartbeat hands the old output a picture (it takes these in this order).
        ++outputWanted_;
        std::unique_lock<std::mutex> using_(outputLock_);
        --outputWanted_;
        std::lock_guard<std::recursive_mutex> feeding(feedLock_);
        if (decoding) {
            std::lock_guard<std::mutex> l(lock_);
            if (clockSet_) originMedia_ = ClockLocked(Now());
            clockRunning_ = false;
        }
        // The old output's pipeline and pictures go; the new one's come from its own provider.
        if (decoding) LetPipelineGo(old);
        {
            std::lock_guard<std::mutex> l(pipelineLock_);
            if (pool_) {
                pool_->Flush();
                pool_->SetProvider(output ? output->PictureProvider() : nullptr);
            }
        }
        std::lock_guard<std::mutex> l(lock_);
        output_ = output;
    }
    WakeHeartbeat();
    if (decoding || Suspended()) {
        const bool suspended = Suspended();
        RebuildAtPosition();
        StreamSource* source;
        {
            std::lock_guard<std::mutex> l(lock_);
            source = source_;
        }
        if (suspended && source) source->ResumeDownloads();
        WakeHeartbeat();
    }
}

int32_t Presenter::Play() {
    TraceSpan span(tracer_, "presenter.play", nullptr);
    EndTrickPlayInternal(kTrickEndPlay);
    StreamSource* source;
    std::vector<int32_t> changes;
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        if (!source) return kInvalidOperation;
        playRequested_ = true;
        // The caller reported buffering; playing starts once enough is held.
        if (state_ != kPlayPlaying) state_ = kPlayBuffering;
    }
    source->SetPlayState(2);
    if (PresenterOutput* out = output_) out->Pause(false);
    EnsureHeartbeat();
    return kSuccess;
}

int32_t Presenter::Pause() {
    TraceSpan span(tracer_, "presenter.pause", nullptr);
    EndTrickPlayInternal(kTrickEndPause);
    std::vector<int32_t> changes;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!source_) return kInvalidOperation;
        originMedia_ = ClockLocked(Now());
        clockRunning_ = false;
        playRequested_ = false;
        SetStateLocked(kPlayPaused, changes);
    }
    HoldPipeline();
    if (PresenterOutput* out = output_) out->Pause(true);
    Report(changes, 0);
    return kSuccess;
}

void Presenter::Stop() {
    EndTrickPlayInternal(kTrickEndPause);
    StopHeartbeat();
    std::vector<int32_t> changes;
    StreamSource* source;
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        playRequested_ = false;
        clockRunning_ = false;
        if (state_ != kPlayUninitialized) SetStateLocked(kPlayReady, changes);
    }
    if (source) source->SetPlayState(3);
    if (PresenterOutput* out = output_) out->Pause(true);
    Report(changes, 0);
}

int32_t Presenter::Seek(int32_t period, int64_t timeNs, int32_t flags) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "Position: %.3fms, period: %d, flags: %x", double(timeNs) / 1e6, period,
                  unsigned(flags));
    TraceSpan span(tracer_, "presenter.seek", detail);
    EndTrickPlayInternal(kTrickEndSeek);
    StreamSource* source;
    // What the heartbeat took off the queues reaches the pipeline before it is flushed.
    std::lock_guard<std::recursive_mutex> feeding(feedLock_);
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        if (!source) return kInvalidOperation;
        // The live point and the periods' own times need the streamer's timeline, which the
        // stream source does not offer.
        if (period != -1) return kUnsupportedOperation;
        if (timeNs < 0) return kInvalidSeekTime;
        ReleaseQueuesLocked();
        ForgetHeartbeatWorkLocked();
        endOfData_ = false;
        clockSet_ = false;
        clockRunning_ = false;
        lastAudioOut_ = INT64_MIN;
        lastVideoOut_ = INT64_MIN;
        lastPipelinePicture_ = INT64_MIN;
        lastShown_ = INT64_MIN;
        RestartAudioClockLocked();
        seekTarget_ = timeNs;
        startAtTarget_ = (flags & 1) == 0;
        awaitingSeek_ = true;
        NewPositionLocked();
        if (state_ == kPlayPlaying || state_ == kPlayEnded) state_ = kPlayBuffering;
    }
    StopAudio();
    FlushPipeline((flags & 1) ? INT64_MIN : timeNs);
    if (PresenterOutput* out = output_) out->Flush();
    return source->SeekToVirtualTime(timeNs, (flags & 1) != 0) == kSuccess ? kAsyncOperationInProgress : kSeekFailed;
}

int32_t Presenter::Step(int32_t) { return kUnsupportedOperation; }

bool Presenter::Present() {
    std::vector<MediaSample*> due;
    std::vector<int32_t> changes;
    std::vector<PresenterListener*> listeners;
    int32_t level = 0;
    PresenterOutput* output;
    {
        std::lock_guard<std::mutex> l(lock_);
        output = output_;
    }
    TakeHeartbeatWork(output);
    bool trickError;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Nothing goes out until the output's graphics are back.
        if (suspended_) return false;
        trickError = trickErrorPending_;
        trickErrorPending_ = false;
    }
    {
        std::vector<PresenterEvents*> events;
        {
            std::lock_guard<std::mutex> l(lock_);
            events = events_;
        }
        HandleDecoderReports(events);
    }
    if (trickError) {
        EndTrickPlayInternal(kTrickEndError);
        Pause();
        std::vector<PresenterEvents*> events;
        {
            std::lock_guard<std::mutex> l(lock_);
            events = events_;
        }
        for (PresenterEvents* e : events) e->OnError(kTrickplayEndedDueToError, false);
    }
    bool trickEnded = false;
    // Asked outside the lock: the sound's clock is held by the mixer's thread while it pulls.
    int64_t heard = 0;
    // An external pipeline's own clock, else the output's sound heard.
    const bool external = ExternalTime(&heard);
    const bool hearing = external || (output && output->HeardTime(&heard));
    const bool externalDrained = ExternalDrained();
    bool decoding = false;
    if (output && engine && (output->TakesPictures() || output->TakesSound())) {
        std::lock_guard<std::mutex> l(pipelineLock_);
        decoding = !pipelineFailed_;
    }
    const int64_t lead = decoding && output->TakesPictures() ? kPictureLeadNs : 0;
    // Pictures of the engine's pipeline, whose first at a new position shows before playing
    // starts.
    const bool pipelinePictures = decoding && !external && output->TakesPictures();
    int64_t waitClock = INT64_MIN;
    bool started = false, heldDry = false;
    // Pictures handed out ahead before whose time came.
    std::vector<int64_t> reached;
    int64_t clock = INT64_MIN;
    // Until what is due reached the pipeline (the heartbeat feeds it too).
    std::unique_lock<std::recursive_mutex> feeding(feedLock_);
    {
        std::lock_guard<std::mutex> l(lock_);
        output = output_;
        listeners = listeners_;
        const int64_t now = Now();
        if (hearing && state_ == kPlayPlaying && clockSet_ && clockRunning_) {
            if (heard != INT64_MIN) originMedia_ = heard;
            originWall_ = now;
        }
        const bool decodingPictures = pipelinePictures && sawH264_;
        if (state_ == kPlayBuffering && playRequested_) {
            if (!readyLatch_) readyLatch_ = ReadyLocked();
            if (readyLatch_ && !HoldBackLocked(now, decodingPictures)) {
                readyLatch_ = false;
                started = true;
                if (!clockSet_ && HasMediaLocked()) {
                    originMedia_ = StartPointLocked(decoding);
                    startAtTarget_ = false;
                    clockSet_ = true;
                }
                originWall_ = now;
                clockRunning_ = true;
                RestartAudioClockLocked();
                SetStateLocked(kPlayPlaying, changes);
                // The buffer state is told again from the start on, filling after running dry.
                bufferLevel_ = 0;
                if (bufferState_ == kBufferEmpty) bufferState_ = kBufferLow;
                startEarly_ = false;
            }
        }
        // Before what is due goes: the buffer is what is held.
        if (const int32_t told = UpdateBufferStateLocked()) level = told;
        if (state_ == kPlayPlaying) {
            if (changeFirstPicture_ && now - changeMadeNs_ > kFirstPictureWaitNs) GoOnAfterNewPipelineLocked(now);
            clock = ClockLocked(now);
            while (!picturesAhead_.empty() && picturesAhead_.front() <= clock) {
                reached.push_back(picturesAhead_.front());
                picturesAhead_.pop_front();
            }
            const int64_t changeAt = SoundChangeAtLocked();
            while (!video_.empty() && (lead ? FeedTime(video_.front()) : DueTime(video_.front())) <= clock + lead &&
                   !PicturesWaitForSoundChangeLocked(changeAt)) {
                lastVideoOut_ = std::max(lastVideoOut_, DueTime(video_.front()));
                due.push_back(video_.front());
                video_.pop_front();
            }
            while (!audio_.empty() && audio_.front()->time <= clock + kAudioLeadNs &&
                   !SoundChangeWaitsLocked(SoundChangeAtLocked())) {
                lastAudioOut_ = std::max<int64_t>(lastAudioOut_, audio_.front()->time);
                due.push_back(audio_.front());
                audio_.pop_front();
            }
            while (!data_.empty() && data_.front()->time <= clock) {
                due.push_back(data_.front());
                data_.pop_front();
            }
            // A track ran out while the other goes on, or the pull interface found the sound
            // ahead of the pictures or dry: buffering again once too little of either is held
            // past what went out, as with nothing held.
            const bool asked = rebufferRequested_.exchange(false);
            const bool low = !changePending_ && HasMediaLocked() && (asked || audio_.empty() || video_.empty()) &&
                             RebufferCheckLocked();
            if ((!HasMediaLocked() && !changePending_) || low) {
                if (endOfData_ && !low) {
                    // The sound and the pictures went out ahead of the clock: the stream ends
                    // once they are heard and seen.
                    int64_t last = std::max<int64_t>(lastAudioOut_, lastPipelinePicture_);
                    for (MediaSample* s : due)
                        if (s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame)
                            last = std::max(last, s->time);
                    if ((clock >= last && picturesAhead_.empty()) || externalDrained) {
                        // Fast trick play's end plays on normally where the streamer ends it.
                        trickEnded = trickRate_ != 0;
                        if (!FastTrickLocked()) SetStateLocked(kPlayEnded, changes);
                    }
                } else {
                    originMedia_ = clock;
                    clockRunning_ = false;
                    heldDry = external;
                    SetStateLocked(kPlayBuffering, changes);
                    level = bufferLevel_ = bufferState_ = kBufferEmpty;
                }
            }
        } else if (state_ == kPlayEnded) {
            clock = ClockLocked(now);
        } else if ((waitClock = FirstPictureClockLocked(decodingPictures)) != INT64_MIN) {
            // The pictures up to the first at the position go to the pipeline while the clock
            // stands at its start; the sound waits for the start.
            while (!video_.empty() && FeedTime(video_.front()) <= waitClock + lead &&
                   !PicturesWaitForSoundChangeLocked(SoundChangeAtLocked())) {
                lastVideoOut_ = std::max(lastVideoOut_, DueTime(video_.front()));
                due.push_back(video_.front());
                video_.pop_front();
            }
        }
    }
    // A pipeline playing by itself waits while this one does.
    if (started) ReleaseHeldPipeline();
    if (heldDry) HoldPipeline();
    // The play state first: a picture shows once the stream plays.
    Report(changes, level);
    std::vector<PresenterEvents*> events;
    {
        std::lock_guard<std::mutex> l(lock_);
        events = events_;
    }
    bool pauseHere = false;
    for (int64_t t : reached)
        for (PresenterListener* l : listeners) l->OnTime(t);
    // Pictures the output takes as samples count as shown when their time comes; those of the
    // pipeline when it shows them.
    std::vector<int64_t> handedOut;
    int64_t toPipeline = INT64_MIN;
    for (MediaSample* s : due) {
        const bool picture = s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame;
        bool viaPipeline = false;
        AudioFormatLayout sound;
        if (IsData(s)) {
            pauseHere |= PresentData(s, listeners, events);
        } else if (output && DecodeSample(output, s, &sound)) {
            viaPipeline = true;
            {
                std::lock_guard<std::mutex> l(lock_);
                KeepBehindLocked(s);
            }
            if (picture) toPipeline = std::max(toPipeline, s->time);
            // Outside the pipeline's lock: the output's sound chain takes its own, and its
            // pulls ours.
            if (sound.sampleRate != 0) output->SoundSubmitted(sound);
        } else if (output) {
            output->PresentSample(s);
            if (picture) handedOut.push_back(s->time);
        }
        if (picture && !viaPipeline && s->time <= clock)
            for (PresenterListener* l : listeners) l->OnTime(s->time);
        s->Release();
    }
    feeding.unlock();
    bool drain, playing;
    {
        std::lock_guard<std::mutex> l(lock_);
        drain = endOfData_ && !HasMediaLocked();
        playing = state_ == kPlayPlaying || state_ == kPlayEnded;
        lastPipelinePicture_ = std::max(lastPipelinePicture_, toPipeline);
    }
    bool soundEnded = false;
    const std::vector<int64_t> fromPipeline = ServicePipeline(output, drain, playing ? clock : waitClock, &soundEnded,
                                                              nullptr, !playing && waitClock != INT64_MIN);
    if (soundEnded && output) output->SoundEnded();
    if (decoding) StartAudio();
    for (int64_t t : fromPipeline)
        for (PresenterListener* l : listeners) l->OnTime(t);
    {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<int64_t> shown = reached;
        for (int64_t t : handedOut) {
            // A picture handed out ahead counts once its time comes.
            if (t > clock)
                picturesAhead_.push_back(t);
            else
                shown.push_back(t);
        }
        shown.insert(shown.end(), fromPipeline.begin(), fromPipeline.end());
        NoteShownLocked(shown);
    }
    ReportChanges(events);
    bool handed;
    {
        std::lock_guard<std::mutex> l(lock_);
        handed = firstPictureHanded_;
    }
    if (output) output->ShowHandedPictures();
    if (handed) {
        // What was handed before this step's showing is on screen now.
        std::lock_guard<std::mutex> l(lock_);
        if (firstPictureHanded_) firstPicturePending_ = false;
    }
    if (pauseHere) Pause();
    if (trickEnded) EndTrickPlayInternal(kTrickEndEOS);
    return !due.empty();
}

void Presenter::StandForNewPipelineLocked() {
    if (state_ != kPlayPlaying || !clockSet_ || !clockRunning_) return;
    const int64_t now = Now();
    originMedia_ = ClockLocked(now);
    clockRunning_ = false;
    changeFirstPicture_ = true;
    changeMadeNs_ = now;
}

void Presenter::GoOnAfterNewPipelineLocked(int64_t now) {
    if (!changeFirstPicture_) return;
    changeFirstPicture_ = false;
    if (state_ != kPlayPlaying || clockRunning_) return;
    originWall_ = now;
    clockRunning_ = true;
}

void Presenter::NoteShownLocked(const std::vector<int64_t>& times) {
    const int64_t now = Now();
    if (!times.empty()) firstPictureHanded_ = true;
    if (!times.empty()) GoOnAfterNewPipelineLocked(now);
    for (int64_t t : times) {
        lastFrameTime_ = t;
        lastShown_ = std::max(lastShown_, t);
        if (framesShown_++ == 0) firstFrameWall_ = now;
    }
    if (!times.empty() && firstFrameSpan_.exchange(false)) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "Frame: %.3fms, position: %.3fms", double(times.front()) / 1e6,
                      double(ClockLocked(now)) / 1e6);
        TraceSpan shown(tracer_, "presenter.firstFrame", detail);
    }
}

bool Presenter::PresentData(MediaSample* s, const std::vector<PresenterListener*>& listeners,
                            const std::vector<PresenterEvents*>& events) {
    switch (s->sampleType) {
        case kSampleScriptData:
            for (PresenterEvents* e : events) e->OnMediaData(s);
            return false;
        case kSampleTimedMetadata:
            TellID3Tag(s, events);
            return false;
        case kSampleMetadataObject:
            if (Metadata* tag = CueTag::Of(s))
                for (PresenterEvents* e : events) e->OnDictionaryData(tag, s->time);
            return false;
        case kSampleProfileSwitch: {
            int32_t stretch = 0;
            {
                std::lock_guard<std::mutex> l(lock_);
                const bool alone = AudioOnlySwitch(s);
                if (alone != audioOnlyStretch_) {
                    audioOnlyStretch_ = alone;
                    stretch = alone ? kAudioOnlyStreamStart : kAudioOnlyStreamEnd;
                }
                // Pictures are wanted again, unless a later switch to sound alone came already.
                if (!alone) audioOnly_ = AudioOnlySwitchHeldLocked();
            }
            if (stretch)
                for (PresenterEvents* e : events) e->OnError(stretch, false);
            ProfileChangeRecord r;
            if (!s->data || s->size < int32_t(sizeof r)) return false;
            std::memcpy(&r, s->data, sizeof r);
            r.codecs[sizeof r.codecs - 1] = 0;
            const int32_t kind = r.changeKind == 1 ? 1 : 0;
            for (PresenterEvents* e : events)
                e->OnStreamSwitch(s->time, kind, r.bandwidth, r.codecs[0] ? r.codecs : nullptr,
                                  int32_t(r.periodUserData));
            if (kind != 1 || !r.previousFlag) return false;
            for (PresenterEvents* e : events) e->OnPauseAtPeriodEnd(int32_t(r.previousValue));
            return true;
        }
        default:
            for (PresenterListener* l : listeners) l->OnSample(s);
            return false;
    }
}

int64_t Presenter::GetCurrentTime() {
    std::lock_guard<std::mutex> l(lock_);
    return StreamTimeLocked(Now());
}

int64_t Presenter::GetFrameTime() {
    std::lock_guard<std::mutex> l(lock_);
    return lastFrameTime_;
}

float Presenter::GetCurrentFPS() {
    std::lock_guard<std::mutex> l(lock_);
    const int64_t span = Now() - firstFrameWall_;
    if (framesShown_ < 2 || span <= 0) return 0;
    return float(double(framesShown_ - 1) * 1e9 / double(span));
}

void Presenter::SetBufferTimeMs(int32_t ms) {
    std::lock_guard<std::mutex> l(lock_);
    bufferMs_ = std::max(ms, 0);
}

void Presenter::SetInitialBufferTimeMs(int32_t ms) {
    std::lock_guard<std::mutex> l(lock_);
    initialBufferMs_ = std::max(ms, 0);
}

bool Presenter::SetUseHardwareDecoder(bool use) {
    std::lock_guard<std::mutex> l(pipelineLock_);
    useHardwareDecoder_ = use;
    return true;
}

void Presenter::SetVolume(const int32_t* percent) {
    if (!percent) return;
    volume_ = std::clamp(*percent, 0, 100);
    ApplyVolume();
    // A pipeline that plays its own sound sets its own volume.
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (pipeline_) pipeline_->SetVolume(uint8_t(volume_ & 0xFF));
}

void Presenter::Flush() {
    std::lock_guard<std::recursive_mutex> feeding(feedLock_);
    {
        std::lock_guard<std::mutex> l(lock_);
        ReleaseQueuesLocked();
        ForgetHeartbeatWorkLocked();
        lastAudioOut_ = INT64_MIN;
        lastVideoOut_ = INT64_MIN;
        lastPipelinePicture_ = INT64_MIN;
        lastShown_ = INT64_MIN;
        RestartAudioClockLocked();
        startAtTarget_ = false;
        endOfData_ = false;
        clockSet_ = false;
        clockRunning_ = false;
        NewPositionLocked();
    }
    StopAudio();
    FlushPipeline(INT64_MIN);
    if (PresenterOutput* out = output_) out->Flush();
}

void Presenter::PushSample(MediaSample* s, bool moreToCome) {
    // The last of a delivery wakes the heartbeat, which feeds it to the pipeline at once.
    struct WakeAfter {
        Presenter* presenter;
        bool wake;
        ~WakeAfter() {
            if (wake) presenter->WakeHeartbeat();
        }
    } wakeAfter{this, !moreToCome};
    if (!s) return;
    int32_t told = 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        startEarly_ = false;
        // What the streamer sent before it applied a seek belongs to the old position.
        if (awaitingSeek_) {
            s->Release();
            return;
        }
        if (s->kind == kMediaVideo && (s->videoCodec == kCodecH264 || s->videoCodec == 0) && IsVideo(s)) sawH264_ = true;
        if (IsVideo(s) && s->sampleType != kSampleAVCConfig && latestVideo_ != INT64_MAX)
            latestVideo_ = std::max<int64_t>(latestVideo_, s->time);
        if (s->kind == kMediaAudio && s->audioCodec == kCodecAAC) sawAac_ = true;
        std::deque<MediaSample*>* q = IsAudio(s) ? &audio_ : IsVideo(s) ? &video_ : IsData(s) ? &data_ : nullptr;
        if (!q) {
            s->Release();
            return;
        }
        q->push_back(s);
        if (q == &data_ && AudioOnlySwitch(s)) audioOnly_ = true;
        sawAudio_ |= q == &audio_;
        // The sound fills the buffer (the pictures, in a stream without sound).
        if (q == &audio_ || (q == &video_ && !sawAudio_)) {
            if (bufferFullNs_ == INT64_MAX) {
                told = UpdateBufferStateLocked();
            } else if (s->time > bufferFullNs_ && bufferState_ != kBufferHigh) {
                bufferState_ = kBufferHigh;
                if (bufferMs_ != 0) told = bufferLevel_ = kBufferHigh;
            }
        }
    }
    if (told) Report({}, told);
}

void Presenter::AttachSource(StreamSource* source) {
    std::lock_guard<std::mutex> l(lock_);
    source_ = source;
}

void Presenter::ReportResult(int32_t code) {
    std::vector<PresenterEvents*> events;
    {
        std::lock_guard<std::mutex> l(lock_);
        events = events_;
    }
    for (PresenterEvents* e : events) {
        if (code == kInvalidSeekTime)
            e->OnSeekOrStepComplete(false, code);
        else
            e->OnError(code, false);
    }
}

void Presenter::OnSeekDone(int64_t, int32_t mode) {
    // Mode 4 is trick play's restart, no seek of the script's: what comes from now on plays.
    if (mode == 4) {
        std::lock_guard<std::mutex> l(lock_);
        if (restartPending_) restartPending_ = awaitingSeek_ = false;
        return;
    }
    std::vector<PresenterEvents*> events;
    {
        std::lock_guard<std::mutex> l(lock_);
        // Only a seek asked for here is complete (the streamer also seeks to start a load).
        if (!awaitingSeek_) return;
        awaitingSeek_ = false;
        events = events_;
    }
    for (PresenterEvents* e : events) e->OnSeekOrStepComplete(false, kSuccess);
}

void Presenter::EndOfData(int32_t result) {
    std::vector<PresenterEvents*> events;
    bool trick;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The streamer may reach the end of the old position before it applies a seek: the
        // new position has its own end (a drain asked for now would stop its pictures).
        if (!awaitingSeek_) {
            endOfData_ = true;
            // Nothing more comes: what is held is all there is.
            bufferState_ = kBufferHigh;
            // No more pictures come: the sound plays out whatever they reached.
            latestVideo_ = INT64_MAX;
        }
        // Trick play's end comes with its code: the key frames shown, it ends trick play;
        // an error ends it at once (at the host's next step, since ending it waits for the
        // streamer's thread, this one).
        trick = FastTrickLocked() && !awaitingSeek_;
        if (trick) {
            endReason_ = result;
            trickErrorPending_ = result != -1 && result != kSuccess && result != kEof && result != kLiveHold;
        }
        events = events_;
    }
    if (result != kSuccess && !trick)
        for (PresenterEvents* e : events) e->OnError(result, true);
}

bool Presenter::ReadyLocked() const {
    if (!HasMediaLocked()) return endOfData_;
    // After running dry the whole buffer time; at a start, a seek or after a pause the smaller
    // of it and the initial buffer time.
    const int32_t threshold = bufferLevel_ == kBufferEmpty ? bufferMs_ : std::min(initialBufferMs_, bufferMs_);
    const int32_t buffered = BufferedMsLocked();
    const bool ready = buffered >= threshold || endOfData_ || (startEarly_ && buffered > initialBufferMs_);
    return ready && reports_.AllowStart();
}

void Presenter::NewPositionLocked() {
    // A new start: the smaller buffer is wanted again, and the buffer state is found anew.
    bufferLevel_ = bufferState_ = 0;
    bufferFullNs_ = bufferTargetNs_ = INT64_MAX;
    readyLatch_ = false;
    firstPicturePending_ = true;
    firstPictureHanded_ = false;
    firstFrameSpan_ = true;
    positionSetNs_ = Now();
    changeFirstPicture_ = false;
}

int64_t Presenter::StartPointLocked(bool decoding) const {
    if (!HasMediaLocked()) return INT64_MIN;
    int64_t first = INT64_MAX;
    if (!audio_.empty()) first = std::min(first, audio_.front()->time);
    if (!video_.empty()) first = std::min(first, DueTime(video_.front()));
    // What the engine decodes from the key frame before a seek's target plays from the target.
    return decoding && startAtTarget_ ? std::max(first, seekTarget_) : first;
}

int64_t Presenter::FirstPictureClockLocked(bool decodingPictures) {
    if (state_ != kPlayBuffering || !playRequested_ || !decodingPictures || !firstPicturePending_ ||
        firstPictureHanded_)
        return INT64_MIN;
    if (!clockSet_) {
        if (video_.empty()) return INT64_MIN;
        originMedia_ = StartPointLocked(true);
        startAtTarget_ = false;
        clockSet_ = true;
        clockRunning_ = false;
    }
    return originMedia_;
}

bool Presenter::HoldBackLocked(int64_t now, bool decodingPictures) {
    if (!decodingPictures || !firstPicturePending_) return false;
    if (positionSetNs_ == INT64_MIN) positionSetNs_ = now;
    return now - positionSetNs_ <= kFirstPictureWaitNs;
}

int32_t Presenter::UpdateBufferStateLocked() {
    int64_t earliest = INT64_MAX;
    if (!audio_.empty()) earliest = std::min(earliest, audio_.front()->time);
    if (!video_.empty()) earliest = std::min(earliest, DueTime(video_.front()));
    const int64_t bt = int64_t(bufferMs_) * 1000000;
    int64_t buffered = 0;
    if (earliest != INT64_MAX) {
        // From where playing starts while it waits to, else from what is held.
        int64_t base = earliest;
        if (state_ == kPlayBuffering && clockSet_)
            base = originMedia_;
        else if (state_ == kPlayBuffering && startAtTarget_ && seekTarget_ != INT64_MIN)
            base = std::max(earliest, seekTarget_);
        constexpr int64_t kFullBeyondNs = 5000000000;
        bufferFullNs_ = base + std::min(bt + kFullBeyondNs, 2 * bt);
        bufferTargetNs_ = base + bt;
        buffered = LastQueuedTimeLocked() - base;
    }
    // (Once the stream's end came nothing more fills it.)
    if (buffered < bt && bufferState_ != kBufferEmpty && bufferState_ != kBufferLow && source_ && !endOfData_)
        bufferState_ = kBufferLow;
    if (bufferLevel_ == bufferState_) return 0;
    bufferLevel_ = bufferState_;
    return bufferLevel_;
}

void Presenter::SetStartEarly() {
    std::lock_guard<std::mutex> l(lock_);
    startEarly_ = true;
}

uint32_t Presenter::MostFedInAPass() { return mostFed_; }

uint32_t Presenter::SamplesFedByHeartbeat() { return fedByHeartbeat_; }

int32_t Presenter::GetBufferedLengthMs() {
    std::lock_guard<std::mutex> l(lock_);
    return BufferedMsLocked();
}

int32_t Presenter::BufferedMsLocked() const {
    const int64_t last = LastQueuedTimeLocked();
    if (last == INT64_MIN) return 0;
    const int64_t held = last - ClockLocked(Now());
    return held <= 0 ? 0 : int32_t(std::min<int64_t>(held / 1000000, INT32_MAX));
}

void Presenter::SetMediaInfo(const StreamMediaInfo& info) {
    std::vector<PresenterEvents*> events;
    bool changed;
    {
        std::lock_guard<std::mutex> l(lock_);
        changed = info.width > 0 && info.height > 0 && (info.width != info_.width || info.height != info_.height);
        info_ = info;
        events = events_;
    }
    if (changed)
        for (PresenterEvents* e : events) e->OnDimensionChange(info.width, info.height);
}

void Presenter::AddListener(PresenterListener* listener) {
    std::lock_guard<std::mutex> l(lock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void Presenter::RemoveListener(PresenterListener* listener) {
    std::lock_guard<std::mutex> l(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
