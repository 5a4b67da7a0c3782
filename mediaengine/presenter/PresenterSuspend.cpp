// Suspension: the output's graphics resources go and come back (or the output itself changes).
// The pipeline goes with everything it decoded; what it took since the key frame before its
// last one is kept (the pictures before the last may not all have been shown), so that a
// pipeline made anew decodes from there again and shows from the position the clock stood at,
// without asking the streamer for anything.
#include <algorithm>
#include <iterator>
#include <tuple>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/presenter/Presenter.h"

namespace {

// Without pictures, the sound kept behind reaches back this far.
constexpr int64_t kSoundKeptNs = 1000000000;

void Replace(MediaSample*& kept, MediaSample* s) {
    if (kept) kept->Release();
    kept = s;
}

}  // namespace

void Presenter::KeepBehindLocked(MediaSample* s) {
    s->AddRef();
    if (s->sampleType == kSampleAVCConfig) return Replace(keptVideoConfig_, s);
    if (s->sampleType == kSampleAACConfig) return Replace(keptSoundConfig_, s);
    if (s->kind == kMediaVideo) {
        if (s->sampleType == kSampleKeyFrame) {
            // From the key frame before this one on: the pictures before this one may not all
            // have been shown yet (the pipeline is fed ahead of the clock).
            const auto last = std::find_if(behindVideo_.rbegin(), behindVideo_.rend(),
                                           [](const MediaSample* v) { return v->sampleType == kSampleKeyFrame; });
            if (last != behindVideo_.rend()) {
                const auto from = std::prev(last.base());
                for (auto it = behindVideo_.begin(); it != from; ++it) (*it)->Release();
                behindVideo_.erase(behindVideo_.begin(), from);
                // The sound from that key frame's time on plays with its pictures.
                const int64_t keyTime = behindVideo_.front()->time;
                while (!behindAudio_.empty() && behindAudio_.front()->time < keyTime) {
                    behindAudio_.front()->Release();
                    behindAudio_.pop_front();
                }
            }
        }
        behindVideo_.push_back(s);
        return;
    }
    behindAudio_.push_back(s);
    if (keptVideoConfig_) return;
    while (behindAudio_.size() > 1 && behindAudio_.front()->time < s->time - kSoundKeptNs) {
        behindAudio_.front()->Release();
        behindAudio_.pop_front();
    }
}

void Presenter::ReleaseBehindLocked() {
    for (auto* q : {&behindVideo_, &behindAudio_}) {
        for (MediaSample* s : *q) s->Release();
        q->clear();
    }
    Replace(keptVideoConfig_, nullptr);
    Replace(keptSoundConfig_, nullptr);
}

bool Presenter::Suspended() {
    std::lock_guard<std::mutex> l(lock_);
    return suspended_;
}

void Presenter::LetPipelineGo(PresenterOutput* output) {
    StopAudio();
    DropPipeline();
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (pool_) pool_->Flush();
    }
    // The sound it decoded ahead is void.
    if (output) output->Flush();
}

void Presenter::Suspend() {
    SuspendWith(
        [](IDecoder* pipeline, const uintptr_t*) {
            pipeline->ReleaseGraphicsResources();
            return false;
        },
        nullptr);
}

void Presenter::SuspendFor(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    const uintptr_t values[] = {a, b, c, d, e};
    SuspendWith(
        [](IDecoder* pipeline, const uintptr_t* v) {
            // A pipeline that lets them go and decodes on keeps playing.
            return pipeline->ReleaseGraphicsResources(v[0], v[1], v[2], v[3], v[4]);
        },
        values);
}

void Presenter::SuspendWith(bool (*release)(IDecoder*, const uintptr_t*), const uintptr_t* values) {
    std::lock_guard<std::recursive_mutex> feeding(feedLock_);
    PresenterOutput* output;
    StreamSource* source;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (suspended_) return;
        output = output_;
        source = source_;
    }
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        if (!pipeline_ || release(pipeline_, values)) return;
    }
    SuspendNow(output, source);
}

void Presenter::SuspendNow(PresenterOutput* output, StreamSource* source) {
    {
        std::lock_guard<std::mutex> l(lock_);
        // The clock stands where the suspension found it until the stream goes on.
        const int64_t now = Now();
        if (clockSet_) originMedia_ = ClockLocked(now);
        originWall_ = now;
        clockRunning_ = false;
        suspended_ = true;
    }
    LetPipelineGo(output);
    if (source) source->SuspendDownloads();
}

void Presenter::SuspendIfIdle() {
    // Asked once: a pipeline that let its graphics go and cannot decode on is dropped.
    SuspendWith([](IDecoder* pipeline, const uintptr_t*) { return pipeline->ReleaseGraphicsResources(); }, nullptr);
}

void Presenter::Resume() {
    ResumeWith([](IDecoder* pipeline, const uintptr_t*) { return pipeline->RestoreGraphicsResources(); }, nullptr);
}

int32_t Presenter::ResumeFor(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    const uintptr_t values[] = {a, b, c, d, e};
    ResumeWith(
        [](IDecoder* pipeline, const uintptr_t* v) {
            return pipeline->RestoreGraphicsResources(v[0], v[1], v[2], v[3], v[4]);
        },
        values);
    // Moving back to the position cannot fail here: what it needs is held.
    return kSuccess;
}

void Presenter::ResumeWith(bool (*restore)(IDecoder*, const uintptr_t*), const uintptr_t* values) {
    std::lock_guard<std::recursive_mutex> feeding(feedLock_);
    PresenterOutput* output;
    StreamSource* source;
    bool suspended;
    {
        std::lock_guard<std::mutex> l(lock_);
        output = output_;
        source = source_;
        suspended = suspended_;
    }
    if (!suspended) {
        {
            std::lock_guard<std::mutex> l(pipelineLock_);
            if (!pipeline_ || restore(pipeline_, values)) return;
        }
        // The pipeline cannot go on with the graphics it had: a new one.
        std::lock_guard<std::mutex> l(lock_);
        if (clockSet_) originMedia_ = ClockLocked(Now());
        clockRunning_ = false;
    }
    if (!suspended) LetPipelineGo(output);
    RebuildAtPosition();
    if (suspended && source) source->ResumeDownloads();
    WakeHeartbeat();
}

void Presenter::RebuildAtPosition() {
    int64_t position = INT64_MIN;
    {
        std::lock_guard<std::mutex> l(lock_);
        suspended_ = false;
        // Back in front of what was not decoded yet: the configurations, then the samples.
        for (auto [behind, queue, config] : {std::tuple{&behindVideo_, &video_, &keptVideoConfig_},
                                             std::tuple{&behindAudio_, &audio_, &keptSoundConfig_}}) {
            for (auto it = behind->rbegin(); it != behind->rend(); ++it) queue->push_front(*it);
            behind->clear();
            if (*config) queue->push_front(*config);
            *config = nullptr;
        }
        lastAudioOut_ = lastVideoOut_ = INT64_MIN;
        // From the picture after the last one shown, which may have gone out a little before
        // the clock reached it.
        if (clockSet_) position = lastShown_ != INT64_MIN ? std::max(originMedia_, lastShown_ + 1) : originMedia_;
        if (state_ == kPlayPlaying && clockSet_) {
            originWall_ = Now();
            clockRunning_ = true;
            RestartAudioClockLocked();
        }
    }
    std::lock_guard<std::mutex> l(pipelineLock_);
    // The pipeline made next shows from the position (those before it are decoded, not shown).
    showFrom_ = position;
}
