/*
 * Forwards sound queries and frame service to a mixer, doing nothing when it is null.
 */
#include "kestrel/player/MixerSoundOutput.h"

#include "kestrel/media/sound/CSoundMixer.h"

// Asks about the device, not one player's sounds.
bool MixerSoundOutput::IsPlaying() { return mixer_ && mixer_->IsDeviceOpen(); }

void MixerSoundOutput::UpdateMixer(CorePlayer* player) {
    if (mixer_) mixer_->ServiceFrame(player);
}

bool MixerSoundOutput::HasSoundOf(CorePlayer* player) { return mixer_ && mixer_->HasPlayerSounds(player); }
