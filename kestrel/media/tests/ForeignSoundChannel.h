#pragma once
// A sound that content of another sandbox plays in the same mixer (a loaded movie's timeline
// sound): a constant 16-bit stereo 44.1 kHz level, played until the case ends.
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundDescriptor.h"

class SecurityContext;

class ForeignSoundChannel {
public:
    ForeignSoundChannel(SoundPlayerLink* player, CSoundMixer* mixer, std::shared_ptr<SecurityContext> owner,
                        int16_t level, int32_t frames = 44100)
        : samples_(size_t(frames) * 2, level)
    {
        descriptor_.flags = 0x3F;  // PCM, 44.1 kHz, 16-bit, stereo
        descriptor_.data = reinterpret_cast<const uint8_t*>(samples_.data());
        descriptor_.dataLength = int32_t(samples_.size() * sizeof(int16_t));
        descriptor_.sampleCount = frames;
        descriptor_.complete = true;
        channel_ = new CSoundChannel(player);
        channel_->AddRef();
        channel_->descriptor = &descriptor_;
        channel_->securityContext = channel_->spectrumContext = std::move(owner);
        added_ = mixer->AddChannel(channel_, 10);
    }
    ~ForeignSoundChannel()
    {
        channel_->Stop();
        channel_->Release();
    }
    ForeignSoundChannel(const ForeignSoundChannel&) = delete;
    ForeignSoundChannel& operator=(const ForeignSoundChannel&) = delete;

    bool Added() const { return added_; }

private:
    std::vector<int16_t> samples_;
    SoundDescriptor descriptor_;
    CSoundChannel* channel_ = nullptr;
    bool added_ = false;
};
