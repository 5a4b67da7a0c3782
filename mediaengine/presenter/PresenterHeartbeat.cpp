// The presenter's heartbeat: a thread of its own that keeps the pictures to the clock between
// the host's steps. The host may step seldom (a busy movie, a window in the background); the
// clock runs on regardless, so each pass feeds the pipeline what it decodes ahead of the clock
// and hands the output every picture the clock reached, then sleeps until the next picture is
// due, never longer than kMostHeartbeatSleepMs. It serves only outputs that take pictures on
// any thread; what belongs to the host's thread (the listeners, the output's sound calls) is
// left for its next step.
#include <algorithm>
#include <chrono>

#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Event.h"
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/presenter/PresenterWake.h"

namespace {

// The heartbeat's place on the kernel's priority scale (0 highest).
constexpr uint8_t kHeartbeatPriority = 9;

}  // namespace

void Presenter::HeartbeatEntry(Thread*, void* presenter) { static_cast<Presenter*>(presenter)->RunHeartbeat(); }

void Presenter::EnsureHeartbeat() {
    std::lock_guard<std::mutex> l(heartbeatControl_);
    if (heartbeatOn_) {
        WakeHeartbeat();
        return;
    }
    heartbeatOn_ = true;
    if (!heartbeatThread_.Start("VideoHeartBeat", HeartbeatEntry, this)) {
        heartbeatOn_ = false;
        return;
    }
    heartbeatThread_.SetPriority(kHeartbeatPriority);
    heartbeatLive_ = true;
}

void Presenter::StopHeartbeat() {
    std::lock_guard<std::mutex> l(heartbeatControl_);
    heartbeatOn_ = false;
    WakeHeartbeat();
    if (heartbeatLive_) heartbeatThread_.Join(&kWaitForever);
    heartbeatLive_ = false;
}

void Presenter::WakeHeartbeat() {
    {
        std::lock_guard<std::mutex> l(wakeLock_);
        woken_ = true;
    }
    wake_.notify_one();
}

void Presenter::RunHeartbeat() {
    while (heartbeatOn_) {
        const int64_t ms = HeartbeatPass();
        // A pass that used up its budget, or that the output's refresh paced, passes again at
        // once, unless a new output waits for the one in use (it wakes the heartbeat when set).
        if (ms > 0 || outputWanted_ > 0) SleepHeartbeat(ms > 0 ? ms : kIdleHeartbeatSleepMs);
    }
}

void Presenter::SleepHeartbeat(int64_t ms) {
    std::unique_lock<std::mutex> l(wakeLock_);
    if (!clockReader_) {
        wake_.wait_for(l, std::chrono::milliseconds(ms), [&] { return woken_ || !heartbeatOn_; });
    } else {
        // On a clock of the test's: until its time passed the sleep's end, looking now and then.
        constexpr auto kLook = std::chrono::milliseconds(5);
        const int64_t end = Now() + ms * 1000000;
        while (!woken_ && heartbeatOn_ && clockReader_ && Now() < end) wake_.wait_for(l, kLook);
    }
    woken_ = false;
}

int64_t Presenter::HeartbeatPass() {
    std::lock_guard<std::mutex> using_(outputLock_);
    PresenterOutput* output;
    {
        std::lock_guard<std::mutex> l(lock_);
        output = output_;
    }
    if (!output || !engine || !output->TakesPicturesOnAnyThread()) return kIdleHeartbeatSleepMs;
    const int64_t ms = FeedAndShow(output);
    // While pictures are due, an output that waited for its display's next refresh paced the
    // pass already.
    if (ms > 0 && ms < int64_t(kWakeIdleMs) && output->WaitForRefresh()) return 0;
    return ms;
}

int64_t Presenter::FeedAndShow(PresenterOutput* output) {
    std::lock_guard<std::recursive_mutex> feeding(feedLock_);
    // The host's step makes the pipeline (the output's sound chain follows it there); from then
    // on the heartbeat feeds it too.
    const bool videoGoes = PipelineTakes(true);
    const bool soundGoes = PipelineTakes(false);
    std::vector<MediaSample*> feed;
    int64_t clock = INT64_MIN;
    int64_t externalClock = 0;
    const bool external = ExternalTime(&externalClock);
    double rate;
    bool drain;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (suspended_) return WakeDelayLocked(Now());
        rate = rate_;
        if (state_ == kPlayPlaying && external)
            clock = externalClock != INT64_MIN ? externalClock : ClockLocked(originWall_);
        else if (state_ == kPlayPlaying)
            clock = HeartbeatClockLocked(Now());
        if (state_ == kPlayEnded) clock = ClockLocked(Now());
        if (state_ == kPlayPlaying) {
            // In time order across the two tracks, each in its own order, within the budget.
            while (feed.size() < kFeedBudget) {
                const bool video = videoGoes && !video_.empty() && EngineDecodes(output, video_.front()) &&
                                   FeedTime(video_.front()) <= clock + kPictureLeadNs &&
                                   !PicturesWaitForSoundChangeLocked(SoundChangeAtLocked());
                const bool audio = soundGoes && !audio_.empty() && EngineDecodes(output, audio_.front()) &&
                                   audio_.front()->time <= clock + kAudioLeadNs;
                if (!video && !audio) break;
                if (audio && (!video || audio_.front()->time < FeedTime(video_.front()))) {
                    lastAudioOut_ = std::max<int64_t>(lastAudioOut_, audio_.front()->time);
                    feed.push_back(audio_.front());
                    audio_.pop_front();
                } else {
                    lastVideoOut_ = std::max(lastVideoOut_, video_.front()->time);
                    feed.push_back(video_.front());
                    video_.pop_front();
                }
            }
        }
        drain = endOfData_ && !HasMediaLocked();
    }
    const bool budgetUsed = feed.size() >= kFeedBudget;
    if (feed.size() > mostFed_) mostFed_ = uint32_t(feed.size());
    fedByHeartbeat_ += uint32_t(feed.size());
    AudioFormatLayout sound;
    bool soundWent = false;
    int64_t toPipeline = INT64_MIN;
    std::vector<MediaSample*> refused;
    for (MediaSample* s : feed) {
        AudioFormatLayout format;
        if (!DecodeSample(output, s, &format)) {
            refused.push_back(s);
            continue;
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            KeepBehindLocked(s);
        }
        if (format.sampleRate != 0) {
            sound = format;
            soundWent = true;
        } else if (s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame) {
            toPipeline = std::max(toPipeline, s->time);
        }
        s->Release();
    }
    bool soundEnded = false;
    int64_t next = INT64_MAX;
    const std::vector<int64_t> shown = ServicePipeline(output, drain && refused.empty(), clock, &soundEnded, &next);
    {
        std::lock_guard<std::mutex> l(lock_);
        // The pipeline went meanwhile (the output let go of it): the host's step hands these
        // over as samples, in their order.
        for (auto it = refused.rbegin(); it != refused.rend(); ++it)
            ((*it)->kind == kMediaAudio ? audio_ : video_).push_front(*it);
        lastPipelinePicture_ = std::max(lastPipelinePicture_, toPipeline);
        if (soundWent) {
            soundSubmittedPending_ = true;
            submittedFormat_ = sound;
        }
        soundEndedPending_ |= soundEnded;
        heartbeatShown_.insert(heartbeatShown_.end(), shown.begin(), shown.end());
        NoteShownLocked(shown);
        const int64_t now = Now();
        if (!shown.empty()) {
            previousOnScreen_ = onScreenTime_;
            onScreenTime_ = shown.back();
            // A picture shown late was due that much before now.
            const int64_t late = clock > onScreenTime_ ? int64_t(double(clock - onScreenTime_) / std::max(rate, 0.01)) : 0;
            dueMs_ = (now - late) / 1000000;
        }
        nextDue_ = next;
        if (budgetUsed) return 0;
        if (clock == INT64_MIN) return kIdleHeartbeatSleepMs;
        return WakeDelayLocked(now);
    }
}

void Presenter::TakeHeartbeatWork(PresenterOutput* output) {
    std::vector<int64_t> shown;
    std::vector<PresenterListener*> listeners;
    std::vector<PresenterEvents*> events;
    bool submitted, ended;
    AudioFormatLayout format;
    {
        std::lock_guard<std::mutex> l(lock_);
        shown.swap(heartbeatShown_);
        submitted = soundSubmittedPending_;
        ended = soundEndedPending_;
        format = submittedFormat_;
        soundSubmittedPending_ = soundEndedPending_ = false;
        listeners = listeners_;
        events = events_;
    }
    if (output && submitted) output->SoundSubmitted(format);
    if (output && ended) output->SoundEnded();
    for (int64_t t : shown)
        for (PresenterListener* l : listeners) l->OnTime(t);
}

void Presenter::ForgetHeartbeatWorkLocked() {
    heartbeatShown_.clear();
    soundSubmittedPending_ = soundEndedPending_ = false;
}
