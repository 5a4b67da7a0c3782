#pragma once
// The presenter's PCM sink: where a stream's play speed is set. The presenter it is attached to
// runs its clock at that speed and has its output play the sound at it, time-scaled so that
// the pitch stays (speeds from 0.5 to 2).
#include "mediaengine/engine/EngineComponent.h"

class Presenter;

class PCMAudioSink : public EngineComponent {
public:
    static constexpr float kLeastRate = 0.5f;
    static constexpr float kMostRate = 2.0f;

    explicit PCMAudioSink(IEngine* engine);
    // A rate outside 0.5 to 2 (or not a number) is brought inside; the attached presenter
    // takes it at once.
    void SetPlaybackRate(float rate);
    float PlaybackRate() const { return rate_; }
    // Called by the presenter that takes it on (null: it lets go).
    void SetPresenter(Presenter* presenter) { presenter_ = presenter; }

private:
    Presenter* presenter_ = nullptr;
    float rate_ = 1.0f;
};
