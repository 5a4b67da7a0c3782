#pragma once
// The process's sound output as the frame service asks it: the mixer over the platform's
// device (whichever the globals hold at the time of asking).
#include "kestrel/player/CorePlayer.h"

class CSoundMixer;

class MixerSoundOutput final : public PlayerSoundOutput {
public:
    explicit MixerSoundOutput(CSoundMixer* const& mixer) : mixer_(mixer) {}
    // Its device is open.
    bool IsPlaying() override;
    // The mixer stamps its buffers with its own clock when the device takes them: the service's
    // time tells it nothing.
    void SetCurrentTime(int32_t) override {}
    // Channels that ended leave and the player's pending ones start, before their positions are
    // read.
    void UpdateMixer(CorePlayer* player) override;
    bool HasSoundOf(CorePlayer* player) override;

private:
    CSoundMixer* const& mixer_;
};
