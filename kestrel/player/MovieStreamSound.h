#pragma once
// A movie timeline whose stream sound plays, as the frame service paces by it: the state of the
// sound read from its channel in the mixer, and the timeline's frame.
#include "kestrel/player/CorePlayer.h"

class ScriptThread;

class MovieStreamSound : public PlayerTimeline {
public:
    explicit MovieStreamSound(ScriptThread* timeline) : timeline_(timeline) {}
    ScriptThread* Timeline() const { return timeline_; }

    void AdvanceFrame() override;
    int32_t CurrentFrame() const override;
    // Read anew at each call: where the sound is now.
    const StreamSoundState* GetStreamSound() override;

private:
    ScriptThread* timeline_;
    StreamSoundState state_;
};
