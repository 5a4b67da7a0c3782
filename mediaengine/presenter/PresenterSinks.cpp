// The presenter's audio chain: its pull interface feeds the first filter (or the sink), each
// filter the next, the last the sink. The chain is connected while the pipeline has sound to
// give and disconnected when what it holds is void (a seek, a flush, the pipeline's end), so
// that nothing a filter made ahead of a new position is heard.
#include "mediaengine/presenter/Presenter.h"
#include "mediaengine/presenter/PresenterPcmPull.h"

IAudioNode* Presenter::FirstNodeLocked() const { return filters_.empty() ? audioSink_ : filters_.front(); }

void Presenter::ChainLocked() {
    for (size_t i = 0; i < filters_.size(); ++i)
        filters_[i]->SetDownstream(i + 1 < filters_.size() ? filters_[i + 1] : audioSink_);
}

void Presenter::StartAudioLocked(const AudioFormatLayout& format, float rate) {
    IAudioNode* first = FirstNodeLocked();
    if (audioStarted_ || !first || format.sampleRate == 0) return;
    chainFormat_ = format;
    pcmPull_->SetFrameBytes(int32_t(format.channels) * int32_t(format.bytesPerSample));
    first->Connect(pcmPull_.get(), format);
    first->SetVolume(pcmPull_.get(), AudibleVolume());
    // A chain connected anew plays at the presenter's speed, whatever its nodes were told before.
    first->SetPlaybackRate(rate);
    firstNode_ = first;
    audioStarted_ = true;
}

void Presenter::StopAudioLocked() {
    if (!audioStarted_) return;
    firstNode_ = nullptr;
    if (IAudioNode* first = FirstNodeLocked()) first->Disconnect(pcmPull_.get());
    audioStarted_ = false;
}

void Presenter::StartAudio() {
    AudioFormatLayout format;
    {
        std::lock_guard<std::mutex> l(pipelineLock_);
        // An external pipeline plays its own sound.
        if (!pipeline_ || !pipelineSound_ || external_) return;
        format = pcmFormat_;
    }
    const float rate = PlaybackRate();
    std::lock_guard<std::mutex> l(sinkLock_);
    StartAudioLocked(format, rate);
}

void Presenter::StopAudio() {
    std::lock_guard<std::mutex> l(sinkLock_);
    StopAudioLocked();
}

bool Presenter::SetAudioSink(IAudioNode* sink) {
    std::lock_guard<std::mutex> l(sinkLock_);
    StopAudioLocked();
    audioSink_ = sink;
    ChainLocked();
    return true;
}

void Presenter::SetAudioFilters(const std::vector<IAudioNode*>& filters) {
    const float rate = PlaybackRate();
    std::lock_guard<std::mutex> l(sinkLock_);
    const bool started = audioStarted_;
    StopAudioLocked();
    for (IAudioNode* f : filters_) f->SetDownstream(nullptr);
    filters_.clear();
    for (IAudioNode* f : filters)
        if (f) filters_.push_back(f);
    ChainLocked();
    if (started) StartAudioLocked(chainFormat_, rate);
}

bool Presenter::AudioStarted() {
    std::lock_guard<std::mutex> l(sinkLock_);
    return audioStarted_;
}
