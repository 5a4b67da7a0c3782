#include "kestrel/player/MovieStreamSound.h"

#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"

void MovieStreamSound::AdvanceFrame() { timeline_->AdvanceFrame(1, false); }

int32_t MovieStreamSound::CurrentFrame() const { return timeline_->currentFrame; }

const StreamSoundState* MovieStreamSound::GetStreamSound() {
    const StreamSound* s = timeline_->streamSound;
    if (!s) return nullptr;
    state_ = StreamSoundState{};
    state_.rateIndex = int32_t((s->descriptor.flags >> 2) & 3);
    state_.samplesPerBlock = s->descriptor.samplesPerBlock;
    // A stream without frame sync (a sound load) tells no frame: it holds nothing.
    state_.advanceAnyway = state_.samplesPerBlock <= 0;
    CSoundChannel* c = s->instance;
    if (!c || !s->mixer) return &state_;
    // The render thread moves the channel's position while it mixes.
    CriticalSectionLock hold(s->mixer->Lock());
    state_.hasBuffer = c->mixer != nullptr;
    state_.stopped = c->stopRequested;
    state_.hasData = !c->sourceExhausted;
    if (state_.hasBuffer && !state_.stopped && state_.hasData && state_.samplesPerBlock > 0)
        state_.reachedFrame = c->GetStreamFrame(SoundMilliseconds(), &state_.frameOffset);
    return &state_;
}
