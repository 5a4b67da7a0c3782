// The presenter's clock as its heartbeat reads it: the sound heard, from the pulls of the audio
// chain, while the pipeline's sound plays; when to start buffering again; and how long the
// heartbeat may sleep.
#include <algorithm>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/presenter/PresenterWake.h"

namespace {

constexpr int64_t kClockNsPerMs = 1000000;
// Without the pipeline's next picture time: the interval of the last two pictures, at most this,
// or kFirstIntervalNs after the first.
constexpr int64_t kMostGuessedIntervalNs = 40000000;
constexpr int64_t kFirstIntervalNs = 15000000;

}  // namespace

void Presenter::OnPcmPulled(int64_t frames, int64_t firstNs, int64_t delayMs) {
    const uint32_t rate = pcmRate_;
    if (rate == 0) return;
    const int64_t nowMs = Now() / kClockNsPerMs;
    audioClock_.OnPull(frames, firstNs, rate, rate, delayMs, nowMs);
    if (!audioClock_.HasAnchor())
        if (IAudioNode* first = firstNode_) audioClock_.OfferOutputTime(first->GetOutputTime(), nowMs);
    // Sound handed out while the clock stands: the heartbeat looks again at once.
    if (state_ != kPlayPlaying) WakeHeartbeat();
}

bool Presenter::PullAllowed() {
    const int32_t state = state_;
    if (state != kPlayPlaying && state != kPlayEnded) return false;
    // Not in a layout the chain was not connected for.
    if (reports_.LayoutPending()) return false;
    std::lock_guard<std::mutex> l(pipelineLock_);
    if (!pipeline_) return false;
    if (!pipelineVideo_ || !pipelineSound_ || drainRequested_) return true;
    // The sound heard would run past the last picture delivered: silence until the host's
    // step has checked the buffer (and, while the pictures stay behind, after it).
    if (rebufferRequested_) return false;
    if (audioClock_.Running() && latestVideo_ < audioClock_.AudioClock() && !audioOnly_) {
        rebufferRequested_ = true;
        return false;
    }
    return true;
}

void Presenter::OnPullEmpty() {
    bool drained;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        // Only the pipeline's own end: asked to drain, its decoder may still be at work on the
        // last sound, which is yet to be heard.
        drained = drainRequested_ && reports_.Drained();
    }
    if (drained)
        audioClock_.SetEnd(std::max<int64_t>(lastAudioOut_, 0), Now() / kClockNsPerMs);
    else if (audioClock_.Running())
        rebufferRequested_ = true;
}

void* Presenter::PullVideoFrame() {
    if (!PullAllowed()) return nullptr;
    int64_t answer;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (!pipeline_) return nullptr;
        // The query after GetAudio.
        answer = pipeline_->AudioQuery(0, 0, 0, 0, 0);
    }
    const int64_t nowMs = Now() / kClockNsPerMs;
    auto* frame = reinterpret_cast<media::VideoFrame*>(answer);
    if (frame)
        audioClock_.SetEnd(frame->time, nowMs);
    else
        OnPullEmpty();
    if (!audioClock_.HasAnchor())
        if (IAudioNode* first = firstNode_) audioClock_.OfferOutputTime(first->GetOutputTime(), nowMs);
    return frame;
}

void Presenter::RestartAudioClockLocked() {
    audioClock_.Start(originMedia_);
    onScreenTime_ = previousOnScreen_ = -1;
    nextDue_ = INT64_MAX;
}

int64_t Presenter::HeartbeatClockLocked(int64_t now) {
    if (state_ != kPlayPlaying || !clockSet_ || !clockRunning_ || pcmRate_ == 0 || !audioClock_.Running())
        return ClockLocked(now);
    const int64_t nowMs = now / kClockNsPerMs;
    // The sound stalled (ran dry): it is heard no more, the steady clock runs on.
    if (nowMs - audioClock_.LastPullMs() > PresenterAudioClock::kMostCorrectionMs) return ClockLocked(now);
    return audioClock_.Position(nowMs, kCodecAAC, rate_);
}

bool Presenter::RebufferCheckLocked() const {
    // Fast trick play's key frames come one at a time, each with the silence up to it.
    if (bufferMs_ == 0 || endOfData_ || state_ != kPlayPlaying || FastTrickLocked()) return false;
    // (Sound alone wants no pictures ahead.)
    const bool video = lastVideoOut_ != INT64_MIN && !audioOnly_, audio = lastAudioOut_ != INT64_MIN;
    const int64_t aheadVideo = video_.empty() || !video ? 0 : video_.back()->time - lastVideoOut_;
    const int64_t aheadAudio = audio_.empty() || !audio ? 0 : audio_.back()->time - lastAudioOut_;
    // (The pictures cannot fall behind the sound while some are held: whatever the clock
    // reached went to the pipeline before this check.)
    return (video && aheadVideo < kLeastAheadNs) || (audio && aheadAudio < kLeastAheadNs);
}

uint32_t Presenter::WakeDelayLocked(int64_t now) {
    PresenterWakeState w;
    w.suspended = suspended_;
    // Paused or buffering, the clock stands: no picture comes due.
    w.waitingToStart = state_ != kPlayPlaying;
    w.paused = state_ == kPlayPaused;
    w.external = external_;
    w.kick = onScreenTime_ < 0;
    w.decodableVideo = lastPipelinePicture_ != INT64_MIN;
    w.rate = rate_;
    w.nowMs = now / kClockNsPerMs;
    w.dueMs = dueMs_;
    w.frameTimeNs = onScreenTime_;
    if (nextDue_ != INT64_MAX && nextDue_ > onScreenTime_)
        w.nextDueNs = nextDue_;
    else
        w.nextDueNs = onScreenTime_ + (previousOnScreen_ >= 0 ? std::min(onScreenTime_ - previousOnScreen_,
                                                                          kMostGuessedIntervalNs)
                                                               : kFirstIntervalNs);
    return PresenterWakeDelayMs(w);
}

uint32_t Presenter::GetWakeDelayMs() {
    std::lock_guard<std::mutex> l(lock_);
    return WakeDelayLocked(Now());
}
