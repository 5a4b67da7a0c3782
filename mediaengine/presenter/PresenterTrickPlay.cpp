// Trick play. Slow motion runs the clock slower with the sound muted. Fast forward and rewind
// are the streamer's: it sends key frames only, timed on a clock of their own that starts at 0
// at its restart (with silent sound under them), and names the media time that clock counts
// from; the presenter plays them as any stream and tells the stream's time as that origin plus
// its clock times the rate. Its end (a play, a pause, a seek, the stream's end or an error)
// asks the streamer where normal play goes on, and the presenter waits for its restart there.
#include <algorithm>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/TraceSpan.h"
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/presenter/PresenterPcmPull.h"

namespace {

constexpr float kLeastSlowRate = 0.1f;
constexpr float kMostTrickRate = 128.0f;
constexpr float kLeastRewindRate = -1.0f;

bool SlowMotion(float rate) { return rate > 0 && rate < 1; }

}  // namespace

float Presenter::GetTrickPlayRate() {
    std::lock_guard<std::mutex> l(lock_);
    return trickRate_ != 0 ? trickRate_ : 1.0f;
}

int64_t Presenter::StreamTimeLocked(int64_t now) const {
    const int64_t clock = ClockLocked(now);
    if (!FastTrickLocked() || trickBase_ == INT64_MAX) return clock;
    return trickBase_ + int64_t(double(clock) * double(trickRate_));
}

void Presenter::SetTrickPlayOrigin(int64_t origin) {
    std::lock_guard<std::mutex> l(lock_);
    if (FastTrickLocked()) trickBase_ = origin;
}

void Presenter::ApplyVolume() {
    std::lock_guard<std::mutex> l(sinkLock_);
    if (audioStarted_)
        if (IAudioNode* first = FirstNodeLocked()) first->SetVolume(pcmPull_.get(), AudibleVolume());
}

void Presenter::AwaitRestartLocked() {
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
    startAtTarget_ = false;
    awaitingSeek_ = true;
    restartPending_ = true;
    trickErrorPending_ = false;
    NewPositionLocked();
    if (state_ == kPlayPlaying || state_ == kPlayEnded) state_ = kPlayBuffering;
}

void Presenter::DropForRestart() {
    // The key frames and the silent sound come in a layout of their own: a new pipeline, which
    // shows them as they come (a target a seek before set is no time of theirs).
    StopAudio();
    DropPipeline();
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        showFrom_ = INT64_MIN;
    }
    if (PresenterOutput* out = output_) out->Flush();
}

int32_t Presenter::SetTrickPlay(float asked) {
    StreamSource* source;
    float current;
    bool playing;
    {
        std::lock_guard<std::mutex> l(lock_);
        source = source_;
        current = trickRate_;
        playing = playRequested_;
    }
    if (!source) return kInvalidOperation;
    if (!(asked == asked)) return kRangeError;
    const float rate = asked >= 0 ? std::clamp(asked, kLeastSlowRate, kMostTrickRate)
                                  : std::clamp(asked, -kMostTrickRate, kLeastRewindRate);
    if (rate == current) return kSuccess;
    if (SlowMotion(rate)) {
        if (current != 0 && !SlowMotion(current)) EndTrickPlayInternal(kTrickEndSlowMo);
        if (!playing) Play();
        {
            std::lock_guard<std::mutex> l(lock_);
            trickRate_ = rate;
        }
        muted_ = true;
        ApplyVolume();
        SetPlaybackRate(rate);
        return kSuccess;
    }
    if (!source->CheckTrickPlay(rate)) return kUnsupportedOperation;
    if (SlowMotion(current)) {
        std::lock_guard<std::mutex> l(lock_);
        trickRate_ = 0;
    }
    SetPlaybackRate(1.0f);
    if (!playing) Play();
    int64_t position;
    {
        // The streamer's key frames may come at once: what it sends before its restart is void
        // from now on.
        std::lock_guard<std::recursive_mutex> feeding(feedLock_);
        std::lock_guard<std::mutex> l(lock_);
        position = StreamTimeLocked(Now());
        trickRate_ = rate;
        trickBase_ = position;
        endReason_ = 0;
        AwaitRestartLocked();
        seekTarget_ = INT64_MIN;
    }
    muted_ = true;
    DropForRestart();
    const int32_t result = source->StartTrickPlay(position, rate);
    if (result == kSuccess) return kSuccess;
    // Not started: normal play goes on where it was.
    {
        std::lock_guard<std::mutex> l(lock_);
        trickRate_ = 0;
        trickBase_ = INT64_MAX;
        restartPending_ = false;
        awaitingSeek_ = false;
    }
    muted_ = false;
    Seek(-1, position, 1);
    return result;
}

int32_t Presenter::EndTrickPlay() {
    TraceSpan span(tracer_, "presenter.endTrickPlay", nullptr);
    {
        // Ended by the caller: the listeners hear no code of the stream's.
        std::lock_guard<std::mutex> l(lock_);
        endReason_ = 0;
    }
    EndTrickPlayInternal(kTrickEndEnded);
    return Pause();
}

void Presenter::EndTrickPlayInternal(int32_t kind) {
    StreamSource* source;
    std::vector<PresenterEvents*> events;
    float rate;
    int32_t reason;
    {
        std::lock_guard<std::mutex> l(lock_);
        rate = trickRate_;
        if (rate == 0) return;
        source = source_;
        events = events_;
        reason = endReason_;
        endReason_ = 0;
        trickErrorPending_ = false;
        if (SlowMotion(rate)) trickRate_ = 0;
    }
    if (SlowMotion(rate)) {
        muted_ = false;
        SetPlaybackRate(1.0f);
        ApplyVolume();
        for (PresenterEvents* e : events) e->OnTrickPlayEnded(kSuccess);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> feeding(feedLock_);
        std::lock_guard<std::mutex> l(lock_);
        // The streamer asks where trick play reached while it ends it: the clock stands there.
        trickBase_ = StreamTimeLocked(Now());
        AwaitRestartLocked();
        seekTarget_ = INT64_MIN;
        // A seek's end and the stream's are followed by no restart of the streamer's.
        if (kind == kTrickEndSeek || kind == kTrickEndEnded) awaitingSeek_ = restartPending_ = false;
    }
    DropForRestart();
    const int64_t resume = source ? source->EndTrickPlay(kind, true) : 0;
    {
        std::lock_guard<std::mutex> l(lock_);
        trickRate_ = 0;
        trickBase_ = INT64_MAX;
        seekTarget_ = resume;
    }
    muted_ = false;
    for (PresenterEvents* e : events) e->OnTrickPlayEnded(reason);
}
